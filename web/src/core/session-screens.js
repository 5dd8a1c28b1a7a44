// Wires the sign-in card into the boot: the screen router's sign-in part,
// the data layer's sign-in hooks and the view the boot paints.
import { computed, signal } from '@preact/signals-core';
import { html } from 'lit-html';
import { tr } from './i18n.js';
import { createSignInFlow } from './signin-flow.js';
import { toastArea } from './kit.js';

const SIGNIN = ['login', 'signup'];
// Screens drawn before the terminal's own views exist.
const HOSTED = ['trade'];

export function createSessionScreens(win = window) {
  const authed = () => {
    try {
      const h = win.VLT_HTTP;
      if (h && h.session && 'isAuthed' in h.session) return !!h.session.isAuthed;
      return win.localStorage.getItem('vlt:authed') === '1';
    } catch {
      return false;
    }
  };
  const fromHash = () => String(win.location.hash || '').replace(/^#\/?/, '').split(/[/?]/)[0];
  const screen = signal(fromHash() || (authed() ? 'chart' : 'login'));
  const toasts = signal([]);
  const painted = signal(false);
  let toastId = 0;
  const toast = (text, tone) => {
    const t = { id: ++toastId, text, tone };
    toasts.value = [...toasts.value, t];
    win.setTimeout(() => (toasts.value = toasts.value.filter((x) => x !== t)), 4000);
  };
  const route = {
    get: () => screen.value,
    set: (s) => {
      screen.value = s;
      try {
        win.history.replaceState(null, '', '#' + s);
      } catch {
        /* the hash stays */
      }
    },
  };

  const desk = !!win.__VLT_DESK__;
  const flow = createSignInFlow({
    get api() {
      return win.VLT_API;
    },
    get webauthn() {
      return win.VLT_WEBAUTHN;
    },
    get http() {
      return win.VLT_HTTP;
    },
    get turnstile() {
      return win.VLT_TURNSTILE;
    },
    get native() {
      return win.VLT_NATIVE;
    },
    get config() {
      return win.VLT_CONFIG || {};
    },
    toast,
    crumb: (name, data) => {
      const t = win.VLT_TELEMETRY;
      if (t && typeof t.breadcrumb === 'function') t.breadcrumb(name, data);
    },
    setAuthed: (on) => {
      try {
        win.localStorage.setItem('vlt:authed', on ? '1' : '0');
      } catch {
        /* the session itself is what counts */
      }
    },
    reload: () => win.location.reload(),
    go: (s) => route.set(s),
    location: win.location,
    setTimeout: (fn, ms) => win.setTimeout(fn, ms),
    clearTimeout: (id) => win.clearTimeout(id),
  });

  const onSignIn = computed(() => SIGNIN.includes(screen.value));
  // The facade's markets arrive after the facade itself; the ticket and the
  // facade's toasts join the page then.
  const marketsLoaded = signal(false);
  let following = false;
  function followFacade() {
    const o = win.OX;
    if (following || !o || typeof o.ready !== 'function') return;
    following = true;
    if (typeof o.on === 'function') o.on('toast', (p) => p && p.text && toast(String(p.text), p.tone === 'signal' ? 'down' : p.tone));
    o.ready(() => {
      if (typeof o.start === 'function') o.start();
      marketsLoaded.value = true;
    });
  }
  function installHooks() {
    win.VLT_PRO_AUTH = {
      signin: () => route.set('login'),
      signup: () => route.set('signup'),
      expired: () => {
        flow.set({ err: '' });
        route.set('login');
        toast(tr('signin.expired', 'Your sign-in expired. Please sign in again.'), 'down');
      },
    };
    win.addEventListener('hashchange', () => {
      const s = fromHash();
      if (s && s !== screen.value) screen.value = s;
    });
  }

  const view = {
    render() {
      painted.value = true;
      if (screen.value === 'trade' && view.trade) return html`<div class="vlt-screen" data-screen="trade">${view.trade.ticketPanel()}</div>`;
      if (!onSignIn.value) return html`<div class="vlt-screen" data-screen=${screen.value}></div>`;
      const { signInCard } = view.card;
      const site = (win.VLT_CONFIG && win.VLT_CONFIG.siteUrl) || '';
      const operator = (win.VLT_CONFIG && win.VLT_CONFIG.operatorName) || 'Veltra';
      return signInCard(flow, { route: route.set, site, operator, platform: desk ? 'desktop' : 'web', social: !desk, attachBotCheck: attachBotCheck(win) });
    },
    card: null,
    trade: null,
  };

  return {
    flow,
    screen,
    route,
    installHooks,
    openSignIn: (s) => flow.enter(s),
    // Reads what the paint depends on; entering a sign-in screen resets the card.
    watch: () => {
      const s = screen.value;
      if (SIGNIN.includes(s)) flow.enter(s);
      else flow.leave(s);
      flow.form.value;
      toasts.value;
      if (HOSTED.includes(s)) followFacade();
    },
    loadView: async () => {
      view.card = await import('../views/signin.js');
      view.trade = await import('../views/trade-screen.js');
      return view;
    },
    // The markets come with the data facade; until then the splash says it connects.
    marketsReady: { get value() { return !!win.OX; } },
    // Until the terminal's own views exist, the splash stays for every screen
    // but the sign-in card and the hosted ones (once the markets are there).
    adopting: computed(() => !onSignIn.value && !painted.value && !(HOSTED.includes(screen.value) && marketsLoaded.value)),
    overlays: () => toastArea({ toasts: toasts.value }),
  };
}

function attachBotCheck(win) {
  return (el) => {
    const t = win.VLT_TURNSTILE;
    try {
      if (t && typeof t.enabled === 'function' && t.enabled() && !el.dataset.attached) {
        el.dataset.attached = '1';
        t.attach(el);
      }
    } catch {
      /* no bot check */
    }
  };
}
