// Live market data in the real program: the boot page's data layer reads the
// stand-in's market lists at start through WebKit's own network stack, takes
// prices from the socket and keeps the window title; and with the stand-in
// holding every market answer (a peer that takes the request and never
// answers) the page stays usable and the markets come once the peer answers.
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { Desk } from './lib/desk.mjs';
import { Driver } from './lib/webdriver.mjs';

const inside = process.env.VLT_SANDBOX === '1';
const CTL = 'https://api.veltra.ee/__ctl';
const ctl = async (path, body) => (await fetch(CTL + path, body === undefined ? {} : { method: 'POST', body: JSON.stringify(body) })).json();
const price = async (id, p) => (await fetch('https://api.veltra.ee/__test/market/price', { method: 'POST', body: JSON.stringify({ market: id, price: p }) })).json();

async function launch() {
  const desk = await Desk.create();
  const d = await Driver.start({ env: desk.env });
  await d.newSession();
  return { desk, d, close: async () => { await d.quit(); await desk.close(); } };
}
const value = (r) => {
  assert.ok(r.ok, r.e);
  return r.v;
};

describe('live market data in the real shell', { skip: !inside && 'runs inside the sandbox' }, () => {
  let app;
  after(async () => {
    await app?.close();
    await ctl('/reset', {});
  });

  test('the start-up lists, socket prices and the window title', async () => {
    await ctl('/reset', {});
    await ctl('/knobs', { market: { frozen: true } });
    app = await launch();
    const { d } = app;
    await d.waitFor(`() => window.VLT_LIVE && VLT_LIVE.ready === true`);
    const ids = value(await d.run(`async () => QO.markets.map((m) => m.id)`));
    assert.deepEqual(ids, ['btcusdt-perp', 'ethusdt-perp', 'solusdt-perp', 'xrpusdt-perp', 'btcusdt', 'ethusdt', 'solusdt', 'xrpusdt']);
    const log = await ctl('/log');
    const lists = log.filter((r) => r.path === '/api/v2/futures/public/markets' || r.path === '/api/v2/peatio/public/markets');
    assert.ok(lists.length >= 2, 'the lists were read from the stand-in');
    await d.waitFor(`() => QO.byId('btcusdt-perp').last > 0`);
    value(await d.run(`async () => { QO.setActiveMarket('btcusdt-perp'); return true; }`));
    await price('btcusdt-perp', 99123.4);
    await d.waitFor(`() => QO.byId('btcusdt-perp').last === 99123.4`);
    await d.waitFor(`() => document.title === '99,123.4 | BTCUSDT-PERP'`);
    const book = value(await d.run(`async () => { const b = QO.buildBook(QO.byId('btcusdt-perp')); return [b.asks.length, b.bids.length]; }`));
    assert.ok(Array.isArray(book));
    await d.waitFor(`() => QO.buildBook(QO.byId('btcusdt-perp')).asks.length === 25`);
    await app.close();
    app = null;
  });

  test('a peer that holds the market answers does not freeze the page; the markets come when it answers', async () => {
    await ctl('/reset', {});
    await ctl('/knobs', { market: { hold: true, frozen: true } });
    const t0 = Date.now();
    app = await launch();
    const { d } = app;
    // The page runs its scripts and answers while the peer still holds every answer.
    await d.waitFor(`() => typeof QO === 'object' && typeof VLT_LIVE === 'object'`, { timeoutMs: 60000 });
    const first = Date.now() - t0;
    const state = value(await d.run(`async () => ({ ready: VLT_LIVE.ready, last: QO.markets[0].last, id: QO.markets[0].id })`));
    assert.equal(state.ready, false);
    assert.equal(state.id, 'btcusdt', 'the demonstration list, blanked');
    assert.equal(state.last, null, 'NaN: no number is shown');
    const t1 = Date.now();
    const echo = value(await d.run(`async () => 6 * 7`));
    assert.equal(echo, 42);
    const turn = Date.now() - t1;
    const held = (await ctl('/log')).filter((r) => r.path === '/api/v2/futures/public/markets').length;
    await ctl('/knobs', { market: { hold: null } });
    await d.waitFor(`() => VLT_LIVE.ready === true && QO.markets[0].id === 'btcusdt-perp'`, { timeoutMs: 60000 });
    console.log(`held start: page scriptable after ${first} ms, a script turn ${turn} ms, ${held} list requests while held`);
  });
});
