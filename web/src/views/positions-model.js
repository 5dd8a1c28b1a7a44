// The positions panel's data: position groups and close-by pairs, closed
// position rows, the order-history filter and labels, and a closed
// position's story rebuilt from fills, orders and the funding ledger, with
// its CSV. No drawing here.

const EPS = 1e-9;
const num = (v) => (v === null || v === undefined || v === '' || !Number.isFinite(Number(v)) ? null : Number(v));
const low = (v) => String(v == null ? '' : v).toLowerCase();
const ms = (v) => {
  const n = num(v);
  if (n != null) return n < 1e12 ? n * 1000 : n;
  const p = Date.parse(v);
  return Number.isFinite(p) ? p : 0;
};

// ---- open positions ----

// One-way positions stand alone; two-way and multi legs of one market form a
// group (alone when it has one leg).
export function groupPositions(positions) {
  const out = [];
  const groups = new Map();
  for (const p of positions || []) {
    if (!p || p.pmode === 'netting' || !p.pmode) {
      out.push({ single: p });
      continue;
    }
    let g = groups.get(p.sym);
    if (!g) {
      g = { sym: p.sym, kind: p.pmode, legs: [] };
      groups.set(p.sym, g);
      out.push(g);
    }
    g.legs.push(p);
  }
  return out.map((g) => {
    if (g.single || g.legs.length > 1) return g;
    return { single: g.legs[0] };
  }).map((g) => {
    if (g.single) return g;
    let n = 0;
    const legs = g.legs.map((p) => ({ ...p, label: p.pmode === 'multi' && p.pid ? '#' + p.pid : 'L' + ++n }));
    const net = legs.reduce((s, p) => s + p.size * p.side, 0);
    const pnl = legs.reduce((s, p) => s + (num(p.pnl) || 0), 0);
    return { ...g, legs, net: Math.abs(net) < EPS ? 0 : net, pnl, longs: legs.filter((p) => p.side > 0).length, shorts: legs.filter((p) => p.side < 0).length };
  });
}

// For multi positions with tickets: the opposite-side ticket on the same
// market each can be closed against.
export function closeByPartner(p, positions) {
  if (!p || p.pmode !== 'multi' || !p.pid) return null;
  return (positions || []).find((o) => o && o !== p && o.pmode === 'multi' && o.pid && o.sym === p.sym && o.side === -p.side) || null;
}

export const liqNear = (p) => num(p.liq) > 0 && num(p.mark) > 0 && Math.abs(p.mark - p.liq) / p.mark <= 0.1;

// ---- closed positions ----

// A history row from a normalised closed position; `view(rid)` is the
// facade's market view ({sym, cs}); unknown markets give null.
export function histRowOf(n, view) {
  const v = view(n.market);
  if (!v) return null;
  const cs = Number(v.cs) > 0 ? Number(v.cs) : 1;
  const status = low(n.status);
  return {
    id: n.key, sym: v.sym, rid: n.market, side: n.side === 'short' ? -1 : 1, size: (num(n.size) || 0) / cs, entry: n.entry, exit: n.exit,
    exitDerived: n.exitDerived, pnl: n.pnl, funding: n.funding, lev: n.lev, opened: n.openedAt, closed: n.closedAt,
    liquidated: /liquid|adl/.test(status) || /liquid|adl/.test(low(n.closeReason)), pid: n.pid, reason: n.closeReason, margin: n.margin,
    marginEst: n.marginEst, rate: n.rate, marginMode: n.marginMode, qty: num(n.size),
  };
}

export function closedSummary(rows) {
  return rows.reduce((s, r) => ({ count: s.count + 1, pnl: s.pnl + (num(r.pnl) || 0), funding: s.funding + (num(r.funding) || 0) }), { count: 0, pnl: 0, funding: 0 });
}

// Close reasons: the names that share a text, "" for none.
const REASON = { user: 'manual', take_profit: 'tp', stop_loss: 'sl', liquidated: 'liquidation' };
export const reasonName = (reason) => {
  const r = low(reason);
  return REASON[r] || r;
};

// ---- order history ----

const triggerish = (o) => /stop|take_profit|trailing/.test(low(o.order_type)) || o.close_on_trigger === true || o.close_on_trigger === 'true';
export function orderHistoryRows(rows, { status = 'all', from = 0, market = null } = {}) {
  return (rows || []).filter((o) => {
    if (status === 'tpsl' && !triggerish(o)) return false;
    if (status !== 'all' && status !== 'tpsl' && low(o.status) !== status) return false;
    if (from > 0 && ms(o.created_at) < from) return false;
    if (market && o.market_id !== market) return false;
    return true;
  }).slice(0, 300);
}

// The order type as the history shows it; `label(type)` is the facade's.
export function orderTypeText(o, label) {
  const base = String(label(low(o.order_type)) || low(o.order_type));
  let s = base.replace(/_market$/i, '').replace(/take_profit/i, 'tp');
  if (o.close_on_trigger === true || o.close_on_trigger === 'true') s += ' · TP/SL';
  else if (o.reduce_only === true || o.reduce_only === 'true') s += ' · reduce';
  return s;
}
export function priceTrigger(o, fmt) {
  if (num(o.stop_price) > 0) return 'trig ' + fmt(o.stop_price) + (num(o.price) > 0 ? ' · ' + fmt(o.price) : '');
  if (num(o.price) > 0) return fmt(o.price);
  if (num(o.avg_fill_price ?? o.avg_price) > 0) return 'mkt ' + fmt(o.avg_fill_price ?? o.avg_price);
  return 'market';
}

// ---- position detail ----

export const MATCH_MS = 2000;
const protective = (o) => /stop|take_profit|trailing/.test(low(o.order_type)) || o.close_on_trigger === true || o.close_on_trigger === 'true' || o.reduce_only === true || o.reduce_only === 'true';

// Fill rows of this market within [opened − 2 s, closed + 2 s], by time.
export function keepFills(rows, pos) {
  const lo = pos.opened - MATCH_MS;
  const hi = pos.closed + MATCH_MS;
  const side = pos.side;
  return (rows || []).filter((f) => f && f.market_id === pos.rid && f.ts >= lo && f.ts <= hi).map((f) => {
    const s = low(f.side) === 'sell' || low(f.side) === 'short' ? -1 : 1;
    return { id: f.id, ts: f.ts, side: s, role: f.role, type: f.type, order_id: f.order_id, price: num(f.price), qty: num(f.qty), fee: num(f.fee), liq: !!f.liquidation, pnl: num(f.pnl), open: s === side };
  }).sort((a, b) => a.ts - b.ts);
}

// Orders with a kept fill, and protective orders on the closing side whose
// life overlaps the window.
export function keepOrders(orders, fills, pos) {
  const ids = new Set(fills.map((f) => String(f.order_id)));
  const lo = pos.opened - MATCH_MS;
  const hi = pos.closed + MATCH_MS;
  const closing = pos.side > 0 ? 'sell' : 'buy';
  const out = [];
  for (const o of orders || []) {
    if (!o || o.market_id !== pos.rid) continue;
    if (ids.has(String(o.id))) out.push({ ...o, source: 'fill' });
    else if (protective(o) && low(o.side) === closing && ms(o.created_at) <= hi && (ms(o.updated_at) || ms(o.created_at)) >= lo) out.push({ ...o, source: 'protect' });
  }
  return out;
}

export function fillSummary(fills) {
  const opens = fills.filter((f) => f.open);
  const closes = fills.filter((f) => !f.open);
  const qty = (l) => l.reduce((s, f) => s + (f.qty || 0), 0);
  const avg = (l) => (qty(l) > 0 ? l.reduce((s, f) => s + (f.qty || 0) * (f.price || 0), 0) / qty(l) : null);
  let run = 0;
  let max = 0;
  for (const f of fills) {
    run += f.open ? f.qty || 0 : -(f.qty || 0);
    max = Math.max(max, run);
  }
  const known = fills.length > 0 && fills.every((f) => f.fee != null);
  const fee = (l) => (known ? l.reduce((s, f) => s + f.fee, 0) : null);
  const role = (r) => (fills.some((f) => f.role) ? fills.filter((f) => f.role === r).reduce((s, f) => s + (f.fee || 0), 0) : null);
  const openQty = qty(opens);
  return {
    openQty, closeQty: qty(closes), avgEntry: avg(opens), avgExit: avg(closes), maxQty: max,
    nets: Math.abs(openQty - qty(closes)) < Math.max(1e-9, openQty * 1e-6),
    openFee: fee(opens), closeFee: fee(closes), fees: fee(fills), maker: role('maker'), taker: role('taker'),
  };
}

// Fee ledger rows fill fees a fill lacks, by trade id.
export function fillFeesFromLedger(fills, ledgerRows) {
  const byTrade = new Map((ledgerRows || []).map((r) => [String(r.trade_id ?? r.tradeId), num(r.fee_amount ?? r.fee)]));
  let used = false;
  const out = fills.map((f) => {
    if (f.fee != null || !byTrade.has(String(f.id))) return f;
    used = true;
    return { ...f, fee: byTrade.get(String(f.id)) };
  });
  return { fills: out, used };
}

export function fundingEvents(rows, pos) {
  const side = pos.side > 0 ? 'long' : 'short';
  return (rows || []).map((r) => ({ ts: ms(r.settled_at), rate: num(r.funding_rate), amount: -(num(r.payment) || 0), side: low(r.position_side), pid: String(r.position_id ?? '') }))
    .filter((e) => e.ts >= pos.opened - 1000 && e.ts <= pos.closed + 1000 && ['', side, 'both', 'net'].includes(e.side) && ['', '0', String(pos.pid || '')].includes(e.pid))
    .sort((a, b) => a.ts - b.ts);
}

export function results(pos, sum) {
  const pnl = num(pos.pnl) || 0;
  const funding = num(pos.funding) || 0;
  const net = sum.fees == null ? null : pnl + funding - sum.fees;
  return { net, gross: pnl, fees: sum.fees, funding, rate: pos.rate, afterFees: net != null && num(pos.margin) > 0 ? (net / pos.margin) * 100 : null };
}

// Candles around the position: at least 45 minutes, at most 100 bars.
const STEPS = [['1m', 60000], ['3m', 180000], ['5m', 300000], ['15m', 900000], ['30m', 1800000], ['1h', 3600000], ['2h', 7200000], ['4h', 14400000], ['1d', 86400000]];
export function candleWindow(pos) {
  const span = Math.max(1, pos.closed - pos.opened);
  const width = Math.max(1.7 * span, 2700000);
  const mid = (pos.opened + pos.closed) / 2;
  const [interval, step] = STEPS.find(([, s]) => width / s <= 100) || STEPS[STEPS.length - 1];
  return { from: mid - width / 2, to: mid + width / 2, interval, step, limit: Math.ceil(width / step) + 4 };
}

// The position's own CSV: every field quoted, LF line ends, no byte-order mark.
export function positionCsv(pos, d) {
  const q = (v) => {
    let s = String(v == null ? '' : v);
    // A spreadsheet would run a text like "=…" as a formula, quoted or not.
    if (/^[=+\-@\t\r]/.test(s) && !/^[+-]?(\d+\.?\d*|\.\d+)(e[+-]?\d+)?$/i.test(s)) s = "'" + s;
    return '"' + s.replace(/"/g, '""') + '"';
  };
  const iso = (t) => (t > 0 ? new Date(t).toISOString() : '');
  const side = pos.side > 0 ? 'long' : 'short';
  const sum = d.summary || {};
  const res = d.results || {};
  const lines = [['section', 'time_utc', 'kind', 'side', 'price', 'quantity', 'filled', 'role', 'fee', 'pnl', 'note']];
  lines.push(['summary', iso(pos.opened), 'opened', side, pos.entry, pos.qty ?? pos.size, '', '', '', '', `${pos.sym} ${side} lev ${pos.lev}x`]);
  lines.push(['summary', iso(pos.closed), 'closed', side, pos.exit, pos.qty ?? pos.size, '', '', sum.fees, pos.pnl, `reason: ${pos.reason || ''}; funding ${pos.funding ?? ''}; net ${res.net ?? ''}`]);
  for (const o of d.orders || []) {
    const type = low(o.order_type) + (o.source === 'protect' ? ' (tp/sl)' : o.reduce_only === true || o.reduce_only === 'true' ? ' (reduce)' : '');
    lines.push(['order', iso(ms(o.created_at)), type, low(o.side), num(o.price) > 0 ? o.price : o.stop_price, o.quantity, o.filled_quantity, '', o.fee, '', low(o.status)]);
  }
  for (const f of d.fills || []) lines.push(['fill', iso(f.ts), f.type, f.side > 0 ? 'buy' : 'sell', f.price, f.qty, f.qty, f.role, f.fee, f.pnl, f.open ? 'open' : 'close']);
  if ((d.funding || []).length) for (const e of d.funding) lines.push(['funding', iso(e.ts), 'funding', e.side, '', '', '', '', '', e.amount, 'rate ' + e.rate]);
  else lines.push(['funding', '', 'total', '', '', '', '', '', '', pos.funding, 'per-event rows not available']);
  lines.push(['match', '', 'linkage', '', '', '', '', '', '', '', 'fills and orders matched by market + side + time window (opened -2 s .. closed +2 s); the engine sends position_id on the position row only']);
  return lines.map((l) => l.map(q).join(',')).join('\n') + '\n';
}
export const positionCsvName = (pos) => 'position-' + String(pos.sym || pos.rid).replace(/[^A-Za-z0-9-]+/g, '') + '-' + String(pos.id).replace(/^.*\|/, '').replace(/\D/g, '') + '.csv';

// ---- journal of money movements ----

const DONE = /^(completed|done|ok|succeeded)$/i;
const STMT_NAME = { trade_fee: 'fee', realized_pnl: 'pnl', funding: 'funding', transfer_in: 'xferIn', transfer_out: 'xferOut', liquidation: 'liqPnl' };
// Rows {ts, type, label, note, market, amount}, newest first. `names` gives
// the texts: fee, rebate, pnl, liqPnl, funding, xferIn, xferOut; `sym(rid)`
// the market's symbol.
export function journalRows({ statement, fills = [], closed = [], transfers = [] }, names, sym = (r) => r) {
  let rows;
  if (Array.isArray(statement)) {
    rows = statement.map((r) => ({ ts: ms(r.time ?? r.created_at ?? r.ts), type: low(r.type), label: r.label || names[STMT_NAME[low(r.type)]] || low(r.type).replace(/_/g, ' '), note: r.note || '', market: r.market_id ? sym(r.market_id) : r.market || '', amount: num(r.amount) || 0 }));
  } else {
    rows = [];
    for (const f of fills) {
      const fee = num(f.fee);
      if (fee) rows.push({ ts: f.ts, type: 'trade_fee', label: fee < 0 ? names.rebate : names.fee, note: f.type && f.type !== '—' ? f.type : '', market: sym(f.market_id), amount: -fee });
      const pnl = num(f.pnl);
      if (pnl) rows.push({ ts: f.ts, type: f.liquidation ? 'liquidation_pnl' : 'realized_pnl', label: f.liquidation ? names.liqPnl : names.pnl, note: '', market: sym(f.market_id), amount: pnl });
    }
    for (const c of closed) if (num(c.funding)) rows.push({ ts: c.closed, type: 'funding', label: names.funding, note: '', market: c.sym, amount: num(c.funding) });
    for (const t of transfers) {
      const dir = low(t.direction);
      const cur = low(t.currency);
      if (!(dir === 'in' || dir === 'out') || !DONE.test(String(t.status || '')) || (cur && cur !== 'usdt')) continue;
      const a = Math.abs(num(t.amount) || 0);
      rows.push({ ts: ms(t.created_at ?? t.time), type: dir === 'in' ? 'xfer_in' : 'xfer_out', label: dir === 'in' ? names.xferIn : names.xferOut, note: '', market: '', amount: dir === 'in' ? a : -a });
    }
  }
  return rows.sort((a, b) => b.ts - a.ts);
}

export function journalFilter(rows, f) {
  const is = {
    realized: (t) => t.startsWith('realized') || /pnl|realized|liquidation/.test(t),
    fee: (t) => t.includes('fee'),
    funding: (t) => t.includes('funding'),
    // The statement writes its transfers as transfer_in / transfer_out.
    xfer: (t) => t.startsWith('xfer') || t.startsWith('transfer'),
  }[f];
  return is ? rows.filter((r) => is(r.type)) : rows;
}

// Rows grouped by local day, each day with its sum.
export function journalDays(rows) {
  const days = [];
  for (const r of rows) {
    const d = new Date(r.ts);
    const key = d.getFullYear() + '-' + String(d.getMonth() + 1).padStart(2, '0') + '-' + String(d.getDate()).padStart(2, '0');
    let day = days[days.length - 1];
    if (!day || day.key !== key) days.push((day = { key, sum: 0, rows: [] }));
    day.rows.push(r);
    day.sum += r.amount;
  }
  return days;
}

// The closed position a journal row belongs to: same market, inside its life.
export const journalPosition = (row, closed) => (row.market ? (closed || []).find((c) => c.sym === row.market && row.ts >= c.opened - MATCH_MS && row.ts <= c.closed + MATCH_MS) || null : null);

// Candles from objects (open_time, open_price, …) or arrays (time, open,
// high, low, close); positive closes only, by time.
export function parseBars(rows) {
  const out = [];
  for (const r of Array.isArray(rows) ? rows : []) {
    const b = Array.isArray(r)
      ? { t: ms(r[0]), o: num(r[1]), h: num(r[2]), l: num(r[3]), c: num(r[4]) }
      : { t: ms(r && r.open_time), o: num(r && r.open_price), h: num(r && r.high_price), l: num(r && r.low_price), c: num(r && r.close_price) };
    if (b.c > 0 && b.t > 0) out.push({ ...b, o: b.o ?? b.c, h: b.h ?? b.c, l: b.l ?? b.c });
  }
  return out.sort((a, b) => a.t - b.t);
}

// Stop ("sl") and target ("tp") levels of the kept orders, from the order's
// creation to its end (else the close).
export function orderLevels(orders, pos) {
  const out = [];
  for (const o of orders || []) {
    const px = num(o.stop_price);
    const t = low(o.order_type);
    if (!(px > 0) || !/stop|take_profit|trailing/.test(t)) continue;
    const from = Math.max(ms(o.created_at), pos.opened);
    const end = ms(o.updated_at);
    out.push({ kind: t.startsWith('take_profit') ? 'tp' : 'sl', price: px, from, to: end > from ? Math.min(end, pos.closed) : pos.closed });
  }
  return out;
}

// Price scale of the chart: bar lows and highs, fills, entry and exit, the
// levels lying within twice that range, plus 8 % margin.
export function priceRange(bars, pos, fills = [], levels = []) {
  const vals = [...bars.flatMap((b) => [b.l, b.h]), ...fills.map((f) => f.price), pos.entry, pos.exit].filter((v) => num(v) > 0).map(Number);
  if (!vals.length) return null;
  let lo = Math.min(...vals);
  let hi = Math.max(...vals);
  const half = (hi - lo) / 2;
  for (const l of levels) if (l.price >= lo - half && l.price <= hi + half) { lo = Math.min(lo, l.price); hi = Math.max(hi, l.price); }
  if (hi === lo) { hi += Math.abs(hi) * 0.01 || 1; lo -= Math.abs(lo) * 0.01 || 1; }
  const pad = (hi - lo) * 0.08;
  return { lo: lo - pad, hi: hi + pad };
}
