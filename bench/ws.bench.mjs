// Cost per message of the market socket client in Chromium, beside a bare
// WebSocket loop that only counts messages, in the same run. Both pages take
// the stand-in's stream of book increments and trades at a fixed rate
// (default 2,000 a second) and the page's main-thread task time per message
// is compared. Runs inside the sandbox (make bench).
//   env: VLT_BENCH_RATE (messages a second), VLT_BENCH_SECONDS (per round), VLT_BENCH_ROUNDS
import { bundle } from '../tests/web/lib/page.mjs';
import { measureWindow, median, servePages, standInChromium } from './support/page_timing.mjs';

const RATE = Number(process.env.VLT_BENCH_RATE || 2000);
const SECONDS = Number(process.env.VLT_BENCH_SECONDS || 5);
const ROUNDS = Number(process.env.VLT_BENCH_ROUNDS || 3);
const TARGET = 3;
const MARKET = 'btcusdt-perp';
const STREAMS = [`${MARKET}.ob-inc`, `${MARKET}.trades`];
const WS_URL = `wss://ws.veltra.ee/api/v2/ranger/ws?flood=${RATE}`;

if (process.env.VLT_SANDBOX !== '1') {
  console.log('ws.bench: needs the sandbox (make bench); skipped');
  process.exit(0);
}

const pages = {
  '/bare.html': `<!doctype html><script>
    window.count = 0;
    const ws = new WebSocket(${JSON.stringify(WS_URL)});
    ws.onopen = () => ws.send(JSON.stringify({ event: 'subscribe', streams: ${JSON.stringify(STREAMS)} }));
    ws.onmessage = () => { window.count++; };
  </script>`,
  '/client.html': `<!doctype html><script>
    window.VLT_CONFIG = { wsUrl: ${JSON.stringify(WS_URL)} };
    window.VLT_HTTP = { session: { isAuthed: false } };
  </script><script src="/ws.js"></script><script>
    window.count = 0;
    const c = VLT_WS.get();
    const on = () => { window.count++; };
    for (const s of ${JSON.stringify(STREAMS)}) c.subscribe(s, on);
  </script>`,
  '/ws.js': bundle(['20-ws.js']),
};

const server = await servePages(pages);
const chrome = await standInChromium();

// One round: open the page, let the stream settle, then measure a window.
async function measure(path) {
  const { n, task, wall } = await measureWindow(chrome.browser, server.origin + path, { seconds: SECONDS, timeout: 20000 });
  return { perSec: n / wall, usPerMsg: (task * 1e6) / n };
}

const bare = [];
const client = [];
try {
  for (let i = 0; i < ROUNDS; i++) {
    bare.push(await measure('/bare.html'));
    client.push(await measure('/client.html'));
  }
} finally {
  await chrome.close();
  server.close();
}

const b = { perSec: median(bare.map((r) => r.perSec)), us: median(bare.map((r) => r.usPerMsg)) };
const c = { perSec: median(client.map((r) => r.perSec)), us: median(client.map((r) => r.usPerMsg)) };
const ratio = c.us / b.us;
console.log(`stream: ${RATE} messages/s of ${STREAMS.join(' + ')}, ${ROUNDS} rounds of ${SECONDS} s, medians`);
console.log(`bare WebSocket loop : ${b.perSec.toFixed(0)} messages/s, ${b.us.toFixed(1)} us main-thread time per message`);
console.log(`VLT_WS parse+dispatch: ${c.perSec.toFixed(0)} messages/s, ${c.us.toFixed(1)} us main-thread time per message`);
console.log(`ratio (VLT_WS / bare): ${ratio.toFixed(2)}x  (target <= ${TARGET}x) ${ratio <= TARGET ? 'ok' : 'OVER TARGET'}`);
