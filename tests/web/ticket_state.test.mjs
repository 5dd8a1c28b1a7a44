// The order ticket's state over the real trading facade and a scripted
// exchange: the start from the settings, sizes in each unit, entry and TP/SL
// prices, normalised typing, size limits, the intent a BUY or SELL press
// builds, what a send leaves behind, and the page hooks.
import { test, describe, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { tradePage, market, flush, until } from './lib/trade-page.mjs';

let p;
let K;
let C;
let i18n;
const BTC = 'BTC/USDT';
async function open(opts) {
  p = tradePage(opts);
  K = await import('../../web/src/views/ticket.js');
  C = await import('../../web/src/core/order-check.js');
  i18n = await import('../../web/src/core/i18n.js');
  C.setToast(null);
  C.setSheetHost(null);
  K.resetTickets();
}
beforeEach(() => open());
afterEach(async () => {
  i18n.lang.value = 'en';
  await p.close();
});
const fresh = (patch) => {
  K.resetTickets();
  return patch ? K.setTicket(BTC, patch) : K.ticketState(BTC);
};
const near = (a, b, what) => assert.ok(Math.abs(a - b) < 1e-9, `${what}: ${a} vs ${b}`);

describe('the start', () => {
  test('from the terminal settings', () => {
    const rows = [
      // settings, type, unit, tpslOn, tpslUnit
      [{}, 'limit', 'token', true, 'price'],
      [{ defaultType: 'market', tpslDefault: false, tpslUnit: 'pct' }, 'market', 'token', false, 'pct'],
      [{ defaultType: 'stop' }, 'limit', 'token', true, 'price'],
      [{ sizeUnit: { [BTC]: 'margin' } }, 'limit', 'margin', true, 'price'],
      [{ sizeUnit: { [BTC]: 'lot' } }, 'limit', 'token', true, 'price'],
    ];
    for (const [s, type, unit, tpslOn, tpslUnit] of rows) {
      p.settings(s);
      const st = fresh();
      assert.deepEqual([st.type, st.unit, st.tpslOn, st.tpslUnit, st.side, st.tif, st.bbo, st.size], [type, unit, tpslOn, tpslUnit, 1, 'gtc', 'off', ''], JSON.stringify(s));
    }
  });

  test("the account's default type applies once per account and market", () => {
    p.settings({ acctDefaults: { main: { type: 'market' } } });
    assert.equal(fresh().type, 'market');
    const applied = JSON.parse(p.win.localStorage.getItem('vlt.pro2.settings')).acctApplied;
    assert.ok(applied['main:' + BTC] > 0, 'recorded with its time under the account and market');
    assert.equal(fresh().type, 'limit', 'not again');
    p.win.VLT_HTTP.session.isAuthed = false;
    p.settings({ acctDefaults: { main: { type: 'market' } } });
    assert.equal(fresh().type, 'limit', 'signed out: not applied');
  });
});

describe('sizes and prices', () => {
  test('size in each unit, rounded down to the step', () => {
    const rows = [
      // patch, size
      [{ unit: 'token', size: '0.0123' }, 0.012],
      [{ unit: 'token', size: '0.0009' }, 0],
      [{ unit: 'notional', size: '100', price: '100' }, 1],
      [{ unit: 'notional', size: '100' }, 1.001],
      [{ unit: 'margin', size: '10', price: '100' }, 2],
      [{ unit: 'risk', size: '1', price: '100', sl: '95' }, 2],
      [{ unit: 'risk', size: '1', price: '100', sl: '95', tpslOn: false }, 0],
      [{ unit: 'risk', size: '1', price: '100', sl: '95', reduceOnly: true }, 0],
      [{ unit: 'risk', size: '1', type: 'cond', trig: '100', sl: '95' }, 0],
      [{ unit: 'risk', size: '1', price: '100', sl: '100.04' }, 0],
      [{ unit: 'risk', size: '2', price: '100', sl: '5', tpslUnit: 'pct' }, 4],
      [{ unit: 'token', size: '1,5' }, 0],
      [{ unit: 'token', size: '12abc' }, 12], // the field keeps digits and separators only: it shows what is read
    ];
    for (const [patch, want] of rows) near(K.ticketSize(BTC, fresh(patch)), want, JSON.stringify(patch));
  });

  test('lot markets size in lots of the contract', async () => {
    await p.close();
    await open({ markets: [market('btcusdt-perp', { contract_size: '0.1', lot_size: '0.001', min_order_qty: '0.01' })] });
    p.win.localStorage.setItem('vlt_lot_unit', 'lot');
    p.OX.rebuild();
    const st = fresh({ size: '1.234' });
    assert.equal(st.unit, 'lot');
    assert.equal(K.ticketSize(BTC, st), 1.23);
    near(K.ticketSize(BTC, fresh({ unit: 'notional', size: '100', price: '100' })), 10, 'a notional of 100 at 100 is 10 lots of 0.1');
  });

  test('entry price by order type and side', () => {
    const rows = [
      // patch, side, entry
      [{ type: 'limit', price: '98' }, 1, 98],
      [{ type: 'limit' }, 1, 99.9],
      [{ type: 'limit' }, -1, 100.1],
      [{ type: 'limit', bbo: 'c1' }, 1, 100.1],
      [{ type: 'limit', bbo: 'q5' }, -1, 100.5],
      [{ type: 'cond', trig: '105' }, 1, 105],
      [{ type: 'cond' }, 1, 100],
      [{ type: 'market' }, 1, 100.1],
      [{ type: 'market' }, -1, 99.9],
    ];
    for (const [patch, side, want] of rows) assert.equal(K.entryPrice(BTC, fresh(patch), side), want, JSON.stringify([patch, side]));
  });

  test('take-profit and stop-loss prices in each unit', () => {
    const rows = [
      // side, unit, tp, sl, size, tp price, sl price
      [1, 'price', '110', '95', 1, 110, 95],
      [1, 'pct', '2', '1', 1, 102, 99],
      [-1, 'pct', '2', '1', 1, 98, 101],
      [1, 'usdt', '100', '50', 2, 150, 75],
      [-1, 'usdt', '100', '50', 2, 50, 125],
      [1, 'usdt', '100', '50', 0, null, null],
      [1, 'price', 'x', '', 1, null, null],
    ];
    for (const [side, unit, tp, sl, size, wtp, wsl] of rows) {
      const st = fresh({ side, tpslUnit: unit, tp, sl });
      assert.equal(K.tpslPrice(BTC, st, 'tp', 100, size), wtp, `${side} ${unit} tp`);
      assert.equal(K.tpslPrice(BTC, st, 'sl', 100, size), wsl, `${side} ${unit} sl`);
    }
  });

  test('typed numbers keep their meaning in each language', () => {
    assert.equal(fresh({ price: '1,234' }).price, '1,234', 'English: the text stays for the reader');
    assert.equal(K.entryPrice(BTC, fresh({ price: '1,234' })), 1234, 'read as a grouping, never cut to 1');
    assert.equal(fresh({ price: '1,5' }).price, '1,5');
    assert.equal(K.ticketComplete(BTC, fresh({ price: '1,5', size: '0.01' })), false, 'English: "1,5" is not a price');
    assert.equal(K.sizeError(BTC, fresh({ size: '1,5' }), 0), 'Enter a size', 'nor a size: refused, not read as 1 or 15');
    i18n.lang.value = 'es';
    assert.equal(fresh({ price: '1.234,5' }).price, '1234.5');
    assert.equal(fresh({ size: '1,5' }).size, '1.5');
    assert.equal(K.ticketSize(BTC, fresh({ size: '0,05' })), 0.05);
    i18n.lang.value = 'fa';
    assert.equal(fresh({ price: '۱۰۰٫۵' }).price, '100.5');
  });

  test('size limits and a complete ticket', () => {
    assert.equal(K.sizeError(BTC, fresh({ size: '0.0001' }), 0), 'Below the minimum 0.001 BTC');
    assert.equal(K.sizeError(BTC, fresh({ size: '101' }), 101), 'Above the maximum 100.000 BTC');
    assert.equal(K.sizeError(BTC, fresh({ size: '1' }), 1), '');
    const rows = [
      // patch, complete
      [{ size: '0.01', price: '99' }, true],
      [{ size: '0.01' }, false],
      [{ size: '0.01', price: '0' }, false],
      [{ size: '', price: '99' }, false],
      [{ size: '0.01', bbo: 'q1' }, true],
      [{ size: '0.01', type: 'cond' }, false],
      [{ size: '0.01', type: 'cond', trig: '101' }, true],
      [{ size: '0.01', type: 'cond', trig: '101', condExec: 'limit', condLimit: '0' }, false],
      [{ size: '0.01', type: 'market' }, true],
      [{ size: '1', unit: 'risk', type: 'market', tpslOn: false }, false],
    ];
    for (const [patch, want] of rows) assert.equal(K.ticketComplete(BTC, fresh(patch)), want, JSON.stringify(patch));
    p.QO.closed = true;
    assert.equal(K.ticketComplete(BTC, fresh({ size: '0.01', type: 'market' })), false, 'closed market');
    p.QO.closed = false;
    p.OX.emit('sending', { sym: BTC, on: true });
    C.wireFacade(p.OX);
    p.OX.emit('sending', { sym: BTC, on: true });
    assert.equal(K.ticketComplete(BTC, fresh({ size: '0.01', type: 'market' })), false, 'an order of the market on its way');
    p.OX.emit('sending', { sym: BTC, on: false });
    assert.equal(K.ticketComplete(BTC, fresh({ size: '0.01', type: 'market' })), true);
  });
});

describe('the intent of a press', () => {
  test('types, prices and flags', () => {
    const rows = [
      // patch, side, expected fields
      [{ size: '0.01', price: '99.55' }, 1, { type: 'limit', price: 99.5, postOnly: false }],
      [{ size: '0.01', price: '100.05' }, -1, { type: 'limit', price: 100.1 }],
      [{ size: '0.01', price: '99', postOnly: true }, 1, { postOnly: true, tif: 'gtc' }],
      [{ size: '0.01', price: '99', postOnly: true, tif: 'ioc' }, 1, { postOnly: false, tif: 'ioc' }],
      [{ size: '0.01', price: '99', postOnly: true, tif: 'fok' }, 1, { postOnly: false, tif: 'fok' }],
      [{ size: '0.01', postOnly: true, bbo: 'c1' }, 1, { postOnly: false, bbo: 'c1', price: 100.1 }],
      [{ size: '0.01', postOnly: true, bbo: 'q1' }, 1, { postOnly: true, bbo: 'q1', price: 99.9 }],
      [{ size: '0.01', type: 'market', postOnly: true }, 1, { type: 'market', postOnly: false, price: undefined }],
      [{ size: '0.01', type: 'cond', trig: '101.04' }, 1, { type: 'stop', price: 101 }],
      [{ size: '0.01', type: 'cond', trig: '99' }, 1, { type: 'tp', price: 99 }],
      [{ size: '0.01', type: 'cond', trig: '99', condExec: 'limit', condLimit: '98.96' }, 1, { type: 'tp_limit', price: 99, limit: 99 }],
      [{ size: '0.01', type: 'cond', trig: '99', condExec: 'limit' }, -1, { type: 'stop_limit', price: 99, limit: 99 }],
      [{ size: '0.01', type: 'cond', trig: '101', condExec: 'limit' }, -1, { type: 'tp_limit', limit: 101 }],
      [{ size: '0.01', price: '100', tp: '2', sl: '1', tpslUnit: 'pct' }, 1, { tp: 102, sl: 99 }],
      [{ size: '0.01', type: 'market', tp: '2', sl: '1', tpslUnit: 'pct' }, -1, { tp: 97.9, sl: 100.9 }],
      [{ size: '0.01', price: '100', tp: '110', sl: '95', reduceOnly: true }, 1, { tp: null, sl: null, reduceOnly: true }],
      [{ size: '0.01', price: '100', tp: '110', tpslOn: false }, 1, { tp: null }],
    ];
    for (const [patch, side, want] of rows) {
      fresh(patch);
      const { intent, refuse } = K.buildIntent(BTC, side);
      assert.equal(refuse, undefined, JSON.stringify(patch));
      const got = Object.fromEntries(Object.keys(want).map((k) => [k, intent[k]]));
      assert.deepEqual(got, want, JSON.stringify([patch, side]));
    }
  });

  test('refusals before the check', () => {
    const rows = [
      [{ size: '0.01', bbo: 'q1' }, () => (p.QO.books['btcusdt-perp'] = { bids: [], asks: [] }), 'BBO: the book is empty or stale — type a price'],
      [{ size: '0.01', price: '0' }, () => {}, 'Enter a price.'],
      [{ size: '0.01', price: '1,5' }, () => {}, 'Enter a price.'],
      [{ size: '0.01', type: 'cond', trig: '' }, () => {}, 'Enter a trigger price.'],
      [{ size: '0.01', price: '100', tp: '1,5' }, () => {}, 'Enter a take-profit value.'],
    ];
    for (const [patch, setup, text] of rows) {
      setup();
      fresh(patch);
      assert.equal(K.buildIntent(BTC, 1).refuse, text, JSON.stringify(patch));
    }
  });
});

describe('sending', () => {
  test('a sent order clears TP and SL and keeps the size; signed out opens sign-in', async () => {
    p.settings({ oneClick: true });
    fresh({ size: '0.02', price: '99', tp: '105', sl: '95' });
    const r = await K.submitTicket(BTC, 1);
    assert.equal(r.ok, true);
    const st = K.ticketState(BTC);
    assert.deepEqual([st.tp, st.sl, st.size], ['', '', '0.02']);
    assert.equal(p.win.localStorage.getItem('vlt.pro.size.btcusdt-perp'), '0.02');
    await flush();
    assert.deepEqual(p.places().map((b) => [b.order_type, b.price || b.stop_price]), [['limit', '99'], ['take_profit_market', '105'], ['stop_market', '95']]);

    assert.equal(K.ticketState(BTC).price, '99', 'the price stays for the next order');
    let asked = 0;
    p.win.VLT_PRO_AUTH = { signin: () => asked++ };
    p.win.VLT_HTTP.session.isAuthed = false;
    fresh({ size: '0.02', price: '99' });
    assert.equal((await K.submitTicket(BTC, 1)).ok, false);
    assert.equal(asked, 1);
    assert.equal(p.places().length, 3);
  });

  test('page hooks: unsent input, sizes from the chart strip, lot mode', () => {
    K.installTicketHooks(p.win);
    fresh();
    assert.equal(p.win.__vltTicketDirty(), false);
    K.setTicket(BTC, { size: '1' });
    assert.equal(p.win.__vltTicketDirty(), false, 'a size alone is not unsent input');
    K.setTicket(BTC, { sl: '95' });
    assert.equal(p.win.__vltTicketDirty(), true);
    p.win.dispatchEvent(new p.win.CustomEvent('vlt:strip-size', { detail: { sym: BTC, size: 0.123456789123 } }));
    assert.equal(K.ticketState(BTC).size, '0.12345679');
    K.setTicket(BTC, { unit: 'margin', size: '5' });
    p.win.dispatchEvent(new p.win.CustomEvent('vlt:strip-size', { detail: { sym: BTC, size: 1 } }));
    assert.equal(K.ticketState(BTC).size, '5', 'a margin size stays');
    C.wireFacade(p.OX);
    p.OX.emit('lotmode');
    assert.equal(K.ticketState(BTC).sl, '', 'lot mode discards the tickets');
  });

  test('books and prices moving many times a second redraw the ticket once for the lot', async () => {
    K.installTicketHooks(p.win);
    const before = K.ticketRev.value;
    for (let i = 0; i < 40; i++) {
      p.OX.emit('book', ['BTC/USDT']);
      p.OX.emit('ticks', ['BTC/USDT']);
    }
    assert.equal(K.ticketRev.value, before, 'nothing drawn in the middle of a burst');
    await until(() => K.ticketRev.value > before, 'the redraw after the burst');
    assert.equal(K.ticketRev.value, before + 1);
    p.OX.emit('trade');
    assert.equal(K.ticketRev.value, before + 2, 'an account change is drawn at once');
  });
});
