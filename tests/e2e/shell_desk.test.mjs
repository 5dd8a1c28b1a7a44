// The desktop view in the real program, signed in against the stand-in: the
// view replaces the splash with its top bar, rail, the trader workspace's
// panels and footer; real key presses open the command palette and run a
// command; the buy key places nothing until the order check is answered;
// pictures in the dark and light themes and in Arabic.
//   tests/sandbox/run -- node --test tests/e2e/shell_desk.test.mjs
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { startShell } from './lib/desk.mjs';
import { TEST_USER } from '../exchange/routes/50-identity.mjs';

const ROOT = 'https://api.veltra.ee';
const post = async (path, body) => (await fetch(ROOT + path, { method: 'POST', body: JSON.stringify(body ?? {}) })).json();
const get = async (path) => (await fetch(ROOT + path)).json();
const shots = process.env.VLT_RESULTS || join(process.cwd(), 'build', 'test-results');
const KEY = { Escape: '\uE00C', Enter: '\uE007', ArrowDown: '\uE015', Alt: '\uE00A' };

describe('desktop view in the shell', () => {
  let shell, d;
  const page = async (body, ...args) => {
    const r = await d.run(body, ...args);
    assert.ok(r.ok, r.e);
    return r.v;
  };
  // Real key presses through the driver: each string is typed key by key,
  // an array holds keys down together.
  const press = async (...seq) => {
    const actions = [];
    for (const s of seq) {
      if (Array.isArray(s)) {
        for (const k of s) actions.push({ type: 'keyDown', value: k });
        for (const k of [...s].reverse()) actions.push({ type: 'keyUp', value: k });
      } else for (const ch of s) actions.push({ type: 'keyDown', value: ch }, { type: 'keyUp', value: ch });
    }
    await d.request('POST', d.s('/actions'), { actions: [{ type: 'key', id: 'kb', actions }] });
    await d.request('DELETE', d.s('/actions'));
  };
  const engineOrders = async () => (await get('/__test/engine/orders?uid=' + TEST_USER.uid)).orders || [];
  const shot = async (name) => writeFile(join(shots, name), await d.screenshot());

  before(async () => {
    await post('/__ctl/reset');
    await mkdir(shots, { recursive: true });
    shell = await startShell({ keyring: true });
    d = shell.driver;
    await d.waitFor(`() => !!(window.VLT_API && window.VLT_HTTP && window.OX)`, { timeoutMs: 20000 });
    await page(`async (email, password) => { await VLT_API.signin({ email, password }); localStorage.setItem('vlt:authed', '1'); window.__vltBeforeReload = true; location.hash = '#chart'; setTimeout(() => location.reload(), 0); return true; }`, TEST_USER.email, TEST_USER.password);
    // The page before the reload shows the account chip as soon as the sign-in
    // lands: it is marked so that only the reloaded page is taken.
    await d.waitFor(`() => !window.__vltBeforeReload && !document.getElementById('boot') && !!document.querySelector('[data-testid=acct-chip]') && window.OX && OX.list.length > 0 && !!OX.activeSym && OX.Trade && OX.Trade.accounts && OX.Trade.accounts.length > 0`, { timeoutMs: 30000 });
  });
  after(async () => {
    await shell?.close();
  });

  test('after boot the desktop view shows the trader workspace with its panels', async () => {
    const v = await page(`() => ({
      splash: !!document.getElementById('boot'),
      tabs: [...document.querySelectorAll('.ws-tab')].map((t) => [t.textContent.trim(), t.classList.contains('on')]),
      groups: [...document.querySelectorAll('.tgroup')].map((g) => [...g.querySelectorAll('.thead .tab')].map((t) => t.textContent.trim())),
      bodies: [...document.querySelectorAll('[data-panel-body]')].map((b) => b.dataset.panelBody + ':' + b.dataset.mounted),
      rail: [...document.querySelectorAll('.desk-rail [data-rail]')].map((b) => b.dataset.rail),
      on: document.querySelector('.desk-rail .on')?.dataset.rail,
      foot: document.querySelector('[data-testid=desk-foot]')?.textContent.replace(/\\s+/g, ' ').trim(),
      cmd: document.querySelector('[data-testid=cmd-button] kbd')?.textContent,
      shortcuts: document.querySelector('[data-testid=top-shortcuts]')?.title,
      published: typeof window.__vltProShortcuts?.run === 'function' && typeof window.__vltProPanels?.register === 'function' && typeof window.__vltAddPanel === 'function',
      ui: ['menu', 'dialog', 'posAction', 'cancelAsk', 'pend', 'trade'].every((k) => typeof OX.ui[k] === 'function') && typeof OX.modifyWindow === 'function' && OX.Trade.modifyOrder.__safe === true,
    })`);
    assert.equal(v.splash, false);
    assert.deepEqual(v.tabs.slice(0, 2), [['Trader', true], ['Charts', false]]);
    // The chart's tab names its market and timeframe.
    assert.match(v.groups[2].join('|'), /^(…|[A-Z0-9]+)(\/[A-Z]+)? · (1m|5m|15m|30m|1h|4h|1D|3D|1W)$/);
    assert.deepEqual(v.groups.map((g, i) => (i === 2 ? ['(chart)'] : g)), [['Market watch', 'Quote board'], ['Account', 'Alerts'], ['(chart)'], ['Positions', 'Orders', 'History', 'Journal'], ['Order ticket'], ['Depth (DOM)', 'Trades']]);
    assert.deepEqual(v.bodies, ['markets:markets', 'account:account', 'chart:chart', 'positions:positions', 'ticket:ticket', 'depth:depth']);
    assert.deepEqual(v.rail, ['trade', 'charts', 'positions', 'accounts', 'tools', 'settings', 'wallet', 'support']);
    assert.equal(v.on, 'trade');
    assert.match(v.foot, /^WS \d\d:\d\d:\d\d UTC .*B buy S sell Alt \+ 1-5 workspaces \? shortcuts$/);
    assert.equal(v.cmd, '/');
    assert.equal(v.shortcuts, 'Shortcuts (/ · F9 · ?)', 'the help text names the keys really bound');
    assert.equal(v.published, true);
    assert.equal(v.ui, true);
    // The footer names the active market's next funding.
    await d.waitFor(`() => /^Funding \\S+ in \\S/.test(document.querySelector('[data-testid=foot-funding]')?.textContent || '')`, { timeoutMs: 20000 });
    // Digit5 sets the chart cell's timeframe to 1h.
    // Once the chart has restored its saved layout and timeframe: a stored
    // timeframe read back after the key would set the chart back.
    await d.waitFor(`() => { try { const h = document.querySelector('[data-panel-body=chart]').__chart.handle; return !!h.widget().activeChart() && h.layoutReady(); } catch { return false; } }`, { timeoutMs: 20000 });
    await page(`() => { document.activeElement && document.activeElement.blur(); return true; }`);
    await press('5');
    await d.waitFor(`() => { try { return document.querySelector('[data-panel-body=chart]').__chart.handle.widget().activeChart().resolution() === '60'; } catch { return false; } }`, { timeoutMs: 20000 });
    // The account panel lists the signed-in trading accounts.
    assert.ok(await page(`() => document.querySelectorAll('.acct-panel .acct-row').length > 0`));
    await shot('shell-desk-dark.png');
  });

  test('the market watch lists the markets with live bid and ask; a row makes its market active, SELL sets the ticket side', async () => {
    const W = '[data-panel-body=markets]';
    await d.waitFor(`() => document.querySelectorAll('${W} .wrow[data-sym]').length > 0`, { timeoutMs: 20000 });
    const rows = await page(`() => [...document.querySelectorAll('${W} .wrow[data-sym]')].map((r) => r.dataset.sym)`);
    assert.deepEqual([...rows].sort(), [...(await page(`() => OX.list.map((v) => v.sym)`))].sort());
    // A moved price reaches the row: the stand-in's best ask on BUY, best bid
    // on SELL (the markets held still meanwhile, so the book stays there).
    await post('/__ctl/knobs', { market: { frozen: true } });
    try {
      const moved = await post('/__test/market/price', { market: 'ethusdt-perp', price: 3400 });
      const cells = `() => { const r = document.querySelector('${W} .wrow[data-rid="ethusdt-perp"]'); return r && [r.querySelector('.wbuy .wpx').textContent, r.querySelector('.wsell .wpx').textContent].map((s) => Number(s.replace(/,/g, ''))); }`;
      await d.waitFor(`() => { const c = (${cells})(); return !!c && c[0] === ${moved.bestAsk[0]} && c[1] === ${moved.bestBid[0]}; }`, { timeoutMs: 20000 });
    } finally {
      await post('/__ctl/knobs', { market: { frozen: false } });
    }
    // A row click: the chart and the ticket follow.
    const other = await page(`() => OX.list.find((v) => v.sym !== OX.activeSym && v.rid !== 'ethusdt-perp').sym`);
    await page(`(s) => { document.querySelector('${W} .wrow[data-sym="' + s + '"] .wname').click(); return true; }`, other);
    await d.waitFor(`() => OX.activeSym === ${JSON.stringify(other)} && document.querySelector('[data-testid=ticket-market]')?.textContent === ${JSON.stringify(other)}`, { timeoutMs: 10000 });
    await d.waitFor(`() => { try { return document.querySelector('[data-panel-body=chart]').__chart.handle.widget().activeChart().symbol().includes(${JSON.stringify(other.split('/')[0])}); } catch { return false; } }`, { timeoutMs: 20000 });
    assert.ok(await page(`(s) => document.querySelector('${W} .wrow[data-sym="' + s + '"]').classList.contains('on')`, other));
    // SELL on the ETH row: ETH active, the ticket on the sell side (its near price is the ask).
    await page(`() => { document.querySelector('${W} .wrow[data-rid="ethusdt-perp"] .wsell').click(); return true; }`);
    await d.waitFor(`() => OX.activeSym === 'ETH/USDT' && document.querySelector('[data-testid=ticket-market]')?.textContent === 'ETH/USDT'`, { timeoutMs: 10000 });
    const chips = await page(`() => [...document.querySelectorAll('[data-panel-body=ticket] .tk-price .chip')].map((c) => c.textContent.trim())`);
    assert.ok(chips.includes('Ask') && !chips.includes('Bid'), JSON.stringify(chips));
    await page(`() => { document.querySelector('${W} .wrow[data-rid="ethusdt-perp"] .wbuy').click(); return true; }`);
    await d.waitFor(`() => [...document.querySelectorAll('[data-panel-body=ticket] .tk-price .chip')].some((c) => c.textContent.trim() === 'Bid')`, { timeoutMs: 10000 });
    await shot('shell-desk-watch-dark.png');
    // A switch while every market holds still: no tick follows it, and the
    // ladder still shows the new market's book (it stayed on the old one).
    await post('/__ctl/knobs', { market: { frozen: true } });
    try {
      const rid = await page(`(s) => OX.sym[s].rid`, other);
      await page(`(s) => { document.querySelector('${W} .wrow[data-sym="' + s + '"] .wname').click(); return true; }`, other);
      await d.waitFor(`() => OX.activeSym === ${JSON.stringify(other)}`, { timeoutMs: 10000 });
      const book = await get(`/api/v2/futures/public/markets/${rid}/orderbook`);
      const want = { ask: Number(book.asks[0][0]), bid: Number(book.bids[0][0]) };
      const top = `() => { const v = document.querySelector('[data-panel-body=depth] .ladder'); const a = v && [...v.querySelectorAll('.brow.ask[data-p]')].pop(); const b = v && v.querySelector('.brow.bid[data-p]'); return a && b ? { ask: Number(a.dataset.p), bid: Number(b.dataset.p) } : null; }`;
      await d.waitFor(`() => { const t = (${top})(); return !!t && t.ask === ${want.ask} && t.bid === ${want.bid}; }`, { timeoutMs: 10000 })
        .catch(async (e) => { throw new Error(`${e.message}: the ladder ${JSON.stringify(await page(top))}, the book ${JSON.stringify(want)}`); });
    } finally {
      await post('/__ctl/knobs', { market: { frozen: false } });
    }
  });

  test('the palette opens on its key, filters, and runs the chosen command', async () => {
    await page(`() => { document.activeElement && document.activeElement.blur(); return true; }`);
    await press('/');
    await d.waitFor(`() => document.activeElement && document.activeElement.closest('.cmdk-pal')`);
    await press('charts');
    await d.waitFor(`() => [...document.querySelectorAll('.cmdk-pal li')].map((li) => li.textContent.trim()).join('|') === 'Go to workspace: Charts'`);
    await press(KEY.Enter);
    await d.waitFor(`() => !document.querySelector('.cmdk-pal') && document.querySelector('.ws-tab.on')?.textContent.trim() === 'Charts'`);
    assert.ok(await page(`() => [...document.querySelectorAll('.thead .tab')].some((t) => t.textContent.trim() === 'Multi-chart 3×2')`));
    assert.equal(await page(`() => document.querySelector('.desk-rail .on')?.dataset.rail`), 'charts');
    // A workspace key brings the trader workspace back; Escape closes a reopened palette.
    await press([KEY.Alt, '1']);
    await d.waitFor(`() => document.querySelector('.ws-tab.on')?.textContent.trim() === 'Trader'`);
    await press('/');
    await d.waitFor(`() => !!document.querySelector('.cmdk-pal')`);
    await press(KEY.Escape);
    await d.waitFor(`() => !document.querySelector('.cmdk-pal')`);
  });

  test('the buy key places nothing without the order check; confirmed, the order reaches the engine', async () => {
    await d.waitFor(`() => navigator.onLine === true && OX.online === true`);
    const before = (await engineOrders()).length;
    // In a text field the trading keys do nothing.
    await page(`() => { const i = document.createElement('input'); i.id = 'probe'; document.body.appendChild(i); i.focus(); return true; }`);
    await press('b');
    assert.equal(await page(`() => !!document.querySelector('.confirm-sheet')`), false);
    await page(`() => { document.getElementById('probe').remove(); document.body.focus(); return true; }`);
    await press('b');
    await d.waitFor(`() => !!document.querySelector('.confirm-sheet [data-testid=check-rows]')`);
    const summary = await page(`() => document.querySelector('[data-testid=check-rows]').textContent.replace(/\\s+/g, ' ')`);
    assert.match(summary, /Side\s*Long\s*Type\s*Market/);
    assert.equal((await engineOrders()).length, before, 'nothing sent while the check is open');
    // A second press while the check is open sends nothing either; Escape cancels.
    await press('b');
    await press(KEY.Escape);
    await d.waitFor(`() => !document.querySelector('.confirm-sheet')`);
    assert.equal((await engineOrders()).length, before, 'a cancelled check sends nothing');
    await press('b');
    await d.waitFor(`() => !!document.querySelector('[data-testid=confirm-ok]')`);
    await page(`() => { document.querySelector('[data-testid=confirm-ok]').click(); return true; }`);
    for (let i = 0; i < 200 && (await engineOrders()).length === before; i++) await new Promise((r) => setTimeout(r, 50));
    const after = await engineOrders();
    const toasts = await page(`() => [...document.querySelectorAll('.toast')].map((t) => t.textContent.trim())`);
    assert.equal(after.length, before + 1, 'the confirmed order is placed once: ' + JSON.stringify(toasts));
    assert.equal(after[0].side, 'buy');
  });

  test('the quick ticket steps the size, shows the best prices and sends through the order check', async () => {
    await press([KEY.Alt, '3']);
    await d.waitFor(`() => document.querySelector('.ws-tab.on')?.textContent.trim() === 'Scalp' && !!document.querySelector('[data-testid=quick-ticket]')`);
    const size = () => page(`() => document.querySelector('[data-testid=quick-size]').textContent`);
    const first = await size();
    await page(`() => { document.querySelector('.quick-ticket .step[aria-label="+"]').click(); return true; }`);
    await d.waitFor(`() => document.querySelector('[data-testid=quick-size]').textContent !== ${JSON.stringify(first)}`);
    const stored = await page(`() => Number(localStorage.getItem('vlt.pro.size.' + OX.sym[OX.activeSym].rid))`);
    assert.ok(stored > Number(first), `stored ${stored} after ${first}`);
    // Minus twice never goes below the market's minimum.
    for (let i = 0; i < 3; i++) await page(`() => { document.querySelector('.quick-ticket .step[aria-label="−"]').click(); return true; }`);
    await d.waitFor(`() => Number(localStorage.getItem('vlt.pro.size.' + OX.sym[OX.activeSym].rid)) === OX.sym[OX.activeSym].min`);
    await d.waitFor(`() => /\\d/.test(document.querySelector('[data-testid=quick-buy] .num').textContent)`, { timeoutMs: 20000 });
    const before = (await engineOrders()).length;
    await page(`() => { document.querySelector('[data-testid=quick-sell]').click(); return true; }`);
    await d.waitFor(`() => !!document.querySelector('.confirm-sheet [data-testid=check-rows]')`);
    assert.match(await page(`() => document.querySelector('[data-testid=check-rows]').textContent.replace(/\\s+/g, ' ')`), /Side\s*Short/);
    await page(`() => { document.querySelector('[data-testid=confirm-cancel]').click(); return true; }`);
    await d.waitFor(`() => !document.querySelector('.confirm-sheet')`);
    assert.equal((await engineOrders()).length, before);
    await press([KEY.Alt, '1']);
    await d.waitFor(`() => document.querySelector('.ws-tab.on')?.textContent.trim() === 'Trader'`);
  });

  test('"Detach chart to new window" in the workspace menu opens the shell\'s chart window of the active market', async () => {
    const handles = (await d.windowHandles()).length;
    await page(`() => { const t = document.querySelector('.ws-tab.on'); const r = t.getBoundingClientRect(); t.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: r.left + 5, clientY: r.top + 5 })); return true; }`);
    await d.waitFor(`() => !!document.querySelector('.ctx-menu')`);
    await page(`() => { [...document.querySelectorAll('.ctx-menu button')].find((b) => b.textContent.includes('Detach chart to new window')).click(); return true; }`);
    const main = await d.windowHandle();
    const all = await (async () => {
      for (let i = 0; i < 200; i++) {
        const h = await d.windowHandles();
        if (h.length > handles) return h;
        await new Promise((r) => setTimeout(r, 50));
      }
      return d.windowHandles();
    })();
    assert.equal(all.length, handles + 1, 'one chart window');
    const chart = all.find((h) => h !== main);
    await d.switchToWindow(chart);
    for (let i = 0; i < 100 && !String(await d.url()).includes('deskwin=chart'); i++) await new Promise((r) => setTimeout(r, 50));
    const rid = await (async () => { await d.switchToWindow(main); const r = await page(`() => OX.sym[OX.activeSym].rid`); await d.switchToWindow(chart); return r; })();
    assert.equal(await d.url(), 'vlt://localhost/index.html?device=desk&deskwin=chart&m=' + rid.replace(/[^a-z0-9]/gi, '').toLowerCase());
    await d.closeWindow();
    await d.switchToWindow(main);
  });

  test('the shortcut sheet shows the bindings and refuses a browser key; pictures in light and Arabic', async () => {
    await page(`() => { __vltProShortcuts.run('help'); return true; }`);
    await d.waitFor(`() => !!document.querySelector('[data-testid=shortcut-sheet]')`);
    await page(`() => { document.querySelector('[data-testid=shortcut-sheet] [data-action=buy]').click(); return true; }`);
    await press(['\uE009', 'b']);
    await d.waitFor(`() => document.querySelector('[data-testid=capture-why]')?.textContent.startsWith('Ctrl / ⌘ + B belongs to the browser')`);
    assert.equal(await page(`() => JSON.parse(localStorage.getItem('vlt.pro2.settings') || '{}').keymap?.buy ?? null`), null);
    await press(KEY.Escape);
    await page(`() => { document.querySelector('.sheet .x').click(); return true; }`);
    await d.waitFor(`() => !document.querySelector('.sheet')`);

    await page(`() => { document.documentElement.setAttribute('data-theme', 'light'); return true; }`);
    await shot('shell-desk-light.png');
    await page(`() => { VLT_I18N.setLocale('ar'); return true; }`);
    await d.waitFor(`() => document.documentElement.dir === 'rtl' && document.querySelector('[data-rail=trade] small')?.textContent === 'تداول'`, { timeoutMs: 20000 });
    await page(`() => { document.documentElement.setAttribute('data-theme', 'dark'); return true; }`);
    await shot('shell-desk-ar.png');
    await page(`() => { VLT_I18N.setLocale('en'); return true; }`);
  });
});
