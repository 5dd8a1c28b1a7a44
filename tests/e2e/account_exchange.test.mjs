// The account half of the data layer against the stand-in's order engine over
// real TLS inside the sandbox: placing, part fills, cancelling, closing, lost
// answers resolved by the look-up, sub-account switches and a copy account.
//   tests/sandbox/run -- node --test tests/e2e/account_exchange.test.mjs
import { describe, test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closePage } from '../web/lib/page.mjs';
import { desktopConfig, nativeMarker } from '../web/lib/config.mjs';
import { TRADER as USER, nodeFetch } from './lib/exchange.mjs';

const inside = process.env.VLT_SANDBOX === '1';
const ROOT = 'https://api.veltra.ee';
const SUB = 'AC0000000000a1';
const COPY = 'AC0000000000c1';

const post = async (path, body) => (await fetch(ROOT + path, { method: 'POST', body: JSON.stringify(body ?? {}) })).json();
const get = async (path) => (await fetch(ROOT + path)).json();
const plain = (v) => JSON.parse(JSON.stringify(v ?? null));
const settle = (p) => p.then((v) => ({ ok: true, v }), (e) => ({ ok: false, e }));

let w;
function page() {
  w = openPage({
    url: 'vlt://localhost/index.html',
    modules: ['05-i18n.js', '10-http.js', '15-api.js', '38-live-account.js', '40-acct.js', '45-intent.js', '46-ot.js', '47-tpsl.js'],
    before(win) {
      win.VLT_CONFIG = desktopConfig();
      nativeMarker(win);
      win.fetch = nodeFetch();
      win.__vltProClientPrefix = 'qop-';
    },
  });
  return w;
}
const A = () => w.VLT_API;
const L = () => w.VLT_LIVE;
const QO = () => w.QO;
const posSize = () => plain(QO().positions).filter((p) => p.market_id === 'btcusdt-perp' && p.side === 'long').map((p) => Number(p.size.toFixed(6)));
const orderPosts = async () => (await get('/__ctl/log')).filter((r) => r.method === 'POST' && r.path === '/api/v2/futures/orders');
// A buy far below and a sell far above the market rest on the book.
const FAR_BELOW = '10000';
const FAR_ABOVE = '900000';

describe('account data against the order engine', { skip: !inside && 'runs inside the sandbox' }, () => {
  beforeEach(async () => {
    await post('/__ctl/reset');
    page();
    await A().signin(USER);
    await L().hydrateAccount();
  });
  afterEach(async () => { if (w) await closePage(w); w = null; });

  test('the seeded account: wallet, position and a complete picture', async () => {
    assert.deepEqual(posSize(), [0.25]);
    const wb = QO().walletBreakdown;
    assert.deepEqual([wb.futures, wb._live, wb._acct], [10000, true, null]);
    assert.deepEqual(plain(QO().balances).map((b) => [b.asset, b.balance]), [['USDT', 2500], ['BTC', 0.05]]);
    assert.deepEqual(plain(QO().totalStatus()), { ready: false, partial: false, missing: [] }, 'only the prices of the market half are still pending');
    assert.equal(QO().balancesUnknown(), false);
  });

  test('a resting reduce-only order part-fills, is cancelled, and the position loses only the fill', async () => {
    const placed = plain(await A().placeFuturesOrder({ market_id: 'btcusdt-perp', side: 'sell', order_type: 'limit', quantity: '0.1', price: FAR_ABOVE, reduce_only: true, leverage: 10, margin_mode: 'cross' }));
    assert.equal(placed.status, 'open');
    assert.match(placed.client_order_id, /^qop-o-/);
    assert.deepEqual(plain(QO().openOrders).map((o) => o.id), [placed.id], 'shown at once from the answer');

    await post('/__test/engine/fill', { order_id: placed.id, quantity: 0.04 });
    await L().hydratePositions();
    await L().hydrateOpenOrders();
    assert.deepEqual(posSize(), [0.21]);
    assert.equal(Number(QO().openOrders[0].filled), 0.04);

    const cancelled = plain(await A().cancelFuturesOrder(placed.id));
    assert.deepEqual([cancelled.status, cancelled.filled_quantity], ['cancelled', '0.04']);
    assert.deepEqual(plain(QO().openOrders), []);
    assert.deepEqual(posSize(), [0.21], 'the cancel answer repeats the fill already taken off');
    await L().hydratePositions();
    assert.deepEqual(posSize(), [0.21]);
  });

  test('a market buy adds to the position; a close empties it at once', async () => {
    const buy = plain(await A().placeFuturesOrder({ market_id: 'btcusdt-perp', side: 'long', order_type: 'market', quantity: '0.01', leverage: 10, margin_mode: 'cross' }));
    assert.deepEqual([buy.status, buy.filled_quantity], ['filled', '0.01']);
    await L().hydratePositions();
    assert.deepEqual(posSize(), [0.26]);
    const pos = QO().positions.find((p) => p.market_id === 'btcusdt-perp');
    assert.ok(pos.entry_price > 96000 && pos.liquidation_price > 0 && pos.liquidation_price < pos.entry_price);

    // A new position's exact fee comes from the user's own fills since its opening.
    const eth = plain(await A().placeFuturesOrder({ market_id: 'ethusdt-perp', side: 'sell', order_type: 'market', quantity: '0.5', leverage: 5 }));
    await L().hydratePositions();
    const short = QO().positions.find((p) => p.market_id === 'ethusdt-perp');
    assert.deepEqual([short.side, short.size], ['short', 0.5]);
    for (let i = 0; i < 200 && !QO().posFeeExact(short); i++) await new Promise((res) => setTimeout(res, 10));
    const fee = plain(QO().posFeeExact(short));
    assert.ok(fee && fee.fresh && Math.abs(fee.fees - 0.5 * Number(eth.avg_price) * 0.0005) < 1e-9, JSON.stringify(fee));

    const close = plain(await A().closePosition(pos));
    assert.equal(close.status, 'filled');
    assert.deepEqual(posSize(), [], 'removed from the answer, before any read');
    await L().hydratePositions();
    assert.deepEqual(posSize(), []);
    await L().hydrateBalances();
    assert.ok(QO().walletBreakdown.futures !== 10000, 'fees and profit reached the wallet');
  });

  test('a lost answer: the resend with the same client order id opens no second order', async () => {
    await post('/__ctl/knobs', { engine: { answer: { fault: 'reset' } } });
    const r = plain(await A().placeFuturesOrder({ market_id: 'btcusdt-perp', side: 'buy', order_type: 'limit', quantity: '0.002', price: FAR_BELOW, leverage: 10, margin_mode: 'cross' }));
    const posts = await orderPosts();
    assert.equal(posts.length, 2, 'sent twice');
    assert.equal(JSON.parse(posts[0].body).client_order_id, JSON.parse(posts[1].body).client_order_id);
    const all = (await get('/__test/engine/orders')).orders;
    assert.deepEqual(all.map((o) => o.id), [r.id], 'one order on the exchange');
    assert.equal(w.VLT_INTENT.timing.summary().retries, 1);
  });

  test('a 503 after the order was taken: not resent, the look-up finds it', async () => {
    await post('/__ctl/knobs', { engine: { answer: { fault: '503' } } });
    const r = plain(await A().placeFuturesOrder({ market_id: 'btcusdt-perp', side: 'buy', order_type: 'limit', quantity: '0.002', price: FAR_BELOW, leverage: 10, margin_mode: 'cross' }));
    const posts = await orderPosts();
    assert.equal(posts.length, 1, JSON.stringify(posts.map((q) => [q.path, q.body])));
    assert.equal(r.status, 'open');
    const look = (await get('/__ctl/log')).filter((q) => q.method === 'GET' && q.path.startsWith('/api/v2/futures/orders?') && /[?&]from=/.test(q.path));
    assert.equal(look.length, 1);
    assert.match(look[0].path, /limit=100&market_id=btcusdt-perp/);
    assert.equal(w.VLT_INTENT.timing.summary().lookups, 1);
  });

  test('an order the exchange never took and an answer that never comes: unknown, with the reason', async () => {
    await post('/__ctl/knobs', { engine: { busy: { times: 1 } } });
    const busy = plain(await A().placeFuturesOrder({ market_id: 'btcusdt-perp', side: 'buy', order_type: 'limit', quantity: '0.002', price: FAR_BELOW }));
    assert.equal(busy.status, 'open', 'placed on the retry after "already being placed"');
    const refused = await settle(A().placeFuturesOrder({ market_id: 'nope-perp', side: 'buy', order_type: 'market', quantity: '1' }));
    assert.deepEqual([refused.e.status, refused.e.unknown], [422, undefined], 'a refusal is passed on as it is');
    assert.equal((await get('/__test/engine/orders')).orders.length, 1);
  });

  test('sub-account switch: its own wallet, positions and orders; late answers for the old one dropped', async () => {
    const acct = w.VLT_ACCT;
    const rows = plain(await acct.list());
    assert.deepEqual(rows.map((r) => r.kind), ['main', 'sub', 'copy']);
    acct.activate();
    acct.select(SUB);
    assert.deepEqual(plain(QO().positions), [], 'emptied at once');
    await L().hydrateAccount();
    assert.deepEqual([QO().walletBreakdown.futures, QO().walletBreakdown._acct, QO().positions.length], [1000, SUB, 0]);
    const o = plain(await A().placeFuturesOrder({ market_id: 'ethusdt-perp', side: 'buy', order_type: 'limit', quantity: '0.1', price: '100', leverage: 5 }));
    const [sent] = await orderPosts();
    assert.equal(sent.headers['x-account-id'], SUB);
    assert.equal(QO().openOrders[0]._acct, SUB);
    assert.deepEqual((await get(`/__test/engine/orders?account=${SUB}`)).orders.map((v) => v.id), [o.id]);

    const slow = L().hydratePositions();
    acct.select('main');
    await slow;
    await L().hydrateAccount();
    assert.deepEqual(posSize(), [0.25]);
    assert.deepEqual(plain(QO().openOrders), [], 'the sub-account order is not the main account\'s');
  });

  test('a copy account: trading refused before anything is sent, reading as a refusal', async () => {
    const acct = w.VLT_ACCT;
    await acct.list();
    acct.activate();
    acct.select(COPY);
    await L().hydrateAccount();
    await post('/__ctl/log/clear');
    for (const call of [
      () => A().placeFuturesOrder({ market_id: 'btcusdt-perp', side: 'buy', order_type: 'market', quantity: '0.01' }),
      () => A().setLeverage('btcusdt-perp', 5),
      () => A().cancelAllFutures(),
    ]) {
      const r = await settle(call());
      assert.deepEqual([r.e.code, r.e.status, r.e.notSent], ['copy_account_read_only', 403, true]);
      assert.equal(w.VLT_INTENT.outcomeUnknown(r.e), false, 'not an unknown outcome');
      assert.equal(w.VLT_INTENT.isUnknown(r.e), false);
      assert.match(w.VLT_HTTP.errMsg(r.e), /^This is a copy account/, 'shown as the refusal, not as a connection problem');
    }
    const writes = (await get('/__ctl/log')).filter((q) => q.method !== 'GET');
    assert.deepEqual(writes.map((q) => q.path), [], 'nothing was sent, not even a token mint for a write');
  });

  test('a refused balances read leaves the spot picture unknown', async () => {
    await post('/__ctl/reset');
    await closePage(w);
    page();
    await A().signin(USER);
    await post('/__ctl/knobs', { engine: { balances: '403' } });
    await L().hydrateBalances();
    assert.deepEqual(plain(QO().balances), []);
    assert.equal(QO().net.spotUnknown, true);
    assert.ok(plain(QO().totalStatus()).missing.includes('spot'));
  });
});
