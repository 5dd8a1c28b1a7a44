import { installClock } from './clock.mjs';
import { installFetch } from './fetch.mjs';

// A resolved web configuration as the shell's page has it (no auth host),
// for data-layer tests that run without the configuration module.
export const API = 'https://api.veltra.ee/api/v2';
export function desktopConfig(extra = {}) {
  return {
    apiRoot: API,
    barong: `${API}/barong`,
    auth: '',
    peatio: `${API}/peatio`,
    futures: `${API}/futures`,
    staking: 'https://api.veltra.ee/api/v1/stakes',
    referral: `${API}/referral`,
    copy: `${API}/copy/portal`,
    notifications: `${API}/notifications`,
    chartStorage: `${API}/notifications/charts`,
    migration: `${API}/migration`,
    support: `${API}/support`,
    kyc: `${API}/kyc`,
    withdrawals: `${API}/withdrawals`,
    vip: `${API}/vip`,
    help: `${API}/help`,
    appVersion: '0.1.1',
    ...extra,
  };
}

// The marker the shell's boot script sets on every page.
export function nativeMarker(win, extra = {}) {
  win.Capacitor = { isNativePlatform: () => true, getPlatform: () => 'desktop' };
  win.VLT_NATIVE = { platform: 'desktop', os: 'linux', appVersion: '0.1.1', offline: false, active: true, ...extra };
}

// Readies a page window for data-layer tests: the configuration above, a fake
// clock from `start`, a recording fetch, the native marker when asked and the
// signed-in mark unless `authed` is false.
export function prepare(win, { start, native = false, authed = true, config = {} } = {}) {
  win.VLT_CONFIG = desktopConfig(config);
  const clock = installClock(win, start);
  const fetch = installFetch(win);
  if (native) nativeMarker(win);
  if (authed) win.localStorage.setItem('vlt:authed', '1');
  return { clock, fetch };
}
