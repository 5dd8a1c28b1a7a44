// Market records from the exchange's lists, the market lookups, futures and
// spot ticker handling, the window title, new-market marks and market hours.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  buildList, isPre, findMarket, defaultMarket, resolveMarket, byIdLive, applyFuturesTicker, applySpotTicker,
  spotTickerEntries, recomputeChanges, titleFor, markNew, calendarState, refreshMeta, quoteVol,
} from '../../web/lib/internal/markets.js';
import { dp } from '../../web/lib/internal/stepdp.js';

const FUT = [
  { id: 'btcusdt-perp', base_currency: 'btc', quote_currency: 'usdt', tick_size: '0.1', lot_size: '0.001', max_leverage: 100, maker_fee: '0.0002', taker_fee: '0.00055', status: 'active' },
  { id: 'ethusdt-perp', base_currency: 'eth', tick_size: '0.01', display_quote: 'usd', price_protect_pct: '', liq_threshold_pct: '80', state: 'enabled' },
  { id: 'oldusdt-perp', base_currency: 'old', status: 'disabled' },
  { id: 'newusdt-perp', base_currency: 'new', tick_size: '1e-5', category: 'pre-market', created_at: '2023-11-10T00:00:00Z' },
];
const SPOT = [
  { id: 'btcusdt', base_unit: 'btc', quote_unit: 'usdt', price_precision: 2, amount_precision: 5 },
  { id: 'ethbtc', base_unit: 'eth', quote_unit: 'btc', min_price: '0.00001' },
  { id: 'offusdt', base_unit: 'off', quote_unit: 'usdt', state: 'disabled' },
];
const env = { stepDp: dp };

test('the live list: enabled futures then enabled spot markets, shaped', () => {
  const list = buildList(FUT, SPOT, { ...env, spotTickers: { btcusdt: { ticker: { last: '64000', open: '62000', high: '65000', low: '61000', amount: '10', volume: '640000', price_change_percent: '+3.23%' } } } });
  assert.deepEqual(list.map((m) => m.id), ['btcusdt-perp', 'ethusdt-perp', 'newusdt-perp', 'btcusdt', 'ethbtc']);
  const [btc, eth, neo, sbtc, ethbtc] = list;
  assert.deepEqual(
    [btc._src, btc.base, btc.quote, btc.display_quote, btc.tick_size, btc.price_decimals, btc.maker_fee, btc.taker_fee, btc.lot_size, btc.max_leverage, btc._perp, btc.last, btc.category, btc.color],
    ['futures', 'BTC', 'USDT', 'USDT', 0.1, 1, 0.0002, 0.00055, '0.001', 100, true, 0, 'Perp', '#F7931A'],
  );
  assert.deepEqual([eth.quote, eth.display_quote, eth.price_protect_pct, eth.liq_threshold_pct, eth.lot_size], ['USDT', 'USD', null, 80, null]);
  assert.deepEqual([neo.price_decimals, neo._pre, neo.color, neo.name], [5, true, '#8B95A3', 'NEW Perpetual']);
  assert.deepEqual(
    [sbtc._src, sbtc.name, sbtc.last, sbtc.ref, sbtc.open24, sbtc.change_24h_pct, sbtc._realChangePct, sbtc.price_decimals, sbtc.tick_size, sbtc.volume_24h, sbtc.amount_precision, sbtc.spark],
    ['spot', 'BTC/USDT', 64000, 64000, 62000, 3.23, true, 2, 0.01, 640000, 5, [64000, 64000]],
  );
  assert.deepEqual([ethbtc.tick_size, ethbtc.price_decimals, ethbtc.ref, ethbtc.spark, ethbtc.amount_precision], [0.00001, 3, 1, [], 6], 'no ticker: no price, no invented line');
});

test('pre-market flag: the first present of status, state, market type, category', () => {
  const rows = [
    [{ status: 'pre-market' }, true], [{ state: 'PRE_LAUNCH' }, true], [{ market_type: 'pre trading' }, true], [{ category: 'premarket' }, true],
    [{ status: 'active', category: 'pre-market' }, false], [{ status: 'prelaunch-x' }, false], [{}, false], [{ status: '', state: 'pre-market' }, true],
  ];
  for (const [raw, want] of rows) assert.equal(isPre(raw), want, JSON.stringify(raw));
});

const MARKETS = buildList(
  [...FUT, { id: 'btcusd-perp', base_currency: 'btc', quote_currency: 'usd' }],
  [...SPOT, { id: 'solusdc', base_unit: 'sol', quote_unit: 'usdc' }, { id: 'solusdt', base_unit: 'sol', quote_unit: 'usdt' }],
  env,
);

test('finding a market by symbol, with and without a kind', () => {
  const rows = [
    ['BTCUSDT-PERP', undefined, 'btcusdt-perp'],
    [' btcusdt ', undefined, 'btcusdt'],
    ['btc-perp', undefined, 'btcusdt-perp'],
    ['btcperp', undefined, 'btcusdt-perp'],
    ['btc', undefined, 'btcusdt'],
    ['ethusdc', undefined, 'ethbtc'],
    ['eth-perp', 'spot', 'ethbtc'],
    ['btcusdt', 'futures', 'btcusdt-perp'],
    ['sol', undefined, 'solusdt'],
    ['sol-perp', undefined, 'solusdt', 'no futures market of the base: the other kind'],
    ['usdt', undefined, null],
    ['', undefined, null],
    ['doge-perp', 'futures', null],
  ];
  for (const [symbol, kind, want, what] of rows) assert.equal(findMarket(MARKETS, symbol, kind)?.id ?? null, want, what || `${symbol} ${kind}`);
});

test('default and resolved markets; an unknown id yields a default market', () => {
  const list = MARKETS.map((m) => ({ ...m }));
  assert.equal(defaultMarket(list, { defaultFuturesMarket: 'ethusdt-perp' }, 'futures').id, 'ethusdt-perp', 'configured by id');
  assert.equal(defaultMarket(list, { defaultSpotMarket: 'solusdt' }).id, 'solusdt');
  assert.equal(defaultMarket(list, { defaultFuturesMarket: 'eth' }, 'futures').id, 'ethusdt-perp', 'configured by base');
  const vol = (id, v, fav) => Object.assign(list.find((m) => m.id === id), { volume_24h: v, favorite: !!fav });
  vol('newusdt-perp', 500);
  vol('btcusd-perp', 500, true);
  assert.equal(defaultMarket(list, { defaultFuturesMarket: 'nope-perp' }, 'futures').id, 'btcusd-perp', 'highest volume, a favourite wins a tie');
  assert.equal(defaultMarket([], {}, 'spot'), null);
  const cfg = { defaultFuturesMarket: 'btcusdt-perp', defaultSpotMarket: 'btcusdt' };
  assert.equal(resolveMarket(list, cfg, 'doge-perp').id, 'btcusdt-perp', 'unknown futures symbol: the default futures market');
  assert.equal(byIdLive(list, cfg, 'doge-perp').id, 'btcusdt-perp');
  assert.equal(byIdLive(list, cfg, 'dogeusdt').id, 'btcusdt');
  assert.equal(byIdLive(list.filter((m) => m._src === 'spot'), cfg, 'doge-perp').id, 'btcusdt', 'no futures at all: the other kind');
});

const fut = () => buildList([FUT[0]], [], env)[0];

test('futures tickers: price from the fresh last-market price, else mark, else last trade; first price seeds a flat line', () => {
  const m = fut();
  const series = [];
  assert.equal(applyFuturesTicker(m, { last: '100', mark_price: '101', index_price: '100.5', price_change_pct: '0.01', funding_rate: '0.0001', volume_24h: '5', open_interest: '7' }, { now: 1000, series }), true);
  assert.deepEqual([m.last, m.open24, m.ref, m.high_24h, m.low_24h, m.last_trade, m.mark_price, m.index_price], [101, 101, 101, 101, 101, 100, 101, 100.5]);
  assert.deepEqual(m.spark, [101, 101, 101], 'a flat line at the price, then the price: never a walk');
  assert.deepEqual([m.change_24h_pct, m._realChangePct, m.funding_rate, m.volume_24h, m.open_interest], [1, true, 0.0001, 5, 7]);
  assert.equal(series.length, 1);
  applyFuturesTicker(m, { last: '99', last_market_price: '98' }, { now: 2000, series });
  assert.deepEqual([m.last, m._dir, m.last_market, m.mark_price, m.low_24h], [98, -1, 98, 98, 98], 'last-market price; mark falls back to last');
  applyFuturesTicker(m, { last: '97', mark_price: '99' }, { now: 2000 + 29_999 });
  assert.equal(m.last, 98, 'the last-market price is younger than 30 s');
  applyFuturesTicker(m, { last: '97', mark_price: '99' }, { now: 2000 + 30_000 });
  assert.deepEqual([m.last, m._dir, m.high_24h], [99, 1, 101]);
  assert.equal(m.change_24h_pct, Math.round((99 / (101 / 1.01) - 1) * 10000) / 100, 'change from the kept 24-hour open');
});

test('a polled ticker 5 s after a socket ticker changes the change and funding but not the price', () => {
  const m = fut();
  applyFuturesTicker(m, { mark_price: '100', price_change_pct: '0' }, { now: 0 });
  m._wsAt = 10_000;
  applyFuturesTicker(m, { mark_price: '120', price_change_pct: '0.5', funding_rate: '0.0003' }, { now: 15_000, polled: true });
  assert.deepEqual([m.last, m.change_24h_pct, m.funding_rate], [100, Math.round((100 / 80 - 1) * 10000) / 100, 0.0003]);
  applyFuturesTicker(m, { mark_price: '120' }, { now: 25_000, polled: true });
  assert.equal(m.last, 120, 'socket quiet for 15 s: the poll sets the price');
});

test('futures ticker without a price takes the index; without a real change the change comes from open24', () => {
  const m = fut();
  applyFuturesTicker(m, { index_price: '50' }, { now: 0 });
  assert.deepEqual([m.last, m.open24, m.ref, m.high_24h, m.low_24h, m.mark_price], [50, 50, 50, 50, 50, 50]);
  applyFuturesTicker(m, { mark_price: '55' }, { now: 1 });
  assert.equal(m.change_24h_pct, 10);
  m.last = 60;
  recomputeChanges([m]);
  assert.equal(m.change_24h_pct, 20, 'the tick recomputes from the kept opens');
});

test('spot tickers: the first price opens at the ticker open; change with "%" removed; quote volume', () => {
  const m = buildList([], [SPOT[0]], env)[0];
  applySpotTicker(m, { last: '100', open: '90', high: '105', low: '80', amount: '3', price_change_percent: '11.11%' }, { now: 0 });
  assert.deepEqual([m.last, m.open24, m.high_24h, m.low_24h, m.change_24h_pct, m.volume_24h, m.base_volume_24h], [100, 90, 105, 80, 11.11, 300, 3]);
  const n = buildList([], [SPOT[0]], env)[0];
  applySpotTicker(n, { last: '100', open: '80' }, { now: 0 });
  assert.equal(n.change_24h_pct, 25, 'computed from open24 when never real');
  for (const [tk, price, want] of [[{ volume: '12', amount: 1 }, 5, 12], [{ volume: '', amount: '2' }, 5, 10], [{ amount: '2' }, 0, 0], [null, 1, 0]]) assert.equal(quoteVol(tk, price), want);
  assert.deepEqual(spotTickerEntries({ tickers: { a: { ticker: { last: 1 } }, b: { last: 2 }, c: 3 } }), [['a', { last: 1 }], ['b', { last: 2 }]]);
  assert.deepEqual(spotTickerEntries({ a: { last: 1 } }), [['a', { last: 1 }]]);
});

test('window title: price with the market decimals and the symbol, else the default text', () => {
  const e = { t: (k, p, f) => f, numberText: (v, o) => new Intl.NumberFormat('en-US', o).format(v), stepDp: dp };
  const m = fut();
  assert.equal(titleFor(m, e), 'Veltra — Spot & Futures');
  m.last = 64123.456;
  assert.equal(titleFor(m, e), '64,123.5 | BTCUSDT-PERP');
  const s = buildList([], [SPOT[0]], env)[0];
  s.last = 3.14159;
  assert.equal(titleFor(s, e), '3.14 | BTCUSDT');
  assert.equal(titleFor({ last: 2, base: 'x', price_decimals: 20 }, e), '2.000000000000 | XUSDT', 'at most 12 decimals');
  assert.equal(titleFor(null, e), 'Veltra — Spot & Futures');
});

test('new-market marks: nothing new on a first run; later arrivals are new for 14 days', () => {
  const day = 86_400_000;
  const now = 100 * day;
  const list = [{ id: 'a' }, { id: 'b', created_at: (now - 2 * day) / 1000 }, { id: 'c', created_at: new Date(now - 15 * day).toISOString() }];
  const seen = markNew(list, null, now);
  assert.deepEqual(seen, { a: 0, b: 0, c: 0 });
  assert.deepEqual(list.map((m) => m.isNew), [false, true, false], 'the creation time counts first');
  const later = [{ id: 'a' }, { id: 'd' }];
  const seen2 = markNew(later, seen, now + day);
  assert.deepEqual([seen2.d, later[0].isNew, later[1].isNew], [now + day, false, true]);
  const old = [{ id: 'd' }];
  markNew(old, seen2, now + 15 * day);
  assert.equal(old[0].isNew, false);
});

test('market hours and metadata changes', () => {
  const T = 1_700_000_000_000;
  const rows = [
    [{ market_open: false }, T, true],
    [{ market_open: false, next_open: T + 1 }, T, true],
    [{ market_open: false, next_open: (T - 60_000) / 1000 }, T, false],
    [{ market_open: true, next_close: T }, T, true],
    [{ market_open: true, next_close: new Date(T + 1000).toISOString() }, T, false],
    [{ market_open: true }, T, false],
  ];
  for (const [e, now, want] of rows) assert.equal(calendarState(e, now).closed, want, JSON.stringify(e));
  assert.deepEqual(calendarState({ market_open: false, next_open: 1_700_000_000, holiday: 'x' }, 0).info, { next_open: 1_700_000_000_000, holiday: 'x' });
  const m = fut();
  assert.equal(refreshMeta(m, { tick_size: '0.1' }, env), false);
  assert.equal(refreshMeta(m, { tick_size: '0.05' }, env), true);
  assert.deepEqual([m.tick_size, m.price_decimals, m._metaRev], [0.05, 2, 1]);
  const s = buildList([], [SPOT[0]], env)[0];
  assert.equal(refreshMeta(s, { price_precision: 3 }, env), true);
  assert.deepEqual([s.price_decimals, s.tick_size, s._metaRev], [3, 0.001, 1]);
  assert.equal(refreshMeta(s, { price_precision: 3 }, env), false);
});
