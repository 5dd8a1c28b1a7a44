// The terminal's module entry. The terminal's stores, views and hooks join the
// boot below as they are built; until then the page keeps its splash for
// every screen but the sign-in card.
import './terminal.css';
import './views/signin.css';
import './views/ticket.css';
import './views/trade/sheets.css';
import { followDataLayer } from './core/i18n.js';
import { bootTerminal } from './boot.js';
import { createSessionScreens } from './core/session-screens.js';
import { registerCodeTexts, confirmAction, farPriceWarning, openSheet, closeSheet, toast } from './core/order-check.js';
import { installSheets } from './views/trade/sheets.js';

const waitI18n = () => (window.VLT_I18N ? followDataLayer() : setTimeout(waitI18n, 30));
waitI18n();

registerCodeTexts();
// The trade sheets show where the order check shows its sheets, and confirm
// and warn through it.
installSheets(window, {
  open: (draw) => openSheet(draw ? draw() : null),
  close: () => closeSheet(),
  toast: (text, tone) => toast(text, tone),
  confirm: confirmAction,
  farOrder: (v, side, price, label) => farPriceWarning(v, side, price, label),
});
bootTerminal(createSessionScreens(window));
