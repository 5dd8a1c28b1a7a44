// The trading lines of a chart: the user's positions (profit and loss, close
// and reverse), their stops and targets, one free "TP/SL" line per position
// for setting a new one by dragging, the open orders (drag to move, × to
// cancel) and the mark-price line. Drags and clicks become calls of the
// chart's trading callbacks; nothing is sent from here.
import { lineColor, PALETTE } from './chart-data.js';

export const COLORS = {
  tp: '#00D68F', sl: '#F6465D', tpSel: '#3DFFB8', slSel: '#FF8A9B', free: '#B7BDC6',
  buy: '#2EBD85', sell: '#F6465D', mark: '#8A94A6', plate: '#1E2329',
};
export const HIDDEN_KEY = 'vlt.chart.tpsl.hidden';
export const MARK_KEY = 'vlt.chart.markline';
const OPEN = new Set(['open', 'trigger_pending', 'partially_filled', 'untriggered', 'wait', 'pending']);
const DEAD_ZONE = 0.0003;
const MIN_GAP = 0.0005;

const num = (v) => { const n = Number(v); return Number.isFinite(n) ? n : 0; };
const safe = (fn, fb) => { try { const v = fn(); return v === undefined ? fb : v; } catch { return fb; } };
export const sideOf = (p) => (String(p && p.side).toLowerCase() === 'short' || num(p && p.side) < 0 ? -1 : 1);
export const posKey = (p) => String(p._ckey ?? p._vid ?? p.market_id ?? p.base ?? '');
export const tagOf = (p) => String(p._legTag ?? p._label ?? '');
const sizeOf = (p) => Math.abs(num(p.size));

// 2 or 4 decimals, trailing zeros cut.
export function qtyText(q) {
  const n = Math.abs(num(q));
  const s = n.toFixed(n >= 1 ? 2 : 4);
  return s.includes('.') ? s.replace(/0+$/, '').replace(/\.$/, '') : s;
}
// Up to 8 significant decimals.
export const sizeText = (q) => String(Number(num(q).toPrecision(8)));

// The stop and target lines of the given positions, the free line of each.
// env: legs(p) (order-type module, optional), posTpSl(p), mark(p), narrow, expanded (a position key).
export function lineSet(positions, env = {}) {
  const out = [];
  for (const p of positions || []) {
    if (!p || !(sizeOf(p) > 0) || !(num(p.entry_price) > 0)) continue;
    const key = posKey(p);
    const mark = num(safe(() => env.mark(p), 0));
    const refPx = mark > 0 ? mark : num(p.entry_price);
    const base = { pos: p, refPx, sel: false, hold: null };
    const L = typeof env.legs === 'function' ? safe(() => env.legs(p), null) : null;
    if (L) {
      for (const kind of ['tp', 'sl']) {
        const whole = L.whole && L.whole[kind];
        if (whole && whole.trig > 0) out.push({ ...base, key: key + ':' + kind, kind, auto: false, ghost: false, price: whole.trig, order: whole.order, level: 0, qty: 0 });
        else if (!(L[kind] || []).length) {
          const at = num(kind === 'tp' ? p.tp_price : p.sl_price);
          out.push({ ...base, key: key + ':' + kind, kind, auto: false, ghost: true, price: at, order: null, level: 0, qty: 0 });
        }
        (L[kind] || []).forEach((leg, i) => {
          if (leg.trig > 0) out.push({ ...base, key: key + ':' + leg.id + ':' + kind, kind, auto: false, ghost: false, price: leg.trig, order: leg.order, level: i + 1, qty: leg.qty });
        });
      }
    } else {
      const o = safe(() => env.posTpSl(p), null) || {};
      if (num(o.tp) > 0) out.push({ ...base, key: key + ':tp', kind: 'tp', auto: false, ghost: false, price: num(o.tp), order: o.tpOrder || null, level: 0, qty: 0 });
      if (num(o.sl) > 0) out.push({ ...base, key: key + ':sl', kind: 'sl', auto: false, ghost: false, price: num(o.sl), order: o.slOrder || null, level: 0, qty: 0 });
    }
    if (!env.narrow || env.expanded === key || env.dragging === key + ':auto') {
      out.push({ ...base, key: key + ':auto', kind: 'tp', auto: true, ghost: false, price: num(p.entry_price), order: null, level: 0, qty: 0 });
    }
  }
  // An unset stop or target is never drawn as a line of its own.
  return out.filter((r) => !r.ghost);
}

// The kind the free line takes at a price: above the reference for a long is
// a target, below a stop; within the dead zone the kind stays.
export function freeKind(rec, price, prev) {
  const ref = rec.refPx;
  const d = (price - ref) * sideOf(rec.pos);
  if (Math.abs(price - ref) <= ref * DEAD_ZONE) return prev || rec.kind;
  return d > 0 ? 'tp' : 'sl';
}
// A stop or target stays at least 0.05 % of the reference on its own side.
export function clampPrice(rec, kind, price) {
  const ref = rec.refPx;
  const s = sideOf(rec.pos) * (kind === 'tp' ? 1 : -1);
  const edge = ref * (1 + s * MIN_GAP);
  return s > 0 ? Math.max(price, edge) : Math.min(price, edge);
}
// Default price of a new stop or target: 2 % beyond the reference on its own
// side, at most 45 % of the way to the visible range's edge, always strictly beyond.
export function defaultPrice(rec, kind, range) {
  const ref = rec.refPx;
  const up = sideOf(rec.pos) * (kind === 'tp' ? 1 : -1) > 0;
  let px = ref * (up ? 1.02 : 0.98);
  if (range && range.to > range.from) {
    const cap = ref + ((up ? range.to : range.from) - ref) * 0.45;
    if (up ? cap > ref && cap < px : cap < ref && cap > px) px = cap;
  }
  return up ? Math.max(px, ref * 1.001) : Math.min(px, ref * 0.999);
}
// Share of the pane's width (from the right) by the line's distance from the pane's top.
export function lineLength(y, narrow) {
  if (y == null) return 100;
  if (y < (narrow ? 62 : 72)) return narrow ? 4 : 6;
  if (y < (narrow ? 150 : 175)) return narrow ? 30 : 6;
  return 100;
}

// Label of a stop or target line at price p.
export function stopLabel(rec, p, env = {}) {
  const t = env.t || ((k, fb) => fb);
  const narrow = !!env.narrow;
  if (rec.auto && !rec.dragged) return t('chart.tl.free', '◎ TP/SL');
  const kind = rec.auto ? rec.dragKind || 'tp' : rec.kind;
  const name = (kind === 'tp' ? t('chart.tl.tp', 'TP') : t('chart.tl.sl', 'SL')) + (rec.level ? ' ' + rec.level : '');
  const qty = rec.level ? rec.qty : sizeOf(rec.pos);
  const pnl = env.calc ? safe(() => env.calc(rec.pos).pnl(p, qty), null) : (p - num(rec.pos.entry_price)) * qty * sideOf(rec.pos);
  const pnlNum = num(pnl);
  if (env.phone) return name + ' ' + (pnlNum < 0 ? '-' : '+') + Math.abs(pnlNum).toFixed(2) + ' USD';
  const by = String((rec.order && rec.order.trigger_by) || env.prefBy || 'last').toLowerCase() === 'mark' ? 'mark' : 'last';
  const byText = narrow ? (by === 'mark' ? 'M' : 'L') : by === 'mark' ? t('trade.mark', 'Mark') : t('trade.help.last', 'Last');
  let s = tagOf(rec.pos) + name + (narrow ? '·' : ' · ') + byText;
  if (!(env.y != null && env.y < (narrow ? 62 : 72))) {
    let money = env.money ? safe(() => env.money(pnlNum, true), null) : null;
    if (money == null) money = (pnlNum < 0 ? '−' : '+') + Math.abs(pnlNum).toFixed(2);
    if (narrow) money = String(money).replace(/ USDT$/, '');
    const lots = env.contractSize > 0 && env.lots;
    const size = lots ? (qty / env.contractSize >= 0.01 ? (qty / env.contractSize).toFixed(2) : sizeText(qty / env.contractSize)) : sizeText(qty);
    s += ' ' + money + ' | ' + size;
  }
  return s;
}

// The orders drawn as lines: open, priced, and not a reduce-only stop (those are legs).
export function orderLines(orders, env = {}) {
  const t = env.t || ((k, fb) => fb);
  const out = [];
  for (const given of orders || []) {
    if (!given) continue;
    // The trading facade's order records carry the server's order as raw.
    const o = given.raw && typeof given.raw === 'object' ? given.raw : given;
    const status = String(o.status || o.state || 'open').toLowerCase();
    if (!OPEN.has(status)) continue;
    const stop = num(o.stop_price);
    const limit = num(o.price);
    if (!(stop > 0) && !(limit > 0)) continue;
    const reduce = o.reduce_only === true || o.reduce_only === 'true';
    if (reduce && stop > 0) continue;
    const type = String(o.order_type || o.type || '').toLowerCase().replace(/[\s-]/g, '_');
    const isStop = stop > 0 || type.includes('stop') || type.includes('take_profit');
    const name = type.includes('take_profit') ? t('chart.tl.takeProfit', 'Take Profit') : type.includes('trailing') ? t('chart.tl.trailing', 'Trailing') : isStop ? t('chart.tl.stop', 'Stop') : t('chart.tl.limit', 'Limit');
    const buy = /^(buy|long|bid)$/i.test(String(o.side_raw || o.side || ''));
    const price = stop > 0 ? stop : limit;
    let text = name + ' ' + (buy ? t('chart.tl.buy', 'Buy') : t('chart.tl.sell', 'Sell'));
    text += isStop ? ': ' + (env.describe ? safe(() => env.describe(o), String(price)) : String(price)) : ' ' + (env.price ? env.price(price) : String(price));
    if (reduce) text += t('chart.tl.reduceOnly', ' · Reduce-Only');
    const qty = Math.max(0, num(o.qty ?? o.quantity) - num(o.filled ?? o.filled_quantity));
    const index = out.length;
    out.push({ id: String(given.id ?? o.id), order: given, price, text, qty, buy, stop: isStop, color: buy ? COLORS.buy : COLORS.sell, style: isStop ? 2 : 0, len: Math.max(5, (env.narrow ? 38 : 45) - 7 * index) });
  }
  return out;
}

// Position line text: the live pnl with its sign.
export function positionText(p, pnl, env = {}) {
  const t = env.t || ((k, fb) => fb);
  const n = num(pnl);
  const a = Math.abs(n).toFixed(2);
  if (env.phone) {
    const tag = tagOf(p);
    return (tag ? tag + (tag.startsWith('#') ? ' ' : '') : '') + (sideOf(p) > 0 ? 'BUY ' : 'SELL ') + qtyText(sizeOf(p));
  }
  if (env.narrow) return tagOf(p) + t('chart.tl.pnlShort', 'P&L') + ' ' + (n < 0 ? '−' : '') + a;
  return tagOf(p) + t('chart.tl.pnl', 'PNL') + ' ' + (n < 0 ? '-' : '+') + a + ' USDT';
}

// The mark line is wanted when the switch allows it and, in automatic mode,
// while some stop or target line triggers by the mark price.
export function markWanted(mode, recs, env = {}) {
  if (env.switchOff || mode === 'off') return false;
  if (mode === 'on') return true;
  return recs.some((r) => !r.ghost && !r.auto && String((r.order && r.order.trigger_by) || env.prefBy || '').toLowerCase() === 'mark');
}

// ---- the controller of one chart ----
// ctx: chart() (the library's active chart), win, store (get/set/remove),
// theme() ('dark' | 'light'), container, t(key, fallback), callbacks
// (onTpSlMove, onClosePosition, onReversePosition, onCancelOrder, onOrderMove).
export function createTradeLines(ctx) {
  const W = ctx.win || window;
  const store = ctx.store;
  const cb = { ...ctx.callbacks };
  const t = ctx.t || ((k, fb) => fb);
  const g = (fn, fb) => safe(fn, fb);
  let ready = false;
  let positions = [];
  let orders = [];
  const recs = new Map();
  const ordLines = new Map();
  const posLines = new Map();
  let mark = null;
  let markFns = [];
  let markAt = 0;
  let upkeep = 0;
  let dragging = null;
  let locked = false;
  const narrow = () => !!g(() => W.matchMedia('(max-width: 820px)').matches, false);
  const themeOf = () => (g(() => ctx.theme(), 'dark') === 'light' ? 'light' : 'dark');
  const color = (c) => lineColor(c, themeOf());
  const plateColor = () => PALETTE[themeOf()].plate;
  const hidden = () => g(() => store.get(HIDDEN_KEY), null) === '1';
  const modeOf = () => { const v = g(() => store.get(MARK_KEY), null); return v === '1' ? 'on' : v === '0' ? 'off' : 'auto'; };
  const chart = () => g(() => ctx.chart(), null);
  const canLines = () => { const c = chart(); return !!(c && typeof c.createOrderLine === 'function'); };
  const canPos = () => { const c = chart(); return !!(c && typeof c.createPositionLine === 'function'); };
  const QO = () => W.QO || {};
  const OT = () => (W.VLT_OT && typeof W.VLT_OT.legs === 'function' ? W.VLT_OT : null);
  const prefBy = () => g(() => W.VLT_TPSL.pref().by, 'last');
  const markOf = (p) => num(g(() => QO().posLive(p).mark, 0));
  const pnlOf = (p) => num(g(() => QO().posLive(p).pnl, 0));
  const yOf = (price) => g(() => chart().priceToCoordinate(price), null);
  const range = () => g(() => chart().getPanes()[0].getMainSourcePriceScale().getVisiblePriceRange(), null);
  const tpslOpen = () => !!g(() => W.document.querySelector('[data-testid="tpsl-panel"]'), null);
  const drop = (l) => g(() => l && l.remove());

  const labelEnv = (rec, price) => {
    const O = OT();
    return { t, narrow: narrow(), prefBy: prefBy(), calc: O && O.calc, money: O && O.money, y: yOf(price), contractSize: 0, lots: false };
  };
  const recColor = (r) => {
    if (r.auto && !r.dragged) return COLORS.free;
    const k = r.auto ? r.dragKind || 'tp' : r.kind;
    return r.sel || r.dragged ? (k === 'tp' ? COLORS.tpSel : COLORS.slSel) : COLORS[k];
  };
  const commit = (r, kind, price) => {
    const order = r.order || (r.auto ? null : g(() => QO().posTpSl(r.pos)[kind + 'Order'], null)) || null;
    g(() => cb.onTpSlMove && cb.onTpSlMove(r.pos, kind, r.auto ? null : order, price));
  };
  // The library's own line events.
  const wire = (r) => {
    const l = r.line;
    l.onMoving(() => {
      const price = num(g(() => l.getPrice(), r.price));
      if (!r.dragged) { r.dragged = true; dragging = r.key; api.lockChart(true); }
      if (r.auto) {
        const k = freeKind(r, price, r.dragKind);
        if (k !== r.dragKind) { r.dragKind = k; g(() => W.VLT_HAPTIC && W.VLT_HAPTIC.tick && W.VLT_HAPTIC.tick()); }
      }
      paint(r, price);
    });
    l.onMove(() => {
      const raw = num(g(() => l.getPrice(), r.price));
      const kind = r.auto ? freeKind(r, raw, r.dragKind) : r.kind;
      const price = clampPrice(r, kind, raw);
      dragging = null;
      api.lockChart(false);
      if (r.auto) { r.dragged = false; r.dragKind = null; g(() => l.setPrice(num(r.pos.entry_price))); paint(r, num(r.pos.entry_price)); } else {
        // The hold ends once the server's trigger leaves the one it had at the drop.
        r.hold = { price, was: r.server ?? r.price };
        r.dragged = false;
        g(() => l.setPrice(price));
        paint(r, price);
      }
      commit(r, kind, price);
    });
    l.onModify(() => {
      if (r.auto) commit(r, 'tp', defaultPrice(r, 'tp', range()));
      else commit(r, r.kind, r.price);
    });
    l.onCancel(() => { if (r.order) g(() => cb.onCancelOrder && cb.onCancelOrder(r.order)); });
  };
  const paint = (r, price) => {
    const l = r.line;
    if (!l) return;
    const c = color(recColor(r));
    const nar = narrow();
    const free = r.auto && !r.dragged;
    const y = yOf(price);
    g(() => {
      l.setText(stopLabel(r, price, labelEnv(r, price)))
        .setQuantity(free ? '' : r.level ? qtyText(r.qty) : t('chart.tl.all', 'All'))
        .setLineColor(free ? 'rgba(0,0,0,0)' : c).setBodyBorderColor(c).setBodyTextColor(c).setBodyBackgroundColor(plateColor())
        .setQuantityBorderColor(c).setQuantityTextColor(c).setQuantityBackgroundColor(plateColor())
        .setCancelButtonBorderColor(c).setCancelButtonIconColor(c).setCancelButtonBackgroundColor(plateColor())
        .setBodyFont(`bold ${free ? 10 : nar ? 9 : 12}px sans-serif`).setQuantityFont(`bold ${free ? 10 : nar ? 9 : 12}px sans-serif`)
        .setLineStyle(r.sel || r.dragged ? 0 : 2).setLineWidth(r.sel || r.dragged ? 2 : 1)
        .setLineLength(free ? (nar ? 84 : 55) : r.sel || r.dragged ? 100 : lineLength(y, nar))
        .setCancellable(!!r.order && !r.auto).setEditable(true);
    });
  };

  function buildStops() {
    const want = lineSet(positions, { legs: OT() ? (p) => OT().legs(p) : null, posTpSl: (p) => QO().posTpSl(p), mark: markOf, narrow: narrow(), expanded: null, dragging });
    const keys = new Set(want.map((r) => r.key));
    for (const [k, r] of recs) if (!keys.has(k) && k !== dragging) { drop(r.line); recs.delete(k); }
    for (const w of want) {
      let r = recs.get(w.key);
      if (r && r.ghost !== w.ghost) { drop(r.line); recs.delete(w.key); r = null; }
      if (!r) {
        r = { ...w, line: null, server: w.price };
        r.line = g(() => chart().createOrderLine(), null);
        if (!r.line) continue;
        recs.set(w.key, r);
        wire(r);
      } else {
        Object.assign(r, { pos: w.pos, order: w.order, level: w.level, qty: w.qty, refPx: w.refPx, server: w.price });
        if (r.hold && !(tpslOpen() && Math.abs(w.price - r.hold.was) <= 1e-6 * Math.max(1, Math.abs(r.hold.was)))) r.hold = null;
        if (r.key === dragging) continue;
        r.price = r.hold ? r.hold.price : w.price;
      }
      g(() => r.line.setPrice(r.price));
      paint(r, r.price);
    }
  }
  function buildPositions() {
    if (!canPos()) { for (const l of posLines.values()) drop(l); posLines.clear(); return; }
    const nar = narrow();
    const live = positions.filter((p) => p && sizeOf(p) > 0 && num(p.entry_price) > 0);
    const keys = new Set(live.map(posKey));
    for (const [k, l] of posLines) if (!keys.has(k)) { drop(l); posLines.delete(k); }
    for (const p of live) {
      const k = posKey(p);
      let l = posLines.get(k);
      if (!l) {
        l = g(() => chart().createPositionLine(), null);
        if (!l) continue;
        l._pos = p;
        g(() => l.onClose(() => cb.onClosePosition && cb.onClosePosition(l._pos)).onReverse(() => cb.onReversePosition && cb.onReversePosition(l._pos)));
        posLines.set(k, l);
      }
      l._pos = p;
      const pnl = pnlOf(p);
      const c = color(pnl < 0 ? COLORS.sl : COLORS.tp);
      const v = sideOf(p) > 0 ? t('chart.tl.long', 'Long') : t('chart.tl.short', 'Short');
      g(() => l.setPrice(num(p.entry_price)).setText(positionText(p, pnl, { t, narrow: nar })).setQuantity(sizeText(sizeOf(p)))
        .setLineColor(c).setBodyBorderColor(c).setBodyBackgroundColor(c).setBodyTextColor('#FFFFFF')
        .setQuantityBackgroundColor(COLORS.plate).setQuantityBorderColor(c).setQuantityTextColor('#FFFFFF')
        .setCloseButtonBorderColor(c).setCloseButtonIconColor(c).setCloseButtonBackgroundColor(plateColor())
        .setReverseButtonBorderColor(c).setReverseButtonIconColor(c).setReverseButtonBackgroundColor(plateColor())
        .setCloseTooltip(t('chart.tl.closeAt', 'Close {v} at market', { v }).replace('{v}', v)).setReverseTooltip(t('chart.tl.reverse', 'Reverse position'))
        .setTooltip(t('chart.tl.entry', 'Entry {num}', { num: String(p.entry_price) }).replace('{num}', String(p.entry_price)))
        .setLineStyle(1).setLineWidth(1).setLineLength(nar ? 100 : 75).setExtendLeft(true));
    }
  }
  function buildOrders() {
    const specs = orderLines(orders, { t, narrow: narrow(), describe: (o) => W.VLT_TPSL.describe(o) });
    const ids = new Set(specs.map((s) => s.id));
    for (const [id, l] of ordLines) if (!ids.has(id)) { drop(l); ordLines.delete(id); }
    const diag = [];
    for (const s of specs) {
      let l = ordLines.get(s.id);
      const set = (line) => {
        const c = color(s.color);
        line._want = s;
        line.setPrice(s.price).setText(s.text).setQuantity(qtyText(s.qty)).setLineColor(c).setBodyBorderColor(c).setBodyTextColor(c)
          .setBodyBackgroundColor(plateColor()).setQuantityBorderColor(c).setQuantityTextColor(c).setQuantityBackgroundColor(plateColor())
          .setCancelButtonBorderColor(c).setCancelButtonIconColor(c).setCancelButtonBackgroundColor(plateColor())
          .setLineStyle(s.style).setLineWidth(1).setLineLength(s.len).setCancellable(true).setCancelTooltip(t('chart.tl.cancelOrder', 'Cancel order'))
          .setEditable(typeof cb.onOrderMove === 'function');
      };
      if (l && g(() => { set(l); return true; }, false) !== true) { drop(l); ordLines.delete(s.id); l = null; }
      if (!l) {
        l = g(() => chart().createOrderLine(), null);
        if (!l) continue;
        const line = l;
        g(() => {
          line.onMove(() => {
            const sp = line._want;
            const price = num(line.getPrice());
            if (typeof cb.onOrderMove === 'function' && Math.abs(price - sp.price) > 1e-12) cb.onOrderMove(sp.order, price);
          });
          line.onCancel(() => cb.onCancelOrder && cb.onCancelOrder(line._want.order));
          set(line);
        });
        ordLines.set(s.id, l);
      }
      diag.push({ id: s.id, txt: s.text, qty: s.qty, price: s.price, len: s.len, phone: false });
    }
    W.__vltProOrdLines = diag;
  }
  function buildMark(force) {
    const want = ready && !hidden() && canLines() && markWanted(modeOf(), [...recs.values()], { prefBy: prefBy(), switchOff: g(() => W.VLT_APPSWITCH.isOn('chart_mark_line'), true) === false });
    const first = positions.find((p) => p && sizeOf(p) > 0);
    const price = first ? markOf(first) : 0;
    if (!want || !(price > 0)) {
      if (mark) { drop(mark.line); mark = null; for (const fn of markFns) g(() => fn(false)); }
      return;
    }
    const now = Date.now();
    if (mark && !force && now - markAt < 500) return;
    markAt = now;
    if (!mark) {
      const line = g(() => chart().createOrderLine(), null);
      if (!line) return;
      mark = { line, price: 0 };
      g(() => line.setEditable(false).setCancellable(false).setText('').setQuantity('').setLineStyle(1).setLineWidth(1)
        .setLineColor(color(COLORS.mark)).setLineLength(narrow() ? 14 : 7)
        .setTooltip(t('chart.tl.markTip', "Show or hide the Mark price line. A TP/SL set to Mark watches this price, not the chart's Last price.")));
      for (const fn of markFns) g(() => fn(true));
    }
    mark.price = price;
    g(() => mark.line.setPrice(price));
  }
  function rebuild() {
    if (!ready) return;
    if (hidden() || !canLines()) { clear(); return; }
    buildStops();
    buildPositions();
    buildOrders();
    buildMark(true);
  }
  function clear() {
    for (const r of recs.values()) drop(r.line);
    recs.clear();
    for (const l of ordLines.values()) drop(l);
    ordLines.clear();
    for (const l of posLines.values()) drop(l);
    posLines.clear();
    if (mark) { drop(mark.line); mark = null; for (const fn of markFns) g(() => fn(false)); }
    W.__vltProOrdLines = [];
  }
  function tick() {
    if (ctx.container && !ctx.container.isConnected) { stop(); return; }
    if ([...recs.values()].some((r) => r.hold)) buildStops();
    buildMark(false);
  }
  function stop() { W.clearInterval(upkeep); upkeep = 0; }

  const api = {
    ready() {
      ready = true;
      rebuild();
      if (!upkeep) upkeep = W.setInterval(tick, 300);
    },
    setTpSl(list) { positions = Array.isArray(list) ? list.slice() : []; rebuild(); },
    setOrders(list) { orders = Array.isArray(list) ? list.slice() : []; if (ready && !hidden() && canLines()) buildOrders(); },
    setTpSlHandler(fn) { cb.onTpSlMove = typeof fn === 'function' ? fn : null; },
    setTradeHandlers(h = {}) {
      for (const k of ['onClosePosition', 'onReversePosition', 'onCancelOrder', 'onOrderMove']) if (k in h) cb[k] = typeof h[k] === 'function' ? h[k] : null;
      if (ready) { for (const l of ordLines.values()) drop(l); ordLines.clear(); rebuild(); }
    },
    nativeLines: () => canPos() && !hidden(),
    // Scroll and zoom stay off while a line is handled; a badge says so.
    lockChart(on) {
      locked = !!on;
      g(() => ctx.container.classList.toggle('vlt-chart-locked', locked));
      g(() => ctx.lock && ctx.lock(locked));
      let badge = g(() => ctx.container.querySelector('.vlt-chart-lock'), null);
      if (locked && !badge && ctx.container) {
        badge = W.document.createElement('div');
        badge.className = 'vlt-chart-lock';
        badge.style.cssText = 'position:absolute;top:6px;left:50%;transform:translateX(-50%);z-index:4;pointer-events:none;padding:2px 8px;border-radius:4px;font:600 11px sans-serif;background:rgba(30,35,41,.85);color:#EAECEF';
        badge.textContent = t('chart.tl.locked', 'Chart locked');
        ctx.container.appendChild(badge);
      } else if (!locked && badge) badge.remove();
    },
    locked: () => locked,
    setTpSlHidden(on) { g(() => (on ? store.set(HIDDEN_KEY, '1') : store.remove(HIDDEN_KEY))); if (on) clear(); else rebuild(); },
    tpSlHidden: hidden,
    setMarkLine(mode) {
      const m = mode === true ? 'on' : mode === false ? 'off' : String(mode);
      g(() => (m === 'on' ? store.set(MARK_KEY, '1') : m === 'off' ? store.set(MARK_KEY, '0') : store.remove(MARK_KEY)));
      rebuild();
    },
    markLineMode: modeOf,
    markLineOn: () => !!mark,
    onMarkLine(fn) { if (typeof fn === 'function') markFns.push(fn); return () => { markFns = markFns.filter((f) => f !== fn); }; },
    markLineInfo: () => (mark ? { price: mark.price, text: '' } : null),
    clear,
    destroy() { stop(); clear(); ready = false; },
    // The line records, for the chart container's diagnostics.
    state: () => ({ lines: [...recs.values()].map((r) => ({ key: r.key, kind: r.kind, auto: r.auto, price: r.price, hold: r.hold && r.hold.price })), drag: dragging }),
    rebuild,
  };
  return api;
}
