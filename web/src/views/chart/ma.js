// Moving averages remembered per chart: the averages on a cell's chart are
// written under the cell's key after each change and put back when the chart
// mounts again. A study event caused by applying the remembered list must not
// write the list again (and so trigger another apply): own changes mark a
// quiet window in which the widget's study events are ignored.
import { MA_NAMES, maList, maPlan, maPrefKey, maPrefsPut } from './rules.js';
import { env } from './cell.js';

const guard = (fn, ...a) => {
  try {
    return typeof fn === 'function' ? fn(...a) : undefined;
  } catch {
    return undefined;
  }
};
const KEY = 'vlt:maPrefs';
export const QUIET_MS = 900;
export const prefs = {
  read: () => guard(() => JSON.parse(env.win.localStorage.getItem(KEY))) || {},
  write: (p) => guard(() => env.win.localStorage.setItem(KEY, JSON.stringify(p))),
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
  const p = maPrefsPut(prefs.read(), keyOf(cell), list(cell));
  prefs.write(p);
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
    const kept = prefs.read()[keyOf(cell)];
    if (kept) apply(cell, kept);
  }, 1600);
}

export function publish(win) {
  win.__vltProMa = {
    attach,
    list,
    apply,
    remember: (cell) => {
      cell.maOwnAt = env.now();
      save(cell);
    },
  };
}
