// The account data inside the real program, signed in: an order placed
// through the shell's native requests reaches the stand-in's engine, shows in
// the open orders from its answer, is filled by a counterparty and then shows
// in the position, and the private streams are subscribed with the sign-in.
//   tests/sandbox/run -- node --test tests/e2e/shell_account.test.mjs
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startShell } from './lib/desk.mjs';

const ROOT = 'https://api.veltra.ee';
const post = async (path, body) => (await fetch(ROOT + path, { method: 'POST', body: JSON.stringify(body ?? {}) })).json();
const get = async (path) => (await fetch(ROOT + path)).json();

describe('account data in the shell', () => {
  let shell, d;
  before(async () => {
    await post('/__ctl/reset');
    shell = await startShell({ keyring: true });
    d = shell.driver;
    await d.waitFor(`() => !!(window.VLT_API && window.VLT_LIVE && VLT_LIVE.applyOrder && window.VLT_INTENT && window.VLT_ACCT)`, { timeoutMs: 20000 });
  });
  after(async () => { await shell?.close(); });

  test('sign in, place, fill and cancel: the picture follows', async () => {
    const r = await d.run(`async () => {
      await VLT_API.signin({ email: 'trader@veltra.ee', password: 'Trader-pass-1' });
      await VLT_LIVE.hydrateAccount();
      const before = QO.positions.map((p) => p.market_id + ' ' + p.side + ' ' + p.size);
      const o = await VLT_API.placeFuturesOrder({ market_id: 'btcusdt-perp', side: 'long', order_type: 'limit', quantity: '0.01', price: '10000', leverage: 10, margin_mode: 'cross' });
      return { before, id: o.id, key: o.client_order_id, open: QO.openOrders.map((x) => x.id), wallet: QO.walletBreakdown.futures, ring: VLT_INTENT.timing.count() };
    }`);
    assert.ok(r.ok, r.e);
    assert.deepEqual(r.v.before, ['btcusdt-perp long 0.25']);
    assert.deepEqual(r.v.open, [r.v.id], 'shown from the answer');
    assert.match(r.v.key, /^qop-o-/, 'the terminal prefix of the client order id');
    assert.equal(r.v.wallet, 10000);
    assert.equal(r.v.ring, 0, 'a plain send is no tapped intent');
    const engine = (await get('/__test/engine/orders')).orders;
    assert.deepEqual(engine.map((o) => [o.id, o.client_order_id]), [[r.v.id, r.v.key]]);

    await d.waitFor(`() => (VLT_WS.stats().state === 'open')`, { timeoutMs: 20000 });
    const subs = async () => ((await get('/__ctl/state')).streams?.subscribes || []).flat();
    for (let i = 0; i < 200 && !(await subs()).includes('futures_order'); i++) await new Promise((res) => setTimeout(res, 50));
    assert.ok((await subs()).includes('futures_order'), 'private streams subscribed once signed in');

    await post('/__test/engine/fill', { order_id: r.v.id, quantity: 0.004 });
    await d.waitFor(`() => QO.positions.some((p) => p.market_id === 'btcusdt-perp' && Math.abs(p.size - 0.254) < 1e-9)
      && QO.openOrders.some((o) => o.id === ${JSON.stringify(r.v.id)} && Number(o.filled) === 0.004)`, { timeoutMs: 20000 });

    const c = await d.run(`async () => {
      const a = await VLT_API.cancelFuturesOrder(${JSON.stringify(r.v.id)});
      return { status: a.status, open: QO.openOrders.map((x) => x.id), size: QO.positions.find((p) => p.market_id === 'btcusdt-perp').size };
    }`);
    assert.ok(c.ok, c.e);
    assert.deepEqual([c.v.status, c.v.open, c.v.size], ['cancelled', [], 0.254]);
  });

  test('a chosen sub-account: its own figures, its stream twins, its fills', async () => {
    const r = await d.run(`async () => {
      await VLT_ACCT.list();
      VLT_ACCT.activate();
      VLT_ACCT.select('AC0000000000a1');
      await VLT_LIVE.hydrateAccount();
      const o = await VLT_API.placeFuturesOrder({ market_id: 'ethusdt-perp', side: 'buy', order_type: 'limit', quantity: '0.5', price: '100', leverage: 5 });
      return { id: o.id, wallet: QO.walletBreakdown.futures, acct: QO.walletBreakdown._acct, positions: QO.positions.length, open: QO.openOrders.map((x) => x._acct) };
    }`);
    assert.ok(r.ok, r.e);
    assert.deepEqual([r.v.wallet, r.v.acct, r.v.positions, r.v.open], [1000, 'AC0000000000a1', 0, ['AC0000000000a1']]);
    const subs = async () => ((await get('/__ctl/state')).streams?.subscribes || []).flat();
    for (let i = 0; i < 200 && !(await subs()).includes('futures_acct_order'); i++) await new Promise((res) => setTimeout(res, 50));
    assert.ok((await subs()).includes('futures_acct_position'), 'the sub-account twins are subscribed');
    await post('/__test/engine/fill', { account: 'AC0000000000a1', order_id: r.v.id, quantity: 0.2 });
    await d.waitFor(`() => QO.positions.length === 1 && QO.positions[0].market_id === 'ethusdt-perp' && QO.positions[0]._acct === 'AC0000000000a1' && Math.abs(QO.positions[0].size - 0.2) < 1e-9`, { timeoutMs: 20000 });
    const back = await d.run(`async () => { VLT_ACCT.select('main'); await VLT_LIVE.hydrateAccount(); return QO.positions.map((p) => p.market_id + ' ' + p.size); }`);
    assert.deepEqual(back.v, ['btcusdt-perp 0.254']);
  });
});
