// Frame time of the six-cell chart grid in the real program, signed in
// against the stand-in, beside one bare kit chart (the data layer's chart
// mount, no cell chrome) in the same page and run. The stand-in's prices move
// ten times a second in every market, so each cell's live bar changes ten
// times a second. Rounds alternate grid and bare chart; the grid is hidden
// (its charts pause) while the bare chart runs; the bare chart eases its
// live bar at the same rate as the cells.
// Target: grid frame time p99 at most 16.7 ms; the ratio to the bare chart is shown.
//   env: VLT_BENCH_ROUNDS (rounds of each, default 2), VLT_BENCH_FRAMES (frames per pass, default 600),
//        VLT_BENCH_LIVEFPS (live-bar easing rate of every chart)
import { startShell } from '../tests/e2e/lib/desk.mjs';
import { TEST_USER } from '../tests/exchange/routes/50-identity.mjs';

const ROUNDS = Number(process.env.VLT_BENCH_ROUNDS || 2);
const FRAMES = Number(process.env.VLT_BENCH_FRAMES || 600);
const ROOT = 'https://api.veltra.ee';
const post = async (path, body) => (await fetch(ROOT + path, { method: 'POST', body: JSON.stringify(body ?? {}) })).json();

if (process.env.VLT_SANDBOX !== '1') {
  console.log('chart_grid.bench: needs the sandbox (make bench); skipped');
  process.exit(0);
}

const pct = (a, p) => {
  const s = [...a].sort((x, y) => x - y);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
};
const mean = (a) => a.reduce((x, y) => x + y, 0) / a.length;

const FRAMETIMES = `async (n) => {
  const times = [];
  let last = performance.now();
  for (let f = 0; f < n; f++) {
    await new Promise(requestAnimationFrame);
    const now = performance.now();
    times.push(now - last);
    last = now;
  }
  times.shift();
  return times;
}`;

await post('/__ctl/reset');
const shell = await startShell({ keyring: true });
const d = shell.driver;
// A pass of frames on a loaded machine can outlast the driver's default 30 s.
await d.setTimeouts({ script: 300000 });
const page = async (body, ...args) => {
  const r = await d.run(body, ...args);
  if (!r.ok) throw new Error(r.e);
  return r.v;
};
let feeding = true;
try {
  await d.waitFor(`() => !!(window.VLT_API && window.VLT_HTTP && window.OX)`, { timeoutMs: 20000 });
  await page(`async (email, password) => { await VLT_API.signin({ email, password }); localStorage.setItem('vlt:authed', '1'); location.hash = '#chart'; setTimeout(() => location.reload(), 0); return true; }`, TEST_USER.email, TEST_USER.password);
  await d.waitFor(`() => !!document.querySelector('[data-testid=acct-chip]') && window.OX && OX.list.length > 0 && window.__vltProCharts`, { timeoutMs: 30000 });
  // VLT_BENCH_LIVEFPS: the rate at which charts ease their live bar (the data layer's default otherwise).
  if (process.env.VLT_BENCH_LIVEFPS) await page(`(n) => { window.__tvLiveFps = n; return true; }`, Number(process.env.VLT_BENCH_LIVEFPS));
  await page(`() => { [...document.querySelectorAll('.ws-tab')].find((t) => t.textContent.trim() === 'Charts').click(); return true; }`);
  await d.waitFor(`() => { const cells = __vltProCharts.liveCells().filter((c) => c.cid.startsWith('mc-')); return cells.length === 6 && cells.every((c) => { try { return !c.host.querySelector('.cx-veil') && !!c.host.querySelector('iframe').contentDocument.querySelector('canvas'); } catch { return false; } }); }`, { timeoutMs: 60000 });
  const markets = await page(`() => OX.list.map((v) => ({ rid: v.rid, px: OX.px(v) }))`);

  // Ten price moves a second in every market.
  const feed = (async () => {
    let k = 0;
    while (feeding) {
      const t = Date.now();
      k++;
      await Promise.all(markets.map((m) => post('/__test/market/price', { market: m.rid, price: Number((m.px * (1 + 0.002 * Math.sin(k / 5))).toPrecision(6)) }).catch(() => null)));
      await new Promise((r) => setTimeout(r, Math.max(0, 100 - (Date.now() - t))));
    }
  })();

  const grid = [];
  const bare = [];
  for (let r = 0; r < ROUNDS; r++) {
    grid.push(...(await page(FRAMETIMES, FRAMES)));
    // The bare chart: the desk hidden, one chart of the first market.
    await page(`(rid) => {
      for (const el of document.body.children) if (el.id !== 'bare') { el.dataset.benchDisplay = el.style.display; el.style.display = 'none'; }
      const box = document.createElement('div');
      box.id = 'bare';
      box.style.cssText = 'position:fixed;inset:0;';
      document.body.appendChild(box);
      window.__bare = { ready: false, h: VLT_CHART.mountPro(box, QO.byId(rid), { interval: '15', liveFps: Number(window.__tvLiveFps) || 30, onReady: () => (__bare.ready = true) }) };
      return true;
    }`, markets[0].rid);
    await d.waitFor(`() => __bare.ready`, { timeoutMs: 30000 });
    bare.push(...(await page(FRAMETIMES, FRAMES)));
    await page(`() => {
      __bare.h.destroy();
      document.getElementById('bare').remove();
      for (const el of document.body.children) el.style.display = el.dataset.benchDisplay || '';
      return true;
    }`);
  }
  feeding = false;
  await feed;
  const row = (name, a) => `${name}: mean ${mean(a).toFixed(2)} ms · p50 ${pct(a, 50).toFixed(2)} ms · p99 ${pct(a, 99).toFixed(2)} ms · max ${Math.max(...a).toFixed(1)} ms (${a.length} frames)`;
  console.log(row('six-cell grid', grid));
  console.log(row('one bare kit chart', bare));
  const p99 = pct(grid, 99);
  console.log(`grid p99 / bare p99: ${(p99 / pct(bare, 99)).toFixed(2)} · target grid p99 <= 16.7 ms: ${p99 <= 16.7 ? 'met' : 'missed'}`);
} finally {
  feeding = false;
  await shell.close();
}
