// The terminal's colour theme, candle palette and language: the settings
// they live in, the document attributes the style sheets read, the colours
// every live chart is given again after a switch, and the published
// `__vltProTheme` other modules read.
import { effect } from '@preact/signals-core';
import { LANGUAGES, setLanguage as setTextLanguage, revision, fromSite } from '../../core/i18n.js';
import { chartOverrides as overridesFor, paletteId } from './rules.js';

const guard = (fn, ...a) => {
  try {
    return typeof fn === 'function' ? fn(...a) : undefined;
  } catch {
    return undefined;
  }
};
export const THEMES = ['dark', 'light', 'system'];
// "system" follows the platform's light colour scheme; anything unknown is dark.
export const effectiveTheme = (setting, prefersLight) => (setting === 'light' || (setting === 'system' && prefersLight) ? 'light' : 'dark');
export const REAPPLY_MS = [0, 120, 350, 800, 1500];

// deps: {win, settings (signal), updateSettings(patch), cells() (live cells)}
export function createTheme({ win, settings, updateSettings, cells }) {
  const doc = win.document;
  const mq = guard(() => win.matchMedia('(prefers-color-scheme: light)')) || null;
  let lastKey = '';
  let first = true;
  let pending = [];
  const now = () => {
    const s = settings.value || {};
    return { theme: effectiveTheme(s.theme, !!(mq && mq.matches)), candles: paletteId(s.candles) };
  };
  const base = () => guard(() => win.VLT_CHART.proColors()) || {};
  const chartOverrides = () => {
    const t = now();
    return overridesFor(base(), t.theme, t.candles);
  };
  const applyChartTheme = (cell) => {
    const w = cell && !cell.dead && cell.widget && cell.widget();
    if (!w) return;
    const set = chartOverrides();
    guard(() => w.applyOverrides(set));
    cell.themeKey = now().theme + '|' + now().candles;
    cell.colored = w;
  };
  const published = { theme: 'dark', candles: 'classic', chartOverrides };
  // The chart kit reads the theme as text too.
  published.toString = () => published.theme;
  win.__vltProTheme = published;

  const meta = (name, content) => {
    let m = doc.querySelector(`meta[name="${name}"]`);
    if (!m) {
      m = doc.createElement('meta');
      m.setAttribute('name', name);
      doc.head.appendChild(m);
    }
    m.setAttribute('content', content);
  };
  const apply = () => {
    const { theme, candles } = now();
    published.theme = theme;
    published.candles = candles;
    const key = theme + '|' + candles;
    if (key === lastKey) return;
    lastKey = key;
    const root = doc.documentElement;
    const wasFirst = first;
    first = false;
    if (!wasFirst) {
      // No transitions while everything changes colour at once.
      root.classList.add('vlt-switching');
      win.requestAnimationFrame(() => win.requestAnimationFrame(() => root.classList.remove('vlt-switching')));
    }
    root.setAttribute('data-theme', theme);
    root.setAttribute('data-candles', candles);
    meta('color-scheme', theme);
    meta('theme-color', theme === 'light' ? '#F3F4F6' : '#000000');
    if (wasFirst) return;
    for (const t of pending) win.clearTimeout(t);
    pending = REAPPLY_MS.map((ms) => win.setTimeout(() => {
      for (const c of cells()) if (c && !c.dead && c.widget && c.widget()) applyChartTheme(c);
    }, ms));
  };
  const stop = effect(() => {
    const s = settings.value;
    void s.theme;
    void s.candles;
    apply();
  });
  const onScheme = () => {
    if ((settings.value || {}).theme === 'system') apply();
  };
  guard(() => mq.addEventListener('change', onScheme));

  const setTheme = (theme) => {
    const t = THEMES.includes(theme) ? theme : 'dark';
    guard(() => (t === 'system' ? win.localStorage.removeItem('qo_theme') : win.localStorage.setItem('qo_theme', t)));
    updateSettings({ theme: t });
  };
  const setCandles = (id) => updateSettings({ candles: paletteId(id) });

  // ---- language ----
  const known = (code) => LANGUAGES.find((l) => l.code === code) || null;
  const mark = (l) => {
    doc.documentElement.setAttribute('lang', l.site);
    doc.documentElement.setAttribute('dir', l.dir === 'rtl' ? 'rtl' : 'ltr');
  };
  const follow = (l) => {
    mark(l);
    setTextLanguage(l.code);
    revision.value++;
    if ((settings.value || {}).lang !== l.code) updateSettings({ lang: l.code });
  };
  const setLanguage = (code) => {
    const l = known(code);
    if (!l) return false;
    const I = win.VLT_I18N;
    if (I && typeof I.setLocale === 'function') guard(() => I.setLocale(l.site));
    else guard(() => win.localStorage.setItem('vlt:locale', l.site));
    follow(l);
    return true;
  };
  // At start a language chosen here before wins over an untouched data
  // layer; the data layer may still be loading, so this waits for it a while.
  let unfollow = null;
  let tries = 0;
  const start = () => {
    const I = win.VLT_I18N;
    if (!I && ++tries < 100) return void (startTimer = win.setTimeout(start, 50));
    const stored = guard(() => win.localStorage.getItem('vlt:locale'));
    const wanted = known((settings.value || {}).lang);
    if (!stored && wanted && wanted.code !== 'en') setLanguage(wanted.code);
    else follow(known(fromSite((I && I.locale) || stored || 'en')) || LANGUAGES[0]);
    if (I && typeof I.onChange === 'function') unfollow = guard(() => I.onChange((site) => follow(known(fromSite(site)) || LANGUAGES[0])));
  };
  let startTimer = 0;
  start();

  return {
    setTheme, setCandles, setLanguage, chartOverrides, applyChartTheme, now,
    stop: () => {
      stop();
      guard(() => mq.removeEventListener('change', onScheme));
      guard(unfollow);
      win.clearTimeout(startTimer);
      for (const t of pending) win.clearTimeout(t);
    },
  };
}
