// Base routes: the network probe, /echo, the /__test/* fault and content
// helpers, and the per-host fault knob.
//
// Knob {"hosts": {"<host>": ACTION}}: every request (and WebSocket upgrade) to
// that host gets ACTION: a status code ("500"), "reset", "silent" or
// "delay:MS" (x.fault in server.mjs).
//
// Deterministic bodies (size=N, default 1024): text is the 37-byte line
// "0123456789abcdefghijklmnopqrstuvwxyz\n" repeated and cut to N; binary
// byte i is i % 251. X-Decoded-Length and X-Decoded-Sha256 describe the
// body before any content coding.

import crypto from 'node:crypto';
import zlib from 'node:zlib';

const TEXT_LINE = '0123456789abcdefghijklmnopqrstuvwxyz\n';
const SIZE_MAX = 64 << 20;

export function textBody(n) {
  return Buffer.from(TEXT_LINE.repeat(Math.ceil(n / TEXT_LINE.length)).slice(0, n));
}
export function binaryBody(n) {
  const b = Buffer.alloc(n);
  for (let i = 0; i < n; i++) b[i] = i % 251;
  return b;
}

const int = (v, dflt, max = Number.MAX_SAFE_INTEGER) => {
  if (v == null || v === '') return dflt;
  const n = Number(v);
  if (!Number.isInteger(n) || n < 0 || n > max) throw Object.assign(new Error(`bad number ${v}`), { status: 400 });
  return n;
};

// Percent-decoding to bytes: URLSearchParams would turn a lone %E9 into U+FFFD.
function rawParams(url) {
  const out = [];
  for (const part of url.search.slice(1).split('&')) {
    if (!part) continue;
    const i = part.indexOf('=');
    const dec = (s) => Buffer.from(s.replace(/\+/g, ' ').replace(/%([0-9a-fA-F]{2})|[^%]+|%/g, (m, h) =>
      h ? String.fromCharCode(parseInt(h, 16)) : Buffer.from(m, 'utf8').toString('latin1')), 'latin1');
    out.push([dec(i < 0 ? part : part.slice(0, i)).toString('latin1'), dec(i < 0 ? '' : part.slice(i + 1))]);
  }
  return out;
}

// Waits ms (forever when ms is null) or until the client goes away.
function stall(x, req, ms) {
  return new Promise((resolve) => {
    const t = ms == null ? null : setTimeout(() => resolve(true), ms);
    x.onGone(req, () => { clearTimeout(t); resolve(false); });
  });
}

const described = (body) => ({
  'X-Decoded-Length': body.length,
  'X-Decoded-Sha256': crypto.createHash('sha256').update(body).digest('hex'),
});

function headersAsReceived(raw) {
  const h = {};
  for (let i = 0; i < raw.length; i += 2) {
    const k = raw[i].toLowerCase();
    h[k] = k in h ? [].concat(h[k], raw[i + 1]) : raw[i + 1];
  }
  return h;
}

function queryObject(sp) {
  const q = {};
  for (const [k, v] of sp) q[k] = k in q ? [].concat(q[k], v) : v;
  return q;
}

export default function register(x) {
  x.before(async (req, res, ctx) => {
    const action = x.knobs.hosts?.[ctx.host];
    return action != null && x.fault(action, req, res);
  });
  x.beforeUpgrade(async (req, socket, ctx) => {
    const action = x.knobs.hosts?.[ctx.host];
    return action != null && x.fault(action, req, null);
  });

  x.route('GET', '/', (req, res, ctx) =>
    ctx.json(200, { name: 'Veltra exchange stand-in', host: ctx.host, time: new Date().toISOString() }),
    { host: 'api.veltra.ee' });

  // The network probe: the server time as a JSON date text.
  x.route('GET', '/api/v2/peatio/public/timestamp', (req, res, ctx) =>
    ctx.json(200, new Date().toISOString(), { 'Cache-Control': 'no-store' }));

  x.route('*', '/echo', (req, res, ctx) => ctx.json(200, {
    method: req.method,
    host: ctx.host,
    sni: ctx.sni,
    path: ctx.path,
    query: queryObject(ctx.query),
    headers: headersAsReceived(req.rawHeaders),
    rawHeaders: req.rawHeaders,
    body: ctx.body.toString('utf8'),
    bodyBase64: ctx.body.toString('base64'),
  }));

  x.route('*', /^\/__test\/status\/(\d{3})$/, (req, res, ctx) => {
    const code = Number(ctx.match[1]);
    const body = code === 204 || code === 304 ? '' : ctx.query.get('body') ?? `status ${code}`;
    ctx.send(code, body, { 'Content-Type': ctx.query.get('ctype') ?? 'text/plain' });
  });

  // n redirects down to /__test/redirect/0; `to` sends this hop to that URL;
  // `abs=1` makes the Location absolute on the same host.
  x.route('*', /^\/__test\/redirect\/(\d+)$/, (req, res, ctx) => {
    const n = Number(ctx.match[1]);
    if (n === 0) return ctx.json(200, { done: true, method: req.method, host: ctx.host, body: ctx.body.toString('utf8') });
    const code = int(ctx.query.get('code'), 302);
    if (![301, 302, 303, 307, 308].includes(code)) return ctx.send(400, 'bad code');
    const keep = new URLSearchParams();
    for (const k of ['code', 'abs']) if (ctx.query.has(k)) keep.set(k, ctx.query.get(k));
    const next = `/__test/redirect/${n - 1}${keep.size ? `?${keep}` : ''}`;
    const location = ctx.query.get('to') ?? (ctx.query.get('abs') === '1' ? `https://${req.headers.host}${next}` : next);
    ctx.send(code, '', { Location: location });
  });

  x.route('*', '/__test/set-cookie', (req, res, ctx) => {
    const cookies = ctx.query.getAll('c');
    if (cookies.length) res.setHeader('Set-Cookie', cookies);
    ctx.json(200, { set: cookies.length });
  });

  x.route('*', '/__test/stall-head', async (req, res, ctx) => {
    const ms = ctx.query.has('ms') ? int(ctx.query.get('ms'), 0) : null;
    if (await stall(x, req, ms)) ctx.send(200, `stalled ${ms} ms\n`, { 'Content-Type': 'text/plain' });
  });

  // Head (Content-Length = total) and `bytes` bytes, a stall, then the rest.
  // state.stallBodyGone counts the clients that left during the stall.
  x.route('*', '/__test/stall-body', async (req, res, ctx) => {
    const ms = ctx.query.has('ms') ? int(ctx.query.get('ms'), 0) : null;
    const bytes = int(ctx.query.get('bytes'), 1024, SIZE_MAX);
    const total = Math.max(bytes, int(ctx.query.get('total'), bytes * 2, SIZE_MAX));
    const body = textBody(total);
    res.writeHead(200, { 'Content-Type': 'text/plain', 'Content-Length': total, ...described(body) });
    res.write(body.subarray(0, bytes));
    if (await stall(x, req, ms)) res.end(body.subarray(bytes));
    else x.state.stallBodyGone = (x.state.stallBodyGone ?? 0) + 1;
  });

  const content = (make, encode, ctype) => (req, res, ctx) => {
    const body = make(int(ctx.query.get('size'), 1024, SIZE_MAX));
    const headers = { 'Content-Type': ctype, ...described(body) };
    if (encode) headers['Content-Encoding'] = encode.name;
    ctx.send(200, encode ? encode.fn(body) : body, headers);
  };
  x.route('*', '/__test/gzip', content(textBody, { name: 'gzip', fn: zlib.gzipSync }, 'text/plain; charset=utf-8'));
  x.route('*', '/__test/br', content(textBody, { name: 'br', fn: zlib.brotliCompressSync }, 'text/plain; charset=utf-8'));
  x.route('*', '/__test/plain', content(textBody, null, 'text/plain; charset=utf-8'));
  x.route('*', '/__test/bytes', content(binaryBody, null, 'application/octet-stream'));

  // name=X&value=V pairs, repeatable; V is percent-decoded to raw bytes and
  // put on the wire as they are (latin1 keeps bytes >= 0x80 intact).
  x.route('*', '/__test/header', (req, res, ctx) => {
    const params = rawParams(ctx.url);
    const names = params.filter(([k]) => k === 'name').map(([, v]) => v.toString('latin1'));
    const values = params.filter(([k]) => k === 'value').map(([, v]) => v.toString('latin1'));
    const headers = {};
    names.forEach((n, i) => { headers[n] = n in headers ? [].concat(headers[n], values[i] ?? '') : values[i] ?? ''; });
    res.writeHead(200, { 'Content-Type': 'text/plain', 'Content-Length': 3, ...headers });
    res.end(Buffer.from('ok\n')); // a Buffer: node writes the head as latin1 only then
  });

  // Written on the socket itself: node refuses a body that disagrees with
  // its Content-Length.
  x.route('*', '/__test/length-mismatch', (req, res, ctx) => {
    const claim = int(ctx.query.get('claim'), 100, SIZE_MAX);
    const sent = int(ctx.query.get('send'), 10, SIZE_MAX);
    if (req.stream) {
      // HTTP/2 frames the body itself: the stream ends short of its length.
      res.writeHead(200, { 'Content-Type': 'text/plain', 'Content-Length': claim });
      res.write(textBody(sent));
      return void setTimeout(() => x.resetRequest(req), 20);
    }
    const s = req.socket;
    s.write(`HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: ${claim}\r\nConnection: close\r\n\r\n`);
    s.end(textBody(sent));
  });

  x.route('*', '/__test/reset', (req) => x.resetRequest(req));
}
