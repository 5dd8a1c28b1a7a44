// Market and notification streams of the stand-in, fed by the market
// simulator of 52-market.mjs (tests/exchange/sim/market.mjs), the same one
// the REST market data come from.
//
// Market socket "/api/v2/ranger/ws" (stream host, gateway hosts): text frames
// {"event":"subscribe"|"unsubscribe","streams":[...]} answered with
// {"success":{"message":"subscribed"|"unsubscribed","streams":[...]}}; "ping"
// answered "pong"; stream messages {"<stream>": payload}, one stream a frame.
// Public streams: global.tickers (every second), <market>.ticker, .trades,
// .ob-snap (sent once on subscribe), .ob-inc, .kline-1 (every simulator step).
// Private streams (futures_*, liq_warning) only with a valid "jwt" query,
// else {"error":{"message":"unauthorized","streams":[...]}}. A query
// "flood=N" adds N messages a second of book increments and trades of the
// subscribed markets, from a private simulator (benchmarks) whose book
// snapshots that socket then gets.
//
// Notifications socket "/api/v2/notifications/ws?token=T": needs a valid
// token (else closed 4401 "unauthorized"); ignores "ping"; sends what
// POST /__test/streams/notify {payload} gives it.
//
// A token is valid when the identity service (50-identity.mjs) signed it for
// the service the socket belongs to ("barong" for the market socket's
// private streams, "notifications" for the notifications socket) and it has
// not expired.
//
// Knobs under "streams" (POST /__ctl/knobs {"streams": {...}}):
//   silent: true       nothing is sent, not even "pong", while set
//   noPong: true       pings go unanswered, data still flows
//   drop: true         once: every stream socket is cut without a close frame
//   close: {code, reason}  once: every stream socket is closed with it
//   tickMs: N          simulator step (default 250 ms)
//   pace: {market, book, trades}  besides the steps above, that market steps
//                      `book` times a second (one book increment each) and makes about
//                      `trades` trades a second (benchmarks); `market` may be a
//                      list of markets, each paced alike
// POST /__test/streams/push {stream, payload} sends a message to every market
// socket subscribed to that stream (private ones only to signed-in sockets);
// x.pushPrivate(uid, stream, payload) sends one to that user's sockets only.
// State: x.state.streams = {opened, subscribes: [[stream...]...], closes:
// [{code, reason, path}...]} (the codes and reasons clients closed with).

import { createMarketSim } from '../sim/market.mjs';
import { authorize } from './50-identity.mjs';

const STREAM_HOSTS = ['ws.veltra.ee', /^gw\d+\.veltra\.ee$/, 'edge.veltra-mesh.example', 'localhost', '127.0.0.1'];
const PRIVATE = /^(futures_|liq_warning$)/;
const KEEP = 50;

export default function register(x) {
  // The uid of a token the identity service minted for `service`, else null.
  const verify = (tok, service) => (tok
    ? authorize(x, { headers: { authorization: `Bearer ${tok}` } }, { json() {} }, service) || null
    : null);
  const knobs = () => x.knobs.streams || {};
  const record = () => (x.state.streams ||= { opened: 0, subscribes: [], closes: [] });
  const keep = (list, v) => { list.push(v); if (list.length > KEEP) list.splice(0, list.length - KEEP); };

  // The simulator is the one the REST answers come from (52-market.mjs).
  const sim = () => x.marketSim();

  const market = new Set();
  const notif = new Set();
  // Every simulator message (steps, moved prices) goes to the sockets subscribed to its stream.
  x.marketListeners ||= new Set();
  // A flood socket hears its own simulator's books and trades only.
  const own = (c, stream) => c.floodSim && /\.(ob-inc|ob-snap|trades)$/.test(stream);
  x.marketListeners.add((stream, payload) => {
    for (const c of market) if (c.subs.has(stream) && !own(c, stream)) send(c, { [stream]: payload });
  });

  const send = (c, obj) => {
    if (knobs().silent || c.ws.readyState !== 1) return;
    c.ws.send(typeof obj === 'string' ? obj : JSON.stringify(obj));
  };

  // One loop steps the simulator while any market socket is open.
  let loop = null;
  let lastStep = 0;
  let lastTickers = 0;
  const paced = { key: null, ids: [], t0: 0, sent: 0 };
  function step() {
    const k = knobs();
    const now = Date.now();
    for (const [set, name] of [[market, 'market'], [notif, 'notif']]) {
      if (k.drop) for (const c of set) c.ws.terminate();
      if (k.close) for (const c of set) c.ws.close(Number(k.close.code) || 1000, String(k.close.reason || ''));
      if (name === 'notif') { delete k.drop; delete k.close; }
    }
    const pace = k.pace;
    const ids = pace ? [].concat(pace.market).filter((id) => sim().has(id)) : [];
    if (ids.length) {
      const rate = Math.max(1, Math.min(1000, Number(pace.book) || 100));
      if (paced.key !== JSON.stringify(pace)) {
        if (paced.key) for (const id of paced.ids) if (sim().has(id)) sim().tradeOdds(id, null);
        Object.assign(paced, { key: JSON.stringify(pace), ids, t0: now, sent: 0 });
        for (const id of ids) sim().tradeOdds(id, Math.min(1, (Number(pace.trades) || 0) / rate));
      }
      const due = Math.floor(((now - paced.t0) * rate) / 1000) - paced.sent;
      for (let i = 0; i < Math.min(due, 50); i++) for (const id of ids) sim().stepMarket(id, 0);
      paced.sent += due;
    } else if (paced.key) {
      for (const id of paced.ids) if (sim().has(id)) sim().tradeOdds(id, null);
      paced.key = null;
    }
    const tickMs = Math.max(20, Number(k.tickMs) || 250);
    if (now - lastStep >= tickMs) {
      if (!x.knobs.market?.frozen) sim().step(now - lastStep);
      lastStep = now;
      if (now - lastTickers >= 1000) {
        lastTickers = now;
        const tickers = sim().globalTickers();
        for (const c of market) if (c.subs.has('global.tickers')) send(c, { 'global.tickers': tickers });
      }
    }
  }
  const ensureLoop = () => {
    if (loop) return;
    lastStep = Date.now();
    loop = setInterval(step, 20);
  };
  const maybeStop = () => {
    if (!market.size && !notif.size && loop) { clearInterval(loop); loop = null; }
  };

  function onMarket(ws, req, ctx) {
    const c = { ws, subs: new Set(), user: verify(ctx.query.get('jwt'), 'barong'), flood: null };
    market.add(c);
    record().opened += 1;
    ensureLoop();
    const rate = Math.min(50000, Number(ctx.query.get('flood')) || 0);
    if (rate > 0) startFlood(c, rate);
    ws.on('message', (data, isBinary) => {
      if (isBinary) return;
      const text = data.toString('utf8');
      if (text === 'ping') { if (!knobs().noPong) send(c, 'pong'); return; }
      let msg;
      try { msg = JSON.parse(text); } catch { return; }
      if (!msg || !Array.isArray(msg.streams)) return;
      const names = msg.streams.map(String);
      if (msg.event === 'subscribe') {
        keep(record().subscribes, names);
        const ok = [];
        const denied = [];
        for (const s of names) (PRIVATE.test(s) && !c.user ? denied : ok).push(s);
        for (const s of ok) c.subs.add(s);
        if (ok.length) send(c, { success: { message: 'subscribed', streams: ok } });
        if (denied.length) send(c, { error: { message: 'unauthorized', streams: denied } });
        for (const s of ok) {
          const m = /^(.+)\.ob-snap$/.exec(s);
          // A flood socket's books come from its own simulator, so its snapshots and increments agree.
          const src = c.floodSim || sim();
          if (m && src.has(m[1])) send(c, { [s]: src.snapshot(m[1]) });
          if (s === 'futures_balance' && c.user) send(c, { futures_balance: { currency: 'usdt', balance: '25000.00', available: '23950.00', account_id: null } });
        }
      } else if (msg.event === 'unsubscribe') {
        for (const s of names) c.subs.delete(s);
        send(c, { success: { message: 'unsubscribed', streams: names } });
      }
    });
    ws.on('close', (code, reason) => {
      market.delete(c);
      if (c.flood) clearInterval(c.flood);
      keep(record().closes, { code, reason: reason.toString('utf8'), path: 'ranger' });
      maybeStop();
    });
    ws.on('error', () => {});
  }

  // Book increments and trades at a fixed rate, for throughput measurements.
  function startFlood(c, rate) {
    const own = createMarketSim({ seed: 7, start: Date.now() });
    c.floodSim = own;
    let sent = 0;
    const t0 = Date.now();
    let pending = [];
    c.flood = setInterval(() => {
      const due = Math.floor(((Date.now() - t0) * rate) / 1000) - sent;
      const ids = [...c.subs].map((s) => /^(.+)\.(ob-inc|trades)$/.exec(s)).filter(Boolean).map((m) => m[1]).filter((id) => own.has(id));
      if (!ids.length) { sent += due; return; }
      for (let i = 0; i < due; i++) {
        if (!pending.length) {
          for (const id of ids) pending.push(...own.stepMarket(id, 1000 / rate).filter(([s]) => c.subs.has(s)));
          if (!pending.length) { pending = [[ids[0] + '.trades', { trades: own.trades(ids[0]).slice(0, 1) }]]; }
        }
        const [s, p] = pending.shift();
        send(c, { [s]: p });
      }
      sent += due;
    }, 10);
  }

  function onNotif(ws, req, ctx) {
    const user = verify(ctx.query.get('token'), 'notifications');
    if (!user) { ws.close(4401, 'unauthorized'); return; }
    const c = { ws, user };
    notif.add(c);
    record().opened += 1;
    ensureLoop();
    ws.on('message', () => { /* "ping" keeps the line warm; nothing is answered */ });
    ws.on('close', (code, reason) => {
      notif.delete(c);
      keep(record().closes, { code, reason: reason.toString('utf8'), path: 'notifications' });
      maybeStop();
    });
    ws.on('error', () => {});
  }

  x.ws('/api/v2/ranger/ws', onMarket, { host: STREAM_HOSTS });
  x.ws('/api/v2/notifications/ws', onNotif, { host: STREAM_HOSTS });

  const body = (ctx) => {
    try { return JSON.parse(ctx.body.toString('utf8') || '{}'); } catch { throw Object.assign(new Error('bad json'), { status: 400 }); }
  };
  x.route('POST', '/__test/streams/push', (req, res, ctx) => {
    const { stream, payload } = body(ctx);
    if (typeof stream !== 'string' || !stream) return ctx.json(400, { error: 'need a stream' });
    let n = 0;
    for (const c of market) {
      if (!c.subs.has(stream) || (PRIVATE.test(stream) && !c.user)) continue;
      send(c, { [stream]: payload });
      n += 1;
    }
    return ctx.json(200, { sent: n });
  });
  // A private message for one user's market sockets (the order engine's events).
  x.pushPrivate = (uid, stream, payload) => {
    for (const c of market) if (c.user === uid && c.subs.has(stream)) send(c, { [stream]: payload });
  };
  x.route('POST', '/__test/streams/notify', (req, res, ctx) => {
    const { payload } = body(ctx);
    for (const c of notif) send(c, payload);
    return ctx.json(200, { sent: notif.size });
  });
}
