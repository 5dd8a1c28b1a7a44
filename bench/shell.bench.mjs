// The shell beside a bare WebKitGTK window (build/vlt_bare_webview) in the
// same run, both started and driven the same way through WebKitWebDriver:
//   - first paint: from the process start (a wrapper records it just before
//     exec) to the page's first contentful paint, same web bundle;
//   - small command: a main-thread command through the page bridge against a
//     bare script-message round trip;
//   - 5 MiB answer: vlt_http bringing 5 MiB from the exchange stand-in as
//     bytes, against the bare window fetching the same 5 MiB from its custom
//     scheme, whose handler gets them over HTTPS with libcurl.
// Runs inside the sandbox (make bench).
//   env: VLT_BENCH_ROUNDS (starts of each program), VLT_BENCH_CALLS (small calls per round)
import { chmod, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { Desk } from '../tests/e2e/lib/desk.mjs';
import { Driver, programPath } from '../tests/e2e/lib/webdriver.mjs';

const ROUNDS = Number(process.env.VLT_BENCH_ROUNDS || 5);
const CALLS = Number(process.env.VLT_BENCH_CALLS || 500);
const BIG = 5 * 1024 * 1024;
const BUILD = process.env.BUILD || join(process.cwd(), 'build');

if (process.env.VLT_SANDBOX !== '1') {
  console.log('shell.bench: needs the sandbox (make bench); skipped');
  process.exit(0);
}

const median = (a) => {
  const s = [...a].sort((x, y) => x - y);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const kinds = {
  bare: {
    args: (desk) => [join(BUILD, 'vlt_bare_webview'), '--automation', join(BUILD, 'www')],
    small: `async (n) => { const t = performance.now();
      for (let i = 0; i < n; i++) await window.webkit.messageHandlers.native.postMessage({ cmd: 'ping' });
      return (performance.now() - t) / n; }`,
    big: `async (size) => { const t = performance.now();
      const url = 'https://api.veltra.ee/__test/bytes?size=' + size;
      const b = new Uint8Array(await (await fetch('bare://localhost/fetch?url=' + encodeURIComponent(url))).arrayBuffer());
      if (b.length !== size) throw new Error('short ' + b.length);
      return performance.now() - t; }`,
    memory: `async (size) => { const t = performance.now();
      const b = new Uint8Array(await (await fetch('bare://localhost/bytes?n=' + size)).arrayBuffer());
      if (b.length !== size) throw new Error('short ' + b.length);
      return performance.now() - t; }`,
  },
  shell: {
    args: () => [programPath(), '--automation'],
    small: `async (n) => { const t = performance.now();
      for (let i = 0; i < n; i++) await window.__VLT_IPC__.core.invoke('take_pending_link', {});
      return (performance.now() - t) / n; }`,
    big: `async (size) => { const t = performance.now();
      const req = { id: 'bench-' + Math.random(), method: 'GET', url: 'https://api.veltra.ee/__test/bytes?size=' + size,
        headers: [], bodyB64: null, credentials: false, timeoutMs: 0 };
      const b = await window.__VLT_IPC__.core.invoke('vlt_http', { req });
      if (!(b instanceof Uint8Array) || b.length < size) throw new Error('short answer');
      return performance.now() - t; }`,
  },
};

// Starts one program under its own desk and driver; answers its first-paint
// time from the process start and a function that runs page code in it.
async function start(kind) {
  const desk = await Desk.create();
  const startFile = join(desk.home, 'started-ns');
  const wrapper = join(desk.home, 'start.sh');
  await writeFile(wrapper, `#!/bin/sh\ndate +%s%N > '${startFile}'\nexec "$@"\n`);
  await chmod(wrapper, 0o755);
  const d = await Driver.start({ env: desk.env });
  await d.newSession({ binary: wrapper, args: kinds[kind].args(desk) });
  const paintEpochMs = await d.waitFor(`() => {
    const p = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint');
    return p && performance.timeOrigin + p.startTime; }`);
  const startedMs = Number(BigInt((await readFile(startFile, 'utf8')).trim()) / 1000n) / 1000;
  const run = async (what, arg) => {
    const r = await d.run(kinds[kind][what], arg);
    if (!r.ok) throw new Error(`${kind}: ${r.e}`);
    return r.v;
  };
  const stop = async () => {
    await d.quit();
    await desk.close();
  };
  return { paint: paintEpochMs - startedMs, run, stop };
}

// Each round starts both programs (in alternating order) and then measures
// them in alternating batches, so load from elsewhere on the machine falls
// on both alike.
const results = { bare: [], shell: [] };
// Ratios of measurements taken next to each other in time (shell / bare).
const pairs = { paint: [], small: [], big: [] };
for (let i = 0; i < ROUNDS; i++) {
  const order = i % 2 ? ['shell', 'bare'] : ['bare', 'shell'];
  const p = {};
  for (const kind of order) p[kind] = await start(kind);
  try {
    const rec = { bare: { small: [], big: [], memory: [] }, shell: { small: [], big: [], memory: [] } };
    for (const kind of order) {
      await p[kind].run('small', 50);  // warm-up
      await p[kind].run('big', BIG);
    }
    for (let b = 0; b < 10; b++) {
      for (const kind of order) rec[kind].small.push(await p[kind].run('small', Math.ceil(CALLS / 10)));
    }
    for (let b = 0; b < 5; b++) {
      for (const kind of order) rec[kind].big.push(await p[kind].run('big', BIG));
      rec.bare.memory.push(await p.bare.run('memory', BIG));
    }
    pairs.paint.push(p.shell.paint / p.bare.paint);
    rec.shell.small.forEach((v, j) => pairs.small.push(v / rec.bare.small[j]));
    rec.shell.big.forEach((v, j) => pairs.big.push(v / rec.bare.big[j]));
    for (const kind of order) {
      results[kind].push({ paint: p[kind].paint, small: median(rec[kind].small), big: median(rec[kind].big),
        memory: rec[kind].memory.length ? median(rec[kind].memory) : NaN });
    }
  } finally {
    for (const kind of order) await p[kind].stop();
  }
}
for (const kind of ['bare', 'shell']) {
  console.log(`  ${kind} per start: ` + results[kind].map((r) => `paint ${r.paint.toFixed(0)} ms, small ${r.small.toFixed(3)} ms, ` +
    `5 MiB ${r.big.toFixed(0)} ms`).join('; '));
}
const summary = {};
for (const kind of ['bare', 'shell']) {
  summary[kind] = {};
  for (const k of ['paint', 'small', 'big', 'memory']) summary[kind][k] = median(results[kind].map((r) => r[k]));
}
const rows = [
  ['first paint from process start', 'paint', 'ms', 1.2],
  ['small command round trip', 'small', 'ms', 1.5],
  ['5 MiB binary answer', 'big', 'ms', 1.5],
];
console.log(`shell.bench: medians of ${ROUNDS} starts each; ${CALLS} small calls in 10 batches and 5 answers of 5 MiB per start;
  each ratio is the median of shell/bare over measurements taken side by side`);
let over = 0;
for (const [name, k, unit, target] of rows) {
  const ratio = median(pairs[k]);
  if (ratio > target) over++;
  console.log(`  ${name.padEnd(32)} shell ${summary.shell[k].toFixed(3).padStart(9)} ${unit}  bare ${summary.bare[k]
    .toFixed(3).padStart(9)} ${unit}  ratio ${ratio.toFixed(2)}x (target <= ${target}x)${ratio > target ? '  OVER' : ''}`);
}
console.log(`  (both 5 MiB answers come over HTTPS from the stand-in through a custom scheme; the bare window's own
   scheme answering 5 MiB from memory took ${summary.bare.memory.toFixed(1)} ms)`);
console.log(over ? `shell.bench: ${over} ratio(s) over target` : 'shell.bench: all ratios within target');
