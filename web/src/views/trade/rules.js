// The local checks of the trade sheets, apart from their drawing: close
// sizes, levels that changed, sides against the mark, partial levels and
// the price of a profit-or-loss amount. Positions are the trading facade's
// records (side 1 long, −1 short; size in shown units, qty in market units).

export const EPS = 1e-9;
export const MAX_LEVELS = 5;
const num = (v) => { const n = Number(v); return Number.isFinite(n) ? n : 0; };

// Down to the step (never more than asked), with the step's decimals.
export function roundStep(x, step) {
  const s = num(step) > 0 ? num(step) : 1e-8;
  const dec = Math.max(0, Math.min(12, (String(s).split('.')[1] || '').length));
  return Number((Math.floor(num(x) / s + EPS) * s).toFixed(dec));
}
export const roundTick = (x, tick) => {
  const t = num(tick) > 0 ? num(tick) : 1e-8;
  const dec = Math.max(0, Math.min(12, (String(t).split('.')[1] || '').length));
  return Number((Math.round(num(x) / t) * t).toFixed(dec));
};

// Close sheet: the size of a share of the position, and back.
export const closeSize = (p, pct, step) => (pct >= 100 ? p.size : roundStep((p.size * pct) / 100, step));
export const pctOf = (size, p) => (p.size > 0 ? Math.round((size / p.size) * 100) : 0);
// What goes to the close: no size for the whole of an unchanged position,
// else the smaller of the chosen and the current size.
export function closeArgs(chosen, pct, was, now) {
  if (!now) return null;
  if (pct >= 100 && Math.abs(now.size - was.size) <= EPS * Math.max(1, was.size)) return { size: undefined };
  return { size: Math.min(chosen, now.size) };
}
export const realised = (p, qty, mark) => (num(mark) - p.entry) * num(qty) * p.side;

// A level is unchanged when there was none and none is typed, or both are
// set and differ by less than half a tick.
export function levelUnchanged(old, typed, tick) {
  const o = num(old);
  const n = num(typed);
  if (!(o > 0)) return !(n > 0);
  return n > 0 && Math.abs(o - n) < num(tick) / 2;
}
// Changes of the stop-and-target sheet: each changed level with its new
// value, null when emptied.
export function levelChanges(p, typed, tick) {
  const out = {};
  for (const k of ['tp', 'sl', 'trail']) {
    if (!(k in typed)) continue;
    const old = p[k];
    const n = num(typed[k]);
    if (levelUnchanged(old, n, tick)) continue;
    out[k] = n > 0 ? n : null;
  }
  return out;
}
export const removesLevel = (changes) => Object.values(changes).some((v) => v === null);
// (level − mark) × side × (+1 target, −1 stop) ≤ 0: it would trigger at once.
export const wrongSide = (kind, level, mark, side) => num(mark) > 0 && num(level) > 0 && (num(level) - num(mark)) * side * (kind === 'tp' ? 1 : -1) <= 0;
export const farFromMark = (level, mark) => num(mark) > 0 && num(level) > 0 && Math.abs(num(level) - num(mark)) / num(mark) > 0.9;
// Placeholders and quick buttons of the stop-and-target sheet.
export const tpslHints = (p) => (p.side > 0 ? { tp: p.entry * 1.02, sl: p.entry * 0.99 } : { tp: p.entry * 0.98, sl: p.entry * 1.01 });
export const quickLevels = (p) => ({ be: p.be > 0 ? p.be : p.entry, tp1: p.entry * (1 + 0.01 * p.side), sl1: p.entry * (1 - 0.01 * p.side) });

// Partial levels: the starting rows, in the position's favour for targets.
export function startRows(p, mark, tick) {
  const base = p.entry > 0 ? p.entry : num(mark);
  const at = (kind, pct) => roundTick(base * (1 + (kind === 'tp' ? 1 : -1) * p.side * pct / 100), tick);
  return [{ kind: 'tp', part: 50, price: at('tp', 1) }, { kind: 'tp', part: 50, price: at('tp', 2) }, { kind: 'sl', part: 50, price: at('sl', 1) }];
}
export const addRow = (p, rows, kind, mark, tick) => {
  const n = rows.filter((r) => r.kind === kind).length + 1;
  const base = p.entry > 0 ? p.entry : num(mark);
  return { kind, part: 25, price: roundTick(base * (1 + (kind === 'tp' ? 1 : -1) * p.side * n / 100), tick) };
};
export const setCount = (p, kind) => ((p.legs && p.legs[kind]) || []).length;
export const canAdd = (p, rows, kind) => rows.filter((r) => r.kind === kind).length + setCount(p, kind) < MAX_LEVELS;
// The first reason the rows cannot be placed, as {code, params}; else the
// placements {kind, size, price}. v: market view {step, min, cs, tick}.
export function checkPartial(p, rows, v, mark) {
  if (!p) return { code: 'gone' };
  const filled = rows.filter((r) => num(r.part) > 0 || num(r.price) > 0);
  if (!filled.length) return { code: 'part' };
  if (filled.some((r) => !(num(r.part) > 0) || !(num(r.price) > 0))) return { code: 'both' };
  for (const r of filled) {
    if (r.kind === 'tp' && wrongSide('tp', r.price, mark, p.side)) return { code: 'tpSide' };
    if (r.kind === 'sl' && wrongSide('sl', r.price, mark, p.side)) return { code: 'slSide' };
  }
  const out = filled.map((r) => ({ kind: r.kind, size: roundStep((p.size * num(r.part)) / 100, v.step), price: roundTick(r.price, v.tick) }));
  if (out.some((x) => !(x.size > 0) || x.size + EPS < v.min)) return { code: 'min' };
  for (const kind of ['tp', 'sl']) {
    const mine = out.filter((x) => x.kind === kind);
    if (!mine.length) continue;
    if (mine.length + setCount(p, kind) > MAX_LEVELS) return { code: 'count', params: [MAX_LEVELS] };
    const setQty = ((p.legs && p.legs[kind]) || []).reduce((s, l) => s + num(l.qty), 0);
    const newQty = mine.reduce((s, x) => s + x.size * (v.cs || 1), 0);
    if (setQty + newQty > p.qty + 1e-9 * Math.max(1, p.qty)) return { code: kind === 'tp' ? 'tpOver' : 'slOver' };
  }
  return { ok: true, place: out };
}

// Close at a profit or loss: the price where the position's pnl is x.
export const pnlPrice = (p, x, tick) => Math.max(0, roundTick(p.entry + (num(x) / p.qty) * p.side, tick));
export const usdQuoted = (m) => !m || m.quote == null || /^(usd|usdt|usdc)$/i.test(String(m.quote));
export const pnlWrongSide = (p, kind, price, mark) => (kind === 'tp' ? (price - mark) * p.side <= 0 : (price - mark) * p.side >= 0);

// Margin sheet: the most that may come out, by half the initial margin.
export const maxRemove = (p) => Math.max(0, p.im - (p.qty * p.entry) / Math.max(1, p.lev) * 0.5);
