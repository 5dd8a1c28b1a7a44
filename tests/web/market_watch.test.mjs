// The market watch over the real facade in a happy-dom page: which markets a
// filter and a search list and in what order, the bid and ask a row shows,
// the rows' buttons and star, prices painted in place from tick events, and
// the book-top holder's hold, release, limit and warm-up rules on a fake clock.
import { test, describe, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { tradePage, market } from './lib/trade-page.mjs';
import { installClock } from './lib/clock.mjs';

const MARKETS = [
  market('btcusdt-perp', { category: 'crypto', volume_24h: 900, change_24h_pct: 3 }),
  market('ethusdt-perp', { category: 'perp', volume_24h: 800, change_24h_pct: -1.5 }),
  market('eurusdt-perp', { base: 'EUR', category: 'fx', volume_24h: 700, change_24h_pct: 0.2 }),
  market('xauusdt-perp', { base: 'XAU', category: 'metal', volume_24h: 600, change_24h_pct: -0.4 }),
  market('spxusdt-perp', { base: 'SPX', category: 'index', volume_24h: 500, change_24h_pct: 0 }),
  market('solusdt-perp', { base: 'SOL', category: 'crypto', volume_24h: 400, change_24h_pct: 5 }),
];

let p;
let M;
let render;
let favs;
beforeEach(async () => {
  p = tradePage({ markets: MARKETS.map((m) => ({ ...m })) });
  favs = new Set();
  Object.assign(p.QO, {
    isFav: (rid) => favs.has(rid),
    toggleFav: (rid) => (favs.has(rid) ? favs.delete(rid) : favs.add(rid), favs.has(rid)),
  });
  p.OX.rebuild();
  M = await import('../../web/src/views/market-watch.js');
  ({ render } = await import('lit-html'));
  M.resetBookTop();
  M.search.value = '';
  M.watchFilter.value = 'all';
  M.setWatchHooks({ setActive: null, setSide: null });
});
afterEach(async () => {
  M.resetBookTop();
  await p.close();
});
const bases = (rows) => rows.map((v) => v.base);

describe('which markets a list shows', () => {
  test('filters, search and order', () => {
    favs.add('xauusdt-perp');
    favs.add('ethusdt-perp');
    const cases = [
      // [filter, search, bases]
      ['all', '', ['ETH', 'XAU', 'BTC', 'EUR', 'SPX', 'SOL']],
      ['all', 'sol', ['SOL']],
      ['all', 'u', ['BTC', 'ETH', 'EUR', 'XAU', 'SPX', 'SOL']],
      ['all', 'E-U/R', ['EUR']],
      ['all', 'XAUUSDT_perp', ['XAU']],
      ['all', 'nothing', []],
      ['fav', '', ['ETH', 'XAU']],
      ['fav', 'xau', ['XAU']],
      ['crypto', '', ['BTC', 'ETH', 'SOL']],
      ['fx', '', ['EUR']],
      ['metal', '', ['XAU']],
      ['other', '', ['SPX']],
      ['gainers', '', ['SOL', 'BTC', 'EUR']],
      ['losers', '', ['ETH', 'XAU']],
      ['nonsense', '', ['ETH', 'XAU', 'BTC', 'EUR', 'SPX', 'SOL']],
    ];
    for (const [filter, q, want] of cases) assert.deepEqual(bases(M.watchRows(q, filter, p.OX)), want, `${filter} / "${q}"`);
  });

  test('bid and ask: the live top only for wanted markets, bad pairs shown as none', () => {
    const v = p.OX.sym['BTC/USDT'];
    const cases = [
      // [want, book, last bid, last ask, shown]
      [0, { bids: [[99, 1]], asks: [[101, 1]] }, 98, 102, { bid: 98, ask: 102 }],
      [1, { bids: [[99, 1]], asks: [[101, 1]] }, 98, 102, { bid: 99, ask: 101 }],
      [1, { bids: [], asks: [[101, 1]] }, 98, 102, { bid: 98, ask: 101 }],
      [0, { bids: [], asks: [] }, 0, -1, { bid: null, ask: null }],
      [0, { bids: [], asks: [] }, 102, 102, { bid: null, ask: null }],
      [0, { bids: [], asks: [] }, 103, 102, { bid: null, ask: null }],
      [0, { bids: [], asks: [] }, null, 102, { bid: null, ask: 102 }],
    ];
    for (const [want, book, bid, ask, shown] of cases) {
      p.QO.books['btcusdt-perp'] = book;
      Object.assign(v, { want, _bid: bid, _ask: ask });
      assert.deepEqual(M.topOfBook(v, p.OX), shown, JSON.stringify([want, book, bid, ask]));
    }
  });
});

describe('the list on screen', () => {
  const host = () => {
    const el = p.win.document.createElement('div');
    p.win.document.body.appendChild(el);
    return el;
  };
  const draw = (el, opts = { desk: true }) => {
    render(M.marketWatch(opts), el);
    return el;
  };
  const text = (el) => (el ? el.textContent.replace(/\s+/g, ' ').trim() : '');

  test('chips, head, rows with their prices, active and closed markets, foot', () => {
    favs.add('ethusdt-perp');
    p.OX.activeSym = 'BTC/USDT';
    const v = p.OX.sym['BTC/USDT'];
    Object.assign(v, { want: 0, _bid: 99.9, _ask: 100.1 });
    p.QO.isClosed = (rid) => rid === 'spxusdt-perp';
    const el = draw(host());
    assert.deepEqual([...el.querySelectorAll('.wchip')].map(text), ['★Favourites 1', 'All', 'Crypto', 'Forex', 'Metals', 'Indices & more', 'Gainers', 'Losers']);
    assert.equal(el.querySelector('.wchip.on').dataset.filter, 'all');
    assert.equal(el.querySelector('.watch-search').placeholder, 'Search markets');
    assert.deepEqual([...el.querySelectorAll('.whead span')].map(text), ['Market · 24h', 'Buy', 'Sell', 'Chg']);
    const rows = [...el.querySelectorAll('.wrow')];
    assert.deepEqual(rows.map((r) => r.dataset.rid), ['ethusdt-perp', 'btcusdt-perp', 'eurusdt-perp', 'xauusdt-perp', 'spxusdt-perp', 'solusdt-perp']);
    const btc = el.querySelector('[data-rid="btcusdt-perp"]');
    assert.ok(btc.classList.contains('on'));
    assert.equal(el.querySelectorAll('.wrow.on').length, 1);
    assert.equal(text(btc.querySelector('.wsym')), 'BTC/USDT50x');
    assert.equal(text(btc.querySelector('.wbuy')), 'BUY100.1');
    assert.equal(text(btc.querySelector('.wsell')), 'SELL99.9');
    assert.equal(text(btc.querySelector('.wcol')), '+3.00%');
    assert.equal(btc.querySelector('.wcol').dataset.tone, 'up');
    assert.match(text(btc.querySelector('.wsub')), /^\+3\.00% · Vol 900$/);
    // No top of book yet: a dash, never a stale or zero figure.
    assert.equal(text(el.querySelector('[data-rid="solusdt-perp"] .wbuy .wpx')), '—');
    const spx = el.querySelector('[data-rid="spxusdt-perp"]');
    assert.ok(spx.classList.contains('closed'));
    assert.equal(text(spx.querySelector('.wclosed')), 'Closed');
    assert.equal(el.querySelectorAll('.wclosed').length, 1);
    assert.equal(text(el.querySelector('.wfoot')), '6 markets · futures & forex perpetuals');
    // Off the desktop there is no change column.
    const phone = draw(host(), {});
    assert.deepEqual([...phone.querySelectorAll('.whead span')].map(text), ['Market · 24h', 'Buy', 'Sell']);
    assert.ok(phone.querySelector('.wcol').hidden);
  });

  test('empty lists and the loading skeleton', () => {
    const el = host();
    M.watchFilter.value = 'fav';
    assert.equal(text(draw(el).querySelector('.wempty')), 'No favourites yet. Tap the star on a market.');
    M.watchFilter.value = 'all';
    M.search.value = 'zzz';
    assert.equal(text(draw(el).querySelector('.wempty')), 'No market matches.');
    assert.equal(text(el.querySelector('.wfoot')), '0 markets · futures & forex perpetuals');
    M.search.value = '';
    p.OX.list.length = 0;
    draw(el);
    assert.equal(el.querySelectorAll('.wrow.wskel').length, 6);
    assert.equal(el.querySelector('.wempty'), null);
    assert.equal(el.querySelector('.wfoot'), null);
  });

  test('the star toggles a favourite: the count and the order follow', () => {
    const el = host();
    draw(el);
    el.querySelector('[data-rid="solusdt-perp"] .wstar').click();
    assert.ok(favs.has('solusdt-perp'));
    draw(el);
    assert.equal(el.querySelectorAll('.wrow')[0].dataset.rid, 'solusdt-perp');
    assert.ok(el.querySelector('[data-rid="solusdt-perp"] .wstar').classList.contains('fav'));
    assert.match(text(el.querySelector('[data-filter="fav"]')), /Favourites 1$/);
    // The star alone: the active market stays.
    assert.notEqual(p.OX.activeSym, 'SOL/USDT');
    el.querySelector('[data-rid="solusdt-perp"] .wstar').click();
    draw(el);
    assert.ok(!favs.has('solusdt-perp'));
    assert.equal(el.querySelectorAll('.wrow')[0].dataset.rid, 'btcusdt-perp');
  });

  test('BUY and SELL make the market active and set the ticket side; a row click or Enter makes it active; a picker picks', () => {
    const calls = [];
    M.setWatchHooks({ setActive: (s) => calls.push(['active', s]), setSide: (s, side) => calls.push(['side', s, side]) });
    const el = draw(host());
    const row = (rid) => el.querySelector(`[data-rid="${rid}"]`);
    row('ethusdt-perp').querySelector('.wbuy').click();
    row('xauusdt-perp').querySelector('.wsell').click();
    row('solusdt-perp').querySelector('.wname').click();
    row('eurusdt-perp').dispatchEvent(new p.win.KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    assert.deepEqual(calls, [
      ['active', 'ETH/USDT'], ['side', 'ETH/USDT', 1],
      ['active', 'XAU/USDT'], ['side', 'XAU/USDT', -1],
      ['active', 'SOL/USDT'],
      ['active', 'EUR/USDT'],
    ]);
    const picks = [];
    calls.length = 0;
    const pk = draw(host(), { onPick: (s) => picks.push(s) });
    pk.querySelector('[data-rid="btcusdt-perp"] .wsell').click();
    pk.querySelector('[data-rid="ethusdt-perp"]').click();
    assert.deepEqual(picks, ['BTC/USDT', 'ETH/USDT']);
    assert.deepEqual(calls, []);
  });

  test('prices change in place for rows in view, a few times a second, without drawing the list again', () => {
    const fake = { Date: {} };
    const clock = installClock(fake, 0);
    const timers = { set: fake.setTimeout, clear: fake.clearTimeout };
    const advance = (ms) => clock.advance(ms);
    const holder = M.bookTop(p.win, { observe: (row, seen) => (seen(true), null), setTimeout: timers.set, clearTimeout: timers.clear, now: clock.now });
    p.QO.books = {};
    let draws = 0;
    const el = host();
    const unmount = M.mountMarketWatch(el, { redraw: () => { draws++; }, timers });
    assert.equal(draws, 1);
    const btcRow = el.querySelector('[data-rid="btcusdt-perp"]');
    const ethRow = el.querySelector('[data-rid="ethusdt-perp"]');
    // Every row is in view: all six held, wanted.
    assert.equal(holder.held.size, 6);
    assert.equal(p.OX.sym['BTC/USDT'].want, 1);
    holder.seen(ethRow, false);
    p.QO.books['btcusdt-perp'] = { bids: [[100.4, 1]], asks: [[100.6, 1]] };
    p.QO.books['ethusdt-perp'] = { bids: [[100.4, 1]], asks: [[100.6, 1]] };
    p.OX._pass(false);
    p.OX._pass(false);
    assert.equal(btcRow.querySelector('.wbuy .wpx').textContent, '—', 'not before the paint interval');
    advance(M.PAINT_MS);
    assert.equal(btcRow.querySelector('.wbuy .wpx').textContent, '100.6');
    assert.equal(btcRow.querySelector('.wsell .wpx').textContent, '100.4');
    assert.equal(ethRow.querySelector('.wbuy .wpx').textContent, '—', 'a row out of view is left alone');
    assert.equal(el.querySelector('[data-rid="btcusdt-perp"]'), btcRow, 'the same row element');
    assert.equal(draws, 1, 'ticks never redraw the list');
    unmount();
    assert.equal(el.querySelector('.wrow'), null);
  });
});

describe('the book-top holder', () => {
  // A holder over a small facade on a fake clock; rows are plain objects
  // whose visibility the test sets.
  function rig({ n = 45, good = () => false, age = () => Infinity, active = null } = {}) {
    const fake = { Date: {} };
    const clock = installClock(fake, 0);
    const log = [];
    const sym = {};
    for (let i = 0; i < n; i++) sym['M' + i] = { sym: 'M' + i, rid: 'm' + i, want: 0 };
    const ox = {
      sym,
      activeSym: active,
      want: (s, on) => {
        sym[s].want += on === false ? -1 : 1;
        log.push([on === false ? 'unwant' : 'want', s, clock.now()]);
      },
      market: (v) => ({ id: v.rid }),
      isOpen: () => true,
      topNow: (v) => (good(v.sym) ? { bid: 1, ask: 2 } : { bid: null, ask: null }),
    };
    const qo = { bookAge: (m) => age(m.id), unwarm: (m) => log.push(['unwarm', m.id, clock.now()]), warmBook: (m) => log.push(['warm', m.id, clock.now()]) };
    const h = M.createBookTop({
      ox: () => ox, qo: () => qo, now: clock.now, setTimeout: fake.setTimeout, clearTimeout: fake.clearTimeout,
    });
    const rows = {};
    const row = (s) => (rows[s] ||= { isConnected: true, s });
    const show = (...syms) => syms.forEach((s) => { h.watchRow(row(s), s); h.seen(row(s), true); });
    const hide = (...syms) => syms.forEach((s) => h.seen(row(s), false));
    const advance = (ms) => clock.advance(ms);
    const wants = (kind) => log.filter((l) => l[0] === kind).map((l) => l[1]);
    return { h, clock, log, ox, show, hide, row, advance, wants, syms: (a, b) => Array.from({ length: b - a }, (_, i) => 'M' + (a + i)) };
  }

  test('holds at most 40; the 41st waits until a row has been out of view for 4 s', () => {
    const r = rig();
    r.show(...r.syms(0, 41));
    assert.equal(r.h.held.size, 40);
    assert.deepEqual(r.h.pending, ['M40']);
    r.advance(1000);
    assert.equal(r.wants('want').length, 40);
    r.hide('M3');
    // Somebody waits: the hidden market gives its place at once.
    assert.deepEqual(r.wants('unwant'), ['M3']);
    assert.ok(r.h.held.has('M40'));
    assert.deepEqual(r.h.pending, []);
    // Nobody waits: a hidden market keeps its place 4 s, and a row back in
    // view before then keeps it without a new subscription.
    r.hide('M5');
    r.advance(3999);
    assert.ok(r.h.held.has('M5'));
    r.show('M5');
    r.advance(5000);
    assert.ok(r.h.held.has('M5'));
    r.hide('M6');
    r.advance(4000);
    assert.deepEqual(r.wants('unwant'), ['M3', 'M6']);
    assert.equal(r.wants('want').filter((s) => s === 'M5').length, 1);
    // Full again, with one market on its way out: it is released for the newcomer.
    r.show('M41');
    r.hide('M7');
    r.show('M42');
    assert.ok(r.h.held.has('M42') && !r.h.held.has('M7'));
    assert.equal(r.h.held.size, 40);
  });

  test('want calls go out 8 per 150 ms; a market released before its call is only dropped from the queue', () => {
    const r = rig();
    r.show(...r.syms(0, 20));
    const at = () => r.log.filter((l) => l[0] === 'want').map((l) => l[2]);
    assert.equal(at().length, 8);
    r.hide('M19');
    r.h.release('M19');
    r.advance(150);
    assert.equal(at().length, 16);
    r.advance(150);
    assert.deepEqual(at(), [...Array(8).fill(0), ...Array(8).fill(150), ...Array(3).fill(300)]);
    assert.ok(!r.wants('want').includes('M19'));
    assert.deepEqual(r.wants('unwant'), []);
  });

  test('rows gone from the page are dropped within 3 s, releasing a market no other row shows', () => {
    const r = rig();
    r.show('M1', 'M2');
    const other = { isConnected: true };
    r.h.watchRow(other, 'M2');
    r.h.seen(other, true);
    r.row('M1').isConnected = false;
    r.row('M2').isConnected = false;
    r.advance(3000);
    assert.deepEqual(r.wants('unwant'), ['M1']);
    assert.ok(r.h.held.has('M2'));
    assert.equal(r.h.rows.size, 1);
  });

  test('books without a good top are warmed again: 1.9 s, then 5 s, then 12 s, three tries, three a tick', () => {
    const good = new Set();
    const r = rig({ good: (s) => good.has(s), active: 'M0' });
    r.show('M0', 'M1', 'M2', 'M3', 'M4');
    good.add('M4');
    const warms = () => r.log.filter((l) => l[0] === 'warm').map((l) => [l[1], l[2]]);
    r.advance(2000);
    // First check at 1.9 s, seen on the 2 s tick; three markets per tick.
    assert.deepEqual(warms(), [['m0', 2000], ['m1', 2000], ['m2', 2000]]);
    // Not the active market and no good top: the book is dropped first.
    assert.deepEqual(r.log.filter((l) => l[0] === 'unwarm').map((l) => l[1]), ['m1', 'm2']);
    r.advance(500);
    assert.deepEqual(warms().slice(3), [['m3', 2500]]);
    r.advance(10000);
    assert.deepEqual(warms().filter(([m]) => m === 'm0').map(([, t]) => t), [2000, 7000]);
    r.advance(20000);
    assert.deepEqual(warms().filter(([m]) => m === 'm0').map(([, t]) => t), [2000, 7000, 19000]);
    assert.ok(!warms().some(([m]) => m === 'm4'), 'a good book is left alone');
    // A top that turns good resets the tries.
    assert.equal(r.h.held.get('M1').tries, 3);
    good.add('M1');
    r.advance(500);
    assert.equal(r.h.held.get('M1').tries, 0);
  });

  test('young books are not warmed; resume warms old or empty books 150 ms apart, at most once per 800 ms', () => {
    let age = 1000;
    const r = rig({ age: () => age, good: (s) => s === 'M2' });
    r.show('M0', 'M1', 'M2');
    r.advance(2000);
    assert.deepEqual(r.wants('warm'), [], 'books younger than 3 s');
    age = 9000;
    r.h.resume();
    r.advance(400);
    assert.deepEqual(r.log.filter((l) => l[0] === 'warm').map((l) => [l[1], l[2]]), [['m0', 2000], ['m1', 2150], ['m2', 2300]]);
    r.h.resume();
    r.advance(50);
    assert.equal(r.wants('warm').length, 3, 'a second resume within 800 ms does nothing');
  });
});
