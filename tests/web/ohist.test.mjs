// Account history rows: periods and ledger windows, requests and cache keys,
// normalising the exchange's answers, filtering and sorting, paging over
// several accounts, CSV with the spreadsheet-formula guard, and formatting.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import * as H from '../../web/lib/internal/ohist.js';
import { openPage, closePage } from './lib/page.mjs';

const DAY = 86400000;
const HOUR = 3600000;
const NOW = Date.UTC(2026, 5, 15, 12, 34, 56);

describe('periods and ranges', () => {
  test('times: seconds, milliseconds, digit strings, dates, empties', () => {
    const rows = [[1700000000, 1700000000000], [1700000000123, 1700000000123], ['1700000000', 1700000000000], ['2026-06-15T00:00:00Z', Date.UTC(2026, 5, 15)], ['', 0], [null, 0], ['soon', 0]];
    for (const [v, want] of rows) assert.equal(H.tms(v), want, String(v));
  });

  test('period starts and the ledger window of 31 days', () => {
    const hour = Math.floor(NOW / HOUR) * HOUR;
    const midnight = new Date(NOW).setHours(0, 0, 0, 0);
    const rows = [
      // filter, period start, ledger {from, capped}
      [{ period: '7d' }, hour - 7 * DAY, { from: hour - 7 * DAY, capped: false }],
      [{ period: '30d' }, hour - 30 * DAY, { from: hour - 30 * DAY, capped: false }],
      [{ period: '90d' }, hour - 90 * DAY, { from: hour + HOUR - 31 * DAY, capped: true }],
      [{}, hour - 30 * DAY, { from: hour - 30 * DAY, capped: false }],
      [{ period: 'today' }, midnight, { from: midnight, capped: false }],
      [{ period: 'custom', from: NOW - 40 * DAY, to: NOW }, NOW - 40 * DAY, { from: NOW - 31 * DAY, capped: true }],
    ];
    for (const [f, start, lw] of rows) {
      assert.equal(H.periodRange(f, NOW).from, start, JSON.stringify(f));
      const w = H.ledgerWindow(f, NOW);
      assert.deepEqual({ from: w.from, capped: w.capped }, lw, JSON.stringify(f));
      assert.ok(w.to - w.from <= 31 * DAY);
    }
    assert.equal(H.ledgerWindow({ period: '7d' }, NOW).to, hour + HOUR, 'open end: the next full hour');
  });

  test('a custom range needs both ends, in order, at most 366 days', () => {
    const rows = [
      [{}, 'ohist.rangePick'], [{ from: NOW }, 'ohist.rangePick'], [{ from: NOW, to: NOW }, 'ohist.rangeInvalid'],
      [{ from: NOW, to: NOW - 1 }, 'ohist.rangeInvalid'], [{ from: NOW - 367 * DAY, to: NOW }, 'ohist.rangeMax'], [{ from: NOW - 366 * DAY, to: NOW }, null],
    ];
    const O = H.createOhist({ t: (k, en) => en });
    for (const [f, key] of rows) {
      const r = O.checkCustom(f);
      assert.equal(r.ok ? null : r.key, key, JSON.stringify(f));
      if (!r.ok) assert.ok(r.msg && !r.msg.includes('.range'), 'an English text comes with the key');
    }
  });
});

describe('requests', () => {
  test('paths and queries by mode and tab', () => {
    const f = { period: 'custom', from: 1700000000500, to: 1700003600500, market: 'btcusdt-perp', status: 'filled', side: 'buy' };
    const rows = [
      ['futures', 'positions', { offset: 100 }, '/positions/history', { market_id: 'btcusdt-perp', from: 1700000000500, to: 1700003600500, limit: 100, offset: 100 }],
      ['futures', 'orders', {}, '/orders', { market_id: 'btcusdt-perp', from: 1700000000500, to: 1700003600500, limit: 100, status: 'filled' }],
      ['futures', 'trades', { offset: 0 }, '/trades', { market_id: 'btcusdt-perp', from: 1700000000500, to: 1700003600500, limit: 100 }],
      ['futures', 'funding', { cursor: '77' }, '/ledger/funding', { market_id: 'btcusdt-perp', from: 1700000000500, to: 1700003600500, limit: 100, cursor: '77' }],
    ];
    for (const [mode, tab, pos, path, query] of rows) {
      const r = H.buildRequest(mode, tab, f, pos, NOW);
      assert.deepEqual([r.service, r.path, r.query], ['futures', path, query], tab);
    }
    const s = H.buildRequest('spot', 'orders', { ...f, market: 'btcusdt', status: 'cancelled' }, { page: 3 }, NOW);
    assert.deepEqual([s.service, s.path, s.query], ['peatio', '/market/orders', { market: 'btcusdt', time_from: 1700000000, time_to: 1700003601, type: 'buy', state: 'cancel', limit: 100, page: 3, order_by: 'desc' }]);
  });

  test('a cache key leaves paging out and sorts the query', () => {
    const f = { period: '7d', market: 'ethusdt-perp' };
    const a = H.cacheKey('AC0000000000a1', 'futures', 'orders', f, NOW);
    assert.equal(a, `AC0000000000a1|futures|orders|/orders|from=${Math.floor(NOW / HOUR) * HOUR - 7 * DAY}&limit=100&market_id=ethusdt-perp`);
    assert.notEqual(H.cacheKey('', 'futures', 'orders', f, NOW), a, 'the account is part of the key');
  });
});

describe('normalising answers', () => {
  test('closed positions: derived exit, estimated margin, rate, funding sign, id fallbacks', () => {
    const long = H.normPosition({ id: 9, market_id: 'm', side: 'long', size: '2', entry_price: '100', realized_pnl: '10', leverage: 10, funding_fee: '0.5', closed_at: 1700000000 });
    assert.deepEqual([long.key, long.exit, long.exitDerived, long.margin, long.marginEst, long.rate, long.funding, long.ts],
      ['p:9', 105, true, 20, true, 50, -0.5, 1700000000000]);
    const short = H.normPosition({ history_id: 'h1', market_id: 'm', side: 'short', size: '3', entry_price: '0.3', realized_pnl: '0.1', initial_margin: '0.09', updated_at: 1700000000000 });
    assert.deepEqual([short.key, short.exit, short.marginEst, short.closedAt], ['p:h1', 0.266666666667, false, 1700000000000]);
    assert.ok(Math.abs(short.rate - 111.111111) < 1e-4);
    const sent = H.normPosition({ market_id: 'm', side: 'long', size: 1, entry_price: 1, close_price: 2, avg_close_price: 3, closed_at: 1700000001000 });
    assert.deepEqual([sent.key, sent.exit, sent.exitDerived, sent.margin, sent.rate, sent.funding], ['p:m:1700000001000', 2, false, null, null, null]);
  });

  test('spot orders and trades', () => {
    const states = [['wait', 'open'], ['pending', 'pending'], ['done', 'filled'], ['cancel', 'cancelled'], ['reject', 'rejected'], ['trigger_wait', 'trigger_pending'], ['odd', 'odd']];
    for (const [state, status] of states) assert.equal(H.normOrderS({ id: 1, state }).status, status);
    const bid = H.normOrderS({ id: 2, type: 'OrderBid', market: 'BTCUSDT', origin_volume: '1.5', executed_volume: '0.5', avg_price: '10' });
    assert.deepEqual([bid.side, bid.market, bid.qty, bid.filled, bid.avg], ['buy', 'btcusdt', 1.5, 0.5, 10]);
    const roles = [[{ side: 'buy', taker_type: 'buy' }, 'taker', 'buy'], [{ side: 'buy', taker_type: 'sell' }, 'maker', 'buy'], [{ taker_type: 'sell' }, 'taker', 'sell'], [{ side: 'sell' }, '', 'sell']];
    for (const [t, role, side] of roles) assert.deepEqual([H.normTradeS({ id: 1, ...t }).role, H.normTradeS({ id: 1, ...t }).side], [role, side], JSON.stringify(t));
    assert.equal(H.normTradeS({ id: 1, fee_currency: 'usdt', fee: '0.1' }).feeCur, 'USDT');
  });

  test('futures fills pass their own order type to the catalogue fill shaper', () => {
    const fills = [{ id: 5, role: 'taker', taker_order_id: 'o1', order_type: 'stop_market', reduce_only: true, market_id: 'm', side: 'sell', price: '10', quantity: '2', quote_quantity: '20', taker_fee: '0.01', maker_fee: '0', realized_pnl: '3', created_at: 1700000000000 }];
    let seen;
    const api = { futuresFillRows: (list, byId) => { seen = byId; return list.map(() => ({ role: 'taker', side: 'sell', type: 'Stop-loss', fee: '0.01', pnl: 3, order_id: 'o1', liquidation: false })); } };
    const [r] = H.normalizePage('futures', 'trades', { trades: fills }, api);
    assert.deepEqual(seen, { o1: { order_type: 'stop_market', reduce_only: true } });
    assert.deepEqual([r.key, r.typeLabel, r.fee, r.pnl, r.total, r.orderId, r.feeCur], ['t:5', 'Stop-loss', 0.01, 3, 20, 'o1', 'USDT']);
    const [plain] = H.normalizePage('futures', 'trades', fills, null);
    assert.deepEqual([plain.typeLabel, plain.fee, plain.liquidation], ['stop_market', 0.01, false]);
  });

  test('ledger rows and list shapes', () => {
    const [fund] = H.normalizePage('futures', 'funding', { rows: [{ id: 1, payment: '0.25', settled_at: 1700000000, position_side: 'long' }] });
    assert.deepEqual([fund.key, fund.user, fund.cur, fund.ts], ['lf:1', -0.25, 'USDT', 1700000000000]);
    const [fee] = H.normalizePage('futures', 'fees', { rows: [{ id: 2, fee_amount: '0.02', currency: 'usdt' }] });
    assert.deepEqual([fee.key, fee.user, fee.cur], ['lc:2', -0.02, 'USDT']);
    for (const shape of [[{ id: 1 }], { orders: [{ id: 1 }] }, { data: [{ id: 1 }] }]) assert.equal(H.normalizePage('futures', 'orders', shape).length, 1);
    assert.deepEqual(H.normalizePage('futures', 'orders', { nothing: 1 }), []);
  });
});

describe('filtering, sorting, accounts, paging', () => {
  const live = (o) => H.normLive({ id: o.id, _futures: o.spot ? false : true, market_id: 'm', market: o.spot ? 'BTC/USDT' : undefined, side: o.side || 'buy', order_type: o.type, status: o.status || 'open', time: 1 });
  test('live orders show in open and pending triggers in tpsl; history shows only final orders', () => {
    const rows = [
      live({ id: 'a', type: 'limit' }), live({ id: 'b', type: 'stop_market', status: 'trigger_pending' }),
      H.normOrderF({ id: 'c', status: 'FILLED', order_type: 'limit', side: 'sell' }), H.normOrderF({ id: 'd', status: 'cancelled', order_type: 'take_profit_market' }),
      H.normOrderF({ id: 'e', status: 'open', order_type: 'limit' }),
    ];
    const ids = (tab, f) => H.filterRows(rows, tab, f).map((r) => r.id);
    assert.deepEqual(ids('open'), ['a', 'e']);
    assert.deepEqual(ids('tpsl'), ['b', 'd']);
    assert.deepEqual(ids('orders'), ['c', 'd']);
    assert.deepEqual(ids('orders', { status: 'cancelled' }), ['d']);
    assert.deepEqual(ids('orders', { side: 'sell' }), ['c']);
    assert.deepEqual(ids('open', { market: 'x' }), ['e'], 'the market filter touches only live rows');
    assert.equal(live({ id: 's', spot: true }).market, 'btcusdt');
    const pos = [{ kind: 'position', pnl: 2 }, { kind: 'position', pnl: -1 }, { kind: 'position', pnl: 0 }];
    assert.deepEqual(H.filterRows(pos, 'positions', { result: 'profit' }).map((r) => r.pnl), [2]);
    assert.deepEqual(H.filterRows(pos, 'positions', { result: 'loss' }).map((r) => r.pnl), [-1]);
  });

  test('sorts keep ties in order and put rows without P&L last', () => {
    const rows = [{ id: 1, ts: 5, pnl: null, qty: 1 }, { id: 2, ts: 7, pnl: 3, qty: 1 }, { id: 3, ts: 5, pnl: -2, qty: 9 }, { id: 4, ts: 9, pnl: 3, qty: 1 }];
    const ids = (s) => H.sortRows(rows, s).map((r) => r.id);
    assert.deepEqual(ids('new'), [4, 2, 1, 3]);
    assert.deepEqual(ids('old'), [1, 3, 2, 4]);
    assert.deepEqual(ids('pnlHigh'), [2, 4, 3, 1]);
    assert.deepEqual(ids('pnlLow'), [3, 2, 4, 1]);
    assert.deepEqual(ids('size'), [3, 1, 2, 4]);
    assert.deepEqual(['new', 'closeNew', 'old', 'pnlHigh'].map((s) => H.sortNeedsAll(rows, s)), [false, false, true, true]);
  });

  test('accounts: sources, tags and names', () => {
    const accts = [{ account_id: null, kind: 'main' }, { account_id: 'AC0000000000a1', kind: 'sub', label: 'Scalping' }, { account_id: 'AC0000000000c1', kind: 'copy', label: 'copy Ada' }, { account_id: 'bad', kind: 'sub' }, { account_id: 'AC0000000000f1', kind: 'portfolio' }];
    assert.deepEqual(H.pickSources('all', null, 'X'), ['X']);
    assert.deepEqual(H.pickSources('main', accts, 'X'), ['']);
    assert.deepEqual(H.pickSources('AC0000000000a1', accts, 'X'), ['AC0000000000a1']);
    assert.deepEqual(H.pickSources('all', accts, 'X'), ['', 'AC0000000000a1', 'AC0000000000c1', 'AC0000000000f1']);
    const [r] = H.tagRows([{ key: 'o:1' }], 'AC0000000000a1');
    assert.deepEqual([r.key, r.acct], ['AC0000000000a1|o:1', 'AC0000000000a1']);
    assert.equal(H.tagRows([{ key: 'o:1' }], '')[0].key, 'o:1');
    const O = H.createOhist({ t: (k, en, p) => en.replace('{name}', p ? p.name : '') });
    assert.deepEqual(accts.slice(0, 3).map((a) => O.acctName(a, a.account_id)).concat(O.acctName(accts[4], accts[4].account_id)), ['Main account', 'Scalping', 'Copy trading: Ada', 'Portfolio: AC0000000000f1']);
    assert.deepEqual(H.merge([{ key: 'a', v: 1 }], [{ key: 'a', v: 2 }, { key: 'b' }]).map((x) => x.v ?? x.key), [1, 'b']);
  });

  test('several sources: short pages end a source, the watermark hides rows a slower source may still precede', () => {
    const page = (n, t0) => Array.from({ length: n }, (_, i) => ({ key: 'k' + t0 + i, ts: t0 - i }));
    let a = H.newSrc('');
    let b = H.newSrc('AC0000000000a1');
    assert.equal(H.nextSource([a, b]), a, 'a source without rows first');
    a = H.advance(a, 'futures', 'orders', page(100, 1000), {});
    assert.deepEqual([a.offset, a.done, a.last], [100, false, 901]);
    assert.equal(H.nextSource([a, b]), b);
    b = H.advance(b, 'futures', 'orders', page(100, 950), {});
    assert.equal(H.watermark([a, b]), 901, 'the newest oldest-time among open sources');
    assert.equal(H.nextSource([a, b]), a);
    const rows = [...page(100, 1000), ...page(100, 950)];
    assert.ok(H.visibleRows(rows, [a, b]).every((r) => r.ts >= 901));
    a = H.advance(a, 'futures', 'orders', page(3, 900), {});
    assert.deepEqual([a.done, a.offset], [true, 103]);
    assert.equal(H.watermark([a, b]), 851, 'a finished source no longer holds the line');
    const s = H.advance(H.newSrc(''), 'spot', 'orders', page(100, 5), {});
    assert.equal(s.page, 2);
    const l1 = H.advance(H.newSrc(''), 'futures', 'funding', page(2, 5), { next_cursor: '42' });
    const l2 = H.advance(l1, 'futures', 'funding', page(2, 3), { next_cursor: null });
    assert.deepEqual([l1.cursor, l1.done, l2.done], ['42', false, true]);
    assert.equal(H.failed(H.newSrc('AC0000000000a1'), { status: 404 }).gone, true, 'a sub-account that is no more');
    assert.equal(H.failed(H.newSrc(''), { status: 404 }).err, 'fail');
    assert.equal(H.failed(H.newSrc(''), { status: 429 }).err, 'busy');
  });
});

describe('CSV', () => {
  test('formula-like texts get an apostrophe; numbers, plain decimals and ordinary texts stay', () => {
    const rows = [
      ['=HYPERLINK("http://x")', `"'=HYPERLINK(""http://x"")"`], ['+cmd', "'+cmd"], ['-2+3', "'-2+3"], ['@SUM(A1)', "'@SUM(A1)"],
      ['\tTAB', "'\tTAB"], ['\rCR', `"'\rCR"`], ['-12.5', '-12.5'], ['+3', '+3'], [-12.5, '-12.5'], [0, '0'],
      ['a,b', '"a,b"'], ['say "hi"', '"say ""hi"""'], ['line\nbreak', '"line\nbreak"'], ['BTC/USDT', 'BTC/USDT'], [null, ''], ['', ''], [true, 'true'],
    ];
    for (const [v, want] of rows) assert.equal(H.csvCell(v), want, JSON.stringify(v));
  });

  test('a positions file: header, account columns, CR LF after every line, manual for user', () => {
    const rows = [
      { ...H.normPosition({ id: 1, market_id: '=cmd()', side: 'long', size: 2, entry_price: 100, realized_pnl: '10', leverage: 10, close_reason: 'user', opened_at: 1700000000000, closed_at: 1700000600000 }), acct: '' },
      { ...H.normPosition({ id: 2, market_id: 'm', side: 'short', size: 1, entry_price: 3, exit_price: 2, realized_pnl: 1, initial_margin: 3, close_reason: 'sl' }), acct: 'AC0000000000a1' },
    ];
    const csv = H.toCSV(rows, 'positions', (r, id) => (id ? 'Scalping' : 'Main'));
    const lines = csv.split('\r\n');
    assert.equal(lines.pop(), '', 'the last line ends with CR LF too');
    assert.equal(lines[0], 'opened_utc,closed_utc,market,direction,margin_mode,leverage,size,entry_price,avg_close_price,realized_pnl_before_fees,pnl_rate_pct,funding_fee,margin,close_reason,account,account_id');
    assert.equal(lines[1], "2023-11-14T22:13:20.000Z,2023-11-14T22:23:20.000Z,'=cmd(),long,,10,2,100,105,10,50,,20,manual,Main,");
    assert.equal(lines[2], ',,m,short,,,1,3,2,1,33.33,,3,sl,Scalping,AC0000000000a1');
    assert.equal(H.toCSV([], 'trades').split('\r\n')[0].split(',').length, 14);
    assert.equal(H.csvFileName('futures', 'orders', NOW), 'veltra-futures-orders-2026-06-15.csv');
  });
});

describe('formatting and labels', () => {
  test('money, rates, UTC times, durations, market labels, trigger types', () => {
    const money = [[0, false, '0.00'], [12.345, true, '+12.35'], [-0.5, false, '-0.50'], [0.001234, false, '0.001234'], [0.05, false, '0.05'], [0.00000012345, false, '0.00000012'], ['x', false, '—']];
    for (const [v, s, want] of money) assert.equal(H.fmtMoney(v, s), want, String(v));
    assert.deepEqual([H.fmtRate(12.345), H.fmtRate(-1), H.fmtRate(0), H.fmtRate(null)], ['+12.35%', '-1.00%', '0.00%', '—']);
    assert.equal(H.fmtUtc(Date.UTC(2026, 0, 2, 3, 4, 5)), '2026-01-02 03:04:05 UTC');
    const dur = [[0, 20000, '1m'], [0, 59 * 60000, '59m'], [0, 3 * HOUR + 5 * 60000, '3h 5m'], [0, 47 * HOUR, '47h 0m'], [0, 50 * HOUR, '2d 2h'], [10, 0, '—']];
    for (const [a, b, want] of dur) assert.equal(H.fmtDur(a, b), want, want);
    const labels = [['btcusdt-perp', undefined, 'BTC/USDT PERP'], ['ethusdc', 'spot', 'ETH/USDC'], ['solusdt', 'futures', 'SOL/USDT PERP'], ['BTC/USD', 'spot', 'BTC/USD']];
    for (const [m, mode, want] of labels) assert.equal(H.mkLabel(m, mode), want);
    assert.deepEqual(['STOP_LIMIT', 'take-profit-market', 'trailing_stop', 'limit', 'stop'].map(H.isTriggerType), [true, true, true, false, false]);
  });

  test('close reasons as texts of the page language', async () => {
    const w = openPage({ modules: ['05-i18n.js', '75-ohist.js'] });
    try {
      const O = w.VLT_OHIST;
      assert.deepEqual([O.closeReasonLabel(undefined), O.closeReasonLabel(''), O.closeReasonLabel('adl_x'), O.closeReasonLabel('user'), O.closeReasonLabel('liquidation_offset'), O.closeReasonLabel('close_by')],
        ['', '—', 'adl_x', 'Manual', 'Liquidation', 'Close by']);
      assert.equal(O.checkCustom({ from: 0, to: 367 * DAY }).msg, 'A range can span at most 366 days.');
      assert.equal(typeof O.readSource, 'function');
    } finally {
      await closePage(w);
    }
  });
});
