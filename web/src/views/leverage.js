// The account's leverage cap and the leverage chips of a market: what the
// order ticket and the order check ask before an order goes out.
import { html } from 'lit-html';
import { tr } from '../core/i18n.js';
import { stores } from '../core/settings-of.js';

const W = () => (typeof window !== 'undefined' ? window : {});
const stored = () => stores().settings.value;
const activeAccount = () => {
  try {
    return (W().OX && W().OX.Trade && W().OX.Trade.active) || 'main';
  } catch {
    return 'main';
  }
};

// The account's own cap: a whole number, 0 when none is set.
export function accountCap(account = activeAccount()) {
  const caps = stored().levCap;
  const n = caps && typeof caps === 'object' ? Math.floor(Number(caps[account])) : 0;
  return Number.isFinite(n) && n >= 1 ? n : 0;
}
export const capText = (cap) => tr('lev.capAbove', 'Above your max leverage cap ({0}x)', [cap]);

const marketMax = (sym) => {
  const v = W().OX && W().OX.sym ? W().OX.sym[sym] : null;
  return v && Number(v.lev) >= 1 ? Math.floor(Number(v.lev)) : 1;
};
export function allowedMax(sym, account = activeAccount()) {
  const cap = accountCap(account);
  const max = marketMax(sym);
  return Math.max(1, cap > 0 ? Math.min(cap, max) : max);
}
export function leverageValues() {
  const list = (W().OX && W().OX.list) || [];
  const set = new Set([1]);
  for (const v of list) if (Number(v.lev) > 1) set.add(Math.floor(Number(v.lev)));
  return [...set].sort((a, b) => a - b);
}

// The sheet that changes leverage and margin mode plugs in here.
let opener = null;
export const setLeverageOpener = (fn) => (opener = fn);

export function leverageChips(sym, { single = false, cls = '' } = {}) {
  const o = W().OX;
  const T = o && o.Trade;
  const p = T && typeof T.pref === 'function' ? T.pref(sym) : { lev: 1, mode: 'cross', loaded: false };
  const authedNow = () => !!(W().VLT_HTTP && W().VLT_HTTP.session && W().VLT_HTTP.session.isAuthed);
  const authed = authedNow();
  const cap = accountCap();
  const bad = cap > 0 && p.lev > allowedMax(sym);
  const mode = String(p.mode).startsWith('iso') ? tr('lev.isolated', 'Isolated') : tr('lev.cross', 'Cross');
  // Asked at the press: chips drawn before the session came keep their handler.
  const press = (what) => () => {
    if (!authedNow()) {
      if (W().VLT_PRO_AUTH && typeof W().VLT_PRO_AUTH.signin === 'function') W().VLT_PRO_AUTH.signin();
      return;
    }
    if (opener) opener(sym, what);
  };
  const wait = authed && !p.loaded ? ' wait' : '';
  const levTitle = bad ? tr('lev.capBadTitle', 'Above your max-leverage cap: lower it to send orders') : tr('lev.levTitle', 'Leverage · {0}', [sym]);
  if (single) {
    return html`<span class=${'levchips' + wait + (cls ? ' ' + cls : '')} data-sym=${sym}>
      <button type="button" class=${bad ? 'bad' : ''} title=${tr('lev.bothTitle', 'Margin mode and leverage of {0} (this account)', [sym])} @click=${press('both')}>${mode} · ${p.lev}x</button>
    </span>`;
  }
  return html`<span class=${'levchips' + wait + (cls ? ' ' + cls : '')} data-sym=${sym}>
    <button type="button" title=${tr('lev.modeTitle', 'Margin mode · {0}', [sym])} @click=${press('mode')}>${mode}</button>
    <button type="button" class=${bad ? 'bad' : ''} data-testid="lev-chip" title=${levTitle} @click=${press('lev')}>${p.lev}x</button>
  </span>`;
}

// The ticket header leaves its chips out while a chart shows the same
// market's chips (chart symbol bars and grid headers).
const shownBox = (el) => !!el && el.getClientRects().length > 0;
export function markDuplicateChips(doc) {
  const onCharts = new Set();
  for (const el of doc.querySelectorAll('.chp-bar .levchips, .mc-hd .levchips')) if (shownBox(el)) onCharts.add(el.dataset.sym);
  for (const el of doc.querySelectorAll('.tk-head .levchips')) {
    const dup = shownBox(el.closest('.tk-head')) && onCharts.has(el.dataset.sym);
    if (dup && el.getAttribute('data-lcdup') !== '1') el.setAttribute('data-lcdup', '1');
    else if (!dup && el.hasAttribute('data-lcdup')) el.removeAttribute('data-lcdup');
  }
}
export function watchDuplicateChips(win = W()) {
  const doc = win.document;
  let queued = false;
  const run = () => {
    if (queued) return;
    queued = true;
    win.requestAnimationFrame(() => {
      queued = false;
      markDuplicateChips(doc);
    });
  };
  const mo = typeof win.MutationObserver === 'function' ? new win.MutationObserver(run) : null;
  if (mo) mo.observe(doc.body, { childList: true, subtree: true });
  win.addEventListener('resize', run);
  const timer = win.setInterval(run, 1500);
  run();
  return () => {
    if (mo) mo.disconnect();
    win.removeEventListener('resize', run);
    win.clearInterval(timer);
  };
}
