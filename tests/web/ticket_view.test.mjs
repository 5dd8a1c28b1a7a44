// The order ticket and order bar drawn into a page over the real trading
// facade (lit-html is loaded once the page is the global document): what each
// piece shows for the state it is in, and what its buttons do.
import { test, describe, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { tradePage, market, until } from './lib/trade-page.mjs';

let p;
let K;
let C;
let host;
let render;
const BTC = 'BTC/USDT';
beforeEach(async () => {
  p = tradePage();
  K = await import('../../web/src/views/ticket.js');
  ({ render } = await import('lit-html'));
  C = await import('../../web/src/core/order-check.js');
  C.setToast(null);
  C.setSheetHost(null);
  K.resetTickets();
  host = p.win.document.createElement('div');
  p.win.document.body.appendChild(host);
});
afterEach(async () => {
  await p.close();
});
const draw = (tpl = K.orderTicket(BTC)) => {
  render(tpl, host);
  return host;
};
const $ = (sel) => draw().querySelector(sel);
const txt = (sel) => ($(sel)?.textContent || '').replace(/\s+/g, ' ').trim();
const click = (sel) => $(sel).click();
const type = (sel, value) => {
  const el = $(sel);
  el.value = value;
  el.dispatchEvent(new p.win.Event('input', { bubbles: true }));
};

describe('the ticket', () => {
  test('no market, signed out, and an incomplete ticket', async () => {
    assert.equal(draw(K.orderTicket('XYZ/USDT')).textContent.trim(), 'Choose a market');
    p.win.VLT_HTTP.session.isAuthed = false;
    let asked = 0;
    p.win.VLT_PRO_AUTH = { signin: () => asked++ };
    assert.match(txt('.signin-hint'), /Sign in to trade\. Prices and charts are live\./);
    assert.equal($('[data-testid=buy]').disabled, false, 'signed out the buttons open sign-in');
    click('[data-testid=buy]');
    await until(() => asked === 1, 'sign-in');
    p.win.VLT_HTTP.session.isAuthed = true;
    assert.deepEqual([$('[data-testid=buy]').disabled, txt('[data-testid=buy] small'), $('[data-testid=buy]').title], [true, 'Enter size', 'Enter a size']);
    type('[data-testid=size]', '0.01');
    assert.deepEqual([txt('[data-testid=buy] small'), $('[data-testid=buy]').title], ['Complete order', 'Complete the order first']);
    type('[data-testid=price]', '99');
    assert.equal($('[data-testid=buy]').disabled, false);
    assert.equal($('[data-testid=buy] small'), null);
  });

  test('size units, stepper and quick sizes', () => {
    const rows = [
      // unit, typed, button, field after
      ['token', '', '[data-testid=size-plus]', '0.001'],
      ['token', '0.001', '[data-testid=size-minus]', '0'],
      ['token', '0', '[data-testid=size-minus]', '0'],
      ['margin', '', '[data-testid=size-plus]', '100'],
      ['margin', '100', '[data-testid=size-plus]', '110'],
      ['risk', '1', '[data-testid=size-minus]', '0.75'],
      ['margin', '', '.quick button:nth-child(2)', '400.00'],
      ['notional', '', '.quick button:nth-child(4)', '16000.00'],
      ['risk', '', '.quick button:nth-child(3)', '2'],
      ['token', '', '.quick button:nth-child(1)', '40.04'], // 25 % of 800 free as margin at 20x, at the bid
    ];
    for (const [unit, typed, button, want] of rows) {
      K.resetTickets();
      click(`[data-unit=${unit}]`);
      assert.equal(K.ticketState(BTC).unit, unit);
      if (typed) type('[data-testid=size]', typed);
      click(button);
      assert.equal(K.ticketState(BTC).size, want, `${unit} ${typed} ${button}`);
    }
    assert.deepEqual(JSON.parse(p.win.localStorage.getItem('vlt.pro2.settings')).sizeUnit, { [BTC]: 'token' }, 'the unit is kept per market');
    K.resetTickets();
    type('[data-testid=size]', '0.5');
    assert.equal(p.win.localStorage.getItem('vlt.pro.size.btcusdt-perp'), '0.5', 'a typed size within the limits is the ticket size at once');
    click('[data-unit=margin]');
    assert.equal(K.ticketState(BTC).size, '', 'a new unit clears the size');
  });

  test('summaries: size, stop trigger, market estimate, TP/SL', () => {
    type('[data-testid=size]', '0.0001');
    assert.equal(txt('[data-testid=size-error]'), 'Below the minimum 0.001 BTC');
    type('[data-testid=size]', '1');
    type('[data-testid=price]', '100');
    assert.match(txt('[data-testid=size-summary]'), /^= 1\.000 BTC · 100\.00 USDT · margin/);
    type('[data-testid=tp]', '110');
    type('[data-testid=sl]', '95');
    const parts = () => [...$('[data-testid=tpsl-summary]').children].map((e) => e.textContent.replace(/\s+/g, ' ').trim());
    assert.deepEqual(parts(), ['TP 110.0 +10.00', 'SL 95.0 −5.00', 'R:R 2.00']);
    type('[data-testid=tp]', '90');
    assert.match(txt('[data-testid=tpsl-summary]'), /TP on the wrong side/);
    click('[data-testid=reduce-only]');
    assert.equal(txt('.tk-tpsl'), 'Reduce-only orders carry no TP / SL.');

    K.resetTickets();
    click('[data-type=cond]');
    assert.equal(txt('[data-testid=fires]'), 'A conditional order waits for the trigger price, then sends a market or limit order.');
    type('[data-testid=trigger]', '105');
    assert.equal(txt('[data-testid=fires]'), 'Fires when mark price rises to 105.0 · +5.00 % from now');
    assert.equal($('.tk-tpsl'), null, 'no TP/SL with stop orders');

    K.resetTickets();
    click('[data-type=market]');
    assert.match(txt('.tk-market'), /Enter a size to see the estimated fill/);
    type('[data-testid=size]', '2');
    const est = [...draw().querySelectorAll('.tk-market .est')].map((e) => e.textContent.replace(/\s+/g, ' ').trim());
    // Two levels of 1 each side: average 100.15 and 99.85 against the best ask and bid.
    assert.deepEqual(est, ['BUY ≈ 100.2 slippage +0.050% · +0.10 USDT', 'SELL ≈ 99.9 slippage +0.050% · +0.10 USDT']);
    type('[data-testid=size]', '8');
    assert.match(txt('.tk-market'), /book covers 75\.0 %/);
    p.QO.stale = true;
    assert.match(txt('.tk-market'), /BUY: book unavailable/);
  });

  test('best bid/offer menu and the advanced section', () => {
    click('[data-testid=bbo]');
    draw().querySelector('[data-bbo=q1]').click();
    assert.deepEqual([K.ticketState(BTC).bbo, txt('[data-testid=bbo-price]'), txt('[data-testid=bbo]')], ['q1', '99.9', 'BBO · Queue 1']);
    assert.equal($('.tk-adv').open, true, 'advanced opens with a BBO choice');
    click('[data-testid=bbo]');
    draw().querySelector('[data-bbo=off]').click();
    assert.deepEqual([K.ticketState(BTC).bbo, K.ticketState(BTC).price], ['off', '99.9'], 'off puts the price into the field');
    p.QO.books['btcusdt-perp'] = { bids: [], asks: [[100.1, 1]] };
    assert.equal($('[data-testid=bbo]').disabled, true);
    const tif = $('[data-testid=tif]');
    tif.value = 'ioc';
    tif.dispatchEvent(new p.win.Event('change'));
    assert.match(txt('.tk-adv summary'), /^Advanced IOC$/);
    click('[data-type=market]');
    assert.equal($('[data-testid=post-only]'), null, 'post-only for limit orders only');
    assert.match(txt('.tk-adv'), /GTC \(until filled or cancelled\)/);
  });

  test('standard order names set type, side and execution', () => {
    const rows = [
      ['sell_limit', { type: 'limit', side: -1 }],
      ['buy_stop', { type: 'cond', side: 1, condExec: 'market' }],
      ['sell_stop_limit', { type: 'cond', side: -1, condExec: 'limit' }],
      ['market', { type: 'market' }],
    ];
    for (const [value, want] of rows) {
      const sel = $('[data-testid=std-type]');
      sel.value = value;
      sel.dispatchEvent(new p.win.Event('change'));
      const st = K.ticketState(BTC);
      assert.deepEqual(Object.fromEntries(Object.keys(want).map((k) => [k, st[k]])), want, value);
    }
    p.settings({ standardNames: false });
    assert.equal($('[data-testid=std-type]'), null);
  });

  test('two-way accounts name the action of each button', () => {
    p.OX.Trade.hedge = () => true;
    assert.deepEqual([txt('[data-testid=buy] span'), txt('[data-testid=sell] span')], ['pro.side.openLong', 'pro.side.openShort']);
    K.setTicket(BTC, { reduceOnly: true });
    assert.deepEqual([txt('[data-testid=buy] span'), txt('[data-testid=sell] span')], ['pro.side.closeShort', 'pro.side.closeLong']);
  });

  test("the account's leverage cap", () => {
    assert.equal($('[data-testid=cap-line]'), null);
    p.settings({ levCap: { main: 10 } });
    assert.equal(txt('[data-testid=cap-line]'), 'Above your max leverage cap (10x): lower the leverage to send orders.');
    assert.match($('[data-testid=lev-chip]').className, /bad/);
  });

  test('numbers typed into any decimal field take their plain form', () => {
    K.installTicketHooks(p.win);
    const input = p.win.document.createElement('input');
    input.setAttribute('inputmode', 'decimal');
    p.win.document.body.appendChild(input);
    input.value = '۱۲٫۵ USDT';
    input.dispatchEvent(new p.win.Event('input', { bubbles: true }));
    assert.equal(input.value, '12.5');
  });
});

describe('the market picker', () => {
  test('the header opens the markets sheet; a pick makes that market active', async () => {
    await p.close();
    p = tradePage({ markets: [market('btcusdt-perp'), market('ethusdt-perp', { last: 50, mark_price: 50, volume_24h: 1 })] });
    host = p.win.document.createElement('div');
    p.win.document.body.appendChild(host);
    const sheet = () => p.win.document.querySelector('#vlt-order-sheet .picker-sheet');
    click('[data-testid=ticket-market]');
    assert.match(sheet().textContent, /Markets/);
    const syms = () => [...sheet().querySelectorAll('.watch-row')].map((r) => r.dataset.sym);
    assert.deepEqual(syms(), ['BTC/USDT', 'ETH/USDT']);
    const q = sheet().querySelector('[data-testid=watch-search]');
    q.value = 'e-t-h';
    q.dispatchEvent(new p.win.Event('input', { bubbles: true }));
    assert.deepEqual(syms(), ['ETH/USDT']);
    q.value = 'zzz';
    q.dispatchEvent(new p.win.Event('input', { bubbles: true }));
    assert.match(sheet().textContent, /No market matches\./);
    q.value = '';
    q.dispatchEvent(new p.win.Event('input', { bubbles: true }));
    const seen = [];
    p.OX.on('activeSym', (s) => seen.push(s));
    sheet().querySelector('[data-sym="ETH/USDT"]').click();
    assert.equal(sheet(), null, 'a pick closes the sheet');
    assert.deepEqual([p.OX.activeSym, seen], ['ETH/USDT', ['ETH/USDT']]);
  });
});

describe('the order bar', () => {
  test('sends a market order of the ticket size through the check', async () => {
    p.settings({ oneClick: true });
    p.win.localStorage.setItem('vlt.pro.size.btcusdt-perp', '0.02');
    const bar = () => draw(K.orderBar(BTC));
    assert.equal(bar().querySelector('[data-testid=bar-size]').value, '0.02');
    bar().querySelector('[data-testid=bar-buy]').click();
    await until(() => p.places().length === 1, 'order');
    assert.deepEqual([p.places()[0].order_type, p.places()[0].quantity, p.places()[0].side], ['market', '0.02', 'buy']);
    bar().querySelector('.bar-mid .step').click();
    assert.equal(bar().querySelector('[data-testid=bar-size]').value, '0.019');
    // A typed size below the minimum is refused and the old one kept; another is rounded to the step.
    const type = (text) => {
      const f = bar().querySelector('[data-testid=bar-size]');
      f.value = text;
      f.dispatchEvent(new p.win.Event('change', { bubbles: true }));
    };
    type('0.00001');
    assert.equal(bar().querySelector('[data-testid=bar-size]').value, '0.019');
    assert.equal(p.win.localStorage.getItem('vlt.pro.size.btcusdt-perp'), '0.019');
    type('0.0234');
    assert.equal(bar().querySelector('[data-testid=bar-size]').value, '0.023');
    assert.equal(p.win.localStorage.getItem('vlt.pro.size.btcusdt-perp'), '0.023');
    p.QO.closed = true;
    const b = bar().querySelector('[data-testid=bar-sell]');
    assert.deepEqual([b.disabled, b.querySelector('small').textContent], [true, 'Market closed']);
  });
});
