import { test, describe, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, run, closePage } from './lib/page.mjs';
import { jwt } from './lib/fetch.mjs';
import { API, prepare } from './lib/config.mjs';

const MINT = `${API}/barong/auth/`;
const mintRe = /\/barong\/auth\//;
// Service calls only (mint URLs carry the service path after /barong/auth/).
const svc = (names) => new RegExp(`^${API.replace(/\./g, '\\.')}/(?:${names})/`);
const T0 = 1_700_000_000_000;

let w, f, clock;
function page({ native = false, authed = true, config = {}, before } = {}) {
  w = openPage({
    modules: ['10-http.js'],
    before(win) {
      ({ clock, fetch: f } = prepare(win, { start: T0, native, authed, config }));
      if (before) before(win);
    },
  });
  // Mints answer a token good for an hour unless a test says otherwise.
  f.on('*', mintRe, { status: 200, headers: { Authorization: `Bearer ${jwt(T0 / 1000 + 3600)}` }, json: {} });
  return w;
}
afterEach(async () => { if (w) await closePage(w); w = null; });

const H = () => w.VLT_HTTP;
const settle = (p) => p.then((v) => ({ ok: true, v }), (e) => ({ ok: false, e }));
// The device report (its own mint and post) runs on the page clock; the
// counts below leave it out unless a test is about it.
const REPORT = `${MINT}api/v2/barong/resource/users/me`;
const mints = (all) => f.requests.filter((r) => mintRe.test(r.url) && (all || r.url !== REPORT));
const calls = () => f.requests.filter((r) => !mintRe.test(r.url) && !r.url.endsWith('/fraud/device-report'));
const plain = (v) => JSON.parse(JSON.stringify(v));

describe('requests of the service clients', () => {
  const cases = [
    {
      name: 'futures GET with query: token, no cookies, no identity headers',
      call: (h) => h.futures.get('/positions', { query: { market_id: 'btcusdt-perp', limit: 5, skip: undefined } }),
      url: `${API}/futures/positions?market_id=btcusdt-perp&limit=5`, method: 'GET', credentials: 'omit',
      has: { accept: 'application/json', authorization: /^Bearer ey/ }, lacks: ['x-session-token', 'x-device-id', 'accept-language', 'content-type'],
    },
    {
      name: 'futures POST sends JSON text',
      call: (h) => h.futures.post('/leverage', { market_id: 'x', leverage: '5' }),
      url: `${API}/futures/leverage`, method: 'POST', credentials: 'omit', body: { market_id: 'x', leverage: '5' },
      has: { 'content-type': 'application/json' },
    },
    {
      name: 'identity GET: cookies, device headers, session token and language',
      native: true, locale: 'zh-Hans',
      call: (h) => h.barong.get('/resource/users/me'),
      url: `${API}/barong/resource/users/me`, method: 'GET', credentials: 'include',
      has: { 'x-session-token': 'keychain', 'x-device-id': /.+/, 'x-device-fingerprint': /^fp[0-9a-z]+$/, 'x-device-info': '{"platform":"desktop","model":"linux","os_version":""}', 'accept-language': 'zh-Hans,zh;q=0.9,en;q=0.5' },
    },
    {
      name: 'identity GET outside the shell sends no session token',
      call: (h) => h.barong.get('/resource/users/me'),
      url: `${API}/barong/resource/users/me`, method: 'GET', credentials: 'include', lacks: ['x-session-token'],
      has: { 'x-device-info': '{"platform":"web","model":"linux","os_version":""}' },
    },
    {
      name: 'public call mints nothing',
      call: (h) => h.peatio.get('/public/markets', { auth: false }),
      url: `${API}/peatio/public/markets`, method: 'GET', credentials: 'omit', lacks: ['authorization'], mints: 0,
    },
    {
      name: 'position-mode flag on futures requests',
      posmodes: true,
      call: (h) => h.futures.get('/orders'),
      url: `${API}/futures/orders`, method: 'GET', has: { 'x-futures-position-modes': '1' },
    },
    {
      name: 'caller headers override the client and keep the flag off',
      posmodes: true,
      call: (h) => h.futures.get('/orders', { headers: { 'X-Futures-Position-Modes': '0', accept: 'text/csv' } }),
      url: `${API}/futures/orders`, method: 'GET', has: { 'x-futures-position-modes': '0', accept: 'text/csv' },
    },
    {
      name: 'DELETE of the notifications service',
      call: (h) => h.notifications.del('/price-alerts/7'),
      url: `${API}/notifications/price-alerts/7`, method: 'DELETE', credentials: 'omit', has: { authorization: /^Bearer / },
    },
    {
      name: 'form data is sent as it is, without a JSON content type',
      call: (h) => { const fd = new w.FormData(); fd.append('files', 'x'); return h.support.post('/tickets/attachments', fd); },
      url: `${API}/support/tickets/attachments`, method: 'POST', lacks: ['content-type'], form: true,
    },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      page({ native: c.native, before(win) { if (c.posmodes) win.VLT_POSMODES = true; if (c.locale) win.VLT_I18N = { locale: c.locale }; if (c.native) win.localStorage.setItem('vlt:sess', 'keychain'); } });
      f.on('*', svc('futures|peatio|barong/resource|notifications|support'), { status: 200, json: { ok: 1 } });
      assert.deepEqual({ ...(await c.call(H())) }, { ok: 1 });
      const [r] = calls();
      assert.equal(r.url, c.url);
      assert.equal(r.method, c.method);
      if (c.credentials) assert.equal(r.credentials, c.credentials);
      if (c.body) assert.deepEqual(r.json, c.body);
      if (c.form) assert.ok(r.body instanceof w.FormData);
      for (const [k, v] of Object.entries(c.has || {})) {
        if (v instanceof RegExp) assert.match(r.headers[k] || '', v, k); else assert.equal(r.headers[k], v, k);
      }
      for (const k of c.lacks || []) assert.equal(r.headers[k], undefined, k);
      assert.equal(mints(true).length, c.mints ?? 1);
    });
  }

  test('a GET while signed out answers 401 "Please sign in" without any request', async () => {
    page({ authed: false });
    const r = await settle(H().futures.get('/positions'));
    assert.equal(r.e.name, 'ApiError');
    assert.deepEqual([r.e.status, r.e.code, r.e.message], [401, 'unauthorized', 'Please sign in']);
    assert.equal(f.requests.length, 0);
  });

  test('a service without a base answers config.service_missing', async () => {
    page({ config: { vip: '' } });
    const r = await settle(H().vip.get('/me', { auth: false }));
    assert.deepEqual([r.e.status, r.e.code, r.e.message], [0, 'config.service_missing', "This action isn't available yet"]);
    assert.equal(H().auth, null);
  });
});

describe('token mint', () => {
  test('mint requests: target path, method, CSRF on writes, device headers only for identity targets', async () => {
    page({ native: true, before(win) { win.localStorage.setItem('vlt:csrf', 'C1'); win.localStorage.setItem('vlt:sess', 'keychain'); } });
    f.on('*', svc('futures|barong/resource'), { status: 200, json: {} });
    await H().futures.get('/positions?x=1');
    await H().futures.post('/orders/cancel_all', {});
    await H().barong.get('/resource/users/me');
    const [g, p, id] = mints(true);
    assert.deepEqual([g.method, g.url, g.credentials], ['GET', `${MINT}api/v2/futures/positions`, 'include']);
    assert.equal(g.headers['x-csrf-token'], undefined);
    assert.equal(g.headers['x-session-token'], 'keychain');
    assert.equal(g.headers['x-device-id'], undefined);
    assert.deepEqual([p.method, p.url, p.headers['x-csrf-token']], ['POST', `${MINT}api/v2/futures/orders/cancel_all`, 'C1']);
    assert.equal(id.url, REPORT);
    assert.ok(id.headers['x-device-id'] && id.headers['x-device-fingerprint'] && id.headers['x-device-info']);
  });

  test('two GETs of one service within a token life mint once; every write mints', async () => {
    page();
    f.on('*', svc('futures'), { status: 200, json: {} });
    await H().futures.get('/positions');
    await H().futures.get('/account');
    assert.equal(mints().length, 1);
    await H().futures.del('/orders/1');
    await H().futures.del('/orders/2');
    assert.equal(mints().length, 3);
    assert.equal(mints()[1].method, 'POST');
    await H().peatio.get('/account/balances').catch(() => {});
    assert.equal(mints().length, 4, 'another service mints its own');
  });

  test('cache life follows exp with a 60 s margin; an unreadable token lives 3,000,000 ms', async () => {
    page();
    f.on('*', svc('futures'), { status: 200, json: {} });
    f.on('GET', mintRe, { status: 200, headers: { Authorization: `Bearer ${jwt(T0 / 1000 + 120)}` } });
    await H().futures.get('/a');
    await clock.tick(59_000);
    await H().futures.get('/a');
    assert.equal(mints().length, 1);
    await clock.tick(2_000);
    await H().futures.get('/a');
    assert.equal(mints().length, 2, 'renewed inside the margin');

    f.on('GET', mintRe, { status: 200, headers: { Authorization: 'Bearer opaque-token' } });
    await H().peatio.get('/x').catch(() => {});
    assert.equal(H().peekToken() !== '', true);
    const start = mints().length;
    await clock.tick(2_940_000 - 1);
    await H().peatio.get('/x').catch(() => {});
    assert.equal(mints().length, start);
    await clock.tick(2);
    await H().peatio.get('/x').catch(() => {});
    assert.equal(mints().length, start + 1);
    assert.equal(calls().at(-1).headers.authorization, 'Bearer opaque-token');
  });

  test('a 401 drops the cached token and repeats once', async () => {
    page();
    let n = 0;
    let always = false;
    f.on('GET', `${API}/futures/positions`, () => (always || ++n === 1 ? { status: 401, json: { error: 'jwt.expired' } } : { status: 200, json: [1] }));
    assert.deepEqual([...(await H().futures.get('/positions'))], [1]);
    assert.equal(mints().length, 2);
    always = true;
    const r = await settle(H().futures.get('/positions'));
    assert.equal(r.e.status, 401);
    assert.equal(calls().length, 4, 'the repeat is not repeated again');
  });

  const refusal = [
    // [service, method, reason, expected code, expected text, session cleared]
    ['futures', 'GET', 'jwt.decode_and_verify', 'unauthorized', 'Session expired', true],
    ['futures', 'GET', 'authz.invalid_permission', 'authz.invalid_permission', 'This is not available for your account', false],
    ['copy', 'GET', 'jwt.expired', 'unauthorized', 'Copy trading is unavailable right now', false],
    ['copy', 'GET', 'authz.invalid_permission', 'authz.invalid_permission', 'Copy trading is unavailable right now', false],
    ['futures', 'GET', 'csrf_token_mismatch', 'unauthorized', 'Session expired', true],
  ];
  for (const [svc, _method, reason, code, text, cleared] of refusal) {
    test(`mint 401 "${reason}" for ${svc}: ${code}, session ${cleared ? 'cleared' : 'kept'}`, async () => {
      page({ before(win) { win.localStorage.setItem('vlt:csrf', 'C'); } });
      let expired = 0;
      H().onExpired(() => { expired += 1; });
      f.on('*', mintRe, { status: 401, json: { errors: [reason] } });
      const r = await settle(H()[svc].get('/x'));
      assert.deepEqual([r.e.status, r.e.code, r.e.message], [401, code, text]);
      assert.equal(H().session.isAuthed, !cleared);
      assert.equal(expired, cleared ? 1 : 0);
      if (cleared) assert.equal(w.localStorage.getItem('vlt:csrf'), null);
    });
  }

  test('a refusal of a mint started before a sign-in leaves the new session alone', async () => {
    page({ authed: false });
    f.on('GET', mintRe, { status: 401, delay: 100, json: { errors: ['identity.session.not_found'] } });
    const adoption = H().adopt();
    await clock.tick(50);
    H().session.markAuthed('NEW');
    await clock.tick(60);
    assert.equal(await adoption, false);
    assert.deepEqual([H().session.isAuthed, H().session.csrf], [true, 'NEW']);
    const later = settle(H().futures.get('/x'));
    await clock.tick(100);
    assert.equal((await later).e.message, 'Session expired');
    assert.equal(H().session.isAuthed, false, 'a refusal under the current session still ends it');
  });

  test('a new session token from a sign-in answer also outlives an older refusal', async () => {
    page({ native: true, authed: false });
    f.on('GET', mintRe, { status: 401, delay: 100, json: { errors: ['identity.session.not_found'] } });
    f.on('POST', `${API}/barong/identity/sessions`, { status: 200, headers: { 'X-Session-Token': 'keychain' }, json: { uid: 'U' } });
    const adoption = H().adopt();
    await clock.tick(10);
    await H().barong.post('/identity/sessions', {}, { auth: false });
    await clock.tick(100);
    assert.equal(await adoption, false);
    assert.equal(w.localStorage.getItem('vlt:sess'), 'keychain', 'the shell keeps the new session');
  });

  test('an adoption refused while there was no session leaves alone one the shell reports meanwhile', async () => {
    page({ native: true, authed: false });
    f.on('GET', mintRe, { status: 401, delay: 100, json: { errors: ['identity.session.not_found'] } });
    const adoption = H().adopt();
    await clock.tick(10);
    w.localStorage.setItem('vlt:sess', 'keychain'); // the shell's "vlt:session" event, as the marker shows it
    await clock.tick(100);
    assert.equal(await adoption, false);
    assert.equal(w.localStorage.getItem('vlt:sess'), 'keychain');
  });

  test('a read token minted under a session that ended meanwhile is not kept for the next one', async () => {
    page();
    let n = 0;
    f.on('GET', mintRe, () => ({ status: 200, delay: 100, headers: { Authorization: `Bearer ${jwt(T0 / 1000 + 3600, { n: ++n })}` } }));
    f.on('GET', `${API}/futures/positions`, { status: 200, json: [] });
    const first = H().futures.get('/positions');
    await clock.tick(50);
    H().session.clear();
    H().session.markAuthed('NEXT');
    await clock.tick(60);
    await first;
    const second = H().futures.get('/positions');
    await clock.tick(110);
    await second;
    assert.equal(mints().length, 2, 'the next session mints its own');
    const [a, b] = calls();
    assert.notEqual(a.headers.authorization, b.headers.authorization);
  });

  test('a mint that gets no answer is a network error; other statuses keep their reason', async () => {
    page();
    f.on('*', mintRe, 'network');
    let r = await settle(H().futures.get('/x'));
    assert.deepEqual([r.e.status, r.e.code, r.e.message], [0, 'network', 'Connection problem. Please try again.']);
    f.on('*', mintRe, { status: 200, json: {} });
    r = await settle(H().futures.get('/x'));
    assert.deepEqual([r.e.status, r.e.code], [200, 'HTTP 200'], 'a 200 without a token is a failure');
    f.on('*', mintRe, { status: 403, json: { errors: ['account.restricted.trading'], message: 'Your account is restricted from trading.' } });
    r = await settle(H().futures.get('/x'));
    assert.deepEqual([r.e.status, r.e.code, r.e.message], [403, 'account.restricted.trading', 'Your account is restricted from trading.']);
  });
});

describe('CSRF recovery', () => {
  test('a write mint answered csrf_token_mismatch refreshes once and mints again', async () => {
    page({ before(win) { win.localStorage.setItem('vlt:csrf', 'OLD'); } });
    let n = 0;
    f.on('POST', mintRe, (req) => (++n === 1 ? { status: 401, json: { errors: ['csrf_token_mismatch'] } }
      : { status: 200, headers: { Authorization: `Bearer ${jwt(T0 / 1000 + 60, { csrf: req.headers['x-csrf-token'] })}` } }));
    f.on('GET', `${API}/barong/identity/sessions/csrf`, { status: 200, json: { csrf_token: 'NEW' } });
    f.on('POST', `${API}/futures/leverage`, { status: 200, json: { ok: true } });
    assert.deepEqual({ ...(await H().futures.post('/leverage', {})) }, { ok: true });
    const csrf = f.find('GET', `${API}/barong/identity/sessions/csrf`)[0];
    assert.deepEqual([csrf.credentials, csrf.cache], ['include', 'no-store']);
    assert.deepEqual(mints().map((m) => m.headers['x-csrf-token']), ['OLD', 'NEW']);
    assert.equal(w.localStorage.getItem('vlt:csrf'), 'NEW');
  });

  test('a second mismatch clears the session', async () => {
    page({ before(win) { win.localStorage.setItem('vlt:csrf', 'OLD'); } });
    f.on('POST', mintRe, { status: 401, json: { errors: ['csrf_token_mismatch'] } });
    f.on('GET', `${API}/barong/identity/sessions/csrf`, { status: 200, json: { csrf_token: 'NEW' } });
    const r = await settle(H().futures.post('/leverage', {}));
    assert.deepEqual([r.e.status, r.e.message], [401, 'Session expired']);
    assert.equal(mints().length, 2);
    assert.equal(H().session.isAuthed, false);
  });

  const outcomes = [
    [{ status: 200, json: { csrf_token: 'T' } }, 'ok'],
    [{ status: 200, json: { csrf_token: '' } }, 'dead'],
    [{ status: 200, text: 'not json' }, 'dead'],
    [{ status: 401, json: {} }, 'dead'],
    [{ status: 503, text: '' }, 'transient'],
    ['network', 'transient'],
  ];
  for (const [answer, want] of outcomes) {
    test(`refreshCsrf: ${typeof answer === 'string' ? answer : answer.status + ' ' + JSON.stringify(answer.json ?? answer.text)} gives ${want}`, async () => {
      page();
      f.on('GET', `${API}/barong/identity/sessions/csrf`, answer);
      assert.equal(await H().refreshCsrf(), want);
    });
  }

  test('concurrent refreshes share one request; a dead refresh of a write mint clears the session except for copy trading', async () => {
    page({ before(win) { win.localStorage.setItem('vlt:csrf', 'OLD'); } });
    f.on('GET', `${API}/barong/identity/sessions/csrf`, { status: 200, delay: 50, json: { csrf_token: 'X' } });
    const both = Promise.all([H().refreshCsrf(), H().refreshCsrf()]);
    await clock.tick(60);
    assert.deepEqual(await both, ['ok', 'ok']);
    assert.equal(f.find('GET', `${API}/barong/identity/sessions/csrf`).length, 1);

    f.on('GET', `${API}/barong/identity/sessions/csrf`, { status: 403, json: {} });
    f.on('POST', mintRe, { status: 401, json: { error: 'missing_csrf_token' } });
    let r = await settle(H().copy.post('/follow', {}));
    assert.deepEqual([r.e.status, r.e.message], [401, 'Copy trading is unavailable right now']);
    assert.equal(H().session.isAuthed, true);
    r = await settle(H().futures.post('/leverage', {}));
    assert.deepEqual([r.e.status, r.e.message], [401, 'Session expired']);
    assert.equal(H().session.isAuthed, false);
  });
});

describe('the order POST', () => {
  test('a mint slower than 10 s rejects token_timeout with notSent and sends no order', async () => {
    page();
    f.on('POST', mintRe, 'stall');
    const states = [];
    H().connection.onChange((s) => states.push(s));
    const p = settle(H().futures.post('/orders', { client_order_id: 'qop-o-1' }));
    await clock.tick(9_999);
    assert.equal(mints().length, 1);
    await clock.tick(1);
    const r = await p;
    assert.deepEqual([r.e.status, r.e.code, r.e.notSent, r.e.message], [0, 'token_timeout', true, 'No answer from the server. The order was not sent. Please try again.']);
    assert.equal(mints()[0].signal.aborted, true, 'the mint is aborted');
    assert.equal(calls().length, 0);
    assert.deepEqual(states, ['online', 'reconnecting']);
  });

  test('an order without an answer for 10 s rejects timeout and marks its signal', async () => {
    page();
    f.on('POST', `${API}/futures/orders`, 'stall');
    const p = settle(H().futures.post('/orders', { client_order_id: 'qop-o-2' }));
    await clock.tick(1);
    const [req] = calls();
    assert.equal(req.signal.vltTimeoutMs, 10_000);
    await clock.tick(10_000);
    const r = await p;
    assert.deepEqual([r.e.status, r.e.code, r.e.timeout, r.e.notSent], [0, 'timeout', true, undefined]);
    assert.equal(r.e.message, 'Connection problem. Please try again.');
    assert.equal(req.signal.vltTimedOut, true);
    assert.equal(H().connection.state, 'reconnecting');
  });

  test('a caller abort of an order is "aborted", not a time-out', async () => {
    page();
    f.on('POST', `${API}/futures/orders`, 'stall');
    const ac = new w.AbortController();
    const p = settle(H().futures.post('/orders', {}, { signal: ac.signal }));
    await clock.tick(5);
    ac.abort();
    const r = await p;
    assert.deepEqual([r.e.status, r.e.code, r.e.message], [0, 'aborted', 'aborted']);
    assert.equal(H().connection.state, 'online');
  });

  test('a 401 retry of an order sends the same body and client order id with a fresh token', async () => {
    page();
    let n = 0;
    f.on('POST', mintRe, () => ({ status: 200, headers: { Authorization: `Bearer ${jwt(T0 / 1000 + 60, { n: ++n })}` } }));
    let k = 0;
    f.on('POST', `${API}/futures/orders`, () => (++k === 1 ? { status: 401, json: { error: 'jwt.expired' } } : { status: 201, json: { id: 9 } }));
    const order = { market_id: 'btcusdt-perp', side: 'buy', quantity: '0.01', client_order_id: 'qop-o-abc123' };
    assert.deepEqual({ ...(await H().futures.post('/orders', order)) }, { id: 9 });
    const [a, b] = calls();
    assert.equal(a.body, b.body);
    assert.equal(b.json.client_order_id, 'qop-o-abc123');
    assert.notEqual(a.headers.authorization, b.headers.authorization);
  });
});

describe('answers and session token', () => {
  test('a session token is taken only from identity-service answers', async () => {
    page({ native: true });
    f.on('GET', `${API}/futures/x`, { status: 200, headers: { 'X-Session-Token': 'stolen' }, json: { _session: 'stolen2' } });
    f.on('GET', `${API}/barong/identity/a`, { status: 200, headers: { 'X-Session-Token': 'from-header' }, json: {} });
    f.on('GET', `${API}/barong/identity/b`, { status: 200, json: { _session: 'from-body' } });
    await H().futures.get('/x');
    assert.equal(w.localStorage.getItem('vlt:sess'), null);
    await H().barong.get('/identity/a', { auth: false });
    assert.equal(w.localStorage.getItem('vlt:sess'), 'from-header');
    await H().barong.get('/identity/b', { auth: false });
    assert.equal(w.localStorage.getItem('vlt:sess'), 'from-body');
  });

  test('bodies: 204 and non-JSON answers are null; the identity service is read as JSON', async () => {
    page();
    f.on('GET', `${API}/futures/empty`, { status: 204 });
    f.on('GET', `${API}/futures/html`, { status: 200, text: '<p>hi</p>', headers: { 'Content-Type': 'text/html' } });
    f.on('GET', `${API}/barong/public/configs`, { status: 200, text: '{"a":1}', headers: { 'Content-Type': 'text/plain' } });
    assert.equal(await H().futures.get('/empty', { auth: false }), null);
    assert.equal(await H().futures.get('/html', { auth: false }), null);
    assert.deepEqual({ ...(await H().barong.get('/public/configs', { auth: false })) }, { a: 1 });
  });

  // [service, status, body (object = JSON, string = text), extra page setup] -> [code, text]
  const texts = [
    ['futures', 422, { errors: ['market.account.insufficient_balance'] }, null, 'market.account.insufficient_balance', 'Insufficient balance'],
    ['futures', 400, { detail: 'order.not_permitted' }, null, 'order.not_permitted', 'Trading not enabled for your account yet'],
    ['barong', 403, '', null, 'edge.ip_refused', "We can't accept this from your current network (Tor or a proxy). Please switch network and try again."],
    ['futures', 403, '', null, 'Forbidden', 'Something went wrong. Please try again.'],
    ['barong', 422, { errors: ['identity.session.banned'] }, null, 'identity.session.banned', 'This account is not available. Please contact support.'],
    ['barong', 429, { errors: ['otp.too_many_attempts'], retry_after: 7300 }, null, 'otp.too_many_attempts', 'Too many wrong codes. Code checks are paused — try again in 3 h.'],
    ['barong', 429, { errors: ['session.too_many_attempts'], retry_after: 90 }, null, 'session.too_many_attempts', 'Too many sign-in attempts. Password sign-in is paused — try again in 2 min.'],
    ['barong', 429, { errors: ['session.too_many_attempts'] }, null, 'session.too_many_attempts', 'Too many sign-in attempts — password sign-in is paused for 15 minutes. Try again later.'],
    ['barong', 429, { errors: ['identity.ip_signup_limit'] }, null, 'identity.ip_signup_limit', 'Too many accounts have been opened from your network. Please try again in 24 h or contact support.'],
    ['barong', 429, { error: 'x', message: 'Slow down, please wait.' }, null, 'x', 'Slow down, please wait.'],
    ['barong', 429, { error: 'x', message: 'Traceback (most recent call last)' }, null, 'x', 'Too many attempts. Please wait a minute and try again.'],
    ['futures', 403, { error: 'market.order.exit_only', message: 'This market only accepts closing orders now.' }, null, 'market.order.exit_only', 'This market only accepts closing orders now.'],
    ['barong', 422, { errors: ['identity.captcha.verification_failed'] }, null, 'identity.captcha.verification_failed', 'The security check did not pass. Please try again.'],
    ['barong', 422, { errors: ['identity.session.invalid_otp'] }, null, 'identity.session.invalid_otp', 'Incorrect code. Check your authenticator and try again.'],
    ['barong', 422, { errors: ['identity.session.missing_otp'] }, null, 'identity.session.missing_otp', 'Two-factor code required'],
    ['barong', 422, { errors: ['password.weak'] }, null, 'password.weak', "Password is too easy to guess — avoid common words (like 'test' or '123') or make it a bit longer"],
    ['barong', 422, { errors: ['email.taken'] }, null, 'email.taken', 'An account with this email already exists — try logging in'],
    ['barong', 401, { errors: ['identity.session.invalid_params'] }, null, 'identity.session.invalid_params', 'Invalid email or password'],
    ['barong', 401, { errors: ['authz.session_expired'] }, null, 'authz.session_expired', 'Your sign-in expired. Please sign in again.'],
    ['futures', 500, { message: 'Internal Server Error' }, null, 'Internal Server Error', 'Something went wrong. Please try again.'],
    ['futures', 500, { error: 'boom at Foo.bar.baz' }, null, 'boom at Foo.bar.baz', 'Something went wrong. Please try again.'],
    ['futures', 400, { error: 'order.bad', code: 'order.bad' }, (win) => { win.VLT_MSGCAT = { msg: (c) => (c === 'order.bad' ? 'Catalogue text.' : '') }; }, 'order.bad', 'Catalogue text.'],
    ['futures', 422, { errors: ['market.account.insufficient_balance'] }, (win) => { win.t = (k, p, fb) => (k === 'error.insufficientBalance' ? 'Saldo insuficiente' : fb); }, 'market.account.insufficient_balance', 'Saldo insuficiente'],
  ];
  for (const [svc, status, body, setup, code, text] of texts) {
    test(`error text: ${svc} ${status} ${JSON.stringify(body)}`, async () => {
      page({ before: setup || undefined });
      const answer = typeof body === 'string' ? { status, text: body, statusText: status === 403 ? 'Forbidden' : '' } : { status, json: body };
      f.on('GET', `${API}/${svc}/thing`, answer);
      const r = await settle(H()[svc].get('/thing', { auth: false }));
      assert.equal(r.e.status, status);
      assert.equal(r.e.code, code);
      assert.equal(r.e.message, text);
      assert.deepEqual(plain(r.e.data), typeof body === 'string' ? null : body);
    });
  }

  test('phone_2fa of an error body is copied onto the error', async () => {
    page();
    f.on('POST', `${API}/barong/identity/sessions`, { status: 403, json: { errors: ['identity.session.missing_otp'], phone_2fa: true } });
    const r = await settle(H().barong.post('/identity/sessions', {}, { auth: false }));
    assert.equal(r.e.phone_2fa, true);
  });

  test('a download answers a Blob, repeats once after a 401 and fails with "Download failed"', async () => {
    page();
    let n = 0;
    f.on('GET', `${API}/support/tickets/1/attachments/2`, () => (++n === 1 ? { status: 401, text: '' } : { status: 200, text: 'PDFDATA' }));
    const blob = await H().support.blob('/tickets/1/attachments/2');
    assert.equal(await blob.text(), 'PDFDATA');
    assert.equal(mints().length, 2);
    f.on('GET', `${API}/support/tickets/1/attachments/3`, { status: 404, text: '' });
    const r = await settle(H().support.blob('/tickets/1/attachments/3'));
    assert.deepEqual([r.e.status, r.e.code, r.e.message], [404, 'http', 'Download failed']);
    H().session.clear();
    assert.equal((await settle(H().support.blob('/x'))).e.message, 'Please sign in');
  });
});

describe('user text of any error (errMsg)', () => {
  const rows = [
    ['nothing', 'null', 'FB'],
    ['ApiError without an answer', 'new VLT_HTTP.ApiError(0, "network", "whatever")', 'Connection problem. Please try again.'],
    ['ApiError with a sentence', 'new VLT_HTTP.ApiError(400, "x", "The price is too far from the market.")', 'The price is too far from the market.'],
    ['ApiError with a built-in text', 'new VLT_HTTP.ApiError(400, "x", "Insufficient balance")', 'Insufficient balance'],
    ['ApiError with a raw code', 'new VLT_HTTP.ApiError(400, "x", "order.bad_price")', 'FB'],
    ['network type error', 'new TypeError("Failed to fetch")', 'Connection problem. Please try again.'],
    ['Safari load failure', 'new TypeError("Load failed")', 'Connection problem. Please try again.'],
    ['other type error', 'new TypeError("x is not a function")', 'FB'],
    ['range error', 'new RangeError("Value out of range here.")', 'FB'],
    ['plain error sentence', 'new Error("Enter a price above zero.")', 'Enter a price above zero.'],
    ['plain error without a full stop', 'new Error("Enter a price above zero")', 'FB'],
    ['plain error with braces', 'new Error("Bad {value} here now.")', 'FB'],
    ['plain error naming undefined', 'new Error("Cannot read undefined here.")', 'FB'],
    ['plain error too short', 'new Error("No way.")', 'FB'],
    ['plain error with a stack name', 'new Error("Failed at Foo.bar.baz now.")', 'FB'],
  ];
  test('table', () => {
    page();
    for (const [name, expr, want] of rows) assert.equal(run(w, `VLT_HTTP.errMsg(${expr}, "FB")`), want, name);
    assert.equal(run(w, 'VLT_HTTP.errMsg(null)'), 'Something went wrong. Please try again.');
    assert.deepEqual(plain(run(w, '[VLT_HTTP.MSG.conn, VLT_HTTP.MSG.tooMany, VLT_HTTP.MSG.expired]')),
      ['Connection problem. Please try again.', 'Too many attempts. Please wait a minute and try again.', 'Your sign-in expired. Please sign in again.']);
  });
});

describe('connection verdict and latency', () => {
  test('soft failures, failures and successes', async () => {
    page();
    const c = H().connection;
    const seen = [];
    c.onChange((s) => seen.push(s));
    c.ok();
    await clock.tick(2_000);
    c.soft();
    assert.equal(c.state, 'online', 'a soft failure 2 s after a success is ignored');
    await clock.tick(1_500);
    c.soft(); c.soft(); c.soft();
    assert.equal(c.state, 'reconnecting', 'soft failures never make it offline');
    c.fail();
    assert.equal(c.state, 'offline', 'soft count 2 plus one failure reaches 3');
    c.ok();
    c.fail(); c.fail();
    assert.equal(c.state, 'reconnecting');
    c.fail();
    assert.equal(c.state, 'offline');
    c.ok();
    w.dispatchEvent(new w.Event('offline'));
    assert.equal(c.state, 'offline');
    w.dispatchEvent(new w.Event('online'));
    assert.deepEqual(seen, ['online', 'reconnecting', 'offline', 'online', 'reconnecting', 'offline', 'online', 'offline', 'online']);
  });

  test('requests feed the verdict; 5xx gateways are soft; cached answers count for nothing', async () => {
    page();
    const c = H().connection;
    f.on('GET', `${API}/futures/slow`, { status: 200, delay: 40, json: {} });
    f.on('GET', `${API}/futures/gw`, { status: 503, text: '' });
    f.on('GET', `${API}/futures/net`, 'network');
    f.on('GET', `${API}/futures/cached`, { status: 200, headers: { 'X-VLT-Last-Known': String(T0) }, json: {} });
    const p = H().futures.get('/slow', { auth: false });
    await clock.tick(40);
    await p;
    assert.deepEqual({ ...H().latency.last() }, { ms: 40, at: T0 + 40 });
    await clock.tick(5_000);
    await settle(H().futures.get('/gw', { auth: false }));
    assert.equal(c.state, 'reconnecting');
    assert.equal(H().latency.count(), 1);
    const r = await settle(H().futures.get('/net', { auth: false }));
    assert.equal(r.e.code, 'network');
    assert.equal(c.state, 'reconnecting');
    await H().futures.get('/cached', { auth: false });
    assert.equal(c.state, 'reconnecting', 'an offline copy is not a live success');
    assert.equal(H().latency.count(), 1, 'nor a latency sample');
  });

  test('latency ring keeps 8 samples and a 120 s window', async () => {
    page();
    const l = H().latency;
    assert.equal(l.median(), null);
    for (const ms of [100, -5, 300, 200]) l.add(ms);
    assert.equal(l.count(), 3);
    assert.equal(l.median(), 200);
    l.add(400);
    assert.equal(l.median(), 250);
    for (let i = 0; i < 8; i++) l.add(10);
    assert.equal(l.count(), 8);
    assert.equal(l.median(), 10);
    await clock.tick(120_001);
    assert.equal(l.count(), 0);
    assert.equal(l.median(), null);
    assert.equal(l.last().ms, 10);
  });
});

describe('session', () => {
  test('markAuthed, clear and intentional sign-out', () => {
    page({ native: true, authed: false });
    let expired = 0;
    H().onExpired(() => { expired += 1; });
    H().onExpired(() => { throw new Error('listener failure'); });
    H().onExpired(() => { expired += 10; });
    const reported = [];
    w.addEventListener('error', (e) => reported.push(e.error && e.error.message));
    const s = H().session;
    assert.equal(s.token, null);
    s.markAuthed('C9');
    w.localStorage.setItem('vlt:sess', 'keychain');
    assert.deepEqual([s.isAuthed, s.csrf, s.token], [true, 'C9', 'cookie-session']);
    s.clear();
    assert.deepEqual([s.isAuthed, s.csrf, w.localStorage.getItem('vlt:sess')], [false, '', null]);
    assert.equal(expired, 11);
    assert.deepEqual(reported, ['listener failure'], 'the failing listener is reported');
    s.markAuthed();
    s.markIntentional();
    s.clear();
    assert.equal(expired, 11, 'a chosen sign-out runs no listener');
    s.markAuthed();
    s.clear();
    assert.equal(expired, 22, 'the mark lasts for one clear');
    s.clear();
    assert.equal(expired, 22, 'clearing while signed out runs no listener');
  });

  test('the legacy token key is removed at start and a web page never writes vlt:sess', async () => {
    page({ before(win) { win.localStorage.setItem('vlt:token', 'old'); } });
    assert.equal(w.localStorage.getItem('vlt:token'), null);
    f.on('GET', `${API}/barong/identity/a`, { status: 200, headers: { 'X-Session-Token': 'T' }, json: {} });
    await H().barong.get('/identity/a', { auth: false });
    assert.equal(w.localStorage.getItem('vlt:sess'), null);
  });

  test('unreadable storage counts as signed out', async () => {
    page({ authed: false, before(win) { Object.defineProperty(win, 'localStorage', { get() { throw new Error('denied'); } }); } });
    assert.equal(H().session.isAuthed, false);
    const r = await settle(H().futures.get('/x'));
    assert.equal(r.e.message, 'Please sign in');
  });
});

describe('cookie-session adoption', () => {
  test('a cookie session with a user is adopted once', async () => {
    page({ authed: false });
    f.on('GET', `${API}/barong/resource/users/me`, { status: 200, delay: 10, json: { uid: 'U1' } });
    f.on('GET', `${API}/barong/identity/sessions/csrf`, { status: 200, json: { csrf_token: 'CS' } });
    const both = Promise.all([H().adopt(), H().adopt()]);
    await clock.tick(20);
    assert.deepEqual(await both, [true, true]);
    assert.equal(f.find('GET', `${API}/barong/resource/users/me`).length, 1);
    assert.deepEqual([H().session.isAuthed, H().session.csrf], [true, 'CS']);
    assert.equal(await H().adopt(), false, 'already signed in');
  });

  test('a refusal answers false at once; a failure backs off 30 s', async () => {
    page({ authed: false });
    f.on('*', mintRe, { status: 401, json: { errors: ['jwt.decode_and_verify'] } });
    assert.equal(await H().adopt(), false);
    assert.equal(Number(w.sessionStorage.getItem('vlt:adopt_at')), T0 + 15_000);
    assert.equal(await H().adopt(), false);
    assert.equal(mints(true).length, 1, 'no second try inside 15 s');
    await clock.tick(15_001);
    f.on('*', mintRe, 'network');
    assert.equal(await H().adopt(), false);
    assert.equal(Number(w.sessionStorage.getItem('vlt:adopt_at')), clock.now() + 30_000);
    assert.equal(H().session.isAuthed, false);
  });
});

describe('device fields and report', () => {
  test('fingerprint hash, device id and Accept-Language', async () => {
    page({ native: true });
    const nav = w.navigator;
    const s = w.screen;
    const text = [nav.userAgent, nav.language, [...(nav.languages || [])].join(','), `${s.width}x${s.height}x${s.colorDepth}`,
      String(new w.Date().getTimezoneOffset()), nav.hardwareConcurrency, nav.maxTouchPoints, nav.platform].map((v) => (v == null ? '' : String(v))).join('|');
    let h = 5381n;
    for (const ch of text) for (let i = 0; i < ch.length; i++) h = ((h * 33n) ^ BigInt(ch.charCodeAt(i))) & 0xffffffffn;
    f.on('GET', `${API}/barong/identity/a`, { status: 200, json: {} });
    const langs = [['en', null], ['en-GB', 'en-GB,en;q=0.9'], ['ru', 'ru,en;q=0.5'], ['zh-Hans', 'zh-Hans,zh;q=0.9,en;q=0.5'], ['x', null], ['de-DE-x-abc', null]];
    for (const [locale, want] of langs) {
      w.localStorage.setItem('vlt:locale', locale);
      await H().barong.get('/identity/a', { auth: false });
      const r = calls().at(-1);
      assert.equal(r.headers['accept-language'], want ?? (locale === 'en' ? 'en' : undefined), locale);
      assert.equal(r.headers['x-device-fingerprint'], `fp${h.toString(36)}`);
    }
    const id = H().deviceId();
    assert.equal(id, w.localStorage.getItem('vlt_device_id'));
    w.localStorage.setItem('vlt_device_id_native', 'N-1');
    assert.equal(H().deviceId(), 'N-1');
    w.VLT_NATIVE.deviceId = 'x'.repeat(200);
    assert.equal(H().deviceId().length, 128);
  });

  test('the device report is sent once after sign-in', async () => {
    page({ native: true, authed: false, before(win) { Object.defineProperty(win.navigator, 'userAgent', { value: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15' }); } });
    f.on('POST', `${API}/fraud/device-report`, { status: 500, text: '' });
    await clock.tick(10_000);
    assert.equal(f.requests.length, 0, 'nothing while signed out');
    w.localStorage.setItem('vlt:authed', '1');
    await clock.tick(5_000);
    const sent = f.find('POST', `${API}/fraud/device-report`);
    assert.equal(sent.length, 1);
    assert.equal(mints(true)[0].url, `${MINT}api/v2/barong/resource/users/me`);
    assert.deepEqual(sent[0].json, {
      device_id: H().deviceId(), platform: 'desktop', model: 'mac', os_version: '10.15.7', app_version: null,
      emulator: null, rooted: null, install_source: null, first_install: null,
    });
    assert.match(sent[0].headers.authorization, /^Bearer /);
    await clock.tick(60_000);
    assert.equal(f.find('POST', `${API}/fraud/device-report`).length, 1, 'any answer marks it sent');
  });

  test('the integrity fields of the report come from the native integrity record only', async () => {
    page({ native: true, before(win) { win.VLT_NATIVE.integrity = { app_version: '3.2.1', emulator: false, rooted: 'yes', install_source: 'store', first_install: 1_690_000_000 }; } });
    f.on('POST', `${API}/fraud/device-report`, { status: 200, json: {} });
    await clock.tick(4_000);
    const [sent] = f.find('POST', `${API}/fraud/device-report`);
    const { app_version, emulator, rooted, install_source, first_install } = sent.json;
    assert.deepEqual({ app_version, emulator, rooted, install_source, first_install },
      { app_version: '3.2.1', emulator: false, rooted: null, install_source: 'store', first_install: 1_690_000_000 });
  });
});
