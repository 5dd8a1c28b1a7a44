// The terminal's module entry: the sign-in screens and the desktop view join
// the boot; the desktop view draws every screen but sign-in and sign-up.
import './terminal.css';
import './views/signin.css';
import './views/ticket.css';
import './views/desk/desk.css';
import { render as litRender } from 'lit-html';
import { followDataLayer } from './core/i18n.js';
import { bootTerminal } from './boot.js';
import { createSessionScreens } from './core/session-screens.js';
import { createDesk } from './views/desk/index.js';
import { installCharts } from './views/chart/index.js';
import { registerCodeTexts } from './core/order-check.js';

const waitI18n = () => (window.VLT_I18N ? followDataLayer() : setTimeout(waitI18n, 30));
waitI18n();

registerCodeTexts();
const SIGNIN = ['login', 'signup'];
const session = createSessionScreens(window);
const desk = createDesk(session, window);
installCharts(desk, window);

bootTerminal({
  ...session,
  installHooks: () => {
    session.installHooks();
    desk.install();
  },
  giveUiHooks: () => desk.giveUiHooks(),
  watch: () => {
    session.watch();
    desk.watch();
  },
  adopting: false,
  view: (mod) => {
    const card = mod.render();
    return SIGNIN.includes(session.screen.value) ? desk.signInFrame(card) : desk.render();
  },
  render: (template, el) => {
    litRender(template, el);
    desk.after();
  },
});
