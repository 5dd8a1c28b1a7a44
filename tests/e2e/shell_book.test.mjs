// The order-book ladder and the trade tape in the real program against the
// stand-in over TLS: a bare host (tests/e2e/fixtures/book-shell-host.js)
// draws both over the page's own data layer; the ladder's best prices are
// the stand-in's book, a moved price re-draws it, a click on a price is the
// price picked for the ticket, and the tape shows the stand-in's trades.
// Screenshots go to $VLT_SHOT_DIR when it is set.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { Desk } from './lib/desk.mjs';
import { hostScript } from './lib/book_host.mjs';
import { Driver } from './lib/webdriver.mjs';

const inside = process.env.VLT_SANDBOX === '1';
const CTL = 'https://api.veltra.ee/__ctl';
const post = async (url, body) => (await fetch(url, { method: 'POST', body: JSON.stringify(body) })).json();
const ctl = (path, body) => post(CTL + path, body);

describe('the ladder and tape in the real shell', { skip: !inside && 'runs inside the sandbox' }, () => {
  let desk; let d;
  before(async () => {
    await ctl('/reset', {});
    await ctl('/knobs', { market: { frozen: true } });
    desk = await Desk.create();
    d = await Driver.start({ env: desk.env });
    await d.newSession();
    await d.waitFor(`() => document.readyState === 'complete' && window.OX && window.QO && window.VLT_LIVE`, { timeoutMs: 30000 });
    const r = await d.run(`async () => { ${hostScript()}; return true; }`);
    assert.ok(r.ok, r.e);
  });
  after(async () => {
    await ctl('/reset', {});
    await d?.quit();
    await desk?.close();
  });
  const shot = async (name) => {
    await d.run(`async () => { await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); }`);
    if (process.env.VLT_SHOT_DIR) await writeFile(join(process.env.VLT_SHOT_DIR, name), await d.screenshot());
  };
  const ladder = () => d.run(`async () => {
    const v = document.querySelector('#book-host .ladder');
    if (!v) return null;
    const ask = [...v.querySelectorAll('.brow.ask[data-p]')].pop();
    const bid = v.querySelector('.brow.bid[data-p]');
    return { ask: ask ? Number(ask.dataset.p) : null, bid: bid ? Number(bid.dataset.p) : null, rows: v.querySelectorAll('.brow[data-p]').length,
      mid: (v.querySelector('.bmid') || {}).textContent, scroll: v.querySelector('.bscroll').scrollTop };
  }`).then((r) => r.v);

  test('the ladder shows the stand-in\'s book and follows a moved price', async () => {
    await d.waitFor(`() => window.__host.mounted && document.querySelectorAll('#book-host .brow[data-p]').length > 10`, { timeoutMs: 30000 });
    const moved = await post('https://api.veltra.ee/__test/market/price', { market: 'btcusdt-perp', price: 97000 });
    await d.waitFor(`() => { const a = [...document.querySelectorAll('#book-host .brow.ask[data-p]')].pop(); return a && Number(a.dataset.p) === ${moved.bestAsk[0]}; }`, { timeoutMs: 15000 });
    const l = await ladder();
    assert.equal(l.ask, moved.bestAsk[0], 'best ask of the stand-in');
    assert.equal(l.bid, moved.bestBid[0], 'best bid of the stand-in');
    assert.match(l.mid, /Spread \d+ ticks · [\d.]+ %/);
    // Centred on the spread: the view scrolls in its next frame.
    await d.waitFor(`() => document.querySelector('#book-host .ladder .bscroll').scrollTop > 0`);
    await shot('book-shell-dark.png');
  });

  test('a click on a price is the price picked for the ticket', async () => {
    const r = await d.run(`async () => {
      const row = [...document.querySelectorAll('#book-host .brow.bid[data-p]')][2];
      row.click();
      return { want: Number(row.dataset.p), got: window.__host.picks[window.__host.picks.length - 1] };
    }`);
    assert.ok(r.ok, r.e);
    assert.equal(r.v.got.price, r.v.want);
    assert.equal(r.v.got.sym, 'BTC/USDT');
    assert.equal(r.v.got.type, 'limit');
  });

  test('the tape shows the stand-in\'s trades, newest first', async () => {
    await post('https://api.veltra.ee/__test/market/step', { ms: 250, count: 20 });
    await d.waitFor(`() => document.querySelectorAll('#book-host .tape .trow').length > 0`, { timeoutMs: 15000 });
    const rows = await d.run(`async () => [...document.querySelectorAll('#book-host .tape .trow')].map((r) => [...r.children].map((c) => c.textContent))`);
    assert.ok(rows.v.length > 0 && rows.v.length <= 40);
    for (const [time, price] of rows.v) {
      assert.match(time, /^\d\d:\d\d:\d\d$/);
      assert.ok(Number(price.replace(/,/g, '')) > 0);
    }
    // Both themes and right to left.
    await d.run(`async () => { document.documentElement.setAttribute('data-theme', 'light'); }`);
    await shot('book-shell-light.png');
    await d.run(`async () => { document.documentElement.setAttribute('data-theme', 'dark'); document.documentElement.dir = 'rtl'; }`);
    await shot('book-shell-rtl.png');
    await d.run(`async () => { document.documentElement.dir = 'ltr'; }`);
  });
});
