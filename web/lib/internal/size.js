// Sizing: the one reader of typed decimal numbers for every order path, the
// margin the matching engine locks for an order, tick rounding, the
// minimum-size and close-size messages, and the leverage slider scale.

const EPS = 1e-9;

// ---- typed numbers ----
// Persian and Arabic digits read as ASCII digits, the Arabic decimal mark as
// ".", the Arabic thousands mark and blanks are dropped. A text is read whole
// or not at all: "1,5" in a language without decimal commas, "1.2.3" or
// "12abc" are refused (null), never cut down to a shorter number.
const GROUPED = (sep) => new RegExp('^\\d{1,3}(?:\\' + sep + '\\d{3})+$');
export function decimalText(input, comma) {
  if (typeof input === 'number') return Number.isFinite(input) ? plainNumber(input) : null;
  if (typeof input !== 'string') return null;
  let s = input
    .replace(/[\u06F0-\u06F9]/g, (d) => String(d.charCodeAt(0) - 0x06f0))
    .replace(/[\u0660-\u0669]/g, (d) => String(d.charCodeAt(0) - 0x0660))
    .replace(/\u066B/g, '.')
    .replace(/[\s\u00a0\u202f\u2009\u066C']/g, '')
    .replace(/^[\u2212\u2013]/, '-');
  let sign = '';
  if (s[0] === '-' || s[0] === '+') {
    sign = s[0] === '-' ? '-' : '';
    s = s.slice(1);
  }
  if (!s || /[^\d.,]/.test(s)) return null;
  const dots = (s.match(/\./g) || []).length;
  const commas = (s.match(/,/g) || []).length;
  let whole;
  let frac = '';
  if (dots && commas) {
    const dec = s.lastIndexOf(',') > s.lastIndexOf('.') ? ',' : '.';
    const grp = dec === ',' ? '.' : ',';
    const at = s.lastIndexOf(dec);
    whole = s.slice(0, at);
    frac = s.slice(at + 1);
    if (s.split(dec).length !== 2 || !GROUPED(grp).test(whole) || !/^\d*$/.test(frac)) return null;
    whole = whole.split(grp).join('');
  } else if (commas) {
    if (GROUPED(',').test(s) && (!comma || commas > 1)) whole = s.replace(/,/g, '');
    else if (comma && commas === 1) [whole, frac] = s.split(',');
    else return null;
  } else if (dots > 1) {
    if (!(comma && GROUPED('.').test(s))) return null;
    whole = s.replace(/\./g, '');
  } else if (dots === 1) [whole, frac] = s.split('.');
  else whole = s;
  if (!/^\d*$/.test(whole) || !/^\d*$/.test(frac) || !(whole || frac)) return null;
  whole = whole.replace(/^0+(?=\d)/, '') || '0';
  frac = frac.replace(/0+$/, '');
  const text = frac ? whole + '.' + frac : whole;
  return sign && /[1-9]/.test(text) ? '-' + text : text;
}
// A number as plain decimal text (no exponent), for the same canonical form.
function plainNumber(n) {
  if (Number.isInteger(n) && Math.abs(n) < 1e21) return String(n);
  let s = String(n);
  if (/e/i.test(s)) s = n.toFixed(Math.min(20, Math.max(0, -Math.floor(Math.log10(Math.abs(n))) + 15))).replace(/\.?0+$/, '');
  return s;
}
export function parseDecimal(input, comma) {
  const s = decimalText(input, comma);
  return s == null ? null : Number(s);
}
// Sizes and prices: a number above 0, else null.
export function parsePositive(input, comma) {
  const n = parseDecimal(input, comma);
  return n != null && n > 0 && Number.isFinite(n) ? n : null;
}

// ---- engine lock and ticks ----
export function decimalsOf(step) {
  const s = String(step).trim().toLowerCase();
  const m = /^\d*(?:\.(\d*))?(?:e-(\d+))?$/.exec(s);
  if (!m) return null;
  if (m[2]) return Number(m[2]) + (m[1] || '').length;
  return (m[1] || '').replace(/0+$/, '').length;
}
export function tickRound(value, tick, up) {
  const v = Number(value);
  const k = Number(tick);
  if (!(v > 0) || !(k > 0)) return value;
  const n = up ? Math.ceil(v / k - EPS) : Math.floor(v / k + EPS);
  const d = decimalsOf(tick);
  return (n * k).toFixed(d == null ? 12 : Math.min(20, d));
}
export function engineLock(order, qty) {
  const o = order || {};
  const mark = Number(o.mark) > 0 ? Number(o.mark) : 0;
  const lev = Number(o.lev) > 0 ? Number(o.lev) : 1;
  const taker = Math.max(0, Number(o.taker) || 0);
  const buy = o.side !== 'sell';
  const q = Number(qty) > 0 ? Number(qty) : 0;
  if (!mark || !q) return { lock: 0, est: mark, loss: 0 };
  let ref = mark;
  let loss = 0;
  let limit = Number(o.limit);
  if (o.kind === 'limit' && limit > 0 && Number(o.tick) > 0) limit = Number(tickRound(limit, o.tick, !buy));
  if (o.kind === 'limit' && limit > 0) {
    if (buy || o.sellMax) ref = Math.max(mark, limit);
    loss = (buy ? Math.max(0, limit - mark) : Math.max(0, mark - limit)) * q;
  }
  const lock = (q * ref) / lev + loss + q * ref * taker;
  return { lock, est: ref, loss };
}

// ---- size messages ----
export const qtyText = (v) => {
  const n = Number(v);
  if (!Number.isFinite(n)) return String(v);
  return n.toFixed(10).replace(/\.?0+$/, '') || '0';
};
export function closeChoices(size, min, step) {
  const s = Number(size);
  const m = Number(min) || 0;
  const k = Number(step);
  const out = [];
  for (const pct of [25, 50, 75, 100]) {
    let q = (s * pct) / 100;
    if (k > 0) q = Math.floor(q / k + EPS) * k;
    if (pct === 100 || (q > 0 && q + 1e-12 >= m)) out.push(pct);
  }
  return out;
}
export function usdtOfMin(min, price) {
  const v = Number(min) * Number(price);
  if (v >= 100) return String(Math.round(v));
  if (v >= 1) return v.toFixed(2);
  return v.toFixed(4);
}

// env: { t(key, params), list(items) → text joined as an "or" list }
export function createSizeMsg(env) {
  const t = env.t;
  return {
    qty: qtyText,
    closeChoices,
    useLabel: () => t('trade.useMinimum'),
    openMin(r) {
      const o = r || {};
      const base = String(o.base || '');
      const min = qtyText(o.min);
      const params = { m: String(o.market || base), min, base };
      const px = Number(o.price) > 0;
      if (px) params.usdt = usdtOfMin(o.min, o.price);
      const key = 'trade.sizeGuideMin' + (o.tap === false ? 'NoTap' : '') + (px ? '' : 'NoPx');
      return t(key, params);
    },
    closeMin(r) {
      const o = r || {};
      const pct = Math.round(Number(o.pct));
      const left = closeChoices(o.size, o.min, o.step).filter((p) => p !== pct).map((p) => p + '%');
      const choices = left.length ? env.list(left) : '100%';
      return t('trade.sizeGuideClose', { pct: String(pct), size: qtyText(o.size), base: String(o.base || ''), min: qtyText(o.min), choices });
    },
  };
}

// ---- leverage scale ----
const LADDER = [2, 3, 5, 10, 20, 25, 50, 75, 100, 125, 150, 200, 250, 500, 750, 1000];
export function frac(lev, max) {
  const M = Number(max);
  if (!(M > 1)) return 0;
  const l = Math.min(M, Math.max(1, Number(lev) || 1));
  return M <= 25 ? (l - 1) / (M - 1) : Math.log(l) / Math.log(M);
}
export function valAt(pos, max) {
  const M = Number(max);
  if (!(M > 1)) return 1;
  const p = Math.min(1, Math.max(0, Number(pos) || 0));
  const v = M <= 25 ? Math.round(1 + p * (M - 1)) : Math.round(Math.exp(p * Math.log(M)));
  return Math.min(M, Math.max(1, v));
}
export function chips(max) {
  const M = Math.floor(Number(max));
  if (!(M >= 2)) return [];
  const out = new Set();
  for (const share of [0.1, 0.25, 0.5, 0.75]) {
    const want = Math.log(M * share);
    let best = LADDER[0];
    for (const v of LADDER) if (Math.abs(Math.log(v) - want) < Math.abs(Math.log(best) - want)) best = v;
    if (best >= 2 && best < M) out.add(best);
  }
  return [...out].sort((a, b) => a - b).concat(M);
}
export const LEVCTL = { frac, valAt, chips, STEPS: 1000 };
