// Remote feature switches of the notifications service, cached across reloads.
import { SWITCH_KEY, cleanSwitches, cacheText, changedKeys } from './internal/appswitch.js';
import { store } from './internal/guard.js';
import { callListener } from './internal/report.js';

(function () {
  if (window.VLT_APPSWITCH) return;
  let fresh = null;
  let cached = null;
  let inFlight = false;
  let lastStart = 0;
  let plan = 0;
  const listeners = new Set();

  const text = store.get(SWITCH_KEY);
  if (text != null) {
    try {
      const rec = JSON.parse(text);
      cached = { ...cleanSwitches(rec), at: Number(rec && rec.at) || 0 };
    } catch {
      store.del(SWITCH_KEY);
    }
  }

  const served = () => fresh || cached;
  const hidden = () => window.document.visibilityState === 'hidden';

  function apply(doc) {
    const before = served();
    const set = { ...cleanSwitches(doc), at: Date.now() };
    fresh = set;
    const text = cacheText(set);
    if (text) store.set(SWITCH_KEY, text);
    const keys = changedKeys(before, set);
    if (!keys.length) return;
    for (const fn of [...listeners]) callListener(fn, keys);
    window.dispatchEvent(new CustomEvent('vlt:appswitch', { detail: { keys } }));
  }

  function schedule() {
    clearTimeout(plan);
    if (hidden()) return;
    const ttl = (served() && served().ttl) || 300;
    plan = setTimeout(() => refresh(true), ttl * 1000);
  }

  function refresh(force) {
    const cfg = window.VLT_CONFIG;
    const base = cfg && cfg.notifications;
    if (!base || inFlight || hidden()) return false;
    if (!force && Date.now() - lastStart < 30000) return false;
    inFlight = true;
    lastStart = Date.now();
    const xhr = new window.XMLHttpRequest();
    const done = () => {
      inFlight = false;
      schedule();
    };
    xhr.onload = () => {
      if (xhr.status === 200) {
        try {
          apply(JSON.parse(xhr.responseText));
        } catch {
          /* a body that does not parse keeps what is there */
        }
      }
      done();
    };
    xhr.onerror = xhr.ontimeout = xhr.onabort = done;
    try {
      xhr.open('GET', base + '/app-config', true);
      xhr.setRequestHeader('Accept', 'application/json');
      xhr.timeout = 10000;
      xhr.send();
    } catch {
      done();
    }
    return true;
  }

  window.VLT_APPSWITCH = {
    KEY: SWITCH_KEY,
    isOn(key, fallback) {
      const s = served();
      const e = s && s.switches[key];
      return e ? e.on : !!fallback;
    },
    payload(key) {
      const s = served();
      const e = s && s.switches[key];
      return (e && e.payload) || null;
    },
    onChange(fn) {
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
    refresh,
    state() {
      const s = served();
      return { source: fresh ? 'fresh' : cached ? 'cached' : 'none', at: s ? s.at : 0, version: s ? s.version : 0 };
    },
    _clean: cleanSwitches,
  };

  setTimeout(() => refresh(true), 0);
  window.document.addEventListener('visibilitychange', () => {
    if (hidden()) return;
    refresh(false);
    schedule();
  });
  window.document.addEventListener('resume', () => refresh(false));
  window.addEventListener('online', () => refresh(true));
  window.addEventListener('vlt:resync', () => refresh(false));
})();
