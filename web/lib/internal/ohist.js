// Account history: a history tab and its filters as a REST request, the
// exchange's answers (futures and spot orders, fills, closed positions,
// funding and fee ledger rows, live open orders) as one row shape, paging
// over several accounts, filtering, sorting and CSV. `env` gives the text
// function `t(key, params, english)`.

export const PAGE = 100;
export const PAGE_POS = 100;
export const MAX_CUSTOM_DAYS = 366;
export const LEDGER_DAYS = 31;
export const TABS_FUT = ['open', 'orders', 'trades', 'positions', 'tpsl'];
export const TABS_SPOT = ['open', 'orders', 'trades'];
export const LEDGER = ['funding', 'fees'];
export const PERIODS = ['today', '7d', '30d', '90d', 'custom'];
export const TAB_TITLES = {
  open: 'trade.openOrders', orders: 'trade.orderHistory', trades: 'trade.tradeHistory', positions: 'trade.tab.positionHistory',
  tpsl: 'ohist.tab.tpsl', funding: 'ohist.tab.funding', fees: 'ohist.tab.fees',
};
export const PERIOD_TITLES = { today: 'trade.today', '7d': 'ohist.period.d7', '30d': 'ohist.period.d30', '90d': 'ohist.period.d90', custom: 'wallet.customRange' };
export const SORTS = {
  open: ['new', 'old', 'size'],
  orders: ['new', 'old', 'upd', 'size'],
  tpsl: ['new', 'old', 'upd', 'size'],
  trades: ['new', 'old', 'size', 'pnlHigh', 'pnlLow'],
  positions: ['closeNew', 'closeOld', 'openNew', 'pnlHigh', 'pnlLow'],
  funding: ['new', 'old'],
  fees: ['new', 'old'],
};

const DAY = 86400000;
const HOUR = 3600000;
const DASH = '—';
const FINAL = new Set(['filled', 'cancelled', 'rejected']);
const SUB_ID = /^AC[0-9a-f]{12}$/i;

const blank = (v) => v === undefined || v === null || v === '';
const num = (v) => (blank(v) || !Number.isFinite(Number(v)) ? null : Number(v));
const str = (v) => (blank(v) ? '' : String(v));
const low = (v) => str(v).toLowerCase();
const truthy = (v) => v === true || v === 'true';
const sig12 = (v) => Number(Number(v).toPrecision(12));

export function tms(v) {
  if (blank(v)) return 0;
  let n;
  if (typeof v === 'number') n = v;
  else if (typeof v === 'string' && /^\s*\d+(\.\d+)?\s*$/.test(v)) n = Number(v);
  else n = Date.parse(String(v));
  if (!Number.isFinite(n)) return 0;
  return n < 1e12 ? n * 1000 : n;
}

// ---- periods and requests ----

export function periodRange(filter, now = Date.now()) {
  const f = filter || {};
  const p = f.period || '30d';
  if (p === 'today') {
    const d = new Date(now);
    d.setHours(0, 0, 0, 0);
    return { from: d.getTime(), to: null };
  }
  if (p === 'custom') return { from: num(f.from) || 0, to: num(f.to) };
  if (p === 'all') return { from: 0, to: null };
  const days = p === '7d' ? 7 : p === '90d' ? 90 : 30;
  return { from: Math.floor((now - days * DAY) / HOUR) * HOUR, to: null };
}

// {ok} or {ok: false, key} with the text key of the refusal.
export function checkCustom(filter) {
  const f = filter || {};
  const from = num(f.from);
  const to = num(f.to);
  if (from == null || to == null) return { ok: false, key: 'ohist.rangePick' };
  if (!(to > from)) return { ok: false, key: 'ohist.rangeInvalid' };
  if (to - from > MAX_CUSTOM_DAYS * DAY) return { ok: false, key: 'ohist.rangeMax' };
  return { ok: true };
}

export function ledgerWindow(filter, now = Date.now()) {
  const f = filter || {};
  const r = periodRange(f, now);
  const end = r.to != null && r.to > 0 ? r.to : Math.floor(now / HOUR) * HOUR + HOUR;
  let start = r.from > 0 ? r.from : null;
  let capped = false;
  if (start == null || end - start > LEDGER_DAYS * DAY) {
    const chosen = start != null || (f.period || '30d') !== 'today';
    start = end - LEDGER_DAYS * DAY;
    capped = chosen;
  }
  return { from: start, to: end, capped };
}

const SPOT_STATE = { filled: 'done', cancelled: 'cancel', rejected: 'reject' };

// {service, path, query}; position {offset, page, cursor} of the source.
export function buildRequest(mode, tab, filter, position, now = Date.now()) {
  const f = filter || {};
  const pos = position || {};
  const query = {};
  const put = (k, v) => { if (!blank(v)) query[k] = v; };
  if (mode !== 'spot' && LEDGER.includes(tab)) {
    const w = ledgerWindow(f, now);
    put('market_id', f.market);
    put('from', w.from);
    put('to', w.to);
    query.limit = PAGE;
    put('cursor', pos.cursor);
    return { service: 'futures', path: tab === 'funding' ? '/ledger/funding' : '/ledger/fees', query };
  }
  const r = periodRange(f, now);
  if (mode === 'spot') {
    put('market', f.market);
    if (r.from > 0) query.time_from = Math.floor(r.from / 1000);
    if (r.to > 0) query.time_to = Math.ceil(r.to / 1000);
    put('type', f.side);
    if (tab === 'orders') put('state', SPOT_STATE[f.status]);
    query.limit = PAGE;
    query.page = Math.max(1, Number(pos.page) || 1);
    query.order_by = 'desc';
    return { service: 'peatio', path: tab === 'trades' ? '/market/trades' : '/market/orders', query };
  }
  put('market_id', f.market);
  if (r.from > 0) query.from = r.from;
  if (r.to > 0) query.to = r.to;
  query.limit = tab === 'positions' ? PAGE_POS : PAGE;
  if (Number(pos.offset) > 0) query.offset = Number(pos.offset);
  if (tab === 'orders') put('status', f.status);
  const path = tab === 'positions' ? '/positions/history' : tab === 'trades' ? '/trades' : '/orders';
  return { service: 'futures', path, query };
}

const PAGING = new Set(['offset', 'page', 'cursor']);
export function cacheKey(account, mode, tab, filter, now = Date.now()) {
  const req = buildRequest(mode, tab, filter, {}, now);
  const pairs = Object.keys(req.query).filter((k) => !PAGING.has(k)).sort().map((k) => k + '=' + req.query[k]);
  return [str(account), mode, tab, req.path, pairs.join('&')].join('|');
}

// ---- normalising ----

export function isTriggerType(type) {
  const s = low(type).replace(/[^a-z]/g, '');
  return ['stoplimit', 'stopmarket', 'takeprofitlimit', 'takeprofitmarket', 'trailingstop'].includes(s);
}

export function normOrderF(o) {
  const id = str(o.id);
  return {
    kind: 'order', mode: 'futures', key: 'o:' + id, id, market: str(o.market_id), ts: tms(o.created_at),
    side: low(o.side), type: low(o.order_type || o.type), status: low(o.status), price: num(o.price),
    avg: num(o.avg_fill_price ?? o.avg_price), qty: num(o.quantity), filled: num(o.filled_quantity), stop: num(o.stop_price),
    reduceOnly: truthy(o.reduce_only) || truthy(o.close_on_trigger), closeAll: truthy(o.close_all), postOnly: truthy(o.post_only),
    tif: low(o.time_in_force), trigger: low(o.trigger_by), lev: num(o.leverage), marginMode: low(o.margin_mode), fee: num(o.fee),
    upd: tms(o.updated_at), settle: str(o.settle_currency).toUpperCase(),
  };
}

const PEATIO = { wait: 'open', pending: 'pending', done: 'filled', cancel: 'cancelled', reject: 'rejected', trigger_wait: 'trigger_pending' };
export function normOrderS(o) {
  const id = str(o.id);
  const state = low(o.state);
  const side = o.side ? low(o.side) : o.type === 'OrderBid' ? 'buy' : o.type === 'OrderAsk' ? 'sell' : '';
  return {
    kind: 'order', mode: 'spot', key: 'o:' + id, id, market: low(o.market), ts: tms(o.created_at), side,
    type: low(o.ord_type || (o.type !== 'OrderBid' && o.type !== 'OrderAsk' ? o.type : '')), status: PEATIO[state] || state,
    price: num(o.price), avg: num(o.avg_price), qty: num(o.origin_volume ?? o.volume), filled: num(o.executed_volume),
    stop: num(o.trigger_price ?? o.stop_price), reduceOnly: false, upd: tms(o.updated_at),
  };
}

// A live open order record of the account store.
export function normLive(rec) {
  const r = rec || {};
  const futures = r._futures !== false;
  const id = str(r.id);
  return {
    kind: 'order', mode: futures ? 'futures' : 'spot', key: 'l:' + id, id,
    market: futures ? str(r.market_id) : low(r.market).replace(/[^a-z0-9]/g, ''), ts: num(r.time) || tms(r.created_at),
    side: low(r.side), type: low(r.order_type || r.type), status: low(r.status) || 'open', price: num(r.price),
    qty: num(r.qty), filled: num(r.filled), stop: num(r.stop_price), reduceOnly: truthy(r.reduce_only) || truthy(r.close_on_trigger),
    live: true, acct: r._acct && r._acct !== 'main' ? String(r._acct) : '',
  };
}

// Futures fills; `api` may offer the catalogue's fill shaper.
export function normTradesF(fills, api) {
  const list = Array.isArray(fills) ? fills : [];
  const own = {};
  for (const f of list) {
    const oid = f.role === 'maker' ? f.maker_order_id : f.role === 'taker' ? f.taker_order_id : null;
    const id = oid ?? f.order_id;
    if (id != null && (f.order_type != null || f.reduce_only != null)) own[id] = { order_type: f.order_type, reduce_only: f.reduce_only };
  }
  const shaped = api && typeof api.futuresFillRows === 'function' ? api.futuresFillRows(list, own) : null;
  return list.map((f, i) => {
    const s = shaped && shaped[i];
    const role = low(s ? s.role : f.role);
    const id = str(f.id);
    return {
      kind: 'trade', mode: 'futures', key: 't:' + id, id, market: str(f.market_id), ts: tms(f.created_at),
      side: low(s ? s.side : f.side), role, typeLabel: s ? str(s.type) : low(f.order_type),
      price: num(f.price), qty: num(f.quantity), total: num(f.quote_quantity),
      fee: num(s ? s.fee : role === 'maker' ? f.maker_fee ?? f.fee : role === 'taker' ? f.taker_fee ?? f.fee : f.fee),
      pnl: num(s ? s.pnl : f.realized_pnl), liquidation: s ? !!s.liquidation : truthy(f.is_liquidation ?? f.liquidation),
      orderId: str(s ? s.order_id : f.order_id), settle: str(f.settle_currency).toUpperCase(), feeCur: 'USDT',
    };
  });
}

export function normTradeS(t) {
  const id = str(t.id);
  const side = low(t.side || t.taker_type);
  const taker = low(t.taker_type);
  const role = t.taker_type && taker === side ? 'taker' : t.side && t.taker_type && taker !== low(t.side) ? 'maker' : '';
  return {
    kind: 'trade', mode: 'spot', key: 't:' + id, id, market: low(t.market), ts: tms(t.created_at), side, role,
    price: num(t.price), qty: num(t.amount), total: num(t.total), fee: num(t.fee_amount ?? t.fee), feeCur: str(t.fee_currency).toUpperCase(),
  };
}

export function exitPriceOf(p) {
  const direct = num(p.exit_price) ?? num(p.close_price) ?? num(p.avg_close_price);
  if (direct != null) return { exit: direct, derived: false };
  const entry = num(p.entry_price);
  const size = num(p.size);
  const pnl = num(p.realized_pnl);
  if (entry == null || !(size > 0) || pnl == null) return { exit: null, derived: false };
  const long = low(p.side) !== 'short';
  return { exit: sig12(long ? entry + pnl / size : entry - pnl / size), derived: true };
}

export const rateOf = (pnl, margin) => (num(margin) > 0 && num(pnl) != null ? (Number(pnl) / Number(margin)) * 100 : null);

export function normPosition(p) {
  const size = num(p.size);
  const entry = num(p.entry_price);
  const lev = num(p.leverage);
  let margin = num(p.initial_margin);
  let marginEst = false;
  if (!(margin > 0) && size > 0 && entry > 0 && lev > 0) {
    margin = sig12((size * entry) / lev);
    marginEst = true;
  }
  const { exit, derived } = exitPriceOf(p);
  const pnl = num(p.realized_pnl);
  const closedAt = tms(p.closed_at) || tms(p.updated_at);
  const id = p.id ?? p.history_id ?? str(p.market_id) + ':' + closedAt;
  return {
    kind: 'position', mode: 'futures', key: 'p:' + id, id: str(id), market: str(p.market_id), ts: closedAt,
    side: low(p.side), marginMode: low(p.margin_mode), lev, size, entry, exit, exitDerived: derived, pnl,
    funding: num(p.funding_fee) == null ? null : -num(p.funding_fee), margin, marginEst, rate: rateOf(pnl, margin),
    closeReason: p.close_reason == null ? null : str(p.close_reason), openedAt: tms(p.opened_at), closedAt,
    status: low(p.status), pid: str(p.position_id), reason: str(p.reason),
  };
}

export function normFunding(r) {
  const id = str(r.id);
  const payment = num(r.payment);
  return {
    kind: 'funding', mode: 'futures', key: 'lf:' + id, id, market: str(r.market_id), ts: tms(r.settled_at),
    side: low(r.position_side), positionId: str(r.position_id), rate: num(r.funding_rate), mark: num(r.mark_price),
    size: num(r.position_size ?? r.size), payment, amount: num(r.amount), dir: low(r.direction), cur: str(r.currency).toUpperCase() || 'USDT',
    user: payment == null ? null : -payment, cursor: r.cursor ?? null,
  };
}

export function normFee(r) {
  const id = str(r.id);
  const fee = num(r.fee_amount);
  return {
    kind: 'fee', mode: 'futures', key: 'lc:' + id, id, market: str(r.market_id), ts: tms(r.created_at),
    tradeId: str(r.trade_id), orderId: str(r.order_id), role: low(r.role), rate: num(r.fee_rate), fee, dir: low(r.direction),
    cur: str(r.currency).toUpperCase() || 'USDT', user: fee == null ? null : -fee, cursor: r.cursor ?? null,
  };
}

function listOf(answer) {
  if (Array.isArray(answer)) return answer;
  for (const k of ['orders', 'positions', 'trades', 'data']) if (answer && Array.isArray(answer[k])) return answer[k];
  return [];
}

export function normalizePage(mode, tab, answer, api) {
  if (mode !== 'spot' && LEDGER.includes(tab)) {
    const rows = answer && Array.isArray(answer.rows) ? answer.rows : [];
    return rows.map(tab === 'funding' ? normFunding : normFee);
  }
  const rows = listOf(answer);
  if (tab === 'positions') return rows.map(normPosition);
  if (tab === 'trades') return mode === 'spot' ? rows.map(normTradeS) : normTradesF(rows, api);
  return rows.map(mode === 'spot' ? normOrderS : normOrderF);
}

// ---- merging, accounts and paging ----

export function merge(a, b) {
  const seen = new Set(a.map((r) => r.key));
  const out = a.slice();
  for (const r of b) if (!seen.has(r.key)) { seen.add(r.key); out.push(r); }
  return out;
}

export function tagRows(rows, account) {
  const acc = account && account !== 'main' ? String(account) : '';
  return rows.map((r) => ({ ...r, acct: acc, key: acc ? acc + '|' + r.key : r.key }));
}

export function pickSources(chosen, accounts, fallback) {
  if (!Array.isArray(accounts)) return [fallback];
  if (chosen === 'main') return [''];
  if (typeof chosen === 'string' && SUB_ID.test(chosen)) return [chosen];
  const subs = accounts.filter((a) => a && ['sub', 'portfolio', 'copy'].includes(a.kind) && SUB_ID.test(str(a.account_id))).map((a) => String(a.account_id));
  return ['', ...subs];
}

export const newSrc = (acct = '') => ({ acct, offset: 0, page: 1, cursor: null, done: false, last: null, err: null, gone: false });

// The source after a page read: rows already normalised, `answer` as sent.
export function advance(src, mode, tab, rows, answer) {
  const s = { ...src, err: null };
  const ledger = mode !== 'spot' && LEDGER.includes(tab);
  if (ledger) {
    const next = answer && answer.next_cursor;
    s.cursor = blank(next) ? null : next;
    s.done = blank(next);
  } else {
    s.done = rows.length < (tab === 'positions' ? PAGE_POS : PAGE);
    if (mode === 'spot') s.page = (Number(s.page) || 1) + 1;
    else s.offset = (Number(s.offset) || 0) + rows.length;
  }
  for (const r of rows) if (r.ts > 0 && (s.last == null || r.ts < s.last)) s.last = r.ts;
  return s;
}

// A failed read: 404 of a sub-account source marks it gone.
export function failed(src, err) {
  const status = err && err.status;
  if (status === 404 && src.acct) return { ...src, gone: true, err: null };
  return { ...src, err: status === 429 ? 'busy' : 'fail' };
}

const open = (s) => !s.done && !s.err && !s.gone;

export function watermark(sources) {
  let w = null;
  for (const s of sources) if (open(s) && s.last != null && (w == null || s.last > w)) w = s.last;
  return w;
}

export function visibleRows(rows, sources) {
  const w = watermark(sources);
  return w == null ? rows : rows.filter((r) => !(r.ts > 0) || r.ts >= w);
}

export function nextSource(sources) {
  const list = sources.filter(open);
  const empty = list.find((s) => s.last == null);
  if (empty) return empty;
  return list.reduce((best, s) => (best == null || s.last > best.last ? s : best), null);
}

// Reads the next page of a source: `send(req, account)` answers the body or
// rejects with {status}. Answers {src, rows} with the rows tagged.
export async function readSource(send, mode, tab, filter, src, api, now = Date.now()) {
  const req = buildRequest(mode, tab, filter, src, now);
  try {
    const answer = await send(req, src.acct);
    const rows = normalizePage(mode, tab, answer, api);
    return { src: advance(src, mode, tab, rows, answer), rows: tagRows(rows, src.acct) };
  } catch (e) {
    return { src: failed(src, e), rows: [], error: e };
  }
}

// ---- filtering and sorting ----

const sideOf = (s) => (s === 'long' ? 'buy' : s === 'short' ? 'sell' : s);
const pendingTrigger = (r) => isTriggerType(r.type) && r.status === 'trigger_pending';

export function filterRows(rows, tab, filter) {
  const f = filter || {};
  return rows.filter((r) => {
    if (f.side && sideOf(r.side) !== sideOf(f.side)) return false;
    if (r.live) {
      if (f.market && r.market !== f.market) return false;
      if (tab === 'tpsl') return pendingTrigger(r);
      if (tab === 'open') return !(r.mode === 'futures' && pendingTrigger(r));
      return false;
    }
    // The open tab reads the whole order list: what is done is history.
    if (tab === 'open' && FINAL.has(r.status)) return false;
    if (tab === 'orders' || tab === 'tpsl') {
      if (!FINAL.has(r.status)) return false;
      if (tab === 'tpsl' && !isTriggerType(r.type)) return false;
      if (tab === 'orders' && f.status && r.status !== f.status) return false;
    }
    if (tab === 'positions' && f.result === 'profit') return r.pnl > 0;
    if (tab === 'positions' && f.result === 'loss') return r.pnl < 0;
    return true;
  });
}

const qtyOf = (r) => num(r.qty) ?? num(r.size) ?? 0;
const KEYS = {
  new: (a, b) => b.ts - a.ts,
  old: (a, b) => a.ts - b.ts,
  upd: (a, b) => (b.upd || b.ts) - (a.upd || a.ts),
  size: (a, b) => qtyOf(b) - qtyOf(a),
  closeNew: (a, b) => (b.closedAt || b.ts) - (a.closedAt || a.ts),
  closeOld: (a, b) => (a.closedAt || a.ts) - (b.closedAt || b.ts),
  openNew: (a, b) => (b.openedAt || 0) - (a.openedAt || 0),
  pnlHigh: (a, b) => (a.pnl == null ? (b.pnl == null ? 0 : 1) : b.pnl == null ? -1 : b.pnl - a.pnl),
  pnlLow: (a, b) => (a.pnl == null ? (b.pnl == null ? 0 : 1) : b.pnl == null ? -1 : a.pnl - b.pnl),
};
export function sortRows(rows, sort) {
  const cmp = KEYS[sort] || KEYS.new;
  return rows.map((r, i) => [r, i]).sort((x, y) => cmp(x[0], y[0]) || x[1] - y[1]).map((x) => x[0]);
}
export const sortNeedsAll = (rows, sort) => sort !== 'new' && sort !== 'closeNew';

// ---- CSV ----

const iso = (ms) => (ms > 0 ? new Date(ms).toISOString() : '');
const PLAIN_DECIMAL = /^[+-]?(\d+\.?\d*|\.\d+)$/;

// A text that a spreadsheet would read as a formula gets an apostrophe.
export function csvCell(v) {
  if (v === null || v === undefined || v === '') return '';
  if (typeof v === 'number') return Number.isFinite(v) ? String(v) : '';
  let s = typeof v === 'boolean' ? String(v) : String(v);
  if (/^[=+\-@\t\r]/.test(s) && !PLAIN_DECIMAL.test(s)) s = "'" + s;
  if (/[",\r\n]/.test(s)) s = '"' + s.replace(/"/g, '""') + '"';
  return s;
}

const round2 = (v) => (num(v) == null ? null : Math.round(Number(v) * 100) / 100);
const COLUMNS = {
  order: [
    ['created_utc', (r) => iso(r.ts)], ['updated_utc', (r) => iso(r.upd)], ['market', (r) => r.market], ['side', (r) => r.side],
    ['type', (r) => r.type], ['status', (r) => r.status], ['price', (r) => r.price], ['avg_price', (r) => r.avg],
    ['quantity', (r) => r.qty], ['filled', (r) => r.filled], ['stop_price', (r) => r.stop], ['reduce_only', (r) => r.reduceOnly],
    ['fee', (r) => r.fee], ['order_id', (r) => r.id],
  ],
  trades: [
    ['time_utc', (r) => iso(r.ts)], ['market', (r) => r.market], ['side', (r) => r.side], ['role', (r) => r.role],
    ['type', (r) => r.typeLabel], ['price', (r) => r.price], ['quantity', (r) => r.qty], ['total', (r) => r.total],
    ['fee', (r) => r.fee], ['fee_currency', (r) => r.feeCur], ['realized_pnl', (r) => r.pnl], ['liquidation', (r) => r.liquidation],
    ['order_id', (r) => r.orderId], ['trade_id', (r) => r.id],
  ],
  funding: [
    ['time_utc', (r) => iso(r.ts)], ['market', (r) => r.market], ['position_side', (r) => r.side], ['funding_rate', (r) => r.rate],
    ['mark_price', (r) => r.mark], ['position_size', (r) => r.size], ['amount', (r) => r.amount], ['direction', (r) => r.dir],
    ['currency', (r) => r.cur], ['position_id', (r) => r.positionId], ['id', (r) => r.id],
  ],
  fees: [
    ['time_utc', (r) => iso(r.ts)], ['market', (r) => r.market], ['role', (r) => r.role], ['fee_rate', (r) => r.rate],
    ['amount', (r) => r.fee], ['direction', (r) => r.dir], ['currency', (r) => r.cur], ['trade_id', (r) => r.tradeId],
    ['order_id', (r) => r.orderId], ['id', (r) => r.id],
  ],
  positions: [
    ['opened_utc', (r) => iso(r.openedAt)], ['closed_utc', (r) => iso(r.closedAt)], ['market', (r) => r.market], ['direction', (r) => r.side],
    ['margin_mode', (r) => r.marginMode], ['leverage', (r) => r.lev], ['size', (r) => r.size], ['entry_price', (r) => r.entry],
    ['avg_close_price', (r) => r.exit], ['realized_pnl_before_fees', (r) => r.pnl], ['pnl_rate_pct', (r) => round2(r.rate)],
    ['funding_fee', (r) => r.funding], ['margin', (r) => r.margin], ['close_reason', (r) => (r.closeReason === 'user' ? 'manual' : r.closeReason)],
  ],
};
export const csvColumns = (tab) => COLUMNS[tab] || COLUMNS.order;

export function toCSV(rows, tab, accountName) {
  const cols = csvColumns(tab).slice();
  if (typeof accountName === 'function') cols.push(['account', (r) => accountName(r, r.acct)], ['account_id', (r) => r.acct || '']);
  const lines = [cols.map((c) => c[0]).join(',')];
  for (const r of rows) lines.push(cols.map((c) => csvCell(c[1](r))).join(','));
  return lines.join('\r\n') + '\r\n';
}

export const csvFileName = (mode, tab, now = Date.now()) => 'veltra-' + mode + '-' + tab + '-' + new Date(now).toISOString().slice(0, 10) + '.csv';

// ---- formatting ----

export function fmtMoney(v, signed) {
  const n = num(v);
  if (n == null) return DASH;
  const a = Math.abs(n);
  const d = a === 0 || a >= 0.01 ? 2 : Math.min(8, Math.max(2, 3 - Math.floor(Math.log10(a))));
  const sign = n < 0 ? '-' : n > 0 && signed ? '+' : '';
  return sign + a.toFixed(d);
}
export function fmtRate(v) {
  const n = num(v);
  if (n == null) return DASH;
  return (n < 0 ? '-' : n > 0 ? '+' : '') + Math.abs(n).toFixed(2) + '%';
}
const two = (n) => String(n).padStart(2, '0');
export function fmtUtc(ms) {
  const n = num(ms);
  if (!(n > 0)) return DASH;
  const d = new Date(n);
  return d.getUTCFullYear() + '-' + two(d.getUTCMonth() + 1) + '-' + two(d.getUTCDate()) + ' ' + two(d.getUTCHours()) + ':' + two(d.getUTCMinutes()) + ':' + two(d.getUTCSeconds()) + ' UTC';
}
export function fmtDur(a, b) {
  const d = Number(b) - Number(a);
  if (!Number.isFinite(d) || d < 0) return DASH;
  const m = Math.floor(d / 60000);
  if (d < HOUR) return Math.max(1, m) + 'm';
  const h = Math.floor(d / HOUR);
  if (h < 48) return h + 'h ' + (m % 60) + 'm';
  return Math.floor(h / 24) + 'd ' + (h % 24) + 'h';
}
export function mkLabel(market, mode) {
  const raw = str(market);
  const perp = /-?perp$/i.test(raw) || mode === 'futures';
  let s = raw.toUpperCase().replace(/-PERP$/, '');
  if (!s.includes('/')) s = s.replace(/^(.+?)(USDT|USDC|USD)$/, '$1/$2');
  return s + (perp ? ' PERP' : '');
}

export function createOhist(env = {}) {
  const t = (key, english, params) => {
    try { return typeof env.t === 'function' ? env.t(key, english, params) : english; } catch { return english; }
  };
  const REASONS = {
    manual: () => t('closeReason.manual', 'Manual'),
    user: () => t('closeReason.manual', 'Manual'),
    tp: () => t('closeReason.tp', 'Take profit'),
    sl: () => t('closeReason.sl', 'Stop loss'),
    trailing: () => t('closeReason.trailing', 'Trailing stop'),
    close_all: () => t('closeReason.closeAll', 'Close all'),
    reverse: () => t('closeReason.reverse', 'Reverse'),
    liquidation: () => t('closeReason.liquidation', 'Liquidation'),
    liquidation_offset: () => t('closeReason.liquidationOffset', 'Liquidation'),
    stop_out: () => t('closeReason.stopOut', 'Stop-out'),
    account_tpsl: () => t('closeReason.accountTpsl', 'Account TP/SL'),
    admin: () => t('closeReason.admin', 'Support'),
    market_delist: () => t('closeReason.marketDelist', 'Market delisted'),
    close_by: () => t('closeReason.closeBy', 'Close by'),
  };
  function closeReasonLabel(reason) {
    if (reason === undefined || reason === null) return '';
    const s = String(reason);
    if (!s.trim()) return DASH;
    const fn = REASONS[s.toLowerCase()];
    return fn ? fn() : s;
  }
  const CUSTOM = {
    'ohist.rangePick': () => t('ohist.rangePick', 'Pick a start and an end date.'),
    'ohist.rangeInvalid': () => t('ohist.rangeInvalid', 'The end must be after the start.'),
    'ohist.rangeMax': () => t('ohist.rangeMax', 'A range can span at most 366 days.'),
  };
  const checkCustomText = (filter) => {
    const r = checkCustom(filter);
    return r.ok ? r : { ...r, msg: CUSTOM[r.key]() };
  };
  function acctName(row, id) {
    const a = row || {};
    const acc = id ?? a.account_id;
    if (!acc || acc === 'main' || a.kind === 'main') return t('wallet.mainAccount', 'Main account');
    const label = str(a.label);
    if (a.kind === 'copy') return t('ohist.acct.copy', 'Copy trading: {name}', { name: label.replace(/^copy\s+/i, '') || String(acc) });
    if (a.kind === 'portfolio') return t('ohist.acct.portfolio', 'Portfolio: {name}', { name: label || String(acc) });
    return label || String(acc);
  }
  return {
    PAGE, PAGE_POS, MAX_CUSTOM_DAYS, LEDGER_DAYS, TABS_FUT, TABS_SPOT, PERIODS, TAB_TITLES, PERIOD_TITLES, SORTS, LEDGER,
    tms, periodRange, checkCustom: checkCustomText, buildRequest, cacheKey, ledgerWindow, normalizePage, normLive, normOrderF, normOrderS,
    normTradesF, normTradeS, normPosition, normFunding, normFee, rateOf, exitPriceOf, merge, filterRows, sortRows, sortNeedsAll,
    toCSV, csvCell, csvFileName, closeReasonLabel, isTriggerType, fmtMoney, fmtRate, fmtUtc, fmtDur, mkLabel, pickSources, acctName,
    tagRows, newSrc, advance, failed, watermark, nextSource, visibleRows, readSource,
  };
}
