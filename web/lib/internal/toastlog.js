// The memory of recent toasts, so screens can avoid showing one twice.

const MAX = 30;
const LONG = ['liquidat', 'margin.call', 'sl_hit', 'security', 'failed', 'rejected'];

export const norm = (s) => String(s == null ? '' : s).toLowerCase().replace(/[^a-z0-9 ]+/g, ' ').replace(/ +/g, ' ').trim();

// How long a toast of this item stays: system and serious kinds 10 s, else 5 s.
export function timing(item) {
  if (!item) return 5000;
  if (item.category === 'system') return 10000;
  const kinds = [item.type, item.type_key].filter((v) => typeof v === 'string').map((v) => v.toLowerCase());
  return kinds.some((k) => LONG.some((w) => k.indexOf(w) >= 0)) ? 10000 : 5000;
}

export function toastLog(now) {
  const log = [];
  return {
    note(text) {
      log.push({ at: now(), text: norm(text) });
      if (log.length > MAX) log.splice(0, log.length - MAX);
    },
    seen(text, prefix, windowMs) {
      const win = windowMs == null ? 10000 : Number(windowMs);
      const t = norm(text);
      const p = norm(prefix);
      const since = now() - win;
      return log.some((e) => e.at >= since && ((t && e.text === t) || (p && e.text.indexOf(p) === 0)));
    },
  };
}
