// Themes, candle palettes and the interface kit in Chromium: the resolved
// tokens of every theme and palette, markup safety of menu labels, the sheet's
// scrim guard, and pictures in both themes and right to left.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { browserSuite, hostBundle, hostRoutes, shots } from './lib/browser.mjs';

const page = (theme, candles, dir = 'ltr', lang = 'en', cls = 'd-desk') =>
  `<!doctype html><html lang="${lang}" dir="${dir}" data-theme="${theme}" data-candles="${candles}" class="${cls}"><head><meta charset="utf-8"><link rel="stylesheet" href="/kit.css"></head><body style="margin:0"><div id="app"></div><script type="module" src="/kit.js"></script></body></html>`;

const suite = browserSuite({
  routes: hostRoutes('kit', hostBundle('kit-gallery.js', 'kit'), (q) => page(q.get('theme') || 'dark', q.get('candles') || 'classic', q.get('dir') || 'ltr', q.get('lang') || 'en', q.get('cls') ?? 'd-desk')),
  pictures: true,
});

const open = (query, fn, { clock } = {}) => suite.open({ viewport: { width: 900, height: 620 } }, async (p) => {
  if (clock) await p.clock.install({ time: new Date('2026-03-01T10:00:00Z') });
  await p.goto(suite.server.origin + '/index.html?' + new URLSearchParams(query));
  await p.waitForFunction(() => !!window.__kit);
  if (clock) await p.clock.pauseAt(new Date('2026-03-01T10:00:05Z'));
  await fn(p);
});
const tokens = (p, names) => p.evaluate((ns) => Object.fromEntries(ns.map((n) => [n, getComputedStyle(document.documentElement).getPropertyValue(n).trim().toLowerCase()])), names);

describe('themes and the interface kit in Chromium', () => {
  test('every theme and palette resolves its up and down colours', async () => {
    const rows = [
      // theme, palette, --up, --down, --up-t, --down-t, --on-up, --on-down, --up-rgb
      ['dark', 'classic', '#00d68f', '#f6465d', '#00d68f', '#f6465d', '#04331f', '#fff', '0,214,143'],
      ['light', 'classic', '#00b377', '#f6465d', '#00875a', '#d12f45', '#04331f', '#fff', '0,179,119'],
      ['dark', 'blind', '#56b4e9', '#e69f00', '#56b4e9', '#e69f00', '#06222f', '#2a1c00', '86,180,233'],
      ['light', 'blind', '#0072b2', '#d55e00', '#0072b2', '#c25400', '#fff', '#fff', '0,114,178'],
      ['dark', 'mono', '#f2f3f5', '#7f858f', '#f2f3f5', '#9aa0a9', '#0b0c0e', '#fff', '242,243,245'],
      ['light', 'mono', '#23272e', '#a3a9b2', '#23272e', '#6e7580', '#fff', '#0b0c0e', '35,39,46'],
      ['dark', 'tv', '#26a69a', '#ef5350', '#2dbdb0', '#f26b68', '#04201d', '#fff', '38,166,154'],
      ['light', 'tv', '#26a69a', '#ef5350', '#1b8077', '#d32f2f', '#04201d', '#fff', '38,166,154'],
    ];
    const names = ['--up', '--down', '--up-t', '--down-t', '--on-up', '--on-down', '--up-rgb', '--up-fill', '--bg', 'color-scheme'];
    for (const [theme, candles, ...want] of rows) {
      await open({ theme, candles }, async (p) => {
        const t = await tokens(p, names);
        assert.deepEqual(names.slice(0, 7).map((n) => t[n].replace(/\s/g, '')), want, `${theme}/${candles}`);
        const fill = await p.evaluate(() => {
          const el = document.createElement('div');
          el.style.background = 'var(--up-fill)';
          document.body.appendChild(el);
          return getComputedStyle(el).backgroundColor;
        });
        assert.equal(fill.replace(/\s/g, ''), `rgba(${want[6]},0.16)`, `${theme}/${candles} fill follows the palette`);
        assert.equal(t['--bg'], theme === 'light' ? '#f3f4f6' : '#000');
        assert.equal(await p.evaluate(() => getComputedStyle(document.documentElement).colorScheme), theme);
      });
    }
  });

  test('the desktop class tightens type and touch sizes', async () => {
    await open({ theme: 'dark', candles: 'classic', cls: 'd-desk' }, async (p) => {
      assert.deepEqual(await tokens(p, ['--fs', '--stroke', '--tap']), { '--fs': '12.5px', '--stroke': '1.25', '--tap': '28px' });
    });
    await open({ theme: 'dark', candles: 'classic', cls: 'd-phone' }, async (p) => {
      assert.deepEqual(await tokens(p, ['--fs', '--stroke', '--tap']), { '--fs': '13px', '--stroke': '1.5', '--tap': '44px' });
    });
  });

  test('menu labels from outside stay text; only templates in the code give markup', async () => {
    await open({ theme: 'dark', candles: 'classic' }, async (p) => {
      await p.evaluate(() => window.__kit.openMenu(1200, 900));
      const menu = await p.evaluate(() => {
        const m = document.querySelector('.ctx-menu');
        const r = m.getBoundingClientRect();
        return { labels: [...m.querySelectorAll('.lbl')].map((l) => l.textContent.trim()), imgs: m.querySelectorAll('img').length, bold: m.querySelectorAll('b.const').length, left: r.left, top: r.top, pwned: window.__pwned || 0 };
      });
      assert.equal(menu.imgs, 0, 'no element comes from an outside label');
      assert.equal(menu.bold, 1, 'a template item keeps its markup');
      assert.equal(menu.pwned, 0);
      assert.equal(menu.labels[0], '<img src=x onerror="window.__pwned=1">Layout & co');
      assert.equal(menu.labels[2], '<img src=x onerror="window.__pwned=1">Layout & co', 'a string in the markup field is text too');
      assert.deepEqual([menu.left, menu.top], [900 - 250, 620 - 40 - 32 * 6]);
      await p.click('.ctx-menu button:has-text("Bold")');
      assert.deepEqual(await p.evaluate(() => [window.__kit.state.closedBy, !!document.querySelector('.ctx-menu')]), [['html'], false]);
      await p.evaluate(() => window.__kit.openMenu(10, 10));
      await p.click('.menu-scrim', { button: 'right', position: { x: 600, y: 500 } });
      assert.equal(await p.evaluate(() => !!document.querySelector('.ctx-menu')), false, 'a right-click on the scrim closes it');
    });
  });

  test('a sheet closes by its scrim only after 400 ms', async () => {
    await open(
      { theme: 'dark', candles: 'classic' },
      async (p) => {
        await p.evaluate(() => window.__kit.openSheet());
        const click = () => p.click('.sheet-scrim', { position: { x: 10, y: 10 } });
        await p.clock.runFor(399);
        await click();
        assert.equal(await p.evaluate(() => !!document.querySelector('.sheet')), true, 'too early');
        await p.click('.sheet');
        await p.clock.runFor(1);
        await p.click('.sheet p');
        assert.equal(await p.evaluate(() => !!document.querySelector('.sheet')), true, 'a click inside never closes it');
        await click();
        assert.equal(await p.evaluate(() => !!document.querySelector('.sheet')), false);
      },
      { clock: true },
    );
  });

  test('pictures: dark, light, light with the tv palette, and Arabic right to left', async () => {
    const cases = [
      ['kit-dark', { theme: 'dark', candles: 'classic' }],
      ['kit-light', { theme: 'light', candles: 'classic' }],
      ['kit-light-tv', { theme: 'light', candles: 'tv' }],
      ['kit-dark-ar-rtl', { theme: 'dark', candles: 'blind', dir: 'rtl', lang: 'ar' }],
      ['kit-light-ar-rtl', { theme: 'light', candles: 'classic', dir: 'rtl', lang: 'ar' }],
    ];
    for (const [name, q] of cases) {
      await open(q, async (p) => {
        await p.evaluate(() => {
          window.__kit.openMenu(420, 120);
        });
        const box = await p.evaluate(() => {
          const el = document.querySelector('.toasts');
          const r = el.getBoundingClientRect();
          return { left: r.left, right: r.right };
        });
        // Toasts sit at the inline end: right in English, left in Arabic.
        if (q.dir === 'rtl') assert.ok(box.left < 100, JSON.stringify(box));
        else assert.ok(box.right > 800, JSON.stringify(box));
        await p.screenshot({ path: join(shots, name + '.png') });
      });
    }
  });

  test('pictures of the sign-in card: steps in both themes and in Persian right to left', async () => {
    const cases = [
      ['signin-card-dark', { theme: 'dark', card: 'signin' }],
      ['signin-card-light', { theme: 'light', card: 'signin' }],
      ['signin-twofa-light', { theme: 'light', card: 'twofa' }],
      ['signin-code-dark', { theme: 'dark', card: 'code' }],
      ['signin-signup-fa-rtl', { theme: 'dark', card: 'signup', dir: 'rtl', lang: 'fa' }],
      ['signin-code-ar-rtl', { theme: 'light', card: 'code', dir: 'rtl', lang: 'ar' }],
    ];
    for (const [name, q] of cases) {
      await open({ candles: 'classic', cls: 'd-desk', ...q }, async (p) => {
        await p.waitForSelector('[data-testid=signin-card]');
        if (q.dir === 'rtl') {
          await p.waitForFunction(() => !/[A-Za-z]{4}/.test(document.querySelector('.signin-card h1').textContent));
          // The digit boxes keep their left-to-right order in a right-to-left page.
          assert.equal(await p.evaluate(() => document.querySelector('.otp') ? getComputedStyle(document.querySelector('.otp')).direction : 'ltr'), 'ltr');
        }
        await p.screenshot({ path: join(shots, name + '.png'), fullPage: true });
      });
    }
  });
});
