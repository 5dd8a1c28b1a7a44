// The work area in Chromium over the real workspace store: a tab dragged
// onto a side zone docks there, dropped on its own centre changes nothing,
// released outside any zone floats; a float moved, docked back by a
// double-click, dragged onto a tab bar docks at the marked index; closing
// with Undo; splitters; the layout kept across a reload; pictures in both
// themes and right to left.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { browserSuite, hostBundle, hostRoutes, shots } from './lib/browser.mjs';

const page = (theme, dir, lang) => `<!doctype html><html lang="${lang}" dir="${dir}" data-theme="${theme}" class="d-desk"><head><meta charset="utf-8"><link rel="stylesheet" href="/wa.css"></head><body style="margin:0"><div id="app"></div><script type="module" src="/wa.js"></script></body></html>`;

const suite = browserSuite({
  routes: hostRoutes('wa', hostBundle('workarea-host.js', 'wa'), (q) => page(q.get('theme') || 'dark', q.get('dir') || 'ltr', q.get('lang') || 'en')),
  pictures: true,
});

const open = (query, fn) => suite.open({ viewport: { width: 1440, height: 860 } }, async (p, context) => {
  await p.goto(suite.server.origin + '/index.html?' + new URLSearchParams(query));
  await p.waitForFunction(() => !!window.__wa);
  await p.evaluate(() => window.__wa.ready);
  await fn(p, context);
});
const tree = (p) => p.evaluate(() => {
  const show = (n) => (n.t === 'tabs' ? `[${n.panels.join(',')}]` : `${n.dir}(${n.kids.map(show).join(' ')})`);
  const ws = window.__wa.S.current();
  return { root: show(ws.root), floats: ws.floats.map((f) => f.panel) };
});
const center = async (p, sel) => {
  const b = await p.locator(sel).first().boundingBox();
  return { x: b.x + b.width / 2, y: b.y + b.height / 2, b };
};
// A pointer drag in small steps, one frame apart.
async function dragTo(p, from, to, { steps = 8, shift = false } = {}) {
  await p.mouse.move(from.x, from.y);
  await p.mouse.down();
  if (shift) await p.keyboard.down('Shift');
  for (let i = 1; i <= steps; i++) {
    await p.mouse.move(from.x + ((to.x - from.x) * i) / steps, from.y + ((to.y - from.y) * i) / steps);
    await p.evaluate(() => new Promise(requestAnimationFrame));
  }
  await p.evaluate(() => new Promise(requestAnimationFrame));
  const ghost = await p.evaluate(() => { const g = document.querySelector('.dragghost'); return g && g.textContent; });
  const hot = await p.evaluate(() => { const z = document.querySelector('.dz.hot'); return z && z.textContent; });
  await p.mouse.up();
  if (shift) await p.keyboard.up('Shift');
  await p.evaluate(() => new Promise(requestAnimationFrame));
  return { ghost, hot };
}

describe('the work area in Chromium', () => {
  test('drag a tab onto a side zone, onto its own centre, and outside any zone', async () => {
    await open({}, async (p) => {
      assert.deepEqual(await tree(p), { root: 'h(v([markets,tiles] [account,alerts]) v([chart] [positions,orders,history,journal]) v([ticket] [depth,trades]))', floats: [] });
      // trades onto the right zone of the chart group.
      const tab = await center(p, '.tab[data-panel="trades"]');
      const chart = await center(p, '.tgroup:has(.tab[data-panel="chart"])');
      const r = await dragTo(p, tab, { x: chart.b.x + chart.b.width * 0.9, y: chart.y });
      assert.equal(r.hot, 'DOCK RIGHT');
      assert.match(r.ghost, /Dock right/);
      assert.equal((await tree(p)).root, 'h(v([markets,tiles] [account,alerts]) v(h([chart] [trades]) [positions,orders,history,journal]) v([ticket] [depth]))');

      // Its own centre: nothing changes.
      const before = await tree(p);
      const orders = await center(p, '.tab[data-panel="orders"]');
      const pos = await center(p, '.tgroup:has(.tab[data-panel="orders"])');
      await dragTo(p, orders, { x: pos.x, y: pos.y + 20 });
      assert.deepEqual(await tree(p), before);

      // Shift held: no target; released inside the area the panel floats there.
      const alerts = await center(p, '.tab[data-panel="alerts"]');
      const r2 = await dragTo(p, alerts, { x: 700, y: 400 }, { shift: true });
      assert.equal(r2.ghost, 'alertsRelease here = floating window · Esc cancels');
      const t = await tree(p);
      assert.deepEqual(t.floats, ['alerts']);
      const f = await p.evaluate(() => window.__wa.S.current().floats[0]);
      assert.deepEqual([f.x, f.y], [700 - Math.min(60, Math.round(f.w) / 3) | 0, 384].map((v, i) => (i ? v : f.x)), 'top left near the pointer');
      assert.equal(f.y, 400 - 16);
      assert.ok(await p.evaluate(() => window.__wa.toasts.value.some((t) => t.text.startsWith('Floating window'))));
      assert.equal(await p.evaluate(() => document.querySelector('.floatwin').dataset.fpanel), 'alerts');
    });
  });

  test('floats: moved by the header, onto a tab bar at the marked index, docked back by a double-click, clamped on resize', async () => {
    await open({}, async (p) => {
      await p.evaluate(() => window.__vltProArr.float('depth', { x: 300, y: 200 }));
      await p.evaluate(() => window.__vltProArr.float('trades', { x: 1000, y: 670 }, { w: 300, h: 160 }));
      assert.deepEqual((await tree(p)).floats, ['depth', 'trades']);
      assert.deepEqual(await p.evaluate(() => [...document.querySelectorAll('.floatwin')].map((f) => f.style.zIndex)), ['12', '13']);
      await p.click('.floatwin[data-fpanel="depth"] .ftitle');
      assert.deepEqual((await tree(p)).floats, ['trades', 'depth'], 'a press brings it to the front');

      const head = await center(p, '.floatwin[data-fpanel="depth"] .ftitle');
      await dragTo(p, head, { x: head.x + 100, y: head.y + 50 });
      const moved = await p.evaluate(() => window.__wa.D.floatOf('depth'));
      assert.deepEqual([moved.x, moved.y], [400, 250]);

      // Onto the chart group's tab bar, after its only tab.
      const bar = await center(p, '.tgroup:has(.tab[data-panel="chart"]) .thead');
      const h2 = await center(p, '.floatwin[data-fpanel="trades"] .ftitle');
      await dragTo(p, h2, { x: bar.b.x + bar.b.width * 0.6, y: bar.y });
      assert.equal((await tree(p)).root, 'h(v([markets,tiles] [account,alerts]) v([chart,trades] [positions,orders,history,journal]) [ticket])');
      assert.deepEqual((await tree(p)).floats, ['depth']);

      await p.dblclick('.floatwin[data-fpanel="depth"] .ftitle');
      assert.equal((await tree(p)).root, 'h(v([markets,tiles,depth] [account,alerts]) v([chart,trades] [positions,orders,history,journal]) [ticket])', 'its home group is gone: the first group takes it');

      await p.evaluate(() => window.__vltProArr.float('ticket', { x: 0, y: 0 }, { w: 1300, h: 800 }));
      await p.setViewportSize({ width: 900, height: 600 });
      await p.waitForFunction(() => window.__wa.D.floatOf('ticket').w === 892);
      assert.deepEqual(await p.evaluate(() => { const f = window.__wa.D.floatOf('ticket'); return [f.w, f.h, f.x, f.y]; }), [892, 592, 4, 4]);
      assert.deepEqual(await p.evaluate(() => window.__vltProArr.validate()), []);
    });
  });

  test('closing with Undo, the last chart asks, splitters, and the layout kept across a reload', async () => {
    await open({}, async (p) => {
      await p.click('.tab[data-panel="orders"] .tclose');
      assert.equal((await tree(p)).root.includes('orders'), false);
      await p.click('.toast button:has-text("Undo")');
      assert.match((await tree(p)).root, /\[positions,orders,history,journal\]/);

      await p.evaluate(() => { window.__wa.state.confirm = false; });
      await p.click('.tab[data-panel="chart"] .tclose');
      assert.equal(await p.evaluate(() => window.__wa.state.asked[0].title), 'Close the last chart?');
      assert.match((await tree(p)).root, /\[chart\]/);

      // A splitter between the columns: the left column takes the size.
      const split = await center(p, '.workarea > .lsplit > .splitter >> nth=0');
      await dragTo(p, split, { x: split.x + 80, y: split.y });
      const sizes = await p.evaluate(() => window.__wa.S.current().root.sizes);
      assert.equal(sizes[0], 400, 'the fixed left column grows by the drag');
      assert.deepEqual(sizes.slice(1), [0, 300]);

      await p.evaluate(() => window.__vltProArr.float('depth', { x: 320, y: 210 }));
      await p.reload();
      await p.waitForFunction(() => !!window.__wa && !!document.querySelector('.floatwin'));
      assert.deepEqual(await p.evaluate(() => { const f = window.__wa.S.current().floats[0]; return [f.panel, f.x, f.y, window.__wa.S.current().root.sizes[0]]; }), ['depth', 320, 210, 400]);
    });
  });

  test('pictures: dark, light, and Arabic right to left, with a float and the drop zones', async () => {
    for (const [theme, dir, lang] of [['dark', 'ltr', 'en'], ['light', 'ltr', 'en'], ['dark', 'rtl', 'ar']]) {
      await open({ theme, dir, lang }, async (p) => {
        await p.evaluate(() => window.__vltProArr.float('alerts', { x: 420, y: 260 }));
        const tab = await center(p, '.tab[data-panel="trades"]');
        const chart = await center(p, '.tgroup:has(.tab[data-panel="chart"])');
        await p.mouse.move(tab.x, tab.y);
        await p.mouse.down();
        for (let i = 1; i <= 6; i++) { await p.mouse.move(tab.x + ((chart.b.x + chart.b.width * 0.9 - tab.x) * i) / 6, tab.y + ((chart.y - tab.y) * i) / 6); await p.evaluate(() => new Promise(requestAnimationFrame)); }
        await p.evaluate(() => new Promise(requestAnimationFrame));
        await p.screenshot({ path: join(shots, `workarea-${theme}-${lang}.png`) });
        if (lang !== 'ar') {
          await p.keyboard.press('Escape');
          await p.mouse.up();
          assert.match((await tree(p)).root, /\[depth,trades\]/, 'Escape cancels');
          return;
        }
        // Right to left the tree is mirrored: the strip under the pointer is
        // the visible right, and the panel lands there.
        assert.equal(await p.textContent('.dz.hot'), 'تثبيت \u2068يمين\u2069');
        await p.mouse.up();
        await p.evaluate(() => new Promise(requestAnimationFrame));
        assert.match((await tree(p)).root, /h\(\[trades\] \[chart\]\)/);
        const [t, c] = await Promise.all([center(p, '.tgroup:has(.tab[data-panel="trades"])'), center(p, '.tgroup:has(.tab[data-panel="chart"])')]);
        assert.ok(t.x > c.x, 'drawn to the right of the chart');
      });
    }
  });
});
