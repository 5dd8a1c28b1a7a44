// VLT_MKTWARN: the exchange's market, currency and network warnings, cached,
// and the notes, badges and "delayed" marks other screens place.
import { createMktWarn } from './internal/mktwarn.js';

(function () {
  if (window.VLT_MKTWARN) return;
  const doc = window.document;
  const W = createMktWarn({
    doc,
    storage: (() => { try { return window.localStorage; } catch { return null; } })(),
    fetch: (url, init) => window.fetch(url, init),
    url: () => String((window.VLT_CONFIG && window.VLT_CONFIG.help) || '') + '/market-warnings',
    now: () => Date.now(),
    setTimeout: (fn, ms) => window.setTimeout(fn, ms),
    clearTimeout: (id) => window.clearTimeout(id),
    setInterval: (fn, ms) => window.setInterval(fn, ms),
    visible: () => !doc || doc.visibilityState !== 'hidden',
    onVisible: (fn) => doc && doc.addEventListener('visibilitychange', fn),
    lang: () => (window.VLT_I18N && window.VLT_I18N.locale) || 'en',
    onLang: (fn) => window.VLT_I18N && typeof window.VLT_I18N.onChange === 'function' && window.VLT_I18N.onChange(fn),
    t: (key, params) => (typeof window.t === 'function' ? window.t(key, params || {}) : key),
    emit: (name) => window.dispatchEvent(new window.CustomEvent(name)),
    currencies: () => (window.QO && window.QO.currencies) || null,
    loadCurrencies: () => (window.VLT_API && typeof window.VLT_API.currencies === 'function' ? window.VLT_API.currencies() : Promise.resolve([])),
  });
  window.VLT_MKTWARN = W;
  W.start();
})();
