// Candles and chart layout storage.
//
// Candles: GET /api/v2/futures/public/markets/:id/klines (query "interval",
// a code such as "1m", "1h", "1d", or "period" in minutes; "limit", default
// 300, at most 1,500; "end_time" in ms) answers rows [time s, open, high,
// low, close, base volume] as decimal strings, oldest first, the last row
// being the current bucket. GET /api/v2/peatio/public/markets/:id/k-line
// ("period" minutes, "limit", "time_to" s) answers the same rows as records
// {time, open, high, low, close, volume}. Prices come from a seeded function
// of market, period and bucket, so every request agrees with every other.
// Candles of the markets named here are answered ahead of the market
// simulator's route (a before hook); the others' come from the simulator.
//
// Knobs (x.knobs.chart): klinesFail (a status, "reset" or "silent" for every
// candle request), klinesFailOnce (the same, for the next request only),
// klinesEmpty (answer []), klinesDelayMs, historyStartMs (no candle before it),
// gapFrom/gapTo (ms: buckets between them are missing).
//
// Layout storage, under the notifications service: /api/v2/notifications/charts/1.1/charts
// and /1.1/study_templates, query "client" and "chart" or "template", a
// notifications token. Every answer has one shape: {status: "ok", data} or,
// on a failure, {status: "error", message} with a 4xx status. data: the chart
// list [{id, name, symbol, resolution, timestamp}], one chart {id, name,
// content, symbol, resolution, timestamp}, the saved chart {id}; template list
// [{name}], one template {name, content}; deletes answer data null.
// State: x.state.charts = {uid: {client: {charts: Map, templates: Map, seq}}}.

import { authorize } from './50-identity.mjs';

const CODES = { '1m': 1, '3m': 3, '5m': 5, '15m': 15, '30m': 30, '1h': 60, '2h': 120, '4h': 240, '6h': 360, '12h': 720, '1d': 1440, '3d': 4320, '1w': 10080 };
const BASE = { 'btcusdt-perp': 64000, 'ethusdt-perp': 3100, btcusdt: 64000, ethusdt: 3100 };

// A number in [0, 1) from the bucket and market, the same on every call.
function noise(seed, i) {
  let h = (seed ^ Math.imul(i | 0, 0x9e3779b1)) >>> 0;
  h = Math.imul(h ^ (h >>> 16), 0x85ebca6b) >>> 0;
  h = Math.imul(h ^ (h >>> 13), 0xc2b2ae35) >>> 0;
  return ((h ^ (h >>> 16)) >>> 0) / 4294967296;
}
const seedOf = (s) => [...s].reduce((h, c) => (Math.imul(h, 31) + c.charCodeAt(0)) >>> 0, 7);

// The candle of bucket index i (bucket start = i × period) for a market.
export function candle(id, minutes, i) {
  const seed = seedOf(id + '|' + minutes);
  const base = BASE[id] || 100;
  const at = (k) => base * (1 + 0.03 * Math.sin(k / 53) + 0.01 * Math.sin(k / 7) + 0.004 * (noise(seed, k) - 0.5));
  const open = at(i - 1);
  const close = at(i);
  const high = Math.max(open, close) * (1 + 0.002 * noise(seed, i + 7e6));
  const low = Math.min(open, close) * (1 - 0.002 * noise(seed, i + 9e6));
  const volume = 1 + 20 * noise(seed, i + 3e6);
  return { time: i * minutes * 60, open, high, low, close, volume };
}

export function candles(id, minutes, { limit = 300, endMs = null, now = Date.now(), startMs = null, gap = null } = {}) {
  const p = minutes * 60_000;
  const last = Math.floor(Math.min(endMs == null ? now : endMs - 1, now) / p);
  const n = Math.max(0, Math.min(1500, limit));
  const out = [];
  for (let i = last; i > last - n * 3 && out.length < n; i--) {
    const t = i * p;
    if (startMs != null && t < startMs) break;
    if (gap && t >= gap[0] && t < gap[1]) continue;
    out.push(candle(id, minutes, i));
  }
  return out.reverse();
}

const dp = (v) => v.toFixed(v >= 1000 ? 1 : 2);
const st = (x) => (x.state.charts ||= {});

export default function register(x) {
  const host = 'api.veltra.ee';
  const knobs = () => x.knobs.chart || {};

  x.before(async (req, res, ctx) => {
    if (req.method !== 'GET') return false;
    const fut = /^\/api\/v2\/futures\/public\/markets\/([^/]+)\/klines$/.exec(ctx.path);
    const spot = !fut && /^\/api\/v2\/peatio\/public\/markets\/([^/]+)\/k-line$/.exec(ctx.path);
    if (!fut && !spot) return false;
    const k = knobs();
    if (k.klinesDelayMs) await x.sleep(k.klinesDelayMs);
    if (k.klinesFailOnce) {
      const f = k.klinesFailOnce;
      delete k.klinesFailOnce;
      if (x.fault(f, req, res)) return true;
    }
    if (k.klinesFail && x.fault(k.klinesFail, req, res)) return true;
    const id = decodeURIComponent((fut || spot)[1]);
    // Other markets' candles come from the market simulator (52-market.mjs).
    if (!(id in BASE)) return false;
    const q = ctx.query;
    const code = q.get('interval');
    const minutes = code != null ? CODES[code] : Number(q.get('period') || 5);
    if (!(minutes > 0)) { ctx.json(422, { errors: ['market.kline.invalid_period'] }); return true; }
    const limit = Number(q.get('limit') || 300);
    const end = fut ? q.get('end_time') : q.get('time_to');
    const endMs = end == null ? null : fut ? Number(end) : Number(end) * 1000;
    if (k.klinesEmpty) { ctx.json(200, []); return true; }
    const rows = candles(id, minutes, { limit, endMs, startMs: k.historyStartMs ?? null, gap: k.gapFrom != null ? [k.gapFrom, k.gapTo] : null });
    ctx.json(200, fut
      ? rows.map((c) => [c.time, dp(c.open), dp(c.high), dp(c.low), dp(c.close), c.volume.toFixed(4)])
      : rows.map((c) => ({ time: c.time, open: dp(c.open), high: dp(c.high), low: dp(c.low), close: dp(c.close), volume: c.volume.toFixed(4) })));
    return true;
  });

  // ---- layout storage ----
  const ok = (ctx, data) => ctx.json(200, { status: 'ok', data });
  const bad = (ctx, status, message) => ctx.json(status, { status: 'error', message });
  const space = (uid, client) => {
    const users = (st(x)[uid] ||= {});
    return (users[client] ||= { charts: new Map(), templates: new Map(), seq: 0 });
  };
  const body = (ctx) => { try { return JSON.parse(ctx.body.toString('utf8') || '{}'); } catch { return null; } };
  const ROOT = '/api/v2/notifications/charts/1.1';

  x.route('*', `${ROOT}/charts`, (req, res, ctx) => {
    const uid = authorize(x, req, ctx, 'notifications');
    if (!uid) return;
    const client = ctx.query.get('client');
    if (!client) return bad(ctx, 400, 'client missing');
    const sp = space(uid, client);
    const id = ctx.query.get('chart');
    if (req.method === 'GET') {
      if (id == null) return ok(ctx, [...sp.charts.values()].map(({ content: _c, ...meta }) => meta));
      const c = sp.charts.get(String(id));
      return c ? ok(ctx, c) : bad(ctx, 404, 'chart not found');
    }
    if (req.method === 'POST') {
      const b = body(ctx);
      if (!b || typeof b.name !== 'string' || !b.name || typeof b.content !== 'string') return bad(ctx, 400, 'name and content wanted');
      const key = id != null ? String(id) : String(++sp.seq);
      if (id != null && !sp.charts.has(key)) return bad(ctx, 404, 'chart not found');
      sp.charts.set(key, { id: key, name: b.name, content: b.content, symbol: b.symbol ?? null, resolution: b.resolution ?? null, timestamp: Math.floor(Date.now() / 1000) });
      return ok(ctx, { id: key });
    }
    if (req.method === 'DELETE') {
      if (id == null || !sp.charts.delete(String(id))) return bad(ctx, 404, 'chart not found');
      return ok(ctx, null);
    }
    return bad(ctx, 405, 'method');
  }, { host });

  x.route('*', `${ROOT}/study_templates`, (req, res, ctx) => {
    const uid = authorize(x, req, ctx, 'notifications');
    if (!uid) return;
    const client = ctx.query.get('client');
    if (!client) return bad(ctx, 400, 'client missing');
    const sp = space(uid, client);
    const name = ctx.query.get('template');
    if (req.method === 'GET') {
      if (name == null) return ok(ctx, [...sp.templates.keys()].map((n) => ({ name: n })));
      const t = sp.templates.get(name);
      return t ? ok(ctx, t) : bad(ctx, 404, 'template not found');
    }
    if (req.method === 'POST') {
      const b = body(ctx);
      if (!b || typeof b.name !== 'string' || !b.name || typeof b.content !== 'string') return bad(ctx, 400, 'name and content wanted');
      sp.templates.set(b.name, { name: b.name, content: b.content });
      return ok(ctx, null);
    }
    if (req.method === 'DELETE') {
      if (name == null || !sp.templates.delete(name)) return bad(ctx, 404, 'template not found');
      return ok(ctx, null);
    }
    return bad(ctx, 405, 'method');
  }, { host });
}
