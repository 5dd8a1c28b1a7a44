// The account half of the live data: balances, futures wallet, stakes, open
// orders and positions in the market model, kept current from REST reads,
// private streams and order answers, with the completeness of the picture.
// The page (market model, operations, sub-accounts, sockets, timers) comes in
// through `env`; arrays of the model are emptied and refilled in place.

const OPEN = new Set(['open', 'pending', 'partiallyfilled', 'triggerpending', 'new']);
const HOLD_MS = 5000;
const EVENT_MS = 60000;
const REREAD_MS = 1200;
const READY_MS = 12000;
const ACCT_LIST_MS = 30000;
const EPS = 1e-12;
const PRIVATE = ['futures_position', 'futures_position_v2', 'futures_position_pnl', 'futures_order', 'liq_warning', 'futures_balance'];
const twin = (s) => s.replace(/^futures_/, 'futures_acct_');

const n = (v) => {
  if (v === null || v === undefined || v === '') return 0;
  const x = Number(v);
  return Number.isFinite(x) ? x : 0;
};
const yes = (v) => v === true || v === 'true';
const lc = (v) => String(v == null ? '' : v).toLowerCase();
export const isOpenStatus = (status) => OPEN.has(lc(status).replace(/_/g, ''));
const replaceAll = (arr, items) => { arr.length = 0; for (const x of items) arr.push(x); };
const TRIGGER_WORDS = /stop|take_profit|takeprofit|trailing/i;

export function shapePosition(raw, market, acct) {
  const r = raw || {};
  const m = market || {};
  const mid = String(r.market_id || '');
  const base = String(r.base_currency || m.base || mid.replace(/usdt?-perp.*$/i, '').replace(/usd-perp.*$/i, '')).toUpperCase();
  const fee = r.fee_paid === undefined || r.fee_paid === null || r.fee_paid === '' ? null : n(r.fee_paid);
  const size = n(r.size ?? r.quantity);
  const realized = n(r.realized_pnl);
  const liq = r.liquidation_price ?? r.liq_price;
  const p = {
    market_id: mid,
    base,
    quote: m.display_quote || m.quote || 'USDT',
    side: lc(r.side) || 'long',
    size,
    entry_price: n(r.entry_price ?? r.avg_entry_price),
    leverage: n(r.leverage) || 1,
    margin_mode: r.margin_mode || 'Cross',
    realized_pnl: realized,
    funding_fee: n(r.funding_fee),
    fee_paid: fee,
    opened_at: r.opened_at ?? null,
    user_uid: r.user_uid ?? null,
    mark_price: n(r.mark_price),
    unrealized_pnl: n(r.unrealized_pnl),
    margin_ratio: n(r.margin_ratio),
    break_even_price: n(r.break_even_price ?? r.break_even),
    isolated_margin: n(r.isolated_margin),
    initial_margin: n(r.initial_margin),
    maintenance_margin: n(r.maintenance_margin),
    position_id: r.position_id == null || r.position_id === '' ? null : String(r.position_id),
    position_side: r.position_side ?? null,
    position_mode: r.position_mode ?? null,
    ticket_order_id: r.ticket_order_id ?? null,
    take_profit: r.take_profit ?? null,
    stop_loss: r.stop_loss ?? null,
    stop_out_price: r.stop_out_price ?? null,
    liquidation_price: liq === undefined || liq === null || liq === '' ? null : n(liq),
    _acct: acct || 'main',
  };
  if (fee !== null) p._feeSig = size + '|' + realized;
  return p;
}

export function shapeOrder(raw, acct) {
  const r = raw || {};
  const side = lc(r.side);
  const mid = String(r.market_id || '');
  const created = r.created_at ?? r.updated_at ?? null;
  return {
    _acct: acct || 'main',
    id: String(r.id ?? r.uuid),
    _futures: true,
    market_id: mid,
    order_type: lc(r.order_type) || 'limit',
    side_raw: side === 'long' ? 'buy' : side === 'short' ? 'sell' : r.side,
    stop_price: r.stop_price ?? null,
    reduce_only: yes(r.reduce_only),
    trigger_by: lc(r.trigger_by) === 'last' ? 'last' : 'mark',
    price_protect: !(r.price_protect === false || r.price_protect === 'false'),
    close_on_trigger: yes(r.close_on_trigger),
    trail_amount: r.trail_amount ?? null,
    post_only: yes(r.post_only),
    position_side: r.position_side ?? null,
    position_id: r.position_id == null || r.position_id === '' ? null : String(r.position_id),
    intent: r.intent ?? null,
    position_mode: r.position_mode ?? null,
    time_in_force: lc(r.time_in_force ?? r.tif),
    market: mid.toUpperCase().replace(/-PERP$/, ' PERP'),
    side: side === 'long' || side === 'buy' ? 'buy' : 'sell',
    type: r.order_type ?? r.type,
    price: r.price ?? null,
    qty: r.quantity ?? r.origin_volume,
    filled: r.filled_quantity ?? r.executed_volume,
    status: r.status || 'open',
    created_at: created,
    time: timeMs(created),
    client_order_id: r.client_order_id ?? null,
  };
}

export function shapeSpotOrder(raw) {
  const r = raw || {};
  return {
    id: r.id,
    _futures: false,
    market: String(r.market || '').toUpperCase().replace(/(USDT|USD)$/, '/$1'),
    side: r.side,
    type: r.ord_type || r.type || 'limit',
    price: r.price,
    qty: r.origin_volume ?? r.volume,
    filled: r.executed_volume,
    status: r.state || 'open',
    created_at: r.created_at,
    time: timeMs(r.created_at),
  };
}

function timeMs(v) {
  if (v === null || v === undefined || v === '') return 0;
  if (typeof v === 'number') return v < 1e11 ? v * 1000 : v;
  if (/^\d+(\.\d+)?$/.test(String(v))) return timeMs(Number(v));
  const t = Date.parse(String(v));
  return Number.isFinite(t) ? t : 0;
}

export const posKey = (p) => (p.position_id != null && p.position_mode === 'multi' ? 'pid:' + p.position_id : p.market_id + ':' + p.side);

export function createAccountLive(env) {
  const now = () => env.now();
  const qo = () => env.qo();
  const api = () => env.api() || {};
  const acct = () => env.acct();
  const selected = () => { try { const a = acct(); return a && typeof a.selected === 'function' ? a.selected() || null : null; } catch { return null; } };
  const emit = () => { try { env.emit('vlt:live'); } catch { /* no listener */ } };
  const marketOf = (id) => ((qo().markets || []).find((m) => m && (m.id === id || m._rid === id)) || null);

  const status = { start: 0, spot: null, fut: null, acct: null, earn: null };
  let spotEverOk = false;
  let acctListAt = 0;
  const empties = { positions: 0, orders: 0 };
  const holds = new Map();
  const events = new Map();
  // Fill of a reduce-only order already taken off its position, by order id.
  const applied = new Map();
  const timers = { pos: null, bal: null };

  const net = () => {
    const q = qo();
    if (!q.net || typeof q.net !== 'object') q.net = { spotUnknown: false, futUnknown: false, marketsFailed: false };
    return q.net;
  };
  const wallet = () => {
    const q = qo();
    if (!q.walletBreakdown || typeof q.walletBreakdown !== 'object') q.walletBreakdown = {};
    return q.walletBreakdown;
  };
  const arr = (name) => {
    const q = qo();
    if (!Array.isArray(q[name])) q[name] = [];
    return q[name];
  };

  function setStatus(part, v) {
    if (status[part] === v) return;
    if (v === 'fail' && status[part] === 'ok') return;
    status[part] = v;
    emit();
  }

  // A failure the network or the server caused, not the request itself.
  const soft = (e) => { const s = e && e.status; return s == null || s === 0 || s === 408 || s >= 500; };

  function clearAll() {
    replaceAll(arr('balances'), []);
    replaceAll(arr('openOrders'), []);
    replaceAll(arr('positions'), []);
    const w = wallet();
    Object.assign(w, { spot: 0, futures: 0, earn: 0, bonus: 0, stakes: [] });
    status.start = 0;
    status.spot = status.fut = status.acct = status.earn = null;
    spotEverOk = false;
    const nt = net();
    nt.spotUnknown = false;
    nt.futUnknown = false;
  }

  // ---- balances, futures wallet, stakes ----
  async function spotRead() {
    let a;
    try {
      a = await api().balances();
    } catch {
      // Any refusal leaves the spot picture unknown: an empty wallet shown as
      // complete would read as a real zero balance.
      if (!spotEverOk) net().spotUnknown = true;
      setStatus('spot', 'fail');
      return;
    }
    if (!Array.isArray(a)) {
      if (!spotEverOk) net().spotUnknown = true;
      return;
    }
    const q = qo();
    const visible = (c) => { try { return env.visible ? env.visible(c) !== false : true; } catch { return true; } };
    const rows = a.filter((b) => b && b.currency != null && visible(b.currency)).map((b) => {
      const code = String(b.currency).toUpperCase();
      return { asset: code, name: code, balance: n(b.balance) + n(b.locked), available: n(b.balance), in_order: n(b.locked), price: typeof q.byPrice === 'function' ? n(q.byPrice(code)) : code === 'USDT' ? 1 : 0 };
    });
    replaceAll(arr('balances'), rows);
    try { if (typeof q.spotValue === 'function') wallet().spot = n(q.spotValue()); } catch { /* the value stays */ }
    spotEverOk = true;
    net().spotUnknown = false;
    setStatus('spot', 'ok');
  }

  async function acctRead() {
    const A = acct();
    if (!A || (typeof A.supported === 'function' && A.supported() === false)) { setStatus('acct', 'ok'); return; }
    if (now() - acctListAt <= ACCT_LIST_MS && status.acct) return;
    acctListAt = now();
    try {
      await A.list();
      setStatus('acct', 'ok');
    } catch (e) {
      setStatus('acct', e && e.unsupported ? 'ok' : 'fail');
    }
  }

  async function futRead() {
    const sel = selected();
    let a;
    try {
      a = await api().futuresAccount();
    } catch (e) {
      if (sel !== selected()) return;
      if (soft(e)) {
        setStatus('fut', 'fail');
        if (!wallet()._live) net().futUnknown = true;
      }
      return;
    }
    if (sel !== selected() || !a || typeof a !== 'object') return;
    const w = wallet();
    const ato = a.available_to_open;
    Object.assign(w, {
      _acct: sel || null,
      futures: n(a.balance),
      bonus: n(a.bonus_balance),
      futuresWithdrawable: n(a.withdrawable),
      usedMargin: n(a.used_margin),
      orderMargin: n(a.order_margin),
      unrealizedPnl: n(a.unrealized_pnl),
      futuresAvailable: n(a.available_balance),
      availableToOpen: ato !== undefined && ato !== null && ato !== '' && Number.isFinite(Number(ato)) ? Number(ato) : null,
      acctRaw: a,
      _live: true,
    });
    net().futUnknown = false;
    setStatus('fut', 'ok');
  }

  async function earnRead() {
    const A = api();
    const fn = A.activeStakesOrNull || A.activeStakes;
    if (typeof fn !== 'function') { setStatus('earn', 'ok'); return; }
    let list;
    try { list = await fn.call(A); } catch { list = null; }
    if (!Array.isArray(list)) { setStatus('earn', 'fail'); return; }
    const q = qo();
    const w = wallet();
    w.stakes = list;
    try { w.earn = n(typeof q.earnValue === 'function' ? q.earnValue() : 0); } catch { w.earn = 0; }
    try { if (typeof q.spotValue === 'function') w.spot = n(q.spotValue()); } catch { /* kept */ }
    setStatus('earn', 'ok');
  }

  async function hydrateBalances() {
    if (!env.authed()) { clearAll(); emit(); return; }
    if (!status.start) status.start = now();
    if (!spotEverOk) { replaceAll(arr('balances'), []); wallet().stakes = null; }
    await Promise.all([spotRead(), acctRead(), futRead(), earnRead()]);
  }

  function balancesUnknown() {
    const nt = net();
    return !!env.authed() && !!(nt.spotUnknown || nt.futUnknown);
  }

  function totalStatus() {
    if (!env.authed() || !status.start) return { ready: true, partial: false, missing: [] };
    const A = acct();
    const unsupported = A && typeof A.supported === 'function' && A.supported() === false;
    if (!unsupported && status.acct === null && A && typeof A.list === 'function' && !acctListAt) acctRead();
    const prices = (qo().markets || []).some((m) => m && Number(m.last) > 0) ? 'ok' : null;
    const parts = { spot: status.spot, futures: status.fut, accounts: unsupported ? 'ok' : status.acct, earn: status.earn, prices };
    const late = now() - status.start >= READY_MS;
    const pending = Object.keys(parts).filter((k) => parts[k] === null);
    const failed = Object.keys(parts).filter((k) => parts[k] === 'fail');
    return {
      ready: pending.length === 0 || late,
      partial: failed.length > 0 || (late && pending.length > 0),
      missing: failed.concat(late ? pending : []),
    };
  }

  // ---- holds and order events ----
  function holdOf(key) {
    const h = holds.get(key);
    if (!h) return null;
    if (h.until <= now()) { holds.delete(key); return null; }
    return h;
  }
  function throughHolds(p) {
    const key = posKey(p);
    const h = holdOf(key);
    if (!h) return p;
    if (p.size <= h.size + EPS) { holds.delete(key); return p; }
    if (h.size === 0) return null;
    return { ...p, size: h.size };
  }
  function remember(id, rec) {
    events.set(String(id), { time: now(), rec });
    for (const [k, e] of events) if (now() - e.time > EVENT_MS) events.delete(k);
  }
  function putOrder(rec) {
    const list = arr('openOrders');
    const i = list.findIndex((o) => o && String(o.id) === rec.id && o._futures !== false);
    if (i >= 0) list[i] = rec; else list.push(rec);
  }
  function dropOrder(id) {
    const list = arr('openOrders');
    const i = list.findIndex((o) => o && String(o.id) === String(id) && o._futures !== false);
    if (i >= 0) list.splice(i, 1);
  }

  // A fill the exchange reported on an order read or message is already in
  // the positions it reads and streams alongside.
  function noteFill(o) {
    const id = String(o.id ?? o.uuid);
    const f = n(o.filled_quantity ?? o.executed_volume);
    if (f > (applied.get(id) || 0)) applied.set(id, f);
  }

  // ---- exact fees of a position, summed from the user's own fills ----
  const fees = new Map();
  const feeKey = (p) => p.market_id + '|' + p.side + '|' + p.opened_at;
  const sigOf = (p) => n(p.size) + '|' + n(p.realized_pnl);
  const openMs = (v) => {
    const x = typeof v === 'number' ? v : /^\d+(\.\d+)?$/.test(String(v)) ? Number(v) : Date.parse(String(v));
    if (!Number.isFinite(x) || x <= 0) return NaN;
    return x < 1e12 ? x * 1000 : x;
  };
  async function feeOne(p) {
    const key = feeKey(p);
    const e = fees.get(key) || {};
    e.busy = true;
    fees.set(key, e);
    let rows;
    try {
      rows = await api().futuresMyTrades(p.market_id, 200);
    } catch {
      e.busy = false;
      e.retryAt = now() + 30000;
      emit();
      return;
    }
    e.busy = false;
    const list = Array.isArray(rows) ? rows : [];
    const open = openMs(p.opened_at);
    const start = open - 250;
    const openSide = p.side === 'short' ? 'sell' : 'buy';
    const own = [];
    let oldest = Infinity;
    for (const f of list) {
      if (!f) continue;
      const time = timeMs(f.created_at ?? f.time);
      if (time < oldest) oldest = time;
      if (f.market_id && f.market_id !== p.market_id) continue;
      if (time < start) continue;
      const ms = lc(f.maker_side);
      const q = n(f.quantity ?? f.amount);
      if (f.role === 'taker' || (f.taker_uid != null && String(f.taker_uid) === String(p.user_uid))) own.push({ time, fee: n(f.taker_fee), q, side: ms === 'buy' ? 'sell' : ms === 'sell' ? 'buy' : '' });
      else if (f.role === 'maker' || (f.maker_uid != null && String(f.maker_uid) === String(p.user_uid))) own.push({ time, fee: n(f.maker_fee), q, side: ms });
    }
    own.sort((a, b) => a.time - b.time);
    let later = 0;
    for (const f of own.slice(1)) later += f.side === openSide ? f.q : -f.q;
    let sum = 0;
    own.forEach((f, i) => {
      if (i === 0 && f.time < open && f.side && f.q > 0) {
        if (f.side !== openSide) return;
        const part = n(p.size) - later;
        sum += part > 0 && part < f.q ? (f.fee * part) / f.q : f.fee;
        return;
      }
      sum += f.fee;
    });
    if ((list.length >= 200 && oldest >= start) || !own.length || !Number.isFinite(sum)) e.retryAt = now() + 300000;
    else { e.fees = sum; e.sig = sigOf(p); e.retryAt = 0; }
    emit();
  }
  let feeTimer = null;
  const feeQueue = [];
  let feeWorkers = 0;
  // At most two position reads at once, across passes.
  async function feeWorker() {
    feeWorkers += 1;
    try { for (let p; (p = feeQueue.shift()); ) await feeOne(p); } finally { feeWorkers -= 1; }
  }
  async function feePass() {
    if (env.hidden && env.hidden()) return;
    for (const p of arr('positions')) {
      if (!p || !(n(p.size) > 0) || p.opened_at == null || !p.user_uid || !Number.isFinite(openMs(p.opened_at))) continue;
      const e = fees.get(feeKey(p));
      if (e && (e.busy || (e.fees != null && e.sig === sigOf(p)) || (e.retryAt && now() < e.retryAt))) continue;
      if (feeQueue.some((q) => feeKey(q) === feeKey(p))) continue;
      feeQueue.push(p);
    }
    const runs = [];
    while (feeWorkers < 2 && feeQueue.length) runs.push(feeWorker());
    await Promise.all(runs);
  }
  function feeSoon() {
    if (feeTimer != null) return;
    feeTimer = env.setTimeout(() => { feeTimer = null; feePass(); }, REREAD_MS);
  }
  function posFeeExact(p) {
    const e = p && fees.get(feeKey(p));
    if (!e || e.fees == null) return null;
    return { fees: e.fees, fresh: e.sig === sigOf(p) };
  }

  // ---- open orders ----
  async function hydrateOpenOrders() {
    if (!env.authed()) { replaceAll(arr('openOrders'), []); emit(); return; }
    const sel = selected();
    const started = now();
    const A = api();
    const spotP = (async () => {
      try {
        const a = await A.openOrders();
        return (Array.isArray(a) ? a : []).map(shapeSpotOrder);
      } catch { return null; }
    })();
    const futP = (async () => {
      const reads = await Promise.all(['open', 'trigger_pending', 'partially_filled'].map((s) => A.futuresOrders(s).then((v) => (Array.isArray(v) ? v : []), () => null)));
      if (reads.every((r) => r === null)) return null;
      const seen = new Map();
      for (const list of reads) for (const o of list || []) {
        const id = o && String(o.id ?? o.uuid);
        if (!o || seen.has(id)) continue;
        seen.set(id, o);
      }
      for (const o of seen.values()) noteFill(o);
      return [...seen.values()].filter((o) => isOpenStatus(o.status || 'open')).map((o) => shapeOrder(o, sel || 'main'));
    })();
    const [spot, fut] = await Promise.all([spotP, futP]);
    if (sel !== selected()) return;
    const cur = arr('openOrders');
    const spotRows = spot || cur.filter((o) => o && o._futures === false);
    let futRows = fut || cur.filter((o) => o && o._futures !== false);
    for (const [id, e] of events) {
      if (now() - e.time > EVENT_MS || e.time < started) continue;
      futRows = futRows.filter((o) => o.id !== id);
      if (e.rec) futRows.push(e.rec);
    }
    const rows = spotRows.concat(futRows);
    if (!rows.length && cur.length) {
      empties.orders += 1;
      if (empties.orders < 2) return;
    } else if (rows.length) empties.orders = 0;
    replaceAll(cur, rows);
    emit();
  }

  // ---- positions ----
  let gateWas = null;
  const setGate = (v) => {
    qo().positionsGate = v;
    if (v !== gateWas) { gateWas = v; emit(); }
  };
  // Bumped by every position change from the stream: a read that was under
  // way meanwhile answers from before it and must not undo it.
  let posRev = 0;
  async function hydratePositions() {
    if (!env.authed()) return;
    const sel = selected();
    const rev = posRev;
    let list;
    try {
      list = await api().positions();
    } catch (e) {
      if (sel !== selected()) return;
      if (e && (e.status === 426 || e.code === 'client_update_required')) {
        replaceAll(arr('positions'), []);
        setGate('update');
      }
      return;
    }
    if (!Array.isArray(list) || sel !== selected()) return;
    if (rev !== posRev) { later('pos', hydratePositions); return; }
    setGate(null);
    const rows = list.map((r) => shapePosition(r, marketOf(r && r.market_id), sel || 'main')).map(throughHolds).filter(Boolean);
    const cur = arr('positions');
    if (!rows.length && cur.length) {
      empties.positions += 1;
      if (empties.positions < 2) return;
    } else if (rows.length) empties.positions = 0;
    replaceAll(cur, rows);
    emit();
    feePass();
  }

  async function hydrateAccount() {
    await Promise.all([hydrateBalances(), hydrateOpenOrders(), hydratePositions()]);
  }

  // ---- order answers ----
  function later(which, fn) {
    if (timers[which] != null) env.clearTimeout(timers[which]);
    timers[which] = env.setTimeout(() => { timers[which] = null; fn(); }, REREAD_MS);
  }

  function applyOrder(order, request, size) {
    void size;
    if (!order || typeof order !== 'object' || order.id == null) return;
    const rec = shapeOrder(order, (request && request._acct) || selected() || 'main');
    const open = isOpenStatus(rec.status);
    remember(rec.id, open ? rec : null);
    if (open) putOrder(rec); else dropOrder(rec.id);
    const type = lc(order.order_type || order.type);
    const reduce = yes(order.reduce_only) || type === 'reduce_only';
    const filled = n(order.filled_quantity);
    if (reduce && !TRIGGER_WORDS.test(type) && filled > 0) {
      // Only the part of the fill not yet taken off for this order counts:
      // a later answer (a cancel of a part-filled order) repeats the whole
      // cumulative fill.
      const fresh = filled - (applied.get(rec.id) || 0);
      if (fresh > EPS) {
        applied.set(rec.id, filled);
        const list = arr('positions');
        const pid = order.position_id ?? (request && request.position_id);
        let i = pid != null && pid !== '' ? list.findIndex((p) => p && p.position_id != null && String(p.position_id) === String(pid)) : -1;
        if (i < 0) {
          const closes = lc(order.side) === 'sell' || lc(order.side) === 'short' ? 'long' : 'short';
          i = list.findIndex((p) => p && p.market_id === order.market_id && p.side === closes);
        }
        if (i >= 0) {
          const p = list[i];
          let left = Math.max(0, n(p.size) - fresh);
          if (left < EPS) left = 0;
          holds.set(posKey(p), { size: left, until: now() + HOLD_MS });
          if (left === 0) list.splice(i, 1); else list[i] = { ...p, size: left };
        }
      }
    }
    emit();
    if (filled > 0) {
      later('pos', hydratePositions);
      later('bal', hydrateBalances);
    }
  }

  // ---- private streams ----
  function fromSelected(msg, isTwin) {
    const sel = selected();
    if (!isTwin) return !sel;
    return !!sel && msg && String(msg.account_id) === String(sel);
  }
  function onPosition(msg) {
    if (!msg || !msg.market_id || !msg.side) return;
    posRev += 1;
    const sel = selected();
    const shaped = shapePosition(msg, marketOf(msg.market_id), sel || 'main');
    const key = posKey(shaped);
    const list = arr('positions');
    const i = list.findIndex((p) => p && posKey(p) === key);
    const st = lc(msg.status || 'open');
    if (st !== 'open' || !(shaped.size > 0)) {
      holds.delete(key);
      if (i >= 0) list.splice(i, 1);
      emit();
      return;
    }
    let p = throughHolds(shaped);
    if (!p) { if (i >= 0) list.splice(i, 1); emit(); return; }
    const old = i >= 0 ? list[i] : null;
    if (old) {
      p = { ...p };
      if (!('funding_fee' in msg)) p.funding_fee = old.funding_fee;
      if (!('isolated_margin' in msg)) p.isolated_margin = old.isolated_margin;
      if (msg.fee_paid === undefined || msg.fee_paid === null || msg.fee_paid === '') { p.fee_paid = old.fee_paid; if (old._feeSig) p._feeSig = old._feeSig; else delete p._feeSig; }
      if (msg.opened_at == null) p.opened_at = old.opened_at;
      if (msg.user_uid == null) p.user_uid = old.user_uid;
    }
    if (i >= 0) list[i] = p; else list.push(p);
    feeSoon();
    emit();
  }
  function onPnl(msg) {
    if (!msg || !msg.market_id) return;
    const list = arr('positions');
    for (let i = 0; i < list.length; i++) {
      const p = list[i];
      if (!p || p.market_id !== msg.market_id || (msg.side && lc(msg.side) !== p.side)) continue;
      const u = { ...p };
      if (n(msg.mark_price) > 0) u.mark_price = n(msg.mark_price);
      if (n(msg.margin_ratio) > 0) u.margin_ratio = n(msg.margin_ratio);
      if ('unrealized_pnl' in msg) u.unrealized_pnl = n(msg.unrealized_pnl);
      if ('realized_pnl' in msg) u.realized_pnl = n(msg.realized_pnl);
      if ('liquidation_price' in msg) {
        if (n(msg.liquidation_price) > 0) u.liquidation_price = n(msg.liquidation_price);
        else if (!/iso/i.test(String(p.margin_mode))) u.liquidation_price = null;
      }
      list[i] = u;
    }
  }
  function onOrder(msg) {
    if (!msg || msg.id == null && msg.uuid == null) return;
    noteFill(msg);
    try { if (env.sound && env.sound.order) env.sound.order(msg); } catch { /* no sound */ }
    const rec = shapeOrder(msg, selected() || 'main');
    if (isOpenStatus(rec.status)) { remember(rec.id, rec); putOrder(rec); } else { remember(rec.id, null); dropOrder(rec.id); }
    emit();
  }
  function handle(stream, msg) {
    const isTwin = stream.startsWith('futures_acct_');
    if (stream !== 'liq_warning' && !fromSelected(msg, isTwin)) return;
    const base = isTwin ? stream.replace(/^futures_acct_/, 'futures_') : stream;
    switch (base) {
      case 'futures_position':
      case 'futures_position_v2': onPosition(msg); break;
      case 'futures_position_pnl': onPnl(msg); break;
      case 'futures_order': onOrder(msg); break;
      case 'liq_warning': try { if (env.sound && env.sound.liq) env.sound.liq(msg); } catch { /* no sound */ } break;
      case 'futures_balance': hydrateBalances(); break;
      default: break;
    }
  }
  let offMain = null;
  let offTwins = null;
  const handler = (payload, name) => handle(String(name), payload);
  function subscribeStreams() {
    if (offMain || !env.socket || !env.socket()) return;
    offMain = env.socket().subscribeMany(PRIVATE, handler);
    if (selected()) subscribeTwins();
  }
  function subscribeTwins() {
    if (offTwins || !env.socket || !env.socket()) return;
    offTwins = env.socket().subscribeMany(PRIVATE.filter((s) => s !== 'liq_warning').map(twin), handler);
  }
  function dropStreams() {
    for (const off of [offMain, offTwins]) { try { if (off) off(); } catch { /* gone */ } }
    offMain = offTwins = null;
  }

  function resetFutures() {
    replaceAll(arr('positions'), []);
    replaceAll(arr('openOrders'), arr('openOrders').filter((o) => o && o._futures === false));
    empties.positions = empties.orders = 0;
    holds.clear();
    events.clear();
    applied.clear();
    Object.assign(wallet(), { futuresAvailable: 0, usedMargin: 0, orderMargin: 0, unrealizedPnl: 0, availableToOpen: null });
    emit();
    if (selected() && offMain) subscribeTwins();
    return hydrateAccount();
  }

  return {
    hydrateAccount, hydrateBalances, hydrateOpenOrders, hydratePositions, resetFutures, applyOrder,
    balancesUnknown, totalStatus, posFeeExact, feePass,
    subscribeStreams, dropStreams, handle, clearAll,
    get streamsOn() { return !!offMain; },
  };
}
