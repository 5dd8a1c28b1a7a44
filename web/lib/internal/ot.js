// Order types, order bodies and their checks, the take-profit/stop legs of a
// position and the liquidation preview of an order ticket. Pure functions
// over what `env` gives: texts, the clock, the page locale, the market model
// and the user's trigger preference.

export const TYPES = Object.freeze([
  { id: 'limit', label: 'trade.limit', price: true, stop: false, trail: false, group: null, exec: null },
  { id: 'market', label: 'trade.market', price: false, stop: false, trail: false, group: null, exec: null },
  { id: 'stop_limit', label: 'trade.stopLimit', price: true, stop: true, trail: false, group: 'stop', exec: 'limit' },
  { id: 'stop_market', label: 'trade.stopMarket', price: false, stop: true, trail: false, group: 'stop', exec: 'market' },
  { id: 'take_profit_limit', label: 'trade.takeProfitLimit', price: true, stop: true, trail: false, group: 'tp', exec: 'limit' },
  { id: 'take_profit_market', label: 'trade.takeProfitMarket', price: false, stop: true, trail: false, group: 'tp', exec: 'market' },
  { id: 'trailing_stop', label: 'trade.trailingStop', price: false, stop: false, trail: true, group: 'trail', exec: null },
].map(Object.freeze));

export const TIFS = Object.freeze([
  { v: 'gtc', label: 'GTC', name: 'trade.goodTillCanceled' },
  { v: 'ioc', label: 'IOC', name: 'trade.immediateOrCancel' },
  { v: 'fok', label: 'FOK', name: 'trade.fillOrKill' },
].map(Object.freeze));

export const MAX_LEVELS = 5;
const STALE_MS = 30000;
const EPS = 1e-12;

const CANON = { stoplimit: 'stop_limit', stopmarket: 'stop_market', takeprofitlimit: 'take_profit_limit', takeprofitmarket: 'take_profit_market', trailingstop: 'trailing_stop', reduceonly: 'reduce_only' };
export const canon = (type) => {
  const s = String(type == null ? '' : type).toLowerCase();
  return CANON[s] || s;
};
const TRIGGERS = new Set(['stop_limit', 'stop_market', 'take_profit_limit', 'take_profit_market', 'trailing_stop']);
const typeOf = (order) => canon(order && (order.order_type || order.type));
export const isTrigger = (order) => TRIGGERS.has(typeOf(order));
const squash = (s) => String(s == null ? '' : s).toLowerCase().replace(/_/g, '');
export const isPendingTrigger = (order) => isTrigger(order) && !['open', 'partiallyfilled'].includes(squash(order.status));
export function kindOf(order) {
  const t = typeOf(order);
  if (t.startsWith('take_profit')) return 'tp';
  if (t.startsWith('stop')) return 'sl';
  if (t === 'trailing_stop') return 'trail';
  return null;
}
export const typeDef = (id) => TYPES.find((d) => d.id === canon(id)) || null;
export const condType = (group, exec) => (group === 'trail' ? 'trailing_stop' : (group === 'tp' ? 'take_profit_' : 'stop_') + (exec === 'limit' ? 'limit' : 'market'));

// A number typed by the user, with thousands separators removed.
export const num = (v) => {
  if (typeof v === 'number') return v;
  const s = String(v == null ? '' : v).replace(/,/g, '').trim();
  return s === '' ? NaN : Number(s);
};
const pos = (v) => Number.isFinite(v) && v > 0;
const str = (v) => String(typeof v === 'string' ? v.replace(/,/g, '').trim() : v);

// Trigger fields of a preference: last price with its protection, or mark.
export function trigFields(pref) {
  const p = pref && typeof pref === 'object' ? pref : {};
  if (p.by === 'mark') return { trigger_by: 'mark' };
  return { trigger_by: 'last', price_protect: p.protect !== false };
}

// A side of a ticket or order as buy or sell.
const buySell = (side) => {
  const s = String(side || '').toLowerCase();
  return s === 'long' || s === 'buy' ? 'buy' : 'sell';
};

export function firesOnRise(type, side) {
  const d = typeDef(type);
  if (!d || (d.group !== 'stop' && d.group !== 'tp')) return null;
  const buy = buySell(side) === 'buy';
  return d.group === 'stop' ? buy : !buy;
}

export const decimalsOf = (step) => {
  const s = String(step == null ? '' : step).trim();
  if (!s || !(Number(s) > 0)) return null;
  if (/e-/i.test(s)) return Math.min(16, Number(s.split(/e-/i)[1]) || 0);
  const i = s.indexOf('.');
  return i < 0 ? 0 : Math.min(16, s.length - i - 1 - (s.slice(i + 1).match(/0+$/) || [''])[0].length);
};

export function createOT(env) {
  const t = (key, params) => (env.t ? env.t(key, params) : key);
  const now = () => env.now();
  const qo = () => env.qo() || {};
  const marketOf = (id) => {
    const list = qo().markets;
    return Array.isArray(list) ? list.find((m) => m && (m.id === id || m._rid === id)) || null : null;
  };

  // ---- decimals and formatting ----
  function priceDp(market, reference) {
    const m = market || {};
    const pd = Number(m.price_decimals);
    if (m.price_decimals != null && m.price_decimals !== '' && Number.isFinite(pd)) return Math.max(0, Math.min(12, Math.round(pd)));
    const td = decimalsOf(m.tick_size);
    if (td != null) return Math.min(12, td);
    const r = Math.abs(Number(reference));
    if (r >= 1000) return 2;
    if (r >= 1) return 4;
    if (r >= 0.01) return 5;
    return 8;
  }
  const qtyDp = (market) => {
    const m = market || {};
    const d = decimalsOf(m.lot_size);
    if (d != null) return d;
    const d2 = decimalsOf(m.min_order_qty);
    return d2 != null ? d2 : 4;
  };
  const formats = new Map();
  function fmt(v, d) {
    const n = Number(v);
    if (v === null || v === undefined || v === '' || !Number.isFinite(n)) return '—';
    const dd = Math.max(0, Math.min(12, Math.round(Number(d) || 0)));
    const loc = (env.locale && env.locale()) || 'en';
    const k = loc + '|' + dd;
    let f = formats.get(k);
    if (!f) {
      try { f = new Intl.NumberFormat(loc, { minimumFractionDigits: dd, maximumFractionDigits: dd }); } catch { f = new Intl.NumberFormat('en', { minimumFractionDigits: dd, maximumFractionDigits: dd }); }
      formats.set(k, f);
    }
    return f.format(n);
  }
  function money(v, signed) {
    const n = Number(v);
    if (!Number.isFinite(n)) return '—';
    const sign = signed && n !== 0 ? (n > 0 ? '+' : '−') : '';
    return sign + fmt(signed ? Math.abs(n) : n, 2) + ' USDT';
  }

  // ---- reference price and trigger checks ----
  function refPrice(market, by) {
    const m = typeof market === 'string' ? marketOf(market) : market;
    if (!m) return { px: 0, stale: true, word: 'trade.markPrice', src: 'none' };
    const at = now();
    const lm = Number(m.last_market);
    // The market model stamps the last market price as _lastMarketAt.
    const lmAt = Number(m.last_market_at ?? m._lastMarketAt);
    if (by !== 'mark' && lm > 0 && lmAt > 0 && at - lmAt < STALE_MS) return { px: lm, stale: false, word: 'trade.lastPrice', src: 'last' };
    const mark = Number(m.mark_price);
    if (mark > 0) {
      const markAt = Number(m.mark_price_at);
      return { px: mark, stale: markAt > 0 && at - markAt >= STALE_MS, word: 'trade.markPrice', src: 'mark' };
    }
    const last = Number(m.last);
    return { px: last > 0 ? last : 0, stale: !(last > 0), word: 'trade.markPrice', src: 'last' };
  }

  function atOnce(name, trig, word, px, above, market) {
    const dp = priceDp(market, px);
    return t(above ? 'trade.wouldTriggerAtOnceAbove' : 'trade.wouldTriggerAtOnceBelow', { name: t(name), trig: fmt(trig, dp), word: t(word), px: fmt(px, dp) });
  }

  function triggerProblem(market, type, side, stop, by, quiet) {
    const rise = firesOnRise(type, side);
    if (rise === null) return null;
    const d = typeDef(type);
    const name = d.group === 'tp' ? 'trade.takeProfit' : 'trade.stop';
    const ref = refPrice(market, by);
    if (ref.stale) return quiet ? null : t('trade.triggerNoLivePrice', { name: t(name) });
    const trig = num(stop);
    if (!pos(trig)) return null;
    if (rise && ref.px >= trig) return atOnce(name, trig, ref.word, ref.px, true, typeof market === 'string' ? marketOf(market) : market);
    if (!rise && ref.px <= trig) return atOnce(name, trig, ref.word, ref.px, false, typeof market === 'string' ? marketOf(market) : market);
    return null;
  }

  function alreadyPast(position, kind, trigger, reference) {
    const long = String((position && position.side) || '').toLowerCase() !== 'short';
    const tr = Number(trigger);
    const r = Number(reference);
    if (kind === 'tp') return long ? r >= tr : r <= tr;
    return long ? r <= tr : r >= tr;
  }

  function firesAtOnce(market, positionSide, kind, trigger, by, name) {
    const trig = num(trigger);
    if (!pos(trig)) return null;
    const ref = refPrice(market, by);
    if (ref.stale) return null;
    const long = String(positionSide || '').toLowerCase() !== 'short';
    if (!alreadyPast({ side: long ? 'long' : 'short' }, kind, trig, ref.px)) return null;
    const above = (long && kind === 'tp') || (!long && kind !== 'tp');
    return atOnce(name || (kind === 'tp' ? 'trade.takeProfit' : 'trade.stopLoss'), trig, ref.word, ref.px, above, typeof market === 'string' ? marketOf(market) : market);
  }

  // ---- order body of a ticket and its validation ----
  function buildEntry(ticket) {
    const k = ticket || {};
    const d = typeDef(k.type);
    if (!d) throw new Error(t('trade.unknownOrderType', { type: String(k.type) }));
    const body = {
      market_id: k.market_id,
      side: k.side,
      order_type: d.id,
      quantity: str(k.qty),
      leverage: k.leverage,
      margin_mode: k.margin_mode,
      reduce_only: k.reduceOnly === true || k.reduceOnly === 'true',
    };
    if (d.id === 'limit') {
      const tif = String(k.tif || '').toLowerCase();
      const v = tif === 'ioc' || tif === 'fok' ? tif : 'gtc';
      body.time_in_force = v;
      body.order_type = v === 'gtc' ? 'limit' : v;
      body.price = str(k.price);
      if (v === 'gtc' && k.postOnly) body.post_only = true;
      return body;
    }
    if (d.price) body.price = str(k.price);
    if (d.stop) {
      body.stop_price = str(k.stop);
      Object.assign(body, trigFields(k.trig || (env.pref ? env.pref() : null)));
    }
    if (d.trail) {
      body.trail_amount = str(k.trail);
      body.trigger_by = 'mark';
    }
    return body;
  }

  function validateEntry(ticket) {
    const k = ticket || {};
    const d = typeDef(k.type);
    if (!d) return t('trade.pickAnOrderType');
    if (!pos(num(k.qty))) return t('trade.enterAnAmount');
    if (d.stop && !pos(num(k.stop))) return t('trade.enterATriggerPrice2');
    if (d.price && !pos(num(k.price))) return t('trade.enterALimitPrice');
    if (d.trail && !pos(num(k.trail))) return t('trade.enterATrailDistanceIn2');
    if (d.stop) {
      const by = (k.trig && k.trig.by) || (env.pref ? env.pref().by : 'last');
      const reduce = k.reduceOnly === true || k.reduceOnly === 'true';
      const p = triggerProblem(marketOf(k.market_id), d.id, k.side, k.stop, by, reduce);
      if (p) return p;
    }
    return null;
  }

  // ---- one server refusal in the user's words ----
  const HEDGE = /owner_hedge_refused: while a bonus is held, an order may not open (long|short) exposure against the (long|short) exposure on (\S+) in another of your accounts \(([^)]*)\)/i;
  function friendlyOrderError(text) {
    const m = HEDGE.exec(String(text == null ? '' : text));
    if (!m) return text;
    const side = (s) => t(s.toLowerCase() === 'long' ? 'error.side.long' : 'error.side.short');
    return t('error.hedgeRefused', { want: side(m[1]), opp: side(m[2]), market: m[3].toUpperCase(), acct: m[4] });
  }

  // ---- legs of a position ----
  const closingSide = (p) => (String(p.side).toLowerCase() === 'short' ? 'buy' : 'sell');
  const truthy = (v) => v === true || v === 'true';
  function legs(position, orders) {
    const p = position || {};
    const list = Array.isArray(orders) ? orders : (qo().openOrders || []);
    const out = { whole: { tp: null, sl: null, trail: null }, wholeAll: { tp: [], sl: [], trail: [] }, tp: [], sl: [], trail: [], all: [] };
    const close = closingSide(p);
    for (const o of list) {
      if (!o || o._futures === false || o.market_id !== p.market_id) continue;
      if (!truthy(o.reduce_only) && !truthy(o.close_on_trigger)) continue;
      if (buySell(o.side_raw || o.side) !== close) continue;
      if (p.position_mode === 'multi' && p.position_id != null && String(o.position_id) !== String(p.position_id)) continue;
      if (p.position_mode === 'hedge' && o.position_side && String(o.position_side).toLowerCase() !== String(p.side).toLowerCase()) continue;
      const kind = kindOf(o);
      if (!kind) continue;
      const trig = Number(o.stop_price);
      if (kind !== 'trail' && !(trig > 0)) continue;
      const type = typeOf(o);
      const leg = {
        order: o, id: o.id, kind,
        whole: truthy(o.close_on_trigger),
        qty: Math.max(0, (Number(o.qty ?? o.quantity) || 0) - (Number(o.filled ?? o.filled_quantity) || 0)),
        trig, limit: Number(o.price) || 0,
        exec: type.endsWith('_limit') ? 'limit' : 'market',
        trail: Number(o.trail_amount) || 0,
        time: Number(o.time) || 0,
        resting: !isPendingTrigger(o),
      };
      if (leg.whole) {
        out.wholeAll[kind].push(leg);
        const kept = out.whole[kind];
        if (!kept || leg.time >= kept.time) out.whole[kind] = leg;
      } else out[kind].push(leg);
      out.all.push(leg);
    }
    const entry = Number(p.entry_price) || 0;
    const near = (a, b) => Math.abs(a.trig - entry) - Math.abs(b.trig - entry);
    out.tp.sort(near);
    out.sl.sort(near);
    return out;
  }

  function liveSize(position) {
    const p = position || {};
    const list = qo().positions || [];
    let found = null;
    if (p.position_id != null) found = list.find((x) => x && x.position_id != null && String(x.position_id) === String(p.position_id));
    if (!found) found = list.find((x) => x && x.market_id === p.market_id && x.side === p.side && (x.position_id == null || p.position_id == null));
    return Math.abs(Number((found || p).size) || 0);
  }
  const sumQty = (arr) => arr.reduce((s, l) => s + l.qty, 0);
  function coverage(position, lg) {
    const L = lg || legs(position);
    const size = liveSize(position);
    const tpQty = L.whole.tp ? size : Math.min(size, sumQty(L.tp));
    const slQty = L.whole.sl || L.whole.trail ? size : Math.min(size, sumQty(L.sl) + sumQty(L.trail));
    const share = (q) => (size > 0 ? (q / size) * 100 : 0);
    return { size, tpQty, slQty, tpPct: share(tpQty), slPct: share(slQty), uncoveredSl: Math.max(0, size - slQty), uncoveredTp: Math.max(0, size - tpQty) };
  }
  function legTotals(position, lg) {
    const L = lg || legs(position);
    const size = liveSize(position);
    const tp = sumQty(L.tp);
    const sl = sumQty(L.sl) + sumQty(L.trail);
    return { size, tp, sl, tpPct: size > 0 ? (tp / size) * 100 : 0, slPct: size > 0 ? (sl / size) * 100 : 0 };
  }

  function calc(position) {
    const p = position || {};
    const dir = String(p.side).toLowerCase() === 'short' ? -1 : 1;
    const entry = Number(p.entry_price) || 0;
    const lev = Number(p.leverage) > 0 ? Number(p.leverage) : 1;
    return {
      dir, entry, lev,
      pnl: (price, qty) => (Number(price) - entry) * Number(qty) * dir,
      roi: (price) => (entry ? ((Number(price) - entry) / entry) * dir * lev * 100 : 0),
      pxFromRoi: (roi) => entry * (1 + (dir * Number(roi)) / (100 * lev)),
      pxFromPnl: (pnl, qty) => (Number(qty) > 0 ? entry + (dir * Number(pnl)) / Number(qty) : 0),
    };
  }

  function legBody(position, leg, pref) {
    const p = position || {};
    const l = leg || {};
    const body = { market_id: p.market_id, side: closingSide(p), reduce_only: true, close_on_trigger: !!l.whole, leverage: p.leverage, margin_mode: p.margin_mode };
    if (p.position_mode === 'hedge') body.position_side = p.side;
    if (p.position_mode === 'multi' && p.position_id != null && /^\d+$/.test(String(p.position_id))) body.position_id = Number(p.position_id);
    const qty = l.whole ? Math.abs(Number(p.size)) : Number(l.qty);
    body.quantity = String(qty);
    if (l.kind === 'trail') {
      body.order_type = 'trailing_stop';
      body.trail_amount = String(l.trail);
      body.trigger_by = 'mark';
      return body;
    }
    body.order_type = condType(l.kind === 'tp' ? 'tp' : 'stop', l.exec === 'limit' ? 'limit' : 'market');
    body.stop_price = String(l.trig);
    if (l.exec === 'limit') body.price = String(l.limit);
    Object.assign(body, trigFields(pref || (env.pref ? env.pref() : null)));
    return body;
  }

  // ---- liquidation preview ----
  function liqThreshold(market, positions) {
    const m = typeof market === 'string' ? marketOf(market) : market;
    const v = Number(m && m.liq_threshold_pct);
    if (v > 0 && v < 1) return { t: v, src: 'market' };
    const id = m ? m.id : market;
    for (const p of positions || qo().positions || []) {
      if (!p || p.market_id !== id) continue;
      const s = Number(p.size);
      const im = Number(p.initial_margin);
      const mm = Number(p.maintenance_margin);
      if (s > 0 && im > 0 && mm > 0) {
        const r = mm / im;
        if (r > 0 && r < 1) return { t: r, src: 'position' };
        return null;
      }
    }
    return null;
  }

  // Fills a ticket against the book: asks for a long, bids for a short.
  function simulate(book, side, type, tif, qty, limit) {
    const levels = (book && (side === 'long' ? book.asks : book.bids)) || [];
    const isLimit = type === 'limit';
    let left = qty;
    let takerCost = 0;
    let takerQty = 0;
    for (const lv of levels) {
      const px = Number(Array.isArray(lv) ? lv[0] : lv && lv.price);
      const q = Number(Array.isArray(lv) ? lv[1] : lv && (lv.quantity ?? lv.qty ?? lv.amount));
      if (!(px > 0) || !(q > 0)) continue;
      if (isLimit && (side === 'long' ? px > limit : px < limit)) break;
      const take = Math.min(left, q);
      takerCost += take * px;
      takerQty += take;
      left -= take;
      if (left < EPS) { left = 0; break; }
    }
    if (!isLimit || tif === 'fok') {
      if (left > 0) return null;
      return { takerCost, takerQty, makerCost: 0, makerQty: 0 };
    }
    if (tif === 'ioc') return takerQty > 0 ? { takerCost, takerQty, makerCost: 0, makerQty: 0 } : null;
    return { takerCost, takerQty, makerCost: left * limit, makerQty: left };
  }

  function accountCrossLiq(side, E, S, equity, others, maint, fee) {
    const f = Number(fee) || 0;
    const long = String(side).toLowerCase() !== 'short';
    const price = long ? (E * S + maint - equity - others) / (S * (1 - f)) : (equity + others + E * S - maint) / (S * (1 + f));
    return { state: 'ok', price: Number.isFinite(price) && price > 0 ? price : null, est: true, mode: 'cross' };
  }

  function liqPreview(request) {
    const r = request || {};
    const mOf = typeof r.marketOf === 'function' ? r.marketOf : marketOf;
    const market = typeof r.market === 'string' ? mOf(r.market) : r.market;
    const mid = market ? market.id : r.market;
    const positions = (r.positions || qo().positions || []).filter((p) => p && Number(p.size) > 0);
    const th = liqThreshold(market, positions);
    if (!th) return { state: 'unknown', price: null, est: false, mode: null, src: null };
    const na = { state: 'na', price: null, est: false, mode: null, src: th.src };
    const qty = num(r.qty);
    const lev = num(r.lev);
    const type = String(r.type || '').toLowerCase();
    const side = String(r.side).toLowerCase() === 'short' || String(r.side).toLowerCase() === 'sell' ? 'short' : 'long';
    if (r.reduceOnly || !pos(qty) || !pos(lev) || (type !== 'limit' && type !== 'market')) return na;
    const limit = num(r.price);
    if (type === 'limit' && !pos(limit)) return na;
    if (positions.some((p) => p.market_id === mid && String(p.side).toLowerCase() !== side)) return na;
    const tif = String(r.tif || 'gtc').toLowerCase();
    const fill = simulate(r.book, side, type, tif, qty, limit);
    if (!fill) return na;
    const q = fill.takerQty + fill.makerQty;
    if (!(q > 0)) return na;
    const a = (fill.takerCost + fill.makerCost) / q;
    const t0 = th.t;
    let same = null;
    for (const p of positions) if (p.market_id === mid && String(p.side).toLowerCase() === side) same = p;
    const ps = same ? Number(same.size) : 0;
    const S = q + ps;
    const E = same ? (Number(same.entry_price) * ps + a * q) / S : a;
    const mode = same ? (/iso/i.test(String(same.margin_mode || 'cross')) ? 'isolated' : 'cross') : /iso/i.test(String(r.mode || '')) ? 'isolated' : 'cross';
    const orderIm = (q * a) / lev;
    const orderMm = (q * a * t0) / lev;
    const taker = Math.max(0, Number(market && market.taker_fee) || 0);
    if (mode === 'isolated') {
      const M = orderIm + (same ? Number(same.isolated_margin) || 0 : 0);
      const N = orderMm + (same ? Number(same.maintenance_margin) || 0 : 0);
      const price = side === 'long' ? (E * S - M + N) / (S * (1 - taker)) : (E * S + M - N) / (S * (1 + taker));
      return { state: 'ok', price: Number.isFinite(price) && price > 0 ? price : null, est: false, mode, src: th.src };
    }
    const wb = r.wallet && typeof r.wallet === 'object' ? r.wallet : null;
    const wallet = wb ? Number(wb.futures ?? wb.balance) : Number(r.wallet);
    if (!(wallet > 0)) return { ...na, mode };
    const openFee = fill.takerCost * taker + fill.makerCost * Math.max(0, Number(market && market.maker_fee) || 0);
    let reserved = 0;
    let others = 0;
    let maintSum = 0;
    let closing = 0;
    for (const p of positions) {
      if (p === same) continue;
      if (/iso/i.test(String(p.margin_mode || ''))) { reserved += Number(p.isolated_margin) || 0; continue; }
      const pm = mOf(p.market_id);
      const pf = Number(pm && pm.taker_fee);
      if (!(pm && pm.taker_fee != null && pm.taker_fee !== '' && Number.isFinite(pf))) return { ...na, mode };
      const size = Number(p.size);
      const mark = Number(pm.mark_price) > 0 ? Number(pm.mark_price) : Number(p.mark_price) || 0;
      const dir = String(p.side).toLowerCase() === 'short' ? -1 : 1;
      others += (mark - Number(p.entry_price)) * size * dir;
      maintSum += Number(p.maintenance_margin) || 0;
      closing += size * mark * Math.max(0, pf);
    }
    const equity = wallet - openFee - reserved;
    const maint = maintSum + orderMm + (same ? Number(same.maintenance_margin) || 0 : 0) + closing;
    return { ...accountCrossLiq(side, E, S, equity, others, maint, taker), src: th.src };
  }

  return {
    TYPES, TIFS, MAX_LEVELS,
    typeDef,
    label: (id) => { const d = typeDef(id); return d ? t(d.label) : String(id == null ? '' : id); },
    descFor: (id) => { const d = typeDef(id); return d ? t('trade.typeDesc.' + d.id) : ''; },
    condType, canon, isTrigger, isPendingTrigger, kindOf,
    buildEntry, validateEntry, trigFields,
    refPrice, triggerProblem, firesOnRise, firesAtOnce, alreadyPast,
    priceDp, qtyDp, fmt, money,
    friendlyOrderError,
    legs, coverage, legTotals, calc, legBody, liqThreshold, accountCrossLiq, liqPreview,
    get LIQ_EST_TIP() { return t('trade.crossMarginEstimatedFromYour'); },
  };
}
