// A small deterministic market simulator for the stand-in's streams: a few
// perpetual markets whose prices follow a random walk from a seed, each with
// an order book around the price, trades at the touch, a futures ticker and a
// one-minute candle. The same seed and the same steps give the same data.

// Perpetual markets: id, start price, tick, lot, typical size of a level.
export const MARKETS = [
  { id: 'btcusdt-perp', base: 'BTC', price: 97250, tick: 0.1, lot: 0.001, size: 0.8 },
  { id: 'ethusdt-perp', base: 'ETH', price: 3420, tick: 0.01, lot: 0.01, size: 12 },
  { id: 'solusdt-perp', base: 'SOL', price: 191.5, tick: 0.001, lot: 0.1, size: 180 },
  { id: 'xrpusdt-perp', base: 'XRP', price: 2.184, tick: 0.0001, lot: 1, size: 9000 },
];
// Spot markets carried by the all-tickers stream, following the perpetuals.
export const SPOT = ['btcusdt', 'ethusdt', 'solusdt', 'xrpusdt'];

const DEPTH = 25;
const VOL_PER_STEP = 0.00008;
const LEVEL_GAP = 0.00002;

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
    for (let i = 0, n = Math.floor(rand() * 3); i < n; i++) {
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
    const mark = onTick(st, st.price * (1 + (rand() - 0.5) * 0.0001));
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
          amount: (st.vol24 / st.price).toFixed(3), quoteVol: st.vol24.toFixed(2),
          price_change_percent: (pct >= 0 ? '+' : '') + pct.toFixed(2) + '%', at: Math.floor(now / 1000),
        },
      };
    });
    return out;
  }

  for (const m of markets) {
    const st = {
      m, price: m.price, open24: m.price * (1 - 0.02 + rand() * 0.04), high24: 0, low24: 0, vol24: 0, seq: 1,
      asks: new Map(), bids: new Map(), trades: [], candle: null, funding: (rand() - 0.4) * 0.0002, oi: m.size * 4000,
    };
    st.high24 = Math.max(st.open24, st.price) * 1.01;
    st.low24 = Math.min(st.open24, st.price) * 0.99;
    st.vol24 = m.size * m.price * 20000;
    fillBook(st);
    state.set(m.id, st);
  }

  return {
    markets: markets.map((m) => m.id),
    has: (id) => state.has(id),
    get now() { return now; },
    // Advances time by dtMs and answers the stream messages of that step, as [stream, payload].
    step(dtMs = 250) {
      now += dtMs;
      const out = [];
      for (const st of state.values()) out.push(...stepMarket(st));
      return out;
    },
    stepMarket: (id, dtMs = 0) => { now += dtMs; return stepMarket(state.get(id)); },
    ticker,
    kline,
    snapshot,
    trades: (id) => state.get(id).trades.slice(),
    globalTickers,
    price: (id) => state.get(id).price,
  };
}
