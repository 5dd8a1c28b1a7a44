// Sign-in stories over the real data-layer modules (HTTP client, operation
// table, sockets, auth state) on a native page, with a recording fetch, a
// scripted socket and a fake clock: a sign-in that needs a second factor,
// another window learning of it and moving its stream to a signed-in token,
// a wrong confirmation code, an expired session and a sign-out.
import { test, describe, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closePage } from './lib/page.mjs';
import { installFetch, jwt } from './lib/fetch.mjs';
import { installClock, flush } from './lib/clock.mjs';
import { installSockets } from './lib/socket.mjs';
import { API, desktopConfig, nativeMarker } from './lib/config.mjs';

const T0 = 1_700_000_000_000;
const WS_URL = 'wss://ws.veltra.ee/api/v2/ranger/ws';
const SESSIONS = `${API}/barong/identity/sessions`;
const mintRe = /\/barong\/auth\//;
const plain = (v) => JSON.parse(JSON.stringify(v ?? null));

const open = [];
afterEach(async () => { while (open.length) await closePage(open.pop().w); });

// One program window: its own page, sharing `storage` (web storage is shared
// between the program's windows) with the others.
function windowOf(storage, { native = true, turnstile } = {}) {
  let f, clock, sockets;
  const nav = [];
  const w = openPage({
    modules: ['10-http.js', '15-api.js', '20-ws.js', '21-notifws.js', '25-auth.js', '26-webauthn.js', '27-turnstile.js', '28-sf.js'],
    before(win) {
      Object.defineProperty(win, 'localStorage', { value: storage, configurable: true });
      win.VLT_CONFIG = desktopConfig({ wsUrl: WS_URL, notifWsUrl: 'wss://ws.veltra.ee/api/v2/notifications/ws' });
      if (turnstile) win.__VLT_CONFIG__ = turnstile;
      clock = installClock(win, T0);
      f = installFetch(win);
      sockets = installSockets(win);
      if (native) nativeMarker(win);
      win.VLT_PRO_AUTH = { signin: () => nav.push('signin'), signup: () => nav.push('signup'), expired: () => nav.push('expired') };
      win.location.reload = () => nav.push('reload');
      win.location.assign = (u) => nav.push(String(u));
    },
  });
  f.on('*', mintRe, () => ({ status: 200, headers: { Authorization: `Bearer ${jwt(Math.floor(clock.now() / 1000) + 600, { iat: Math.floor(clock.now() / 1000) })}` } }));
  f.on('*', /\/fraud\/device-report$/, { status: 200, json: {} });
  const me = { w, f, clock, sockets, nav };
  open.push(me);
  return me;
}

// Storage shared by windows: the page's own storage object of the first window.
function sharedStorage() {
  const first = openPage({});
  open.push({ w: first });
  return first.localStorage;
}

// What the browser does in every other window after a storage write.
const tell = (win, key, newValue) => win.w.dispatchEvent(new win.w.StorageEvent('storage', { key, newValue }));

describe('sign-in stories', () => {
  test('a sign-in that needs a second factor; the other window follows and its stream signs in', async () => {
    const storage = sharedStorage();
    const a = windowOf(storage);
    const b = windowOf(storage);
    const seenB = [];
    b.w.VLT_AUTH.onChange((v) => seenB.push(v));
    // Window B already streams the market, signed out.
    const cb = b.w.VLT_WS.get();
    cb.subscribe('btcusdt-perp.ticker', () => {});
    b.sockets.last.open();
    assert.equal(b.sockets.last.url, WS_URL);

    a.f.on('POST', SESSIONS, (req) => (req.json.otp_code
      ? (req.json.otp_code === '123456' ? { status: 200, json: { uid: 'ID0000000001', csrf_token: 'csrf-1' } } : { status: 422, json: { errors: ['identity.session.invalid_otp'] } })
      : { status: 401, json: { errors: ['identity.session.missing_otp'] } }));
    const first = await a.w.VLT_API.signin({ email: 'trader@veltra.ee', password: 'pw' }).then(() => null, (e) => e);
    assert.equal(first.status, 401);
    assert.match(first.code, /missing_otp/);
    assert.equal(a.w.VLT_AUTH.isAuthed(), false);
    const wrong = await a.w.VLT_API.signin2fa({ email: 'trader@veltra.ee', password: 'pw', otp_code: '000000' }).then(() => null, (e) => e);
    assert.equal(wrong.status, 422);
    assert.equal(a.w.VLT_AUTH.isAuthed(), false);
    const ok = await a.w.VLT_API.signin2fa({ email: 'trader@veltra.ee', password: 'pw', otp_code: '123456' });
    assert.equal(ok.uid, 'ID0000000001');
    assert.equal(a.w.VLT_AUTH.isAuthed(), true);
    const posts = a.f.find('POST', SESSIONS);
    assert.equal(posts.length, 3);
    for (const p of posts) assert.ok(!Object.keys(p.json).some((k) => k.startsWith('turnstile_')), 'no bot-check field inside the shell');

    // Window B hears the storage event; its account module would refresh the stream.
    tell(b, 'vlt:authed', '1');
    assert.deepEqual(seenB, [true]);
    cb.refreshAuth();
    await flush();
    // (the first mint of this window belonged to its cookie-session check at start)
    assert.match(b.f.requests.at(-1).url, /\/barong\/auth\/.*resource\/users\/me$/, 'stream token minted through the identity service');
    assert.deepEqual(b.sockets.made[0].closedWith, { code: 1000, reason: 'auth' });
    b.clock.advance(0);
    b.clock.advance(2000);
    assert.match(b.sockets.last.url, /^wss:\/\/ws\.veltra\.ee\/api\/v2\/ranger\/ws\?jwt=[\w.-]+$/);
  });

  test('a wrong confirmation code through the second-factor field says so; the right one gives an action token', async () => {
    const a = windowOf(sharedStorage());
    a.w.localStorage.setItem('vlt:authed', '1');
    a.f.on('GET', `${API}/barong/resource/second_factor/methods`, { status: 200, json: { totp: true, whatsapp: true } });
    a.f.on('POST', `${API}/barong/resource/second_factor/whatsapp`, { status: 200, json: {} });
    a.f.on('POST', `${API}/barong/resource/second_factor/verify`, (req) => (req.json.code === '4242'
      ? { status: 200, json: { action_token: 'act-9' } } : { status: 422, json: { errors: ['resource.second_factor.invalid_code'] } }));
    a.f.on('GET', `${API}/account/restriction`, { status: 200, json: { mode: 'none' } });
    const f = a.w.VLT_SF.field({ purpose: 'withdraw' });
    a.w.document.body.appendChild(f.el);
    await f.ready;
    assert.equal(f.mode(), 'whatsapp');
    f.el.querySelector('.vlt-sf-send').dispatchEvent(new a.w.Event('click'));
    await flush();
    const input = f.el.querySelector('input');
    const type = (v) => { input.value = v; input.dispatchEvent(new a.w.Event('input')); };
    type('1111');
    await assert.rejects(f.payload(), { message: 'Wrong or expired code' });
    type('4242');
    assert.deepEqual(plain(await f.payload()), { action_token: 'act-9' });
    assert.deepEqual(plain(a.f.find('POST', `${API}/barong/resource/second_factor/whatsapp`).map((r) => r.json)), [{ purpose: 'withdraw' }]);
  });

  test('an expired session opens the expiry screen; a chosen sign-out does not, and reloads', async () => {
    const a = windowOf(sharedStorage());
    a.w.localStorage.setItem('vlt:authed', '1');
    a.f.on('GET', /\/api\/v2\/peatio\/account\/balances/, { status: 200, json: [] });
    // The identity service refuses the session: the client clears it as expired.
    a.f.on('*', mintRe, { status: 401, json: { errors: ['identity.session.expired'] } });
    await a.w.VLT_API.balances().catch(() => null);
    assert.equal(a.w.VLT_AUTH.isAuthed(), false);
    assert.deepEqual(a.nav, ['expired']);

    const b = windowOf(sharedStorage());
    b.w.localStorage.setItem('vlt:authed', '1');
    b.f.on('GET', `${API}/barong/identity/sessions/csrf`, { status: 200, json: { csrf_token: 'c2' } });
    b.f.on('DELETE', SESSIONS, { status: 200, json: {} });
    let done = 0;
    b.w.VLT_AUTH.logout(() => { done++; }, (e) => assert.fail(String(e)));
    await flush();
    assert.equal(done, 1);
    assert.equal(b.w.VLT_AUTH.isAuthed(), false);
    assert.equal(b.f.find('DELETE', SESSIONS).length, 1);
    b.clock.advance(400);
    assert.deepEqual(b.nav, ['reload'], 'no expiry screen for a chosen sign-out');
  });

  test('bot-check fields: none inside the shell, "none" on a configured web page without a widget', async () => {
    const KEY = '0x4AAAAAAAB_valid-key';
    for (const [native, want] of [[true, {}], [false, { turnstile_state: 'none' }]]) {
      const a = windowOf(sharedStorage(), { native, turnstile: { turnstile: 'on', turnstileSiteKey: KEY } });
      a.f.on('POST', SESSIONS, { status: 200, json: { uid: 'ID0000000001', csrf_token: 'c' } });
      a.f.on('POST', /\/identity\/users\/password\/generate_code$/, { status: 201, json: {} });
      await a.w.VLT_API.signin({ email: 'e@veltra.ee', password: 'pw' });
      await a.w.VLT_API.forgotPassword({ email: 'e@veltra.ee' });
      const bodies = [...a.f.find('POST', SESSIONS), ...a.f.find('POST', /generate_code$/)].map((r) => r.json);
      assert.equal(bodies.length, 2);
      for (const body of bodies) {
        const extra = Object.fromEntries(Object.entries(body).filter(([k]) => k.startsWith('turnstile_')));
        assert.deepEqual(extra, want, `native ${native}`);
      }
    }
  });
});
