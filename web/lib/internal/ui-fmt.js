// Number, price, size and time texts of the data layer's interface kit, and
// the label tables of order types, order statuses and readable error codes.
// Every function takes its locale and texts from the env it is made with.
import { tiny } from './stepdp.js';

export const DASH = '—';

const fin = (v) => v !== null && v !== '' && v !== undefined && typeof v !== 'boolean' && Number.isFinite(Number(v));
const clampD = (d, dflt = 2, max = 12) => {
  const n = Math.trunc(Number(d));
  return Number.isFinite(n) ? Math.min(max, Math.max(0, n)) : dflt;
};

export const ORDER_TYPE_KEYS = {
  market: 'order.type.market',
  limit: 'order.type.limit',
  stop_market: 'order.type.stopMarket',
  take_profit_market: 'order.type.takeProfitMarket',
  trailing_stop: 'order.type.trailingStop',
  stop_limit: 'order.type.stopLimit',
  take_profit_limit: 'order.type.takeProfitLimit',
  take_profit: 'order.type.takeProfit',
  ioc: 'order.type.limitIoc',
  fok: 'order.type.limitFok',
  reduce_only: 'order.type.reduceOnly',
};
export const ORDER_STATUS_KEYS = {
  open: 'order.status.open',
  new: 'order.status.open',
  wait: 'order.status.open',
  trigger_pending: 'order.status.triggerPending',
  partially_filled: 'order.status.partiallyFilled',
  filled: 'order.status.filled',
  done: 'order.status.filled',
  cancelled: 'order.status.cancelled',
  canceled: 'order.status.cancelled',
  pending: 'order.status.pending',
  reject: 'order.status.rejected',
  rejected: 'order.status.rejected',
};
export const READABLE_KEYS = {
  insufficient_balance: 'error.insufficientBalance',
  insufficient_funds: 'error.insufficientBalance',
  invalid_amount: 'error.invalidAmount',
  invalid_address: 'error.invalidAddress',
  invalid_rid: 'error.invalidAddress',
  invalid_otp: 'error.codeWrongOrExpired',
  amount_too_small: 'error.amountBelowMin',
  below_min: 'error.amountBelowMin',
  too_many_requests: 'error.tooManyWait',
};
const JOINED = {
  takeprofitlimit: 'take_profit_limit',
  takeprofitmarket: 'take_profit_market',
  takeprofit: 'take_profit',
  stoplimit: 'stop_limit',
  stopmarket: 'stop_market',
  trailingstop: 'trailing_stop',
  triggerpending: 'trigger_pending',
  partiallyfilled: 'partially_filled',
};
export function normKind(v) {
  const s = String(v == null ? '' : v).trim().toLowerCase().replace(/[\s-]+/g, '_');
  return JOINED[s] || s;
}
const capWords = (s) => s.split('_').filter(Boolean).map((w) => w[0].toUpperCase() + w.slice(1)).join(' ');

// "1.5e-7" → "0.00000015"; texts without an exponent come back as they are.
export function expandExponent(text) {
  const s = String(text).trim();
  const m = /^([+-]?)(\d*)(?:\.(\d*))?e([+-]?\d+)$/i.exec(s);
  if (!m || !(m[2] || m[3])) return s;
  const digits = (m[2] || '') + (m[3] || '');
  const point = (m[2] || '').length + Number(m[4]);
  let out;
  if (point <= 0) out = '0.' + '0'.repeat(-point) + digits;
  else if (point >= digits.length) out = digits + '0'.repeat(point - digits.length);
  else out = digits.slice(0, point) + '.' + digits.slice(point);
  out = out.replace(/^0+(?=\d)/, '');
  return m[1] === '-' ? '-' + out : out;
}

// A decimal text cut (never rounded) to d decimals; "0" for negative or unreadable input.
export function floorToDp(text, d) {
  const s = expandExponent(String(text == null ? '' : text).trim());
  const m = /^\+?(\d*)(?:\.(\d*))?$/.exec(s);
  if (!m || !(m[1] || m[2])) return '0';
  const whole = (m[1] || '0').replace(/^0+(?=\d)/, '');
  const frac = (m[2] || '').slice(0, clampD(d, 0, 20)).replace(/0+$/, '');
  return frac ? whole + '.' + frac : whole;
}

export function createFormat(env) {
  const t = env.t;
  const locale = () => {
    try { return env.locale() || 'en'; } catch { return 'en'; }
  };
  const cache = new Map();
  function nf(loc, min, max, grouping = true) {
    const key = loc + '|' + min + '|' + max + '|' + grouping;
    let f = cache.get(key);
    if (!f) {
      try {
        f = new Intl.NumberFormat(loc, { minimumFractionDigits: min, maximumFractionDigits: max, useGrouping: grouping, numberingSystem: 'latn' });
      } catch {
        f = new Intl.NumberFormat('en', { minimumFractionDigits: min, maximumFractionDigits: max, useGrouping: grouping });
      }
      if (cache.size > 300) cache.clear();
      cache.set(key, f);
    }
    return f;
  }
  const fixed = (v, d, loc = locale()) => nf(loc, d, d).format(Number(v));
  // Signed and money texts read left to right inside right-to-left text.
  const iso = (s) => {
    let rtl = false;
    try { rtl = !!(env.rtl && env.rtl()); } catch { rtl = false; }
    return rtl ? '\u2066' + s + '\u2069' : s;
  };
  const upTo = (v, d, loc = locale()) => nf(loc, 0, d).format(Number(v));

  const F = {
    nf: (d) => nf(locale(), clampD(d), clampD(d)),
    price(v, d) {
      return fin(v) ? tiny(fixed(v, clampD(d))) : DASH;
    },
    priceFull(v, d) {
      return fin(v) ? fixed(v, clampD(d)) : '';
    },
    priceIn(v, d) {
      if (!fin(v)) return '';
      const dd = clampD(d);
      return nf('en-US', dd, dd, false).format(Number(v));
    },
    usd(v, d) {
      if (!fin(v)) return DASH;
      const dd = clampD(d);
      const n = Number(v);
      const unit = Math.pow(10, -dd);
      if (n !== 0 && Math.abs(n) < unit / 2) return iso((n < 0 ? '-' : '') + '<$' + fixed(unit, dd));
      const zero = Number(Math.abs(n).toFixed(dd)) === 0;
      return iso((n < 0 && !zero ? '-' : '') + '$' + tiny(fixed(Math.abs(n), dd)));
    },
    qty(v, max) {
      if (!fin(v)) return DASH;
      return upTo(v, max == null ? 8 : clampD(max, 8, 8));
    },
    feeFmt(v) {
      if (!fin(v)) return DASH;
      const n = Number(v);
      if (n === 0 || Math.abs(n) >= 0.01) return F.usd(n, 2);
      const d = Math.min(8, Math.max(2, 3 - Math.floor(Math.log10(Math.abs(n)))));
      return iso((n < 0 ? '-' : '') + '$' + upTo(Math.abs(n), d));
    },
    fmtSizeLot(market, size) {
      if (!fin(size)) return DASH;
      const cs = Number(market && market.contract_size);
      let unit = null;
      try { unit = env.store.get('vlt_lot_unit'); } catch { unit = null; }
      if (!(cs > 0) || unit === 'units') return F.qty(size);
      const lots = Number(size) / cs;
      let text;
      if (lots === 0 || Math.abs(lots) >= 0.01) text = nf(locale(), 2, 6).format(lots);
      else text = upTo(lots, Math.min(8, Math.max(2, 3 - Math.floor(Math.log10(Math.abs(lots))))));
      return text + ' ' + t('unit.lot');
    },
    compact(v) {
      if (!fin(v)) return DASH;
      const n = Number(v);
      const a = Math.abs(n);
      if (a >= 1e9) return fixed(n / 1e9, 2) + 'B';
      if (a >= 1e6) return fixed(n / 1e6, 2) + 'M';
      if (a >= 1e3) return fixed(n / 1e3, 2) + 'K';
      return fixed(n, 2);
    },
    signPct(v) {
      if (!fin(v)) return DASH;
      const n = Number(v);
      return iso((n >= 0 ? '+' : '') + fixed(n, 2) + '%');
    },
    curDecimals(currency) {
      const c = currency || {};
      const known = [];
      const p = Number(c.precision);
      if (c.precision != null && c.precision !== '' && Number.isFinite(p)) known.push(Math.floor(p));
      const bf = Number(c.base_factor);
      if (Number.isFinite(bf) && bf >= 1) known.push(Math.round(Math.log10(bf)));
      if (!known.length) return 8;
      return Math.min(8, Math.max(0, Math.min(...known)));
    },
    floorToDp,

    tsMs(v) {
      if (typeof v === 'number') return Number.isFinite(v) ? (Math.abs(v) < 1e12 ? v * 1000 : v) : 0;
      if (v instanceof Date) return Number.isNaN(v.getTime()) ? 0 : v.getTime();
      if (typeof v === 'string' && v.trim()) {
        const s = v.trim();
        if (/^-?\d+(\.\d+)?$/.test(s)) return F.tsMs(Number(s));
        const ms = Date.parse(s);
        return Number.isFinite(ms) ? ms : 0;
      }
      return 0;
    },
    timeAgo(at) {
      const ms = F.tsMs(at);
      if (!ms) return DASH;
      const s = Math.max(0, Math.floor((env.now() - ms) / 1000));
      if (s < 60) return s + 's';
      if (s < 3600) return Math.floor(s / 60) + 'm';
      if (s < 86400) return Math.floor(s / 3600) + 'h';
      return Math.floor(s / 86400) + 'd';
    },
    hms(at) {
      const ms = F.tsMs(at);
      if (!ms) return DASH;
      const d = new Date(ms);
      const p = (n) => String(n).padStart(2, '0');
      return p(d.getHours()) + ':' + p(d.getMinutes()) + ':' + p(d.getSeconds());
    },
    dtLocal(v) {
      const ms = F.tsMs(v);
      return ms ? env.stamp(ms) : DASH;
    },
    stampTxt(at, options) {
      const ms = F.tsMs(at);
      return ms ? env.stamp(ms, options) : DASH;
    },
    timeHead(key) {
      return t('time.withTz', { label: t(key || 'trade.time'), tz: env.tz() });
    },

    orderFlags(o) {
      if (!o || typeof o !== 'object') return '';
      const flags = [];
      if (o.reduce_only || o.reduceOnly || o.close_on_trigger || o.closeOnTrigger) flags.push(t('order.type.reduceOnly'));
      if (o.post_only || o.postOnly) flags.push(t('order.flag.postOnly'));
      const tif = normKind(o.time_in_force || o.timeInForce || o.tif || '');
      const type = normKind(o.order_type || o.type || '');
      if (tif === 'ioc' || type === 'ioc') flags.push(t('order.flag.ioc'));
      else if (tif === 'fok' || type === 'fok') flags.push(t('order.flag.fok'));
      return flags.length ? ' · ' + flags.join(' · ') : '';
    },
    orderTypeLabel(type) {
      const k = normKind(type);
      return ORDER_TYPE_KEYS[k] ? t(ORDER_TYPE_KEYS[k]) : capWords(k);
    },
    orderStatusLabel(status) {
      const k = normKind(status);
      return ORDER_STATUS_KEYS[k] ? t(ORDER_STATUS_KEYS[k]) : capWords(k);
    },
    readable(text) {
      const s = String(text == null ? '' : text);
      if (!/^\S+$/.test(s) || !/[._]/.test(s)) return s;
      const part = s.split(/[.:]/).filter(Boolean).pop() || s;
      const key = READABLE_KEYS[part.toLowerCase()];
      if (key) return t(key);
      const words = part.replace(/[_-]+/g, ' ').trim();
      return words ? words[0].toUpperCase() + words.slice(1) : s;
    },
  };
  return F;
}
