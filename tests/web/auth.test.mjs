// Signed-in state, routing, sign-out, the bot-check step, passkey helpers and
// the second-factor field, against a scripted HTTP client and operation table.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closePage } from './lib/page.mjs';
import { installClock, flush } from './lib/clock.mjs';

const plain = (v) => JSON.parse(JSON.stringify(v));

// A scripted VLT_HTTP whose signed-in state is the page's "vlt:authed", as the real one.
function scriptedHttp(win, log) {
  const expired = [];
  const ls = () => win.localStorage;
  return {
    expired,
    adoptAnswer: false,
    session: {
      get isAuthed() { return ls().getItem('vlt:authed') === '1'; },
      markAuthed(csrf) { ls().setItem('vlt:authed', '1'); if (csrf) ls().setItem('vlt:csrf', csrf); log.push('markAuthed'); },
      clear() { ls().removeItem('vlt:authed'); log.push('clear'); },
      markIntentional() { log.push('markIntentional'); },
      unmarkIntentional() { log.push('unmarkIntentional'); },
    },
    adopt() { log.push('adopt'); return Promise.resolve(this.adoptAnswer); },
    onExpired(fn) { expired.push(fn); },
    ApiError: class ApiError extends Error { constructor(status, code, message) { super(message); this.status = status; this.code = code; } },
  };
}

function page({ url = 'vlt://localhost/index.html', native = true, authed = false, apiOps = {}, hooks = true, raw, before } = {}) {
  const log = [];
  const nav = [];
  let clock;
  let http;
  const w = openPage({
    url,
    modules: ['25-auth.js', '26-webauthn.js', '27-turnstile.js', '28-sf.js'],
    before(win) {
      clock = installClock(win);
      if (authed) win.localStorage.setItem('vlt:authed', '1');
      http = scriptedHttp(win, log);
      win.VLT_HTTP = http;
      win.VLT_API = apiOps;
      if (native) win.Capacitor = { isNativePlatform: () => true };
      if (raw) win.__VLT_CONFIG__ = raw;
      if (hooks) win.VLT_PRO_AUTH = { signin: () => nav.push('hook:signin'), signup: () => nav.push('hook:signup'), expired: () => nav.push('hook:expired') };
      win.location.assign = (u) => nav.push(String(u));
      win.location.reload = () => nav.push('reload');
      if (before) before(win);
    },
  });
  return { w, clock, http, log, nav, A: w.VLT_AUTH, close: () => closePage(w) };
}

describe('auth state and routing', () => {
  test('a sign-in in another window reaches onChange through the storage event, or within 1.5 s without it', async () => {
    const p = page();
    try {
      const seen = [];
      p.A.onChange((v) => seen.push(v));
      p.A.onChange(() => { throw new Error('bad listener'); });
      const reported = [];
      p.w.addEventListener('error', (e) => reported.push(e.error && e.error.message));
      assert.equal(p.A.isAuthed(), false);
      // The other window signs in: shared storage changes, this window gets the event.
      p.w.localStorage.setItem('vlt:authed', '1');
      p.w.dispatchEvent(new p.w.StorageEvent('storage', { key: 'vlt:authed', newValue: '1' }));
      assert.deepEqual(seen, [true]);
      assert.deepEqual(reported, ['bad listener'], 'the failing listener is reported');
      // Signed out elsewhere, event lost: the 1.5 s watch catches it.
      p.w.localStorage.removeItem('vlt:authed');
      p.clock.advance(1499);
      assert.deepEqual(seen, [true]);
      p.clock.advance(1);
      assert.deepEqual(seen, [true, false]);
      p.w.dispatchEvent(new p.w.StorageEvent('storage', { key: 'vlt:other', newValue: 'x' }));
      p.w.dispatchEvent(new p.w.Event('focus'));
      assert.deepEqual(seen, [true, false], 'no change, no call');
    } finally { await p.close(); }
  });

  test('gated screen names', async () => {
    const p = page();
    try {
      for (const n of ['wallet', 'account', 'assets', 'history', 'support', 'deposit', 'withdraw', 'transfer', 'positions', 'orders']) assert.equal(p.A.isGated(n), true, n);
      for (const n of ['chart', 'markets', '', 'Wallet']) assert.equal(p.A.isGated(n), false, n);
    } finally { await p.close(); }
  });

  test('with the terminal hook, routing calls it', async () => {
    const p = page();
    try {
      p.A.goSignin();
      p.A.goSignup();
      p.A.goExpired();
      p.A.goKyc();
      assert.deepEqual(p.nav, ['hook:signin', 'hook:signup', 'hook:expired', '/onboarding/index.html?mode=kyc']);
    } finally { await p.close(); }
  });

  const routes = [
    ['https://pro.veltra.ee/futures/btcusdt-perp', 'signin', '/onboarding/index.html?mode=signin&next=%2Ffutures%2Fbtcusdt-perp'],
    ['https://pro.veltra.ee/trade/ab', 'signin', '/onboarding/index.html?mode=signin'],
    ['https://pro.veltra.ee/trade/Upper_case', 'signin', '/onboarding/index.html?mode=signin'],
    ['https://pro.veltra.ee/rewards?focus=vip-2', 'signin', '/onboarding/index.html?mode=signin&next=%2Frewards%3Ffocus%3Dvip-2'],
    ['https://pro.veltra.ee/rewards', 'signin', '/onboarding/index.html?mode=signin&next=%2Frewards'],
    ['https://pro.veltra.ee/rewards?focus=BAD', 'signin', '/onboarding/index.html?mode=signin'],
    ['https://pro.veltra.ee/app/desktop/index.html', 'signin', '../onboarding/index.html?mode=signin'],
    ['https://pro.veltra.ee/mobile/', 'expired', '../onboarding/index.html?mode=expired'],
    ['https://pro.veltra.ee/desktopish/x', 'signup', '/onboarding/index.html'],
  ];
  for (const [url, kind, want] of routes) {
    test(`without the hook, ${kind} from ${new URL(url).pathname + new URL(url).search} goes to ${want}`, async () => {
      const p = page({ url, hooks: false, native: false });
      try {
        p.A['go' + kind[0].toUpperCase() + kind.slice(1)]();
        assert.deepEqual(p.nav, [want]);
      } finally { await p.close(); }
    });
  }

  test('an expired session opens the expiry screen, except under /onboarding', async () => {
    const a = page({ authed: true });
    const b = page({ url: 'https://pro.veltra.ee/onboarding/index.html', authed: true });
    try {
      for (const p of [a, b]) p.http.expired.forEach((fn) => fn());
      assert.deepEqual(a.nav, ['hook:expired']);
      assert.deepEqual(b.nav, []);
    } finally { await a.close(); await b.close(); }
  });
});

describe('sign-out and cookie-session adoption', () => {
  test('sign-out: marked intentional, server call, session cleared, done, reload 400 ms later', async () => {
    const calls = [];
    const p = page({ authed: true, apiOps: { logout: () => { calls.push('logout'); return Promise.resolve(); } } });
    try {
      let done = 0;
      p.A.logout(() => { done++; }, () => assert.fail('no failure expected'));
      await flush();
      assert.deepEqual(p.log, ['markIntentional', 'clear']);
      assert.deepEqual(calls, ['logout']);
      assert.equal(done, 1);
      assert.equal(p.A.isAuthed(), false);
      p.clock.advance(399);
      assert.deepEqual(p.nav, []);
      p.clock.advance(1);
      assert.deepEqual(p.nav, ['reload']);
    } finally { await p.close(); }
  });

  test('a failed sign-out leaves the page signed in and hands the error over', async () => {
    const err = new Error('server says no');
    const p = page({ authed: true, apiOps: { logout: () => Promise.reject(err) } });
    try {
      let got = null;
      p.A.logout(() => assert.fail('not done'), (e) => { got = e; });
      await flush();
      assert.equal(got, err);
      assert.deepEqual(p.log, ['markIntentional', 'unmarkIntentional']);
      assert.equal(p.A.isAuthed(), true);
      p.clock.advance(1000);
      assert.deepEqual(p.nav, []);
    } finally { await p.close(); }
  });

  const adoption = [
    { name: 'adopted: reload once and note the time', answer: true, want: ['reload'] },
    { name: 'adopted again within a minute: no reload loop', answer: true, prev: -30000, want: [] },
    { name: 'adopted after more than a minute: reload', answer: true, prev: -61000, want: ['reload'] },
    { name: 'nothing to adopt', answer: false, want: [] },
    { name: 'under /onboarding no adoption runs', answer: true, url: 'https://pro.veltra.ee/onboarding/x', want: [], noAdopt: true },
  ];
  for (const k of adoption) {
    test(`adoption at start: ${k.name}`, async () => {
      const p = page({
        url: k.url,
        before(win) {
          win.VLT_HTTP.adoptAnswer = k.answer;
          if (k.prev) win.sessionStorage.setItem('vlt:adopted', String(win.Date.now() + k.prev));
        },
      });
      try {
        await flush();
        assert.deepEqual(p.nav, k.want);
        assert.equal(p.log.includes('adopt'), !k.noAdopt);
        if (k.want.length) assert.equal(p.w.sessionStorage.getItem('vlt:adopted'), String(p.clock.now()));
      } finally { await p.close(); }
    });
  }
});

describe('bot check and passkeys', () => {
  const KEY = '0x4AAAAAAAB_valid-key';
  const rows = [
    { name: 'native page with a full configuration', native: true, raw: { turnstile: 'on', turnstileSiteKey: KEY }, enabled: false },
    { name: 'desktop configuration (no keys)', native: true, raw: {}, enabled: false },
    { name: 'web page, switched on with a valid key', native: false, raw: { turnstile: 'on', turnstileSiteKey: KEY }, enabled: true },
    { name: 'web page, key too short', native: false, raw: { turnstile: 'on', turnstileSiteKey: 'short' }, enabled: false },
    { name: 'web page, key with a bad character', native: false, raw: { turnstile: 'on', turnstileSiteKey: KEY + '!' }, enabled: false },
    { name: 'web page, not switched on', native: false, raw: { turnstile: 'yes', turnstileSiteKey: KEY }, enabled: false },
  ];
  for (const r of rows) {
    test(`bot check: ${r.name}`, async () => {
      const p = page({ native: r.native, raw: r.raw });
      try {
        const T = p.w.VLT_TURNSTILE;
        assert.equal(T.enabled(), r.enabled);
        assert.equal(T.isNative(), r.native);
        assert.equal(T.active(), false);
        assert.equal(T.attach({}), null, 'no widget is ever attached here');
        assert.deepEqual([T.QUICK_MS, T.HUMAN_MS, T.WAIT_MS, T.REMOUNT_MS, T.FALLBACK_MS], [6000, 8000, 25000, 9000, 6000]);
      } finally { await p.close(); }
    });
  }

  test('passkeys are off on a native page; base64url helpers round-trip and fall back to UTF-8', async () => {
    const p = page({ before(win) { win.PublicKeyCredential = function () {}; } });
    try {
      const W = p.w.VLT_WEBAUTHN;
      assert.equal(W.supported(), false);
      await assert.rejects(W.login('a@b.ee', 'pw'), /not available/);
      const bytes = W.b64urlToBuf('AP_-AQ');
      assert.deepEqual([...bytes], [0, 255, 254, 1]);
      assert.equal(W.bufToB64url(bytes), 'AP_-AQ');
      assert.equal(W.bufToB64url(new Uint8Array([251, 255]).buffer), '-_8');
      assert.deepEqual([...W.b64urlToBuf('a!')], [97, 33], 'not base64url: its UTF-8 bytes');
    } finally { await p.close(); }
  });
});

// A page with the second-factor field and a scripted operation table.
function sfPage({ methods, native = true, ops = {}, credentials } = {}) {
  const calls = [];
  const toasts = [];
  const apiOps = {
    secondFactorMethods: () => { calls.push(['methods']); return Promise.resolve(typeof methods === 'function' ? methods() : methods); },
    secondFactorVerify: (b) => { calls.push(['verify', b]); return ops.verify ? ops.verify(b) : Promise.resolve({ action_token: 'act-1' }); },
    secondFactorWhatsapp: (purpose) => { calls.push(['whatsapp', purpose]); return ops.whatsapp ? ops.whatsapp() : Promise.resolve({}); },
    secondFactorChallenge: () => { calls.push(['challenge']); return Promise.resolve({ challenge_token: 'ch-1', options: { challenge: 'AAEC', allowCredentials: [{ id: 'AQID', type: 'public-key' }] } }); },
    restriction: ops.restriction,
  };
  const p = page({
    native,
    apiOps,
    before(win) {
      if (credentials) {
        win.PublicKeyCredential = function () {};
        Object.defineProperty(win.navigator, 'credentials', { value: { get: (o) => credentials(o, win), create() {} }, configurable: true });
      }
    },
  });
  return { ...p, calls, toasts, make(opts = {}) {
    const f = p.w.VLT_SF.field({ purpose: 'withdraw', toast: (t, k) => toasts.push([k, t]), onSetup: () => toasts.push(['setup']), ...opts });
    p.w.document.body.appendChild(f.el);
    return f;
  } };
}

const typeCode = (f, code) => {
  const input = f.el.querySelector('input');
  input.value = code;
  input.dispatchEvent(new input.ownerDocument.defaultView.Event('input'));
};
const errText = async (promise) => { try { await promise; return 'resolved'; } catch (e) { return e.message; } };

describe('second-factor field', () => {
  const offers = [
    [{ whatsapp: true }, ['whatsapp'], 'whatsapp'],
    [{}, ['totp'], 'totp'],
    [null, ['totp'], 'totp'],
    [{ totp: false }, [], ''],
    [{ totp: true, whatsapp: true }, ['whatsapp', 'totp'], 'whatsapp'],
    [{ passkey: true }, [], ''],
    [{ whatsapp: false }, [], ''],
  ];
  for (const [m, want, mode] of offers) {
    test(`methods ${JSON.stringify(m)} offer ${JSON.stringify(want)} on a native page`, async () => {
      const p = sfPage({ methods: m });
      try {
        const f = p.make();
        await f.ready;
        assert.deepEqual(plain(p.w.VLT_SF.offeredMethods(m)), want);
        assert.equal(f.mode(), mode);
        assert.equal(f.noMethods(), want.length === 0);
        const text = f.el.textContent;
        if (!want.length) {
          assert.match(text, /Confirming this needs a second factor/);
          f.el.querySelector('button').dispatchEvent(new p.w.Event('click'));
          assert.deepEqual(p.toasts, [['setup']]);
          assert.equal(await errText(f.payload()), 'Turn on an authenticator, a passkey or WhatsApp in Security first');
        } else {
          assert.equal(f.el.querySelectorAll('[data-method]').length, want.length > 1 ? want.length : 0);
          assert.equal(f.el.querySelector('input').getAttribute('placeholder'), mode === 'whatsapp' ? 'WhatsApp code' : 'Authenticator code');
        }
      } finally { await p.close(); }
    });
  }

  test('authenticator: the code goes along, or is exchanged for an action token', async () => {
    const p = sfPage({ methods: { totp: true } });
    try {
      const f = p.make({ purpose: 'api_key' });
      await f.ready;
      assert.equal(await errText(f.payload()), 'Enter your authenticator code');
      typeCode(f, ' 123456 ');
      assert.deepEqual(plain(await f.payload()), { otp: '123456' });
      const g = p.make({ purpose: 'api_key', tokenOnly: true });
      await g.ready;
      typeCode(g, '654321');
      assert.deepEqual(plain(await g.payload()), { action_token: 'act-1' });
      assert.deepEqual(plain(p.calls.filter((c) => c[0] === 'verify')), [['verify', { purpose: 'api_key', method: 'totp', code: '654321' }]]);
    } finally { await p.close(); }
  });

  const failures = [
    [{ status: 422, code: 'identity.otp.invalid' }, 'Wrong or expired code'],
    [{ status: 400, code: 'resource.totp_not_enabled' }, 'Turn on an authenticator in Security first'],
    [{ status: 403, code: 'otp_not_enabled' }, 'Turn on an authenticator in Security first'],
    [{ status: 500, code: 'server' }, "Confirmation isn't available right now \u2014 contact support"],
    [{ status: 0, code: 'network' }, "Confirmation isn't available right now \u2014 contact support"],
  ];
  for (const [fail, text] of failures) {
    test(`a check failing with ${fail.status} ${fail.code} says "${text}"`, async () => {
      const p = sfPage({ methods: { totp: true }, ops: { verify: () => Promise.reject(Object.assign(new Error('x'), fail)) } });
      try {
        const f = p.make({ purpose: 'api_key', tokenOnly: true });
        await f.ready;
        typeCode(f, '000000');
        assert.equal(await errText(f.payload()), text);
      } finally { await p.close(); }
    });
  }

  test('WhatsApp: send first, then the code is verified for an action token; a failed send can be retried', async () => {
    let failSend = true;
    const p = sfPage({ methods: { whatsapp: true }, ops: { whatsapp: () => (failSend ? Promise.reject(new Error('Too many requests')) : Promise.resolve({})) } });
    try {
      const f = p.make({ purpose: 'withdraw', });
      await f.ready;
      assert.equal(await errText(f.payload()), 'Tap \u201cSend WhatsApp code\u201d first');
      const btn = () => f.el.querySelector('.vlt-sf-send');
      btn().dispatchEvent(new p.w.Event('click'));
      assert.equal(btn().textContent, 'Sending\u2026');
      assert.equal(btn().disabled, true);
      await flush();
      assert.deepEqual(p.toasts, [['err', 'Too many requests']]);
      assert.equal(btn().disabled, false);
      failSend = false;
      btn().dispatchEvent(new p.w.Event('click'));
      await flush();
      assert.equal(btn().textContent, 'Code sent \u2014 check WhatsApp');
      assert.deepEqual(p.toasts[1], ['ok', 'WhatsApp code sent']);
      assert.equal(await errText(f.payload()), 'Enter the code from WhatsApp');
      typeCode(f, '4321');
      assert.deepEqual(plain(await f.payload()), { action_token: 'act-1' });
      assert.deepEqual(plain(p.calls.filter((c) => c[0] !== 'methods')), [
        ['whatsapp', 'withdraw'], ['whatsapp', 'withdraw'], ['verify', { purpose: 'withdraw', method: 'whatsapp', code: '4321' }],
      ]);
    } finally { await p.close(); }
  });

  test('passkey (plain web page): always selected when offered; challenge, assertion, verify', async () => {
    const seen = [];
    const p = sfPage({
      native: false,
      methods: { totp: true, passkey: true },
      credentials: (o, win) => {
        seen.push([...new Uint8Array(o.publicKey.challenge)], [...new Uint8Array(o.publicKey.allowCredentials[0].id)]);
        const b = (a) => new Uint8Array(a).buffer;
        return Promise.resolve({ type: 'public-key', id: 'cred', rawId: b([9]), response: { authenticatorData: b([1]), clientDataJSON: b([2]), signature: b([3]), userHandle: null } });
      },
    });
    try {
      const f = p.make({ purpose: 'withdraw' });
      await f.ready;
      assert.equal(f.mode(), 'passkey');
      assert.match(f.el.textContent, /confirm with your passkey/);
      assert.deepEqual(plain(await f.payload()), { action_token: 'act-1' });
      assert.deepEqual(seen, [[0, 1, 2], [1, 2, 3]]);
      assert.deepEqual(plain(p.calls.find((c) => c[0] === 'verify')), ['verify', {
        purpose: 'withdraw', method: 'passkey', challenge_token: 'ch-1',
        credential: { type: 'public-key', id: 'cred', rawId: 'CQ', response: { authenticatorData: 'AQ', clientDataJSON: 'Ag', signature: 'Aw', userHandle: null } },
      }]);
    } finally { await p.close(); }
  });

  const passkeyFailures = [
    ['NotAllowedError', 'Passkey confirmation was cancelled'],
    ['AbortError', 'Passkey confirmation was cancelled'],
    ['SecurityError', 'Passkey confirmation failed \u2014 try another method'],
  ];
  for (const [name, text] of passkeyFailures) {
    test(`passkey prompt ending in ${name}: "${text}"`, async () => {
      const p = sfPage({ native: false, methods: { passkey: true }, credentials: () => Promise.reject(Object.assign(new Error('x'), { name })) });
      try {
        const f = p.make({ purpose: 'api_key' });
        await f.ready;
        assert.equal(await errText(f.payload()), text);
      } finally { await p.close(); }
    });
  }

  test('a restriction blocks a withdrawal with its message; a slow restriction read goes on after 4 s', async () => {
    const blocked = { mode: 'switches', blocked: ['Withdrawals'], message: 'Withdrawals are paused on this account' };
    let slow = false;
    const p = sfPage({ methods: {}, ops: { restriction: () => (slow ? new Promise(() => {}) : Promise.resolve(blocked)) } });
    try {
      const f = p.make({ purpose: 'withdraw' });
      await f.ready;
      typeCode(f, '111111');
      assert.equal(await errText(f.payload()), 'Withdrawals are paused on this account');
      const t = p.make({ purpose: 'internal_transfer' });
      await t.ready;
      typeCode(t, '222222');
      assert.deepEqual(plain(await t.payload()), { otp: '222222' }, 'withdrawals blocked, transfers not');
      slow = true;
      const pending = f.payload();
      await flush();
      p.clock.advance(4000);
      assert.deepEqual(plain(await pending), { otp: '111111' });
    } finally { await p.close(); }
  });

  test('methods are read again on "vlt:2fa-changed" and stop being read once the field left the page', async () => {
    let m = { totp: false };
    const p = sfPage({ methods: () => m });
    try {
      const f = p.make();
      await f.ready;
      p.clock.advance(0);
      assert.equal(f.noMethods(), true);
      m = { totp: true };
      p.w.dispatchEvent(new p.w.Event('vlt:2fa-changed'));
      await flush();
      assert.equal(f.mode(), 'totp');
      f.el.remove();
      const reads = p.calls.length;
      p.w.dispatchEvent(new p.w.Event('vlt:2fa-changed'));
      p.w.dispatchEvent(new p.w.Event('vlt:2fa-changed'));
      await flush();
      assert.equal(p.calls.length, reads);
    } finally { await p.close(); }
  });
});
