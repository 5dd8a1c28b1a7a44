// VLT_TOASTLOG: the last toasts shown, so screens can avoid repeats.
import { norm, timing, toastLog } from './internal/toastlog.js';

(function () {
  if (window.VLT_TOASTLOG) return;
  const log = toastLog(() => Date.now());
  window.VLT_TOASTLOG = { note: log.note, seen: log.seen, timing, norm };
})();
