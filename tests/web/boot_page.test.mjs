// The boot page's own pieces that run before any module: the inline
// appearance script and the script order written in index.html.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { createHash } from 'node:crypto';
import { openPage, closePage, run, root } from './lib/page.mjs';

const INDEX = readFileSync(join(root, 'www', 'index.html'), 'utf8');
const APPEARANCE = /<script id="vlt-appearance">([\s\S]*?)<\/script>/.exec(INDEX)[1];

describe('appearance script', () => {
  const rows = [
    { name: 'nothing stored', want: ['dark', 'classic', 'dark', '#000000', 'en', null] },
    { name: 'light settings', settings: { theme: 'light' }, want: ['light', 'classic', 'light', '#F3F4F6', 'en', null] },
    { name: 'system theme in a light system', settings: { theme: 'system' }, light: true, want: ['light', 'classic', 'light', '#F3F4F6', 'en', null] },
    { name: 'system theme in a dark system', settings: { theme: 'system' }, light: false, want: ['dark', 'classic', 'dark', '#000000', 'en', null] },
    { name: 'legacy light key without a theme', settings: { candles: 'tv' }, legacy: 'light', want: ['light', 'tv', 'light', '#F3F4F6', 'en', null] },
    { name: 'settings theme wins over the legacy key', settings: { theme: 'dark' }, legacy: 'light', want: ['dark', 'classic', 'dark', '#000000', 'en', null] },
    { name: 'an unknown theme falls to the legacy key', settings: { theme: 'neon' }, legacy: 'dark', want: ['dark', 'classic', 'dark', '#000000', 'en', null] },
    { name: 'candles blind and mono kept', settings: { candles: 'mono' }, want: ['dark', 'mono', 'dark', '#000000', 'en', null] },
    { name: 'candles neon give classic', settings: { candles: 'neon' }, want: ['dark', 'classic', 'dark', '#000000', 'en', null] },
    { name: 'zh in the settings', settings: { lang: 'zh' }, want: ['dark', 'classic', 'dark', '#000000', 'zh-Hans', 'ltr'] },
    { name: 'stored Persian', locale: 'fa', want: ['dark', 'classic', 'dark', '#000000', 'fa', 'rtl'] },
    { name: 'stored Arabic wins over the settings', locale: 'ar', settings: { lang: 'ru' }, want: ['dark', 'classic', 'dark', '#000000', 'ar', 'rtl'] },
    { name: 'stored German is not applied', locale: 'de', want: ['dark', 'classic', 'dark', '#000000', 'en', null] },
    { name: 'settings that are not JSON', raw: '{theme:', legacy: 'light', want: ['light', 'classic', 'light', '#F3F4F6', 'en', null] },
    { name: 'settings that are JSON null', raw: 'null', want: ['dark', 'classic', 'dark', '#000000', 'en', null] },
    { name: 'storage that throws', throws: true, want: ['dark', 'classic', 'dark', '#000000', 'en', null] },
    { name: 'system theme without media queries', settings: { theme: 'system' }, noMedia: true, want: ['dark', 'classic', 'dark', '#000000', 'en', null] },
  ];
  for (const r of rows) {
    test(r.name, async () => {
      const w = openPage({
        html: '<!doctype html><html lang="en" data-theme="dark" data-candles="classic"><head><meta name="color-scheme" content="dark"><meta name="theme-color" content="#000000"></head><body></body></html>',
        before(win) {
          if (r.settings || r.raw) win.localStorage.setItem('vlt.pro2.settings', r.raw || JSON.stringify(r.settings));
          if (r.legacy) win.localStorage.setItem('qo_theme', r.legacy);
          if (r.locale) win.localStorage.setItem('vlt:locale', r.locale);
          if (r.throws) Object.defineProperty(win, 'localStorage', { get() { throw new Error('denied'); }, configurable: true });
          win.matchMedia = r.noMedia ? undefined : (q) => ({ matches: q === '(prefers-color-scheme: light)' && !!r.light });
        },
      });
      try {
        run(w, APPEARANCE);
        const got = JSON.parse(run(w, `JSON.stringify([
          document.documentElement.getAttribute('data-theme'),
          document.documentElement.getAttribute('data-candles'),
          document.querySelector('meta[name=color-scheme]').content,
          document.querySelector('meta[name=theme-color]').content,
          document.documentElement.getAttribute('lang'),
          document.documentElement.getAttribute('dir')])`));
        assert.deepEqual(got, r.want);
      } finally {
        await closePage(w);
      }
    });
  }
});

describe('index.html', () => {
  test('skeleton and the script order', () => {
    assert.match(INDEX, /<html lang="en" data-theme="dark" data-candles="classic">/);
    assert.match(INDEX, /<title>Veltra Pro: Advanced trading terminal<\/title>/);
    assert.match(INDEX, /<meta name="robots" content="noindex,nofollow">/);
    assert.match(INDEX, /<div id="app"><div id="boot" class="boot"><svg class="bl bl-boot" role="img" aria-label="Veltra Pro"/);
    assert.match(INDEX, /<noscript><p>JavaScript is required\.<\/p><\/noscript>/);
    const head = INDEX.slice(0, INDEX.indexOf('</head>'));
    const order = [head.indexOf('id="vlt-appearance"'), head.indexOf('/fonts/geist.css'), head.indexOf('<style>'), head.indexOf('<!-- vlt:terminal -->')];
    assert.deepEqual([...order].sort((a, b) => a - b), order, 'head order');
    assert.ok(order.every((i) => i > 0));
    const body = INDEX.slice(INDEX.indexOf('<body>'));
    const scripts = [...body.matchAll(/<script( src="([^"]+)")?([^>]*)>([^<]*)<\/script>/g)].map((m) => (m[2] ? m[2] + (m[3].includes('defer') ? ' defer' : '') : 'inline:' + m[4].trim()));
    assert.deepEqual(scripts, [
      "inline:window.__vltProClientPrefix = 'qop-'; window.__vltProClient = 'pro';",
      '/__desk.js',
      '/config.js',
      '/desktop-boot.js',
      '/native-boot.js',
      '/core.js?v=%CORE_V% defer',
      '/desktop-bridge.js',
    ]);
  });

  test('the build names the entry module and the core digest', (t) => {
    let built;
    try {
      built = readFileSync(join(root, 'build', 'www', 'index.html'), 'utf8');
    } catch {
      t.skip('the web build has not run in this checkout');
      return;
    }
    const digest = createHash('sha256').update(readFileSync(join(root, 'build', 'www', 'core.js'))).digest('hex').slice(0, 12);
    assert.ok(built.includes(`<script src="/core.js?v=${digest}" defer></script>`));
    assert.match(built, /<script type="module" src="\/assets\/terminal\.js"><\/script>/);
    assert.doesNotMatch(built, /%CORE_V%|vlt:terminal/);
  });
});
