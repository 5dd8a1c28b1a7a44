// The connection verdict and the latency ring of the HTTP client.
import { callListener } from './report.js';

// The connection verdict: online, reconnecting after a failure, offline after
// three (or when the browser says so); listeners hear every change.
export function connectionVerdict(now, win) {
  let state = 'online';
  let count = 0;
  let lastOk = 0;
  const fns = [];
  const set = (s) => {
    if (s === state) return;
    state = s;
    for (const fn of fns.slice()) callListener(fn, s);
  };
  const failN = (n) => { count += n; set(count >= 3 ? 'offline' : 'reconnecting'); };
  const c = {
    get state() { return state; },
    onChange(fn) { if (typeof fn === 'function') { fns.push(fn); callListener(fn, state); } },
    ok() { count = 0; lastOk = now(); set('online'); },
    fail() { failN(1); },
    soft() {
      if (now() - lastOk < 3000) return;
      count = Math.min(count + 1, 2);
      set('reconnecting');
    },
  };
  win.addEventListener('offline', () => failN(3));
  win.addEventListener('online', () => c.ok());
  return c;
}

// The last eight answer times; the median and count look at the last two minutes.
export function latencyRing(now) {
  const ring = [];
  const recent = () => ring.filter((s) => now() - s.time <= 120000);
  return {
    add(ms) {
      const v = Number(ms);
      if (!Number.isFinite(v) || v < 0) return;
      ring.push({ time: now(), ms: v });
      if (ring.length > 8) ring.shift();
    },
    median() {
      const v = recent().map((s) => s.ms).sort((a, b) => a - b);
      if (!v.length) return null;
      const mid = v.length >> 1;
      return v.length % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
    },
    count() { return recent().length; },
    last() { const s = ring[ring.length - 1]; return s ? { ms: s.ms, at: s.time } : null; },
  };
}

// An answer replayed from the offline copies is neither a live success nor
// a latency sample; the offline caches mark theirs with this header.
export const fromCache = (res) => {
  try { return !!(res && res.headers && res.headers.get('X-VLT-Last-Known')); } catch { return false; }
};
