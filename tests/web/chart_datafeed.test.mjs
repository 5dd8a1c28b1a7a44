// The chart datafeed: resolutions and interval codes, candle rows of both
// shapes, gap filling, the live bar per subscription key, and the feed's
// requests (cache, joining, failures) in a page with a recording XHR.
import { test, describe, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closePage } from './lib/page.mjs';
import {
  resToMinutes, intervalCode, rowsToBars, barCount, bucketStart, fillGaps, liveStep, liveFrame, framePace, resToTf, TF_RES, chartLocale, lineColor, isInternalName,
} from '../../web/lib/internal/chart-data.js';

const H = 3_600_000;

describe('resolutions', () => {
  test('minutes and interval codes of each resolution', () => {
    // [resolution, minutes, interval code]
    const rows = [
      ['1', 1, '1m'], ['3', 3, '3m'], ['5', 5, '5m'], ['15', 15, '15m'], ['30', 30, '30m'], ['60', 60, '1h'], ['120', 120, '2h'],
      ['240', 240, '4h'], ['360', 360, '6h'], ['720', 720, '12h'], ['1D', 1440, '1d'], ['D', 1440, '1d'], ['3D', 4320, '3d'],
      ['4320', 4320, '3d'], ['1W', 10080, '1w'], ['W', 10080, '1w'],
      // Others by their minutes.
      ['2', 2, '1m'], ['10', 10, '5m'], ['45', 45, '30m'], ['90', 90, '1h'], ['480', 480, '4h'], ['2880', 2880, '1d'],
      ['abc', 5, '5m'], ['', 5, '5m'],
    ];
    for (const [r, m, code] of rows) {
      assert.equal(resToMinutes(r), m, `minutes of ${r}`);
      assert.equal(intervalCode(r), code, `code of ${r}`);
    }
  });

  test('terminal timeframes and the library resolutions both ways', () => {
    assert.deepEqual(Object.values(TF_RES), ['1', '5', '15', '30', '60', '240', '1D', '4320', '1W']);
    for (const [tf, r] of Object.entries(TF_RES)) assert.equal(resToTf(r), tf);
    assert.deepEqual(['D', 'W', '3D', '7'].map(resToTf), ['D1', 'W1', 'D3', null]);
  });

  test('bars asked for: first + 400, later + 900, capped at 1,500', () => {
    assert.deepEqual([barCount(true), barCount(false), barCount(true, 100), barCount(false, 500), barCount(true, 1300)], [700, 1200, 500, 1400, 1500]);
  });

  test('chart language, light line colours, internal record names', () => {
    assert.deepEqual(['zh-Hans', 'ru', 'fa', 'ar', 'de', 'en', undefined].map(chartLocale), ['zh', 'ru', 'fa', 'ar', 'en', 'en', 'en']);
    assert.deepEqual([lineColor('#00D68F', 'light'), lineColor('#00d68f', 'light'), lineColor('#00D68F', 'dark'), lineColor('#123456', 'light')], ['#00875A', '#00875A', '#00D68F', '#123456']);
    assert.deepEqual(['__vlt_tf:x', ' __VLT_last', 'my __vlt_', ''].map(isInternalName), [true, true, false, false]);
  });
});

describe('candle rows', () => {
  test('arrays and records, seconds and milliseconds, volume in quote terms, rows without time or close dropped', () => {
    const bars = rowsToBars([
      [1_700_000_060, '10', '12', '9', '11', '2'],
      { open_time: 1_700_000_000_000, open_price: '9', high_price: '10', low_price: '8', close_price: '10', volume: '3' },
      { timestamp: 1_700_000_120.4, open: 11, high: 11, low: 11, close: 11 },
      { time: 1_700_000_180, open: 1 },
      [null, 1, 1, 1, 1, 1],
      'junk',
    ]);
    assert.deepEqual(bars, [
      { time: 1_700_000_000_000, open: 9, high: 10, low: 8, close: 10, volume: 30 },
      { time: 1_700_000_060_000, open: 10, high: 12, low: 9, close: 11, volume: 22 },
      { time: 1_700_000_120_400, open: 11, high: 11, low: 11, close: 11, volume: 0 },
    ]);
  });
});

describe('gap filling', () => {
  const bar = (t, c) => ({ time: t, open: c, high: c, low: c, close: c, volume: 1 });
  test('a 3-hour hole in an hourly 24-hour market gets two flat bars at the previous close', () => {
    const out = fillGaps([bar(0, 5), bar(3 * H, 7)], { period: H, now: 3 * H });
    assert.deepEqual(out.map((b) => [b.time, b.close, b.volume]), [[0, 5, 1], [H, 5, 0], [2 * H, 5, 0], [3 * H, 7, 1]]);
  });
  test('a market in the calendar keeps a session break unfilled, short gaps still filled', () => {
    const m = 60_000;
    const weekend = fillGaps([bar(0, 5), bar(49 * H, 6)], { period: H, listed: true, first: true, now: 49 * H });
    assert.equal(weekend.length, 2);
    const short = fillGaps([bar(0, 5), bar(30 * m, 6)], { period: m, listed: true });
    assert.equal(short.length, 31);
    const long = fillGaps([bar(0, 5), bar(61 * m, 6)], { period: m, listed: true });
    assert.equal(long.length, 2, 'sixty missing minutes are a break');
  });
  test('a first request runs flat bars up to the current bucket unless the market is closed', () => {
    const open = fillGaps([bar(0, 5)], { period: H, first: true, now: 3 * H + 10 });
    assert.deepEqual(open.map((b) => b.time), [0, H, 2 * H, 3 * H]);
    assert.equal(fillGaps([bar(0, 5)], { period: H, first: true, closed: true, now: 3 * H }).length, 1);
    assert.equal(fillGaps([bar(0, 5)], { period: H, first: false, now: 3 * H }).length, 1);
  });
  test('at most 5,000 filler bars per call', () => {
    assert.equal(fillGaps([bar(0, 1), bar(4999 * 60_000, 2), bar(9000 * 60_000, 3)], { period: 60_000 }).length, 5003);
  });
});

describe('live bar', () => {
  const W = 604_800_000;
  test('a weekly bar keeps the phase of the server\'s last bar; minute bars start on the minute', () => {
    const last = 4 * 86_400_000; // a Monday 00:00 UTC in 1970
    assert.equal(bucketStart(last + 3 * W + 5000, W, last), last + 3 * W);
    assert.equal(bucketStart(125_000, 60_000, 999), 120_000);
  });
  test('a later bucket opens at the previous close, the same bucket widens, earlier prices change nothing', () => {
    const sub = { period: 60_000, bar: { time: 0, open: 10, high: 11, low: 9, close: 10.5, volume: 4 }, lastTime: 0, lastClose: 10.5 };
    assert.deepEqual(liveStep(sub, 12, 30_000), { time: 0, open: 10, high: 12, low: 9, close: 12, volume: 4 });
    assert.equal(liveStep(sub, 12, 40_000), null, 'same price, same bucket');
    assert.deepEqual(liveStep(sub, 8, 50_000), { time: 0, open: 10, high: 12, low: 8, close: 8, volume: 4 });
    assert.deepEqual(liveStep(sub, 9, 61_000), { time: 60_000, open: 8, high: 9, low: 8, close: 9, volume: 0 });
    assert.equal(liveStep(sub, 9.5, 59_000), null, 'an earlier bucket is ignored');
    assert.equal(liveStep(sub, 0, 70_000), null);
  });
  test('without a remembered bar the first one opens at the remembered close, else at the price', () => {
    assert.equal(liveStep({ period: 60_000, lastClose: 7 }, 9, 0).open, 7);
    assert.equal(liveStep({ period: 60_000 }, 9, 0).open, 9);
  });
});

describe('live bar glide', () => {
  const linear = (t) => t;
  const sub = () => {
    const bar = { time: 0, open: 10, high: 12, low: 9, close: 10, volume: 0 };
    return { period: 60_000, bar: { ...bar }, shown: { ...bar }, lastTime: 0, lastClose: 10, price: 10, bucket: 0 };
  };
  // Frames of [now, price] through liveFrame; the closes delivered (null: nothing).
  const run = (frames, opts) => { const s = sub(); return frames.map(([now, px]) => { const b = liveFrame(s, px, now, { ease: linear, ...opts }); return b && b.close; }); };

  test('a close change on the shown bar glides in 220 ms; without motion it lands at once', () => {
    assert.deepEqual(run([[890, 10], [1000, 11], [1110, 11], [1200, 11]], { motion: true }), [null, 10.5, 11, null]);
    assert.deepEqual(run([[890, 10], [1000, 11], [1110, 11]], { motion: false }), [null, 11, null]);
  });

  test('intermediate closes stay within the bar\'s range; a new bucket is delivered whole, not glided', () => {
    // Falling from 12 to 9 through the range; the high and low of the target bar hold.
    const s = sub();
    s.bar.close = 12; s.shown.close = 12; s.price = 12;
    liveFrame(s, 12, 890, { motion: true, ease: linear });
    const mid = liveFrame(s, 9, 1000, { motion: true, ease: linear });
    assert.equal(mid.close, 10.5);
    assert.deepEqual([mid.high, mid.low], [12, 9]);
    assert.equal(liveFrame(s, 9, 1110, { motion: true, ease: linear }).close, 9);
    const next = liveFrame(s, 9.5, 61_000, { motion: true, ease: linear });
    assert.deepEqual(next, { time: 60_000, open: 9, high: 9.5, low: 9, close: 9.5, volume: 0 });
  });

  test('a glide retargeted again and again ends with the final bar after 450 ms', () => {
    // A new price every frame keeps restarting the curve, yet the close moves along; past 450 ms the latest close is delivered.
    const frames = [[0, 10]];
    for (let t = 16, px = 10.1; t <= 464; t += 16, px += 0.1) frames.push([t, +px.toFixed(1)]);
    const out = run(frames, { motion: true });
    const steps = out.slice(1, -1);
    assert.ok(steps.every((c, i) => c > 10 && (i === 0 || c > steps[i - 1])), 'rising through the frames');
    assert.ok(steps[steps.length - 1] < frames[frames.length - 2][1], 'behind the target while gliding');
    assert.equal(out[out.length - 1], frames[frames.length - 1][1], 'landed');
  });

  test('on slow frames with a liveFps the steps come at most every min(100, 2 × average) ms', () => {
    const frames = [[0, 10], [30, 11], [60, 11], [90, 11], [120, 11], [150, 11], [180, 11], [250, 11]];
    const slow = run(frames, { motion: true, avg: 30, liveFps: 30 });
    assert.deepEqual(slow.map((c) => c != null), [false, true, false, true, false, true, false, true], 'every 60 ms, and the landing');
    assert.equal(run(frames, { motion: true, avg: 30, liveFps: 0 }).filter((c) => c != null).length, 7, 'no liveFps: every frame');
    assert.equal(run(frames, { motion: true, avg: 16, liveFps: 30 }).filter((c) => c != null).length, 7, 'fast frames: every frame');
  });

  test('the frame average counts intervals under 250 ms, 0.9 old and 0.1 new', () => {
    const p = {};
    for (const t of [0, 16, 32, 532, 552]) framePace(p, t);
    assert.ok(Math.abs(p.avg - (16 * 0.9 + 20 * 0.1)) < 1e-9);
  });
});

// ---- the feed in a page ----

const FUT = 'https://api.veltra.ee/api/v2/futures';
const BTC = { id: 'btcusdt-perp', _src: 'futures', _perp: true, base: 'BTC', quote: 'USDT', display_quote: 'USDT', price_decimals: 1, last: 100 };
const ETH = { id: 'ethusdt-perp', _src: 'futures', _perp: true, base: 'ETH', quote: 'USDT', price_decimals: 2, last: 50 };

// A recording XMLHttpRequest answered by `answer(url)`: {status, body} or 'network'.
function installXhr(win, answer) {
  const sent = [];
  const pending = [];
  class X {
    open(method, url) { this.url = url; this.headers = {}; }
    setRequestHeader(k, v) { this.headers[k] = v; }
    send() {
      sent.push(this);
      pending.push(() => {
        const a = answer(this.url);
        if (a === 'network') return this.onerror && this.onerror();
        this.status = a.status;
        this.responseText = a.body;
        this.onload && this.onload();
      });
    }
  }
  win.XMLHttpRequest = X;
  return { sent, flush: () => { while (pending.length) pending.shift()(); } };
}

let w;
afterEach(async () => { if (w) await closePage(w); w = null; });
const tick = () => new Promise((r) => setTimeout(r, 5));

function feedPage(answer) {
  let xhr;
  w = openPage({
    modules: ['55-chart.js'],
    before(win) {
      win.VLT_CONFIG = { futures: FUT, peatio: 'https://api.veltra.ee/api/v2/peatio', apiRoot: 'https://api.veltra.ee/api/v2' };
      win.fetch = () => new Promise(() => {});
      win.QO = { markets: [BTC, ETH], byId: (id) => [BTC, ETH].find((m) => m.id === id) };
      xhr = installXhr(win, answer);
    },
  });
  return xhr;
}
const rows = (t0, n, p) => Array.from({ length: n }, (_, i) => [Math.floor((t0 + i * p) / 1000), '1', '2', '0.5', String(1 + i), '1']);

describe('datafeed requests', () => {
  test('the futures URL carries interval, limit and end time; spot carries period and seconds', async () => {
    const x = feedPage(() => ({ status: 200, body: '[]' }));
    const C = w.VLT_CHART;
    C.fetchKlines(BTC, '60', 100, () => {});
    C.fetchKlines(BTC, '1D', 50, () => {}, 1_700_000_000_123.6);
    C.fetchKlines({ id: 'btcusdt', _src: 'spot' }, '240', 20, () => {}, 1_700_000_000_000);
    assert.deepEqual(x.sent.map((r) => r.url), [
      `${FUT}/public/markets/btcusdt-perp/klines?interval=1h&limit=100`,
      `${FUT}/public/markets/btcusdt-perp/klines?interval=1d&limit=50&end_time=1700000000124`,
      'https://api.veltra.ee/api/v2/peatio/public/markets/btcusdt/k-line?period=240&limit=20&time_to=1700000000',
    ]);
    assert.equal(x.sent[0].headers.Accept, 'application/json');
  });

  test('two charts asking for the same candles share one request and then the cache', async () => {
    const x = feedPage(() => ({ status: 200, body: JSON.stringify(rows(0, 3, 60_000)) }));
    const C = w.VLT_CHART;
    const got = [];
    C.fetchKlines(BTC, '1', 10, (r) => got.push(r.length));
    C.fetchKlines(BTC, '1', 10, (r) => got.push(r.length));
    x.flush();
    C.fetchKlines(BTC, '1', 10, (r) => got.push(r.length));
    await tick();
    assert.equal(x.sent.length, 1);
    assert.deepEqual(got, [3, 3, 3]);
  });

  test('a failure answers no rows with the error and is not cached', async () => {
    let fail = true;
    const x = feedPage(() => (fail ? { status: 503, body: 'busy' } : { status: 200, body: '[]' }));
    const got = [];
    w.VLT_CHART.fetchKlines(BTC, '1', 10, (r, err) => got.push([r.length, err]));
    x.flush();
    fail = false;
    w.VLT_CHART.fetchKlines(BTC, '1', 10, (r, err) => got.push([r.length, err]));
    x.flush();
    assert.deepEqual(got, [[0, 'HTTP 503'], [0, null]]);
    assert.equal(x.sent.length, 2);
  });
});

describe('datafeed interface', () => {
  const bars = (feed, info, res, period) => new Promise((resolve) => feed.getBars(info, res, period, (b, meta) => resolve({ b, meta }), (e) => resolve({ error: e })));

  test('onReady and resolveSymbol answer on the next turn with the market\'s record', async () => {
    feedPage(() => ({ status: 200, body: '[]' }));
    const feed = w.VLT_CHART.makeDatafeed({ market: BTC }, false, 0);
    let cfg = null;
    feed.onReady((c) => { cfg = c; });
    assert.equal(cfg, null);
    await tick();
    assert.deepEqual(JSON.parse(JSON.stringify(cfg)), { supported_resolutions: ['1', '5', '15', '30', '60', '240', '1D', '4320', '1W'], supports_marks: false, supports_time: true, supports_timescale_marks: false });
    const info = await new Promise((r) => feed.resolveSymbol('anything', r));
    assert.equal(info.name, 'BTC/USDT');
    assert.equal(info.ticker, 'btcusdt-perp');
    assert.equal(info.pricescale, 10);
    assert.equal(info.session, '24x7');
  });

  test('with compare: names resolve to their market, an unknown name is refused, search is filtered', async () => {
    feedPage(() => ({ status: 200, body: '[]' }));
    const feed = w.VLT_CHART.makeDatafeed({ market: BTC }, true, 0);
    const resolve = (n) => new Promise((r) => feed.resolveSymbol(n, (i) => r(i.ticker), (e) => r('refused:' + e)));
    assert.deepEqual(await Promise.all(['VELTRA:ETH/USDT', 'eth-usdt', 'btcusdt-perp', 'DOGE/USDT'].map(resolve)),
      ['ethusdt-perp', 'ethusdt-perp', 'btcusdt-perp', 'refused:unknown_symbol']);
    const found = await new Promise((r) => feed.searchSymbols('e th', '', '', r));
    assert.deepEqual(found.map((f) => [f.symbol, f.ticker, f.exchange]), [['ETH/USDT', 'ethusdt-perp', 'Veltra']]);
    const none = await new Promise((r) => w.VLT_CHART.makeDatafeed({ market: BTC }, false, 0).searchSymbols('ETH', '', '', r));
    assert.equal(none.length, 0);
  });

  test('a failed bar request is an error, first or later, never the end of history or made-up bars', async () => {
    const x = feedPage(() => 'network');
    const feed = w.VLT_CHART.makeDatafeed({ market: BTC }, false, 0);
    const first = bars(feed, { ticker: BTC.id }, '1', { firstDataRequest: true, countBack: 300, to: 1e9 });
    x.flush();
    const later = bars(feed, { ticker: BTC.id }, '1', { firstDataRequest: false, countBack: 300, to: 1e9 });
    x.flush();
    assert.deepEqual([(await first).error, (await later).error], ['network', 'network']);
  });

  test('a later request keeps only rows older than its end; none left is the end of history', async () => {
    const p = 60_000;
    const x = feedPage(() => ({ status: 200, body: JSON.stringify(rows(0, 10, p)) }));
    const feed = w.VLT_CHART.makeDatafeed({ market: BTC }, false, 0);
    const older = bars(feed, { ticker: BTC.id }, '1', { firstDataRequest: false, countBack: 100, to: (5 * p) / 1000 });
    x.flush();
    const r = await older;
    assert.deepEqual([...r.b].map((b) => b.time), [0, p, 2 * p, 3 * p, 4 * p]);
    assert.equal(r.meta.noData, false);
    assert.match(x.sent[0].url, /limit=1000&end_time=300000$/);
    const none = bars(feed, { ticker: BTC.id }, '1', { firstDataRequest: false, countBack: 100, to: 0 });
    x.flush();
    assert.deepEqual(JSON.parse(JSON.stringify((await none).meta)), { noData: true });
  });

  test('an empty first answer gives one flat bar at the last price in the current bucket', async () => {
    const x = feedPage(() => ({ status: 200, body: '[]' }));
    const feed = w.VLT_CHART.makeDatafeed({ market: BTC }, false, 0);
    const r = bars(feed, { ticker: BTC.id }, '5', { firstDataRequest: true });
    x.flush();
    const { b } = await r;
    assert.equal(b.length, 1);
    assert.deepEqual([b[0].open, b[0].close, b[0].time % 300_000], [100, 100, 0]);
  });

  test('the live bar builds per subscription key on the first request\'s last bar', async () => {
    const p = 60_000;
    const now = Math.floor(Date.now() / p) * p;
    const x = feedPage(() => ({ status: 200, body: JSON.stringify([[now / 1000, '90', '95', '85', '92', '1']]) }));
    w.VLT_WS = { onOpen() {} };
    w.localStorage.setItem('vlt:motion', 'off'); // whole steps: the glide has its own cases
    const feed = w.VLT_CHART.makeDatafeed({ market: BTC }, false, 0);
    const r = bars(feed, { ticker: BTC.id }, '1', { firstDataRequest: true });
    x.flush();
    await r;
    const ticks = { a: [], b: [] };
    feed.subscribeBars({ ticker: BTC.id }, '1', (bar) => ticks.a.push(bar), 'a', () => {});
    feed.subscribeBars({ ticker: ETH.id }, '1', (bar) => ticks.b.push(bar), 'b', () => {});
    BTC.last = 97;
    feed.tickLive();
    feed.tickLive();
    assert.equal(ticks.a.length, 1, 'an unchanged price gives no bar');
    const a = ticks.a[0];
    if (a.time === now) assert.deepEqual([a.open, a.high, a.low, a.close], [90, 97, 85, 97]);
    else assert.equal(a.open, 92, 'a new minute opens at the last close');
    assert.deepEqual([ticks.b.length, ticks.b[0].open, ticks.b[0].close], [1, 50, 50], 'a key without history opens at its price');
    feed.setPaused(true);
    BTC.last = 98;
    feed.tickLive();
    assert.equal(ticks.a.length, 1, 'paused');
    feed.setPaused(false);
    assert.equal(ticks.a.length, 2, 'resuming runs one step at once');
    let resets = 0;
    feed.subscribeBars({ ticker: BTC.id }, '5', () => {}, 'c', () => { resets++; });
    feed.resetAllSubs();
    assert.equal(resets, 1);
    feed.unsubscribeBars('a'); feed.unsubscribeBars('b'); feed.unsubscribeBars('c');
    BTC.last = 100;
  });
});
