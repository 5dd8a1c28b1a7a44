// The ladder, tape and quote board in Chromium over a scripted facade: rows
// and the middle block, centring and the user scrolling away and back, the
// pause before re-centring (and the scalp workspace's rules), a price click
// into the ticket, the tape's "Latest", the board's orders through the one
// order check, and pictures in both themes and right to left.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { browserSuite, hostBundle, hostRoutes, shots } from './lib/browser.mjs';

const LAYOUT = '#app{display:flex;gap:8px;padding:8px;height:436px;box-sizing:border-box;background:var(--bg)} .pnl{height:420px;border:1px solid var(--line);border-radius:8px;overflow:hidden} .p-ladder,.p-tape{width:300px;flex:none} .p-board{flex:1;min-width:0}';
const page = (theme, dir, lang) => `<!doctype html><html lang="${lang}" dir="${dir}" data-theme="${theme}" class="d-desk"><head><meta charset="utf-8"><link rel="stylesheet" href="/book.css"><style>${LAYOUT}</style></head><body style="margin:0"><div id="app"></div><script type="module" src="/book.js"></script></body></html>`;

const suite = browserSuite({
  routes: hostRoutes('book', hostBundle('book-host.js', 'book'), (q) => page(q.get('theme') || 'dark', q.get('dir') || 'ltr', q.get('lang') || 'en')),
  pictures: true,
});

const open = (query, fn, { width = 1180, storage } = {}) => suite.open({
  viewport: { width, height: 460 },
  init: storage && [(s) => { for (const [k, v] of Object.entries(s)) localStorage.setItem(k, v); }, storage],
}, async (p) => {
  await p.goto(suite.server.origin + '/index.html?' + new URLSearchParams(query));
  await p.waitForFunction(() => !!window.__book);
  await p.evaluate(() => window.__book.ready);
  await p.evaluate(() => window.__book.frame());
  await fn(p);
});

// Scroll state of the ladder: where it is, where the middle block's centre
// would be centred, and whether the Center button shows.
const where = (p, sel = '.ladder') => p.evaluate((s) => {
  const v = document.querySelector(s);
  const el = v.querySelector('.bscroll');
  const mid = v.querySelector('.bmid');
  const target = mid ? Math.max(0, Math.min(el.scrollHeight - el.clientHeight, mid.getBoundingClientRect().top - el.getBoundingClientRect().top + el.scrollTop + 20 - el.clientHeight / 2)) : 0;
  return { top: el.scrollTop, target: Math.round(target), centre: !!v.querySelector('.bcentre') };
}, sel);
// A user scroll: the views' clock moves past the programmatic-scroll window first.
const userScroll = async (p, to, sel = '.ladder') => {
  await p.evaluate(([s, y]) => { window.__book.advance(200); document.querySelector(s + ' .bscroll').scrollTop = y; }, [sel, to]);
  await p.evaluate(() => window.__book.frame());
  await p.evaluate(() => window.__book.frame());
};

describe('the market panels in Chromium', () => {
  test('ladder rows, middle block and a price click into the ticket', async () => {
    await open({ only: 'ladder' }, async (p) => {
      const view = await p.evaluate(() => {
        const v = document.querySelector('.ladder');
        const rows = [...v.querySelectorAll('.brow')];
        return {
          head: [...v.querySelectorAll('.bhead span')].map((s) => s.textContent),
          asks: rows.filter((r) => r.classList.contains('ask')).length,
          bids: rows.filter((r) => r.classList.contains('bid')).length,
          nearAsk: [...v.querySelectorAll('.brow.ask')].pop().textContent,
          nearBid: v.querySelector('.brow.bid .px').textContent,
          askClass: v.querySelector('.brow.ask .px').className,
          mid: v.querySelector('.bmid').textContent.replace(/\s+/g, ' ').trim(),
          rowH: rows[0].getBoundingClientRect().height,
          midH: v.querySelector('.bmid').getBoundingClientRect().height,
          barMax: Math.max(...rows.map((r) => parseFloat(r.querySelector('.bar').style.width))),
        };
      });
      assert.deepEqual(view.head, ['Size BTC', 'Price', 'Total']);
      assert.deepEqual([view.asks, view.bids], [40, 40]);
      assert.equal(view.nearAsk, '0.5001,500.10.500', 'size, price and total of the best ask');
      assert.equal(view.nearBid, '1,499.9');
      assert.equal(view.askClass, 'px dn');
      assert.equal(view.mid, '1,500.0 ▼ Mark 1,500.0 Spread 2 ticks · 0.013 %');
      assert.deepEqual([view.rowH, view.midH, view.barMax], [20, 40, 100]);
      const w = await where(p);
      assert.ok(w.top > 0 && Math.abs(w.top - w.target) <= 1, `centred on the spread: ${JSON.stringify(w)}`);

      await p.click('.brow.ask >> nth=-1');
      await p.click('.brow.bid >> nth=2');
      assert.deepEqual(await p.evaluate(() => window.__book.state.picks), [
        ['hook', 'BTC/USDT', 1500.1], ['event', 'BTC/USDT', 1500.1, 'limit'],
        ['hook', 'BTC/USDT', 1499.7], ['event', 'BTC/USDT', 1499.7, 'limit'],
      ]);
      await p.click('.brow.pad >> nth=0').catch(() => {});
      assert.equal(await p.evaluate(() => window.__book.state.picks.length), 4, 'no padding rows here; the count holds');

      // Last above the best ask by more than half a tick: the warning, with the last trade in the tooltip.
      await p.evaluate(() => { window.__book.state.last['BTC/USDT'] = 1501; window.__book.redraw(); });
      await p.evaluate(() => window.__book.frame());
      const out = await p.evaluate(() => { const o = document.querySelector('.bmid .outside'); return o && [o.textContent, o.title]; });
      assert.deepEqual(out, ['Last outside book', "Last is the market-wide price (a fresh reference feed); the book is Veltra's own, so Last can sit outside the best bid / ask. Last trade in this book: 1,500.0"]);
    });
  });

  test('scrolling away, the Center button and the pause before re-centring', async () => {
    await open({ only: 'ladder' }, async (p) => {
      const w0 = await where(p);
      await userScroll(p, w0.target + 25);
      assert.equal((await where(p)).centre, false, '25 px away keeps following');
      await p.evaluate(() => window.__book.redraw());
      await p.evaluate(() => window.__book.frame());
      assert.ok(Math.abs((await where(p)).top - w0.target) <= 1, 'a redraw while following centres again');

      await userScroll(p, w0.target + 31);
      let w = await where(p);
      assert.equal(w.centre, true, '31 px away stops following');
      await p.evaluate(() => window.__book.redraw());
      await p.evaluate(() => window.__book.frame());
      assert.equal((await where(p)).top, w0.target + 31, 'away: redraws keep the user where they are');
      assert.equal(await p.textContent('.bcentre'), '⌖ CenterSpace');

      await p.evaluate(() => window.__book.advance(5999));
      await p.evaluate(() => window.__book.frame());
      assert.equal((await where(p)).centre, true, 'not before the pause');
      await p.evaluate(() => window.__book.advance(1));
      await p.evaluate(() => window.__book.frame());
      w = await where(p);
      assert.equal(w.centre, false);
      assert.ok(Math.abs(w.top - w.target) <= 1, 'the pause re-centres');

      // Auto-centre off: it stays away until Center.
      await p.evaluate(() => window.__book.V.setBookSettings('w1:depth', { auto: false }));
      await p.evaluate(() => window.__book.frame());
      await userScroll(p, 0);
      await p.evaluate(() => window.__book.advance(60000));
      await p.evaluate(() => window.__book.frame());
      assert.deepEqual([(await where(p)).top, (await where(p)).centre], [0, true]);
      await p.click('.bcentre');
      await p.evaluate(() => window.__book.frame());
      w = await where(p);
      assert.ok(!w.centre && Math.abs(w.top - w.target) <= 1, 'Center re-centres');

      // centreAll counts the attached ladders.
      await userScroll(p, 0);
      assert.equal(await p.evaluate(() => window.__book.V.centreAll()), 1);
      await p.evaluate(() => window.__book.frame());
      assert.equal((await where(p)).centre, false);
    });
  });

  test('a scalp workspace: auto-centre starts off, turning it on centres at once, the pointer holds it', async () => {
    const storage = { 'vlt.pro2.layouts.v2': JSON.stringify({ list: [{ id: 's1', base: 'scalp', root: { t: 'tabs', id: 'g', panels: ['depth'], active: 0 } }] }) };
    await open({ only: 'ladder', key: 's1:depth' }, async (p) => {
      assert.equal(await p.evaluate(() => window.__book.V.bookSettings('s1:depth').auto), false);
      const items = await p.evaluate(() => window.__book.V.bookMenuItems('s1:depth', 'depth').map((i) => (typeof i === 'string' ? i : i.head || `${i.label}${i.checked ? ' ✓' : ''}`)));
      assert.deepEqual(items, ['-', 'Order book', 'Auto-center after idle (not under the pointer)', 'Center now', 'Size in coin / lots ✓', 'Size in USDT', 'Show both sides ✓', 'Bids only', 'Asks only',
        'Group prices ×1 (tick) ✓', 'Group prices ×2 ticks', 'Group prices ×5 ticks', 'Group prices ×10 ticks', 'Group prices ×50 ticks', 'Group prices ×100 ticks']);
      assert.deepEqual(await p.evaluate(() => window.__book.V.bookMenuItems('s1:depth-tape', 'trades')), []);
      await userScroll(p, 0);
      await p.evaluate(() => window.__book.advance(7000));
      assert.equal((await where(p)).centre, true, 'auto off: no re-centre');
      await p.evaluate(() => window.__book.V.bookMenuItems('s1:depth', 'depth')[2].go());
      await p.evaluate(() => window.__book.frame());
      let w = await where(p);
      assert.ok(!w.centre && Math.abs(w.top - w.target) <= 1, 'turning auto on centres at once');

      await p.hover('.ladder .bscroll');
      await userScroll(p, 0);
      await p.evaluate(() => window.__book.advance(6000 * 3));
      await p.evaluate(() => window.__book.frame());
      assert.equal((await where(p)).centre, true, 'the pointer over a scalp ladder holds it');
      await p.mouse.move(1100, 440);
      await p.evaluate(() => window.__book.advance(6000));
      await p.evaluate(() => window.__book.frame());
      w = await where(p);
      assert.ok(!w.centre && Math.abs(w.top - w.target) <= 1, 'the pointer gone: the next pause re-centres');
    }, { storage });
  });

  test('grouping, USDT sizes, one side, stale and empty books', async () => {
    await open({ only: 'ladder', tools: '1' }, async (p) => {
      await p.click('.btools button:has-text("Group ×1")');
      await p.click('.btools button:has-text("Group ×2")');
      await p.click('.btools button:has-text("USDT")');
      await p.evaluate(() => window.__book.frame());
      const v = await p.evaluate(() => ({
        head: [...document.querySelectorAll('.bhead span')].map((s) => s.textContent),
        near: document.querySelector('.brow.bid').textContent,
        stored: JSON.parse(localStorage.getItem('vlt.pro2.book'))['w1:depth'],
      }));
      assert.deepEqual(v.head, ['Size USDT', 'Price ×5', 'Total']);
      assert.deepEqual(v.stored, { grp: 5, unit: 'usdt' });
      // Bids 1499.9, 1499.8 … grouped by 5 ticks: 1499.9 → 1499.5 with 1499.8..1499.5.
      assert.match(v.near, /^[\d,]+1,499\.5[\d,]+$/);
      await p.click('.btools button:has-text("Asks")');
      assert.deepEqual(await p.evaluate(() => [document.querySelectorAll('.brow.bid').length, document.querySelectorAll('.brow.ask').length > 0]), [0, true]);

      await p.evaluate(() => { const b = window.__book; b.state.stale = true; b.redraw(); });
      await p.evaluate(() => window.__book.frame());
      assert.equal(await p.evaluate(() => document.querySelector('.ladder').classList.contains('stale')), true);
      await p.evaluate(() => { const b = window.__book; b.state.book['BTC/USDT'] = { asks: [], bids: [] }; b.redraw(); });
      await p.evaluate(() => window.__book.frame());
      assert.equal(await p.textContent('.ladder .bempty'), 'Waiting for the book…');
      await p.evaluate(() => { const b = window.__book; b.state.open = false; b.redraw(); });
      await p.evaluate(() => window.__book.frame());
      assert.equal(await p.textContent('.ladder .bempty'), 'Market closed');
    });
    await open({ only: 'ladder', sym: 'NOPE/USDT' }, async (p) => {
      assert.equal(await p.textContent('.book-view .bempty'), 'Choose a market');
    });
  });

  test('the tape: newest first, sides, scrolling away and back to Latest', async () => {
    await open({ only: 'tape' }, async (p) => {
      const rows = await p.evaluate(() => [...document.querySelectorAll('.trow')].slice(0, 2).map((r) => [...r.children].map((c) => c.textContent + (c.classList.contains('up') ? '+' : c.classList.contains('dn') ? '-' : ''))));
      assert.deepEqual(rows, [['10:01:00', '1,500.0-', '0.010'], ['10:00:59', '1,500.1+', '0.020']]);
      assert.equal(await p.evaluate(() => document.querySelectorAll('.trow').length), 40);
      await userScroll(p, 40, '.tape');
      assert.equal(await p.evaluate(() => !!document.querySelector('.tape .bcentre')), false, '40 px down still follows');
      await userScroll(p, 120, '.tape');
      assert.equal(await p.textContent('.tape .bcentre'), '↑ Latest');
      await p.click('.tape .bcentre');
      await p.evaluate(() => window.__book.frame());
      assert.deepEqual(await p.evaluate(() => [document.querySelector('.tape .bscroll').scrollTop, !!document.querySelector('.tape .bcentre')]), [0, false]);
      await p.evaluate(() => { const b = window.__book; b.state.trades['BTC/USDT'] = []; b.redraw(); });
      await p.evaluate(() => window.__book.frame());
      assert.equal(await p.textContent('.tape .bempty'), 'No trades yet');
    });
  });

  test('the quote board: defaults, favourites, subscriptions and orders through the one order check', async () => {
    await open({ only: 'board' }, async (p) => {
      const first = await p.evaluate(() => ({
        tiles: [...document.querySelectorAll('.qtile')].map((t) => t.dataset.sym),
        wants: window.__book.OX.list.filter((v) => v.want > 0).length,
        note: document.querySelector('.qnote').textContent,
        btc: [...document.querySelectorAll('.qtile')][0].querySelector('.qt-btns').textContent.replace(/\s+/g, ' ').trim(),
      }));
      assert.equal(first.tiles.length, 12, 'no favourites: at most 12 default markets');
      assert.equal(first.wants, 12);
      assert.equal(first.note, 'Top markets — star markets to pin them here · tap a price = market order (confirm box)');
      assert.equal(first.btc, 'BUY1,500.1 SELL1,499.9');

      // Signed out: sign-in, no order.
      await p.click('.qtile[data-sym="ETH/USDT"] .buy');
      assert.deepEqual(await p.evaluate(() => [window.__book.state.signIns, window.__book.state.orders.length, window.__book.OX.activeSym]), [1, 0, 'ETH/USDT']);
      // Signed in: a market order with the ticket size, through the check.
      await p.evaluate(() => { window.__book.state.authed = true; });
      await p.click('.qtile[data-sym="SOL/USDT"] .sell');
      assert.deepEqual(await p.evaluate(() => window.__book.state.orders), [{ intent: { symbol: 'SOL/USDT', side: -1, size: 0.25, type: 'market' }, typed: '' }]);
      await p.click('.qtile[data-sym="XRP/USDT"] .qt-hl');
      assert.equal(await p.evaluate(() => window.__book.OX.activeSym), 'XRP/USDT');
      assert.equal(await p.evaluate(() => document.querySelector('.qtile.on').dataset.sym), 'XRP/USDT');

      // Favourites replace the defaults; markets no longer shown are released.
      await p.evaluate(() => { const b = window.__book; b.state.favs = new Set(['TON/USDT', 'BTC/USDT']); b.state.oneTap = true; b.redraw(); });
      await p.evaluate(() => window.__book.frame());
      const favs = await p.evaluate(() => ({
        tiles: [...document.querySelectorAll('.qtile')].map((t) => t.dataset.sym),
        wants: window.__book.OX.list.filter((v) => v.want > 0).map((v) => v.sym),
        note: document.querySelector('.qnote').textContent,
      }));
      assert.deepEqual(favs.tiles, ['BTC/USDT', 'TON/USDT'], 'favourites in market-list order');
      assert.deepEqual(favs.wants, ['BTC/USDT', 'TON/USDT']);
      assert.equal(favs.note, 'Your favourites · tap a price = market order, sent at once (1-tap is on)', 'with 1-tap on the note says the order goes at once');

      // A board that stops drawing releases its markets after 4 s.
      await p.evaluate(() => window.__book.advance(4000));
      assert.equal(await p.evaluate(() => window.__book.OX.list.filter((v) => v.want > 0).length), 0);
      // A crossed book shows no prices.
      await p.evaluate(() => { const b = window.__book; b.state.book['BTC/USDT'] = { asks: [{ p: 10, q: 1 }], bids: [{ p: 11, q: 1 }] }; b.redraw(); });
      await p.evaluate(() => window.__book.frame());
      assert.equal(await p.evaluate(() => document.querySelector('.qtile[data-sym="BTC/USDT"] .qt-btns').textContent.replace(/\s+/g, ' ').trim()), 'BUY— SELL—');
    });
  });

  test('the phone segment: Order leaves the place to the ticket, Book is the ladder with its tools, Trades the tape', async () => {
    await open({ only: 'phone', device: 'phone' }, async (p) => {
      const seg = () => p.evaluate(() => ({
        on: document.querySelector('.bseg button.on').textContent,
        ladder: !!document.querySelector('.ladder .btools'),
        tape: document.querySelector('.tape') ? document.querySelector('.tape').dataset.key : null,
      }));
      assert.deepEqual(await seg(), { on: 'Order', ladder: false, tape: null });
      await p.click('.bseg button:has-text("Book")');
      assert.deepEqual(await seg(), { on: 'Book', ladder: true, tape: null });
      await p.click('.bseg button:has-text("Trades")');
      assert.deepEqual(await seg(), { on: 'Trades', ladder: false, tape: 'phone-tape' });
    });
  });

  test('pictures: dark, light, and Persian right to left', async () => {
    for (const [theme, dir, lang] of [['dark', 'ltr', 'en'], ['light', 'ltr', 'en'], ['dark', 'rtl', 'fa']]) {
      await open({ theme, dir, lang }, async (p) => {
        await p.evaluate(() => { window.__book.state.last['BTC/USDT'] = 1501; window.__book.redraw(); });
        await userScroll(p, 100);
        await p.evaluate(() => window.__book.frame());
        if (lang === 'fa') assert.notEqual(await p.textContent('.ladder .bhead span:last-child'), 'Total', 'the Persian texts are drawn');
        await p.screenshot({ path: join(shots, `book-${theme}-${lang}.png`) });
      }, { storage: { 'vlt:locale': lang === 'fa' ? 'fa' : 'en' } });
    }
  });
});
