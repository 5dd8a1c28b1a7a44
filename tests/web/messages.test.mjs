// Server messages: error codes as our texts, English refusals read as codes,
// scrubbed server texts, and the server's message catalogue with its cache,
// refresh rules and missing-code reports.
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { openPage, closePage, root } from './lib/page.mjs';
import { installClock } from './lib/clock.mjs';
import { KEYS, scrub, classify } from '../../web/lib/internal/msg.js';
import { normLang, fill } from '../../web/lib/internal/msgcat.js';

const EN = JSON.parse(readFileSync(join(root, 'web/lib/internal/en.json'), 'utf8'));
const HELP = 'https://api.veltra.ee/api/v2/help';

// A page whose fetch answers catalogue requests from a script:
// each entry {status, etag, texts} or an Error; reports answer with the
// statuses of `seen` (else 200); other addresses answer {}.
const pages = [];
function page({ script = [], seen = [], storage = {}, config = { help: HELP, msgBrand: 'pro' }, url } = {}) {
  const calls = [];
  let clock;
  const w = openPage({
    url,
    modules: ['05-i18n-fmt.js', '05-i18n.js', '62-msg.js'],
    before(win) {
      clock = installClock(win);
      for (const [k, v] of Object.entries(storage)) win.localStorage.setItem(k, v);
      win.VLT_CONFIG = config;
      win.fetch = async (address, init = {}) => {
        const u = String(address);
        if (!u.startsWith(HELP)) return { ok: true, status: 200, json: async () => ({}), headers: { get: () => null } };
        calls.push({ url: u, init });
        if (u.endsWith('/seen')) {
          const s = seen.length ? seen.shift() : 200;
          if (s instanceof Error) throw s;
          return { ok: s < 300, status: s, json: async () => ({}), headers: { get: () => null } };
        }
        const s = script.length ? script.shift() : new Error('offline');
        if (s instanceof Error) throw s;
        return {
          ok: s.status >= 200 && s.status < 300,
          status: s.status,
          json: async () => ({ texts: s.texts }),
          headers: { get: (h) => (h.toLowerCase() === 'etag' ? s.etag || null : null) },
        };
      };
    },
  });
  pages.push(w);
  return { w, clock, calls, reads: () => calls.filter((c) => !c.url.endsWith('/seen')) };
}
after(async () => {
  for (const w of pages) await closePage(w);
});

describe('codes and their texts', () => {
  test('69 codes, each with an English text and one in every language', () => {
    assert.equal(Object.keys(KEYS).length, 69);
    const named = {
      client_update_required: 'msg.clientUpdateRequired', open_in_pro: 'msg.clientUpdateRequired', position_mode_bonus_held: 'pro.pmw.bonus',
      insufficient_margin: 'trade.insufficient', outcome_unknown: 'pro.t.unknown', sign_in_required: 'pro.g.signin', market_closed: 'pro.g.closed',
      stop_wrong_side: 'pro.tk.slSide', reason_liquidated: 'pro.cr.liq', generic: 'error.generic', size_below_min: 'pro.code.size_below_min',
    };
    for (const [code, key] of Object.entries(named)) assert.equal(KEYS[code], key, code);
    assert.equal(EN['msg.clientUpdateRequired'], 'Open this account in Pro to trade it.');
    assert.equal(EN['error.generic'], 'Something went wrong. Please try again.');
    const missing = Object.entries(KEYS).filter(([, key]) => typeof EN[key] !== 'string').map(([c]) => c);
    assert.deepEqual(missing, [], 'codes without an English text');
    for (const code of ['ar', 'es', 'fa', 'pt', 'ru', 'tr', 'zh-Hans']) {
      const table = JSON.parse(readFileSync(join(root, 'www/locales', code + '.json'), 'utf8'));
      const untranslated = [...new Set(Object.values(KEYS))].filter((key) => typeof table[key] !== 'string');
      assert.deepEqual(untranslated, [], `${code} lacks code texts`);
    }
  });

  test('the order refusal texts read as written', () => {
    const rows = [
      ['position_not_found', 'This position is already closed.'],
      ['leverage_below_leg', 'Leverage {lev}x is too low for your open position. Add margin or reduce it first.'],
      ['leverage_exceeds_limit', 'The maximum leverage here is {max}x.'],
      ['insufficient_margin', 'Insufficient balance'],
      ['reduce_only_conflict', "This order opens a position, so it can't be reduce-only."],
      ['margin_call_opens_blocked', 'Margin call: new positions are blocked until the margin level recovers.'],
      ['isolated_not_supported_in_mode', 'Two-way and Multi accounts use cross margin only.'],
    ];
    for (const [code, text] of rows) assert.equal(EN[KEYS[code]], text, code);
  });

  test('scrubbing identifiers out of server texts', () => {
    const rows = [
      ['Order 48213 (order id 7c9e6679-7425-40de-944b-e07fc1f90ae7) failed', 'Order failed'],
      ['Position #1234 is closed .', 'Position is closed.'],
      ["Ticket 'AB12CD34EF56' expired", 'Ticket expired'],
      ['Request 7c9e6679-7425-40de-944b-e07fc1f90ae7 timed out', 'Request timed out'],
      ['Cancel (order: 99812) not allowed , sorry', 'Cancel not allowed, sorry'],
      ['Order 7 failed', 'Order 7 failed'],
      ['Price (in USDT) too far', 'Price (in USDT) too far'],
      ["Code 'short' unknown", "Code 'short' unknown"],
    ];
    for (const [text, want] of rows) assert.equal(scrub(text), want, text);
  });

  test('reading an error as a code', () => {
    const err = (status, data, message = 'Request failed') => Object.assign(new Error(message), { status, data });
    const rows = [
      ['an old client', err(426, {}), { code: 'open_in_pro', params: {} }],
      ['update required', err(400, { code: 'client_update_required' }), { code: 'open_in_pro', params: {} }],
      ['mode blocked by a bonus', err(409, { code: 'position_mode_not_allowed', error: JSON.stringify({ message: 'Not now', blockers: [{ code: 'position_mode_bonus_held' }] }) }), { code: 'position_mode_bonus_held', params: {}, text: 'Not now' }],
      ['mode blocked otherwise', err(409, { code: 'position_mode_not_allowed', error: '{"message":"Not now","blockers":[{"code":"open_orders"}]}' }), { code: 'position_mode_not_allowed', params: {}, text: 'Not now' }],
      ['leverage over the limit', err(400, { code: 'leverage_exceeds_limit', error: 'leverage 150 exceeds maximum allowed 99.6 for tier' }), { code: 'leverage_exceeds_limit', params: { max: 100 } }],
      ['leverage over an unnamed limit', err(400, { code: 'leverage_exceeds_limit', error: 'too much' }), { code: 'generic', params: {}, text: 'too much' }],
      ['lowering leverage below a leg', err(400, { code: 'invalid_request', error: 'Cannot lower leverage to 20x while a position is open' }), { code: 'leverage_below_leg', params: { lev: 20 } }],
      ['tp/sl on an order', err(400, { error: 'take_profit / stop_loss on an order is not supported' }), { code: 'tpsl_attach_not_supported', params: {} }],
      ['below the minimum size', err(400, { code: 'invalid_request', error: 'Quantity is below the minimum order size' }), { code: 'size_too_small', params: {} }],
      ['limit without price', err(400, {}, 'price required for limit orders'), { code: 'price_required', params: {} }],
      ['a known code', err(400, { code: 'market_closed', params: { m: 'BTC' } }), { code: 'market_closed', params: { m: 'BTC' } }],
      ['an unknown code', err(400, { code: 'weird_thing' }), null],
      ['an invalid request of another kind', err(400, { code: 'invalid_request', error: 'bad field' }), null],
      ['nothing', null, null],
    ];
    for (const [what, e, want] of rows) {
      const got = classify(e);
      if (want === null) assert.equal(got, null, what);
      else for (const [k, v] of Object.entries(want)) assert.deepEqual(got[k], v, `${what}: ${k}`);
    }
  });
});

describe('VLT_MSG in the page', () => {
  test('catalogue first, then our texts, then a presentable server text, then the generic text', () => {
    const { w } = page({ storage: { 'msgcat:v1:en:pro': JSON.stringify({ etag: 'a', at: 1, texts: { market_closed: '{m} is shut ({t}).', leverage_exceeds_limit: 'Max {max}x here.' } }) } });
    const M = w.VLT_MSG;
    const rows = [
      [['market_closed', { m: 'BTC', t: 'holiday' }], 'BTC is shut (holiday).'],
      [['market_closed', { m: 'BTC' }], 'BTC is closed right now.', 'a strict fill that fails falls back to our text'],
      [['leverage_exceeds_limit', { max: 50 }], 'Max 50x here.'],
      [['leverage_below_leg', { lev: 20 }], 'Leverage 20x is too low for your open position. Add margin or reduce it first.'],
      [['client_update_required'], 'Open this account in Pro to trade it.'],
      [['unknown_code', {}, 'Order 4821 failed (order id 7c9e6679-7425-40de-944b-e07fc1f90ae7)'], 'Order failed'],
      [['unknown_code', {}, 'some.bare_identifier'], 'Something went wrong. Please try again.'],
      [['unknown_code', {}, 'x'.repeat(221)], 'Something went wrong. Please try again.'],
      [['', {}, ''], 'Something went wrong. Please try again.'],
    ];
    for (const [args, want, why] of rows) assert.equal(M(...args), want, why || JSON.stringify(args));
    assert.equal(M.text('close_below_min'), null, 'no text of its own: the caller keeps its own');
    assert.equal(M.text('size_below_min', { a: '0.1 BTC' }), 'The smallest order is 0.1 BTC.');
  });

  test('server texts and catalogue templates stay text', () => {
    const evil = '<img src=x onerror="window.__pwned=1">';
    const { w } = page({ storage: { 'msgcat:v1:en:pro': JSON.stringify({ etag: 'a', at: 1, texts: { order_rejected: '<b>{why}</b> refused' } }) } });
    const text = w.VLT_MSG('order_rejected', { why: evil });
    assert.equal(text, `<b>${evil}</b> refused`);
    const host = w.document.createElement('div');
    host.textContent = text;
    assert.equal(host.querySelector('img, b'), null);
  });

  test('errors as texts, inside and outside the terminal', () => {
    const err = (status, data, message = 'Request failed') => Object.assign(new Error(message), { status, data });
    const inside = page({ storage: { 'msgcat:v1:en:pro': JSON.stringify({ etag: 'a', at: 1, texts: { odd_code: 'An odd refusal.' } }) } }).w.VLT_MSG;
    const rows = [
      [err(400, { code: 'invalid_request', error: 'cannot lower leverage to 20x' }), undefined, 'Leverage 20x is too low for your open position. Add margin or reduce it first.'],
      [err(426, {}), 'Fallback text', 'Open this account in Pro to trade it.'],
      [err(400, { code: 'odd_code' }), 'Fallback text', 'An odd refusal.'],
      [err(400, { code: 'other_code' }, 'Position 1234 cannot move'), undefined, 'Position cannot move'],
      [err(400, { code: 'other_code' }, 'Position 1234 cannot move'), 'Try another price', 'Try another price'],
      [err(400, { code: 'other_code' }, 'other_code'), undefined, 'Something went wrong. Please try again.'],
    ];
    for (const [e, fb, want] of rows) assert.equal(inside.fromError(e, fb), want, `${e.message} / ${fb}`);
    const outside = page({ url: 'https://www.veltra.ee/spot' }).w.VLT_MSG;
    assert.equal(outside.fromError(err(426, {}), 'Their own text'), 'Their own text', 'outside the terminal a given fallback stands');
    assert.equal(outside.fromError(err(426, {})), 'Open this account in Pro to trade it.');
  });
});

describe('message catalogue', () => {
  test('language tags', () => {
    const rows = [
      ['en-US', 'en'], ['fa_IR', 'fa'], ['zh', 'zh-Hans'], ['zh-CN', 'zh-Hans'], ['zh-hans', 'zh-Hans'], ['ZH-SG', 'zh-Hans'], ['zh-my', 'zh-Hans'],
      ['zh-TW', 'en'], ['zh-Hant', 'en'], ['pt-BR', 'pt'], ['de', 'en'], ['', 'en'], [null, 'en'],
    ];
    for (const [tag, want] of rows) assert.equal(normLang(tag), want, String(tag));
    const { w } = page();
    w.document.documentElement.lang = 'ru';
    assert.equal(w.VLT_MSGCAT.normLang(), 'en', 'the current language comes before the document\'s');
    assert.equal(w.VLT_MSGCAT.normLang('zh_CN'), 'zh-Hans');
  });

  test('filling templates', () => {
    const rows = [
      ['{{literal}} and {name}', { name: 'x' }, true, '{literal} and x'],
      ['Size {a} ({b})', { a: 1 }, true, null],
      ['Size {a} ({b}) .', { a: 1 }, false, 'Size 1.'],
      ['Set [{x}] now !', {}, false, 'Set now!'],
      ['{a}', { a: '' }, false, null],
      ['  {a}  ', { a: 0 }, true, '0'],
      ['{9bad} stays', {}, true, '{9bad} stays'],
      [42, {}, true, null],
    ];
    for (const [tpl, params, strict, want] of rows) assert.equal(fill(tpl, params, strict), want, `${tpl} ${strict ? 'strict' : 'lenient'}`);
  });

  test('a refresh stores the catalogue with its entity tag; 304 keeps it quietly; a changed tag tells listeners', async () => {
    const { w, clock, reads } = page({
      script: [
        { status: 200, etag: 'W/"v1"', texts: { market_closed: 'Shut: {m}.', 'bad key!': 'x', num: 5 } },
        { status: 304 },
        { status: 200, etag: '"v2"', texts: { market_closed: 'Closed: {m}.' } },
      ],
    });
    const C = w.VLT_MSGCAT;
    let told = 0;
    const off = C.onChange(() => told++);
    await clock.tick(1500);
    assert.equal(reads().length, 1, 'the first read 1.5 s after load');
    assert.equal(reads()[0].url, HELP + '/messages?lang=en&brand=pro');
    assert.equal(reads()[0].init.headers.Accept, 'application/json');
    assert.equal(reads()[0].init.credentials, 'omit');
    assert.equal(await C.ready(), true);
    assert.equal(told, 1);
    assert.deepEqual(JSON.parse(w.localStorage.getItem('msgcat:v1:en:pro')).texts, { market_closed: 'Shut: {m}.' }, 'only usable entries are kept');
    assert.deepEqual({ ...C.state(), at: 0 }, { lang: 'en', have: true, etag: 'v1', count: 1, at: 0, endpoint: HELP + '/messages', failed: false });
    assert.equal(C.get('market_closed', { m: 'ETH' }), 'Shut: ETH.');

    await C.refresh(false);
    assert.equal(reads().length, 1, 'an unforced refresh within 30 s reads nothing');
    await clock.tick(30000);
    await C.refresh(false);
    assert.equal(reads()[1].url, HELP + '/messages?lang=en&brand=pro&v=v1');
    assert.equal(told, 1, 'a 304 does not tell the listeners');
    assert.equal(C.get('market_closed', { m: 'ETH' }), 'Shut: ETH.');

    await C.refresh(true);
    assert.equal(told, 2);
    assert.equal(C.get('market_closed', { m: 'ETH' }), 'Closed: ETH.');
    off();
  });

  test('failures keep the cached catalogue and wait ten minutes', async () => {
    const cached = JSON.stringify({ etag: 'old', at: 5, texts: { no_orders: 'Nothing open.' } });
    const { w, clock, reads } = page({ storage: { 'msgcat:v1:en:pro': cached }, script: [{ status: 500 }, new Error('reset'), { status: 200, etag: 'x', texts: 'nope' }, { status: 200, etag: 'n', texts: { no_orders: 'None.' } }] });
    const C = w.VLT_MSGCAT;
    await clock.tick(1500);
    assert.equal(C.state().failed, true);
    assert.equal(C.msg('no_orders'), 'Nothing open.');
    await clock.tick(30000);
    await C.refresh(false);
    assert.equal(reads().length, 1, 'no second try within ten minutes of a failure');
    await C.refresh(true);
    await C.refresh(true);
    assert.equal(reads().length, 3);
    assert.equal(C.msg('no_orders'), 'Nothing open.', 'an answer without texts keeps the cache');
    assert.equal(w.localStorage.getItem('msgcat:v1:en:pro'), cached);
    await clock.tick(600000);
    await C.refresh(false);
    assert.equal(C.msg('no_orders'), 'None.');
    assert.equal(C.state().failed, false);
  });

  test('a read that takes too long is aborted after 3 s', async () => {
    const { w, clock } = page();
    let aborted = false;
    w.fetch = (u, init) => new Promise((_, reject) => {
      init.signal.addEventListener('abort', () => { aborted = true; reject(new Error('aborted')); });
    });
    const p = w.VLT_MSGCAT.refresh(true);
    await clock.tick(2999);
    assert.equal(aborted, false);
    await clock.tick(1);
    await p;
    assert.equal(aborted, true);
    assert.equal(w.VLT_MSGCAT.state().failed, true);
  });

  test('a catalogue too large for storage stays in memory only', async () => {
    const big = { huge: 'x'.repeat(200001) };
    const { w, clock } = page({ script: [{ status: 200, etag: 'b', texts: big }] });
    await clock.tick(1500);
    assert.equal(w.localStorage.getItem('msgcat:v1:en:pro'), null);
    assert.equal(w.VLT_MSGCAT.state().count, 1);
  });

  test('msg: the template, built-in texts, a lenient fallback, and missing codes reported in batches', async () => {
    const { w, clock, calls } = page({
      storage: { 'msgcat:v1:en:pro': JSON.stringify({ etag: 'e', at: 1, texts: { hello: 'Hi {name}.', unknown_error: 'Our generic.' } }) },
      script: [{ status: 304 }, { status: 304 }],
    });
    const C = w.VLT_MSGCAT;
    const rows = [
      [['hello', { name: 'Ann' }], 'Hi Ann.'],
      [['network_error'], 'Network problem. Check your connection and try again.'],
      [['session_expired'], 'Your session has ended. Please sign in again.'],
      [['c1', { n: 3 }, 'Closed {n} of {m} (now) .'], 'Closed 3 of (now).'],
      [['c2', {}, 'c2'], 'Our generic.'],
      [['c3', {}, 'undefined'], 'Our generic.'],
      [['c4', {}, '[object Object]'], 'Our generic.'],
      [['c5', {}, 'bare_identifier'], 'Our generic.'],
      [['c6', {}, 'A long server sentence. '.repeat(10)], 'Our generic.'],
    ];
    for (const [args, want] of rows) assert.equal(C.msg(...args), want, JSON.stringify(args));
    for (let i = 0; i < 25; i++) C.msg('m' + i);
    C.msg('c1');
    const seen = () => calls.filter((c) => c.url.endsWith('/seen'));
    await clock.tick(4999);
    assert.equal(seen().length, 0);
    await clock.tick(1);
    assert.equal(seen().length, 1);
    const first = JSON.parse(seen()[0].init.body);
    assert.equal(first.src, 'web');
    assert.equal(first.codes.length, 20);
    assert.deepEqual(first.codes[0], { code: 'network_error', lang: 'en' });
    assert.equal(seen()[0].init.headers['Content-Type'], 'text/plain');
    assert.equal(seen()[0].init.keepalive, true);
    await clock.tick(5000);
    assert.equal(JSON.parse(seen()[1].init.body).codes.length, 13, 'each code once: 33 reported in all');
    await clock.tick(5000);
    assert.equal(seen().length, 2);
  });

  test('a failed report stops reporting for the page', async () => {
    const { w, clock, calls } = page({ storage: { 'msgcat:v1:en:pro': JSON.stringify({ etag: 'e', at: 1, texts: {} }) }, seen: [500] });
    w.VLT_MSGCAT.msg('a1');
    await clock.tick(5000);
    w.VLT_MSGCAT.msg('a2');
    await clock.tick(20000);
    assert.equal(calls.filter((c) => c.url.endsWith('/seen')).length, 1);
  });

  test('no catalogue: a look-up asks for one 50 ms later; no help service: nothing is read', async () => {
    const { w, clock, reads } = page({ script: [{ status: 200, etag: 'z', texts: { generic: 'From the server.' } }] });
    assert.equal(w.VLT_MSGCAT.get('generic'), null);
    await clock.tick(50);
    assert.equal(reads().length, 1);
    assert.equal(w.VLT_MSG('generic'), 'From the server.');

    const none = page({ config: {} });
    await none.clock.tick(400000);
    assert.equal(none.calls.length, 0);
    assert.equal(none.w.VLT_MSGCAT.state().endpoint, '');
  });

  test('triggers: visible again, back online (forced), resync, and a language change', async () => {
    const ok = (etag) => ({ status: 200, etag, texts: { generic: 'g ' + etag } });
    const { w, clock, reads } = page({ script: [ok('1'), ok('2'), ok('3'), ok('4'), ok('5')] });
    let told = 0;
    w.VLT_MSGCAT.onChange(() => told++);
    await clock.tick(1500);
    assert.equal(reads().length, 1);
    w.dispatchEvent(new w.Event('online'));
    await clock.tick(0);
    assert.equal(reads().length, 2, 'online forces a read');
    await clock.tick(30000);
    w.dispatchEvent(new w.Event('vlt:resync'));
    await clock.tick(0);
    assert.equal(reads().length, 3);
    await clock.tick(300000);
    assert.equal(reads().length, 4, 'every five minutes while visible');
    const before = told;
    await w.VLT_I18N.setLocale('ru');
    await clock.tick(0);
    assert.match(reads().at(-1).url, /lang=ru&brand=pro$/);
    assert.ok(told >= before + 2, 'the language change and the new catalogue are told');
  });
});
