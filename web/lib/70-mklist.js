// VLT_MKLIST: market categories, category tabs, search and sub-sorts for the
// market pickers, and the ranking of the user's markets first.
import { createMkList } from './internal/mklist.js';

(function () {
  if (window.VLT_MKLIST) return;
  window.VLT_MKLIST = createMkList({
    t: (key, params) => {
      try { return typeof window.t === 'function' ? window.t(key, params || {}) : key; } catch { return key; }
    },
  });
})();
