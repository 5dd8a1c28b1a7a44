// The data layer's sockets and sign-in in the real program, as its boot page
// loads them: the page of a real WebKitGTK window opens the stand-in's stream through WebKit's own
// network stack (the sandbox's test CA, the page's content policy), receives
// ticks and book snapshots, recovers from a server close and hands over to a
// new connection; then it signs in through the shell's native request bridge
// with a second factor, moves the market socket to a signed-in token, gets a
// private stream and notifications, and signs out. The two stories run one
// after the other (one program at a time).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { Desk } from './lib/desk.mjs';
import { Driver } from './lib/webdriver.mjs';

const inside = process.env.VLT_SANDBOX === '1';
const CTL = 'https://api.veltra.ee/__ctl';
const ctl = async (path, body) => (await fetch(CTL + path, body === undefined ? {} : { method: 'POST', body: JSON.stringify(body) })).json();

// What the boot page's configuration resolves to on the desktop, for the parts used here.
const CONFIG = {
  apiRoot: 'https://api.veltra.ee/api/v2',
  barong: 'https://api.veltra.ee/api/v2/barong',
  notifications: 'https://api.veltra.ee/api/v2/notifications',
  wsUrl: 'wss://ws.veltra.ee/api/v2/ranger/ws',
  notifWsUrl: 'wss://ws.veltra.ee/api/v2/notifications/ws',
};

describe('market socket in the real shell', { skip: !inside && 'runs inside the sandbox' }, () => {
  let desk, d;
  before(async () => {
    await ctl('/reset', {});
    desk = await Desk.create();
    d = await Driver.start({ env: desk.env });
    await d.newSession();
    await d.waitFor(`() => document.readyState === 'complete'`);
    // The boot page has loaded the data layer and resolved its configuration.
    await d.waitFor(`() => typeof VLT_WS === 'object' && typeof VLT_CONFIG === 'object'`);
    const r = await d.run(`async (want) => {
      for (const k of Object.keys(want)) if (VLT_CONFIG[k] !== want[k]) throw new Error(k + ': ' + VLT_CONFIG[k]);
      window.__got = { ticks: [], snaps: [], opens: [] };
      VLT_WS.onOpen((gap) => window.__got.opens.push(gap));
      const c = VLT_WS.get();
      c.subscribe('btcusdt-perp.ticker', (p) => window.__got.ticks.push(Number(p.last)));
      c.subscribe('btcusdt-perp.ob-snap', (p) => window.__got.snaps.push([p.asks.length, p.bids.length]));
      // The desk's market model may hold this book already (it is the default market): a handler joining a held
      // stream sends no subscribe, and the one snapshot of that stream went out before it joined. Ask again.
      c.sendRaw(JSON.stringify({ event: 'subscribe', streams: ['btcusdt-perp.ob-snap'] }));
      return typeof VLT_WS.get;
    }`, CONFIG);
    assert.deepEqual(r, { ok: true, v: 'function' });
  });
  after(async () => {
    await d?.quit();
    await desk?.close();
    await ctl('/reset', {});
  });

  test('the page receives ticks and a book snapshot over wss through WebKit', async () => {
    await d.waitFor(`() => window.__got.ticks.length >= 3 && window.__got.snaps.length >= 1`);
    const got = await d.run(`async () => ({ ...window.__got, stats: VLT_WS.stats(), url: VLT_WS.current().url })`);
    assert.ok(got.ok, got.e);
    assert.ok(got.v.ticks.every((p) => p > 1000), JSON.stringify(got.v.ticks));
    assert.deepEqual(got.v.snaps[0], [25, 25]);
    assert.equal(got.v.stats.state, 'open');
    assert.equal(got.v.url, CONFIG.wsUrl, 'signed out: no token in the address');
    await d.waitFor(`() => VLT_WS.stats().rtt !== null`);
  });

  test('a server close is followed by a reconnect that restores the streams', async () => {
    const { opens, snaps } = (await d.run(`async () => ({ opens: window.__got.opens.length, snaps: window.__got.snaps.length })`)).v;
    await ctl('/knobs', { streams: { close: { code: 1012, reason: 'restart' } } });
    await d.waitFor(`() => window.__got.opens.length > ${opens}`, { timeoutMs: 20000 });
    const before = (await d.run(`async () => window.__got.ticks.length`)).v;
    // The new connection's full list brings the book's snapshot again.
    await d.waitFor(`() => window.__got.ticks.length >= ${before + 2} && window.__got.snaps.length > ${snaps}`);
    const st = await ctl('/state');
    assert.ok(st.streams.subscribes.some((s) => s.includes('btcusdt-perp.ticker') && s.includes('btcusdt-perp.ob-snap')), 'the full list again after the reconnect');
  });

  test('a hand-over opens the new connection first, then closes the old one with 4000 "line switch"', async () => {
    const opens = (await d.run(`async () => window.__got.opens.length`)).v;
    const r = await d.run(`async () => { const old = VLT_WS.current(); VLT_WS.handover(); return old === VLT_WS.current(); }`);
    assert.deepEqual(r, { ok: true, v: true }, 'the old socket serves until the new one is open');
    await d.waitFor(`() => VLT_WS.stats().lastReconnectWhy === 'line switch (handover)' && window.__got.opens.length > ${opens}`);
    let closes = [];
    for (let i = 0; i < 100 && !closes.some((c) => c.code === 4000); i++) {
      closes = (await ctl('/state')).streams.closes;
      await new Promise((res) => setTimeout(res, 50));
    }
    assert.ok(closes.some((c) => c.code === 4000 && c.reason === 'line switch'), JSON.stringify(closes));
    const before = (await d.run(`async () => window.__got.ticks.length`)).v;
    await d.waitFor(`() => window.__got.ticks.length >= ${before + 2}`);
  });
});

const USER = { uid: 'ID0000000001', email: 'trader@veltra.ee', password: 'Trader-pass-1', level: 3, state: 'active', otp: true, otp_code: '123456' };

describe('signing in inside the real shell', { skip: !inside && 'runs inside the sandbox' }, () => {
  let desk, d;
  before(async () => {
    await ctl('/reset', {});
    await ctl('/knobs', { identity: { users: [USER] } });
    desk = await Desk.create({ keyring: true });
    d = await Driver.start({ env: desk.env });
    await d.newSession();
    await d.waitFor(`() => document.readyState === 'complete'`);
    await d.waitFor(`() => typeof VLT_WS === 'object' && typeof VLT_API === 'object'`);
    const r = await d.run(`async () => {
      window.__got = { balance: [], notes: [], ticks: 0 };
      const c = VLT_WS.get();
      c.subscribe('btcusdt-perp.ticker', () => { window.__got.ticks++; });
      return Capacitor.isNativePlatform();
    }`);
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
