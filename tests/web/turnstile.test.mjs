// The bot-check widget of plain web pages (off inside the shell), driven
// through a fake challenge library, and its outcome as the operation table's
// bot-check step turns it into body fields.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closePage } from './lib/page.mjs';
import { installClock, flush } from './lib/clock.mjs';
import { installFetch } from './lib/fetch.mjs';
import { API, desktopConfig, nativeMarker } from './lib/config.mjs';

const KEY = '0x4AAAAAAAB_valid-key';
const SESSIONS = `${API}/barong/identity/sessions`;

function fakeWidget() {
  const t = {
    renders: [], resets: [], removes: [],
    render(el, params) { t.renders.push({ el, params }); return 'w' + t.renders.length; },
    reset(id) { t.resets.push(id); },
    remove(id) { t.removes.push(id); },
    get cb() { return t.renders.at(-1).params; },
  };
  return t;
}

function page({ native = false, raw = {}, loaded = true, lang, theme = 'dark' } = {}) {
  let clock;
  let f;
  const widget = fakeWidget();
  const w = openPage({
    url: 'https://pro.veltra.ee/onboarding/index.html',
    modules: ['10-http.js', '15-api.js', '25-auth.js', '26-webauthn.js', '27-turnstile.js', '28-sf.js'],
    before(win) {
      clock = installClock(win);
      f = installFetch(win);
      win.VLT_CONFIG = desktopConfig();
      win.__VLT_CONFIG__ = { turnstile: 'on', turnstileSiteKey: KEY, ...raw };
      if (native) nativeMarker(win);
      if (loaded) win.turnstile = widget;
      win.document.documentElement.setAttribute('data-theme', theme);
      if (lang) win.document.documentElement.lang = lang;
    },
  });
  f.on('POST', SESSIONS, { status: 200, json: { uid: 'ID0000000001', csrf_token: 'c' } });
  const slot = w.document.createElement('div');
  return { w, clock, f, widget, slot, T: w.VLT_TURNSTILE, close: () => closePage(w) };
}

const signinBody = async (p) => {
  const r = await p.w.VLT_API.signin({ email: 'e@veltra.ee', password: 'pw' }).then(() => null, (e) => e);
  return { error: r, body: p.f.find('POST', SESSIONS).at(-1)?.json };
};
const tsFields = (b) => Object.fromEntries(Object.entries(b || {}).filter(([k]) => k.startsWith('turnstile_')));

describe('bot-check widget', () => {
  test('inside the shell nothing is loaded or attached', async () => {
    const p = page({ native: true });
    try {
      p.T.preload();
      assert.equal(p.w.document.getElementById('vlt-ts-pc'), null);
      assert.equal(p.w.document.querySelectorAll('script').length, 0);
      p.w.document.body.appendChild(p.slot);
      assert.equal(p.T.attach(p.slot), null);
      assert.equal(p.widget.renders.length, 0);
      assert.deepEqual(tsFields((await signinBody(p)).body), {});
    } finally { await p.close(); }
  });

  test('preload adds one preconnect and one explicit-render script', async () => {
    const p = page({ loaded: false });
    try {
      p.T.preload();
      p.T.preload();
      const links = p.w.document.querySelectorAll('#vlt-ts-pc');
      assert.equal(links.length, 1);
      assert.equal(links[0].getAttribute('rel'), 'preconnect');
      assert.equal(links[0].getAttribute('href'), 'https://challenges.cloudflare.com');
      const scripts = [...p.w.document.querySelectorAll('script')].map((s) => s.getAttribute('src'));
      assert.deepEqual(scripts, ['https://challenges.cloudflare.com/turnstile/v0/api.js?render=explicit']);
    } finally { await p.close(); }
  });

  const looks = [
    [{ theme: 'light', lang: 'zh-Hans' }, { theme: 'light', language: 'zh-cn' }],
    [{ theme: 'dark', lang: 'fa' }, { theme: 'dark', language: 'fa-ir' }],
    [{ theme: 'sepia', lang: 'de' }, { theme: 'auto', language: 'auto' }],
  ];
  for (const [opts, want] of looks) {
    test(`attach renders the widget: ${JSON.stringify(opts)}`, async () => {
      const p = page(opts);
      try {
        p.w.document.body.appendChild(p.slot);
        assert.ok(p.T.attach(p.slot));
        await flush();
        assert.ok(p.slot.classList.contains('vlt-ts'));
        assert.ok(p.w.document.getElementById('vlt-ts-css'));
        const { params } = p.widget.renders[0];
        assert.deepEqual(
          { sitekey: params.sitekey, action: params.action, appearance: params.appearance, size: params.size, theme: params.theme, language: params.language, retry: params.retry, re: params['refresh-expired'], rt: params['refresh-timeout'] },
          { sitekey: KEY, action: 'identity', appearance: 'interaction-only', size: 'flexible', ...want, retry: 'auto', re: 'manual', rt: 'manual' });
        assert.equal(p.T.active(), true);
      } finally { await p.close(); }
    });
  }

  test('a token that came before the request is kept for it; a waiting request gets the next one', async () => {
    const p = page();
    try {
      p.w.document.body.appendChild(p.slot);
      p.T.attach(p.slot);
      await flush();
      p.widget.cb.callback('tok-1');
      assert.equal(p.T.token(), 'tok-1');
      let checked = [];
      const first = await p.w.VLT_API.signin({ email: 'e@veltra.ee', password: 'pw' }, { onChecked: (ok) => checked.push(ok) });
      assert.equal(first.uid, 'ID0000000001');
      assert.deepEqual(tsFields(p.f.find('POST', SESSIONS)[0].json), { turnstile_token: 'tok-1', turnstile_state: 'ok' });
      assert.deepEqual(p.widget.resets, ['w1'], 'reset after use');
      assert.deepEqual(checked, [true]);
      const pending = signinBody(p);
      await flush();
      p.widget.cb.callback('tok-2');
      assert.deepEqual(tsFields((await pending).body), { turnstile_token: 'tok-2', turnstile_state: 'ok' });
    } finally { await p.close(); }
  });

  test('an interactive check shows its hint; a request waiting 25 s goes on as "interactive"', async () => {
    const p = page();
    try {
      p.w.document.body.appendChild(p.slot);
      p.T.attach(p.slot);
      await flush();
      p.widget.cb['before-interactive-callback']();
      assert.ok(p.slot.classList.contains('is-open'));
      assert.match(p.slot.textContent, /Quick security check/);
      const pending = signinBody(p);
      await p.clock.tick(24999);
      assert.equal(p.f.find('POST', SESSIONS).length, 0, 'still waiting');
      await p.clock.tick(1);
      assert.deepEqual(tsFields((await pending).body), { turnstile_state: 'interactive' });
    } finally { await p.close(); }
  });

  test('widget errors retry after 1.5 s and 3 s, then fail: fallback requests wait 6 s and carry the failure', async () => {
    const p = page();
    try {
      p.w.document.body.appendChild(p.slot);
      p.T.attach(p.slot);
      await flush();
      p.widget.cb['error-callback']('110200');
      await p.clock.tick(1499);
      assert.deepEqual(p.widget.resets, []);
      await p.clock.tick(1);
      assert.deepEqual(p.widget.resets, ['w1']);
      p.widget.cb['error-callback']('110200');
      await p.clock.tick(3000);
      assert.deepEqual(p.widget.resets, ['w1', 'w1']);
      const waiting = signinBody(p);
      await flush();
      p.widget.cb['error-callback']('110200');
      assert.deepEqual(tsFields((await waiting).body), { turnstile_state: '110200', turnstile_fallback: '1' });
      assert.match(p.slot.textContent, /Security check did not load\./);
      assert.equal(p.slot.querySelector('.vlt-ts-retry').hidden, false);
      assert.equal(p.T.fallbackOn(), true);
      const later = signinBody(p);
      await p.clock.tick(6000);
      assert.deepEqual(tsFields((await later).body), { turnstile_state: '110200', turnstile_fallback: '1' });
      p.slot.querySelector('.vlt-ts-retry').dispatchEvent(new p.w.Event('click'));
      await flush();
      assert.equal(p.widget.renders.length, 2, 'retry mounts the widget again');
      assert.equal(p.T.fallbackOn(), false);
    } finally { await p.close(); }
  });

  test('with the fallback switched off a failed widget stops the sign-in with "Security check did not load."', async () => {
    const p = page({ raw: { turnstileFallback: 'off' } });
    try {
      p.w.document.body.appendChild(p.slot);
      p.T.attach(p.slot);
      await flush();
      p.widget.cb['unsupported-callback']();
      const { error, body } = await signinBody(p);
      assert.equal(body, undefined, 'nothing was posted');
      assert.equal(error.code, 'identity.captcha.unavailable');
      assert.equal(error.status, 0);
      assert.equal(error.message, 'Security check did not load.');
    } finally { await p.close(); }
  });

  test('an unfinished widget is mounted again once after 9 s; expiry shows its note', async () => {
    const p = page();
    try {
      p.w.document.body.appendChild(p.slot);
      p.T.attach(p.slot);
      await flush();
      await p.clock.tick(9000);
      assert.equal(p.widget.renders.length, 2);
      assert.deepEqual(p.widget.removes, ['w1']);
      await p.clock.tick(20000);
      assert.equal(p.widget.renders.length, 2, 'only once');
      p.widget.cb.callback('tok');
      p.widget.cb['expired-callback']();
      assert.equal(p.T.token(), '');
      assert.match(p.slot.textContent, /The security check expired\. Please try again\./);
    } finally { await p.close(); }
  });

  test('a slot not yet in the page is waited for every 40 ms, up to 8 s', async () => {
    const p = page();
    const q = page();
    try {
      p.T.attach(p.slot);
      await p.clock.tick(2000);
      assert.equal(p.widget.renders.length, 0);
      p.w.document.body.appendChild(p.slot);
      await p.clock.tick(40);
      assert.equal(p.widget.renders.length, 1);
      q.T.attach(q.slot);
      await q.clock.tick(8100);
      q.w.document.body.appendChild(q.slot);
      await q.clock.tick(1000);
      assert.equal(q.widget.renders.length, 0, 'given up after 8 s');
      q.T.detach();
      assert.equal(q.slot.classList.contains('vlt-ts'), false);
    } finally { await p.close(); await q.close(); }
  });
});
