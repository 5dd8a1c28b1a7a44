// VLT_ROUTES in a page on a fake clock: what the wrapped fetch and WebSocket
// do with the page's own traffic (moves, repeats, holds), what is kept in web
// storage, checks that straddle a hidden page, and the diagnostics text.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closePage } from './lib/page.mjs';
import { prepare } from './lib/config.mjs';
import { installSockets } from './lib/socket.mjs';

const API = 'https://api.veltra.ee';
const GW1 = 'https://gw1.veltra.ee';
const WS_URL = 'wss://ws.veltra.ee/api/v2/ranger/ws';
const plain = (v) => JSON.parse(JSON.stringify(v ?? null));
const TS = /\/api\/v2\/peatio\/public\/timestamp/;

// A native page with the lines module; `slow` lines answer their probes late.
function page({ storage = {}, slow = {}, down = [], before } = {}) {
  let ctx;
  const w = openPage({
    modules: ['08-routes.js'],
    before(win) {
      ctx = prepare(win, { native: true, config: { wsUrl: WS_URL, notifWsUrl: 'wss://ws.veltra.ee/api/v2/notifications/ws' } });
      ctx.sockets = installSockets(win);
      for (const [k, v] of Object.entries(storage)) win.localStorage.setItem(k, typeof v === 'string' ? v : JSON.stringify(v));
      ctx.fetch.on('GET', TS, (req) => {
        const host = new URL(req.url).hostname;
        if (down.includes(host)) return 'network';
        return { status: 200, json: '2026-01-01T00:00:00Z', delay: slow[host] || 1 };
      });
      ctx.fetch.on('GET', /\/config\/routes\.json/, { status: 503, json: {} });
      if (before) before(win, ctx);
    },
  });
  return { w, ...ctx, R: () => w.VLT_ROUTES };
}

describe('the page\'s requests', () => {
  test('with Main active nothing is rewritten; on a backup line only Main\'s origins move', async () => {
    const p = page({ slow: { 'api.veltra.ee': 400 } });
    await p.clock.tick(2100);
    assert.equal(p.R().active().id, 'b1', 'the fastest line at start');
    assert.equal(p.R().map(API + '/api/v2/x?y#z'), GW1 + '/api/v2/x?y#z');
    assert.equal(p.R().map('https://veltra.ee/config.js'), 'https://veltra.ee/config.js');
    p.fetch.on('GET', /\/echo/, { status: 200, json: {} });
    await p.w.fetch(API + '/echo?a=1');
    await p.w.fetch('https://foreign.example/echo');
    assert.deepEqual(p.fetch.find('GET', /\/echo/).map((r) => r.url), [GW1 + '/echo?a=1', 'https://foreign.example/echo']);
    const q = page();
    await q.clock.tick(2100);
    assert.equal(q.R().active().id, 'main');
    assert.equal(q.R().map(API + '/a'), API + '/a');
    await closePage(p.w);
    await closePage(q.w);
  });

  test('a read answered 429 goes once more after Retry-After, clamped to 5 s; without it after 0.7 to 2 s', async () => {
    for (const [headers, lo, hi] of [[{ 'Retry-After': '30' }, 5000, 5000], [{}, 700, 2000]]) {
      const p = page();
      await p.clock.tick(2100);
      let n = 0;
      p.fetch.on('GET', /\/busy/, () => (++n === 1 ? { status: 429, headers, json: {} } : { status: 200, json: { n } }));
      const t0 = p.clock.now();
      let done = 0;
      const res = p.w.fetch(API + '/busy').then((r) => { done = p.clock.now(); return r; });
      await p.clock.tick(hi + 10);
      assert.equal((await res).status, 200);
      assert.ok(done - t0 >= lo && done - t0 <= hi + 10, `${done - t0} ms`);
      assert.equal(p.fetch.find('GET', /\/busy/).length, 2);
      await closePage(p.w);
    }
  });

  test('a switch waits for the write, then the lost read is repeated on the new line and the write is not', async () => {
    const p = page();
    await p.clock.tick(2100);
    const gates = {};
    const opened = (m) => new Promise((r) => { gates[m] = r; });
    const waits = { GET: opened('GET'), POST: opened('POST') };
    p.fetch.on('*', /\/thing/, async (req) => {
      if (!req.url.startsWith(API)) return { status: 200, json: { on: 'gw' } };
      await waits[req.method];
      return 'network';
    });
    const read = p.w.fetch(API + '/thing').then((r) => r.status, (e) => e.name);
    const write = p.w.fetch(API + '/thing', { method: 'POST', body: '{"a":1}' }).then((r) => r.status, (e) => e.name);
    await p.clock.tick(10);
    p.R().setPick('b1');
    assert.equal(p.R().active().id, 'main');
    gates.POST();
    await p.clock.tick(10);
    assert.equal(await write, 'TypeError', 'the write fails to its caller');
    assert.equal(p.R().active().id, 'b1', 'the pick applies once the write ended');
    gates.GET();
    await p.clock.tick(10);
    assert.equal(await read, 200, 'the read went to the new line');
    const sent = p.fetch.find('*', /\/thing/).map((r) => [r.method, new URL(r.url).host]);
    assert.deepEqual(sent, [['GET', 'api.veltra.ee'], ['POST', 'api.veltra.ee'], ['GET', 'gw1.veltra.ee']]);
    await closePage(p.w);
  });
});

describe('sockets', () => {
  test('app sockets on Main move with the line; stale ones close with 4000; the outside gateway is refused', async () => {
    const p = page({ slow: { 'gw1.veltra.ee': 300, 'gw2.veltra.ee': 300 } });
    await p.clock.tick(2100);
    const a = new p.w.WebSocket(WS_URL + '?jwt=abc');
    assert.equal(a.url, WS_URL + '?jwt=abc');
    assert.ok(a instanceof p.w.WebSocket);
    assert.equal(p.w.WebSocket.OPEN, 1);
    p.sockets.made.at(-1).open();
    p.R().setPick('b1');
    await p.clock.tick(10);
    assert.deepEqual(a.closedWith, { code: 4000, reason: 'line switch' });
    const b = new p.w.WebSocket(WS_URL);
    assert.equal(b.url, 'wss://gw1.veltra.ee/api/v2/ranger/ws');
    assert.throws(() => new p.w.WebSocket('wss://edge.veltra-mesh.example/api/v2/ranger/ws'), /outside gateway/);
    await closePage(p.w);
  });
});

describe('start and storage', () => {
  test('a stored route list younger than 7 days is used; an 8-day-old one is not', async () => {
    const list = { v: 1, routes: [{ id: 'b4', api: 'https://gw4.veltra.ee', ws: 'wss://gw4.veltra.ee' }] };
    for (const [days, want] of [[6, ['main', 'b4']], [8, ['main', 'b1', 'b2']]]) {
      const p = page({ storage: { 'vlt.routes.list.v1': { at: 1_700_000_000_000 - days * 86400000, j: list, src: 'https://veltra.ee', nt: 'any' } } });
      assert.deepEqual(plain(p.R().lines()).map((l) => l.id), want, days + ' days');
      await closePage(p.w);
    }
  });

  test('a pinned pick survives a restart; a pick of a gone line counts as automatic', async () => {
    const p = page({ storage: { 'vlt.routes.pick.v1': 'b2' } });
    assert.deepEqual([p.R().pick(), p.R().active().id], ['b2', 'b2']);
    await closePage(p.w);
    const q = page({ storage: { 'vlt.routes.pick.v1': 'b7' } });
    assert.deepEqual([q.R().pick(), q.R().active().id], ['auto', 'main']);
    await closePage(q.w);
  });

  test('a check that spans a hidden page records nothing', async () => {
    const p = page({ slow: { 'api.veltra.ee': 500, 'gw1.veltra.ee': 500, 'gw2.veltra.ee': 500 } });
    await p.clock.tick(100);
    p.w.dispatchEvent(new p.w.Event('vlt:background'));
    await p.clock.tick(3000);
    assert.deepEqual(plain(p.R().lines()).map((l) => l.okOf), ['0/0', '0/0', '0/0']);
    assert.ok(p.R().tmTake().disc >= 3);
    await closePage(p.w);
  });

  test('unreadable storage counts as empty', async () => {
    const p = page({ storage: { 'vlt.routes.list.v1': '{not json', 'vlt.routes.auto.v1': '[1,2', 'vlt.routes.switches.v1': '"x"' } });
    await p.clock.tick(2100);
    assert.deepEqual(plain(p.R().lines()).map((l) => l.id), ['main', 'b1', 'b2']);
    await closePage(p.w);
  });
});

describe('diagnostics', () => {
  test('the text names the lines and decisions and carries no token', async () => {
    const p = page();
    await p.clock.tick(2100);
    new p.w.WebSocket(WS_URL + '?jwt=secret.token.value');
    p.w.VLT_WS = { stats: () => ({ state: 'open', url: WS_URL + '?jwt=secret.token.value' }), current: () => null };
    const text = p.R().diagnostics();
    assert.match(text, /^VLT_DIAG \{/);
    assert.doesNotMatch(text, /secret/);
    const doc = JSON.parse(text.slice(9));
    assert.equal(doc.v, 1);
    assert.equal(doc.native, true);
    assert.deepEqual(doc.lines.map((l) => l.id), ['main', 'b1', 'b2']);
    assert.equal(doc.active, 'main#0');
    assert.equal(doc.probes.length, 3);
    const copied = [];
    const notices = [];
    p.w.VLT_COPY = async (text) => { copied.push(text); return true; };
    p.w.addEventListener('vlt:line-notice', (e) => notices.push(e.detail));
    for (let i = 0; i < 4; i++) { p.R().diagTap(); await p.clock.tick(1100); }
    p.R().diagTap();
    await p.clock.tick(10);
    assert.equal(copied.length, 0, 'five taps must fall within 4 s');
    for (let i = 0; i < 5; i++) { p.R().diagTap(); await p.clock.tick(500); }
    assert.equal(copied.length, 1);
    assert.match(copied[0], /^VLT_DIAG \{/);
    assert.deepEqual(notices, ['VLT_DIAG copied']);
    await closePage(p.w);
  });
});

describe('preconnects', () => {
  test('a start on a remembered backup line preconnects its hosts once', async () => {
    const p = page({ storage: { 'vlt.routes.auto.v1': { any: { id: 'b2', at: 1_700_000_000_000 - 1000 } } } });
    assert.equal(p.R().active().id, 'b2');
    const links = [...p.w.document.querySelectorAll('link[rel="preconnect"]')].map((l) => [l.href.replace(/\/$/, ''), l.crossOrigin || '']);
    assert.deepEqual(links, [['https://gw2.veltra.ee', 'anonymous']]);
    await closePage(p.w);
  });
});

describe('the "Network line" panel', () => {
  const rows = (el) => [...el.querySelectorAll('.vlt-netline-row')].map((r) => [r.dataset.line, r.querySelector('.vlt-netline-name').textContent, r.querySelector('.vlt-netline-status').textContent]);
  test('rows for Auto and each line, a pick by choosing a row, redrawn on change until it leaves the page', async () => {
    const p = page({ slow: { 'gw1.veltra.ee': 40, 'gw2.veltra.ee': 40 }, down: ['gw2.veltra.ee'] });
    await p.clock.tick(2100);
    const el = p.w.document.createElement('div');
    p.w.document.body.appendChild(el);
    const stop = p.R().renderPanel(el);
    assert.equal(el.querySelector('.vlt-netline-title').textContent, 'Network line');
    assert.deepEqual(rows(el), [
      ['auto', 'Auto (recommended)', 'Using Main — fastest right now'],
      ['main', 'Main', 'In use'],
      ['b1', 'Backup 1', 'Works'],
      ['b2', 'Backup 2', 'No reply'],
    ]);
    assert.match(el.querySelector('[data-line="main"] .vlt-netline-detail').textContent, /^REST \d+ms p90 \d+ · WS idle · close — · score \d+$/);
    el.querySelector('[data-line="b1"]').click();
    assert.equal(p.R().pick(), 'b1');
    assert.deepEqual(rows(el).slice(0, 3), [
      ['auto', 'Auto (recommended)', 'Off — Backup 1 is pinned'],
      ['main', 'Main', 'Works'],
      ['b1', 'Backup 1', 'Pinned · Works'],
    ]);
    el.querySelector('[data-line="auto"]').click();
    assert.equal(p.R().pick(), 'auto');
    el.remove();
    await p.clock.tick(5000);
    stop();
    await closePage(p.w);
  });
});

describe('throughput and stream probes', () => {
  test('the first full check reads each line\'s throughput and probes its stream; a silent one fails "no data"', async () => {
    const p = page({ before(win, ctx) { ctx.fetch.on('GET', /\/public\/markets/, { status: 200, text: 'x'.repeat(20000), delay: 80 }); } });
    await p.clock.tick(17000);
    await p.clock.tick(300);
    const probes = p.sockets.made.filter((s) => s.url.endsWith('/api/v2/ranger/ws'));
    assert.deepEqual(probes.map((s) => new URL(s.url).host).sort(), ['api.veltra.ee', 'gw1.veltra.ee', 'gw2.veltra.ee'].map((h) => h.replace('api.', 'ws.')).sort());
    const [m, b1, b2] = ['ws.veltra.ee', 'gw1.veltra.ee', 'gw2.veltra.ee'].map((h) => probes.find((s) => s.url.includes(h)));
    for (const s of [m, b1, b2]) s.open();
    assert.deepEqual(b1.frames, [{ event: 'subscribe', streams: ['global.tickers'] }, 'ping']);
    m.message('pong');
    b1.message({ 'global.tickers': {} });
    await p.clock.tick(10000);
    const q = plain(p.R().quality());
    assert.deepEqual(q.map((l) => [l.id, l.wsState, l.wsWhy]), [['main', 'idle', ''], ['b1', 'ok (check)', ''], ['b2', 'failed', 'no data']]);
    assert.ok(q.every((l) => l.kbps > 0), 'every line has a throughput');
    assert.deepEqual(b1.closedWith, { code: 1000, reason: 'probe' });
    const snap = JSON.parse(p.w.localStorage.getItem('vlt.routes.q.v1'));
    assert.deepEqual(Object.keys(snap.lines), ['main', 'b1', 'b2'], 'the quality snapshot is saved');
    await closePage(p.w);
  });
});

describe('networks', () => {
  test('a new network number brings back the line remembered for it', async () => {
    let asn = 64500;
    const p = page({
      storage: { 'vlt.routes.auto.v1': { 'any:64501': { id: 'b2', at: 1_700_000_000_000 - 1000 } } },
      before(win, ctx) {
        ctx.fetch.on('GET', /\/config\/routes\.json/, () => ({ status: 200, json: { v: 1, routes: [
          { id: 'b1', api: 'https://gw1.veltra.{tld}', ws: 'wss://gw1.veltra.{tld}' },
          { id: 'b2', api: 'https://gw2.veltra.{tld}', ws: 'wss://gw2.veltra.{tld}' }], net: { asn } } }));
      },
    });
    await p.clock.tick(2100);
    assert.equal(p.R().active().id, 'main');
    assert.deepEqual(JSON.parse(p.w.localStorage.getItem('vlt.routes.asn.v1')).any.asn, 64500);
    asn = 64501;
    const t = p.R().test();
    await p.clock.tick(100);
    await t;
    assert.deepEqual([p.R().active().id, p.R().lastEvent()], ['b2', 'remembered for this network']);
    await closePage(p.w);
  });

  test('a network change drops the checks in flight and checks again once it settled', async () => {
    const p = page({ slow: { 'api.veltra.ee': 400, 'gw1.veltra.ee': 400, 'gw2.veltra.ee': 400 } });
    await p.clock.tick(2500);
    const before = plain(p.R().lines()).map((l) => l.okOf);
    const n = p.fetch.find('GET', TS).length;
    p.R().test();
    await p.clock.tick(100);
    p.R().networkChanged();
    await p.clock.tick(2800);
    assert.deepEqual(plain(p.R().lines()).map((l) => l.okOf), before, 'nothing recorded from the straddling check');
    assert.ok(p.R().tmTake().disc >= 3);
    await p.clock.tick(3000);
    assert.ok(p.fetch.find('GET', TS).length > n + 3, 'a new round after the pause');
    await closePage(p.w);
  });
});
