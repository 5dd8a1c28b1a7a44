// VLT_HTTP: the data layer's only REST client. One client per service base,
// short-lived service tokens minted by the identity service, the sign-in
// marks of the page, user texts for failures, the connection verdict and the
// latency ring, and the one-time device report.
import { errorText } from './internal/http-text.js';
import { callListener } from './internal/report.js';
import { store, adoptAt, isNative } from './internal/http-page.js';
import { ApiError, fail, errMsg, MSG } from './internal/http-errors.js';
import { connectionVerdict, latencyRing, fromCache } from './internal/http-line.js';
import { deviceHeaders, deviceId, deviceInfo, acceptLanguage, cut } from './internal/http-device.js';
import { isWrite, mergeHeaders, hasHeader, withQuery, isForm, readBody, reasonOf, codeOf, tokenExp, linked } from './internal/http-parts.js';

(function () {
  if (window.VLT_HTTP) return;

  const ORDER_LIMIT_MS = 10000;
  const TOKEN_MARGIN_MS = 60000;
  const SERVICES = ['peatio', 'barong', 'auth', 'futures', 'staking', 'referral', 'copy', 'notifications', 'migration', 'support', 'kyc', 'withdrawals', 'vip'];
  // Cached under the service name; the rest under their base URL.
  const KEY_BY_NAME = new Set(['peatio', 'futures', 'barong', 'staking', 'referral', 'notifications', 'migration', 'support']);

  const now = () => Date.now();
  const cfg = () => window.VLT_CONFIG || {};
  const baseOf = (name) => {
    const b = cfg()[name];
    return typeof b === 'string' ? b : '';
  };

  const connection = connectionVerdict(now, window);
  const latency = latencyRing(now);

  store.del('vlt:token');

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
      if (was && !quiet) for (const fn of expiryFns.slice()) callListener(fn);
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

  const isIdentityBase = (base) => !!base && (base === baseOf('barong') || base === baseOf('auth'));
  const serviceOfBase = (base) => SERVICES.find((n) => baseOf(n) && baseOf(n) === base) || '';
  const cacheKey = (base) => {
    const n = serviceOfBase(base);
    return n && KEY_BY_NAME.has(n) ? n : base;
  };

  const usable = (e) => !!e && e.exp - TOKEN_MARGIN_MS > now();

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
