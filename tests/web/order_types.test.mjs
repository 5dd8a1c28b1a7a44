// Order bodies and their checks, trigger checks, take-profit/stop legs and
// the liquidation preview, over a small market model.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { createOT } from '../../web/lib/internal/ot.js';
import { createTPSL, PREF_KEY } from '../../web/lib/internal/tpsl.js';

const NOW = 1_700_000_000_000;
// Texts come back as their key with the parameters, so a test sees both.
const t = (key, params) => (params && Object.keys(params).length ? `${key}${JSON.stringify(params)}` : key);

function model() {
  const QO = {
    markets: [
      { id: 'btcusdt-perp', tick_size: '0.1', lot_size: '0.001', last: 64000, mark_price: 64010, mark_price_at: NOW - 1000, last_market: 64005, last_market_at: NOW - 2000, taker_fee: 0.0005, maker_fee: 0.0002, liq_threshold_pct: 0.5 },
      { id: 'ethusdt-perp', tick_size: '0.01', lot_size: '0.01', last: 3100, mark_price: 3101, mark_price_at: NOW - 40000, taker_fee: 0.0005 },
      { id: 'solusdt-perp', tick_size: '0.001', last: 190, mark_price: 190.1 },
    ],
    positions: [],
    openOrders: [],
  };
  const mem = new Map();
  const store = { get: (k) => (mem.has(k) ? mem.get(k) : null), set: (k, v) => mem.set(k, v), del: (k) => mem.delete(k) };
  const ot = createOT({ t, now: () => NOW, qo: () => QO, locale: () => 'en', pref: () => tpsl.pref() });
  const tpsl = createTPSL({ t, store }, ot);
  return { QO, ot, tpsl, mem };
}

describe('order body of a ticket', () => {
  test('by type and time in force', () => {
    const { ot, tpsl } = model();
    const base = { market_id: 'btcusdt-perp', side: 'buy', qty: '0.5', leverage: 10, margin_mode: 'cross' };
    const rows = [
      [{ type: 'limit', price: '60,000.5', postOnly: true }, { order_type: 'limit', time_in_force: 'gtc', price: '60000.5', post_only: true }],
      [{ type: 'limit', price: '60000', tif: 'FOK', postOnly: true }, { order_type: 'fok', time_in_force: 'fok', price: '60000' }],
      [{ type: 'limit', price: '60000', tif: 'ioc' }, { order_type: 'ioc', time_in_force: 'ioc', price: '60000' }],
      [{ type: 'limit', price: '60000', tif: 'day' }, { order_type: 'limit', time_in_force: 'gtc', price: '60000' }],
      [{ type: 'market' }, { order_type: 'market' }],
      [{ type: 'stopMarket', stop: '65000' }, { order_type: 'stop_market', stop_price: '65000', trigger_by: 'last', price_protect: true }],
      [{ type: 'take_profit_limit', stop: '70000', price: '69900', trig: { by: 'mark' } }, { order_type: 'take_profit_limit', price: '69900', stop_price: '70000', trigger_by: 'mark' }],
      [{ type: 'trailing_stop', trail: '150' }, { order_type: 'trailing_stop', trail_amount: '150', trigger_by: 'mark' }],
    ];
    for (const [ticket, want] of rows) {
      const body = ot.buildEntry({ ...base, ...ticket });
      const { market_id, side, quantity, leverage, margin_mode, reduce_only, ...rest } = body;
      assert.deepEqual([market_id, side, quantity, leverage, margin_mode, reduce_only], ['btcusdt-perp', 'buy', '0.5', 10, 'cross', false]);
      assert.deepEqual(rest, want, JSON.stringify(ticket));
    }
    tpsl.save({ by: 'last', protect: false });
    assert.deepEqual(ot.buildEntry({ ...base, type: 'stop_limit', stop: '1', price: '2' }).price_protect, false, 'the saved preference');
    assert.throws(() => ot.buildEntry({ ...base, type: 'iceberg' }), /trade\.unknownOrderType\{"type":"iceberg"\}/);
  });

  test('validation: the first failure, in order', () => {
    const { ot } = model();
    const b = { market_id: 'btcusdt-perp', side: 'buy' };
    const above = (trig) => `trade.wouldTriggerAtOnceAbove{"name":"trade.takeProfit","trig":"${trig}","word":"trade.lastPrice","px":"64,005.0"}`;
    const rows = [
      [{ type: 'oco', qty: 1 }, 'trade.pickAnOrderType'],
      [{ type: 'limit', qty: '0' }, 'trade.enterAnAmount'],
      [{ type: 'limit', qty: 'abc' }, 'trade.enterAnAmount'],
      [{ type: 'stop_market', qty: 1 }, 'trade.enterATriggerPrice2'],
      [{ type: 'stop_limit', qty: 1, stop: 65000 }, 'trade.enterALimitPrice'],
      [{ type: 'take_profit_limit', qty: 1, stop: '70,000' }, 'trade.enterALimitPrice'],
      [{ type: 'trailing_stop', qty: 1 }, 'trade.enterATrailDistanceIn2'],
      [{ type: 'limit', qty: '1,5', price: 1 }, null],
      // a limit at 0 or below never leaves the terminal, whichever screen built it
      [{ type: 'limit', qty: 1, price: 0 }, 'trade.enterALimitPrice'],
      [{ type: 'limit', qty: 1, price: -5 }, 'trade.enterALimitPrice'],
      [{ type: 'limit', qty: 1 }, 'trade.enterALimitPrice'],
      [{ type: 'stop_market', qty: 1, stop: 65000 }, null],
      // a buy stop fires on a rise: at or below the price it would fire at once
      [{ type: 'stop_market', qty: 1, stop: 64005 }, 'trade.wouldTriggerAtOnceAbove{"name":"trade.stop","trig":"64,005.0","word":"trade.lastPrice","px":"64,005.0"}'],
      // a sell take-profit fires on a rise too
      [{ type: 'take_profit_market', side: 'sell', qty: 1, stop: 64000 }, above('64,000.0')],
      [{ type: 'take_profit_market', side: 'sell', qty: 1, stop: 64100 }, null],
      [{ type: 'take_profit_market', side: 'buy', qty: 1, stop: 64100 }, 'trade.wouldTriggerAtOnceBelow{"name":"trade.takeProfit","trig":"64,100.0","word":"trade.lastPrice","px":"64,005.0"}'],
      // a stale mark: refused unless reduce-only
      [{ market_id: 'ethusdt-perp', type: 'stop_market', qty: 1, stop: 3200 }, 'trade.triggerNoLivePrice{"name":"trade.stop"}'],
      [{ market_id: 'ethusdt-perp', type: 'stop_market', qty: 1, stop: 3200, reduceOnly: true }, null],
      [{ market_id: 'nope', type: 'stop_market', qty: 1, stop: 3200 }, 'trade.triggerNoLivePrice{"name":"trade.stop"}'],
    ];
    for (const [ticket, want] of rows) assert.equal(ot.validateEntry({ ...b, ...ticket }), want, JSON.stringify(ticket));
  });

  test('reference price: last-market while fresh, mark by choice or when last is old', () => {
    const { ot, QO } = model();
    assert.deepEqual([ot.refPrice(QO.markets[0], 'last').px, ot.refPrice(QO.markets[0], 'mark').px], [64005, 64010]);
    QO.markets[0].last_market_at = NOW - 30000;
    assert.deepEqual(ot.refPrice(QO.markets[0], 'last'), { px: 64010, stale: false, word: 'trade.markPrice', src: 'mark' });
    assert.equal(ot.refPrice(QO.markets[1], 'mark').stale, true, 'a mark 30 s old is stale');
    assert.deepEqual(ot.refPrice(null, 'last').px, 0);
  });

  test('kinds and forms of order types; position level checks', () => {
    const { ot } = model();
    const rows = [['StopLimit', 'stop_limit', true, 'sl'], ['takeprofitmarket', 'take_profit_market', true, 'tp'], ['TRAILINGSTOP', 'trailing_stop', true, 'trail'], ['reduceonly', 'reduce_only', false, null], ['limit', 'limit', false, null]];
    for (const [raw, c, trig, kind] of rows) {
      assert.equal(ot.canon(raw), c);
      assert.equal(ot.isTrigger({ order_type: raw }), trig);
      assert.equal(ot.kindOf({ type: raw }), kind);
    }
    assert.equal(ot.isPendingTrigger({ order_type: 'stop_market', status: 'trigger_pending' }), true);
    assert.equal(ot.isPendingTrigger({ order_type: 'stop_market', status: 'partially_filled' }), false);
    assert.deepEqual([ot.condType('tp', 'limit'), ot.condType('stop', 'market'), ot.condType('trail')], ['take_profit_limit', 'stop_market', 'trailing_stop']);
    assert.equal(ot.firesOnRise('limit', 'buy'), null);
    assert.deepEqual([ot.label('StopMarket'), ot.descFor('trailingstop'), ot.descFor('oco'), ot.label('oco')], ['trade.stopMarket', 'trade.typeDesc.trailing_stop', '', 'oco']);
    assert.equal(ot.firesAtOnce('btcusdt-perp', 'long', 'sl', 64100, 'last'), 'trade.wouldTriggerAtOnceBelow{"name":"trade.stopLoss","trig":"64,100.0","word":"trade.lastPrice","px":"64,005.0"}');
    assert.equal(ot.firesAtOnce('btcusdt-perp', 'short', 'sl', 64100, 'last'), null);
    assert.equal(ot.firesAtOnce('btcusdt-perp', 'short', 'sl', 63000, 'last', 'x.name'), 'trade.wouldTriggerAtOnceAbove{"name":"x.name","trig":"63,000.0","word":"trade.lastPrice","px":"64,005.0"}');
    assert.equal(ot.firesAtOnce('btcusdt-perp', 'long', 'tp', 0, 'last'), null);
  });

  test('decimals, numbers and the hedge refusal', () => {
    const { ot } = model();
    assert.deepEqual([ot.priceDp({ price_decimals: 3.6 }), ot.priceDp({ price_decimals: 40 }), ot.priceDp({ tick_size: '0.0050' }), ot.priceDp({}, 1500), ot.priceDp({}, 2), ot.priceDp({}, 0.05), ot.priceDp({}, 0.001)], [4, 12, 3, 2, 4, 5, 8]);
    assert.deepEqual([ot.qtyDp({ lot_size: '0.001' }), ot.qtyDp({ min_order_qty: '0.1' }), ot.qtyDp({})], [3, 1, 4]);
    assert.deepEqual([ot.fmt(1234.5, 2), ot.fmt('x', 2), ot.money(-12.3, true), ot.money(0, true), ot.money(5, true)], ['1,234.50', '—', '−12.30 USDT', '0.00 USDT', '+5.00 USDT']);
    const text = 'OWNER_HEDGE_REFUSED: while a bonus is held, an order may not open long exposure against the short exposure on btcusdt-perp in another of your accounts (AC0123456789ab)';
    assert.equal(ot.friendlyOrderError(text), 'error.hedgeRefused{"want":"error.side.long","opp":"error.side.short","market":"BTCUSDT-PERP","acct":"AC0123456789ab"}');
    assert.equal(ot.friendlyOrderError('insufficient balance'), 'insufficient balance');
  });
});

describe('take-profit and stop legs', () => {
  const pos = { market_id: 'btcusdt-perp', side: 'long', size: 0.6, entry_price: 60000, leverage: 10, margin_mode: 'cross' };
  const leg = (id, type, extra) => ({ id, _futures: true, market_id: 'btcusdt-perp', order_type: type, side: 'sell', side_raw: 'sell', reduce_only: true, status: 'trigger_pending', qty: 0, filled: 0, ...extra });

  test('whole-position legs: the newer wins, both kept; coverage is the full size', () => {
    const { ot, QO } = model();
    QO.positions.push(pos);
    QO.openOrders.push(
      leg('s1', 'stop_market', { close_on_trigger: true, stop_price: 58000, time: 100 }),
      leg('s2', 'stop_market', { close_on_trigger: true, stop_price: 57000, time: 200 }),
      leg('x', 'stop_market', { stop_price: 0, qty: 1 }),
      leg('b', 'take_profit_market', { side: 'buy', side_raw: 'buy', stop_price: 70000, qty: 1 }),
      leg('o', 'take_profit_market', { market_id: 'ethusdt-perp', stop_price: 70000, qty: 1 }),
      leg('r', 'take_profit_market', { reduce_only: false, stop_price: 70000, qty: 1 }),
    );
    const L = ot.legs(pos);
    assert.equal(L.whole.sl.id, 's2');
    assert.deepEqual(L.wholeAll.sl.map((l) => l.id), ['s1', 's2']);
    assert.deepEqual(L.all.map((l) => l.id), ['s1', 's2'], 'zero trigger, wrong side, other market and not reduce-only are no legs');
    const c = ot.coverage(pos, L);
    assert.deepEqual([c.slQty, c.slPct, c.uncoveredSl, c.tpQty, c.uncoveredTp], [0.6, 100, 0, 0, 0.6]);
  });

  test('partial take-profits over the size: coverage capped, totals not; nearest first', () => {
    const { ot, QO } = model();
    QO.positions.push({ ...pos, size: 0.6 });
    QO.openOrders.push(
      leg('far', 'take_profit_limit', { stop_price: 70000, price: 69990, qty: 0.5 }),
      leg('near', 'take_profit_market', { stop_price: 65000, qty: 0.4, filled: 0.1 }),
      leg('tr', 'trailing_stop', { trail_amount: 300, qty: 0.2 }),
    );
    const L = ot.legs(pos);
    assert.deepEqual(L.tp.map((l) => [l.id, l.exec]), [['near', 'market'], ['far', 'limit']]);
    const c = ot.coverage(pos, L);
    assert.deepEqual([c.tpQty, c.tpPct, c.slQty], [0.6, 100, 0.2]);
    const tot = ot.legTotals(pos, L);
    assert.ok(Math.abs(tot.tp - 0.8) < 1e-12 && tot.tpPct > 100);
  });

  test('hedge and multi positions take only their own legs; leg bodies', () => {
    const { ot } = model();
    const hedge = { ...pos, position_mode: 'hedge' };
    const multi = { ...pos, position_mode: 'multi', position_id: '42' };
    const orders = [
      leg('h-long', 'stop_market', { position_side: 'long', stop_price: 1 }),
      leg('h-short', 'stop_market', { position_side: 'short', stop_price: 1 }),
      leg('m42', 'stop_market', { position_id: '42', stop_price: 1 }),
    ];
    assert.deepEqual(ot.legs(hedge, orders).all.map((l) => l.id), ['h-long', 'm42']);
    assert.deepEqual(ot.legs(multi, orders).all.map((l) => l.id), ['m42']);
    assert.deepEqual(ot.legBody(multi, { kind: 'tp', whole: false, qty: 0.2, trig: 70000, exec: 'limit', limit: 69950 }, { by: 'mark' }), {
      market_id: 'btcusdt-perp', side: 'sell', reduce_only: true, close_on_trigger: false, leverage: 10, margin_mode: 'cross', position_id: 42,
      quantity: '0.2', order_type: 'take_profit_limit', stop_price: '70000', price: '69950', trigger_by: 'mark',
    });
    assert.deepEqual(ot.legBody({ ...hedge, side: 'short', size: -0.6 }, { kind: 'trail', whole: true, trail: 120 }), {
      market_id: 'btcusdt-perp', side: 'buy', reduce_only: true, close_on_trigger: true, leverage: 10, margin_mode: 'cross', position_side: 'short',
      quantity: '0.6', order_type: 'trailing_stop', trail_amount: '120', trigger_by: 'mark',
    });
  });

  test('price arithmetic of a position', () => {
    const { ot } = model();
    const c = ot.calc({ side: 'short', entry_price: 100, leverage: 5 });
    assert.deepEqual([c.pnl(90, 2), c.roi(90), c.pxFromRoi(50), c.pxFromPnl(20, 2), c.pxFromPnl(1, 0)], [20, 50, 90, 90, 0]);
    assert.equal(ot.calc({ side: 'long', entry_price: 0 }).roi(10), 0);
  });
});

describe('liquidation preview', () => {
  const book = { asks: [[100, 1], [101, 1], ['0', 5], [102, 2]], bids: [[99, 1], [98, 1]] };
  const mkt = { id: 'm', taker_fee: 0.001, maker_fee: 0.0002, liq_threshold_pct: 0.5, mark_price: 100 };
  const req = (extra) => ({ market: mkt, marketOf: (id) => (id === 'm' ? mkt : id === 'o' ? { id: 'o', taker_fee: 0.001, mark_price: 50 } : { id }), positions: [], qty: 1.5, lev: 10, side: 'long', type: 'market', book, wallet: 1000, ...extra });

  test('cases without a preview', () => {
    const { ot } = model();
    const rows = [
      ['no threshold', { market: { id: 'm' } }, 'unknown'],
      ['reduce-only', { reduceOnly: true }, 'na'],
      ['zero quantity', { qty: 0 }, 'na'],
      ['stop type', { type: 'stop_market' }, 'na'],
      ['limit without a price', { type: 'limit' }, 'na'],
      ['opposite position', { positions: [{ market_id: 'm', side: 'short', size: 1, entry_price: 100 }] }, 'na'],
      ['market deeper than the book', { qty: 10 }, 'na'],
      ['FOK deeper than the book at its limit', { type: 'limit', price: 100.5, tif: 'fok' }, 'na'],
      ['IOC that fills nothing', { type: 'limit', price: 99, tif: 'ioc' }, 'na'],
      ['cross without a wallet', { wallet: 0 }, 'na'],
      ['cross with another cross position lacking a fee', { positions: [{ market_id: 'x', side: 'long', size: 1, entry_price: 10, margin_mode: 'cross' }] }, 'na'],
    ];
    for (const [name, extra, state] of rows) assert.equal(ot.liqPreview(req(extra)).state, state, name);
  });

  test('isolated: exact from the merged position', () => {
    const { ot } = model();
    // 1.5 filled: 1 at 100 and 0.5 at 101, average 100.3333; merged with 0.5 at 90.
    const same = { market_id: 'm', side: 'long', size: 0.5, entry_price: 90, margin_mode: 'isolated', isolated_margin: 5, maintenance_margin: 1 };
    const r = ot.liqPreview(req({ positions: [same] }));
    const S = 2;
    const a = 150.5 / 1.5;
    const E = (90 * 0.5 + a * 1.5) / S;
    const M = 150.5 / 10 + 5;
    const N = (150.5 * 0.5) / 10 + 1;
    assert.equal(r.state, 'ok');
    assert.equal(r.mode, 'isolated');
    assert.equal(r.est, false);
    assert.ok(Math.abs(r.price - (E * S - M + N) / (S * (1 - 0.001))) < 1e-9);
    const short = ot.liqPreview(req({ side: 'short', qty: 1, mode: 'iso' }));
    assert.ok(Math.abs(short.price - (99 + 9.9 - 4.95) / (1 + 0.001)) < 1e-9, 'a new isolated short');
  });

  test('cross: estimated from the whole account', () => {
    const { ot } = model();
    const other = { market_id: 'o', side: 'short', size: 2, entry_price: 60, mark_price: 55, margin_mode: 'cross', maintenance_margin: 3 };
    const iso = { market_id: 'z', side: 'long', size: 1, entry_price: 1, margin_mode: 'isolated', isolated_margin: 40 };
    const r = ot.liqPreview(req({ type: 'limit', price: 100, qty: 2, positions: [other, iso], wallet: { futures: 100 } }));
    // 1 fills at 100 as taker, 1 rests at 100 as maker.
    const openFee = 100 * 0.001 + 100 * 0.0002;
    const equity = 100 - openFee - 40;
    const others = (50 - 60) * 2 * -1;
    const maint = 3 + (200 * 0.5) / 10 + 2 * 50 * 0.001;
    assert.deepEqual([r.state, r.mode, r.est], ['ok', 'cross', true]);
    assert.ok(r.price > 60 && r.price < 70);
    assert.ok(Math.abs(r.price - (100 * 2 + maint - equity - others) / (2 * (1 - 0.001))) < 1e-9);
    assert.equal(ot.accountCrossLiq('long', 100, 1, 1e6, 0, 0, 0).price, null, 'a price at or below 0 is none');
  });
});

describe('trigger preference', () => {
  test('stored preference, conditions and texts', () => {
    const { tpsl, mem } = model();
    assert.deepEqual(tpsl.pref(), { by: 'last', protect: true });
    mem.set(PREF_KEY, JSON.stringify({ by: 'index', protect: false }));
    assert.deepEqual(tpsl.pref(), { by: 'last', protect: true }, 'an unknown source reads as the default');
    tpsl.save({ by: 'mark' });
    assert.deepEqual(JSON.parse(mem.get(PREF_KEY)), { by: 'mark', protect: true });
    const cond = [['trailing_stop', 'buy', '≥'], ['trailing_stop', 'sell', '≤'], ['take_profit_market', 'sell', '≥'], ['takeprofitlimit', 'buy', '≤'], ['stop_market', 'buy', '≥'], ['stop_limit', 'sell', '≤']];
    for (const [type, side, want] of cond) assert.equal(tpsl.cond(type, side), want, type + ' ' + side);
    assert.equal(tpsl.describe({ order_type: 'stop_market', side: 'sell', trigger_by: 'last', stop_price: 58000 }, (v) => v.toFixed(1)), 'trade.help.last ≤ 58000.0');
    assert.equal(tpsl.sameOpts({ trigger_by: 'mark' }, { by: 'mark' }), true);
    assert.equal(tpsl.sameOpts({ trigger_by: 'last', price_protect: false }, { by: 'last', protect: true }), false);
    assert.deepEqual([tpsl.protectPct({ price_protect_pct: 1.23456 }), tpsl.protectPct({ price_protect_pct: 0 })], [1.23456, null]);
    assert.equal(tpsl.protectText(1.23456), 'trade.aLastPriceTriggerWaits{"pct":"1.23%"}');
    assert.equal(tpsl.warnText('last', true, 2), 'trade.firesWhenLasttrade.priceProtectionOn{"v":" (2%)"}trade.thenClosesWhole');
    assert.equal(tpsl.warnText('last', false, 2), 'trade.firesWhenLasttrade.thenClosesWhole');
    assert.equal(tpsl.warnText('last', true, null), 'trade.firesWhenLasttrade.protectNotActiveFirestrade.thenClosesWhole');
    assert.equal(tpsl.warnText('mark'), 'trade.firesWhenTheMarkPrice');
  });
});

describe('trigger choice control', () => {
  test('Last/Mark with protection only for Last on a protected market; saved unless asked not to', async () => {
    const { openPage, closePage } = await import('./lib/page.mjs');
    const w = openPage({ modules: ['46-ot.js', '47-tpsl.js'] });
    try {
      const T = w.VLT_TPSL;
      const seen = [];
      const c = T.control(null, (v) => seen.push(v.by + ':' + v.protect), { pct: 0.5 });
      w.document.body.appendChild(c);
      const [last, mark] = c.querySelectorAll('.vlt-tpsl-seg button');
      const prot = c.querySelector('.vlt-tpsl-prot');
      const box = prot.querySelector('input');
      assert.deepEqual([last.getAttribute('aria-pressed'), prot.hidden, box.checked], ['true', false, true]);
      box.checked = false;
      box.dispatchEvent(new w.Event('change'));
      mark.click();
      assert.deepEqual(seen, ['last:false', 'mark:false']);
      assert.deepEqual([mark.getAttribute('aria-pressed'), prot.hidden, box.disabled], ['true', true, true]);
      assert.deepEqual(JSON.parse(w.localStorage.getItem('vlt.tpsl.trigger.v1')), { by: 'mark', protect: false });
      const help = c.querySelector('.vlt-tpsl-help');
      const tip = c.querySelector('.vlt-tpsl-tip');
      help.click();
      assert.deepEqual([tip.hidden, tip.textContent], [false, 'trade.firesWhenTheMarkPrice']);
      assert.equal(w.document.querySelectorAll('style[data-vlt-tpsl]').length, 1);

      const quiet = T.control({ by: 'last', protect: true }, null, { remember: false });
      quiet.querySelectorAll('.vlt-tpsl-seg button')[1].click();
      assert.equal(JSON.parse(w.localStorage.getItem('vlt.tpsl.trigger.v1')).protect, false, 'not saved');
      assert.equal(quiet.value().by, 'mark');
      const none = T.control({ by: 'last', protect: true }, null, {});
      assert.equal(none.querySelector('.vlt-tpsl-prot').hidden, true, 'no protection on the market: no checkbox');
      assert.equal(w.document.querySelectorAll('style[data-vlt-tpsl]').length, 1);
    } finally {
      await closePage(w);
    }
  });
});
