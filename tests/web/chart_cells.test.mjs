// Chart cells, chart panels and the grid: the timeframe tables and pinned
// lists, candle overrides, the veil, health and timeframe tug decisions, the
// drag-to-order ghost, the price axis inset of the chips, chart ids and link groups, grid normalisation and the
// moving-average lists.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as R from '../../web/src/views/chart/rules.js';

test('timeframe ids, labels and resolutions map both ways', () => {
  const rows = [
    ['M1', '1m', '1m', '1'], ['M5', '5m', '5m', '5'], ['M15', '15m', '15m', '15'], ['M30', '30m', '30m', '30'],
    ['H1', '1H', '1h', '60'], ['H4', '4H', '4h', '240'], ['D1', '1D', '1D', '1D'], ['D3', '3D', '3D', '4320'], ['W1', '1W', '1W', '1W'],
  ];
  for (const [id, stored, shown, res] of rows) {
    assert.equal(R.tfStorageLabel(id), stored, id);
    assert.equal(R.tfLabel(id), shown, id);
    assert.equal(R.tfRes(id), res, id);
    assert.equal(R.resTf(res), id, res);
    assert.equal(R.tfFromLabel(stored), id, stored);
  }
  for (const [res, id] of [['D', 'D1'], ['W', 'W1'], ['3D', 'D3'], ['120', null], ['', null], [null, null]]) assert.equal(R.resTf(res), id, String(res));
  assert.equal(R.sameRes('D', '1D'), true);
  assert.equal(R.sameRes('60', '240'), false);
  assert.equal(R.tfFromLabel('1h'), null, 'the shown label is not a storage label');
});

test('pinned timeframes: stored order, defaults, phone limit and the current one', () => {
  const cases = [
    [null, false, R.TF_IDS],
    ['not json', true, ['M15', 'H1', 'H4', 'D1', 'D3']],
    ['[]', false, R.TF_IDS],
    ['["4H","1m","bogus"]', false, ['M1', 'H4']],
  ];
  for (const [raw, phone, want] of cases) assert.deepEqual(R.readPinned(raw, phone), want, String(raw));
  assert.equal(R.writePinned(['H4', 'M1']), '["1m","4H"]');
  // A sixth pinned one on a phone is kept but not shown; the current one always is.
  const six = ['M1', 'M5', 'M15', 'H1', 'H4', 'D1'];
  assert.deepEqual(R.tfList(six, 'M15', true), ['M1', 'M5', 'M15', 'H1', 'H4']);
  assert.deepEqual(R.tfList(six, 'D1', true), ['M1', 'M5', 'M15', 'H1', 'H4', 'D1']);
  assert.deepEqual(R.tfList(['H1'], 'W1', false), ['H1', 'W1']);
  // The last pinned one cannot be unpinned.
  assert.deepEqual(R.togglePin(['H1'], 'H1'), ['H1']);
  assert.deepEqual(R.togglePin(['H1', 'M5'], 'H1'), ['M5']);
  assert.deepEqual(R.togglePin(['H4'], 'M1'), ['M1', 'H4']);
});

test('candle palettes give the candle and volume overrides over the data layer', () => {
  const o = R.candleOverrides('light', 'blind');
  assert.equal(o['mainSeriesProperties.candleStyle.upColor'], '#0072B2');
  assert.equal(o['mainSeriesProperties.candleStyle.wickDownColor'], '#D55E00');
  assert.equal(o['volume.volume.color.0'], 'rgba(213,94,0,0.5)');
  assert.equal(o['volume.volume.color.1'], 'rgba(0,114,178,0.5)');
  assert.equal(R.candleOverrides('dark', 'nonsense')['mainSeriesProperties.candleStyle.upColor'], '#00D68F', 'unknown palette reads as classic');
  const base = { 'paneProperties.background': '#0B0E11', 'mainSeriesProperties.candleStyle.upColor': '#00D68F' };
  const all = R.chartOverrides(base, 'dark', 'classic');
  assert.equal(all['paneProperties.background'], '#0B0E11');
  const diff = R.chartOverrides(base, 'dark', 'classic', true);
  assert.equal('mainSeriesProperties.candleStyle.upColor' in diff, false, 'equal to the data layer: not re-applied');
  assert.equal('paneProperties.background' in diff, false);
  assert.equal(diff['mainSeriesProperties.candleStyle.downColor'], '#F6465D');
});

test('the veil lifts on load at the right timeframe, on timeouts, and sooner when signed out', () => {
  const at = (o) => R.veilStep({ now: 0, since: 0, readyAt: null, loadedAt: null, chartRes: '15', tf: 'M15', signedIn: false, ...o });
  const cases = [
    [{ now: 5000 }, 'wait', 'not ready yet'],
    [{ now: 10001 }, 'off', 'ten seconds without a ready widget'],
    [{ now: 9500, readyAt: 400, loadedAt: 9400, chartRes: '60' }, 'off', 'nine seconds after ready'],
    [{ now: 1200, readyAt: 1000, loadedAt: 1100 }, 'wait', 'loaded less than 150 ms ago'],
    [{ now: 1300, readyAt: 1000, loadedAt: 1100 }, 'off', 'loaded at the cell timeframe'],
    [{ now: 1300, readyAt: 1000, loadedAt: 1100, chartRes: '60' }, 'wait', 'loaded at another timeframe'],
    [{ now: 1300, readyAt: 1000, loadedAt: 1100, chartRes: '1D', tf: 'D1' }, 'off', 'same timeframe written another way'],
    [{ now: 1299, readyAt: 1000 }, 'wait', 'signed out, before 300 ms'],
    [{ now: 1300, readyAt: 1000 }, 'off', 'signed out, 300 ms after ready'],
    [{ now: 3000, readyAt: 1000, signedIn: true }, 'wait', 'signed in waits longer'],
    [{ now: 3200, readyAt: 1000, signedIn: true }, 'off', 'signed in, 2,200 ms after ready'],
  ];
  for (const [o, want, why] of cases) assert.equal(at(o), want, why);
  assert.deepEqual([300, 519, 520, 899, 900].map(R.markSize), [40, 40, 64, 64, 96]);
});

test('health: a blank frame is remounted after 3 s blank and 4 s since mount, a replaced one at once', () => {
  const cases = [
    [{ healthy: true, now: 9000, blankSince: 5000, mountedAt: 0 }, { blankSince: null, remount: false }],
    [{ healthy: false, now: 2000, blankSince: null, mountedAt: 0 }, { blankSince: 2000, remount: false }],
    [{ healthy: false, now: 5000, blankSince: 2000, mountedAt: 0 }, { blankSince: 2000, remount: false }],
    [{ healthy: false, now: 5001, blankSince: 2000, mountedAt: 0 }, { blankSince: 2000, remount: true }],
    [{ healthy: false, now: 5001, blankSince: 1000, mountedAt: 1500 }, { blankSince: 1000, remount: false }],
    // A frame whose window was replaced after it drew: at once, once 4 s have passed since mount.
    [{ healthy: false, lost: true, now: 9000, blankSince: null, mountedAt: 0 }, { blankSince: 9000, remount: true }],
    [{ healthy: false, lost: true, now: 3000, blankSince: null, mountedAt: 0 }, { blankSince: 3000, remount: false }],
  ];
  for (const [s, want] of cases) assert.deepEqual(R.healthStep(s), want, JSON.stringify(s));
  const w1 = {};
  const w2 = {};
  const frames = [
    [{ iframe: null }, false],
    [{ iframe: {}, win: w2, seenWin: w1, loaded: true, canvas: true }, false],
    [{ iframe: {}, win: w1, seenWin: null, loaded: true, canvas: false }, false],
    [{ iframe: {}, win: w1, seenWin: null, loaded: false, canvas: false }, true],
    [{ iframe: {}, win: w1, seenWin: w1, loaded: true, canvas: true }, true],
  ];
  for (const [f, want] of frames) assert.equal(R.frameLooksHealthy(f), want, JSON.stringify(f));
});

test('timeframe tug: the terminal wins for 12 s after it set one, tfAuth for 6 s after mount', () => {
  const s = (o) => ({ chartRes: '60', tf: 'M15', now: 20000, setAt: null, mountedAt: 0, tfAuth: false, ...o });
  assert.equal(R.tfReconcile(s({ chartRes: '15' })), null);
  assert.deepEqual(R.tfReconcile(s({ setAt: 9000 })), { push: true });
  assert.deepEqual(R.tfReconcile(s({ setAt: 8000 })), { adopt: 'H1' });
  assert.deepEqual(R.tfReconcile(s({ tfAuth: true, mountedAt: 15000 })), { push: true });
  assert.deepEqual(R.tfReconcile(s({ tfAuth: true, mountedAt: 14000 })), { adopt: 'H1' });
  assert.equal(R.tfReconcile(s({ chartRes: '120' })), null, 'an unknown resolution is not adopted');
  assert.deepEqual(R.tfFromWidget({ chartRes: '60', tf: 'M15', now: 3000, mountedAt: 0, tfAuth: true }), { push: true });
  assert.deepEqual(R.tfFromWidget({ chartRes: '60', tf: 'M15', now: 7000, mountedAt: 0, tfAuth: true }), { adopt: 'H1' });
  assert.equal(R.tfFromWidget({ chartRes: '15', tf: 'M15', now: 7000, mountedAt: 0, tfAuth: true }), null);
  // Both read the same way: a set 11 s ago wins, the mount window counts from a widget ready later than the mount.
  for (const [o, want] of [
    [{ setAt: 9000 }, { push: true }],
    [{ tfAuth: true, mountedAt: 5000, readyAt: 15000 }, { push: true }],
    [{ tfAuth: true, mountedAt: 5000, readyAt: 14000 }, { adopt: 'H1' }],
    [{ tfAuth: false, mountedAt: 5000, readyAt: 19000 }, { adopt: 'H1' }],
  ]) {
    assert.deepEqual(R.tfReconcile(s(o)), want, 'health check ' + JSON.stringify(o));
    assert.deepEqual(R.tfFromWidget(s(o)), want, 'widget report ' + JSON.stringify(o));
  }
});

test('drag-to-order: price under the pointer, where a ghost may stand, and what a release sends', () => {
  const range = { top: 110, bottom: 90 };
  assert.equal(R.priceAt(0, 228, range), 110);
  assert.equal(R.priceAt(100, 228, range), 100);
  assert.equal(R.priceAt(250, 228, range), 90, 'clamped to the bottom');
  assert.equal(R.priceAt(50, 20, range), null, 'no plot');
  const fits = [
    [[100, 100, 400, 300], true],
    [[100, 271.5, 400, 300], true],
    [[100, 272, 400, 300], false], // over the time axis
    [[340, 100, 400, 300], false], // over the price axis
    [[0, 100, 400, 300], false],
  ];
  for (const [a, want] of fits) assert.equal(R.ghostFits(...a), want, a.join(','));
  const outcomes = [
    [{ committed: true, moved: false, ghost: null }, 'market'],
    [{ committed: true, moved: true, ghost: { price: 1 } }, 'order'],
    [{ committed: true, moved: true, ghost: null }, null],
    [{ committed: false, moved: true, ghost: { price: 1 } }, null],
  ];
  for (const [o, want] of outcomes) assert.equal(R.dragOutcome(o), want, JSON.stringify(o));
});

test('price axis inset: measured axis or 68 px, plus the gap to the parent; chips go left when they crowd it', () => {
  const insets = [
    [{ axisW: 54.4, parentRight: 800, hostRight: 800 }, 54],
    [{ axisW: 54, parentRight: 810, hostRight: 800 }, 64], // chart narrower than its parent
    [{ axisW: 8, parentRight: 800, hostRight: 800 }, 68], // a collapsed axis is not trusted
    [{ axisW: undefined, parentRight: 800, hostRight: 800 }, 68],
    [{ axisW: 60, parentRight: 790, hostRight: 800 }, 60], // never less than the axis
    [{ axisW: 60, parentRight: NaN, hostRight: 800 }, 60],
  ];
  for (const [a, want] of insets) assert.equal(R.axisInset(a), want, JSON.stringify(a));
  const fits = [
    [{ chipsW: 200, parentW: 300, inset: 68 }, true],
    [{ chipsW: 216, parentW: 300, inset: 68 }, true], // exactly the 16 px spare
    [{ chipsW: 217, parentW: 300, inset: 68 }, false],
    [{ chipsW: 0, parentW: 0, inset: 68 }, true], // not laid out yet
    [{ chipsW: 120, parentW: 0, inset: 68 }, true],
  ];
  for (const [a, want] of fits) assert.equal(R.chipsFit(a), want, JSON.stringify(a));
});

test('chart panel ids, keys and the active chart', () => {
  assert.deepEqual(R.parseChartId('chart@H1~ab12#btcusdt'), { tf: 'H1', pin: 'btcusdt', uid: 'ab12' });
  assert.deepEqual(R.parseChartId('chart@M5#ethusdt~x'), { tf: 'M5', pin: 'ethusdt', uid: 'x' });
  assert.deepEqual(R.parseChartId('chart@BTCUSDT~k'), { tf: null, pin: '', uid: 'k' });
  assert.equal(R.isPinned('chart@M15#btc'), true);
  assert.equal(R.isPinned('chart@M15~a'), false);
  assert.match(R.newChartId('H4', 1700000000000, () => 0.5), /^chart@H4~[0-9a-z]{4}[0-9a-z]+ii$/);
  const a = R.newChartId('H4');
  const b = R.newChartId('H4');
  assert.notEqual(a, b);
  assert.deepEqual(R.gridShape('multichart@3x2'), { cols: 3, rows: 2, cells: 6 });
  assert.deepEqual(R.gridShape('multichart@9x9'), { cols: 2, rows: 2, cells: 4 });
  const keys = R.chartKeys('w1', ['markets', 'chart@M15~a', 'multichart@2x1']);
  assert.deepEqual(keys, ['w1|chart@M15~a', 'w1|multichart@2x1|0', 'w1|multichart@2x1|1']);
  assert.equal(R.nextActive('w1|chart@M15~a', keys, []), 'w1|chart@M15~a');
  assert.equal(R.nextActive('gone', keys, ['gone2', 'w1|multichart@2x1|1']), 'w1|multichart@2x1|1');
  assert.equal(R.nextActive('gone', keys, [], (k) => k.endsWith('|0')), 'w1|multichart@2x1|0');
  assert.equal(R.nextActive('gone', [], []), null);
  // A bare chart id (the trader workspace's) is a chart too; other kinds are not.
  assert.deepEqual(R.chartKeys('w1', ['chart', 'charts', 'chartx@M1', 'multichart']), ['w1|chart', 'w1|multichart|0', 'w1|multichart|1', 'w1|multichart|2', 'w1|multichart|3']);
  const recent = Array.from({ length: 45 }, (_, i) => 'k' + i).reduce((r, k) => R.pushRecent(r, k), []);
  assert.equal(recent.length, 40);
  assert.equal(recent[0], 'k44');
  assert.deepEqual(R.pushRecent(['a', 'b'], 'b'), ['b', 'a']);
  assert.equal(R.secondChartTf(['M15', 'H1'], 'M15'), 'H4');
  assert.equal(R.secondChartTf(R.TF_IDS, 'D3'), 'D3');
});

test('grid state: filled to six, links a..f, a copied uid is replaced, groups by link or sync', () => {
  const owners = new Map([['mOld', 'w1|multichart@3x2']]);
  const defaults = (n, used) => ['BTC/USDT', 'ETH/USDT', 'SOL/USDT', 'XRP/USDT', 'DOGE/USDT', 'BNB/USDT'].filter((s) => !used.includes(s));
  const st = R.normaliseGrid({ uid: 'mOld', active: 9 }, { max: 6, owner: 'w2|multichart@3x2', uidOwners: owners, activeSym: 'ETH/USDT', defaults, newUid: () => 'mNew' });
  assert.equal(st.uid, 'mNew', 'a grid copied from another workspace gets its own cells');
  assert.equal(st.cells.length, 6);
  assert.equal(st.cells[0].sym, 'ETH/USDT');
  assert.equal(new Set(st.cells.map((c) => c.sym)).size, 6);
  assert.deepEqual(st.cells.map((c) => c.link), ['a', 'b', 'c', 'd', 'e', 'f']);
  assert.equal(st.active, 0);
  assert.deepEqual(st.sync, { tf: false, sym: false, cross: true });
  const same = R.normaliseGrid({ uid: 'mOld', cells: st.cells }, { max: 6, owner: 'w1|multichart@3x2', uidOwners: owners, activeSym: 'X' });
  assert.equal(same.uid, 'mOld', 'its own grid keeps its uid');
  st.cells[3].link = 'a';
  st.cells[5].link = '';
  assert.deepEqual(R.cellGroup(st, 0, 'sym'), [0, 3]);
  assert.deepEqual(R.cellGroup(st, 5, 'sym'), [5]);
  assert.deepEqual(R.cellGroup(st, 0, 'tf'), [0]);
  st.sync.sym = true;
  assert.deepEqual(R.cellGroup(st, 5, 'sym'), [0, 1, 2, 3, 4, 5]);
});

test('moving averages: found by their fixed names, colours read and planned without churn', () => {
  assert.deepEqual(['#abc', '#a1b2c3', '#A1B2C3FF', 'rgba(240, 185, 11, 0.8)', 'red', ''].map(R.hexColour), ['#AABBCC', '#A1B2C3', '#A1B2C3', '#F0B90B', null, null]);
  const studies = [
    { id: 1, name: 'Moving Average Exponential', length: 20, color: 'rgb(61,139,255)' },
    { id: 2, name: 'moving average', length: 200 },
    { id: 3, name: 'Volume', length: 0 },
    { id: 4, name: 'Gleitender Durchschnitt', length: 50 },
    { id: 5, name: 'Moving Average', length: 0 },
  ];
  assert.deepEqual(R.maList(studies), [{ t: 'EMA', l: 20, c: '#3D8BFF', id: 1 }, { t: 'SMA', l: 200, c: '#8E99AB', id: 2 }]);
  assert.equal(R.maList(studies, [{ t: 'SMA', l: 200, c: '#F06BB4' }])[1].c, '#F06BB4', 'remembered colour when the study gives none');
  const current = [{ t: 'EMA', l: 20, c: '#3D8BFF', id: 1 }, { t: 'SMA', l: 200, c: '#8E99AB', id: 2 }, { t: 'EMA', l: 9, c: '#F0B90B', id: 7 }];
  // Applying the list the chart already shows changes nothing: no event storm.
  assert.deepEqual(R.maPlan(current, current.map(({ t, l, c }) => ({ t, l, c }))), { recolour: [], create: [], remove: [] });
  const plan = R.maPlan(current, [{ t: 'EMA', l: 20, c: '#F0B90B' }, { t: 'SMA', l: 50, c: '#2CC5D9' }], [{ t: 'SMA', l: 200 }]);
  assert.deepEqual(plan, { recolour: [{ id: 1, c: '#F0B90B' }], create: [{ t: 'SMA', l: 50, c: '#2CC5D9' }], remove: [2] });
  let prefs = {};
  for (let i = 0; i < 65; i++) prefs = R.maPrefsPut(prefs, 'k' + i, [{ t: 'EMA', l: 20, c: '#F0B90B', id: 9 }]);
  assert.equal(Object.keys(prefs).length, 60);
  assert.equal(Object.keys(prefs)[0], 'k5');
  prefs = R.maPrefsPut(prefs, 'k5', Array.from({ length: 14 }, (_, i) => ({ t: 'SMA', l: i + 1, c: '#000000' })));
  assert.equal(Object.keys(prefs).at(-1), 'k5', 'a written key moves to the end');
  assert.equal(prefs.k5.length, 12);
  assert.deepEqual(Object.keys(prefs.k5[0]), ['t', 'l', 'c']);
  assert.equal(R.maPrefKey('ws1', 'desk-chart@M15', 'BTC/USDT'), 'ws1|desk-chart@M15|BTC/USDT');
});

test('moving-average sheet rules: the next average, typed lengths, swatches across themes', () => {
  const pal = R.MA_PALETTE.dark;
  const cases = [
    [[], { t: 'EMA', l: 20, c: pal[0] }],
    [[{ t: 'EMA', l: 20, c: pal[0] }, { t: 'SMA', l: 50, c: pal[1] }], { t: 'EMA', l: 100, c: pal[2] }],
    [[20, 50, 100, 200, 9, 21].map((l, i) => ({ t: 'SMA', l, c: pal[i] })), { t: 'EMA', l: 34, c: pal[0] }],
  ];
  for (const [list, want] of cases) assert.deepEqual(R.maToAdd(list, pal), want, JSON.stringify(list.map((m) => m.l)));
  for (const [text, want] of [['50', 50], ['7x', 7], ['1234', 123], ['999', 500], ['0', 20], ['', 20], ['-5', 5]]) assert.equal(R.maLength(text, 20), want, text);
  // An average drawn in the dark amber shows that amber in the light swatches.
  assert.deepEqual(R.maSwatches('light', '#F0B90B'), ['#F0B90B', ...R.MA_PALETTE.light.slice(1)]);
  assert.deepEqual(R.maSwatches('dark', '#123456'), R.MA_PALETTE.dark);
});

test('chart tab short names: the symbol for currency-like markets, else the base asset', () => {
  const cases = [
    [{ sym: 'EUR/USD', base: 'EUR', group: 'fx' }, 'EUR/USD'],
    [{ sym: 'XAU/USDT', base: 'XAU', group: 'metal' }, 'XAU/USDT'],
    [{ sym: 'WTI/USDT', base: 'WTI', group: 'commodity' }, 'WTI/USDT'],
    [{ sym: 'BTC/USDT', base: 'BTC', group: 'crypto' }, 'BTC'],
    [{ sym: 'ODD/USDT', base: '' }, 'ODD/USDT'],
    [null, ''],
  ];
  for (const [v, want] of cases) assert.equal(R.shortName(v), want, JSON.stringify(v));
});

test('phone and tablet grid switch record: bad layouts fall back, a state without cells is dropped', () => {
  const def = [2, 2];
  const cases = [
    [null, { on: false, c: 2, r: 2, st: null }],
    ['not json', { on: false, c: 2, r: 2, st: null }],
    ['{"on":true,"c":3,"r":2,"st":{"uid":"m1","cells":[]}}', { on: true, c: 3, r: 2, st: { uid: 'm1', cells: [] } }],
    ['{"on":true,"c":3,"r":3,"st":{"uid":"m1","cells":[]}}', { on: true, c: 2, r: 2, st: { uid: 'm1', cells: [] } }],
    ['{"on":true,"c":1,"r":2}', { on: true, c: 1, r: 2, st: null }],
    ['{"on":1,"c":"2","r":"1","st":{"uid":"m1"}}', { on: true, c: 2, r: 2, st: null }],
    ['[1,2]', { on: false, c: 2, r: 2, st: null }],
  ];
  for (const [raw, want] of cases) assert.deepEqual(R.readDeviceMc(raw, def), want, String(raw));
});

test('show on chart: the focused chart, else an unpinned visible one, else the grid', () => {
  const P = (id, visible = true) => ({ id, kind: id.startsWith('multi') ? 'multichart' : 'chart', visible });
  const cases = [
    // [panels, focused, grid on screen, want]
    [[P('chart@H1~a'), P('chart@M15~b')], 'chart@M15~b', false, { chart: 'chart@M15~b' }],
    [[P('chart@H1~a'), P('chart@M15~b', false)], 'chart@M15~b', false, { chart: 'chart@H1~a' }],
    [[P('chart@H1#btc'), P('chart@M15~b')], null, false, { chart: 'chart@M15~b' }],
    [[P('chart@H1#btc'), P('chart@M15~b', false)], null, false, { chart: 'chart@H1#btc' }],
    [[P('chart@H1~a'), P('multichart@2x2')], 'multichart@2x2', true, { grid: true }],
    [[P('chart@H1~a'), P('multichart@2x2')], 'multichart@2x2', false, { chart: 'chart@H1~a' }],
    [[P('chart@H1~a', false), P('multichart@2x2')], null, true, { grid: true }],
    [[P('chart@H1~a', false), P('multichart@2x2', false)], null, false, null],
  ];
  for (const [panels, focused, gridOnScreen, want] of cases) assert.deepEqual(R.showTarget({ panels, focused, gridOnScreen }), want, JSON.stringify([panels, focused]));
  // The nearest other workspace with a chart: one before wins a tie with one after.
  const ws = ['a', 'b', 'c', 'd', 'e'].map((id) => ({ id }));
  const has = (ids) => (w) => ids.includes(w.id);
  assert.equal(R.nearestWorkspace(ws, 2, has(['b', 'd'])).id, 'b');
  assert.equal(R.nearestWorkspace(ws, 2, has(['a', 'd'])).id, 'd');
  assert.equal(R.nearestWorkspace(ws, 2, has(['c'])), null, 'the current one does not count');
  // Back to real time: a reset when the view ends more than three bars back.
  const now = 1_000_000;
  assert.equal(R.realtimeAction(now - 3 * 900 - 1, now, 'M15'), 'timeScaleReset');
  assert.equal(R.realtimeAction(now - 3 * 900, now, 'M15'), 'scroll');
  assert.equal(R.realtimeAction(now - 4 * 3600, now, 'H1'), 'timeScaleReset');
  assert.equal(R.realtimeAction(now - 2 * 86400, now, 'D1'), 'scroll');
});
