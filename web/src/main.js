// The terminal's module entry: the stores and router, the sign-in screens and
// the view of each device kind, handed to the boot entry.
import './terminal.css';
import './views/signin.css';
import { followDataLayer } from './core/i18n.js';
import { bootTerminal } from './boot.js';
import { createSessionScreens } from './core/session-screens.js';
import { registerView, store as S, viewLoader } from './core/store.js';
import { installAnalytics, installGuards, installNav, passkeysOffOnSite, watchBuild, watchMarkets, wireFacade } from './core/glue.js';
import { overlays } from './core/overlays.js';

/* global VLT_WEB_BUILD */
// The build id the web build writes into the bundle and its build.json.
const OWN_BUILD = typeof VLT_WEB_BUILD !== 'undefined' ? VLT_WEB_BUILD : '';

const waitI18n = () => (window.VLT_I18N ? followDataLayer() : setTimeout(waitI18n, 30));
waitI18n();

// Until a device's own view registers here, both kinds draw the small home view.
if (!viewLoader('desk')) registerView('desk', () => import('./views/home.js'));
if (!viewLoader('phone')) registerView('phone', () => import('./views/home.js'));

const signin = createSessionScreens(window, S);
const SIGNIN = ['login', 'signup'];
// A signed-out start without a screen in the address opens the sign-in card;
// the address stays as the shell opened it.
if (!String(location.hash || '').replace(/^#\/?/, '') && !S.signedIn.value) S.screen.value = 'login';

bootTerminal({
  installHooks: () => {
    wireFacade(S, { onExpired: () => signin.flow.set({ err: '' }) });
    installGuards(S);
    watchMarkets(S);
    watchBuild(S, OWN_BUILD);
    installAnalytics(S);
    passkeysOffOnSite(S);
  },
  installNav: () => installNav(S),
  route: { get: () => S.screen.value, set: (s) => S.go(s) },
  openSignIn: (s) => signin.openSignIn(s),
  device: S.device,
  watch: () => signin.watch(),
  loadView: async (kind) => {
    const load = viewLoader(kind) || viewLoader('desk');
    const [view, card] = await Promise.all([load(), signin.loadView()]);
    return { view, card };
  },
  view: (mod, device) => (SIGNIN.includes(S.screen.value) ? mod.card.render() : mod.view.render(device)),
  marketsReady: S.ready,
  adopting: S.adopting,
  overlays: () => overlays(S),
  breadcrumb: (name, data) => S.crumb(name, data),
});
