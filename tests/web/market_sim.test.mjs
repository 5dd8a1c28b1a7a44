// The stand-in's market simulator: deterministic from its seed, and its book
// increments rebuild exactly the book it reports.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createMarketSim } from '../exchange/sim/market.mjs';

const apply = (book, inc) => {
  for (const side of ['asks', 'bids']) for (const [p, q] of inc[side] || []) { if (Number(q) === 0) book[side].delete(p); else book[side].set(p, q); }
};

test('the same seed and steps give the same stream; another seed differs', () => {
  const run = (seed) => { const s = createMarketSim({ seed, start: 0 }); let out = ''; for (let i = 0; i < 300; i++) out += JSON.stringify(s.step(250)); return out; };
  assert.equal(run(11), run(11));
  assert.notEqual(run(11), run(12));
});

test('increments applied to a snapshot give the next snapshot, in sequence, with asks above bids', () => {
  const s = createMarketSim({ seed: 3, start: 0 });
  for (const id of s.markets) {
    const snap = s.snapshot(id);
    const book = { asks: new Map(snap.asks), bids: new Map(snap.bids) };
    let seq = snap.sequence;
    for (let i = 0; i < 400; i++) {
      for (const [stream, payload] of s.stepMarket(id, 250)) {
        if (stream !== id + '.ob-inc') continue;
        assert.equal(payload.sequence, ++seq, 'no gap');
        apply(book, payload);
      }
    }
    const now = s.snapshot(id);
    assert.deepEqual(new Map(now.asks), book.asks, id);
    assert.deepEqual(new Map(now.bids), book.bids, id);
    assert.ok(Number(now.asks[0][0]) > Number(now.bids[0][0]), id + ' crossed');
    assert.ok(Math.abs(s.price(id) / Number(now.asks[0][0]) - 1) < 0.001, id + ' book follows the price');
    for (let i = 1; i < now.asks.length; i++) assert.ok(Number(now.asks[i][0]) > Number(now.asks[i - 1][0]));
    for (let i = 1; i < now.bids.length; i++) assert.ok(Number(now.bids[i][0]) < Number(now.bids[i - 1][0]));
  }
});

test('prices stay plausible over a simulated hour', () => {
  const s = createMarketSim({ seed: 9, start: 0 });
  const start = Object.fromEntries(s.markets.map((id) => [id, s.price(id)]));
  for (let i = 0; i < 14400; i++) s.step(250);
  for (const id of s.markets) {
    const r = s.price(id) / start[id];
    assert.ok(r > 0.9 && r < 1.1, `${id} moved ${r}`);
  }
});
