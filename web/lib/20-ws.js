// VLT_WS: the market socket, one multiplexed stream connection per page (the
// client is internal/ws-client.js), with the shared-worker socket of plain web
// pages that opt in (internal/ws-shared.js).
import { createClient } from './internal/ws-client.js';
import { sharedSockets } from './internal/ws-shared.js';

(function () {
  if (window.VLT_WS) return;

  const streams = {
    tickers: 'global.tickers',
    ticker: (m) => m + '.ticker',
    trades: (m) => m + '.trades',
    obSnap: (m) => m + '.ob-snap',
    obInc: (m) => m + '.ob-inc',
    kline: (m) => m + '.kline-1',
  };

  const openListeners = new Set();
  const shared = sharedSockets(window);
  let client = null;
  const get = () => client || (client = createClient({
    now: () => Date.now(),
    http: () => window.VLT_HTTP || null,
    cfg: () => window.VLT_CONFIG || {},
    openSocket: shared.openSocket,
    hidden: () => typeof document !== 'undefined' && document.visibilityState === 'hidden',
    openListeners,
    win: window,
    doc: document,
  }));

  window.VLT_WS = {
    get,
    onOpen(fn) {
      openListeners.add(fn);
      return () => { openListeners.delete(fn); };
    },
    reconnect(why) { get().reconnectNow(why || 'manual'); },
    // Page teardown: the socket closes and stays closed.
    stop() { if (client) client.stop(); },
    handover(why) { get().handover(why || 'line switch'); },
    current() { return client ? client.ws : null; },
    shared() { return shared.view; },
    stats() {
      return client ? client.stats()
        : { state: 'idle', rtt: null, pongAge: null, msgAge: null, waiting: 0, reconnects: 0, lastReconnectWhy: '' };
    },
    streams,
  };
})();
