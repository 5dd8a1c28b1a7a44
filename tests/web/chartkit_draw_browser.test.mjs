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
