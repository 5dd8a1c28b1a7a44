// Canned answers for the REST catalogue's paths: public market data and the
// notifications service (the futures account, its orders and positions, and
// spot balances are the order engine's, 48-account.mjs). Private routes need
// a token minted for their service (50-identity.mjs).

import { authorize } from './50-identity.mjs';

const F = '/api/v2/futures';
const P = '/api/v2/peatio';
const N = '/api/v2/notifications';

export const MARKETS = [
  { id: 'btcusdt-perp', base_currency: 'btc', quote_currency: 'usdt', min_price: '0.1', tick_size: '0.1', lot_size: '0.001', max_leverage: 100, state: 'enabled' },
  { id: 'ethusdt-perp', base_currency: 'eth', quote_currency: 'usdt', min_price: '0.01', tick_size: '0.01', lot_size: '0.01', max_leverage: 50, state: 'enabled' },
];
const TICKERS = { 'btcusdt-perp': { last: '64000.5', mark_price: '64001.2', index_price: '64000.9', volume: '1234.5' }, 'ethusdt-perp': { last: '3100.25', mark_price: '3100.3', index_price: '3100.1', volume: '9876.5' } };

const market = (id) => MARKETS.find((m) => m.id === id);

export default function register(x) {
  const host = 'api.veltra.ee';
  const route = (method, path, fn) => x.route(method, path, fn, { host });
  const priv = (service, fn) => async (req, res, ctx) => {
    const uid = authorize(x, req, ctx, service);
    if (uid) await fn(req, res, ctx, uid);
  };

  // Public market data.
  route('GET', `${F}/public/markets`, (req, res, ctx) => ctx.json(200, MARKETS));
  route('GET', /^\/api\/v2\/futures\/public\/markets\/([^/]+)(\/ticker|\/orderbook|\/trades|\/klines|\/leverage_tiers)?$/, (req, res, ctx) => {
    const m = market(decodeURIComponent(ctx.match[1]));
    if (!m) return ctx.json(404, { errors: ['market.not_found'] });
    const t = TICKERS[m.id];
    switch (ctx.match[2]) {
      case '/ticker': return ctx.json(200, { market_id: m.id, ...t });
      case '/orderbook': {
        const n = Math.min(Number(ctx.query.get('asks_limit') || 50), 5);
        const px = Number(t.last);
        const lv = (i, s) => [(px + s * (i + 1) * Number(m.tick_size)).toFixed(2), '1.5'];
        return ctx.json(200, { asks: Array.from({ length: n }, (_, i) => lv(i, 1)), bids: Array.from({ length: n }, (_, i) => lv(i, -1)) });
      }
      case '/trades': return ctx.json(200, [{ id: 1, price: t.last, amount: '0.01', taker_type: 'buy', created_at: Math.floor(Date.now() / 1000) }]);
      case '/klines': return ctx.json(200, [[Math.floor(Date.now() / 1000) - 300, t.last, t.last, t.last, t.last, '1']]);
      case '/leverage_tiers': return ctx.json(200, [{ tier: 1, max_leverage: m.max_leverage, notional_cap: '1000000' }]);
      default: return ctx.json(200, m);
    }
  });
  route('GET', `${P}/public/markets`, (req, res, ctx) => ctx.json(200, [{ id: 'btcusdt', base_unit: 'btc', quote_unit: 'usdt' }]));
  route('GET', `${P}/public/markets/tickers`, (req, res, ctx) => ctx.json(200, { btcusdt: { ticker: { last: '64000.1' } } }));
  route('GET', `${P}/public/currencies`, (req, res, ctx) => ctx.json(200, [{ id: 'usdt', name: 'Tether' }, { id: 'btc', name: 'Bitcoin' }]));

  // Notifications.
  route('GET', N, priv('notifications', (req, res, ctx) => ctx.json(200, { notifications: [
    { id: 1, title: 'Order filled', body: 'BTCUSDT-PERP buy 0.010' },
    { id: 2, title: 'Lucky wheel', body: 'Spin to win' },
  ] })));
  route('GET', `${N}/unread_count`, priv('notifications', (req, res, ctx) => ctx.json(200, { unread: 1 })));
}
