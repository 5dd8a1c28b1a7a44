// Account history against the stand-in's order engine over real TLS inside
// the sandbox: the data layer's REST client signs in and the history library
// builds each request, pages through the engine's closed positions, orders,
// fills and ledgers, and merges accounts. The engine's range rules (a ledger
// window of at most 31 days, inclusive ends, short last pages) are checked
// from the client's side, and a real trade (open, then close) leaves its
// closed position, fills and fee rows.
//   tests/sandbox/run -- node --test tests/e2e/history_exchange.test.mjs
import { describe, test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closePage } from '../web/lib/page.mjs';
import { desktopConfig, nativeMarker } from '../web/lib/config.mjs';
import { TRADER as USER, nodeFetch } from './lib/exchange.mjs';

const inside = process.env.VLT_SANDBOX === '1';
const ROOT = 'https://api.veltra.ee';
const SUB = 'AC0000000000a1';
const DAY = 86400000;
// Values from the page's realm, as plain values of this one.
const plain = (v) => JSON.parse(JSON.stringify(v ?? null));
const post = async (path, body) => (await fetch(ROOT + path, { method: 'POST', body: JSON.stringify(body ?? {}) })).json();

let w;
function page() {
  w = openPage({
    url: 'vlt://localhost/index.html',
    modules: ['02-stepdp.js', '05-i18n.js', '10-http.js', '15-api.js', '75-ohist.js'],
    before(win) {
      win.VLT_CONFIG = desktopConfig({ defaultFuturesMarket: 'btcusdt-perp', defaultSpotMarket: 'btcusdt' });
      nativeMarker(win);
      win.fetch = nodeFetch();
    },
  });
  return w;
}
const H = () => w.VLT_OHIST;
// The library's request through the page's REST client, for one account.
const send = (req, acct) => w.VLT_HTTP[req.service].get(req.path, { query: req.query, headers: acct ? { 'X-Account-Id': acct } : {} });
// Every page of one source: the sources after each read and the rows.
async function readAll(mode, tab, filter, acct = '') {
  let src = H().newSrc(acct);
  let rows = [];
  const sizes = [];
  for (let i = 0; i < 20 && !src.done && !src.err && !src.gone; i++) {
    const r = await H().readSource(send, mode, tab, filter, src, w.VLT_API);
    if (r.error) throw r.error;
    sizes.push(r.rows.length);
    rows = H().merge(rows, r.rows);
    src = r.src;
  }
  return { rows, sizes, src };
}
// Page sizes of `n` rows: offset paging ends on a short (maybe empty) page,
// cursor paging on the page without a next cursor.
const pagesOf = (n, cursor) => {
  const out = [];
  for (let left = n; left >= 100; left -= 100) out.push(100);
  if (n % 100 || !cursor || n === 0) out.push(n % 100);
  return out;
};
const closedAt = (now, n, spanDays) => Array.from({ length: n }, (_, i) => now - Math.round(((i + 0.5) * spanDays * DAY) / n));

describe('history against the order engine', { skip: !inside && 'runs inside the sandbox' }, () => {
  const now = Date.now();
  beforeEach(async () => {
    await post('/__ctl/reset');
    page();
    await w.VLT_API.signin(USER);
  });
  afterEach(async () => {
    if (w) await closePage(w);
    w = null;
    await post('/__ctl/reset');
  });

  test('closed positions page by offset within the chosen period', async () => {
    const times = closedAt(now, 250, 60);
    await post('/__test/engine/history', {
      positions: times.map((t, i) => ({ market_id: i % 5 ? 'btcusdt-perp' : 'ethusdt-perp', side: i % 2 ? 'short' : 'long', size: '0.1', entry_price: '100000', realized_pnl: String(i - 100), leverage: 10, opened_at: t - 60000, closed_at: t, close_reason: 'manual' })),
    });
    await post('/__test/engine/history', { account: SUB, positions: closedAt(now - 1000, 30, 10).map((t) => ({ market_id: 'btcusdt-perp', side: 'long', size: '1', entry_price: '10', realized_pnl: '1', leverage: 5, closed_at: t })) });
    const inRange = (from, to = Infinity, market) => times.filter((t, i) => t >= from && t <= to && (!market || (market === 'ethusdt-perp') === (i % 5 === 0))).length;
    const rows = [
      // filter, page sizes, rows
      [{ period: '90d' }, 250],
      [{ period: '30d' }, inRange(H().periodRange({ period: '30d' }, now).from)],
      [{ period: '90d', market: 'ethusdt-perp' }, 50],
      [{ period: 'custom', from: times[99], to: times[0] }, 100],
      [{ period: 'custom', from: times[10], to: times[10] + 1 }, 1],
      [{ period: 'custom', from: now + 1000, to: now + 2000 }, 0],
    ];
    for (const [filter, count] of rows) {
      const got = await readAll('futures', 'positions', filter);
      assert.deepEqual(got.sizes, pagesOf(count), JSON.stringify(filter));
      assert.equal(got.rows.length, count, JSON.stringify(filter));
      assert.ok(got.src.done);
      assert.ok(got.rows.every((r, i, all) => i === 0 || all[i - 1].ts >= r.ts), 'newest first');
    }
    const [first] = (await readAll('futures', 'positions', { period: '7d' })).rows;
    assert.deepEqual([first.key, first.exit, first.exitDerived, first.marginEst, first.margin, first.rate], ['p:' + first.id, 100000 - 100 / 0.1, true, true, 1000, -10]);

    // Two accounts: each source pages by itself and rows carry their account.
    let srcs = H().pickSources('all', [{ kind: 'main', account_id: null }, { kind: 'sub', account_id: SUB }], '').map((a) => H().newSrc(a));
    let all = [];
    for (let i = 0; i < 10 && H().nextSource(srcs); i++) {
      const s = H().nextSource(srcs);
      const r = await H().readSource(send, 'futures', 'positions', { period: '90d' }, s, w.VLT_API);
      srcs = srcs.map((x) => (x === s ? r.src : x));
      all = H().merge(all, r.rows);
      const wm = H().watermark(srcs);
      for (const v of H().visibleRows(all, srcs)) assert.ok(wm == null || v.ts >= wm);
    }
    assert.equal(all.length, 280);
    assert.equal(all.filter((r) => r.acct === SUB && r.key.startsWith(SUB + '|p:')).length, 30);
  });

  test('ledgers page by cursor inside a window of at most 31 days', async () => {
    const times = closedAt(now, 240, 40);
    await post('/__test/engine/history', {
      funding: times.map((t, i) => ({ market_id: 'btcusdt-perp', position_id: '7001', position_side: 'long', funding_rate: '0.0001', payment: i % 3 ? '0.5' : '-0.25', settled_at: t })),
      fees: times.slice(0, 30).map((t, i) => ({ market_id: 'btcusdt-perp', trade_id: String(i), role: 'taker', fee_amount: '0.05', direction: 'out', created_at: t })),
    });
    const w31 = H().ledgerWindow({ period: '90d' }, now);
    assert.equal(w31.capped, true);
    const within = times.filter((t) => t >= w31.from && t <= w31.to).length;
    const got = await readAll('futures', 'funding', { period: '90d' });
    assert.equal(got.rows.length, within);
    assert.deepEqual(got.sizes, pagesOf(within, true));
    assert.equal(new Set(got.rows.map((r) => r.key)).size, within, 'no row twice across cursors');
    assert.ok(got.rows.every((r) => r.user === -Number(r.payment)));
    const fees = await readAll('futures', 'fees', { period: '7d' });
    assert.equal(fees.rows.length, times.slice(0, 30).filter((t) => t >= now - 7 * DAY - 3600000).length);

    // The engine refuses what the library never asks: a window over 31 days,
    // an end before the start, an unreadable cursor.
    const refusals = [
      [{ from: now - 32 * DAY, to: now }, 'ledger.range_too_long'],
      [{ from: now, to: now - 1 }, 'history.invalid_range'],
      [{ cursor: 'x' }, 'ledger.invalid_cursor'],
    ];
    for (const [query, code] of refusals) {
      const e = await w.VLT_HTTP.futures.get('/ledger/funding', { query }).then(() => null, (x) => x);
      assert.ok(e, JSON.stringify(query));
      assert.equal(e.status, 422);
      assert.match(JSON.stringify(e.data || e.message), new RegExp(code.replace('.', '\\.')));
    }
  });

  test('a real trade leaves its closed position, fills and fee rows', async () => {
    await post('/__ctl/knobs', { market: { frozen: true } });
    await post('/__test/engine/price', { market: 'ethusdt-perp', bid: 1999, ask: 2001, mark: 2000, last: 2000 });
    const A = w.VLT_API;
    const open = await A.placeFuturesOrder({ market_id: 'ethusdt-perp', side: 'buy', order_type: 'market', quantity: '2', leverage: 5, margin_mode: 'cross' });
    assert.equal(open.status, 'filled');
    await post('/__test/engine/price', { market: 'ethusdt-perp', bid: 2099, ask: 2101, mark: 2100, last: 2100 });
    await A.closePosition({ market_id: 'ethusdt-perp', side: 'long', size: '1', leverage: 5, margin_mode: 'cross' });
    assert.equal((await readAll('futures', 'positions', { period: 'today' })).rows.length, 0, 'half closed: still open');
    await A.closePosition({ market_id: 'ethusdt-perp', side: 'long', size: '1', leverage: 5, margin_mode: 'cross' });

    const pos = (await readAll('futures', 'positions', { period: 'today' })).rows;
    assert.equal(pos.length, 1);
    const p = pos[0];
    assert.deepEqual([p.market, p.side, p.size, p.entry, p.exit, p.exitDerived, p.pnl, p.lev, p.closeReason, p.marginEst],
      ['ethusdt-perp', 'long', 2, 2001, 2099, false, 196, 5, 'manual', false]);
    assert.ok(p.openedAt > 0 && p.closedAt >= p.openedAt);
    const fills = (await readAll('futures', 'trades', { period: 'today', market: 'ethusdt-perp' })).rows;
    assert.deepEqual(fills.map((f) => [f.side, f.qty, f.price, f.pnl]), [['sell', 1, 2099, 98], ['sell', 1, 2099, 98], ['buy', 2, 2001, 0]]);
    assert.deepEqual(fills.map((f) => f.typeLabel), ['Close', 'Close', 'Market'], 'each fill knows its own order type');
    const fees = (await readAll('futures', 'fees', { period: 'today', market: 'ethusdt-perp' })).rows;
    assert.deepEqual(fees.map((f) => f.tradeId).sort(), fills.map((f) => f.id).sort(), 'one fee row per fill');
    const sum = (rows) => rows.reduce((s, r) => s + r.fee, 0);
    assert.ok(Math.abs(sum(fees) - sum(fills)) < 1e-9);
    const orders = (await readAll('futures', 'orders', { period: 'today', status: 'filled' })).rows;
    assert.equal(orders.length, 3);
    assert.deepEqual(H().filterRows(orders, 'orders', { status: 'filled' }).length, 3);
    // The statement and the transfer list of the same account.
    await w.VLT_HTTP.futures.post('/accounts/transfer', { from: 'main', to: SUB, amount: '100' });
    const st = plain((await w.VLT_API.futuresStatement({ limit: 50 })).rows);
    const kinds = st.map((r) => r.type);
    assert.equal(kinds[0], 'transfer_out');
    assert.equal(kinds.filter((k) => k === 'trade_fee').length, 3);
    assert.deepEqual(st.filter((r) => r.type === 'realized_pnl').map((r) => Number(r.amount)), [98, 98]);
    assert.ok(Math.abs(st.filter((r) => r.type === 'trade_fee').reduce((x, r) => x + Number(r.amount), 0) + sum(fills)) < 1e-9);
    const xfers = plain((await w.VLT_API.futuresTransfers({ limit: 100 })).transfers);
    assert.deepEqual(xfers.map((t) => [t.direction, t.amount, t.status]), [['out', '100', 'completed']]);
    const sub = plain((await w.VLT_API.futuresTransfers({ limit: 100 }, { account: SUB })).transfers);
    assert.deepEqual(sub.map((t) => t.direction), ['in']);
    const csv = H().toCSV(pos, 'positions');
    assert.match(csv.split('\r\n')[1], /,ethusdt-perp,long,cross,5,2,2001,2099,196,/);
  });
});
