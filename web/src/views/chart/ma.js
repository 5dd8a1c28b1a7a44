// Moving averages remembered per chart: the averages on a cell's chart are
// written under the cell's key after each change and put back when the chart
// mounts again. A study event caused by applying the remembered list must not
// write the list again (and so trigger another apply): own changes mark a
// quiet window in which the widget's study events are ignored.
import { MA_NAMES, MA_PALETTE, maList, maPlan, maPrefKey, maPrefsPut, maToAdd, maLength, maSwatches } from './rules.js';
import { env, themeNow } from './cell.js';

const guard = (fn, ...a) => {
  try {
    return typeof fn === 'function' ? fn(...a) : undefined;
  } catch {
    return undefined;
  }
};
// Kept in the terminal settings; lists written by earlier versions under
// their own storage key are still read until the first write.
const OLD_KEY = 'vlt:maPrefs';
export const QUIET_MS = 900;
const isMap = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
export const prefs = {
  read: () => {
    const s = guard(env.settings);
    if (s && isMap(s.maPrefs)) return s.maPrefs;
    const old = guard(() => JSON.parse(env.win.localStorage.getItem(OLD_KEY)));
    return isMap(old) ? old : {};
  },
  write: (p) => {
    if (typeof env.updateSettings === 'function') guard(env.updateSettings, { maPrefs: p });
    else guard(() => env.win.localStorage.setItem(OLD_KEY, JSON.stringify(p)));
  },
};
const wsId = () => {
  const d = guard(() => env.win.__vltProDevice) || 'desk';
  return /^(desk|tab)/.test(d) ? guard(() => env.win.__vltProWorkspace()) || '' : '';
};
export const keyOf = (cell) => maPrefKey(wsId(), cell.cid, cell.sym);

// The averages on the cell's chart.
function studies(chart) {
  return (guard(() => chart.getAllStudies()) || []).map((s) => {
    const st = guard(() => chart.getStudyById(s.id));
    const inputs = guard(() => st.getInputValues()) || [];
    const len = (inputs.find((i) => i.id === 'length' || i.id === 'in_0') || {}).value;
    const style = guard(() => st.getStyleValues()) || {};
    const plot = style.styles ? Object.values(style.styles)[0] : null;
    return { id: s.id, name: s.name, length: len, color: plot && plot.color };
  });
}
export function list(cell) {
  const c = cell.chart();
  return c ? maList(studies(c), prefs.read()[keyOf(cell)] || []) : [];
}
function save(cell) {
  cell.maKey = keyOf(cell);
  const p = maPrefsPut(prefs.read(), cell.maKey, list(cell));
  prefs.write(p);
  guard(env.bumpTrade);
  guard(cell.onChange, cell);
}
// Puts a list on the cell's chart; studies of `previous` not reused go.
export function apply(cell, wanted, previous = null) {
  const c = cell.chart();
  if (!c) return false;
  cell.maOwnAt = env.now();
  const plan = maPlan(list(cell), wanted, previous);
  for (const r of plan.recolour) guard(() => c.getStudyById(r.id).applyOverrides({ 'plot.color': r.c }));
  for (const n of plan.create) guard(() => c.createStudy(MA_NAMES[n.t], true, false, [n.l], { 'plot.color': n.c }));
  for (const id of plan.remove) guard(() => c.removeEntity(id));
  return true;
}

// Once per widget: study events from the widget's own dialogs are saved;
// the remembered list is applied 1,600 ms after attaching.
export function attach(cell) {
  const w = cell.widget();
  if (!w || cell.maFor === w) return;
  cell.maFor = w;
  guard(() => w.subscribe('study_event', () => {
    env.win.setTimeout(() => {
      if (cell.dead || cell.maFor !== w) return;
      if (!(keyOf(cell) in prefs.read())) return;
      if (cell.maOwnAt && env.now() - cell.maOwnAt < QUIET_MS) return;
      save(cell);
    }, 350);
  }));
  env.win.setTimeout(() => {
    if (cell.dead || cell.maFor !== w) return;
    cell.maKey = keyOf(cell);
    const kept = prefs.read()[cell.maKey];
    if (kept) apply(cell, kept);
  }, 1600);
}
export const attachMaMemory = attach;

// The workspace changed: each attached chart whose key moved takes the new
// key's averages in place of the old key's.
export function workspaceChanged(cells = [...(guard(() => env.win.__vltProCells) || [])]) {
  for (const cell of cells) {
    if (!cell.maFor || cell.dead || !cell.maKey) continue;
    const was = cell.maKey;
    const now = keyOf(cell);
    if (now === was) continue;
    cell.maKey = now;
    env.win.setTimeout(() => {
      if (cell.dead) return;
      const p = prefs.read();
      if (p[now]) apply(cell, p[now], p[was] || []);
    }, 250);
  }
}

// One change of the list: put on the chart at once, remembered a moment later.
export function change(cell, wanted, ms = 260) {
  if (!apply(cell, wanted, list(cell))) return false;
  env.win.setTimeout(() => {
    if (cell.dead) return;
    cell.maOwnAt = env.now();
    save(cell);
  }, ms);
  return true;
}
const edit = (cell, i, patch, ms) => {
  const cur = list(cell);
  return !!cur[i] && change(cell, cur.map((x, k) => (k === i ? { ...x, ...patch } : x)), ms);
};
export const MAX_SHEET = 8;
export const colors = (theme = themeNow().theme) => MA_PALETTE[theme === 'light' ? 'light' : 'dark'].slice();
export const setColor = (cell, i, c) => edit(cell, i, { c: String(c).toUpperCase() }, 120);
export const setLen = (cell, i, text) => {
  const cur = list(cell)[i];
  if (!cur) return false;
  const l = maLength(text, cur.l);
  return l !== cur.l && edit(cell, i, { l });
};
export const setType = (cell, i, t) => (t === 'SMA' || t === 'EMA') && edit(cell, i, { t });
export const remove = (cell, i) => {
  const cur = list(cell);
  return !!cur[i] && change(cell, cur.filter((_, k) => k !== i));
};
export function add(cell) {
  const cur = list(cell);
  if (cur.length >= MAX_SHEET) return false;
  return change(cell, [...cur, maToAdd(cur, colors())]);
}
export { maSwatches as swatches };

export function publish(win) {
  win.__vltProMa = {
    list, setColor, setLen, setType, add, remove, colors,
    attach,
    apply,
    workspaceChanged,
    remember: (cell) => {
      cell.maOwnAt = env.now();
      save(cell);
    },
  };
}
