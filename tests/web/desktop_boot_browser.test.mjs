// The desktop boot script in Chromium with the recording command bridge, for
// what needs a real engine: request bodies of every kind, the request
// object's response types, real Response objects and the launch picture's
// timing (on the browser's own fake clock, so no test waits in real time).
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { launch } from './lib/browser.mjs';
import { bundle, root } from './lib/page.mjs';
import { desk, ipcSource } from './lib/ipc.mjs';

const files = {
  '/index.html': ['text/html', '<!doctype html><html><body><div id="app"><div id="boot">loading</div></div><script src="/desktop-boot.js"></script></body></html>'],
  '/desktop-boot.js': ['text/javascript', bundle([join(root, 'web/desk/desktop-boot.js')])],
  '/splash/still.jpg': ['image/jpeg', readFileSync(join(root, 'www/splash/still.jpg'))],
};

// The stand-in shell answers every request with its own record as JSON, with
// a status taken from the path's last segment when it is a number; "/stall"
// never answers.
const echo = `(req, { pack }) => {
  if (req.url.endsWith('/stall')) return new Promise(() => {});
  const status = Number(req.url.split('/').pop()) || 200;
  return pack({ status, statusText: 'Echo', headers: [['content-type', 'application/json'], ['x-echo', '1']] }, JSON.stringify(req));
}`;

let server;
let origin;
let chrome;
let browser;

before(async () => {
  server = http.createServer((req, res) => {
    const f = files[new URL(req.url, 'http://x').pathname];
    if (!f) return res.writeHead(404).end();
    res.writeHead(200, { 'Content-Type': f[0], 'Cache-Control': 'no-store' }).end(f[1]);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  origin = `http://127.0.0.1:${server.address().port}`;
  chrome = await launch();
  browser = chrome.browser;
});

after(async () => {
  await chrome?.close();
  await new Promise((r) => server.close(r));
});

// A fresh page with the stub bridge and the descriptor in place before any script.
async function open({ descriptor = desk(), clock = false } = {}) {
  const ctx = await browser.newContext();
  const page = await ctx.newPage();
  await page.addInitScript(ipcSource({ descriptor, httpSource: echo }));
  if (clock) {
    // Paused, so only runFor moves the page's time: real time passing
    // between steps (a loaded machine) must not move the picture along.
    // (The pause lies far enough ahead that the installed clock, which runs
    // until then, cannot already have passed it on a loaded machine.)
    await page.clock.install({ time: 1_000_000 });
    await page.clock.pauseAt(1_060_000);
    await page.addInitScript(() => { window.t0 = Date.now(); });
  }
  await page.goto(origin + '/index.html');
  return { page, close: () => ctx.close() };
}

describe('bridged bodies and answers', () => {
  let page;
  let close;
  before(async () => ({ page, close } = await open({ descriptor: desk({ window: 'chart-1' }) })));
  after(() => close());

  // Sends one fetch in the page and answers the request record the shell received.
  const sent = (code) => page.evaluate(`(async () => { const r = await (${code}); return r.json(); })()`);
  const body = (req) => Buffer.from(req.bodyB64 || '', 'base64');
  const header = (req, name) => req.headers.filter(([n]) => n.toLowerCase() === name).map(([, v]) => v);

  // [what, fetch expression, expected body, expected content type]
  const rows = [
    ['a Request with a text body', `fetch(new Request('https://api.veltra.ee/a', { method: 'POST', body: 'abc', headers: { 'X-K': 'v' } }))`, 'abc', 'text/plain;charset=UTF-8'],
    ['a Request with its body and an init that changes the method', `fetch(new Request('https://api.veltra.ee/a', { method: 'PUT', body: 'put' }), { headers: { 'X-I': '1' } })`, 'put', null], // the init's headers replace the Request's
    ['a Blob', `fetch('https://api.veltra.ee/a', { method: 'POST', body: new Blob(['blob-bytes'], { type: 'text/x-blob' }) })`, 'blob-bytes', 'text/x-blob'],
    ['an ArrayBuffer', `fetch('https://api.veltra.ee/a', { method: 'POST', body: new Uint8Array([0, 1, 2, 255]).buffer })`, Buffer.from([0, 1, 2, 255]), null],
    ['a typed array view', `fetch('https://api.veltra.ee/a', { method: 'POST', body: new Uint8Array([9, 8, 7, 6, 5]).subarray(1, 4) })`, Buffer.from([8, 7, 6]), null],
    ['URLSearchParams', `fetch('https://api.veltra.ee/a', { method: 'POST', body: new URLSearchParams({ q: 'a b', r: 'é' }) })`, 'q=a+b&r=%C3%A9', 'application/x-www-form-urlencoded;charset=UTF-8'],
    ['a stream', `fetch('https://api.veltra.ee/a', { method: 'POST', duplex: 'half', body: new Blob(['streamed']).stream() })`, 'streamed', null],
  ];
  for (const [what, code, want, type] of rows) {
    test(`fetch body: ${what}`, async () => {
      const req = await sent(code);
      assert.deepEqual(body(req), Buffer.from(want));
      assert.deepEqual(header(req, 'content-type'), type ? [type] : []);
      if (code.includes('X-K')) assert.deepEqual(header(req, 'x-k'), ['v']);
      if (code.includes('X-I')) {
        assert.deepEqual(header(req, 'x-i'), ['1']);
        assert.equal(req.method, 'PUT');
      }
    });
  }

  test('fetch body: FormData goes as multipart with its boundary', async () => {
    const req = await sent(`(() => { const f = new FormData(); f.append('name', 'value'); f.append('file', new Blob(['data'], { type: 'text/plain' }), 'a.txt'); return fetch('https://api.veltra.ee/a', { method: 'POST', body: f }); })()`);
    const [type] = header(req, 'content-type');
    const boundary = /^multipart\/form-data; boundary=(.+)$/.exec(type)[1];
    const text = body(req).toString();
    assert.ok(text.startsWith('--' + boundary));
    assert.match(text, /name="name"\r\n\r\nvalue\r\n/);
    assert.match(text, /filename="a.txt"\r\nContent-Type: text\/plain\r\n\r\ndata\r\n/);
  });

  test('answers become real Responses: status rules, url, headers, no body where none may be', async () => {
    const got = await page.evaluate(async () => {
      const out = [];
      for (const [url, method] of [['https://api.veltra.ee/s/200', 'GET'], ['https://api.veltra.ee/s/101', 'GET'], ['https://api.veltra.ee/s/304', 'GET'], ['https://api.veltra.ee/s/200', 'HEAD'], ['https://api.veltra.ee/s/503', 'POST']]) {
        const r = await fetch(url, { method });
        out.push([r.status, r.statusText, r.url, r.headers.get('x-echo'), r.ok, (await r.text()).length > 0, r instanceof Response]);
      }
      return out;
    });
    assert.deepEqual(got, [
      [200, 'Echo', 'https://api.veltra.ee/s/200', '1', true, true, true],
      [502, 'Echo', 'https://api.veltra.ee/s/101', '1', false, true, true],
      [304, 'Echo', 'https://api.veltra.ee/s/304', '1', false, false, true],
      [200, 'Echo', 'https://api.veltra.ee/s/200', '1', true, false, true],
      [503, 'Echo', 'https://api.veltra.ee/s/503', '1', false, true, true],
    ]);
  });

  test('an aborted fetch rejects with a DOMException AbortError; once handed over, the shell hears the abort', async () => {
    const got = await page.evaluate(async () => {
      const calls = () => window.__stub.of('vlt_http').length;
      const outcome = (p) => p.then(() => 'resolved', (e) => [e instanceof DOMException, e.name, e.message]);
      const before = calls();
      const ac1 = new AbortController();
      const early = fetch('https://api.veltra.ee/stall', { method: 'POST', body: 'x', signal: ac1.signal });
      ac1.abort(); // while the body is still being read: never handed over
      const first = await outcome(early);
      const ac2 = new AbortController();
      const late = fetch('https://api.veltra.ee/stall', { signal: ac2.signal });
      while (calls() === before) await new Promise((r) => setTimeout(r, 0));
      ac2.abort();
      const second = await outcome(late);
      const id = window.__stub.of('vlt_http').pop().args.req.id;
      return [first, second, calls() - before, window.__stub.of('vlt_http_abort').map((c) => c.args.id), id];
    });
    const [first, second, handed, aborts, id] = got;
    assert.deepEqual(first, [true, 'AbortError', 'The operation was aborted.']);
    assert.deepEqual(second, [true, 'AbortError', 'The operation was aborted.']);
    assert.equal(handed, 1);
    assert.deepEqual(aborts, [id]);
  });

  // [responseType, check expression over x.response]
  for (const [type, check, want] of [
    ['', `[typeof x.response, JSON.parse(x.response).method, x.responseText === x.response]`, ['string', 'GET', true]],
    ['text', `[typeof x.response, JSON.parse(x.response).method, x.responseText === x.response]`, ['string', 'GET', true]],
    ['json', `[typeof x.response, x.response.method, (() => { try { return x.responseText; } catch (e) { return e.name; } })()]`, ['object', 'GET', 'InvalidStateError']],
    ['arraybuffer', `[x.response instanceof ArrayBuffer, JSON.parse(new TextDecoder().decode(x.response)).method]`, [true, 'GET']],
    ['blob', `x.response.text().then((t) => [x.response instanceof Blob, x.response.type, JSON.parse(t).method])`, [true, 'application/json', 'GET']],
  ]) {
    test(`request object responseType "${type}"`, async () => {
      const got = await page.evaluate(`new Promise((resolve) => {
        const x = new XMLHttpRequest();
        x.open('GET', 'https://api.veltra.ee/x');
        x.responseType = ${JSON.stringify(type)};
        x.onload = () => Promise.resolve(${check}).then((v) => resolve([x.status, x.readyState, ...v]));
        x.send();
      })`);
      assert.deepEqual(got, [200, 4, ...want]);
    });
  }

  // [what, body expression, expected body, expected content type]
  for (const [what, code, want, type] of [
    ['a Blob', `new Blob(['b'], { type: 'text/x-b' })`, 'b', 'text/x-b'],
    ['an ArrayBuffer', `new Uint8Array([1, 2, 3]).buffer`, Buffer.from([1, 2, 3]), null],
    ['a typed array view', `new Uint8Array([1, 2, 3, 4]).subarray(2)`, Buffer.from([3, 4]), null],
    ['a UTF-8 string', `'grüße'`, 'grüße', null],
  ]) {
    test(`request object body: ${what}`, async () => {
      const req = await page.evaluate(`new Promise((resolve) => {
        const x = new XMLHttpRequest();
        x.open('POST', 'https://api.veltra.ee/x');
        x.responseType = 'json';
        x.onload = () => resolve(x.response);
        x.send(${code});
      })`);
      assert.deepEqual(body(req), Buffer.from(want));
      assert.deepEqual(header(req, 'content-type'), type ? [type] : []);
    });
  }
});

describe('launch picture timing', () => {
  const state = (page) => page.evaluate(() => {
    const el = document.getElementById('vlt-desk-splash');
    return el ? (el.style.opacity === '0' ? 'fading' : 'shown') : 'gone';
  });
  const paint = (page) => page.evaluate(() => {
    document.getElementById('boot').remove();
    document.getElementById('app').append(document.createElement('main'));
  });

  test('the terminal paints early: the picture stays 600 ms, then fades for 260 ms and tells the page', async () => {
    const { page, close } = await open({ clock: true });
    try {
      await page.evaluate(() => { window.doneAt = null; addEventListener('vlt:splash-done', () => { window.doneAt = Date.now(); }); });
      assert.equal(await state(page), 'shown');
      assert.match(await page.evaluate(() => getComputedStyle(document.getElementById('vlt-desk-splash')).backgroundImage), /\/splash\/still\.jpg/);
      await page.clock.runFor(200);
      await paint(page);
      await page.clock.runFor(350);
      assert.equal(await state(page), 'shown', 'painted, but not yet 600 ms');
      await page.clock.runFor(200);
      assert.equal(await state(page), 'fading');
      assert.equal(await page.evaluate(() => window.doneAt), null);
      await page.clock.runFor(300);
      assert.equal(await state(page), 'gone');
      const took = await page.evaluate(() => window.doneAt - window.t0);
      assert.ok(took >= 860 && took <= 1000, `done after ${took} ms`);
    } finally {
      await close();
    }
  });

  test('the terminal never paints: gone after at most 6 s and the fade', async () => {
    const { page, close } = await open({ clock: true });
    try {
      await page.evaluate(() => { window.done = 0; addEventListener('vlt:splash-done', () => { window.done++; }); });
      await page.clock.runFor(5800);
      assert.equal(await state(page), 'shown');
      await page.clock.runFor(400);
      assert.equal(await state(page), 'fading');
      await page.clock.runFor(300);
      assert.equal(await state(page), 'gone');
      await page.clock.runFor(1000);
      assert.equal(await page.evaluate(() => window.done), 1);
    } finally {
      await close();
    }
  });

  test('a reload in the same session and a chart window show no picture', async () => {
    const main = await open({ clock: true });
    try {
      assert.equal(await state(main.page), 'shown');
      await main.page.reload();
      assert.equal(await state(main.page), 'gone');
    } finally {
      await main.close();
    }
    const chart = await open({ descriptor: desk({ window: 'chart-2' }) });
    try {
      assert.equal(await state(chart.page), 'gone');
    } finally {
      await chart.close();
    }
  });
});
