// The rules behind chart cells, chart panels and the grid, kept free of the
// page so they can be checked one by one: timeframes, candle palettes, the
// veil and health decisions, the timeframe tug between terminal and widget,
// the drag-to-order ghost, chart panel ids and link groups, grid state and
// the moving-average lists.

// ---- timeframes ----

// id, storage label, chart resolution, bar seconds.
export const TIMEFRAMES = [
  ['M1', '1m', '1', 60],
  ['M5', '5m', '5', 300],
  ['M15', '15m', '15', 900],
  ['M30', '30m', '30', 1800],
  ['H1', '1H', '60', 3600],
  ['H4', '4H', '240', 14400],
  ['D1', '1D', '1D', 86400],
  ['D3', '3D', '4320', 259200],
  ['W1', '1W', '1W', 604800],
];
export const TF_IDS = TIMEFRAMES.map((t) => t[0]);
const BY_ID = new Map(TIMEFRAMES.map((t) => [t[0], t]));
const BY_LABEL = new Map(TIMEFRAMES.map((t) => [t[1], t[0]]));
const BY_RES = new Map([...TIMEFRAMES.map((t) => [t[2], t[0]]), ['D', 'D1'], ['W', 'W1'], ['3D', 'D3']]);

export const isTf = (id) => BY_ID.has(id);
export const tfRes = (id) => (BY_ID.get(id) || BY_ID.get('M15'))[2];
export const resTf = (res) => BY_RES.get(String(res == null ? '' : res)) || null;
export const tfStorageLabel = (id) => (BY_ID.get(id) || [])[1] || null;
export const tfFromLabel = (label) => BY_LABEL.get(String(label)) || null;
export const tfSeconds = (id) => (BY_ID.get(id) || [0, 0, 0, 900])[3];
// The shown label: hours in lower case, days and weeks as stored.
export const tfLabel = (id) => {
  const l = tfStorageLabel(id);
  return l ? l.replace('H', 'h') : String(id || '');
};
// Same timeframe: the same resolution string, or both map to one id.
export const sameRes = (a, b) => String(a) === String(b) || (resTf(a) !== null && resTf(a) === resTf(b));

// Pinned timeframes from their stored text, in table order.
export function readPinned(raw, phone) {
  let list = null;
  try {
    const v = JSON.parse(raw);
    if (Array.isArray(v)) list = TIMEFRAMES.filter((t) => v.includes(t[1])).map((t) => t[0]);
  } catch {
    list = null;
  }
  if (!list || !list.length) return phone ? ['M15', 'H1', 'H4', 'D1', 'D3'] : TF_IDS.slice();
  return list;
}
export const writePinned = (ids) => JSON.stringify(TIMEFRAMES.filter((t) => ids.includes(t[0])).map((t) => t[1]));
// Pin or unpin one; the last pinned one stays.
export function togglePin(pinned, id) {
  if (!isTf(id)) return pinned;
  if (pinned.includes(id)) return pinned.length > 1 ? pinned.filter((x) => x !== id) : pinned;
  return TF_IDS.filter((x) => x === id || pinned.includes(x));
}
// The buttons to show: the pinned ones (five on a phone), plus the current one.
export function tfList(pinned, current, phone) {
  const shown = phone ? pinned.slice(0, 5) : pinned.slice();
  if (!current || shown.includes(current) || !isTf(current)) return shown;
  return TF_IDS.filter((x) => shown.includes(x) || x === current);
}
export const tfKey = (rid) => 'vlt:tf:' + rid;

// ---- candle palettes and the chart overrides ----

export const PALETTES = {
  classic: { dark: ['#00D68F', '#F6465D'], light: ['#00B377', '#F6465D'] },
  blind: { dark: ['#56B4E9', '#E69F00'], light: ['#0072B2', '#D55E00'] },
  mono: { dark: ['#F2F3F5', '#7F858F'], light: ['#23272E', '#A3A9B2'] },
  tv: { dark: ['#26A69A', '#EF5350'], light: ['#26A69A', '#EF5350'] },
};
export const paletteId = (id) => (PALETTES[id] ? id : 'classic');
export const themeId = (t) => (t === 'light' ? 'light' : 'dark');
const rgba = (hex, a) => {
  const n = parseInt(hex.slice(1), 16);
  return `rgba(${(n >> 16) & 255},${(n >> 8) & 255},${n & 255},${a})`;
};
export function candleOverrides(theme, palette) {
  const [U, D] = PALETTES[paletteId(palette)][themeId(theme)];
  const c = 'mainSeriesProperties.candleStyle.';
  return {
    [c + 'upColor']: U, [c + 'downColor']: D, [c + 'borderUpColor']: U, [c + 'borderDownColor']: D,
    [c + 'wickUpColor']: U, [c + 'wickDownColor']: D,
    'volume.volume.color.0': rgba(D, 0.5), 'volume.volume.color.1': rgba(U, 0.5),
  };
}
// The terminal's overrides over the data layer's; `diff` keeps only those
// that differ from the data layer's.
export function chartOverrides(base, theme, palette, diff = false) {
  const own = candleOverrides(theme, palette);
  const all = { ...(base || {}), ...own };
  if (!diff) return all;
  return Object.fromEntries(Object.entries(all).filter(([k, v]) => !base || base[k] !== v));
}

// ---- the veil over a mounting chart ----

export const VEIL = { maxMs: 10000, readyMaxMs: 9000, afterLoadMs: 150, signedInMs: 2200, signedOutMs: 300, markMs: 250 };
export const markSize = (width) => (width < 520 ? 40 : width < 900 ? 64 : 96);
// s: {now, since, readyAt (or null), loadedAt (or null), chartRes, tf, signedIn}
// -> 'off' | 'wait'
export function veilStep(s) {
  if (s.now - s.since > VEIL.maxMs && s.readyAt == null) return 'off';
  if (s.readyAt != null && s.now - s.readyAt > VEIL.readyMaxMs) return 'off';
  if (s.readyAt == null) return 'wait';
  if (s.loadedAt != null) return sameRes(s.chartRes, tfRes(s.tf)) && s.now - s.loadedAt >= VEIL.afterLoadMs ? 'off' : 'wait';
  return s.now - s.readyAt >= (s.signedIn ? VEIL.signedInMs : VEIL.signedOutMs) ? 'off' : 'wait';
}

// ---- health and remount ----

export const HEALTH = { everyMs: 1500, blankMs: 3000, sinceMountMs: 4000 };
// s: {healthy, lost, now, blankSince (or null), mountedAt} -> {blankSince, remount}
// `lost`: the frame's window was replaced after it drew (an iframe moved in the
// page gets a new, empty document), so its chart is gone for certain and there
// is nothing to wait for.
export function healthStep(s) {
  if (s.healthy) return { blankSince: null, remount: false };
  if (s.lost && s.now - s.mountedAt > HEALTH.sinceMountMs) return { blankSince: s.blankSince == null ? s.now : s.blankSince, remount: true };
  if (s.blankSince == null) return { blankSince: s.now, remount: false };
  const remount = s.now - s.blankSince > HEALTH.blankMs && s.now - s.mountedAt > HEALTH.sinceMountMs;
  return { blankSince: s.blankSince, remount };
}
// The frame's look: f = {iframe, win (current window), seenWin, loaded, canvas}.
export function frameLooksHealthy(f) {
  if (!f.iframe) return false;
  if (f.seenWin && f.win !== f.seenWin) return false;
  if (f.loaded && !f.canvas) return false;
  return true;
}

// ---- the timeframe tug between terminal and widget ----

export const TF_AUTH = { setMs: 12000, mountMs: 6000 };
// The terminal's timeframe wins for a while after it set one, and with tfAuth
// after the mount, counted from when the widget became ready (readyAt): a
// chart that waited in the mount queue restores its own timeframe only then.
const terminalWins = (s) => (s.setAt != null && s.now - s.setAt < TF_AUTH.setMs)
  || (s.tfAuth && s.now - Math.max(s.mountedAt || 0, s.readyAt || 0) < TF_AUTH.mountMs);
// During the health check: s = {chartRes, tf, now, setAt, mountedAt, readyAt, tfAuth}
// -> {push: true} | {adopt: tf} | null
export function tfReconcile(s) {
  if (!s.chartRes || sameRes(s.chartRes, tfRes(s.tf))) return null;
  if (terminalWins(s)) return { push: true };
  const tf = resTf(s.chartRes);
  return tf ? { adopt: tf } : null;
}
// When the widget reports a change (same s): while the terminal's timeframe
// wins it is sent back; else the cell takes the widget's.
export function tfFromWidget(s) {
  const tf = resTf(s.chartRes);
  if (!tf || tf === s.tf) return null;
  if (terminalWins(s)) return { push: true };
  return { adopt: tf };
}

// ---- drag-to-order ----

export const DRAG = { threshold: 4, longPressMs: 350, slopPx: 10, timeAxis: 28, priceAxis: 60 };
// The price at y inside the chart, or null: range {top, bottom}, height of "cx".
export function priceAt(y, height, range) {
  const h = height - DRAG.timeAxis;
  if (!range || !(h > 0) || !Number.isFinite(range.top) || !Number.isFinite(range.bottom)) return null;
  const f = Math.min(1, Math.max(0, y / h));
  return range.top - f * (range.top - range.bottom);
}
// Whether a ghost may stand at (x, y) in a chart of width × height.
export const ghostFits = (x, y, width, height) => y > 0 && y < height - DRAG.timeAxis && x > 0 && x < width - DRAG.priceAxis;
// What a released gesture sends: {moved, ghost, touchTap} -> 'order' | 'market' | null
export function dragOutcome({ committed, moved, ghost }) {
  if (!committed) return null;
  if (!moved) return 'market';
  return ghost ? 'order' : null;
}
// How far the chips over a chart must stay from the parent's right edge: the
// price axis (68 px when it cannot be measured) plus the gap between the
// chart's right edge and its parent's. Chips that do not fit left of the
// axis with 16 px to spare go to the left side.
export const AXIS = { fallback: 68, minPx: 8, spare: 16 };
export function axisInset({ axisW, parentRight, hostRight }) {
  const a = Number(axisW) > AXIS.minPx ? Number(axisW) : AXIS.fallback;
  const gap = Number.isFinite(parentRight - hostRight) ? Math.max(0, parentRight - hostRight) : 0;
  return Math.round(a + gap);
}
// Nothing laid out yet (no width) leaves the chips where they are.
export const chipsFit = ({ chipsW, parentW, inset }) => !(chipsW > 0 && parentW > 0) || chipsW <= parentW - inset - AXIS.spare;

export const pct = (price, last) => (last > 0 ? ((price - last) / last) * 100 : null);

// ---- chart panels, keys and link groups ----

export const LINKS = [
  ['a', 'Blue', '#4aa3ff'],
  ['b', 'Amber', '#f0b90b'],
  ['c', 'Violet', '#b48cff'],
  ['d', 'Coral', '#ff7a59'],
  ['e', 'Teal', '#2ec4b6'],
  ['f', 'Pink', '#ff6fae'],
];
export const linkColour = (id) => (LINKS.find((l) => l[0] === id) || [])[2] || '';
export const isLink = (id) => LINKS.some((l) => l[0] === id);

// "chart@H1~uid#btcusdt" -> {tf: 'H1', pin: 'btcusdt', uid}
export function parseChartId(id) {
  const s = String(id || '');
  const at = s.indexOf('@');
  const rest = at < 0 ? '' : s.slice(at + 1);
  const head = rest.split(/[#~]/)[0];
  const pinM = /#([^~]*)/.exec(rest);
  const uidM = /~([^#]*)/.exec(rest);
  return { tf: isTf(head) ? head : null, pin: pinM ? pinM[1] : '', uid: uidM ? uidM[1] : '' };
}
export const isPinned = (id) => String(id || '').indexOf('#') > 0;
let uidCounter = 0;
export function newChartId(tf, now = Date.now(), rnd = Math.random) {
  const ms = now.toString(36).slice(-4);
  const r = () => Math.floor(rnd() * 36).toString(36);
  return 'chart@' + (isTf(tf) ? tf : 'M15') + '~' + ms + (uidCounter++).toString(36) + r() + r();
}
export const chartKey = (ws, panel, cell) => ws + '|' + panel + (cell == null ? '' : '|' + cell);

// cols × rows of a multi-chart id, as the layout rules read it.
export function gridShape(id) {
  const m = /^multichart@(\d+)x(\d+)/.exec(String(id || ''));
  const c = m ? Number(m[1]) : 2;
  const r = m ? Number(m[2]) : 2;
  const cols = c >= 1 && c <= 3 ? c : 2;
  const rows = r >= 1 && r <= 2 ? r : 2;
  return { cols, rows, cells: Math.min(6, cols * rows) };
}
// The chart keys of a workspace in panel order.
export function chartKeys(wsId, panels) {
  const out = [];
  for (const p of panels) {
    // The trader workspace's chart has the bare id "chart".
    if (/^chart(@|$)/.test(p)) out.push(chartKey(wsId, p));
    else if (/^multichart(@|$)/.test(p)) for (let i = 0; i < gridShape(p).cells; i++) out.push(chartKey(wsId, p, i));
  }
  return out;
}
// The active key after the keys changed: kept, else the most recent still
// present, else the first visible, else none.
export function nextActive(active, keys, recent, visible = () => true) {
  if (active && keys.includes(active)) return active;
  return recent.find((k) => keys.includes(k)) || keys.find(visible) || null;
}
export const pushRecent = (recent, key, max = 40) => [key, ...recent.filter((k) => k !== key)].slice(0, max);

// ---- the multi-chart grid ----

export const LAYOUTS = [[1, 1, '1'], [2, 1, '2'], [1, 2, '2v'], [2, 2, '2×2'], [3, 2, '3×2']];
export const newGridUid = (now = Date.now(), rnd = Math.random) => 'm' + now.toString(36) + [0, 1, 2].map(() => Math.floor(rnd() * 36).toString(36)).join('');
// Normalises a grid state in place: o = {max, owner, uidOwners (Map uid ->
// owner), activeSym, defaults(n, used) -> syms}.
export function normaliseGrid(st, o) {
  const s = st && typeof st === 'object' ? st : {};
  if (!Array.isArray(s.cells)) s.cells = [];
  if (!s.sync || typeof s.sync !== 'object') s.sync = { tf: false, sym: false, cross: true };
  const other = s.uid && o.uidOwners && o.uidOwners.has(s.uid) && o.uidOwners.get(s.uid) !== o.owner;
  if (!s.uid || other) s.uid = o.newUid ? o.newUid() : newGridUid();
  for (let i = s.cells.length; i < o.max; i++) {
    const used = s.cells.map((c) => c.sym);
    let sym = i === 0 ? o.activeSym : null;
    if (!sym) sym = ((o.defaults && o.defaults(i + 2, used)) || []).find((x) => !used.includes(x)) || used[0] || o.activeSym;
    s.cells.push({ sym, tf: 'M15', link: LINKS[i % 6][0], size: null, vol: 'small' });
  }
  if (!(Number.isInteger(s.active) && s.active >= 0 && s.active < s.cells.length)) s.active = 0;
  return s;
}
// The indexes a change at cell i reaches.
export function cellGroup(st, i, what = 'sym') {
  const all = st.cells.map((_, k) => k);
  if (st.sync && st.sync[what]) return all;
  const link = st.cells[i] && st.cells[i].link;
  if (what === 'sym' && link) return all.filter((k) => st.cells[k].link === link);
  return [i];
}
// A second chart of a market takes the first timeframe no open chart of it uses.
export function secondChartTf(usedTfs, own) {
  const order = ['M15', 'H1', 'H4', 'M5', 'M1', 'M30', 'D1', 'W1', ...TF_IDS];
  return order.find((tf) => !usedTfs.includes(tf)) || own;
}

// ---- moving averages ----

export const MA_NAMES = { SMA: 'Moving Average', EMA: 'Moving Average Exponential' };
export const MA_DEFAULTS = { SMA7: '#F0B90B', SMA14: '#3D8BFF', SMA28: '#C86BFA', EMA20: '#F0B90B', EMA50: '#3D8BFF', SMA200: '#8E99AB' };
export const MA_PALETTE = {
  dark: ['#F0B90B', '#3D8BFF', '#8E99AB', '#F06BB4', '#2CC5D9', '#C86BFA'],
  light: ['#946B00', '#2563EB', '#334155', '#D6338A', '#0E8FA3', '#9333EA'],
};
export const maType = (name) => {
  const n = String(name || '').toLowerCase();
  return n === MA_NAMES.SMA.toLowerCase() ? 'SMA' : n === MA_NAMES.EMA.toLowerCase() ? 'EMA' : null;
};
// "#abc", "#aabbcc", "rgb(a)" -> "#AABBCC", else null.
export function hexColour(v) {
  const s = String(v || '').trim();
  let m = /^#([0-9a-f]{6})([0-9a-f]{2})?$/i.exec(s);
  if (m) return '#' + m[1].toUpperCase();
  m = /^#([0-9a-f])([0-9a-f])([0-9a-f])$/i.exec(s);
  if (m) return ('#' + m[1] + m[1] + m[2] + m[2] + m[3] + m[3]).toUpperCase();
  m = /^rgba?\(\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)/i.exec(s);
  if (m) return '#' + [m[1], m[2], m[3]].map((x) => Math.min(255, Number(x)).toString(16).padStart(2, '0')).join('').toUpperCase();
  return null;
}
// The averages on a chart: studies [{id, name, length, color}] -> [{t, l, c, id}], at most 12.
export function maList(studies, remembered = []) {
  const out = [];
  for (const s of studies) {
    const t = maType(s.name);
    const l = Math.round(Number(s.length));
    if (!t || !(l > 0)) continue;
    const kept = remembered.find((r) => r.t === t && r.l === l);
    const c = hexColour(s.color) || (kept && kept.c) || MA_DEFAULTS[t + l] || MA_PALETTE.dark[0];
    out.push({ t, l, c, id: s.id });
    if (out.length >= 12) break;
  }
  return out;
}
// What applying a wanted list does to the studies on a chart: each wanted
// average reuses a study of the same type and length (recoloured), else one is
// created; studies of the previous list that were not reused are removed.
export function maPlan(current, wanted, previous = null) {
  const free = current.slice();
  const recolour = [];
  const create = [];
  for (const w of wanted.slice(0, 12)) {
    const k = free.findIndex((c) => c.t === w.t && c.l === w.l);
    if (k >= 0) {
      const [c] = free.splice(k, 1);
      if (c.c !== w.c) recolour.push({ id: c.id, c: w.c });
    } else create.push({ t: w.t, l: w.l, c: w.c });
  }
  const remove = previous ? free.filter((c) => previous.some((p) => p.t === c.t && p.l === c.l)).map((c) => c.id) : [];
  return { recolour, create, remove };
}
export const maPrefKey = (ws, cellId, sym) => (ws || '') + '|' + cellId + '|' + sym;
// Writes one key's list: at most 60 keys (a written key moves to the end), 12 averages.
export function maPrefsPut(prefs, key, list) {
  const next = {};
  for (const [k, v] of Object.entries(prefs || {})) if (k !== key) next[k] = v;
  next[key] = list.slice(0, 12).map(({ t, l, c }) => ({ t, l, c }));
  const keys = Object.keys(next);
  for (const k of keys.slice(0, Math.max(0, keys.length - 60))) delete next[k];
  return next;
}
// A new average: the first usual length not on the chart yet, in the first
// colour of the palette not in use.
export function maToAdd(list, palette) {
  const lens = new Set(list.map((m) => m.l));
  const l = [20, 50, 100, 200, 9, 21].find((n) => !lens.has(n)) || 34;
  const used = new Set(list.map((m) => String(m.c).toUpperCase()));
  return { t: 'EMA', l, c: palette.find((c) => !used.has(c)) || palette[0] };
}
// A typed length: digits only, at most three, kept within 1..500; anything
// else keeps the old one.
export function maLength(text, old) {
  const s = String(text == null ? '' : text).replace(/\D/g, '').slice(0, 3);
  const n = Number(s);
  return s && n > 0 ? Math.min(500, n) : old;
}
// The swatches for a theme; an average drawn in the other theme's colour
// sees that colour at the same place.
export function maSwatches(theme, colour) {
  const own = MA_PALETTE[theme === 'light' ? 'light' : 'dark'];
  const other = MA_PALETTE[theme === 'light' ? 'dark' : 'light'];
  const c = String(colour || '').toUpperCase();
  const k = other.indexOf(c);
  return own.map((x, i) => (k === i && !own.includes(c) ? c : x));
}

// ---- chart tab titles ----

// Currency-like markets are known by their symbol, the others by their base asset.
export const shortName = (v) => (!v ? '' : /^(fx|metal|commodity)$/.test(String(v.group || '')) ? v.sym : v.base || v.sym);

// ---- the grid's layouts and the phone and tablet switch ----

export const isLayout = (c, r) => LAYOUTS.some(([lc, lr]) => lc === c && lr === r);
// The stored switch of a phone or tablet view: a layout outside the table
// falls back to the view's default one, a grid state without cells is dropped.
export function readDeviceMc(raw, def) {
  let v = null;
  try {
    v = JSON.parse(raw);
  } catch {
    v = null;
  }
  if (!v || typeof v !== 'object') v = {};
  const ok = isLayout(v.c, v.r);
  const st = v.st && typeof v.st === 'object' && Array.isArray(v.st.cells) ? v.st : null;
  return { on: !!v.on, c: ok ? v.c : def[0], r: ok ? v.r : def[1], st };
}

// ---- "show on chart" ----

// Where a market shown on the chart goes: panels [{id, kind: 'chart' |
// 'multichart', visible}] in panel order, the focused panel id and whether a
// grid is on screen -> {chart: id} | {grid: true} | null.
export function showTarget({ panels, focused, gridOnScreen }) {
  const f = panels.find((p) => p.id === focused && p.visible);
  if (f && f.kind === 'chart') return { chart: f.id };
  if (f && f.kind === 'multichart' && gridOnScreen) return { grid: true };
  const charts = panels.filter((p) => p.kind === 'chart' && p.visible);
  const c = charts.find((p) => !isPinned(p.id)) || charts[0];
  if (c) return { chart: c.id };
  return gridOnScreen ? { grid: true } : null;
}
// The open workspace nearest to the current one that has a chart: a
// workspace after the current one counts half a step further.
export function nearestWorkspace(list, current, hasChart) {
  let best = null;
  let bestD = Infinity;
  list.forEach((w, i) => {
    if (i === current || !hasChart(w)) return;
    const d = 2 * Math.abs(i - current) + (i > current ? 1 : 0);
    if (d < bestD) (best = w), (bestD = d);
  });
  return best;
}
// A chart whose visible range ends more than three bars before now is reset
// to real time; a nearer one is only scrolled.
export const realtimeAction = (rangeTo, nowSec, tf) => (Number(rangeTo) < nowSec - 3 * tfSeconds(tf) ? 'timeScaleReset' : 'scroll');
