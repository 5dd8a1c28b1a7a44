// The desktop boot script in a happy-dom page with a recording stand-in for
// the shell's command bridge: native marker, host classes, the bridged fetch
// and request object, the session marker, the first check and the launch
// picture's conditions.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { openPage, closePage, run, root } from './lib/page.mjs';
import { desk, pack, stubIpc } from './lib/ipc.mjs';

const BOOT = join(root, 'web/desk/desktop-boot.js');
const PAGE = '<div id="app"><div id="boot"></div></div>';
const settle = () => new Promise((r) => setTimeout(r, 0));
const b64 = (s) => Buffer.from(s).toString('base64');

// happy-dom binds its storage methods to a hidden target, so inside them
// `this` is never the object page script holds; a plain storage of the web
// platform's shape stands in for both storages.
function plainStorage(w) {
  class Storage {
    constructor() { Object.defineProperty(this, 'items', { value: new Map() }); }
    get length() { return this.items.size; }
    key(i) { return [...this.items.keys()][i] ?? null; }
    getItem(k) { return this.items.has(String(k)) ? this.items.get(String(k)) : null; }
    setItem(k, v) { this.items.set(String(k), String(v)); }
    removeItem(k) { this.items.delete(String(k)); }
    clear() { this.items.clear(); }
  }
  w.Storage = Storage;
  for (const name of ['localStorage', 'sessionStorage']) Object.defineProperty(w, name, { value: new Storage(), configurable: true });
}

// Boots the script in a fresh page. The web view's own fetch and request
// methods are replaced by recorders, so nothing leaves the test.
function boot({ descriptor = desk(), http, probe, fail, url, html = PAGE, before, ipc: withIpc = true } = {}) {
  const ipc = stubIpc({ http, probe, fail });
  const web = { fetches: [], xhr: [] };
  const win = openPage({
    url,
    html,
    modules: [BOOT],
    before(w) {
      plainStorage(w);
      if (withIpc) w.__VLT_IPC__ = ipc.api;
      if (descriptor) w.__VLT_DESK__ = descriptor;
      w.__ownFetch = w.fetch = (...args) => {
        web.fetches.push(args);
        return Promise.resolve(new w.Response('from the web view'));
      };
      const P = w.XMLHttpRequest.prototype;
      for (const m of ['open', 'send', 'setRequestHeader', 'abort', 'getResponseHeader', 'getAllResponseHeaders']) {
        const own = P[m];
        P[m] = function (...args) {
          web.xhr.push([m, ...args]);
          return m === 'send' ? undefined : own.apply(this, args);
        };
      }
      if (before) before(w);
    },
  });
  // `json` reads a page value as plain data (page arrays are of another realm).
  return { win, ipc, web, js: (code) => run(win, code), json: (code) => JSON.parse(JSON.stringify(run(win, code))), close: () => closePage(win) };
}

// Runs fn with a booted page and always closes it.
async function withPage(opts, fn) {
  const p = boot(opts);
  try {
    await fn(p);
  } finally {
    await p.close();
  }
}

describe('outside the shell', () => {
  for (const [name, opts] of [
    ['no command bridge', { ipc: false }],
    ['no descriptor', { descriptor: null }],
    ['a bridge without core', { before: (w) => { w.__VLT_IPC__ = {}; } }],
  ]) {
    test(`${name}: nothing is installed`, async () => {
      await withPage(opts, async ({ win, js, ipc }) => {
        assert.equal(js('typeof Capacitor'), 'undefined');
        assert.equal(js('typeof VLT_NATIVE'), 'undefined');
        assert.equal(js('typeof __vltDeskProbe0'), 'undefined');
        assert.equal(win.fetch, win.__ownFetch);
        assert.equal(js('XMLHttpRequest.UNSENT'), 0); // the web view's own constructor
        assert.equal(js('XMLHttpRequest.prototype.constructor === XMLHttpRequest'), true);
        win.localStorage.setItem('vlt:sess', 'tok');
        assert.equal(win.localStorage.getItem('vlt:sess'), 'tok');
        assert.equal(win.document.getElementById('vlt-desk-splash'), null);
        assert.equal(ipc.calls.length, 0);
      });
    });
  }
});

describe('native marker', () => {
  test('Capacitor, its App plugin and VLT_NATIVE describe the desktop app', async () => {
    await withPage({ descriptor: desk({ version: 7, os: 'macos' }) }, async ({ js }) => {
      assert.equal(js('Capacitor.isNativePlatform()'), true);
      assert.equal(js('Capacitor.getPlatform()'), 'desktop');
      assert.deepEqual({ ...(await js('Capacitor.Plugins.App.getInfo()')) }, { name: 'Veltra Pro', id: 'com.veltra.pro.desktop', version: '7', build: '7' });
      assert.deepEqual({ ...js('VLT_NATIVE') }, { platform: 'desktop', os: 'macos', appVersion: '7', offline: false, active: true });
    });
  });

  test('App listeners run per event, survive a throwing neighbour that is reported, and leave by either remove', async () => {
    await withPage({}, async ({ js }) => {
      js(`window.seen = [];
        window.h1 = Capacitor.Plugins.App.addListener('resume', (d) => seen.push(['a', d]));
        Capacitor.Plugins.App.addListener('resume', () => { throw new Error('listener fault'); });
        window.h2 = Capacitor.Plugins.App.addListener('resume', (d) => seen.push(['b', d]));
        Capacitor.Plugins.App.addListener('pause', (d) => seen.push(['p', d]));
        __vltDeskFire('resume', 1);`);
      assert.deepEqual(js('JSON.stringify(seen)'), JSON.stringify([['a', 1], ['b', 1]]));
      assert.deepEqual(js('JSON.stringify(__vltDeskDiag.errs)'), JSON.stringify(['listener fault']), 'the fault is reported, not swallowed');
      const handle = await js('h1');
      assert.equal(typeof handle.remove, 'function');
      assert.equal(await handle.remove(), undefined);
      await js('h2.remove()'); // the promise carries remove itself
      js(`__vltDeskFire('resume', 2); __vltDeskFire('pause', 3); __vltDeskFire('nothing', 4);`);
      assert.deepEqual(js('JSON.stringify(seen)'), JSON.stringify([['a', 1], ['b', 1], ['p', 3]]));
    });
  });

  test('navigator.onLine follows VLT_NATIVE.offline as well', async () => {
    await withPage({}, async ({ js }) => {
      assert.equal(js('navigator.onLine'), true);
      js('VLT_NATIVE.offline = true');
      assert.equal(js('navigator.onLine'), false);
      js('window.VLT_NATIVE = { offline: false }'); // a later script may replace the global
      assert.equal(js('navigator.onLine'), true);
    });
  });

  for (const [answer, expected] of [[true, true], [false, false], [null, true], [new Error('network'), true]]) {
    test(`first connection check: shell answers ${answer instanceof Error ? 'an error' : answer} -> ${expected}`, async () => {
      await withPage({ probe: answer }, async ({ js, ipc }) => {
        assert.equal(await js('__vltDeskProbe0'), expected);
        assert.equal(ipc.of('vlt_net_probe').length, 1);
      });
    });
  }

  test('diagnostics keep the first 20 policy refusals and script errors, shortened', async () => {
    await withPage({}, async ({ win, js }) => {
      for (let i = 0; i < 25; i++) {
        const e = new win.Event('securitypolicyviolation');
        Object.assign(e, { violatedDirective: 'connect-src', blockedURI: `https://x${i}.example/` + 'p'.repeat(100) });
        win.document.dispatchEvent(e);
        win.dispatchEvent(new win.ErrorEvent('error', { message: `boom ${i} ` + 'm'.repeat(200) }));
      }
      const diag = js('__vltDeskDiag');
      assert.equal(diag.csp.length, 20);
      assert.equal(diag.csp[0], 'connect-src ' + ('https://x0.example/' + 'p'.repeat(100)).slice(0, 80));
      assert.equal(diag.errs.length, 20);
      assert.equal(diag.errs[3], ('boom 3 ' + 'm'.repeat(200)).slice(0, 160));
    });
  });
});

describe('fetch routing', () => {
  // [url, descriptor tlds, route]
  const rows = [
    ['https://api.veltra.ee/api/v2/peatio/public/markets', undefined, 'native'],
    ['https://API.Veltra.EE/x', undefined, 'native'],
    ['https://veltra.ee/', undefined, 'native'],
    ['https://a.b-c.veltra.ee/x', undefined, 'native'],
    ['https://api.veltra.ee:8443/x', undefined, 'native'], // the shell refuses the port
    ['http://api.veltra.ee/x', undefined, 'web'],
    ['wss://ws.veltra.ee/', undefined, 'web'],
    ['https://example.org/x', undefined, 'web'],
    ['https://notveltra.ee/', undefined, 'web'],
    ['https://api.veltra.ee.foreign.example/', undefined, 'web'],
    ['https://ap_i.veltra.ee/', undefined, 'web'],
    ['/config.js', undefined, 'web'],
    ['vlt://localhost/index.html', undefined, 'web'],
    ['http://[::1', undefined, 'web'],
    ['https://api.veltra.com/x', undefined, 'refused'],
    ['https://evil.veltra.com/x', undefined, 'refused'],
    ['https://edge.veltra-mesh.example/api/v2/x', undefined, 'refused'],
    ['https://EDGE.veltra-mesh.example/', ['ee', 'com'], 'refused'],
    ['https://api.veltra.com/x', ['ee', 'com'], 'native'],
    ['https://api.veltra.ee/x', ['org'], 'native'], // nothing usable: "ee"
    ['https://api.veltra.org/x', ['org'], 'web'],
  ];
  for (const [url, tlds, route] of rows) {
    test(`${url}${tlds ? ` with tlds ${tlds}` : ''} -> ${route}`, async () => {
      await withPage({ descriptor: desk(tlds ? { tlds } : {}) }, async ({ win, ipc, web }) => {
        const init = { headers: { 'X-T': '1' } };
        const p = win.fetch(url, init);
        if (route === 'refused') {
          await assert.rejects(p, { name: 'TypeError', message: 'Failed to fetch' });
        } else {
          await p;
        }
        const http = ipc.of('vlt_http');
        assert.equal(http.length, route === 'native' ? 1 : 0);
        assert.equal(web.fetches.length, route === 'web' ? 1 : 0);
        if (route === 'web') {
          assert.equal(web.fetches[0][0], url);
          assert.equal(web.fetches[0][1], init);
        }
        if (route === 'native') assert.equal(http[0].args.req.url, new URL(url).href);
      });
    });
  }

  test('a URL object and a Request are routed by their URL', async () => {
    await withPage({}, async ({ win, ipc, web }) => {
      await win.fetch(new win.URL('https://api.veltra.ee/a'));
      await win.fetch(new win.Request('https://api.veltra.ee/b', { method: 'DELETE' }));
      await win.fetch(new win.URL('https://example.org/c'));
      assert.deepEqual(ipc.of('vlt_http').map((c) => [c.args.req.method, c.args.req.url]), [
        ['GET', 'https://api.veltra.ee/a'],
        ['DELETE', 'https://api.veltra.ee/b'],
      ]);
      assert.equal(String(web.fetches[0][0]), 'https://example.org/c');
    });
  });
});

describe('bridged fetch', () => {
  test('the request record: id, method, URL, headers, base64 body, credentials, no time-out', async () => {
    await withPage({}, async ({ win, ipc }) => {
      const big = 'x'.repeat(70000) + 'é' + 'y'.repeat(30000); // more than two slices
      await win.fetch('https://api.veltra.ee/api/v2/a', { method: 'patch', headers: { 'X-One': 'a', 'Content-Type': 'application/json' }, body: '{"k":1}' });
      await win.fetch('https://api.veltra.ee/api/v2/b');
      await win.fetch('https://api.veltra.ee/api/v2/c', { method: 'POST', body: big, credentials: 'include' });
      await win.fetch('https://api.veltra.ee/api/v2/d', { method: 'POST', body: '', credentials: 'omit' });
      await win.fetch('https://api.veltra.ee/api/v2/e', { credentials: 'same-origin' });
      const reqs = ipc.of('vlt_http').map((c) => c.args.req);
      assert.deepEqual(Object.keys(reqs[0]), ['id', 'method', 'url', 'headers', 'bodyB64', 'credentials', 'timeoutMs']);
      assert.equal(reqs[0].method, 'PATCH');
      assert.deepEqual(reqs[0].headers.map(([n, v]) => [n.toLowerCase(), v]).sort(), [['content-type', 'application/json'], ['x-one', 'a']]);
      assert.equal(reqs[0].bodyB64, b64('{"k":1}'));
      assert.deepEqual(reqs.map((r) => [r.bodyB64 === null, r.credentials, r.timeoutMs]), [
        [false, false, 0], [true, false, 0], [false, true, 0], [true, false, 0], [true, false, 0],
      ]);
      assert.equal(Buffer.from(reqs[2].bodyB64, 'base64').toString(), big);
      const ids = reqs.map((r) => r.id);
      for (const id of ids) assert.match(id, /^h[0-9a-z]+-[0-9]+$/);
      assert.deepEqual(ids.map((id) => Number(id.split('-')[1])), [1, 2, 3, 4, 5]);
    });
  });

  // [method, shell status, expected status, expected body]
  const answers = [
    ['GET', 200, 200, 'body'],
    ['GET', 404, 404, 'body'],
    ['GET', 599, 599, 'body'],
    ['GET', 101, 502, 'body'],
    ['GET', 600, 502, 'body'],
    ['GET', 0, 502, 'body'],
    ['GET', 304, 304, ''],
    ['GET', 204, 204, ''],
    ['GET', 205, 205, ''],
    ['HEAD', 200, 200, ''],
  ];
  for (const [method, status, want, body] of answers) {
    test(`${method} answered ${status} -> Response ${want} with ${body ? 'the' : 'no'} body`, async () => {
      const http = () => pack({ status, statusText: 'Some Text', headers: [['x-a', '1'], ['x-a', '2'], ['content-type', 'text/plain']] }, 'body');
      await withPage({ http }, async ({ win }) => {
        const res = await win.fetch('https://api.veltra.ee/q?x=1', { method });
        assert.equal(res.status, want);
        assert.equal(res.statusText, 'Some Text');
        assert.equal(res.headers.get('x-a'), '1, 2');
        assert.equal(res.headers.get('content-type'), 'text/plain');
        assert.equal(res.url, 'https://api.veltra.ee/q?x=1');
        assert.equal(await res.text(), body);
      });
    });
  }

  test('an answer body of any bytes arrives unchanged', async () => {
    const bytes = Uint8Array.from({ length: 1000 }, (_, i) => (i * 7) & 255);
    await withPage({ http: () => pack({ status: 200, statusText: 'OK', headers: [] }, bytes) }, async ({ win }) => {
      const got = new Uint8Array(await (await win.fetch('https://api.veltra.ee/bin')).arrayBuffer());
      assert.deepEqual([...got], [...bytes]);
    });
  });

  // [shell error text, counted as a failure]
  for (const [text, counted] of [['network', true], ['timeout', true], ['host not allowed in this build', true], ['bad url', true], ['aborted', false]]) {
    test(`shell error "${text}" -> TypeError "Failed to fetch"${counted ? ', counted, "vlt:desk:netfail"' : ', not counted'}`, async () => {
      await withPage({ http: () => { throw text; } }, async ({ win, js }) => {
        js(`window.netfails = 0; addEventListener('vlt:desk:netfail', () => netfails++);`);
        const before = Date.now();
        await assert.rejects(win.fetch('https://api.veltra.ee/x'), { name: 'TypeError', message: 'Failed to fetch' });
        const net = js('__vltDeskNet');
        assert.equal(net.fail, counted ? 1 : 0);
        assert.equal(net.ok, 0);
        assert.equal(js('netfails'), counted ? 1 : 0);
        if (counted) assert.ok(net.lastFail >= before);
      });
    });
  }

  test('a success counts ok and its time; an unreadable reply is a failure', async () => {
    let reply = null;
    await withPage({ http: () => reply }, async ({ win, js }) => {
      reply = pack({ status: 200, statusText: 'OK', headers: [] }, 'x');
      await win.fetch('https://api.veltra.ee/x');
      assert.equal(js('__vltDeskNet.ok'), 1);
      assert.ok(js('__vltDeskNet.lastOk') > 0);
      for (const bad of [new Uint8Array([1, 0]), new Uint8Array([200, 0, 0, 0, 123]), pack('not an object'), pack([200, 'OK', []])]) {
        reply = bad;
        await assert.rejects(win.fetch('https://api.veltra.ee/x'), { name: 'TypeError', message: 'Failed to fetch' });
      }
      assert.equal(js('__vltDeskNet.fail'), 4);
      assert.equal(js('__vltDeskNet.ok'), 1);
    });
  });

  test('AbortController: already aborted rejects without a call; aborted while waiting sends the abort', async () => {
    let release;
    let late = 'aborted';
    const http = () => new Promise((_, reject) => { release = () => reject(late); });
    await withPage({ http }, async ({ win, js, ipc }) => {
      js(`window.netfails = 0; addEventListener('vlt:desk:netfail', () => netfails++);`);
      const early = new win.AbortController();
      early.abort();
      await assert.rejects(win.fetch('https://api.veltra.ee/x', { signal: early.signal }), { name: 'AbortError' });
      assert.equal(ipc.of('vlt_http').length, 0);

      const ac = new win.AbortController();
      const p = win.fetch('https://api.veltra.ee/slow', { signal: ac.signal });
      await ipc.next(() => ipc.of('vlt_http').length === 1);
      ac.abort();
      await assert.rejects(p, { name: 'AbortError', message: 'The operation was aborted.' });
      const id = ipc.of('vlt_http')[0].args.req.id;
      assert.deepEqual(ipc.of('vlt_http_abort').map((c) => c.args), [{ id }]);
      release();
      await settle();

      // The Request's own signal counts when the init has none.
      const ac2 = new win.AbortController();
      const p2 = win.fetch(new win.Request('https://api.veltra.ee/slow2', { signal: ac2.signal }));
      await ipc.next(() => ipc.of('vlt_http').length === 2);
      ac2.abort();
      await assert.rejects(p2, { name: 'AbortError' });
      release();
      await settle();

      // An answer already arriving when the abort ends it fails with whatever
      // the transport says; it is still the page's own abort.
      late = 'ipc unavailable';
      const ac3 = new win.AbortController();
      const p3 = win.fetch('https://api.veltra.ee/big', { signal: ac3.signal });
      await ipc.next(() => ipc.of('vlt_http').length === 3);
      ac3.abort();
      await assert.rejects(p3, { name: 'AbortError' });
      release();
      await settle();
      assert.equal(ipc.of('vlt_http_abort').length, 3);
      assert.equal(js('netfails'), 0);
      assert.equal(js('__vltDeskNet.fail'), 0);
    });
  });

  test('a Request that cannot be built rejects with its own error and sends nothing', async () => {
    await withPage({}, async ({ win, ipc }) => {
      await assert.rejects(win.fetch('https://api.veltra.ee/x', { method: 'GET', body: 'no' }));
      assert.equal(ipc.of('vlt_http').length, 0);
    });
  });
});

// Opens a request object in the page and records its events.
const XHR_SETUP = `
  window.track = (x) => { const ev = []; for (const t of ['readystatechange', 'loadstart', 'progress', 'load', 'error', 'abort', 'timeout', 'loadend'])
    x.addEventListener(t, () => { if (t !== 'readystatechange' || x.readyState === 4) ev.push(t + ':' + x.readyState + ':' + x.status); }); return ev; };`;

describe('request object', () => {
  test('constants and prototype are the web view\'s', async () => {
    await withPage({}, async ({ js, json }) => {
      assert.deepEqual(json('[XMLHttpRequest.UNSENT, XMLHttpRequest.OPENED, XMLHttpRequest.HEADERS_RECEIVED, XMLHttpRequest.LOADING, XMLHttpRequest.DONE]'), [0, 1, 2, 3, 4]);
      assert.equal(js('new XMLHttpRequest() instanceof XMLHttpRequest'), true);
      assert.equal(js('typeof new XMLHttpRequest().addEventListener'), 'function');
    });
  });

  for (const [what, code] of [
    ['a synchronous request to the exchange', `x.open('GET', 'https://api.veltra.ee/x', false); x.setRequestHeader('A', 'b'); x.send();`],
    ['a request to another host', `x.open('POST', 'https://example.org/x'); x.setRequestHeader('A', 'b'); x.send('q'); x.getResponseHeader('a'); x.getAllResponseHeaders(); x.abort();`],
    ['a plain http request', `x.open('GET', 'http://api.veltra.ee/x'); x.send();`],
  ]) {
    test(`${what} is left to the web view`, async () => {
      await withPage({}, async ({ js, ipc, web }) => {
        js(`const x = new XMLHttpRequest(); ${code}`);
        await settle();
        assert.equal(ipc.of('vlt_http').length, 0);
        assert.ok(web.xhr.some(([m]) => m === 'send'));
        if (code.includes('setRequestHeader')) assert.ok(web.xhr.some(([m, n, v]) => m === 'setRequestHeader' && n === 'A' && v === 'b'));
      });
    });
  }

  test('a bridged GET: headers collected, answer, getters, events', async () => {
    const http = () => pack({ status: 201, statusText: 'Created', headers: [['Content-Type', 'application/json'], ['x-a', '1'], ['X-A', '2']] }, '{"v":"é"}');
    await withPage({ http }, async ({ js, json, ipc, web }) => {
      js(XHR_SETUP + `window.x = new XMLHttpRequest(); window.ev = track(x);
        x.open('get', 'https://api.veltra.ee/api/v2/thing?q=1');
        x.setRequestHeader('X-One', 1); x.setRequestHeader('x-one', 'two');
        window.early = [x.getResponseHeader('x-a'), x.getAllResponseHeaders()];
        x.send();`);
      await ipc.next(() => ipc.of('vlt_http').length === 1);
      const req = ipc.of('vlt_http')[0].args.req;
      assert.equal(req.method, 'GET');
      assert.equal(req.url, 'https://api.veltra.ee/api/v2/thing?q=1');
      assert.deepEqual(req.headers, [['X-One', '1'], ['x-one', 'two']]);
      assert.equal(req.credentials, false);
      assert.equal(req.timeoutMs, 0);
      assert.equal(req.bodyB64, null);
      assert.deepEqual(json('early'), [null, '']);
      assert.ok(web.xhr.some(([m, , u]) => m === 'open' && u === 'https://api.veltra.ee/api/v2/thing?q=1'), 'the web view object is opened too');
      assert.ok(!web.xhr.some(([m]) => m === 'send' || m === 'setRequestHeader'));
      await settle();
      assert.deepEqual(json('ev'), ['readystatechange:4:201', 'load:4:201', 'loadend:4:201']);
      assert.deepEqual(json('[x.status, x.statusText, x.responseURL, x.responseText, x.response]'), [201, 'Created', 'https://api.veltra.ee/api/v2/thing?q=1', '{"v":"é"}', '{"v":"é"}']);
      assert.equal(js(`x.getResponseHeader('X-A')`), '1, 2');
      assert.equal(js(`x.getResponseHeader('content-type')`), 'application/json');
      assert.equal(js(`x.getResponseHeader('missing')`), null);
      assert.equal(js('x.getAllResponseHeaders()'), 'content-type: application/json\r\nx-a: 1\r\nx-a: 2');
    });
  });

  for (const [type, body, want] of [['json', '{"a":[1,2]}', { a: [1, 2] }], ['json', 'not json', null], ['text', 'plain', 'plain']]) {
    test(`responseType "${type}" of ${JSON.stringify(body)}`, async () => {
      await withPage({ http: () => pack({ status: 200, statusText: 'OK', headers: [] }, body) }, async ({ js }) => {
        js(`window.x = new XMLHttpRequest(); x.open('GET', 'https://api.veltra.ee/j'); x.responseType = '${type}'; window.done = new Promise((r) => x.onload = r); x.send();`);
        await js('done');
        assert.deepEqual(JSON.parse(JSON.stringify(js('x.response'))), want);
      });
    });
  }

  test('credentials follow withCredentials; the time-out goes to the shell', async () => {
    await withPage({}, async ({ js, ipc }) => {
      js(`for (const c of [true, false]) { const x = new XMLHttpRequest(); x.open('GET', 'https://api.veltra.ee/c'); x.withCredentials = c; x.timeout = c ? 2500 : 0; x.send(); }`);
      await ipc.next(() => ipc.of('vlt_http').length === 2);
      await settle();
      assert.deepEqual(ipc.of('vlt_http').map((c) => [c.args.req.credentials, c.args.req.timeoutMs]), [[true, 2500], [false, 0]]);
    });
  });

  // [what, body code, extra header code, expected bodyB64 text, expected content-type header]
  for (const [what, body, header, text, type] of [
    ['a string as UTF-8', `'héllo'`, '', 'héllo', undefined],
    ['URLSearchParams with its content type', `new URLSearchParams({ a: '1 2' })`, '', 'a=1+2', 'application/x-www-form-urlencoded;charset=UTF-8'],
    ['a Blob with the page\'s own content type kept', `new Blob(['{}'], { type: 'application/json' })`, `x.setRequestHeader('content-type', 'text/x-mine');`, '{}', 'text/x-mine'],
    ['no body', 'null', '', null, undefined],
  ]) {
    test(`POST body: ${what}`, async () => {
      await withPage({}, async ({ js, ipc }) => {
        js(`const x = new XMLHttpRequest(); x.open('POST', 'https://api.veltra.ee/p'); ${header} x.send(${body});`);
        await ipc.next(() => ipc.of('vlt_http').length === 1);
        const req = ipc.of('vlt_http')[0].args.req;
        assert.equal(req.bodyB64, text === null ? null : b64(text));
        const ct = req.headers.filter(([n]) => n.toLowerCase() === 'content-type');
        assert.deepEqual(ct.map(([, v]) => v), type ? [type] : []);
      });
    });
  }

  test('a GET with a body sends none', async () => {
    await withPage({}, async ({ js, ipc }) => {
      js(`const x = new XMLHttpRequest(); x.open('GET', 'https://api.veltra.ee/g'); x.send('ignored');`);
      await ipc.next(() => ipc.of('vlt_http').length === 1);
      assert.equal(ipc.of('vlt_http')[0].args.req.bodyB64, null);
    });
  });

  test('failure, refused host, abort and time-out each end once with their kind', async () => {
    const waits = [];
    const http = (req) => {
      if (req.url.endsWith('/fail')) throw 'network';
      return new Promise((resolve) => waits.push(() => resolve(pack({ status: 200, statusText: 'OK', headers: [] }, 'late'))));
    };
    await withPage({ http }, async ({ js, json, ipc }) => {
      js(XHR_SETUP + `window.netfails = 0; addEventListener('vlt:desk:netfail', () => netfails++);
        window.run = (url, setup) => { const x = new XMLHttpRequest(); const ev = track(x); x.open('GET', url); if (setup) setup(x); x.send(); return { x, ev }; };
        window.fail = run('https://api.veltra.ee/fail');
        window.refused = run('https://api.veltra.com/x');
        window.refusedAtOnce = refused.ev.slice();
        window.aborted = run('https://api.veltra.ee/wait');
        window.timed = run('https://api.veltra.ee/wait', (x) => { x.timeout = 30; });`);
      assert.deepEqual(json('refusedAtOnce'), [], 'the refusal ends in a later task');
      await ipc.next(() => ipc.of('vlt_http').length === 3);
      js('aborted.x.abort(); aborted.x.abort();');
      await js(`new Promise((r) => timed.x.addEventListener('loadend', r))`);
      waits.forEach((w) => w());
      await settle();
      const ends = (name) => json(`${name}.ev`);
      assert.deepEqual(ends('fail'), ['readystatechange:4:0', 'error:4:0', 'loadend:4:0']);
      assert.deepEqual(ends('refused'), ['readystatechange:4:0', 'error:4:0', 'loadend:4:0']);
      assert.deepEqual(ends('aborted'), ['readystatechange:4:0', 'abort:4:0', 'loadend:4:0']);
      assert.deepEqual(ends('timed'), ['readystatechange:4:0', 'timeout:4:0', 'loadend:4:0']);
      const reqs = ipc.of('vlt_http').map((c) => c.args.req);
      assert.deepEqual(reqs.map((r) => r.url), ['https://api.veltra.ee/fail', 'https://api.veltra.ee/wait', 'https://api.veltra.ee/wait']);
      assert.equal(reqs[2].timeoutMs, 30);
      assert.deepEqual(ipc.of('vlt_http_abort').map((c) => c.args.id), [reqs[1].id, reqs[2].id]);
      assert.equal(js('netfails'), 1, 'only the failed call is line trouble');
      assert.equal(js('aborted.x.response'), '');
    });
  });

  test('open again resets the answer, and a bridged object can be reused', async () => {
    let n = 0;
    const http = () => pack({ status: 200, statusText: 'OK', headers: [['x-n', String(++n)]] }, `answer ${n}`);
    await withPage({ http }, async ({ js, json, ipc }) => {
      js(`window.x = new XMLHttpRequest(); x.open('GET', 'https://api.veltra.ee/1'); window.one = new Promise((r) => x.onloadend = r); x.send();`);
      await js('one');
      js(`x.open('GET', 'https://example.org/2'); window.mid = [x.readyState, x.getResponseHeader('x-n'), x.responseText];`);
      assert.deepEqual(json('mid'), [1, null, '']);
      js(`x.open('GET', 'https://api.veltra.ee/3'); window.two = new Promise((r) => x.onloadend = r); x.send();`);
      await js('two');
      assert.deepEqual(json(`[x.responseText, x.getResponseHeader('x-n'), x.responseURL]`), ['answer 2', '2', 'https://api.veltra.ee/3']);
      assert.equal(ipc.of('vlt_http_abort').length, 0, 'nothing was running to abort');
    });
  });

  test('opening again while a call runs aborts it, and its late answer changes nothing', async () => {
    let answer;
    const http = () => new Promise((resolve) => { answer = () => resolve(pack({ status: 200, statusText: 'OK', headers: [['x-late', '1']] }, 'late')); });
    await withPage({ http }, async ({ js, json, ipc }) => {
      js(XHR_SETUP + `window.x = new XMLHttpRequest(); window.ev = track(x); x.open('GET', 'https://api.veltra.ee/slow'); x.send();`);
      await ipc.next(() => ipc.of('vlt_http').length === 1);
      js(`x.open('GET', 'https://api.veltra.ee/next');`);
      assert.deepEqual(ipc.of('vlt_http_abort').map((c) => c.args.id), [ipc.of('vlt_http')[0].args.req.id]);
      await settle();
      answer();
      await settle();
      assert.deepEqual(json('ev'), []);
      assert.deepEqual(json(`[x.readyState, x.getResponseHeader('x-late')]`), [1, null]);
    });
  });

  // What an earlier send still had pending (its body being read, its refusal
  // due in a later task) belongs to that send: opening again leaves only the
  // new request. [what, code, calls sent as [method, url, body], events]
  const LOADED = ['readystatechange:4:200', 'load:4:200', 'loadend:4:200'];
  for (const [what, code, calls, events] of [
    ['opened again while the body is read',
      `x.open('POST', 'https://api.veltra.ee/old'); x.send(new Blob(['old body'])); x.open('GET', 'https://api.veltra.ee/new'); x.send();`,
      [['GET', 'https://api.veltra.ee/new', null]], LOADED],
    ['aborted while the body is read, then opened again',
      `x.open('POST', 'https://api.veltra.ee/old'); x.send(new Blob(['old body'])); x.abort(); x.open('PUT', 'https://api.veltra.ee/new'); x.send('new');`,
      [['PUT', 'https://api.veltra.ee/new', b64('new')]], ['readystatechange:4:0', 'abort:4:0', 'loadend:4:0', ...LOADED]],
    ['opened again on another host while the body is read',
      `x.open('POST', 'https://api.veltra.ee/old'); x.send(new Blob(['old body'])); x.open('GET', 'https://example.org/new'); x.send();`,
      [], []],
    ['opened again after a refused send',
      `x.open('GET', 'https://api.veltra.com/x'); x.send(); x.open('GET', 'https://api.veltra.ee/new'); x.send();`,
      [['GET', 'https://api.veltra.ee/new', null]], LOADED],
  ]) {
    test(`${what}: only the new request runs`, async () => {
      // Answers wait until every earlier task has run, as the shell's do.
      const held = [];
      const http = () => new Promise((resolve) => held.push(() => resolve(pack({ status: 200, statusText: 'OK', headers: [] }, 'answer'))));
      await withPage({ http }, async ({ js, json, ipc }) => {
        js(XHR_SETUP + `window.x = new XMLHttpRequest(); window.ev = track(x); ${code}`);
        for (let i = 0; i < 10; i++) await settle();
        held.forEach((answer) => answer());
        for (let i = 0; i < 10; i++) await settle();
        assert.deepEqual(ipc.of('vlt_http').map(({ args: { req } }) => [req.method, req.url, req.bodyB64]), calls);
        assert.deepEqual(json('ev'), events);
      });
    });
  }
});

describe('session marker', () => {
  test('a real entry is removed at start; reads follow the shell\'s session', async () => {
    await withPage({ descriptor: desk({ hasSession: true }), before: (w) => w.localStorage.setItem('vlt:sess', 'real-token') }, async ({ win, ipc }) => {
      const ls = win.localStorage;
      assert.equal(ls.length, 0, 'the stored token is gone');
      assert.equal(ls.getItem('vlt:sess'), 'keychain');
      ipc.emit('vlt:session', { has: false });
      assert.equal(ls.getItem('vlt:sess'), null);
      ipc.emit('vlt:session', { has: true });
      assert.equal(ls.getItem('vlt:sess'), 'keychain');
    });
  });

  test('setItem stores nothing; removeItem clears the shell\'s session only while there is one', async () => {
    await withPage({}, async ({ win, ipc }) => {
      const ls = win.localStorage;
      assert.equal(ls.getItem('vlt:sess'), null);
      ls.removeItem('vlt:sess');
      assert.equal(ipc.of('vlt_session_clear').length, 0);
      ls.setItem('vlt:sess', 'the-token');
      assert.equal(ls.length, 0);
      assert.equal(ls.getItem('vlt:sess'), 'keychain');
      ls.removeItem('vlt:sess');
      assert.equal(ls.getItem('vlt:sess'), null);
      assert.equal(ipc.of('vlt_session_clear').length, 1);
      ls.removeItem('vlt:sess');
      assert.equal(ipc.of('vlt_session_clear').length, 1);
    });
  });

  test('other keys and session storage pass through', async () => {
    await withPage({}, async ({ win }) => {
      win.localStorage.setItem('vlt:other', 'a');
      win.sessionStorage.setItem('vlt:sess', 'b');
      assert.equal(win.localStorage.getItem('vlt:other'), 'a');
      assert.equal(win.sessionStorage.getItem('vlt:sess'), 'b');
      win.sessionStorage.removeItem('vlt:sess');
      assert.equal(win.sessionStorage.getItem('vlt:sess'), null);
      win.localStorage.removeItem('vlt:other');
      assert.equal(win.localStorage.length, 0);
    });
  });

  test('a failing session clear still clears the marker', async () => {
    await withPage({ descriptor: desk({ hasSession: true }), fail: { vlt_session_clear: 'broken' } }, async ({ win, ipc }) => {
      win.localStorage.removeItem('vlt:sess');
      await settle();
      assert.equal(ipc.of('vlt_session_clear').length, 1);
      assert.equal(win.localStorage.getItem('vlt:sess'), null);
    });
  });
});

describe('launch picture', () => {
  // [what, descriptor, page setup, shown]
  for (const [what, descriptor, before, shown] of [
    ['main window, first load', desk(), null, true],
    ['chart window', desk({ window: 'chart-1' }), null, false],
    ['main window reloaded in the same session', desk(), (w) => w.sessionStorage.setItem('vlt:desk:splashed', '1'), false],
  ]) {
    test(`${what}: ${shown ? 'shown' : 'not shown'}`, async () => {
      await withPage({ descriptor, before }, async ({ win }) => {
        const el = win.document.getElementById('vlt-desk-splash');
        assert.equal(!!el, shown);
        if (!shown) return;
        assert.equal(el.parentNode, win.document.body);
        assert.equal(el.getAttribute('aria-hidden'), 'true');
        assert.match(el.style.cssText, /position: ?fixed/);
        assert.match(el.style.cssText, /still\.jpg/);
        assert.equal(win.sessionStorage.getItem('vlt:desk:splashed'), '1');
      });
    });
  }
});
