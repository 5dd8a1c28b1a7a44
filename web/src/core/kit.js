// The terminal's interface kit: formatting, the number reader, coin badges,
// the connection chip, offline bar, toasts, sheets, context menu, page frame,
// pills, empty states, icons and the brand lockup. Views are lit-html.
import { html, svg, nothing } from 'lit-html';
import { repeat } from 'lit-html/directives/repeat.js';
import { tr } from './i18n.js';

const DASH = '—';
const W = () => (typeof window !== 'undefined' ? window : {});
const ui = () => W().UI || null;
const finite = (v) => v !== null && v !== '' && v !== undefined && Number.isFinite(Number(v));

// ---- formatting: the data layer's formatter, a dash when it is missing ----

function viaUI(name, ...args) {
  const u = ui();
  if (!u || typeof u[name] !== 'function') return DASH;
  try {
    const out = u[name](...args);
    return out == null ? DASH : out;
  } catch {
    return DASH;
  }
}
export const number = (value, decimals = 2) => viaUI('fmt', value, decimals);
export const signed = (value, decimals) => viaUI('signed', value, decimals);
export const signedPct = (value, decimals) => viaUI('pctS', value, decimals);
export const money = (value, currency) => viaUI('money', value, currency);
export function tone(value) {
  const u = ui();
  if (!u || typeof u.tone !== 'function') return '';
  try {
    const t = u.tone(value) || {};
    return t.up ? 'up' : t.down ? 'dn' : '';
  } catch {
    return '';
  }
}
export const positive = (value, decimals) => (Number(value) > 0 ? number(value, decimals) : DASH);
export const text = (key, fallback) => {
  const i = W().VLT_I18N;
  try {
    const out = i && typeof i.t === 'function' ? i.t(key) : null;
    return out && out !== key ? out : fallback != null ? fallback : key;
  } catch {
    return fallback != null ? fallback : key;
  }
};

// Whether the current language writes decimals with a comma: asks the
// formatter how it prints 1.5.
function commaDecimals() {
  const u = ui();
  try {
    return !!(u && typeof u.fmt === 'function' && String(u.fmt(1.5, 1)).includes(','));
  } catch {
    return false;
  }
}

// Reads a typed amount. Grouping and decimal marks are guessed from the text
// and the language; anything ambiguous is not a number and reads as 0.
export function readNumber(input, comma = commaDecimals()) {
  let s = String(input == null ? '' : input).replace(/[\s\u00a0\u202f']/g, '').replace(/[\u2212\u2013]/g, '-');
  if (s === '') return 0;
  if (s.includes(',')) {
    const commas = s.split(',').length - 1;
    if (!comma) {
      if (/^[-+]?\d{1,3}(,\d{3})+(\.\d+)?$/.test(s)) s = s.replace(/,/g, '');
      else if (commas === 1 && !s.includes('.')) s = s.replace(',', '.');
      else return 0;
    } else if (s.includes('.')) {
      const dec = s.lastIndexOf(',') > s.lastIndexOf('.') ? ',' : '.';
      s = s.split(dec === ',' ? '.' : ',').join('');
      if (dec === ',') s = s.replace(',', '.');
    } else if (commas === 1) s = s.replace(',', '.');
    else return 0;
  }
  if (!/^[-+]?(\d+\.?\d*|\.\d+)(e[-+]?\d+)?$/i.test(s)) return 0;
  const n = Number(s);
  return Number.isFinite(n) ? n : 0;
}

export function fixed(value, decimals = 2) {
  if (!finite(value)) return '';
  const d = Math.max(0, Math.min(12, Math.trunc(Number(decimals)) || 0));
  let out = Number(value).toFixed(d);
  if (out.includes('.')) out = out.replace(/0+$/, '').replace(/\.$/, '');
  return out === '-0' ? '0' : out;
}

// A crossed or locked book is not a price: both sides count as missing.
export function bestPrices(bid, ask) {
  const b = finite(bid) && Number(bid) > 0 ? Number(bid) : null;
  const a = finite(ask) && Number(ask) > 0 ? Number(ask) : null;
  if (b != null && a != null) return b < a ? { bid: b, ask: a } : { bid: null, ask: null };
  return { bid: b, ask: a };
}

// ---- coins ------------------------------------------------------------------

export const COIN_COLORS = {
  BTC: '#F7931A', ETH: '#627EEA', SOL: '#9945FF', XRP: '#9BA3AF', BNB: '#F3BA2F', DOGE: '#C2A633', ADA: '#2A5ADA', LINK: '#2A5ADA', ZEC: '#F4B728', AVAX: '#E84142', USDT: '#26A17B',
  LTC: '#BFBBBB', TRX: '#EF0027', DOT: '#E6007A', TON: '#0098EA', SUI: '#4DA2FF', PEPE: '#3C9B3F', SHIB: '#F00500', NEAR: '#00C08B', APT: '#1DE9B6', ARB: '#2D374B', OP: '#FF0420',
};
export const FLAGS = {
  EUR: '🇪🇺', USD: '🇺🇸', GBP: '🇬🇧', JPY: '🇯🇵', CHF: '🇨🇭', AUD: '🇦🇺', CAD: '🇨🇦', NZD: '🇳🇿', TRY: '🇹🇷',
  XAU: '🥇', XAG: '🥈', XPT: '⚪', XPD: '⚫', WTI: '🛢️', BRENT: '🛢️', NGAS: '🔥',
};
export function coinHue(base) {
  let h = 0;
  for (const ch of String(base || '')) h = (h * 31 + ch.charCodeAt(0)) % 360;
  return h;
}
export const coinColor = (base) => COIN_COLORS[String(base || '').toUpperCase()] || `hsl(${coinHue(base)} 45% 42%)`;

const baseOf = (m) => String((m && (m.base || m.baseAsset)) || (typeof m === 'string' ? m : '')).toUpperCase();
const quoteOf = (m) => String((m && (m.quote || m.quoteAsset)) || '').toUpperCase();
const kindOf = (m) => String((m && (m.kind || m.class || m.category)) || '').toLowerCase();

export function coinBadge(market, size) {
  const base = baseOf(market);
  const kind = kindOf(market);
  const box = size ? `width:${size}px;height:${size}px;font-size:${Math.round(size * 0.42 * 100) / 100}px` : '';
  if ((kind === 'fx' || kind === 'metal' || kind === 'commodity') && FLAGS[base]) {
    const wide = size ? `width:${size * 1.25}px;height:${size}px;font-size:${size * 0.8}px` : '';
    const pair = kind === 'fx' && FLAGS[quoteOf(market)] ? FLAGS[base] + FLAGS[quoteOf(market)] : FLAGS[base];
    return html`<span class="coin flag" style=${wide} aria-hidden="true">${pair}</span>`;
  }
  const u = ui();
  let url = '';
  try {
    url = u && typeof u.iconUrlFor === 'function' ? u.iconUrlFor(base.toLowerCase()) || '' : '';
  } catch {
    url = '';
  }
  const letter = html`<span class="coin letter" style="${box};background:${coinColor(base)}" aria-hidden="true">${base.slice(0, 1)}</span>`;
  if (!url) return letter;
  const hide = (e) => (e.target.style.display = 'none');
  return html`<img class="coin" src=${url} alt="" style=${box} @error=${hide} />`;
}

// ---- connection chip and offline bar ---------------------------------------

export function durationText(ms) {
  const v = Math.max(0, Number(ms) || 0);
  if (v < 1000) return Math.round(v) + ' ms';
  if (v < 9950) return (v / 1000).toFixed(1) + ' s';
  return Math.round(v / 1000) + ' s';
}

// state: {offline, pricesDown, reconnecting, level, ms, line, backup}
export function connState(s = {}) {
  if (s.offline) return { cls: 'conn off', label: tr('kit.offline', 'Offline'), tip: tr('kit.offline', 'Offline') };
  if (s.pricesDown) return { cls: 'conn warn', label: tr('kit.livePricesReconnecting', 'Live prices reconnecting…'), tip: '' };
  if (s.reconnecting) return { cls: 'conn warn', label: tr('kit.reconnecting', 'Reconnecting…'), tip: '' };
  const ms = finite(s.ms) ? Number(s.ms) : null;
  const slow = s.level === 'slow' || (ms != null && ms > 600);
  const line = s.line || (s.backup ? 'backup' : 'main');
  const parts = [slow ? tr('kit.slowConnection', 'Slow connection') : tr('kit.connectionGood', 'Connection good')];
  if (ms != null) parts.push(durationText(ms));
  parts.push(s.backup ? tr('kit.backupLine', 'Backup line: {0}', [line]) : tr('kit.line', 'Line: {0}', [line]));
  return { cls: 'conn' + (slow ? ' slow' : ' good') + (s.backup ? ' cbk' : ''), label: ms != null ? durationText(ms) : tr('kit.live', 'live'), tip: parts.join(' · ') };
}
export function connChip(s) {
  const c = connState(s);
  const warn = !!(s && (s.offline || s.pricesDown || s.reconnecting));
  // A warning's whole text stays in the title: the top bar may cut its label.
  return html`<span class=${c.cls} data-testid="conn-chip" title=${c.tip || (warn ? c.label : nothing)}><i class="dot"></i><span class=${warn ? '' : 'num'}>${c.label}</span></span>`;
}

const hms = (t) => {
  if (!finite(t)) return DASH;
  const d = new Date(Number(t));
  return [d.getHours(), d.getMinutes(), d.getSeconds()].map((n) => String(n).padStart(2, '0')).join(':');
};
export function offlineBar({ offline, lastTick } = {}) {
  if (!offline) return nothing;
  const retry = () => {
    const ox = W().OX;
    if (ox && typeof ox.reconnect === 'function') ox.reconnect();
  };
  return html`<div class="offline-bar" role="status">
    <b>${tr('kit.offline', 'Offline')}</b>
    <span>${tr('kit.showingLastKnownState', '· showing last known state ·')}</span>
    <span>${tr('kit.lastUpdated', 'Last updated {0}', [hms(lastTick)])}</span>
    <button type="button" @click=${retry}>${tr('kit.retry', 'Retry')}</button>
  </div>`;
}

// ---- toasts -----------------------------------------------------------------

export function toastArea({ newBuild, toasts = [] } = {}, reload = () => W().location.reload()) {
  return html`<div class="toasts" aria-live="polite">
    ${newBuild
      ? html`<div class="toast info"><span>${tr('kit.newVersion', 'New version {0}', [String(newBuild).slice(0, 7)])}</span><button type="button" @click=${reload}>${tr('kit.reload', 'Reload')}</button></div>`
      : nothing}
    ${repeat(
      toasts,
      (t, i) => t.id ?? i,
      (t) => html`<div class=${'toast ' + (t.tone || '')}>
        ${t.tone === 'up' ? icon('check') : t.tone === 'down' ? icon('info') : nothing}
        <span>${t.text}</span>
        ${t.action ? html`<button type="button" @click=${t.action.on}>${t.action.label}</button>` : nothing}
      </div>`,
    )}
  </div>`;
}

// ---- sheets -----------------------------------------------------------------

export const SHEET_GUARD_MS = 400;
// The click that opened a sheet must not close it through the scrim.
export function sheetScrimCloses(openedAt, now) {
  return now - openedAt >= SHEET_GUARD_MS;
}
export function sheetFrame(title, subtitle, body, actions, { wide, cls, label, onClose, openedAt = Date.now(), now = () => Date.now() } = {}) {
  const close = () => onClose && onClose();
  const scrim = (e) => {
    if (e.target === e.currentTarget && sheetScrimCloses(openedAt, now())) close();
  };
  return html`<div class="scrim sheet-scrim" @click=${scrim}>
    <div class=${'sheet' + (wide ? ' wide' : '') + (cls ? ' ' + cls : '')} role="dialog" aria-modal="true" aria-label=${label || title || nothing}>
      <header><h3>${title}</h3><button type="button" class="x" aria-label=${tr('kit.close', 'Close')} title=${tr('kit.close', 'Close')} @click=${close}>${icon('close')}</button></header>
      ${subtitle ? html`<p class="sub">${subtitle}</p>` : nothing}
      <div class="body">${body}</div>
      ${actions ? html`<div class="actions">${actions}</div>` : nothing}
    </div>
  </div>`;
}
export const hint = (textValue) => (textValue ? html`<p class="note hint">${textValue}</p>` : nothing);

// ---- context menu -----------------------------------------------------------

export function menuPosition(x, y, count, width, height) {
  const left = Math.max(6, Math.min(x, width - 250));
  const top = Math.max(6, Math.min(y, height - 40 - 32 * count));
  return { left, top };
}
// Markup in an item comes only from a lit template written in this code
// base; a string from anywhere else (a market name, a layout name) is text.
const markup = (v) => (v instanceof Object && v._$litType$ !== undefined ? v : String(v == null ? '' : v));
export function contextMenu(x, y, items, { close, width = W().innerWidth || 1280, height = W().innerHeight || 800 } = {}) {
  const pos = menuPosition(x, y, items.length, width, height);
  const done = (e) => {
    e.preventDefault();
    close && close();
  };
  const choose = (it) => () => {
    close && close();
    const fn = it.go || it.on;
    if (typeof fn === 'function') fn();
  };
  return html`<div class="scrim menu-scrim" @click=${done} @contextmenu=${done}></div>
    <div class="ctx-menu" role="menu" style="left:${pos.left}px;top:${pos.top}px">
      ${items.map((it) => {
        if (it === '-') return html`<hr role="separator" />`;
        if (it && it.head) return html`<div class="head">${String(it.head)}</div>`;
        return html`<button type="button" role="menuitem" class=${it.danger ? 'danger' : ''} @click=${choose(it)}>
          ${it.icon ? icon(it.icon) : nothing}<span class="lbl">${it.label != null ? String(it.label) : markup(it.html)}</span>${it.kbd ? html`<kbd>${it.kbd}</kbd>` : nothing}
        </button>`;
      })}
    </div>`;
}

// ---- frames, pills and placeholders -------------------------------------------

export function pageFrame(title, body, back, extra) {
  return html`<section class="page-frame">
    <header>
      ${back ? html`<button type="button" class="back" aria-label=${tr('kit.back', 'Back')} @click=${back}>${icon('back')}</button>` : nothing}
      <h2>${title}</h2>
      ${extra || nothing}
    </header>
    <div class="page-body">${body}</div>
  </section>`;
}
export const pill = (label, toneName = 'grey') => html`<span class=${'pill ' + toneName}>${label}</span>`;
export function sidePill(side, short) {
  const long = String(side || '').toLowerCase() === 'long' || String(side || '').toLowerCase() === 'buy';
  const label = short ? (long ? tr('kit.l', 'L') : tr('kit.s', 'S')) : long ? tr('kit.long', 'LONG') : tr('kit.short', 'SHORT');
  return pill(label, long ? 'up' : 'dn');
}
export function flashClass(row, now = Date.now()) {
  if (!row || !(row.flashUntil > now)) return '';
  return row.flash === 'up' ? 'flash-up' : row.flash === 'dn' || row.flash === 'down' ? 'flash-dn' : '';
}
export const keyHint = (k) => html`<kbd class="key-hint">${k}</kbd>`;
export const emptyState = (label, iconName) => html`<div class="empty">${iconName ? icon(iconName) : nothing}<p>${label}</p></div>`;
export const placeholders = (count = 4, height = 44) =>
  html`${Array.from({ length: count }, () => html`<div class="ph-row" style="height:${height}px"></div>`)}`;

// ---- icons ----------------------------------------------------------------------

// Line icons on a 24 x 24 grid, drawn with the theme's stroke width.
const P = {
  list: 'M4 6h16M4 12h16M4 18h16',
  chart: 'M4 20V4M4 20h16M8 16l4-5 3 3 5-6',
  candle: 'M7 3v4M7 17v4M5 7h4v10H5zM17 5v3M17 16v3M15 8h4v8h-4z',
  trade: 'M7 4v16M3 8l4-4 4 4M17 20V4M13 16l4 4 4-4',
  positions: 'M4 6h16v12H4zM4 10h16M9 14h6',
  account: 'M12 12a4 4 0 1 0 0-8 4 4 0 0 0 0 8zM4 21c1-4 4-6 8-6s7 2 8 6',
  accounts: 'M9 11a3.5 3.5 0 1 0 0-7 3.5 3.5 0 0 0 0 7zM2 20c.8-3.5 3.3-5 7-5s6.2 1.5 7 5M16 4.5a3.5 3.5 0 0 1 0 6.5M18 15c2 .6 3.3 2.2 4 5',
  search: 'M11 18a7 7 0 1 0 0-14 7 7 0 0 0 0 14zM16 16l5 5',
  filter: 'M3 5h18l-7 8v6l-4 2v-8z',
  star: 'M12 3l2.8 5.7 6.2.9-4.5 4.4 1 6.2L12 17.3 6.5 20.2l1-6.2L3 9.6l6.2-.9z',
  starf: 'M12 3l2.8 5.7 6.2.9-4.5 4.4 1 6.2L12 17.3 6.5 20.2l1-6.2L3 9.6l6.2-.9z',
  chev: 'M9 6l6 6-6 6',
  chevd: 'M6 9l6 6 6-6',
  back: 'M15 6l-6 6 6 6',
  close: 'M6 6l12 12M18 6L6 18',
  plus: 'M12 5v14M5 12h14',
  minus: 'M5 12h14',
  pen: 'M4 20l4-1 11-11-3-3L5 16zM14 7l3 3',
  line: 'M4 20L20 4',
  hline: 'M3 12h18M3 12h0',
  rect: 'M4 6h16v12H4z',
  fib: 'M3 5h18M3 10h18M3 14h18M3 19h18',
  text: 'M5 5h14M12 5v14M9 19h6',
  ruler: 'M3 17L17 3l4 4L7 21zM7 13l2 2M10 10l2 2M13 7l2 2',
  magnet: 'M6 3v9a6 6 0 0 0 12 0V3h-4v9a2 2 0 0 1-4 0V3zM6 7h4M14 7h4',
  trash: 'M4 7h16M9 7V4h6v3M6 7l1 13h10l1-13M10 11v6M14 11v6',
  indicator: 'M3 17c3-8 5-8 7-2s4 6 6-2 3-6 5-4',
  layout: 'M3 4h18v16H3zM3 10h18M10 10v10',
  expand: 'M4 9V4h5M20 9V4h-5M4 15v5h5M20 15v5h-5',
  settings: 'M12 15a3 3 0 1 0 0-6 3 3 0 0 0 0 6zM19 12l2-1-1-3-2 .3-1.3-1.3.3-2-3-1-1 2h-2L9 3 6 4l.3 2L5 7.3 3 7l-1 3 2 1v2l-2 1 1 3 2-.3 1.3 1.3-.3 2 3 1 1-2h2l1 2 3-1-.3-2 1.3-1.3 2 .3 1-3-2-1z',
  bell: 'M6 16V11a6 6 0 0 1 12 0v5l2 2H4zM10 21h4',
  book: 'M4 5a2 2 0 0 1 2-2h14v16H6a2 2 0 0 0-2 2zM4 21V5',
  qiro: 'M12 3l8 4.5v9L12 21l-8-4.5v-9zM12 12l8-4.5M12 12v9M12 12L4 7.5',
  swap: 'M4 8h14l-4-4M20 16H6l4 4',
  clock: 'M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18zM12 7v5l3 2',
  shield: 'M12 3l8 3v6c0 5-3.5 8-8 9-4.5-1-8-4-8-9V6z',
  doc: 'M6 3h8l5 5v13H6zM14 3v5h5M9 13h6M9 17h6',
  help: 'M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18zM9.5 9a2.5 2.5 0 1 1 3.5 2.3c-.6.3-1 .9-1 1.7M12 17h0',
  ext: 'M14 4h6v6M20 4l-9 9M18 14v6H4V6h6',
  grid: 'M4 4h7v7H4zM13 4h7v7h-7zM4 13h7v7H4zM13 13h7v7h-7z',
  info: 'M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18zM12 11v6M12 7h0',
  wifi: 'M2 9a15 15 0 0 1 20 0M5 12.5a10 10 0 0 1 14 0M8.5 16a5 5 0 0 1 7 0M12 19.5h0',
  wifioff: 'M2 9a15 15 0 0 1 20 0M5 12.5a10 10 0 0 1 14 0M8.5 16a5 5 0 0 1 7 0M12 19.5h0M3 3l18 18',
  drag: 'M9 6h0M15 6h0M9 12h0M15 12h0M9 18h0M15 18h0',
  camera: 'M4 8h4l2-3h4l2 3h4v11H4zM12 17a3.5 3.5 0 1 0 0-7 3.5 3.5 0 0 0 0 7z',
  dots: 'M5 12h0M12 12h0M19 12h0',
  journal: 'M6 3h12v18H6zM9 3v18M12 8h4M12 12h4',
  calendar: 'M4 6h16v14H4zM4 10h16M8 3v5M16 3v5',
  keyboard: 'M3 7h18v10H3zM7 11h0M11 11h0M15 11h0M8 14h8',
  rev: 'M4 12a8 8 0 1 0 2.3-5.6M4 4v4h4',
  check: 'M5 12l5 5 9-10',
  window: 'M3 5h18v14H3zM3 9h18',
  copy: 'M9 9h11v11H9zM5 15H4V4h11v1',
  logout: 'M15 4h4v16h-4M10 8l-4 4 4 4M6 12h10',
  eye: 'M2 12s3.5-7 10-7 10 7 10 7-3.5 7-10 7S2 12 2 12zM12 15a3 3 0 1 0 0-6 3 3 0 0 0 0 6z',
  eyeoff: 'M2 12s3.5-7 10-7 10 7 10 7-3.5 7-10 7S2 12 2 12zM12 15a3 3 0 1 0 0-6 3 3 0 0 0 0 6zM3 3l18 18',
  key: 'M8 15a4 4 0 1 0 0-8 4 4 0 0 0 0 8zM11.5 11H21M17 11v3M20 11v2',
  mail: 'M3 5h18v14H3zM3 6l9 7 9-7',
  lock: 'M5 11h14v10H5zM8 11V7a4 4 0 0 1 8 0v4',
  phone: 'M7 2h10v20H7zM11 18h2',
  dep: 'M12 3v12M7 10l5 5 5-5M4 20h16',
  wd: 'M12 15V3M7 8l5-5 5 5M4 20h16',
  wallet: 'M3 6h16v13H3zM3 6l13-3v3M15 12h6v4h-6z',
  target: 'M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18zM12 16a4 4 0 1 0 0-8 4 4 0 0 0 0 8zM12 12h0',
  refresh: 'M20 12a8 8 0 1 1-2.3-5.6M20 4v4h-4',
};
export const ICONS = Object.keys(P);
// Made once per name and size and shared (a template result is only read
// when drawn): the panels' chrome draws its icons again at every redraw.
const icons = new Map();
export function icon(name, size = 16) {
  const d = P[name];
  if (!d) return nothing;
  let bySize = icons.get(name);
  if (!bySize) icons.set(name, (bySize = new Map()));
  let r = bySize.get(size);
  if (!r) bySize.set(size, (r = iconOf(name, d, size)));
  return r;
}
function iconOf(name, d, size) {
  return html`<svg class=${'ic ic-' + name} width=${size} height=${size} viewBox="0 0 24 24" fill=${name === 'starf' ? 'currentColor' : 'none'} stroke="currentColor" stroke-width="var(--stroke)" style="stroke-width:var(--stroke)" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">${svg`<path d=${d}></path>`}</svg>`;
}

// ---- brand -----------------------------------------------------------------------

export const BRAND = {
  lockupDark: '/brand/pro-b.svg',
  lockupLight: '/brand/pro-b-light.svg',
  mark: '/brand/pro-b-mark.svg',
  markLight: '/brand/pro-b-mark-light.svg',
  markPlain: '/brand/pro-b-mark-noring.svg',
  favicon: '/favicon.svg',
  apple: '/apple-touch-icon.png',
  icon192: '/icon-192.png',
  icon512: '/icon-512.png',
  aspect: 580 / 102,
};
// The six-node mark: a ring of nodes with their links, then the word mark.
const NODES = [
  [50, 8], [86, 29], [86, 71], [50, 92], [14, 71], [14, 29],
];
const LINKS = [[0, 1], [1, 2], [2, 3], [3, 4], [4, 5], [5, 0], [0, 3], [1, 4]];
export function lockup(height = 22) {
  const width = Math.round((height * 580) / 102);
  return html`<svg class="brand-lockup" direction="ltr" width=${width} height=${height} viewBox="-1 -1 580 102" role="img" aria-label="Veltra Pro">
    ${svg`<g stroke="var(--mint)" stroke-width="5" fill="none">${LINKS.map(([a, b]) => svg`<line x1=${NODES[a][0]} y1=${NODES[a][1]} x2=${NODES[b][0]} y2=${NODES[b][1]}></line>`)}</g>
    <g fill="var(--mint)">${NODES.map(([x, y]) => svg`<circle cx=${x} cy=${y} r="9"></circle>`)}</g>
    <text x="122" y="74" fill="var(--snow)" font-family="var(--font)" font-size="72" font-weight="700">Veltra</text>
    <text x="392" y="74" fill="var(--mint)" font-family="var(--font)" font-size="72" font-weight="500">Pro</text>`}
  </svg>`;
}
const lockupImages = {};
export function lockupImage(theme) {
  const key = theme === 'light' ? 'light' : 'dark';
  if (!lockupImages[key]) {
    lockupImages[key] = new Promise((resolve, reject) => {
      const img = new Image();
      img.onload = () => resolve(img);
      img.onerror = () => {
        delete lockupImages[key];
        reject(new Error('lockup did not load'));
      };
      img.src = key === 'light' ? BRAND.lockupLight : BRAND.lockupDark;
    });
  }
  return lockupImages[key];
}

// ---- stock icons -------------------------------------------------------------------

const STOCKS = ['aapl', 'nvda', 'tsla', 'msft', 'amzn', 'googl', 'meta', 'nflx', 'spy', 'qqq', 'coin', 'mstr'];
// Stock tickers use the bundle's own icons instead of the exchange's icon host.
export function stockIcon(url, host) {
  if (typeof url !== 'string' || !host) return url;
  let u;
  try {
    u = new URL(url);
  } catch {
    return url;
  }
  if (u.hostname !== host) return url;
  const file = u.pathname.split('/').pop() || '';
  const m = /^([a-z]+)\.png$/i.exec(file);
  return m && STOCKS.includes(m[1].toLowerCase()) ? '/icons/stock/' + file : url;
}
export function wrapStockIcons(win = W(), host, tries = 60) {
  const u = win.UI;
  if (!u || typeof u.setCoinIcons !== 'function') {
    if (tries > 0) win.setTimeout(() => wrapStockIcons(win, host, tries - 1), 250);
    return false;
  }
  if (u.setCoinIcons.__proIconHost) return true;
  const orig = u.setCoinIcons;
  const map = (icons) => {
    const out = {};
    for (const [k, v] of Object.entries(icons || {})) out[k] = stockIcon(v, host);
    return out;
  };
  const wrapped = function (icons, ...rest) {
    return orig.call(this, map(icons), ...rest);
  };
  wrapped.__proIconHost = true;
  u.setCoinIcons = wrapped;
  if (win.VLT_ICONS && typeof win.VLT_ICONS === 'object') u.setCoinIcons(win.VLT_ICONS);
  return true;
}

