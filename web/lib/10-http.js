// VLT_HTTP: the data layer's only REST client. One client per service base,
// short-lived service tokens minted by the identity service, the sign-in
// marks of the page, user texts for failures, the connection verdict and the
// latency ring, and the one-time device report.
import { EN, tr, presentable, errorText } from './internal/http-text.js';

(function () {
  if (window.VLT_HTTP) return;

  const ORDER_LIMIT_MS = 10000;
  const TOKEN_MARGIN_MS = 60000;
  const TOKEN_DEFAULT_MS = 3000000;
  const SERVICES = ['peatio', 'barong', 'auth', 'futures', 'staking', 'referral', 'copy', 'notifications', 'migration', 'support', 'kyc', 'withdrawals', 'vip'];
  // Cached under the service name; the rest under their base URL.
  const KEY_BY_NAME = new Set(['peatio', 'futures', 'barong', 'staking', 'referral', 'notifications', 'migration', 'support']);

  const now = () => Date.now();
  const cfg = () => window.VLT_CONFIG || {};
  const baseOf = (name) => {
    const b = cfg()[name];
    return typeof b === 'string' ? b : '';
  };

  // Web storage never throws at callers: unreadable counts as empty.
  const store = {
    get(key) {
      try { return window.localStorage.getItem(key); } catch { return null; }
    },
    set(key, value) {
      try { window.localStorage.setItem(key, value); } catch { /* kept nowhere */ }
    },
    del(key) {
      try { window.localStorage.removeItem(key); } catch { /* nothing to do */ }
    },
  };
  // The adoption pause lives in session storage (per window), else in memory.
  let adoptAtMem = 0;
  const adoptAt = {
    get() {
      try { return Number(window.sessionStorage.getItem('vlt:adopt_at') || 0); } catch { return adoptAtMem; }
    },
    set(t) {
      adoptAtMem = t;
      try { window.sessionStorage.setItem('vlt:adopt_at', String(t)); } catch { /* memory only */ }
    },
  };

  function isNative() {
    try { return !!(window.Capacitor && typeof window.Capacitor.isNativePlatform === 'function' && window.Capacitor.isNativePlatform()); } catch { return false; }
  }

  store.del('vlt:token');

  // ---- errors ----

  class ApiError extends Error {
    constructor(status, code, message, data) {
      const st = Number(status) || 0;
      super(message || code || `HTTP ${st}`);
      this.name = 'ApiError';
      this.status = st;
      this.code = code || 'http';
      this.data = data === undefined ? null : data;
      if (data && typeof data === 'object' && 'phone_2fa' in data) this.phone_2fa = data.phone_2fa;
    }
  }
  const fail = (status, code, key, data) => new ApiError(status, code, tr(key), data);

  function errorTexts() {
    const out = new Set(Object.keys(EN).filter((k) => k.startsWith('error.')).map((k) => EN[k]));
    try {
      const i18n = window.VLT_I18N;
      const dicts = i18n && i18n.DICT;
      for (const code of ['en', i18n && i18n.locale]) {
        const d = dicts && code && dicts[code];
        if (d) for (const k of Object.keys(d)) if (k.startsWith('error.') && typeof d[k] === 'string') out.add(d[k]);
      }
    } catch { /* only the built-in texts then */ }
    return out;
  }

  function errMsg(error, fallback) {
    const fb = fallback === undefined ? tr('error.generic') : fallback;
    if (!error || typeof error !== 'object') return fb;
    if (error instanceof ApiError || error.name === 'ApiError') {
      if (!error.status) return tr('error.connection');
      const m = error.message;
      return presentable(m) || errorTexts().has(m) ? m : fb;
    }
    const m = typeof error.message === 'string' ? error.message : '';
    if (error.name === 'TypeError') return /fetch|network|load failed/i.test(m) ? tr('error.connection') : fb;
    const plain = error.name === 'Error' && !!error.constructor && error.constructor.name === 'Error';
    if (!plain) return fb;
    if (m.length >= 9 && m.length <= 142 && /^[A-Z]/.test(m) && /[.!?]$/.test(m) && !/[<>{}]/.test(m) &&
        !/traceback|exception|undefined| at [A-Za-z_$][\w$]*\.[\w$.]+/i.test(m)) return m;
    return fb;
  }

  const MSG = {
    get conn() { return tr('error.connection'); },
    get generic() { return tr('error.generic'); },
    get tooMany() { return tr('error.tooMany'); },
    get wrongOtp() { return tr('error.wrongOtp'); },
    get expired() { return tr('error.sessionExpired'); },
  };

  // ---- connection verdict and latency ----

  const connection = (() => {
    let state = 'online';
    let count = 0;
    let lastOk = 0;
    const fns = [];
    const set = (s) => {
      if (s === state) return;
      state = s;
      for (const fn of fns.slice()) { try { fn(s); } catch { /* one listener must not stop the rest */ } }
    };
    const failN = (n) => { count += n; set(count >= 3 ? 'offline' : 'reconnecting'); };
    const c = {
      get state() { return state; },
      onChange(fn) { if (typeof fn === 'function') { fns.push(fn); try { fn(state); } catch { /* ignored */ } } },
      ok() { count = 0; lastOk = now(); set('online'); },
      fail() { failN(1); },
      soft() {
        if (now() - lastOk < 3000) return;
        count = Math.min(count + 1, 2);
        set('reconnecting');
      },
    };
    window.addEventListener('offline', () => failN(3));
    window.addEventListener('online', () => c.ok());
    return c;
  })();

  const latency = (() => {
    const ring = [];
    const recent = () => ring.filter((s) => now() - s.time <= 120000);
    return {
      add(ms) {
        const v = Number(ms);
        if (!Number.isFinite(v) || v < 0) return;
        ring.push({ time: now(), ms: v });
        if (ring.length > 8) ring.shift();
      },
      median() {
        const v = recent().map((s) => s.ms).sort((a, b) => a - b);
        if (!v.length) return null;
        const mid = v.length >> 1;
        return v.length % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
      },
      count() { return recent().length; },
      last() { const s = ring[ring.length - 1]; return s ? { ms: s.ms, at: s.time } : null; },
    };
  })();

  // An answer replayed from the offline copies is neither a live success nor
  // a latency sample; the offline caches mark theirs with this header.
  const fromCache = (res) => {
    try { return !!(res && res.headers && res.headers.get('X-VLT-Last-Known')); } catch { return false; }
  };

  // ---- session ----

  let intentional = false;
  let adopting = false;
  // Moves on every sign-in and clear: a refusal that answers a mint started
  // under an earlier session must not end the session that followed it.
  let generation = 0;
  const expiryFns = [];
  const tokens = new Map();

  const sessToken = () => (isNative() ? store.get('vlt:sess') || '' : '');
  const setSessToken = (v) => {
    if (!isNative() || typeof v !== 'string' || !v) return;
    generation += 1;
    store.set('vlt:sess', v);
  };

  const session = {
    get isAuthed() { return store.get('vlt:authed') === '1'; },
    get csrf() { return store.get('vlt:csrf') || ''; },
    get token() { return this.isAuthed ? 'cookie-session' : null; },
    markAuthed(csrf) {
      generation += 1;
      store.set('vlt:authed', '1');
      if (typeof csrf === 'string' && csrf) store.set('vlt:csrf', csrf);
      registerPush();
    },
    clear() {
      generation += 1;
      const was = session.isAuthed;
      store.del('vlt:authed');
      store.del('vlt:csrf');
      if (isNative()) store.del('vlt:sess');
      tokens.clear();
      const quiet = intentional;
      intentional = false;
      if (was && !quiet) for (const fn of expiryFns.slice()) { try { fn(); } catch { /* skipped */ } }
    },
    markIntentional() { intentional = true; },
    unmarkIntentional() { intentional = false; },
  };

  function onExpired(fn) { if (typeof fn === 'function') expiryFns.push(fn); }

  function registerPush() {
    const nat = window.VLT_NATIVE;
    if (!isNative() || !nat || !nat.pushToken) return;
    setTimeout(() => {
      const c = clients.notifications;
      c.post('/devices', { token: nat.pushToken, platform: nat.platform || 'native', app: 'veltra-mobile' }).catch(() => {});
    }, 1500);
  }

  // ---- device fields ----

  const cut = (v, n) => (v == null ? '' : String(v).slice(0, n));

  function randomId() {
    try { if (window.crypto && typeof window.crypto.randomUUID === 'function') return window.crypto.randomUUID(); } catch { /* fall through */ }
    let r = '';
    for (let i = 0; i < 10; i++) r += Math.floor(Math.random() * 36).toString(36);
    return `d-${now().toString(36)}-${r}`;
  }

  function deviceId() {
    const nat = window.VLT_NATIVE;
    if (nat && nat.deviceId) return cut(nat.deviceId, 128);
    if (isNative()) {
      const v = store.get('vlt_device_id_native');
      if (v) return cut(v, 128);
    }
    let id = store.get('vlt_device_id');
    if (!id) { id = randomId(); store.set('vlt_device_id', id); }
    return cut(id, 128);
  }

  function fingerprint() {
    const n = window.navigator || {};
    const s = window.screen || {};
    let tz = '';
    try { tz = String(new Date().getTimezoneOffset()); } catch { /* left empty */ }
    const parts = [
      n.userAgent, n.language, Array.isArray(n.languages) || (n.languages && n.languages.join) ? Array.prototype.join.call(n.languages, ',') : '',
      `${s.width}x${s.height}x${s.colorDepth}`, tz, n.hardwareConcurrency, n.maxTouchPoints, n.platform,
    ].map((p) => (p == null ? '' : String(p)));
    const text = parts.join('|');
    let h = 5381;
    for (let i = 0; i < text.length; i++) h = ((h * 33) ^ text.charCodeAt(i)) >>> 0;
    return cut(`fp${h.toString(36)}`, 191);
  }

  function deviceInfo() {
    const nat = window.VLT_NATIVE || {};
    const ua = String((window.navigator && window.navigator.userAgent) || '');
    const platform = nat.platform || (isNative() ? 'native' : 'web');
    const model = nat.model || (/android/i.test(ua) ? 'android' : /iphone|ipad|ipod/i.test(ua) ? 'ios'
      : /windows/i.test(ua) ? 'windows' : /mac/i.test(ua) ? 'mac' : /linux/i.test(ua) ? 'linux' : 'unknown');
    let os = nat.osVersion || '';
    if (!os) {
      const m = /Android ([\d._]+)|CPU (?:iPhone )?OS ([\d._]+)|Windows NT ([\d._]+)|Mac OS X ([\d._]+)/.exec(ua);
      if (m) os = (m[1] || m[2] || m[3] || m[4]).replace(/_/g, '.');
    }
    return { platform: cut(platform, 64), model: cut(model, 128), os_version: cut(os, 64) };
  }

  function deviceHeaders(h) {
    const id = deviceId();
    const fp = fingerprint();
    const info = JSON.stringify(deviceInfo());
    if (id) h['X-Device-Id'] = id;
    if (fp) h['X-Device-Fingerprint'] = fp;
    if (info) h['X-Device-Info'] = info;
  }

  function acceptLanguage() {
    let lang = '';
    try { lang = (window.VLT_I18N && window.VLT_I18N.locale) || store.get('vlt:locale') || ''; } catch { lang = ''; }
    lang = String(lang);
    const m = /^([A-Za-z]{2,3})(-[A-Za-z0-9]{2,8})?$/.exec(lang);
    if (!m) return '';
    let v = lang;
    if (m[2]) v += `,${m[1]};q=0.9`;
    if (m[1].toLowerCase() !== 'en') v += ',en;q=0.5';
    return v;
  }

  // ---- helpers ----

  const isWrite = (m) => !/^(GET|HEAD)$/i.test(m || 'GET');
  const isIdentityBase = (base) => !!base && (base === baseOf('barong') || base === baseOf('auth'));
  const serviceOfBase = (base) => SERVICES.find((n) => baseOf(n) && baseOf(n) === base) || '';
  const cacheKey = (base) => {
    const n = serviceOfBase(base);
    return n && KEY_BY_NAME.has(n) ? n : base;
  };

  function mergeHeaders(own, extra) {
    if (!extra) return own;
    const entries = Array.isArray(extra) ? extra : typeof extra.entries === 'function' && typeof extra.get === 'function'
      ? [...extra.entries()] : Object.entries(extra);
    for (const [k, v] of entries) {
      for (const have of Object.keys(own)) if (have.toLowerCase() === String(k).toLowerCase()) delete own[have];
      if (v != null) own[k] = String(v);
    }
    return own;
  }
  function hasHeader(h, name) {
    if (!h) return false;
    const names = typeof h.keys === 'function' && typeof h.get === 'function' ? [...h.keys()]
      : Array.isArray(h) ? h.map((e) => e[0]) : Object.keys(h);
    return names.some((k) => String(k).toLowerCase() === name.toLowerCase());
  }

  function withQuery(url, query) {
    if (!query || typeof query !== 'object') return url;
    const p = new URLSearchParams();
    for (const [k, v] of Object.entries(query)) if (v !== undefined && v !== null) p.append(k, String(v));
    const q = p.toString();
    return q ? url + (url.includes('?') ? '&' : '?') + q : url;
  }

  const isForm = (b) => typeof window.FormData === 'function' && b instanceof window.FormData;

  async function readBody(res, identity) {
    let text = '';
    try { text = await res.text(); } catch { return null; }
    const ct = (res.headers && res.headers.get('content-type')) || '';
    if (!/application\/json/i.test(ct) && !identity) return null;
    if (!text) return null;
    try { return JSON.parse(text); } catch { return null; }
  }

  function reasonOf(body) {
    if (!body || typeof body !== 'object') return '';
    if (body.detail) return String(body.detail);
    if (body.error) return String(body.error);
    if (Array.isArray(body.errors) ? body.errors.length : body.errors) return String(Array.isArray(body.errors) ? body.errors[0] : body.errors);
    return '';
  }

  function codeOf(body, res) {
    const r = reasonOf(body);
    if (r) return r;
    if (body && typeof body === 'object' && body.message) return String(body.message);
    return (res && res.statusText) || '';
  }

  function tokenExp(token, t0) {
    try {
      const part = String(token).split('.')[1];
      const b64 = part.replace(/-/g, '+').replace(/_/g, '/');
      const payload = JSON.parse(window.atob(b64 + '='.repeat((4 - (b64.length % 4)) % 4)));
      const exp = Number(payload && payload.exp);
      if (Number.isFinite(exp) && exp > 0) return exp * 1000;
    } catch { /* unreadable payload */ }
    return t0 + TOKEN_DEFAULT_MS;
  }
  const usable = (e) => !!e && e.exp - TOKEN_MARGIN_MS > now();

  // Links an own controller to a caller's signal.
  function linked(signal) {
    const ctrl = new AbortController();
    if (signal) {
      if (signal.aborted) ctrl.abort();
      else signal.addEventListener('abort', () => ctrl.abort(), { once: true });
    }
    return ctrl;
  }

  // ---- CSRF, mint, tokens ----

  let csrfFlight = null;
  function refreshCsrf() {
    if (csrfFlight) return csrfFlight;
    csrfFlight = (async () => {
      const h = { Accept: 'application/json' };
      const st = sessToken();
      if (st) h['X-Session-Token'] = st;
      let res;
      try {
        res = await window.fetch(`${baseOf('barong')}/identity/sessions/csrf`, { method: 'GET', headers: h, credentials: 'include', cache: 'no-store' });
      } catch { return 'transient'; }
      if (res.status === 200) {
        const body = await readBody(res, true);
        const tok = body && body.csrf_token;
        if (typeof tok === 'string' && tok) { store.set('vlt:csrf', tok); return 'ok'; }
        return 'dead';
      }
      return res.status >= 500 ? 'transient' : 'dead';
    })().finally(() => { csrfFlight = null; });
    return csrfFlight;
  }

  async function mintToken(base, method, path, isRetry, signal) {
    if (!session.isAuthed && !adopting && !sessToken()) throw fail(401, 'unauthorized', 'error.signInRequired');
    if (!base) throw fail(0, 'config.service_missing', 'error.notAvailableYet');
    const target = (String(base).replace(/\/+$/, '') + (path || ''))
      .replace(/^[a-z][a-z0-9+.-]*:\/\/[^/]*/i, '').replace(/^\/+/, '').replace(/[?#].*$/, '');
    const write = isWrite(method);
    const h = { Accept: 'application/json' };
    if (write && session.csrf) h['X-CSRF-Token'] = session.csrf;
    const st = sessToken();
    if (st) h['X-Session-Token'] = st;
    if (isIdentityBase(base)) deviceHeaders(h);
    const t0 = now();
    // A refusal ends only the session this mint was made under: none when
    // there was none yet (an adoption attempt), and not one that came since.
    const gen = generation;
    const had = session.isAuthed || !!st;
    const expire = () => { if (had && gen === generation) session.clear(); };
    let res;
    try {
      res = await window.fetch(`${baseOf('barong')}/auth/${target}`, { method: write ? 'POST' : 'GET', headers: h, credentials: 'include', signal });
    } catch {
      if (signal && signal.aborted) throw new ApiError(0, 'aborted', 'aborted');
      throw fail(0, 'network', 'error.connection');
    }
    const authz = res.headers.get('Authorization');
    if (res.status === 200 && authz) {
      const token = authz.replace(/^Bearer\s+/i, '');
      return { token, exp: tokenExp(token, t0) };
    }
    const body = await readBody(res, true);
    const reason = reasonOf(body);
    const copy = !!baseOf('copy') && base === baseOf('copy');
    if (res.status === 401) {
      const perm = /invalid_permission/i.test(reason);
      if (!perm && write && !isRetry && /csrf_token_mismatch|missing_csrf_token/i.test(reason)) {
        const r = await refreshCsrf();
        if (r === 'ok') return mintToken(base, method, path, true, signal);
        if (r === 'transient') throw fail(0, 'network', 'error.connection');
        if (copy) throw fail(401, 'unauthorized', 'error.copyUnavailable', body);
        expire();
        throw fail(401, 'unauthorized', 'error.sessionExpiredShort', body);
      }
      if (!perm && !copy) {
        expire();
        throw fail(401, 'unauthorized', 'error.sessionExpiredShort', body);
      }
      throw fail(401, perm ? 'authz.invalid_permission' : 'unauthorized', copy ? 'error.copyUnavailable' : 'error.notForAccount', body);
    }
    const code = reason || res.statusText || `HTTP ${res.status}`;
    throw new ApiError(res.status, code, errorText(res.status, code, body), body);
  }

  async function tokenFor(base, method, path, signal) {
    if (isWrite(method)) return (await mintToken(base, method, path, false, signal)).token;
    const key = cacheKey(base);
    const have = tokens.get(key);
    if (usable(have)) return have.token;
    // A token minted under a session that has since ended or changed serves
    // this call only; caching it would hand the next session its data.
    const gen = generation;
    const e = await mintToken(base, 'GET', path, false, signal);
    if (usable(e) && gen === generation) tokens.set(key, e);
    return e.token;
  }

  function peekToken() {
    if (!session.isAuthed) return '';
    for (const e of tokens.values()) if (usable(e)) return e.token;
    return '';
  }

  // ---- requests ----

  async function send(name, method, path, opts) {
    const o = opts || {};
    const base = baseOf(name);
    if (!base) throw fail(0, 'config.service_missing', 'error.notAvailableYet');
    const identity = name === 'barong' || name === 'auth';
    const url = withQuery(base + (path || ''), o.query);
    const order = name === 'futures' && method === 'POST' && path === '/orders';
    const callerSignal = o.signal || null;

    let token = '';
    if (o.auth !== false) {
      if (!session.isAuthed && !adopting) throw fail(401, 'unauthorized', 'error.signInRequired');
      if (order) {
        const mintCtrl = linked(callerSignal);
        let timer;
        const cap = new Promise((_, reject) => {
          timer = setTimeout(() => {
            mintCtrl.abort();
            connection.soft();
            const e = fail(0, 'token_timeout', 'error.orderNotSent');
            e.notSent = true;
            reject(e);
          }, ORDER_LIMIT_MS);
        });
        try { token = await Promise.race([tokenFor(base, method, path, mintCtrl.signal), cap]); } finally { clearTimeout(timer); }
      } else {
        token = await tokenFor(base, method, path, callerSignal);
      }
    }

    const h = { Accept: 'application/json' };
    const body = o.body;
    const hasBody = body !== undefined && isWrite(method);
    if (hasBody && !isForm(body)) h['Content-Type'] = 'application/json';
    if (token) h.Authorization = `Bearer ${token}`;
    if (identity) {
      const st = sessToken();
      if (st) h['X-Session-Token'] = st;
      deviceHeaders(h);
    }
    if (name === 'futures' && window.VLT_POSMODES && !hasHeader(o.headers, 'X-Futures-Position-Modes')) h['X-Futures-Position-Modes'] = '1';
    if (identity && !hasHeader(o.headers, 'Accept-Language')) {
      const al = acceptLanguage();
      if (al) h['Accept-Language'] = al;
    }
    mergeHeaders(h, o.headers);

    let signal = callerSignal;
    let ctrl = null;
    let timer = null;
    if (order) {
      ctrl = linked(callerSignal);
      signal = ctrl.signal;
      signal.vltTimeoutMs = ORDER_LIMIT_MS;
      timer = setTimeout(() => { signal.vltTimedOut = true; ctrl.abort(); }, ORDER_LIMIT_MS);
    }
    const init = { method, headers: h, credentials: identity ? 'include' : 'omit' };
    if (hasBody) init.body = isForm(body) ? body : JSON.stringify(body);
    if (signal) init.signal = signal;

    const t0 = now();
    let res;
    try {
      res = await window.fetch(url, init);
    } catch {
      if (timer) clearTimeout(timer);
      if (order && signal.vltTimedOut && !(callerSignal && callerSignal.aborted)) {
        connection.soft();
        const e = fail(0, 'timeout', 'error.connection');
        e.timeout = true;
        throw e;
      }
      if (callerSignal && callerSignal.aborted) throw new ApiError(0, 'aborted', 'aborted');
      connection.fail();
      throw fail(0, 'network', 'error.connection');
    }
    if (timer) clearTimeout(timer);

    if (!api.isCachedAnswer(res)) {
      if (res.status === 502 || res.status === 503 || res.status === 504) connection.soft();
      else { connection.ok(); latency.add(now() - t0); }
    }
    if (res.status === 401 && o.auth !== false && o.retry !== false) {
      tokens.delete(cacheKey(base));
      return send(name, method, path, { ...o, retry: false });
    }
    if (identity) {
      const st = res.headers.get('X-Session-Token');
      if (st) setSessToken(st);
    }
    if (res.status === 204) return null;
    const data = await readBody(res, identity);
    if (identity && data && typeof data === 'object' && typeof data._session === 'string') setSessToken(data._session);
    if (!res.ok) {
      let code = codeOf(data, res);
      if (res.status === 403 && identity && data == null) code = 'edge.ip_refused';
      throw new ApiError(res.status, code || 'http', errorText(res.status, code, data), data);
    }
    return data;
  }

  async function download(name, path, opts, again) {
    const o = opts || {};
    const base = baseOf(name);
    if (!session.isAuthed) throw fail(401, 'unauthorized', 'error.signInRequired');
    if (!base) throw fail(0, 'config.service_missing', 'error.notAvailableYet');
    const identity = name === 'barong' || name === 'auth';
    const token = await tokenFor(base, 'GET', path, o.signal);
    const h = { Authorization: `Bearer ${token}` };
    if (identity) deviceHeaders(h);
    mergeHeaders(h, o.headers);
    let res;
    try {
      res = await window.fetch(withQuery(base + (path || ''), o.query), { method: 'GET', headers: h, credentials: identity ? 'include' : 'omit', signal: o.signal });
    } catch {
      if (o.signal && o.signal.aborted) throw new ApiError(0, 'aborted', 'aborted');
      throw fail(0, 'network', 'error.connection');
    }
    if (res.status === 401 && !again) {
      tokens.delete(cacheKey(base));
      return download(name, path, opts, true);
    }
    if (!res.ok) throw fail(res.status, 'http', 'error.downloadFailed');
    return res.blob();
  }

  function client(name) {
    return {
      name,
      get base() { return baseOf(name); },
      get: (path, opts) => send(name, 'GET', path, opts),
      post: (path, body, opts) => send(name, 'POST', path, { ...(opts || {}), body }),
      put: (path, body, opts) => send(name, 'PUT', path, { ...(opts || {}), body }),
      patch: (path, body, opts) => send(name, 'PATCH', path, { ...(opts || {}), body }),
      del: (path, opts) => send(name, 'DELETE', path, opts),
      blob: (path, opts) => download(name, path, opts),
    };
  }
  const clients = {};
  for (const n of SERVICES) clients[n] = client(n);

  // ---- adoption of a cookie session ----

  let adoptFlight = null;
  function adopt() {
    if (adoptFlight) return adoptFlight;
    adoptFlight = (async () => {
      if (session.isAuthed) return false;
      if (adoptAt.get() > now()) return false;
      adoptAt.set(now() + 15000);
      adopting = true;
      try {
        const me = await clients.barong.get('/resource/users/me', { retry: false });
        if (!me || !me.uid) return false;
        if ((await refreshCsrf()) !== 'ok') return false;
        session.markAuthed(session.csrf);
        return session.isAuthed;
      } catch (e) {
        if (!(e && e.status >= 400 && e.status <= 499)) adoptAt.set(now() + 30000);
        return false;
      } finally {
        adopting = false;
      }
    })().finally(() => { adoptFlight = null; });
    return adoptFlight;
  }

  // ---- device report ----

  const report = { sent: false, running: false, failures: 0, ticks: 0 };
  const bool = (v) => (typeof v === 'boolean' ? v : null);
  async function reportDevice() {
    if (report.sent || report.running) return;
    report.running = true;
    try {
      const nat = window.VLT_NATIVE || {};
      if (nat.deviceReady && typeof nat.deviceReady.then === 'function') { try { await nat.deviceReady; } catch { /* go on */ } }
      const token = await tokenFor(baseOf('barong'), 'GET', '/resource/users/me');
      if (!token) throw new Error('no token');
      const info = deviceInfo();
      const integ = nat.integrity || {};
      const first = Number(integ.first_install ?? integ.firstInstall);
      const body = {
        device_id: deviceId() || null,
        platform: info.platform,
        model: info.model,
        os_version: cut(info.os_version, 64),
        app_version: integ.app_version || integ.appVersion ? cut(integ.app_version || integ.appVersion, 32) : null,
        emulator: bool(integ.emulator),
        rooted: bool(integ.rooted),
        install_source: integ.install_source || integ.installSource ? cut(integ.install_source || integ.installSource, 64) : null,
        first_install: Number.isInteger(first) && first > 0 ? first : null,
      };
      const root = cfg().fraud || `${cfg().apiRoot || ''}/fraud`;
      await window.fetch(`${root}/device-report`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Accept: 'application/json', Authorization: `Bearer ${token}` },
        body: JSON.stringify(body),
        credentials: 'omit',
      });
      report.sent = true;
    } catch {
      report.failures += 1;
      if (report.failures >= 3) report.sent = true;
    } finally {
      report.running = false;
    }
  }
  function reportTick() {
    if (report.sent || report.ticks >= 120) return;
    report.ticks += 1;
    if (session.isAuthed) reportDevice();
    setTimeout(reportTick, 5000);
  }
  setTimeout(reportTick, 4000);

  const api = {
    session,
    ...clients,
    mintToken,
    tokenFor,
    peekToken,
    refreshCsrf,
    adopt,
    connection,
    latency,
    ApiError,
    errMsg,
    MSG,
    onExpired,
    reportDevice,
    deviceId,
    // Offline caches may replace this test of an answer replayed from a copy.
    isCachedAnswer: fromCache,
  };
  Object.defineProperty(api, 'auth', { enumerable: true, get: () => (baseOf('auth') ? clients.auth : null) });
  window.VLT_HTTP = api;
  if (!window.ApiError) window.ApiError = ApiError;
})();
