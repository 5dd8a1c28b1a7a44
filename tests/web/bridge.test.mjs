// The command bridge the shell injects into its pages (web/desk/injected/
// bridge.js), built as the web build builds it and run in a context of its
// own with a recording stand-in for the platform: a fetch for the ipc scheme,
// the script-message handler and timers. The real WebKitGTK window is tested
// in tests/e2e/shell_main.test.mjs.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { buildSync } from 'esbuild';
import { join } from 'node:path';
import vm from 'node:vm';
import { root } from './lib/page.mjs';

const KEY = 'k'.repeat(64);
const source = buildSync({
  entryPoints: [join(root, 'web/desk/injected/bridge.js')], bundle: true, write: false, format: 'iife', minify: true, logLevel: 'silent',
}).outputFiles[0].text.replaceAll('@VLT_PAGE_KEY@', KEY);

// A page context: `answer(kind, payload)` decides each platform reply.
function page({ origin = 'vlt://localhost', top = true, handler = true, answer } = {}) {
  const fetches = [];
  const messages = [];
  const timers = [];
  const g = {
    location: { origin },
    Response, Headers,
    setTimeout: (fn, ms) => { timers.push({ fn, ms }); return timers.length; },
    clearTimeout: (id) => { if (timers[id - 1]) timers[id - 1].cleared = true; },
    fetch: (url, init) => { fetches.push({ url, init }); return answer('fetch', { url, init }); },
  };
  if (handler) g.webkit = { messageHandlers: { vlt: { postMessage: (m) => { messages.push(m); return answer('message', m); } } } };
  const ctx = vm.createContext(g);
  g.window = ctx;
  g.top = top ? ctx : {};
  vm.runInContext(source, ctx);
  return { ctx, fetches, messages, timers, run: (code) => vm.runInContext(code, ctx) };
}
const reply = (status, body, type = 'application/json') => Promise.resolve(new Response(body, { status, headers: { 'content-type': type } }));
const settle = () => new Promise((r) => setImmediate(r));

describe('page bridge', () => {
  test('exists only in the top document of the shell origin', () => {
    for (const [opts, want] of [[{}, 'object'], [{ origin: 'https://veltra.ee' }, 'undefined'], [{ top: false }, 'undefined']]) {
      const p = page({ ...opts, answer: () => reply(200, '') });
      assert.equal(p.run('typeof window.__VLT_IPC__'), want, JSON.stringify(opts));
    }
  });

  test('vlt_http goes over the ipc scheme, other commands as messages; the key travels only in prototype-less objects', async () => {
    const p = page({ answer: (kind) => (kind === 'fetch' ? reply(200, new Uint8Array([1, 2, 3]), 'application/octet-stream') : Promise.resolve({ ok: 1 })) });
    const bytes = await p.run(`__VLT_IPC__.core.invoke('vlt_http', { req: { id: 'a' } })`);
    const other = await p.run(`__VLT_IPC__.core.invoke('update_status', { x: 1 })`);
    assert.deepEqual([...bytes], [1, 2, 3]);
    assert.deepEqual(other, { ok: 1 });
    assert.equal(p.fetches.length, 1);
    const { url, init } = p.fetches[0];
    assert.equal(url, 'ipc://localhost/vlt_http');
    assert.equal(Object.getPrototypeOf(init), null);
    assert.deepEqual({ ...init }, { method: 'POST', body: KEY + '\n{"req":{"id":"a"}}', cache: 'no-store', credentials: 'omit' });
    assert.equal(p.messages.length, 1);
    assert.equal(Object.getPrototypeOf(p.messages[0]), null);
    assert.deepEqual({ ...p.messages[0] }, { k: KEY, c: 'update_status', a: '{"x":1}' });
  });

  test('what a page patches or replaces after the bridge is in place never sees the key', async () => {
    const p = page({ answer: (kind) => (kind === 'fetch' ? reply(200, 'null') : Promise.resolve(null)) });
    // Response and Headers are the test runner's own: their patch is undone below.
    const ownGet = Headers.prototype.get;
    try {
    p.run(`window.seen = [];
      const note = (v) => {
        if (typeof v === 'string') seen[seen.length] = v;
        else if (v && typeof v === 'object') for (const k of Object.keys(v)) if (typeof v[k] === 'string') seen[seen.length] = v[k];
      };
      const each = (a) => { for (let i = 0; i < a.length; i++) note(a[i]); };
      for (const n of ['body', 'method', 'headers', 'signal', 'k', 'c', 'a', 'then'])
        Object.defineProperty(Object.prototype, n, { configurable: true, get() { note(this); return undefined; }, set(v) { note(this); note(v); } });
      for (const n of ['push', 'slice', 'indexOf', 'splice', 'forEach', 'concat', 'join']) {
        const own = Array.prototype[n]; Array.prototype[n] = function (...a) { note(this); each(a); return own.apply(this, a); };
      }
      for (const n of ['concat', 'startsWith', 'indexOf']) {
        const own = String.prototype[n]; String.prototype[n] = function (...a) { note(String(this)); each(a); return own.apply(this, a); };
      }
      const then = Promise.prototype.then; Promise.prototype.then = function (...a) { note(this); return then.apply(this, a); };
      const stringify = JSON.stringify; JSON.stringify = (...a) => { each(a); return stringify(...a); };
      window.fetch = (...a) => { each(a); return new Promise(() => {}); };
      const get = Headers.prototype.get; Headers.prototype.get = function (...a) { each(a); return get.apply(this, a); };`);
    assert.equal(await p.run(`__VLT_IPC__.core.invoke('vlt_http', { req: {} })`), null);
    assert.equal(await p.run(`__VLT_IPC__.core.invoke('update_status', {})`), null);
    p.run(`for (const n of ['body', 'method', 'headers', 'signal', 'k', 'c', 'a', 'then']) delete Object.prototype[n];`);
    assert.equal(p.fetches.length, 1, 'the bridge used the fetch it took at the start');
    p.run(`JSON.stringify('control-text')`);
    const seen = Array.from(p.run('seen'));
    assert.ok(seen.includes('control-text'), 'the patches record what they are given');
    assert.deepEqual(seen.filter((s) => s.includes(KEY)), []);
    } finally {
      Headers.prototype.get = ownGet;
    }
  });

  test('answers and failures as the page sees them', async () => {
    const rows = [
      ['JSON answer', () => reply(200, '{"v":2}'), { ok: { v: 2 } }],
      ['empty answer', () => reply(200, ''), { ok: null }],
      ['bytes', () => reply(200, 'ab', 'application/octet-stream'), { ok: [97, 98] }],
      ['refusal text', () => reply(403, 'forbidden', 'text/plain'), { err: 'forbidden' }],
      ['unreadable JSON', () => reply(200, '{'), { err: 'ipc unavailable' }],
      ['no scheme', () => Promise.reject(new TypeError('Load failed')), { err: 'ipc unavailable' }],
    ];
    for (const [why, answer, want] of rows) {
      const p = page({ handler: false, answer });
      const got = await p.run(`__VLT_IPC__.core.invoke('x', {})`).then((v) => ({ ok: ArrayBuffer.isView(v) ? Array.from(v) : v }), (e) => ({ err: e }));
      assert.deepEqual(JSON.parse(JSON.stringify(got)), want, why);
    }
    const m = page({ answer: (kind, msg) => (msg.c === 'bad' ? Promise.reject(new Error('command not found')) : Promise.resolve(undefined)) });
    assert.equal(await m.run(`__VLT_IPC__.core.invoke('fine')`), null);
    assert.equal(m.messages[0].a, '{}', 'no arguments send an empty object');
    assert.equal(await m.run(`__VLT_IPC__.core.invoke('bad', {})`).catch((e) => e), 'command not found');
    assert.equal(await m.run(`const a = {}; a.a = a; __VLT_IPC__.core.invoke('fine', a)`).catch((e) => e), 'invalid arguments');
  });

  test('each command has its deadline, after which it rejects "timeout"', async () => {
    const p = page({ answer: () => new Promise(() => {}) });
    const rows = [['vlt_http', 620000], ['vlt_net_probe', 60000], ['desk_check_updates', 180000], ['update_install', 180000], ['update_status', 30000], ['constructor', 30000]];
    for (const [cmd, ms] of rows) {
      const before = p.timers.length;
      const pending = p.run(`__VLT_IPC__.core.invoke(${JSON.stringify(cmd)}, {})`);
      const timer = p.timers[before];
      assert.equal(timer.ms, ms, cmd);
      timer.fn();
      assert.equal(await pending.catch((e) => e), 'timeout', cmd);
    }
  });

  test('listeners: each gets the event, a removal during delivery spares the others, a throw is reported', async () => {
    const p = page({ answer: () => reply(200, '') });
    p.run(`window.got = [];
      window.offA = null;
      __VLT_IPC__.event.listen('e', (ev) => { got.push(['a', ev.event, ev.payload]); offB(); }).then((f) => { offA = f; });
      __VLT_IPC__.event.listen('e', () => { throw new Error('listener fault'); });
      __VLT_IPC__.event.listen('e', (ev) => got.push(['b', ev.payload])).then((f) => { window.offB = f; });`);
    await settle();
    const before = p.timers.length;
    p.run(`__VLT_IPC__.__emit('e', 1); __VLT_IPC__.__emit('e', 2); offA(); __VLT_IPC__.__emit('e', 3); __VLT_IPC__.__emit('other', 4)`);
    assert.deepEqual(JSON.parse(JSON.stringify(p.run('got'))), [['a', 'e', 1], ['b', 1], ['a', 'e', 2]]);
    const thrown = p.timers.slice(before);
    assert.equal(thrown.length, 3, 'every throw is handed on as an uncaught error');
    assert.throws(() => thrown[0].fn(), /listener fault/);
  });
});
