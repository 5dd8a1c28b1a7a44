// The terminal's stores over a scripted data facade: facade events become
// counter bumps and store values (ticks coalesced to one redraw per 120 ms),
// session adoption holds the first paint at most 3 s, the user check decides
// one-tap trading, the connection record changes only when a field does, the
// first market comes from the address, the last one shown or the defaults,
// market subscriptions follow the screen, and a newer build is noticed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Window } from 'happy-dom';
import { installClock } from './lib/clock.mjs';
import * as St from '../../web/src/core/store.js';
import * as G from '../../web/src/core/glue.js';

// A bus like the facade's, two markets, and the data-layer globals the
// wiring calls, each call recorded.
function facade(win, { authed = false, me, adopt, conn } = {}) {
  const calls = [];
  const listeners = new Map();
  const btc = { rid: 'btcusdt', sym: 'BTC/USDT' };
  const eth = { rid: 'ethusdt', sym: 'ETH/USDT' };
  const sol = { rid: 'solusdt', sym: 'SOL/USDT' };
  let readyCb = null;
  win.OX = {
    byRid: { btcusdt: btc, ethusdt: eth, solusdt: sol },
    sym: { 'BTC/USDT': btc, 'ETH/USDT': eth, 'SOL/USDT': sol },
    list: [eth, btc, sol],
    online: true,
    wsDown: false,
    latency: null,
    on: (n, fn) => {
      if (!listeners.has(n)) listeners.set(n, new Set());
      listeners.get(n).add(fn);
      return () => listeners.get(n).delete(fn);
    },
    emit: (n, p) => {
      calls.push(['emit', n, p]);
      for (const fn of listeners.get(n) || []) fn(p);
    },
    ready: (cb) => (readyCb = cb),
    start: () => calls.push(['start']),
    want: (s, on) => calls.push(['want', s, on]),
    defaultSyms: () => ['SOL/USDT'],
  };
  win.QO = { setActiveMarket: (id) => calls.push(['active', id]), syncFavorites: () => calls.push(['favs']), defaultMarket: () => null };
  const session = { isAuthed: authed };
  win.VLT_HTTP = { session, adopt: adopt && (() => (calls.push(['adopt']), adopt())) };
  let authFn = null;
  win.VLT_AUTH = { onChange: (fn) => (authFn = fn) };
  win.VLT_API = { me: () => (calls.push(['me']), me ? me() : Promise.resolve({ uid: 'U1' })) };
  let connFn = null;
  let connState = conn || { level: 'good', ms: 40, line: { id: 'main', main: true, name: 'Main' }, reconnecting: false };
  win.VLT_CONN = { state: () => connState, onChange: (fn) => (connFn = fn) };
  return {
    calls,
    session,
    fire: (n, p) => win.OX.emit(n, p),
    ready: () => readyCb && readyCb(),
    auth: (on) => {
      session.isAuthed = on;
      authFn(on);
    },
    setConn: (s) => {
      connState = s;
      if (connFn) connFn();
    },
    of: (name) => calls.filter((c) => c[0] === name),
  };
}

function wired({ url = 'vlt://localhost/index.html', storage = {}, ...opts } = {}) {
  const win = new Window({ url, width: 1440, height: 900, settings: { disableJavaScriptFileLoading: true, disableCSSFileLoading: true } });
  const clock = installClock(win);
  win.matchMedia = () => ({ matches: false });
  for (const [k, v] of Object.entries(storage)) win.localStorage.setItem(k, typeof v === 'string' ? v : JSON.stringify(v));
  const f = facade(win, opts);
  const S = St.createStore(win);
  G.wireFacade(S, opts.wire);
  return { win, clock, S, f };
}

test('facade events drive the counters and stores', async () => {
  const { S, f, clock } = wired();
  const rows = [
    // event, counter it bumps
    ['trade', 'trade'], ['prefs', 'trade'], ['sizes', 'trade'], ['accmodes', 'trade'], ['feetier', 'trade'], ['inbox', 'trade'], ['lotmode', 'trade'],
    ['markets', 'markets'], ['favs', 'markets'], ['defaults', 'markets'],
    ['bars', 'ticks'], ['history', 'history'], ['stmt', 'history'], ['alerts', 'alerts'], ['posmode', 'posMode'],
  ];
  for (const [event, counter] of rows) {
    const before = Object.fromEntries(Object.entries(S.counters).map(([k, c]) => [k, c.value]));
    f.fire(event);
    const after = Object.fromEntries(Object.entries(S.counters).map(([k, c]) => [k, c.value]));
    assert.deepEqual(after, { ...before, [counter]: before[counter] + 1 }, event);
  }
  f.fire('status', { online: false, wsDown: true });
  assert.deepEqual([S.online.value, S.streamDown.value], [false, true]);
  f.fire('sending', { sym: 'BTC/USDT', on: true });
  assert.deepEqual(S.sending.value, { 'BTC/USDT': true });
  f.fire('sending', { sym: 'BTC/USDT', on: false });
  assert.deepEqual(S.sending.value, { 'BTC/USDT': false });
  f.fire('activeSym', 'ETH/USDT');
  assert.equal(S.activeSym.value, 'ETH/USDT');
  const tones = [['signal', 'down'], ['down', 'down'], ['up', 'up'], ['warn', 'muted'], [undefined, 'muted']];
  for (const [tone, want] of tones) {
    f.fire('toast', { text: 'x ' + tone, tone });
    assert.equal(S.toasts.value.at(-1).tone, want, String(tone));
  }
  S.updateSettings({ sounds: false });
  S.win.localStorage.setItem(St.SETTINGS_KEY, JSON.stringify({ sounds: true }));
  f.fire('acct');
  assert.equal(S.settings.value.sounds, true, 'another account reloads the settings');
  await clock.tick(0);
});

test('market ticks redraw at most once per 120 ms; every tick stamps the time', async () => {
  const { S, f, clock } = wired();
  const start = clock.now();
  for (let i = 0; i < 5; i++) {
    f.fire('ticks');
    clock.advance(20);
  }
  assert.equal(S.ticks.value, 0, 'no redraw before the window closes');
  assert.equal(S.lastTick.value, start + 80);
  clock.advance(40);
  assert.equal(S.ticks.value, 1);
  f.fire('ticks');
  clock.advance(119);
  assert.equal(S.ticks.value, 1);
  clock.advance(1);
  assert.equal(S.ticks.value, 2);
});

test('session adoption holds the first paint until it answers, at most 3 s', async () => {
  const rows = [
    // adopt answer, adopting after 10 ms, after 3000 ms, signed in after
    ['declined', () => Promise.resolve(false), false, false, false],
    ['failed', () => Promise.reject(new Error('offline')), false, false, false],
    ['adopted', () => Promise.resolve(true), false, false, true],
    ['never answers', () => new Promise(() => {}), true, false, false],
  ];
  for (const [name, adopt, at10, at3000, authed] of rows) {
    const { S, f, clock } = wired({ adopt: () => {
      const p = adopt();
      return p.then((ok) => {
        if (ok) f.session.isAuthed = true;
        return ok;
      });
    } });
    assert.equal(S.adopting.value, true, name);
    await clock.tick(10);
    assert.equal(S.adopting.value, at10, name);
    await clock.tick(2990);
    assert.equal(S.adopting.value, at3000, name);
    assert.equal(S.signedIn.value, authed, name);
  }
  const signedIn = wired({ authed: true, adopt: () => Promise.resolve(true) });
  assert.deepEqual([signedIn.S.adopting.value, signedIn.f.of('adopt').length], [false, 0], 'signed in: nothing to adopt');
  const onboarding = wired({ url: 'vlt://localhost/onboarding/step', adopt: () => Promise.resolve(true) });
  assert.deepEqual([onboarding.S.adopting.value, onboarding.f.of('adopt').length], [false, 0], 'never under onboarding');
});

test('sign-in changes: the trade counter, favourites 3 s later, and the user check behind one-tap trading', async () => {
  const { S, f, clock } = wired({ storage: { [St.SETTINGS_KEY]: { oneClick: true, uid: 'U0', confirms: { close: false } } }, me: () => Promise.resolve({ uid: 'U2' }) });
  assert.equal(f.of('me').length, 0, 'signed out: nobody to ask about');
  f.auth(true);
  assert.equal(S.trade.value, 1);
  assert.equal(S.oneTapActive.value, false, 'off until the answer');
  assert.equal(S.needsConfirm('place'), true);
  await clock.tick(10);
  assert.equal(f.of('me').length, 1);
  assert.deepEqual([S.settings.value.uid, S.settings.value.oneClick, S.settings.value.confirms.close], ['U2', false, true], 'another user starts with every confirmation on');
  await clock.tick(3000);
  assert.equal(f.of('favs').length, 1);
  f.auth(false);
  assert.equal(S.uidConfirmed.value, false);
  await clock.tick(3000);
  assert.equal(f.of('favs').length, 1, 'no favourites once signed out');

  let down = true;
  const failing = wired({ authed: true, storage: { [St.SETTINGS_KEY]: { oneClick: true, uid: 'U1' } }, me: () => (down ? Promise.reject(new Error('503')) : Promise.resolve({ uid: 'U1' })) });
  await failing.clock.tick(10);
  assert.deepEqual([failing.S.settings.value.oneClick, failing.S.oneTapActive.value], [true, false], 'a failed check changes nothing and one-tap stays off');
  assert.equal(failing.S.needsConfirm('place'), true);
  down = false;
  await failing.clock.tick(30000);
  assert.equal(failing.S.oneTapActive.value, true, 'asked again later, the same user gets one-tap back');
  const n = failing.f.of('me').length;
  await failing.clock.tick(60000);
  assert.equal(failing.f.of('me').length, n, 'a confirmed user is not asked again');
});

test('the connection record follows the data layer, replaced only when a field changes', async () => {
  const { S, f, clock } = wired();
  assert.equal(S.conn.value.level, 'checking');
  await clock.tick(1000);
  const first = S.conn.value;
  assert.deepEqual(first, { level: 'good', ms: 40, reconn: false, backup: false, line: 'Main' });
  await clock.tick(3000);
  assert.equal(S.conn.value, first, 'equal records keep the object');
  f.setConn({ level: 'slow', ms: 900, line: { id: 'b1', main: false, name: 'Backup 1' }, reconnecting: true });
  assert.deepEqual(S.conn.value, { level: 'slow', ms: 900, reconn: true, backup: true, line: 'Backup 1' }, 'the watcher triggers a refresh at once');
  S.win.OX.latency = 85;
  S.win.OX.wsDown = true;
  await clock.tick(1000);
  assert.deepEqual([S.latency.value, S.streamDown.value, S.online.value], [85, true, true]);
});

test('the first market: the address, the last one shown, the defaults, the list', async () => {
  const rows = [
    ['#chart&m=ETHUSDT', { 'vlt.last.futures': 'solusdt' }, 'ETH/USDT'],
    ['#chart&m=nope', { 'vlt.last.futures': 'solusdt' }, 'SOL/USDT'],
    ['#chart', { 'vlt.last.futures': 'gone' }, 'SOL/USDT'],
  ];
  for (const [hash, storage, want] of rows) {
    const { S, f, win } = wired({ url: 'vlt://localhost/index.html' + hash, storage });
    assert.equal(S.ready.value, false);
    f.ready();
    assert.equal(S.ready.value, true, hash);
    assert.equal(S.activeSym.value, want, hash);
    assert.equal(win.OX.activeSym, want);
    assert.deepEqual(win.OX.ui, {});
    assert.equal(f.of('start').length, 1);
    assert.equal(win.localStorage.getItem('vlt.last.futures'), win.OX.sym[want].rid);
  }
  const { S, f, win } = wired();
  win.OX.defaultSyms = () => [];
  f.ready();
  assert.equal(S.activeSym.value, 'ETH/USDT', 'the first of the list');
});

test('the shell hooks: an expired sign-in, the facade view, one wiring per page', async () => {
  let expired = 0;
  const { S, win, clock } = wired({ authed: true, wire: { onExpired: () => expired++ } });
  S.go('trade');
  S.openSheet(() => 'sheet');
  S.sheetLocked.value = true;
  win.VLT_PRO_AUTH.expired();
  assert.deepEqual([S.signedIn.value, S.sheet.value, S.screen.value, expired], [false, null, 'login', 1]);
  assert.deepEqual(S.toasts.value.map((t) => [t.text, t.tone]), [['Your sign-in expired. Please sign in again.', 'down']]);
  win.VLT_PRO_AUTH.signup();
  assert.equal(S.screen.value, 'signup');
  assert.equal(win.OX.view, 'desktop');
  S.device.value = 'tab-l';
  assert.equal(win.OX.view, 'tablet');
  S.device.value = 'phone-land';
  assert.deepEqual([win.OX.view, win.__vltProPhone], ['phone', true]);
  assert.equal(G.wireFacade(S), false, 'a second call does nothing');
  await clock.tick(0);
});

test('account mirrors and their change notices; the line pin outside the Pro hosts', async () => {
  const win = new Window({ url: 'https://preview.example/index.html', settings: { disableJavaScriptFileLoading: true } });
  installClock(win);
  win.matchMedia = () => ({ matches: false });
  facade(win);
  const mirrors = [];
  let notify = null;
  win.VLT_ACCTSTORE = { mirror: (m) => mirrors.push(m), on: (fn) => (notify = fn), state: () => ({ mode: 'synced' }) };
  const picks = [];
  win.VLT_ROUTES = { pick: () => 'auto', setPick: (p) => picks.push(p) };
  const S = St.createStore(win);
  G.wireFacade(S);
  assert.deepEqual(mirrors.map((m) => [m.kind + '/' + m.name, m.keys]), [['settings/pro-web', ['vlt.pro2.settings']], ['workspace/pro-web', ['vlt.pro2.layouts.v2']]]);
  assert.deepEqual([picks, win.localStorage.getItem('vlt.pro2.linepin')], [['main'], 'preview']);
  win.localStorage.setItem(St.SETTINGS_KEY, JSON.stringify({ theme: 'light' }));
  notify({ docs: ['settings/classic'] });
  assert.equal(S.settings.value.theme, 'dark');
  notify({ docs: ['settings/pro-web'] });
  assert.equal(S.settings.value.theme, 'light');

  const pro = new Window({ url: 'https://pro.veltra.ee/', settings: { disableJavaScriptFileLoading: true } });
  installClock(pro);
  facade(pro);
  const proPicks = [];
  pro.VLT_ROUTES = { pick: () => 'auto', setPick: (p) => proPicks.push(p) };
  G.wireFacade(St.createStore(pro));
  assert.deepEqual(proPicks, [], 'the Pro hosts keep the automatic line');

  const shell = new Window({ url: 'vlt://localhost/index.html', settings: { disableJavaScriptFileLoading: true } });
  installClock(shell);
  facade(shell);
  shell.Capacitor = { isNativePlatform: () => true };
  const shellPicks = [];
  shell.VLT_ROUTES = { pick: () => 'auto', setPick: (p) => shellPicks.push(p) };
  G.wireFacade(St.createStore(shell));
  assert.deepEqual([shellPicks, shell.localStorage.getItem('vlt.pro2.linepin')], [[], null], 'the desktop shell keeps the automatic line');
  assert.equal(G.isProHost('PRO.veltra.ee'), true);
  assert.equal(G.isProHost('localhost'), false);
  assert.equal(G.isProHost('a.test', { proHosts: 'x.test, a.test' }), true);
});

test('market subscriptions follow the active market and the attached charts', async () => {
  const { S, f, clock } = wired();
  const charts = new Set(['ETH/USDT']);
  const drop = G.addChartSource(() => [...charts, 'NOPE/USDT']);
  G.watchMarkets(S);
  S.setActiveSym('BTC/USDT');
  await clock.tick(299);
  assert.deepEqual(f.of('want'), []);
  await clock.tick(1);
  assert.deepEqual(f.of('want').map((c) => c.slice(1)), [['BTC/USDT', undefined], ['ETH/USDT', undefined]], 'unknown markets are never asked for');
  charts.clear();
  S.setActiveSym('SOL/USDT');
  await clock.tick(1500);
  assert.deepEqual(f.of('want').slice(2).map((c) => c.slice(1)), [['SOL/USDT', undefined], ['BTC/USDT', false], ['ETH/USDT', false]]);
  await clock.tick(1500);
  assert.equal(f.of('want').length, 5, 'nothing asked twice');
  drop();
});

test('a newer build: checked after 15 s, every 90 s and when the page shows again', async () => {
  const { S, win, clock } = wired();
  const asked = [];
  let answer = { ok: true, json: async () => ({ build: 'own-1' }) };
  win.fetch = async (url, init) => {
    asked.push([url, init.cache]);
    if (answer instanceof Error) throw answer;
    return answer;
  };
  G.watchBuild(S, 'own-1');
  await clock.tick(14999);
  assert.equal(asked.length, 0);
  await clock.tick(1);
  assert.deepEqual(asked, [['/build.json?t=' + clock.now(), 'no-store']]);
  assert.equal(S.newBuild.value, '');
  answer = new Error('offline');
  await clock.tick(90000);
  assert.equal(asked.length, 2);
  assert.equal(S.newBuild.value, '', 'a failure changes nothing');
  answer = { ok: false, json: async () => ({ build: 'x' }) };
  await clock.tick(90000);
  assert.equal(S.newBuild.value, '');
  answer = { ok: true, json: async () => ({ build: 'new-2' }) };
  win.document.dispatchEvent(new win.Event('visibilitychange'));
  await clock.tick(0);
  assert.equal(asked.length, 4);
  assert.equal(S.newBuild.value, 'new-2');
  assert.equal(G.watchBuild(S, ''), null, 'a page without its own id never claims a newer one');
});

test('insets from the shell and the haptics throttle', async () => {
  const { S, win, clock } = wired();
  win.Capacitor = { isNativePlatform: () => true };
  G.installNav(S);
  win.VLT_PRO_INSETS(12.345, 0, 400, -3);
  const style = win.document.documentElement.style;
  assert.deepEqual(['top', 'right', 'bottom', 'left'].map((s) => style.getPropertyValue('--vlt-inset-' + s)), ['12.35px', '', '', '']);
  win.dispatchEvent(new win.CustomEvent('vlt:insets', { detail: { top: 0, right: 8, bottom: 20, left: 0 } }));
  assert.deepEqual(['top', 'right', 'bottom', 'left'].map((s) => style.getPropertyValue('--vlt-inset-' + s)), ['', '8px', '20px', '']);
  let views = [];
  win.addEventListener('vlt:pro:view', (e) => views.push(e.detail));
  S.go('positions');
  assert.deepEqual(views.at(-1), { device: 'desk', screen: 'positions', page: null });
  assert.equal(win.VLT_PRO_BACK(), true);
  assert.equal(win.VLT_PRO_VIEW.screen, 'chart');

  const buzz = [];
  win.navigator.vibrate = (p) => buzz.push(p);
  const h = G.haptic(win);
  h('tick');
  h('tick');
  clock.advance(35);
  h('tick');
  h('error');
  h('error');
  win.localStorage.setItem('vlt:haptics', '0');
  clock.advance(1000);
  h('heavy');
  assert.deepEqual(buzz, [8, 8, [40, 60, 40, 60, 40]]);
  await clock.tick(3000);
});

test('analytics and the advertising pixel only on the Pro web hosts: never in the shell', async () => {
  const rows = [
    ['vlt://localhost/index.html#chart', false],
    ['https://pro.veltra.ee/#chart', true],
  ];
  for (const [url, on] of rows) {
    const win = new Window({ url, settings: { disableJavaScriptFileLoading: true } });
    installClock(win);
    win.matchMedia = () => ({ matches: false });
    const sent = [];
    win.zaraz = { track: (name, data) => sent.push([name, data.page_path, data.page_title]) };
    win.gtag = (...a) => sent.push(['gtag', ...a]);
    win.fbq = (...a) => sent.push(['fbq', ...a]);
    win.VLT_CONFIG = { metaPixelId: '123' };
    const S = St.createStore(win);
    assert.equal(G.installAnalytics(S), on, url);
    S.go('positions');
    S.setPage('wallet');
    G.reportSignup();
    if (!on) assert.deepEqual(sent, [], url);
    else {
      assert.deepEqual(sent, [
        ['page_view', '/pro/chart', 'Veltra Pro — chart'],
        ['fbq', 'init', '123'],
        ['fbq', 'track', 'PageView'],
        ['page_view', '/pro/positions', 'Veltra Pro — positions'],
        ['page_view', '/pro/wallet', 'Veltra Pro — wallet'],
        ['fbq', 'track', 'CompleteRegistration'],
      ]);
    }
  }
});

test('passkeys off on the exchange site only; app lock only where the native layer has one', async () => {
  const rows = [
    ['vlt://localhost/index.html', false],
    ['https://veltra.ee/pro', true],
    ['https://pro.veltra.ee/', true],
    ['https://notveltra.ee/', false],
  ];
  for (const [url, off] of rows) {
    const win = new Window({ url, settings: { disableJavaScriptFileLoading: true } });
    const clock = installClock(win);
    const S = St.createStore(win);
    assert.equal(G.passkeysOffOnSite(S), off, url);
    await clock.tick(1000);
    win.VLT_WEBAUTHN = { supported: () => true };
    await clock.tick(250);
    assert.equal(win.VLT_WEBAUTHN.supported(), !off, url + ': a late passkey module is switched off too');
  }

  const { S, win } = wired();
  const lock = G.appLock(S);
  win.VLT_NATIVE = {};
  assert.equal(lock.available(), false, 'the desktop shell has no app lock');
  assert.equal(await lock.set(true), false);
  const calls = [];
  let verified = false;
  win.VLT_NATIVE = {
    appLockEnabled: async () => calls.includes('on'),
    setAppLock: async (on) => calls.push(on ? 'on' : 'off'),
    verifyBiometric: async () => verified,
  };
  assert.equal(lock.available(), true);
  assert.equal(await lock.set(true), false, 'a refused check leaves it off');
  verified = true;
  assert.equal(await lock.set(true), true);
  assert.equal(await lock.enabled(), true);
  assert.deepEqual(calls, ['on']);
  G.setHaptics(S, false);
  assert.equal(win.localStorage.getItem('vlt:haptics'), '0');
});
