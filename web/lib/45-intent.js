// VLT_INTENT: one send per user intent. Client order ids, the single-flight
// guard with its busy look, the send policy (retry, hedge, look-up by client
// order id) and the local ring of tap-to-reply times.
import { createIntent } from './internal/intent.js';
import { store, isNative } from './internal/guard.js';

(function () {
  if (window.VLT_INTENT) return;
  const tr = (key, params) => {
    try { return typeof window.t === 'function' ? window.t(key, params || {}) : key; } catch { return key; }
  };
  const perf = window.performance && typeof window.performance.now === 'function' ? window.performance : null;
  const prefix = () => {
    const p = window.__vltProClientPrefix;
    if (typeof p === 'string' && p) return p;
    let letter = 'w';
    if (isNative()) letter = 'a';
    else if (/\/mobile\//.test(String(window.location && window.location.pathname))) letter = 'm';
    return 'qo' + letter + '-';
  };
  const intent = createIntent({
    now: () => Date.now(),
    mono: () => (perf ? perf.now() : Date.now()),
    setTimeout: (fn, ms) => window.setTimeout(fn, ms),
    clearTimeout: (id) => window.clearTimeout(id),
    setInterval: (fn, ms) => window.setInterval(fn, ms),
    clearInterval: (id) => window.clearInterval(id),
    randomBytes: window.crypto && typeof window.crypto.getRandomValues === 'function' ? (b) => window.crypto.getRandomValues(b) : null,
    prefix,
    store,
    t: tr,
    log: (line) => { try { window.console.log(line); } catch { /* no console */ } },
    document: window.document,
    on(name, fn) {
      window.addEventListener(name, fn);
      return () => window.removeEventListener(name, fn);
    },
    // The connection line in use: a change during a send means an answer may
    // have gone out over the old one.
    line() {
      try {
        const r = window.VLT_ROUTES && typeof window.VLT_ROUTES.active === 'function' ? window.VLT_ROUTES.active() : null;
        return r ? String(r.id || '') + '|' + String(r.api || r.apiHost || r.host || '') : '';
      } catch { return ''; }
    },
    // An unknown outcome reads open orders and positions again at once.
    reread() {
      const L = window.VLT_LIVE;
      if (!L) return;
      if (typeof L.hydrateOpenOrders === 'function') L.hydrateOpenOrders();
      if (typeof L.hydratePositions === 'function') L.hydratePositions();
    },
    positions: () => (window.QO && Array.isArray(window.QO.positions) ? window.QO.positions : []),
  });
  window.VLT_INTENT = intent;
})();
