// The positions panel in Chromium over a scripted facade: open positions with
// their groups, menu and actions (through the trade sheets when loaded, else
// this panel's confirmation), pending orders, history read from the
// exchange's position history with its failure and retry, and a closed
// position's detail sheet rebuilt from fills, orders and ledgers with its CSV.
// Pictures in both themes and right to left go to build/test-results.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { browserSuite, hostBundle, hostRoutes, shots } from './lib/browser.mjs';

const page = (theme, dir, lang) => `<!doctype html><html lang="${lang}" dir="${dir}" data-theme="${theme}" class="d-desk"><head><meta charset="utf-8"><link rel="stylesheet" href="/pos.css"></head><body style="margin:0"><div id="app" style="height:420px"></div><script type="module" src="/pos.js"></script></body></html>`;

// The scripted facade: two markets, a one-way position, a multi pair, an
// order, closed positions and the engine's fills, orders and ledgers.
const FACADE = (opts) => {
  const T0 = Date.UTC(2026, 5, 1, 10);
  const calls = [];
  window.__calls = calls;
  const listeners = {};
  const v = (sym, rid, unit, d) => ({ sym, rid, unit, d, cs: 1 });
  const views = { 'BTC/USDT': v('BTC/USDT', 'btcusdt-perp', 'BTC', 1), 'ETH/USDT': v('ETH/USDT', 'ethusdt-perp', 'ETH', 2) };
  const byRid = { 'btcusdt-perp': views['BTC/USDT'], 'ethusdt-perp': views['ETH/USDT'] };
  const rec = (name) => (...a) => { calls.push([name, ...a.map((x) => (x && typeof x === 'object' && x.id ? x.id : x))]); return Promise.resolve({ ok: true }); };
  const pos = (id, sym, side, size, extra) => ({ id, sym, rid: views[sym].rid, side, size, qty: size, entry: 100000, mark: 100500, liq: 90000, pnl: side * 500 * size, roe: side * 5, lev: 10, mode: 'cross', pmode: 'netting', tp: 110000, sl: null, trail: null, ...extra });
  const T = {
    active: 'main',
    positions: opts.noPositions ? [] : [
      pos('btcusdt-perp:long', 'BTC/USDT', 1, 0.25),
      pos('pid:11', 'ETH/USDT', 1, 2, { pmode: 'multi', pid: '11', entry: 2000, mark: 2010, liq: 1850, pnl: 20, roe: 2.5 }),
      pos('pid:12', 'ETH/USDT', -1, 1, { pmode: 'multi', pid: '12', entry: 2020, mark: 2010, liq: 2300, pnl: 10, roe: 2.5 }),
    ],
    orders: [{ id: '901', sym: 'BTC/USDT', side: 1, kind: 'limit', qty: 0.01, size: 0.01, filled: 0, price: 95000, limit: null, reduceOnly: false, editable: true }],
    orderRows() { return this.orders; },
    posOf(sym) { return this.positions.filter((p) => p.sym === sym); },
    acc: () => ({ readOnly: false }),
    close: rec('close'), reverse: rec('reverse'), cancel: rec('cancel'), cancelAll: rec('cancelAll'), closeByPair: rec('closeByPair'), breakeven: rec('breakeven'),
  };
  window.OX = {
    sym: views, byRid, active: 'BTC/USDT', Trade: T,
    fmt: (x, d = 2) => Number(x).toFixed(d), price: (x, d) => Number(x).toFixed(d), sizeTxt: (vv, s) => Number(s).toFixed(3) + ' ' + vv.unit,
    dur: (ms) => Math.round(ms / 60000) + ' min',
    on: (n, f) => { (listeners[n] ||= []).push(f); }, emit: (n, p) => { calls.push(['emit', n, p && p.text]); (listeners[n] || []).forEach((f) => f(p)); },
  };
  window.QO = { walletBreakdown: { usedMargin: 2650, availableToOpen: 7100 } };
  const closed = [
    { id: 55, position_id: '7001', market_id: 'btcusdt-perp', side: 'long', size: '0.2', entry_price: '100000', realized_pnl: '200', leverage: 10, margin_mode: 'cross', funding_fee: '0.3', close_reason: 'tp', opened_at: T0, closed_at: T0 + 3600000 },
    { id: 56, position_id: '7002', market_id: 'ethusdt-perp', side: 'short', size: '1', entry_price: '2000', exit_price: '2100', realized_pnl: '-100', initial_margin: '200', leverage: 10, status: 'liquidated', close_reason: 'liquidation', opened_at: T0 - 86400000, closed_at: T0 - 3600000 },
  ];
  let failHistory = !!opts.failHistory;
  window.__failHistory = (on) => { failHistory = on; };
  window.VLT_API = {
    positionHistory: async (o) => { calls.push(['positionHistory', JSON.stringify(o.query)]); if (failHistory) throw Object.assign(new Error('down'), { status: 503 }); return closed; },
    futuresOrderHistory: async () => ({ rows: [
      { id: 'a1', market_id: 'btcusdt-perp', side: 'buy', order_type: 'market', status: 'filled', quantity: '0.2', filled_quantity: '0.2', avg_fill_price: '100000', fee: '0.01', created_at: Math.floor(Date.now() / 1000) },
      { id: 'a2', market_id: 'btcusdt-perp', side: 'sell', order_type: 'take_profit_market', close_on_trigger: true, stop_price: '101000', status: 'filled', quantity: '0.2', filled_quantity: '0.2', created_at: Math.floor(Date.now() / 1000) },
      { id: 'a3', market_id: 'ethusdt-perp', side: 'sell', order_type: 'limit', price: '2100', status: 'rejected', quantity: '1', filled_quantity: '0', created_at: Math.floor(Date.now() / 1000) },
    ] }),
    futuresFillRows: (fills, byId) => window.__pos.fillRows(fills, byId),
    futuresStatement: async () => { if (!opts.statement) throw Object.assign(new Error('not found'), { status: 404 }); return { rows: [{ time: T0, type: 'trade_fee', amount: '-1.5', market_id: 'btcusdt-perp' }, { time: T0 + 1000, type: 'realized_pnl', amount: '12', market_id: 'btcusdt-perp' }] }; },
    futuresFillHistory: async () => ({ rows: [
      { id: 301, market_id: 'btcusdt-perp', side: 'buy', role: 'taker', order_id: 'o1', taker_order_id: 'o1', taker_fee: '10', price: '100000', quantity: '0.2', realized_pnl: '0', created_at: T0 + 500 },
      { id: 302, market_id: 'btcusdt-perp', side: 'sell', role: 'maker', order_id: 'o2', maker_order_id: 'o2', maker_fee: '-0.5', price: '101000', quantity: '0.2', realized_pnl: '200', created_at: T0 + 3600000 },
    ] }),
    futuresTransfers: async () => ({ transfers: [
      { direction: 'in', status: 'Completed', currency: 'usdt', amount: '500', created_at: T0 - 7200000 },
      { direction: 'out', status: 'pending', currency: 'usdt', amount: '50', created_at: T0 - 3600000 },
      { direction: 'out', status: 'done', currency: 'btc', amount: '1', created_at: T0 - 3600000 },
    ] }),
  };
  const fills = [
    { id: 301, market_id: 'btcusdt-perp', side: 'buy', role: 'taker', order_id: 'o1', taker_order_id: 'o1', price: '100000', quantity: '0.2', realized_pnl: '0', created_at: T0 + 500 },
    { id: 302, market_id: 'btcusdt-perp', side: 'sell', role: 'taker', order_id: 'o2', taker_order_id: 'o2', price: '101000', quantity: '0.2', realized_pnl: '200', created_at: T0 + 3600000 },
  ];
  window.VLT_HTTP = { session: { isAuthed: true }, futures: { get: async (path, o) => {
    calls.push(['get', path, JSON.stringify(o.query)]);
    if (path.endsWith('/klines')) return Array.from({ length: 40 }, (_, i) => [Math.floor((T0 - 1200000 + i * 180000) / 1000), 100000 + i * 20, 100100 + i * 25, 99900 + i * 20, 100050 + i * 25]);
    if (path === '/trades') return { trades: fills };
    if (path === '/orders') return { orders: o.query.status === 'filled' ? [{ id: 'o1', market_id: 'btcusdt-perp', side: 'buy', order_type: 'market', status: 'filled', created_at: Math.floor((T0 + 500) / 1000) }, { id: 'o2', market_id: 'btcusdt-perp', side: 'sell', order_type: 'take_profit_market', stop_price: '100900', close_on_trigger: true, reduce_only: true, status: 'filled', created_at: Math.floor(T0 / 1000), updated_at: Math.floor((T0 + 3600000) / 1000) }] : [] };
    if (path === '/ledger/fees') return { rows: [{ trade_id: '301', fee_amount: '10' }, { trade_id: '302', fee_amount: '10.1' }], next_cursor: null };
    if (path === '/ledger/funding') return { rows: [{ settled_at: T0 + 1800000, funding_rate: '0.0001', payment: '0.3', position_side: 'long', position_id: '7001' }], next_cursor: null };
    return {};
  } } };
  window.URL.createObjectURL = (blob) => { window.__blob = blob; return 'blob:x'; };
  if (opts.sheets) window.__vltProSheets = { openClose: rec('sheet.openClose'), openTpsl: rec('sheet.openTpsl') };
  return true;
};

const suite = browserSuite({
  routes: hostRoutes('pos', hostBundle('positions-host.js', 'pos', { splitting: false }), (q) => page(q.get('theme') || 'dark', q.get('dir') || 'ltr', q.get('lang') || 'en')),
  pictures: true,
});

const open = (query, opts, fn) => suite.open({ viewport: { width: 980, height: 560 } }, async (p) => {
  await p.goto(suite.server.origin + '/index.html?' + new URLSearchParams(query));
  await p.waitForFunction(() => !!window.__pos);
  await p.evaluate(FACADE, opts);
  if (query.lang && query.lang !== 'en') await p.evaluate((l) => window.__pos.setLanguage(l), query.lang);
  await p.evaluate((o) => { window.__stop = window.__pos.P.mountPositions(document.getElementById('app'), o); }, opts.panel || {});
  await fn(p);
});
const calls = (p) => p.evaluate(() => window.__calls.filter((c) => c[0] !== 'emit' && c[0] !== 'get' && c[0] !== 'positionHistory'));
const text = (p, sel) => p.locator(sel).first().innerText();

describe('the positions panel in Chromium', () => {
  test('open positions: rows, the multi group, and actions through the panel confirmation or the trade sheets', async () => {
    await open({}, {}, async (p) => {
      assert.deepEqual(await p.locator('.pos-tabs .tab').allInnerTexts(), ['Positions 3', 'Orders 1', 'History']);
      assert.equal(await p.locator('tr.pos-row').count(), 3);
      assert.match(await text(p, 'tr.grp-head'), /ETH\/USDT · MULTI · 2 legs · net LONG 1\.000 ETH/);
      assert.match(await text(p, '.pos-sum'), /Open P&L \+155\.00/);
      const btc = p.locator('tr.pos-row[data-id="btcusdt-perp:long"]');
      assert.match(await btc.locator('.pnl').innerText(), /\+125\.00 · \+5\.00%/);
      assert.equal(await p.locator('tr.pos-row[data-id="pid:11"] .rev').count(), 0, 'no reverse for a multi ticket');

      // Close: the panel asks first; "Keep" does nothing, the confirmation closes in full.
      await btc.locator('.close').click();
      assert.match(await text(p, '.pos-confirm h3'), /Close BTC\/USDT LONG/);
      await p.locator('.pos-confirm .ghost').click();
      assert.deepEqual(await calls(p), []);
      await btc.locator('.close').click();
      await p.locator('[data-testid=confirm]').click();
      await btc.locator('.half').click();
      await p.locator('[data-testid=confirm]').click();
      await btc.locator('.rev').click();
      await p.locator('[data-testid=confirm]').click();
      assert.deepEqual(await calls(p), [['close', 'btcusdt-perp:long', undefined, { pct: 100 }], ['close', 'btcusdt-perp:long', 0.125, { pct: 50 }], ['reverse', 'btcusdt-perp:long']]);

      // The row menu of a multi ticket offers close-by with the opposite ticket, both ways.
      for (const [row, other] of [['pid:11', '12'], ['pid:12', '11']]) {
        await p.locator(`tr.pos-row[data-id="${row}"]`).click({ button: 'right' });
        const items = await p.locator('.ctx-menu [role=menuitem]').allInnerTexts();
        assert.ok(items.includes(`Close by (pair with #${other})`), items.join('|'));
        assert.ok(!items.includes('Reverse'));
        await p.locator('.menu-scrim').click({ position: { x: 5, y: 5 } });
      }
      await p.locator('tr.pos-row[data-id="pid:11"]').click({ button: 'right' });
      await p.locator('.ctx-menu [role=menuitem]', { hasText: 'Close by' }).click();
      await p.locator('tr.pos-row[data-id="btcusdt-perp:long"]').click({ button: 'right' });
      await p.locator('.ctx-menu [role=menuitem]', { hasText: 'Break-even' }).click();
      assert.deepEqual((await calls(p)).slice(3), [['closeByPair', 'pid:11', 'pid:12'], ['breakeven', 'btcusdt-perp:long']]);
      await p.locator('tr.pos-row[data-id="pid:12"] td.mkt').click();
      assert.equal(await p.locator('tr.pos-row.sel').getAttribute('data-id'), 'pid:12', 'a click selects the row');
    });
    await open({}, { sheets: true }, async (p) => {
      await p.locator('tr.pos-row[data-id="btcusdt-perp:long"] .close').click();
      await p.locator('tr.pos-row[data-id="btcusdt-perp:long"]').dblclick();
      assert.equal(await p.locator('.pos-confirm').count(), 0);
      assert.deepEqual(await calls(p), [['sheet.openClose', 'btcusdt-perp:long', 100], ['sheet.openTpsl', 'btcusdt-perp:long', 'tp']]);
    });
  });

  test('orders and the empty and signed-out states', async () => {
    await open({}, {}, async (p) => {
      await p.locator('.tab[data-tab=orders]').click();
      assert.match(await text(p, 'tr.ord-row'), /BTC\/USDT\s+BUY\s+Limit\s+0\.010 BTC\s+95000\.0/);
      await p.locator('tr.ord-row .danger').click();
      assert.deepEqual(await calls(p), [['cancel', '901']]);
    });
    await open({}, { noPositions: true }, async (p) => {
      assert.equal(await text(p, '.empty p'), 'No open positions');
      await p.evaluate(() => { window.VLT_HTTP.session.isAuthed = false; window.OX.emit('trade'); });
      assert.equal(await text(p, '.empty p'), 'Sign in to see your positions and orders.');
    });
  });

  test('history: closed positions from the exchange, the liquidation filter, failure and retry, order history', async () => {
    await open({}, { failHistory: true }, async (p) => {
      await p.locator('.tab[data-tab=history]').click();
      await p.waitForSelector('text=History could not load.');
      await p.evaluate(() => window.__failHistory(false));
      await p.locator('.empty button', { hasText: 'Retry' }).click();
      await p.waitForSelector('li.closed-row');
      assert.equal(await p.locator('li.closed-row').count(), 2);
      assert.match(await text(p, '.pos-sum'), /Closed 2\s+Realised P&L \+100\.00\s+Funding −0\.3000/);
      const first = await text(p, 'li.closed-row');
      assert.match(first, /BTC\/USDT[\s\S]*Take profit[\s\S]*0\.200 BTC · 100000\.0 → 101000\.0\* · 1h 0m · fund −0\.3000[\s\S]*\+200\.00/);
      assert.match(await p.locator('li.closed-row').nth(1).innerText(), /LIQ[\s\S]*Liquidation/);
      await p.locator('.chip', { hasText: 'Liquidations' }).click();
      assert.equal(await p.locator('li.closed-row').count(), 1);
      await p.locator('.chip', { hasText: '7 d' }).click();
      await p.waitForFunction(() => window.__calls.filter((c) => c[0] === 'positionHistory').length >= 3);
      const q = JSON.parse(await p.evaluate(() => window.__calls.filter((c) => c[0] === 'positionHistory').pop()[1]));
      assert.equal(q.limit, 100);
      assert.ok(q.from > Date.now() - 7 * 86400000 - 3600000 && q.from <= Date.now() - 7 * 86400000);
      await p.locator('.chip', { hasText: 'Orders' }).click();
      await p.waitForSelector('tr.oh-row');
      assert.equal(await p.locator('tr.oh-row').count(), 3);
      assert.match(await p.locator('tr.oh-row[data-id=a2]').innerText(), /tp · TP\/SL\s+trig 101000\.0/);
      await p.locator('.chip', { hasText: 'TP / SL · triggers' }).click();
      assert.equal(await p.locator('tr.oh-row').count(), 1);
      await p.locator('.chip', { hasText: 'Rejected' }).click();
      assert.match(await text(p, 'tr.oh-row'), /REJECTED/);
    });
  });

  test('a closed position opens its detail: fills, orders, fee ledger, funding, results and the CSV', async () => {
    await open({}, {}, async (p) => {
      await p.locator('.tab[data-tab=history]').click();
      await p.locator('li.closed-row').first().click();
      await p.waitForSelector('.posdetail .pd-timeline');
      await p.waitForFunction(() => !document.querySelector('.posdetail .ph-row'));
      const gets = await p.evaluate(() => window.__calls.filter((c) => c[0] === 'get').map((c) => c[1] + (c[1].endsWith('/klines') ? ' ' + c[2] : '')).sort());
      assert.deepEqual(gets.slice(0, 4), ['/ledger/fees', '/ledger/funding', '/orders', '/orders']);
      assert.equal(gets[5], '/trades');
      // An hour-long position: 1.7 hours of 3-minute candles (34 + 4) ending after its close.
      assert.match(gets[4], /^\/public\/markets\/btcusdt-perp\/klines \{"interval":"3m","limit":38,"end_time":\d+\}$/);
      assert.equal(await p.locator('.pd-chart rect.bar').count(), await p.evaluate(() => document.querySelectorAll('.pd-chart rect.bar').length));
      assert.ok(await p.locator('.pd-chart rect.bar').count() >= 30);
      assert.equal(await p.locator('.pd-chart polygon.fill').count(), 2);
      assert.equal(await p.locator('.pd-chart line.lvl.tp').count(), 1, 'the target order as a line');
      const results = await text(p, '[data-testid=pd-results]');
      assert.match(results, /Net P&L\s+\+179\.60/, 'pnl 200 − fees 20.1 − funding 0.3');
      assert.match(results, /Fees\s+−20\.10/);
      assert.match(await text(p, '.posdetail'), /Fee source\s+fills \+ fee ledger/);
      assert.match(await text(p, '.posdetail .pd-timeline'), /OPEN FILL[\s\S]*CLOSE FILL/);
      assert.match(await text(p, '.posdetail .pd-funding'), /0\.0100 %\s+−0\.30/);
      await p.locator('[data-testid=pd-csv]').click();
      const csv = await p.evaluate(async () => ({ text: await window.__blob.text(), type: window.__blob.type }));
      assert.equal(csv.type, 'text/csv');
      assert.match(csv.text, /^"section","time_utc"/);
      assert.equal(csv.text.split('\n').filter((l) => l.startsWith('"fill"')).length, 2);
      await p.keyboard.press('Escape');
      assert.equal(await p.locator('.posdetail').count(), 0, 'Escape closes the sheet');
    });
  });

  test('journal: built from fills, funding and transfers when there is no statement; the statement when there is', async () => {
    await open({}, { panel: { showJournal: true } }, async (p) => {
      await p.locator('.tab[data-tab=journal]').click();
      await p.waitForSelector('tr.j-row');
      const rows = await p.locator('tr.j-row').allInnerTexts();
      const flat = rows.map((r) => r.replace(/\s+/g, ' ').replace(/^\d\d:\d\d /, ''));
      assert.deepEqual(flat, [
        'Fee rebate BTC/USDT +0.5000', 'Realized P&L BTC/USDT +200.0000', 'Funding BTC/USDT −0.3000',
        'Trading fee BTC/USDT −10.0000', 'Transfer in — +500.0000',
      ], 'newest first; a pending or non-USDT transfer is left out');
      assert.match(await text(p, '.pos-sum'), /Rows 5\s+Net \+690\.2000\s+Source Fills · funding · transfers/);
      await p.locator('.chip', { hasText: 'Fees' }).click();
      assert.equal(await p.locator('tr.j-row').count(), 2);
      await p.locator('.chip', { hasText: 'Transfers' }).click();
      assert.equal(await p.locator('tr.j-row').count(), 1);
      await p.locator('.chip', { hasText: 'P&L' }).click();
      await p.locator('tr.j-row.link').first().click();
      await p.waitForSelector('.posdetail');
    });
    await open({}, { panel: { showJournal: true }, statement: true }, async (p) => {
      await p.locator('.tab[data-tab=journal]').click();
      await p.waitForSelector('tr.j-row');
      assert.equal(await p.locator('tr.j-row').count(), 2);
      assert.match(await text(p, '.pos-sum'), /Source Statement/);
    });
  });

  test('pictures: dark, light and right to left', async () => {
    for (const [theme, dir, lang] of [['dark', 'ltr', 'en'], ['light', 'ltr', 'en'], ['dark', 'rtl', 'fa']]) {
      await open({ theme, dir, lang }, {}, async (p) => {
        await p.waitForSelector('tr.pos-row');
        await p.screenshot({ path: join(shots, `positions-${theme}-${lang}.png`) });
        await p.locator('.tab[data-tab=history]').click();
        await p.waitForSelector('li.closed-row');
        await p.screenshot({ path: join(shots, `positions-history-${theme}-${lang}.png`) });
        await p.locator('li.closed-row').first().click();
        await p.waitForFunction(() => document.querySelector('.posdetail .pd-timeline'));
        await p.screenshot({ path: join(shots, `posdetail-${theme}-${lang}.png`) });
      });
    }
  });
});
