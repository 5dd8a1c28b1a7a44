// First module of the data layer: the resolved web configuration VLT_CONFIG
// with the site's application flags, and the preconnects to its hosts.
import { FLAGS_KEY, resolveConfig, storedFlags, extractFlags, siteConfigUrls } from './internal/config.js';
import { store, isNative } from './internal/guard.js';

// The version the shared socket worker would have to announce.
window.__VLT_WSW_V = 'e9942edf04fd';

(function () {
  if (window.VLT_CONFIG) return;
  const label = VLT_BUILD.domain_label;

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
