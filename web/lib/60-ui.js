// UI: the data layer's small interface kit (element builder, formatters,
// order labels, coin badges, drawings, toasts, loader, skeletons, state
// boxes); VLT_ICONS: coin code → icon address; VLT_MOTION: price gliding.
import { createFormat, DASH } from './internal/ui-fmt.js';
import { createDom } from './internal/ui-dom.js';
import { createMotion, watchText } from './internal/motion.js';
import { store } from './internal/guard.js';

(function () {
  if (window.UI) return;
  const doc = window.document;
  const tr = (key, params) => {
    try { return typeof window.t === 'function' ? window.t(key, params || {}) : key; } catch { return key; }
  };
  const log = (e) => { try { window.console.error(e); } catch { /* no console */ } };
  const vf = () => window.VLT_FMT || null;
  const icons = window.VLT_ICONS && typeof window.VLT_ICONS === 'object' ? window.VLT_ICONS : {};
  window.VLT_ICONS = icons;

  const F = createFormat({
    t: tr,
    now: () => Date.now(),
    store,
    locale: () => {
      const f = vf();
      if (f && typeof f.locale === 'function') return f.locale('en');
      return (window.VLT_I18N && window.VLT_I18N.locale) || 'en';
    },
    stamp: (ms, options) => {
      const f = vf();
      if (f && typeof f.stamp === 'function') return f.stamp(ms, options);
      return new Date(ms).toISOString().slice(0, 19).replace('T', ' ');
    },
    tz: () => {
      const f = vf();
      return f && typeof f.tz === 'function' ? f.tz() : 'UTC';
    },
    rtl: () => !!doc && doc.documentElement.dir === 'rtl',
  });
  const D = createDom(window, F, {
    t: tr,
    log,
    icons,
    brand: () => {
      try { return VLT_BUILD.maker; } catch { return 'Veltra'; }
    },
  });

  // The terminal's kit reads its number texts here; they are the facade's
  // when it is present, so a screen shows one style of number everywhere.
  const ox = (name) => (window.OX && typeof window.OX[name] === 'function' ? window.OX[name] : null);
  const finite = (v) => v !== null && v !== '' && v !== undefined && Number.isFinite(Number(v));
  const viaOX = (name, fallback) => (...args) => {
    const f = ox(name);
    if (f) return f(...args);
    return fallback(...args);
  };

  window.UI = {
    ...F,
    ...D,
    DASH,
    fmt: viaOX('fmt', (v, d = 2) => (finite(v) ? F.nf(d).format(Number(v)) : DASH)),
    signed: viaOX('signed', (v, d = 2) => {
      if (!finite(v)) return DASH;
      const n = Number(v);
      const s = F.nf(d).format(Math.abs(n));
      return (Number(Math.abs(n).toFixed(Math.min(10, Math.max(0, d)))) === 0 ? '' : n > 0 ? '+' : '\u2212') + s;
    }),
    pctS: viaOX('pctS', (v, d = 2) => (finite(v) ? window.UI.signed(v, d) + '%' : DASH)),
    money: viaOX('money', (v) => (finite(v) ? window.UI.signed(v, 2) + ' USDT' : DASH)),
    tone(v) {
      const n = Number(v);
      const on = finite(v) && Math.abs(n) >= 0.005;
      return { up: on && n > 0, down: on && n < 0 };
    },
  };

  let mq = null;
  try { mq = typeof window.matchMedia === 'function' ? window.matchMedia('(prefers-reduced-motion: reduce)') : null; } catch { mq = null; }
  window.VLT_MOTION = createMotion({
    now: () => (window.performance && typeof window.performance.now === 'function' ? window.performance.now() : Date.now()),
    raf: (fn) => (typeof window.requestAnimationFrame === 'function' ? window.requestAnimationFrame(fn) : window.setTimeout(fn, 16)),
    store,
    reducedQuery: () => !!(mq && mq.matches),
    hidden: () => !!doc && doc.visibilityState === 'hidden',
    log,
  });
  const decimalMark = () => {
    try {
      const f = vf();
      const nf = f && typeof f.numberFormat === 'function' ? f.numberFormat({ minimumFractionDigits: 1 }) : new Intl.NumberFormat('en');
      const part = nf.formatToParts(1.5).find((p) => p.type === 'decimal');
      return part ? part.value : '.';
    } catch {
      return '.';
    }
  };
  // A screen that marks texts with "data-qo" starts the watch over its own
  // part of the page: an observer over the whole terminal would see every
  // book and tape update for nothing.
  window.VLT_MOTION.watch = (root) => watchText(root || (doc && doc.body), window.VLT_MOTION, { MutationObserver: window.MutationObserver, decimalMark, now: () => Date.now(), log });
})();
