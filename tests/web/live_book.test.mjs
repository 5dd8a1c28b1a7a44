// Live order books from snapshots and increments with their sequence rules,
// trades from the stream's several shapes, and candles: the one-minute
// series and the REST candles.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  levelsOf, bookState, bookFrom, applySnapshot, applyIncrement, bookStale, bookAge, tradesOf, mergeTrades,
  recordTick, parseKlines, highLowOf, BOOK_DEPTH,
} from '../../web/lib/internal/book.js';

const side = (n, from, step) => Array.from({ length: n }, (_, i) => [String(from + i * step), '1']);
const snap = (asks, bids, sequence) => ({ asks, bids, sequence });
const view = (st) => ({ asks: st.book.asks.map((l) => l.join(':')), bids: st.book.bids.map((l) => l.join(':')) });

test('levels of a message side: one pair, a list of pairs, or objects; prices not above 0 dropped', () => {
  const rows = [
    [['101.5', '2'], [[101.5, 2]]],
    [[['101', '1'], ['0', '5'], ['-1', '1'], ['102', '0']], [[101, 1], [102, 0]]],
    [[{ price: '99', remaining_volume: '3' }, { price: '98', amount: 4 }, { price: 'x', amount: 1 }], [[99, 3], [98, 4]]],
    [[], []],
    [null, []],
    ['101', []],
  ];
  for (const [input, want] of rows) assert.deepEqual(levelsOf(input), want, JSON.stringify(input));
});

test('a snapshot and its increments build the book; asks ascend, bids descend, zero removes', () => {
  const st = bookState();
  assert.equal(applySnapshot(st, snap([['101', '1'], ['100.5', '2'], ['102', '0']], [['100', '3'], ['99', '1']], 10), 100.2, 1000), true);
  assert.deepEqual(view(st), { asks: ['100.5:2', '101:1'], bids: ['100:3', '99:1'] });
  assert.equal(st.book.mid, 100.2);
  assert.equal(applyIncrement(st, { sequence: 11, asks: ['100.7', '5'] }, 1100), true, 'delta form: one pair, bids missing');
  assert.equal(applyIncrement(st, { sequence: 12, bids: [['99.5', '1'], ['99', '0']] }, 1200), true);
  assert.equal(applyIncrement(st, { sequence: 13, asks: [['100.5', '0.25']], bids: [] }, 1300), true);
  assert.deepEqual(view(st), { asks: ['100.5:0.25', '100.7:5', '101:1'], bids: ['100:3', '99.5:1'] });
  assert.equal(st.seq, 13);
  assert.equal(st.good, st.book);
});

test('sequence: a gap stops increments until the next snapshot; an old one is dropped without a gap', () => {
  const st = bookState();
  applySnapshot(st, snap(side(5, 101, 1), side(5, 100, -1), 10), 100.5, 0);
  const before = JSON.stringify(view(st));
  assert.equal(applyIncrement(st, { sequence: 10, asks: ['101', '9'] }, 1), false, 'a repeat');
  assert.equal(st.gap, false);
  assert.equal(applyIncrement(st, { sequence: 12, asks: ['101', '9'] }, 2), false, '12 after 10');
  assert.equal(st.gap, true);
  assert.equal(st.seq, 12);
  assert.equal(applyIncrement(st, { sequence: 13, asks: ['101', '9'] }, 3), false, 'still in the gap');
  assert.equal(applyIncrement(st, { asks: ['101', '9'] }, 4), false, 'no sequence: still in the gap');
  assert.equal(st.seq, 13);
  assert.equal(JSON.stringify(view(st)), before, 'nothing merged meanwhile');
  assert.equal(applySnapshot(st, snap(side(5, 201, 1), side(5, 200, -1), 40), 200.5, 5), true);
  assert.equal(st.gap, false);
  assert.equal(applyIncrement(st, { sequence: 41, bids: ['200', '7'] }, 6), true);
  assert.equal(st.book.bids[0].join(':'), '200:7');
});

test('list-form increments with both sides skip the sequence check; each side is cut to 64 levels', () => {
  const st = bookState();
  applySnapshot(st, snap(side(60, 101, 1), side(60, 100, -1), 5), 100.5, 0);
  assert.equal(applyIncrement(st, { sequence: 9, asks: side(10, 161, 1), bids: side(10, 40, -1) }, 1), true, 'both sides as lists');
  assert.equal(st.gap, false);
  assert.equal(st.seq, 9);
  assert.equal(st.book.asks.length, BOOK_DEPTH);
  assert.equal(st.book.bids.length, BOOK_DEPTH);
  assert.equal(st.book.asks[63][0], 164, 'the nearest levels are kept');
  assert.equal(st.book.bids[63][0], 37);
});

test('snapshots that would blank a good book are dropped', () => {
  const good = () => {
    const st = bookState();
    applySnapshot(st, snap(side(15, 101, 1), side(15, 100, -1), 1), 100.5, 0);
    return st;
  };
  const rows = [
    ['only bids while the good book has both sides', snap([], side(15, 100, -1), 2), false],
    ['only asks', snap(side(15, 101, 1), undefined, 2), false],
    ['2 levels against 30', snap([['101', '1']], [['100', '1']], 2), false],
    ['no level at all', snap([], [], 2), false],
    ['only zero quantities', snap([['101', '0']], [['100', '0']], 2), false],
    ['10 levels against 30 (a third)', snap(side(5, 101, 1), side(5, 100, -1), 2), true],
  ];
  for (const [what, msg, kept] of rows) {
    const st = good();
    assert.equal(applySnapshot(st, msg, 100.5, 9), kept, what);
    assert.equal(st.book.asks.length + st.book.bids.length, kept ? 10 : 30, what);
  }
  const empty = bookState();
  assert.equal(applySnapshot(empty, snap([], [], 3), 1, 0), false, 'an empty snapshot with no good book');
  assert.equal(empty.book, null);
  assert.equal(applyIncrement(empty, { sequence: 4, asks: ['1', '1'] }, 0), false, 'no book to merge into');
  const small = bookState();
  applySnapshot(small, snap([['101', '1']], [['100', '1'], ['99', '1']], 1), 100, 0);
  assert.equal(applySnapshot(small, snap([['105', '1']], [['104', '1']], 2), 104.5, 0), true, 'a small good book takes any two-sided snapshot');
});

test('an increment after an emptied book merges into the last good one; staleness and age', () => {
  const st = bookState();
  applySnapshot(st, snap([['101', '1']], [['100', '1']], 1), 100.5, 1000);
  st.book = { asks: [], bids: [], mid: 0 };
  assert.equal(applyIncrement(st, { sequence: 2, asks: ['101.5', '2'] }, 2000), true);
  assert.deepEqual(view(st), { asks: ['101:1', '101.5:2'], bids: ['100:1'] });
  assert.equal(bookStale(st, 10000), false, 'changed 8,000 ms ago');
  assert.equal(bookStale(st, 10001), true);
  assert.equal(bookStale(bookState(), 1e12), false, 'never changed');
  applyIncrement(st, { sequence: 9, asks: ['1', '1'] }, 9000);
  assert.equal(bookAge(st, 9500), 500, 'every message counts for the age');
  assert.equal(bookStale(st, 10001), true, 'a dropped message is no change');
  assert.equal(bookAge(bookState(), 1), Infinity);
  assert.deepEqual(bookFrom({ asks: [['3', '1'], ['2', '0'], ['1', '1']], bids: [{ price: 0.5, amount: 1 }] }, 1.5), { asks: [[1, 1], [3, 1]], bids: [[0.5, 1]], mid: 1.5 });
});

test('trades from arrays, objects, lists and one trade; sides, times and totals', () => {
  const now = 1_700_000_000_000;
  const rows = [
    [[1, '100', '2', 1_700_000_000, 'sell'], [{ price: 100, qty: 2, total: 200, side: 'sell', time: 1_700_000_000_000 }]],
    [[[1, '100', '2', 1_700_000_000_123, 'buy']], [{ price: 100, qty: 2, total: 200, side: 'buy', time: 1_700_000_000_123 }]],
    [{ trades: [{ price: '10', amount: '3', taker_type: 'sell', created_at: 1_699_999_999 }] }, [{ price: 10, qty: 3, total: 30, side: 'sell', time: 1_699_999_999_000 }]],
    [{ price: '10', quantity: '1', quote_quantity: '10.5', maker_side: 'sell', created_at: '2023-11-14T22:13:20Z' }, [{ price: 10, qty: 1, total: 10.5, side: 'buy', time: 1_700_000_000_000 }]],
    [{ price: 10, qty: 1, maker_side: 'buy', time: '1700000001' }, [{ price: 10, qty: 1, total: 10, side: 'sell', time: 1_700_000_001_000 }]],
    [{ price: 10, volume: 2, side: 'SELL' }, [{ price: 10, qty: 2, total: 20, side: 'sell', time: now }]],
    [[{ price: 10, amount: 0 }, { price: 0, amount: 1 }], []],
  ];
  for (const [msg, want] of rows) assert.deepEqual(tradesOf(msg, now), want, JSON.stringify(msg));
});

test('merged trades: new before held, duplicates out, newest first, at most 50', () => {
  const tr = (time, price = 1, side = 'buy') => ({ price, qty: 1, total: price, side, time });
  const held = Array.from({ length: 50 }, (_, i) => tr(1000 - i));
  const out = mergeTrades(held, [tr(1000), tr(1001, 2), tr(999, 1, 'sell')]);
  assert.equal(out.length, 50);
  assert.deepEqual(out.slice(0, 4).map((t) => [t.time, t.side]), [[1001, 'buy'], [1000, 'buy'], [999, 'sell'], [999, 'buy']]);
});

// The plain form of the merge: every trade keyed, all sorted.
function mergeByKeys(held, fresh) {
  const seen = new Set();
  const out = [];
  for (const tr of fresh.concat(held)) {
    const k = tr.time + '|' + tr.price + '|' + tr.qty + '|' + tr.side;
    if (!seen.has(k)) { seen.add(k); out.push(tr); }
  }
  return out.sort((a, b) => b.time - a.time).slice(0, 50);
}

test('merged trades over a long tape: the same trades, objects and order as keying every trade', () => {
  let seed = 7;
  const rand = (n) => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed % n; };
  let held = [];
  let t = 10_000;
  for (let round = 0; round < 400; round++) {
    // Fresh trades out of order, some at the times of held ones, some repeating them or each other.
    const fresh = [];
    for (let n = rand(6); n >= 0; n--) {
      if (held.length && rand(4) === 0) fresh.push({ ...held[rand(Math.min(held.length, 8))] });
      else fresh.push({ price: 1 + rand(3), qty: 1 + rand(2), total: 1, side: rand(2) ? 'buy' : 'sell', time: t - rand(4) });
      if (fresh.length > 1 && rand(5) === 0) fresh.push(fresh[rand(fresh.length)]);
    }
    t += rand(3);
    const want = mergeByKeys(held, fresh);
    const got = mergeTrades(held, fresh);
    assert.equal(got.length, want.length, `round ${round}`);
    got.forEach((tr, i) => assert.equal(tr, want[i], `round ${round}, trade ${i}`));
    held = got;
  }
  // Held trades out of order (not an earlier answer) are still sorted in.
  const loose = [{ price: 1, qty: 1, side: 'buy', time: 5 }, { price: 1, qty: 1, side: 'buy', time: 9 }];
  const fresh = [{ price: 1, qty: 1, side: 'buy', time: 7 }, { price: 1, qty: 1, side: 'buy', time: 9 }];
  assert.deepEqual(mergeTrades(loose, fresh), mergeByKeys(loose, fresh));
});

test('one-minute series: a new bucket opens at the previous close; the current one widens', () => {
  const s = [];
  recordTick(s, 60_000 * 10 + 5, 100);
  recordTick(s, 60_000 * 10 + 30_000, 103);
  recordTick(s, 60_000 * 10 + 59_999, 99);
  recordTick(s, 60_000 * 11, 101);
  recordTick(s, 60_000 * 13 + 1, 0);
  assert.deepEqual(s, [[600_000, 100, 103, 99, 99, 0], [660_000, 99, 101, 99, 101, 0]]);
  const long = [];
  for (let i = 0; i < 650; i++) recordTick(long, i * 60_000, 1 + i);
  assert.equal(long.length, 600);
  assert.equal(long[0][0], 50 * 60_000);
});

test('REST candles in seconds or milliseconds, arrays or objects; 24-hour high and low', () => {
  assert.deepEqual(parseKlines([[1_700_000_300, '2', '3', '1', '2.5', '10'], [1_700_000_000_000, 1, 2, 0.5, 1.5, 5], { time: 1_700_000_600, open: 1, high: 2, low: 1, close: 2 }, ['x']]), [
    [1_700_000_000_000, 1, 2, 0.5, 1.5, 5],
    [1_700_000_300_000, 2, 3, 1, 2.5, 10],
    [1_700_000_600_000, 1, 2, 1, 2, 0],
  ]);
  assert.deepEqual(highLowOf([[0, 1, '105', '95', 1], { high_price: '110', low_price: '0' }, [0, 1, 100, 97, 1]], 112), { high: 112, low: 95 });
  assert.deepEqual(highLowOf([], 5), { high: 0, low: 0 });
});
