// The terminal facade's trading half against the stand-in's order engine over
// real TLS inside the sandbox: the whole data layer runs in the page (market
// model and live markets, account half, send guard, order types) and OX.Trade
// drives it: place with protective legs, move, cancel, close and reverse in
// one-way and two-way mode, a refused re-placement, a refused cancel, a
// position's stop, target and trailing stop, breakeven, close by the opposite
// ticket and close all, a mode switch refused with its blockers, and a copy
// account.
//   tests/sandbox/run -- node --test tests/e2e/trade_exchange.test.mjs
import { describe, test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closePage } from '../web/lib/page.mjs';
import { desktopConfig, nativeMarker } from '../web/lib/config.mjs';
import { until } from './lib/desk.mjs';
import { TRADER as USER, nodeFetch, pageSockets, syncXhr } from './lib/exchange.mjs';

const inside = process.env.VLT_SANDBOX === '1';
const ROOT = 'https://api.veltra.ee';
const COPY = 'AC0000000000c1';
const SUB = 'AC0000000000a1';
const BTC = 'BTC/USDT';

const post = async (path, body) => (await fetch(ROOT + path, { method: 'POST', body: JSON.stringify(body ?? {}) })).json();
const get = async (path) => (await fetch(ROOT + path)).json();
const plain = (v) => JSON.parse(JSON.stringify(v ?? null));

const net = pageSockets();

let w;
let toasts;
let rejects;
function page() {
  net.accepting = true;
  w = openPage({
    url: 'vlt://localhost/index.html',
    modules: ['02-stepdp.js', '05-i18n.js', '10-http.js', '15-api.js', '20-ws.js', '30-qo.js', '35-live.js', '38-live-account.js', '40-acct.js', '45-intent.js', '46-ot.js', '47-tpsl.js', '50-ox.js'],
    before(win) {
      win.VLT_CONFIG = desktopConfig({ wsUrl: 'wss://ws.veltra.ee/api/v2/ranger/ws', notifWsUrl: 'wss://ws.veltra.ee/api/v2/notifications/ws', defaultFuturesMarket: 'btcusdt-perp', defaultSpotMarket: 'btcusdt' });
      nativeMarker(win);
      win.fetch = nodeFetch();
      win.__vltProClientPrefix = 'qop-';
      syncXhr(win);
      win.WebSocket = net.Socket;
    },
  });
  return w;
}
const OX = () => w.OX;
const T = () => w.OX.Trade;
const engineOrders = async (account) => (await get('/__test/engine/orders' + (account ? '?account=' + account : ''))).orders;
const openOf = async () => (await engineOrders()).filter((o) => ['open', 'trigger_pending', 'partially_filled'].includes(o.status));
const positions = () => plain(w.QO.positions).filter((p) => p.market_id === 'btcusdt-perp').map((p) => [p.side, Number(Number(p.size).toFixed(6))]).sort();
async function rebuilt() {
  await w.VLT_LIVE.hydrateAccount();
  T().rebuild(true);
}

describe('trading facade against the order engine', { skip: !inside && 'runs inside the sandbox' }, () => {
  beforeEach(async () => {
    await post('/__ctl/reset');
    await post('/__ctl/knobs', { market: { frozen: true } });
    await post('/__test/engine/price', { market: 'btcusdt-perp', bid: 99990, ask: 100010, mark: 100000, last: 100000 });
    page();
    await w.VLT_API.signin(USER);
    await new Promise((r) => OX().ready(r));
    OX().start();
    toasts = [];
    rejects = [];
    OX().on('toast', (x) => toasts.push(x.text));
    OX().on('reject', (x) => rejects.push(x));
    await until(() => T().modeInfo().loaded, { what: 'the position mode' });
    await rebuilt();
  });
  afterEach(async () => {
    net.accepting = false;
    if (w && w.VLT_WS) w.VLT_WS.stop();
    if (w) await closePage(w);
    net.endAll();
    w = null;
    await post('/__ctl/reset');
  });

  test('a market entry with stop and target: filled, then its two close legs rest on the engine', async () => {
    assert.ok(OX().sym[BTC], 'the stand-in\'s market is a view');
    assert.equal(T().modeOf(), 'netting');
    const r = await T().market(BTC, 1, 0.01, { sl: 80000, tp: 120000 });
    assert.equal(r.ok, true, JSON.stringify(rejects));
    assert.equal(r.order.status, 'filled');
    await r.legs;
    const legs = (await openOf()).sort((a, b) => a.order_type.localeCompare(b.order_type)).reverse().map((o) => [o.order_type, o.side, Number(o.stop_price), o.reduce_only, o.close_on_trigger, o.client_order_id]);
    assert.deepEqual(legs, [
      ['take_profit_market', 'sell', 120000, true, true, r.order.client_order_id + '-tp'],
      ['stop_market', 'sell', 80000, true, true, r.order.client_order_id + '-sl'],
    ]);
    await rebuilt();
    const p = T().positions.find((x) => x.sym === BTC);
    assert.deepEqual([p.size, p.sl, p.tp], [0.26, 80000, 120000], 'in one-way mode the legs show as the position\'s levels');
    assert.equal(T().orders.length, 0, 'and not as orders');
    assert.ok(toasts.some((x) => /^Filled: Long 0\.01 lot BTC\/USDT at 100,010\.0$/.test(x)), toasts.join(' | '));
  });

  test('an entry the engine rejects sends no legs', async () => {
    // A post-only buy above the ask would take liquidity: the engine rejects or cancels it.
    const r = await T().pending(BTC, 1, 0.01, 100020, { type: 'limit', postOnly: true, sl: 80000 });
    assert.equal(r.ok, true);
    assert.ok(['rejected', 'cancelled'].includes(r.order.status), r.order.status);
    await r.legs;
    assert.deepEqual(await openOf(), []);
    const posts = (await get('/__ctl/log')).filter((q) => q.method === 'POST' && q.path === '/api/v2/futures/orders');
    assert.equal(posts.length, 1, 'only the entry went out');
  });

  test('move a protective stop, cancel a resting limit, close part, close all and reverse', async () => {
    const stop = await T().pending(BTC, -1, 0.1, 90000, { type: 'stop', reduceOnly: true });
    const limit = await T().pending(BTC, 1, 0.01, 50000, { type: 'limit' });
    assert.deepEqual([stop.ok, limit.ok], [true, true]);
    await rebuilt();
    const r = await T().modifyOrder(stop.order.id, { price: 91000 });
    assert.deepEqual(plain(r), { ok: true });
    const resting = await openOf();
    assert.deepEqual(resting.map((o) => [o.order_type, Number(o.stop_price || o.price)]).sort(), [['limit', 50000], ['stop_market', 91000]]);
    const byId = Object.fromEntries((await engineOrders()).map((o) => [o.id, o.status]));
    assert.equal(byId[stop.order.id], 'cancelled', 'the old stop went only after the new one was placed');

    await rebuilt();
    assert.deepEqual(plain(await T().cancel(limit.order.id)), { ok: true });
    assert.deepEqual((await openOf()).map((o) => o.order_type), ['stop_market']);

    const pid = T().positions.find((x) => x.sym === BTC).id;
    assert.equal((await T().close(pid, 0.05)).ok, true);
    await rebuilt();
    assert.deepEqual(positions(), [['long', 0.2]]);
    assert.equal((await T().reverse(pid)).ok, true);
    await rebuilt();
    assert.deepEqual(positions(), [['short', 0.2]]);
    const sid = T().positions.find((x) => x.sym === BTC).id;
    assert.equal((await T().close(sid)).ok, true);
    await rebuilt();
    assert.deepEqual(positions(), []);
  });

  test('a re-placement refused twice puts the old stop back; a refused cancel leaves two live and says so', async () => {
    const stop = await T().pending(BTC, -1, 0.1, 90000, { type: 'stop', reduceOnly: true });
    await rebuilt();
    await post('/__ctl/knobs', { engine: { refuse: { times: 2 } } });
    const r = await T().modifyOrder(stop.order.id, { price: 91000 });
    assert.equal(r.ok, false);
    assert.match(r.msg, /^The new order was refused; your old order is back\./);
    let live = await openOf();
    assert.deepEqual(live.map((o) => [o.order_type, Number(o.stop_price), o.reduce_only]), [['stop_market', 90000, true]], 'protected throughout, at the old level');
    assert.notEqual(live[0].id, stop.order.id);

    await rebuilt();
    await post('/__ctl/knobs', { engine: { cancelRefuse: { times: 1 } } });
    const r2 = await T().modifyOrder(live[0].id, { price: 92000 });
    assert.equal(r2.twoLive, true);
    assert.match(r2.msg, /two protective orders are live/);
    live = await openOf();
    assert.deepEqual(live.map((o) => Number(o.stop_price)).sort(), [90000, 92000]);
  });

  test('two-way mode: entries and closes carry their position side; reverse and isolated margin are refused', async () => {
    // The sub-account is flat, so its mode can change.
    await w.VLT_ACCT.list();
    w.VLT_ACCT.activate();
    w.VLT_ACCT.select(SUB);
    await until(() => T().active === SUB && T().modeInfo().loaded, { what: 'the sub-account and its mode' });
    await rebuilt();
    assert.deepEqual(positions(), []);
    const m = await T().setPosMode('hedge');
    assert.equal(m.ok, true, m.msg);
    assert.equal(T().modeOf(), 'hedge');
    assert.equal((await T().market(BTC, 1, 0.02)).ok, true);
    assert.equal((await T().market(BTC, -1, 0.01)).ok, true);
    await rebuilt();
    assert.deepEqual(positions(), [['long', 0.02], ['short', 0.01]]);
    const long = T().positions.find((x) => x.side > 0);
    assert.equal((await T().reverse(long.id)).msg, 'A position is reversed in One-way mode only.');
    assert.equal((await T().setMode(BTC, 'isolated')).msg, 'Two-way and Multi accounts use cross margin only.');
    assert.equal((await T().close(long.id, 0.01)).ok, true);
    await rebuilt();
    assert.deepEqual(positions(), [['long', 0.01], ['short', 0.01]]);
    const sent = (await get('/__ctl/log')).filter((q) => q.method === 'POST' && q.path === '/api/v2/futures/orders').map((q) => JSON.parse(q.body));
    assert.deepEqual(sent.slice(-3).map((b) => [b.side, b.position_side, b.margin_mode, b.reduce_only]), [['buy', 'long', 'cross', false], ['sell', 'short', 'cross', false], ['sell', 'long', 'cross', true]]);
  });

  test('stop, target and trailing stop of a position: each new leg rests before the old one goes; breakeven; removal', async () => {
    const pid = () => T().positions.find((x) => x.sym === BTC).id;
    const legs = async () => (await openOf()).map((o) => [o.order_type, Number(o.stop_price || o.trail_amount), o.close_on_trigger]).sort();
    let r = await T().setLevels(pid(), { sl: 90000, tp: 120000 });
    assert.equal(r.ok, true, r.msg);
    assert.deepEqual(await legs(), [['stop_market', 90000, true], ['take_profit_market', 120000, true]]);
    await rebuilt();
    const p = T().positions.find((x) => x.sym === BTC);
    assert.deepEqual([p.sl, p.tp], [90000, 120000]);
    const oldStop = (await openOf()).find((o) => o.order_type === 'stop_market');

    await post('/__ctl/log/clear');
    r = await T().setLevels(pid(), { sl: 92000, tp: 120000 });
    assert.equal(r.ok, true, r.msg);
    assert.deepEqual(await legs(), [['stop_market', 92000, true], ['take_profit_market', 120000, true]], 'the unchanged target stays as it was');
    const writes = (await get('/__ctl/log')).filter((q) => q.method !== 'GET' && q.path.startsWith('/api/v2/futures/orders')).map((q) => q.method + ' ' + q.path.replace(/\d+$/, 'ID'));
    assert.deepEqual(writes, ['POST /api/v2/futures/orders', 'DELETE /api/v2/futures/orders/ID'], 'placed first, then the old stop cancelled');
    const byId = Object.fromEntries((await engineOrders()).map((o) => [o.id, o.status]));
    assert.equal(byId[oldStop.id], 'cancelled');

    await rebuilt();
    r = await T().breakeven(pid());
    assert.equal(r.ok, true, r.msg);
    assert.deepEqual((await legs()).filter((l) => l[0] === 'stop_market'), [['stop_market', 96000, true]], 'no break-even price from the engine: the stop goes to the entry');

    await rebuilt();
    r = await T().setLevels(pid(), { tp: null, trail: 1500 });
    assert.equal(r.ok, true, r.msg);
    assert.deepEqual(await legs(), [['stop_market', 96000, true], ['trailing_stop', 1500, true]]);
    assert.ok(toasts.includes('BTC/USDT: stop and target saved.'), toasts.join(' | '));

    await rebuilt();
    await post('/__ctl/knobs', { engine: { refuse: { times: 1 } } });
    r = await T().setLevels(pid(), { sl: 97000 });
    assert.equal(r.ok, false);
    assert.deepEqual((await legs()).filter((l) => l[0] === 'stop_market'), [['stop_market', 96000, true]], 'a refused new stop leaves the old one resting');

    await rebuilt();
    await post('/__ctl/knobs', { engine: { cancelRefuse: { times: 1 } } });
    r = await T().setLevels(pid(), { sl: 97000 });
    assert.equal(r.twoLive, true);
    assert.match(r.msg, /two protective orders are live/);
    assert.deepEqual((await legs()).filter((l) => l[0] === 'stop_market'), [['stop_market', 96000, true], ['stop_market', 97000, true]]);
  });

  test('two-way mode: close by the opposite ticket, then close all one after another; the sub-account reports its mode', async () => {
    await w.VLT_ACCT.list();
    w.VLT_ACCT.select(SUB);
    await until(() => T().active === SUB && T().modeInfo().loaded, { what: 'the sub-account and its mode' });
    await rebuilt();
    assert.equal((await T().setPosMode('hedge')).ok, true);
    await T().loadAccountModes(true);
    assert.equal(T().acc(SUB).mode, 'hedge');
    assert.equal((await T().market(BTC, 1, 0.03)).ok, true);
    assert.equal((await T().market(BTC, -1, 0.01)).ok, true);
    await rebuilt();
    const long = T().positions.find((x) => x.side > 0);
    const short = T().positions.find((x) => x.side < 0);
    assert.deepEqual(plain(OX().hedgeLines()), ['BTC/USDT: hedged 0.01 · net Long 0.02']);
    assert.equal((await T().closeByPair(long.id, long.id)).ok, false);
    const r = await T().closeByPair(long.id, short.id);
    assert.equal(r.ok, true, r.msg);
    await rebuilt();
    assert.deepEqual(positions(), [['long', 0.02]]);
    const sent = (await get('/__ctl/log')).filter((q) => q.path === '/api/v2/futures/positions/close_by').map((q) => JSON.parse(q.body));
    assert.deepEqual(sent, [{ position_id: Number(long.pid), by_position_id: Number(short.pid) }]);
    assert.ok(toasts.includes('BTC/USDT: closed by the opposite ticket.'), toasts.join(' | '));

    assert.equal((await T().market(BTC, -1, 0.01)).ok, true);
    await rebuilt();
    assert.deepEqual(plain(await T().closeBy(() => true)), { c: 2 });
    await rebuilt();
    assert.deepEqual(positions(), []);
    assert.ok(toasts.includes('2 positions closed.'), toasts.join(' | '));
    assert.deepEqual(plain(await T().closeBy(() => true)), { c: 0 });
  });

  test('a mode switch the engine refuses names what blocks it', async () => {
    const r = await T().setPosMode('hedge');
    assert.equal(r.ok, false);
    assert.deepEqual(plain(r.blockers).map((b) => OX().pmBlocker(b)).map((b) => [b.text, b.action && b.action.label]), [['Close the open positions (1)', 'Close all…']]);
    assert.equal(T().modeOf(), 'netting');
  });

  test('a copy account: the facade refuses before sending, and the engine refuses it too', async () => {
    await w.VLT_ACCT.list();
    w.VLT_ACCT.activate();
    w.VLT_ACCT.select(COPY);
    T().buildAccounts();
    assert.equal(T().acc().readOnly, true);
    await post('/__ctl/log/clear');
    const r = await T().market(BTC, 1, 0.01);
    assert.match(r.msg, /^This is a copy account/);
    assert.equal((await T().setPosMode('hedge')).ok, false);
    const writes = (await get('/__ctl/log')).filter((q) => q.method !== 'GET');
    assert.deepEqual(writes.map((q) => q.path), [], 'nothing was sent');
    // The stand-in holds the same line when a request reaches it.
    const direct = await w.VLT_HTTP.futures.post('/orders', { market_id: 'btcusdt-perp', side: 'buy', order_type: 'market', quantity: '0.01' }, { headers: { 'X-Account-Id': COPY } }).then(() => null, (e) => e);
    assert.equal(direct && direct.status, 403);
    assert.deepEqual(await engineOrders(COPY), []);
  });
});
