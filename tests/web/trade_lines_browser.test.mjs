// Trading lines on a mounted chart in Chromium over the charting kit: the
// line plates drawn for positions, stops, targets, the free line and orders;
// a real pointer drag of an order plate moves the order once, its × cancels
// it, dragging the free line above a long's mark sets a target and below it a
// stop, the position's close and reverse buttons, the hidden switch and the
// mark line following the trigger of the stops.
import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { writeFile } from 'node:fs/promises';
import { chartSuite } from './lib/browser.mjs';
import { bundle } from './lib/page.mjs';

const lib = bundle(['55-chart.js']);

// Candles around 100 for any klines URL; a market model holding one long and
// its protective stop; every trading callback recorded in window.calls.
const STUBS = `
window.VLT_CONFIG = { futures: 'https://x/api/v2/futures', apiRoot: 'https://x/api/v2', brandId: 'veltra' };
window.BTC = { id: 'btcusdt-perp', _src: 'futures', _perp: true, base: 'BTC', quote: 'USDT', price_decimals: 1, last: 100, mark_price: 101 };
window.STOP = { id: 's1', market_id: 'btcusdt-perp', _futures: true, order_type: 'stop_market', side: 'sell', reduce_only: true, close_on_trigger: true, stop_price: '96', quantity: '2', trigger_by: 'last' };
window.QO = {
  markets: [BTC], byId: (id) => (id === BTC.id ? BTC : null), openOrders: [STOP],
  posLive: (p) => ({ mark: 101, pnl: (101 - Number(p.entry_price)) * Number(p.size) }),
  posTpSl: () => ({ tp: 0, sl: 96, tpOrder: null, slOrder: STOP }),
};
window.OX = {};
window.VLT_WS = { onOpen() {} };
window.VLT_HTTP = { session: { isAuthed: false } };
window.calls = [];
class X {
  open(m, url) { this.url = url; }
  setRequestHeader() {}
  send() {
    const now = Math.floor(Date.now() / 60000) * 60000;
    const rows = []; for (let i = 300; i >= 0; i--) { const t = now - i * 60000; const c = 100 + 4 * Math.sin(i / 9); rows.push([t / 1000, c, c + 1, c - 1, c, 1]); }
    setTimeout(() => { this.status = 200; this.responseText = JSON.stringify(rows); this.onload(); });
  }
}
window.XMLHttpRequest = X;
`;
const INDEX = `<!doctype html><html><head><script src="/stubs.js"></script><script src="/core.js"></script></head>
<body style="margin:0"><div id="c" style="width:900px;height:500px"></div></body></html>`;

const suite = chartSuite({ '/index.html': INDEX, '/stubs.js': STUBS, '/core.js': lib });
let page;
before(async () => {
  await suite.ready;
  page = await (await suite.chrome.browser.newContext({ viewport: { width: 1000, height: 600 } })).newPage();
  await page.goto(suite.server.origin + '/index.html');
  await page.evaluate(() => new Promise((resolve, reject) => {
    const rec = (name) => (...a) => calls.push([name, ...a.map((x) => (x && typeof x === 'object' ? x.id || x.market_id : x))]);
    window.h = VLT_CHART.mountPro(document.getElementById('c'), BTC, {
      interval: '1', onReady: () => resolve(true), onFail: reject,
      onTpSlMove: rec('tpsl'), onClosePosition: rec('close'), onReversePosition: rec('reverse'), onCancelOrder: rec('cancel'), onOrderMove: rec('move'),
    });
  }));
  // A key in the chart counts as the user's touch: the chart's own fitting
  // after loading leaves the price scale alone while the lines are dragged.
  await page.evaluate(() => h.frameDoc().dispatchEvent(new KeyboardEvent('keydown', { key: 'Shift' })));
});

const ev = (fn, arg) => page.evaluate(fn, arg);
const LONG = { market_id: 'btcusdt-perp', side: 'long', size: '2', entry_price: '100', leverage: 10 };
const BUY = { id: 'o1', market_id: 'btcusdt-perp', order_type: 'limit', side: 'buy', price: '97', quantity: '1.5', filled_quantity: '0.5', status: 'wait' };
// The plates in the chart's frame: text, quantity, frame-page box.
const plates = () => ev(() => {
  const f = document.querySelector('#c iframe');
  const fr = f.getBoundingClientRect();
  return [...f.contentDocument.querySelectorAll('.tvk-tline')].filter((el) => !el.hidden).map((el) => {
    const b = el.querySelector('.tvk-tl-body').getBoundingClientRect();
    return { kind: el.classList.contains('tvk-tline-position') ? 'position' : 'order', text: el.querySelector('.tvk-tl-body').textContent, qty: el.querySelector('.tvk-tl-qty').textContent, x: fr.left + b.left + b.width / 2, y: fr.top + b.top + b.height / 2, buttons: [...el.querySelectorAll('button')].map((x) => x.title) };
  });
});
const yOf = (price) => ev((p) => { const f = document.querySelector('#c iframe').getBoundingClientRect(); return f.top + h.widget().activeChart().priceToCoordinate(p); }, price);
const until = async (fn) => { for (let i = 0; i < 200; i++) { const v = await fn(); if (v) return v; await page.waitForTimeout(25); } return fn(); };
const drag = async (from, toY) => {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  for (let i = 1; i <= 8; i++) await page.mouse.move(from.x, from.y + ((toY - from.y) * i) / 8);
  await page.mouse.up();
};

describe('trading lines on a chart', () => {
  test('a long with a stop order and a resting buy: position line, stop line, free line and order line', async () => {
    await ev(([p, o]) => { calls.length = 0; h.setTpSl([p]); h.setOrders([STOP, o]); }, [LONG, BUY]);
    const got = await until(async () => { const l = await plates(); return l.length === 4 && l; });
    const by = (re) => got.find((l) => re.test(l.text));
    assert.equal(by(/^PNL/).text, 'PNL +2.00 USDT');
    assert.equal(by(/^PNL/).qty, '2');
    assert.deepEqual(by(/^PNL/).buttons, ['Reverse position', 'Close Long at market']);
    assert.match(by(/^SL/).text, /^SL · Last −8\.00 \| 2$/);
    assert.equal(by(/^SL/).qty, 'All');
    assert.equal(by(/TP\/SL/).text, '◎ TP/SL');
    assert.equal(by(/^Limit/).text, 'Limit Buy 97');
    assert.equal(by(/^Limit/).qty, '1', 'the remaining quantity');
    assert.ok(!got.some((l) => /^Stop/.test(l.text)), 'the reduce-only stop is the position\'s stop line, not an order line');
    assert.deepEqual(await ev(() => __vltProOrdLines.map((l) => [l.id, l.price, l.len])), [['o1', 97, 45]]);
  });

  test('dragging the order plate moves the order once; its × cancels it', async () => {
    await ev(() => { calls.length = 0; });
    const line = (await plates()).find((l) => /^Limit/.test(l.text));
    await drag(line, await yOf(98.5));
    const moves = await ev(() => calls.filter((c) => c[0] === 'move'));
    assert.equal(moves.length, 1);
    assert.equal(moves[0][1], 'o1');
    assert.ok(Math.abs(moves[0][2] - 98.5) < 0.3, 'dropped near 98.5: ' + moves[0][2]);
    const f = await ev(() => { const f = document.querySelector('#c iframe'); const b = f.contentDocument.querySelector('.tvk-tline .tvk-tl-cancel'); return !!b; });
    assert.ok(f);
    const cancel = await ev(() => {
      const fr = document.querySelector('#c iframe');
      const el = [...fr.contentDocument.querySelectorAll('.tvk-tline')].find((x) => /^Limit/.test(x.textContent)).querySelector('.tvk-tl-cancel');
      const r = el.getBoundingClientRect(); const o = fr.getBoundingClientRect();
      return { x: o.left + r.left + r.width / 2, y: o.top + r.top + r.height / 2, title: el.title };
    });
    assert.equal(cancel.title, 'Cancel order');
    await page.mouse.click(cancel.x, cancel.y);
    assert.deepEqual(await ev(() => calls.filter((c) => c[0] !== 'move')), [['cancel', 'o1']]);
  });

  test('the free line: above the mark of a long it sets a target, below a stop, a click proposes a target', async () => {
    await ev(() => { calls.length = 0; });
    let free = (await plates()).find((l) => /TP\/SL/.test(l.text));
    await drag(free, await yOf(103));
    free = await until(async () => (await plates()).find((l) => /TP\/SL/.test(l.text)));
    await drag(free, await yOf(98));
    free = await until(async () => (await plates()).find((l) => /TP\/SL/.test(l.text)));
    await page.mouse.click(free.x, free.y);
    const got = await ev(() => calls);
    assert.deepEqual(got.map((c) => [c[0], c[1], c[2], c[3]]), [['tpsl', 'btcusdt-perp', 'tp', null], ['tpsl', 'btcusdt-perp', 'sl', null], ['tpsl', 'btcusdt-perp', 'tp', null]]);
    assert.ok(Math.abs(got[0][4] - 103) < 0.4, 'target near 103: ' + got[0][4]);
    assert.ok(Math.abs(got[1][4] - 98) < 0.4, 'stop near 98: ' + got[1][4]);
    assert.ok(got[2][4] > 101 && got[2][4] <= 101 * 1.02 + 1e-9, 'a click proposes at most 2 % beyond the mark: ' + got[2][4]);
  });

  test('dragging the stop line past the mark keeps it on its own side; the stop order goes with it', async () => {
    await ev(() => { calls.length = 0; });
    const sl = (await plates()).find((l) => /^SL/.test(l.text));
    await drag(sl, await yOf(104));
    const got = await ev(() => calls);
    assert.equal(got.length, 1);
    assert.deepEqual(got[0].slice(0, 4), ['tpsl', 'btcusdt-perp', 'sl', 's1']);
    assert.ok(Math.abs(got[0][4] - 101 * 0.9995) < 1e-9, 'held at the mark − 0.05 %: ' + got[0][4]);
  });

  test('a dropped stop is held while the stop-and-target editor is open and the server still has the old one', async () => {
    // The earlier drop's hold has ended: the line is back at the server's stop.
    await until(() => ev(() => document.getElementById('c')._vltGrab().lines.some((l) => l.key === 'btcusdt-perp:sl' && l.price === 96 && l.hold == null)));
    await until(async () => (await plates()).some((l) => /^SL · Last −8\.00/.test(l.text)));
    const sl = (await plates()).find((l) => /^SL/.test(l.text));
    await ev(() => { const d = document.createElement('div'); d.dataset.testid = 'tpsl-panel'; document.body.appendChild(d); calls.length = 0; });
    await drag(sl, await yOf(98));
    const held = () => ev(() => { h.setTpSl([{ market_id: 'btcusdt-perp', side: 'long', size: '2', entry_price: '100', leverage: 10 }]); return document.getElementById('c')._vltGrab().lines.find((l) => l.key === 'btcusdt-perp:sl'); });
    const a = await held();
    assert.ok(Math.abs(a.price - 98) < 0.4 && a.hold === a.price, 'held at the drop: ' + JSON.stringify([a, await ev(() => calls), sl, await yOf(98)]));
    await ev(() => document.querySelector('[data-testid=tpsl-panel]').remove());
    const b = await held();
    assert.deepEqual([b.price, b.hold], [96, null], 'editor closed: the line follows the server again');
    assert.equal((await ev(() => calls)).length, 1);
  });

  test('close and reverse from the position line', async () => {
    await ev(() => { calls.length = 0; });
    for (const title of ['Close Long at market', 'Reverse position']) {
      const at = await ev((t) => {
        const fr = document.querySelector('#c iframe');
        const el = fr.contentDocument.querySelector(`.tvk-tline-position button[title="${t}"]`);
        const r = el.getBoundingClientRect(); const o = fr.getBoundingClientRect();
        return { x: o.left + r.left + r.width / 2, y: o.top + r.top + r.height / 2 };
      }, title);
      await page.mouse.click(at.x, at.y);
    }
    assert.deepEqual(await ev(() => calls), [['close', 'btcusdt-perp'], ['reverse', 'btcusdt-perp']]);
    if (process.env.VLT_SHOT_DIR) await writeFile(join(process.env.VLT_SHOT_DIR, 'trade-lines-dark.png'), await page.screenshot());
  });

  test('the pane geometry carries its visible price range; locking shows the badge and the class', async () => {
    const r = await ev(() => { const g = h.paneGeom(); h.lockChart(true); const c = document.getElementById('c'); const on = [c.classList.contains('vlt-chart-locked'), c.querySelector('.vlt-chart-lock').textContent]; h.lockChart(false); return { from: g.from, to: g.to, on, off: [c.classList.contains('vlt-chart-locked'), !!c.querySelector('.vlt-chart-lock')] }; });
    assert.ok(r.from > 0 && r.to > r.from, JSON.stringify(r));
    assert.deepEqual(r.on, [true, 'Chart locked']);
    assert.deepEqual(r.off, [false, false]);
  });

  test('hidden: no trading line and no native lines; shown again: rebuilt', async () => {
    await ev(() => h.setTpSlHidden(true));
    assert.equal((await plates()).length, 0);
    assert.equal(await ev(() => [h.nativeLines(), h.tpSlHidden(), localStorage.getItem('vlt.chart.tpsl.hidden')].join()), 'false,true,1');
    await ev(() => h.setTpSlHidden(false));
    assert.equal((await until(async () => { const l = await plates(); return l.length === 4 && l; })).length, 4);
  });

  test('mark line: automatic only while a stop triggers by the mark; on and off are stored', async () => {
    const seen = await ev(() => { window.marks = []; h.onMarkLine((on) => marks.push(on)); return h.markLineMode(); });
    assert.equal(seen, 'auto');
    assert.equal(await ev(() => h.markLineOn()), false, 'the stop triggers by last');
    await ev(() => { STOP.trigger_by = 'mark'; h.setTpSl(h.__last = [{ market_id: 'btcusdt-perp', side: 'long', size: '2', entry_price: '100', leverage: 10 }]); });
    assert.deepEqual(await ev(() => [h.markLineOn(), h.markLineInfo()]), [true, { price: 101, text: '' }]);
    await ev(() => h.setMarkLine('off'));
    assert.deepEqual(await ev(() => [h.markLineOn(), localStorage.getItem('vlt.chart.markline'), marks]), [false, '0', [true, false]]);
    await ev(() => h.setMarkLine('auto'));
    assert.deepEqual(await ev(() => [h.markLineOn(), localStorage.getItem('vlt.chart.markline')]), [true, null]);
  });
});
