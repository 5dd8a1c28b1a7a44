// The charting kit in Chromium under the bundle's content policy: the widget
// and chart calls, the datafeed calls it makes (first request, range, count,
// noData, live bars), failures shown as an error with a retry, themes,
// studies, shapes, save and load, removal; and a long history, of which the
// chart library holds only a window around the view.
import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { chartSuite } from './lib/browser.mjs';
import { root } from './lib/page.mjs';

const POLICY = "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; frame-src 'self' blob:; object-src 'none'";

// A datafeed of 1-minute bars ending now, recording every call in window.feedLog.
// Knobs on window.feedKnobs: failFirst (n first requests fail), failLater (n), historyBars,
// hold (later answers wait in window.heldAnswers until the test lets them go).
const FEED = `
window.feedLog = [];
window.feedKnobs = { failFirst: 0, failLater: 0, historyBars: 2000, hold: false };
window.heldAnswers = [];
window.liveTicks = [];
window.makeFeed = () => ({
  onReady(cb) { setTimeout(() => cb({ supported_resolutions: ['1', '5', '60'] })); },
  resolveSymbol(name, ok, bad) {
    feedLog.push(['resolveSymbol', name]);
    if (name === 'NOPE') return setTimeout(() => bad('unknown_symbol'));
    setTimeout(() => ok({ name, ticker: name.toLowerCase(), pricescale: 100 }));
  },
  getBars(info, res, p, onResult, onError) {
    feedLog.push(['getBars', res, p.firstDataRequest, p.countBack, p.to]);
    const k = feedKnobs;
    if (p.firstDataRequest && k.failFirst > 0) { k.failFirst--; return setTimeout(() => onError('network')); }
    if (!p.firstDataRequest && k.failLater > 0) { k.failLater--; return setTimeout(() => onError('network')); }
    const step = (Number(res) || 1) * 60000;
    const end = p.firstDataRequest ? Math.floor(Date.now() / step) * step : p.to * 1000 - step;
    const start = Math.floor(Date.now() / step) * step - k.historyBars * step;
    const bars = [];
    for (let t = end, i = 0; i < p.countBack && t >= start; t -= step, i++) {
      const c = 100 + Math.sin(t / step / 9) * 5;
      bars.unshift({ time: t, open: c - 0.5, high: c + 1, low: c - 1, close: c, volume: 10 });
    }
    if (!p.firstDataRequest && k.hold) return heldAnswers.push(() => onResult(bars, { noData: bars.length === 0 }));
    setTimeout(() => onResult(bars, { noData: bars.length === 0 }));
  },
  subscribeBars(info, res, onTick, id, onReset) { feedLog.push(['subscribeBars', res, id]); window.liveTicks.push({ id, onTick, onReset }); },
  unsubscribeBars(id) { feedLog.push(['unsubscribeBars', id]); },
});
window.violations = [];
document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective + ' ' + e.blockedURI));
`;
const INDEX = `<!doctype html><html><head><meta http-equiv="Content-Security-Policy" content="${POLICY}">
<script src="/charting_library/charting_library.standalone.js"></script><script src="/feed.js"></script></head>
<body style="margin:0"><div id="c" style="width:800px;height:480px"></div></body></html>`;

const suite = chartSuite({
  '/index.html': { body: INDEX, type: 'text/html' },
  '/charting_library/veltra-theme.css': { body: readFileSync(join(root, 'web/chartkit/veltra-theme.css')), type: 'text/css' },
  '/feed.js': { body: FEED, type: 'text/javascript' },
});
let page;

async function fresh(knobs = {}) {
  if (page) await page.context().close();
  const ctx = await suite.chrome.browser.newContext();
  page = await ctx.newPage();

  await page.goto(suite.server.origin + '/index.html');
  await page.evaluate((k) => Object.assign(window.feedKnobs, k), knobs);
  await page.evaluate(() => new Promise((resolve) => {
    window.w = new TradingView.widget({ container: 'c', symbol: 'BTC/USDT', interval: '1', datafeed: makeFeed(), theme: 'Dark', locale: 'en', custom_css_url: '/charting_library/veltra-theme.css' });
    w.onChartReady(resolve);
  }));
  return page;
}
const ev = (fn, arg) => page.evaluate(fn, arg);
const lastBar = () => ev(() => w.activeChart().exportData().then((d) => d.data[d.data.length - 1]));

describe('widget and chart calls', () => {
  before(() => fresh());

  test('the chart draws into a same-origin frame by the class names the chart code reads, under the policy', async () => {
    const r = await ev(() => {
      const f = document.querySelector('#c iframe');
      const d = f.contentDocument;
      return {
        wrapper: !!d.querySelector('.chart-page .chart-container .chart-gui-wrapper'),
        canvases: d.querySelectorAll('.chart-gui-wrapper canvas').length,
        theme: [...d.querySelectorAll('link')].map((l) => new URL(l.href).pathname),
        loadingHidden: d.querySelector('.tvk-loading').hidden,
        violations,
      };
    });
    assert.ok(r.wrapper);
    assert.ok(r.canvases > 0);
    assert.deepEqual(r.theme, ['/charting_library/veltra-theme.css']);
    assert.equal(r.loadingHidden, true);
    assert.deepEqual(r.violations, []);
  });

  test('the first request asks for bars with firstDataRequest and a count; then the live bar is subscribed', async () => {
    const log = await ev(() => feedLog);
    assert.deepEqual(log[0], ['resolveSymbol', 'BTC/USDT']);
    assert.deepEqual(log[1].slice(0, 4), ['getBars', '1', true, 300]);
    assert.deepEqual(log[2].slice(0, 2), ['subscribeBars', '1']);
    assert.deepEqual(await ev(() => [w.activeChart().symbol(), w.activeChart().resolution(), w.symbolInterval()]), ['BTC/USDT', '1', { symbol: 'BTC/USDT', interval: '1' }]);
  });

  test('a live bar updates the last bar or appends the next one; an older one is ignored', async () => {
    const last = await lastBar();
    await ev((t) => liveTicks[liveTicks.length - 1].onTick({ time: t, open: 1, high: 200, low: 1, close: 150, volume: 1 }), last[0] * 1000);
    assert.deepEqual((await lastBar()).slice(0, 5), [last[0], 1, 200, 1, 150]);
    await ev((t) => liveTicks[liveTicks.length - 1].onTick({ time: t + 60000, open: 150, high: 151, low: 149, close: 151, volume: 0 }), last[0] * 1000);
    assert.equal((await lastBar())[0], last[0] + 60);
    await ev((t) => liveTicks[liveTicks.length - 1].onTick({ time: t - 600000, open: 9, high: 9, low: 9, close: 9, volume: 0 }), last[0] * 1000);
    assert.equal((await lastBar())[4], 151);
  });

  test('setResolution asks the feed again, reports the change and moves the subscription', async () => {
    const r = await ev(() => new Promise((resolve) => {
      const seen = [];
      w.activeChart().onIntervalChanged().subscribe(null, (res) => seen.push(res));
      feedLog.length = 0;
      w.activeChart().setResolution('5', () => resolve({ seen, log: feedLog.slice(), res: w.activeChart().resolution() }));
    }));
    assert.deepEqual(r.seen, ['5']);
    assert.equal(r.res, '5');
    assert.deepEqual(r.log.map((l) => l[0]), ['unsubscribeBars', 'resolveSymbol', 'getBars', 'subscribeBars']);
    assert.equal(r.log[2][1], '5');
  });

  test('chart types by number: bars, candles, line, area, Heikin Ashi; unknown types are ignored', async () => {
    const types = await ev(() => [0, 2, 3, 8, 42, 1].map((t) => { w.activeChart().setChartType(t); return w.activeChart().chartType(); }));
    assert.deepEqual(types, [0, 2, 3, 8, 8, 1]);
  });

  test('studies by fixed name with their length; an unknown name is refused; removal', async () => {
    const r = await ev(async () => {
      const c = w.activeChart();
      const ma = await c.createStudy('Moving Average', false, false, [7], { 'plot.color': '#F0B90B' });
      const ema = await c.createStudy('moving average exponential', false, false, { length: 20 });
      const vol = await c.createStudy('Volume');
      const rsi = await c.createStudy('Relative Strength Index');
      const bad = await c.createStudy('Gleitender Durchschnitt').then(() => 'made', () => 'refused');
      const all = c.getAllStudies().map((s) => s.name);
      const len = c.getStudyById(ema).getInputValues().find((i) => i.id === 'length').value;
      c.removeEntity(ma);
      return { all, len, bad, after: c.getAllStudies().map((s) => s.name), panes: c.getPanes().length, ids: [vol, rsi].every(Boolean) };
    });
    assert.deepEqual(r.all, ['Moving Average', 'Moving Average Exponential', 'Volume', 'Relative Strength Index']);
    assert.equal(r.len, 20);
    assert.equal(r.bad, 'refused');
    assert.deepEqual(r.after, ['Moving Average Exponential', 'Volume', 'Relative Strength Index']);
    assert.equal(r.panes, 2, 'the oscillator has its own pane');
  });

  test('shapes: horizontal lines, undo and redo of user shapes, removing them all', async () => {
    const r = await ev(() => {
      const c = w.activeChart();
      const a = c.createShape({ time: 0, price: 101 }, { shape: 'horizontal_line', overrides: { linecolor: '#F0B90B' }, text: 'Liq.' });
      const locked = c.createShape({ time: 0, price: 99 }, { shape: 'horizontal_line', lock: true, disableUndo: true, disableSave: true });
      const before = c.getAllShapes().length;
      const st1 = c.undoRedoState().enableUndo;
      c.executeActionById('undo');
      const afterUndo = c.getAllShapes().map((s) => s.id);
      c.executeActionById('redo');
      const price = c.getShapeById(a).getPoints()[0].price;
      c.removeAllShapes();
      return { before, st1, afterUndo, locked, price, left: c.getAllShapes().length, noPrice: c.createShape({ time: 0 }, {}) };
    });
    assert.equal(r.before, 2);
    assert.equal(r.st1, true);
    assert.deepEqual(r.afterUndo, [r.locked]);
    assert.equal(r.price, 101);
    assert.equal(r.left, 0);
    assert.equal(r.noPrice, null);
  });

  test('changeTheme switches the frame and overrides apply over the theme', async () => {
    const r = await ev(async () => {
      await w.changeTheme('Light', { disableUndo: true });
      const d = document.querySelector('#c iframe').contentDocument.documentElement;
      const light = [w.getTheme(), d.classList.contains('theme-light'), getComputedStyle(d.ownerDocument.body).backgroundColor];
      w.applyOverrides({ 'paneProperties.background': '#123456' });
      const bg = d.style.getPropertyValue('--tvk-bg');
      await w.changeTheme('Dark');
      return { light, bg, dark: [w.getTheme(), d.classList.contains('theme-light')] };
    });
    assert.deepEqual(r.light, ['Light', true, 'rgb(255, 255, 255)']);
    assert.equal(r.bg, '#123456');
    assert.deepEqual(r.dark, ['Dark', false]);
  });

  test('save and load: studies, chart type and saved shapes come back; load reports chart_loaded', async () => {
    const r = await ev(() => new Promise((resolve) => {
      const c = w.activeChart();
      c.setChartType(2);
      c.createShape({ time: 0, price: 100 }, { shape: 'horizontal_line' });
      c.createShape({ time: 0, price: 98 }, { shape: 'horizontal_line', disableSave: true });
      w.save((state) => {
        for (const s of c.getAllStudies()) c.removeEntity(s.id);
        c.removeAllShapes();
        c.setChartType(1);
        w.subscribe('chart_loaded', () => resolve({ state, type: c.chartType(), studies: c.getAllStudies().length, shapes: c.getAllShapes().length }));
        w.load(JSON.parse(JSON.stringify(state)));
      });
    }));
    assert.equal(r.type, 2);
    assert.equal(r.studies, r.state.studies.length);
    assert.equal(r.shapes, 1, 'an unsaved line is not in the state');
  });

  test('a load overtaken by a newer one settles when the newer bars are in: a layout set back to another timeframe still reports chart_loaded', async () => {
    const r = await ev(() => new Promise((resolve) => {
      const c = w.activeChart();
      const got = [];
      const bars = () => c.exportData().then((d) => d.data.length);
      c.setResolution('60', () => bars().then((n) => got.push(['60 done', c.resolution(), n])));
      c.setResolution('1', () => bars().then((n) => got.push(['1 done', c.resolution(), n])));
      w.save((state) => {
        w.subscribe('chart_loaded', () => bars().then((n) => resolve({ got, loaded: [c.resolution(), n] })));
        w.load({ ...JSON.parse(JSON.stringify(state)), resolution: '5' });
        c.setResolution('1');
      });
      // A deadline for the failure message only.
      setTimeout(() => resolve({ got, loaded: null }), 5000);
    }));
    assert.deepEqual(r.got.map((g) => g[0]).sort(), ['1 done', '60 done']);
    assert.ok(r.got.every((g) => g[1] === '1' && g[2] > 0), JSON.stringify(r.got));
    assert.ok(r.loaded && r.loaded[0] === '1' && r.loaded[1] > 0, 'chart_loaded after the bars of the timeframe set back: ' + JSON.stringify(r.loaded));
  });

  test('remove ends the subscription and takes the frame away', async () => {
    const r = await ev(() => { feedLog.length = 0; w.remove(); return { log: feedLog.map((l) => l[0]), frames: document.querySelectorAll('#c iframe').length }; });
    assert.deepEqual(r, { log: ['unsubscribeBars'], frames: 0 });
  });
});

describe('studies of several plots, panes, trading lines', () => {
  before(() => fresh());

  test('MACD takes a pane of its own, Bollinger Bands and VWAP draw on the price pane; Volume moves down into its own pane and back', async () => {
    const r = await ev(async () => {
      const c = w.activeChart();
      const panes = () => c.getPanes().length;
      const before = panes();
      const macd = await c.createStudy('MACD');
      const withMacd = panes();
      const bb = await c.createStudy('Bollinger Bands', false, false, [20]);
      const vwap = await c.createStudy('VWAP');
      const vol = await c.createStudy('Volume');
      const onPrice = panes();
      c.getStudyById(vol).unmergeDown();
      const volOwn = [panes(), c.getStudyById(vol).paneIndex()];
      c.getStudyById(vol).mergeUp();
      const back = panes();
      c.removeEntity(macd);
      const names = c.getAllStudies().map((s) => s.name);
      const style = c.getStudyById(bb).getStyleValues().styles.plot_0.color;
      c.removeEntity(bb); c.removeEntity(vwap); c.removeEntity(vol);
      return { before, withMacd, onPrice, volOwn, back, afterRemove: panes(), names, style };
    });
    assert.deepEqual([r.before, r.withMacd, r.onPrice], [1, 2, 2]);
    assert.deepEqual(r.volOwn, [3, 2]);
    assert.equal(r.back, 2);
    assert.equal(r.afterRemove, 1, 'the own pane goes with its study');
    assert.deepEqual(r.names, ['Bollinger Bands', 'VWAP', 'Volume']);
    assert.equal(r.style, '#F0B90B');
  });

  test("the line between the price pane and a study's pane is dark in the dark theme and light in the light one, following a switch", async () => {
    const r = await ev(async () => {
      const c = w.activeChart();
      const id = await c.createStudy('Relative Strength Index');
      const frame = () => new Promise(requestAnimationFrame);
      const d = document.querySelector('#c iframe').contentDocument;
      // The separator is the chart table's one-pixel-high cell between the panes.
      const line = () => {
        const td = [...d.querySelectorAll('td')].find((x) => x.getBoundingClientRect().height === 1);
        const m = td && getComputedStyle(td).backgroundColor.match(/\d+/g).map(Number);
        return m ? Math.round(0.2126 * m[0] + 0.7152 * m[1] + 0.0722 * m[2]) : null;
      };
      await frame();
      const dark = line();
      await w.changeTheme('Light');
      await frame();
      const light = line();
      await w.changeTheme('Dark');
      await frame();
      const back = line();
      c.removeEntity(id);
      return { dark, light, back };
    });
    // The panes' backgrounds are #0B0E11 and #FFFFFF: the line sits close to each.
    assert.ok(r.dark !== null && r.dark < 60, 'dark theme: a dark line, luminance ' + r.dark);
    assert.ok(r.light > 200, 'light theme: a light line, luminance ' + r.light);
    assert.equal(r.back, r.dark);
  });

  test('plots of MACD and Bollinger Bands follow their definitions on a known series', async () => {
    const r = await ev(async () => {
      const c = w.activeChart();
      const id = await c.createStudy('Bollinger Bands', false, false, [20]);
      const s = c.studies.get(id);
      const [mid, up, dn] = [s.series, ...s.extra].map((x) => x.data());
      const closes = c.bars.slice(-20).map((b) => b.close);
      const m = closes.reduce((a, b) => a + b, 0) / 20;
      const sd = Math.sqrt(closes.reduce((a, b) => a + (b - m) ** 2, 0) / 20);
      c.removeEntity(id);
      return { mid: mid[mid.length - 1].value, up: up[up.length - 1].value, dn: dn[dn.length - 1].value, m, sd };
    });
    assert.ok(Math.abs(r.mid - r.m) < 1e-9);
    assert.ok(Math.abs(r.up - (r.m + 2 * r.sd)) < 1e-9 && Math.abs(r.dn - (r.m - 2 * r.sd)) < 1e-9);
  });

  test('the trend, rectangle and Fibonacci tools take two clicks and are drawn on the price pane; text takes one; undo takes a drawing away', async () => {
    // The drawing layer's strokes, recorded by colour from the canvas calls it makes.
    await ev(() => {
      window.strokes = [];
      const proto = CanvasRenderingContext2D.prototype;
      for (const name of ['stroke', 'strokeRect']) {
        const real = proto[name];
        proto[name] = function (...a) { strokes.push(String(this.strokeStyle).toLowerCase()); return real.apply(this, a); };
      }
    });
    const made = [];
    for (const tool of ['trend_line', 'rectangle', 'fib_retracement', 'text']) {
      await ev((t) => w.selectLineTool(t), tool);
      await page.mouse.click(200, 150);
      const afterOne = await ev(() => w.activeChart().getAllShapes().length);
      if (tool !== 'text') await page.mouse.click(400, 250);
      made.push(await ev((n) => {
        const c = w.activeChart();
        const sh = c.getAllShapes().pop();
        c.getShapeById(sh.id).setProperties({ linecolor: '#abcdef' });
        return [sh.name, n, c.getAllShapes().length, c.getShapeById(sh.id).getPoints().length, w.selectedLineTool()];
      }, afterOne));
    }
    const r = await ev(async () => {
      const c = w.activeChart();
      strokes.length = 0;
      c.lw.timeScale().scrollToPosition(-2, false); // a redraw
      await new Promise(requestAnimationFrame); await new Promise(requestAnimationFrame);
      const drawn = strokes.filter((x) => x === '#abcdef').length;
      const before = c.getAllShapes().length;
      c.executeActionById('undo');
      const after = c.getAllShapes().length;
      c.removeAllShapes();
      return { drawn, before, after };
    });
    assert.deepEqual(made.map((m) => [m[0], m[3], m[4]]), [['trend_line', 2, 'cursor'], ['rectangle', 2, 'cursor'], ['fib_retracement', 2, 'cursor'], ['text', 1, 'cursor']]);
    assert.equal(made[0][1], 0, 'one click of a two-point tool makes nothing yet');
    assert.ok(r.drawn >= 3 + 7, 'trend, rectangle and the seven Fibonacci levels are stroked: ' + r.drawn);
    assert.equal(r.after, r.before - 1);
  });

  test('navigation button visibility is a watched value; scrolling to real time brings the last bar into view', async () => {
    const r = await ev(async () => {
      const frame = () => new Promise(requestAnimationFrame);
      const nav = w.navigationButtonsVisibility();
      const got = [];
      nav.subscribe((v) => got.push(v));
      nav.setValue('alwaysOff');
      const c = w.activeChart();
      c.getTimeScale().setBarSpacing(6);
      c.lw.timeScale().scrollToPosition(-200, false);
      await frame();
      const away = c.getVisibleRange().to;
      c.getTimeScale().scrollToRealtime();
      const last = c.bars[c.bars.length - 1].t;
      for (let i = 0; i < 240 && c.getVisibleRange().to < last; i++) await frame(); // the scroll is animated
      return { value: nav.value(), got, away, last: c.bars[c.bars.length - 1].t, now: c.getVisibleRange().to };
    });
    assert.deepEqual([r.value, r.got], ['alwaysOff', ['alwaysOff']]);
    assert.ok(r.away < r.last && r.now >= r.last, JSON.stringify(r));
  });
});

describe('failures', () => {
  test('a failed first load shows the error state with a retry, no bars; the retry loads them', async () => {
    await fresh({ failFirst: 1 });
    const r = await ev(() => {
      const d = document.querySelector('#c iframe').contentDocument;
      return { error: !d.querySelector('.tvk-error').hidden, text: d.querySelector('.tvk-error-text').textContent, retry: d.querySelector('.tvk-retry').textContent };
    });
    assert.deepEqual(r, { error: true, text: 'Chart data could not load.', retry: 'Retry' });
    assert.equal((await ev(() => w.activeChart().exportData())).data.length, 0);
    await ev(() => new Promise((resolve) => {
      w.activeChart().onDataLoaded().subscribe(null, resolve, true);
      document.querySelector('#c iframe').contentDocument.querySelector('.tvk-retry').click();
    }));
    assert.ok((await ev(() => w.activeChart().exportData())).data.length > 0);
    assert.equal(await ev(() => document.querySelector('#c iframe').contentDocument.querySelector('.tvk-error').hidden), true);
  });

  test('a failed history request is retried, never taken as the end of history', async () => {
    await fresh({ failLater: 2 });
    const r = await ev(() => new Promise((resolve) => {
      const fails = [];
      w.subscribe('history_failed', (n) => fails.push(n));
      w.subscribe('history_loaded', (n) => resolve({ fails, n, later: feedLog.filter((l) => l[0] === 'getBars' && l[2] === false).map((l) => l[4]) }));
      w.activeChart().setVisibleRange({ from: 0, to: Date.now() / 1000 });
      w.activeChart().lw.timeScale().scrollToPosition(-400, false);
    }));
    assert.deepEqual(r.fails, [1, 2]);
    assert.ok(r.later.length >= 3);
    assert.equal(new Set(r.later.slice(0, 3)).size, 1, 'the same range is asked again');
    assert.ok(r.n > 0);
  });

  test('history ends only when the feed says noData', async () => {
    await fresh({ historyBars: 320 });
    const r = await ev(() => new Promise((resolve) => {
      const ts = w.activeChart().lw.timeScale();
      let n = 0;
      const tries = () => {
        ts.scrollToPosition(-2000, false);
        if (++n < 20 && !w.activeChart().noMore) return setTimeout(tries, 20);
        resolve({ noMore: w.activeChart().noMore, later: feedLog.filter((l) => l[0] === 'getBars' && l[2] === false).length });
      };
      tries();
    }));
    assert.equal(r.noMore, true);
    assert.ok(r.later >= 1);
  });
});

// Page helpers for a long history: where the view is in bars back from the
// last (by time, so renumbering as older bars come in does not count), the
// window of bars the chart library holds, and study values computed here
// from their definitions over every bar the kit has.
const LONG = () => {
  const frame = () => new Promise(requestAnimationFrame);
  const idx = (bars, t) => { let lo = 0; let hi = bars.length; while (lo < hi) { const m = (lo + hi) >> 1; if (bars[m].t < t) lo = m + 1; else hi = m; } return lo; };
  window.settle = async () => {
    const c = w.activeChart();
    for (let i = 0; i < 200; i++) { await frame(); if (!c.loading && !c.shiftQueued) break; }
    await frame(); await frame();
  };
  window.where = () => {
    const c = w.activeChart();
    const r = c.getVisibleRange();
    return { right: c.bars.length - 1 - idx(c.bars, r.to), left: idx(c.bars, r.from), n: c.bars.length, winFirst: c.bars[c.win.from].t, lib: c.main.data().length, libFirst: c.main.data()[0].time, lines: c.main.priceLines().length };
  };
  const ema = (src, n) => { const k = 2 / (n + 1); let e = null; return src.map((v) => (e = e == null ? v : v * k + e * (1 - k))); };
  const ref = {
    sma: (b, n) => [b.map((_, i) => (i < n - 1 ? null : b.slice(i - n + 1, i + 1).reduce((a, x) => a + x.close, 0) / n))],
    ema: (b, n) => [ema(b.map((x) => x.close), n).map((v, i) => (i < n - 1 ? null : v))],
    rsi: (b, n) => {
      let up = 0; let dn = 0;
      return [b.map((x, i) => {
        if (!i) return null;
        const d = x.close - b[i - 1].close;
        if (i <= n) { up += Math.max(d, 0) / n; dn += Math.max(-d, 0) / n; } else { up = (up * (n - 1) + Math.max(d, 0)) / n; dn = (dn * (n - 1) + Math.max(-d, 0)) / n; }
        return i < n ? null : dn === 0 ? 100 : 100 - 100 / (1 + up / dn);
      })];
    },
    macd: (b) => {
      const c = b.map((x) => x.close);
      const f = ema(c, 12); const s = ema(c, 26);
      const line = c.map((_, i) => f[i] - s[i]);
      const sig = ema(line, 9);
      const cut = (a) => a.map((v, i) => (i < 25 ? null : v));
      return [cut(line), cut(sig), cut(line.map((v, i) => v - sig[i]))];
    },
    bb: (b, n) => {
      const m = ref.sma(b, n)[0];
      const sd = b.map((_, i) => (i < n - 1 ? null : Math.sqrt(b.slice(i - n + 1, i + 1).reduce((a, x) => a + (x.close - m[i]) ** 2, 0) / n)));
      return [m, m.map((v, i) => (v == null ? null : v + 2 * sd[i])), m.map((v, i) => (v == null ? null : v - 2 * sd[i]))];
    },
    vwap: (b) => {
      let day = null; let pv = 0; let vol = 0;
      return [b.map((x) => {
        const d = Math.floor(x.t / 86400);
        if (d !== day) { day = d; pv = 0; vol = 0; }
        const tp = (x.high + x.low + x.close) / 3;
        pv += tp * x.volume; vol += x.volume;
        return vol > 0 ? pv / vol : tp;
      })];
    },
    volume: (b) => [b.map((x) => x.volume)],
  };
  // Every point the library holds for the candles and each study against the kit's bars and the definitions.
  window.checkValues = () => {
    const c = w.activeChart();
    const bad = [];
    for (const p of c.main.data()) {
      const b = c.bars[idx(c.bars, p.time)];
      if (!b || b.t !== p.time || b.open !== p.open || b.close !== p.close || b.high !== p.high || b.low !== p.low) { bad.push(['bar', p.time]); break; }
    }
    let points = 0;
    for (const s of c.studies.values()) {
      const want = ref[s.kind](c.bars, s.len);
      [s.series, ...s.extra].forEach((x, k) => {
        const got = x.data();
        points += got.length;
        const first = want[k].findIndex((v) => v != null);
        const expect = c.win.to - Math.max(c.win.from, first);
        if (got.length !== expect) bad.push([s.kind, k, 'points', got.length, expect]);
        for (const p of got) {
          const v = want[k][idx(c.bars, p.time)];
          if (!(Math.abs(p.value - v) <= 1e-9 * Math.max(1, Math.abs(v)))) { bad.push([s.kind, k, p.time, p.value, v]); break; }
        }
      });
    }
    return { bad, points };
  };
};

describe('a long history: the chart library holds a window of the bars', () => {
  before(async () => {
    await fresh({ historyBars: 6000 });
    await ev(LONG);
    await ev(async () => {
      const c = w.activeChart();
      c.getTimeScale().setBarSpacing(6);
      await c.createStudy('Moving Average', false, false, [7]);
      await c.createStudy('Moving Average Exponential', false, false, [20]);
      await c.createStudy('Relative Strength Index');
      await c.createStudy('MACD');
      await c.createStudy('Bollinger Bands', false, false, [20]);
      await c.createStudy('VWAP');
      await c.createStudy('Volume');
      c.createShape({ time: 0, price: 100 }, { shape: 'horizontal_line' });
      c.createOrderLine().setPrice(102).setText('Limit');
    });
    await page.mouse.move(300, 200);
  });
  const wheel = async (dx) => { await page.mouse.wheel(dx, 0); await ev(() => settle()); return ev(() => where()); };

  test('wheel steps back through every bar and forth again: each step moves the view by its bars across the window\'s moves, and bars, studies and lines stay right', async () => {
    await wheel(-300); // off the right edge, into the bars
    const start = await ev(() => where());
    const first = await wheel(-900);
    const step = first.right - start.right;
    assert.ok(step > 50, 'a wheel step moves the view back: ' + step);
    const seen = [start, first];
    const wins = new Set([start.winFirst, first.winFirst]);
    let checks = 0;
    for (let i = 0; i < 80 && seen[seen.length - 1].left > 0; i++) {
      const before = seen[seen.length - 1];
      const now = await wheel(-900);
      seen.push(now);
      wins.add(now.winFirst);
      if (now.left > 0) assert.equal(now.right - before.right, step, `step ${i} back: ${JSON.stringify([before, now])}`);
      if (i % 10 === 5) { const v = await ev(() => checkValues()); assert.deepEqual(v.bad, [], 'going back, step ' + i); checks++; }
    }
    const oldest = seen[seen.length - 1];
    assert.equal(oldest.left, 0, 'the view reached the first bar');
    assert.ok(oldest.n >= 6000, 'the kit holds the whole history: ' + oldest.n);
    for (let i = 0; i < 40 && seen[seen.length - 1].right > 0; i++) {
      const before = seen[seen.length - 1];
      const now = await wheel(1200);
      seen.push(now);
      wins.add(now.winFirst);
      if (now.right > 0 && before.left > 0) assert.equal(before.right - now.right, Math.round((step * 1200) / 900), `step ${i} forth: ${JSON.stringify([before, now])}`);
      if (i % 10 === 5) { const v = await ev(() => checkValues()); assert.deepEqual(v.bad, [], 'going forth, step ' + i); checks++; }
    }
    assert.ok(wins.size >= 8, 'the window moved as the view went: ' + wins.size);
    assert.ok(Math.max(...seen.map((s) => s.lib)) < 2500, 'the library never holds the whole history: ' + Math.max(...seen.map((s) => s.lib)));
    assert.ok(seen.every((s) => s.lines === 2), 'the drawn line and the order line stay on the candles');
    assert.ok(checks >= 4);
    assert.deepEqual((await ev(() => checkValues())).bad, []);
  });
});

describe('a long history: live bars, drawings and drags against the window', () => {
  before(async () => {
    await fresh({ historyBars: 6000 });
    await ev(LONG);
    await ev(async () => {
      const c = w.activeChart();
      c.getTimeScale().setBarSpacing(6);
      await c.createStudy('Moving Average Exponential', false, false, [20]);
      await c.createStudy('MACD');
      await c.createStudy('Relative Strength Index');
      await c.createStudy('VWAP');
    });
    await page.mouse.move(300, 200);
    for (let i = 0; i < 40 && (await ev(() => where().n)) < 6000; i++) { await page.mouse.wheel(-6000, 0); await ev(() => settle()); }
  });

  test('live bars while the view is far back reach the library when the view comes back to real time, with the study values of the whole history', async () => {
    const away = await ev(() => { const c = w.activeChart(); return { to: c.win.to, n: c.bars.length }; });
    assert.ok(away.to < away.n - 1000, 'the window is far from the last bar: ' + JSON.stringify(away));
    const last = await lastBar();
    await ev((t) => {
      const tick = liveTicks[liveTicks.length - 1].onTick;
      tick({ time: t, open: 100, high: 130, low: 90, close: 125, volume: 40 });
      tick({ time: t + 60000, open: 125, high: 126, low: 80, close: 81, volume: 70 });
    }, last[0] * 1000);
    assert.deepEqual((await ev(() => checkValues())).bad, [], 'the window away from the end is left as it was');
    const r = await ev(async () => {
      const c = w.activeChart();
      c.scrollToRealtime();
      const end = c.bars[c.bars.length - 1].t;
      for (let i = 0; i < 240 && c.getVisibleRange().to < end; i++) await new Promise(requestAnimationFrame);

      await settle();
      const d = c.main.data();
      return { last: d[d.length - 1], end, to: c.getVisibleRange().to };
    });
    assert.equal(r.to, r.end, 'the view is at the last bar');
    assert.deepEqual(r.last, { time: last[0] + 60, open: 125, high: 126, low: 80, close: 81 });
    assert.deepEqual((await ev(() => checkValues())).bad, []);
  });

  test('a drawing with a point outside the window is drawn at that bar\'s place', async () => {
    const r = await ev(async () => {
      const c = w.activeChart();
      const ts = c.getTimeScale();
      const n = c.bars.length;
      const a = c.win.from - 400; const b = n - 30;
      const xs = [];
      const proto = CanvasRenderingContext2D.prototype;
      const real = proto.moveTo;
      proto.moveTo = function (x, y) { if (String(this.strokeStyle).toLowerCase() === '#abcdef') xs.push(x); return real.call(this, x, y); };
      c.createMultipointShape([{ time: c.bars[a].t, price: 100 }, { time: c.bars[b].t, price: 101 }], { shape: 'trend_line', overrides: { linecolor: '#abcdef' } });
      await new Promise(requestAnimationFrame); await new Promise(requestAnimationFrame);
      proto.moveTo = real;
      return { a, from: c.win.from, xs, xa: ts.timeToCoordinate(c.bars[a].t), want: ts.timeToCoordinate(c.bars[b].t) - (b - a) * ts.barSpacing() };
    });
    assert.ok(r.a >= 0 && r.a < r.from, 'the first point is outside the window');
    assert.ok(r.xs.length > 0, 'the line is drawn');
    assert.ok(Math.abs(r.xs[0] - r.want) < 1, JSON.stringify(r));
    assert.ok(Math.abs(r.xa - r.want) < 1, 'timeToCoordinate of a bar outside the window: ' + JSON.stringify(r));
  });

  test('a visible range set far outside the window brings the window there; a reset view goes back to the last bar', async () => {
    const r = await ev(async () => {
      const c = w.activeChart();
      const a = c.bars[1000].t; const b = c.bars[1100].t;
      await c.setVisibleRange({ from: a, to: b });
      await settle();
      const shown = c.getVisibleRange();
      const values = checkValues().bad;
      c.executeActionById('chartReset');
      await settle();
      return { a, b, shown, values, win: [c.win.from, c.win.to], n: c.bars.length, to: c.getVisibleRange().to, last: c.bars[c.bars.length - 1].t };
    });
    assert.ok(Math.abs(r.shown.from - r.a) <= 120 && Math.abs(r.shown.to - r.b) <= 120, JSON.stringify(r));
    assert.deepEqual(r.values, []);
    assert.equal(r.win[1], r.n, 'the window holds the last bar again');
    assert.equal(r.to, r.last);
  });
});

describe('a long history: a drag while older bars come in', () => {
  test('the view follows the drag bar for bar into bars that came in during it, and stays when the window moves at the release', async () => {
    await fresh({ historyBars: 4000, hold: true });
    await ev(LONG);
    const waiting = () => ev(async () => { for (let i = 0; i < 200 && !heldAnswers.length; i++) await new Promise(requestAnimationFrame); return heldAnswers.length; });
    await ev(async () => {
      w.activeChart().getTimeScale().setBarSpacing(3);
      await w.activeChart().createStudy('Moving Average Exponential', false, false, [20]);
    });
    // Back through some history first, so the window holds neither end.
    await page.mouse.move(300, 200);
    for (let i = 0; i < 12 && (await ev(() => w.activeChart().bars.length)) < 2400; i++) {
      await waiting();
      await ev(() => heldAnswers.splice(0).forEach((f) => f()));
      await page.mouse.wheel(-2400, 0);
      await ev(() => settle());
    }
    for (let i = 0; i < 10 && !(await ev(() => heldAnswers.length)); i++) { await page.mouse.wheel(-600, 0); await ev(() => settle()); }
    assert.equal(await waiting(), 1, 'a request for older bars is waiting');
    const start = await ev(() => ({ ...where(), to: w.activeChart().win.to }));
    assert.ok(start.to < start.n, 'the window is away from the last bar: ' + JSON.stringify(start));
    const frames = () => ev(async () => { for (let i = 0; i < 3; i++) await new Promise(requestAnimationFrame); });
    await page.mouse.move(100, 200);
    await page.mouse.down();
    // The library starts a drag on the second move with the button down.
    for (const x of [95, 100]) { await page.mouse.move(x, 200); await frames(); }
    const seen = [];
    for (let k = 1; k <= 16; k++) {
      await page.mouse.move(100 + 30 * k, 200, { steps: 1 });
      await frames();
      if (k === 3) { await ev(() => heldAnswers.splice(0).forEach((f) => f())); await frames(); }
      seen.push(await ev(() => ({ ...where(), last: w.activeChart().bars[w.activeChart().win.to - 1].t })));
    }
    for (let k = 1; k < seen.length; k++) assert.equal(seen[k].right - seen[k - 1].right, 10, `move ${k}: ${JSON.stringify([seen[k - 1], seen[k]])}`);
    assert.ok(seen[seen.length - 1].n > start.n, 'older bars came in during the drag');
    assert.ok(seen[seen.length - 1].libFirst < start.libFirst, 'and the library has them while the drag goes on: ' + JSON.stringify([start, seen]));
    assert.ok(seen[seen.length - 1].left < seen[seen.length - 2].left, 'the view goes on into them');
    assert.equal(new Set(seen.map((s) => s.last)).size, 1, 'the window\'s last bar stays while the chart is held');
    await page.mouse.up();
    await ev(() => settle());
    const after = await ev(() => where());
    assert.equal(after.right, seen[seen.length - 1].right, 'the release leaves the view where it was');
    assert.deepEqual((await ev(() => checkValues())).bad, []);
  });
});
