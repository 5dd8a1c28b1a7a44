// Main-thread time of pages in Chromium taking the stand-in's streams: a
// server for the benchmark's own pages, Chromium pointed at the stand-in, and
// one measured window of a page.
import http from 'node:http';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

// Serves `pages` (path → text) on 127.0.0.1; `.js` paths as scripts, the rest as HTML.
export async function servePages(pages) {
  const server = http.createServer((req, res) => {
    const body = pages[new URL(req.url, 'http://x').pathname];
    if (!body) { res.writeHead(404).end(); return; }
    res.writeHead(200, { 'Content-Type': req.url.endsWith('.js') ? 'text/javascript' : 'text/html' }).end(body);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { origin: `http://127.0.0.1:${server.address().port}`, close: () => server.close() };
}

// Chromium with a temporary HOME that trusts the stand-in's certificate and
// resolves the exchange's names to it.
export async function standInChromium() {
  const home = mkdtempSync(join(tmpdir(), 'vlt-bench-'));
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    env: { ...process.env, HOME: home },
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync',
      `--ignore-certificate-errors-spki-list=${process.env.VLT_TEST_CERT_SPKI || ''}`, '--host-resolver-rules=MAP *.veltra.ee 127.0.0.1'],
  });
  return {
    browser,
    async close() {
      await browser.close();
      rmSync(home, { recursive: true, force: true });
    },
  };
}

// One round: open `url` in a fresh context, wait until the page has counted
// 200 events (window.count), let it settle a second, then measure `seconds`:
// events counted, main-thread task seconds and wall seconds of the window.
export async function measureWindow(browser, url, { seconds, timeout }) {
  const ctx = await browser.newContext();
  const page = await ctx.newPage();
  const cdp = await ctx.newCDPSession(page);
  await cdp.send('Performance.enable');
  await page.goto(url);
  await page.waitForFunction(() => window.count > 200, null, { timeout });
  await page.waitForTimeout(1000);
  const snap = async () => {
    const { metrics } = await cdp.send('Performance.getMetrics');
    const m = Object.fromEntries(metrics.map((x) => [x.name, x.value]));
    return { count: await page.evaluate(() => window.count), task: m.TaskDuration, at: m.Timestamp };
  };
  const a = await snap();
  await page.waitForTimeout(seconds * 1000);
  const b = await snap();
  await ctx.close();
  return { n: b.count - a.count, task: b.task - a.task, wall: b.at - a.at };
}

export const median = (v) => { const s = [...v].sort((x, y) => x - y); return s[Math.floor(s.length / 2)]; };
