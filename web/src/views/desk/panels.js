// Panel host: the catalogue of panel kinds and the registry through which
// panel modules give the work area their bodies.
//
// Contract for a panel module:
//
//   import { registerPanel } from '../views/desk/panels.js';
//   registerPanel('ticket', (host, ctx) => { ...; return () => cleanup(); });
//
//   or, from a classic script: window.__vltProPanels.register(kind, mount)
//
// - `kind` is the part of the panel id before "@" ("chart@M1" -> "chart").
// - `mount(host, ctx)` is called once when the panel's body element enters the
//   page. `host` is an empty element the module owns entirely (the view never
//   draws into it again); `ctx` = {id, kind, arg, workspace: workspace id,
//   key: workspace id + ":" + panel id (for per-panel state such as a book
//   ladder's), title()}.
// - It may return a cleanup function, or an object with `destroy()` and an
//   optional `update(ctx)` called on every redraw of the view while it stays.
// - The body is unmounted (cleanup called) when the panel leaves the screen
//   (another tab chosen, panel closed, workspace switched); a later return
//   mounts it afresh, so a module keeps lasting state outside the host.
// - A kind registered after its panels are on screen replaces their
//   placeholder at the next redraw. A mount that throws leaves a placeholder
//   and the error in the console; the rest of the screen draws on.
// Kinds nobody registered show a plain placeholder with the panel's title.
import { tr } from '../../core/i18n.js';
import { panelKind } from '../../core/layout.js';

// Display names in the order of the add-panel menu.
export const CATALOGUE = [
  ['markets', () => tr('desk.panel.markets', 'Market watch')],
  ['tiles', () => tr('desk.panel.tiles', 'Quote board')],
  ['account', () => tr('desk.panel.account', 'Account')],
  ['alerts', () => tr('desk.panel.alerts', 'Alerts')],
  ['chart', () => tr('desk.panel.chart', 'Chart')],
  ['multichart', () => tr('desk.panel.multichart', 'Multi-chart')],
  ['positions', () => tr('desk.panel.positions', 'Positions')],
  ['orders', () => tr('desk.panel.orders', 'Orders')],
  ['history', () => tr('desk.panel.history', 'History')],
  ['journal', () => tr('desk.panel.journal', 'Journal')],
  ['results', () => tr('desk.panel.results', 'Results')],
  ['ticket', () => tr('desk.panel.ticket', 'Order ticket')],
  ['quick', () => tr('desk.panel.quick', 'Quick ticket')],
  ['depth', () => tr('desk.panel.depth', 'Depth (DOM)')],
  ['trades', () => tr('desk.panel.trades', 'Trades')],
  ['calendar', () => tr('desk.panel.calendar', 'Economic calendar')],
  ['risk', () => tr('desk.panel.risk', 'Position / risk')],
  ['qiro', () => tr('desk.panel.qiro', 'Qiro')],
  ['planner', () => tr('desk.panel.planner', 'Plan')],
  ['plans', () => tr('desk.panel.plans', 'Saved plans')],
  ['monitor', () => tr('desk.panel.monitor', 'Positions monitor')],
  ['review', () => tr('desk.panel.review', 'Review')],
];
const NAMES = new Map(CATALOGUE);
export const KINDS = CATALOGUE.map(([k]) => k);

export const EXPORT_KINDS = { positions: 'positions', monitor: 'positions', orders: 'orders', history: 'history', journal: 'journal', results: 'results', alerts: 'alerts' };

// The retired kind "tools" draws the alerts body.
export const bodyKind = (id) => {
  const k = panelKind(id);
  return k === 'tools' ? 'alerts' : k;
};
export const panelArg = (id) => {
  const s = String(id == null ? '' : id);
  const at = s.indexOf('@');
  return at < 0 ? '' : s.slice(at + 1).split(/[#~]/)[0];
};

// The title of a panel; `chartTitle(id)` gives a chart panel's own title.
export function panelTitle(id, chartTitle) {
  if (id == null || id === '') return tr('desk.panel.empty', 'Empty');
  const kind = bodyKind(id);
  if (kind === 'chart' && typeof chartTitle === 'function') {
    const own = chartTitle(id);
    if (own) return own;
  }
  const name = NAMES.get(kind);
  if (!name) return kind;
  if (kind === 'multichart') {
    const arg = panelArg(id);
    return arg ? name() + ' ' + arg.replace(/x/g, '×') : name();
  }
  return name();
}

// columns × rows of a multi-chart id (columns 1-3, rows 1-2, else 2).
export function gridOf(id) {
  const m = /^(\d+)x(\d+)$/.exec(panelArg(id));
  let cols = m ? Number(m[1]) : 2;
  let rows = m ? Number(m[2]) : 2;
  if (!(cols >= 1 && cols <= 3)) cols = 2;
  if (!(rows >= 1 && rows <= 2)) rows = 2;
  return { cols, rows };
}

// The id a duplicate of a panel gets, or null: a chart gets a new chart id
// (the chart state copies symbol and timeframe), a multi-chart the first grid
// not yet in the workspace; other kinds cannot be duplicated.
const GRIDS = ['2x2', '3x2', '2x1', '1x2', '1x1'];
export function duplicateId(id, inUse = [], now = Date.now()) {
  const kind = bodyKind(id);
  if (kind === 'chart') {
    const used = new Set(inUse);
    let n = Math.floor(now);
    let next;
    do next = 'chart@' + (panelArg(id).split('~')[0] || 'M15') + '~' + (n++).toString(36);
    while (used.has(next));
    return next;
  }
  if (kind === 'multichart') {
    const used = new Set(inUse.map((p) => (bodyKind(p) === 'multichart' ? panelArg(p) || '2x2' : null)));
    const free = GRIDS.find((g) => !used.has(g));
    return free ? 'multichart@' + free : null;
  }
  return null;
}

const mounts = new Map();
const listeners = new Set();
export function registerPanel(kind, mount) {
  if (typeof kind !== 'string' || !kind || typeof mount !== 'function') throw new TypeError('registerPanel(kind, mount)');
  mounts.set(kind, mount);
  for (const fn of [...listeners]) fn(kind);
}
export const panelMount = (kind) => mounts.get(kind) || null;
export const onRegister = (fn) => {
  listeners.add(fn);
  return () => listeners.delete(fn);
};

function placeholder(host, ctx) {
  const box = host.ownerDocument.createElement('div');
  box.className = 'panel-placeholder';
  box.textContent = ctx.title();
  host.appendChild(box);
  // The title follows the language.
  return { update: (next) => (box.textContent = next.title()), destroy: () => box.remove() };
}

// Keeps the mounted bodies in step with the body elements on screen: each
// `[data-panel-body]` element under root gets its kind's mount once.
export function createPanelHost({ workspace = () => '', title = (id) => panelTitle(id) } = {}) {
  const live = new Map(); // panel id -> {el, mount, handle}
  const stop = (rec) => {
    try {
      if (typeof rec.handle === 'function') rec.handle();
      else if (rec.handle && typeof rec.handle.destroy === 'function') rec.handle.destroy();
    } catch (e) {
      console.error('panel cleanup failed', e);
    }
    rec.el.replaceChildren();
    delete rec.el.dataset.mounted;
  };
  const ctxOf = (id) => {
    const ws = workspace();
    return { id, kind: bodyKind(id), arg: panelArg(id), workspace: ws, key: ws + ':' + id, title: () => title(id) };
  };
  function sync(root) {
    const seen = new Set();
    for (const el of root ? root.querySelectorAll('[data-panel-body]') : []) {
      const id = el.dataset.panelBody;
      seen.add(id);
      const kind = bodyKind(id);
      const mount = panelMount(kind) || placeholder;
      const rec = live.get(id);
      if (rec && rec.el === el && rec.mount === mount && rec.ws === workspace()) {
        try {
          if (rec.handle && typeof rec.handle.update === 'function') rec.handle.update(ctxOf(id));
        } catch (e) {
          console.error('panel update failed', e);
        }
        continue;
      }
      if (rec) stop(rec);
      for (const [other, r] of live) if (r.el === el && other !== id) (stop(r), live.delete(other));
      el.replaceChildren();
      const next = { el, mount, handle: null, ws: workspace() };
      try {
        next.handle = mount(el, ctxOf(id));
      } catch (e) {
        console.error('panel mount failed: ' + kind, e);
        el.replaceChildren();
        next.mount = placeholder;
        next.handle = placeholder(el, ctxOf(id));
      }
      el.dataset.mounted = kind;
      live.set(id, next);
    }
    for (const [id, rec] of live) {
      if (!seen.has(id) || !rec.el.isConnected) {
        stop(rec);
        live.delete(id);
      }
    }
  }
  return { sync, mounted: () => [...live.keys()] };
}

export function publishPanels(win) {
  win.__vltProPanels = { register: registerPanel, catalogue: () => CATALOGUE.map(([kind, name]) => ({ kind, name: name() })) };
}
