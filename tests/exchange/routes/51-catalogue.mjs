// Canned answers for the REST catalogue's paths: the notifications service
// (public market data come from the market simulator, 52-market.mjs; the
// futures account, its orders and positions, and spot balances are the order
// engine's, 48-account.mjs). Private routes need a token minted for their
// service (50-identity.mjs).

import { authorize } from './50-identity.mjs';

const N = '/api/v2/notifications';

export default function register(x) {
  const host = 'api.veltra.ee';
  const route = (method, path, fn) => x.route(method, path, fn, { host });
  const priv = (service, fn) => async (req, res, ctx) => {
    const uid = authorize(x, req, ctx, service);
    if (uid) await fn(req, res, ctx, uid);
  };

  // Public market data: 52-market.mjs.

  // Notifications.
  route('GET', N, priv('notifications', (req, res, ctx) => ctx.json(200, { notifications: [
    { id: 1, title: 'Order filled', body: 'BTCUSDT-PERP buy 0.010' },
    { id: 2, title: 'Lucky wheel', body: 'Spin to win' },
  ] })));
  route('GET', `${N}/unread_count`, priv('notifications', (req, res, ctx) => ctx.json(200, { unread: 1 })));
}
