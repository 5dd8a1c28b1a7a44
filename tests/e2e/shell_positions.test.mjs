// The positions panel inside the real program against the stand-in: signed
// in through the shell's native requests, the terminal's "positions" screen
// shows the panel; an order placed through the trading facade fills on the
// engine and
// shows as a position whose P&L follows the mark; closing it from the panel
// moves it to history, and its detail sheet rebuilds it from the engine's
// fills. Pictures go to build/test-results.
//   tests/sandbox/run -- node --test tests/e2e/shell_positions.test.mjs
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startShell } from './lib/desk.mjs';

const ROOT = 'https://api.veltra.ee';
const post = async (path, body) => (await fetch(ROOT + path, { method: 'POST', body: JSON.stringify(body ?? {}) })).json();
const shots = process.env.VLT_RESULTS || join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'build', 'test-results');
const price = (mark) => post('/__test/engine/price', { market: 'ethusdt-perp', bid: mark - 1, ask: mark + 1, mark, last: mark });
// The desktop view's trader workspace: positions, orders, history and the
// journal are tabs of one group, each its own panel.
const HOST = '.panel-host[data-panel-body=positions]';
const HIST = '.panel-host[data-panel-body=history]';
const JOURNAL = '.panel-host[data-panel-body=journal]';

describe('the positions panel in the shell', () => {
  let shell, d;
  before(async () => {
    mkdirSync(shots, { recursive: true });
    await post('/__ctl/reset');
    await post('/__ctl/knobs', { market: { frozen: true } });
    await price(3420);
    shell = await startShell({ keyring: true });
    d = shell.driver;
    await d.waitFor(`() => !!(window.VLT_API && window.VLT_LIVE && window.OX && OX.Trade)`, { timeoutMs: 30000 });
  });
  after(async () => {
    await shell?.close();
    await post('/__ctl/reset');
  });
  // The picture of what the page last drew: two frames after the change.
  const shot = async (name) => {
    await d.run(`async () => { await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true; }`);
    writeFileSync(join(shots, name), await d.screenshot());
  };

  test('a filled order becomes a position with live P&L; closing it moves it to history', async () => {
    const r = await d.run(`async () => {
      await VLT_API.signin({ email: 'trader@veltra.ee', password: 'Trader-pass-1' });
      OX.start();
      await new Promise((res) => OX.ready(res));
      for (let i = 0; i < 200 && !OX.Trade.modeInfo().loaded; i++) await new Promise((res) => setTimeout(res, 50));
      await VLT_LIVE.hydrateAccount();
      OX.Trade.rebuild(true);
      location.hash = '#chart';
      for (let i = 0; i < 400 && !document.querySelector('${HOST} tr.pos-row'); i++) await new Promise((res) => setTimeout(res, 50));
      return { mode: OX.Trade.modeOf(), rows: document.querySelectorAll('${HOST} tr.pos-row').length };
    }`);
    assert.ok(r.ok, r.e);
    assert.deepEqual(r.v, { mode: 'netting', rows: 1 }, 'the seeded BTC position');

    await d.waitFor(`() => OX.online === true`, { timeoutMs: 30000 });
    const placed = await d.run(`async () => { const x = await OX.Trade.market('ETH/USDT', 1, 0.5); return x.ok ? x.order.status : 'refused: ' + x.msg + ' ' + Object.keys(OX.sym).join(','); }`);
    assert.equal(placed.v, 'filled');
    const row = `${HOST} tr.pos-row[data-id="ethusdt-perp:long"]`;
    await d.waitFor(`() => !!document.querySelector('${row}')`, { timeoutMs: 20000 });
    assert.match((await d.run(`() => document.querySelector('${row}').innerText`)).v, /ETH\/USDT\s+Long\s+0\.50/);

    // The mark moves: the engine streams the position, the row's P&L follows.
    await price(3500);
    await d.waitFor(`() => document.querySelector('${row} [data-testid=pos-pnl]').innerText.startsWith('+39.50')`, { timeoutMs: 20000 });
    await shot('shell-positions.png');

    // Close from the panel: its confirmation, then the engine closes at the bid.
    await d.run(`() => { document.querySelector('${row} .close').click(); }`);
    // The trade sheet's close, then its confirmation when one is asked for.
    await d.waitFor(`() => !!document.querySelector('[data-testid=close-go]')`);
    await d.run(`() => { document.querySelector('[data-testid=close-go]').click(); }`);
    await d.run(`async () => {
      for (let i = 0; i < 40 && !document.querySelector('[data-testid=confirm-ok]') && document.querySelector('[data-testid=close-go]'); i++) await new Promise((r) => setTimeout(r, 50));
      const ok = document.querySelector('[data-testid=confirm-ok]');
      if (ok) ok.click();
      return true;
    }`);
    await d.waitFor(`() => !document.querySelector('${row}')`, { timeoutMs: 20000 });

    await d.run(`() => { document.querySelector('.thead .tab[data-tab=history]').click(); }`);
    await d.waitFor(`() => [...document.querySelectorAll('${HIST} li.closed-row')].some((li) => li.innerText.includes('ETH/USDT'))`, { timeoutMs: 20000 });
    const hist = await d.run(`() => [...document.querySelectorAll('${HIST} li.closed-row')].map((li) => li.innerText.replace(/\\s+/g, ' '))`);
    assert.equal(hist.v.length, 1);
    assert.match(hist.v[0], /ETH\/USDT .*Manual .*0\.50 \S+ · 3,?421\.00 → 3,?499\.00 .*\+39\.00/);
    await shot('shell-positions-history.png');

    // Its detail: the engine's fills in the position's window, with fees.
    await d.run(`() => { document.querySelector('${HIST} li.closed-row').click(); }`);
    await d.waitFor(`() => { const s = document.querySelector('.posdetail'); return !!s && !s.querySelector('.ph-row') && /CLOSE FILL/.test(s.innerText); }`, { timeoutMs: 20000 });
    const sheet = (await d.run(`() => document.querySelector('.posdetail').innerText`)).v;
    assert.match(sheet, /OPEN FILL[\s\S]*CLOSE FILL/);
    assert.match(sheet, /Fills\s+2/);
    assert.match(sheet, /Gross P&L\s+\+39\.00/);
    assert.match(sheet, /Net P&L\s+\+37\.27/, 'fees of both fills taken off');
    await shot('shell-posdetail.png');

    // The journal reads the engine's statement: the fees and the realised result.
    await d.run(`() => { document.querySelector('.posdetail .x').click(); document.querySelector('.thead .tab[data-tab=journal]').click(); }`);
    await d.waitFor(`() => document.querySelectorAll('${JOURNAL} tr.j-row').length >= 3`, { timeoutMs: 20000 });
    const journal = (await d.run(`() => document.querySelector('${JOURNAL} .pos-body').innerText.replace(/\\s+/g, ' ')`)).v;
    assert.match(journal, /Source Statement/);
    assert.match(journal, /Realized P&L ETH\/USDT \+39\.0000/);
    assert.match(journal, /Trading fee ETH\/USDT −0\.8\d+/);
    await shot('shell-journal.png');
  });
});
