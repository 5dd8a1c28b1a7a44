// Gliding of changing prices: one animation-frame loop for every glide, off
// when the user prefers reduced motion, on this device's "off" choice, while
// the page is hidden and for a while after frames come too slowly.

export const MIN_MS = 100;
export const MAX_MS = 320;
export const DEFAULT_MS = 260;
export const MAX_GLIDES = 32;
export const RUNS_PER_TEXT = 3;
export const STORE_KEY = 'vlt:motion';
const SLOW_MS = 45;
const HALF_MS = 26;
const PAUSE_MS = 4000;

export const easeOut = (t) => 1 - Math.pow(1 - t, 3);

// env: { now, raf(fn), store {get,set}, reducedQuery() → bool, hidden() → bool, log }
export function createMotion(env) {
  const active = new Set();
  const stats = { active: 0, frames: 0, skipped: 0, avg: 16, pausedUntil: 0, done: 0, instant: 0 };
  let looping = false;
  let lastFrame = 0;
  let odd = false;

  const reduced = () => {
    try { return !!env.reducedQuery(); } catch { return false; }
  };
  const device = () => {
    try { return env.store.get(STORE_KEY) !== 'off'; } catch { return true; }
  };
  function enabled() {
    if (reduced() || !device()) return false;
    try { if (env.hidden()) return false; } catch { /* visibility unknown: visible */ }
    return env.now() >= stats.pausedUntil;
  }
  function finish(g, value) {
    active.delete(g);
    stats.active = active.size;
    try { if (value !== undefined) g.onStep(value, 1); } catch (e) { env.log(e); }
    try { if (g.onDone) g.onDone(); } catch (e) { env.log(e); }
  }
  function frame() {
    const now = env.now();
    if (lastFrame) {
      const dt = Math.min(120, now - lastFrame);
      stats.avg = stats.avg * 0.8 + dt * 0.2;
      if (stats.avg > SLOW_MS) stats.pausedUntil = now + PAUSE_MS;
    }
    lastFrame = now;
    stats.frames += 1;
    odd = !odd;
    const pausing = !enabled();
    const skip = !pausing && stats.avg > HALF_MS && odd;
    if (skip) stats.skipped += 1;
    for (const g of [...active]) {
      if (pausing) {
        finish(g, g.to);
        continue;
      }
      const t = Math.min(1, Math.max(0, (now - g.start) / g.duration));
      if (t >= 1) {
        stats.done += 1;
        finish(g, g.to);
      } else if (!skip) {
        try { g.onStep(g.from + (g.to - g.from) * easeOut(t), t); } catch (e) { env.log(e); }
      }
    }
    if (active.size) env.raf(frame);
    else {
      looping = false;
      lastFrame = 0;
    }
  }
  function glide(from, to, duration, onStep, onDone) {
    const a = Number(from);
    const b = Number(to);
    const step = typeof onStep === 'function' ? onStep : () => {};
    const done = typeof onDone === 'function' ? onDone : null;
    if (!enabled() || !Number.isFinite(a) || !Number.isFinite(b) || a === b || active.size >= MAX_GLIDES) {
      stats.instant += 1;
      if (done) {
        try { done(); } catch (e) { env.log(e); }
      }
      return { cancel() {} };
    }
    const d = Number(duration) > 0 ? Number(duration) : DEFAULT_MS;
    const g = { from: a, to: b, duration: d, start: env.now(), onStep: step, onDone: done };
    active.add(g);
    stats.active = active.size;
    if (!looping) {
      looping = true;
      env.raf(frame);
    }
    return {
      cancel() {
        if (!active.has(g)) return;
        active.delete(g);
        stats.active = active.size;
      },
    };
  }
  function durationFor(interval) {
    const n = Number(interval);
    if (!Number.isFinite(n) || n <= 0) return DEFAULT_MS;
    return Math.min(MAX_MS, Math.max(MIN_MS, n * 0.8));
  }
  function setDevice(on) {
    try { env.store.set(STORE_KEY, on ? 'on' : 'off'); } catch (e) { env.log(e); }
  }
  return { enabled, reduced, glide, durationFor, easeOut, stats, setDevice, MIN_MS, MAX_MS, DEFAULT_MS, MAX_GLIDES, RUNS_PER_TEXT };
}
