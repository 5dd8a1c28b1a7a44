// The boot page in Chromium: the script order, the slow-start line, the first
// paint with a stub facade, the error card, and pictures of both themes.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { buildSync } from 'esbuild';
import { root } from './lib/page.mjs';
import { serveDir, launch, buildWww, shots } from './lib/browser.mjs';

let www;
const STUB = buildSync({ entryPoints: [join(root, 'tests/web/fixtures/boot-stub.js')], bundle: true, format: 'esm', write: false, logLevel: 'silent' }).outputFiles[0].text;
const DESK = 'window.__VLT_DESK__={"extraHosts":[],"hasSession":false,"os":"linux","testOrigin":null,"tld":"ee","tlds":["ee"],"version":"0.1.1","window":"main"};';
// What the shell's readiness check counts as painted.
// The data layer now brings its facade; a page that hides it shows what the
// boot does until one exists.
const NO_FACADE = "Object.defineProperty(window, 'OX', { get() { return undefined; }, set() {}, configurable: true });";
const PAINTED = '(() => { const app = document.getElementById("app"); return !!app && !document.getElementById("boot") && !!app.firstElementChild; })()';

let chrome;
before(async () => {
  www = buildWww();
  mkdirSync(shots, { recursive: true });
  chrome = await launch();
});
after(async () => {
  await chrome?.close();
  if (www) rmSync(www, { recursive: true, force: true });
});

async function withPage({ stub = false, init } = {}, fn) {
  const server = await serveDir(www, {
    override: (path) => {
      if (path === '/__desk.js') return DESK;
      if (stub && path === '/assets/terminal.js') return STUB;
      return undefined;
    },
    // Each script notes when it ran and what the page looked like then.
    wrap: (path, body, type) =>
      type.startsWith('text/javascript')
        ? `(window.__order = window.__order || []).push([${JSON.stringify(path)}, document.readyState, typeof window.__vltProClientPrefix, document.documentElement.dataset.theme || '']);\n` + body
        : body,
  });
  const context = await chrome.browser.newContext({ viewport: { width: 1000, height: 640 } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  if (init) await page.addInitScript(init);
  try {
    await fn(page, server, errors);
  } finally {
    await context.close();
    await server.close();
  }
}

describe('boot page in Chromium', () => {
  test('scripts run in the boot order; the deferred module before core.js', async () => {
    await withPage({ init: NO_FACADE }, async (page, server, errors) => {
      await page.goto(server.origin + '/index.html');
      await page.waitForFunction(() => !!window.VLT_CONFIG && !!window.VLT_I18N);
      const all = await page.evaluate(() => window.__order);
      // Chunks the entry imports run with it, after parsing and before core.js.
      const chunks = all.filter((o) => o[0].startsWith('/assets/chunk-'));
      assert.ok(chunks.every((o) => o[1] === 'interactive' && all.indexOf(o) < all.findIndex((x) => x[0] === '/core.js')), JSON.stringify(all));
      const order = all.filter((o) => !chunks.includes(o));
      assert.deepEqual(order.map((o) => o[0]), ['/__desk.js', '/config.js', '/desktop-boot.js', '/native-boot.js', '/desktop-bridge.js', '/assets/terminal.js', '/core.js']);
      assert.deepEqual(order.slice(0, 5).map((o) => o[1]), ['loading', 'loading', 'loading', 'loading', 'loading'], 'plain scripts while parsing');
      assert.deepEqual(order.slice(5).map((o) => o[1]), ['interactive', 'interactive'], 'deferred after parsing');
      assert.ok(order.every((o) => o[2] === 'string' && o[3] === 'dark'), 'inline scripts ran first');
      const core = server.log.find((p) => p.startsWith('/core.js'));
      assert.match(core, /^\/core\.js\?v=[0-9a-f]{12}$/);
      assert.equal(await page.evaluate(() => window.__vltProClient + ' ' + window.__VLT_WSW_V), 'pro e9942edf04fd');
      assert.equal(await page.evaluate(() => window.__VLT_CONFIG__.appVersion), '0.1.1');
      assert.equal(await page.evaluate(() => window.VLT_CONFIG.apiRoot), 'https://api.veltra.ee/api/v2');
      assert.deepEqual(errors, []);
    });
  });

  test('without the facade the splash stays and the slow-start line appears', async () => {
    await withPage({ init: NO_FACADE }, async (page, server) => {
      // Paused, so a slow machine's page load cannot run the 6 s timer early.
      const t0 = Date.now();
      await page.clock.install({ time: t0 });
      await page.clock.pauseAt(t0 + 1000);
      await page.goto(server.origin + '/index.html');
      await page.waitForFunction(() => !!window.VLT_CONFIG);
      assert.equal(await page.locator('#boot .boot-slow').count(), 0);
      await page.clock.runFor(6500);
      await page.waitForSelector('#boot .boot-slow');
      assert.equal(await page.locator('#boot .boot-slow').innerText(), 'Connecting to markets… Reload');
      assert.equal(await page.evaluate(PAINTED), false);
      const line = await page.locator('#boot .boot-slow').evaluate((el) => [getComputedStyle(el).color, getComputedStyle(el).fontSize, getComputedStyle(el.querySelector('button')).color]);
      assert.deepEqual(line, ['rgb(142, 145, 150)', '12px', 'rgb(0, 214, 143)']);
      await page.screenshot({ path: join(shots, 'boot-slow-start.png') });
    });
  });

  test('first paint with a facade removes the splash', async () => {
    await withPage({ stub: true }, async (page, server, errors) => {
      await page.goto(server.origin + '/index.html');
      await page.waitForFunction(() => !document.getElementById('boot'));
      assert.equal(await page.evaluate(PAINTED), true);
      assert.equal(await page.locator('#app > main.desk-view').innerText(), 'Desk view');
      assert.deepEqual(await page.evaluate(() => window.__stub.hooks), ['hooks', 'nav', 'ui']);
      assert.deepEqual(errors, []);
    });
  });

  test('a render that throws shows the error card and does not count as painted', async () => {
    await withPage({ stub: true }, async (page, server) => {
      page.on('console', () => {});
      await page.goto(server.origin + '/index.html?view=broken');
      await page.waitForSelector('.vlt-error-card');
      assert.equal(await page.locator('.vlt-error-card h2').innerText(), 'Something went wrong');
      assert.equal(await page.locator('.vlt-error-card p').innerText(), 'The screen could not draw. Your account and orders are safe.');
      assert.equal(await page.evaluate(PAINTED), false, 'the readiness check must not confirm a broken bundle');
      assert.equal(await page.evaluate(() => document.getElementById('app').dataset.renderError), '1');
      assert.equal(await page.locator('#boot').isVisible(), false);
      assert.deepEqual(await page.evaluate(() => window.__stub.crumbs), [['pro.render-error', { error: 'view exploded' }]]);
      await page.screenshot({ path: join(shots, 'boot-error-card.png') });
      // a later render that works replaces the card and counts as the paint
      await page.evaluate(() => { window.__broken = false; window.__stub.device.value = 'tab-l'; });
      await page.waitForFunction(() => !document.getElementById('boot'));
      assert.equal(await page.locator('.vlt-error-card').count(), 0);
      assert.equal(await page.evaluate(PAINTED), true);
      assert.equal(await page.evaluate(() => document.getElementById('app').dataset.renderError), undefined);
      await page.reload();
      await page.waitForSelector('.vlt-error-card');
      const loads = server.log.filter((p) => p.startsWith('/index.html')).length;
      await Promise.all([page.waitForEvent('load'), page.locator('.vlt-error-card button').click()]);
      assert.equal(server.log.filter((p) => p.startsWith('/index.html')).length, loads + 1, 'Reload reloads the page');
    });
  });

  const themes = [
    ['dark', null, 'rgb(0, 0, 0)', '#000000'],
    ['light', { theme: 'light' }, 'rgb(243, 244, 246)', '#F3F4F6'],
  ];
  for (const [name, settings, bg, meta] of themes) {
    test(`${name} boot page`, async () => {
      const init = (settings ? `localStorage.setItem('vlt.pro2.settings', ${JSON.stringify(JSON.stringify(settings))});` : '') + NO_FACADE;
      await withPage({ init }, async (page, server) => {
        await page.emulateMedia({ reducedMotion: 'reduce' });
        await page.goto(server.origin + '/index.html');
        await page.waitForFunction(() => !!window.VLT_CONFIG);
        assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), name);
        assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('boot')).backgroundColor), bg);
        assert.equal(await page.evaluate(() => document.querySelector('meta[name=theme-color]').content), meta);
        const logo = await page.locator('svg.bl-boot').boundingBox();
        assert.ok(logo && logo.width > 100 && logo.width <= 700, 'logo at most 70vw');
        await page.screenshot({ path: join(shots, `boot-${name}.png`) });
      });
    });
  }

  test('the wordmark reads left to right in a right-to-left language', async () => {
    await withPage({ init: "localStorage.setItem('vlt:locale', 'ar');" + NO_FACADE }, async (page, server) => {
      await page.emulateMedia({ reducedMotion: 'reduce' });
      await page.goto(server.origin + '/index.html');
      await page.waitForFunction(() => document.documentElement.dir === 'rtl');
      // Mark, "Veltra", "Pro" from left to right, none over another.
      const boxes = await page.evaluate(() => [...document.querySelectorAll('svg.bl-boot path.bl-mark, svg.bl-boot text')].map((el) => { const b = el.getBBox(); return [Math.round(b.x), Math.round(b.x + b.width)]; }));
      assert.equal(boxes.length, 3);
      assert.ok(boxes[0][1] <= boxes[1][0] && boxes[1][1] <= boxes[2][0], JSON.stringify(boxes));
      await page.screenshot({ path: join(shots, 'boot-ar.png') });
    });
  });
});

