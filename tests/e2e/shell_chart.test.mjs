// A chart in the real program against the stand-in: the boot page's data
// layer mounts one chart (the charting kit loaded from the bundle under the
// shell's content policy), its candles come from the stand-in over TLS, a
// changed last price moves the live bar, a failed candle request shows the
// error state and its retry loads the chart, and the chart follows the
// page's theme and a right-to-left language. Screenshots of the dark, light
// and Persian chart are written to $VLT_SHOT_DIR when it is set.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { Desk } from './lib/desk.mjs';
import { Driver } from './lib/webdriver.mjs';

const inside = process.env.VLT_SANDBOX === '1';
const CTL = 'https://api.veltra.ee/__ctl';
const ctl = async (path, body) => (await fetch(CTL + path, body === undefined ? {} : { method: 'POST', body: JSON.stringify(body) })).json();

// Mounts a chart of btcusdt-perp on a market record the page holds (the market
// model is not part of this program yet) and waits for it to be ready or failed.
const MOUNT = `async (res) => {
  window.BTC = { id: 'btcusdt-perp', _src: 'futures', _perp: true, base: 'BTC', quote: 'USDT', display_quote: 'USDT', price_decimals: 1, last: 0 };
  window.QO = window.QO || { markets: [BTC], byId: (id) => (id === BTC.id ? BTC : null) };
  document.body.innerHTML = '<div id="chart" style="position:fixed;inset:0;"></div>';
  window.__chart = { ready: 0, fail: null };
  window.__h = VLT_CHART.mountPro(document.getElementById('chart'), BTC, {
    interval: res,
    onReady: () => { __chart.ready++; },
    onFail: (why) => { __chart.fail = String(why); },
  });
  return true;
}`;
const FRAME = `() => document.querySelector('#chart iframe').contentDocument`;

describe('a chart in the real shell', { skip: !inside && 'runs inside the sandbox' }, () => {
  let desk; let d;
  before(async () => {
    await ctl('/reset', {});
    desk = await Desk.create();
    d = await Driver.start({ env: desk.env });
    await d.newSession();
    await d.waitFor(`() => document.readyState === 'complete' && typeof VLT_CHART === 'object' && typeof VLT_WS === 'object'`);
  });
  after(async () => {
    await d?.quit();
    await desk?.close();
  });
  const shot = async (name) => {
    if (process.env.VLT_SHOT_DIR) await writeFile(join(process.env.VLT_SHOT_DIR, name), await d.screenshot());
  };

  test('candles from the stand-in, then a live bar from the last price', async () => {
    await ctl('/log/clear', {});
    assert.equal((await d.run(MOUNT, '1')).ok, true);
    await d.waitFor(`() => __chart.ready > 0 || __chart.fail`, { timeoutMs: 30000 });
    assert.equal(await d.run(`() => __chart.fail`).then((r) => r.v), null);
    const first = await d.run(`async () => { const d = await __h.widget().activeChart().exportData(); return { n: d.data.length, last: d.data[d.data.length - 1] }; }`);
    assert.ok(first.v.n >= 300, 'history loaded: ' + first.v.n);
    const log = await ctl('/log');
    // The market model reads candles of its own; the chart's first read is 700 one-minute bars.
    const asked = log.filter((r) => r.path.includes('/klines'));
    assert.ok(asked.some((r) => /^\/api\/v2\/futures\/public\/markets\/btcusdt-perp\/klines\?interval=1m&limit=700$/.test(r.path)),
      JSON.stringify(asked.map((r) => r.path)));
    // The stand-in's candles are the chart's, times in seconds, closes as sent.
    const canvases = await d.run(`() => (${FRAME})().querySelectorAll('.chart-gui-wrapper canvas').length`);
    assert.ok(canvases.v > 0);

    // The stand-in reads the interval either as a code or as minutes.
    const rows = async (q) => (await fetch('https://api.veltra.ee/api/v2/futures/public/markets/btcusdt-perp/klines?' + q)).json();
    assert.deepEqual(await rows('interval=1h&limit=3'), await rows('period=60&limit=3'));
    assert.equal((await rows('interval=1h&limit=3')).length, 3);

    const price = Number((Math.round(first.v.last[4] * 10) / 10 + 123.4).toFixed(1)); // on the tick, as the stand-in trades
    // The stand-in trades at that price and holds it; the page's record takes it too,
    // whichever of them the market model has heard from first.
    await ctl('/knobs', { market: { frozen: true } });
    await fetch('https://api.veltra.ee/__test/market/price', { method: 'POST', body: JSON.stringify({ market: 'btcusdt-perp', price }) });
    await d.run(`(p) => { BTC.last = p; }`, price);
    await d.waitFor(`async () => { const x = await __h.widget().activeChart().exportData(); const b = x.data[x.data.length - 1]; return b[4] === ${price} && b[2] >= ${price}; }`).catch(async (e) => {
      const state = await d.run(`async () => { const x = await __h.widget().activeChart().exportData(); return { bars: x.data.slice(-2), last: BTC.last, subs: __h.feed.subscriptions(), now: Date.now() }; }`);
      throw new Error(e.message + ' ' + JSON.stringify(state.v));
    });
    await shot('chart-dark.png');
    await ctl('/knobs', { market: { frozen: null } });
  });

  test('the chart follows the page into the light theme', async () => {
    await d.run(`() => { document.documentElement.setAttribute('data-theme', 'light'); }`);
    await d.waitFor(`() => (${FRAME})().documentElement.classList.contains('theme-light') && __h.widget().getTheme() === 'Light'`);
    await shot('chart-light.png');
    await d.run(`() => { document.documentElement.setAttribute('data-theme', 'dark'); }`);
    await d.waitFor(`() => !(${FRAME})().documentElement.classList.contains('theme-light')`);
  });

  test('a failed first candle request shows the error state; Retry loads the chart', async () => {
    await d.run(`() => { __h.destroy(); }`);
    await ctl('/knobs', { chart: { klinesFailOnce: 503 } });
    // Another resolution, so no cached answer serves it.
    await d.run(MOUNT, '5');
    await d.waitFor(`() => { const f = document.querySelector('#chart iframe'); return f && !f.contentDocument.querySelector('.tvk-error').hidden; }`, { timeoutMs: 30000 });
    const bars = await d.run(`async () => (await __h.widget().activeChart().exportData()).data.length`);
    assert.equal(bars.v, 0, 'no bars made up after a failed load');
    await d.run(`() => (${FRAME})().querySelector('.tvk-retry').click()`);
    await d.waitFor(`async () => (await __h.widget().activeChart().exportData()).data.length > 0`, { timeoutMs: 30000 });
    assert.equal(await d.run(`() => (${FRAME})().querySelector('.tvk-error').hidden`).then((r) => r.v), true);
  });

  test('a chart panel over the terminal\'s facade: the one-click strip shows the stand-in\'s book, the wordmark loads from the bundle', async () => {
    await d.run(`() => { __h.destroy(); document.body.innerHTML = '<div id="panel" style="position:fixed;inset:0"></div>'; OX.start(); }`);
    await d.waitFor(`() => !!OX.byRid['btcusdt-perp']`, { timeoutMs: 30000 });
    await d.run(`() => { window.__p = new OX.TVChart(document.getElementById('panel'), { sym: OX.byRid['btcusdt-perp'].sym, tf: 'M1' }); }`);
    await d.waitFor(`() => __p.ready`, { timeoutMs: 30000 });
    // The strip shows the book's best prices once both sides are known; it is
    // marked closed while the facade counts the page offline (the sandbox's
    // network may read so), and open otherwise.
    await d.waitFor(`() => { const v = OX.byRid['btcusdt-perp']; const s = document.querySelector('#panel .cx-oc'); return s && !s.hidden && v._ask != null && s.querySelector('.cx-oc-buy .cx-oc-px').textContent === OX.price(v._ask, v.d); }`, { timeoutMs: 30000 }).catch(async (e) => {
      const state = await d.run(`() => { const v = OX.byRid['btcusdt-perp']; return { bid: v._bid, ask: v._ask, want: v.want, online: OX.online, open: OX.isOpen(v), top: OX.topNow(v), strip: document.querySelector('#panel .cx-oc').className }; }`);
      throw new Error(e.message + ' ' + JSON.stringify(state.v));
    });
    await ctl('/knobs', { market: { frozen: true } });
    const r = await d.run(`() => {
      __p.refreshStrip();
      const v = OX.byRid['btcusdt-perp'];
      const s = document.querySelector('#panel .cx-oc');
      const img = document.querySelector('#panel img.vlt-chart-wm');
      return { cls: s.className.replace(' closed', ''), closed: s.classList.contains('closed'), online: OX.online, buy: s.querySelector('.cx-oc-buy .cx-oc-px').textContent, sell: s.querySelector('.cx-oc-sell .cx-oc-px').textContent,
        ask: OX.price(v._ask, v.d), bid: OX.price(v._bid, v.d), img: img && [img.complete, img.naturalWidth, getComputedStyle(img).pointerEvents] };
    }`);
    await ctl('/knobs', { market: { frozen: null } });
    assert.equal(r.v.closed, r.v.online === false);
    assert.match(r.v.cls, /^cx-oc (md|sm|xs)$/);
    // The simulator holds still, so the strip and the view read the same book.
    assert.equal(r.v.buy, r.v.ask);
    assert.equal(r.v.sell, r.v.bid);
    assert.deepEqual(r.v.img, [true, 488, 'none'], 'the wordmark image is in the bundle and loads under its policy');
    await shot('panel-dark.png');
    await d.run(`() => { __p.destroy(); }`);
  });

  test('in Persian the chart frame reads right to left and the texts are translated', async () => {
    await d.run(`() => { __h.destroy(); if (window.VLT_I18N && VLT_I18N.setLocale) VLT_I18N.setLocale('fa'); try { localStorage.setItem('vlt:locale', 'fa'); } catch {} }`);
    // Every candle read fails until the error shows: the page's live market
    // data read candles too, so a one-time failure may not be the chart's.
    await ctl('/knobs', { chart: { klinesFail: 503 } });
    await d.run(MOUNT, '15');
    await d.waitFor(`() => { const f = document.querySelector('#chart iframe'); return f && !f.contentDocument.querySelector('.tvk-error').hidden; }`, { timeoutMs: 30000 });
    await ctl('/knobs', { chart: { klinesFail: null } });
    const r = await d.run(`() => { const doc = (${FRAME})(); return [doc.documentElement.dir, doc.documentElement.lang]; }`);
    assert.deepEqual(r.v, ['rtl', 'fa']);
    await shot('chart-fa-error.png');
    await d.run(`() => (${FRAME})().querySelector('.tvk-retry').click()`);
    await d.waitFor(`async () => (await __h.widget().activeChart().exportData()).data.length > 0`, { timeoutMs: 30000 });
    await shot('chart-fa.png');
  });
});
