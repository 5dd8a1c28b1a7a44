// VLT_API: the named REST operations of the exchange. Each fixes its service,
// method and path, shapes arguments into a query or body, adds the
// sub-account header where an operation concerns a futures account, and
// shapes the answer. Ids placed into a path are always encoded as one path
// segment, so no id can change which endpoint is called.
import {
  list, fillRows, orderHistory, fillHistory, isNoise, stepDecimals, toStep,
} from './internal/api-history.js';

(function () {
  if (window.VLT_API) return;

  const http = () => window.VLT_HTTP;
  const svc = (name) => http()[name];
  const PUB = Object.freeze({ auth: false });
  const now = () => Date.now();

  const tr = (key, fallback, params) => {
    try {
      if (typeof window.t === 'function') {
        const v = window.t(key, params || {}, fallback);
        if (typeof v === 'string' && v && v !== key) return v;
      }
    } catch { /* English then */ }
    return fallback;
  };

  const isNative = () => {
    try { return !!(window.Capacitor && window.Capacitor.isNativePlatform && window.Capacitor.isNativePlatform()); } catch { return false; }
  };

  function badInput(what) {
    const E = http().ApiError;
    return new E(400, 'bad_input', tr('error.generic', 'Something went wrong. Please try again.'), { field: what });
  }

  // One path segment. Empty, "." and ".." would address another resource
  // even when encoded, so they are refused.
  function seg(id) {
    const s = id == null ? '' : String(id);
    if (s === '' || s === '.' || s === '..') throw badInput('id');
    return encodeURIComponent(s);
  }

  // A failure resolves with the default.
  const soft = (fn, dflt) => async (...a) => {
    try { return await fn(...a); } catch { return typeof dflt === 'function' ? dflt() : dflt; }
  };

  const lang = () => {
    try { return (window.VLT_I18N && window.VLT_I18N.locale) || window.localStorage.getItem('vlt:locale') || 'en'; } catch { return 'en'; }
  };

  const store = {
    get(key) { try { return window.localStorage.getItem(key); } catch { return null; } },
    set(key, v) { try { window.localStorage.setItem(key, v); } catch { /* kept nowhere */ } },
    del(key) { try { window.localStorage.removeItem(key); } catch { /* nothing */ } },
  };

  // ---- sub-account header ----

  function selectedAccount() {
    try {
      const a = window.VLT_ACCT || (window.QO && window.QO.accounts);
      const id = a && typeof a.selected === 'function' ? a.selected() : null;
      return id ? String(id) : null;
    } catch { return null; }
  }

  // Request options with "X-Account-Id" by the account rule; `account` and
  // `main` never reach the client.
  function acct(opts) {
    const o = opts && typeof opts === 'object' ? { ...opts } : {};
    const { account, main } = o;
    delete o.account;
    delete o.main;
    let id = null;
    if (account === 'main') id = null;
    else if (account != null && account !== '') id = String(account);
    else if (!main) id = selectedAccount();
    if (id) o.headers = { ...(o.headers || {}), 'X-Account-Id': id };
    return o;
  }

  // ---- partner attribution ----

  const ATTR_KEY = 'vlt_partner_attr';
  const ATTR_LIFE_MS = 2160 * 3600 * 1000;
  const VALID = /^[A-Za-z0-9_-]{4,64}$/;
  const isRefId = (code) => typeof code === 'string' && /^QIRO[0-9a-f]{6,20}$/i.test(code.trim());
  const partnerForm = (code) => typeof code === 'string' && VALID.test(code);

  function readAttr() {
    try {
      const v = JSON.parse(store.get(ATTR_KEY) || 'null');
      return v && typeof v === 'object' && !Array.isArray(v) ? v : {};
    } catch { return {}; }
  }
  const counts = (e) => !!e && typeof e.v === 'string' && VALID.test(e.v) && Number(e.at) > 0 && now() - Number(e.at) < ATTR_LIFE_MS;
  function liveAttr() {
    const a = readAttr();
    const out = {};
    if (counts(a.partner_code)) out.partner_code = a.partner_code.v;
    if (counts(a.click_id)) out.click_id = a.click_id.v;
    return out;
  }
  const clearAttr = () => store.del(ATTR_KEY);

  (function captureAttr() {
    let url;
    try { url = new URL(window.location.href); } catch { return; }
    const a = readAttr();
    const put = (k, v) => { a[k] = { v, at: now() }; };
    let changed = false;
    const q = url.searchParams;
    for (const k of ['partner_code', 'click_id']) {
      const v = q.get(k);
      if (v && VALID.test(v)) { put(k, v); changed = true; }
    }
    const cid = q.get('cid');
    if (cid && VALID.test(cid) && !counts(a.click_id)) { put('click_id', cid); changed = true; }
    const m = /^\/r\/([^/]+)\/?$/.exec(url.pathname);
    if (m && VALID.test(m[1]) && !counts(a.partner_code)) { put('partner_code', m[1]); changed = true; }
    if (changed) store.set(ATTR_KEY, JSON.stringify(a));
  })();

  function signupSource() {
    try {
      const s = window.VLT_SIGNUP_SOURCE;
      const rec = s && typeof s.get === 'function' ? s.get() : null;
      return rec ? JSON.stringify(rec) : null;
    } catch { return null; }
  }

  // ---- bot check (sign-in, sign-up and recovery posts) ----

  async function botCheck(body, check) {
    const ts = window.VLT_TURNSTILE;
    if (!ts || !body || typeof body !== 'object' || Array.isArray(body)) return body;
    const out = { ...body };
    const told = (ok) => { try { if (check && typeof check.onChecked === 'function') check.onChecked(ok); } catch { /* the caller's problem */ } };
    let st;
    try {
      if (!ts.active()) {
        if (ts.enabled()) out.turnstile_state = 'none';
        return out;
      }
      st = await ts.tokenState();
    } catch {
      out.turnstile_state = 'error';
      return out;
    }
    const token = st && typeof st === 'object' ? st.token : st;
    if (token) {
      told(true);
      out.turnstile_token = token;
      out.turnstile_state = 'ok';
      return out;
    }
    if (st && st.failed) {
      const E = http().ApiError;
      throw new E(0, 'identity.captcha.unavailable', tr('auth.tsUnavailable', 'Security check did not load.'), null);
    }
    told(false);
    out.turnstile_state = (st && st.state) || 'timeout';
    if (st && st.fallback) out.turnstile_fallback = '1';
    return out;
  }

  // Sign-in and sign-up posts go to the auth host when there is one, and to
  // the identity service when the auth host gives no answer.
  async function identityPost(path, body) {
    const auth = http().auth;
    if (auth) {
      try { return await auth.post(path, body, PUB); } catch (e) {
        if (!(e && e.status === 0 && e.code === 'network')) throw e;
      }
    }
    return svc('barong').post(path, body, PUB);
  }

  function signedIn(answer) {
    if (answer && typeof answer === 'object' && answer.uid) http().session.markAuthed(answer.csrf_token);
    return answer || {};
  }

  const twofaEvent = async (p) => {
    const a = await p;
    try { window.dispatchEvent(new window.Event('vlt:2fa-changed')); } catch { /* no listener */ }
    return a;
  };

  const plainGet = async (url, query) => {
    let u = url;
    if (query) {
      const p = new URLSearchParams();
      for (const [k, v] of Object.entries(query)) if (v !== undefined && v !== null && v !== '') p.append(k, String(v));
      const s = p.toString();
      if (s) u += `?${s}`;
    }
    const res = await window.fetch(u, { method: 'GET', headers: { Accept: 'application/json' }, credentials: 'omit' });
    if (!res.ok) throw new Error(`HTTP ${res.status}`);
    return res.json();
  };
  const apiRoot = () => ((window.VLT_CONFIG && window.VLT_CONFIG.apiRoot) || '').replace(/\/+$/, '');

  // ---- operations ----

  const A = {};
  const F = () => svc('futures');
  const P = () => svc('peatio');
  const B = () => svc('barong');
  const N = () => svc('notifications');
  const orEmpty = (a) => a || [];

  // Public market data.
  A.futuresMarkets = async () => orEmpty(await F().get('/public/markets', PUB));
  A.futuresTicker = async (id) => F().get(`/public/markets/${seg(id)}/ticker`, PUB);
  A.futuresMarket = async (id) => F().get(`/public/markets/${seg(id)}`, PUB);
  A.futuresOrderbook = async (id, n) => F().get(`/public/markets/${seg(id)}/orderbook`, { ...PUB, query: { asks_limit: n ?? 50, bids_limit: n ?? 50 } });
  A.futuresTrades = async (id, n) => F().get(`/public/markets/${seg(id)}/trades`, { ...PUB, query: { limit: n ?? 40 } });
  A.futuresKlines = async (id, period, n) => orEmpty(await F().get(`/public/markets/${seg(id)}/klines`, { ...PUB, query: { period: period ?? 5, limit: n ?? 120 } }));
  A.futuresLeverageTiers = async (id) => orEmpty(await F().get(`/public/markets/${seg(id)}/leverage_tiers`, PUB));
  A.spotMarkets = async () => orEmpty(await P().get('/public/markets', PUB));
  A.spotTickers = soft(async () => {
    const a = await P().get('/public/markets/tickers', PUB);
    return (a && a.tickers) || a || {};
  }, () => ({}));
  A.spotOrderbook = async (id, n) => P().get(`/public/markets/${seg(id)}/order-book`, { ...PUB, query: { asks_limit: n ?? 50, bids_limit: n ?? 50 } });
  A.spotTrades = async (id, n) => P().get(`/public/markets/${seg(id)}/trades`, { ...PUB, query: { limit: n ?? 40 } });
  A.spotTradingFees = async () => orEmpty(await P().get('/public/trading_fees', PUB));
  A.spotKlines = async (id, period, n) => orEmpty(await P().get(`/public/markets/${seg(id)}/k-line`, { ...PUB, query: { period: period ?? 5, limit: n ?? 120 } }));
  A.currencies = soft(async () => list(await P().get('/public/currencies', PUB)), () => []);
  A.currency = soft(async (id) => P().get(`/public/currencies/${seg(id)}`, PUB), null);
  A.marketCalendar = async () => plainGet(`${apiRoot()}/help/market-calendar`);
  A.helpArticles = async (category, q) => list(await plainGet(`${apiRoot()}/help/articles`, { category, q }));

  // Identity and sign-in.
  A.signup = async (form, check) => {
    const f = form || {};
    const body = { email: f.email, password: f.password };
    const code = String(f.refid || f.referral_code || '').trim();
    let held = '';
    let sentRef = false;
    if (code && isRefId(code)) {
      body.refid = body.referral_code = code.toUpperCase();
      sentRef = true;
    } else if (code) held = code;
    const country = typeof f.country === 'string' ? f.country.trim().toUpperCase() : '';
    if (/^[A-Z]{2}$/.test(country)) body.country = country;
    if (f.agreement) {
      const v = '2026-06-24';
      body.data = JSON.stringify({ agreement: { terms: true, privacy: true, risk: true, age_18_plus: true, accepted_at: new Date(now()).toISOString(), versions: { terms: v, privacy: v, risk: v } } });
    }
    const attr = liveAttr();
    if (held && partnerForm(held)) attr.partner_code = held;
    if (attr.partner_code) body.partner_code = attr.partner_code;
    if (attr.click_id) body.click_id = attr.click_id;
    const src = signupSource();
    if (src) body.signup_source = src;
    const done = (a) => { if (body.partner_code || body.click_id) clearAttr(); return a; };
    const checked = await botCheck(body, check);
    try {
      return done(await identityPost('/identity/users', checked));
    } catch (e) {
      const text = `${(e && e.code) || ''} ${(e && e.message) || ''}`;
      if (!(e && e.status === 422 && sentRef && /referral/i.test(text))) throw e;
      const again = { ...checked };
      delete again.refid;
      delete again.referral_code;
      if (!again.partner_code && partnerForm(code)) again.partner_code = code;
      const a = await identityPost('/identity/users', again);
      if (again.partner_code || again.click_id) clearAttr();
      return a;
    }
  };
  A.verifyEmail = async (body) => identityPost('/identity/users/email/confirm_code', body);
  A.resendCode = async (body, check) => identityPost('/identity/users/email/generate_code', await botCheck(body, check));
  A.forgotPassword = async (body, check) => identityPost('/identity/users/password/generate_code', await botCheck(body, check));
  A.resetPassword = async (body) => identityPost('/identity/users/password/confirm_code', body);
  A.passwordEntropy = soft(async (password) => {
    const a = await B().post('/public/password/validate', { password }, PUB);
    return a && typeof a.entropy === 'number' ? a.entropy : null;
  }, null);
  A.signin = async (body, check) => signedIn(await identityPost('/identity/sessions', await botCheck(body, check)));
  A.signin2fa = async (body) => signedIn(await identityPost('/identity/sessions', body));
  A.sendWhatsappOtp = async (body) => B().post('/identity/sessions/whatsapp_otp', body, PUB);
  A.twofaMethods = async (body) => B().post('/identity/sessions/2fa_methods', body, PUB);
  const social = (path) => async (body) => {
    let b = body || {};
    const create = !!(b && b.create === true);
    if (create) {
      b = { ...b };
      const attr = liveAttr();
      for (const k of ['partner_code', 'click_id']) if (b[k] == null && attr[k]) b[k] = attr[k];
      const src = signupSource();
      if (b.signup_source == null && src) b.signup_source = src;
    }
    const a = signedIn(await B().post(path, b, PUB));
    if (create) clearAttr();
    return a;
  };
  A.googleSignin = social('/identity/sessions/google');
  A.appleSignin = social('/identity/sessions/apple');
  A.webauthnChallenge = async (body) => B().post('/identity/webauthn/challenge', body || {}, PUB);
  A.webauthnLogin = async (extra, token, credential) => signedIn(await B().post('/identity/webauthn/login', { token, credential, ...(extra || {}) }, PUB));
  A.barongConfigs = soft(async () => B().get('/public/configs', PUB), () => ({}));
  A.me = async () => B().get('/resource/users/me');
  A.activity = async (kind, strict) => {
    const read = async () => list(await B().get(`/resource/users/activity/${seg(kind || 'session')}`));
    return strict ? read() : soft(read, () => [])();
  };

  A.logout = async () => {
    const nat = window.VLT_NATIVE;
    const push = isNative() && nat && nat.pushToken;
    if (push) await N().del('/devices', { body: { token: push } }).catch(() => {});
    const h = http();
    if (!h.session.csrf) await h.refreshCsrf();
    const once = () => {
      const headers = {};
      if (h.session.csrf) headers['X-CSRF-Token'] = h.session.csrf;
      return B().del('/identity/sessions', { auth: false, headers });
    };
    const says = (e, re) => re.test(`${e && e.code} ${e && e.message} ${(() => { try { return JSON.stringify(e && e.data); } catch { return ''; } })()}`);
    const gone = (e) => !!e && (e.status === 404 || e.status === 401) && says(e, /session\.not_found|invalid_session/i);
    try {
      await once();
    } catch (e) {
      if (e && [401, 403, 422].includes(e.status) && says(e, /csrf/i)) {
        await h.refreshCsrf();
        try { await once(); } catch (e2) { if (!gone(e2)) throw e2; }
      } else if (!gone(e)) throw e;
    }
    h.session.clear();
    try { if (window.VLT_LASTKNOWN && typeof window.VLT_LASTKNOWN.clear === 'function') window.VLT_LASTKNOWN.clear(); } catch { /* nothing kept */ }
    if (push) N().post('/devices', { token: push, platform: nat.platform || 'native', app: 'veltra-mobile' }, PUB).catch(() => {});
    return true;
  };

  // Identity resources.
  A.createProfile = async (body) => B().post('/resource/profiles', body);
  A.addPhone = async (body) => B().post('/resource/phones', body);
  A.verifyPhone = async (body) => twofaEvent(B().post('/resource/phones/verify', body));
  A.uploadDocument = async (body) => B().post('/resource/documents', body);
  A.generateOtp = async () => B().post('/resource/otp/generate_qrcode', {});
  A.enableOtp = async (code) => twofaEvent(B().post('/resource/otp/enable', { code }));
  A.disableOtp = async (code) => twofaEvent(B().post('/resource/otp/disable', { code }));
  A.changePassword = async (body) => B().put('/resource/users/password', body);
  A.secondFactorMethods = soft(async () => B().get('/resource/second_factor/methods'), null);
  A.secondFactorWhatsapp = async (purpose) => B().post('/resource/second_factor/whatsapp', { purpose });
  A.secondFactorChallenge = async () => B().post('/resource/second_factor/challenge', {});
  A.secondFactorVerify = async (body) => B().post('/resource/second_factor/verify', body);
  A.apiKeys = soft(async () => list(await B().get('/resource/api_keys')), () => []);
  A.apiKeyCreate = async (totp, scope) => B().post('/resource/api_keys', { algorithm: 'HS256', scope: scope || 'trade', totp_code: totp });
  A.apiKeyState = async (kid, state, totp) => B().patch(`/resource/api_keys/${seg(kid)}`, { state, totp_code: totp });
  A.apiKeyDelete = async (kid, totp) => B().del(`/resource/api_keys/${seg(kid)}`, { query: { totp_code: totp } });
  A.webauthnRegisterOptions = async () => B().post('/resource/webauthn/registration/options', {});
  A.webauthnRegister = async (credential, nickname) => twofaEvent(B().post('/resource/webauthn/registration', { credential, nickname }));
  A.webauthnList = soft(async () => list(await B().get('/resource/webauthn')), () => []);
  A.webauthnDelete = async (id) => twofaEvent(B().del(`/resource/webauthn/${seg(id)}`));

  // Account recovery.
  const K = () => svc('kyc');
  A.recoveryConfig = async () => K().get('/recovery/config', PUB);
  A.recoveryStart = async (body, check) => K().post('/recovery/start', await botCheck(body, check), PUB);
  A.recoveryVerify = async (body) => K().post('/recovery/verify', body, PUB);

  // Spot account.
  A.balances = async () => {
    const a = await P().get('/account/balances');
    return a && Array.isArray(a.accounts) ? a.accounts : list(a);
  };
  A.openOrders = async (market) => P().get('/market/orders', { query: { state: 'wait', market: market || undefined } });
  A.orderHistory = async (market) => P().get('/market/orders', { query: { market: market || undefined } });
  A.userTrades = async (market) => P().get('/market/trades', { query: { market: market || undefined } });
  A.placeOrder = async (body) => P().post('/market/orders', body);
  A.cancelOrder = async (id) => P().post(`/market/orders/${seg(id)}/cancel`);
  A.order = async (id) => P().get(`/market/orders/${seg(id)}`);
  A.convert = async (args) => {
    const a = args || {};
    let volume = a.volume;
    if ((volume == null || volume === '') && a.quote != null && Number(a.price) > 0) {
      let v = (Number(a.quote) / Number(a.price)) * (a.safety ?? 0.99);
      if (a.precision != null && Number.isInteger(Number(a.precision)) && Number(a.precision) >= 0) {
        const p = 10 ** Number(a.precision);
        v = Math.floor(v * p + 1e-9) / p;
        volume = v.toFixed(Number(a.precision)).replace(/(\.\d*?)0+$/, '$1').replace(/\.$/, '');
      } else volume = v;
    }
    if (volume == null || volume === '' || !(Number(volume) > 0)) throw badInput('volume');
    return P().post('/market/orders', { market: a.market, side: a.side, ord_type: 'market', volume: String(volume) });
  };
  A.withdraw = async (body) => P().post('/account/withdraws', body);
  A.withdraws = async (query) => list(await P().get('/account/withdraws', { query }));
  A.deposits = async (query) => list(await P().get('/account/deposits', { query }));
  A.depositAddress = async (currency, query) => P().get(`/account/deposit_address/${seg(currency)}`, { query });
  A.restriction = async () => P().get('/account/restriction');
  A.internalTransfer = async (body) => P().post('/account/internal_transfers', body);
  A.internalTransfers = async (query) => list(await P().get('/account/internal_transfers', { query }));
  A.beneficiaries = async (currency, strict) => {
    const read = async () => list(await P().get('/account/beneficiaries', { query: { currency: currency ? String(currency).toLowerCase() : undefined } }));
    return strict ? read() : soft(read, () => [])();
  };
  A.createBeneficiary = async (body) => P().post('/account/beneficiaries', body);
  A.activateBeneficiary = async (id, pin) => P().patch(`/account/beneficiaries/${seg(id)}/activate`, { pin: Number(pin) });

  // Withdrawal rewards.
  const W = () => svc('withdrawals');
  A.feeVouchers = async () => W().get('/fee-vouchers', { query: { lang: lang() } });
  A.zeroFeeStart = async () => W().get('/zero-fee-start', { query: { lang: lang() } });
  A.myRewards = async () => W().get('/my-rewards', { query: { lang: lang() } });
  A.vipFastTrack = async () => W().get('/vip-fast-track');
  A.activateFeeVoucher = async (id) => W().post(`/fee-vouchers/${seg(id)}/activate`, {});
  A.cancelWithdraw = async (id) => W().post(`/${seg(id)}/cancel`, {});
  A.transferBonusPreview = async (amount) => W().get('/futures-transfer-preview', { query: { amount: amount == null ? undefined : String(amount) } });

  // Futures account.
  const positionsOf = (a) => (a && Array.isArray(a.positions) ? a.positions : list(a));
  const ordersOf = (a) => (a && Array.isArray(a.orders) ? a.orders : list(a));
  const tradesOf = (a) => (Array.isArray(a) ? a : a && Array.isArray(a.trades) ? a.trades : list(a, 'data'));

  A.futuresAccount = async (opts) => F().get('/account', acct(opts));
  A.positions = async (opts) => positionsOf(await F().get('/positions', acct(opts)));
  A.positionHistory = async (opts) => positionsOf(await F().get('/positions/history', acct(opts)));
  A.futuresOrders = async (filter) => {
    const fl = typeof filter === 'string' ? { status: filter } : filter || {};
    const o = acct({ account: fl.account, main: fl.main });
    o.query = { status: fl.status, market_id: fl.market_id, limit: fl.limit, offset: fl.offset };
    return ordersOf(await F().get('/orders', o));
  };

  async function findByKey(market, key, t0, opts) {
    if (!key) return null;
    const query = { limit: 100, market_id: market };
    if (Number(t0) > 0) query.from = Math.max(0, Number(t0) - 900000);
    const rows = ordersOf(await F().get('/orders', { ...acct(opts), query }));
    return rows.find((o) => o && o.client_order_id === key) || null;
  }
  A.findFuturesOrderByKey = async (market, key, t0) => findByKey(market, key, t0);

  const findMarket = (id) => {
    try { return ((window.QO && window.QO.markets) || []).find((m) => m && (m.id === id || m._rid === id)) || null; } catch { return null; }
  };
  let lastKeyAt = 0;
  function clientOrderId() {
    const I = window.VLT_INTENT;
    if (I && typeof I.key === 'function') return I.key('o');
    let t = now();
    if (t <= lastKeyAt) t = lastKeyAt + 1;
    lastKeyAt = t;
    const prefix = window.__vltProClientPrefix || `qo${isNative() ? 'a' : 'w'}-`;
    const alphabet = '0123456789abcdefghijklmnopqrstuvwxyz';
    const bytes = new Uint8Array(8);
    try { window.crypto.getRandomValues(bytes); } catch { for (let i = 0; i < 8; i++) bytes[i] = Math.floor(Math.random() * 256); }
    return `${prefix}o-${t.toString(36)}${[...bytes].map((b) => alphabet[b % 36]).join('')}`;
  }
  const blank = (v) => v === undefined || v === null || v === '';

  A.placeFuturesOrder = async (order) => {
    const o = { ...(order || {}) };
    const account = o._acct ? String(o._acct) : '';
    delete o._acct;
    if (o.side === 'long') o.side = 'buy';
    if (o.side === 'short') o.side = 'sell';
    if (o.margin_mode === 'iso') o.margin_mode = 'isolated';
    if (typeof o.position_id === 'string' && /^\d+$/.test(o.position_id)) o.position_id = Number(o.position_id);
    for (const k of ['quantity', 'leverage']) if (!blank(o[k])) o[k] = String(o[k]);
    for (const k of ['price', 'stop_price', 'trail_amount']) { if (blank(o[k])) delete o[k]; else o[k] = String(o[k]); }
    const m = findMarket(o.market_id);
    const reduce = o.reduce_only === true || o.reduce_only === 'true' || o.close_on_trigger === true || o.close_on_trigger === 'true';
    if (m && Number(m.tick_size) > 0) {
      const tick = m.tick_size;
      if (o.price) o.price = toStep(o.price, tick, o.side === 'sell' ? 'up' : 'down');
      if (o.stop_price) o.stop_price = toStep(o.stop_price, tick, 'nearest');
      if (o.trail_amount) {
        const v = toStep(o.trail_amount, tick, 'nearest');
        o.trail_amount = Number(v) < Number(tick) ? toStep(tick, tick, 'nearest') : v;
      }
    }
    if (m && Number(m.lot_size) > 0 && o.quantity && !reduce) o.quantity = toStep(o.quantity, m.lot_size, 'down');
    if (!o.client_order_id) o.client_order_id = clientOrderId();
    let size;
    if (o.reduce_only === true || o.reduce_only === 'true') {
      const want = o.side === 'buy' ? 'short' : 'long';
      const p = ((window.QO && window.QO.positions) || []).find((x) => x && x.market_id === o.market_id && x.side === want);
      if (p) size = Number(p.size);
    }
    const opts = acct({ account: account || undefined });
    // The look-up asks the account the order went to, even if another one is
    // selected meanwhile.
    const sentTo = (opts.headers && opts.headers['X-Account-Id']) || 'main';
    const t0 = now();
    const once = () => F().post('/orders', o, opts);
    const I = window.VLT_INTENT;
    const answer = I && typeof I.send === 'function'
      ? await I.send(() => once(), { lookup: () => findByKey(o.market_id, o.client_order_id, t0, { account: sentTo }) })
      : await once();
    try { if (window.VLT_LIVE && typeof window.VLT_LIVE.applyOrder === 'function') window.VLT_LIVE.applyOrder(answer, o, size); } catch { /* the store catches up on its next read */ }
    return answer;
  };

  A.cancelFuturesOrder = async (id, account) => {
    let acc = account;
    if (acc == null || acc === '') {
      try {
        const open = ((window.QO && window.QO.openOrders) || []).find((x) => x && String(x.id) === String(id));
        if (open && open._acct) acc = open._acct;
      } catch { /* the selected account then */ }
    }
    const answer = await F().del(`/orders/${seg(id)}`, acct({ account: acc || undefined }));
    try {
      if (window.VLT_LIVE && typeof window.VLT_LIVE.applyOrder === 'function') {
        window.VLT_LIVE.applyOrder(answer && typeof answer === 'object' && answer.id != null ? answer : { id, status: 'cancelled' });
      }
    } catch { /* the store catches up on its next read */ }
    return answer;
  };
  A.cancelAllFutures = async () => F().post('/orders/cancel_all', {}, acct());

  const opposite = (side) => (String(side).toLowerCase() === 'short' ? 'buy' : 'sell');
  A.closePosition = async (position, opts) => {
    const p = position || {};
    const o = opts || {};
    const type = o.type || 'market';
    const order = {
      market_id: p.market_id,
      side: opposite(p.side),
      order_type: type,
      quantity: String(o.quantity ?? p.size),
      reduce_only: true,
      leverage: p.leverage,
      margin_mode: p.margin_mode,
      _acct: p._acct,
    };
    if (type === 'limit' && !blank(o.price)) order.price = o.price;
    if (o.client_order_id) order.client_order_id = o.client_order_id;
    return A.placeFuturesOrder(order);
  };
  A.reversePosition = async (position, opts) => {
    const p = position || {};
    const o = opts || {};
    const order = {
      market_id: p.market_id,
      side: opposite(p.side),
      order_type: 'market',
      quantity: String(Number(p.size) * 2),
      leverage: Number(o.leverage) > 0 ? o.leverage : p.leverage,
      margin_mode: p.margin_mode,
      _acct: p._acct,
    };
    if (o.client_order_id) order.client_order_id = o.client_order_id;
    return A.placeFuturesOrder(order);
  };
  A.closeByPositions = async (pid, byPid, qty) => {
    const body = { position_id: Number(pid), by_position_id: Number(byPid) };
    if (!blank(qty)) body.quantity = String(qty);
    return F().post('/positions/close_by', body, acct());
  };
  A.positionTpsl = async (pid, body) => F().patch(`/positions/${seg(pid)}/tpsl`, body, acct());
  A.adjustMargin = async (body) => {
    const b = { ...(body || {}) };
    let acc = b._acct;
    delete b._acct;
    if (!acc) {
      try {
        const p = ((window.QO && window.QO.positions) || []).find((x) => x && x.market_id === b.market_id && (!b.side || x.side === b.side));
        if (p && p._acct) acc = p._acct;
      } catch { /* the selected account then */ }
    }
    return F().post('/positions/margin', b, acct({ account: acc || undefined }));
  };
  A.setLeverage = async (market, lev) => F().post('/leverage', { market_id: market, leverage: String(lev) }, acct());
  A.setMarginMode = async (market, mode) => F().post('/margin_mode', { market_id: market, mode }, acct());
  A.futuresPreference = soft(async (market) => F().get('/preferences', { ...acct(), query: { market_id: market || undefined } }), null);
  A.futuresLeverageLimits = soft(async (market) => F().get('/leverage_limits', { ...acct(), query: { market_id: market } }), null);
  A.positionMode = async () => F().get('/position_mode', acct());
  A.setPositionMode = async (mode, reason) => F().post('/position_mode', reason ? { mode, reason } : { mode }, acct());
  A.futuresMyTrades = async (market, n, opts) => tradesOf(await F().get('/trades', { ...acct(opts), query: { market_id: market, limit: n ?? 200 } }));
  A.futuresFills = async (args) => {
    const a = args || {};
    return tradesOf(await F().get('/trades', { ...acct({ account: a.account, main: a.main }), query: { market_id: a.market_id || undefined, limit: a.limit ?? 100, offset: a.offset } }));
  };
  A.futuresTransfers = async (query, opts) => F().get('/ledger/transfers', { ...acct(opts), query });
  A.stopOuts = async (query) => F().get('/stop_outs', { ...acct(), query });
  A.futuresStatement = async (query, opts) => F().get('/statement', { ...acct(opts), query });
  A.futuresStatementDaily = async (query, opts) => F().get('/statement/daily', { ...acct(opts), query });
  A.transfer = async (body) => F().post('/transfer', body);

  A.futuresOrderHistory = async (args) => {
    const a = args || {};
    return orderHistory((status, limit, offset) => A.futuresOrders({ status, limit, offset, account: a.account }), a);
  };
  A.futuresFillHistory = async (args) => {
    const a = args || {};
    return fillHistory((limit, offset) => A.futuresFills({ limit, offset, account: a.account }), { limit: a.limit ?? 300, state: a.state, refresh: a.refresh });
  };
  A.futuresFillRows = (fills, ordersById) => fillRows(fills, ordersById, tr);

  // Notifications service.
  A.notifications = soft(async (n) => list(await N().get('', { query: { limit: n ?? 50 } }), 'notifications').filter((x) => !isNoise(x)), () => []);
  A.notifUnreadCount = soft(async () => {
    const a = await N().get('/unread_count');
    return (a && (a.unread ?? a.count)) || 0;
  }, 0);
  A.notifMarkRead = async (ids) => N().post('/read', ids ? { ids } : {});
  A.notifPreferences = soft(async () => N().get('/preferences'), null);
  A.notifSetPreference = async (body) => N().put('/preferences', body);
  A.priceAlertsConfig = async () => N().get('/price-alerts/config', PUB);
  A.priceAlerts = async (query) => N().get('/price-alerts', { query: { status: 'open', ...(query || {}) } });
  A.createPriceAlert = async (body) => N().post('/price-alerts', body);
  A.patchPriceAlert = async (id, body) => N().patch(`/price-alerts/${seg(id)}`, body);
  A.deletePriceAlert = async (id) => N().del(`/price-alerts/${seg(id)}`);
  A.priceAlertHistory = async (query) => N().get('/price-alerts/history', { query: { limit: 50, ...(query || {}) } });
  A.equityHistory = soft(async (days) => {
    const a = await N().get('/equity/history', { query: { days: days ?? 90 } });
    return (a && Array.isArray(a.points) && a.points) || [];
  }, () => []);
  A.bonusProgress = soft(async () => {
    const prog = await N().get('/bonus/progress');
    const campaigns = list(prog, 'campaigns');
    if (!campaigns.length) return [];
    const [terms, offers] = await Promise.all([
      N().get('/bonus/terms', PUB).catch(() => null),
      N().get('/bonus/my-offers').catch(() => null),
    ]);
    // Terms: a list (or its `campaigns`) of {campaign_id | id, partner_exclusive}.
    const termRows = list(terms, 'campaigns');
    if (!termRows.length) return [];
    const exclusive = new Set(termRows.filter((t) => t && t.partner_exclusive).map((t) => String(t.campaign_id ?? t.id)));
    const mine = new Set(list(offers, 'offers').filter((o) => o && (o.availability === 'available' || o.availability === 'claimed_or_in_progress'))
      .map((o) => String(o.campaign_id ?? o.id)));
    return campaigns.filter((c) => {
      const id = String(c.campaign_id ?? c.id);
      return !exclusive.has(id) || mine.has(id);
    });
  }, () => []);
  A.bonusUnlockProgress = soft(async () => {
    const a = await N().get('/bonus/unlock-progress');
    return a && a.available === true && Array.isArray(a.campaigns) ? a.campaigns : null;
  }, null);
  A.bonusVolumeProgress = soft(async () => list(await N().get('/bonus/progress', { query: { include: 'volume' } }), 'campaigns').filter((c) => c && c.metric === 'volume'), () => []);
  A.bonusActive = soft(async () => N().get('/bonus/active'), null);
  A.partnerOffers = async () => N().get('/bonus/partner-offers');
  A.lossShield = soft(async () => (await N().get('/bonus/loss-shield')) || { campaigns: [] }, () => ({ campaigns: [], available: false }));
  A.lossShieldRecover = async (campaign, history) => N().post('/bonus/loss-shield/recover', { campaign_id: campaign, history_id: history });
  A.depositWheelState = async () => (await N().get('/deposit-wheel/state')) || null;
  A.depositWheelSpin = async (entitlement) => N().post('/deposit-wheel/spin', { entitlement_id: entitlement });
  A.favorites = async () => { const a = await N().get('/favorites'); return (a && Array.isArray(a.favorites) && a.favorites) || []; };
  A.favoriteSet = async (market, on) => N().put('/favorites', { market_id: market, on: !!on });
  A.favoritesMerge = async (markets) => { const a = await N().post('/favorites/merge', { market_ids: markets }); return (a && Array.isArray(a.favorites) && a.favorites) || []; };
  A.pushVapid = async () => { const a = await N().get('/vapid', PUB); return (a && a.publicKey) || null; };
  A.pushSubscribe = async (subscription) => N().post('/channels/push/subscribe', { subscription });
  A.pushUnsubscribe = async (endpoint) => N().del('/channels/push/subscribe', { body: { endpoint } });
  A.tgLinkCode = async () => N().post('/telegram/link-code', {});
  A.tgLinkStatus = async () => N().get('/telegram/link');
  A.tgUnlink = async () => N().del('/telegram/link');

  // Support.
  const S = () => svc('support');
  const tickets = async () => list(await S().get('/tickets'), 'tickets');
  A.supportTickets = soft(tickets, () => []);
  A.supportTicketsOrNull = soft(tickets, null);
  A.supportTicket = async (id) => S().get(`/tickets/${seg(id)}`);
  A.createTicket = async (body) => S().post('/tickets', body);
  A.replyTicket = async (id, text, attachmentIds) => S().post(`/tickets/${seg(id)}/reply`, { body: text ?? '', attachment_ids: attachmentIds ?? [] });
  const CATEGORIES = ['general', 'deposit', 'withdrawal', 'trading', 'account', 'kyc'];
  A.supportCategories = soft(async () => {
    const a = await S().get('/categories');
    if (Array.isArray(a)) return a;
    return (a && Array.isArray(a.categories) && a.categories) || ['general'];
  }, () => CATEGORIES.slice());
  A.supportUpload = async (files) => {
    const fd = new window.FormData();
    for (const file of files ? Array.from(files) : []) fd.append('files', file);
    const a = await S().post('/tickets/attachments', fd);
    return (a && Array.isArray(a.attachments) && a.attachments) || [];
  };
  A.supportAttachmentUrl = async (ticket, file) => window.URL.createObjectURL(await S().blob(`/tickets/${seg(ticket)}/attachments/${seg(file)}`));

  // Staking: answers come wrapped in `data`; writes answer {data, status, message}.
  const ST = () => svc('staking');
  const unwrap = (a) => (a && typeof a === 'object' && !Array.isArray(a) && 'data' in a ? a.data : a);
  const wrote = (a) => ({ data: unwrap(a), status: a && a.status, message: a && a.message });
  const stakeGet = async (path, opts) => unwrap(await ST().get(path, opts));
  const orNullList = (a) => (Array.isArray(a) ? a : null);
  A.stakePackages = soft(async () => list(await stakeGet('/packages', PUB)), () => []);
  A.stakePackagesOrNull = soft(async () => orNullList(await stakeGet('/packages', PUB)), null);
  A.activeStakes = soft(async () => list(await stakeGet('/active')), () => []);
  A.activeStakesOrNull = soft(async () => orNullList(await stakeGet('/active')), null);
  A.createStake = async (body) => wrote(await ST().post('/', body));
  A.stakeTransactions = soft(async (stakeId) => list(await stakeGet('/transactions', { query: { stakeId } })), () => []);
  A.unstake = async (id, body) => wrote(await ST().post(`/${seg(id)}/unstake`, body || {}));
  A.loans = async () => stakeGet('/loans');
  A.eligibleStakes = async () => stakeGet('/loans/eligible-stakes');
  A.loanOptions = soft(async () => {
    const a = await stakeGet('/loans/options');
    if (Array.isArray(a)) return { products: a, eligibleStakes: [] };
    return { products: list(a && a.products), eligibleStakes: list(a && a.eligibleStakes) };
  }, () => ({ products: [], eligibleStakes: [] }));
  A.quoteLoan = async (body) => wrote(await ST().post('/loans/quote', body));
  A.createLoan = async (body) => wrote(await ST().post('/loans', body));
  A.repayLoan = async (id, body) => wrote(await ST().post(`/loans/${seg(id)}/repayments`, body));

  // Referral and VIP.
  const R = () => svc('referral');
  const V = () => svc('vip');
  A.referralSummary = soft(async () => unwrap(await R().get('/summary')), null);
  A.referralEarnings = soft(async (n, offset) => unwrap(await R().get('/earnings', { query: { limit: n ?? 50, offset: offset ?? 0 } })), null);
  A.referralProgress = soft(async () => unwrap(await R().get('/progress')), null);
  A.vipLevels = async () => V().get('/levels', PUB);
  A.vipMe = async () => V().get('/me');
  A.vipGiftPasses = async () => V().get('/gift-passes');

  // Referral helpers.
  A.isRefId = (code) => isRefId(code);
  A.referralParams = (code) => {
    const c = typeof code === 'string' ? code.trim() : '';
    if (isRefId(c)) return { refid: c.toUpperCase() };
    if (partnerForm(c)) return { partner_code: c };
    return {};
  };
  A.checkReferral = async (code) => {
    const c = typeof code === 'string' ? code.trim() : '';
    if (!c || isRefId(c)) return 'unchecked';
    if (!partnerForm(c)) return 'format';
    try {
      const a = await plainGet(`${apiRoot()}/tamaro/public/code/${seg(c)}`);
      if (a && a.valid === false) return 'unknown';
      if (a && a.valid === true) return 'ok';
    } catch { /* unchecked */ }
    return 'unchecked';
  };
  A.partnerCodeRemembered = () => liveAttr().partner_code || '';

  A._stepDecimals = stepDecimals;
  A._toStep = toStep;
  Object.defineProperty(A, 'session', { enumerable: true, get: () => http() && http().session });

  window.VLT_API = A;
})();
