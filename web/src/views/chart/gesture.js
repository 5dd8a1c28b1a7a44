// The pointer drag gesture shared by drag-to-order and the panels: a mouse or
// pen drag starts at once, a touch drag with `longPress` after a held press.

const LONG_MS = 350;
const SLOP = 10;

// Runs fn at most once per animation frame.
export function onFrame(fn, win = typeof window !== 'undefined' ? window : null) {
  let queued = false;
  const raf = win && typeof win.requestAnimationFrame === 'function' ? (f) => win.requestAnimationFrame(f) : (f) => setTimeout(f, 16);
  return () => {
    if (queued) return;
    queued = true;
    raf(() => {
      queued = false;
      fn();
    });
  };
}

// opts: {longPress, threshold (4), onStart(e), onMove(e, dx, dy), onEnd(committed, lastMove), onCancelPress, win}
export function dragGesture(el, down, opts = {}) {
  const win = opts.win || (typeof window !== 'undefined' ? window : null);
  if (down.button != null && down.button !== 0 && down.button !== -1) return null;
  const threshold = opts.threshold == null ? 4 : opts.threshold;
  const touch = down.pointerType === 'touch';
  const x0 = down.clientX;
  const y0 = down.clientY;
  let active = false;
  let done = false;
  let last = null;
  let far = false;
  let timer = 0;
  const id = down.pointerId;
  const capture = () => {
    try {
      if (id != null && el.setPointerCapture) el.setPointerCapture(id);
    } catch {
      /* capture is a nicety */
    }
  };
  const start = () => {
    active = true;
    win.__vltDragActive = true;
    capture();
    if (typeof opts.onStart === 'function') opts.onStart(down);
  };
  const finish = (committed, tap) => {
    if (done) return;
    done = true;
    win.clearTimeout(timer);
    for (const [t, name, fn, o] of listeners) t.removeEventListener(name, fn, o);
    try {
      if (id != null && el.releasePointerCapture) el.releasePointerCapture(id);
    } catch {
      /* already released */
    }
    win.__vltDragActive = false;
    if (active) {
      if (typeof opts.onEnd === 'function') opts.onEnd(committed, last);
    } else if (tap && !far && typeof opts.onCancelPress === 'function') opts.onCancelPress();
  };
  const move = (e) => {
    if (id != null && e.pointerId != null && e.pointerId !== id) return;
    const dx = e.clientX - x0;
    const dy = e.clientY - y0;
    if (!active) {
      if (Math.abs(dx) + Math.abs(dy) > SLOP) {
        far = true;
        finish(false, false);
      }
      return;
    }
    if (touch && Math.abs(dx) + Math.abs(dy) <= threshold) return;
    if (touch && e.cancelable) e.preventDefault();
    last = e;
    if (typeof opts.onMove === 'function') opts.onMove(e, dx, dy);
  };
  const up = (e) => {
    if (id != null && e.pointerId != null && e.pointerId !== id) return;
    finish(true, true);
  };
  const cancel = () => finish(false, false);
  const key = (e) => {
    if (e.key !== 'Escape') return;
    e.preventDefault();
    e.stopPropagation();
    finish(false, false);
  };
  const listeners = [
    [win, 'pointermove', move, { passive: false }],
    [win, 'pointerup', up, undefined],
    [win, 'pointercancel', cancel, undefined],
    [win, 'blur', cancel, undefined],
    [win, 'keydown', key, true],
    [el, 'lostpointercapture', () => active && cancel(), undefined],
  ];
  for (const [t, name, fn, o] of listeners) t.addEventListener(name, fn, o);
  if (!touch && down.cancelable) down.preventDefault();
  if (touch && opts.longPress) {
    timer = win.setTimeout(() => {
      if (done) return;
      try {
        if (win.navigator && win.navigator.vibrate) win.navigator.vibrate(8);
      } catch {
        /* no vibration here */
      }
      start();
    }, LONG_MS);
  } else start();
  return { cancel, get active() { return active; } };
}
