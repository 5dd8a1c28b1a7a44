// The exchange stand-in: one HTTPS server (plus WebSockets) that answers for
// every exchange host name; the Host header (else SNI) tells which was meant.
// It offers HTTP/2 and HTTP/1.1 by ALPN (WebSocket upgrades over HTTP/1.1);
// the stream hosts (ws.*, gw1-3.*) and, with the knob {"http1": true}, every
// new connection speak HTTP/1.1 only.
//
//   node tests/exchange/server.mjs [--host 127.0.0.1] [--port 443] [--cert PEM] [--key PEM]
//   (env: VLT_EXCHANGE_HOST, VLT_EXCHANGE_PORT, VLT_TEST_CERT, VLT_TEST_KEY)
//
// It listens on loopback only. Routes live in tests/exchange/routes/*.mjs,
// loaded in name order; each exports `default function register(x)`:
//
//   x.route(method, path, handler, {host})  method "GET"/"POST"/... or "*";
//        path: exact pathname string or RegExp (ctx.match holds its match);
//        host: optional string, RegExp or array of them, matched against the
//        lowercased Host without port. First matching route wins.
//        handler(req, res, ctx) may be async; ctx = {host, sni, url (URL),
//        path, query (URLSearchParams), body (Buffer, already read), match,
//        state, knobs, log(...), json(status, value, headers), send(status,
//        body, headers)}.
//   x.ws(path, handler, {host})  WebSocket upgrade route; handler(ws, req, ctx).
//   x.before(fn)  fn(req, res, ctx) runs before routing for every request
//        except /__ctl; returning true means it answered (fault knobs use it).
//   x.beforeUpgrade(fn)  fn(req, socket, ctx) likewise for upgrades.
//   x.onReset(fn)  called after POST /__ctl/reset cleared state and knobs, to
//        put a module's defaults back.
//   x.state, x.knobs  shared objects, cleared in place by /__ctl/reset (keep
//        references to them, never replace them).
//   Helpers: x.json(res, status, value, headers), x.send(res, status, body,
//        headers), x.fault(action, req, res|null) (a status code, "reset",
//        "silent" or "delay:MS"; true when it answered), x.resetSocket(s),
//        x.resetRequest(req) (a TCP reset on HTTP/1.1, a stream reset on
//        HTTP/2), x.onGone(req, fn) (the client went away), x.sleep(ms);
//        x.wss is the `ws` server, x.server the (HTTP/2 and HTTPS) server.
//   A thrown error with a `status` answers with that status.
//
// Control API (any host): POST /__ctl/reset, GET|POST /__ctl/knobs (POST
// deep-merges a JSON object into the knobs; a null value deletes a key),
// GET /__ctl/state, GET /__ctl/log (the last 1000 requests, oldest first, as
// {seq, time, method, host, path (with query), headers, body (utf8, first
// 64 KiB), upgrade?}), POST /__ctl/log/clear, GET /__ctl/info ({pid,
// started}). /__ctl requests are neither logged nor faulted.
// POST /__ctl/restart (the stand-in run as a program only): answers {ok, pid},
// then the process closes every connection and its port and starts again as a
// new process on the same host and port, as an exchange restarting does. The
// sign-in sessions go over to the new process (a file in the temporary folder
// named by VLT_EXCHANGE_HANDOFF); knobs, the log, the market simulator and the
// order engine start afresh. Wait for /__ctl/info to answer another pid.
//
// createExchange({cert, key, routesDir, quiet}) builds an instance without
// listening, for tests that want a private one: x.server.listen(0, '127.0.0.1').

import http2 from 'node:http2';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { WebSocketServer } from 'ws';

const here = path.dirname(fileURLToPath(import.meta.url));
const LOG_MAX = 1000;
const BODY_MAX = 64 << 20;

function options(argv) {
  const o = {
    host: process.env.VLT_EXCHANGE_HOST || '127.0.0.1',
    port: Number(process.env.VLT_EXCHANGE_PORT || 443),
    cert: process.env.VLT_TEST_CERT,
    key: process.env.VLT_TEST_KEY,
  };
  for (let i = 2; i < argv.length; i++) {
    const m = /^--(host|port|cert|key)(?:=(.*))?$/.exec(argv[i]);
    if (!m) throw new Error(`unknown argument ${argv[i]}`);
    o[m[1]] = m[2] ?? argv[++i];
  }
  o.port = Number(o.port);
  if (!o.cert || !o.key) throw new Error('need --cert and --key (or VLT_TEST_CERT, VLT_TEST_KEY)');
  // Test-only server: never listen anywhere but loopback.
  if (!/^(127\.\d+\.\d+\.\d+|::1|localhost)$/.test(o.host)) throw new Error(`refusing non-loopback host ${o.host}`);
  return o;
}

const hostOf = (req) => {
  const h = String(req.headers.host || req.headers[':authority'] || req.socket.servername || '').toLowerCase();
  return h.startsWith('[') ? h.slice(0, h.indexOf(']') + 1) : h.replace(/:\d+$/, '');
};

const matches = (want, value) =>
  want == null ? true
  : Array.isArray(want) ? want.some((w) => matches(w, value))
  : want instanceof RegExp ? want.test(value)
  : typeof want === 'function' ? Boolean(want(value))
  : String(want).toLowerCase() === value;

function matchPath(want, pathname) {
  if (want instanceof RegExp) return want.exec(pathname);
  return want === pathname ? [pathname] : null;
}

// Deep merge; null deletes. Arrays and scalars replace.
function merge(target, patch) {
  for (const [k, v] of Object.entries(patch)) {
    if (v === null) delete target[k];
    else if (typeof v === 'object' && !Array.isArray(v)) {
      if (typeof target[k] !== 'object' || target[k] === null || Array.isArray(target[k])) target[k] = {};
      merge(target[k], v);
    } else target[k] = v;
  }
  return target;
}

const clear = (o) => { for (const k of Object.keys(o)) delete o[k]; };

function send(res, status, body = '', headers = {}) {
  if (res.headersSent || res.destroyed) return;
  const buf = Buffer.isBuffer(body) ? body : Buffer.from(String(body));
  res.writeHead(status, { 'Content-Length': buf.length, ...headers });
  res.end(buf);
}
const sendJson = (res, status, value, headers = {}) =>
  send(res, status, JSON.stringify(value), { 'Content-Type': 'application/json', ...headers });

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// One fault action, for a request (res given) or an upgrade (res null):
// a status code answers with it, "reset" drops the connection, "silent"
// accepts and never answers, "delay:MS" waits and lets the request go on.
// Returns true when the request has been dealt with.
export async function fault(action, req, res) {
  const a = String(action);
  const socket = req.socket;
  if (/^\d{3}$/.test(a)) {
    if (res) send(res, Number(a), `status ${a}\n`, { 'Content-Type': 'text/plain' });
    else socket.end(`HTTP/1.1 ${a} Fault\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
    return true;
  }
  if (a === 'reset') { if (res) resetRequest(req); else resetSocket(socket); return true; }
  if (a === 'silent') return true;
  const m = /^delay:(\d+)$/.exec(a);
  if (m) { await sleep(Number(m[1])); return false; }
  throw new Error(`unknown fault action ${a}`);
}

// HTTP/2 requests name their host in :authority: routes and the log see the
// headers as HTTP/1.1 gives them, with a host and without pseudo-headers.
function asHttp1Headers(req) {
  const headers = {};
  const raw = [];
  for (let i = 0; i + 1 < req.rawHeaders.length; i += 2) {
    const [k, v] = [req.rawHeaders[i], req.rawHeaders[i + 1]];
    if (k === ':authority') raw.push('host', v);
    else if (!k.startsWith(':')) raw.push(k, v);
  }
  for (const [k, v] of Object.entries(req.headers)) {
    if (k === ':authority') headers.host = v;
    else if (!k.startsWith(':')) headers[k] = v;
  }
  Object.defineProperty(req, 'headers', { value: headers, configurable: true });
  Object.defineProperty(req, 'rawHeaders', { value: raw, configurable: true });
}

// A TCP reset where the platform allows it, else a plain close.
export function resetSocket(socket) {
  try { socket.resetAndDestroy(); } catch { socket.destroy(); }
}

// Ends one request abruptly: on HTTP/2 only its stream (the connection carries
// other requests), on HTTP/1.1 the connection.
export function resetRequest(req) {
  if (req.stream) req.stream.close(http2.constants.NGHTTP2_INTERNAL_ERROR);
  else resetSocket(req.socket);
}

// Calls fn once when the client has gone away from this request.
export function onGone(req, fn) {
  if (req.stream) req.stream.once('close', fn);
  else req.socket.once('close', fn);
}

export async function createExchange({ cert, key, routesDir = path.join(here, 'routes'), quiet = false, onRestart = null } = {}) {
  const routes = [];
  const wsRoutes = [];
  const befores = [];
  const upgradeBefores = [];
  const resets = [];
  const requests = [];
  const started = Date.now();
  let seq = 0;
  const state = {};
  const knobs = {};
  const log = quiet ? () => {} : (...a) => console.log(new Date().toISOString().slice(11, 23), ...a);

  const x = {
    state, knobs, log,
    route(method, p, handler, { host } = {}) { routes.push({ method: String(method).toUpperCase(), p, handler, host }); },
    ws(p, handler, { host } = {}) { wsRoutes.push({ p, handler, host }); },
    before(fn) { befores.push(fn); },
    beforeUpgrade(fn) { upgradeBefores.push(fn); },
    onReset(fn) { resets.push(fn); },
    fault, resetSocket, resetRequest, onGone, sleep,
    json: sendJson,
    send,
  };

  function remember(req, ctx, extra = {}) {
    requests.push({
      seq: ++seq, time: Date.now(), method: req.method, host: ctx.host,
      path: req.url, headers: req.headers, body: ctx.body.subarray(0, 65536).toString('utf8'), ...extra,
    });
    if (requests.length > LOG_MAX) requests.splice(0, requests.length - LOG_MAX);
  }

  function context(req, res, body) {
    const host = hostOf(req);
    const url = new URL(req.url, `https://${host || 'localhost'}`);
    return {
      host, sni: req.socket.servername || null, url, path: url.pathname, query: url.searchParams, body,
      match: null, state, knobs, log,
      json: (status, value, headers) => sendJson(res, status, value, headers),
      send: (status, b, headers) => send(res, status, b, headers),
    };
  }

  async function control(req, res, ctx) {
    const p = ctx.path.slice('/__ctl'.length);
    if (p === '/reset' && req.method === 'POST') {
      clear(state); clear(knobs); requests.length = 0;
      for (const fn of resets) await fn();
      return sendJson(res, 200, { ok: true });
    }
    if (p === '/knobs' && req.method === 'POST') {
      let patch;
      try { patch = JSON.parse(ctx.body.toString('utf8') || '{}'); } catch { return sendJson(res, 400, { error: 'bad json' }); }
      if (typeof patch !== 'object' || patch === null || Array.isArray(patch)) return sendJson(res, 400, { error: 'need an object' });
      return sendJson(res, 200, merge(knobs, patch));
    }
    if (p === '/knobs' && req.method === 'GET') return sendJson(res, 200, knobs);
    if (p === '/state' && req.method === 'GET') return sendJson(res, 200, state);
    if (p === '/log' && req.method === 'GET') return sendJson(res, 200, requests);
    if (p === '/log/clear' && req.method === 'POST') { requests.length = 0; return sendJson(res, 200, { ok: true }); }
    if (p === '/info' && req.method === 'GET') return sendJson(res, 200, { pid: process.pid, started });
    if (p === '/restart' && req.method === 'POST') {
      if (!onRestart) return sendJson(res, 501, { error: 'this instance cannot restart' });
      res.once('finish', () => setImmediate(() => onRestart(x)));
      return sendJson(res, 200, { ok: true, pid: process.pid }, { Connection: 'close' });
    }
    return sendJson(res, 404, { error: 'unknown control path' });
  }

  async function onRequest(req, res) {
    if (req.stream) asHttp1Headers(req);
    const chunks = [];
    let size = 0;
    try {
      for await (const c of req) {
        size += c.length;
        if (size > BODY_MAX) { req.socket.destroy(); return; }
        chunks.push(c);
      }
    } catch { return; }
    const ctx = context(req, res, Buffer.concat(chunks));
    res.on('finish', () => log(req.method, ctx.host, req.url, '->', res.statusCode));
    try {
      if (ctx.path.startsWith('/__ctl/')) return await control(req, res, ctx);
      remember(req, ctx);
      for (const fn of befores) if (await fn(req, res, ctx)) return;
      for (const r of routes) {
        if (r.method !== '*' && r.method !== req.method) continue;
        if (!matches(r.host, ctx.host)) continue;
        const m = matchPath(r.p, ctx.path);
        if (!m) continue;
        ctx.match = m;
        return await r.handler(req, res, ctx);
      }
      send(res, 404, `no route: ${req.method} ${ctx.host}${ctx.path}\n`, { 'Content-Type': 'text/plain' });
    } catch (e) {
      log('handler error', req.method, ctx.host, req.url, e && e.stack || e);
      if (!res.headersSent) send(res, e?.status || 500, `stand-in error: ${e?.message}\n`, { 'Content-Type': 'text/plain' });
      else res.destroy();
    }
  }

  const wss = new WebSocketServer({ noServer: true });
  x.wss = wss;

  async function onUpgrade(req, socket, head) {
    socket.on('error', () => {});
    const ctx = context(req, null, Buffer.alloc(0));
    remember(req, ctx, { upgrade: true });
    try {
      for (const fn of upgradeBefores) if (await fn(req, socket, ctx)) return;
      for (const r of wsRoutes) {
        if (!matches(r.host, ctx.host)) continue;
        const m = matchPath(r.p, ctx.path);
        if (!m) continue;
        ctx.match = m;
        log('WS', ctx.host, req.url);
        return wss.handleUpgrade(req, socket, head, (ws) => r.handler(ws, req, ctx));
      }
    } catch (e) {
      log('upgrade error', ctx.host, req.url, e && e.stack || e);
    }
    if (socket.writable) socket.end('HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 0\r\n\r\n');
  }

  const files = fs.existsSync(routesDir) ? fs.readdirSync(routesDir).filter((f) => f.endsWith('.mjs')).sort() : [];
  for (const f of files) {
    const mod = await import(pathToFileURL(path.join(routesDir, f)).href);
    if (typeof mod.default !== 'function') throw new Error(`${f}: no default register function`);
    await mod.default(x);
  }

  // The knob is read per connection, when the client's protocols arrive. The
  // hosts that carry streams (ws, the gateways) stay on HTTP/1.1: a web view
  // may send its WebSocket handshake over an HTTP/2 connection it already
  // holds, as a plain GET.
  const http1Only = (servername) => knobs.http1 || /^(ws|gw\d+)\./.test(String(servername || ''));
  const ALPNCallback = ({ servername, protocols }) =>
    protocols.includes('h2') && !http1Only(servername) ? 'h2' : protocols.includes('http/1.1') ? 'http/1.1' : undefined;
  const server = http2.createSecureServer({ cert, key, allowHTTP1: true, ALPNCallback }, onRequest);
  server.on('upgrade', onUpgrade);
  server.on('tlsClientError', () => {});
  server.on('clientError', (_e, socket) => socket.destroy());
  server.on('sessionError', () => {});
  // As node's https server has it: ends every open connection (private
  // instances of tests close this way).
  const sockets = new Set();
  server.on('connection', (s) => { sockets.add(s); s.on('close', () => sockets.delete(s)); });
  server.closeAllConnections = () => { for (const s of sockets) s.destroy(); };
  server.on('stream', (stream) => stream.on('error', () => {}));
  x.server = server;
  return x;
}

// Hands the sign-in sessions to a new process of this program on the same
// port, once this one has let the port go.
function restart(x) {
  const handoff = path.join(os.tmpdir(), `vlt-standin-handoff-${process.pid}.json`);
  try { fs.writeFileSync(handoff, JSON.stringify(x.state.identity?.sessions || {}), { mode: 0o600 }); } catch (e) { x.log('sessions not handed over:', e.message); }
  x.log('restarting');
  x.server.close(() => {
    const child = spawn(process.execPath, process.argv.slice(1), { env: { ...process.env, VLT_EXCHANGE_HANDOFF: handoff }, stdio: 'inherit', detached: true });
    child.unref();
    process.exit(0);
  });
  x.server.closeAllConnections();
}

async function main() {
  const o = options(process.argv);
  const x = await createExchange({ cert: fs.readFileSync(o.cert), key: fs.readFileSync(o.key), onRestart: restart });
  x.server.listen(o.port, o.host, () => x.log(`exchange stand-in on https://${o.host}:${o.port}`));
  for (const sig of ['SIGTERM', 'SIGINT']) process.on(sig, () => process.exit(0));
}

// No top-level await: route modules may import this file without a cycle stall.
if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  main().catch((e) => { console.error(e); process.exit(1); });
}
