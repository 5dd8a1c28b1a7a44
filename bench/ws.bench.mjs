// Cost per message of the market socket client in Chromium, beside a bare
// WebSocket loop that only counts messages, in the same run. Both pages take
// the stand-in's stream of book increments and trades at a fixed rate
// (default 2,000 a second) and the page's main-thread task time per message
// is compared. Runs inside the sandbox (make bench).
//   env: VLT_BENCH_RATE (messages a second), VLT_BENCH_SECONDS (per round), VLT_BENCH_ROUNDS
import http from 'node:http';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { bundle } from '../tests/web/lib/page.mjs';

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

const server = http.createServer((req, res) => {
  const body = pages[new URL(req.url, 'http://x').pathname];
  if (!body) { res.writeHead(404).end(); return; }
  res.writeHead(200, { 'Content-Type': req.url.endsWith('.js') ? 'text/javascript' : 'text/html' }).end(body);
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const origin = `http://127.0.0.1:${server.address().port}`;

const home = mkdtempSync(join(tmpdir(), 'vlt-bench-'));
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  env: { ...process.env, HOME: home },
  args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync',
    `--ignore-certificate-errors-spki-list=${process.env.VLT_TEST_CERT_SPKI || ''}`, '--host-resolver-rules=MAP *.veltra.ee 127.0.0.1'],
});

// One round: open the page, let the stream settle, then measure a window.
async function measure(path) {
  const ctx = await browser.newContext();
  const page = await ctx.newPage();
  const cdp = await ctx.newCDPSession(page);
  await cdp.send('Performance.enable');
  await page.goto(origin + path);
  await page.waitForFunction(() => window.count > 200, null, { timeout: 20000 });
  await page.waitForTimeout(1000);
  const snap = async () => {
    const { metrics } = await cdp.send('Performance.getMetrics');
    const m = Object.fromEntries(metrics.map((x) => [x.name, x.value]));
    return { count: await page.evaluate(() => window.count), task: m.TaskDuration, at: performance.now() };
  };
  const a = await snap();
  await page.waitForTimeout(SECONDS * 1000);
  const b = await snap();
  await ctx.close();
  const n = b.count - a.count;
  return { perSec: (n * 1000) / (b.at - a.at), usPerMsg: ((b.task - a.task) * 1e6) / n };
}

const median = (v) => { const s = [...v].sort((x, y) => x - y); return s[Math.floor(s.length / 2)]; };
const bare = [];
const client = [];
try {
  for (let i = 0; i < ROUNDS; i++) {
    bare.push(await measure('/bare.html'));
    client.push(await measure('/client.html'));
  }
} finally {
  await browser.close();
  server.close();
  rmSync(home, { recursive: true, force: true });
}

const b = { perSec: median(bare.map((r) => r.perSec)), us: median(bare.map((r) => r.usPerMsg)) };
const c = { perSec: median(client.map((r) => r.perSec)), us: median(client.map((r) => r.usPerMsg)) };
const ratio = c.us / b.us;
console.log(`stream: ${RATE} messages/s of ${STREAMS.join(' + ')}, ${ROUNDS} rounds of ${SECONDS} s, medians`);
console.log(`bare WebSocket loop : ${b.perSec.toFixed(0)} messages/s, ${b.us.toFixed(1)} us main-thread time per message`);
console.log(`VLT_WS parse+dispatch: ${c.perSec.toFixed(0)} messages/s, ${c.us.toFixed(1)} us main-thread time per message`);
console.log(`ratio (VLT_WS / bare): ${ratio.toFixed(2)}x  (target <= ${TARGET}x) ${ratio <= TARGET ? 'ok' : 'OVER TARGET'}`);
