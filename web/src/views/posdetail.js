// The position detail sheet: a closed position's story rebuilt from the
// exchange's fills, orders and funding ledger (matched by market, side and
// time window), with its results, a timeline and a CSV of its own. Each
// part loads and fails on its own; "Retry" reloads the failed part.
import { html, svg, nothing, render as litRender } from 'lit-html';
import { tr } from '../core/i18n.js';
import { safe } from '../core/safe.js';
import { sheetFrame, pill } from '../core/kit.js';
import { MATCH_MS, candleWindow, orderLevels, parseBars, priceRange, fillFeesFromLedger, fillSummary, fundingEvents, keepFills, keepOrders, positionCsv, positionCsvName, results } from './positions-model.js';

const W = () => window;
const DASH = '—';
const num = (v) => (v === null || v === undefined || v === '' || !Number.isFinite(Number(v)) ? null : Number(v));
const LEDGER_SPAN = 2678400000;
const toast = (text, tone) => safe(() => W().OX.emit('toast', { text, tone: tone || 'muted' }));
const listOf = (a) => (Array.isArray(a) ? a : a && (a.trades || a.orders || a.data || a.rows || a.positions)) || [];
const amount = (v) => {
  const n = num(v);
  if (n == null) return DASH;
  const a = Math.abs(n);
  const d = a === 0 || a >= 0.01 ? 2 : a >= 0.0001 ? 4 : 6;
  return (n < 0 ? '−' : n > 0 ? '+' : '') + a.toFixed(d);
};
const hms = (t) => (t > 0 ? new Date(t).toTimeString().slice(0, 8) : DASH);

// The futures service, for the selected sub-account.
function get(path, query) {
  const sel = safe(() => W().VLT_ACCT.selected(), null);
  const opts = { query };
  if (sel && sel !== 'main') opts.headers = { 'X-Account-Id': String(sel) };
  return W().VLT_HTTP.futures.get(path, opts);
}

let host = null;
let current = null;

// `others`: the closed positions the caller holds, to tell an overlap.
export function openPosDetail(row, others) {
  const O = W().OX;
  const v = row && O && O.sym ? O.sym[row.sym] : null;
  if (!v) {
    toast(tr('pd.noMarket', 'Market not found'), 'signal');
    return null;
  }
  close();
  host = W().document.createElement('div');
  host.className = 'posdetail-host';
  W().document.body.appendChild(host);
  const pos = { ...row, rid: v.rid, qty: num(row.qty) ?? row.size * (v.cs || 1) };
  const overlap = (others || []).some((o) => o && o.id !== row.id && o.sym === row.sym && o.opened <= row.closed && o.closed >= row.opened);
  const st = { overlap, pos, v, part: { pos: 'loading', fills: 'loading', funding: 'loading', bars: 'loading' }, fills: [], orders: [], funding: [], bars: [], feeSource: 'fills', why: {} };
  const onKey = (e) => {
    if (e.key === 'Escape') close();
  };
  W().addEventListener('keydown', onKey);
  current = { st, onKey };
  draw();
  loadPos(st);
  loadFills(st);
  loadFunding(st);
  loadBars(st);
  return current;
}

export function close() {
  if (!current) return;
  W().removeEventListener('keydown', current.onKey);
  current = null;
  if (host) {
    litRender(nothing, host);
    host.remove();
    host = null;
  }
}

const done = (st, part, ok) => {
  st.part[part] = ok ? 'ok' : 'err';
  if (current && current.st === st) draw();
};

async function loadPos(st) {
  const p = st.pos;
  try {
    const rows = await W().VLT_API.positionHistory({ query: { market_id: p.rid, from: p.closed - 1500, to: p.closed + 1500, limit: 50 } });
    const id = String(p.id).replace(/^p:/, '').replace(/^.*\|p:/, '');
    const raw = rows.find((r) => String(r.id ?? r.history_id) === id);
    if (raw) {
      const n = W().VLT_OHIST.normPosition(raw);
      Object.assign(p, { margin: n.margin, rate: n.rate, marginMode: n.marginMode, marginEst: n.marginEst });
    }
    done(st, 'pos', true);
  } catch {
    done(st, 'pos', false);
  }
}

async function loadFills(st) {
  const p = st.pos;
  st.part.fills = 'loading';
  try {
    const [trades, ...ords] = await Promise.all([
      get('/trades', { market_id: p.rid, from: p.opened - MATCH_MS, to: p.closed + MATCH_MS, limit: 200 }),
      ...['filled', 'cancelled'].map((status) => get('/orders', { market_id: p.rid, status, from: p.opened - 604800000, to: p.closed + MATCH_MS, limit: 300 })),
    ]);
    const orders = ords.flatMap(listOf);
    const byId = Object.fromEntries(orders.map((o) => [String(o.id), o]));
    let fills = keepFills(W().VLT_API.futuresFillRows(listOf(trades), byId), p);
    if (fills.some((f) => f.fee == null)) {
      try {
        const led = await get('/ledger/fees', { market_id: p.rid, from: p.opened - MATCH_MS, to: p.closed + MATCH_MS, limit: 200 });
        const r = fillFeesFromLedger(fills, listOf(led));
        fills = r.fills;
        if (r.used) st.feeSource = 'ledger';
      } catch {
        /* the fills' own fees then */
      }
    }
    st.fills = fills;
    st.orders = keepOrders(orders, fills, p);
    done(st, 'fills', true);
  } catch {
    done(st, 'fills', false);
  }
}

async function loadFunding(st) {
  const p = st.pos;
  st.part.funding = 'loading';
  try {
    const from = Math.max(p.opened - 1000, p.closed - LEDGER_SPAN);
    const a = await get('/ledger/funding', { market_id: p.rid, from, to: p.closed + 3600000, limit: 200 });
    st.funding = fundingEvents(listOf(a), p);
    st.fundingCut = p.closed - p.opened > LEDGER_SPAN;
    done(st, 'funding', true);
  } catch {
    done(st, 'funding', false);
  }
}

async function loadBars(st) {
  const p = st.pos;
  st.part.bars = 'loading';
  try {
    const w = candleWindow(p);
    const rows = await W().VLT_HTTP.futures.get('/public/markets/' + encodeURIComponent(p.rid) + '/klines', { auth: false, cache: 'no-store', query: { interval: w.interval, limit: w.limit, end_time: Math.round(w.to) } });
    st.bars = parseBars(listOf(rows)).filter((b) => b.t >= w.from - w.step && b.t <= w.to);
    st.win = w;
    done(st, 'bars', true);
  } catch {
    done(st, 'bars', false);
  }
}

// The price chart: candles, the position's life as a band, entry and exit
// lines and the fills as triangles.
function chart(st) {
  const { pos: p, v } = st;
  const width = Math.max(280, Math.min(720, (W().innerWidth || 800) - 40));
  const height = 250;
  const L = 6;
  const R = 54;
  const T = 10;
  const B = 22;
  const w = st.win || candleWindow(p);
  const levels = orderLevels(st.orders, p);
  const range = priceRange(st.bars, p, st.fills, levels);
  if (!range) return nothing;
  const inside = levels.filter((l) => l.price >= range.lo && l.price <= range.hi);
  const outside = levels.filter((l) => !inside.includes(l));
  const x = (t) => L + ((t - w.from) / (w.to - w.from)) * (width - L - R);
  const y = (pr) => T + (1 - (pr - range.lo) / (range.hi - range.lo)) * (height - T - B);
  const body = Math.max(1.5, Math.min(9, (0.62 * (width - L - R)) / Math.max(1, st.bars.length)));
  const fmt = (pr) => safe(() => W().OX.price(pr, v.d), String(pr));
  const grid = [0, 1, 2, 3, 4].map((i) => range.lo + ((range.hi - range.lo) * i) / 4);
  const times = [0, 1, 2, 3, 4].map((i) => w.from + ((w.to - w.from) * i) / 4);
  const label = (t) => {
    const d = new Date(t);
    const hm = String(d.getHours()).padStart(2, '0') + ':' + String(d.getMinutes()).padStart(2, '0');
    return w.to - w.from > 129600000 ? d.getDate() + '/' + (d.getMonth() + 1) + ' ' + hm : hm;
  };
  const line = (pr, cls, text) => (num(pr) > 0 ? svg`<line class=${cls} x1=${L} x2=${width - R} y1=${y(pr)} y2=${y(pr)}></line><text class=${cls} x=${width - R + 3} y=${y(pr) + 3}>${text}</text>` : nothing);
  return html`<svg class="pd-chart" width=${width} height=${height} viewBox="0 0 ${width} ${height}" role="img" aria-label=${tr('pd.chart', 'Price during the position')}>
    <rect class="life" x=${x(p.opened)} y=${T} width=${Math.max(1, x(p.closed) - x(p.opened))} height=${height - T - B}></rect>
    ${grid.map((g) => svg`<line class="grid" x1=${L} x2=${width - R} y1=${y(g)} y2=${y(g)}></line><text class="ax" x=${width - R + 3} y=${y(g) + 3}>${fmt(g)}</text>`)}
    ${times.map((t, i) => svg`<text class="ax" x=${x(t)} y=${height - 6} text-anchor=${i === 0 ? 'start' : i === 4 ? 'end' : 'middle'}>${label(t)}</text>`)}
    ${st.bars.map((b) => svg`<line class=${b.c >= b.o ? 'wick up' : 'wick dn'} x1=${x(b.t)} x2=${x(b.t)} y1=${y(b.h)} y2=${y(b.l)}></line>
      <rect class=${b.c >= b.o ? 'bar up' : 'bar dn'} x=${x(b.t) - body / 2} width=${body} y=${y(Math.max(b.o, b.c))} height=${Math.max(1, Math.abs(y(b.o) - y(b.c)))}></rect>`)}
    ${inside.map((l) => svg`<line class=${'lvl ' + l.kind} x1=${x(l.from)} x2=${x(l.to)} y1=${y(l.price)} y2=${y(l.price)}></line><text class=${'lvl ' + l.kind} x=${x(l.from) + 2} y=${y(l.price) - 3}>${l.kind === 'tp' ? tr('pd.TP', 'TP') : tr('pd.SL', 'SL')}</text>`)}
    ${line(p.entry, 'entry', tr('pd.ENTRY', 'ENTRY'))}${line(p.exit, 'exit', tr('pd.EXIT', 'EXIT') + (p.exitDerived ? '*' : ''))}
    ${st.fills.map((f) => {
      const cx = x(f.ts);
      const cy = y(f.price);
      const pts = f.side > 0 ? `${cx},${cy - 6} ${cx - 5},${cy + 3} ${cx + 5},${cy + 3}` : `${cx},${cy + 6} ${cx - 5},${cy - 3} ${cx + 5},${cy - 3}`;
      return svg`<polygon class=${'fill ' + (f.side > 0 ? 'buy' : 'sell') + (f.open ? ' open' : ' close')} points=${pts}><title>${(f.open ? 'Open ' : 'Close ') + (f.side > 0 ? 'buy ' : 'sell ') + fmt(f.price) + ' · ' + hms(f.ts)}</title></polygon>`;
    })}
  </svg>
  <p class="note">${tr('pd.candles', '{0} candles', [st.bars.length])}${outside.map((l) => ' · ' + (l.kind === 'tp' ? tr('pd.TP', 'TP') : tr('pd.SL', 'SL')) + ' ' + fmt(l.price) + ' ' + (l.price > range.hi ? tr('pd.offUp', '↑ off chart') : tr('pd.offDown', '↓ off chart'))).join('')}</p>`;
}

function detail(st) {
  const summary = fillSummary(st.fills);
  return { summary, results: results(st.pos, summary), orders: st.orders, fills: st.fills, funding: st.funding };
}

function exportCsv(st) {
  try {
    const text = positionCsv(st.pos, detail(st));
    const Blob = W().Blob;
    const blob = new Blob([text], { type: 'text/csv' });
    const a = W().document.createElement('a');
    a.href = W().URL.createObjectURL(blob);
    a.download = positionCsvName(st.pos);
    W().document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => safe(() => W().URL.revokeObjectURL(a.href)), 1000);
    return text;
  } catch {
    toast(tr('pd.exportFailed', 'Export failed'), 'signal');
    return null;
  }
}

function body(st) {
  const { pos: p, v } = st;
  const d = detail(st);
  const s = d.summary;
  const r = d.results;
  const px = (x) => (num(x) == null ? DASH : safe(() => W().OX.price(x, v.d), String(x)));
  const dur = p.closed - p.opened < 60000 ? Math.max(0, Math.round((p.closed - p.opened) / 1000)) + ' s' : safe(() => W().OX.dur(p.closed - p.opened), DASH);
  const reason = safe(() => W().VLT_OHIST.closeReasonLabel(p.reason), '');
  const warn = /^(sl|stop_loss|liquidation|stop_out|liquidated)$/.test(String(p.reason || '').toLowerCase());
  const row = (label, value, cls) => html`<div class="kv"><span>${label}</span><b class=${cls || ''}>${value}</b></div>`;
  const tone = (n) => (num(n) > 0 ? 'up' : num(n) < 0 ? 'dn' : '');
  const retry = (fn) => html`<button type="button" class="mini" @click=${() => {
    fn(st);
    draw();
  }}>${tr('pd.retry', 'Retry')}</button>`;
  const timeline = [...d.orders.map((o) => ({ t: safe(() => W().VLT_OHIST.tms(o.created_at), 0), o })), ...d.fills.map((f) => ({ t: f.ts, f }))].sort((a, b) => a.t - b.t || (a.o ? -1 : 1));
  return html`<div class="pd-chips">
      ${pill((num(p.lev) ? p.lev + 'x · ' : '') + (st.part.pos === 'loading' ? '…' : p.marginMode === 'isolated' ? tr('pd.isolated', 'Isolated') : tr('pd.cross', 'Cross')))}
      ${p.liquidated ? pill(tr('pd.liquidated', 'LIQUIDATED'), 'warn') : nothing}
      ${reason ? pill(reason, warn ? 'warn' : 'grey') : nothing}
    </div>
    <p class="pd-times num">${new Date(p.opened).toLocaleString()} → ${new Date(p.closed).toLocaleString()} · ${dur}</p>
    <div class="pd-grid">
      ${row(tr('pd.entry', 'Entry'), px(p.entry))}${row(tr('pd.exit', 'Exit'), px(p.exit) + (p.exitDerived ? '*' : ''))}
      ${row(tr('pd.size', 'Size'), safe(() => W().OX.sizeTxt(v, p.size), String(p.size)))}${row(tr('pd.maxSize', 'Max size'), s.maxQty > 0 ? safe(() => W().OX.sizeTxt(v, s.maxQty / (v.cs || 1)), String(s.maxQty)) : DASH)}
    </div>
    ${p.exitDerived ? html`<p class="note">${tr('pd.derivedExit', '* The engine sends no close price; it is derived from entry and realised P&L (the website does the same).')}</p>` : nothing}
    <h4>${tr('pd.chart', 'Price during the position')}</h4>
    ${st.part.bars === 'loading' ? html`<div class="ph-row" style="height:120px"></div>` : st.part.bars === 'err'
      ? html`<p class="err">${tr('pd.barsFailed', 'Candles could not load.')} ${retry(loadBars)}</p>`
      : !st.bars.length ? html`<p class="note">${tr('pd.noBars', 'No candles for this period.')}</p>` : chart(st)}
    <h4>${tr('pd.results', 'Results')}</h4>
    <div class="pd-grid" data-testid="pd-results">
      ${row(tr('pd.net', 'Net P&L'), r.net == null ? DASH : amount(r.net), tone(r.net))}
      ${row(tr('pd.gross', 'Gross P&L'), amount(r.gross), tone(r.gross))}
      ${row(tr('pd.fees', 'Fees'), r.fees == null ? DASH : '−' + Math.abs(r.fees).toFixed(Math.abs(r.fees) >= 0.01 ? 2 : 6))}
      ${row(tr('pd.funding', 'Funding'), amount(r.funding), tone(r.funding))}
      ${row(tr('pd.roi', 'ROI on margin'), num(r.rate) == null ? DASH : (p.marginEst ? '≈ ' : '') + r.rate.toFixed(2) + ' %')}
    </div>
    <p class="note">${r.net == null ? tr('pd.noFees', 'fees not available for this position') : tr('pd.afterFees', 'after fees and funding')}</p>
    <h4>${tr('pd.ordersFills', 'Orders and fills')}</h4>
    <p class="note">${tr('pd.matchNote', 'Matched by market + side + time window (opened −2 s … closed +2 s). The engine sends the position id on the closed-position row only, not on fills or orders.')}${st.overlap ? tr('pd.overlap', ' Another position on this market overlapped in time; check the rows below.') : ''}${st.part.fills === 'ok' && d.fills.length && !s.nets ? tr('pd.notNet', ' The fills in this window do not net to zero.') : ''}</p>
    ${st.part.fills === 'loading' ? html`<div class="ph-row" style="height:60px"></div>` : st.part.fills === 'err'
      ? html`<p class="err">${tr('pd.fillsFailed', 'Fills and orders could not load.')} ${retry(loadFills)}</p>`
      : !d.fills.length ? html`<p class="note">${tr('pd.noFills', "No fills found in this position's time window.")}</p>`
      : html`<ul class="pd-timeline">${timeline.map((x) => (x.o
          ? html`<li class="ord"><span class="num">${hms(x.t)}</span> <b>${tr('pd.order', 'ORDER')}</b> ${String(x.o.order_type || '')} ${String(x.o.side || '')} ${String(x.o.status || '')}</li>`
          : html`<li class=${'fill ' + (x.f.open ? 'open' : 'close')}><span class="num">${hms(x.t)}</span> <b>${x.f.liq ? tr('pd.liqFill', 'LIQUIDATION') : x.f.open ? tr('pd.openFill', 'OPEN FILL') : tr('pd.closeFill', 'CLOSE FILL')}</b> ${x.f.type} ${x.f.side > 0 ? 'buy' : 'sell'} ${x.f.role || ''} · <span class="num">${px(x.f.price)} × ${x.f.qty} · fee ${x.f.fee == null ? DASH : x.f.fee}</span>${!x.f.open && x.f.pnl != null ? html` · P&L <b class=${tone(x.f.pnl)}>${amount(x.f.pnl)}</b>` : nothing}</li>`))}</ul>
        <div class="pd-grid">
          ${row(tr('pd.avgEntry', 'Avg entry (fills)'), px(s.avgEntry))}${row(tr('pd.avgExit', 'Avg exit (fills)'), px(s.avgExit))}
          ${row(tr('pd.fills', 'Fills'), String(d.fills.length))}${row(tr('pd.feeSource', 'Fee source'), st.feeSource === 'ledger' ? tr('pd.feeLedger', 'fills + fee ledger') : tr('pd.feeFills', 'fills'), '')}
        </div>`}
    <h4>${tr('pd.funding', 'Funding')}</h4>
    ${st.part.funding === 'err' ? html`<p class="note">${tr('pd.fundingFailed', 'Per-event funding is not available from the engine for this account or period; the total is the position\'s own.')} ${retry(loadFunding)}</p>`
      : st.part.funding === 'loading' ? html`<div class="ph-row" style="height:30px"></div>`
      : d.funding.length ? html`${st.fundingCut ? html`<p class="note">${tr('pd.funding31', "Last 31 days of the position (the engine's ledger window).")}</p>` : nothing}
          <ul class="pd-funding">${d.funding.map((e) => html`<li><span class="num">${hms(e.ts)}</span> <span class="num">${num(e.rate) == null ? DASH : (e.rate * 100).toFixed(4) + ' %'}</span> <b class=${tone(e.amount)}>${amount(e.amount)}</b></li>`)}</ul>`
      : html`<p class="note">${num(p.funding) ? tr('pd.noFundingRows', "The engine's funding ledger holds no per-event rows for this period; the total below is the position's own.") : tr('pd.noFunding', 'No funding charged')}</p>`}`;
}

function draw() {
  if (!current || !host) return;
  const st = current.st;
  const p = st.pos;
  const side = p.side > 0 ? 'LONG' : 'SHORT';
  const actions = html`<button type="button" class="primary" data-testid="pd-csv" @click=${() => exportCsv(st)}>${tr('pd.exportCsv', 'Export CSV')}</button>`;
  litRender(sheetFrame(tr('pd.title', 'Position details'), p.sym + ' · ' + side, body(st), actions, { wide: true, cls: 'posdetail', label: tr('pd.label', 'Position details {0}', [p.sym]), onClose: close }), host);
}
