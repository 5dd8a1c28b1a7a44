// The data layer inside the real program: sign-in through the shell's native
// requests, a service token minted with the session the shell keeps, the
// positions read with it, and no session token ever visible to page script.
//   tests/sandbox/run -- node --test tests/e2e/shell_session.test.mjs
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startShell } from './lib/desk.mjs';

const CTL = 'https://api.veltra.ee/__ctl';
const ctl = async (path, body) => (await fetch(`${CTL}${path}`, body === undefined ? {} : { method: 'POST', body: JSON.stringify(body) })).json();

describe('data layer in the shell', () => {
  let shell, d;
  before(async () => {
    await ctl('/reset', {});
    shell = await startShell({ keyring: true });
    d = shell.driver;
    await d.waitFor(`() => !!(window.VLT_HTTP && window.VLT_API && window.VLT_CONFIG && window.Capacitor && Capacitor.isNativePlatform())`, { timeoutMs: 20000 });
  });
  after(async () => { await shell?.close(); });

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
