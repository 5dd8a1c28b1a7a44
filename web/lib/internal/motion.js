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
      // Frame times measured before an idle spell say nothing about now.
      looping = true;
      stats.avg = 16;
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

// ---- gliding the numbers inside marked texts ----
// An element marked with "data-qo" glides its number runs (at most three)
// from the old text to the new one, keeping the new text's grouping,
// decimals and signs; "data-qo=f" also gets the last move's direction in
// "data-qod". Texts whose words changed, or that hold more runs, just change.
const RUN = /[-+\u2212]?\d(?:[\d.,\u00a0\u202f' ]*\d)?/g;

export function splitRuns(text, decimalMark) {
  const nums = [];
  const parts = [];
  let last = 0;
  for (const m of String(text).matchAll(RUN)) {
    parts.push(text.slice(last, m.index));
    last = m.index + m[0].length;
    const raw = m[0];
    const sign = /^[-+\u2212]/.test(raw) ? raw[0] : '';
    const body = sign ? raw.slice(1) : raw;
    const at = body.lastIndexOf(decimalMark);
    const whole = at >= 0 ? body.slice(0, at) : body;
    const frac = at >= 0 ? body.slice(at + 1) : '';
    if (/\D/.test(frac)) return null;
    const group = (whole.match(/\D/) || [''])[0];
    if (group && !new RegExp('^\\d{1,3}(?:' + group.replace(/[.*+?^${}()|[\]\\]/g, '\\$&') + '\\d{3})*$').test(whole)) return null;
    const value = Number((sign === '-' || sign === '\u2212' ? '-' : '') + whole.replace(/\D/g, '') + (frac ? '.' + frac : ''));
    if (!Number.isFinite(value)) return null;
    nums.push({ raw, value, sign, dec: frac.length, group, decimalMark: at >= 0 ? decimalMark : '' });
  }
  parts.push(String(text).slice(last));
  return { parts, nums };
}
export function formatRun(value, like) {
  const neg = value < 0 && Number(Math.abs(value).toFixed(like.dec)) !== 0;
  const [w, f] = Math.abs(value).toFixed(like.dec).split('.');
  const whole = like.group ? w.replace(/\B(?=(\d{3})+(?!\d))/g, like.group) : w;
  const minus = like.sign === '\u2212' ? '\u2212' : '-';
  const sign = neg ? minus : like.sign === '+' ? '+' : '';
  return sign + whole + (f ? (like.decimalMark || '.') + f : '');
}

// env: { MutationObserver, decimalMark() → "." or ",", now, log }
export function watchText(root, motion, env) {
  if (!root || typeof env.MutationObserver !== 'function') return () => {};
  const seen = new WeakMap();
  const ours = new WeakMap();
  const running = new WeakMap();
  const changedAt = new WeakMap();
  const write = (el, text) => {
    ours.set(el, text);
    el.textContent = text;
  };
  function changed(el) {
    const now = el.textContent;
    if (ours.get(el) === now) return;
    const before = seen.get(el);
    seen.set(el, now);
    const prevAt = changedAt.get(el);
    changedAt.set(el, env.now());
    if (running.has(el)) {
      running.get(el).cancel();
      running.delete(el);
    }
    if (before == null || before === now || !motion.enabled()) return;
    const mark = env.decimalMark();
    const a = splitRuns(before, mark);
    const b = splitRuns(now, mark);
    if (!a || !b || a.nums.length !== b.nums.length || !b.nums.length || b.nums.length > RUNS_PER_TEXT || a.parts.join('\u0000') !== b.parts.join('\u0000')) return;
    const moved = b.nums.findIndex((n, i) => n.value !== a.nums[i].value);
    if (moved < 0) return;
    if (el.getAttribute('data-qo') === 'f') el.setAttribute('data-qod', b.nums[moved].value > a.nums[moved].value ? 'up' : 'down');
    const text = (p) => b.parts.map((part, i) => (i < b.nums.length ? part + formatRun(a.nums[i].value + (b.nums[i].value - a.nums[i].value) * p, b.nums[i]) : part)).join('');
    const handle = motion.glide(0, 1, motion.durationFor(prevAt == null ? NaN : env.now() - prevAt), (p) => write(el, text(p)), () => {
      running.delete(el);
      write(el, now);
    });
    running.set(el, handle);
    write(el, text(0));
  }
  const observer = new env.MutationObserver((list) => {
    const els = new Set();
    for (const m of list) {
      const node = m.type === 'characterData' ? m.target.parentElement : m.target;
      const el = node && typeof node.closest === 'function' ? node.closest('[data-qo]') : null;
      if (el) els.add(el);
      if (m.type === 'childList') {
        for (const added of m.addedNodes) {
          if (added.nodeType !== 1) continue;
          if (added.hasAttribute('data-qo')) seen.set(added, added.textContent);
          for (const inner of added.querySelectorAll('[data-qo]')) seen.set(inner, inner.textContent);
        }
      }
    }
    for (const el of els) {
      try { changed(el); } catch (e) { env.log(e); }
    }
  });
  observer.observe(root, { subtree: true, childList: true, characterData: true });
  for (const el of root.querySelectorAll('[data-qo]')) seen.set(el, el.textContent);
  return () => observer.disconnect();
}
