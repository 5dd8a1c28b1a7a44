// Signed-in state, sign-in routing, sign-out and the second-factor field.
//
// VLT_AUTH watches "vlt:authed" (shared by every window) and routes to the
// terminal's sign-in, sign-up and expiry screens. VLT_SF is the second-factor
// field that screens confirming a sensitive action embed. VLT_WEBAUTHN and
// VLT_TURNSTILE (passkeys and the bot check) are plain-web facilities: on a
// native page, as inside the desktop program, both stay switched off.
(function () {
  if (window.VLT_AUTH) return;

  const now = () => Date.now();
  const tx = (key, en) => {
    try { return typeof window.t === 'function' ? window.t(key, en) : en; } catch (_) { return en; }
  };
  const http = () => window.VLT_HTTP || null;
  const api = () => window.VLT_API || null;
  const isNative = () => {
    try { return !!(window.Capacitor && window.Capacitor.isNativePlatform && window.Capacitor.isNativePlatform() === true); } catch (_) { return false; }
  };
  const store = (kind) => { try { return window[kind] || null; } catch (_) { return null; } };
  const readKey = (kind, key) => { try { const s = store(kind); return s ? s.getItem(key) : null; } catch (_) { return null; } };
  const writeKey = (kind, key, v) => { try { const s = store(kind); if (s) s.setItem(key, v); } catch (_) { /* full or blocked: keep going */ } };
  const path = () => { try { return location.pathname || '/'; } catch (_) { return '/'; } };
  const underOnboarding = () => /^\/onboarding(\/|$)/.test(path());
  const hidden = () => typeof document !== 'undefined' && document.visibilityState === 'hidden';
  const later = (fn, ms) => setTimeout(fn, ms);
  const go = (url) => { try { location.assign(url); } catch (_) { /* navigation refused */ } };
  const reload = () => { try { location.reload(); } catch (_) { /* nothing to reload */ } };

  // ---- VLT_AUTH ---------------------------------------------------------
  const GATED = ['wallet', 'account', 'assets', 'history', 'support', 'deposit', 'withdraw', 'transfer', 'positions', 'orders'];
  const startSearch = (() => { try { return location.search || ''; } catch (_) { return ''; } })();
  const FOCUS_RE = /^\?focus=[a-z0-9-]{1,40}$/;

  function isAuthed() {
    const h = http();
    if (h && h.session) return !!h.session.isAuthed;
    return readKey('localStorage', 'vlt:authed') === '1';
  }

  function onboardingPage() {
    return /(^|\/)(mobile|desktop)(\/|$)/.test(path()) ? '../onboarding/index.html' : '/onboarding/index.html';
  }

  // Where the user returns after signing in: a rewards page (with its focus)
  // or a market page; anything else gives no target.
  function nextTarget() {
    const p = path();
    let q = '';
    try { q = location.search || ''; } catch (_) { q = ''; }
    if (p === '/rewards') {
      if (FOCUS_RE.test(startSearch)) return p + startSearch;
      return q === '' || FOCUS_RE.test(q) ? p + q : '';
    }
    return /^\/(futures|trade)\/[a-z0-9_-]{3,24}$/.test(p) ? p : '';
  }

  const hook = (name) => {
    const h = window.VLT_PRO_AUTH;
    return h && typeof h[name] === 'function' ? h[name] : null;
  };

  const changeListeners = [];
  let last = isAuthed();
  function watch() {
    const cur = isAuthed();
    if (cur === last) return;
    last = cur;
    for (const fn of changeListeners.slice()) {
      try { fn(cur); } catch (_) { /* a failing listener is skipped */ }
    }
  }

  function adopt() {
    if (underOnboarding() || isAuthed()) return;
    const h = http();
    if (!h || typeof h.adopt !== 'function') return;
    Promise.resolve()
      .then(() => h.adopt())
      .then((ok) => {
        if (!ok) return;
        const prev = Number(readKey('sessionStorage', 'vlt:adopted')) || 0;
        if (prev && now() - prev < 60000) return;
        writeKey('sessionStorage', 'vlt:adopted', String(now()));
        reload();
      })
      .catch(() => { /* adoption failures stay silent */ });
  }

  window.VLT_AUTH = {
    isAuthed,
    isGated: (name) => GATED.indexOf(String(name)) >= 0,
    goSignin() {
      const fn = hook('signin');
      if (fn) return fn();
      const target = nextTarget();
      go(onboardingPage() + '?mode=signin' + (target ? '&next=' + encodeURIComponent(target) : ''));
    },
    goSignup() {
      const fn = hook('signup');
      if (fn) return fn();
      go(onboardingPage());
    },
    goExpired() {
      const fn = hook('expired');
      if (fn) return fn();
      go(onboardingPage() + '?mode=expired');
    },
    goKyc() { go(onboardingPage() + '?mode=kyc'); },
    logout(done, failed) {
      const h = http();
      const session = h && h.session;
      if (session && session.markIntentional) session.markIntentional();
      const a = api();
      Promise.resolve()
        .then(() => (a && typeof a.logout === 'function' ? a.logout() : null))
        .then(() => {
          if (session && session.clear) session.clear();
          watch();
          try { if (done) done(); } catch (_) { /* the caller's own problem */ }
          later(reload, 400);
        }, (err) => {
          if (session && session.unmarkIntentional) session.unmarkIntentional();
          try { if (failed) failed(err); } catch (_) { /* the caller's own problem */ }
        });
    },
    onChange(fn) {
      changeListeners.push(fn);
      return () => {
        const i = changeListeners.indexOf(fn);
        if (i >= 0) changeListeners.splice(i, 1);
      };
    },
  };

  window.addEventListener('storage', (ev) => { if (!ev || ev.key === 'vlt:authed' || ev.key === null) watch(); });
  window.addEventListener('focus', () => { watch(); if (!isAuthed()) adopt(); });
  if (typeof document !== 'undefined') {
    document.addEventListener('visibilitychange', () => {
      if (hidden()) return;
      watch();
      if (!isAuthed()) adopt();
    });
  }
  setInterval(watch, 1500);
  {
    const h = http();
    if (h && typeof h.onExpired === 'function') {
      h.onExpired(() => {
        watch();
        if (!underOnboarding()) window.VLT_AUTH.goExpired();
      });
    }
  }
  adopt();

  // ---- VLT_WEBAUTHN -----------------------------------------------------
  function b64urlToBuf(text) {
    const s = String(text == null ? '' : text);
    try {
      let b = s.replace(/-/g, '+').replace(/_/g, '/');
      while (b.length % 4) b += '=';
      const bin = atob(b);
      const out = new Uint8Array(bin.length);
      for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
      return out;
    } catch (_) {
      return new TextEncoder().encode(s);
    }
  }
  function bufToB64url(buf) {
    if (buf == null) return '';
    const bytes = ArrayBuffer.isView(buf) ? new Uint8Array(buf.buffer, buf.byteOffset, buf.byteLength) : new Uint8Array(buf);
    let bin = '';
    for (let i = 0; i < bytes.length; i++) bin += String.fromCharCode(bytes[i]);
    return btoa(bin).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
  }
  const passkeysSupported = () => {
    if (isNative()) return false;
    try {
      return typeof window.PublicKeyCredential !== 'undefined' && !!navigator.credentials && typeof navigator.credentials.get === 'function';
    } catch (_) { return false; }
  };
  const notHere = () => Promise.reject(new Error('Passkeys are not available here'));
  const withIds = (list) => (Array.isArray(list) ? list.map((c) => ({ ...c, id: b64urlToBuf(c.id) })) : list);

  async function getAssertion(options) {
    if (!passkeysSupported()) return notHere();
    const pk = { ...((options && options.publicKey) || options || {}) };
    pk.challenge = b64urlToBuf(pk.challenge);
    if (pk.allowCredentials) pk.allowCredentials = withIds(pk.allowCredentials);
    const cred = await navigator.credentials.get({ publicKey: pk });
    const r = cred.response;
    return {
      type: cred.type,
      id: cred.id,
      rawId: bufToB64url(cred.rawId),
      response: {
        authenticatorData: bufToB64url(r.authenticatorData),
        clientDataJSON: bufToB64url(r.clientDataJSON),
        signature: bufToB64url(r.signature),
        userHandle: r.userHandle ? bufToB64url(r.userHandle) : null,
      },
    };
  }

  window.VLT_WEBAUTHN = {
    supported: passkeysSupported,
    async register(nickname) {
      if (!passkeysSupported()) return notHere();
      const opts = await api().webauthnRegisterOptions();
      const pk = { ...((opts && opts.publicKey) || opts || {}) };
      pk.challenge = b64urlToBuf(pk.challenge);
      if (pk.user) pk.user = { ...pk.user, id: b64urlToBuf(pk.user.id) };
      if (pk.excludeCredentials) pk.excludeCredentials = withIds(pk.excludeCredentials);
      const cred = await navigator.credentials.create({ publicKey: pk });
      const body = {
        type: cred.type,
        id: cred.id,
        rawId: bufToB64url(cred.rawId),
        response: { attestationObject: bufToB64url(cred.response.attestationObject), clientDataJSON: bufToB64url(cred.response.clientDataJSON) },
      };
      let platform = '';
      try { platform = (navigator.userAgentData && navigator.userAgentData.platform) || navigator.platform || ''; } catch (_) { platform = ''; }
      const nick = String(nickname || platform || tx('account.passkey', 'Passkey')).slice(0, 24);
      return api().webauthnRegister(body, nick);
    },
    async login(email, password) {
      if (!passkeysSupported()) return notHere();
      const body = email && typeof email === 'object' ? email : { email, password };
      const ch = await api().webauthnChallenge(body);
      if (!ch || !ch.token || !ch.options) throw new Error('No passkey challenge');
      const cred = await getAssertion(ch.options);
      return api().webauthnLogin(body, ch.token, cred);
    },
    getAssertion,
    b64urlToBuf,
    bufToB64url,
  };

  // ---- VLT_TURNSTILE ----------------------------------------------------
  // The bot check exists only on plain web pages configured for it; the
  // desktop configuration has no site key and its page is native, so no
  // widget is ever loaded and the operation table's bot-check step (in the
  // REST catalogue) sends every identity body unchanged.
  const rawConfig = () => window.__VLT_CONFIG__ || {};
  const tsEnabled = () => {
    const raw = rawConfig();
    return raw.turnstile === 'on' && typeof raw.turnstileSiteKey === 'string' && /^[0-9A-Za-z_-]{10,64}$/.test(raw.turnstileSiteKey)
      && !isNative() && typeof document !== 'undefined';
  };
  const TS = { QUICK_MS: 6000, HUMAN_MS: 8000, WAIT_MS: 25000, REMOUNT_MS: 9000, FALLBACK_MS: 6000 };
  const TS_LANG = { en: 'en', ar: 'ar-eg', fa: 'fa-ir', ru: 'ru', tr: 'tr', 'zh-Hans': 'zh-cn' };
  const TS_CSS = '.vlt-ts{display:flex;flex-direction:column;gap:6px;min-height:0}.vlt-ts.is-open{min-height:72px}'
    + '.vlt-ts-hint{font-size:12px;opacity:.8}.vlt-ts-hint:empty{display:none}.vlt-ts.is-note .vlt-ts-hint{color:#f5a524}'
    + '.vlt-ts-retry[hidden]{display:none}';
  const challengeOrigin = () => {
    try { return String(VLT_BUILD.challenge_origin || '').replace(/\/+$/, ''); } catch (_) { return ''; }
  };

  // The widget's life on a plain web page: one slot at a time, one script load.
  const ts = {
    slot: null, box: null, hint: null, retry: null, widgetId: null, token: '', errors: 0,
    failWord: '', failed: false, interactive: false, remounted: false, waiters: [], timers: new Set(), script: null,
  };
  const tsLater = (fn, ms) => { const id = later(() => { ts.timers.delete(id); fn(); }, ms); ts.timers.add(id); return id; };
  const tsClear = () => { for (const id of ts.timers) clearTimeout(id); ts.timers.clear(); };
  const widgetApi = () => window.turnstile || null;
  const fallbackAllowed = () => rawConfig().turnstileFallback !== 'off';
  const fallbackOn = () => ts.failed && fallbackAllowed();

  function loadScript() {
    if (widgetApi()) return Promise.resolve(true);
    if (ts.script) return ts.script;
    ts.script = new Promise((resolve) => {
      const el = document.createElement('script');
      el.src = challengeOrigin() + '/turnstile/v0/api.js?render=explicit';
      el.async = true;
      el.onload = () => resolve(!!widgetApi());
      el.onerror = () => { ts.script = null; resolve(false); };
      document.head.appendChild(el);
    });
    return ts.script;
  }

  function note(text) {
    if (!ts.slot) return;
    ts.hint.textContent = text || '';
    ts.slot.classList.toggle('is-note', !!text);
  }

  // Hands the outcome to the waiting requests: the token to the first, or the
  // same ending to every one of them.
  function settle(result, all) {
    const list = all ? ts.waiters.splice(0) : ts.waiters.splice(0, 1);
    for (const w of list) { clearTimeout(w.timer); w.resolve(result); }
    return list.length > 0;
  }

  function fail(word) {
    ts.failWord = String(word || 'error');
    ts.failed = true;
    note(tx('auth.tsUnavailable', 'Security check did not load.'));
    if (ts.retry) ts.retry.hidden = false;
    settle({ token: '', failed: !fallbackAllowed(), state: ts.failWord, fallback: fallbackAllowed() }, true);
  }

  function resetWidget() {
    const api = widgetApi();
    if (api && ts.widgetId != null) { try { api.reset(ts.widgetId); } catch (_) { /* widget gone */ } }
  }

  function themeOf() {
    const t = document.documentElement.getAttribute('data-theme');
    return t === 'light' || t === 'dark' ? t : 'auto';
  }
  function languageOf() {
    let code = '';
    try { code = (window.VLT_I18N && window.VLT_I18N.locale) || document.documentElement.lang || ''; } catch (_) { code = ''; }
    return TS_LANG[code] || 'auto';
  }

  function render() {
    const api = widgetApi();
    if (!api || !ts.slot) return;
    if (ts.widgetId != null) { try { api.remove(ts.widgetId); } catch (_) { /* already gone */ } }
    while (ts.box.firstChild) ts.box.removeChild(ts.box.firstChild);
    const key = rawConfig().turnstileSiteKey;
    try {
      ts.widgetId = api.render(ts.box, {
        sitekey: key,
        action: 'identity',
        appearance: 'interaction-only',
        size: 'flexible',
        theme: themeOf(),
        language: languageOf(),
        retry: 'auto',
        'refresh-expired': 'manual',
        'refresh-timeout': 'manual',
        callback: (token) => {
          ts.errors = 0;
          ts.failed = false;
          ts.failWord = '';
          ts.interactive = false;
          ts.slot && ts.slot.classList.remove('is-open');
          note('');
          if (settle({ token: String(token), state: 'ok' })) resetWidget();
          else ts.token = String(token);
        },
        'error-callback': (code) => {
          ts.errors += 1;
          if (ts.errors <= 2) tsLater(resetWidget, 1500 * ts.errors);
          else fail(code || 'error');
          return true;
        },
        'expired-callback': () => {
          ts.token = '';
          note(tx('auth.tsExpired', 'The security check expired. Please try again.'));
        },
        'timeout-callback': () => { ts.token = ''; },
        'before-interactive-callback': () => {
          ts.interactive = true;
          ts.slot && ts.slot.classList.add('is-open');
          note('');
          ts.hint.textContent = tx('auth.tsQuick', 'Quick security check');
        },
        'after-interactive-callback': () => {
          ts.interactive = false;
          ts.slot && ts.slot.classList.remove('is-open');
          if (ts.hint && !ts.slot.classList.contains('is-note')) ts.hint.textContent = '';
        },
        'unsupported-callback': () => fail('unsupported'),
      });
    } catch (_) {
      fail('error');
      return;
    }
    // A widget that has not finished is mounted afresh once.
    tsLater(() => {
      if (!ts.slot || ts.token || ts.remounted || ts.failed) return;
      ts.remounted = true;
      render();
    }, TS.REMOUNT_MS);
  }

  function mount() {
    loadScript().then((ok) => {
      if (!ts.slot) return;
      if (!ok) { fail('script_failed'); return; }
      render();
    });
  }

  function detach() {
    tsClear();
    const api = widgetApi();
    if (api && ts.widgetId != null) { try { api.remove(ts.widgetId); } catch (_) { /* already gone */ } }
    if (ts.slot) {
      ts.slot.classList.remove('vlt-ts', 'is-open', 'is-note');
      for (const el of [ts.box, ts.hint, ts.retry]) if (el && el.parentNode === ts.slot) ts.slot.removeChild(el);
    }
    settle({ token: '', state: 'none' }, true);
    Object.assign(ts, { slot: null, box: null, hint: null, retry: null, widgetId: null, token: '', errors: 0, interactive: false, remounted: false });
  }

  function attach(slot) {
    if (!tsEnabled() || !slot || typeof slot.appendChild !== 'function') return null;
    detach();
    if (!document.getElementById('vlt-ts-css')) {
      const st = document.createElement('style');
      st.id = 'vlt-ts-css';
      st.textContent = TS_CSS;
      document.head.appendChild(st);
    }
    ts.slot = slot;
    slot.classList.add('vlt-ts');
    ts.box = document.createElement('div');
    ts.hint = document.createElement('div');
    ts.hint.className = 'vlt-ts-hint';
    ts.retry = document.createElement('button');
    ts.retry.type = 'button';
    ts.retry.className = 'vlt-ts-retry';
    ts.retry.hidden = true;
    ts.retry.textContent = tx('action.retry', 'Retry');
    ts.retry.addEventListener('click', () => {
      ts.errors = 0;
      ts.failed = false;
      ts.failWord = '';
      ts.retry.hidden = true;
      note('');
      mount();
    });
    slot.appendChild(ts.box);
    slot.appendChild(ts.hint);
    slot.appendChild(ts.retry);
    // A slot that is not in the document yet is waited for, up to 8 s.
    const started = now();
    const whenInDocument = () => {
      if (ts.slot !== slot) return;
      if (slot.isConnected) { mount(); return; }
      if (now() - started < 8000) tsLater(whenInDocument, 40);
    };
    whenInDocument();
    return { detach: () => { if (ts.slot === slot) detach(); } };
  }

  function tokenState() {
    if (ts.token) {
      const token = ts.token;
      ts.token = '';
      resetWidget();
      return Promise.resolve({ token, state: 'ok' });
    }
    if (ts.failed && !fallbackAllowed()) return Promise.resolve({ token: '', failed: true, state: ts.failWord });
    return new Promise((resolve) => {
      const w = { resolve, timer: 0 };
      const limit = fallbackOn() ? TS.FALLBACK_MS : TS.WAIT_MS;
      w.timer = later(() => {
        const i = ts.waiters.indexOf(w);
        if (i >= 0) ts.waiters.splice(i, 1);
        const fb = fallbackOn();
        resolve({ token: '', state: ts.interactive ? 'interactive' : ts.failWord || 'timeout', fallback: fb });
      }, limit);
      ts.waiters.push(w);
    });
  }

  window.VLT_TURNSTILE = {
    ...TS,
    enabled: tsEnabled,
    isNative,
    preload() {
      if (!tsEnabled()) return;
      const origin = challengeOrigin();
      if (origin && !document.getElementById('vlt-ts-pc')) {
        const link = document.createElement('link');
        link.id = 'vlt-ts-pc';
        link.rel = 'preconnect';
        link.href = origin;
        document.head.appendChild(link);
      }
      loadScript();
    },
    fallbackOn,
    attach,
    detach,
    active() { return !!(ts.slot && ts.slot.isConnected && !ts.slot.hidden); },
    token() { return ts.token; },
    tokenState,
    reset() { ts.token = ''; resetWidget(); },
  };

  // ---- VLT_SF -----------------------------------------------------------
  function defaultH(tag, attrs, children) {
    const el = document.createElement(tag);
    for (const k in attrs || {}) {
      const v = attrs[k];
      if (v == null || v === false) continue;
      if (k.slice(0, 2) === 'on' && typeof v === 'function') el.addEventListener(k.slice(2).toLowerCase(), v);
      else if (k === 'class') el.className = v;
      else el.setAttribute(k, v === true ? '' : String(v));
    }
    for (const c of [].concat(children == null ? [] : children)) {
      if (c == null || c === false) continue;
      el.appendChild(typeof c === 'object' ? c : document.createTextNode(String(c)));
    }
    return el;
  }

  // Offered methods from the methods record, in the order of the switch.
  function offeredMethods(m) {
    const rec = m && typeof m === 'object' ? m : {};
    const out = [];
    if (rec.passkey === true && passkeysSupported()) out.push('passkey');
    if (rec.whatsapp === true) out.push('whatsapp');
    if (rec.totp === true || (rec.totp == null && rec.whatsapp == null && rec.passkey == null)) out.push('totp');
    return out;
  }

  const reject = (text) => Promise.reject(new Error(text));
  function checkFailure(err) {
    const code = String((err && err.code) || '') + ' ' + String((err && err.message) || '');
    if (/totp_not_enabled|otp_not_enabled/.test(code)) return new Error(tx('error.authenticatorOff', 'Turn on an authenticator in Security first'));
    if (err && err.status === 422) return new Error(tx('error.codeWrongOrExpired', 'Wrong or expired code'));
    return new Error(tx('account.confirmationIsntAvailableRightNow', "Confirmation isn't available right now \u2014 contact support"));
  }
  const RESTRICTED = { withdraw: 'withdrawals', internal_transfer: 'transfers to other users' };

  // A restriction read that takes longer than 4 s counts as no restriction.
  function readRestriction() {
    const a = api();
    if (!a || typeof a.restriction !== 'function') return Promise.resolve(null);
    return new Promise((resolve) => {
      const cap = later(() => resolve(null), 4000);
      Promise.resolve().then(() => a.restriction()).then(
        (r) => { clearTimeout(cap); resolve(r); },
        () => { clearTimeout(cap); resolve(null); },
      );
    });
  }

  function field(opts) {
    const o = opts || {};
    const h = typeof o.h === 'function' ? o.h : defaultH;
    const toast = (text, kind) => { try { if (o.toast) o.toast(text, kind); } catch (_) { /* caller's */ } };
    const purpose = o.purpose;
    let offered = [];
    let mode = '';
    let code = '';
    let sent = false;
    let sending = false;
    let loaded = false;
    let everConnected = false;
    const el = h('div', { class: 'vlt-sf' }, []);

    const label = { passkey: tx('account.passkey', 'Passkey'), whatsapp: tx('account.whatsapp', 'WhatsApp'), totp: tx('account.authenticator', 'Authenticator') };
    function sendLabel() {
      if (sending) return tx('verify.sending', 'Sending\u2026');
      if (sent) return tx('account.codeSentCheckWhatsapp', 'Code sent \u2014 check WhatsApp');
      return tx('account.sendWhatsappCode', 'Send WhatsApp code');
    }

    function render() {
      while (el.firstChild) el.removeChild(el.firstChild);
      if (!loaded) return;
      if (!offered.length) {
        el.appendChild(h('div', { class: o.boxClass || 'dep-sel' }, [
          h('div', {}, [tx('account.confirmingThisNeedsASecond', 'Confirming this needs a second factor. Turn on an authenticator app, a passkey or WhatsApp in Security first.')]),
          h('button', { type: 'button', class: 'vlt-sf-setup', onclick: () => { if (o.onSetup) o.onSetup(); } }, [tx('wallet.setUpSecurity', 'Set up security')]),
        ]));
        return;
      }
      if (offered.length > 1) {
        el.appendChild(h('div', { class: 'vlt-sf-switch' }, offered.map((m) => h('button', {
          type: 'button',
          class: 'vlt-sf-m' + (m === mode ? ' is-on' : ''),
          'data-method': m,
          onclick: () => { mode = m; render(); },
        }, [label[m]]))));
      }
      if (mode === 'passkey') {
        el.appendChild(h('div', { class: 'vlt-sf-note' }, [tx('account.youllConfirmWithYourPasskey', "You'll confirm with your passkey (Face ID / fingerprint) when you submit.")]));
        return;
      }
      const input = h('input', {
        class: 'vlt-sf-code',
        type: 'text',
        inputmode: 'numeric',
        autocomplete: 'one-time-code',
        placeholder: mode === 'whatsapp' ? tx('account.whatsappCode', 'WhatsApp code') : tx('account.authenticatorCode', 'Authenticator code'),
        style: 'font-family:ui-monospace,monospace;' + (o.inputStyle || ''),
        oninput: (ev) => { code = String(ev.target.value || ''); },
      }, []);
      input.value = code;
      el.appendChild(input);
      if (mode === 'whatsapp') {
        const btn = h('button', { type: 'button', class: 'vlt-sf-send', onclick: () => sendWhatsapp(btn) }, [sendLabel()]);
        if (sending || sent) btn.disabled = true;
        el.appendChild(btn);
      }
    }

    function sendWhatsapp(btn) {
      if (sending) return;
      sending = true;
      btn.disabled = true;
      btn.textContent = sendLabel();
      Promise.resolve()
        .then(() => api().secondFactorWhatsapp(purpose))
        .then(() => {
          sending = false;
          sent = true;
          btn.textContent = sendLabel();
          toast(tx('account.whatsappCodeSent', 'WhatsApp code sent'), 'ok');
        }, (err) => {
          sending = false;
          btn.disabled = false;
          btn.textContent = sendLabel();
          const msg = err && err.message;
          toast(msg || tx('account.couldntSendTheCode', "Couldn't send the code"), 'err');
        });
    }

    function load() {
      const a = api();
      return Promise.resolve()
        .then(() => (a && typeof a.secondFactorMethods === 'function' ? a.secondFactorMethods() : null))
        .catch(() => null)
        .then((m) => {
          offered = offeredMethods(m);
          if (offered.indexOf('passkey') >= 0) mode = 'passkey';
          else if (offered.indexOf(mode) < 0) mode = offered[0] || '';
          loaded = true;
          render();
        });
    }

    // The listeners end once the field has left the document.
    const gone = () => {
      if (el.isConnected) { everConnected = true; return false; }
      if (!everConnected) return false;
      window.removeEventListener('vlt:2fa-changed', on2fa);
      document.removeEventListener('visibilitychange', onVisible);
      return true;
    };
    const on2fa = () => { if (!gone()) load(); };
    const onVisible = () => { if (!gone() && !hidden() && !offered.length) load(); };
    window.addEventListener('vlt:2fa-changed', on2fa);
    document.addEventListener('visibilitychange', onVisible);
    later(() => { everConnected = everConnected || el.isConnected; }, 0);
    const ready = load();

    async function payload() {
      await ready;
      const blockWord = RESTRICTED[purpose];
      if (blockWord) {
        const r = await readRestriction();
        if (r && r.mode === 'switches' && Array.isArray(r.blocked) && r.blocked.some((b) => String(b).toLowerCase() === blockWord)) {
          throw new Error(r.message || tx('account.confirmationIsntAvailableRightNow', "Confirmation isn't available right now \u2014 contact support"));
        }
      }
      const a = api();
      const c = code.trim();
      if (!mode) return reject(tx('account.turnOnAnAuthenticatorA', 'Turn on an authenticator, a passkey or WhatsApp in Security first'));
      if (mode === 'totp') {
        if (!c) return reject(tx('account.enterYourAuthenticatorCode', 'Enter your authenticator code'));
        if (!o.tokenOnly) return { otp: c };
        try {
          const r = await a.secondFactorVerify({ purpose, method: 'totp', code: c });
          return { action_token: r && r.action_token };
        } catch (err) { throw checkFailure(err); }
      }
      if (mode === 'whatsapp') {
        if (!c && !sent) return reject(tx('account.tapSendWhatsappCodeFirst', 'Tap \u201cSend WhatsApp code\u201d first'));
        if (!c) return reject(tx('account.enterTheCodeFromWhatsapp', 'Enter the code from WhatsApp'));
        try {
          const r = await a.secondFactorVerify({ purpose, method: 'whatsapp', code: c });
          return { action_token: r && r.action_token };
        } catch (err) { throw checkFailure(err); }
      }
      try {
        const ch = await a.secondFactorChallenge();
        const credential = await getAssertion(ch && ch.options);
        const r = await a.secondFactorVerify({ purpose, method: 'passkey', challenge_token: ch && (ch.challenge_token || ch.token), credential });
        return { action_token: r && r.action_token };
      } catch (err) {
        const name = err && err.name;
        if (name === 'NotAllowedError' || name === 'AbortError') throw new Error(tx('account.passkeyConfirmationWasCancelled', 'Passkey confirmation was cancelled'));
        throw new Error(tx('account.passkeyConfirmationFailedTryAnother', 'Passkey confirmation failed \u2014 try another method'));
      }
    }

    return {
      el,
      payload,
      mode: () => mode,
      noMethods: () => loaded && !offered.length,
      ready,
    };
  }

  window.VLT_SF = { field, offeredMethods };
})();
