// The data layer's interface kit drawn in Chromium: toasts stack at the
// inline end of the window (left in right-to-left languages) in their kind's
// colour, the loader's rings pulse unless reduced motion is preferred, and
// the drawn parts keep their size; pictures in both themes and right to left.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { root, bundle } from './lib/page.mjs';
import { serveDir, launch } from './lib/browser.mjs';

const shots = process.env.VLT_RESULTS || join(root, 'build', 'test-results');
const CORE = bundle(['05-i18n-fmt.js', '05-i18n.js', '60-ui.js']);
const THEME = readFileSync(join(root, 'web/src/core/theme.css'), 'utf8');
const page = (theme, dir, lang) => `<!doctype html><html lang="${lang}" dir="${dir}" data-theme="${theme}"><head><meta charset="utf-8">
<style>${THEME}</style><style>body{margin:0;background:var(--bg);color:var(--fg);font-family:var(--font)}#g{display:grid;grid-template-columns:repeat(3,260px);gap:16px;padding:16px}
#g>div{background:var(--surface);border:1px solid var(--line);border-radius:8px;padding:10px;min-height:120px;position:relative}</style></head>
<body><div id="g"><div id="loader"></div><div id="state"></div><div id="skel"></div><div id="spark" style="height:60px"></div><div id="candles" style="height:140px;padding:0"></div><div id="coins"></div></div>
<script>${CORE}</script></body></html>`;

let chrome;
let server;
before(async () => {
  mkdirSync(shots, { recursive: true });
  server = await serveDir(join(root, 'www'), {
    override: (path, url) => {
      if (path === '/index.html') {
        const q = url.searchParams;
        return { body: page(q.get('theme') || 'dark', q.get('dir') || 'ltr', q.get('lang') || 'en'), type: 'text/html; charset=utf-8' };
      }
      return undefined;
    },
  });
  chrome = await launch();
});
after(async () => {
  await chrome?.close();
  await server?.close();
});

async function gallery(p, lang) {
  await p.waitForFunction(() => !!window.UI && !!window.VLT_I18N);
  if (lang !== 'en') {
    await p.evaluate((l) => window.VLT_I18N.setLocale(l), lang);
    await p.waitForFunction((l) => window.VLT_I18N.locale === l && window.t('common.loading') !== 'Loading…', lang);
  }
  await p.evaluate(() => {
    const U = window.UI;
    const $ = (id) => document.getElementById(id);
    $('loader').appendChild(U.loader());
    $('state').appendChild(U.stateBox({ title: window.t('chart.noData'), body: window.t('error.tooManyWait'), error: true, action: { label: window.t('trade.useMinimum'), go: () => {} } }));
    $('skel').appendChild(U.skelList(2, 'spark'));
    U.drawSpark($('spark'), [3, 5, 4, 8, 6, 9, 7, 11], 'var(--up)');
    const candles = Array.from({ length: 40 }, (_, i) => {
      const o = 100 + Math.sin(i / 3) * 6;
      const c = o + Math.cos(i) * 3;
      return { o, c, h: Math.max(o, c) + 1.5, l: Math.min(o, c) - 1.5 };
    });
    U.drawCandles($('candles'), candles);
    for (const [code, colour] of [['BTC', '#F7931A'], ['ETH', '#627EEA'], ['1000PEPE', '#3C9B3F']]) $('coins').appendChild(U.coinBadge(code, colour, 28));
    $('coins').appendChild(U.h('div', { style: { marginTop: '10px', fontSize: '13px' } }, [U.price(0.0000012345, 10), ' · ', U.usd(-0.004, 2), ' · ', U.orderTypeLabel('stop_market'), U.orderFlags({ reduce_only: true, post_only: true })]));
    U.toast(window.t('trade.useMinimum'), 'ok', { ms: 600000 });
    U.toast(window.t('error.tooManyWait'), 'warn', { ms: 600000 });
    U.toast('too_many_requests', 'error', { ms: 600000, action: { label: window.t('trade.useMinimum'), go: () => {} } });
  });
}

describe('interface kit in Chromium', () => {
  for (const [theme, dir, lang] of [['dark', 'ltr', 'en'], ['light', 'ltr', 'en'], ['dark', 'rtl', 'fa']]) {
    test(`toasts, loader and drawings: ${theme} ${dir} ${lang}`, async () => {
      const context = await chrome.browser.newContext({ viewport: { width: 880, height: 520 } });
      const p = await context.newPage();
      const errors = [];
      p.on('pageerror', (e) => errors.push(String(e)));
      try {
        await p.goto(server.origin + '/index.html?' + new URLSearchParams({ theme, dir, lang }));
        await gallery(p, lang);
        const facts = await p.evaluate(() => {
          const host = document.getElementById('toast-host').getBoundingClientRect();
          const toasts = [...document.querySelectorAll('.vlt-toast')].map((el) => {
            const cs = getComputedStyle(el);
            return { kind: el.dataset.kind, accent: cs.borderInlineStartColor, role: el.getAttribute('role'), w: el.getBoundingClientRect().width };
          });
          const ring = document.querySelector('.vlt-mesh-ring');
          const mesh = document.querySelector('.vlt-loader svg').getBoundingClientRect();
          const axis = [...document.querySelectorAll('#candles text')].map((t) => t.getBoundingClientRect());
          const box = document.getElementById('candles').getBoundingClientRect();
          return {
            axisInside: axis.every((r) => r.left >= box.left - 1 && r.right <= box.right + 1),
            left: host.left, right: window.innerWidth - host.right, bottom: window.innerHeight - host.bottom,
            toasts, rings: ring.getAnimations().length, mesh: [mesh.width, mesh.height],
            candles: document.querySelectorAll('#candles rect').length,
            fit: Math.max(20, Math.floor(document.getElementById('candles').clientWidth / 9)),
            spark: document.querySelector('#spark svg').getBoundingClientRect().height,
            loading: document.querySelector('.vlt-loader-label').textContent,
          };
        });
        if (dir === 'rtl') assert.ok(facts.left <= 16 && facts.right > 400, `toasts sit at the left in RTL: ${JSON.stringify(facts)}`);
        else assert.ok(facts.right <= 16 && facts.left > 400, `toasts sit at the right: ${JSON.stringify(facts)}`);
        assert.ok(facts.bottom <= 16);
        assert.deepEqual(facts.toasts.map((x) => [x.kind, x.accent, x.role]), [
          ['ok', 'rgb(0, 214, 143)', 'status'],
          ['warn', 'rgb(240, 185, 11)', 'status'],
          ['err', 'rgb(246, 70, 93)', 'alert'],
        ]);
        assert.ok(facts.toasts.every((x) => x.w > 120 && x.w <= 380));
        assert.equal(facts.rings, 1, 'the ring pulses');
        assert.deepEqual(facts.mesh, [40, 40]);
        assert.equal(facts.candles, facts.fit, 'the last candles that fit');
        assert.ok(facts.fit < 40);
        assert.equal(facts.axisInside, true, 'price labels stay inside the chart');
        assert.ok(facts.spark > 40);
        if (lang === 'fa') assert.equal(facts.loading, 'در حال بارگذاری…');
        await p.screenshot({ path: join(shots, `ui-kit-${theme}-${dir}.png`) });
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    });
  }

  test('with reduced motion preferred the loader stands still and prices do not glide', async () => {
    const context = await chrome.browser.newContext({ viewport: { width: 600, height: 400 }, reducedMotion: 'reduce' });
    const p = await context.newPage();
    try {
      await p.goto(server.origin + '/index.html');
      await p.waitForFunction(() => !!window.UI);
      const got = await p.evaluate(() => {
        document.body.appendChild(window.UI.loader());
        const steps = [];
        let done = false;
        window.VLT_MOTION.glide(1, 2, 200, (v) => steps.push(v), () => { done = true; });
        return { rings: document.querySelector('.vlt-mesh-ring').getAnimations().length, steps: steps.length, done, reduced: window.VLT_MOTION.reduced() };
      });
      assert.deepEqual(got, { rings: 0, steps: 0, done: true, reduced: true });
    } finally {
      await context.close();
    }
  });
});
