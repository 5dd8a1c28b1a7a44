// The order ticket inside the real program, signed in to the stand-in: the
// trade screen shows the ticket of the active market, and a limit order typed
// into it goes through the check sheet to the stand-in's order engine over the
// shell's native requests; a price of 0 never leaves the terminal.
//   tests/sandbox/run -- node --test tests/e2e/shell_ticket.test.mjs
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFile, mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { startShell } from './lib/desk.mjs';

const ROOT = 'https://api.veltra.ee';
const post = async (path, body) => (await fetch(ROOT + path, { method: 'POST', body: JSON.stringify(body ?? {}) })).json();
const get = async (path) => (await fetch(ROOT + path)).json();
const shots = process.env.VLT_RESULTS || join(process.cwd(), 'build', 'test-results');

// Page-side helpers: fill a field as typing does, press a button.
const HELPERS = `
  const $ = (sel) => document.querySelector(sel);
  const fill = (sel, v) => { const el = $(sel); el.value = v; el.dispatchEvent(new Event('input', { bubbles: true })); };
  const press = (sel) => $(sel).click();
`;

describe('order ticket in the shell', () => {
  let shell, d;
  const page = async (body) => {
    const r = await d.run(`async () => { ${HELPERS} ${body} }`);
    assert.ok(r.ok, r.e);
    return r.v;
  };
  before(async () => {
    await post('/__ctl/reset');
    shell = await startShell({ keyring: true });
    d = shell.driver;
    await mkdir(shots, { recursive: true });
    await d.waitFor(`() => !!(window.VLT_API && window.OX && window.VLT_LIVE)`, { timeoutMs: 20000 });
    await page(`await VLT_API.signin({ email: 'trader@veltra.ee', password: 'Trader-pass-1' }); location.hash = '#trade'; return true;`);
    await d.waitFor(`() => !!document.querySelector('[data-testid=ticket][data-sym="BTC/USDT"]')`, { timeoutMs: 20000 });
    await d.waitFor(`() => navigator.onLine === true && OX.online === true`, { timeoutMs: 10000 });
    // Live prices are in before the first order.
    await d.waitFor(`() => OX.sym['BTC/USDT'] && OX.px(OX.sym['BTC/USDT']) > 0 && OX.topNow(OX.sym['BTC/USDT']).bid > 0`, { timeoutMs: 20000 });
  });
  after(async () => {
    await shell?.close();
  });

  test('a limit order typed into the ticket reaches the order engine', async () => {
    const px = await page(`
      const v = OX.sym['BTC/USDT'];
      const below = OX.Trade.roundPx(v, OX.px(v) * 0.95, 'down');
      fill('[data-testid=price]', String(below));
      fill('[data-testid=size]', '0.01');
      return below;
    `);
    await d.waitFor(`() => !document.querySelector('[data-testid=buy]').disabled`);
    await page(`press('[data-testid=buy]'); return true;`);
    await d.waitFor(`() => !!document.querySelector('.confirm-sheet [data-testid=confirm-ok]')`);
    const rows = await page(`return [...document.querySelectorAll('.check-rows .row')].map((r) => [...r.children].map((c) => c.textContent.trim()));`);
    assert.deepEqual(rows.find((r) => r[0] === 'Type'), ['Type', 'Limit']);
    await page(`await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;`);
    await writeFile(join(shots, 'shell-ticket-check.png'), await d.screenshot());
    await page(`press('.confirm-sheet [data-testid=confirm-ok]'); return true;`);
    await d.waitFor(`() => !document.querySelector('.confirm-sheet') && QO.openOrders.some((o) => Number(o.price) === ${px})`, { timeoutMs: 20000 });
    const engine = (await get('/__test/engine/orders')).orders.filter((o) => o.status === 'open');
    assert.equal(engine.length, 1, JSON.stringify(engine));
    assert.deepEqual([engine[0].side, Number(engine[0].price), Number(engine[0].quantity ?? engine[0].qty), engine[0].order_type ?? engine[0].type], ['buy', px, 0.01, 'limit']);
    assert.match(engine[0].client_order_id, /^qop-/);
  });

  test("the exchange's order codes read as texts in the page", async () => {
    const texts = await page(`return ['tpsl_partial_too_many', 'reduce_only_conflict'].map((c) => OX.codeText(c));`);
    assert.deepEqual(texts, ['Too many partial take-profit levels. Remove one and try again.', "This order opens a position, so it can't be reduce-only."]);
  });

  test('a price of 0 is refused in the terminal', async () => {
    const before = (await get('/__test/engine/orders')).orders.length;
    const r = await page(`
      const { ok } = await new Promise((resolve) => {
        fill('[data-testid=price]', '0');
        resolve({ ok: document.querySelector('[data-testid=buy]').disabled });
      });
      return ok;
    `);
    assert.equal(r, true, 'the BUY button waits for a price');
    assert.equal((await get('/__test/engine/orders')).orders.length, before);
    await writeFile(join(shots, 'shell-ticket.png'), await d.screenshot());
  });

  test("an order that takes the position past its leverage tier is refused with the exchange's limit", async () => {
    const before = (await get('/__test/engine/orders')).orders.length;
    const r = await page(`
      if (!(await OX.Trade.setLev('BTC/USDT', 100))) return { ok: null, msg: 'leverage 100x not set' };
      const v = OX.sym['BTC/USDT'];
      return OX.Trade.pending('BTC/USDT', 1, 1, OX.Trade.roundPx(v, OX.px(v) * 0.95, 'down'), { type: 'limit' });
    `);
    assert.deepEqual([r.ok, r.msg], [false, 'The maximum leverage here is 50x.'], JSON.stringify(r));
    assert.equal((await get('/__test/engine/orders')).orders.length, before, 'nothing rests at the engine');
  });
});

// A sign-in inside the page (no reload) reads the account's position mode:
// a two-way account's ticket opens long and short and its orders name the leg.
describe('ticket of a two-way account after a sign-in without a reload', () => {
  let shell, d;
  before(async () => {
    await post('/__ctl/reset');
    assert.equal((await post('/__test/engine/mode', { mode: 'hedge' })).mode, 'hedge');
    shell = await startShell({ keyring: true });
    d = shell.driver;
    await d.waitFor(`() => !!(window.VLT_API && window.OX && window.VLT_LIVE && OX.Trade)`, { timeoutMs: 20000 });
  });
  after(async () => {
    await shell?.close();
  });

  test('the ticket shows the two-way sides and the order carries its position side', async () => {
    const r = await d.run(`async () => { await VLT_API.signin({ email: 'trader@veltra.ee', password: 'Trader-pass-1' }); location.hash = '#trade'; return true; }`);
    assert.ok(r.ok, r.e);
    await d.waitFor(`() => OX.Trade.hedge() === true`, { timeoutMs: 20000 });
    await d.waitFor(`() => /Open Long/.test(document.querySelector('[data-testid=ticket][data-sym="BTC/USDT"] [data-testid=buy]')?.textContent || '')`, { timeoutMs: 20000 });
    await d.waitFor(`() => OX.sym['BTC/USDT'] && OX.px(OX.sym['BTC/USDT']) > 0 && OX.online === true`, { timeoutMs: 20000 });
    const sent = await d.run(`async () => {
      const v = OX.sym['BTC/USDT'];
      return (await OX.Trade.pending('BTC/USDT', -1, 0.01, OX.Trade.roundPx(v, OX.px(v) * 1.1, 'up'), { type: 'limit' })).ok;
    }`);
    assert.deepEqual([sent.ok, sent.v, sent.e], [true, true, undefined]);
    const open = (await get('/__test/engine/orders')).orders.filter((o) => o.status === 'open');
    assert.deepEqual(open.map((o) => [o.side, o.position_side]), [['sell', 'short']]);
  });
});
