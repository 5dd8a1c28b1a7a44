// The real program in a real WebKitGTK window, driven through WebKitWebDriver:
// the main window and its page, the page bridge (commands, answers, errors,
// events) and who may use it.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readdir, readFile } from 'node:fs/promises';
import { startShell } from './lib/desk.mjs';
import { decodePng, pixelSpread } from './lib/png.mjs';

describe('main window and page bridge', () => {
  let shell, desk, d;
  before(async () => {
    shell = await startShell();
    ({ desk, driver: d } = shell);
  });
  after(async () => shell?.close());

  const TITLES = /^(Veltra Pro: Advanced trading terminal|Veltra — Spot & Futures|[\d.,]+ \| [A-Z0-9]+-PERP)$/;
  const invoke = (cmd, args) => d.run(`async (c, a) => await window.__VLT_IPC__.core.invoke(c, a)`, cmd, args);

  test('opens vlt://localhost/index.html titled "Veltra Pro: Advanced trading terminal" with its label in /__desk.js', async () => {
    assert.equal(await d.url(), 'vlt://localhost/index.html');
    // The bundle's own title, until the market model names the active market.
    const page = await d.run(`async () => (await fetch('/index.html')).text()`);
    assert.match(page.v, /<title>Veltra Pro: Advanced trading terminal<\/title>/);
    assert.match(await d.title(), TITLES);
    const desc = await d.run(`async () => (await fetch('/__desk.js')).text()`);
    assert.ok(desc.ok, desc.e);
    assert.match(desc.v, /^window\.__VLT_DESK__=\{.*"window":"main"/);
  });

  test('the window shows the page, not a blank surface', async () => {
    // the launch picture covers the first load; the boot page shows once it is gone
    await d.waitFor(`() => !document.getElementById('vlt-desk-splash')`, { timeoutMs: 15000 });
    // the terminal has drawn its first screen and the window has painted it
    await d.waitFor(`() => { const a = document.getElementById('app'); return !!(a && a.firstElementChild); }`, { timeoutMs: 15000 });
    await d.run(`() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))`);
    const shot = decodePng(await d.screenshot());
    assert.ok(shot.width >= 1024 && shot.height >= 640, `${shot.width}x${shot.height}`);
    const { colours, varied } = pixelSpread(shot);
    assert.ok(colours > 2 && varied > 0.0001, `colours ${colours}, varied ${varied}`);
  });

  // The engine's helpers must not open the system bus on a worker thread at
  // start: with this GLib that could deadlock a helper and freeze the page.
  test("the web engine's helper processes inherit a system bus address they refuse", async () => {
    const helpers = [];
    for (const p of await readdir('/proc')) {
      if (!/^\d+$/.test(p)) continue;
      const cmd = await readFile(`/proc/${p}/cmdline`, 'latin1').catch(() => '');
      if (!/WebKit(Network|Web)Process/.test(cmd)) continue;
      const stat = await readFile(`/proc/${p}/stat`, 'latin1').catch(() => '');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!d.programs.includes(ppid)) continue;
      helpers.push((await readFile(`/proc/${p}/environ`, 'latin1')).split('\0'));
    }
    assert.ok(helpers.length >= 2, `helpers of the program: ${helpers.length}`);
    for (const env of helpers) assert.ok(env.includes('DBUS_SYSTEM_BUS_ADDRESS=disabled:'));
  });

  test('the bridge exists before page scripts and cannot be replaced', async () => {
    const r = await d.run(`async () => {
      const before = window.__VLT_IPC__;
      try { window.__VLT_IPC__ = { core: { invoke: () => 'fake' } }; } catch {}
      return [typeof before.core.invoke, typeof before.event.listen, window.__VLT_IPC__ === before, Object.isFrozen(before)];
    }`);
    assert.deepEqual(r.v, ['function', 'function', true, true]);
  });

  test('a command round trip answers JSON', async () => {
    const status = await invoke('update_status', {});
    assert.ok(status.ok, status.e);
    assert.equal(status.v.ready, false);
    assert.equal(typeof status.v.webLast, 'string');
    assert.deepEqual(await invoke('take_pending_link', {}), { ok: true, v: null });
    assert.deepEqual(await invoke('take_pending_check'), { ok: true, v: false });
  });

  test('a binary answer reaches the page as bytes: 5 MiB through vlt_http', async () => {
    const r = await d.run(`async () => {
      const req = { id: 'big-1', method: 'GET', url: 'https://api.veltra.ee/__test/bytes?size=5242880',
        headers: [], bodyB64: null, credentials: false, timeoutMs: 0 };
      const bytes = await window.__VLT_IPC__.core.invoke('vlt_http', { req });
      const n = new DataView(bytes.buffer, bytes.byteOffset, 4).getUint32(0, true);
      const meta = JSON.parse(new TextDecoder().decode(bytes.subarray(4, 4 + n)));
      const body = bytes.subarray(4 + n);
      const digest = [...new Uint8Array(await crypto.subtle.digest('SHA-256', body))]
        .map((b) => b.toString(16).padStart(2, '0')).join('');
      const header = (name) => (meta.headers.find(([k]) => k.toLowerCase() === name) || [])[1];
      return { isBytes: bytes instanceof Uint8Array, status: meta.status, length: body.length,
        same: digest === header('x-decoded-sha256') };
    }`);
    assert.ok(r.ok, r.e);
    assert.deepEqual(r.v, { isBytes: true, status: 200, length: 5242880, same: true });
    const bad = await invoke('vlt_http', { req: { id: 'x', method: 'GET', url: 'https://foreign.example/', headers: [],
      bodyB64: null, credentials: false, timeoutMs: 0 } });
    assert.deepEqual(bad, { ok: false, e: 'host not allowed in this build' });
  });

  test('an event reaches every listener with its payload; unlisten stops it', async () => {
    const r = await d.run(`async () => {
      const got = [];
      const un = await window.__VLT_IPC__.event.listen('vlt:session', (e) => got.push(['a', e.payload]));
      await window.__VLT_IPC__.event.listen('vlt:session', (e) => got.push(['b', e.payload]));
      await window.__VLT_IPC__.event.listen('vlt:other', () => got.push(['other']));
      await window.__VLT_IPC__.core.invoke('vlt_session_clear', {});
      for (let i = 0; i < 100 && got.length < 2; i++) await new Promise((r) => setTimeout(r, 20));
      un();
      await window.__VLT_IPC__.core.invoke('vlt_session_clear', {});
      for (let i = 0; i < 100 && got.length < 3; i++) await new Promise((r) => setTimeout(r, 20));
      return got;
    }`);
    assert.ok(r.ok, r.e);
    assert.deepEqual(r.v, [['a', { has: false }], ['b', { has: false }], ['b', { has: false }]]);
  });

  test('unknown, miscased and mistyped commands are refused and run nothing', async () => {
    const handles = (await d.windowHandles()).length;
    const cases = [
      ['open_chart_windows', { market: 'btc' }, /command not found/],
      ['Open_Chart_Window', { market: 'btc' }, /command not found/],
      ['open_chart_window', { market: 42 }, /market/],
      ['open_chart_window', {}, /market/],
      ['notify_alert', { id: '1', title: 't', body: 'b' }, /market/],
      ['open_external', { url: ['https://veltra.ee/'] }, /url/],
      // The request command reads its argument text itself, with the same refusals.
      ['vlt_http', {}, /^invalid arguments: missing key req$/],
      ['vlt_http', { req: 5 }, /^invalid arguments: key req must be an object$/],
      ['vlt_http', { req: { id: 1, method: 'GET', url: 'u' } }, /^invalid argument: req id must be a string$/],
      ['vlt_http', { req: { id: 'h', method: 'GET', url: 'u', headers: [['a']] } }, /^invalid argument: req headers must hold/],
      ['vlt_http', { req: { id: 'caf\u00e9 "q"', method: 'GET', url: 'notaurl' } }, /^bad url$/],
    ];
    for (const [cmd, args, want] of cases) {
      const r = await invoke(cmd, args);
      assert.equal(r.ok, false, `${cmd} ${JSON.stringify(args)}`);
      assert.match(r.e, want, cmd);
    }
    assert.equal((await d.windowHandles()).length, handles);
    assert.deepEqual(await desk.openedUrls(), []);
  });

  test('a command name is compared whole: one followed by a NUL runs nothing', async () => {
    for (const cmd of ['update_status\u0000', 'vlt_http\u0000', 'open_chart_window\u0000x']) {
      const r = await invoke(cmd, { market: 'btc', req: { id: 'nul', method: 'GET', url: 'https://api.veltra.ee/api/v2/time' } });
      assert.deepEqual(r, { ok: false, e: 'command not found' }, JSON.stringify(cmd));
    }
    assert.equal((await d.windowHandles()).length, 1);
  });

  test('arguments that cannot be sent reject at once instead of hanging', async () => {
    const r = await d.run(`async () => { const a = {}; a.self = a; return await window.__VLT_IPC__.core.invoke('update_status', a); }`);
    assert.deepEqual(r, { ok: false, e: 'invalid arguments' });
  });

  test('a request without the page key is refused, even from the page origin', async () => {
    const r = await d.run(`async () => {
      const res = await fetch('ipc://localhost/open_chart_window', { method: 'POST', body: 'guess\\n{"market":"btc"}' });
      let message;
      try {
        message = await window.webkit.messageHandlers.vlt.postMessage({ k: 'guess', c: 'open_chart_window', a: '{"market":"btc"}' });
      } catch (e) { message = 'refused: ' + e.message; }
      return [res.status, await res.text(), message];
    }`);
    assert.deepEqual(r.v, [403, 'forbidden', 'refused: forbidden']);
    assert.equal((await d.windowHandles()).length, 1);
  });

  // The page key opens every command, so page script must never see it:
  // getters and setters on Object.prototype (which an ordinary options
  // object handed to fetch consults), patched array, function, promise and
  // response methods, and a replaced fetch and JSON all record what they see
  // while commands go out over both transports; no record holds the key.
  test('a page that patches prototypes and globals never sees the page key', async () => {
    const r = await d.run(`async () => {
      const seen = [];
      const R = Reflect;
      const note = (v, depth = 0) => {
        if (typeof v === 'string') { seen[seen.length] = v; return; }
        if (depth > 1 || v === null || (typeof v !== 'object' && typeof v !== 'function')) return;
        let keys = [];
        try { keys = R.ownKeys(v); } catch (e) { return; }
        for (let i = 0; i < keys.length; i++) {
          const dsc = R.getOwnPropertyDescriptor(v, keys[i]);
          if (dsc && 'value' in dsc) note(dsc.value, depth + 1);
        }
      };
      const noteAll = (self, args) => { note(self); for (let i = 0; i < args.length; i++) note(args[i]); };
      const undo = [];
      const patch = (obj, name, make) => {
        const old = R.getOwnPropertyDescriptor(obj, name);
        if (!old || typeof old.value !== 'function') return;
        const fn = old.value;
        R.defineProperty(obj, name, { ...old, value: make(fn) });
        undo[undo.length] = () => R.defineProperty(obj, name, old);
      };
      const wrap = (fn) => function (...args) { noteAll(this, args); return R.apply(fn, this, args); };
      const names = ['body', 'cache', 'credentials', 'duplex', 'headers', 'integrity', 'keepalive', 'method', 'mode',
        'priority', 'redirect', 'referrer', 'referrerPolicy', 'signal', 'window', 'k', 'c', 'a'];
      const realFetch = window.fetch;
      let results, control;
      try {
        for (const n of names) {
          R.defineProperty(Object.prototype, n, { configurable: true,
            get() { note(this); return undefined; },
            set(v) { note(this); note(v); R.defineProperty(this, n, { value: v, writable: true, enumerable: true, configurable: true }); } });
          undo[undo.length] = () => delete Object.prototype[n];
        }
        for (const n of ['push', 'slice', 'splice', 'indexOf', 'forEach', 'map', 'join', 'concat']) patch(Array.prototype, n, wrap);
        for (const n of ['call', 'apply', 'bind']) patch(Function.prototype, n, wrap);
        for (const n of ['then', 'catch']) patch(Promise.prototype, n, wrap);
        for (const n of ['concat', 'indexOf', 'startsWith', 'slice', 'split']) patch(String.prototype, n, wrap);
        for (const n of ['arrayBuffer', 'text', 'json']) patch(Response.prototype, n, wrap);
        patch(Headers.prototype, 'get', wrap);
        patch(JSON, 'stringify', wrap);
        patch(JSON, 'parse', wrap);
        patch(window, 'fetch', wrap);
        patch(window, 'encodeURIComponent', wrap);
        // The traps work: an ordinary options object given to fetch shows its body.
        await realFetch('ipc://localhost/update_status', { method: 'POST', body: 'control-body' }).catch(() => null);
        control = seen.some((s) => s === 'control-body');
        seen.length = 0;
        const req = { id: 'trap-1', method: 'GET', url: 'https://api.veltra.ee/__test/bytes?size=16', headers: [],
          bodyB64: null, credentials: false, timeoutMs: 0 };
        const bytes = await window.__VLT_IPC__.core.invoke('vlt_http', { req });
        const status = await window.__VLT_IPC__.core.invoke('update_status', {});
        results = [bytes instanceof Uint8Array && bytes.length > 20, typeof status.ready];
      } finally {
        for (let i = undo.length - 1; i >= 0; i--) undo[i]();
      }
      return { control, results, looked: seen.length, keys: seen.filter((s) => /[0-9a-f]{64}/.test(s)) };
    }`);
    assert.ok(r.ok, r.e);
    assert.equal(r.v.control, true, 'the Object.prototype traps see an ordinary fetch body');
    assert.deepEqual(r.v.results, [true, 'boolean']);
    assert.deepEqual(r.v.keys, []);
  });

  test('a cross-origin frame has no bridge and its commands are refused', async () => {
    const handles = (await d.windowHandles()).length;
    await d.executeSync(`const f = document.createElement('iframe');
      f.id = 'foreign'; f.sandbox = 'allow-scripts'; f.srcdoc = '<p>frame</p>';
      document.body.appendChild(f);`);
    await d.waitFor(`() => { const f = document.getElementById('foreign'); return f && f.contentWindow && true; }`);
    await d.switchToFrame(0);
    try {
      const r = await d.run(`async () => {
        const out = { bridge: typeof window.__VLT_IPC__, origin: location.origin };
        try { out.parent = typeof window.parent.__VLT_IPC__.core; } catch (e) { out.parent = 'blocked'; }
        try {
          const res = await fetch('ipc://localhost/open_chart_window', { method: 'POST', body: 'x\\n{"market":"btc"}' });
          out.status = res.status;
        } catch (e) { out.status = 'network error'; }
        try {
          const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vlt;
          out.message = h ? await h.postMessage({ k: 'guess', c: 'open_chart_window', a: '{"market":"btc"}' }) : 'no handler';
        } catch (e) { out.message = 'refused: ' + e.message; }
        return out;
      }`);
      assert.ok(r.ok, r.e);
      assert.equal(r.v.bridge, 'undefined');
      assert.equal(r.v.parent, 'blocked');
      assert.notEqual(r.v.status, 200);
      assert.match(String(r.v.message), /^(refused: forbidden|no handler)$/);
    } finally {
      await d.switchToParentFrame();
    }
    assert.equal((await d.windowHandles()).length, handles);
  });
});
