// VLT_APP_READY: the start-up readiness verdict (a promise of the record, also
// kept as VLT_APP_READY_STATE and sent as "vlt:app-ready").
import { readyTracker, capOf } from './internal/ready.js';

(function () {
  if (window.VLT_APP_READY) return;
  const started = Date.now();
  const since = () => Date.now() - started;
  const send = (name, detail) => {
    try {
      window.dispatchEvent(new CustomEvent(name, { detail }));
    } catch {
      /* no listener can break the module */
    }
  };

  // Start-up readiness: a verdict once, then the steps keep filling for the report.
  const tracker = readyTracker(capOf((window.VLT_CONFIG || {}).readyCapMs));
  window.addEventListener('vlt:first-paint', (e) => tracker.paint((e && e.detail && e.detail.src) || 'live', since()));
  const missingNow = () => {
    const missing = [];
    const g = (fn) => {
      try {
        return fn();
      } catch {
        return undefined;
      }
    };
    if (g(() => window.VLT_ROUTES.picking()) === true) missing.push('line');
    const markets = g(() => window.QO.markets);
    // Live market records carry their source as _src.
    if (!(Array.isArray(markets) && markets.some((m) => m && (m._src || m.source) && Number(m.last) > 0))) missing.push('markets');
    if (!g(() => window.QO.totalStatus().ready)) missing.push('balances');
    if (g(() => window.VLT_WS.stats().state) !== 'open') missing.push('ws');
    return missing;
  };
  const lineId = () => {
    try {
      return window.VLT_ROUTES.active().id || 'main';
    } catch {
      return 'main';
    }
  };
  let settle;
  window.VLT_APP_READY = new Promise((resolve) => (settle = resolve));
  const look = () => {
    const ms = since();
    const record = tracker.check(ms, missingNow(), lineId());
    if (record) {
      window.VLT_APP_READY_STATE = record;
      settle(record);
      send('vlt:app-ready', record);
    }
    const wait = tracker.next(ms);
    if (wait >= 0) setTimeout(look, wait);
  };
  look();
})();
