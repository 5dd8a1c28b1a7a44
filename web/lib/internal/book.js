// Order books, trades and one-minute candles of the live market data, as
// plain functions over per-market state. Levels are [price, quantity] numbers,
// asks ascending and bids descending.

export const BOOK_DEPTH = 64;
export const TRADES_KEPT = 50;
export const SERIES_KEPT = 600;
export const STALE_MS = 8000;

const num = (v) => {
  const n = typeof v === 'number' ? v : v == null || v === '' ? 0 : Number(v);
  return Number.isFinite(n) ? n : 0;
};

// One side of a message: a single [price, quantity] pair, a list of pairs, or
// a list of {price, remaining_volume | amount}. Prices not above 0 are dropped.
export function levelsOf(side) {
  if (!Array.isArray(side) || !side.length) return [];
  const list = Array.isArray(side[0]) || (side[0] && typeof side[0] === 'object') ? side : [side];
  const out = [];
  for (const l of list) {
    let p;
    let q;
    if (Array.isArray(l)) {
      p = num(l[0]);
      q = num(l[1]);
    } else if (l && typeof l === 'object') {
      p = num(l.price);
      q = num(l.remaining_volume != null ? l.remaining_volume : l.amount);
    } else continue;
    if (p > 0) out.push([p, q]);
  }
  return out;
}
const isPair = (side) => Array.isArray(side) && side.length > 0 && !Array.isArray(side[0]) && !(side[0] && typeof side[0] === 'object');

export function bookState() {
  return { book: null, good: null, seq: 0, gap: false, changedAt: 0, msgAt: 0 };
}

const nonEmpty = (b) => !!b && (b.asks.length > 0 || b.bids.length > 0);
const sortSide = (levels, asks) => levels.sort(asks ? (a, b) => a[0] - b[0] : (a, b) => b[0] - a[0]);

// A whole book from levels (REST answers and snapshots): quantities above 0, sorted, cut.
export function bookFrom(msg, mid) {
  const side = (s, asks) => sortSide(levelsOf(s).filter((l) => l[1] > 0), asks).slice(0, BOOK_DEPTH);
  return { asks: side(msg && msg.asks, true), bids: side(msg && msg.bids, false), mid };
}

// A socket snapshot. Answers whether it replaced the book.
export function applySnapshot(st, msg, last, now) {
  st.msgAt = now;
  st.gap = false;
  st.seq = msg && msg.sequence != null ? num(msg.sequence) : 0;
  const b = bookFrom(msg, last);
  const n = b.asks.length + b.bids.length;
  const good = st.good;
  if (nonEmpty(good)) {
    if (n === 0) return false;
    if ((good.asks.length && !b.asks.length) || (good.bids.length && !b.bids.length)) return false;
    const g = good.asks.length + good.bids.length;
    if (g >= 4 && n * 3 < g) return false;
  } else if (n === 0) return false;
  st.book = b;
  st.good = b;
  st.changedAt = now;
  return true;
}

// Puts one level into a sorted side: an equal price is replaced, a quantity
// of 0 removes it. Levels move by hand: splice answers a list of its own
// each time, and increments come hundreds of times a second.
function put(levels, p, q, asks) {
  let lo = 0;
  let hi = levels.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    const v = levels[mid][0];
    if (v === p) {
      if (q > 0) levels[mid][1] = q;
      else {
        const n = levels.length - 1;
        for (let i = mid; i < n; i++) levels[i] = levels[i + 1];
        levels.length = n;
      }
      return;
    }
    if (asks ? v < p : v > p) lo = mid + 1;
    else hi = mid;
  }
  if (!(q > 0)) return;
  let i = levels.length;
  levels.push(null);
  for (; i > lo; i--) levels[i] = levels[i - 1];
  levels[lo] = [p, q];
}

// The levels of one side of a message put into a side of the book, read
// as levelsOf reads them without a list of its own: increments come
// hundreds of times a second.
function putLevels(side, raw, asks) {
  if (Array.isArray(raw) && raw.length) {
    const one = !(Array.isArray(raw[0]) || (raw[0] && typeof raw[0] === 'object'));
    for (let i = 0; i < (one ? 1 : raw.length); i++) {
      const l = one ? raw : raw[i];
      let p;
      let q;
      if (Array.isArray(l)) {
        p = num(l[0]);
        q = num(l[1]);
      } else if (l && typeof l === 'object') {
        p = num(l.price);
        q = num(l.remaining_volume != null ? l.remaining_volume : l.amount);
      } else continue;
      if (p > 0) put(side, p, q, asks);
    }
  }
  if (side.length > BOOK_DEPTH) side.length = BOOK_DEPTH;
}

// A socket increment. Answers whether it changed the book.
export function applyIncrement(st, msg, now) {
  st.msgAt = now;
  if (!msg || typeof msg !== 'object') return false;
  const delta = isPair(msg.asks) || isPair(msg.bids) || msg.asks == null || msg.bids == null;
  const hasSeq = msg.sequence != null && msg.sequence !== '';
  const seq = hasSeq ? num(msg.sequence) : 0;
  if (delta && hasSeq && st.seq > 0 && seq !== st.seq + 1) {
    if (seq > st.seq) {
      st.gap = true;
      st.seq = seq;
    }
    return false;
  }
  if (st.gap) {
    if (hasSeq) st.seq = seq;
    return false;
  }
  if (hasSeq) st.seq = seq;
  const target = nonEmpty(st.book) ? st.book : nonEmpty(st.good) ? st.good : null;
  if (!target) return false;
  if (msg.asks != null) putLevels(target.asks, msg.asks, true);
  if (msg.bids != null) putLevels(target.bids, msg.bids, false);
  st.book = target;
  if (nonEmpty(target)) st.good = target;
  st.changedAt = now;
  return true;
}

export const bookStale = (st, now) => !!st && st.changedAt > 0 && now - st.changedAt > STALE_MS;
export const bookAge = (st, now) => (st && st.msgAt > 0 ? now - st.msgAt : Infinity);

// ---- trades ----

const timeOf = (v) => {
  if (typeof v === 'number' && Number.isFinite(v)) return v < 1e11 ? v * 1000 : v;
  if (typeof v === 'string' && v.trim() !== '') {
    if (/^\d+(\.\d+)?$/.test(v.trim())) return timeOf(Number(v));
    const t = Date.parse(v);
    return Number.isFinite(t) ? t : null;
  }
  return null;
};

export function parseTrade(tr, now) {
  if (Array.isArray(tr)) {
    const price = num(tr[1]);
    const qty = num(tr[2]);
    return { price, qty, total: price * qty, side: tr[4] === 'sell' ? 'sell' : 'buy', time: timeOf(tr[3]) ?? now };
  }
  if (!tr || typeof tr !== 'object') return null;
  const price = num(tr.price);
  const qty = num(tr.quantity != null ? tr.quantity : tr.amount != null ? tr.amount : tr.qty != null ? tr.qty : tr.volume);
  const totalRaw = tr.quote_quantity != null ? tr.quote_quantity : tr.total;
  const total = totalRaw != null && totalRaw !== '' ? num(totalRaw) : price * qty;
  const raw = tr.taker_type || (tr.maker_side ? (String(tr.maker_side).toLowerCase() === 'buy' ? 'sell' : 'buy') : tr.side) || 'buy';
  const side = String(raw).toLowerCase() === 'sell' ? 'sell' : 'buy';
  const time = (tr.created_at != null ? timeOf(tr.created_at) : null) ?? (tr.time != null ? timeOf(tr.time) : null) ?? now;
  return { price, qty, total, side, time };
}

export function tradesOf(msg, now) {
  const list = Array.isArray(msg) ? (msg.length && !Array.isArray(msg[0]) && typeof msg[0] !== 'object' ? [msg] : msg)
    : msg && Array.isArray(msg.trades) ? msg.trades : msg ? [msg] : [];
  const out = [];
  for (const tr of list) {
    const v = parseTrade(tr, now);
    if (v && v.qty !== 0 && v.price > 0) out.push(v);
  }
  return out;
}

// New trades before the held ones, duplicates removed, newest first, cut.
// Held trades are this function's own earlier answer (sorted, no
// duplicates), so only the few fresh ones are sorted and only held trades of
// a fresh trade's time can repeat one: a busy tape sends trades many times a
// second, so a held trade is compared with the few fresh ones field by field
// instead of by a key text made for it each time.
const tradeKey = (tr) => tr.time + '|' + tr.price + '|' + tr.qty + '|' + tr.side;
const sameTrade = (a, b) => a.time === b.time && a.price === b.price && a.qty === b.qty && a.side === b.side;
const among = (list, n, tr) => {
  for (let i = 0; i < n; i++) if (sameTrade(list[i], tr)) return true;
  return false;
};
const newestFirst = (a, b) => b.time - a.time;
export function mergeTrades(held, fresh) {
  let sorted = true;
  for (let i = 1; i < held.length && sorted; i++) sorted = !(held[i].time > held[i - 1].time);
  if (!sorted || fresh.length > TRADES_KEPT) return mergeAny(held, fresh);
  const add = [];
  for (const tr of fresh) if (!among(add, add.length, tr)) add.push(tr);
  add.sort(newestFirst);
  const oldest = add.length ? add[add.length - 1].time : Infinity;
  const out = [];
  let i = 0;
  let j = 0;
  while (out.length < TRADES_KEPT && (i < add.length || j < held.length)) {
    const h = held[j];
    // At one time a fresh trade goes before a held one.
    if (i < add.length && (j >= held.length || add[i].time >= h.time)) {
      out.push(add[i++]);
      continue;
    }
    j++;
    if (h.time >= oldest && among(add, add.length, h)) continue;
    out.push(h);
  }
  return out;
}
function mergeAny(held, fresh) {
  const seen = new Set();
  const out = [];
  for (const tr of fresh.concat(held)) {
    const k = tradeKey(tr);
    if (seen.has(k)) continue;
    seen.add(k);
    out.push(tr);
  }
  out.sort(newestFirst);
  if (out.length > TRADES_KEPT) out.length = TRADES_KEPT;
  return out;
}

// ---- candles ----

// One-minute candles from prices: [bucket, open, high, low, close, 0].
export function recordTick(series, time, price) {
  if (!(price > 0)) return series;
  const bucket = Math.floor(time / 60000) * 60000;
  const cur = series[series.length - 1];
  if (cur && bucket <= cur[0]) {
    cur[2] = Math.max(cur[2], price);
    cur[3] = Math.min(cur[3], price);
    cur[4] = price;
    return series;
  }
  const open = cur ? cur[4] : price;
  series.push([bucket, open, Math.max(open, price), Math.min(open, price), price, 0]);
  if (series.length > SERIES_KEPT) series.splice(0, series.length - SERIES_KEPT);
  return series;
}

// REST candles as [time ms, open, high, low, close, volume]; times below 10^12 are seconds.
export function parseKlines(list) {
  if (!Array.isArray(list)) return [];
  const out = [];
  for (const k of list) {
    let row;
    if (Array.isArray(k)) row = [num(k[0]), num(k[1]), num(k[2]), num(k[3]), num(k[4]), num(k[5])];
    else if (k && typeof k === 'object') {
      row = [num(k.time != null ? k.time : k.timestamp != null ? k.timestamp : k.t), num(k.open != null ? k.open : k.open_price),
        num(k.high != null ? k.high : k.high_price), num(k.low != null ? k.low : k.low_price),
        num(k.close != null ? k.close : k.close_price), num(k.volume)];
    } else continue;
    if (!(row[0] > 0)) continue;
    if (row[0] < 1e12) row[0] *= 1000;
    out.push(row);
  }
  out.sort((a, b) => a[0] - b[0]);
  return out;
}

// 24-hour high and low from hourly candles, widened by the last price.
export function highLowOf(list, last) {
  let high = 0;
  let low = 0;
  for (const k of Array.isArray(list) ? list : []) {
    const h = num(k && (k.high_price != null ? k.high_price : k[2]));
    const l = num(k && (k.low_price != null ? k.low_price : k[3]));
    if (h > high) high = h;
    if (l > 0 && (low === 0 || l < low)) low = l;
  }
  if (last > 0) {
    if (high > 0) high = Math.max(high, last);
    if (low > 0) low = Math.min(low, last);
  }
  return { high, low };
}
