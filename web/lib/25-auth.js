// VLT_AUTH: the signed-in state (watching "vlt:authed", shared by every
// window), routing to the terminal's sign-in, sign-up and expiry screens, and
// sign-out.
import { now, http, api, readKey, writeKey, path, underOnboarding, hidden, later, go, reload } from './internal/auth-env.js';
import { callListener } from './internal/report.js';

(function () {
  if (window.VLT_AUTH) return;
  const GATED = ['wallet', 'account', 'assets', 'history', 'support', 'deposit', 'withdraw', 'transfer', 'positions', 'orders'];
  const startSearch = (() => { try { return location.search || ''; } catch (_) { return ''; } })();
  const FOCUS_RE = /^\?focus=[a-z0-9-]{1,40}$/;

  function isAuthed() {
    const h = http();
    if (h && h.session) return !!h.session.isAuthed;
    return readKey('localStorage', 'vlt:authed') === '1';
  }

  function onboardingPage() {
    return /(^|\/)(mobile|desktop)(\/|$)/.test(path()) ? '../onboarding/index.html' : '/onboarding/index.html';
  }

  // Where the user returns after signing in: a rewards page (with its focus)
  // or a market page; anything else gives no target.
  function nextTarget() {
    const p = path();
    let q = '';
    try { q = location.search || ''; } catch (_) { q = ''; }
    if (p === '/rewards') {
      if (FOCUS_RE.test(startSearch)) return p + startSearch;
      return q === '' || FOCUS_RE.test(q) ? p + q : '';
    }
    return /^\/(futures|trade)\/[a-z0-9_-]{3,24}$/.test(p) ? p : '';
  }

  const hook = (name) => {
    const h = window.VLT_PRO_AUTH;
    return h && typeof h[name] === 'function' ? h[name] : null;
  };

  const changeListeners = [];
  let last = isAuthed();
  function watch() {
    const cur = isAuthed();
    if (cur === last) return;
    last = cur;
    for (const fn of changeListeners.slice()) callListener(fn, cur);
  }

  function adopt() {
    if (underOnboarding() || isAuthed()) return;
    const h = http();
    if (!h || typeof h.adopt !== 'function') return;
    Promise.resolve()
      .then(() => h.adopt())
      .then((ok) => {
        if (!ok) return;
        const prev = Number(readKey('sessionStorage', 'vlt:adopted')) || 0;
        if (prev && now() - prev < 60000) return;
        writeKey('sessionStorage', 'vlt:adopted', String(now()));
        reload();
      })
      .catch(() => { /* adoption failures stay silent */ });
  }

  window.VLT_AUTH = {
    isAuthed,
    isGated: (name) => GATED.indexOf(String(name)) >= 0,
    goSignin() {
      const fn = hook('signin');
      if (fn) return fn();
      const target = nextTarget();
      go(onboardingPage() + '?mode=signin' + (target ? '&next=' + encodeURIComponent(target) : ''));
    },
    goSignup() {
      const fn = hook('signup');
      if (fn) return fn();
      go(onboardingPage());
    },
    goExpired() {
      const fn = hook('expired');
      if (fn) return fn();
      go(onboardingPage() + '?mode=expired');
    },
    goKyc() { go(onboardingPage() + '?mode=kyc'); },
    logout(done, failed) {
      const h = http();
      const session = h && h.session;
      if (session && session.markIntentional) session.markIntentional();
      const a = api();
      Promise.resolve()
        .then(() => (a && typeof a.logout === 'function' ? a.logout() : null))
        .then(() => {
          if (session && session.clear) session.clear();
          watch();
          if (done) callListener(done);
          later(reload, 400);
        }, (err) => {
          if (session && session.unmarkIntentional) session.unmarkIntentional();
          if (failed) callListener(failed, err);
        });
    },
    onChange(fn) {
      changeListeners.push(fn);
      return () => {
        const i = changeListeners.indexOf(fn);
        if (i >= 0) changeListeners.splice(i, 1);
      };
    },
  };

  window.addEventListener('storage', (ev) => { if (!ev || ev.key === 'vlt:authed' || ev.key === null) watch(); });
  window.addEventListener('focus', () => { watch(); if (!isAuthed()) adopt(); });
  if (typeof document !== 'undefined') {
    document.addEventListener('visibilitychange', () => {
      if (hidden()) return;
      watch();
      if (!isAuthed()) adopt();
    });
  }
  setInterval(watch, 1500);
  {
    const h = http();
    if (h && typeof h.onExpired === 'function') {
      h.onExpired(() => {
        watch();
        if (!underOnboarding()) window.VLT_AUTH.goExpired();
      });
    }
  }
  adopt();
})();
