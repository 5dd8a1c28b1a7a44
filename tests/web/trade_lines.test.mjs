// The chart's trading-line set as tables: which stop, target and free lines
// a position gets (legs, fallbacks, unset levels), which orders are drawn
// and how they read, label texts, the free line's kind by side, the clamp
// and default prices, line lengths near the legend and the mark line's rule.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as L from '../../web/lib/internal/trade-lines.js';

const LONG = { market_id: 'btcusdt-perp', side: 'long', size: '2', entry_price: '100', tp_price: '0', sl_price: '0' };
const SHORT = { ...LONG, side: 'short' };
const leg = (id, trig, qty, extra = {}) => ({ id, trig, qty, order: { id, trigger_by: 'mark', ...extra } });
const env = (legs, more = {}) => ({ legs: legs && (() => legs), mark: () => 101, posTpSl: () => ({ tp: 0, sl: 0 }), ...more });
const brief = (recs) => recs.map((r) => [r.key, r.kind, r.auto, r.price, r.level, r.qty, r.order && r.order.id]);

test('line set over positions: whole legs, partial legs, unset levels and the free line', () => {
  const rows = [
    ['no levels: only the free line at the entry', [LONG], env({ whole: {}, tp: [], sl: [] }), [['btcusdt-perp:auto', 'tp', true, 100, 0, 0, null]]],
    ['whole stop and target', [LONG], env({ whole: { tp: leg('t', 110, 2), sl: leg('s', 95, 2) }, tp: [], sl: [] }),
      [['btcusdt-perp:tp', 'tp', false, 110, 0, 0, 't'], ['btcusdt-perp:sl', 'sl', false, 95, 0, 0, 's'], ['btcusdt-perp:auto', 'tp', true, 100, 0, 0, null]]],
    ['partial targets numbered from 1, keyed by leg', [{ ...LONG, _ckey: 'P1' }], env({ whole: {}, tp: [leg('a', 105, 0.5), leg('b', 108, 1)], sl: [] }),
      [['P1:a:tp', 'tp', false, 105, 1, 0.5, 'a'], ['P1:b:tp', 'tp', false, 108, 2, 1, 'b'], ['P1:auto', 'tp', true, 100, 0, 0, null]]],
    ['without the order-type module: the model\'s stop and target', [LONG], { mark: () => 101, posTpSl: () => ({ tp: 0, sl: 97, slOrder: { id: 'x' } }) },
      [['btcusdt-perp:sl', 'sl', false, 97, 0, 0, 'x'], ['btcusdt-perp:auto', 'tp', true, 100, 0, 0, null]]],
    ['no size or no entry: no lines', [{ ...LONG, size: '0' }, { ...LONG, entry_price: '0' }], env({ whole: {}, tp: [], sl: [] }), []],
    ['narrow screens: the free line only for the expanded position', [LONG, { ...LONG, market_id: 'eth' }], env({ whole: {}, tp: [], sl: [] }, { narrow: true, expanded: 'eth' }), [['eth:auto', 'tp', true, 100, 0, 0, null]]],
  ];
  for (const [what, positions, e, want] of rows) assert.deepEqual(brief(L.lineSet(positions, e)), want, what);
  const [free] = L.lineSet([LONG], env({ whole: {}, tp: [], sl: [] }, { mark: () => 0 }));
  assert.equal(free.refPx, 100, 'without a mark the reference is the entry');
});

test('orders drawn as lines: open and priced, reduce-only stops left to the position', () => {
  const o = (id, extra) => ({ id, side: 'buy', order_type: 'limit', price: '97', quantity: '1', ...extra });
  const lines = L.orderLines([
    o('1', { status: 'wait', filled_quantity: '0.25' }),
    o('2', { side: 'sell', order_type: 'stop_market', price: '0', stop_price: '95', reduce_only: true }),
    o('3', { side: 'sell', order_type: 'take_profit_market', price: '0', stop_price: '120' }),
    o('4', { status: 'filled' }),
    o('5', { price: '0' }),
    o('6', { side: 'sell', order_type: 'trailing_stop', stop_price: '90', state: 'untriggered' }),
    o('7', { side: 'sell', price: '130', reduce_only: 'true' }),
  ], { describe: (x) => 'Mark ≤ ' + x.stop_price });
  assert.deepEqual(lines.map((l) => [l.id, l.text, l.qty, l.price, l.color, l.style, l.len]), [
    ['1', 'Limit Buy 97', 0.75, 97, '#2EBD85', 0, 45],
    ['3', 'Take Profit Sell: Mark ≤ 120', 1, 120, '#F6465D', 2, 38],
    ['6', 'Trailing Sell: Mark ≤ 90', 1, 90, '#F6465D', 2, 31],
    ['7', 'Limit Sell 130 · Reduce-Only', 1, 130, '#F6465D', 0, 24],
  ]);
  const viaFacade = L.orderLines([{ id: '9', side: 1, kind: 'limit', raw: o('9', { price: '98.5' }) }]);
  assert.deepEqual(viaFacade.map((l) => [l.id, l.text, l.order.kind]), [['9', 'Limit Buy 98.5', 'limit']], 'a facade record is read through its server order and handed back as given');
  const many = L.orderLines(Array.from({ length: 9 }, (_, i) => o(String(i))), { narrow: true });
  assert.deepEqual(many.map((l) => l.len), [38, 31, 24, 17, 10, 5, 5, 5, 5], 'staggered, never below 5 %');
});

test('stop and target labels and the position text', () => {
  const rec = (extra) => ({ kind: 'sl', auto: false, level: 0, qty: 0, order: null, pos: LONG, ...extra });
  const money = (v) => (v < 0 ? '−' : '+') + Math.abs(v).toFixed(2) + ' USDT';
  const calc = (p) => ({ pnl: (px, q) => (px - Number(p.entry_price)) * q * (p.side === 'short' ? -1 : 1) });
  const rows = [
    [rec({}), 95, { prefBy: 'last' }, 'SL · Last −10.00 | 2'],
    [rec({ order: { trigger_by: 'mark' } }), 95, { money, calc, y: 300 }, 'SL · Mark −10.00 USDT | 2'],
    [rec({ kind: 'tp', level: 2, qty: 0.5, pos: { ...LONG, _legTag: 'LONG ' } }), 110, { money, calc, prefBy: 'mark' }, 'LONG TP 2 · Mark +5.00 USDT | 0.5'],
    [rec({}), 95, { narrow: true, money, calc, prefBy: 'last' }, 'SL·L −10.00 | 2'],
    [rec({}), 95, { y: 40 }, 'SL · Last'],
    [rec({ auto: true }), 104, {}, '◎ TP/SL'],
    [rec({ auto: true, dragged: true, dragKind: 'tp' }), 104, {}, 'TP · Last +8.00 | 2'],
    [rec({ kind: 'tp', pos: SHORT }), 95, { phone: true }, 'TP +10.00 USD'],
  ];
  for (const [r, p, e, want] of rows) assert.equal(L.stopLabel(r, p, e), want, want);
  assert.equal(L.positionText(LONG, 12.345), 'PNL +12.35 USDT');
  assert.equal(L.positionText({ ...LONG, _legTag: '#12 ' }, -3), '#12 PNL -3.00 USDT');
  assert.equal(L.positionText(LONG, -3, { narrow: true }), 'P&L −3.00');
  assert.equal(L.positionText({ ...SHORT, size: '0.5', _legTag: '#12' }, 1, { phone: true }), '#12 SELL 0.5');
});

test('free line kind by side with a dead zone; clamp and default prices', () => {
  const long = { refPx: 101, pos: LONG, kind: 'tp' };
  const short = { refPx: 101, pos: SHORT, kind: 'tp' };
  const rows = [
    [long, 104, null, 'tp'], [long, 99, null, 'sl'], [long, 100.99, 'sl', 'sl'], [long, 101.02, 'tp', 'tp'],
    [short, 104, null, 'sl'], [short, 99, null, 'tp'], [short, 101.03, 'tp', 'tp'],
  ];
  for (const [r, p, prev, want] of rows) assert.equal(L.freeKind(r, p, prev), want, `${r.pos.side} at ${p}`);
  const near = (a, b) => Math.abs(a - b) < 1e-9;
  assert.ok(near(L.clampPrice(long, 'tp', 90), 101 * 1.0005), 'a long\'s target stays above the reference');
  assert.equal(L.clampPrice(long, 'tp', 110), 110);
  assert.ok(near(L.clampPrice(long, 'sl', 120), 101 * 0.9995));
  assert.ok(near(L.clampPrice(short, 'tp', 120), 101 * 0.9995));
  const ref = { refPx: 100, pos: LONG };
  assert.equal(L.defaultPrice(ref, 'tp'), 102);
  assert.equal(L.defaultPrice(ref, 'tp', { from: 90, to: 104 }), 101.8, 'within 45 % of the way to the top');
  assert.ok(near(L.defaultPrice(ref, 'tp', { from: 90, to: 100.1 }), 100.1), 'but at least 0.1 % beyond');
  assert.equal(L.defaultPrice(ref, 'sl', { from: 96, to: 110 }), 98.2);
  assert.equal(L.defaultPrice({ refPx: 100, pos: SHORT }, 'tp'), 98);
});

test('line lengths near the legend and the mark line rule', () => {
  assert.deepEqual([10, 100, 200, null].map((y) => L.lineLength(y, false)), [6, 6, 100, 100]);
  assert.deepEqual([10, 100, 160].map((y) => L.lineLength(y, true)), [4, 30, 100]);
  const byMark = [{ order: { trigger_by: 'mark' } }];
  const rows = [
    ['auto', byMark, {}, true], ['auto', [{ order: { trigger_by: 'last' } }], {}, false], ['auto', [{ order: null }], { prefBy: 'mark' }, true],
    ['auto', [{ auto: true, order: null }], { prefBy: 'mark' }, false], ['on', [], {}, true], ['off', byMark, {}, false], ['on', byMark, { switchOff: true }, false],
  ];
  for (const [mode, recs, e, want] of rows) assert.equal(L.markWanted(mode, recs, e), want, `${mode} ${JSON.stringify(recs)} ${JSON.stringify(e)}`);
  assert.deepEqual([L.qtyText(1.5), L.qtyText(0.12345), L.qtyText(2), L.sizeText(0.1 + 0.2)], ['1.5', '0.1235', '2', '0.3']);
});
