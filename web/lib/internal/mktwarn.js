// The exchange's published warnings about markets, currencies and deposit
// networks: cleaned entry by entry (one bad warning never hides the others),
// cached, looked up per market, currency or network, and drawn as notes,
// badges and "delayed" marks. Every text goes into the page as text.

export const CACHE_KEY = 'vlt.mktwarn.v1';
export const CACHE_MAX = 200000;
export const MAX_WARNINGS = 300;
export const LANGS = ['en', 'tr', 'fa', 'ar', 'zh-Hans', 'ru'];
export const LEVELS = { info: 1, caution: 2, high: 3 };
const SCOPES = ['spot_market', 'futures_market', 'currency'];
const TARGET = /^[a-z0-9][a-z0-9._-]{0,39}$/;
const CODE = /^[a-z0-9_]{1,40}$/;
// Markup characters, or any control character (C0, DEL, C1).
const BAD = (s) => /[<>]/.test(s) || [...s].some((c) => { const n = c.charCodeAt(0); return n < 0x20 || (n >= 0x7f && n <= 0x9f); });
export const SKIP_MS = 30000;
export const ABORT_MS = 10000;
export const FIRST_MS = 1200;
export const EVERY_MS = 300000;
export const ENTER_MS = 60000;

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// A text collapsed and trimmed, at most max characters, without markup
// characters or control characters; null when it fails.
export function cleanText(v, max) {
  if (typeof v !== 'string') return null;
  if (BAD(v.replace(/[\t\n\r]/g, ' '))) return null;
  const s = v.replace(/\s+/g, ' ').trim();
  if (!s || s.length > max) return null;
  return s;
}

function cleanTexts(raw) {
  const out = {};
  if (!isObj(raw)) return out;
  for (const lang of LANGS) {
    const x = raw[lang];
    if (!isObj(x)) continue;
    const title = cleanText(x.title, 40);
    const line = cleanText(x.line, 200);
    if (!title || !line) continue;
    const reasons = Array.isArray(x.reasons) ? x.reasons.map((r) => cleanText(r, 320)) : [];
    if (reasons.some((r) => r == null) || reasons.length > 10) continue;
    const t = { title, line, reasons };
    if (x.note != null && x.note !== '') {
      const note = cleanText(x.note, 650);
      if (!note) continue;
      t.note = note;
    }
    out[lang] = t;
  }
  return out;
}

// One warning, or null when it cannot be shown safely.
export function cleanWarning(w) {
  if (!isObj(w)) return null;
  if (!SCOPES.includes(w.scope)) return null;
  const target = typeof w.target === 'string' ? w.target.trim().toLowerCase() : '';
  if (!TARGET.test(target)) return null;
  if (!Object.prototype.hasOwnProperty.call(LEVELS, w.level)) return null;
  const texts = cleanTexts(w.texts);
  if (!texts.en) return null;
  let codes = [];
  if (w.codes != null) {
    if (!Array.isArray(w.codes) || w.codes.length > 12 || !w.codes.every((c) => typeof c === 'string' && CODE.test(c))) return null;
    codes = w.codes.slice();
  }
  const label = cleanText(w.label, 40) || target.toUpperCase();
  let since = null;
  if (typeof w.since === 'string' && w.since.length <= 40 && Number.isFinite(Date.parse(w.since))) since = w.since;
  return { scope: w.scope, target, level: w.level, label, codes, since, texts };
}

// An answer as a warning set {version, warnings, at}, or null.
export function clean(answer, now = Date.now()) {
  const list = Array.isArray(answer) ? answer : isObj(answer) && Array.isArray(answer.warnings) ? answer.warnings : null;
  if (!list) return null;
  const warnings = [];
  for (const w of list.slice(0, MAX_WARNINGS)) {
    const c = cleanWarning(w);
    if (c) warnings.push(c);
  }
  const v = isObj(answer) ? answer.version : null;
  const version = typeof v === 'string' || (typeof v === 'number' && Number.isFinite(v)) ? String(v).slice(0, 64) : null;
  const at = isObj(answer) && Number.isFinite(Number(answer.at)) && Number(answer.at) > 0 ? Number(answer.at) : now;
  return { version, warnings, at };
}

const byLevel = (a, b) => LEVELS[b.level] - LEVELS[a.level];
const uniq = (list) => {
  const seen = new Set();
  return list.filter((w) => (seen.has(w) ? false : (seen.add(w), true)));
};

// env: {doc, storage, fetch, url(), now, setTimeout, clearTimeout, setInterval,
// visible(), lang() (site code), t(key, params), emit(name), currencies(),
// loadCurrencies() → promise, onLang(fn)}
export function createMktWarn(env) {
  const now = () => env.now();
  const t = (key, params) => {
    try {
      const s = env.t(key, params);
      return s == null ? key : s;
    } catch {
      return key;
    }
  };
  let set = null;
  let source = 'none';
  let index = { spot_market: new Map(), futures_market: new Map(), currency: new Map() };
  const listeners = new Set();
  const notes = [];
  const badges = [];
  const etas = [];
  let busy = null;
  let lastTry = 0;

  function reindex() {
    index = { spot_market: new Map(), futures_market: new Map(), currency: new Map() };
    for (const w of set ? set.warnings : []) {
      const m = index[w.scope];
      if (!m.has(w.target)) m.set(w.target, []);
      m.get(w.target).push(w);
    }
  }
  const of = (scope, id) => (index[scope].get(String(id == null ? '' : id).toLowerCase()) || []).slice();

  // ---- cache ----
  function readCache() {
    let raw = null;
    try {
      raw = env.storage ? env.storage.getItem(CACHE_KEY) : null;
    } catch {
      raw = null;
    }
    if (raw == null) return null;
    let c = null;
    try {
      c = clean(JSON.parse(raw));
    } catch {
      c = null;
    }
    if (!c) {
      try {
        env.storage.removeItem(CACHE_KEY);
      } catch {
        /* nothing to remove */
      }
    }
    return c;
  }
  function writeCache(s) {
    try {
      const text = JSON.stringify(s);
      if (text.length <= CACHE_MAX) env.storage.setItem(CACHE_KEY, text);
    } catch {
      /* a full storage keeps the set for this page only */
    }
  }

  // ---- lookups ----
  const W = {};
  W.forCurrency = (code) => of('currency', code).sort(byLevel);
  W.forMarket = (m) => {
    if (!m) return [];
    const fut = m._src === 'futures' || m._perp === true || /perp|futures/i.test(String(m.category || ''));
    const own = of(fut ? 'futures_market' : 'spot_market', m.id != null ? m.id : m._rid);
    return uniq([...own, ...of('currency', m.base)]).sort(byLevel);
  };
  let natives = null;
  let nativesCount = -1;
  let loading = false;
  function buildNatives(list) {
    const map = new Map();
    for (const c of Array.isArray(list) ? list : []) {
      const id = String((c && c.id) || '').toLowerCase();
      const nets = (c && (c.networks || c.blockchains)) || [];
      for (const n of Array.isArray(nets) ? nets : []) {
        const key = String((n && n.blockchain_key) || '').toLowerCase();
        if (!key || (n.contract_address != null && n.contract_address !== '')) continue;
        if (!map.has(key) || id === key) map.set(key, id);
      }
    }
    return map;
  }
  W.nativeOf = (network) => {
    const key = String((network && (network.blockchain_key || network.key)) || network || '').toLowerCase();
    const cur = (() => {
      try {
        return env.currencies();
      } catch {
        return null;
      }
    })();
    if (Array.isArray(cur) && cur.length) {
      if (cur.length !== nativesCount) {
        natives = buildNatives(cur);
        nativesCount = cur.length;
      }
    } else if (!natives && !loading && env.loadCurrencies) {
      loading = true;
      Promise.resolve()
        .then(() => env.loadCurrencies())
        .then((list) => {
          natives = buildNatives(list);
          repaint();
        })
        .catch(() => {});
    }
    return (natives && natives.get(key)) || key;
  };
  W.forNetwork = (network) => of('currency', W.nativeOf(network)).filter((w) => w.codes.includes('network_issues')).sort(byLevel);
  const forTarget = (target) => {
    if (!target) return [];
    if (target.market) return W.forMarket(target.market);
    const list = target.currency != null ? W.forCurrency(target.currency) : [];
    return uniq([...list, ...(target.network ? W.forNetwork(target.network) : [])]).sort(byLevel);
  };
  const delayed = (target) => {
    if (!target) return false;
    if (target.currency != null && W.forCurrency(target.currency).some((w) => w.codes.includes('network_issues'))) return true;
    return !!target.network && W.forNetwork(target.network).length > 0;
  };

  // ---- elements ----
  const lang = () => {
    let l = 'en';
    try {
      l = env.lang() || 'en';
    } catch {
      l = 'en';
    }
    return l;
  };
  const textOf = (w, l) => w.texts[l] || w.texts.en;
  const el = (tag, cls, text) => {
    const e = env.doc.createElement(tag);
    if (cls) e.className = cls;
    if (text != null) e.textContent = text;
    return e;
  };
  const sinceText = (iso, l) => {
    try {
      return new Intl.DateTimeFormat(l === 'zh-Hans' ? 'zh-Hans' : l, { year: 'numeric', month: 'short', day: 'numeric', timeZone: 'UTC' }).format(new Date(iso));
    } catch {
      return iso.slice(0, 10);
    }
  };

  function paintNote(n) {
    const list = forTarget(n.target);
    const l = lang();
    const sig = JSON.stringify([l, list, n.open]);
    if (sig === n.sig) return;
    n.sig = sig;
    const e = n.el;
    e.textContent = '';
    e.classList.remove('mw-info', 'mw-caution', 'mw-high');
    if (!list.length) {
      e.hidden = true;
      return;
    }
    e.hidden = false;
    const top = list[0];
    e.classList.add('mw-' + top.level);
    const tx = textOf(top, l);
    const head = el('div', 'mw-head');
    head.appendChild(el('b', 'mw-title', tx.title));
    head.appendChild(env.doc.createTextNode(' '));
    head.appendChild(el('span', 'mw-line', tx.line));
    const tog = el('button', 'mw-more', t(n.open ? 'mktwarn.less' : 'mktwarn.more'));
    tog.type = 'button';
    tog.setAttribute('aria-expanded', n.open ? 'true' : 'false');
    tog.addEventListener('click', () => {
      n.open = !n.open;
      paintNote(n);
    });
    head.appendChild(tog);
    e.appendChild(head);
    if (!n.open) return;
    const body = el('div', 'mw-body');
    const reasons = [];
    const notesSeen = [];
    for (const w of list) {
      const x = textOf(w, l);
      for (const r of x.reasons) if (!reasons.includes(r)) reasons.push(r);
      if (x.note && !notesSeen.includes(x.note)) notesSeen.push(x.note);
    }
    if (reasons.length) {
      const ul = el('ul', 'mw-reasons');
      for (const r of reasons) ul.appendChild(el('li', null, r));
      body.appendChild(ul);
    }
    for (const x of notesSeen) body.appendChild(el('p', 'mw-note', x));
    if (top.since) body.appendChild(el('p', 'mw-since', t('mktwarn.since', { date: sinceText(top.since, textOf(top, l) === top.texts[l] ? l : 'en') })));
    e.appendChild(body);
  }
  function paintBadge(b) {
    const list = W.forMarket(b.market);
    const sig = JSON.stringify([lang(), list[0] || null]);
    if (sig === b.sig) return;
    b.sig = sig;
    const e = b.el;
    e.classList.remove('mw-info', 'mw-caution', 'mw-high');
    if (!list.length) {
      e.textContent = '';
      e.removeAttribute('title');
      e.removeAttribute('aria-label');
      return;
    }
    const title = textOf(list[0], lang()).title;
    e.textContent = '!';
    e.classList.add('mw-' + list[0].level);
    e.title = title;
    e.setAttribute('aria-label', title);
  }
  function paintEta(x) {
    const on = delayed(x.target);
    const sig = JSON.stringify([lang(), on, x.text]);
    if (sig === x.sig) return;
    x.sig = sig;
    let s = x.text != null ? String(x.text) : '';
    if (on) {
      const d = t('mktwarn.delayed');
      if (x.opts.lead != null) s = String(x.opts.lead) + ' · ' + d;
      else if (x.opts.sep || s) s = (s ? s : '') + ' · ' + d;
      else s = d;
    }
    x.el.textContent = s;
    x.el.classList.toggle('mw-delayed', on);
  }

  // Elements that left the page, or never entered it within a minute, go.
  function prune(list, max) {
    const at = now();
    for (let i = list.length - 1; i >= 0; i--) {
      const x = list[i];
      const inDoc = x.el.isConnected;
      if (inDoc) x.seen = true;
      if ((x.seen && !inDoc) || (!x.seen && at - x.born > ENTER_MS)) list.splice(i, 1);
    }
    if (max && list.length > max) list.splice(0, list.length - max);
  }
  function repaint() {
    prune(notes);
    prune(badges, 2000);
    prune(etas, 200);
    for (const n of notes) paintNote(n);
    for (const b of badges) paintBadge(b);
    for (const x of etas) paintEta(x);
  }

  W.notice = (target) => {
    const n = { el: el('div', 'mw-notice'), target, open: false, sig: null, born: now(), seen: false };
    n.el.hidden = true;
    n.el.set = (next) => {
      n.target = next;
      n.open = false;
      n.sig = null;
      paintNote(n);
    };
    notes.push(n);
    paintNote(n);
    return n.el;
  };
  W.badge = (market) => {
    const b = { el: el('span', 'mw-badge'), market, sig: null, born: now(), seen: false };
    badges.push(b);
    paintBadge(b);
    return b.el;
  };
  W.eta = (target, text, opts = {}) => {
    const x = { el: el('span', 'mw-eta'), target, text, opts: opts || {}, sig: null, born: now(), seen: false };
    etas.push(x);
    paintEta(x);
    return x.el;
  };

  // ---- the set ----
  const sameWarnings = (a, b) => JSON.stringify(a ? a.warnings : null) === JSON.stringify(b ? b.warnings : null);
  function adopt(next, from) {
    const changed = !sameWarnings(set, next);
    set = next;
    source = from;
    reindex();
    if (!changed) return false;
    repaint();
    for (const fn of [...listeners]) {
      try {
        fn(W.state());
      } catch {
        /* a failing listener is skipped */
      }
    }
    try {
      env.emit('vlt:mktwarn');
    } catch {
      /* no window */
    }
    return true;
  }
  W.clean = (answer) => clean(answer, now());
  W.onChange = (fn) => {
    listeners.add(fn);
    return () => listeners.delete(fn);
  };
  W.state = () => ({ source, version: set ? set.version : null, at: set ? set.at : null, count: set ? set.warnings.length : 0 });
  W.refresh = (force) => {
    if (busy) return busy;
    if (!force && now() - lastTry < SKIP_MS) return Promise.resolve(false);
    lastTry = now();
    let timer = null;
    const ctl = typeof AbortController === 'function' ? new AbortController() : null;
    busy = (async () => {
      try {
        timer = env.setTimeout(() => ctl && ctl.abort(), ABORT_MS);
        const res = await env.fetch(env.url(), { method: 'GET', credentials: 'omit', cache: 'no-store', headers: { Accept: 'application/json' }, signal: ctl ? ctl.signal : undefined });
        if (!res || !res.ok) return false;
        const next = clean(await res.json(), now());
        if (!next) return false;
        next.at = now();
        writeCache(next);
        adopt(next, 'fresh');
        return true;
      } catch {
        return false;
      } finally {
        if (timer != null) env.clearTimeout(timer);
        busy = null;
      }
    })();
    return busy;
  };
  W.start = () => {
    const c = readCache();
    if (c) adopt(c, 'saved');
    env.setTimeout(() => W.refresh(true), FIRST_MS);
    env.setInterval(() => {
      if (env.visible()) W.refresh(false);
    }, EVERY_MS);
    if (env.onVisible) {
      env.onVisible(() => {
        if (env.visible() && (!set || now() - set.at > EVERY_MS)) W.refresh(true);
      });
    }
    if (env.onLang) env.onLang(() => repaint());
  };
  W._repaint = repaint;
  return W;
}
