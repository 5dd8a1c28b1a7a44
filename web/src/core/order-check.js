// The one order check every order of the terminal goes through (ticket, order
// bar, chart chips, book ladder, shortcuts), its confirmation sheets and the
// book reads it relies on.
//
// Exports for other screens:
//   checkAndSend(intent, typedText) -> Promise<{ok, ...}>
//   confirmAction(kind, title, subtitle, body, okLabel, danger = true, force = false) -> Promise<bool>
//   toggleOneTap(), oneTapOn(), bboPrice(sym, side, choice), marketFill(sym, side, size, reference),
//   farPriceWarning(market, side, price, label, typed), errorText(error, fallback),
//   readDecimal(text), normaliseNumText(text), sending, settings, updateSettings, useStores(stores),
//   registerCodeTexts(), ORDER_CODES, setSheetHost(fn), setToast(fn), openSheet(tpl), closeSheet()
import { html, nothing, render } from 'lit-html';
import { signal } from '@preact/signals-core';
import { tr, lang, onDictionary, toSite } from './i18n.js';
import { safe } from './safe.js';
import { sheetFrame } from './kit.js';
import { accountCap, allowedMax, capText } from '../views/leverage.js';
import { parseDecimal, engineLock } from '../../lib/internal/size.js';
import { CONFIRM_KINDS as STORE_KINDS } from './store.js';
import { stores, useStores } from './settings-of.js';

const W = () => (typeof window !== 'undefined' ? window : {});
const OXf = () => W().OX || null;
const T = () => (OXf() && OXf().Trade) || null;
const pos = (v) => Number.isFinite(Number(v)) && Number(v) > 0;
const DASH = '—';

// ---- settings: the stores' one record, read and written through them ----------

export { useStores };
const St = stores;

export const CONFIRM_KINDS = STORE_KINDS.map((k) => k.key);
export const settings = () => St().settings.value;
// Read inside a drawing to draw again when the settings change.
export const settingsRev = {
  get value() {
    return St().settings.value;
  },
};
export function updateSettings(patch) {
  St().updateSettings(patch);
  return St().settings.value;
}

export const authed = () => {
  const w = W();
  return !!safe(() => (w.VLT_HTTP ? w.VLT_HTTP.session.isAuthed : w.localStorage.getItem('vlt:authed') === '1'), false);
};
// One-tap counts only for a confirmed user (the stores' rule); the session
// is asked as well, so a sign-out the stores have not heard of yet asks.
export const oneTapOn = () => authed() && St().oneTapActive.value === true;
export const needsConfirm = (kind) => !authed() || St().needsConfirm(kind);
const confirmOff = (kind) => St().confirmOff(kind);

// ---- toasts and sheets: the terminal's stores take them over when present ----

let toastFn = null;
export const setToast = (fn) => (toastFn = fn);
export function toast(text, tone = 'muted') {
  if (toastFn) return toastFn(text, tone);
  const o = OXf();
  if (o && typeof o.toast === 'function') return o.toast(text, tone);
  if (o && typeof o.emit === 'function') return o.emit('toast', { text, tone });
}

// A sheet host shows one sheet at a time: fn(template | null).
let sheetHost = null;
export const setSheetHost = (fn) => (sheetHost = fn);
function showSheet(tpl) {
  if (sheetHost) return sheetHost(tpl);
  const doc = W().document;
  if (!doc) return;
  let el = doc.getElementById('vlt-order-sheet');
  if (!el) {
    el = doc.createElement('div');
    el.id = 'vlt-order-sheet';
    el.className = 'vlt-kit';
    doc.body.appendChild(el);
  }
  render(tpl || nothing, el);
}
let closeOpen = null;
// Any other sheet of the terminal's order screens (the market picker): shown
// in the same place, closing whatever confirmation was open.
export function openSheet(tpl) {
  if (closeOpen) closeOpen(false);
  showSheet(tpl);
}
export const closeSheet = () => showSheet(null);

// ---- numbers typed by people ---------------------------------------------------

const commaLang = () => {
  try {
    return new Intl.NumberFormat(toSite(lang.value)).format(1.5).includes(',');
  } catch {
    return false;
  }
};

// The shape a number field keeps: native digits made ASCII, only digits and
// separators left, thousands grouping removed where it can be told apart.
export function normaliseNumText(text, comma = commaLang()) {
  let s = String(text == null ? '' : text)
    .replace(/[\u06f0-\u06f9]/g, (c) => String(c.charCodeAt(0) - 0x06f0))
    .replace(/[\u0660-\u0669]/g, (c) => String(c.charCodeAt(0) - 0x0660))
    .replace(/\u066b/g, '.')
    .replace(/[^0-9.,]/g, '');
  const dots = (s.match(/\./g) || []).length;
  const commas = (s.match(/,/g) || []).length;
  if (commas && !comma) return s;
  if (dots && commas) {
    const at = Math.max(s.lastIndexOf('.'), s.lastIndexOf(','));
    return s.slice(0, at).replace(/[.,]/g, '') + '.' + s.slice(at + 1).replace(/[.,]/g, '');
  }
  const one = dots > 1 ? '.' : commas > 1 ? ',' : null;
  if (one && comma) {
    const re = one === '.' ? /^\d{1,3}(\.\d{3})+$/ : /^\d{1,3}(,\d{3})+$/;
    if (re.test(s)) return s.split(one).join('');
  }
  if (comma && commas === 1 && !dots) return s.replace(',', '.');
  return s;
}

// Reads a typed number whole or not at all, with the data layer's one reader
// of typed decimals: NaN for anything that is not plainly one number ("1,5"
// in a language without decimal commas, "1.2.3", "12 USDT").
export function readDecimal(text, comma = commaLang()) {
  const n = parseDecimal(String(text == null ? '' : text).trim(), comma);
  return n == null || !Number.isFinite(n) ? NaN : n;
}

// ---- the book ---------------------------------------------------------------------

export const BBO_CHOICES = ['q1', 'q5', 'c1', 'c5'];
export const bboName = (choice) =>
  ({
    q1: tr('ticket.bboQ1', 'Queue 1 (your side, best)'),
    q5: tr('ticket.bboQ5', 'Queue 5 (your side, 5th level)'),
    c1: tr('ticket.bboC1', 'Counterparty 1 (other side, best)'),
    c5: tr('ticket.bboC5', 'Counterparty 5 (other side, 5th level)'),
  })[choice] || '';
export const bboShort = (choice) =>
  ({ q1: tr('ticket.bboQ1s', 'Queue 1'), q5: tr('ticket.bboQ5s', 'Queue 5'), c1: tr('ticket.bboC1s', 'Counterparty 1'), c5: tr('ticket.bboC5s', 'Counterparty 5') })[choice] || '';

export function bboPrice(sym, side, choice) {
  const o = OXf();
  if (!o || !BBO_CHOICES.includes(choice)) return null;
  const b = safe(() => o.depth(sym, 6), null);
  if (!b || b.stale || !b.bids.length || !b.asks.length) return null;
  if (b.bids[0].p >= b.asks[0].p) return null;
  const own = side > 0 ? b.bids : b.asks;
  const other = side > 0 ? b.asks : b.bids;
  const list = choice[0] === 'q' ? own : other;
  const at = choice[1] === '5' ? 4 : 0;
  return list.length > at ? list[at].p : null;
}

export function marketFill(sym, side, size, reference) {
  const o = OXf();
  const b = o && safe(() => o.depth(sym, 50), null);
  if (!b || b.stale) return { stale: true };
  const levels = side > 0 ? b.asks : b.bids;
  let left = Number(size);
  let filled = 0;
  let cost = 0;
  for (const l of levels) {
    if (!(left > 1e-12)) break;
    const q = Math.min(left, l.q);
    filled += q;
    cost += q * l.p;
    left -= q;
  }
  if (!(filled > 0)) return { stale: true };
  const v = o.sym[sym];
  const avg = cost / filled;
  const move = (avg - reference) * side;
  const qty = v && T() ? T().toQty(v, filled) : filled;
  return { stale: false, avg, move, pct: (move / reference) * 100, usdt: move * qty, covered: filled / size, partial: left > 1e-9 * size };
}

const markOf = (v) => {
  const o = OXf();
  const m = safe(() => o.mark(v), null);
  return pos(m) ? Number(m) : safe(() => o.px(v), null);
};
const priceTxt = (v, p) => safe(() => OXf().price(p, v.d), String(p));

// A price far from the mark (or not a price at all): the warning text, else ''.
export function farPriceWarning(market, side, price, label, typed) {
  const mark = markOf(market);
  const p = Number(price);
  if (!pos(mark)) return '';
  const below = p < mark;
  const far = !(p > 0) || (side < 0 && p < 0.9 * mark) || (side > 0 && p > 1.1 * mark);
  if (!far) return '';
  const pct = (Math.abs(p - mark) / mark) * 100;
  const params = [label, priceTxt(market, p), pct.toFixed(1), priceTxt(market, mark)];
  let text = below
    ? tr('ticket.farBelow', '{0} {1} is {2} % below the mark {3}. Check the price.', params)
    : tr('ticket.farAbove', '{0} {1} is {2} % above the mark {3}. Check the price.', params);
  if (typed) text += ' ' + tr('ticket.youTyped', 'You typed “{0}”.', [String(typed)]);
  return text;
}

// ---- error texts --------------------------------------------------------------------

export function errorText(error, fallback) {
  const M = W().VLT_MSG;
  let out = M && typeof M.fromError === 'function' ? safe(() => M.fromError(error, ''), '') : '';
  if (!out && error) out = error.message || (error.body && error.body.message) || error.error || '';
  if (!out) out = fallback || '';
  return String(out).slice(0, 160);
}

// The exchange's order error codes and their texts: English from the plain
// reader, the current language from the terminal's own texts.
const codeTable = (tr) => ({
  tpsl_partial_no_position: tr('code.tpsl_partial_no_position', 'There is no open position to attach partial take-profits to.'),
  tpsl_partial_too_many: tr('code.tpsl_partial_too_many', 'Too many partial take-profit levels. Remove one and try again.'),
  tpsl_partial_exceeds_position: tr('code.tpsl_partial_exceeds_position', 'The partial take-profits add up to more than the position size.'),
  position_not_found: tr('code.position_not_found', 'This position is already closed.'),
  position_id_required: tr('code.position_id_required', 'Pick the position to close.'),
  tpsl_attach_not_supported: tr('code.tpsl_attach_not_supported', 'Set TP/SL on the open position, not on the order.'),
  isolated_not_supported_in_mode: tr('code.isolated_not_supported_in_mode', 'Two-way and Multi accounts use cross margin only.'),
  position_id_not_supported: tr('code.position_id_not_supported', 'TP/SL per position works on Multi accounts only.'),
  close_by_not_supported: tr('code.close_by_not_supported', 'Close by works on Multi accounts only.'),
  reduce_only_conflict: tr('code.reduce_only_conflict', "This order opens a position, so it can't be reduce-only."),
  reduce_only_rejected: tr('code.reduce_only_rejected', 'Nothing to reduce. Open a position first.'),
  position_side_required: tr('code.position_side_required', 'Choose Long or Short.'),
  position_mode_not_allowed: tr('code.position_mode_not_allowed', "This account can't change its mode now."),
  position_mode_open_positions: tr('code.position_mode_open_positions', 'Close your open positions first.'),
  position_mode_open_orders: tr('code.position_mode_open_orders', 'Cancel your open orders first.'),
  invalid_position_mode: tr('code.invalid_position_mode', 'Pick One-way, Two-way or Multi.'),
  leverage_below_leg: tr('code.leverage_below_leg', 'Leverage {lev}x is too low for your open position. Add margin or reduce it first.'),
  leverage_exceeds_limit: tr('code.leverage_exceeds_limit', 'The maximum leverage here is {max}x.'),
  insufficient_margin: tr('code.insufficient_margin', 'Insufficient balance'),
  size_too_small: tr('code.size_too_small', 'That size is below the minimum.'),
  price_required: tr('code.price_required', 'Enter a price.'),
  market_not_found: tr('code.market_not_found', 'This market is not available.'),
  ticket_limit_reached: tr('code.ticket_limit_reached', 'The ticket limit for this market is reached: close a ticket first.'),
  margin_call_opens_blocked: tr('code.margin_call_opens_blocked', 'Margin call: new positions are blocked until the margin level recovers.'),
});
export const ORDER_CODES = codeTable((key, english) => english);
export const orderCodeTexts = () => codeTable(tr);

// Registers the code texts with the data layer: English now, each terminal
// language as its dictionary arrives. Waits for the data layer's texts and
// message table (every 100 ms, at most 100 times).
export function registerCodeTexts(win = W(), tries = 100) {
  const I = win.VLT_I18N;
  const M = win.VLT_MSG;
  if (!I || !M) {
    if (tries > 0 && win.setTimeout) win.setTimeout(() => registerCodeTexts(win, tries - 1), 100);
    return false;
  }
  const en = {};
  for (const [c, text] of Object.entries(ORDER_CODES)) {
    en['pro.code.' + c] = text;
    if (M.KEYS && typeof M.KEYS === 'object' && !M.KEYS[c]) safe(() => (M.KEYS[c] = 'pro.code.' + c));
  }
  safe(() => I.addLocale('en', en));
  onDictionary((code, dict) => {
    const add = {};
    for (const c of Object.keys(ORDER_CODES)) if (dict['code.' + c]) add['pro.code.' + c] = dict['code.' + c];
    if (Object.keys(add).length) safe(() => I.addLocale(toSite(code), add));
  });
  return true;
}
// The text of an order code in the current language.
export function codeText(c, params) {
  const s = safe(() => OXf().codeText(c, params), null);
  if (s && s !== 'pro.code.' + c) return s;
  return orderCodeTexts()[c] || c;
}

// ---- "sending" per market, from the facade ----------------------------------------

export const sending = signal({});
let wired = null;
export function wireFacade(o = OXf()) {
  if (wired === o || !o || typeof o.on !== 'function') return false;
  wired = o;
  o.on('sending', (p) => {
    if (!p || !p.sym) return;
    sending.value = { ...sending.value, [p.sym]: !!p.on };
  });
  return true;
}
export const isSending = (sym) => !!sending.value[sym];

// ---- confirmation --------------------------------------------------------------------

export function confirmAction(kind, title, subtitle, body, okLabel, danger = true, force = false) {
  if (!force && !needsConfirm(kind)) return Promise.resolve(true);
  if (closeOpen) closeOpen(false);
  return new Promise((resolve) => {
    let never = false;
    const doc = W().document;
    const onKey = (e) => {
      if (e.key === 'Escape') done(false);
    };
    const done = (ok) => {
      if (closeOpen !== done) return;
      closeOpen = null;
      if (doc) doc.removeEventListener('keydown', onKey, true);
      showSheet(null);
      if (ok && never && !force) confirmOff(kind);
      resolve(!!ok);
    };
    closeOpen = done;
    if (doc) doc.addEventListener('keydown', onKey, true);
    const check = force
      ? nothing
      : html`<label class="ask-again"><input type="checkbox" data-testid="confirm-never" @change=${(e) => (never = e.target.checked)} />
          ${tr('ticket.dontAsk', "Don't ask again for this action")} <span class="note">${tr('ticket.dontAskWhere', '(Settings → Confirmations)')}</span></label>`;
    const actions = html`<button type="button" class="ghost" data-testid="confirm-cancel" @click=${() => done(false)}>${tr('ticket.cancel', 'Cancel')}</button>
      <button type="button" class=${danger ? 'danger' : 'ok'} data-testid="confirm-ok" @click=${() => done(true)}>${okLabel}</button>`;
    showSheet(sheetFrame(title, subtitle, html`${body}${check}`, actions, { cls: 'confirm-sheet' + (danger ? ' danger' : ''), onClose: () => done(false) }));
  });
}

export async function toggleOneTap() {
  if (settings().oneClick === true) {
    updateSettings({ oneClick: false });
    return false;
  }
  const body = html`<p><b>${tr('ticket.oneTapNoConfirm', 'No confirm step.')}</b></p>
    <p>${tr('ticket.oneTapRisk', 'A wrong tap is a real order. You can turn it off any time (ticket chip or Settings).')}</p>`;
  const ok = await confirmAction(
    'onetap',
    tr('ticket.oneTapTitle', 'Turn 1-tap trading on?'),
    tr('ticket.oneTapSub', 'Every BUY / SELL tap sends the order at once, without the check box.'),
    body,
    tr('ticket.oneTapOk', 'Turn 1-tap on'),
  );
  if (ok) updateSettings({ oneClick: true });
  return ok;
}

// ---- the facade's figures, with plain forms where it has none --------------------

const call = (name, ...args) => {
  const t = T();
  return t && typeof t[name] === 'function' ? safe(() => t[name](...args), undefined) : undefined;
};
export const fx = {
  top(v) {
    const o = OXf();
    const t = safe(() => o.topNow(v), {}) || {};
    const last = safe(() => o.px(v), null);
    return { bid: pos(t.bid) ? t.bid : last, ask: pos(t.ask) ? t.ask : last, last };
  },
  lev: (sym) => safe(() => T().pref(sym).lev, 1) || 1,
  mode: (sym) => safe(() => T().pref(sym).mode, 'cross') || 'cross',
  qty: (v, size) => safe(() => T().toQty(v, size), Number(size) * ((v && v.cs) || 1)),
  notional: (v, size, price) => fx.qty(v, size) * Number(price || 0),
  lockFor(v, size, side, kind, price, lev) {
    const r = call('lockFor', v, size, side, kind, price, lev);
    if (Number.isFinite(r)) return r;
    const L = lev || fx.lev(v.sym) || 1;
    const mark = markOf(v);
    const q = fx.qty(v, size);
    if (pos(mark) && q > 0) {
      const e = safe(() => engineLock({ side, kind, limit: kind === 'limit' ? Number(price) || 0 : 0, mark, lev: L, taker: v.taker || 0, tick: v.tick, sellMax: false }, q), null);
      if (e && e.lock > 0) return e.lock;
    }
    return fx.notional(v, size, price) / L;
  },
  marginFor(v, size, price, lev) {
    const r = call('marginFor', v, size, price, lev);
    return Number.isFinite(r) ? r : fx.notional(v, size, price) / (lev || fx.lev(v.sym) || 1);
  },
  feeFor(v, size, price, maker) {
    const r = call('feeFor', v, size, price, maker);
    return Number.isFinite(r) ? r : fx.notional(v, size, price) * (maker ? v.maker || 0 : v.taker || 0);
  },
  liq(sym, side, size, type, tif, price, reduceOnly) {
    const o = OXf();
    const r = o && typeof o.liqEst === 'function' ? safe(() => o.liqEst(sym, side, size, type, tif, price, reduceOnly), null) : null;
    return r && pos(r.price) ? r.price : null;
  },
  effect(sym, side, size) {
    const r = call('effect', sym, side, size);
    return r && typeof r === 'object' ? r.text || '' : typeof r === 'string' ? r : '';
  },
  metrics() {
    const r = call('metrics');
    if (r && typeof r === 'object') return r;
    const wb = safe(() => W().QO.walletBreakdown, null);
    if (!wb || !Number.isFinite(Number(wb.futures))) return { live: false, free: null, equity: null };
    const free = wb.availableToOpen != null ? Number(wb.availableToOpen) : Number(wb.futuresAvailable);
    return { live: true, free: Number.isFinite(free) ? free : null, equity: Number(wb.futures) + (Number(wb.unrealizedPnl) || 0) };
  },
  sizeFor(sym) {
    const r = call('sizeFor', sym);
    if (Number.isFinite(r)) return r;
    const v = OXf() && OXf().sym[sym];
    if (!v) return 0;
    const s = Number(safe(() => W().localStorage.getItem('vlt.pro.size.' + v.rid), 0));
    return s + 1e-12 >= v.min ? OXf().roundSize(v, s) : v.min;
  },
  saveSize(sym, size) {
    const t = T();
    if (t && typeof t.saveSize === 'function') return safe(() => t.saveSize(sym, size));
    const o = OXf();
    const v = o && o.sym[sym];
    if (!v) return;
    const s = o.roundSize(v, size);
    const old = Number(safe(() => W().localStorage.getItem('vlt.pro.size.' + v.rid), 0));
    safe(() => W().localStorage.setItem('vlt.pro.size.' + v.rid, String(s)));
    if (Math.abs(old - s) > 1e-12) safe(() => o.emit('sizes', sym));
  },
  trigBy: () => safe(() => W().VLT_TPSL.pref().by, 'mark') || 'mark',
};

// ---- the order check -----------------------------------------------------------------

const TYPE_NAMES = {
  market: () => tr('ticket.tMarket', 'Market'),
  limit: () => tr('ticket.tLimit', 'Limit'),
  stop_limit: () => tr('ticket.tStopLimit', 'Stop limit'),
  tp_limit: () => tr('ticket.tTpLimit', 'Take-profit limit'),
  tp: () => tr('ticket.tTp', 'Take-profit (conditional)'),
  stop: () => tr('ticket.tStop', 'Stop (conditional)'),
};
export const trigWord = (by) => ({ mark: tr('ticket.byMark', 'mark'), last: tr('ticket.byLast', 'last'), index: tr('ticket.byIndex', 'index') })[by] || String(by || 'mark');

const refuse = (text) => {
  toast(text, 'down');
  return { ok: false, msg: text };
};

export async function checkAndSend(intent, typedText) {
  const o = OXf();
  const t = T();
  const sym = intent && intent.sym;
  const v = o && sym ? o.sym[sym] : null;
  if (!v || !t) return { ok: false };
  const side = intent.side > 0 ? 1 : -1;
  const refusal = safe(() => t.guard(sym), null);
  if (refusal) return refuse(refusal);
  const lev = fx.lev(sym);
  const cap = accountCap();
  if (cap > 0 && !intent.reduceOnly && lev > allowedMax(sym)) return refuse(tr('ticket.capSend', '{0} · lower the leverage on {1}', [capText(cap), sym]));
  // Nothing that is not a size or a price leaves the terminal.
  if (!(Number(intent.size) > 0) || !Number.isFinite(Number(intent.size))) return refuse(tr('ticket.enterSizeLong', 'Enter a size'));
  const kind = intent.type || 'market';
  const limitKind = kind === 'stop_limit' || kind === 'tp_limit';
  if (kind !== 'market' && !intent.bbo && !(Number(intent.price) > 0)) return refuse(codeText('price_required'));
  if (limitKind && !(Number(intent.limit) > 0)) return refuse(codeText('price_required'));

  const top = fx.top(v);
  const ref = pos(intent.price) ? Number(intent.price) : (side > 0 ? top.ask : top.bid) || top.last;
  const orderKind = kind === 'limit' ? 'limit' : 'market';
  const margin = fx.lockFor(v, intent.size, side > 0 ? 'buy' : 'sell', orderKind, ref, lev);
  const liq = fx.liq(sym, side, intent.size, orderKind, intent.tif || 'gtc', ref, !!intent.reduceOnly);
  const effect = fx.effect(sym, side, intent.size);

  let warn = '';
  if (kind !== 'market') {
    const label = kind === 'limit' ? tr('ticket.price', 'Price') : tr('ticket.trigLabel', 'Trigger ({0})', [trigWord(intent.trigBy || fx.trigBy())]);
    warn = farPriceWarning(v, side, intent.price, label, typedText || '');
    if (!warn && limitKind) warn = farPriceWarning(v, side, intent.limit, tr('ticket.limitPrice', 'Limit price'), '');
  }

  const row = (k, val) => (val == null || val === '' ? nothing : html`<div class="row"><span>${k}</span><b class="num">${val}</b></div>`);
  const side$ = safe(() => o.actName(side, !!intent.reduceOnly), side > 0 ? 'Long' : 'Short');
  const px = (p) => priceTxt(v, p);
  const body = html`<div class="check-rows" data-testid="check-rows">
    ${row(tr('ticket.side', 'Side'), side$)}
    ${row(tr('ticket.type', 'Type'), (TYPE_NAMES[kind] || TYPE_NAMES.market)())}
    ${kind === 'market'
      ? row(tr('ticket.price', 'Price'), tr('ticket.marketAt', 'Market · {0}', [px(side > 0 ? top.ask : top.bid)]))
      : row(kind === 'limit' ? tr('ticket.price', 'Price') : tr('ticket.trigger', 'Trigger'), intent.bbo ? DASH : px(intent.price))}
    ${limitKind ? row(tr('ticket.limitPrice', 'Limit price'), px(intent.limit)) : nothing}
    ${intent.bbo ? row(tr('ticket.bbo', 'BBO'), tr('ticket.bboAtSubmit', '{0} · book price at submit', [bboShort(intent.bbo)])) : nothing}
    ${row(tr('ticket.size', 'Size'), safe(() => o.sizeTxt(v, intent.size), String(intent.size)))}
    ${row(tr('ticket.marginAbout', 'Margin ≈'), safe(() => o.fmt(margin, 2), '') + ' ' + (o.CCY || 'USDT'))}
    ${row(tr('ticket.leverage', 'Leverage'), lev + 'x · ' + (String(fx.mode(sym)).startsWith('iso') ? tr('ticket.isolated', 'Isolated') : tr('ticket.cross', 'Cross')))}
    ${row(tr('ticket.liqAbout', 'Liq ≈'), liq ? px(liq) : null)}
    ${row(tr('ticket.tp', 'TP'), pos(intent.tp) ? px(intent.tp) : null)}
    ${row(tr('ticket.sl', 'SL'), pos(intent.sl) ? px(intent.sl) : null)}
    ${effect || intent.reduceOnly || intent.postOnly
      ? html`<p class="effect">${effect}${intent.reduceOnly ? tr('ticket.effRo', ' · reduce only') : ''}${intent.postOnly ? tr('ticket.effPo', ' · post only') : ''}</p>`
      : nothing}
    ${warn ? html`<p class="warn" role="alert" data-testid="far-warning">${warn}</p>` : nothing}
  </div>`;
  const ok = await confirmAction(
    'place',
    tr('ticket.checkTitle', 'Check your order'),
    oneTapOn() ? tr('ticket.checkOneTap', '1-tap is on') : tr('ticket.checkTapPlace', 'Tap Place to send'),
    body,
    side > 0 ? tr('ticket.placeBuy', 'Place buy order') : tr('ticket.placeSell', 'Place sell order'),
    !!warn,
    !!warn,
  );
  if (!ok) return { ok: false, cancelled: true };

  let price = intent.price;
  if (intent.bbo) {
    const p = bboPrice(sym, side, intent.bbo);
    if (!pos(p)) return refuse(tr('ticket.bboNothingSent', 'BBO: the book is empty or stale — nothing sent'));
    const now = t.roundOrderPx(sym, side, p, 'limit');
    if (pos(price) && Math.abs(now - Number(price)) > 1e-12) toast(tr('ticket.bboReread', 'BBO re-read at Place: {0} → {1}', [px(price), px(now)]), 'muted');
    price = now;
  }
  const opts = { ...intent, price };
  if (kind === 'market') return t.market(sym, side, intent.size, opts);
  return t.pending(sym, side, intent.size, price, opts);
}
