// Docking in the real program's desktop view against the stand-in: the
// trader workspace's ladder and tape are live; a real pointer click on a
// ladder price picks it; the ladder's tab is dragged out of its group and
// floats, the tape's tab is dropped on the chart group's right zone; a
// closed tab comes back with the toast's Undo; the program is quit and
// started again on the same home, and the float and the tree come back from
// its storage, the floating ladder live again.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { Desk } from './lib/desk.mjs';
import { Driver } from './lib/webdriver.mjs';

const inside = process.env.VLT_SANDBOX === '1';
const API = 'https://api.veltra.ee';
const post = async (path, body) => (await fetch(API + path, { method: 'POST', body: JSON.stringify(body ?? {}) })).json();
const SHOW = `(n) => (n.t === 'tabs' ? '[' + n.panels.join(',') + ']' : n.dir + '(' + n.kids.map(SHOWF).join(' ') + ')')`;
const W = '.desk-work .workarea';
const shots = process.env.VLT_RESULTS || join(process.cwd(), 'build', 'test-results');

describe('docking in the desktop view of the real shell', { skip: !inside && 'runs inside the sandbox' }, () => {
  let desk;
  let d;
  const page = async (body, ...args) => {
    const r = await d.run(body, ...args);
    assert.ok(r.ok, r.e);
    return r.v;
  };
  // Signed out, the desktop view opens for a screen in the address.
  const start = async () => {
    d = await Driver.start({ env: desk.env });
    await d.newSession();
    await d.waitFor(`() => document.readyState === 'complete' && window.OX && window.QO && window.VLT_LIVE`, { timeoutMs: 30000 });
    await page(`async () => { if (location.hash !== '#chart') location.hash = '#chart'; return true; }`);
    await d.waitFor(`() => !!document.querySelector('${W} .tgroup') && !!window.__vltProArr && !!(window.OX && OX.activeSym)`, { timeoutMs: 30000 });
  };
  const state = async () => page(`async () => {
    const SHOWF = ${SHOW};
    const s = JSON.parse(localStorage.getItem('vlt.pro2.layouts.v2'));
    const ws = s.list.find((w) => w.id === s.active);
    return { root: SHOWF(ws.root), floats: (ws.floats || []).map((f) => [f.panel, f.x, f.y, f.w, f.h]) };
  }`);
  const rect = async (sel) => page(`async (s) => { const r = document.querySelector(s).getBoundingClientRect(); return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2), w: r.width, h: r.height, left: r.left, top: r.top }; }`, sel);
  const pointer = async (steps) => {
    await d.request('POST', d.s('/actions'), { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: steps }] });
    await d.request('DELETE', d.s('/actions'));
  };
  const click = (at) => pointer([{ type: 'pointerMove', duration: 0, x: at.x, y: at.y, origin: 'viewport' }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }]);
  const dragPath = async (from, to, n = 8) => {
    const steps = [{ type: 'pointerMove', duration: 0, x: from.x, y: from.y, origin: 'viewport' }, { type: 'pointerDown', button: 0 }];
    for (let i = 1; i <= n; i++) steps.push({ type: 'pointerMove', duration: 30, x: Math.round(from.x + ((to.x - from.x) * i) / n), y: Math.round(from.y + ((to.y - from.y) * i) / n), origin: 'viewport' });
    steps.push({ type: 'pause', duration: 50 }, { type: 'pointerUp', button: 0 });
    await pointer(steps);
  };
  const shot = async (name) => {
    // Two frames first, so the picture shows the layout drawn.
    await d.run(`async () => { await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); }`);
    await writeFile(join(shots, name), await d.screenshot());
  };
  const tab = (p) => `${W} .thead .tab[data-tab="${p}"]`;

  before(async () => {
    await post('/__ctl/reset');
    // The market moves only when the suite moves it.
    await post('/__ctl/knobs', { market: { frozen: true } });
    await mkdir(shots, { recursive: true });
    desk = await Desk.create();
    await start();
  });
  after(async () => {
    await post('/__ctl/reset');
    await d?.quit();
    await desk?.close();
  });

  test('the ladder and the tape of the active market are live, a clicked price is picked', async () => {
    const rid = await page(`async () => OX.sym[OX.activeSym].rid`);
    await d.waitFor(`() => document.querySelectorAll('${W} [data-panel-body=depth] .brow[data-p]').length > 10`, { timeoutMs: 30000 });
    const moved = await post('/__test/market/price', { market: rid, price: 97000 });
    await d.waitFor(`() => { const a = [...document.querySelectorAll('${W} [data-panel-body=depth] .brow.ask[data-p]')].pop(); return !!a && Number(a.dataset.p) === ${moved.bestAsk[0]}; }`, { timeoutMs: 15000 });
    // The book keeps moving: the row under the pointer at the press is the one to compare.
    await page(`async () => {
      window.__picks = [];
      addEventListener('vlt:price-pick', (e) => window.__picks.push({ ...e.detail, under: window.__under }));
      addEventListener('pointerdown', (e) => { const r = e.target.closest && e.target.closest('.brow[data-p]'); window.__under = r ? Number(r.dataset.p) : null; }, true);
      return true;
    }`);
    // Centred on the spread in its next frame: a bid row in sight.
    const SEEN = `(x) => { const b = document.querySelector('${W} [data-panel-body=depth] .bscroll').getBoundingClientRect(); const q = x.getBoundingClientRect(); return q.top >= b.top && q.bottom <= b.bottom; }`;
    await d.waitFor(`() => [...document.querySelectorAll('${W} [data-panel-body=depth] .brow.bid[data-p]')].some(${SEEN})`, { timeoutMs: 15000 });
    const row = await page(`async () => {
      const el = [...document.querySelectorAll('${W} [data-panel-body=depth] .brow.bid[data-p]')].find(${SEEN});
      const r = el.getBoundingClientRect();
      return { p: Number(el.dataset.p), x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) };
    }`);
    await click(row);
    await d.waitFor(`() => window.__picks.length > 0`);
    const pick = (await page(`async () => window.__picks`))[0];
    assert.equal(pick.price, pick.under);
    assert.ok(Math.abs(pick.price - row.p) < row.p * 0.01, 'a price near the one aimed at');
    assert.equal(pick.type, 'limit');
    // The tape sits behind the ladder in the same group: its tab shows it.
    await click(await rect(tab('trades')));
    await post('/__test/market/step', { ms: 250, count: 20 });
    await d.waitFor(`() => document.querySelectorAll('${W} [data-panel-body=trades] .tape .trow').length > 0`, { timeoutMs: 15000 });
    const rows = await page(`async () => [...document.querySelectorAll('${W} [data-panel-body=trades] .tape .trow')].map((r) => [...r.children].map((c) => c.textContent))`);
    for (const [time, price] of rows) {
      assert.match(time, /^\d\d:\d\d:\d\d$/);
      assert.ok(Number(price.replace(/,/g, '')) > 0);
    }
    await click(await rect(tab('depth')));
  });

  test('a panel floated and another docked with the pointer; a closed tab comes back with Undo', async () => {
    assert.match((await state()).root, /\[ticket\] \[depth,trades\]/);
    // The tape's tab onto the chart group's right zone: a column beside it.
    const chart = await rect(`${W} .tgroup:has(.tab[data-tab^="chart"])`);
    await dragPath(await rect(tab('trades')), { x: Math.round(chart.left + chart.w * 0.92), y: chart.y });
    await d.waitFor(`() => !!document.querySelector('${W} .lsplit.h > .tgroup:has(.tab[data-tab="trades"])')`);
    // The ladder's tab, alone in its group now, released over the chart's
    // body outside every zone (between the left zone and the centre): a
    // floating window whose home is beside the ticket.
    const chart2 = await rect(`${W} .tgroup:has(.tab[data-tab^="chart"])`);
    await dragPath(await rect(tab('depth')), { x: Math.round(chart2.left + chart2.w * 0.28), y: Math.round(chart2.top + chart2.h * 0.5) });
    await d.waitFor(`() => !!document.querySelector('${W} .floatwin[data-fpanel=depth]')`);
    const s = await state();
    assert.match(s.root, /v\(h\(\[chart\] \[trades\]\) \[positions,orders,history,journal\]\)/, s.root);
    assert.match(s.root, / \[ticket\]\)$/, 'the emptied group left its column');
    assert.deepEqual(s.floats.map((f) => f[0]), ['depth']);
    await d.waitFor(`() => document.querySelectorAll('${W} .floatwin[data-fpanel=depth] .brow[data-p]').length > 10`, { timeoutMs: 30000 });
    await shot('workarea-desk-dark.png');

    // The quote board tab's close button, then the toast's Undo.
    await click(await rect(`${tab('tiles')} .tclose`));
    await d.waitFor(`() => !document.querySelector('${tab('tiles')}') && [...document.querySelectorAll('.toast button')].some((b) => b.textContent.trim() === 'Undo')`);
    // The toast slides in: its button is aimed at once it holds still.
    const undo = await page(`async () => {
      const at = () => { const b = [...document.querySelectorAll('.toast button')].find((x) => x.textContent.trim() === 'Undo'); const r = b.getBoundingClientRect(); return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) }; };
      const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
      let last = at();
      for (;;) { await frame(); await frame(); const now = at(); if (now.x === last.x && now.y === last.y) return now; last = now; }
    }`);
    await click(undo);
    await d.waitFor(`() => [...document.querySelectorAll('${W} .tgroup:has(.tab[data-tab="markets"]) .thead .tab')].map((t) => t.dataset.tab).join() === 'markets,tiles'`);
    assert.deepEqual(await state(), s);
  });

  test('after a restart the float and the tree come back, the ladder live again', async () => {
    const was = await state();
    await d.quit();
    d = null;
    await start();
    assert.deepEqual(await state(), was);
    await d.waitFor(`() => !!document.querySelector('${W} .lsplit.h > .tgroup:has(.tab[data-tab="trades"])')`);
    await d.waitFor(`() => document.querySelectorAll('${W} .floatwin[data-fpanel=depth] .brow[data-p]').length > 10`, { timeoutMs: 30000 });
    // Docked back with its header's button (the driver's two clicks are no
    // double-click): its group is gone, so it goes below its neighbour.
    await click(await rect(`${W} .floatwin[data-fpanel=depth] .fhead .tbtn`));
    await d.waitFor(`() => !document.querySelector('${W} .floatwin')`);
    assert.match((await state()).root, /v\(\[ticket\] \[depth\]\)\)$/);
    // Right to left the tree is drawn mirrored: the ticket column is leftmost.
    await page(`async () => { VLT_I18N.setLocale('ar'); return true; }`);
    await d.waitFor(`() => document.documentElement.dir === 'rtl'`);
    const [ticket, mk] = await Promise.all([rect(tab('ticket')), rect(tab('markets'))]);
    assert.ok(ticket.x < mk.x, 'mirrored');
    await shot('workarea-desk-ar.png');
    await page(`async () => { VLT_I18N.setLocale('en'); document.documentElement.setAttribute('data-theme', 'light'); return true; }`);
    await shot('workarea-desk-light.png');
  });
});
