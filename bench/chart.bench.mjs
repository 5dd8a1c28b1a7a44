// Frame time of the charting kit against bare lightweight-charts in the same
// page and run (Chromium): a live bar updated ten times a second while the
// view scrolls back through 10,000 one-minute bars and forth again. The kit
// loads its history from a datafeed as it scrolls; the bare chart holds all
// bars from the start. Rounds alternate bare and kit.
// Target: kit mean frame time at most 1.2 × the bare chart's, no kit frame over 33 ms.
//   env: VLT_BENCH_ROUNDS (rounds of each, default 3), VLT_BENCH_FRAMES (frames per pass, default 400)
import { buildSync } from 'esbuild';
import { join } from 'node:path';
import { launch, serveDir } from '../tests/web/lib/browser.mjs';
import { root } from '../tests/web/lib/page.mjs';

const ROUNDS = Number(process.env.VLT_BENCH_ROUNDS || 3);
const FRAMES = Number(process.env.VLT_BENCH_FRAMES || 400);
const BARS = 10_000;
const bundle = (entry, name) => buildSync({ entryPoints: [entry], bundle: true, write: false, format: 'iife', globalName: name, logLevel: 'silent', minify: true }).outputFiles[0].text;
const kit = bundle(join(root, 'web/chartkit/index.js'));
const bare = bundle(join(root, 'node_modules/lightweight-charts/dist/lightweight-charts.production.mjs'), 'LWC');

const PAGE = `
const STEP = 60000, N = ${BARS};
const END = Math.floor(Date.now() / STEP) * STEP;
const barAt = (t) => { const c = 100 + Math.sin(t / STEP / 50) * 8 + Math.sin(t / STEP / 7); return { time: t, open: c - 0.3, high: c + 0.8, low: c - 0.8, close: c, volume: 5 + (t / STEP) % 7 }; };
const all = []; for (let i = N - 1; i >= 0; i--) all.push(barAt(END - i * STEP));
// Frame intervals while scrolling back through every bar and forth again, with a live bar every 100 ms.
// Each frame scrolls by a horizontal wheel step on the chart, as a touchpad
// does (lightweight-charts moves 0.8 px per wheel px); the kit's chart
// library holds a window of bars, so a place counted from its last bar is
// not a place in the whole history. Also the oldest bar the view reached, in
// bars back from the last.
async function drive(ts, live, oldest, canvas) {
  const times = [];
  let reach = Infinity;
  let last = performance.now();
  let t = END, px = all[all.length - 1].close;
  const timer = setInterval(() => { px += Math.sin(performance.now()) * 0.2; live({ time: t, open: px, high: px + 0.5, low: px - 0.5, close: px, volume: 1 }); }, 100);
  for (let f = 0; f < ${FRAMES}; f++) {
    await new Promise(requestAnimationFrame);
    const now = performance.now();
    times.push(now - last);
    last = now;
    const half = ${FRAMES} / 2;
    const at = (k) => -Math.round(N * (k < half ? k / half : (${FRAMES} - k) / half));
    const bars = at(f) - (f ? at(f - 1) : 0);
    const Wheel = canvas.ownerDocument.defaultView.WheelEvent;
    canvas.dispatchEvent(new Wheel('wheel', { deltaX: (bars * ts.options().barSpacing) / 0.8, deltaMode: 0, bubbles: true, cancelable: true, clientX: 400, clientY: 200 }));
    reach = Math.min(reach, oldest());
  }
  clearInterval(timer);
  times.shift();
  return { times, back: Math.round((END - reach * 1000) / STEP) };
}
window.runBare = async () => {
  const el = document.getElementById('c');
  el.innerHTML = '';
  const chart = LWC.createChart(el, { width: 900, height: 500 });
  const s = chart.addSeries(LWC.CandlestickSeries);
  const v = chart.addSeries(LWC.HistogramSeries, { priceScaleId: 'vol' });
  chart.priceScale('vol').applyOptions({ scaleMargins: { top: 0.82, bottom: 0 } });
  const ma = chart.addSeries(LWC.LineSeries, { lineWidth: 1 });
  const sec = (b) => ({ ...b, time: b.time / 1000 });
  s.setData(all.map(sec));
  v.setData(all.map((b) => ({ time: b.time / 1000, value: b.volume })));
  let sum = 0; const mav = []; all.forEach((b, i) => { sum += b.close; if (i >= 7) sum -= all[i - 7].close; if (i >= 6) mav.push({ time: b.time / 1000, value: sum / 7 }); });
  ma.setData(mav);
  const run = await drive(chart.timeScale(), (b) => { s.update(sec(b)); v.update({ time: b.time / 1000, value: b.volume }); }, () => chart.timeScale().getVisibleRange()?.from ?? Infinity, el.querySelector('canvas'));
  chart.remove();
  return run;
};
window.runKit = async () => {
  const el = document.getElementById('c');
  el.innerHTML = '';
  let tick = null;
  const feed = {
    resolveSymbol: (n, ok) => setTimeout(() => ok({ name: n, ticker: n })),
    getBars(info, res, p, ok) {
      const to = p.firstDataRequest ? Infinity : p.to * 1000;
      const older = all.filter((b) => b.time < to);
      // As the terminal's datafeed answers: the count asked for + 400 first, + 900 later, at most 1,500.
      const n = Math.min(1500, p.countBack + (p.firstDataRequest ? 400 : 900));
      const bars = older.slice(Math.max(0, older.length - n));
      setTimeout(() => ok(bars, { noData: bars.length === 0 }));
    },
    subscribeBars(info, res, onTick) { tick = onTick; },
    unsubscribeBars() {},
  };
  const w = await new Promise((resolve) => { const w = new TradingView.widget({ container: el, symbol: 'BTC/USDT', interval: '1', datafeed: feed }); w.onChartReady(() => resolve(w)); });
  await w.activeChart().createStudy('Volume');
  await w.activeChart().createStudy('Moving Average', false, false, [7]);
  const run = await drive(w.activeChart().lw.timeScale(), (b) => tick && tick(b), () => w.activeChart().getVisibleRange().from || Infinity, el.querySelector('iframe').contentDocument.querySelector('canvas'));
  const loaded = (await w.activeChart().exportData()).data.length;
  w.remove();
  return { ...run, loaded };
};
`;
const INDEX = `<!doctype html><html><head><script src="/lwc.js"></script><script src="/kit.js"></script><script src="/page.js"></script></head>
<body style="margin:0"><div id="c" style="width:900px;height:500px"></div></body></html>`;

const server = await serveDir(join(root, 'www'), {
  override: (path) => ({
    '/index.html': { body: INDEX, type: 'text/html' }, '/lwc.js': { body: bare, type: 'text/javascript' },
    '/kit.js': { body: kit, type: 'text/javascript' }, '/page.js': { body: PAGE, type: 'text/javascript' },
  })[path],
});
const chrome = await launch();
let rc = 0;
try {
  const page = await chrome.browser.newPage({ viewport: { width: 1000, height: 600 } });
  await page.goto(server.origin + '/index.html');
  const res = { bare: [], kit: [] };
  let loaded = 0;
  const back = { bare: [], kit: [] };
  for (let r = 0; r < ROUNDS; r++) {
    const b = await page.evaluate(() => window.runBare());
    res.bare.push(...b.times);
    back.bare.push(b.back);
    const k = await page.evaluate(() => window.runKit());
    res.kit.push(...k.times);
    back.kit.push(k.back);
    loaded = Math.max(loaded, k.loaded);
  }
  const mean = (a) => a.reduce((x, y) => x + y, 0) / a.length;
  const pct = (a, q) => [...a].sort((x, y) => x - y)[Math.min(a.length - 1, Math.floor(a.length * q))];
  const fmt = (a) => `mean ${mean(a).toFixed(2)} ms, p95 ${pct(a, 0.95).toFixed(2)} ms, max ${Math.max(...a).toFixed(2)} ms, over 33 ms: ${a.filter((x) => x > 33).length}/${a.length}`;
  console.log(`chart frames, bare lightweight-charts: ${fmt(res.bare)}`);
  const half = (a, h) => a.filter((_, i) => (i % (FRAMES - 1) < (FRAMES - 1) / 2) === h);
  console.log(`scrolling back: bare ${fmt(half(res.bare, true))}; kit ${fmt(half(res.kit, true))}`);
  console.log(`chart frames, kit (history loaded while scrolling: ${loaded} bars): ${fmt(res.kit)}`);
  console.log(`oldest bar in view, bars back from the last: bare ${back.bare.join(', ')}; kit ${back.kit.join(', ')}`);
  const ratio = mean(res.kit) / mean(res.bare);
  const over = res.kit.filter((x) => x > 33).length;
  console.log(`ratio kit/bare mean frame time ${ratio.toFixed(3)} (target <= 1.2); kit frames over 33 ms: ${over} (target 0)`);
  if (ratio > 1.2 || over > 0) console.log('chart.bench: target missed');
} finally {
  await chrome.close();
  await server.close();
}
process.exit(rc);
