// The terminal's own texts: English is written at each call site, every other
// language is one chunk loaded on demand. Placeholders are positional ("{0}")
// with plural forms "{0#one|other}".
import { signal } from '@preact/signals-core';

export const LANGUAGES = [
  { code: 'en', site: 'en', name: 'English', dir: 'ltr' },
  { code: 'fa', site: 'fa', name: 'فارسی', dir: 'rtl' },
  { code: 'tr', site: 'tr', name: 'Türkçe', dir: 'ltr' },
  { code: 'ar', site: 'ar', name: 'العربية', dir: 'rtl' },
  { code: 'zh', site: 'zh-Hans', name: '简体中文', dir: 'ltr' },
  { code: 'ru', site: 'ru', name: 'Русский', dir: 'ltr' },
  { code: 'pt', site: 'pt', name: 'Português', dir: 'ltr' },
  { code: 'es', site: 'es', name: 'Español', dir: 'ltr' },
];

const byCode = (code) => LANGUAGES.find((l) => l.code === code) || LANGUAGES[0];
export const toSite = (code) => byCode(code).site;
export const fromSite = (site) => (LANGUAGES.find((l) => l.site === site) || LANGUAGES[0]).code;

const loaders = {
  ar: () => import('../locales/ar.js'),
  es: () => import('../locales/es.js'),
  fa: () => import('../locales/fa.js'),
  pt: () => import('../locales/pt.js'),
  ru: () => import('../locales/ru.js'),
  tr: () => import('../locales/tr.js'),
  zh: () => import('../locales/zh.js'),
};

function startLanguage() {
  try {
    const i = window.VLT_I18N;
    if (i && i.locale) return fromSite(i.locale);
  } catch {
    /* falls through to storage */
  }
  try {
    const s = window.localStorage.getItem('vlt:locale');
    if (s) return fromSite(s);
  } catch {
    /* unreadable storage counts as none */
  }
  return 'en';
}

export const lang = signal(startLanguage());
export const revision = signal(0);
const dicts = {};
const loading = {};
const listeners = new Set();

// Plural categories by the number of forms written.
const CATS = { 1: null, 2: ['one', 'other'], 3: ['one', 'other'], 4: ['one', 'few', 'many', 'other'], 5: ['one', 'few', 'many', 'other'], 6: ['zero', 'one', 'two', 'few', 'many', 'other'] };
const ruleLocale = (code) => (code === 'zh' ? 'zh' : code);

export function pluralForm(forms, value, code) {
  if (forms.length === 1) return forms[0];
  const cats = CATS[Math.min(forms.length, 6)];
  let cat = 'other';
  try {
    cat = new Intl.PluralRules(ruleLocale(code)).select(Number(value));
  } catch {
    cat = 'other';
  }
  const i = cats.indexOf(cat);
  return i >= 0 && i < forms.length ? forms[i] : forms[forms.length - 1];
}

const RTL_LETTER = /[\u0590-\u08FF\uFB1D-\uFDFF\uFE70-\uFEFC]/;

// Fills positional placeholders: plural forms first, then "{n}".
export function format(text, params, code) {
  if (!params || !text.includes('{')) return text;
  const rtl = byCode(code).dir === 'rtl';
  const out = text.replace(/\{(\d+)#([^{}]*)\}/g, (m, n, forms) => pluralForm(forms.split('|'), params[n], code));
  // A leverage's x stays inside the number's isolate, so "7x" never reads "x7"
  // right to left. A value with right-to-left letters of its own (an account
  // name, a text made of other texts) keeps its own direction inside.
  return out.replace(/\{(\d+)\}([x×]?)/g, (m, n, x) => {
    const v = (params[n] == null ? '' : String(params[n])) + x;
    if (!rtl) return v;
    return (RTL_LETTER.test(v) ? '\u2068' : '\u2066') + v + '\u2069';
  });
}

export function lookup(key) {
  const d = dicts[lang.value];
  return (d && d[key]) || key;
}

// The text of key in the current language, else the English fallback.
export function tr(key, fallback, params) {
  revision.value; // views re-render when a dictionary arrives
  const code = lang.value;
  const d = dicts[code];
  const text = (d && d[key]) || (fallback != null ? fallback : key);
  return format(String(text), params, code);
}

export function load(code) {
  if (code === 'en' || !loaders[code]) return Promise.resolve(true);
  if (dicts[code]) return Promise.resolve(true);
  if (!loading[code]) {
    loading[code] = loaders[code]()
      .then((mod) => {
        dicts[code] = mod.default || {};
        revision.value++;
        for (const fn of [...listeners]) {
          try {
            fn(code, dicts[code]);
          } catch {
            /* a failing listener is skipped */
          }
        }
        return true;
      })
      .catch(() => false)
      .finally(() => delete loading[code]);
  }
  return loading[code];
}

// Called for every dictionary loaded so far and for every later one.
export function onDictionary(fn) {
  for (const [code, d] of Object.entries(dicts)) fn(code, d);
  listeners.add(fn);
  return () => listeners.delete(fn);
}

export function setLanguage(code) {
  code = byCode(code).code;
  lang.value = code;
  return load(code);
}

// Follows the data layer's language choice.
export function followDataLayer() {
  const i = window.VLT_I18N;
  if (!i || typeof i.onChange !== 'function') return () => {};
  setLanguage(fromSite(i.locale));
  return i.onChange((site) => setLanguage(fromSite(site)));
}

load(lang.value);
