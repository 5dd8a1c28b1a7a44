// A chart cell over a stand-in chart widget on a page with a fake clock: the
// veil, a frame left blank is mounted again (once, with its breadcrumb),
// the terminal's timeframe wins over the widget's for a while, a B chip
// click and a drag go through the order check, a drag over the price axis
// sends nothing, and the moving-average memory does not feed on its own
// study events.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { Window } from 'happy-dom';
import { installClock } from './lib/clock.mjs';
import { env, cellFor, dropCell, liveCells, markStale } from '../../web/src/views/chart/cell.js';
import * as MA from '../../web/src/views/chart/ma.js';
import { maSheet } from '../../web/src/views/chart/panels.js';
import { maSwatches } from '../../web/src/views/chart/rules.js';
import { overridesFor } from '../../web/lib/internal/chart-data.js';

// A widget with one chart: studies, panes, a price scale, events.
function fakeWidget() {
  const events = new Map();
  const studies = [];
  let next = 1;
  let res = '15';
  const chart = {
    created: 0,
    resolution: () => res,
    setResolution: (r) => (res = r),
    getAllStudies: () => studies.map((s) => ({ id: s.id, name: s.name })),
    getStudyById: (id) => {
      const s = studies.find((x) => x.id === id);
      return {
        getInputValues: () => [{ id: 'length', value: s.len }],
        getStyleValues: () => ({ styles: { plot_0: { color: s.color } } }),
        applyOverrides: (o) => (s.color = o['plot.color'] || s.color),
        unmergeDown: () => {},
      };
    },
    createStudy: (name, overlay, lock, inputs, overrides) => {
      chart.created++;
      const s = { id: next++, name, len: inputs ? inputs[0] : 0, color: (overrides && overrides['plot.color']) || '#F0B90B' };
      studies.push(s);
      emit('study_event', s.id, 'create');
      return s.id;
    },
    removeEntity: (id) => {
      const k = studies.findIndex((s) => s.id === id);
      if (k >= 0) studies.splice(k, 1);
      emit('study_event', id, 'remove');
    },
    getPanes: () => [{ getMainSourcePriceScale: () => ({ getMode: () => 0, getVisiblePriceRange: () => ({ from: 90, to: 110 }) }), getHeight: () => 300, setHeight: () => {} }],
    getTimeScale: () => ({ timeToCoordinate: () => 10 }),
    crossHairMoved: () => ({ subscribe: () => {} }),
  };
  const emit = (name, ...a) => (events.get(name) || []).forEach((fn) => fn(...a));
  return {
    chart,
    emit,
    setRes: (r) => (res = r),
    activeChart: () => chart,
    subscribe: (name, fn) => events.set(name, [...(events.get(name) || []), fn]),
    applyOverrides: () => {},
  };
}

let win;
let clock;
let sent;
let made;
let crumbs;
beforeEach(() => {
  for (const c of liveCells()) dropCell(c.cid);
  win = new Window({ url: 'https://veltra.test/' });
  clock = installClock(win);
  win.requestAnimationFrame = (f) => win.setTimeout(f, 16);
  sent = [];
  made = [];
  crumbs = [];
  // The data layer's chart: ready at once, with a frame that has a canvas
  // unless the test says otherwise.
  class TV {
    constructor(host, o) {
      this.o = o;
      this.sym = o.sym;
      this.tf = o.tf;
      this.ready = false;
      this.w = fakeWidget();
      this.api = { widget: () => this.w };
      this.frame = win.document.createElement('iframe');
      Object.defineProperty(this.frame, 'contentDocument', { configurable: true, get: () => ({ readyState: 'complete', querySelector: () => ({}) }) });
      host.appendChild(this.frame);
      made.push(this);
    }
    set(o) {
      if (o.tf) this.tf = o.tf;
      if (o.sym) this.sym = o.sym;
    }
    destroy() {
      this.dead = true;
    }
  }
  win.OX = {
    TVChart: TV,
    sym: { 'BTC/USDT': { sym: 'BTC/USDT', rid: 'btcusdt-perp', d: 1, sizeDec: 3, step: 0.001 } },
    px: () => 100,
    Trade: { sizeFor: () => 0.5, kindAt: (s, side, p) => (side > 0 ? (p < 100 ? 'limit' : 'stop') : p > 100 ? 'limit' : 'stop'), roundOrderPx: (s, side, p) => Math.round(p * 10) / 10 },
  };
  win.VLT_CRUMB = (what, data) => crumbs.push([what, data]);
  env.win = win;
  // The terminal settings the moving-average memory is kept in.
  let settings = {};
  env.settings = () => settings;
  env.updateSettings = (patch) => (settings = { ...settings, ...patch });
  env.now = () => clock.now();
  env.send = async (intent) => (sent.push(intent), { ok: false });
});

const ready = (tv) => {
  tv.ready = true;
  tv.o.onChange(tv);
};
const placed = (cell, width = 400, height = 300) => {
  win.document.body.appendChild(cell.host);
  cell.host.getBoundingClientRect = () => ({ left: 0, top: 0, width, height });
  cell.inner.getBoundingClientRect = () => ({ left: 0, top: 0, width, height });
};

test('the veil stands until the widget is ready and lifts 300 ms later when signed out', () => {
  const cell = cellFor('desk-chart@M15', 'BTC/USDT', 'M15');
  placed(cell);
  assert.ok(cell.host.querySelector('.cx-veil'));
  clock.advance(250);
  assert.ok(cell.host.querySelector('.cx-veil .qop[role=status]'), 'loading mark after 250 ms');
  clock.advance(2000);
  assert.ok(cell.host.querySelector('.cx-veil'), 'not ready: still veiled');
  ready(made[0]);
  clock.advance(120);
  assert.ok(cell.host.querySelector('.cx-veil'));
  clock.advance(400);
  clock.advance(200);
  assert.equal(cell.host.querySelector('.cx-veil'), null);
});

test("the veil over a loading chart wears the chart's background of the theme switched to while it loads", () => {
  const root = win.document.documentElement;
  const paint = (v) => v.style.background.replace(/\s/g, '').toLowerCase();
  const hex = (c) => {
    const n = parseInt(c.slice(1), 16);
    return [c.toLowerCase(), `rgb(${(n >> 16) & 255},${(n >> 8) & 255},${n & 255})`];
  };
  // With the data layer's colours (read from the page's theme, as it does) and without them.
  for (const layer of [true, false]) {
    if (layer) win.VLT_CHART = { proColors: () => overridesFor(root.getAttribute('data-theme') === 'light' ? 'light' : 'dark') };
    else delete win.VLT_CHART;
    const bg = (t) => (layer ? overridesFor(t)['paneProperties.background'] : t === 'light' ? '#FFFFFF' : '#0B0E11');
    root.setAttribute('data-theme', 'dark');
    const cell = cellFor('desk-chart@M15', 'BTC/USDT', 'M15');
    placed(cell);
    const veil = cell.host.querySelector('.cx-veil');
    assert.ok(hex(bg('dark')).includes(paint(veil)), `dark at first: ${paint(veil)}`);
    root.setAttribute('data-theme', 'light');
    clock.advance(60);
    assert.equal(cell.host.querySelector('.cx-veil'), veil, 'still loading');
    assert.ok(hex(bg('light')).includes(paint(veil)), `light after the switch (data layer ${layer}): ${paint(veil)}`);
    root.setAttribute('data-theme', 'dark');
    clock.advance(60);
    assert.ok(hex(bg('dark')).includes(paint(veil)), `dark again: ${paint(veil)}`);
    dropCell(cell.cid);
  }
  root.removeAttribute('data-theme');
});

test('a frame that stays blank is mounted again once, with a breadcrumb', () => {
  const cell = cellFor('desk-chart@H1', 'BTC/USDT', 'H1');
  placed(cell);
  // The frame's document never gets a canvas.
  Object.defineProperty(made[0].frame, 'contentDocument', { configurable: true, get: () => ({ readyState: 'complete', querySelector: () => null }) });
  // Seen blank first at 1.5 s; at 4.5 s it has been blank for 3 s, not more.
  clock.advance(4500);
  assert.equal(made.length, 1, 'blank for 3 s: no remount yet');
  clock.advance(1500);
  assert.equal(made.length, 2, 'remounted');
  assert.equal(made[0].dead, true);
  assert.deepEqual(crumbs, [['pro.chart-remount', { sym: 'BTC/USDT', tf: 'H1' }]]);
  clock.advance(6000);
  assert.equal(made.length, 2, 'the new frame is healthy');
});

test('a frame that drew and then lost its document (moved in the page) is mounted again at the next check', () => {
  const cell = cellFor('desk-chart@H4', 'BTC/USDT', 'H4');
  const first = {};
  Object.defineProperty(made[0].frame, 'contentWindow', { configurable: true, get: () => first });
  placed(cell);
  ready(made[0]);
  clock.advance(6000);
  assert.equal(made.length, 1, 'a drawing frame stays');
  // As moving an iframe does: a new window with an empty document.
  const fresh = {};
  Object.defineProperty(made[0].frame, 'contentWindow', { configurable: true, get: () => fresh });
  Object.defineProperty(made[0].frame, 'contentDocument', { configurable: true, get: () => ({ readyState: 'complete', querySelector: () => null }) });
  clock.advance(1500);
  assert.equal(made.length, 2, 'remounted without waiting 3 s for the empty frame to draw');
  assert.equal(made[0].dead, true);
});

test('the timeframe the terminal set wins for 12 s, later the cell adopts the widget', () => {
  const cell = cellFor('mc-x-0', 'BTC/USDT', 'M15', true);
  placed(cell);
  ready(made[0]);
  cell.set({ tf: 'H1' });
  assert.equal(made[0].tf, 'H1');
  const w = made[0].w;
  w.setRes('240');
  cell.ensure(false);
  assert.equal(w.chart.resolution(), '60', 'pushed back');
  clock.advance(13000);
  w.setRes('240');
  cell.ensure(false);
  assert.equal(cell.tf, 'H4', 'adopted');
});

test("a timeframe the widget reports back does not override the terminal's for a while after the terminal set it or the widget became ready", () => {
  // The widget's own report (a stored or restored timeframe, H1) comes:
  const cases = [
    // 2 s after the terminal set H4 on a running chart;
    { what: 'after a set', tfAuth: false, readyAfter: 0, set: 'H4', reportAfter: 2000 },
    // 2 s after a chart (popped out, remounted) that waited 7 s in the mount queue became ready.
    { what: 'after a late ready', tfAuth: true, readyAfter: 7000, set: null, reportAfter: 2000 },
  ];
  for (const c of cases) {
    for (const x of liveCells()) dropCell(x.cid);
    made.length = 0;
    const cell = cellFor('desk-chart@' + c.what, 'BTC/USDT', c.set ? 'M15' : 'H4');
    cell.tfAuth = c.tfAuth;
    const told = [];
    cell.onChange = (x) => told.push(x.tf);
    placed(cell);
    const tv = made[0];
    clock.advance(c.readyAfter);
    ready(tv);
    if (c.set) cell.set({ tf: c.set });
    clock.advance(c.reportAfter);
    tv.tf = 'H1';
    tv.o.onChange(tv);
    clock.advance(0);
    assert.equal(cell.tf, 'H4', c.what + ': the cell keeps H4');
    assert.equal(tv.tf, 'H4', c.what + ': and sends it back to the widget');
    assert.ok(!told.includes('H1'), c.what + ': H1 is not saved');
  }
  // Later the trader's own pick in the widget is taken.
  const cell = liveCells()[0];
  const tv = made[0];
  clock.advance(13000);
  tv.tf = 'D1';
  tv.o.onChange(tv);
  assert.equal(cell.tf, 'D1');
});

test('B chip click sends a market buy through the order check; drags send a priced order or nothing', async () => {
  const cell = cellFor('desk-chart@M5', 'BTC/USDT', 'M5');
  placed(cell);
  ready(made[0]);
  const chip = win.document.createElement('button');
  win.document.body.appendChild(chip);
  const down = (x, y) => new win.PointerEvent('pointerdown', { clientX: x, clientY: y, button: 0, pointerId: 1, pointerType: 'mouse', bubbles: true, cancelable: true });
  const ev = (type, x, y) => win.dispatchEvent(new win.PointerEvent(type, { clientX: x, clientY: y, pointerId: 1, pointerType: 'mouse', bubbles: true }));
  // A click.
  cell.startDrag(1, down(10, 10), chip);
  ev('pointerup', 10, 10);
  // A drag to y = 68 of a 300 px chart: price 110 - 68/272 * 20 = 105 -> a buy stop.
  cell.startDrag(1, down(10, 10), chip);
  ev('pointermove', 100, 68);
  clock.advance(20);
  assert.match(cell.inner.querySelector('.dragghost.b').textContent, /^BUY STOP 0\.500 @ 105\.0 \(\+5\.00 %\)Release = check & place · Esc cancels$/);
  ev('pointerup', 100, 68);
  // Released over the price axis: nothing.
  cell.startDrag(-1, down(10, 10), chip);
  ev('pointermove', 380, 68);
  ev('pointerup', 380, 68);
  // Escape cancels a ghost.
  cell.startDrag(-1, down(10, 10), chip);
  ev('pointermove', 100, 200);
  win.dispatchEvent(new win.KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
  ev('pointerup', 100, 200);
  assert.deepEqual(sent, [
    { sym: 'BTC/USDT', side: 1, size: 0.5, type: 'market' },
    { sym: 'BTC/USDT', side: 1, size: 0.5, type: 'stop', price: 105 },
  ]);
  assert.equal(cell.inner.querySelector('.dragghost'), null);
  assert.equal(chip.classList.contains('lifting'), false);
});

test('a touch press moved 11 px before the long press starts nothing; a tap buys at market', () => {
  const cell = cellFor('phone-main', 'BTC/USDT', 'M15');
  placed(cell);
  ready(made[0]);
  const chip = win.document.createElement('button');
  const down = () => new win.PointerEvent('pointerdown', { clientX: 50, clientY: 50, button: 0, pointerId: 2, pointerType: 'touch', bubbles: true, cancelable: true });
  const ev = (type, x, y) => win.dispatchEvent(new win.PointerEvent(type, { clientX: x, clientY: y, pointerId: 2, pointerType: 'touch', bubbles: true }));
  cell.startDrag(-1, down(), chip);
  ev('pointermove', 61, 50);
  clock.advance(400);
  ev('pointerup', 61, 50);
  assert.deepEqual(sent, []);
  cell.startDrag(-1, down(), chip);
  clock.advance(100);
  ev('pointerup', 50, 50);
  assert.deepEqual(sent, [{ sym: 'BTC/USDT', side: -1, size: 0.5, type: 'market' }]);
});

test('moving-average memory: applying the remembered list does not save it again, a widget dialog edit does', async () => {
  const cell = cellFor('desk-chart@ma', 'BTC/USDT', 'M15');
  placed(cell);
  const key = MA.keyOf(cell);
  MA.prefs.write({ [key]: [{ t: 'EMA', l: 20, c: '#3D8BFF' }, { t: 'SMA', l: 200, c: '#8E99AB' }] });
  let writes = 0;
  const write = MA.prefs.write;
  MA.prefs.write = (p) => (writes++, write(p));
  try {
    MA.attach(cell); // not ready: nothing yet
    ready(made[0]);
    MA.attach(cell);
    MA.attach(cell); // once per widget
    await clock.tick(1700);
    const w = made[0].w;
    assert.equal(w.chart.created, 2, 'the two remembered averages are created');
    await clock.tick(5000);
    assert.equal(writes, 0, 'their own study events wrote nothing');
    assert.equal(w.chart.created, 2, 'and applied nothing again');
    // An average added in the widget's own dialog is remembered.
    w.chart.createStudy('Moving Average', true, false, [7], { 'plot.color': '#C86BFA' });
    await clock.tick(400);
    assert.equal(writes, 1);
    assert.deepEqual(MA.prefs.read()[key].map((m) => m.t + m.l + m.c), ['EMA20#3D8BFF', 'SMA200#8E99AB', 'SMA7#C86BFA']);
    await clock.tick(5000);
    assert.equal(writes, 1, 'no echo');
    assert.equal(w.chart.created, 3);
  } finally {
    MA.prefs.write = write;
  }
});

test('the moving-average sheet recolours, retypes, adds and removes averages and remembers them', async () => {
  const cell = cellFor('desk-chart@sheet', 'BTC/USDT', 'M15');
  placed(cell);
  ready(made[0]);
  MA.publish(win);
  const c = made[0].w.chart;
  c.createStudy('Moving Average Exponential', true, false, [20], { 'plot.color': '#F0B90B' });
  c.createStudy('Moving Average', true, false, [200], { 'plot.color': '#8E99AB' });
  const anchor = win.document.createElement('button');
  win.document.body.appendChild(anchor);
  const sheet = () => win.document.querySelector('[data-testid=ma-sheet]');
  const shown = () => [...sheet().querySelectorAll('.ma-row')].map((r) => r.dataset.ma + ' ' + r.querySelector('.ma-sw.on').title);
  maSheet(anchor, cell);
  assert.deepEqual(shown(), ['EMA20 #F0B90B', 'SMA200 #8E99AB']);
  // A swatch recolours the study in place.
  sheet().querySelectorAll('.ma-row')[0].querySelectorAll('.ma-sw')[3].click();
  assert.deepEqual(shown(), ['EMA20 #F06BB4', 'SMA200 #8E99AB']);
  assert.equal(c.created, 2);
  // SMA for the first: the study is replaced by the other type, same length and colour.
  sheet().querySelectorAll('.ma-row')[0].querySelector('.ma-type').click();
  assert.deepEqual(shown().sort(), ['SMA20 #F06BB4', 'SMA200 #8E99AB']);
  // A typed length.
  const len = sheet().querySelector('[data-ma="SMA200"] .ma-len');
  len.value = '0';
  len.dispatchEvent(new win.Event('change'));
  assert.equal(sheet().querySelector('[data-ma="SMA200"] .ma-len').value, '200', 'a non-positive length keeps the old one');
  len.value = '50';
  len.dispatchEvent(new win.Event('change'));
  assert.deepEqual(shown().sort(), ['SMA20 #F06BB4', 'SMA50 #8E99AB']);
  // Add picks the first free length; remove takes one away.
  assert.equal(sheet().querySelector('.ma-add').disabled, true, 'busy until the change is saved');
  await clock.tick(300);
  sheet().querySelector('.ma-add').click();
  assert.ok(shown().includes('EMA100 #F0B90B'), 'the first free length in the first free colour: ' + shown().join());
  sheet().querySelector('[data-ma="SMA20"] .ma-rm').click();
  await clock.tick(300);
  assert.deepEqual(shown().sort(), ['EMA100 #F0B90B', 'SMA50 #8E99AB']);
  assert.deepEqual(MA.prefs.read()[MA.keyOf(cell)].map((m) => m.t + m.l).sort(), ['EMA100', 'SMA50'], 'remembered for the chart');
  // A theme switch while open draws the swatches of the new theme.
  const swatches = () => [...sheet().querySelectorAll('[data-ma="SMA50"] .ma-sw')].map((b) => b.title);
  const root = win.document.documentElement;
  const was = root.getAttribute('data-theme');
  try {
    root.setAttribute('data-theme', 'dark');
    await clock.tick(0);
    const dark = swatches();
    assert.deepEqual(dark, maSwatches('dark', '#8E99AB'));
    root.setAttribute('data-theme', 'light');
    await clock.tick(0);
    await Promise.resolve();
    assert.deepEqual(swatches(), maSwatches('light', '#8E99AB'));
    assert.notDeepEqual(swatches(), dark);
  } finally {
    if (was == null) root.removeAttribute('data-theme');
    else root.setAttribute('data-theme', was);
  }
});

test('moving averages live in the settings, follow a workspace switch, and the sheet API stops at eight', async () => {
  let wsId = 'w1';
  win.__vltProWorkspace = () => wsId;
  // A list written by an earlier version under its own key is still read.
  win.localStorage.setItem('vlt:maPrefs', JSON.stringify({ 'w2|desk-chart@ws|BTC/USDT': [{ t: 'SMA', l: 50, c: '#2CC5D9' }] }));
  assert.deepEqual(Object.keys(MA.prefs.read()), ['w2|desk-chart@ws|BTC/USDT']);
  const cell = cellFor('desk-chart@ws', 'BTC/USDT', 'M15');
  placed(cell);
  ready(made[0]);
  MA.publish(win);
  MA.attach(cell);
  const api = win.__vltProMa;
  const c = made[0].w.chart;
  const onChart = () => api.list(cell).map((m) => m.t + m.l + m.c);
  assert.equal(api.add(cell), true);
  assert.deepEqual(onChart(), ['EMA20#F0B90B']);
  await clock.tick(300);
  assert.deepEqual(env.settings().maPrefs['w1|desk-chart@ws|BTC/USDT'].map((m) => m.t + m.l), ['EMA20'], 'written to the settings');
  assert.ok(env.settings().maPrefs['w2|desk-chart@ws|BTC/USDT'], 'the earlier list is kept');
  api.setColor(cell, 0, '#c86bfa');
  api.setType(cell, 0, 'SMA');
  api.setLen(cell, 0, '0');
  assert.deepEqual(onChart(), ['SMA20#C86BFA'], 'a non-positive length changes nothing');
  api.setLen(cell, 0, '9999');
  assert.deepEqual(onChart(), ['SMA500#C86BFA']);
  await clock.tick(300);
  // Another workspace: its list replaces the one of the workspace left.
  wsId = 'w2';
  MA.workspaceChanged([cell]);
  await clock.tick(300);
  assert.deepEqual(onChart(), ['SMA50#2CC5D9']);
  assert.deepEqual(env.settings().maPrefs['w1|desk-chart@ws|BTC/USDT'].map((m) => m.t + m.l), ['SMA500'], 'the left one keeps its list');
  for (let i = 0; i < 9; i++) api.add(cell);
  assert.equal(api.list(cell).length, 8);
  assert.equal(api.add(cell), false);
  assert.equal(c.getAllStudies().length, 8);
  api.remove(cell, 0);
  assert.equal(api.list(cell).length, 7);
  assert.deepEqual(api.colors(), ['#F0B90B', '#3D8BFF', '#8E99AB', '#F06BB4', '#2CC5D9', '#C86BFA']);
});

test('charts are marked stale while the data is not live, a chart made meanwhile too', () => {
  const a = cellFor('desk-chart@stale', 'BTC/USDT', 'M15');
  markStale(true);
  const b = cellFor('mc-stale-0', 'BTC/USDT', 'M15', true);
  try {
    assert.deepEqual([a.host.classList.contains('stale'), b.host.classList.contains('stale')], [true, true]);
  } finally {
    markStale(false);
  }
  assert.deepEqual([a.host.classList.contains('stale'), b.host.classList.contains('stale')], [false, false]);
});

test("a study of the chart's own picked before the chart is ready says so; once ready it switches on and off", () => {
  const toasts = [];
  const was = env.toast;
  env.toast = (text) => toasts.push(text);
  try {
    const cell = cellFor('desk-chart@own', 'BTC/USDT', 'M15');
    placed(cell);
    cell.toggleInd('bb');
    assert.deepEqual(toasts, ['The chart is still loading.']);
    ready(made[0]);
    const names = () => made[0].w.chart.getAllStudies().map((s) => s.name);
    cell.toggleInd('bb');
    assert.deepEqual(names(), ['Bollinger Bands']);
    assert.equal(cell.indOn('bb'), true);
    cell.toggleInd('bb');
    assert.deepEqual(names(), []);
    assert.equal(toasts.length, 1);
  } finally {
    env.toast = was;
  }
});
