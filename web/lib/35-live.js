// VLT_LIVE, market half: turns QO's demonstration markets into the exchange's
// live ones and keeps them current from the market socket and polled
// tickers; keeps books, trades and candles for the markets a screen looks at;
// tells the page through "vlt:book", "vlt:trades" and "vlt:tick".
//
// The account half lives in its own module, run after this one: it adds its
// members to VLT_LIVE and uses VLT_LIVE.get (the bounded GET helper),
// VLT_LIVE.emit and VLT_LIVE.onMarkets. Neither half runs under mocks or
// without the REST catalogue.
import {
  buildList, findMarket, defaultMarket, resolveMarket, byIdLive, applyFuturesTicker, applySpotTicker,
  spotTickerEntries, recomputeChanges, titleFor, markNew, calendarState, refreshMeta, quoteVol,
} from './internal/markets.js';
import {
  bookState, bookFrom, applySnapshot, applyIncrement, bookStale, bookAge, tradesOf, mergeTrades,
  recordTick, parseKlines, highLowOf,
} from './internal/book.js';
import { store, isNative } from './internal/guard.js';

(function () {
  if (window.VLT_LIVE) return;
  const Q = window.QO;
  const cfg = window.VLT_CONFIG || {};
  if (!Q || cfg.useMocks === true || !window.VLT_API) return;

  const API = () => window.VLT_API;
  const now = () => Date.now();
  const visible = () => typeof document === 'undefined' || document.visibilityState !== 'hidden';
  const authed = () => {
    try { return !!(window.VLT_HTTP && window.VLT_HTTP.session && window.VLT_HTTP.session.isAuthed); } catch { return false; }
  };
  const reportError = (e) => {
    try { setTimeout(() => { throw e; }, 0); } catch { /* nowhere to report */ }
  };
  function emit(name, detail) {
    try {
      window.dispatchEvent(detail === undefined ? new CustomEvent(name) : new CustomEvent(name, { detail }));
    } catch (e) {
      reportError(e);
    }
  }
  // fn at once, and the calls that follow within ms as one call at the end of it.
  function gated(ms, fn) {
    let at = -Infinity;
    let timer = 0;
    const run = () => {
      timer = 0;
      at = now();
      fn();
    };
    return () => {
      if (timer) return;
      const wait = at + ms - now();
      if (wait <= 0) run();
      else timer = setTimeout(run, wait);
    };
  }
  const t = (key, params, fallback) => {
    try { if (typeof window.t === 'function') return window.t(key, params || {}, fallback); } catch { /* English then */ }
    return fallback;
  };
  const numberText = (v, o) => {
    try { if (window.VLT_FMT) return window.VLT_FMT.num(v, o); } catch { /* en-US then */ }
    return new Intl.NumberFormat('en-US', o).format(v);
  };
  const stepDp = (s, max) => (window.VLT_STEPDP ? window.VLT_STEPDP.dp(s, max) : null);
  const shapeEnv = () => ({ stepDp, nameProperty: Q.nameProperty });
  const futBase = () => String(cfg.futures || '').replace(/\/+$/, '');
  const spotBase = () => String(cfg.peatio || '').replace(/\/+$/, '');
  const seg = (id) => encodeURIComponent(String(id));
  const F = (path) => futBase() + path;
  const P = (path) => spotBase() + path;
  const readJson = (key, dflt) => {
    try {
      const v = JSON.parse(store.get(key));
      return v && typeof v === 'object' ? v : dflt;
    } catch {
      return dflt;
    }
  };

  // ---- GET helper: every asynchronous read of this module ----

  const GET_LIMIT_MS = 10000;
  const wait = (ms) => new Promise((r) => setTimeout(r, ms));
  function retryDelay(res) {
    const h = res && res.headers && typeof res.headers.get === 'function' ? res.headers.get('Retry-After') : null;
    const s = h != null && h !== '' ? Number(h) : NaN;
    if (Number.isFinite(s)) return Math.min(5000, Math.max(300, s * 1000));
    return 700 + Math.random() * 1300;
  }
  // Answers {ok, data, status}; never rejects; one retry for 429 or a quick network failure.
  async function get(url) {
    for (let attempt = 0; attempt < 2; attempt++) {
      const sent = now();
      const ctrl = typeof AbortController === 'function' ? new AbortController() : null;
      let timedOut = false;
      const timer = setTimeout(() => {
        timedOut = true;
        if (ctrl) ctrl.abort();
      }, GET_LIMIT_MS);
      let res = null;
      try {
        res = await Promise.race([
          window.fetch(url, { method: 'GET', headers: { Accept: 'application/json' }, credentials: 'omit', signal: ctrl ? ctrl.signal : undefined }),
          wait(GET_LIMIT_MS + 50).then(() => null),
        ]);
      } catch {
        res = null;
      }
      if (!res) {
        clearTimeout(timer);
        if (attempt === 0 && !timedOut && now() - sent < 3000) {
          await wait(700 + Math.random() * 1300);
          continue;
        }
        return { ok: false, status: 0 };
      }
      if (res.status === 429 && attempt === 0) {
        clearTimeout(timer);
        await wait(retryDelay(res));
        continue;
      }
      if (res.status >= 200 && res.status < 300) {
        try {
          const data = await Promise.race([res.json(), wait(GET_LIMIT_MS).then(() => { throw new Error('body'); })]);
          clearTimeout(timer);
          return { ok: true, data, status: res.status };
        } catch {
          clearTimeout(timer);
          return { ok: false, status: res.status };
        }
      }
      clearTimeout(timer);
      return { ok: false, status: res.status };
    }
    return { ok: false, status: 0 };
  }
  // A promise that gives up after ms (its late answer is ignored).
  const bounded = (p, ms) => Promise.race([Promise.resolve(p), wait(ms).then(() => { throw new Error('timeout'); })]);

  // ---- synchronous start-up reads ----

  // A synchronous read cannot carry a time-out in a page, so one read that
  // hangs until the network gives up ends every further synchronous read:
  // the page waits at most once, and the timed reads take over.
  const SYNC_HUNG_MS = 2500;
  let syncHung = false;
  // Inside the shell there is no start-up copy of the lists to answer a
  // synchronous read, and one sent to the exchange would freeze the page for
  // as long as the exchange takes: the timed reads start at once instead.
  const noSync = isNative();
  function syncGet(url, attempts) {
    if (noSync) return { ok: false };
    for (let i = 0; i < attempts && !syncHung; i++) {
      const sent = now();
      let status = 0;
      let text = '';
      try {
        const x = new window.XMLHttpRequest();
        x.open('GET', url, false);
        x.setRequestHeader('Accept', 'application/json');
        x.send();
        status = x.status;
        text = x.responseText;
      } catch {
        status = 0;
      }
      if (status >= 200 && status < 300) {
        try { return { ok: true, data: JSON.parse(text) }; } catch { continue; }
      }
      if (status >= 400 && status < 500) return { ok: false };
      if (now() - sent >= SYNC_HUNG_MS) syncHung = true;
    }
    return { ok: false };
  }

  // ---- per-market state ----

  const states = new Map();
  function S(m) {
    const rid = String(m && (m._rid || m.id));
    let s = states.get(rid);
    if (!s) {
      s = {
        bk: bookState(), bookSub: null, tradeSub: null, trades: [], tradesBusy: false,
        candles: [], candlesLoaded: false, candlesLoading: false, candleTries: 0,
        series: [], tiersRequested: false, tiersFailed: false, tiersBusy: false, bookBusy: false,
      };
      states.set(rid, s);
    }
    return s;
  }
  const ridOf = (m) => String(m && (m._rid || m.id));
  const byRid = new Map();
  const live = (rid) => byRid.get(String(rid)) || null;
  const futures = () => Q.markets.filter((m) => m && m._src === 'futures');
  const spots = () => Q.markets.filter((m) => m && m._src === 'spot');

  let activeRid = '';
  const activeMarket = () => (activeRid ? live(activeRid) : null);

  // ---- window title ----

  let lastTitle = null;
  function refreshTitle() {
    try {
      const title = titleFor(activeMarket(), { t, numberText, stepDp });
      if (title !== lastTitle && typeof document !== 'undefined') {
        lastTitle = title;
        document.title = title;
      }
    } catch (e) {
      reportError(e);
    }
  }
  // The title follows the active market's price, which moves with every
  // ticker and trade: at most every TITLE_GAP_MS, the latest price last.
  const TITLE_GAP_MS = 250;
  const titleSoon = gated(TITLE_GAP_MS, refreshTitle);
  const priceMoved = (m) => { if (ridOf(m) === activeRid) titleSoon(); };

  // ---- favourites ----

  const FAVS = 'vlt.favs';
  const favs = () => readJson(FAVS, {});
  const applyFavs = () => {
    const f = favs();
    for (const m of Q.markets) if (m) m.favorite = !!f[m.id];
  };
  // One run at a time; a failed run leaves the next call free to try again.
  let favRunning = false;
  async function syncFavorites() {
    if (!authed() || favRunning) return;
    favRunning = true;
    try {
      const list = await bounded(API().favoritesMerge(Object.keys(favs())), 12000);
      if (Array.isArray(list)) {
        const next = {};
        for (const id of list) next[String(id)] = 1;
        store.set(FAVS, JSON.stringify(next));
        applyFavs();
      }
    } catch {
      /* the local set stays as it is */
    } finally {
      favRunning = false;
    }
  }

  // ---- market list ----

  const mstate = { listed: false, haveFutures: false, tries: 0, busy: false, timer: 0 };
  Q.net = Q.net || {};
  if (Q.net.marketsFailed == null) Q.net.marketsFailed = false;
  if (Q.net.spotUnknown == null) Q.net.spotUnknown = false;
  if (Q.net.futUnknown == null) Q.net.futUnknown = false;

  let changeCallbacks = new Map();
  Q.onMarketsChange = (key, fn) => {
    if (typeof fn === 'function') changeCallbacks.set(String(key), fn);
  };
  const marketHooks = [];

  function build(fut, spot) {
    const list = buildList(fut, spot, shapeEnv());
    const f = Array.isArray(fut) && fut.length;
    const s = Array.isArray(spot) && spot.length;
    if (f && s) store.set('vlt.mktSeen', JSON.stringify(markNew(list, readJson('vlt.mktSeen', null), now())));
    const fv = favs();
    for (const m of list) m.favorite = !!fv[m.id];
    return list;
  }

  function replaceMarkets(list) {
    Q.markets.length = 0;
    Q.markets.push(...list);
    byRid.clear();
    for (const m of list) byRid.set(ridOf(m), m);
    mstate.listed = true;
    mstate.haveFutures = futures().length > 0;
    setTimeout(() => {
      highLowPass();
      syncFavorites();
      const cbs = changeCallbacks;
      changeCallbacks = new Map();
      for (const fn of cbs.values()) {
        try { fn(Q.markets); } catch (e) { reportError(e); }
      }
      for (const fn of marketHooks.slice()) {
        try { fn(Q.markets); } catch (e) { reportError(e); }
      }
    }, 0);
    subscribeTickers();
    startTimers();
    seedTickers();
    pollSpot();
    refreshTitle();
  }

  // No list at all: the demonstration markets stay, with no number to show.
  function blank() {
    for (const m of Q.markets) {
      if (!m) continue;
      for (const k of ['last', 'ref', 'high_24h', 'low_24h', 'change_24h', 'change_24h_pct', 'volume_24h', 'mark_price', 'index_price', 'funding_rate']) m[k] = NaN;
      if (Array.isArray(m.spark)) m.spark.length = 0;
    }
    for (const b of Q.balances) {
      if (!b) continue;
      b.balance = b.available = b.in_order = b.price = NaN;
    }
  }

  function hydrateMarketsSync() {
    const fut = syncGet(F('/public/markets'), 3);
    const spot = syncGet(P('/public/markets'), 3);
    const list = build(fut.ok ? fut.data : [], spot.ok ? spot.data : []);
    if (list.length) replaceMarkets(list);
    else blank();
    api.ready = futures().length > 0;
    if (!api.ready) {
      if (noSync) attemptNow();
      else planAttempt();
    }
    return api.ready;
  }

  const RETRY_S = [2, 4, 8, 15, 30];
  const MAX_TRIES = 40;
  function planAttempt() {
    if (mstate.haveFutures || mstate.timer || mstate.busy || mstate.tries >= MAX_TRIES) return;
    const n = mstate.tries;
    mstate.timer = setTimeout(() => { mstate.timer = 0; attempt(); }, (n < RETRY_S.length ? RETRY_S[n] : 60) * 1000);
  }
  async function attempt() {
    if (mstate.busy || mstate.haveFutures) return;
    mstate.busy = true;
    mstate.tries += 1;
    let ok = false;
    try {
      const [fut, spot] = await bounded(Promise.all([get(F('/public/markets')), get(P('/public/markets'))]), 12000);
      const fl = fut.ok && Array.isArray(fut.data) ? fut.data : [];
      const list = build(fl, spot.ok && Array.isArray(spot.data) ? spot.data : []);
      const fails = !list.length || (!list.some((m) => m._src === 'futures') && mstate.listed);
      if (!fails) {
        replaceMarkets(list);
        ok = mstate.haveFutures;
        if (ok) api.ready = true;
      }
    } catch {
      ok = false;
    } finally {
      mstate.busy = false;
    }
    Q.net.marketsFailed = !mstate.haveFutures && mstate.tries >= 2;
    if (!ok) planAttempt();
    return ok;
  }
  const attemptNow = () => {
    if (mstate.haveFutures || mstate.busy || mstate.tries >= MAX_TRIES) return;
    if (mstate.timer) { clearTimeout(mstate.timer); mstate.timer = 0; }
    attempt();
  };
  Q.marketsRetryNow = attemptNow;

  // ---- tickers ----

  const liveSeries = (rid) => {
    const m = live(rid);
    return m ? S(m).series : [];
  };
  // One context for every futures ticker (nothing keeps it): the socket
  // brings a hundred tickers a second.
  const tickerCtx = { now: 0, polled: false, series: null };
  function onFuturesTicker(m, tk, polled) {
    if (!polled) m._wsAt = now();
    tickerCtx.now = now();
    tickerCtx.polled = polled;
    tickerCtx.series = S(m).series;
    const moved = applyFuturesTicker(m, tk, tickerCtx);
    tickerCtx.series = null;
    if (moved) priceMoved(m);
  }
  function onSpotTickers(answer) {
    for (const [id, tk] of spotTickerEntries(answer)) {
      const m = live(id);
      if (m && m._src === 'spot' && applySpotTicker(m, tk, { now: now(), polled: false, series: S(m).series })) priceMoved(m);
    }
  }

  // A busy market sends its ticker a hundred times a second, and the page
  // draws prices at most ten times a second: a market's "vlt:tick" goes at
  // once, and the tickers that follow within TICK_GAP_MS go as one at the
  // end of it, so the latest price is always told and never later than that.
  const TICK_GAP_MS = 100;
  const tickGates = new Map();
  function tickMoved(rid) {
    let g = tickGates.get(rid);
    if (!g) tickGates.set(rid, (g = gated(TICK_GAP_MS, () => emit('vlt:tick', { rid }))));
    g();
  }

  const subs = new Map();
  const ws = () => {
    try { return window.VLT_WS && typeof window.VLT_WS.get === 'function' ? window.VLT_WS.get() : null; } catch { return null; }
  };
  function subscribe(stream, fn) {
    if (subs.has(stream)) return;
    const c = ws();
    if (!c) return;
    try {
      subs.set(stream, c.subscribe(stream, (p) => {
        try { fn(p); } catch (e) { reportError(e); }
      }));
    } catch (e) {
      reportError(e);
    }
  }
  function unsubscribe(stream) {
    const off = subs.get(stream);
    subs.delete(stream);
    if (typeof off === 'function') {
      try { off(); } catch { /* gone already */ }
    }
  }
  function subscribeTickers() {
    const want = new Set();
    for (const m of futures()) {
      const rid = ridOf(m);
      const name = rid + '.ticker';
      want.add(name);
      subscribe(name, (p) => {
        const cur = live(rid);
        if (!cur) return;
        onFuturesTicker(cur, p, false);
        tickMoved(rid);
      });
    }
    for (const name of [...subs.keys()]) if (/\.ticker$/.test(name) && !want.has(name)) unsubscribe(name);
    if (spots().length) subscribe('global.tickers', onSpotTickers);
  }

  let inFlight = 0;
  async function pollTicker(m) {
    inFlight += 1;
    try {
      const r = await get(F('/public/markets/' + seg(ridOf(m)) + '/ticker'));
      if (r.ok && r.data && typeof r.data === 'object') onFuturesTicker(m, r.data, true);
    } finally {
      inFlight -= 1;
    }
  }
  let spotBusy = false;
  async function pollSpot() {
    if (spotBusy || !spots().length) return;
    spotBusy = true;
    try {
      const r = await get(P('/public/markets/tickers'));
      if (r.ok) onSpotTickers(r.data);
    } finally {
      spotBusy = false;
    }
  }

  const cursors = { main: 0, top: 0, all: 0 };
  let round = 0;
  function pollRound() {
    if (!visible()) return;
    round += 1;
    const list = futures();
    const fresh = (m) => m._wsAt && now() - m._wsAt < 15000;
    const chosen = [];
    const act = activeMarket();
    const cand = list.filter((m) => !fresh(m));
    if (act && cand.includes(act)) chosen.push(act);
    if (cand.length) {
      for (let i = 0; i < cand.length && chosen.length < 8; i++) {
        const m = cand[(cursors.main + i) % cand.length];
        if (!chosen.includes(m)) chosen.push(m);
      }
      cursors.main = (cursors.main + 8) % cand.length;
    }
    const extra = [];
    if (act && act._src === 'futures' && !chosen.includes(act)) extra.push(act);
    if (round % 4 === 0 && list.length) {
      const top = list.slice().sort((a, b) => (b.volume_24h || 0) - (a.volume_24h || 0)).slice(0, 24);
      for (const [pool, key] of [[top, 'top'], [list, 'all']]) {
        for (let i = 0, n = 0; i < pool.length && n < 3; i++) {
          const m = pool[(cursors[key] + i) % pool.length];
          if (!chosen.includes(m) && !extra.includes(m)) { extra.push(m); n += 1; }
        }
        cursors[key] = (cursors[key] + 3) % pool.length;
      }
    }
    for (const m of chosen.concat(extra)) {
      if (inFlight >= 8) break;
      pollTicker(m);
    }
    pollSpot();
  }

  // Right after a list load every futures market gets a first ticker, 4 at a time.
  let seedQueue = [];
  let seeding = 0;
  function seedTickers() {
    const act = activeMarket();
    seedQueue = futures().filter((m) => m !== act);
    if (act && act._src === 'futures') seedQueue.unshift(act);
    for (let i = 0; i < 4; i++) seedNext();
  }
  async function seedNext() {
    if (seeding >= 4 || !seedQueue.length) return;
    const m = seedQueue.shift();
    seeding += 1;
    try {
      const r = await get(F('/public/markets/' + seg(ridOf(m)) + '/ticker'));
      if (r.ok && r.data && typeof r.data === 'object') onFuturesTicker(m, r.data, true);
    } finally {
      seeding -= 1;
      seedNext();
    }
  }

  // ---- 24-hour high and low ----

  let hlRunning = false;
  async function highLowPass() {
    if (hlRunning) return;
    hlRunning = true;
    try {
      const queue = futures().slice();
      const worker = async () => {
        for (let m; (m = queue.shift()); ) {
          const r = await get(F('/public/markets/' + seg(ridOf(m)) + '/klines?interval=1h&limit=24'));
          if (!r.ok || !Array.isArray(r.data) || !r.data.length) continue;
          const hl = highLowOf(r.data, m.last);
          if (hl.high > 0) m.high_24h = hl.high;
          if (hl.low > 0) m.low_24h = hl.low;
          m._hlCandles = true;
          m.spark24 = parseKlines(r.data).slice(-24).map((k) => k[4]);
        }
      };
      await Promise.all([worker(), worker(), worker(), worker(), worker(), worker()]);
    } finally {
      hlRunning = false;
    }
  }

  // ---- metadata refresh ----

  let metaAt = now();
  async function refreshMarketMeta(force) {
    if (!force && now() - metaAt < 300000) return false;
    metaAt = now();
    const [fut, spot] = await Promise.all([get(F('/public/markets')), get(P('/public/markets'))]);
    let changed = false;
    for (const r of [fut, spot]) {
      if (!r.ok || !Array.isArray(r.data)) continue;
      for (const raw of r.data) {
        const m = raw && live(raw.id);
        if (m && m._src === (r === fut ? 'futures' : 'spot') && refreshMeta(m, raw, { stepDp })) changed = true;
      }
    }
    return changed;
  }
  Q.refreshMarketMeta = refreshMarketMeta;

  // ---- books, trades and candles ----

  function bookMessage(m, p, snap) {
    const s = S(m);
    const applied = snap ? applySnapshot(s.bk, p, m.last, now()) : applyIncrement(s.bk, p, now());
    if (applied) emit('vlt:book', { rid: ridOf(m) });
  }
  function onTrades(m, p) {
    const fresh = tradesOf(p, now());
    if (!fresh.length) return;
    const s = S(m);
    s.trades = mergeTrades(s.trades, fresh);
    const newest = s.trades[0];
    const lmFresh = m._src === 'futures' && m.last_market > 0 && now() - (m._lastMarketAt || 0) < 30000;
    if (newest && newest.price > 0 && !lmFresh) {
      m._dir = newest.price >= m.last ? 1 : -1;
      m.last = newest.price;
      priceMoved(m);
    }
    emit('vlt:trades', { rid: ridOf(m) });
  }
  function subscribeBook(m) {
    const s = S(m);
    const rid = ridOf(m);
    if (s.bookSub) return;
    s.bookSub = true;
    subscribe(rid + '.ob-snap', (p) => { const c = live(rid); if (c) bookMessage(c, p, true); });
    subscribe(rid + '.ob-inc', (p) => { const c = live(rid); if (c) bookMessage(c, p, false); });
    subscribe(rid + '.trades', (p) => { const c = live(rid); if (c) onTrades(c, p); });
    s.tradeSub = true;
  }
  const hasBook = (s) => !!s.bk.book && (s.bk.book.asks.length > 0 || s.bk.book.bids.length > 0);

  async function loadBook(m) {
    const s = S(m);
    if (s.bookBusy) return;
    s.bookBusy = true;
    const started = now();
    try {
      const path = m._src === 'futures' ? F('/public/markets/' + seg(ridOf(m)) + '/orderbook') : P('/public/markets/' + seg(ridOf(m)) + '/order-book');
      const r = await get(path + '?asks_limit=50&bids_limit=50');
      if (!r.ok || !r.data) return;
      if (s.bk.msgAt >= started && hasBook(s)) return;
      const b = bookFrom(r.data, m.last);
      if (b.asks.length || b.bids.length) {
        s.bk.book = b;
        s.bk.good = b;
        s.bk.changedAt = now();
        emit('vlt:book', { rid: ridOf(m) });
      }
    } finally {
      s.bookBusy = false;
    }
  }
  async function loadCandles(m) {
    const s = S(m);
    s.candlesLoading = true;
    s.candleTries += 1;
    try {
      const path = m._src === 'futures'
        ? F('/public/markets/' + seg(ridOf(m)) + '/klines?interval=5m&limit=120')
        : P('/public/markets/' + seg(ridOf(m)) + '/k-line?period=5&limit=120');
      const r = await get(path);
      const list = r.ok ? parseKlines(r.data) : [];
      if (list.length) {
        s.candles = list;
        s.candlesLoaded = true;
        if (!Array.isArray(m.spark) || m.spark.length < 8) m.spark = list.slice(-32).map((k) => k[4]);
      }
    } finally {
      s.candlesLoading = false;
    }
  }
  async function loadTrades(m) {
    const s = S(m);
    if (s.tradesBusy) return;
    s.tradesBusy = true;
    try {
      const path = m._src === 'futures' ? F('/public/markets/' + seg(ridOf(m)) + '/trades?limit=24') : P('/public/markets/' + seg(ridOf(m)) + '/trades?limit=24');
      const r = await get(path);
      if (r.ok && r.data) onTrades(m, r.data);
    } finally {
      s.tradesBusy = false;
    }
  }

  function warmMarket(market, options) {
    const m = market && live(ridOf(market));
    if (!m) return;
    const s = S(m);
    const o = options || {};
    subscribeBook(m);
    if (!(s.bookSub && hasBook(s) && now() - s.bk.msgAt < 6000)) loadBook(m);
    if (!s.candlesLoaded && !s.candlesLoading && s.candleTries < 3 && (o.candles || !Array.isArray(m.spark) || m.spark.length < 8)) loadCandles(m);
    if (!(s.tradeSub && s.trades.length)) loadTrades(m);
    if (o.tiers && m._src === 'futures' && s.tiersFailed) ensureTiers(m);
  }
  function unwarm(market) {
    const m = market && live(ridOf(market));
    if (!m) return;
    const s = S(m);
    const rid = ridOf(m);
    for (const k of ['.ob-snap', '.ob-inc', '.trades']) unsubscribe(rid + k);
    s.bookSub = false;
    s.tradeSub = false;
    s.bk = bookState();
  }

  // ---- leverage bands ----

  function ensureTiers(market) {
    const m = market && live(ridOf(market));
    if (!m || m._src !== 'futures') return market ? market.leverage_tiers || [] : [];
    const s = S(m);
    const have = Array.isArray(m.leverage_tiers) && m.leverage_tiers.length > 0;
    if (have || s.tiersBusy || (s.tiersRequested && !s.tiersFailed)) return m.leverage_tiers || [];
    s.tiersBusy = true;
    s.tiersRequested = true;
    s.tiersFailed = false;
    (async () => {
      try {
        const r = await get(F('/public/markets/' + seg(ridOf(m)) + '/leverage_tiers'));
        const list = r.ok && Array.isArray(r.data) ? r.data : r.ok && r.data && Array.isArray(r.data.leverage_tiers) ? r.data.leverage_tiers : null;
        if (list && list.length) {
          m.leverage_tiers = list;
          let first = null;
          for (const b of list) if (b && (first === null || Number(b.max_notional) < Number(first.max_notional))) first = b;
          if (first && Number(first.max_leverage) > 0) m.max_leverage = Number(first.max_leverage);
          return;
        }
        const one = await get(F('/public/markets/' + seg(ridOf(m))));
        if (one.ok && one.data && Array.isArray(one.data.leverage_tiers) && one.data.leverage_tiers.length) m.leverage_tiers = one.data.leverage_tiers;
        if (!r.ok && r.status === 0 && !one.ok && one.status === 0) s.tiersFailed = true;
      } catch {
        s.tiersFailed = true;
      } finally {
        s.tiersBusy = false;
      }
    })();
    return m.leverage_tiers || [];
  }

  // ---- market hours ----

  const calendar = new Map();
  let calBusy = false;
  async function loadCalendar() {
    if (calBusy) return;
    calBusy = true;
    try {
      const a = await bounded(API().marketCalendar(), 12000);
      const src = a && typeof a === 'object' ? (a.markets || a.calendar || a) : null;
      const entries = Array.isArray(src) ? src.map((e) => [e && (e.market_id || e.id || e.market), e]) : src ? Object.entries(src) : [];
      calendar.clear();
      for (const [id, e] of entries) if (id != null && e && typeof e === 'object') calendar.set(String(id).toLowerCase(), e);
    } catch {
      /* the hours stay as they were */
    } finally {
      calBusy = false;
    }
  }
  Q.isClosed = (id) => calendarState(calendar.get(String(id || '').toLowerCase()), now()).closed;
  Q.closedInfo = (id) => {
    const e = calendar.get(String(id || '').toLowerCase());
    return e ? calendarState(e, now()).info : null;
  };

  // ---- currencies and icons ----

  Q.currencies = Array.isArray(Q.currencies) ? Q.currencies : [];
  let visibleSet = null;
  const iconMap = {};
  function takeCurrencies(list, keep) {
    if (!Array.isArray(list)) return;
    visibleSet = new Set(list.map((c) => String((c && (c.id || c.code)) || '').toUpperCase()).filter(Boolean));
    for (const c of list) {
      const url = c && (c.icon_url || c.iconUrl);
      if (url) iconMap[String(c.id || c.code).toLowerCase()] = url;
    }
    if (keep) {
      Q.currencies.length = 0;
      Q.currencies.push(...list);
    }
    pushIcons();
  }
  let iconTries = 0;
  let iconTimer = 0;
  function pushIcons() {
    const ui = window.UI;
    if (ui && typeof ui.setCoinIcons === 'function') {
      try { ui.setCoinIcons({ ...iconMap }); } catch (e) { reportError(e); }
      iconTries = 0;
      return;
    }
    if (iconTimer || iconTries >= 40) return;
    iconTries += 1;
    iconTimer = setTimeout(() => { iconTimer = 0; pushIcons(); }, 50);
  }
  async function loadIcons() {
    const r = await get(String(cfg.apiRoot || '').replace(/\/+$/, '') + '/help/market-icons');
    const icons = r.ok && r.data && typeof r.data === 'object' ? r.data.icons : null;
    if (icons && typeof icons === 'object') {
      for (const [k, v] of Object.entries(icons)) if (typeof v === 'string') iconMap[k.toLowerCase()] = v;
      pushIcons();
    }
  }
  async function loadCurrencies(keep) {
    const r = await get(P('/public/currencies'));
    if (r.ok) takeCurrencies(Array.isArray(r.data) ? r.data : r.data && r.data.currencies, keep);
  }
  const curOf = (id) => {
    const k = String(id == null ? '' : id).toLowerCase();
    return Q.currencies.find((c) => c && String(c.id || c.code || '').toLowerCase() === k) || null;
  };
  Q.currencyById = curOf;
  Q.hasNetwork = (id) => {
    const c = curOf(id);
    return !!c && Array.isArray(c.networks) && c.networks.length > 0;
  };
  Q.canDeposit = (id) => !Q.currencies.length || Q.hasNetwork(id);
  Q.canWithdraw = (id) => !Q.currencies.length || Q.hasNetwork(id);
  Q.isCurrencyVisible = (code) => !visibleSet || visibleSet.has(String(code == null ? '' : code).toUpperCase());
  Q.filterVisibleCurrencies = (list, keyOf) => (Array.isArray(list)
    ? list.filter((c) => Q.isCurrencyVisible(typeof keyOf === 'function' ? keyOf(c) : c && (c.id || c.code || c.currency || c.asset)))
    : []);

  // ---- members on QO ----

  Q.setActiveMarket = (id) => {
    const m = id ? findMarket(Q.markets, id) : null;
    activeRid = m ? ridOf(m) : '';
    refreshTitle();
    if (m) warmMarket(m, { tiers: true });
  };
  Q.getActiveRid = () => activeRid;
  Q.buildBook = (market) => {
    const m = market && live(ridOf(market));
    if (!m) return { asks: [], bids: [], mid: market ? market.last : 0 };
    const s = S(m);
    if (hasBook(s)) return s.bk.book;
    if (s.bk.good && (s.bk.good.asks.length || s.bk.good.bids.length)) return s.bk.good;
    warmMarket(m);
    return { asks: [], bids: [], mid: m.last };
  };
  Q.bookStale = (market) => {
    const m = market && live(ridOf(market));
    return m ? bookStale(S(m).bk, now()) : false;
  };
  Q.bookAge = (market) => {
    const m = market && live(ridOf(market));
    return m ? bookAge(S(m).bk, now()) : Infinity;
  };
  Q.warmBook = (market) => warmMarket(market);
  Q.unwarm = unwarm;
  Q.buildTrades = (market, n) => {
    const m = market && live(ridOf(market));
    if (!m) return [];
    const s = S(m);
    if (!s.trades.length) {
      warmMarket(m);
      return [];
    }
    return s.trades.slice(0, n > 0 ? n : 24);
  };
  Q.buildKlines = (market) => {
    const m = market && live(ridOf(market));
    if (!m) return [];
    const s = S(m);
    if (s.candlesLoaded) return s.candles;
    warmMarket(m, { candles: true });
    if (!s.series.length && m.last > 0) recordTick(s.series, now(), m.last);
    return s.series;
  };
  Q.tick = () => recomputeChanges(Q.markets);
  Q.quoteVol = quoteVol;
  Q.ensureTiers = ensureTiers;
  Q.isFav = (id) => !!favs()[String(id)];
  Q.toggleFav = (id) => {
    const key = String(id);
    const f = favs();
    const on = !f[key];
    if (on) f[key] = 1;
    else delete f[key];
    store.set(FAVS, JSON.stringify(f));
    for (const m of Q.markets) if (m && m.id === key) m.favorite = on;
    if (authed()) {
      try { Promise.resolve(API().favoriteSet(key, on)).catch(() => {}); } catch { /* ignored */ }
    }
    return on;
  };
  Q.syncFavorites = syncFavorites;
  Q.findMarket = (symbol, kind) => findMarket(Q.markets, symbol, kind);
  Q.defaultMarket = (kind) => defaultMarket(Q.markets, window.VLT_CONFIG || cfg, kind);
  Q.resolveMarket = (symbol, kind) => resolveMarket(Q.markets, window.VLT_CONFIG || cfg, symbol, kind);
  const demoById = Q.byId;
  Q.byId = (id) => (Q.markets.some((m) => m && m._src) ? byIdLive(Q.markets, window.VLT_CONFIG || cfg, id) : demoById(id));
  Q.marketsComplete = () => spots().length > 0 && futures().length > 0;

  // ---- timers and page events ----

  let timersOn = false;
  function startTimers() {
    if (timersOn) return;
    timersOn = true;
    setInterval(pollRound, 4000);
    setInterval(() => {
      if (!visible()) return;
      const act = activeMarket();
      if (act) warmMarket(act, { tiers: true });
    }, 5000);
    setInterval(() => { if (visible()) refreshMarketMeta(false); }, 60000);
    setInterval(highLowPass, 300000);
  }
  setInterval(loadCalendar, 300000);
  setInterval(() => { loadCurrencies(false); loadIcons(); }, 60000);
  setInterval(() => loadCurrencies(true), 300000);

  let opens = 0;
  try {
    if (window.VLT_WS && typeof window.VLT_WS.onOpen === 'function') {
      window.VLT_WS.onOpen(() => {
        opens += 1;
        if (opens < 2) return;
        const act = activeMarket();
        if (!act) return;
        subscribeBook(act);
        loadBook(act);
      });
    }
  } catch (e) {
    reportError(e);
  }
  window.addEventListener('online', attemptNow);
  if (typeof document !== 'undefined') {
    document.addEventListener('visibilitychange', () => {
      if (!visible()) return;
      attemptNow();
      refreshMarketMeta(false);
      const act = activeMarket();
      if (act) warmMarket(act, { tiers: true });
    });
  }

  const api = {
    ready: false,
    hydrateMarketsSync,
    warmMarket,
    liveSeries,
    recordLiveTick: (id, price) => {
      const m = live(id);
      if (m) recordTick(S(m).series, now(), Number(price));
    },
    hasRealKlines: (id) => {
      const m = live(id);
      return !!m && S(m).candlesLoaded;
    },
    // Shared with the account half.
    visibleCurrency: (code) => Q.isCurrencyVisible(code),
    get,
    emit,
    onMarkets: (fn) => { if (typeof fn === 'function') marketHooks.push(fn); },
  };
  window.VLT_LIVE = api;

  // Start-up: markets first, then what only needs asking once.
  hydrateMarketsSync();
  const cur = syncGet(P('/public/currencies'), 1);
  if (cur.ok) takeCurrencies(Array.isArray(cur.data) ? cur.data : cur.data && cur.data.currencies, true);
  else if (noSync) loadCurrencies(true);
  setTimeout(() => { loadCurrencies(false); loadIcons(); }, 1500);
  loadCalendar();
})();
