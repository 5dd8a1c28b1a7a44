// Chromium through playwright-core for browser tests: a static server on
// 127.0.0.1 over a directory with per-path overrides, and a browser with a
// temporary HOME.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import { buildSync } from 'esbuild';
import { chromium } from 'playwright-core';
import { root } from './page.mjs';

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

// Where the suites leave their pictures.
export const shots = process.env.VLT_RESULTS || join(root, 'build', 'test-results');

// The terminal as the shell ships it, built into a temporary folder.
export function buildWww() {
  const www = mkdtempSync(join(tmpdir(), 'vlt-www-'));
  execFileSync(process.execPath, [join(root, 'web/build.mjs')], { env: { ...process.env, VLT_WWW_OUT: www }, stdio: 'ignore' });
  return www;
}

// A page host under tests/web/fixtures bundled with its style sheet; fonts
// are left out. `options` adds to esbuild's.
export function hostBundle(entry, name, options = {}) {
  const out = buildSync({
    entryPoints: [join(root, 'tests/web/fixtures', entry)],
    bundle: true, format: 'esm', write: false, outdir: '/' + name, logLevel: 'silent',
    loader: { '.woff2': 'empty', '.woff': 'empty' }, ...options,
  }).outputFiles;
  return { js: out.find((f) => f.path.endsWith('.js')).text, css: out.find((f) => f.path.endsWith('.css')).text };
}

// Answers for a host bundle: /<name>.js, /<name>.css and /index.html drawn by
// `page(searchParams)`; nothing else is served.
export function hostRoutes(name, { js, css }, page) {
  return (path, url) => {
    if (path === `/${name}.js`) return { body: js, type: 'text/javascript; charset=utf-8' };
    if (path === `/${name}.css`) return { body: css, type: 'text/css; charset=utf-8' };
    if (path === '/index.html') return { body: page(url.searchParams), type: 'text/html; charset=utf-8' };
    return null;
  };
}

// A chart page's suite over the terminal's folder: the charting kit bundled
// from source, an empty kit theme, and the suite's own files by path (a text
// is typed by its name's ending).
export function chartSuite(files) {
  const kit = buildSync({ entryPoints: [join(root, 'web/chartkit/index.js')], bundle: true, write: false, format: 'iife', logLevel: 'silent' }).outputFiles[0].text;
  const all = {
    '/charting_library/charting_library.standalone.js': { body: kit, type: 'text/javascript' },
    '/charting_library/veltra-theme.css': { body: '', type: 'text/css' },
    ...files,
  };
  return browserSuite({ dir: join(root, 'www'), routes: (path) => all[path] });
}

// One browser and one server for a test file, started before its tests and
// ended after them. `dir` is served (`www: true` serves a fresh build of the
// terminal, removed afterwards; `dir(www)` may then turn it into another);
// `routes` and `wrap` go to serveDir, `routes` may be made from the built
// folder (`routes: (www) => override`). The file's own top-level `before`
// hooks do not wait for this one: they await `ready`.
export function browserSuite({ dir = '/nonexistent', www = false, routes, wrap, pictures = false } = {}) {
  let start;
  const s = { chrome: null, server: null, www: null, ready: new Promise((resolve, reject) => { start = { resolve, reject }; }) };
  s.ready.catch(() => {});
  before(async () => {
    try {
      if (www) s.www = buildWww();
      if (pictures) mkdirSync(shots, { recursive: true });
      const override = www && routes ? routes(s.www) : routes;
      s.server = await serveDir(s.www || dir, { override, wrap });
      s.chrome = await launch();
      start.resolve();
    } catch (e) {
      start.reject(e);
      throw e;
    }
  });
  after(async () => {
    await s.chrome?.close();
    await s.server?.close();
    if (s.www) rmSync(s.www, { recursive: true, force: true });
  });
  // A fresh context and page for `fn(page, context, errors)`; the page's
  // uncaught errors must stay none unless `errorsChecked` is false.
  s.open = async ({ viewport, init, errorsChecked = true } = {}, fn) => {
    const context = await s.chrome.browser.newContext(viewport ? { viewport } : {});
    if (init) await context.addInitScript(...init);
    const p = await context.newPage();
    const errors = [];
    p.on('pageerror', (e) => errors.push(String(e)));
    try {
      await fn(p, context, errors);
      if (errorsChecked) assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  };
  return s;
}

// Routes for the desktop view over the real bundle with no exchange behind
// it: the shell's descriptor, and a facade that is ready at once instead of
// after the wait for markets that never arrive.
const DESK = 'window.__VLT_DESK__={"extraHosts":[],"hasSession":false,"os":"linux","testOrigin":null,"tld":"ee","tlds":["ee"],"version":"0.1.1","window":"main"};';
export function deskRoutes(www) {
  const core = readFileSync(join(www, 'core.js'), 'utf8') + '\nOX.ready = (fn) => { fn(); };';
  return (path) => {
    if (path === '/__desk.js') return DESK;
    if (path === '/core.js') return { body: core, type: 'text/javascript; charset=utf-8' };
    return undefined;
  };
}
