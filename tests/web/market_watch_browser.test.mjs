// The market-watch panel in Chromium over the real facade: rows in view are
// the ones whose books the holder keeps (a real visibility observer with its
// margin), scrolling brings new rows' books in, and pictures in both themes
// and right to left.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { browserSuite, hostBundle, hostRoutes, shots } from './lib/browser.mjs';

const page = (theme, dir, lang) => `<!doctype html><html lang="${lang}" dir="${dir}" data-theme="${theme}" class="d-desk"><head><meta charset="utf-8"><link rel="stylesheet" href="/watch.css"></head><body style="margin:0;padding:8px;background:var(--bg)"><div id="panel" style="width:320px;height:520px;border:1px solid var(--line);border-radius:8px;overflow:hidden"></div><script type="module" src="/watch.js"></script></body></html>`;

const suite = browserSuite({
  routes: hostRoutes('watch', hostBundle('watch-host.js', 'watch'), (q) => page(q.get('theme') || 'dark', q.get('dir') || 'ltr', q.get('lang') || 'en')),
  pictures: true,
});
const open = (query, fn) => suite.open({ viewport: { width: 340, height: 540 } }, async (p) => {
  await p.goto(suite.server.origin + '/index.html?' + new URLSearchParams(query));
  await p.waitForFunction(() => !!window.__watch);
  await p.evaluate(() => window.__watch.ready);
  await p.evaluate(() => window.__watch.frame());
  await fn(p);
});

// Markets held, and the markets whose rows lie within 120 px of the list's view.
const state = (p) => p.evaluate(() => {
  const list = document.querySelector('.watch-rows').getBoundingClientRect();
  const near = [...document.querySelectorAll('.wrow[data-sym]')].filter((r) => {
    const b = r.getBoundingClientRect();
    return b.bottom > list.top - 120 && b.top < list.bottom + 120 && b.bottom > -120 && b.top < innerHeight + 120;
  }).map((r) => r.dataset.sym);
  return { held: [...window.__vltBookTop.held.keys()].sort(), near: near.sort(), rows: document.querySelectorAll('.wrow[data-sym]').length };
});

describe('the market-watch panel in Chromium', () => {
  test('the rows in view hold their books; scrolling holds the new ones at once', async () => {
    await open({}, async (p) => {
      await p.waitForFunction(() => window.__vltBookTop && window.__vltBookTop.held.size > 0);
      const s = await state(p);
      assert.equal(s.rows, 30);
      assert.ok(s.near.length > 4 && s.near.length < 30, JSON.stringify(s));
      assert.deepEqual(s.held, s.near);
      await p.evaluate(() => { document.querySelector('.watch-rows').scrollTop = 1e6; });
      await p.evaluate(() => window.__watch.frame());
      const after = await state(p);
      // The rows that left view keep their books for a while; the new ones are held.
      for (const sym of after.near) assert.ok(after.held.includes(sym), sym);
      assert.ok(after.held.length > after.near.length);
      // A price move reaches a row in view without a redraw of the list,
      // once its want call has gone out.
      await p.waitForFunction(() => window.OX.sym['NKY/USDT'].want > 0);
      const row = await p.evaluate(() => {
        const r = document.querySelector('.wrow[data-sym="NKY/USDT"]');
        r.__mark = 1;
        window.__watch.books['nkyusdt-perp'] = window.__watch.book(500);
        window.OX._pass(false);
        return r.querySelector('.wbuy .wpx').textContent;
      });
      assert.notEqual(row, '500.01');
      await p.waitForFunction(() => document.querySelector('.wrow[data-sym="NKY/USDT"] .wbuy .wpx').textContent === '500.01');
      assert.equal(await p.evaluate(() => document.querySelector('.wrow[data-sym="NKY/USDT"]').__mark), 1);
    });
  });

  test('a row click makes the market active; BUY sets the side', async () => {
    await open({}, async (p) => {
      await p.click('.wrow[data-sym="SOL/USDT"] .wname');
      await p.click('.wrow[data-sym="ETH/USDT"] .wbuy');
      await p.evaluate(() => window.__watch.frame());
      const r = await p.evaluate(() => ({ calls: window.__watch.calls, on: [...document.querySelectorAll('.wrow.on')].map((x) => x.dataset.sym) }));
      assert.deepEqual(r.calls, [['active', 'SOL/USDT'], ['active', 'ETH/USDT'], ['side', 'ETH/USDT', 1]]);
      assert.deepEqual(r.on, ['ETH/USDT']);
    });
  });

  test('pictures: dark, light and right to left', async () => {
    for (const [theme, dir, lang] of [['dark', 'ltr', 'en'], ['light', 'ltr', 'en'], ['dark', 'rtl', 'ar']]) {
      await open({ theme, dir, lang }, async (p) => {
        // A held market's price shows without any tick (the slow repaint).
        await p.waitForFunction(() => document.querySelector('.wrow[data-sym="BTC/USDT"] .wbuy .wpx').textContent === '100.01');
        const box = await p.evaluate(() => {
          const row = document.querySelector('.wrow[data-sym]');
          const r = row.getBoundingClientRect();
          const cells = ['.wname', '.wbuy', '.wsell'].map((s) => row.querySelector(s).getBoundingClientRect());
          return { w: r.width, inside: cells.every((c) => c.left >= r.left - 0.5 && c.right <= r.right + 0.5), order: cells.map((c) => Math.round(c.left)) };
        });
        assert.ok(box.inside, JSON.stringify(box));
        const ascending = box.order.every((x, i, a) => !i || x > a[i - 1]);
        assert.equal(ascending, dir === 'ltr', JSON.stringify(box));
        await p.screenshot({ path: join(shots, `market-watch-${theme}-${lang}.png`) });
      });
    }
  });
});
