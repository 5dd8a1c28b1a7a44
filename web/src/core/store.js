// The terminal's shared state: every screen imports its stores from here.
// Each page (main window, chart window) runs this module once and so has
// stores of its own; `createStore(win)` builds a separate set for tests.
//
// Exports: createStore(win), store (the page's own set), and each member of
// the page's set by name (a createStore result has the same members):
//   device class   device, winW, winH, notDesk, deskOrTab, deviceClass(w, h, coarse),
//                  DEVICES, readDevice()
//   router         screen, page, setPage(p), sheet, sheetLocked, openSheet(s),
//                  closeSheet(), go(screen), railFlyout, ctxMenu, adopting, ready,
//                  signedIn, router {closeSheet, go, screen, sheet, toast},
//                  SCREENS, screenFromHash(hash)
//   counters       ticks, trade, markets, history, alerts, posMode, bump(name)
//   live state     lastTick, activeSym, sending, setSending(sym, on), online,
//                  streamDown, latency, newBuild, conn, setConn(record)
//   toasts         toasts, toast(text, tone, action, ms), TOAST_MS
//   settings       SETTINGS_KEY, SETTINGS_DEFAULTS, CONFIRM_KINDS [{key, label()}], readSettings(raw),
//                  settings, updateSettings(patch), reloadSettings(), needsConfirm(kind),
//                  oneTapActive (computed), confirmOff(kind), posView (computed),
//                  uidConfirmed, confirmUid(uid), keymap (computed)
//   markets        setActiveSym(symbol)
//   workspaces     workspaces (the workspace store of the layout model)
//   crumbs         crumb(name, data), cleanCrumbText(text)
//   views          registerView(kind, load), viewLoader(kind): the module that
//                  draws a device kind ("desk" or "phone"), loaded on first use
import { batch, computed, signal } from '@preact/signals-core';
import { createWorkspaceStore } from './layout.js';
import { tr } from './i18n.js';

export const DEVICES = ['phone', 'phone-land', 'tab-p', 'tab-l', 'desk'];
export const SCREENS = ['login', 'signup', 'markets', 'chart', 'trade', 'positions', 'account'];
export const SETTINGS_KEY = 'vlt.pro2.settings';
export const TOAST_MS = 3200;
const TOAST_MAX = 3;
const LAST_MARKET_KEY = 'vlt.last.futures';

// Order of the settings list, each kind with its label.
export const CONFIRM_KINDS = [
  { key: 'place', label: () => tr('store.confirm.place', 'Place order (1-tap off)') },
  { key: 'onetap', label: () => tr('store.confirm.onetap', 'Turn 1-tap on') },
  { key: 'modify', label: () => tr('store.confirm.modify', 'Move order (chart line / edit)') },
  { key: 'close', label: () => tr('store.confirm.close', 'Close position') },
  { key: 'half', label: () => tr('store.confirm.half', 'Partial close ½') },
  { key: 'reverse', label: () => tr('store.confirm.reverse', 'Reverse position') },
  { key: 'closeall', label: () => tr('store.confirm.closeall', 'Close all') },
  { key: 'cancel', label: () => tr('store.confirm.cancel', 'Cancel order') },
  { key: 'tpsl', label: () => tr('store.confirm.tpsl', 'Remove TP / SL') },
];
const allConfirms = () => Object.fromEntries(CONFIRM_KINDS.map((k) => [k.key, true]));

export const SETTINGS_DEFAULTS = Object.freeze({
  posView: 'auto',
  oneClick: false,
  confirms: Object.freeze(allConfirms()),
  sizeUnit: Object.freeze({}),
  defaultType: 'limit',
  tpslDefault: true,
  tpslUnit: 'price',
  dragOrder: true,
  sounds: true,
  theme: 'dark',
  candles: 'classic',
  line: 'auto',
  lastTab: 'chart',
  showHints: true,
  profile: 'none',
  standardNames: true,
  onboarded: false,
});

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// The defaults overlaid by a stored object; `confirms` merges key by key.
// Anything but a stored JSON object gives the defaults.
export function readSettings(raw) {
  let stored = null;
  try {
    stored = raw == null ? null : JSON.parse(raw);
  } catch {
    stored = null;
  }
  const base = { ...SETTINGS_DEFAULTS, confirms: allConfirms(), sizeUnit: {} };
  if (!isObj(stored)) return base;
  return { ...base, ...stored, confirms: { ...base.confirms, ...(isObj(stored.confirms) ? stored.confirms : {}) } };
}

// Window size and pointer decide the class: phones below 700 px wide (or a
// coarse pointer with a short side below 600), tablets with a coarse pointer
// up to 1400 px on the long side, the desktop everything else.
export function deviceClass(w, h, coarse) {
  const s = Math.min(w, h);
  if (w < 700 || (coarse && s < 600)) return w > h ? 'phone-land' : 'phone';
  if (coarse && s >= 600 && Math.max(w, h) <= 1400) return w > h ? 'tab-l' : 'tab-p';
  return 'desk';
}

// "#/positions&m=btcusdt" -> "positions": the hash without "#" or "#/", cut at "&".
export function screenFromHash(hash) {
  return String(hash || '').replace(/^#\/?/, '').split('&')[0];
}

// Breadcrumb texts keep what helps to follow a fault and nothing a request
// carried: request bodies (anything from the first "{" or "["), credentials
// in key=value or "key": value form, bearer tokens and long opaque strings.
const SECRET_KEYS = /\b(pass(word)?|pwd|otp|code|token|secret|csrf|session|cookie|authorization|api[_-]?key|signature|sig|seed|mnemonic|private[_-]?key)\b\s*["']?\s*[:=]\s*("[^"]*"|'[^']*'|[^\s&,;]+)/gi;
export function cleanCrumbText(text, max = 120) {
  let s = String(text == null ? '' : text).split(/\r?\n/)[0];
  const body = s.search(/[{[]/);
  if (body >= 0) s = s.slice(0, body).trimEnd() + (body > 0 ? ' …' : '…');
  s = s
    .replace(/\bbearer\s+\S+/gi, 'Bearer …')
    .replace(SECRET_KEYS, (m, k) => k + '=…')
    .replace(/[A-Za-z0-9+_=.-]{32,}/g, '…');
  return s.length > max ? s.slice(0, max) : s;
}

export function createStore(win = typeof window !== 'undefined' ? window : {}) {
  const safe = (fn, dflt) => {
    try {
      const v = fn();
      return v === undefined ? dflt : v;
    } catch {
      return dflt;
    }
  };
  const now = () => safe(() => win.Date.now(), Date.now());
  const storage = () => safe(() => win.localStorage, null);
  const readKey = (key) => safe(() => storage().getItem(key), null);
  const writeKey = (key, value) => safe(() => storage().setItem(key, value));
  const later = (fn, ms) => safe(() => win.setTimeout(fn, ms), null);

  const crumb = (name, data) => {
    const clean = {};
    for (const [k, v] of Object.entries(isObj(data) ? data : { text: data })) {
      clean[k] = typeof v === 'number' || typeof v === 'boolean' || v == null ? v : cleanCrumbText(v);
    }
    const out = isObj(data) ? clean : clean.text;
    if (typeof win.VLT_CRUMB === 'function') return safe(() => win.VLT_CRUMB(name, out));
    const tel = win.VLT_TELEMETRY;
    if (tel && typeof tel.breadcrumb === 'function') safe(() => tel.breadcrumb(name, out));
  };

  // ---- device class ----
  const fixed = safe(() => new URLSearchParams(win.location.search).get('device'), null);
  const fixedDevice = DEVICES.includes(fixed) ? fixed : null;
  const nativeTouch = safe(() => !!(win.Capacitor && win.Capacitor.isNativePlatform() && win.navigator.maxTouchPoints > 0), false);
  const coarse = () => nativeTouch || safe(() => !!win.matchMedia('(pointer:coarse)').matches, false);
  const readDevice = () => fixedDevice || deviceClass(Number(win.innerWidth) || 1280, Number(win.innerHeight) || 800, coarse());
  const winW = signal(Number(win.innerWidth) || 0);
  const winH = signal(Number(win.innerHeight) || 0);
  const device = signal(readDevice());
  const notDesk = computed(() => device.value !== 'desk');
  const deskOrTab = computed(() => device.value === 'desk' || device.value === 'tab-l' || device.value === 'tab-p');
  const markDevice = (d) =>
    safe(() => {
      win.document.documentElement.className = 'd-' + d;
      win.__vltProPhone = d === 'phone' || d === 'phone-land';
    });
  markDevice(device.value);
  device.subscribe(markDevice);
  const onResize = () =>
    batch(() => {
      winW.value = Number(win.innerWidth) || 0;
      winH.value = Number(win.innerHeight) || 0;
      if (!fixedDevice) device.value = readDevice();
    });
  safe(() => win.addEventListener('resize', onResize));

  // ---- router ----
  const screen = signal(screenFromHash(safe(() => win.location.hash, '')) || 'chart');
  const page = signal(null);
  const sheet = signal(null);
  const sheetLocked = signal(false);
  const railFlyout = signal(null);
  const ctxMenu = signal(null);
  const adopting = signal(false);
  const ready = signal(false);
  const signedIn = signal(safe(() => !!win.VLT_HTTP.session.isAuthed, readKey('vlt:authed') === '1'));

  const go = (s) => {
    batch(() => {
      screen.value = s;
      page.value = null;
    });
    safe(() => win.history.replaceState(null, '', '#' + s));
  };
  const setPage = (p) => {
    page.value = p == null ? null : p;
  };
  const openSheet = (s) => {
    sheet.value = s == null ? null : s;
  };
  const closeSheet = () => {
    if (!sheetLocked.value) sheet.value = null;
  };
  safe(() =>
    win.addEventListener('hashchange', () => {
      const s = screenFromHash(safe(() => win.location.hash, ''));
      if (s && s !== screen.value) {
        batch(() => {
          screen.value = s;
          page.value = null;
        });
      }
    }),
  );

  // ---- counters and live state ----
  const counters = { ticks: signal(0), trade: signal(0), markets: signal(0), history: signal(0), alerts: signal(0), posMode: signal(0) };
  const bump = (name) => {
    const c = counters[name];
    if (c) c.value++;
  };
  const lastTick = signal(0);
  const activeSym = signal(null);
  const sending = signal({});
  const setSending = (sym, on) => {
    if (sym == null || !!sending.value[sym] === !!on) return;
    sending.value = { ...sending.value, [sym]: !!on };
  };
  const online = signal(true);
  const streamDown = signal(false);
  const latency = signal(null);
  const newBuild = signal('');
  const conn = signal({ level: 'checking', ms: null, reconn: false, backup: false, line: '' });
  const setConn = (rec) => {
    const cur = conn.value;
    const next = { ...cur, ...rec };
    if (['level', 'ms', 'reconn', 'backup', 'line'].some((k) => next[k] !== cur[k])) conn.value = next;
  };

  // ---- toasts ----
  const toasts = signal([]);
  let toastId = 0;
  const toast = (text, tone = 'muted', action, ms = TOAST_MS) => {
    // The action button runs `go`; the toast area of the kit calls `on`.
    const act = action && typeof action.go === 'function' ? { ...action, on: action.on || action.go } : action || null;
    const t = { id: ++toastId, text: String(text == null ? '' : text), tone: tone === 'up' || tone === 'down' ? tone : 'muted', action: act };
    toasts.value = [...toasts.value.slice(-(TOAST_MAX - 1)), t];
    later(() => {
      if (toasts.value.includes(t)) toasts.value = toasts.value.filter((x) => x !== t);
    }, ms);
    return t.id;
  };

  // ---- settings ----
  const settings = signal(readSettings(readKey(SETTINGS_KEY)));
  // One-tap trading counts only once this page has confirmed who is signed
  // in: a stored choice may belong to the user before.
  const uidConfirmed = signal(false);
  signedIn.subscribe((on) => {
    if (!on) uidConfirmed.value = false;
  });
  const updateSettings = (patch) => {
    settings.value = { ...settings.value, ...(isObj(patch) ? patch : {}) };
    writeKey(SETTINGS_KEY, JSON.stringify(settings.value));
  };
  const reloadSettings = () => {
    const next = readSettings(readKey(SETTINGS_KEY));
    if (JSON.stringify(next) !== JSON.stringify(settings.value)) settings.value = next;
  };
  const oneTapActive = computed(() => signedIn.value && uidConfirmed.value && settings.value.oneClick === true);
  const needsConfirm = (kind) => {
    if (!signedIn.value) return true;
    if (kind === 'place' && oneTapActive.value) return false;
    return (settings.value.confirms || {})[kind] !== false;
  };
  const confirmOff = (kind) => updateSettings({ confirms: { ...settings.value.confirms, [kind]: false } });
  const posView = computed(() => {
    const v = settings.value.posView;
    if (v === 'cards' || v === 'rows') return v;
    return device.value === 'phone' || device.value === 'phone-land' ? 'cards' : 'rows';
  });
  // The answer of the identity service for the signed-in user. Another user
  // than the one the safety settings belong to gets them back at their
  // defaults; the first user after a fresh install keeps them.
  const confirmUid = (uid) => {
    if (uid == null || uid === '') return;
    const id = String(uid);
    const before = settings.value.uid;
    if (before !== id) {
      const patch = { uid: id };
      if (before != null && before !== '') Object.assign(patch, { oneClick: false, confirms: allConfirms() });
      updateSettings(patch);
    }
    uidConfirmed.value = true;
  };
  const keymap = computed(() => (isObj(settings.value.keymap) ? settings.value.keymap : {}));

  // ---- markets ----
  const setActiveSym = (symbol) => {
    const OX = win.OX;
    const v = OX && OX.sym && OX.sym[symbol];
    if (!v) return false;
    OX.activeSym = symbol;
    activeSym.value = symbol;
    safe(() => OX.emit('activeSym', symbol));
    writeKey(LAST_MARKET_KEY, String(v.rid));
    safe(() => win.QO.setActiveMarket(v.rid));
    return true;
  };

  // ---- workspaces ----
  const workspaces = safe(
    () =>
      createWorkspaceStore(device, {
        storage: storage(),
        now,
        setInterval: (fn, ms) => win.setInterval(fn, ms),
        clearInterval: (id) => win.clearInterval(id),
        window: () => ({ width: Number(win.innerWidth) || 1440, height: Number(win.innerHeight) || 900 }),
        authed: () => signedIn.value,
        acctMode: () => win.VLT_ACCTSTORE.state().mode,
        events: typeof win.addEventListener === 'function' ? win : null,
      }),
    null,
  );

  const router = { closeSheet, go, screen, sheet, toast };

  return {
    device, winW, winH, notDesk, deskOrTab, readDevice, fixedDevice,
    screen, page, setPage, sheet, sheetLocked, openSheet, closeSheet, go, railFlyout, ctxMenu, adopting, ready, signedIn, router,
    ...counters, counters, bump,
    lastTick, activeSym, sending, setSending, online, streamDown, latency, newBuild, conn, setConn,
    toasts, toast,
    settings, updateSettings, reloadSettings, needsConfirm, oneTapActive, confirmOff, posView, uidConfirmed, confirmUid, keymap,
    setActiveSym,
    workspaces,
    crumb,
    now,
    win,
  };
}

// View modules by device kind. A screen module registers the loader of its
// view; the boot entry loads it the first time that kind is shown.
const viewLoaders = new Map();
export function registerView(kind, load) {
  viewLoaders.set(kind, load);
}
export const viewLoader = (kind) => viewLoaders.get(kind) || null;

// The page's own stores.
const S = createStore();
export const store = S;
export const {
  device, winW, winH, notDesk, deskOrTab, readDevice,
  screen, page, setPage, sheet, sheetLocked, openSheet, closeSheet, go, railFlyout, ctxMenu, adopting, ready, signedIn, router,
  ticks, trade, markets, history, alerts, posMode, bump,
  lastTick, activeSym, sending, setSending, online, streamDown, latency, newBuild, conn, setConn,
  toasts, toast,
  settings, updateSettings, reloadSettings, needsConfirm, oneTapActive, confirmOff, posView, uidConfirmed, confirmUid, keymap,
  setActiveSym,
  workspaces,
  crumb,
} = S;
