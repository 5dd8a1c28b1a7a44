// The trader's session in the real program when the exchange misbehaves,
// driven by clicks and keys as a user does: the market socket is cut (the
// view reconnects and its ladder is the stand-in's book again), an order is
// refused (the exchange's message in the trader's language), an order's
// answer never comes (the request gives up, the send guard's look-up finds
// the order: one order at the exchange, sent once), and the exchange restarts (the terminal recovers by itself,
// without a reload).
//   tests/sandbox/run -- node --test tests/e2e/shell_journey_faults.test.mjs
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { startShell } from './lib/desk.mjs';
import { KEY, signInOnCard, user } from './lib/user.mjs';
import { DEMO_USER } from '../exchange/routes/50-identity.mjs';

const ROOT = 'https://api.veltra.ee';
const post = async (path, body) => (await fetch(ROOT + path, { method: 'POST', body: JSON.stringify(body ?? {}) })).json();
const get = async (path) => (await fetch(ROOT + path)).json();
const shots = process.env.VLT_RESULTS || join(process.cwd(), 'build', 'test-results');
const ETH = 'ethusdt-perp';
const resting = async () => ((await get('/__test/engine/orders?uid=' + DEMO_USER.uid)).orders || [])
  .filter((o) => o.market_id === ETH && ['open', 'partially_filled'].includes(o.status));
const orderPosts = async () => (await get('/__ctl/log')).filter((r) => r.method === 'POST' && r.path === '/api/v2/futures/orders').length;
const until = async (fn, what, timeoutMs = 20000) => {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    try {
      if (await fn()) return;
    } catch {
      // the stand-in may be between processes
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(what + ' not met in time');
};

describe('the trader\'s session when the exchange misbehaves', () => {
  let shell, d, u;
  const page = async (body, ...args) => {
    const r = await d.run(body, ...args);
    assert.ok(r.ok, r.e);
    return r.v;
  };
  const shot = async (name) => writeFile(join(shots, name), await d.screenshot());
  const ladderTop = () => page(`() => {
    const v = document.querySelector('[data-panel-body=depth] .ladder');
    const ask = v && [...v.querySelectorAll('.brow.ask[data-p]')].pop();
    const bid = v && v.querySelector('.brow.bid[data-p]');
    return { ask: ask ? Number(ask.dataset.p) : null, bid: bid ? Number(bid.dataset.p) : null };
  }`);
  // The ladder shows the stand-in's book as it is now.
  const ladderIsBook = async () => {
    let want, got;
    await until(async () => {
      const book = await get(`/api/v2/futures/public/markets/${ETH}/orderbook`);
      want = { ask: Number(book.asks[0][0]), bid: Number(book.bids[0][0]) };
      got = await ladderTop();
      return got.ask === want.ask && got.bid === want.bid;
    }, 'the ladder at the stand-in\'s book', 30000).catch((e) => { throw new Error(`${e.message}: ${JSON.stringify({ want, got })}`); });
  };
  // A limit buy typed into the ticket and confirmed in the order check.
  const buyLimit = async (price, size = '0.1') => {
    await u.click('[data-panel-body=ticket] [data-type=limit]');
    await u.type('[data-panel-body=ticket] [data-testid=price]', price.toFixed(2));
    await u.type('[data-panel-body=ticket] [data-testid=size]', size);
    await u.click('[data-panel-body=ticket] [data-testid=buy]');
    await u.click('[data-testid=confirm-ok]');
  };
  // Opens Settings from the rail, clicks the language and closes the page
  // again once the page speaks it (its title is `title`).
  const pickLanguage = async (code, title) => {
    await u.click('[data-rail=settings]');
    await u.click(`[data-testid=settings-page] [data-lang=${code}]`);
    await d.waitFor(`() => document.querySelector('[data-lang=${code}]')?.getAttribute('aria-checked') === 'true' && document.querySelector('.desk-page .page-frame h2')?.textContent === ${JSON.stringify(title)}`, { timeoutMs: 20000 });
    await u.click('.desk-page .page-frame .back');
    await d.waitFor(`() => !document.querySelector('[data-testid=settings-page]')`);
  };
  const below = async (ticks) => Math.round(((await ladderTop()).bid - ticks) * 100) / 100;

  before(async () => {
    await post('/__ctl/reset');
    await post('/__ctl/knobs', { market: { frozen: true } });
    await mkdir(shots, { recursive: true });
    shell = await startShell({ keyring: true });
    d = shell.driver;
    u = user(d);
    await signInOnCard(d, u, DEMO_USER);
    await d.waitFor(`() => navigator.onLine === true && OX.online === true`, { timeoutMs: 20000 });
    await u.click('[data-testid=cmd-button]');
    await d.waitFor(`() => document.activeElement && !!document.activeElement.closest('.cmdk-pal, [data-testid=palette]')`);
    await u.press('ETH');
    await d.waitFor(`() => /ETH\\/USDT/.test(document.querySelector('.cmdk-pal li, [data-testid=palette] li')?.textContent || '')`);
    await u.press(KEY.Enter);
    await d.waitFor(`() => OX.activeSym === 'ETH/USDT' && document.querySelector('[data-panel-body=ticket] [data-testid=ticket]')?.dataset.sym === 'ETH/USDT'`);
    await ladderIsBook();
    // Marks the page: a reload by anyone would lose it.
    await page(`() => { window.__sameJourney = true; return true; }`);
  });
  after(async () => {
    await shell?.close();
    await post('/__ctl/reset').catch(() => {});
  });

  test('a cut market socket: the view reconnects and its ladder is the book again', async () => {
    const marketHost = (await get('/__ctl/log')).filter((r) => r.upgrade && r.path.startsWith('/api/v2/ranger/ws')).at(-1).host;
    const opened = (await get('/__ctl/state')).streams.opened;
    // Cut, and kept out while the market moves: what it missed only a fresh
    // snapshot can give the view.
    await post('/__ctl/knobs', { hosts: { [marketHost]: '503' }, streams: { drop: true } });
    await d.waitFor(`() => OX.wsDown === true`, { timeoutMs: 20000 });
    await post('/__test/market/price', { market: ETH, price: 3466 });
    await post('/__ctl/knobs', { hosts: { [marketHost]: null } });
    await until(async () => (await get('/__ctl/state')).streams.opened > opened, 'the view opened the socket again', 30000);
    await ladderIsBook();
    await d.waitFor(`() => OX.wsDown === false`);
    const top = await ladderTop();
    assert.ok(Math.abs(top.bid - 3466) < 5, 'the ladder is at the moved price: ' + JSON.stringify(top));
  });

  test('a refused order: the exchange\'s message shows in the trader\'s language', async () => {
    const message = 'El exchange rechazó la orden: fuera de horario.';
    await post('/__ctl/knobs', { engine: { refuse: { times: 1 } }, messages: { texts: { es: { 'market.order.refused': message } } } });
    // Spanish is picked on the Settings page, as the trader does.
    await pickLanguage('es', 'Ajustes');
    await d.waitFor(`() => document.documentElement.lang === 'es' && document.querySelector('[data-type=limit]')?.textContent.trim() !== 'Limit'`, { timeoutMs: 20000 });
    const before = (await resting()).length;
    await buyLimit(await below(40));
    await d.waitFor(`() => [...document.querySelectorAll('.toast')].some((t) => t.textContent.includes(${JSON.stringify(message)}))`, { timeoutMs: 20000 })
      .catch(async (e) => { throw new Error(e.message + ' toasts: ' + JSON.stringify(await page(`() => [...document.querySelectorAll('.toast')].map((t) => t.textContent.trim())`))); });
    await shot('journey-refused-es.png');
    assert.equal((await resting()).length, before, 'nothing rests');
    await pickLanguage('en', 'Settings');
    await d.waitFor(`() => document.documentElement.lang === 'en'`);
  });

  test('an order whose answer never comes: the look-up finds it, and it exists once', async () => {
    await post('/__ctl/log/clear');
    await post('/__ctl/knobs', { engine: { answer: { fault: 'silent', times: 1 } } });
    const price = await below(30);
    await buyLimit(price);
    await until(async () => (await resting()).length === 1, 'the order at the engine');
    // The request gives up; the send guard then looks the order up by its
    // client order id among the market's orders since it was sent.
    const lookups = async () => (await get('/__ctl/log')).filter((r) => r.method === 'GET' && /^\/api\/v2\/futures\/orders\?/.test(r.path) && r.path.includes('market_id=' + ETH) && /[?&]from=/.test(r.path));
    await until(async () => (await lookups()).length >= 1, 'the send guard looked the order up', 40000);
    await d.waitFor(`() => !(OX.sending && OX.sending['ETH/USDT'])`, { timeoutMs: 20000 });
    await u.click('[data-tab="orders"], [role=tab][data-panel="orders"]');
    await d.waitFor(`() => document.querySelectorAll('[data-panel-body=orders] .ord-row').length === 1`, { timeoutMs: 20000 });
    const orders = await resting();
    assert.equal(orders.length, 1, 'one order at the exchange');
    assert.equal(Number(orders[0].price), price);
    assert.equal(await orderPosts(), 1, 'the order was sent once');
    // The trader is told it went through, not that it failed.
    assert.equal(await page(`() => [...document.querySelectorAll('.toast')].some((t) => /could not|failed|not sent/i.test(t.textContent))`), false);
  });

  test('the exchange restarts: the terminal recovers by itself, signed in and trading', async () => {
    const { pid } = await get('/__ctl/info');
    await post('/__ctl/restart');
    await until(async () => (await get('/__ctl/info')).pid !== pid, 'the stand-in back as a new process', 30000);
    await post('/__ctl/knobs', { market: { frozen: true } });
    // A new process: a new simulator, whose book the view must show.
    await ladderIsBook();
    assert.equal(await page(`() => window.__sameJourney === true && !!document.querySelector('[data-testid=acct-chip]')`), true, 'the same page, still signed in');
    await post('/__ctl/log/clear');
    const price = await below(30);
    await buyLimit(price);
    await until(async () => (await resting()).length === 1, 'an order at the new engine', 30000);
    assert.equal(Number((await resting())[0].price), price);
    await d.waitFor(`() => [...document.querySelectorAll('[data-panel-body=orders] .ord-row')].length === 1`, { timeoutMs: 20000 });
    assert.equal(await orderPosts(), 1);
  });
});
