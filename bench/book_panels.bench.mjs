// The order-book ladder and the trade tape in the real program, against a
// bare drawing of the same book and trades as plain rows in the same page
// and run. The stand-in paces one market (btcusdt-perp) at 100 book
// increments and about 20 trades a second (streams knob "pace"); the other
// markets hold still. Measured per round, alternating bare and ladder:
//   - frame intervals (requestAnimationFrame) while the book streams;
//   - the cost of each redraw: the views' templates, render, and the style
//     and layout forced at its end (the ladder redraws at most every 120 ms,
//     the bare rows every frame with a change);
//   - input to echo: WebKitWebDriver clicks a price; from the click's input
//     time to the first frame after the price was picked for the ticket.
// Targets: ladder frame interval p99 <= 16.7 ms and echo <= 50 ms.
// Two more baselines tell the page's pacing from the drawing's: "idle", the
// same page and stream with neither drawn, and "still", nothing drawn and
// no stream (once, before the rounds).
// Runs inside the sandbox (make bench).
//   env: VLT_BENCH_ROUNDS (default 3), VLT_BENCH_SECONDS (per measure, default 5), VLT_BENCH_CLICKS (default 15),
//        VLT_BENCH_PROGRAM_ENV (JSON object of variables for the program, e.g. '{"WEBKIT_DISABLE_COMPOSITING_MODE":"1"}'),
//        VLT_BENCH_ALONE=1 (the terminal under the panels is taken out of the page: their own cost alone)
import { Desk } from '../tests/e2e/lib/desk.mjs';
import { Driver } from '../tests/e2e/lib/webdriver.mjs';
import { hostScript } from '../tests/e2e/lib/book_host.mjs';

const ROUNDS = Number(process.env.VLT_BENCH_ROUNDS || 3);
const SECONDS = Number(process.env.VLT_BENCH_SECONDS || 5);
const CLICKS = Number(process.env.VLT_BENCH_CLICKS || 15);
const FRAME_TARGET = 16.7;
const ECHO_TARGET = 50;

if (process.env.VLT_SANDBOX !== '1') {
  console.log('book_panels.bench: needs the sandbox (make bench); skipped');
  process.exit(0);
}

const CTL = 'https://api.veltra.ee/__ctl';
const ctl = async (path, body) => (await fetch(CTL + path, { method: 'POST', body: JSON.stringify(body) })).json();
const pct = (a, q) => (a.length ? [...a].sort((x, y) => x - y)[Math.min(a.length - 1, Math.floor(a.length * q))] : NaN);
const mean = (a) => a.reduce((x, y) => x + y, 0) / (a.length || 1);
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

const PACE = { market: 'btcusdt-perp', book: 100, trades: 20 };
const extraEnv = JSON.parse(process.env.VLT_BENCH_PROGRAM_ENV || '{}');
await ctl('/reset', {});
await ctl('/knobs', { market: { frozen: true } });
const desk = await Desk.create();
if (Object.keys(extraEnv).length) console.log('program env: ' + JSON.stringify(extraEnv));
const d = await Driver.start({ env: { ...desk.env, ...extraEnv } });
let rc = 0;
try {
  await d.newSession();
  await d.waitFor(`() => document.readyState === 'complete' && window.OX && window.QO && window.VLT_LIVE`, { timeoutMs: 30000 });
  const r = await d.run(`async () => { ${hostScript()}; return true; }`);
  if (!r.ok) throw new Error(r.e);
  if (process.env.VLT_BENCH_ALONE === '1') {
    console.log('the terminal under the panels taken out of the page');
    await d.run(`async () => { document.getElementById('app').style.display = 'none'; return true; }`);
  }
  await d.waitFor(`() => window.__host.mounted && document.querySelectorAll('#book-host .brow[data-p]').length > 20`, { timeoutMs: 30000 });

  const run = async (src, ...args) => {
    const x = await d.run(src, ...args);
    if (!x.ok) throw new Error(x.e);
    return x.v;
  };
  const blank = () => ({ frames: [], draws: [], parts: [], echoes: [], rates: [] });
  const res = { still: blank(), idle: blank(), bare: blank(), ladder: blank() };
  const settle = (m) => run(`async (m) => { window.__host.show(m); await new Promise((r) => setTimeout(r, 600)); window.__host.show(m); }`, m);
  await settle('idle');
  res.still.frames.push(...(await run(`async (ms) => window.__host.measure(ms)`, SECONDS * 1000)));
  await ctl('/knobs', { streams: { pace: PACE } });
  for (let i = 0; i < ROUNDS; i++) {
    for (const mode of i % 2 ? ['ladder', 'bare', 'idle'] : ['idle', 'bare', 'ladder']) {
      await settle(mode);
      const t0 = Date.now();
      const frames = await run(`async (ms) => window.__host.measure(ms)`, SECONDS * 1000);
      const secs = (Date.now() - t0) / 1000;
      const counts = await run(`async () => ({ books: window.__host.books, trades: window.__host.trades, draws: window.__host.draws.slice(), parts: window.__host.parts.slice() })`);
      if (mode === 'idle') {
        res.idle.frames.push(...frames);
        res.idle.rates.push([counts.books / secs, counts.trades / secs]);
        continue;
      }
      // Clicks on the third bid row through the driver: real input events.
      const sel = mode === 'ladder' ? '#book-host .ladder .brow.bid[data-p]' : '#book-host .bare-row[data-p]:not([data-p=""])';
      for (let c = 0; c < CLICKS; c++) {
        const els = await d.request('POST', d.s('/elements'), { using: 'css selector', value: sel });
        const el = els[Math.min(els.length - 1, mode === 'ladder' ? 2 : 27)];
        const before = await run(`async () => window.__host.echoes.length`);
        try {
          await d.request('POST', d.s(`/element/${el[ELEMENT]}/click`), {});
        } catch (e) {
          const info = await run(`async (s, k) => { const e = document.querySelectorAll(s)[k]; const r = e.getBoundingClientRect(); const h = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2); return { mode: window.__host.mode, n: document.querySelectorAll(s).length, r: [r.x, r.y, r.width, r.height], hit: h && (h.id || h.className || h.tagName), vw: innerWidth, vh: innerHeight }; }`, sel, Math.min(els.length - 1, mode === 'ladder' ? 2 : 27));
          throw new Error('click failed: ' + JSON.stringify(info));
        }
        await d.waitFor(`() => window.__host.echoes.length > ${before}`, { timeoutMs: 5000 });
      }
      const echoes = await run(`async () => window.__host.echoes.slice()`);
      res[mode].frames.push(...frames);
      res[mode].draws.push(...counts.draws);
      res[mode].parts.push(...counts.parts);
      res[mode].echoes.push(...echoes);
      res[mode].rates.push([counts.books / secs, counts.trades / secs]);
    }
  }
  const show = (name, a) => `${name} mean ${mean(a).toFixed(2)} ms, p50 ${pct(a, 0.5).toFixed(2)} ms, p99 ${pct(a, 0.99).toFixed(2)} ms, max ${Math.max(...a).toFixed(2)} ms (${a.length})`;
  console.log('still page (no stream, nothing drawn):');
  console.log(`  ${show('frame interval', res.still.frames)}`);
  const NAMES = { idle: 'idle page (stream, nothing drawn)', bare: 'bare rows', ladder: 'ladder+tape' };
  for (const mode of ['idle', 'bare', 'ladder']) {
    const x = res[mode];
    const rate = x.rates.reduce((s, [b, t]) => [s[0] + b / x.rates.length, s[1] + t / x.rates.length], [0, 0]);
    console.log(`${NAMES[mode]}: ${rate[0].toFixed(0)} book updates/s, ${rate[1].toFixed(0)} trade messages/s`);
    console.log(`  ${show('frame interval', x.frames)}`);
    if (mode === 'idle') continue;
    console.log(`  ${show('redraw cost', x.draws)}`);
    const part = (k) => mean(x.parts.map((p) => p[k])).toFixed(2);
    console.log(`  redraw split (means): templates ${part(0)} ms, commit ${part(1)} ms, style ${part(2)} ms, layout ${part(3)} ms`);
    console.log(`  ${show('input to echo', x.echoes)}`);
  }
  const L = res.ladder;
  const B = res.bare;
  const I = res.idle;
  console.log(`ratio ladder/bare: frame interval p99 ${(pct(L.frames, 0.99) / pct(B.frames, 0.99)).toFixed(3)}, redraw cost mean ${(mean(L.draws) / mean(B.draws)).toFixed(2)}, echo p99 ${(pct(L.echoes, 0.99) / pct(B.echoes, 0.99)).toFixed(3)}`);
  console.log(`ratio ladder/idle: frame interval p99 ${(pct(L.frames, 0.99) / pct(I.frames, 0.99)).toFixed(3)}; idle/still p99 ${(pct(I.frames, 0.99) / pct(res.still.frames, 0.99)).toFixed(3)}`);
  const okFrames = pct(L.frames, 0.99) <= FRAME_TARGET;
  const okEcho = Math.max(...L.echoes) <= ECHO_TARGET;
  console.log(`targets: ladder frame interval p99 ${pct(L.frames, 0.99).toFixed(2)} ms (<= ${FRAME_TARGET}) ${okFrames ? 'met' : 'missed'}; input to echo max ${Math.max(...L.echoes).toFixed(2)} ms (<= ${ECHO_TARGET}) ${okEcho ? 'met' : 'missed'}`);
  if (!okFrames || !okEcho) console.log('book_panels.bench: target missed');
} catch (e) {
  console.error(e);
  rc = 1;
} finally {
  await ctl('/reset', {});
  await d.quit();
  await desk.close();
}
process.exit(rc);
