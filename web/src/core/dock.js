// Docking over the layout model: tree operations on a workspace's split and
// tab-group tree, floating panel windows, and every change as one
// transaction on the current workspace that is validated, repaired or
// undone. No DOM here: the work area draws what these functions leave in
// the workspace, and tests run them in node.
import { tr } from './i18n.js';
import {
  validate, repair, groupsOf, panelKind, newGroupId, guardKeys, ensureEssentials, guardNote, pushUndo, takeSnapshot, GUARDS,
} from './layout.js';

export const GAP = 4;
export const UNDO_MS = 5000;
export const RELAYOUT_MS = 40;
const MIN_W = { markets: 260, tiles: 240, account: 240, ticket: 280, quick: 240, depth: 220, trades: 220, risk: 260, planner: 280, plans: 240, monitor: 300, review: 280, alerts: 240, calendar: 260, qiro: 260, chart: 300, multichart: 360 };
const MIN_H = { risk: 230, markets: 200, chart: 160, multichart: 200, ticket: 200 };
export const minWidth = (panel) => MIN_W[panelKind(panel)] || 80;
export const minHeight = (panel) => MIN_H[panelKind(panel)] || 80;
export const SIDES = ['left', 'right', 'top', 'bottom'];
const dirOf = (zone) => (zone === 'left' || zone === 'right' ? 'h' : 'v');
const before = (zone) => zone === 'left' || zone === 'top';
const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const copy = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));

// ---- tree operations --------------------------------------------------------

// fn(node, parent, index) for every node, parents first.
export function walkLayout(node, fn, parent = null, index = -1) {
  if (!isObj(node)) return;
  fn(node, parent, index);
  if (node.t === 'split') (node.kids || []).forEach((k, i) => walkLayout(k, fn, node, i));
}
export const groupById = (root, id) => groupsOf(root).find((g) => g.id === id) || null;
export const firstGroup = (root) => groupsOf(root)[0] || null;
export const groupOfPanel = (root, panel) => groupsOf(root).find((g) => (g.panels || []).includes(panel)) || null;
export function parentOf(root, node) {
  let out = null;
  walkLayout(root, (n, p, i) => {
    if (n === node) out = p ? { parent: p, index: i } : null;
  });
  return out;
}
export const openPanels = (ws) => [
  ...groupsOf(ws && ws.root).flatMap((g) => g.panels || []),
  ...((ws && ws.floats) || []).map((f) => f && f.panel).filter((p) => p != null),
];
const emptyRoot = () => ({ t: 'tabs', id: newGroupId(), panels: [], active: 0 });

// Empty groups go, one-child splits give way to their child; an emptied tree
// is one empty group.
function collapse(node) {
  if (!isObj(node)) return null;
  if (node.t === 'tabs') return (node.panels || []).length ? node : null;
  const kids = [];
  const sizes = [];
  (node.kids || []).forEach((k, i) => {
    const c = collapse(k);
    if (!c) return;
    kids.push(c);
    sizes.push(Array.isArray(node.sizes) ? Number(node.sizes[i]) || 0 : 0);
  });
  if (!kids.length) return null;
  if (kids.length === 1) return kids[0];
  node.kids = kids;
  node.sizes = sizes;
  return node;
}

export function removePanel(root, panel) {
  const g = groupOfPanel(root, panel);
  if (g) {
    const i = g.panels.indexOf(panel);
    g.panels.splice(i, 1);
    if (i < g.active || g.active >= g.panels.length) g.active = Math.max(0, g.active - 1);
  }
  return collapse(root) || emptyRoot();
}

// Docks panel at a zone of a group: "center" adds it as the active tab, a
// side zone splits beside the group (a new group on that side).
export function dockAt(root, groupId, panel, zone, newId) {
  const target = groupById(root, groupId);
  if (!target) return root;
  if (zone === 'center' || zone === 'bar') {
    target.panels.push(panel);
    target.active = target.panels.length - 1;
    return root;
  }
  if (!SIDES.includes(zone)) return root;
  const fresh = { t: 'tabs', id: newId && !groupById(root, newId) ? newId : newGroupId(), panels: [panel], active: 0 };
  const dir = dirOf(zone);
  const at = parentOf(root, target);
  if (at && at.parent.dir === dir) {
    const i = at.index + (before(zone) ? 0 : 1);
    at.parent.kids.splice(i, 0, fresh);
    at.parent.sizes.splice(i, 0, 0);
    return root;
  }
  const split = { t: 'split', dir, sizes: [0, 0], kids: before(zone) ? [fresh, target] : [target, fresh] };
  if (!at) return split;
  at.parent.kids[at.index] = split;
  return root;
}

// Puts a panel back beside its recorded neighbour: the neighbour is the
// subtree whose first group is that group, so the panel returns beside the
// whole subtree it lay beside, not inside it.
export function dockBeside(root, groupId, panel, zone, newId) {
  const nbg = groupById(root, groupId);
  if (!nbg || !SIDES.includes(zone)) return root;
  const dir = dirOf(zone);
  let node = nbg;
  let at = parentOf(root, node);
  while (at && at.parent.dir !== dir && firstGroup(at.parent) === nbg) {
    node = at.parent;
    at = parentOf(root, node);
  }
  const fresh = { t: 'tabs', id: newId && !groupById(root, newId) ? newId : newGroupId(), panels: [panel], active: 0 };
  if (at && at.parent.dir === dir) {
    const i = at.index + (before(zone) ? 0 : 1);
    at.parent.kids.splice(i, 0, fresh);
    at.parent.sizes.splice(i, 0, 0);
    return root;
  }
  const split = { t: 'split', dir, sizes: [0, 0], kids: before(zone) ? [fresh, node] : [node, fresh] };
  if (!at) return split;
  at.parent.kids[at.index] = split;
  return root;
}

// Minimum size of a node along "w" or "h".
export function minSize(node, axis) {
  if (!isObj(node)) return 0;
  const own = axis === 'w' ? minWidth : minHeight;
  if (node.t === 'tabs') return Math.max(80, ...(node.panels || []).map(own));
  const kids = node.kids || [];
  const along = (axis === 'w' && node.dir === 'h') || (axis === 'h' && node.dir === 'v');
  if (along) return kids.reduce((s, k) => s + minSize(k, axis), 0) + GAP * Math.max(0, kids.length - 1);
  return Math.max(0, ...kids.map((k) => minSize(k, axis)));
}
// Columns side by side at the widest point of the tree.
export function columns(node) {
  if (!isObj(node) || node.t === 'tabs') return 1;
  const kids = node.kids || [];
  return node.dir === 'h' ? kids.reduce((s, k) => s + columns(k), 0) : Math.max(1, ...kids.map(columns));
}

// Where a docked panel lies, to put it back there: its group and index, and
// when it is its group's only panel, the neighbouring group and the zone it
// lay in relative to that.
export function placeOf(root, panel) {
  const g = groupOfPanel(root, panel);
  if (!g) return null;
  const rec = { gid: g.id, idx: g.panels.indexOf(panel), active: g.panels[g.active] === panel, nb: null };
  if (g.panels.length === 1) {
    const at = parentOf(root, g);
    if (at) {
      const kids = at.parent.kids;
      const after = at.index + 1 < kids.length;
      const nbNode = kids[after ? at.index + 1 : at.index - 1];
      const nbg = firstGroup(nbNode);
      if (nbg) rec.nb = { gid: nbg.id, zone: at.parent.dir === 'h' ? (after ? 'left' : 'right') : after ? 'top' : 'bottom' };
    }
  }
  return rec;
}

// ---- floats ------------------------------------------------------------------

export function floatMin(panel, tablet) {
  return { w: Math.max(tablet ? 320 : 240, minWidth(panel)), h: Math.max(tablet ? 240 : 160, minHeight(panel)) };
}
export function floatDefault(panel, area, tablet) {
  const m = floatMin(panel, tablet);
  if (tablet) return { w: Math.max(m.w, Math.min(720, area.w - 32)), h: Math.max(m.h, Math.min(560, area.h - 32)) };
  return { w: Math.max(m.w, 560), h: Math.max(m.h, 400) };
}
export function clampFloat(f, area, min) {
  const aw = Math.max(200, Number(area.w) || 0);
  const ah = Math.max(160, Number(area.h) || 0);
  const w = Math.max(Math.min(min.w, aw - 8), Math.min(aw - 8, Number(f.w) || min.w));
  const h = Math.max(Math.min(min.h, ah - 8), Math.min(ah - 8, Number(f.h) || min.h));
  const x = Math.max(4, Math.min(aw - w - 4, Number(f.x) || 0));
  const y = Math.max(4, Math.min(ah - h - 4, Number(f.y) || 0));
  return { ...f, x: Math.round(x), y: Math.round(y), w: Math.round(w), h: Math.round(h) };
}
export function floatId(now = Date.now(), rand = Math.random) {
  const r = () => Math.floor(rand() * 36).toString(36);
  return 'f' + Math.floor(now).toString(36) + r() + r();
}

// ---- the engine over the current workspace -------------------------------------

// env: current() → workspace, byId(id), save(), toast({text, tone, action,
// ms}), confirm({title, body, ok}) → promise of bool, area() → {w, h},
// device() ('desk', 'tab-l', 'tab-p'), rectOf(panel) → {x, y, w, h} in the
// area, setTimeout, now, rand.
export function createDock(env = {}) {
  const now = () => (env.now ? env.now() : Date.now());
  const later = (fn, ms) => (env.setTimeout ? env.setTimeout(fn, ms) : setTimeout(fn, ms));
  const toast = (t) => env.toast && env.toast(t);
  const area = () => (env.area ? env.area() : { w: 1280, h: 720 }) || { w: 1280, h: 720 };
  const device = () => (env.device ? env.device() : 'desk');
  const tablet = () => device() === 'tab-l' || device() === 'tab-p';
  let kit = {};
  const call = (name, ...args) => {
    try {
      return typeof kit[name] === 'function' ? kit[name](...args) : undefined;
    } catch (e) {
      try {
        console.error(e);
      } catch {
        /* no console */
      }
      return undefined;
    }
  };
  const D = {};
  D.setPanelKit = (k) => {
    kit = k || {};
  };
  D.title = (panel) => {
    const t = call('title', panel);
    return t == null || t === '' ? String(panel) : String(t);
  };
  const relayout = () => later(() => call('onRelayout'), RELAYOUT_MS);

  // One transaction: repaired first when damaged, the mutator, required
  // panels put back, validated; an invalid result is undone.
  D.layoutChange = (mutator, reason = 'change', allowedMissing = []) => {
    const ws = env.current && env.current();
    if (!ws) return false;
    if (!Array.isArray(ws.floats)) ws.floats = [];
    const problems0 = validate(ws);
    if (problems0.length) {
      guardNote('repair ' + ws.id, problems0);
      repair(ws);
    }
    const snap = takeSnapshot(ws, now());
    const keys = guardKeys(ws);
    let ok = true;
    try {
      const r = mutator(ws);
      if (r === false) ok = false;
    } catch (e) {
      guardNote(reason + ' threw', [String((e && e.message) || e)]);
      ok = false;
    }
    const restore = () => {
      ws.root = copy(snap.root);
      ws.floats = copy(snap.floats) || [];
    };
    if (!ok) {
      restore();
      relayout();
      return false;
    }
    const put = ensureEssentials(ws, keys, allowedMissing);
    if (put.length) toast({ text: tr('dock.putBack', '{0} put back at its default place', [put.join(', ')]), tone: 'muted' });
    const problems = validate(ws);
    if (problems.length) {
      guardNote(reason, problems);
      restore();
      env.save && env.save();
      toast({ text: tr('dock.undone', 'That layout change was not valid and was undone'), tone: 'muted' });
      relayout();
      return false;
    }
    if (JSON.stringify(snap.root) !== JSON.stringify(ws.root) || JSON.stringify(snap.floats || []) !== JSON.stringify(ws.floats)) pushUndo(ws, snap);
    env.save && env.save();
    relayout();
    return true;
  };

  const takeOut = (ws, panel) => {
    ws.root = removePanel(ws.root, panel);
    ws.floats = (ws.floats || []).filter((f) => f.panel !== panel);
  };

  // ---- closing and restoring ----
  const guardName = (key) => {
    const g = GUARDS.find((x) => x.key === key);
    return g ? g.name() : key;
  };
  D.closePanels = (list, allow) => {
    const ws = env.current && env.current();
    const panels = (list || []).filter((p) => openPanels(ws).includes(p));
    if (!ws || !panels.length) return Promise.resolve(false);
    const allowed = allow === true ? ['chart'] : Array.isArray(allow) ? allow : [];
    const trial = { root: copy(ws.root), floats: copy(ws.floats) || [] };
    for (const p of panels) takeOut(trial, p);
    const lost = guardKeys(ws).filter((k) => !guardKeys(trial).includes(k) && !allowed.includes(k));
    if (lost.length) {
      const key = lost[0];
      const chart = key === 'chart';
      const ask = chart
        ? { title: tr('dock.closeLastChart', 'Close the last chart?'), body: tr('dock.noChartLeft', 'This workspace will have no chart. You can add one again from + Add panel.'), ok: tr('dock.closeChart', 'Close chart') }
        : {
            title: tr('dock.closeLastKind', 'Close the last {0} panel?', [guardName(key)]),
            body: tr('dock.noKindLeft', 'This workspace will have no {0}. You can add it again from + Add panel, or undo right after closing.', [guardName(key)]),
            ok: tr('dock.closePanel', 'Close panel'),
          };
      return Promise.resolve(env.confirm ? env.confirm(ask) : false).then((yes) => (yes ? D.closePanels(panels, [...allowed, key]) : false));
    }
    const records = [];
    const done = D.layoutChange((w) => {
      for (const p of panels) {
        const at = placeOf(w.root, p);
        const fl = (w.floats || []).find((f) => f.panel === p) || null;
        records.push({ ws: w.id, panel: p, gid: at ? at.gid : null, idx: at ? at.idx : 0, active: at ? at.active : false, nb: at ? at.nb : null, fl: fl ? copy(fl) : null });
        takeOut(w, p);
      }
    }, 'close', allowed);
    if (!done) return Promise.resolve(false);
    const text = panels.length === 1 ? tr('dock.closed', 'Closed {0}', [D.title(panels[0])]) : tr('dock.closedTabs', 'Closed {0} tabs', [panels.length]);
    toast({ text, tone: 'muted', ms: UNDO_MS, action: { label: tr('dock.undo', 'Undo'), on: () => [...records].reverse().forEach(D.restore) } });
    return Promise.resolve(records);
  };
  D.closePanel = (panel) => D.closePanels([panel]);

  // Puts a closed panel back where it was, as near as the tree allows.
  D.restore = (rec) => {
    const ws = (env.byId && env.byId(rec.ws)) || (env.current && env.current());
    if (!ws || openPanels(ws).includes(rec.panel)) return false;
    if (!Array.isArray(ws.floats)) ws.floats = [];
    if (rec.fl) ws.floats.push(copy(rec.fl));
    else {
      const g = rec.gid ? groupById(ws.root, rec.gid) : null;
      const nb = rec.nb ? groupById(ws.root, rec.nb.gid) : null;
      if (g) {
        const i = Math.max(0, Math.min(g.panels.length, rec.idx));
        g.panels.splice(i, 0, rec.panel);
        g.active = i;
      } else if (nb) ws.root = dockBeside(ws.root, nb.id, rec.panel, rec.nb.zone, rec.gid);
      else if (!openPanels(ws).length) ws.root = { t: 'tabs', id: rec.gid || newGroupId(), panels: [rec.panel], active: 0 };
      else {
        const first = firstGroup(ws.root);
        first.panels.push(rec.panel);
        first.active = first.panels.length - 1;
      }
    }
    const problems = validate(ws);
    if (problems.length) {
      guardNote('restore', problems);
      repair(ws);
    }
    env.save && env.save();
    relayout();
    return true;
  };

  // ---- adding ----
  D.addToGroup = (groupId, panel) => D.layoutChange((ws) => {
    if (openPanels(ws).includes(panel)) takeOut(ws, panel);
    const g = groupById(ws.root, groupId) || firstGroup(ws.root);
    g.panels.push(panel);
    g.active = g.panels.length - 1;
  }, 'add');
  D.addPanel = (panel) => {
    const ws = env.current && env.current();
    if (!ws) return false;
    const g = groupOfPanel(ws.root, panel);
    if (g) return D.layoutChange(() => { g.active = g.panels.indexOf(panel); }, 'reveal');
    if ((ws.floats || []).some((f) => f.panel === panel)) return D.bringToFront(panel);
    return D.addToGroup(firstGroup(ws.root).id, panel);
  };
  D.renamePanel = (from, to) => D.layoutChange((ws) => {
    if (openPanels(ws).includes(to)) return false;
    for (const g of groupsOf(ws.root)) g.panels = g.panels.map((p) => (p === from ? to : p));
    for (const f of ws.floats || []) if (f.panel === from) f.panel = to;
    return true;
  }, 'rename');
  D.duplicatePanel = (groupId, panel) => {
    const ws = env.current && env.current();
    const id = ws ? call('duplicate', panel, openPanels(ws)) : null;
    if (!id) {
      toast({ text: tr('dock.onlyCharts', 'Only charts and multi-charts can be duplicated'), tone: 'muted' });
      return false;
    }
    call('onDuplicate', panel, id);
    return D.addToGroup(groupId, id);
  };

  // ---- floating ----
  D.isFloating = (panel) => {
    const ws = env.current && env.current();
    return !!ws && (ws.floats || []).some((f) => f.panel === panel);
  };
  D.floatPanel = (panel, pos, size) => D.layoutChange((ws) => {
    const old = (ws.floats || []).find((f) => f.panel === panel) || null;
    let home = old ? old.home : undefined;
    if (!old) {
      const at = placeOf(ws.root, panel);
      if (at) home = { gid: at.gid, idx: at.idx, nb: at.nb };
    }
    ws.root = removePanel(ws.root, panel);
    const others = (ws.floats || []).filter((f) => f.panel !== panel);
    const a = area();
    const min = floatMin(panel, tablet());
    const dflt = floatDefault(panel, a, tablet());
    const w = (size && size.w) || (old && old.w) || dflt.w;
    const h = (size && size.h) || (old && old.h) || dflt.h;
    const x = pos && pos.x != null ? pos.x : a.w - w - 24 - 26 * others.length;
    const y = pos && pos.y != null ? pos.y : 40 + 26 * others.length;
    const f = clampFloat({ id: old ? old.id : floatId(now(), env.rand), panel, x, y, w, h }, a, min);
    if (home) f.home = home;
    ws.floats = [...others, f];
  }, 'float');
  D.openFloating = (panel, w, h) => D.floatPanel(panel, null, { w, h });
  D.popOut = (panel) => {
    const r = !tablet() && env.rectOf ? env.rectOf(panel) : null;
    let ok;
    if (r) {
      const d = floatDefault(panel, area(), false);
      const w = Math.max(320, Math.min(d.w, r.w));
      const h = Math.max(240, Math.min(d.h, r.h));
      ok = D.floatPanel(panel, { x: r.x + 18, y: r.y + 18 }, { w, h });
    } else ok = D.floatPanel(panel);
    if (ok) toast({ text: tr('dock.floating', 'Floating window · double-click its header to dock it back'), tone: 'muted' });
    return ok;
  };
  D.bringToFront = (panel) => D.layoutChange((ws) => {
    const f = (ws.floats || []).find((x) => x.panel === panel);
    if (!f) return false;
    ws.floats = [...ws.floats.filter((x) => x !== f), f];
    return true;
  }, 'front');
  D.current = () => (env.current ? env.current() : null);
  D.toast = (t) => toast(t);
  D.floatOf = (panel) => {
    const ws = D.current();
    return (ws && (ws.floats || []).find((x) => x.panel === panel)) || null;
  };
  // Moves or resizes a float (clamped to the area). Live moves during a drag
  // only redraw; the move is one change when the drag ends.
  D.placeFloat = (panel, rect, live) => {
    if (live) {
      const f = D.floatOf(panel);
      if (!f) return false;
      Object.assign(f, clampFloat({ ...f, ...rect }, area(), floatMin(panel, tablet())));
      if (env.redraw) env.redraw();
      return true;
    }
    return D.layoutChange((ws) => {
      const f = (ws.floats || []).find((x) => x.panel === panel);
      if (!f) return false;
      Object.assign(f, clampFloat({ ...f, ...rect }, area(), floatMin(panel, tablet())));
      return true;
    }, 'place');
  };
  // The end of a live move or resize: back to where it started, then one change.
  D.moveFloat = (panel, from, to) => {
    const f = D.floatOf(panel);
    if (!f) return false;
    Object.assign(f, from);
    return D.placeFloat(panel, to);
  };
  D.activate = (groupId, panel) => D.layoutChange((ws) => {
    const g = groupById(ws.root, groupId);
    const i = g ? g.panels.indexOf(panel) : -1;
    if (i < 0) return false;
    g.active = i;
    return true;
  }, 'activate');
  D.setSizes = (split, sizes) => D.layoutChange((ws) => {
    let found = false;
    walkLayout(ws.root, (n) => {
      if (n === split && Array.isArray(sizes) && sizes.length === n.kids.length) {
        n.sizes = sizes.map((x) => Math.max(0, Math.round(Number(x) || 0)));
        found = true;
      }
    });
    return found;
  }, 'sizes');
  // The panel of the floating window holding the focus, else the active
  // panel of the focused group, else of the group last pressed.
  D.lastGroup = null;
  D.focusedPanel = (el) => {
    const ws = D.current();
    if (!ws) return null;
    const fw = el && el.closest ? el.closest('.floatwin[data-fpanel]') : null;
    if (fw) return fw.dataset.fpanel;
    const ge = el && el.closest ? el.closest('.tgroup[data-gid]') : null;
    const g = groupById(ws.root, ge ? ge.dataset.gid : D.lastGroup);
    return g && g.panels.length ? g.panels[g.active] : null;
  };
  // After the area changed size: every float back inside it.
  D.clampFloats = () => {
    const ws = env.current && env.current();
    if (!ws) return false;
    const before = JSON.stringify(ws.floats || []);
    ws.floats = (ws.floats || []).map((f) => clampFloat(f, area(), floatMin(f.panel, tablet())));
    if (JSON.stringify(ws.floats) !== before && env.save) env.save();
    return true;
  };
  D.dockBack = (panel) => {
    const ws = env.current && env.current();
    const f = ws && (ws.floats || []).find((x) => x.panel === panel);
    if (!f) return false;
    return D.layoutChange((w) => {
      w.floats = w.floats.filter((x) => x !== f);
      const home = f.home || {};
      const g = home.gid ? groupById(w.root, home.gid) : null;
      const nb = home.nb ? groupById(w.root, home.nb.gid) : null;
      const empty = !openPanels(w).length;
      if (g) {
        const i = Math.max(0, Math.min(g.panels.length, Number(home.idx) || 0));
        g.panels.splice(i, 0, panel);
        g.active = i;
      } else if (nb && !D.noRoom(panel, nb.id, home.nb.zone)) w.root = dockBeside(w.root, nb.id, panel, home.nb.zone, home.gid);
      else if (empty) w.root = { t: 'tabs', id: home.gid || newGroupId(), panels: [panel], active: 0 };
      else {
        const to = nb || firstGroup(w.root);
        to.panels.push(panel);
        to.active = to.panels.length - 1;
      }
    }, 'dock back');
  };
  D.toggleFloat = (panel) => (D.isFloating(panel) ? D.dockBack(panel) : D.floatPanel(panel));

  // ---- room and drops ----
  // Whether a side zone of a group has no room for another column or row.
  D.noRoom = (panel, groupId, zone) => {
    if (!SIDES.includes(zone)) return false;
    const ws = env.current && env.current();
    if (!ws) return true;
    const trial = copy(ws.root);
    const root = dockAt(removePanel(trial, panel), groupId, panel, zone);
    if (!groupById(root, groupId) && !groupOfPanel(root, panel)) return true;
    if (device() === 'tab-p' && dirOf(zone) === 'h' && columns(root) > 2) return true;
    const a = area();
    const axis = dirOf(zone) === 'h' ? 'w' : 'h';
    const need = minSize(root, axis);
    return need > (axis === 'w' ? a.w : a.h) && need > minSize(ws.root, axis);
  };

  // Applies a drop: a tab bar (index), the centre or a side of a group.
  D.drop = (panel, from, over, zone, idx) => {
    const ws = env.current && env.current();
    if (!ws) return false;
    const target = groupById(ws.root, over);
    if (!target) return false;
    const own = from !== 'float' && from === over;
    if (zone !== 'bar' && zone !== 'center' && !SIDES.includes(zone)) return false;
    if (SIDES.includes(zone) && D.noRoom(panel, over, zone)) return false;
    if (zone === 'bar') {
      if (own) {
        return D.layoutChange((w) => {
          const g = groupById(w.root, over);
          const at = g.panels.indexOf(panel);
          if (at < 0) return false;
          let i = Math.max(0, Math.min(g.panels.length, Number(idx) || 0));
          if (i > at) i--;
          g.panels.splice(at, 1);
          g.panels.splice(Math.min(i, g.panels.length), 0, panel);
          g.active = g.panels.indexOf(panel);
          return true;
        }, 'tab move');
      }
      let gone = false;
      const ok = D.layoutChange((w) => {
        takeOut(w, panel);
        const g = groupById(w.root, over);
        if (!g) {
          gone = true;
          return false;
        }
        const i = Math.max(0, Math.min(g.panels.length, Number(idx) || 0));
        g.panels.splice(i, 0, panel);
        g.active = i;
        return true;
      }, 'tab drop');
      if (gone) toast({ text: tr('dock.targetClosed', 'Drop target closed'), tone: 'muted' });
      return ok;
    }
    if (own && (zone === 'center' || target.panels.length === 1)) return false;
    let gone = false;
    const ok = D.layoutChange((w) => {
      takeOut(w, panel);
      if (!groupById(w.root, over)) {
        gone = true;
        return false;
      }
      w.root = dockAt(w.root, over, panel, zone);
      return true;
    }, 'dock ' + zone);
    if (gone) toast({ text: tr('dock.targetClosed', 'Drop target closed'), tone: 'muted' });
    return ok;
  };
  D.validate = () => {
    const ws = env.current && env.current();
    return ws ? validate(ws) : ['no workspace'];
  };
  return D;
}

// The window global other parts (and the shell's tests) reach the engine by.
export function publishDock(D, win = typeof window !== 'undefined' ? window : null) {
  if (!win) return null;
  win.__vltProArr = {
    float: (panel, pos, size) => D.floatPanel(panel, pos, size),
    popOut: (panel) => D.popOut(panel),
    toggleFloat: (panel) => D.toggleFloat(panel),
    dockBack: (panel) => D.dockBack(panel),
    drop: (panel, from, over, zone, idx) => D.drop(panel, from, over, zone, idx),
    validate: () => D.validate(),
    noRoom: (panel, groupId, zone) => D.noRoom(panel, groupId, zone),
  };
  return win.__vltProArr;
}
