// The futures account service and spot balances over the order engine
// (sim/engine.mjs), priced from the market simulator of the streams
// (60-streams.mjs). Registered before the canned catalogue answers, so these
// routes answer the private futures paths. Private routes need a token minted
// for their service (50-identity.mjs); "X-Account-Id" names the sub-account
// (none: the main account). Order, position and balance changes go out on
// the user's private streams ("futures_acct_" twins for a sub-account).
// Two opposite positions of a hedge-mode account close against each other
// through POST /positions/close_by; a refused mode switch names its blockers.
//
// Seed of every user: main wallet 10,000 USDT with a 0.25 BTC long
// (position 7001); sub-account AC0000000000a1 (1,000 USDT) and a copy
// account AC0000000000c1 (500 USDT).
//
// Knobs under "engine":
//   answer: {fault, times}  after an order was taken, its answer is faulted
//       the next `times` (default 1) times: "reset", "silent", "delay:MS" or a
//       status code (the order stays placed either way)
//   busy: {times}  the next POST /orders answer 422 "order is already being
//       placed" without taking the order
//   balances: ACTION  every spot balances read gets that fault action
//   refuse: {times}  the next `times` (default 1) POST /orders are refused
//       with 422 "market.order.refused" without taking the order
//   cancelRefuse: {times}  the next `times` (default 1) order cancels are
//       refused with 422 "market.order.cancel_refused"; the order stays open
// Test routes (any host):
//   POST /__test/engine/price {market, bid, ask, mark, last}  fixes the quote
//       of a market (null values: back to the simulator); its positions go
//       out on the streams with the new mark
//   POST /__test/engine/fill {uid?, account?, order_id, quantity}  a
//       counterparty fills a resting order at its price
//   POST /__test/engine/funding {market, rate}
//   POST /__test/engine/history {uid?, account?, positions, trades, funding, fees}
//       adds closed positions, fills and ledger rows as given (their times
//       in ms: closed_at, created_at, settled_at)
//   GET  /__test/engine/orders?uid=&account=  every order of an account
//   POST /__test/engine/mode {uid?, account?, mode}  sets the account's
//       position mode ("hedge" or "one_way") as it stands, open positions kept
// History reads: GET /trades and /positions/history {market_id, from, to,
// limit, offset}; GET /ledger/funding and /ledger/fees {market_id, from, to,
// limit, cursor} answer {rows, next_cursor}; GET /ledger/transfers and
// /statement {from, to, limit, offset} (sim/engine.mjs has the rules).

import { createEngine } from '../sim/engine.mjs';
import { MARKETS as SIM_MARKETS } from '../sim/market.mjs';
import { authorize, TEST_USER } from './50-identity.mjs';

const F = '/api/v2/futures';
const P = '/api/v2/peatio';
const SEED = {
  balance: 10000,
  positions: [{ position_id: '7001', market_id: 'btcusdt-perp', side: 'long', size: 0.25, entry_price: 96000, leverage: 10, margin_mode: 'cross' }],
  subs: [{ account_id: 'AC0000000000a1', kind: 'sub', label: 'Scalping', balance: 1000 }, { account_id: 'AC0000000000c1', kind: 'copy', label: 'Copy: Ada', balance: 500 }],
};

export default function register(x) {
  const host = 'api.veltra.ee';
  const overrides = new Map();
  // The one place the engine meets the market simulator.
  const quote = (id) => {
    const o = overrides.get(id);
    if (o) return o;
    const sim = typeof x.marketSim === 'function' ? x.marketSim() : null;
    if (!sim || !sim.has(id)) return null;
    const book = sim.snapshot(id);
    const ask = Number(book.asks[0] && book.asks[0][0]);
    const bid = Number(book.bids[0] && book.bids[0][0]);
    const last = sim.price(id);
    return { bid, ask, mark: (bid + ask) / 2 || last, last };
  };
  const marketOf = (id) => {
    const m = SIM_MARKETS.find((v) => v.id === id);
    return m ? { tick: m.tick, lot: m.lot, tiers: m.tiers } : null;
  };
  const seeded = new Set();
  const engine = createEngine({
    quote,
    market: marketOf,
    onEvent: (uid, stream, payload) => { if (typeof x.pushPrivate === 'function') x.pushPrivate(uid, stream, payload); },
  });
  const forUser = (uid) => {
    if (!seeded.has(uid)) { seeded.add(uid); engine.seed(uid, SEED); }
    return uid;
  };
  x.engine = engine;
  x.onReset(() => { engine.reset(); seeded.clear(); overrides.clear(); });
  const timer = setInterval(() => { if (engine.working()) engine.sweep(); }, 200);
  timer.unref();

  const body = (ctx) => { try { return JSON.parse(ctx.body.toString('utf8') || '{}'); } catch { return null; } };
  const acctOf = (req) => String(req.headers['x-account-id'] || 'main');
  const answer = (ctx, fn, okStatus = 200) => {
    try { ctx.json(okStatus, fn()); } catch (e) {
      if (e && e.status) ctx.json(e.status, e.body || { errors: [e.message] });
      else throw e;
    }
  };
  const route = (method, path, fn) => x.route(method, path, async (req, res, ctx) => {
    const uid = authorize(x, req, ctx, 'futures');
    if (!uid) return;
    forUser(uid);
    engine.sweep();
    await fn(req, res, ctx, uid);
  }, { host });
  const q = (ctx, k) => ctx.query.get(k) || undefined;
  const range = (ctx) => ({ market_id: q(ctx, 'market_id'), from: q(ctx, 'from'), to: q(ctx, 'to'), limit: q(ctx, 'limit'), offset: q(ctx, 'offset') });

  route('GET', `${F}/account`, (req, res, ctx, uid) => answer(ctx, () => engine.accountAnswer(uid, acctOf(req))));
  route('GET', `${F}/positions`, (req, res, ctx, uid) => answer(ctx, () => ({ positions: engine.positions(uid, acctOf(req)) })));
  route('GET', `${F}/orders`, (req, res, ctx, uid) => answer(ctx, () => ({
    orders: engine.orders(uid, acctOf(req), { status: q(ctx, 'status'), ...range(ctx) }),
  })));
  route('POST', `${F}/orders`, async (req, res, ctx, uid) => {
    const k = x.knobs.engine || {};
    if (k.busy && (k.busy.times ?? 1) > 0) {
      k.busy.times = (k.busy.times ?? 1) - 1;
      return ctx.json(422, { errors: ['market.order.already_being_placed'], error: 'order is already being placed' });
    }
    if (k.refuse && (k.refuse.times ?? 1) > 0) {
      k.refuse.times = (k.refuse.times ?? 1) - 1;
      return ctx.json(422, { errors: ['market.order.refused'], error: 'market.order.refused' });
    }
    const b = body(ctx);
    if (!b) return ctx.json(400, { errors: ['bad json'] });
    let order;
    try { order = engine.place(uid, acctOf(req), b); } catch (e) {
      if (e && e.status) return ctx.json(e.status, e.body);
      throw e;
    }
    if (k.answer && (k.answer.times ?? 1) > 0) {
      k.answer.times = (k.answer.times ?? 1) - 1;
      if (await x.fault(String(k.answer.fault), req, res)) return;
    }
    ctx.json(201, order);
  });
  route('DELETE', /^\/api\/v2\/futures\/orders\/([^/]+)$/, (req, res, ctx, uid) => {
    const k = x.knobs.engine || {};
    if (k.cancelRefuse && (k.cancelRefuse.times ?? 1) > 0) {
      k.cancelRefuse.times = (k.cancelRefuse.times ?? 1) - 1;
      return ctx.json(422, { errors: ['market.order.cancel_refused'], error: 'market.order.cancel_refused' });
    }
    answer(ctx, () => engine.cancel(uid, acctOf(req), decodeURIComponent(ctx.match[1])));
  });
  route('POST', `${F}/orders/cancel_all`, (req, res, ctx, uid) => answer(ctx, () => engine.cancelAll(uid, acctOf(req))));
  route('POST', `${F}/leverage`, (req, res, ctx, uid) => { const b = body(ctx) || {}; answer(ctx, () => engine.setLeverage(uid, acctOf(req), b.market_id, b.leverage)); });
  route('POST', `${F}/margin_mode`, (req, res, ctx, uid) => { const b = body(ctx) || {}; answer(ctx, () => engine.setMarginMode(uid, acctOf(req), b.market_id, b.mode)); });
  route('GET', `${F}/preferences`, (req, res, ctx, uid) => answer(ctx, () => engine.preference(uid, acctOf(req), q(ctx, 'market_id'))));
  route('GET', `${F}/position_mode`, (req, res, ctx, uid) => answer(ctx, () => engine.positionMode(uid, acctOf(req))));
  route('POST', `${F}/position_mode`, (req, res, ctx, uid) => { const b = body(ctx) || {}; answer(ctx, () => engine.positionMode(uid, acctOf(req), b.mode)); });
  route('POST', `${F}/positions/close_by`, (req, res, ctx, uid) => answer(ctx, () => engine.closeBy(uid, acctOf(req), body(ctx) || {})));
  route('GET', `${F}/trades`, (req, res, ctx, uid) => answer(ctx, () => ({ trades: engine.trades(uid, acctOf(req), range(ctx)) })));
  route('GET', `${F}/positions/history`, (req, res, ctx, uid) => answer(ctx, () => ({ positions: engine.positionHistory(uid, acctOf(req), range(ctx)) })));
  route('GET', `${F}/ledger/funding`, (req, res, ctx, uid) => answer(ctx, () => engine.ledger(uid, acctOf(req), 'funding', { ...range(ctx), cursor: q(ctx, 'cursor') })));
  route('GET', `${F}/ledger/transfers`, (req, res, ctx, uid) => answer(ctx, () => ({ transfers: engine.transfersOf(uid, acctOf(req), range(ctx)) })));
  route('GET', `${F}/statement`, (req, res, ctx, uid) => answer(ctx, () => ({ rows: engine.statement(uid, acctOf(req), range(ctx)) })));
  route('GET', `${F}/ledger/fees`, (req, res, ctx, uid) => answer(ctx, () => engine.ledger(uid, acctOf(req), 'fees', { ...range(ctx), cursor: q(ctx, 'cursor') })));

  // Sub-accounts.
  route('GET', `${F}/accounts`, (req, res, ctx, uid) => answer(ctx, () => ({ accounts: engine.listAccounts(uid, q(ctx, 'status')) })));
  route('POST', `${F}/accounts`, (req, res, ctx, uid) => answer(ctx, () => engine.createAccount(uid, (body(ctx) || {}).label), 201));
  route('POST', `${F}/accounts/transfer`, (req, res, ctx, uid) => answer(ctx, () => engine.transfer(uid, body(ctx) || {})));
  route('PATCH', /^\/api\/v2\/futures\/accounts\/([^/]+)$/, (req, res, ctx, uid) => answer(ctx, () => engine.renameAccount(uid, decodeURIComponent(ctx.match[1]), (body(ctx) || {}).label)));
  route('POST', /^\/api\/v2\/futures\/accounts\/([^/]+)\/close$/, (req, res, ctx, uid) => answer(ctx, () => engine.closeAccount(uid, decodeURIComponent(ctx.match[1]))));

  // Spot: balances and open orders (none).
  x.route('GET', `${P}/account/balances`, async (req, res, ctx) => {
    if (!authorize(x, req, ctx, 'peatio')) return;
    const k = x.knobs.engine || {};
    if (k.balances && await x.fault(String(k.balances), req, res)) return;
    ctx.json(200, [{ currency: 'usdt', balance: '2500.00', locked: '0' }, { currency: 'btc', balance: '0.05', locked: '0' }]);
  }, { host });
  x.route('GET', `${P}/market/orders`, (req, res, ctx) => {
    if (!authorize(x, req, ctx, 'peatio')) return;
    ctx.json(200, []);
  }, { host });

  // Staking: no stakes.
  x.route('GET', '/api/v1/stakes/active', (req, res, ctx) => {
    if (!authorize(x, req, ctx, 'stakes')) return;
    ctx.json(200, { data: [] });
  }, { host });

  // Test controls.
  const tbody = (ctx) => body(ctx) || {};
  x.route('POST', '/__test/engine/price', (req, res, ctx) => {
    const b = tbody(ctx);
    if (!b.market) return ctx.json(400, { error: 'need a market' });
    if (b.bid == null && b.ask == null && b.mark == null) overrides.delete(b.market);
    else {
      const base = quote(b.market) || {};
      overrides.set(b.market, { bid: Number(b.bid ?? base.bid), ask: Number(b.ask ?? base.ask), mark: Number(b.mark ?? base.mark), last: Number(b.last ?? b.mark ?? base.last) });
    }
    engine.sweep();
    engine.markMoved(b.market);
    ctx.json(200, overrides.get(b.market) || null);
  });
  x.route('POST', '/__test/engine/fill', (req, res, ctx) => {
    const b = tbody(ctx);
    answer(ctx, () => engine.fillResting(forUser(b.uid || TEST_USER.uid), b.account || 'main', b.order_id, b.quantity));
  });
  x.route('POST', '/__test/engine/funding', (req, res, ctx) => {
    const b = tbody(ctx);
    engine.funding(b.market, b.rate);
    ctx.json(200, { ok: true });
  });
  x.route('POST', '/__test/engine/history', (req, res, ctx) => {
    const b = tbody(ctx);
    answer(ctx, () => engine.seedHistory(forUser(b.uid || TEST_USER.uid), b.account || 'main', b));
  });
  x.route('POST', '/__test/engine/mode', (req, res, ctx) => {
    const b = tbody(ctx);
    const a = engine.accountOf(forUser(b.uid || TEST_USER.uid), b.account || 'main');
    a.positionMode = b.mode === 'hedge' ? 'hedge' : 'one_way';
    ctx.json(200, { mode: a.positionMode });
  });
  x.route('GET', '/__test/engine/orders', (req, res, ctx) => {
    const uid = forUser(ctx.query.get('uid') || TEST_USER.uid);
    answer(ctx, () => ({ orders: engine.orders(uid, ctx.query.get('account') || 'main', { limit: 1000 }) }));
  });
}
