// The market socket client in the real program: the page of a real WebKitGTK
// window opens the stand-in's stream through WebKit's own network stack (the
// sandbox's test CA, the page's content policy), receives ticks and book
// snapshots, measures its round trip, recovers from a server close through
// its back-off and hands over to a new connection.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { Desk } from './lib/desk.mjs';
import { Driver } from './lib/webdriver.mjs';

const inside = process.env.VLT_SANDBOX === '1';
const CTL = 'https://api.veltra.ee/__ctl';
const ctl = async (path, body) => (await fetch(CTL + path, body === undefined ? {} : { method: 'POST', body: JSON.stringify(body) })).json();

// The data layer's configuration as the boot page will resolve it on the desktop.
const CONFIG = {
  apiRoot: 'https://api.veltra.ee/api/v2',
  barong: 'https://api.veltra.ee/api/v2/barong',
  notifications: 'https://api.veltra.ee/api/v2/notifications',
  wsUrl: 'wss://ws.veltra.ee/api/v2/ranger/ws',
  notifWsUrl: 'wss://ws.veltra.ee/api/v2/notifications/ws',
};

describe('market socket in the real shell', { skip: !inside && 'runs inside the sandbox' }, () => {
  let desk, d;
  before(async () => {
    await ctl('/reset', {});
    desk = await Desk.create();
    d = await Driver.start({ env: desk.env });
    await d.newSession();
    await d.waitFor(`() => document.readyState === 'complete'`);
    const r = await d.run(`async (config) => {
      window.VLT_CONFIG = config;
      // The boot page does not load the data layer yet; run the bundle's
      // core.js as an inline script (the page's policy allows those).
      const r = await fetch('/core.js');
      if (!r.ok) throw new Error('core.js: ' + r.status);
      const s = document.createElement('script');
      s.textContent = await r.text();
      document.head.appendChild(s);
      window.__got = { ticks: [], snaps: [], opens: [] };
      VLT_WS.onOpen((gap) => window.__got.opens.push(gap));
      const c = VLT_WS.get();
      c.subscribe('btcusdt-perp.ticker', (p) => window.__got.ticks.push(Number(p.last)));
      c.subscribe('btcusdt-perp.ob-snap', (p) => window.__got.snaps.push([p.asks.length, p.bids.length]));
      return typeof VLT_WS.get;
    }`, CONFIG);
    assert.deepEqual(r, { ok: true, v: 'function' });
  });
  after(async () => {
    await d?.quit();
    await desk?.close();
    await ctl('/reset', {});
  });

  test('the page receives ticks and a book snapshot over wss through WebKit', async () => {
    await d.waitFor(`() => window.__got.ticks.length >= 3 && window.__got.snaps.length >= 1`);
    const got = await d.run(`async () => ({ ...window.__got, stats: VLT_WS.stats(), url: VLT_WS.current().url })`);
    assert.ok(got.ok, got.e);
    assert.ok(got.v.ticks.every((p) => p > 1000), JSON.stringify(got.v.ticks));
    assert.deepEqual(got.v.snaps[0], [25, 25]);
    assert.equal(got.v.stats.state, 'open');
    assert.equal(got.v.url, CONFIG.wsUrl, 'signed out: no token in the address');
    assert.deepEqual(got.v.opens, [0]);
    await d.waitFor(`() => VLT_WS.stats().rtt !== null`);
  });

  test('a server close is followed by a reconnect that restores the streams', async () => {
    await ctl('/knobs', { streams: { close: { code: 1012, reason: 'restart' } } });
    await d.waitFor(`() => window.__got.opens.length >= 2`, { timeoutMs: 20000 });
    const before = (await d.run(`async () => window.__got.ticks.length`)).v;
    await d.waitFor(`() => window.__got.ticks.length >= ${before + 2} && window.__got.snaps.length >= 2`);
    const st = await ctl('/state');
    assert.ok(st.streams.subscribes.some((s) => s.includes('btcusdt-perp.ticker') && s.includes('btcusdt-perp.ob-snap')), 'the full list again after the reconnect');
  });

  test('a hand-over opens the new connection first, then closes the old one with 4000 "line switch"', async () => {
    const r = await d.run(`async () => { const old = VLT_WS.current(); VLT_WS.handover(); return old === VLT_WS.current(); }`);
    assert.deepEqual(r, { ok: true, v: true }, 'the old socket serves until the new one is open');
    await d.waitFor(`() => VLT_WS.stats().lastReconnectWhy === 'line switch (handover)' && window.__got.opens.length >= 3`);
    let closes = [];
    for (let i = 0; i < 100 && !closes.some((c) => c.code === 4000); i++) {
      closes = (await ctl('/state')).streams.closes;
      await new Promise((res) => setTimeout(res, 50));
    }
    assert.ok(closes.some((c) => c.code === 4000 && c.reason === 'line switch'), JSON.stringify(closes));
    const before = (await d.run(`async () => window.__got.ticks.length`)).v;
    await d.waitFor(`() => window.__got.ticks.length >= ${before + 2}`);
  });
});
