// The desktop view's settings page in Chromium over the real bundle (no
// exchange behind it): opened from the rail, one-tap trading asks before it
// turns on, the language list switches the whole view (and mirrors it right
// to left), the theme and drag-to-order reach the page and the chart cells,
// workspaces reset to the presets, and pictures in both themes and Arabic.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { browserSuite, deskRoutes, shots } from './lib/browser.mjs';

const suite = browserSuite({
  www: true,
  pictures: true,
  routes: deskRoutes,
});

const withSettings = (fn) => suite.open({ viewport: { width: 1400, height: 900 } }, async (page) => {
  await page.goto(suite.server.origin + '/index.html#chart');
  await page.waitForSelector('[data-testid=desk] .tgroup');
  await page.click('[data-rail=settings]');
  await page.waitForSelector('[data-testid=settings-page]');
  await fn(page);
});
const scrollEnd = () => {
  for (const el of document.querySelectorAll('.desk-page, .desk-page .page-body')) el.scrollTop = el.scrollHeight;
};
const checked = (page, sel) => page.getAttribute(sel, 'aria-checked');
const settingsOf = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('vlt.pro2.settings') || '{}'));

describe('the settings page in Chromium', () => {
  test('opened from the rail and the top bar; one-tap trading turns on only after its confirmation', async () => {
    await withSettings(async (page) => {
      assert.deepEqual(await page.$$eval('.set-sec', (s) => s.map((x) => x.dataset.sec)), ['appearance', 'orders', 'positions', 'chart', 'about', 'app']);
      assert.equal(await page.textContent('.desk-page .page-frame h2'), 'Settings');
      assert.equal(await page.getAttribute('[data-rail=settings]', 'class'), 'rail-btn on');
      await page.click('[data-switch=onetap]');
      await page.waitForSelector('.sheet [data-testid=sheet-ok]');
      await page.click('[data-testid=sheet-cancel]');
      await page.waitForFunction(() => !document.querySelector('.sheet'));
      assert.equal(await checked(page, '[data-switch=onetap]'), 'false');
      await page.click('[data-switch=onetap]');
      await page.click('[data-testid=sheet-ok]');
      await page.waitForFunction(() => document.querySelector('[data-switch=onetap]').getAttribute('aria-checked') === 'true');
      assert.equal((await settingsOf(page)).oneClick, true);
      assert.match(await page.textContent('[data-row=confirms]'), /8 of 9 ask/);
      // Off again without a question.
      await page.click('[data-switch=onetap]');
      await page.waitForFunction(() => document.querySelector('[data-switch=onetap]').getAttribute('aria-checked') === 'false');
      assert.equal(await page.locator('.sheet').count(), 0);
      // The top bar's button closes the page and opens it again.
      await page.click('.desk-top .icon-btn[title=Settings]');
      await page.waitForFunction(() => !document.querySelector('[data-testid=settings-page]'));
      await page.click('.desk-top .icon-btn[title=Settings]');
      await page.waitForSelector('[data-testid=settings-page]');
      await page.click('[data-testid=open-shortcuts]');
      await page.waitForSelector('[data-testid=shortcut-sheet]');
    });
  });

  test('a language pick switches the view\'s texts and direction; Arabic mirrors the page', async () => {
    await withSettings(async (page) => {
      await page.click('[data-lang=es]');
      await page.waitForFunction(() => document.documentElement.lang === 'es' && document.querySelector('.desk-page .page-frame h2').textContent === 'Ajustes');
      assert.equal(await page.textContent('[data-sec=appearance] h3'), 'Apariencia');
      assert.equal(await page.textContent('[data-rail=settings] small'), 'Ajustes', 'the rail follows too');
      assert.equal(await page.evaluate(() => document.documentElement.dir), 'ltr');
      await page.click('[data-lang=ar]');
      await page.waitForFunction(() => document.documentElement.dir === 'rtl' && document.querySelector('[data-sec=appearance] h3').textContent === 'المظهر');
      const lbl = await page.locator('[data-row=theme] .set-lbl').boundingBox();
      const ctl = await page.locator('[data-row=theme] .set-ctl').boundingBox();
      assert.ok(lbl.x > ctl.x, 'the label on the right, its control on the left');
      const knob = async () => (await page.locator('[data-switch=drag] i').boundingBox()).x;
      const sw = await page.locator('[data-switch=drag]').boundingBox();
      assert.ok((await knob()) < sw.x + sw.width / 2, 'an on switch has its knob at the left end right to left');
      await page.screenshot({ path: join(shots, 'settings-dark-ar.png') });
      await page.evaluate(scrollEnd);
      await page.screenshot({ path: join(shots, 'settings-dark-ar-end.png') });
      // The choice survives a reload.
      await page.reload();
      await page.waitForFunction(() => document.documentElement.lang === 'ar' && document.documentElement.dir === 'rtl');
      await page.click('[data-rail=settings]');
      await page.waitForSelector('[data-lang=ar][aria-checked=true]');
      await page.click('[data-lang=en]');
      await page.waitForFunction(() => document.documentElement.lang === 'en' && document.documentElement.dir === 'ltr' && document.querySelector('[data-sec=appearance] h3').textContent === 'Appearance');
    });
  });

  test('theme and palette recolour the page; drag-to-order reaches the chart cells; pictures in both themes', async () => {
    await withSettings(async (page) => {
      await page.screenshot({ path: join(shots, 'settings-dark-en.png') });
      const bg = () => page.evaluate(() => getComputedStyle(document.querySelector('.desk-page')).backgroundColor);
      const dark = await bg();
      await page.click('[data-seg=theme] [data-value=light]');
      await page.waitForFunction(() => document.documentElement.dataset.theme === 'light');
      assert.notEqual(await bg(), dark);
      await page.click('[data-palette=tv]');
      await page.waitForFunction(() => document.documentElement.dataset.candles === 'tv' && window.__vltProTheme.candles === 'tv');
      await page.screenshot({ path: join(shots, 'settings-light-en.png') });
      await page.evaluate(scrollEnd);
      await page.screenshot({ path: join(shots, 'settings-light-en-end.png') });
      assert.equal(await page.evaluate(() => window.__vltProSettings().dragOrder), true);
      await page.click('[data-switch=drag]');
      assert.equal(await page.evaluate(() => window.__vltProSettings().dragOrder), false);
      assert.equal((await settingsOf(page)).dragOrder, false);
      await page.click('[data-seg=theme] [data-value=dark]');
      await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
    });
  });

  test('reset workspaces brings back the presets with the trader workspace in front; the build line and Copy', async () => {
    await withSettings(async (page) => {
      // Close a workspace tab and stand in another one first.
      await page.click('.desk-page .page-frame .back');
      await page.click('.ws-tab[data-ws=scalp]', { button: 'right' });
      await page.click('.ctx-menu button:has-text("Close tab")');
      await page.waitForFunction(() => !document.querySelector('.ws-tab[data-ws=scalp]'));
      await page.click('.ws-tab[data-ws=charts]');
      await page.click('[data-rail=settings]');
      await page.waitForSelector('[data-testid=settings-page]');
      await page.click('[data-testid=reset-workspaces]');
      await page.waitForFunction(() => [...document.querySelectorAll('.toast')].some((t) => t.textContent.includes('Workspaces reset')));
      assert.deepEqual(await page.$$eval('.ws-tab', (t) => t.map((x) => x.dataset.ws)), ['trader', 'charts', 'scalp', 'plan', 'board']);
      assert.equal(await page.getAttribute('.ws-tab.on', 'data-ws'), 'trader');
      const line = await page.textContent('[data-testid=build-line]');
      const hash = await page.evaluate(() => new URL(document.querySelector('script[src*="core.js"]').src).searchParams.get('v').slice(0, 7));
      assert.match(line, new RegExp(`^[0-9a-f]{7}-\\S+ · core ${hash}$`));
      await page.click('[data-testid=copy-build]');
      await page.waitForFunction(() => [...document.querySelectorAll('.toast')].some((t) => t.textContent.includes('Build copied')));
    });
  });
});
