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
function page({ markets, positions = [], openOrders = [], mode = 'one_way' } = {}) {
  let now = NOW;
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
  const script = { place: [], cancel: [], mode: { mode } };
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
    futuresPreference: () => Promise.resolve(null),
    closePosition: (p, o) => { calls.push(['closePosition', p.market_id, o]); return Promise.resolve({ status: 'filled', avg_price: '100' }); },
  };
  let keys = 0;
  const win = {
    QO, VLT_API: API,
    VLT_INTENT: { key: (tag) => `k-${tag}-${++keys}`, derive: (id, s) => `${id}-${s}`, isUnknown: () => false },
    VLT_LIVE: { hydrateAccount: () => calls.push(['reload']) },
    VLT_WS: null,
  };
  win.VLT_OT = createOT({ t, now: () => now, qo: () => QO, locale: () => 'en', pref: () => ({ by: 'mark' }) });
  const env = {
    g: () => win, now: () => now, t, log: () => {},
    store: { get: (k) => (mem.has(k) ? mem.get(k) : null), set: (k, v) => mem.set(k, String(v)) },
    setTimeout: (fn, ms) => { timers.push({ at: now + ms, fn }); return timers.length; },
    clearTimeout: () => {}, setInterval: () => 0, raf: (fn) => fn(),
    visible: () => true, offline: () => false, rtl: () => false, authed: () => true,
    fetch: async () => { throw new Error('no network'); }, on: () => {},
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
  };
}
const flush = () => new Promise((r) => setImmediate(r));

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
  async function ready(opts) {
    const p = page(opts);
    p.OX.rebuild();
    p.T.startTrade();
    await flush();
    return p;
  }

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
