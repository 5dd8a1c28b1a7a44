// First module of the data layer: the resolved web configuration VLT_CONFIG,
// the site's application flags, the start-up readiness verdict VLT_APP_READY
// and the clipboard helper VLT_COPY.
import { FLAGS_KEY, resolveConfig, storedFlags, extractFlags, siteConfigUrls } from './internal/config.js';
import { readyTracker, capOf } from './internal/ready.js';
import { store, isNative } from './internal/guard.js';

// The version the shared socket worker would have to announce.
window.__VLT_WSW_V = 'e9942edf04fd';

(function () {
  if (window.VLT_CONFIG) return;
  const label = VLT_BUILD.domain_label;
  const started = Date.now();
  const since = () => Date.now() - started;

  const read = store.get;
  const write = store.set;
  const send = (name, detail) => {
    try {
      window.dispatchEvent(new CustomEvent(name, { detail }));
    } catch {
      /* no listener can break the module */
    }
  };

  const raw = window.__VLT_CONFIG__ && typeof window.__VLT_CONFIG__ === 'object' ? window.__VLT_CONFIG__ : {};
  const native = isNative();
  const config = resolveConfig(raw, {
    label,
    native,
    flags: storedFlags(read(FLAGS_KEY)),
    pageHost: window.location.hostname,
  });
  window.VLT_CONFIG = config;

  // The site's flags are read by pattern from its config.js and stored. The
  // line-check interval, copy trading and the sign-up country rule take effect
  // at once; every other flag at the next start.
  async function learnFlags() {
    for (const url of siteConfigUrls(config.siteUrl)) {
      try {
        const res = await window.fetch(url, { cache: 'no-store', headers: { Accept: 'application/javascript, text/plain' } });
        if (!res.ok) throw new Error('status ' + res.status);
        const text = await res.text();
        if (!text.includes('__VLT_CONFIG__')) throw new Error('not a config.js');
        const flags = extractFlags(text);
        write(FLAGS_KEY, JSON.stringify({ at: Date.now(), flags }));
        if (flags.lineCheckMs > 0 && !(typeof raw.lineCheckMs === 'number' && raw.lineCheckMs > 0)) {
          config.lineCheckMs = flags.lineCheckMs;
          send('vlt:linecheck', { ms: flags.lineCheckMs });
        }
        const fresh = resolveConfig(raw, { label, native: true, flags, pageHost: window.location.hostname });
        let changed = false;
        for (const k of ['copyTrading', 'signupCountryRequired']) {
          if (config[k] !== fresh[k]) {
            config[k] = fresh[k];
            changed = true;
          }
        }
        if (changed) send('vlt:appflags', { copyTrading: config.copyTrading, signupCountryRequired: config.signupCountryRequired });
        return;
      } catch {
        /* next candidate; after the last the stored flags stay as they were */
      }
    }
  }
  if (native && typeof window.fetch === 'function') learnFlags();

  // Start-up readiness: a verdict once, then the steps keep filling for the report.
  const tracker = readyTracker(capOf(config.readyCapMs));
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
    if (!(Array.isArray(markets) && markets.some((m) => m && m.source && Number(m.last) > 0))) missing.push('markets');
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

  window.VLT_COPY = async function (text) {
    text = String(text == null ? '' : text);
    try {
      if (window.navigator.clipboard && window.navigator.clipboard.writeText) {
        await window.navigator.clipboard.writeText(text);
        return true;
      }
    } catch {
      /* falls back to the copy command below */
    }
    const doc = window.document;
    const area = doc.createElement('textarea');
    try {
      area.value = text;
      area.setAttribute('readonly', '');
      area.style.cssText = 'position:fixed;top:0;inset-inline-start:0;opacity:0;pointer-events:none';
      doc.body.appendChild(area);
      area.select();
      return doc.execCommand('copy') === true;
    } catch {
      return false;
    } finally {
      area.remove();
    }
  };

  // One preconnect per host, ahead of the first requests and sockets.
  const seen = new Set();
  for (const url of [config.apiRoot, config.wsUrl, config.notifWsUrl]) {
    let mapped = url;
    try {
      if (window.VLT_ROUTES && typeof window.VLT_ROUTES.map === 'function') mapped = window.VLT_ROUTES.map(url);
    } catch {
      mapped = url;
    }
    let host;
    try {
      host = new URL(mapped).host;
    } catch {
      continue;
    }
    if (!host || seen.has(host)) continue;
    seen.add(host);
    const link = document.createElement('link');
    link.rel = 'preconnect';
    link.href = 'https://' + host;
    if (url === config.apiRoot) link.crossOrigin = 'anonymous';
    document.head.appendChild(link);
  }
})();
