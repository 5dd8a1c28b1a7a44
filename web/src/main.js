// The terminal's module entry: the stores and router, the sign-in screens and
// the view of each device kind, handed to the boot entry. On the desk the
// desktop view draws every screen but sign-in and sign-up.
import './terminal.css';
import './views/signin.css';
import './views/ticket.css';
import './views/desk/desk.css';
import './views/trade/sheets.css';
import './views/book.css';
import './views/workarea.css';
import { render as litRender } from 'lit-html';
import { effect } from '@preact/signals-core';
import './views/positions.css';
import './views/leverage.css';
import './views/market-watch.css';
import { followDataLayer } from './core/i18n.js';
import { bootTerminal } from './boot.js';
import { createSessionScreens } from './core/session-screens.js';
import { registerView, store as S, viewLoader } from './core/store.js';
import { installAnalytics, installGuards, installNav, passkeysOffOnSite, watchBuild, watchMarkets, wireFacade } from './core/glue.js';
import { overlays } from './core/overlays.js';
import { registerCodeTexts, checkAndSend, oneTapOn, confirmAction, farPriceWarning, openSheet, closeSheet, toast } from './core/order-check.js';
import { installSheets, openEditOrder, openTpsl } from './views/trade/sheets.js';
import { installLeverageSheet, openLeverage } from './views/leverage-sheet.js';
import { createDesk, setDeskHooks } from './views/desk/index.js';
import { registerPanel } from './views/desk/panels.js';
import { activeSymbol, ticketPanel } from './views/trade-screen.js';
import { setTicket, setTicketSide } from './views/ticket.js';
import { mountMarketWatch, setWatchHooks } from './views/market-watch.js';
import { centreAll, ladder, quoteBoard, setBookHooks, tape } from './views/book.js';
import { positionsPanel } from './views/positions.js';
import { installCharts } from './views/chart/index.js';

/* global VLT_WEB_BUILD */
// The build id the web build writes into the bundle and its build.json.
const OWN_BUILD = typeof VLT_WEB_BUILD !== 'undefined' ? VLT_WEB_BUILD : '';

const waitI18n = () => (window.VLT_I18N ? followDataLayer() : setTimeout(waitI18n, 30));
waitI18n();

registerCodeTexts();
// Every order of the desktop view goes through the one order check.
// A stop or target dragged on the chart opens the position's TP / SL sheet at
// the dropped price (the chart names the position by its id); an order's edit
// opens the order sheet.
const positionOf = (p) => (p && typeof p === 'object' ? p : ((window.OX && window.OX.Trade && window.OX.Trade.positions) || []).find((x) => x.id === p) || null);
setDeskHooks({
  checkAndSend,
  centerBook: centreAll,
  tpslEditor: (p, at = {}) => {
    const pos = positionOf(p);
    return pos ? openTpsl(pos, at.kind === 'sl' ? 'sl' : 'tp', at) : null;
  },
  editOrder: (o) => (o ? openEditOrder(o) : null),
});
// The trade sheets (close, reverse, protect, edit, cancel) go through the same
// check's sheets, confirmations and far-price warning.
installSheets(window, {
  open: (draw) => openSheet(draw ? draw() : null),
  close: () => closeSheet(),
  toast: (text, tone) => toast(text, tone),
  confirm: confirmAction,
  farOrder: (v, side, price, label) => farPriceWarning(v, side, price, label),
  leverage: (sym) => openLeverage(sym),
});
// The leverage chips of charts and the ticket open the leverage sheet.
installLeverageSheet({ open: (draw) => openSheet(draw ? draw() : null), close: () => closeSheet(), win: window });
// Panels drawn with lit-html: drawn again whenever what they read changes.
const litPanel = (host, draw) => {
  const stop = effect(() => litRender(draw(), host));
  return () => {
    stop();
    litRender(null, host);
  };
};
registerPanel('ticket', (host) => litPanel(host, () => ticketPanel()));
// The book ladder, the tape and the quote board: a price picked in the ladder
// goes into the ticket as a limit; the board's orders go through the check.
setBookHooks({
  ticks: S.ticks,
  setActive: (sym) => S.setActiveSym(sym),
  pickPrice: (sym, price) => setTicket(sym, { type: 'limit', price: String(price) }),
  send: (intent, typed) => checkAndSend(intent, typed),
  authed: () => S.signedIn.value,
  signIn: () => S.go('login'),
  oneTap: () => oneTapOn(),
});
// They follow the active market itself: in a quiet market no tick comes to
// draw them again after a switch.
const followActive = (draw) => () => {
  void S.activeSym.value;
  return draw();
};
registerPanel('depth', (host, ctx) => litPanel(host, followActive(() => ladder(ctx.key, activeSymbol()))));
registerPanel('trades', (host, ctx) => litPanel(host, followActive(() => tape(ctx.key, activeSymbol()))));
registerPanel('tiles', (host) => litPanel(host, followActive(() => quoteBoard())));
// Market watch: a row or BUY/SELL makes the market active; BUY/SELL also set
// the ticket's side. The list redraws on market changes, its prices in place.
setWatchHooks({ setActive: (sym) => S.setActiveSym(sym), setSide: (sym, side) => setTicketSide(sym, side) });
registerPanel('markets', (host) => mountMarketWatch(host, { redraw: () => { void S.markets.value; void S.activeSym.value; } }));
// Open positions, open orders, history and the journal: one panel each, the
// desktop view's tab group standing for the panel's own tabs.
for (const kind of ['positions', 'orders', 'history', 'journal']) {
  registerPanel(kind, (host) => litPanel(host, () => positionsPanel({ tab: kind, noTabs: true })));
}

const signin = createSessionScreens(window, S);
const desk = createDesk({ route: { get: () => S.screen.value, set: (s) => S.go(s) }, stores: S }, window);
// Chart and multi-chart panels: chart cells over the facade's chart.
installCharts(desk, window);
if (!viewLoader('desk')) registerView('desk', async () => ({ render: () => desk.render() }));
if (!viewLoader('phone')) registerView('phone', () => import('./views/home.js'));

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
    desk.install();
  },
  giveUiHooks: () => desk.giveUiHooks(),
  installNav: () => installNav(S),
  route: { get: () => S.screen.value, set: (s) => S.go(s) },
  openSignIn: (s) => signin.openSignIn(s),
  device: S.device,
  watch: () => {
    signin.watch();
    desk.watch();
  },
  loadView: async (kind) => {
    const load = viewLoader(kind) || viewLoader('desk');
    const [view, card] = await Promise.all([load(), signin.loadView()]);
    return { view, card };
  },
  view: (mod, device) => {
    if (!SIGNIN.includes(S.screen.value)) return mod.view.render(device);
    const card = mod.card.render();
    return device === 'phone' ? card : desk.signInFrame(card);
  },
  render: (template, el) => {
    litRender(template, el);
    desk.after();
  },
  marketsReady: S.ready,
  adopting: S.adopting,
  overlays: () => overlays(S),
  breadcrumb: (name, data) => S.crumb(name, data),
});
