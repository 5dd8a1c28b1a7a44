// The "trade" screen: the order ticket of the active market, in a panel the
// desktop view's ticket panel can host as it is.
import { html } from 'lit-html';
import { orderTicket, ticketRev } from './ticket.js';

const W = () => (typeof window !== 'undefined' ? window : {});

export function activeSymbol() {
  const o = W().OX;
  if (!o || !o.sym) return null;
  if (o.activeSym && o.sym[o.activeSym]) return o.activeSym;
  return o.list && o.list.length ? o.list[0].sym : null;
}

export function ticketPanel(sym = activeSymbol(), options = {}) {
  ticketRev.value;
  return html`<section class="panel ticket-panel" data-panel="ticket">${orderTicket(sym, options)}</section>`;
}
