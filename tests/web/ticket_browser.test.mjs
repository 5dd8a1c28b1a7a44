// The order ticket in Chromium on the real boot page and terminal bundle, with
// the real trading facade over a scripted market model and exchange: typing,
// units, the check sheet and what reaches the exchange, the far-price sheet,
// a number it cannot read, server texts kept as text, and pictures in both
// themes and right to left.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { bundle } from './lib/page.mjs';
import { browserSuite, shots } from './lib/browser.mjs';

const DESK = 'window.__VLT_DESK__={"extraHosts":[],"hasSession":true,"os":"linux","testOrigin":null,"tld":"ee","tlds":["ee"],"version":"0.1.1","window":"main"};';

// The exchange as the page sees it: one market with a six-level book, a
// signed-in session and an order endpoint that records what it is sent.
const EXCHANGE = `
window.__sent = [];
window.__answer = null;
const book = { bids: [[99.9, 1], [99.8, 1], [99.7, 1], [99.6, 1], [99.5, 1], [99.4, 1]], asks: [[100.1, 1], [100.2, 1], [100.3, 1], [100.4, 1], [100.5, 1], [100.6, 1]] };
const BTC = { id: 'btcusdt-perp', _src: 'futures', base: 'BTC', quote: 'usdt', tick_size: '0.1', lot_size: '0.001', min_order_qty: '0.001', max_order_qty: '100', last: 100, mark_price: 100, volume_24h: 5, max_leverage: 50, taker_fee: '0.0005', maker_fee: '0.0002', funding_rate: '0.0001', price_decimals: 1 };
window.QO = {
  markets: [BTC], positions: [], openOrders: [], walletBreakdown: { _live: true, futures: 1000, availableToOpen: 800, unrealizedPnl: 0 },
  buildBook: () => book, bookStale: () => false, bookAge: () => 0, warmBook() {}, unwarm() {}, buildTrades: () => [],
  isClosed: () => false, closedInfo: () => null, byId: (id) => (id === BTC.id ? BTC : null),
};
window.VLT_HTTP = { session: { isAuthed: true }, tokenFor: async () => 'T', mintToken: async () => ({ token: 'T' }) };
window.VLT_API = {
  placeFuturesOrder: async (b) => {
    window.__sent.push(b);
    if (window.__answer) { const e = window.__answer; window.__answer = null; throw e; }
    return { id: 'o' + window.__sent.length, status: 'open' };
  },
  positionMode: async () => ({ mode: 'one_way' }),
  futuresPreference: async () => ({ leverage: '20', margin_mode: 'cross' }),
  me: async () => ({ uid: 'u1' }),
};
window.VLT_INTENT = { key: (t) => 'k-' + t + '-' + window.__sent.length, derive: (id, s) => id + '-' + s, isUnknown: () => false };
window.VLT_LIVE = { hydrateAccount() {} };
`;
const LIB = bundle(['02-stepdp.js', '05-i18n.js', '46-ot.js', '47-tpsl.js', '50-ox.js']);

const suite = browserSuite({
  www: true,
  routes: () => (path) => {
    if (path === '/__desk.js') return DESK;
    if (path === '/core.js') return { body: EXCHANGE + '\n' + LIB + '\nOX.online = true;', type: 'text/javascript; charset=utf-8' };
    return undefined;
  },
  pictures: true,
});

const withTicket = ({ theme = 'dark', locale = 'en', width = 1440, height = 900 } = {}, fn) => suite.open({
  viewport: { width, height },
  init: [([th, lc]) => {
    localStorage.setItem('vlt.pro2.settings', JSON.stringify({ theme: th }));
    localStorage.setItem('vlt:locale', lc);
    localStorage.setItem('vlt:authed', '1');
  }, [theme, locale]],
}, async (page) => {
  await page.goto(suite.server.origin + '/index.html#trade');
  await page.waitForSelector('[data-testid=ticket][data-sym="BTC/USDT"]');
  await fn(page);
});
const text = (page, sel) => page.$eval(sel, (e) => e.textContent.replace(/\s+/g, ' ').trim());

describe('the order ticket in Chromium', () => {
  test('a limit order from typing to the exchange, through the check sheet', async () => {
    await withTicket({}, async (page) => {
      await page.fill('[data-testid=price]', '99.55');
      await page.fill('[data-testid=size]', '0.0123');
      assert.match(await text(page, '[data-testid=size-summary]'), /^= 0\.012 BTC · 1\.19 USDT · margin/);
      await page.fill('[data-testid=tp]', '105');
      await page.click('[data-testid=buy]');
      await page.waitForSelector('.confirm-sheet');
      const rows = await page.$$eval('.check-rows .row', (rs) => rs.map((r) => [...r.children].map((c) => c.textContent.trim())));
      assert.deepEqual(rows.slice(0, 3).map((r) => r[0]), ['Side', 'Type', 'Price']);
      assert.deepEqual(rows[2], ['Price', '99.5'], 'a buy limit rounds down to the tick');
      await page.screenshot({ path: join(shots, 'ticket-check-dark.png') });
      await page.click('[data-testid=confirm-ok]');
      await page.waitForFunction(() => window.__sent.length === 2);
      const sent = await page.evaluate(() => window.__sent);
      assert.deepEqual([sent[0].order_type, sent[0].price, sent[0].quantity, sent[0].side], ['limit', '99.5', '0.012', 'buy']);
      assert.deepEqual([sent[1].order_type, sent[1].stop_price, sent[1].reduce_only], ['take_profit_market', '105', true]);
      assert.equal(await page.inputValue('[data-testid=tp]'), '', 'TP cleared after the send');
      assert.equal(await page.evaluate(() => localStorage.getItem('vlt.pro.size.btcusdt-perp')), '0.012');
    });
  });

  test('a far price asks in red; a number it cannot read disables the buttons', async () => {
    await withTicket({}, async (page) => {
      await page.fill('[data-testid=size]', '1,5');
      assert.equal(await page.isDisabled('[data-testid=buy]'), true);
      assert.match(await text(page, '[data-testid=buy]'), /Enter size/);
      assert.equal(await text(page, '[data-testid=size-error]'), 'Enter a size');
      await page.fill('[data-testid=size]', '0.01');
      await page.fill('[data-testid=price]', '112');
      await page.click('[data-testid=buy]');
      await page.waitForSelector('.confirm-sheet.danger');
      assert.equal(await page.$('[data-testid=confirm-never]'), null);
      assert.match(await text(page, '[data-testid=far-warning]'), /Price 112\.0 is 12\.0 % above the mark 100\.0\. Check the price\. You typed “112”\./);
      await page.screenshot({ path: join(shots, 'ticket-far-dark.png') });
      await page.click('[data-testid=confirm-cancel]');
      assert.equal(await page.$('.confirm-sheet'), null);
      assert.deepEqual(await page.evaluate(() => window.__sent), []);
    });
  });

  test("the exchange's refusal is shown as text", async () => {
    await withTicket({}, async (page) => {
      // 1-tap on from the ticket's chip, so the sell goes out without a sheet.
      await page.click('[data-testid=onetap]');
      await page.click('.confirm-sheet [data-testid=confirm-ok]');
      await page.waitForSelector('[data-testid=onetap].on');
      await page.evaluate(() => {
        window.__answer = Object.assign(new Error('<img src=x onerror="window.__pwned=1">refused'), { status: 422 });
      });
      await page.click('[data-testid=ticket] [data-type=market]');
      await page.fill('[data-testid=size]', '0.01');
      await page.click('[data-testid=sell]');
      await page.waitForFunction(() => [...document.querySelectorAll('.toast')].some((t) => t.textContent.includes('refused')));
      assert.equal(await page.evaluate(() => [document.querySelectorAll('.toast img').length, window.__pwned || 0].join()), '0,0');
      assert.equal((await page.evaluate(() => window.__sent))[0].order_type, 'market');
    });
  });

  test('pictures: dark, light, and Arabic right to left', async () => {
    const cases = [
      ['ticket-dark', { theme: 'dark' }],
      ['ticket-light', { theme: 'light' }],
      ['ticket-dark-ar-rtl', { theme: 'dark', locale: 'ar' }],
      ['ticket-light-fa-rtl', { theme: 'light', locale: 'fa' }],
    ];
    for (const [name, q] of cases) {
      await withTicket(q, async (page) => {
        if (q.locale) {
          await page.waitForFunction(() => document.documentElement.dir === 'rtl');
          await page.waitForFunction(() => !/Advanced/.test(document.querySelector('.tk-adv summary').textContent));
        }
        await page.fill('[data-testid=size]', '0.05');
        await page.fill('[data-testid=price]', '99.5');
        await page.fill('[data-testid=sl]', '97');
        assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), q.theme);
        await page.screenshot({ path: join(shots, name + '.png'), fullPage: true });
        await page.click('[data-testid=buy]');
        await page.waitForSelector('.confirm-sheet');
        await page.screenshot({ path: join(shots, name + '-check.png') });
        await page.click('[data-testid=confirm-cancel]');
        await page.click('[data-testid=ticket-market]');
        await page.waitForSelector('.picker-sheet .watch-row');
        await page.screenshot({ path: join(shots, name + '-picker.png') });
      });
    }
  });
});
