// Pure pieces of the chart datafeed: resolutions, interval codes, candle rows,
// gap filling, bucket phase and the live bar. No globals, no timers.

export const RESOLUTIONS = Object.freeze(['1', '5', '15', '30', '60', '240', '1D', '4320', '1W']);

export function resToMinutes(r) {
  const s = String(r == null ? '' : r).trim().toUpperCase();
  if (s === '1D' || s === 'D') return 1440;
  if (s === '3D' || s === '4320') return 4320;
  if (s === '1W' || s === 'W') return 10080;
  const n = parseInt(s, 10);
  return Number.isFinite(n) && n > 0 ? n : 5;
}

const CODES = {
  1: '1m', 3: '3m', 5: '5m', 15: '15m', 30: '30m', 60: '1h', 120: '2h', 240: '4h', 360: '6h', 720: '12h',
  '1D': '1d', D: '1d', '3D': '3d', 4320: '3d', '1W': '1w', W: '1w',
};

export function intervalCode(r) {
  const s = String(r == null ? '' : r).trim().toUpperCase();
  if (Object.prototype.hasOwnProperty.call(CODES, s)) return CODES[s];
  const m = resToMinutes(s);
  if (m >= 1440) return '1d';
  if (m >= 240) return '4h';
  if (m >= 60) return '1h';
  if (m >= 30) return '30m';
  if (m >= 15) return '15m';
  if (m >= 5) return '5m';
  return '1m';
}

// Terminal timeframe keys and the library's resolutions.
export const TF_RES = Object.freeze({ M1: '1', M5: '5', M15: '15', M30: '30', H1: '60', H4: '240', D1: '1D', D3: '4320', W1: '1W' });
const RES_TF = { ...Object.fromEntries(Object.entries(TF_RES).map(([k, v]) => [v, k])), D: 'D1', W: 'W1', '3D': 'D3' };
export const resToTf = (r) => RES_TF[String(r == null ? '' : r).toUpperCase()] || null;

const num = (v) => {
  if (v == null || v === '') return NaN;
  const n = Number(v);
  return Number.isFinite(n) ? n : NaN;
};
const pick = (o, ...keys) => {
  for (const k of keys) if (o[k] != null && o[k] !== '') return o[k];
  return undefined;
};

// One candle row (array or record) as a bar, or null without a time or close.
// Times below 10^11 are seconds. Bar volume is base volume × close.
export function rowToBar(row) {
  if (!row || typeof row !== 'object') return null;
  let t; let o; let h; let l; let c; let v;
  if (Array.isArray(row)) [t, o, h, l, c, v] = row.map(num);
  else {
    t = num(pick(row, 'open_time', 'time', 'timestamp'));
    o = num(pick(row, 'open_price', 'open'));
    h = num(pick(row, 'high_price', 'high'));
    l = num(pick(row, 'low_price', 'low'));
    c = num(pick(row, 'close_price', 'close'));
    v = num(row.volume);
  }
  if (!Number.isFinite(t) || !Number.isFinite(c)) return null;
  if (t < 1e11) t = Math.round(t * 1000);
  if (!Number.isFinite(o)) o = c;
  if (!Number.isFinite(h)) h = Math.max(o, c);
  if (!Number.isFinite(l)) l = Math.min(o, c);
  return { time: t, open: o, high: h, low: l, close: c, volume: Number.isFinite(v) ? v * c : 0 };
}

// Rows as bars sorted by time, one bar per time (the later row wins).
export function rowsToBars(rows) {
  const byTime = new Map();
  for (const r of Array.isArray(rows) ? rows : []) {
    const b = rowToBar(r);
    if (b) byTime.set(b.time, b);
  }
  return [...byTime.values()].sort((a, b) => a.time - b.time);
}

// Bars asked for: countBack (default 300) + 400 on the first request, + 900 later, at most 1,500.
export function barCount(first, countBack) {
  const n = Number.isFinite(countBack) && countBack > 0 ? Math.floor(countBack) : 300;
  return Math.min(1500, n + (first ? 400 : 900));
}

const WIDE = 259_200_000;
// Start of the bucket holding `now`. Periods of three days and more keep the
// phase of the server's last bar (a weekly bar need not start on Thursday).
export function bucketStart(now, period, lastTime) {
  const phase = period >= WIDE && Number.isFinite(lastTime) ? ((lastTime % period) + period) % period : 0;
  return phase + Math.floor((now - phase) / period) * period;
}

// Limit of missing bars in a row that are filled: a market listed in the
// calendar has sessions, and a gap longer than an hour is a session break.
export const fillLimit = (period, listed) => (listed ? Math.ceil(3_600_000 / period) - 1 : 5000);

// Flat bars into short gaps, and on a first request up to the current bucket.
// opts: {period, listed, closed, first, now}. At most 5,000 fillers.
export function fillGaps(bars, { period, listed = false, closed = false, first = false, now = Date.now() } = {}) {
  if (!bars.length || !(period > 0)) return bars;
  const limit = fillLimit(period, listed);
  let budget = 5000;
  const flat = (time, px) => ({ time, open: px, high: px, low: px, close: px, volume: 0 });
  const out = [bars[0]];
  for (let i = 1; i < bars.length; i++) {
    const prev = out[out.length - 1];
    const cur = bars[i];
    const n = Math.round((cur.time - prev.time) / period) - 1;
    if (n > 0 && n <= limit) {
      for (let k = 1; k <= n && budget > 0; k++, budget--) out.push(flat(prev.time + k * period, prev.close));
    }
    out.push(cur);
  }
  if (first && !closed) {
    const last = out[out.length - 1];
    const end = bucketStart(now, period, last.time);
    const n = Math.round((end - last.time) / period);
    if (n > 0 && !(listed && n > limit)) {
      for (let k = 1; k <= n && budget > 0; k++, budget--) out.push(flat(last.time + k * period, last.close));
    }
  }
  return out;
}

// Bars from a recent price series [{t, p}] or [[t, p]] bucketed by the period.
export function seriesToBars(series, period) {
  const out = [];
  for (const pt of Array.isArray(series) ? series : []) {
    const t = num(Array.isArray(pt) ? pt[0] : pt && (pt.t ?? pt.time));
    const p = num(Array.isArray(pt) ? pt[1] : pt && (pt.p ?? pt.price));
    if (!Number.isFinite(t) || !(p > 0)) continue;
    const time = bucketStart(t, period);
    const last = out[out.length - 1];
    if (last && last.time === time) {
      last.high = Math.max(last.high, p);
      last.low = Math.min(last.low, p);
      last.close = p;
    } else if (!last || time > last.time) out.push({ time, open: p, high: p, low: p, close: p, volume: 0 });
  }
  return out;
}

// One live step of a subscription {period, bar, lastTime, lastClose, price,
// bucket}: the bar to deliver, or null when nothing changed.
export function liveStep(sub, price, now) {
  if (!(price > 0)) return null;
  const bucket = bucketStart(now, sub.period, sub.lastTime);
  if (price === sub.price && bucket === sub.bucket) return null;
  sub.price = price;
  sub.bucket = bucket;
  const bar = sub.bar;
  if (!bar || bucket > bar.time) {
    const open = bar ? bar.close : Number.isFinite(sub.lastClose) ? sub.lastClose : price;
    sub.bar = { time: bucket, open, high: Math.max(open, price), low: Math.min(open, price), close: price, volume: 0 };
  } else if (bucket === bar.time) {
    sub.bar = { ...bar, high: Math.max(bar.high, price), low: Math.min(bar.low, price), close: price };
  } else return null;
  sub.lastTime = sub.bar.time;
  sub.lastClose = sub.bar.close;
  return { ...sub.bar };
}

export const GLIDE_MS = 220;
export const GLIDE_CUT_MS = 450;
const easeOut = (t) => 1 - (1 - t) ** 3;

// Frame pacing for the live bar: an exponential average of the frame
// interval (0.9 old, 0.1 new) over intervals under 250 ms.
export function framePace(pace, now) {
  if (pace.at != null) {
    const d = now - pace.at;
    if (d > 0 && d < 250) pace.avg = pace.avg == null ? d : pace.avg * 0.9 + d * 0.1;
  }
  pace.at = now;
  return pace;
}

// One frame of a subscription's live bar: liveStep, then a close change on
// the bar already shown glides there in GLIDE_MS through intermediate closes
// kept within the bar's range. opts: {motion, avg (frame interval), liveFps,
// ease}. On slow frames (average over 21 ms) with a liveFps the intermediate
// steps come at most every min(100, 2 × average) ms; a glide retargeted for
// more than GLIDE_CUT_MS ends at once. The bar to deliver, or null.
export function liveFrame(sub, price, now, { motion = false, avg = null, liveFps = 0, ease = easeOut } = {}) {
  const bar = liveStep(sub, price, now);
  const shown = sub.shown;
  // A glide counts from the frame before, so a price that changes every
  // frame still moves the close along.
  const prev = sub.at != null && now - sub.at < 250 ? sub.at : now;
  sub.at = now;
  if (bar) {
    if (motion && shown && shown.time === bar.time && shown.close !== bar.close) {
      sub.glide = { from: shown.close, start: prev, born: sub.glide ? sub.glide.born : prev, emitted: sub.glide ? sub.glide.emitted : null };
    } else {
      sub.glide = null;
      sub.shown = bar;
      return { ...bar };
    }
  }
  const g = sub.glide;
  if (!g) return null;
  const target = sub.bar;
  const age = now - g.start;
  if (age >= GLIDE_MS || now - g.born > GLIDE_CUT_MS) {
    sub.glide = null;
    sub.shown = { ...target };
    return { ...target };
  }
  const every = liveFps > 0 && avg > 21 ? Math.min(100, 2 * avg) : 0;
  if (every && g.emitted != null && now - g.emitted < every) return null;
  g.emitted = now;
  const f = ease(Math.max(0, age) / GLIDE_MS);
  const close = Math.min(target.high, Math.max(target.low, g.from + (target.close - g.from) * f));
  sub.shown = { ...target, close };
  return { ...sub.shown };
}

// Upper-cased, without white space, "/", "_" and "-".
export const squeeze = (s) => String(s == null ? '' : s).toUpperCase().replace(/[\s/_-]+/g, '');
export const displaySymbol = (m) => (m ? `${String(m.base || '').toUpperCase()}/${String(m.display_quote || m.quote || '').toUpperCase()}` : '');

export const chartLocale = (lang) => {
  const s = String(lang || '');
  if (s === 'zh-Hans' || s === 'zh') return 'zh';
  return ['ru', 'tr', 'fa', 'ar', 'es', 'pt'].includes(s) ? s : 'en';
};

// Palettes and the light theme's darker line colours.
export const THEME = Object.freeze({ bg: '#0B0E11', panel: '#11151B', grid: 'rgba(255,255,255,0.04)', text: '#8B95A3', up: '#00D68F', down: '#F6465D', mint: '#00D68F' });
export const PALETTE = Object.freeze({
  dark: Object.freeze({ bg: '#0B0E11', grid: 'rgba(255,255,255,0.04)', text: '#8B95A3', up: '#00D68F', down: '#F6465D', plate: '#1E2329', mark: '#8A94A6', volUp: 'rgba(0,214,143,0.5)', volDown: 'rgba(246,70,93,0.5)' }),
  light: Object.freeze({ bg: '#FFFFFF', grid: 'rgba(11,14,17,0.06)', text: '#5A6472', up: '#00B377', down: '#F6465D', plate: '#FFFFFF', mark: '#5A6472', volUp: 'rgba(0,179,119,0.45)', volDown: 'rgba(246,70,93,0.45)' }),
});
const LIGHT_LINE = {
  '#00D68F': '#00875A', '#F6465D': '#D12F45', '#2EBD85': '#0E8F63', '#3DFFB8': '#007A50', '#FF8A9B': '#B8203A',
  '#F0B90B': '#9A7000', '#4C8BF5': '#2F6FD6', '#8B95A3': '#5A6472', '#8A94A6': '#5A6472', '#B7BDC6': '#5A6472',
};
export const lineColor = (c, theme) => (theme === 'light' && LIGHT_LINE[String(c).toUpperCase()]) || c;

// The library's overrides for a theme and mount flags {narrow, phone, simple}.
export function overridesFor(theme, { narrow = false, phone = false, simple = false } = {}) {
  const p = PALETTE[theme === 'light' ? 'light' : 'dark'];
  const o = {
    'paneProperties.background': p.bg,
    'paneProperties.backgroundType': 'solid',
    'paneProperties.vertGridProperties.color': p.grid,
    'paneProperties.horzGridProperties.color': p.grid,
    'scalesProperties.textColor': p.text,
    'scalesProperties.lineColor': p.grid,
    'mainSeriesProperties.candleStyle.upColor': p.up,
    'mainSeriesProperties.candleStyle.downColor': p.down,
    'mainSeriesProperties.candleStyle.borderUpColor': p.up,
    'mainSeriesProperties.candleStyle.borderDownColor': p.down,
    'mainSeriesProperties.candleStyle.wickUpColor': p.up,
    'mainSeriesProperties.candleStyle.wickDownColor': p.down,
    'volume.volume.color.0': p.volDown,
    'volume.volume.color.1': p.volUp,
    'scalesProperties.showStudyLastValue': false,
    'scalesProperties.showStudyPlotLabels': false,
    'mainSeriesProperties.showCountdown': true,
  };
  if (narrow) o['paneProperties.legendProperties.showStudyArguments'] = false;
  if (phone) {
    for (const k of ['showSeriesOHLC', 'showBarChange', 'showStudyTitles', 'showStudyValues', 'showStudyArguments', 'showVolume']) o['paneProperties.legendProperties.' + k] = false;
    o['scalesProperties.fontSize'] = 10;
  } else if (simple) {
    o['paneProperties.legendProperties.showSeriesOHLC'] = true;
    o['paneProperties.legendProperties.showBarChange'] = true;
    for (const k of ['showStudyTitles', 'showStudyValues', 'showStudyArguments', 'showVolume']) o['paneProperties.legendProperties.' + k] = false;
    o['scalesProperties.fontSize'] = 10;
  }
  return o;
}

// User templates cannot take the names of the internal records.
export const INTERNAL_PREFIX = '__vlt_';
export const isInternalName = (name) => String(name == null ? '' : name).trim().toLowerCase().startsWith(INTERNAL_PREFIX);
