// Large answers through the page's fetch in the real program: the shell hands
// them to the web view while they still arrive, and they must reach the page
// whole and byte-exact; an answer cut by the server or aborted part-way
// fails in the page instead of passing for a short one; identity answers are
// still read for the session before the page sees them.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { startShell, until } from './lib/desk.mjs';
import { programPath } from './lib/webdriver.mjs';

const inside = process.env.VLT_SANDBOX === '1';
const skip = !inside ? 'needs the sandbox' : !existsSync(programPath()) ? 'needs the built program' : false;
const API = 'https://api.veltra.ee';

const ctl = async (path, body) => {
  const r = await fetch(`${API}/__ctl${path}`, body === undefined ? {} : { method: 'POST', body: JSON.stringify(body) });
  return r.json();
};
const http1 = (on) => ctl('/knobs', { http1: on ? true : null });

describe('large answers through the shell', { skip }, () => {
  let shell, d;
  const page = async (fn, ...args) => {
    const r = await d.run(fn, ...args);
    assert.ok(r.ok, r.e);
    return r.v;
  };
  before(async () => {
    shell = await startShell();
    d = shell.driver;
    await d.waitFor(`() => document.readyState === 'complete' && typeof window.__vltDeskNet === 'object'`);
  });
  after(async () => {
    await http1(false).catch(() => {});
    await shell?.close();
  });

  // The body's digest against the one the stand-in computed before any coding.
  const fetchDigests = `async (urls) => Promise.all(urls.map(async (url) => {
    const r = await fetch(url, { cache: 'no-store' });
    const body = new Uint8Array(await r.arrayBuffer());
    const hex = [...new Uint8Array(await crypto.subtle.digest('SHA-256', body))].map((b) => b.toString(16).padStart(2, '0')).join('');
    return { status: r.status, length: body.length, same: hex === r.headers.get('x-decoded-sha256'),
      declared: Number(r.headers.get('x-decoded-length')) };
  }))`;

  for (const protocol of ['HTTP/2', 'HTTP/1.1']) {
    test(`large answers arrive whole and byte-exact, several at once (${protocol})`, async () => {
      await http1(protocol === 'HTTP/1.1');
      const urls = [
        `${API}/__test/bytes?size=5242883`, // length announced
        `${API}/__test/gzip?size=3000001`, // decoded length unknown until the end
        `${API}/__test/bytes?size=65537`, // just past where streaming starts
        `${API}/__test/plain?size=65536`, // at it: handed over whole
        `${API}/__test/bytes?size=1000000`,
      ];
      const got = await page(fetchDigests, urls);
      for (const [i, r] of got.entries()) {
        assert.deepEqual(r, { status: 200, length: r.declared, same: true, declared: r.declared }, urls[i]);
      }
      assert.deepEqual(got.map((r) => r.length), [5242883, 3000001, 65537, 65536, 1000000]);
    });

    test(`an answer the server cuts part-way fails in the page (${protocol})`, async () => {
      await http1(protocol === 'HTTP/1.1');
      const r = await page(`async (url) => {
        const before = __vltDeskNet.fail;
        try {
          const res = await fetch(url, { cache: 'no-store' });
          const b = await res.arrayBuffer();
          return { resolved: b.byteLength };
        } catch (e) {
          return { error: e.name + ': ' + e.message, counted: __vltDeskNet.fail - before };
        }
      }`, `${API}/__test/length-mismatch?claim=3000000&send=1000000`);
      assert.deepEqual(r, { error: 'TypeError: Failed to fetch', counted: 1 });
    });
  }

  // The stand-in sends the head and the first 400 kB, then holds the rest
  // until the client leaves.
  const stalled = `${API}/__test/stall-body?bytes=400000&total=800000`;
  const gone = async () => (await ctl('/state')).stallBodyGone ?? 0;
  const reached = () => until(async () => (await ctl('/log')).some((e) => e.path.startsWith('/__test/stall-body')),
    { what: 'the request reached the stand-in' });

  test("an abort while the body arrives rejects the page's fetch and ends the request", async () => {
    await http1(false);
    await ctl('/log/clear', {});
    const left = await gone();
    await page(`async (url) => {
      window.__abortRun = { controller: new AbortController() };
      window.__abortRun.result = fetch(url, { cache: 'no-store', signal: window.__abortRun.controller.signal })
        .then((r) => r.arrayBuffer()).then((b) => 'resolved ' + b.byteLength, (e) => e.name);
      return true;
    }`, stalled);
    await reached();
    const r = await page(`async () => { window.__abortRun.controller.abort(); return window.__abortRun.result; }`);
    assert.equal(r, 'AbortError');
    await until(async () => (await gone()) > left, { what: 'the shell left the stalled request' });
    // The page goes on: a later large answer still arrives whole.
    const next = await page(fetchDigests, [`${API}/__test/bytes?size=2000000`]);
    assert.equal(next[0].same, true);
  });

  test('the command itself, aborted part-way, rejects instead of passing a short answer', async () => {
    await http1(false);
    await ctl('/log/clear', {});
    const left = await gone();
    await page(`async (url) => {
      const req = { id: 'cut-1', method: 'GET', url, headers: [], bodyB64: null, credentials: false, timeoutMs: 0 };
      window.__abortRaw = window.__VLT_IPC__.core.invoke('vlt_http', { req })
        .then((b) => 'resolved ' + b.length, (e) => 'rejected');
      return true;
    }`, stalled);
    await reached();
    const r = await page(`async () => {
      await window.__VLT_IPC__.core.invoke('vlt_http_abort', { id: 'cut-1' });
      return window.__abortRaw;
    }`);
    assert.equal(r, 'rejected');
    await until(async () => (await gone()) > left, { what: 'the shell left the stalled request' });
  });

  test('a large identity answer is still read for the session before the page sees it', {
    skip: process.env.VLT_SANDBOX_SECRET_SERVICE === '0' && 'run without a Secret Service',
  }, async () => {
    await http1(false);
    const token = 'tok-large-4d2e8a';
    const r = await page(`async (url) => {
      const res = await fetch(url, { method: 'POST', credentials: 'include', headers: { 'Content-Type': 'application/json' }, body: '{}' });
      return res.text();
    }`, `${API}/api/v2/barong/identity/sessions?btoken=${token}&pad=200000`);
    assert.ok(!r.includes(token), 'the page saw the token');
    const body = JSON.parse(r);
    assert.equal(body._session, 'keychain');
    assert.equal(body.pad.length, 200000);
  });
});
