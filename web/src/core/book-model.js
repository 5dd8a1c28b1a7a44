// The order-book ladder's arithmetic: settings per panel, rows per side,
// crossed books, price grouping, cumulative totals and the rows the ladder
// draws. Pure functions over plain data; the views in views/book.js draw them.

export const ROW_H = 20;
export const MID_H = 40;
export const PAUSE_MS = 6000;
export const LEVELS = 300;
export const TAPE_ROWS = 40;
export const MULTS = Object.freeze([1, 2, 5, 10, 50, 100]);
export const SETTINGS_KEY = 'vlt.pro2.book';
export const UNITS = ['coin', 'usdt'];
export const MODES = ['both', 'bids', 'asks'];
export const PROG_MS = 150;
export const AWAY_LADDER = 30;
export const AWAY_TAPE = 40;

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const fin = (v) => v !== null && v !== '' && v !== undefined && Number.isFinite(Number(v));

// ---- settings ---------------------------------------------------------------

// A depth panel of a workspace built on the scalp preset: its auto-centre is
// off by default (a scalper works the ladder with the pointer over it).
export function isScalpDepth(key, baseOf) {
  const s = String(key == null ? '' : key);
  const at = s.lastIndexOf(':');
  if (at < 0) return false;
  if (!s.slice(at + 1).startsWith('depth')) return false;
  try {
    return baseOf(s.slice(0, at)) === 'scalp';
  } catch {
    return false;
  }
}

export function readAll(storage) {
  try {
    const raw = storage ? storage.getItem(SETTINGS_KEY) : null;
    const v = raw ? JSON.parse(raw) : null;
    return isObj(v) ? v : {};
  } catch {
    return {};
  }
}

// The settings of one key, every field checked against its values.
export function settingsOf(all, key, scalp) {
  const s = isObj(all) && isObj(all[key]) ? all[key] : {};
  return {
    auto: typeof s.auto === 'boolean' ? s.auto : !scalp,
    unit: UNITS.includes(s.unit) ? s.unit : 'coin',
    mode: MODES.includes(s.mode) ? s.mode : 'both',
    grp: MULTS.includes(Number(s.grp)) ? Number(s.grp) : 1,
  };
}

export function writeSettings(storage, key, patch) {
  const all = readAll(storage);
  const next = { ...(isObj(all[key]) ? all[key] : {}), ...patch };
  all[key] = next;
  try {
    storage && storage.setItem(SETTINGS_KEY, JSON.stringify(all));
  } catch {
    /* a full storage keeps the settings for this page only */
  }
  return all;
}

// ---- geometry ---------------------------------------------------------------

export function rowsPerSide(viewH, winH) {
  const h = viewH > 0 ? viewH : (Number(winH) || 0) / 2;
  return Math.ceil(h / ROW_H / 2) + 2;
}

// The scroll offset that centres the middle block in the viewport.
export function centreTarget(midTop, viewH, scrollH) {
  const t = midTop + MID_H / 2 - viewH / 2;
  return Math.max(0, Math.min(Math.max(0, scrollH - viewH), t));
}

// ---- levels -----------------------------------------------------------------

const clean = (side) => {
  const out = [];
  if (!Array.isArray(side)) return out;
  // With room for the totals the ladder adds.
  for (const l of side) if (l && fin(l.p) && Number(l.p) > 0 && fin(l.q)) out.push({ p: Number(l.p), q: Number(l.q), n: 0, t: 0, v: 0 });
  return out;
};

// A crossed book (best bid at or above the best ask) drops every bid at or
// above the best ask.
export function uncross(asks, bids) {
  const a = clean(asks);
  let b = clean(bids);
  if (a.length && b.length && b[0].p >= a[0].p) b = b.filter((l) => l.p < a[0].p);
  return { asks: a, bids: b };
}

export const roundSig = (v) => Number(Number(v).toPrecision(12));

// Groups levels into multiples of m ticks: asks round up, bids down, so a
// grouped level never shows a better price than the orders inside it.
// Ungrouped, the levels themselves come back.
export function groupLevels(levels, tick, m, side) {
  if (!(m > 1) || !(tick > 0)) return levels;
  const out = [];
  let last = null;
  for (const l of levels) {
    const idx = Math.round(l.p / tick);
    const g = side === 'ask' ? Math.ceil(idx / m) * m : Math.floor(idx / m) * m;
    if (last && last.g === g) last.q += l.q;
    else {
      last = { g, q: l.q };
      out.push(last);
    }
  }
  return out.map((x) => ({ p: roundSig(x.g * tick), q: x.q }));
}

// Notional of a level: the trading layer's figure when it has one, else
// quantity × contract size × price.
export function notionalOf(ox, view) {
  const T = ox && ox.Trade;
  const cs = view && Number(view.cs) > 0 ? Number(view.cs) : 1;
  return (q, p) => {
    if (T && typeof T.notional === 'function') {
      try {
        const n = Number(T.notional(view, q, p));
        if (n > 0) return n;
      } catch {
        /* the plain product below */
      }
    }
    return q * cs * p;
  };
}

// Cumulative quantity t and notional v from the spread outwards, written into
// levels of this module's own making: the ladder is modelled several times a
// second.
function cumulate(levels, notional) {
  let t = 0;
  let v = 0;
  for (const l of levels) {
    const n = notional(l.q, l.p);
    t += l.q;
    v += n;
    l.n = n;
    l.t = t;
    l.v = v;
  }
  return levels;
}

// Everything the ladder draws for one book answer, without the texts.
export function ladderModel(depth, { tick = 0.01, grp = 1, mode = 'both', unit = 'coin', n = 10, notional = (q, p) => q * p } = {}) {
  const { asks: a0, bids: b0 } = uncross(depth && depth.asks, depth && depth.bids);
  const asks = cumulate(groupLevels(a0, tick, grp, 'ask'), notional);
  const bids = cumulate(groupLevels(b0, tick, grp, 'bid'), notional);
  const usdt = unit === 'usdt';
  const size = (l) => (usdt ? l.n : l.q);
  let max = 1e-9;
  for (const l of asks) max = Math.max(max, size(l));
  for (const l of bids) max = Math.max(max, size(l));
  const row = (l, side) => ({ side, p: l.p, size: size(l), total: usdt ? l.v : l.t, bar: Math.min(100, (size(l) / max) * 100) });
  const askRows = mode === 'bids' ? 0 : Math.max(asks.length, mode === 'both' ? n : 0);
  const bidRows = mode === 'asks' ? 0 : Math.max(bids.length, mode === 'both' ? n : 0);
  const top = [];
  if (askRows) {
    const shown = Math.min(asks.length, askRows);
    for (let i = shown; i < askRows; i++) top.push(null);
    for (let i = shown - 1; i >= 0; i--) top.push(row(asks[i], 'ask'));
  }
  const bottom = [];
  if (bidRows) {
    const shown = Math.min(bids.length, bidRows);
    for (let i = 0; i < shown; i++) bottom.push(row(bids[i], 'bid'));
    for (let i = shown; i < bidRows; i++) bottom.push(null);
  }
  const bestAsk = asks.length ? asks[0].p : null;
  const bestBid = bids.length ? bids[0].p : null;
  return { asks: top, bids: bottom, midTop: askRows * ROW_H, bestAsk, bestBid, empty: !a0.length && !b0.length, max };
}

// The middle block's spread: in ticks and as a percentage of the mid price.
export function spreadOf(bestBid, bestAsk, tick) {
  if (bestBid == null || bestAsk == null) return null;
  const s = bestAsk - bestBid;
  const mid = (bestAsk + bestBid) / 2;
  return { ticks: tick > 0 ? s / tick : null, pct: mid > 0 ? (s / mid) * 100 : null };
}

// Last outside the book: above the best ask or below the best bid by more
// than half a tick (the last price is the market-wide reference feed).
export function lastOutside(last, bestBid, bestAsk, tick) {
  if (!fin(last)) return false;
  const h = (tick > 0 ? tick : 0) / 2;
  if (bestAsk != null && last > bestAsk + h) return true;
  if (bestBid != null && last < bestBid - h) return true;
  return false;
}

export function arrowOf(dir, lastSide) {
  const d = Number(dir) || Number(lastSide) || 0;
  return d > 0 ? '▲' : d < 0 ? '▼' : '▬';
}

// Decimals of a size text: USDT without decimals from 1,000 up, else 2; coin
// 2 for markets traded in lots, else the market's size decimals.
export function sizeDecimals(value, unit, view) {
  if (unit === 'usdt') return Math.abs(Number(value)) >= 1000 ? 0 : 2;
  if (view && view.lot) return 2;
  return view && Number.isInteger(view.sizeDec) ? view.sizeDec : 2;
}

// ---- following --------------------------------------------------------------

// Whether a user scroll took the view away from where it follows.
export function isAway(kind, scrollTop, target) {
  if (kind === 'tape') return scrollTop > AWAY_TAPE;
  return Math.abs(scrollTop - target) > AWAY_LADDER;
}

// ---- quote board ------------------------------------------------------------

// The board's markets: the favourites in market-list order, else the default
// markets; at most 24.
export function boardMarkets(list, isFav, defaults) {
  const favs = (list || []).filter((v) => {
    try {
      return isFav(v);
    } catch {
      return false;
    }
  });
  if (favs.length) return { fav: true, list: favs.slice(0, 24) };
  return { fav: false, list: (defaults || []).slice(0, 24) };
}

// The subscription change: which symbols to ask for and which to release.
export function wantDiff(asked, shown) {
  const now = new Set(shown);
  return { add: shown.filter((s) => !asked.has(s)), drop: [...asked].filter((s) => !now.has(s)) };
}

// Best prices of a tile: none for a market nobody wants; values not above 0
// are missing, and a crossed pair counts as both missing.
export function tilePrices(wanted, top, cachedBid, cachedAsk) {
  if (!wanted) return { bid: null, ask: null };
  const pick = (a, b) => (fin(a) && Number(a) > 0 ? Number(a) : fin(b) && Number(b) > 0 ? Number(b) : null);
  const bid = pick(top && top.bid, cachedBid);
  const ask = pick(top && top.ask, cachedAsk);
  if (bid != null && ask != null && bid >= ask) return { bid: null, ask: null };
  return { bid, ask };
}
