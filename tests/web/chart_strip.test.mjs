// The size strip of a chart and the price field, over the data layer's own
// market views and trade functions: typed sizes in the market unit and in
// USDT against minimum, step and maximum; steps with the arrows (the USDT
// increments grow with the notional); the presets; and on a page, what a
// user does with the strip (type, Enter, Escape, arrows, unit toggle, presets)
// and the price field's chips, steps and way back to the market price.
import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { Window } from 'happy-dom';
import { createOX } from '../../web/lib/internal/ox.js';
import { createTrade } from '../../web/lib/internal/trade.js';
import * as S from '../../web/src/views/chart/strip.js';
import { chipKinds, chipPrice, stepFieldPx, priceField } from '../../web/src/views/chart/price-field.js';
import { env } from '../../web/src/views/chart/cell.js';

const t = (key) => ({ 'pro.unit.lot': 'lot' })[key] || key;
// The data layer's market views over three markets: a coin market with
// maximum, a market with a bigger minimum, and a lot market.
function dataLayer({ last = 100 } = {}) {
  const mem = new Map();
  const markets = [
    { id: 'btcusdt-perp', _src: 'futures', base: 'BTC', quote: 'usdt', tick_size: '0.1', lot_size: '0.001', min_order_qty: '0.001', max_order_qty: '50', last, mark_price: last, volume_24h: 9, max_leverage: 50 },
    { id: 'ethusdt-perp', _src: 'futures', base: 'eth', quote: 'usdt', tick_size: '0.01', lot_size: '0.01', min_order_qty: '0.5', last: 0, mark_price: 0, volume_24h: 5, max_leverage: 50 },
    { id: 'xauusdt-perp', _src: 'futures', base: 'xau', quote: 'usdt', tick_size: '0.01', lot_size: '1', min_order_qty: '1', contract_size: '100', last: 2000, mark_price: 2000, volume_24h: 1, max_leverage: 20 },
  ];
  const win = { QO: { markets, positions: [], openOrders: [], buildBook: () => ({ bids: [], asks: [] }), bookStale: () => false, buildTrades: () => [] }, VLT_API: {}, VLT_WS: null };
  const e = {
    g: () => win, now: () => 0, t, log: () => {},
    store: { get: (k) => (mem.has(k) ? mem.get(k) : null), set: (k, v) => mem.set(k, String(v)) },
    setTimeout: () => 0, clearTimeout: () => {}, setInterval: () => 0, raf: (fn) => fn(),
    visible: () => true, offline: () => false, rtl: () => false, authed: () => true, fetch: async () => { throw new Error('offline'); }, on: () => {},
  };
  const OX = createOX(e);
  OX.Trade = createTrade(e, OX);
  OX.rebuild();
  return { OX, T: OX.Trade, mem };
}

describe('size rules', () => {
  const { OX, T } = dataLayer();
  const btc = OX.sym['BTC/USDT'];
  const eth = OX.sym['ETH/USDT'];
  const xau = OX.sym['XAU/USDT'];
  const ctx = (v, unit, price) => ({ v, unit, price: price ?? (OX.px(v) || 0), T });

  test('typed sizes in the market unit and in USDT: minimum, step, maximum, rounding notes', () => {
    const rows = [
      // [market, unit, text, ok, size, message or note]
      [btc, 'token', '0.0004', false, 0, 'min 0.001 BTC (≈ 0.10 USDT) · step 0.001'],
      [btc, 'token', '0.25', true, 0.25, ''],
      [btc, 'token', '0.2567', true, 0.256, 'Rounded to 0.256 BTC · step 0.001'],
      [btc, 'token', '1,5', false, 0, 'Enter a size · min 0.001 BTC'],
      [btc, 'token', '-2', false, 0, 'Enter a size · min 0.001 BTC'],
      [btc, 'token', 'abc', false, 0, 'Enter a size · min 0.001 BTC'],
      [btc, 'token', '51', false, 0, 'max 50.000 BTC'],
      [btc, 'notional', '25', true, 0.25, '= 0.250 BTC'],
      [btc, 'notional', '25.05', true, 0.25, '= 0.250 BTC · rounded down to step 0.001'],
      [btc, 'notional', '0.05', false, 0, 'min 0.001 BTC (≈ 0.10 USDT) · step 0.001'],
      [eth, 'notional', '25', false, 0, 'No price yet for USDT sizes'],
      [eth, 'token', '0.4', false, 0, 'min 0.50 ETH · step 0.01'],
      [xau, 'lot', '2', true, 2, ''],
      [xau, 'notional', '500000', true, 2.5, '= 2.50 lot'],
    ];
    for (const [v, unit, text, ok, size, words] of rows) {
      const r = S.parseStripSize(ctx(v, unit), text);
      const what = `${v.sym} ${unit} ${text}`;
      assert.equal(r.ok, ok, what);
      assert.equal(r.size, size, what);
      assert.equal(ok ? r.note : r.msg, words, what);
    }
    // A decimal comma is read in languages that write one.
    assert.equal(S.parseStripSize({ ...ctx(btc, 'token'), comma: true }, '1,5').size, 1.5);
  });

  test('the plain size field: rounded to the step, refused below the minimum and above the maximum, keeping the old size', () => {
    const round = (v) => (n) => T.roundSize(v, n);
    const rows = [
      // [market, text, kept, size, toast]
      [btc, '0.25', false, 0.25, ''],
      [btc, '0.2567', false, 0.256, 'Rounded to 0.256 BTC · step 0.001'],
      [btc, '0.0004', true, undefined, 'min 0.001 BTC · step 0.001 · kept 0.100'],
      [btc, '51', true, undefined, 'max 50.000 BTC · kept 0.100'],
      [btc, '0', true, undefined, ''],
      [btc, '-1', true, undefined, ''],
      [btc, 'x', true, undefined, ''],
      [eth, '0.4', true, undefined, 'min 0.50 ETH · step 0.01 · kept 0.10'],
      [xau, '2.555', false, 2.55, 'Rounded to 2.55 lot · step 0.01'],
    ];
    for (const [v, text, kept, size, toast] of rows) {
      const r = S.plainSize(v, round(v), text, 0.1);
      const what = `${v.sym} ${text}`;
      assert.equal(!!r.keep, kept, what);
      assert.equal(r.size, size, what);
      assert.equal(r.toast, toast, what);
      if (toast && kept) assert.equal(r.tone, 'down', what);
    }
    assert.equal(S.plainSize(btc, round(btc), '0,5', 0.1, true).size, 0.5, 'a decimal comma where the language writes one');
  });

  test('steps: one market step (ten with Shift), USDT increments by notional, clamped to min and max', () => {
    const rows = [
      // [market, unit, size, dir, shift, size after, bad]
      [btc, 'token', 0.25, 1, false, 0.251, false],
      [btc, 'token', 0.25, -1, true, 0.24, false],
      [btc, 'token', 0.001, -1, false, 0.001, true],
      [btc, 'token', 49.995, 1, true, 50, true],
      [btc, 'notional', 0.99, 1, false, 1, false], // 99 USDT + 1
      [btc, 'notional', 1, 1, false, 1.1, false], // 100 USDT + 10
      [btc, 'notional', 1, 1, true, 2, false], // Shift: + 100
      [btc, 'notional', 10, 1, false, 11, false], // 1,000 USDT + 100
      [btc, 'notional', 0.5, -1, false, 0.49, false],
      [xau, 'lot', 3, 1, true, 3.1, false],
    ];
    for (const [v, unit, size, dir, shift, want, bad] of rows) {
      const r = S.stepStrip(ctx(v, unit), { text: '', size, dir, shift });
      const what = `${v.sym} ${unit} ${size} ${dir > 0 ? '+' : '-'}${shift ? ' shift' : ''}`;
      assert.ok(Math.abs(r.size - want) < 1e-9, `${what}: ${r.size}`);
      assert.equal(r.bad, bad, what);
    }
    // A price so high that one USDT is less than a step: the size still moves one step.
    const dear = ctx(btc, 'notional', 30000.5);
    assert.equal(S.stepStrip(dear, { text: '', size: 0.003, dir: 1 }).size, 0.004);
    // A valid typed text is the start.
    assert.equal(S.stepStrip(ctx(btc, 'token'), { text: '0.3', size: 0.25, dir: 1 }).size, 0.301);
    assert.equal(S.stepStrip(ctx(btc, 'token'), { text: '0.25', size: 0.25, dir: 1 }).hint, '0.251 BTC · step 0.001');
  });

  test('the unit toggle needs a price for USDT; the presets menu offers quick sizes, saved ones and removal', () => {
    assert.equal(S.nextUnit(ctx(btc, 'token')), 'notional');
    assert.equal(S.nextUnit(ctx(btc, 'notional')), 'token');
    assert.equal(S.nextUnit(ctx(eth, 'token')), null, 'no price: the toggle is off');
    assert.equal(S.nextUnit(ctx(xau, 'notional')), 'lot');
    assert.equal(S.unitOf(btc, { 'BTC/USDT': 'notional' }), 'notional');
    assert.equal(S.unitOf(xau, { 'BTC/USDT': 'notional' }), 'lot');
    // Quick sizes: USDT amounts, the lot market's own, coin sizes kept inside min and max.
    const quick = (c) => S.quickSizes(c).map((q) => q.text);
    assert.deepEqual(quick(ctx(btc, 'notional')), ['25', '50', '100']);
    assert.deepEqual(quick(ctx(btc, 'token')), ['0.001', '0.01', '0.1']);
    assert.deepEqual(quick(ctx(eth, 'token')), T.quickSizes(eth).map(String), 'none of 0.001 / 0.01 / 0.1 reaches the minimum');
    assert.deepEqual(quick(ctx(xau, 'lot')), ['0.01', '0.1', '1']);
    const rows = S.presetMenu(ctx(btc, 'token'), [0.5, 2, 'x', -1], 2);
    const text = rows.map((r) => (r.sep ? '—' : r.head ? '#' + r.head : (r.on ? '✓' : '') + r.label));
    assert.deepEqual(text, [
      '#Size presets · BTC', '0.001 BTC', '0.010 BTC', '0.100 BTC', '—', '#Your presets',
      '0.500 BTC · ≈ 50.00 USDT', '✓2.000 BTC · ≈ 200.00 USDT', '—', 'Save current size 2.000 BTC as a preset',
      '#Remove a saved preset', 'Remove 0.500 BTC', 'Remove 2.000 BTC',
    ]);
    assert.deepEqual(S.addPreset(btc, [0.5], 0.5), { list: [0.5], hint: 'Already saved', saved: false });
    assert.deepEqual(S.addPreset(btc, [1, 2, 3, 4, 5, 6, 7, 8], 9).list, [1, 2, 3, 4, 5, 6, 7, 8], 'eight at most');
    assert.deepEqual(S.dropPreset([0.5, 2], 0.5), [2]);
  });
});

describe('the strip on a page', () => {
  let win;
  let dl;
  let settings;
  let events;
  let cell;
  beforeEach(() => {
    win = new Window({ url: 'https://veltra.test/' });
    win.requestAnimationFrame = (f) => win.setTimeout(f, 0);
    dl = dataLayer();
    win.OX = dl.OX;
    settings = { sizeUnit: {}, sizePresets: {} };
    events = [];
    for (const n of ['vlt:strip-size', 'vlt:strip-unit']) win.addEventListener(n, (e) => events.push([n, e.detail]));
    env.win = win;
    env.settings = () => settings;
    env.updateSettings = (p) => (settings = { ...settings, ...p });
    env.comma = () => false;
    cell = { sym: 'BTC/USDT', size: null, dead: false, tv: null, sizeNow: () => (cell.size > 0 ? cell.size : dl.T.sizeFor('BTC/USDT')), onChange: null };
  });
  const key = (el, k, o = {}) => el.dispatchEvent(new win.KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...o }));
  const type = (input, text) => {
    input.value = text;
    input.dispatchEvent(new win.Event('input', { bubbles: true }));
  };
  const hint = (strip) => (strip.el.querySelector('.sz-hint').hidden ? '' : strip.el.querySelector('.sz-hint').textContent);

  test('typing, Enter, Escape and arrows keep the ticket size right and never reach the shortcuts', () => {
    let menus = null;
    const strip = S.sizeStrip(cell, { menu: (x, y, items) => (menus = items) });
    win.document.body.appendChild(strip.el);
    let shortcut = 0;
    win.addEventListener('keydown', () => shortcut++);
    const { input } = strip;
    assert.equal(input.value, '0.001', 'the ticket size: the market minimum');
    input.focus();
    assert.equal(hint(strip), 'min 0.001 BTC · step 0.001');
    // Below the minimum: kept, with the minimum and the step.
    type(input, '0.0004');
    assert.equal(hint(strip), 'min 0.001 BTC (≈ 0.10 USDT) · step 0.001');
    assert.ok(strip.el.classList.contains('bad'));
    key(input, 'Enter');
    assert.equal(dl.T.sizeFor('BTC/USDT'), 0.001);
    assert.equal(hint(strip), 'min 0.001 BTC (≈ 0.10 USDT) · step 0.001 · kept 0.001 BTC');
    assert.equal(input.value, '0.001');
    assert.equal(win.document.activeElement, input, 'a refused size keeps the field');
    // A good size: stored as the ticket size, the field lets go.
    type(input, '0.2567');
    key(input, 'Enter');
    assert.equal(dl.T.sizeFor('BTC/USDT'), 0.256);
    assert.equal(hint(strip), 'Rounded to 0.256 BTC · step 0.001');
    assert.notEqual(win.document.activeElement, input);
    // Escape drops what was typed.
    input.focus();
    type(input, '3');
    key(input, 'Escape');
    assert.equal(dl.T.sizeFor('BTC/USDT'), 0.256);
    assert.equal(input.value, '0.256');
    // Arrows step from the current size, Shift by ten.
    input.focus();
    key(input, 'ArrowUp');
    key(input, 'ArrowUp', { shiftKey: true });
    assert.equal(dl.T.sizeFor('BTC/USDT'), 0.267);
    assert.equal(hint(strip), '0.267 BTC · step 0.001');
    key(input, 'ArrowDown');
    assert.equal(input.value, '0.266');
    assert.equal(shortcut, 0, 'no key reached the window');
    assert.deepEqual(events.map((e) => e[1].size), [0.256, 0.257, 0.267, 0.266]);
    // Blur accepts a typed size.
    type(input, '1');
    input.blur();
    assert.equal(dl.T.sizeFor('BTC/USDT'), 1);
    assert.equal(hint(strip), '1.000 BTC set');
    assert.equal(menus, null);
  });

  test('the unit toggle shows sizes in USDT and back; a cell with its own size keeps it to itself', () => {
    cell.size = 0.99;
    let changed = 0;
    cell.onChange = () => changed++;
    const strip = S.sizeStrip(cell, {});
    win.document.body.appendChild(strip.el);
    const unit = strip.el.querySelector('.sz-unit');
    assert.equal(unit.textContent, 'BTC');
    unit.click();
    assert.deepEqual(settings.sizeUnit, { 'BTC/USDT': 'notional' });
    assert.deepEqual(events.at(-1), ['vlt:strip-unit', { sym: 'BTC/USDT', unit: 'notional' }]);
    assert.equal(unit.textContent, 'USDT');
    assert.equal(strip.input.value, '99.00');
    strip.input.focus();
    key(strip.input, 'ArrowUp');
    assert.equal(cell.size, 1, '99 USDT + 1 USDT');
    key(strip.input, 'ArrowUp');
    assert.equal(cell.size, 1.1, '100 USDT + 10 USDT');
    assert.equal(strip.input.value, '110.00');
    assert.equal(changed, 2);
    assert.equal(dl.T.sizeFor('BTC/USDT'), 0.001, 'the ticket size did not move');
    type(strip.input, '250');
    key(strip.input, 'Enter');
    assert.equal(cell.size, 2.5);
    assert.equal(hint(strip), '= 2.500 BTC');
    unit.click();
    assert.equal(strip.input.value, '2.500');
    // A market without a price cannot switch to USDT.
    const ethCell = { ...cell, sym: 'ETH/USDT', size: null, sizeNow: () => dl.T.sizeFor('ETH/USDT') };
    const other = S.sizeStrip(ethCell, {});
    assert.equal(other.el.querySelector('.sz-unit').disabled, true);
  });

  test('presets: a right-click opens them; a quick size, saving, choosing and removing a preset', () => {
    let items = null;
    const strip = S.sizeStrip(cell, { menu: (x, y, list) => (items = list) });
    win.document.body.appendChild(strip.el);
    const open = () => strip.el.dispatchEvent(new win.MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 5, clientY: 5 }));
    const pick = (label) => items.find((i) => i.label === label).go();
    open();
    pick('0.100 BTC');
    assert.equal(dl.T.sizeFor('BTC/USDT'), 0.1);
    open();
    pick('Save current size 0.100 BTC as a preset');
    assert.deepEqual(settings.sizePresets, { 'BTC/USDT': [0.1] });
    assert.equal(hint(strip), 'Saved 0.100 BTC');
    open();
    pick('Save current size 0.100 BTC as a preset');
    assert.equal(hint(strip), 'Already saved');
    assert.deepEqual(settings.sizePresets['BTC/USDT'], [0.1]);
    open();
    pick('0.010 BTC');
    open();
    assert.ok(items.find((i) => i.label === '0.100 BTC · ≈ 10.00 USDT' && !i.on));
    pick('0.100 BTC · ≈ 10.00 USDT');
    assert.equal(dl.T.sizeFor('BTC/USDT'), 0.1);
    open();
    pick('Remove 0.100 BTC');
    assert.deepEqual(settings.sizePresets['BTC/USDT'], []);
  });
});

describe('the price field', () => {
  test('chips by side, their prices with fallbacks, and steps of one tick', () => {
    assert.deepEqual(chipKinds(1), ['last', 'mid', 'bid']);
    assert.deepEqual(chipKinds(-1), ['last', 'mid', 'ask']);
    assert.deepEqual(chipKinds(0), ['last', 'mid', 'bid', 'ask']);
    const rows = [
      [{ last: 100, bid: 99.5, ask: 100.5 }, { last: 100, mid: 100, bid: 99.5, ask: 100.5 }],
      [{ last: 100, bid: 0, ask: 101 }, { last: 100, mid: 100.5, bid: 100, ask: 101 }],
      [{ last: 0, bid: null, ask: null }, { last: 0, mid: 0, bid: 0, ask: 0 }],
    ];
    for (const [top, want] of rows) for (const k of Object.keys(want)) assert.equal(chipPrice(k, top), want[k], JSON.stringify(top) + ' ' + k);
    const { OX, T } = dataLayer();
    const v = OX.sym['BTC/USDT'];
    assert.equal(stepFieldPx({ s: v }, 100.04, 1, false, T), 100.1, 'to the nearest tick');
    assert.equal(stepFieldPx({ s: v }, 100, -1, true, T), 99);
    assert.equal(stepFieldPx({ s: v }, 0.1, -1, false, T), 0.1, 'never zero or below: one step');
    assert.equal(stepFieldPx({ step: 0.25, d: 2 }, 1, 1, false, T), 1.25);
  });

  test('on a page: focus copies the live price, arrows step it, a chip sets it, Live follows again', () => {
    const win = new Window({ url: 'https://veltra.test/' });
    win.requestAnimationFrame = (f) => win.setTimeout(f, 0);
    const dl = dataLayer();
    const v = dl.OX.sym['BTC/USDT'];
    v._bid = 99.5;
    v._ask = 100.3;
    win.OX = dl.OX;
    env.win = win;
    let value = '';
    const f = priceField({ get: () => value, set: (x) => (value = x), s: v, live: () => 100, chips: true, side: -1, testid: 'px' });
    win.document.body.appendChild(f.el);
    const input = f.input;
    assert.equal(input.placeholder, '100.0');
    assert.deepEqual([...f.el.querySelectorAll('.pf-chip')].map((b) => b.textContent + '=' + b.title), ['Last=100.0', 'Mid=99.9', 'Ask=100.3']);
    assert.equal(f.el.querySelector('.pf-live').hidden, true);
    input.focus();
    assert.equal(value, '100.0', 'focus copies the placeholder');
    input.dispatchEvent(new win.KeyboardEvent('keydown', { key: 'ArrowUp', bubbles: true, cancelable: true, shiftKey: true }));
    assert.equal(value, '101.0');
    assert.ok(f.el.querySelector('label').classList.contains('edited'));
    f.el.querySelector('[data-chip=mid]').click();
    assert.equal(value, '99.9');
    assert.equal(f.el.querySelector('.pf-live').hidden, false);
    f.el.querySelector('.pf-live').click();
    assert.equal(value, '');
    assert.equal(f.el.querySelector('label').classList.contains('edited'), false);
  });
});
