// The terminal's wiring to the data layer and the globals the page publishes
// for the shell. Every function takes the stores of ./store.js (or a
// createStore result in tests) and reaches the data layer through the
// stores' window, so a scripted facade stands in for the real one.
//
// Exports:
//   wireFacade(S, opts)     once per page: sign-in hooks (VLT_PRO_AUTH), session
//                           adoption, facade events to stores, the 1 s poll, the
//                           user check behind one-tap trading, mirrors, OX.ready
//   watchMarkets(S)         keeps OX.want in step with the markets on screen;
//                           addChartSource(fn) names the chart cells' markets
//   watchBuild(S, own)      looks for a newer web build
//   installGuards(S)        rejection filter, screen breadcrumbs, leave prompt,
//                           keymap hand-over to the shortcut registry
//   installNav(S)           VLT_PRO_VIEW, VLT_PRO_OPEN, VLT_PRO_BACK, VLT_PRO_INSETS,
//                           __vltProInsets, VLT_HAPTIC
//   proOpen(S, market, screen), proBack(S)   the two router calls of the shell
//   registerTour({running(), end()}), registerShortcuts({setOverrides(keymap)})
//   firstMarket(win), quietRejection(reason)
//   isProHost(host, config), installAnalytics(S), reportSignup(),
//   keepAwake(S), appLock(S), setHaptics(S, on), haptic(win),
//   passkeysOffOnSite(S)
import { effect } from '@preact/signals-core';
import { SCREENS } from './store.js';
import { guardLog } from './layout.js';
import { tr } from './i18n.js';
import { safe } from './safe.js';

const wired = new WeakSet();
const TICK_MS = 120;
const POLL_MS = 1000;
const ADOPT_MS = 3000;

// ---- wiring the data facade ------------------------------------------------

export function wireFacade(S, opts = {}) {
  const win = S.win;
  if (wired.has(S)) return false;
  wired.add(S);
  const later = (fn, ms) => safe(() => win.setTimeout(fn, ms), null);

  win.VLT_PRO_AUTH = {
    signin: () => S.go('login'),
    signup: () => S.go('signup'),
    expired: () => {
      S.signedIn.value = false;
      S.sheetLocked.value = false;
      S.closeSheet();
      S.go('login');
      safe(() => opts.onExpired && opts.onExpired());
      S.toast(tr('signin.expired', 'Your sign-in expired. Please sign in again.'), 'down');
    },
  };
  const view = (d) => (d === 'desk' ? 'desktop' : d === 'tab-l' || d === 'tab-p' ? 'tablet' : 'phone');
  S.device.subscribe((d) => {
    win.__vltProPhone = d === 'phone' || d === 'phone-land';
    safe(() => (win.OX.view = view(d)));
  });

  // Session adoption: a cookie session of the site may be taken over at start.
  S.signedIn.value = safe(() => !!win.VLT_HTTP.session.isAuthed, S.signedIn.value);
  const http = win.VLT_HTTP;
  const onboarding = safe(() => String(win.location.pathname).split('/').includes('onboarding'), false);
  if (!S.signedIn.value && http && typeof http.adopt === 'function' && !onboarding) {
    S.adopting.value = true;
    later(() => (S.adopting.value = false), ADOPT_MS);
    Promise.resolve()
      .then(() => http.adopt())
      .then(
        (ok) => {
          if (ok) S.signedIn.value = safe(() => !!http.session.isAuthed, true);
          S.adopting.value = false;
        },
        () => (S.adopting.value = false),
      );
  }

  // Line pin, for preview pages outside the Pro hosts that have never chosen
  // a line. A native page (the desktop shell) keeps its automatic choice
  // even before its boot script has stored a pin of its own.
  const R = win.VLT_ROUTES;
  const native = safe(() => !!win.Capacitor.isNativePlatform(), false);
  if (R && !native && !isProHost(safe(() => win.location.hostname, ''), win.VLT_CONFIG)) {
    safe(() => {
      if (R.pick() === 'auto' && win.localStorage.getItem('vlt.pro2.linepin') == null) {
        R.setPick('main');
        win.localStorage.setItem('vlt.pro2.linepin', 'preview');
      }
    });
  }

  safe(() =>
    win.VLT_AUTH.onChange((on) => {
      S.signedIn.value = !!on;
      S.bump('trade');
      later(() => {
        if (S.signedIn.value) safe(() => win.QO.syncFavorites());
      }, 3000);
    }),
  );

  // Facade events to stores.
  const OX = win.OX;
  let tickTimer = null;
  const on = (name, fn) => safe(() => OX.on(name, fn));
  on('ticks', () => {
    S.lastTick.value = S.now();
    if (tickTimer != null) return;
    tickTimer = later(() => {
      tickTimer = null;
      S.bump('ticks');
    }, TICK_MS);
  });
  for (const name of ['trade', 'prefs', 'sizes', 'accmodes', 'feetier', 'inbox', 'lotmode']) on(name, () => S.bump('trade'));
  for (const name of ['markets', 'favs', 'defaults']) on(name, () => S.bump('markets'));
  for (const name of ['history', 'stmt']) on(name, () => S.bump('history'));
  on('bars', () => S.bump('ticks'));
  on('alerts', () => S.bump('alerts'));
  on('posmode', () => S.bump('posMode'));
  on('acct', () => {
    S.reloadSettings();
    safe(() => S.workspaces.reload());
  });
  on('status', (st) => {
    if (!st || typeof st !== 'object') return;
    if ('online' in st) S.online.value = st.online !== false;
    if ('wsDown' in st) S.streamDown.value = !!st.wsDown;
  });
  on('toast', (m) => {
    if (!m || m.text == null) return;
    const tone = m.tone === 'signal' || m.tone === 'down' ? 'down' : m.tone === 'up' ? 'up' : 'muted';
    S.toast(m.text, tone, m.action);
  });
  on('activeSym', (sym) => {
    const s = typeof sym === 'string' ? sym : safe(() => OX.activeSym, null);
    if (s && S.activeSym.value !== s) S.activeSym.value = s;
  });
  on('sending', (m) => m && S.setSending(m.sym, m.on));

  // Who is signed in: one user's one-tap choice never carries over to another.
  // Until the answer one-tap trading stays off; a failed question is asked
  // again every 30 s.
  let asked = null;
  const checkUser = () => {
    if (asked || !S.signedIn.peek() || S.uidConfirmed.peek()) return;
    const api = win.VLT_API;
    if (!api || typeof api.me !== 'function') return;
    asked = Promise.resolve()
      .then(() => api.me())
      .then(
        (me) => {
          if (S.signedIn.peek() && me && me.uid != null) S.confirmUid(me.uid);
        },
        () => {},
      )
      .then(() => (asked = null));
  };
  effect(() => {
    if (S.signedIn.value) checkUser();
  });
  safe(() => win.setInterval(checkUser, 30000));

  // Connection state, every second and on each change the watcher reports.
  const refresh = () => {
    S.online.value = safe(() => OX.online !== false, true);
    S.streamDown.value = safe(() => !!OX.wsDown, false);
    S.latency.value = safe(() => (OX.latency == null ? null : OX.latency), null);
    const st = safe(() => win.VLT_CONN.state(), null);
    if (st && typeof st === 'object') {
      const line = st.line && typeof st.line === 'object' ? st.line : null;
      S.setConn({
        level: st.level || 'checking',
        ms: st.ms == null ? null : st.ms,
        reconn: !!st.reconnecting,
        backup: !!line && line.main === false,
        line: line ? String(line.name || line.id || '') : '',
      });
    }
  };
  safe(() => win.setInterval(refresh, POLL_MS));
  safe(() => win.VLT_CONN.onChange(refresh));

  // Account mirrors of the settings and the workspaces.
  const AS = win.VLT_ACCTSTORE;
  if (AS) {
    safe(() => AS.mirror({ kind: 'settings', name: 'pro-web', keys: ['vlt.pro2.settings'], prefixes: [] }));
    safe(() => AS.mirror({ kind: 'workspace', name: 'pro-web', keys: safe(() => [wsKey(S)], []), prefixes: [] }));
    safe(() =>
      AS.on((n) => {
        const docs = (n && Array.isArray(n.docs) && n.docs) || [];
        if (docs.includes('settings/pro-web')) S.reloadSettings();
        if (docs.includes('workspace/pro-web')) safe(() => S.workspaces.reload());
      }),
    );
  }
  // Another window wrote the settings.
  safe(() =>
    win.addEventListener('storage', (e) => {
      if (e && e.key === 'vlt.pro2.settings') S.reloadSettings();
    }),
  );

  // The first market, once the facade has its markets.
  safe(() =>
    OX.ready(() => {
      safe(() => OX.start());
      const pick = firstMarket(win);
      if (pick) S.setActiveSym(pick);
      S.ready.value = true;
      if (!OX.ui) OX.ui = {};
    }),
  );
  return true;
}

function wsKey(S) {
  const d = S.device.value;
  const base = 'vlt.pro2.layouts.v2';
  return d === 'tab-l' ? base + '.tl' : d === 'tab-p' ? base + '.tp' : base;
}

// The market to start on: the hash's "m=", the last one shown, the
// configured default, the facade's default list, its first market.
export function firstMarket(win) {
  const OX = win.OX || {};
  const byRid = OX.byRid || {};
  const symOf = (id) => {
    if (id == null || id === '') return null;
    const v = byRid[String(id).toLowerCase()];
    return v ? v.sym : null;
  };
  const m = /(?:^|[#&?])m=([A-Za-z0-9_-]+)/.exec(safe(() => win.location.hash, ''));
  const pick =
    (m && symOf(m[1])) ||
    symOf(safe(() => win.localStorage.getItem('vlt.last.futures'), null)) ||
    symOf(safe(() => {
      const d = win.QO.defaultMarket('futures');
      return d && typeof d === 'object' ? d._rid || d.id : d;
    }, null)) ||
    safe(() => {
      const s = OX.defaultSyms(1)[0];
      return OX.sym && OX.sym[s] ? s : symOf(s);
    }, null) ||
    safe(() => OX.list[0].sym, null);
  return pick || null;
}

// ---- market subscriptions ---------------------------------------------------

const chartSources = new Set();
// A chart module names the markets of its live, attached cells.
export function addChartSource(fn) {
  chartSources.add(fn);
  return () => chartSources.delete(fn);
}
export function watchMarkets(S) {
  const win = S.win;
  const asked = new Set();
  const pass = () => {
    const OX = win.OX;
    if (!OX || typeof OX.want !== 'function') return;
    const need = new Set();
    if (S.activeSym.value) need.add(S.activeSym.value);
    for (const fn of chartSources) for (const s of safe(() => fn(), []) || []) need.add(s);
    for (const s of need) {
      if (asked.has(s) || !(OX.sym && OX.sym[s])) continue;
      safe(() => OX.want(s));
      asked.add(s);
    }
    for (const s of [...asked]) {
      if (need.has(s)) continue;
      safe(() => OX.want(s, false));
      asked.delete(s);
    }
  };
  safe(() => win.setTimeout(() => {
    pass();
    win.setInterval(pass, 1500);
  }, 300));
  return { pass, asked };
}

// ---- newer build -------------------------------------------------------------

export function watchBuild(S, own) {
  const win = S.win;
  if (!own) return null;
  let busy = false;
  const check = async () => {
    if (busy) return;
    busy = true;
    try {
      const r = await win.fetch('/build.json?t=' + S.now(), { cache: 'no-store' });
      if (r && r.ok) {
        const j = await r.json();
        if (j && typeof j.build === 'string' && j.build && j.build !== own) S.newBuild.value = j.build;
      }
    } catch {
      /* the next check tries again */
    } finally {
      busy = false;
    }
  };
  safe(() => win.setTimeout(() => {
    check();
    win.setInterval(check, 90000);
  }, 15000));
  safe(() =>
    win.document.addEventListener('visibilitychange', () => {
      if (win.document.visibilityState === 'visible') check();
    }),
  );
  return check;
}

// ---- page guards -------------------------------------------------------------

const QUIET = /audio|AudioContext|play\(\) request|NotAllowedError|Fetch API cannot load|access control checks|Load failed|Failed to fetch|NetworkError/i;
// Whether a rejection is the browser's noise (blocked audio, a failed fetch
// already handled by its caller) rather than a fault.
export function quietRejection(reason) {
  const text = String(safe(() => (reason && reason.message) || reason, '') || '');
  const name = safe(() => (reason && reason.name) || '', '');
  return QUIET.test(text) || name === 'NotAllowedError' || (name === 'InvalidStateError' && /audio/i.test(text));
}

let shortcutSink = null;
export function registerShortcuts(sink) {
  shortcutSink = sink;
}

export function installGuards(S) {
  const win = S.win;
  safe(() =>
    win.addEventListener('unhandledrejection', (e) => {
      const reason = e && e.reason;
      const text = String(safe(() => (reason && reason.message) || reason, '') || '');
      if (quietRejection(reason)) {
        safe(() => e.preventDefault());
        S.crumb('pro.audio-blocked', text.slice(0, 80));
      }
      S.crumb('pro.rejection', text);
    }),
  );
  let last = '';
  effect(() => {
    const p = S.page.value;
    const where = (typeof p === 'string' && p) || (p && typeof p === 'object' && typeof p.id === 'string' && p.id) || S.screen.value;
    const entry = String(where) + ' ' + S.device.value;
    if (entry === last) return;
    last = entry;
    S.crumb('pro.screen', entry);
  });
  safe(() =>
    win.addEventListener('beforeunload', (e) => {
      const dirty = win.__vltDragActive || safe(() => typeof win.__vltTicketDirty === 'function' && win.__vltTicketDirty(), false);
      if (!dirty) return;
      e.preventDefault();
      e.returnValue = '';
      return '';
    }),
  );
  effect(() => {
    const map = S.keymap.value;
    const sink = shortcutSink || win.__vltProShortcuts;
    if (sink && typeof sink.setOverrides === 'function') safe(() => sink.setOverrides(map));
  });
  if (!win.__vltWsGuard) win.__vltWsGuard = guardLog;
}

// ---- the shell's router calls --------------------------------------------------

let tour = null;
// The guided tour hands over whether it runs and how to end it.
export function registerTour(hooks) {
  tour = hooks || null;
}

// Opens a market and a screen for a deep link, a notification or a chart
// window. The shell's bridge retries while this answers false, so a market
// that stays unknown once the facade has its markets is handled here, once:
// the positions screen opens and the call counts as done.
export function proOpen(S, market, target) {
  try {
    const OX = S.win.OX;
    let found = null;
    if (market != null && market !== '') {
      const v = OX && OX.byRid && OX.byRid[String(market).toLowerCase()];
      if (v) found = v.sym;
      else if (!S.ready.value) return false;
      else {
        S.go('positions');
        S.toast(tr('store.unknownMarket', 'This market is not available.'), 'muted');
        return true;
      }
      S.setActiveSym(found);
    }
    if (SCREENS.includes(target)) S.go(target);
    else if (found) S.go('chart');
    return true;
  } catch {
    return false;
  }
}

export function proBack(S) {
  if (tour && safe(() => tour.running(), false)) {
    safe(() => tour.end());
    return true;
  }
  if (S.ctxMenu.value) {
    S.ctxMenu.value = null;
    return true;
  }
  if (S.sheet.value) {
    S.closeSheet();
    return true;
  }
  if (S.page.value) {
    S.setPage(null);
    return true;
  }
  if (S.screen.value !== 'chart') {
    S.go('chart');
    return true;
  }
  return false;
}

// ---- the glue globals -----------------------------------------------------------

const INSET_SIDES = ['top', 'right', 'bottom', 'left'];
export function installNav(S) {
  const win = S.win;
  const native = safe(() => !!win.Capacitor.isNativePlatform(), false);
  if (native) {
    effect(() => {
      const v = { device: S.device.value, screen: S.screen.value, page: S.page.value };
      win.VLT_PRO_VIEW = v;
      safe(() => win.dispatchEvent(new win.CustomEvent('vlt:pro:view', { detail: v })));
    });
    win.VLT_PRO_OPEN = (market, target) => proOpen(S, market, target);
    win.VLT_PRO_BACK = () => proBack(S);
  }
  const root = () => win.document.documentElement;
  const sync = () => {
    safe(() => win.VLT_INSETS.syncSat());
    if (!native) return;
    safe(() => {
      const probe = win.document.createElement('div');
      probe.style.cssText = 'position:fixed;top:0;left:0;visibility:hidden;pointer-events:none;padding-top:max(env(safe-area-inset-top, 0px), var(--safe-area-inset-top, 0px))';
      win.document.body.appendChild(probe);
      const top = parseFloat(win.getComputedStyle(probe).paddingTop) || 0;
      probe.remove();
      const key = win.innerHeight >= win.innerWidth ? 'vlt.pro.satk.p' : 'vlt.pro.satk.l';
      if (top > 0) {
        safe(() => win.localStorage.setItem(key, String(top)));
        root().style.removeProperty('--satk');
        return;
      }
      const stored = Number(safe(() => win.localStorage.getItem(key), 0));
      if (stored > 0 && stored <= 80) root().style.setProperty('--satk', stored + 'px');
      else root().style.removeProperty('--satk');
    });
  };
  const setInsets = (...values) => {
    INSET_SIDES.forEach((side, i) => {
      const n = Number(values[i]);
      safe(() => {
        if (n > 0 && n < 400) root().style.setProperty('--vlt-inset-' + side, Math.round(n * 100) / 100 + 'px');
        else root().style.removeProperty('--vlt-inset-' + side);
      });
    });
    sync();
  };
  win.VLT_PRO_INSETS = setInsets;
  win.__vltProInsets = { sync, top: () => parseFloat(safe(() => win.getComputedStyle(root()).getPropertyValue('--satk'), '')) || 0 };
  const at = (ms) => safe(() => win.setTimeout(sync, ms));
  [0, 300, 1000, 3000].forEach(at);
  safe(() => {
    win.addEventListener('vlt:insets', (e) => {
      const d = (e && e.detail) || {};
      setInsets(d.top, d.right, d.bottom, d.left);
    });
    win.addEventListener('resize', sync);
    win.addEventListener('orientationchange', () => [60, 400].forEach(at));
    win.addEventListener('pageshow', sync);
    win.addEventListener('vlt:splash-done', () => [0, 120, 600].forEach(at));
    win.document.addEventListener('visibilitychange', () => {
      if (win.document.visibilityState === 'visible') sync();
    });
  });
  if (typeof win.VLT_HAPTIC !== 'function') win.VLT_HAPTIC = haptic(win);
}

const PATTERN = { tick: 8, light: 12, medium: 22, heavy: 35, success: 18, warning: [30, 60, 30], error: [40, 60, 40, 60, 40] };
const IMPACT = { tick: 'LIGHT', light: 'LIGHT', medium: 'MEDIUM', heavy: 'HEAVY' };
const NOTIFY = { success: 'SUCCESS', warning: 'WARNING', error: 'ERROR' };
export function haptic(win) {
  const lastAt = {};
  return (kind) => {
    if (safe(() => win.localStorage.getItem('vlt:haptics'), null) === '0') return;
    const k = String(kind || 'light');
    const gap = k === 'tick' ? 35 : 500;
    const now = safe(() => win.Date.now(), Date.now());
    if (lastAt[k] != null && now - lastAt[k] < gap) return;
    lastAt[k] = now;
    const plugin = safe(() => win.Capacitor.Plugins.Haptics, null);
    if (plugin) {
      if (IMPACT[k]) safe(() => plugin.impact({ style: IMPACT[k] }));
      else if (NOTIFY[k]) safe(() => plugin.notification({ type: NOTIFY[k] }));
      return;
    }
    if (PATTERN[k] != null) safe(() => win.navigator.vibrate(PATTERN[k]));
  };
}

// Keep-awake: stored "0" is off, anything else on.
export function keepAwake(S) {
  const win = S.win;
  return {
    on: () => safe(() => win.localStorage.getItem('vlt:keepawake'), null) !== '0',
    set: (on) => {
      safe(() => win.localStorage.setItem('vlt:keepawake', on ? '1' : '0'));
      safe(() => win.dispatchEvent(new win.CustomEvent('vlt:keepawake', { detail: { on: !!on } })));
    },
  };
}

// The haptics setting of the settings page.
export function setHaptics(S, on) {
  safe(() => S.win.localStorage.setItem('vlt:haptics', on ? '1' : '0'));
}

// App lock through the native layer, only where it offers one (the desktop
// shell does not). Turning it on first asks for the biometric check when
// there is one; a refused check leaves the lock off.
export function appLock(S) {
  const N = () => S.win.VLT_NATIVE || {};
  const has = (name) => safe(() => typeof N()[name] === 'function', false);
  return {
    available: () => has('appLockEnabled') && has('setAppLock'),
    biometrics: async () => (has('biometricAvailable') ? !!(await safe(() => N().biometricAvailable(), false)) : false),
    enabled: async () => (has('appLockEnabled') ? !!(await safe(() => N().appLockEnabled(), false)) : false),
    set: async (on) => {
      if (!has('setAppLock')) return false;
      try {
        if (on && has('verifyBiometric') && !(await N().verifyBiometric())) return false;
        await N().setAppLock(!!on);
        return true;
      } catch {
        return false;
      }
    },
  };
}

// ---- analytics: only on the Pro web hosts, never in the shell -------------------

export function isProHost(host, config) {
  const list = String((config && config.proHosts) || defaultProHosts())
    .toLowerCase()
    .split(/[\s,]+/)
    .filter(Boolean);
  return list.includes(String(host || '').toLowerCase());
}
function defaultProHosts() {
  const b = typeof VLT_BUILD !== 'undefined' ? VLT_BUILD : null;
  const label = (b && b.domain_label) || 'veltra';
  const tlds = (b && Array.isArray(b.tlds) && b.tlds) || ['ee'];
  return tlds.map((t) => 'pro.' + label + '.' + t).join(' ');
}
export function installAnalytics(S) {
  const win = S.win;
  const config = win.VLT_CONFIG || {};
  if (!isProHost(safe(() => win.location.hostname, ''), config)) return false;
  const send = (name, data) => {
    if (win.zaraz && typeof win.zaraz.track === 'function') safe(() => win.zaraz.track(name, data));
    else if (typeof win.gtag === 'function') safe(() => win.gtag('event', name, data));
  };
  effect(() => {
    const p = S.page.value;
    const where = (typeof p === 'string' && p) || S.screen.value;
    send('page_view', { page_path: '/pro/' + where, page_title: 'Veltra Pro — ' + where });
  });
  // The advertising pixel, when the page has one and an account id is set.
  const pixel = config.metaPixelId && typeof win.fbq === 'function' ? win.fbq : null;
  if (pixel) {
    safe(() => pixel('init', String(config.metaPixelId)));
    safe(() => pixel('track', 'PageView'));
  }
  signupReport = () => {
    if (pixel) safe(() => pixel('track', 'CompleteRegistration'));
  };
  return true;
}
let signupReport = null;
// A completed sign-up, for the advertising pixel of the Pro hosts.
export const reportSignup = () => safe(() => signupReport && signupReport());

// On the exchange's own site under "ee" passkeys are off.
export function passkeysOffOnSite(S) {
  const win = S.win;
  const host = String(safe(() => win.location.hostname, '') || '').toLowerCase();
  const b = typeof VLT_BUILD !== 'undefined' ? VLT_BUILD : null;
  const base = ((b && b.domain_label) || 'veltra') + '.ee';
  if (host !== base && !host.endsWith('.' + base)) return false;
  let tries = 0;
  const off = () => {
    const W = win.VLT_WEBAUTHN;
    if (W) {
      W.supported = () => false;
      W.__proEe = true;
      return;
    }
    if (++tries < 120) safe(() => win.setTimeout(off, 250));
  };
  off();
  return true;
}
