// The ladder's arithmetic: crossed books, grouping by ticks, cumulative
// totals and notional, depth bars, padding rows, the middle block's spread
// and "last outside" rule, settings defaults (scalp workspaces), and the
// quote board's market choice, subscriptions and best prices.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as B from '../../web/src/core/book-model.js';

const L = (...pairs) => pairs.map(([p, q]) => ({ p, q }));

test('a crossed book drops every bid at or above the best ask', () => {
  const rows = [
    // asks, bids, bids kept
    [L([100.2, 1], [100.3, 1]), L([100.5, 2], [100.0, 3]), [100.0]],
    [L([100.2, 1]), L([100.2, 2], [100.1, 1]), [100.1]],
    [L([100.2, 1]), L([100.1, 1], [100.0, 1]), [100.1, 100.0]],
    [[], L([100.5, 1]), [100.5]],
    [L([100.2, 1]), L([101, 1], [100.9, 1]), []],
    [L([0, 1], [100.2, 1]), L([100.1, 1], [NaN, 1], ['x', 1]), [100.1]],
  ];
  for (const [asks, bids, want] of rows) assert.deepEqual(B.uncross(asks, bids).bids.map((l) => l.p), want, JSON.stringify({ asks, bids }));
});

test('grouping rounds asks up and bids down to multiples of the tick and merges neighbours', () => {
  const rows = [
    // levels, tick, m, side, grouped
    [L([100.12, 1]), 0.01, 5, 'ask', L([100.15, 1])],
    [L([100.12, 1]), 0.01, 5, 'bid', L([100.1, 1])],
    [L([100.15, 1]), 0.01, 5, 'ask', L([100.15, 1])],
    [L([100.11, 1], [100.12, 2], [100.16, 4]), 0.01, 5, 'ask', L([100.15, 3], [100.2, 4])],
    [L([100.14, 1], [100.11, 2], [100.09, 4]), 0.01, 5, 'bid', L([100.1, 3], [100.05, 4])],
    [L([0.30000000000000004, 1]), 0.1, 2, 'ask', L([0.4, 1])],
    [L([0.7, 1]), 0.1, 1, 'ask', L([0.7, 1])],
    [L([27450.5, 1], [27451, 2]), 0.5, 100, 'bid', L([27450, 3])],
    // A price that is not a whole number of ticks in binary stays on its tick.
    [L([1.13, 1]), 0.01, 10, 'ask', L([1.2, 1])],
    [L([1.13, 1]), 0.01, 10, 'bid', L([1.1, 1])],
  ];
  for (const [levels, tick, m, side, want] of rows) assert.deepEqual(B.groupLevels(levels, tick, m, side), want, `${JSON.stringify(levels)} ×${m} ${side}`);
  assert.equal(B.roundSig(0.1 * 3), 0.3);
});

test('the ladder model: padding, far-to-near asks, cumulative totals, bars and the middle offset', () => {
  const depth = { asks: L([101, 1], [102, 3]), bids: L([100, 2], [99, 4]) };
  const m = B.ladderModel(depth, { tick: 1, n: 4 });
  assert.deepEqual(m.asks.map((r) => r && r.p), [null, null, 102, 101]);
  assert.deepEqual(m.bids.map((r) => r && r.p), [100, 99, null, null]);
  assert.equal(m.midTop, 4 * B.ROW_H);
  assert.deepEqual(m.asks.slice(2).map((r) => r.total), [4, 1], 'asks accumulate from the spread outwards');
  assert.deepEqual(m.bids.slice(0, 2).map((r) => r.total), [2, 6]);
  assert.deepEqual([...m.asks.slice(2), ...m.bids.slice(0, 2)].map((r) => r.bar), [75, 25, 50, 100], 'bars against the largest single level of both sides');
  assert.equal(m.bestAsk, 101);
  assert.equal(m.bestBid, 100);

  // USDT: sizes, totals and bars are notional.
  const u = B.ladderModel(depth, { tick: 1, n: 2, unit: 'usdt', notional: (q, p) => q * p * 10 });
  assert.deepEqual(u.asks.map((r) => [r.p, r.size, r.total]), [[102, 3060, 4070], [101, 1010, 1010]]);
  assert.equal(u.bids[1].bar, 100);
  assert.equal(Math.round(u.asks[1].bar * 100) / 100, Math.round((1010 / 3960) * 10000) / 100);

  // Sides and modes.
  const bidsOnly = B.ladderModel(depth, { n: 5, mode: 'bids' });
  assert.deepEqual([bidsOnly.asks.length, bidsOnly.bids.length, bidsOnly.midTop], [0, 2, 0]);
  const asksOnly = B.ladderModel(depth, { n: 5, mode: 'asks' });
  assert.deepEqual([asksOnly.asks.length, asksOnly.bids.length, asksOnly.midTop], [2, 0, 40], 'one-side modes show the levels present, no padding');
  const deep = { asks: L(...Array.from({ length: 30 }, (_, i) => [101 + i, 1])), bids: [] };
  assert.equal(B.ladderModel(deep, { n: 5 }).asks.length, 30, 'more levels than rows: all levels');
  assert.equal(B.ladderModel(deep, { n: 5 }).bids.length, 5);

  // Empty and crossed.
  const empty = B.ladderModel({ asks: [], bids: [] }, { n: 3 });
  assert.equal(empty.empty, true);
  assert.equal(empty.max, 1e-9);
  const crossed = B.ladderModel({ asks: L([100.2, 1]), bids: L([100.5, 9], [100.0, 1]) }, { tick: 0.1, n: 1 });
  assert.deepEqual(crossed.bids.map((r) => r.p), [100.0]);
  assert.equal(crossed.bids[0].bar, 100, 'a dropped crossed bid does not set the bar scale');
});

test('grouped ladder keeps the spread on the tick grid', () => {
  const m = B.ladderModel({ asks: L([100.12, 1], [100.13, 1], [100.21, 2]), bids: L([100.11, 1], [100.1, 2], [100.04, 5]) }, { tick: 0.01, grp: 5, n: 2 });
  assert.deepEqual(m.asks.map((r) => [r.p, r.size]), [[100.25, 2], [100.15, 2]]);
  assert.deepEqual(m.bids.map((r) => [r.p, r.size, r.total]), [[100.1, 3, 3], [100, 5, 8]]);
  assert.deepEqual(B.spreadOf(m.bestBid, m.bestAsk, 0.01).ticks.toFixed(6), '5.000000');
});

test('middle block: spread, last outside the book, arrow', () => {
  const s = B.spreadOf(99.5, 100.5, 0.5);
  assert.equal(s.ticks, 2);
  assert.equal(s.pct, 1);
  assert.equal(B.spreadOf(null, 100, 0.5), null);
  const rows = [
    // last, bid, ask, tick, outside
    [100.2, 100, 100.1, 0.1, true],
    [100.14, 100, 100.1, 0.1, false],
    [99.94, 100, 100.1, 0.1, true],
    [99.96, 100, 100.1, 0.1, false],
    [105, null, 100.1, 0.1, true],
    [1, 100, null, 0.1, true],
    [100, null, null, 0.1, false],
    [null, 100, 100.1, 0.1, false],
  ];
  for (const [last, bid, ask, tick, want] of rows) assert.equal(B.lastOutside(last, bid, ask, tick), want, JSON.stringify([last, bid, ask]));
  assert.deepEqual([B.arrowOf(1, -1), B.arrowOf(-1, 1), B.arrowOf(0, 1), B.arrowOf(0, -1), B.arrowOf(0, 0)], ['▲', '▼', '▲', '▼', '▬']);
});

test('rows per side, centring target, away limits and size decimals', () => {
  assert.equal(B.rowsPerSide(400, 900), 12);
  assert.equal(B.rowsPerSide(0, 900), Math.ceil(450 / 40) + 2, 'unmeasured: half the window');
  assert.equal(B.rowsPerSide(401, 900), 13);
  assert.equal(B.centreTarget(400, 300, 2000), 400 + 20 - 150);
  assert.equal(B.centreTarget(40, 300, 2000), 0);
  assert.equal(B.centreTarget(1900, 300, 2000), 1700);
  assert.equal(B.isAway('book', 125, 100), false);
  assert.equal(B.isAway('book', 131, 100), true);
  assert.equal(B.isAway('book', 69, 100), true);
  assert.equal(B.isAway('tape', 40, 0), false);
  assert.equal(B.isAway('tape', 41, 0), true);
  const rows = [
    [1234.5, 'usdt', {}, 0], [999.99, 'usdt', {}, 2], [-5000, 'usdt', {}, 0],
    [1.5, 'coin', { lot: true, sizeDec: 0 }, 2], [1.5, 'coin', { lot: false, sizeDec: 4 }, 4], [1.5, 'coin', null, 2],
  ];
  for (const [v, unit, view, want] of rows) assert.equal(B.sizeDecimals(v, unit, view), want, JSON.stringify([v, unit, view]));
});

test('notional: the trading layer first, else quantity × contract size × price', () => {
  assert.equal(B.notionalOf({ Trade: { notional: () => 42 } }, { cs: 10 })(1, 2), 42);
  assert.equal(B.notionalOf({ Trade: { notional: () => 0 } }, { cs: 10 })(1, 2), 20);
  assert.equal(B.notionalOf({ Trade: { notional: () => { throw new Error('x'); } } }, {})(3, 2), 6);
  assert.equal(B.notionalOf(null, null)(3, 2), 6);
});

test('book settings: stored values checked, scalp workspaces start without auto-centre', () => {
  const mem = new Map();
  const storage = { getItem: (k) => (mem.has(k) ? mem.get(k) : null), setItem: (k, v) => mem.set(k, String(v)) };
  assert.deepEqual(B.settingsOf({}, 'w:depth', false), { auto: true, unit: 'coin', mode: 'both', grp: 1 });
  assert.deepEqual(B.settingsOf({ k: { auto: 'yes', unit: 'eur', mode: 'x', grp: 3 } }, 'k', true), { auto: false, unit: 'coin', mode: 'both', grp: 1 });
  B.writeSettings(storage, 'a:depth', { grp: 5 });
  B.writeSettings(storage, 'a:depth', { unit: 'usdt' });
  assert.deepEqual(B.settingsOf(B.readAll(storage), 'a:depth', false), { auto: true, unit: 'usdt', mode: 'both', grp: 5 });
  mem.set(B.SETTINGS_KEY, '{broken');
  assert.deepEqual(B.readAll(storage), {});

  // The scalp default follows the workspace's base preset, not the panel's name.
  const bases = { s1: 'scalp', t1: 'trader', 'my:ws': 'scalp' };
  const baseOf = (id) => bases[id];
  const rows = [
    ['s1:depth', true], ['s1:depth@2', true], ['t1:depth', false], ['s1:trades', false], ['s1:depth-tape', true],
    ['unknown:depth', false], ['depth', false], ['my:ws:depth', true], ['s1:chart', false],
  ];
  for (const [key, want] of rows) assert.equal(B.isScalpDepth(key, baseOf), want, key);
  assert.equal(B.isScalpDepth('s1:depth', () => { throw new Error('no store'); }), false);
});

test('quote board: favourites or defaults, subscriptions, best prices', () => {
  const list = Array.from({ length: 30 }, (_, i) => ({ sym: 'M' + i, fav: i % 2 === 1 }));
  const favs = B.boardMarkets(list, (v) => v.fav, list.slice(0, 12));
  assert.equal(favs.fav, true);
  assert.deepEqual(favs.list.map((v) => v.sym).slice(0, 3), ['M1', 'M3', 'M5'], 'favourites in market-list order');
  assert.equal(favs.list.length, 15);
  const all = Array.from({ length: 40 }, (_, i) => ({ sym: 'F' + i, fav: true }));
  assert.equal(B.boardMarkets(all, (v) => v.fav, []).list.length, 24);
  const none = B.boardMarkets(list, () => false, list.slice(0, 12));
  assert.equal(none.fav, false);
  assert.equal(none.list.length, 12, 'no favourites: at most the 12 defaults');
  assert.deepEqual(B.boardMarkets(list, () => { throw new Error('x'); }, []).list, []);

  assert.deepEqual(B.wantDiff(new Set(['A', 'B']), ['B', 'C']), { add: ['C'], drop: ['A'] });
  assert.deepEqual(B.wantDiff(new Set(), []), { add: [], drop: [] });

  const rows = [
    // wanted, top, cached bid, cached ask, result
    [false, { bid: 1, ask: 2 }, 1, 2, { bid: null, ask: null }],
    [true, { bid: 1, ask: 2 }, null, null, { bid: 1, ask: 2 }],
    [true, { bid: null, ask: null }, 1.5, 2.5, { bid: 1.5, ask: 2.5 }],
    [true, { bid: 0, ask: -1 }, null, null, { bid: null, ask: null }],
    [true, { bid: 2, ask: 2 }, null, null, { bid: null, ask: null }],
    [true, { bid: 3, ask: 2 }, null, null, { bid: null, ask: null }],
    [true, null, 1, null, { bid: 1, ask: null }],
  ];
  for (const [w, top, cb, ca, want] of rows) assert.deepEqual(B.tilePrices(w, top, cb, ca), want, JSON.stringify([w, top, cb, ca]));
});
