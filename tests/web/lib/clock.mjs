// A fake clock for a page window: Date.now and the timer functions of the
// window answer to the clock, so time limits run in no real time.
//   await tick(ms)  moves time forward, running every timer that falls due in
//                   order and letting promises settle after each one;
//   advance(ms)     the same without waiting for promises (for step-by-step
//                   checks between timers);
//   sleep(ms)       jumps ahead at once, as a machine waking from sleep:
//                   each overdue timer fires once, late, in order.
// Timers due at the same moment run in the order they were (re)scheduled.
export function installClock(win, start = 1_700_000_000_000) {
  let now = start;
  let seq = 0;
  const timers = new Map();
  const add = (fn, ms, every, args) => {
    const id = ++seq;
    const d = Math.max(0, Number(ms) || 0);
    timers.set(id, { fn, at: now + d, every: every ? Math.max(1, d) : 0, args, order: id });
    return id;
  };
  win.Date.now = () => now;
  win.setTimeout = (fn, ms, ...args) => add(fn, ms, false, args);
  win.setInterval = (fn, ms, ...args) => add(fn, ms, true, args);
  win.clearTimeout = win.clearInterval = (id) => { timers.delete(id); };

  const next = (limit) => {
    let best = null;
    for (const e of timers) {
      const t = e[1];
      if (t.at <= limit && (!best || t.at < best[1].at || (t.at === best[1].at && t.order < best[1].order))) best = e;
    }
    return best;
  };
  const fire = ([id, t]) => {
    if (t.every) { t.at += t.every; t.order = ++seq; } else timers.delete(id);
    t.fn(...t.args);
  };
  const clock = {
    now: () => now,
    pending: () => timers.size,
    async tick(ms = 0) {
      const end = now + ms;
      await flush();
      for (let n; (n = next(end)); ) {
        now = Math.max(now, n[1].at);
        fire(n);
        await flush();
      }
      now = end;
      await flush();
    },
    advance(ms = 0) {
      const end = now + ms;
      for (let n; (n = next(end)); ) { now = Math.max(now, n[1].at); fire(n); }
      now = end;
    },
    sleep(ms) {
      now += ms;
      const due = [...timers].filter(([, t]) => t.at <= now).sort((a, b) => a[1].at - b[1].at || a[1].order - b[1].order);
      for (const [id, t] of due) {
        if (!timers.has(id)) continue;
        if (t.every) { t.at = now + t.every; t.order = ++seq; } else timers.delete(id);
        t.fn(...t.args);
      }
      clock.advance(0);
    },
  };
  return clock;
}

// Lets the promise callbacks queued so far run (scripted answers settle this way).
export async function flush(rounds = 20) {
  for (let i = 0; i < rounds; i++) await new Promise((r) => setImmediate(r));
}
