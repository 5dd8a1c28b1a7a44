// Connection lines against the exchange stand-in over real TLS inside the
// sandbox: the data layer (lines, HTTP client, operations, sockets) in a page
// whose fetch is node's and whose WebSocket is the `ws` client. The main line
// fails while an order is on its way: the switch waits for the order, which is
// sent once, then REST and the market socket move to a backup line and keep
// working.
//   tests/sandbox/run -- node --test tests/e2e/lines_exchange.test.mjs
import { describe, test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import WebSocket from 'ws';
import { openPage, closePage } from '../web/lib/page.mjs';
import { desktopConfig, nativeMarker } from '../web/lib/config.mjs';
import { QUICK_LINES, TRADER as USER, nodeFetch } from './lib/exchange.mjs';

const inside = process.env.VLT_SANDBOX === '1';
const CTL = 'https://api.veltra.ee/__ctl';
const WS_URL = 'wss://ws.veltra.ee/api/v2/ranger/ws';

const ctl = async (path, body) => {
  const r = await fetch(`${CTL}${path}`, body === undefined ? {} : { method: 'POST', body: JSON.stringify(body) });
  return r.json();
};
const plain = (v) => JSON.parse(JSON.stringify(v ?? null));
const until = async (fn, what, ms = 20000) => {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 50));
  }
};

const LIST = QUICK_LINES;

// Every socket the page opens, so none outlives its test.
// A closed page's timers may still try to reconnect: refused.
const sockets = new Set();
let accepting = false;
class TrackedSocket extends WebSocket {
  constructor(...args) {
    if (!accepting) throw new Error('the page is closed');
    super(...args);
    sockets.add(this);
    this.on('error', () => {});
  }
}

let w;
function page() {
  accepting = true;
  w = openPage({
    modules: ['08-routes.js', '10-http.js', '15-api.js', '20-ws.js'],
    before(win) {
      win.VLT_CONFIG = desktopConfig({ wsUrl: WS_URL, notifWsUrl: 'wss://ws.veltra.ee/api/v2/notifications/ws' });
      nativeMarker(win);
      win.fetch = nodeFetch();
      win.WebSocket = TrackedSocket;
      // This start counts as reloaded once already: the page must stay for the test.
      win.sessionStorage.setItem('vlt.routes.reloaded.v1', '1');
    },
  });
  return w;
}
const R = () => w.VLT_ROUTES;
const hits = async () => (await ctl('/state')).lines?.hits || {};

describe('connection lines against the exchange stand-in', { skip: !inside && 'runs inside the sandbox' }, () => {
  beforeEach(async () => {
    await ctl('/reset', {});
    // Main answers first at start; the backups are slower until the test begins.
    await ctl('/knobs', { lines: { list: LIST, gatewayMs: 0, hosts: { 'gw1.veltra.ee': { slowMs: 150 }, 'gw2.veltra.ee': { slowMs: 300 } } } });
  });
  afterEach(async () => {
    // No new socket opens from here on, and the market socket client stops
    // reconnecting before the page closes.
    accepting = false;
    if (w && w.VLT_WS) w.VLT_WS.stop();
    if (w) await closePage(w);
    for (const s of sockets) s.terminate();
    sockets.clear();
    w = null;
    await ctl('/reset', {});
  });

  test('the route list arrives from the main site and every line is checked', async () => {
    page();
    await until(() => R().listSource() === 'https://veltra.ee', 'the route list');
    await until(() => R().lines().every((l) => l.ok === true), 'every line checked');
    const lines = plain(R().lines());
    assert.deepEqual(lines.map((l) => [l.id, l.host, l.active]), [
      ['main', 'api.veltra.ee', true], ['b1', 'gw1.veltra.ee', false], ['b2', 'gw2.veltra.ee', false]]);
    assert.equal(R().policy().provenN, 1, 'the list\'s policy applies');
    assert.equal(R().map('https://api.veltra.ee/api/v2/x'), 'https://api.veltra.ee/api/v2/x', 'Main at its first address moves nothing');
    const h = await hits();
    assert.ok(h['veltra.ee'].list >= 1);
    for (const host of ['api.veltra.ee', 'gw1.veltra.ee', 'gw2.veltra.ee']) assert.ok(h[host].probe >= 3, host);
    assert.equal(h['edge.veltra-mesh.example'], undefined, 'nothing goes to the outside gateway');
  });

  test('Main fails during an order: the switch waits for it, the order is sent once, REST and the market socket move', async () => {
    page();
    await until(() => R().listSource() && R().lines().every((l) => l.ok === true), 'lines checked');
    await w.VLT_API.signin(USER);
    const ticks = [];
    const c = w.VLT_WS.get();
    c.subscribe('btcusdt-perp.ticker', (p) => ticks.push([w.VLT_WS.current()?.url || '', Number(p.last)]));
    await until(() => ticks.length >= 2, 'ticks on Main');
    assert.match(ticks[0][0], /^wss:\/\/ws\.veltra\.ee\//);
    await ctl('/knobs', { lines: { hosts: { 'gw1.veltra.ee': null, 'gw2.veltra.ee': null } }, engine: { answer: { fault: 'delay:4000' } } });

    // The order is on its way to Main when Main starts failing.
    const order = w.VLT_API.placeFuturesOrder({ market_id: 'btcusdt-perp', side: 'long', order_type: 'limit', quantity: '0.01', price: '60000.0', leverage: 10, margin_mode: 'cross', client_order_id: 'line-switch-1' });
    // The order has reached the exchange and waits for its answer.
    await until(async () => (await ctl('/log')).some((q) => q.method === 'POST' && q.path === '/api/v2/futures/orders'), 'the order at the exchange');
    assert.equal(R().busy(), true);
    await ctl('/knobs', { hosts: { 'api.veltra.ee': '503', 'ws.veltra.ee': 'reset' } });
    // The page's reads fail on Main until the choice decides; the switch is held for the order.
    const held = () => R().decisions().some((d) => /^switch to Backup \d held until the request in flight ends$/.test(d.text));
    for (let i = 0; i < 40 && !held() && R().busy(); i++) await w.VLT_API.futuresMarkets().catch(() => null);
    assert.ok(held(), JSON.stringify(plain(R().decisions())));
    assert.deepEqual(plain({ busy: R().busy(), active: R().active().id }), { busy: true, active: 'main' }, 'no switch while the order is in flight');
    const placed = plain(await order);
    assert.equal(placed.client_order_id, 'line-switch-1');

    await until(() => R().active().id !== 'main', 'the switch after the order');
    const to = R().active();
    assert.match(R().lastEvent(), /^Main not reachable$/);
    assert.ok(['b1', 'b2'].includes(to.id), to.id);
    const host = to.api.replace('https://', '');

    // REST on the new line.
    const orders = plain(await w.VLT_API.futuresOrders());
    assert.deepEqual(orders.filter((o) => o.client_order_id === 'line-switch-1').length, 1, 'listed once');
    const h = await hits();
    assert.equal((h['api.veltra.ee'].orders || 0) + (h['gw1.veltra.ee']?.orders || 0) + (h['gw2.veltra.ee']?.orders || 0), 1, 'the order was sent once');
    assert.ok(h[host].api >= 1, 'reads go to ' + host);

    // The market socket was handed over and ticks keep coming.
    const n = ticks.length;
    await until(() => ticks.length > n + 1 && ticks.at(-1)[0].startsWith('wss://' + host + '/'), 'ticks on the new line');
    assert.match(w.VLT_WS.stats().lastReconnectWhy, /line switch/);
  });

  test('a pinned line that stops answering gives way to the fastest working line and is taken back', async () => {
    page();
    await until(() => R().listSource() && R().lines().every((l) => l.ok === true), 'lines checked');
    const notices = [];
    w.addEventListener('vlt:line-notice', (e) => notices.push(e.detail));
    assert.equal(R().setPick('b2'), true);
    assert.equal(R().active().id, 'b2');
    await ctl('/knobs', { lines: { hosts: { 'gw2.veltra.ee': { probe: 'reset' }, 'gw1.veltra.ee': null } } });
    for (let i = 0; i < 4 && R().active().id === 'b2'; i++) {
      await R().test();
      await new Promise((r) => setTimeout(r, 300));
    }
    assert.notEqual(R().active().id, 'b2');
    assert.match(notices[0], /^Backup 2 not reachable — switched to (Main|Backup 1)$/);
    assert.equal(R().pick(), 'b2');
    await ctl('/knobs', { lines: { hosts: { 'gw2.veltra.ee': null } } });
    await R().test();
    await until(() => R().active().id === 'b2', 'back on the pinned line');
    assert.equal(notices.at(-1), 'Back on Backup 2');
  });
});
