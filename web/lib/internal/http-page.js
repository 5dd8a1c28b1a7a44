// What the HTTP client reads of the page, each read guarded.
// Web storage never throws at callers: unreadable counts as empty.
export const store = {
  get(key) {
    try { return window.localStorage.getItem(key); } catch { return null; }
  },
  set(key, value) {
    try { window.localStorage.setItem(key, value); } catch { /* kept nowhere */ }
  },
  del(key) {
    try { window.localStorage.removeItem(key); } catch { /* nothing to do */ }
  },
};
// The adoption pause lives in session storage (per window), else in memory.
let adoptAtMem = 0;
export const adoptAt = {
  get() {
    try { return Number(window.sessionStorage.getItem('vlt:adopt_at') || 0); } catch { return adoptAtMem; }
  },
  set(t) {
    adoptAtMem = t;
    try { window.sessionStorage.setItem('vlt:adopt_at', String(t)); } catch { /* memory only */ }
  },
};

export function isNative() {
  try { return !!(window.Capacitor && typeof window.Capacitor.isNativePlatform === 'function' && window.Capacitor.isNativePlatform()); } catch { return false; }
}
