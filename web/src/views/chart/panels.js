// Desktop chart panels and the multi-chart grid: each chart panel keeps its
// market, timeframe and link colour in its workspace; one chart is the
// active one; a grid shows up to six compact cells with their own headers.
import { tr } from '../../core/i18n.js';
import {
  TF_IDS, tfLabel, tfList, readPinned, writePinned, togglePin, isTf, parseChartId, chartKey, chartKeys, nextActive, pushRecent,
  LINKS, linkColour, isLink, gridShape, newChartId, normaliseGrid, cellGroup, secondChartTf, newGridUid, maToAdd, maLength, maSwatches, MA_PALETTE, isPinned,
  shortName, LAYOUTS, isLayout, readDeviceMc, showTarget, nearestWorkspace, realtimeAction,
} from './rules.js';
import * as MA from './ma.js';
import { cellFor, dropCell, cellById, env, guard, OX, storedTf, DRAW_TOOLS, INDICATORS, themeNow } from './cell.js';
import { panelsOf, groupsOf } from '../../core/layout.js';
import { html, nothing, render as litRender } from 'lit-html';
import { unsafeHTML } from 'lit-html/directives/unsafe-html.js';
import { coinBadge } from '../../core/kit.js';
import { sizeStrip } from './strip.js';
import { leverageChips } from '../leverage.js';

const view = (sym) => guard(() => OX().sym[sym]) || null;
const markets = () => guard(() => OX().list) || [];
const activeSym = () => guard(() => OX().activeSym) || (markets()[0] && markets()[0].sym) || '';
const authed = () => !!guard(() => env.win.VLT_HTTP.session.isAuthed);
const LINK_NAMES = {
  a: () => tr('chart.link.a', 'Blue'),
  b: () => tr('chart.link.b', 'Amber'),
  c: () => tr('chart.link.c', 'Violet'),
  d: () => tr('chart.link.d', 'Coral'),
  e: () => tr('chart.link.e', 'Teal'),
  f: () => tr('chart.link.f', 'Pink'),
};
const linkName = (id) => (LINK_NAMES[id] ? LINK_NAMES[id]() : id);

// The desk the panels belong to (workspaces, saving, the active market).
const desk = { store: null, setActive: null, detach: null, actions: {} };
export function attachDesk(d) {
  desk.store = d && d.store ? d.store : null;
  desk.setActive = d && d.actions ? d.actions.setActive : null;
  desk.detach = d && d.actions ? d.actions.detachChart : null;
  desk.actions = (d && d.actions) || {};
  if (d && d.actions && d.actions.toast) env.toast = d.actions.toast;
}
const workspace = (id) => guard(() => desk.store.store.value.list.find((w) => w.id === id)) || null;
let saveQueued = false;
const saveSoon = () => {
  if (saveQueued) return;
  saveQueued = true;
  queueMicrotask(() => {
    saveQueued = false;
    guard(() => desk.store.save());
  });
};
const setActiveMarket = (sym) => {
  if (!sym || activeSym() === sym) return;
  if (desk.setActive) guard(desk.setActive, sym);
  else guard(() => (OX().activeSym = sym, OX().emit('activeSym', sym)));
};

// ---- pinned timeframes ----
const PIN_KEY = 'vlt:tf:favs';
export const pinnedTfs = () => readPinned(guard(() => env.win.localStorage.getItem(PIN_KEY)), /^phone/.test(guard(() => env.win.__vltProDevice) || ''));
export const setPinnedTfs = (ids) => guard(() => env.win.localStorage.setItem(PIN_KEY, writePinned(ids)));

// ---- chart state per workspace ----
export function deskChartState(ws, panelId) {
  if (!ws || !markets().length) return null;
  if (!ws.charts || typeof ws.charts !== 'object') ws.charts = {};
  let st = ws.charts[panelId];
  if (st && view(st.sym)) return st;
  const { tf, pin } = parseChartId(panelId);
  const pinned = pin && markets().find((v) => v.rid === pin);
  const sym = (st && !pinned ? null : pinned && pinned.sym) || activeSym();
  st = { sym, tf: (st && isTf(st.tf) && st.tf) || tf || storedTf(sym) || 'M15', link: (st && isLink(st.link) && st.link) || '' };
  ws.charts[panelId] = st;
  saveSoon();
  return st;
}

// ---- the active chart ----
const active = { key: null, recent: [] };
export const activeChartKey = () => active.key;
// The chart keys of the workspace's open panels, in panel order.
const openKeys = (ws) => chartKeys(ws.id, panelsOf(ws).filter((p) => /^(chart|multichart)(@|$)/.test(String(p))));
function keyParts(key) {
  const [ws, panel, cell] = String(key).split('|');
  return { ws, panel, cell: cell == null ? null : Number(cell) };
}
export function activateChart(key) {
  active.key = key;
  active.recent = pushRecent(active.recent, key);
  const sym = symOfKey(key);
  if (sym) setActiveMarket(sym);
}
function symOfKey(key) {
  const { ws, panel, cell } = keyParts(key);
  const w = workspace(ws);
  if (!w) return null;
  if (cell == null) return (w.charts && w.charts[panel] && w.charts[panel].sym) || null;
  const g = w.cells && w.cells[panel];
  return (g && g.cells && g.cells[cell] && g.cells[cell].sym) || null;
}
export const activeChartCell = () => {
  if (!active.key) return null;
  const { panel, cell } = keyParts(active.key);
  if (cell == null) return cellById('desk-' + panel);
  const w = workspace(keyParts(active.key).ws);
  const g = w && w.cells && w.cells[panel];
  return g ? cellById('mc-' + g.uid + '-' + cell) : null;
};
// The active chart after the open charts changed: kept, else the most recent
// one still open, else the first one in front; its market becomes the
// terminal's (and once, the first time the charts are drawn).
let selectedOnce = false;
// Only the workspace on screen has an active chart: panels of another one
// that are still drawn must not take it over.
const isCurrent = (ws) => {
  const cur = currentWs();
  return !cur || !ws || cur.id === ws.id;
};
function refreshActive(ws) {
  if (!isCurrent(ws)) return;
  const keys = openKeys(ws);
  const shown = new Set(chartPanels(ws).filter((p) => p.visible).map((p) => p.id));
  const next = nextActive(active.key, keys, active.recent, (k) => shown.has(keyParts(k).panel));
  const moved = next !== active.key;
  if (moved) {
    active.key = next;
    if (next) active.recent = pushRecent(active.recent, next);
  }
  const sym = next && (moved || !selectedOnce) ? symOfKey(next) : null;
  if (sym) {
    selectedOnce = true;
    setActiveMarket(sym);
  }
}

// Every open chart and grid cell of a workspace: [{key, state, apply(sym)}].
function allCharts(ws) {
  const out = [];
  for (const [pid, st] of Object.entries(ws.charts || {})) out.push({ key: chartKey(ws.id, pid), st, cell: () => cellById('desk-' + pid) });
  for (const [pid, g] of Object.entries(ws.cells || {})) {
    if (!g || !Array.isArray(g.cells)) continue;
    g.cells.forEach((c, i) => out.push({ key: chartKey(ws.id, pid, i), st: c, cell: () => cellById('mc-' + g.uid + '-' + i) }));
  }
  return out;
}
// A market picked on a chart: that chart, its grid when the grid syncs
// markets, and every chart of its link colour take it.
export function pickChartMarket(ws, key, sym) {
  if (!ws || !view(sym)) return false;
  const all = allCharts(ws);
  const me = all.find((c) => c.key === key);
  if (!me) return false;
  const { panel } = keyParts(key);
  const grid = ws.cells && ws.cells[panel];
  let changed = false;
  for (const c of all) {
    const sameGridSync = grid && grid.sync && grid.sync.sym && keyParts(c.key).panel === panel;
    if (c === me || sameGridSync || (me.st.link && c.st.link === me.st.link)) {
      if (c.st.sym !== sym) {
        c.st.sym = sym;
        changed = true;
        const cell = c.cell();
        if (cell) cell.set({ sym, keepTf: keyParts(c.key).cell != null });
      }
    }
  }
  active.key = key;
  active.recent = pushRecent(active.recent, key);
  setActiveMarket(sym);
  if (changed) saveSoon();
  return changed;
}
// A chart that takes a link colour takes the market of the first other chart of it.
export function setChartLink(ws, key, link) {
  const all = allCharts(ws);
  const me = all.find((c) => c.key === key);
  if (!me) return;
  me.st.link = isLink(link) ? link : '';
  const other = me.st.link && all.find((c) => c !== me && c.st.link === me.st.link);
  if (other && other.st.sym !== me.st.sym) {
    me.st.sym = other.st.sym;
    const cell = me.cell();
    if (cell) cell.set({ sym: me.st.sym, keepTf: keyParts(key).cell != null });
  }
  saveSoon();
}
export function newChartOfMarket(ws, panelId) {
  const st = deskChartState(ws, panelId);
  if (!st) return null;
  const used = allCharts(ws).filter((c) => c.st.sym === st.sym).map((c) => c.st.tf);
  const tf = secondChartTf(used, st.tf);
  return { id: newChartId(tf), state: { sym: st.sym, tf, link: '' } };
}
export const activeIsGridCell = () => !!active.key && keyParts(active.key).cell != null;

// ---- tab titles of chart panels ----
const currentWs = () => guard(() => workspace(desk.store.store.value.active)) || guard(() => desk.store.current()) || null;
const tabState = (panelId) => {
  const ws = currentWs();
  const st = ws && ws.charts && ws.charts[panelId];
  return { st, v: st ? view(st.sym) : null, tf: (st && st.tf) || parseChartId(panelId).tf || 'M15' };
};
export function chartTabTitle(panelId) {
  const { v, tf } = tabState(panelId);
  return (v ? shortName(v) : '…') + ' · ' + tfLabel(tf);
}
export function chartTabTip(panelId) {
  const { st, v, tf } = tabState(panelId);
  if (!v) return '';
  const link = st && isLink(st.link) ? tr('chart.tipLink', ' · link {0}', [linkName(st.link).toLowerCase()]) : '';
  return tr('chart.perpName', '{0} Perp', [v.base + '/' + (v.dq || 'USDT')]) + ' · ' + tfLabel(tf) + link;
}
export function chartTabView(panelId) {
  const { st, v } = tabState(panelId);
  const colour = st && linkColour(st.link);
  return html`<span class="chtab">${v ? coinBadge(v, 14) : nothing}<span class="chtab-t">${chartTabTitle(panelId)}</span>${colour ? html`<i class="lk-dot" style="--lk:${colour}"></i>` : nothing}</span>`;
}

// The terminal's active market moved elsewhere: the active chart and its
// link group follow on the next microtask.
let following = false;
export function followActiveMarket(ws) {
  const sym = activeSym();
  const key = active.key;
  if (!ws || !key || following || !isCurrent(ws)) return;
  // A chart pinned to its market keeps it; one not drawn yet has none to follow.
  const own = symOfKey(key);
  if (!own || own === sym || isPinned(keyParts(key).panel)) return;
  following = true;
  queueMicrotask(() => {
    following = false;
    if (active.key === key && activeSym() === sym && symOfKey(key) !== sym && pickChartMarket(ws, key, sym)) redrawAll();
  });
}

// ---- small pieces of markup ----
const h = (tag, cls, text) => {
  const el = env.win.document.createElement(tag);
  if (cls) el.className = cls;
  if (text != null) el.textContent = text;
  return el;
};
// The market button's icon and 24 h change; the change is refreshed in place
// on every redraw, the button is made anew only when its market changes.
function marketDecor(mk, v) {
  if (!v) return;
  const icon = h('span', 'ch-icon');
  guard(() => litRender(coinBadge(v, 16), icon));
  mk.prepend(icon);
  mk.appendChild(h('span', 'ch-chg'));
  dayChange(mk, v);
}
function dayChange(mk, v) {
  const el = mk && mk.querySelector('.ch-chg');
  if (!el || !v) return;
  const O = OX();
  const c = guard(() => O.chg(v));
  const text = Number.isFinite(c) ? guard(() => O.pctS(c)) || (c > 0 ? '+' : '') + c.toFixed(2) + '%' : '';
  if (el.textContent !== text) el.textContent = text;
  el.className = 'ch-chg' + (c > 0 ? ' up' : c < 0 ? ' dn' : '');
}
const btn = (cls, text, title, go) => {
  const b = h('button', cls, text);
  b.type = 'button';
  if (title) b.title = title;
  if (go) b.addEventListener('click', go);
  return b;
};
let openMenu = null;
function closeMenu() {
  if (!openMenu) return;
  openMenu.el.remove();
  env.win.removeEventListener('pointerdown', openMenu.outside, true);
  openMenu = null;
}
// A point on the page standing in for an anchor element.
const pointAt = (x, y) => ({ getBoundingClientRect: () => ({ left: x, bottom: y }), contains: () => false });
// The market's margin mode and leverage, drawn by the leverage module.
function levChips(sym, single) {
  const el = h('span', 'ch-lev');
  guard(() => litRender(leverageChips(sym, { single }), el));
  return el;
}
const levSig = (sym) => {
  const p = guard(() => OX().Trade.pref(sym)) || {};
  return [p.lev, p.mode, !!p.loaded];
};
// A small floating list under an anchor: items {label, go, on, head, sep}.
function menuAt(anchor, items, cls = 'chmenu') {
  closeMenu();
  const el = h('div', cls);
  el.setAttribute('role', 'menu');
  for (const it of items) {
    if (it.sep) el.appendChild(h('hr'));
    else if (it.head) el.appendChild(h('div', 'chmenu-head', it.head));
    else {
      const b = btn('chmenu-item' + (it.on ? ' on' : ''), (it.on ? '✓ ' : '') + it.label, null, () => (closeMenu(), it.go()));
      if (it.dot) b.style.setProperty('--lk', it.dot);
      if (it.dot) b.prepend(h('span', 'lk-dot'));
      el.appendChild(b);
    }
  }
  const r = anchor.getBoundingClientRect();
  el.style.left = Math.max(6, Math.round(r.left)) + 'px';
  el.style.top = Math.round(r.bottom + 4) + 'px';
  env.win.document.body.appendChild(el);
  const outside = (e) => {
    if (!el.contains(e.target) && !anchor.contains(e.target)) closeMenu();
  };
  env.win.addEventListener('pointerdown', outside, true);
  openMenu = { el, outside };
  return el;
}
function linkMenu(anchor, ws, key, current, unlinkedLabel) {
  const all = allCharts(ws);
  const items = [{ head: tr('chart.linkHead', 'Link group') }];
  for (const [id, , colour] of LINKS) {
    const shared = all.some((c) => c.key !== key && c.st.link === id);
    items.push({ label: linkName(id) + (shared ? tr('chart.sharesMarket', ' · shares a market') : ''), dot: colour, on: current === id, go: () => (setChartLink(ws, key, id), redrawAll()) });
  }
  items.push({ label: unlinkedLabel || tr('chart.unlinked', 'Unlinked (own market)'), on: !current, go: () => (setChartLink(ws, key, ''), redrawAll()) });
  menuAt(anchor, items);
}
// The market picker: favourites first, narrowed by what is typed in its
// search field (a grid opens it with the first letter already typed).
function marketMenu(anchor, onPick, search = '') {
  const O = OX();
  const list = markets().slice().sort((a, b) => (guard(() => O.isFav(b)) ? 1 : 0) - (guard(() => O.isFav(a)) ? 1 : 0));
  const el = menuAt(anchor, [], 'chmenu chmarkets');
  el.setAttribute('data-testid', 'chart-markets');
  const q = h('input', 'chm-search');
  q.type = 'search';
  q.value = search;
  q.placeholder = tr('chart.searchMarkets', 'Search markets');
  q.setAttribute('aria-label', tr('chart.searchMarkets', 'Search markets'));
  const rows = h('div', 'chm-rows');
  el.append(q, rows);
  const shown = () => {
    const t = q.value.trim().toUpperCase();
    return list.filter((v) => !t || String(v.sym).toUpperCase().includes(t) || String(v.base || '').toUpperCase().includes(t)).slice(0, 60);
  };
  const fill = () => {
    rows.replaceChildren();
    const found = shown();
    for (const v of found) rows.appendChild(btn('chmenu-item', v.sym, null, () => (closeMenu(), onPick(v.sym))));
    if (!found.length) rows.appendChild(h('div', 'chmenu-head', tr('chart.noMarkets', 'No market matches')));
  };
  q.addEventListener('input', fill);
  q.addEventListener('keydown', (e) => {
    // Keys typed here never reach the terminal's shortcuts.
    e.stopPropagation();
    if (e.key === 'Escape') closeMenu();
    else if (e.key === 'Enter') {
      const first = shown()[0];
      if (first) {
        closeMenu();
        onPick(first.sym);
      }
    }
  });
  fill();
  if (search) {
    env.win.setTimeout(() => {
      if (!el.isConnected) return;
      q.focus();
      q.setSelectionRange(q.value.length, q.value.length);
    }, 60);
  }
  return el;
}
function tfButtons(current, onPick) {
  const row = h('div', 'tfrow');
  for (const tf of tfList(pinnedTfs(), current, false)) {
    const b = btn('chip tf' + (tf === current ? ' on' : ''), tfLabel(tf), null, () => onPick(tf));
    b.dataset.tf = tf;
    row.appendChild(b);
  }
  const more = btn('chip tf tfm-btn', tr('chart.more', 'More ▾'), tr('chart.allTfs', 'All timeframes'), () => {
    const el = menuAt(more, [], 'tfmore');
    el.setAttribute('role', 'dialog');
    el.setAttribute('aria-label', tr('chart.timeframes', 'Timeframes'));
    const fill = () => {
      el.replaceChildren();
      const pins = pinnedTfs();
      for (const tf of TF_IDS) {
        const line = h('div', 'tfmore-row');
        line.appendChild(btn('tfmore-pick' + (tf === current ? ' on' : ''), tfLabel(tf), null, () => (closeMenu(), onPick(tf))));
        const pinned = pins.includes(tf);
        const star = btn('tfmore-star', pinned ? '★' : '☆', null, () => (setPinnedTfs(togglePin(pinnedTfs(), tf)), fill(), redrawAll()));
        star.setAttribute('aria-label', (pinned ? tr('chart.unpin', 'Unpin') : tr('chart.pin', 'Pin')) + ' ' + tfLabel(tf));
        line.appendChild(star);
        el.appendChild(line);
      }
    };
    fill();
  });
  row.appendChild(more);
  return row;
}
// All nine timeframes in a drop-down: a narrow header that has no room for
// its buttons still reaches every timeframe.
function tfSelect(current, onPick) {
  const sel = h('select', 'mc-tfsel');
  sel.setAttribute('aria-label', tr('chart.timeframes', 'Timeframes'));
  sel.title = tr('chart.allTfs', 'All timeframes');
  for (const tf of TF_IDS) {
    const o = h('option', null, tfLabel(tf));
    o.value = tf;
    sel.appendChild(o);
  }
  sel.value = isTf(current) ? current : 'M15';
  sel.addEventListener('change', () => isTf(sel.value) && onPick(sel.value));
  return sel;
}
// ---- indicators and drawings ----
const IND_TEXT = {
  ema20: () => tr('chart.ind.ema20', 'EMA 20'),
  ema50: () => tr('chart.ind.ema50', 'EMA 50'),
  sma200: () => tr('chart.ind.sma200', 'SMA 200'),
  bb: () => tr('chart.ind.bb', 'Bollinger Bands'),
  vwap: () => tr('chart.ind.vwap', 'VWAP'),
  vol: () => tr('chart.ind.vol', 'Volume'),
  rsi: () => tr('chart.ind.rsi', 'RSI'),
  macd: () => tr('chart.ind.macd', 'MACD'),
};
// The indicator sheet of one chart: each entry switches its study and closes.
export function indicatorSheet(anchor, cell) {
  const el = menuAt(anchor, [
    { head: tr('chart.indicators', 'Indicators') + ' · ' + cell.sym + ' · ' + tfLabel(cell.tf) },
    ...INDICATORS.map((k) => ({ label: IND_TEXT[k](), on: cell.indOn(k), go: () => cell.toggleInd(k) })),
    { sep: true },
    { label: tr('chart.maSettings', 'Moving averages: colour, length, type'), go: () => maSheet(anchor, cell) },
    { label: tr('chart.allIndicators', 'All indicators…'), go: () => guard(() => cell.tv.allIndicators()) },
  ], 'chmenu chsheet');
  el.setAttribute('role', 'dialog');
  el.setAttribute('aria-label', tr('chart.indicators', 'Indicators'));
  el.dataset.testid = 'ind-sheet';
  return el;
}
// The moving-average sheet: colour, type and length of each average on the
// chart, one more, or one fewer; remembered for the chart's key.
export const openMaSettings = (cell, anchor = cell.host) => maSheet(anchor, cell);
export function maSheet(anchor, cell) {
  if (!cell.chart()) {
    guard(env.toast, tr('chart.maLoading', 'The chart is still loading.'));
    return null;
  }
  const el = menuAt(anchor, [], 'chmenu chsheet masheet');
  el.setAttribute('role', 'dialog');
  el.setAttribute('aria-label', tr('chart.maTitle', 'Moving averages'));
  el.dataset.testid = 'ma-sheet';
  let busy = false;
  const change = (wanted, ms = 260) => {
    const before = MA.list(cell);
    MA.apply(cell, wanted, before);
    busy = true;
    fill();
    env.win.setTimeout(() => {
      busy = false;
      guard(() => env.win.__vltProMa.remember(cell));
      if (el.isConnected) fill();
    }, ms);
  };
  const fill = () => {
    el.replaceChildren();
    const list = MA.list(cell);
    const theme = themeNow().theme;
    el.appendChild(h('div', 'chmenu-head', tr('chart.maTitle', 'Moving averages') + ' · ' + cell.sym + ' · ' + tfLabel(cell.tf)));
    if (!cell.chart()) el.appendChild(h('div', 'ma-note', tr('chart.maLoading', 'The chart is still loading.')));
    list.forEach((m, i) => {
      const row = h('div', 'ma-row');
      row.dataset.ma = m.t + m.l;
      const line = h('span', 'ma-line');
      line.style.background = m.c;
      row.appendChild(line);
      for (const t of ['SMA', 'EMA']) {
        const b = btn('ma-type' + (m.t === t ? ' on' : ''), t, null, () => m.t !== t && change(list.map((x, k) => (k === i ? { ...x, t } : x))));
        b.setAttribute('aria-pressed', String(m.t === t));
        row.appendChild(b);
      }
      const len = h('input', 'ma-len');
      len.type = 'text';
      len.inputMode = 'numeric';
      len.maxLength = 3;
      len.value = String(m.l);
      len.setAttribute('aria-label', tr('chart.maLength', 'Length'));
      len.addEventListener('keydown', (e) => {
        e.stopPropagation();
        if (e.key === 'Enter') len.blur();
      });
      len.addEventListener('input', () => (len.value = len.value.replace(/\D/g, '').slice(0, 3)));
      len.addEventListener('change', () => {
        const l = maLength(len.value, m.l);
        if (l === m.l) return void (len.value = String(m.l));
        change(list.map((x, k) => (k === i ? { ...x, l } : x)));
      });
      row.appendChild(len);
      const sw = h('span', 'ma-swatches');
      for (const c of maSwatches(theme, m.c)) {
        const b = btn('ma-sw' + (c.toUpperCase() === String(m.c).toUpperCase() ? ' on' : ''), '', c, () => change(list.map((x, k) => (k === i ? { ...x, c } : x)), 120));
        b.style.background = c;
        b.setAttribute('aria-label', c);
        sw.appendChild(b);
      }
      row.appendChild(sw);
      const rm = btn('ma-rm', '✕', null, () => change(list.filter((_, k) => k !== i)));
      rm.setAttribute('aria-label', tr('chart.maRemove', 'Remove {0} {1}', [m.t, String(m.l)]));
      row.appendChild(rm);
      el.appendChild(row);
    });
    const add = btn('chmenu-item ma-add', tr('chart.maAdd', 'Add a moving average'), null, () => change([...list, maToAdd(list, MA_PALETTE[theme])]));
    add.disabled = busy || list.length >= 8;
    el.appendChild(add);
    el.appendChild(h('div', 'ma-note', tr('chart.maNote', 'Saved with this chart and remembered for this workspace.')));
    el.appendChild(btn('chmenu-item ma-done', tr('chart.maDone', 'Done'), null, () => closeMenu()));
    el.dataset.theme = theme;
  };
  fill();
  // The swatches belong to the theme: a switch while the sheet is open draws it again.
  const MO = env.win.MutationObserver;
  if (typeof MO === 'function') {
    const mo = new MO(() => {
      if (!el.isConnected) return mo.disconnect();
      if (themeNow().theme !== el.dataset.theme) fill();
    });
    mo.observe(env.win.document.documentElement, { attributes: true, attributeFilter: ['data-theme'] });
  }
  return el;
}

const TOOL_TEXT = {
  trend: ['╱', () => tr('chart.tool.trend', 'Trend line')],
  hline: ['─', () => tr('chart.tool.hline', 'Horizontal line')],
  rect: ['▭', () => tr('chart.tool.rect', 'Rectangle')],
  fib: ['≣', () => tr('chart.tool.fib', 'Fibonacci')],
  text: ['T', () => tr('chart.tool.text', 'Text')],
};
// The drawing bar over a chart: one button per tool and one that clears.
function drawBarOf(cell) {
  const bar = h('div', 'drawbar');
  bar.setAttribute('role', 'toolbar');
  bar.dataset.testid = 'draw-bar';
  const mark = () => {
    for (const b of bar.querySelectorAll('[data-tool]')) {
      b.classList.toggle('on', b.dataset.tool === cell.tool);
      b.setAttribute('aria-pressed', String(b.dataset.tool === cell.tool));
    }
  };
  for (const t of DRAW_TOOLS) {
    const [icon, text] = TOOL_TEXT[t];
    const b = btn('db-tool', icon, text(), () => (cell.setTool(t), mark()));
    b.dataset.tool = t;
    b.setAttribute('aria-label', text());
    bar.appendChild(b);
  }
  const clear = btn('db-tool db-clear', '⌫', tr('chart.clearDrawings', 'Clear drawings'), () => {
    cell.clearDrawings();
    mark();
    guard(env.toast, tr('chart.drawingsCleared', 'Drawings cleared'));
  });
  clear.setAttribute('aria-label', tr('chart.clearDrawings', 'Clear drawings'));
  bar.appendChild(clear);
  mark();
  return bar;
}

function chips(cell, activate) {
  const box = h('div', 'dragchips');
  if (!authed()) {
    box.appendChild(h('span', 'signin-note', tr('chart.signInToTrade', 'Sign in to trade')));
    return box;
  }
  const chip = (side) => {
    const b = btn('dc ' + (side > 0 ? 'b' : 's'), side > 0 ? 'B' : 'S');
    b.dataset.testid = side > 0 ? 'chip-buy' : 'chip-sell';
    b.addEventListener('pointerdown', (e) => {
      guard(activate);
      cell.startDrag(side, e, b);
    });
    return b;
  };
  if (!cell.strip || cell.strip.cell !== cell) {
    cell.strip = sizeStrip(cell, { menu: (x, y, items) => menuAt(pointAt(x, y), items) });
    cell.strip.cell = cell;
  }
  const size = cell.strip.el;
  cell.strip.input.title = cell.size > 0 ? tr('chart.ownSize', "This cell's own size") : tr('chart.ticketSize', "Size = the ticket's size for this market");
  cell.strip.refresh();
  // A strip already over its chart stays in place and only its chips are
  // made anew: a focused field taken out of the page loses its focus, and its
  // blur would take a half-typed size (a header redraws when, for example, a
  // new market's leverage arrives just after the user clicked the field).
  const live = size.parentElement;
  if (live && live.isConnected && live.classList.contains('dragchips')) {
    for (const el of [...live.children]) if (el !== size) el.remove();
    live.insertBefore(chip(1), size);
    live.appendChild(chip(-1));
    return live;
  }
  box.append(chip(1), size, chip(-1));
  return box;
}

// A grid cell popped out becomes a chart panel of its own market, timeframe
// and link, floating over the workspace; the grid keeps its cell.
export function popOutCell(c, wsId) {
  const ws = workspace(wsId);
  const arr = guard(() => env.win.__vltProArr);
  if (!ws || !arr || !c || !view(c.sym)) return null;
  const id = newChartId(c.tf);
  if (!ws.charts || typeof ws.charts !== 'object') ws.charts = {};
  ws.charts[id] = { sym: c.sym, tf: isTf(c.tf) ? c.tf : 'M15', link: isLink(c.link) ? c.link : '' };
  if (!guard(() => arr.float(id))) {
    delete ws.charts[id];
    return null;
  }
  saveSoon();
  activateChart(chartKey(ws.id, id));
  redrawAll();
  return id;
}

// The B and S chips and the size strip sit over the chart, clear of its price
// axis (the cell writes the axis inset on the chart's parent).
function overChart(parent, box, cell) {
  const old = parent.querySelector(':scope > .dragchips');
  if (old && old !== box) old.remove();
  if (box.parentElement !== parent) parent.appendChild(box);
  guard(() => cell.syncAxis());
}

// ---- redraws ----
const views = new Set();
export const redrawAll = () => {
  for (const v of [...views]) guard(v);
};

// ---- the desktop chart panel ----
export function deskChartPanel(host, ctx) {
  const panelId = ctx.id;
  const top = h('div', 'chp-bar');
  const body = h('div', 'chp-body');
  host.classList.add('chartp');
  host.append(top, body);
  let cell = null;
  const wsOf = () => workspace(ctx.workspace);
  const key = () => chartKey(ctx.workspace, panelId);
  const draw = () => {
    const ws = wsOf();
    const st = deskChartState(ws, panelId);
    if (!st) {
      top.replaceChildren();
      top.__sig = '';
      body.replaceChildren(h('div', 'panel-placeholder', tr('chart.loadingMarkets', 'Loading markets')));
      return;
    }
    refreshActive(ws);
    // A market chosen elsewhere (palette, market watch, ticket) moves the
    // active chart and its link group.
    followActiveMarket(ws);
    if (!cell) {
      cell = cellFor('desk-' + panelId, st.sym, st.tf, false);
      cell.tfAuth = true;
      cell.onChange = (c) => {
        const s = deskChartState(wsOf(), panelId);
        if (!s) return;
        if (s.sym !== c.sym || s.tf !== c.tf) {
          s.sym = c.sym;
          s.tf = c.tf;
          saveSoon();
        }
        drawBar();
      };
      body.replaceChildren(cell.host);
    } else if (cell.host.parentElement !== body) body.replaceChildren(cell.host);
    cell.set({ sym: st.sym, tf: st.tf, keepTf: true });
    host.classList.toggle('achart', activeChartKey() === key() && openKeys(ws).length > 1);
    drawBar();
  };
  const drawBar = () => {
    const ws = wsOf();
    const st = ws && ws.charts && ws.charts[panelId];
    if (!st || !cell) return;
    const sig = JSON.stringify([st.sym, st.tf, cell.tf, st.link, authed(), levSig(st.sym), cell.draw, pinnedTfs(), tr('chart.more', 'More ▾'), (ws.floats || []).some((f) => f && f.panel === panelId)]);
    if (top.__sig === sig && top.firstChild && (!cell.draw || body.querySelector(':scope > .drawbar'))) {
      if (cell.strip) cell.strip.refresh();
      dayChange(top.querySelector('.ch-market'), view(st.sym));
      return;
    }
    top.__sig = sig;
    top.replaceChildren();
    const link = btn('ch-link' + (st.link ? ' on' : ''), '', st.link
      ? tr('chart.linkTitle', 'Link group {0}: charts of this colour share their market · click to change', [linkName(st.link)])
      : tr('chart.unlinkedTitle', 'Unlinked: this chart keeps its own market · click to link'));
    link.style.setProperty('--lk', linkColour(st.link) || 'transparent');
    link.dataset.link = st.link || '';
    link.addEventListener('click', () => linkMenu(link, ws, key(), st.link));
    const v = view(st.sym);
    const mk = btn('ch-market', (v && v.sym) || st.sym, tr('chart.changeMarket', 'Change market (favourites first)'), () => marketMenu(mk, (sym) => (pickChartMarket(ws, key(), sym), redrawAll())));
    mk.appendChild(h('span', 'pill', tr('chart.perp', 'Perp')));
    marketDecor(mk, v);
    const pop = btn('ch-pop', '⧉', tr('chart.newWindow', 'Open this chart in a new window'), () => {
      activateChart(key());
      guard(desk.detach);
    });
    pop.dataset.testid = 'chart-window';
    const floating = (ws.floats || []).some((f) => f && f.panel === panelId);
    const fl = btn('ch-pop ch-float' + (floating ? ' on' : ''), floating ? '⇲' : '⇱', floating ? tr('chart.dockBack', 'Dock this chart back') : tr('chart.popOut', 'Pop out as a floating panel'), () => {
      activateChart(key());
      guard(() => env.win.__vltProArr.toggleFloat(panelId));
    });
    fl.dataset.testid = 'chart-float';
    fl.setAttribute('aria-pressed', String(floating));
    const ind = btn('ch-tool', tr('chart.indicators', 'Indicators'), null, () => indicatorSheet(ind, cell));
    ind.dataset.testid = 'chart-ind';
    const drawBtn = btn('ch-tool' + (cell.draw ? ' on' : ''), tr('chart.draw', 'Draw'), tr('chart.drawTitle', 'Drawing tools'), () => {
      if (cell.libDraw) return cell.toggleLibDraw();
      cell.draw = !cell.draw;
      if (!cell.draw) cell.setTool(null);
      top.__sig = '';
      drawBar();
    });
    drawBtn.dataset.testid = 'chart-draw';
    drawBtn.setAttribute('aria-pressed', String(!!cell.draw));
    top.append(link, mk, levChips(st.sym, false), ind, drawBtn, tfButtons(cell.tf, (tf) => cell.set({ tf })), fl, pop);
    overChart(body, chips(cell, () => activateChart(key())), cell);
    const old = body.querySelector(':scope > .drawbar');
    if (old) old.remove();
    if (cell.draw && !cell.libDraw) body.appendChild(drawBarOf(cell));
  };
  host.addEventListener('pointerdown', () => {
    if (activeChartKey() !== key()) {
      activateChart(key());
      redrawAll();
    }
  });
  host.__chart = {
    setTf: (tf) => cell && cell.set({ tf }),
    toggleDraw: () => false,
    cell: () => cell,
    get handle() {
      return (cell && cell.tv && cell.tv.api) || null;
    },
  };
  views.add(draw);
  draw();
  return {
    update: draw,
    destroy: () => {
      views.delete(draw);
      delete host.__chart;
      // The cell survives a redraw that moves the panel; a closed panel drops it.
      const ws = wsOf();
      const open = !!guard(() => panelsOf(ws).includes(panelId));
      if (!open && cell) dropCell('desk-' + panelId);
      else if (cell) cell.host.remove();
    },
  };
}

// ---- "show on chart" ----
const deviceNow = () => guard(env.device) || guard(() => env.win.__vltProDevice) || 'desk';
const kindOf = (id) => (/^chart(@|$)/.test(id) ? 'chart' : /^multichart(@|$)/.test(id) ? 'multichart' : null);
// The chart panels of a workspace in panel order, each with whether it is in
// front of its tab group (floating panels are always in front).
function chartPanels(ws) {
  const out = [];
  for (const g of groupsOf(ws.root)) {
    (g.panels || []).forEach((id, i) => kindOf(id) && out.push({ id, kind: kindOf(id), visible: i === g.active, group: g, index: i }));
  }
  for (const f of ws.floats || []) if (f && kindOf(f.panel)) out.push({ id: f.panel, kind: kindOf(f.panel), visible: true });
  return out;
}
function toRealtime(cell, tries = 0) {
  const c = cell && !cell.dead ? cell.chart() : null;
  if (!c) {
    if (cell && !cell.dead && tries < 25) env.win.setTimeout(() => toRealtime(cell, tries + 1), 250);
    return;
  }
  const to = guard(() => c.getVisibleRange().to) || 0;
  if (realtimeAction(to, env.now() / 1000, cell.tf) === 'timeScaleReset') guard(() => c.executeActionById('timeScaleReset'));
  else guard(() => c.scrollToRealtime());
}
// Gives the market to the chart a trader looks at; false when none is shown.
function placeOnChart(ws, sym) {
  const t = showTarget({ panels: chartPanels(ws), focused: guard(desk.actions.focused), gridOnScreen: gridShown() });
  if (t && t.chart) {
    const key = chartKey(ws.id, t.chart);
    const before = symOfKey(key) || (deskChartState(ws, t.chart) || {}).sym;
    if (before === sym) activateChart(key);
    else pickChartMarket(ws, key, sym);
    redrawAll();
    if (before === sym) toRealtime(cellById('desk-' + t.chart));
    return true;
  }
  if (t && t.grid) {
    const g = lastGrid;
    const i = g.active();
    g.setMarket(i, sym);
    env.win.setTimeout(() => toRealtime(g.cell(i)), 50);
    return true;
  }
  return false;
}
export function showOnChart(sym) {
  if (!view(sym)) return false;
  const dev = deviceNow();
  if (dev !== 'desk' && !/^tab/.test(dev)) {
    setActiveMarket(sym);
    if (dev === 'phone') guard(env.go, 'chart');
    else if (/^phone/.test(dev)) guard(showOnChart.onOpen, sym);
    return true;
  }
  const ws = currentWs();
  if (!ws) return (setActiveMarket(sym), false);
  if (placeOnChart(ws, sym)) return true;
  // A chart behind another tab of the workspace comes to the front; the
  // market follows once it is drawn.
  const behind = chartPanels(ws).filter((p) => !p.visible && p.group);
  const pick = behind.find((p) => !isPinned(p.id)) || behind[0];
  if (pick) {
    pick.group.active = pick.index;
    saveSoon();
    guard(desk.actions.focusPanel, pick.id);
    retryPlace(sym, ws.id, 0);
    return true;
  }
  const open = guard(() => desk.store.open()) || [];
  const here = open.findIndex((w) => w.id === ws.id);
  const other = nearestWorkspace(open, here, (w) => chartPanels(w).length > 0);
  if (other && desk.actions.openWorkspace) {
    const first = chartPanels(other).find((p) => !p.visible && p.group && !isPinned(p.id));
    if (first) first.group.active = first.index;
    desk.actions.openWorkspace(other.id);
    retryPlace(sym, other.id, 0);
    return true;
  }
  setActiveMarket(sym);
  const v = view(sym);
  guard(desk.actions.addPanel, 'chart@' + (storedTf(sym) || 'M15') + '#' + v.rid);
  return true;
}
showOnChart.onOpen = null;
function retryPlace(sym, wsId, n) {
  env.win.setTimeout(() => {
    const ws = currentWs();
    if (ws && ws.id === wsId && placeOnChart(ws, sym)) return;
    if (n + 1 < 25) retryPlace(sym, wsId, n + 1);
    else setActiveMarket(sym);
  }, 80);
}
// A market name that opens its chart on click, Enter or Space.
export function marketLink(sym, label, before) {
  const el = h('span', 'ptsym');
  el.setAttribute('role', 'button');
  el.tabIndex = 0;
  el.title = tr('chart.showOnChart', 'Show on chart');
  if (before) el.append(before);
  el.append(label == null ? sym : label);
  el.addEventListener('click', (e) => (e.stopPropagation(), showOnChart(sym)));
  el.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' && e.key !== ' ') return;
    e.preventDefault();
    e.stopPropagation();
    showOnChart(sym);
  });
  return el;
}
// The candle button of a row; the row's own click and drag never see it.
const CANDLES_SVG = '<svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true"><path d="M4 2v2M4 11v3M12 3v2M12 12v2" stroke="currentColor" stroke-width="1.4"/><rect x="2.5" y="4" width="3" height="7" rx=".6" fill="none" stroke="currentColor" stroke-width="1.3"/><rect x="10.5" y="5" width="3" height="7" rx=".6" fill="currentColor"/></svg>';
const CANDLES = unsafeHTML(CANDLES_SVG);
const stopEvent = (e) => e.stopPropagation();
// The same button as a template, for views drawn with lit (kept across redraws).
export function chartButtonView(sym, cls = 'ib') {
  const title = tr('chart.showSymOnChart', 'Show {0} on the chart', [sym]);
  return html`<button type="button" class=${cls + ' ptchart'} title=${title} aria-label=${title} data-sym=${sym}
    @click=${(e) => (stopEvent(e), showOnChart(sym))} @dblclick=${stopEvent} @pointerdown=${stopEvent}>${CANDLES}</button>`;
}
export function chartButton(sym, cls = 'ib') {
  const b = btn(cls + ' ptchart', '', tr('chart.showSymOnChart', 'Show {0} on the chart', [sym]));
  b.setAttribute('aria-label', b.title);
  b.dataset.sym = sym;
  b.innerHTML = CANDLES_SVG;
  b.addEventListener('click', (e) => (stopEvent(e), showOnChart(sym)));
  b.addEventListener('dblclick', stopEvent);
  b.addEventListener('pointerdown', stopEvent);
  return b;
}

// ---- the multi-chart grid ----
const grids = new Map(); // uid -> {owner, drawn: Map index -> time}
let sweepTimer = 0;
function sweep() {
  const now = env.now();
  const hidden = !!guard(() => env.win.document.hidden);
  let any = false;
  for (const [uid, g] of grids) {
    for (const [i, t] of g.drawn) {
      const c = cellById('mc-' + uid + '-' + i);
      if (hidden || (c && c.host.isConnected)) g.drawn.set(i, now);
      else if (now - t > 12000) {
        dropCell('mc-' + uid + '-' + i);
        g.drawn.delete(i);
      }
    }
    if (g.drawn.size) any = true;
  }
  if (!any) {
    env.win.clearInterval(sweepTimer);
    sweepTimer = 0;
  }
}
let lastGrid = null;
const gridShown = () => !!(lastGrid && lastGrid.onScreen());
export const gridSetTf = (tf) => (gridShown() ? (lastGrid.setTf(lastGrid.active(), tf), true) : false);
export const gridSetMarket = (sym) => (gridShown() ? (lastGrid.setMarket(lastGrid.active(), sym), true) : false);
export const gridStep = (dir) => (gridShown() ? (lastGrid.step(dir), true) : false);
// A letter or digit typed over a grid opens the market picker of its active
// cell with that character as the search.
export function gridTypeToSearch(key) {
  const ch = typeof key === 'string' ? key : key && key.key;
  if (!gridShown() || !/^[\p{L}\p{N}]$/u.test(String(ch || ''))) return false;
  lastGrid.search(String(ch).toUpperCase());
  return true;
}

export function multiChartPanel(host, ctx) {
  const panelId = ctx.id;
  const shape = gridShape(panelId);
  const wsOf = () => workspace(ctx.workspace);
  const gridHost = {
    key: panelId, owner: ctx.workspace + '|' + panelId, cols: shape.cols, rows: shape.rows, max: 6,
    state: () => {
      const ws = wsOf();
      if (!ws) return null;
      if (!ws.cells || typeof ws.cells !== 'object') ws.cells = {};
      if (!ws.cells[panelId]) ws.cells[panelId] = {};
      return ws.cells[panelId];
    },
    save: saveSoon,
    central: (i) => chartKey(ctx.workspace, panelId, i),
    popOut: (c) => popOutCell(c, ctx.workspace),
  };
  const refresh = () => {
    const ws = wsOf();
    if (!ws || !markets().length) return;
    refreshActive(ws);
    // A market chosen elsewhere moves the active cell and its link group.
    followActiveMarket(ws);
  };
  refresh();
  const api = multiChartGrid(host, gridHost);
  return { update: () => (refresh(), api.draw()), destroy: api.destroy };
}

let alertsAsked = false;
const defaultSyms = (n, used) => guard(() => OX().defaultSyms(n, used)) || markets().map((v) => v.sym);
// A grid state of n cells (filled once the markets are known).
export function newMultiChartState(n = 6) {
  const s = { uid: newGridUid(), cells: [], active: 0, sync: { tf: false, sym: false, cross: true } };
  if (markets().length) normaliseGrid(s, { max: n, activeSym: activeSym(), defaults: defaultSyms });
  return s;
}
// Segmented buttons, one per layout of the host.
export function layoutSwitch(gh) {
  const row = h('div', 'mc-layouts');
  row.setAttribute('role', 'group');
  for (const [c, r, label] of gh.layouts || LAYOUTS) {
    const n = Math.min(c * r, gh.max || 6);
    const b = btn('chip mc-lay' + (gh.cols === c && gh.rows === r && (gh.on === undefined || gh.on || n === 1) ? ' on' : ''), label, tr('chart.cellCount', '{0} {0#cell|cells}', [n]), () => gh.setLayout(c, r));
    b.dataset.layout = c + 'x' + r;
    row.appendChild(b);
  }
  return row;
}
// The phone and tablet switch between one chart and a grid, remembered per view.
export function deviceMultiChart(viewKey, layouts = LAYOUTS, defaultLayout = [2, 2], max = 6) {
  const storeKey = 'vlt.pro2.mc.' + viewKey;
  const rec = readDeviceMc(guard(() => env.win.localStorage.getItem(storeKey)), defaultLayout);
  const write = () => {
    guard(() => env.win.localStorage.setItem(storeKey, JSON.stringify(rec)));
    guard(env.bumpTrade);
    redrawAll();
  };
  const dropCells = () => {
    const uid = rec.st && rec.st.uid;
    if (uid) for (let i = 0; i < max; i++) if (cellById('mc-' + uid + '-' + i)) dropCell('mc-' + uid + '-' + i);
  };
  const set = (on) => {
    if (on) {
      if (rec.c * rec.r < 2) [rec.c, rec.r] = defaultLayout;
      rec.on = true;
    } else {
      rec.on = false;
      dropCells();
    }
    write();
  };
  const host = {
    key: viewKey, owner: 'device|' + viewKey, max, layouts,
    get cols() {
      return rec.c;
    },
    get rows() {
      return rec.r;
    },
    get on() {
      return rec.on;
    },
    state: () => {
      if (!rec.st) rec.st = newMultiChartState(max);
      return rec.st;
    },
    save: write,
    setLayout: (c, r) => {
      if (c === 1 && r === 1) return set(false);
      if (!isLayout(c, r)) return;
      rec.c = c;
      rec.r = r;
      rec.on = true;
      write();
    },
  };
  return {
    host,
    get on() {
      return rec.on;
    },
    set,
  };
}

// The widget offers templates only where its chart server keeps them.
export const offersTemplates = (cell) => !!guard(() => cell.tv.api.templates.available);

export function multiChartGrid(host, gh) {
  const grid = h('div', 'mcgrid');
  grid.dataset.mc = gh.key;
  let maxed = -1;
  let rec = null;
  const boxes = new Map();
  host.replaceChildren(grid);
  const st = () => gh.state();
  const cellId = (i) => 'mc-' + st().uid + '-' + i;
  const shown = () => Math.min(gh.cols * gh.rows, gh.max, st().cells.length);
  // Without chart keys (phone and tablet) a linked active cell moves the
  // ticket's market, and the ticket's market moves it.
  let seen = null;
  const followMarket = (s) => {
    const a = activeSym();
    const c = s.cells[s.active];
    const linked = !!(c && c.link);
    if (seen == null) {
      seen = linked ? c.sym : a;
      if (linked && c.sym !== a) setActiveMarket(c.sym);
      return;
    }
    if (a === seen) return;
    seen = a;
    if (!linked || c.sym === a || !view(a)) return;
    for (const k of cellGroup(s, s.active, 'sym')) s.cells[k].sym = a;
    gh.save();
  };
  const setMarket = (i, sym) => {
    const s = st();
    if (gh.central) {
      const ws = workspace(gh.owner.split('|')[0]);
      if (ws) pickChartMarket(ws, gh.central(i), sym);
    } else {
      const group = cellGroup(s, i, 'sym');
      for (const k of group) {
        s.cells[k].sym = sym;
        const c = cellById(cellId(k));
        if (c) c.set({ sym, keepTf: true });
      }
      if (s.cells[s.active] && s.cells[s.active].link && group.includes(s.active)) {
        seen = sym;
        setActiveMarket(sym);
      }
      gh.save();
    }
    draw();
  };
  const setTf = (i, tf) => {
    const s = st();
    for (const k of cellGroup(s, i, 'tf')) {
      s.cells[k].tf = tf;
      const c = cellById(cellId(k));
      if (c) c.set({ tf });
    }
    gh.save();
    draw();
  };
  const activate = (i) => {
    const s = st();
    const changed = s.active !== i;
    s.active = i;
    if (gh.central) activateChart(gh.central(i));
    else if (s.cells[i].link) {
      seen = s.cells[i].sym;
      setActiveMarket(s.cells[i].sym);
    }
    if (changed) {
      gh.save();
      draw();
    }
  };
  const cellMenu = (anchor, i) => {
    const s = st();
    const c = s.cells[i];
    const live = cellById(cellId(i));
    menuAt(anchor, [
      { head: c.sym + ' · ' + tfLabel(c.tf) },
      { label: tr('chart.indicatorsItem', 'Indicators…'), go: () => {
        const cc = cellById(cellId(i));
        if (cc) indicatorSheet(anchor, cc);
      } },
      ...(offersTemplates(live) ? [{ label: tr('chart.templateItem', 'Chart template…'), go: () => {
        const r = anchor.getBoundingClientRect();
        guard(() => live.tv.templatesMenu(r.left, r.bottom + 4));
      } }] : []),
      { label: maxed === i ? tr('chart.restoreGrid', 'Restore the grid') : tr('chart.maximise', 'Maximise this cell'), go: () => ((maxed = maxed === i ? -1 : i), draw()) },
      ...(gh.popOut ? [{ label: tr('chart.popOutCell', 'Pop out as a floating chart'), go: () => gh.popOut(c) }] : []),
      ...(desk.detach ? [{ label: tr('chart.newWindow', 'Open this chart in a new window'), go: () => {
        activate(i);
        guard(desk.detach);
      } }] : []),
      { sep: true },
      { head: tr('chart.ordersHead', 'Orders') },
      { label: c.size > 0 ? tr('chart.ownSizeItem', 'Own size {0} (click = follow the ticket)', [String(c.size)]) : tr('chart.followSizeItem', 'Size follows the ticket (click = own size)'), go: () => {
        const cc = cellById(cellId(i));
        c.size = c.size > 0 ? null : (cc ? cc.sizeNow() : 0) || null;
        if (cc) cc.size = c.size;
        gh.save();
        draw();
      } },
      { sep: true },
      { head: tr('chart.syncHead', 'Sync across cells') },
      { label: tr('chart.syncCross', 'Sync crosshair'), on: !!s.sync.cross, go: () => ((s.sync.cross = !s.sync.cross), gh.save(), draw()) },
      { label: tr('chart.syncTf', 'Sync timeframe'), on: !!s.sync.tf, go: () => {
        s.sync.tf = !s.sync.tf;
        if (s.sync.tf) setTf(i, c.tf);
        gh.save();
        draw();
      } },
      { label: tr('chart.syncSym', 'Sync symbol'), on: !!s.sync.sym, go: () => {
        s.sync.sym = !s.sync.sym;
        if (s.sync.sym) {
          for (const k of s.cells.keys()) {
            s.cells[k].sym = c.sym;
            const cc = cellById(cellId(k));
            if (cc) cc.set({ sym: c.sym, keepTf: true });
          }
        }
        gh.save();
        draw();
      } },
      { label: tr('chart.drawingsShared', 'Drawings: saved per market (shared with the web chart)'), go: () => guard(env.toast, tr('chart.drawingsSharedNote', 'Drawings are saved per market and appear in every cell and chart of that market')) },
      { sep: true },
      { label: c.vol === 'off' ? tr('chart.volHidden', 'Volume: hidden (click = show, small pane)') : tr('chart.volSmall', 'Volume: small pane (click = hide)'), go: () => {
        c.vol = c.vol === 'off' ? 'small' : 'off';
        const cc = cellById(cellId(i));
        if (cc) {
          cc.vol = c.vol;
          cc.applyVolume(cc.widget(), true);
        }
        gh.save();
      } },
    ]);
  };
  function draw() {
    // A phone or tablet grid turned off draws nothing until its view goes.
    if (gh.on === false) return;
    const s = st();
    if (!s) return;
    if (!markets().length) {
      grid.replaceChildren(h('div', 'panel-placeholder', tr('chart.loadingMarkets', 'Loading markets')));
      boxes.clear();
      return;
    }
    // The alert lines of the cells need the price alerts: asked once per page.
    if (authed() && !alertsAsked && !guard(() => OX().alerts.loaded || OX().alerts.avail)) {
      alertsAsked = true;
      guard(() => OX().alerts.load());
    }
    const owners = new Map([...grids].map(([uid, g]) => [uid, g.owner]));
    normaliseGrid(s, { max: gh.max, owner: gh.owner, uidOwners: owners, activeSym: activeSym(), defaults: defaultSyms, newUid: () => newGridUid() });
    if (!rec || !grids.has(s.uid) || grids.get(s.uid) !== rec) {
      rec = { owner: gh.owner, drawn: new Map() };
      grids.set(s.uid, rec);
      gh.save();
    }
    if (!gh.central) followMarket(s);
    const r = shown();
    for (let i = r; i < gh.max; i++) {
      if (cellById(cellId(i))) dropCell(cellId(i));
      rec.drawn.delete(i);
    }
    grid.dataset.cells = String(r);
    grid.style.gridTemplateColumns = `repeat(${gh.cols}, minmax(0, 1fr))`;
    grid.style.gridTemplateRows = `repeat(${gh.rows}, minmax(0, 1fr))`;
    for (let i = 0; i < r; i++) {
      const sc = s.cells[i];
      const c = cellFor(cellId(i), sc.sym, sc.tf, true);
      c.set({ sym: sc.sym, keepTf: true });
      c.set({ tf: sc.tf });
      c.tfAuth = true;
      c.size = sc.size > 0 ? sc.size : null;
      c.vol = sc.vol || 'small';
      c.onChange = (cc) => {
        const own = cc.size > 0 ? cc.size : null;
        if (sc.tf !== cc.tf || sc.sym !== cc.sym || (sc.size > 0 && own !== sc.size)) {
          sc.tf = cc.tf;
          sc.sym = cc.sym;
          if (sc.size > 0 && own) sc.size = own;
          gh.save();
        }
      };
      c.onCross = s.sync.cross ? (time) => {
        for (let k = 0; k < r; k++) if (k !== i) guard(() => cellById(cellId(k)).showCross(time));
      } : null;
      rec.drawn.set(i, env.now());
      // Each cell's box is made once: moving a chart's frame in the page
      // would reload it and lose its drawing.
      let box = boxes.get(i);
      if (!box || box.__cell !== c) {
        if (box) box.remove();
        box = h('div', 'mc-cell');
        box.__cell = c;
        box.dataset.cell = String(i);
        box.addEventListener('pointerdown', () => activate(i));
        box.addEventListener('pointerleave', () => {
          for (let k = 0; k < shown(); k++) guard(() => cellById(cellId(k)).showCross(null));
        });
        box.append(h('div', 'mc-hd'), h('div', 'mc-slot'));
        boxes.set(i, box);
      }
      box.classList.toggle('on', i === s.active);
      box.hidden = maxed >= 0 && maxed !== i;
      box.classList.toggle('maxed', maxed === i);
      const hd = box.firstChild;
      const slot = box.lastChild;
      // The desk redraws often (prices); a header is rebuilt only when what it shows changed.
      const sig = JSON.stringify([sc.sym, sc.tf, sc.link, authed(), levSig(sc.sym), c.size > 0, pinnedTfs(), tr('chart.more', 'More ▾'), !!gh.central]);
      if (hd.__sig === sig && c.host.parentElement === slot) {
        if (c.strip) c.strip.refresh();
        dayChange(hd.querySelector('.ch-market'), view(sc.sym));
        if (box.parentElement !== grid || grid.children[i] !== box) grid.insertBefore(box, grid.children[i] || null);
        continue;
      }
      hd.__sig = sig;
      hd.replaceChildren();
      const link = btn('ch-link' + (sc.link ? ' on' : ''), '', sc.link
        ? tr('chart.cellLinked', 'Linked ({0}): {1} · click to change', [linkName(sc.link), gh.central ? tr('chart.cellLinkedDesk', 'shares its market with the charts of this colour') : tr('chart.cellLinkedTicket', 'this cell moves the ticket')])
        : tr('chart.cellUnlinked', 'Unlinked: keeps its own market · click to link'));
      link.style.setProperty('--lk', linkColour(sc.link) || 'transparent');
      link.dataset.link = sc.link || '';
      link.addEventListener('click', () => {
        if (gh.central) {
          const ws = workspace(gh.owner.split('|')[0]);
          linkMenu(link, ws, gh.central(i), sc.link);
        } else {
          const items = LINKS.map(([id, , colour]) => ({ label: linkName(id), dot: colour, on: sc.link === id, go: () => ((sc.link = id), gh.save(), draw()) }));
          items.push({ label: tr('chart.unlinkedTicket', 'Unlinked (own market, never moves the ticket)'), on: !sc.link, go: () => ((sc.link = ''), gh.save(), draw()) });
          menuAt(link, items);
        }
      });
      const v = view(sc.sym);
      const mk = btn('ch-market', (v && v.sym) || sc.sym || tr('chart.chooseMarket', 'Choose market'), tr('chart.changeMarket', 'Change market (favourites first)'), () => marketMenu(mk, (sym) => setMarket(i, sym)));
      marketDecor(mk, v);
      const menuBtn = btn('mc-menu', '⋯', null, () => cellMenu(menuBtn, i));
      hd.append(link, mk, levChips(sc.sym, true), tfButtons(sc.tf, (tf) => setTf(i, tf)), tfSelect(sc.tf, (tf) => setTf(i, tf)), menuBtn);
      if (c.host.parentElement !== slot) slot.appendChild(c.host);
      overChart(slot, chips(c, () => activate(i)), c);
      if (box.parentElement !== grid || grid.children[i] !== box) grid.insertBefore(box, grid.children[i] || null);
    }
    for (const [k, b] of boxes) if (k >= r) (b.remove(), boxes.delete(k));
    for (const el of [...grid.children]) if (!el.classList.contains('mc-cell')) el.remove();
    if (!sweepTimer) sweepTimer = env.win.setInterval(sweep, 6000);
    lastGrid = api;
  }
  const api = {
    draw,
    setTf,
    setMarket,
    active: () => st().active,
    cell: (i) => cellById(cellId(i)),
    onScreen: () => grid.isConnected,
    search: (text) => {
      const i = st().active || 0;
      const box = boxes.get(i);
      const mk = box && box.querySelector('.ch-market');
      if (mk) marketMenu(mk, (sym) => setMarket(i, sym), text);
    },
    step: (dir) => {
      const n = shown();
      activate((st().active + dir + n) % n);
    },
    destroy: () => {
      views.delete(draw);
      if (lastGrid === api) lastGrid = null;
      // Cells stay for the sweep, so a redraw that moves the grid keeps them.
      for (const el of grid.querySelectorAll('.chartcell')) el.remove();
      grid.remove();
    },
  };
  views.add(draw);
  draw();
  return api;
}
