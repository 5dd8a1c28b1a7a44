// The terminal's module entry. The terminal's stores, views and hooks join the
// boot below as they are built; until then the page keeps its splash for
// every screen but the sign-in card.
import './terminal.css';
import './views/signin.css';
import './views/ticket.css';
import './views/positions.css';
import { followDataLayer } from './core/i18n.js';
import { bootTerminal } from './boot.js';
import { createSessionScreens } from './core/session-screens.js';
import { registerCodeTexts } from './core/order-check.js';

const waitI18n = () => (window.VLT_I18N ? followDataLayer() : setTimeout(waitI18n, 30));
waitI18n();

registerCodeTexts();
bootTerminal(createSessionScreens(window));
