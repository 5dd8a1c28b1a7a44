// Connection lines as data: the policy keys with their bounds, the route list
// read into lines (which hosts a list may name), the measurements kept per
// line, the failure class of a probe, URL moves and the redaction of the
// diagnostics text. No timers and no page globals: the caller passes the clock.

// [key, default, min, max]
const POLICY_KEYS = [
  ['everyMs', 600000, 60000, 3600000],
  ['reqs', 3, 1, 5],
  ['timeoutMs', 3000, 1000, 10000],
  ['keep', 6, 3, 12],
  ['minOk', 5, 1, 12],
  ['betterPct', 0.3, 0.05, 0.9],
  ['betterMs', 80, 10, 2000],
  ['sustain', 2, 1, 12],
  ['dwellMs', 600000, 0, 86400000],
  ['failN', 3, 1, 10],
  ['failWindowMs', 60000, 5000, 600000],
  ['slowMs', 1500, 300, 10000],
  ['maxPerHour', 2, 0, 20],
  ['wsQuietMs', 20000, 5000, 120000],
  ['softDwellMs', 120000, 0, 3600000],
  ['maxPer10', 1, 0, 10],
  ['hardPer10', 4, 1, 20],
  ['scorePct', 0.3, 0.05, 0.9],
  ['scoreMin', 12, 1, 60],
  ['tputBytes', 16384, 2048, 65536],
  ['slowKbps', 200, 30, 2000],
  ['provenN', 3, 1, 10],
  ['fastPct', 0.3, 0.05, 0.9],
  ['fastMs', 150, 20, 3000],
  ['minDwellMs', 180000, 0, 3600000],
  ['hardDwellMs', 30000, 0, 600000],
  ['maxPer15', 4, 1, 20],
  ['backoffMaxMs', 1800000, 60000, 7200000],
  ['netSettleMs', 3000, 0, 30000],
  ['twins', 1, 0, 1],
  ['stickyMs', 86400000, 3600000, 604800000],
  ['readWaitMs', 2500, 0, 10000],
  ['pairN', 20, 4, 40],
  ['pairMin', 6, 1, 20],
  ['regretMs', 600000, 0, 3600000],
  ['freezeMs', 1800000, 0, 7200000],
  ['deadMs', 30000, 5000, 300000],
  ['failBackoffMaxMs', 120000, 10000, 3600000],
];
const BOUNDS = new Map(POLICY_KEYS.map((k) => [k[0], k]));
const inBounds = (key, v) => {
  const b = BOUNDS.get(key);
  return !!b && typeof v === 'number' && Number.isFinite(v) && v >= b[2] && v <= b[3];
};

// The defaults, `lineCheckMs` as the check interval when in bounds, then a
// route list's overrides: a finite number inside its key's bounds, else ignored.
// Plain browsers run a simpler choice with fewer keys and slower defaults.
const WEB_KEYS = new Set(['everyMs', 'reqs', 'timeoutMs', 'keep', 'minOk', 'betterPct', 'betterMs', 'sustain', 'dwellMs',
  'failN', 'failWindowMs', 'slowMs', 'maxPerHour', 'wsQuietMs', 'fastPct', 'fastMs']);

export function makePolicy(overrides, lineCheckMs, { web = false } = {}) {
  const p = {};
  for (const [k, d] of POLICY_KEYS) p[k] = d;
  if (web) { p.everyMs = 300000; p.sustain = 3; }
  if (inBounds('everyMs', lineCheckMs)) p.everyMs = lineCheckMs;
  if (overrides && typeof overrides === 'object' && !Array.isArray(overrides)) {
    for (const k of Object.keys(overrides)) if (inBounds(k, overrides[k]) && (!web || WEB_KEYS.has(k))) p[k] = overrides[k];
  }
  return p;
}

// ---- failure classes ----

const CLASSES = [
  ['to', /timed out|timeout|etimedout|-1001\b/],
  ['off', /offline|-1009\b|internet connection appears/],
  ['dns', /resolve host|hostname|enotfound|eai_|nxdomain|\bdns\b|-1003\b|name not resolved|no address associated/],
  ['tls', /\bssl\b|\btls\b|certificat|handshake|trust anchor|-120[0-9]\b/],
  ['ref', /refused|reset|unreachable|failed to connect|could not connect|connection was lost|-100[45]\b|ehost|enet|broken pipe/],
];

// The class of a failed probe: an abort is a time-out; an answer that is not
// OK is "http"; otherwise the error text decides, first match wins.
export function failClass(err, status) {
  if (status != null && status !== 0) return 'http';
  if (err && (err.name === 'AbortError' || err.aborted)) return 'to';
  const parts = [];
  for (let e = err, i = 0; e && i < 3; e = e.cause, i++) {
    if (typeof e === 'string') parts.push(e);
    else parts.push(String(e.message || ''), String(e.code || ''));
  }
  const text = parts.join(' ').toLowerCase();
  for (const [c, re] of CLASSES) if (re.test(text)) return c;
  return 'net';
}

// ---- hosts and lines ----

const LINE_ID = /^b[1-9]$/;
const LABEL_RE = /^[a-z0-9-]{1,30}$/;
const HOST_RE = /^[a-z0-9.-]{3,60}$/;

// Host facts of this build: the exchange's label, the top-level domains it
// owns (only "ee" and "com" are the exchange's), the current one, and the
// gateway hosts (first labels).
export function hostFacts({ label, tlds, tld, gateways = ['gw1', 'gw2', 'gw3'] }) {
  const own = (Array.isArray(tlds) ? tlds : []).filter((t) => t === 'ee' || t === 'com');
  if (!own.length) own.push('ee');
  const cur = own.includes(tld) ? tld : own[0];
  return { label: String(label).toLowerCase(), own, tld: cur, gateways };
}

// "https://x.label.tld" → {scheme, first, tld} when the origin is exactly a
// scheme and a one-label host under the exchange's base domain of `tlds`.
function ownOrigin(origin, scheme, facts, tlds) {
  const m = /^([a-z]+):\/\/([a-z0-9.-]+)$/.exec(origin);
  if (!m || m[1] !== scheme) return null;
  const parts = m[2].split('.');
  if (parts.length !== 3 || parts[1] !== facts.label || !tlds.includes(parts[2]) || !LABEL_RE.test(parts[0])) return null;
  return { first: parts[0], tld: parts[2] };
}

export const originOf = (url) => {
  const m = /^([a-z][a-z0-9+.-]*:\/\/[^/?#]*)/i.exec(String(url || ''));
  return m ? m[1].toLowerCase() : '';
};

// The built-in route list: the first two gateways, the third as the Iran line.
export function builtInList(iran, facts) {
  const g = facts.gateways;
  const r = (id, label, host) => ({ id, label, api: `https://${host}.${facts.label}.{tld}`, ws: `wss://${host}.${facts.label}.{tld}` });
  const routes = [r('b1', 'Backup 1', g[0]), r('b2', 'Backup 2', g[1])];
  if (iran) routes.push(r('b3', 'Iran', g[2]));
  return { v: 1, routes };
}

// Sources of the route list, in order, without duplicates. The outside
// operator's fallback gateway is never one: nothing is sent to it.
export function listSources({ facts, native, pageOrigin }) {
  const out = [];
  const add = (o) => { if (o && !out.includes(o)) out.push(o); };
  const site = (t) => `https://${facts.label}.${t}`;
  if (!native && pageOrigin && ownOrigin(pageOrigin, 'https', facts, facts.own) !== null) add(pageOrigin);
  for (const t of ['ee', 'com']) if (facts.own.includes(t)) add(site(t));
  for (const g of [facts.gateways[2], facts.gateways[1]]) add(`https://${g}.${facts.label}.${facts.tld}`);
  return out;
}

export function validList(doc) {
  return !!doc && typeof doc === 'object' && doc.v === 1 && Array.isArray(doc.routes);
}

const cleanOrigin = (v, tld) => (typeof v === 'string' ? v.replace(/\{tld\}/g, tld).replace(/\/+$/, '').toLowerCase() : '');

// Lines from a route list. `main` = {api, ws} origins of the configuration;
// `prev` the current lines by id, whose measurements are kept when their
// addresses are unchanged; `newMeasure` makes fresh ones. Hosts are limited to
// the exchange's own base domains, so nothing in a list can send the page's
// tokens (stream URLs carry one) anywhere else.
export function buildLines(doc, { facts, main, native, twins, iranHost, prev, newMeasure }) {
  const lines = [];
  const tlds = native ? facts.own : [facts.tld];
  const drop = new Set((Array.isArray(doc.drop) ? doc.drop : []).filter((h) => typeof h === 'string' && HOST_RE.test(h)).slice(0, 20));
  const twin = (api, ws) => {
    const other = facts.tld === 'ee' ? 'com' : 'ee';
    if (!twins || !native || !facts.own.includes(other)) return null;
    const a = ownOrigin(api, 'https', facts, [facts.tld]);
    const w = ownOrigin(ws, 'wss', facts, [facts.tld]);
    if (!a || !w) return null;
    return { api: `https://${a.first}.${facts.label}.${other}`, ws: `wss://${w.first}.${facts.label}.${other}` };
  };
  const line = (id, label, addrs, iran) => {
    const old = prev && prev.get(id);
    const same = old && JSON.stringify(old.addrs) === JSON.stringify(addrs);
    const l = same ? old : { ...newMeasure(), ai: 0 };
    l.id = id;
    l.label = String(label).slice(0, 24);
    l.addrs = addrs;
    l.iran = !!iran;
    if (!(l.ai >= 0 && l.ai < addrs.length)) l.ai = 0;
    return l;
  };
  const mainAddrs = [{ api: main.api, ws: main.ws }];
  const mt = twin(main.api, main.ws);
  if (mt) mainAddrs.push(mt);
  lines.push(line('main', 'Main', mainAddrs, false));

  const seenApi = new Set([main.api]);
  const hostOf = (o) => o.replace(/^[a-z]+:\/\//, '');
  for (const e of doc.routes) {
    if (!e || typeof e !== 'object' || typeof e.id !== 'string' || !LINE_ID.test(e.id)) continue;
    if (lines.some((l) => l.id === e.id)) continue;
    const api = cleanOrigin(e.api, facts.tld);
    const ws = cleanOrigin(e.ws, facts.tld);
    const a = ownOrigin(api, 'https', facts, tlds);
    if (!a || !ownOrigin(ws, 'wss', facts, tlds) || seenApi.has(api)) continue;
    const third = a.first === facts.gateways[2];
    const iran = e.id === 'b3' || third;
    const label = typeof e.label === 'string' && e.label.trim() ? e.label.trim() : iran ? 'Iran' : 'Backup ' + e.id.slice(1);
    const addrs = [{ api, ws }];
    const t = twin(api, ws);
    if (t) addrs.push(t);
    const kept = addrs.filter((x) => !drop.has(hostOf(x.api)));
    if (!kept.length) continue;
    seenApi.add(api);
    lines.push(line(e.id, label, kept, iran));
  }
  if (iranHost && !lines.some((l) => l.id === 'b3')) {
    const b3 = builtInList(true, facts).routes[2];
    const api = cleanOrigin(b3.api, facts.tld);
    if (!seenApi.has(api)) lines.push(line('b3', 'Iran', [{ api, ws: cleanOrigin(b3.ws, facts.tld) }], true));
  }
  const start = typeof doc.start === 'string' && LINE_ID.test(doc.start) ? doc.start : '';
  return { lines, start };
}

export const addrOf = (line) => (line && line.addrs[line.ai >= 0 && line.ai < line.addrs.length ? line.ai : 0]) || null;

// A URL on Main's API or stream origin moved to the active address; anything
// else unchanged.
export function mapUrl(url, main, addr) {
  const s = String(url);
  if (!addr) return s;
  for (const [from, to] of [[main.api, addr.api], [main.ws, addr.ws]]) {
    if (from === to || s.length < from.length || s.slice(0, from.length).toLowerCase() !== from) continue;
    const next = s.charAt(from.length);
    if (next === '' || next === '/' || next === '?' || next === '#') return to + s.slice(from.length);
  }
  return s;
}

// The kind of a URL aimed at Main: "api", "ws" or "".
export function kindOf(url, main) {
  const s = String(url).toLowerCase();
  for (const [from, kind] of [[main.api, 'api'], [main.ws, 'ws']]) {
    if (s.startsWith(from) && /^($|[/?#])/.test(s.slice(from.length, from.length + 1))) return kind;
  }
  return '';
}

// ---- measurements ----

export function newMeasure() {
  return {
    results: [],
    lastOkAt: 0,
    pairs: [],
    q: { ok: [], ms: [], ewma: null, msAt: 0, kbps: null, kbpsAt: 0 },
    ws: { tfm: null, tfmAt: 0, okAt: 0, failAt: 0, probe: null, probeAt: 0, probeWhy: '', closes: [] },
  };
}

export const median = (list) => {
  const v = list.filter((x) => typeof x === 'number').sort((a, b) => a - b);
  if (!v.length) return null;
  const m = v.length >> 1;
  return v.length % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
};

export function p90(list) {
  const v = list.slice().sort((a, b) => a - b);
  if (!v.length) return null;
  return v[Math.min(v.length - 1, Math.ceil(0.9 * v.length) - 1)];
}

// One quality sample: the ring of 40 [time, 1|0]; an OK check time also goes
// to the ring of 12 and the EWMA.
export function qualitySample(line, ok, ms, now) {
  const q = line.q;
  q.ok.push([now, ok ? 1 : 0]);
  if (q.ok.length > 40) q.ok.splice(0, q.ok.length - 40);
  if (ok && typeof ms === 'number') {
    q.ms.push(ms);
    if (q.ms.length > 12) q.ms.splice(0, q.ms.length - 12);
    if (q.ewma == null) q.ewma = ms;
    else {
      const a = Math.max(0.3, 1 - Math.exp(-(now - q.msAt) / 1200000));
      q.ewma += a * (ms - q.ewma);
    }
    q.msAt = now;
  }
}

// One check result {ok, ms} of a line at `now`, with its round for pairing.
export function pushResult(line, res, policy, round, now) {
  line.results.push({ ok: !!res.ok, ms: res.ok ? res.ms : null, at: now });
  if (line.results.length > policy.keep) line.results.splice(0, line.results.length - policy.keep);
  if (round != null) {
    line.pairs.push([round, res.ok ? 1 : 0]);
    if (line.pairs.length > policy.pairN) line.pairs.splice(0, line.pairs.length - policy.pairN);
  }
  if (res.ok) line.lastOkAt = now;
  qualitySample(line, !!res.ok, res.ok ? res.ms : null, now);
}

export function pushClose(line, rec) {
  const c = line.ws.closes;
  c.push({ ...rec, reason: String(rec.reason || '').slice(0, 40) });
  if (c.length > 8) c.splice(0, c.length - 8);
}

// ---- diagnostics ----

// Token values in URLs become "x"; a query that mentions a secret becomes "?x".
export function redact(text) {
  return String(text)
    .replace(/([?&](?:jwt|token|access_token)=)[^&#"\s\\]*/gi, '$1x')
    .replace(/\?[^#"\s\\]*(?:jwt|token|key|sess)[^#"\s\\]*/gi, '?x');
}
