// Answers for measuring the page's bridged fetch beside the web view's own:
// both may read them, since they allow any origin.
//   GET /__bridge/small        a small JSON answer
//   GET /__bridge/big?size=N   N bytes (default 5 MiB), one buffer
import { textBody } from './00-base.mjs';

const CORS = { 'Access-Control-Allow-Origin': '*', 'Cache-Control': 'no-store' };

export default function register(x) {
  const small = Buffer.from(JSON.stringify({ ok: true, time: 0, market: 'btcusdt-perp', last: '64000.1' }));
  const big = new Map();
  x.route('GET', '/__bridge/small', (req, res, ctx) => ctx.send(200, small, { 'Content-Type': 'application/json', ...CORS }));
  x.route('GET', '/__bridge/big', (req, res, ctx) => {
    const size = Math.min(Number(ctx.query.get('size') ?? 5 * 1024 * 1024) || 0, 64 * 1024 * 1024);
    if (!big.has(size)) big.set(size, textBody(size));
    ctx.send(200, big.get(size), { 'Content-Type': 'application/octet-stream', ...CORS });
  });
}
