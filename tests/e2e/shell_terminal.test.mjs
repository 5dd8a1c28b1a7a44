// The terminal takes over from the boot page in the real program: the splash
// goes once the terminal painted, the stores know the device and the first
// market of the stand-in, and the shell's open, back and view globals route
// between screens. Screenshots of the signed-out home view in the dark and
// light themes and in Persian are written to the test results.
//   tests/sandbox/run -- node --test tests/e2e/shell_terminal.test.mjs
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { startShell } from './lib/desk.mjs';
import { TEST_USER } from '../exchange/routes/50-identity.mjs';

const inside = process.env.VLT_SANDBOX === '1';
const CTL = 'https://api.veltra.ee/__ctl';
const ctl = async (path, body) => (await fetch(CTL + path, body === undefined ? {} : { method: 'POST', body: JSON.stringify(body) })).json();
const shots = process.env.VLT_RESULTS || join(process.cwd(), 'build', 'test-results');

describe('the terminal in the shell', { skip: !inside && 'runs inside the sandbox' }, () => {
  let shell, d;
  const page = async (body) => {
    const r = await d.run(`async () => { ${body} }`);
    assert.ok(r.ok, r.e);
    return r.v;
  };
  const hashTo = (h) => page(`await new Promise((r) => { if (location.hash === ${JSON.stringify(h)}) return r(); addEventListener('hashchange', () => r(), { once: true }); location.hash = ${JSON.stringify(h)}; }); return true;`);
  // The window's picture follows the page a frame or two behind.
  const shot = async (name) => {
    await page(`for (let i = 0; i < 3; i++) await new Promise((r) => requestAnimationFrame(() => r())); return true;`);
    await writeFile(join(shots, name), await d.screenshot());
  };

  before(async () => {
    await ctl('/reset', {});
    await ctl('/knobs', { identity: { users: [TEST_USER] } });
    shell = await startShell({ keyring: true });
    d = shell.driver;
    await mkdir(shots, { recursive: true });
  });
  after(async () => {
    await shell?.close();
  });

  test('the boot page hands over: the terminal paints, the splash goes', async () => {
    await d.waitFor(`() => !document.getElementById('boot') && !!document.querySelector('#app > *')`, { timeoutMs: 20000 });
    await d.waitFor(`() => !document.getElementById('vlt-desk-splash')`, { timeoutMs: 10000 });
    const v = await page(`return {
      card: !!document.querySelector('[data-testid=signin-card]'),
      hash: location.hash,
      errorCard: !!document.querySelector('.vlt-error-card'),
      rendered: document.getElementById('app').dataset.renderError || '',
      cls: document.documentElement.className,
      phone: window.__vltProPhone,
      view: window.OX.view,
      ui: typeof window.OX.ui,
      errs: window.__vltDeskDiag.errs,
      pick: window.VLT_ROUTES.pick(),
    };`);
    assert.deepEqual(v, { card: true, hash: '', errorCard: false, rendered: '', cls: 'd-desk', phone: false, view: 'desktop', ui: 'object', errs: [], pick: 'auto' },
      'signed out without a screen in the address: the sign-in card');
  });

  test('the first market of the stand-in is active once the facade is ready', async () => {
    await d.waitFor(`() => !!(window.OX && OX.activeSym)`, { timeoutMs: 20000 });
    const v = await page(`return { sym: OX.activeSym, known: !!OX.sym[OX.activeSym], last: localStorage.getItem('vlt.last.futures'), rid: OX.sym[OX.activeSym].rid };`);
    assert.equal(v.known, true);
    assert.equal(v.last, v.rid, 'the market is remembered');
  });

  test('the desktop view: dark, light and right-to-left', async () => {
    await hashTo('#chart');
    await d.waitFor(`() => !!document.querySelector('[data-testid=desk] .tgroup') && !!document.querySelector('[data-testid=top-signin]')`, { timeoutMs: 20000 });
    await shot('terminal-desk-dark.png');
    const bg = await page(`return getComputedStyle(document.body).backgroundColor;`);
    await page(`document.documentElement.setAttribute('data-theme', 'light'); return true;`);
    await d.waitFor(`() => getComputedStyle(document.body).backgroundColor !== ${JSON.stringify(bg)}`);
    await shot('terminal-desk-light.png');
    await page(`document.documentElement.setAttribute('data-theme', 'dark'); VLT_I18N.setLocale('fa'); return true;`);
    await d.waitFor(`() => document.documentElement.dir === 'rtl' && document.querySelector('.desk-rail').getBoundingClientRect().left > document.querySelector('.desk-work').getBoundingClientRect().left`, { timeoutMs: 10000 });
    await shot('terminal-desk-fa.png');
    await page(`VLT_I18N.setLocale('en'); return true;`);
    await d.waitFor(`() => document.documentElement.dir !== 'rtl'`);
  });

  test('the shell routes: open a market and a screen, back, the published view', async () => {
    await hashTo('#chart');
    const v = await page(`
      const seen = [];
      addEventListener('vlt:pro:view', (e) => seen.push(e.detail.screen));
      const rid = Object.keys(OX.byRid).find((r) => OX.byRid[r].sym !== OX.activeSym);
      const known = VLT_PRO_OPEN(rid.toUpperCase(), 'positions');
      const after = { screen: VLT_PRO_VIEW.screen, hash: location.hash, active: OX.activeSym === OX.byRid[rid].sym };
      VLT_PRO_BACK();
      const back = VLT_PRO_VIEW.screen;
      const unknown = VLT_PRO_OPEN('nosuchmarket', 'chart');
      const unknownScreen = VLT_PRO_VIEW.screen;
      await new Promise((r) => requestAnimationFrame(() => r()));
      const toast = [...document.querySelectorAll('.toast span')].map((s) => s.textContent);
      const b1 = VLT_PRO_BACK();
      const b2 = VLT_PRO_BACK();
      return { known, after, back, unknown, unknownScreen, toast, b1, b2, seen, device: VLT_PRO_VIEW.device };`);
    assert.deepEqual(v.after, { screen: 'positions', hash: '#positions', active: true });
    assert.equal(v.known, true);
    assert.equal(v.back, 'chart');
    assert.equal(v.unknown, true, 'an unknown market is handled once, so the bridge does not retry it');
    assert.equal(v.unknownScreen, 'positions');
    assert.ok(v.toast.includes('This market is not available.'), JSON.stringify(v.toast));
    assert.deepEqual([v.b1, v.b2], [true, false]);
    assert.deepEqual(v.seen, ['positions', 'chart', 'positions', 'chart']);
    assert.equal(v.device, 'desk');
  });

  // The one-tap choice of the user before never reaches the one signed in now.
  test('signed in: the safety settings follow the user the identity service names', async () => {
    // The page starts with the settings another user left behind.
    await page(`localStorage.setItem('vlt.pro2.settings', JSON.stringify({ oneClick: true, uid: 'SOMEONE-ELSE', confirms: { close: false }, sounds: false }));
      window.__beforeReload = true; location.hash = '#login'; location.reload(); return true;`);
    // The old page shows the card too once its address says #login: wait for the reloaded one.
    await d.waitFor(`() => !window.__beforeReload && document.querySelector('[data-testid=signin-card]')?.dataset.step === 'signin'`, { timeoutMs: 20000 });
    await page(`
      const fill = (sel, v) => { const el = document.querySelector(sel); el.value = v; el.dispatchEvent(new Event('input', { bubbles: true })); };
      fill('[data-testid=signin-email]', ${JSON.stringify(TEST_USER.email)});
      fill('[data-testid=signin-password]', ${JSON.stringify(TEST_USER.password)});
      document.querySelector('[data-testid=signin-submit]').click();
      return true;`);
    await d.waitFor(`() => location.hash === '#chart' && !!document.querySelector('[data-testid=desk]') && !document.querySelector('[data-testid=top-signin]') && !!(window.VLT_HTTP && VLT_HTTP.session.isAuthed)`, { timeoutMs: 20000 });
    await d.waitFor(`() => JSON.parse(localStorage.getItem('vlt.pro2.settings') || '{}').uid === ${JSON.stringify(TEST_USER.uid)}`, { timeoutMs: 10000 });
    const v = await page(`return JSON.parse(localStorage.getItem('vlt.pro2.settings'));`);
    assert.equal(v.oneClick, false, 'one-tap trading is off for the new user');
    assert.ok(Object.values(v.confirms).every((c) => c === true), JSON.stringify(v.confirms));
    assert.equal(v.sounds, false, 'other settings stay');
    await shot('terminal-home-signed-in.png');
  });
});
