// The data layer inside the real program: sign-in through the shell's native
// requests, a service token minted with the session the shell keeps, the
// positions read with it, and no session token ever visible to page script.
//   tests/sandbox/run -- node --test tests/e2e/shell_session.test.mjs
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { Desk } from './lib/desk.mjs';
import { Driver } from './lib/webdriver.mjs';

const CTL = 'https://api.veltra.ee/__ctl';
const ctl = async (path, body) => (await fetch(`${CTL}${path}`, body === undefined ? {} : { method: 'POST', body: JSON.stringify(body) })).json();

describe('data layer in the shell', () => {
  let desk, d;
  before(async () => {
    await ctl('/reset', {});
    desk = await Desk.create({ keyring: true });
    d = await Driver.start({ env: desk.env });
    await d.newSession();
    await d.waitFor(`() => document.readyState === 'complete'`);
    // Until the boot page loads them itself: the bridge script, then the data
    // layer, with the desktop configuration.
    const r = await d.run(`async () => {
      const load = (src) => new Promise((ok, no) => { const s = document.createElement('script'); s.src = src; s.onload = ok; s.onerror = () => no(new Error(src)); document.head.appendChild(s); });
      if (!window.__VLT_DESK__) await load('/__desk.js');
      if (!window.Capacitor) await load('/desktop-boot.js');
      if (!window.VLT_HTTP) await load('/core.js');
      if (!window.VLT_CONFIG) {
        const api = 'https://api.veltra.ee/api/v2';
        window.VLT_CONFIG = { apiRoot: api, barong: api + '/barong', auth: '', peatio: api + '/peatio', futures: api + '/futures', notifications: api + '/notifications', copy: api + '/copy/portal', support: api + '/support' };
      }
      // The boot page's data layer tries to adopt a cookie session at start; a
      // sign-in while that probe is still out can be cleared by its 401.
      if (window.VLT_HTTP && VLT_HTTP.adopt) await VLT_HTTP.adopt();
      return [!!window.__VLT_DESK__, !!(window.Capacitor && Capacitor.isNativePlatform()), !!window.VLT_HTTP, !!window.VLT_API];
    }`);
    assert.deepEqual(r, { ok: true, v: [true, true, true, true] });
  });
  after(async () => {
    await d?.quit();
    await desk?.close();
  });

  test('sign in, mint and read positions; the page sees only the placeholder', async () => {
    const r = await d.run(`async () => {
      const me = await VLT_API.signin({ email: 'trader@veltra.ee', password: 'Trader-pass-1' });
      const pos = await VLT_API.positions();
      // A sign-in answer as page script receives it.
      const raw = await fetch(VLT_CONFIG.barong + '/identity/sessions', { method: 'POST', credentials: 'include', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ email: 'trader@veltra.ee', password: 'Trader-pass-1' }) });
      const rawText = await raw.text();
      const seen = [localStorage.getItem('vlt:sess'), document.cookie, JSON.stringify({ ...localStorage }), JSON.stringify({ ...sessionStorage }), JSON.stringify(me), rawText, JSON.stringify([...raw.headers])];
      return { uid: me.uid, authed: VLT_HTTP.session.isAuthed, pos: pos.map((p) => p.market_id + ' ' + p.side), sess: localStorage.getItem('vlt:sess'), header: raw.headers.get('X-Session-Token'), seen };
    }`);
    assert.ok(r.ok, r.e);
    assert.equal(r.v.uid, 'ID0000000001');
    assert.equal(r.v.authed, true);
    assert.deepEqual(r.v.pos, ['btcusdt-perp long']);
    assert.equal(r.v.sess, 'keychain');
    assert.equal(r.v.header, 'keychain');
    const sids = Object.keys((await ctl('/state')).identity.sessions);
    assert.equal(sids.length, 2);
    for (const sid of sids) for (const text of r.v.seen) assert.ok(!String(text).includes(sid), 'a session token reached page script');
    const log = await ctl('/log');
    const mint = log.find((q) => q.path.startsWith('/api/v2/barong/auth/api/v2/futures/positions'));
    assert.ok(mint, 'a futures token was minted');
    assert.ok(sids.includes(mint.headers['x-session-token']), 'the shell put the real session token in place of the placeholder');
    const read = log.find((q) => q.path === '/api/v2/futures/positions');
    assert.match(read.headers.authorization, /^Bearer /);
    assert.equal(read.headers.cookie, undefined, 'no cookies to other services');
  });
});
