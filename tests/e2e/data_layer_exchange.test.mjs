// The data layer's HTTP client and operation catalogue against the exchange
// stand-in over real TLS inside the sandbox. The page is a native app outside
// the shell: it keeps the session token itself and sends it as
// "X-Session-Token" (inside the shell the bridge does that for it).
//   tests/sandbox/run -- node --test tests/e2e/data_layer_exchange.test.mjs
import { describe, test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closePage } from '../web/lib/page.mjs';
import { desktopConfig, nativeMarker } from '../web/lib/config.mjs';
import { TRADER as USER, nodeFetch } from './lib/exchange.mjs';

const inside = process.env.VLT_SANDBOX === '1';
const CTL = 'https://api.veltra.ee/__ctl';

const ctl = async (path, body) => {
  const r = await fetch(`${CTL}${path}`, body === undefined ? {} : { method: 'POST', body: JSON.stringify(body) });
  return r.json();
};
const plain = (v) => JSON.parse(JSON.stringify(v ?? null));

// The page's fetch is node's own, over the sandbox's test CA; the page's
// abort signal is carried over.
let w;
function page() {
  w = openPage({
    url: 'vlt://localhost/index.html',
    modules: ['10-http.js', '15-api.js'],
    before(win) {
      win.VLT_CONFIG = desktopConfig();
      nativeMarker(win);
      win.fetch = nodeFetch();
    },
  });
  return w;
}
const A = () => w.VLT_API;
const H = () => w.VLT_HTTP;
const settle = (p) => p.then((v) => ({ ok: true, v }), (e) => ({ ok: false, e }));

describe('data layer against the exchange stand-in', { skip: !inside && 'runs inside the sandbox' }, () => {
  beforeEach(async () => { await ctl('/reset', {}); page(); });
  afterEach(async () => { if (w) await closePage(w); w = null; });

  test('sign in, mint service tokens, read the account and positions', async () => {
    const me = plain(await A().signin(USER));
    assert.equal(me.uid, 'ID0000000001');
    assert.equal(H().session.isAuthed, true);
    assert.match(H().session.csrf, /^[0-9a-f]{32}$/);
    assert.match(w.localStorage.getItem('vlt:sess'), /^[0-9a-f]{48}$/, 'the session token came from the identity answer');

    assert.equal(plain(await A().me()).email, 'trader@veltra.ee');
    const pos = plain(await A().positions());
    assert.deepEqual(pos.map((p) => [p.market_id, p.side, p.size]), [['btcusdt-perp', 'long', '0.250']]);
    await A().futuresAccount();
    const state = await ctl('/state');
    assert.equal(state.identity.mints, 2, 'one token for the identity service, one reused for both futures reads');
    assert.deepEqual(plain(await A().positions({ account: 'AC0000000000aa' })), [], 'a sub-account has its own book');
    assert.deepEqual(plain(await A().notifications()).map((n) => n.title), ['Order filled']);
  });

  test('the demonstration account: its second factor is asked for, then it signs in to a funded wallet', async () => {
    const DEMO = { email: 'demo@veltra.ee', password: 'Demo-pass-1' };
    const none = await settle(A().signin(DEMO));
    assert.deepEqual([none.e.status, none.e.message], [403, 'Two-factor code required']);
    const wrong = await settle(A().signin({ ...DEMO, otp_code: '000000' }));
    assert.equal(wrong.e.status, 403);
    assert.equal(H().session.isAuthed, false);
    const me = plain(await A().signin({ ...DEMO, otp_code: '135790' }));
    assert.deepEqual([me.email, me.otp], ['demo@veltra.ee', true]);
    const acct = plain(await A().futuresAccount());
    assert.ok(Number(acct.available_balance) > 0, JSON.stringify(acct));
  });

  test('an order with a stale CSRF token: refreshed once, sent once, listed', async () => {
    await A().signin(USER);
    await ctl('/knobs', { identity: { rotateCsrf: true } });
    const before = H().session.csrf;
    const order = plain(await A().placeFuturesOrder({ market_id: 'btcusdt-perp', side: 'long', order_type: 'limit', quantity: '0.0105', price: '60000.06', leverage: 10, margin_mode: 'cross' }));
    assert.equal(order.status, 'open');
    assert.deepEqual([order.side, order.quantity, order.price], ['buy', '0.0105', '60000.06'], 'no market grid known to the page: sent as given');
    assert.notEqual(H().session.csrf, before);
    const open = plain(await A().futuresOrders('open'));
    assert.deepEqual(open.map((o) => o.client_order_id), [order.client_order_id]);
    const log = await ctl('/log');
    assert.equal(log.filter((r) => r.method === 'POST' && r.path === '/api/v2/futures/orders').length, 1);
    await A().cancelFuturesOrder(order.id);
    assert.deepEqual(plain(await A().futuresOrders('open')), []);
  });

  test('a refused mint clears the session; wrong credentials read as such', async () => {
    await A().signin(USER);
    let expired = 0;
    H().onExpired(() => { expired += 1; });
    await ctl('/knobs', { identity: { mintFail: { status: 401, reason: 'jwt.decode_and_verify' } } });
    const r = await settle(A().balances());
    assert.deepEqual([r.e.status, r.e.message], [401, 'Session expired']);
    assert.equal(expired, 1);
    assert.equal(H().session.isAuthed, false);
    const bad = await settle(A().signin({ email: USER.email, password: 'wrong' }));
    assert.deepEqual([bad.e.status, bad.e.message], [401, 'Invalid email or password']);
  });

  test('sign-out ends the session on the server', async () => {
    await A().signin(USER);
    const sid = w.localStorage.getItem('vlt:sess');
    assert.equal(await A().logout(), true);
    assert.equal(H().session.isAuthed, false);
    assert.equal(w.localStorage.getItem('vlt:sess'), null);
    assert.deepEqual((await ctl('/state')).identity.sessions, {});
    const r = await fetch('https://api.veltra.ee/api/v2/barong/identity/sessions/csrf', { headers: { 'X-Session-Token': sid } });
    assert.equal(r.status, 401);
  });

  test('cookie-session adoption finds the signed-in user', async () => {
    await A().signin(USER);
    w.localStorage.removeItem('vlt:authed');
    w.localStorage.removeItem('vlt:csrf');
    assert.equal(await H().adopt(), true);
    assert.equal(H().session.isAuthed, true);
    assert.match(H().session.csrf, /^[0-9a-f]{32}$/);
  });
});
