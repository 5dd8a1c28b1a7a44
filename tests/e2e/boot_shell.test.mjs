// The boot page in the real shell on vlt://: every script of the boot order
// ran, the policy refused nothing, the data layer took its native branch and
// read the site's flags and the remote switches from the exchange stand-in.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { Desk } from './lib/desk.mjs';
import { Driver } from './lib/webdriver.mjs';

const inside = process.env.VLT_SANDBOX === '1';
const CTL = 'https://api.veltra.ee/__ctl';
const ctl = async (path, body) => (await fetch(CTL + path, body === undefined ? {} : { method: 'POST', body: JSON.stringify(body) })).json();

describe('boot page in the shell', { skip: !inside && 'runs inside the sandbox' }, () => {
  let desk, d;
  before(async () => {
    await ctl('/reset', {});
    await ctl('/knobs', { config: { site: { copyTrading: 'on', lineCheckMs: 150000, readyCapMs: 2500 }, switches: { version: 4, ttl: 120, switches: { chat: { on: true, payload: { n: 1 } } } } } });
    desk = await Desk.create();
    d = await Driver.start({ env: desk.env });
    await d.newSession();
    await d.waitFor(`() => document.readyState === 'complete' && !!window.VLT_CONFIG`);
  });
  after(async () => {
    await d?.quit();
    await desk?.close();
    await ctl('/reset', {}).catch(() => {});
  });

  test('the boot order ran in full with nothing refused by the policy', async () => {
    const r = await d.run(`async () => ({
      desk: window.__VLT_DESK__ && window.__VLT_DESK__.window,
      appVersion: window.__VLT_CONFIG__.appVersion,
      deskVersion: window.__VLT_DESK__.version,
      prefix: window.__vltProClientPrefix,
      wsw: window.__VLT_WSW_V,
      native: window.Capacitor.isNativePlatform(),
      module: !!document.querySelector('script[type=module][src^="/assets/"]'),
      core: document.querySelector('script[src^="/core.js?v="]').getAttribute('src'),
      theme: document.documentElement.dataset.theme,
      diag: window.__vltDeskDiag,
      errorCard: !!document.querySelector('.vlt-error-card'),
      title: document.title,
    })`);
    assert.ok(r.ok, r.e);
    const v = r.v;
    assert.equal(v.desk, 'main');
    assert.equal(v.appVersion, v.deskVersion, 'config.js ran after the descriptor');
    assert.equal(v.prefix, 'qop-');
    assert.equal(v.wsw, 'e9942edf04fd');
    assert.equal(v.native, true, 'the data layer ran after the boot script');
    assert.equal(v.module, true);
    assert.match(v.core, /^\/core\.js\?v=[0-9a-f]{12}$/);
    assert.equal(v.theme, 'dark');
    // The bundle's own title, or the market model's once it names the active market.
    assert.match(v.title, /^(Veltra Pro: Advanced trading terminal|Veltra — Spot & Futures|[\d.,]+ \| [A-Z0-9]+-PERP)$/);
    assert.deepEqual(v.diag.csp, [], 'no content-security-policy refusals');
    assert.deepEqual(v.diag.errs, [], 'no script errors');
    assert.equal(v.errorCard, false, 'the terminal started without a render error');
  });

  test('the site flags and the remote switches arrive through the native bridge', async () => {
    await d.waitFor(`() => !!localStorage.getItem('vlt.appflags.v1') && VLT_APPSWITCH.state().source === 'fresh'`);
    const r = await d.run(`async () => ({
      flags: JSON.parse(localStorage.getItem('vlt.appflags.v1')).flags,
      lineCheckMs: VLT_CONFIG.lineCheckMs,
      copyTrading: VLT_CONFIG.copyTrading,
      chat: VLT_APPSWITCH.isOn('chat', false),
      payload: VLT_APPSWITCH.payload('chat'),
      version: VLT_APPSWITCH.state().version,
    })`);
    assert.ok(r.ok, r.e);
    assert.deepEqual(r.v.flags, { copyTrading: true, signupCountryRequired: false, lineCheckMs: 150000, readyCapMs: 2500 });
    assert.equal(r.v.lineCheckMs, 150000);
    assert.equal(r.v.copyTrading, true);
    assert.deepEqual([r.v.chat, r.v.payload, r.v.version], [true, { n: 1 }, 4]);
    const log = await ctl('/log');
    const seen = log.map((e) => `${e.host} ${e.path}`);
    assert.ok(seen.includes('veltra.ee /config.js'), seen.join('\n'));
    assert.ok(seen.includes('api.veltra.ee /api/v2/notifications/app-config'));
  });

  test('the ready verdict counts the live markets of the stand-in', async () => {
    const r = await d.run(`async () => await window.VLT_APP_READY`);
    assert.ok(r.ok, r.e);
    assert.ok(!r.v.missing.includes('markets'), JSON.stringify(r.v));
    assert.equal(typeof r.v.steps.markets, 'number');
    assert.equal(r.v.partial, r.v.path === 'cap');
  });

  // The slow-start line belongs to a boot without a facade (covered in
  // Chromium); here the data layer's facade starts the terminal.
  test('the facade starts the terminal: its sign-in hooks are in place', async () => {
    await d.waitFor(`() => !!(window.OX && window.OX.Trade && window.VLT_PRO_AUTH && typeof window.VLT_PRO_AUTH.expired === 'function')`, { timeoutMs: 20000 });
  });

  test('the interface font and the right-to-left fonts load from the bundle under the policy', async () => {
    const r = await d.run(`async () => {
      const geist = (await document.fonts.load('13px Geist', 'Veltra')).map((f) => f.status);
      const rtl = [];
      for (const [css, family, sample] of [['vazirmatn.css', 'Vazirmatn', 'سلام'], ['noto-sans-arabic.css', 'Noto Sans Arabic', 'مرحبا']]) {
        const link = document.createElement('link');
        link.rel = 'stylesheet';
        link.href = '/fonts/' + css;
        await new Promise((ok, bad) => { link.onload = ok; link.onerror = bad; document.head.appendChild(link); });
        rtl.push((await document.fonts.load('16px "' + family + '"', sample)).map((f) => f.family + ':' + f.status));
      }
      return { geist, rtl, csp: window.__vltDeskDiag.csp };
    }`);
    assert.ok(r.ok, r.e);
    assert.ok(r.v.geist.length > 0 && r.v.geist.every((s) => s === 'loaded'), JSON.stringify(r.v.geist));
    assert.ok(r.v.rtl[0].length > 0 && r.v.rtl[0].every((s) => s === 'Vazirmatn:loaded'), JSON.stringify(r.v.rtl));
    assert.ok(r.v.rtl[1].length > 0 && r.v.rtl[1].every((s) => s === 'Noto Sans Arabic:loaded'), JSON.stringify(r.v.rtl));
    assert.deepEqual(r.v.csp, []);
  });
});
