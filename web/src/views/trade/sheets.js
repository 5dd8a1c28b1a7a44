// The sheets that change open positions and pending orders: close (whole or
// part, market or limit), reverse, stop and target with trailing distance,
// partial levels, close at a profit-or-loss amount, isolated margin, order
// price edit, cancel one, cancel all and close all. Each sheet checks what it
// can locally, then calls the trading facade (OX.Trade) and reads the
// position again at the moment of sending.
//
// Exports: openClose, openReverse, openTpsl, openPartialTp, openClosePnl,
// openMargin, openEditOrder, cancelOrder, cancelAllOrders, closeAllPositions,
// setSheetsHost(host), installSheets(win)
import { html, nothing, render } from 'lit-html';
import { tr } from '../../core/i18n.js';
import { safe } from '../../core/safe.js';
import { sheetFrame, readNumber, fixed } from '../../core/kit.js';
import * as R from './rules.js';
import { stores } from '../../core/settings-of.js';

const W = () => (typeof window !== 'undefined' ? window : {});
const OX = () => W().OX || {};
const T = () => OX().Trade || null;
const view = (sym) => safe(() => OX().sym[sym], null);
const markOf = (p) => { const m = safe(() => OX().mark(view(p.sym)), 0); return Number(m) > 0 ? Number(m) : p.mark; };
const pxText = (v, n) => safe(() => OX().price(n, v.d), fixed(n, 8));
// Signed amounts stay left to right inside right-to-left text.
const money = (n) => (Number.isFinite(n) ? '\u2066' + (n < 0 ? '−' : n > 0 ? '+' : '') + Math.abs(n).toFixed(2) + ' USDT\u2069' : '—');
const usdt = (n) => (Number.isFinite(Number(n)) ? Number(n).toFixed(2) : '—') + ' USDT';
const sideWord = (side) => (side > 0 ? tr('sheet.long', 'LONG') : tr('sheet.short', 'SHORT'));
const buySell = (side) => (side > 0 ? tr('sheet.buy', 'BUY') : tr('sheet.sell', 'SELL'));

// ---- the host: where sheets, confirmations and toasts go ----
// The terminal's store and order check replace these through setSheetsHost.
const confirmsOn = (kind) => safe(() => (stores().settings.value.confirms || {})[kind] !== false, true);
const confirmOff = (kind) => safe(() => stores().confirmOff(kind));
let layer = null;
let current = null;
let busy = false;
function fallbackOpen(draw) {
  const d = W().document;
  if (!layer || !layer.isConnected) { layer = d.createElement('div'); layer.className = 'vlt-sheet-layer'; d.body.appendChild(layer); }
  current = draw;
  render(draw ? draw() : nothing, layer);
}
const host = {
  open: fallbackOpen,
  close: () => fallbackOpen(null),
  // The terminal's busy signal: set while a sheet sends.
  lock: () => {},
  toast: (text, tone = 'muted') => safe(() => OX().emit('toast', { text, tone })),
  // Asks unless the kind's confirmation is off (force: always asks, no "don't ask again").
  confirm(kind, title, subtitle, body, okLabel, danger = true, force = false) {
    if (!force && !confirmsOn(kind)) return Promise.resolve(true);
    return new Promise((resolve) => {
      let never = false;
      const done = (ok) => { setBusy(false); host.close(); if (ok && never) confirmOff(kind); resolve(!!ok); };
      const check = force ? nothing : html`<label class="ask-again"><input type="checkbox" data-testid="confirm-never" @change=${(e) => (never = e.target.checked)} /> ${tr('sheet.dontAsk', "Don't ask again")}</label>`;
      host.open(() => sheetFrame(title, subtitle, html`${body}${check}`, html`<button type="button" class="ghost" data-testid="confirm-cancel" @click=${() => done(false)}>${tr('sheet.cancel', 'Cancel')}</button>
        <button type="button" class=${danger ? 'danger' : 'ok'} data-testid="confirm-ok" @click=${() => done(true)}>${okLabel}</button>`, { cls: 'confirm-sheet trade-sheet', onClose: () => done(false) }));
    });
  },
  // A price far from the mark (more than 90 % away for stops and targets).
  // An order price far on the wrong side of the mark: the warning, else ''.
  farOrder(v, side, price) {
    const mark = Number(safe(() => OX().mark(v), 0));
    if (!(mark > 0) || !(side < 0 ? price < 0.9 * mark : price > 1.1 * mark)) return '';
    return host.farWarning(v, price, mark);
  },
  // The leverage sheet, loaded on demand by its own module.
  leverage: () => {},
  farWarning: (v, level, mark) => tr('sheet.farPrice', '{0} is {1} % away from the mark {2}. Check the price.', [pxText(v, level), (Math.abs(level - mark) / mark * 100).toFixed(1), pxText(v, mark)]),
};
export function setSheetsHost(h) { Object.assign(host, h || {}); }
const redraw = () => { if (current) host.open(current); };
function show(draw) { current = draw; host.open(draw); }
const setBusy = (on) => { busy = !!on; host.lock(busy); };
const closeSheet = () => { setBusy(false); host.close(); current = null; };
// The user's close (×, scrim): refused while the sheet is sending.
const userClose = () => { if (!busy) closeSheet(); };

// Runs a send under the busy lock; a failure stays in the sheet.
async function send(st, fn) {
  st.err = '';
  st.busy = true;
  setBusy(true);
  redraw();
  let r;
  try { r = await fn(); } catch (e) { r = { ok: false, msg: String((e && e.message) || e) }; }
  st.busy = false;
  setBusy(false);
  if (!r || !r.ok) { st.err = (r && r.msg) || st.fallback || tr('sheet.failed', 'Could not send'); redraw(); }
  return r || { ok: false };
}
const field = (label, value, on, { placeholder = '', testid = '', autofocus = false } = {}) => html`<label class="field"><span>${label}</span>
  <input inputmode="decimal" data-testid=${testid || nothing} .value=${value} placeholder=${placeholder} ?autofocus=${autofocus} @input=${(e) => on(e.target.value)} /></label>`;
const row = (k, v) => html`<div class="row"><span class="k">${k}</span><span class="v">${v}</span></div>`;
const errLine = (st) => (st.err ? html`<p class="err" role="alert" data-testid="sheet-error">${st.err}</p>` : nothing);

// ---- close ----
export async function openClose(position, pct = 100) {
  const p = position;
  const v = view(p.sym);
  if (!v) return;
  const half = pct < 100;
  const st = { pct, size: R.closeSize(p, pct, v.step), limit: '', never: false, err: '' };
  const go = async () => {
    closeSheet();
    if (st.never) confirmOff(st.pct < 100 ? 'half' : 'close');
    const now = T().find(p.id);
    const args = R.closeArgs(st.size, st.pct, p, now);
    if (!args) return;
    const limit = readNumber(st.limit);
    await T().close(p.id, args.size, { pct: st.pct, limit: limit > 0 ? limit : 0 });
  };
  if (!confirmsOn(half ? 'half' : 'close')) { await go(); return; }
  const setSize = (s) => { st.size = Math.min(p.size, Math.max(0, s)); st.pct = R.pctOf(st.size, p); redraw(); };
  const draw = () => {
    const below = st.size + R.EPS < v.min;
    const qty = st.size * (v.cs || 1);
    const rest = p.size - st.size;
    const est = R.realised(p, qty, markOf(p));
    const ticket = p.pmode === 'multi' && p.pid ? tr('sheet.ticket', ' · ticket #{0}', [p.pid]) : '';
    const minText = tr('sheet.belowMinTitle', 'Size is below the minimum {0}', [safe(() => OX().sizeTxt(v, v.min), String(v.min))]);
    const body = html`<div class="chips">${[25, 50, 75, 100].map((n) => html`<button type="button" class=${st.pct === n ? 'on' : ''} @click=${() => { st.pct = n; st.size = R.closeSize(p, n, v.step); redraw(); }}>${n} %</button>`)}</div>
      <div class="stepper"><button type="button" data-testid="close-minus" @click=${() => setSize(Math.max(v.min, R.roundStep(st.size - v.step, v.step)))}>−</button>
        <input data-testid="close-size" inputmode="decimal" .value=${String(st.size)} @change=${(e) => setSize(R.roundStep(readNumber(e.target.value), v.step))} />
        <button type="button" @click=${() => setSize(R.roundStep(st.size + v.step, v.step))}>+</button></div>
      ${field(tr('sheet.limitOpt', 'Limit (opt.)'), st.limit, (x) => { st.limit = x; }, { placeholder: p.side > 0 ? tr('sheet.ask', 'ask') : tr('sheet.bid', 'bid'), testid: 'close-limit' })}
      <p class="note">${tr('sheet.emptyMarket', 'Empty = market close.')}</p>
      ${row(tr('sheet.estRealised', 'Est. realised'), html`${money(est)}${rest > R.EPS ? tr('sheet.remaining', ' · remaining {0} {1}', [fixed(rest, v.sizeDec), v.unit]) : ''}${below ? tr('sheet.belowMin', ' · below the minimum') : ''}`)}
      <label class="ask-again"><input type="checkbox" @change=${(e) => (st.never = e.target.checked)} /> ${tr('sheet.dontAsk', "Don't ask again")}</label>`;
    const actions = html`<button type="button" class="danger" data-testid="close-go" ?disabled=${below || st.size <= 0} title=${below ? minText : nothing} @click=${go}>${tr('sheet.closeBtn', 'Close {0} {1}', [fixed(st.size, v.sizeDec), v.unit])}</button>`;
    return sheetFrame(tr('sheet.closeTitle', 'Close {0} {1}', [p.sym, sideWord(p.side)]), tr('sheet.closeSub', 'Market close · realises P&L now{0}', [ticket]), body, actions, { cls: 'trade-sheet', onClose: userClose });
  };
  show(draw);
}

// ---- reverse ----
export async function openReverse(position) {
  const p = position;
  const v = view(p.sym);
  const Tr = T();
  if (!v || !Tr) return;
  const mark = markOf(p);
  const need = safe(() => Tr.lockFor(v, p.size, -p.side, 'market', mark, p.lev), null);
  const m = safe(() => Tr.metrics(), { live: false });
  const free = m && m.live && need != null ? m.free + p.im + (p.pnl || 0) - need : null;
  const pnl = R.realised(p, p.qty, mark);
  const body = html`${row(tr('sheet.realisedNow', 'Realised now'), money(pnl))}${row(tr('sheet.newSide', 'New side'), sideWord(-p.side))}
    ${row(tr('sheet.marginNeeded', 'Margin needed ≈'), need != null ? usdt(need) : '—')}${row(tr('sheet.freeAfter', 'Free after ≈'), free != null ? usdt(free) : '—')}
    <div class="box"><b>${tr('sheet.marginCheck', 'Margin check')}</b> ${tr('sheet.marginReused', '· {0} margin {1} USDT is released and re-used at {2}x. TP / SL of the old position are removed; set new ones after.', [sideWord(p.side), fixed(p.im, 2), p.lev])}
    ${free != null && free < 0 ? html`<p class="err">${tr('sheet.notEnoughFree', 'Not enough free margin.')}</p>` : nothing}</div>`;
  const ok = await host.confirm('reverse', tr('sheet.reverseTitle', 'Reverse {0}', [p.sym]),
    tr('sheet.reverseSub', 'Closes {0} {1} and opens {2} {3} at market', [sideWord(p.side), fixed(p.size, v.sizeDec), sideWord(-p.side), fixed(p.size, v.sizeDec)]),
    body, tr('sheet.reverseBtn', 'Reverse to {0}', [sideWord(-p.side)]));
  if (ok) await Tr.reverse(p.id);
}

// ---- stop and target ----
export function openTpsl(position, focus = 'tp', preset) {
  const p = position;
  const v = view(p.sym);
  if (!v) return;
  const txt = (n) => (Number(n) > 0 ? String(n) : '');
  const st = { tp: txt(p.tp), sl: txt(p.sl), trail: txt(p.trail), err: '', fallback: tr('sheet.couldNotSet', 'Could not set') };
  if (preset && (preset.kind === 'tp' || preset.kind === 'sl') && Number(preset.price) > 0) st[preset.kind] = String(R.roundTick(preset.price, v.tick));
  const multi = p.pmode === 'multi';
  const hints = R.tpslHints(p);
  const typed = () => ({ tp: readNumber(st.tp), sl: readNumber(st.sl), ...(multi ? {} : { trail: readNumber(st.trail) }) });
  const apply = async () => {
    const changes = R.levelChanges(p, typed(), v.tick);
    if (!Object.keys(changes).length) return;
    const mark = markOf(p);
    const wrong = ['tp', 'sl'].some((k) => changes[k] > 0 && R.wrongSide(k, changes[k], mark, p.side));
    const far = ['tp', 'sl'].find((k) => changes[k] > 0 && (R.wrongSide(k, changes[k], mark, p.side) || R.farFromMark(changes[k], mark)));
    let ok = true;
    if (far) {
      const body = html`<p>${host.farWarning(v, changes[far], mark)}</p>${wrong ? html`<p class="err">${tr('sheet.wrongSide', 'a level is on the wrong side of the mark')}</p>` : nothing}`;
      ok = await host.confirm('tpsl', tr('sheet.checkPrice', 'Check the price'), p.sym, body, tr('sheet.apply', 'Apply'), true, true);
    } else if (R.removesLevel(changes)) {
      ok = await host.confirm('tpsl', tr('sheet.removeTitle', 'Remove TP / SL'), p.sym, html`<p>${tr('sheet.removeBody', 'The position stays open without this protection.')}</p>`, tr('sheet.remove', 'Remove'));
    }
    if (!ok) { show(draw); return; }
    show(draw);
    const r = await send(st, () => T().setLevels(p.id, changes));
    if (r.ok) closeSheet();
  };
  const draw = () => {
    const t = typed();
    const changes = R.levelChanges(p, t, v.tick);
    const n = Object.keys(changes).length;
    const removes = R.removesLevel(changes);
    const mark = markOf(p);
    const wrong = (t.tp > 0 && R.wrongSide('tp', t.tp, mark, p.side)) || (t.sl > 0 && R.wrongSide('sl', t.sl, mark, p.side));
    const q = R.quickLevels(p);
    const setQ = (k, x) => { st[k] = String(R.roundTick(x, v.tick)); redraw(); };
    const by = safe(() => W().VLT_TPSL.pref().by, 'last') === 'mark' ? tr('sheet.mark', 'Mark') : tr('sheet.last', 'Last');
    const pnlAt = (x) => money(R.realised(p, p.qty, x));
    const body = html`${field(tr('sheet.tp', 'TP'), st.tp, (x) => { st.tp = x; redraw(); }, { placeholder: pxText(v, hints.tp), testid: 'tpsl-tp', autofocus: focus === 'tp' })}
      ${field(tr('sheet.sl', 'SL'), st.sl, (x) => { st.sl = x; redraw(); }, { placeholder: pxText(v, hints.sl), testid: 'tpsl-sl', autofocus: focus === 'sl' })}
      ${multi ? nothing : field(tr('sheet.trailing', 'Trailing') + ' (USDT)', st.trail, (x) => { st.trail = x; redraw(); }, { placeholder: tr('sheet.trailHint', 'distance, e.g. {0}', [pxText(v, 50 * v.tick)]), testid: 'tpsl-trail' })}
      <div class="chips"><button type="button" @click=${() => setQ('sl', q.be)}>${tr('sheet.slBe', 'SL to break-even')}</button>
        <button type="button" @click=${() => setQ('tp', q.tp1)}>${tr('sheet.tp1', 'TP +1%')}</button><button type="button" @click=${() => setQ('sl', q.sl1)}>${tr('sheet.sl1', 'SL −1%')}</button></div>
      <p class="note" data-testid="tpsl-summary">${!(t.tp > 0) && !(t.sl > 0) ? tr('sheet.emptyNoLevel', 'Empty = no level. Trigger by {0} price.', [by]) : html`${t.tp > 0 ? html`${tr('sheet.tp', 'TP')} ${pnlAt(t.tp)} ` : nothing}${t.sl > 0 ? html`${tr('sheet.sl', 'SL')} ${pnlAt(t.sl)}` : nothing}`}
      ${wrong ? html`<span class="err"> · ${tr('sheet.wrongSide', 'a level is on the wrong side of the mark')}</span>` : nothing}</p>${errLine(st)}`;
    const label = !n ? tr('sheet.nothingChanged', 'Nothing changed') : removes ? tr('sheet.applyRemoves', 'Apply (removes a level)') : tr('sheet.apply', 'Apply');
    const actions = html`<button type="button" class=${removes ? 'danger' : 'ok'} data-testid="tpsl-apply" ?disabled=${!n || st.busy} title=${!n ? tr('sheet.changeFirst', 'Change a level first') : nothing} @click=${apply}>${label}</button>`;
    return html`<div data-testid="tpsl-panel">${sheetFrame(tr('sheet.tpslTitle', 'TP / SL · {0}', [p.sym]), sideWord(p.side) + ' ' + fixed(p.size, v.sizeDec) + ' ' + v.unit, body, actions, { cls: 'trade-sheet', onClose: userClose })}</div>`;
  };
  show(draw);
}

// ---- partial levels ----
export function openPartialTp(position) {
  const p = position;
  const v = view(p.sym);
  if (!v) return;
  const st = { rows: R.startRows(p, markOf(p), v.tick).map((r) => ({ ...r, part: String(r.part), price: String(r.price) })), err: '' };
  const rows = () => st.rows.map((r) => ({ kind: r.kind, part: readNumber(r.part), price: readNumber(r.price) }));
  const MSG = {
    gone: () => tr('sheet.posGone', 'The position is gone.'),
    part: () => tr('sheet.enterPart', 'Enter a part %'),
    both: () => tr('sheet.needBoth', 'Each level needs a part % and a trigger price'),
    tpSide: () => tr('sheet.tpWrong', 'A take-profit is on the wrong side of the mark: it would close at once.'),
    slSide: () => tr('sheet.slWrong', 'A stop-loss is on the wrong side of the mark: it would close at once.'),
    min: () => tr('sheet.partMin', 'A part is below the minimum size'),
    count: (a) => tr('sheet.maxLevels', 'At most {0} levels per kind (with the ones already set)', a),
    tpOver: () => tr('sheet.tpOver', 'Take-profit levels add up to more than the position'),
    slOver: () => tr('sheet.slOver', 'Stop-loss levels add up to more than the position'),
  };
  const check = () => R.checkPartial(T().find(p.id), rows(), v, markOf(p));
  const place = async () => {
    const c = check();
    if (!c.ok) { st.err = MSG[c.code](c.params); redraw(); return; }
    let placed = 0;
    st.busy = true;
    setBusy(true);
    redraw();
    for (const x of c.place) {
      const r = await safe(() => T().pending(p.sym, -p.side, x.size, x.price, { type: x.kind === 'tp' ? 'tp' : 'stop', reduceOnly: true, confirmed: true, ...(p.pmode === 'multi' && p.pid ? { positionId: p.pid } : {}) }), Promise.resolve({ ok: false }));
      if (!r || !r.ok) {
        st.busy = false;
        setBusy(false);
        st.err = ((r && r.msg) || tr('sheet.couldNotPlace', 'Could not place')) + (placed ? tr('sheet.placedN', ' · {0} placed', [placed]) : '');
        safe(() => T().refresh());
        redraw();
        return;
      }
      placed += 1;
    }
    st.busy = false;
    closeSheet();
    host.toast(tr('sheet.levelsSet', '{0} TP/SL {0#level|levels} set', [placed]));
  };
  const remove = async (leg) => {
    try {
      await W().VLT_API.cancelFuturesOrder(leg.id);
      host.toast(tr('sheet.levelRemoved', 'Level removed'));
      safe(() => T().refresh());
    } catch (e) { st.err = String((e && e.message) || e); }
    redraw();
  };
  const draw = () => {
    const set = [...((p.legs && p.legs.tp) || []).map((l) => ['tp', l]), ...((p.legs && p.legs.sl) || []).map((l) => ['sl', l])];
    const n = rows().filter((r) => r.part > 0 || r.price > 0).length;
    const body = html`${set.length ? html`<h4>${tr('sheet.levelsSet2', 'Levels already set')}</h4>${set.map(([k, l]) => html`<div class="row"><span>${k === 'tp' ? tr('sheet.tp', 'TP') : tr('sheet.sl', 'SL')} ${pxText(v, l.trig)} · ${fixed(l.qty / (v.cs || 1), v.sizeDec)} ${v.unit}</span>
      <button type="button" @click=${() => remove(l)}>${tr('sheet.remove', 'Remove')}</button></div>`)}` : nothing}
      ${st.rows.map((r, i) => html`<div class="row level" data-testid="partial-row"><span class="k">${r.kind === 'tp' ? tr('sheet.tp', 'TP') : tr('sheet.sl', 'SL')}</span>
        <input inputmode="decimal" data-testid="partial-part" .value=${r.part} @input=${(e) => { st.rows[i].part = e.target.value; }} /><span>%</span>
        <input inputmode="decimal" data-testid="partial-price" .value=${r.price} @input=${(e) => { st.rows[i].price = e.target.value; }} /></div>`)}
      <div class="chips">${['tp', 'sl'].map((k) => html`<button type="button" ?disabled=${!R.canAdd(p, st.rows, k)} @click=${() => { st.rows.push(R.addRow(p, st.rows, k, markOf(p), v.tick)); st.rows = st.rows.map((r) => ({ ...r, part: String(r.part), price: String(r.price) })); redraw(); }}>${k === 'tp' ? tr('sheet.addTp', 'Add TP') : tr('sheet.addSl', 'Add SL')}</button>`)}</div>
      <p class="note">${tr('sheet.partialNote', 'Each level is an engine take-profit / stop-loss for a fixed part of this position: it closes that part at market when the trigger is reached, only ever reduces the position, and stays if the position changes. The whole-position TP / SL (Modify) closes whatever is left.')}</p>${errLine(st)}`;
    const actions = html`<button type="button" class="ok" data-testid="partial-go" ?disabled=${st.busy} @click=${place}>${tr('sheet.setLevels', 'Set {0} {0#level|levels}', [n])}</button>`;
    return sheetFrame(tr('sheet.partialTitle', 'Partial TP / SL · {0}', [p.sym]), sideWord(p.side), body, actions, { cls: 'trade-sheet', onClose: userClose });
  };
  show(draw);
}

// ---- close at a profit or loss ----
export function openClosePnl(position) {
  const p = position;
  const v = view(p.sym);
  if (!v) return;
  const m = safe(() => OX().market(v), null);
  if (!R.usdQuoted(m)) { host.toast(tr('sheet.pnlUsdOnly', 'Close at P&L is only for USD-quoted markets')); return; }
  const st = { tp: '', sl: '', err: '', fallback: tr('sheet.couldNotSet', 'Could not set') };
  const hint = String(Math.max(1, Math.round(0.01 * p.qty * markOf(p))));
  const prices = () => ({ tp: readNumber(st.tp) > 0 ? R.pnlPrice(p, readNumber(st.tp), v.tick) : 0, sl: readNumber(st.sl) > 0 ? R.pnlPrice(p, -readNumber(st.sl), v.tick) : 0 });
  const fee = (px) => safe(() => T().feeFor(v, p.size, px), 0);
  const go = async () => {
    const x = prices();
    const mark = markOf(p);
    if ((x.tp > 0 && R.pnlWrongSide(p, 'tp', x.tp, mark)) || (x.sl > 0 && R.pnlWrongSide(p, 'sl', x.sl, mark))) {
      st.err = tr('sheet.pnlWrong', 'That level is on the wrong side of the mark — it would close at once.');
      redraw();
      return;
    }
    const levels = {};
    if (x.tp > 0) levels.tp = x.tp;
    if (x.sl > 0) levels.sl = x.sl;
    const r = await send(st, () => T().setLevels(p.id, levels));
    if (r.ok) { closeSheet(); host.toast(tr('sheet.pnlSet', 'Close-at-P&L set')); }
  };
  const draw = () => {
    const x = prices();
    const mark = markOf(p);
    const body = html`${field(tr('sheet.tpAt', 'Take profit at') + ' (USDT)', st.tp, (s) => { st.tp = s; redraw(); }, { placeholder: hint, testid: 'pnl-tp' })}
      ${field(tr('sheet.slAt', 'Stop loss at') + ' (USDT)', st.sl, (s) => { st.sl = s; redraw(); }, { placeholder: hint, testid: 'pnl-sl' })}
      ${row(tr('sheet.tpPrice', 'TP price'), x.tp > 0 ? pxText(v, x.tp) : '—')}${row(tr('sheet.slPrice', 'SL price'), x.sl > 0 ? pxText(v, x.sl) : '—')}
      ${row(tr('sheet.mark', 'Mark'), pxText(v, mark))}${row(tr('sheet.closeFee', 'Close fee (est.)'), '≈ ' + fixed(fee(x.tp || x.sl || mark), 4) + ' USDT')}
      <p class="note">${tr('sheet.pnlNote', 'Price-based: the engine closes at the price that equals this P&L (before fees and funding). Same TP / SL as Modify.')}</p>${errLine(st)}`;
    return sheetFrame(tr('sheet.pnlTitle', 'Close at P&L · {0}', [p.sym]), sideWord(p.side), body,
      html`<button type="button" class="ok" data-testid="pnl-go" ?disabled=${!(x.tp > 0 || x.sl > 0) || st.busy} @click=${go}>${tr('sheet.set', 'Set')}</button>`, { cls: 'trade-sheet', onClose: userClose });
  };
  show(draw);
}

// ---- isolated margin ----
export function openMargin(position) {
  const p = position;
  const v = view(p.sym);
  if (!v) return;
  if (p.mode !== 'isolated') { host.toast(tr('sheet.crossMargin', 'Cross position: margin is the whole account — use Transfer')); return; }
  const st = { action: 'add', amount: '', err: '', fallback: tr('sheet.couldNotAdjust', 'Could not adjust') };
  const go = async () => {
    const r = await send(st, () => OX().adjustMargin(T().find(p.id) || p, st.action, readNumber(st.amount)));
    if (r.ok) closeSheet();
  };
  const draw = () => {
    const a = readNumber(st.amount);
    const m = safe(() => T().metrics(), { live: false });
    const free = m && m.live ? m.free : null;
    const after = Math.max(0, p.im + (st.action === 'add' ? a : -a));
    const reason = !(a > 0) ? tr('sheet.enterAmount', 'Enter an amount') : st.action === 'add' && free != null && a > free ? tr('sheet.overFree', 'More than the free margin ({0} USDT)', [fixed(free, 2)]) : '';
    const body = html`<div class="chips">${['add', 'remove'].map((k) => html`<button type="button" class=${st.action === k ? 'on' : ''} @click=${() => { st.action = k; redraw(); }}>${k === 'add' ? tr('sheet.addMargin', 'Add margin') : tr('sheet.removeMargin', 'Remove margin')}</button>`)}</div>
      ${field(tr('sheet.amount', 'Amount') + ' (USDT)', st.amount, (s) => { st.amount = s; redraw(); }, { testid: 'margin-amount' })}
      ${row(tr('sheet.posMargin', 'Position margin'), fixed(p.im, 2) + ' → ' + fixed(after, 2))}${row(tr('sheet.freeInAccount', 'Free in account'), free != null ? usdt(free) : '—')}
      ${row(tr('sheet.liqNow', 'Liq. price now'), p.liq > 0 ? pxText(v, p.liq) : '—')}${row(tr('sheet.maxRemove', 'Max to remove (est.)'), usdt(R.maxRemove(p)))}
      <p class="note">${st.action === 'add' ? tr('sheet.addNote', 'Adding margin moves the liquidation price away from the mark.') : tr('sheet.removeNote', 'Removing margin brings the liquidation price closer. The engine refuses more than the position can spare.')}</p>${errLine(st)}`;
    const label = (st.action === 'add' ? tr('sheet.add', 'Add') : tr('sheet.remove', 'Remove')) + (a > 0 ? ' ' + fixed(a, 2) : '');
    return sheetFrame(tr('sheet.marginTitle', 'Adjust margin'), tr('sheet.marginSub', '{0} {1} · isolated', [p.sym, sideWord(p.side)]), body,
      html`<button type="button" class="ok" data-testid="margin-go" ?disabled=${!!reason || st.busy} title=${reason || nothing} @click=${go}>${label}</button>`, { cls: 'trade-sheet', onClose: userClose });
  };
  show(draw);
}

// ---- orders ----
const kindLabel = (o) => ({ limit: tr('sheet.kLimit', 'Limit'), stop: tr('sheet.kStop', 'Stop'), stop_limit: tr('sheet.kStopLimit', 'Stop limit'), tp: tr('sheet.kTp', 'Take profit'), tp_limit: tr('sheet.kTpLimit', 'Take-profit limit'), trail: tr('sheet.kTrail', 'Trailing stop') })[o.kind] || o.kind;
export function openEditOrder(order) {
  const o = order;
  const v = view(o.sym);
  if (!v) return;
  const st = { price: String(o.price), err: '', fallback: tr('sheet.couldNotMove', 'Could not move the order') };
  const go = async () => {
    const px = readNumber(st.price);
    const warn = host.farOrder(v, o.side, px, kindLabel(o));
    if (warn) {
      const ok = await host.confirm('modify', tr('sheet.checkPrice', 'Check the price'), o.sym, html`<p>${warn}</p>`, tr('sheet.apply', 'Apply'), true, true);
      show(draw);
      if (!ok) return;
    }
    const r = await send(st, () => T().modifyOrder(o.id, { price: px, confirmed: true }));
    if (r.ok) closeSheet();
  };
  const draw = () => {
    const px = readNumber(st.price);
    const edited = px > 0 && Math.abs(px - o.price) >= v.tick / 2;
    const reason = !(px > 0) ? tr('sheet.enterPrice', 'Enter a price') : !edited ? tr('sheet.changePrice', 'Change the price first') : '';
    const body = html`<input class=${edited ? 'edited' : ''} inputmode="decimal" data-testid="edit-price" .value=${st.price} placeholder=${pxText(v, safe(() => OX().px(v), o.price))} @input=${(e) => { st.price = e.target.value; redraw(); }} />
      <p class="note">${tr('sheet.editNote', 'The order is replaced at the new price (a protective order is placed first, then the old one cancelled).')}</p>${errLine(st)}`;
    return sheetFrame(tr('sheet.editTitle', 'Edit order'), `${o.sym} · ${buySell(o.side)} · ${kindLabel(o)} · ${fixed(o.size, v.sizeDec)} ${v.unit}`, body,
      html`<button type="button" class="ok" data-testid="edit-go" ?disabled=${!!reason || st.busy} title=${reason || nothing} @click=${go}>${tr('sheet.apply', 'Apply')}</button>`, { cls: 'trade-sheet', onClose: userClose });
  };
  show(draw);
}
export async function cancelOrder(order) {
  const o = order;
  const v = view(o.sym) || { sizeDec: 4, unit: '' };
  const ok = await host.confirm('cancel', tr('sheet.cancelOrder', 'Cancel order'), `${o.sym} · ${buySell(o.side)} · ${kindLabel(o)} · ${fixed(o.size, v.sizeDec)} @ ${pxText(v, o.price)}`, nothing, tr('sheet.cancelOrder', 'Cancel order'));
  return ok ? T().cancel(o.id) : { ok: false };
}
export async function cancelAllOrders(sym) {
  const list = (safe(() => T().orders, []) || []).filter((o) => !sym || o.sym === sym);
  if (!list.length) { host.toast(tr('sheet.noPending', 'No pending orders')); return 0; }
  const ok = await host.confirm('cancel', tr('sheet.cancelAllTitle', 'Cancel all orders{0}', [sym ? ' · ' + sym : '']),
    tr('sheet.cancelAllSub', '{0} pending {0#order|orders} (reduce-only closes and conditional stops included)', [list.length]), nothing, tr('sheet.cancelAll', 'Cancel all'));
  return ok ? T().cancelAll(sym) : 0;
}
export async function closeAllPositions(sym) {
  const list = (safe(() => T().positions, []) || []).filter((p) => !sym || p.sym === sym);
  if (!list.length) { host.toast(tr('sheet.nothingToClose', 'Nothing to close')); return { c: 0 }; }
  const upnl = list.reduce((s, p) => s + (safe(() => T().pnlOf(p), p.pnl) || 0), 0);
  const ok = await host.confirm('closeall', tr('sheet.closeAllTitle', 'Close all{0}', [sym ? ' · ' + sym : '']),
    tr('sheet.closeAllSub', '{0} {0#position|positions} at market', [list.length]),
    html`${row(tr('sheet.positions', 'Positions'), String(list.length))}${row(tr('sheet.upnl', 'Unrealised P&L'), money(upnl))}`, tr('sheet.closeAll', 'Close all'));
  return ok ? T().closeBy((p) => !sym || p.sym === sym) : { c: 0 };
}

// The window globals the positions views, chart lines and data layer open sheets through.
export function installSheets(win = W(), hostParts) {
  if (hostParts) setSheetsHost(hostParts);
  win.__vltProSheets = {
    openTpsl, openMargin, openClosePnl, openPartialTp, openClose, openEditOrder,
    openLeverage: (...a) => safe(() => host.leverage(...a)),
  };
  win.__vltPFSheets = { openClose, openTpsl, openEditOrder, openClosePnl, openPartialTp };
  return win.__vltProSheets;
}
