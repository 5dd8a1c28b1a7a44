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
  // The Last/Mark choice with its protection checkbox and a help toggle.
  // `o.pct` is the market's protection percentage (none: no checkbox);
  // `o.remember` false keeps a change out of storage.
  const CSS = '.vlt-tpsl{display:inline-flex;flex-direction:column;gap:6px;font:12px/1.4 inherit;color:inherit}'
    + '.vlt-tpsl-row{display:flex;align-items:center;gap:8px;flex-wrap:wrap}'
    + '.vlt-tpsl-seg{display:inline-flex;border:1px solid rgba(128,128,128,.35);border-radius:6px;overflow:hidden}'
    + '.vlt-tpsl-seg button{all:unset;cursor:pointer;padding:3px 10px;color:inherit;opacity:.7}'
    + '.vlt-tpsl-seg button[aria-pressed=true]{opacity:1;background:rgba(59,158,255,.18);color:#3b9eff;font-weight:600}'
    + '.vlt-tpsl-prot{display:inline-flex;align-items:center;gap:4px;cursor:pointer}'
    + '.vlt-tpsl-prot[hidden]{display:none}'
    + '.vlt-tpsl-help{all:unset;cursor:pointer;width:18px;height:18px;border-radius:50%;text-align:center;border:1px solid rgba(128,128,128,.5);font-size:11px;line-height:18px}'
    + '.vlt-tpsl-tip{max-width:340px;padding:6px 8px;border-radius:6px;background:rgba(128,128,128,.12)}'
    + '.vlt-tpsl-tip[hidden]{display:none}';
  function control(preference, onChange, options) {
    const doc = env.document;
    const o = options || {};
    const pct = o.pct != null && Number(o.pct) > 0 ? Number(o.pct) : null;
    let cur = readPref(JSON.stringify(preference || pref()));
    if (!doc.querySelector('style[data-vlt-tpsl]')) {
      const st = doc.createElement('style');
      st.setAttribute('data-vlt-tpsl', '');
      st.textContent = CSS;
      (doc.head || doc.documentElement).appendChild(st);
    }
    const el = (tag, cls, text) => {
      const e = doc.createElement(tag);
      if (cls) e.className = cls;
      if (text != null) e.textContent = text;
      return e;
    };
    const root = el('div', 'vlt-tpsl');
    const row = el('div', 'vlt-tpsl-row');
    const seg = el('div', 'vlt-tpsl-seg');
    seg.setAttribute('role', 'group');
    const buttons = ['last', 'mark'].map((by) => {
      const b = el('button', '', label(by));
      b.type = 'button';
      b.dataset.by = by;
      b.addEventListener('click', () => change({ ...cur, by }));
      seg.appendChild(b);
      return b;
    });
    const prot = el('label', 'vlt-tpsl-prot');
    const box = el('input');
    box.type = 'checkbox';
    box.addEventListener('change', () => change({ ...cur, protect: !!box.checked }));
    prot.append(box, el('span', '', t('trade.priceProtection')));
    const help = el('button', 'vlt-tpsl-help', '?');
    help.type = 'button';
    help.setAttribute('aria-label', t('trade.howTheTriggerWorks'));
    const tip = el('div', 'vlt-tpsl-tip');
    tip.hidden = true;
    help.setAttribute('aria-expanded', 'false');
    help.addEventListener('click', () => { tip.hidden = !tip.hidden; help.setAttribute('aria-expanded', String(!tip.hidden)); });
    row.append(seg, prot, help);
    root.append(row, tip);
    function paint() {
      for (const b of buttons) b.setAttribute('aria-pressed', String(b.dataset.by === cur.by));
      const show = cur.by === 'last' && protectActive(pct);
      prot.hidden = !show;
      box.disabled = !show;
      box.checked = cur.protect !== false;
      tip.textContent = warnText(cur.by, cur.protect !== false, pct) + (cur.by === 'last' ? ' ' + protectText(pct) : '');
    }
    function change(next) {
      const v = readPref(JSON.stringify(next));
      if (v.by === cur.by && v.protect === cur.protect) return;
      cur = v;
      if (o.remember !== false) save(v);
      paint();
      try { if (typeof onChange === 'function') onChange({ ...v }); } catch { /* the caller's own */ }
    }
    paint();
    root.value = () => ({ ...cur });
    return root;
  }

  return {
    control,
    pref, save, fields, sameOpts, cond, label, orderBy, describe, protectPct, protectText, protectActive, warnText,
    refPrice: (market, by) => ot.refPrice(market, by),
  };
}
