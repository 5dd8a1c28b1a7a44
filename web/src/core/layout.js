// The layout model: every workspace's layout is a tree of splits and tab
// groups. Pure functions over plain objects plus one small store per page;
// nothing here touches the DOM, so it runs in node as it runs in the page.
import { signal } from '@preact/signals-core';
import { tr } from './i18n.js';

export const MAX_DEPTH = 12;
export const UNDO_DEPTH = 20;
export const GUARD_LOG = 30;
export const HOLD_MS = 9000;
export const WATCH_MS = 400;

const DESK_KEY = 'vlt.pro2.layouts.v2';
const KEYS = { desk: DESK_KEY, 'tab-l': DESK_KEY + '.tl', 'tab-p': DESK_KEY + '.tp' };
export const storageKey = (device) => KEYS[device] || DESK_KEY;

let counter = 0;
export function newGroupId(now = Date.now()) {
  return 'g' + Math.floor(now).toString(36) + (counter++).toString(36);
}

export const panelKind = (id) => String(id == null ? '' : id).split('@')[0];

const CHART = new Set(['chart', 'multichart']);
const DOCUMENT = new Set(['planner', 'plans', 'review', 'journal', 'alerts', 'tools', 'calendar', 'results', 'history', 'qiro', 'risk']);
export function dockClass(id) {
  const k = panelKind(id);
  if (CHART.has(k)) return 'chart';
  if (DOCUMENT.has(k)) return 'document';
  return 'trade';
}
export const ZONES = ['left', 'right', 'top', 'bottom', 'center', 'bar'];
// Every class may be dropped on every zone, on a chart group as on any other.
export const allowedZones = () => ZONES.slice();

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const copy = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));

// ---- validation -----------------------------------------------------------

export function validate(ws) {
  const out = [];
  if (!ws || !ws.root) return ['no root'];
  const seen = new Set();
  const groups = new Set();
  const count = new Map();
  const walk = (n, depth, isRoot) => {
    if (!isObj(n) || (n.t !== 'split' && n.t !== 'tabs')) {
      out.push('bad node');
      return;
    }
    if (depth > MAX_DEPTH) {
      out.push('tree too deep');
      return;
    }
    if (seen.has(n)) {
      out.push('same node object twice (shared reference)');
      return;
    }
    seen.add(n);
    if (n.t === 'tabs') {
      if (groups.has(n.id)) out.push('group id twice: ' + n.id);
      groups.add(n.id);
      const panels = Array.isArray(n.panels) ? n.panels : [];
      if (!panels.length) {
        if (!isRoot) out.push('empty group ' + n.id);
      } else if (!Number.isInteger(n.active) || n.active < 0 || n.active >= panels.length) {
        out.push('active out of range in ' + n.id);
      }
      for (const p of panels) count.set(p, (count.get(p) || 0) + 1);
      return;
    }
    const kids = Array.isArray(n.kids) ? n.kids : [];
    if (kids.length < 2) out.push('split with ' + kids.length + ' kid(s)');
    if (!Array.isArray(n.sizes) || n.sizes.length !== kids.length) out.push('split sizes/kids mismatch');
    for (const k of kids) walk(k, depth + 1, false);
  };
  walk(ws.root, 0, true);
  for (const f of Array.isArray(ws.floats) ? ws.floats : []) if (f && f.panel != null) count.set(f.panel, (count.get(f.panel) || 0) + 1);
  for (const [p, c] of count) if (c > 1) out.push('panel twice: ' + p);
  return out;
}

// ---- repair ---------------------------------------------------------------

export function repair(ws) {
  const met = new Set();
  const ids = new Set();
  const fix = (n) => {
    if (!isObj(n)) return null;
    if (n.t === 'tabs') {
      const panels = [];
      for (const p of Array.isArray(n.panels) ? n.panels : []) {
        if (typeof p !== 'string' || met.has(p)) continue;
        met.add(p);
        panels.push(p);
      }
      if (!panels.length) return null;
      let id = n.id;
      if (typeof id !== 'string' || !id || ids.has(id)) id = newGroupId();
      ids.add(id);
      let active = Math.trunc(Number(n.active));
      if (!Number.isFinite(active)) active = 0;
      active = Math.max(0, Math.min(panels.length - 1, active));
      return { ...n, id, panels, active };
    }
    if (n.t === 'split') {
      const kids = [];
      const sizes = [];
      const src = Array.isArray(n.kids) ? n.kids : [];
      src.forEach((k, i) => {
        const r = fix(k);
        if (!r) return;
        kids.push(r);
        const s = Array.isArray(n.sizes) ? Number(n.sizes[i]) : 0;
        sizes.push(s > 0 ? s : 0);
      });
      if (!kids.length) return null;
      if (kids.length === 1) return kids[0];
      return { ...n, kids, sizes };
    }
    return null;
  };
  // A deep copy first: a node shared between two places becomes two nodes.
  let root = null;
  try {
    root = fix(copy(ws.root));
  } catch {
    root = null;
  }
  ws.root = root || { t: 'tabs', id: newGroupId(), panels: [], active: 0 };
  const floats = [];
  for (const f of Array.isArray(ws.floats) ? ws.floats : []) {
    if (!f || typeof f.panel !== 'string' || met.has(f.panel)) continue;
    met.add(f.panel);
    floats.push(f);
  }
  ws.floats = floats;
  return ws;
}

// ---- walking ----------------------------------------------------------------

export function groupsOf(node, out = []) {
  if (!isObj(node)) return out;
  if (node.t === 'tabs') out.push(node);
  else if (node.t === 'split') for (const k of node.kids || []) groupsOf(k, out);
  return out;
}
export const panelsOf = (ws) => [
  ...groupsOf(ws && ws.root).flatMap((g) => g.panels || []),
  ...((ws && ws.floats) || []).map((f) => f && f.panel),
];

// "tools" became "alerts": a tools panel turns into alerts while the tree
// holds no alerts panel at that point of the walk, and goes otherwise.
export function migrateTools(ws) {
  const isTools = (p) => p === 'tools' || (typeof p === 'string' && p.startsWith('tools@'));
  const hasAlerts = () => groupsOf(ws.root).some((grp) => (grp.panels || []).includes('alerts'));
  for (const grp of groupsOf(ws.root)) {
    const panels = Array.isArray(grp.panels) ? grp.panels : [];
    if (!panels.some(isTools)) continue;
    const wasActive = Number.isInteger(grp.active) ? grp.active : 0;
    const next = [];
    let activeAt = -1;
    panels.forEach((p, i) => {
      grp.panels = [...next, ...panels.slice(i)];
      if (isTools(p)) {
        if (hasAlerts()) return;
        p = 'alerts';
      }
      if (i === wasActive) activeAt = next.length;
      next.push(p);
    });
    grp.panels = next;
    if (activeAt < 0) activeAt = wasActive;
    grp.active = Math.max(0, Math.min(next.length - 1, activeAt));
  }
  for (const f of Array.isArray(ws.floats) ? ws.floats : []) if (f && panelKind(f.panel) === 'tools') f.panel = 'alerts';
  return ws;
}

// ---- essential groups -------------------------------------------------------

export const GUARDS = [
  { key: 'positions', kinds: ['positions', 'orders', 'monitor'], panel: 'positions', name: () => tr('layout.positionsOrders', 'Positions / Orders') },
  { key: 'ticket', kinds: ['ticket', 'quick'], panel: 'ticket', name: () => tr('layout.orderTicket', 'Order ticket') },
  { key: 'chart', kinds: ['chart', 'multichart'], panel: 'chart@M15', name: () => tr('layout.chart', 'Chart') },
];
const holds = (ws, guard) => panelsOf(ws).some((p) => guard.kinds.includes(panelKind(p)));
export const guardKeys = (ws) => GUARDS.filter((g) => holds(ws, g)).map((g) => g.key);

export function ensureEssentials(ws, keys = [], skip = []) {
  const added = [];
  for (const guard of GUARDS) {
    if (!keys.includes(guard.key) || skip.includes(guard.key) || holds(ws, guard)) continue;
    const group = { t: 'tabs', id: newGroupId(), panels: [guard.panel], active: 0 };
    const old = ws.root;
    if (!old || (old.t === 'tabs' && !(old.panels || []).length)) ws.root = group;
    else if (guard.key === 'positions') ws.root = { t: 'split', dir: 'v', sizes: [0, 230], kids: [old, group] };
    else if (guard.key === 'ticket') ws.root = { t: 'split', dir: 'h', sizes: [0, 300], kids: [old, group] };
    else ws.root = { t: 'split', dir: 'v', sizes: [0, 0], kids: [group, old] };
    if (guard.key === 'chart' && !isObj(ws.charts)) ws.charts = {};
    added.push(guard.name());
  }
  return added;
}

// The guard log: what the model changed on its own and why.
export const guardLog = [];
export function guardNote(what, why, now = Date.now()) {
  const rec = { t: now, what, why: [...why] };
  guardLog.push(rec);
  if (guardLog.length > GUARD_LOG) guardLog.splice(0, guardLog.length - GUARD_LOG);
  try {
    console.warn('[ws-guard]', what, rec.why.join('; '));
  } catch {
    /* no console */
  }
  return rec;
}
if (typeof window !== 'undefined') window.__vltWsGuard = guardLog;

// ---- undo -----------------------------------------------------------------

const stacks = new Map();
const SNAP_KEYS = ['root', 'floats', 'charts', 'cells', 'name', 'base', 'lid', 'lsig'];

export function takeSnapshot(ws, now = Date.now()) {
  const s = {};
  for (const k of SNAP_KEYS) if (ws[k] !== undefined) s[k] = copy(ws[k]);
  s.t = now;
  return s;
}
export function pushUndo(ws, snap = takeSnapshot(ws), storage = defaultStorage()) {
  const stack = stacks.get(ws.id) || [];
  stacks.set(ws.id, stack);
  const top = stack[stack.length - 1];
  const same = top && JSON.stringify(top.root) === JSON.stringify(snap.root) && JSON.stringify(top.floats) === JSON.stringify(snap.floats);
  if (!same) {
    stack.push(snap);
    if (stack.length > UNDO_DEPTH) stack.shift();
  }
  try {
    storage && storage.setItem('vlt.pro2.autosnap.' + ws.id, JSON.stringify(snap));
  } catch {
    /* a full storage keeps the stack in memory only */
  }
  return snap;
}
export function popUndo(ws) {
  const stack = stacks.get(ws.id);
  return (stack && stack.pop()) || null;
}
export const undoDepth = (ws) => (stacks.get(ws.id) || []).length;
export function restoreSnapshot(ws, snap) {
  for (const k of ['root', 'floats', 'charts', 'cells', 'name', 'base']) ws[k] = copy(snap[k]);
  for (const k of ['lid', 'lsig']) {
    if (snap[k] === undefined || snap[k] === null) delete ws[k];
    else ws[k] = copy(snap[k]);
  }
  return ws;
}

// ---- presets ----------------------------------------------------------------

const g = (...panels) => ({ t: 'tabs', id: newGroupId(), panels, active: 0 });
const h = (sizes, ...kids) => ({ t: 'split', dir: 'h', sizes, kids });
const v = (sizes, ...kids) => ({ t: 'split', dir: 'v', sizes, kids });

const NAMES = {
  trader: () => tr('app.trader', 'Trader'),
  charts: () => tr('app.charts', 'Charts'),
  scalp: () => tr('app.scalp', 'Scalp'),
  plan: () => tr('app.planAndReview', 'Plan and review'),
  board: () => tr('app.quoteBoard', 'Quote board'),
};
const ORDER = ['trader', 'charts', 'scalp', 'plan', 'board'];

const DESK = {
  trader: () => h([320, 0, 300], v([0, 260], g('markets', 'tiles'), g('account', 'alerts')), v([0, 230], g('chart'), g('positions', 'orders', 'history', 'journal')), v([0, 280], g('ticket'), g('depth', 'trades'))),
  charts: () => h([300, 0], g('markets'), v([0, 200], g('multichart@3x2'), g('positions', 'orders'))),
  scalp: () => h([0, 300, 320], v([0, 190], g('chart@M1'), g('positions', 'orders')), g('depth'), v([0, 0], g('quick'), g('trades'))),
  plan: () => h([330, 0, 380], g('planner', 'plans'), v([0, 250], g('chart@H1'), g('monitor', 'positions', 'orders')), g('review', 'journal')),
  board: () => h([0, 420], v([0, 240], g('tiles'), g('positions', 'orders', 'history')), v([0, 0], g('chart'), g('ticket'))),
};
const TAB_L = {
  trader: (win) => h((win.width || 0) < 1100 ? [250, 0, 300] : [280, 0, 320], g('markets', 'tiles', 'account'), v([0, 210], g('chart'), g('positions', 'orders', 'history', 'journal', 'results')), g('ticket', 'depth', 'trades')),
  charts: () => h([270, 0], g('markets'), v([0, 190], g('multichart@2x2'), g('positions', 'orders'))),
  scalp: () => h([0, 230, 290], v([0, 170], g('chart@M1'), g('positions', 'orders')), g('depth'), v([0, 0], g('quick'), g('trades'))),
  board: () => h([0, 330], v([0, 220], g('tiles'), g('positions', 'orders', 'history')), v([0, 0], g('chart'), g('ticket'))),
};
const portraitB = (win) => ((win.height || 0) >= 1300 ? 470 : (win.height || 0) >= 1100 ? 390 : 310);
const TAB_P = {
  trader: (win) => v([0, portraitB(win)], h([0, 320], g('chart'), g('ticket', 'account')), h([300, 0], g('markets', 'tiles'), g('positions', 'orders', 'history', 'journal', 'results'))),
  charts: (win) => v([0, portraitB(win)], g('multichart@2x2'), h([300, 0], g('markets'), g('positions', 'orders'))),
  scalp: () => v([0, 240], h([0, 300], g('chart@M1'), g('depth', 'trades', 'quick')), g('positions', 'orders')),
};
const tableOf = (device) => (device === 'tab-l' ? TAB_L : device === 'tab-p' ? TAB_P : DESK);

export const presetIds = (device) => ORDER.filter((id) => id in tableOf(device));
export function preset(device, id, win = defaultWindow()) {
  const make = tableOf(device)[id];
  if (!make) return null;
  return { id, name: NAMES[id](), named: false, base: id, floats: [], root: make(win) };
}
export const presets = (device, win = defaultWindow()) => presetIds(device).map((id) => preset(device, id, win));

// The name to show: one the trader typed ("named") stays as typed; the name a
// preset was given follows the language. A stored record from before the mark
// counts as given when it still reads as the preset's English or current name.
export function workspaceName(ws) {
  if (!ws) return '';
  const own = ws.name || ws.id || '';
  if (ws.named === true || !Object.prototype.hasOwnProperty.call(NAMES, ws.id) || (ws.base && ws.base !== ws.id)) return own;
  const given = NAMES[ws.id]();
  if (ws.named === false || !ws.name || ws.name === given) return given;
  return ws.name === ENGLISH[ws.id] ? given : own;
}
const ENGLISH = { trader: 'Trader', charts: 'Charts', scalp: 'Scalp', plan: 'Plan and review', board: 'Quote board' };

// ---- the store -------------------------------------------------------------

function defaultStorage() {
  try {
    return typeof localStorage !== 'undefined' ? localStorage : null;
  } catch {
    return null;
  }
}
function defaultWindow() {
  return typeof window !== 'undefined' ? { width: window.innerWidth, height: window.innerHeight } : { width: 1440, height: 900 };
}

// Parses a stored value into {store, firstRun}: unusable entries are dropped,
// damaged ones repaired, and an unusable store gives the presets.
export function loadStore(raw, device, win = defaultWindow()) {
  let parsed = null;
  try {
    parsed = raw == null ? null : JSON.parse(raw);
  } catch {
    parsed = null;
  }
  if (isObj(parsed) && Array.isArray(parsed.list)) {
    const list = parsed.list.filter((w) => isObj(w) && typeof w.id === 'string' && isObj(w.root) && (w.root.t === 'split' || w.root.t === 'tabs'));
    if (list.length) {
      for (const ws of list) {
        if (!Array.isArray(ws.floats)) ws.floats = [];
        migrateTools(ws);
        const problems = validate(ws);
        if (problems.length) {
          guardNote('repair ' + ws.id, problems);
          repair(ws);
        }
      }
      return { store: { ...parsed, list }, firstRun: false };
    }
  }
  return { store: { list: presets(device, win), active: 'trader' }, firstRun: device === 'desk' && raw == null };
}

export const openWorkspaces = (store) => {
  const list = (store && store.list) || [];
  const open = list.filter((w) => !w.closed);
  return open.length ? open : list.slice(0, 1);
};
export function currentWorkspace(store) {
  const open = openWorkspaces(store);
  return open.find((w) => w.id === store.active) || open[0] || (store.list || [])[0] || null;
}

// One store per page. `device` is a signal of the device class; `env` gives
// the storage, the clock, the timers, whether someone is signed in and the
// account store's state, so tests run it without a page.
export function createWorkspaceStore(device, env = {}) {
  const storage = env.storage !== undefined ? env.storage : defaultStorage();
  const now = env.now || (() => Date.now());
  const every = env.setInterval || ((fn, ms) => setInterval(fn, ms));
  const stopTimer = env.clearInterval || ((id) => clearInterval(id));
  const win = env.window || defaultWindow;
  const authed = env.authed || (() => storage && storage.getItem('vlt:authed') === '1');
  const acctMode = env.acctMode || (() => window.VLT_ACCTSTORE.state().mode);
  const born = now();
  let firstRun = false;
  let pending = false;
  let timer = null;

  const read = (key) => {
    try {
      return storage ? storage.getItem(key) : null;
    } catch {
      return null;
    }
  };
  const write = (key, value) => {
    try {
      storage && storage.setItem(key, JSON.stringify(value));
    } catch {
      /* the in-memory store keeps the value */
    }
  };
  const settled = () => {
    if (!authed()) return true;
    if (now() - born > HOLD_MS) return true;
    try {
      const m = acctMode();
      return m === 'synced' || m === 'off' || m === 'error';
    } catch {
      return true;
    }
  };

  const load = () => {
    const dev = device.value;
    if (dev === 'desk') firstRun = false;
    const { store, firstRun: fr } = loadStore(read(storageKey(dev)), dev, win());
    if (dev === 'desk') firstRun = fr;
    return store;
  };
  const store = signal(load());
  let loadedKey = storageKey(device.value);

  function reload() {
    const next = load();
    const keep = store.value.active;
    if (next.list.some((w) => w.id === keep && !w.closed)) next.active = keep;
    if (JSON.stringify(next) !== JSON.stringify(store.value)) store.value = next;
  }

  function watch() {
    if (timer != null) return;
    timer = every(() => {
      if (!firstRun) return stop();
      if (!settled()) return;
      stop();
      firstRun = false;
      const wasPending = pending;
      pending = false;
      if (device.value !== 'desk') return;
      if (read(DESK_KEY) != null) reload();
      else if (wasPending) write(DESK_KEY, store.value);
    }, WATCH_MS);
  }
  function stop() {
    if (timer != null) stopTimer(timer);
    timer = null;
  }

  function save(value = store.value) {
    const next = { ...value, list: [...value.list] };
    store.value = next;
    const dev = device.value;
    if (firstRun && dev === 'desk' && !settled()) {
      pending = true;
      watch();
      return false;
    }
    firstRun = false;
    pending = false;
    write(storageKey(dev), next);
    return true;
  }

  // A tablet turned from landscape to portrait reads the other key.
  const unfollow = device.subscribe((dev) => {
    const key = storageKey(dev);
    if (key === loadedKey) return;
    loadedKey = key;
    store.value = load();
  });
  if (firstRun) watch();
  // Another window of this page wrote the device's key.
  const events = env.events !== undefined ? env.events : typeof window !== 'undefined' ? window : null;
  const onStorage = (e) => {
    if (e && e.key === storageKey(device.value)) reload();
  };
  if (events && events.addEventListener) events.addEventListener('storage', onStorage);

  return {
    store,
    save,
    reload,
    open: () => openWorkspaces(store.value),
    current: () => currentWorkspace(store.value),
    holding: () => firstRun,
    pending: () => pending,
    dispose() {
      stop();
      unfollow();
      if (events && events.removeEventListener) events.removeEventListener('storage', onStorage);
    },
  };
}
