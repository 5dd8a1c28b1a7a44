// The copy-trading client and the sub-account operations as requests: paths,
// bodies, headers, and the public reads that go out without a sign-in.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closePage } from './lib/page.mjs';
import { jwt } from './lib/fetch.mjs';
import { API, prepare } from './lib/config.mjs';

const T0 = 1_700_000_000_000;
const mintRe = /\/barong\/auth\//;
let w, f;
function page({ authed = true } = {}) {
  w = openPage({
    modules: ['10-http.js', '15-api.js', '40-acct.js', '45-intent.js'],
    before(win) { ({ fetch: f } = prepare(win, { start: T0, authed })); },
  });
  f.on('*', mintRe, { status: 200, headers: { Authorization: `Bearer ${jwt(T0 / 1000 + 3600)}` } });
  f.on('*', /^https:\/\/api\.veltra\.ee\/api\/v2\/(?!barong\/auth\/)/, { status: 200, json: { ok: 1 } });
  return w;
}
afterEach(async () => { if (w) await closePage(w); w = null; });
const calls = () => f.requests.filter((r) => !mintRe.test(r.url) && !r.url.endsWith('/fraud/device-report'));
const rel = (r) => r.url.slice(API.length + 1);

test('copy client requests', async () => {
  page();
  const C = w.QO.copy;
  const rows = [
    [() => C.discover({ rail: 'live', sort: 'roi', limit: 20, grade: '' }), 'GET', 'copy/portal/portfolios?rail=live&sort=roi&limit=20'],
    [() => C.notes('p/1', 'INV9'), 'GET', 'copy/portal/portfolios/p%2F1/notes', { 'x-copy-invite-code': 'INV9' }],
    [() => C.mine({ lives: 1 }), 'GET', 'copy/portal/relationships?lives=1'],
    [() => C.start('P1', { amount: ' 250 ', stop_loss: '', note: null }), 'POST', 'copy/portal/relationships', null, { portfolio_id: 'P1', amount: '250' }],
    [() => C.adjust('R1', { amount: 300 }), 'PATCH', 'copy/portal/relationships/R1', null, { amount: '300' }],
  ];
  for (const [call, method, path, headers, body] of rows) {
    f.clear();
    await call();
    const [r] = calls();
    assert.deepEqual([r.method, rel(r)], [method, path]);
    for (const [k, v] of Object.entries(headers || {})) assert.equal(r.headers[k], v);
    if (body) assert.deepEqual(r.json, body);
  }
});

test('signed out, the public copy reads go without a token', async () => {
  page({ authed: false });
  await w.QO.copy.portfolio('P1');
  assert.equal(f.requests.filter((r) => mintRe.test(r.url)).length, 0);
  assert.equal(calls()[0].headers.authorization, undefined);
  await assert.rejects(w.QO.copy.mine(), (e) => e.status === 401);
});

test('sub-account operations: list, create, transfer through the send guard, close', async () => {
  page();
  const A = w.VLT_ACCT;
  f.on('GET', `${API}/futures/accounts`, { status: 200, json: { accounts: [{ account_id: null, kind: 'main', status: 'active' }] } });
  f.on('POST', `${API}/futures/accounts/transfer`, { status: 200, json: { transfer: { id: 'T9' } } });
  await A.list('active');
  await A.create(' Swing ');
  assert.deepEqual(JSON.parse(JSON.stringify(await A.transfer({ from: 'main', to: 'AC0123456789ab', amount: 5, client_transfer_id: 'x1' }))), { id: 'T9' });
  await A.close('AC0123456789ab', 'tok');
  await A.rename('AC0123456789ab', '  New ');
  assert.deepEqual(JSON.parse(JSON.stringify(calls().map((r) => [r.method, rel(r), r.json ?? null]))), [
    ['GET', 'futures/accounts?status=active', null],
    ['POST', 'futures/accounts', { label: 'Swing' }],
    ['POST', 'futures/accounts/transfer', { from: 'main', to: 'AC0123456789ab', amount: '5', currency: 'usdt', client_transfer_id: 'x1' }],
    ['POST', 'futures/accounts/AC0123456789ab/close', { action_token: 'tok' }],
    ['PATCH', 'futures/accounts/AC0123456789ab', { label: 'New' }],
  ]);
  assert.ok(calls().every((r) => r.headers['x-account-id'] === undefined));
  assert.equal(w.VLT_KYC.documentVerified({ labels: [{ key: 'document', value: 'verified' }] }), true);
});
