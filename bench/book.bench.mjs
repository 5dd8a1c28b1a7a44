// Cost of keeping live order books in Chromium: VLT_LIVE (through VLT_WS)
// beside a bare loop that parses each message and keeps a sorted book, in
// the same run. Both pages take the stand-in's stream of book snapshots,
// increments, trades and tickers for four markets at about 100 book
// increments a second each (VLT_BENCH_RATE messages a second in all);
// compared are the page's main-thread task time per increment and the share
// of the main thread kept busy. Runs inside the sandbox (make bench).
//   env: VLT_BENCH_RATE, VLT_BENCH_SECONDS (per round), VLT_BENCH_ROUNDS
import { bundle } from '../tests/web/lib/page.mjs';
import { measureWindow, median, servePages, standInChromium } from './support/page_timing.mjs';
import { createMarketSim } from '../tests/exchange/sim/market.mjs';

const RATE = Number(process.env.VLT_BENCH_RATE || 1070);
const SECONDS = Number(process.env.VLT_BENCH_SECONDS || 6);
const ROUNDS = Number(process.env.VLT_BENCH_ROUNDS || 3);
const TARGET = 2;
const BUSY_TARGET = 25;
const WS_URL = `wss://ws.veltra.ee/api/v2/ranger/ws?flood=${RATE}`;
const API = 'https://api.veltra.ee/api/v2';

if (process.env.VLT_SANDBOX !== '1') {
  console.log('book.bench: needs the sandbox (make bench); skipped');
  process.exit(0);
}

const sim = createMarketSim({ seed: 7, start: Date.now() });
const MARKETS = sim.markets;
// What VLT_LIVE subscribes for four warmed markets: the bare page takes the same messages.
const STREAMS = [...MARKETS.flatMap((id) => [`${id}.ticker`, `${id}.ob-snap`, `${id}.ob-inc`, `${id}.trades`]), 'global.tickers'];
const LISTS = { [API + '/futures/public/markets']: sim.rest.futuresMarkets(), [API + '/peatio/public/markets']: sim.rest.spotMarkets(), [API + '/peatio/public/currencies']: sim.rest.currencies() };

const pages = {
  // The bare loop: parse, then keep each side sorted with a binary search.
  '/bare.html': `<!doctype html><script>
    window.count = 0;
    const books = new Map();
    const num = (v) => +v;
    function put(side, p, q, asc) {
      let lo = 0, hi = side.length;
      while (lo < hi) { const m = (lo + hi) >> 1; const v = side[m][0]; if (v === p) { if (q > 0) side[m][1] = q; else side.splice(m, 1); return; } if (asc ? v < p : v > p) lo = m + 1; else hi = m; }
      if (q > 0) side.splice(lo, 0, [p, q]);
    }
    const list = (s) => (Array.isArray(s) && s.length && !Array.isArray(s[0]) ? [s] : s || []);
    const ws = new WebSocket(${JSON.stringify(WS_URL)});
    ws.onopen = () => ws.send(JSON.stringify({ event: 'subscribe', streams: ${JSON.stringify(STREAMS)} }));
    ws.onmessage = (e) => {
      const msg = JSON.parse(e.data);
      for (const k in msg) {
        const dot = k.lastIndexOf('.');
        const id = k.slice(0, dot), kind = k.slice(dot + 1), v = msg[k];
        if (kind === 'ob-snap') books.set(id, { asks: list(v.asks).map((l) => [num(l[0]), num(l[1])]).sort((a, b) => a[0] - b[0]), bids: list(v.bids).map((l) => [num(l[0]), num(l[1])]).sort((a, b) => b[0] - a[0]) });
        else if (kind === 'ob-inc') {
          const b = books.get(id);
          if (!b) continue;
          for (const l of list(v.asks)) put(b.asks, num(l[0]), num(l[1]), true);
          for (const l of list(v.bids)) put(b.bids, num(l[0]), num(l[1]), false);
          if (b.asks.length > 64) b.asks.length = 64;
          if (b.bids.length > 64) b.bids.length = 64;
          window.count++;
        }
      }
    };
  </script>`,
  // VLT_LIVE: the market lists answered in the page, the books warmed, every applied change counted.
  '/live.html': `<!doctype html><script>
    const lists = ${JSON.stringify(LISTS)};
    window.VLT_CONFIG = { apiRoot: ${JSON.stringify(API)}, futures: ${JSON.stringify(API + '/futures')}, peatio: ${JSON.stringify(API + '/peatio')}, wsUrl: ${JSON.stringify(WS_URL)} };
    window.VLT_HTTP = { session: { isAuthed: false } };
    window.VLT_API = { marketCalendar: async () => ({ markets: {} }), favoritesMerge: async () => [], favoriteSet: async () => ({}) };
    window.XMLHttpRequest = class { open(m, u) { this.u = u; } setRequestHeader() {} send() { const v = lists[this.u]; this.status = v ? 200 : 404; this.responseText = JSON.stringify(v || {}); } };
    window.fetch = async () => new Response('{}', { status: 404 });
    window.count = 0;
  </script><script src="/core.js"></script><script>
    addEventListener('vlt:book', () => { window.count++; });
    for (const id of ${JSON.stringify(MARKETS)}) QO.warmBook(QO.byId(id));
  </script>`,
  '/core.js': bundle(['02-stepdp.js', '20-ws.js', '30-qo.js', '35-live.js']),
};

const server = await servePages(pages);
const chrome = await standInChromium();

async function measure(path) {
  const { n, task, wall } = await measureWindow(chrome.browser, server.origin + path, { seconds: SECONDS, timeout: 30000 });
  return { perSec: n / wall, usPerInc: (task * 1e6) / n, busyPct: (task / wall) * 100 };
}

const bare = [];
const live = [];
try {
  for (let i = 0; i < ROUNDS; i++) {
    bare.push(await measure('/bare.html'));
    live.push(await measure('/live.html'));
  }
} finally {
  await chrome.close();
  server.close();
}

const sum = (rs) => ({ perSec: median(rs.map((r) => r.perSec)), us: median(rs.map((r) => r.usPerInc)), busy: median(rs.map((r) => r.busyPct)) });
const b = sum(bare);
const l = sum(live);
const ratio = l.us / b.us;
console.log(`stream: ${RATE} messages/s over ${MARKETS.length} markets (book increments, trades, tickers), ${ROUNDS} rounds of ${SECONDS} s, medians`);
console.log(`bare parse + sorted book: ${b.perSec.toFixed(0)} increments/s, ${b.us.toFixed(1)} us main-thread time per increment, main thread ${b.busy.toFixed(1)}% busy`);
console.log(`VLT_LIVE books          : ${l.perSec.toFixed(0)} increments/s, ${l.us.toFixed(1)} us main-thread time per increment, main thread ${l.busy.toFixed(1)}% busy`);
console.log(`ratio (VLT_LIVE / bare): ${ratio.toFixed(2)}x  (target <= ${TARGET}x) ${ratio <= TARGET ? 'ok' : 'OVER TARGET'}`);
console.log(`main thread busy with VLT_LIVE: ${l.busy.toFixed(1)}%  (target <= ${BUSY_TARGET}%) ${l.busy <= BUSY_TARGET ? 'ok' : 'OVER TARGET'}`);
