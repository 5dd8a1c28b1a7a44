// The trade sheets: their local rules as tables (close sizes, changed levels,
// sides against the mark, partial levels, profit-or-loss prices), and the
// sheets drawn in a page over a recording trading facade: what each button
// sends, once, and what it refuses or asks first.
import { test, describe, before, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { Window } from 'happy-dom';
import * as R from '../../web/src/views/trade/rules.js';

const LONG = { id: 'btc:long', sym: 'BTC/USDT', side: 1, size: 2, qty: 2, entry: 100, mark: 101, pnl: 2, im: 20, lev: 10, mode: 'isolated', tp: 0, sl: 95, trail: null, be: 100.2, liq: 91, pmode: 'netting', pid: null, legs: { tp: [], sl: [] } };
const V = { sym: 'BTC/USDT', step: 0.001, sizeDec: 3, min: 0.01, tick: 0.1, d: 1, cs: 1, unit: 'BTC' };

describe('sheet rules', () => {
  test('close sizes: shares round down to the step, the whole is exact, and back to a share', () => {
    const p = { ...LONG, size: 0.337 };
    const rows = [[25, 0.084], [50, 0.168], [75, 0.252], [100, 0.337]];
    for (const [pct, want] of rows) assert.equal(R.closeSize(p, pct, V.step), want, pct + ' %');
    assert.equal(R.pctOf(0.168, p), 50);
    assert.equal(R.pctOf(0.337, p), 100);
  });

  test('what a close sends: nothing for the whole of an unchanged position, else the smaller size', () => {
    const was = { size: 2 };
    const rows = [
      [2, 100, { size: 2 }, undefined],
      [2, 100, { size: 1.5 }, 1.5], // shrank meanwhile
      [2, 100, { size: 3 }, 2], // grew meanwhile: only what was chosen
      [1, 50, { size: 2 }, 1],
      [1, 50, { size: 0.4 }, 0.4],
    ];
    for (const [chosen, pct, now, want] of rows) assert.deepEqual(R.closeArgs(chosen, pct, was, now), { size: want }, JSON.stringify([chosen, pct, now]));
    assert.equal(R.closeArgs(1, 50, was, null), null, 'the position is gone');
  });

  test('changed levels: half a tick is no change, an emptied level is a removal', () => {
    const p = { ...LONG, tp: 0, sl: 95, trail: null };
    const rows = [
      [{ tp: 0, sl: 95 }, {}],
      [{ tp: 0, sl: 95.04 }, {}],
      [{ tp: 0, sl: 95.06 }, { sl: 95.06 }],
      [{ tp: 104, sl: 95 }, { tp: 104 }],
      [{ tp: 0, sl: 0 }, { sl: null }],
      [{ tp: -3, sl: 95, trail: 0 }, {}],
      [{ tp: 0, sl: 95, trail: 5 }, { trail: 5 }],
    ];
    for (const [typed, want] of rows) assert.deepEqual(R.levelChanges(p, typed, 0.1), want, JSON.stringify(typed));
    assert.equal(R.removesLevel({ sl: null, tp: 3 }), true);
    assert.equal(R.removesLevel({ tp: 3 }), false);
  });

  test('sides against the mark and far prices', () => {
    const rows = [
      // kind, level, mark, side, wrong
      ['tp', 102, 101, 1, false], ['tp', 101, 101, 1, true], ['tp', 99, 101, 1, true],
      ['sl', 99, 101, 1, false], ['sl', 101, 101, 1, true], ['sl', 103, 101, 1, true],
      ['tp', 99, 101, -1, false], ['tp', 102, 101, -1, true], ['sl', 103, 101, -1, false], ['sl', 99, 101, -1, true],
    ];
    for (const [kind, level, mark, side, want] of rows) assert.equal(R.wrongSide(kind, level, mark, side), want, `${kind} ${level} vs ${mark} side ${side}`);
    assert.deepEqual([R.farFromMark(190, 100), R.farFromMark(191, 100), R.farFromMark(9, 100)], [false, true, true]);
    assert.deepEqual(R.tpslHints(LONG), { tp: 102, sl: 99 });
    assert.deepEqual(R.quickLevels({ ...LONG, side: -1, be: 0 }), { be: 100, tp1: 99, sl1: 101 });
  });

  test('partial levels: the first failing check, in order', () => {
    const withSet = { ...LONG, legs: { tp: [{ id: 'l1', trig: 103, qty: 1 }], sl: [] } };
    const rows = [
      [null, [{ kind: 'tp', part: 50, price: 103 }], 'gone'],
      [LONG, [{ kind: 'tp', part: 0, price: 0 }], 'part'],
      [LONG, [{ kind: 'tp', part: 50, price: 0 }], 'both'],
      [LONG, [{ kind: 'tp', part: 50, price: 101 }], 'tpSide'],
      [LONG, [{ kind: 'sl', part: 50, price: 101.5 }], 'slSide'],
      [LONG, [{ kind: 'tp', part: 0.1, price: 103 }], 'min'],
      [withSet, [{ kind: 'tp', part: 60, price: 104 }], 'tpOver'],
      [LONG, [{ kind: 'sl', part: 60, price: 98 }, { kind: 'sl', part: 50, price: 97 }], 'slOver'],
      [{ ...LONG, legs: { tp: [1, 2, 3, 4].map((i) => ({ id: 'l' + i, trig: 102 + i, qty: 0.1 })), sl: [] } }, [{ kind: 'tp', part: 10, price: 110 }, { kind: 'tp', part: 10, price: 111 }], 'count'],
    ];
    for (const [p, rows2, code] of rows) assert.equal(R.checkPartial(p, rows2, V, 101).code, code, code);
    const ok = R.checkPartial(withSet, [{ kind: 'tp', part: 50, price: 104.04 }, { kind: 'sl', part: 50, price: 98 }], V, 101);
    assert.deepEqual(ok, { ok: true, place: [{ kind: 'tp', size: 1, price: 104 }, { kind: 'sl', size: 1, price: 98 }] });
    assert.deepEqual(R.startRows(LONG, 101, 0.1).map((r) => [r.kind, r.part, r.price]), [['tp', 50, 101], ['tp', 50, 102], ['sl', 50, 99]]);
    assert.deepEqual(R.startRows({ ...LONG, side: -1 }, 101, 0.1).map((r) => r.price), [99, 98, 101]);
    assert.equal(R.canAdd({ ...LONG, legs: { tp: [1, 2, 3], sl: [] } }, [{ kind: 'tp' }, { kind: 'tp' }], 'tp'), false);
  });

  test('close at a profit or loss: the price of an amount, quoted markets, margin to spare', () => {
    assert.equal(R.pnlPrice(LONG, 10, 0.1), 105);
    assert.equal(R.pnlPrice(LONG, -10, 0.1), 95);
    assert.equal(R.pnlPrice({ ...LONG, side: -1 }, 10, 0.1), 95);
    assert.equal(R.pnlPrice(LONG, -1000, 0.1), 0, 'never below 0');
    assert.deepEqual(['USDT', 'usdc', 'USD', 'EUR', undefined].map((quote) => R.usdQuoted(quote === undefined ? {} : { quote })), [true, true, true, false, true]);
    assert.equal(R.maxRemove(LONG), 10);
    assert.equal(R.maxRemove({ ...LONG, im: 5 }), 0);
  });
});

describe('the sheets in a page', () => {
  let S; let stores; let win; let calls; let toasts; let positions; let orders;
  const $ = (sel) => win.document.querySelector(sel);
  const click = async (sel) => { const el = $(sel); assert.ok(el, 'no ' + sel); el.click(); await tick(); };
  const type = async (sel, value) => { const el = $(sel); el.value = value; el.dispatchEvent(new win.Event('input', { bubbles: true })); el.dispatchEvent(new win.Event('change', { bubbles: true })); await tick(); };
  const tick = () => new Promise((r) => setTimeout(r, 0));
  before(async () => {
    win = new Window({ url: 'https://terminal.test/' });
    globalThis.window = win;
    globalThis.document = win.document;
    S = await import('../../web/src/views/trade/sheets.js');
    stores = (await import('../../web/src/core/store.js')).store;
  });
  beforeEach(() => {
    calls = [];
    toasts = [];
    positions = [{ ...LONG }];
    orders = [{ id: 'o1', sym: 'BTC/USDT', side: 1, kind: 'limit', size: 1, price: 97, editable: true }];
    win.localStorage.clear();
    stores.reloadSettings();
    win.document.body.innerHTML = '';
    const rec = (name, answer = { ok: true }) => async (...a) => { calls.push([name, ...a]); return typeof answer === 'function' ? answer(...a) : answer; };
    win.OX = {
      sym: { 'BTC/USDT': V }, mark: () => 101, px: () => 100.5, price: (n) => Number(n).toFixed(1), sizeTxt: (v, s) => s + ' BTC', market: () => ({ quote: 'USDT' }),
      emit: (name, x) => toasts.push(x.text), adjustMargin: rec('adjustMargin'),
      Trade: {
        find: (id) => positions.find((p) => p.id === id) || null, get positions() { return positions; }, get orders() { return orders; },
        close: rec('close'), reverse: rec('reverse'), setLevels: rec('setLevels'), modifyOrder: rec('modifyOrder'), cancel: rec('cancel'), cancelAll: rec('cancelAll'), closeBy: rec('closeBy'),
        pending: rec('pending'), refresh: () => calls.push(['refresh']), lockFor: () => 20.5, metrics: () => ({ live: true, free: 100 }), feeFor: () => 0.1, pnlOf: (p) => p.pnl,
      },
    };
    S.setSheetsHost({ toast: (text) => toasts.push(text) });
  });

  test('close half: one close of the chosen size with the share and no limit; the whole after a shrink sends the current size', async () => {
    S.openClose(positions[0], 50);
    assert.match($('[role=dialog] h3').textContent, /^Close BTC\/USDT LONG$/);
    assert.equal($('[data-testid=close-go]').textContent.trim(), 'Close 1 BTC');
    await click('[data-testid=close-go]');
    assert.deepEqual(calls, [['close', 'btc:long', 1, { pct: 50, limit: 0 }]]);
    assert.equal($('[role=dialog]'), null, 'the sheet closed');

    calls = [];
    S.openClose(positions[0], 100);
    positions[0] = { ...LONG, size: 1.5 };
    await type('[data-testid=close-limit]', '102.5');
    await click('[data-testid=close-go]');
    assert.deepEqual(calls, [['close', 'btc:long', 1.5, { pct: 100, limit: 102.5 }]]);
  });

  test('close: a size below the minimum disables the button with the reason; with the confirmation off it closes at once', async () => {
    S.openClose(positions[0], 50);
    await type('[data-testid=close-size]', '0.005');
    const go = $('[data-testid=close-go]');
    assert.equal(go.disabled, true);
    assert.equal(go.getAttribute('title'), 'Size is below the minimum 0.01 BTC');
    assert.match($('.body').textContent, /below the minimum/);
    stores.updateSettings({ confirms: { ...stores.settings.value.confirms, close: false } });
    await S.openClose(positions[0], 100);
    assert.deepEqual(calls, [['close', 'btc:long', undefined, { pct: 100, limit: 0 }]]);
  });

  test('stop and target: emptying the stop is a removal that asks first; nothing changed sends nothing', async () => {
    S.openTpsl(positions[0], 'sl');
    const apply = () => $('[data-testid=tpsl-apply]');
    assert.equal(apply().disabled, true);
    assert.equal(apply().getAttribute('title'), 'Change a level first');
    assert.ok($('[data-testid=tpsl-trail]'), 'trailing for a one-way position');
    await type('[data-testid=tpsl-sl]', '');
    assert.equal(apply().textContent.trim(), 'Apply (removes a level)');
    assert.match(apply().className, /danger/);
    apply().click();
    await tick();
    assert.equal($('[role=dialog] h3').textContent, 'Remove TP / SL');
    await click('[data-testid=confirm-ok]');
    await tick();
    assert.deepEqual(calls, [['setLevels', 'btc:long', { sl: null }]]);
    assert.equal($('[data-testid=tpsl-panel]'), null, 'applied: closed');
  });

  test('a sheet cannot be closed while it sends; a failure stays in it with its message', async () => {
    let answer;
    win.OX.Trade.setLevels = (...a) => { calls.push(['setLevels', ...a]); return new Promise((r) => { answer = r; }); };
    S.openTpsl(positions[0], 'tp');
    await type('[data-testid=tpsl-tp]', '104');
    await click('[data-testid=tpsl-apply]');
    await click('.sheet .x');
    assert.ok($('[data-testid=tpsl-panel]'), 'still open while sending');
    assert.equal($('[data-testid=tpsl-apply]').disabled, true);
    answer({ ok: false, msg: 'Refused by the engine' });
    await tick();
    assert.equal($('[data-testid=sheet-error]').textContent, 'Refused by the engine');
    await click('.sheet .x');
    assert.equal($('[data-testid=tpsl-panel]'), null, 'closable again');
    assert.deepEqual(calls, [['setLevels', 'btc:long', { tp: 104 }]]);
  });

  test('stop and target: a target short of the mark is confirmed with the far-price warning, then sent; multi positions have no trailing', async () => {
    S.openTpsl({ ...positions[0], pmode: 'multi', pid: '7' }, 'tp', { kind: 'tp', price: 100.52 });
    assert.equal($('[data-testid=tpsl-trail]'), null);
    assert.equal($('[data-testid=tpsl-tp]').value, '100.5');
    assert.match($('[data-testid=tpsl-summary]').textContent, /wrong side of the mark/);
    await click('[data-testid=tpsl-apply]');
    assert.match($('[role=dialog]').textContent, /away from the mark 101\.0/);
    assert.equal($('[data-testid=confirm-never]'), null, 'always asked');
    await click('[data-testid=confirm-ok]');
    await tick();
    assert.deepEqual(calls, [['setLevels', 'btc:long', { tp: 100.5 }]]);
  });

  test('partial levels: placed one after the other; the first failure stops with how many were placed', async () => {
    let n = 0;
    win.OX.mark = () => 100.5;
    win.OX.Trade.pending = async (...a) => { calls.push(['pending', ...a]); n += 1; return n === 2 ? { ok: false, msg: 'Refused' } : { ok: true }; };
    S.openPartialTp(positions[0]);
    assert.equal($('[data-testid=partial-go]').textContent.trim(), 'Set 3 levels');
    await click('[data-testid=partial-go]');
    await tick();
    assert.deepEqual(calls.filter((c) => c[0] === 'pending'), [
      ['pending', 'BTC/USDT', -1, 1, 101, { type: 'tp', reduceOnly: true, confirmed: true }],
      ['pending', 'BTC/USDT', -1, 1, 102, { type: 'tp', reduceOnly: true, confirmed: true }],
    ]);
    assert.equal($('[data-testid=sheet-error]').textContent, 'Refused · 1 placed');
    assert.ok(calls.some((c) => c[0] === 'refresh'));
  });

  test('partial levels: 60 % next to a set 50 % target is refused before anything is sent', async () => {
    positions[0] = { ...LONG, legs: { tp: [{ id: 'l1', trig: 103, qty: 1 }], sl: [] } };
    S.openPartialTp(positions[0]);
    const parts = win.document.querySelectorAll('[data-testid=partial-part]');
    parts[0].value = '60'; parts[0].dispatchEvent(new win.Event('input'));
    const p0 = win.document.querySelectorAll('[data-testid=partial-price]')[0];
    p0.value = '104'; p0.dispatchEvent(new win.Event('input'));
    parts[1].value = ''; parts[1].dispatchEvent(new win.Event('input'));
    parts[2].value = ''; parts[2].dispatchEvent(new win.Event('input'));
    const prices = win.document.querySelectorAll('[data-testid=partial-price]');
    prices[1].value = ''; prices[1].dispatchEvent(new win.Event('input'));
    prices[2].value = ''; prices[2].dispatchEvent(new win.Event('input'));
    await click('[data-testid=partial-go]');
    assert.equal($('[data-testid=sheet-error]').textContent, 'Take-profit levels add up to more than the position');
    assert.deepEqual(calls, []);
  });

  test('close at P&L: another quote currency opens nothing; a profit amount becomes a target price', async () => {
    win.OX.market = () => ({ quote: 'EUR' });
    S.openClosePnl(positions[0]);
    assert.equal($('[role=dialog]'), null);
    assert.deepEqual(toasts, ['Close at P&L is only for USD-quoted markets']);
    win.OX.market = () => ({ quote: 'usdt' });
    S.openClosePnl(positions[0]);
    await type('[data-testid=pnl-tp]', '10');
    await click('[data-testid=pnl-go]');
    await tick();
    assert.deepEqual(calls, [['setLevels', 'btc:long', { tp: 105 }]]);
    assert.equal(toasts.at(-1), 'Close-at-P&L set');
  });

  test('margin: cross positions get the transfer hint; adding above the free margin is refused with the reason', async () => {
    S.openMargin({ ...positions[0], mode: 'cross' });
    assert.equal($('[role=dialog]'), null);
    assert.match(toasts[0], /^Cross position/);
    S.openMargin(positions[0]);
    await type('[data-testid=margin-amount]', '150');
    assert.equal($('[data-testid=margin-go]').getAttribute('title'), 'More than the free margin (100 USDT)');
    await type('[data-testid=margin-amount]', '15');
    await click('[data-testid=margin-go]');
    await tick();
    assert.deepEqual(calls.map((c) => [c[0], c[2], c[3]]), [['adjustMargin', 'add', 15]]);
  });

  test('orders: edit needs a changed price; cancel one, cancel all and close all confirm and send once', async () => {
    S.openEditOrder(orders[0]);
    assert.equal($('[data-testid=edit-go]').getAttribute('title'), 'Change the price first');
    await type('[data-testid=edit-price]', '98');
    await click('[data-testid=edit-go]');
    await tick();
    assert.deepEqual(calls, [['modifyOrder', 'o1', { price: 98, confirmed: true }]]);

    calls = [];
    const c1 = S.cancelOrder(orders[0]);
    await tick();
    assert.match($('[role=dialog]').textContent, /BUY · Limit · 1 @ 97\.0/);
    await click('[data-testid=confirm-ok]');
    await c1;
    const c2 = S.cancelAllOrders('BTC/USDT');
    await tick();
    assert.equal($('[role=dialog] h3').textContent, 'Cancel all orders · BTC/USDT');
    await click('[data-testid=confirm-ok]');
    await c2;
    const c3 = S.closeAllPositions();
    await tick();
    assert.match($('[role=dialog]').textContent, /1 position at market/);
    await click('[data-testid=confirm-ok]');
    await c3;
    assert.deepEqual(calls.map((c) => [c[0], typeof c[1] === 'function' ? 'fn' : c[1]]), [['cancel', 'o1'], ['cancelAll', 'BTC/USDT'], ['closeBy', 'fn']]);
    orders = [];
    assert.equal(await S.cancelAllOrders(), 0);
    assert.equal(toasts.at(-1), 'No pending orders');
  });

  test('reverse asks with the margin check, then reverses', async () => {
    const r = S.openReverse(positions[0]);
    await tick();
    const text = $('[role=dialog]').textContent;
    assert.match(text, /Closes LONG 2 and opens SHORT 2 at market/);
    assert.match(text, /Free after ≈\s*101\.50 USDT/);
    await click('[data-testid=confirm-ok]');
    await r;
    assert.deepEqual(calls, [['reverse', 'btc:long']]);
  });

  test('the window globals', () => {
    const g = S.installSheets(win);
    assert.deepEqual(Object.keys(g).sort(), ['openClose', 'openClosePnl', 'openEditOrder', 'openLeverage', 'openMargin', 'openPartialTp', 'openTpsl']);
    assert.deepEqual(Object.keys(win.__vltPFSheets).sort(), ['openClose', 'openClosePnl', 'openEditOrder', 'openPartialTp', 'openTpsl']);
  });
});
