// Sizing: the typed-number reader every order path uses, the margin an order
// locks, tick rounding, the size messages and the leverage scale.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closePage } from './lib/page.mjs';
import { decimalText, parseDecimal, parsePositive, engineLock, tickRound, closeChoices, createSizeMsg, frac, valAt, chips } from '../../web/lib/internal/size.js';

const near = (a, b, what) => assert.ok(Math.abs(a - b) < 1e-9, `${what}: ${a} ≠ ${b}`);

describe('typed numbers', () => {
  test('a text is read whole or refused, in languages with and without decimal commas', () => {
    // [text, reading without decimal commas, reading with decimal commas]
    const rows = [
      ['1.5', '1.5', '1.5'],
      ['1,5', null, '1.5'],
      ['1,234', '1234', '1.234'],
      ['1,234,567', '1234567', '1234567'],
      ['1,234.5', '1234.5', '1234.5'],
      ['1.234,5', '1234.5', '1234.5'],
      ['1.234.567', null, '1234567'],
      ['1.234.5', null, null],
      ['1,2.5', null, null],
      ['12,34', null, '12.34'],
      ['1,23,456', null, null],
      ['1 234,5', null, '1234.5'],
      ['1\u00a0234.5', '1234.5', '1234.5'],
      ['.5', '0.5', '0.5'],
      ['5.', '5', '5'],
      ['007.50', '7.5', '7.5'],
      ['-2.5', '-2.5', '-2.5'],
      ['\u22123', '-3', '-3'],
      ['-0', '0', '0'],
      ['+4', '4', '4'],
      ['۱۲٫۵', '12.5', '12.5'],
      ['١٬٢٣٤٫٥', '1234.5', '1234.5'],
      ['12abc', null, null],
      ['1e5', null, null],
      ['$100', null, null],
      ['.', null, null],
      ['', null, null],
      ['   ', null, null],
      ['--1', null, null],
      [null, null, null],
      [undefined, null, null],
      [{}, null, null],
      [2.5, '2.5', '2.5'],
      [1e-7, '0.0000001', '0.0000001'],
      [NaN, null, null],
    ];
    for (const [text, plain, comma] of rows) {
      assert.equal(decimalText(text, false), plain, `${JSON.stringify(text)} without decimal commas`);
      assert.equal(decimalText(text, true), comma, `${JSON.stringify(text)} with decimal commas`);
    }
    assert.equal(parseDecimal('1,5', false), null, 'never 1');
    assert.equal(parseDecimal('1,5', true), 1.5);
    assert.equal(parseDecimal('1,234', false), 1234, 'never 1');
  });

  test('sizes and prices must be above zero', () => {
    const rows = [['0', null], ['0.000', null], ['-1', null], ['abc', null], ['0.001', 0.001], ['1,5', null], [3, 3]];
    for (const [text, want] of rows) assert.equal(parsePositive(text, false), want, String(text));
  });

  test('the page reads typed numbers in the current language', async () => {
    const w = openPage({ modules: ['05-i18n-fmt.js', '05-i18n.js', '63-size.js', '64-levctl.js'], before(win) {
      win.fetch = async () => ({ ok: true, status: 200, json: async () => ({}), text: async () => '{}' });
    } });
    try {
      assert.equal(w.VLT_SU.parseDecimal('1,5'), null);
      assert.equal(w.VLT_SU.parseDecimal('1,234'), 1234);
      await w.VLT_I18N.setLocale('ru');
      assert.equal(w.VLT_I18N.locale, 'ru');
      assert.equal(w.VLT_SU.commaDecimals(), true);
      assert.equal(w.VLT_SU.parseDecimal('1,5'), 1.5);
      assert.equal(w.VLT_SU.decimalText('1,234'), '1.234');
      assert.equal(w.VLT_SU.parsePositive('0,0'), null);
      assert.equal(w.VLT_SU.parseDecimal('1,5', false), null, 'a caller may name the convention');
      assert.deepEqual([...w.VLT_LEVCTL.chips(20)], [2, 5, 10, 20]);
    } finally {
      await closePage(w);
    }
  });
});

describe('signed-in user id', () => {
  test('from the session, else learned once from the profile; empty when signed out', async () => {
    let asked = 0;
    const session = { isAuthed: true };
    const w = openPage({ modules: ['63-size.js'], before(win) {
      win.VLT_HTTP = { session };
      win.VLT_API = { me: async () => { asked++; return { uid: 'ID0000000001' }; } };
    } });
    try {
      const SU = w.VLT_SU;
      assert.equal(SU.uid(), '', 'empty until known');
      SU.uid();
      await new Promise((r) => setTimeout(r, 0));
      assert.equal(SU.uid(), 'ID0000000001');
      SU.uid();
      assert.equal(asked, 1, 'asked once');
      session.isAuthed = false;
      assert.equal(SU.uid(), '');
      session.isAuthed = true;
      session.uid = 'ID0000000002';
      assert.equal(SU.uid(), 'ID0000000002', 'the session knows best');
    } finally {
      await closePage(w);
    }
  });
});

describe('engine lock', () => {
  test('margin, fee and the part paid away against the mark', () => {
    const base = { mark: 100, lev: 10, taker: 0.0005 };
    const rows = [
      ['buy limit above the mark', { side: 'buy', kind: 'limit', limit: 101 }, 2, { lock: 22.301, est: 101, loss: 2 }],
      ['sell limit above the mark', { side: 'sell', kind: 'limit', limit: 101 }, 2, { lock: 2 * 100 / 10 + 2 * 100 * 0.0005, est: 100, loss: 0 }],
      ['sell limit below the mark', { side: 'sell', kind: 'limit', limit: 99 }, 2, { lock: 20 + 2 + 0.1, est: 100, loss: 2 }],
      ['sell limit with sellMax', { side: 'sell', kind: 'limit', limit: 101, sellMax: true }, 1, { lock: 10.1 + 101 * 0.0005, est: 101, loss: 0 }],
      ['buy limit below the mark', { side: 'buy', kind: 'limit', limit: 90 }, 1, { lock: 10 + 0.05, est: 100, loss: 0 }],
      ['market buy', { side: 'buy', kind: 'market' }, 3, { lock: 30 + 0.15, est: 100, loss: 0 }],
      ['any side but sell buys', { side: 'long', kind: 'limit', limit: 102 }, 1, { lock: 10.2 + 2 + 102 * 0.0005, est: 102, loss: 2 }],
      ['no leverage counts as 1', { side: 'buy', kind: 'market', lev: 0 }, 1, { lock: 100 + 0.05, est: 100, loss: 0 }],
      ['negative taker counts as 0', { side: 'buy', kind: 'market', taker: -0.01 }, 1, { lock: 10, est: 100, loss: 0 }],
      ['no mark', { side: 'buy', kind: 'market', mark: 0 }, 1, { lock: 0, est: 0, loss: 0 }],
      ['no quantity', { side: 'buy', kind: 'market' }, 0, { lock: 0, est: 100, loss: 0 }],
      ['limit on the tick grid, buys down', { side: 'buy', kind: 'limit', limit: 100.07, tick: 0.05 }, 1, { lock: 10.005 + 0.05 + 100.05 * 0.0005, est: 100.05, loss: 0.05 }],
      ['limit on the tick grid, sells up', { side: 'sell', kind: 'limit', limit: 99.93, tick: 0.05, sellMax: true }, 1, { lock: 10 + 0.05 + 0.05, est: 100, loss: 0.05 }],
    ];
    for (const [what, order, qty, want] of rows) {
      const got = engineLock({ ...base, ...order }, qty);
      for (const k of ['lock', 'est', 'loss']) near(got[k], want[k], `${what} ${k}`);
    }
  });

  test('tick rounding', () => {
    const rows = [
      [100.07, 0.05, false, '100.05'],
      [100.07, 0.05, true, '100.10'],
      [100.05, 0.05, true, '100.05'],
      [0.3, 0.1, false, '0.3'],
      [0.7, 0.1, true, '0.7'],
      [12345, 5, false, '12345'],
      [1.23456789, '1e-6', false, '1.234567'],
      [-5, 0.1, false, -5],
      [5, 0, false, 5],
    ];
    for (const [v, tick, up, want] of rows) assert.equal(tickRound(v, tick, up), want, `${v} on ${tick}${up ? ' up' : ''}`);
  });
});

describe('size messages', () => {
  const t = (key, params) => (params ? `${key}${JSON.stringify(params)}` : key);
  const S = createSizeMsg({ t, list: (items) => `or(${items.join('|')})` });
  test('the minimum with and without a price or the tap choice', () => {
    const rows = [
      [{ market: 'BTC/USDT', base: 'BTC', min: 0.001, price: 64000 }, 'trade.sizeGuideMin', { m: 'BTC/USDT', min: '0.001', base: 'BTC', usdt: '64.00' }],
      [{ market: 'BTC/USDT', base: 'BTC', min: 0.01, price: 64000 }, 'trade.sizeGuideMin', { m: 'BTC/USDT', min: '0.01', base: 'BTC', usdt: '640' }],
      [{ base: 'PEPE', min: 1000, price: 0.0000123 }, 'trade.sizeGuideMin', { m: 'PEPE', min: '1000', base: 'PEPE', usdt: '0.0123' }],
      [{ market: 'ETH/USDT', base: 'ETH', min: 0.00000000001 }, 'trade.sizeGuideMinNoPx', { m: 'ETH/USDT', min: '0', base: 'ETH' }],
      [{ market: 'ETH/USDT', base: 'ETH', min: 0.5, price: 0, tap: false }, 'trade.sizeGuideMinNoTapNoPx', { m: 'ETH/USDT', min: '0.5', base: 'ETH' }],
      [{ market: 'ETH/USDT', base: 'ETH', min: 0.5, price: 3000, tap: false }, 'trade.sizeGuideMinNoTap', { m: 'ETH/USDT', min: '0.5', base: 'ETH', usdt: '1500' }],
    ];
    for (const [r, key, params] of rows) assert.equal(S.openMin(r), t(key, params), JSON.stringify(r));
    assert.equal(S.useLabel(), 'trade.useMinimum');
  });

  test('close choices leave out the percentage just tried', () => {
    assert.deepEqual(closeChoices(1, 0.5, 0.1), [50, 75, 100]);
    assert.deepEqual(closeChoices(1, 0.3, 0.1), [50, 75, 100], '25 % floors to 0.2');
    assert.deepEqual(closeChoices(1, 0.25, 0), [25, 50, 75, 100]);
    assert.deepEqual(closeChoices(0.001, 1, 0.001), [100]);
    assert.equal(
      S.closeMin({ pct: 30, size: 1, base: 'BTC', min: 0.5, step: 0.1 }),
      t('trade.sizeGuideClose', { pct: '30', size: '1', base: 'BTC', min: '0.5', choices: 'or(50%|75%|100%)' }),
    );
    assert.equal(S.closeMin({ pct: 50.4, size: 1, base: 'BTC', min: 0.5, step: 0.1 }).includes('or(75%|100%)'), true);
    assert.equal(S.closeMin({ pct: 100, size: 0.3, base: 'BTC', min: 0.5, step: 0.1 }).includes('"choices":"100%"'), true, 'nothing left but everything');
  });

  test('in the page the choices are joined as the language\'s "or" list', () => {
    const w = openPage({ modules: ['05-i18n-fmt.js', '05-i18n.js', '63-size.js'], before(win) {
      win.fetch = async () => ({ ok: true, status: 200, json: async () => ({}) });
    } });
    try {
      assert.equal(
        w.VLT_SIZEMSG.closeMin({ pct: 30, size: 1, base: 'BTC', min: 0.5, step: 0.1 }),
        '30% of your 1 BTC position is below the smallest close size (0.5 BTC). Choose 50%, 75%, or 100%, or enter 0.5.',
      );
      assert.equal(
        w.VLT_SIZEMSG.openMin({ market: 'BTC/USDT', base: 'BTC', min: 0.001, price: 64000 }),
        'The smallest order on BTC/USDT is 0.001 BTC (≈ 64.00 USDT). Enter 0.001 or more, or tap Use minimum.',
      );
      assert.equal(w.VLT_SIZEMSG.useLabel(), 'Use minimum');
      assert.equal(w.VLT_SIZEMSG.qty(0.1 + 0.2), '0.3');
    } finally {
      closePage(w);
    }
  });
});

describe('leverage scale', () => {
  test('slider position and back, linear up to 25x and logarithmic above', () => {
    const rows = [
      [5, 20, 4 / 19],
      [1, 20, 0],
      [20, 20, 1],
      [50, 20, 1],
      [0, 20, 0],
      [10, 100, 0.5],
      [125, 125, 1],
      [5, 1, 0],
      [5, 0, 0],
    ];
    for (const [lev, max, want] of rows) near(frac(lev, max), want, `frac(${lev}, ${max})`);
    const back = [[0.5, 125, 11], [0, 125, 1], [1, 125, 125], [2, 125, 125], [-1, 20, 1], [0.5, 20, 11], [4 / 19, 20, 5], [0.5, 1, 1]];
    for (const [pos, max, want] of back) assert.equal(valAt(pos, max), want, `valAt(${pos}, ${max})`);
    for (const max of [10, 20, 25, 50, 100, 125, 200]) {
      for (let lev = 1; lev <= max; lev++) {
        const step = Math.round(frac(lev, max) * 1000);
        const got = valAt(step / 1000, max);
        if (max <= 25 || lev <= 50) assert.equal(got, lev, `a whole leverage survives the 1,000-step slider: ${lev} of ${max}`);
      }
    }
  });

  test('quick choices', () => {
    const rows = [[125, [10, 25, 75, 100, 125]], [20, [2, 5, 10, 20]], [1, []], [1.9, []], [2, [2]], [100, [10, 25, 50, 75, 100]], [50.7, [5, 10, 25, 50]]];
    for (const [max, want] of rows) assert.deepEqual(chips(max), want, `chips(${max})`);
  });
});
