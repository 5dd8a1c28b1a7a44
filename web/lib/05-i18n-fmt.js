// Locale-aware numbers, dates and lists in the current language, always with
// Latin digits and the Gregorian calendar unless the caller asks otherwise.
import { formatLocale, isRtl } from './internal/langs.js';

(function () {
  if (window.VLT_FMT) return;
  const current = () => {
    const i = window.VLT_I18N;
    return (i && i.locale) || 'en';
  };
  const cache = new Map();
  const cached = (kind, locale, options, make) => {
    const key = kind + '|' + locale + '|' + JSON.stringify(options);
    let f = cache.get(key);
    if (!f) {
      f = make();
      if (cache.size > 200) cache.clear();
      cache.set(key, f);
    }
    return f;
  };
  const toDate = (v) => (v instanceof Date ? v : new Date(typeof v === 'string' && /^\d+$/.test(v) ? Number(v) : v));
  const pad = (n) => String(n).padStart(2, '0');

  const fmt = {
    NATIVE_DIGITS: new Set(),
    locale(fallback) {
      return formatLocale(current(), fallback);
    },
    numberFormat(options, locale) {
      const loc = locale || fmt.locale();
      const opts = { numberingSystem: 'latn', ...(options || {}) };
      return cached('n', loc, opts, () => new Intl.NumberFormat(loc, opts));
    },
    dateTimeFormat(options, locale) {
      const loc = locale || fmt.locale();
      const opts = { calendar: 'gregory', numberingSystem: 'latn', ...(options || {}) };
      return cached('d', loc, opts, () => new Intl.DateTimeFormat(loc, opts));
    },
    num(value, options, locale) {
      const n = Number(value);
      if (!Number.isFinite(n)) return '—';
      return fmt.numberFormat(options, locale).format(n);
    },
    pct(value, options, locale) {
      return fmt.num(value, { style: 'percent', maximumFractionDigits: 2, ...(options || {}) }, locale);
    },
    compact(value, options, locale) {
      return fmt.num(value, { notation: 'compact', maximumFractionDigits: 1, ...(options || {}) }, locale);
    },
    input(value, options) {
      return fmt.num(value, { useGrouping: false, maximumFractionDigits: 12, ...(options || {}) }, 'en-US');
    },
    date(value, options, locale) {
      const d = toDate(value);
      if (Number.isNaN(d.getTime())) return '—';
      return fmt.dateTimeFormat(options || { year: 'numeric', month: 'short', day: 'numeric' }, locale).format(d);
    },
    time(value, options, locale) {
      const d = toDate(value);
      if (Number.isNaN(d.getTime())) return '—';
      return fmt.dateTimeFormat(options || { hour: '2-digit', minute: '2-digit' }, locale).format(d);
    },
    dateTime(value, options, locale) {
      const d = toDate(value);
      if (Number.isNaN(d.getTime())) return '—';
      const o = options || { year: 'numeric', month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' };
      return fmt.dateTimeFormat(o, locale).format(d);
    },
    relative(value, unit, options) {
      try {
        const loc = fmt.locale();
        const opts = { numeric: 'auto', ...(options || {}) };
        return cached('r', loc, opts, () => new Intl.RelativeTimeFormat(loc, opts)).format(value, unit);
      } catch {
        return value + ' ' + unit;
      }
    },
    list(items, options) {
      const arr = Array.from(items || [], String);
      try {
        const loc = fmt.locale();
        const opts = { style: 'long', type: 'conjunction', ...(options || {}) };
        return cached('l', loc, opts, () => new Intl.ListFormat(loc, opts)).format(arr);
      } catch {
        return arr.join(', ');
      }
    },
    // Local year-month-day hours:minutes:seconds; reads left to right in RTL text.
    stamp(time, options) {
      const o = options || {};
      const d = toDate(time);
      if (time == null || Number.isNaN(d.getTime())) return '—';
      const parts = [];
      if (o.date !== false) parts.push(d.getFullYear() + '-' + pad(d.getMonth() + 1) + '-' + pad(d.getDate()));
      parts.push(pad(d.getHours()) + ':' + pad(d.getMinutes()) + (o.sec === false ? '' : ':' + pad(d.getSeconds())));
      const s = parts.join(' ');
      return isRtl(current()) ? '\u2066' + s + '\u2069' : s;
    },
    tz(time) {
      const d = time == null ? new Date() : toDate(time);
      const off = -(Number.isNaN(d.getTime()) ? new Date() : d).getTimezoneOffset();
      if (off === 0) return 'UTC';
      const a = Math.abs(off);
      const h = Math.floor(a / 60);
      const m = a % 60;
      return 'UTC' + (off > 0 ? '+' : '-') + h + (m ? ':' + pad(m) : '');
    },
  };
  window.VLT_FMT = fmt;
})();
