// The start-up readiness verdict as a small state machine over "ms since the
// module started"; 00-ready.js feeds it the clock and what is still missing.

export const PARTS = ['line', 'markets', 'balances', 'ws'];

export function capOf(readyCapMs) {
  return typeof readyCapMs === 'number' && readyCapMs >= 1000 && readyCapMs <= 8000 ? readyCapMs : 4000;
}

export function readyTracker(cap) {
  const steps = { line: null, markets: null, balances: null, ws: null, paint: null };
  let paintSrc = null;
  let record = null;
  let lastMissing = PARTS.slice();
  return {
    steps,
    get record() {
      return record;
    },
    // The first paint counts; later ones are ignored.
    paint(src, ms) {
      if (steps.paint !== null) return;
      steps.paint = ms;
      paintSrc = src || 'live';
    },
    // One look: answers the record when this look gives the verdict.
    check(ms, missing, line) {
      lastMissing = missing.slice();
      for (const p of PARTS) if (!missing.includes(p) && steps[p] === null) steps[p] = ms;
      if (record) return null;
      let path = null;
      if (!missing.includes('markets') && !missing.includes('balances')) path = 'live';
      else if (paintSrc === 'saved') path = 'cache';
      else if (ms >= cap) path = 'cap';
      if (!path) return null;
      record = { ms, partial: path === 'cap', missing: missing.slice(), line: line || 'main', path, steps };
      return record;
    },
    // Delay of the next look, or -1 to stop looking.
    next(ms) {
      if (!record) return 100;
      return ms < 20000 && (lastMissing.length > 0 || steps.paint === null) ? 500 : -1;
    },
  };
}
