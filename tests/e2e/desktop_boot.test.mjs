// The page half of the native HTTP bridge in the real program, driven through
// WebKitWebDriver inside the sandbox: page fetch and request objects reach the
// exchange stand-in through the shell, the session token stays in the
// keychain behind the "vlt:sess" marker, and refused hosts never leave the page.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync } from 'node:fs';
import { promisify } from 'node:util';
import { Desk, until } from './lib/desk.mjs';
import { Driver, programPath } from './lib/webdriver.mjs';

const inside = process.env.VLT_SANDBOX === '1';
const skip = !inside ? 'needs the sandbox' : !existsSync(programPath()) ? 'needs the built program' : false;
const CTL = 'https://api.veltra.ee/__ctl';
const TOKEN = 'tok-e2e-7f3a9c1d5b';

const ctl = async (path, body) => {
  const r = await fetch(`${CTL}${path}`, body === undefined ? {} : { method: 'POST', body: JSON.stringify(body) });
  return r.json();
};

describe('desktop boot script in the shell', { skip }, () => {
  let desk;
  let d;
  const page = async (fn, ...args) => {
    const r = await d.run(fn, ...args);
    assert.ok(r.ok, r.e);
    return r.v;
  };
  // The session as stored in the keychain: its pieces joined.
  const keychain = async () => {
    const lookup = (account) => promisify(execFile)('secret-tool', ['lookup', 'service', 'com.veltra.pro.desktop', 'account', account], { env: desk.env, timeout: 20000 })
      .then((r) => r.stdout, () => '');
    const n = Number(await lookup('session-n')) || 0;
    let text = '';
    for (let i = 0; i < n; i++) text += await lookup(`session-${i}`);
    return text;
  };

  const clearKeychain = () => promisify(execFile)('secret-tool', ['clear', 'service', 'com.veltra.pro.desktop'], { env: desk.env, timeout: 20000 }).catch(() => {});

  before(async () => {
    await ctl('/reset', {});
    // The sandbox's own bus, whose keyring is unlocked; no session left by others.
    desk = await Desk.create({ bus: false });
    desk.env.DBUS_SESSION_BUS_ADDRESS = process.env.DBUS_SESSION_BUS_ADDRESS;
    await clearKeychain();
    d = await Driver.start({ env: desk.env });
    await d.newSession();
    await d.waitFor(`() => document.readyState === 'complete' && !!window.Capacitor`);
  });
  after(async () => {
    await d?.quit();
    if (desk) await clearKeychain();
    await desk?.close();
    await ctl('/reset', {}).catch(() => {});
  });

  test('the page is a native app', async () => {
    const v = await page(`async () => [Capacitor.isNativePlatform(), Capacitor.getPlatform(), VLT_NATIVE.platform, await __vltDeskProbe0]`);
    assert.deepEqual(v, [true, 'desktop', 'desktop', true]);
  });

  test('fetch and a request object reach the stand-in through the shell and back', async () => {
    await ctl('/log/clear', {});
    const v = await page(`async () => {
      const r = await fetch('https://api.veltra.ee/echo?via=fetch', { method: 'POST', body: 'hello', headers: { 'X-Page': 'p1' } });
      const a = await r.json();
      const b = await new Promise((resolve, reject) => {
        const x = new XMLHttpRequest();
        x.open('PUT', 'https://api.veltra.ee/echo?via=xhr');
        x.setRequestHeader('X-Page', 'p2');
        x.responseType = 'json';
        x.onload = () => resolve([x.status, x.response, x.getResponseHeader('content-type')]);
        x.onerror = () => reject('xhr error');
        x.send('world');
      });
      return [r.status, r.url, a, b, __vltDeskNet.ok];
    }`);
    const [status, url, a, [xs, b, xtype], ok] = v;
    assert.equal(status, 200);
    assert.equal(url, 'https://api.veltra.ee/echo?via=fetch');
    assert.deepEqual([a.method, a.host, a.body, a.headers['x-page']], ['POST', 'api.veltra.ee', 'hello', 'p1']);
    assert.deepEqual([xs, b.method, b.body, b.headers['x-page']], [200, 'PUT', 'world', 'p2']);
    assert.match(xtype, /json/);
    assert.ok(ok >= 2);
    // The shell's own client made the requests, not the web view.
    for (const e of [a, b]) assert.match(e.headers['user-agent'], /VeltraProDesktop\/0\.1\.0$/);
    const log = await ctl('/log');
    assert.deepEqual(log.filter((e) => e.path.startsWith('/echo?via=')).map((e) => e.path), ['/echo?via=fetch', '/echo?via=xhr']);
  });

  test('a fetch to a refused host never reaches the shell or the network', async () => {
    await ctl('/log/clear', {});
    const v = await page(`async () => {
      const before = { ...__vltDeskNet };
      const out = [];
      for (const url of ['https://evil.veltra.com/echo', 'https://edge.veltra-mesh.example/echo']) {
        try { await fetch(url); out.push('answered'); } catch (e) { out.push(e.name + ': ' + e.message); }
      }
      return [out, before.ok === __vltDeskNet.ok && before.fail === __vltDeskNet.fail];
    }`);
    assert.deepEqual(v, [['TypeError: Failed to fetch', 'TypeError: Failed to fetch'], true]);
    const log = await ctl('/log');
    assert.deepEqual(log.filter((e) => e.path === '/echo'), []);
  });

  test('a sign-in keeps the token in the keychain: the page sees only "keychain"; removing the marker clears it', {
    skip: process.env.VLT_SANDBOX_SECRET_SERVICE === '0' && 'run without a Secret Service',
  }, async () => {
    await ctl('/log/clear', {});
    assert.equal(await page(`async () => localStorage.getItem('vlt:sess')`), null);
    const seen = await page(`async (token) => {
      const r = await fetch('https://api.veltra.ee/api/v2/barong/identity/sessions?btoken=' + token + '&htoken=' + token + '&c=vlt_sid%3Dcookie-' + token + '%3B%20Path%3D%2F',
        { method: 'POST', credentials: 'include', headers: { 'Content-Type': 'application/json' }, body: '{}' });
      const text = await r.text();
      const headers = [...r.headers].map((h) => h.join(': ')).join('\\n');
      for (let i = 0; i < 200 && localStorage.getItem('vlt:sess') !== 'keychain'; i++) await new Promise((res) => setTimeout(res, 20));
      const storage = [localStorage, sessionStorage].map((s) => { const o = {}; for (let i = 0; i < s.length; i++) o[s.key(i)] = s.getItem(s.key(i)); return o; });
      return { text, headers, marker: localStorage.getItem('vlt:sess'), storage: JSON.stringify(storage), cookies: document.cookie };
    }`, TOKEN);
    assert.equal(seen.marker, 'keychain');
    assert.equal(JSON.parse(seen.text)._session, 'keychain');
    assert.match(seen.headers, /x-session-token: keychain/);
    for (const [what, value] of Object.entries(seen)) assert.ok(!String(value).includes(TOKEN), `${what} holds the token`);
    await until(async () => (await keychain()).includes(TOKEN), { what: 'the keychain holds the token' });

    // The shell adds the token to a credentialed identity request.
    await ctl('/log/clear', {});
    await page(`async () => { await fetch('https://api.veltra.ee/api/v2/barong/identity/sessions?probe=1', { credentials: 'include' }); }`);
    const withToken = (await ctl('/log')).find((e) => e.path === '/api/v2/barong/identity/sessions?probe=1');
    assert.equal(withToken.headers['x-session-token'], TOKEN);

    // Removing the marker clears the session in the keychain.
    assert.equal(await page(`async () => { localStorage.removeItem('vlt:sess'); return localStorage.getItem('vlt:sess'); }`), null);
    await until(async () => !(await keychain()).includes(TOKEN), { what: 'the keychain no longer holds the token' });
    await ctl('/log/clear', {});
    await page(`async () => { await fetch('https://api.veltra.ee/api/v2/barong/identity/sessions?probe=2', { credentials: 'include' }); }`);
    const without = (await ctl('/log')).find((e) => e.path === '/api/v2/barong/identity/sessions?probe=2');
    assert.equal(without.headers['x-session-token'], undefined);
    const desc = await page(`async () => (await fetch('/__desk.js')).text()`);
    assert.match(desc, /"hasSession":false/);
  });
});
