// VLT_OT: order types and time-in-force values, the request body of a new
// futures order and its checks, trigger-price checks, decimals and money of
// the order screens, the take-profit/stop legs of a position and the
// liquidation preview of a ticket.
import { createOT } from './internal/ot.js';

(function () {
  if (window.VLT_OT) return;
  const tr = (key, params) => {
    try { return typeof window.t === 'function' ? window.t(key, params || {}) : key; } catch { return key; }
  };
  window.VLT_OT = createOT({
    t: tr,
    now: () => Date.now(),
    qo: () => window.QO,
    locale: () => (window.VLT_I18N && window.VLT_I18N.locale) || 'en',
    pref: () => (window.VLT_TPSL && typeof window.VLT_TPSL.pref === 'function' ? window.VLT_TPSL.pref() : { by: 'last', protect: true }),
  });
})();
