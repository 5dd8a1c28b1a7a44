// The order ticket (full order form of one market) and the order bar (its
// compact form). Every order they build goes through the order check.
//
// Exports: orderTicket(sym, options), orderBar(sym), ticketState(sym),
// setTicket(sym, patch), setTicketSide(sym, side), ticketSize(sym, state),
// entryPrice(sym, state), tpslPrice(sym, state, kind, entry, size),
// sizeError(sym, state, size), ticketComplete(sym, state), buildIntent(sym, side),
// submitTicket(sym, side), installTicketHooks(win), ticketRev.
import { html, nothing } from 'lit-html';
import { signal } from '@preact/signals-core';
import { tr } from '../core/i18n.js';
import { safe } from '../core/safe.js';
import {
  authed,
  bboPrice,
  bboName,
  bboShort,
  BBO_CHOICES,
  checkAndSend,
  fx,
  isSending,
  marketFill,
  normaliseNumText,
  oneTapOn,
  readDecimal,
  settings,
  toast,
  toggleOneTap,
  trigWord,
  updateSettings,
  settingsRev,
  sending,
  wireFacade,
} from '../core/order-check.js';
import { accountCap, allowedMax, capText, leverageChips } from './leverage.js';
import { openMarketPicker } from './market-watch.js';
import { sizeInput } from './chart/strip.js';

const W = () => (typeof window !== 'undefined' ? window : {});
const OXf = () => W().OX || null;
const T = () => (OXf() && OXf().Trade) || null;
const pos = (v) => Number.isFinite(v) && v > 0;
const view = (sym) => (OXf() && OXf().sym ? OXf().sym[sym] : null);
const DASH = '—';
const EPS = 1e-12;

export const ticketRev = signal(0);
const redraw = () => ticketRev.value++;
const states = new Map();
const NUMERIC = ['price', 'trig', 'condLimit', 'size', 'tp', 'sl'];

const unitsOf = (v) => (v && v.lot ? ['lot', 'notional', 'margin', 'risk'] : ['token', 'notional', 'margin', 'risk']);

function initialState(sym) {
  const v = view(sym);
  const s = settings();
  const units = unitsOf(v);
  const su = s.sizeUnit && typeof s.sizeUnit === 'object' ? s.sizeUnit[sym] : null;
  const st = {
    side: 1,
    type: s.defaultType === 'market' ? 'market' : 'limit',
    condExec: 'market',
    price: '',
    trig: '',
    condLimit: '',
    size: '',
    unit: su && units.includes(su) ? su : units[0],
    tpslOn: s.tpslDefault !== false,
    tpslUnit: ['price', 'pct', 'usdt'].includes(s.tpslUnit) ? s.tpslUnit : 'price',
    tp: '',
    sl: '',
    reduceOnly: false,
    postOnly: false,
    tif: 'gtc',
    bbo: 'off',
    trigBy: 'mark',
    touched: false,
  };
  if (authed()) {
    const acc = safe(() => T().active, 'main') || 'main';
    const d = s.acctDefaults && s.acctDefaults[acc];
    const key = acc + ':' + sym;
    const applied = s.acctApplied && typeof s.acctApplied === 'object' ? s.acctApplied : {};
    if (d && (d.type === 'market' || d.type === 'limit') && !applied[key]) {
      st.type = d.type;
      updateSettings({ acctApplied: { ...applied, [key]: Date.now() } });
    }
  }
  return st;
}

export function ticketState(sym) {
  if (!states.has(sym)) states.set(sym, initialState(sym));
  return states.get(sym);
}
export function setTicket(sym, patch) {
  const st = ticketState(sym);
  const next = { ...patch };
  for (const k of NUMERIC) if (k in next) next[k] = normaliseNumText(next[k]);
  Object.assign(st, next, { touched: true });
  redraw();
  return st;
}
export function setTicketSide(sym, side) {
  ticketState(sym).side = side > 0 ? 1 : -1;
  redraw();
}
export const resetTickets = () => {
  states.clear();
  redraw();
};

// ---- figures ---------------------------------------------------------------

const num = (text) => readDecimal(text);

export function entryPrice(sym, st = ticketState(sym), side = st.side) {
  const v = view(sym);
  if (!v) return null;
  const top = fx.top(v);
  const near = side > 0 ? top.bid : top.ask;
  if (st.type === 'limit') {
    if (st.bbo === 'off') return pos(num(st.price)) ? num(st.price) : near;
    return bboPrice(sym, side, st.bbo) || near;
  }
  if (st.type === 'cond') return pos(num(st.trig)) ? num(st.trig) : top.last;
  return side > 0 ? top.ask : top.bid;
}

// TP (s = +1) or SL (s = -1) price of the typed value in the ticket's unit.
export function tpslPrice(sym, st, kind, entry, size) {
  const v = view(sym);
  const val = num(kind === 'tp' ? st.tp : st.sl);
  if (!v || !Number.isFinite(val) || !pos(entry)) return null;
  const s = kind === 'tp' ? 1 : -1;
  if (st.tpslUnit === 'pct') return entry * (1 + (st.side * s * val) / 100);
  if (st.tpslUnit === 'usdt') {
    const q = fx.qty(v, size);
    return pos(q) ? entry + (st.side * s * val) / q : null;
  }
  return val;
}

export const riskAllowed = (st) => st.tpslOn && st.type !== 'cond' && !st.reduceOnly;

export function ticketSize(sym, st = ticketState(sym)) {
  const v = view(sym);
  const n = num(st.size);
  if (!v || !pos(n)) return 0;
  if (st.unit === 'lot' || st.unit === 'token') return T().roundSize(v, n);
  const entry = entryPrice(sym, st);
  if (st.unit === 'notional' || st.unit === 'margin') return safe(() => OXf().sizeFromUnit(v, n, st.unit, entry, fx.lev(sym)), 0) || 0;
  if (st.unit !== 'risk' || !riskAllowed(st) || st.tpslUnit === 'usdt') return 0;
  const eq = fx.metrics().equity;
  const sl = tpslPrice(sym, st, 'sl', entry, 0);
  if (!pos(eq) || !pos(sl) || !pos(entry) || Math.abs(entry - sl) < v.tick / 2) return 0;
  const risk = (eq * n) / 100;
  return T().roundSize(v, T().toSize(v, risk / Math.abs(entry - sl)));
}

const sizeNum = (v, x) => safe(() => OXf().fmt(x, v.lot ? Math.max(2, v.sizeDec) : v.sizeDec), String(x));
export function sizeError(sym, st, size) {
  const v = view(sym);
  if (!v || String(st.size).trim() === '') return '';
  if (!Number.isFinite(num(st.size))) return tr('ticket.enterSizeLong', 'Enter a size');
  if (size + EPS < v.min) return tr('ticket.belowMin', 'Below the minimum {0} {1}', [sizeNum(v, v.min), v.unit]);
  if (v.max > 0 && size > v.max + EPS) return tr('ticket.aboveMax', 'Above the maximum {0} {1}', [sizeNum(v, v.max), v.unit]);
  return '';
}

export function ticketComplete(sym, st = ticketState(sym)) {
  const v = view(sym);
  if (!v) return false;
  const size = ticketSize(sym, st);
  if (!(size > 0) || sizeError(sym, st, size)) return false;
  if (st.type === 'limit' && !(st.bbo === 'off' ? pos(num(st.price)) : pos(bboPrice(sym, st.side, st.bbo)))) return false;
  if (st.type === 'cond' && !pos(num(st.trig))) return false;
  if (st.type === 'cond' && st.condExec === 'limit' && String(st.condLimit).trim() !== '' && !pos(num(st.condLimit))) return false;
  if (v.disabled || !safe(() => OXf().isOpen(v), true)) return false;
  return !isSending(sym);
}

// The intent a BUY or SELL press hands to the order check: {intent, typed}
// or {refuse: text}.
export function buildIntent(sym, side) {
  const v = view(sym);
  const st = ticketState(sym);
  const t = T();
  if (!v || !t) return { refuse: '' };
  const s = side > 0 ? 1 : -1;
  const size = ticketSize(sym, { ...st, side: s });
  const intent = {
    sym, side: s, size, type: st.type === 'market' ? 'market' : 'limit',
    reduceOnly: !!st.reduceOnly, postOnly: false, tif: st.tif, trigBy: fx.trigBy(), bbo: null, tp: null, sl: null,
  };
  let typed = '';
  const top = fx.top(v);
  if (st.type === 'limit') {
    intent.postOnly = !!st.postOnly && st.tif === 'gtc' && !(st.bbo !== 'off' && st.bbo[0] === 'c');
    let p;
    if (st.bbo !== 'off') {
      p = bboPrice(sym, s, st.bbo);
      if (!pos(p)) return { refuse: tr('ticket.bboTypePrice', 'BBO: the book is empty or stale — type a price') };
      intent.bbo = st.bbo;
    } else {
      p = num(st.price);
      typed = st.price;
      if (!pos(p)) return { refuse: tr('ticket.enterPrice', 'Enter a price.') };
    }
    intent.price = t.roundOrderPx(sym, s, p, 'limit');
  } else if (st.type === 'cond') {
    const trig = num(st.trig);
    typed = st.trig;
    if (!pos(trig)) return { refuse: tr('ticket.enterTrigger', 'Enter a trigger price.') };
    intent.price = t.roundPx(v, trig);
    const tpKind = t.kindAt(sym, s, trig) === 'limit';
    if (st.condExec === 'limit') {
      const typedLimit = String(st.condLimit).trim() !== '';
      const lim = typedLimit ? num(st.condLimit) : trig;
      if (!pos(lim)) return { refuse: tr('ticket.enterPrice', 'Enter a price.') };
      intent.type = tpKind ? 'tp_limit' : 'stop_limit';
      intent.limit = t.roundPx(v, lim);
    } else intent.type = tpKind ? 'tp' : 'stop';
  }
  if (riskAllowed(st) && (st.tp || st.sl)) {
    const ref = intent.type === 'limit' ? intent.price : s > 0 ? top.ask : top.bid;
    const stS = { ...st, side: s };
    for (const k of ['tp', 'sl']) {
      const raw = st[k];
      if (String(raw).trim() === '') continue;
      const p = tpslPrice(sym, stS, k, ref, size);
      if (!Number.isFinite(p)) return { refuse: k === 'tp' ? tr('ticket.badTp', 'Enter a take-profit value.') : tr('ticket.badSl', 'Enter a stop-loss value.') };
      const r = t.roundPx(v, p);
      if (r > 0) intent[k] = r;
    }
  }
  return { intent, typed };
}

const openSignIn = () => {
  const a = W().VLT_PRO_AUTH;
  if (a && typeof a.signin === 'function') a.signin();
  else safe(() => W().location.assign('#login'));
};

export async function submitTicket(sym, side) {
  if (!authed()) {
    openSignIn();
    return { ok: false };
  }
  if (isSending(sym)) return { ok: false };
  const st = ticketState(sym);
  st.side = side > 0 ? 1 : -1;
  const built = buildIntent(sym, side);
  if (built.refuse != null) {
    if (built.refuse) toast(built.refuse, 'down');
    redraw();
    return { ok: false, msg: built.refuse };
  }
  const r = await checkAndSend(built.intent, built.typed);
  if (r && r.ok) {
    st.tp = '';
    st.sl = '';
    if (st.unit === 'lot' || st.unit === 'token') fx.saveSize(sym, built.intent.size);
  }
  redraw();
  return r;
}

// ---- hooks -------------------------------------------------------------------

let hooked = null;
export function installTicketHooks(win = W()) {
  if (hooked === win || !win.document) return;
  hooked = win;
  win.__vltTicketDirty = () => [...states.values()].some((s) => ['price', 'tp', 'sl', 'trig'].some((k) => String(s[k] || '').trim() !== ''));
  win.addEventListener('vlt:strip-size', (e) => {
    const d = e && e.detail;
    const st = d && states.get(d.sym);
    if (!st || !(st.unit === 'lot' || st.unit === 'token') || !Number.isFinite(Number(d.size))) return;
    st.size = String(Number(Number(d.size).toFixed(8)));
    redraw();
  });
  // Number fields: native digits and separators become the field's plain form.
  win.document.addEventListener(
    'input',
    (e) => {
      const el = e.target;
      if (!el || el.tagName !== 'INPUT' || el.getAttribute('inputmode') !== 'decimal') return;
      const before = el.value;
      const after = normaliseNumText(before);
      if (after === before) return;
      const caret = el.selectionStart == null ? after.length : Math.max(0, el.selectionStart - (before.length - after.length));
      el.value = after;
      try {
        el.setSelectionRange(caret, caret);
      } catch {
        /* not every input keeps a caret */
      }
    },
    true,
  );
  const wire = () => {
    const o = OXf();
    if (!o || typeof o.on !== 'function') return win.setTimeout(wire, 100);
    wireFacade(o);
    o.on('lotmode', resetTickets);
    for (const ev of ['trade', 'prefs', 'sizes', 'markets', 'status', 'feetier']) o.on(ev, redraw);
    // Prices and books move many times a second in every market: one redraw
    // for all that came within 120 ms. A send reads the book itself, so
    // the prices shown lag at most that long and an order never does.
    let pending = false;
    const later = () => {
      if (pending) return;
      pending = true;
      win.setTimeout(() => {
        pending = false;
        redraw();
      }, 120);
    };
    o.on('ticks', later);
    o.on('book', later);
  };
  wire();
}

// ---- the ticket ----------------------------------------------------------------

const px = (v, p) => (pos(p) ? safe(() => OXf().price(p, v.d), String(p)) : DASH);
const fmt = (x, d = 2) => (Number.isFinite(x) ? safe(() => OXf().fmt(x, d), x.toFixed(d)) : DASH);
const signed = (x, d) => safe(() => OXf().signed(x, d), (x > 0 ? '+' : '') + x.toFixed(d));

const STD = () => [
  ['market', tr('ticket.stdMarket', 'Market Execution'), tr('ticket.stdMarketHint', 'Market'), { type: 'market' }],
  ['buy_limit', tr('ticket.stdBuyLimit', 'Buy Limit'), tr('ticket.stdBuyLimitHint', 'Limit, buy below'), { type: 'limit', side: 1 }],
  ['sell_limit', tr('ticket.stdSellLimit', 'Sell Limit'), tr('ticket.stdSellLimitHint', 'Limit, sell above'), { type: 'limit', side: -1 }],
  ['buy_stop', tr('ticket.stdBuyStop', 'Buy Stop'), tr('ticket.stdBuyStopHint', 'Conditional, buy above'), { type: 'cond', side: 1, condExec: 'market' }],
  ['sell_stop', tr('ticket.stdSellStop', 'Sell Stop'), tr('ticket.stdSellStopHint', 'Conditional, sell below'), { type: 'cond', side: -1, condExec: 'market' }],
  ['buy_stop_limit', tr('ticket.stdBuyStopLimit', 'Buy Stop Limit'), tr('ticket.stdStopLimitHint', 'Conditional → limit'), { type: 'cond', side: 1, condExec: 'limit' }],
  ['sell_stop_limit', tr('ticket.stdSellStopLimit', 'Sell Stop Limit'), tr('ticket.stdStopLimitHint', 'Conditional → limit'), { type: 'cond', side: -1, condExec: 'limit' }],
];
const stdOf = (st) => {
  if (st.type === 'market') return 'market';
  if (st.type === 'limit') return st.side > 0 ? 'buy_limit' : 'sell_limit';
  return (st.side > 0 ? 'buy_' : 'sell_') + (st.condExec === 'limit' ? 'stop_limit' : 'stop');
};

function field(sym, key, { ph, unit, label, testid, step, bad } = {}) {
  const st = ticketState(sym);
  const onInput = (e) => setTicket(sym, { [key]: e.target.value });
  const bump = (dir) => () => {
    const n = num(st[key]);
    const base = Number.isFinite(n) ? n : Number(ph) || 0;
    const d = Math.max(0, base + dir * step);
    setTicket(sym, { [key]: String(Number(d.toFixed(10))) });
  };
  return html`<label class=${'input pf' + (String(st[key]).trim() ? ' edited' : '') + (bad ? ' bad' : '')}>
    ${label ? html`<span class="lab">${label}</span>` : nothing}
    ${step ? html`<button type="button" class="step" aria-label="−" @click=${bump(-1)}>−</button>` : nothing}
    <input inputmode="decimal" autocomplete="off" data-pf data-testid=${testid || key} .value=${st[key]} placeholder=${ph || ''} @input=${onInput} />
    ${step ? html`<button type="button" class="step" aria-label="+" @click=${bump(1)}>+</button>` : nothing}
    ${unit ? html`<span class="unit">${unit}</span>` : nothing}
  </label>`;
}

function bboButton(sym, v, st, entry) {
  const q1 = bboPrice(sym, st.side, 'q1');
  const c1 = bboPrice(sym, st.side, 'c1');
  const can = pos(q1) && pos(c1);
  const open = ticketState(sym)._bboMenu;
  const pick = (choice) => () => {
    if (choice === 'off') setTicket(sym, { bbo: 'off', price: String(bboPrice(sym, st.side, st.bbo) || entry || ''), _bboMenu: false });
    else setTicket(sym, { bbo: choice, price: '', _bboMenu: false });
  };
  return html`<span class="bbo-wrap">
    <button type="button" class=${'chip bbo' + (st.bbo !== 'off' ? ' on' : '')} data-testid="bbo" ?disabled=${!can}
      title=${can ? tr('ticket.bboTitle', 'Best bid / offer: the price follows the live book until you submit') : tr('ticket.bboOffTitle', 'BBO off: the book is empty or stale')}
      @click=${() => setTicket(sym, { _bboMenu: !open })}>${st.bbo === 'off' ? tr('ticket.bbo', 'BBO') : tr('ticket.bbo', 'BBO') + ' · ' + bboShort(st.bbo)}</button>
    ${open
      ? html`<div class="bbo-menu" role="menu">
          <div class="head">${tr('ticket.bboHead', 'BBO · price follows the book')}</div>
          ${BBO_CHOICES.map((c) => html`<button type="button" role="menuitem" data-bbo=${c} @click=${pick(c)}>${bboName(c)}</button>`)}
          <button type="button" role="menuitem" data-bbo="off" @click=${pick('off')}>${tr('ticket.bboOff', 'Off — type a price')}</button>
        </div>`
      : nothing}
  </span>`;
}

function sizeSection(sym, v, st, size, entry) {
  const lev = fx.lev(sym);
  const m = fx.metrics();
  const unitLabel = { lot: tr('ticket.uLot', 'Lot'), token: v.base, notional: 'USDT', margin: tr('ticket.uMargin', 'Margin'), risk: tr('ticket.uRisk', 'Risk %') };
  const fieldUnit = { lot: tr('ticket.lot', 'lot'), token: v.base, notional: 'USDT', margin: tr('ticket.usdtMargin', 'USDT margin'), risk: '%' }[st.unit];
  const chooseUnit = (u) => () => {
    const s = settings();
    updateSettings({ sizeUnit: { ...(s.sizeUnit || {}), [sym]: u } });
    setTicket(sym, { unit: u, size: '' });
  };
  const typeSize = (e) => {
    setTicket(sym, { size: e.target.value });
    const n = num(ticketState(sym).size);
    if ((st.unit === 'lot' || st.unit === 'token') && pos(n) && n + EPS >= v.min && !(v.max > 0 && n > v.max + EPS)) fx.saveSize(sym, n);
  };
  const step = (dir) => () => {
    const n = num(st.size);
    if (st.unit === 'lot' || st.unit === 'token') {
      const base = pos(n) ? T().roundSize(v, n) : 0;
      const next = Math.max(0, Number((base + dir * v.step).toFixed(v.sizeDec)));
      setTicket(sym, { size: String(next) });
      if (next > 0) fx.saveSize(sym, next);
      return;
    }
    const cur = Number.isFinite(n) ? n : 0;
    const d = st.unit === 'risk' ? 0.25 : Math.max(1, Math.round(Number.isFinite(n) ? Math.abs(cur) * 0.1 : 100));
    setTicket(sym, { size: String(Math.max(0, Number((cur + dir * d).toFixed(2)))) });
  };
  const quick = v.lot ? [0.01, 0.1, 0.5, 1] : [25, 50, 75, 100];
  const quickBtn = (q) => {
    if (st.unit === 'lot') return [q.toFixed(2), () => setTicket(sym, { size: String(q) })];
    if (st.unit === 'risk') {
      const r = [0.5, 1, 2, 3][quick.indexOf(q)];
      return [r + '%', () => setTicket(sym, { size: String(r) })];
    }
    const pct = v.lot ? [25, 50, 75, 100][quick.indexOf(q)] : q;
    return [pct + '%', () => {
      if (!pos(m.free)) return;
      const margin = (m.free * pct) / 100;
      if (st.unit === 'margin') setTicket(sym, { size: margin.toFixed(2) });
      else if (st.unit === 'notional') setTicket(sym, { size: (margin * lev).toFixed(2) });
      else setTicket(sym, { size: String(safe(() => OXf().sizeFromUnit(v, margin, 'margin', entry, lev), 0)) });
    }];
  };
  const err = sizeError(sym, st, size);
  let summary;
  if (err) summary = html`<p class="size-err bad" data-testid="size-error">${err}</p>`;
  else {
    const liq = size > 0 ? fx.liq(sym, st.side, size, st.type === 'limit' ? 'limit' : 'market', st.tif, entry, st.reduceOnly) : null;
    const margin = size > 0 ? fx.lockFor(v, size, st.side > 0 ? 'buy' : 'sell', st.type === 'limit' ? 'limit' : 'market', entry, lev) : 0;
    const notional = fx.notional(v, size, entry);
    const liqTxt = liq ? html` ${tr('ticket.liqAboutShort', '· liq ≈')} <b class="num">${px(v, liq)}</b>` : nothing;
    if (v.lot) {
      summary = size > 0
        ? html`<p class="size-sum num" data-testid="size-summary">${fmt(size, 2)}${tr('ticket.lotEq', ' lot = ')}${fmt(fx.qty(v, size), 8).replace(/\.?0+$/, '')} ${v.base} = ${fmt(notional, 2)} USDT ${tr('ticket.marginDot', '· margin')} ${fmt(margin, 2)} (${lev}x)${liqTxt}</p>`
        : html`<p class="size-sum note">${tr('ticket.oneLot', '1 lot = ')}${v.cs0} ${v.base} ${tr('ticket.minLot', '· min {0} lot', [fmt(v.min, 2)])}</p>`;
    } else {
      summary = size > 0
        ? html`<p class="size-sum num" data-testid="size-summary">= ${sizeNum(v, size)} ${v.base} · ${fmt(notional, 2)} USDT ${tr('ticket.marginDot', '· margin')} ${fmt(margin, 2)}${liqTxt}</p>`
        : html`<p class="size-sum note">${tr('ticket.minTok', 'min {0} {1} ≈ {2} USDT', [sizeNum(v, v.min), v.base, fmt(fx.notional(v, v.min, entry), 2)])}</p>`;
    }
  }
  return html`<section class="tk-size">
    <div class="seg units" role="group">${unitsOf(v).map((u) => html`<button type="button" class=${st.unit === u ? 'on' : ''} data-unit=${u} @click=${chooseUnit(u)}>${unitLabel[u]}</button>`)}</div>
    <div class="stepper">
      <button type="button" class="step" data-testid="size-minus" @click=${step(-1)}>−</button>
      <input inputmode="decimal" autocomplete="off" data-testid="size" .value=${st.size} placeholder=${tr('ticket.sizePh', 'Size')} @input=${typeSize} />
      <span class="unit">${fieldUnit}</span>
      <button type="button" class="step" data-testid="size-plus" @click=${step(1)}>+</button>
    </div>
    <div class="quick">${quick.map((q) => {
      const [label, go] = quickBtn(q);
      return html`<button type="button" class="chip" ?disabled=${st.unit !== 'lot' && st.unit !== 'risk' && !pos(m.free)} @click=${go}>${label}</button>`;
    })}</div>
    ${st.unit === 'risk' && !riskAllowed(st) ? html`<p class="note">${tr('ticket.riskNeedsSl', 'Risk % sizing needs TP / SL with a stop loss.')}</p>` : nothing}
    ${summary}
    <p class="avail note">${tr('ticket.avail', 'avail')} <b class="num">${pos(m.free) || m.free === 0 ? fmt(m.free, 2) + ' USDT' : DASH}</b></p>
  </section>`;
}

function tpslSection(sym, v, st, size, entry) {
  if (st.type === 'cond') return nothing;
  if (st.reduceOnly) return html`<section class="tk-tpsl off"><p class="note">${tr('ticket.roNoTpsl', 'Reduce-only orders carry no TP / SL.')}</p></section>`;
  const chooseUnit = (u) => () => {
    updateSettings({ tpslUnit: u });
    setTicket(sym, { tpslUnit: u, tp: '', sl: '' });
  };
  const ph = st.tpslUnit === 'price'
    ? [pos(entry) ? String(Number((entry * (st.side > 0 ? 1.02 : 0.98)).toFixed(v.d))) : '', pos(entry) ? String(Number((entry * (st.side > 0 ? 0.99 : 1.01)).toFixed(v.d))) : '']
    : st.tpslUnit === 'pct' ? ['2', '1'] : ['100', '50'];
  const stepOf = st.tpslUnit === 'price' ? v.tick : st.tpslUnit === 'pct' ? 0.1 : 1;
  const q = fx.qty(v, size);
  const tpP = st.tp ? tpslPrice(sym, st, 'tp', entry, size) : null;
  const slP = st.sl ? tpslPrice(sym, st, 'sl', entry, size) : null;
  const pnl = (p) => (p - entry) * q * st.side;
  const lines = [];
  if (pos(tpP)) lines.push(html`<span>${tr('ticket.tp', 'TP')} <b class="num">${px(v, tpP)}</b> <span class="up num">${size > 0 ? signed(pnl(tpP), 2) : ''}</span></span>`);
  if (pos(slP)) lines.push(html`<span>${tr('ticket.sl', 'SL')} <b class="num">${px(v, slP)}</b> <span class="dn num">${size > 0 ? signed(pnl(slP), 2) : ''}</span></span>`);
  if (pos(tpP) && pos(slP) && size > 0 && pnl(slP) < 0) lines.push(html`<span>${tr('ticket.rr', 'R:R')} <b class="num">${fmt(pnl(tpP) / -pnl(slP), 2)}</b></span>`);
  if (pos(tpP) && (st.side > 0 ? tpP <= entry : tpP >= entry)) lines.push(html`<span class="bad">${tr('ticket.tpWrong', 'TP on the wrong side')}</span>`);
  if (pos(slP) && (st.side > 0 ? slP >= entry : slP <= entry)) lines.push(html`<span class="bad">${tr('ticket.slWrong', 'SL on the wrong side')}</span>`);
  const units = { price: tr('ticket.uPrice', 'Price'), pct: '%', usdt: 'USDT' };
  return html`<section class="tk-tpsl">
    <label class="check"><input type="checkbox" data-testid="tpsl-on" .checked=${st.tpslOn} @change=${(e) => setTicket(sym, { tpslOn: e.target.checked })} /> ${tr('ticket.tpsl', 'TP / SL')}</label>
    ${st.tpslOn
      ? html`<div class="seg" role="group">${Object.entries(units).map(([u, l]) => html`<button type="button" class=${st.tpslUnit === u ? 'on' : ''} data-tpsl-unit=${u} @click=${chooseUnit(u)}>${l}</button>`)}</div>
          <div class="pair">
            ${field(sym, 'tp', { label: tr('ticket.takeProfit', 'Take profit'), ph: ph[0], step: stepOf, testid: 'tp' })}
            ${field(sym, 'sl', { label: tr('ticket.stopLoss', 'Stop loss'), ph: ph[1], step: stepOf, testid: 'sl' })}
          </div>
          <p class="tpsl-sum note" data-testid="tpsl-summary">${lines.length ? lines : tr('ticket.tpslHint', 'TP / SL with the order. Trigger by {0} price.', [trigWord(fx.trigBy())])}</p>`
      : nothing}
  </section>`;
}

function advanced(sym, v, st) {
  const on = st.reduceOnly || st.postOnly || st.tif !== 'gtc' || st.bbo !== 'off';
  const parts = [];
  if (st.tif !== 'gtc') parts.push(st.tif.toUpperCase());
  if (st.reduceOnly) parts.push(tr('ticket.sumRo', 'reduce-only'));
  if (st.postOnly) parts.push(tr('ticket.sumPo', 'post-only'));
  if (st.bbo !== 'off') parts.push(tr('ticket.bbo', 'BBO'));
  const limit = st.type === 'limit';
  return html`<details class="tk-adv" ?open=${on}>
    <summary>${tr('ticket.advanced', 'Advanced')} <span class="note">${parts.length ? parts.join(' · ') : tr('ticket.advSum', 'expiry · RO · PO · BBO')}</span></summary>
    <div class="adv-row">
      <span>${tr('ticket.expiration', 'Expiration')}</span>
      ${limit
        ? html`<select data-testid="tif" @change=${(e) => setTicket(sym, { tif: e.target.value })}>
            ${['gtc', 'ioc', 'fok'].map((k) => html`<option value=${k} ?selected=${st.tif === k}>${k.toUpperCase()}</option>`)}
            <option disabled value="gtd">${tr('ticket.gtd', 'GTD (expires at a date): the engine has no expiry field yet')}</option>
          </select>`
        : html`<span class="note">${tr('ticket.gtcOnly', 'GTC (until filled or cancelled)')}</span>`}
    </div>
    <label class="check"><input type="checkbox" data-testid="reduce-only" .checked=${st.reduceOnly} @change=${(e) => setTicket(sym, { reduceOnly: e.target.checked })} /> ${tr('ticket.reduceOnly', 'Reduce only')}</label>
    ${limit ? html`<label class="check"><input type="checkbox" data-testid="post-only" .checked=${st.postOnly} @change=${(e) => setTicket(sym, { postOnly: e.target.checked })} /> ${tr('ticket.postOnly', 'Post only')}</label>` : nothing}
    <p class="note">${tr('ticket.trigBySettings', 'Trigger by {0} (Settings)', [trigWord(fx.trigBy())])}</p>
    <p class="note">${tr('ticket.trailing', 'Trailing stop')}: ${tr('ticket.trailingHint', 'set on the open position (row ⋯ → Trailing) — the engine attaches trailing to a position, not to the entry')}</p>
    <label class="input" title=${tr('ticket.commentTitle', 'The engine has no order comment field; the order id is the reference')}>
      <span class="lab">${tr('ticket.comment', 'Comment')}</span><input disabled placeholder=${tr('ticket.commentPh', 'not supported by the engine (order id is the reference)')} />
    </label>
  </details>`;
}

// Makes the picked market the active one: the trade screen follows it.
function pickMarket(sym, options) {
  const o = OXf();
  if (!o || !o.sym[sym]) return;
  o.activeSym = sym;
  safe(() => o.emit('activeSym', sym));
  if (options.onPick) options.onPick(sym);
  redraw();
}

export function orderTicket(sym, options = {}) {
  ticketRev.value;
  settingsRev.value;
  sending.value;
  installTicketHooks();
  const v = sym ? view(sym) : null;
  if (!v) return html`<div class="ticket empty" data-testid="ticket"><p>${tr('ticket.chooseMarket', 'Choose a market')}</p></div>`;
  const o = OXf();
  const st = ticketState(sym);
  const top = fx.top(v);
  const size = ticketSize(sym, st);
  const entry = entryPrice(sym, st);
  const lev = fx.lev(sym);
  const cap = accountCap();
  const capBad = cap > 0 && lev > allowedMax(sym);
  const signedIn = authed();
  const open = safe(() => o.isOpen(v), true) && !v.disabled;
  const busy = isSending(sym);
  const complete = ticketComplete(sym, st);
  const std = settings().standardNames !== false;

  const head = options.head === false
    ? nothing
    : html`<header class="tk-head">
        <button type="button" class="mkt" data-testid="ticket-market" title=${tr('ticket.chooseMarket', 'Choose a market')} @click=${() => openMarketPicker((s) => pickMarket(s, options))}>${v.sym}</button>
        ${leverageChips(sym)}
      </header>`;
  const capLine = capBad ? html`<p class="bad cap" data-testid="cap-line">${tr('ticket.capLine', '{0}: lower the leverage to send orders.', [capText(cap)])}</p>` : nothing;
  const tab = (type, label) => html`<button type="button" role="tab" aria-selected=${st.type === type} class=${st.type === type ? 'on' : ''} data-type=${type} @click=${() => setTicket(sym, { type })}>${label}</button>`;
  const tabs = html`<div class="tabs" role="tablist">${tab('limit', tr('ticket.tabLimit', 'Limit'))}${tab('market', tr('ticket.tabMarket', 'Market'))}${tab('cond', tr('ticket.tabStop', 'Stop'))}</div>
    ${st.type === 'cond'
      ? html`<div class="seg sub" role="group">
          <button type="button" class=${st.condExec === 'market' ? 'on' : ''} @click=${() => setTicket(sym, { condExec: 'market' })}>${tr('ticket.stopMarket', 'Stop market')}</button>
          <button type="button" class=${st.condExec === 'limit' ? 'on' : ''} data-testid="stop-limit" @click=${() => setTicket(sym, { condExec: 'limit' })}>${tr('ticket.stopLimit', 'Stop limit')}</button>
        </div>`
      : nothing}
    ${std
      ? html`<select class="std" data-testid="std-type" @change=${(e) => setTicket(sym, STD().find((r) => r[0] === e.target.value)[3])}>
          ${STD().map(([val, name, hint]) => html`<option value=${val} title=${hint} ?selected=${stdOf(st) === val}>${name}</option>`)}
        </select>`
      : nothing}`;

  let pricing = nothing;
  if (st.type === 'cond') {
    const trig = num(st.trig);
    const last = top.last;
    pricing = html`<section class="tk-cond">
      <p class="note">${tr('ticket.trigBy', 'Trigger by {0} price', [trigWord(fx.trigBy())])} <span class="link">${tr('ticket.settingsLink', '(Settings)')}</span></p>
      ${field(sym, 'trig', { label: tr('ticket.trigger', 'Trigger'), ph: pos(last) ? String(last) : '', unit: 'USDT', testid: 'trigger' })}
      ${st.condExec === 'limit' ? field(sym, 'condLimit', { label: tr('ticket.limit', 'Limit'), ph: st.trig || '', unit: 'USDT', testid: 'cond-limit' }) : nothing}
      <p class="note" data-testid="fires">${pos(trig) && pos(last)
        ? html`${tr('ticket.fires', 'Fires when {0} price {1}', [trigWord(fx.trigBy()), trig >= last ? tr('ticket.risesTo', 'rises to') : tr('ticket.fallsTo', 'falls to')])} <b class="num">${px(v, trig)}</b> · ${tr('ticket.pctFromNow', '{0} % from now', [signed(((trig - last) / last) * 100, 2)])}`
        : tr('ticket.condHint', 'A conditional order waits for the trigger price, then sends a market or limit order.')}</p>
    </section>`;
  } else if (st.type === 'limit') {
    const near = st.side > 0 ? top.bid : top.ask;
    const chips = [[tr('ticket.last', 'Last'), top.last], [tr('ticket.mid', 'Mid'), pos(top.bid) && pos(top.ask) ? (top.bid + top.ask) / 2 : top.last], st.side > 0 ? [tr('ticket.bid', 'Bid'), top.bid] : [tr('ticket.ask', 'Ask'), top.ask]];
    pricing = st.bbo === 'off'
      ? html`<section class="tk-price">
          ${field(sym, 'price', { label: tr('ticket.price', 'Price'), ph: pos(near) ? String(near) : '', unit: 'USDT', testid: 'price' })}
          <div class="chips">${chips.map(([l, p]) => html`<button type="button" class="chip" title=${px(v, p)} ?disabled=${!pos(p)} @click=${() => setTicket(sym, { price: String(T().roundPx(v, p)) })}>${l}</button>`)}${bboButton(sym, v, st, entry)}</div>
        </section>`
      : html`<section class="tk-price bbo-on">
          <p><b class="num" data-testid="bbo-price">${px(v, bboPrice(sym, st.side, st.bbo))}</b> <span class="note">${tr('ticket.liveBbo', 'live · {0}', [bboShort(st.bbo)])}</span></p>
          <div class="chips">${bboButton(sym, v, st, entry)}</div>
        </section>`;
  } else {
    const est = (s) => {
      const ref = s > 0 ? top.ask : top.bid;
      const f = marketFill(sym, s, size, ref);
      const name = s > 0 ? tr('ticket.buy', 'BUY') : tr('ticket.sell', 'SELL');
      if (f.stale) return html`<p class="note">${name}: ${tr('ticket.bookNa', 'book unavailable')}</p>`;
      return html`<p class="est num">${name} ≈ <b>${px(v, f.avg)}</b> ${tr('ticket.slippage', 'slippage')}
        <span class=${f.pct > 0.0005 ? 'dn' : ''}>${signed(f.pct, 3)}% · ${signed(f.usdt, 2)} USDT</span>
        ${f.partial ? html` · ${tr('ticket.bookCovers', 'book covers {0} %', [fmt(f.covered * 100, 1)])}` : nothing}</p>`;
    };
    pricing = html`<section class="tk-market">
      <p>${tr('ticket.marketPrice', 'Market price')} <b class="num">${px(v, st.side > 0 ? top.ask : top.bid)}</b></p>
      ${size > 0 ? html`${est(1)}${est(-1)}` : html`<p class="note">${tr('ticket.marketHint', 'Enter a size to see the estimated fill and slippage from the book.')}</p>`}
    </section>`;
  }

  const hedge = safe(() => T().hedge(), false);
  const btnLabel = (s) => (hedge ? safe(() => o.actName(s, st.reduceOnly), '') : s > 0 ? tr('ticket.buyLong', 'BUY / LONG') : tr('ticket.sellShort', 'SELL / SHORT'));
  const why = !signedIn || complete ? '' : !(size > 0) ? 'size' : 'complete';
  const btn = (s) => html`<button type="button" class=${'side-btn ' + (s > 0 ? 'buy' : 'sell')} data-testid=${s > 0 ? 'buy' : 'sell'}
      ?disabled=${signedIn && (!complete || !open)} title=${why === 'size' ? tr('ticket.enterSizeLong', 'Enter a size') : why ? tr('ticket.completeFirst', 'Complete the order first') : ''}
      @click=${() => submitTicket(sym, s)}>
      <span>${btnLabel(s)}</span><span class="num">${px(v, s > 0 ? top.ask : top.bid)}</span>
      ${why ? html`<small>${why === 'size' ? tr('ticket.enterSize', 'Enter size') : tr('ticket.complete', 'Complete order')}</small>` : nothing}
      ${busy ? html`<i class="spin" aria-hidden="true"></i>` : nothing}
    </button>`;
  const buttons = html`${!open ? html`<p class="bad closed">${safe(() => o.closedTxt(v), '')}</p>` : nothing}
    <div class="sides">${btn(1)}${btn(-1)}</div>
    ${!signedIn ? html`<p class="note signin-hint">${tr('ticket.signIn', 'Sign in to trade. Prices and charts are live.')}</p>` : nothing}`;

  const maker = st.type === 'limit' && st.postOnly;
  const market = safe(() => o.market(v), null);
  const funding = market && Number.isFinite(Number(market.funding_rate)) ? Number(market.funding_rate) * 100 : null;
  const cost = size > 0 ? fx.lockFor(v, size, st.side > 0 ? 'buy' : 'sell', st.type === 'limit' ? 'limit' : 'market', entry, lev) : null;
  const foot = html`<footer class="tk-foot note">
    <button type="button" class=${'chip onetap' + (oneTapOn() ? ' on' : '')} data-testid="onetap" @click=${() => toggleOneTap()}>${tr('ticket.oneTap', '1-tap {0}', [oneTapOn() ? tr('ticket.oneTapOnNc', 'ON · no confirm') : tr('ticket.off', 'off')])}</button>
    <span>${size > 0 ? tr('ticket.costFee', 'Cost {0} · Fee ≈ {1}', [fmt(cost, 2), fmt(fx.feeFor(v, size, entry, maker), 4)]) : safe(() => o.feeTier(sym), '') || ''}</span>
    ${funding != null ? html`<span>${tr('ticket.funding', '· Funding')} <b class="num">${funding.toFixed(4)}%</b></span>` : nothing}
  </footer>`;

  return html`<div class="ticket" data-testid="ticket" data-sym=${sym}>
    ${head}${capLine}${tabs}${pricing}
    ${sizeSection(sym, v, st, size, entry)}
    ${tpslSection(sym, v, st, size, entry)}
    ${advanced(sym, v, st)}
    ${buttons}${foot}
  </div>`;
}

// ---- the order bar -----------------------------------------------------------------

export function orderBar(sym) {
  ticketRev.value;
  sending.value;
  installTicketHooks();
  const v = view(sym);
  if (!v) return nothing;
  const o = OXf();
  const top = fx.top(v);
  const open = safe(() => o.isOpen(v), true) && !v.disabled;
  const busy = isSending(sym);
  const size = fx.sizeFor(sym);
  const press = (s) => () => {
    if (!authed()) return openSignIn();
    if (busy) return;
    checkAndSend({ sym, side: s, size, type: 'market', reduceOnly: false, postOnly: false, tif: 'gtc', trigBy: fx.trigBy(), bbo: null, tp: null, sl: null }, '');
  };
  const stepBy = (dir) => () => {
    const next = Math.max(v.min, Number((size + dir * v.step).toFixed(v.sizeDec)));
    fx.saveSize(sym, next);
    redraw();
  };
  const title = !open ? safe(() => o.closedTxt(v), '') : busy ? tr('ticket.working', 'Working…') : '';
  const b = (s) => html`<button type="button" class=${'side-btn ' + (s > 0 ? 'buy' : 'sell')} data-testid=${s > 0 ? 'bar-buy' : 'bar-sell'} ?disabled=${!open || busy} title=${title} @click=${press(s)}>
    <span>${s > 0 ? tr('ticket.buy', 'BUY') : tr('ticket.sell', 'SELL')}</span><span class="num">${px(v, s > 0 ? top.ask : top.bid)}</span>
    ${!open ? html`<small>${tr('ticket.marketClosed', 'Market closed')}</small>` : nothing}
  </button>`;
  return html`<div class="order-bar" data-testid="order-bar" data-sym=${sym}>
    ${b(1)}
    <div class="bar-mid">
      <div class="stepper">
        <button type="button" class="step" @click=${stepBy(-1)}>−</button>
        ${sizeInput(sym, { v, size: () => fx.sizeFor(sym), save: (n) => fx.saveSize(sym, n), round: (n) => o.roundSize(v, n), toast, testid: 'bar-size', onSaved: redraw })}
        <button type="button" class="step" @click=${stepBy(1)}>+</button>
      </div>
      <span class="note">${fx.lev(sym)}x · ${tr('ticket.oneTap', '1-tap {0}', [oneTapOn() ? tr('ticket.on', 'ON') : tr('ticket.off', 'off')])}</span>
    </div>
    ${b(-1)}
  </div>`;
}
