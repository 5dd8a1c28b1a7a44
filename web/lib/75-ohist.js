// VLT_OHIST: account history for the screens: a history tab and its filters
// as a REST request, the exchange's orders, fills, closed positions and
// ledger rows as one row shape, paging over several accounts, filtering,
// sorting and CSV with the spreadsheet-formula guard.
import { createOhist } from './internal/ohist.js';

(function () {
  if (window.VLT_OHIST) return;
  window.VLT_OHIST = createOhist({
    t: (key, english, params) => {
      try { return typeof window.t === 'function' ? window.t(key, params || {}, english) : english; } catch { return english; }
    },
  });
})();
