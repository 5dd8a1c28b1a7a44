// The market model: markets, balances, wallet totals, open orders and
// positions held in arrays that other modules change in place, with the risk
// arithmetic of perpetual futures. No window access: the installer hands in
// the texts, the number format and the step-decimals helper.

export const COIN_COLORS = {
  BTC: '#F7931A', ETH: '#627EEA', SOL: '#9945FF', BNB: '#F0B90B', XRP: '#23292F', ADA: '#0033AD', DOGE: '#C2A633',
  AVAX: '#E84142', LINK: '#2A5ADA', MATIC: '#8247E5', DOT: '#E6007A', TON: '#0098EA', TRX: '#EF0027', LTC: '#BFBBBB',
  ATOM: '#2E3148', NEAR: '#00C08B', APT: '#1B1B1B', ARB: '#28A0F0', OP: '#FF0420', SUI: '#4DA2FF', USDT: '#26A17B',
};
export const DEFAULT_COLOR = '#8B95A3';

// Notional bands in USDT; mmr is the maintenance margin rate in per cent.
export const LEVERAGE_TIERS = [
  [0, 20000, 75, 1], [20000, 200000, 50, 1.5], [200000, 1000000, 25, 2], [1000000, 2000000, 20, 2.5],
  [2000000, 5000000, 10, 5], [5000000, 7500000, 5, 10], [7500000, 10000000, 4, 12.5],
  [10000000, 20000000, 2, 25], [20000000, 40000000, 1, 50],
].map(([lo, hi, maxLev, mmr]) => ({ lo, hi, maxLev, mmr }));

const DEFAULT_TAKER = 0.0005;

// Numbers as the exchange sends them: strings converted, empty or missing as 0.
export const num = (v) => {
  if (typeof v === 'number') return Number.isFinite(v) ? v : 0;
  if (v == null || v === '' || typeof v === 'boolean') return 0;
  const n = Number(v);
  return Number.isFinite(n) ? n : 0;
};
const pos = (v) => num(v) > 0;
const present = (v) => v !== undefined && v !== null && v !== '';
const finite = (v) => typeof v === 'number' && Number.isFinite(v);

// Park–Miller minimal standard generator.
export function parkMiller(seed) {
  let s = Math.floor(Number(seed) || 0) % 2147483647;
  if (s <= 0) s += 2147483646;
  return () => (s = (s * 16807) % 2147483647) / 2147483647;
}

// Decimals a price is shown with when nothing better is known.
export const demoDecimals = (p) => (p >= 1000 ? 2 : p >= 1 ? 3 : p >= 0.1 ? 4 : 5);

// Decimals of a tick: the data layer's step-decimals helper when given.
export function tickDecimals(tick, stepDp) {
  const t = num(tick);
  if (!(t > 0)) return 2;
  if (typeof stepDp === 'function') {
    try {
      const d = stepDp(tick, 10);
      if (Number.isInteger(d)) return d;
    } catch { /* the rule below then */ }
  }
  return Math.max(0, Math.min(8, -Math.floor(Math.log10(t))));
}

export const isShort = (p) => {
  const s = String((p && p.side) || '').toLowerCase();
  return s === 'short' || s === 'sell';
};
export const isIsolated = (p) => /^(isolated|iso)$/i.test(String((p && p.margin_mode) || '').trim());
const crossMode = (p) => !/iso/i.test(String((p && p.margin_mode) || ''));
const sizeOf = (p) => Math.abs(num(p && p.size));

// ---- leverage bands and liquidation ----

export function tierFor(leverage) {
  const L = num(leverage);
  let best = null;
  for (const t of LEVERAGE_TIERS) if (t.maxLev >= L && (!best || t.maxLev < best.maxLev)) best = t;
  return best || LEVERAGE_TIERS[0];
}

// A server band: maintenance margin as a fraction below 1, else in per cent.
export function serverTiers(list) {
  if (!Array.isArray(list)) return [];
  const out = [];
  for (const b of list) {
    if (!b || typeof b !== 'object') continue;
    const maxLev = num(b.max_leverage);
    if (!(maxLev > 0)) continue;
    const mm = num(b.maintenance_margin);
    out.push({ lo: num(b.min_notional), hi: num(b.max_notional), maxLev, mmr: mm < 1 ? mm * 100 : mm });
  }
  return out;
}

export function tierForMarket(market, leverage) {
  const bands = serverTiers(market && market.leverage_tiers);
  if (!bands.length) return tierFor(leverage);
  const L = num(leverage);
  let best = null;
  for (const t of bands) if (t.maxLev >= L && (!best || t.maxLev < best.maxLev)) best = t;
  return best || bands[bands.length - 1];
}

const lev = (v) => (num(v) > 0 ? num(v) : 1);
export const liqDistanceFrac = (leverage) => Math.max(0, 1 / lev(leverage) - tierFor(lev(leverage)).mmr / 100);
export const liqDistancePct = (leverage) => liqDistanceFrac(leverage) * 100;

export function liqPrice(position, market) {
  const L = lev(position && position.leverage);
  const d = Math.max(0, 1 / L - tierForMarket(market, L).mmr / 100);
  const entry = num(position && position.entry_price);
  return isShort(position) ? entry * (1 + d) : entry * (1 - d);
}

// ---- the model ----

// env: { t(key, params, fallback), numberText(value, options), stepDp(step, max),
//        config() (VLT_CONFIG), now() }
export function createModel(env = {}) {
  const t = (key, params, fallback) => {
    try {
      if (typeof env.t === 'function') {
        const v = env.t(key, params, fallback);
        if (typeof v === 'string' && v && v !== key) return v;
      }
    } catch { /* English below */ }
    return String(fallback).replace(/\{(\w+)\}/g, (m, k) => (params && params[k] != null ? String(params[k]) : m));
  };
  const numberText = (v, options) => {
    try {
      if (typeof env.numberText === 'function') {
        const s = env.numberText(v, options);
        if (typeof s === 'string') return s;
      }
    } catch { /* en-US below */ }
    return new Intl.NumberFormat('en-US', options).format(v);
  };
  const guard = (fn, dflt) => {
    try { return fn(); } catch { return dflt; }
  };

  const Q = {
    markets: [],
    balances: [],
    walletBreakdown: {},
    openOrders: [],
    positions: [],
    earn: [],
    networks: [],
    COIN_COLORS,
    leverageTiers: LEVERAGE_TIERS,
    REFERRAL_RATE_PCT: 25,
    vip: demoVip(),
  };

  // A market record's name reads the perpetual text until something sets it.
  Q.perpName = (m) => t('market.perpetualName', { base: m.base }, '{base} Perpetual');
  Q.nameProperty = (m) => {
    let own;
    Object.defineProperty(m, 'name', {
      configurable: true,
      enumerable: true,
      get: () => (own !== undefined ? own : Q.perpName(m)),
      set: (v) => { own = v; },
    });
    return m;
  };

  const isLive = () => Q.markets.some((m) => m && m._src);

  // Market of a position: by id first, by base only when no id matches.
  function marketOf(p) {
    if (!p) return null;
    const id = String(p.market_id || '').toLowerCase();
    if (id) {
      for (const m of Q.markets) if (m && String(m._rid || m.id || '').toLowerCase() === id) return m;
      for (const m of Q.markets) if (m && String(m.id || '').toLowerCase() === id) return m;
    }
    const base = String(p.base || '').toUpperCase();
    if (base) {
      const same = Q.markets.filter((m) => m && String(m.base || '').toUpperCase() === base);
      return same.find((m) => m._perp) || same[0] || null;
    }
    return null;
  }
  Q.marketOf = marketOf;

  Q.byPrice = (asset) => {
    const a = String(asset || '').toUpperCase();
    if (a === 'USDT') return 1;
    const m = Q.markets.find((v) => v && String(v.base || '').toUpperCase() === a);
    return m ? num(m.last) : 0;
  };

  Q.byId = (id) => {
    const s = String(id == null ? '' : id);
    return Q.markets.find((m) => m && m.id === s) || Q.markets[0] || null;
  };

  Q.tierFor = tierFor;
  Q.tierForMarket = tierForMarket;
  Q.liqDistanceFrac = liqDistanceFrac;
  Q.liqDistancePct = liqDistancePct;
  Q.liqPrice = (position, market) => guard(() => liqPrice(position, market), 0);

  Q.posTpSl = (p) => guard(() => {
    const out = { tp: 0, sl: 0, tpOrder: null, slOrder: null };
    if (!p) return out;
    const id = String(p.market_id || '');
    const closing = isShort(p) ? 'buy' : 'sell';
    for (const o of Q.openOrders) {
      if (!o || !o._futures || String(o.market_id || '') !== id || o.reduce_only !== true) continue;
      const side = String((o.side_raw != null ? o.side_raw : o.side) || '').toLowerCase();
      if (side !== closing || !pos(o.stop_price)) continue;
      const type = String(o.order_type || '').toLowerCase().replace(/_/g, '');
      const kind = type.includes('takeprofit') ? 'tp' : type.includes('stop') ? 'sl' : null;
      if (!kind) continue;
      const held = out[kind + 'Order'];
      if (held && held.close_on_trigger === true && o.close_on_trigger !== true) continue;
      out[kind + 'Order'] = o;
      out[kind] = num(o.stop_price);
    }
    return out;
  }, { tp: 0, sl: 0, tpOrder: null, slOrder: null });

  const takerOf = (m) => (m && pos(Math.abs(num(m.taker_fee))) ? Math.abs(num(m.taker_fee)) : DEFAULT_TAKER);

  Q.realizedBreakdown = (p) => guard(() => {
    const m = marketOf(p);
    const price = num(p && p.realized_pnl);
    const funding = num(p && p.funding_fee);
    const estimate = sizeOf(p) * num(p && p.entry_price) * takerOf(m);
    const server = p && present(p.fee_paid) && Number.isFinite(Number(p.fee_paid)) ? Number(p.fee_paid) : null;
    const sig = p ? String(p.size) + '|' + String(p.realized_pnl) : '';
    let fees;
    let known;
    let fills = null;
    if (typeof Q.posFeeExact === 'function') fills = guard(() => Q.posFeeExact(p), null);
    const fillSum = fills && Number.isFinite(Number(fills.fees)) ? Number(fills.fees) : null;
    if (server !== null && p._feeSig === sig) {
      fees = server;
      known = true;
    } else if (fillSum !== null && fills.fresh) {
      fees = fillSum;
      known = true;
    } else {
      fees = Math.max(server !== null ? server : -Infinity, fillSum !== null ? fillSum : -Infinity, estimate);
      known = server !== null && fillSum === null && !(estimate > server);
    }
    return { price, fees, funding, feesKnown: known, net: price - fees - funding };
  }, { price: 0, fees: 0, funding: 0, feesKnown: false, net: 0 });

  Q.realizedText = (v) => {
    const n = num(v);
    const a = Math.abs(n);
    const d = a > 0 && a < 0.01 ? 4 : 2;
    return (n < 0 ? '-' : '+') + numberText(a, { minimumFractionDigits: d, maximumFractionDigits: d }) + ' USDT';
  };

  Q.posLive = (p) => guard(() => {
    const m = marketOf(p);
    const mMark = m ? (pos(m.mark_price) ? num(m.mark_price) : num(m.last)) : 0;
    const entry = num(p.entry_price);
    const size = sizeOf(p);
    const short = isShort(p);
    const price = mMark > 0 ? mMark : pos(p.mark_price) ? num(p.mark_price) : entry;
    const L = lev(p.leverage);
    const margin = pos(p.isolated_margin) ? num(p.isolated_margin) : pos(p.initial_margin) ? num(p.initial_margin) : (size * entry) / L;
    const formula = (price - entry) * size * (short ? -1 : 1);
    const pnl = mMark > 0 ? formula : present(p.unrealized_pnl) ? num(p.unrealized_pnl) : formula;
    let liq = null;
    const own = typeof p.liquidation_price === 'number' ? p.liquidation_price : present(p.liquidation_price) ? Number(p.liquidation_price) : NaN;
    if (Number.isFinite(own) && own !== 0) liq = own;
    else if (!crossMode(p)) liq = liqPrice(p, m);
    const liqPct = liq != null && price > 0 ? (Math.abs(price - liq) / price) * 100 : null;
    const notional = size * price;
    const taker = takerOf(m);
    let breakEven = 0;
    if (size > 0 && entry > 0) {
      const r = Q.realizedBreakdown(p);
      breakEven = Math.max(0, entry + ((short ? -1 : 1) * (r.fees + r.funding - r.price)) / size);
    }
    if (!(breakEven > 0)) {
      const server = pos(p.break_even_price) ? num(p.break_even_price) : pos(p.break_even) ? num(p.break_even) : 0;
      breakEven = server > 0 ? server : entry * (short ? 1 - 2 * taker : 1 + 2 * taker);
    }
    const mmr = tierForMarket(m, L).mmr / 100;
    const marginRatio = pos(p.margin_ratio) ? num(p.margin_ratio) : margin + pnl > 0 ? (mmr * notional) / (margin + pnl) : 1;
    const fundingRate = m ? num(m.funding_rate) : 0;
    const estFunding = -(fundingRate * notional) * (short ? -1 : 1);
    let tp = pos(p.tp_price) ? num(p.tp_price) : 0;
    let sl = pos(p.sl_price) ? num(p.sl_price) : 0;
    if (!tp || !sl) {
      const o = Q.posTpSl(p);
      if (!tp) tp = o.tp;
      if (!sl) sl = o.sl;
    }
    return { mark: price, margin, pnl, roe: margin > 0 ? (pnl / margin) * 100 : 0, liq, liqPct, notional, breakEven, marginRatio, estFunding, fundingRate, tp, sl };
  }, null);

  const live = (p) => Q.posLive(p) || { margin: 0, pnl: 0, notional: 0 };
  const maintenanceOf = (p) => (pos(p.maintenance_margin) ? num(p.maintenance_margin) : (tierForMarket(marketOf(p), lev(p.leverage)).mmr / 100) * live(p).notional);
  const wb = () => (Q.walletBreakdown && typeof Q.walletBreakdown === 'object' ? Q.walletBreakdown : {});
  const open = () => Q.positions.filter((p) => p && sizeOf(p) !== 0);

  Q.marginRatioPct = (p) => guard(() => {
    if (!p) return null;
    if (!isIsolated(p)) {
      const cross = open().filter(crossMode);
      if (!cross.length || !wb()._live) return null;
      const mm = cross.reduce((s, v) => s + maintenanceOf(v), 0);
      const upnl = finite(Number(wb().unrealizedPnl)) ? Number(wb().unrealizedPnl) : 0;
      const equity = num(wb().futures) + upnl;
      if (!(equity > 0)) return null;
      const r = (mm / equity) * 100;
      return Number.isFinite(r) ? r : null;
    }
    const l = live(p);
    const base = pos(p.isolated_margin) ? num(p.isolated_margin) : pos(p.initial_margin) ? num(p.initial_margin) : l.margin > 0 ? l.margin : 0;
    const equity = base + l.pnl;
    if (!(equity > 0)) return null;
    if (pos(p.margin_ratio)) return num(p.margin_ratio) * 100;
    const r = (maintenanceOf(p) / equity) * 100;
    return Number.isFinite(r) ? r : null;
  }, null);

  Q.worstMarginRatio = () => guard(() => {
    const list = open();
    if (!list.length) return null;
    const upnl = finite(Number(wb().unrealizedPnl)) ? Number(wb().unrealizedPnl) : list.reduce((s, p) => s + live(p).pnl, 0);
    const equity = num(wb().futures) + upnl;
    const ratios = [];
    let crossMm = 0;
    let anyCross = false;
    for (const p of list) {
      if (/iso/i.test(String(p.margin_mode || ''))) {
        if (pos(p.margin_ratio)) { ratios.push(num(p.margin_ratio)); continue; }
        const l = live(p);
        const base = pos(p.isolated_margin) ? num(p.isolated_margin) : pos(p.initial_margin) ? num(p.initial_margin) : l.margin;
        const eq = base + l.pnl;
        if (eq > 0) ratios.push(maintenanceOf(p) / eq);
      } else {
        anyCross = true;
        crossMm += maintenanceOf(p);
      }
    }
    if (anyCross) ratios.push(equity > 0 ? crossMm / equity : 99);
    if (!ratios.length) return null;
    const worst = Math.max(...ratios.filter(Number.isFinite));
    return Number.isFinite(worst) ? Math.min(9.99, Math.max(0, worst)) : null;
  }, null);

  // ---- equity ----

  const subSupported = () => guard(() => Q.accounts && Q.accounts.supported === true, false);
  const onSub = () => guard(() => {
    const w = wb();
    if ('_acct' in w) return w._acct != null && w._acct !== 'main';
    const sel = Q.accounts && typeof Q.accounts.selected === 'function' ? Q.accounts.selected() : null;
    return !!sel;
  }, false);

  Q.futuresEquity = () => guard(() => {
    let sum = 0;
    let any = false;
    for (const p of open()) {
      const l = Q.posLive(p);
      if (l && Number.isFinite(l.pnl)) { sum += l.pnl; any = true; }
    }
    const upnl = any ? sum : finite(Number(wb().unrealizedPnl)) ? Number(wb().unrealizedPnl) : 0;
    return num(wb().futures) + upnl;
  }, 0);
  Q.futuresAllEquity = () => guard(() => {
    let other = 0;
    if (subSupported()) {
      const a = Q.accounts;
      const v = typeof a.otherEquity === 'function' ? a.otherEquity(onSub()) : 0;
      other = num(v);
    }
    return Q.futuresEquity() + other;
  }, 0);
  Q.mainFuturesEquity = () => guard(() => {
    if (subSupported() && onSub()) {
      const rows = Array.isArray(Q.accounts.rows) ? Q.accounts.rows : [];
      const main = rows.find((r) => r && r.kind === 'main');
      const e = main ? Number(main.equity) : NaN;
      return Number.isFinite(e) ? e : 0;
    }
    return Q.futuresEquity();
  }, 0);
  Q.tradingValue = () => Q.futuresAllEquity() - Q.mainFuturesEquity();
  Q.totalValue = () => guard(() => Q.spotValue() + Q.futuresAllEquity() + (Q.earnValue() || 0) + num(wb().funding), 0);
  Q.futuresAvailableShown = () => guard(() => {
    const a = wb().availableToOpen;
    if (finite(a)) return Math.max(0, a);
    return Math.max(0, Math.min(num(wb().futuresAvailable), Q.futuresEquity() - num(wb().usedMargin)));
  }, 0);
  Q.availableToOpenOr = (fallback) => {
    const a = wb().availableToOpen;
    return finite(a) ? Math.max(0, a) : fallback;
  };

  // ---- spot and earn ----

  Q.earnByCoin = () => guard(() => {
    const stakes = wb().stakes;
    if (!Array.isArray(stakes)) return null;
    const by = new Map();
    for (const s of stakes) {
      if (!s || s.dryRun === true || !pos(s.principal)) continue;
      const asset = String(s.currency || '').toUpperCase();
      let c = by.get(asset);
      if (!c) by.set(asset, (c = { asset, principal: 0, rewardsPaid: 0, stakes: 0, value: 0 }));
      c.principal += num(s.principal);
      c.rewardsPaid += num(s.totalPayout);
      c.stakes += 1;
    }
    const out = [...by.values()];
    for (const c of out) c.value = c.principal * Q.byPrice(c.asset);
    return out;
  }, null);
  Q.stakedOf = (asset) => {
    const list = Q.earnByCoin();
    const c = list && list.find((v) => v.asset === String(asset || '').toUpperCase());
    return c ? c.principal : 0;
  };
  Q.spotAmount = (b) => Math.max(0, num(b && b.balance) - Q.stakedOf(b && b.asset));
  Q.spotValue = () => guard(() => Q.balances.reduce((s, b) => s + Q.spotAmount(b) * Q.byPrice(b && b.asset), 0), 0);
  Q.earnValue = () => {
    const list = Q.earnByCoin();
    return list ? list.reduce((s, c) => s + c.value, 0) : null;
  };
  Q.fmtCoin = (v, asset, d) => {
    const a = String(asset || '').toUpperCase();
    const digits = Number.isInteger(d) && d >= 0 ? d : a === 'USDT' || a === 'USDC' || a === 'USD' ? 2 : 8;
    return numberText(num(v), { minimumFractionDigits: 0, maximumFractionDigits: digits });
  };
  Q.earnCoinsText = (d) => {
    const list = Q.earnByCoin() || [];
    return list.map((c) => Q.fmtCoin(c.principal, c.asset, d) + ' ' + c.asset).join(' · ');
  };

  Q._isLive = isLive;
  return Q;
}

// ---- demonstration data ----

const DEMO = [
  ['BTC', 'Bitcoin', 64820, 200], ['ETH', 'Ethereum', 3148, 50], ['SOL', 'Solana', 142.6, 18], ['BNB', 'BNB', 588.4, 12],
  ['XRP', 'Ripple', 0.5234, 9], ['DOGE', 'Dogecoin', 0.1487, 14], ['ADA', 'Cardano', 0.4521, 7], ['AVAX', 'Avalanche', 36.18, 11],
  ['LINK', 'Chainlink', 14.62, 8], ['MATIC', 'Polygon', 0.7124, 6], ['DOT', 'Polkadot', 6.842, 5], ['TON', 'Toncoin', 7.214, 10],
  ['TRX', 'TRON', 0.1192, 4], ['NEAR', 'NEAR', 5.418, 9], ['APT', 'Aptos', 8.912, 7], ['ARB', 'Arbitrum', 0.8741, 6],
  ['OP', 'Optimism', 1.842, 5], ['SUI', 'Sui', 1.214, 12], ['LTC', 'Litecoin', 72.41, 3], ['ATOM', 'Cosmos', 7.124, 4],
];
const CATEGORY = {
  BTC: 'Layer 1', ETH: 'Layer 1', SOL: 'Layer 1', ADA: 'Layer 1', AVAX: 'Layer 1', DOT: 'Layer 1', TON: 'Layer 1', TRX: 'Layer 1',
  NEAR: 'Layer 1', APT: 'Layer 1', ATOM: 'Layer 1', BNB: 'Exchange', XRP: 'Payments', LTC: 'Payments', DOGE: 'Meme', LINK: 'Oracle',
  MATIC: 'Layer 2', ARB: 'Layer 2', OP: 'Layer 2',
};
const round = (v, d) => Math.round(v * 10 ** d) / 10 ** d;

export function demoMarkets(rand) {
  return DEMO.map(([sym, name, price, weight], i) => {
    const change = round((rand() - 0.45) * 9, 2);
    const volume = price * weight * (8 + rand() * 40) * 100;
    const tick = Number((price * 0.0001).toPrecision(1));
    const own = parkMiller(i * 31 + 7);
    const spark = [];
    let p = price * (0.96 + own() * 0.04);
    for (let k = 0; k < 32; k++) {
      spark.push(p);
      p *= 1 + (own() - 0.49) * 0.018;
    }
    spark.push(price);
    const id = sym.toLowerCase() + 'usdt';
    return {
      id, _rid: id, symbol: sym + 'USDT', base: sym, quote: 'USDT', name, category: CATEGORY[sym] || 'Crypto',
      color: COIN_COLORS[sym] || DEFAULT_COLOR, tick_size: tick, price_decimals: demoDecimals(price),
      last: price, ref: price, open24: price / (1 + change / 100),
      high_24h: price * (1 + Math.abs(change) / 100 + 0.012), low_24h: price * (1 - Math.abs(change) / 100 - 0.012),
      change_24h: change, change_24h_pct: change, volume_24h: volume, base_volume_24h: volume / price,
      spark, isNew: sym === 'SUI' || sym === 'APT', favorite: sym === 'BTC' || sym === 'ETH' || sym === 'SOL',
      mark_price: price, index_price: price, funding_rate: 0.0001, leverage_tiers: [], max_leverage: 75,
    };
  });
}

export function demoAccount(byPrice) {
  const coin = (asset, name, balance, inOrder) => ({
    asset, name, color: COIN_COLORS[asset] || DEFAULT_COLOR, balance, available: round(balance - inOrder, 8), in_order: inOrder, price: byPrice(asset),
  });
  const balances = [coin('USDT', 'Tether', 14480.55, 5250), coin('BTC', 'Bitcoin', 0.3142, 0), coin('ETH', 'Ethereum', 3.34, 0.5), coin('SOL', 'Solana', 41.2, 3)];
  const stakes = [
    { currency: 'USDT', principal: 2000, totalPayout: 18.4, dryRun: false },
    { currency: 'ETH', principal: 0.5, totalPayout: 0.0041, dryRun: false },
  ];
  const walletBreakdown = {
    spot: 0, futures: 5210.4, earn: 0, bonus: 0, usedMargin: 0, orderMargin: 0, unrealizedPnl: 0, futuresAvailable: 5210.4,
    availableToOpen: null, stakes,
  };
  const openOrders = [
    { id: 'demo-1', market: 'btcusdt', market_id: 'btcusdt', side: 'buy', ord_type: 'limit', order_type: 'limit', price: 62000, volume: 0.05, origin_volume: 0.05, state: 'wait' },
    { id: 'demo-2', market: 'ethusdt', market_id: 'ethusdt', side: 'sell', ord_type: 'limit', order_type: 'limit', price: 3300, volume: 0.5, origin_volume: 0.5, state: 'wait' },
    { id: 'demo-3', market: 'solusdt', market_id: 'solusdt', side: 'sell', ord_type: 'limit', order_type: 'limit', price: 155, volume: 3, origin_volume: 3, state: 'wait' },
  ];
  const positions = [
    { market_id: 'btcusdt', base: 'BTC', quote: 'USDT', side: 'long', size: 0.12, entry_price: 63950, leverage: 20, margin_mode: 'Cross', tp_price: 68000, sl_price: 61500, realized_pnl: 0, funding_fee: 0, fee_paid: null, liquidation_price: null },
    { market_id: 'solusdt', base: 'SOL', quote: 'USDT', side: 'short', size: 18, entry_price: 146.2, leverage: 10, margin_mode: 'Isolated', tp_price: 132, sl_price: 152, realized_pnl: 0, funding_fee: 0, fee_paid: null, liquidation_price: null },
  ];
  return { balances, walletBreakdown, openOrders, positions };
}

export function demoVip() {
  const fut = [0, 10, 20, 40, 50, 65, 75];
  const spot = [0, 10, 20, 40, 50, 65, 100];
  const wd = [0, 0, 10, 25, 40, 60, 100];
  const bal = [0, 2000, 5000, 20000, 50000, 250000, 500000];
  const vol = [0, 1e6, 3e6, 1e7, 3e7, 1e8, 3e8];
  const support = ['standard', 'standard', 'priority', 'priority', 'concierge', 'concierge', 'dedicated'];
  const points = [1, 1, 1.1, 1.2, 1.3, 1.5, 2];
  const passes = [0, 0, 0, 1, 1, 2, 3];
  const limits = [[500, 2000], [2000, 20000], [5000, 50000], [15000, 150000]];
  const levels = fut.map((f, i) => ({
    level: i, name: 'VIP ' + i, futures_fee_discount_pct: f, spot_fee_discount_pct: spot[i], withdraw_fee_discount_pct: wd[i],
    min_avg_balance_usdt: bal[i], min_volume_30d_usdt: vol[i], cashback_pct: null, rebate_pct: null,
    perks: { support: support[i], points_multiplier: points[i], referral_boost_pts: i, gift_passes_per_month: passes[i], max_leverage_pct: 100 },
    withdraw_limits: limits[i] ? { daily_usdt: limits[i][0], monthly_usdt: limits[i][1] } : null,
  }));
  return {
    levels: {
      levels,
      settings: { balance_avg_days: '14', downgrade_grace_days: '15', recompute_minutes: '60', withdraw_limits_up_to_level: '3', live_fees: false, live_withdraw_limits: false, live_perks: false },
      withdraw_limits_published: false,
    },
    me: { level: 0, name: 'VIP 0', avg_balance_usdt: 0, volume_30d_usdt: 0 },
    fees: {
      market: 'btcusdt-perp', maker: '0.0002', taker: '0.00055',
      spot: [{ level: 0, maker: '0.001', taker: '0.001' }, { level: 1, maker: '0.0009', taker: '0.0009' }],
      futures: fut.concat([80]).map((d, i) => ({ level: i, maker: String(0.0002 * (1 - d / 100)), taker: String(0.00055 * (1 - d / 100)) })),
    },
    giftPasses: { enabled: false, items: [] },
  };
}

// The demonstration candles, book and trades of a market, and the tick that moves prices.
export function demoKlines(market, count = 90, now = Date.now()) {
  const base = String((market && market.base) || 'X');
  const r = parkMiller(base.charCodeAt(0) * 53 + 11);
  const ref = num(market && market.ref) || num(market && market.last) || 1;
  const step = 300000;
  const end = Math.floor(now / step) * step;
  const out = [];
  let close = ref * (0.94 + r() * 0.05);
  for (let i = 0; i < count; i++) {
    const open = close;
    close = open * (1 + (r() - 0.48) * 0.012);
    const high = Math.max(open, close) * (1 + r() * 0.006);
    const low = Math.min(open, close) * (1 - r() * 0.006);
    out.push([end - (count - 1 - i) * step, open, high, low, close, ref * (5 + r() * 30) * 1000]);
  }
  const last = out[out.length - 1];
  if (last && num(market.last) > 0) {
    last[4] = num(market.last);
    last[2] = Math.max(last[2], last[4]);
    last[3] = Math.min(last[3], last[4]);
  }
  return out;
}

export function demoBook(market, rand) {
  const last = num(market && market.last);
  const ref = num(market && market.ref) || last || 1;
  const step = last * 0.0002;
  const asks = [];
  const bids = [];
  let a = last + step;
  let b = last - step;
  for (let i = 0; i < 14; i++) {
    const qa = round(((ref * (0.4 + rand() * 4)) / (last || 1)) * (1 + i * 0.15), 4);
    asks.push([a, qa]);
    bids.push([b, round(qa * (0.8 + rand() * 0.6), 4)]);
    a += step * (0.6 + rand());
    b -= step * (0.6 + rand());
  }
  return { asks, bids, mid: last };
}

export function demoTrades(market, count = 24, rand, now = Date.now()) {
  const last = num(market && market.last) || 1;
  const ref = num(market && market.ref) || last;
  const out = [];
  let t = now;
  for (let i = 0; i < count; i++) {
    const side = rand() > 0.5 ? 'buy' : 'sell';
    const price = last * (1 + (rand() - 0.5) * 0.0008);
    const qty = (ref * (0.05 + rand() * 1.5)) / last;
    out.push({ price, qty, total: price * qty, side, time: t });
    t -= 800 + rand() * 4000;
  }
  return out;
}

export function demoTick(markets, rand) {
  for (const m of markets) {
    if (!m || !(num(m.last) > 0)) continue;
    const width = 0.0009 + (Math.abs(num(m.change_24h_pct)) / 100) * 0.002;
    const p = num(m.last) * (1 + (rand() - 0.5) * width);
    m._dir = p >= m.last ? 1 : -1;
    m.last = p;
    if (num(m.open24) > 0) m.change_24h = m.change_24h_pct = round((p / m.open24 - 1) * 100, 2);
    m.high_24h = Math.max(num(m.high_24h), p);
    m.low_24h = num(m.low_24h) > 0 ? Math.min(m.low_24h, p) : p;
    if (Array.isArray(m.spark)) {
      m.spark.push(p);
      if (m.spark.length > 40) m.spark.splice(0, m.spark.length - 40);
    }
  }
}
