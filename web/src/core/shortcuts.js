// The terminal's keyboard: one table of actions with stable ids, the user's
// overrides (the settings' `keymap`), the rules that keep combinations away
// from the browser and the OS, and the matcher the window-wide key handler
// uses. The shell's menu and the palette run actions by id, so rebinding a key
// never turns a menu item into another (trading) action.
import { tr } from './i18n.js';

const env0 = () => {
  const nav = typeof navigator !== 'undefined' ? navigator : {};
  const platform = String(nav.userAgentData?.platform || nav.platform || '');
  return { mac: /mac|iphone|ipad/i.test(platform), firefox: /firefox\//i.test(String(nav.userAgent || '')) };
};
let env = env0();

const C = (code, { alt = false, shift = false, mod = false } = {}) => ({ code, alt, shift, mod });
const A = (id, label, group, def, typing = false) => ({ id, label, group, def, typing });

// Labels are functions, so they follow the language.
export const GROUPS = {
  General: () => tr('core.shortcuts.groupGeneral', 'General'),
  Workspaces: () => tr('core.shortcuts.groupWorkspaces', 'Workspaces'),
  Trading: () => tr('core.shortcuts.groupTrading', 'Trading'),
  'Order book': () => tr('core.shortcuts.groupOrderBook', 'Order book'),
  Chart: () => tr('core.shortcuts.groupChart', 'Chart'),
};
const TF_NAMES = ['1m', '5m', '15m', '30m', '1h', '4h', '1D', '1W'];
export const TF_CODES = ['M1', 'M5', 'M15', 'M30', 'H1', 'H4', 'D1', 'W1'];

function table() {
  const wsShift = env.firefox && !env.mac;
  return [
    A('search', () => tr('core.shortcuts.search', 'Search markets / commands'), 'General', C('Slash')),
    A('search2', () => tr('core.shortcuts.search2', 'Search (alternative)'), 'General', C('KeyK', { alt: true }), true),
    A('help', () => tr('core.shortcuts.help', 'Shortcuts & equivalents (?)'), 'General', C('Slash', { shift: true })),
    A('escape', () => tr('core.shortcuts.escape', 'Close sheet / cancel drag'), 'General', C('Escape'), true),
    A('saveLayout', () => tr('core.shortcuts.saveLayout', 'Save layout'), 'Workspaces', C('KeyS', { alt: true })),
    ...[1, 2, 3, 4, 5, 6, 7, 8, 9].map((n) => A('ws' + n, () => tr('core.shortcuts.workspaceN', 'Workspace {0}', [n]), 'Workspaces', C('Digit' + n, { alt: true, shift: wsShift }))),
    A('closePanel', () => tr('core.shortcuts.closePanel', 'Close focused panel'), 'Workspaces', C('KeyW', { alt: true })),
    A('newOrder', () => tr('core.shortcuts.newOrder', 'New order (ticket)'), 'Trading', C('F9')),
    A('buy', () => tr('core.shortcuts.buy', 'Buy at market (ticket size)'), 'Trading', C('KeyB')),
    A('sell', () => tr('core.shortcuts.sell', 'Sell at market (ticket size)'), 'Trading', C('KeyS')),
    A('closeSel', () => tr('core.shortcuts.closeSel', 'Close selected position'), 'Trading', C('KeyX', { shift: true })),
    A('reverseSel', () => tr('core.shortcuts.reverseSel', 'Reverse selected position'), 'Trading', C('KeyR', { shift: true })),
    A('centerBook', () => tr('core.shortcuts.centerBook', 'Center the order book on the spread'), 'Order book', C('Space')),
    A('centerBook2', () => tr('core.shortcuts.centerBook2', 'Center the order book (alternative)'), 'Order book', C('KeyC')),
    A('leverage', () => tr('core.shortcuts.leverage', 'Leverage'), 'Trading', C('KeyL')),
    ...TF_NAMES.map((name, i) => A('tf' + (i + 1), () => tr('core.shortcuts.timeframeN', 'Timeframe {0}', [name]), 'Chart', C('Digit' + (i + 1)))),
    A('draw', () => tr('core.shortcuts.draw', 'Drawing mode'), 'Chart', C('KeyD')),
    A('fullscreen', () => tr('core.shortcuts.fullscreen', 'Fullscreen chart'), 'Chart', C('KeyF')),
    A('prevMarket', () => tr('core.shortcuts.prevMarket', 'Previous favourite market (multi-chart on screen: previous cell)'), 'Chart', C('ArrowLeft', { alt: true })),
    A('nextMarket', () => tr('core.shortcuts.nextMarket', 'Next favourite market (multi-chart on screen: next cell)'), 'Chart', C('ArrowRight', { alt: true })),
    A('cellPrev', () => tr('core.shortcuts.cellPrev', 'Multi-chart: previous cell'), 'Chart', C('ArrowLeft', { alt: true, shift: true })),
    A('cellNext', () => tr('core.shortcuts.cellNext', 'Multi-chart: next cell'), 'Chart', C('ArrowRight', { alt: true, shift: true })),
  ];
}

export let SHORTCUTS = table();
let keymap = {};

// The label of an action in the current language.
export function labelOf(action) {
  const a = typeof action === 'string' ? SHORTCUTS.find((x) => x.id === action) : action;
  return a ? a.label() : '';
}
export const groupLabel = (group) => (GROUPS[group] ? GROUPS[group]() : group);

const known = (id) => SHORTCUTS.some((a) => a.id === id);
const isCombo = (c) => !!c && typeof c === 'object' && typeof c.code === 'string' && c.code !== '';
const norm = (c) => (isCombo(c) ? { code: c.code, alt: !!c.alt, shift: !!c.shift, mod: !!c.mod } : null);

// Takes the settings' overrides; anything that is not a combination or null
// for a known id is dropped, so a damaged setting never binds a stray key.
export function setKeymap(map) {
  const next = {};
  if (map && typeof map === 'object') {
    for (const [id, c] of Object.entries(map)) {
      if (!known(id)) continue;
      if (c === null) next[id] = null;
      else if (isCombo(c)) next[id] = norm(c);
    }
  }
  keymap = next;
}
export const getKeymap = () => ({ ...keymap });

export function binding(id) {
  const a = SHORTCUTS.find((x) => x.id === id);
  if (!a) return null;
  if (Object.prototype.hasOwnProperty.call(keymap, id)) return keymap[id];
  return a.def;
}

export function same(a, b) {
  return !!a && !!b && a.code === b.code && !!a.alt === !!b.alt && !!a.shift === !!b.shift && !!a.mod === !!b.mod;
}

export function conflicts() {
  const out = [];
  for (let i = 0; i < SHORTCUTS.length; i++) {
    const bi = binding(SHORTCUTS[i].id);
    if (!bi) continue;
    for (let j = i + 1; j < SHORTCUTS.length; j++) if (same(bi, binding(SHORTCUTS[j].id))) out.push([SHORTCUTS[i].id, SHORTCUTS[j].id]);
  }
  return out;
}

const bare = (code) => String(code).replace(/^(Key|Digit)/, '');
const isLetter = (code) => /^Key[A-Z]$/.test(code);
const isDigit = (code) => /^Digit[0-9]$/.test(code);
const MOD_KEYS = new Set(['Tab', 'Comma', 'Minus', 'Equal', 'BracketLeft', 'BracketRight', 'Backspace', 'Enter']);
const BROWSER_F = new Set(['F1', 'F3', 'F5', 'F6', 'F7', 'F10', 'F11', 'F12']);
const ALT_OS = new Set(['F4', 'Tab', 'Space', 'Home', 'ArrowUp', 'ArrowDown']);

// Why a combination cannot be bound, or null.
export function reserved(c) {
  if (!isCombo(c)) return null;
  const { code } = c;
  if (c.mod && (isLetter(code) || isDigit(code) || MOD_KEYS.has(code))) {
    return tr('core.shortcuts.ctrlBelongsToThe', 'Ctrl / ⌘ + {0} belongs to the browser (tabs, reload, bookmarks, zoom, print, save…)', [bare(code)]);
  }
  if (!c.mod && !c.alt && !c.shift && BROWSER_F.has(code)) {
    return tr('core.shortcuts.isABrowserKey', '{0} is a browser key (help, find, reload, address bar, caret, menu, fullscreen, devtools)', [code]);
  }
  if (c.alt && ALT_OS.has(code)) return tr('core.shortcuts.altBelongsToThe', 'Alt + {0} belongs to the OS / browser', [code]);
  if (c.alt && c.mod) return tr('core.shortcuts.ctrlAltCombosClash', 'Ctrl/⌘ + Alt/⌥ combos clash with devtools and OS shortcuts');
  if (c.alt && isDigit(code) && env.firefox && !env.mac && !c.shift) return tr('core.shortcuts.altDigitSwitchesFirefox', 'Alt + digit switches Firefox tabs');
  return null;
}

const NAMES = { Slash: '/', Escape: 'Esc', ArrowLeft: '←', ArrowRight: '→', ArrowUp: '↑', ArrowDown: '↓', Comma: ',', Period: '.', Space: 'Space', Enter: 'Enter', Backspace: '⌫', Minus: '-', Equal: '=' };
export const keyName = (code) => NAMES[code] || bare(code);

export function fmtCombo(c) {
  if (!isCombo(c)) return '—';
  if (c.code === 'Slash' && c.shift && !c.alt && !c.mod) return '?';
  const key = keyName(c.code);
  if (env.mac) return (c.mod ? '⌘' : '') + (c.alt ? '⌥' : '') + (c.shift ? '⇧' : '') + key;
  const parts = [];
  if (c.mod) parts.push('Ctrl');
  if (c.alt) parts.push('Alt');
  if (c.shift) parts.push('Shift');
  parts.push(key);
  return parts.join(' + ');
}

// The combination of a keyboard event.
export const comboOf = (e) => ({ code: String(e.code || ''), alt: !!e.altKey, shift: !!e.shiftKey, mod: !!(env.mac ? e.metaKey : e.ctrlKey) });

export function match(e, typing) {
  const c = comboOf(e);
  if (!c.code || (c.mod && c.alt)) return null;
  for (const a of SHORTCUTS) {
    if (typing && !a.typing) continue;
    const b = binding(a.id);
    if (b && same(b, c) && !reserved(b)) return a.id;
  }
  return null;
}

// Why a captured combination cannot become the binding of id, or null.
export function refusal(id, c) {
  const why = reserved(c);
  if (why) return why;
  const other = SHORTCUTS.find((a) => a.id !== id && same(binding(a.id), c));
  if (other) return tr('core.shortcuts.isAlready', '{0} is already {1} — change that one first or pick another key', [fmtCombo(c), labelOf(other)]);
  return null;
}

// Actions run by id: the view registers what each id does.
const actions = new Map();
export function setActions(map) {
  for (const [id, fn] of Object.entries(map || {})) if (typeof fn === 'function') actions.set(id, fn);
}
export function run(id, event) {
  const fn = known(id) ? actions.get(id) : null;
  if (!fn) return false;
  fn(event);
  return true;
}

// For tests and other platforms: which machine the combinations are for.
export function setEnv(next) {
  env = { ...env0(), ...next };
  SHORTCUTS = table();
  if (typeof window !== 'undefined' && window.__vltProShortcuts) window.__vltProShortcuts.SHORTCUTS = SHORTCUTS;
}
export const isMac = () => env.mac;

export function publish(win = typeof window !== 'undefined' ? window : null) {
  if (!win) return null;
  // setOverrides is the name the terminal's settings effect hands `keymap` to.
  win.__vltProShortcuts = { SHORTCUTS, reserved, conflicts, same, fmtCombo, binding, run, setKeymap, setOverrides: setKeymap };
  return win.__vltProShortcuts;
}
