// Chart panels and grids on a page with a fake clock and a stand-in chart
// widget: the phone and tablet grid switch (stored per view, cells destroyed
// when turned off, bad stored layouts), a device grid following the ticket's
// market, the grid cell menu, chart tab titles and "show on chart" on the
// desktop (focused chart, a chart behind a tab, another workspace, a new
// pinned chart, the phone), and which chart is the active one.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { Window } from 'happy-dom';
import { installClock } from './lib/clock.mjs';
import { env, cellById, dropCell, liveCells } from '../../web/src/views/chart/cell.js';
import { attachDesk, deskChartPanel, multiChartPanel, activeChartKey, deviceMultiChart, multiChartGrid, layoutSwitch, showOnChart, chartTabTitle, chartTabTip, chartButton, marketLink } from '../../web/src/views/chart/panels.js';
import { LAYOUTS } from '../../web/src/views/chart/rules.js';

const MARKETS = [
  { sym: 'BTC/USDT', base: 'BTC', dq: 'USDT', rid: 'btc', group: 'crypto', d: 1, sizeDec: 3, step: 0.001 },
  { sym: 'ETH/USDT', base: 'ETH', dq: 'USDT', rid: 'eth', group: 'crypto', d: 2, sizeDec: 3, step: 0.001 },
  { sym: 'SOL/USDT', base: 'SOL', dq: 'USDT', rid: 'sol', group: 'crypto', d: 2, sizeDec: 2, step: 0.01 },
  { sym: 'EUR/USD', base: 'EUR', dq: 'USD', rid: 'eur', group: 'fx', d: 5, sizeDec: 2, step: 0.01 },
];

let win;
let clock;
let dayChg = {};
let toasts;
let calls;
beforeEach(() => {
  for (const c of liveCells()) dropCell(c.cid);
  // Grids of the last test leave the screen.
  if (win) win.document.body.replaceChildren();
  win = new Window({ url: 'https://veltra.test/', width: 1200, height: 800 });
  clock = installClock(win);
  win.requestAnimationFrame = (f) => win.setTimeout(f, 16);
  toasts = [];
  calls = [];
  dayChg = { 'BTC/USDT': 1.5, 'ETH/USDT': -0.25 };
  class TV {
    constructor(host, o) {
      this.o = o;
      this.ready = false;
      this.api = { templates: null, widget: () => null };
    }
    set() {}
    destroy() {}
    templatesMenu(x, y) {
      calls.push(['templates', x, y]);
    }
  }
  win.OX = {
    TVChart: TV,
    list: MARKETS,
    sym: Object.fromEntries(MARKETS.map((v) => [v.sym, v])),
    activeSym: 'BTC/USDT',
    defaultSyms: (n, used) => MARKETS.map((v) => v.sym).filter((s) => !used.includes(s)),
    emit: () => {},
    isFav: () => false,
    px: () => 100,
    chg: (v) => dayChg[v.sym],
    Trade: { sizeFor: () => 0.5, pref: () => ({}) },
  };
  env.win = win;
  env.now = () => clock.now();
  env.toast = (text) => toasts.push(text);
  env.device = () => 'desk';
  env.go = (s) => calls.push(['go', s]);
});

const setActive = (sym) => {
  win.OX.activeSym = sym;
  calls.push(['active', sym]);
};

test('device grid switch: layouts, cells destroyed when turned off, stored per view', () => {
  env.device = () => 'tab-l';
  const sw = deviceMultiChart('tab-chart', LAYOUTS, [2, 2], 6);
  assert.equal(sw.on, false);
  const el = win.document.createElement('div');
  win.document.body.appendChild(el);
  sw.host.setLayout(3, 2);
  assert.equal(sw.on, true);
  multiChartGrid(el, sw.host);
  const uid = sw.host.state().uid;
  const alive = () => [0, 1, 2, 3, 4, 5].filter((i) => cellById('mc-' + uid + '-' + i)).length;
  assert.equal(alive(), 6);
  assert.equal(el.querySelector('.mcgrid').dataset.cells, '6');
  const stored = () => JSON.parse(win.localStorage.getItem('vlt.pro2.mc.tab-chart'));
  assert.deepEqual([stored().on, stored().c, stored().r, stored().st.uid], [true, 3, 2, uid]);
  // The layout switch names the cell count and turns the grid off at 1.
  const row = layoutSwitch(sw.host);
  assert.deepEqual([...row.children].map((b) => b.title), ['1 cell', '2 cells', '2 cells', '4 cells', '6 cells']);
  assert.ok(row.querySelector('[data-layout="3x2"]').classList.contains('on'));
  row.querySelector('[data-layout="1x1"]').click();
  assert.equal(sw.on, false);
  assert.equal(alive(), 0, 'turning the grid off destroys its cells');
  assert.equal(stored().on, false);
  // Turning it on again keeps the grid's own layout; a fresh view starts at its default.
  sw.set(true);
  assert.deepEqual([sw.host.cols, sw.host.rows, stored().on], [3, 2, true]);
  win.localStorage.setItem('vlt.pro2.mc.phone-chart', JSON.stringify({ on: false, c: 1, r: 1, st: null }));
  const one = deviceMultiChart('phone-chart', LAYOUTS, [1, 2], 6);
  one.set(true);
  assert.deepEqual([one.host.cols, one.host.rows], [1, 2], 'a one-cell layout turned on takes the default');
  // A stored layout outside the table and a state without cells are not taken.
  win.localStorage.setItem('vlt.pro2.mc.bad', JSON.stringify({ on: true, c: 4, r: 4, st: { uid: 'mold' } }));
  const bad = deviceMultiChart('bad', LAYOUTS, [2, 1], 6);
  assert.deepEqual([bad.on, bad.host.cols, bad.host.rows], [true, 2, 1]);
  assert.notEqual(bad.host.state().uid, 'mold');
  assert.equal(bad.host.state().cells.length, 6);
});

test('a device grid follows the ticket market with its linked active cell, and moves it', () => {
  env.device = () => 'tab-l';
  attachDesk({ store: null, actions: { setActive } });
  const sw = deviceMultiChart('follow', LAYOUTS, [2, 2], 6);
  sw.set(true);
  const el = win.document.createElement('div');
  win.document.body.appendChild(el);
  const grid = multiChartGrid(el, sw.host);
  const st = sw.host.state();
  assert.equal(st.cells[0].sym, 'BTC/USDT');
  assert.equal(st.cells[0].link, 'a');
  // Another market chosen elsewhere: the linked active cell takes it, the others keep theirs.
  const before = st.cells.map((c) => c.sym);
  win.OX.activeSym = 'SOL/USDT';
  grid.draw();
  assert.deepEqual(st.cells.map((c) => c.sym), ['SOL/USDT', ...before.slice(1)]);
  // A market picked on a cell linked like the active one becomes the ticket's.
  st.cells[1].link = 'a';
  grid.setMarket(1, 'ETH/USDT');
  assert.deepEqual([st.cells[0].sym, st.cells[1].sym, win.OX.activeSym], ['ETH/USDT', 'ETH/USDT', 'ETH/USDT']);
  // An unlinked cell never moves the ticket.
  st.cells[2].link = '';
  grid.setMarket(2, 'EUR/USD');
  assert.equal(win.OX.activeSym, 'ETH/USDT');
  grid.destroy();
});

test('grid cell header and menu: the 24 h change, the timeframe drop-down, the shared drawings note, and chart templates only where the widget offers them', () => {
  attachDesk({ store: null, actions: { setActive } });
  const sw = deviceMultiChart('menu', LAYOUTS, [2, 1], 6);
  sw.set(true);
  const el = win.document.createElement('div');
  win.document.body.appendChild(el);
  const grid = multiChartGrid(el, sw.host);
  // The market button shows the 24 h change, kept up to date on every redraw.
  const chg = () => el.querySelector('.mc-cell[data-cell="0"] .ch-market .ch-chg');
  assert.deepEqual([chg().textContent, chg().className], ['+1.50%', 'ch-chg up']);
  dayChg['BTC/USDT'] = -3;
  grid.draw();
  assert.deepEqual([chg().textContent, chg().className], ['-3.00%', 'ch-chg dn']);
  // Every timeframe stays reachable from the header's drop-down.
  const sel = el.querySelector('.mc-cell[data-cell="1"] .mc-tfsel');
  assert.deepEqual([...sel.options].map((o) => o.textContent), ['1m', '5m', '15m', '30m', '1h', '4h', '1D', '3D', '1W']);
  assert.equal(sel.value, 'M15');
  sel.value = 'D3';
  sel.dispatchEvent(new win.Event('change'));
  assert.deepEqual(sw.host.state().cells.map((c) => c.tf), ['M15', 'D3', 'M15', 'M15', 'M15', 'M15']);
  assert.equal(el.querySelector('.mc-cell[data-cell="1"] .mc-tfsel').value, 'D3');
  const items = () => [...win.document.querySelectorAll('.chmenu .chmenu-item')].map((b) => b.textContent.replace(/^✓ /, ''));
  const open = () => el.querySelector('.mc-cell[data-cell="0"] .mc-menu').click();
  open();
  assert.ok(!items().includes('Chart template…'), 'no templates: no entry');
  assert.ok(!items().some((t) => /^Share/.test(t)));
  const drawings = [...win.document.querySelectorAll('.chmenu .chmenu-item')].find((b) => b.textContent.startsWith('Drawings: saved per market'));
  assert.ok(drawings && !drawings.classList.contains('on'), 'never checked');
  drawings.click();
  assert.deepEqual(toasts, ['Drawings are saved per market and appear in every cell and chart of that market']);
  cellById('mc-' + sw.host.state().uid + '-0').tv.api.templates = { available: true };
  open();
  const tpl = [...win.document.querySelectorAll('.chmenu .chmenu-item')].find((b) => b.textContent === 'Chart template…');
  assert.ok(tpl, items().join(' | '));
  assert.equal(items().indexOf('Chart template…'), items().indexOf('Indicators…') + 1);
  tpl.click();
  assert.equal(calls.filter((c) => c[0] === 'templates').length, 1);
});

// A desktop with workspaces: trees of tab groups and the desk's actions.
function deskWith(list, active) {
  const store = { value: { list, active } };
  const actions = {
    setActive,
    focused: () => actions.focus,
    focus: null,
    focusPanel: (id) => (actions.focus = id, calls.push(['focus', id])),
    addPanel: (id) => calls.push(['add', id]),
    openWorkspace: (id) => ((store.value = { ...store.value, active: id }), calls.push(['open', id])),
  };
  attachDesk({ store: { store, save: () => calls.push(['save']), open: () => store.value.list }, actions });
  return actions;
}
const tabs = (id, panels, active = 0) => ({ t: 'tabs', id, panels, active });
const split = (...kids) => ({ t: 'split', dir: 'row', kids, sizes: kids.map(() => 1) });

test('chart tab titles: market and timeframe, the full name and link colour in the tooltip', () => {
  const ws = { id: 'w1', root: split(tabs('g1', ['chart@H1~a'])), charts: {} };
  deskWith([ws], 'w1');
  assert.equal(chartTabTitle('chart@H1~a'), '… · 1h');
  assert.equal(chartTabTip('chart@H1~a'), '');
  ws.charts['chart@H1~a'] = { sym: 'BTC/USDT', tf: 'H4', link: 'a' };
  assert.equal(chartTabTitle('chart@H1~a'), 'BTC · 4h');
  assert.equal(chartTabTip('chart@H1~a'), 'BTC/USDT Perp · 4h · link blue');
  ws.charts['chart@H1~a'] = { sym: 'EUR/USD', tf: 'D1', link: '' };
  assert.equal(chartTabTitle('chart@H1~a'), 'EUR/USD · 1D');
  assert.equal(chartTabTip('chart@H1~a'), 'EUR/USD Perp · 1D');
});

test('show on chart on the desktop: the focused chart, a chart behind a tab, another workspace, else a new pinned chart', async () => {
  // The focused chart takes the market; an unfocused one keeps its own.
  const w1 = { id: 'w1', root: split(tabs('g1', ['positions', 'chart@H1~a'], 1), tabs('g2', ['chart@M15~b'])), charts: {} };
  const a = deskWith([w1], 'w1');
  a.focus = 'chart@M15~b';
  assert.equal(showOnChart('ETH/USDT'), true);
  assert.equal(w1.charts['chart@M15~b'].sym, 'ETH/USDT');
  assert.equal(w1.charts['chart@H1~a'], undefined);
  assert.equal(win.OX.activeSym, 'ETH/USDT');
  assert.equal(showOnChart('NOPE/USDT'), false, 'an unknown market goes nowhere');

  // Only a chart behind another tab: it comes to the front and then gets the market.
  const w2 = { id: 'w2', root: split(tabs('g1', ['positions', 'chart@H1~c'], 0)), charts: {} };
  deskWith([w2], 'w2');
  showOnChart('SOL/USDT');
  assert.equal(w2.root.kids[0].active, 1);
  assert.ok(calls.some((c) => c[0] === 'focus' && c[1] === 'chart@H1~c'));
  await clock.tick(100);
  assert.equal(w2.charts['chart@H1~c'].sym, 'SOL/USDT');

  // No chart here: the nearest workspace with one opens and its chart takes the market.
  calls = [];
  const here = { id: 'h', root: split(tabs('g1', ['positions'])), charts: {} };
  const before = { id: 'b', root: split(tabs('g1', ['chart@M5~x'])), charts: {} };
  const after = { id: 'n', root: split(tabs('g1', ['chart@M5~y'])), charts: {} };
  deskWith([before, here, after], 'h');
  showOnChart('EUR/USD');
  assert.deepEqual(calls.find((c) => c[0] === 'open'), ['open', 'b'], 'one before is nearer than one after');
  await clock.tick(100);
  assert.equal(before.charts['chart@M5~x'].sym, 'EUR/USD');

  // No chart anywhere: a new chart pinned to the market, at its stored timeframe.
  calls = [];
  win.localStorage.setItem('vlt:tf:eth', '4H');
  deskWith([{ id: 'only', root: split(tabs('g1', ['positions'])), charts: {} }], 'only');
  showOnChart('ETH/USDT');
  assert.deepEqual(calls.filter((c) => c[0] === 'add'), [['add', 'chart@H4#eth']]);
  assert.equal(win.OX.activeSym, 'ETH/USDT');
});

test('show on chart on a phone goes to the chart screen; its links and buttons keep the row out', () => {
  env.device = () => 'phone';
  attachDesk({ store: null, actions: { setActive } });
  const row = win.document.createElement('div');
  let rowClicks = 0;
  row.addEventListener('click', () => rowClicks++);
  row.addEventListener('pointerdown', () => rowClicks++);
  const link = marketLink('SOL/USDT', 'SOL');
  const b = chartButton('ETH/USDT');
  row.append(link, b);
  win.document.body.appendChild(row);
  assert.deepEqual([link.getAttribute('role'), link.title, b.title], ['button', 'Show on chart', 'Show ETH/USDT on the chart']);
  link.dispatchEvent(new win.KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  assert.equal(win.OX.activeSym, 'SOL/USDT');
  assert.deepEqual(calls.filter((c) => c[0] === 'go'), [['go', 'chart']]);
  b.dispatchEvent(new win.PointerEvent('pointerdown', { bubbles: true }));
  b.click();
  assert.equal(win.OX.activeSym, 'ETH/USDT');
  assert.equal(rowClicks, 0, 'the row never sees the button');
});

test('the active chart: the first one in front when none was active, none while all are behind tabs; its market becomes the active one', () => {
  const ws = {
    id: 'wact',
    root: split(tabs('g1', ['positions', 'chart@H1~a'], 0), tabs('g2', ['chart@M15~b'])),
    charts: { 'chart@H1~a': { sym: 'SOL/USDT', tf: 'H1', link: '' }, 'chart@M15~b': { sym: 'ETH/USDT', tf: 'M15', link: '' } },
  };
  deskWith([ws], 'wact');
  const host = () => {
    const el = win.document.createElement('div');
    win.document.body.appendChild(el);
    return el;
  };
  const a = deskChartPanel(host(), { id: 'chart@H1~a', workspace: 'wact' });
  assert.equal(activeChartKey(), 'wact|chart@M15~b', 'the chart in front, though drawn second');
  assert.equal(win.OX.activeSym, 'ETH/USDT');
  // The active chart's tab closes; the other one is behind a tab: none is active.
  ws.root = split(tabs('g1', ['positions', 'chart@H1~a'], 0));
  a.update();
  assert.equal(activeChartKey(), null);
  ws.root.active = 1;
  ws.root.kids[0].active = 1;
  a.update();
  assert.equal(activeChartKey(), 'wact|chart@H1~a');
  assert.equal(win.OX.activeSym, 'SOL/USDT');
  a.destroy();
});

test('a desktop grid: its first cell becomes the active chart and follows a market chosen elsewhere with its link group', async () => {
  const ws = { id: 'wg', root: split(tabs('g1', ['multichart@3x2'])), charts: {}, cells: {} };
  deskWith([ws], 'wg');
  const el = win.document.createElement('div');
  win.document.body.appendChild(el);
  const g = multiChartPanel(el, { id: 'multichart@3x2', workspace: 'wg' });
  assert.equal(activeChartKey(), 'wg|multichart@3x2|0');
  const cells = ws.cells['multichart@3x2'].cells;
  assert.equal(cells.length, 6);
  cells[4].link = 'a';
  const others = cells.map((c) => c.sym);
  setActive('SOL/USDT');
  g.update();
  await null;
  await null;
  assert.deepEqual(cells.map((c) => c.sym), ['SOL/USDT', others[1], others[2], others[3], 'SOL/USDT', others[5]]);
  g.destroy();
});

test('a chart of a workspace not on screen never takes the active chart or the market', () => {
  const here = { id: 'w-here', root: split(tabs('g1', ['chart@M15~h'])), charts: { 'chart@M15~h': { sym: 'ETH/USDT', tf: 'M15', link: '' } } };
  const away = { id: 'w-away', root: split(tabs('g1', ['chart@M15~w'])), charts: { 'chart@M15~w': { sym: 'EUR/USD', tf: 'M15', link: '' } } };
  deskWith([here, away], 'w-here');
  const el = () => win.document.body.appendChild(win.document.createElement('div'));
  const a = deskChartPanel(el(), { id: 'chart@M15~h', workspace: 'w-here' });
  const b = deskChartPanel(el(), { id: 'chart@M15~w', workspace: 'w-away' });
  a.update();
  b.update();
  assert.equal(activeChartKey(), 'w-here|chart@M15~h');
  assert.equal(win.OX.activeSym, 'ETH/USDT');
  assert.equal(away.charts['chart@M15~w'].sym, 'EUR/USD');
  a.destroy();
  b.destroy();
});
