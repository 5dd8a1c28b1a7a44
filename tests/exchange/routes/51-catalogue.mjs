// Canned answers for the REST catalogue's account paths: the futures
// account with positions and orders per sub-account ("X-Account-Id", none =
// the main account), spot balances and the notifications service.
// Private routes need a token minted for their service (50-identity.mjs).
//
// State: x.state.catalogue = {accounts: {uid: {acct: {positions, orders}}},
// orderSeq}. Knob catalogue.orderDelayMs delays the answer of POST /orders.

import { authorize } from './50-identity.mjs';

const F = '/api/v2/futures';
const P = '/api/v2/peatio';
const N = '/api/v2/notifications';

export const MARKETS = [
  { id: 'btcusdt-perp', base_currency: 'btc', quote_currency: 'usdt', min_price: '0.1', tick_size: '0.1', lot_size: '0.001', max_leverage: 100, state: 'enabled' },
  { id: 'ethusdt-perp', base_currency: 'eth', quote_currency: 'usdt', min_price: '0.01', tick_size: '0.01', lot_size: '0.01', max_leverage: 50, state: 'enabled' },
];

function seedAccount() {
  return {
    positions: [{ position_id: '7001', market_id: 'btcusdt-perp', side: 'long', size: '0.250', entry_price: '62000.0', mark_price: '64001.2', leverage: 10, margin_mode: 'cross', unrealized_pnl: '500.3', realized_pnl: '0', liquidation_price: '56000.0', status: 'open' }],
    orders: [],
  };
}

const st = (x) => (x.state.catalogue ||= { accounts: {}, orderSeq: 1000 });
function book(x, uid, req) {
  const acct = String(req.headers['x-account-id'] || 'main');
  const users = (st(x).accounts[uid] ||= {});
  return (users[acct] ||= acct === 'main' ? seedAccount() : { positions: [], orders: [] });
}
const json = (ctx) => { try { return JSON.parse(ctx.body.toString('utf8') || '{}'); } catch { return null; } };
const market = (id) => MARKETS.find((m) => m.id === id);

export default function register(x) {
  const host = 'api.veltra.ee';
  const route = (method, path, fn) => x.route(method, path, fn, { host });
  const priv = (service, fn) => async (req, res, ctx) => {
    const uid = authorize(x, req, ctx, service);
    if (uid) await fn(req, res, ctx, uid);
  };

  // Public market data: 52-market.mjs.

  // Futures account.
  route('GET', `${F}/account`, priv('futures', (req, res, ctx) => ctx.json(200, {
    balance: '10000.00', bonus_balance: '0', withdrawable: '9500.00', used_margin: '1550.00', order_margin: '0', unrealized_pnl: '500.30', available_balance: '8450.00', available_to_open: '84500.00',
  })));
  route('GET', `${F}/positions`, priv('futures', (req, res, ctx, uid) => ctx.json(200, { positions: book(x, uid, req).positions })));
  route('GET', `${F}/orders`, priv('futures', (req, res, ctx, uid) => {
    const status = ctx.query.get('status');
    const mk = ctx.query.get('market_id');
    let rows = book(x, uid, req).orders;
    if (status) rows = rows.filter((o) => o.status === status);
    if (mk) rows = rows.filter((o) => o.market_id === mk);
    ctx.json(200, { orders: rows.slice(Number(ctx.query.get('offset') || 0), Number(ctx.query.get('offset') || 0) + Number(ctx.query.get('limit') || 100)) });
  }));
  route('POST', `${F}/orders`, priv('futures', async (req, res, ctx, uid) => {
    const body = json(ctx);
    if (!body || !market(body.market_id)) return ctx.json(422, { errors: ['market.order.invalid_market'] });
    if (!['buy', 'sell'].includes(body.side) || !(Number(body.quantity) > 0)) return ctx.json(422, { errors: ['market.order.invalid_params'] });
    const delay = Number(x.knobs.catalogue?.orderDelayMs);
    if (delay > 0) await x.sleep(delay);
    const b = book(x, uid, req);
    const same = body.client_order_id && b.orders.find((o) => o.client_order_id === body.client_order_id);
    if (same) return ctx.json(201, same);
    const order = { id: String(++st(x).orderSeq), status: 'open', created_at: Math.floor(Date.now() / 1000), filled_quantity: '0', ...body };
    b.orders.push(order);
    ctx.json(201, order);
  }));
  route('DELETE', /^\/api\/v2\/futures\/orders\/([^/]+)$/, priv('futures', (req, res, ctx, uid) => {
    const b = book(x, uid, req);
    const o = b.orders.find((v) => v.id === decodeURIComponent(ctx.match[1]));
    if (!o) return ctx.json(404, { errors: ['market.order.not_found'] });
    o.status = 'cancelled';
    ctx.json(200, o);
  }));
  route('POST', `${F}/orders/cancel_all`, priv('futures', (req, res, ctx, uid) => {
    const open = book(x, uid, req).orders.filter((o) => o.status === 'open');
    for (const o of open) o.status = 'cancelled';
    ctx.json(200, { cancelled: open.length });
  }));
  route('POST', `${F}/leverage`, priv('futures', (req, res, ctx) => {
    const body = json(ctx) || {};
    if (!market(body.market_id) || !(Number(body.leverage) >= 1)) return ctx.json(422, { errors: ['futures.leverage.invalid'] });
    ctx.json(200, { market_id: body.market_id, leverage: body.leverage });
  }));
  route('GET', `${F}/trades`, priv('futures', (req, res, ctx) => ctx.json(200, { trades: [] })));

  // Spot account.
  route('GET', `${P}/account/balances`, priv('peatio', (req, res, ctx) => ctx.json(200, [{ currency: 'usdt', balance: '2500.00', locked: '0' }, { currency: 'btc', balance: '0.05', locked: '0' }])));

  // Notifications.
  route('GET', N, priv('notifications', (req, res, ctx) => ctx.json(200, { notifications: [
    { id: 1, title: 'Order filled', body: 'BTCUSDT-PERP buy 0.010' },
    { id: 2, title: 'Lucky wheel', body: 'Spin to win' },
  ] })));
  route('GET', `${N}/unread_count`, priv('notifications', (req, res, ctx) => ctx.json(200, { unread: 1 })));
}
