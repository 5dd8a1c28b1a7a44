import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { openPage, closePage, run, root } from './lib/page.mjs';
import { resolveConfig, extractFlags, siteConfigUrls, storedFlags } from '../../web/lib/internal/config.js';
import { readyTracker, capOf } from '../../web/lib/internal/ready.js';
import { cleanSwitches, cacheText, changedKeys } from '../../web/lib/internal/appswitch.js';
import { dp, tiny } from '../../web/lib/internal/stepdp.js';

const CONFIG_JS = readFileSync(join(root, 'www', 'config.js'), 'utf8');
// Lets queued page tasks and promise callbacks run.
const flush = async (n = 6) => {
  for (let i = 0; i < n; i++) await new Promise((r) => setTimeout(r, 1));
};
const plain = (v) => JSON.parse(JSON.stringify(v));

describe('config.js', () => {
  const cases = [
    { name: 'inside the shell under ee', desk: { tld: 'ee', version: '0.1.1' }, api: 'https://api.veltra.ee/api/v2', ws: 'wss://ws.veltra.ee/', site: 'https://veltra.ee', pro: 'pro.veltra.ee', ver: '0.1.1' },
    { name: 'the com domain', desk: { tld: 'com', version: '2.0.0' }, api: 'https://api.veltra.com/api/v2', ws: 'wss://ws.veltra.com/', site: 'https://veltra.com', pro: 'pro.veltra.com', ver: '2.0.0' },
    { name: 'an unknown domain falls back to ee', desk: { tld: 'org', version: 3 }, api: 'https://api.veltra.ee/api/v2', ws: 'wss://ws.veltra.ee/', site: 'https://veltra.ee', pro: 'pro.veltra.ee', ver: '3' },
    { name: 'a plain browser', desk: undefined, api: 'https://api.veltra.ee/api/v2', ws: 'wss://ws.veltra.ee/', site: 'https://veltra.ee', pro: 'pro.veltra.ee', ver: '' },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const w = openPage({ before: (win) => { if (c.desk) win.__VLT_DESK__ = c.desk; } });
      try {
        run(w, CONFIG_JS);
        const cfg = plain(run(w, 'window.__VLT_CONFIG__'));
        assert.deepEqual(Object.keys(cfg).sort(), ['apiBase', 'app', 'appVersion', 'brandId', 'brandName', 'copyTrading', 'kycBase', 'kycProvider', 'proHosts', 'proTerminal', 'signupUrl', 'siteUrl', 'useMocks', 'vipAlwaysOn', 'wsUrl']);
        assert.equal(cfg.apiBase, c.api);
        assert.equal(cfg.wsUrl, c.ws);
        assert.equal(cfg.siteUrl, c.site);
        assert.equal(cfg.proHosts, c.pro);
        assert.equal(cfg.appVersion, c.ver);
        assert.equal(cfg.kycBase, c.api + '/kyc');
        assert.equal(cfg.signupUrl, 'https://veltra.ee/onboarding/?mode=signup&ref=');
        assert.deepEqual([cfg.useMocks, cfg.vipAlwaysOn, cfg.proTerminal, cfg.copyTrading, cfg.app, cfg.kycProvider], [false, true, 'on', 'on', 'pro-desktop', 'quorvin']);
      } finally {
        await closePage(w);
      }
    });
  }
});

describe('VLT_CONFIG resolution', () => {
  test('an empty configuration gives the com defaults', () => {
    const c = resolveConfig({}, { pageHost: 'localhost' });
    assert.equal(c.apiRoot, 'https://api.veltra.com/api/v2');
    assert.equal(c.barong, 'https://api.veltra.com/api/v2/barong');
    assert.equal(c.auth, '');
    assert.equal(c.staking, 'https://api.veltra.com/api/v1/stakes');
    assert.equal(c.chartStorage, 'https://api.veltra.com/api/v2/notifications/charts');
    assert.equal(c.help, 'https://api.veltra.com/api/v2/help');
    assert.equal(c.wsUrl, 'wss://ws.veltra.com/api/v2/ranger/ws');
    assert.equal(c.notifWsUrl, 'wss://ws.veltra.com/api/v2/notifications/ws');
    assert.equal(c.siteUrl, 'https://veltra.com');
    assert.equal(c.signupUrl, 'https://veltra.ee/onboarding/?mode=signup&ref=');
    assert.equal(c.oldSiteUrl, 'https://old.veltra.com');
    assert.deepEqual([c.defaultSpotMarket, c.defaultFuturesMarket, c.proTerminal, c.lineCheckMs, c.readyCapMs], ['btcusdt', 'btcusdt-perp', null, 0, 0]);
  });

  const rows = [
    ['trailing slashes leave apiRoot', { apiBase: 'https://api.veltra.ee/api/v2//' }, 'apiRoot', 'https://api.veltra.ee/api/v2'],
    ['barong base wins', { barongBase: 'https://id.example/b/' }, 'barong', 'https://id.example/b/'],
    ['auth host on', { apiBase: 'https://api.veltra.ee/api/v2', authHost: 'on' }, 'auth', 'https://auth.veltra.ee/api/v2/barong'],
    ['auth host on but no api. host', { apiBase: 'https://gw.veltra.ee/api/v2', authHost: 'on' }, 'auth', ''],
    ['auth host not "on"', { apiBase: 'https://api.veltra.ee/api/v2', authHost: true }, 'auth', ''],
    ['staking from the origin of apiRoot', { apiBase: 'https://api.veltra.ee/api/v2' }, 'staking', 'https://api.veltra.ee/api/v1/stakes'],
    ['staking base loses its slash', { stakingBase: 'https://s.example/x/' }, 'staking', 'https://s.example/x'],
    ['copy base loses its slash', { copyBase: 'https://c.example/p/' }, 'copy', 'https://c.example/p'],
    ['kyc base', { kycBase: 'https://k.example/kyc' }, 'kyc', 'https://k.example/kyc'],
    ['chart storage follows notifications', { notificationsBase: 'https://n.example/n' }, 'chartStorage', 'https://n.example/n/charts'],
    ['stream host with a trailing slash', { wsUrl: 'wss://ws.veltra.ee/' }, 'wsUrl', 'wss://ws.veltra.ee/api/v2/ranger/ws'],
    ['api. host becomes ws.', { wsUrl: 'wss://api.veltra.ee/' }, 'wsUrl', 'wss://ws.veltra.ee/api/v2/ranger/ws'],
    ['beta. host becomes ws.beta.', { wsUrl: 'wss://beta.veltra.com' }, 'wsUrl', 'wss://ws.beta.veltra.com/api/v2/ranger/ws'],
    ['a ranger path is kept', { wsUrl: 'wss://ws.veltra.ee/custom/ranger/ws?x=1' }, 'wsUrl', 'wss://ws.veltra.ee/custom/ranger/ws'],
    ['notification socket from the raw stream origin', { wsUrl: 'wss://api.veltra.ee/x' }, 'notifWsUrl', 'wss://api.veltra.ee/api/v2/notifications/ws'],
    ['configured notification socket', { notifWsUrl: 'wss://n.example/ws' }, 'notifWsUrl', 'wss://n.example/ws'],
    ['signup from the share origin', { shareOrigin: 'https://share.example' }, 'signupUrl', 'https://share.example/onboarding/?mode=signup&ref='],
    ['markets trimmed and lower-cased', { defaultFuturesMarket: '  ETHUSDT-PERP ' }, 'defaultFuturesMarket', 'ethusdt-perp'],
    ['an empty market keeps the default', { defaultSpotMarket: '   ' }, 'defaultSpotMarket', 'btcusdt'],
    ['useMocks needs the boolean', { useMocks: 'true' }, 'useMocks', false],
    ['cardEnabled true', { cardEnabled: true }, 'cardEnabled', true],
    ['copyTrading "on"', { copyTrading: 'on' }, 'copyTrading', true],
    ['copyTrading "yes" is off', { copyTrading: 'yes' }, 'copyTrading', false],
    ['proTerminal "off"', { proTerminal: 'off' }, 'proTerminal', false],
    ['proTerminal true', { proTerminal: true }, 'proTerminal', true],
    ['proTerminal other', { proTerminal: 'maybe' }, 'proTerminal', null],
    ['lineCheckMs configured', { lineCheckMs: 90000 }, 'lineCheckMs', 90000],
    ['lineCheckMs negative', { lineCheckMs: -5 }, 'lineCheckMs', 0],
    ['readyCapMs as text is not a number', { readyCapMs: '5000' }, 'readyCapMs', 0],
  ];
  for (const [name, raw, key, want] of rows) test(name, () => assert.equal(resolveConfig(raw, { pageHost: 'localhost' })[key], want));

  test('application flags count only on native pages', () => {
    const flags = { copyTrading: true, signupCountryRequired: true, lineCheckMs: 120000, readyCapMs: 2500 };
    const web = resolveConfig({}, { flags, native: false });
    const nat = resolveConfig({}, { flags, native: true });
    assert.deepEqual([web.copyTrading, web.signupCountryRequired, web.lineCheckMs, web.readyCapMs], [false, false, 0, 0]);
    assert.deepEqual([nat.copyTrading, nat.signupCountryRequired, nat.lineCheckMs, nat.readyCapMs], [true, true, 120000, 2500]);
    assert.equal(resolveConfig({ lineCheckMs: 60000 }, { flags, native: true }).lineCheckMs, 60000);
  });

  test('stored flags need both at and flags', () => {
    assert.deepEqual(storedFlags('{"at":1,"flags":{"copyTrading":true}}'), { copyTrading: true });
    for (const text of ['{"flags":{"copyTrading":true}}', '{"at":1}', 'not json', null, '[]']) assert.equal(storedFlags(text), null, String(text));
  });

  test('a page on the ee domain takes the ee twins of com bases', () => {
    const raw = { apiBase: 'https://api.veltra.com/api/v2', wsUrl: 'wss://ws.beta.veltra.com/', siteUrl: 'https://veltra.com', signupUrl: 'https://veltra.com/s?ref=', peatioBase: 'https://api.veltra.com/p' };
    const c = resolveConfig(raw, { pageHost: 'pro.veltra.ee' });
    assert.equal(c.apiRoot, 'https://api.veltra.ee/api/v2');
    assert.equal(c.wsUrl, 'wss://ws.beta.veltra.ee/api/v2/ranger/ws');
    assert.equal(c.siteUrl, 'https://veltra.ee');
    assert.equal(c.signupUrl, 'https://veltra.ee/s?ref=');
    assert.equal(c.peatio, 'https://api.veltra.com/p', 'other bases stay as configured');
    assert.equal(c.oldSiteUrl, 'https://old.veltra.ee');
    assert.equal(resolveConfig(raw, { pageHost: 'localhost' }).apiRoot, 'https://api.veltra.com/api/v2');
    assert.equal(resolveConfig(raw, { pageHost: 'notveltra.ee' }).apiRoot, 'https://api.veltra.com/api/v2');
  });
});

describe('site flags', () => {
  const rows = [
    ['quoted keys and values', 'window.__VLT_CONFIG__={"copyTrading":"on","signupCountryRequired":"true","lineCheckMs":120000,"readyCapMs":2500}', { copyTrading: true, signupCountryRequired: true, lineCheckMs: 120000, readyCapMs: 2500 }],
    ['bare keys', "__VLT_CONFIG__ = { copyTrading: true, signupCountryRequired: 'off', lineCheckMs: '45000' }", { copyTrading: true, signupCountryRequired: false, lineCheckMs: 45000, readyCapMs: 0 }],
    ['off and wrong digit counts', '__VLT_CONFIG__={copyTrading:"off",lineCheckMs:1234,readyCapMs:12345}', { copyTrading: false, signupCountryRequired: false, lineCheckMs: 0, readyCapMs: 0 }],
    ['eight digits are too many', '__VLT_CONFIG__={lineCheckMs:12345678}', { copyTrading: false, signupCountryRequired: false, lineCheckMs: 0, readyCapMs: 0 }],
    ['a value that only begins with "on"', '__VLT_CONFIG__={copyTrading:"online"}', { copyTrading: false, signupCountryRequired: false, lineCheckMs: 0, readyCapMs: 0 }],
    ['a longer key name does not count', '__VLT_CONFIG__={xcopyTrading:"on"}', { copyTrading: false, signupCountryRequired: false, lineCheckMs: 0, readyCapMs: 0 }],
  ];
  for (const [name, text, want] of rows) test(name, () => assert.deepEqual(extractFlags(text), want));

  test('candidates try the twin domain next', () => {
    assert.deepEqual(siteConfigUrls('https://veltra.ee'), ['https://veltra.ee/config.js', 'https://veltra.com/config.js']);
    assert.deepEqual(siteConfigUrls('https://veltra.com'), ['https://veltra.com/config.js', 'https://veltra.ee/config.js']);
    assert.deepEqual(siteConfigUrls('https://site.example.org'), ['https://site.example.org/config.js']);
  });

  function nativePage(answers, { raw = { siteUrl: 'https://veltra.ee' }, stored } = {}) {
    const calls = [];
    const events = [];
    const w = openPage({
      modules: ['00-config.js', '00-copy.js', '00-ready.js'],
      before(win) {
        win.Capacitor = { isNativePlatform: () => true };
        win.__VLT_CONFIG__ = raw;
        if (stored) win.localStorage.setItem('vlt.appflags.v1', JSON.stringify(stored));
        win.fetch = async (url, init) => {
          calls.push({ url, init });
          const a = answers.shift();
          if (a instanceof Error) throw a;
          return { ok: a.status === 200, status: a.status, text: async () => a.body };
        };
        for (const name of ['vlt:appflags', 'vlt:linecheck']) win.addEventListener(name, (e) => events.push([name, plain(e.detail)]));
      },
    });
    return { w, calls, events };
  }

  test('a failing candidate moves on; the flags are stored and applied', async () => {
    const { w, calls, events } = nativePage([{ status: 404, body: '' }, { status: 200, body: '__VLT_CONFIG__={copyTrading:"on",lineCheckMs:90000,readyCapMs:3000}' }]);
    try {
      await flush();
      assert.deepEqual(calls.map((c) => c.url), ['https://veltra.ee/config.js', 'https://veltra.com/config.js']);
      assert.equal(calls[0].init.cache, 'no-store');
      assert.equal(calls[0].init.headers.Accept, 'application/javascript, text/plain');
      const rec = JSON.parse(run(w, 'localStorage.getItem("vlt.appflags.v1")'));
      assert.deepEqual(rec.flags, { copyTrading: true, signupCountryRequired: false, lineCheckMs: 90000, readyCapMs: 3000 });
      assert.ok(rec.at > 0);
      assert.equal(run(w, 'VLT_CONFIG.lineCheckMs'), 90000);
      assert.equal(run(w, 'VLT_CONFIG.copyTrading'), true);
      assert.equal(run(w, 'VLT_CONFIG.readyCapMs'), 0, 'the ready cap waits for the next start');
      assert.deepEqual(events.map((e) => e[0]).sort(), ['vlt:appflags', 'vlt:linecheck']);
    } finally {
      await closePage(w);
    }
  });

  test('a text that is no config.js and a network error leave the stored flags', async () => {
    const stored = { at: 5, flags: { copyTrading: true } };
    const { w, calls, events } = nativePage([{ status: 200, body: 'console.log(1)' }, new TypeError('Failed to fetch')], { stored });
    try {
      await flush();
      assert.equal(calls.length, 2);
      assert.deepEqual(JSON.parse(run(w, 'localStorage.getItem("vlt.appflags.v1")')), stored);
      assert.equal(run(w, 'VLT_CONFIG.copyTrading'), true, 'stored flag of the last start');
      assert.deepEqual(events, []);
    } finally {
      await closePage(w);
    }
  });

  test('a plain browser page fetches nothing', async () => {
    let fetched = 0;
    const w = openPage({ modules: ['00-config.js', '00-copy.js', '00-ready.js'], before: (win) => { win.fetch = async () => { fetched++; throw new Error('no'); }; } });
    try {
      await flush();
      assert.equal(fetched, 0);
    } finally {
      await closePage(w);
    }
  });
});

describe('ready verdict', () => {
  test('cap bounds', () => {
    for (const [v, want] of [[900, 4000], [9000, 4000], [1000, 1000], [8000, 8000], [2500, 2500], [0, 4000], ['3000', 4000]]) assert.equal(capOf(v), want, String(v));
  });

  const all = ['line', 'markets', 'balances', 'ws'];
  const rows = [
    // name, cap, looks [ms, missing], paint [src, ms] | null, want {at, path, partial, missing}
    ['live once markets and balances are there', 4000, [[0, all], [100, ['line', 'ws']], [300, ['ws']]], null, { at: 100, path: 'live', partial: false, missing: ['line', 'ws'] }],
    ['a saved first paint gives cache', 4000, [[0, all], [200, ['balances', 'ws']]], ['saved', 150], { at: 200, path: 'cache', partial: false, missing: ['balances', 'ws'] }],
    ['a live paint does not short-cut', 4000, [[0, all], [200, all], [4000, all]], ['live', 150], { at: 4000, path: 'cap', partial: true, missing: all }],
    ['the cap gives a partial verdict', 1500, [[0, all], [1400, ['ws', 'markets']], [1500, ['ws', 'markets']]], null, { at: 1500, path: 'cap', partial: true, missing: ['ws', 'markets'] }],
  ];
  for (const [name, cap, looks, paint, want] of rows) {
    test(name, () => {
      const tr = readyTracker(cap);
      let rec = null;
      for (const [ms, missing] of looks) {
        // the paint event arrives between the first look and the next
        if (paint && ms > paint[1] && rec === null && !tr.steps.paint) tr.paint(paint[0], paint[1]);
        const r = tr.check(ms, missing, 'gw1');
        if (r) {
          assert.equal(rec, null, 'one verdict only');
          rec = r;
        }
      }
      assert.ok(rec);
      assert.deepEqual({ at: rec.ms, path: rec.path, partial: rec.partial, missing: rec.missing }, want);
      assert.equal(rec.line, 'gw1');
    });
  }

  test('steps keep filling after the verdict, then looks stop', () => {
    const tr = readyTracker(4000);
    tr.check(0, all);
    const rec = tr.check(300, ['ws']);
    assert.equal(rec.path, 'live');
    assert.deepEqual(rec.steps, { line: 300, markets: 300, balances: 300, ws: null, paint: null });
    assert.equal(tr.next(300), 500);
    tr.paint('live', 900);
    tr.paint('saved', 950);
    tr.check(1200, []);
    assert.deepEqual(rec.steps, { line: 300, markets: 300, balances: 300, ws: 1200, paint: 900 });
    assert.equal(tr.next(1200), -1, 'nothing missing and painted');
    const slow = readyTracker(4000);
    slow.check(0, ['ws']);
    assert.equal(slow.next(19999), 500);
    assert.equal(slow.next(20000), -1);
    assert.equal(readyTracker(4000).next(0), 100, 'before the verdict');
  });

  test('the page publishes the verdict with the promise, the state and the event', async () => {
    const w = openPage({
      modules: ['00-config.js', '00-copy.js', '00-ready.js'],
      before(win) {
        win.QO = { markets: [{ id: 'btcusdt-perp', source: 'ws', last: 42000 }], totalStatus: () => ({ ready: true }) };
        win.VLT_WS = { stats: () => ({ state: 'open' }) };
        win.addEventListener('vlt:app-ready', (e) => { win.__seen = e.detail; });
      },
    });
    try {
      const rec = plain(await run(w, 'VLT_APP_READY'));
      assert.equal(rec.path, 'live');
      assert.equal(rec.partial, false);
      assert.deepEqual(rec.missing, []);
      assert.equal(rec.line, 'main');
      assert.deepEqual(plain(run(w, 'VLT_APP_READY_STATE')), rec);
      assert.equal(run(w, 'window.__seen === VLT_APP_READY_STATE'), true);
    } finally {
      await closePage(w);
    }
  });
});

describe('remote switches', () => {
  test('normalising a document', () => {
    const rows = [
      [{ ttl: 10 }, 60],
      [{ ttl: 99999 }, 3600],
      [{ ttl: 0 }, 300],
      [{ ttl: -4 }, 300],
      [{}, 300],
      [{ ttl: 900 }, 900],
    ];
    for (const [doc, ttl] of rows) assert.equal(cleanSwitches(doc).ttl, ttl, JSON.stringify(doc));
    const c = cleanSwitches({ version: 7, switches: { a: { on: true, payload: { x: 1 } }, b: { on: 'yes' }, c: { on: false, payload: [1] }, d: null, e: { on: true, payload: 'x' } } });
    assert.deepEqual(c, { version: 7, ttl: 300, switches: { a: { on: true, payload: { x: 1 } }, c: { on: false, payload: null }, e: { on: true, payload: null } } });
    assert.equal(cleanSwitches({ version: 'x' }).version, 0);
    assert.deepEqual(cleanSwitches(null), { version: 0, ttl: 300, switches: {} });
  });

  test('the cache drops rc_ payloads and refuses large sets', () => {
    const set = { at: 1, version: 1, ttl: 60, switches: { rc_big: { on: true, payload: { k: 'v' } }, plain: { on: false, payload: { k: 'v' } } } };
    assert.deepEqual(JSON.parse(cacheText(set)).switches, { rc_big: { on: true }, plain: { on: false, payload: { k: 'v' } } });
    const big = { at: 1, version: 1, ttl: 60, switches: { x: { on: true, payload: { blob: 'y'.repeat(32100) } } } };
    assert.equal(cacheText(big), null);
  });

  test('changed keys', () => {
    const a = { switches: { x: { on: true, payload: null }, y: { on: true, payload: { n: 1 } }, z: { on: false, payload: null } } };
    const b = { switches: { x: { on: true, payload: null }, y: { on: true, payload: { n: 2 } }, w: { on: true, payload: null }, z: { on: true, payload: null } } };
    assert.deepEqual(changedKeys(a, b).sort(), ['w', 'y', 'z']);
    assert.deepEqual(changedKeys(null, a).sort(), ['x', 'y', 'z']);
    assert.deepEqual(changedKeys(a, a), []);
  });

  function switchPage({ status = 200, body, cache } = {}) {
    const sent = [];
    const w = openPage({
      modules: ['00-config.js', '00-copy.js', '00-ready.js', '01-appswitch.js'],
      before(win) {
        win.__VLT_CONFIG__ = { apiBase: 'https://api.veltra.ee/api/v2' };
        if (cache !== undefined) win.localStorage.setItem('vlt.appswitch.v1', cache);
        win.XMLHttpRequest = class {
          open(method, url) { this.method = method; this.url = url; this.headers = {}; }
          setRequestHeader(k, v) { this.headers[k] = v; }
          send() {
            sent.push(this);
            // the page's own timer, so an answer never lands after the page closed
            win.setTimeout(() => {
              this.status = status;
              this.responseText = typeof body === 'string' ? body : JSON.stringify(body);
              if (status === 0) this.onerror(); else this.onload();
            }, 0);
          }
        };
      },
    });
    return { w, sent };
  }

  test('a fresh set is served, cached and announced', async () => {
    const { w, sent } = switchPage({ body: { version: 3, ttl: 120, switches: { chat: { on: true, payload: { max: 3 } }, rc_x: { on: false, payload: { a: 1 } } } } });
    try {
      run(w, 'window.__keys = []; VLT_APPSWITCH.onChange(() => { throw new Error("broken listener"); }); VLT_APPSWITCH.onChange((k) => __keys.push(k)); addEventListener("vlt:appswitch", (e) => { window.__ev = e.detail.keys; });');
      const reported = [];
      w.addEventListener('error', (e) => reported.push(e.error && e.error.message));
      await flush();
      assert.equal(sent.length, 1);
      assert.equal(sent[0].url, 'https://api.veltra.ee/api/v2/notifications/app-config');
      assert.equal(sent[0].headers.Accept, 'application/json');
      assert.equal(sent[0].timeout, 10000);
      assert.equal(run(w, 'VLT_APPSWITCH.isOn("chat", false)'), true);
      assert.equal(run(w, 'VLT_APPSWITCH.isOn("missing", 1)'), true);
      assert.deepEqual(plain(run(w, 'VLT_APPSWITCH.payload("chat")')), { max: 3 });
      assert.equal(run(w, 'VLT_APPSWITCH.payload("missing")'), null);
      assert.equal(run(w, 'VLT_APPSWITCH.state().source'), 'fresh');
      assert.equal(run(w, 'VLT_APPSWITCH.state().version'), 3);
      assert.deepEqual(plain(run(w, '__keys')).map((k) => k.sort()), [['chat', 'rc_x']]);
      assert.deepEqual(reported, ['broken listener'], 'the failing listener is reported');
      assert.deepEqual(plain(run(w, '__ev')).sort(), ['chat', 'rc_x']);
      const cached = JSON.parse(run(w, 'localStorage.getItem(VLT_APPSWITCH.KEY)'));
      assert.deepEqual(cached.switches.rc_x, { on: false });
      assert.equal(run(w, 'VLT_APPSWITCH.refresh(false)'), false, 'within 30 s of the last request');
      assert.equal(run(w, 'VLT_APPSWITCH.refresh(true)'), true);
    } finally {
      await closePage(w);
    }
  });

  test('a failed request keeps the cached set', async () => {
    const cache = JSON.stringify({ at: 10, version: 2, ttl: 300, switches: { chat: { on: true } } });
    const { w } = switchPage({ status: 503, body: 'busy', cache });
    try {
      await flush();
      assert.deepEqual(plain(run(w, 'VLT_APPSWITCH.state()')), { source: 'cached', at: 10, version: 2 });
      assert.equal(run(w, 'VLT_APPSWITCH.isOn("chat", false)'), true);
      assert.equal(run(w, 'localStorage.getItem(VLT_APPSWITCH.KEY)'), cache);
    } finally {
      await closePage(w);
    }
  });

  test('a cache that does not parse is removed', async () => {
    const { w } = switchPage({ status: 0, cache: '{broken' });
    try {
      assert.equal(run(w, 'localStorage.getItem("vlt.appswitch.v1")'), null);
      assert.equal(run(w, 'VLT_APPSWITCH.state().source'), 'none');
    } finally {
      await closePage(w);
    }
  });
});

describe('step decimals and tiny prices', () => {
  test('dp', () => {
    const rows = [['0.00100', 3], ['1e-4', 4], [0, null], ['0', null], [0.5, 1], ['1', 0], ['10', 0], [' 0.25 ', 2], ['+0.01', 2], ['2.5E-3', 4], ['1e3', 0], ['-0.1', null], ['abc', null], ['', null], [null, null], ['0.0000000000001', 12], [1e-7, 7]];
    for (const [step, want] of rows) assert.equal(dp(step), want, JSON.stringify(step));
    assert.equal(dp('0.0001', 2), 2);
  });
  test('tiny', () => {
    const rows = [['0.0001', '0.0001'], ['0.00001', '0.0₄1'], ['0.0000123', '0.0₄123'], ['-$0.000000456', '-$0.0₆456'], ['0,000001', '0,0₅1'], ['0.00000', '0.00000'], ['0.000000000000012', '0.0₁₃12'], ['1.00001', '1.00001'], ['$12', '$12']];
    for (const [text, want] of rows) assert.equal(tiny(text), want, text);
  });
  test('the page global', async () => {
    const w = openPage({ modules: ['02-stepdp.js'] });
    try {
      assert.equal(run(w, 'VLT_STEPDP.dp("0.001")'), 3);
      assert.equal(run(w, 'VLT_STEPDP.tiny("0.00001")'), '0.0₄1');
    } finally {
      await closePage(w);
    }
  });
});

describe('page helpers', () => {
  test('preconnect once per host, the API one anonymous', async () => {
    const w = openPage({ modules: ['00-config.js', '00-copy.js', '00-ready.js'], before: (win) => { win.__VLT_CONFIG__ = { apiBase: 'https://api.veltra.ee/api/v2', wsUrl: 'wss://ws.veltra.ee/' }; } });
    try {
      const links = plain(run(w, '[...document.querySelectorAll("link[rel=preconnect]")].map((l) => [l.href, l.getAttribute("crossorigin")])'));
      assert.deepEqual(links, [['https://api.veltra.ee/', 'anonymous'], ['https://ws.veltra.ee/', null]]);
    } finally {
      await closePage(w);
    }
  });

  test('VLT_COPY falls back to the copy command', async () => {
    const w = openPage({
      modules: ['00-config.js', '00-copy.js', '00-ready.js'],
      before(win) {
        Object.defineProperty(win.navigator, 'clipboard', { value: { writeText: async () => { throw new Error('denied'); } }, configurable: true });
        win.document.execCommand = (cmd) => { win.__copied = [cmd, win.document.querySelector('textarea').value, win.document.querySelector('textarea').readOnly]; return true; };
      },
    });
    try {
      assert.equal(await run(w, 'VLT_COPY("ord-42")'), true);
      assert.deepEqual(plain(run(w, '__copied')), ['copy', 'ord-42', true]);
      assert.equal(run(w, 'document.querySelectorAll("textarea").length'), 0, 'the helper element is removed');
    } finally {
      await closePage(w);
    }
  });

  test('insets do nothing on the desktop', async () => {
    const w = openPage({ modules: ['03-insets.js'] });
    try {
      assert.equal(run(w, 'VLT_INSETS.syncSat()'), 0);
      assert.equal(run(w, 'document.documentElement.style.getPropertyValue("--sat")'), '');
    } finally {
      await closePage(w);
    }
  });
});
