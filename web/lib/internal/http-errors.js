// The client's error type and the user texts of failures.
import { EN, tr, presentable } from './http-text.js';

export class ApiError extends Error {
  constructor(status, code, message, data) {
    const st = Number(status) || 0;
    super(message || code || `HTTP ${st}`);
    this.name = 'ApiError';
    this.status = st;
    this.code = code || 'http';
    this.data = data === undefined ? null : data;
    if (data && typeof data === 'object' && 'phone_2fa' in data) this.phone_2fa = data.phone_2fa;
  }
}
export const fail = (status, code, key, data) => new ApiError(status, code, tr(key), data);

export function errorTexts() {
  const out = new Set(Object.keys(EN).filter((k) => k.startsWith('error.')).map((k) => EN[k]));
  try {
    const i18n = window.VLT_I18N;
    const dicts = i18n && i18n.DICT;
    for (const code of ['en', i18n && i18n.locale]) {
      const d = dicts && code && dicts[code];
      if (d) for (const k of Object.keys(d)) if (k.startsWith('error.') && typeof d[k] === 'string') out.add(d[k]);
    }
  } catch { /* only the built-in texts then */ }
  return out;
}

export function errMsg(error, fallback) {
  const fb = fallback === undefined ? tr('error.generic') : fallback;
  if (!error || typeof error !== 'object') return fb;
  if (error instanceof ApiError || error.name === 'ApiError') {
    if (!error.status) return tr('error.connection');
    const m = error.message;
    return presentable(m) || errorTexts().has(m) ? m : fb;
  }
  const m = typeof error.message === 'string' ? error.message : '';
  if (error.name === 'TypeError') return /fetch|network|load failed/i.test(m) ? tr('error.connection') : fb;
  const plain = error.name === 'Error' && !!error.constructor && error.constructor.name === 'Error';
  if (!plain) return fb;
  if (m.length >= 9 && m.length <= 142 && /^[A-Z]/.test(m) && /[.!?]$/.test(m) && !/[<>{}]/.test(m) &&
      !/traceback|exception|undefined| at [A-Za-z_$][\w$]*\.[\w$.]+/i.test(m)) return m;
  return fb;
}

export const MSG = {
  get conn() { return tr('error.connection'); },
  get generic() { return tr('error.generic'); },
  get tooMany() { return tr('error.tooMany'); },
  get wrongOtp() { return tr('error.wrongOtp'); },
  get expired() { return tr('error.sessionExpired'); },
};
