// Time-driven behaviour of the boot modules under the fake clock: the ready
// cap, the switch refresh plan, the locale-file time limit and the profile
// language's quiet spell.
import { test, describe, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closePage, run } from './lib/page.mjs';
import { installClock } from './lib/clock.mjs';

const plain = (v) => JSON.parse(JSON.stringify(v));
let w;
afterEach(async () => {
  if (w) await closePage(w);
  w = null;
});

function open(modules, before) {
  let clock;
  w = openPage({
    modules,
    before(win) {
      clock = installClock(win);
      if (before) before(win);
    },
  });
  return clock;
}

describe('ready verdict timing', () => {
  const rows = [
    ['a configured cap of 2,000 ms', 2000, 2000],
    ['a cap of 900 ms falls back to 4,000 ms', 900, 4000],
    ['a cap of 9,000 ms falls back to 4,000 ms', 9000, 4000],
  ];
  for (const [name, cap, at] of rows) {
    test(name, async () => {
      const clock = open(['00-config.js', '00-copy.js', '00-ready.js'], (win) => { win.__VLT_CONFIG__ = { readyCapMs: cap }; });
      await clock.tick(at - 100);
      assert.equal(run(w, 'window.VLT_APP_READY_STATE'), undefined);
      await clock.tick(100);
      const rec = plain(run(w, 'VLT_APP_READY_STATE'));
      assert.equal(rec.path, 'cap');
      assert.equal(rec.ms, at);
      assert.deepEqual(rec.missing, ['markets', 'balances', 'ws']);
    });
  }

  test('live data at 300 ms gives a live verdict; steps keep filling after it', async () => {
    const clock = open(['00-config.js', '00-copy.js', '00-ready.js'], (win) => {
      win.QO = { markets: [], totalStatus: () => ({ ready: false }) };
    });
    await clock.tick(300);
    run(w, 'QO.markets.push({ source: "rest", last: 1.5 }); QO.totalStatus = () => ({ ready: true })');
    await clock.tick(100);
    const rec = plain(run(w, 'VLT_APP_READY_STATE'));
    assert.deepEqual([rec.path, rec.partial, rec.ms], ['live', false, 400]);
    run(w, 'VLT_WS = { stats: () => ({ state: "open" }) }; dispatchEvent(new CustomEvent("vlt:first-paint", { detail: { src: "live" } }))');
    await clock.tick(500);
    const later = plain(run(w, 'VLT_APP_READY_STATE.steps'));
    assert.equal(later.ws, 900);
    assert.ok(later.paint >= 400 && later.paint <= 900);
  });
});

describe('switch refresh plan', () => {
  function page({ status = 200, doc = { version: 1, ttl: 120, switches: {} } } = {}) {
    const sent = [];
    const clock = open(['00-config.js', '00-copy.js', '00-ready.js', '01-appswitch.js'], (win) => {
      win.__VLT_CONFIG__ = { apiBase: 'https://api.veltra.ee/api/v2' };
      win.XMLHttpRequest = class {
        open(m, url) { this.url = url; }
        setRequestHeader() {}
        send() {
          sent.push(this.url);
          win.setTimeout(() => {
            this.status = status;
            this.responseText = JSON.stringify(doc);
            this.onload();
          }, 10);
        }
      };
    });
    return { clock, sent };
  }

  test('the next refresh follows the served ttl', async () => {
    const { clock, sent } = page();
    await clock.tick(20);
    assert.equal(sent.length, 1, 'forced at start');
    await clock.tick(119_000);
    assert.equal(sent.length, 1);
    await clock.tick(1_000);
    assert.equal(sent.length, 2, 'forced once the ttl has passed');
  });

  test('a failed request still plans the default 300 s', async () => {
    const { clock, sent } = page({ status: 500 });
    await clock.tick(20);
    await clock.tick(299_000);
    assert.equal(sent.length, 1);
    await clock.tick(1_000);
    assert.equal(sent.length, 2);
  });

  test('a hidden document plans nothing and asks nothing; becoming visible asks again', async () => {
    const { clock, sent } = page();
    run(w, 'Object.defineProperty(document, "visibilityState", { value: "hidden", configurable: true })');
    await clock.tick(600_000);
    assert.equal(sent.length, 0);
    run(w, 'Object.defineProperty(document, "visibilityState", { value: "visible", configurable: true }); document.dispatchEvent(new Event("visibilitychange"))');
    await clock.tick(20);
    assert.equal(sent.length, 1);
    run(w, 'dispatchEvent(new Event("online"))');
    await clock.tick(20);
    assert.equal(sent.length, 2, 'the network coming back forces one');
    run(w, 'dispatchEvent(new Event("vlt:resync"))');
    await clock.tick(20);
    assert.equal(sent.length, 2, 'an unforced refresh within 30 s asks nothing');
  });
});

describe('locale file time limit', () => {
  test('a slow file: English after 6 s, the texts once it arrives', async () => {
    let answer;
    const clock = open(['05-i18n-fmt.js', '05-i18n.js'], (win) => {
      win.localStorage.setItem('vlt:locale', 'ru');
      win.fetch = () => new Promise((r) => { answer = r; });
    });
    run(w, 'window.__log = []; VLT_I18N.whenReady(() => __log.push("ready " + t("action.switch"))); VLT_I18N.onChange((c) => __log.push("change " + c + " " + t("action.switch")))');
    await clock.tick(5_999);
    assert.equal(run(w, 'VLT_I18N.ready'), false);
    await clock.tick(1);
    assert.equal(run(w, 'VLT_I18N.ready'), true);
    assert.deepEqual(plain(run(w, '__log')), ['ready Switch', 'change ru Switch']);
    answer({ ok: true, status: 200, json: async () => ({ 'action.switch': 'Переключить' }) });
    await clock.tick(0);
    assert.deepEqual(plain(run(w, '__log')).slice(2), ['change ru Переключить']);
    assert.ok(run(w, 'localStorage.getItem("vlt:locale-dict:ru")'));
  });
});

describe('profile language timing', () => {
  test('sync runs 1.5 s after start; user changes are pushed after 600 ms of quiet', async () => {
    const calls = [];
    const profile = { uid: 'U1', data: '{"language":"en"}' };
    const clock = open(['05-i18n-fmt.js', '05-i18n.js', '05-i18n-proflang.js'], (win) => {
      win.localStorage.setItem('vlt:locale:acct', 'U1');
      win.localStorage.setItem('vlt:locale:synced', 'en');
      win.fetch = async () => ({ ok: true, status: 200, json: async () => ({}) });
      win.VLT_HTTP = {
        session: { isAuthed: true },
        barong: {
          get: async (p) => { calls.push('GET ' + p); return { ...profile }; },
          put: async (p, body) => { calls.push('PUT ' + JSON.parse(body.data).language); profile.data = body.data; return {}; },
        },
      };
    });
    await clock.tick(1_499);
    assert.deepEqual(calls, []);
    await clock.tick(1);
    assert.deepEqual(calls, ['GET /resource/users/me']);
    run(w, 'VLT_I18N.addLocale("tr", {}); VLT_I18N.addLocale("fa", {}); VLT_I18N.switchTo("tr")');
    await clock.tick(400);
    run(w, 'VLT_I18N.switchTo("fa")');
    await clock.tick(599);
    assert.equal(calls.filter((c) => c.startsWith('PUT')).length, 0);
    await clock.tick(1);
    assert.deepEqual(calls.filter((c) => c.startsWith('PUT')), ['PUT fa']);
  });
});

describe('profile language: what is not a user change', () => {
  // Neither the stored language's file arriving nor a table being added is a
  // choice by the user: pushing it would overwrite a language chosen on
  // another device before the start-up sync could bring it here.
  const rows = [
    ['the stored language file arriving', (win) => {}],
    ['a table added for the current language', (win) => run(w, 'VLT_I18N.addLocale("tr", {"action.switch": "Değiştir"})')],
  ];
  for (const [name, poke] of rows) {
    test(name, async () => {
      const calls = [];
      const profile = { uid: 'U1', data: '{"language":"ru"}' };
      const clock = open(['05-i18n-fmt.js', '05-i18n.js', '05-i18n-proflang.js'], (win) => {
        win.localStorage.setItem('vlt:locale', 'tr');
        win.localStorage.setItem('vlt:locale:acct', 'U1');
        win.localStorage.setItem('vlt:locale:synced', 'tr');
        win.fetch = (url) => new Promise((r) => win.setTimeout(() => r({ ok: true, status: 200, json: async () => ({ 'action.switch': String(url) }) }), 300));
        win.VLT_HTTP = {
          session: { isAuthed: true },
          barong: {
            get: async (p) => { calls.push('GET ' + p); return { ...profile }; },
            put: async (p, body) => { calls.push('PUT ' + JSON.parse(body.data).language); profile.data = body.data; return {}; },
          },
        };
      });
      await clock.tick(400);
      poke(w);
      await clock.tick(1_100);
      await clock.tick(1_000);
      assert.deepEqual(calls.filter((c) => c.startsWith('PUT')), []);
      assert.equal(run(w, 'VLT_I18N.locale'), 'ru');
    });
  }
});
