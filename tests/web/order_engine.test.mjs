// The stand-in's order engine on fixed quotes: fills and fees, resting and
// triggered orders, reduce-only caps, hedge mode, funding, liquidation price,
// sub-accounts and copy accounts, and one order per client order id.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { createEngine } from '../exchange/sim/engine.mjs';

const U = 'ID1';
function make({ tiers } = {}) {
  const quotes = { m: { bid: 99, ask: 101, mark: 100, last: 100 } };
  const events = [];
  const e = createEngine({ quote: (id) => quotes[id] || null, market: (id) => (quotes[id] ? { tick: 0.1, lot: 0.001, tiers } : null), now: () => 1_700_000_000_000, onEvent: (uid, stream, p) => events.push([stream, p.status ?? p.size ?? p.balance, p.account_id]) });
  e.seed(U, { balance: 1000, subs: [{ account_id: 'AC0000000000a1', balance: 100 }, { account_id: 'AC0000000000c1', kind: 'copy', balance: 50 }] });
  const move = (q) => { Object.assign(quotes.m, q); e.sweep(); };
  const pos = (acct = 'main') => e.positions(U, acct).map((p) => [p.side, Number(p.size), Number(p.entry_price)]);
  return { e, move, pos, events, quotes };
}
const refused = (fn) => { try { fn(); } catch (err) { return [err.status, err.body.error]; } return null; };

describe('order engine', () => {
  test('market and limit fills with taker and maker fees', () => {
    const { e, move, pos } = make();
    const m = e.place(U, 'main', { market_id: 'm', side: 'buy', order_type: 'market', quantity: '2', leverage: 10 });
    assert.deepEqual([m.status, m.filled_quantity, m.avg_price], ['filled', '2', '101']);
    assert.deepEqual(pos(), [['long', 2, 101]]);
    assert.equal(Number(e.accountAnswer(U, 'main').balance), Number((1000 - 2 * 101 * 0.0005).toFixed(2)));

    const l = e.place(U, 'main', { market_id: 'm', side: 'sell', order_type: 'limit', quantity: '1', price: '105', reduce_only: true });
    assert.equal(l.status, 'open');
    move({ bid: 106, ask: 107, mark: 106.5 });
    const [after] = e.orders(U, 'main', { status: 'filled' }).filter((o) => o.id === l.id);
    assert.deepEqual([after.avg_price, pos()], ['105', [['long', 1, 101]]], 'a resting order fills at its price when the market crosses it');
    const t = e.trades(U, 'main');
    assert.deepEqual([t[0].maker_fee, t[0].taker_fee, t[0].realized_pnl], [String(105 * 0.0002), '0', '4']);
  });

  test('time in force and post-only', () => {
    const { e } = make();
    const rows = [
      [{ order_type: 'limit', price: '100', time_in_force: 'ioc' }, 'cancelled', '0'],
      [{ order_type: 'fok', price: '102' }, 'filled', '1'],
      [{ order_type: 'limit', price: '102', post_only: true }, 'cancelled', '0'],
      [{ order_type: 'limit', price: '100', post_only: true }, 'open', '0'],
    ];
    for (const [b, status, filled] of rows) {
      const o = e.place(U, 'main', { market_id: 'm', side: 'buy', quantity: '1', ...b });
      assert.deepEqual([o.status, o.filled_quantity], [status, filled], JSON.stringify(b));
    }
  });

  test('stop and take-profit orders fire on their trigger price', () => {
    const { e, move, pos } = make();
    e.place(U, 'main', { market_id: 'm', side: 'buy', order_type: 'market', quantity: '1' });
    const sl = e.place(U, 'main', { market_id: 'm', side: 'sell', order_type: 'stop_market', quantity: '1', stop_price: '95', reduce_only: true, trigger_by: 'mark' });
    const tp = e.place(U, 'main', { market_id: 'm', side: 'sell', order_type: 'take_profit_market', quantity: '1', stop_price: '110', reduce_only: true, trigger_by: 'last' });
    assert.deepEqual([sl.status, tp.status], ['trigger_pending', 'trigger_pending']);
    move({ mark: 108, last: 111, bid: 110, ask: 112 });
    const byId = (id) => e.orders(U, 'main').find((o) => o.id === id);
    assert.deepEqual([byId(tp.id).status, byId(tp.id).avg_price, byId(sl.id).filled_quantity], ['filled', '110', '0'], 'the last price fired the take-profit; the mark did not reach the stop');
    assert.deepEqual(pos(), []);
    move({ mark: 94, bid: 93, ask: 95 });
    assert.deepEqual([byId(sl.id).status, byId(sl.id).filled_quantity, pos()], ['cancelled', '0', []], 'a reduce-only stop with nothing left to close ends without a fill');
  });

  test('a position gone flat takes its reduce-only and close-on-trigger orders with it, and only those', () => {
    const { e, move, pos, events } = make();
    const place = (b) => e.place(U, 'main', { market_id: 'm', quantity: '1', ...b });
    place({ side: 'buy', order_type: 'market' });
    const sl = place({ side: 'sell', order_type: 'stop_market', stop_price: '95', reduce_only: true });
    const tp = place({ side: 'sell', order_type: 'take_profit_market', stop_price: '120', close_on_trigger: true });
    const roLimit = place({ side: 'sell', order_type: 'limit', price: '130', reduce_only: true });
    const entry = place({ side: 'buy', order_type: 'limit', price: '90' });
    const byId = (id) => e.orders(U, 'main').find((o) => o.id === id).status;
    events.length = 0;
    place({ side: 'sell', order_type: 'market', reduce_only: true });
    assert.deepEqual(pos(), []);
    assert.deepEqual([sl, tp, roLimit, entry].map((o) => byId(o.id)), ['cancelled', 'cancelled', 'cancelled', 'open'], 'a plain entry order stays');
    assert.equal(events.filter((ev) => ev[0] === 'futures_order' && ev[1] === 'cancelled').length, 3, 'each cancel reaches the order stream');
    move({ mark: 94, last: 94, bid: 93, ask: 95 });
    assert.deepEqual(pos(), [], 'the old stop opens no short');

    const h = make();
    h.e.positionMode(U, 'main', 'hedge');
    const hp = (b) => h.e.place(U, 'main', { market_id: 'm', quantity: '1', ...b });
    hp({ side: 'buy', order_type: 'market' });
    hp({ side: 'sell', order_type: 'market' });
    const longSl = hp({ side: 'sell', order_type: 'stop_market', stop_price: '90', reduce_only: true, position_side: 'long' });
    const shortSl = hp({ side: 'buy', order_type: 'stop_market', stop_price: '110', reduce_only: true, position_side: 'short' });
    hp({ side: 'sell', order_type: 'market', reduce_only: true, position_side: 'long' });
    const st = (id) => h.e.orders(U, 'main').find((o) => o.id === id).status;
    assert.deepEqual([h.pos(), st(longSl.id), st(shortSl.id)], [[['short', 1, 99]], 'cancelled', 'trigger_pending'], 'two-way: the other leg keeps its stop');
  });

  test('reduce-only is capped at the position and refused without one', () => {
    const { e, pos } = make();
    assert.deepEqual(refused(() => e.place(U, 'main', { market_id: 'm', side: 'sell', order_type: 'market', quantity: '1', reduce_only: true })), [422, 'market.order.reduce_only_rejected']);
    e.place(U, 'main', { market_id: 'm', side: 'buy', order_type: 'market', quantity: '0.5' });
    const c = e.place(U, 'main', { market_id: 'm', side: 'sell', order_type: 'market', quantity: '2', reduce_only: 'true' });
    assert.deepEqual([c.filled_quantity, c.status, pos()], ['0.5', 'cancelled', []]);
    e.place(U, 'main', { market_id: 'm', side: 'buy', order_type: 'market', quantity: '1' });
    e.place(U, 'main', { market_id: 'm', side: 'sell', order_type: 'market', quantity: '3' });
    assert.deepEqual(pos(), [['short', 2, 99]], 'one-way: a larger opposite order flips the position');
  });

  test('the tier a position reaches with an order bounds its leverage; closing orders are never held back', () => {
    const { e, pos } = make({ tiers: [[1000, 50], [10000, 20]] });
    const buy = (qty, leverage, extra = {}) => e.place(U, 'main', { market_id: 'm', side: 'buy', order_type: 'market', quantity: String(qty), leverage, ...extra });
    buy(5, 50);
    let err = null;
    try { buy(10, 50); } catch (x) { err = x; }
    assert.deepEqual([err?.status, err?.body.code], [422, 'leverage_exceeds_limit'], '15 at 101 is past the first tier');
    assert.match(err.body.error, /maximum allowed 20x/);
    assert.deepEqual(pos(), [['long', 5, 101]], 'nothing of the refused order filled');
    buy(10, 20);
    err = null;
    try { e.place(U, 'main', { market_id: 'm', side: 'buy', order_type: 'limit', price: '100', quantity: '200', leverage: 25 }); } catch (x) { err = x; }
    assert.match(err?.body.error, /maximum allowed 20x/, 'past every tier: the last bounds it');
    const close = e.place(U, 'main', { market_id: 'm', side: 'sell', order_type: 'market', quantity: '15', reduce_only: true, leverage: 50 });
    assert.deepEqual([close.status, pos()], ['filled', []]);
    buy(1, 50);
    assert.equal(e.place(U, 'main', { market_id: 'm', side: 'sell', order_type: 'market', quantity: '6', leverage: 50 }).status, 'filled', 'one-way: judged by the short of 5 it leaves');
  });

  test('hedge mode keeps a long and a short side by side', () => {
    const { e, pos } = make();
    e.positionMode(U, 'main', 'hedge');
    e.place(U, 'main', { market_id: 'm', side: 'buy', order_type: 'market', quantity: '1' });
    e.place(U, 'main', { market_id: 'm', side: 'sell', order_type: 'market', quantity: '2' });
    assert.deepEqual(pos(), [['long', 1, 101], ['short', 2, 99]]);
    e.place(U, 'main', { market_id: 'm', side: 'buy', order_type: 'market', quantity: '1', reduce_only: true, position_side: 'short' });
    assert.deepEqual(pos(), [['long', 1, 101], ['short', 1, 99]]);
    assert.equal(e.positions(U, 'main')[0].position_mode, 'hedge');
    assert.deepEqual(refused(() => e.positionMode(U, 'main', 'one_way')), [422, 'futures.position_mode.not_flat']);
    let blockers = null;
    try { e.positionMode(U, 'main', 'one_way'); } catch (err) { blockers = err.body.blockers; }
    assert.deepEqual(blockers.map((b) => [b.code, b.count]), [['position_mode_open_positions', 2]], 'the refusal names what blocks the switch');
    assert.equal(e.accountAnswer(U, 'main').position_mode, 'hedge');
  });

  test('close-by: two opposite positions give up the smaller size against each other', () => {
    const { e, pos } = make();
    e.positionMode(U, 'main', 'hedge');
    e.place(U, 'main', { market_id: 'm', side: 'buy', order_type: 'market', quantity: '1' });
    e.place(U, 'main', { market_id: 'm', side: 'sell', order_type: 'market', quantity: '3' });
    const [long, short] = e.positions(U, 'main');
    const before = Number(e.accountAnswer(U, 'main').balance);
    const r = e.closeBy(U, 'main', { position_id: long.position_id, by_position_id: short.position_id });
    assert.equal(r.quantity, '1.000');
    assert.deepEqual(pos(), [['short', 2, 99]]);
    assert.equal(Number(e.accountAnswer(U, 'main').balance), Number((before + (99 - 101)).toFixed(2)), 'the pair realises the spread between the entries, no fee');
    const closed = e.positionHistory(U, 'main').map((c) => [c.side, c.size, c.exit_price, c.close_reason]);
    assert.deepEqual(closed, [['long', '1.000', '100', 'close_by']], 'the position it closed goes to history at the mark');
    assert.deepEqual(refused(() => e.closeBy(U, 'main', { position_id: short.position_id, by_position_id: short.position_id })), [422, 'close_by_not_supported']);
    assert.deepEqual(refused(() => e.closeBy(U, 'main', { position_id: long.position_id, by_position_id: short.position_id })), [404, 'position_not_found']);
  });

  test('positions: liquidation price by margin mode, funding', () => {
    const { e } = make();
    e.setMarginMode(U, 'main', 'm', 'isolated');
    e.place(U, 'main', { market_id: 'm', side: 'buy', order_type: 'market', quantity: '1', leverage: 10 });
    let [p] = e.positions(U, 'main');
    assert.deepEqual([p.margin_mode, Number(p.isolated_margin), Number(p.liquidation_price)], ['isolated', 10.1, Number((101 - (10.1 - 101 * 0.005)).toFixed(4))]);
    assert.deepEqual(refused(() => e.setMarginMode(U, 'main', 'm', 'cross')), [422, 'futures.margin_mode.position_open']);
    const before = Number(e.accountAnswer(U, 'main').balance);
    e.funding('m', 0.001);
    [p] = e.positions(U, 'main');
    assert.equal(Number(p.funding_fee), 0.1, 'a long pays positive funding on the mark');
    assert.equal(Number(e.accountAnswer(U, 'main').balance), Number((before - 0.1).toFixed(2)));
  });

  test('one order per client order id, per account', () => {
    const { e } = make();
    const a = e.place(U, 'main', { market_id: 'm', side: 'buy', order_type: 'limit', quantity: '1', price: '90', client_order_id: 'k1' });
    const b = e.place(U, 'main', { market_id: 'm', side: 'buy', order_type: 'limit', quantity: '5', price: '91', client_order_id: 'k1' });
    assert.equal(b.id, a.id);
    assert.equal(e.orders(U, 'main').length, 1);
    const c = e.place(U, 'AC0000000000a1', { market_id: 'm', side: 'buy', order_type: 'limit', quantity: '1', price: '90', client_order_id: 'k1' });
    assert.notEqual(c.id, a.id, 'another account has its own ids');
  });

  test('accounts: sub-account events, copy accounts read-only, transfers once per id', () => {
    const { e, events } = make();
    assert.deepEqual(e.listAccounts(U).map((r) => [r.kind, r.equity]), [['main', '1000'], ['sub', '100'], ['copy', '50']]);
    assert.deepEqual(refused(() => e.place(U, 'AC0000000000c1', { market_id: 'm', side: 'buy', order_type: 'market', quantity: '1' })), [403, 'copy_account_read_only']);
    assert.deepEqual(refused(() => e.place(U, 'AC00000000ffff', { market_id: 'm', side: 'buy', order_type: 'market', quantity: '1' })), [404, 'account.not_found']);
    assert.deepEqual(e.positions(U, 'AC00000000ffff'), [], 'an unknown sub-account reads empty');
    events.length = 0;
    e.place(U, 'AC0000000000a1', { market_id: 'm', side: 'buy', order_type: 'market', quantity: '0.1' });
    assert.ok(events.every(([s, , acct]) => s.startsWith('futures_acct_') && acct === 'AC0000000000a1'), JSON.stringify(events));
    const t1 = e.transfer(U, { from: 'main', to: 'AC0000000000a1', amount: '25', client_transfer_id: 'x1' });
    const t2 = e.transfer(U, { from: 'main', to: 'AC0000000000a1', amount: '25', client_transfer_id: 'x1' });
    assert.equal(t1.transfer.id, t2.transfer.id);
    assert.equal(Number(e.accountAnswer(U, 'main').balance), 975);
    assert.deepEqual(refused(() => e.transfer(U, { from: 'main', to: 'AC0000000000c1', amount: '1' })), [403, 'copy_account_read_only']);
  });
});
