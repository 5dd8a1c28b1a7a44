// Trading lines and trade sheets in the real program against the stand-in's
// order engine, signed in: with real pointer input in the WebKit window,
// dragging a resting order's line moves the order, its × cancels it,
// dragging the free line below the mark sets the position's stop, and the
// position line's close button opens the close sheet whose button closes the
// position. Each change reaches the engine once. Screenshots of the lines and
// the sheet are written to $VLT_SHOT_DIR when it is set.
//   tests/sandbox/run -- node --test tests/e2e/shell_trade_lines.test.mjs
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { startShell } from './lib/desk.mjs';

const ROOT = 'https://api.veltra.ee';
const post = async (path, body) => (await fetch(ROOT + path, { method: 'POST', body: JSON.stringify(body ?? {}) })).json();
const get = async (path) => (await fetch(ROOT + path)).json();
const live = async () => (await get('/__test/engine/orders')).orders.filter((o) => ['open', 'trigger_pending', 'partially_filled'].includes(o.status));
const writes = async () => (await get('/__ctl/log')).filter((r) => r.method !== 'GET' && r.path.startsWith('/api/v2/futures/')).map((r) => r.method + ' ' + r.path.replace(/\?.*$/, ''));

// Signs in, starts the facade, places a resting buy and mounts a chart whose
// trading callbacks go to the facade and the sheets.
const SETUP = `async () => {
  const t0 = performance.now();
  const stage = (name) => window.__stages.push([name, Math.round(performance.now() - t0)]);
  window.__stages = [];
  await VLT_API.signin({ email: 'trader@veltra.ee', password: 'Trader-pass-1' });
  stage('signed in');
  location.hash = '#chart';
  await new Promise((r) => OX.ready(r));
  stage('ready');
  OX.start();
  for (let i = 0; i < 400 && !(OX.online && OX.Trade.modeInfo().loaded); i++) await new Promise((r) => setTimeout(r, 50));
  stage('online');
  await VLT_LIVE.hydrateAccount();
  OX.Trade.rebuild(true);
  stage('account');
  window.sent = [];
  const r = await OX.Trade.pending('BTC/USDT', 1, 0.01, 96200, { type: 'limit', confirmed: true });
  if (!r.ok) throw new Error('placing: ' + JSON.stringify(r) + JSON.stringify([OX.online, navigator.onLine, window.VLT_OFFLINE && VLT_OFFLINE.state()]));
  await VLT_LIVE.hydrateAccount();
  OX.Trade.rebuild(true);
  stage('placed');
  const box = document.createElement('div');
  box.id = 'tl-chart';
  box.style.cssText = 'position:fixed;left:0;top:0;width:900px;height:520px;z-index:10000;background:#0B0E11';
  document.body.appendChild(box);
  const pos = () => OX.Trade.positions.find((p) => p.sym === 'BTC/USDT');
  const wait = (ms) => new Promise((r) => setTimeout(r, ms));
  const refresh = async () => { await VLT_LIVE.hydrateAccount(); OX.Trade.rebuild(true); paint(); };
  window.paint = () => {
    const p = pos();
    __h.setTpSl(p ? [{ ...p.raw, _ckey: p.id }] : []);
    __h.setOrders(QO.openOrders.filter((o) => o.market_id === 'btcusdt-perp'));
  };
  const BTC = QO.byId('btcusdt-perp');
  await new Promise((resolve, reject) => {
    window.__h = VLT_CHART.mountPro(box, BTC, {
      interval: '1', onReady: () => resolve(true), onFail: (why) => reject(new Error(String(why))),
      onOrderMove: async (o, price) => { sent.push(['move', String(o.id), price]); await OX.Trade.modifyOrder(String(o.id), { price }); await refresh(); },
      onCancelOrder: async (o) => { sent.push(['cancel', String(o.id)]); await OX.Trade.cancel(String(o.id)); await refresh(); },
      onTpSlMove: async (p, kind, order, price) => { sent.push(['tpsl', kind, order ? String(order.id) : null, price]); const r = await OX.Trade.setLevels(pos().id, { [kind]: OX.Trade.roundPx(OX.sym['BTC/USDT'], price) }); sent.push(['levels', !!r.ok]); await refresh(); },
      onClosePosition: () => { sent.push(['close']); __vltProSheets.openClose(pos()); },
    });
  });
  stage('mounted');
  // A timeframe change (the saved layout restored, then set back to this
  // mount's) fits the prices again unless the chart was touched since: the
  // test touches it after each one, as a trader working in it would.
  __h.widget().activeChart().onIntervalChanged().subscribe(null, (r) => { stage('interval ' + r); __h.frameDoc().dispatchEvent(new KeyboardEvent('keydown', { key: 'Shift' })); });
  // A key in the chart counts as the user's touch: the chart's own fitting
  // after loading leaves the price range below alone from then on.
  __h.frameDoc().dispatchEvent(new KeyboardEvent('keydown', { key: 'Shift' }));
  __h.widget().activeChart().getPanes()[0].getMainSourcePriceScale().setVisiblePriceRange({ from: 95400, to: 97000 });
  paint();
  await wait(0);
  return { pos: pos() && pos().size, orders: OX.Trade.orders.map((o) => o.price) };
}`;
// The visible plates of the chart's trading lines, in window coordinates.
const PLATES = `() => {
  const f = document.querySelector('#tl-chart iframe');
  const fr = f.getBoundingClientRect();
  return [...f.contentDocument.querySelectorAll('.tvk-tline')].filter((el) => !el.hidden).map((el) => {
    const b = el.querySelector('.tvk-tl-body').getBoundingClientRect();
    const x = el.querySelector('.tvk-tl-cancel');
    const c = x && x.getBoundingClientRect();
    const close = el.querySelector('.tvk-tl-close');
    const cl = close && close.getBoundingClientRect();
    return { text: el.querySelector('.tvk-tl-body').textContent, x: Math.round(fr.left + b.left + b.width / 2), y: Math.round(fr.top + b.top + b.height / 2),
      cancel: c ? [Math.round(fr.left + c.left + c.width / 2), Math.round(fr.top + c.top + c.height / 2)] : null,
      close: cl ? [Math.round(fr.left + cl.left + cl.width / 2), Math.round(fr.top + cl.top + cl.height / 2)] : null };
  });
}`;
// What the chart's frame sees of a drag, for the message of a failed one:
// the pointer events with the order plate's box, the line's events and the
// price scale at the start.
const PROBE = `(re) => {
  const doc = document.querySelector('#tl-chart iframe').contentDocument;
  const c = __h.widget().activeChart();
  const log = window.__tlLog = [];
  const t0 = performance.now();
  const at = () => Math.round(performance.now() - t0);
  const box = (el) => { const b = el.getBoundingClientRect(); return [b.left, b.top, b.width, b.height].map(Math.round); };
  const l = [...c.tradeLines].find((x) => new RegExp(re).test(x.p.text));
  for (const type of ['pointerdown', 'pointermove', 'pointerup', 'pointercancel', 'lostpointercapture']) {
    doc.defaultView.addEventListener(type, (e) => log.push([at(), type, e.clientX, e.clientY, e.buttons, String(e.target.className || e.target.nodeName), l.el ? box(l.el) : 'removed', l.drag && l.drag.price]), true);
  }
  const fire = l.fire.bind(l);
  l.fire = (n) => { log.push([at(), 'fire ' + n, l.p.price]); return fire(n); };
  const ps = c.getPanes()[0].getMainSourcePriceScale();
  return { range: ps.getVisiblePriceRange(), auto: ps.isAutoScale(), plate: box(l.el) };
}`;
const Y_OF = `(p) => { const f = document.querySelector('#tl-chart iframe').getBoundingClientRect(); return Math.round(f.top + __h.widget().activeChart().priceToCoordinate(p)); }`;

describe('trading lines and sheets in the real shell', () => {
  let shell; let d;
  const plates = async () => (await d.run(PLATES)).v;
  const plate = async (re) => {
    for (let i = 0; i < 200; i++) {
      const p = (await plates()).find((l) => re.test(l.text));
      if (p) return p;
      await new Promise((r) => setTimeout(r, 50));
    }
    throw new Error('no plate ' + re + ': ' + JSON.stringify(await plates()));
  };
  const yOf = async (price) => (await d.run(Y_OF, price)).v;
  // The chart fits its prices again when the saved layout's timeframe is
  // restored and set back: once it holds this mount's timeframe no fit is
  // due, and the test's range is set again, and drawn, before a line is
  // picked up.
  const holdRange = async () => {
    await d.waitFor(`() => __h.layoutReady() && __h.widget().activeChart().resolution() === '1'`, { timeoutMs: 30000 });
    await d.run(`() => new Promise((r) => {
      __h.widget().activeChart().getPanes()[0].getMainSourcePriceScale().setVisiblePriceRange({ from: 95400, to: 97000 });
      requestAnimationFrame(() => requestAnimationFrame(() => r(true)));
    })`);
  };
  const pointer = (steps) => d.request('POST', d.s('/actions'), { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: steps }] });
  const drag = async (from, toY) => {
    const moves = [1, 2, 3, 4, 5, 6].map((i) => ({ type: 'pointerMove', duration: 30, x: from.x, y: Math.round(from.y + ((toY - from.y) * i) / 6) }));
    await pointer([{ type: 'pointerMove', duration: 0, x: from.x, y: from.y }, { type: 'pointerDown', button: 0 }, ...moves, { type: 'pointerUp', button: 0 }]);
    await d.request('DELETE', d.s('/actions'));
  };
  const click = async (x, y) => {
    await pointer([{ type: 'pointerMove', duration: 0, x, y }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }]);
    await d.request('DELETE', d.s('/actions'));
  };
  const shot = async (name) => { if (process.env.VLT_SHOT_DIR) await writeFile(join(process.env.VLT_SHOT_DIR, name), await d.screenshot()); };

  before(async () => {
    await post('/__ctl/reset');
    await post('/__ctl/knobs', { market: { frozen: true } });
    await post('/__test/engine/price', { market: 'btcusdt-perp', bid: 96490, ask: 96510, mark: 96500, last: 96500 });
    shell = await startShell({ keyring: true });
    d = shell.driver;
    await d.waitFor(`() => !!(window.VLT_API && window.OX && OX.Trade && window.VLT_CHART && window.__vltProSheets)`, { timeoutMs: 30000 });
    await d.run(`() => { window.__setup = null; (${SETUP})().then((v) => { window.__setup = { ok: true, v }; }, (e) => { window.__setup = { ok: false, e: String((e && e.message) || e) }; }); return true; }`);
    // Run in the page without the script timeout: signing in and loading
    // take long on a busy machine; the stages reached say where it stopped.
    const r = await d.waitFor(`() => window.__setup`, { timeoutMs: 120000 })
      .catch(async (e) => { throw new Error(e.message + ' stages: ' + JSON.stringify((await d.run('() => window.__stages')).v)); });
    assert.ok(r.ok, r.e);
    assert.deepEqual(r.v, { pos: 0.25, orders: [96200] });
  });
  after(async () => { await shell?.close(); });

  test('dragging the order line moves the resting buy on the engine once', async () => {
    await holdRange();
    const line = await plate(/^Limit Buy/);
    await post('/__ctl/log/clear', {});
    const seen = (await d.run(PROBE, '^Limit Buy')).v;
    const toY = await yOf(96300);
    await drag(line, toY);
    // The desktop view asks before an order moves ("Move order"): confirmed.
    await d.waitFor(`() => !!document.querySelector('[data-testid=sheet-ok], [data-testid=confirm-ok]')`, { timeoutMs: 20000 })
      .catch(async (e) => { throw new Error(e.message + ' ' + JSON.stringify({ line, toY, seen, stages: (await d.run('() => window.__stages')).v, sent: (await d.run('() => window.sent')).v, log: (await d.run('() => window.__tlLog')).v })); });
    await d.run(`() => { document.querySelector('[data-testid=sheet-ok], [data-testid=confirm-ok]').click(); return true; }`);
    await d.waitFor(`() => sent.some((s) => s[0] === 'move') && OX.Trade.orders.length === 1 && OX.Trade.orders[0].price !== 96200`, { timeoutMs: 20000 });
    const orders = await live();
    assert.equal(orders.length, 1);
    assert.ok(Math.abs(Number(orders[0].price) - 96300) < 60, 'moved near 96300: ' + orders[0].price);
    assert.deepEqual((await d.run(`() => sent.filter((s) => s[0] === 'move').length`)).v, 1);
    const w = await writes();
    assert.equal(w.filter((x) => x === 'POST /api/v2/futures/orders').length, 1, w.join(', '));
    assert.equal(w.filter((x) => x.startsWith('DELETE')).length, 1, w.join(', '));
    await shot('trade-lines-shell.png');
  });

  test('the × of the order line cancels it on the engine once', async () => {
    // The move's refresh has drawn the new order: until then the plate is the
    // replaced order's, left at the drop, and its × would cancel an order gone.
    await d.waitFor(`() => { const t = [...document.querySelector('#tl-chart iframe').contentDocument.querySelectorAll('.tvk-tline')].filter((el) => !el.hidden).map((el) => el.querySelector('.tvk-tl-body').textContent).filter((x) => /^Limit Buy/.test(x)); return t.length === 1 && t[0] !== 'Limit Buy 96200'; }`, { timeoutMs: 20000 });
    const line = await plate(/^Limit Buy/);
    await post('/__ctl/log/clear', {});
    const seen = (await d.run(PROBE, '^Limit Buy')).v;
    await click(...line.cancel);
    await d.waitFor(`() => OX.Trade.orders.length === 0`, { timeoutMs: 20000 })
      .catch(async (e) => { throw new Error(e.message + ' ' + JSON.stringify({ line, seen, sent: (await d.run('() => window.sent')).v, plates: await plates(), log: (await d.run('() => window.__tlLog')).v })); });
    assert.deepEqual(await live(), []);
    const w = await writes();
    assert.deepEqual(w.filter((x) => x.startsWith('DELETE')).length, 1, w.join(', '));
    assert.equal(w.length, 1, w.join(', '));
  });

  test('dragging the free line below the mark sets the position stop once', async () => {
    await holdRange();
    const free = await plate(/TP\/SL/);
    await post('/__ctl/log/clear', {});
    await drag(free, await yOf(95800));
    await d.waitFor(`() => sent.some((s) => s[0] === 'levels')`, { timeoutMs: 20000 });
    const tp = (await d.run(`() => sent.filter((s) => s[0] === 'tpsl')`)).v;
    assert.equal(tp.length, 1);
    assert.deepEqual(tp[0].slice(0, 3), ['tpsl', 'sl', null]);
    const stops = (await live()).filter((o) => o.order_type === 'stop_market');
    assert.equal(stops.length, 1);
    assert.equal(stops[0].reduce_only, true);
    assert.ok(Math.abs(Number(stops[0].stop_price) - 95800) < 60, 'near 95800: ' + stops[0].stop_price);
    assert.equal((await writes()).filter((x) => x === 'POST /api/v2/futures/orders').length, 1);
    await plate(/^SL/);
  });

  test('the lines and the close sheet in the light theme and in Persian', async () => {
    const open = `() => { __vltProSheets.openClose(OX.Trade.positions.find((p) => p.sym === 'BTC/USDT'), 50); return !!document.querySelector('[data-testid=close-go]'); }`;
    await d.run(`() => { document.documentElement.setAttribute('data-theme', 'light'); }`);
    await d.waitFor(`() => __h.widget().getTheme() === 'Light'`);
    await d.waitFor(open);
    await shot('close-sheet-light.png');
    await d.run(`() => VLT_I18N.setLocale('fa')`);
    await d.waitFor(`() => document.documentElement.dir === 'rtl'`);
    await d.waitFor(`() => { ${'(' + open + ')()'}; return /بستن/.test(document.querySelector('.sheet h3').textContent); }`);
    await shot('close-sheet-fa.png');
    assert.match((await d.run(`() => document.querySelector('.sheet h3').textContent`)).v, /^بستن \u2066BTC\/USDT\u2069/);
    const pos = `OX.Trade.positions.find((p) => p.sym === 'BTC/USDT')`;
    for (const [name, call] of [['tpsl', `__vltProSheets.openTpsl(${pos}, 'sl')`], ['partial', `__vltProSheets.openPartialTp(${pos})`], ['margin', `__vltProSheets.openClosePnl(${pos})`]]) {
      await d.run(`() => { ${call}; }`);
      await d.waitFor(`() => !!document.querySelector('.trade-sheet')`);
      await shot(`${name}-sheet-fa-light.png`);
    }
    await d.run(`() => { document.documentElement.setAttribute('data-theme', 'dark'); return VLT_I18N.setLocale('en'); }`);
    await d.waitFor(`() => document.documentElement.dir !== 'rtl' && __h.widget().getTheme() === 'Dark'`);
    for (const [name, call] of [['tpsl', `__vltProSheets.openTpsl(${pos}, 'sl')`], ['partial', `__vltProSheets.openPartialTp(${pos})`]]) {
      await d.run(`() => { ${call}; }`);
      await d.waitFor(`() => !!document.querySelector('.trade-sheet')`);
      await shot(`${name}-sheet-dark.png`);
    }
    await d.run(`() => { document.querySelector('.sheet .x').click(); }`);
    await d.waitFor(`() => !document.querySelector('.sheet') && document.documentElement.dir !== 'rtl' && __h.widget().getTheme() === 'Dark'`);
  });

  test('the position line close button opens the close sheet; its button closes the position once', async () => {
    const pnl = await plate(/^PNL/);
    await post('/__ctl/log/clear', {});
    await click(...pnl.close);
    await d.waitFor(`() => !!document.querySelector('[data-testid=close-go]')`);
    assert.match((await d.run(`() => document.querySelector('.sheet h3').textContent`)).v, /^Close BTC\/USDT LONG$/);
    await shot('close-sheet-shell.png');
    await d.run(`() => document.querySelector('[data-testid=close-go]').click()`);
    await d.waitFor(`async () => { await VLT_LIVE.hydrateAccount(); return !QO.positions.some((p) => p.market_id === 'btcusdt-perp'); }`, { timeoutMs: 20000 });
    const w = await writes();
    assert.equal(w.filter((x) => /close|orders$/.test(x) && x.startsWith('POST')).length, 1, w.join(', '));
  });
});
