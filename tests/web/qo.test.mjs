// The market model's risk arithmetic: leverage bands, liquidation, live
// position values, margin ratios, break-even and fees, equity; and the
// seeded demonstration set.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  createModel, parkMiller, tierFor, tierForMarket, liqDistanceFrac, liqPrice, demoMarkets, tickDecimals,
} from '../../web/lib/internal/qo.js';
import { dp } from '../../web/lib/internal/stepdp.js';

const close = (a, b, what, eps = 1e-9) => assert.ok(Math.abs(a - b) <= eps * Math.max(1, Math.abs(b)), `${what}: ${a} != ${b}`);

function model({ markets = [], positions = [], orders = [], wallet = {} } = {}) {
  const Q = createModel({});
  Q.markets.push(...markets);
  Q.positions.push(...positions);
  Q.openOrders.push(...orders);
  Object.assign(Q.walletBreakdown, wallet);
  return Q;
}
const perp = (id, base, extra = {}) => ({ id, _rid: id, _src: 'futures', _perp: true, base, quote: 'USDT', last: 0, mark_price: 0, leverage_tiers: [], ...extra });

test('default leverage band: the tightest band that allows the leverage, else the 75x band', () => {
  for (const [L, maxLev, mmr] of [[1, 1, 50], [2, 2, 25], [3, 4, 12.5], [10, 10, 5], [11, 20, 2.5], [20, 20, 2.5], [21, 25, 2], [50, 50, 1.5], [75, 75, 1], [100, 75, 1], [0, 1, 50]]) {
    const b = tierFor(L);
    assert.deepEqual([b.maxLev, b.mmr], [maxLev, mmr], `${L}x`);
  }
});

test("a market's own bands: maintenance as a fraction or in per cent, unusable bands dropped, the last band above all", () => {
  const tiers = [
    { min_notional: 0, max_notional: 50000, max_leverage: 100, maintenance_margin: 0.005 },
    { min_notional: 50000, max_notional: 250000, max_leverage: 50, maintenance_margin: '2.5' },
    { max_notional: 1e6, max_leverage: 0, maintenance_margin: 0.1 },
    { min_notional: 250000, max_notional: 1e6, max_leverage: 20, maintenance_margin: 0.05 },
  ];
  const m = { leverage_tiers: tiers };
  const rows = [
    [100, { lo: 0, hi: 50000, maxLev: 100, mmr: 0.5 }],
    [60, { lo: 0, hi: 50000, maxLev: 100, mmr: 0.5 }],
    [50, { lo: 50000, hi: 250000, maxLev: 50, mmr: 2.5 }],
    [5, { lo: 250000, hi: 1e6, maxLev: 20, mmr: 5 }],
    [125, { lo: 250000, hi: 1e6, maxLev: 20, mmr: 5 }],
  ];
  for (const [L, want] of rows) assert.deepEqual(tierForMarket(m, L), want, `${L}x`);
  assert.equal(tierForMarket({ leverage_tiers: [] }, 125).maxLev, 75, 'no bands: the default 75x band');
  assert.equal(tierForMarket({ leverage_tiers: [{ max_leverage: 0 }] }, 10).maxLev, 10, 'no usable band: the default table');
  assert.equal(tierForMarket(null, 10).mmr, 5);
});

test('liquidation distance and price on both sides', () => {
  close(liqDistanceFrac(20), 0.025, '20x');
  close(liqDistanceFrac(1), 0.5, '1x');
  assert.equal(liqDistanceFrac(75), 1 / 75 - 0.01);
  const rows = [
    // side, entry, leverage, market bands, liquidation
    ['long', 100, 10, [], 95],
    ['short', 100, 10, [], 105],
    ['long', 64000, 20, [], 62400],
    ['short', 146.2, 10, [], 153.51],
    ['long', 100, 10, [{ max_leverage: 100, maintenance_margin: 0.005 }], 90.5],
    ['short', 100, 10, [{ max_leverage: 100, maintenance_margin: 0.005 }], 109.5],
    ['long', 100, 1, [{ max_leverage: 100, maintenance_margin: 2 }], 2],
    ['long', 100, 2, [{ max_leverage: 2, maintenance_margin: 60 }], 100],
  ];
  for (const [side, entry, leverage, tiers, want] of rows) {
    close(liqPrice({ side, entry_price: entry, leverage }, { leverage_tiers: tiers }), want, `${side} ${entry} ${leverage}x`);
  }
});

test('live values take the market by id first and by base only as a fallback', () => {
  // Two markets on one base: the one listed first is not the position's.
  const Q = model({ markets: [perp('btcusd-perp', 'BTC', { mark_price: 50000, funding_rate: 0.01 }), perp('btcusdt-perp', 'BTC', { mark_price: 64000, funding_rate: 0.0001 })] });
  const p = { market_id: 'btcusdt-perp', base: 'BTC', side: 'long', size: 0.5, entry_price: 60000, leverage: 10, margin_mode: 'isolated' };
  const l = Q.posLive(p);
  assert.equal(l.mark, 64000);
  close(l.pnl, 2000, 'pnl from its own market');
  close(l.fundingRate, 0.0001, 'funding rate from its own market');
  assert.equal(Q.posLive({ ...p, market_id: 'gone-perp' }).mark, 50000, 'unknown id: first market of the base');
  assert.equal(Q.posLive({ ...p, market_id: 'BTCUSDT-PERP' }).mark, 64000, 'ids compare without case');
});

test('live position values: price, margin, P&L, liquidation, notional, funding, return', () => {
  const m = perp('solusdt-perp', 'SOL', { mark_price: 150, last: 151, funding_rate: 0.0002, taker_fee: '0.0006' });
  const Q = model({ markets: [m] });
  const short = { market_id: 'solusdt-perp', side: 'short', size: 18, entry_price: 146.2, leverage: 10, margin_mode: 'Isolated' };
  const l = Q.posLive(short);
  close(l.mark, 150, 'mark');
  close(l.margin, (18 * 146.2) / 10, 'margin from size and leverage');
  close(l.pnl, (146.2 - 150) * 18, 'short P&L');
  close(l.liq, 146.2 * 1.05, 'isolated estimate');
  close(l.liqPct, (Math.abs(150 - 153.51) / 150) * 100, 'distance', 1e-6);
  close(l.notional, 2700, 'notional');
  close(l.estFunding, 0.0002 * 2700, 'a short receives a positive rate');
  close(l.roe, (l.pnl / l.margin) * 100, 'roe');
  close(Q.posLive({ ...short, side: 'long' }).estFunding, -0.0002 * 2700, 'a long pays it');

  const cross = Q.posLive({ ...short, margin_mode: 'Cross' });
  assert.equal(cross.liq, null, 'cross without a server price: no liquidation');
  assert.equal(cross.liqPct, null);
  assert.equal(Q.posLive({ ...short, margin_mode: 'Cross', liquidation_price: '160.5' }).liq, 160.5, 'a server price counts');
  assert.equal(Q.posLive({ ...short, isolated_margin: '300' }).margin, 300);
  assert.equal(Q.posLive({ ...short, initial_margin: 280 }).margin, 280);

  // Without a market mark: the position's own mark and P&L.
  const Q2 = model({ markets: [] });
  const own = Q2.posLive({ ...short, market_id: 'x', mark_price: '140', unrealized_pnl: '99.5' });
  assert.deepEqual([own.mark, own.pnl], [140, 99.5]);
  const bare = Q2.posLive({ ...short, market_id: 'x' });
  assert.deepEqual([bare.mark, bare.pnl + 0], [146.2, 0], 'nothing known: the entry price');
});

test('margin ratio of a live position: the server value, else maintenance over margin and P&L', () => {
  const Q = model({ markets: [perp('btcusdt-perp', 'BTC', { mark_price: 64000 })] });
  const p = { market_id: 'btcusdt-perp', side: 'long', size: 1, entry_price: 60000, leverage: 20, margin_mode: 'Isolated' };
  close(Q.posLive(p).marginRatio, (0.025 * 64000) / (3000 + 4000), 'derived: the 20x band keeps 2.5%');
  assert.equal(Q.posLive({ ...p, margin_ratio: '0.12' }).marginRatio, 0.12);
  assert.equal(Q.posLive({ ...p, entry_price: 200000 }).marginRatio, 1, 'no equity: 1');
});

test('break-even from fees, funding and realised P&L on both sides, else the server value, else twice the taker fee', () => {
  const Q = model({ markets: [perp('btcusdt-perp', 'BTC', { mark_price: 100, taker_fee: 0.001 })] });
  const base = { market_id: 'btcusdt-perp', size: 2, entry_price: 100, leverage: 10, margin_mode: 'cross' };
  const paid = (p) => ({ ...p, fee_paid: 1, _feeSig: `${p.size}|${p.realized_pnl}` });
  const rows = [
    ['short, fees and funding paid', paid({ ...base, side: 'short', realized_pnl: 0, funding_fee: 0.2 }), 100 - 1.2 / 2],
    ['long, fees and funding paid', paid({ ...base, side: 'long', realized_pnl: 0, funding_fee: 0.2 }), 100 + 1.2 / 2],
    ['long with realised profit', paid({ ...base, side: 'long', realized_pnl: 3, funding_fee: 0 }), 100 - 2 / 2],
    ['long, estimate only', { ...base, side: 'long', realized_pnl: 0 }, 100 + (2 * 100 * 0.001) / 2],
  ];
  for (const [what, p, want] of rows) close(Q.posLive(p).breakEven, want, what);
  // Profit above the whole entry: the server's break-even, else twice the taker fee.
  const rich = paid({ ...base, side: 'long', realized_pnl: 500, funding_fee: 0 });
  close(Q.posLive({ ...rich, break_even_price: '97' }).breakEven, 97, 'server value');
  close(Q.posLive(rich).breakEven, 100 * 1.002, 'twice the taker fee');
  close(Q.posLive({ ...rich, side: 'short', realized_pnl: -500 }).breakEven, 100 * 0.998, 'short: below entry');
});

test('realised breakdown: the fee is exact only while it belongs to the current size and P&L', () => {
  const Q = model({ markets: [perp('btcusdt-perp', 'BTC', { taker_fee: 0.0005 })] });
  const p = { market_id: 'btcusdt-perp', side: 'long', size: 2, entry_price: 100, realized_pnl: 5, funding_fee: 0.5, fee_paid: 0.01, _feeSig: '2|5' };
  // The estimate (2 x 100 x 0.0005 = 0.1) is larger, but the server's fee still fits.
  assert.deepEqual(Q.realizedBreakdown(p), { price: 5, fees: 0.01, funding: 0.5, feesKnown: true, net: 5 - 0.01 - 0.5 });
  const moved = Q.realizedBreakdown({ ...p, size: 3 });
  assert.deepEqual([Math.round(moved.fees * 1e9) / 1e9, moved.feesKnown], [0.15, false], 'size changed: the largest of server and estimate, not exact');
  const over = Q.realizedBreakdown({ ...p, size: 3, fee_paid: 0.5 });
  assert.deepEqual([over.fees, over.feesKnown], [0.5, true], 'server above the estimate and no fill sum: exact');
  Q.posFeeExact = () => ({ fees: 0.07, fresh: true });
  assert.deepEqual([Q.realizedBreakdown({ ...p, size: 3 }).fees, Q.realizedBreakdown({ ...p, size: 3 }).feesKnown], [0.07, true], 'fresh fill sum');
  Q.posFeeExact = () => ({ fees: 0.9, fresh: false });
  assert.deepEqual([Q.realizedBreakdown({ ...p, size: 3 }).fees, Q.realizedBreakdown({ ...p, size: 3 }).feesKnown], [0.9, false], 'stale fill sum: largest, not exact');
  Q.posFeeExact = () => { throw new Error('broken'); };
  close(Q.realizedBreakdown({ ...p, size: 3 }).fees, 0.15, 'a failing helper counts as missing');
  assert.equal(Q.realizedBreakdown({ market_id: 'x', size: 1, entry_price: 100 }).fees, 0.05, 'no market: the default taker fee');
});

test('take-profit and stop from reduce-only trigger orders on the closing side', () => {
  const o = (extra) => ({ _futures: true, market_id: 'btcusdt-perp', reduce_only: true, side_raw: 'sell', stop_price: '70000', order_type: 'take_profit_market', ...extra });
  const Q = model({
    orders: [
      o({ id: 1, close_on_trigger: true }),
      o({ id: 2, stop_price: '71000' }),
      o({ id: 3, order_type: 'stop_market', stop_price: '60000' }),
      o({ id: 4, order_type: 'stop_market', stop_price: '59000' }),
      o({ id: 5, reduce_only: 'true', stop_price: '1' }),
      o({ id: 6, side_raw: 'buy', stop_price: '2' }),
      o({ id: 7, market_id: 'ethusdt-perp', stop_price: '3' }),
      o({ id: 8, stop_price: '0', order_type: 'stop' }),
      o({ id: 9, _futures: false, stop_price: '4' }),
    ],
  });
  const r = Q.posTpSl({ market_id: 'btcusdt-perp', side: 'long' });
  assert.deepEqual([r.tp, r.tpOrder.id, r.sl, r.slOrder.id], [70000, 1, 59000, 4], 'a whole-position close is kept over a later partial one');
  assert.deepEqual(Q.posTpSl({ market_id: 'btcusdt-perp', side: 'short' }), { tp: 2, sl: 0, tpOrder: Q.openOrders[5], slOrder: null });
  const l = Q.posLive({ market_id: 'btcusdt-perp', side: 'long', size: 1, entry_price: 1, sl_price: 61000 });
  assert.deepEqual([l.tp, l.sl], [70000, 61000], "the position's own prices first");
});

test('margin ratios of cross and isolated positions, and the worst of them', () => {
  const m = perp('btcusdt-perp', 'BTC', { mark_price: 10000 });
  const e = perp('ethusdt-perp', 'ETH', { mark_price: 1000 });
  const cross1 = { market_id: 'btcusdt-perp', side: 'long', size: 1, entry_price: 10000, leverage: 10, margin_mode: 'Cross' };
  const cross2 = { market_id: 'ethusdt-perp', side: 'short', size: 2, entry_price: 1000, leverage: 20, margin_mode: 'cross', maintenance_margin: '30' };
  const iso = { market_id: 'ethusdt-perp', side: 'long', size: 5, entry_price: 1000, leverage: 5, margin_mode: 'ISOLATED', isolated_margin: 900 };
  const Q = model({ markets: [m, e], positions: [cross1, cross2, iso, { ...cross1, size: 0 }], wallet: { futures: 1000, unrealizedPnl: 0, _live: true } });
  // Cross: 10x band 5% of 10,000 + 30 given, over the wallet.
  close(Q.marginRatioPct(cross1), ((500 + 30) / 1000) * 100, 'cross');
  close(Q.marginRatioPct(iso), ((0.1 * 5000) / 900) * 100, 'isolated: 5x band 10% over its own equity');
  assert.equal(Q.marginRatioPct({ ...iso, margin_ratio: '0.2' }), 20);
  close(Q.worstMarginRatio(), 500 / 900, 'the isolated position is worse than the cross group (530 / 1000)');
  Q.walletBreakdown._live = false;
  assert.equal(Q.marginRatioPct(cross1), null, 'cross needs live futures figures');
  Q.walletBreakdown._live = true;
  Q.walletBreakdown.futures = 0;
  assert.equal(Q.marginRatioPct(cross1), null, 'no equity: none');
  assert.equal(Q.worstMarginRatio(), 9.99, 'cross with no equity: 99 clamped');
  assert.equal(Q.marginRatioPct(null), null);
  Q.positions.length = 0;
  assert.equal(Q.worstMarginRatio(), null);
});

test('equity, available margin and values', () => {
  const Q = model({
    markets: [perp('btcusdt-perp', 'BTC', { mark_price: 11000, last: 11000 })],
    positions: [{ market_id: 'btcusdt-perp', side: 'long', size: 1, entry_price: 10000, leverage: 10, margin_mode: 'cross' }],
    wallet: { futures: 5000, unrealizedPnl: 42, usedMargin: 1000, futuresAvailable: 4500, availableToOpen: null, funding: 7 },
  });
  assert.equal(Q.futuresEquity(), 6000, 'live P&L beats the stored unrealised figure');
  assert.equal(Q.futuresAvailableShown(), 4500);
  Q.walletBreakdown.futuresAvailable = 9000;
  assert.equal(Q.futuresAvailableShown(), 5000, 'capped by equity minus used margin');
  Q.walletBreakdown.availableToOpen = -3;
  assert.equal(Q.futuresAvailableShown(), 0);
  assert.equal(Q.availableToOpenOr(7), 0);
  Q.walletBreakdown.availableToOpen = undefined;
  assert.equal(Q.availableToOpenOr(7), 7);
  Q.balances.push({ asset: 'USDT', balance: 100 }, { asset: 'BTC', balance: '0.5' });
  Q.walletBreakdown.stakes = [{ currency: 'usdt', principal: 40, totalPayout: 1 }, { currency: 'BTC', principal: 0.1, dryRun: true }];
  assert.deepEqual(Q.earnByCoin(), [{ asset: 'USDT', principal: 40, rewardsPaid: 1, stakes: 1, value: 40 }]);
  assert.equal(Q.spotValue(), 60 + 0.5 * 11000, 'staked coins are not spot');
  assert.equal(Q.totalValue(), 60 + 5500 + 6000 + 40 + 7);
  Q.positions.length = 0;
  assert.equal(Q.futuresEquity(), 5042, 'no position: the stored unrealised figure');
});

test('texts of amounts', () => {
  const Q = createModel({});
  for (const [v, want] of [[0, '+0.00 USDT'], [0.005, '+0.0050 USDT'], [-0.005, '-0.0050 USDT'], [-1234.567, '-1,234.57 USDT'], ['x', '+0.00 USDT']]) assert.equal(Q.realizedText(v), want, String(v));
  assert.equal(Q.fmtCoin(1234.5, 'USDT'), '1,234.5');
  assert.equal(Q.fmtCoin(0.123456789, 'BTC'), '0.12345679');
  assert.equal(Q.fmtCoin(0.123456789, 'BTC', 3), '0.123');
  const named = createModel({ t: (key, params) => (key === 'market.perpetualName' ? `${params.base} Perpetuo` : key) });
  const m = named.nameProperty({ base: 'BTC' });
  assert.equal(m.name, 'BTC Perpetuo');
  m.name = 'Bitcoin';
  assert.equal(m.name, 'Bitcoin');
  assert.equal(createModel({}).nameProperty({ base: 'ETH' }).name, 'ETH Perpetual');
});

test('the seeded generator and the demonstration markets', () => {
  const r = parkMiller(1);
  let v = 0;
  for (let i = 0; i < 10000; i++) v = r();
  assert.equal(Math.round(v * 2147483647), 1043618065, 'the minimal standard check value');
  assert.equal(parkMiller(0)(), (2147483646 * 16807) % 2147483647 / 2147483647, 'a state <= 0 is moved up');
  const a = demoMarkets(parkMiller(73));
  assert.deepEqual(a.map((m) => m.id).slice(0, 4), ['btcusdt', 'ethusdt', 'solusdt', 'bnbusdt']);
  assert.deepEqual(JSON.stringify(a), JSON.stringify(demoMarkets(parkMiller(73))), 'same seed, same set');
  const btc = a[0];
  const g = parkMiller(73);
  const change = Math.round((g() - 0.45) * 9 * 100) / 100;
  assert.equal(btc.change_24h_pct, change);
  close(btc.open24 * (1 + change / 100), 64820, 'open from the change');
  assert.equal(btc.tick_size, 6);
  assert.equal(a[4].tick_size, 0.00005, 'XRP');
  assert.equal(btc.spark.length, 33);
  assert.equal(btc.spark[32], 64820);
  assert.deepEqual(a.filter((m) => m.isNew).map((m) => m.base), ['APT', 'SUI']);
  assert.deepEqual(a.filter((m) => m.favorite).map((m) => m.base), ['BTC', 'ETH', 'SOL']);
  assert.equal(a.find((m) => m.base === 'DOGE').category, 'Meme');
});

test('decimals of a tick', () => {
  for (const [tick, want] of [['0.1', 1], ['0.00010', 4], [1e-7, 7], ['5', 0], [0, 2], [-1, 2], ['abc', 2], ['1e-12', 10]]) {
    assert.equal(tickDecimals(tick, dp), want, `helper ${tick}`);
  }
  for (const [tick, want] of [[0.1, 1], [0.0001, 4], [25, 0], [1e-9, 8]]) assert.equal(tickDecimals(tick, null), want, `rule ${tick}`);
});
