// A happy-dom page with the real trading facade (market views, OX.Trade and
// the order types) over a scripted market model and exchange, made the global
// window so the terminal's modules can be imported and rendered against it.
import { Window } from 'happy-dom';
import { createOX } from '../../../web/lib/internal/ox.js';
import { createTrade } from '../../../web/lib/internal/trade.js';
import { createOT } from '../../../web/lib/internal/ot.js';
import { createStore } from '../../../web/src/core/store.js';
import { useStores } from '../../../web/src/core/settings-of.js';

const t = (key, params) => (params && Object.keys(params).length ? `${key}${JSON.stringify(params)}` : key);

export function market(id, extra = {}) {
  return { id, _src: 'futures', base: id.slice(0, 3).toUpperCase(), quote: 'usdt', tick_size: '0.1', lot_size: '0.001', min_order_qty: '0.001', max_order_qty: '100', last: 100, mark_price: 100, volume_24h: 5, max_leverage: 50, taker_fee: '0.0005', maker_fee: '0.0002', funding_rate: '0.0001', ...extra };
}
// Levels around 100: bids 99.9, 99.8 …, asks 100.1, 100.2 … of 1 each.
export const ladder = (n = 6, q = 1) => ({
  bids: Array.from({ length: n }, (_, i) => [Number((99.9 - i / 10).toFixed(1)), q]),
  asks: Array.from({ length: n }, (_, i) => [Number((100.1 + i / 10).toFixed(1)), q]),
});

export function tradePage({ markets, authed = true, mode = 'one_way', wallet } = {}) {
  const win = new Window({ url: 'vlt://localhost/index.html' });
  globalThis.window = win;
  globalThis.document = win.document;
  const calls = [];
  const events = [];
  const QO = {
    markets: markets || [market('btcusdt-perp')],
    positions: [],
    openOrders: [],
    walletBreakdown: wallet || { _live: true, futures: 1000, availableToOpen: 800, unrealizedPnl: 0 },
    books: { 'btcusdt-perp': ladder() },
    stale: false,
    closed: false,
    buildBook: (m) => QO.books[m.id] || { bids: [], asks: [] },
    bookStale: () => QO.stale,
    bookAge: () => 0,
    warmBook: () => {},
    unwarm: () => {},
    buildTrades: () => [],
    isClosed: () => QO.closed,
    closedInfo: () => null,
  };
  const script = { place: [] };
  let keys = 0;
  Object.assign(win, {
    QO,
    VLT_HTTP: { session: { isAuthed: authed } },
    VLT_API: {
      placeFuturesOrder: (b) => {
        calls.push(['place', b]);
        const s = script.place.length ? script.place.shift() : { id: String(calls.length), status: 'open' };
        return s instanceof Error ? Promise.reject(s) : Promise.resolve(s);
      },
      positionMode: () => Promise.resolve({ mode }),
      futuresPreference: () => Promise.resolve(null),
    },
    VLT_INTENT: { key: (tag) => `k-${tag}-${++keys}`, derive: (id, s) => `${id}-${s}`, isUnknown: () => false },
    VLT_LIVE: { hydrateAccount: () => {} },
  });
  win.VLT_OT = createOT({ t, now: () => Date.now(), qo: () => QO, locale: () => 'en', pref: () => ({ by: 'mark' }) });
  const env = {
    g: () => win,
    now: () => Date.now(),
    t,
    log: () => {},
    store: { get: (k) => win.localStorage.getItem(k), set: (k, v) => win.localStorage.setItem(k, String(v)) },
    setTimeout: (fn, ms) => setTimeout(fn, Math.min(ms, 5)),
    clearTimeout: (id) => clearTimeout(id),
    setInterval: () => 0,
    raf: (fn) => fn(),
    visible: () => true,
    offline: () => false,
    rtl: () => false,
    authed: () => !!win.VLT_HTTP.session.isAuthed,
    fetch: async () => {
      throw new Error('no network');
    },
    on: () => {},
  };
  const OX = createOX(env);
  OX.Trade = createTrade(env, OX);
  OX.rebuild();
  OX.online = true;
  win.OX = OX;
  for (const n of ['toast', 'reject', 'sending']) OX.on(n, (p) => events.push([n, p]));
  // The page's stores, the one record the order screens read their settings
  // from; a signed-in page has had its user confirmed.
  const stores = createStore(win);
  if (authed) stores.confirmUid('u1');
  useStores(stores);
  return {
    win,
    OX,
    QO,
    calls,
    events,
    script,
    places: () => calls.filter((c) => c[0] === 'place').map((c) => c[1]),
    toasts: () => events.filter((e) => e[0] === 'toast').map((e) => [e[1].text, e[1].tone]),
    sheet: () => win.document.querySelector('#vlt-order-sheet .sheet'),
    stores,
    // Another window's write: the record replaced, the stores told.
    settings: (s) => {
      win.localStorage.setItem('vlt.pro2.settings', JSON.stringify(s));
      stores.reloadSettings();
    },
    close: () => win.happyDOM.abort(),
  };
}

export const flush = () => new Promise((r) => setTimeout(r, 0));
// Waits on page state, not on time.
export async function until(fn, what = 'condition') {
  for (let i = 0; i < 400; i++) {
    const v = fn();
    if (v) return v;
    await new Promise((r) => setTimeout(r, 2));
  }
  throw new Error('timed out waiting for ' + what);
}
