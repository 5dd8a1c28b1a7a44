// Public market data of the stand-in, answered from the market simulator
// (tests/exchange/sim/market.mjs) that also feeds the streams (60-streams.mjs):
// market lists with leverage bands and fees, tickers, order-book snapshots
// carrying the stream's sequence number, trades, candles in any interval
// ("interval=1m|5m|15m|1h|4h|1d|1w" or "period=<minutes>"), currencies with
// icons, market icons and the market calendar.
//
// x.marketSim() is the simulator in use; x.marketListeners is a set of
// fn(stream, payload) that hear every message it makes. POST /__ctl/reset
// makes a fresh one from the same seed.
//
// Knobs under "market" (POST /__ctl/knobs {"market": {...}}):
//   frozen: true   the simulator does not step (prices hold still)
//   hold: true     every market-data request is accepted and never answered
//                  while set (the answer goes out once the knob is cleared)
// POST /__test/market/price {market, price}: the market trades at that price
//   now, its book follows; the stream messages go to subscribers.
// POST /__test/market/step {ms, count}: count simulator steps of ms each.
import { createMarketSim, intervalMs } from '../sim/market.mjs';

const F = '/api/v2/futures';
const P = '/api/v2/peatio';
const H = '/api/v2/help';
export const SEED = 20260101;

export default function register(x) {
  const host = 'api.veltra.ee';
  x.marketListeners ||= new Set();
  let sim;
  const make = () => {
    sim = createMarketSim({ seed: SEED, start: Date.now() });
    sim.onChange((stream, payload) => { for (const fn of x.marketListeners) fn(stream, payload); });
  };
  make();
  x.onReset(make);
  x.marketSim = () => sim;

  const held = async (req) => {
    while (x.knobs.market?.hold) {
      if (req.socket.destroyed) return true;
      await x.sleep(50);
    }
    return req.socket.destroyed;
  };
  const route = (path, fn) => x.route('GET', path, async (req, res, ctx) => {
    if (await held(req)) return;
    try {
      ctx.json(200, fn(ctx), { 'Cache-Control': 'no-store' });
    } catch (e) {
      ctx.json(e.status || 500, { errors: [e.message] });
    }
  }, { host });
  const limit = (ctx, name, dflt, max) => Math.max(1, Math.min(max, Number(ctx.query.get(name)) || dflt));
  const interval = (ctx) => {
    const ms = intervalMs(ctx.query.get('interval') ?? ctx.query.get('period') ?? '1');
    if (!ms) throw Object.assign(new Error('market.kline.invalid_interval'), { status: 422 });
    return ms;
  };
  const id = (ctx) => decodeURIComponent(ctx.match[1]);

  route(`${F}/public/markets`, () => sim.rest.futuresMarkets());
  route(/^\/api\/v2\/futures\/public\/markets\/([^/]+)$/, (ctx) => sim.rest.futuresMarket(id(ctx)));
  route(/^\/api\/v2\/futures\/public\/markets\/([^/]+)\/ticker$/, (ctx) => sim.rest.futuresTicker(id(ctx)));
  route(/^\/api\/v2\/futures\/public\/markets\/([^/]+)\/orderbook$/, (ctx) => sim.rest.orderbook(id(ctx), limit(ctx, 'asks_limit', 50, 200)));
  route(/^\/api\/v2\/futures\/public\/markets\/([^/]+)\/trades$/, (ctx) => sim.rest.restTrades(id(ctx), limit(ctx, 'limit', 24, 50)));
  route(/^\/api\/v2\/futures\/public\/markets\/([^/]+)\/klines$/, (ctx) => sim.rest.klines(id(ctx), interval(ctx), limit(ctx, 'limit', 120, 1000)));
  route(/^\/api\/v2\/futures\/public\/markets\/([^/]+)\/leverage_tiers$/, (ctx) => sim.rest.leverageTiers(id(ctx)));

  route(`${P}/public/markets`, () => sim.rest.spotMarkets());
  route(`${P}/public/markets/tickers`, () => sim.rest.spotTickers());
  route(/^\/api\/v2\/peatio\/public\/markets\/([^/]+)\/order-book$/, (ctx) => sim.rest.spotOrderbook(id(ctx), limit(ctx, 'asks_limit', 50, 200)));
  route(/^\/api\/v2\/peatio\/public\/markets\/([^/]+)\/trades$/, (ctx) => sim.rest.spotTrades(id(ctx), limit(ctx, 'limit', 24, 50)));
  route(/^\/api\/v2\/peatio\/public\/markets\/([^/]+)\/k-line$/, (ctx) => sim.rest.spotKlines(id(ctx), interval(ctx) / 60000, limit(ctx, 'limit', 120, 1000)));
  route(`${P}/public/currencies`, () => sim.rest.currencies());

  route(`${H}/market-icons`, () => sim.rest.marketIcons());
  route(`${H}/market-calendar`, () => ({ markets: {} }));

  const body = (ctx) => {
    try { return JSON.parse(ctx.body.toString('utf8') || '{}'); } catch { throw Object.assign(new Error('bad json'), { status: 400 }); }
  };
  x.route('POST', '/__test/market/price', (req, res, ctx) => {
    const { market, price } = body(ctx);
    if (!sim.has(market) || !(Number(price) > 0)) return ctx.json(400, { error: 'need a known market and a price above 0' });
    sim.movePrice(market, Number(price));
    return ctx.json(200, { market, price: sim.price(market), bestBid: sim.bestBid(market), bestAsk: sim.bestAsk(market) });
  });
  x.route('POST', '/__test/market/step', (req, res, ctx) => {
    const { ms = 250, count = 1 } = body(ctx);
    for (let i = 0; i < Math.min(10000, Number(count) || 1); i++) sim.step(Math.max(1, Number(ms) || 250));
    return ctx.json(200, { now: sim.now, prices: Object.fromEntries(sim.markets.map((m) => [m, sim.price(m)])) });
  });
}
