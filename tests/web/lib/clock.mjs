// A fake clock for a page window: Date.now and the timer functions of the
// window answer to `tick`, so time limits run in no real time.
export function installClock(win, start = 1_700_000_000_000) {
  let now = start;
  let seq = 0;
  const timers = new Map();
  const add = (fn, ms, every) => {
    const id = ++seq;
    timers.set(id, { fn, at: now + Math.max(0, Number(ms) || 0), every });
    return id;
  };
  win.Date.now = () => now;
  win.setTimeout = (fn, ms, ...args) => add(() => fn(...args), ms, 0);
  win.setInterval = (fn, ms, ...args) => add(() => fn(...args), ms, Math.max(1, Number(ms) || 0));
  win.clearTimeout = win.clearInterval = (id) => { timers.delete(id); };
  const flush = async () => { for (let i = 0; i < 20; i++) await new Promise((r) => setImmediate(r)); };
  const clock = {
    now: () => now,
    pending: () => timers.size,
    // Moves time forward by ms, running every timer that falls due in order
    // and letting promises settle after each one.
    async tick(ms = 0) {
      const end = now + ms;
      await flush();
      for (;;) {
        let next = null;
        for (const [id, t] of timers) if (t.at <= end && (!next || t.at < next[1].at)) next = [id, t];
        if (!next) break;
        const [id, t] = next;
        now = t.at;
        if (t.every) t.at += t.every; else timers.delete(id);
        t.fn();
        await flush();
      }
      now = end;
      await flush();
    },
  };
  return clock;
}
