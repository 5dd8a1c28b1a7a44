// The server-published message catalogue: per language and brand, cached in
// memory and storage with its entity tag, refreshed now and then, and the
// codes it lacks reported back in small batches.

export const LANGS = ['en', 'fa', 'ar', 'tr', 'ru', 'zh-Hans', 'es', 'pt'];
export const STORE_PREFIX = 'msgcat:v1:';
const KEY_RE = /^[A-Za-z0-9][A-Za-z0-9_.:-]{0,79}$/;
const STORE_MAX = 200000;
const SOON_MS = 30000;
const FAILED_MS = 600000;
const TIMEOUT_MS = 3000;
const REPORT_MS = 5000;
const REPORT_BATCH = 20;
const GENERIC = 'Something went wrong. Please try again.';
const BUILT_IN = {
  unknown_error: GENERIC,
  network_error: 'Network problem. Check your connection and try again.',
  session_expired: 'Your session has ended. Please sign in again.',
};

export function normLang(tag) {
  const s = String(tag == null ? '' : tag).trim().replace(/_/g, '-');
  if (!s) return 'en';
  const parts = s.split('-');
  const first = parts[0].toLowerCase();
  if (first === 'zh') {
    if (parts.length === 1) return 'zh-Hans';
    return /^(hans|cn|sg|my)$/i.test(parts[1]) ? 'zh-Hans' : 'en';
  }
  return LANGS.includes(first) ? first : 'en';
}

// "{{" and "}}" are literal braces; "{name}" takes the parameter. Strict: a
// missing or empty parameter gives no text. Lenient: the placeholder goes
// and the sentence is tidied.
export function fill(template, params, strict) {
  if (typeof template !== 'string') return null;
  const p = params && typeof params === 'object' ? params : {};
  let missing = false;
  const out = template.replace(/\{\{|\}\}|\{([A-Za-z_][A-Za-z0-9_]*)\}/g, (m, name) => {
    if (m === '{{') return '{';
    if (m === '}}') return '}';
    const v = p[name];
    if (v == null || v === '') {
      missing = true;
      return '';
    }
    return String(v);
  });
  if (missing && strict) return null;
  let s = out;
  if (missing) {
    s = s.replace(/\(\s*\)|\[\s*\]/g, '').replace(/\s+/g, ' ').replace(/\s+([.,:;!?])/g, '$1');
  }
  s = s.trim();
  return s ? s : null;
}

const validTexts = (texts) => {
  if (!texts || typeof texts !== 'object' || Array.isArray(texts)) return null;
  const out = {};
  for (const [k, v] of Object.entries(texts)) if (KEY_RE.test(k) && typeof v === 'string') out[k] = v;
  return out;
};
const tagOf = (h) => String(h || '').trim().replace(/^W\//i, '').replace(/^"|"$/g, '');
const junk = (s) => /^(undefined|null|nan|\[object object\])$/i.test(String(s).trim());

// env: { help() → base address or '', brand() → text, lang() → tag, fetch,
//        store {get,set}, now, setTimeout, clearTimeout, log }
export function createCatalog(env) {
  const mem = new Map();
  const flights = new Map();
  const tried = new Map();
  const failedAt = new Map();
  const listeners = new Set();
  let readyResolve;
  const readyP = new Promise((r) => { readyResolve = r; });
  let soonTimer = 0;

  const brand = () => {
    const b = String(env.brand() || '').toLowerCase().replace(/[^a-z0-9_-]/g, '');
    return b.slice(0, 40);
  };
  const lang = (l) => normLang(l == null ? env.lang() : l);
  const slot = (l) => lang(l) + ':' + brand();
  const endpoint = () => {
    const h = String(env.help() || '').replace(/\/+$/, '');
    return h ? h + '/messages' : '';
  };
  function load(l) {
    const k = slot(l);
    if (mem.has(k)) return mem.get(k);
    let cat = null;
    try {
      const raw = env.store.get(STORE_PREFIX + k);
      const rec = raw ? JSON.parse(raw) : null;
      const texts = rec && validTexts(rec.texts);
      if (texts) cat = { etag: typeof rec.etag === 'string' ? rec.etag : '', texts, at: Number(rec.at) || 0 };
    } catch {
      cat = null;
    }
    if (cat) mem.set(k, cat);
    return cat;
  }
  function keep(k, cat) {
    mem.set(k, cat);
    const text = JSON.stringify({ etag: cat.etag, texts: cat.texts, at: cat.at });
    if (text.length <= STORE_MAX) {
      try { env.store.set(STORE_PREFIX + k, text); } catch { /* full storage keeps the memory copy */ }
    }
  }
  const tell = () => {
    for (const fn of [...listeners]) {
      try { fn(); } catch (e) { env.log(e); }
    }
  };

  function refresh(force) {
    const l = lang();
    const k = slot(l);
    const base = endpoint();
    if (!base || typeof env.fetch !== 'function') return Promise.resolve(load(l));
    if (flights.has(k)) return flights.get(k);
    const now = env.now();
    const wait = failedAt.get(k) != null && failedAt.get(k) >= (tried.get(k) || 0) ? FAILED_MS : SOON_MS;
    if (!force && tried.has(k) && now - tried.get(k) < wait) return Promise.resolve(load(l));
    tried.set(k, now);
    const cached = load(l);
    const q = new URLSearchParams({ lang: l });
    if (brand()) q.set('brand', brand());
    if (cached && cached.etag) q.set('v', cached.etag);
    const ctrl = typeof AbortController === 'function' ? new AbortController() : null;
    const timer = env.setTimeout(() => { if (ctrl) ctrl.abort(); }, TIMEOUT_MS);
    const failed = () => {
      failedAt.set(k, env.now());
      return cached;
    };
    const p = Promise.resolve()
      .then(() => env.fetch(base + '?' + q.toString(), { method: 'GET', headers: { Accept: 'application/json' }, credentials: 'omit', cache: 'no-store', signal: ctrl ? ctrl.signal : undefined }))
      .then(async (res) => {
        if (res.status === 304) {
          if (!cached) return failed();
          cached.at = env.now();
          keep(k, cached);
          failedAt.delete(k);
          return cached;
        }
        if (!res.ok) return failed();
        const body = await res.json();
        const texts = validTexts(body && body.texts);
        if (!texts) return failed();
        const etag = tagOf(res.headers && typeof res.headers.get === 'function' ? res.headers.get('ETag') : '');
        const cat = { etag, texts, at: env.now() };
        const changed = !cached || cached.etag !== etag;
        keep(k, cat);
        failedAt.delete(k);
        if (changed) tell();
        return cat;
      })
      .catch(() => failed())
      .finally(() => {
        env.clearTimeout(timer);
        flights.delete(k);
        readyResolve(true);
      });
    flights.set(k, p);
    return p;
  }
  function soon() {
    if (soonTimer) return;
    soonTimer = env.setTimeout(() => {
      soonTimer = 0;
      refresh(false);
    }, 50);
  }

  // ---- missing-code reports ----
  const reported = new Set();
  const queue = [];
  let reportTimer = 0;
  let reportOff = false;
  function sendReports() {
    reportTimer = 0;
    const base = endpoint();
    if (reportOff || !base || !queue.length) return;
    const batch = queue.splice(0, REPORT_BATCH);
    Promise.resolve()
      .then(() => env.fetch(base + '/seen', { method: 'POST', headers: { 'Content-Type': 'text/plain' }, body: JSON.stringify({ codes: batch, src: 'web' }), keepalive: true, credentials: 'omit' }))
      .then((res) => {
        if (!res || !res.ok) throw new Error('report refused');
      })
      .catch(() => {
        reportOff = true;
        queue.length = 0;
      })
      .finally(() => {
        if (!reportOff && queue.length && !reportTimer) reportTimer = env.setTimeout(sendReports, REPORT_MS);
      });
  }
  function report(code, l) {
    const c = String(code == null ? '' : code);
    if (reportOff || !KEY_RE.test(c)) return;
    if (reported.has(c)) return;
    reported.add(c);
    queue.push({ code: c, lang: lang(l) });
    if (!reportTimer) reportTimer = env.setTimeout(sendReports, REPORT_MS);
  }

  function get(code, params, language) {
    const cat = load(language);
    if (!cat) {
      if (language == null || lang(language) === lang()) soon();
      return null;
    }
    const tpl = cat.texts[String(code)];
    return typeof tpl === 'string' ? fill(tpl, params, true) : null;
  }
  function msg(code, params, fallback) {
    const c = String(code == null ? '' : code);
    const cat = load();
    const own = c ? get(c, params) : null;
    if (own) return own;
    if (cat && c && typeof cat.texts[c] !== 'string') report(c);
    if (BUILT_IN[c]) return BUILT_IN[c];
    if (typeof fallback === 'string') {
      const s = fallback.trim();
      if (s.length > 2 && s.length <= 220 && !/^[A-Za-z0-9_.:-]+$/.test(s) && s !== c && !junk(s)) {
        const f = fill(fallback, params, false);
        if (f) return f;
      }
    }
    return get('unknown_error', params) || GENERIC;
  }
  function state() {
    const cat = load();
    const k = slot();
    return { lang: lang(), have: !!cat, etag: cat ? cat.etag : '', count: cat ? Object.keys(cat.texts).length : 0, at: cat ? cat.at : 0, endpoint: endpoint(), failed: failedAt.has(k) };
  }
  return {
    msg, get, refresh, report, fill, state,
    normLang: (tag) => normLang(tag === undefined ? env.lang() : tag),
    ready: () => readyP,
    onChange(fn) {
      if (typeof fn !== 'function') return () => {};
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
    tell,
  };
}
