// The stand-in's order engine: futures accounts per user (main, sub-accounts,
// read-only copy accounts) with wallets, orders and positions, filling
// against quoted prices with fees.
//
//   const engine = createEngine({ quote(market) -> {bid, ask, mark, last} | null,
//                                 market(id) -> {tick, lot} | null, now, onEvent(uid, stream, payload) });
//
// Orders: market, limit (gtc, ioc, fok, post-only), stop and take-profit
// (market or limit, triggered by mark or last price), trailing stops (rest
// until cancelled), reduce-only, close-on-trigger. Position modes one-way and
// hedge; leverage and margin mode per market; positions carry entry, mark,
// liquidation price and funding. A client order id is unique per account: a
// resend answers the order it placed, never a second one.
//
// History: every account keeps its orders, its fills (newest first, up to
// 5,000), its closed positions (entry, average exit, realised P&L, funding,
// fees, close reason), its transfers and two ledgers: a funding row per
// position at each funding, a fee row per fill. The statement is these as
// signed amounts (trade_fee, realized_pnl, funding, transfer_in/out). Closed positions and fills page by
// offset within [from, to] (ms); the ledgers page by cursor (the id of the
// last row sent) within a window of at most 31 days, longer ones are refused
// (422 "ledger.range_too_long"). Ledger pages hold at most 200 rows, pages
// of fills and closed positions at most 1,000 (lists of orders: any number).
//
// An error thrown by an operation carries {status, body}.

const MAKER = 0.0002;
const TAKER = 0.0005;
const MMR = 0.005;
const EPS = 1e-12;
const OPEN = new Set(['open', 'partially_filled', 'trigger_pending']);
const ID = /^AC[0-9a-f]{12}$/i;
const LEDGER_SPAN_MS = 31 * 86400000;
const PAGE_MAX = 1000;
const LEDGER_PAGE_MAX = 200;
const FILLS_KEPT = 5000;

const fail = (status, error) => Object.assign(new Error(error), { status, body: { errors: [error], error } });
const num = (v) => (v === null || v === undefined || v === '' ? NaN : Number(v));
const fixed = (v, d = 8) => (Number.isFinite(v) ? String(Number(v.toFixed(d))) : null);

export function createEngine({ quote, market = () => ({}), now = Date.now, onEvent = () => {} } = {}) {
  const users = new Map();
  let seq = 1000;
  let posSeq = 7000;
  let tradeSeq = 1;
  let histSeq = 50000;
  let ledgerSeq = 90000;

  function newAccount(uid, id, kind, extra = {}) {
    return {
      uid, id, kind, status: 'active', label: null, balance: 0, bonus: 0,
      orders: [], byClientId: new Map(), positions: [], trades: [], closed: [], fundingRows: [], feeRows: [], transferRows: [],
      leverage: {}, marginMode: {}, positionMode: 'one_way', ...extra,
    };
  }
  function user(uid) {
    let u = users.get(uid);
    if (!u) {
      u = new Map();
      u.set('main', newAccount(uid, 'main', 'main', { balance: 10000 }));
      users.set(uid, u);
    }
    return u;
  }
  // An account of a user; reads of an unknown sub-account see an empty one,
  // writes to it are refused.
  function account(uid, id, { write = false } = {}) {
    const u = user(uid);
    const key = !id || id === 'main' ? 'main' : String(id);
    const a = u.get(key);
    if (a) return a;
    if (write || !ID.test(key)) throw fail(404, 'account.not_found');
    return newAccount(uid, key, 'sub');
  }

  // ---- seeding and accounts ----
  function seed(uid, { balance, positions = [], subs = [] } = {}) {
    const main = account(uid, 'main');
    if (balance != null) main.balance = balance;
    for (const p of positions) main.positions.push(position(main, p.market_id, p.side, { position_id: String(p.position_id ?? ++posSeq), size: Number(p.size), entry: Number(p.entry_price), leverage: Number(p.leverage) || 10, mode: p.margin_mode || 'cross', opened: now() }));
    for (const s of subs) user(uid).set(s.account_id, newAccount(uid, s.account_id, s.kind || 'sub', { balance: s.balance ?? 0, label: s.label ?? null, status: s.status || 'active' }));
  }
  function listAccounts(uid, status) {
    const rows = [...user(uid).values()].map((a) => accountRow(a));
    return status ? rows.filter((r) => r.status === status) : rows;
  }
  function createAccount(uid, label) {
    let id;
    do id = 'AC' + Math.floor(Math.random() * 2 ** 48).toString(16).padStart(12, '0'); while (user(uid).has(id));
    const a = newAccount(uid, id, 'sub', { label: label || null });
    user(uid).set(id, a);
    return accountRow(a);
  }
  function renameAccount(uid, id, label) {
    const a = account(uid, id, { write: true });
    a.label = String(label || '') || null;
    return accountRow(a);
  }
  function transfer(uid, { from = 'main', to = 'main', amount, client_transfer_id }) {
    const u = user(uid);
    u.transfers ||= new Map();
    if (client_transfer_id && u.transfers.has(client_transfer_id)) return u.transfers.get(client_transfer_id);
    const a = account(uid, from, { write: true });
    const b = account(uid, to, { write: true });
    const v = num(amount);
    if (!(v > 0) || a === b) throw fail(422, 'transfer.invalid');
    if (a.kind === 'copy' || b.kind === 'copy') throw fail(403, 'copy_account_read_only');
    if (figures(a).available_balance + EPS < v) throw fail(422, 'transfer.insufficient_balance');
    a.balance -= v;
    b.balance += v;
    for (const [x, dir, other] of [[a, 'out', b], [b, 'in', a]]) {
      x.transferRows.unshift({ id: 'X' + ++ledgerSeq, direction: dir, amount: fixed(v), currency: 'usdt', status: 'completed', counterparty: other.kind === 'main' ? 'main' : other.id, created_at: now() });
    }
    const t = { id: 'T' + ++seq, from: a.id, to: b.id, amount: fixed(v), currency: 'usdt', client_transfer_id: client_transfer_id || null, created_at: Math.floor(now() / 1000) };
    if (client_transfer_id) u.transfers.set(client_transfer_id, { transfer: t });
    for (const x of [a, b]) balanceEvent(x);
    return { transfer: t };
  }
  function closeAccount(uid, id) {
    const a = account(uid, id, { write: true });
    if (a.kind === 'main') throw fail(422, 'account.main_cannot_close');
    if (a.positions.length || a.orders.some((o) => OPEN.has(o.status))) throw fail(422, 'account.not_empty');
    a.status = 'closed';
    return { closed: true };
  }

  // A size written with the decimals of the market's lot.
  function lotText(mid, v) {
    const lot = Number((market(mid) || {}).lot);
    const d = lot > 0 ? Math.max(0, Math.min(12, Math.round(-Math.log10(lot)))) : 8;
    return lot > 0 && Math.abs(lot - 10 ** -d) < 1e-15 ? v.toFixed(d) : fixed(v);
  }

  // ---- figures ----
  const q = (mid) => quote(mid) || null;
  const markOf = (mid) => { const v = q(mid); return v ? Number(v.mark) : NaN; };
  const dirOf = (side) => (side === 'short' ? -1 : 1);
  function upnl(p) {
    const m = markOf(p.market_id);
    return Number.isFinite(m) ? (m - p.entry) * p.size * dirOf(p.side) : 0;
  }
  const im = (p) => (p.size * p.entry) / p.leverage;
  const mm = (p) => p.size * p.entry * MMR;
  function orderMargin(a) {
    let s = 0;
    for (const o of a.orders) {
      if (o.status !== 'open' && o.status !== 'partially_filled') continue;
      if (o.reduce_only) continue;
      const px = num(o.price);
      if (px > 0) s += ((num(o.quantity) - o.filled) * px) / (Number(o.leverage) || 1);
    }
    return s;
  }
  function figures(a) {
    const used = a.positions.reduce((s, p) => s + (p.mode === 'isolated' ? p.isolatedMargin : im(p)), 0);
    const unreal = a.positions.reduce((s, p) => s + upnl(p), 0);
    const om = orderMargin(a);
    const avail = Math.max(0, a.balance + Math.min(0, unreal) - used - om);
    return { balance: a.balance, used_margin: used, order_margin: om, unrealized_pnl: unreal, available_balance: avail };
  }
  function accountRow(a) {
    const f = figures(a);
    return {
      account_id: a.kind === 'main' ? null : a.id, kind: a.kind, status: a.status, label: a.label,
      equity: fixed(f.balance + f.unrealized_pnl), available_balance: fixed(f.available_balance),
      available_to_open: fixed(f.available_balance), used_margin: fixed(f.used_margin),
    };
  }
  function accountAnswer(uid, id) {
    const a = account(uid, id);
    const f = figures(a);
    return {
      balance: fixed(a.balance, 2), bonus_balance: fixed(a.bonus, 2), withdrawable: fixed(Math.max(0, f.available_balance), 2),
      used_margin: fixed(f.used_margin, 2), order_margin: fixed(f.order_margin, 2), unrealized_pnl: fixed(f.unrealized_pnl, 2),
      available_balance: fixed(f.available_balance, 2), available_to_open: fixed(f.available_balance, 2),
      account_id: a.kind === 'main' ? null : a.id, position_mode: a.positionMode,
    };
  }
  function liqPrice(a, p) {
    const e = p.entry;
    const d = dirOf(p.side);
    if (p.mode === 'isolated') {
      const m = p.isolatedMargin / p.size;
      return Math.max(0, e - d * (m - e * MMR));
    }
    // Cross: the whole wallet backs the position, less what other positions use.
    const others = a.positions.filter((x) => x !== p);
    const free = a.balance + others.reduce((s, x) => s + upnl(x) - mm(x), 0);
    return Math.max(0, e - (d * (free - mm(p))) / p.size);
  }
  function positionAnswer(a, p) {
    const m = markOf(p.market_id);
    const margin = p.mode === 'isolated' ? p.isolatedMargin : im(p);
    return {
      position_id: p.position_id, market_id: p.market_id, side: p.side, size: lotText(p.market_id, p.size), entry_price: fixed(p.entry),
      mark_price: fixed(m), leverage: p.leverage, margin_mode: p.mode, unrealized_pnl: fixed(upnl(p), 4), realized_pnl: fixed(p.realized, 4),
      funding_fee: fixed(p.funding, 6), fee_paid: fixed(p.fees, 6), initial_margin: fixed(im(p), 4), maintenance_margin: fixed(mm(p), 4),
      isolated_margin: p.mode === 'isolated' ? fixed(p.isolatedMargin, 4) : '0', margin_ratio: fixed(margin > 0 ? mm(p) / (margin + upnl(p)) : 0, 6),
      liquidation_price: fixed(liqPrice(a, p), 4), position_mode: a.positionMode === 'hedge' ? 'hedge' : 'one_way', position_side: a.positionMode === 'hedge' ? p.side : null,
      opened_at: p.opened, user_uid: a.uid, status: 'open', account_id: a.kind === 'main' ? null : a.id,
    };
  }

  // ---- positions ----
  function position(a, mid, side, init) {
    return { market_id: mid, side, size: 0, entry: 0, leverage: a.leverage[mid] || 10, mode: a.marginMode[mid] || 'cross', realized: 0, funding: 0, fees: 0, isolatedMargin: 0, opened: now(), position_id: String(++posSeq), maxSize: 0, closedQty: 0, closedCost: 0, ...init };
  }
  const findPos = (a, mid, side) => a.positions.find((p) => p.market_id === mid && p.side === side) || null;

  // Why an order closed a position, as the exchange writes it.
  function reasonOf(o) {
    if (o.close_reason) return o.close_reason;
    const t = typeOf(o);
    if (t.startsWith('take_profit')) return 'tp';
    if (t.startsWith('stop')) return 'sl';
    if (t === 'trailing_stop') return 'trailing';
    return 'manual';
  }
  function closedRow(a, p, o) {
    const size = Math.max(p.maxSize || 0, p.closedQty || 0);
    return {
      id: String(++histSeq), position_id: p.position_id, market_id: p.market_id, side: p.side, size: lotText(p.market_id, size),
      entry_price: fixed(p.entry), exit_price: p.closedQty > 0 ? fixed(p.closedCost / p.closedQty) : null,
      realized_pnl: fixed(p.realized, 4), funding_fee: fixed(p.funding, 6), fee_paid: fixed(p.fees, 6),
      initial_margin: fixed((size * p.entry) / p.leverage, 4), leverage: p.leverage, margin_mode: p.mode,
      close_reason: reasonOf(o), status: 'closed', opened_at: p.opened, closed_at: now(), account_id: a.kind === 'main' ? null : a.id,
    };
  }

  // A position gone flat takes its reduce-only and close-on-trigger orders
  // with it, as the exchange does: a stop left behind would open a new
  // position the other way once it fired. `except` is the order closing it.
  function dropProtection(a, p, except) {
    const closeSide = p.side === 'long' ? 'sell' : 'buy';
    for (const o of a.orders) {
      if (o === except || !OPEN.has(o.status) || o.market_id !== p.market_id || o.side !== closeSide) continue;
      if (!(o.reduce_only || o.close_on_trigger)) continue;
      if (a.positionMode === 'hedge' && o.position_side && o.position_side !== p.side) continue;
      if (o.position_id != null && p.position_id != null && String(o.position_id) !== String(p.position_id)) continue;
      o.status = 'cancelled';
      o.updated_at = Math.floor(now() / 1000);
      orderEvent(a, o);
    }
  }

  // Applies a fill to the account's positions; answers the realised P&L.
  function applyFill(a, o, qty, price, fee) {
    const buy = o.side === 'buy';
    let realized = 0;
    let left = qty;
    const hedge = a.positionMode === 'hedge';
    const closeSide = buy ? 'short' : 'long';
    const openSide = buy ? 'long' : 'short';
    const closing = hedge ? (o.reduce_only || o.close_on_trigger ? findPos(a, o.market_id, o.position_side || closeSide) : null) : findPos(a, o.market_id, closeSide);
    if (closing) {
      const take = Math.min(left, closing.size);
      const r = (price - closing.entry) * take * dirOf(closing.side);
      if (closing.mode === 'isolated') closing.isolatedMargin *= (closing.size - take) / closing.size;
      closing.size -= take;
      closing.realized += r;
      closing.fees += fee * (take / qty);
      closing.closedQty = (closing.closedQty || 0) + take;
      closing.closedCost = (closing.closedCost || 0) + take * price;
      realized += r;
      left -= take;
      if (closing.size < EPS) {
        a.positions.splice(a.positions.indexOf(closing), 1);
        a.closed.unshift(closedRow(a, closing, o));
      }
      positionEvent(a, closing);
      if (closing.size < EPS) dropProtection(a, closing, o);
    }
    if (left > EPS && !(o.reduce_only || o.close_on_trigger)) {
      let p = findPos(a, o.market_id, openSide);
      if (!p) { p = position(a, o.market_id, openSide); a.positions.push(p); }
      p.entry = (p.entry * p.size + price * left) / (p.size + left);
      p.size += left;
      p.maxSize = Math.max(p.maxSize || 0, p.size);
      p.leverage = Number(o.leverage) || p.leverage;
      p.fees += fee * (left / qty);
      if (p.mode === 'isolated') p.isolatedMargin += (left * price) / p.leverage;
      positionEvent(a, p);
    }
    a.balance += realized - fee;
    return realized;
  }

  // ---- orders ----
  function orderAnswer(o) {
    const { accountRef, ...rest } = o;
    void accountRef;
    return { ...rest, filled_quantity: fixed(o.filled), avg_price: o.filled > 0 ? fixed(o.cost / o.filled) : null, filled: undefined, cost: undefined };
  }
  const typeOf = (o) => String(o.order_type || 'limit').toLowerCase();
  const isTriggerType = (t) => /^(stop|take_profit)_(market|limit)$/.test(t) || t === 'trailing_stop';

  function fill(a, o, qty, price, maker) {
    if (!(qty > EPS)) return;
    const fee = qty * price * (maker ? MAKER : TAKER);
    const realized = applyFill(a, o, qty, price, fee);
    o.filled += qty;
    o.cost += qty * price;
    o.status = o.filled + EPS >= num(o.quantity) ? 'filled' : 'partially_filled';
    o.updated_at = Math.floor(now() / 1000);
    const role = maker ? 'maker' : 'taker';
    const trade = {
      id: ++tradeSeq, order_id: o.id, [role + '_order_id']: o.id, order_type: typeOf(o), reduce_only: !!(o.reduce_only || o.close_on_trigger),
      market_id: o.market_id, price: fixed(price), quantity: fixed(qty), quote_quantity: fixed(qty * price), side: o.side, role,
      maker_side: maker ? o.side : o.side === 'buy' ? 'sell' : 'buy', taker_fee: maker ? '0' : fixed(fee), maker_fee: maker ? fixed(fee) : '0',
      realized_pnl: fixed(realized), created_at: now(),
    };
    a.trades.unshift(trade);
    if (a.trades.length > FILLS_KEPT) a.trades.length = FILLS_KEPT;
    a.feeRows.unshift({
      id: String(++ledgerSeq), trade_id: String(trade.id), order_id: o.id, market_id: o.market_id, role, fee_rate: String(maker ? MAKER : TAKER),
      fee_amount: fixed(fee), direction: 'out', currency: 'USDT', created_at: trade.created_at,
    });
    orderEvent(a, o);
    balanceEvent(a);
  }

  // The reduce-only cap: never more than the position it closes.
  function reducible(a, o) {
    const side = a.positionMode === 'hedge' && o.position_side ? o.position_side : o.side === 'buy' ? 'short' : 'long';
    const p = findPos(a, o.market_id, side);
    return p ? p.size : 0;
  }

  // Runs an order that may execute now: market, or limit against the touch.
  function execute(a, o, { taker = true } = {}) {
    const v = q(o.market_id);
    if (!v) return;
    const buy = o.side === 'buy';
    const touch = Number(buy ? v.ask : v.bid);
    const t = typeOf(o).replace(/^(stop|take_profit)_/, '');
    let want = num(o.quantity) - o.filled;
    if (o.reduce_only || o.close_on_trigger) want = Math.min(want, reducible(a, o));
    if (t === 'market') {
      if (want > EPS) fill(a, o, want, touch, false);
      // What the book could not take (or a reduce-only cap left over) ends here.
      if (o.status !== 'filled') { o.status = 'cancelled'; orderEvent(a, o); }
      return;
    }
    const px = num(o.price);
    const crosses = buy ? touch <= px : touch >= px;
    if (crosses && taker) {
      if (o.post_only) { o.status = 'cancelled'; o.reject_reason = 'post_only_would_take'; orderEvent(a, o); return; }
      if (want > EPS) fill(a, o, want, touch, false);
    } else if (crosses) {
      if (want > EPS) fill(a, o, want, px, true);
    }
    const tif = String(o.time_in_force || 'gtc').toLowerCase();
    if (o.status !== 'filled' && (tif === 'ioc' || tif === 'fok' || typeOf(o) === 'ioc' || typeOf(o) === 'fok')) { o.status = 'cancelled'; orderEvent(a, o); }
    if (o.status === 'trigger_pending') { o.status = 'open'; orderEvent(a, o); }
  }

  function validate(a, b) {
    if (a.kind === 'copy') throw fail(403, 'copy_account_read_only');
    if (a.status !== 'active') throw fail(422, 'account.not_active');
    const mk = market(b.market_id);
    if (!mk || !q(b.market_id)) throw fail(422, 'market.order.invalid_market');
    const side = String(b.side || '').toLowerCase();
    if (side !== 'buy' && side !== 'sell') throw fail(422, 'market.order.invalid_side');
    if (!(num(b.quantity) > 0)) throw fail(422, 'market.order.invalid_volume');
    let t = String(b.order_type || 'limit').toLowerCase();
    if (t === 'ioc' || t === 'fok') t = 'limit';
    if (!['market', 'limit', 'stop_market', 'stop_limit', 'take_profit_market', 'take_profit_limit', 'trailing_stop'].includes(t)) throw fail(422, 'market.order.invalid_type');
    if (t.endsWith('limit') && !(num(b.price) > 0)) throw fail(422, 'market.order.invalid_price');
    if (/^(stop|take_profit)_/.test(t) && !(num(b.stop_price) > 0)) throw fail(422, 'market.order.invalid_stop_price');
    if (t === 'trailing_stop' && !(num(b.trail_amount) > 0)) throw fail(422, 'market.order.invalid_trail');
    const reduce = b.reduce_only === true || b.reduce_only === 'true';
    if (reduce && !isTriggerType(t) && reducible(a, { ...b, side }) <= EPS) throw fail(422, 'market.order.reduce_only_rejected');
    const closes = reduce || b.close_on_trigger === true || b.close_on_trigger === 'true';
    if (!closes) tierCheck(a, mk, b, side);
  }

  // The leverage a position may use falls as it grows: the tier the position
  // reaches with this order bounds the order's leverage, as on the exchange.
  function tierCheck(a, mk, b, side) {
    const tiers = Array.isArray(mk.tiers) ? mk.tiers.filter((x) => Array.isArray(x) && x[0] > 0 && x[1] > 0) : [];
    if (!tiers.length) return;
    const lev = b.leverage != null ? Number(b.leverage) : Number(a.leverage[b.market_id] || 10);
    const v = q(b.market_id);
    const px = num(b.price) > 0 ? num(b.price) : num(b.stop_price) > 0 ? num(b.stop_price) : Number(v.mark);
    const openSide = a.positionMode === 'hedge' && b.position_side ? b.position_side : side === 'buy' ? 'long' : 'short';
    const same = findPos(a, b.market_id, openSide);
    const other = a.positionMode === 'hedge' ? null : findPos(a, b.market_id, openSide === 'long' ? 'short' : 'long');
    const size = Math.max(0, (same ? same.size : 0) + num(b.quantity) - (other ? other.size : 0));
    const tier = tiers.find((x) => size * px <= x[0]) || tiers[tiers.length - 1];
    if (!(lev > tier[1])) return;
    const e = fail(422, 'leverage_exceeds_limit');
    e.body.code = 'leverage_exceeds_limit';
    e.body.error = `leverage ${lev}x exceeds the maximum allowed ${tier[1]}x for a position of ${fixed(size * px, 2)} USDT`;
    throw e;
  }

  function place(uid, acctId, body) {
    const a = account(uid, acctId, { write: true });
    const b = body && typeof body === 'object' ? body : {};
    const cid = b.client_order_id ? String(b.client_order_id) : '';
    if (cid && a.byClientId.has(cid)) return orderAnswer(a.byClientId.get(cid));
    validate(a, b);
    const t = String(b.order_type || 'limit').toLowerCase();
    const o = {
      id: String(++seq), client_order_id: cid || null, market_id: b.market_id, side: String(b.side).toLowerCase(), order_type: t,
      price: b.price != null ? String(b.price) : null, stop_price: b.stop_price != null ? String(b.stop_price) : null,
      trail_amount: b.trail_amount != null ? String(b.trail_amount) : null, quantity: String(b.quantity),
      reduce_only: b.reduce_only === true || b.reduce_only === 'true', close_on_trigger: b.close_on_trigger === true || b.close_on_trigger === 'true',
      post_only: b.post_only === true, time_in_force: b.time_in_force || (t === 'ioc' || t === 'fok' ? t : 'gtc'),
      trigger_by: b.trigger_by === 'last' ? 'last' : 'mark', price_protect: b.price_protect !== false,
      leverage: b.leverage != null ? String(b.leverage) : String(a.leverage[b.market_id] || 10),
      margin_mode: b.margin_mode || a.marginMode[b.market_id] || 'cross', position_side: b.position_side || null,
      position_id: b.position_id != null ? String(b.position_id) : null,
      status: isTriggerType(t) ? 'trigger_pending' : 'open', filled: 0, cost: 0,
      created_at: Math.floor(now() / 1000), updated_at: Math.floor(now() / 1000), account_id: a.kind === 'main' ? null : a.id,
    };
    if (b.leverage != null && !findPos(a, o.market_id, 'long') && !findPos(a, o.market_id, 'short')) a.leverage[o.market_id] = Number(b.leverage) || 10;
    a.orders.push(o);
    if (cid) a.byClientId.set(cid, o);
    if (!isTriggerType(t)) execute(a, o);
    orderEvent(a, o);
    return orderAnswer(o);
  }

  function cancel(uid, acctId, id) {
    const a = account(uid, acctId, { write: true });
    if (a.kind === 'copy') throw fail(403, 'copy_account_read_only');
    const o = a.orders.find((x) => x.id === String(id));
    if (!o) throw fail(404, 'market.order.not_found');
    if (!OPEN.has(o.status)) throw fail(422, 'market.order.not_open');
    o.status = 'cancelled';
    o.updated_at = Math.floor(now() / 1000);
    orderEvent(a, o);
    balanceEvent(a);
    return orderAnswer(o);
  }
  function cancelAll(uid, acctId) {
    const a = account(uid, acctId, { write: true });
    if (a.kind === 'copy') throw fail(403, 'copy_account_read_only');
    let n = 0;
    for (const o of a.orders) if (OPEN.has(o.status)) { o.status = 'cancelled'; orderEvent(a, o); n += 1; }
    return { cancelled: n };
  }
  function orders(uid, acctId, { status, market_id, from, to, limit = 100, offset = 0 } = {}) {
    const a = account(uid, acctId);
    let rows = a.orders.slice().reverse();
    if (status) rows = rows.filter((o) => o.status === status);
    if (market_id) rows = rows.filter((o) => o.market_id === market_id);
    if (Number(from) > 0) rows = rows.filter((o) => o.created_at * 1000 >= Number(from) - 1000);
    if (Number(to) > 0) rows = rows.filter((o) => o.created_at * 1000 <= Number(to));
    return rows.slice(Number(offset) || 0, (Number(offset) || 0) + (Number(limit) || 100)).map(orderAnswer);
  }
  const positions = (uid, acctId) => { const a = account(uid, acctId); return a.positions.map((p) => positionAnswer(a, p)); };
  // Newest first within [from, to], `offset` rows skipped.
  function page(rows, timeOf, { market_id, from, to, limit, offset }) {
    const f = Number(from) > 0 ? Number(from) : -Infinity;
    const t = Number(to) > 0 ? Number(to) : Infinity;
    if (from != null && from !== '' && !Number.isFinite(Number(from))) throw fail(422, 'history.invalid_range');
    if (to != null && to !== '' && !Number.isFinite(Number(to))) throw fail(422, 'history.invalid_range');
    if (t < f) throw fail(422, 'history.invalid_range');
    const n = Math.max(1, Math.min(PAGE_MAX, Number(limit) || 100));
    const off = Math.max(0, Number(offset) || 0);
    return rows.filter((r) => (!market_id || r.market_id === market_id) && timeOf(r) >= f && timeOf(r) <= t).slice(off, off + n);
  }
  const trades = (uid, acctId, query = {}) => page(account(uid, acctId).trades, (r) => r.created_at, query);
  const positionHistory = (uid, acctId, query = {}) => page(account(uid, acctId).closed, (r) => r.closed_at, query);
  // A ledger page: {rows, next_cursor}; the cursor is the id of the last row sent.
  function ledger(uid, acctId, kind, { market_id, from, to, limit, cursor } = {}) {
    const a = account(uid, acctId);
    const rows = kind === 'funding' ? a.fundingRows : a.feeRows;
    const timeOf = (r) => (kind === 'funding' ? r.settled_at : r.created_at);
    const end = Number(to) > 0 ? Number(to) : now();
    const start = Number(from) > 0 ? Number(from) : end - LEDGER_SPAN_MS;
    if (!(end >= start)) throw fail(422, 'history.invalid_range');
    if (end - start > LEDGER_SPAN_MS) throw fail(422, 'ledger.range_too_long');
    const n = Math.max(1, Math.min(LEDGER_PAGE_MAX, Number(limit) || 100));
    const after = cursor == null || cursor === '' ? Infinity : Number(cursor);
    if (!Number.isFinite(after) && after !== Infinity) throw fail(422, 'ledger.invalid_cursor');
    const hit = rows.filter((r) => (!market_id || r.market_id === market_id) && Number(r.id) < after && timeOf(r) >= start && timeOf(r) <= end);
    const out = hit.slice(0, n);
    return { rows: out, next_cursor: hit.length > n ? out[out.length - 1].id : null };
  }
  const transfersOf = (uid, acctId, query = {}) => page(account(uid, acctId).transferRows, (r) => r.created_at, query);
  // The account statement: fees, realised P&L, funding and transfers as
  // signed amounts, newest first.
  function statement(uid, acctId, query = {}) {
    const a = account(uid, acctId);
    const rows = [
      ...a.feeRows.map((r) => ({ id: 'F' + r.id, time: r.created_at, type: 'trade_fee', amount: fixed(-Number(r.fee_amount)), market_id: r.market_id })),
      ...a.trades.filter((t) => Number(t.realized_pnl)).map((t) => ({ id: 'P' + t.id, time: t.created_at, type: 'realized_pnl', amount: t.realized_pnl, market_id: t.market_id })),
      ...a.fundingRows.map((r) => ({ id: 'U' + r.id, time: r.settled_at, type: 'funding', amount: fixed(-Number(r.payment)), market_id: r.market_id })),
      ...a.transferRows.map((r) => ({ id: 'T' + r.id, time: r.created_at, type: r.direction === 'in' ? 'transfer_in' : 'transfer_out', amount: r.direction === 'in' ? r.amount : fixed(-Number(r.amount)), market_id: null })),
    ].map((r) => ({ ...r, currency: 'USDT' })).sort((x, y) => y.time - x.time);
    return page(rows, (r) => r.time, query);
  }

  // History rows written as they stand (tests: old times, long lists).
  function seedHistory(uid, acctId, { positions = [], trades: fills = [], funding: fund = [], fees = [] } = {}) {
    const a = account(uid, acctId, { write: true });
    const byTime = (k) => (x, y) => Number(y[k]) - Number(x[k]);
    for (const p of positions) a.closed.push({ id: String(++histSeq), status: 'closed', ...p });
    for (const f of fills) a.trades.push({ id: ++tradeSeq, ...f });
    for (const r of fund) a.fundingRows.push({ id: String(++ledgerSeq), currency: 'USDT', ...r });
    for (const r of fees) a.feeRows.push({ id: String(++ledgerSeq), currency: 'USDT', ...r });
    a.closed.sort(byTime('closed_at'));
    a.trades.sort(byTime('created_at'));
    // Ledger cursors walk ids downwards: ids follow time.
    for (const [list, k] of [[a.fundingRows, 'settled_at'], [a.feeRows, 'created_at']]) {
      list.sort((x, y) => Number(x[k]) - Number(y[k]));
      for (const r of list) r.id = String(++ledgerSeq);
      list.reverse();
    }
    return { closed: a.closed.length, trades: a.trades.length, funding: a.fundingRows.length, fees: a.feeRows.length };
  }
  function setLeverage(uid, acctId, mid, lev) {
    const a = account(uid, acctId, { write: true });
    if (a.kind === 'copy') throw fail(403, 'copy_account_read_only');
    const v = Number(lev);
    if (!market(mid) || !(v >= 1 && v <= 100)) throw fail(422, 'futures.leverage.invalid');
    a.leverage[mid] = v;
    for (const p of a.positions) if (p.market_id === mid && p.mode !== 'isolated') p.leverage = v;
    return { market_id: mid, leverage: String(v) };
  }
  function setMarginMode(uid, acctId, mid, mode) {
    const a = account(uid, acctId, { write: true });
    if (a.kind === 'copy') throw fail(403, 'copy_account_read_only');
    const m = String(mode || '').toLowerCase() === 'isolated' || mode === 'iso' ? 'isolated' : String(mode || '').toLowerCase() === 'cross' ? 'cross' : null;
    if (!m || !market(mid)) throw fail(422, 'futures.margin_mode.invalid');
    if (a.positions.some((p) => p.market_id === mid)) throw fail(422, 'futures.margin_mode.position_open');
    a.marginMode[mid] = m;
    return { market_id: mid, mode: m };
  }
  // The account's stored leverage and margin mode of a market.
  function preference(uid, acctId, mid) {
    const a = account(uid, acctId);
    if (!market(mid)) throw fail(422, 'futures.market.invalid');
    return { market_id: mid, leverage: String(a.leverage[mid] || 10), margin_mode: a.marginMode[mid] || 'cross' };
  }
  function positionMode(uid, acctId, mode) {
    const a = account(uid, acctId, { write: mode !== undefined });
    if (mode !== undefined) {
      const m = mode === 'hedge' ? 'hedge' : mode === 'one_way' ? 'one_way' : null;
      if (!m) throw fail(422, 'futures.position_mode.invalid');
      const open = a.orders.filter((o) => OPEN.has(o.status)).length;
      if (a.positions.length || open) {
        const e = fail(422, 'futures.position_mode.not_flat');
        e.body.blockers = [];
        if (a.positions.length) e.body.blockers.push({ code: 'position_mode_open_positions', count: a.positions.length, message: 'open positions' });
        if (open) e.body.blockers.push({ code: 'position_mode_open_orders', count: open, message: 'open orders' });
        throw e;
      }
      a.positionMode = m;
    }
    return { mode: a.positionMode };
  }

  // Two opposite positions of one market close against each other (hedge
  // mode): each gives up the smaller size, with no fee and no trade in the book.
  function closeBy(uid, acctId, { position_id, by_position_id, quantity } = {}) {
    const a = account(uid, acctId, { write: true });
    if (a.kind === 'copy') throw fail(403, 'copy_account_read_only');
    const p = a.positions.find((x) => x.position_id === String(position_id));
    const b = a.positions.find((x) => x.position_id === String(by_position_id));
    if (!p || !b) throw fail(404, 'position_not_found');
    if (p.market_id !== b.market_id || p.side === b.side) throw fail(422, 'close_by_not_supported');
    const want = num(quantity) > 0 ? num(quantity) : Infinity;
    const take = Math.min(p.size, b.size, want);
    const px = markOf(p.market_id);
    for (const x of [p, b]) {
      const r = (px - x.entry) * take * dirOf(x.side);
      if (x.mode === 'isolated') x.isolatedMargin *= (x.size - take) / x.size;
      x.size -= take;
      x.realized += r;
      x.closedQty = (x.closedQty || 0) + take;
      x.closedCost = (x.closedCost || 0) + take * px;
      a.balance += r;
      if (x.size < EPS) {
        a.positions.splice(a.positions.indexOf(x), 1);
        a.closed.unshift(closedRow(a, x, { close_reason: 'close_by' }));
      }
      positionEvent(a, x);
      if (x.size < EPS) dropProtection(a, x, null);
    }
    balanceEvent(a);
    return { position_id: p.position_id, by_position_id: b.position_id, quantity: lotText(p.market_id, take), price: fixed(px) };
  }

  // A counterparty takes `qty` of a resting order at its price.
  function fillResting(uid, acctId, id, qty) {
    const a = account(uid, acctId, { write: true });
    const o = a.orders.find((x) => x.id === String(id));
    if (!o || !(o.status === 'open' || o.status === 'partially_filled')) throw fail(422, 'market.order.not_open');
    let want = Math.min(num(qty) > 0 ? num(qty) : Infinity, num(o.quantity) - o.filled);
    if (o.reduce_only) want = Math.min(want, reducible(a, o));
    fill(a, o, want, num(o.price) > 0 ? num(o.price) : Number(q(o.market_id).mark), true);
    return orderAnswer(o);
  }

  // Trigger orders fire and resting limits fill as prices move.
  function sweep() {
    for (const u of users.values()) for (const a of u.values()) {
      for (const o of a.orders) {
        if (o.status === 'trigger_pending') {
          const t = typeOf(o);
          if (t === 'trailing_stop') continue;
          const v = q(o.market_id);
          if (!v) continue;
          const ref = Number(o.trigger_by === 'last' ? v.last : v.mark);
          const stop = num(o.stop_price);
          const rise = t.startsWith('stop') ? o.side === 'buy' : o.side === 'sell';
          if (rise ? ref >= stop : ref <= stop) execute(a, o);
        } else if (o.status === 'open' || o.status === 'partially_filled') {
          if (typeOf(o) === 'market' || !(num(o.price) > 0)) continue;
          const v = q(o.market_id);
          if (!v) continue;
          const buy = o.side === 'buy';
          if (buy ? Number(v.ask) <= num(o.price) : Number(v.bid) >= num(o.price)) execute(a, o, { taker: false });
        }
      }
    }
  }
  const working = () => [...users.values()].some((u) => [...u.values()].some((a) => a.orders.some((o) => OPEN.has(o.status))));

  // A new mark: positions of the market go out again with their P&L, as the
  // exchange streams them.
  function markMoved(mid) {
    for (const u of users.values()) for (const a of u.values()) for (const p of a.positions) if (p.market_id === mid) positionEvent(a, p);
  }

  // Funding at `rate` of the mark: longs pay shorts when positive.
  function funding(mid, rate) {
    const r = Number(rate) || 0;
    for (const u of users.values()) for (const a of u.values()) {
      for (const p of a.positions) {
        if (p.market_id !== mid) continue;
        const pay = p.size * markOf(mid) * r * dirOf(p.side);
        p.funding += pay;
        a.balance -= pay;
        a.fundingRows.unshift({
          id: String(++ledgerSeq), market_id: mid, position_id: p.position_id, position_side: p.side, funding_rate: String(r),
          mark_price: fixed(markOf(mid)), position_size: lotText(mid, p.size), payment: fixed(pay, 6), amount: fixed(Math.abs(pay), 6),
          direction: pay > 0 ? 'out' : 'in', currency: 'USDT', settled_at: now(),
        });
        positionEvent(a, p);
      }
      balanceEvent(a);
    }
  }

  // ---- private events: the "futures_acct_" twins carry a sub-account's ----
  const stream = (a, name) => (a.kind === 'main' ? name : name.replace(/^futures_/, 'futures_acct_'));
  const tag = (a, payload) => ({ ...payload, account_id: a.kind === 'main' ? null : a.id });
  function orderEvent(a, o) { onEvent(a.uid, stream(a, 'futures_order'), tag(a, orderAnswer(o))); }
  function positionEvent(a, p) {
    const open = a.positions.includes(p) && p.size > EPS;
    const payload = open ? positionAnswer(a, p) : { market_id: p.market_id, side: p.side, size: '0', position_id: p.position_id, status: 'closed' };
    onEvent(a.uid, stream(a, 'futures_position'), tag(a, payload));
  }
  function balanceEvent(a) {
    const f = figures(a);
    onEvent(a.uid, stream(a, 'futures_balance'), tag(a, { currency: 'usdt', balance: fixed(a.balance, 2), available: fixed(f.available_balance, 2) }));
  }

  return {
    seed, listAccounts, createAccount, renameAccount, transfer, closeAccount, accountAnswer, accountOf: (uid, id) => account(uid, id),
    place, cancel, cancelAll, orders, positions, trades, positionHistory, ledger, transfersOf, statement, seedHistory, setLeverage, setMarginMode, preference, positionMode,
    closeBy, fillResting, sweep, working, funding, markMoved,
    reset() { users.clear(); },
  };
}
