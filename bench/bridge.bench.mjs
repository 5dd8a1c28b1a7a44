// Bridged fetch in the real program against the web view's own fetch of the
// same URLs, in the same run and the same page: 1,000 sequential and 100
// parallel small answers and 20 answers of 5 MiB from the exchange stand-in,
// on warm connections (best of the rounds), and the first burst of 100
// parallel requests of each side, which opens its connections. A third
// column runs the shell's `vlt_http` command straight from the page, without
// the boot script, so the script's own cost shows as bridge/invoke.
// The own fetch is that of a blank frame of the page (the bridge lives in the
// top document only) and reads answers that allow any origin. Prints each
// figure and the ratio bridge / own against its target. Runs once with the
// stand-in offering HTTP/2 (both sides multiplex) and once with HTTP/1.1 only,
// each in a fresh program. Runs inside the sandbox (make bench).
//   env: VLT_BENCH_ROUNDS (default 3; the best round of each counts)
import { existsSync } from 'node:fs';
import { Desk } from '../tests/e2e/lib/desk.mjs';
import { Driver, programPath } from '../tests/e2e/lib/webdriver.mjs';

const ROUNDS = Number(process.env.VLT_BENCH_ROUNDS || 3);
if (process.env.VLT_SANDBOX !== '1') {
  console.log('bridge.bench: needs the sandbox (make bench); skipped');
  process.exit(0);
}
if (!existsSync(programPath())) {
  console.log('bridge.bench: needs the built program; skipped');
  process.exit(0);
}

// One measurement in the page: [sequential small, parallel small, big, first
// parallel burst] in ms.
const measure = `async (which) => {
  const frame = document.getElementById('bench-frame') || document.body.appendChild(Object.assign(document.createElement('iframe'), { id: 'bench-frame' }));
  // "invoke": the shell's command alone, without this page script, to tell its cost apart.
  let n = 0;
  const invoke = async (url) => {
    const bytes = await window.__VLT_IPC__.core.invoke('vlt_http', { req: { id: 'bench-' + ++n, method: 'GET', url, headers: [], bodyB64: null, credentials: false, timeoutMs: 0 } });
    const head = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (bytes[3] << 24);
    return { status: JSON.parse(new TextDecoder().decode(bytes.subarray(4, 4 + head))).status, arrayBuffer: async () => bytes.subarray(4 + head) };
  };
  const f = which === 'bridge' ? window.fetch : which === 'invoke' ? invoke : frame.contentWindow.fetch.bind(frame.contentWindow);
  const small = 'https://api.veltra.ee/__bridge/small';
  const big = 'https://api.veltra.ee/__bridge/big?size=' + 5 * 1024 * 1024;
  const get = async (url) => {
    const r = await f(url, { cache: 'no-store' });
    const b = await r.arrayBuffer();
    if (r.status !== 200 || !b.byteLength) throw new Error(which + ': bad answer ' + r.status);
    return b.byteLength;
  };
  // The first burst of a side opens its connections; it is timed apart.
  let t = performance.now();
  await Promise.all(Array.from({ length: 100 }, () => get(small)));
  const cold = performance.now() - t;
  t = performance.now();
  for (let i = 0; i < 1000; i++) await get(small);
  const seq = performance.now() - t;
  t = performance.now();
  await Promise.all(Array.from({ length: 100 }, () => get(small)));
  const par = performance.now() - t;
  t = performance.now();
  for (let i = 0; i < 20; i++) if ((await get(big)) !== 5 * 1024 * 1024) throw new Error(which + ': short body');
  const large = performance.now() - t;
  return [seq, par, large, cold];
}`;

// New connections of the stand-in speak HTTP/1.1 only while set.
const knobHttp1 = async (on) => {
  const r = await fetch('https://api.veltra.ee/__ctl/knobs', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ http1: on ? true : null }) });
  if (!r.ok) throw new Error('knobs: ' + r.status);
};

// Target ratios bridge / own.
const rows = [
  ['1,000 sequential small', 1000, 1.5],
  ['100 parallel small', 100, 2],
  ['20 x 5 MiB', 20, 1.5],
  ['100 parallel, new connections', 100, 2],
];

async function run(protocol) {
  await knobHttp1(protocol === 'HTTP/1.1');
  const desk = await Desk.create({ bus: false });
  desk.env.DBUS_SESSION_BUS_ADDRESS = process.env.DBUS_SESSION_BUS_ADDRESS;
  const d = await Driver.start({ env: desk.env });
  let missed = 0;
  try {
    await d.newSession();
    await d.setTimeouts({ script: 600000 });
    await d.waitFor(`() => document.readyState === 'complete' && !!window.Capacitor`);
    const best = { own: [Infinity, Infinity, Infinity], bridge: [Infinity, Infinity, Infinity], invoke: [Infinity, Infinity, Infinity] };
    const cold = {};
    for (let round = 0; round < ROUNDS; round++) {
      // Alternate the order so neither side always runs on a warmer process.
      for (const which of round % 2 ? ['invoke', 'bridge', 'own'] : ['own', 'bridge', 'invoke']) {
        const r = await d.run(measure, which);
        if (!r.ok) throw new Error(r.e);
        best[which] = best[which].map((v, i) => Math.min(v, r.v[i]));
        if (round === 0) cold[which] = r.v[3];
      }
    }
    const ms = (v, n) => `${v.toFixed(0).padStart(6)} ms (${(v / n).toFixed(2)} each)`;
    console.log(`-- ${protocol}`);
    rows.forEach(([name, n, target], i) => {
      const own = i < 3 ? best.own[i] : cold.own;
      const bridge = i < 3 ? best.bridge[i] : cold.bridge;
      const inv = i < 3 ? best.invoke[i] : cold.invoke;
      const ratio = bridge / own;
      if (ratio > target) missed++;
      console.log(`${name.padEnd(30)} own ${ms(own, n)}  bridge ${ms(bridge, n)}  invoke alone ${ms(inv, n)}  ` +
        `ratio bridge/own ${ratio.toFixed(2)} (target <= ${target}: ${ratio <= target ? 'met' : 'MISSED'})  bridge/invoke ${(bridge / inv).toFixed(2)}`);
    });
  } finally {
    await d.quit();
    await desk.close();
  }
  return missed;
}

let rc = 0;
try {
  for (const protocol of ['HTTP/2', 'HTTP/1.1']) await run(protocol);
} catch (e) {
  console.error('bridge.bench:', e.message);
  rc = 1;
} finally {
  await knobHttp1(false).catch(() => {});
}
process.exit(rc);
