// The layout model: validation texts, repair of damaged trees, the tools
// migration, essential groups, undo, presets per device class and the
// workspace store with its first-run hold.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { signal } from '@preact/signals-core';
import * as L from '../../web/src/core/layout.js';

const T = (id, panels, active = 0) => ({ t: 'tabs', id, panels, active });
const S = (dir, sizes, ...kids) => ({ t: 'split', dir, sizes, kids });

class MemStorage {
  constructor(init = {}) {
    this.m = new Map(Object.entries(init));
    this.fail = false;
  }
  getItem(k) {
    return this.m.has(k) ? this.m.get(k) : null;
  }
  setItem(k, v) {
    if (this.fail) throw new Error('QuotaExceededError');
    this.m.set(k, String(v));
  }
  removeItem(k) {
    this.m.delete(k);
  }
}

// Panels of a tree in walk order, groups as arrays: a compact picture of a layout.
const shape = (n) => (n.t === 'tabs' ? n.panels : { [n.dir]: n.sizes, kids: n.kids.map(shape) });

test('validation names each problem in the order met', () => {
  const shared = T('s', ['depth']);
  const deep = (n) => (n === 0 ? T('leaf', ['x']) : S('h', [0, 0], deep(n - 1), T('d' + n, ['p' + n])));
  const rows = [
    ['no root', {}, ['no root']],
    ['empty root group is an empty workspace', { root: T('a', []) }, []],
    ['a valid tree', { root: S('h', [300, 0], T('a', ['chart']), T('b', ['ticket'])) }, []],
    ['bad node kind', { root: S('h', [0, 0], T('a', ['x']), { t: 'box' }) }, ['bad node']],
    ['missing kid', { root: S('h', [0, 0], T('a', ['x']), null) }, ['bad node']],
    ['shared reference', { root: S('v', [0, 0], shared, shared) }, ['same node object twice (shared reference)']],
    ['group id twice', { root: S('v', [0, 0], T('a', ['x']), T('a', ['y'])) }, ['group id twice: a']],
    ['empty inner group', { root: S('v', [0, 0], T('a', ['x']), T('b', [])) }, ['empty group b']],
    ['active out of range', { root: S('v', [0, 0], T('a', ['x'], 1), T('b', ['y'], -1)) }, ['active out of range in a', 'active out of range in b']],
    ['non-integer active', { root: T('a', ['x', 'y'], 0.5) }, ['active out of range in a']],
    ['one-kid split with short sizes', { root: S('h', [0, 0], T('a', ['x'])) }, ['split with 1 kid(s)', 'split sizes/kids mismatch']],
    ['panel twice across groups and floats', { root: S('h', [0, 0], T('a', ['chart', 'ticket']), T('b', ['chart'])), floats: [{ id: 'f', panel: 'ticket' }] }, ['panel twice: chart', 'panel twice: ticket']],
    ['depth 12 is allowed', { root: deep(12) }, []],
    ['deeper than 12: each too-deep node once, its subtree unwalked', { root: deep(13) }, ['tree too deep', 'tree too deep']],
    ['too deep below a split', { root: deep(14) }, ['tree too deep', 'tree too deep']],
  ];
  for (const [name, ws, want] of rows) assert.deepEqual(L.validate(ws), want, name);
});

test('repair keeps the first occurrence, drops emptied groups and collapses one-kid splits', () => {
  const ws = {
    id: 'w',
    root: S('h', [320, 0, -5], T('a', ['markets', 'chart']), S('v', [0, 230], T('b', ['chart']), T('c', ['positions', 'orders'], 7)), T('a', ['depth'], 'x')),
    floats: [{ id: 'f1', panel: 'orders' }, { id: 'f2', panel: 'alerts' }, { id: 'f3', panel: 'alerts' }],
  };
  L.repair(ws);
  assert.deepEqual(shape(ws.root), { h: [320, 0, 0], kids: [['markets', 'chart'], ['positions', 'orders'], ['depth']] });
  const [a, c, dup] = ws.root.kids;
  assert.equal(a.id, 'a');
  assert.equal(c.active, 1, 'active clamped into the panels');
  assert.notEqual(dup.id, 'a', 'a reused group id is renewed');
  assert.equal(dup.active, 0, 'a non-numeric active counts as 0');
  assert.deepEqual(ws.floats.map((f) => f.id), ['f2'], 'floats already in the tree or kept go');
  assert.deepEqual(L.validate(ws), []);
});

test('repair of degenerate roots and shared nodes', () => {
  const rows = [
    ['every group empty', S('h', [0, 0], T('a', []), S('v', [0, 0], T('b', []), T('c', []))), (r) => r.t === 'tabs' && r.panels.length === 0 && /^g/.test(r.id)],
    ['root of a wrong kind', { t: 'grid' }, (r) => r.t === 'tabs' && r.panels.length === 0],
    ['split left with one kid', S('h', [0, 0], T('a', ['x']), T('b', ['x'])), (r) => r.t === 'tabs' && r.id === 'a'],
    ['active truncated', T('a', ['x', 'y', 'z'], 1.9), (r) => r.active === 1],
  ];
  for (const [name, root, ok] of rows) {
    const ws = { id: 'w', root };
    L.repair(ws);
    assert.ok(ok(ws.root), name + ': ' + JSON.stringify(ws.root));
    assert.deepEqual(L.validate(ws), [], name);
  }
  const shared = T('s', ['depth']);
  const ws = { id: 'w', root: S('v', [0, 0], shared, shared) };
  L.repair(ws);
  assert.deepEqual(shape(ws.root), ['depth'], 'the second copy of a shared group loses its panel');
  assert.notEqual(ws.root, shared, 'repair works on a copy');
});

test('tools panels migrate to alerts once, keeping the active panel', () => {
  const rows = [
    ['tools becomes alerts', [T('a', ['chart', 'tools'], 1)], [['chart', 'alerts']], [1]],
    ['tools@arg becomes alerts', [T('a', ['tools@calc'])], [['alerts']], [0]],
    ['alerts elsewhere: tools goes', [T('a', ['tools', 'chart'], 1), T('b', ['alerts'])], [['chart'], ['alerts']], [0, 0]],
    ['two tools panels: the second goes', [T('a', ['tools', 'x', 'tools@2'], 1)], [['alerts', 'x']], [1]],
  ];
  for (const [name, groups, want, active] of rows) {
    const ws = { id: 'w', root: groups.length === 1 ? groups[0] : S('h', groups.map(() => 0), ...groups), floats: [] };
    L.migrateTools(ws);
    const gs = L.groupsOf(ws.root);
    assert.deepEqual(gs.map((x) => x.panels), want, name);
    assert.deepEqual(gs.map((x) => x.active), active, name);
  }
  const ws = { id: 'w', root: T('a', ['chart']), floats: [{ id: 'f', panel: 'tools@x' }] };
  L.migrateTools(ws);
  assert.equal(ws.floats[0].panel, 'alerts');
});

test('essential groups are added where each belongs', () => {
  const base = () => ({ id: 'w', root: T('a', ['markets']) });
  let ws = base();
  assert.deepEqual(L.ensureEssentials(ws, ['positions', 'ticket', 'chart']), ['Positions / Orders', 'Order ticket', 'Chart']);
  // chart wraps last: new group above, the ticket split below.
  assert.deepEqual(shape(ws.root), { v: [0, 0], kids: [['chart@M15'], { h: [0, 300], kids: [{ v: [0, 230], kids: [['markets'], ['positions']] }, ['ticket']] }] });
  assert.deepEqual(ws.charts, {});
  assert.deepEqual(L.validate(ws), []);

  ws = { id: 'w', root: T('a', []) };
  assert.deepEqual(L.ensureEssentials(ws, ['ticket']), ['Order ticket']);
  assert.deepEqual(shape(ws.root), ['ticket'], 'an empty workspace gets the group as its root');

  ws = { id: 'w', root: S('h', [0, 0], T('a', ['orders']), T('b', ['quick'])), floats: [{ id: 'f', panel: 'multichart@2x2' }] };
  assert.deepEqual(L.ensureEssentials(ws, ['positions', 'ticket', 'chart']), [], 'a kind of each guard is enough, floats count');
  ws = base();
  assert.deepEqual(L.ensureEssentials(ws, ['positions', 'chart'], ['chart']), ['Positions / Orders'], 'skipped guards stay out');
  assert.deepEqual(L.guardKeys({ root: S('h', [0, 0], T('a', ['monitor']), T('b', ['chart@H1'])) }), ['positions', 'chart']);
});

test('the guard log keeps the last 30 records', () => {
  const warn = console.warn;
  const lines = [];
  console.warn = (...a) => lines.push(a.join(' '));
  try {
    for (let i = 0; i < 35; i++) L.guardNote('repair w' + i, ['bad node', 'panel twice: x'], i);
  } finally {
    console.warn = warn;
  }
  assert.equal(L.guardLog.length, 30);
  assert.equal(L.guardLog[0].what, 'repair w5');
  assert.equal(lines[0], '[ws-guard] repair w0 bad node; panel twice: x');
});

test('undo keeps 20 distinct snapshots per workspace and restores library marks', () => {
  const storage = new MemStorage();
  const ws = { id: 'u1', name: 'Mine', base: 'trader', root: T('a', ['chart']), floats: [], charts: { a: 1 }, lid: 'L1', lsig: 'sig' };
  L.pushUndo(ws, undefined, storage);
  L.pushUndo(ws, undefined, storage);
  assert.equal(L.undoDepth(ws), 1, 'an unchanged root and floats is not pushed twice');
  assert.ok(JSON.parse(storage.getItem('vlt.pro2.autosnap.u1')).root, 'every push is written as the autosnap');
  for (let i = 0; i < 25; i++) {
    ws.root = T('a', ['chart', 'p' + i]);
    L.pushUndo(ws, undefined, storage);
  }
  assert.equal(L.undoDepth(ws), 20);
  const snap = L.popUndo(ws);
  assert.deepEqual(snap.root.panels, ['chart', 'p24']);
  snap.root.panels.push('mutated');
  assert.deepEqual(ws.root.panels, ['chart', 'p24'], 'snapshots are deep copies');

  const old = L.takeSnapshot({ id: 'u1', root: T('z', ['depth']), floats: [], name: 'Old', base: 'scalp' });
  L.restoreSnapshot(ws, old);
  assert.deepEqual([ws.root.panels, ws.name, ws.base, 'lid' in ws, 'lsig' in ws], [['depth'], 'Old', 'scalp', false, false]);
  assert.equal(L.popUndo({ id: 'nobody' }), null);
  storage.fail = true;
  ws.root = T('a', ['x']);
  assert.doesNotThrow(() => L.pushUndo(ws, undefined, storage), 'a full storage keeps the stack only');
});

test('presets per device class', () => {
  const win = { width: 1440, height: 900 };
  assert.deepEqual(L.presetIds('desk'), ['trader', 'charts', 'scalp', 'plan', 'board']);
  assert.deepEqual(L.presetIds('phone'), ['trader', 'charts', 'scalp', 'plan', 'board']);
  assert.deepEqual(L.presetIds('tab-l'), ['trader', 'charts', 'scalp', 'board']);
  assert.deepEqual(L.presetIds('tab-p'), ['trader', 'charts', 'scalp']);
  const trader = L.preset('desk', 'trader', win);
  assert.deepEqual(shape(trader.root), {
    h: [320, 0, 300],
    kids: [{ v: [0, 260], kids: [['markets', 'tiles'], ['account', 'alerts']] }, { v: [0, 230], kids: [['chart'], ['positions', 'orders', 'history', 'journal']] }, { v: [0, 280], kids: [['ticket'], ['depth', 'trades']] }],
  });
  assert.deepEqual([trader.id, trader.name, trader.base, trader.floats], ['trader', 'Trader', 'trader', []]);
  for (const device of ['desk', 'tab-l', 'tab-p']) {
    for (const ws of L.presets(device, win)) {
      assert.deepEqual(L.validate(ws), [], device + ' ' + ws.id);
      assert.ok(L.groupsOf(ws.root).every((x) => x.active === 0 && /^g[0-9a-z]+$/.test(x.id)));
    }
  }
  assert.equal(L.preset('desk', 'plan', win).name, 'Plan and review');
  assert.equal(L.preset('tab-p', 'plan', win), null);
  const sizes = [
    ['tab-l', 'trader', { width: 1099, height: 800 }, [250, 0, 300]],
    ['tab-l', 'trader', { width: 1100, height: 800 }, [280, 0, 320]],
    ['tab-p', 'trader', { width: 800, height: 1099 }, [0, 310]],
    ['tab-p', 'trader', { width: 800, height: 1100 }, [0, 390]],
    ['tab-p', 'charts', { width: 800, height: 1300 }, [0, 470]],
    ['tab-p', 'scalp', { width: 800, height: 1300 }, [0, 240]],
  ];
  for (const [device, id, w, want] of sizes) assert.deepEqual(L.preset(device, id, w).root.sizes, want, `${device} ${id} ${JSON.stringify(w)}`);
  const a = L.newGroupId(1000);
  const b = L.newGroupId(1000);
  assert.notEqual(a, b);
  assert.ok(a.startsWith('g' + (1000).toString(36)));
});

test('panel kinds, dock classes and storage keys', () => {
  const rows = [
    ['chart@M15', 'chart', 'chart'],
    ['multichart@3x2', 'multichart', 'chart'],
    ['journal', 'journal', 'document'],
    ['tools@x', 'tools', 'document'],
    ['depth', 'depth', 'trade'],
    ['ticket', 'ticket', 'trade'],
  ];
  for (const [id, kind, cls] of rows) assert.deepEqual([L.panelKind(id), L.dockClass(id)], [kind, cls], id);
  assert.deepEqual(L.allowedZones('document'), ['left', 'right', 'top', 'bottom', 'center', 'bar']);
  assert.deepEqual(['desk', 'phone', 'phone-land', 'tab-l', 'tab-p'].map(L.storageKey), ['vlt.pro2.layouts.v2', 'vlt.pro2.layouts.v2', 'vlt.pro2.layouts.v2', 'vlt.pro2.layouts.v2.tl', 'vlt.pro2.layouts.v2.tp']);
});

test('loading a stored list drops unusable entries, repairs damaged ones, and falls back to presets', () => {
  const good = { id: 'mine', name: 'Mine', root: S('h', [0, 0], T('a', ['chart', 'tools']), T('b', ['chart'])) };
  const rows = [
    ['one valid, one rootless', { list: [good, { id: 'x' }, { id: 7, root: T('q', ['z']) }, { id: 'y', root: { t: 'grid' } }], active: 'mine' }, ['mine'], 'mine', false],
    ['no valid entry', { list: [{ id: 'x' }] }, ['trader', 'charts', 'scalp', 'plan', 'board'], 'trader', false],
    ['not an object', 'nonsense', ['trader', 'charts', 'scalp', 'plan', 'board'], 'trader', false],
  ];
  const warn = console.warn;
  console.warn = () => {};
  try {
    for (const [name, stored, ids, active, firstRun] of rows) {
      const raw = typeof stored === 'string' ? stored : JSON.stringify(stored);
      const r = L.loadStore(raw, 'desk');
      assert.deepEqual(r.store.list.map((w) => w.id), ids, name);
      assert.equal(r.store.active, active, name);
      assert.equal(r.firstRun, firstRun, name);
    }
    const { store } = L.loadStore(JSON.stringify({ list: [good], active: 'mine' }), 'desk');
    const ws = store.list[0];
    assert.deepEqual(shape(ws.root), ['chart', 'alerts'], 'the second chart goes, its group collapses into the split');
    assert.deepEqual(ws.floats, []);
  } finally {
    console.warn = warn;
  }
  assert.equal(L.loadStore(null, 'desk').firstRun, true, 'an absent desktop key starts the first run');
  assert.equal(L.loadStore(null, 'tab-l').firstRun, false);
  assert.deepEqual(L.loadStore(null, 'tab-p').store.list.map((w) => w.id), ['trader', 'charts', 'scalp']);
});

test('open and current workspaces', () => {
  const list = [{ id: 'a', closed: true }, { id: 'b' }, { id: 'c' }];
  assert.deepEqual(L.openWorkspaces({ list }).map((w) => w.id), ['b', 'c']);
  assert.equal(L.currentWorkspace({ list, active: 'c' }).id, 'c');
  assert.equal(L.currentWorkspace({ list, active: 'a' }).id, 'b', 'a closed active falls to the first open');
  const closed = [{ id: 'a', closed: true }, { id: 'b', closed: true }];
  assert.deepEqual(L.openWorkspaces({ list: closed }).map((w) => w.id), ['a']);
  assert.equal(L.currentWorkspace({ list: [], active: 'x' }), null);
});

// A store over a fake clock and timer so the hold runs without waiting.
function harness({ stored = {}, authed = true, mode = 'loading', device = 'desk' } = {}) {
  const storage = new MemStorage(stored);
  const clock = { t: 0, mode, authed };
  const timers = new Map();
  let next = 1;
  const dev = signal(device);
  const events = new EventTarget();
  const ws = L.createWorkspaceStore(dev, {
    storage,
    events,
    now: () => clock.t,
    setInterval: (fn) => (timers.set(next, fn), next++),
    clearInterval: (id) => timers.delete(id),
    authed: () => clock.authed,
    acctMode: () => {
      if (clock.mode === 'throw') throw new Error('no account store');
      return clock.mode;
    },
    window: () => ({ width: 1440, height: 900 }),
  });
  const tick = (ms = L.WATCH_MS) => {
    clock.t += ms;
    for (const fn of [...timers.values()]) fn();
  };
  return { storage, clock, timers, dev, ws, tick, events };
}
const KEY = 'vlt.pro2.layouts.v2';

test('first run holds desktop saves until the account store settles', () => {
  const settleWays = [
    ['synced', (h) => (h.clock.mode = 'synced')],
    ['off', (h) => (h.clock.mode = 'off')],
    ['error', (h) => (h.clock.mode = 'error')],
    ['a failing ask', (h) => (h.clock.mode = 'throw')],
    ['signed out', (h) => (h.clock.authed = false)],
    ['9 s after load', (h) => (h.clock.t = L.HOLD_MS + 1)],
  ];
  for (const [name, settle] of settleWays) {
    const h = harness();
    assert.equal(h.ws.holding(), true, name);
    const edited = { ...h.ws.store.value, active: 'scalp' };
    assert.equal(h.ws.save(edited), false, name + ': held');
    assert.equal(h.storage.getItem(KEY), null, name + ': nothing written while held');
    assert.equal(h.ws.store.value.active, 'scalp', name + ': kept in memory');
    assert.equal(h.ws.pending(), true);
    h.tick();
    assert.equal(h.storage.getItem(KEY), null, name + ': still unsettled');
    settle(h);
    h.tick();
    assert.equal(JSON.parse(h.storage.getItem(KEY)).active, 'scalp', name + ': the pending save is written');
    assert.equal(h.ws.holding(), false);
    assert.equal(h.timers.size, 0, name + ': the watch stops');
  }
});

test('workspaces arriving from the account during the hold win over the pending save', () => {
  const h = harness();
  h.ws.save({ ...h.ws.store.value, active: 'charts' });
  const arrived = { list: [{ id: 'acct', name: 'From account', root: T('a', ['chart']) }], active: 'acct' };
  h.storage.setItem(KEY, JSON.stringify(arrived));
  h.clock.mode = 'synced';
  h.tick();
  assert.deepEqual(h.ws.store.value.list.map((w) => w.id), ['acct']);
  assert.equal(JSON.parse(h.storage.getItem(KEY)).active, 'acct', 'the pending save does not overwrite them');
});

test('saves outside the hold write at once; a failing write keeps the value', () => {
  const stored = { [KEY]: JSON.stringify({ list: [{ id: 'a', root: T('g1', ['chart']) }], active: 'a' }) };
  const h = harness({ stored });
  assert.equal(h.ws.holding(), false, 'a present key is no first run');
  const list = h.ws.store.value.list;
  h.ws.save({ ...h.ws.store.value, active: 'a' });
  assert.notEqual(h.ws.store.value.list, list, 'a save gives a new list array');
  h.storage.fail = true;
  assert.doesNotThrow(() => h.ws.save({ ...h.ws.store.value, active: 'zzz' }));
  assert.equal(h.ws.store.value.active, 'zzz');

  const held = harness();
  held.clock.mode = 'synced';
  assert.equal(held.ws.save(), true, 'a settled account store does not hold');
  assert.ok(held.storage.getItem(KEY));
  assert.equal(held.ws.holding(), false);
});

test('reload keeps the active workspace when it is still open, and a turned tablet reads its own key', () => {
  const list = (ids) => ids.map((id) => ({ id, root: T('g' + id, ['chart']) }));
  const h = harness({ stored: { [KEY]: JSON.stringify({ list: list(['a', 'b']), active: 'a' }) } });
  h.ws.store.value = { ...h.ws.store.value, active: 'b' };
  h.storage.setItem(KEY, JSON.stringify({ list: list(['a', 'b', 'c']), active: 'a' }));
  h.ws.reload();
  assert.deepEqual([h.ws.store.value.list.length, h.ws.store.value.active], [3, 'b']);
  const same = h.ws.store.value;
  h.ws.reload();
  assert.equal(h.ws.store.value, same, 'an unchanged key leaves the store alone');
  h.storage.setItem(KEY, JSON.stringify({ list: [{ ...list(['b'])[0], closed: true }, ...list(['c'])], active: 'c' }));
  h.ws.reload();
  assert.equal(h.ws.store.value.active, 'c', 'a closed active is not kept');

  h.storage.setItem(KEY, JSON.stringify({ list: list(['x', 'y']), active: 'y' }));
  const other = new Event('storage');
  other.key = KEY + '.tl';
  h.events.dispatchEvent(other);
  assert.equal(h.ws.store.value.active, 'c', "another device's key is not this store's");
  const mine = new Event('storage');
  mine.key = KEY;
  h.events.dispatchEvent(mine);
  assert.deepEqual(h.ws.store.value.list.map((w) => w.id), ['x', 'y'], 'a write from another window reloads');

  const t = harness({ device: 'tab-l', stored: { [KEY + '.tp']: JSON.stringify({ list: list(['portrait']), active: 'portrait' }) } });
  assert.deepEqual(t.ws.store.value.list.map((w) => w.id), ['trader', 'charts', 'scalp', 'board']);
  assert.equal(t.ws.holding(), false, 'tablets have no first-run hold');
  t.dev.value = 'tab-p';
  assert.deepEqual(t.ws.store.value.list.map((w) => w.id), ['portrait']);
  t.ws.save({ ...t.ws.store.value, active: 'portrait' });
  assert.equal(t.storage.getItem(KEY), null, 'the portrait store writes its own key');
  assert.ok(t.storage.getItem(KEY + '.tp'));
  t.ws.dispose();
});

test("a preset's name follows the language; a name the trader typed stays as typed", async () => {
  const i18n = await import('../../web/src/core/i18n.js');
  await i18n.setLanguage('en');
  const [trader, charts] = L.presets('desk');
  const legacyEnglish = { ...trader, named: undefined, name: 'Trader' };
  const typed = { ...charts, name: 'My BTC', named: true };
  const legacyTyped = { ...charts, name: 'Swing', named: undefined };
  const typedAsDefault = { ...trader, name: 'Trader', named: true };
  await i18n.setLanguage('ar');
  const rows = [
    [trader, 'المتداول'],
    [legacyEnglish, 'المتداول'],
    [typed, 'My BTC'],
    [legacyTyped, 'Swing'],
    [typedAsDefault, 'Trader'],
    [{ id: 'w-7', name: 'Scalps', base: 'scalp' }, 'Scalps'],
  ];
  for (const [ws, want] of rows) assert.equal(L.workspaceName(ws), want, JSON.stringify([ws.id, ws.name, ws.named]));
  await i18n.setLanguage('en');
  assert.equal(L.workspaceName({ ...trader, name: 'المتداول' }), 'Trader', 'a preset made in Arabic reads English again');
});
