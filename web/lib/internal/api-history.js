// Pure helpers of the REST catalogue: answer shapes, paging of the order and
// fill histories, fill rows, the notification filter and the order grid.

// An array answer as it is, else its named field when that is an array, else [].
export function list(answer, field) {
  if (Array.isArray(answer)) return answer;
  if (answer && field && Array.isArray(answer[field])) return answer[field];
  return [];
}

export const ms = (t) => {
  const n = typeof t === 'number' ? t : typeof t === 'string' && /^\s*-?\d+(\.\d+)?\s*$/.test(t) ? Number(t) : Date.parse(t);
  if (!Number.isFinite(n)) return 0;
  return n < 1e12 ? n * 1000 : n;
};

const rowTime = (r) => ms(r && (r.updated_at != null ? r.updated_at : r.created_at));

// Rows of the new page merged with the rows so far: first seen wins.
export function mergeRows(first, second) {
  const seen = new Set();
  const out = [];
  for (const r of [...first, ...second]) {
    const id = r && r.id != null ? String(r.id) : null;
    if (id != null) {
      if (seen.has(id)) continue;
      seen.add(id);
    }
    out.push(r);
  }
  return out;
}

export const newestFirst = (rows) => rows.slice().sort((a, b) => rowTime(b) - rowTime(a));

export const ORDER_STREAMS = [['filled', 1000], ['cancelled', 300], ['rejected', 100]];
export const OVERLAP = 10;

// Order history over three status streams. `read(status, limit, offset)`
// answers a list or rejects.
export async function orderHistory(read, { state, refresh } = {}) {
  const prev = state && typeof state === 'object' ? state : {};
  const streams = { ...(prev.streams || {}) };
  const jobs = ORDER_STREAMS.map(async ([name, limit]) => {
    const s = streams[name] || { off: 0, done: false };
    if (s.done && !refresh) return { name, skipped: true };
    const offset = refresh ? 0 : Math.max(0, (s.off || 0) - (s.off ? OVERLAP : 0));
    try {
      const rows = await read(name, limit, offset);
      return { name, rows, offset, limit };
    } catch (e) {
      return { name, error: e };
    }
  });
  const results = await Promise.all(jobs);
  const tried = results.filter((r) => !r.skipped);
  if (tried.length && tried.every((r) => r.error)) throw new Error('order history unavailable');
  let fresh = [];
  for (const r of tried) {
    if (r.error) continue;
    fresh = fresh.concat(r.rows);
    const seenRows = r.offset + r.rows.length;
    const before = streams[r.name] || { off: 0, done: false };
    streams[r.name] = { off: refresh ? Math.max(seenRows, before.off || 0) : seenRows, done: r.rows.length < r.limit };
  }
  for (const [name] of ORDER_STREAMS) if (!streams[name]) streams[name] = { off: 0, done: false };
  const old = Array.isArray(prev.rows) ? prev.rows : [];
  const rows = newestFirst(refresh ? mergeRows(fresh, old) : mergeRows(old, fresh));
  const more = ORDER_STREAMS.some(([name]) => !streams[name].done);
  return { rows, more, state: { rows, streams } };
}

// Fill history over one stream. `read(limit, offset)` answers a list.
export async function fillHistory(read, { limit = 300, state, refresh } = {}) {
  const prev = state && typeof state === 'object' ? state : {};
  const old = Array.isArray(prev.rows) ? prev.rows : [];
  if (prev.done && !refresh) return { rows: old, more: false, state: { rows: old, off: prev.off || 0, done: true } };
  const from = refresh ? 0 : Math.max(0, (prev.off || 0) - (prev.off ? OVERLAP : 0));
  const got = await read(limit, from);
  const rows = refresh ? mergeRows(got, old) : mergeRows(old, got);
  const off = refresh ? Math.max(got.length, prev.off || 0) : from + got.length;
  const done = got.length < limit;
  return { rows, more: !done, state: { rows, off, done } };
}

const num = (v) => {
  if (v === null || v === undefined || v === '') return null;
  const n = Number(v);
  return Number.isFinite(n) ? n : null;
};
const truthy = (v) => v === true || v === 'true';

// Rows of the fills table; `tr(key, english)` is the text function.
export function fillRows(fills, ordersById, tr) {
  const orders = ordersById || {};
  return (Array.isArray(fills) ? fills : []).map((f) => {
    const role = f.role === 'maker' || f.role === 'taker' ? f.role : null;
    let side = f.side ? String(f.side).toLowerCase() : null;
    if (!side && role && f.maker_side) {
      const ms2 = String(f.maker_side).toLowerCase();
      side = role === 'maker' ? ms2 : ms2 === 'buy' ? 'sell' : 'buy';
    }
    const orderId = role ? f[`${role}_order_id`] ?? f.order_id ?? null : f.order_id ?? null;
    const fee = role ? f[`${role}_fee`] ?? f.fee ?? null : f.fee ?? null;
    const liquidation = truthy(f.liquidation);
    const order = orderId != null ? orders[orderId] || orders[String(orderId)] : null;
    let type;
    if (liquidation) type = tr('trade.liquidation', 'Liquidation');
    else if (!order) type = '—';
    else {
      const ot = String(order.order_type || order.type || '').toLowerCase();
      const reduce = truthy(order.reduce_only);
      const closing = truthy(order.close_on_trigger);
      if (/^stop/.test(ot) && ot !== 'trailing_stop') type = reduce || closing ? tr('trade.stopLoss4', 'Stop-loss') : tr('trade.stop', 'Stop');
      else if (/^take_profit/.test(ot)) type = tr('trade.takeProfit3', 'Take-profit');
      else if (/trailing/.test(ot)) type = tr('trade.trailing', 'Trailing');
      else if (reduce && /^(limit|ioc|fok)$/.test(ot)) type = tr('trade.fillCloseLimit', 'Close (limit)');
      else if (reduce) type = tr('action.close', 'Close');
      else if (ot === 'market') type = tr('order.type.market', 'Market');
      else if (ot === 'limit') type = tr('order.type.limit', 'Limit');
      else if (ot === 'ioc') type = tr('order.type.limitIoc', 'Limit IOC');
      else if (ot === 'fok') type = tr('order.type.limitFok', 'Limit FOK');
      else if (ot) { const s = ot.replace(/_/g, ' '); type = s.charAt(0).toUpperCase() + s.slice(1); } else type = '—';
    }
    const pnl = num(f.realized_pnl) ?? num(f.my_realized_pnl);
    return {
      id: f.id,
      market_id: f.market_id,
      ts: ms(f.created_at),
      side,
      role,
      type,
      order_id: orderId,
      price: f.price,
      qty: f.quantity,
      fee,
      liquidation,
      pnl,
      position_id: f.position_id ?? null,
      close_reason: f.close_reason ?? null,
    };
  });
}

const NOISE = [
  /lucky[\s_-]?wheel/i,
  /social[\s_-]?tasks?/i,
  /points?\s+(?:are\s+)?(?:expir|added)/i,
  /\+\d+ points/i,
  /task (?:not )?approved/i,
  /your points/i,
];
export const isNoise = (n) => {
  const text = `${(n && n.title) || ''} ${(n && n.body) || ''}`;
  return NOISE.some((re) => re.test(text));
};

// Decimals of a grid step (at most 16), from its text form.
export function stepDecimals(step) {
  const s = String(step).trim().toLowerCase();
  const m = /^\+?(\d*)(?:\.(\d*))?(?:e([+-]?\d+))?$/.exec(s);
  if (!m) return 0;
  const frac = (m[2] || '').replace(/0+$/, '').length - Number(m[3] || 0);
  return Math.min(16, Math.max(0, frac));
}

// A value on the grid of `step`: mode "down", "up" or "nearest" (half up).
export function toStep(value, step, mode = 'nearest') {
  const v = Number(value);
  const s = Number(step);
  if (!(v > 0) || !(s > 0)) return value;
  const q = v / s;
  const n = mode === 'down' ? Math.floor(q + 1e-9) : mode === 'up' ? Math.ceil(q - 1e-9) : Math.floor(q + 0.5 + 1e-9);
  return (n * s).toFixed(stepDecimals(step));
}
