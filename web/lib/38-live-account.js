// The account half of VLT_LIVE: balances, futures wallet, stakes, open orders
// and positions of the signed-in user in QO, polled every 8 seconds, kept
// current from the private streams and from order answers.
//
// Joining the market half: this module adds its members to window.VLT_LIVE
// (hydrateAccount, hydrateBalances, hydrateOpenOrders, hydratePositions,
// resetFutures, applyOrder) and to window.QO (balancesUnknown, totalStatus,
// posFeeExact, positionsGate, net), creating either object only when no
// earlier module made it. It reads QO.markets, QO.byPrice, QO.spotValue,
// QO.earnValue and, when the market half offers it, VLT_LIVE.visibleCurrency.
import { createAccountLive } from './internal/live-account.js';
import { store } from './internal/guard.js';

(function () {
  const LIVE = (window.VLT_LIVE = window.VLT_LIVE || {});
  if (LIVE.__account) return;
  LIVE.__account = true;
  const QO = (window.QO = window.QO || {});
  for (const k of ['balances', 'openOrders', 'positions']) if (!Array.isArray(QO[k])) QO[k] = [];
  if (!QO.walletBreakdown || typeof QO.walletBreakdown !== 'object') QO.walletBreakdown = {};
  if (!QO.net || typeof QO.net !== 'object') QO.net = { spotUnknown: false, futUnknown: false, marketsFailed: false };
  if (!('positionsGate' in QO)) QO.positionsGate = null;

  const authed = () => {
    try { return window.VLT_HTTP ? !!window.VLT_HTTP.session.isAuthed : store.get('vlt:authed') === '1'; } catch { return false; }
  };
  const live = createAccountLive({
    now: () => Date.now(),
    setTimeout: (fn, ms) => window.setTimeout(fn, ms),
    clearTimeout: (id) => window.clearTimeout(id),
    qo: () => window.QO,
    api: () => window.VLT_API,
    acct: () => window.VLT_ACCT || (window.QO && window.QO.accounts),
    authed,
    emit: (name) => window.dispatchEvent(new window.CustomEvent(name)),
    hidden: () => !!(window.document && window.document.hidden),
    visible: (code) => {
      if (typeof LIVE.visibleCurrency === 'function') return LIVE.visibleCurrency(code);
      const q = window.QO;
      return q && typeof q.isCurrencyVisible === 'function' ? q.isCurrencyVisible(code) : true;
    },
    socket: () => {
      try { return window.VLT_WS && typeof window.VLT_WS.get === 'function' ? window.VLT_WS.get() : null; } catch { return null; }
    },
    sound: {
      order: (m) => { const S = window.VLT_SOUND; if (S && typeof S.onOrder === 'function') S.onOrder(m); },
      liq: (m) => { const S = window.VLT_SOUND; if (S && typeof S.onLiq === 'function') S.onLiq(m); },
    },
  });

  Object.assign(LIVE, {
    hydrateAccount: live.hydrateAccount,
    hydrateBalances: live.hydrateBalances,
    hydrateOpenOrders: live.hydrateOpenOrders,
    hydratePositions: live.hydratePositions,
    resetFutures: live.resetFutures,
    applyOrder: live.applyOrder,
  });
  QO.balancesUnknown = live.balancesUnknown;
  QO.totalStatus = live.totalStatus;
  QO.posFeeExact = live.posFeeExact;

  const mocks = () => !!(window.VLT_CONFIG && window.VLT_CONFIG.useMocks) || !window.VLT_API;
  function streams() {
    if (authed()) live.subscribeStreams(); else live.dropStreams();
  }
  function tick() {
    if (authed()) live.hydrateAccount();
    else live.hydrateBalances();
    streams();
  }
  // After every module of the data layer has run, so the sub-account module
  // and the operations are in place for the first read.
  Promise.resolve().then(() => {
    if (mocks()) return;
    live.clearAll();
    tick();
    window.setInterval(tick, 8000);
    window.addEventListener('storage', (e) => {
      if (!e || e.key !== 'vlt:authed') return;
      try { const c = window.VLT_WS && window.VLT_WS.get(); if (c && typeof c.refreshAuth === 'function') c.refreshAuth(); } catch { /* the socket renews itself */ }
      tick();
    });
  });
})();
