// The desktop view's settings page over the real settings record, the chart
// chrome that owns theme, palette and language, and the data layer's TP/SL
// preference: each row changes its setting, the change shows on the page and
// is in the stored record; the language list switches the document's
// language and direction; the confirmations keep one-tap trading honest.
import { test, describe, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { Window } from 'happy-dom';

let win, S, chrome, page, host, render, M, toasts, sheets, locales, readSettings, SETTINGS_KEY, tpsl;
const ctx = (over = {}) => ({
  win,
  settings: S.settings,
  updateSettings: S.updateSettings,
  chrome: () => chrome,
  toggleOneTap: () => S.updateSettings({ oneClick: !S.settings.value.oneClick }),
  toast: (text, tone) => toasts.push([text, tone]),
  openSheet: (s) => sheets.push(s),
  closeSheet: () => sheets.pop(),
  openShortcutSheet: () => sheets.push({ kind: 'shortcuts' }),
  resetWorkspaces: () => {},
  desk: () => true,
  redraw: () => {},
  ...over,
});

beforeEach(async () => {
  win = new Window({ url: 'vlt://localhost/index.html' });
  globalThis.window = win;
  globalThis.document = win.document;
  win.requestAnimationFrame = (f) => win.setTimeout(f, 0);
  win.matchMedia = () => ({ matches: false, addEventListener: () => {}, removeEventListener: () => {} });
  locales = [];
  const listeners = [];
  win.VLT_I18N = { locale: 'en', setLocale: (s) => (locales.push(s), (win.VLT_I18N.locale = s), listeners.forEach((f) => f(s))), onChange: (f) => (listeners.push(f), () => {}) };
  const { createTPSL } = await import('../../web/lib/internal/tpsl.js');
  tpsl = createTPSL({ store: { get: (k) => win.localStorage.getItem(k), set: (k, v) => win.localStorage.setItem(k, v) } }, {});
  win.VLT_TPSL = tpsl;
  const store = await import('../../web/src/core/store.js');
  ({ readSettings, SETTINGS_KEY } = store);
  S = store.createStore(win);
  const { createTheme } = await import('../../web/src/views/chart/theme.js');
  chrome = createTheme({ win, settings: S.settings, updateSettings: S.updateSettings, cells: () => [] });
  M = await import('../../web/src/views/desk/settings.js');
  ({ render } = await import('lit-html'));
  toasts = [];
  sheets = [];
  host = win.document.createElement('div');
  win.document.body.appendChild(host);
  page = M.createSettingsPage(ctx());
});
afterEach(async () => {
  chrome.stop();
  const i18n = await import('../../web/src/core/i18n.js');
  await i18n.setLanguage('en');
  await win.happyDOM.close();
});
const draw = () => (render(page.render(), host), host);
const $ = (sel) => draw().querySelector(sel);
const stored = () => readSettings(win.localStorage.getItem(SETTINGS_KEY));

describe('settings page rows', () => {
  test('each row writes its setting, shows it and keeps it in the stored record', () => {
    const root = win.document.documentElement;
    const rows = [
      // what is clicked, the setting it writes, the value, the mark on the page
      ['[data-seg=theme] [data-value=light]', 'theme', 'light', '[data-seg=theme] [data-value=light][aria-pressed=true]'],
      ['[data-seg=theme] [data-value=system]', 'theme', 'system', '[data-seg=theme] [data-value=system][aria-pressed=true]'],
      ['[data-palette=blind]', 'candles', 'blind', '[data-palette=blind][aria-checked=true]'],
      ['[data-seg=type] [data-value=market]', 'defaultType', 'market', '[data-seg=type] [data-value=market][aria-pressed=true]'],
      ['[data-switch=tpsl]', 'tpslDefault', false, '[data-switch=tpsl][aria-checked=false]'],
      ['[data-seg=posview] [data-value=rows]', 'posView', 'rows', '[data-seg=posview] [data-value=rows][aria-pressed=true]'],
      ['[data-switch=drag]', 'dragOrder', false, '[data-switch=drag][aria-checked=false]'],
      ['[data-switch=names]', 'standardNames', false, '[data-switch=names][aria-checked=false]'],
      ['[data-switch=names]', 'standardNames', true, '[data-switch=names][aria-checked=true]'],
    ];
    for (const [click, key, value, mark] of rows) {
      $(click).click();
      assert.equal(S.settings.value[key], value, click);
      assert.equal(stored()[key], value, click + ' is stored');
      assert.ok($(mark), mark);
    }
    // The palette and theme reach the document through the chart chrome.
    assert.equal(root.getAttribute('data-candles'), 'blind');
    assert.equal(win.localStorage.getItem('qo_theme'), null, '"System" leaves the legacy key empty');
    $('[data-seg=theme] [data-value=light]').click();
    assert.equal(root.getAttribute('data-theme'), 'light');
    assert.equal(win.localStorage.getItem('qo_theme'), 'light');
    // The swatches are the palette's colours in the theme on screen.
    win.__vltProTheme.theme = 'light';
    const sw = [...$('[data-palette=blind] .sw').querySelectorAll('i')].map((i) => i.getAttribute('style'));
    assert.deepEqual(sw, ['background:#0072B2', 'background:#D55E00']);
  });

  test('the sub-lines follow their setting: positions view, standard names', () => {
    assert.match($('[data-row=posview]').textContent, /Auto · cards on phone, rows on wide/);
    $('[data-seg=posview] [data-value=cards]').click();
    assert.doesNotMatch($('[data-row=posview]').textContent, /cards on phone/);
    assert.match($('[data-row=names]').textContent, /MT \/ cTrader/);
    $('[data-switch=names]').click();
    assert.match($('[data-row=names] .set-lbl').textContent, /Pro/);
  });

  test('the TP/SL trigger is the data layer\'s preference, and its price protection stays', () => {
    tpsl.save({ by: 'mark', protect: false });
    assert.ok($('[data-seg=trigby] [data-value=mark][aria-pressed=true]'));
    $('[data-seg=trigby] [data-value=last]').click();
    assert.deepEqual(tpsl.pref(), { by: 'last', protect: false });
    assert.ok($('[data-seg=trigby] [data-value=last][aria-pressed=true]'));
    assert.equal(S.settings.value.trigBy, undefined, 'no second copy in the settings record');
    // Without the preference the row is not offered.
    delete win.VLT_TPSL;
    assert.equal($('[data-row=trigby]'), null);
  });

  test('the language list: each entry in its own script and direction; a pick switches the document', async () => {
    const names = [...$('.set-langs').querySelectorAll('[data-lang]')].map((b) => [b.dataset.lang, b.querySelector('.name').getAttribute('lang'), b.querySelector('.name').getAttribute('dir'), b.querySelector('.name').textContent, b.querySelector('.code').textContent]);
    assert.deepEqual(names.map((n) => n[0]), ['en', 'fa', 'tr', 'ar', 'zh', 'ru', 'pt', 'es']);
    assert.deepEqual(names.find((n) => n[0] === 'fa'), ['fa', 'fa', 'rtl', 'فارسی', 'FA']);
    assert.deepEqual(names.find((n) => n[0] === 'zh'), ['zh', 'zh-Hans', 'ltr', '简体中文', 'ZH']);
    const root = win.document.documentElement;
    for (const [code, site, dir, title] of [['ar', 'ar', 'rtl', 'المظهر'], ['es', 'es', 'ltr', 'Apariencia'], ['zh', 'zh-Hans', 'ltr', '外观'], ['en', 'en', 'ltr', 'Appearance']]) {
      $(`[data-lang=${code}]`).click();
      assert.equal(root.getAttribute('lang'), site, code);
      assert.equal(root.getAttribute('dir'), dir, code);
      assert.equal(locales.at(-1), site, 'the data layer is told: ' + code);
      assert.equal(stored().lang, code);
      const i18n = await import('../../web/src/core/i18n.js');
      await i18n.load(code);
      assert.equal($('[data-sec=appearance] h3').textContent, title);
      assert.ok($(`[data-lang=${code}][aria-checked=true]`));
      assert.equal(host.querySelectorAll('[data-lang][aria-checked=true]').length, 1);
    }
    const n = locales.length;
    $('[data-lang=en]').click();
    assert.equal(locales.length, n, 'the current language is not picked again');
  });

  test('about: the build id and the data layer\'s hash; Copy says whether it copied', async () => {
    page = M.createSettingsPage(ctx({ build: '4cdec9f-261216.0923' }));
    const s = win.document.createElement('script');
    s.setAttribute('src', '/core.js?v=0123456789ab');
    win.document.head.appendChild(s);
    assert.equal($('[data-testid=build-line]').textContent, '4cdec9f-261216.0923 · core 0123456');
    win.__VLT_CORE_HASH = 'fedcba9876';
    assert.equal($('[data-testid=build-line]').textContent, '4cdec9f-261216.0923 · core fedcba9');
    const copied = [];
    Object.defineProperty(win.navigator, 'clipboard', { configurable: true, value: { writeText: async (t) => copied.push(t) } });
    await page.copyBuild();
    assert.deepEqual(copied, ['4cdec9f-261216.0923']);
    assert.deepEqual(toasts.at(-1), ['Build copied', 'up']);
    // Refused by the clipboard and by the copy command: no success is claimed.
    Object.defineProperty(win.navigator, 'clipboard', { configurable: true, value: { writeText: async () => { throw new Error('denied'); } } });
    win.document.execCommand = () => false;
    await page.copyBuild();
    assert.equal(toasts.at(-1)[1], 'down');
    assert.notEqual(toasts.at(-1)[0], 'Build copied');
  });

  test('app rows: keyboard shortcuts on the desktop only; reset workspaces toasts', () => {
    let reset = 0;
    page = M.createSettingsPage(ctx({ resetWorkspaces: () => reset++ }));
    $('[data-testid=open-shortcuts]').click();
    assert.equal(sheets.at(-1).kind, 'shortcuts');
    $('[data-testid=reset-workspaces]').click();
    assert.equal(reset, 1);
    assert.deepEqual(toasts.at(-1), ['Workspaces reset', 'up']);
    page = M.createSettingsPage(ctx({ desk: () => false }));
    assert.equal($('[data-testid=open-shortcuts]'), null);
  });
});

describe('confirmations', () => {
  const sheetHost = () => {
    const el = win.document.createElement('div');
    render(sheets.at(-1).body(), el);
    return el;
  };
  test('the count, each kind switched, and "place" while one-tap trading is on', () => {
    assert.match($('[data-row=confirms]').textContent, /9 of 9 ask/);
    $('[data-testid=open-confirms]').click();
    sheetHost().querySelector('[data-confirm=close] [data-value=off]').click();
    assert.equal(stored().confirms.close, false);
    assert.match($('[data-row=confirms]').textContent, /8 of 9 ask/);
    // One-tap on: "place" reads off and says why; the count follows.
    S.updateSettings({ oneClick: true });
    let el = sheetHost();
    assert.ok(el.querySelector('[data-confirm=place] [data-value=off][aria-pressed=true]'));
    assert.match(el.querySelector('[data-confirm=place]').textContent, /1-tap on/);
    assert.match($('[data-row=confirms]').textContent, /7 of 9 ask/);
    // Asking before every order again turns one-tap off with it.
    el.querySelector('[data-confirm=place] [data-value=on]').click();
    assert.equal(stored().oneClick, false);
    assert.equal(stored().confirms.place, true);
    el = sheetHost();
    assert.doesNotMatch(el.querySelector('[data-confirm=place]').textContent, /1-tap on/);
    // Turning another kind on leaves one-tap alone.
    S.updateSettings({ oneClick: true });
    sheetHost().querySelector('[data-confirm=close] [data-value=on]').click();
    assert.equal(stored().oneClick, true);
  });
  test('"Turn all confirmations on" sets every kind on and one-tap off', () => {
    S.updateSettings({ oneClick: true, confirms: { ...S.settings.value.confirms, close: false, cancel: false } });
    $('[data-testid=open-confirms]').click();
    const el = win.document.createElement('div');
    render(sheets.at(-1).actions(), el);
    el.querySelector('[data-testid=confirms-all]').click();
    assert.equal(stored().oneClick, false);
    assert.ok(Object.values(stored().confirms).every((v) => v === true));
    assert.match($('[data-row=confirms]').textContent, /9 of 9 ask/);
  });
});
