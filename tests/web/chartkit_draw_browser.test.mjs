// What the charting kit costs to draw, in Chromium: its canvases are drawn
// in memory (not one GPU layer each), and the chart is drawn again only when
// something on it changed.
import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';
import { chartSuite } from './lib/browser.mjs';

// One-minute bars ending now; the live callbacks in window.ticks.
const FEED = `
window.ticks = [];
window.makeFeed = () => ({
  resolveSymbol(name, ok) { setTimeout(() => ok({ name, ticker: name.toLowerCase(), pricescale: 100 })); },
  getBars(info, res, p, onResult) {
    if (!p.firstDataRequest) return setTimeout(() => onResult([], { noData: true }));
    const now = Math.floor(Date.now() / 60000) * 60000;
    const bars = [];
    for (let i = 120; i >= 0; i--) { const c = 100 + Math.sin(i / 7) * 3; bars.push({ time: now - i * 60000, open: c - 0.5, high: c + 1, low: c - 1, close: c, volume: 5 }); }
    setTimeout(() => onResult(bars, { noData: false }));
  },
  subscribeBars(info, res, onTick) { ticks.push(onTick); },
  unsubscribeBars() {},
});
// Canvas drawing calls of the page's own canvases and of the charts' ones.
window.draws = 0;
const P = CanvasRenderingContext2D.prototype;
for (const m of ['clearRect', 'fillRect', 'fillText', 'stroke', 'fill', 'drawImage']) {
  const o = P[m];
  P[m] = function (...a) { window.draws++; return o.apply(this, a); };
}
window.frames = (n) => new Promise((resolve) => { const step = () => (n-- > 0 ? requestAnimationFrame(step) : resolve()); step(); });
window.drawsOver = async (fn) => { await frames(3); window.draws = 0; await fn(); await frames(3); return window.draws; };
`;
const INDEX = `<!doctype html><html><head><script src="/charting_library/charting_library.standalone.js"></script><script src="/feed.js"></script></head>
<body style="margin:0"><canvas id="own" width="50" height="50"></canvas><div id="c" style="width:600px;height:360px"></div></body></html>`;

const suite = chartSuite({
  '/index.html': { body: INDEX, type: 'text/html' },
  '/feed.js': { body: FEED, type: 'text/javascript' },
});
let page;
const ev = (fn, arg) => page.evaluate(fn, arg);

before(async () => {
  await suite.ready;
  page = await (await suite.chrome.browser.newContext()).newPage();
  await page.goto(suite.server.origin + '/index.html');
  await ev(() => new Promise((resolve) => {
    window.w = new TradingView.widget({ container: 'c', symbol: 'BTC/USDT', interval: '1', datafeed: makeFeed(), theme: 'Dark', locale: 'en' });
    w.onChartReady(resolve);
  }));
  await ev(() => frames(3));
});

describe('the chart\'s canvases', () => {
  test('are 2D canvases drawn in memory; a canvas of the page outside the chart keeps its own settings', async () => {
    const r = await ev(() => {
      const own = document.getElementById('own').getContext('2d').getContextAttributes().willReadFrequently;
      const doc = document.querySelector('#c iframe').contentDocument;
      const chart = [...doc.querySelectorAll('canvas')].map((c) => c.getContext('2d').getContextAttributes().willReadFrequently);
      return { own, chart };
    });
    assert.equal(r.own, false);
    assert.ok(r.chart.length >= 4);
    assert.ok(r.chart.every((x) => x === true), JSON.stringify(r.chart));
  });
});

describe('drawing only what changed', () => {
  const last = () => ev(() => w.activeChart().exportData().then((d) => d.data[d.data.length - 1]));
  const tick = (bar) => ev((b) => drawsOver(async () => { ticks[ticks.length - 1](b); }), bar);

  test('a live bar draws the chart; the same bar again draws nothing; a changed one draws again', async () => {
    const [t, open, high, low] = await last();
    const bar = { time: t * 1000, open, high: high + 1, low, close: high + 0.5, volume: 7 };
    assert.ok((await tick(bar)) > 0);
    assert.equal(await tick(bar), 0);
    assert.equal(await tick({ ...bar }), 0);
    assert.ok((await tick({ ...bar, close: high })) > 0);
    assert.equal((await last())[4], high);
  });

  test('trading-line setters with the values the line has draw nothing; a new price draws', async () => {
    await ev(() => { window.line = w.activeChart().createOrderLine().setPrice(100).setText('Limit').setQuantity('2'); return frames(3); });
    const same = await ev(() => drawsOver(async () => { line.setPrice(100).setText('Limit').setQuantity('2').setLineColor(line.getLineColor()); }));
    assert.equal(same, 0);
    const moved = await ev(() => drawsOver(async () => { line.setPrice(101); }));
    assert.ok(moved > 0);
    const plate = await ev(() => document.querySelector('#c iframe').contentDocument.querySelector('.tvk-tline-order').textContent);
    assert.match(plate, /Limit/);
    await ev(() => line.remove());
  });

  test('out of sight the chart draws nothing for live bars; in sight again it shows the latest ones, a new bar with them', async () => {
    const [t, open, high, low, close] = await last();
    await ev(() => { document.getElementById('c').style.display = 'none'; return frames(3); });
    const hidden = await ev((a) => drawsOver(async () => {
      ticks[ticks.length - 1]({ time: a.t * 1000, open: a.open, high: a.high + 3, low: a.low, close: a.high + 3, volume: 9 });
      await frames(2);
      ticks[ticks.length - 1]({ time: (a.t + 60) * 1000, open: a.high + 3, high: a.high + 4, low: a.high + 2, close: a.high + 4, volume: 1 });
    }), { t, open, high, low, close });
    assert.equal(hidden, 0);
    const shown = await ev(() => drawsOver(async () => { document.getElementById('c').style.display = ''; await frames(3); }));
    assert.ok(shown > 0);
    // The library holds both bars (what it draws), as the kit does.
    const held = await ev(() => w.activeChart().main.data().slice(-2).map((b) => [b.time, b.close]));
    assert.deepEqual(held, [[t, high + 3], [t + 60, high + 4]]);
    const data = await ev(() => w.activeChart().exportData().then((d) => d.data.slice(-2)));
    assert.deepEqual(data.map((b) => [b[0], b[4]]), [[t, high + 3], [t + 60, high + 4]]);
  });
});
