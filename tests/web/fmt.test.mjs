import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closePage, run } from './lib/page.mjs';
import { installClock } from './lib/clock.mjs';

const plain = (v) => JSON.parse(JSON.stringify(v));
const pages = [];
function open(opts = {}) {
  const w = openPage({
    modules: ['05-i18n-fmt.js', '05-i18n.js', '05-i18n-proflang.js'],
    ...opts,
    before(win) {
      win.fetch = async () => ({ ok: true, status: 200, json: async () => ({}) });
      if (opts.before) opts.before(win);
    },
  });
  pages.push(w);
  return w;
}
after(async () => {
  for (const w of pages) await closePage(w);
});

describe('VLT_FMT', () => {
  const savedTz = process.env.TZ;
  after(() => {
    if (savedTz === undefined) delete process.env.TZ;
    else process.env.TZ = savedTz;
  });
  // 2026-03-05 21:04:09 UTC
  const T = Date.UTC(2026, 2, 5, 21, 4, 9);
  const rows = [
    ['UTC', '2026-03-05 21:04:09', 'UTC'],
    ['Asia/Tehran', '2026-03-06 00:34:09', 'UTC+3:30'],
    ['Asia/Kolkata', '2026-03-06 02:34:09', 'UTC+5:30'],
    ['America/New_York', '2026-03-05 16:04:09', 'UTC-5'],
    ['America/St_Johns', '2026-03-05 17:34:09', 'UTC-3:30'],
    ['Asia/Kathmandu', '2026-03-06 02:49:09', 'UTC+5:45'],
  ];
  for (const [tz, stamp, zone] of rows) {
    test(`stamp and zone in ${tz}`, () => {
      process.env.TZ = tz;
      const w = open();
      assert.equal(run(w, `VLT_FMT.stamp(${T})`), stamp);
      assert.equal(run(w, `VLT_FMT.stamp(${T}, { sec: false })`), stamp.slice(0, 16));
      assert.equal(run(w, `VLT_FMT.stamp(${T}, { date: false })`), stamp.slice(11));
      assert.equal(run(w, `VLT_FMT.tz(${T})`), zone);
    });
  }

  test('summer time changes the zone text', () => {
    process.env.TZ = 'America/St_Johns';
    const w = open();
    assert.equal(run(w, `VLT_FMT.tz(${Date.UTC(2026, 6, 1)})`), 'UTC-2:30');
    process.env.TZ = 'Europe/Berlin';
    assert.equal(run(w, `VLT_FMT.tz(${Date.UTC(2026, 6, 1)})`), 'UTC+2');
    assert.equal(run(w, `VLT_FMT.tz(${Date.UTC(2026, 0, 1)})`), 'UTC+1');
    process.env.TZ = 'UTC';
  });

  test('invalid times read as a dash; right-to-left stamps read left to right', () => {
    process.env.TZ = 'UTC';
    const w = open();
    for (const v of ['"soon"', 'NaN', 'null', 'undefined']) assert.equal(run(w, `VLT_FMT.stamp(${v})`), '—', v);
    run(w, 'VLT_I18N.addLocale("ar", {}); VLT_I18N.setLocale("ar")');
    assert.equal(run(w, `VLT_FMT.stamp(${T})`), '\u20662026-03-05 21:04:09\u2069');
  });

  test('numbers keep Latin digits in every language', () => {
    const w = open();
    const rows = [
      ['en', 'VLT_FMT.num(1234.5)', '1,234.5'],
      ['en', 'VLT_FMT.num(1234.5, {}, "de-DE")', '1.234,5'],
      ['en', 'VLT_FMT.pct(0.12345)', '12.35%'],
      ['en', 'VLT_FMT.compact(1530000)', '1.5M'],
      ['en', 'VLT_FMT.input(1234567.125)', '1234567.125'],
      ['en', 'VLT_FMT.num("x")', '—'],
      ['fa', 'VLT_FMT.num(1234.5)', '1,234.5'],
      ['fa', 'VLT_FMT.locale()', 'fa-IR'],
      ['ar', 'VLT_FMT.num(1234.5)', '1,234.5'],
      ['ar', 'VLT_FMT.input(1234.5)', '1234.5'],
      ['ru', 'VLT_FMT.num(1234.5)', '1\u00a0234,5'],
      ['en-XA', 'VLT_FMT.locale("en-GB")', 'en-GB'],
      ['en', 'VLT_FMT.list(["a", "b", "c"])', 'a, b, and c'],
      ['en', 'VLT_FMT.relative(-1, "day")', 'yesterday'],
      ['en', 'VLT_FMT.NATIVE_DIGITS.size', 0],
    ];
    for (const [code, expr, want] of rows) {
      run(w, `VLT_I18N.addLocale(${JSON.stringify(code)}, {}); VLT_I18N.setLocale(${JSON.stringify(code)})`);
      const got = run(w, expr);
      if (['fa', 'ar'].includes(code) && typeof got === 'string') assert.doesNotMatch(got, /[\u0660-\u0669\u06F0-\u06F9]/, expr);
      assert.equal(got, want, `${code}: ${expr}`);
    }
    run(w, 'VLT_I18N.setLocale("fa")');
    assert.match(run(w, `VLT_FMT.date(${T}, { year: "numeric" })`), /^2026/, 'Gregorian year in Persian');
    assert.equal(run(w, 'VLT_I18N.fmt === VLT_FMT'), true);
  });
});

describe('profile language', () => {
  // A signed-in page whose identity service holds `profile` (the user record).
  function profilePage({ local, synced, acct, profile, current }) {
    const calls = [];
    let clock;
    const w = open({
      before(win) {
        clock = installClock(win);
        if (local) win.localStorage.setItem('vlt:locale', local);
        if (synced) win.localStorage.setItem('vlt:locale:synced', synced);
        if (acct) win.localStorage.setItem('vlt:locale:acct', acct);
        win.VLT_HTTP = {
          session: { isAuthed: true },
          barong: {
            get: async (path) => {
              calls.push(['GET', path]);
              return JSON.parse(JSON.stringify(profile));
            },
            put: async (path, body) => {
              calls.push(['PUT', path, body]);
              profile.data = body.data;
              return {};
            },
          },
        };
      },
    });
    if (current) run(w, `VLT_I18N.addLocale(${JSON.stringify(current)}, {}); VLT_I18N.setLocale(${JSON.stringify(current)})`);
    return { w, calls, clock };
  }

  const rows = [
    // name, local L, synced S, seen user, profile P, want: pushed code | 'switch:X' | 'remember'
    { name: 'the local choice is newer than the profile', L: 'tr', S: 'ru', seen: true, P: 'ru', want: 'push:tr' },
    { name: 'a new user on this device gets the local choice', L: 'tr', S: null, seen: false, P: 'ru', want: 'push:tr' },
    { name: 'a new user whose profile already agrees is remembered', L: 'tr', S: null, seen: false, P: 'tr', want: 'remember' },
    { name: 'the profile changed elsewhere: switch to it', L: 'tr', S: 'tr', seen: true, P: 'fa', want: 'switch:fa' },
    { name: 'no local choice, the profile has one', L: null, S: null, seen: false, P: 'ar', want: 'switch:ar' },
    { name: 'no profile language: push the local one', L: 'es', S: 'es', seen: true, P: null, want: 'push:es' },
    { name: 'all agree: nothing is written', L: 'ru', S: 'ru', seen: true, P: 'ru', want: 'remember' },
    { name: 'an unknown profile language counts as none', L: 'ru', S: 'ru', seen: true, P: 'xx', want: 'push:ru' },
  ];
  for (const r of rows) {
    test(r.name, async () => {
      const profile = { uid: 'U7', data: JSON.stringify(r.P ? { language: r.P, theme: 'dark' } : { theme: 'dark' }) };
      const { w, calls, clock } = profilePage({ local: r.L, synced: r.S, acct: r.seen ? 'U7' : null, profile, current: r.L });
      await clock.tick(0);
      assert.equal(await run(w, 'VLT_PROFLANG.sync()'), true);
      const puts = calls.filter((c) => c[0] === 'PUT');
      if (r.want.startsWith('push:')) {
        const code = r.want.slice(5);
        assert.equal(puts.length, 1);
        assert.equal(puts[0][1], '/resource/users/me');
        assert.deepEqual(JSON.parse(puts[0][2].data), { theme: 'dark', language: code }, 'other profile data is kept');
        assert.equal(run(w, 'localStorage.getItem("vlt:locale:synced")'), code);
        assert.equal(run(w, 'localStorage.getItem("vlt:locale:acct")'), 'U7');
      } else if (r.want.startsWith('switch:')) {
        const code = r.want.slice(7);
        assert.equal(puts.length, 0);
        assert.equal(run(w, 'VLT_I18N.locale'), code);
        assert.equal(run(w, 'localStorage.getItem("vlt:locale:synced")'), code);
        assert.equal(run(w, 'localStorage.getItem("vlt:locale:acct")'), 'U7');
        await clock.tick(700);
        assert.equal(calls.filter((c) => c[0] === 'PUT').length, 0, 'a switch made by sync is not pushed back');
      } else {
        assert.equal(puts.length, 0);
        assert.equal(run(w, 'localStorage.getItem("vlt:locale:acct")'), 'U7');
      }
    });
  }

  test('profile data forms', () => {
    const w = open();
    const rows = [
      ['{ language: "ru" }', { language: 'ru' }],
      ['"{\\"language\\":\\"tr\\"}"', { language: 'tr' }],
      ['"not json"', null],
      ['"[1,2]"', null],
      ['42', null],
      ['null', null],
    ];
    for (const [expr, want] of rows) assert.deepEqual(plain(run(w, `VLT_PROFLANG.parseData(${expr})`)), want, expr);
    assert.deepEqual(plain(run(w, 'VLT_PROFLANG.mergeLanguage(\'{"a":1}\', "fa")')), { a: 1, language: 'fa' });
    assert.deepEqual(plain(run(w, 'VLT_PROFLANG.mergeLanguage("", "fa")')), { language: 'fa' });
    assert.equal(run(w, 'VLT_PROFLANG.mergeLanguage("free text", "fa")'), null, 'unusable data is not overwritten');
  });

  test('push skips unknown codes and an equal profile; a user change is pushed after a quiet spell', async () => {
    const profile = { uid: 9, data: { language: 'ru' } };
    const { w, calls, clock } = profilePage({ local: null, profile });
    assert.equal(await run(w, 'VLT_PROFLANG.push("de")'), false);
    assert.equal(await run(w, 'VLT_PROFLANG.push("ru")'), true);
    assert.equal(calls.filter((c) => c[0] === 'PUT').length, 0);
    await clock.tick(0);
    run(w, 'VLT_I18N.addLocale("tr", {}); VLT_I18N.switchTo("fa"); VLT_I18N.addLocale("fa", {}); VLT_I18N.switchTo("tr")');
    await clock.tick(599);
    assert.equal(calls.filter((c) => c[0] === 'PUT').length, 0, 'nothing before 600 ms of quiet');
    await clock.tick(1);
    const puts = calls.filter((c) => c[0] === 'PUT');
    assert.equal(puts.length, 1, 'one push for the last choice');
    assert.equal(JSON.parse(puts[0][2].data).language, 'tr');
  });
});
