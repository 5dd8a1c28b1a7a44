// Signing in inside the real program: the page's data layer signs in through
// the shell's native request bridge to the identity stand-in with a second
// factor, the market socket moves to a signed-in stream token and receives a
// private stream, the notifications socket delivers, and signing out closes
// the market socket with 1000 "logout".
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { Desk } from './lib/desk.mjs';
import { Driver } from './lib/webdriver.mjs';

const inside = process.env.VLT_SANDBOX === '1';
const CTL = 'https://api.veltra.ee/__ctl';
const ctl = async (path, body) => (await fetch(CTL + path, body === undefined ? {} : { method: 'POST', body: JSON.stringify(body) })).json();
const USER = { uid: 'ID0000000001', email: 'trader@veltra.ee', password: 'Trader-pass-1', level: 3, state: 'active', otp: true, otp_code: '123456' };
const CONFIG = {
  apiRoot: 'https://api.veltra.ee/api/v2',
  barong: 'https://api.veltra.ee/api/v2/barong',
  auth: '',
  notifications: 'https://api.veltra.ee/api/v2/notifications',
  wsUrl: 'wss://ws.veltra.ee/api/v2/ranger/ws',
  notifWsUrl: 'wss://ws.veltra.ee/api/v2/notifications/ws',
};

describe('signing in inside the real shell', { skip: !inside && 'runs inside the sandbox' }, () => {
  let desk, d;
  before(async () => {
    await ctl('/reset', {});
    await ctl('/knobs', { identity: { users: [USER] } });
    desk = await Desk.create({ keyring: true });
    d = await Driver.start({ env: desk.env });
    await d.newSession();
    await d.waitFor(`() => document.readyState === 'complete'`);
    // The boot page does not load the page scripts yet: run the bundle's desk
    // descriptor, desktop boot script and data layer inline, in boot order.
    const r = await d.run(`async (config) => {
      window.VLT_CONFIG = config;
      for (const path of ['/__desk.js', '/desktop-boot.js', '/core.js']) {
        const res = await fetch(path);
        if (!res.ok) throw new Error(path + ': ' + res.status);
        const s = document.createElement('script');
        s.textContent = await res.text();
        document.head.appendChild(s);
      }
      window.__got = { balance: [], notes: [], ticks: 0 };
      const c = VLT_WS.get();
      c.subscribe('btcusdt-perp.ticker', () => { window.__got.ticks++; });
      return Capacitor.isNativePlatform();
    }`, CONFIG);
    assert.deepEqual(r, { ok: true, v: true });
  });
  after(async () => {
    await d?.quit();
    await desk?.close();
    await ctl('/reset', {});
  });

  test('password, then a wrong and a right second factor, through the native bridge', async () => {
    const r = await d.run(`async (u) => {
      const out = [];
      const tryIt = async (fn) => { try { const a = await fn(); out.push(['ok', a && a.uid]); } catch (e) { out.push([e.status, e.code]); } };
      await tryIt(() => VLT_API.signin({ email: u.email, password: u.password }));
      await tryIt(() => VLT_API.signin2fa({ email: u.email, password: u.password, otp_code: '000000' }));
      out.push(VLT_AUTH.isAuthed());
      await tryIt(() => VLT_API.signin2fa({ email: u.email, password: u.password, otp_code: u.otp_code }));
      out.push(VLT_AUTH.isAuthed(), localStorage.getItem('vlt:sess'));
      return out;
    }`, USER);
    assert.ok(r.ok, r.e);
    assert.deepEqual(r.v, [[403, 'identity.session.missing_otp'], [403, 'identity.session.invalid_otp'], false, ['ok', 'ID0000000001'], true, 'keychain']);
    const posts = (await ctl('/log')).filter((q) => q.method === 'POST' && q.path === '/api/v2/barong/identity/sessions');
    assert.equal(posts.length, 3);
    for (const p of posts) assert.ok(!/turnstile_/.test(p.body), 'no bot-check field from the shell');
  });

  test('the market socket moves to a signed-in token and receives a private stream', async () => {
    const r = await d.run(`async () => {
      const c = VLT_WS.get();
      c.subscribe('futures_balance', (p) => window.__got.balance.push(p));
      c.refreshAuth();
      return true;
    }`);
    assert.ok(r.ok, r.e);
    await d.waitFor(`() => window.__got.balance.length > 0 && /[?&]jwt=/.test(VLT_WS.current().url)`, { timeoutMs: 20000 });
    const got = await d.run(`async () => ({ balance: window.__got.balance[0], state: VLT_WS.stats().state })`);
    assert.equal(got.v.balance.currency, 'usdt');
    assert.equal(got.v.state, 'open');
    const closes = (await ctl('/state')).streams.closes;
    assert.ok(closes.some((c) => c.code === 1000 && c.reason === 'auth'), 'the signed-out socket was closed for the token');
  });

  test('the notifications socket connects with its own token and delivers, once per id', async () => {
    await d.run(`async () => { VLT_NOTIFWS.onMessage((m) => window.__got.notes.push(m)); return true; }`);
    let sent = 0;
    for (let i = 0; i < 100 && !sent; i++) {
      const r = await fetch('https://api.veltra.ee/__test/streams/notify', { method: 'POST', body: JSON.stringify({ payload: { event: 'notification', id: 'n-7', title: 'Order filled' } }) });
      sent = (await r.json()).sent;
      if (!sent) await new Promise((res) => setTimeout(res, 100));
    }
    assert.equal(sent, 1);
    await fetch('https://api.veltra.ee/__test/streams/notify', { method: 'POST', body: JSON.stringify({ payload: { event: 'notification', id: 'n-7', title: 'Order filled' } }) });
    await fetch('https://api.veltra.ee/__test/streams/notify', { method: 'POST', body: JSON.stringify({ payload: { event: 'unread', count: 1 } }) });
    await d.waitFor(`() => window.__got.notes.length >= 2`);
    const notes = (await d.run(`async () => window.__got.notes`)).v;
    assert.deepEqual(notes, [{ event: 'notification', id: 'n-7', title: 'Order filled' }, { event: 'unread', count: 1 }]);
  });

  test('signing out ends the session and closes the market socket with 1000 "logout"', async () => {
    const r = await d.run(`async () => {
      await new Promise((resolve, reject) => VLT_AUTH.logout(resolve, reject));
      const out = [VLT_AUTH.isAuthed()];
      VLT_WS.get().refreshAuth();
      VLT_NOTIFWS.refreshAuth();
      return out;
    }`);
    assert.deepEqual(r, { ok: true, v: [false] });
    const both = (list) => ['ranger', 'notifications'].every((path) => list.some((c) => c.code === 1000 && c.reason === 'logout' && c.path === path));
    let closes = [];
    for (let i = 0; i < 100 && !both(closes); i++) {
      closes = (await ctl('/state')).streams.closes;
      await new Promise((res) => setTimeout(res, 50));
    }
    assert.ok(closes.some((c) => c.code === 1000 && c.reason === 'logout' && c.path === 'ranger'), JSON.stringify(closes));
    assert.ok(closes.some((c) => c.code === 1000 && c.reason === 'logout' && c.path === 'notifications'), JSON.stringify(closes));
    assert.equal(Object.keys((await ctl('/state')).identity.sessions).length, 0, 'the stand-in ended the session');
  });
});
