// A page with the market model and the live market data over a fake clock,
// answered by the stand-in's market simulator: its REST answers for fetch
// and for synchronous requests, and a socket client that delivers what the
// test pushes (`ws.push(stream, payload)`, or every message of a simulator
// step with `ws.feed(messages)`).
import { openPage } from './page.mjs';
import { prepare } from './config.mjs';
import { intervalMs } from '../../exchange/sim/market.mjs';

const F = 'https://api.veltra.ee/api/v2/futures';
const P = 'https://api.veltra.ee/api/v2/peatio';

// The simulator's answer for a URL, or undefined when it has none.
export function simAnswer(sim, url) {
  const u = new URL(url);
  const q = (k, d) => (u.searchParams.has(k) ? Number(u.searchParams.get(k)) : d);
  const path = u.href.split('?')[0];
  const id = (re) => { const m = re.exec(path); return m && decodeURIComponent(m[1]); };
  let m;
  try {
    if (path === F + '/public/markets') return sim.rest.futuresMarkets();
    if (path === P + '/public/markets') return sim.rest.spotMarkets();
    if (path === P + '/public/markets/tickers') return sim.rest.spotTickers();
    if (path === P + '/public/currencies') return sim.rest.currencies();
    if (path.endsWith('/help/market-icons')) return sim.rest.marketIcons();
    if ((m = id(/\/futures\/public\/markets\/([^/]+)\/ticker$/))) return sim.rest.futuresTicker(m);
    if ((m = id(/\/futures\/public\/markets\/([^/]+)\/orderbook$/))) return sim.rest.orderbook(m, q('asks_limit', 50));
    if ((m = id(/\/futures\/public\/markets\/([^/]+)\/trades$/))) return sim.rest.restTrades(m, q('limit', 24));
    if ((m = id(/\/futures\/public\/markets\/([^/]+)\/klines$/))) return sim.rest.klines(m, intervalMs(u.searchParams.get('interval') || u.searchParams.get('period')), q('limit', 120));
    if ((m = id(/\/futures\/public\/markets\/([^/]+)\/leverage_tiers$/))) return sim.rest.leverageTiers(m);
    if ((m = id(/\/futures\/public\/markets\/([^/]+)$/))) return sim.rest.futuresMarket(m);
    if ((m = id(/\/peatio\/public\/markets\/([^/]+)\/order-book$/))) return sim.rest.spotOrderbook(m, q('asks_limit', 50));
    if ((m = id(/\/peatio\/public\/markets\/([^/]+)\/trades$/))) return sim.rest.spotTrades(m, q('limit', 24));
    if ((m = id(/\/peatio\/public\/markets\/([^/]+)\/k-line$/))) return sim.rest.spotKlines(m, q('period', 5), q('limit', 120));
  } catch {
    return undefined;
  }
  return undefined;
}

// Synchronous requests: `answer(url)` gives {status, body} (body a value, sent as JSON)
// or, with `hang: ms`, moves the page clock on by ms and ends with status 0.
function installXhr(win, clock, answer, log) {
  win.XMLHttpRequest = class {
    open(method, url, async) { this.method = method; this.url = url; this.async = async; this.headers = {}; }
    setRequestHeader(k, v) { this.headers[k] = v; }
    send() {
      log.push({ url: this.url, async: this.async, headers: this.headers });
      const a = answer(this.url) || { status: 404, body: { errors: ['no route'] } };
      if (a.hang) {
        clock.advance(a.hang);
        this.status = 0;
        this.responseText = '';
        return;
      }
      this.status = a.status;
      this.responseText = a.text ?? JSON.stringify(a.body);
    }
  };
}

function installWs(win) {
  const handlers = new Map();
  const opens = [];
  const ws = {
    handlers,
    subscribed: () => [...handlers].filter(([, s]) => s.size).map(([k]) => k).sort(),
    push(stream, payload) { for (const fn of [...(handlers.get(stream) || [])]) fn(payload, stream); },
    feed(messages) { for (const [s, p] of messages) ws.push(s, p); },
    open(gap = 0) { for (const fn of opens) fn(gap); },
  };
  win.VLT_WS = {
    get: () => ({
      subscribe(stream, fn) {
        if (!handlers.has(stream)) handlers.set(stream, new Set());
        handlers.get(stream).add(fn);
        return () => handlers.get(stream).delete(fn);
      },
    }),
    onOpen(fn) { opens.push(fn); return () => {}; },
  };
  return ws;
}

// opts: sim, sync(url) (default: the simulator's answers), fetchAnswer(url) override,
// api (extra VLT_API members), before(win).
export function livePage({ sim, sync, fetchAnswer, api = {}, before, start = 1_700_000_000_000, authed = false } = {}) {
  let clock;
  let fetch;
  let ws;
  const xhr = [];
  const events = [];
  const win = openPage({
    modules: ['02-stepdp.js', '30-qo.js', '35-live.js'],
    before(w) {
      ({ clock, fetch } = prepare(w, { start, authed }));
      const simJson = (url) => {
        const v = simAnswer(sim, url);
        return v === undefined ? { status: 404, json: { errors: ['not found'] } } : { status: 200, json: v };
      };
      fetch.on('GET', /^https:\/\/api\.veltra\.ee\//, (req) => (fetchAnswer && fetchAnswer(req.url)) || simJson(req.url));
      installXhr(w, clock, sync || ((url) => {
        const v = simAnswer(sim, url);
        return v === undefined ? { status: 404, body: {} } : { status: 200, body: v };
      }), xhr);
      ws = installWs(w);
      w.VLT_API = { marketCalendar: async () => ({ markets: {} }), favoritesMerge: async (ids) => ids, favoriteSet: async () => ({}), ...api };
      w.VLT_HTTP = { session: { isAuthed: authed } };
      for (const name of ['vlt:book', 'vlt:trades', 'vlt:tick']) w.addEventListener(name, (e) => events.push([name, e.detail && e.detail.rid]));
      if (before) before(w);
    },
  });
  return { win, clock, fetch, ws, xhr, events, Q: win.QO, L: win.VLT_LIVE };
}
