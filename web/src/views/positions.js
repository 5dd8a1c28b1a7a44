// The positions panel: open positions (with their groups, row menu and
// actions), pending orders, and history (closed positions and the
// exchange's order history). Actions go to the trade sheets when they are
// loaded, else through a confirmation of this panel's own to OX.Trade.
// A closed position opens its detail sheet (posdetail.js, loaded on demand).
import { html, nothing, render as litRender } from 'lit-html';
import { effect, signal } from '@preact/signals-core';
import { tr } from '../core/i18n.js';
import { safe } from '../core/safe.js';
import { contextMenu, emptyState, placeholders, sheetFrame, sidePill, pill } from '../core/kit.js';
import { chartButtonView } from './chart/panels.js';
import { closeByPartner, closedSummary, groupPositions, histRowOf, journalDays, journalFilter, journalPosition, journalRows, liqNear, orderHistoryRows, orderTypeText, priceTrigger, reasonName } from './positions-model.js';

const W = () => (typeof window !== 'undefined' ? window : {});
const OX = () => W().OX || null;
const T = () => (OX() && OX().Trade) || null;
const DASH = '—';
const num = (v) => (v === null || v === undefined || v === '' || !Number.isFinite(Number(v)) ? null : Number(v));

export const posTab = signal('positions');
export const selected = signal(null);
export const histTab = signal('positions');
export const liqOnly = signal(false);
export const ordStatus = signal('all');
export const journalKind = signal('all');
const version = signal(0);
const menu = signal(null);
const confirmBox = signal(null);
const bump = () => {
  version.value++;
};

// ---- facade readers ----

const view = (sym) => safe(() => OX().sym[sym], null);
const viewOfRid = (rid) => safe(() => OX().byRid[String(rid)], null);
const px = (v, p) => (num(p) == null ? DASH : safe(() => OX().price(p, v ? v.d : 2), String(p)));
const fmt = (n, d = 2) => (num(n) == null ? DASH : safe(() => OX().fmt(n, d), Number(n).toFixed(d)));
const sgn = (n, d = 2) => (num(n) == null ? DASH : (n > 0 ? '+' : n < 0 ? '−' : '') + fmt(Math.abs(n), d));
const toneOf = (n) => (num(n) > 0 ? 'up' : num(n) < 0 ? 'dn' : '');
const sizeTxt = (v, s) => (v ? safe(() => OX().sizeTxt(v, s), fmt(s, 4)) : fmt(s, 4));
const authed = () => safe(() => !!W().VLT_HTTP.session.isAuthed, false);
const sheets = () => W().__vltProSheets || null;
const hhmm = (t) => {
  if (!(t > 0)) return DASH;
  const d = new Date(t);
  return String(d.getMonth() + 1).padStart(2, '0') + '-' + String(d.getDate()).padStart(2, '0') + ' ' + String(d.getHours()).padStart(2, '0') + ':' + String(d.getMinutes()).padStart(2, '0');
};
const toast = (text, tone) => safe(() => OX().emit('toast', { text, tone: tone || 'muted' }));

// ---- the facade's events redraw the panel ----

let wired = false;
function wire() {
  if (wired || !OX() || typeof OX().on !== 'function') return;
  wired = true;
  for (const name of ['trade', 'history', 'posmode', 'ticks', 'markets']) safe(() => OX().on(name, bump));
  // Account updates (marks and P&L of positions) arrive as "vlt:live"; the
  // facade rebuilds its rows on it first.
  safe(() => W().addEventListener('vlt:live', () => Promise.resolve().then(bump)));
}

// ---- actions: the trade sheets when present, else a confirmation here ----

function ask(title, sub, label, run, danger = true) {
  confirmBox.value = { title, sub, label, run, danger, at: Date.now() };
}
const act = async (fn) => {
  const r = await safe(fn, null);
  bump();
  return r;
};
function closePos(p, pct = 100) {
  const S = sheets();
  if (S && typeof S.openClose === 'function') return S.openClose(p, pct);
  const v = view(p.sym);
  const size = pct < 100 ? p.size / 2 : p.size;
  const side = p.side > 0 ? tr('pos.LONG', 'LONG') : tr('pos.SHORT', 'SHORT');
  ask(tr('pos.closeTitle', 'Close {0} {1}', [p.sym, side]), tr('pos.closeSub', 'Market close · realises P&L now'), tr('pos.closeSize', 'Close {0}', [sizeTxt(v, size)]), () =>
    act(() => T().close(p.id, pct < 100 ? size : undefined, { pct })),
  );
}
function reversePos(p) {
  const S = sheets();
  if (S && typeof S.openReverse === 'function') return S.openReverse(p);
  const v = view(p.sym);
  const now = p.side > 0 ? tr('pos.LONG', 'LONG') : tr('pos.SHORT', 'SHORT');
  const next = p.side > 0 ? tr('pos.SHORT', 'SHORT') : tr('pos.LONG', 'LONG');
  ask(tr('pos.reverseTitle', 'Reverse {0}', [p.sym]), tr('pos.reverseSub', 'Closes {0} {1} and opens {2} {3} at market', [sizeTxt(v, p.size), now, sizeTxt(v, p.size), next]), tr('pos.reverseTo', 'Reverse to {0}', [next]), () =>
    act(() => T().reverse(p.id)),
  );
}
const openTpsl = (p, focus) => safe(() => sheets().openTpsl(p, focus || 'tp'));
const hasSheet = (name) => !!(sheets() && typeof sheets()[name] === 'function');
function cancelOrder(o) {
  return act(() => T().cancel(o.id));
}
function closeAll() {
  const list = (safe(() => T().positions, []) || []).slice();
  ask(tr('pos.closeAllTitle', 'Close all {0} positions?', [list.length]), tr('pos.closeSub', 'Market close · realises P&L now'), tr('pos.closeAll', 'Close all'), () =>
    act(() => Promise.all(list.map((p) => T().close(p.id)))),
  );
}
function cancelAll() {
  const list = safe(() => T().orders, []) || [];
  ask(tr('pos.cancelAllTitle', 'Cancel all {0} orders?', [list.length]), '', tr('pos.cancelAll', 'Cancel all'), () => act(() => T().cancelAll()));
}

// The row menu of a position.
function rowMenu(p, x, y) {
  const all = safe(() => T().positions, []) || [];
  const netting = p.pmode === 'netting' || !p.pmode;
  const partner = closeByPartner(p, all);
  const items = [{ head: p.sym + ' · ' + (p.side > 0 ? tr('pos.long', 'Long') : tr('pos.short', 'Short')) }];
  if (hasSheet('openTpsl')) items.push({ label: tr('pos.menuModify', 'Modify (SL / TP / trailing)'), go: () => openTpsl(p, 'tp') });
  if (hasSheet('openClosePnl')) items.push({ label: tr('pos.menuClosePnl', 'Close at P&L…'), go: () => sheets().openClosePnl(p) });
  if (hasSheet('openPartialTp')) items.push({ label: tr('pos.menuPartialTp', 'Partial TP/SL…'), go: () => sheets().openPartialTp(p) });
  if (p.mode === 'isolated' && hasSheet('openMargin')) items.push({ label: tr('pos.menuMargin', 'Add / remove margin…'), go: () => sheets().openMargin(p) });
  items.push({ label: tr('pos.menuPartialClose', 'Partial close…'), go: () => closePos(p, 50) });
  items.push({ label: tr('pos.close', 'Close'), danger: true, go: () => closePos(p) });
  if (partner && typeof safe(() => T().closeByPair, null) === 'function') {
    items.push({ label: tr('pos.menuCloseBy', 'Close by (pair with #{0})', [partner.pid]), go: () => act(() => T().closeByPair(p.id, partner.id)) });
  }
  if (netting) items.push({ label: tr('pos.reverse', 'Reverse'), go: () => reversePos(p) });
  const extra = [];
  if (typeof safe(() => T().breakeven, null) === 'function') extra.push({ label: tr('pos.menuBreakeven', 'Break-even (SL to entry)'), go: () => act(() => T().breakeven(p.id)) });
  if (hasSheet('openTpsl')) extra.push({ label: tr('pos.menuTrailing', 'Trailing stop…'), go: () => openTpsl(p, 'sl') });
  if (extra.length) items.push('-', ...extra);
  menu.value = { x, y, items };
}

// ---- positions tab ----

const levText = (p) => fmt(p.lev, 0) + 'x ' + (p.mode === 'isolated' ? 'I' : 'C');
const slText = (p) => (num(p.sl) > 0 ? px(view(p.sym), p.sl) : num(p.trail) > 0 ? 'T ' + fmt(p.trail, view(p.sym) ? view(p.sym).d : 2) : DASH);

function positionRow(p, compact, label) {
  const v = view(p.sym);
  const netting = p.pmode === 'netting' || !p.pmode;
  const sel = selected.value === p.id;
  const onCtx = (e) => {
    e.preventDefault();
    rowMenu(p, e.clientX, e.clientY);
  };
  const more = (e) => {
    const r = e.currentTarget.getBoundingClientRect();
    rowMenu(p, r.left, r.bottom);
  };
  const btn = (cls, text, title, fn) => html`<button type="button" class=${'mini ' + cls} title=${title || text} @click=${(e) => {
    e.stopPropagation();
    fn(e);
  }}>${text}</button>`;
  return html`<tr class=${'pos-row' + (sel ? ' sel' : '')} data-id=${p.id} @click=${() => (selected.value = p.id)} @dblclick=${() => openTpsl(p, 'tp')} @contextmenu=${onCtx}>
    <td class="mkt">${label ? html`<span class="leg">${label}</span> ` : nothing}${p.sym}</td>
    <td>${p.side > 0 ? html`<span class="up">${tr('pos.long', 'Long')}</span>` : html`<span class="dn">${tr('pos.short', 'Short')}</span>`}</td>
    <td class="num">${sizeTxt(v, p.size)}</td>
    ${compact ? nothing : html`<td class="num">${levText(p)}</td>`}
    <td class="num">${px(v, p.entry)}</td>
    ${compact ? nothing : html`<td class="num">${px(v, p.mark)}</td><td class="num">${px(v, p.liq)}${liqNear(p) ? html` ${pill(tr('pos.LIQ', 'LIQ'), 'warn')}` : nothing}</td>`}
    <td class=${'num pnl ' + toneOf(p.pnl)} data-testid="pos-pnl">${sgn(p.pnl)}${compact ? nothing : html` · ${sgn(p.roe)}%`}</td>
    <td class="num">${num(p.tp) > 0 ? px(v, p.tp) : DASH}</td>
    <td class="num">${slText(p)}</td>
    <td class="acts">
      ${chartButtonView(p.sym, 'mini')}
      ${!compact && hasSheet('openTpsl') ? btn('tpsl', tr('pos.tpsl', 'TP/SL'), '', () => openTpsl(p, 'tp')) : nothing}
      ${compact ? nothing : btn('half', '½', tr('pos.closeHalf', 'Close half'), () => closePos(p, 50))}
      ${!compact && netting ? btn('rev', tr('pos.reverse', 'Reverse'), '', () => reversePos(p)) : nothing}
      ${btn('close danger', tr('pos.close', 'Close'), '', () => closePos(p))}
      ${btn('more', '⋯', tr('pos.more', 'More'), more)}
    </td>
  </tr>`;
}

function groupHead(g, cols) {
  const net = g.net > 0 ? tr('pos.LONG', 'LONG') : g.net < 0 ? tr('pos.SHORT', 'SHORT') : tr('pos.FLAT', 'FLAT');
  const kind = g.kind === 'multi' ? tr('pos.MULTI', 'MULTI') : tr('pos.TWOWAY', 'TWO-WAY');
  return html`<tr class="grp-head"><td colspan=${cols - 1}>${tr('pos.groupHead', '{0} · {1} · {2} legs · net', [g.sym, kind, g.legs.length])} <b>${net} ${g.net ? sizeTxt(view(g.sym), Math.abs(g.net)) : ''}</b></td>
    <td class=${'num ' + toneOf(g.pnl)}>${sgn(g.pnl)}</td></tr>`;
}

function positionsBody(opts) {
  const Tr = T();
  if (safe(() => OX().positionsGate || W().QO.positionsGate, null) === 'update') {
    return html`<div class="empty"><p>${tr('pos.needsUpdate', 'This account needs the updated terminal.')}</p><button type="button" @click=${() => W().location.reload()}>${tr('pos.reload', 'Reload')}</button></div>`;
  }
  const list = (Tr && Tr.positions) || [];
  if (!list.length) {
    const ro = safe(() => Tr.acc().readOnly, false);
    return emptyState(ro ? tr('pos.copyManaged', 'This copy account is managed by copy trading.') : tr('pos.noPositions', 'No open positions'), 'positions');
  }
  const compact = !!opts.compact;
  const wb = safe(() => W().QO.walletBreakdown, null) || {};
  const open = list.reduce((s, p) => s + (num(p.pnl) || 0), 0);
  const cols = compact ? 8 : 11;
  const groups = groupPositions(list);
  return html`${compact ? nothing : html`<div class="pos-sum">
      <span>${tr('pos.openPnl', 'Open P&L')} <b class=${toneOf(open)} data-testid="open-pnl">${sgn(open)}</b></span>
      <span>${tr('pos.marginUsed', 'Margin used')} <b>${fmt(wb.usedMargin)}</b></span>
      <span>${tr('pos.free', 'Free')} <b>${fmt(wb.availableToOpen)}</b></span>
    </div>`}
    <table class="pos-table">
      <thead><tr>
        <th>${tr('pos.market', 'Market')}</th><th>${tr('pos.side', 'Side')}</th><th>${tr('pos.size', 'Size')}</th>
        ${compact ? nothing : html`<th>${tr('pos.lev', 'Lev')}</th>`}<th>${tr('pos.entry', 'Entry')}</th>
        ${compact ? nothing : html`<th>${tr('pos.mark', 'Mark')}</th><th>${tr('pos.liq', 'Liq')}</th>`}
        <th>${compact ? tr('pos.pnl', 'P&L') : tr('pos.pnlRoe', 'P&L · ROE')}</th><th>${tr('pos.tp', 'TP')}</th><th>${tr('pos.sl', 'SL')}</th><th>${tr('pos.actions', 'Actions')}</th>
      </tr></thead>
      <tbody>${groups.map((g) => (g.single ? positionRow(g.single, compact) : html`${groupHead(g, cols)}${g.legs.map((p) => positionRow(p, compact, p.label))}`))}</tbody>
    </table>`;
}

// ---- orders tab ----

const buySell = (side) => (String(side).toLowerCase() === 'buy' ? pill(tr('pos.BUY', 'BUY'), 'up') : pill(tr('pos.SELL', 'SELL'), 'dn'));
const kindLabel = (o) => {
  const k = { limit: tr('pos.kLimit', 'Limit'), market: tr('pos.kMarket', 'Market'), stop: tr('pos.kStop', 'Stop'), stop_limit: tr('pos.kStopLimit', 'Stop limit'), tp: tr('pos.kTp', 'Take profit'), tp_limit: tr('pos.kTpLimit', 'TP limit'), trail: tr('pos.kTrail', 'Trailing') };
  return k[o.kind] || o.kind;
};
function ordersBody() {
  const rows = safe(() => T().orderRows(), []) || [];
  if (!rows.length) return emptyState(tr('pos.noOrders', 'No pending orders'), 'list');
  return html`<table class="pos-table ord-table">
    <thead><tr><th>${tr('pos.market', 'Market')}</th><th>${tr('pos.side', 'Side')}</th><th>${tr('pos.type', 'Type')}</th><th>${tr('pos.size', 'Size')}</th><th>${tr('pos.price', 'Price')}</th><th>${tr('pos.filled', 'Filled')}</th><th>${tr('pos.actions', 'Actions')}</th></tr></thead>
    <tbody>${rows.map((o) => {
      const v = view(o.sym);
      return html`<tr class="ord-row" data-id=${o.id}>
        <td class="mkt">${o.sym}</td><td>${buySell(o.side > 0 ? 'buy' : 'sell')}</td>
        <td>${kindLabel(o)}${o.reduceOnly ? tr('pos.ro', ' · RO') : ''}</td>
        <td class="num">${sizeTxt(v, o.size)}</td>
        <td class="num">${px(v, o.price)}${o.limit != null ? html` → ${px(v, o.limit)}` : nothing}</td>
        <td class="num">${sizeTxt(v, o.filled)}</td>
        <td class="acts">
          ${chartButtonView(o.sym, 'mini')}
          ${o.editable && hasSheet('openEditOrder') ? html`<button type="button" class="mini" @click=${() => sheets().openEditOrder(o)}>${tr('pos.edit', 'Edit')}</button>` : nothing}
          <button type="button" class="mini danger" @click=${() => cancelOrder(o)}>${tr('pos.cancel', 'Cancel')}</button>
        </td></tr>`;
    })}</tbody></table>`;
}

// ---- history tab ----

// Closed positions through the facade's history when it has one, else read
// here from the exchange's position history.
const own = { rows: [], at: 0, loading: false, err: null, account: null, period: 'all', market: 'all' };
const PERIOD_OF = { today: 'today', '7d': '7d', '30d': '30d', all: 'all' };
function histFilter() {
  const Tr = T();
  if (Tr && Tr.hf) return Tr.hf;
  return { period: own.period, market: own.market };
}
function setHistFilter(patch) {
  const Tr = T();
  if (Tr && typeof Tr.setHistFilter === 'function') return Tr.setHistFilter(patch);
  if (patch.period) own.period = patch.period;
  if (patch.market) own.market = patch.market;
  own.at = 0;
  loadHistory(true);
  bump();
}
const account = () => safe(() => T().active, 'main');
async function loadHistory(force) {
  const Tr = T();
  if (Tr && typeof Tr.loadHistory === 'function') return Tr.loadHistory(force);
  const H = W().VLT_OHIST;
  const A = W().VLT_API;
  if (!H || !A || own.loading || !authed()) return;
  if (!force && own.account === account() && Date.now() - own.at < 15000) return;
  own.loading = true;
  own.err = null;
  bump();
  try {
    const f = histFilter();
    const range = H.periodRange({ period: PERIOD_OF[f.period] || 'all' }, Date.now());
    const active = safe(() => OX().active, null);
    const query = { limit: 100 };
    if (range.from > 0) query.from = range.from;
    if (f.market === 'this' && active && view(active)) query.market_id = view(active).rid;
    const rows = await A.positionHistory({ query });
    own.rows = rows.map(H.normPosition).map((n) => histRowOf(n, viewOfRid)).filter(Boolean);
  } catch (e) {
    own.err = e || new Error('history');
  } finally {
    own.account = account();
    own.at = Date.now();
    own.loading = false;
    bump();
  }
}
function histState() {
  const Tr = T();
  if (Tr && typeof Tr.histRows === 'function') {
    const h = Tr.hist || {};
    return { rows: safe(() => Tr.histRows(), []) || [], loading: !!h.loading && !h.at, err: h.err, loaded: !!h.at };
  }
  if (own.account !== null && own.account !== account()) own.rows = [];
  return { rows: own.rows, loading: own.loading && !own.at, err: own.err, loaded: own.at > 0 };
}

// The exchange's order history, refreshed at most every 20 s.
const oh = { rows: [], at: 0, loading: false, err: null, account: null };
async function loadOrderHistory(force) {
  const A = W().VLT_API;
  if (!A || oh.loading || !authed()) return;
  if (oh.account !== account()) Object.assign(oh, { rows: [], at: 0, account: account() });
  if (!force && Date.now() - oh.at < 20000) return;
  oh.loading = true;
  oh.err = null;
  bump();
  try {
    const r = await A.futuresOrderHistory({});
    oh.rows = (r && r.rows) || [];
  } catch (e) {
    oh.err = e || new Error('orders');
  } finally {
    oh.at = Date.now();
    oh.loading = false;
    bump();
  }
}

export function openPositionDetail(row) {
  return import('./posdetail.js').then(
    (m) => m.openPosDetail(row, histState().rows),
    () => toast(tr('pos.detailFailed', 'Position details could not open. Try again.'), 'signal'),
  );
}

const chip = (on, label, fn) => html`<button type="button" class=${'chip' + (on ? ' on' : '')} aria-pressed=${on ? 'true' : 'false'} @click=${fn}>${label}</button>`;

function reasonText(r) {
  const name = reasonName(r.reason);
  if (!name) return r.liquidated ? safe(() => W().VLT_OHIST.closeReasonLabel('liquidation'), 'Liquidation') : tr('pos.reasonNone', 'Not recorded');
  if (name === 'adl') return tr('pos.reasonAdl', 'Auto-deleveraging');
  return safe(() => W().VLT_OHIST.closeReasonLabel(name), name);
}

function closedList() {
  const st = histState();
  if (st.loading) return placeholders(3, 48);
  if (st.err && !st.rows.length) {
    return html`<div class="empty"><p>${tr('pos.histFailed', 'History could not load.')}</p><button type="button" @click=${() => loadHistory(true)}>${tr('pos.retry', 'Retry')}</button></div>`;
  }
  const rows = liqOnly.value ? st.rows.filter((r) => r.liquidated) : st.rows;
  if (!rows.length) return emptyState(liqOnly.value ? tr('pos.noLiqs', 'No liquidations — good.') : tr('pos.noClosed', 'No closed positions for this filter'), 'list');
  const s = closedSummary(rows);
  const open = (r) => () => openPositionDetail(r);
  const key = (r) => (e) => {
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      openPositionDetail(r);
    }
  };
  const p4 = (n) => (num(n) != null && n !== 0 && Math.abs(n) < 0.01 ? sgn(n, 4) : sgn(n));
  const dur = (r) => safe(() => W().VLT_OHIST.fmtDur(r.opened, r.closed), DASH);
  return html`<div class="pos-sum">
      <span>${tr('pos.closed', 'Closed')} <b>${s.count}</b></span>
      <span>${tr('pos.realised', 'Realised P&L')} <b class=${toneOf(s.pnl)}>${sgn(s.pnl)}</b></span>
      <span>${tr('pos.funding', 'Funding')} <b>${sgn(s.funding, 4)}</b></span>
    </div>
    <ul class="closed-list">${rows.map((r) => {
      const v = view(r.sym);
      return html`<li class="closed-row" role="button" tabindex="0" data-id=${r.id} @click=${open(r)} @keydown=${key(r)}>
        <div class="l1"><b class="mkt">${r.sym}</b> ${sidePill(r.side > 0 ? 'long' : 'short', true)} ${r.liquidated ? pill(tr('pos.LIQ', 'LIQ'), 'warn') : nothing} <span class="reason">${reasonText(r)}</span></div>
        <div class="l2 num">${sizeTxt(v, r.size)} · ${px(v, r.entry)} → ${px(v, r.exit)}${r.exitDerived ? '*' : ''} · ${dur(r)}${num(r.funding) ? tr('pos.fund', ' · fund {0}', [sgn(r.funding, 4)]) : ''}</div>
        <div class="l3"><b class=${'num ' + toneOf(r.pnl)} data-testid="closed-pnl">${p4(r.pnl)}</b> <span class="t">${hhmm(r.closed)}</span></div>
      </li>`;
    })}</ul>
    <p class="note">${tr('pos.histFoot', 'Last 100 closed positions shown · Export downloads the whole period · Results & calendar hold the whole month →')}</p>`;
}

function orderHistoryList() {
  if (oh.loading && !oh.at) return placeholders(3, 40);
  if (oh.err && !oh.rows.length) {
    return html`<div class="empty"><p>${tr('pos.ohFailed', 'Order history could not load.')}</p><button type="button" @click=${() => loadOrderHistory(true)}>${tr('pos.retry', 'Retry')}</button></div>`;
  }
  const H = W().VLT_OHIST;
  const f = histFilter();
  const range = H ? H.periodRange({ period: f.period === 'day' ? 'custom' : PERIOD_OF[f.period] || 'all', from: f.from, to: f.to }, Date.now()) : { from: 0 };
  const active = safe(() => OX().active, null);
  const rows = orderHistoryRows(oh.rows, { status: ordStatus.value, from: range.from, market: f.market === 'this' && view(active) ? view(active).rid : null });
  if (!rows.length) return emptyState(tr('pos.noOrderHist', 'No orders for this filter'), 'list');
  const label = (t) => safe(() => OX().typeLabel(t), t);
  const tone = (s) => (s === 'filled' ? 'up' : s === 'rejected' ? 'warn' : 'grey');
  return html`<table class="pos-table oh-table">
      <thead><tr><th>${tr('pos.time', 'Time')}</th><th>${tr('pos.market', 'Market')}</th><th>${tr('pos.type', 'Type')}</th><th>${tr('pos.priceTrigger', 'Price / trigger')}</th><th>${tr('pos.qtyFilled', 'Qty · filled')}</th><th>${tr('pos.fee', 'Fee')}</th><th>${tr('pos.status', 'Status')}</th></tr></thead>
      <tbody>${rows.map((o) => {
        const v = viewOfRid(o.market_id);
        const st = String(o.status || '').toLowerCase();
        return html`<tr class="oh-row" data-id=${o.id}>
          <td class="num">${hhmm(H ? H.tms(o.created_at) : 0)}</td><td class="mkt">${v ? v.sym : o.market_id} ${buySell(o.side)}</td>
          <td>${orderTypeText(o, label)}</td><td class="num">${priceTrigger(o, (p) => px(v, p))}</td>
          <td class="num">${fmt(o.quantity, 4)} · ${fmt(o.filled_quantity, 4)}</td><td class="num">${num(o.fee) ? fmt(o.fee, 4) : DASH}</td>
          <td>${pill(st.toUpperCase(), tone(st))}</td></tr>`;
      })}</tbody></table>
    <p class="note">${tr('pos.ohFoot', '{0} orders (filled · cancelled · rejected) of this account from the engine.', [oh.rows.length])}</p>`;
}

function historyBody() {
  const f = histFilter();
  const sub = histTab.value;
  const period = (p, label) => chip(f.period === p, label, () => setHistFilter({ period: p }));
  const active = safe(() => OX().active, null);
  return html`<div class="hist-bar">
      <span class="seg">${chip(sub === 'positions', tr('pos.histPositions', 'Positions'), () => (histTab.value = 'positions'))}${chip(sub === 'orders', tr('pos.histOrders', 'Orders'), () => {
        histTab.value = 'orders';
        loadOrderHistory(true);
      })}</span>
      <span class="seg">${period('today', tr('pos.pToday', 'Today'))}${period('7d', tr('pos.p7', '7 d'))}${period('30d', tr('pos.p30', '30 d'))}${period('all', tr('pos.pAll', 'All'))}</span>
      <span class="seg">${chip(f.market !== 'this', tr('pos.allMarkets', 'All markets'), () => setHistFilter({ market: 'all' }))}${active ? chip(f.market === 'this', active, () => setHistFilter({ market: 'this' })) : nothing}</span>
      ${sub === 'positions'
        ? html`<span class="seg">${chip(!liqOnly.value, tr('pos.all', 'All'), () => (liqOnly.value = false))}${chip(liqOnly.value, tr('pos.liqs', 'Liquidations'), () => (liqOnly.value = true))}</span>`
        : html`<span class="seg">${[['all', tr('pos.all', 'All')], ['tpsl', tr('pos.oTpsl', 'TP / SL · triggers')], ['filled', tr('pos.oFilled', 'Filled')], ['cancelled', tr('pos.oCancelled', 'Cancelled')], ['rejected', tr('pos.oRejected', 'Rejected')]].map(([k, l]) => chip(ordStatus.value === k, l, () => (ordStatus.value = k)))}</span>`}
    </div>
    ${sub === 'positions' ? closedList() : orderHistoryList()}`;
}

// ---- journal ----

// The account statement when the exchange gives one, else rows built from
// fills, closed positions' funding and completed transfers.
const jl = { stmt: undefined, fills: [], transfers: [], loading: false, at: 0, first: 0, account: null };
const listIn = (a, ...keys) => (Array.isArray(a) ? a : keys.map((k) => a && a[k]).find(Array.isArray) || []);
async function loadJournal(force) {
  const A = W().VLT_API;
  if (!A || jl.loading || !authed()) return;
  if (jl.account !== account()) Object.assign(jl, { stmt: undefined, fills: [], transfers: [], at: 0, account: account() });
  if (!force && Date.now() - jl.at < 15000) return;
  jl.loading = true;
  if (!jl.first) jl.first = Date.now();
  bump();
  const now = Date.now();
  const [st, fl, tx] = await Promise.allSettled([
    A.futuresStatement({ from: now - 30 * 86400000, to: now, limit: 200 }),
    A.futuresFillHistory({}),
    A.futuresTransfers({ limit: 100 }),
  ]);
  jl.stmt = st.status === 'fulfilled' ? listIn(st.value, 'rows', 'data') : null;
  if (fl.status === 'fulfilled') {
    const byId = Object.fromEntries((oh.rows || []).map((o) => [String(o.id), o]));
    jl.fills = safe(() => A.futuresFillRows(fl.value.rows || [], byId), []) || [];
  }
  jl.transfers = tx.status === 'fulfilled' ? listIn(tx.value, 'transfers', 'rows', 'data') : [];
  jl.loading = false;
  jl.at = Date.now();
  loadHistory(false);
  bump();
}

export function journalList() {
  if (!authed()) return emptyState(tr('j.signedOut', 'Sign in to see your journal.'), 'list');
  const closed = histState().rows;
  const names = {
    fee: tr('j.fee', 'Trading fee'), rebate: tr('j.rebate', 'Fee rebate'), pnl: tr('j.pnl', 'Realized P&L'), liqPnl: tr('j.liqPnl', 'Liquidation P&L'),
    funding: tr('pos.funding', 'Funding'), xferIn: tr('j.xferIn', 'Transfer in'), xferOut: tr('j.xferOut', 'Transfer out'),
  };
  const statement = Array.isArray(jl.stmt) && jl.stmt.length ? jl.stmt.map((r) => ({ ...r, label: safe(() => OX().stmtTypeLabel(r.type), null) })) : null;
  const all = journalRows({ statement, fills: jl.fills, closed, transfers: jl.transfers }, names, (rid) => (viewOfRid(rid) ? viewOfRid(rid).sym : String(rid || '')));
  if (!jl.at && jl.loading && Date.now() - jl.first < 10000) return placeholders(4, 36);
  const kinds = [['all', tr('pos.all', 'All')], ['realized', tr('pos.pnl', 'P&L')], ['fee', tr('pd.fees', 'Fees')], ['funding', tr('pos.funding', 'Funding')], ['xfer', tr('j.fXfer', 'Transfers')]];
  const bar = html`<div class="hist-bar"><span class="seg">${kinds.map(([k, l]) => chip(journalKind.value === k, l, () => (journalKind.value = k)))}</span></div>`;
  if (!all.length) return html`${bar}${emptyState(tr('j.empty', 'No money movements yet on this account.'), 'list')}`;
  const rows = journalFilter(all, journalKind.value);
  if (!rows.length) return html`${bar}${emptyState(tr('j.none', 'Nothing of this kind yet.'), 'list')}`;
  const net = rows.reduce((s, r) => s + r.amount, 0);
  const hm = (t) => new Date(t).toTimeString().slice(0, 5);
  return html`${bar}<div class="pos-sum">
      <span>${tr('j.rows', 'Rows')} <b>${rows.length}</b></span>
      <span>${tr('j.net', 'Net')} <b class=${toneOf(net)}>${sgn(net, 4)}</b></span>
      <span>${tr('j.source', 'Source')} <b>${statement ? tr('j.srcStmt', 'Statement') : tr('j.srcBuilt', 'Fills · funding · transfers')}</b></span>
    </div>
    <table class="pos-table j-table">
      <thead><tr><th>${tr('pos.time', 'Time')}</th><th>${tr('j.what', 'What')}</th><th>${tr('pos.market', 'Market')}</th><th>USDT</th></tr></thead>
      <tbody>${journalDays(rows).map((d) => html`<tr class="j-day"><td colspan="3">${d.key}</td><td class=${'num ' + toneOf(d.sum)}>${sgn(d.sum, 4)}</td></tr>
        ${d.rows.map((r) => {
          const c = journalPosition(r, closed);
          return html`<tr class=${'j-row' + (c ? ' link' : '')} title=${c ? tr('pd.title', 'Position details') : nothing} @click=${c ? () => openPositionDetail(c) : nothing}>
            <td class="num">${hm(r.ts)}</td><td>${r.label}${r.note ? html` <span class="note">${r.note}</span>` : nothing}</td><td>${r.market || DASH}</td>
            <td class=${'num ' + toneOf(r.amount)}>${sgn(r.amount, 4)}</td></tr>`;
        })}`)}</tbody>
    </table>
    <p class="note">${statement ? tr('j.noteStmt', 'Account statement (fees, realized P&L, funding, transfers).') : tr('j.noteBuilt', 'Built from the same engine rows as History, Fills and Transfers; a full statement export is on the website.')}</p>`;
}

// ---- frame ----

function confirmSheet() {
  const c = confirmBox.value;
  if (!c) return nothing;
  const close = () => (confirmBox.value = null);
  const go = () => {
    close();
    c.run();
  };
  return sheetFrame(
    c.title,
    c.sub,
    nothing,
    html`<button type="button" class="ghost" @click=${close}>${tr('pos.keep', 'Keep')}</button><button type="button" class=${c.danger ? 'danger' : 'primary'} data-testid="confirm" @click=${go}>${c.label}</button>`,
    { onClose: close, openedAt: c.at, cls: 'pos-confirm' },
  );
}

// options {tab, compact, noTabs, showJournal}
export function positionsPanel(options = {}) {
  wire();
  version.value;
  const tab = options.tab || posTab.value;
  if (!authed()) {
    return html`<section class="pos-panel"><div class="empty"><p>${tr('pos.signedOut', 'Sign in to see your positions and orders.')}</p>
      <button type="button" class="primary" @click=${() => (W().location.hash = '#login')}>${tr('pos.signIn', 'Sign in')}</button></div></section>`;
  }
  const Tr = T();
  const nPos = ((Tr && Tr.positions) || []).length;
  const nOrd = (safe(() => Tr.orderRows(), []) || []).length;
  const count = (n) => (n ? n : '');
  // Reads start after this draw: they redraw the panel themselves.
  if (tab === 'history') Promise.resolve().then(() => (histTab.value === 'orders' ? loadOrderHistory(false) : loadHistory(false)));
  if (tab === 'journal') Promise.resolve().then(() => loadJournal(false));
  const tabBtn = (id, label) => html`<button type="button" role="tab" class=${'tab' + (tab === id ? ' on' : '')} aria-selected=${tab === id ? 'true' : 'false'} data-tab=${id} @click=${() => {
    posTab.value = id;
    if (id === 'history') loadHistory(true);
  }}>${label}</button>`;
  const bar = html`<span class="spacer"></span>
    ${tab === 'positions' && nPos ? html`<button type="button" class="mini danger" @click=${closeAll}>${tr('pos.closeAll', 'Close all')}</button>` : nothing}
    ${tab === 'orders' && nOrd ? html`<button type="button" class="mini" @click=${cancelAll}>${tr('pos.cancelAll', 'Cancel all')}</button>` : nothing}`;
  const m = menu.value;
  return html`<section class=${'pos-panel' + (options.compact ? ' compact' : '')}>
    <header class="pos-tabs" role="tablist">
      ${options.noTabs ? nothing : html`${tabBtn('positions', tr('pos.tabPositions', 'Positions {0}', [count(nPos)]))}${tabBtn('orders', tr('pos.tabOrders', 'Orders {0}', [count(nOrd)]))}${tabBtn('history', tr('pos.tabHistory', 'History'))}${options.showJournal ? tabBtn('journal', tr('pos.tabJournal', 'Journal')) : nothing}`}
      ${bar}
    </header>
    <div class="pos-body">${tab === 'orders' ? ordersBody() : tab === 'history' ? historyBody() : tab === 'journal' ? journalList() : positionsBody(options)}</div>
    ${m ? contextMenu(m.x, m.y, m.items, { close: () => (menu.value = null) }) : nothing}
    ${confirmSheet()}
  </section>`;
}

// The market's net position on a chart screen, opening the panel's tab.
export function positionStrip(sym, go) {
  version.value;
  const ps = (safe(() => T().posOf(sym), []) || []);
  const ords = (safe(() => T().orderRows(), []) || []).filter((o) => o.sym === sym).length;
  if (!ps.length && !ords) return nothing;
  const net = ps.reduce((s, p) => s + p.size * p.side, 0);
  const pnl = ps.reduce((s, p) => s + (num(p.pnl) || 0), 0);
  const v = view(sym);
  const open = (t) => () => {
    posTab.value = t;
    if (typeof go === 'function') go('positions');
  };
  return html`<button type="button" class="pos-strip" @click=${open(ps.length ? 'positions' : 'orders')}>
    ${ps.length ? html`${sidePill(net >= 0 ? 'long' : 'short', true)} ${sizeTxt(v, Math.abs(net))} @ ${px(v, ps[0].entry)}${num(ps[0].sl) > 0 ? ' · SL ' + px(v, ps[0].sl) : ''} <b class=${toneOf(pnl)}>${sgn(pnl)}</b>` : nothing}
    ${ords ? html`<span class="n">${tr('pos.nOrders', '{0} {0#order|orders}', [ords])}</span>` : nothing}
  </button>`;
}

// Draws the panel into `el` and keeps it current; answers a stop function.
export function mountPositions(el, options = {}) {
  wire();
  const stop = effect(() => {
    litRender(positionsPanel(options), el);
  });
  return stop;
}
