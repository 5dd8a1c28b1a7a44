// The order-size strip between a chart's B and S chips: a size typed in the
// market's own unit or in USDT, checked against the market's minimum, step
// and maximum; stepped with the arrows or the wheel; picked from presets.
// The rules come first (free of the page), then the strip itself.
import { signal } from '@preact/signals-core';
import { html } from 'lit-html';
import { tr } from '../../core/i18n.js';
import { parsePositive } from '../../../lib/internal/size.js';
import { env, guard, OX } from './cell.js';

const EPS = 1e-12;
export const MAX_PRESETS = 8;
export const HINT_MS = { accept: 4500, set: 1800, step: 2500, quick: 3500, preset: 2500, saved: 2500, dup: 2000, removed: 2000 };

// ---- rules ----
// ctx: {v (market view), unit ("lot", "token" or "notional"), price (last
// price or 0), T (the data layer's trade functions), comma (decimal comma)}.
export const nativeUnit = (v) => (v && v.lot ? 'lot' : 'token');
export const unitOf = (v, sizeUnit) => {
  const u = sizeUnit && typeof sizeUnit === 'object' ? sizeUnit[v && v.sym] : null;
  return u === 'notional' ? 'notional' : nativeUnit(v);
};
const unitName = (v) => (v && (v.unit || v.base)) || '';
export const unitLabel = (ctx) => (ctx.unit === 'notional' ? 'USDT' : unitName(ctx.v));
const sizeDec = (v) => (v.lot ? 2 : Number.isInteger(v.sizeDec) ? v.sizeDec : 3);
export const sizeText = (v, s) => Number(s || 0).toFixed(sizeDec(v));
export const withUnit = (v, s) => sizeText(v, s) + ' ' + unitName(v);
const qty = (ctx, s) => (ctx.T && typeof ctx.T.toQty === 'function' ? ctx.T.toQty(ctx.v, s) : s * (ctx.v.cs || 1));
const toSize = (ctx, q) => (ctx.T && typeof ctx.T.toSize === 'function' ? ctx.T.toSize(ctx.v, q) : q / (ctx.v.cs || 1));
const roundSize = (ctx, s) => ctx.T.roundSize(ctx.v, s);
export const notionalOf = (ctx, s) => qty(ctx, s) * ctx.price;
const priced = (ctx) => Number(ctx.price) > 0;

export const minText = (v) => tr('chart.szMin', 'min {0} {1}', [sizeText(v, v.min), unitName(v)]);
export const stepText = (v) => tr('chart.szStep', 'step {0}', [sizeText(v, v.step)]);
// The hint while the field is empty or just focused.
export const rangeHint = (ctx) => minText(ctx.v) + ' · ' + stepText(ctx.v) + (ctx.unit === 'notional' ? ' · USDT' : '');

// What the field shows for a size: USDT at the last price in USDT mode, else
// the market unit.
export function displayText(ctx, size) {
  if (ctx.unit === 'notional' && priced(ctx)) return notionalOf(ctx, size).toFixed(2);
  return sizeText(ctx.v, size);
}

// A typed text read as a size: {ok, size, msg, note}.
export function parseStripSize(ctx, text) {
  const { v } = ctx;
  const n = parsePositive(String(text == null ? '' : text).trim(), !!ctx.comma);
  if (n == null) return { ok: false, size: 0, msg: tr('chart.szEnter', 'Enter a size · {0}', [minText(v)]) };
  const usdt = ctx.unit === 'notional';
  if (usdt && !priced(ctx)) return { ok: false, size: 0, msg: tr('chart.szNoPrice', 'No price yet for USDT sizes') };
  const raw = usdt ? toSize(ctx, n / ctx.price) : n;
  const size = roundSize(ctx, raw);
  if (size + EPS < v.min) {
    let msg = minText(v);
    if (priced(ctx)) msg += ' (≈ ' + notionalOf(ctx, v.min).toFixed(2) + ' USDT)';
    return { ok: false, size: 0, msg: msg + ' · ' + stepText(v) };
  }
  if (v.max > 0 && size > v.max + EPS) return { ok: false, size: 0, msg: tr('chart.szMax', 'max {0}', [withUnit(v, v.max)]) };
  const rounded = Math.abs(size - raw) > 1e-9 * Math.abs(raw) + EPS;
  let note = '';
  if (usdt) note = '= ' + withUnit(v, size) + (rounded ? tr('chart.szRoundedDown', ' · rounded down to {0}', [stepText(v)]) : '');
  else if (rounded) note = tr('chart.szRounded', 'Rounded to {0} · {1}', [withUnit(v, size), stepText(v)]);
  return { ok: true, size, msg: '', note };
}

// The hint while typing.
export function typingHint(ctx, text) {
  if (!String(text || '').trim()) return { text: rangeHint(ctx), bad: false };
  const p = parseStripSize(ctx, text);
  if (!p.ok) return { text: p.msg, bad: true };
  return { text: p.note || tr('chart.szOk', 'OK · {0}', [withUnit(ctx.v, p.size)]), bad: false };
}

// One step up (dir 1) or down (dir -1), ten with Shift: {size, hint, bad}.
export function stepStrip(ctx, { text, size, dir, shift }) {
  const { v } = ctx;
  const typed = String(text || '').trim() ? parseStripSize(ctx, text) : null;
  const from = typed && typed.ok ? typed.size : Number(size) || 0;
  const f = shift ? 10 : 1;
  const usdt = ctx.unit === 'notional' && priced(ctx);
  let next;
  if (usdt) {
    const nv = notionalOf(ctx, from);
    const inc = nv < 100 - 1e-9 ? 1 : nv < 1000 - 1e-9 ? 10 : 100;
    next = roundSize(ctx, toSize(ctx, (nv + dir * inc * f) / ctx.price) + 1e-9 * v.step);
    if (Math.abs(next - from) < EPS) next = roundSize(ctx, from + dir * v.step + 1e-9 * v.step);
  } else next = roundSize(ctx, from + dir * v.step * f + 1e-9 * v.step);
  if (next + EPS < v.min) return { size: v.min, hint: minText(v), bad: true };
  if (v.max > 0 && next > v.max + EPS) return { size: v.max, hint: tr('chart.szMax', 'max {0}', [withUnit(v, v.max)]), bad: true };
  return { size: next, hint: (usdt ? '= ' : '') + withUnit(v, next) + ' · ' + stepText(v), bad: false };
}

// The unit the toggle moves to, or null when it cannot move.
export function nextUnit(ctx) {
  if (ctx.unit === 'notional') return nativeUnit(ctx.v);
  return priced(ctx) ? 'notional' : null;
}

// The quick sizes of the presets menu, as texts read like typed ones.
export function quickSizes(ctx) {
  const { v } = ctx;
  if (ctx.unit === 'notional') return ['25', '50', '100'].map((t) => ({ text: t, label: t + ' USDT' }));
  const own = () => (ctx.T && typeof ctx.T.quickSizes === 'function' ? ctx.T.quickSizes(v) : []) || [];
  let list;
  if (v.lot) list = own();
  else {
    list = [];
    for (const s0 of [0.001, 0.01, 0.1]) {
      const s = roundSize(ctx, s0);
      if (s + EPS < v.min || (v.max > 0 && s > v.max + EPS)) continue;
      if (!list.some((x) => Math.abs(x - s) < EPS)) list.push(s);
    }
    if (!list.length) list = own();
  }
  return list.map((s) => ({ text: String(s), label: withUnit(v, s) }));
}

// The presets menu: rows {head}, {sep} or {label, on, act} where act is
// {quick: text}, {set: size}, {save: size} or {remove: size}.
export function presetMenu(ctx, presets, size) {
  const { v } = ctx;
  const rows = [{ head: tr('chart.szPresets', 'Size presets · {0}', [unitLabel(ctx)]) }];
  for (const q of quickSizes(ctx)) rows.push({ label: q.label, act: { quick: q.text } });
  const saved = cleanPresets(presets);
  if (saved.length) {
    rows.push({ sep: true }, { head: tr('chart.szYours', 'Your presets') });
    for (const s of saved) {
      const label = withUnit(v, s) + (priced(ctx) ? ' · ≈ ' + notionalOf(ctx, s).toFixed(2) + ' USDT' : '');
      rows.push({ label, on: Math.abs(s - size) < EPS, act: { set: s } });
    }
  }
  rows.push({ sep: true }, { label: tr('chart.szSave', 'Save current size {0} as a preset', [withUnit(v, size)]), act: { save: size } });
  if (saved.length) {
    rows.push({ head: tr('chart.szRemoveHead', 'Remove a saved preset') });
    for (const s of saved) rows.push({ label: tr('chart.szRemove', 'Remove {0}', [withUnit(v, s)]), act: { remove: s } });
  }
  return rows;
}
export const cleanPresets = (list) => (Array.isArray(list) ? list.map(Number).filter((s) => s > 0 && Number.isFinite(s)).slice(0, MAX_PRESETS) : []);
// Saving a preset: {list, hint, saved}.
export function addPreset(v, list, size) {
  const cur = cleanPresets(list);
  if (cur.some((s) => Math.abs(s - size) < EPS)) return { list: cur, hint: tr('chart.szDup', 'Already saved'), saved: false };
  return { list: [...cur, size].slice(0, MAX_PRESETS), hint: tr('chart.szSaved', 'Saved {0}', [withUnit(v, size)]), saved: true };
}
export const dropPreset = (list, size) => cleanPresets(list).filter((s) => Math.abs(s - size) >= EPS);

// ---- the shared hint ----
// The last hint shown under a size strip; a hint with a time clears itself
// unless a newer one replaced it.
export const sizeHint = signal(null);
let hintSeq = 0;
export function showHint(sym, text, bad, ms, src, win) {
  const id = ++hintSeq;
  sizeHint.value = text ? { sym, text, bad: !!bad, id, src } : null;
  if (text && ms > 0 && win) win.setTimeout(() => sizeHint.value && sizeHint.value.id === id && (sizeHint.value = null), ms);
  return id;
}

// ---- the plain size field ----

// A size typed in the plain field: {size} to store, with the toast to show,
// or {keep} with the toast saying why the old size stays. A non-positive
// entry keeps the old size without a word. `round` rounds to the step.
export function plainSize(v, round, text, current, comma = false) {
  const n = parsePositive(String(text == null ? '' : text).trim(), comma);
  if (n == null) return { keep: true, toast: '' };
  const size = round(n);
  if (size + EPS < v.min) return { keep: true, toast: tr('chart.szKeptMin', '{0} · {1} · kept {2}', [minText(v), stepText(v), sizeText(v, current)]), tone: 'down' };
  if (v.max > 0 && size > v.max + EPS) return { keep: true, toast: tr('chart.szKeptMax', 'max {0} · kept {1}', [withUnit(v, v.max), sizeText(v, current)]), tone: 'down' };
  const rounded = Math.abs(size - n) > 1e-9 * Math.abs(n) + EPS;
  return { size, toast: rounded ? tr('chart.szRounded', 'Rounded to {0} · {1}', [withUnit(v, size), stepText(v)]) : '' };
}

// The plain size field of an order bar, showing the ticket size of the
// market. o: {v, size() (the ticket size), save(size), round(size), toast(text,
// tone), comma, testid, onSaved(size)}; the data layer's when not given.
export function sizeInput(sym, o = {}) {
  const O = OX();
  const v = o.v || guard(() => O.sym[sym]);
  if (!v) return html``;
  const current = () => Number(o.size ? guard(o.size) : guard(() => O.Trade.sizeFor(sym))) || 0;
  const round = (n) => Number(o.round ? guard(o.round, n) : guard(() => O.Trade.roundSize(v, n))) || n;
  const save = (n) => (o.save ? guard(o.save, n) : guard(() => O.Trade.saveSize(sym, n)));
  const say = (text, tone) => (o.toast ? guard(o.toast, text, tone) : guard(env.toast, text, tone));
  const restore = (el) => (el.value = String(current()));
  const onChange = (e) => {
    const el = e.target;
    const r = plainSize(v, round, el.value, current(), o.comma != null ? !!o.comma : !!guard(env.comma));
    if (r.toast) say(r.toast, r.tone);
    if (r.keep) return restore(el);
    save(r.size);
    el.value = String(r.size);
    guard(o.onSaved, r.size);
  };
  const onKey = (e) => {
    // Keys typed here never reach the terminal's shortcuts.
    e.stopPropagation();
    if (e.key === 'Enter') e.target.blur();
    else if (e.key === 'Escape') {
      restore(e.target);
      e.target.blur();
    }
  };
  return html`<input class="val" inputmode="decimal" autocomplete="off" data-testid=${o.testid || 'size-input'} .value=${String(current())}
    @change=${onChange} @keydown=${onKey} @focus=${(e) => e.target.select()} />`;
}

// ---- the strip ----

// The strip of one cell; `menu(x, y, items)` opens the presets menu. The
// element is kept for the cell's life so a header redraw does not take the
// focus from a size being typed.
export function sizeStrip(cell, { menu } = {}) {
  const win = env.win;
  const doc = win.document;
  const el = doc.createElement('span');
  el.className = 'dc sz';
  el.title = tr('chart.szTitle', 'Order size: click to type · wheel / ↑↓ step (Shift ×10) · right-click or long-press for presets');
  const input = doc.createElement('input');
  input.type = 'text';
  input.className = 'sz-in';
  input.inputMode = 'decimal';
  input.setAttribute('data-testid', 'strip-size');
  input.setAttribute('aria-label', tr('chart.szAria', 'Order size'));
  const unitBtn = doc.createElement('button');
  unitBtn.type = 'button';
  unitBtn.className = 'sz-unit';
  unitBtn.setAttribute('data-testid', 'strip-unit');
  const hintEl = doc.createElement('span');
  hintEl.className = 'sz-hint';
  hintEl.setAttribute('role', 'status');
  hintEl.hidden = true;
  el.append(input, unitBtn, hintEl);
  const token = {};
  let discarded = false;

  const ctx = () => {
    const O = OX();
    const v = guard(() => O.sym[cell.sym]) || null;
    const s = env.settings() || {};
    return { v, unit: unitOf(v, s.sizeUnit), price: Number(guard(() => O.px(v))) || 0, T: guard(() => O.Trade) || null, comma: !!guard(env.comma) };
  };
  const hint = (text, bad, ms) => showHint(cell.sym, text, bad, ms, token, win);
  const shown = (c) => displayText(c, cell.sizeNow());
  const refresh = () => {
    if (cell.dead) return guard(unsub);
    const c = ctx();
    if (!c.v) return;
    if (doc.activeElement !== input) {
      const t = shown(c);
      if (input.value !== t) input.value = t;
    }
    const u = unitLabel(c);
    if (unitBtn.textContent !== u) unitBtn.textContent = u;
    unitBtn.disabled = !nextUnit(c);
    const h = sizeHint.value;
    const mine = !!h && h.src === token && h.sym === cell.sym;
    hintEl.textContent = mine ? h.text : '';
    hintEl.hidden = !mine;
    // Headers clip what overflows them: the hint stands on the page.
    if (mine) {
      const r = guard(() => el.getBoundingClientRect());
      if (r) {
        hintEl.style.left = Math.max(4, Math.round(r.left)) + 'px';
        hintEl.style.top = Math.round(r.bottom + 4) + 'px';
      }
    }
    el.classList.toggle('bad', mine && h.bad);
  };
  const unsub = sizeHint.subscribe(() => refresh());

  const store = (size) => {
    if (cell.size > 0) {
      cell.size = size;
      guard(cell.onChange, cell);
    } else guard(() => OX().Trade.saveSize(cell.sym, size));
    guard(() => cell.tv.setSize(size));
    guard(() => win.dispatchEvent(new win.CustomEvent('vlt:strip-size', { detail: { sym: cell.sym, size } })));
    guard(env.bumpTrade);
  };
  // Enter, blur or a quick size: true when the field may let go.
  const accept = (enter) => {
    const c = ctx();
    if (!c.v) return true;
    const text = input.value.trim();
    if (!text || text === shown(c)) {
      if (enter) hint('');
      input.value = shown(c);
      return true;
    }
    const p = parseStripSize(c, text);
    if (!p.ok) {
      input.value = shown(c);
      hint(tr('chart.szKept', '{0} · kept {1}', [p.msg, withUnit(c.v, cell.sizeNow())]), true, HINT_MS.accept);
      return false;
    }
    store(p.size);
    input.value = displayText(c, p.size);
    if (p.note) hint(p.note, false, HINT_MS.accept);
    else hint(tr('chart.szSet', '{0} set', [withUnit(c.v, p.size)]), false, HINT_MS.set);
    return true;
  };
  const step = (dir, shift) => {
    const c = ctx();
    if (!c.v || !c.T) return;
    const text = input.value.trim() === shown(c) ? '' : input.value;
    const r = stepStrip(c, { text, size: cell.sizeNow(), dir, shift });
    store(r.size);
    input.value = displayText(c, r.size);
    hint(r.hint, r.bad, HINT_MS.step);
    guard(() => input.select());
  };
  const presets = () => {
    const s = env.settings() || {};
    return cleanPresets(s.sizePresets && s.sizePresets[cell.sym]);
  };
  const savePresets = (list) => {
    const s = env.settings() || {};
    guard(env.updateSettings, { sizePresets: { ...(s.sizePresets || {}), [cell.sym]: list } });
  };
  const openPresets = (x, y) => {
    const c = ctx();
    if (!c.v || !c.T || !menu) return;
    const size = cell.sizeNow();
    const items = presetMenu(c, presets(), size).map((row) => {
      if (row.head || row.sep) return row;
      const a = row.act;
      return {
        label: row.label, on: row.on, go: () => {
          if (a.quick != null) {
            const p = parseStripSize(ctx(), a.quick);
            if (!p.ok) return hint(p.msg, true, HINT_MS.accept);
            store(p.size);
            hint(p.note || tr('chart.szSet', '{0} set', [withUnit(c.v, p.size)]), false, HINT_MS.quick);
          } else if (a.set != null) {
            store(a.set);
            hint(tr('chart.szSet', '{0} set', [withUnit(c.v, a.set)]), false, HINT_MS.preset);
          } else if (a.save != null) {
            const r = addPreset(c.v, presets(), a.save);
            if (r.saved) savePresets(r.list);
            hint(r.hint, !r.saved, r.saved ? HINT_MS.saved : HINT_MS.dup);
          } else if (a.remove != null) {
            savePresets(dropPreset(presets(), a.remove));
            hint(tr('chart.szRemoved', 'Removed {0}', [withUnit(c.v, a.remove)]), false, HINT_MS.removed);
          }
          refresh();
        },
      };
    });
    menu(x, y, items);
  };

  // The mouse-up of the click that focused the field would drop the selection.
  let justFocused = false;
  input.addEventListener('mouseup', (e) => {
    if (justFocused) e.preventDefault();
    justFocused = false;
  });
  input.addEventListener('focus', () => {
    justFocused = true;
    discarded = false;
    // A running drag gesture ends: the strip takes the pointer's place.
    if (win.__vltDragActive) guard(() => win.dispatchEvent(new win.KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true })));
    hint(rangeHint(ctx()));
    guard(() => input.select());
  });
  input.addEventListener('input', () => {
    const t = typingHint(ctx(), input.value);
    hint(t.text, t.bad);
  });
  input.addEventListener('keydown', (e) => {
    // Keys typed here never reach the terminal's shortcuts.
    e.stopPropagation();
    if (e.key === 'Enter') {
      e.preventDefault();
      if (accept(true)) {
        discarded = true;
        input.blur();
      } else guard(() => input.select());
    } else if (e.key === 'Escape') {
      e.preventDefault();
      discarded = true;
      input.value = shown(ctx());
      hint('');
      input.blur();
    } else if (e.key === 'ArrowUp' || e.key === 'ArrowDown') {
      e.preventDefault();
      step(e.key === 'ArrowUp' ? 1 : -1, e.shiftKey);
    }
  });
  input.addEventListener('blur', () => {
    if (!discarded) accept(false);
    discarded = false;
    refresh();
  });
  input.addEventListener('wheel', (e) => {
    if (doc.activeElement !== input) return;
    e.preventDefault();
    step(e.deltaY < 0 ? 1 : -1, e.shiftKey);
  }, { passive: false });
  el.addEventListener('contextmenu', (e) => {
    e.preventDefault();
    openPresets(e.clientX, e.clientY);
  });
  // A touch press held still for half a second opens the presets too.
  let press = null;
  el.addEventListener('pointerdown', (e) => {
    if (e.pointerType !== 'touch') return;
    const x0 = e.clientX;
    const y0 = e.clientY;
    const t = win.setTimeout(() => {
      press = null;
      input.blur();
      openPresets(x0, y0);
    }, 500);
    press = { t, x0, y0 };
  });
  el.addEventListener('pointermove', (e) => {
    if (press && Math.abs(e.clientX - press.x0) + Math.abs(e.clientY - press.y0) > 8) (win.clearTimeout(press.t), (press = null));
  });
  const endPress = () => press && (win.clearTimeout(press.t), (press = null));
  el.addEventListener('pointerup', endPress);
  el.addEventListener('pointercancel', endPress);
  unitBtn.addEventListener('click', () => {
    const c = ctx();
    const n = c.v && nextUnit(c);
    if (!n) return;
    const s = env.settings() || {};
    guard(env.updateSettings, { sizeUnit: { ...(s.sizeUnit || {}), [cell.sym]: n } });
    guard(() => win.dispatchEvent(new win.CustomEvent('vlt:strip-unit', { detail: { sym: cell.sym, unit: n } })));
    refresh();
  });
  refresh();
  return { el, input, refresh, step, accept, openPresets };
}
