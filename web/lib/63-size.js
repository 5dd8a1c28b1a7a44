// VLT_SU: the margin an order locks, tick rounding, the signed-in user's id,
// and the one reader of typed decimal numbers that every order path uses.
// VLT_SIZEMSG: the minimum-size and close-size messages.
import { engineLock, tickRound, decimalText, parseDecimal, parsePositive, createSizeMsg } from './internal/size.js';

(function () {
  if (window.VLT_SU) return;
  const tr = (key, params) => {
    try { return typeof window.t === 'function' ? window.t(key, params || {}) : key; } catch { return key; }
  };
  // Whether the current language writes decimals with a comma.
  const commaDecimals = () => {
    try {
      const f = window.VLT_FMT;
      const nf = f && typeof f.numberFormat === 'function' ? f.numberFormat({ minimumFractionDigits: 1, maximumFractionDigits: 1 }) : new Intl.NumberFormat((window.VLT_I18N && window.VLT_I18N.locale) || 'en');
      const part = nf.formatToParts(1.5).find((p) => p.type === 'decimal');
      return !!part && part.value === ',';
    } catch {
      return false;
    }
  };
  const pick = (comma) => (typeof comma === 'boolean' ? comma : commaDecimals());

  let uid = '';
  let asking = null;
  function userId() {
    const http = window.VLT_HTTP;
    const s = http && http.session;
    if (!s || !s.isAuthed) {
      uid = '';
      return '';
    }
    const own = s.uid || (s.user && s.user.uid);
    if (own) return String(own);
    if (!uid && !asking && window.VLT_API && typeof window.VLT_API.me === 'function') {
      asking = Promise.resolve()
        .then(() => window.VLT_API.me())
        .then((me) => { if (me && me.uid && s.isAuthed) uid = String(me.uid); })
        .catch(() => { /* unknown until the next ask */ })
        .finally(() => { asking = null; });
    }
    return uid;
  }

  window.VLT_SU = {
    engineLock,
    tickRound,
    uid: userId,
    commaDecimals,
    decimalText: (text, comma) => decimalText(text, pick(comma)),
    parseDecimal: (text, comma) => parseDecimal(text, pick(comma)),
    parsePositive: (text, comma) => parsePositive(text, pick(comma)),
  };

  const list = (items) => {
    const f = window.VLT_FMT;
    if (f && typeof f.list === 'function') return f.list(items, { type: 'disjunction', style: 'long' });
    return items.join(', ');
  };
  window.VLT_SIZEMSG = createSizeMsg({ t: tr, list });
})();
