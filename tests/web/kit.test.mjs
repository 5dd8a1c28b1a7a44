// The interface kit's pure parts: the number reader, fixed formatting, best
// prices, the connection chip, coin colours, menu placement, stock icons.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as K from '../../web/src/core/kit.js';

test('the number reader by language', () => {
  const rows = [
    // text, comma-decimal language, value
    ['1,234.56', false, 1234.56],
    ['12,345,678', false, 12345678],
    ['1,234', false, 1234],
    ['1,5', false, 1.5],
    ['12,3,4', false, 0],
    ['1,23.4', false, 0],
    ['1.234,56', true, 1234.56],
    ['1,234.56', true, 1234.56],
    ['1,5', true, 1.5],
    ['1,2,3', true, 0],
    ['1 234,5', true, 1234.5],
    ["1'234.5", false, 1234.5],
    ['\u22121.5', false, -1.5],
    ['\u20132', false, -2],
    ['1\u00a0000\u202f000', false, 1000000],
    ['', false, 0],
    ['   ', false, 0],
    ['abc', false, 0],
    ['1e999', false, 0],
    ['0.0001', false, 0.0001],
    ['.5', false, 0.5],
  ];
  for (const [text, comma, want] of rows) assert.equal(K.readNumber(text, comma), want, `${JSON.stringify(text)} comma=${comma}`);
});

test('fixed formatting and best prices', () => {
  const rows = [
    [1.5, 2, '1.5'],
    [2, 4, '2'],
    [0.1 + 0.2, 12, '0.3'],
    [1.23456789, 20, '1.23456789'],
    [-0.0001, 2, '0'],
    [null, 2, ''],
    [NaN, 2, ''],
    [Infinity, 2, ''],
    ['', 2, ''],
  ];
  for (const [v, d, want] of rows) assert.equal(K.fixed(v, d), want, `${v} ${d}`);
  const books = [
    [100, 101, { bid: 100, ask: 101 }],
    [101, 100, { bid: null, ask: null }],
    [100, 100, { bid: null, ask: null }],
    [100, null, { bid: 100, ask: null }],
    [null, 101, { bid: null, ask: 101 }],
    [0, 101, { bid: null, ask: 101 }],
  ];
  for (const [b, a, want] of books) assert.deepEqual(K.bestPrices(b, a), want, `${b}/${a}`);
});

test('connection chip texts and durations', () => {
  const times = [[0, '0 ms'], [999, '999 ms'], [1000, '1.0 s'], [9949, '9.9 s'], [9950, '10 s'], [12499, '12 s']];
  for (const [ms, want] of times) assert.equal(K.durationText(ms), want, String(ms));
  const rows = [
    [{ offline: true, pricesDown: true }, 'Offline', /\boff\b/],
    [{ pricesDown: true, reconnecting: true }, 'Live prices reconnecting…', /warn/],
    [{ reconnecting: true }, 'Reconnecting…', /warn/],
    [{ ms: 120 }, '120 ms', /good/, 'Connection good · 120 ms · Line: main'],
    [{ ms: 601, line: 'gw2' }, '601 ms', /slow/, 'Slow connection · 601 ms · Line: gw2'],
    [{ level: 'slow', ms: 50, backup: true }, '50 ms', /slow cbk/, 'Slow connection · 50 ms · Backup line: backup'],
    [{}, 'live', /good/, 'Connection good · Line: main'],
  ];
  for (const [state, label, cls, tip] of rows) {
    const c = K.connState(state);
    assert.equal(c.label, label, JSON.stringify(state));
    assert.match(c.cls, cls, JSON.stringify(state));
    if (tip) assert.equal(c.tip, tip);
  }
});

test('formatting without the data layer gives a dash; coin colours are stable', () => {
  assert.deepEqual([K.number(1), K.signed(1, 2), K.signedPct(1), K.money(1, 'USD'), K.tone(1), K.positive(0)], ['—', '—', '—', '—', '', '—']);
  assert.equal(K.coinColor('BTC'), '#F7931A');
  assert.equal(K.coinColor('ZZZ'), K.coinColor('ZZZ'));
  let h = 0;
  for (const ch of 'QQX') h = (h * 31 + ch.charCodeAt(0)) % 360;
  assert.equal(K.coinColor('QQX'), `hsl(${h} 45% 42%)`);
  assert.equal(K.ICONS.length, 65);
});

test('menu placement, sheet guard and stock icons', () => {
  const rows = [
    [100, 100, 3, 1280, 800, { left: 100, top: 100 }],
    [1200, 780, 3, 1280, 800, { left: 1030, top: 664 }],
    [2, 2, 3, 1280, 800, { left: 6, top: 6 }],
    [100, 100, 40, 400, 300, { left: 100, top: 6 }],
  ];
  for (const [x, y, n, w, hgt, want] of rows) assert.deepEqual(K.menuPosition(x, y, n, w, hgt), want, `${x},${y} n=${n}`);
  assert.equal(K.sheetScrimCloses(1000, 1399), false);
  assert.equal(K.sheetScrimCloses(1000, 1400), true);
  const host = 'static.veltra.ee';
  const icons = [
    ['https://static.veltra.ee/icons/AAPL.png', '/icons/stock/AAPL.png'],
    ['https://static.veltra.ee/c/mstr.png', '/icons/stock/mstr.png'],
    ['https://static.veltra.ee/icons/btc.png', 'https://static.veltra.ee/icons/btc.png'],
    ['https://evil.example/icons/aapl.png', 'https://evil.example/icons/aapl.png'],
    ['https://static.veltra.ee/icons/aapl.svg', 'https://static.veltra.ee/icons/aapl.svg'],
    ['not a url', 'not a url'],
  ];
  for (const [url, want] of icons) assert.equal(K.stockIcon(url, host), want, url);
});
