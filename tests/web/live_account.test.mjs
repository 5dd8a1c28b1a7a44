// The account half of the live data over a small market model and scripted
// operations, on a fake clock: order answers with the size hold, the
// empty-answer guard, order events over slower reads, the completeness of
// the picture, sub-account streams.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { installClock } from './lib/clock.mjs';
import { createAccountLive, shapeOrder, shapePosition } from '../../web/lib/internal/live-account.js';

const T0 = 1_700_000_000_000;
const err = (status, code) => Object.assign(new Error('x'), { status, code: code || 'http' });

function fixture({ sel = null } = {}) {
  const win = { Date: {} };
  const clock = installClock(win, T0);
  const QO = { markets: [{ id: 'btcusdt-perp', base: 'BTC', last: 64000 }], balances: [], openOrders: [], positions: [], walletBreakdown: {}, byPrice: (a) => (a === 'USDT' ? 1 : a === 'BTC' ? 64000 : 0) };
  QO.spotValue = () => QO.balances.reduce((s, b) => s + b.balance * b.price, 0);
  const answers = {
    balances: () => [{ currency: 'usdt', balance: '100', locked: '5' }],
    futuresAccount: () => ({ balance: '1000', available_balance: '900', available_to_open: '' }),
    positions: () => [],
    openOrders: () => [],
    futuresOrders: () => [],
    activeStakesOrNull: () => [],
    futuresMyTrades: () => [],
  };
  const calls = [];
  const api = {};
  for (const k of Object.keys(answers)) {
    api[k] = (...a) => {
      calls.push(k);
      return new Promise((res, rej) => win.setTimeout(() => { try { res(answers[k](...a)); } catch (e) { rej(e); } }, 10));
    };
  }
  const state = { sel, supported: true, authed: true };
  const acct = { selected: () => state.sel, supported: () => state.supported, list: async () => [] };
  let events = 0;
  const live = createAccountLive({
    now: () => win.Date.now(),
    setTimeout: win.setTimeout, clearTimeout: win.clearTimeout,
    qo: () => QO, api: () => api, acct: () => acct,
    authed: () => state.authed,
    emit: () => { events += 1; },
  });
  return { live, QO, answers, calls, clock, state, events: () => events };
}
const pos = (size, extra) => ({ market_id: 'btcusdt-perp', side: 'long', size: String(size), entry_price: '60000', ...extra });

describe('order answers and the size hold', () => {
  test('a reduce-only close shows the rest at once and holds it against slower reads', async () => {
    const f = fixture();
    f.answers.positions = () => [pos(1)];
    await Promise.all([f.live.hydratePositions(), f.clock.tick(20)]);
    assert.equal(f.QO.positions[0].size, 1);

    f.live.applyOrder({ id: 'c1', market_id: 'btcusdt-perp', side: 'sell', order_type: 'market', reduce_only: 'true', filled_quantity: '0.4', quantity: '1', status: 'partially_filled' }, {});
    assert.equal(f.QO.positions[0].size, 0.6, 'at once');
    assert.deepEqual(f.QO.openOrders.map((o) => o.id), ['c1'], 'the part-filled order is open');

    // A read within 5 s that still says 1.0 shows the held size.
    let p = f.live.hydratePositions();
    await f.clock.tick(20);
    await p;
    assert.equal(f.QO.positions[0].size, 0.6);

    // The cancel answer repeats the cumulative fill: only what was not yet
    // taken off counts, so the position keeps 0.6.
    f.live.applyOrder({ id: 'c1', market_id: 'btcusdt-perp', side: 'sell', order_type: 'market', reduce_only: true, filled_quantity: '0.4', quantity: '1', status: 'cancelled' });
    assert.equal(f.QO.positions[0].size, 0.6);
    assert.deepEqual(f.QO.openOrders, []);

    // A fill re-reads positions and balances after 1.2 s; a report of 0.6 or less ends the hold.
    f.answers.positions = () => [pos(0.6)];
    const before = f.calls.length;
    await f.clock.tick(1200);
    assert.deepEqual(f.calls.slice(before).filter((c) => c === 'positions' || c === 'balances'), ['positions', 'balances']);
    await f.clock.tick(20);
    f.answers.positions = () => [pos(0.8)];
    p = f.live.hydratePositions();
    await f.clock.tick(20);
    await p;
    assert.equal(f.QO.positions[0].size, 0.8, 'the hold ended: the server report stands');
  });

  test('a full close drops the position, later reads inside 5 s keep it out, the hold expires', async () => {
    const f = fixture();
    f.answers.positions = () => [pos(0.5, { position_id: '7', position_mode: 'multi' })];
    await Promise.all([f.live.hydratePositions(), f.clock.tick(20)]);
    f.live.applyOrder({ id: 'c2', market_id: 'btcusdt-perp', side: 'sell', order_type: 'market', reduce_only: true, filled_quantity: '0.5', status: 'filled' }, { position_id: 7 });
    assert.deepEqual(f.QO.positions, []);
    let p = f.live.hydratePositions();
    await f.clock.tick(20);
    await p;
    assert.deepEqual(f.QO.positions, [], 'held at 0');
    await f.clock.tick(5000);
    p = f.live.hydratePositions();
    await f.clock.tick(20);
    await p;
    assert.equal(f.QO.positions.length, 1, 'after 5 s the server report counts again');
  });

  test('trigger orders and answers without an id change no position', () => {
    const f = fixture();
    f.QO.positions.push(shapePosition(pos(1), null, 'main'));
    f.live.applyOrder({ id: 's1', market_id: 'btcusdt-perp', side: 'sell', order_type: 'stop_market', reduce_only: true, filled_quantity: '1', status: 'open' });
    f.live.applyOrder({ market_id: 'btcusdt-perp', side: 'sell', reduce_only: true, filled_quantity: '1' });
    assert.equal(f.QO.positions[0].size, 1);
  });
});

describe('reads', () => {
  test('one empty answer keeps the lists, the second in a row empties them', async () => {
    const f = fixture();
    f.answers.positions = () => [pos(1)];
    f.answers.futuresOrders = (s) => (s === 'open' ? [{ id: 9, market_id: 'btcusdt-perp', side: 'buy', order_type: 'limit', quantity: '1', status: 'open' }] : []);
    const both = async () => { const p = Promise.all([f.live.hydratePositions(), f.live.hydrateOpenOrders()]); await f.clock.tick(20); await p; };
    await both();
    assert.deepEqual([f.QO.positions.length, f.QO.openOrders.length], [1, 1]);
    f.answers.positions = () => [];
    f.answers.futuresOrders = () => [];
    await both();
    assert.deepEqual([f.QO.positions.length, f.QO.openOrders.length], [1, 1], 'one empty answer');
    await both();
    assert.deepEqual([f.QO.positions.length, f.QO.openOrders.length], [0, 0], 'the second');
  });

  test('an order closed by a stream message stays out of a read that started before it', async () => {
    const f = fixture();
    const row = { id: '55', market_id: 'btcusdt-perp', side: 'buy', order_type: 'limit', quantity: '1', status: 'open' };
    f.answers.futuresOrders = (s) => (s === 'open' ? [row] : []);
    const p = f.live.hydrateOpenOrders();
    await f.clock.tick(5);
    f.live.handle('futures_order', { ...row, status: 'cancelled' });
    await f.clock.tick(20);
    await p;
    assert.deepEqual(f.QO.openOrders, []);
    // A read that starts after the event shows what the server says.
    await f.clock.tick(30000);
    const q = f.live.hydrateOpenOrders();
    await f.clock.tick(20);
    await q;
    assert.deepEqual(f.QO.openOrders.map((o) => o.id), ['55']);
  });

  test('a server that wants a newer client closes the positions gate', async () => {
    const f = fixture();
    f.QO.positions.push(shapePosition(pos(1), null, 'main'));
    f.answers.positions = () => { throw err(426); };
    const p = f.live.hydratePositions();
    await f.clock.tick(20);
    await p;
    assert.deepEqual([f.QO.positionsGate, f.QO.positions.length], ['update', 0]);
  });

  test('a positions read under way when the stream changed a position does not undo it; a re-read follows', async () => {
    const f = fixture();
    f.answers.positions = () => [pos(1)];
    const p = f.live.hydratePositions();
    f.live.handle('futures_position', { ...pos(1.004) });
    await f.clock.tick(20);
    await p;
    assert.equal(f.QO.positions[0].size, 1.004, 'the older answer is dropped');
    f.answers.positions = () => [pos(1.004)];
    const before = f.calls.filter((c) => c === 'positions').length;
    await f.clock.tick(10_000);
    assert.ok(f.calls.filter((c) => c === 'positions').length > before, 'read again');
    assert.equal(f.QO.positions[0].size, 1.004);
  });

  test('a read for an account no longer chosen is dropped', async () => {
    const f = fixture({ sel: 'AC0000000000aa' });
    f.answers.positions = () => [pos(2)];
    const p = f.live.hydratePositions();
    f.state.sel = 'AC0000000000bb';
    await f.clock.tick(20);
    await p;
    assert.deepEqual(f.QO.positions, []);
  });
});

describe('completeness of the account picture', () => {
  async function hydrate(f) { const p = f.live.hydrateBalances(); await f.clock.tick(20); await p; }

  test('balances shaped, wallet live, every part ok', async () => {
    const f = fixture();
    await hydrate(f);
    assert.deepEqual(f.QO.balances, [{ asset: 'USDT', name: 'USDT', balance: 105, available: 100, in_order: 5, price: 1 }]);
    const w = f.QO.walletBreakdown;
    assert.deepEqual([w.futures, w.futuresAvailable, w.availableToOpen, w._live, w._acct, w.spot], [1000, 900, null, true, null, 105]);
    assert.deepEqual(f.live.totalStatus(), { ready: true, partial: false, missing: [] });
    assert.equal(f.live.balancesUnknown(), false);
  });

  test('a refused balances read leaves spot unknown, not complete and empty', async () => {
    for (const status of [403, 422, 503, 0]) {
      const f = fixture();
      f.answers.balances = () => { throw err(status); };
      await hydrate(f);
      assert.equal(f.QO.net.spotUnknown, true, `status ${status}`);
      assert.equal(f.live.balancesUnknown(), true);
      assert.deepEqual(f.live.totalStatus(), { ready: true, partial: true, missing: ['spot'] }, `status ${status}`);
    }
    const f = fixture();
    await hydrate(f);
    f.answers.balances = () => { throw err(403); };
    await hydrate(f);
    assert.deepEqual([f.QO.net.spotUnknown, f.live.totalStatus().partial, f.QO.balances.length], [false, false, 1], 'after a success a failure changes nothing shown');
  });

  test('pending parts count as missing after 12 s; futures failure before the first answer', async () => {
    const f = fixture();
    f.answers.futuresAccount = () => new Promise(() => {});
    f.answers.activeStakesOrNull = () => { throw err(500); };
    f.QO.markets[0].last = 0;
    const p = f.live.hydrateBalances();
    await f.clock.tick(20);
    void p;
    assert.deepEqual(f.live.totalStatus(), { ready: false, partial: true, missing: ['earn'] });
    await f.clock.tick(12000);
    assert.deepEqual(f.live.totalStatus(), { ready: true, partial: true, missing: ['earn', 'futures', 'prices'] });

    const g = fixture();
    g.answers.futuresAccount = () => { throw err(502); };
    await hydrate(g);
    assert.deepEqual([g.QO.net.futUnknown, g.live.totalStatus().missing], [true, ['futures']]);
  });

  test('signed out: everything empty and the picture complete', async () => {
    const f = fixture();
    await hydrate(f);
    f.state.authed = false;
    await hydrate(f);
    assert.deepEqual([f.QO.balances.length, f.QO.walletBreakdown.futures, f.live.totalStatus().ready], [0, 0, true]);
  });
});

describe('private streams', () => {
  test('main streams apply while no sub-account is chosen; the twins only for the chosen one', () => {
    const f = fixture();
    f.live.handle('futures_position', { ...pos(1), funding_fee: '2', opened_at: 5 });
    f.live.handle('futures_position', { ...pos(1.5) });
    assert.deepEqual([f.QO.positions.length, f.QO.positions[0].size, f.QO.positions[0].funding_fee, f.QO.positions[0].opened_at], [1, 1.5, 2, 5], 'missing fields kept from the position it replaces');
    f.live.handle('futures_position_pnl', { market_id: 'btcusdt-perp', mark_price: '65000', unrealized_pnl: '7.5', liquidation_price: '0' });
    assert.deepEqual([f.QO.positions[0].mark_price, f.QO.positions[0].unrealized_pnl, f.QO.positions[0].liquidation_price], [65000, 7.5, null]);
    f.live.handle('futures_acct_position', { ...pos(3), account_id: 'AC0000000000aa' });
    assert.equal(f.QO.positions[0].size, 1.5, 'a twin is ignored without a chosen sub-account');

    f.state.sel = 'AC0000000000aa';
    f.live.handle('futures_position', { ...pos(9) });
    f.live.handle('futures_acct_position', { ...pos(3), account_id: 'AC0000000000bb' });
    assert.equal(f.QO.positions[0].size, 1.5);
    f.live.handle('futures_acct_position', { ...pos(3), account_id: 'AC0000000000aa' });
    assert.deepEqual([f.QO.positions[0].size, f.QO.positions[0]._acct], [3, 'AC0000000000aa']);
    f.live.handle('futures_acct_position', { ...pos(0), account_id: 'AC0000000000aa', status: 'closed' });
    assert.deepEqual(f.QO.positions, []);
  });
});

describe('exact fees of a position', () => {
  test('summed from own fills since the opening, a fill before it pro-rated; stale once the size moves', async () => {
    const f = fixture();
    const open = T0 - 60000;
    f.answers.positions = () => [pos(1, { opened_at: Math.floor(open / 1000), user_uid: 'U1', realized_pnl: '0' })];
    const at = (ms) => new Date(ms).toISOString();
    f.answers.futuresMyTrades = () => [
      { market_id: 'btcusdt-perp', created_at: at(open - 5000), role: 'taker', maker_side: 'sell', taker_fee: '9', quantity: '1' },
      { market_id: 'ethusdt-perp', created_at: at(open + 10), role: 'taker', maker_side: 'sell', taker_fee: '9', quantity: '1' },
      { market_id: 'btcusdt-perp', created_at: at(open - 100), role: 'taker', maker_side: 'sell', taker_fee: '0.4', quantity: '2' },
      { market_id: 'btcusdt-perp', created_at: at(open + 2000), role: 'maker', maker_side: 'sell', maker_fee: '0.1', quantity: '0.5' },
    ];
    const p = f.live.hydratePositions();
    await f.clock.tick(40);
    await p;
    // The first fill opened 2, half a unit went later: 1.5 of its 2 count.
    const exact = f.live.posFeeExact(f.QO.positions[0]);
    assert.ok(Math.abs(exact.fees - (0.4 * 1.5 / 2 + 0.1)) < 1e-12, JSON.stringify(exact));
    assert.equal(exact.fresh, true);
    assert.equal(f.live.posFeeExact({ ...f.QO.positions[0], size: 0.5 }).fresh, false);
    const reads = f.calls.filter((c) => c === 'futuresMyTrades').length;
    await Promise.all([f.live.feePass(), f.clock.tick(20)]);
    assert.equal(f.calls.filter((c) => c === 'futuresMyTrades').length, reads, 'a matching signature reads nothing');
  });

  test('no own fill retries after five minutes, a failed read after thirty seconds', async () => {
    const f = fixture();
    f.QO.positions.push(shapePosition(pos(1, { opened_at: T0 - 1000, user_uid: 'U1' }), null, 'main'));
    const count = () => f.calls.filter((c) => c === 'futuresMyTrades').length;
    const pass = async () => { await Promise.all([f.live.feePass(), f.clock.tick(20)]); };
    await pass();
    assert.equal(count(), 1);
    assert.equal(f.live.posFeeExact(f.QO.positions[0]), null);
    await f.clock.tick(299000);
    await pass();
    assert.equal(count(), 1, 'waits for its retry time');
    f.answers.futuresMyTrades = () => { throw err(503); };
    await f.clock.tick(1000);
    await pass();
    assert.equal(count(), 2);
    await f.clock.tick(29000);
    await pass();
    assert.equal(count(), 2);
    await f.clock.tick(1000);
    await pass();
    assert.equal(count(), 3);
  });
});

test('record shapes', () => {
  const o = shapeOrder({ uuid: 12, market_id: 'btcusdt-perp', side: 'long', order_type: 'STOP_MARKET', price_protect: 'false', reduce_only: 'true', tif: 'IOC', origin_volume: '2', executed_volume: '1', updated_at: 1700000000 }, 'AC0000000000aa');
  assert.deepEqual([o.id, o.side_raw, o.side, o.order_type, o.price_protect, o.reduce_only, o.trigger_by, o.time_in_force, o.market, o.qty, o.filled, o.status, o.time, o._acct],
    ['12', 'buy', 'buy', 'stop_market', false, true, 'mark', 'ioc', 'BTCUSDT PERP', '2', '1', 'open', 1700000000000, 'AC0000000000aa']);
  const p = shapePosition({ market_id: 'ethusdt-perp', SIDE: 'x', quantity: '2', avg_entry_price: '3000', fee_paid: '1.5', realized_pnl: '4', liq_price: '2500' }, null);
  assert.deepEqual([p.base, p.quote, p.side, p.size, p.entry_price, p.leverage, p.margin_mode, p._feeSig, p.liquidation_price, p._acct], ['ETH', 'USDT', 'long', 2, 3000, 1, 'Cross', '2|4', 2500, 'main']);
});
