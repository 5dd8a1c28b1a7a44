// What the sign-in modules (VLT_AUTH, VLT_WEBAUTHN, VLT_TURNSTILE, VLT_SF)
// read of the page, each read guarded: storage that throws counts as empty, a
// navigation the page refuses is dropped.
export const now = () => Date.now();
export const tx = (key, en) => {
  try { return typeof window.t === 'function' ? window.t(key, en) : en; } catch (_) { return en; }
};
export const http = () => window.VLT_HTTP || null;
export const api = () => window.VLT_API || null;
export const isNative = () => {
  try { return !!(window.Capacitor && window.Capacitor.isNativePlatform && window.Capacitor.isNativePlatform() === true); } catch (_) { return false; }
};
export const store = (kind) => { try { return window[kind] || null; } catch (_) { return null; } };
export const readKey = (kind, key) => { try { const s = store(kind); return s ? s.getItem(key) : null; } catch (_) { return null; } };
export const writeKey = (kind, key, v) => { try { const s = store(kind); if (s) s.setItem(key, v); } catch (_) { /* full or blocked: keep going */ } };
export const path = () => { try { return location.pathname || '/'; } catch (_) { return '/'; } };
export const underOnboarding = () => /^\/onboarding(\/|$)/.test(path());
export const hidden = () => typeof document !== 'undefined' && document.visibilityState === 'hidden';
export const later = (fn, ms) => setTimeout(fn, ms);
export const go = (url) => { try { location.assign(url); } catch (_) { /* navigation refused */ } };
export const reload = () => { try { location.reload(); } catch (_) { /* nothing to reload */ } };
// Passkeys: only on plain web pages whose browser has the credential API.
export const passkeysSupported = () => {
  if (isNative()) return false;
  try {
    return typeof window.PublicKeyCredential !== 'undefined' && !!navigator.credentials && typeof navigator.credentials.get === 'function';
  } catch (_) { return false; }
};
