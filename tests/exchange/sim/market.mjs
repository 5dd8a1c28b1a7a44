// A small deterministic futures exchange's market side: perpetual markets
// whose prices follow a random walk from a seed, each with an order book
// around the price, trades at the touch, a futures ticker, candles in every
// interval, leverage bands and fees; spot markets that follow them. The same
// seed and the same steps give the same data; a book snapshot and the
// increments after it agree by sequence number.
//
// Interface (createMarketSim({seed, start, markets}) answers it):
//   markets                      perpetual ids
//   has(id), now                 known market; simulator time in ms
//   step(dtMs)                   advance every market; answers [[stream, payload], ...]
//   stepMarket(id, dtMs)         advance one market
//   tradeOdds(id, p)             from now on a step of that market makes one trade with
//                                chance p (0..1) instead of 0 to 2 (null: back to that)
//   price(id)                    last trade price (number)
//   markPrice(id), indexPrice(id)
//   bestBid(id), bestAsk(id)     [price, qty] numbers, or null
//   levels(id, side, n)          the n best levels of "asks"|"bids" as [price, qty] numbers
//   snapshot(id)                 {asks, bids, sequence} as the streams send it (decimal texts)
//   movePrice(id, price)         puts the market at a price now (the book follows); answers
//                                the stream messages, which also go to subscribers
//   onChange(fn)                 fn(stream, payload) for every message a step or a move makes
//                                (book increments, trades, tickers, candles); answers an unsubscribe
//   recordTrade(id, {price, qty, side})  a trade made elsewhere (an order engine's fill):
//                                moves the price to it and sends it on the trade stream
//   ticker(id), kline(id), trades(id), globalTickers()  stream payloads
//   rest: the REST answers the stand-in serves (see restMarkets and the rest below)
//     futuresMarkets(), futuresMarket(id), futuresTicker(id), orderbook(id, n),
//     restTrades(id, n), klines(id, intervalMs, limit), leverageTiers(id),
//     spotMarkets(), spotTickers(), spotOrderbook(id, n), spotKlines(id, periodMin, limit)

// Perpetual markets: id, start price, tick, lot, typical size of a level.
// Leverage bands: [max notional in USDT, max leverage, maintenance margin rate].
export const MARKETS = [
  { id: 'btcusdt-perp', base: 'BTC', price: 97250, tick: 0.1, lot: 0.001, size: 0.8, maxLev: 100, tiers: [[50000, 100, 0.005], [250000, 50, 0.01], [1000000, 20, 0.025], [5000000, 10, 0.05]] },
  { id: 'ethusdt-perp', base: 'ETH', price: 3420, tick: 0.01, lot: 0.01, size: 12, maxLev: 75, tiers: [[20000, 75, 0.01], [200000, 50, 0.015], [1000000, 20, 0.025]] },
  { id: 'solusdt-perp', base: 'SOL', price: 191.5, tick: 0.001, lot: 0.1, size: 180, maxLev: 50, tiers: [[20000, 50, 0.01], [200000, 25, 0.02]] },
  { id: 'xrpusdt-perp', base: 'XRP', price: 2.184, tick: 0.0001, lot: 1, size: 9000, maxLev: 50, tiers: [[20000, 50, 0.01], [200000, 20, 0.025]] },
];
// Currencies of the spot side, with their networks (USDT has two).
export const CURRENCIES = [
  { id: 'usdt', name: 'Tether', networks: ['trc20', 'erc20'] },
  { id: 'btc', name: 'Bitcoin', networks: ['btc'] },
  { id: 'eth', name: 'Ethereum', networks: ['erc20'] },
  { id: 'sol', name: 'Solana', networks: ['sol'] },
  { id: 'xrp', name: 'XRP', networks: [] },
];
// Spot markets carried by the all-tickers stream, following the perpetuals.
export const SPOT = ['btcusdt', 'ethusdt', 'solusdt', 'xrpusdt'];

const DEPTH = 25;
const VOL_PER_STEP = 0.00008;
const LEVEL_GAP = 0.00002;
const MINUTES_KEPT = 3 * 1440;

// mulberry32: tiny, fast and good enough for test data.
export function rng(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const decimals = (step) => Math.max(0, Math.round(-Math.log10(step)));
const fix = (v, step) => v.toFixed(decimals(step));

export function createMarketSim({ seed = 20260101, start = Date.now(), markets = MARKETS } = {}) {
  const rand = rng(seed);
  const gauss = () => { let s = 0; for (let i = 0; i < 4; i++) s += rand(); return (s - 2) / 0.5774; };
  let now = start;
  let tradeId = 1000;
  const state = new Map();

  function levelQty(st) {
    const q = st.m.size * (0.2 + rand() * 1.6);
    return Math.max(st.m.lot, Math.round(q / st.m.lot) * st.m.lot);
  }
  const onTick = (st, p) => Math.round(p / st.m.tick) * st.m.tick;
  const key = (st, p) => fix(p, st.m.tick);
  const gap = (st) => {
    if (st.gap) return st.gap;
    const raw = st.m.price * LEVEL_GAP;
    const p10 = Math.pow(10, Math.floor(Math.log10(raw)));
    const nice = [5, 2, 1].map((f) => f * p10).find((v) => v <= raw) || p10;
    st.gap = Math.max(st.m.tick, Number(nice.toPrecision(6)));
    return st.gap;
  };

  // Book levels sit on a grid of "nice" steps (1, 2 or 5 times a power of
  // ten, at least one tick); DEPTH grid points a side nearest the price hold
  // a level. Answers the levels that changed, a quantity of "0" for a removal.
  function fillBook(st) {
    const changed = { asks: [], bids: [] };
    const g = gap(st);
    const firstAsk = (Math.floor(st.price / g) + 1) * g;
    const firstBid = Math.floor(st.price / g) * g;
    for (const [side, map, dir, edge] of [['asks', st.asks, 1, firstAsk], ['bids', st.bids, -1, firstBid]]) {
      const want = new Set();
      for (let i = 0; i < DEPTH; i++) want.add(key(st, edge + dir * i * g));
      for (const k of [...map.keys()]) {
        if (!want.has(k)) { map.delete(k); changed[side].push([k, '0']); }
      }
      for (const k of want) {
        if (map.has(k)) continue;
        const q = fix(levelQty(st), st.m.lot);
        map.set(k, q);
        changed[side].push([k, q]);
      }
    }
    return changed;
  }

  const sorted = (st, side) => [...(side === 'asks' ? st.asks : st.bids).entries()]
    .sort((a, b) => (side === 'asks' ? Number(a[0]) - Number(b[0]) : Number(b[0]) - Number(a[0])));

  function candleOf(st) {
    const bucket = Math.floor(now / 60000) * 60000;
    if (!st.candle || st.candle.t !== bucket) {
      const open = st.candle ? st.candle.c : st.price;
      st.candle = { t: bucket, o: open, h: Math.max(open, st.price), l: Math.min(open, st.price), c: st.price, v: 0 };
      st.minutes.push(st.candle);
      if (st.minutes.length > MINUTES_KEPT) st.minutes.splice(0, st.minutes.length - MINUTES_KEPT);
    }
    return st.candle;
  }

  // One market step: the price walks, the book follows, maybe a few trades.
  function stepMarket(st) {
    const out = [];
    const prev = st.price;
    st.price = Math.max(st.m.tick * 10, onTick(st, prev * (1 + gauss() * VOL_PER_STEP)));
    st.high24 = Math.max(st.high24, st.price);
    st.low24 = Math.min(st.low24, st.price);
    const changed = fillBook(st);
    // A few resting levels change size.
    for (let i = 0, n = 1 + Math.floor(rand() * 3); i < n; i++) {
      const side = rand() < 0.5 ? 'asks' : 'bids';
      const levels = sorted(st, side);
      const [k] = levels[Math.floor(rand() * Math.min(levels.length, 10))] || [];
      if (!k) continue;
      const q = fix(levelQty(st), st.m.lot);
      (side === 'asks' ? st.asks : st.bids).set(k, q);
      changed[side].push([k, q]);
    }
    const c = candleOf(st);
    const trades = [];
    const nTrades = st.tradeOdds == null ? Math.floor(rand() * 3) : rand() < st.tradeOdds ? 1 : 0;
    for (let i = 0; i < nTrades; i++) {
      const buy = st.price >= prev ? rand() < 0.65 : rand() < 0.35;
      const [p] = sorted(st, buy ? 'asks' : 'bids')[0];
      const qty = Math.max(st.m.lot, Math.round((st.m.size * rand() * 0.3) / st.m.lot) * st.m.lot);
      const t = { tid: ++tradeId, price: p, amount: fix(qty, st.m.lot), total: fix(Number(p) * qty, 0.01), taker_type: buy ? 'buy' : 'sell', created_at: Math.floor(now / 1000), date: now };
      trades.push(t);
      st.vol24 += Number(t.total);
      c.v += qty;
    }
    c.h = Math.max(c.h, st.price);
    c.l = Math.min(c.l, st.price);
    c.c = st.price;
    st.mark = onTick(st, st.price * (1 + (rand() - 0.5) * 0.0001));
    st.trades = trades.concat(st.trades).slice(0, 50);
    if (changed.asks.length || changed.bids.length) {
      const inc = { sequence: ++st.seq };
      if (changed.asks.length) inc.asks = changed.asks;
      if (changed.bids.length) inc.bids = changed.bids;
      out.push([st.m.id + '.ob-inc', inc]);
    }
    if (trades.length) out.push([st.m.id + '.trades', { trades }]);
    out.push([st.m.id + '.ticker', ticker(st.m.id)]);
    out.push([st.m.id + '.kline-1', kline(st.m.id)]);
    return out;
  }

  function ticker(id) {
    const st = state.get(id);
    const pct = st.price / st.open24 - 1;
    const mark = st.mark;
    return {
      market_id: id,
      last: fix(st.price, st.m.tick),
      last_market_price: fix(st.price, st.m.tick),
      mark_price: fix(mark, st.m.tick),
      index_price: fix(onTick(st, st.price * 0.9999), st.m.tick),
      price_change_pct: pct.toFixed(6),
      high: fix(st.high24, st.m.tick),
      low: fix(st.low24, st.m.tick),
      volume_24h: st.vol24.toFixed(2),
      base_volume_24h: (st.vol24 / st.price).toFixed(3),
      funding_rate: st.funding.toFixed(6),
      next_funding_time: Math.ceil(now / 28800000) * 28800000,
      open_interest: st.oi.toFixed(3),
      at: Math.floor(now / 1000),
    };
  }

  function kline(id) {
    const c = candleOf(state.get(id));
    const tick = state.get(id).m.tick;
    return [Math.floor(c.t / 1000), fix(c.o, tick), fix(c.h, tick), fix(c.l, tick), fix(c.c, tick), c.v.toFixed(4)];
  }

  function snapshot(id) {
    const st = state.get(id);
    return { asks: sorted(st, 'asks'), bids: sorted(st, 'bids'), sequence: st.seq };
  }

  function globalTickers() {
    const out = {};
    markets.forEach((m, i) => {
      const st = state.get(m.id);
      const spot = SPOT[i] || m.id.replace(/-perp$/, '');
      const pct = (st.price / st.open24 - 1) * 100;
      out[spot] = {
        ticker: {
          last: fix(st.price, m.tick), open: fix(st.open24, m.tick), high: fix(st.high24, m.tick), low: fix(st.low24, m.tick),
          amount: (st.vol24 / st.price).toFixed(3), volume: st.vol24.toFixed(2),
          price_change_percent: (pct >= 0 ? '+' : '') + pct.toFixed(2) + '%', at: Math.floor(now / 1000),
        },
      };
    });
    return out;
  }

  for (const m of markets) {
    const st = {
      m, price: m.price, open24: m.price * (1 - 0.02 + rand() * 0.04), high24: 0, low24: 0, vol24: 0, seq: 1,
      asks: new Map(), bids: new Map(), trades: [], candle: null, minutes: [], funding: (rand() - 0.4) * 0.0002, oi: m.size * 4000,
      mark: m.price, idx: state.size,
    };
    st.high24 = Math.max(st.open24, st.price) * 1.01;
    st.low24 = Math.min(st.open24, st.price) * 0.99;
    st.vol24 = m.size * m.price * 20000;
    fillBook(st);
    state.set(m.id, st);
  }

  // ---- candles in any interval ----

  // Before the start the history is a walk back from the start price, fixed
  // by the seed, the market and the interval; from the start on it is made
  // of the minute candles the steps made.
  function history(st, ms) {
    const key = 'h' + ms;
    if (!st[key]) {
      const r = rng((seed ^ Math.imul(st.idx + 1, 0x9e3779b1) ^ ms) >>> 0);
      const scale = Math.sqrt(ms / 60000) * 0.0012;
      const list = [];
      let close = st.m.price;
      for (let k = 1; k <= 1000; k++) {
        const open = close / (1 + (r() - 0.5) * 2 * scale);
        const high = Math.max(open, close) * (1 + r() * scale * 0.5);
        const low = Math.min(open, close) * (1 - r() * scale * 0.5);
        list.push({ o: open, h: high, l: low, c: close, v: st.m.size * (ms / 60000) * (2 + r() * 8) });
        close = open;
      }
      st[key] = list;
    }
    return st[key];
  }
  function candles(id, ms, limit) {
    const st = state.get(id);
    candleOf(st);
    const first = Math.floor(start / ms) * ms;
    const cur = Math.floor(now / ms) * ms;
    const n = Math.max(1, Math.min(1000, limit));
    const out = [];
    for (let b = cur - (n - 1) * ms; b <= cur; b += ms) {
      if (b < first) {
        const k = (first - b) / ms;
        const h = history(st, ms)[k - 1];
        if (h) out.push([b, h.o, h.h, h.l, h.c, h.v]);
        continue;
      }
      const mins = st.minutes.filter((c) => c.t >= b && c.t < b + ms);
      if (!mins.length) continue;
      out.push([b, mins[0].o, Math.max(...mins.map((c) => c.h)), Math.min(...mins.map((c) => c.l)), mins[mins.length - 1].c, mins.reduce((v, c) => v + c.v, 0)]);
    }
    const tick = st.m.tick;
    return out.map(([t, o, h, l, c, v]) => [Math.floor(t / 1000), fix(o, tick), fix(h, tick), fix(l, tick), fix(c, tick), v.toFixed(4)]);
  }

  // ---- changes made from outside ----

  const listeners = new Set();
  const publish = (out) => {
    for (const [stream, payload] of out) for (const fn of listeners) fn(stream, payload);
    return out;
  };
  const bookInc = (st, changed) => {
    if (!changed.asks.length && !changed.bids.length) return [];
    const inc = { sequence: ++st.seq };
    if (changed.asks.length) inc.asks = changed.asks;
    if (changed.bids.length) inc.bids = changed.bids;
    return [[st.m.id + '.ob-inc', inc]];
  };
  function setPrice(st, price) {
    st.price = Math.max(st.m.tick, onTick(st, price));
    st.mark = st.price;
    st.high24 = Math.max(st.high24, st.price);
    st.low24 = Math.min(st.low24, st.price);
    const c = candleOf(st);
    c.h = Math.max(c.h, st.price);
    c.l = Math.min(c.l, st.price);
    c.c = st.price;
    return bookInc(st, fillBook(st));
  }
  function tradeAt(st, price, qty, side) {
    const q = Math.max(st.m.lot, Math.round(qty / st.m.lot) * st.m.lot);
    const p = fix(onTick(st, price), st.m.tick);
    const t = { tid: ++tradeId, price: p, amount: fix(q, st.m.lot), total: fix(Number(p) * q, 0.01), taker_type: side === 'sell' ? 'sell' : 'buy', created_at: Math.floor(now / 1000), date: now };
    st.trades = [t].concat(st.trades).slice(0, 50);
    st.vol24 += Number(t.total);
    candleOf(st).v += q;
    return t;
  }
  const levelsOf = (st, side, n) => sorted(st, side).slice(0, n).map(([p, q]) => [Number(p), Number(q)]);

  // ---- REST answers ----

  const spotId = (i, m) => SPOT[i] || m.id.replace(/-perp$/, '');
  const tiersOf = (m) => m.tiers.map(([max, lev, mm], i) => ({ tier: i + 1, min_notional: i ? String(m.tiers[i - 1][0]) : '0', max_notional: String(max), max_leverage: lev, maintenance_margin: String(mm) }));
  const futuresMarket = (m, full) => ({
    id: m.id, base_currency: m.base.toLowerCase(), quote_currency: 'usdt', status: 'active', category: 'Perp',
    tick_size: String(m.tick), min_price: String(m.tick), lot_size: String(m.lot), min_order_qty: String(m.lot),
    max_order_qty: String(m.lot * 1e6), max_market_order_qty: String(m.lot * 2e5), max_leverage: m.maxLev,
    maker_fee: '0.0002', taker_fee: '0.00055', contract_size: '1', price_protect_pct: '5', liq_threshold_pct: '',
    created_at: '2024-01-15T00:00:00Z', leverage_tiers: full ? tiersOf(m) : [],
  });
  const book = (st, n, objects) => {
    const side = (name) => sorted(st, name).slice(0, n).map(([p, q]) => (objects ? { price: p, remaining_volume: q } : [p, q]));
    return { asks: side('asks'), bids: side('bids'), sequence: st.seq, timestamp: Math.floor(now / 1000) };
  };
  const get = (id) => {
    const st = state.get(id);
    if (!st) throw Object.assign(new Error('market.not_found'), { status: 404 });
    return st;
  };
  const spotOf = (id) => {
    const i = markets.findIndex((m, k) => spotId(k, m) === id);
    if (i < 0) throw Object.assign(new Error('market.not_found'), { status: 404 });
    return state.get(markets[i].id);
  };
  const rest = {
    futuresMarkets: () => markets.map((m) => futuresMarket(m, false)),
    futuresMarket: (id) => futuresMarket(get(id).m, true),
    futuresTicker: (id) => ticker(get(id).m.id),
    orderbook: (id, n = 50) => book(get(id), n, false),
    restTrades: (id, n = 24) => get(id).trades.slice(0, n),
    klines: (id, ms, limit = 120) => candles(get(id).m.id, ms, limit),
    leverageTiers: (id) => tiersOf(get(id).m),
    spotMarkets: () => markets.map((m, i) => ({
      id: spotId(i, m), base_unit: m.base.toLowerCase(), quote_unit: 'usdt', state: 'enabled',
      price_precision: Math.max(0, Math.round(-Math.log10(m.tick))), amount_precision: Math.max(0, Math.round(-Math.log10(m.lot))),
      min_price: String(m.tick), min_amount: String(m.lot), created_at: '2023-06-01T00:00:00Z',
    })),
    spotTickers: () => globalTickers(),
    spotOrderbook: (id, n = 50) => book(spotOf(id), n, true),
    spotTrades: (id, n = 24) => spotOf(id).trades.slice(0, n),
    spotKlines: (id, minutes, limit = 120) => candles(spotOf(id).m.id, minutes * 60000, limit),
    currencies: () => CURRENCIES.map((c) => ({ ...c, icon_url: `https://pro.veltra.ee/icons/${c.id}.svg` })),
    marketIcons: () => ({ icons: Object.fromEntries(markets.map((m) => [m.base.toLowerCase(), `https://pro.veltra.ee/icons/${m.base.toLowerCase()}.svg`])) }),
  };

  return {
    markets: markets.map((m) => m.id),
    spot: markets.map((m, i) => spotId(i, m)),
    has: (id) => state.has(id),
    get now() { return now; },
    // Advances time by dtMs and answers the stream messages of that step, as [stream, payload].
    step(dtMs = 250) {
      now += dtMs;
      const out = [];
      for (const st of state.values()) out.push(...stepMarket(st));
      return publish(out);
    },
    stepMarket: (id, dtMs = 0) => { now += dtMs; return publish(stepMarket(state.get(id))); },
    tradeOdds: (id, p) => { const st = state.get(id); if (st) st.tradeOdds = p == null ? null : Math.max(0, Math.min(1, Number(p) || 0)); },
    ticker,
    kline,
    snapshot,
    trades: (id) => state.get(id).trades.slice(),
    globalTickers,
    price: (id) => state.get(id).price,
    markPrice: (id) => state.get(id).mark,
    indexPrice: (id) => Number(fix(onTick(state.get(id), state.get(id).price * 0.9999), state.get(id).m.tick)),
    bestBid: (id) => levelsOf(state.get(id), 'bids', 1)[0] || null,
    bestAsk: (id) => levelsOf(state.get(id), 'asks', 1)[0] || null,
    levels: (id, side, n = DEPTH) => levelsOf(state.get(id), side === 'asks' ? 'asks' : 'bids', n),
    movePrice(id, price) {
      const st = get(id);
      const out = setPrice(st, Number(price));
      const t = tradeAt(st, st.price, st.m.size * 0.05, Number(price) >= st.price ? 'buy' : 'sell');
      out.push([id + '.trades', { trades: [t] }], [id + '.ticker', ticker(id)], [id + '.kline-1', kline(id)]);
      return publish(out);
    },
    recordTrade(id, { price, qty, side }) {
      const st = get(id);
      const out = setPrice(st, Number(price));
      const t = tradeAt(st, Number(price), Number(qty), side);
      out.push([id + '.trades', { trades: [t] }], [id + '.ticker', ticker(id)]);
      return publish(out);
    },
    onChange(fn) {
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
    rest,
  };
}

// Candle intervals as the REST paths name them ("5m", "1h", "1d", "1w"), or minutes.
export function intervalMs(text) {
  const m = /^(\d+)([mhdw]?)$/.exec(String(text ?? '').trim());
  if (!m) return 0;
  const n = Number(m[1]);
  const unit = { '': 60000, m: 60000, h: 3600000, d: 86400000, w: 604800000 }[m[2]];
  const ms = n * unit;
  return ms >= 60000 && ms <= 604800000 ? ms : 0;
}
