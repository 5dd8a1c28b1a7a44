// The stand-in's market simulator: deterministic from its seed, and its book
// increments rebuild exactly the book it reports.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createMarketSim, intervalMs } from '../exchange/sim/market.mjs';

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

test('REST answers agree with the streams: a book answer and the increments after it by sequence', () => {
  const s = createMarketSim({ seed: 5, start: 0 });
  const id = 'ethusdt-perp';
  const got = [];
  s.onChange((stream, payload) => got.push([stream, payload]));
  for (let i = 0; i < 20; i++) s.step(250);
  const rest = s.rest.orderbook(id, 200);
  const book = { asks: new Map(rest.asks), bids: new Map(rest.bids) };
  got.length = 0;
  for (let i = 0; i < 50; i++) s.step(250);
  let seq = rest.sequence;
  for (const [stream, inc] of got) {
    if (stream !== id + '.ob-inc') continue;
    assert.equal(inc.sequence, ++seq);
    apply(book, inc);
  }
  const now = s.snapshot(id);
  assert.deepEqual([new Map(now.asks), new Map(now.bids)], [book.asks, book.bids]);
  assert.equal(s.rest.orderbook(id, 5).asks.length, 5);
  assert.deepEqual(s.rest.spotOrderbook('ethusdt', 2).bids[0], { price: now.bids[0][0], remaining_volume: now.bids[0][1] });
});

test('candles in every interval end at the current one and join the live minute candle', () => {
  const s = createMarketSim({ seed: 5, start: 1_700_000_000_000 });
  for (let i = 0; i < 2400; i++) s.step(250);
  const id = 'btcusdt-perp';
  for (const ms of [60000, 300000, 900000, 3600000, 14400000, 86400000, 604800000]) {
    const k = s.rest.klines(id, ms, 120);
    assert.equal(k.length, 120, `${ms}`);
    for (let i = 1; i < k.length; i++) assert.equal(k[i][0] - k[i - 1][0], ms / 1000, `${ms} continuous`);
    const last = k[k.length - 1];
    assert.equal(last[0] * 1000, Math.floor(s.now / ms) * ms);
    assert.equal(Number(last[4]), Number(s.kline(id)[4]), `${ms} closes at the live price`);
    for (const c of k) assert.ok(Number(c[2]) >= Math.max(Number(c[1]), Number(c[4])) && Number(c[3]) <= Math.min(Number(c[1]), Number(c[4])), `${ms} high and low bound the candle`);
  }
  assert.deepEqual(s.rest.klines(id, 3600000, 24), s.rest.klines(id, 3600000, 24), 'reading changes nothing');
  assert.deepEqual(createMarketSim({ seed: 5, start: 1_700_000_000_000 }).rest.klines(id, 3600000, 24), createMarketSim({ seed: 5, start: 1_700_000_000_000 }).rest.klines(id, 3600000, 24));
  assert.equal(intervalMs('5m'), 300000);
  assert.equal(intervalMs('60'), 3600000);
  assert.equal(intervalMs('30s'), 0);
});

test('a moved price moves the book, the touch and the streams; a recorded trade likewise', () => {
  const s = createMarketSim({ seed: 5, start: 0 });
  const id = 'solusdt-perp';
  const got = [];
  s.onChange((stream) => got.push(stream));
  s.movePrice(id, 200);
  assert.equal(s.price(id), 200);
  assert.ok(s.bestAsk(id)[0] > 200 && s.bestBid(id)[0] <= 200, JSON.stringify([s.bestBid(id), s.bestAsk(id)]));
  assert.equal(s.levels(id, 'asks', 3).length, 3);
  assert.equal(s.markPrice(id), 200);
  assert.deepEqual(got, [id + '.ob-inc', id + '.trades', id + '.ticker', id + '.kline-1']);
  assert.equal(Number(s.rest.futuresTicker(id).last), 200);
  s.recordTrade(id, { price: 199.5, qty: 3, side: 'sell' });
  assert.deepEqual([s.price(id), s.trades(id)[0].price, s.trades(id)[0].amount, s.trades(id)[0].taker_type], [199.5, '199.500', '3.0', 'sell']);
  const tiers = s.rest.leverageTiers('btcusdt-perp');
  assert.deepEqual(tiers[0], { tier: 1, min_notional: '0', max_notional: '50000', max_leverage: 100, maintenance_margin: '0.005' });
  assert.deepEqual(s.rest.futuresMarkets().map((m) => m.id), s.markets);
  assert.deepEqual(s.rest.spotMarkets().map((m) => m.id), ['btcusdt', 'ethusdt', 'solusdt', 'xrpusdt']);
});
