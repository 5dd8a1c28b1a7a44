// OX: the one object through which the terminal's screens reach the data
// layer, with its trading half OX.Trade. Runs after the market model, the
// REST operations and the live stores.
import { createOX } from './internal/ox.js';
import { createTrade } from './internal/trade.js';
import { store } from './internal/guard.js';

(function () {
  if (window.OX) return;
  try {
    const th = store.get('qo_theme');
    if (th === 'light' || th === 'dark') window.document.documentElement.setAttribute('data-theme', th);
  } catch { /* storage unavailable: the page's own theme */ }
  window.VLT_POSMODES = true;
  const tr = (key, params) => {
    try { return typeof window.t === 'function' ? window.t(key, params || {}) : key; } catch { return key; }
  };
  const env = {
    g: () => window,
    now: () => Date.now(),
    t: tr,
    log: (e) => { try { window.console.error(e); } catch { /* no console */ } },
    store,
    setTimeout: (fn, ms) => window.setTimeout(fn, ms),
    clearTimeout: (id) => window.clearTimeout(id),
    setInterval: (fn, ms) => window.setInterval(fn, ms),
    raf: (fn) => (typeof window.requestAnimationFrame === 'function' ? window.requestAnimationFrame(fn) : window.setTimeout(fn, 16)),
    visible: () => !window.document || window.document.visibilityState !== 'hidden',
    offline: () => window.navigator && window.navigator.onLine === false,
    rtl: () => !!window.document && window.document.documentElement.dir === 'rtl',
    authed: () => (window.VLT_HTTP ? !!window.VLT_HTTP.session.isAuthed : store.get('vlt:authed') === '1'),
    fetch: (url, init) => window.fetch(url, init),
    on: (name, fn) => window.addEventListener(name, fn),
    go: (url) => window.location.assign(url),
  };
  const OX = createOX(env);
  OX.Trade = createTrade(env, OX);
  window.OX = OX;
})();
