// The "Network line" panel drawn by the data layer in Chromium: both themes
// and a right-to-left page, with pictures for a look.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { browserSuite, shots } from './lib/browser.mjs';

const DESK = 'window.__VLT_DESK__={"extraHosts":[],"hasSession":false,"os":"linux","testOrigin":null,"tld":"ee","tlds":["ee"],"version":"0.1.1","window":"main"};';

const suite = browserSuite({ www: true, routes: () => (path) => (path === '/__desk.js' ? DESK : undefined), pictures: true });

for (const [theme, dir] of [['dark', 'ltr'], ['light', 'ltr'], ['dark', 'rtl']]) {
  test(`panel, ${theme} theme, ${dir}`, async () => {
    const context = await suite.chrome.browser.newContext({ viewport: { width: 900, height: 700 } });
    // Lines answer nothing here; a pinned backup line shows the pinned rows.
    await context.route(/veltra\.(ee|com)/, (r) => r.abort('connectionrefused'));
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    try {
      await page.addInitScript(`localStorage.setItem('vlt.pro2.settings', ${JSON.stringify(JSON.stringify({ theme }))}); localStorage.setItem('vlt.routes.pick.v1', 'b1');`);
      await page.goto(suite.server.origin + '/index.html');
      await page.waitForFunction(() => window.VLT_ROUTES && window.VLT_ROUTES.lines().every((l) => l.checkedAt > 0), null, { timeout: 10000 });
      await page.evaluate((d) => {
        const host = document.createElement('div');
        host.id = 'panel';
        host.dir = d;
        host.lang = d === 'rtl' ? 'ar' : 'en';
        const dark = document.documentElement.dataset.theme !== 'light';
        host.style.cssText = `position:fixed;inset:0;z-index:99999;padding:24px;max-width:520px;background:${dark ? '#0b0e11' : '#ffffff'};color:${dark ? '#eaecef' : '#1e2329'}`;
        document.body.appendChild(host);
        window.VLT_ROUTES.renderPanel(host);
      }, dir);
      const names = await page.locator('#panel .vlt-netline-name').allTextContents();
      assert.deepEqual(names, ['Auto (recommended)', 'Main', 'Backup 1', 'Backup 2']);
      const statuses = await page.locator('#panel .vlt-netline-status').allTextContents();
      assert.deepEqual(statuses, ['Off — Backup 1 is pinned', 'No reply', 'Pinned · No reply', 'No reply']);
      // Both boxes in one turn of the page: the panel redraws its rows (on a
      // line's change and every few seconds), so a row read between two
      // round trips may already be gone.
      const { dot, name } = await page.evaluate(() => {
        const box = (css) => {
          const r = document.querySelector(`#panel [data-line="main"] ${css}`).getBoundingClientRect();
          return { x: r.x, width: r.width, height: r.height };
        };
        return { dot: box('.vlt-netline-dot'), name: box('.vlt-netline-name') };
      });
      assert.ok(dot.width > 0 && dot.height > 0 && name.width > 0 && name.height > 0, JSON.stringify({ dot, name }));
      assert.ok(dir === 'rtl' ? dot.x > name.x : dot.x < name.x, 'the dot leads the name on the reading side');
      await page.locator('#panel').screenshot({ path: join(shots, `netline-${theme}-${dir}.png`) });
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
}
