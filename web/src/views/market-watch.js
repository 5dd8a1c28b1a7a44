// The market list with its search, and the market picker sheet built on it.
import { html } from 'lit-html';
import { signal } from '@preact/signals-core';
import { tr } from '../core/i18n.js';
import { sheetFrame } from '../core/kit.js';
import { openSheet, closeSheet } from '../core/order-check.js';

const W = () => (typeof window !== 'undefined' ? window : {});
const squash = (s) => String(s == null ? '' : s).toLowerCase().replace(/[^a-z0-9]/g, '');
export const search = signal('');

export function watchRows(query = search.value) {
  const o = W().OX;
  const list = (o && o.list) || [];
  const q = squash(query);
  return q ? list.filter((v) => squash(v.sym + v.base + v.rid).includes(q)) : list.slice();
}

export function topOfBook(v) {
  const o = W().OX;
  if (!o || !v) return { bid: null, ask: null };
  const t = o.topNow ? o.topNow(v) : {};
  return { bid: t.bid != null ? t.bid : o.bid(v), ask: t.ask != null ? t.ask : o.ask(v) };
}

export function marketWatch({ onPick } = {}) {
  const o = W().OX;
  const rows = watchRows();
  const price = (v, p) => (p != null && o ? o.price(p, v.d) : '—');
  const pick = (v) => () => onPick && onPick(v.sym);
  return html`<div class="watch">
    <input class="watch-search" type="search" data-testid="watch-search" placeholder=${tr('watch.search', 'Search markets')} .value=${search.value}
      @input=${(e) => { search.value = e.target.value; }} />
    <div class="watch-rows" role="listbox">
      ${rows.length
        ? rows.map((v) => {
            const [base, quote] = v.sym.split('/');
            const top = topOfBook(v);
            return html`<button type="button" role="option" class="watch-row" data-sym=${v.sym} @click=${pick(v)}>
              <span class="sym"><b>${base}</b>/${quote}</span><span class="pill">${v.lev}x</span>
              <span class="num">${price(v, o.px(v))}</span><span class="num note">${price(v, top.bid)} / ${price(v, top.ask)}</span>
            </button>`;
          })
        : html`<p class="note">${tr('watch.noMatch', 'No market matches.')}</p>`}
    </div>
    <p class="note">${tr('watch.count', '{0} {0#market|markets} · futures & forex perpetuals', [rows.length])}</p>
  </div>`;
}

// The picker: a pick closes the sheet and calls back with the symbol.
export function openMarketPicker(onPick) {
  const draw = () =>
    openSheet(
      sheetFrame(tr('watch.markets', 'Markets'), '', marketWatch({ onPick: (sym) => { stop(); closeSheet(); onPick && onPick(sym); } }), null, {
        cls: 'picker-sheet',
        onClose: () => { stop(); closeSheet(); },
      }),
    );
  const stop = search.subscribe(draw);
}
