// The test sandbox and the exchange stand-in. Runs only inside the sandbox:
//   tests/sandbox/run -- node --test tests/e2e/sandbox.test.mjs
// (add --no-secret-service to check the bus without a keyring).
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import crypto from 'node:crypto';
import dgram from 'node:dgram';
import dns from 'node:dns/promises';
import fs from 'node:fs';
import https from 'node:https';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import tls from 'node:tls';
import zlib from 'node:zlib';
import WebSocket from 'ws';
import { Desk } from './lib/desk.mjs';

const env = process.env;
const inside = env.VLT_SANDBOX === '1';
const HOSTS = (env.VLT_SANDBOX_HOSTS || '').split(/\s+/).filter(Boolean);

function run(cmd, args, { input, env: extra, timeout = 30000 } = {}) {
  return new Promise((resolve) => {
    const child = execFile(cmd, args, { env: extra ?? env, timeout, encoding: 'buffer', maxBuffer: 64 << 20 },
      (err, stdout, stderr) => resolve({
        code: err ? (typeof err.code === 'number' ? err.code : -1) : 0,
        stdout: stdout.toString('utf8'), stderr: stderr.toString('utf8'), error: err,
      }));
    if (input != null) child.stdin.end(input);
  });
}

const which = (cmd) => (env.PATH || '').split(':').some((d) => fs.existsSync(path.join(d, cmd)));

// One HTTPS request without pooling or redirects. Resolves with the response
// (body read whole) or with {error}; `timeoutMs` ends it as {timedOut: true}.
function request(url, { method = 'GET', headers = {}, body, timeoutMs = 15000, ...tlsOpts } = {}) {
  return new Promise((resolve) => {
    const req = https.request(url, { method, headers, agent: false, ...tlsOpts }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks), socket: res.socket }));
      res.on('error', (error) => resolve({ status: res.statusCode, error, received: Buffer.concat(chunks) }));
    });
    req.setTimeout(timeoutMs, () => { req.destroy(); resolve({ timedOut: true }); });
    req.on('error', (error) => resolve({ error }));
    req.end(body);
  });
}

async function busNames() {
  const r = await run('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path',
    '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.ListNames']);
  assert.equal(r.code, 0, r.stderr);
  return [...r.stdout.matchAll(/'([^']+)'/g)].map((m) => m[1]);
}

// Routes that could carry a packet off this machine: any IPv4 route in the
// main table, any usable IPv6 route that is not loopback, link-local or
// multicast. Link-local only ever reaches the veth peer inside.
function routesOut() {
  const out = [];
  const v4 = fs.readFileSync('/proc/net/route', 'utf8').trim().split('\n').slice(1);
  for (const line of v4) if (line.trim()) out.push(`ipv4 ${line.trim()}`);
  for (const line of fs.readFileSync('/proc/net/ipv6_route', 'utf8').trim().split('\n')) {
    const f = line.trim().split(/\s+/);
    if (f.length < 10) continue;
    const [dst, , , , , , , , flags, dev] = f;
    const up = parseInt(flags, 16) & 0x1, reject = parseInt(flags, 16) & 0x200;
    if (!up || reject || dev === 'lo' || dst.startsWith('fe80') || dst.startsWith('ff')) continue;
    out.push(`ipv6 ${line.trim()}`);
  }
  // /proc/net follows our network namespace; /sys/class/net would show the mounter's.
  const links = fs.readFileSync('/proc/net/dev', 'utf8').split('\n').slice(2)
    .map((l) => l.split(':')[0].trim()).filter((l) => l && !['lo', 'sbx0', 'sbx1'].includes(l));
  for (const l of links) out.push(`link ${l}`);
  return out;
}

// Never probe the outside unless the namespace provably has no way out.
function assertIsolated() {
  assert.deepEqual(routesOut(), [], 'refusing to probe: this namespace has a way out');
}

// Every test here talks to the exchange names, which resolve to loopback only
// inside the sandbox: without that, nothing may be sent at all.
const isolated = inside && routesOut().length === 0;
const skip = !inside ? 'needs the sandbox: tests/sandbox/run -- node --test tests/e2e/sandbox.test.mjs'
  : !isolated && 'VLT_SANDBOX is set but the network is not isolated: nothing is sent';

describe('TLS from inside reaches the stand-in with a verified certificate', { skip: skip || (env.VLT_SANDBOX_EXCHANGE === '0' && 'run without the stand-in') }, () => {
  const ca = inside ? new crypto.X509Certificate(fs.readFileSync(env.VLT_TEST_CA)) : null;

  test('every exchange name resolves to loopback and verifies against the test CA', async () => {
    assert.ok(HOSTS.includes('api.veltra.ee') && HOSTS.includes('foreign.example'), `names: ${HOSTS}`);
    for (const host of HOSTS) {
      assert.deepEqual(await dns.lookup(host, { all: true }), [{ address: '127.0.0.1', family: 4 }], host);
      const r = await request(`https://${host}/api/v2/peatio/public/timestamp`, { rejectUnauthorized: true });
      assert.ifError(r.error);
      assert.equal(r.status, 200, host);
      assert.ok(r.socket.authorized, host);
      const leaf = r.socket.getPeerX509Certificate();
      assert.ok(leaf.checkIssued(ca) && leaf.verify(ca.publicKey), `${host}: not issued by the test CA`);
      assert.ok(!Number.isNaN(Date.parse(JSON.parse(r.body))), `${host}: ${r.body}`);
    }
  });

  test('a name the certificate does not carry is refused', async () => {
    const r = await request('https://127.0.0.1/echo', { servername: 'wrong.example.org', headers: { host: 'wrong.example.org' } });
    assert.equal(r.error?.code, 'ERR_TLS_CERT_ALTNAME_INVALID');
  });

  test('curl trusts the stand-in through the system bundle alone', async () => {
    const bare = { ...env };
    for (const k of ['CURL_CA_BUNDLE', 'SSL_CERT_FILE', 'SSL_CERT_DIR']) delete bare[k];
    const cases = [
      { args: ['-sS', '-o', '/dev/null', '-w', '%{ssl_verify_result} %{http_code}', 'https://api.veltra.ee/api/v2/peatio/public/timestamp'], code: 0, out: '0 200' },
      { args: ['-sS', 'https://pro.veltra.ee/echo'], code: 0, host: 'pro.veltra.ee' },
      { args: ['-sS', 'https://api.veltra.ee/echo'], code: 0, host: 'api.veltra.ee' },
      // Verification is really on: same server, a name outside its certificate.
      { args: ['-sS', '--resolve', 'wrong.example.org:443:127.0.0.1', 'https://wrong.example.org/echo'], code: 60 },
    ];
    for (const c of cases) {
      const r = await run('curl', c.args, { env: bare });
      assert.equal(r.code, c.code, `curl ${c.args.join(' ')}: ${r.stderr}`);
      if (c.out) assert.equal(r.stdout, c.out);
      if (c.host) assert.equal(JSON.parse(r.stdout).host, c.host);
    }
  });
});

describe('nothing outside is reachable', { skip: !inside && skip }, () => {
  test('the namespace has no route off the machine', () => {
    assertIsolated();
    const v4 = Object.values(os.networkInterfaces()).flat().filter((a) => a.family === 'IPv4').map((a) => a.address).sort();
    assert.deepEqual(v4, ['127.0.0.1', '192.0.2.1']);
  });

  test('connections to public addresses fail at once', { skip, timeout: 20000 }, async () => {
    assertIsolated();
    const tcp = (host, port) => new Promise((resolve) => {
      const s = net.connect({ host, port, timeout: 5000 });
      s.on('connect', () => { s.destroy(); resolve('connected'); });
      s.on('timeout', () => { s.destroy(); resolve('timeout'); });
      s.on('error', (e) => resolve(e.code));
    });
    const udp = (host, port) => new Promise((resolve) => {
      const s = dgram.createSocket(net.isIPv6(host) ? 'udp6' : 'udp4');
      s.send(Buffer.from('x'), port, host, (e) => { s.close(); resolve(e ? e.code : 'sent'); });
    });
    const cases = [
      ['tcp', '1.1.1.1', 443], ['tcp', '8.8.8.8', 53], ['udp', '8.8.8.8', 53],
      ['tcp', '2606:4700:4700::1111', 443],
    ];
    for (const [proto, host, port] of cases) {
      const got = await (proto === 'tcp' ? tcp : udp)(host, port);
      assert.ok(['ENETUNREACH', 'EHOSTUNREACH', 'EADDRNOTAVAIL'].includes(got), `${proto} ${host}:${port}: ${got}`);
    }
  });

  test('public names do not resolve', { skip, timeout: 30000 }, async () => {
    assertIsolated();
    await assert.rejects(dns.lookup('example.com'), (e) => ['ENOTFOUND', 'EAI_AGAIN'].includes(e.code));
    const r = await run('curl', ['-sS', '--max-time', '10', 'https://example.com/']);
    assert.equal(r.code, 6, r.stderr);
  });
});

describe('desktop session', { skip }, () => {
  const secrets = env.VLT_SANDBOX_SECRET_SERVICE === '1';
  const notifications = env.VLT_SANDBOX_NOTIFICATIONS === '1';

  test('the session bus provides exactly what this run asked for', async () => {
    assert.ok(env.DBUS_SESSION_BUS_ADDRESS, 'no session bus address');
    const names = await busNames();
    assert.equal(names.includes('org.freedesktop.secrets'), secrets, `names: ${names}`);
    assert.equal(names.includes('org.freedesktop.Notifications'), notifications, `names: ${names}`);
  });

  // Store, find, clear, miss: a keyring that never stores would hide every fault of the program's keychain.
  const roundTrip = async (on) => {
    const attrs = ['service', 'com.veltra.sandbox', 'account', 'alice'];
    const value = 'pässwörd ✓ 42';
    let r = await run('secret-tool', ['store', '--label=sandbox test', ...attrs], { input: value, timeout: 20000, env: on });
    assert.equal(r.error?.killed ?? false, false, 'the store call hung');
    assert.equal(r.code, 0, r.stderr);
    r = await run('secret-tool', ['lookup', ...attrs], { timeout: 20000, env: on });
    assert.equal(r.code, 0, r.stderr);
    assert.equal(r.stdout, value);
    r = await run('secret-tool', ['clear', ...attrs], { timeout: 20000, env: on });
    assert.equal(r.code, 0, r.stderr);
    r = await run('secret-tool', ['lookup', ...attrs], { timeout: 20000, env: on });
    assert.notEqual(r.code, 0);
    assert.equal(r.stdout, '');
  };
  const noTool = !which('secret-tool') && 'secret-tool missing (Debian package libsecret-tools)';

  test('the keyring stores, finds and clears a secret without a prompt', {
    skip: !secrets ? 'run without a Secret Service' : noTool,
    timeout: 60000,
  }, async () => {
    await roundTrip(env);
  });

  test('a test desk\'s own keyring stores, finds and clears a secret', { skip: noTool, timeout: 60000 }, async () => {
    const desk = await Desk.create({ keyring: true });
    try {
      await roundTrip(desk.env);
    } finally {
      await desk.close();
    }
  });

  test('without a Secret Service a keyring call fails at once', {
    skip: secrets ? 'run with a Secret Service' : !which('secret-tool') && 'secret-tool missing (Debian package libsecret-tools)',
    timeout: 60000,
  }, async () => {
    const r = await run('secret-tool', ['store', '--label=x', 'service', 'com.veltra.sandbox'], { input: 'x', timeout: 20000 });
    assert.equal(r.error?.killed ?? false, false, 'secret-tool hung');
    assert.notEqual(r.code, 0);
    assert.match(r.stderr, /org\.freedesktop\.secrets was not provided by any \.service files/);
  });

  test('a notification is accepted by the daemon', { skip: !notifications && 'run without notifications' }, async () => {
    const r = await run('gdbus', ['call', '--session', '--dest', 'org.freedesktop.Notifications', '--object-path',
      '/org/freedesktop/Notifications', '--method', 'org.freedesktop.Notifications.Notify',
      'sandbox-test', '0', '', 'Summary', 'Body', '[]', '{}', '1000']);
    assert.equal(r.code, 0, r.stderr);
    const id = Number(/uint32 (\d+)/.exec(r.stdout)?.[1]);
    assert.ok(id > 0, r.stdout);
  });

  test('runtime dir, XDG dirs and /tmp are private', () => {
    const rt = fs.statSync(env.XDG_RUNTIME_DIR);
    assert.equal(rt.mode & 0o777, 0o700);
    assert.equal(rt.uid, process.getuid());
    for (const k of ['XDG_DATA_HOME', 'XDG_CONFIG_HOME', 'XDG_CACHE_HOME']) {
      assert.ok(env[k].startsWith(`${env.HOME}/`), `${k}=${env[k]}`);
      assert.ok(fs.statSync(env[k]).isDirectory(), k);
    }
    const tmp = fs.readFileSync('/proc/self/mountinfo', 'utf8').split('\n').filter((l) => l.split(' ')[4] === '/tmp');
    assert.match(tmp.at(-1) ?? '', / - tmpfs sbx-tmp /);
  });
});

describe('display', { skip }, () => {
  test('the X display answers', { skip: !which('xdpyinfo') && 'xdpyinfo missing (Debian package x11-utils)' }, async () => {
    assert.ok(env.DISPLAY, 'DISPLAY not set');
    const r = await run('xdpyinfo', []);
    assert.equal(r.code, 0, r.stderr);
    if (env.VLT_SANDBOX_DISPLAY === 'xvfb') {
      assert.match(r.stdout, /dimensions:\s+1280x800 pixels/);
      assert.match(r.stdout, /depth of root window:\s+24 planes/);
    }
  });
});

// The routes are tested on a private instance on its own port, so that its
// knobs and resets cannot disturb other tests that share the sandbox's stand-in.
async function startStandIn(routesDir) {
  const { createExchange } = await import('../exchange/server.mjs');
  const x = await createExchange({
    cert: fs.readFileSync(env.VLT_TEST_CERT), key: fs.readFileSync(env.VLT_TEST_KEY), routesDir, quiet: true,
  });
  await new Promise((r) => x.server.listen(0, '127.0.0.1', r));
  const port = x.server.address().port;
  return {
    x, port,
    url: (host, p) => `https://${host}:${port}${p}`,
    async ctl(p, value) {
      const r = await request(`https://api.veltra.ee:${port}/__ctl${p}`, value === undefined ? {} : {
        method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(value),
      });
      assert.ifError(r.error);
      assert.equal(r.status, 200, String(r.body));
      return JSON.parse(r.body);
    },
    close() { x.server.closeAllConnections(); x.server.close(); x.wss.close(); },
  };
}

describe('exchange stand-in routes', { skip }, () => {
  let s;
  before(async () => { s = await startStandIn(); });
  after(() => s?.close());

  test('redirect hops', async () => {
    const p = () => s.port;
    const cases = [
      ['/__test/redirect/2', 302, '/__test/redirect/1'],
      ['/__test/redirect/2?code=307', 307, '/__test/redirect/1?code=307'],
      ['/__test/redirect/1?code=308&abs=1', 308, () => `https://api.veltra.ee:${p()}/__test/redirect/0?code=308&abs=1`],
      ['/__test/redirect/3?to=https://foreign.example/echo', 302, 'https://foreign.example/echo'],
    ];
    for (const [pathq, status, loc] of cases) {
      const r = await request(s.url('api.veltra.ee', pathq));
      assert.equal(r.status, status, pathq);
      assert.equal(r.headers.location, typeof loc === 'function' ? loc() : loc, pathq);
    }
  });

  test('a followed chain ends where it should, with the method each code implies', async () => {
    const cases = [
      { path: '/__test/redirect/3', method: 'GET', end: { host: 'api.veltra.ee', method: 'GET', body: '' } },
      { path: '/__test/redirect/2?code=303', method: 'POST', body: 'x=1', end: { host: 'api.veltra.ee', method: 'GET', body: '' } },
      { path: '/__test/redirect/2?code=307', method: 'POST', body: 'x=1', end: { host: 'api.veltra.ee', method: 'POST', body: 'x=1' } },
      { path: `/__test/redirect/1?to=${encodeURIComponent(`https://foreign.example:${s.port}/__test/redirect/0`)}`, method: 'GET',
        end: { host: 'foreign.example', method: 'GET', body: '' } },
    ];
    for (const c of cases) {
      const res = await fetch(s.url('api.veltra.ee', c.path), { method: c.method, body: c.body });
      assert.equal(res.status, 200, c.path);
      assert.ok(res.redirected, c.path);
      assert.deepEqual(await res.json(), { done: true, ...c.end }, c.path);
    }
    await assert.rejects(fetch(s.url('api.veltra.ee', '/__test/redirect/30')), /fetch failed/, 'more hops than fetch allows');
  });

  test('bodies with and without content coding', async () => {
    const { textBody, binaryBody } = await import('../exchange/routes/00-base.mjs');
    const cases = [
      ['gzip', 'gzip', textBody, zlib.gunzipSync],
      ['br', 'br', textBody, zlib.brotliDecompressSync],
      ['plain', undefined, textBody, (b) => b],
      ['bytes', undefined, binaryBody, (b) => b],
    ];
    for (const [route, coding, make, decode] of cases) {
      for (const size of [0, 1, 100000]) {
        const r = await request(s.url('api.veltra.ee', `/__test/${route}?size=${size}`), { headers: { 'accept-encoding': 'gzip, br' } });
        assert.equal(r.status, 200);
        assert.equal(r.headers['content-encoding'], coding, route);
        const body = decode(r.body);
        assert.ok(body.equals(make(size)), `${route} ${size}`);
        assert.equal(r.headers['x-decoded-sha256'], crypto.createHash('sha256').update(body).digest('hex'));
        if (coding && size === 100000) assert.ok(r.body.length < size / 10, `${route} not compressed`);
      }
    }
    assert.equal(textBody(40).toString(), '0123456789abcdefghijklmnopqrstuvwxyz\n012');
    assert.deepEqual([...binaryBody(253).subarray(249)], [249, 250, 0, 1]);
  });

  test('set-cookie sends each cookie as its own header', async () => {
    const cookies = ['a=1; Path=/', 'b=two words; HttpOnly; Secure; SameSite=Lax', 'c=; Max-Age=0'];
    const q = cookies.map((c) => `c=${encodeURIComponent(c)}`).join('&');
    const r = await request(s.url('api.veltra.ee', `/__test/set-cookie?${q}`));
    assert.deepEqual(r.headers['set-cookie'], cookies);
  });

  test('status, echo and raw header bytes', async () => {
    let r = await request(s.url('gw2.veltra.ee', '/__test/status/503'));
    assert.deepEqual([r.status, String(r.body)], [503, 'status 503']);
    r = await request(s.url('gw2.veltra.ee', '/__test/status/418?body=teapot&ctype=text/x-tea'));
    assert.deepEqual([r.status, String(r.body), r.headers['content-type']], [418, 'teapot', 'text/x-tea']);

    const body = Buffer.from([0, 0xff, 0x41]);
    r = await request(s.url('pro.veltra.ee', '/echo?a=1&a=2&b='), {
      method: 'PUT', body, headers: { 'X-Custom': 'v', 'Content-Type': 'application/octet-stream' },
    });
    const e = JSON.parse(r.body);
    assert.deepEqual([e.method, e.host, e.path, e.query], ['PUT', 'pro.veltra.ee', '/echo', { a: ['1', '2'], b: '' }]);
    assert.equal(e.headers['x-custom'], 'v');
    assert.equal(e.bodyBase64, body.toString('base64'));

    // A byte >= 0x80 must reach the wire as that byte, not as UTF-8.
    const raw = await new Promise((resolve, reject) => {
      const sock = tls.connect({ host: '127.0.0.1', port: s.port, servername: 'api.veltra.ee' }, () =>
        sock.end('GET /__test/header?name=X-Raw&value=caf%E9%20ok HTTP/1.1\r\nHost: api.veltra.ee\r\nConnection: close\r\n\r\n'));
      const chunks = [];
      sock.on('data', (c) => chunks.push(c));
      sock.on('end', () => resolve(Buffer.concat(chunks)));
      sock.on('error', reject);
    });
    const head = raw.subarray(0, raw.indexOf('\r\n\r\n'));
    assert.ok(head.includes(Buffer.from('X-Raw: caf\xe9 ok\r\n', 'latin1')), head.toString('latin1'));
  });

  test('stalls, short bodies and resets', { timeout: 30000 }, async () => {
    let r = await request(s.url('api.veltra.ee', '/__test/stall-head'), { timeoutMs: 300 });
    assert.deepEqual(r, { timedOut: true });
    r = await request(s.url('api.veltra.ee', '/__test/stall-head?ms=50'));
    assert.deepEqual([r.status, String(r.body)], [200, 'stalled 50 ms\n']);

    // Head and the first bytes arrive, then nothing more.
    const partial = await new Promise((resolve) => {
      const req = https.get(s.url('api.veltra.ee', '/__test/stall-body?bytes=100&total=300'), { agent: false }, (res) => {
        let got = 0, t;
        const done = () => { req.destroy(); resolve({ length: res.headers['content-length'], got }); };
        res.on('data', (c) => { got += c.length; clearTimeout(t); t = setTimeout(done, 300); });
      });
    });
    assert.deepEqual(partial, { length: '300', got: 100 });
    r = await request(s.url('api.veltra.ee', '/__test/stall-body?bytes=100&total=300&ms=50'));
    assert.equal(String(r.body), String((await import('../exchange/routes/00-base.mjs')).textBody(300)));

    r = await request(s.url('api.veltra.ee', '/__test/length-mismatch?claim=100&send=10'));
    assert.equal(r.status, 200);
    assert.equal(r.error?.code, 'ECONNRESET');
    assert.equal(r.received.length, 10);

    r = await request(s.url('api.veltra.ee', '/__test/reset'));
    assert.equal(r.error?.code, 'ECONNRESET');
  });

  test('host knobs fault one host until cleared, and reset clears everything', { timeout: 30000 }, async () => {
    const probe = (host, o) => request(s.url(host, '/api/v2/peatio/public/timestamp'), o);
    assert.deepEqual(await s.ctl('/knobs', { hosts: { 'gw1.veltra.ee': '500' } }), { hosts: { 'gw1.veltra.ee': '500' } });
    assert.equal((await probe('gw1.veltra.ee')).status, 500);
    assert.equal((await probe('api.veltra.ee')).status, 200);

    await s.ctl('/knobs', { hosts: { 'gw1.veltra.ee': 'reset', 'gw2.veltra.ee': 'silent' } });
    assert.equal((await probe('gw1.veltra.ee')).error?.code, 'ECONNRESET');
    assert.deepEqual(await probe('gw2.veltra.ee', { timeoutMs: 300 }), { timedOut: true });
    // The control API stays reachable on a faulted host.
    assert.deepEqual(await request(s.url('gw2.veltra.ee', '/__ctl/knobs')).then((x) => JSON.parse(x.body)),
      { hosts: { 'gw1.veltra.ee': 'reset', 'gw2.veltra.ee': 'silent' } });

    assert.deepEqual(await s.ctl('/knobs', { hosts: { 'gw1.veltra.ee': null } }), { hosts: { 'gw2.veltra.ee': 'silent' } });
    assert.equal((await probe('gw1.veltra.ee')).status, 200);
    s.x.state.something = 1;
    await s.ctl('/reset', {});
    assert.deepEqual(await s.ctl('/knobs'), {});
    assert.deepEqual(await s.ctl('/state'), {});
    assert.equal((await probe('gw2.veltra.ee')).status, 200);
  });

  test('the request log records what arrived, without control requests', async () => {
    await s.ctl('/log/clear', {});
    await request(s.url('ws.veltra.ee', '/echo?q=1'), { method: 'POST', body: 'hello', headers: { 'X-Test': 'yes' } });
    await s.ctl('/knobs');
    const log = await s.ctl('/log');
    assert.equal(log.length, 1, JSON.stringify(log));
    assert.deepEqual([log[0].method, log[0].host, log[0].path, log[0].headers['x-test'], log[0].body],
      ['POST', 'ws.veltra.ee', '/echo?q=1', 'yes', 'hello']);
  });
});

describe('exchange stand-in route modules', { skip }, () => {
  let s, dir;
  before(async () => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'standin-routes-'));
    fs.writeFileSync(path.join(dir, '10-a.mjs'), `
      export default function register(x) {
        x.state.count = 0;
        x.onReset(() => { x.state.count = 0; });
        x.route('GET', '/count', (req, res, ctx) => ctx.json(200, { count: ++ctx.state.count }));
        x.route('GET', /^\\/who\\/(\\w+)$/, (req, res, ctx) => ctx.json(200, { name: ctx.match[1], host: ctx.host }),
          { host: /^gw\\d\\.veltra\\.ee$/ });
        x.route('*', /^\\/who\\//, (req, res, ctx) => ctx.send(200, 'other ' + req.method));
        x.route('POST', '/post-only', (req, res, ctx) => ctx.send(200, ctx.body));
        x.ws('/stream', (ws, req, ctx) => {
          ws.send('hello ' + ctx.host);
          ws.on('message', (m) => ws.send(String(m).toUpperCase()));
        }, { host: 'ws.veltra.ee' });
      }`);
    fs.writeFileSync(path.join(dir, '20-b.mjs'), `
      export default function register(x) { x.route('GET', '/count', (req, res, ctx) => ctx.send(200, 'shadowed')); }`);
    fs.writeFileSync(path.join(dir, 'notes.txt'), 'not a module');
    s = await startStandIn(dir);
  });
  after(() => { s?.close(); if (dir) fs.rmSync(dir, { recursive: true, force: true }); });

  test('routes match by method, path and host, in file-name order', async () => {
    const cases = [
      ['GET', 'gw3.veltra.ee', '/who/bob', 200, '{"name":"bob","host":"gw3.veltra.ee"}'],
      ['GET', 'api.veltra.ee', '/who/bob', 200, 'other GET'],
      ['DELETE', 'gw1.veltra.ee', '/who/bob', 200, 'other DELETE'],
      ['POST', 'api.veltra.ee', '/post-only', 200, 'data'],
      ['GET', 'api.veltra.ee', '/post-only', 404, 'no route: GET api.veltra.ee/post-only\n'],
      ['GET', 'api.veltra.ee', '/count', 200, '{"count":1}'],
    ];
    for (const [method, host, p, status, body] of cases) {
      const r = await request(s.url(host, p), { method, body: method === 'POST' ? 'data' : undefined });
      assert.deepEqual([r.status, String(r.body)], [status, body], `${method} ${host}${p}`);
    }
  });

  test('state is shared across requests and restored by reset', async () => {
    await s.ctl('/reset', {});
    const count = async () => JSON.parse((await request(s.url('api.veltra.ee', '/count'))).body).count;
    assert.deepEqual([await count(), await count()], [1, 2]);
    await s.ctl('/reset', {});
    assert.equal(await count(), 1);
  });

  test('WebSocket routes answer only on their host and path', { timeout: 20000 }, async () => {
    const open = (url) => new Promise((resolve) => {
      const ws = new WebSocket(url);
      const got = [];
      ws.on('message', (m) => {
        got.push(String(m));
        if (got.length === 1) ws.send('ping');
        else { ws.close(); resolve(got); }
      });
      ws.on('unexpected-response', (req, res) => { req.destroy(); resolve(res.statusCode); });
      ws.on('error', (e) => resolve(e.code || e.message));
    });
    assert.deepEqual(await open(`wss://ws.veltra.ee:${s.port}/stream`), ['hello ws.veltra.ee', 'PING']);
    assert.equal(await open(`wss://api.veltra.ee:${s.port}/stream`), 404);
    assert.equal(await open(`wss://ws.veltra.ee:${s.port}/other`), 404);
  });
});
