// Chart panels and the multi-chart grid in the real program, signed in against
// the stand-in: the Charts workspace's 3×2 grid draws six cells on the stand-in's
// markets with live bars, a cell's timeframe button reaches its
// chart and the workspace, a link colour makes a cell take and then follow its
// group's market, a chart panel opens a chart window of its market, and a B
// chip click places nothing before the order check is answered. Pictures in
// the dark and light themes and in Arabic.
//   tests/sandbox/run -- node --test tests/e2e/shell_chart_grid.test.mjs
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { startShell, until } from './lib/desk.mjs';
import { TEST_USER } from '../exchange/routes/50-identity.mjs';

const ROOT = 'https://api.veltra.ee';
const post = async (path, body) => (await fetch(ROOT + path, { method: 'POST', body: JSON.stringify(body ?? {}) })).json();
const get = async (path) => (await fetch(ROOT + path)).json();
const shots = process.env.VLT_RESULTS || join(process.cwd(), 'build', 'test-results');

// What the grid shows: per cell its market, timeframe, link, chart resolution
// and whether its frame holds a drawn canvas.
const GRID = `() => {
  const g = document.querySelector('.mcgrid');
  if (!g) return null;
  const cells = __vltProCharts.liveCells().filter((c) => c.cid.startsWith('mc-'));
  return {
    n: Number(g.dataset.cells),
    cells: [...g.querySelectorAll('.mc-cell')].map((box) => {
      const i = Number(box.dataset.cell);
      const c = cells.find((x) => x.cid.endsWith('-' + i));
      let res = null; let canvas = false;
      try { res = c.widget().activeChart().resolution(); } catch {}
      try { canvas = !!c.host.querySelector('iframe').contentDocument.querySelector('canvas'); } catch {}
      return { i, sym: c && c.sym, tf: c && c.tf, res, canvas, remounts: c && c.remounts, veil: !!c.host.querySelector('.cx-veil'), link: box.querySelector('.ch-link').dataset.link };
    }),
  };
}`;

describe('chart panels and the grid in the shell', () => {
  let shell, d;
  const page = async (body, ...args) => {
    const r = await d.run(body, ...args);
    assert.ok(r.ok, r.e);
    return r.v;
  };
  const shot = async (name) => writeFile(join(shots, name), await d.screenshot());
  const engineOrders = async () => (await get('/__test/engine/orders?uid=' + TEST_USER.uid)).orders || [];

  before(async () => {
    await post('/__ctl/reset');
    await mkdir(shots, { recursive: true });
    shell = await startShell({ keyring: true });
    d = shell.driver;
    await d.waitFor(`() => !!(window.VLT_API && window.VLT_HTTP && window.OX)`, { timeoutMs: 20000 });
    await page(`async (email, password) => { await VLT_API.signin({ email, password }); localStorage.setItem('vlt:authed', '1'); location.hash = '#chart'; setTimeout(() => location.reload(), 0); return true; }`, TEST_USER.email, TEST_USER.password);
    await d.waitFor(`() => !!document.querySelector('[data-testid=acct-chip]') && window.OX && OX.list.length >= 4 && !!OX.activeSym && window.__vltProCharts`, { timeoutMs: 30000 });
  });
  after(async () => {
    await shell?.close();
  });

  test('the Charts workspace draws six live cells on the markets of the stand-in', async () => {
    await page(`() => { [...document.querySelectorAll('.ws-tab')].find((t) => t.textContent.trim() === 'Charts').click(); return true; }`);
    await d.waitFor(`() => { const g = (${GRID})(); return g && g.n === 6 && g.cells.length === 6 && g.cells.every((c) => c.canvas && c.res && !c.veil); }`, { timeoutMs: 60000 }).catch(async (e) => {
      throw new Error(e.message.slice(0, 80) + ' grid: ' + JSON.stringify(await page(GRID)) + ' DBG ' + JSON.stringify(await page(`() => { const c = __vltProCharts.liveCells()[0]; const f = c.host.querySelectorAll('iframe'); return { cid: c.cid, n: f.length, rs: f[0] && f[0].contentDocument.readyState, html: f[0] && f[0].contentDocument.body.innerHTML.slice(0, 400), ready: c.tv.ready, api: !!c.tv.api, blank: c.blankSince, mounted: Date.now() - c.mountedAt }; }`)));
    });
    const g = await page(GRID);
    // The stand-in lists four markets: the first four cells take one each,
    // the others the first cell's.
    const syms = g.cells.map((c) => c.sym);
    assert.equal(new Set(syms.slice(0, 4)).size, 4, 'four different markets: ' + syms);
    assert.deepEqual(syms.slice(4), [syms[0], syms[0]]);
    assert.equal(syms[0], await page(`() => OX.activeSym`));
    assert.deepEqual(g.cells.map((c) => c.link), ['a', 'b', 'c', 'd', 'e', 'f']);
    assert.ok(g.cells.every((c) => c.tf === 'M15' && c.res === '15'));
    // The last bar of a cell moves with the stand-in's prices.
    const lastBar = `async (i) => { const c = __vltProCharts.liveCells().find((x) => x.cid.startsWith('mc-') && x.cid.endsWith('-' + i)); const d = await c.widget().activeChart().exportData(); const b = d.data[d.data.length - 1]; return b[0] + ':' + b[4]; }`;
    const first = await page(lastBar, 2);
    await until(async () => (await page(lastBar, 2)) !== first, { what: 'a live bar in cell 2', timeoutMs: 30000 });
    await shot('shell-grid-dark.png');
  });

  test('a timeframe button sets its cell only and is kept in the workspace', async () => {
    await page(`() => { document.querySelector('.mc-cell[data-cell="1"] .mc-hd [data-tf="H1"]').click(); return true; }`);
    await d.waitFor(`() => { const g = (${GRID})(); return g.cells[1].res === '60' && g.cells[1].tf === 'H1'; }`, { timeoutMs: 20000 });
    const g = await page(GRID);
    assert.deepEqual(g.cells.map((c) => c.tf), ['M15', 'H1', 'M15', 'M15', 'M15', 'M15']);
    // The grid's state is saved with its workspace.
    await d.waitFor(`() => { try { const s = JSON.parse(localStorage.getItem('vlt.pro2.layouts.v2')); const w = s.list.find((x) => x.cells && x.cells['multichart@3x2']); return w.cells['multichart@3x2'].cells[1].tf === 'H1'; } catch { return false; } }`, { timeoutMs: 10000 });
  });

  test("a link colour makes a cell take its group's market, and the group follows a pick", async () => {
    const before = await page(GRID);
    // Cell 3 joins cell 0's colour (blue) through its link menu.
    await page(`() => { document.querySelector('.mc-cell[data-cell="3"] .ch-link').click(); return true; }`);
    await d.waitFor(`() => document.querySelectorAll('.chmenu .chmenu-item').length === 7`);
    await page(`() => { document.querySelectorAll('.chmenu .chmenu-item')[0].click(); return true; }`);
    await d.waitFor(`() => { const g = (${GRID})(); return g.cells[3].link === 'a' && g.cells[3].sym === ${JSON.stringify(before.cells[0].sym)}; }`, { timeoutMs: 20000 });
    // A market picked on cell 0 reaches cell 3 (same colour), not cell 1.
    const target = before.cells[2].sym;
    await page(`() => { document.querySelector('.mc-cell[data-cell="0"] .ch-market').click(); return true; }`);
    await d.waitFor(`() => !!document.querySelector('[data-testid=chart-markets]')`);
    await page(`(sym) => { [...document.querySelectorAll('[data-testid=chart-markets] .chmenu-item')].find((b) => b.textContent.trim() === sym).click(); return true; }`, target);
    await d.waitFor(`() => { const g = (${GRID})(); return g.cells[0].sym === ${JSON.stringify(target)} && g.cells[3].sym === ${JSON.stringify(target)}; }`, { timeoutMs: 20000 });
    const g = await page(GRID);
    assert.equal(g.cells[1].sym, before.cells[1].sym, 'another colour keeps its market');
    assert.equal(await page(`() => OX.activeSym`), target, "the active chart moves the terminal's market");
    await d.waitFor(`() => { const g = (${GRID})(); return g.cells[0].canvas && !g.cells[0].veil && g.cells[3].canvas && !g.cells[3].veil; }`, { timeoutMs: 30000 });
  });

  test('pictures in the light theme and in Arabic', async () => {
    await page(`() => { document.documentElement.setAttribute('data-theme', 'light'); return true; }`);
    await d.waitFor(`() => { try { return [...document.querySelectorAll('.mcgrid iframe')].every((f) => f.contentDocument.documentElement.classList.contains('theme-light')); } catch { return false; } }`, { timeoutMs: 20000 });
    await shot('shell-grid-light.png');
    await page(`() => { document.documentElement.setAttribute('data-theme', 'dark'); VLT_I18N.setLocale('ar'); return true; }`);
    await d.waitFor(`() => document.documentElement.dir === 'rtl' && !!document.querySelector('.mcgrid')`, { timeoutMs: 20000 });
    await d.waitFor(`() => { const g = (${GRID})(); return g && g.cells.every((c) => c.canvas && !c.veil); }`, { timeoutMs: 30000 });
    await shot('shell-grid-ar.png');
    await page(`() => { VLT_I18N.setLocale('en'); return true; }`);
    await d.waitFor(`() => document.documentElement.dir !== 'rtl'`, { timeoutMs: 20000 });
  });

  test('a B chip click on a grid cell places nothing before the order check is answered', async () => {
    await page(`() => { Object.defineProperty(Navigator.prototype, 'onLine', { get: () => true, configurable: true }); return true; }`);
    await page(`() => { [...document.querySelectorAll('.ws-tab')].find((t) => t.textContent.trim() === 'Charts').click(); return true; }`);
    await d.waitFor(`() => !!document.querySelector('.mc-cell[data-cell="2"] [data-testid=chip-buy]')`, { timeoutMs: 30000 });
    const count = (await engineOrders()).length;
    // A real click: pointer down and up on the chip without movement.
    const at = await page(`() => { const r = document.querySelector('.mc-cell[data-cell="2"] [data-testid=chip-buy]').getBoundingClientRect(); return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) }; }`);
    await d.request('POST', d.s('/actions'), { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [
      { type: 'pointerMove', origin: 'viewport', x: at.x, y: at.y },
      { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 },
    ] }] });
    await d.request('DELETE', d.s('/actions'));
    await d.waitFor(`() => !!document.querySelector('.sheet')`, { timeoutMs: 10000 });
    assert.equal((await engineOrders()).length, count, 'nothing sent while the check is open');
    await page(`() => { const b = [...document.querySelectorAll('.sheet button')].find((x) => /cancel/i.test(x.textContent)); if (b) b.click(); else document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })); return true; }`);
    await d.waitFor(`() => !document.querySelector('.sheet')`, { timeoutMs: 10000 });
    assert.equal((await engineOrders()).length, count);
  });

  test('a chart panel opens a chart window of its own market', async () => {
    await page(`() => { [...document.querySelectorAll('.ws-tab')].find((t) => t.textContent.trim() === 'Trader').click(); return true; }`);
    await d.waitFor(`() => !!document.querySelector('.chartp [data-testid=chart-window]')`, { timeoutMs: 20000 });
    const rid = await page(`() => { const c = document.querySelector('.chartp').__chart.cell(); return OX.sym[c.sym].rid; }`);
    const main = await d.windowHandle();
    const known = new Set(await d.windowHandles());
    await page(`() => { document.querySelector('.chartp [data-testid=chart-window]').click(); return true; }`);
    const handle = await until(async () => (await d.windowHandles()).find((h) => !known.has(h)), { what: 'a chart window', timeoutMs: 20000 });
    await d.switchToWindow(handle);
    const url = await d.url();
    assert.match(url, /deskwin=chart&m=/);
    assert.ok(url.endsWith('m=' + rid.replace(/[^a-z0-9]/gi, '').toLowerCase()), url);
    await d.closeWindow();
    await d.switchToWindow(main);
  });
});
