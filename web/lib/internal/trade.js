// The facade's trading half: the user's futures accounts, positions and
// open orders shaped for the screens, the position mode of the active
// account, per-market leverage and margin preferences, and the order
// operations (place, cancel, move, close, reverse). Refusals read as the
// server's own codes do and are toasted and emitted as "reject".

const EPS = 1e-12;
const PM_WAIT_MS = 6000;
const KIND = { limit: 'limit', ioc: 'limit', fok: 'limit', market: 'market', stop_market: 'stop', stop_limit: 'stop_limit', take_profit_market: 'tp', take_profit_limit: 'tp_limit', trailing_stop: 'trail' };
const TYPE = { market: 'market', limit: 'limit', stop: 'stop_market', stop_limit: 'stop_limit', tp: 'take_profit_market', tp_limit: 'take_profit_limit', trail: 'trailing_stop' };
const EDITABLE = new Set(['limit', 'stop', 'stop_limit', 'tp', 'tp_limit']);
const truthy = (v) => v === true || v === 'true';
const msOf = (v) => {
  if (v == null || v === '') return null;
  const n = Number(v);
  if (Number.isFinite(n)) return n < 1e12 ? n * 1000 : n;
  const p = Date.parse(v);
  return Number.isFinite(p) ? p : null;
};

export function normMode(m) {
  const s = String(m == null ? '' : m).toLowerCase().replace(/[-_\s]/g, '');
  if (s === 'hedge' || s === 'twoway') return 'hedge';
  if (s === 'multi' || s === 'multiposition') return 'multi';
  return 'netting';
}

export function createTrade(env, OX) {
  const g = () => env.g() || {};
  const t = (key, params) => { try { return env.t(key, params || {}); } catch { return key; } };
  const safe = (fn, dflt) => { try { const v = fn(); return v === undefined ? dflt : v; } catch { return dflt; } };
  const QO = () => g().QO || {};
  const API = () => g().VLT_API;
  const OT = () => g().VLT_OT || {};
  const I = () => g().VLT_INTENT;
  const ACCT = () => g().VLT_ACCT || null;
  const code = (c, p) => OX.codeText(c, p);
  const authed = () => safe(() => env.authed(), false);

  const T = {
    accounts: [], active: 'main', positions: [], orders: [], triggers: [], prefs: {}, pmBlockers: [],
  };
  const SETTINGS_KEY = 'vlt.pro.settings.v1';
  const readSettings = () => {
    const out = { oneClick: false, confirm: true, hints: true };
    const raw = safe(() => env.store.get(SETTINGS_KEY), null);
    if (raw) {
      const v = safe(() => JSON.parse(raw), null);
      if (v && typeof v === 'object' && !Array.isArray(v)) Object.assign(out, v);
    }
    return out;
  };
  T.settings = readSettings();
  OX.saveSettings = () => { safe(() => env.store.set(SETTINGS_KEY, JSON.stringify(T.settings))); };
  OX.reloadSettings = () => { T.settings = readSettings(); return T.settings; };
  const mi = { mode: 'netting', allowed: ['netting'], switchTo: {}, version: null, loaded: false, supported: null, acc: 'main', reloading: false };

  // ---- reporting ----
  T.toast = (text, tone, extra) => OX.emit('toast', { text, tone: tone || 'muted', ...(extra || {}) });
  OX.toast = T.toast;
  T.fail = (msg, field) => {
    T.toast(msg, 'signal');
    OX.emit('reject', { msg, field });
    return { ok: false, msg };
  };
  T.errText = (e) => {
    const M = g().VLT_MSG;
    const known = M && typeof M.classify === 'function' ? safe(() => M.classify(e), null) : null;
    if (known) return code(known.code, known.params);
    if (e && e.notSent === true && e.message) return e.message;
    const unknown = !!e && (e.unknown === true || safe(() => I().isUnknown(e), false));
    if (unknown) return code('outcome_unknown');
    const raw = (e && e.message) || String(e || '');
    const friendly = typeof OT().friendlyOrderError === 'function' ? safe(() => OT().friendlyOrderError(raw), raw) : raw;
    const fromError = M && typeof M.fromError === 'function' ? safe(() => M.fromError(e, friendly || undefined), '') : '';
    return fromError || friendly || code('generic');
  };
  OX.errText = T.errText;

  // ---- accounts and mode ----
  const accModes = new Map();
  T.acc = (id = T.active) => T.accounts.find((a) => a.id === id) || null;
  function buildAccounts() {
    const A = ACCT();
    const rows = (safe(() => A.rows(), []) || []).filter((r) => r && String(r.status).toLowerCase() !== 'closed');
    const list = rows.map((r) => {
      const main = r.kind === 'main' || r.account_id == null;
      return {
        id: main ? 'main' : String(r.account_id), name: safe(() => A.name(r), r.label || ''), kind: r.kind || (main ? 'main' : 'sub'),
        kindLbl: safe(() => A.kindLabel(r), ''), readOnly: !!safe(() => A.readOnly(r), false), windDown: !!safe(() => A.windDown(r), false),
        equity: Number.isFinite(Number(r.equity)) ? Number(r.equity) : null, mode: null,
      };
    }).map((a) => {
      if (accModes.has(a.id)) a.mode = accModes.get(a.id);
      return a;
    });
    if (!list.some((a) => a.id === 'main')) list.unshift({ id: 'main', name: t('pro.acct.main'), kind: 'main', kindLbl: t('pro.acct.main'), readOnly: false, windDown: false, equity: null, mode: null });
    T.accounts = list;
    const sel = safe(() => A.selected(), null);
    const next = sel && list.some((a) => a.id === String(sel)) ? String(sel) : 'main';
    const changed = next !== T.active;
    T.active = next;
    // A mode loaded for another account says nothing about this one.
    if (changed && mi.acc !== next) mi.loaded = false;
    if (changed && !mi.loaded && authed()) T.loadMode();
  }
  T.buildAccounts = buildAccounts;
  T.setActive = (id) => {
    safe(() => ACCT().select(id === 'main' ? null : id));
    T.active = T.accounts.some((a) => a.id === id) ? id : 'main';
    T.positions = [];
    T.orders = [];
    T.triggers = [];
    if (Array.isArray(T.history)) T.history = [];
    if (Array.isArray(T.fills)) T.fills = [];
    if (T.hist && typeof T.hist === 'object') T.hist.loaded = false;
    mi.loaded = false;
    // The account module's change notice may have started this load already.
    if (!(mi.reloading && loadingFor === T.active)) T.loadMode();
    OX.emit('trade');
  };
  let accModesAt = -Infinity;
  let accModesBusy = false;
  T.loadAccountModes = async (force) => {
    if (!authed() || accModesBusy || (!force && env.now() - accModesAt < 60000)) return;
    accModesBusy = true;
    accModesAt = env.now();
    try {
      for (const a of T.accounts.filter((x) => x.id !== 'main' && !x.readOnly && !x.windDown)) {
        for (let i = 0; i < 3; i++) {
          try {
            const r = await API().futuresAccount({ account: a.id });
            const m = r && r.position_mode != null ? normMode(r.position_mode) : null;
            accModes.set(a.id, m);
            a.mode = m;
            break;
          } catch {
            if (i < 2) await new Promise((res) => env.setTimeout(res, 700));
          }
        }
      }
    } finally {
      accModesBusy = false;
    }
    OX.emit('accmodes');
  };
  T.PM_WAIT_MS = PM_WAIT_MS;
  T.modeOf = () => mi.mode;
  T.modeInfo = () => ({ ...mi, allowed: mi.allowed.slice(), switchTo: { ...mi.switchTo } });
  T.hedge = () => mi.mode === 'hedge';
  T.multi = () => mi.mode === 'multi';
  OX.pmLabel = (m) => t('pro.pm.' + normMode(m));
  const BLOCKERS = {
    position_mode_open_positions: ['pro.pmb.openPositions', 'closeall', 'pro.pmb.closeAll'],
    position_mode_open_orders: ['pro.pmb.openOrders', 'cancelall', 'pro.pmb.cancelOrders'],
    position_mode_account_tpsl_active: ['pro.pmb.accountTpsl', 'atpsl', 'pro.pmb.accountTpslAction'],
    position_mode_bonus_held: ['pro.pmb.bonus'],
    position_mode_copy_managed: ['pro.pmb.copyManaged'],
    position_mode_copy_unsupported: ['pro.pmb.copyUnsupported'],
    position_mode_not_allowed: ['pro.pmb.notAllowed'],
  };
  // What keeps the account from switching mode, and the repair it offers.
  OX.pmBlocker = (b) => {
    const c = String((b && b.code) || '');
    const d = BLOCKERS[c];
    if (!d) return { code: c, text: String((b && b.message) || c), action: null };
    let text = t(d[0], { n: b.count != null ? b.count : '' });
    // Without a count the empty brackets go.
    if (b.count == null) text = text.replace(/\s*[(（][\u2066-\u2069\s]*[)）]/g, '');
    return { code: c, text, action: d[1] ? { id: d[1], label: t(d[2]) } : null };
  };
  let modeWait = null;
  let loadingFor = null;
  let modeRound = 0;
  T.loadMode = () => {
    const acc = T.active;
    const round = ++modeRound;
    loadingFor = acc;
    mi.reloading = true;
    const p = (async () => {
      try {
        const r = await API().positionMode();
        if (acc !== T.active) return;
        const allowed = Array.isArray(r && r.allowed_modes) && r.allowed_modes.length ? r.allowed_modes : [(r && (r.position_mode || r.mode)) || 'netting'];
        const sw = {};
        for (const [k, v] of Object.entries((r && r.switch_to) || {})) sw[normMode(k)] = v;
        Object.assign(mi, { mode: normMode(r && (r.position_mode || r.mode)), version: (r && r.position_mode_version) ?? null, allowed: [...new Set(allowed.map(normMode))], switchTo: sw, loaded: true, supported: true, acc });
        OX.emit('posmode', T.modeInfo());
        T.rebuild(true);
      } catch (e) {
        if (acc !== T.active) return;
        Object.assign(mi, { mode: 'netting', allowed: ['netting'], switchTo: {}, loaded: true, acc });
        if (e && e.status === 404) mi.supported = false;
        OX.emit('posmode', T.modeInfo());
      } finally {
        if (round === modeRound) mi.reloading = false;
      }
    })();
    modeWait = p;
    return p;
  };
  T.setPosMode = async (mode) => {
    const a = T.acc();
    if (a && a.readOnly) return T.fail(code('copy_account'));
    try {
      const r = await API().setPositionMode(mode);
      mi.mode = normMode((r && (r.to || r.mode)) || mode);
      mi.switchTo = {};
      T.pmBlockers = [];
      OX.emit('posmode', T.modeInfo());
      T.toast(t('pro.trade.posMode', { m: OX.pmLabel(mi.mode) }));
      await T.loadMode();
      T.refresh();
      return { ok: true, r };
    } catch (e) {
      let blockers = e && e.data && Array.isArray(e.data.blockers) ? e.data.blockers : null;
      if (!blockers && e && e.data && typeof e.data.error === 'string' && e.data.error.startsWith('{')) blockers = safe(() => JSON.parse(e.data.error).blockers, null);
      T.loadMode();
      const msg = T.errText(e);
      blockers = (Array.isArray(blockers) ? blockers : []).filter((b) => b && typeof b === 'object').map((b) => ({ code: String(b.code || ''), count: b.count != null ? Number(b.count) : null, message: b.message != null ? String(b.message) : '' }));
      T.pmBlockers = blockers;
      if (!blockers.length) return { ...T.fail(msg), blockers: [] };
      return { ok: false, blockers, msg };
    }
  };

  const errCode = (e) => {
    const d = e && e.data;
    if (d && typeof d === 'object') {
      if (d.code) return String(d.code);
      if (Array.isArray(d.errors) && typeof d.errors[0] === 'string') return d.errors[0];
    }
    return e && e.code ? String(e.code) : '';
  };

  // ---- preferences ----
  const prefKey = (sym) => T.active + ':' + (OX.sym[sym] ? OX.sym[sym].rid : sym);
  T.pref = (sym) => {
    const v = OX.sym[sym];
    if (!v) return { lev: 20, mode: 'cross', loaded: false };
    const k = prefKey(sym);
    if (!T.prefs[k]) {
      T.prefs[k] = { lev: Math.min(20, v.lev), mode: 'cross', loaded: false };
      if (authed()) {
        Promise.resolve(safe(() => API().futuresPreference(v.rid), null)).then((r) => {
          if (!r || !T.prefs[k]) return;
          if (Number(r.leverage) > 0) T.prefs[k].lev = Math.round(Number(r.leverage));
          if (r.margin_mode) T.prefs[k].mode = String(r.margin_mode).toLowerCase();
          T.prefs[k].loaded = true;
          OX.emit('prefs', sym);
        }, () => {});
      }
    }
    return T.prefs[k];
  };
  T.setLev = async (sym, lev) => {
    const p = T.pref(sym);
    const old = p.lev;
    p.lev = lev;
    OX.emit('prefs', sym);
    try {
      const r = await API().setLeverage(OX.sym[sym].rid, lev);
      const added = Number(r && r.margin_added);
      if (added > 0) {
        T.toast(t('pro.trade.levMargin', { lev, amt: OX.fmt(added, added < 1 ? 4 : 2), cur: String((r && r.currency) || 'USDT').toUpperCase() }));
        T.refresh();
        safe(() => g().VLT_LIVE.hydratePositions());
      } else T.toast(t('pro.trade.lev', { m: sym, lev }));
      return true;
    } catch (e) {
      p.lev = old;
      OX.emit('prefs', sym);
      const c = errCode(e);
      const ps = (e && e.data && e.data.params) || (e && e.params) || {};
      const amt = (k) => (Number.isFinite(Number(ps[k])) && ps[k] !== null && ps[k] !== '' ? Number(ps[k]).toFixed(2) : '\u2014');
      const cur = String(ps.currency || 'USDT').toUpperCase();
      let msg;
      if (c === 'leverage_lower_insufficient_available' || c === 'leverage_lower_not_covered') {
        const params = { lev, required: amt('required'), available: amt('available'), holds: amt('holds'), cur };
        const own = t(c === 'leverage_lower_not_covered' ? 'pro.trade.levNotCovered' : 'pro.trade.levNoAvailable', params);
        const M = g().VLT_MSG;
        msg = (typeof M === 'function' && safe(() => M(c, params, own), null)) || own;
      } else msg = T.errText(e);
      T.fail(msg);
      return false;
    }
  };
  T.setMode = async (sym, mode) => {
    if (mode === 'isolated' && mi.mode !== 'netting') return T.fail(code('isolated_not_supported_in_mode'));
    const p = T.pref(sym);
    const old = p.mode;
    p.mode = mode;
    OX.emit('prefs', sym);
    try {
      await API().setMarginMode(OX.sym[sym].rid, mode);
      T.toast(t('pro.trade.marginMode', { m: sym, mode: OX.modeLabel(mode) }));
      return { ok: true };
    } catch (e) {
      p.mode = old;
      OX.emit('prefs', sym);
      return T.fail(T.errText(e));
    }
  };

  // ---- sizes and prices ----
  T.toQty = (v, size) => Number(size) * v.cs;
  T.toSize = (v, qty) => Number(qty) / v.cs;
  T.roundSize = (v, x) => OX.roundSize(v, x);
  T.roundPx = (v, price, dir) => {
    const r = Number(price) / v.tick;
    const n = dir === 'down' ? Math.floor(r + 1e-9) : dir === 'up' ? Math.ceil(r - 1e-9) : Math.round(r);
    return Number((n * v.tick).toFixed(v.d));
  };
  T.kindAt = (sym, side, price) => {
    const last = OX.px(OX.sym[sym]);
    if (side > 0) return Number(price) < last ? 'limit' : 'stop';
    return Number(price) > last ? 'limit' : 'stop';
  };
  T.roundOrderPx = (sym, side, price, kind) => {
    const v = OX.sym[sym];
    const k = kind || T.kindAt(sym, side, price);
    return T.roundPx(v, price, k === 'limit' ? (side > 0 ? 'down' : 'up') : null);
  };

  // ---- positions and orders ----
  const num = (v) => (v === null || v === undefined || v === '' || !Number.isFinite(Number(v)) ? null : Number(v));
  const viewOfRid = (rid) => OX.byRid[String(rid)] || null;
  function posView(p) {
    const v = viewOfRid(p.market_id);
    if (!v || !(Number(p.size) > 0)) return null;
    const pmode = p.position_mode ? normMode(p.position_mode) : mi.mode;
    const multi = pmode === 'multi' && p.position_id != null;
    const legs = safe(() => OT().legs(p, QO().openOrders), { whole: {}, tp: [], sl: [], trail: [] }) || { whole: {}, tp: [], sl: [], trail: [] };
    const lvl = (k, rec) => {
      if (multi && rec && typeof rec === 'object') return num(rec.price ?? rec.trigger_price);
      if (legs.whole && legs.whole[k]) return legs.whole[k].trig;
      return num(rec) > 0 ? num(rec) : null;
    };
    const pnl = num(p.unrealized_pnl);
    const im = num(p.isolated_margin) > 0 ? num(p.isolated_margin) : num(p.initial_margin);
    return {
      id: multi ? 'pid:' + p.position_id : p.market_id + ':' + p.side,
      pid: p.position_id != null ? String(p.position_id) : null, pmode, raw: p, rid: v.rid, sym: v.sym,
      side: String(p.side).toLowerCase() === 'short' ? -1 : 1, qty: Number(p.size), size: Number(p.size) / v.cs,
      entry: num(p.entry_price), sl: lvl('sl', p.stop_loss), tp: lvl('tp', p.take_profit),
      trail: legs.whole && legs.whole.trail ? legs.whole.trail.trail : null, legs,
      stopOut: num(p.stop_out_price) > 0 ? num(p.stop_out_price) : null,
      partial: (legs.tp || []).length + (legs.sl || []).length, opened: msOf(p.opened_at), swap: num(p.funding_fee),
      pnl, liq: num(p.liquidation_price) || null, be: num(p.break_even_price),
      mark: num(p.mark_price), lev: num(p.leverage) || 1, mode: String(p.margin_mode || 'cross').toLowerCase(),
      im, roe: im > 0 && pnl != null ? (pnl / im) * 100 : null,
    };
  }
  function orderView(o, positions) {
    const v = viewOfRid(o.market_id);
    if (!v) return null;
    const type = safe(() => OT().canon(o.order_type), String(o.order_type || '')) || String(o.order_type || '');
    const kind = KIND[type] || 'limit';
    const sideRaw = String(o.side_raw || o.side).toLowerCase();
    const qty = Number(o.qty ?? o.quantity) || 0;
    const filled = Number(o.filled ?? o.filled_quantity) || 0;
    const px = num(o.price);
    const stop = num(o.stop_price);
    const closeLeg = truthy(o.close_on_trigger) && truthy(o.reduce_only);
    const posSide = o.position_side || (sideRaw === 'sell' ? 'long' : 'short');
    const owner = o.position_id != null && positions.has('pid:' + o.position_id) ? true : positions.has(o.market_id + ':' + posSide);
    return {
      id: String(o.id), raw: o, rid: v.rid, sym: v.sym, side: sideRaw === 'sell' ? -1 : 1, kind, closeLeg, qty,
      size: (qty - filled) / v.cs, filled: filled / v.cs,
      price: kind === 'limit' ? px : stop != null ? stop : px,
      limit: kind === 'stop_limit' || kind === 'tp_limit' ? px : null, stop, trail: num(o.trail_amount),
      leg: o.position_side || null, pid: o.position_id != null ? String(o.position_id) : null, intent: o.intent || null,
      reduceOnly: truthy(o.reduce_only), postOnly: truthy(o.post_only), created: msOf(o.time ?? o.created_at) || 0,
      editable: false, asLevel: closeLeg && owner,
    };
  }
  let sig = '';
  let posSyms = '';
  T.rebuild = (forced) => {
    const ps = (safe(() => QO().positions, []) || []).map(posView).filter(Boolean);
    const keys = new Set(ps.map((p) => p.id));
    const all = (safe(() => QO().openOrders, []) || []).filter((o) => o && o._futures !== false).map((o) => orderView(o, keys)).filter(Boolean);
    for (const o of all) o.editable = !o.asLevel && EDITABLE.has(o.kind);
    const newest = (a, b) => b.created - a.created;
    T.positions = ps;
    T.orders = all.filter((o) => !o.asLevel).sort(newest);
    T.triggers = mi.mode === 'netting' ? [] : all.filter((o) => o.asLevel).sort(newest);
    const wb = safe(() => QO().walletBreakdown, {}) || {};
    const s = JSON.stringify([ps.map((p) => [p.id, p.qty, p.entry, p.sl, p.tp, p.trail, p.liq, p.partial]), T.orders.map((o) => [o.id, o.qty, o.price, o.filled]), T.triggers.map((o) => o.id), wb.futures, wb.bonus, wb.usedMargin, wb.availableToOpen, T.active, T.accounts.length]);
    if (s !== sig || forced) { sig = s; OX.emit('trade'); }
    const syms = ps.map((p) => p.sym).sort().join(',');
    if (syms !== posSyms) { posSyms = syms; OX.emit('defaults'); }
    // The account record tells of a mode switched elsewhere.
    const live = wb.acctRaw && wb.acctRaw.position_mode;
    if (live != null && mi.loaded && !mi.reloading && authed() && normMode(live) !== mi.mode) T.loadMode();
  };
  T.orderRows = () => (T.triggers.length ? [...T.orders, ...T.triggers].sort((a, b) => b.created - a.created) : T.orders);
  T.find = (id) => T.positions.find((p) => p.id === id) || null;
  T.posOf = (sym) => T.positions.filter((p) => p.sym === sym);

  T.pnlOf = (p) => {
    if (!p) return null;
    const m = OX.mark(OX.sym[p.sym]);
    if (m > 0 && p.entry > 0) return (m - p.entry) * p.qty * p.side;
    return p.pnl;
  };
  T.liqOf = (p) => {
    if (!p) return null;
    if (p.pmode === 'multi') return p.stopOut;
    if (mi.mode === 'hedge') {
      const other = T.positions.find((x) => x.sym === p.sym && x.side === -p.side);
      if (other && other.qty > p.qty + EPS) return null;
    }
    return p.liq;
  };

  // ---- sizes, margin and fees of a ticket ----
  const sizeKey = (v) => 'vlt.pro.size.' + v.rid;
  T.sizeFor = (sym) => {
    const v = OX.sym[sym];
    if (!v) return 0;
    const s = Number(safe(() => env.store.get(sizeKey(v)), null));
    return s + EPS >= v.min ? T.roundSize(v, s) : v.min;
  };
  T.saveSize = (sym, size) => {
    const v = OX.sym[sym];
    if (!v) return;
    const s = T.roundSize(v, size);
    const old = Number(safe(() => env.store.get(sizeKey(v)), null)) || 0;
    safe(() => env.store.set(sizeKey(v), String(s)));
    if (Math.abs(s - old) > EPS) OX.emit('sizes', sym);
  };
  T.quickSizes = (v) => {
    const out = [];
    for (const k of [1, 10, 100]) {
      const s = T.roundSize(v, v.min * k);
      if (v.max > 0 && s > v.max + EPS) continue;
      if (!out.some((x) => Math.abs(x - s) < EPS)) out.push(s);
    }
    return out;
  };
  T.notional = (v, size, price) => T.toQty(v, size) * (Number(price) > 0 ? Number(price) : OX.px(v) || 0);
  T.marginFor = (v, size, price, lev) => T.notional(v, size, price) / (Number(lev) > 0 ? Number(lev) : T.pref(v.sym).lev || 1);
  T.lockFor = (v, size, side, kind, price, lev) => {
    const SU = g().VLT_SU;
    const mark = OX.mark(v);
    const qty = T.toQty(v, size);
    const L = Number(lev) > 0 ? Number(lev) : T.pref(v.sym).lev || 1;
    if (SU && typeof SU.engineLock === 'function' && mark > 0 && qty > 0) {
      const limit = kind === 'limit' && Number(price) > 0 ? Number(price) : 0;
      const r = safe(() => SU.engineLock({ side: side > 0 || side === 'buy' ? 'buy' : 'sell', kind: kind === 'limit' ? 'limit' : 'market', limit, mark, lev: L, taker: v.taker, tick: v.tick, sellMax: false }, qty), null);
      if (r && Number(r.lock) > 0) return Number(r.lock);
    }
    return T.marginFor(v, size, price, L);
  };
  T.feeFor = (v, size, price, maker) => T.notional(v, size, price) * (maker ? v.maker : v.taker);

  // ---- account figures ----
  T.metrics = () => {
    const wb = safe(() => QO().walletBreakdown, null);
    if (!wb || !wb._live) {
      return { live: false, balance: null, bonus: null, own: null, upnl: null, equity: null, margin: null, orderMargin: null, free: null, withdrawable: null, usedPct: null, count: null };
    }
    const n = (x) => (Number.isFinite(Number(x)) ? Number(x) : 0);
    const balance = n(wb.futures);
    const bonus = n(wb.bonus);
    const upnl = n(wb.unrealizedPnl);
    const equity = balance + upnl;
    const margin = n(wb.usedMargin);
    return {
      live: true, balance, bonus, own: balance - bonus, upnl, equity, margin, orderMargin: n(wb.orderMargin),
      free: wb.availableToOpen != null ? n(wb.availableToOpen) : n(wb.futuresAvailable), withdrawable: n(wb.futuresWithdrawable),
      usedPct: equity > 0 ? Math.min(100, (margin / equity) * 100) : null, count: T.positions.length,
    };
  };

  // ---- what an order would do ----
  const amount = (v, x) => OX.fmt(x, v.lot ? Math.max(2, v.sizeDec) : v.sizeDec);
  const sideLow = (side) => t(side > 0 ? 'pro.eff.long' : 'pro.eff.short');
  T.effect = (sym, side, size) => {
    const v = OX.sym[sym];
    if (!v) return null;
    const s = Number(size) || 0;
    const u = v.unit;
    const mine = T.posOf(sym);
    if (mi.mode === 'multi') {
      const n = mine.length;
      return { kind: 'open', text: t('pro.eff.ticket', { side: sideLow(side), a: amount(v, s), u }) + (n ? t('pro.eff.ticketsOpen', { n }) : '') };
    }
    const same = mine.find((p) => p.side === (side > 0 ? 1 : -1));
    const other = mine.find((p) => p.side === (side > 0 ? -1 : 1));
    if (same) return { kind: 'add', text: t('pro.eff.add', { side: sideLow(side), a: amount(v, same.size), b: amount(v, same.size + s), u }) };
    if (mi.mode === 'hedge') {
      if (other) return { kind: 'open', text: t('pro.eff.openBeside', { side: sideLow(side), a: amount(v, s), u, other: sideLow(-side) }) };
      return { kind: 'open', text: t('pro.eff.open', { side: sideLow(side), a: amount(v, s), u }) };
    }
    if (!other) return { kind: 'open', text: t('pro.eff.open', { side: sideLow(side), a: amount(v, s), u }) };
    const ps = sideLow(other.side);
    if (s < other.size - EPS) return { kind: 'reduce', text: t('pro.eff.reduce', { side: ps, a: amount(v, other.size), b: amount(v, other.size - s), u }) };
    if (Math.abs(s - other.size) <= EPS) return { kind: 'close', text: t('pro.eff.close', { side: ps, a: amount(v, other.size), u }) };
    return { kind: 'flip', text: t('pro.eff.flip', { side: ps, a: amount(v, other.size), side2: sideLow(side), b: amount(v, s - other.size), u }) };
  };

  // ---- two-way summaries ----
  T.hedgedWith = (p) => (p && mi.mode === 'hedge' ? T.positions.find((x) => x.sym === p.sym && x.side === -p.side) || null : null);
  OX.hedgedWith = T.hedgedWith;
  OX.ticketTag = (p) => (p && p.pmode === 'multi' && p.pid ? '#' + p.pid : '');
  OX.hedgeLines = () => {
    if (mi.mode !== 'hedge') return [];
    const out = [];
    const seen = new Set();
    for (const p of T.positions) {
      if (seen.has(p.sym)) continue;
      const long = T.positions.find((x) => x.sym === p.sym && x.side > 0);
      const short = T.positions.find((x) => x.sym === p.sym && x.side < 0);
      if (!long || !short) continue;
      seen.add(p.sym);
      const v = OX.sym[p.sym];
      const a = Math.min(long.size, short.size);
      const la = amount(v, long.size);
      const sa = amount(v, short.size);
      if (la === sa) out.push(code('hedged_flat', { m: p.sym, a: amount(v, a) }));
      else out.push(code('hedged_net', { m: p.sym, a: amount(v, a), side: OX.sideW(long.size > short.size ? 1 : -1), n: amount(v, Math.abs(long.size - short.size)) }));
    }
    return out;
  };

  // ---- refresh ----
  let gen = 0;
  const posSig = () => JSON.stringify((safe(() => QO().positions, []) || []).map((p) => [p.position_id, p.market_id, p.side, p.size, p.entry_price]));
  T.refresh = () => {
    const mine = ++gen;
    const before = posSig();
    const reload = () => safe(() => g().VLT_LIVE.hydrateAccount());
    reload();
    for (const ms of [500, 1500, 4000]) env.setTimeout(() => { if (mine === gen && posSig() === before) reload(); }, ms);
  };

  // ---- guard ----
  T.guard = (sym) => {
    if (!authed()) return code('sign_in_required');
    if (!OX.online) return code('offline');
    const a = T.acc();
    if (a && a.readOnly) return code('copy_account');
    const v = OX.sym[sym];
    if (!v) return code('market_required');
    if (v.disabled) return code('market_disabled', { m: sym });
    if (!OX.isOpen(v)) return code('market_closed', { m: sym, t: OX.closedTxt(v) });
    return null;
  };

  // ---- placing ----
  const sideWord = (buy, reduce) => (reduce ? t(buy ? 'pro.side.closeShort' : 'pro.side.closeLong') : t(buy ? 'pro.side.long' : 'pro.side.short'));
  const TAKEN_NOT = new Set(['rejected', 'cancelled', 'canceled', 'expired']);
  async function place(sym, side, size, price, type, opts, retried) {
    const o = opts || {};
    const refusal = T.guard(sym);
    if (refusal) return T.fail(refusal);
    if (!mi.loaded && mi.supported !== false) {
      if (retried) return T.fail(code('mode_unknown'));
      await Promise.race([modeWait || T.loadMode(), new Promise((r) => env.setTimeout(r, PM_WAIT_MS))]);
      return place(sym, side, size, price, type, opts, true);
    }
    const v = OX.sym[sym];
    const s = OX.roundSize(v, size);
    if (!(s + EPS >= v.min)) return T.fail(OX.minMsg(v), 'size');
    if (v.max > 0 && s > v.max + EPS) return T.fail(code('size_above_max', { a: OX.sizeTxt(v, v.max) }), 'size');
    const kind = type === 'auto' ? T.kindAt(sym, side, price) : type;
    const otype = TYPE[kind] || 'market';
    const tif = otype === 'limit' && (o.tif === 'ioc' || o.tif === 'fok') ? o.tif : 'gtc';
    const buy = side > 0;
    const pref = T.pref(sym);
    const trig = safe(() => g().VLT_TPSL.pref(), { by: 'mark' }) || { by: 'mark' };
    const desc = {
      market_id: v.rid, side: buy ? 'buy' : 'sell', type: otype, tif, qty: T.toQty(v, s),
      price: otype === 'limit' ? price : otype === 'stop_limit' || otype === 'take_profit_limit' ? o.limit : undefined,
      stop: /^(stop|take_profit)_/.test(otype) ? price : undefined, trail: otype === 'trailing_stop' ? o.trail : undefined,
      reduceOnly: !!o.reduceOnly, postOnly: otype === 'limit' && tif === 'gtc' && !!o.postOnly, trig, leverage: pref.lev, margin_mode: pref.mode,
    };
    const bad = safe(() => OT().validateEntry(desc), null);
    if (bad) return T.fail(bad, 'price');
    const plain = otype === 'limit' || otype === 'market';
    const sl = plain && Number(o.sl) > 0 ? Number(o.sl) : null;
    const tp = plain && Number(o.tp) > 0 ? Number(o.tp) : null;
    if (sl || tp) {
      const top = OX.topNow(v);
      const ref = otype === 'limit' ? Number(price) : (buy ? top.ask : top.bid) || OX.px(v);
      if (sl && (ref - sl) * side <= 0) return T.fail(code('stop_wrong_side'), 'sl');
      if (tp && (tp - ref) * side <= 0) return T.fail(code('target_wrong_side'), 'tp');
      const by = trig.by || 'mark';
      const m = OX.market(v);
      const ps = buy ? 'long' : 'short';
      const tpBad = tp && safe(() => OT().firesAtOnce(m, ps, 'tp', tp, by), null);
      if (tpBad) return T.fail(tpBad, 'tp');
      const slBad = sl && safe(() => OT().firesAtOnce(m, ps, 'sl', sl, by), null);
      if (slBad) return T.fail(slBad, 'sl');
    }
    let body;
    try { body = OT().buildEntry(desc); } catch (e) { return T.fail(T.errText(e), 'price'); }
    body.client_order_id = o.cid || I().key('of');
    const reduce = !!o.reduceOnly;
    if (mi.mode !== 'netting') body.margin_mode = 'cross';
    if (mi.mode === 'hedge') body.position_side = reduce ? (buy ? 'short' : 'long') : (buy ? 'long' : 'short');
    let carried = false;
    if (mi.mode === 'multi') {
      if (o.positionId != null) { body.position_id = Number(o.positionId); body.reduce_only = true; } else if (reduce) return T.fail(code('multi_close_names_ticket'), 'reduce');
      else if (plain && (sl || tp)) {
        const f = safe(() => OT().trigFields(trig), {}) || {};
        if (tp) { body.take_profit = String(tp); body.tp_trigger_by = f.trigger_by || trig.by || 'mark'; }
        if (sl) { body.stop_loss = String(sl); body.sl_trigger_by = f.trigger_by || trig.by || 'mark'; }
        carried = true;
      }
    }
    const word = sideWord(buy, body.reduce_only === true);
    OX.emit('sending', { sym, on: true });
    T.toast(t('pro.trade.sending', { side: word, a: OX.sizeTxt(v, s), m: sym }));
    try {
      const order = await API().placeFuturesOrder(body);
      const st = String((order && order.status) || '').toLowerCase();
      const fq = Number(order && (order.filled_quantity ?? order.filled)) || 0;
      const fs = T.toSize(v, fq);
      const at = OX.price(order && order.avg_price, v.d);
      const tone = buy ? 'up' : 'down';
      if (st === 'filled') T.toast(t('pro.trade.filled', { side: word, a: OX.sizeTxt(v, fs), m: sym, px: at }), tone);
      else if (st === 'partially_filled' || (fq > 0 && fq < T.toQty(v, s) - EPS)) T.toast(t('pro.trade.partly', { a: OX.sizeTxt(v, fs), b: OX.sizeTxt(v, s), m: sym, px: at }), tone);
      else if (TAKEN_NOT.has(st)) T.toast(t('pro.trade.notFilled', { m: sym }), tone);
      else T.toast(t('pro.trade.placed', { side: word, a: OX.sizeTxt(v, s), m: sym }), tone);
      // A reduce-only leg acts on whatever position is there when it fires:
      // it goes out only for an entry the exchange took.
      const legs = [];
      if (!carried && !TAKEN_NOT.has(st) && (tp || sl)) {
        for (const [k, px] of [['tp', tp], ['sl', sl]]) {
          if (!px) continue;
          const leg = {
            market_id: v.rid, side: buy ? 'sell' : 'buy', order_type: k === 'tp' ? 'take_profit_market' : 'stop_market',
            quantity: body.quantity, stop_price: String(px), reduce_only: true, close_on_trigger: true,
            leverage: body.leverage, margin_mode: body.margin_mode, client_order_id: I().derive(body.client_order_id, k),
            ...(safe(() => OT().trigFields(trig), {}) || {}),
          };
          if (mi.mode === 'hedge') leg.position_side = body.position_side;
          legs.push(API().placeFuturesOrder(leg).then((r) => r, (e) => {
            T.toast(t('pro.trade.legNotSet', { kind: t(k === 'tp' ? 'pro.trade.takeProfit' : 'pro.trade.stopLoss'), e: T.errText(e) }), 'signal');
            return null;
          }));
        }
      }
      T.refresh();
      return { ok: true, order, legs: Promise.all(legs) };
    } catch (e) {
      return T.fail(T.errText(e));
    } finally {
      OX.emit('sending', { sym, on: false });
    }
  }
  T.market = (sym, side, size, opts) => place(sym, side, size, null, 'market', opts);
  T.pending = (sym, side, size, price, opts) => place(sym, side, size, price, (opts && opts.type) || 'auto', opts);

  // ---- cancelling ----
  T.cancel = async (id, quiet) => {
    const o = T.orderRows().find((x) => x.id === String(id));
    if (!o) return { ok: false };
    try {
      await API().cancelFuturesOrder(o.id);
      if (!quiet) T.toast(t('pro.trade.cancelled', { m: o.sym }));
      return { ok: true };
    } catch (e) {
      return T.fail(T.errText(e));
    }
  };
  T.cancelAll = async (sym) => {
    const list = T.orders.filter((o) => !sym || o.sym === sym);
    const done = await Promise.all(list.map((o) => T.cancel(o.id, true)));
    const n = done.filter((r) => r.ok).length;
    T.toast(t('pro.trade.cancelledN', { n }));
    return n;
  };

  // ---- moving an order ----
  // The old order is gone (filled or triggered) rather than still resting.
  const gone = (e) => !!e && (e.status === 404 || /not[_ ]open|not[_ ]found/i.test(String((e && e.message) || '') + ' ' + JSON.stringify((e && e.data) || '')));
  T.modifyOrder = async (id, { price, limit } = {}) => {
    const o = T.orders.find((x) => x.id === String(id) && x.editable);
    if (!o) return { ok: false };
    const v = OX.sym[o.sym];
    const r = o.raw;
    const type = safe(() => OT().canon(r.order_type), r.order_type);
    const left = o.qty - (Number(r.filled ?? r.filled_quantity) || 0);
    if (!(left > EPS)) return T.fail(code('order_gone_filled'));
    const newPx = price != null ? T.roundPx(v, price, o.kind === 'limit' ? (o.side > 0 ? 'down' : 'up') : null) : o.price;
    const pref = T.pref(o.sym);
    const cross = r.position_side || r.position_id != null || mi.mode !== 'netting';
    const bodyAt = (px, lim, tag) => {
      const b = {
        market_id: o.rid, side: o.side > 0 ? 'buy' : 'sell', order_type: type, quantity: String(left), reduce_only: o.reduceOnly,
        leverage: pref.lev, margin_mode: cross ? 'cross' : pref.mode, client_order_id: I().key(tag),
      };
      if (r.position_side) b.position_side = r.position_side;
      if (r.position_id != null) b.position_id = Number(r.position_id);
      if (o.kind === 'limit') {
        b.price = String(px);
        if (o.postOnly) b.post_only = true;
      } else {
        b.stop_price = String(px);
        if (o.limit != null) b.price = String(lim != null ? lim : o.limit);
        b.trigger_by = r.trigger_by || 'mark';
        if (b.trigger_by === 'last') b.price_protect = r.price_protect !== false;
        if (truthy(r.close_on_trigger)) b.close_on_trigger = true;
      }
      return b;
    };
    const P = (b) => API().placeFuturesOrder(b);
    const X = () => API().cancelFuturesOrder(o.id);
    const moved = () => {
      T.toast(t('pro.trade.moved', { m: o.sym, px: OX.price(newPx, v.d) }));
      T.refresh();
      return { ok: true };
    };
    T.toast(t('pro.trade.replacing', { m: o.sym }));
    if (o.reduceOnly || truthy(r.close_on_trigger)) {
      // Protection first: the new order goes out before the old one goes.
      try {
        await P(bodyAt(newPx, limit, 'mv'));
      } catch (e1) {
        try { await X(); } catch { T.refresh(); return T.fail(code('order_gone_filled')); }
        try {
          await P(bodyAt(newPx, limit, 'mv'));
          return moved();
        } catch (e2) {
          const e = T.errText(e2);
          T.refresh();
          try {
            await P(bodyAt(o.price, o.limit, 'mr'));
            return T.fail(code('replace_kept', { e }));
          } catch {
            return T.fail(code('replace_failed', { e }));
          }
        }
      }
      try {
        await X();
      } catch (e) {
        if (!gone(e)) {
          T.refresh();
          const msg = code('replace_both_live', { m: o.sym });
          T.toast(msg, 'signal');
          return { ok: true, twoLive: true, msg };
        }
      }
      return moved();
    }
    try { await X(); } catch { T.refresh(); return T.fail(code('order_gone_filled')); }
    try {
      await P(bodyAt(newPx, limit, 'mv'));
      return moved();
    } catch (e) {
      T.refresh();
      return T.fail(code('replace_failed', { e: T.errText(e) }));
    }
  };

  // ---- closing and reversing ----
  T.close = async (id, size, { pct, limit } = {}) => {
    const p = T.find(id);
    if (!p) return { ok: false };
    if (!authed()) return T.fail(code('sign_in_required'));
    if (!OX.online) return T.fail(code('offline_close'));
    const v = OX.sym[p.sym];
    if (!OX.isOpen(v)) return T.fail(code('market_closed_close', { m: p.sym, t: OX.closedTxt(v) }));
    let part = null;
    if (size != null && Number(size) < p.size - EPS) {
      part = OX.roundSize(v, size);
      if (!(part + EPS >= v.min)) {
        const pc = pct != null ? pct : (Number(size) / p.size) * 100;
        return T.fail(OX.closeMsg(v, p, pc), 'size');
      }
    }
    const cid = I().key('cl');
    const raw = p.raw;
    const opp = p.side > 0 ? 'sell' : 'buy';
    const qty = part != null ? String(T.toQty(v, part)) : String(raw.size);
    const tie = (b) => {
      if (mi.mode === 'hedge') b.position_side = p.side > 0 ? 'long' : 'short';
      else if (mi.mode === 'multi' && p.pid) b.position_id = Number(p.pid);
      return b;
    };
    try {
      if (Number(limit) > 0) {
        const px = T.roundPx(v, limit);
        T.toast(t('pro.trade.closingLimit', { m: p.sym }));
        await API().placeFuturesOrder(tie({ market_id: p.rid, side: opp, order_type: 'limit', price: String(px), quantity: qty, reduce_only: true, margin_mode: String(raw.margin_mode || 'cross').toLowerCase(), leverage: raw.leverage, client_order_id: cid }));
        T.toast(t('pro.trade.closeLimitPlaced', { a: OX.sizeTxt(v, part != null ? part : p.size), m: p.sym, px: OX.price(px, v.d) }));
        T.refresh();
        return { ok: true, limit: true };
      }
      T.toast(t('pro.trade.closing', { m: p.sym }));
      let r;
      if (mi.mode === 'netting' || (mi.mode !== 'hedge' && !p.pid)) r = await API().closePosition(raw, { client_order_id: cid, quantity: part != null ? qty : undefined });
      else r = await API().placeFuturesOrder(tie({ market_id: p.rid, side: opp, order_type: 'market', quantity: qty, reduce_only: true, margin_mode: 'cross', leverage: raw.leverage, client_order_id: cid }));
      const at = OX.price(r && r.avg_price, v.d);
      T.toast(part != null ? t('pro.trade.closedPart', { a: OX.sizeTxt(v, part), m: p.sym, px: at }) : t('pro.trade.closed', { m: p.sym, px: at }));
      T.refresh();
      return { ok: true, order: r };
    } catch (e) {
      return T.fail(T.errText(e));
    }
  };
  T.reverse = async (id) => {
    const p = T.find(id);
    if (!p) return { ok: false };
    if (mi.mode !== 'netting') return T.fail(code('reverse_one_way_only'));
    const refusal = T.guard(p.sym);
    if (refusal) return T.fail(refusal);
    T.toast(t('pro.trade.reversing', { m: p.sym }));
    try {
      const r = await API().reversePosition(p.raw, { client_order_id: I().key('rv'), leverage: T.pref(p.sym).lev });
      T.toast(t('pro.trade.reversed', { m: p.sym, side: OX.sideW(-p.side) }), 'signal');
      T.refresh();
      return { ok: true, order: r };
    } catch (e) {
      return T.fail(T.errText(e));
    }
  };

  // ---- closing many, closing a pair ----
  T.closeBy = async (test) => {
    const list = T.positions.filter((p) => safe(() => !!test(p), false));
    if (!list.length) {
      T.toast(code('nothing_to_close'));
      return { c: 0 };
    }
    let c = 0;
    for (const p of list) {
      const r = await T.close(p.id);
      if (r && r.ok) c += 1;
    }
    T.toast(t('pro.trade.closedN', { n: c }));
    return { c };
  };
  T.closeByPair = async (a, b) => {
    const pa = T.find(a);
    const pb = T.find(b);
    if (!pa || !pb || !pa.pid || !pb.pid || pa.sym !== pb.sym || pa.side !== -pb.side) return T.fail(code('close_by_needs_pair'));
    const refusal = T.guard(pa.sym);
    if (refusal) return T.fail(refusal);
    T.toast(t('pro.trade.closing', { m: pa.sym }));
    try {
      const r = await API().closeByPositions(pa.pid, pb.pid);
      T.toast(t('pro.trade.closedByPair', { m: pa.sym }));
      T.refresh();
      return { ok: true, r };
    } catch (e) {
      return T.fail(T.errText(e));
    }
  };

  // ---- stop, target and trailing stop of a position ----
  // New protection is placed before the old is cancelled, so a position is
  // never left without its stop while it is being moved.
  T.setLevels = async (id, levels) => {
    const p = T.find(id);
    if (!p) return { ok: false };
    const want = levels || {};
    if (!authed()) return T.fail(code('sign_in_required'));
    const a = T.acc();
    if (a && a.readOnly) return T.fail(code('copy_account'));
    const v = OX.sym[p.sym];
    const m = OX.market(v);
    const tpsl = safe(() => g().VLT_TPSL.pref(), null) || { by: 'mark' };
    const by = tpsl.by || 'mark';
    const cid = I().key('ts');
    const has = (k) => Object.prototype.hasOwnProperty.call(want, k) && want[k] !== undefined;
    const near = (x, y) => x != null && y != null && Math.abs(x - y) < v.tick / 2;
    const posSide = p.side > 0 ? 'long' : 'short';
    const saving = () => T.toast(t('pro.trade.levelsSaving', { m: p.sym }));
    // The toast names what changed: one level set or removed by its name, a
    // stop with a target as both, any other mix as the levels updated.
    const setK = [];
    const removed = [];
    const SAVED = { sl: 'pro.trade.stopSaved', tp: 'pro.trade.targetSaved', trail: 'pro.trade.trailSaved' };
    const REMOVED = { sl: 'pro.trade.stopRemoved', tp: 'pro.trade.targetRemoved', trail: 'pro.trade.trailRemoved' };
    const savedKey = () => {
      if (!removed.length && setK.length === 1) return SAVED[setK[0]];
      if (!setK.length && removed.length === 1) return REMOVED[removed[0]];
      if (!removed.length && setK.length === 2 && setK.includes('sl') && setK.includes('tp')) return 'pro.trade.levelsSaved';
      return 'pro.trade.levelsUpdated';
    };
    const saved = () => { T.toast(t(savedKey(), { m: p.sym })); T.refresh(); return { ok: true }; };
    const failed = (e) => { T.refresh(); return T.fail(T.errText(e)); };

    if (p.pmode === 'multi' && p.pid) {
      if (has('trail') && want.trail !== null) return T.fail(code('multi_no_trailing'));
      const body = {};
      for (const [k, f, tb] of [['sl', 'stop_loss', 'sl_trigger_by'], ['tp', 'take_profit', 'tp_trigger_by']]) {
        if (!has(k)) continue;
        if (want[k] === null) { body[f] = null; if (p[k] != null) removed.push(k); }
        else {
          setK.push(k);
          const px = T.roundPx(v, want[k]);
          const bad = safe(() => OT().firesAtOnce(m, posSide, k, px, by), null);
          if (bad) return T.fail(bad, k);
          body[f] = String(px);
        }
        body[tb] = by;
      }
      if (!Object.keys(body).length) return { ok: true };
      saving();
      try {
        await API().positionTpsl(p.pid, body);
        return saved();
      } catch (e) {
        return failed(e);
      }
    }

    const raw = { ...p.raw };
    if (mi.mode === 'hedge') { raw.position_mode = 'hedge'; raw.margin_mode = 'cross'; } else if (raw.position_mode === 'hedge') raw.position_mode = mi.mode;
    const hedgeTie = (b) => {
      if (mi.mode === 'hedge') { b.position_side = posSide; b.margin_mode = 'cross'; }
      return b;
    };
    const wholeOf = (k) => ((p.legs && p.legs.wholeAll && p.legs.wholeAll[k]) || []).map((l) => l.id);
    const jobs = [];
    let stuck = 0;
    // An old leg that is gone already is fine; one still resting after its
    // replacement went out means two live orders, which the answer says.
    const replace = (body, olds) => async () => {
      await API().placeFuturesOrder(body);
      await Promise.all(olds.map((oid) => API().cancelFuturesOrder(oid).catch((e) => { if (!gone(e)) stuck += 1; })));
    };
    const drop = (olds) => async () => {
      await Promise.all(olds.map((oid) => API().cancelFuturesOrder(oid)));
    };
    for (const k of ['sl', 'tp']) {
      if (!has(k)) continue;
      const olds = wholeOf(k);
      if (want[k] === null) { if (olds.length) { jobs.push(drop(olds)); removed.push(k); } continue; }
      const px = T.roundPx(v, want[k]);
      const bad = safe(() => OT().firesAtOnce(m, posSide, k, px, by), null);
      if (bad) return T.fail(bad, k);
      if (near(px, k === 'sl' ? p.sl : p.tp)) continue;
      const body = hedgeTie(OT().legBody(raw, { kind: k, whole: true, trig: px, exec: 'market' }, tpsl));
      body.client_order_id = I().derive(cid, k);
      jobs.push(replace(body, olds));
      setK.push(k);
    }
    if (has('trail')) {
      const olds = wholeOf('trail');
      if (want.trail === null) { if (olds.length) { jobs.push(drop(olds)); removed.push('trail'); } } else {
        const d = Math.max(v.tick, T.roundPx(v, want.trail));
        if (!near(d, p.trail)) {
          const body = hedgeTie(OT().legBody(raw, { kind: 'trail', whole: true, trail: d }, tpsl));
          body.client_order_id = I().derive(cid, 'tr');
          jobs.push(replace(body, olds));
          setK.push('trail');
        }
      }
    }
    if (!jobs.length) return { ok: true };
    saving();
    try {
      await Promise.all(jobs.map((j) => j()));
    } catch (e) {
      return failed(e);
    }
    if (stuck) {
      T.refresh();
      const msg = code('replace_both_live', { m: p.sym });
      T.toast(msg, 'signal');
      return { ok: true, twoLive: true, msg };
    }
    return saved();
  };
  T.breakeven = (id) => {
    const p = T.find(id);
    if (!p) return Promise.resolve({ ok: false });
    return T.setLevels(id, { sl: p.be > 0 ? p.be : p.entry });
  };

  // ---- life ----
  // Signing in or out without a reload changes whose mode, preferences and
  // accounts these are: what was kept for the earlier session is dropped and
  // the new session's read again.
  let wasAuthed = false;
  T.authChanged = () => {
    const on = authed();
    if (on === wasAuthed) return;
    wasAuthed = on;
    T.prefs = {};
    accModes.clear();
    accModesAt = -Infinity;
    modeRound += 1;
    Object.assign(mi, { mode: 'netting', allowed: ['netting'], switchTo: {}, version: null, loaded: false, supported: null, acc: T.active, reloading: false });
    T.pmBlockers = [];
    buildAccounts();
    if (on) {
      T.loadMode();
      const A = ACCT();
      if (A && typeof A.list === 'function' && safe(() => A.supported(), null) !== false) {
        Promise.resolve(safe(() => A.list(), null)).then(() => { buildAccounts(); T.rebuild(true); }, () => {});
      }
    }
    T.rebuild(true);
    OX.emit('posmode', T.modeInfo());
    OX.emit('prefs');
  };
  let startedTrade = false;
  T.startTrade = () => {
    if (startedTrade) return;
    startedTrade = true;
    buildAccounts();
    T.rebuild(true);
    wasAuthed = authed();
    if (wasAuthed) T.loadMode();
    safe(() => ACCT().onChange(() => { buildAccounts(); T.rebuild(true); }));
    safe(() => g().VLT_AUTH.onChange(() => T.authChanged()));
    safe(() => g().VLT_I18N.onChange(() => { buildAccounts(); OX.emit('trade'); }));
  };
  return T;
}
