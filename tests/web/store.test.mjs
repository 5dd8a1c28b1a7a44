// The terminal's stores and router on a page window with a fake clock:
// device classes, settings defaults and older stored objects, the safety
// settings across users, screens and sheets, the shell's back and open
// calls, toasts, and breadcrumbs that carry no secrets.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Window } from 'happy-dom';
import { installClock } from './lib/clock.mjs';
import * as St from '../../web/src/core/store.js';
import { proBack, proOpen, registerTour, installGuards } from '../../web/src/core/glue.js';

function page({ url = 'vlt://localhost/index.html', width = 1440, height = 900, coarse = false, storage = {}, before } = {}) {
  const win = new Window({ url, width, height, settings: { disableJavaScriptFileLoading: true, disableCSSFileLoading: true } });
  const clock = installClock(win);
  win.matchMedia = (q) => ({ matches: q === '(pointer:coarse)' && coarse, addEventListener() {}, removeEventListener() {} });
  for (const [k, v] of Object.entries(storage)) win.localStorage.setItem(k, typeof v === 'string' ? v : JSON.stringify(v));
  if (before) before(win);
  const S = St.createStore(win);
  return { win, clock, S };
}
const resize = (win, w, h) => {
  win.happyDOM.setViewport({ width: w, height: h });
  win.dispatchEvent(new win.Event('resize'));
};
const stored = (win) => JSON.parse(win.localStorage.getItem(St.SETTINGS_KEY));

test('device class by size and pointer', () => {
  const rows = [
    // w, h, coarse, class
    [699, 900, false, 'phone'],
    [699, 500, false, 'phone-land'],
    [700, 900, false, 'desk'],
    [1440, 900, false, 'desk'],
    [800, 500, true, 'phone-land'],
    [500, 800, true, 'phone'],
    [1366, 1024, true, 'tab-l'],
    [1024, 1366, true, 'tab-p'],
    [1400, 700, true, 'tab-l'],
    [1500, 1000, true, 'desk'],
  ];
  for (const [w, h, coarse, want] of rows) assert.equal(St.deviceClass(w, h, coarse), want, `${w}x${h} coarse=${coarse}`);
});

test('the page follows its window: class attribute, phone flag, one batch per resize; a device in the URL stays', () => {
  const { win, S } = page({ width: 1440, height: 900 });
  win.document.documentElement.className = 'd-desk other';
  assert.equal(S.device.value, 'desk');
  let runs = 0;
  const stop = S.device.subscribe(() => runs++);
  const sizes = [];
  S.winW.subscribe((w) => sizes.push([w, S.winH.value, S.device.value]));
  resize(win, 600, 900);
  assert.equal(S.device.value, 'phone');
  assert.equal(win.document.documentElement.className, 'd-phone', 'any other class is replaced');
  assert.equal(win.__vltProPhone, true);
  assert.deepEqual(sizes.at(-1), [600, 900, 'phone'], 'width, height and class change together');
  assert.equal(S.notDesk.value, true);
  assert.equal(S.deskOrTab.value, false);
  assert.equal(S.posView.value, 'cards');
  resize(win, 1440, 900);
  assert.equal(win.__vltProPhone, false);
  assert.equal(S.posView.value, 'rows');
  stop();
  assert.equal(runs, 3);

  const fixed = page({ url: 'vlt://localhost/index.html?device=tab-p', width: 1440, height: 900 });
  assert.equal(fixed.S.device.value, 'tab-p');
  resize(fixed.win, 500, 900);
  assert.equal(fixed.S.device.value, 'tab-p');
  assert.equal(fixed.win.document.documentElement.className, 'd-tab-p');
  const bogus = page({ url: 'vlt://localhost/index.html?device=tablet', width: 1440, height: 900 });
  assert.equal(bogus.S.device.value, 'desk', 'a device outside the five classes counts for nothing');
});

test('settings: defaults, older stored objects and damaged storage', () => {
  const D = St.readSettings(null);
  assert.equal(D.posView, 'auto');
  assert.equal(D.oneClick, false);
  assert.deepEqual(Object.keys(D.confirms), ['place', 'onetap', 'modify', 'close', 'half', 'reverse', 'closeall', 'cancel', 'tpsl']);
  assert.ok(Object.values(D.confirms).every((v) => v === true));
  assert.equal(D.uid, undefined);
  const rows = [
    ['nothing stored', null, {}],
    ['unreadable JSON', '{"oneClick":tru', {}],
    ['an array', '[1,2]', {}],
    ['a number', '7', {}],
    ['older object without new fields', JSON.stringify({ oneClick: true, theme: 'light' }), { oneClick: true, theme: 'light' }],
    ['confirms merge key by key', JSON.stringify({ confirms: { close: false } }), { confirms: { ...D.confirms, close: false } }],
    ['a damaged confirms', JSON.stringify({ confirms: 'no' }), { confirms: D.confirms }],
    ['fields the terminal does not read are kept', JSON.stringify({ line: 'b2', showHints: false, uid: 'U1', keymap: { search: null } }), { line: 'b2', showHints: false, uid: 'U1', keymap: { search: null } }],
  ];
  for (const [name, raw, over] of rows) assert.deepEqual(St.readSettings(raw), { ...D, ...over }, name);
  const a = St.readSettings(null);
  a.confirms.place = false;
  assert.equal(St.readSettings(null).confirms.place, true, 'each read has its own confirms');
});

test('settings writes: the whole object, a failing storage keeps the value in memory, reload skips equal objects', () => {
  const { win, S } = page({ storage: { [St.SETTINGS_KEY]: { sounds: false, extra: 1 } } });
  S.updateSettings({ theme: 'light' });
  assert.deepEqual(stored(win), { ...S.settings.value });
  assert.equal(stored(win).sounds, false);
  assert.equal(stored(win).extra, 1);
  const setItem = win.localStorage.setItem.bind(win.localStorage);
  win.localStorage.setItem = () => {
    throw new Error('QuotaExceededError');
  };
  S.updateSettings({ candles: 'mono' });
  assert.equal(S.settings.value.candles, 'mono');
  win.localStorage.setItem = setItem;
  const before = S.settings.value;
  win.localStorage.setItem(St.SETTINGS_KEY, JSON.stringify({ ...before }));
  S.reloadSettings();
  assert.equal(S.settings.value, before, 'an equal object is not a change');
  win.localStorage.setItem(St.SETTINGS_KEY, JSON.stringify({ ...before, sounds: true }));
  S.reloadSettings();
  assert.equal(S.settings.value.sounds, true);
});

test('confirmations and one-tap trading', () => {
  const { S } = page({ storage: { [St.SETTINGS_KEY]: { oneClick: true, uid: 'U1', confirms: { cancel: false } } } });
  const ask = () => Object.fromEntries(['place', 'close', 'cancel'].map((k) => [k, S.needsConfirm(k)]));
  S.signedIn.value = false;
  assert.deepEqual(ask(), { place: true, close: true, cancel: true }, 'signed out everything asks');
  assert.equal(S.oneTapActive.value, false);
  S.signedIn.value = true;
  assert.equal(S.oneTapActive.value, false, 'one-tap waits for the user check');
  assert.deepEqual(ask(), { place: true, close: true, cancel: false });
  S.confirmUid('U1');
  assert.equal(S.oneTapActive.value, true);
  assert.deepEqual(ask(), { place: false, close: true, cancel: false });
  S.confirmOff('close');
  assert.deepEqual(ask(), { place: false, close: false, cancel: false });
  assert.equal(S.settings.value.confirms.tpsl, true);
  S.signedIn.value = false;
  S.signedIn.value = true;
  assert.equal(S.oneTapActive.value, false, 'signing out forgets who was confirmed');
  S.confirmUid('U1');
  S.updateSettings({ oneClick: false });
  assert.equal(S.needsConfirm('place'), true);
});

test('the safety settings belong to one user', () => {
  const rows = [
    // stored, confirmed uid, oneClick after, every confirmation on after, uid after
    ['first sign-in after a fresh install keeps them', { oneClick: true, confirms: { close: false } }, 'U1', true, false, 'U1'],
    ['the same user keeps them', { oneClick: true, uid: 'U1', confirms: { close: false } }, 'U1', true, false, 'U1'],
    ['another user gets them back on', { oneClick: true, uid: 'U1', confirms: { close: false } }, 'U2', false, true, 'U2'],
    ['a number id is the same user as its text', { oneClick: true, uid: '42' }, 42, true, true, '42'],
    ['no id answered changes nothing', { oneClick: true, uid: 'U1' }, null, true, true, 'U1'],
  ];
  for (const [name, settings, uid, one, allOn, after] of rows) {
    const { win, S } = page({ storage: { [St.SETTINGS_KEY]: settings } });
    S.signedIn.value = true;
    S.confirmUid(uid);
    assert.equal(S.settings.value.oneClick, one, name);
    assert.equal(Object.values(S.settings.value.confirms).every(Boolean), allOn, name);
    assert.equal(S.settings.value.uid, after, name);
    if (uid != null) assert.equal(stored(win).uid, after, name + ': written');
    assert.equal(S.uidConfirmed.value, uid != null, name);
  }
});

test('screens from the address: at load and on every change, cut at "&"', () => {
  const rows = [
    ['', 'chart'],
    ['#', 'chart'],
    ['#positions', 'positions'],
    ['#/positions', 'positions'],
    ['#positions&m=btcusdt', 'positions'],
    ['#/trade&x=1&y=2', 'trade'],
  ];
  for (const [hash, want] of rows) assert.equal(page({ url: 'vlt://localhost/index.html' + hash }).S.screen.value, want, hash);

  const { win, S } = page();
  S.setPage('wallet');
  win.location.hash = '#chart';
  win.dispatchEvent(new win.HashChangeEvent('hashchange'));
  assert.equal(S.page.value, 'wallet', 'the same screen keeps the page');
  win.location.hash = '#/markets&m=ethusdt';
  win.dispatchEvent(new win.HashChangeEvent('hashchange'));
  assert.deepEqual([S.screen.value, S.page.value], ['markets', null]);
  win.location.hash = '';
  win.dispatchEvent(new win.HashChangeEvent('hashchange'));
  assert.equal(S.screen.value, 'markets', 'an empty hash changes nothing');
});

test('go replaces the history entry; sheets close unless locked', () => {
  const { win, S } = page();
  const length = win.history.length;
  S.setPage('settings');
  S.go('positions');
  assert.deepEqual([S.screen.value, S.page.value, win.location.hash, win.history.length], ['positions', null, '#positions', length]);
  assert.equal(S.router.screen, S.screen);
  assert.deepEqual(Object.keys(S.router).sort(), ['closeSheet', 'go', 'screen', 'sheet', 'toast']);
  S.openSheet(() => 'sheet');
  S.sheetLocked.value = true;
  S.closeSheet();
  assert.ok(S.sheet.value, 'a busy sheet stays');
  S.sheetLocked.value = false;
  S.closeSheet();
  assert.equal(S.sheet.value, null);
});

test('back from the shell: tour, menu, sheet, page, screen, then not handled', () => {
  const { S } = page({ url: 'vlt://localhost/index.html#trade' });
  let touring = true;
  registerTour({ running: () => touring, end: () => (touring = false) });
  S.ctxMenu.value = { x: 1, y: 2, items: [] };
  S.openSheet({ render: () => '' });
  S.setPage('wallet');
  const steps = [];
  for (let i = 0; i < 7; i++) {
    steps.push([proBack(S), touring, !!S.ctxMenu.value, !!S.sheet.value, S.page.value, S.screen.value]);
  }
  registerTour(null);
  assert.deepEqual(steps, [
    [true, false, true, true, 'wallet', 'trade'],
    [true, false, false, true, 'wallet', 'trade'],
    [true, false, false, false, 'wallet', 'trade'],
    [true, false, false, false, null, 'trade'],
    [true, false, false, false, null, 'chart'],
    [false, false, false, false, null, 'chart'],
    [false, false, false, false, null, 'chart'],
  ]);
});

test('toasts: at most three, each leaves after its time, an action runs its go', async () => {
  const { clock, S } = page();
  const ids = ['one', 'two', 'three', 'four'].map((t) => S.toast(t));
  assert.deepEqual(S.toasts.value.map((t) => t.text), ['two', 'three', 'four'], 'a fourth pushes out the oldest');
  assert.deepEqual(ids, [...ids].sort((a, b) => a - b), 'ids increase');
  assert.deepEqual(S.toasts.value.map((t) => t.tone), ['muted', 'muted', 'muted']);
  let went = 0;
  S.toast('long', 'up', { label: 'Open', go: () => went++ }, 10000);
  assert.equal(S.toasts.value.at(-1).tone, 'up');
  S.toasts.value.at(-1).action.on();
  assert.equal(went, 1);
  S.toast('odd tone', 'sparkle');
  assert.equal(S.toasts.value.at(-1).tone, 'muted');
  await clock.tick(3199);
  assert.equal(S.toasts.value.length, 3);
  await clock.tick(1);
  assert.deepEqual(S.toasts.value.map((t) => t.text), ['long']);
  await clock.tick(10000);
  assert.deepEqual(S.toasts.value, []);
});

// A facade that knows two markets.
const fakeOX = (win) => {
  const emitted = [];
  const market = (rid, sym) => ({ rid, sym });
  const btc = market('btcusdt', 'BTC/USDT');
  const eth = market('ethusdt', 'ETH/USDT');
  win.OX = { byRid: { btcusdt: btc, ethusdt: eth }, sym: { 'BTC/USDT': btc, 'ETH/USDT': eth }, list: [btc, eth], activeSym: null, emit: (n, p) => emitted.push([n, p]) };
  const active = [];
  win.QO = { setActiveMarket: (id) => active.push(id) };
  return { emitted, active };
};

test('opening a market for a deep link, a notification or a chart window', () => {
  const rows = [
    // market, screen, ready, answer, screen after, active after, toast
    ['BTCUSDT', 'positions', true, true, 'positions', 'BTC/USDT', false],
    ['ethusdt', 'nowhere', true, true, 'chart', 'ETH/USDT', false],
    ['', 'account', true, true, 'account', null, false],
    [null, 'nowhere', true, true, 'trade', null, false],
    ['dogeusdt', 'positions', false, false, 'trade', null, false],
    ['dogeusdt', 'chart', true, true, 'positions', null, true],
  ];
  for (const [market, screen, ready, answer, after, active, toasted] of rows) {
    const { win, S } = page({ url: 'vlt://localhost/index.html#trade' });
    const f = fakeOX(win);
    S.ready.value = ready;
    const name = `${market} ${screen} ready=${ready}`;
    assert.equal(proOpen(S, market, screen), answer, name);
    assert.equal(S.screen.value, after, name);
    assert.equal(S.activeSym.value, active, name);
    assert.equal(S.toasts.value.length > 0, toasted, name);
    if (active) {
      assert.equal(win.OX.activeSym, active);
      assert.deepEqual(f.emitted, [['activeSym', active]]);
      assert.equal(win.localStorage.getItem('vlt.last.futures'), win.OX.sym[active].rid);
      assert.deepEqual(f.active, [win.OX.sym[active].rid]);
    }
  }
  const { win, S } = page();
  fakeOX(win);
  S.ready.value = true;
  Object.defineProperty(win.OX, 'byRid', { get: () => { throw new Error('broken'); } });
  assert.equal(proOpen(S, 'btcusdt', 'chart'), false, 'an exception answers false');
  assert.equal(S.setActiveSym('NOPE/USDT'), false, 'an unknown symbol is never active');
});

test('breadcrumb texts keep the fault and drop what a request carried', () => {
  const rows = [
    ['TypeError: x is undefined', 'TypeError: x is undefined'],
    ['POST /api/v2/barong/identity/sessions failed {"email":"a@b.c","password":"hunter2"}', 'POST /api/v2/barong/identity/sessions failed …'],
    ['{"otp_code":"123456"}', '…'],
    ['request failed: password=hunter2&email=a', 'request failed: password=…&email=a'],
    ['Authorization: Bearer eyJhbGciOi.payload.sig', 'Authorization=… …'],
    ['sent Bearer eyJhbGciOi.payload.sig', 'sent Bearer …'],
    ['got token: "abc" back', 'got token=… back'],
    ['session: 8f14e45fceea167a5a36dedd4bea2543 expired', 'session=… expired'],
    ['key 8f14e45fceea167a5a36dedd4bea2543aa', 'key …'],
    ['line one\nline two with secret=x', 'line one'],
  ];
  for (const [text, want] of rows) assert.equal(St.cleanCrumbText(text), want, text);
  assert.equal(St.cleanCrumbText('word '.repeat(50)).length, 120);
});

test('page guards: quiet rejections are handled, every rejection and screen leaves a clean crumb', () => {
  const crumbs = [];
  const { win, S } = page({ before: (w) => (w.VLT_CRUMB = (k, d) => crumbs.push([k, d])) });
  installGuards(S);
  const reject = (reason) => {
    const e = new win.Event('unhandledrejection', { cancelable: true });
    e.reason = reason;
    win.dispatchEvent(e);
    return e.defaultPrevented;
  };
  const named = (name, message) => Object.assign(new Error(message), { name });
  const rows = [
    [new Error('The play() request was interrupted'), true],
    [new Error('Failed to fetch'), true],
    ['Load failed', true],
    [named('NotAllowedError', 'denied'), true],
    [named('InvalidStateError', 'AudioContext closed'), true],
    [named('InvalidStateError', 'socket closed'), false],
    [new Error('order refused'), false],
  ];
  for (const [reason, quiet] of rows) assert.equal(reject(reason), quiet, String(reason && reason.message || reason));
  assert.equal(crumbs.filter(([k]) => k === 'pro.audio-blocked').length, 5);
  assert.deepEqual(crumbs.filter(([k]) => k === 'pro.rejection').map(([, d]) => d).slice(-1), ['order refused']);
  reject(new Error('sign-in failed {"password":"hunter2"}'));
  assert.ok(!JSON.stringify(crumbs).includes('hunter2'), 'no request body in a crumb');
  const screens = () => crumbs.filter(([k]) => k === 'pro.screen').map(([, d]) => d);
  assert.deepEqual(screens(), ['chart desk']);
  S.go('positions');
  S.setPage('wallet');
  resize(win, 600, 900);
  S.go('positions');
  assert.deepEqual(screens(), ['chart desk', 'positions desk', 'wallet desk', 'wallet phone', 'positions phone']);
});
