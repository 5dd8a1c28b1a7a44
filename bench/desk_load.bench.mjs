// The desktop view under a busy feed, in the real program signed in against
// the stand-in: all four markets step 100 times a second (each step a book
// increment, a ticker and a candle; about 20 trades a second each) while the
// trader workspace is open. Measured per round:
//   - frame time: requestAnimationFrame intervals in the page;
//   - main thread busy: the CPU time the web process's main thread ran
//     (/proc/<pid>/task/<pid>/schedstat) over the wall time of the frames'
//     window; the program's own main thread is shown beside it, and the web
//     process's threads all together (painting and compositing included);
//   - input to echo: the driver clicks a bid of the ladder (real pointer
//     events through the window); from the click event's time to the frame
//     in which the ticket's price field holds that price.
// Targets: frame time p99 <= 16.7 ms, input to echo <= 50 ms, main thread busy <= 50%.
// Before the feed, the same window is measured with the markets still, as a
// baseline of the same run.
// Runs inside the sandbox (make bench).
//   env: VLT_BENCH_ROUNDS (default 3), VLT_BENCH_SECONDS (per round, default 10), VLT_BENCH_CLICKS (per round, default 10)
//        VLT_BENCH_LOAD_ENV (KEY=VALUE ... added to the program's environment,
//        to weigh engine settings against their cost in frames and CPU)
import { ELEMENT, READY, feed, launch, mean, pct, post, pageProcess, processCpuMs, signedInDesk, threadCpuMs } from './support/terminal.mjs';

const ROUNDS = Number(process.env.VLT_BENCH_ROUNDS || 3);
const SECONDS = Number(process.env.VLT_BENCH_SECONDS || 10);
const CLICKS = Number(process.env.VLT_BENCH_CLICKS || 10);
const T = { frame: 16.7, echo: 50, busy: 50 };

if (process.env.VLT_SANDBOX !== '1') {
  console.log('desk_load.bench: needs the sandbox (make bench); skipped');
  process.exit(0);
}

const FRAMES = `async (ms) => {
  const out = [];
  let last = await new Promise(requestAnimationFrame);
  const end = last + ms;
  for (;;) {
    const t = await new Promise(requestAnimationFrame);
    out.push(t - last);
    last = t;
    if (t >= end) return out;
  }
}`;

// Frames over `seconds` with the CPU time of both main threads over the same window.
async function window_(p, webPid, seconds) {
  const c0 = { web: threadCpuMs(webPid), prog: threadCpuMs(p.pid), all: processCpuMs(webPid) };
  const t0 = performance.now();
  const frames = await p.run(FRAMES, seconds * 1000);
  const wall = performance.now() - t0;
  return { frames, web: (100 * (threadCpuMs(webPid) - c0.web)) / wall, prog: (100 * (threadCpuMs(p.pid) - c0.prog)) / wall,
    all: (100 * (processCpuMs(webPid) - c0.all)) / wall };
}

// Clicks the third bid of the ladder; answers the time from the click to the
// frame showing its price in the ticket.
async function click(p) {
  await p.run(`async () => {
    window.__echo = null;
    const w = window;
    document.addEventListener('click', (e) => {
      const row = e.target.closest && e.target.closest('[data-panel-body=depth] .brow[data-p]');
      if (!row) return;
      const want = Number(row.dataset.p);
      const t0 = e.timeStamp;
      const look = () => {
        const f = document.querySelector('[data-panel-body=ticket] [data-testid=price]');
        if (f && Number(f.value) === want) w.__echo = performance.now() - t0;
        else requestAnimationFrame(look);
      };
      requestAnimationFrame(look);
    }, { capture: true, once: true });
    return true; }`);
  const els = await p.d.request('POST', p.d.s('/elements'), { using: 'css selector', value: '[data-panel-body=depth] .brow.bid[data-p]' });
  await p.d.request('POST', p.d.s(`/element/${els[Math.min(2, els.length - 1)][ELEMENT]}/click`), {});
  return p.d.waitFor(`() => window.__echo`, { timeoutMs: 5000 });
}

const show = (a) => `mean ${mean(a).toFixed(2)} ms, p99 ${pct(a, 0.99).toFixed(2)} ms, max ${Math.max(...a).toFixed(2)} ms (${a.length})`;

let rc = 0;
let desk, p;
try {
  await post('/__ctl/reset');
  desk = await signedInDesk();
  for (const kv of (process.env.VLT_BENCH_LOAD_ENV || '').split(/\s+/).filter(Boolean)) {
    const i = kv.indexOf('=');
    if (i > 0) desk.env[kv.slice(0, i)] = kv.slice(i + 1);
  }
  if (process.env.VLT_BENCH_LOAD_ENV) console.log(`  program environment adds: ${process.env.VLT_BENCH_LOAD_ENV}`);
  await post('/__ctl/knobs', { market: { frozen: true } });
  p = await launch(desk);
  await p.d.waitFor(READY, { timeoutMs: 60000 });
  await p.run(`async () => { await new Promise((r) => setTimeout(r, 2000)); return true; }`);
  const webPid = pageProcess(p.pid);
  const still = await window_(p, webPid, SECONDS);
  await feed(100, 20);
  await p.run(`async () => { await new Promise((r) => setTimeout(r, 2000)); return true; }`);
  const res = { frames: [], web: [], prog: [], all: [], echoes: [] };
  for (let i = 0; i < ROUNDS; i++) {
    const w = await window_(p, webPid, SECONDS);
    const echoes = [];
    for (let c = 0; c < CLICKS; c++) echoes.push(await click(p));
    console.log(`  round ${i + 1}: frame time p99 ${pct(w.frames, 0.99).toFixed(2)} ms (${w.frames.length} frames), web main thread ${w.web.toFixed(1)}%, ` +
      `program main thread ${w.prog.toFixed(1)}%, web process ${w.all.toFixed(0)}%, input to echo max ${Math.max(...echoes).toFixed(1)} ms`);
    res.frames.push(...w.frames);
    res.web.push(w.web);
    res.prog.push(w.prog);
    res.all.push(w.all);
    res.echoes.push(...echoes);
  }
  const p99 = pct(res.frames, 0.99);
  const echo = Math.max(...res.echoes);
  const busy = Math.max(...res.web);
  console.log(`desk_load.bench: trader workspace, 4 markets x 100 book updates/s, ${ROUNDS} rounds of ${SECONDS} s and ${CLICKS} clicks`);
  console.log(`  markets still: frame time ${show(still.frames)}; web main thread ${still.web.toFixed(1)}%, program ${still.prog.toFixed(1)}%, web process ${still.all.toFixed(0)}%`);
  console.log(`  feed:          frame time ${show(res.frames)}; web main thread ${mean(res.web).toFixed(1)}%, program ${mean(res.prog).toFixed(1)}%, web process ${mean(res.all).toFixed(0)}%`);
  console.log(`  input to echo ${show(res.echoes)}`);
  const rows = [
    ['frame time p99', p99, T.frame, 'ms', (p99 / pct(still.frames, 0.99)).toFixed(2) + 'x still'],
    ['input to echo max', echo, T.echo, 'ms', ''],
    ['web main thread busy (worst round)', busy, T.busy, '%', (busy / Math.max(0.1, still.web)).toFixed(1) + 'x still'],
  ];
  let over = 0;
  for (const [name, v, t, unit, rel] of rows) {
    if (v > t) over++;
    console.log(`  ${name.padEnd(36)} ${v.toFixed(2).padStart(8)} ${unit} (target <= ${t} ${unit})${rel ? '  ' + rel : ''}${v > t ? '  OVER' : ''}`);
  }
  console.log(over ? `desk_load.bench: ${over} target(s) missed` : 'desk_load.bench: all targets met');
} catch (e) {
  console.error(e);
  rc = 1;
} finally {
  await post('/__ctl/reset').catch(() => {});
  await p?.stop();
  await desk?.close();
}
process.exit(rc);
