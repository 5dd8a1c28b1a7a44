// Sub-accounts over a scripted futures client: the stored choice, the list
// and what it does to the choice, account figures and names, the refusal of
// trading on a copy account, the identity-document check and lead colours.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { createAccounts, documentVerified, lead, SEL_KEY } from '../../web/lib/internal/acct.js';

const ROWS = [
  { account_id: 'ACmain0000000', kind: 'main', status: 'active', equity: '100' },
  { account_id: 'AC00000000000a', kind: 'sub', status: 'active', label: 'Scalps', equity: '50', available_balance: '40', used_margin: '20' },
  { account_id: 'AC00000000000b', kind: 'copy', status: 'active', equity: '30', available_to_open: '-5' },
  { account_id: 'AC00000000000c', kind: 'portfolio', status: 'frozen', equity: '7' },
  { account_id: 'AC00000000000d', kind: 'sub', status: 'closed', equity: '1000' },
];

function make({ stored = null, answer = () => ({ accounts: ROWS }) } = {}) {
  const mem = new Map(stored == null ? [] : [[SEL_KEY, stored]]);
  const sent = [];
  let resets = 0;
  const futures = {
    get: async (path, o) => { sent.push(['GET', path, o]); return answer(path); },
    post: async (path, body) => { sent.push(['POST', path, body]); return answer(path, body); },
    patch: async (path, body) => { sent.push(['PATCH', path, body]); return {}; },
  };
  const A = createAccounts({
    t: (k) => k, now: () => 5, seg: encodeURIComponent,
    store: { get: (k) => (mem.has(k) ? mem.get(k) : null), set: (k, v) => mem.set(k, v), del: (k) => mem.delete(k) },
    futures: () => futures,
    reset: () => { resets += 1; },
  });
  return { A, mem, sent, resets: () => resets };
}

describe('choosing an account', () => {
  test('a stored choice is kept only in the sub-account form', () => {
    const rows = [['AC0123456789ab', 'AC0123456789ab'], ['ac0123456789AB', 'ac0123456789AB'], ['main', null], ['AC0123456789a', null], ['AC0123456789abc', null], ['XY0123456789ab', null]];
    for (const [stored, want] of rows) assert.equal(make({ stored }).A.chosen(), want, stored);
  });

  test('selection is active only once switched on; changes reset the futures figures', () => {
    const { A, mem, resets } = make();
    const seen = [];
    A.onChange((cur) => seen.push(cur.account_id));
    A.select('AC00000000000a');
    assert.deepEqual([A.chosen(), A.selected(), resets(), mem.get(SEL_KEY)], ['AC00000000000a', null, 0, 'AC00000000000a']);
    assert.deepEqual(A.headers(), {});
    A.activate();
    assert.deepEqual([A.selected(), resets(), A.headers()], ['AC00000000000a', 1, { 'X-Account-Id': 'AC00000000000a' }]);
    A.select('main');
    assert.deepEqual([A.selected(), resets(), mem.has(SEL_KEY)], [null, 2, false]);
    assert.deepEqual(A.current(), { kind: 'main', status: 'active', account_id: null });
    assert.deepEqual(seen, [null, 'AC00000000000a', 'AC00000000000a', null]);
  });

  test('the list: rows kept, a closed or missing choice dropped quietly, 404 means unsupported', async () => {
    let m = make({ stored: 'AC00000000000d' });
    m.A.activate();
    await m.A.list('active');
    assert.deepEqual(m.sent[0], ['GET', '/accounts', { query: { status: 'active' } }]);
    assert.deepEqual([m.A.supported(), m.A.chosen(), m.A.rows().length], [true, null, 5], 'a closed sub-account is no choice');

    m = make({ stored: 'AC00000000000a', answer: () => { throw Object.assign(new Error('nf'), { status: 404 }); } });
    const r = await m.A.list().then(() => null, (e) => e);
    assert.deepEqual([r.message, r.unsupported, r.status, m.A.supported(), m.A.chosen()], ['wallet.tradingAccountsAreNotAvailable', true, 404, false, null]);
  });

  test('create and transfer: not-open accounts flagged; bodies trimmed and typed', async () => {
    const notOpen = Object.assign(new Error('no'), { status: 403, data: { error: 'accounts_not_open: open futures first' } });
    let fail = true;
    const m = make({ answer: (path) => { if (fail) throw notOpen; return path === '/accounts/transfer' ? { transfer: { id: 't1' } } : { account_id: 'AC00000000000e' }; } });
    await m.A.create('  ').catch(() => {});
    assert.equal(m.A.notOpen(), true);
    fail = false;
    await m.A.create('  Swing ');
    assert.equal(m.A.notOpen(), false);
    assert.deepEqual(m.sent.map((s) => s[2]), [{}, { label: 'Swing' }]);
    assert.deepEqual(await m.A.transfer({ to: 'AC00000000000a', amount: 12.5, client_transfer_id: 'k1' }), { id: 't1' });
    assert.deepEqual(m.sent[2], ['POST', '/accounts/transfer', { from: 'main', to: 'AC00000000000a', amount: '12.5', currency: 'usdt', client_transfer_id: 'k1' }]);
  });
});

describe('account figures and names', () => {
  test('equity sums, available to open, kinds', async () => {
    const { A } = make();
    await A.list();
    assert.deepEqual(A.others().map((r) => r.account_id), ['AC00000000000a', 'AC00000000000b', 'AC00000000000c']);
    assert.equal(A.tradingTotal(), 87);
    assert.equal(A.otherEquity(), 87, 'none chosen: every open non-main row');
    assert.equal(A.otherEquity('AC00000000000a'), 137, 'every open row but that one, the main one included');
    A.select('AC00000000000b');
    A.activate();
    assert.equal(A.otherEquity(), 157);
    const avail = [[{ available_to_open: '-5' }, 0], [{ available_to_open: '12' }, 12], [{ available_balance: '40', equity: '50', used_margin: '20' }, 30], [{ available_balance: '40' }, 40], [{}, null]];
    for (const [row, want] of avail) assert.equal(A.avail(row), want, JSON.stringify(row));
    assert.deepEqual(A.rows().map((r) => [A.name(r), A.kindLabel(r), A.readOnly(r), A.windDown(r)]), [
      ['wallet.mainAccount', 'wallet.main', false, false],
      ['Scalps', 'wallet.tradingAccount', false, false],
      ['AC00000000000b', 'wallet.copyReadOnly', true, false],
      ['AC00000000000c', 'wallet.leadPortfolio', false, true],
      ['AC00000000000d', 'wallet.tradingAccount', false, false],
    ]);
    assert.equal(A.kindLabel({ kind: 'vault' }), 'nav.account');
  });

  test('a chosen copy account refuses trading as never sent', async () => {
    const { A } = make();
    await A.list();
    assert.equal(A.copyRefusal(), null);
    A.select('AC00000000000b');
    assert.equal(A.copyRefusal(), null, 'not while selection is off');
    A.activate();
    const e = A.copyRefusal();
    assert.deepEqual([e.message, e.status, e.code, e.notSent], ['wallet.thisIsACopyAccount', 403, 'copy_account_read_only', true]);
    A.select('AC00000000000a');
    assert.equal(A.copyRefusal(), null);
  });

  test('error code and text of an answer', () => {
    const { A } = make();
    const rows = [
      [{ data: { code: 'x1', error: 'y: z' }, code: 'c' }, 'x1', 'y: z'],
      [{ data: { error: 'accounts_not_open: later' }, code: 'c', message: 'm' }, 'accounts_not_open', 'accounts_not_open: later'],
      [{ data: null, code: 'c', message: 'm' }, 'c', 'm'],
    ];
    for (const [e, code, text] of rows) assert.deepEqual([A.errCode(e), A.errText(e)], [code, text]);
  });
});

test('identity document and lead badges', () => {
  assert.equal(documentVerified({ labels: [{ key: 'phone', value: 'verified' }, { key: 'document', value: 'verified' }] }), true);
  assert.equal(documentVerified({ labels: [{ key: 'document', value: 'pending' }] }), false);
  assert.equal(documentVerified(null), false);
  assert.deepEqual(lead('p1', 'ada  lovelace king'), { id: 'p1', name: 'ada  lovelace king', initials: 'AL', color: '#4FD1C5' });
  assert.equal(lead('', '').initials, '?');
  // The hash is kept unsigned: a long id does not go negative.
  assert.ok(['#00D68F', '#3B9EFF', '#F0B90B', '#9B7BFF', '#FF9F45', '#4FD1C5'].includes(lead('x'.repeat(200), 'n').color));
});
