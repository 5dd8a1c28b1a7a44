// Chromium through playwright-core for browser tests: a static server on
// 127.0.0.1 over a directory with per-path overrides, and a browser with a
// temporary HOME.
import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import { chromium } from 'playwright-core';

const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8', '.json': 'application/json', '.svg': 'image/svg+xml', '.png': 'image/png' };

// `override(path)` may answer {body, type} (or a string body) in place of the file; `log` records each path asked for.
export async function serveDir(dir, { override, wrap } = {}) {
  const log = [];
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    const path = url.pathname === '/' ? '/index.html' : url.pathname;
    log.push(url.pathname + url.search);
    let answer = override && override(path, url);
    if (answer === undefined) {
      const file = normalize(join(dir, path));
      if (!file.startsWith(normalize(dir))) answer = null;
      else {
        try {
          answer = { body: readFileSync(file), type: TYPES[extname(file)] || 'application/octet-stream' };
        } catch {
          answer = null;
        }
      }
    }
    if (answer === null) {
      res.writeHead(404, { 'content-type': 'text/plain' }).end('not found');
      return;
    }
    if (typeof answer === 'string') answer = { body: answer, type: TYPES[extname(path)] || 'text/plain' };
    let body = answer.body;
    if (wrap) body = wrap(path, body, answer.type);
    res.writeHead(200, { 'content-type': answer.type, 'cache-control': 'no-store' }).end(body);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return { origin, log, close: () => new Promise((r) => server.close(r)) };
}

export async function launch() {
  const home = mkdtempSync(join(tmpdir(), 'vlt-chromium-'));
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    env: { ...process.env, HOME: home },
  });
  return {
    browser,
    async close() {
      await browser.close();
      rmSync(home, { recursive: true, force: true });
    },
  };
}
