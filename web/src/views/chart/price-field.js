// The price field of the order forms: a placeholder that follows the market,
// a copy of it on focus, arrow and wheel steps of one tick, a way back to
// following the market, and the Last / Mid / Bid / Ask chips.
import { tr } from '../../core/i18n.js';
import { env } from './cell.js';

const guard = (fn, ...a) => {
  try {
    return typeof fn === 'function' ? fn(...a) : undefined;
  } catch {
    return undefined;
  }
};
const OX = () => (env.win && env.win.OX) || null;

// ---- rules ----
// The chips a side shows: a buyer's near price is the bid, a seller's the ask.
export const chipKinds = (side) => (side > 0 ? ['last', 'mid', 'bid'] : side < 0 ? ['last', 'mid', 'ask'] : ['last', 'mid', 'bid', 'ask']);
// A chip's price; bid and ask fall back to the last price.
export function chipPrice(kind, { last, bid, ask }) {
  const l = Number(last) > 0 ? Number(last) : 0;
  const b = Number(bid) > 0 ? Number(bid) : l;
  const a = Number(ask) > 0 ? Number(ask) : l;
  if (kind === 'bid') return b;
  if (kind === 'ask') return a;
  if (kind === 'mid') return b > 0 && a > 0 ? (b + a) / 2 : l;
  return l;
}
const decOf = (o) => (Number.isInteger(o.d) ? o.d : o.s && Number.isInteger(o.s.d) ? o.s.d : 2);
// A price kept to the market's tick (nearest) when the field has a market and
// no step of its own, else to the field's decimals.
export function roundFieldPx(o, x, T) {
  if (o.s && !(o.step > 0) && T && typeof T.roundPx === 'function') return T.roundPx(o.s, x);
  return Number(Number(x).toFixed(decOf(o)));
}
export function stepFieldPx(o, value, dir, shift, T) {
  const st = o.step > 0 ? o.step : o.s && o.s.tick > 0 ? o.s.tick : 1;
  const next = roundFieldPx(o, Number(value) + dir * st * (shift ? 10 : 1), T);
  return next > 0 ? next : roundFieldPx(o, st, T);
}
export const fieldText = (o, x) => (Number(x) > 0 ? Number(x).toFixed(decOf(o)) : '');

// ---- the field ----
const CHIP_TEXT = {
  last: () => tr('ticket.last', 'Last'),
  mid: () => tr('ticket.mid', 'Mid'),
  bid: () => tr('ticket.bid', 'Bid'),
  ask: () => tr('ticket.ask', 'Ask'),
};
export function priceField(o = {}) {
  const doc = env.win.document;
  const T = () => guard(() => OX().Trade) || null;
  const label = doc.createElement('label');
  const input = doc.createElement('input');
  input.type = 'text';
  input.inputMode = 'decimal';
  input.setAttribute('data-pf', '');
  if (o.testid) input.setAttribute('data-testid', o.testid);
  if (o.aria) input.setAttribute('aria-label', o.aria);
  if (o.label) {
    const l = doc.createElement('span');
    l.className = 'pf-lab';
    l.textContent = o.label;
    if (o.labW) l.style.width = o.labW;
    label.appendChild(l);
  }
  label.appendChild(input);
  if (o.unit) {
    const u = doc.createElement('span');
    u.className = 'pf-unit' + (o.unitCls ? ' ' + o.unitCls : '');
    u.textContent = o.unit;
    label.appendChild(u);
  }
  const live = doc.createElement('button');
  live.type = 'button';
  live.className = 'pf-live';
  live.textContent = tr('chart.pfLive', '↺ Live');
  live.title = tr('chart.pfLiveTitle', 'Follow the market again');
  label.appendChild(live);
  if (o.extra) label.appendChild(o.extra);
  if (o.style) label.setAttribute('style', o.style);
  const chips = doc.createElement('div');
  chips.className = 'pf-chips';
  const wrap = doc.createElement('div');
  wrap.className = 'pf-wrap';
  wrap.append(label, chips);

  const value = () => String(guard(o.get) ?? '');
  const placeholder = () => (o.ph != null ? String(o.ph) : fieldText(o, guard(o.live)));
  const put = (text) => {
    input.value = text;
    guard(o.set, text);
    refresh();
  };
  let firstFocus = !!o.autofocus;
  let copied = false;
  const copyPlaceholder = () => {
    if (input.value.trim()) return;
    const ph = placeholder();
    if (!ph) return;
    put(ph);
    copied = true;
    guard(() => input.select());
    env.win.requestAnimationFrame(() => {
      if (env.win.document.activeElement === input && input.value === ph) guard(() => input.select());
    });
  };
  const step = (dir, shift) => {
    const from = Number(input.value.trim() || placeholder()) || 0;
    put(fieldText(o, stepFieldPx(o, from, dir, shift, T())));
    const n = input.value.length;
    guard(() => input.setSelectionRange(n, n));
  };
  function refresh() {
    if (env.win.document.activeElement !== input && input.value !== value()) input.value = value();
    input.placeholder = placeholder();
    const typed = !!input.value.trim();
    label.className = 'input pf' + (typed || guard(o.edited) ? ' edited' : '') + (guard(o.bad) ? ' bad' : '') + (o.cls ? ' ' + o.cls : '');
    live.hidden = !typed || !!o.noLive;
    chips.replaceChildren();
    if (!o.chips || !o.s) return;
    const top = { last: guard(() => OX().px(o.s)), bid: guard(() => OX().bid(o.s)), ask: guard(() => OX().ask(o.s)) };
    for (const k of chipKinds(o.side)) {
      const p = chipPrice(k, top);
      const b = doc.createElement('button');
      b.type = 'button';
      b.className = 'chip pf-chip';
      b.dataset.chip = k;
      b.textContent = CHIP_TEXT[k]();
      b.title = fieldText(o, p);
      b.disabled = !(p > 0);
      b.addEventListener('click', () => put(fieldText(o, roundFieldPx(o, p, T()))));
      chips.appendChild(b);
    }
  }
  input.addEventListener('focus', () => {
    if (firstFocus) return void (firstFocus = false);
    copyPlaceholder();
  });
  input.addEventListener('click', () => copyPlaceholder());
  const reselect = () => {
    if (copied) guard(() => input.select());
    copied = false;
  };
  input.addEventListener('mouseup', reselect);
  input.addEventListener('touchend', reselect);
  input.addEventListener('input', () => {
    copied = false;
    guard(o.set, input.value);
    refresh();
  });
  input.addEventListener('keydown', (e) => {
    e.stopPropagation();
    if (e.key === 'ArrowUp' || e.key === 'ArrowDown') {
      e.preventDefault();
      step(e.key === 'ArrowUp' ? 1 : -1, e.shiftKey);
    }
  });
  input.addEventListener('wheel', (e) => {
    if (env.win.document.activeElement !== input) return;
    e.preventDefault();
    step(e.deltaY < 0 ? 1 : -1, e.shiftKey);
  }, { passive: false });
  live.addEventListener('click', (e) => {
    e.preventDefault();
    put('');
  });
  refresh();
  if (o.autofocus) env.win.setTimeout(() => input.focus(), 0);
  return { el: wrap, input, refresh };
}
