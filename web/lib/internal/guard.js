// Guarded access to what may throw in a page: web storage (unreadable or full
// storage counts as empty, a failing write is dropped) and the native marker.

export const store = {
  get(key) {
    try {
      return window.localStorage.getItem(key);
    } catch {
      return null;
    }
  },
  set(key, value) {
    try {
      window.localStorage.setItem(key, value);
    } catch {
      /* full or blocked storage: the value is simply not kept */
    }
  },
  del(key) {
    try {
      window.localStorage.removeItem(key);
    } catch {
      /* blocked storage keeps nothing anyway */
    }
  },
};

// A native page: the shell's boot script (or an app wrapper) says so.
export function isNative() {
  try {
    const c = window.Capacitor;
    return !!(c && typeof c.isNativePlatform === 'function' && c.isNativePlatform() === true);
  } catch {
    return false;
  }
}
