// VLT_CHART's mount and OX.TVChart in Chromium over the charting kit, with
// candles and layout storage answered in the page: default moving averages
// and their switch-off, static price lines, indicator templates (internal
// names refused and hidden), layout names shown as text, the resync after
// being away, and chart panels mounting one after another.
import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';
import { chartSuite } from './lib/browser.mjs';
import { bundle } from './lib/page.mjs';

const lib = bundle(['55-chart.js']);

// Candles for any klines URL (1-minute rows ending now), a stub session and
// chart storage kept in the page (window.store), every request in window.reqs.
const STUBS = `
window.reqs = [];
window.VLT_CONFIG = { futures: 'https://api.veltra.ee/api/v2/futures', peatio: 'https://api.veltra.ee/api/v2/peatio', apiRoot: 'https://api.veltra.ee/api/v2', notifications: 'https://api.veltra.ee/api/v2/notifications', chartStorage: 'https://api.veltra.ee/api/v2/notifications/charts', brandId: 'veltra' };
window.BTC = { id: 'btcusdt-perp', _src: 'futures', _perp: true, base: 'BTC', quote: 'USDT', price_decimals: 1, last: 100 };
window.ETH = { id: 'ethusdt-perp', _src: 'futures', _perp: true, base: 'ETH', quote: 'USDT', price_decimals: 2, last: 50 };
window.QO = { markets: [BTC, ETH], byId: (id) => [BTC, ETH].find((m) => m.id === id) };
window.OX = {}; // the facade record the chart module attaches TVChart to
window.VLT_WS = { onOpen() {} };
window.VLT_HTTP = { session: { isAuthed: false }, tokenFor: async () => 'T1', mintToken: async () => ({ token: 'T2' }) };
class X {
  open(m, url) { this.url = url; }
  setRequestHeader() {}
  send() {
    reqs.push(this.url);
    const now = Math.floor(Date.now() / 60000) * 60000;
    const rows = []; for (let i = 400; i >= 0; i--) { const t = now - i * 60000; const c = 100 + Math.sin(i / 9); rows.push([t / 1000, c, c + 1, c - 1, c, 1]); }
    setTimeout(() => { this.status = 200; this.responseText = JSON.stringify(rows); this.onload(); });
  }
}
window.XMLHttpRequest = X;
window.store = { charts: [], templates: [{ name: '__vlt_tf:btcusdt-perp', content: '{}' }, { name: 'Mine', content: JSON.stringify({ studies: [{ name: 'Volume', len: 9 }] }) }] };
const realFetch = window.fetch;
window.fetch = async (url, init = {}) => {
  const u = new URL(url);
  if (!u.pathname.includes('/charts/1.1/')) return new Response('{}', { status: 404 });
  reqs.push(init.method + ' ' + u.pathname + u.search);
  const json = (data) => new Response(JSON.stringify({ status: 'ok', data }), { status: 200 });
  const q = u.searchParams;
  if (u.pathname.endsWith('/charts')) {
    if (init.method === 'POST') {
      // A test may hold layout saves until it lets them go.
      if (window.holdSaves) await window.holdSaves;
      const b = JSON.parse(init.body);
      const id = q.get('chart') || String(store.charts.length + 100);
      store.charts = store.charts.filter((c) => c.id !== id).concat([{ id, ...b }]);
      return json({ id });
    }
    if (q.get('chart')) return json(store.charts.find((c) => c.id === q.get('chart')));
    return json(store.charts);
  }
  if (init.method === 'POST') { const b = JSON.parse(init.body); store.templates.push(b); return json(null); }
  // A test may hold the timeframe records' answers until it lets them go.
  if (q.get('template') && q.get('template').startsWith('__vlt_tf') && window.holdRecords) await window.holdRecords;
  if (q.get('template')) return json(store.templates.find((t) => t.name === q.get('template')));
  return json(store.templates.map((t) => ({ name: t.name })));
};
`;
const INDEX = `<!doctype html><html><head><meta http-equiv="Content-Security-Policy" content="default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; frame-src 'self'; connect-src 'self'">
<script src="/stubs.js"></script><script src="/core.js"></script></head>
<body style="margin:0"><div id="c" style="width:700px;height:400px"></div><div id="grid"></div></body></html>`;

const suite = chartSuite({ '/index.html': INDEX, '/stubs.js': STUBS, '/core.js': lib });
let page;

async function fresh() {
  if (page) await page.context().close();
  page = await (await suite.chrome.browser.newContext()).newPage();
  await page.goto(suite.server.origin + '/index.html');
}
const ev = (fn, arg) => page.evaluate(fn, arg);
const mount = (opts = {}) => ev((o) => new Promise((resolve, reject) => {
  window.h = VLT_CHART.mountPro(document.getElementById('c'), BTC, { interval: '1', ...o, onReady: () => resolve(true), onFail: reject });
}), opts);
const studies = () => ev(() => { const c = h.widget().activeChart(); return c.getAllStudies().map((s) => [s.name, c.getStudyById(s.id).getInputValues()[0].value]); });

describe('mounting one chart', () => {
  before(fresh);

  test('the library is loaded once; the default moving averages are 7, 14 and 28 by fixed name; removing one switches them off for the market', async () => {
    await mount();
    assert.equal(await ev(() => document.querySelectorAll('script[src="/charting_library/charting_library.standalone.js"]').length), 1);
    assert.deepEqual(await studies(), [['Moving Average', 7], ['Moving Average', 14], ['Moving Average', 28]]);
    await ev(() => { const c = h.widget().activeChart(); c.removeEntity(c.getAllStudies()[0].id); });
    assert.equal(await ev(() => localStorage.getItem('vlt:chart:ma-off:btcusdt-perp')), '1');
    await ev(() => h.destroy());
    await mount();
    assert.deepEqual(await studies(), [], 'switched off: none added');
    await ev(() => h.destroy());
  });

  test('static price lines are not user drawings, are redrawn only when they move, and go when left out', async () => {
    await mount();
    const r = await ev(() => {
      const c = h.widget().activeChart();
      h.setLines([{ id: 'liq', price: 90, color: '#F0B90B', text: 'Liq. 90', dashed: true }, { id: 'be', price: 101, color: '#8B95A3', width: 1 }]);
      const ids = c.getAllShapes().map((s) => s.id);
      c.createShape({ time: 0, price: 95 }, { shape: 'horizontal_line' });
      const count = h.drawingCount();
      h.setLines([{ id: 'liq', price: 90.00000001, color: '#F0B90B', text: 'Liq. 90', dashed: true }, { id: 'be', price: 102, color: '#8B95A3', width: 1 }]);
      const after = c.getAllShapes().map((s) => s.id);
      h.clearDrawings();
      const left = c.getAllShapes().length;
      h.setLines([]);
      return { ids, count, kept: after.includes(ids[0]), moved: !after.includes(ids[1]), left, none: c.getAllShapes().length };
    });
    assert.equal(r.ids.length, 2);
    assert.equal(r.count, 1);
    assert.equal(r.kept, true, 'a move below a millionth of the price keeps the line');
    assert.equal(r.moved, true);
    assert.equal(r.left, 2, 'clearing drawings keeps the static lines');
    assert.equal(r.none, 0);
  });

  test('chart types by name (an unknown name changes nothing), timeframe change through setResolution', async () => {
    const r = await ev(() => ['line', 'heikin', 'nonsense', 'bars'].map((t) => { h.setChartType(t); return h.chartType(); }));
    assert.deepEqual(r, ['line', 'heikin', 'heikin', 'bars']);
    await ev(() => new Promise((resolve) => { h.widget().activeChart().onDataLoaded().subscribe(null, resolve, true); h.setResolution('60'); }));
    assert.equal(await ev(() => h.widget().activeChart().resolution()), '60');
    assert.ok((await ev(() => reqs)).some((u) => /klines\?interval=1h&limit=700$/.test(u)));
    await ev(() => h.destroy());
  });

  test('indicator templates hide the internal records and refuse their names; layout names are shown as text', async () => {
    await mount({ userId: 'U1' });
    const r = await ev(async () => {
      const list = (await h.templates.list()).map((t) => t.name);
      const refused = await h.templates.save('__vlt_tf:btcusdt-perp').then(() => 'saved', (e) => e.message);
      const refusedCase = await h.templates.save('  __VLT_last:x').then(() => 'saved', (e) => e.message);
      await h.templates.save('Trend set');
      store.charts.push({ id: '7', name: '<img src=x onerror="window.owned=1">', symbol: 'BTC/USDT', resolution: '1', timestamp: 1 });
      h.dialog('load');
      const d = document.querySelector('#c iframe').contentDocument;
      await new Promise((resolve) => { const f = () => (d.querySelector('.tvk-dialog li') ? resolve() : setTimeout(f, 10)); f(); });
      return { list, refused, refusedCase, saved: store.templates.map((t) => t.name), li: d.querySelector('.tvk-dialog li').textContent, imgs: d.querySelectorAll('.tvk-dialog img').length, owned: !!window.owned };
    });
    assert.deepEqual(r.list, ['Mine']);
    assert.equal(r.refused, 'reserved template name');
    assert.equal(r.refusedCase, 'reserved template name');
    assert.ok(r.saved.includes('Trend set'));
    assert.ok(!r.saved.some((n) => /^\s*__vlt_last:x/i.test(n)));
    assert.equal(r.li, '<img src=x onerror="window.owned=1">');
    assert.equal(r.imgs, 0);
    assert.equal(r.owned, false);
    await ev(() => h.destroy());
  });

  test('after 50 s hidden every chart reloads once and "vlt:resync" is sent; after 30 s nothing happens', async () => {
    await mount();
    const r = await ev(async () => {
      const seen = [];
      addEventListener('vlt:resync', (e) => seen.push(e.detail.awayMs));
      let hidden = false;
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
      const real = Date.now;
      let shift = 0;
      Date.now = () => real() + shift;
      const away = (ms) => { hidden = true; document.dispatchEvent(new Event('visibilitychange')); shift += ms; hidden = false; document.dispatchEvent(new Event('visibilitychange')); };
      const before = reqs.filter((u) => u.includes('klines')).length;
      away(30000);
      const after30 = reqs.filter((u) => u.includes('klines')).length;
      shift += 5000; // past the answer cache
      away(50000);
      await new Promise((r) => setTimeout(r, 30));
      Date.now = real;
      return { seen, before, after30, after50: reqs.filter((u) => u.includes('klines')).length };
    });
    assert.equal(r.seen.length, 1);
    assert.ok(Math.abs(r.seen[0] - 50000) < 1000);
    assert.equal(r.after30, r.before);
    assert.equal(r.after50, r.before + 1);
    await ev(() => h.destroy());
  });
});

describe('watermark, auto-fit, phone spacing', () => {
  before(fresh);
  const mark = () => ev(() => {
    const img = document.querySelector('#c img.vlt-chart-wm');
    if (!img || img.hidden) return null;
    const c = h.widget().activeChart();
    return { src: img.getAttribute('src'), width: parseFloat(img.style.width), left: parseFloat(img.style.left), top: parseFloat(img.style.top), events: getComputedStyle(img).pointerEvents, opacity: getComputedStyle(img).opacity, pw: c.getTimeScale().width(), ph: c.getPanes()[0].getHeight() };
  });

  test('the wordmark sits faint and inert in the middle of the price pane, follows the theme, and goes with the chart', async () => {
    await ev(() => document.documentElement.setAttribute('data-theme', 'dark'));
    await mount({ watermark: 'wordmark' });
    const m = await mark();
    // 700 px frame: min(300, 0.2 × 700, 0.9 × pane width, 0.6 × pane height × 488/144) = 140.
    assert.equal(m.width, 140);
    assert.equal(m.src, '/assets/email/logo-ondark.png');
    assert.deepEqual([m.events, m.opacity], ['none', '0.05']);
    assert.ok(Math.abs(m.left + m.width / 2 - m.pw / 2) <= 1 && Math.abs(m.top + (m.width * 144) / 488 / 2 - m.ph / 2) <= 1, 'centred on the pane');
    await ev(() => document.documentElement.setAttribute('data-theme', 'light'));
    await ev(() => new Promise((resolve) => { const f = () => (document.querySelector('#c img.vlt-chart-wm').getAttribute('src').includes('onlight') ? resolve() : setTimeout(f, 10)); f(); }));
    const narrow = await ev(() => new Promise((resolve) => {
      document.getElementById('c').style.height = '70px';
      h.widget().resize();
      const f = () => { const img = document.querySelector('#c img.vlt-chart-wm'); const w = parseFloat(img.style.width); if (w < 140) resolve({ w, ph: h.widget().activeChart().getPanes()[0].getHeight() }); else setTimeout(f, 20); };
      f();
    }));
    assert.equal(narrow.w, Math.floor((0.6 * narrow.ph * 488) / 144), 'a low pane limits the width by its height');
    await ev(() => { h.destroy(); document.documentElement.removeAttribute('data-theme'); document.getElementById('c').style.height = '400px'; });
    assert.equal(await ev(() => document.querySelectorAll('#c img').length), 0);
    await mount();
    assert.equal(await mark(), null, 'no watermark unless asked for');
    await ev(() => h.destroy());
  });

  test('a resolution change fits both scales at once and on its later passes, unless the user pressed in the chart', async () => {
    await mount();
    // The later passes are taken from the timers the change sets, and run here by hand.
    const r = await ev(async () => {
      const c = h.widget().activeChart();
      const scale = () => c.getPanes()[0].getMainSourcePriceScale();
      const later = [];
      const real = window.setTimeout;
      const change = async (res) => {
        window.setTimeout = (fn, ms) => { if (ms === 700 || ms === 2000) later.push(fn); return real(fn, ms); };
        await new Promise((resolve) => { c.onDataLoaded().subscribe(null, resolve, true); h.setResolution(res); });
        window.setTimeout = real;
      };
      scale().setAutoScale(false);
      await change('5');
      const atOnce = scale().isAutoScale();
      scale().setAutoScale(false);
      later.splice(0).forEach((fn) => fn());
      const later1 = scale().isAutoScale();
      await change('15');
      document.querySelector('#c iframe').contentDocument.dispatchEvent(new Event('pointerdown'));
      scale().setAutoScale(false);
      later.splice(0).forEach((fn) => fn());
      return { atOnce, later1, afterPress: scale().isAutoScale() };
    });
    assert.deepEqual(r, { atOnce: true, later1: true, afterPress: false });
    await ev(() => h.destroy());
  });

  test('a phone chart sets its bar spacing to 6', async () => {
    await mount({ phone: true });
    const spacing = await ev(() => new Promise((resolve) => { const f = () => { const n = h.widget().activeChart().getTimeScale().barSpacing(); if (n === 6) resolve(n); else setTimeout(f, 50); }; f(); }));
    assert.equal(spacing, 6);
    await ev(() => h.destroy());
  });
});

describe('layout storage', () => {
  before(fresh);
  const content = (o) => JSON.stringify({ symbol: 'BTC/USDT', resolution: '60', chartType: 2, studies: [{ name: 'Volume', len: 9 }], shapes: [], ...o });

  test('a saved chart named after the market is restored in the panel\'s timeframe; the pointers are written; a save goes back under its id', async () => {
    await ev((c) => { store.charts.push({ id: '5', name: 'btcusdt-perp', symbol: 'BTC/USDT', resolution: '60', content: c }); }, content());
    await mount({ userId: 'U1' });
    await ev(() => new Promise((resolve) => { const f = () => (h.widget().activeChart().chartType() === 2 ? resolve() : setTimeout(f, 20)); f(); }));
    const r = await ev(async () => {
      await new Promise((r) => setTimeout(r, 600));
      const c = h.widget().activeChart();
      const state = { res: c.resolution(), studies: c.getAllStudies().map((s) => s.name), device: localStorage.getItem('vlt:chart:last:veltra:btcusdt-perp'), server: store.templates.find((t) => t.name === '__vlt_last:btcusdt-perp') };
      h.saveLayout();
      await new Promise((r) => setTimeout(r, 50));
      return { ...state, charts: store.charts.map((c) => [c.id, c.name]) };
    });
    assert.equal(r.res, '1', 'the restored layout\'s hourly timeframe is set back to the panel\'s');
    assert.deepEqual(r.studies, ['Volume']);
    assert.deepEqual(JSON.parse(r.device), { id: '5', name: 'btcusdt-perp' });
    assert.deepEqual(JSON.parse(r.server.content), { id: '5', name: 'btcusdt-perp' });
    assert.deepEqual(r.charts, [['5', 'btcusdt-perp']]);
    await ev(() => h.destroy());
  });

  test('a timeframe stored for the market replaces the pin; a chart of another market is not restored', async () => {
    await ev((c) => {
      store.charts = [{ id: '9', name: 'btcusdt-perp', symbol: 'ETH/USDT', resolution: '60', content: c }];
      store.templates = store.templates.filter((t) => t.name !== '__vlt_tf:btcusdt-perp').concat([{ name: '__vlt_tf:btcusdt-perp', content: JSON.stringify({ tf: '15', t: 1 }) }]);
      localStorage.removeItem('vlt:chart:last:veltra:btcusdt-perp');
      localStorage.removeItem('vlt:chart:ma-off:btcusdt-perp');
    }, content());
    await mount({ userId: 'U1' });
    await ev(() => new Promise((resolve) => { const f = () => (h.widget().activeChart().resolution() === '15' && h.widget().activeChart().getAllStudies().length === 3 ? resolve() : setTimeout(f, 20)); f(); }));
    const r = await ev(() => ({ type: h.widget().activeChart().chartType(), studies: h.widget().activeChart().getAllStudies().length }));
    assert.deepEqual(r, { type: 1, studies: 3 }, 'the default averages instead of the other market\'s layout');
    assert.equal(await ev(() => h.widget().activeChart().symbol()), 'BTC/USDT');
    await ev(() => h.destroy());
  });
});

describe('a chart mounted again while its layout is still being saved', () => {
  before(fresh);

  test('reads the layout the destroyed chart saved, with the study the trader had just added', async () => {
    await ev((c) => {
      store.charts = [{ id: '7', name: 'btcusdt-perp', symbol: 'BTC/USDT', resolution: '1', content: c }];
      localStorage.removeItem('vlt:chart:last:veltra:btcusdt-perp');
    }, JSON.stringify({ symbol: 'BTC/USDT', resolution: '1', chartType: 1, studies: [{ name: 'Volume', len: 9 }], shapes: [] }));
    await mount({ userId: 'U1' });
    await ev(() => new Promise((resolve) => { const f = () => (h.layoutReady() && h.widget().activeChart().getAllStudies().length === 1 ? resolve() : setTimeout(f, 20)); f(); }));
    await ev(() => h.widget().activeChart().createStudy('Relative Strength Index', false, false, [14]));
    // The save on the way out is held; the next mount asks for the layout meanwhile.
    await ev(() => { window.holdSaves = new Promise((r) => (window.releaseSaves = r)); h.destroy(); });
    await mount({ userId: 'U1' });
    await ev(() => setTimeout(() => { window.releaseSaves(); window.holdSaves = null; }, 300));
    await ev(() => new Promise((resolve) => { const f = () => (h.layoutReady() ? resolve() : setTimeout(f, 20)); f(); }));
    assert.deepEqual(await ev(() => h.widget().activeChart().getAllStudies().map((s) => s.name).sort()), ['Relative Strength Index', 'Volume']);
    await ev(() => h.destroy());
  });
});

describe('a timeframe picked while the chart restores', () => {
  before(fresh);

  test('is kept when the stored timeframe is read back after it', async () => {
    await ev(() => {
      store.charts = [];
      store.templates = store.templates.filter((t) => t.name !== '__vlt_tf:btcusdt-perp').concat([{ name: '__vlt_tf:btcusdt-perp', content: JSON.stringify({ tf: '15', t: 1 }) }]);
      localStorage.removeItem('vlt:chart:last:veltra:btcusdt-perp');
      window.holdRecords = new Promise((r) => (window.releaseRecords = r));
    });
    await mount({ userId: 'U1' });
    assert.equal(await ev(() => h.layoutReady()), false, 'the stored timeframe is still being read');
    await ev(() => h.setResolution('60'));
    await ev(() => { window.releaseRecords(); window.holdRecords = null; });
    await ev(() => new Promise((resolve) => { const f = () => (h.layoutReady() ? resolve() : setTimeout(f, 20)); f(); }));
    assert.equal(await ev(() => h.widget().activeChart().resolution()), '60');
    // A later mount, nothing picked, still takes the stored timeframe.
    await ev(() => {
      h.destroy();
      store.templates = store.templates.filter((t) => t.name !== '__vlt_tf:btcusdt-perp').concat([{ name: '__vlt_tf:btcusdt-perp', content: JSON.stringify({ tf: '15', t: 2 }) }]);
    });
    await mount({ userId: 'U1' });
    await ev(() => new Promise((resolve) => { const f = () => (h.layoutReady() ? resolve() : setTimeout(f, 20)); f(); }));
    assert.equal(await ev(() => h.widget().activeChart().resolution()), '15');
    await ev(() => h.destroy());
  });
});

describe('chart panels', () => {
  before(fresh);

  test('four panels mount one after another, each ready before the next starts', async () => {
    const r = await ev(() => new Promise((resolve) => {
      const events = [];
      const grid = document.getElementById('grid');
      grid.style.display = 'flex'; // all four in view: hidden panels wait until they are seen
      const charts = [];
      for (let i = 0; i < 4; i++) {
        const host = document.createElement('div');
        host.style.cssText = 'width:300px;height:200px';
        grid.appendChild(host);
        charts.push(new OX.TVChart(host, { sym: i % 2 ? 'ethusdt-perp' : 'btcusdt-perp', tf: 'H1', onChange: (c) => { if (c.ready && !events.includes('ready' + i)) { events.push('ready' + i); if (events.length === 8) resolve({ events, classes: host.className, kids: [...host.children].map((k) => k.className) }); } } }));
        const c = charts[i];
        const m = c.mount.bind(c);
        c.mount = () => { events.push('mount' + i); m(); };
      }
      window.charts = charts;
    }));
    // In the order they are seen; each mount is followed by its own ready before the next mount.
    const pairs = [];
    for (let k = 0; k < r.events.length; k += 2) pairs.push([r.events[k], r.events[k + 1]]);
    assert.ok(pairs.every(([m, rd]) => m.startsWith('mount') && rd === 'ready' + m.slice(5)), r.events.join(' '));
    assert.deepEqual(pairs.map(([m]) => m).sort(), ['mount0', 'mount1', 'mount2', 'mount3']);
    assert.equal(r.classes, 'cx tvx');
    assert.deepEqual(r.kids.map((k) => k.split(' ')[0]), ['tvx-box', 'cx-oc', 'tvx-load']);
  });

  test('indicators by key, timeframe and type changes, destroy', async () => {
    const r = await ev(async () => {
      const c = charts[0];
      c.toggleInd('ema20');
      c.toggleInd('sma200');
      await new Promise((r) => setTimeout(r, 10));
      const on = [...c.ind].sort();
      c.toggleInd('ema20');
      const off = [...c.ind].sort();
      c.set({ tf: 'M5', type: 'line' });
      await new Promise((r) => h0(r));
      function h0(r) { const ch = c.api.widget().activeChart(); if (ch.resolution() === '5') r(); else setTimeout(() => h0(r), 10); }
      c.tool = 'fib';
      const tool = [c.tool, c.api.widget().selectedLineTool()];
      c.destroy();
      return { on, off, tool, empty: c.host.children.length };
    });
    assert.deepEqual(r.on, ['ema20', 'sma200']);
    assert.deepEqual(r.off, ['sma200']);
    assert.deepEqual(r.tool, ['fib', 'fib_retracement']);
    assert.equal(r.empty, 0);
  });
});

// A panel moved to another market while it waits for its turn in the mount
// queue (not yet seen, or hidden) once mounted a chart at once and again at
// its turn: the first frame stayed on screen and the trading lines went into
// the second, out of sight.
describe('a chart panel moved to another market before it mounts', () => {
  before(fresh);

  test('it ends with one chart on the new market, the frame its handle answers; a mounted panel keeps one chart too', async () => {
    const r = await ev(async () => {
      const grid = document.getElementById('grid');
      grid.style.display = 'flex'; // all in view: panels out of view wait until they are seen
      const make = (name, style = '') => {
        const host = document.createElement('div');
        host.style.cssText = 'width:240px;height:160px;' + style;
        host.id = name;
        grid.appendChild(host);
        const c = new OX.TVChart(host, { sym: 'btcusdt-perp', tf: 'H1' });
        c.mounts = 0;
        const m = c.mount.bind(c);
        c.mount = () => { c.mounts++; m(); };
        return c;
      };
      const until = (fn, what) => new Promise((resolve, reject) => {
        const end = Date.now() + 20000;
        const f = () => (fn() ? resolve() : Date.now() > end ? reject(new Error(what + ' not met in time')) : setTimeout(f, 10));
        f();
      });
      // The queue is first in, first out: once a panel made later is ready,
      // the turns of those made before it have passed.
      const passed = async () => { const c = make('marker'); await until(() => c.ready, 'a later panel ready'); c.destroy(); c.host.remove(); };
      const seen = (c) => {
        const frames = [...c.host.querySelectorAll('iframe')];
        return {
          frames: frames.length,
          handles: frames.length === 1 && c.api.frameDoc() === frames[0].contentDocument,
          symbol: c.ready ? c.api.widget().activeChart().symbol() : null,
          mounts: c.mounts,
        };
      };
      const out = {};
      const early = make('early');
      early.set({ sym: 'ethusdt-perp' });
      const hidden = make('hidden', 'display:none');
      hidden.set({ sym: 'ethusdt-perp' });
      await until(() => early.ready, 'the early panel ready');
      await passed();
      out.early = seen(early);
      out.hiddenWaits = seen(hidden);
      hidden.host.style.display = '';
      await until(() => hidden.ready, 'the hidden panel ready once shown');
      await passed();
      out.hiddenShown = seen(hidden);
      early.set({ sym: 'btcusdt-perp' });
      await until(() => early.ready, 'the moved panel ready');
      out.moved = seen(early);
      out.live = VLT_CHART._mounted.size;
      early.destroy();
      hidden.destroy();
      return out;
    });
    assert.deepEqual(r.early, { frames: 1, handles: true, symbol: 'ETH/USDT', mounts: 1 }, 'seen before its turn');
    assert.deepEqual(r.hiddenWaits, { frames: 0, handles: false, symbol: null, mounts: 0 }, 'hidden: nothing mounts');
    assert.deepEqual(r.hiddenShown, { frames: 1, handles: true, symbol: 'ETH/USDT', mounts: 1 }, 'shown: one chart, on the new market');
    assert.deepEqual(r.moved, { frames: 1, handles: true, symbol: 'BTC/USDT', mounts: 2 }, 'a mounted panel moved: the old chart is gone');
    assert.equal(r.live, 2, 'no chart is left running behind a panel');
  });
});

// A facade with one market view, a long position, an alert and recorded
// terminal hooks, for one panel with trading on.
const FACADE = () => {
  window.rec = { menus: [], pends: [], trades: [], toasts: [], pos: [], alerts: [], mods: [], windows: [], asks: [] };
  const v = { sym: 'BTC/USDT', rid: 'btcusdt-perp', tick: 0.1, d: 1, step: 0.001, sizeDec: 3, min: 0.001, unit: 'BTC', _bid: 99.9, _ask: 100.1 };
  window.positions = [{ id: 'btcusdt-perp:long', sym: 'BTC/USDT', side: 1, entry: 95, liq: 80, be: 95.5, raw: { market_id: 'btcusdt-perp' }, pid: null }];
  window.mode = 'netting';
  Object.assign(OX, {
    sym: { 'BTC/USDT': v }, list: [v], charts: new Set(), online: true,
    ui: { menu: (x, y, items) => rec.menus.push({ x, y, items }), pend: (...a) => rec.pends.push(a), trade: (...a) => rec.trades.push(a), posAction: (...a) => rec.pos.push(a), cancelAsk: (o) => rec.asks.push(o.id), dialog() {} },
    modifyWindow: (id, o) => rec.windows.push([id, o]),
    want() {}, on: () => () => {}, market: () => BTC, isOpen: () => true, mark: () => 100, px: () => 100,
    price: (n, d) => Number(n).toFixed(d), fmt: (n, d) => Number(n).toFixed(d), sizeTxt: (vv, s) => `${s} BTC`, spreadTxt: () => '2',
    roundSize: (vv, x) => Number((Math.floor(x / vv.step + 1e-9) * vv.step).toFixed(3)),
    sizeCheck: (vv, s) => (s >= vv.min ? { ok: true, size: Number((Math.floor(s / vv.step + 1e-9) * vv.step).toFixed(3)) } : { ok: false, size: 0, msg: 'The smallest order is 0.001 BTC.' }),
    codeText: () => 'A position is reversed in One-way mode only.',
    alerts: { avail: true, list: [{ id: 'a1', market: 'btcusdt-perp', kind: 'price_above', value: '120', status: 'open' }], create: (...a) => rec.alerts.push(a) },
    Trade: {
      modeOf: () => mode, posOf: () => positions, orders: [], find: () => null, toast: (...a) => rec.toasts.push(a),
      modifyOrder: async (id, o) => { rec.mods.push([id, o]); }, cancel: async (id) => { rec.mods.push(['cancel', id]); },
      roundPx: (vv, p) => Number((Math.round(p / vv.tick) * vv.tick).toFixed(1)),
      kindAt: (s, side, p) => (side > 0 ? (p < 100 ? 'limit' : 'stop') : (p > 100 ? 'limit' : 'stop')),
    },
  });
};

describe('a chart panel with trading', () => {
  before(async () => {
    await fresh();
    await ev(FACADE);
    await ev(() => new Promise((resolve) => {
      window.panel = new OX.TVChart(document.getElementById('c'), { sym: 'BTC/USDT', tf: 'M1', onChange: (c) => { if (c.ready) resolve(); } });
    }));
  });
  const shapes = () => ev(() => { const c = panel.api.widget().activeChart(); return c.getAllShapes().map((s) => [c.getShapeById(s.id).getPoints()[0].price, c.getShapeById(s.id).getProperties().text]).sort((a, b) => a[0] - b[0]); });

  test('paint draws the liquidation, break-even and alert lines; a break-even within a tick of the entry is left out; two-way mode shows the shared liquidation', async () => {
    await ev(() => panel.paint());
    assert.deepEqual(await shapes(), [[80, 'Liq. 80.0'], [95.5, 'BE 95.5'], [120, 'Alert 120.0']]);
    await ev(() => { positions[0].be = 95.05; mode = 'hedge'; panel.paint(); });
    assert.deepEqual(await shapes(), [[80, 'Liq (shared) 80.0'], [120, 'Alert 120.0']]);
    await ev(() => { positions[0].be = 95.5; mode = 'netting'; });
  });

  test('a right click on the price pane offers buy and sell at that price by order kind, and an alert; the entries place through the terminal', async () => {
    const r = await ev(() => {
      const d = panel.api.frameDoc();
      const c = panel.api.widget().activeChart();
      const y = c.priceToCoordinate(99.5);
      d.querySelector('.chart-gui-wrapper').dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 100, clientY: y }));
      const m = rec.menus.pop();
      const labels = m.items.map((i) => (i === '-' ? '-' : i.label));
      m.items[0].go();
      m.items[3].go();
      return { labels, pend: rec.pends.pop(), alert: rec.alerts.pop(), at: [m.x, m.y] };
    });
    const px = r.pend[3];
    assert.ok(Math.abs(px - 99.5) < 0.2 && Math.abs(px * 10 - Math.round(px * 10)) < 1e-9, 'rounded to the tick');
    assert.deepEqual(r.labels, [`Buy limit 0.001 BTC @ ${px.toFixed(1)}`, `Sell stop 0.001 BTC @ ${px.toFixed(1)}`, '-', `Price alert at ${px.toFixed(1)}`]);
    assert.deepEqual(r.pend, ['BTC/USDT', 1, 0.001, px]);
    assert.deepEqual(r.alert, ['BTC/USDT', 'price_below', String(px)], 'below the mark: an alert from below');
    assert.equal(r.at[0], 100, 'the menu opens at the page point (the frame sits at the page\'s corner)');
  });

  test('keys in the chart frame reach the terminal; a key it takes is cancelled in the frame; keys in text fields stay', async () => {
    const r = await ev(() => {
      const d = panel.api.frameDoc();
      const got = [];
      const host = document.getElementById('c');
      const on = (e) => { got.push(e.key); if (e.key === 'b') e.preventDefault(); };
      host.addEventListener('keydown', on);
      const send = (target, key) => { const e = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }); target.dispatchEvent(e); return e.defaultPrevented; };
      const taken = send(d.body, 'b');
      const passed = send(d.body, 'x');
      const field = d.createElement('input');
      d.body.appendChild(field);
      send(field, 'y');
      field.remove();
      host.removeEventListener('keydown', on);
      return { got, taken, passed };
    });
    assert.deepEqual(r, { got: ['b', 'x'], taken: true, passed: false });
  });

  test('the one-click strip: size class by room, prices from the book, market orders through the terminal, typed sizes checked and kept', async () => {
    const r = await ev(() => {
      const s = document.querySelector('#c .cx-oc');
      const buy = s.querySelector('.cx-oc-buy');
      buy.click();
      const input = s.querySelector('input');
      input.value = '0,5';
      input.dispatchEvent(new Event('change'));
      const kept = localStorage.getItem('vlt.pro.size.btcusdt-perp');
      input.value = '0.0001';
      input.dispatchEvent(new Event('change'));
      const toast = rec.toasts.pop();
      toast[2].action.go();
      const g = panel.api.paneGeom();
      const top = parseFloat(s.style.top);
      return { geom: [g.from < g.to, g.height > 0 && g.width > 0, g.left, g.top], inPane: top >= 0 && top + s.offsetHeight <= g.height, cls: s.className, hidden: s.hidden, buy: buy.textContent, sell: s.querySelector('.cx-oc-sell').textContent, trade: rec.trades.pop(), kept, toast: [toast[0], toast[2].action.label], size: panel.size, label: buy.getAttribute('aria-label') };
    });
    assert.deepEqual(r.geom, [true, true, 0, 0], 'the price pane in page coordinates with its visible range');
    assert.equal(r.inPane, true);
    assert.equal(r.cls, 'cx-oc md');
    assert.equal(r.hidden, false);
    assert.deepEqual([r.buy, r.sell, r.label], ['BUY100.1', 'SELL99.9', 'Buy at market']);
    assert.deepEqual(r.trade, ['BTC/USDT', 1, 0.001]);
    assert.equal(r.kept, '0.5');
    assert.deepEqual(r.toast, ['The smallest order is 0.001 BTC.', 'Use minimum']);
    assert.equal(r.size, 0.001, 'the toast\'s action takes the minimum');
  });

  test('strip sizes and places: the first size within 40 % of the width, placed clear of the price lines', async () => {
    const r = await ev(() => {
      const { stripSize, stripTop, sizeFieldWidth } = VLT_CHART._strip;
      return {
        sizes: [[700, 400], [500, 400], [700, 300], [300, 200], [420, 160], [200, 100]].map(([w, h]) => stripSize(w, h)),
        tops: [stripTop(300, 38, []), stripTop(300, 38, [270]), stripTop(300, 38, [-50, 400]), stripTop(60, 38, [30])],
        widths: [0, 3, 12, 40].map((n) => sizeFieldWidth(n, 11)),
      };
    });
    assert.deepEqual(r.sizes, ['md', 'sm', 'sm', 'xxs', 'xs', null]);
    // Bottom 254; a line at 270 pushes the strip up until 16 px clear (214); no room at all gives null.
    assert.deepEqual(r.tops, [254, 214, 254, null]);
    assert.deepEqual(r.widths, [34, 36, 99, 150]);
  });

  test('position callbacks: close opens the terminal\'s action near the panel; reverse outside one-way mode only explains', async () => {
    const r = await ev(() => {
      panel.posAction('close', positions[0]);
      mode = 'hedge';
      panel.posAction('rev', positions[0]);
      mode = 'netting';
      return { pos: rec.pos.splice(0), toast: rec.toasts.pop() };
    });
    assert.equal(r.pos.length, 1);
    assert.deepEqual(r.pos[0].slice(0, 2), ['close', await ev(() => positions[0])]);
    assert.deepEqual(r.pos[0].slice(2), [180, 70], 'at left + min(180, width / 3), top + 70');
    assert.equal(r.toast[0], 'A position is reversed in One-way mode only.');
  });

  test('order callbacks: a move of an editable order goes to the facade on the tick, a listed order\'s cancel asks, an unknown one offers a menu', async () => {
    const r = await ev(async () => {
      OX.Trade.orders = [{ id: 'o1', sym: 'BTC/USDT', editable: true, price: 90 }, { id: 'o2', sym: 'BTC/USDT', editable: false, price: 91 }];
      await panel.moveOrder({ id: 'o1' }, 92.04);
      await panel.moveOrder({ id: 'o2' }, 93);
      panel.cancelOrder({ id: 'o1' });
      panel.cancelOrder({ id: 'gone' });
      const m = rec.menus.pop();
      m.items[0].go();
      OX.Trade.orders = [];
      return { mods: rec.mods.splice(0), asks: rec.asks.splice(0), menu: m.items.map((i) => i.label) };
    });
    assert.deepEqual(r.mods, [['o1', { price: 92 }], ['cancel', 'gone']], 'a non-editable order is not moved');
    assert.deepEqual(r.asks, ['o1']);
    assert.deepEqual(r.menu, ['Cancel order']);
  });

  test('the tools menu lists the chart tools with undo state; layout and template entries only with storage', async () => {
    const r = await ev(() => {
      panel.toolsMenu(10, 20);
      const m = rec.menus.pop();
      const labels = m.items.map((i) => (i === '-' ? '-' : i.head || i.label));
      const undo = m.items.find((i) => i.label === 'Undo');
      m.items.find((i) => i.label === 'Reset chart view').go();
      return { labels, undoDisabled: undo.disabled };
    });
    assert.deepEqual(r.labels, ['Chart tools', 'Drawing', 'Compare symbol…', 'All indicators…', '-', 'Undo', 'Redo', '-', 'Object tree', 'Chart settings…', 'Reset chart view', 'Take a snapshot']);
    assert.equal(r.undoDisabled, true);
    await ev(() => panel.destroy());
  });
});
