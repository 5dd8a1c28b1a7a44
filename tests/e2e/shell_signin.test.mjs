// The terminal's sign-in card inside the real program against the stand-in's
// identity service: password sign-in, the authenticator and WhatsApp second
// factors with a wrong code, e-mail reset, recovery of a lost authenticator
// and an expired sign-in.
//   tests/sandbox/run -- node --test tests/e2e/shell_signin.test.mjs
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFile, mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { startShell } from './lib/desk.mjs';
import { TEST_USER } from '../exchange/routes/50-identity.mjs';

const CTL = 'https://api.veltra.ee/__ctl';
const ctl = async (path, body) => (await fetch(`${CTL}${path}`, body === undefined ? {} : { method: 'POST', body: JSON.stringify(body) })).json();
const shots = process.env.VLT_RESULTS || join(process.cwd(), 'build', 'test-results');
const OTP_USER = { uid: 'ID0000000002', email: 'guarded@veltra.ee', password: 'Guarded-pass-2', level: 3, state: 'active', otp: true, otp_code: '246810', methods: { totp: true, whatsapp: true } };

// Page-side helpers: fill a field as typing does, press a button, type digits.
const HELPERS = `
  const $ = (sel) => document.querySelector(sel);
  const fill = (sel, v) => { const el = $(sel); el.value = v; el.dispatchEvent(new Event('input', { bubbles: true })); };
  const press = (sel) => $(sel).click();
  const digits = (text) => { for (const ch of text) { const box = document.activeElement && document.activeElement.classList.contains('digit') ? document.activeElement : $('[data-testid=digit-0]'); box.value = ch; box.dispatchEvent(new Event('input', { bubbles: true })); } };
`;

describe('sign-in card in the shell', () => {
  let shell, d;
  const page = async (body) => {
    const r = await d.run(`async () => { ${HELPERS} ${body} }`);
    assert.ok(r.ok, r.e);
    return r.v;
  };
  const step = (name) => d.waitFor(`() => document.querySelector('[data-testid=signin-card]')?.dataset.step === ${JSON.stringify(name)}`);
  const errorLine = () => d.waitFor(`() => document.querySelector('[data-testid=signin-error]')?.textContent`);
  // The facade of the data layer is what starts the terminal; it stands in here
  // until the page has its own.
  // A sign-in reloads the page, and until then the old page still answers: a
  // mark set before the sign-in tells the reloaded page from it.
  const markPage = () => page(`window.__vltCardPage = true; return true;`);
  const startTerminal = () => page(`window.OX = window.OX || { Trade: {} }; return true;`);
  const openSignIn = async () => {
    await d.waitFor(`() => !!(window.VLT_API && window.VLT_HTTP && window.VLT_AUTH)`, { timeoutMs: 20000 });
    await startTerminal();
    // Leaving the sign-in screen and coming back starts the card afresh.
    await page(`if (window.VLT_AUTH.isAuthed()) await VLT_API.logout();
      await d_waitHash('#chart'); await d_waitHash('#login'); return true;`.replace(/d_waitHash/g, '((h) => new Promise((r) => { if (location.hash === h) return r(); addEventListener("hashchange", () => r(), { once: true }); location.hash = h; }))'));
    await step('signin');
    await markPage();
  };
  const signedIn = async () => {
    await d.waitFor(`() => !window.__vltCardPage && document.readyState === 'complete' && location.hash === '#chart' && !document.querySelector('[data-testid=signin-card]') && !!(window.VLT_HTTP && VLT_HTTP.session && VLT_HTTP.session.isAuthed)`, { timeoutMs: 20000 });
  };

  before(async () => {
    await ctl('/reset', {});
    await ctl('/knobs', { identity: { users: [TEST_USER, OTP_USER] }, recovery: { code: '424242', ip: '198.51.100.7', tries: 3 } });
    shell = await startShell({ keyring: true });
    d = shell.driver;
    await mkdir(shots, { recursive: true });
  });
  after(async () => {
    await shell?.close();
  });

  test('signed out, the window shows the sign-in card; a wrong password shows the error, the right one signs in and reloads on the chart', async () => {
    await d.waitFor(`() => !!(window.VLT_API && window.VLT_HTTP)`, { timeoutMs: 20000 });
    await startTerminal();
    await step('signin');
    assert.equal(await page(`return !!document.getElementById('boot');`), false, 'the card replaced the splash');
    assert.equal(await page(`return document.querySelectorAll('.native-social').length;`), 0, 'no social sign-in in the shell');
    await d.waitFor(`() => !document.getElementById('vlt-desk-splash')`);
    await writeFile(join(shots, 'shell-signin-dark.png'), await d.screenshot());
    await page(`press('[data-testid=signin-submit]'); return true;`);
    assert.equal(await errorLine(), 'Enter your e-mail and password.');
    await page(`fill('[data-testid=signin-email]', ' ${TEST_USER.email} '); fill('[data-testid=signin-password]', 'wrong'); press('[data-testid=signin-submit]'); return true;`);
    await d.waitFor(`() => document.querySelector('[data-testid=signin-error]')?.textContent !== 'Enter your e-mail and password.'`);
    assert.ok((await errorLine()).length > 0);
    await markPage();
    await page(`fill('[data-testid=signin-password]', '${TEST_USER.password}'); press('[data-testid=signin-submit]'); return true;`);
    await signedIn();
    assert.equal(await page(`return localStorage.getItem('vlt:authed');`), '1');
  });

  test('authenticator code: a wrong code clears the boxes, the right one signs in', async () => {
    await openSignIn();
    await page(`fill('[data-testid=signin-email]', '${OTP_USER.email}'); fill('[data-testid=signin-password]', '${OTP_USER.password}'); press('[data-testid=signin-submit]'); return true;`);
    await step('twofa');
    await d.waitFor(`() => document.querySelectorAll('[data-testid^=method-]').length === 2`);
    assert.deepEqual(await page(`return [...document.querySelectorAll('[data-testid^=method-] b')].map((b) => b.textContent);`), ['Authenticator app', 'WhatsApp code']);
    await page(`press('[data-testid=method-totp]'); return true;`);
    await step('code');
    assert.equal(await page(`return document.querySelector('.signin-card .sub').textContent;`), 'The 6-digit code from your authenticator app');
    assert.equal(await page(`return document.querySelector('[data-testid=code-submit]').disabled;`), true, 'fewer than six digits cannot be sent');
    await page(`digits('111111'); return true;`);
    assert.equal(await errorLine(), 'Incorrect code. Check your authenticator and try again.');
    assert.equal(await page(`return [...document.querySelectorAll('.digit')].map((b) => b.value).join('');`), '');
    await page(`digits('${OTP_USER.otp_code}'); return true;`);
    await signedIn();
  });

  test('WhatsApp code: the code is sent, then entered', async () => {
    await openSignIn();
    await page(`fill('[data-testid=signin-email]', '${OTP_USER.email}'); fill('[data-testid=signin-password]', '${OTP_USER.password}'); press('[data-testid=signin-submit]'); return true;`);
    await step('twofa');
    await d.waitFor(`() => !!document.querySelector('[data-testid=method-whatsapp]')`);
    await page(`press('[data-testid=method-whatsapp]'); return true;`);
    await step('code');
    assert.equal(await page(`return document.querySelector('.signin-card .sub').textContent;`), 'The 6-digit code we sent on WhatsApp');
    assert.deepEqual((await ctl('/state')).flows.whatsapp, [OTP_USER.email]);
    await page(`digits('${OTP_USER.otp_code}'); return true;`);
    await signedIn();
  });

  test('password reset sends the link and says so', async () => {
    await openSignIn();
    await page(`press('[data-testid=go-forgot]'); return true;`);
    await step('forgot');
    await page(`press('[data-testid=forgot-submit]'); return true;`);
    assert.equal(await errorLine(), 'Enter your e-mail.');
    await page(`fill('[data-testid=signin-email]', 'nobody@veltra.ee'); press('[data-testid=forgot-submit]'); return true;`);
    await step('forgot-sent');
    assert.match(await page(`return document.querySelector('[data-testid=sent-note]').textContent;`), /^If an account exists for nobody@veltra\.ee, a reset link is on its way\./);
    assert.ok((await ctl('/state')).flows.resets.includes('nobody@veltra.ee'));
  });

  test('a lost authenticator: a wrong detail counts down, the right one sends the secure link', async () => {
    await openSignIn();
    await page(`fill('[data-testid=signin-email]', '${OTP_USER.email}'); fill('[data-testid=signin-password]', '${OTP_USER.password}'); press('[data-testid=signin-submit]'); return true;`);
    await step('twofa');
    await d.waitFor(`() => !!document.querySelector('[data-testid=go-lost2fa]')`);
    await page(`press('[data-testid=go-lost2fa]'); return true;`);
    await step('lost2fa');
    await page(`press('[data-testid=lost-submit]'); return true;`);
    await step('lost2fa-code');
    await page(`fill('[data-testid=lost-code]', '424 242'); press('[data-testid=lost-verify]'); return true;`);
    assert.equal(await errorLine(), 'Enter your sign-up IP, or your sign-up country and month.');
    await page(`fill('[data-testid=lost-ip]', '203.0.113.9'); press('[data-testid=lost-verify]'); return true;`);
    await d.waitFor(`() => /Tries left/.test(document.querySelector('[data-testid=signin-error]')?.textContent || '')`);
    assert.equal(await errorLine(), 'Those details do not match. Tries left: 2');
    await page(`fill('[data-testid=lost-code]', '000000'); press('[data-testid=lost-verify]'); return true;`);
    await d.waitFor(`() => document.querySelector('[data-testid=signin-error]')?.textContent === 'That code is not correct.'`);
    await page(`fill('[data-testid=lost-code]', '424242'); fill('[data-testid=lost-ip]', '198.51.100.7'); press('[data-testid=lost-verify]'); return true;`);
    await step('lost2fa-sent');
    await writeFile(join(shots, 'shell-signin-recovery-sent.png'), await d.screenshot());
  });

  test('an expired sign-in opens the card with its notice', async () => {
    await openSignIn();
    await page(`fill('[data-testid=signin-email]', '${TEST_USER.email}'); fill('[data-testid=signin-password]', '${TEST_USER.password}'); press('[data-testid=signin-submit]'); return true;`);
    await signedIn();
    await startTerminal();
    await d.waitFor(`() => !!window.VLT_PRO_AUTH`);
    await page(`VLT_PRO_AUTH.expired(); return true;`);
    await step('signin');
    await d.waitFor(`() => [...document.querySelectorAll('.toast span')].some((s) => s.textContent === 'Your sign-in expired. Please sign in again.')`);
  });
});
