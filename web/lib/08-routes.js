// VLT_ROUTES: the connection lines. Keeps the route list, measures every line
// (REST probes, throughput, stream probes, the page's own requests), lets the
// line choice decide the active one and moves the data layer's fetch,
// XMLHttpRequest and WebSocket traffic aimed at the main hosts to it. Loads
// before the HTTP client and the sockets, which reach the network through the
// wrapped globals installed here.
import {
  makePolicy, failClass, hostFacts, builtInList, listSources, validList, buildLines, addrOf, mapUrl, kindOf,
  originOf, newMeasure, median, p90, pushResult, qualitySample, pushClose, redact,
} from './internal/routes-lines.js';
import { createChooser, lastOf } from './internal/routes-policy.js';
import { store, isNative } from './internal/guard.js';

(function () {
  if (window.VLT_ROUTES) return;

  const K = {
    list: 'vlt.routes.list.v1', pick: 'vlt.routes.pick.v1', auto: 'vlt.routes.auto.v1', sw: 'vlt.routes.switches.v1',
    q: 'vlt.routes.q.v1', asn: 'vlt.routes.asn.v1', reloaded: 'vlt.routes.reloaded.v1',
  };
  const cfg = window.VLT_CONFIG || {};
  const now = () => Date.now();
  const startedAt = now();
  const readJson = (key) => { try { const v = JSON.parse(store.get(key) || 'null'); return v && typeof v === 'object' ? v : null; } catch { return null; } };
  const writeJson = (key, v) => { try { store.set(key, JSON.stringify(v)); } catch { /* not kept */ } };

  const baseFetch = typeof window.fetch === 'function' ? window.fetch.bind(window) : null;
  const BaseWS = typeof window.WebSocket === 'function' ? window.WebSocket : null;
  const BaseXHR = typeof window.XMLHttpRequest === 'function' ? window.XMLHttpRequest : null;

  const label = String(VLT_BUILD.domain_label).toLowerCase();
  const mainApi = originOf(cfg.apiRoot);
  const mainWs = originOf(cfg.wsUrl);
  const apiM = new RegExp('^https://api\\.' + label + '\\.(com|ee)$').exec(mainApi);
  const wsOk = apiM && mainWs === 'wss://ws.' + label + '.' + apiM[1];
  const enabled = !!(apiM && wsOk && baseFetch);
  const facts = hostFacts({ label, tlds: VLT_BUILD.tlds, tld: apiM ? apiM[1] : 'ee' });
  // A native page (the shell) runs the full line choice; a test may ask for
  // it on a plain page. Which hosts count and which sources are asked follow
  // the page itself.
  const nativePage = isNative();
  const native = nativePage || window.__VLT_TEST_CHOOSER__ === true;
  const main = { api: mainApi, ws: mainWs };
  const iranPro = String(VLT_BUILD.iran_pro_host || '').toLowerCase();
  const pageHost = String(window.location.hostname || '').toLowerCase();
  const iranHost = !!iranPro && (pageHost === iranPro || pageHost === iranPro.replace(/\.(ee|com)$/, (m) => (m === '.ee' ? '.com' : '.ee')));
  let tz = '';
  try { tz = Intl.DateTimeFormat().resolvedOptions().timeZone || ''; } catch { tz = ''; }
  const iranFlag = iranHost || tz === 'Asia/Tehran';
  // The outside operator's fallback gateway: never a line, a source or a socket here.
  const fallbackHost = String(VLT_BUILD.fallback_gateway_host || '').toLowerCase();

  // ---- state ----

  let policy = makePolicy(null, cfg.lineCheckMs, { web: !native });
  let lines = [];
  let activeId = 'main';
  let startHint = '';
  let listSrc = '';
  let gen = 0;
  let settleUntil = 0;
  let offline = false;
  let hiddenNow = typeof document !== 'undefined' && document.visibilityState === 'hidden';
  let resumedAt = 0;
  const inflight = { reads: 0, writes: 0 };
  const decisions = [];
  const listeners = new Set();
  const probesLog = new Map();
  const apps = new Set();
  let lastEvent = '';
  let lastFullAt = 0;
  let tputRan = false;
  let failedStart = false;
  const tm = { counters: new Map(), wsDrops: 0, off: { n: 0, ms: 0 }, offAt: 0, allDown: 0, disc: 0, start: '' };

  const byId = (id) => lines.find((l) => l.id === id) || null;
  const active = () => byId(activeId) || lines[0];
  const netType = () => {
    let t = '';
    try { t = String((navigator.connection && navigator.connection.type) || ''); } catch { t = ''; }
    if (t === 'wifi' || t === 'ethernet') return 'wifi';
    if (t && t !== 'unknown' && t !== 'none') return t;
    return typeof window.__VLT_NET_TYPE__ === 'string' && window.__VLT_NET_TYPE__ ? window.__VLT_NET_TYPE__ : 'any';
  };
  const netKey = () => {
    const a = readJson(K.asn) || {};
    const e = a[netType()];
    return netType() + (e && e.asn ? ':' + e.asn : '');
  };
  const pageActive = () => !hiddenNow && !(window.VLT_NATIVE && window.VLT_NATIVE.active === false);
  // Offline as the page platform reports it: inside the shell its own flag
  // (WebKit's navigator.onLine only knows about network interfaces).
  const platformOffline = () => {
    try { return nativePage ? !!(window.VLT_NATIVE && window.VLT_NATIVE.offline === true) : navigator.onLine === false; } catch { return false; }
  };
  const suspended = () => !pageActive() || offline || platformOffline() || now() < settleUntil;
  const notify = () => {
    for (const fn of [...listeners]) {
      try { fn(api); } catch (e) { setTimeout(() => { throw e; }); }
    }
  };
  const crumb = (key, text) => {
    try { if (window.VLT_TM && typeof window.VLT_TM.crumb === 'function') window.VLT_TM.crumb(key, String(text).slice(0, 120)); } catch { /* no telemetry */ }
  };
  const note = (text) => {
    decisions.push({ t: now(), text });
    if (decisions.length > 30) decisions.splice(0, decisions.length - 30);
    crumb('line', text);
  };
  const tr = (key, params, fallback) => {
    try { if (window.VLT_I18N && typeof window.VLT_I18N.t === 'function') return window.VLT_I18N.t(key, params, fallback); } catch { /* English */ }
    return fallback;
  };
  const notice = (text, key, params) => {
    const t = key ? tr(key, params, text) : text;
    try { if (window.UI && typeof window.UI.toast === 'function') window.UI.toast(t, 'warn'); } catch { /* no toasts */ }
    try { window.dispatchEvent(new CustomEvent('vlt:line-notice', { detail: t })); } catch { /* no listener */ }
  };

  // ---- telemetry ----

  function addrTag(origin) {
    const host = origin.replace(/^[a-z]+:\/\//, '');
    if (fallbackHost && host === fallbackHost) return 'mesh';
    const p = host.split('.');
    if (p.length === 3 && p[1] === label) return p[2] === facts.tld ? p[0] : p[0] + '.' + p[2];
    return 'other';
  }
  function counter(id, origin) {
    const key = id + '|' + addrTag(origin);
    let c = tm.counters.get(key);
    if (!c) tm.counters.set(key, (c = { id, addr: addrTag(origin), n: 0, fail: 0, ms: [], sw: 0, used: 0, c: {} }));
    return c;
  }
  function count(id, origin, ok, ms, cls) {
    const c = counter(id, origin);
    c.n += 1;
    if (ok) { c.ms.push(ms); if (c.ms.length > 40) c.ms.shift(); } else { c.fail += 1; c.c[cls] = (c.c[cls] || 0) + 1; }
  }

  // ---- route list ----

  function applyList(doc, { start } = {}) {
    policy = makePolicy(doc.policy, cfg.lineCheckMs, { web: !native });
    const prev = new Map(lines.map((l) => [l.id, l]));
    const before = addrOf(active());
    const built = buildLines(doc, { facts, main, native: nativePage, twins: policy.twins === 1, iranHost, prev, newMeasure });
    lines = built.lines;
    if (built.start) startHint = built.start;
    if (start) return;
    const pinned = chooser.state.pick;
    chooser.linesChanged();
    if (pinned !== 'auto' && chooser.state.pick === 'auto') {
      store.set(K.pick, 'auto');
      lastEvent = chooser.state.reason;
    }
    if (!byId(activeId)) {
      activeId = 'main';
      lastEvent = 'line withdrawn, back to Main';
      remember('main');
      closeStale(false);
    } else if (JSON.stringify(addrOf(active())) !== JSON.stringify(before)) {
      lastEvent = 'using ' + addrOf(active()).api.replace(/^https:\/\//, '');
      closeStale(false);
    }
    notify();
  }

  function learnAsn(doc) {
    const asn = doc && doc.net && Number(doc.net.asn);
    if (!(Number.isInteger(asn) && asn >= 1 && asn <= 4294967295)) return;
    const all = readJson(K.asn) || {};
    const had = all[netType()];
    all[netType()] = { asn, at: now() };
    writeJson(K.asn, all);
    if (had && had.asn === asn) return;
    if (!had) return;
    if (chooser.state.pick !== 'auto') return;
    const rem = remembered();
    if (rem && byId(rem.id) && inflight.writes === 0) moveTo(rem.id, 'remembered for this network', { start: true });
    else if (!rem) chooser.reopenStart();
  }

  let listFlight = null;
  function refreshList() {
    if (!enabled) return Promise.resolve(false);
    if (listFlight) return listFlight;
    listFlight = (async () => {
      for (const src of listSources({ facts, native: nativePage, pageOrigin: originOf(window.location.href) })) {
        const ctrl = new AbortController();
        const timer = setTimeout(() => ctrl.abort(), 5000);
        try {
          const res = await baseFetch(src + '/config/routes.json?c=3', { cache: 'no-store', credentials: 'omit', signal: ctrl.signal });
          if (!res.ok) throw new Error('routes ' + res.status);
          const doc = await res.json();
          if (!validList(doc)) throw new Error('routes shape');
          listSrc = src;
          writeJson(K.list, { at: now(), j: doc, src, nt: netType() });
          applyList(doc);
          learnAsn(doc);
          if (lines.some((l) => !l.results.length)) checkRound('new lines');
          return true;
        } catch (e) {
          crumb('routes', ctrl.signal.aborted ? 'routes timeout' : String((e && e.message) || e));
        } finally {
          clearTimeout(timer);
        }
      }
      return false;
    })().finally(() => { listFlight = null; });
    return listFlight;
  }
  const raced = (p, ms) => Promise.race([p, new Promise((r) => setTimeout(r, ms))]);

  // ---- probes ----

  function restProbe(line, addr) {
    const t0 = now();
    const ctrl = new AbortController();
    return new Promise((resolve) => {
      let done = false;
      const finish = (r) => {
        if (done) return;
        done = true;
        clearTimeout(a);
        clearTimeout(b);
        count(line.id, addr.api, r.ok, r.ms, r.c);
        const log = probesLog.get(line.id) || [];
        log.push([r.ok ? 1 : 0, r.ms, r.at]);
        if (log.length > 12) log.shift();
        probesLog.set(line.id, log);
        resolve(r);
      };
      const a = setTimeout(() => ctrl.abort(), policy.timeoutMs);
      const b = setTimeout(() => finish({ ok: false, c: 'to', ms: now() - t0, at: now() }), policy.timeoutMs + 200);
      baseFetch(addr.api + '/api/v2/peatio/public/timestamp?r=' + now().toString(36), { cache: 'no-store', credentials: 'omit', signal: ctrl.signal })
        .then((res) => {
          const ok = !!res.ok;
          try { if (res.body && res.body.cancel) res.body.cancel(); } catch { /* nothing to read */ }
          finish({ ok, c: ok ? '' : 'http', ms: now() - t0, at: now() });
        }, (e) => finish({ ok: false, c: ctrl.signal.aborted ? 'to' : failClass(e), ms: now() - t0, at: now() }));
    });
  }

  async function checkLine(line, round) {
    const g = gen;
    const probes = [];
    let good = -1;
    for (let i = 0; i < line.addrs.length && good < 0; i++) {
      const r = await restProbe(line, line.addrs[i]);
      if (r.ok) { good = i; probes.push(r); }
    }
    if (good >= 0) for (let k = 1; k < policy.reqs; k++) probes.push(await restProbe(line, line.addrs[good]));
    if (g !== gen || suspended()) { tm.disc += 1; return; }
    const oks = probes.filter((r) => r.ok);
    const ok = good >= 0 && oks.length > probes.length / 2;
    const t = now();
    pushResult(line, { ok, ms: ok ? median(oks.map((r) => r.ms)) : null }, policy, round, t);
    if (ok && good !== line.ai) {
      line.ai = good;
      if (line.id === activeId) {
        lastEvent = 'using ' + addrOf(line).api.replace(/^https:\/\//, '');
        chooser.requestOk(line.id);
        closeStale(false);
        notify();
      }
    }
    chooser.checkDone(line.id, ok);
  }

  let roundFlight = null;
  let roundNo = 0;
  let tputWanted = false;
  function checkRound(reason, { tput = false } = {}) {
    if (tput) tputWanted = true;
    if (!enabled || suspended()) return Promise.resolve();
    if (roundFlight) return roundFlight;
    roundFlight = (async () => {
      const n = ++roundNo;
      await Promise.all(lines.map((l) => checkLine(l, n)));
      const t = now();
      if (!suspended() && lines.length > 1 && lines.every((l) => { const r = lastOf(l); return r && !r.ok && t - r.at <= 30000; })) tm.allDown += 1;
      if (native) chooser.failureChoice(reason === 'failures' ? 'failures' : 'round');
      else chooser.webChoice();
      chooser.offer();
      notify();
      if (tputWanted) { tputWanted = false; if (native) throughputRound(); else lastFullAt = now(); }
    })().finally(() => {
      roundFlight = null;
      if (!suspended() && lines.some((l) => !l.results.length)) checkRound('new lines');
    });
    return roundFlight;
  }

  async function throughputRead(line, bytes) {
    const addr = addrOf(line);
    const ctrl = new AbortController();
    const timer = setTimeout(() => ctrl.abort(), 8000);
    const t0 = now();
    let got = 0;
    try {
      const res = await baseFetch(addr.api + '/api/v2/peatio/public/markets?r=' + now().toString(36), { cache: 'no-store', credentials: 'omit', signal: ctrl.signal });
      if (res.body && res.body.getReader) {
        const rd = res.body.getReader();
        while (got < bytes) {
          const { done, value } = await rd.read();
          if (done) break;
          got += value.length;
        }
        try { rd.cancel(); } catch { /* done */ }
      } else got = (await res.arrayBuffer()).byteLength;
    } catch { /* measured what arrived */ } finally { clearTimeout(timer); }
    const el = now() - t0;
    if (got >= 1500 && el > 0) {
      const eff = Math.max(el - (line.q.ewma || 0), 0.3 * el);
      const rate = (got * 8) / eff;
      line.q.kbps = line.q.kbps == null ? rate : line.q.kbps + (rate - line.q.kbps) / 2;
      line.q.kbpsAt = now();
    }
  }

  // A stream probe with the page's original WebSocket; the first message is success.
  function streamProbe(id, ms = 10000) {
    const line = byId(id);
    if (!line) return Promise.resolve(false);
    const t0 = now();
    return new Promise((resolve) => {
      let ws;
      let openMs = null;
      let done = false;
      const end = (r) => {
        if (done) return;
        done = true;
        clearTimeout(timer);
        if (ws) {
          ws.onopen = ws.onmessage = ws.onclose = ws.onerror = null;
          try { ws.close(1000, 'probe'); } catch { /* gone */ }
        }
        const w = line.ws;
        const t = now();
        w.probe = r.ok;
        w.probeAt = t;
        w.probeWhy = r.why || '';
        if (r.ok) {
          w.tfm = w.tfm == null ? r.tfm : w.tfm + 0.4 * (r.tfm - w.tfm);
          w.tfmAt = t;
          w.okAt = t;
        } else w.failAt = t;
        pushClose(line, { at: t, code: r.ok ? 1000 : r.code || 1006, reason: r.ok ? 'probe ok' : r.why, opened: openMs != null, ms: t - t0, data: !!r.ok, src: 'probe' });
        resolve(!!r.ok);
      };
      const timer = setTimeout(() => end({ ok: false, why: openMs == null ? 'no open' : 'no data' }), ms);
      if (!BaseWS) { end({ ok: false, why: 'no WebSocket' }); return; }
      try { ws = new BaseWS(addrOf(line).ws + '/api/v2/ranger/ws'); } catch { end({ ok: false, why: 'cannot open' }); return; }
      ws.onopen = () => {
        openMs = now() - t0;
        try {
          ws.send(JSON.stringify({ event: 'subscribe', streams: ['global.tickers'] }));
          ws.send('ping');
        } catch { /* the close tells */ }
      };
      ws.onmessage = () => end({ ok: true, openMs, tfm: now() - t0 });
      ws.onclose = (e) => end({ ok: false, why: openMs == null ? 'closed' : 'closed before data', code: e && e.code });
    });
  }

  let tputFlight = null;
  let slowLevel = 0;
  function throughputRound() {
    if (tputFlight) return tputFlight;
    tputFlight = (async () => {
      const wait = startedAt + 15000 - now();
      if (wait > 0) await new Promise((r) => setTimeout(r, wait));
      tputRan = true;
      if (pageActive()) {
        const slow = chooser.terms.slowNet(lines);
        const saver = saveData();
        slowLevel = slow || saver ? Math.min(2, slowLevel + 1) : 0;
        chooser.state.slowLevel = slowLevel;
        if (!saver) {
          const one = async (l, bytes, ms) => {
            await throughputRead(l, bytes);
            if (!(l.id === activeId && !marketIdle())) await streamProbe(l.id, ms);
          };
          if (slow) for (const l of lines.slice()) await one(l, policy.tputBytes / 2, 15000);
          else await Promise.all(lines.map((l) => one(l, policy.tputBytes, 10000)));
        }
      }
      lastFullAt = now();
      saveQuality();
      await chooser.improvementChoice();
      notify();
    })().finally(() => { tputFlight = null; });
    return tputFlight;
  }

  const saveData = () => { try { return !!(navigator.connection && navigator.connection.saveData); } catch { return false; } };
  const netSlowHint = () => {
    try {
      const c = navigator.connection;
      return !!c && (!!c.saveData || c.effectiveType === 'slow-2g' || c.effectiveType === '2g');
    } catch { return false; }
  };

  // ---- market socket facts ----

  const market = () => { try { return window.VLT_WS && window.VLT_WS.current ? window.VLT_WS.current() : null; } catch { return null; } };
  const marketIdle = () => {
    try { const s = window.VLT_WS.stats().state; return !s || s === 'idle'; } catch { return true; }
  };
  function liveFlowing() {
    const ws = market();
    if (!ws || ws.readyState !== 1) return false;
    const rec = [...apps].find((a) => a.ws === ws);
    let age = rec && rec.frameAt ? now() - rec.frameAt : null;
    if (age == null) { try { age = window.VLT_WS.stats().msgAge; } catch { age = null; } }
    return typeof age === 'number' && age < policy.wsQuietMs;
  }

  // ---- switching ----

  function remembered() {
    const all = readJson(K.auto) || {};
    const e = all[netKey()];
    return e && typeof e.id === 'string' ? e : null;
  }
  function remember(id) {
    const all = readJson(K.auto) || {};
    all[netKey()] = { id, at: now(), asn: (readJson(K.asn) || {})[netType()]?.asn || 0 };
    const keep = Object.entries(all).sort((a, b) => (b[1].at || 0) - (a[1].at || 0)).slice(0, 12);
    writeJson(K.auto, Object.fromEntries(keep));
  }

  // Every tracked app socket not on the active address is closed; on a
  // switch of the line choice the live market socket is handed over instead.
  function closeStale(handover) {
    const addr = addrOf(active());
    const m = market();
    let moveMarket = false;
    for (const a of [...apps]) {
      if (a.ws.readyState > 1 || a.url.startsWith(addr.ws + '/') || a.url === addr.ws) continue;
      if (handover && a.ws === m) { moveMarket = true; continue; }
      try { a.ws.close(4000, 'line switch'); } catch { /* gone */ }
    }
    if (moveMarket) {
      try {
        if (typeof window.VLT_WS.handover === 'function') window.VLT_WS.handover('line switch');
        else window.VLT_WS.reconnect('line switch');
      } catch { /* the socket's own back-off reconnects */ }
    }
  }

  function moveTo(id, reason, how) {
    const l = byId(id);
    if (!l) return;
    activeId = id;
    lastEvent = reason;
    if (!how.boot) counter(id, addrOf(l).api).sw += 1;
    if (!how.start) remember(id);
    closeStale(!how.start);
    if (!how.boot && (how.auto || how.start)) failedStartReload(l);
    notify();
  }

  function failedStartReload(l) {
    const t = now();
    if (!failedStart || t - startedAt > 90000 || inflight.writes > 0) return;
    try { if (window.QO && Array.isArray(window.QO.markets) && window.QO.markets.length) return; } catch { /* no markets facade */ }
    try {
      if (window.sessionStorage.getItem(K.reloaded)) return;
      window.sessionStorage.setItem(K.reloaded, String(t));
    } catch { return; }
    lastEvent += ' — reloading on ' + l.label;
    try { if (window.VLT_TM && window.VLT_TM.reloadReason) window.VLT_TM.reloadReason('line switch after a failed boot: ' + l.label); } catch { /* no telemetry */ }
    setTimeout(() => { try { window.location.reload(); } catch { /* stays */ } }, 400);
  }

  function storedSwitches() {
    try {
      const v = JSON.parse(store.get(K.sw) || '[]');
      return Array.isArray(v) ? v.filter((x) => typeof x === 'number' && Number.isFinite(x)) : [];
    } catch { return []; }
  }

  const chooser = createChooser({
    now,
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (id) => clearTimeout(id),
    policy: () => policy,
    lines: () => lines,
    active: () => activeId,
    netSlowHint,
    liveFlowing,
    marketIdle,
    inflight: () => inflight,
    switchTimes: () => storedSwitches(),
    setSwitchTimes: (list) => writeJson(K.sw, list.filter((x) => now() - x <= 3600000)),
    streamProbe,
    restProbe: async (id) => {
      const l = byId(id);
      const r = await restProbe(l, addrOf(l));
      if (r.ok) qualitySample(l, true, r.ms, now());
      return r;
    },
    checkRound: (reason) => checkRound(reason),
    recheckLine: (id) => { const l = byId(id); return l ? checkLine(l, null) : null; },
    apply: (id, reason, how) => moveTo(id, reason, how),
    note,
    notice,
    remember,
    startedAt,
    native,
    pageActive,
    resumedAt: () => resumedAt,
  });

  // ---- wrappers ----

  const isCached = (res) => { try { return !!(res && res.headers && res.headers.get('X-VLT-Last-Known')); } catch { return false; } };
  const released = () => { if (inflight.reads === 0 || inflight.writes === 0) chooser.offer(); };
  function requestFail(lineId, hard, g) {
    if (g !== gen || suspended()) return;
    const l = byId(lineId);
    if (l) qualitySample(l, false, null, now());
    if (now() - startedAt <= 90000) failedStart = true;
    chooser.requestFailure({ line: lineId, hard });
  }
  function requestOk(lineId) {
    const l = byId(lineId);
    if (l) { qualitySample(l, true, null, now()); counter(lineId, addrOf(l).api).used += 1; }
    chooser.requestOk(lineId);
  }
  const retryWait = (res) => {
    let text = null;
    try { text = res.headers.get('Retry-After'); } catch { text = null; }
    const ra = text == null || String(text).trim() === '' ? NaN : Number(text);
    if (Number.isFinite(ra) && ra >= 0) return Math.min(5000, Math.max(300, ra * 1000));
    return 700 + Math.random() * 1300;
  };

  async function routedFetch(input, init) {
    const isReq = typeof Request === 'function' && input instanceof Request;
    const url = isReq ? input.url : String(input);
    if (!kindOf(url, main)) return baseFetch(input, init);
    const method = String((init && init.method) || (isReq && input.method) || 'GET').toUpperCase();
    const write = method !== 'GET' && method !== 'HEAD';
    const signal = (init && init.signal) || (isReq && input.signal) || null;
    const lineId = activeId;
    const g = gen;
    const slot = write ? 'writes' : 'reads';
    inflight[slot] += 1;
    const watch = signal && signal.vltTimeoutMs ? 0 : setTimeout(() => requestFail(lineId, true, g), write ? 12000 : 8000);
    const send = () => {
      const to = mapUrl(url, main, addrOf(active()));
      return baseFetch(isReq ? new Request(to, input) : to, init);
    };
    try {
      let res;
      try {
        res = await send();
      } catch (e) {
        if (signal && signal.aborted) {
          if (signal.vltTimedOut) requestFail(lineId, true, g);
          throw e;
        }
        requestFail(lineId, false, g);
        // A read may go once more on the line that took over; a write never.
        if (!write && activeId !== lineId) return await send();
        throw e;
      }
      if (!isCached(res)) {
        if (res.status === 502 || res.status === 503 || res.status === 504) requestFail(lineId, true, g);
        else requestOk(lineId);
      }
      if (!write && res.status === 429) {
        await new Promise((r) => setTimeout(r, retryWait(res)));
        try { return await send(); } catch { return res; }
      }
      return res;
    } finally {
      if (watch) clearTimeout(watch);
      inflight[slot] -= 1;
      released();
    }
  }

  function trackSocket(ws, url) {
    const lineId = activeId;
    const rec = { ws, url, line: lineId, at: now(), openAt: 0, frameAt: 0, data: false };
    apps.add(rec);
    ws.addEventListener('open', () => { rec.openAt = now(); chooser.requestOk(lineId); });
    ws.addEventListener('message', (ev) => {
      rec.frameAt = now();
      if (!rec.data && ev.data !== 'ping' && ev.data !== 'pong') {
        rec.data = true;
        const l = byId(lineId);
        if (l) {
          const sample = now() - rec.at;
          l.ws.tfm = l.ws.tfm == null ? sample : l.ws.tfm + 0.4 * (sample - l.ws.tfm);
          l.ws.tfmAt = now();
        }
      }
    });
    ws.addEventListener('close', (ev) => {
      apps.delete(rec);
      const l = byId(lineId);
      if (rec.openAt) tm.wsDrops += 1;
      if (!l) return;
      pushClose(l, { at: now(), code: ev.code, reason: ev.reason, opened: !!rec.openAt, ms: rec.openAt ? now() - rec.openAt : 0, data: rec.data, src: 'app' });
      if (ev.code !== 1000 && ev.code !== 4000 && !rec.data) l.ws.failAt = now();
    });
  }

  const hostOfUrl = (u) => { try { return new URL(u).hostname.toLowerCase(); } catch { return ''; } };
  function RoutedWebSocket(url, protocols) {
    const s = String(url);
    if (nativePage && fallbackHost && hostOfUrl(s) === fallbackHost) throw new DOMException('The outside gateway is not used here', 'SecurityError');
    const routed = enabled && kindOf(s, main) === 'ws';
    const to = routed ? mapUrl(s, main, addrOf(active())) : s;
    const ws = protocols === undefined ? new BaseWS(to) : new BaseWS(to, protocols);
    if (routed) trackSocket(ws, to);
    return ws;
  }

  if (BaseWS) {
    RoutedWebSocket.prototype = BaseWS.prototype;
    for (const k of ['CONNECTING', 'OPEN', 'CLOSING', 'CLOSED']) Object.defineProperty(RoutedWebSocket, k, { value: BaseWS[k] });
    window.WebSocket = RoutedWebSocket;
  }
  if (enabled) {
    window.fetch = routedFetch;
    if (BaseXHR) {
      const open = BaseXHR.prototype.open;
      BaseXHR.prototype.open = function (method, url, ...rest) {
        const s = String(url);
        if (!kindOf(s, main)) { this.__vltKind = ''; return open.call(this, method, url, ...rest); }
        const slot = /^(GET|HEAD)$/i.test(String(method || 'GET')) ? 'reads' : 'writes';
        const lineId = activeId;
        const g = gen;
        if (!this.__vltRoute) {
          this.__vltRoute = true;
          this.addEventListener('load', () => { if (this.__vltKind) requestOk(this.__vltLine); });
          const bad = () => { if (this.__vltKind) requestFail(this.__vltLine, false, this.__vltGen); };
          this.addEventListener('error', bad);
          this.addEventListener('timeout', bad);
          this.addEventListener('loadend', () => { if (this.__vltSlot) { inflight[this.__vltSlot] -= 1; this.__vltSlot = ''; released(); } });
        }
        this.__vltLine = lineId;
        this.__vltGen = g;
        this.__vltKind = slot;
        return open.call(this, method, mapUrl(s, main, addrOf(active())), ...rest);
      };
      // Counted from send to loadend: an opened request that is never sent holds nothing.
      const send = BaseXHR.prototype.send;
      BaseXHR.prototype.send = function (...args) {
        if (this.__vltKind && !this.__vltSlot) { this.__vltSlot = this.__vltKind; inflight[this.__vltSlot] += 1; }
        return send.apply(this, args);
      };
    }
  }

  // ---- quality snapshot ----

  function saveQuality() {
    const out = {};
    for (const l of lines) {
      const w = l.ws;
      out[l.id] = {
        e: l.q.ewma, ea: l.q.msAt, ms: l.q.ms.slice(-8), ok: l.q.ok.slice(-20), k: l.q.kbps, ka: l.q.kbpsAt,
        w: { t: w.tfm, ta: w.tfmAt, o: w.okAt, f: w.failAt, p: w.probe, pa: w.probeAt, c: w.closes.slice(-4) },
      };
    }
    writeJson(K.q, { at: now(), lines: out });
  }
  function restoreQuality() {
    const snap = readJson(K.q);
    if (!snap || !(now() - Number(snap.at) < 6 * 3600000) || !snap.lines) return;
    for (const l of lines) {
      const v = snap.lines[l.id];
      if (!v || typeof v !== 'object') continue;
      const num = (x) => (typeof x === 'number' && Number.isFinite(x) ? x : null);
      l.q.ewma = num(v.e);
      l.q.msAt = num(v.ea) || 0;
      if (Array.isArray(v.ms)) l.q.ms = v.ms.filter((x) => typeof x === 'number').slice(-12);
      if (Array.isArray(v.ok)) l.q.ok = v.ok.filter((x) => Array.isArray(x) && x.length === 2).slice(-40);
      l.q.kbps = num(v.k);
      l.q.kbpsAt = num(v.ka) || 0;
      if (v.w && typeof v.w === 'object') {
        Object.assign(l.ws, { tfm: num(v.w.t), tfmAt: num(v.w.ta) || 0, okAt: num(v.w.o) || 0, failAt: num(v.w.f) || 0, probe: typeof v.w.p === 'boolean' ? v.w.p : null, probeAt: num(v.w.pa) || 0 });
        if (Array.isArray(v.w.c)) l.ws.closes = v.w.c.filter((c) => c && typeof c === 'object').slice(-8);
      }
    }
  }

  // ---- views of the state ----

  const hostOfAddr = (l) => addrOf(l).api.replace(/^https:\/\//, '');
  function linesView() {
    return lines.map((l) => {
      const r = lastOf(l);
      return {
        id: l.id, label: l.label, host: hostOfAddr(l), active: l.id === activeId, hosts: l.addrs.map((a) => a.api.replace(/^https:\/\//, '')),
        iran: l.iran, pinnedFallback: chooser.state.fallback === l.id, ms: r && r.ok ? r.ms : null,
        median: median(l.results.filter((x) => x.ok).map((x) => x.ms)), ok: r ? r.ok : null, checkedAt: r ? r.at : 0,
        okOf: l.results.filter((x) => x.ok).length + '/' + l.results.length,
      };
    });
  }
  function wsStateOf(l) {
    if (l.id === activeId) {
      let st = 'idle';
      try { st = window.VLT_WS.stats().state; } catch { st = 'idle'; }
      if (st === 'open' && !liveFlowing()) return 'silent';
      return st;
    }
    if (l.ws.probe === true) return 'ok (check)';
    if (l.ws.probe === false) return 'failed';
    return 'not checked';
  }
  function quality() {
    const slow = chooser.terms.slowNet(lines);
    return lines.map((l) => {
      const sc = chooser.terms.score(l, { slow });
      const last = l.ws.closes[l.ws.closes.length - 1];
      const r = lastOf(l);
      const smp = l.q.ok.filter((x) => now() - x[0] <= 1800000);
      return {
        id: l.id, label: l.label, host: hostOfAddr(l), active: l.id === activeId, score: sc.score,
        comps: Object.fromEntries(Object.entries(sc.comps).map(([k, v]) => [k, Math.round(v * 100)])),
        restMs: r && r.ok ? r.ms : null, ewma: l.q.ewma == null ? null : Math.round(l.q.ewma), p90: p90(l.q.ms),
        okRate: smp.length ? smp.filter((x) => x[1]).length / smp.length : null, kbps: l.q.kbps == null ? null : Math.round(l.q.kbps),
        wsState: wsStateOf(l), wsWhy: l.ws.probe === false ? l.ws.probeWhy : '', wsTfm: l.ws.tfm,
        lastClose: last ? { code: last.code, reason: last.reason, ago: Math.round((now() - last.at) / 1000), src: last.src } : null,
        flaps5: l.ws.closes.filter((c) => c.src === 'app' && now() - c.at <= 300000).length,
      };
    });
  }
  const why = () => {
    const a = quality().find((q) => q.active);
    const d = decisions[decisions.length - 1];
    return [lastEvent || chooser.state.reason, 'score ' + (a ? a.score : '—'), d ? d.text : ''].join(' · ');
  };

  function diagnostics() {
    const t = now();
    const n = navigator.connection || {};
    let ws = null;
    try { ws = window.VLT_WS.stats(); } catch { ws = null; }
    let crumbs = [];
    try { crumbs = window.VLT_TM && window.VLT_TM.crumbs ? window.VLT_TM.crumbs().slice(-40) : []; } catch { crumbs = []; }
    const doc = {
      v: 1,
      app: (window.VLT_NATIVE && window.VLT_NATIVE.appVersion) || '',
      native,
      ua: String(navigator.userAgent || '').slice(0, 140),
      at: new Date(t).toISOString(),
      page: window.location.pathname,
      tld: facts.tld,
      net: { type: netType(), nav: { type: n.type, effectiveType: n.effectiveType, downlink: n.downlink, rtt: n.rtt, saveData: n.saveData }, online: !platformOffline() },
      pick: chooser.state.pick,
      active: activeId + '#' + (active() ? active().ai : 0),
      why: why(),
      policy: { ...policy },
      slow: chooser.terms.slowNet(lines),
      lastFullAgoS: lastFullAt ? Math.round((t - lastFullAt) / 1000) : null,
      slowBackoff: slowLevel,
      ws,
      lines: quality(),
      probes: lines.map((l) => ({ id: l.id, p: (probesLog.get(l.id) || []).map((p) => [p[0], p[1], Math.round((t - p[2]) / 1000)]) })),
      switches: storedSwitches().filter((x) => t - x <= 3600000).map((x) => Math.round((t - x) / 1000)),
      decisions: decisions.map((d) => [Math.round((t - d.t) / 1000), d.text]),
      crumbs,
    };
    return redact('VLT_DIAG ' + JSON.stringify(doc));
  }
  async function copyDiagnostics() {
    let ok = false;
    try { ok = window.VLT_COPY ? await window.VLT_COPY(diagnostics()) : false; } catch { ok = false; }
    notice(ok ? 'VLT_DIAG copied' : 'VLT_DIAG could not be copied');
    return ok;
  }
  const taps = [];
  function diagTap() {
    const t = now();
    taps.push(t);
    while (taps.length && t - taps[0] > 4000) taps.shift();
    if (taps.length >= 5) { taps.length = 0; copyDiagnostics(); }
  }

  // ---- the "Network line" panel ----

  // The panel's own layout; colours come from the page (theme variables,
  // else the text colour), sides are logical so right-to-left pages mirror it.
  const PANEL_CSS = '.vlt-netline{display:flex;flex-direction:column;gap:6px;font:13px/1.4 system-ui,sans-serif;color:inherit}' +
    '.vlt-netline-head{display:flex;align-items:center;justify-content:space-between;gap:12px}' +
    '.vlt-netline-title{font-size:15px;cursor:default;user-select:none}' +
    '.vlt-netline-test,.vlt-netline-row{font:inherit;color:inherit;background:transparent;border:1px solid rgba(128,128,128,.35);border-radius:8px;cursor:pointer}' +
    '.vlt-netline-test{padding:4px 10px}.vlt-netline-test:disabled{opacity:.6;cursor:default}' +
    '.vlt-netline-row{display:grid;grid-template-columns:10px 1fr auto;column-gap:10px;align-items:center;padding:8px 12px;text-align:start}' +
    '.vlt-netline-row.is-picked{border-color:var(--accent,#2ebd85)}' +
    '.vlt-netline-dot{width:10px;height:10px;border-radius:50%;grid-row:span 2}' +
    '.vlt-netline-name{font-weight:600;unicode-bidi:isolate}.vlt-netline-status{grid-column:2;opacity:.8;unicode-bidi:isolate}' +
    '.vlt-netline-ms{grid-column:3;grid-row:1;font-variant-numeric:tabular-nums;direction:ltr}' +
    '.vlt-netline-detail{grid-column:2/4;font-size:11px;opacity:.6;direction:ltr;text-align:start;unicode-bidi:plaintext}' +
    '.vlt-netline-why{font-size:12px;opacity:.7;unicode-bidi:plaintext}.vlt-netline-help{margin:0;font-size:12px;opacity:.7;unicode-bidi:plaintext}';

  function renderPanel(el) {
    const doc = el.ownerDocument || document;
    if (!doc.getElementById('vlt-netline-css')) {
      const st = doc.createElement('style');
      st.id = 'vlt-netline-css';
      st.textContent = PANEL_CSS;
      (doc.head || doc.documentElement).appendChild(st);
    }
    el.classList.add('vlt-netline');
    let testing = false;
    const nameOf = (l) => (l.id === 'main' ? tr('netline.main', null, 'Main') : l.iran && l.label === 'Iran' ? tr('netline.iran', null, 'Iran')
      : /^Backup \d$/.test(l.label) ? tr('netline.backup', { n: l.label.slice(7) }, l.label) : l.label);
    const mk = (tag, cls, text) => {
      const e = doc.createElement(tag);
      if (cls) e.className = cls;
      if (text != null) e.textContent = text;
      return e;
    };
    const draw = () => {
      if (!el.isConnected) { stop(); return; }
      el.textContent = '';
      const head = mk('div', 'vlt-netline-head');
      const title = mk('strong', 'vlt-netline-title', tr('netline.title', null, 'Network line'));
      title.addEventListener('click', diagTap);
      const btn = mk('button', 'vlt-netline-test', testing ? tr('netline.testing', null, 'Testing…') : tr('netline.test', null, 'Test lines'));
      btn.type = 'button';
      btn.disabled = testing;
      btn.addEventListener('click', () => { testing = true; draw(); test().finally(() => { testing = false; draw(); }); });
      head.append(title, btn);
      el.append(head);
      const act = active();
      const pick = chooser.state.pick;
      const pinned = pick !== 'auto' ? byId(pick) : null;
      const r = lastOf(act);
      let sub;
      if (pinned) sub = tr('netline.autoOff', { name: nameOf(pinned) }, `Off — ${nameOf(pinned)} is pinned`);
      else if (badInternet()) sub = tr('netline.weak', { name: nameOf(act) }, `Your connection is weak — staying on ${nameOf(act)}`);
      else {
        const rs = lastEvent || chooser.state.reason;
        const w = /not reachable|withdrawn/.test(rs) ? tr('netline.whySwitched', null, 'the other line did not answer, switched for you')
          : r && r.ok ? tr('netline.whyFastest', null, 'fastest right now')
            : r ? tr('netline.whyCheckingOthers', null, 'checking the other lines') : tr('netline.whyChecking', null, 'checking the lines');
        sub = tr('netline.using', { name: nameOf(act), why: w }, `Using ${nameOf(act)} — ${w}`);
      }
      const row = (id, name, status, time, dot, detail) => {
        const b = mk('button', 'vlt-netline-row' + ((id === 'auto' ? pick === 'auto' : pick === id) ? ' is-picked' : ''));
        b.type = 'button';
        b.dataset.line = id;
        const d = mk('span', 'vlt-netline-dot');
        d.style.background = dot;
        b.append(d, mk('span', 'vlt-netline-name', name), mk('span', 'vlt-netline-status', status));
        if (time != null) b.append(mk('span', 'vlt-netline-ms', time));
        if (detail) b.append(mk('span', 'vlt-netline-detail', detail));
        b.addEventListener('click', () => setPick(id));
        el.append(b);
      };
      row('auto', tr('netline.auto', null, 'Auto (recommended)'), sub, null, 'var(--accent, #2ebd85)', '');
      const qs = quality();
      for (const l of lines) {
        const lr = lastOf(l);
        const q = qs.find((x) => x.id === l.id);
        let status = !lr ? tr('netline.notChecked', null, 'Not checked yet') : !lr.ok ? tr('netline.noReply', null, 'No reply')
          : lr.ms > policy.slowMs ? tr('net.slow', null, 'Slow') : tr('netline.works', null, 'Works');
        if (pinned && l === pinned) {
          status = chooser.state.fallback === l.id && act !== l
            ? tr('netline.pinnedFallback', { name: nameOf(act) }, `Pinned · no reply — using ${nameOf(act)} until it answers`)
            : tr('netline.pinned', { status }, `Pinned · ${status}`);
        } else if (l === act) {
          status = pinned && chooser.state.fallback ? tr('netline.inUseFor', { name: nameOf(pinned) }, `In use (${nameOf(pinned)} did not answer)`) : tr('netline.inUse', null, 'In use');
        }
        const time = !lr ? '…' : lr.ok ? Math.round(lr.ms) + ' ms' : tr('netline.noReply', null, 'No reply');
        const dot = !lr ? '#888' : !lr.ok ? 'var(--down, #f6465d)' : lr.ms > policy.slowMs ? '#F0B90B' : 'var(--accent, #2ebd85)';
        const c = q.lastClose;
        const detail = 'REST ' + (q.restMs != null ? Math.round(q.restMs) + 'ms' : '—') + (q.p90 != null ? ' p90 ' + Math.round(q.p90) : '') +
          ' · WS ' + q.wsState + (q.wsTfm != null ? ' ' + (q.wsTfm / 1000).toFixed(1) + 's' : '') + (q.wsWhy ? ' (' + q.wsWhy + ')' : '') +
          ' · close ' + (c ? c.code + ' ' + c.reason : '—') + (q.kbps != null ? ' · ' + q.kbps + ' kbit/s' : '') + ' · score ' + q.score;
        row(l.id, nameOf(l), status, time, dot, detail);
      }
      el.append(mk('div', 'vlt-netline-why', 'Auto: ' + why()));
      el.append(mk('p', 'vlt-netline-help', tr('netline.help', null, 'Auto always uses the fastest line that works and switches by itself — you do not need to change anything. You stay logged in on every line.')));
    };
    const off = onChange(draw);
    const timer = setInterval(draw, 5000);
    function stop() { off(); clearInterval(timer); }
    draw();
    return stop;
  }

  // ---- public ----

  function onChange(fn) {
    if (typeof fn !== 'function') return () => {};
    listeners.add(fn);
    return () => listeners.delete(fn);
  }
  function setPick(id) {
    const v = String(id);
    if (!chooser.setPick(v)) return false;
    store.set(K.pick, v);
    if (v === 'auto') lastEvent = 'automatic';
    else if (chooser.state.pending && chooser.state.pending.id === v) checkRound('pinned line check');
    notify();
    return true;
  }
  function test() {
    return raced(refreshList(), 4000).then(() => checkRound('manual test'));
  }
  function badInternet() {
    return lines.length > 0 && lines.every((l) => l.results.length) && !lines.some((l) => l.results.some((r) => r.ok && r.ms <= policy.slowMs));
  }
  function networkChanged() {
    gen += 1;
    chooser.state.marks = [];
    chooser.state.hard = [];
    settleUntil = now() + policy.netSettleMs;
    setTimeout(() => { raced(refreshList(), 4000).then(() => checkRound('network change', { tput: true })); }, policy.netSettleMs);
  }
  function tmTake(reset) {
    const entries = [...tm.counters.values()].filter((c) => c.n || c.sw || c.used).slice(0, 12).map((c) => ({ ...c, ms: c.ms.slice(), c: { ...c.c } }));
    const out = { lines: entries, wsDrops: tm.wsDrops, off: { ...tm.off }, allDown: tm.allDown, disc: tm.disc, start: tm.start };
    if (reset) {
      tm.counters.clear();
      tm.wsDrops = 0;
      tm.off = { n: 0, ms: 0 };
      tm.allDown = 0;
      tm.disc = 0;
    }
    return out;
  }

  const api = {
    enabled,
    map: (url) => (enabled ? mapUrl(url, main, addrOf(active())) : url),
    apiOrigin: () => (enabled ? addrOf(active()).api : main.api),
    wsOrigin: () => (enabled ? addrOf(active()).ws : main.ws),
    active: () => { const l = active(); const a = addrOf(l); return { id: l.id, label: l.label, api: a.api, ws: a.ws }; },
    pick: () => chooser.state.pick,
    setPick,
    networkChanged,
    test,
    picking: () => enabled && chooser.state.pick === 'auto' && chooser.picking && now() - startedAt < 2000,
    busy: () => inflight.writes > 0,
    badInternet,
    lines: linesView,
    quality,
    decisions: () => decisions.slice(),
    lastEvent: () => lastEvent,
    why,
    listSource: () => listSrc,
    sources: () => listSources({ facts, native: nativePage, pageOrigin: originOf(window.location.href) }),
    diagnostics,
    copyDiagnostics,
    diagTap,
    tmTake,
    onChange,
    renderPanel,
    policy: () => ({ ...policy }),
  };
  window.VLT_ROUTES = api;
  if (!enabled) return;

  // ---- start ----

  const stored = readJson(K.list);
  const fresh = stored && now() - Number(stored.at) < 168 * 3600000 && validList(stored.j);
  applyList(fresh ? stored.j : builtInList(iranFlag, facts), { start: true });
  if (fresh) listSrc = stored.src || '';
  const pickStored = store.get(K.pick) || 'auto';
  tm.start = chooser.start({
    pick: pickStored,
    remembered: remembered(),
    hint: startHint,
    hintSameNet: !!(fresh && stored.nt === netType()),
    iranHost,
  });
  if (chooser.state.pick === 'auto' && pickStored !== 'auto') store.set(K.pick, 'auto');
  restoreQuality();

  // The configuration module preconnected Main's hosts before the start
  // line was known; a start on another line preconnects its hosts too.
  try {
    const have = new Set([...document.querySelectorAll('link[rel="preconnect"]')].map((l) => l.href.replace(/\/$/, '')));
    for (const url of [cfg.apiRoot, cfg.wsUrl, cfg.notifWsUrl]) {
      let host = '';
      try { host = new URL(api.map(url)).host; } catch { continue; }
      if (!host || have.has('https://' + host)) continue;
      have.add('https://' + host);
      const link = document.createElement('link');
      link.rel = 'preconnect';
      link.href = 'https://' + host;
      if (url === cfg.apiRoot) link.crossOrigin = 'anonymous';
      document.head.appendChild(link);
    }
  } catch { /* no document head */ }

  checkRound('start');
  refreshList();
  setTimeout(() => { chooser.closeStart(); notify(); }, 2000);
  const first = native ? 17000 : 18000;
  setTimeout(() => { if (pageActive() && !tputRan) checkRound('first check', { tput: true }); }, first);
  const interval = () => policy.everyMs * Math.pow(2, slowLevel);
  setInterval(() => {
    if (pageActive() && now() - lastFullAt >= interval() && now() - startedAt >= first) {
      raced(refreshList(), 4000).then(() => checkRound('periodic', { tput: true }));
    }
  }, 30000);
  if (native) setInterval(() => { chooser.silenceWatch(); }, 2000);
  setInterval(() => { if (chooser.state.fallback) checkRound('pinned line check'); }, 60000);

  window.addEventListener('vlt:linecheck', () => {
    const ms = Number(window.VLT_CONFIG && window.VLT_CONFIG.lineCheckMs);
    if (ms >= 60000 && ms <= 3600000) policy.everyMs = ms;
  });
  let fgAt = 0;
  const foreground = () => {
    if (now() - fgAt < 3000) return;
    fgAt = now();
    hiddenNow = false;
    resumedAt = now();
    gen += 1;
    if (!tputRan || now() - lastFullAt >= interval()) checkRound('resume', { tput: true });
  };
  const background = () => { hiddenNow = true; gen += 1; saveQuality(); };
  document.addEventListener('visibilitychange', () => (document.visibilityState === 'hidden' ? background() : foreground()));
  window.addEventListener('vlt:foreground', foreground);
  window.addEventListener('vlt:background', background);
  window.addEventListener('offline', () => {
    gen += 1;
    offline = true;
    chooser.state.marks = [];
    chooser.state.hard = [];
    tm.offAt = now();
    tm.off.n += 1;
  });
  window.addEventListener('online', () => {
    offline = false;
    if (tm.offAt) { tm.off.ms += now() - tm.offAt; tm.offAt = 0; }
    networkChanged();
  });
  window.addEventListener('vlt:network-change', networkChanged);
  try {
    const c = navigator.connection;
    if (c && typeof c.addEventListener === 'function') {
      let was = netType();
      c.addEventListener('change', () => {
        if (netType() === was) return;
        was = netType();
        networkChanged();
        if (chooser.state.pick === 'auto') {
          const rem = remembered();
          if (rem && byId(rem.id) && inflight.writes === 0) moveTo(rem.id, 'remembered for this network', { start: true });
          chooser.reopenStart();
        }
      });
    }
  } catch { /* no connection facts */ }
})();
