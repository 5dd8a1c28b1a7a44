// Docking in the real program: a bare host draws the work area over the
// page's workspace store, with the live ladder and tape as panels. A panel
// is dragged out of its group with the pointer (WebKitWebDriver actions) and
// floats, another is docked beside the chart; the program is quit and
// started again on the same home, and the floats and the tree come back from
// its storage, the floating ladder live again.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { buildSync } from 'esbuild';
import { Desk } from './lib/desk.mjs';
import { Driver } from './lib/webdriver.mjs';

const inside = process.env.VLT_SANDBOX === '1';
const root = new URL('../..', import.meta.url).pathname;
const CTL = 'https://api.veltra.ee/__ctl';
const ctl = async (path, body) => (await fetch(CTL + path, { method: 'POST', body: JSON.stringify(body) })).json();
const host = () => buildSync({ entryPoints: [join(root, 'tests/e2e/fixtures/work-shell-host.js')], bundle: true, format: 'iife', write: false, logLevel: 'silent' }).outputFiles[0].text;
const SHOW = `(n) => (n.t === 'tabs' ? '[' + n.panels.join(',') + ']' : n.dir + '(' + n.kids.map(SHOWF).join(' ') + ')')`;

describe('docking in the real shell', { skip: !inside && 'runs inside the sandbox' }, () => {
  let desk;
  let d;
  const start = async () => {
    d = await Driver.start({ env: desk.env });
    await d.newSession();
    await d.waitFor(`() => document.readyState === 'complete' && window.OX && window.QO && window.VLT_LIVE`, { timeoutMs: 30000 });
    const r = await d.run(`async () => { ${host()}; return true; }`);
    assert.ok(r.ok, r.e);
    await d.waitFor(`() => window.__work && window.__work.mounted && document.querySelector('#work-host .workarea')`, { timeoutMs: 30000 });
  };
  const state = async () => (await d.run(`async () => { const SHOWF = ${SHOW}; const ws = window.__work.S.current(); return { root: SHOWF(ws.root), floats: ws.floats.map((f) => [f.panel, f.x, f.y, f.w, f.h]) }; }`)).v;
  const rect = async (sel) => (await d.run(`async (s) => { const r = document.querySelector(s).getBoundingClientRect(); return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2), w: r.width, h: r.height, left: r.left, top: r.top }; }`, sel)).v;
  const pointer = (steps) => d.request('POST', d.s('/actions'), { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: steps }] });
  const dragPath = async (from, to, n = 8) => {
    const steps = [{ type: 'pointerMove', duration: 0, x: from.x, y: from.y, origin: 'viewport' }, { type: 'pointerDown', button: 0 }];
    for (let i = 1; i <= n; i++) steps.push({ type: 'pointerMove', duration: 30, x: Math.round(from.x + ((to.x - from.x) * i) / n), y: Math.round(from.y + ((to.y - from.y) * i) / n), origin: 'viewport' });
    steps.push({ type: 'pause', duration: 50 }, { type: 'pointerUp', button: 0 });
    await pointer(steps);
    await d.request('DELETE', d.s('/actions'));
  };
  const shot = async (name) => {
    // Two frames first, so the picture shows the layout drawn.
    await d.run(`async () => { await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); }`);
    if (process.env.VLT_SHOT_DIR) await writeFile(join(process.env.VLT_SHOT_DIR, name), await d.screenshot());
  };

  before(async () => {
    await ctl('/reset', {});
    desk = await Desk.create();
    await start();
  });
  after(async () => {
    await d?.quit();
    await desk?.close();
  });

  test('a panel floated and another docked with the pointer', async () => {
    assert.match((await state()).root, /\[depth,trades\]/);
    // The depth tab dragged into the middle of the chart's body with Shift
    // unheld and no zone: the centre third is a zone, so aim below it.
    const tab = await rect('#work-host .tab[data-panel="depth"]');
    const area = await rect('#work-host .workarea');
    await dragPath(tab, { x: Math.round(area.left + area.w * 0.45), y: Math.round(area.top + area.h * 0.55) });
    await d.waitFor(`() => window.__work.S.current().floats.some((f) => f.panel === 'depth')`);
    // The trades tab onto the right zone of the chart group.
    const t2 = await rect('#work-host .tab[data-panel="trades"]');
    const chart = await rect('#work-host .tgroup:has(.tab[data-panel="chart"])');
    await dragPath(t2, { x: Math.round(chart.left + chart.w * 0.92), y: chart.y });
    await d.waitFor(`() => !!window.__work.D.current().root && JSON.stringify(window.__work.D.current().root).includes('"trades"')`);
    const s = await state();
    assert.match(s.root, /h\(\[chart\] \[trades\]\)/, s.root);
    assert.deepEqual(s.floats.map((f) => f[0]), ['depth']);
    await d.waitFor(`() => document.querySelectorAll('#work-host .floatwin .brow[data-p]').length > 10`, { timeoutMs: 30000 });
    await shot('workarea-shell.png');
  });

  test('after a restart the floats and the tree come back, the ladder live again', async () => {
    const before = await state();
    await d.quit();
    d = null;
    await start();
    assert.deepEqual(await state(), before);
    await d.waitFor(`() => document.querySelectorAll('#work-host .floatwin[data-fpanel="depth"] .brow[data-p]').length > 10`, { timeoutMs: 30000 });
    // Docked back with its header's button (the driver's two clicks are no double-click).
    const btn = await rect('#work-host .floatwin[data-fpanel="depth"] .fhead .tbtn');
    await pointer([{ type: 'pointerMove', duration: 0, x: btn.x, y: btn.y, origin: 'viewport' }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }]);
    await d.waitFor(`() => window.__work.S.current().floats.length === 0`);
    assert.match((await state()).root, /depth/);
  });
});
