// The terminal facade and its trading half over a scripted data layer: the
// market views, the bus, book and candle views, status, lot mode, and the
// order operations against a scripted exchange.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { createOX } from '../../web/lib/internal/ox.js';
import { createTrade } from '../../web/lib/internal/trade.js';
import { createOT } from '../../web/lib/internal/ot.js';
import { createSizeMsg } from '../../web/lib/internal/size.js';
import { createMsg } from '../../web/lib/internal/msg.js';

const NOW = Date.UTC(2026, 11, 23, 10, 30); // a Wednesday
const t = (key, params) => (params && Object.keys(params).length ? `${key}${JSON.stringify(params)}` : key);

function market(id, extra = {}) {
  return { id, _src: 'futures', base: id.slice(0, 3), quote: 'usdt', tick_size: '0.1', lot_size: '0.001', min_order_qty: '0.001', last: 100, mark_price: 100, volume_24h: 0, max_leverage: 50, ...extra };
}

// A page with the globals the facade reads, a clock and timers it runs by
// hand, and an exchange whose answers the test scripts.
function page({ markets, positions = [], openOrders = [], mode = 'one_way', signedIn = true } = {}) {
  let now = NOW;
  let authedNow = signedIn;
  const authFns = [];
  const pageEvents = {};
  const timers = [];
  const mem = new Map();
  const events = [];
  const calls = [];
  const QO = {
    markets: markets || [market('btcusdt-perp', { volume_24h: 5 })],
    positions, openOrders,
    books: {},
    buildBook: (m) => QO.books[m.id] || { bids: [], asks: [] },
    bookStale: () => false, bookAge: () => 0, warmBook: () => {}, unwarm: (m) => calls.push(['unwarm', m.id]),
    buildTrades: () => [], isClosed: () => false, closedInfo: () => null,
  };
  const script = { place: [], cancel: [], mode: { mode }, tpsl: [], lev: [], setMode: [], account: [], vip: [], vipMe: [] };
  const next = (list, fallback) => {
    const s = list.length ? list.shift() : fallback;
    if (s instanceof Error) return Promise.reject(s);
    return Promise.resolve(typeof s === 'function' ? s() : s);
  };
  const API = {
    placeFuturesOrder: (b) => { calls.push(['place', b]); return next(script.place, { id: String(calls.length), status: 'open' }); },
    cancelFuturesOrder: (id) => { calls.push(['cancel', id]); return next(script.cancel, { id, status: 'cancelled' }); },
    positionMode: () => Promise.resolve(script.mode),
    setMarginMode: (m, mode) => { calls.push(['margin_mode', m, mode]); return Promise.resolve({}); },
    futuresPreference: (rid) => { calls.push(['pref', rid]); return Promise.resolve(script.pref ? script.pref(rid) : null); },
    closePosition: (p, o) => { calls.push(['closePosition', p.market_id, o]); return Promise.resolve({ status: 'filled', avg_price: '100' }); },
    positionTpsl: (pid, b) => { calls.push(['tpsl', pid, b]); return next(script.tpsl, {}); },
    closeByPositions: (a, b) => { calls.push(['closeBy', a, b]); return Promise.resolve({}); },
    setLeverage: (m, lev) => { calls.push(['leverage', m, lev]); return next(script.lev, {}); },
    setPositionMode: (mode) => { calls.push(['setMode', mode]); return next(script.setMode, { mode }); },
    futuresAccount: (o) => { calls.push(['account', o && o.account]); return next(script.account, {}); },
    vipLevels: () => { calls.push(['vipLevels']); return next(script.vip, { settings: { discounts_live: false } }); },
    vipMe: () => { calls.push(['vipMe']); return next(script.vipMe, {}); },
    notifications: () => { calls.push(['inbox']); return Promise.resolve([{ id: 1, read: false }]); },
  };
  let keys = 0;
  const win = {
    QO, VLT_API: API,
    VLT_INTENT: { key: (tag) => `k-${tag}-${++keys}`, derive: (id, s) => `${id}-${s}`, isUnknown: () => false },
    VLT_LIVE: { hydrateAccount: () => calls.push(['reload']) },
    VLT_WS: null,
    VLT_AUTH: { onChange: (fn) => authFns.push(fn) },
  };
  win.VLT_OT = createOT({ t, now: () => now, qo: () => QO, locale: () => 'en', pref: () => ({ by: 'mark' }) });
  const env = {
    g: () => win, now: () => now, t, log: () => {},
    store: { get: (k) => (mem.has(k) ? mem.get(k) : null), set: (k, v) => mem.set(k, String(v)) },
    setTimeout: (fn, ms) => { timers.push({ at: now + ms, fn }); return timers.length; },
    clearTimeout: () => {}, setInterval: () => 0, raf: (fn) => fn(),
    visible: () => true, offline: () => false, rtl: () => false, authed: () => authedNow,
    fetch: async () => { throw new Error('no network'); },
    on: (name, fn) => (pageEvents[name] ||= []).push(fn),
  };
  const OX = createOX(env);
  OX.Trade = createTrade(env, OX);
  for (const n of ['toast', 'reject', 'status', 'trade', 'sending']) OX.on(n, (p) => events.push([n, p]));
  return {
    OX, T: OX.Trade, QO, win, mem, calls, events, script,
    advance(ms) {
      now += ms;
      for (;;) {
        timers.sort((a, b) => a.at - b.at);
        if (!timers.length || timers[0].at > now) break;
        timers.shift().fn();
      }
    },
    places: () => calls.filter((c) => c[0] === 'place').map((c) => c[1]),
    // A page event (as the data layer dispatches it) to the facade's listeners.
    fire(name, detail) { for (const fn of pageEvents[name] || []) fn({ type: name, detail }); },
    // The page's sign-in state changes as the session watcher reports it.
    setSignedIn(on) {
      authedNow = on;
      for (const fn of authFns) fn(on);
    },
  };
}
const flush = () => new Promise((r) => setImmediate(r));
// A page with the facade rebuilt and trading started.
async function ready(opts) {
  const p = page(opts);
  p.OX.rebuild();
  p.T.startTrade();
  await flush();
  return p;
}

describe('market views', () => {
  test('symbols, collisions, order by volume and the same objects across rebuilds', () => {
    const p = page({ markets: [market('btcusdt-perp', { volume_24h: 1 }), market('btcusdt-alt', { base: 'btc', volume_24h: 9 }), market('ethusdt-perp', { display_quote: 'usdc', volume_24h: 5, _rid: 'eth-x' })] });
    assert.equal(p.OX.rebuild(), true);
    assert.deepEqual(p.OX.list.map((v) => v.sym), ['BTC/USDT btcusdt-alt', 'ETH/USDC', 'BTC/USDT']);
    assert.equal(p.OX.byRid['eth-x'].sym, 'ETH/USDC', 'the model id _rid comes first');
    assert.equal(p.OX.CCY, 'USDT');
    const held = p.OX.sym['BTC/USDT'];
    p.QO.markets.splice(1, 1);
    p.OX.rebuild();
    assert.equal(p.OX.sym['BTC/USDT'], held, 'a screen holding a view keeps a live one');
    assert.equal(p.OX.byRid['btcusdt-alt'], undefined);
    assert.equal(p.OX.list.length, 2);
    assert.equal(page({ markets: [] }).OX.rebuild(), false, 'no futures markets: no views');
  });

  test('look-ups ignore case and punctuation and fall back to the base', () => {
    const p = page({ markets: [market('btcusdt-perp'), market('ethusdt-perp', { base: 'eth' })] });
    p.OX.rebuild();
    const rows = [['btc/usdt', 'BTC/USDT'], ['BTCUSDT', 'BTC/USDT'], ['ethusdt-perp', 'ETH/USDT'], ['Eth', 'ETH/USDT'], ['', null], ['doge', null]];
    for (const [q, sym] of rows) assert.equal(p.OX.find(q) ? p.OX.find(q).sym : null, sym, q);
  });

  test('size steps in lot mode and in units', () => {
    const rows = [
      [{ contract_size: 0.001, lot_size: 0.001 }, true, 1, 0.001],
      [{ contract_size: 1000, lot_size: 1 }, true, 0.01, 1000],
      [{ contract_size: 1000, lot_size: 1 }, false, 1, 1],
      [{ lot_size: 0 }, true, 0.0001, 1],
      [{ contract_size: 2, lot_size: 0 }, false, 1, 1],
    ];
    for (const [m, lot, step, cs] of rows) {
      const p = page({ markets: [market('x', m)] });
      if (!lot) p.mem.set('vlt_lot_unit', 'units');
      p.OX.rebuild();
      const v = p.OX.list[0];
      assert.deepEqual([v.step, v.cs], [step, cs], JSON.stringify(m) + lot);
    }
  });

  test('switching lot mode off converts the stored sizes to units', () => {
    const p = page({ markets: [market('x', { contract_size: 0.01, lot_size: 0.01 })] });
    p.OX.rebuild();
    p.mem.set('vlt.pro.size.x', '5');
    const seen = [];
    for (const n of ['lotprep', 'lotmode']) p.OX.on(n, () => seen.push(n));
    p.OX.setLotMode(false);
    assert.equal(p.mem.get('vlt.pro.size.x'), '0.05');
    assert.equal(p.mem.get('vlt_lot_unit'), 'units');
    assert.deepEqual(seen, ['lotprep', 'lotmode']);
    p.OX.setLotMode(false);
    assert.deepEqual(seen, ['lotprep', 'lotmode'], 'unchanged: nothing happens');
  });
});

describe('bus, formatting, book and status', () => {
  test('a throwing listener does not stop the others, and a removed one is not called', () => {
    const p = page();
    const got = [];
    p.OX.on('x', () => { throw new Error('boom'); });
    const off = p.OX.on('x', (v) => got.push('b' + v));
    p.OX.on('x', (v) => got.push('c' + v));
    p.OX.emit('x', 1);
    off();
    p.OX.emit('x', 2);
    assert.deepEqual(got, ['b1', 'c1', 'c2']);
  });

  test('listeners added or removed while an emit runs count from the next emit', () => {
    const p = page();
    const got = [];
    let offB = null;
    const late = (v) => got.push('late' + v);
    p.OX.on('x', (v) => {
      got.push('a' + v);
      if (v === 1) { p.OX.on('x', late); offB(); }
    });
    offB = p.OX.on('x', (v) => got.push('b' + v));
    p.OX.emit('x', 1);
    p.OX.emit('x', 2);
    const offLate = p.OX.on('x', late);
    offLate();
    p.OX.emit('x', 3);
    assert.deepEqual(got, ['a1', 'b1', 'a2', 'late2', 'a3'], 'b still heard the emit it was removed in; late only the next one; a listener added twice is one listener');
    p.OX.emit('nobody', 1);
  });

  test('a market\'s book and trades events name it in one fixed list, message after message', () => {
    const p = page({ markets: [market('btcusdt-perp'), market('ethusdt-perp')] });
    p.OX.start();
    const seen = [];
    p.OX.on('book', (s) => seen.push(['book', s]));
    p.OX.on('tape', (s) => seen.push(['tape', s]));
    for (const rid of ['btcusdt-perp', 'ethusdt-perp', 'btcusdt-perp', 'nosuch-perp']) p.fire('vlt:book', { rid });
    p.fire('vlt:trades', { rid: 'ethusdt-perp' });
    p.fire('vlt:book', null);
    assert.deepEqual(seen.map(([k, s]) => [k, [...s]]), [['book', ['BTC/USDT']], ['book', ['ETH/USDT']], ['book', ['BTC/USDT']], ['tape', ['ETH/USDT']]]);
    assert.equal(seen[0][1], seen[2][1], 'the same list for the same market');
    assert.ok(Object.isFrozen(seen[0][1]), 'a listener cannot change what the next one reads');
  });

  test('numbers follow the page\'s language when it changes', () => {
    const p = page();
    let loc = 'en-US';
    let made = 0;
    p.win.VLT_FMT = { locale: () => loc, numberFormat: (o) => { made++; return new Intl.NumberFormat(loc, o); } };
    assert.equal(p.OX.fmt(1234.5, 1), '1,234.5');
    assert.equal(p.OX.price(1234.5, 1), '1,234.5');
    assert.equal(made, 1, 'a formatter is made once per language and decimals');
    loc = 'de-DE';
    assert.equal(p.OX.fmt(1234.5, 1), '1.234,5');
    assert.equal(p.OX.fmt(1234.5, 2), '1.234,50');
    p.win.VLT_FMT = { locale: () => 'fr-FR', numberFormat: (o) => new Intl.NumberFormat('fr-FR', o) };
    assert.equal(p.OX.fmt(1234.5, 1), '1\u202f234,5', 'a new page formatter is asked again');
  });

  test('signed values lose their sign when they round to zero', () => {
    const { OX } = page();
    const rows = [[-0.004, 2, '0.00'], [0.006, 2, '+0.01'], [-1.5, 1, '\u22121.5'], [null, 2, '\u2014'], [NaN, 2, '\u2014']];
    for (const [v, d, want] of rows) assert.equal(OX.signed(v, d), want, String(v));
    assert.equal(OX.pctS(12.345), '+12.35%');
  });

  test('a crossed book is repaired and depth is shown in shown units', () => {
    const p = page({ markets: [market('x', { contract_size: 0.5, lot_size: 0.5 })] });
    p.OX.rebuild();
    p.QO.books.x = { bids: [[101, 2], { price: 99, qty: 4 }, [0, 9]], asks: [[100, 1], { p: 102, q: 6 }] };
    const v = p.OX.list[0];
    assert.deepEqual(p.OX.topNow(v), { bid: 99, ask: 100 });
    p.QO.books.x = { bids: [[101, 2]], asks: [[100, 1], [103, 1]] };
    assert.deepEqual(p.OX.topNow(v), { bid: 101, ask: 103 }, 'no bid below the ask: the ask moves above the bid');
    const d = p.OX.depth(v.sym, 1);
    assert.deepEqual([d.bids, d.asks, d.step], [[{ p: 101, q: 4 }], [{ p: 100, q: 2 }], 0.1]);
    assert.equal(v.want, 1, 'depth wants the book when nobody does');
    p.OX.want(v.sym, false);
    assert.deepEqual(p.calls.filter((c) => c[0] === 'unwarm'), [['unwarm', 'x']]);
  });

  test('a closed socket counts as down only after 15 s of silence, with one status event', () => {
    const p = page();
    p.OX.rebuild();
    let age = 10000;
    p.win.VLT_WS = { get: () => ({ stats: () => ({ state: 'closed', msgAge: age, rtt: 41.6 }) }) };
    p.OX._pass(true);
    assert.equal(p.OX.wsDown, false);
    assert.equal(p.OX.latency, 42);
    age = 16000;
    p.advance(1000);
    p.OX._pass(true);
    p.advance(1000);
    p.OX._pass(true);
    assert.equal(p.OX.wsDown, true);
    assert.deepEqual(p.events.filter((e) => e[0] === 'status').map((e) => e[1]), [{ online: true, wsDown: true }]);
  });

  test('ticks: a moved price flashes its direction and is reported once', () => {
    const p = page();
    p.OX.rebuild();
    const ticks = [];
    p.OX.on('ticks', (s) => ticks.push(s));
    p.OX._pass(true);
    p.QO.markets[0].last = 101;
    p.OX._pass(true);
    p.OX._pass(true);
    const v = p.OX.list[0];
    assert.deepEqual(ticks, [['BTC/USDT'], ['BTC/USDT']]);
    assert.equal(v.dir, 1);
    assert.ok(v.fl > NOW);
  });
});

describe('candles', () => {
  test('rows of both shapes merge by time, seconds become ms, and weekly live bars keep the exchange phase', async () => {
    const p = page();
    p.OX.rebuild();
    const monday = Date.UTC(2026, 11, 14);
    const answer = [[monday / 1000, 1, 2, 0.5, 1.5, 10], { open_time: monday + 7 * 86400000 - 604800000 * 2, open: 1, high: 1, low: 1, close: 1, volume: 1 }, [monday, 9, 9, 9, 0, 9]];
    p.win.VLT_CONFIG = { futures: 'https://api.example/futures' };
    const urls = [];
    const ox2 = createOX({ ...baseEnv(p), fetch: async (u) => { urls.push(u); return { ok: true, json: async () => answer }; } });
    ox2.rebuild();
    const sym = ox2.list[0].sym;
    ox2.bars(sym, '1w');
    await flush();
    const bars = ox2.bars(sym, '1w');
    assert.match(urls[0], /\/futures\/public\/markets\/btcusdt-perp\/klines\?interval=1w&limit=500$/);
    assert.equal(bars.length, 3, 'the zero-close row is dropped, a live bar is added');
    assert.equal(bars[1].t, monday);
    assert.equal(bars[1].v, 15, 'volume is quote volume');
    const live = bars[2];
    assert.equal(new Date(live.t).getUTCDay(), 1, 'the live weekly bar opens on a Monday');
    assert.equal(live.c, 100);
    assert.deepEqual(ox2.barsState(sym, '1w'), { loading: false, empty: false, err: null });
  });
});
function baseEnv(p) {
  return {
    g: () => p.win, now: () => NOW, t, log: () => {}, store: { get: () => null, set: () => {} },
    setTimeout: () => 0, clearTimeout: () => {}, setInterval: () => 0, raf: (fn) => fn(),
    visible: () => true, offline: () => false, rtl: () => false, authed: () => true, on: () => {},
  };
}

describe('trading over a scripted exchange', () => {

  test('protective legs go out only for an entry the exchange took', async () => {
    const rows = [['filled', 2], ['open', 2], ['rejected', 0], ['cancelled', 0]];
    for (const [status, legs] of rows) {
      const p = await ready();
      p.script.place.push({ id: '9', status, filled_quantity: status === 'filled' ? '0.01' : '0', avg_price: '100' });
      const r = await p.T.market('BTC/USDT', 1, 0.01, { sl: 90, tp: 120 });
      assert.equal(r.ok, true, status);
      await r.legs;
      const sent = p.places();
      assert.equal(sent.length, 1 + legs, status);
      if (legs) {
        assert.deepEqual(sent.slice(1).map((b) => [b.order_type, b.side, b.stop_price, b.reduce_only, b.close_on_trigger, b.client_order_id]),
          [['take_profit_market', 'sell', '120', true, true, sent[0].client_order_id + '-tp'], ['stop_market', 'sell', '90', true, true, sent[0].client_order_id + '-sl']]);
      }
    }
  });

  test('refusals before sending: size, wrong-side stop, isolated in two-way', async () => {
    const p = await ready();
    let r = await p.T.pending('BTC/USDT', 1, 0.0005, 90, { type: 'limit' });
    assert.deepEqual([r.ok, p.places().length], [false, 0]);
    assert.equal(p.events.filter((e) => e[0] === 'reject').pop()[1].field, 'size');
    r = await p.T.pending('BTC/USDT', 1, 0.01, 95, { type: 'limit', sl: 97 });
    assert.equal(r.msg, 'pro.code.stop_wrong_side');
    const h = await ready({ mode: 'hedge' });
    r = await h.T.setMode('BTC/USDT', 'isolated');
    assert.equal(r.msg, 'pro.code.isolated_not_supported_in_mode');
    assert.equal(h.calls.filter((c) => c[0] === 'margin_mode').length, 0);
  });

  test('two-way orders carry their position side and cross margin', async () => {
    const p = await ready({ mode: 'hedge' });
    await p.T.pending('BTC/USDT', -1, 0.01, 110, { type: 'limit', reduceOnly: true });
    await p.T.pending('BTC/USDT', -1, 0.01, 110, { type: 'limit' });
    assert.deepEqual(p.places().map((b) => [b.position_side, b.margin_mode]), [['long', 'cross'], ['short', 'cross']]);
  });

  test('an order waits for the position mode, then is refused when it is still unknown', async () => {
    const p = page();
    p.OX.rebuild();
    p.win.VLT_API.positionMode = () => new Promise(() => {});
    const r = p.T.market('BTC/USDT', 1, 0.01);
    await flush();
    assert.equal(p.places().length, 0);
    p.advance(6000);
    await flush();
    p.advance(6000);
    assert.equal((await r).msg, 'pro.code.mode_unknown');
    assert.equal(p.places().length, 0);
  });

  const STOP = { id: '50', market_id: 'btcusdt-perp', _futures: true, order_type: 'stop_market', side_raw: 'sell', quantity: '0.01', filled_quantity: '0', stop_price: '90', reduce_only: true, close_on_trigger: false, time: NOW };
  const refused = () => Object.assign(new Error('refused'), { status: 422 });

  test('moving a protective stop: the new one first, and refused twice the old one is put back', async () => {
    const p = await ready({ openOrders: [{ ...STOP }] });
    p.script.place.push(refused(), refused(), { id: '52', status: 'trigger_pending' });
    const r = await p.T.modifyOrder('50', { price: 85 });
    assert.equal(r.msg, 'pro.code.replace_kept{"e":"refused"}');
    const seq = p.calls.filter((c) => c[0] === 'place' || c[0] === 'cancel').map((c) => (c[0] === 'cancel' ? 'cancel' : c[1].stop_price));
    assert.deepEqual(seq, ['85', 'cancel', '85', '90']);
    assert.match(p.places()[2].client_order_id, /^k-mr-/);
  });

  test('moving a protective stop whose old order cannot be cancelled says two are live', async () => {
    const rows = [
      [Object.assign(new Error('timeout'), { status: 503 }), { ok: true, twoLive: true }],
      [Object.assign(new Error('market.order.not_open'), { status: 422 }), { ok: true }],
    ];
    for (const [err, want] of rows) {
      const p = await ready({ openOrders: [{ ...STOP }] });
      p.script.cancel.push(err);
      const r = await p.T.modifyOrder('50', { price: 85 });
      assert.deepEqual({ ok: r.ok, ...(r.twoLive ? { twoLive: true } : {}) }, want, err.message);
      if (r.twoLive) assert.match(r.msg, /replace_both_live/);
    }
  });

  test('a resting limit is cancelled first and a refused re-placement is reported', async () => {
    const p = await ready({ openOrders: [{ ...STOP, id: '60', order_type: 'limit', price: '120', stop_price: null, reduce_only: false }] });
    p.script.place.push(refused());
    const r = await p.T.modifyOrder('60', { price: 125.04 });
    assert.equal(r.msg, 'pro.code.replace_failed{"e":"refused"}');
    assert.deepEqual(p.calls.filter((c) => c[0] === 'place' || c[0] === 'cancel').map((c) => c[0]), ['cancel', 'place']);
    assert.equal(p.places()[0].price, '125.1', 'a sell limit rounds up to the tick');
  });
});

describe('facade helpers', () => {
  test('ladder cuts, small money, risk levels and ids', () => {
    const { OX } = page();
    const rows = [
      [() => OX.split(1234.5678, 4), ['1,234.5', '67', '8']],
      [() => OX.split(99.5, 1), ['99', '.5', '']],
      [() => OX.split(null, 2), ['\u2014', '', '']],
      [() => OX.moneyEst(0.004), '<0.01 USDT'],
      [() => OX.moneyEst(0), '0.00 USDT'],
      [() => OX.moneyEst(12.345), '12.35 USDT'],
      [() => [OX.riskUsed(null), OX.riskUsed(49.9), OX.riskUsed(50), OX.riskUsed(80)], ['ok', 'ok', 'warn', 'danger']],
      [() => [OX.uid(), OX.uid('row')], ['id1001', 'row1002']],
      [() => OX.hhmm(Date.UTC(2026, 0, 2, 0, 5, 9)), '00:05'],
      [() => OX.hms('not a time'), ''],
    ];
    for (const [fn, want] of rows) assert.deepEqual(fn(), want, fn.toString());
  });

  test('calm runs once per interval and absorbs triggers while one is pending', () => {
    const p = page();
    let n = 0;
    const go = p.OX.calm(() => { n += 1; }, 1000);
    go(); go();
    p.advance(0);
    assert.equal(n, 1);
    go(); go(); go();
    p.advance(500);
    assert.equal(n, 1, 'not earlier than the interval after the last run');
    p.advance(500);
    assert.equal(n, 2);
  });

  test('default markets: held by notional first, then with orders, then by volume; closed, disabled, pre-market and excluded are skipped', async () => {
    const markets = [
      market('aaausdt', { volume_24h: 1 }), market('bbbusdt', { volume_24h: 50 }), market('cccusdt', { volume_24h: 9 }),
      market('dddusdt', { volume_24h: 99, status: 'suspended' }), market('eeeusdt', { volume_24h: 98, _pre: true }), market('fffusdt', { volume_24h: 30 }),
    ];
    const positions = [
      { market_id: 'aaausdt', side: 'long', size: '1', entry_price: '100' },
      { market_id: 'cccusdt', side: 'short', size: '3', entry_price: '100' },
    ];
    const openOrders = [{ id: '1', market_id: 'fffusdt', _futures: true, order_type: 'limit', side: 'buy', quantity: '1', price: '90' }];
    const p = page({ markets, positions, openOrders });
    p.OX.rebuild();
    p.T.rebuild(true);
    assert.deepEqual(p.OX.defaultSyms(), ['CCC/USDT', 'AAA/USDT', 'FFF/USDT', 'BBB/USDT']);
    assert.deepEqual(p.OX.defaultSyms(2, ['CCC/USDT']), ['AAA/USDT', 'FFF/USDT']);
    let asked = null;
    p.win.VLT_MKLIST = { rank: (list, o) => { asked = o; return list.filter((v) => !o.skip(v)).sort((a, b) => b.sym.localeCompare(a.sym)); } };
    assert.equal(p.OX.defaultSyms(1)[0], 'FFF/USDT', 'the market-list module ranks when it is there');
    assert.equal(asked.notional(p.OX.sym['CCC/USDT']), 300);
    assert.equal(asked.ordered(p.OX.sym['FFF/USDT']), true);
  });

  test('fee tier: rates as percent, VIP level asked at most every 5 minutes and only while discounts are live', async () => {
    const p = page({ markets: [market('x', { taker_fee: '0.0005', maker_fee: '-0.0001' }), market('y')] });
    p.OX.rebuild();
    const sym = p.OX.list[0].sym;
    p.script.vip.push({ settings: { discounts_live: true } });
    p.script.vipMe.push({ level: 2, applied_fee_discount_pct: 10 });
    assert.equal(p.OX.feeTier(sym), 'pro.fee.tier{"t":"0.05%","m":"\u22120.01%"}');
    const seen = [];
    p.OX.on('feetier', () => seen.push(1));
    await flush();
    assert.equal(seen.length, 1);
    assert.equal(p.OX.feeTier(sym), 'pro.fee.tier{"t":"0.05%","m":"\u22120.01%"}pro.fee.vip{"l":2,"d":" \u221210%"}');
    p.advance(299000);
    p.OX.feeTier(sym);
    assert.deepEqual(p.calls.filter((c) => c[0].startsWith('vip')).map((c) => c[0]), ['vipLevels', 'vipMe']);
    p.advance(1000);
    p.script.vip.push({ settings: { discounts_live: false } });
    p.OX.feeTier(sym);
    await flush();
    assert.doesNotMatch(p.OX.feeTier(sym), /VIP|vip/, 'discounts switched off: no level shown, none asked');
    assert.equal(p.calls.filter((c) => c[0] === 'vipMe').length, 1);
    assert.equal(p.OX.feeTier(p.OX.sym['Y/USDT'] ? 'Y/USDT' : p.OX.list[1].sym), null, 'no taker fee: no tier');
  });

  test('size messages go through the sizing module, and a refusal offers the minimum', () => {
    const p = page();
    p.OX.rebuild();
    const v = p.OX.list[0];
    assert.equal(p.OX.minMsg(v), 'pro.code.size_below_min{"a":"0.001 BTC"}');
    const got = [];
    p.win.VLT_SIZEMSG = {
      openMin: (r) => { got.push(r); return 'min ' + r.min; },
      closeMin: (r) => { got.push(r); return 'close ' + r.pct; },
      useLabel: () => 'Use minimum',
    };
    assert.equal(p.OX.closeMsg(v, { size: 1 }, 30), 'close 30');
    let used = 0;
    p.OX.sizeRefuse(v, () => { used += 1; });
    const toast = p.events.filter((e) => e[0] === 'toast').pop()[1];
    assert.deepEqual([toast.text, toast.tone, toast.action.label], ['min 0.001', 'signal', 'Use minimum']);
    toast.action.go();
    assert.equal(used, 1);
    assert.deepEqual(got.map((r) => [r.base, r.min, r.price ?? r.step]), [['BTC', 0.001, 0.001], ['BTC', 0.001, 100]]);
  });

  test('liquidation estimate: the order-type preview in exchange units, unknown answers give nothing', () => {
    const p = page({ markets: [market('x', { contract_size: 0.01, lot_size: 0.01 })] });
    p.OX.rebuild();
    const sym = p.OX.list[0].sym;
    let req = null;
    let answer = { state: 'ok', price: 80, est: true };
    p.win.VLT_OT = { ...p.win.VLT_OT, liqPreview: (r) => { req = r; return answer; } };
    assert.deepEqual(p.OX.liqEst(sym, 1, 5, 'stop', 'ioc', 90, false), { price: 80, est: true });
    assert.deepEqual([req.side, req.type, req.qty, req.reduceOnly, req.tif, req.lev], ['long', 'market', 0.05, true, 'ioc', 20], 'other types count as reduce-only market orders');
    answer = { state: 'na', price: null };
    assert.deepEqual(p.OX.liqEst(sym, -1, 5, 'limit'), { price: null, est: false });
    answer = { state: 'unknown' };
    assert.equal(p.OX.liqEst(sym, -1, 5, 'limit'), null);
  });
});

describe('trading: positions, levels and modes', () => {
  const POS = { market_id: 'btcusdt-perp', side: 'long', size: '0.01', entry_price: '100', break_even_price: '100.3', leverage: 10, margin_mode: 'cross', position_id: '7', position_mode: 'one_way' };
  const SL = { id: '50', market_id: 'btcusdt-perp', _futures: true, order_type: 'stop_market', side: 'sell', quantity: '0.01', stop_price: '90', reduce_only: true, close_on_trigger: true, time: NOW };
  const seq = (p) => p.calls.filter((c) => c[0] === 'place' || c[0] === 'cancel').map((c) => (c[0] === 'cancel' ? 'cancel ' + c[1] : `${c[1].order_type} ${c[1].stop_price ?? c[1].trail_amount}`));

  test('moving a stop places the new leg before the old one goes; the same level is left alone', async () => {
    const p = await ready({ positions: [{ ...POS }], openOrders: [{ ...SL }] });
    const pos = p.T.positions[0];
    assert.equal(pos.sl, 90);
    const r = await p.T.setLevels(pos.id, { sl: 92.04, tp: 120 });
    assert.equal(r.ok, true, r.msg);
    const s = seq(p);
    assert.ok(s.indexOf('stop_market 92') < s.indexOf('cancel 50'), s.join(', '));
    assert.deepEqual(s.filter((x) => x.startsWith('take')), ['take_profit_market 120']);
    const body = p.places().find((b) => b.order_type === 'stop_market');
    assert.deepEqual([body.side, body.reduce_only, body.close_on_trigger, body.quantity, body.client_order_id], ['sell', true, true, '0.01', 'k-ts-1-sl']);
    p.calls.length = 0;
    assert.deepEqual(await p.T.setLevels(pos.id, { sl: 90.02 }), { ok: true });
    assert.deepEqual(seq(p), [], 'within half a tick of the current stop: nothing sent');
  });

  test('a refused new stop keeps the old one; removing cancels; a stop that would fire at once is refused before sending', async () => {
    const p = await ready({ positions: [{ ...POS }], openOrders: [{ ...SL }] });
    const id = p.T.positions[0].id;
    p.script.place.push(Object.assign(new Error('refused'), { status: 422 }));
    const r = await p.T.setLevels(id, { sl: 95 });
    assert.deepEqual([r.ok, seq(p)], [false, ['stop_market 95']], 'the old stop is not cancelled');
    p.calls.length = 0;
    assert.equal((await p.T.setLevels(id, { sl: 101 })).ok, false);
    assert.equal(p.events.filter((e) => e[0] === 'reject').pop()[1].field, 'sl');
    assert.deepEqual(seq(p), []);
    assert.equal((await p.T.setLevels(id, { sl: null })).ok, true);
    assert.deepEqual(seq(p), ['cancel 50']);
  });

  test('a new stop placed while the old one cannot be cancelled is reported as two live stops', async () => {
    const rows = [
      [Object.assign(new Error('timeout'), { status: 503 }), true],
      [Object.assign(new Error('market.order.not_open'), { status: 422 }), false],
    ];
    for (const [err, twoLive] of rows) {
      const p = await ready({ positions: [{ ...POS }], openOrders: [{ ...SL }] });
      p.script.cancel.push(err);
      const r = await p.T.setLevels(p.T.positions[0].id, { sl: 95 });
      assert.deepEqual([r.ok, !!r.twoLive], [true, twoLive], err.message);
      if (twoLive) assert.match(r.msg, /replace_both_live/);
    }
  });

  test('trailing stop and breakeven', async () => {
    const p = await ready({ markets: [market('btcusdt-perp', { last: 105, mark_price: 105 })], positions: [{ ...POS }], openOrders: [{ ...SL }] });
    const id = p.T.positions[0].id;
    await p.T.setLevels(id, { trail: 0.01 });
    assert.deepEqual(seq(p), ['trailing_stop 0.1'], 'the distance is at least one tick');
    p.calls.length = 0;
    await p.T.breakeven(id);
    assert.deepEqual(seq(p), ['stop_market 100.3', 'cancel 50'], 'the stop moves to the break-even price');
  });

  test('the saved toast names what changed: one level set or removed, stop with target, or the levels updated', async () => {
    const TP = { ...SL, id: '51', order_type: 'take_profit_market', stop_price: '120' };
    const rows = [
      // levels asked for, resting legs, toast key
      [{ sl: 95 }, [SL], 'pro.trade.stopSaved'],
      [{ tp: 125 }, [SL], 'pro.trade.targetSaved'],
      [{ trail: 1 }, [SL], 'pro.trade.trailSaved'],
      [{ sl: 95, tp: null }, [SL], 'pro.trade.stopSaved'],
      [{ sl: 95, tp: 125 }, [SL], 'pro.trade.levelsSaved'],
      [{ sl: 95, tp: null }, [SL, TP], 'pro.trade.levelsUpdated'],
      [{ sl: 95, trail: 1 }, [SL], 'pro.trade.levelsUpdated'],
      [{ sl: null }, [SL], 'pro.trade.stopRemoved'],
      [{ sl: null, tp: null }, [SL, TP], 'pro.trade.levelsUpdated'],
    ];
    for (const [levels, openOrders, key] of rows) {
      const p = await ready({ positions: [{ ...POS }], openOrders });
      const r = await p.T.setLevels(p.T.positions[0].id, levels);
      assert.equal(r.ok, true, r.msg);
      const texts = p.events.filter((e) => e[0] === 'toast').map((e) => e[1].text);
      assert.equal(texts.at(-1), `${key}{"m":"BTC/USDT"}`, JSON.stringify(levels));
    }
  });

  test("a sign-in without a reload reads the new session's mode, leverage and accounts; a sign-out forgets them", async () => {
    const p = await ready({ signedIn: false, mode: 'hedge' });
    const listed = [];
    p.win.VLT_ACCT = { list: () => { listed.push('list'); return Promise.resolve([]); }, supported: () => true, rows: () => [], selected: () => null };
    assert.equal(p.T.pref('BTC/USDT').loaded, false);
    assert.deepEqual([p.T.hedge(), p.T.modeInfo().loaded], [false, false]);
    p.script.pref = () => ({ leverage: '7', margin_mode: 'isolated' });
    p.setSignedIn(true);
    await flush();
    assert.deepEqual([p.T.hedge(), p.T.modeInfo().loaded], [true, true], 'a two-way account tickets two-way');
    assert.deepEqual(listed, ['list']);
    p.T.pref('BTC/USDT');
    await flush();
    assert.deepEqual({ ...p.T.pref('BTC/USDT') }, { lev: 7, mode: 'isolated', loaded: true });
    p.setSignedIn(false);
    assert.deepEqual([p.T.hedge(), p.T.modeInfo().loaded, p.T.pref('BTC/USDT').loaded], [false, false, false]);
  });

  test('the inbox follows a sign-in and a sign-out without a reload', async () => {
    const p = page({ signedIn: false });
    p.OX.start();
    await flush();
    assert.deepEqual([p.OX.inbox.unread, p.calls.filter((c) => c[0] === 'inbox').length], [0, 0]);
    p.setSignedIn(true);
    await flush();
    assert.equal(p.OX.inbox.unread, 1);
    p.setSignedIn(false);
    await flush();
    assert.deepEqual([p.OX.inbox.unread, p.OX.inbox.items], [0, []]);
  });

  test('multi tickets save stop and target on the ticket and take no trailing stop', async () => {
    const p = await ready({ positions: [{ ...POS, position_mode: 'multi', position_id: '77' }] });
    const pos = p.T.positions[0];
    assert.equal(pos.id, 'pid:77');
    assert.equal(p.OX.ticketTag(pos), '#77');
    assert.equal((await p.T.setLevels(pos.id, { trail: 1 })).msg, 'pro.code.multi_no_trailing');
    await p.T.setLevels(pos.id, { sl: 95.04, tp: null });
    assert.deepEqual(p.calls.filter((c) => c[0] === 'tpsl'), [['tpsl', '77', { stop_loss: '95', sl_trigger_by: 'mark', take_profit: null, tp_trigger_by: 'mark' }]]);
    assert.deepEqual(seq(p), []);
  });

  test('close many one after another; close-by needs two opposite tickets of one market', async () => {
    const p = await ready({ mode: 'hedge', positions: [{ ...POS, position_mode: 'hedge' }, { ...POS, side: 'short', size: '0.004', position_id: '8', position_mode: 'hedge' }] });
    const [long, short] = p.T.positions;
    assert.equal(p.T.hedgedWith(long), short);
    assert.deepEqual(p.OX.hedgeLines(), ['pro.code.hedged_net{"m":"BTC/USDT","a":"0.004","side":"pro.side.long","n":"0.006"}']);
    assert.equal((await p.T.closeByPair(long.id, long.id)).msg, 'pro.code.close_by_needs_pair');
    assert.equal((await p.T.closeByPair(long.id, short.id)).ok, true);
    assert.deepEqual(p.calls.filter((c) => c[0] === 'closeBy'), [['closeBy', '7', '8']]);
    assert.deepEqual(await p.T.closeBy(() => false), { c: 0 });
    assert.equal(p.events.filter((e) => e[0] === 'toast').pop()[1].text, 'pro.code.nothing_to_close');
    p.script.place.push({ status: 'filled', avg_price: '100' }, Object.assign(new Error('no'), { status: 422 }));
    assert.deepEqual(await p.T.closeBy(() => true), { c: 1 });
    assert.deepEqual(p.places().slice(-2).map((b) => [b.side, b.position_side, b.reduce_only]), [['sell', 'long', true], ['buy', 'short', true]]);
    assert.equal(p.events.filter((e) => e[0] === 'toast').pop()[1].text, 'pro.trade.closedN{"n":1}');
  });

  test('what an order would do, by position mode', async () => {
    const rows = [
      ['one_way', [], 1, 0.01, 'open'],
      ['one_way', [POS], 1, 0.01, 'add'],
      ['one_way', [POS], -1, 0.004, 'reduce'],
      ['one_way', [POS], -1, 0.01, 'close'],
      ['one_way', [POS], -1, 0.03, 'flip'],
      ['hedge', [POS], -1, 0.03, 'open'],
      ['multi', [POS], 1, 0.01, 'open'],
    ];
    for (const [mode, positions, side, size, kind] of rows) {
      const p = await ready({ mode, positions: positions.map((x) => ({ ...x })) });
      assert.equal(p.T.effect('BTC/USDT', side, size).kind, kind, `${mode} ${side} ${size}`);
    }
    const p = await ready({ positions: [{ ...POS }] });
    assert.equal(p.T.effect('BTC/USDT', -1, 0.03).text, 'pro.eff.flip{"side":"pro.eff.long","a":"0.010","side2":"pro.eff.short","b":"0.020","u":"BTC"}');
    const h = await ready({ mode: 'hedge', positions: [{ ...POS }] });
    assert.match(h.T.effect('BTC/USDT', -1, 0.03).text, /^pro\.eff\.openBeside.*"other":"pro\.eff\.long"/);
  });

  test('a mode switch refused with blockers names them and the repair; the reasons come from data or from JSON error text', async () => {
    const rows = [
      { data: { blockers: [{ code: 'position_mode_open_positions', count: 2 }, { code: 'weird_code', message: 'Own words' }] } },
      { data: { error: JSON.stringify({ blockers: [{ code: 'position_mode_open_positions', count: 2 }, { code: 'weird_code', message: 'Own words' }] }) } },
    ];
    for (const extra of rows) {
      const p = await ready();
      p.script.setMode.push(Object.assign(new Error('blocked'), { status: 422, ...extra }));
      const r = await p.T.setPosMode('hedge');
      assert.equal(r.ok, false);
      assert.deepEqual(r.blockers.map(p.OX.pmBlocker).map((b) => [b.text, b.action && b.action.id]), [['pro.pmb.openPositions{"n":2}', 'closeall'], ['Own words', null]]);
    }
    const p = await ready();
    assert.equal(p.OX.pmBlocker({ code: 'position_mode_bonus_held' }).action, null);
    assert.equal(p.OX.pmBlocker({ code: 'other' }).text, 'other');
    const english = (k, o) => ({ 'pro.pmb.openOrders': 'Cancel the open orders ({n})' }[k] || k).replace('{n}', o && o.n);
    const real = createOX({ ...baseEnv(p), t: english });
    real.Trade = createTrade({ ...baseEnv(p), t: english }, real);
    assert.equal(real.pmBlocker({ code: 'position_mode_open_orders' }).text, 'Cancel the open orders', 'no count: no empty brackets');
    assert.equal(real.pmBlocker({ code: 'position_mode_open_orders', count: 3 }).text, 'Cancel the open orders (3)');
  });

  test('sub-account modes: read one after another, a failure retried twice after 700 ms, then "accmodes"', async () => {
    const p = page();
    p.OX.rebuild();
    const rows = [{ kind: 'main', account_id: null }, { kind: 'sub', account_id: 'A1' }, { kind: 'copy', account_id: 'C1' }, { kind: 'sub', account_id: 'A2' }];
    p.win.VLT_ACCT = { rows: () => rows, name: (r) => r.account_id || 'Main', kindLabel: () => '', readOnly: (r) => r.kind === 'copy', windDown: () => false, selected: () => null, onChange: () => {} };
    p.T.startTrade();
    await flush();
    const down = Object.assign(new Error('down'), { status: 503 });
    p.script.account.push(down, down, { position_mode: 'hedge' }, { position_mode: 'multi_position' });
    const seen = [];
    p.OX.on('accmodes', () => seen.push(1));
    const done = p.T.loadAccountModes();
    for (let i = 0; i < 4; i++) { await flush(); p.advance(700); }
    await done;
    assert.deepEqual(p.calls.filter((c) => c[0] === 'account').map((c) => c[1]), ['A1', 'A1', 'A1', 'A2']);
    assert.deepEqual(p.T.accounts.map((a) => [a.id, a.mode]), [['main', null], ['A1', 'hedge'], ['C1', null], ['A2', 'multi']]);
    assert.equal(seen.length, 1);
    await p.T.loadAccountModes();
    assert.equal(p.calls.filter((c) => c[0] === 'account').length, 4, 'at most once a minute unless forced');
  });

  test('account figures, margin lock and leverage answers', async () => {
    const p = await ready({ positions: [{ ...POS }] });
    assert.equal(p.T.metrics().live, false);
    p.QO.walletBreakdown = { _live: true, futures: 1000, bonus: 100, unrealizedPnl: -200, usedMargin: 600, orderMargin: 5, futuresAvailable: 300, availableToOpen: null, futuresWithdrawable: 250 };
    const m = p.T.metrics();
    assert.deepEqual([m.own, m.equity, m.free, m.usedPct, m.count], [900, 800, 300, 75, 1]);
    const v = p.OX.list[0];
    assert.equal(p.T.lockFor(v, 2, 1, 'limit', 101, 10), 2 * 101 / 10, 'no lock module: the plain margin');
    p.win.VLT_SU = { engineLock: (o, q) => ({ lock: q * 0.5 + (o.kind === 'limit' ? o.limit : 0) }) };
    assert.equal(p.T.lockFor(v, 2, 1, 'limit', 101, 10), 102);
    p.script.lev.push({ margin_added: '0.5', currency: 'usdt' });
    assert.equal(await p.T.setLev('BTC/USDT', 5), true);
    assert.equal(p.events.filter((e) => e[0] === 'toast').pop()[1].text, 'pro.trade.levMargin{"lev":5,"amt":"0.5000","cur":"USDT"}');
    p.script.lev.push(Object.assign(new Error('x'), { status: 422, data: { code: 'leverage_lower_not_covered', params: { required: 12.345 } } }));
    assert.equal(await p.T.setLev('BTC/USDT', 2), false);
    assert.equal(p.T.pref('BTC/USDT').lev, 5, 'the old leverage is back');
    assert.equal(p.events.filter((e) => e[0] === 'reject').pop()[1].msg, 'pro.trade.levNotCovered{"lev":2,"required":"12.35","available":"\u2014","holds":"\u2014","cur":"USDT"}');
  });

  test('stored sizes, quick sizes and the legacy settings', async () => {
    const p = await ready({ markets: [market('btcusdt-perp', { max_order_qty: '0.05' })] });
    const v = p.OX.list[0];
    assert.equal(p.T.sizeFor(v.sym), 0.001, 'nothing stored: the minimum');
    const sizes = [];
    p.OX.on('sizes', (s) => sizes.push(s));
    p.T.saveSize(v.sym, 0.0257);
    p.T.saveSize(v.sym, 0.0251);
    assert.deepEqual([p.T.sizeFor(v.sym), sizes], [0.025, [v.sym]]);
    assert.deepEqual(p.T.quickSizes(v), [0.001, 0.01]);
    p.mem.set('vlt.pro.settings.v1', '{"oneClick":true}');
    assert.deepEqual(p.OX.reloadSettings(), { oneClick: true, confirm: true, hints: true });
    p.T.settings.hints = false;
    p.OX.saveSettings();
    assert.deepEqual(JSON.parse(p.mem.get('vlt.pro.settings.v1')), { oneClick: true, confirm: true, hints: false });
    p.mem.set('vlt.pro.settings.v1', 'not json');
    assert.equal(p.OX.reloadSettings().oneClick, false);
  });
});

test('choosing another account in the account module drops the mode loaded for the old one until its own arrives', async () => {
  const p = page({ mode: 'hedge' });
  p.OX.rebuild();
  let sel = null;
  let tell = () => {};
  const rows = [{ kind: 'main', account_id: null }, { kind: 'sub', account_id: 'A1' }];
  p.win.VLT_ACCT = { rows: () => rows, name: () => '', kindLabel: () => '', readOnly: () => false, windDown: () => false, selected: () => sel, onChange: (fn) => { tell = fn; }, select: (id) => { sel = id; tell(); } };
  p.T.startTrade();
  await flush();
  assert.equal(p.T.hedge(), true);
  let answer;
  p.win.VLT_API.positionMode = () => new Promise((r) => { answer = r; });
  p.win.VLT_ACCT.select('A1');
  assert.deepEqual([p.T.active, p.T.modeInfo().loaded], ['A1', false], 'an order now waits for the new account\'s mode');
  answer({ position_mode: 'one_way' });
  await flush();
  assert.deepEqual([p.T.modeInfo().loaded, p.T.modeOf(), p.T.modeInfo().acc], [true, 'netting', 'A1']);
});

test('ready waits for futures markets and gives up after 30 s; a partial close below the minimum is refused before sending', async () => {
  const p = page({ markets: [] });
  let called = 0;
  p.OX.ready(() => { called += 1; });
  for (let ms = 0; ms < 29500; ms += 250) p.advance(250);
  assert.equal(called, 0);
  for (let ms = 0; ms < 1000; ms += 250) p.advance(250);
  assert.equal(called, 1, 'called back anyway after 120 tries');
  // The market model tells of its list: no wait for the next look, and once only.
  const w = page({ markets: [] });
  const told = [];
  w.QO.onMarketsChange = (key, fn) => told.push(fn);
  let arrived = 0;
  w.OX.ready(() => { arrived += 1; });
  w.QO.markets.push(market('btcusdt-perp'));
  for (const fn of told) fn(w.QO.markets);
  assert.equal(arrived, 1);
  for (let ms = 0; ms < 1000; ms += 250) w.advance(250);
  assert.equal(arrived, 1);
  const q = page({ markets: [market('btcusdt-perp', { lot_size: '0.1', min_order_qty: '0.5' })], positions: [{ market_id: 'btcusdt-perp', side: 'long', size: '1', entry_price: '100', leverage: 10 }] });
  let ready = 0;
  q.OX.ready(() => { ready += 1; });
  assert.equal(ready, 1, 'markets there: at once');
  q.T.startTrade();
  await flush();
  let asked = null;
  q.win.VLT_SIZEMSG = { closeMin: (r) => { asked = r; return 'close-size message'; } };
  const r = await q.T.close(q.T.positions[0].id, 0.3);
  assert.deepEqual([r.ok, r.msg, asked.pct, asked.min, asked.step], [false, 'close-size message', 30, 0.5, 0.1]);
  assert.equal(q.events.filter((e) => e[0] === 'reject').pop()[1].field, 'size');
  assert.deepEqual(q.calls.filter((c) => c[0] === 'place' || c[0] === 'closePosition'), []);
});
describe('size refusals', () => {
  test('read as guidance from the sizing messages, with the server-code text as the fallback', () => {
    const p = page({ markets: [market('btcusdt-perp', { min_order_qty: '0.002', last: 64000 })] });
    p.OX.rebuild();
    const v = p.OX.sym['BTC/USDT'];
    assert.equal(p.OX.minMsg(v), 'pro.code.size_below_min{"a":"0.002 BTC"}', 'without the sizing module');
    p.win.VLT_SIZEMSG = createSizeMsg({ t, list: (items) => items.join(' / ') });
    assert.equal(p.OX.minMsg(v), 'trade.sizeGuideMin{"m":"BTC/USDT","min":"0.002","base":"BTC","usdt":"128"}');
    assert.deepEqual(p.OX.sizeCheck(v, 0.0019), { ok: false, size: 0, msg: p.OX.minMsg(v) });
    assert.equal(p.OX.closeMsg(v, { size: 0.01 }, 10), 'trade.sizeGuideClose{"pct":"10","size":"0.01","base":"BTC","min":"0.002","choices":"25% / 50% / 75% / 100%"}');
    let used = 0;
    p.OX.sizeRefuse(v, () => used++);
    const [name, toast] = p.events.at(-1);
    assert.equal(name, 'toast');
    assert.equal(toast.tone, 'signal');
    assert.equal(toast.text, p.OX.minMsg(v));
    assert.equal(toast.action.label, 'trade.useMinimum');
    toast.action.go();
    assert.equal(used, 1);
    p.OX.sizeRefuse(v);
    assert.equal(p.events.at(-1)[1].action, undefined);
  });
});

describe('order error texts', () => {
  test('a classified error shows its code text with its values; other texts lose their identifiers', () => {
    const p = page();
    p.win.VLT_MSG = createMsg({ t, hasKey: () => true, catalog: () => null, proPage: () => true });
    const err = (data, message = 'Request failed') => Object.assign(new Error(message), { status: 400, data });
    const rows = [
      [err({ code: 'invalid_request', error: 'cannot lower leverage to 20x' }), 'pro.code.leverage_below_leg{"lev":20}'],
      [err({ code: 'leverage_exceeds_limit', error: 'maximum allowed 50' }), 'pro.code.leverage_exceeds_limit{"max":50}'],
      [err({ code: 'weird' }, 'Order 4821 could not be placed'), 'Order could not be placed'],
      [Object.assign(new Error('Not sent: offline'), { notSent: true }), 'Not sent: offline'],
    ];
    for (const [e, want] of rows) assert.equal(p.T.errText(e), want, e.message);
  });
});
