// The user's trigger preference for take-profit and stop orders (last or
// mark price, price protection) and the texts that describe a trigger.

export const PREF_KEY = 'vlt.tpsl.trigger.v1';
const DEFAULT = Object.freeze({ by: 'last', protect: true });

export function readPref(raw) {
  try {
    const v = JSON.parse(raw);
    if (v && typeof v === 'object' && (v.by === 'last' || v.by === 'mark')) return { by: v.by, protect: v.protect !== false };
  } catch { /* the default then */ }
  return { ...DEFAULT };
}

export function createTPSL(env, ot) {
  const t = (key, params) => (env.t ? env.t(key, params) : key);
  const pref = () => readPref(env.store.get(PREF_KEY));
  const save = (p) => {
    const v = readPref(JSON.stringify(p || {}));
    env.store.set(PREF_KEY, JSON.stringify(v));
    return v;
  };
  const fields = (p) => ot.trigFields(p || pref());
  const orderBy = (order) => (order && String(order.trigger_by).toLowerCase() === 'last' ? 'last' : 'mark');
  const sameOpts = (order, p) => {
    const want = p || pref();
    const by = orderBy(order);
    if (by !== want.by) return false;
    if (by !== 'last') return true;
    const prot = !(order && (order.price_protect === false || order.price_protect === 'false'));
    return prot === (want.protect !== false);
  };
  // "≥" or "≤": when the trigger fires, by type and side.
  const cond = (type, side) => {
    const ty = ot.canon(type);
    const buy = /^(buy|long)$/i.test(String(side || ''));
    if (ty === 'trailing_stop' || ty.startsWith('stop')) return buy ? '≥' : '≤';
    if (ty.startsWith('take_profit')) return buy ? '≤' : '≥';
    return '≤';
  };
  const label = (by) => t(by === 'last' ? 'trade.help.last' : 'trade.mark');
  const describe = (order, format) => {
    const o = order || {};
    const f = typeof format === 'function' ? format : (v) => String(v);
    return label(orderBy(o)) + ' ' + cond(o.order_type || o.type, o.side_raw || o.side) + ' ' + f(o.stop_price);
  };
  const protectPct = (market) => {
    const v = Number(market && market.price_protect_pct);
    return v > 0 && Number.isFinite(v) ? v : null;
  };
  const pctText = (pct) => Math.round(pct * 100) / 100 + '%';
  const protectText = (pct) => (pct != null && pct > 0 ? t('trade.aLastPriceTriggerWaits', { pct: pctText(pct) }) : t('trade.protectOffText'));
  const protectActive = (pct) => pct != null && pct > 0;
  const warnText = (by, on, pct) => {
    if (by === 'mark') return t('trade.firesWhenTheMarkPrice');
    let mid = '';
    if (protectActive(pct)) mid = on ? t('trade.priceProtectionOn', { v: ' (' + pctText(pct) + ')' }) : '';
    else mid = t('trade.protectNotActiveFires');
    return t('trade.firesWhenLast') + mid + t('trade.thenClosesWhole');
  };
  return {
    pref, save, fields, sameOpts, cond, label, orderBy, describe, protectPct, protectText, protectActive, warnText,
    refPrice: (market, by) => ot.refPrice(market, by),
  };
}
