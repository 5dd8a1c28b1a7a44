// Memory of the real program and its WebKit processes (web and network; RSS
// and PSS from /proc/<pid>/smaps_rollup) after the signed-in desktop view
// started, and after a long busy feed: all four markets stepping 100 times a
// second with the trader workspace open. Sampled every 5 s; the page's
// garbage collector makes a sawtooth of that, so each minute counts by its
// lowest sample (what the program holds between collections). "After start"
// is the minute after the view is drawn with its chart, before the feed; the
// growth is the last minute's against it, and the slope is fitted over the
// minutes after the second.
// Target: growth of the total PSS <= 30 MB.
// The page engine logs each collection (JSC_logGC), so every minute also
// reports the script heap after the last collection and how many full
// collections ran: growth the script heap does not explain is the engine's
// own memory (or the allocator holding freed pages). Beside the PSS each
// line gives the USS (private memory) and the anonymous memory: other
// programs on the machine that map the same libraries move the PSS (and the
// USS by the library pages they come to share), never the anonymous memory.
// Runs inside the sandbox (make bench).
//   env: VLT_BENCH_SOAK_MIN (minutes of feed, default 30; 0 skips)
//        VLT_BENCH_SOAK_ENV (KEY=VALUE ... added to the program's environment,
//        to weigh engine settings)
//        VLT_BENCH_SOAK_SMAPS (a folder: each process's full smaps is copied
//        there after start and after minutes 1, 2, 5, 10, 15, ..., to see
//        which mappings grow)
import { READY, family, familyMaps, familyMemory, feed, launch, pageProcess, post, signedInDesk, threadCpuMs } from './support/terminal.mjs';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

const MINUTES = Number(process.env.VLT_BENCH_SOAK_MIN ?? 30);
const SMAPS = process.env.VLT_BENCH_SOAK_SMAPS;
const TARGET = 30;

if (process.env.VLT_SANDBOX !== '1') {
  console.log('desk_soak.bench: needs the sandbox (make bench); skipped');
  process.exit(0);
}
if (!(MINUTES > 0)) {
  console.log('desk_soak.bench: VLT_BENCH_SOAK_MIN=0; skipped');
  process.exit(0);
}

// The script heap after the last collection the engine logged, and the
// collections (all, full) logged since `from`, an index into the driver's log.
function heapSince(from) {
  const sizes = [...p.d.log.join('').matchAll(/=> (\d+)kb, p=/g)];
  const text = p.d.log.slice(from).join('');
  const gcs = (text.match(/=> \d+kb, p=/g) || []).length;
  const full = (text.match(/=> FullCollection/g) || []).length;
  return { kb: sizes.length ? Number(sizes[sizes.length - 1][1]) : NaN, gcs, full };
}
const fmtHeap = (h) => `script heap ${(h.kb / 1024).toFixed(1)} MB after the last of ${h.gcs} collections (${h.full} full)`;

// Where each process's memory lies (PSS by kind of mapping, MB).
const fmtMaps = (by) => Object.entries(by).map(([k, v]) => `${k} ` +
  Object.entries(v).filter(([n]) => n !== 'sum').map(([n, x]) => `${n} ${x.toFixed(1)}`).join(' ')).join('; ');

const fmt = (m) => `PSS ${m.total.pss.toFixed(1)} MB, RSS ${m.total.rss.toFixed(1)} MB, USS ${m.total.uss.toFixed(1)} MB, anon ${m.total.anon.toFixed(1)} MB (PSS/RSS/USS/anon ` +
  Object.entries(m.by).map(([k, v]) => `${k} ${v.pss.toFixed(1)}/${v.rss.toFixed(1)}/${v.uss.toFixed(1)}/${v.anon.toFixed(1)}`).join(', ') + ')';

// Least-squares slope of [x, y] points.
const slope = (pts) => {
  const n = pts.length;
  if (n < 2) return NaN;
  const mx = pts.reduce((s, [x]) => s + x, 0) / n;
  const my = pts.reduce((s, [, y]) => s + y, 0) / n;
  const num = pts.reduce((s, [x, y]) => s + (x - mx) * (y - my), 0);
  const den = pts.reduce((s, [x]) => s + (x - mx) ** 2, 0);
  return num / den;
};

// Copies the smaps of the program's family as <kind>-<pid>.<label>.smaps.
function keepSmaps(label) {
  if (!SMAPS) return;
  mkdirSync(SMAPS, { recursive: true });
  for (const { pid, kind } of family(p.pid)) {
    // /proc files report no size, so they are read rather than copied.
    try { writeFileSync(join(SMAPS, `${kind}-${pid}.${label}.smaps`), readFileSync(`/proc/${pid}/smaps`)); } catch { /* gone */ }
  }
}

let rc = 0;
let desk, p;
const CHART = `() => { const f = document.querySelector('[data-panel-body=chart] iframe'); try { return !!(f && f.contentDocument.querySelector('canvas')); } catch { return false; } }`;
// Frames the page draws in a second, and whether its ladder changed meanwhile.
const LIVE = `async () => {
  const ladder = () => (document.querySelector('[data-panel-body=depth]') || {}).textContent || '';
  const before = ladder();
  let frames = 0;
  const end = performance.now() + 1000;
  await new Promise((done) => { const f = (t) => { frames++; if (t < end) requestAnimationFrame(f); else done(); }; requestAnimationFrame(f); });
  return { frames, moved: ladder() !== before };
}`;
// The lowest total PSS over a minute of samples, with that sample, where its
// memory lies, and the share of the minute the page's main thread was busy.
async function minute() {
  let low = null;
  const page = pageProcess(p.pid);
  const cpu0 = page ? threadCpuMs(page) : 0;
  const t0 = Date.now();
  const end = t0 + 60000;
  while (Date.now() < end) {
    const m = familyMemory(p.pid);
    if (!low || m.total.pss < low.total.pss) low = { ...m, maps: familyMaps(p.pid) };
    await sleep(5000);
  }
  let busy = NaN;
  try { if (page) busy = (threadCpuMs(page) - cpu0) / (Date.now() - t0); } catch { /* gone */ }
  low.busy = busy;
  return low;
}
try {
  await post('/__ctl/reset');
  desk = await signedInDesk();
  desk.env.JSC_logGC = '1';
  for (const kv of (process.env.VLT_BENCH_SOAK_ENV || '').split(/\s+/).filter(Boolean)) {
    const i = kv.indexOf('=');
    if (i > 0) desk.env[kv.slice(0, i)] = kv.slice(i + 1);
  }
  if (process.env.VLT_BENCH_SOAK_ENV) console.log(`  program environment adds: ${process.env.VLT_BENCH_SOAK_ENV}`);
  await post('/__ctl/knobs', { market: { frozen: true } });
  p = await launch(desk);
  await p.d.waitFor(READY, { timeoutMs: 60000 });
  await p.d.waitFor(CHART, { timeoutMs: 60000 });
  await sleep(15000);
  let mark = p.d.log.length;
  const start = await minute();
  console.log(`  after start (lowest of a minute): ${fmt(start)}; ${fmtHeap(heapSince(0))}`);
  console.log(`    by mapping: ${fmtMaps(start.maps)}`);
  keepSmaps('start');
  await feed(100, 20);
  const samples = [];
  for (let m = 1; m <= MINUTES; m++) {
    const s = await minute();
    // The page must still be live: its ladder keeps the book, draws frames
    // and moves with the feed.
    await p.d.waitFor(READY, { timeoutMs: 30000 });
    s.live = await p.run(LIVE).catch(() => ({ frames: NaN, moved: false }));
    samples.push([m, s]);
    const h = heapSince(mark);
    mark = p.d.log.length;
    console.log(`  ${String(m).padStart(3)} min of feed: ${fmt(s)}; ${fmtHeap(h)}; page main thread ${(s.busy * 100).toFixed(0)}% busy, ` +
      `${s.live.frames} frames in a second, ladder ${s.live.moved ? 'moving' : 'STILL'}`);
    if (m === 1 || m % 5 === 0 || m === MINUTES) console.log(`    by mapping: ${fmtMaps(s.maps)}`);
    if (m <= 2 || m % 5 === 0) keepSmaps(`m${String(m).padStart(2, '0')}`);
  }
  const end = samples[samples.length - 1][1];
  const growth = { pss: end.total.pss - start.total.pss, rss: end.total.rss - start.total.rss, uss: end.total.uss - start.total.uss, anon: end.total.anon - start.total.anon };
  const tail = samples.filter(([m]) => m > 2 || MINUTES <= 3);
  const perMin = {};
  for (const k of ['pss', 'rss', 'uss', 'anon']) perMin[k] = slope(tail.map(([m, s]) => [m, s.total[k]]));
  console.log(`desk_soak.bench: ${MINUTES} min of 4 markets x 100 book updates/s, trader workspace open`);
  console.log(`  growth PSS ${growth.pss.toFixed(1)} MB (target <= ${TARGET} MB)${growth.pss > TARGET ? '  OVER' : ''}; RSS ${growth.rss.toFixed(1)} MB; USS ${growth.uss.toFixed(1)} MB; anon ${growth.anon.toFixed(1)} MB; ` +
    `of which the first minute of feed ${(samples[0][1].total.pss - start.total.pss).toFixed(1)} MB PSS`);
  // The page at work holds more than the idle page the start is measured
  // on (the script heap between collections, the engine's caches): what
  // comes after that step is what a long session adds.
  const settled = samples.find(([m]) => m === 2);
  if (settled && MINUTES > 2) {
    const g = (k) => (end.total[k] - settled[1].total[k]).toFixed(1);
    console.log(`  growth after minute 2 of feed: PSS ${g('pss')} MB, RSS ${g('rss')} MB, USS ${g('uss')} MB, anon ${g('anon')} MB`);
  }
  console.log(`  slope after minute 2: PSS ${perMin.pss.toFixed(2)} MB/min, RSS ${perMin.rss.toFixed(2)} MB/min, USS ${perMin.uss.toFixed(2)} MB/min, anon ${perMin.anon.toFixed(2)} MB/min` +
    (MINUTES < 30 ? `; at that slope 30 min would add about ${(growth.pss + perMin.pss * (30 - MINUTES)).toFixed(1)} MB PSS` : ''));
  console.log(growth.pss > TARGET ? 'desk_soak.bench: growth over target' : 'desk_soak.bench: growth within target');
} catch (e) {
  console.error(e);
  rc = 1;
} finally {
  await post('/__ctl/reset').catch(() => {});
  await p?.stop();
  await desk?.close();
}
process.exit(rc);
