// Guards the text tables: keys used in code exist in English, and every
// translation keeps the placeholders and plural shape of its English text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { root } from './lib/page.mjs';

const EN = JSON.parse(readFileSync(join(root, 'web/lib/internal/en.json'), 'utf8'));
const LOCALES = ['ar', 'es', 'fa', 'pt', 'ru', 'tr', 'zh-Hans'];
const CHUNKS = ['ar', 'es', 'fa', 'pt', 'ru', 'tr', 'zh'];

function files(dir, ext) {
  const out = [];
  for (const name of readdirSync(dir)) {
    const p = join(dir, name);
    if (statSync(p).isDirectory()) out.push(...files(p, ext));
    else if (name.endsWith(ext)) out.push(p);
  }
  return out;
}
const named = (s) => [...new Set(String(s).match(/\{[A-Za-z_$][\w$]*\}/g) || [])].sort();
const positional = (s) => [...new Set(String(s).match(/\{\d+\}/g) || [])].sort();
const plurals = (s) => [...String(s).matchAll(/\{(\d+)#([^{}]*)\}/g)].map((m) => m[1] + ':' + m[2].split('|').length).sort();

test('every data-layer text key used in code exists in English', () => {
  const uses = [];
  const call = /(?:\bt|\bVLT_I18N\.(?:t|html|rich)|\bi18n\.(?:t|html|rich))\(\s*(['"`])([A-Za-z][\w-]*(?:\.[\w-]+)+)\1/g;
  for (const f of [...files(join(root, 'web/lib'), '.js'), ...files(join(root, 'web/src'), '.js')]) {
    const text = readFileSync(f, 'utf8');
    for (const m of text.matchAll(call)) uses.push([relative(root, f), m[2]]);
  }
  for (const f of files(join(root, 'www'), '.html')) {
    for (const m of readFileSync(f, 'utf8').matchAll(/data-i18n(?:-html)?="([^"]+)"/g)) uses.push([relative(root, f), m[1]]);
  }
  assert.ok(uses.length > 0, 'the scan finds the text calls');
  const missing = uses.filter(([, key]) => !(key in EN));
  assert.deepEqual(missing, []);
});

test('English entries are texts or plural objects with one and other', () => {
  for (const [key, v] of Object.entries(EN)) {
    assert.match(key, /^[A-Za-z][\w-]*(\.[\w-]+)+$/, key);
    if (typeof v === 'object') {
      assert.ok(v && typeof v.one === 'string' && typeof v.other === 'string', key);
    } else assert.equal(typeof v, 'string', key);
  }
});

test('every locale file exists, knows only English keys and keeps placeholders and plural shape', () => {
  for (const code of LOCALES) {
    const table = JSON.parse(readFileSync(join(root, 'www/locales', code + '.json'), 'utf8'));
    for (const key of ['shell.langSuggest', 'action.switch', 'action.notNow']) assert.ok(key in table, `${code} lacks ${key}`);
    for (const [key, v] of Object.entries(table)) {
      assert.ok(key in EN, `${code}: ${key} is not an English key`);
      const en = EN[key];
      if (typeof en === 'object') {
        assert.ok(v && typeof v === 'object' && typeof v.other === 'string', `${code}: ${key} must stay a plural entry`);
        for (const form of Object.values(v)) assert.deepEqual(named(form), named(en.other), `${code}: ${key}`);
      } else {
        assert.equal(typeof v, 'string', `${code}: ${key} must stay a text`);
        assert.deepEqual(named(v), named(en), `${code}: ${key}`);
      }
    }
  }
});

test('every locale table has a text for every English data-layer key', () => {
  for (const code of LOCALES) {
    const table = JSON.parse(readFileSync(join(root, 'www/locales', code + '.json'), 'utf8'));
    const missing = Object.keys(EN).filter((key) => !(key in table));
    assert.deepEqual(missing, [], `${code} lacks texts`);
  }
});

test('terminal texts: English at each call site, translations keep positional placeholders and plurals', async () => {
  const english = new Map();
  const call = /\btr\(\s*(['"])([^'"]+)\1\s*(?:,\s*(['"])((?:\\.|(?!\3).)*)\3)?/g;
  for (const f of files(join(root, 'web/src'), '.js')) {
    for (const m of readFileSync(f, 'utf8').matchAll(call)) {
      assert.ok(m[4] !== undefined, `${relative(root, f)}: ${m[2]} has no English text`);
      english.set(m[2], m[4]);
    }
  }
  assert.ok(english.size > 0);
  for (const code of CHUNKS) {
    const { default: dict } = await import(join(root, 'web/src/locales', code + '.js'));
    for (const [key, v] of Object.entries(dict)) {
      const en = english.has(key) ? english.get(key) : key;
      assert.ok(english.has(key) || /\{|\s/.test(key) || !key.includes('.'), `${code}: ${key} is used nowhere`);
      assert.deepEqual(positional(v), positional(en), `${code}: ${key}`);
      assert.deepEqual(plurals(v).map((p) => p.split(':')[0]), plurals(en).map((p) => p.split(':')[0]), `${code}: ${key}`);
    }
    const missing = [...english.keys()].filter((key) => !(key in dict));
    assert.deepEqual(missing, [], `${code} lacks terminal texts`);
  }
});

test('terminal placeholders and plural forms', async () => {
  const i18n = await import('../../web/src/core/i18n.js');
  const rows = [
    ['en', 'Close {0} of {1}', ['BTC', 3], 'Close BTC of 3'],
    ['en', '{0} {0#position|positions}', [1], '1 position'],
    ['en', '{0} {0#position|positions}', [4], '4 positions'],
    ['en', '{0#always}', [7], 'always'],
    ['en', 'Missing {2}.', ['a'], 'Missing .'],
    ['en', 'no params {0}', null, 'no params {0}'],
    ['ru', '{0} {0#позиция|позиции|позиций}', [21], '21 позиция'],
    ['ru', '{0} {0#позиция|позиций}', [5], '5 позиций'],
    ['ru', '{0} {0#позиция|позиции|позиций|позиции}', [3], '3 позиции'],
    ['ru', '{0} {0#позиция|позиции|позиций|позиции}', [5], '5 позиций'],
    ['ar', '{0#صفر|واحد|اثنان|قليل|كثير|أخرى}', [0], 'صفر'],
    ['ar', '{0#صفر|واحد|اثنان|قليل|كثير|أخرى}', [2], 'اثنان'],
    ['ar', '{0#صفر|واحد|اثنان|قليل|كثير|أخرى}', [11], 'كثير'],
    ['ar', 'سعر {0}', ['1,234.5'], 'سعر \u20661,234.5\u2069'],
    ['fa', '{0} / {1}', [1, 2], '\u20661\u2069 / \u20662\u2069'],
    // A leverage reads "7x" right to left too: the x sits inside the isolate.
    ['ar', 'حتى {0}x', [7], 'حتى \u20667x\u2069'],
    ['fa', 'سقف اهرم {0}×', [20], 'سقف اهرم \u206620×\u2069'],
    ['en', 'Up to {0}x', [7], 'Up to 7x'],
    // A value with Arabic of its own keeps its direction: the account name before "up to 7x".
    ['ar', '{0} · حساب {1}', ['الحساب الرئيسي · حتى \u20667x\u2069', 'BTC'], '\u2068الحساب الرئيسي · حتى \u20667x\u2069\u2069 · حساب \u2066BTC\u2069'],
    ['zh', '{0#个}', [3], '个'],
  ];
  for (const [code, text, params, want] of rows) assert.equal(i18n.format(text, params, code), want, `${code}: ${text} ${JSON.stringify(params)}`);
  assert.equal(i18n.pluralForm(['one', 'other'], 'x', 'en'), 'other');
});

test('terminal language codes and chunks', async () => {
  const i18n = await import('../../web/src/core/i18n.js');
  assert.equal(i18n.toSite('zh'), 'zh-Hans');
  assert.equal(i18n.fromSite('zh-Hans'), 'zh');
  assert.equal(i18n.fromSite('de'), 'en');
  assert.equal(i18n.toSite('xx'), 'en');
  assert.equal(i18n.tr('main.reload', 'Reload'), 'Reload');
  const seen = [];
  i18n.onDictionary((code) => seen.push(code));
  await i18n.setLanguage('ru');
  assert.equal(i18n.tr('main.reload', 'Reload'), 'Перезагрузить');
  assert.equal(i18n.tr('main.unknown', 'Only English {0}', [1]), 'Only English 1');
  assert.equal(i18n.lookup('main.unknown'), 'main.unknown');
  assert.ok(seen.includes('ru'));
  const rev = i18n.revision.value;
  await i18n.setLanguage('ru');
  assert.equal(i18n.revision.value, rev, 'a language loads once');
  await i18n.setLanguage('en');
});

test('the English table gives each data-layer text exactly as its call site writes it', () => {
  // A text that reaches the user through the table must not drift from the
  // English written beside its key (punctuation included).
  const call = /\b(?:tx|t)\(\s*'([\w.]+)',\s*(['"])((?:\\.|(?!\2).)*)\2/g;
  const unquote = (s, q) => JSON.parse('"' + s.replace(/\\'/g, "'").replace(q === "'" ? /"/g : /(?!)/g, '\\"') + '"');
  const drift = [];
  for (const f of files(join(root, 'web/lib'), '.js')) {
    for (const m of readFileSync(f, 'utf8').matchAll(call)) {
      const [, key, q, raw] = m;
      if (typeof EN[key] !== 'string') continue;
      const code = unquote(raw, q);
      if (EN[key] !== code) drift.push(`${relative(root, f)}: ${key}: table ${JSON.stringify(EN[key])}, code ${JSON.stringify(code)}`);
    }
  }
  assert.deepEqual(drift, []);
});
