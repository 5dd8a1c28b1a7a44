// The top safe-area inset (--sat) of phones and tablets of one platform family;
// on the desktop and inside frames it does nothing.
import { store, isNative } from './internal/guard.js';

(function () {
  if (window.VLT_INSETS) return;
  const KEY = 'vlt:sat:v1';
  const ua = String((window.navigator && window.navigator.userAgent) || '');
  const touch = Number((window.navigator && window.navigator.maxTouchPoints) || 0);
  let framed = true;
  try {
    framed = window.self !== window.top;
  } catch {
    framed = true;
  }
  const acts = !framed && (/iPhone|iPad|iPod/.test(ua) || (/Macintosh/.test(ua) && touch > 1));

  const stored = () => {
    const v = Number(store.get(KEY));
    return Number.isFinite(v) && v > 0 ? v : 0;
  };
  const bySide = () => {
    const side = Math.max(window.screen.width || 0, window.screen.height || 0);
    return side >= 956 ? 62 : side >= 874 ? 59 : side >= 852 ? 54 : side >= 812 ? 44 : 0;
  };
  function probe() {
    const doc = window.document;
    const el = doc.createElement('div');
    el.style.cssText = 'position:fixed;top:0;left:0;visibility:hidden;pointer-events:none;padding-top:env(safe-area-inset-top, 0px)';
    (doc.body || doc.documentElement).appendChild(el);
    const v = parseFloat(window.getComputedStyle(el).paddingTop) || 0;
    el.remove();
    return v;
  }

  function syncSat() {
    if (!acts) return 0;
    let value = 0;
    if (window.innerHeight >= window.innerWidth) {
      const measured = probe();
      if (measured > 0) {
        value = measured;
        if (Math.abs(measured - stored()) > 0.5) {
          store.set(KEY, String(measured));
        }
      } else if (isNative()) {
        value = stored() || bySide();
      }
    }
    window.document.documentElement.style.setProperty('--sat', value + 'px');
    return value;
  }

  window.VLT_INSETS = { syncSat };
  if (!acts) return;
  if (window.document.readyState === 'loading') window.document.addEventListener('DOMContentLoaded', syncSat);
  else syncSat();
  window.addEventListener('resize', syncSat);
  window.addEventListener('orientationchange', () => {
    setTimeout(syncSat, 60);
    setTimeout(syncSat, 400);
  });
  window.document.addEventListener('visibilitychange', () => {
    if (window.document.visibilityState === 'visible') syncSat();
  });
})();
