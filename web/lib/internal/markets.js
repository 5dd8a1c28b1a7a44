// Market records from the exchange's lists, the market lookups, ticker
// handling, the window title and the new-market marks, as plain functions.
import { COIN_COLORS, DEFAULT_COLOR, demoDecimals, num, tickDecimals } from './qo.js';
import { recordTick } from './book.js';

export const SPARK_KEPT = 40;
export const LAST_MARKET_FRESH_MS = 30000;
export const SOCKET_FRESH_MS = 15000;
export const NEW_FOR_MS = 14 * 86400000;

const up = (v) => (v == null ? '' : String(v).toUpperCase());
const r2 = (v) => Math.round(v * 100) / 100;
const strOrNull = (v) => (v == null || v === '' ? null : String(v));
const numOrNull = (v) => (v == null || v === '' || !Number.isFinite(Number(v)) ? null : Number(v));
const PRE = /^pre[-_ ]?(market|launch|trading)$/i;

export function isPre(raw) {
  for (const k of ['status', 'state', 'market_type', 'category']) {
    if (raw[k] != null && raw[k] !== '') return PRE.test(String(raw[k]).trim());
  }
  return false;
}

// env: {stepDp, nameProperty(record)}
export function shapeFutures(raw, env = {}) {
  const base = up(raw.base_currency);
  const quote = up(raw.quote_currency) || 'USDT';
  const tick = num(raw.tick_size) > 0 ? num(raw.tick_size) : 0.1;
  const m = {
    id: String(raw.id), _rid: String(raw.id), _src: 'futures', base, quote, display_quote: up(raw.display_quote) || quote,
    category: raw.category || 'Perp', _pre: isPre(raw), created_at: raw.created_at ?? raw.created ?? null,
    color: COIN_COLORS[base] || DEFAULT_COLOR, tick_size: tick,
    price_decimals: tickDecimals(raw.tick_size != null && num(raw.tick_size) > 0 ? raw.tick_size : tick, env.stepDp),
    last: 0, ref: 0, open24: 0, high_24h: 0, low_24h: 0, change_24h: 0, change_24h_pct: 0, _realChangePct: false,
    volume_24h: 0, base_volume_24h: 0, spark: [], isNew: false, favorite: false, _perp: true,
    max_leverage: num(raw.max_leverage), leverage_tiers: Array.isArray(raw.leverage_tiers) ? raw.leverage_tiers : [],
    maker_fee: num(raw.maker_fee), taker_fee: num(raw.taker_fee), contract_size: raw.contract_size ?? null,
    lot_size: strOrNull(raw.lot_size), min_order_qty: strOrNull(raw.min_order_qty), max_order_qty: strOrNull(raw.max_order_qty),
    max_market_order_qty: strOrNull(raw.max_market_order_qty),
    price_protect_pct: numOrNull(raw.price_protect_pct), liq_threshold_pct: numOrNull(raw.liq_threshold_pct),
    _metaRev: 0,
  };
  return env.nameProperty ? env.nameProperty(m) : Object.assign(m, { name: base + ' Perpetual' });
}

// A spot market, with its ticker when the tickers came with the list.
export function shapeSpot(raw, ticker) {
  const base = up(raw.base_unit || raw.base);
  const quote = up(raw.quote_unit || raw.quote);
  const tk = ticker || {};
  const last = num(tk.last);
  const dec = raw.price_precision != null && raw.price_precision !== '' ? num(raw.price_precision) : demoDecimals(last || 1);
  const tick = num(raw.min_price) > 0 ? num(raw.min_price) : Math.pow(10, -dec);
  const pctText = tk.price_change_percent != null ? String(tk.price_change_percent).replace('%', '') : '';
  const real = pctText !== '' && Number.isFinite(Number(pctText));
  const open = num(tk.open) > 0 ? num(tk.open) : last;
  const change = real ? Number(pctText) : open > 0 && last > 0 ? r2(((last - open) / open) * 100) : 0;
  return {
    id: String(raw.id), _rid: String(raw.id), _src: 'spot', base, quote, name: base + '/' + quote, category: 'Spot',
    created_at: raw.created_at ?? raw.created ?? null, color: COIN_COLORS[base] || DEFAULT_COLOR,
    tick_size: tick, price_decimals: dec, last, ref: last || 1, open24: open, high_24h: Math.max(num(tk.high), last),
    low_24h: num(tk.low) > 0 ? Math.min(num(tk.low), last || Infinity) : last, change_24h: change, change_24h_pct: change,
    _realChangePct: real, volume_24h: quoteVol(tk, last), base_volume_24h: num(tk.amount), spark: last > 0 ? [last, last] : [],
    isNew: false, favorite: false, _perp: false, amount_precision: raw.amount_precision != null && raw.amount_precision !== '' ? num(raw.amount_precision) : 6,
    min_amount: num(raw.min_amount), _metaRev: 0,
  };
}

export function quoteVol(tk, price) {
  if (!tk) return 0;
  if (tk.volume != null && tk.volume !== '') return num(tk.volume);
  return price > 0 ? num(tk.amount) * price : 0;
}

// The live list: enabled futures markets, then enabled spot markets, in server order.
export function buildList(futures, spot, env = {}) {
  const out = [];
  for (const raw of Array.isArray(futures) ? futures : []) {
    if (!raw || raw.id == null) continue;
    if (String(raw.status ?? raw.state ?? 'active').toLowerCase() === 'disabled') continue;
    out.push(shapeFutures(raw, env));
  }
  const tickers = env.spotTickers || {};
  for (const raw of Array.isArray(spot) ? spot : []) {
    if (!raw || raw.id == null) continue;
    if (String(raw.state ?? 'enabled').toLowerCase() !== 'enabled') continue;
    const entry = tickers[raw.id];
    out.push(shapeSpot(raw, entry && entry.ticker ? entry.ticker : entry));
  }
  return out;
}

// ---- lookups ----

const kindOfSymbol = (s) => (/-?perp$/.test(s) ? 'futures' : 'spot');
const kindOf = (m) => (m._src === 'futures' || m._perp ? 'futures' : 'spot');
function baseOfSymbol(s) {
  const noPerp = s.replace(/-?perp$/, '');
  const b = noPerp.replace(/(usdt|usdc|usd)$/, '');
  return b || noPerp;
}

function byBase(list, base) {
  const same = list.filter((m) => String(m.base || '').toLowerCase() === base);
  return same.find((m) => up(m.quote) === 'USDT') || same[0] || null;
}

export function findMarket(markets, symbol, kind) {
  const s = String(symbol == null ? '' : symbol).trim().toLowerCase();
  if (!s) return null;
  const base = baseOfSymbol(s);
  const all = markets.filter(Boolean);
  const exact = (list) => list.find((m) => String(m.id).toLowerCase() === s) || list.find((m) => String(m._rid || '').toLowerCase() === s) || null;
  if (kind === 'futures' || kind === 'spot') {
    const list = all.filter((m) => kindOf(m) === kind);
    return exact(list) || byBase(list, base);
  }
  const own = kindOfSymbol(s);
  return exact(all) || byBase(all.filter((m) => kindOf(m) === own), base) || byBase(all.filter((m) => kindOf(m) !== own), base);
}

export function defaultMarket(markets, config, kind = 'spot') {
  const k = kind === 'futures' ? 'futures' : 'spot';
  const list = markets.filter((m) => m && kindOf(m) === k);
  if (!list.length) return null;
  const want = String((config && (k === 'futures' ? config.defaultFuturesMarket : config.defaultSpotMarket)) || '').toLowerCase();
  if (want) {
    const hit = list.find((m) => String(m.id).toLowerCase() === want) || byBase(list, baseOfSymbol(want));
    if (hit) return hit;
  }
  let best = list[0];
  for (const m of list) {
    const v = num(m.volume_24h);
    const b = num(best.volume_24h);
    if (v > b || (v === b && m.favorite && !best.favorite)) best = m;
  }
  return best;
}

export function resolveMarket(markets, config, symbol, kind) {
  const s = String(symbol == null ? '' : symbol).trim().toLowerCase();
  return findMarket(markets, symbol, kind) || defaultMarket(markets, config, kind || (s ? kindOfSymbol(s) : 'spot'));
}

// By id once live markets exist: an unknown id yields a default market, never null.
export function byIdLive(markets, config, id) {
  const s = String(id == null ? '' : id).trim().toLowerCase();
  const own = s ? kindOfSymbol(s) : 'spot';
  const hit = resolveMarket(markets, config, id);
  if (hit) return hit;
  const other = defaultMarket(markets, config, own === 'futures' ? 'spot' : 'futures');
  if (other) return other;
  let best = null;
  for (const m of markets) if (m && (!best || num(m.volume_24h) > num(best.volume_24h))) best = m;
  return best;
}

// ---- tickers ----

// Price bookkeeping shared by futures and spot tickers (rule: a polled ticker
// leaves the price of a market the socket keeps fresh alone).
function takePrice(m, price, ctx, seedOpen) {
  if (m.last > 0 && ctx.polled && m._wsAt && ctx.now - m._wsAt < SOCKET_FRESH_MS) return false;
  if (!(price > 0)) return false;
  if (!(m.last > 0)) {
    m.open24 = seedOpen > 0 ? seedOpen : price;
    m.ref = price;
    if (!m._hlCandles) {
      m.high_24h = price;
      m.low_24h = price;
    }
    // No invented history: a flat line at the price until real prices arrive.
    m.spark = [price, price];
  }
  m._dir = price >= m.last ? 1 : -1;
  m.last = price;
  if (price > num(m.high_24h)) m.high_24h = price;
  if (!(num(m.low_24h) > 0) || price < m.low_24h) m.low_24h = price;
  if (!Array.isArray(m.spark)) m.spark = [];
  m.spark.push(price);
  // shift, not splice: splice answers a list of its own on every ticker.
  while (m.spark.length > SPARK_KEPT) m.spark.shift();
  if (ctx.series) recordTick(ctx.series, ctx.now, price);
  return true;
}

function changeWithout(m) {
  if (m._open24k > 0 && m.last > 0) return r2((m.last / m._open24k - 1) * 100);
  if (!m._realChangePct && m.open24 > 0) return r2(((m.last - m.open24) / m.open24) * 100);
  return null;
}
const setChange = (m, v) => {
  if (v == null || !Number.isFinite(v)) return;
  m.change_24h_pct = v;
  m.change_24h = v;
};

// A futures ticker from the socket or a poll. ctx: {now, polled, series}.
// Answers whether the price moved.
export function applyFuturesTicker(m, tk, ctx) {
  if (!m || !tk || typeof tk !== 'object') return false;
  const now = ctx.now;
  const lastTrade = num(tk.last != null ? tk.last : tk.last_price);
  if (lastTrade > 0) m.last_trade = lastTrade;
  const lm = num(tk.last_market_price);
  if (lm > 0) {
    m.last_market = lm;
    m._lastMarketAt = now;
  }
  const mark = num(tk.mark_price);
  const price = m.last_market > 0 && now - m._lastMarketAt < LAST_MARKET_FRESH_MS ? m.last_market : mark > 0 ? mark : lastTrade;
  const moved = takePrice(m, price, ctx, 0);
  if (!moved && !(price > 0) && !(m.last > 0) && num(tk.index_price) > 0) {
    const ix = num(tk.index_price);
    m.last = m.open24 = m.ref = m.high_24h = m.low_24h = ix;
  }
  if (tk.price_change_pct != null && tk.price_change_pct !== '') {
    const pct = num(tk.price_change_pct);
    m._realChangePct = true;
    if (price > 0 && 1 + pct > 0) m._open24k = price / (1 + pct);
    setChange(m, m._open24k > 0 && m.last > 0 ? r2((m.last / m._open24k - 1) * 100) : r2(pct * 100));
  } else setChange(m, changeWithout(m));
  if (tk.volume_24h != null && tk.volume_24h !== '') m.volume_24h = num(tk.volume_24h);
  if (tk.base_volume_24h != null && tk.base_volume_24h !== '') m.base_volume_24h = num(tk.base_volume_24h);
  m.mark_price = mark > 0 ? mark : m.last;
  m._markAt = now;
  const ix = num(tk.index_price);
  m.index_price = ix > 0 ? ix : m.last;
  if (tk.funding_rate != null && tk.funding_rate !== '') m.funding_rate = num(tk.funding_rate);
  if (tk.next_funding_time != null && tk.next_funding_time !== '') m.next_funding_time = num(tk.next_funding_time);
  if (tk.open_interest != null && tk.open_interest !== '') m.open_interest = num(tk.open_interest);
  return moved;
}

export function applySpotTicker(m, tk, ctx) {
  if (!m || !tk || typeof tk !== 'object') return false;
  const last = num(tk.last);
  let moved = false;
  if (last > 0) {
    moved = takePrice(m, last, ctx, num(tk.open) > 0 ? num(tk.open) : last);
    if (num(tk.high) > num(m.high_24h)) m.high_24h = num(tk.high);
    if (num(tk.low) > 0 && (!(num(m.low_24h) > 0) || num(tk.low) < m.low_24h)) m.low_24h = num(tk.low);
  }
  const pctText = tk.price_change_percent != null ? String(tk.price_change_percent).replace('%', '').trim() : '';
  if (pctText !== '' && Number.isFinite(Number(pctText))) {
    m._realChangePct = true;
    setChange(m, Number(pctText));
  } else if (!m._realChangePct && m.open24 > 0 && m.last > 0) setChange(m, r2(((m.last - m.open24) / m.open24) * 100));
  m.volume_24h = quoteVol(tk, m.last);
  if (tk.amount != null && tk.amount !== '') m.base_volume_24h = num(tk.amount);
  return moved;
}

// The spot tickers answer: the `tickers` member or the object itself, entries keyed by market id.
export function spotTickerEntries(answer) {
  const obj = answer && typeof answer === 'object' ? (answer.tickers && typeof answer.tickers === 'object' ? answer.tickers : answer) : {};
  const out = [];
  for (const [id, e] of Object.entries(obj)) if (e && typeof e === 'object') out.push([id, e.ticker && typeof e.ticker === 'object' ? e.ticker : e]);
  return out;
}

// The 24-hour change of every market again, from the kept opens.
export function recomputeChanges(markets) {
  for (const m of markets) if (m && m.last > 0) setChange(m, changeWithout(m));
}

// ---- the window title ----

export function titleFor(m, env) {
  if (!m || !(num(m.last) > 0)) return env.t('shell.defaultTitle', null, 'Veltra — Spot & Futures');
  let d = Number.isInteger(m.price_decimals) ? m.price_decimals : num(m.tick_size) > 0 ? tickDecimals(m.tick_size, env.stepDp) : demoDecimals(num(m.last));
  d = Math.max(0, Math.min(12, d));
  const price = env.numberText(num(m.last), { minimumFractionDigits: d, maximumFractionDigits: d });
  const quote = up(m.display_quote || m.quote) || 'USDT';
  return price + ' | ' + up(m.base) + quote + (m._src === 'futures' || m._perp ? '-PERP' : '');
}

// ---- new markets ----

// seen: the stored {id: first-seen ms} map or null when the key does not exist yet.
// Answers the map to store.
export function markNew(markets, seen, now) {
  const first = seen == null;
  const map = seen && typeof seen === 'object' ? { ...seen } : {};
  for (const m of markets) {
    if (!m) continue;
    if (!(m.id in map)) map[m.id] = first ? 0 : now;
    const created = timeMs(m.created_at);
    const at = created > 0 ? created : num(map[m.id]);
    m.isNew = at > 0 && now - at < NEW_FOR_MS;
  }
  return map;
}
function timeMs(v) {
  if (v == null || v === '') return 0;
  if (typeof v === 'number') return v < 1e11 ? v * 1000 : v;
  if (/^\d+$/.test(String(v))) return timeMs(Number(v));
  const t = Date.parse(String(v));
  return Number.isFinite(t) ? t : 0;
}

// ---- market hours ----

export function calendarState(entry, now) {
  if (!entry || typeof entry !== 'object') return { closed: false, info: null };
  const nextOpen = timeMs(entry.next_open) || null;
  const nextClose = timeMs(entry.next_close) || null;
  let closed = false;
  if (entry.market_open === false) closed = !nextOpen || nextOpen > now;
  else if (entry.market_open === true) closed = !!nextClose && nextClose <= now;
  return { closed, info: { next_open: nextOpen, holiday: entry.holiday ?? null } };
}

// ---- metadata changes ----

// Takes a new tick or decimals from a fresh list entry. Answers whether the market changed.
export function refreshMeta(m, raw, env = {}) {
  if (!m || !raw) return false;
  if (m._src === 'futures') {
    const tick = num(raw.tick_size);
    if (tick > 0 && tick !== m.tick_size) {
      m.tick_size = tick;
      m.price_decimals = tickDecimals(raw.tick_size, env.stepDp);
      m._metaRev = (m._metaRev || 0) + 1;
      return true;
    }
    return false;
  }
  if (raw.price_precision == null || raw.price_precision === '') return false;
  const dec = num(raw.price_precision);
  if (dec === m.price_decimals) return false;
  m.price_decimals = dec;
  m.tick_size = num(raw.min_price) > 0 ? num(raw.min_price) : Math.pow(10, -dec);
  m._metaRev = (m._metaRev || 0) + 1;
  return true;
}
