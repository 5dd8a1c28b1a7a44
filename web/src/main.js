// The terminal's module entry. The terminal's stores, views and hooks join the
// boot below as they are built; until then the page keeps its splash.
import './terminal.css';
import { followDataLayer } from './core/i18n.js';
import { bootTerminal } from './boot.js';

const waitI18n = () => (window.VLT_I18N ? followDataLayer() : setTimeout(waitI18n, 30));
waitI18n();

bootTerminal({});
