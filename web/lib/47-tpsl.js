// VLT_TPSL: the trigger preference for take-profit and stop orders, kept in
// local storage, and the texts that describe a trigger and its protection.
import { createTPSL } from './internal/tpsl.js';
import { store } from './internal/guard.js';

(function () {
  if (window.VLT_TPSL || !window.VLT_OT) return;
  const tr = (key, params) => {
    try { return typeof window.t === 'function' ? window.t(key, params || {}) : key; } catch { return key; }
  };
  window.VLT_TPSL = createTPSL({ t: tr, store, document: window.document }, window.VLT_OT);
})();
