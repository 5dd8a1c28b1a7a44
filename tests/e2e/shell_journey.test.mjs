// A trader's session in the real program against the stand-in, driven by
// clicks, typed keys and pointer drags only: sign in with the second factor,
// pick a market in the palette (the chart and the ladder follow), place a
// limit buy from the ticket, see it rest, the market crosses it and it fills
// into a position whose P&L follows the price, drag its stop onto the chart,
// close it from its sheet, find it in history, sign out; then nothing of the
// session is left to page script or in the keychain.
//   tests/sandbox/run -- node --test tests/e2e/shell_journey.test.mjs
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { Desk } from './lib/desk.mjs';
import { KEY, signInOnCard, user } from './lib/user.mjs';
import { DEMO_USER } from '../exchange/routes/50-identity.mjs';

const ROOT = 'https://api.veltra.ee';
const post = async (path, body) => (await fetch(ROOT + path, { method: 'POST', body: JSON.stringify(body ?? {}) })).json();
const get = async (path) => (await fetch(ROOT + path)).json();
const shots = process.env.VLT_RESULTS || join(process.cwd(), 'build', 'test-results');
const ETH = 'ethusdt-perp';
const engineOrders = async () => (await get('/__test/engine/orders?uid=' + DEMO_USER.uid)).orders || [];
// Page source: frameOf() is the iframe of the chart panel's chart in use.
const FRAME_OF = `const frameOf = () => { let doc = null; try { doc = document.querySelector('[data-panel-body=chart]').__chart.handle.frameDoc(); } catch {} return [...document.querySelectorAll('[data-panel-body=chart] iframe')].find((x) => x.contentDocument && x.contentDocument === doc) || null; }`;
const resting = async () => (await engineOrders()).filter((o) => ['open', 'trigger_pending', 'partially_filled'].includes(o.status));

describe('a trader\'s session in the shell', () => {
  let shell, d, u;
  const page = async (body, ...args) => {
    const r = await d.run(body, ...args);
    assert.ok(r.ok, r.e);
    return r.v;
  };
  const shot = async (name) => writeFile(join(shots, name), await d.screenshot());
  // The session as the program keeps it in the keychain: its pieces joined.
  const keychain = async () => {
    const lookup = (account) => promisify(execFile)('secret-tool', ['lookup', 'service', 'com.veltra.pro.desktop', 'account', account], { env: shell.desk.env, timeout: 20000 })
      .then((r) => r.stdout, () => '');
    const n = Number(await lookup('session-n')) || 0;
    let text = '';
    for (let i = 0; i < n; i++) text += await lookup(`session-${i}`);
    return { n, text };
  };
  const clearKeychain = () => promisify(execFile)('secret-tool', ['clear', 'service', 'com.veltra.pro.desktop'], { env: shell.desk.env, timeout: 20000 }).catch(() => {});
  const tab = (kind) => u.click(`[data-tab="${kind}"], [role=tab][data-panel="${kind}"]`);
  let sessions = [];
  let price, orderId, posRow;
  // The visible plates of the chart's trading lines, in window coordinates.
  const plates = () => page(`() => {
    ${FRAME_OF};
    // The frame of the chart in use (a cell may keep another while it reloads).
    const f = frameOf();
    if (!f) return [];
    const fr = f.getBoundingClientRect();
    return [...f.contentDocument.querySelectorAll('.tvk-tline')].filter((el) => !el.hidden).map((el) => {
      const b = el.querySelector('.tvk-tl-body').getBoundingClientRect();
      return { text: el.querySelector('.tvk-tl-body').textContent, x: Math.round(fr.left + b.left + b.width / 2), y: Math.round(fr.top + b.top + b.height / 2) };
    });
  }`);
  const plate = async (re) => {
    let seen = [];
    await until(async () => (seen = await plates()).some((l) => re.test(l.text)), 'a line ' + re, 40000).catch(async (e) => {
      const frames = await page(`() => [...document.querySelectorAll('[data-panel-body=chart] iframe')].map((x) => [x.getBoundingClientRect().width, !!x.contentDocument, x.contentDocument ? x.contentDocument.querySelectorAll('.tvk-tline').length : -1, x.src.slice(0, 80)])`);
      await shot('journey-no-lines.png');
      throw new Error(e.message + ': ' + JSON.stringify({ seen, frames }));
    });
    return seen.find((l) => re.test(l.text));
  };
  const until = async (fn, what, timeoutMs = 20000) => {
    const end = Date.now() + timeoutMs;
    while (Date.now() < end) {
      if (await fn()) return;
      await new Promise((r) => setTimeout(r, 100));
    }
    throw new Error(what + ' not met in time');
  };
  // The ladder's best prices.
  const ladderTop = () => page(`() => {
    const v = document.querySelector('[data-panel-body=depth] .ladder');
    const ask = v && [...v.querySelectorAll('.brow.ask[data-p]')].pop();
    const bid = v && v.querySelector('.brow.bid[data-p]');
    return { ask: ask ? Number(ask.dataset.p) : null, bid: bid ? Number(bid.dataset.p) : null };
  }`);

  before(async () => {
    await post('/__ctl/reset');
    await post('/__ctl/knobs', { market: { frozen: true } });
    await mkdir(shots, { recursive: true });
    // The sandbox's own bus and its unlocked keyring (the one the keychain
    // checks read), cleared of anything an earlier suite left.
    const desk = await Desk.create({ bus: false });
    desk.env.DBUS_SESSION_BUS_ADDRESS = process.env.DBUS_SESSION_BUS_ADDRESS;
    shell = { desk, close: async () => { await d?.quit(); await clearKeychain(); await desk.close(); } };
    await clearKeychain();
    d = await desk.drive();
    u = user(d);
  });
  after(async () => {
    await shell?.close();
    await post('/__ctl/reset');
  });

  test('signs in on the card with the second factor', async () => {
    await signInOnCard(d, u, DEMO_USER);
    sessions = Object.keys((await get('/__ctl/state')).identity.sessions);
    assert.equal(sessions.length, 1, 'one session at the exchange');
  });

  test('the palette picks a market; the chart and the ladder move to it', async () => {
    await d.waitFor(`() => navigator.onLine === true && OX.online === true && OX.activeSym && OX.activeSym !== 'ETH/USDT'`, { timeoutMs: 20000 });
    await u.click('[data-testid=cmd-button]');
    await d.waitFor(`() => document.activeElement && !!document.activeElement.closest('.cmdk-pal, [data-testid=palette]')`);
    await u.press('ETH');
    await d.waitFor(`() => /ETH\\/USDT/.test(document.querySelector('.cmdk-pal li, [data-testid=palette] li')?.textContent || '')`);
    await u.press(KEY.Enter);
    await d.waitFor(`() => OX.activeSym === 'ETH/USDT'`);
    await d.waitFor(`() => /^ETH\\/USDT/.test(document.querySelector('[data-panel-body^=chart] .ch-market')?.textContent || '')`, { timeoutMs: 20000 });
    await d.waitFor(`() => document.querySelector('[data-panel-body=ticket] [data-testid=ticket]')?.dataset.sym === 'ETH/USDT'`);
    // The ladder shows the stand-in's ETH book.
    await d.waitFor(`() => document.querySelectorAll('[data-panel-body=depth] .brow[data-p]').length > 10`, { timeoutMs: 20000 });
    const book = await get(`/api/v2/futures/public/markets/${ETH}/orderbook`);
    const want = { ask: Number(book.asks[0][0]), bid: Number(book.bids[0][0]) };
    await until(async () => { const t = await ladderTop(); return t.ask === want.ask && t.bid === want.bid; }, 'the ladder at the stand-in\'s book');
    assert.deepEqual(await ladderTop(), want);
  });

  test('a limit buy from the ticket rests as an open order', async () => {
    const top = await ladderTop();
    price = Math.round((top.bid - 20) * 100) / 100;
    await u.click('[data-panel-body=ticket] [data-type=limit]');
    await u.type('[data-panel-body=ticket] [data-testid=price]', price.toFixed(2));
    await u.type('[data-panel-body=ticket] [data-testid=size]', '0.5');
    await u.click('[data-panel-body=ticket] [data-testid=buy]');
    await d.waitFor(`() => /Limit/.test(document.querySelector('.confirm-sheet [data-testid=check-rows]')?.textContent || '')`);
    assert.deepEqual(await resting(), [], 'nothing sent while the check is open');
    await u.click('[data-testid=confirm-ok]');
    await until(async () => (await resting()).length === 1, 'the order at the engine');
    const [o] = await resting();
    assert.deepEqual([o.side, o.order_type, Number(o.price)], ['buy', 'limit', price]);
    orderId = String(o.id);
    await tab('orders');
    await d.waitFor(`() => !!document.querySelector('[data-panel-body=orders] .ord-row[data-id="${orderId}"]')`, { timeoutMs: 20000 });
    await shot('journey-order-dark.png');
  });

  test('the market crosses it: it fills into a position whose P&L follows the price', async () => {
    await post('/__test/market/price', { market: ETH, price: price - 10 });
    // The engine matches on its next look at the market.
    await post('/__test/engine/price', { market: ETH });
    await until(async () => (await resting()).length === 0, 'the order filled');
    await tab('positions');
    await d.waitFor(`() => !document.querySelector('[data-panel-body=orders] .ord-row')`);
    posRow = await d.waitFor(`() => { const r = [...document.querySelectorAll('[data-panel-body=positions] .pos-row')].find((r) => r.querySelector('.mkt').textContent.trim() === 'ETH/USDT'); return r && '[data-panel-body=positions] .pos-row[data-id="' + r.dataset.id + '"]'; }`, { timeoutMs: 20000 });
    const pnl = () => page(`() => document.querySelector('${posRow} [data-testid=pos-pnl]').textContent`);
    // Bought above the market: a loss, then a gain once the price is above the entry.
    await d.waitFor(`() => /^[−-]/.test(document.querySelector('${posRow} [data-testid=pos-pnl]').textContent)`, { timeoutMs: 20000 });
    const before = await pnl();
    await post('/__test/market/price', { market: ETH, price: price + 30 });
    await d.waitFor(`() => /^\\+/.test(document.querySelector('${posRow} [data-testid=pos-pnl]').textContent)`, { timeoutMs: 20000 });
    assert.notEqual(await pnl(), before);
    assert.match(await page(`() => document.querySelector('${posRow}').textContent.replace(/\\s+/g, ' ')`), /ETH\/USDT Long 0\.50 lot/);
    await shot('journey-position-dark.png');
  });

  test('dragging the free line on the chart below the entry sets the position stop', async () => {
    await d.waitFor(`() => { try { return !!document.querySelector('[data-panel-body=chart]').__chart.handle.widget().activeChart(); } catch { return false; } }`, { timeoutMs: 30000 });
    const free = await plate(/TP\/SL/);
    const stop = Math.round((price - 25) * 100) / 100;
    // A drag moves the line by the pointer's travel, and the plate's centre
    // may sit a pixel off the line: the target is the plate's centre moved
    // by the distance from the line to the stop price.
    const y = await page(`(p, py) => {
      const c = document.querySelector('[data-panel-body=chart]').__chart.handle.widget().activeChart();
      const line = [...c.tradeLines].find((l) => /TP\\/SL/.test(l.getText()));
      return Math.round(py + c.priceToCoordinate(p) - c.priceToCoordinate(line.getPrice()));
    }`, stop, free.y);
    const box = await page(`() => { ${FRAME_OF}; const r = frameOf().getBoundingClientRect(); return { top: r.top, bottom: r.bottom }; }`);
    assert.ok(y > box.top && y < box.bottom, `the stop price is on the chart: ${y} in ${JSON.stringify(box)}`);
    await u.drag(free, y);
    // The desktop view opens the stop editor at the dropped price.
    await d.waitFor(`() => !!document.querySelector('[data-testid=tpsl-panel] [data-testid=tpsl-apply]')`, { timeoutMs: 20000 });
    const typed = Number(await page(`() => document.querySelector('[data-testid=tpsl-sl]').value.replace(/,/g, '')`));
    assert.ok(Math.abs(typed - stop) < 1, `dropped near ${stop}: ${typed}`);
    await shot('journey-stop-sheet-dark.png');
    await u.click('[data-testid=tpsl-apply]');
    await until(async () => (await resting()).some((o) => o.order_type === 'stop_market'), 'the stop at the engine');
    const stops = (await resting()).filter((o) => o.order_type === 'stop_market');
    assert.equal(stops.length, 1);
    assert.equal(stops[0].reduce_only, true);
    assert.equal(stops[0].market_id, ETH);
    assert.equal(Number(stops[0].stop_price), typed);
    await d.waitFor(`() => /\\d/.test(document.querySelector('${posRow}').children[9]?.textContent || '') || /${String(typed).replace('.', '\\\\.')}|${typed.toLocaleString('en-US', { minimumFractionDigits: 2 }).replace('.', '\\\\.')}/.test(document.querySelector('${posRow}').textContent)`, { timeoutMs: 20000 });
  });

  test('the position closes from its sheet, takes its stop with it and shows in history', async () => {
    await u.click(`${posRow} .mini.close`);
    await d.waitFor(`() => /ETH\\/USDT/.test(document.querySelector('.sheet h3')?.textContent || '')`);
    await shot('journey-close-sheet-dark.png');
    await u.click('[data-testid=close-go]');
    await d.waitFor(`() => !document.querySelector('${posRow}')`, { timeoutMs: 20000 });
    // The exchange cancels a flat position's reduce-only stop; the page's open orders lose it too.
    await until(async () => !(await resting()).some((o) => o.market_id === ETH && o.reduce_only), 'the stop cancelled at the engine');
    await d.waitFor(`() => !QO.openOrders.some((o) => o.market_id === '${ETH}' && String(o.reduce_only) === 'true')`, { timeoutMs: 20000 });
    await tab('history');
    await d.waitFor(`() => [...document.querySelectorAll('[data-panel-body=history] .closed-row')].some((r) => /ETH\\/USDT/.test(r.textContent))`, { timeoutMs: 20000 });
    await shot('journey-history-dark.png');
  });

  test('the palette offers Sign out: pictures in the light theme and in Arabic', async () => {
    const open = async (typed, label) => {
      await u.click('[data-testid=cmd-button]');
      await d.waitFor(`() => document.activeElement && !!document.activeElement.closest('.cmdk-pal, [data-testid=palette]')`);
      await u.press(typed);
      await d.waitFor(`() => [...document.querySelectorAll('.cmdk-pal li, [data-testid=palette] li')].some((li) => li.textContent.trim() === ${JSON.stringify(label)})`);
    };
    await page(`() => { document.documentElement.setAttribute('data-theme', 'light'); return true; }`);
    await open('sign', 'Sign out');
    await shot('journey-signout-light.png');
    await u.press(KEY.Escape);
    await page(`() => { document.documentElement.setAttribute('data-theme', 'dark'); VLT_I18N.setLocale('ar'); return true; }`);
    await d.waitFor(`() => document.documentElement.dir === 'rtl'`, { timeoutMs: 20000 });
    await open('تسجيل', 'تسجيل الخروج');
    await shot('journey-signout-ar.png');
    await u.press(KEY.Escape);
    await page(`() => { VLT_I18N.setLocale('en'); return true; }`);
    await d.waitFor(`() => document.documentElement.dir !== 'rtl' && !document.querySelector('.cmdk-pal')`);
  });

  test('signs out from the palette; nothing of the session is left to the page or in the keychain', async () => {
    const held = await keychain();
    assert.ok(sessions.some((sid) => held.text.includes(sid)), 'signed in, the keychain holds the session: ' + JSON.stringify(held));
    await u.click('[data-testid=cmd-button]');
    await d.waitFor(`() => document.activeElement && !!document.activeElement.closest('.cmdk-pal, [data-testid=palette]')`);
    await u.press('sign out');
    await d.waitFor(`() => [...document.querySelectorAll('.cmdk-pal li, [data-testid=palette] li')].map((li) => li.textContent.trim()).join('|') === 'Sign out'`);
    await u.press(KEY.Enter);
    // The page loads again, signed out: the card, or the view with its Sign in button.
    await d.waitFor(`() => document.readyState === 'complete' && !!document.querySelector('[data-testid=signin-card], [data-testid=top-signin]') && !!window.VLT_HTTP && !VLT_HTTP.session.isAuthed && !document.querySelector('[data-testid=acct-chip]')`, { timeoutMs: 30000 });
    assert.deepEqual(Object.keys((await get('/__ctl/state')).identity.sessions), [], 'the exchange ended the session');
    // Every text the page can reach: cookies, both storages, and the values of
    // its own globals; none holds the session or a token minted with it.
    const seen = await page(`() => {
      const out = [document.cookie, JSON.stringify({ ...localStorage }), JSON.stringify({ ...sessionStorage })];
      const skip = new Set(['window', 'self', 'top', 'parent', 'frames', 'globalThis', 'document', 'location', 'history', 'navigator']);
      for (const k of Object.getOwnPropertyNames(window)) {
        if (skip.has(k)) continue;
        try {
          const v = window[k];
          if (typeof v === 'string') out.push(v);
          else if (v && typeof v === 'object' && !(v instanceof Node)) out.push(JSON.stringify(v, (key, x) => (typeof x === 'function' ? undefined : x)) || '');
        } catch {}
      }
      return out.join('\\n');
    }`);
    for (const sid of sessions) assert.ok(!seen.includes(sid), 'the session id is gone from the page');
    assert.doesNotMatch(seen, /eyJ[\w-]+\.eyJ[\w-]+\.[\w-]+/, 'no token is left to the page');
    assert.doesNotMatch(seen, /_barong_session/);
    assert.deepEqual(await keychain(), { n: 0, text: '' }, 'the keychain no longer holds the session');
  });
});
