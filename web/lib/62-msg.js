// VLT_MSG: the exchange's error codes (and a few recognisable English texts)
// as our own texts; VLT_MSGCAT: the server-published message catalogue per
// language, which comes first when it has a text. Every result is plain text.
import { createMsg } from './internal/msg.js';
import { createCatalog } from './internal/msgcat.js';
import { store } from './internal/guard.js';

(function () {
  if (window.VLT_MSG) return;
  const doc = window.document;
  const tr = (key, params) => {
    try { return typeof window.t === 'function' ? window.t(key, params || {}) : key; } catch { return key; }
  };
  const log = (e) => { try { window.console.error(e); } catch { /* no console */ } };
  const cfg = () => window.VLT_CONFIG || {};
  const proPage = () => {
    if (window.__vltProClient) return true;
    const l = window.location || {};
    const p = l.pathname || '';
    return l.protocol === 'vlt:' || p === '/pro' || p.startsWith('/pro/');
  };
  const M = createMsg({
    t: tr,
    hasKey: (key) => {
      const i = window.VLT_I18N;
      const en = i && i.DICT && i.DICT.en;
      return !!en && Object.prototype.hasOwnProperty.call(en, key);
    },
    catalog: () => M.catalog,
    proPage,
  });
  window.VLT_MSG = M;

  const C = createCatalog({
    help: () => cfg().help || '',
    brand: () => cfg().msgBrand || '',
    lang: () => (window.VLT_I18N && window.VLT_I18N.locale) || (doc && doc.documentElement.lang) || 'en',
    fetch: typeof window.fetch === 'function' ? (url, init) => window.fetch(url, init) : null,
    store,
    now: () => Date.now(),
    setTimeout: (fn, ms) => window.setTimeout(fn, ms),
    clearTimeout: (id) => window.clearTimeout(id),
    log,
  });
  const { tell, ...cat } = C;
  window.VLT_MSGCAT = cat;
  M.catalog = { get: (code, params, language) => C.get(code, params, language) };

  window.setTimeout(() => C.refresh(false), 1500);
  window.setInterval(() => { if (!doc || doc.visibilityState !== 'hidden') C.refresh(false); }, 300000);
  if (window.VLT_I18N && typeof window.VLT_I18N.onChange === 'function') {
    let last = window.VLT_I18N.locale;
    window.VLT_I18N.onChange(() => {
      const now = window.VLT_I18N.locale;
      if (now === last) return;
      last = now;
      C.refresh(false);
      tell();
    });
  }
  if (doc) doc.addEventListener('visibilitychange', () => { if (doc.visibilityState === 'visible') C.refresh(false); });
  window.addEventListener('online', () => C.refresh(true));
  window.addEventListener('vlt:resync', () => C.refresh(false));
})();
