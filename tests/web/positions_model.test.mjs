// The positions panel's data: groups and close-by pairs, the order-history
// filter and labels, and a closed position rebuilt from fills, orders and
// the funding ledger, with its own CSV.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import * as M from '../../web/src/views/positions-model.js';

const leg = (id, sym, side, size, extra = {}) => ({ id, sym, side, size, pnl: 1, pmode: 'netting', ...extra });

describe('open positions', () => {
  test('one-way positions stand alone; two-way and multi legs of a market form a group', () => {
    const ps = [
      leg('a', 'BTC/USDT', 1, 2),
      leg('pid:1', 'ETH/USDT', 1, 3, { pmode: 'multi', pid: '1', pnl: 5 }),
      leg('pid:2', 'ETH/USDT', -1, 1, { pmode: 'multi', pid: '2', pnl: -2 }),
      leg('pid:3', 'ETH/USDT', 1, 1, { pmode: 'multi', pid: '3', pnl: 0 }),
      leg('x:long', 'SOL/USDT', 1, 1, { pmode: 'hedge' }),
      leg('x:short', 'SOL/USDT', -1, 1, { pmode: 'hedge' }),
      leg('y:long', 'XRP/USDT', 1, 4, { pmode: 'hedge' }),
    ];
    const g = M.groupPositions(ps);
    assert.deepEqual(g.map((x) => (x.single ? x.single.id : x.sym)), ['a', 'ETH/USDT', 'SOL/USDT', 'y:long']);
    const eth = g[1];
    assert.deepEqual([eth.legs.map((l) => l.label), eth.net, eth.pnl, eth.longs, eth.shorts], [['#1', '#2', '#3'], 3, 3, 2, 1]);
    assert.deepEqual([g[2].legs.map((l) => l.label), g[2].net], [['L1', 'L2'], 0], 'a hedged pair nets to zero');
    // Close-by: a multi ticket pairs with an opposite ticket of its market, both ways.
    assert.equal(M.closeByPartner(ps[1], ps).id, 'pid:2');
    assert.equal(M.closeByPartner(ps[2], ps).id, 'pid:1');
    assert.equal(M.closeByPartner(ps[4], ps), null, 'two-way legs have no tickets');
    assert.equal(M.closeByPartner(ps[0], ps), null);
    assert.deepEqual([M.liqNear({ mark: 100, liq: 91 }), M.liqNear({ mark: 100, liq: 89 }), M.liqNear({ mark: 100, liq: null })], [true, false, false]);
  });
});

describe('order history', () => {
  const rows = [
    { id: 1, status: 'filled', order_type: 'market', market_id: 'a', created_at: 1000 },
    { id: 2, status: 'cancelled', order_type: 'stop_market', market_id: 'a', created_at: 2000 },
    { id: 3, status: 'filled', order_type: 'limit', close_on_trigger: true, market_id: 'b', created_at: 3000 },
    { id: 4, status: 'rejected', order_type: 'take_profit_limit', market_id: 'b', created_at: 1700000000 },
  ];
  test('status, period start and market filters', () => {
    const ids = (f) => M.orderHistoryRows(rows, f).map((r) => r.id);
    const cases = [
      [{}, [1, 2, 3, 4]], [{ status: 'tpsl' }, [2, 3, 4]], [{ status: 'filled' }, [1, 3]], [{ status: 'rejected' }, [4]],
      [{ from: 1000 * 1000 + 1 }, [2, 3, 4]], [{ from: 1700000000 * 1000 }, [4]], [{ market: 'b', status: 'all' }, [3, 4]],
    ];
    for (const [f, want] of cases) assert.deepEqual(ids(f), want, JSON.stringify(f));
    assert.equal(M.orderHistoryRows(Array.from({ length: 400 }, (_, i) => ({ id: i, status: 'filled' }))).length, 300);
  });
  test('type and price labels', () => {
    const label = (t) => t;
    const cases = [
      [{ order_type: 'take_profit_market', close_on_trigger: true }, 'tp · TP/SL'],
      [{ order_type: 'stop_market', reduce_only: 'true' }, 'stop · reduce'],
      [{ order_type: 'limit' }, 'limit'],
    ];
    for (const [o, want] of cases) assert.equal(M.orderTypeText(o, label), want);
    const f = (v) => String(v);
    assert.deepEqual([
      M.priceTrigger({ stop_price: '90', price: '89' }, f), M.priceTrigger({ stop_price: '90' }, f), M.priceTrigger({ price: '100' }, f),
      M.priceTrigger({ avg_fill_price: '101' }, f), M.priceTrigger({}, f),
    ], ['trig 90 · 89', 'trig 90', '100', 'mkt 101', 'market']);
  });
});

describe('a closed position rebuilt', () => {
  const T0 = Date.UTC(2026, 5, 1, 10);
  const pos = { id: 'p:55', sym: 'BTC/USDT', rid: 'btcusdt-perp', side: 1, size: 2, qty: 2, entry: 100, exit: 110, pnl: 20, funding: -0.3, margin: 20, rate: 100, lev: 10, opened: T0, closed: T0 + 3600000, pid: '7', reason: 'tp' };
  const fill = (id, dt, side, qty, price, fee, extra = {}) => ({ id, market_id: 'btcusdt-perp', ts: T0 + dt, side, role: 'taker', type: 'Market', order_id: 'o' + id, price, qty, fee, ...extra });
  const fills = [
    fill(1, -1500, 'buy', 1, 99, 0.05), fill(2, 600000, 'buy', 1, 101, 0.05), fill(3, 3600000 + 1000, 'sell', 2, 110, 0.1, { pnl: 20 }),
    fill(4, -5000, 'buy', 5, 90, 0.2), { ...fill(5, 1000, 'buy', 1, 1, 0), market_id: 'ethusdt-perp' },
  ];
  test('fills of this market inside the window, by time, with their open or close role; a summary of quantities, averages and fees', () => {
    const kept = M.keepFills(fills, pos);
    assert.deepEqual(kept.map((f) => [f.id, f.open]), [[1, true], [2, true], [3, false]]);
    const s = M.fillSummary(kept);
    assert.deepEqual([s.openQty, s.closeQty, s.avgEntry, s.avgExit, s.maxQty, s.nets, s.fees, s.openFee, s.taker, s.maker], [2, 2, 100, 110, 2, true, 0.2, 0.1, 0.2, 0]);
    const r = M.results(pos, s);
    assert.deepEqual([r.gross, r.fees, r.funding, r.net, r.afterFees], [20, 0.2, -0.3, 19.5, 97.5]);
    const partial = M.fillSummary(kept.slice(0, 2));
    assert.equal(partial.nets, false, 'fills that do not net to zero are told');
    const unknown = M.fillSummary([{ ...kept[0], fee: null }, kept[2]]);
    assert.deepEqual([unknown.fees, M.results(pos, unknown).net], [null, null], 'no net result without every fee');
  });

  test('fees a fill lacks come from the fee ledger, and the source says so', () => {
    const kept = M.keepFills(fills, pos).map((f) => ({ ...f, fee: f.id === 3 ? null : f.fee }));
    const r = M.fillFeesFromLedger(kept, [{ trade_id: '3', fee_amount: '0.1' }, { trade_id: '99', fee_amount: '5' }]);
    assert.deepEqual([r.used, r.fills.map((f) => f.fee)], [true, [0.05, 0.05, 0.1]]);
    assert.equal(M.fillFeesFromLedger(M.keepFills(fills, pos), []).used, false);
  });

  test('orders: those with a kept fill and protective ones on the closing side that overlap the window', () => {
    const s = (t) => Math.floor(t / 1000);
    const orders = [
      { id: 'o1', market_id: 'btcusdt-perp', side: 'buy', order_type: 'market', created_at: s(T0 - 1500) },
      { id: 'sl', market_id: 'btcusdt-perp', side: 'sell', order_type: 'stop_market', close_on_trigger: true, created_at: s(T0 + 1000), updated_at: s(T0 + 3600000) },
      { id: 'old', market_id: 'btcusdt-perp', side: 'sell', order_type: 'stop_market', created_at: s(T0 - 86400000), updated_at: s(T0 - 80000000) },
      { id: 'wrongside', market_id: 'btcusdt-perp', side: 'buy', order_type: 'take_profit_market', created_at: s(T0 + 1000) },
    ];
    const kept = M.keepOrders(orders, M.keepFills(fills, pos), pos);
    assert.deepEqual(kept.map((o) => [o.id, o.source]), [['o1', 'fill'], ['sl', 'protect']]);
  });

  test('funding events of the position only; a long position reads its last 31 days', () => {
    const rows = [
      { settled_at: T0 + 1000, funding_rate: '0.0001', payment: '0.2', position_side: 'long', position_id: '7' },
      { settled_at: T0 + 2000, funding_rate: '0.0001', payment: '0.1', position_side: 'both', position_id: '0' },
      { settled_at: T0 + 3000, payment: '9', position_side: 'short', position_id: '' },
      { settled_at: T0 + 4000, payment: '9', position_side: 'long', position_id: '8' },
      { settled_at: T0 - 5000, payment: '9', position_side: 'long', position_id: '7' },
    ];
    assert.deepEqual(M.fundingEvents(rows, pos).map((e) => e.amount), [-0.2, -0.1]);
  });

  test('candles: a short position gets 1-minute bars over at least 45 minutes; a long one coarser bars, at most 100', () => {
    const short = M.candleWindow({ opened: T0, closed: T0 + 20000 });
    assert.deepEqual([short.interval, short.to - short.from, short.limit], ['1m', 2700000, 49]);
    const day = M.candleWindow({ opened: T0, closed: T0 + 86400000 });
    assert.equal(day.interval, '30m');
    assert.ok((day.to - day.from) / day.step <= 100);
    assert.equal(M.candleWindow({ opened: 0, closed: 400 * 86400000 }).interval, '1d');
  });

  test('the position CSV quotes every field, ends lines with LF, and guards formula-like texts', () => {
    const kept = M.keepFills(fills, pos);
    const d = { summary: M.fillSummary(kept), results: M.results(pos, M.fillSummary(kept)), orders: [{ order_type: 'stop_market', source: 'protect', side: 'sell', stop_price: '95', quantity: '2', filled_quantity: '0', status: 'cancelled', created_at: 1 }], fills: kept, funding: [] };
    const csv = M.positionCsv({ ...pos, sym: '=HYPERLINK("x")' }, d);
    const lines = csv.split('\n');
    assert.equal(lines.pop(), '');
    assert.ok(!csv.includes('\r') && !csv.startsWith('\ufeff'));
    assert.equal(lines[0], '"section","time_utc","kind","side","price","quantity","filled","role","fee","pnl","note"');
    assert.equal(lines[1], `"summary","2026-06-01T10:00:00.000Z","opened","long","100","2","","","","","'=HYPERLINK(""x"") long lev 10x"`);
    assert.equal(lines[2], '"summary","2026-06-01T11:00:00.000Z","closed","long","110","2","","","0.2","20","reason: tp; funding -0.3; net 19.5"');
    assert.equal(lines[3], '"order","1970-01-01T00:00:01.000Z","stop_market (tp/sl)","sell","95","2","0","","","","cancelled"');
    assert.equal(lines.filter((l) => l.startsWith('"fill"')).length, 3);
    assert.match(lines[lines.length - 2], /^"funding","","total",.*"-0.3","per-event rows not available"$/);
    assert.match(lines[lines.length - 1], /^"match","","linkage"/);
    assert.equal(M.positionCsvName({ sym: 'BTC/USDT', id: 'AC0000000000a1|p:55' }), 'position-BTCUSDT-55.csv', 'the account tag is no part of the id');
    assert.equal(M.positionCsvName({ sym: '../x', id: 'p:7' }), 'position-x-7.csv', 'no path in a file name');
  });
});

describe('journal', () => {
  const names = { fee: 'Trading fee', rebate: 'Fee rebate', pnl: 'Realized P&L', liqPnl: 'Liquidation P&L', funding: 'Funding', xferIn: 'Transfer in', xferOut: 'Transfer out' };
  test('rows from fills, closed positions and completed USDT transfers; filters by kind; days with their sums', () => {
    const D = Date.UTC(2026, 5, 1, 12);
    const rows = M.journalRows({
      fills: [{ ts: D, fee: 0.5, pnl: 0, market_id: 'm', type: 'Limit' }, { ts: D + 1, fee: -0.1, pnl: -20, liquidation: true, market_id: 'm', type: '—' }],
      closed: [{ closed: D - 86400000, funding: -1.25, sym: 'M' }, { closed: D, funding: null, sym: 'M' }],
      transfers: [
        ['in', 'SUCCEEDED', 'USDT', '100'], ['out', 'ok', '', '-40'], ['out', 'failed', 'usdt', '5'], ['in', 'done', 'btc', '1'], ['sideways', 'done', 'usdt', '1'],
      ].map(([direction, status, currency, amount], i) => ({ direction, status, currency, amount, created_at: D - 1000 * (i + 1) })),
    }, names, (rid) => rid.toUpperCase());
    assert.deepEqual(rows.map((r) => [r.label, r.amount, r.note]), [
      ['Fee rebate', 0.1, ''], ['Liquidation P&L', -20, ''], ['Trading fee', -0.5, 'Limit'], ['Transfer in', 100, ''], ['Transfer out', -40, ''], ['Funding', -1.25, ''],
    ]);
    const kinds = (f) => M.journalFilter(rows, f).map((r) => r.label);
    assert.deepEqual(kinds('fee'), ['Fee rebate', 'Trading fee']);
    assert.deepEqual(kinds('realized'), ['Liquidation P&L']);
    assert.deepEqual(kinds('funding'), ['Funding']);
    assert.deepEqual(kinds('xfer'), ['Transfer in', 'Transfer out']);
    assert.equal(kinds('all').length, 6);
    const days = M.journalDays(rows);
    assert.equal(days.length, 2);
    assert.ok(Math.abs(days[0].sum - (0.1 - 20 - 0.5 + 100 - 40)) < 1e-9);
    const stmt = M.journalRows({ statement: [{ time: 1700000000, type: 'funding_fee', amount: '-0.2', market_id: 'm' }] }, names, (r) => r);
    assert.deepEqual([stmt[0].ts, stmt[0].label, stmt[0].market], [1700000000000, 'funding fee', 'm']);
    const named = M.journalRows({ statement: [{ time: 2, type: 'transfer_out', amount: '-5' }, { time: 1, type: 'trade_fee', amount: '-1' }] }, names);
    assert.deepEqual(named.map((r) => r.label), ['Transfer out', 'Trading fee'], 'statement types read as the journal\'s own texts');
    assert.equal(M.journalFilter(named, 'xfer').length, 1, 'statement transfers count as transfers');
    const closed = [{ sym: 'M', opened: D - 5000, closed: D }];
    assert.equal(M.journalPosition({ market: 'M', ts: D + 1500 }, closed), closed[0]);
    assert.equal(M.journalPosition({ market: 'M', ts: D + 2500 }, closed), null);
  });
});

describe('chart levels', () => {
  test('stop and target levels run from their order to its end; far ones stay off the scale', () => {
    const pos = { opened: 10_000, closed: 70_000, entry: 100, exit: 110 };
    const orders = [
      { order_type: 'stop_market', stop_price: '95', created_at: 5, updated_at: 40 },
      { order_type: 'take_profit_market', stop_price: '112', created_at: 20 },
      { order_type: 'stop_market', stop_price: '50', created_at: 20 },
      { order_type: 'limit', price: '90', created_at: 20 },
    ];
    const levels = M.orderLevels(orders, pos);
    assert.deepEqual(levels.map((l) => [l.kind, l.price, l.from, l.to]), [['sl', 95, 10_000, 40_000], ['tp', 112, 20_000, 70_000], ['sl', 50, 20_000, 70_000]]);
    const r = M.priceRange([{ l: 99, h: 111 }], pos, [], levels);
    assert.ok(r.lo < 95 && r.lo > 90 && r.hi > 112, 'near levels widen the scale');
    assert.ok(r.lo > 50, 'a level beyond twice the range does not');
    assert.equal(M.priceRange([], { entry: null, exit: null }, [], levels), null);
  });
});
