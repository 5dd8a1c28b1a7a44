// The one order check over the real trading facade and a scripted exchange:
// typed numbers read whole or refused, the book reads (best bid/offer and the
// market fill), the far-price warning, every refusal that keeps an order in
// the terminal, each confirmation path and the last re-read of the book, the
// error text and the exchange's order error codes in every language.
import { test, describe, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { tradePage, market, ladder, flush, until } from './lib/trade-page.mjs';

let p;
let C;
beforeEach(async () => {
  p = tradePage();
  C = await import('../../web/src/core/order-check.js');
  C.setToast(null);
  C.setSheetHost(null);
});
afterEach(async () => {
  await p.close();
});
const BTC = 'BTC/USDT';
const intent = (x = {}) => ({ sym: BTC, side: 1, size: 0.01, type: 'limit', price: 99.5, reduceOnly: false, postOnly: false, tif: 'gtc', trigBy: 'mark', bbo: null, tp: null, sl: null, ...x });
const press = (id) => p.win.document.querySelector(`[data-testid=${id}]`).click();

describe('typed numbers', () => {
  test('normalised field text and the whole-number reader, by language', () => {
    const rows = [
      // text, decimal-comma language, field text, number read
      ['1234.5', false, '1234.5', 1234.5],
      ['1,234', false, '1,234', 1234],
      ['1,23', false, '1,23', NaN],
      ['1,5', false, '1,5', NaN],
      ['1,5', true, '1.5', 1.5],
      ['1,5', true, '1.5', 1.5],
      ['1.234,5', true, '1234.5', 1234.5],
      ['1,234.5', true, '1234.5', 1234.5],
      ['1.234.567', true, '1234567', 1234567],
      ['1.2.3', true, '1.2.3', NaN],
      ['1.2.3', false, '1.2.3', NaN],
      ['۱۲۳٫۵', false, '123.5', 123.5],
      ['١٢٫٥', false, '12.5', 12.5],
      ['12 USDT', false, '12', NaN],
      ['12abc', false, '12', NaN],
      ['.5', false, '.5', 0.5],
      ['0', false, '0', 0],
      ['', false, '', NaN],
      ['-3', false, '3', -3],
      ['1e3', false, '13', NaN],
    ];
    for (const [text, comma, field, value] of rows) {
      assert.equal(C.normaliseNumText(text, comma), field, `field ${JSON.stringify(text)} comma=${comma}`);
      assert.deepEqual(C.readDecimal(text, comma), value, `read ${JSON.stringify(text)} comma=${comma}`);
    }
  });
});

describe('the book', () => {
  test('best bid/offer choices by side; none on a stale, crossed or short book', () => {
    const rows = [
      // side, choice, price
      [1, 'q1', 99.9], [1, 'q5', 99.5], [1, 'c1', 100.1], [1, 'c5', 100.5],
      [-1, 'q1', 100.1], [-1, 'q5', 100.5], [-1, 'c1', 99.9], [-1, 'c5', 99.5],
      [1, 'off', null],
    ];
    for (const [side, choice, want] of rows) assert.equal(C.bboPrice(BTC, side, choice), want, `${side} ${choice}`);
    p.QO.books['btcusdt-perp'] = ladder(3);
    assert.equal(C.bboPrice(BTC, 1, 'q5'), null, 'a side shorter than five levels');
    assert.equal(C.bboPrice(BTC, 1, 'q1'), 99.9);
    p.QO.books['btcusdt-perp'] = { bids: [[101, 1]], asks: [[100, 1]] };
    assert.equal(C.bboPrice(BTC, 1, 'q1'), null, 'crossed');
    p.QO.books['btcusdt-perp'] = { bids: [], asks: [[100, 1]] };
    assert.equal(C.bboPrice(BTC, -1, 'q1'), null, 'an empty side');
    p.QO.books['btcusdt-perp'] = ladder();
    p.QO.stale = true;
    assert.equal(C.bboPrice(BTC, 1, 'c1'), null, 'stale');
  });

  test('the market fill walks the other side of the book', () => {
    const f = C.marketFill(BTC, 1, 2.5, 100);
    // 1 @ 100.1, 1 @ 100.2, 0.5 @ 100.3
    assert.ok(Math.abs(f.avg - 100.18) < 1e-9, String(f.avg));
    assert.ok(Math.abs(f.pct - 0.18) < 1e-9);
    assert.ok(Math.abs(f.usdt - 0.18 * 2.5) < 1e-9);
    assert.deepEqual([f.stale, f.partial, f.covered], [false, false, 1]);
    const s = C.marketFill(BTC, -1, 10, 100);
    assert.deepEqual([s.partial, s.covered], [true, 0.6], 'six levels of 1 cover 60 %');
    assert.ok(s.move > 0, 'a sell filled below the reference is slippage too');
    p.QO.books['btcusdt-perp'] = { bids: [], asks: [] };
    assert.equal(C.marketFill(BTC, 1, 1, 100).stale, true, 'nothing filled');
    p.QO.books['btcusdt-perp'] = ladder();
    p.QO.stale = true;
    assert.equal(C.marketFill(BTC, 1, 1, 100).stale, true);
  });

  test('far-price warning against the mark', () => {
    const v = p.OX.sym[BTC];
    const rows = [
      // side, price, typed, text
      [1, 112, '', 'Price 112.0 is 12.0 % above the mark 100.0. Check the price.'],
      [1, 110, '', ''],
      [1, 50, '', ''],
      [-1, 89, '89', 'Price 89.0 is 11.0 % below the mark 100.0. Check the price. You typed “89”.'],
      [-1, 150, '', ''],
      [1, 0, '0', 'Price 0.0 is 100.0 % below the mark 100.0. Check the price. You typed “0”.'],
    ];
    for (const [side, price, typed, want] of rows) assert.equal(C.farPriceWarning(v, side, price, 'Price', typed), want, `${side} ${price}`);
  });
});

describe('the order check', () => {
  test('refusals keep the order in the terminal', async () => {
    const rows = [
      // name, set-up, intent, refusal text (null: no toast)
      ['unknown market', () => {}, intent({ sym: 'XYZ/USDT' }), null],
      ['market closed', () => (p.QO.closed = true), intent(), 'pro.code.market_closed'],
      ['signed out', () => (p.win.VLT_HTTP.session.isAuthed = false), intent(), 'pro.code.sign_in_required'],
      ['price of 0', () => {}, intent({ price: 0 }), 'Enter a price.'],
      ['negative price', () => {}, intent({ price: -5 }), 'Enter a price.'],
      ['unreadable price', () => {}, intent({ price: NaN }), 'Enter a price.'],
      ['stop without a trigger', () => {}, intent({ type: 'stop', price: null }), 'Enter a price.'],
      ['stop limit at 0', () => {}, intent({ type: 'stop_limit', price: 101, limit: 0 }), 'Enter a price.'],
      ['size 0', () => {}, intent({ size: 0 }), 'Enter a size'],
      ['size not a number', () => {}, intent({ size: NaN }), 'Enter a size'],
      ['leverage above the cap', () => p.settings({ levCap: { main: 10 } }), intent(), 'Above your max leverage cap (10x) · lower the leverage on BTC/USDT'],
    ];
    for (const [name, setup, it, text] of rows) {
      p.QO.closed = false;
      p.win.VLT_HTTP.session.isAuthed = true;
      p.settings({});
      p.events.length = 0;
      setup();
      const r = await C.checkAndSend(it, '');
      assert.equal(r.ok, false, name);
      assert.equal(p.sheet(), null, `${name}: no sheet`);
      const toasts = p.toasts();
      if (text == null) assert.deepEqual(toasts, [], name);
      else assert.ok(toasts.length === 1 && toasts[0][0].startsWith(text) && toasts[0][1] === 'down', `${name}: ${JSON.stringify(toasts)}`);
    }
    assert.deepEqual(p.places(), [], 'nothing reached the exchange');
  });

  test('a screen that hands a limit at 0 straight to the facade is refused too', async () => {
    for (const price of [0, -1, NaN]) {
      const r = await p.OX.Trade.pending(BTC, 1, 0.01, price, { type: 'limit' });
      assert.equal(r.ok, false, String(price));
    }
    assert.deepEqual(p.places(), []);
  });

  test('a reduce-only order passes the leverage cap', async () => {
    p.settings({ levCap: { main: 10 }, oneClick: true });
    const r = await C.checkAndSend(intent({ reduceOnly: true }), '');
    assert.equal(r.ok, true);
    assert.equal(p.places()[0].reduce_only, true);
  });

  test('confirmation paths', async () => {
    // 1-tap off: the sheet asks; Cancel and closing send nothing.
    let r = C.checkAndSend(intent(), '99.5');
    await until(() => p.sheet(), 'sheet');
    const rows = [...p.sheet().querySelectorAll('.check-rows .row')].map((e) => [...e.children].map((c) => c.textContent.trim()).join(' '));
    assert.deepEqual(rows.slice(0, 4), ['Side pro.side.long', 'Type Limit', 'Price 99.5', 'Size 0.010 BTC']);
    assert.match(p.sheet().textContent, /Tap Place to send/);
    assert.ok(p.sheet().querySelector('[data-testid=confirm-never]'), 'a plain sheet offers "Don\'t ask again"');
    press('confirm-cancel');
    assert.deepEqual(await r, { ok: false, cancelled: true });
    r = C.checkAndSend(intent(), '');
    await until(() => p.sheet(), 'sheet');
    p.sheet().querySelector('.x').click();
    assert.equal((await r).ok, false, 'the close button counts as Cancel');
    r = C.checkAndSend(intent(), '');
    await until(() => p.sheet(), 'sheet');
    p.win.document.dispatchEvent(new p.win.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    assert.equal((await r).ok, false, 'Escape counts as Cancel');
    assert.equal(p.sheet(), null);
    assert.deepEqual(p.places(), []);

    // OK with "Don't ask again" sends and switches the place confirmation off.
    r = C.checkAndSend(intent(), '');
    await until(() => p.sheet(), 'sheet');
    p.win.document.querySelector('[data-testid=confirm-never]').click();
    press('confirm-ok');
    assert.equal((await r).ok, true);
    assert.equal(JSON.parse(p.win.localStorage.getItem('vlt.pro2.settings')).confirms.place, false);
    r = await C.checkAndSend(intent({ price: 99 }), '');
    assert.equal(r.ok, true, 'sent at once');
    assert.deepEqual(p.places().map((b) => b.price), ['99.5', '99']);

    // 1-tap on: no sheet without a warning; a red, forced sheet with one.
    p.settings({ oneClick: true });
    assert.equal((await C.checkAndSend(intent({ type: 'market', price: null }), '')).ok, true);
    assert.equal(p.places()[2].order_type, 'market');
    r = C.checkAndSend(intent({ price: 112 }), '112');
    await until(() => p.sheet(), 'warning sheet');
    assert.match(p.sheet().className, /danger/);
    assert.equal(p.sheet().querySelector('[data-testid=confirm-never]'), null, 'no "Don\'t ask again" with a warning');
    assert.match(p.sheet().querySelector('[data-testid=far-warning]').textContent, /12\.0 % above the mark 100\.0\. Check the price\. You typed “112”\./);
    assert.match(p.sheet().textContent, /1-tap is on/);
    assert.match(p.sheet().querySelector('[data-testid=confirm-ok]').className, /danger/);
    press('confirm-ok');
    assert.equal((await r).ok, true);
    assert.equal(p.places().length, 4);
  });

  test('signed out, every confirmation asks', async () => {
    p.settings({ oneClick: true, confirms: { cancel: false } });
    p.win.VLT_HTTP.session.isAuthed = false;
    const r = C.confirmAction('cancel', 'Cancel order', '', 'body', 'OK', true, false);
    await until(() => p.sheet(), 'sheet');
    press('confirm-ok');
    assert.equal(await r, true);
    p.win.VLT_HTTP.session.isAuthed = true;
    assert.equal(await C.confirmAction('cancel', 'Cancel order', '', 'body', 'OK'), true, 'switched off: no sheet');
  });

  test('1-tap asks before it turns on and turns off at once', async () => {
    const r = C.toggleOneTap();
    await until(() => p.sheet(), 'sheet');
    assert.match(p.sheet().textContent, /Turn 1-tap trading on\?/);
    assert.match(p.sheet().textContent, /A wrong tap is a real order/);
    press('confirm-ok');
    assert.equal(await r, true);
    assert.equal(C.oneTapOn(), true);
    assert.equal(await C.toggleOneTap(), false);
    assert.equal(C.oneTapOn(), false);
  });

  test('a best-bid/offer order re-reads the book at Place', async () => {
    p.settings({ oneClick: true });
    // The book moved after the ticket built the order: sent at the new price.
    p.QO.books['btcusdt-perp'] = { bids: [[99.7, 1], [99.6, 1]], asks: [[100.1, 1]] };
    const r = await C.checkAndSend(intent({ bbo: 'q1', price: 99.9 }), '');
    assert.equal(r.ok, true);
    assert.equal(p.places()[0].price, '99.7');
    assert.ok(p.toasts().some(([t, tone]) => t === 'BBO re-read at Place: 99.9 → 99.7' && tone === 'muted'), JSON.stringify(p.toasts()));
    // An emptied book sends nothing.
    p.QO.books['btcusdt-perp'] = { bids: [], asks: [] };
    const e = await C.checkAndSend(intent({ bbo: 'q1', price: 99.9 }), '');
    assert.equal(e.ok, false);
    assert.ok(p.toasts().some(([t, tone]) => t === 'BBO: the book is empty or stale — nothing sent' && tone === 'down'));
    assert.equal(p.places().length, 1);
  });

  test('stop kinds, take-profit and stop-loss reach the exchange', async () => {
    p.settings({ oneClick: true });
    const rows = [
      // intent, order type, stop, price
      [intent({ type: 'stop', price: 101 }), 'stop_market', '101', undefined],
      [intent({ type: 'tp_limit', price: 99, limit: 98.5 }), 'take_profit_limit', '99', '98.5'],
      [intent({ side: -1, type: 'stop_limit', price: 99, limit: 98.5 }), 'stop_limit', '99', '98.5'],
    ];
    for (const [it, type, stop, price] of rows) {
      const r = await C.checkAndSend(it, '');
      assert.equal(r.ok, true, type);
      const b = p.places().at(-1);
      assert.deepEqual([b.order_type, b.stop_price, b.price], [type, stop, price], type);
    }
    await C.checkAndSend(intent({ tp: 105, sl: 95 }), '');
    await flush();
    const legs = p.places().slice(-2);
    assert.deepEqual(legs.map((b) => [b.order_type, b.stop_price, b.reduce_only]), [['take_profit_market', '105', true], ['stop_market', '95', true]]);
  });
});

describe('texts', () => {
  test('the error text: catalogue, then the error, then the fallback, at most 160 characters', () => {
    const rows = [
      [{ message: 'plain' }, 'fb', null, 'plain'],
      [{ body: { message: 'from body' } }, 'fb', null, 'from body'],
      [{ error: 'field' }, 'fb', null, 'field'],
      [{}, 'fb', null, 'fb'],
      [null, 'fb', null, 'fb'],
      [{ message: 'x' }, 'fb', () => 'from the catalogue', 'from the catalogue'],
      [{ message: 'y'.repeat(300) }, '', null, 'y'.repeat(160)],
    ];
    for (const [err, fb, fromError, want] of rows) {
      p.win.VLT_MSG = fromError ? { fromError } : undefined;
      assert.equal(C.errorText(err, fb), want);
    }
  });

  test('the exchange order codes: English, the message table, and each language', async () => {
    const added = {};
    p.win.VLT_I18N = { addLocale: (code, table) => Object.assign((added[code] ||= {}), table) };
    p.win.VLT_MSG = { KEYS: { insufficient_margin: 'trade.insufficient' } };
    const i18n = await import('../../web/src/core/i18n.js');
    assert.equal(C.registerCodeTexts(p.win), true);
    const codes = Object.keys(C.ORDER_CODES);
    assert.equal(codes.length, 24);
    assert.equal(added.en['pro.code.reduce_only_conflict'], "This order opens a position, so it can't be reduce-only.");
    assert.equal(added.en['pro.code.leverage_exceeds_limit'], 'The maximum leverage here is {max}x.');
    assert.equal(p.win.VLT_MSG.KEYS.insufficient_margin, 'trade.insufficient', 'an existing mapping stays');
    assert.equal(p.win.VLT_MSG.KEYS.price_required, 'pro.code.price_required');
    for (const code of ['ar', 'es', 'fa', 'pt', 'ru', 'tr', 'zh']) {
      await i18n.load(code);
      const site = i18n.toSite(code);
      assert.deepEqual(Object.keys(added[site] || {}).sort(), codes.map((c) => 'pro.code.' + c).sort(), `${code}: every code`);
      for (const c of codes) assert.notEqual(added[site]['pro.code.' + c], C.ORDER_CODES[c], `${code}: ${c} is translated`);
    }
    // Without the facade's text the check falls back to its own table.
    assert.equal(C.codeText('price_required'), 'Enter a price.');
  });
});

test('the facade of another market layout: lot markets size in lots', async () => {
  await p.close();
  p = tradePage({ markets: [market('btcusdt-perp', { contract_size: '0.1', lot_size: '0.01', min_order_qty: '0.01' })] });
  p.win.localStorage.setItem('vlt_lot_unit', 'lot');
  p.OX.rebuild();
  p.settings({ oneClick: true });
  const v = p.OX.sym[BTC];
  assert.deepEqual([v.lot, v.cs, v.unit], [true, 0.1, 'pro.unit.lot']);
  const r = await C.checkAndSend(intent({ size: 2 }), '');
  assert.equal(r.ok, true);
  assert.equal(p.places()[0].quantity, '0.2', 'two lots of 0.1');
});
