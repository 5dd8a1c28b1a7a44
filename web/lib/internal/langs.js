// The languages of the data layer and the pure text helpers both text stores share.

export const LANGS = [
  { code: 'en', name: 'English', rtl: false, loc: 'en-US' },
  { code: 'zh-Hans', name: '简体中文', rtl: false, loc: 'zh-Hans' },
  { code: 'ru', name: 'Русский', rtl: false, loc: 'ru-RU' },
  { code: 'tr', name: 'Türkçe', rtl: false, loc: 'tr-TR' },
  { code: 'fa', name: 'فارسی', rtl: true, loc: 'fa-IR', font: 'vazirmatn.css' },
  { code: 'ar', name: 'العربية', rtl: true, loc: 'ar-SA', font: 'noto-sans-arabic.css' },
  { code: 'es', name: 'Español', rtl: false, loc: 'es-ES', proOnly: true },
  { code: 'pt', name: 'Português', rtl: false, loc: 'pt-BR', proOnly: true },
];
export const PSEUDO = ['en-XA', 'en-XB'];
export const RTL = ['ar', 'fa', 'he', 'ur', 'en-XB'];

export const langOf = (code) => LANGS.find((l) => l.code === code) || null;
export const known = (code) => !!langOf(code) || PSEUDO.includes(code);
export const isRtl = (code) => RTL.includes(code);
export const englishLike = (code) => code === 'en' || PSEUDO.includes(code);

// Number and date locale of a language; English and the pseudo-languages use the caller's.
export function formatLocale(code, fallback) {
  if (englishLike(code) || !langOf(code)) return fallback || 'en-US';
  return langOf(code).loc;
}

// Locale whose plural rules and case rules a language follows.
export function ruleLocale(code) {
  if (englishLike(code) || !code) return 'en';
  if (code === 'zh-Hans') return 'zh';
  return code;
}

// A system language tag as one of ours, or null. es and pt only on Pro pages.
export function mapTag(tag, pro) {
  const t = String(tag || '').trim().toLowerCase();
  if (!t) return null;
  if (/^zh(-(hans|cn|sg)(-.*)?)?$/.test(t)) return 'zh-Hans';
  const first = t.split(/[-_]/)[0];
  if (first === 'zh') return null;
  const l = langOf(first);
  if (!l) return null;
  if (l.proOnly && !pro) return null;
  return l.code;
}

const ESC = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
export const escapeHtml = (s) => String(s).replace(/[&<>"']/g, (c) => ESC[c]);

// Pseudo-language: brackets and accented vowels, c and n; placeholders and markers kept.
const ACCENT = { a: 'á', e: 'é', i: 'í', o: 'ó', u: 'ú', c: 'ç', n: 'ñ', A: 'Á', E: 'É', I: 'Í', O: 'Ó', U: 'Ú', C: 'Ç', N: 'Ñ' };
export function pseudo(text, code) {
  const body = String(text)
    .split(/(\{[^{}]*\}|<\/?\d+\/?>)/)
    .map((part, i) => (i % 2 ? part : part.replace(/[aeioucnAEIOUCN]/g, (c) => ACCENT[c])))
    .join('');
  const wrapped = '\u27E6' + body + '\u27E7';
  return code === 'en-XB' ? '\u2066' + wrapped + '\u2069' : wrapped;
}

// Replaces "{name}" placeholders; `insert(value, x)` turns a parameter into
// text. A leverage's x right after a placeholder comes along as x, to be
// isolated with the number, so "7x" never reads "x7" right to left.
export function fillNamed(text, params, insert) {
  if (!params || typeof params !== 'object') return text;
  return text.replace(/\{([A-Za-z_$][\w$]*)\}([x×]?)/g, (m, name, x) => (params[name] == null ? m : insert(params[name], x)));
}

// The named placeholders of a text (sorted, unique).
export const namedPlaceholders = (text) => [...new Set(String(text).match(/\{[A-Za-z_$][\w$]*\}/g) || [])].sort();
