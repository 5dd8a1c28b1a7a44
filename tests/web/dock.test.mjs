// Docking over the layout model: removing and docking panels in the tree,
// minimum sizes and room, drops on bars, centres and sides, floats (their
// size rules, clamping, cascading, docking back home), closing with the
// question for the last required panel and Undo putting panels back, and
// transactions that repair a damaged tree or undo an invalid change.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as K from '../../web/src/core/dock.js';
import { validate, guardLog, undoDepth, popUndo } from '../../web/src/core/layout.js';

const g = (id, ...panels) => ({ t: 'tabs', id, panels, active: 0 });
const h = (...kids) => ({ t: 'split', dir: 'h', sizes: kids.map(() => 0), kids });
const v = (...kids) => ({ t: 'split', dir: 'v', sizes: kids.map(() => 0), kids });
// A tree as a short text: groups "id[panels]", splits "h(...)" / "v(...)".
const show = (n) => (n.t === 'tabs' ? `${n.id}[${n.panels.join(',')}]${n.panels.length > 1 ? '@' + n.active : ''}` : `${n.dir}(${n.kids.map(show).join(' ')})`);
const fresh = (s) => s.replace(/g[0-9a-z]{6,}/g, 'N');

let seq = 0;
function desk({ root, floats = [], area = { w: 1400, h: 800 }, device = 'desk', confirm = true, kit } = {}) {
  const ws = { id: 'ws' + ++seq, name: 'W', base: 'trader', root, floats };
  const e = { ws, saves: 0, toasts: [], asked: [], timers: [], device, area };
  e.D = K.createDock({
    current: () => ws,
    byId: (id) => (id === ws.id ? ws : null),
    save: () => { e.saves++; },
    toast: (t) => e.toasts.push(t),
    confirm: (q) => { e.asked.push(q); return Promise.resolve(confirm); },
    area: () => e.area,
    device: () => e.device,
    rectOf: () => ({ x: 100, y: 50, w: 400, h: 300 }),
    setTimeout: (fn, ms) => e.timers.push([fn, ms]),
    now: () => 1700000000000,
    rand: () => 0.5,
  });
  if (kit) e.D.setPanelKit(kit);
  return e;
}
const trader = () => h(g('ga', 'markets', 'tiles'), v(g('gb', 'chart'), g('gc', 'positions', 'orders')), v(g('gd', 'ticket'), g('ge', 'depth', 'trades')));

test('removing panels collapses empty groups and one-child splits', () => {
  const rows = [
    // tree, panel, result
    [trader(), 'tiles', 'h(ga[markets] v(gb[chart] gc[positions,orders]@0) v(gd[ticket] ge[depth,trades]@0))'],
    [trader(), 'chart', 'h(ga[markets,tiles]@0 gc[positions,orders]@0 v(gd[ticket] ge[depth,trades]@0))'],
    [h(g('a', 'x'), g('b', 'y')), 'x', 'b[y]'],
    [g('a', 'x'), 'x', 'N[]'],
    [h(g('a', 'x'), g('b', 'y')), 'nope', 'h(a[x] b[y])'],
  ];
  for (const [tree, panel, want] of rows) assert.equal(fresh(show(K.removePanel(tree, panel))), want, `${panel} from ${show(tree)}`);
  const tabs = { t: 'tabs', id: 'a', panels: ['p', 'q', 'r', 's'], active: 2 };
  K.removePanel(tabs, 'q');
  assert.equal(tabs.panels[tabs.active], 'r', 'the active tab stays active when a tab before it goes');
  K.removePanel(tabs, 's');
  assert.equal(tabs.panels[tabs.active], 'r');
  K.removePanel(tabs, 'r');
  assert.equal(tabs.active, 0);
});

test('docking at a zone: tabs, splits along the parent, new splits', () => {
  const rows = [
    [trader(), 'gb', 'center', 'h(ga[markets,tiles]@0 v(gb[chart,x]@1 gc[positions,orders]@0) v(gd[ticket] ge[depth,trades]@0))'],
    [trader(), 'gb', 'top', 'h(ga[markets,tiles]@0 v(N[x] gb[chart] gc[positions,orders]@0) v(gd[ticket] ge[depth,trades]@0))'],
    [trader(), 'gb', 'bottom', 'h(ga[markets,tiles]@0 v(gb[chart] N[x] gc[positions,orders]@0) v(gd[ticket] ge[depth,trades]@0))'],
    [trader(), 'gb', 'left', 'h(ga[markets,tiles]@0 v(h(N[x] gb[chart]) gc[positions,orders]@0) v(gd[ticket] ge[depth,trades]@0))'],
    // A right-hand zone puts the new group on the right.
    [trader(), 'gb', 'right', 'h(ga[markets,tiles]@0 v(h(gb[chart] N[x]) gc[positions,orders]@0) v(gd[ticket] ge[depth,trades]@0))'],
    [trader(), 'ga', 'left', 'h(N[x] ga[markets,tiles]@0 v(gb[chart] gc[positions,orders]@0) v(gd[ticket] ge[depth,trades]@0))'],
    [g('a', 'p'), 'a', 'bottom', 'v(a[p] N[x])'],
    [g('a', 'p'), 'zz', 'left', 'a[p]'],
  ];
  for (const [tree, gid, zone, want] of rows) {
    const out = K.dockAt(tree, gid, 'x', zone);
    assert.equal(fresh(show(out)), want, `${zone} of ${gid}`);
    assert.deepEqual(validate({ root: out, floats: [] }), []);
  }
  const split = K.dockAt(trader(), 'gb', 'x', 'top');
  assert.deepEqual(split.kids[1].sizes, [0, 0, 0], 'the new group is flexible');
  assert.deepEqual(K.openPanels({ root: trader(), floats: [{ panel: 'alerts' }] }).slice(-2), ['trades', 'alerts']);
});

test('minimum sizes, columns and where a panel lies', () => {
  const t = trader();
  assert.equal(K.minSize(g('a', 'markets', 'chart'), 'w'), 300);
  assert.equal(K.minSize(g('a', 'positions'), 'h'), 80);
  assert.equal(K.minSize(t, 'w'), 260 + 300 + 280 + 2 * K.GAP);
  assert.equal(K.minSize(t, 'h'), 200 + 80 + K.GAP, 'the tallest column: ticket over depth');
  assert.equal(K.columns(t), 3);
  assert.deepEqual(K.placeOf(t, 'orders'), { gid: 'gc', idx: 1, active: false, nb: null });
  assert.deepEqual(K.placeOf(t, 'chart'), { gid: 'gb', idx: 0, active: true, nb: { gid: 'gc', zone: 'top' } });
  assert.deepEqual(K.placeOf(t, 'ticket'), { gid: 'gd', idx: 0, active: true, nb: { gid: 'ge', zone: 'top' } });
  assert.deepEqual(K.placeOf(h(g('a', 'x'), g('b', 'y')), 'y'), { gid: 'b', idx: 0, active: true, nb: { gid: 'a', zone: 'right' } });
  assert.equal(K.placeOf(t, 'nope'), null);
});

test('drops: the own centre changes nothing, bars move tabs, sides split, and no room refuses', () => {
  const e = desk({ root: trader() });
  const before = JSON.stringify(e.ws.root);
  assert.equal(e.D.drop('tiles', 'ga', 'ga', 'center'), false);
  assert.equal(e.D.drop('chart', 'gb', 'gb', 'left'), false, 'the only panel of a group cannot dock beside itself');
  assert.equal(JSON.stringify(e.ws.root), before);
  assert.equal(e.D.drop('markets', 'ga', 'ga', 'bar', 2), true);
  assert.equal(show(K.groupById(e.ws.root, 'ga')), 'ga[tiles,markets]@1', 'an index after its own place counts one less');
  assert.equal(e.D.drop('orders', 'gc', 'ga', 'bar', 0), true);
  assert.equal(show(K.groupById(e.ws.root, 'ga')), 'ga[orders,tiles,markets]@0');
  assert.equal(e.D.drop('tiles', 'ga', 'gb', 'right'), true);
  assert.equal(fresh(show(e.ws.root)), 'h(ga[orders,markets]@0 v(h(gb[chart] N[tiles]) gc[positions]) v(gd[ticket] ge[depth,trades]@0))');
  assert.equal(e.D.drop('x', 'ga', 'nope', 'center'), false, 'the target must exist');
  assert.ok(undoDepth(e.ws) >= 3, 'each change is an undo step');
  assert.deepEqual(e.D.validate(), []);

  // A portrait tablet refuses a third column; a narrow area refuses what does not fit.
  const tab = desk({ root: h(g('a', 'chart'), g('b', 'ticket', 'depth')), device: 'tab-p', area: { w: 900, h: 1200 } });
  assert.equal(tab.D.noRoom('depth', 'a', 'left'), true);
  assert.equal(tab.D.noRoom('depth', 'a', 'top'), false);
  assert.equal(tab.D.drop('depth', 'b', 'a', 'right'), false);
  tab.device = 'tab-l';
  assert.equal(tab.D.noRoom('depth', 'a', 'left'), false);
  const narrow = desk({ root: h(g('a', 'chart'), g('b', 'ticket', 'multichart')), area: { w: 700, h: 800 } });
  assert.equal(narrow.D.noRoom('multichart', 'a', 'left'), true, 'wider than the area and than the tree now');
  assert.equal(narrow.D.noRoom('multichart', 'a', 'center'), false);
});

test('floats: size rules, cascade, clamping, docking back home', () => {
  const rows = [
    // panel, tablet, min, default in 1400 × 800
    ['depth', false, { w: 240, h: 160 }, { w: 560, h: 400 }],
    ['multichart', false, { w: 360, h: 200 }, { w: 560, h: 400 }],
    ['ticket', true, { w: 320, h: 240 }, { w: 720, h: 560 }],
    ['markets', true, { w: 320, h: 240 }, { w: 720, h: 560 }],
  ];
  for (const [panel, tablet, min, dflt] of rows) {
    assert.deepEqual(K.floatMin(panel, tablet), min, panel);
    assert.deepEqual(K.floatDefault(panel, { w: 1400, h: 800 }, tablet), dflt, panel);
  }
  assert.deepEqual(K.floatDefault('ticket', { w: 500, h: 400 }, true), { w: 468, h: 368 });
  const clamp = [
    [{ x: -50, y: -10, w: 600, h: 400 }, { w: 1000, h: 700 }, { x: 4, y: 4, w: 600, h: 400 }],
    [{ x: 900, y: 600, w: 600, h: 400 }, { w: 1000, h: 700 }, { x: 396, y: 296, w: 600, h: 400 }],
    [{ x: 0, y: 0, w: 2000, h: 1500 }, { w: 1000, h: 700 }, { x: 4, y: 4, w: 992, h: 692 }],
    [{ x: 10, y: 10, w: 100, h: 100 }, { w: 1000, h: 700 }, { x: 10, y: 10, w: 240, h: 160 }],
    [{ x: 10, y: 10, w: 500, h: 500 }, { w: 100, h: 100 }, { x: 4, y: 4, w: 192, h: 152 }],
  ];
  for (const [f, a, want] of clamp) assert.deepEqual(K.clampFloat(f, a, { w: 240, h: 160 }), want, JSON.stringify([f, a]));

  const e = desk({ root: trader() });
  assert.equal(e.D.floatPanel('trades'), true);
  assert.equal(e.D.floatPanel('chart'), true);
  const [f1, f2] = e.ws.floats;
  assert.deepEqual([f1.x, f1.y, f1.w, f1.h], [1400 - 560 - 24, 40, 560, 400]);
  assert.deepEqual([f2.x, f2.y], [1400 - 560 - 24 - 26, 66], 'the next float cascades');
  assert.match(f1.id, /^f[0-9a-z]+$/);
  assert.deepEqual(f1.home, { gid: 'ge', idx: 1, nb: null });
  assert.deepEqual(f2.home, { gid: 'gb', idx: 0, nb: { gid: 'gc', zone: 'top' } });
  assert.equal(K.groupById(e.ws.root, 'gb'), null, 'the emptied group went');
  assert.equal(e.D.floatPanel('trades', { x: 10, y: 20 }), true);
  assert.equal(e.ws.floats.length, 2);
  assert.deepEqual([e.ws.floats[1].panel, e.ws.floats[1].id, e.ws.floats[1].x, e.ws.floats[1].home.gid], ['trades', f1.id, 10, 'ge'], 'floating again keeps its id, size and home');
  assert.equal(e.D.bringToFront('chart'), true);
  assert.deepEqual(e.ws.floats.map((f) => f.panel), ['trades', 'chart']);

  // A window resize clamps floats to the area less 8 px.
  e.area = { w: 500, h: 300 };
  e.D.clampFloats();
  assert.deepEqual(e.ws.floats.map((f) => [f.w, f.h, f.x, f.y]), [[492, 292, 4, 4], [492, 292, 4, 4]]);

  assert.equal(e.D.dockBack('chart'), true);
  assert.equal(fresh(show(e.ws.root)), 'h(ga[markets,tiles]@0 v(gb[chart] gc[positions,orders]@0) v(gd[ticket] ge[depth]))', 'back beside its neighbour, with its old group id');
  assert.equal(e.D.toggleFloat('trades'), true);
  assert.equal(show(K.groupById(e.ws.root, 'ge')), 'ge[depth,trades]@1', 'home group at the home index');
  assert.equal(e.ws.floats.length, 0);
  assert.equal(e.D.dockBack('trades'), false, 'not floating');
  assert.deepEqual(e.D.validate(), []);

  // A float whose home is gone joins the first group.
  const lone = desk({ root: g('a', 'chart'), floats: [{ id: 'f1', panel: 'depth', x: 0, y: 0, w: 300, h: 300, home: { gid: 'gone', idx: 3 } }] });
  assert.equal(lone.D.dockBack('depth'), true);
  assert.equal(show(lone.ws.root), 'a[chart,depth]@1');
  const pop = desk({ root: trader() });
  assert.equal(pop.D.popOut('depth'), true);
  assert.deepEqual(pop.ws.floats.map((f) => [f.x, f.y, f.w, f.h]), [[118, 68, 400, 300]]);
  assert.match(pop.toasts[0].text, /^Floating window/);
});

test('closing: the last chart asks, Undo puts panels back where they were', async () => {
  const e = desk({ root: trader() });
  const rec = await e.D.closePanels(['orders']);
  assert.equal(show(K.groupById(e.ws.root, 'gc')), 'gc[positions]');
  assert.equal(e.toasts.at(-1).text, 'Closed orders');
  assert.equal(e.toasts.at(-1).ms, 5000);
  e.toasts.at(-1).action.on();
  assert.equal(show(K.groupById(e.ws.root, 'gc')), 'gc[positions,orders]@1', 'old group, old index, active');
  assert.equal(rec.length, 1);

  // The last chart: asked first; declined nothing changes.
  const no = desk({ root: trader(), confirm: false });
  assert.equal(await no.D.closePanel('chart'), false);
  assert.equal(no.asked[0].title, 'Close the last chart?');
  assert.equal(no.asked[0].ok, 'Close chart');
  assert.ok(K.groupById(no.ws.root, 'gb'));
  // Confirmed, closed, and Undo brings it back beside its neighbour.
  const yes = desk({ root: trader() });
  await yes.D.closePanel('chart');
  assert.equal(K.groupOfPanel(yes.ws.root, 'chart'), null, 'closed, not put back by the guard');
  yes.toasts.at(-1).action.on();
  assert.equal(fresh(show(yes.ws.root)), fresh(show(trader())), 'Undo: the old place and group id');

  // The last ticket asks with its name; several tabs at once restore in reverse.
  const t = desk({ root: trader() });
  await t.D.closePanels(['ticket', 'depth', 'trades']);
  assert.deepEqual([t.asked[0].title, t.asked[0].body, t.asked[0].ok], ['Close the last Order ticket panel?', 'This workspace will have no Order ticket. You can add it again from + Add panel, or undo right after closing.', 'Close panel']);
  assert.equal(t.toasts.at(-1).text, 'Closed 3 tabs');
  t.toasts.at(-1).action.on();
  assert.equal(fresh(show(t.ws.root)), fresh(show(trader())));

  // A floating panel goes back to the floats; an already reopened one stays.
  const f = desk({ root: trader(), floats: [{ id: 'f1', panel: 'alerts', x: 10, y: 10, w: 300, h: 300 }] });
  await f.D.closePanels(['alerts']);
  assert.equal(f.ws.floats.length, 0);
  f.toasts.at(-1).action.on();
  assert.deepEqual(f.ws.floats.map((x) => x.id), ['f1']);
  assert.equal(f.D.restore({ ws: f.ws.id, panel: 'alerts', fl: { id: 'f2', panel: 'alerts' } }), false, 'open again: nothing');

  // Everything closed: the restore makes a root group with the old id.
  const one = desk({ root: g('solo', 'depth') });
  await one.D.closePanel('depth');
  assert.equal(fresh(show(one.ws.root)), 'N[]');
  one.toasts.at(-1).action.on();
  assert.equal(show(one.ws.root), 'solo[depth]');
});

test('transactions: a damaged tree is repaired first, an invalid change is undone, required panels come back', () => {
  const shared = g('s', 'depth');
  const e = desk({ root: h(shared, v(g('c', 'chart'), g('p', 'positions')), g('t', 'ticket', 'chart')) });
  assert.ok(validate(e.ws).length > 0, 'damaged: the chart twice');
  assert.equal(e.D.addToGroup('s', 'trades'), true);
  assert.deepEqual(validate(e.ws), []);
  assert.equal(K.openPanels(e.ws).filter((p) => p === 'chart').length, 1);

  const logged = guardLog.length;
  const snap = JSON.stringify(e.ws.root);
  assert.equal(e.D.layoutChange((ws) => { K.groupById(ws.root, 's').panels.push('chart'); }, 'test'), false);
  assert.equal(JSON.stringify(e.ws.root), snap, 'an invalid change is undone');
  assert.equal(e.toasts.at(-1).text, 'That layout change was not valid and was undone');
  assert.equal(guardLog.length, logged + 1);
  assert.equal(guardLog.at(-1).what, 'test');
  assert.equal(e.D.layoutChange(() => { throw new Error('boom'); }, 'boom'), false, 'a throwing change is undone too');
  assert.equal(JSON.stringify(e.ws.root), snap);

  // A change that drops the positions panel gets it put back, with a toast.
  assert.equal(e.D.layoutChange((ws) => { ws.root = K.removePanel(ws.root, 'positions'); }, 'drop'), true);
  assert.ok(K.openPanels(e.ws).includes('positions'));
  assert.equal(e.toasts.at(-1).text, 'Positions / Orders put back at its default place');

  // Undo steps only for real changes; the relayout hook runs 40 ms later.
  const depth = undoDepth(e.ws);
  e.D.layoutChange(() => {}, 'nothing');
  assert.equal(undoDepth(e.ws), depth);
  assert.ok(e.timers.every(([, ms]) => ms === 40));
  assert.ok(popUndo(e.ws).root);
  assert.deepEqual(e.D.validate(), []);
});

test('adding, renaming, duplicating and the published global', () => {
  const made = [];
  const e = desk({ root: trader(), kit: { duplicate: (p, open) => (p.startsWith('chart') && !open.includes('chart@2') ? 'chart@2' : null), onDuplicate: (a, b) => made.push([a, b]), title: (p) => ({ chart: 'BTC/USDT · 15m' })[p] } });
  assert.equal(e.D.title('chart'), 'BTC/USDT · 15m');
  assert.equal(e.D.title('depth'), 'depth');
  assert.equal(e.D.duplicatePanel('gb', 'chart'), true);
  assert.deepEqual(made, [['chart', 'chart@2']]);
  assert.equal(show(K.groupById(e.ws.root, 'gb')), 'gb[chart,chart@2]@1');
  assert.equal(e.D.duplicatePanel('ge', 'depth'), false);
  assert.equal(e.toasts.at(-1).text, 'Only charts and multi-charts can be duplicated');
  assert.equal(e.D.addPanel('alerts'), true);
  assert.equal(show(K.groupById(e.ws.root, 'ga')), 'ga[markets,tiles,alerts]@2');
  assert.equal(e.D.addPanel('orders'), true);
  assert.equal(K.groupById(e.ws.root, 'gc').active, 1, 'an open panel is revealed, not added twice');
  assert.equal(e.D.renamePanel('chart@2', 'chart@3'), true);
  assert.equal(e.D.renamePanel('chart@3', 'chart'), false, 'a name in use is refused');
  assert.ok(K.openPanels(e.ws).includes('chart@3'));

  const win = {};
  const arr = K.publishDock(e.D, win);
  assert.deepEqual(Object.keys(arr).sort(), ['dockBack', 'drop', 'float', 'noRoom', 'popOut', 'toggleFloat', 'validate']);
  assert.equal(arr.float('depth'), true);
  assert.equal(arr.dockBack('depth'), true);
  assert.deepEqual(arr.validate(), []);
});
