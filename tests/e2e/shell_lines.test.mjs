// Connection lines in the real program: the boot page's data layer measures
// Main and the backup gateways through the shell's native request bridge
// and WebKit's sockets. Main fails while a write is on its way: the switch
// waits for it, the write reaches the exchange once, then REST and the market
// socket move to a backup line and the prices keep coming.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { Desk } from './lib/desk.mjs';
import { Driver } from './lib/webdriver.mjs';
import { QUICK_LINES } from './lib/exchange.mjs';

const inside = process.env.VLT_SANDBOX === '1';
const CTL = 'https://api.veltra.ee/__ctl';
const ctl = async (path, body) => (await fetch(CTL + path, body === undefined ? {} : { method: 'POST', body: JSON.stringify(body) })).json();

const LIST = QUICK_LINES;
const WRITE = '/api/v2/barong/identity/sessions?delay=4000&line=held';

describe('connection lines in the real shell', { skip: !inside && 'runs inside the sandbox' }, () => {
  let desk, d;
  before(async () => {
    await ctl('/reset', {});
    await ctl('/knobs', { lines: { list: LIST } });
    desk = await Desk.create();
    d = await Driver.start({ env: desk.env });
    await d.newSession();
    await d.waitFor(`() => typeof VLT_ROUTES === 'object' && typeof VLT_WS === 'object'`);
  });
  after(async () => {
    await d?.quit();
    await desk?.close();
    await ctl('/reset', {});
  });

  test('the route list comes from the main site and every line is checked through the bridge', async () => {
    await d.waitFor(`() => VLT_ROUTES.listSource() === 'https://veltra.ee' && VLT_ROUTES.lines().every((l) => l.ok === true)`, { timeoutMs: 20000 });
    const r = await d.run(`async () => ({ lines: VLT_ROUTES.lines().map((l) => [l.id, l.host, l.active]), enabled: VLT_ROUTES.enabled, pick: VLT_ROUTES.pick() })`);
    assert.deepEqual(r.v, { lines: [['main', 'api.veltra.ee', true], ['b1', 'gw1.veltra.ee', false], ['b2', 'gw2.veltra.ee', false]], enabled: true, pick: 'auto' });
    const log = await ctl('/log');
    for (const host of ['gw1.veltra.ee', 'gw2.veltra.ee']) {
      assert.ok(log.some((q) => q.host === host && q.path.startsWith('/api/v2/peatio/public/timestamp?r=')), host + ' probed');
    }
    assert.ok(!log.some((q) => q.host === 'edge.veltra-mesh.example'), 'nothing reaches the outside gateway');
  });

  test('Main fails during a write: the switch waits, the write is sent once, REST and the market socket move', async () => {
    let r = await d.run(`async () => {
      // This start already counts as reloaded once: the page must stay for the test.
      sessionStorage.setItem('vlt.routes.reloaded.v1', String(Date.now()));
      window.__got = { ticks: [] };
      VLT_WS.get().subscribe('btcusdt-perp.ticker', () => window.__got.ticks.push(VLT_WS.current().url));
      return true;
    }`);
    assert.ok(r.ok, r.e);
    await d.waitFor(`() => window.__got.ticks.length >= 2`, { timeoutMs: 20000 });
    r = await d.run(`async (path) => {
      window.__write = fetch('https://api.veltra.ee' + path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' })
        .then((res) => res.status, (e) => 'failed: ' + e.message);
      return VLT_ROUTES.busy();
    }`, WRITE);
    assert.deepEqual(r, { ok: true, v: true });
    // The write has reached the exchange and waits for its answer.
    for (let i = 0; i < 200 && !(await ctl('/log')).some((q) => q.method === 'POST' && q.path === WRITE); i++) await new Promise((res) => setTimeout(res, 25));
    await ctl('/knobs', { hosts: { 'api.veltra.ee': '503', 'ws.veltra.ee': 'reset' } });
    r = await d.run(`async () => {
      const held = () => VLT_ROUTES.decisions().some((n) => /^switch to Backup \\d held until the request in flight ends$/.test(n.text));
      for (let i = 0; i < 40 && !held() && VLT_ROUTES.busy(); i++) {
        await fetch('https://api.veltra.ee/api/v2/futures/public/markets').catch(() => null);
      }
      return { held: held(), busy: VLT_ROUTES.busy(), active: VLT_ROUTES.active().id, notes: VLT_ROUTES.decisions().map((n) => n.text) };
    }`);
    assert.ok(r.ok, r.e);
    assert.equal(r.v.held, true, JSON.stringify(r.v.notes));
    assert.deepEqual([r.v.busy, r.v.active], [true, 'main'], 'no switch while the write is in flight');
    r = await d.run(`async () => ({ status: await window.__write })`);
    assert.deepEqual(r.v, { status: 200 });
    await d.waitFor(`() => VLT_ROUTES.active().id !== 'main'`);
    r = await d.run(`async () => {
      const res = await fetch('https://api.veltra.ee/api/v2/futures/public/markets');
      return { active: VLT_ROUTES.active(), why: VLT_ROUTES.lastEvent(), status: res.status };
    }`);
    assert.ok(r.ok, r.e);
    const host = r.v.active.api.replace('https://', '');
    assert.match(host, /^gw[12]\.veltra\.ee$/);
    assert.equal(r.v.why, 'Main not reachable');
    assert.equal(r.v.status, 200, 'REST answers on the new line');
    const log = await ctl('/log');
    assert.equal(log.filter((q) => q.method === 'POST' && q.path === WRITE).length, 1, 'the write was sent once');
    assert.ok(log.some((q) => q.host === host && q.path === '/api/v2/futures/public/markets'), 'the read went to ' + host);

    // The market socket was handed over; ticks arrive through the new line.
    const n = (await d.run(`async () => window.__got.ticks.length`)).v;
    await d.waitFor(`() => window.__got.ticks.length >= ${n + 2} && window.__got.ticks.at(-1).startsWith('wss://${host}/')`, { timeoutMs: 20000 });
    r = await d.run(`async () => VLT_WS.stats().lastReconnectWhy`);
    assert.equal(r.v, 'line switch (handover)');
    assert.ok((await ctl('/log')).some((q) => q.upgrade && q.host === host && q.path.startsWith('/api/v2/ranger/ws')), 'the socket opened on ' + host);
  });
});
