// The work area: a workspace's layout tree drawn as nested resizable splits
// of tab groups, plus floating panel windows, rearranged by dragging. Every
// change goes through the docking engine's transactions (core/dock.js);
// what a panel shows comes from the panel kit.
import { html, nothing } from 'lit-html';
import { signal } from '@preact/signals-core';
import { tr } from '../core/i18n.js';
import { icon } from '../core/kit.js';
import { minSize, groupById, SIDES } from '../core/dock.js';

const W = () => (typeof window !== 'undefined' ? window : {});
// The drag state exists only during a drag.
export const drag = signal(null);
let engine = null;
let kit = {};
let measured = null;
let lastDragEnd = 0;
const TAB_TRAVEL = 4;
const FLOAT_TRAVEL = 12;

const call = (name, ...args) => {
  try {
    return typeof kit[name] === 'function' ? kit[name](...args) : undefined;
  } catch (e) {
    console.error(e);
    return undefined;
  }
};
const title = (p) => (engine ? engine.title(p) : String(p));

// ---- geometry during a drag ----

function measure(root) {
  const area = root.closest('.workarea') || root;
  const a = area.getBoundingClientRect();
  const groups = [...area.querySelectorAll('.tgroup[data-gid]')].map((el) => {
    const head = el.querySelector('.thead');
    const tabs = [...el.querySelectorAll('.thead .tab')].map((t) => t.getBoundingClientRect());
    return { id: el.dataset.gid, el, r: el.getBoundingClientRect(), head: head ? head.getBoundingClientRect() : null, tabs };
  });
  return { area, a, groups };
}
const inside = (r, x, y) => r && x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;

// The target under the pointer: a tab bar with its insertion index, or a
// zone of a group body.
// Right to left the tree is drawn mirrored, so the pointer's side is mirrored
// too: "left" is the side a new group is inserted before.
const rtl = () => typeof document !== 'undefined' && document.documentElement.dir === 'rtl';
export function zoneAt(fx0, fy, mirrored = false) {
  const fx = mirrored ? 1 - fx0 : fx0;
  if (fx >= 0.35 && fx <= 0.65 && fy >= 0.35 && fy <= 0.65) return 'center';
  if (fx < 0.22) return 'left';
  if (fx > 0.78) return 'right';
  if (fy < 0.22) return 'top';
  if (fy > 0.78) return 'bottom';
  return null;
}
export function barIndex(tabs, x, mirrored = false) {
  const i = tabs.findIndex((t) => (mirrored ? (t.left + t.right) / 2 < x : (t.left + t.right) / 2 > x));
  return i < 0 ? tabs.length : i;
}
function target(d, x, y) {
  const m = measured;
  if (!m) return;
  d.over = null;
  d.zone = null;
  d.bad = false;
  if (d.shift) return;
  for (const g of m.groups) {
    if (inside(g.head, x, y)) {
      d.over = g.id;
      d.zone = 'bar';
      const m2 = rtl();
      d.idx = barIndex(g.tabs, x, m2);
      const t = g.tabs[d.idx];
      const last = g.tabs[g.tabs.length - 1];
      if (m2) d.marker = (t ? t.right + 2 : last ? last.left - 1 : g.head.right - 30) - g.head.left;
      else d.marker = (t ? t.left - 2 : last ? last.right + 1 : g.head.left + 30) - g.head.left;
      return;
    }
    if (inside(g.r, x, y)) {
      const z = zoneAt((x - g.r.left) / g.r.width, (y - g.r.top) / g.r.height, rtl());
      if (z && SIDES.includes(z) && engine.noRoom(d.panel, g.id, z)) return;
      d.over = g.id;
      d.zone = z;
      return;
    }
  }
}

let queued = false;
function move(e) {
  const d = drag.value;
  if (!d) return;
  d.x = e.clientX;
  d.y = e.clientY;
  d.shift = e.shiftKey;
  if (!d.live && Math.hypot(d.x - d.x0, d.y - d.y0) > (d.kind === 'float' ? FLOAT_TRAVEL : TAB_TRAVEL)) d.live = true;
  if (queued) return;
  queued = true;
  W().requestAnimationFrame(() => {
    queued = false;
    const cur = drag.value;
    if (!cur) return;
    if (cur.kind === 'float') {
      engine.placeFloat(cur.panel, { x: cur.fx + (cur.x - cur.x0), y: cur.fy + (cur.y - cur.y0) }, true);
      if (cur.live) target(cur, cur.x, cur.y);
      if (cur.zone !== 'bar') cur.over = null;
    } else if (cur.live) target(cur, cur.x, cur.y);
    drag.value = { ...cur };
  });
}
function end(e, cancel) {
  const d = drag.value;
  stopListening();
  drag.value = null;
  if (!d) return;
  // The release decides on its own position: the last frame may not have
  // seen the last moves.
  if (!cancel && e && Number.isFinite(e.clientX)) {
    d.x = e.clientX;
    d.y = e.clientY;
    d.shift = !!e.shiftKey;
    if (!d.live && Math.hypot(d.x - d.x0, d.y - d.y0) > (d.kind === 'float' ? FLOAT_TRAVEL : TAB_TRAVEL)) d.live = true;
    if (d.kind === 'float') {
      engine.placeFloat(d.panel, { x: d.fx + (d.x - d.x0), y: d.fy + (d.y - d.y0) }, true);
      if (d.live) target(d, d.x, d.y);
      if (d.zone !== 'bar') d.over = null;
    } else if (d.live) target(d, d.x, d.y);
  }
  if (d.kind === 'float') {
    const f = engine.floatOf(d.panel);
    const to = f ? { x: f.x, y: f.y } : null;
    if (cancel || !d.live || !f) {
      if (f) engine.placeFloat(d.panel, { x: d.fx, y: d.fy }, true);
      return;
    }
    lastDragEnd = Date.now();
    Object.assign(f, { x: d.fx, y: d.fy });
    if (d.over && d.zone === 'bar' && engine.drop(d.panel, 'float', d.over, 'bar', d.idx)) return;
    engine.placeFloat(d.panel, to);
    return;
  }
  if (cancel) return;
  if (!d.live && d.kind !== 'handle') return;
  lastDragEnd = Date.now();
  if (d.over && d.zone && !(d.over === d.from && d.zone === 'center')) {
    if (engine.drop(d.panel, d.from, d.over, d.zone, d.idx)) return;
  }
  if (d.over === d.from && d.zone === 'center') return;
  const m = measured;
  if (!m || !inside(m.a, d.x, d.y)) return;
  const was = engine.isFloating(d.panel);
  const x = d.x - m.a.left - Math.min(60, d.w / 3);
  const y = d.y - m.a.top - 16;
  if (engine.floatPanel(d.panel, { x, y }) && !was) engine.toast({ text: tr('dock.floating', 'Floating window · double-click its header to dock it back'), tone: 'muted' });
}
const onMove = (e) => move(e);
const onUp = (e) => end(e, false);
const onKey = (e) => {
  if (e.key === 'Escape') end(e, true);
};
const onLost = (e) => end(e, true);
function listen() {
  const w = W();
  w.addEventListener('pointermove', onMove);
  w.addEventListener('pointerup', onUp);
  w.addEventListener('pointercancel', onLost);
  w.addEventListener('keydown', onKey);
  w.__vltDragActive = true;
  dragging(true);
}
function stopListening() {
  const w = W();
  w.removeEventListener('pointermove', onMove);
  w.removeEventListener('pointerup', onUp);
  w.removeEventListener('pointercancel', onLost);
  w.removeEventListener('keydown', onKey);
  w.__vltDragActive = false;
  dragging(false);
}

function startDrag(e, panel, from, kind) {
  if (e.button !== 0 && e.pointerType === 'mouse') return;
  const src = e.currentTarget.closest('.tgroup,.floatwin');
  const r = src ? src.getBoundingClientRect() : { width: 320, height: 220 };
  measured = measure(e.currentTarget);
  const f = from === 'float' ? engine.floatOf(panel) : null;
  drag.value = {
    panel, from, kind, x: e.clientX, y: e.clientY, x0: e.clientX, y0: e.clientY, w: Math.min(320, r.width), h: Math.min(220, r.height),
    over: null, zone: null, idx: 0, marker: 0, bad: false, live: kind === 'handle', shift: e.shiftKey, fx: f ? f.x : 0, fy: f ? f.y : 0,
  };
  listen();
  if (kind === 'float') e.preventDefault();
}

// ---- splitters ----

// While a drag lasts the page is marked: the panels' frames take no pointer
// events then, else a move or release over a chart's frame never reaches
// this page.
const dragging = (on) => {
  const d = W().document;
  if (!d) return;
  if (on) d.documentElement.setAttribute('data-dragging', '');
  else d.documentElement.removeAttribute('data-dragging');
};

function splitterDown(e, node, i, ws) {
  e.preventDefault();
  dragging(true);
  const box = e.currentTarget.parentElement.getBoundingClientRect();
  const along = node.dir === 'h' ? 'clientX' : 'clientY';
  const total = node.dir === 'h' ? box.width : box.height;
  const kids = [...e.currentTarget.parentElement.children].filter((c) => !c.classList.contains('splitter'));
  const sz = kids.map((k) => (node.dir === 'h' ? k.getBoundingClientRect().width : k.getBoundingClientRect().height));
  const start = e[along];
  const old = node.sizes.slice();
  const axis = node.dir === 'h' ? 'w' : 'h';
  const snap = (v) => {
    for (const f of [1 / 3, 1 / 2, 2 / 3]) if (Math.abs(v - total * f) <= 10) return Math.round(total * f);
    return Math.round(v);
  };
  const flip = node.dir === 'h' && rtl() ? -1 : 1;
  const mv = (ev) => {
    const dx = (ev[along] - start) * flip;
    const left = Math.max(minSize(node.kids[i], axis), snap(sz[i] + dx));
    const right = Math.max(minSize(node.kids[i + 1], axis), snap(sz[i + 1] - dx));
    const sizes = old.slice();
    if (old[i + 1] > 0 && !(old[i] > 0)) sizes[i + 1] = right;
    else if (old[i] > 0 && !(old[i + 1] > 0)) sizes[i] = left;
    else {
      sizes[i] = left;
      sizes[i + 1] = 0;
    }
    node.sizes = sizes;
    const grid = e.target.parentElement;
    if (grid) grid.style[node.dir === 'h' ? 'gridTemplateColumns' : 'gridTemplateRows'] = tracks(node);
  };
  const up = (ev, cancel) => {
    dragging(false);
    W().removeEventListener('pointermove', mv);
    W().removeEventListener('pointerup', upOk);
    W().removeEventListener('keydown', esc);
    const sizes = node.sizes.slice();
    node.sizes = old;
    if (!cancel) engine.setSizes(node, sizes);
    else engine.setSizes(node, old);
  };
  const upOk = (ev) => up(ev, false);
  const esc = (ev) => ev.key === 'Escape' && up(ev, true);
  W().addEventListener('pointermove', mv);
  W().addEventListener('pointerup', upOk);
  W().addEventListener('keydown', esc);
}
function tracks(node) {
  const axis = node.dir === 'h' ? 'w' : 'h';
  return node.kids.map((k, i) => {
    const min = minSize(k, axis);
    const s = Number(node.sizes[i]) || 0;
    return s > 0 ? Math.max(s, min) + 'px' : `minmax(${min}px,1fr)`;
  }).join(' var(--lsw,4px) ');
}

// ---- drawing ----

function tabMenu(e, ws, g, p) {
  e.preventDefault();
  const i = g.panels.indexOf(p);
  const items = [
    { head: title(p) },
    { label: tr('work.close', 'Close'), kbd: 'Alt W', go: () => engine.closePanels([p]) },
    { label: tr('work.closeOthers', 'Close others'), go: () => engine.closePanels(g.panels.filter((x) => x !== p)) },
    { label: tr('work.closeRight', 'Close to the right'), go: () => engine.closePanels(g.panels.slice(i + 1)) },
    '-',
    ...(/^(chart|multichart)(@|$)/.test(p) ? [{ label: tr('work.duplicate', 'Duplicate'), go: () => engine.duplicatePanel(g.id, p) }] : []),
    { label: tr('work.popOut', 'Pop out'), go: () => engine.popOut(p) },
  ];
  call('contextMenu', e.clientX, e.clientY, items);
}

// The header's free space opens the panel menu of the active panel.
function headMenu(e, g, active) {
  if (active == null || e.target.closest('.tab')) return;
  e.preventDefault();
  call('menu', active, g.id, e);
}

function group(ws, g) {
  const panels = g.panels || [];
  const active = panels[g.active];
  const d = drag.value;
  const hovered = d && d.live && d.over === g.id;
  const activate = (i) => () => {
    if (Date.now() - lastDragEnd < 300) return;
    engine.activate(g.id, panels[i]);
    call('focus', panels[i]);
  };
  const key = (i) => (e) => {
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      activate(i)();
    } else if (e.key === 'Delete') engine.closePanels([panels[i]]);
    else if (e.key === 'ArrowRight' || e.key === 'ArrowLeft') engine.activate(g.id, panels[(i + (e.key === 'ArrowRight' ? 1 : panels.length - 1)) % panels.length]);
  };
  const single = panels.length === 1;
  const tabs = panels.map((p, i) => html`<span class="tab ${i === g.active ? 'on' : ''}" role="tab" tabindex="0" aria-selected=${i === g.active ? 'true' : 'false'} data-panel=${p} data-tab=${p}
      @click=${activate(i)} @keydown=${key(i)} @auxclick=${(e) => e.button === 1 && engine.closePanels([p])} @contextmenu=${(e) => tabMenu(e, ws, g, p)}
      @pointerdown=${(e) => startDrag(e, p, g.id, 'tab')} title=${call('tip', p) || nothing}>${call('titleView', p) || title(p)}<button type="button" class="tclose" aria-label=${single ? tr('work.closePanel', 'Close panel') : tr('work.closeTab', 'Close tab')} title=${single ? tr('work.closePanel', 'Close panel') : tr('work.closeTab', 'Close tab')}
      @pointerdown=${(e) => e.stopPropagation()} @click=${(e) => { e.stopPropagation(); engine.closePanels([p]); }}>${icon('close', 12)}</button></span>`);
  const zones = hovered && d.zone !== 'bar' ? zoneOverlay(g, d) : nothing;
  const marker = hovered && d.zone === 'bar' ? html`<i class="tmark" style="left:${d.marker}px"></i>` : nothing;
  return html`<section class="tgroup ${call('cls', active) || ''}" data-gid=${g.id} @pointerdown=${() => { engine.lastGroup = g.id; }}>
    <header class="thead" role="tablist" @contextmenu=${(e) => headMenu(e, g, active)}>
      ${active ? html`<span class="grab" title=${tr('work.grab', 'Drag to arrange · release outside a zone = floating window')} @pointerdown=${(e) => startDrag(e, active, g.id, 'handle')}>${icon('drag', 14)}</span>` : nothing}
      <i class="tdot"></i>${tabs}${marker}
      <span class="tsp"></span>
      <button type="button" class="tbtn" title=${tr('work.addTab', 'Add a tab')} aria-label=${tr('work.addTab', 'Add a tab')} @click=${(e) => call('addItems', g.id, e)}>${icon('plus', 14)}</button>
      ${active ? html`<button type="button" class="tbtn" title=${tr('work.float', 'Float this panel')} aria-label=${tr('work.float', 'Float this panel')} @click=${() => engine.popOut(active)}>${icon('window', 14)}</button>
      <button type="button" class="tbtn" title=${tr('work.menu', 'Panel menu')} aria-label=${tr('work.menu', 'Panel menu')} @click=${(e) => call('menu', active, g.id, e)}>${icon('dots', 14)}</button>` : nothing}
    </header>
    <div class="tbody">${active ? call('body', active) ?? nothing : html`<div class="tempty"><p>${tr('work.nothingYet', 'Nothing here yet')}</p>
      <button type="button" @click=${(e) => call('addItems', g.id, e)}>${tr('work.addPanel', '+ Add panel')}</button>
      ${(call('addList', g.id) || []).map((it) => html`<button type="button" class="sugg" @click=${it.go}>${it.label}</button>`)}</div>`}</div>
    ${zones}
  </section>`;
}

// The zone's name as the user sees it (mirrored right to left).
function zoneName(z) {
  const p = rtl() ? ({ left: 'right', right: 'left' })[z] || z : z;
  return ({ left: tr('work.zLeft', 'left'), right: tr('work.zRight', 'right'), top: tr('work.zTop', 'top'), bottom: tr('work.zBottom', 'bottom') })[p] || '';
}
function zoneOverlay(g, d) {
  const own = d.from === g.id;
  const gr = groupById(engine.current().root, g.id);
  const list = ['left', 'right', 'top', 'bottom', 'center'].filter((z) => {
    if (own && (z === 'center' || (gr && gr.panels.length === 1))) return false;
    return !(SIDES.includes(z) && engine.noRoom(d.panel, g.id, z));
  });
  const name = zoneName;
  const label = (z) => (z === 'center' ? tr('work.tabWithUp', 'TAB WITH {0}', [title(g.panels[g.active]).toUpperCase()]) : tr('work.dockUp', 'DOCK {0}', [name(z).toUpperCase()]));
  return html`<div class="dzones">${list.map((z) => html`<div class="dz dz-${z} ${d.zone === z ? 'hot' : ''}"><span>${label(z)}</span></div>`)}</div>`;
}

function node(ws, n) {
  if (!n) return nothing;
  if (n.t === 'tabs') return group(ws, n);
  const parts = [];
  n.kids.forEach((k, i) => {
    if (i) parts.push(html`<div class="splitter ${n.dir}" title=${tr('work.splitter', 'Drag to resize · double-click = equal')} @pointerdown=${(e) => splitterDown(e, n, i - 1, ws)} @dblclick=${() => engine.setSizes(n, n.sizes.map(() => 0))}></div>`);
    parts.push(node(ws, k));
  });
  const style = n.dir === 'h' ? `grid-template-columns:${tracks(n)}` : `grid-template-rows:${tracks(n)}`;
  return html`<div class="lsplit ${n.dir}" style=${style}>${parts}</div>`;
}

function floatWin(ws, f, i) {
  const front = () => {
    engine.bringToFront(f.panel);
    call('focus', f.panel);
  };
  const head = (e) => {
    if (e.target.closest('button')) return;
    startDrag(e, f.panel, 'float', 'float');
  };
  const dock = (e) => {
    if (e.target.closest('button')) return;
    engine.dockBack(f.panel);
  };
  const handle = (dir) => (e) => {
    e.preventDefault();
    e.stopPropagation();
    dragging(true);
    const x0 = e.clientX;
    const y0 = e.clientY;
    const o = { x: f.x, y: f.y, w: f.w, h: f.h };
    const mv = (ev) => {
      const dx = ev.clientX - x0;
      const dy = ev.clientY - y0;
      const r = { ...o };
      if (dir.includes('e')) r.w = o.w + dx;
      if (dir.includes('s')) r.h = o.h + dy;
      if (dir.includes('w')) { r.w = o.w - dx; r.x = o.x + dx; }
      if (dir.includes('n')) { r.h = o.h - dy; r.y = o.y + dy; }
      engine.placeFloat(f.panel, r, true);
    };
    const done = (ev, cancel) => {
      dragging(false);
      W().removeEventListener('pointermove', mv);
      W().removeEventListener('pointerup', ok);
      W().removeEventListener('keydown', esc);
      const cur = engine.floatOf(f.panel);
      if (!cur) return;
      const to = { x: cur.x, y: cur.y, w: cur.w, h: cur.h };
      if (cancel) engine.placeFloat(f.panel, o, true);
      else engine.moveFloat(f.panel, o, to);
    };
    const ok = (ev) => done(ev, false);
    const esc = (ev) => ev.key === 'Escape' && done(ev, true);
    W().addEventListener('pointermove', mv);
    W().addEventListener('pointerup', ok);
    W().addEventListener('keydown', esc);
  };
  return html`<div class="floatwin" data-float=${f.id} data-fpanel=${f.panel} style="left:${f.x}px;top:${f.y}px;width:${f.w}px;height:${f.h}px;z-index:${12 + i}" @pointerdown=${front}>
    <header class="fhead" title=${tr('work.floatHead', 'Drag to move · onto a tab bar = dock there · double-click = dock back')} @pointerdown=${head} @dblclick=${dock}>
      <span class="ftitle">${title(f.panel)}</span><span class="tsp"></span>
      <button type="button" class="tbtn" title=${tr('work.dockBack', 'Dock back')} aria-label=${tr('work.dockBack', 'Dock back')} @click=${() => engine.dockBack(f.panel)}>${icon('layout', 14)}</button>
      <button type="button" class="tbtn" title=${tr('work.close', 'Close')} aria-label=${tr('work.close', 'Close')} @click=${() => engine.closePanels([f.panel])}>${icon('close', 14)}</button>
    </header>
    <div class="tbody">${call('body', f.panel) ?? nothing}</div>
    ${['n', 's', 'e', 'w', 'ne', 'nw', 'se', 'sw'].map((dir) => html`<i class="fr fr-${dir}" @pointerdown=${handle(dir)}></i>`)}
  </div>`;
}

function ghostText(d) {
  if (!d.over) return tr('work.ghostFloat', 'Release here = floating window · Esc cancels');
  const g = engine.current() && groupById(engine.current().root, d.over);
  const name = g ? title(g.panels[g.active]) : '';
  if (d.bad) return tr('work.ghostBad', "Can't go here · release = back where it was");
  if (d.zone === 'bar') return tr('work.ghostBar', 'Add as a tab in {0}', [name]);
  if (d.zone === 'center') return tr('work.ghostTab', 'Tab with {0}', [name]);
  return tr('work.ghostDock', 'Dock {0}', [zoneName(d.zone)]);
}
export function dragGhost() {
  const d = drag.value;
  if (!d || !d.live || d.kind === 'float') return nothing;
  return html`<div class="dragghost" style="left:${d.x - 40}px;top:${d.y - 14}px;width:${d.w}px"><b>${title(d.panel)}</b><span>${ghostText(d)}</span></div>`;
}

export function setPanelKit(k) {
  kit = k || {};
  if (engine) engine.setPanelKit(kit);
}

// workArea(ws, engine): the element of class "workarea" with the tree and the floats.
export function workArea(ws, dock) {
  engine = dock;
  engine.setPanelKit(kit);
  drag.value;
  if (!ws) return nothing;
  return html`<div class="workarea">${node(ws, ws.root)}${(ws.floats || []).map((f, i) => floatWin(ws, f, i))}${dragGhost()}</div>`;
}
