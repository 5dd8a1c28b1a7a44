// From process start to the desktop view interactive with live prices, in
// the real program whose keychain already holds a signed-in session, beside a
// bare WebKitGTK window's first paint (build/vlt_bare_webview, same web
// bundle) in the same run. Both are started the same way through
// WebKitWebDriver behind a wrapper that takes the time just before exec.
//   - bare: the page's first contentful paint;
//   - terminal, drawn: the first frame with the trader workspace, the account
//     chip, the ladder holding the market socket's book and the ticket's size
//     field (a watcher in the page checks each frame from the moment the
//     driver first reaches it);
//   - terminal, interactive: a key typed through the driver into the size
//     field as soon as it is drawn; the drawn time plus the time from that
//     key's event to the frame that shows it (the driver's own delay in
//     sending the key is shown apart, as "with the driver's delay").
// Target: interactive / bare first paint <= 3x (median of pairs started side by side).
// Runs inside the sandbox (make bench).
//   env: VLT_BENCH_ROUNDS (starts of each, default 5)
import { join } from 'node:path';
import { ELEMENT, READY, launch, median, post, signedInDesk } from './support/terminal.mjs';
import { Desk } from '../tests/e2e/lib/desk.mjs';

const ROUNDS = Number(process.env.VLT_BENCH_ROUNDS || 5);
const TARGET = 3;
const BUILD = process.env.BUILD || join(process.cwd(), 'build');

if (process.env.VLT_SANDBOX !== '1') {
  console.log('desk_start.bench: needs the sandbox (make bench); skipped');
  process.exit(0);
}

// Installed by the first script the driver runs in the page (again after a
// navigation): each frame checks READY and keeps the first frame's time.
const WATCH = `() => {
  if (!window.__bw) {
    const ready = ${READY};
    const w = (window.__bw = { drawn: 0, key: 0, echo: 0 });
    const tick = () => {
      if (!w.drawn && ready()) w.drawn = performance.timeOrigin + performance.now();
      if (!w.drawn) requestAnimationFrame(tick);
    };
    tick();
    document.addEventListener('keydown', (e) => { if (!w.key) w.key = performance.timeOrigin + e.timeStamp; }, true);
    document.addEventListener('input', (e) => {
      if (e.target && e.target.dataset && e.target.dataset.testid === 'size' && !w.echo) {
        requestAnimationFrame(() => { if (String(e.target.value).includes('7')) w.echo = performance.timeOrigin + performance.now(); });
      }
    }, true);
  }
  return window.__bw.drawn;
}`;

async function bare() {
  const desk = await Desk.create();
  const p = await launch(desk, [join(BUILD, 'vlt_bare_webview'), '--automation', join(BUILD, 'www')]);
  try {
    const paint = await p.d.waitFor(`() => {
      const e = performance.getEntriesByType('paint').find((x) => x.name === 'first-contentful-paint');
      return e && performance.timeOrigin + e.startTime; }`, { timeoutMs: 30000, intervalMs: 20 });
    return paint - p.startedMs;
  } finally {
    await p.stop();
    await desk.close();
  }
}

async function terminal(desk) {
  const p = await launch(desk);
  try {
    const drawn = await p.d.waitFor(WATCH, { timeoutMs: 60000, intervalMs: 20 });
    const [el] = await p.d.request('POST', p.d.s('/elements'), { using: 'css selector', value: '[data-panel-body=ticket] [data-testid=size]' });
    await p.d.request('POST', p.d.s(`/element/${el[ELEMENT]}/clear`), {});
    await p.d.request('POST', p.d.s(`/element/${el[ELEMENT]}/value`), { text: '7' });
    const echo = await p.d.waitFor(`() => window.__bw && window.__bw.echo && [window.__bw.key, window.__bw.echo]`, { timeoutMs: 10000, intervalMs: 20 });
    // The driver takes a while to send the key once it saw the view drawn;
    // that wait is the driver's, so the key's own answer time is added to the drawn time.
    return { drawn: drawn - p.startedMs, interactive: drawn - p.startedMs + (echo[1] - echo[0]), raw: echo[1] - p.startedMs };
  } finally {
    await p.stop();
  }
}

let rc = 0;
let desk;
try {
  await post('/__ctl/reset');
  desk = await signedInDesk();
  const rows = [];
  for (let i = 0; i < ROUNDS; i++) {
    const r = {};
    for (const k of i % 2 ? ['terminal', 'bare'] : ['bare', 'terminal']) {
      if (k === 'bare') r.bare = await bare();
      else Object.assign(r, await terminal(desk));
    }
    rows.push(r);
    console.log(`  start ${i + 1}: bare first paint ${r.bare.toFixed(0)} ms; terminal drawn and live ${r.drawn.toFixed(0)} ms, interactive ${r.interactive.toFixed(0)} ms (with the driver's delay ${r.raw.toFixed(0)} ms); ratio ${(r.interactive / r.bare).toFixed(2)}x`);
  }
  const ratio = median(rows.map((r) => r.interactive / r.bare));
  console.log(`desk_start.bench: medians of ${ROUNDS} starts each, signed-in session in the keychain`);
  console.log(`  bare web view first paint          ${median(rows.map((r) => r.bare)).toFixed(0).padStart(6)} ms`);
  console.log(`  desktop view drawn with live book  ${median(rows.map((r) => r.drawn)).toFixed(0).padStart(6)} ms  ratio ${median(rows.map((r) => r.drawn / r.bare)).toFixed(2)}x`);
  console.log(`  desktop view answering a key       ${median(rows.map((r) => r.interactive)).toFixed(0).padStart(6)} ms  ratio ${ratio.toFixed(2)}x (target <= ${TARGET}x)${ratio > TARGET ? '  OVER' : ''}`);
  console.log(ratio > TARGET ? 'desk_start.bench: ratio over target' : 'desk_start.bench: ratio within target');
} catch (e) {
  console.error(e);
  rc = 1;
} finally {
  await desk?.close();
  await post('/__ctl/reset').catch(() => {});
}
process.exit(rc);
