// Chart panels and the multi-chart grid in the real program, signed in against
// the stand-in: the Charts workspace's 3×2 grid draws six cells on the stand-in's
// markets with live bars, a cell's timeframe button reaches its
// chart and the workspace, a link colour makes a cell take and then follow its
// group's market, a chart panel and a grid cell open a chart window of their market, a letter typed over the grid
// searches the active cell's market picker, and a B
// chip click places nothing before the order check is answered. A cell's size
// strip takes a typed size (a refused one is kept out), steps with the arrow
// keys and shows sizes in USDT; a chart panel's drawing bar picks a tool and
// its indicator sheet adds a study, and its moving-average sheet an average.
// The B and S chips sit over the chart clear of its measured price axis; a
// chart panel floats and docks back, and a grid cell pops out as a floating
// chart of its market and timeframe, which it keeps once the chart has
// restored its own. A cell loading during a theme switch wears the new
// theme behind its veil. A chart tab names its market and
// timeframe, and a candle button (one in a position's row too) shows
// another market on that chart. A chart's leverage chip opens the
// leverage sheet, whose new leverage reaches the exchange; limits that do
// not come are said to be not loaded until they come. Pictures in the
// dark and light themes and in Arabic.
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
  // Real pointer clicks and key presses.
  const clickOn = async (selector) => {
    const at = await page(`(s) => { const r = document.querySelector(s).getBoundingClientRect(); return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) }; }`, selector);
    await d.request('POST', d.s('/actions'), { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [
      { type: 'pointerMove', origin: 'viewport', x: at.x, y: at.y }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 },
    ] }] });
    await d.request('DELETE', d.s('/actions'));
  };
  const KEY = { enter: '\uE007', escape: '\uE00C', up: '\uE013', shift: '\uE008' };
  const press = async (...seq) => {
    const actions = [];
    for (const s of seq) {
      if (Array.isArray(s)) {
        for (const k of s) actions.push({ type: 'keyDown', value: k });
        for (const k of [...s].reverse()) actions.push({ type: 'keyUp', value: k });
      } else if (Object.values(KEY).includes(s)) actions.push({ type: 'keyDown', value: s }, { type: 'keyUp', value: s });
      else for (const ch of s) actions.push({ type: 'keyDown', value: ch }, { type: 'keyUp', value: ch });
    }
    await d.request('POST', d.s('/actions'), { actions: [{ type: 'key', id: 'kb', actions }] });
    await d.request('DELETE', d.s('/actions'));
  };

  before(async () => {
    await post('/__ctl/reset');
    await mkdir(shots, { recursive: true });
    shell = await startShell({ keyring: true });
    d = shell.driver;
    await d.waitFor(`() => !!(window.VLT_API && window.VLT_HTTP && window.OX)`, { timeoutMs: 20000 });
    // The page before the reload stays scriptable until the new one commits:
    // it is marked so that only the reloaded page is taken.
    await page(`async (email, password) => { await VLT_API.signin({ email, password }); localStorage.setItem('vlt:authed', '1'); window.__vltBeforeReload = true; location.hash = '#chart'; setTimeout(() => location.reload(), 0); return true; }`, TEST_USER.email, TEST_USER.password);
    await d.waitFor(`() => !window.__vltBeforeReload && !!document.querySelector('[data-testid=acct-chip]') && window.OX && OX.list.length >= 4 && !!OX.activeSym && window.__vltProCharts && [...document.querySelectorAll('.ws-tab')].some((t) => t.textContent.trim() === 'Charts')`, { timeoutMs: 30000 });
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

  test('a letter typed over the grid opens the market picker of the active cell with it as the search', async () => {
    await page(`() => { document.activeElement && document.activeElement.blur && document.activeElement.blur(); return true; }`);
    const active = await page(`() => { const c = __vltProCharts.activeChartCell(); return c ? Number(c.cid.split('-').pop()) : 0; }`);
    await press('e');
    await d.waitFor(`() => { const q = document.querySelector('[data-testid=chart-markets] .chm-search'); return !!q && q.value === 'E' && document.activeElement === q; }`);
    const rows = await page(`() => [...document.querySelectorAll('[data-testid=chart-markets] .chmenu-item')].map((b) => b.textContent.trim())`);
    assert.ok(rows.length > 0 && rows.every((r) => r.toUpperCase().includes('E')), rows.join());
    await press(KEY.enter);
    await d.waitFor(`() => { const g = (${GRID})(); return !document.querySelector('[data-testid=chart-markets]') && g.cells[${active}].sym === ${JSON.stringify(rows[0])}; }`, { timeoutMs: 20000 });
  });

  test('a cell size strip takes typed sizes, keeps refused ones out, steps with the arrows and shows USDT', async () => {
    const STRIP = '.mc-cell[data-cell="0"] [data-testid=strip-size]';
    const m = await page(`() => { const c = __vltProCharts.liveCells().find((x) => x.cid.endsWith('-0') && x.cid.startsWith('mc-')); const v = OX.sym[c.sym]; return { sym: c.sym, min: v.min, step: v.step, dec: v.sizeDec, lot: !!v.lot, size: OX.Trade.sizeFor(c.sym) }; }`);
    const sizeNow = () => page(`(s) => OX.Trade.sizeFor(s)`, m.sym);
    const state = () => page(`(s) => { const i = document.querySelector(s); const h = i.parentElement.querySelector('.sz-hint'); return { focused: document.activeElement === i, value: i.value, hint: h.hidden ? '' : h.textContent, bad: i.parentElement.classList.contains('bad'), unit: i.parentElement.querySelector('.sz-unit').textContent }; }`, STRIP);
    const orders = (await engineOrders()).length;
    const dec = m.lot ? 2 : m.dec;
    await clickOn(STRIP);
    await d.waitFor(`() => document.activeElement === document.querySelector('${STRIP}')`);
    // The cell's header redraws while the field has the focus, as when a new
    // market's leverage arrives just after the click: the field keeps it.
    const MARKET = `document.querySelector('.mc-cell[data-cell="0"] .mc-hd .ch-market')`;
    await page(`(sym) => { window.__vltHeader = ${MARKET}; const rid = OX.sym[sym].rid; for (const k of Object.keys(OX.Trade.prefs)) if (k.endsWith(':' + rid)) delete OX.Trade.prefs[k]; OX.emit('prefs', sym); return true; }`, m.sym);
    await d.waitFor(`() => ${MARKET} !== window.__vltHeader && OX.Trade.pref(${JSON.stringify(m.sym)}).loaded`, { timeoutMs: 10000 });
    assert.ok((await state()).focused, 'the size field keeps the focus through a header redraw');
    assert.match((await state()).hint, /^min /);
    // Below the minimum: refused, the old size kept, the field keeps the focus.
    await press((m.min * 0.4).toFixed(dec + 1), KEY.enter);
    let s = await state();
    assert.match(s.hint, /^min .* · step .* · kept /, 'what was typed replaced the selected size');
    assert.ok(s.bad && s.focused, JSON.stringify(s));
    assert.equal(await sizeNow(), m.size);
    // A good size becomes the ticket size and the field lets go.
    const want = Number((m.min * 3).toFixed(dec));
    await press(String(want), KEY.enter);
    await d.waitFor(`() => document.activeElement !== document.querySelector('${STRIP}')`);
    assert.equal(await sizeNow(), want);
    // The arrow steps by the market step, Shift by ten.
    await clickOn(STRIP);
    await press(KEY.up, [KEY.shift, KEY.up]);
    assert.ok(Math.abs((await sizeNow()) - (want + 11 * m.step)) < 1e-9, String(await sizeNow()));
    await press(KEY.escape);
    s = await state();
    assert.equal(s.focused, false);
    assert.equal(s.value, (want + 11 * m.step).toFixed(dec));
    // The unit toggle shows the size in USDT at the last price, and back.
    await clickOn('.mc-cell[data-cell="0"] [data-testid=strip-unit]');
    await d.waitFor(`() => document.querySelector('${STRIP}').parentElement.querySelector('.sz-unit').textContent === 'USDT'`);
    // The price moves all the time: the shown notional is the size at a price of the last moments.
    const usdt = await page(`(s) => { const v = OX.sym[s]; return OX.Trade.toQty(v, OX.Trade.sizeFor(s)) * OX.px(v); }`, m.sym);
    const shownUsdt = Number((await state()).value);
    assert.ok(/^\d+\.\d\d$/.test((await state()).value) && Math.abs(shownUsdt - usdt) / usdt < 0.01, `${shownUsdt} against ${usdt}`);
    await clickOn('.mc-cell[data-cell="0"] [data-testid=strip-unit]');
    await d.waitFor(`() => document.querySelector('${STRIP}').parentElement.querySelector('.sz-unit').textContent !== 'USDT'`);
    // Nothing typed in the strip reached the terminal's shortcuts or placed an order.
    assert.equal((await engineOrders()).length, orders);
  });

  test('pictures in the light theme and in Arabic', async () => {
    await page(`() => { __vltProCharts.setTheme('light'); return true; }`);
    assert.equal(await page(`() => document.documentElement.dataset.theme + ' ' + localStorage.getItem('qo_theme')`), 'light light');
    await d.waitFor(`() => { try { return [...document.querySelectorAll('.mcgrid iframe')].every((f) => f.contentDocument.documentElement.classList.contains('theme-light')); } catch { return false; } }`, { timeoutMs: 20000 });
    // The terminal's candle colours reach every cell after the switch.
    await d.waitFor(`() => { try { return __vltProCharts.liveCells().filter((c) => c.cid.startsWith('mc-')).every((c) => c.themeKey === 'light|classic'); } catch { return false; } }`, { timeoutMs: 20000 });
    await shot('shell-grid-light.png');
    await page(`() => { __vltProCharts.setTheme('dark'); __vltProCharts.setLanguage('ar'); return true; }`);
    await d.waitFor(`() => document.documentElement.dir === 'rtl' && !!document.querySelector('.mcgrid')`, { timeoutMs: 20000 });
    await d.waitFor(`() => { const g = (${GRID})(); return g && g.cells.every((c) => c.canvas && !c.veil); }`, { timeoutMs: 30000 });
    await shot('shell-grid-ar.png');
    await page(`() => { __vltProCharts.setLanguage('en'); return true; }`);
    await d.waitFor(`() => document.documentElement.dir !== 'rtl'`, { timeoutMs: 20000 });
  });

  test('a cell loading while the theme switches wears the new theme behind its loading veil', async () => {
    await page(`() => { [...document.querySelectorAll('.ws-tab')].find((t) => t.textContent.trim() === 'Charts').click(); return true; }`);
    await d.waitFor(`() => { const g = (${GRID})(); return g && g.cells.length === 6 && g.cells.every((c) => c.canvas && !c.veil); }`, { timeoutMs: 30000 });
    // Slow candles keep the cell loading while the theme changes.
    await post('/__ctl/knobs', { chart: { klinesDelayMs: 4000 } });
    try {
      // The veil's colour, polled in the page until it is the one wanted or the veil is gone.
      const veilTurns = (want) => page(`async (want) => {
        const cell = __vltProCharts.activeChartCell();
        for (let i = 0; i < 200; i++) {
          const v = cell.host.querySelector('.cx-veil');
          if (!v) return 'no veil';
          const bg = getComputedStyle(v).backgroundColor;
          if (bg === want) return bg;
          await new Promise((r) => setTimeout(r, 10));
        }
        return getComputedStyle(cell.host.querySelector('.cx-veil')).backgroundColor;
      }`, want);
      const other = await page(`() => { const c = __vltProCharts.activeChartCell(); const s = OX.list.map((v) => v.sym).find((x) => x !== c.sym); __vltProCharts.gridSetMarket(s); __vltProCharts.setTheme('light'); return s; }`);
      assert.ok(other);
      assert.equal(await veilTurns('rgb(255, 255, 255)'), 'rgb(255, 255, 255)', 'light behind the veil');
      await shot('shell-grid-veil-light.png');
      await page(`() => { __vltProCharts.setTheme('dark'); return true; }`);
      assert.equal(await veilTurns('rgb(11, 14, 17)'), 'rgb(11, 14, 17)', 'dark again');
    } finally {
      await post('/__ctl/knobs', { chart: { klinesDelayMs: null } });
      await page(`() => { __vltProCharts.setTheme('dark'); return true; }`);
    }
    await d.waitFor(`() => { const g = (${GRID})(); return g && g.cells.every((c) => c.canvas && !c.veil); }`, { timeoutMs: 30000 });
  });

  test('a leverage sheet whose limits do not come says so, and shows the figure once they come', async () => {
    await page(`() => { [...document.querySelectorAll('.ws-tab')].find((t) => t.textContent.trim() === 'Charts').click(); return true; }`);
    // The chip of a grid cell on a market whose limits this page has not asked yet.
    const CHIP = `() => [...document.querySelectorAll('.mc-cell .mc-hd .levchips:not(.wait)')].filter((c) => c.dataset.sym !== 'BTC/USDT').map((c) => c.querySelector('button:last-child')).find((b) => { const r = b.getBoundingClientRect(); const at = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2); return at && b.contains(at); })`;
    await d.waitFor(`() => !!(${CHIP})()`, { timeoutMs: 20000 });
    const cell = await page(`() => (${CHIP})().closest('.mc-cell').dataset.cell`);
    // The stand-in holds its market answers (the tiers among them).
    await post('/__ctl/knobs', { market: { hold: true } });
    try {
      await clickOn(`.mc-cell[data-cell="${cell}"] .mc-hd .levchips button:last-child`);
      await d.waitFor(`() => !!document.querySelector('.lev-sheet [data-testid=lev-maxpos]')`, { timeoutMs: 10000 });
      assert.equal(await page(`() => document.querySelector('[data-testid=lev-maxpos]').textContent.trim()`), '…');
      await d.waitFor(`() => /^Limits could not be loaded/.test(document.querySelector('[data-testid=lev-maxpos]').textContent.trim()) && !!document.querySelector('[data-testid=lev-limits-retry]')`, { timeoutMs: 20000 });
      await shot('shell-leverage-limits-failed-dark.png');
      await page(`() => { __vltProCharts.setTheme('light'); return true; }`);
      await d.waitFor(`() => document.documentElement.dataset.theme === 'light' && !!document.querySelector('[data-testid=lev-limits-retry]')`);
      await shot('shell-leverage-limits-failed-light.png');
      await page(`() => { __vltProCharts.setTheme('dark'); __vltProCharts.setLanguage('ar'); return true; }`);
      await d.waitFor(`() => document.documentElement.dir === 'rtl' && !!document.querySelector('[data-testid=lev-limits-retry]')`, { timeoutMs: 20000 });
      await shot('shell-leverage-limits-failed-ar.png');
      await page(`() => { __vltProCharts.setLanguage('en'); return true; }`);
      await d.waitFor(`() => document.documentElement.dir !== 'rtl' && !!document.querySelector('[data-testid=lev-limits-retry]')`, { timeoutMs: 20000 });
    } finally {
      await post('/__ctl/knobs', { market: { hold: null } });
    }
    // The held answer comes after all: the figure replaces the message.
    await d.waitFor(`() => /USDT$/.test(document.querySelector('[data-testid=lev-maxpos]').textContent.trim())`, { timeoutMs: 20000 });
    await clickOn('.lev-sheet header .x');
    await d.waitFor(`() => !document.querySelector('.lev-sheet')`, { timeoutMs: 10000 });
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
  test('a chart tab names its market and timeframe, and candle buttons (one in a position row) show other markets on that chart', async () => {
    const LABEL = { M1: '1m', M5: '5m', M15: '15m', M30: '30m', H1: '1h', H4: '4h', D1: '1D', D3: '3D', W1: '1W' };
    const TAB = `() => {
      const t = [...document.querySelectorAll('.tab')].find((x) => x.querySelector('.chtab'));
      const c = document.querySelector('.chartp') && document.querySelector('.chartp').__chart.cell();
      if (!t || !c) return null;
      const v = OX.sym[c.sym];
      return { text: t.querySelector('.chtab-t').textContent, tip: t.title, sym: c.sym, base: v.base, quote: v.dq, tf: c.tf, dot: !!t.querySelector('.lk-dot') };
    }`;
    await d.waitFor(`() => !!(${TAB})()`, { timeoutMs: 20000 });
    const t = await page(TAB);
    assert.equal(t.text, t.base + ' · ' + LABEL[t.tf]);
    assert.equal(t.tip, t.base + '/' + t.quote + ' Perp · ' + LABEL[t.tf]);
    // The open position's row has a candle button of its own market.
    await d.waitFor(`() => !!document.querySelector('.pos-row .ptchart')`, { timeoutMs: 20000 });
    const posSym = await page(`() => document.querySelector('.pos-row .ptchart').dataset.sym`);
    const other = await page(`(a, b) => OX.list.find((v) => v.sym !== a && v.sym !== b).sym`, t.sym, posSym);
    await page(`(sym) => { const b = __vltProCharts.chartButton(sym); b.id = 'show-on-chart'; b.style.cssText = 'position:fixed;left:40%;top:45%;z-index:99;width:28px;height:28px'; document.body.appendChild(b); return true; }`, other);
    assert.equal(await page(`() => document.getElementById('show-on-chart').title`), 'Show ' + other + ' on the chart');
    await clickOn('#show-on-chart');
    await d.waitFor(`() => { const t = (${TAB})(); return t && t.sym === ${JSON.stringify(other)} && t.text.startsWith(t.base + ' · '); }`, { timeoutMs: 20000 });
    assert.equal(await page(`() => OX.activeSym`), other);
    await page(`() => { document.getElementById('show-on-chart').remove(); return true; }`);
    await clickOn('.pos-row .ptchart');
    await d.waitFor(`() => { const t = (${TAB})(); return t && t.sym === ${JSON.stringify(posSym)}; }`, { timeoutMs: 20000 });
    assert.equal(await page(`() => !!document.querySelector('.pos-row.sel')`), false, 'the row is not selected by its chart button');
    await d.waitFor(`() => { try { const c = document.querySelector('.chartp').__chart.cell(); return !!c.host.querySelector('iframe').contentDocument.querySelector('canvas') && !c.host.querySelector('.cx-veil'); } catch { return false; } }`, { timeoutMs: 30000 });
    await shot('shell-chart-tab-dark.png');
    await page(`() => { __vltProCharts.setTheme('light'); return true; }`);
    await d.waitFor(`() => document.documentElement.dataset.theme === 'light'`);
    await shot('shell-chart-tab-light.png');
    await page(`() => { __vltProCharts.setTheme('dark'); __vltProCharts.setLanguage('ar'); return true; }`);
    await d.waitFor(`() => document.documentElement.dir === 'rtl' && !!document.querySelector('.chtab')`, { timeoutMs: 20000 });
    assert.match(await page(`() => [...document.querySelectorAll('.tab')].find((x) => x.querySelector('.chtab')).title`), /دائم/);
    await shot('shell-chart-tab-ar.png');
    await page(`() => { __vltProCharts.setLanguage('en'); return true; }`);
    await d.waitFor(`() => document.documentElement.dir !== 'rtl'`, { timeoutMs: 20000 });
  });
  test('a grid cell opens a chart window of its own market from its menu', async () => {
    await page(`() => { [...document.querySelectorAll('.ws-tab')].find((t) => t.textContent.trim() === 'Charts').click(); return true; }`);
    await d.waitFor(`() => !!document.querySelector('.mc-cell[data-cell="1"] .mc-menu')`, { timeoutMs: 20000 });
    const rid = await page(`() => { const c = __vltProCharts.liveCells().find((x) => x.cid.startsWith('mc-') && x.cid.endsWith('-1')); return OX.sym[c.sym].rid; }`);
    const main = await d.windowHandle();
    const known = new Set(await d.windowHandles());
    await clickOn('.mc-cell[data-cell="1"] .mc-menu');
    await page(`() => { [...document.querySelectorAll('.chmenu .chmenu-item')].find((b) => b.textContent.trim() === 'Open this chart in a new window').click(); return true; }`);
    const handle = await until(async () => (await d.windowHandles()).find((h) => !known.has(h)), { what: 'a chart window', timeoutMs: 20000 });
    await d.switchToWindow(handle);
    const url = await d.url();
    assert.ok(url.endsWith('m=' + rid.replace(/[^a-z0-9]/gi, '').toLowerCase()), url);
    await d.closeWindow();
    await d.switchToWindow(main);
    await page(`() => { [...document.querySelectorAll('.ws-tab')].find((t) => t.textContent.trim() === 'Trader').click(); return true; }`);
  });

  test("a chart panel's drawing bar picks a tool and its indicator sheet adds a study", async () => {
    await d.waitFor(`() => !!document.querySelector('.chartp [data-testid=chart-draw]')`, { timeoutMs: 20000 });
    const CELL = `document.querySelector('.chartp').__chart.cell()`;
    // The studies are read from the chart itself: it is ready, not only its
    // widget (a chart remounted under load has a widget before its chart).
    await d.waitFor(`() => { const c = ${CELL}; return !!(c && c.widget() && c.chart()); }`, { timeoutMs: 30000 });
    await clickOn('.chartp [data-testid=chart-draw]');
    await d.waitFor(`() => !!document.querySelector('.chartp [data-testid=draw-bar]')`);
    await clickOn('.chartp [data-testid=draw-bar] [data-tool=trend]');
    await d.waitFor(`() => ${CELL}.tv.tool === 'trend' && document.querySelector('.chartp [data-tool=trend]').classList.contains('on')`);
    await clickOn('.chartp [data-testid=draw-bar] [data-tool=trend]');
    await d.waitFor(`() => ${CELL}.tv.tool === null && !document.querySelector('.chartp [data-tool=trend]').classList.contains('on')`);
    await clickOn('.chartp [data-testid=draw-bar] [data-tool=fib]');
    await d.waitFor(`() => ${CELL}.tv.tool === 'fib'`);
    // The indicator sheet adds RSI by its fixed study name.
    const has = `() => (${CELL}.chart().getAllStudies() || []).some((s) => s.name === 'Relative Strength Index')`;
    await d.waitFor(`() => !!${CELL}.chart()`, { timeoutMs: 30000 });
    assert.equal(await page(has), false);
    await clickOn('.chartp [data-testid=chart-ind]');
    await d.waitFor(`() => !!document.querySelector('[data-testid=ind-sheet]')`);
    await page(`() => { [...document.querySelectorAll('[data-testid=ind-sheet] .chmenu-item')].find((b) => b.textContent.trim() === 'RSI').click(); return true; }`);
    // A failure names the chart's state: remounted, ready, its studies, the sheet.
    const state = (e) => page(`() => { const c = ${CELL}; return JSON.stringify({ remounts: c.remounts, chart: !!c.chart(), studies: (c.chart()?.getAllStudies() || []).map((s) => s.name), sheet: [...document.querySelectorAll('[data-testid=ind-sheet] .chmenu-item')].map((b) => b.className + ':' + b.textContent.trim()).slice(0, 9) }); }`)
      .catch((x) => x.message).then((st) => { throw new Error(`${e.message.slice(0, 160)} state: ${st}`); });
    await d.waitFor(has, { timeoutMs: 10000 }).catch(state);
    await clickOn('.chartp [data-testid=chart-ind]');
    await d.waitFor(`() => [...document.querySelectorAll('[data-testid=ind-sheet] .chmenu-item.on')].some((b) => /RSI/.test(b.textContent))`).catch(state);
    await shot('shell-chart-panel-dark.png');
    // The moving-average sheet lists the chart's averages and adds one more.
    const maRows = `() => document.querySelectorAll('[data-testid=ma-sheet] .ma-row').length`;
    const maStudies = `() => (${CELL}.chart().getAllStudies() || []).filter((s) => /^moving average/i.test(s.name)).length`;
    // The sheet opens on a chart that is ready (it says "still loading" otherwise).
    await d.waitFor(`() => !!${CELL}.chart()`, { timeoutMs: 30000 });
    await page(`() => { [...document.querySelectorAll('[data-testid=ind-sheet] .chmenu-item')].find((b) => /^Moving averages/.test(b.textContent.trim())).click(); return true; }`);
    await d.waitFor(`() => !!document.querySelector('[data-testid=ma-sheet]')`);
    const before = await page(maStudies);
    assert.equal(await page(maRows), before);
    await d.waitFor(`() => !document.querySelector('[data-testid=ma-sheet] .ma-add').disabled`);
    await clickOn('[data-testid=ma-sheet] .ma-add');
    await d.waitFor(`() => (${maStudies})() === ${before + 1} && (${maRows})() === ${before + 1}`, { timeoutMs: 10000 });
    await page(`() => { __vltProCharts.setTheme('light'); return true; }`);
    await d.waitFor(`() => document.documentElement.dataset.theme === 'light'`);
    await shot('shell-chart-panel-light.png');
    await page(`() => { __vltProCharts.setTheme('dark'); __vltProCharts.setLanguage('ar'); return true; }`);
    await d.waitFor(`() => document.documentElement.dir === 'rtl' && !!document.querySelector('.chartp [data-testid=draw-bar]')`, { timeoutMs: 20000 });
    await clickOn('.chartp [data-testid=chart-ind]');
    await d.waitFor(`() => !!document.querySelector('[data-testid=ind-sheet]')`);
    await page(`() => { document.querySelectorAll('[data-testid=ind-sheet] .chmenu-item')[8].click(); return true; }`);
    await d.waitFor(`() => !!document.querySelector('[data-testid=ma-sheet]')`);
    await shot('shell-chart-panel-ar.png');
    await page(`() => { document.body.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true })); __vltProCharts.setLanguage('en'); return true; }`);
  });
  test('the chips sit over the chart clear of its price axis; a chart panel floats and docks back; a grid cell pops out as a floating chart', async () => {
    await page(`() => { [...document.querySelectorAll('.ws-tab')].find((t) => t.textContent.trim() === 'Trader').click(); return true; }`);
    await d.waitFor(`() => !!document.querySelector('.chartp .chp-body > .dragchips [data-testid=chip-buy]')`, { timeoutMs: 20000 });
    // The inset is the kit's measured price axis, and the chips end left of it.
    const inset = `() => { const b = document.querySelector('.chartp .chp-body'); const c = b.querySelector(':scope > .dragchips').getBoundingClientRect(); const r = b.getBoundingClientRect(); const axis = b.closest('.chartp').__chart.cell().chart().getPanes()[0].getRightPriceScales()[0].getWidth(); return { axin: parseFloat(b.style.getPropertyValue('--axin')), axis, clear: r.right - c.right, left: b.hasAttribute('data-stripleft') }; }`;
    await d.waitFor(`() => { const x = (${inset})(); return x.axis > 8 && x.axin === Math.round(x.axis); }`, { timeoutMs: 20000 });
    const at = await page(inset);
    assert.equal(at.left, false);
    assert.ok(at.clear >= at.axin, JSON.stringify(at));
    const cid = await page(`() => document.querySelector('.chartp').__chart.cell().cid`);
    await clickOn('.chartp [data-testid=chart-float]');
    await d.waitFor(`() => !!document.querySelector('.floatwin[data-fpanel^="chart"] .chartp [data-testid=chart-float].on')`, { timeoutMs: 20000 });
    // The same cell moved with its chart still drawn.
    await d.waitFor(`() => { const c = document.querySelector('.floatwin .chartp').__chart.cell(); try { return c.cid === ${JSON.stringify(cid)} && !!c.host.querySelector('iframe').contentDocument.querySelector('canvas'); } catch { return false; } }`, { timeoutMs: 20000 });
    await shot('shell-chart-float-dark.png');
    await clickOn('.floatwin .chartp [data-testid=chart-float]');
    await d.waitFor(`() => !document.querySelector('.floatwin .chartp') && !!document.querySelector('.chartp [data-testid=chart-float]:not(.on)')`, { timeoutMs: 20000 });
    assert.equal(await page(`() => document.querySelector('.chartp').__chart.cell().cid`), cid);

    await page(`() => { [...document.querySelectorAll('.ws-tab')].find((t) => t.textContent.trim() === 'Charts').click(); return true; }`);
    await d.waitFor(`() => !!document.querySelector('.mc-cell[data-cell="3"] .mc-menu') && !!document.querySelector('.mc-cell[data-cell="3"] .mc-slot > .dragchips')`, { timeoutMs: 20000 });
    await clickOn('.mc-cell[data-cell="3"] [data-tf="H4"]');
    const want = await page(`() => { const c = __vltProCharts.liveCells().find((x) => x.cid.startsWith('mc-') && x.cid.endsWith('-3')); return c.sym + ' ' + c.tf; }`);
    assert.match(want, / H4$/);
    await clickOn('.mc-cell[data-cell="3"] .mc-menu');
    await page(`() => { [...document.querySelectorAll('.chmenu .chmenu-item')].find((b) => b.textContent.trim() === 'Pop out as a floating chart').click(); return true; }`);
    await d.waitFor(`() => { const f = document.querySelector('.floatwin .chartp'); const c = f && f.__chart.cell(); try { return !!c && !!c.host.querySelector('iframe').contentDocument.querySelector('canvas'); } catch { return false; } }`, { timeoutMs: 30000 });
    assert.equal(await page(`() => { const c = document.querySelector('.floatwin .chartp').__chart.cell(); return c.sym + ' ' + c.tf; }`), want);
    // It stays H4 once its saved layout and timeframe are restored and the
    // first seconds after it became ready, in which the cell's own wins, are over.
    const FLOAT = `document.querySelector('.floatwin .chartp').__chart.cell()`;
    await d.waitFor(`() => { const c = ${FLOAT}; return !!(c.tvReadyAt && c.tv.api.layoutReady() && Date.now() - c.tvReadyAt > 6500); }`, { timeoutMs: 40000 });
    assert.equal(await page(`() => { const c = ${FLOAT}; return c.sym + ' ' + c.tf + ' ' + c.widget().activeChart().resolution(); }`), want + ' 240');
    assert.equal(await page(`() => document.querySelectorAll('.mcgrid .mc-cell').length`), 6, 'the grid keeps its cell');
    await shot('shell-grid-popout-dark.png');
  });

  test('a chart leverage chip opens the leverage sheet and its new leverage reaches the exchange', async () => {
    await page(`() => { [...document.querySelectorAll('.ws-tab')].find((t) => t.textContent.trim() === 'Trader').click(); return true; }`);
    await d.waitFor(`() => !!document.querySelector('.chartp .levchips:not(.wait) [data-testid=lev-chip]')`, { timeoutMs: 20000 });
    const sym = await page(`() => document.querySelector('.chartp .levchips').dataset.sym`);
    const rid = await page(`(s) => OX.sym[s].rid`, sym);
    await clickOn('.chartp [data-testid=lev-chip]');
    await d.waitFor(`() => !!document.querySelector('.lev-sheet [data-testid=lev-input]')`, { timeoutMs: 10000 });
    assert.equal(await page(`() => document.querySelector('.lev-sheet h3').textContent`), 'Leverage · ' + sym);
    const from = Number(await page(`() => document.querySelector('[data-testid=lev-input]').value`));
    const to = from === 7 ? 6 : 7;
    await page(`(n) => { const i = document.querySelector('[data-testid=lev-input]'); i.value = String(n); i.dispatchEvent(new Event('input', { bubbles: true })); return true; }`, to);
    await d.waitFor(`() => document.querySelector('[data-testid=lev-apply]').textContent.trim() === 'Set ${to}x' && !document.querySelector('[data-testid=lev-apply]').disabled`, { timeoutMs: 10000 });
    await d.waitFor(`() => /USDT/.test(document.querySelector('[data-testid=lev-maxpos]').textContent)`, { timeoutMs: 10000 }).catch(async (e) => {
      throw new Error(`${e.message.slice(0, 90)} sheet: ${await page(`() => document.querySelector('.lev-sheet').textContent.replace(/\\s+/g, ' ')`)}`);
    });
    await shot('shell-leverage-sheet-dark.png');
    await page(`() => { __vltProCharts.setTheme('light'); return true; }`);
    await d.waitFor(`() => document.documentElement.dataset.theme === 'light' && !!document.querySelector('.lev-sheet')`);
    await shot('shell-leverage-sheet-light.png');
    await page(`() => { __vltProCharts.setTheme('dark'); __vltProCharts.setLanguage('ar'); return true; }`);
    await d.waitFor(`() => document.documentElement.dir === 'rtl' && !!document.querySelector('.lev-sheet')`, { timeoutMs: 20000 });
    await shot('shell-leverage-sheet-ar.png');
    await page(`() => { __vltProCharts.setLanguage('en'); return true; }`);
    await d.waitFor(`() => document.documentElement.dir !== 'rtl' && !!document.querySelector('[data-testid=lev-apply]')`, { timeoutMs: 20000 });
    await clickOn('[data-testid=lev-apply]');
    await d.waitFor(`() => !document.querySelector('.lev-sheet')`, { timeoutMs: 15000 });
    await d.waitFor(`() => OX.Trade.pref(${JSON.stringify(sym)}).lev === ${to} && document.querySelector('.chartp [data-testid=lev-chip]').textContent.trim() === '${to}x'`, { timeoutMs: 10000 });
    // What the exchange now holds for the account, read back over the wire.
    assert.equal(await page(`async (rid) => String((await VLT_API.futuresPreference(rid)).leverage)`, rid), String(to));
  });
});
