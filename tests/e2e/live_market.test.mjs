// The market model and live market data against the exchange stand-in over
// real TLS inside the sandbox: the page's requests go out through node's own
// fetch (synchronous ones through a child process), its socket is a real
// `ws` client. The simulator is held still so the test can name prices, and
// moved or stepped on demand.
//   tests/sandbox/run -- node --test tests/e2e/live_market.test.mjs
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closePage } from '../web/lib/page.mjs';
import { desktopConfig, nativeMarker } from '../web/lib/config.mjs';
import { until } from './lib/desk.mjs';
import { nodeFetch, pageSockets, syncXhr } from './lib/exchange.mjs';

const inside = process.env.VLT_SANDBOX === '1';
const API = 'https://api.veltra.ee';
const ctl = async (path, body) => (await fetch(API + path, body === undefined ? {} : { method: 'POST', body: JSON.stringify(body) })).json();
const rest = async (path) => (await fetch(API + '/api/v2' + path)).json();
const plain = (v) => JSON.parse(JSON.stringify(v ?? null));

// A synchronous request as a page makes it: the answer comes before send() returns.
const net = pageSockets();

let w;
function page() {
  w = openPage({
    url: 'vlt://localhost/index.html',
    modules: ['02-stepdp.js', '10-http.js', '15-api.js', '20-ws.js', '30-qo.js', '35-live.js'],
    before(win) {
      win.VLT_CONFIG = desktopConfig({ wsUrl: 'wss://ws.veltra.ee/api/v2/ranger/ws', notifWsUrl: 'wss://ws.veltra.ee/api/v2/notifications/ws', defaultFuturesMarket: 'btcusdt-perp', defaultSpotMarket: 'btcusdt' });
      nativeMarker(win);
      win.fetch = nodeFetch();
      syncXhr(win);
      win.WebSocket = net.Socket;
    },
  });
  return w;
}
const Q = () => w.QO;
const run = (code) => w.eval(code);

describe('live market data against the exchange stand-in', { skip: !inside && 'runs inside the sandbox' }, () => {
  before(async () => {
    await ctl('/__ctl/reset', {});
    await ctl('/__ctl/knobs', { market: { frozen: true } });
    page();
  });
  after(async () => {
    if (w) await closePage(w);
    net.endAll();
    await ctl('/__ctl/reset', {});
  });

  test('the live lists take over the model; first tickers carry the prices the stand-in names', async () => {
    // Inside the shell the lists are read by the timed reads, not at parse time.
    await until(() => w.VLT_LIVE.ready === true, { what: 'the live lists' });
    const ids = plain(Q().markets.map((m) => m.id));
    assert.deepEqual(ids, ['btcusdt-perp', 'ethusdt-perp', 'solusdt-perp', 'xrpusdt-perp', 'btcusdt', 'ethusdt', 'solusdt', 'xrpusdt']);
    const tk = await rest('/futures/public/markets/ethusdt-perp/ticker');
    await until(() => Q().byId('ethusdt-perp').last > 0, { what: 'a first ticker' });
    const eth = Q().byId('ethusdt-perp');
    assert.equal(eth.last, Number(tk.last_market_price));
    assert.equal(eth.mark_price, Number(tk.mark_price));
    assert.equal(eth.funding_rate, Number(tk.funding_rate));
    await until(() => Q().byId('solusdt').last > 0, { what: 'spot tickers' });
    const spot = await rest('/peatio/public/markets/tickers');
    assert.equal(Q().byId('solusdt').last, Number(spot.solusdt.ticker.last));
    await until(() => Q().byId('xrpusdt-perp')._hlCandles === true, { what: 'the 24-hour pass' });
    const hours = await rest('/futures/public/markets/xrpusdt-perp/klines?interval=1h&limit=24');
    assert.equal(Q().byId('xrpusdt-perp').high_24h, Math.max(...hours.map((k) => Number(k[2])), Q().byId('xrpusdt-perp').last));
    await until(() => Q().currencyById('USDT'), { what: 'the currencies' });
    assert.equal(Q().currencyById('USDT').networks.length, 2);
  });

  test('a moved price reaches the model through the ticker stream, with the window title', async () => {
    run(`QO.setActiveMarket('btcusdt-perp')`);
    await ctl('/__test/market/price', { market: 'btcusdt-perp', price: 98765.4 });
    await until(() => Q().byId('btcusdt-perp').last === 98765.4, { what: 'the moved price' });
    await until(() => w.document.title === '98,765.4 | BTCUSDT-PERP', { what: 'the window title with the moved price' });
    await until(() => Q().buildTrades(Q().byId('btcusdt-perp')).some((t) => t.price === 98765.4), { what: 'the trade at the moved price' });
  });

  test("the active market's book follows the stand-in's book by snapshot and increments", async () => {
    const m = Q().byId('ethusdt-perp');
    run(`QO.setActiveMarket('ethusdt-perp')`);
    await until(() => Q().buildBook(m).asks.length > 0, { what: 'a book' });
    await ctl('/__ctl/knobs', { market: { frozen: false } });
    const seen = run(`(() => { let n = 0; addEventListener('vlt:book', (e) => { if (e.detail.rid === 'ethusdt-perp') n++; }); return () => n; })()`);
    await until(() => seen() >= 10, { what: 'book increments' });
    await ctl('/__ctl/knobs', { market: { frozen: true } });
    const want = await rest('/futures/public/markets/ethusdt-perp/orderbook?asks_limit=64&bids_limit=64');
    await until(() => JSON.stringify(plain(Q().buildBook(m).asks)) === JSON.stringify(want.asks.map((l) => l.map(Number))), { what: 'the asks of the stand-in' });
    assert.deepEqual(plain(Q().buildBook(m).bids), want.bids.map((l) => l.map(Number)));
    assert.equal(Q().bookStale(m), false);
  });

  test('candles, leverage bands and the live series', async () => {
    const m = Q().byId('solusdt-perp');
    const early = plain(Q().buildKlines(m));
    assert.deepEqual(early, plain(w.VLT_LIVE.liveSeries('solusdt-perp')), 'while they load: the series of prices seen, nothing invented');
    assert.ok(early.length >= 1 && early.every((k) => k[4] === m.last || k[4] > 0));
    await until(() => w.VLT_LIVE.hasRealKlines('solusdt-perp'), { what: 'REST candles' });
    const want = await rest('/futures/public/markets/solusdt-perp/klines?interval=5m&limit=120');
    const got = plain(Q().buildKlines(m));
    assert.equal(got.length, 120);
    assert.deepEqual(got[0], want[0].map((v, i) => (i === 0 ? v * 1000 : Number(v))));
    Q().ensureTiers(m);
    await until(() => Q().byId('solusdt-perp').leverage_tiers.length === 2, { what: 'leverage bands' });
    assert.equal(Q().tierForMarket(m, 50).mmr, 1);
    assert.equal(Q().tierForMarket(m, 20).mmr, 2);
  });
});
