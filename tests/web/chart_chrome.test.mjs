// The terminal's theme, candle palette and language on a page: the document
// attributes and meta colours, the switch class, the charts coloured again
// after a switch (and not for a switch to what is already shown), "system"
// following the platform's colour scheme and dropping the old theme key, and
// the language reaching the data layer, the document direction and the
// settings.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { Window } from 'happy-dom';
import { signal } from '@preact/signals-core';
import { installClock } from './lib/clock.mjs';
import { createTheme, effectiveTheme } from '../../web/src/views/chart/theme.js';

let win;
let clock;
let settings;
let applied;
let scheme;
let locales;
const cell = { dead: false, widget: () => ({ applyOverrides: (o) => applied.push(o) }) };
beforeEach(() => {
  win = new Window({ url: 'https://veltra.test/' });
  clock = installClock(win);
  win.requestAnimationFrame = (f) => win.setTimeout(f, 16);
  settings = signal({ theme: 'dark', candles: 'classic' });
  applied = [];
  locales = [];
  // The platform's colour scheme, switchable by the test.
  scheme = { matches: false, fns: [] };
  win.matchMedia = () => ({ get matches() { return scheme.matches; }, addEventListener: (n, fn) => scheme.fns.push(fn), removeEventListener: () => {} });
  win.VLT_CHART = { proColors: () => ({ 'paneProperties.background': '#0B0E11' }) };
  const listeners = [];
  win.VLT_I18N = { locale: 'en', setLocale: (s) => (locales.push(s), (win.VLT_I18N.locale = s), listeners.forEach((f) => f(s))), onChange: (f) => (listeners.push(f), () => {}) };
});
const make = () => createTheme({ win, settings, updateSettings: (p) => (settings.value = { ...settings.value, ...p }), cells: () => [cell] });
const root = () => win.document.documentElement;
const metaOf = (n) => win.document.querySelector(`meta[name="${n}"]`).getAttribute('content');

test('a theme switch marks the page, recolours the charts five times, and nothing happens for the same theme', () => {
  const t = make();
  assert.equal(root().getAttribute('data-theme'), 'dark');
  assert.equal(root().getAttribute('data-candles'), 'classic');
  assert.equal(metaOf('theme-color'), '#000000');
  assert.equal(root().classList.contains('vlt-switching'), false, 'not on the first run');
  clock.advance(2000);
  assert.equal(applied.length, 0, 'the first run leaves the charts to their own start');
  t.setTheme('light');
  assert.equal(win.localStorage.getItem('qo_theme'), 'light');
  assert.equal(root().getAttribute('data-theme'), 'light');
  assert.equal(metaOf('color-scheme'), 'light');
  assert.equal(metaOf('theme-color'), '#F3F4F6');
  assert.equal(root().classList.contains('vlt-switching'), true);
  clock.advance(40);
  assert.equal(root().classList.contains('vlt-switching'), false, 'gone two frames later');
  clock.advance(1500);
  assert.equal(applied.length, 5);
  assert.equal(applied[0]['mainSeriesProperties.candleStyle.upColor'], '#00B377', 'light classic up colour');
  // A palette switch during the re-applies starts them again.
  t.setCandles('blind');
  clock.advance(130);
  t.setCandles('tv');
  clock.advance(1600);
  assert.equal(applied.length, 5 + 2 + 5);
  assert.equal(applied.at(-1)['mainSeriesProperties.candleStyle.downColor'], '#EF5350');
  assert.equal(String(win.__vltProTheme), 'light', 'the chart kit reads the theme as text');
  assert.equal(win.__vltProTheme.candles, 'tv');
  assert.equal(win.__vltProTheme.chartOverrides()['paneProperties.background'], '#0B0E11');
  settings.value = { ...settings.value };
  clock.advance(2000);
  assert.equal(applied.length, 12, 'the same key: nothing');
  t.setCandles('nonsense');
  assert.equal(root().getAttribute('data-candles'), 'classic');
  t.stop();
});

test('"system" drops the stored theme key and follows the platform scheme', () => {
  win.localStorage.setItem('qo_theme', 'dark');
  const t = make();
  t.setTheme('system');
  assert.equal(win.localStorage.getItem('qo_theme'), null);
  assert.equal(root().getAttribute('data-theme'), 'dark');
  scheme.matches = true;
  scheme.fns.forEach((f) => f());
  assert.equal(root().getAttribute('data-theme'), 'light');
  t.setTheme('dark');
  scheme.matches = false;
  scheme.fns.forEach((f) => f());
  assert.equal(root().getAttribute('data-theme'), 'dark');
  for (const [s, light, want] of [['light', false, 'light'], ['system', true, 'light'], ['system', false, 'dark'], ['bogus', true, 'dark'], [undefined, true, 'dark']]) assert.equal(effectiveTheme(s, light), want, String(s));
  t.stop();
});

test('the language reaches the data layer, the document direction and the settings', () => {
  const t = make();
  assert.equal(settings.value.lang, 'en');
  assert.equal(t.setLanguage('ar'), true);
  assert.deepEqual(locales, ['ar']);
  assert.equal(root().getAttribute('dir'), 'rtl');
  assert.equal(root().getAttribute('lang'), 'ar');
  assert.equal(settings.value.lang, 'ar');
  assert.equal(t.setLanguage('xx'), false);
  // A change made in the data layer is followed too.
  win.VLT_I18N.setLocale('zh-Hans');
  assert.equal(root().getAttribute('dir'), 'ltr');
  assert.equal(settings.value.lang, 'zh');
  t.stop();
  // At start a language kept in the settings wins when the data layer has none stored.
  settings.value = { ...settings.value, lang: 'fa' };
  locales = [];
  const again = make();
  assert.deepEqual(locales, ['fa']);
  assert.equal(root().getAttribute('dir'), 'rtl');
  again.stop();
  // With a stored data-layer locale the settings follow it instead.
  win.localStorage.setItem('vlt:locale', 'ru');
  win.VLT_I18N.locale = 'ru';
  locales = [];
  const third = make();
  assert.deepEqual(locales, []);
  assert.equal(settings.value.lang, 'ru');
  third.stop();
});
