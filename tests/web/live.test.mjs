// The market half of the live data in a page, answered by the stand-in's
// market simulator: the start-up load with its retries and its bound on a
// peer that never answers, the live list taking over QO in place, socket and
// polled tickers, books, trades, candles, leverage bands, favourites.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { createMarketSim } from '../exchange/sim/market.mjs';
import { closePage } from './lib/page.mjs';
import { livePage } from './lib/live.mjs';

const F = 'https://api.veltra.ee/api/v2/futures';
const P = 'https://api.veltra.ee/api/v2/peatio';
let page;
afterEach(async () => { if (page) await closePage(page.win); page = null; });
const open = (opts) => (page = livePage(opts));
const sim = () => createMarketSim({ seed: 42, start: 1_700_000_000_000 });
const num = (v) => Number(v);
// Page values come from another realm: compare them as plain data.
const plain = (v) => JSON.parse(JSON.stringify(v));
const same = (a, b, msg) => assert.deepEqual(plain(a), plain(b), msg);

test('start-up: the live lists replace the demonstration markets in place; tickers, currencies and callbacks follow', async () => {
  const s = sim();
  const p = open({
    sim: s,
  });
  const { Q, L, clock, ws, xhr } = p;
  assert.equal(L.ready, true);
  same(Q.markets.map((m) => m.id), [...s.markets, ...s.spot]);
  same(xhr.map((r) => [r.url, r.async, r.headers.Accept]), [
    [F + '/public/markets', false, 'application/json'],
    [P + '/public/markets', false, 'application/json'],
    [P + '/public/currencies', false, 'application/json'],
  ]);
  const btc = Q.byId('btcusdt-perp');
  same([btc._src, btc.name, btc.max_leverage, btc.taker_fee, btc.last], ['futures', 'BTC Perpetual', 100, 0.00055, 0]);
  let called = 0;
  Q.onMarketsChange('a', () => { called += 10; });
  Q.onMarketsChange('a', () => { called += 1; });
  same(ws.subscribed(), ['btcusdt-perp.ticker', 'ethusdt-perp.ticker', 'global.tickers', 'solusdt-perp.ticker', 'xrpusdt-perp.ticker']);
  assert.equal(Q.currencyById('USDT').name, 'Tether');
  same([Q.canDeposit('usdt'), Q.canWithdraw('xrp'), Q.isCurrencyVisible('sol'), Q.isCurrencyVisible('doge')], [true, false, true, false]);
  await clock.tick(0);
  assert.equal(called, 1, 'the turn after the load ran the last registration under the key, once');
  // First tickers and the spot tickers came from the simulator: the prices a test can name.
  assert.equal(btc.last, num(s.rest.futuresTicker('btcusdt-perp').last_market_price));
  assert.equal(btc.mark_price, s.markPrice('btcusdt-perp'));
  assert.equal(Q.byId('ethusdt').last, num(s.globalTickers().ethusdt.ticker.last));
  same(btc.spark, [btc.last, btc.last, btc.last], 'a flat line until real prices come');
  assert.ok(btc._hlCandles, 'the 24-hour pass read hourly candles');
  assert.equal(btc.spark24.length, 24);
  assert.equal(Q.marketsComplete(), true);
  assert.equal(Q.byId('doge-perp').id, 'btcusdt-perp', 'unknown futures id: the configured default');
  assert.equal(Q.resolveMarket('sol').id, 'solusdt');
  assert.equal(p.win.document.title, 'Veltra — Spot & Futures');
  Q.setActiveMarket('btcusdt-perp');
  assert.match(p.win.document.title, /^\d{2},\d{3}\.\d \| BTCUSDT-PERP$/);
  // The arrays stay the same objects.
  const held = Q.markets;
  Q.onMarketsChange('b', () => { called += 100; });
  p.win.VLT_LIVE.hydrateMarketsSync();
  assert.equal(Q.markets, held);
  await clock.tick(0);
  assert.equal(called, 101, 'a second replacement runs only what was registered since');
});

test('start-up reads: 3 tries on failures, none after a refusal; no list at all blanks every number', async () => {
  const rows = [
    ['500 every time', () => ({ status: 500, body: {} }), 3],
    ['404', () => ({ status: 404, body: {} }), 1],
    ['not JSON', () => ({ status: 200, text: '<html>' }), 3],
  ];
  for (const [what, answer, tries] of rows) {
    const p = open({ sim: sim(), sync: (url) => (url.includes('/currencies') ? { status: 200, body: [] } : answer(url)), fetchAnswer: () => ({ status: 503, json: {} }) });
    assert.equal(p.xhr.filter((r) => r.url === F + '/public/markets').length, tries, what);
    assert.equal(p.xhr.filter((r) => r.url === P + '/public/markets').length, tries, what);
    assert.equal(p.L.ready, false);
    const btc = p.Q.markets[0];
    assert.equal(btc.id, 'btcusdt', 'the demonstration list stays');
    for (const k of ['last', 'ref', 'high_24h', 'low_24h', 'change_24h_pct', 'volume_24h', 'mark_price', 'index_price', 'funding_rate']) assert.ok(Number.isNaN(btc[k]), `${what}: ${k}`);
    same(btc.spark, []);
    assert.ok(Number.isNaN(p.Q.balances[0].balance) && Number.isNaN(p.Q.balances[0].price));
    await closePage(p.win);
    page = null;
  }
});

test('a peer that takes the request and never answers is waited for once: the timed attempts take over', async () => {
  const s = sim();
  let up = false;
  let tries = 0;
  const p = open({
    sim: s,
    sync: () => ({ hang: 60_000 }),
    fetchAnswer: (url) => {
      if (url.startsWith(F + '/public/markets') && !url.includes('/markets/')) tries += 1;
      return up ? undefined : 'stall';
    },
  });
  assert.equal(p.xhr.length, 1, 'after one hung read no synchronous read is made');
  assert.equal(p.L.ready, false);
  assert.equal(tries, 0);
  await p.clock.tick(2000);
  assert.equal(tries, 1, 'the first attempt after 2 s');
  await p.clock.tick(12_000);
  same([tries, p.Q.net.marketsFailed], [1, false], 'the attempt gave up at its guard');
  await p.clock.tick(4000 + 12_000);
  same([tries, p.Q.net.marketsFailed], [2, true], 'two failed attempts: the screens are told');
  up = true;
  await p.clock.tick(8000);
  assert.equal(p.L.ready, true);
  assert.equal(p.Q.net.marketsFailed, false);
  assert.equal(p.Q.markets[0].id, 'btcusdt-perp');
  assert.ok(p.Q.markets[0].last > 0);
});

test('inside the shell no synchronous read is sent: the timed read goes at once', async () => {
  const p = open({ sim: sim(), before: (w) => { w.Capacitor = { isNativePlatform: () => true }; } });
  assert.equal(p.xhr.length, 0, 'a synchronous read would freeze the page while the exchange is slow');
  assert.equal(p.L.ready, false);
  await p.clock.tick(0);
  assert.equal(p.L.ready, true);
  assert.equal(p.Q.markets[0].id, 'btcusdt-perp');
  assert.ok(p.Q.currencyById('USDT'), 'the currency list is read at once too');
});

test('later attempts wait 2, 4, 8, 15, 30 then 60 s; coming back online tries at once', async () => {
  let calls = [];
  const p = open({ sim: sim(), sync: () => ({ status: 503, body: {} }), fetchAnswer: (url) => { if (url.endsWith('/futures/public/markets')) calls.push(p.clock.now()); return { status: 503, json: {} }; } });
  const t0 = p.clock.now();
  await p.clock.tick(200_000);
  const gaps = calls.map((t, i) => (t - (i ? calls[i - 1] : t0)) / 1000);
  same(gaps.slice(0, 7).map(Math.round), [2, 4, 8, 15, 30, 60, 60]);
  calls = [];
  p.win.dispatchEvent(new p.win.Event('online'));
  await p.clock.tick(0);
  assert.equal(calls.length, 1);
});

test('tickers: a busy market tells the page at once, then once per 100 ms with the latest price', async () => {
  const p = open({ sim: sim() });
  await p.clock.tick(0);
  const seen = [];
  p.win.addEventListener('vlt:tick', (e) => seen.push([e.detail.rid, p.Q.byId(e.detail.rid).last]));
  const push = (id, price) => p.ws.push(id + '.ticker', { last_market_price: String(price), mark_price: String(price) });
  push('solusdt-perp', 201);
  same(seen, [['solusdt-perp', 201]], 'the first one at once');
  for (let i = 1; i <= 20; i++) {
    push('solusdt-perp', 201 + i);
    await p.clock.tick(4);
  }
  push('ethusdt-perp', 3001);
  same(seen.slice(1), [['ethusdt-perp', 3001]], 'another market is told at once: it has its own gap');
  await p.clock.tick(20);
  same(seen.slice(2), [['solusdt-perp', 221]], 'the ones that followed: one event, 100 ms after the first, with the latest price');
  push('solusdt-perp', 230);
  await p.clock.tick(99);
  same(seen.length, 3, 'a ticker soon after waits for the gap');
  await p.clock.tick(1);
  same(seen.slice(3), [['solusdt-perp', 230]]);
  await p.clock.tick(500);
  push('solusdt-perp', 231);
  same(seen.slice(4), [['solusdt-perp', 231]], 'after a quiet spell at once again');
});

test('window title: the active market\'s price at once, then at most every 250 ms, the latest last', async () => {
  const p = open({ sim: sim() });
  await p.clock.tick(0);
  p.Q.setActiveMarket('solusdt-perp');
  await p.clock.tick(1000);
  const titles = [];
  const push = (price) => p.ws.push('solusdt-perp.ticker', { last_market_price: String(price), mark_price: String(price) });
  push(201.5);
  titles.push(p.win.document.title);
  for (let i = 1; i <= 50; i++) {
    push(201.5 + i);
    await p.clock.tick(4);
    titles.push(p.win.document.title);
  }
  assert.match(titles[0], /^201\.5\d* \| SOLUSDT-PERP$/);
  assert.equal(new Set(titles).size, 1, 'the title holds within the gap');
  await p.clock.tick(50);
  assert.match(p.win.document.title, /^251\.5\d* \| SOLUSDT-PERP$/, 'the latest price at the end of the gap');
  p.Q.setActiveMarket('ethusdt-perp');
  assert.match(p.win.document.title, /\| ETHUSDT-PERP$/, 'a market switch shows at once');
});

test('tickers: the socket one moves the price and tells the page; a poll within 15 s of it does not', async () => {
  const s = sim();
  const p = open({ sim: s });
  await p.clock.tick(0);
  const m = p.Q.byId('solusdt-perp');
  const before = m.last;
  p.ws.push('solusdt-perp.ticker', { last_market_price: '201.5', mark_price: '201.4', price_change_pct: '0.01', funding_rate: '0.0004' });
  same([m.last, m._dir, m.funding_rate], [201.5, 1, 0.0004]);
  same(p.events.filter((e) => e[0] === 'vlt:tick'), [['vlt:tick', 'solusdt-perp']]);
  assert.notEqual(before, 201.5);
  p.fetch.clear();
  await p.clock.tick(4000);
  const polled = p.fetch.requests.filter((r) => /\/ticker$/.test(r.path)).map((r) => r.path.split('/')[5]);
  assert.ok(!polled.includes('solusdt-perp'), 'a market the socket keeps fresh is not polled');
  assert.equal(polled.length, 3);
  assert.equal(p.fetch.requests.filter((r) => r.path.endsWith('/peatio/public/markets/tickers')).length, 1);
  p.Q.setActiveMarket('solusdt-perp');
  p.fetch.clear();
  await p.clock.tick(4000);
  assert.ok(p.fetch.requests.some((r) => r.path.endsWith('/solusdt-perp/ticker')), 'the active market is polled anyway');
  assert.equal(m.last, 201.5, 'a polled ticker leaves a fresh socket price alone');
});

test('books: snapshot then increments from the simulator rebuild its book; a gap stops it; stale after 8 s', async () => {
  const s = sim();
  const p = open({ sim: s });
  await p.clock.tick(0);
  const m = p.Q.byId('ethusdt-perp');
  p.ws.push('ethusdt-perp.ob-snap', s.snapshot('ethusdt-perp'));
  same(p.ws.subscribed().filter((x) => x.startsWith('ethusdt-perp.ob')), [], 'no book stream before a screen asks');
  const first = p.Q.buildBook(m);
  same(first, { asks: [], bids: [], mid: m.last }, 'empty while it loads');
  await p.clock.tick(0);
  assert.ok(p.ws.subscribed().includes('ethusdt-perp.ob-inc'));
  p.ws.push('ethusdt-perp.ob-snap', s.snapshot('ethusdt-perp'));
  for (let i = 0; i < 40; i++) p.ws.feed(s.stepMarket('ethusdt-perp', 250));
  const want = s.snapshot('ethusdt-perp');
  const book = p.Q.buildBook(m);
  same(book.asks, want.asks.map(([a, b]) => [num(a), num(b)]));
  same(book.bids, want.bids.map(([a, b]) => [num(a), num(b)]));
  assert.ok(p.events.filter((e) => e[0] === 'vlt:book').length >= 40);
  assert.equal(p.Q.bookStale(m), false);
  assert.equal(p.Q.bookAge(m), 0);
  // A lost increment: the book stops until the next snapshot.
  s.stepMarket('ethusdt-perp', 250);
  for (let i = 0; i < 5; i++) p.ws.feed(s.stepMarket('ethusdt-perp', 250));
  await p.clock.tick(8001);
  assert.equal(p.Q.bookStale(m), true);
  p.ws.push('ethusdt-perp.ob-snap', s.snapshot('ethusdt-perp'));
  assert.equal(p.Q.bookStale(m), false);
  same(p.Q.buildBook(m).asks[0], s.bestAsk('ethusdt-perp'));
  p.Q.unwarm(m);
  assert.ok(!p.ws.subscribed().includes('ethusdt-perp.ob-inc'));
  assert.equal(p.Q.bookAge(m), Infinity);
});

test('a REST book that arrives after a socket book message is dropped; a reconnect reloads the active book', async () => {
  const s = sim();
  let hold;
  const p = open({ sim: s, fetchAnswer: (url) => (url.includes('/orderbook') && hold ? new Promise((r) => { hold = r; }) : undefined) });
  await p.clock.tick(0);
  hold = true;
  const m = p.Q.byId('btcusdt-perp');
  p.Q.buildBook(m);
  await p.clock.tick(0);
  p.ws.push('btcusdt-perp.ob-snap', { asks: [['1000', '1']], bids: [['999', '1']], sequence: 1 });
  hold({ status: 200, json: s.rest.orderbook('btcusdt-perp') });
  hold = false;
  await p.clock.tick(0);
  same(p.Q.buildBook(m).asks, [[1000, 1]], 'the socket book stays');
  p.Q.setActiveMarket('btcusdt-perp');
  await p.clock.tick(1);
  p.ws.open(0);
  p.fetch.clear();
  p.ws.open(5000);
  await p.clock.tick(0);
  assert.equal(p.fetch.find('GET', F + '/public/markets/btcusdt-perp/orderbook').length, 1);
  same(p.Q.buildBook(m).asks[0], s.bestAsk('btcusdt-perp'), 'no socket message since: the REST book counts');
});

test('trades: merged newest first; a fresh last-market price keeps the futures last; events', async () => {
  const s = sim();
  const p = open({ sim: s, fetchAnswer: (url) => (url.includes('/btcusdt-perp/ticker') ? { status: 503, json: {} } : undefined) });
  await p.clock.tick(0);
  const m = p.Q.byId('btcusdt-perp');
  same(p.Q.buildTrades(m), []);
  await p.clock.tick(0);
  const now = p.clock.now();
  p.ws.push('btcusdt-perp.ticker', { last_market_price: '97000', mark_price: '97001' });
  await p.clock.tick(10_000);
  p.ws.push('btcusdt-perp.trades', { trades: [{ price: '97100', amount: '0.5', taker_type: 'buy', created_at: Math.floor((now + 10_000) / 1000) }] });
  assert.equal(m.last, 97000, 'a 10 s old last-market price holds');
  same(p.Q.buildTrades(m, 1)[0], { price: 97100, qty: 0.5, total: 48550, side: 'buy', time: now + 10_000 });
  await p.clock.tick(20_001);
  p.ws.push('btcusdt-perp.trades', [[1, '96900', '1', Math.floor(p.clock.now() / 1000), 'sell']]);
  same([m.last, m._dir], [96900, -1], 'older than 30 s: the trade moves it');
  const spot = p.Q.byId('btcusdt');
  p.Q.buildTrades(spot);
  await p.clock.tick(0);
  p.ws.push('btcusdt.trades', { price: '5', amount: '1', created_at: Math.floor(p.clock.now() / 1000) });
  assert.equal(spot.last, 5, 'a spot market follows its trades');
  assert.ok(p.events.some((e) => e[0] === 'vlt:trades' && e[1] === 'btcusdt'));
});

test('book and trades events: each names its market, also when a listener brings the next message at once', async () => {
  const s = sim();
  const p = open({ sim: s });
  await p.clock.tick(0);
  const got = [];
  const inDispatch = [];
  let again = true;
  let reentered = 0;
  p.win.addEventListener('vlt:book', (e) => {
    // A browser refuses to dispatch an event that is still being dispatched.
    if (inDispatch.includes(e)) reentered++;
    inDispatch.push(e);
    got.push(['book', e.detail.rid]);
    // A listener whose work brings the same market's next book message at once.
    if (again && e.detail.rid === 'ethusdt-perp') { again = false; p.ws.feed(s.stepMarket('ethusdt-perp', 250).filter(([k]) => k.endsWith('.ob-inc'))); }
    inDispatch.pop();
  });
  p.win.addEventListener('vlt:trades', (e) => got.push(['trades', e.detail.rid]));
  for (const id of ['ethusdt-perp', 'btcusdt-perp']) p.Q.buildBook(p.Q.byId(id));
  await p.clock.tick(0);
  for (const id of ['ethusdt-perp', 'btcusdt-perp']) p.ws.push(id + '.ob-snap', s.snapshot(id));
  for (let i = 0; i < 3; i++) for (const id of ['btcusdt-perp', 'ethusdt-perp']) p.ws.feed(s.stepMarket(id, 250));
  p.ws.push('btcusdt-perp.trades', { trades: [{ price: '97100', amount: '0.5', taker_type: 'buy', created_at: Math.floor(p.clock.now() / 1000) }] });
  const books = got.filter((g) => g[0] === 'book');
  const eth = books.filter((g) => g[1] === 'ethusdt-perp').length;
  const btc = books.filter((g) => g[1] === 'btcusdt-perp').length;
  assert.ok(eth >= 5 && btc >= 4, `every applied message is told (eth ${eth}, btc ${btc})`);
  assert.equal(eth + btc, books.length, 'each event names one of the markets');
  assert.equal(eth, btc + 1, 'the message a listener brought is told too');
  assert.equal(reentered, 0, 'an event being dispatched is not dispatched again inside itself');
  same(got.filter((g) => g[0] === 'trades').at(-1), ['trades', 'btcusdt-perp']);
});

test('candles: the live one-minute series until the REST candles come, never invented ones', async () => {
  const s = sim();
  let fail = 2;
  const p = open({ sim: s, fetchAnswer: (url) => (url.includes('/klines?interval=5m') && fail-- > 0 ? { status: 500, json: {} } : undefined) });
  await p.clock.tick(0);
  const m = p.Q.byId('xrpusdt-perp');
  const early = p.Q.buildKlines(m);
  same(early.map((k) => k.slice(1, 5)), [[m.last, m.last, m.last, m.last]], 'one flat candle at the current price');
  assert.equal(p.L.hasRealKlines('xrpusdt-perp'), false);
  p.L.recordLiveTick('xrpusdt-perp', m.last * 1.01);
  assert.equal(p.L.liveSeries('xrpusdt-perp')[0][2], m.last * 1.01);
  await p.clock.tick(0);
  p.Q.buildKlines(m);
  await p.clock.tick(0);
  p.Q.buildKlines(m);
  await p.clock.tick(0);
  const k = p.Q.buildKlines(m);
  assert.equal(p.L.hasRealKlines('xrpusdt-perp'), true, 'the third attempt got them');
  assert.equal(k.length, 120);
  same(k[k.length - 1], s.rest.klines('xrpusdt-perp', 300000, 120).at(-1).map((v, i) => (i === 0 ? v * 1000 : num(v))));
  assert.equal(p.fetch.requests.filter((r) => r.url.includes('/xrpusdt-perp/klines?interval=5m&limit=120')).length, 3);
  assert.equal(m.spark.length, 32, 'a short line takes the last 32 closes');
});

test('leverage bands load once; favourites are kept and merged when signed in', async () => {
  const s = sim();
  const merged = [];
  const p = open({ sim: s, authed: true, api: { favoritesMerge: async (ids) => { merged.push(ids); return ['ethusdt-perp', ...ids]; } } });
  await p.clock.tick(0);
  const m = p.Q.byId('solusdt-perp');
  same(p.Q.ensureTiers(m), []);
  await p.clock.tick(0);
  assert.equal(m.leverage_tiers.length, 2);
  assert.equal(p.Q.tierForMarket(m, 20).mmr, 2, 'the server band in per cent');
  p.Q.ensureTiers(m);
  await p.clock.tick(0);
  assert.equal(p.fetch.find('GET', F + '/public/markets/solusdt-perp/leverage_tiers').length, 1);
  same(merged, [[]]);
  same(p.Q.markets.filter((x) => x.favorite).map((x) => x.id), ['ethusdt-perp']);
  assert.equal(p.Q.toggleFav('btcusdt'), true);
  assert.equal(p.Q.isFav('btcusdt'), true);
  same(JSON.parse(p.win.localStorage.getItem('vlt.favs')), { 'ethusdt-perp': 1, btcusdt: 1 });
  assert.equal(p.Q.byId('btcusdt').favorite, true);
});

test('mocks or no REST catalogue: nothing live runs', async () => {
  const p = open({ sim: sim(), before(w) { w.VLT_CONFIG.useMocks = true; } });
  assert.equal(p.win.VLT_LIVE, undefined);
  assert.equal(p.xhr.length, 0);
  assert.equal(p.Q.markets[0].last, 64820);
});

test('a long busy feed keeps every market bounded: 64 levels a side, 50 trades', async () => {
  const s = sim();
  const p = open({ sim: s });
  await p.clock.tick(0);
  const ids = ['btcusdt-perp', 'ethusdt-perp', 'solusdt-perp', 'xrpusdt-perp'];
  const ms = ids.map((id) => p.Q.byId(id));
  for (const m of ms) { p.Q.buildBook(m); p.Q.buildTrades(m); }
  await p.clock.tick(0);
  for (const id of ids) p.ws.push(id + '.ob-snap', s.snapshot(id));
  for (let i = 0; i < 1500; i++) for (const id of ids) p.ws.feed(s.stepMarket(id, 250));
  for (const [i, m] of ms.entries()) {
    const book = p.Q.buildBook(m);
    assert.ok(book.asks.length > 0 && book.asks.length <= 64 && book.bids.length > 0 && book.bids.length <= 64, ids[i] + ' book');
    assert.equal(p.Q.buildTrades(m, 1e6).length, 50, ids[i] + ' trades');
  }
});
