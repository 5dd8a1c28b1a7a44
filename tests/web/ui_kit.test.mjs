// The data layer's interface kit: number and time texts, order labels,
// readable error codes, the element builder's text-versus-markup rules, coin
// badges, toasts, and the price glide.
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closePage } from './lib/page.mjs';
import { createFormat, floorToDp } from '../../web/lib/internal/ui-fmt.js';
import { createMotion, easeOut, watchText, splitRuns, formatRun } from '../../web/lib/internal/motion.js';
import { Window } from 'happy-dom';
import { installClock } from './lib/clock.mjs';

const t = (key, params) => (params && Object.keys(params).length ? `${key}${JSON.stringify(params)}` : key);
function fmt(opts = {}) {
  const mem = new Map(Object.entries(opts.store || {}));
  return createFormat({
    t,
    now: () => opts.now || 1_700_000_000_000,
    store: { get: (k) => (mem.has(k) ? mem.get(k) : null), set: (k, v) => mem.set(k, v) },
    locale: () => opts.locale || 'en-US',
    stamp: (ms) => `stamp:${ms}`,
    tz: () => 'UTC+2',
  });
}

const pages = [];
function page(before) {
  const w = openPage({ modules: ['05-i18n-fmt.js', '05-i18n.js', '60-ui.js'], before(win) {
    win.fetch = async () => ({ ok: true, status: 200, json: async () => ({}) });
    if (before) before(win);
  } });
  pages.push(w);
  return w;
}
after(async () => {
  for (const w of pages) await closePage(w);
});

describe('number texts', () => {
  test('prices, dollars, sizes, fees and compact values', () => {
    const F = fmt();
    const rows = [
      ['price', [0.0000012345, 10], '0.0₅12345'],
      ['price', [0.0001, 4], '0.0001'],
      ['price', [0.00001, 5], '0.0₄1'],
      ['price', [0.0000100000, 10], '0.0₄100000'],
      ['price', [0.00000000, 8], '0.00000000'],
      ['price', [64123.456, 2], '64,123.46'],
      ['price', ['abc', 2], '—'],
      ['price', [null], '—'],
      ['priceFull', [0.0000012345, 10], '0.0000012345'],
      ['priceFull', [undefined, 2], ''],
      ['priceIn', [1234.5, 2], '1234.50'],
      ['usd', [0.004, 2], '<$0.01'],
      ['usd', [-0.004, 2], '-<$0.01'],
      ['usd', [-0.006, 2], '-$0.01'],
      ['usd', [-0.001, 0], '-<$1'],
      ['usd', [0, 2], '$0.00'],
      ['usd', [1234.567, 2], '$1,234.57'],
      ['usd', [0.0000012, 10], '$0.0₅12000'],
      ['qty', [1.23456789123], '1.23456789'],
      ['qty', [1.5, 12], '1.5'],
      ['qty', [2, 3], '2'],
      ['feeFmt', [0], '$0.00'],
      ['feeFmt', [0.05], '$0.05'],
      ['feeFmt', [0.00123], '$0.00123'],
      ['feeFmt', [0.000012], '$0.000012'],
      ['feeFmt', [0.009], '$0.009'],
      ['compact', [1_234_567_890], '1.23B'],
      ['compact', [2_500_000], '2.50M'],
      ['compact', [-4_200], '-4.20K'],
      ['compact', [999], '999.00'],
      ['signPct', [0], '+0.00%'],
      ['signPct', [1.234], '+1.23%'],
      ['signPct', [-0.5], '-0.50%'],
    ];
    for (const [fn, args, want] of rows) assert.equal(F[fn](...args), want, `${fn}(${args.map((a) => JSON.stringify(a)).join(', ')})`);
  });

  test('signed and money texts read left to right in right-to-left documents', () => {
    const F = createFormat({ t, now: () => 0, store: { get: () => null }, locale: () => 'fa', stamp: String, tz: () => '', rtl: () => true });
    assert.equal(F.usd(-0.006, 2), '\u2066-$0.01\u2069');
    assert.equal(F.signPct(1.5), '\u2066+1.50%\u2069');
    assert.equal(F.feeFmt(0.001), '\u2066$0.001\u2069');
    assert.equal(F.price(1.5, 1), '1.5', 'plain numbers need no isolation');
  });

  test('decimal commas of the language reach every formatter except input fields', () => {
    const F = fmt({ locale: 'de-DE' });
    assert.equal(F.price(1234.5, 2), '1.234,50');
    assert.equal(F.price(0.0000012345, 10), '0,0₅12345');
    assert.equal(F.priceIn(1234.5, 2), '1234.50');
  });

  test('sizes in lots of a contract market, unless the lot unit is units', () => {
    const market = { contract_size: 0.001 };
    assert.equal(fmt().fmtSizeLot(market, 0.5), '500.00 unit.lot');
    assert.equal(fmt().fmtSizeLot(market, 0.0000015), '0.0015 unit.lot');
    assert.equal(fmt().fmtSizeLot(market, 1.2345678), '1,234.5678 unit.lot');
    assert.equal(fmt({ store: { vlt_lot_unit: 'units' } }).fmtSizeLot(market, 0.5), '0.5');
    assert.equal(fmt().fmtSizeLot({}, 0.5), '0.5');
  });

  test('currency decimals', () => {
    const F = fmt();
    const rows = [
      [{ precision: 6, base_factor: 1e8 }, 6],
      [{ precision: 9.7, base_factor: 1e8 }, 8],
      [{ base_factor: 100 }, 2],
      [{ precision: 12 }, 8],
      [{ precision: -1 }, 0],
      [{ base_factor: 0.5 }, 8],
      [{}, 8],
      [null, 8],
    ];
    for (const [c, want] of rows) assert.equal(F.curDecimals(c), want, JSON.stringify(c));
  });

  test('decimal texts are cut, never rounded', () => {
    const rows = [
      ['1.23456789', 4, '1.2345'],
      ['1.99999', 2, '1.99'],
      ['12.5000', 6, '12.5'],
      ['7.', 2, '7'],
      ['0012.30', 3, '12.3'],
      ['1.5e-7', 8, '0.00000015'],
      ['1.5e-7', 6, '0'],
      ['2.5E3', 0, '2500'],
      ['-1.5', 2, '0'],
      ['abc', 2, '0'],
      ['1,5', 2, '0'],
      ['', 2, '0'],
      [3.14159, 3, '3.141'],
    ];
    for (const [text, d, want] of rows) assert.equal(floorToDp(text, d), want, `${text} to ${d}`);
  });
});

describe('time texts', () => {
  const NOW = 1_700_000_000_000;
  test('ages, stamps and seconds-or-milliseconds times', () => {
    const F = fmt({ now: NOW });
    const rows = [
      ['timeAgo', [NOW - 59_000], '59s'],
      ['timeAgo', [(NOW - 90_000) / 1000], '1m'],
      ['timeAgo', [NOW - 3_599_000], '59m'],
      ['timeAgo', [NOW - 7_200_000], '2h'],
      ['timeAgo', [NOW - 3 * 86_400_000], '3d'],
      ['timeAgo', [NOW + 5000], '0s'],
      ['timeAgo', ['nonsense'], '—'],
      ['tsMs', [1_700_000_000], NOW],
      ['tsMs', [NOW], NOW],
      ['tsMs', ['1700000000'], NOW],
      ['tsMs', ['2023-11-14T22:13:20Z'], NOW],
      ['tsMs', ['yesterday'], 0],
      ['tsMs', [NaN], 0],
      ['dtLocal', [1_700_000_000], 'stamp:' + NOW],
      ['dtLocal', [null], '—'],
      ['timeHead', [], 'time.withTz{"label":"trade.time","tz":"UTC+2"}'],
      ['timeHead', ['history.closed'], 'time.withTz{"label":"history.closed","tz":"UTC+2"}'],
    ];
    for (const [fn, args, want] of rows) assert.equal(F[fn](...args), want, `${fn}(${JSON.stringify(args)})`);
    const d = new Date(NOW);
    const p = (n) => String(n).padStart(2, '0');
    assert.equal(F.hms(NOW), `${p(d.getHours())}:${p(d.getMinutes())}:${p(d.getSeconds())}`);
  });
});

describe('order labels and readable codes', () => {
  test('types and statuses in every spelling the exchange uses', () => {
    const F = fmt();
    const rows = [
      ['orderTypeLabel', 'market', 'order.type.market'],
      ['orderTypeLabel', 'Stop-Market', 'order.type.stopMarket'],
      ['orderTypeLabel', 'takeprofitlimit', 'order.type.takeProfitLimit'],
      ['orderTypeLabel', 'TAKE PROFIT', 'order.type.takeProfit'],
      ['orderTypeLabel', 'trailingstop', 'order.type.trailingStop'],
      ['orderTypeLabel', 'ioc', 'order.type.limitIoc'],
      ['orderTypeLabel', 'fok', 'order.type.limitFok'],
      ['orderTypeLabel', 'iceberg_peak', 'Iceberg Peak'],
      ['orderStatusLabel', 'wait', 'order.status.open'],
      ['orderStatusLabel', 'new', 'order.status.open'],
      ['orderStatusLabel', 'partiallyfilled', 'order.status.partiallyFilled'],
      ['orderStatusLabel', 'Trigger-Pending', 'order.status.triggerPending'],
      ['orderStatusLabel', 'done', 'order.status.filled'],
      ['orderStatusLabel', 'canceled', 'order.status.cancelled'],
      ['orderStatusLabel', 'reject', 'order.status.rejected'],
      ['orderStatusLabel', 'expired', 'Expired'],
    ];
    for (const [fn, v, want] of rows) assert.equal(F[fn](v), want, `${fn}(${v})`);
  });

  test('order flags', () => {
    const F = fmt();
    const rows = [
      [{}, ''],
      [{ reduce_only: true }, ' · order.type.reduceOnly'],
      [{ close_on_trigger: true, post_only: true }, ' · order.type.reduceOnly · order.flag.postOnly'],
      [{ time_in_force: 'IOC' }, ' · order.flag.ioc'],
      [{ order_type: 'fok', reduceOnly: true }, ' · order.type.reduceOnly · order.flag.fok'],
      [null, ''],
    ];
    for (const [o, want] of rows) assert.equal(F.orderFlags(o), want, JSON.stringify(o));
  });

  test('a bare code reads as words; a sentence stays', () => {
    const F = fmt();
    const rows = [
      ['account.insufficient_balance', 'error.insufficientBalance'],
      ['withdraw:invalid_rid', 'error.invalidAddress'],
      ['too_many_requests', 'error.tooManyWait'],
      ['order.price_out_of_band', 'Price out of band'],
      ['some-thing_odd', 'Some thing odd'],
      ['Insufficient balance on account.main', 'Insufficient balance on account.main'],
      ['plainword', 'plainword'],
      ['', ''],
    ];
    for (const [text, want] of rows) assert.equal(F.readable(text), want, text);
  });
});

describe('element builder', () => {
  test('outside text is text; markup only from the constant template tag', () => {
    const w = page();
    const errors = [];
    w.console.error = (e) => errors.push(String(e && e.message ? e.message : e));
    const { h, markup } = w.UI;
    const evil = '<img src=x onerror="window.__pwned=1">';
    const el = h('div', { class: 'a b', 'data-x': 7, title: evil }, ['Price ', 5, evil, null, false, h('b', null, 'x')]);
    assert.equal(el.querySelector('img'), null, 'a child string is text');
    assert.equal(el.textContent, 'Price 5' + evil + 'x');
    assert.equal(el.getAttribute('class'), 'a b');
    assert.equal(el.getAttribute('title'), evil);

    const fixed = h('span', { html: markup`<i class="ic">★</i>` });
    assert.equal(fixed.querySelector('i.ic').textContent, '★');

    const dyn = h('span', { html: evil });
    assert.equal(dyn.querySelector('img'), null, 'a plain string in "html" is refused as markup');
    assert.equal(dyn.textContent, evil);
    assert.ok(errors.some((m) => /html/.test(m)));

    const who = 'x';
    assert.throws(() => markup`<b>${who}</b>`, /constant template/);
    assert.throws(() => markup([evil]), /constant template/);
    assert.throws(() => markup(Object.freeze(Object.assign([evil], { raw: [evil] }))), /constant template/, 'a frozen array with an unfrozen raw is not a template');

    const link = h('a', { href: 'javascript:alert(1)', onclick: 'alert(1)' }, 'go');
    assert.equal(link.getAttribute('href'), null);
    assert.equal(link.getAttribute('onclick'), null);
    const rows = [
      ['java\tscript:alert(1)', null],
      [' JAVASCRIPT:alert(1)', null],
      ['data:text/html,<b>x</b>', null],
      ['data:image/png;base64,AAAA', 'data:image/png;base64,AAAA'],
      ['/guide/javascript-basics', '/guide/javascript-basics'],
      ['https://veltra.ee/help', 'https://veltra.ee/help'],
    ];
    for (const [href, want] of rows) assert.equal(h('a', { href }).getAttribute('href'), want, href);
    let clicks = 0;
    const btn = h('button', { onClick: () => clicks++, disabled: false, hidden: true }, 'ok');
    btn.click();
    assert.equal(clicks, 1);
    assert.equal(btn.hasAttribute('disabled'), false);
    assert.equal(btn.getAttribute('hidden'), '');
    assert.equal(h('p', 'only text').textContent, 'only text');
    assert.equal(w.__pwned, undefined);
  });
});

describe('decimal fields', () => {
  test('typed decimals are cut to the allowed count on input and blur', () => {
    const w = page();
    const input = w.document.createElement('input');
    let d = 2;
    const off = w.UI.clampDecimalInput(input, () => d);
    const rows = [
      ['1.234', 'input', '1.23'],
      ['1.', 'input', '1.'],
      ['0,1299', 'blur', '0,12'],
      ['12', 'input', '12'],
      ['1.2.345', 'input', '1.2.34'],
    ];
    for (const [typed, kind, want] of rows) {
      input.value = typed;
      input.dispatchEvent(new w.Event(kind));
      assert.equal(input.value, want, typed);
    }
    d = 0;
    input.value = '7.9';
    input.dispatchEvent(new w.Event('input'));
    assert.equal(input.value, '7', 'never rounded up');
    off();
    input.value = '7.99';
    input.dispatchEvent(new w.Event('input'));
    assert.equal(input.value, '7.99');
  });
});

describe('coin badges', () => {
  test('icons by code, by multiplier-free code and by the icon host; letters until an icon arrives', () => {
    const w = page();
    const U = w.UI;
    U.setCoinIcons({ BTC: 'https://cdn.example/coins/btc.png', PEPE: 'https://img.example/p/pepe-logo.svg', bad: 'javascript:alert(1)', odd: '//elsewhere.example/odd.png' });
    assert.equal(U.iconUrlFor('btc'), 'https://cdn.example/coins/btc.png');
    assert.equal(U.iconUrlFor('1000PEPE'), 'https://img.example/p/pepe-logo.svg');
    assert.equal(U.iconUrlFor('1000000PEPE'), 'https://img.example/p/pepe-logo.svg');
    assert.equal(U.iconUrlFor('sol'), 'https://cdn.example/coins/sol.png');
    assert.equal(U.iconUrlFor('bad'), 'https://cdn.example/coins/bad.png', 'an unsafe address never enters the table');
    assert.equal(U.iconUrlFor('x/../y'), null);
    assert.equal(U.iconUrlFor('odd'), 'https://cdn.example/coins/odd.png', 'a protocol-relative address is refused too');
    assert.equal(w.VLT_ICONS.btc, 'https://cdn.example/coins/btc.png');

    const img = U.coinBadge('BTC', '#F7931A', 24);
    assert.equal(img.tagName, 'IMG');
    assert.equal(img.getAttribute('loading'), 'lazy');
    assert.equal(img.getAttribute('decoding'), 'async');
    const holder = w.document.createElement('div');
    holder.appendChild(img);
    img.dispatchEvent(new w.Event('error'));
    const letter = holder.firstChild;
    assert.equal(letter.tagName, 'SPAN', 'a failed image turns into the letter badge');
    assert.equal(letter.textContent, 'B');
    assert.equal(letter.style.fontSize, '10px');
  });

  test('a letter badge drawn before its icon is replaced when the icon arrives', () => {
    const w = page();
    const U = w.UI;
    const box = w.document.createElement('div');
    w.document.body.appendChild(box);
    const el = U.coinBadge('ZZZ', '#123456', 30);
    box.appendChild(el);
    assert.equal(el.tagName, 'SPAN');
    assert.equal(el.textContent, 'Z');
    U.setCoinIcons({ zzz: '/icons/zzz.png' });
    assert.equal(box.firstChild.tagName, 'IMG');
    assert.equal(box.firstChild.getAttribute('src'), '/icons/zzz.png');
  });
});

describe('toasts', () => {
  test('stack of three, oldest out first, roles, readable errors, the toast log, timers', async () => {
    const w = page();
    const clock = installClock(w);
    const noted = [];
    w.VLT_TOASTLOG = { note: (s) => noted.push(s) };
    const U = w.UI;
    const a = U.toast('first', 'ok');
    U.toast('second', 'warn');
    U.toast('order.insufficient_funds', 'error');
    const host = w.document.getElementById('toast-host');
    assert.ok(host, 'the host is made when missing');
    assert.equal(host.children.length, 3);
    U.toast('<b>fourth</b>', 'info');
    assert.equal(host.children.length, 3);
    assert.equal(a.el.isConnected, false, 'the fourth removes the oldest at once');
    const [warn, err, info] = [...host.children];
    assert.equal(warn.getAttribute('role'), 'status');
    assert.equal(err.getAttribute('role'), 'alert');
    assert.equal(err.getAttribute('aria-live'), 'assertive');
    assert.equal(err.textContent, 'Insufficient balance');
    assert.equal(info.querySelector('b'), null, 'toast text is text');
    assert.equal(info.style.getPropertyValue('--toast-c'), '#3B9EFF');
    assert.equal(err.style.getPropertyValue('--toast-c'), '#F6465D');
    assert.deepEqual(noted, ['first', 'second', 'Insufficient balance', '<b>fourth</b>']);
    await clock.tick(3500);
    assert.deepEqual([...host.children].map((e) => e.dataset.kind), ['err'], 'others go after 3.5 s');
    await clock.tick(2500);
    assert.equal(host.children.length, 0, 'errors stay 6 s');

    let used = 0;
    const b = U.toast('Below minimum', 'warn', { ms: 100000, action: { label: 'Use minimum', go: () => used++ } });
    b.el.querySelector('button').click();
    assert.equal(used, 1);
    assert.equal(b.el.isConnected, false);
    const c = U.toast('click me', 'up');
    assert.equal(c.el.dataset.kind, 'ok');
    c.el.click();
    assert.equal(c.el.isConnected, false);
  });

  test('a toast timer service takes over the timer', () => {
    const w = page();
    const clock = installClock(w);
    const seen = [];
    w.VLT_TOASTX = { timer: (el, ms, close) => { seen.push(ms); return true; } };
    const x = w.UI.toast('held', 'ok', { ms: 1234 });
    clock.advance(10000);
    assert.deepEqual(seen, [1234]);
    assert.equal(x.el.isConnected, true);
  });
});

describe('drawn parts', () => {
  test('sparkline, candles, loader, overlay, skeletons and state box', async () => {
    const w = page();
    const clock = installClock(w);
    const U = w.UI;
    const box = w.document.createElement('div');
    U.drawSpark(box, [1, 3, 2, 5], '#0f0');
    const pts = box.querySelector('polyline').getAttribute('points').split(' ');
    assert.deepEqual([pts[0], pts[3]], ['0.00,27.00', '100.00,3.00']);
    assert.equal(box.querySelector('polyline').getAttribute('vector-effect'), 'non-scaling-stroke');

    const chart = w.document.createElement('div');
    U.drawCandles(chart, []);
    assert.equal(chart.textContent, 'No data');
    const candles = Array.from({ length: 60 }, (_, i) => ({ o: 100 + i, h: 102 + i, l: 99 + i, c: 101 + i }));
    U.drawCandles(chart, candles);
    assert.equal(chart.querySelectorAll('rect').length, 35, 'as many candles as fit in 320 px');
    assert.equal(chart.querySelector('.vlt-last-label').textContent, '160');
    assert.equal(chart.querySelector('.vlt-last').getAttribute('stroke-dasharray'), '3 3');

    const l = U.loader();
    assert.equal(l.textContent, 'Loading…');
    assert.equal(l.querySelectorAll('.vlt-mesh-ring').length, 2);

    const panel = w.document.createElement('div');
    w.document.body.appendChild(panel);
    const off = U.overlay(panel, 'Reading');
    assert.equal(panel.style.position, 'relative');
    assert.equal(panel.querySelector('.vlt-overlay').textContent, 'Reading');
    off();
    await clock.tick(239);
    assert.ok(panel.querySelector('.vlt-overlay'));
    await clock.tick(1);
    assert.equal(panel.querySelector('.vlt-overlay'), null);

    assert.equal(U.skelList(3, 'spark').querySelectorAll('.vlt-skel-row').length, 3);
    const s = U.stateBox({ title: '<i>x</i>', body: 'b', error: true, action: { label: 'Retry', go: () => {} } });
    assert.equal(s.querySelector('i'), null);
    assert.equal(s.getAttribute('role'), 'alert');
    assert.equal(U.stateBox().textContent, 'Nothing here yet');
    assert.equal(U.wordmark().querySelectorAll('.wm-m, .wm-s, .wm-rest').length, 3);
  });
});

describe('price glide', () => {
  function motion(opts = {}) {
    let now = 0;
    const frames = [];
    const mem = new Map(Object.entries(opts.store || {}));
    const m = createMotion({
      now: () => now,
      raf: (fn) => frames.push(fn),
      store: { get: (k) => (mem.has(k) ? mem.get(k) : null), set: (k, v) => mem.set(k, v) },
      reducedQuery: () => !!opts.reduced,
      hidden: () => !!opts.hidden,
      log: (e) => { throw e; },
    });
    const run = (dt) => {
      now += dt;
      const f = frames.splice(0);
      for (const fn of f) fn();
    };
    return { m, run, mem, pending: () => frames.length };
  }

  test('steps follow the ease-out curve and end on the target', () => {
    const { m, run } = motion();
    const steps = [];
    let done = 0;
    m.glide(100, 200, 160, (v, p) => steps.push([Math.round(v * 1000) / 1000, p]), () => done++);
    for (let i = 0; i < 10; i++) run(16);
    assert.deepEqual(steps[0], [100 + 100 * easeOut(0.1), 0.1].map((x) => Math.round(x * 1000) / 1000));
    assert.deepEqual(steps.at(-1), [200, 1]);
    assert.equal(done, 1);
    for (let i = 1; i < steps.length; i++) assert.ok(steps[i][0] >= steps[i - 1][0], 'never moves back');
  });

  test('no glide when motion is off, values are equal or not numbers', () => {
    const rows = [
      [{ reduced: true }, [1, 2]],
      [{ store: { 'vlt:motion': 'off' } }, [1, 2]],
      [{ hidden: true }, [1, 2]],
      [{}, [5, 5]],
      [{}, [NaN, 2]],
      [{}, [1, Infinity]],
    ];
    for (const [opts, [a, b]] of rows) {
      const { m, pending } = motion(opts);
      let done = 0;
      let steps = 0;
      m.glide(a, b, 200, () => steps++, () => done++);
      assert.deepEqual([done, steps, pending()], [1, 0, 0], JSON.stringify(opts) + ` ${a}→${b}`);
    }
  });

  test('slow frames pause gliding for four seconds; device choice and durations', () => {
    const { m, run, mem } = motion();
    m.glide(0, 1, 10000, () => {});
    for (let i = 0; i < 12; i++) run(100);
    assert.equal(m.enabled(), false, 'a running frame average above 45 ms pauses');
    assert.equal(m.stats.active, 0, 'the running glide jumps to its end');
    run(3000);
    assert.equal(m.enabled(), false);
    run(1000);
    assert.equal(m.enabled(), true);
    let steps = 0;
    m.glide(0, 1, 1000, () => steps++);
    run(16);
    run(16);
    assert.equal(steps, 2, 'after the pause a new glide is measured afresh');
    m.setDevice(false);
    assert.equal(mem.get('vlt:motion'), 'off');
    assert.equal(m.enabled(), false);
    m.setDevice(true);
    assert.equal(m.enabled(), true);
    const rows = [[undefined, 260], [0, 260], [50, 100], [300, 240], [1000, 320]];
    for (const [i, want] of rows) assert.equal(m.durationFor(i), want, String(i));
  });

  test('at most 32 glides run at once; a cancelled glide stops stepping', () => {
    const { m, run } = motion();
    const handles = [];
    for (let i = 0; i < 32; i++) handles.push(m.glide(0, 1, 1000, () => {}));
    let instant = 0;
    m.glide(0, 1, 1000, () => {}, () => instant++);
    assert.equal(instant, 1, 'the 33rd ends at once');
    let steps = 0;
    handles[0].cancel();
    const g = m.glide(0, 1, 1000, () => steps++);
    g.cancel();
    run(16);
    assert.equal(steps, 0);
    assert.equal(m.stats.active, 31);
  });

  test('with reduced motion preferred the page changes prices without gliding', () => {
    const w = page((win) => {
      win.matchMedia = (q) => ({ matches: /reduce/.test(q), media: q, addEventListener() {}, removeEventListener() {} });
    });
    let done = 0;
    w.VLT_MOTION.glide(1, 2, 200, () => { throw new Error('no steps'); }, () => done++);
    assert.equal(done, 1);
    assert.equal(w.VLT_MOTION.reduced(), true);
  });
});

describe('gliding numbers inside marked texts', () => {
  test('number runs keep their grouping, decimals and signs', () => {
    const rows = [
      ['64,123.5 USDT', '.', [64123.5], 'USDT'],
      ['+1.25% · −3', '.', [1.25, -3], ' · '],
      ['1.234,56 €', ',', [1234.56], '€'],
      ['1,23,4', '.', null],
      ['no numbers', '.', []],
    ];
    for (const [text, mark, values, part] of rows) {
      const r = splitRuns(text, mark);
      if (values === null) { assert.equal(r, null, text); continue; }
      assert.deepEqual(r.nums.map((n) => n.value), values, text);
      if (part) assert.ok(r.parts.some((p) => p.includes(part)), text);
    }
    const like = splitRuns('−1,234.50', '.').nums[0];
    assert.equal(formatRun(-98765.4321, like), '−98,765.43');
    assert.equal(formatRun(0.001, like), '0.00', 'no minus on a value that rounds to zero');
    assert.equal(formatRun(12.5, splitRuns('+3', '.').nums[0]), '+13');
  });

  test('a marked text glides from its old numbers to the new text; other changes just happen', async () => {
    const win = new Window();
    const doc = win.document;
    doc.body.innerHTML = '<span id="p" data-qo="f">64,000.0 USDT</span><span id="q" data-qo>a1 b2 c3 d4</span><span id="r">5</span>';
    let now = 0;
    const frames = [];
    const motion = createMotion({ now: () => now, raf: (fn) => frames.push(fn), store: { get: () => null, set() {} }, reducedQuery: () => false, hidden: () => false, log: (e) => { throw e; } });
    const off = watchText(doc.body, motion, { MutationObserver: win.MutationObserver, decimalMark: () => '.', now: () => now, log: (e) => { throw e; } });
    const settle = () => new Promise((r) => setTimeout(r, 0));
    const run = (dt) => { now += dt; for (const fn of frames.splice(0)) fn(); };
    const p = doc.getElementById('p');
    p.textContent = '64,100.0 USDT';
    await settle();
    assert.equal(p.textContent, '64,000.0 USDT', 'starts from the old value');
    assert.equal(p.getAttribute('data-qod'), 'up');
    run(130);
    await settle();
    const mid = Number(p.textContent.replace(/[^\d.]/g, ''));
    assert.ok(mid > 64000 && mid < 64100, p.textContent);
    assert.match(p.textContent, /^64,0\d\d\.\d USDT$/);
    run(200);
    await settle();
    assert.equal(p.textContent, '64,100.0 USDT', 'ends on the new text exactly');
    assert.equal(motion.stats.active, 0);

    p.textContent = 'Closed';
    await settle();
    assert.equal(p.textContent, 'Closed', 'words changed: no glide');
    const q = doc.getElementById('q');
    q.textContent = 'a2 b3 c4 d5';
    await settle();
    assert.equal(q.textContent, 'a2 b3 c4 d5', 'more than three runs: no glide');
    assert.equal(frames.length, 0);
    off();
    await win.happyDOM.abort();
    win.close();
  });

  test('the page starts a watch over the part a screen names', async () => {
    const w = page();
    const box = w.document.createElement('div');
    box.innerHTML = '<b data-qo="f">1.5</b>';
    w.document.body.appendChild(box);
    const stop = w.VLT_MOTION.watch(box);
    box.firstChild.textContent = '1.4';
    await new Promise((r) => setTimeout(r, 0));
    assert.equal(box.firstChild.getAttribute('data-qod'), 'down');
    stop();
  });
});
