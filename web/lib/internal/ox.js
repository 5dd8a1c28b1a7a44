// The terminal's facade over the data layer: display-ready market views kept
// as the same objects across rebuilds, a small event bus, book, tape and
// candle views, the connection status, lot mode and stored sizes, the inbox,
// and the tick loop that turns the live stores' page events into bus events.
// Every other module is reached through env.g() (the page's globals) and
// every call into one is guarded: a missing module or a throw leaves the
// facade's state as it was and answers a neutral value.

export const TF = Object.freeze({ '1m': 60000, '5m': 300000, '15m': 900000, '30m': 1800000, '1h': 3600000, '4h': 14400000, '1d': 86400000, '3d': 259200000, '1w': 604800000 });
export const TFS = Object.freeze(Object.keys(TF));
export const GROUPS = Object.freeze(['crypto', 'fx', 'metal', 'index', 'commodity', 'stock', 'perp']);
const DASH = '\u2014';
const MINUS = '\u2212';
const EPS = 1e-12;
const FLASH_MS = 450;
const WS_DOWN_MS = 15000;
const WARM_EVERY_MS = 4000;
const BOOK_OLD_MS = 8000;
const FIRST_BARS = 500;
const MORE_BARS = 900;
const DISABLED = /disab|delist|suspend|halt/i;

const fin = (v) => v !== null && v !== '' && v !== undefined && Number.isFinite(Number(v));
const pos = (v) => fin(v) && Number(v) > 0;
const decOf = (step) => {
  const s = Number(step).toFixed(10).replace(/0+$/, '');
  const i = s.indexOf('.');
  return Math.min(8, i < 0 ? 0 : s.length - i - 1);
};

export function createOX(env) {
  const g = () => env.g() || {};
  const now = () => env.now();
  const t = (key, params) => { try { return env.t(key, params || {}); } catch { return key; } };
  const safe = (fn, dflt) => { try { const v = fn(); return v === undefined ? dflt : v; } catch { return dflt; } };
  const QO = () => g().QO || null;
  const store = env.store;

  const OX = {
    list: [], sym: {}, byRid: {}, CCY: 'USDT', activeSym: null, view: 'desktop', ui: {},
    online: true, wsDown: false, latency: null, TF, TFS, GROUPS, charts: new Set(),
    inbox: { items: [], unread: 0, at: 0, err: null },
  };

  // ---- event bus ----
  // Each name's listeners with a list of them made once per change: an emit
  // calls the listeners there were when it began (one added or removed
  // meanwhile counts from the next emit) without copying them each time, as
  // book and tape events come many times a second.
  const listeners = new Map();
  OX.on = (name, fn) => {
    let l = listeners.get(name);
    if (!l) listeners.set(name, (l = { set: new Set(), list: null }));
    l.set.add(fn);
    l.list = null;
    return () => { const s = listeners.get(name); if (s && s.set.delete(fn)) s.list = null; };
  };
  OX.emit = (name, payload) => {
    const l = listeners.get(name);
    if (!l) return;
    const list = l.list || (l.list = [...l.set]);
    for (let i = 0; i < list.length; i++) {
      try { list[i](payload); } catch (e) { try { env.log(e); } catch { /* no console */ } }
    }
  };

  // ---- formatting ----
  const rtl = () => safe(() => env.rtl(), false);
  const iso = (s) => (rtl() ? '\u2066' + s + '\u2069' : s);
  const nf = new Map();
  // The page's formatters by decimals for the locale they were made in: a
  // price is formatted for every ladder row and ticker, and asking the page
  // each time builds its options and cache key anew.
  const pageNf = { F: null, loc: null, byD: new Map() };
  function numberFormat(d) {
    const F = g().VLT_FMT;
    if (F && typeof F.numberFormat === 'function') {
      let loc = null;
      try { loc = typeof F.locale === 'function' ? F.locale() : null; } catch { loc = null; }
      if (pageNf.F !== F || pageNf.loc !== loc) {
        pageNf.F = F;
        pageNf.loc = loc;
        pageNf.byD.clear();
      }
      let f = loc == null ? null : pageNf.byD.get(d);
      if (f) return f;
      f = safe(() => F.numberFormat({ minimumFractionDigits: d, maximumFractionDigits: d }), null);
      if (f) {
        if (loc != null) pageNf.byD.set(d, f);
        return f;
      }
    }
    if (!nf.has(d)) nf.set(d, new Intl.NumberFormat('en-US', { minimumFractionDigits: d, maximumFractionDigits: d }));
    return nf.get(d);
  }
  const clampD = (d, hi) => Math.max(0, Math.min(hi, Math.round(Number.isFinite(Number(d)) ? Number(d) : 2)));
  OX.fmt = (v, d = 2) => (fin(v) ? numberFormat(clampD(d, 12)).format(Number(v)) : DASH);
  OX.price = (v, d) => {
    const s = OX.fmt(v, d);
    const S = g().VLT_STEPDP;
    return s !== DASH && S && typeof S.tiny === 'function' ? safe(() => S.tiny(s), s) : s;
  };
  OX.signed = (v, d = 2) => {
    if (!fin(v)) return DASH;
    const n = Number(v);
    const dd = clampD(d, 10);
    const zero = Math.abs(n) < 0.5 * 10 ** -dd;
    return iso((zero ? '' : n > 0 ? '+' : MINUS) + OX.fmt(Math.abs(n), dd));
  };
  OX.pctS = (v, d = 2) => (fin(v) ? OX.signed(v, d).replace(/(\u2069?)$/, '%$1') : DASH);
  OX.money = (v, plain) => (fin(v) ? iso((plain === false ? OX.fmt(v, 2) : OX.signed(v, 2).replace(/[\u2066\u2069]/g, '')) + ' ' + OX.CCY) : DASH);
  OX.esc = (s) => String(s == null ? '' : s).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }[c]));
  OX.tone = (v) => (!fin(v) || Math.abs(Number(v)) < 0.005 ? '' : Number(v) > 0 ? 'up' : 'down');
  OX.fmtCompact = (v) => {
    if (!fin(v)) return DASH;
    try {
      const F = g().VLT_FMT;
      const opts = { notation: 'compact', maximumFractionDigits: 2 };
      const f = F && typeof F.numberFormat === 'function' ? F.numberFormat(opts) : new Intl.NumberFormat('en-US', opts);
      return f.format(Number(v));
    } catch {
      return OX.fmt(v, 0);
    }
  };
  OX.moneyEst = (v) => (fin(v) && Number(v) > 0 && Number(v) < 0.01 ? iso('<0.01 ' + OX.CCY) : OX.money(v, false));
  OX.split = (v, d) => {
    const s = OX.price(v, d);
    if (s === DASH) return [DASH, '', ''];
    if (Number(d) >= 3) return [s.slice(0, -3), s.slice(-3, -1), s.slice(-1)];
    return [s.slice(0, -2), s.slice(-2), ''];
  };
  const dateFmt = (opts) => {
    const F = g().VLT_FMT;
    if (F && typeof F.dateTimeFormat === 'function') {
      const f = safe(() => F.dateTimeFormat(opts), null);
      if (f) return f;
    }
    return new Intl.DateTimeFormat('en-GB', opts);
  };
  const when = (v, opts) => {
    try {
      if (v == null || v === '') return '';
      const d = new Date(Number.isFinite(Number(v)) ? Number(v) : v);
      return Number.isNaN(d.getTime()) ? '' : dateFmt(opts).format(d);
    } catch {
      return '';
    }
  };
  OX.hhmm = (v) => when(v, { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' });
  OX.hms = (v) => when(v, { hour: '2-digit', minute: '2-digit', second: '2-digit', hourCycle: 'h23' });
  OX.day = (v) => when(v, { day: '2-digit', month: 'short' });
  OX.up = (s) => {
    const str = String(s == null ? '' : s);
    const I = g().VLT_I18N;
    if (I && typeof I.upper === 'function') {
      const u = safe(() => I.upper(str), null);
      if (typeof u === 'string') return u;
    }
    return str.toUpperCase();
  };
  let uidN = 1000;
  OX.uid = (prefix = 'id') => prefix + ++uidN;
  OX.riskUsed = (pct) => (pct == null || !fin(pct) ? 'ok' : Number(pct) >= 80 ? 'danger' : Number(pct) >= 50 ? 'warn' : 'ok');
  // One run per ms at most; triggers while a run is pending are absorbed.
  OX.calm = (fn, ms) => {
    let last = -Infinity;
    let pending = false;
    const run = () => {
      pending = false;
      last = now();
      try { fn(); } catch (e) { env.log(e); }
    };
    return () => {
      if (pending) return;
      pending = true;
      env.setTimeout(run, Math.max(0, last + ms - now()));
    };
  };
  OX.dur = (ms) => {
    const m = Math.floor(Math.max(0, Number(ms) || 0) / 60000);
    const d = Math.floor(m / 1440);
    const h = Math.floor((m % 1440) / 60);
    if (d > 0) return t('pro.dur.dh', { d, h });
    if (m >= 60) return t('pro.dur.hm', { h: Math.floor(m / 60), m: m % 60 });
    return t('pro.dur.m', { m });
  };

  // ---- lot mode and stored sizes ----
  const lotOn = () => safe(() => store.get('vlt_lot_unit'), null) !== 'units';
  OX.lotMode = lotOn;
  const sizeKey = (rid) => 'vlt.pro.size.' + rid;

  // ---- market views ----
  const futures = () => safe(() => (QO().markets || []).filter((m) => m && m._src === 'futures'), []);
  const ridOf = (m) => String(m._rid != null ? m._rid : m.id);
  const vol = (m) => Number(m.volume_24h) || 0;
  let hadVolume = false;
  function fill(v, m, lot) {
    const cs0 = Number(m.contract_size) > 0 ? Number(m.contract_size) : 1;
    v.lotM = Number(m.contract_size) > 0;
    v.lot = lot && v.lotM;
    v.cs0 = cs0;
    v.cs = v.lot ? cs0 : 1;
    v.unit = v.lot ? t('pro.unit.lot') : v.base;
    const ls = Number(m.lot_size) > 0 ? Number(m.lot_size) : 0;
    if (v.lot) v.step = Math.max(ls / cs0, 0.01);
    else if (v.lotM) v.step = ls || 1;
    else v.step = ls || 0.0001;
    v.sizeDec = decOf(v.step);
    const mn = Number(m.min_order_qty) > 0 ? Number(m.min_order_qty) : ls;
    v.min = Math.max(mn / v.cs, v.step);
    v.max = Number(m.max_order_qty) > 0 ? Number(m.max_order_qty) / v.cs : 0;
    v.tick = Number(m.tick_size) > 0 ? Number(m.tick_size) : 0.01;
    const OT = g().VLT_OT;
    v.d = OT && typeof OT.priceDp === 'function' ? safe(() => OT.priceDp(m), decOf(v.tick)) : decOf(v.tick);
    v.lev = Number(m.max_leverage) > 0 ? Math.max(1, Math.round(Number(m.max_leverage))) : 1;
    v.maker = Number(m.maker_fee) || 0;
    v.taker = Number(m.taker_fee) || 0;
    v.swapDaily = Number(m.funding_interval_hours) >= 24;
    v.disabled = DISABLED.test(String(m.status != null ? m.status : m.state || ''));
  }
  function build() {
    const ms = futures();
    if (!ms.length) return false;
    const lot = lotOn();
    const seen = new Set();
    const taken = new Set();
    for (const m of ms) {
      const rid = ridOf(m);
      const base = String(m.base || m.base_currency || '').toUpperCase();
      const dq = String(m.display_quote || m.quote || 'USDT').toUpperCase();
      let sym = base + '/' + dq;
      if (taken.has(sym)) sym += ' ' + rid;
      taken.add(sym);
      let v = OX.byRid[rid];
      if (!v) {
        v = { rid, want: 0, dir: 0, fl: 0, _px: null, _bid: null, _ask: null, ts: 0, _bg: 0 };
        OX.byRid[rid] = v;
      }
      if (v.sym && v.sym !== sym && OX.sym[v.sym] === v) delete OX.sym[v.sym];
      Object.assign(v, { sym, base, dq, group: String(m.category || 'crypto').toLowerCase() });
      fill(v, m, lot);
      OX.sym[sym] = v;
      seen.add(rid);
    }
    for (const rid of Object.keys(OX.byRid)) {
      if (seen.has(rid)) continue;
      const v = OX.byRid[rid];
      if (OX.sym[v.sym] === v) delete OX.sym[v.sym];
      delete OX.byRid[rid];
    }
    const order = [...ms].sort((a, b) => vol(b) - vol(a)).map((m) => OX.byRid[ridOf(m)]);
    hadVolume = ms.some((m) => vol(m) > 0);
    OX.list.length = 0;
    OX.list.push(...order);
    OX.CCY = String(ms[0].quote || 'USDT').toUpperCase();
    return true;
  }
  OX.rebuild = build;

  // Looked up many times a pass: a walk over the list, no list of futures made.
  OX.mkt = (rid) => {
    try {
      const list = QO().markets;
      if (!Array.isArray(list)) return null;
      const want = String(rid);
      for (let i = 0; i < list.length; i++) {
        const m = list[i];
        if (m && m._src === 'futures' && ridOf(m) === want) return m;
      }
    } catch { /* no market model */ }
    return null;
  };
  OX.market = (v) => (v ? OX.mkt(v.rid) : null);
  const num = (v) => (fin(v) ? Number(v) : null);
  OX.px = (v) => { const m = OX.market(v); return m ? num(m.last) : null; };
  OX.mark = (v) => { const m = OX.market(v); return m ? (pos(m.mark_price) ? Number(m.mark_price) : num(m.last)) : null; };
  OX.chg = (v) => { const m = OX.market(v); return m ? num(m.change_24h_pct != null ? m.change_24h_pct : m.change_24h) : null; };
  OX.vol = (v) => { const m = OX.market(v); return m ? num(m.volume_24h) : null; };
  OX.hi = (v) => { const m = OX.market(v); return m ? num(m.high_24h) : null; };
  OX.lo = (v) => { const m = OX.market(v); return m ? num(m.low_24h) : null; };
  OX.funding = (v) => {
    const m = OX.market(v);
    return { rate: m ? num(m.funding_rate) : null, next: m ? num(m.next_funding_time) : null, swap: !!(v && v.swapDaily) };
  };
  OX.name = (v) => { const m = OX.market(v); return (m && m.name) || (v ? v.sym : ''); };
  OX.isOpen = (v) => !v || !safe(() => QO().isClosed(v.rid), false);
  OX.nextOpen = (v) => safe(() => { const i = QO().closedInfo(v.rid); return i && i.next_open ? Number(i.next_open) : null; }, null);
  OX.closedTxt = (v) => {
    const at = OX.nextOpen(v);
    return at ? t('pro.closedOpens', { t: OX.dur(at - now()) }) : t('pro.closed');
  };
  OX.isFav = (v) => !!v && safe(() => QO().isFav(v.rid), false);
  OX.toggleFav = (v) => { if (!v) return; safe(() => QO().toggleFav(v.rid)); OX.emit('favs'); };
  const squash = (s) => String(s == null ? '' : s).toLowerCase().replace(/[^a-z0-9]/g, '');
  OX.find = (query) => {
    const q = squash(query);
    if (!q) return null;
    return OX.list.find((v) => squash(v.sym) === q || squash(v.rid) === q)
      || OX.list.find((v) => v.base.toLowerCase() === q) || null;
  };
  OX.groupLabel = (key) => t('pro.group.' + key);
  OX.tfLabel = (key) => t('pro.tf.' + key);
  const TYPE_OF_KIND = { limit: 'limit', market: 'market', stop: 'stop_market', stop_limit: 'stop_limit', tp: 'take_profit_market', tp_limit: 'take_profit_limit', trail: 'trailing_stop' };
  OX.typeLabel = (kind) => {
    const id = TYPE_OF_KIND[kind] || kind;
    const OT = g().VLT_OT;
    const s = OT && typeof OT.label === 'function' ? safe(() => OT.label(id), null) : null;
    return s || String(kind == null ? '' : kind);
  };
  OX.modeLabel = (mode) => t(String(mode).toLowerCase().startsWith('iso') ? 'pro.mode.isolated' : 'pro.mode.cross');
  OX.sideW = (side) => t(side > 0 ? 'pro.side.long' : 'pro.side.short');
  OX.actName = (side, closing) => {
    const T = OX.Trade;
    if (T && safe(() => T.hedge(), false)) {
      if (closing) return t(side > 0 ? 'pro.side.closeShort' : 'pro.side.closeLong');
      return t(side > 0 ? 'pro.side.openLong' : 'pro.side.openShort');
    }
    return OX.sideW(side);
  };

  // The markets that matter to the user first: held (largest notional
  // first), then with open orders, then by volume.
  OX.defaultSyms = (n, exclude) => {
    const T = OX.Trade;
    const ex = new Set(Array.isArray(exclude) ? exclude : exclude ? [exclude] : []);
    const notional = {};
    const ordered = new Set();
    for (const p of (T && T.positions) || []) {
      const px = pos(p.mark) ? p.mark : pos(p.entry) ? p.entry : pos(OX.px(OX.sym[p.sym])) ? OX.px(OX.sym[p.sym]) : 1;
      notional[p.sym] = (notional[p.sym] || 0) + Math.abs(p.size * (OX.sym[p.sym] ? OX.sym[p.sym].cs : 1) * px);
    }
    for (const o of (T && T.orders) || []) ordered.add(o.sym);
    const skip = (v) => {
      const m = OX.market(v);
      return !m || v.disabled || !OX.isOpen(v) || !!m._pre || ex.has(v.sym);
    };
    const opts = { skip, notional: (v) => notional[v.sym] || 0, ordered: (v) => ordered.has(v.sym), vol: (v) => OX.vol(v) || 0 };
    const L = g().VLT_MKLIST;
    let ranked = L && typeof L.rank === 'function' ? safe(() => L.rank(OX.list.slice(), opts), null) : null;
    if (!Array.isArray(ranked)) {
      const keep = OX.list.filter((v) => !skip(v));
      const byVol = (a, b) => opts.vol(b) - opts.vol(a);
      const held = keep.filter((v) => opts.notional(v) > 0).sort((a, b) => opts.notional(b) - opts.notional(a));
      const withOrders = keep.filter((v) => !(opts.notional(v) > 0) && opts.ordered(v)).sort(byVol);
      const rest = keep.filter((v) => !(opts.notional(v) > 0) && !opts.ordered(v)).sort(byVol);
      ranked = [...held, ...withOrders, ...rest];
    }
    const syms = ranked.map((v) => (v && typeof v === 'object' ? v.sym : v)).filter(Boolean);
    return n != null ? syms.slice(0, n) : syms;
  };

  // ---- fee tier ----
  const vip = { levels: null, me: null, at: 0, busy: false };
  const rateTxt = (r) => (Math.abs(Number(r)) * 100).toFixed(4).replace(/0+$/, '').replace(/\.$/, '') + '%';
  async function loadVip() {
    vip.busy = true;
    vip.at = now();
    try {
      const A = g().VLT_API;
      vip.levels = await A.vipLevels();
      if (vip.levels && vip.levels.settings && vip.levels.settings.discounts_live === true) vip.me = await A.vipMe();
      else vip.me = null;
    } catch { /* no tier this round */ }
    vip.busy = false;
    OX.emit('feetier');
  }
  OX.feeTier = (sym) => {
    const v = OX.sym[sym];
    const m = v && OX.market(v);
    if (!m || m.taker_fee == null || m.taker_fee === '' || !fin(m.taker_fee)) return null;
    if (authed() && !vip.busy && now() - vip.at >= 300000) loadVip();
    const maker = Number(m.maker_fee) || 0;
    let s = t('pro.fee.tier', { t: rateTxt(m.taker_fee), m: (maker < 0 ? MINUS : '') + rateTxt(maker) });
    const live = vip.levels && vip.levels.settings && vip.levels.settings.discounts_live === true;
    const me = live ? vip.me : null;
    const lvl = me && (me.level ?? me.vip_level);
    if (lvl != null && lvl !== '') {
      const pct = Number(me.applied_fee_discount_pct);
      s += t('pro.fee.vip', { l: lvl, d: pct > 0 ? ' ' + MINUS + pct + '%' : '' });
    }
    return s;
  };

  // ---- liquidation estimate of an order ticket ----
  OX.liqEst = (sym, side, size, type, tif, price, reduceOnly) => {
    const OT = g().VLT_OT;
    const v = OX.sym[sym];
    if (!authed() || !v || !OT || typeof OT.liqPreview !== 'function') return null;
    const plain = type === 'market' || type === 'limit';
    const pref = safe(() => OX.Trade.pref(sym), null) || { lev: 20, mode: 'cross' };
    const m = OX.market(v);
    const r = safe(() => OT.liqPreview({
      side: side > 0 || side === 'long' || side === 'buy' ? 'long' : 'short', market: m,
      type: plain ? type : 'market', tif: tif || 'gtc', qty: Number(size) * v.cs, price,
      lev: pref.lev, mode: pref.mode, book: safe(() => QO().buildBook(m), null),
      positions: safe(() => QO().positions, []), wallet: safe(() => QO().walletBreakdown, null),
      marketOf: (id) => OX.mkt(id), reduceOnly: plain ? !!reduceOnly : true,
    }), null);
    if (!r || r.state === 'unknown') return null;
    const ok = r.state === 'ok';
    return { price: ok && Number(r.price) > 0 ? Number(r.price) : null, est: ok && !!r.est };
  };

  // ---- sheets and docks of other modules ----
  OX.sharePnl = (position) => {
    const S = g().VLT_PNLSHARE;
    const p = position && position.raw;
    const toast = (text, tone) => OX.emit('toast', { text, tone: tone || 'muted' });
    if (!S || typeof S.open !== 'function' || !p) { toast(t('pro.share.unavailable'), 'down'); return null; }
    try {
      return S.open({ toast, isAuthed: () => authed() }, p, { mark: position.mark, pnl: position.pnl, roe: position.roe });
    } catch (e) {
      env.log(e);
      toast(t('pro.share.unavailable'), 'down');
      return null;
    }
  };
  OX.openQiro = () => {
    env.setTimeout(() => {
      const D = g().VLT_QIRODOCK;
      if (D && typeof D.open === 'function') { try { D.open(); return; } catch (e) { env.log(e); } }
      safe(() => env.go('/support/'));
    }, 0);
  };
  OX.openSettings = (phone) => {
    const open = OX.ui && OX.ui.settings;
    if (!phone && OX.view === 'desktop' && typeof open === 'function') { try { open(); return; } catch (e) { env.log(e); } }
    OX.emit('openSettings', { phone: !!phone });
  };

  // ---- book and tape ----
  OX.want = (sym, on) => {
    const v = OX.sym[sym];
    if (!v) return;
    const m = OX.market(v);
    if (on !== false) {
      v.want += 1;
      if (m) safe(() => QO().buildBook(m));
      return;
    }
    const was = v.want;
    v.want = Math.max(0, v.want - 1);
    if (was > 0 && v.want === 0 && OX.activeSym !== sym && m) safe(() => QO().unwarm(m));
  };
  const lvl = (l) => {
    if (Array.isArray(l)) return { p: Number(l[0]), q: Number(l[1]) };
    if (l && typeof l === 'object') return { p: Number(l.price != null ? l.price : l.p), q: Number(l.qty != null ? l.qty : l.q != null ? l.q : l.size) };
    return { p: NaN, q: NaN };
  };
  // The price of a level as lvl reads it, without making the level: the top
  // of the book is asked for on every pass and every ladder and tile drawn.
  const priceOf = (l) => (Array.isArray(l) ? Number(l[0]) : l && typeof l === 'object' ? Number(l.price != null ? l.price : l.p) : NaN);
  // The first price above 0 of a side that `ok` accepts (all when omitted), else null.
  const firstPrice = (arr, ok) => {
    if (!Array.isArray(arr)) return null;
    for (let i = 0; i < arr.length; i++) {
      const p = priceOf(arr[i]);
      if (p > 0 && (!ok || ok(p))) return p;
    }
    return null;
  };
  const book = (v) => { const m = OX.market(v); return m ? safe(() => QO().buildBook(m), null) : null; };
  OX.topNow = (v) => {
    const b = book(v);
    let bid = firstPrice(b && b.bids);
    let ask = firstPrice(b && b.asks);
    if (bid != null && ask != null && bid >= ask) {
      const a = ask;
      const below = firstPrice(b.bids, (p) => p < a);
      if (below != null) bid = below;
      else {
        const bb = bid;
        ask = firstPrice(b.asks, (p) => p > bb);
      }
    }
    return { bid, ask };
  };
  OX.bid = (v) => (v ? v._bid : null);
  OX.ask = (v) => (v ? v._ask : null);
  OX.spread = (v) => (v && v._bid != null && v._ask != null ? v._ask - v._bid : null);
  OX.spreadTxt = (v) => { const s = OX.spread(v); return s == null ? DASH : OX.fmt(s / v.tick, 0); };
  OX.depth = (sym, n = 20) => {
    const v = OX.sym[sym];
    if (!v) return { bids: [], asks: [], step: 1, stale: false };
    if (!(v.want > 0)) OX.want(sym);
    const b = book(v);
    const cut = (arr) => {
      const out = [];
      if (!Array.isArray(arr)) return out;
      for (let i = 0; i < arr.length && out.length < n; i++) {
        const l = lvl(arr[i]);
        if (l.p > 0) { l.q /= v.cs; out.push(l); }
      }
      return out;
    };
    return { bids: cut(b && b.bids), asks: cut(b && b.asks), step: v.tick, stale: !!safe(() => QO().bookStale(OX.market(v)), false) };
  };
  OX.tape = (sym, n = 60) => {
    const v = OX.sym[sym];
    const m = v && OX.market(v);
    if (!m) return [];
    const rows = safe(() => QO().buildTrades(m, n), []) || [];
    return rows.slice(0, n).map((r) => ({ t: Number(r.time != null ? r.time : r.t), p: Number(r.price != null ? r.price : r.p), side: String(r.side).toLowerCase() === 'sell' ? -1 : 1, q: Number(r.qty != null ? r.qty : r.q != null ? r.q : r.amount) / v.cs }));
  };

  // ---- sizes ----
  OX.roundSize = (v, x) => Number((Math.floor(Number(x) / v.step + 1e-9) * v.step).toFixed(v.sizeDec));
  OX.sizeTxt = (v, size) => OX.fmt(size, v.lot ? Math.max(2, v.sizeDec) : v.sizeDec) + ' ' + v.unit;
  // Size refusals read as guidance from the sizing messages when they are
  // loaded, with the minimum's value at the price of one shown unit.
  const sizeMsg = () => g().VLT_SIZEMSG || null;
  OX.minMsg = (v) => {
    const S = sizeMsg();
    const px = OX.px(v);
    const text = S && typeof S.openMin === 'function' && safe(() => S.openMin({ market: v.sym, base: v.unit, min: v.min, price: px > 0 ? px * v.cs : 0, tap: true }), '');
    return text || OX.codeText('size_below_min', { a: OX.sizeTxt(v, v.min) });
  };
  OX.closeMsg = (v, p, pct) => {
    const S = sizeMsg();
    const size = Math.abs(Number(p && p.size)) || 0;
    const text = S && typeof S.closeMin === 'function' && safe(() => S.closeMin({ pct, size, base: v.unit, min: v.min, step: v.step }), '');
    return text || OX.codeText('close_below_min', { pct: String(Math.round(Number(pct))), a: OX.sizeTxt(v, size), min: OX.sizeTxt(v, v.min) });
  };
  OX.sizeRefuse = (v, useMin) => {
    const S = sizeMsg();
    const action = typeof useMin === 'function' ? { label: (S && typeof S.useLabel === 'function' && safe(() => S.useLabel(), '')) || t('trade.useMinimum'), go: useMin } : undefined;
    OX.emit('toast', { text: OX.minMsg(v), tone: 'signal', ...(action ? { action } : {}) });
  };
  OX.sizeCheck = (v, size) => {
    const s = OX.roundSize(v, size);
    return s + EPS >= v.min ? { ok: true, size: s } : { ok: false, size: 0, msg: OX.minMsg(v) };
  };
  OX.sizeFromUnit = (v, value, unit, price, lev) => {
    if (unit === 'notional' || unit === 'margin') {
      if (!(Number(price) > 0)) return 0;
      const q = (unit === 'margin' ? Number(value) * Number(lev) : Number(value)) / Number(price);
      return OX.roundSize(v, q / v.cs);
    }
    return OX.roundSize(v, value);
  };
  OX.setLotMode = (on) => {
    if (!!on === lotOn()) return;
    OX.emit('lotprep');
    const sizes = {};
    for (const v of OX.list) {
      if (!v.lotM) continue;
      const s = Number(safe(() => store.get(sizeKey(v.rid)), null));
      if (s > 0) sizes[v.rid] = on ? s / v.cs0 : s * v.cs0;
    }
    safe(() => store.set('vlt_lot_unit', on ? 'lot' : 'units'));
    build();
    for (const [rid, s] of Object.entries(sizes)) safe(() => store.set(sizeKey(rid), String(OX.roundSize(OX.byRid[rid], s))));
    if (OX.Trade && typeof OX.Trade.rebuild === 'function') safe(() => OX.Trade.rebuild(true));
    OX.emit('lotmode');
    if (typeof OX.redraw === 'function') safe(() => OX.redraw());
  };

  // Server-code texts: the shared catalogue when it is there, else our own.
  OX.codeText = (code, params) => {
    const own = t('pro.code.' + code, params);
    const M = g().VLT_MSG;
    if (typeof M === 'function') {
      const s = safe(() => M(code, params || {}, own), null);
      if (typeof s === 'string' && s) return s;
    }
    return own;
  };

  // ---- candles ----
  const bars = new Map();
  const barKey = (rid, tf) => rid + '|' + tf;
  function rowOf(r) {
    let b;
    if (Array.isArray(r)) b = { t: Number(r[0]), o: Number(r[1]), h: Number(r[2]), l: Number(r[3]), c: Number(r[4]), v: Number(r[5]) };
    else if (r && typeof r === 'object') {
      b = {
        t: Number(r.open_time != null ? r.open_time : r.time != null ? r.time : r.timestamp),
        o: Number(r.open_price != null ? r.open_price : r.open), h: Number(r.high_price != null ? r.high_price : r.high),
        l: Number(r.low_price != null ? r.low_price : r.low), c: Number(r.close_price != null ? r.close_price : r.close), v: Number(r.volume),
      };
    } else return null;
    if (b.t > 0 && b.t < 1e12) b.t *= 1000;
    if (!(b.t > 0) || !(b.c > 0)) return null;
    b.v = (Number.isFinite(b.v) ? b.v : 0) * b.c;
    return b;
  }
  function merge(e, rows) {
    const byT = new Map(e.bars.map((b) => [b.t, b]));
    for (const b of rows) byT.set(b.t, b);
    e.bars = [...byT.values()].sort((a, b) => a.t - b.t);
  }
  async function fetchBars(rid, tf, limit, end) {
    const base = safe(() => g().VLT_CONFIG.futures, '') || '';
    const q = 'interval=' + encodeURIComponent(tf) + '&limit=' + limit + (end != null ? '&end_time=' + Math.round(end) : '');
    const res = await env.fetch(base + '/public/markets/' + encodeURIComponent(rid) + '/klines?' + q, { credentials: 'omit', cache: 'no-store' });
    if (!res.ok) throw new Error('klines ' + res.status);
    const data = await res.json();
    const list = Array.isArray(data) ? data : (data && (data.klines || data.data || data.items)) || [];
    return list.map(rowOf).filter(Boolean);
  }
  function liveBar(v, e, tf, price) {
    const gl = TF[tf];
    if (!e.bars.length) return;
    const last = e.bars[e.bars.length - 1];
    const phase = gl < TF['3d'] ? 0 : ((last.t % gl) + gl) % gl;
    const start = phase + Math.floor((now() - phase) / gl) * gl;
    if (start === last.t) {
      last.c = price;
      last.h = Math.max(last.h, price);
      last.l = Math.min(last.l, price);
    } else if (start > last.t) {
      e.bars.push({ t: start, o: last.c, h: Math.max(last.c, price), l: Math.min(last.c, price), c: price, v: 0 });
    }
  }
  // A market's bar keys in the order of TFS, made once: every price move
  // looks at each timeframe.
  const barKeys = new Map();
  const barKeysOf = (rid) => {
    let ks = barKeys.get(rid);
    if (!ks) barKeys.set(rid, (ks = TFS.map((tf) => barKey(rid, tf))));
    return ks;
  };
  function liveBars(v) {
    const price = OX.px(v);
    if (!(price > 0) || !OX.isOpen(v)) return;
    const ks = barKeysOf(v.rid);
    for (let i = 0; i < TFS.length; i++) {
      const e = bars.get(ks[i]);
      if (e && e.bars.length) liveBar(v, e, TFS[i], price);
    }
  }
  async function loadFirst(v, tf, e) {
    if (e.busy) return;
    e.busy = true;
    try {
      const rows = await fetchBars(v.rid, tf, FIRST_BARS);
      merge(e, rows);
      e.err = null;
      e.more = rows.length >= FIRST_BARS;
      e.at = now();
      e.busy = false;
      liveBars(v);
    } catch (err) {
      e.busy = false;
      e.err = String((err && err.message) || err);
      env.setTimeout(() => loadFirst(v, tf, e), 5000);
    }
    OX.emit('bars', v.sym);
  }
  OX.bars = (sym, tf) => {
    const v = OX.sym[sym];
    if (!v || !TF[tf]) return [];
    const k = barKey(v.rid, tf);
    let e = bars.get(k);
    if (!e) {
      e = { bars: [], busy: false, more: true, err: null, at: 0 };
      bars.set(k, e);
      loadFirst(v, tf, e);
    }
    return e.bars;
  };
  OX.barsState = (sym, tf) => {
    const v = OX.sym[sym];
    const e = v && bars.get(barKey(v.rid, tf));
    if (!e) return { loading: false, empty: true, err: null };
    return { loading: e.busy, empty: !e.bars.length, err: e.err };
  };
  OX.moreHistory = async (sym, tf) => {
    const v = OX.sym[sym];
    const e = v && bars.get(barKey(v.rid, tf));
    if (!e || e.busy || !e.more || !e.bars.length) return;
    e.busy = true;
    try {
      const rows = await fetchBars(v.rid, tf, MORE_BARS, e.bars[0].t - 1);
      merge(e, rows);
      e.more = rows.length >= MORE_BARS;
      e.err = null;
    } catch (err) {
      e.err = String((err && err.message) || err);
    }
    e.busy = false;
    OX.emit('bars', v.sym);
  };

  // ---- status and tick passes ----
  function status() {
    const offline = safe(() => env.offline(), false) || safe(() => g().VLT_OFFLINE.state() === 'offline', false);
    const st = safe(() => g().VLT_WS.get().stats(), null);
    const wsDown = !!st && st.state === 'closed' && (st.msgAge == null || st.msgAge > WS_DOWN_MS);
    OX.latency = st && fin(st.rtt) ? Math.round(Number(st.rtt)) : null;
    const online = !offline;
    if (online !== OX.online || wsDown !== OX.wsDown) {
      OX.online = online;
      OX.wsDown = wsDown;
      OX.emit('status', { online, wsDown });
    }
  }
  let lastFull = 0;
  function pass(full) {
    const moved = [];
    const t0 = now();
    for (const v of OX.list) {
      if (!full && !(v.want > 0)) continue;
      const px = OX.px(v);
      let bid = null;
      let ask = null;
      if (v.want > 0) {
        const top = OX.topNow(v);
        bid = top.bid != null ? top.bid : v._bid;
        ask = top.ask != null ? top.ask : v._ask;
      }
      if (px !== v._px || bid !== v._bid || ask !== v._ask) {
        if (v._px != null && px != null && px !== v._px) {
          v.dir = px > v._px ? 1 : -1;
          v.fl = t0 + FLASH_MS;
        }
        v._px = px;
        v._bid = bid;
        v._ask = ask;
        v.ts = t0;
        moved.push(v.sym);
        liveBars(v);
      }
    }
    if (full && t0 - lastFull >= 1000) {
      lastFull = t0;
      for (const v of OX.list) liveBars(v);
      status();
      for (const v of OX.list) {
        if (!(v.want > 0) || t0 - v._bg < WARM_EVERY_MS) continue;
        const m = OX.market(v);
        const b = book(v);
        const empty = firstPrice(b && b.bids) == null && firstPrice(b && b.asks) == null;
        const old = safe(() => QO().bookAge(m), 0) > BOOK_OLD_MS && OX.isOpen(v);
        if (m && (empty || old)) {
          v._bg = t0;
          safe(() => QO().warmBook(m));
        }
      }
    }
    if (moved.length) OX.emit('ticks', moved);
  }
  OX._pass = pass;
  let scheduled = false;
  let lastRun = 0;
  function schedule() {
    if (scheduled || !safe(() => env.visible(), true)) return;
    scheduled = true;
    const wait = Math.max(0, 100 - (now() - lastRun));
    env.setTimeout(() => env.raf(() => {
      scheduled = false;
      lastRun = now();
      if (safe(() => env.visible(), true)) pass(false);
    }), wait);
  }

  // ---- connection ----
  OX.reconnect = () => {
    safe(() => g().VLT_WS.get().reconnectNow('pro retry'));
    safe(() => g().VLT_LIVE.hydrateAccount());
  };

  // ---- margin ----
  OX.adjustMargin = async (position, action, amount) => {
    const p = position && position.raw;
    if (!p) return { ok: false };
    try {
      await g().VLT_API.adjustMargin({ market_id: p.market_id, side: p.side, action, amount: String(amount), _acct: p._acct });
      OX.emit('toast', { text: t(action === 'remove' ? 'pro.margin.removed' : 'pro.margin.added', { amount: String(amount) }), tone: 'muted' });
      safe(() => g().VLT_LIVE.hydratePositions());
      return { ok: true };
    } catch (e) {
      const OT = g().VLT_OT;
      const raw = e && e.message;
      const msg = (raw && OT && typeof OT.friendlyOrderError === 'function' ? safe(() => OT.friendlyOrderError(raw), raw) : raw) || t('pro.margin.failed');
      return { ok: false, msg };
    }
  };

  // ---- inbox ----
  const authed = () => safe(() => env.authed(), false);
  OX.loadInbox = async () => {
    if (!authed()) {
      OX.inbox = { items: [], unread: 0, at: now(), err: null };
      OX.emit('inbox');
      return;
    }
    try {
      const A = g().VLT_API;
      const r = await A.notifications();
      const items = Array.isArray(r) ? r : (r && (r.items || r.notifications || r.data)) || [];
      OX.inbox = { items, unread: items.filter((x) => x && !x.read).length, at: now(), err: null };
    } catch (e) {
      OX.inbox = { ...OX.inbox, at: now(), err: String((e && e.message) || e) };
    }
    OX.emit('inbox');
  };

  // ---- life ----
  let readyKeys = 0;
  OX.ready = (cb) => {
    let tries = 0;
    let done = false;
    const finish = () => {
      done = true;
      try { cb && cb(); } catch (e) { env.log(e); }
    };
    const go = () => {
      if (done) return;
      if (safe(build, false) || ++tries >= 120) return finish();
      env.setTimeout(go, 250);
    };
    go();
    // The list's arrival answers at once rather than at the next look.
    if (!done) {
      const key = 'ox-ready-' + ++readyKeys;
      safe(() => QO().onMarketsChange(key, () => { if (!done && safe(build, false)) finish(); }));
    }
  };
  let started = false;
  OX.start = () => {
    if (started) return;
    started = true;
    build();
    const T = OX.Trade;
    if (T && typeof T.startTrade === 'function') safe(() => T.startTrade());
    if (OX.alerts && typeof OX.alerts.load === 'function') safe(() => OX.alerts.load());
    const A = g().VLT_ACCT;
    if (A) {
      safe(() => A.activate());
      const can = safe(() => A.supported(), null) !== false;
      if (can && authed() && typeof A.list === 'function') {
        Promise.resolve(safe(() => A.list(), null)).then(() => { if (T) safe(() => { T.buildAccounts(); T.rebuild(true); }); }, () => {});
      }
    }
    const rid = (ev) => String((ev && ev.detail && ev.detail.rid) || '');
    const symOf = (ev) => { const v = OX.byRid[rid(ev)]; return v ? v.sym : null; };
    env.on('vlt:live', () => { if (T) safe(() => T.rebuild(false)); });
    // One list per market for the book and tape events (fixed: several
    // listeners share it), not a new one for every message.
    const ones = new Map();
    const one = (s) => { let a = ones.get(s); if (!a) ones.set(s, (a = Object.freeze([s]))); return a; };
    env.on('vlt:book', (ev) => { schedule(); const s = symOf(ev); if (s) OX.emit('book', one(s)); });
    env.on('vlt:tick', () => schedule());
    env.on('vlt:trades', (ev) => { schedule(); const s = symOf(ev); if (s) OX.emit('tape', one(s)); });
    env.setInterval(() => { if (safe(() => env.visible(), true)) pass(true); }, 250);
    env.setInterval(() => {
      if (T) safe(() => T.rebuild(false));
      const ms = futures();
      if (!hadVolume && ms.some((m) => vol(m) > 0)) { build(); OX.emit('markets'); OX.emit('defaults'); } else if (ms.length !== OX.list.length) { build(); OX.emit('markets'); }
    }, 2000);
    env.setInterval(() => { if (safe(() => env.visible(), true)) OX.loadInbox(); }, 60000);
    // A sign-in or sign-out without a reload: the inbox and the fee tier are the new session's.
    safe(() => g().VLT_AUTH.onChange(() => { vip.at = 0; OX.loadInbox(); }));
    OX.loadInbox();
    pass(true);
  };
  return OX;
}
