// VLT_CHART: the datafeed the charting kit reads bars from, the mount of one
// chart widget (options, theme, timeframe pin, layout storage) and the
// history resync; and OX.TVChart, one chart panel over it.
import {
  RESOLUTIONS, resToMinutes, intervalCode, rowsToBars, barCount, bucketStart, fillGaps, seriesToBars,
  liveFrame, framePace, squeeze, displaySymbol, chartLocale, THEME, PALETTE, lineColor, overridesFor, isInternalName, TF_RES, resToTf,
} from './internal/chart-data.js';
import { createTradeLines } from './internal/trade-lines.js';

(function () {
  if (window.VLT_CHART) return;
  const W = window;
  const cfg = () => W.VLT_CONFIG || {};
  const guard = (fn, ...a) => { try { return typeof fn === 'function' ? fn(...a) : undefined; } catch { return undefined; } };
  const soon = (fn) => setTimeout(() => guard(fn), 0);
  const store = {
    get(k) { try { return W.localStorage.getItem(k); } catch { return null; } },
    set(k, v) { try { W.localStorage.setItem(k, v); } catch { /* kept nowhere */ } },
    remove(k) { try { W.localStorage.removeItem(k); } catch { /* kept nowhere */ } },
  };
  const tr = (key, fallback) => {
    try {
      const v = typeof W.t === 'function' ? W.t(key, {}, fallback) : null;
      return typeof v === 'string' && v && v !== key ? v : fallback;
    } catch { return fallback; }
  };
  const isSpot = (m) => !!m && (m._src === 'spot' || m._perp === false);
  const markets = () => {
    try {
      const q = W.QO && W.QO.markets;
      return Array.isArray(q) ? q : [];
    } catch { return []; }
  };
  // The last price of a market: the market model's record, else the record held.
  const lastPrice = (m) => {
    try {
      const rec = (W.QO && typeof W.QO.byId === 'function' && W.QO.byId(m.id)) || m;
      const p = Number(rec.last);
      return p > 0 ? p : Number(m.last) || 0;
    } catch { return 0; }
  };

  // ---- candles over the wire ----

  const CACHE_MS = 4000;
  const cache = new Map();
  const flying = new Map();

  function klinesUrl(market, res, limit, endMs) {
    const q = new URLSearchParams();
    let url;
    if (isSpot(market)) {
      url = `${cfg().peatio || ''}/public/markets/${encodeURIComponent(market.id)}/k-line`;
      q.set('period', String(resToMinutes(res)));
      q.set('limit', String(limit));
      if (endMs != null) q.set('time_to', String(Math.floor(endMs / 1000)));
    } else {
      url = `${cfg().futures || ''}/public/markets/${encodeURIComponent(market.id)}/klines`;
      q.set('interval', intervalCode(res));
      q.set('limit', String(limit));
      if (endMs != null) q.set('end_time', String(Math.round(endMs)));
    }
    return url + '?' + q;
  }

  // cb(rows, error): a failure answers [] with the error as the second argument.
  function fetchKlines(market, res, limit, cb, endMs) {
    const done = (rows, err) => guard(cb, rows, err);
    if (!market || !market.id) { soon(() => done([], 'no market')); return; }
    const url = klinesUrl(market, res, limit || 300, endMs);
    const now = Date.now();
    const hit = cache.get(url);
    if (hit && now - hit.at < CACHE_MS) { soon(() => done(parse(hit.text), null)); return; }
    if (flying.has(url)) { flying.get(url).push(done); return; }
    const waiting = [done];
    flying.set(url, waiting);
    const finish = (text, err) => {
      flying.delete(url);
      if (text != null) {
        if (cache.size > 40) for (const [k, v] of cache) if (Date.now() - v.at > CACHE_MS) cache.delete(k);
        cache.set(url, { text, at: Date.now() });
      }
      const rows = text != null ? parse(text) : [];
      for (const fn of waiting) fn(rows, text != null ? null : err);
    };
    try {
      const x = new W.XMLHttpRequest();
      x.open('GET', url, true);
      x.setRequestHeader('Accept', 'application/json');
      x.onload = () => (x.status >= 200 && x.status < 300 ? finish(x.responseText, null) : finish(null, 'HTTP ' + x.status));
      x.onerror = () => finish(null, 'network');
      x.ontimeout = () => finish(null, 'timeout');
      x.send();
    } catch (e) { finish(null, String(e && e.message || e)); }
  }
  function parse(text) {
    try {
      const v = JSON.parse(text);
      if (Array.isArray(v)) return v;
      if (v && Array.isArray(v.data)) return v.data;
      return [];
    } catch { return []; }
  }

  // ---- market calendar and server clock ----

  let calendar = { at: 0, listed: new Set(), closed: new Set(), busy: false };
  function refreshCalendar() {
    if (calendar.busy || Date.now() - calendar.at < 300_000) return;
    calendar.busy = true;
    const root = cfg().apiRoot || '/api/v2';
    W.fetch(root + '/help/market-calendar', { credentials: 'omit', headers: { Accept: 'application/json' } })
      .then((r) => (r.ok ? r.json() : null))
      .then((v) => {
        const listed = new Set(); const closed = new Set();
        for (const m of (v && Array.isArray(v.markets) ? v.markets : [])) {
          const id = String(m.id || m.market_id || m.market || '');
          if (!id) continue;
          listed.add(id);
          if (m.market_open === false) closed.add(id);
        }
        calendar = { at: Date.now(), listed, closed, busy: false };
      }, () => { calendar.busy = false; calendar.at = Date.now(); });
  }

  let clock = { offset: null, at: 0 };
  function getServerTime(cb) {
    if (clock.offset != null && Date.now() - clock.at < 600_000) { soon(() => cb(Math.floor((Date.now() + clock.offset) / 1000))); return; }
    const t0 = Date.now();
    W.fetch(`${cfg().peatio || ''}/public/timestamp`, { credentials: 'omit', cache: 'no-store' })
      .then((r) => (r.ok ? r.text() : Promise.reject(new Error('HTTP ' + r.status))))
      .then((text) => {
        let v = text;
        try { v = JSON.parse(text); } catch { /* a date text */ }
        const raw = v && typeof v === 'object' ? v.timestamp ?? v.time : v;
        let ms = typeof raw === 'number' ? raw : Date.parse(raw);
        if (typeof raw === 'number' && raw < 1e11) ms = raw * 1000;
        if (!Number.isFinite(ms)) return;
        const t1 = Date.now();
        clock = { offset: ms + (t1 - t0) / 2 - t1, at: t1 };
        cb(Math.floor((t1 + clock.offset) / 1000));
      }, () => { /* unknown: no answer */ });
  }

  // ---- the live frame loop shared by every subscription ----

  const feeds = new Set();
  let loop = 0;
  const pace = { at: null, avg: null };
  // Gliding follows the terminal's motion switch; without it, the device's
  // setting and the reduced-motion preference.
  const motionOn = () => {
    const m = W.VLT_MOTION;
    if (m && typeof m.enabled === 'function') return !!guard(() => m.enabled());
    if (document.hidden || store.get('vlt:motion') === 'off') return false;
    return !guard(() => W.matchMedia('(prefers-reduced-motion: reduce)').matches);
  };
  function frame() {
    loop = 0;
    framePace(pace, W.performance ? W.performance.now() : Date.now());
    for (const f of feeds) guard(() => f.tickLive());
    if (feeds.size) schedule();
  }
  function schedule() {
    if (loop) return;
    loop = typeof W.requestAnimationFrame === 'function' && !document.hidden
      ? W.requestAnimationFrame(frame) : setTimeout(frame, 100);
  }

  const RESOLVE_BASE = {
    type: 'crypto', session: '24x7', timezone: 'Etc/UTC', exchange: 'Veltra', listed_exchange: 'Veltra', minmov: 1,
    has_intraday: true, intraday_multipliers: ['1', '5', '15', '30', '60', '240', '4320'], daily_multipliers: ['1', '3'],
    has_daily: true, has_weekly_and_monthly: true, volume_precision: 4, data_status: 'streaming',
  };

  function makeDatafeed(holder, compare, liveFps) {
    const subs = new Map();
    // Per subscription key (market id | minutes): what the live bar builds on.
    const memo = new Map();
    let paused = false;
    const byName = (name) => {
      const n = squeeze(String(name || '').replace(/^VELTRA:/i, ''));
      const main = holder.market;
      if (main && (squeeze(displaySymbol(main)) === n || squeeze(main.id) === n)) return main;
      return markets().find((m) => squeeze(displaySymbol(m)) === n || squeeze(m.id) === n) || null;
    };
    const info = (m) => ({
      ...RESOLVE_BASE, name: displaySymbol(m), description: displaySymbol(m), full_name: displaySymbol(m), ticker: m.id,
      pricescale: 10 ** (Number.isFinite(m.price_decimals) ? m.price_decimals : 2), supported_resolutions: RESOLUTIONS.slice(),
    });
    const marketOf = (symbolInfo) => (symbolInfo && byName(symbolInfo.ticker || symbolInfo.name)) || holder.market;

    const feed = {
      onReady(cb) { soon(() => cb({ supported_resolutions: RESOLUTIONS.slice(), supports_marks: false, supports_time: true, supports_timescale_marks: false })); },
      searchSymbols(text, exchange, type, cb) {
        if (!compare) { soon(() => cb([])); return; }
        const q = squeeze(text);
        const out = markets().filter((m) => !isSpot(m) && squeeze(displaySymbol(m)).includes(q)).slice(0, 40)
          .map((m) => ({ symbol: displaySymbol(m), full_name: displaySymbol(m), description: displaySymbol(m), exchange: 'Veltra', ticker: m.id, type: 'crypto' }));
        soon(() => cb(out));
      },
      // Without compare every name is the held market. With compare a name
      // that matches no market is refused: drawing the held market under
      // another symbol's name would plot it against itself.
      resolveSymbol(name, cb, onError) {
        const m = compare ? byName(name) : holder.market;
        if (!m) { soon(() => guard(onError, 'unknown_symbol')); return; }
        soon(() => cb(info(m)));
      },
      getServerTime,
      getBars(symbolInfo, resolution, period, onResult, onError) {
        const m = marketOf(symbolInfo);
        const first = !period || period.firstDataRequest !== false;
        const minutes = resToMinutes(resolution);
        const p = minutes * 60_000;
        const toMs = period && Number.isFinite(period.to) ? period.to * 1000 : null;
        const key = m ? m.id + '|' + minutes : '';
        fetchKlines(m, resolution, barCount(first, period && period.countBack), (rows, err) => {
          // A failed request is an error for the chart to retry, never the end of history.
          if (err) { guard(onError, String(err)); return; }
          let bars = rowsToBars(rows);
          if (!first && toMs != null) bars = bars.filter((b) => b.time < toMs);
          if (rows.length && !bars.length) { onResult([], { noData: true }); return; }
          if (bars.length) {
            refreshCalendar();
            bars = fillGaps(bars, { period: p, listed: calendar.listed.has(m.id), closed: calendar.closed.has(m.id), first, now: Date.now() });
          } else if (first) {
            // An answer without rows (a new market): the recent price series, else one flat bar.
            const series = guard(() => W.VLT_LIVE && W.VLT_LIVE.liveSeries(m.id));
            bars = seriesToBars(series, p);
            const px = lastPrice(m);
            if (!bars.length && px > 0) { const t = bucketStart(Date.now(), p); bars = [{ time: t, open: px, high: px, low: px, close: px, volume: 0 }]; }
          } else { onResult([], { noData: true }); return; }
          if (!bars.length) { onResult([], { noData: true }); return; }
          if (first) { const last = bars[bars.length - 1]; memo.set(key, { bar: { ...last }, lastTime: last.time, lastClose: last.close }); }
          onResult(bars, { noData: false });
        }, first ? null : toMs);
      },
      subscribeBars(symbolInfo, resolution, onTick, id, onReset) {
        if (!W.VLT_WS) return;
        const m = marketOf(symbolInfo);
        if (!m) return;
        const minutes = resToMinutes(resolution);
        const key = m.id + '|' + minutes;
        const mem = memo.get(key) || {};
        subs.set(id, { market: m, key, onTick, onReset, period: minutes * 60_000, bar: mem.bar ? { ...mem.bar } : null, shown: mem.bar ? { ...mem.bar } : null, glide: null, lastTime: mem.lastTime, lastClose: mem.lastClose, price: null, bucket: null });
        feeds.add(feed);
        schedule();
      },
      unsubscribeBars(id) {
        subs.delete(id);
        if (!subs.size) feeds.delete(feed);
      },
      setPaused(on) { paused = !!on; if (!paused) feed.tickLive(); },
      tickLive() {
        if (paused) return;
        const now = Date.now();
        const opts = { motion: motionOn(), avg: pace.avg, liveFps: Number(liveFps) || 0 };
        const ease = guard(() => W.VLT_MOTION.easeOut);
        if (typeof ease === 'function') opts.ease = ease;
        for (const s of subs.values()) {
          if (calendar.closed.has(s.market.id)) continue;
          const bar = liveFrame(s, lastPrice(s.market), now, opts);
          if (bar) {
            if (s.bar) memo.set(s.key, { bar: { ...s.bar }, lastTime: s.bar.time, lastClose: s.bar.close });
            guard(s.onTick, bar);
          }
        }
      },
      resetAllSubs() { for (const s of [...subs.values()]) guard(s.onReset); },
      subscriptions: () => subs.size,
    };
    return feed;
  }

  // ---- theme ----

  function siteTheme() {
    try {
      const el = document.documentElement;
      const ox = el.getAttribute('data-ox');
      if (ox === 'light') return 'light';
      if (ox === 'dark' || ox === 'oled') return 'dark';
      const th = el.getAttribute('data-theme');
      if (th === 'light' || th === 'dark') return th;
      return W.matchMedia && W.matchMedia('(prefers-color-scheme: light)').matches ? 'light' : 'dark';
    } catch { return 'dark'; }
  }
  const narrow = () => guard(() => W.matchMedia('(max-width: 820px)').matches) || false;
  const proColors = (flags = {}) => overridesFor(siteTheme(), { narrow: narrow(), ...flags });
  const locale = () => chartLocale(guard(() => (W.VLT_I18N && W.VLT_I18N.locale) || store.get('vlt:locale')) || 'en');

  // ---- layout storage ----

  // Writes still on their way, page-wide: a chart mounted again right after
  // the one before was destroyed (its layout saved on the way out) must read
  // that save, not the layout from before it.
  const writes = new Set();
  // A write that hangs holds the reads at most 3 s.
  const written = () => (writes.size ? Promise.race([Promise.allSettled([...writes]), new Promise((r) => setTimeout(r, 3000))]) : null);
  const writing = (p) => {
    writes.add(p);
    const done = () => writes.delete(p);
    p.then(done, done);
    return p;
  };
  function storage(clientId, userId) {
    const base = cfg().chartStorage;
    const authed = () => !!(userId || guard(() => W.VLT_HTTP.session.isAuthed));
    if (!base || !authed()) return null;
    async function req(method, path, query, body) {
      if (!authed()) throw new Error('not authed');
      const h = W.VLT_HTTP;
      const nb = cfg().notifications;
      if (!h || !nb) throw new Error('not authed');
      const url = new URL(base + path);
      for (const [k, v] of Object.entries(query || {})) url.searchParams.set(k, v);
      const send = async (fresh) => {
        // The notifications service's read token; after a 401 a freshly minted one.
        const token = fresh ? (await h.mintToken(nb, 'GET', '/unread_count')).token : await h.tokenFor(nb, 'GET', '/unread_count');
        return W.fetch(url.href, {
          method, credentials: 'omit', keepalive: method !== 'GET',
          headers: { Accept: 'application/json', 'Content-Type': 'application/json', Authorization: 'Bearer ' + token },
          body: body ? JSON.stringify(body) : undefined,
        });
      };
      let r = await send(false);
      if (r.status === 401) r = await send(true);
      if (!r.ok) throw new Error('chart storage HTTP ' + r.status);
      const v = await r.json().catch(() => ({}));
      return v && typeof v === 'object' && 'data' in v ? v.data : v;
    }
    const client = { client: clientId };
    const refuseInternal = (name) => { if (isInternalName(name)) throw new Error('reserved template name'); };
    return {
      getAllCharts: async () => {
        await written();
        return ((await req('GET', '/1.1/charts', client)) || []).map((c) => ({ id: c.id, name: String(c.name), symbol: c.symbol, resolution: c.resolution, timestamp: c.timestamp }));
      },
      getChartContent: async (id) => { await written(); return (await req('GET', '/1.1/charts', { ...client, chart: id })).content; },
      saveChart: async (c) => (await writing(req('POST', '/1.1/charts', c.id != null ? { ...client, chart: c.id } : client, { name: c.name, content: c.content, symbol: c.symbol, resolution: c.resolution }))).id,
      removeChart: (id) => req('DELETE', '/1.1/charts', { ...client, chart: id }),
      // Internal records keep their "__vlt_" names; users' templates cannot take them.
      getAllStudyTemplates: async () => ((await req('GET', '/1.1/study_templates', client)) || []).filter((t) => !isInternalName(t.name)).map((t) => ({ name: String(t.name) })),
      getStudyTemplateContent: async (t) => (await req('GET', '/1.1/study_templates', { ...client, template: t.name })).content,
      saveStudyTemplate: async (t) => { refuseInternal(t.name); return req('POST', '/1.1/study_templates', client, { name: t.name, content: t.content }); },
      removeStudyTemplate: async (t) => { refuseInternal(t.name); return req('DELETE', '/1.1/study_templates', { ...client, template: t.name }); },
      getDrawingTemplates: async () => [],
      loadDrawingTemplate: async () => '',
      saveDrawingTemplate: async () => {},
      removeDrawingTemplate: async () => {},
      // The internal records.
      readRecord: async (name) => { try { await written(); const c = await req('GET', '/1.1/study_templates', { ...client, template: name }); return c && c.content ? JSON.parse(c.content) : null; } catch { return null; } },
      writeRecord: (name, content) => writing(req('POST', '/1.1/study_templates', client, { name, content: JSON.stringify(content) })).catch(() => {}),
    };
  }

  // ---- mount ----

  const mounted = new Set();
  function loadLibrary(done) {
    if (W.TradingView && W.TradingView.widget) { soon(() => done(true)); return; }
    if (W.__vltTVLoading) { W.__vltTVLoading.push(done); return; }
    W.__vltTVLoading = [done];
    const s = document.createElement('script');
    s.src = '/charting_library/charting_library.standalone.js';
    const end = (ok) => { const l = W.__vltTVLoading || []; W.__vltTVLoading = null; for (const fn of l) guard(fn, ok); };
    s.onload = () => end(!!(W.TradingView && W.TradingView.widget));
    s.onerror = () => end(false);
    document.head.appendChild(s);
  }

  const DEFAULT_MA = [[7, '#F0B90B'], [14, '#3D8BFF'], [28, '#C86BFA']];

  function mountPro(container, market, options = {}) {
    const o = options;
    const holder = { market };
    const feed = makeDatafeed(holder, !!o.compare, o.liveFps || 0);
    let w = null;
    let ready = false;
    let dead = false;
    let res = String(o.interval || '5');
    // A timeframe picked by the trader: what the restore reads back later
    // (a stored timeframe, a saved layout's own) must not set it back.
    let picked = null;
    let pinUntil = Infinity;
    let lines = [];
    const drawn = new Map();
    let themeNow = siteTheme();
    const clientId = o.clientId || cfg().brandId || 'veltra';
    const flags = { phone: !!(o.phone || o.lean), simple: !!o.simpleChart && !o.phone };
    const chart = () => guard(() => w.activeChart());
    const tlines = createTradeLines({
      chart, win: W, store, container, theme: () => themeNow, t: (k, fb, params) => tr(k, fb, params),
      callbacks: { onTpSlMove: o.onTpSlMove, onClosePosition: o.onClosePosition, onReversePosition: o.onReversePosition, onCancelOrder: o.onCancelOrder, onOrderMove: o.onOrderMove },
      lock: (on) => guard(() => chart().setScrollLocked && chart().setScrollLocked(on)),
    });
    container._vltGrab = tlines.state;

    const applyLines = () => {
      const c = chart();
      if (!c || !ready) return;
      const want = new Map(lines.filter((l) => l && l.price > 0).map((l) => [String(l.id), l]));
      for (const [id, d] of drawn) if (!want.has(id)) { guard(() => c.removeEntity(d.shape)); drawn.delete(id); }
      for (const [id, l] of want) {
        const d = drawn.get(id);
        if (d && Math.abs(d.price - l.price) < Math.abs(l.price) * 1e-6 && d.text === l.text && d.color === l.color) continue;
        if (d) guard(() => c.removeEntity(d.shape));
        const color = lineColor(l.color || '#8B95A3', themeNow);
        const shape = guard(() => c.createShape({ time: Math.floor(Date.now() / 1000), price: l.price }, {
          shape: 'horizontal_line', lock: true, disableSelection: true, disableSave: true, disableUndo: true, text: l.text || '',
          overrides: { linecolor: color, linewidth: l.width || 2, linestyle: l.dashed ? 2 : 0, showLabel: !!l.text, textcolor: themeNow === 'light' ? color : '#FFFFFF', fontsize: 12, bold: true, horzLabelsAlign: 'right' },
        }));
        drawn.set(id, { shape, price: l.price, text: l.text, color: l.color });
      }
    };
    const staticIds = () => new Set([...drawn.values()].map((d) => d.shape));

    const addDefaultMas = () => {
      const c = chart();
      if (!c || store.get('vlt:chart:ma-off:' + holder.market.id) === '1') return;
      if ((guard(() => c.getAllStudies()) || []).some((s) => /moving average/i.test(s.name))) return;
      for (const [len, color] of DEFAULT_MA) {
        // Created by its fixed name; the legend shows the translated one.
        guard(() => c.createStudy('Moving Average', false, false, [len], { 'plot.color': color, 'plot.linewidth': 1 }, { priceScale: 'no-scale' })).catch?.(() => {});
      }
    };

    const handle = {
      destroy() {
        tlines.destroy();
        saveLayout();
        W.removeEventListener('pagehide', saveLayout);
        clearTimeout(pinTimer);
        clearTimeout(tfTimer);
        stopWatermark();
        for (const t of timers) clearTimeout(t);
        dead = true;
        mounted.delete(handle);
        guard(() => w && w.remove());
        w = null;
        observer && observer.disconnect();
        unwatchScheme();
      },
      widget: () => w,
      setPaused(on) {
        feed.setPaused(on);
        const f = container.querySelector('iframe');
        if (f) f.style.visibility = on ? 'hidden' : '';
        if (!on) guard(() => w.resize());
      },
      setResolution(r) { pinUntil = 0; res = String(r); picked = res; guard(() => chart().setResolution(res)); },
      setSymbol(m, r) {
        tlines.clear();
        holder.market = m;
        if (r) res = String(r);
        guard(() => w.setSymbol(displaySymbol(m), res));
      },
      setChartType(type) {
        const n = { bars: 0, candles: 1, line: 2, area: 3, heikin: 8 }[type] ?? Number(type);
        guard(() => chart().setChartType(n));
      },
      chartType() { const t = guard(() => chart().chartType()); return { 0: 'bars', 1: 'candles', 2: 'line', 3: 'area', 8: 'heikin' }[t] || 'candles'; },
      selectTool(name) { guard(() => w.selectLineTool(name || 'cursor')); },
      clearDrawings() {
        const c = chart(); const keep = staticIds();
        for (const s of guard(() => c.getAllShapes()) || []) if (!keep.has(s.id)) guard(() => c.removeEntity(s.id));
      },
      drawingCount() { const keep = staticIds(); return (guard(() => chart().getAllShapes()) || []).filter((s) => !keep.has(s.id)).length; },
      setLines(list) { lines = Array.isArray(list) ? list.slice() : []; applyLines(); },
      // Trading lines: positions, their stops and targets, orders and the mark line.
      setTpSl: (list) => tlines.setTpSl(list),
      setOrders: (list) => tlines.setOrders(list),
      setTpSlHandler: (fn) => tlines.setTpSlHandler(fn),
      setTradeHandlers: (h) => tlines.setTradeHandlers(h),
      nativeLines: () => tlines.nativeLines(),
      lockChart: (on) => tlines.lockChart(on),
      setTpSlHidden: (on) => tlines.setTpSlHidden(on),
      tpSlHidden: () => tlines.tpSlHidden(),
      setMarkLine: (mode) => tlines.setMarkLine(mode),
      markLineMode: () => tlines.markLineMode(),
      markLineOn: () => tlines.markLineOn(),
      onMarkLine: (fn) => tlines.onMarkLine(fn),
      markLineInfo: () => tlines.markLineInfo(),
      templates: null,
      dialog(kind) {
        if (kind === 'load') guard(() => w.showLoadChartDialog());
        else if (kind === 'saveas') guard(() => w.showSaveAsChartDialog());
        else if (kind === 'snapshot') snapshot();
      },
      // The price pane in page coordinates with its visible price range, or
      // null when the price scale is not in its regular mode; with the pane's
      // place inside the container and its price scale, for what is laid over it.
      paneGeom() {
        const c = chart();
        const frame = container.querySelector('iframe');
        if (!c || !frame) return null;
        const scale = guard(() => c.getPanes()[0].getMainSourcePriceScale());
        if (!scale || guard(() => scale.getMode()) !== 0) return null;
        const height = guard(() => c.getPanes()[0].getHeight()) || 0;
        const width = guard(() => c.getTimeScale().width()) || 0;
        const range = guard(() => scale.getVisiblePriceRange()) || {};
        const r = frame.getBoundingClientRect();
        return {
          left: r.left, top: r.top, width, height, from: range.from ?? null, to: range.to ?? null,
          boxLeft: frame.offsetLeft, boxTop: frame.offsetTop, frameWidth: frame.clientWidth,
          priceToY: (p) => guard(() => c.priceToCoordinate(p)) ?? null,
          yToPrice: (y) => guard(() => c.coordinateToPrice(y)) ?? null,
        };
      },
      frameDoc: () => guard(() => container.querySelector('iframe').contentDocument) || null,
      undoRedo() { return guard(() => chart().undoRedoState()) || { enableUndo: false, enableRedo: false }; },
      action(id) { guard(() => chart().executeActionById(id)); },
      feedLive() { feed.tickLive(); },
      resyncHistory() { feed.resetAllSubs(); guard(() => chart().resetData()); },
      feed,
    };

    // A snapshot of the chart saved as a PNG file.
    function snapshot() {
      const p = guard(() => w.takeClientScreenshot());
      if (!p || !p.then) return;
      p.then((canvas) => {
        const a = document.createElement('a');
        a.href = canvas.toDataURL('image/png');
        a.download = `${displaySymbol(holder.market).replace('/', '')}-${res}.png`;
        document.body.appendChild(a);
        a.click();
        a.remove();
      }, () => {});
    }

    // While the timeframe is pinned, a change away from it is set back, at
    // most every 400 ms.
    let pinFixAt = 0;
    let pinTimer = 0;
    function holdPin() {
      if (pinTimer || Date.now() >= pinUntil) return;
      const wait = Math.max(0, pinFixAt + 400 - Date.now());
      pinTimer = setTimeout(() => {
        pinTimer = 0;
        if (dead || Date.now() >= pinUntil) return;
        pinFixAt = Date.now();
        if (String(guard(() => chart().resolution())) !== res) guard(() => chart().setResolution(res));
      }, wait);
    }

    // Timers of the mount's own delayed steps, cleared on destroy.
    const timers = new Set();
    const after = (ms, fn) => { const t = setTimeout(() => { timers.delete(t); if (!dead) guard(fn); }, ms); timers.add(t); };

    // Auto-fit: after a resolution change the price scales auto-scale and the
    // time scale resets, at once, when the data has loaded and after 700 and
    // 2,000 ms, unless the user has pressed, scrolled, touched or typed in the
    // chart since the change.
    let fitGen = 0;
    let touchedAt = 0;
    const fitNow = () => {
      const c = chart();
      if (!c) return;
      for (const p of guard(() => c.getPanes()) || []) for (const sc of guard(() => p.getRightPriceScales()) || []) guard(() => sc.setAutoScale(true));
      guard(() => c.executeActionById('timeScaleReset'));
    };
    function autoFit() {
      const gen = ++fitGen;
      const at = Date.now();
      const go = () => { if (gen === fitGen && !dead && touchedAt < at) fitNow(); };
      go();
      guard(() => chart().onDataLoaded().subscribe(null, go, true));
      after(700, go);
      after(2000, go);
    }
    const touched = () => { touchedAt = Date.now(); };
    function watchTouches() {
      const d = guard(() => container.querySelector('iframe').contentDocument);
      if (!d) return;
      for (const type of ['pointerdown', 'mousedown', 'wheel', 'touchstart', 'keydown']) d.addEventListener(type, touched, { capture: true, passive: true });
    }

    // Watermark: the wordmark centred on the price pane, faint and not
    // interactive, placed again every second and on resize; it stops once
    // the container has been out of the page for 60 checks.
    let wm = null;
    let wmTimer = 0;
    let wmAway = 0;
    let wmObserver = null;
    function placeWatermark() {
      if (o.watermark !== 'wordmark' || dead) return;
      if (!container.isConnected) { if (++wmAway >= 60) stopWatermark(); return; }
      wmAway = 0;
      const frame = container.querySelector('iframe');
      const c = chart();
      const fw = frame ? frame.clientWidth : 0;
      const ph = guard(() => c.getPanes()[0].getHeight()) || 0;
      const pw = guard(() => c.getTimeScale().width()) || 0;
      if (!fw || !ph || !pw) { if (wm) wm.hidden = true; return; }
      const width = Math.floor(Math.min(300, 0.2 * fw, 0.9 * pw, (0.6 * ph * 488) / 144));
      if (!wm) {
        wm = document.createElement('img');
        wm.className = 'vlt-chart-wm';
        wm.alt = '';
        wm.draggable = false;
        wm.setAttribute('aria-hidden', 'true');
        wm.style.cssText = 'position:absolute;pointer-events:none;user-select:none;opacity:0.05;z-index:1;height:auto';
        if (getComputedStyle(container).position === 'static') container.style.position = 'relative';
        container.appendChild(wm);
      }
      const src = themeNow === 'light' ? '/assets/email/logo-onlight.png' : '/assets/email/logo-ondark.png';
      if (wm.getAttribute('src') !== src) wm.setAttribute('src', src);
      wm.style.width = width + 'px';
      wm.style.left = Math.round(frame.offsetLeft + (pw - width) / 2) + 'px';
      wm.style.top = Math.round(frame.offsetTop + (ph - (width * 144) / 488) / 2) + 'px';
      wm.hidden = false;
    }
    function startWatermark() {
      if (o.watermark !== 'wordmark' || wmTimer) return;
      placeWatermark();
      wmTimer = setInterval(placeWatermark, 1000);
      if (typeof W.ResizeObserver === 'function') { wmObserver = new W.ResizeObserver(() => placeWatermark()); wmObserver.observe(container); }
    }
    function stopWatermark() {
      clearInterval(wmTimer);
      wmTimer = 0;
      guard(() => wmObserver.disconnect());
      wmObserver = null;
      if (wm) wm.remove();
      wm = null;
    }

    const adapter = storage(clientId, o.userId);
    if (adapter) {
      handle.templates = {
        available: true,
        list: () => adapter.getAllStudyTemplates().catch(() => []),
        save: async (name) => {
          const n = String(name || '').trim().slice(0, 40);
          if (!n || isInternalName(n)) throw new Error('reserved template name');
          return adapter.saveStudyTemplate({ name: n, content: JSON.stringify(chart().createStudyTemplate({})) });
        },
        apply: async (name) => { const c = await adapter.getStudyTemplateContent({ name }); guard(() => chart().applyStudyTemplate(JSON.parse(c))); },
        remove: (name) => adapter.removeStudyTemplate({ name }),
      };
    } else handle.templates = { available: false, list: async () => [], save: async () => { throw new Error('not available'); }, apply: async () => {}, remove: async () => {} };

    // Timeframe records and the layout kept with the layout storage.
    let tfTimer = 0;
    let layoutReady = false;
    const mid = () => holder.market.id;
    const writeTf = (tf) => {
      const rec = { tf, t: Date.now() };
      adapter.writeRecord('__vlt_tf:' + mid(), rec);
      adapter.writeRecord('__vlt_tfany', rec);
    };
    const capped = (p, ms) => Promise.race([p.catch(() => null), new Promise((r) => setTimeout(() => r(null), ms))]);
    async function restore() {
      const id = mid();
      const local = store.get('vlt:tf:' + id);
      const recs = await capped(Promise.all([adapter.readRecord('__vlt_tf:' + id), local ? null : adapter.readRecord('__vlt_tfany')]), 3000) || [];
      const stored = (recs[0] && recs[0].tf) || (recs[1] && recs[1].tf);
      if (dead) return;
      if (stored && String(stored) !== res && !picked) {
        res = String(stored);
        guard(() => chart().setResolution(res));
        guard(o.onInterval, res);
      } else if (!stored && local) writeTf(res);
      const list = await adapter.getAllCharts().catch(() => []);
      const server = await capped(adapter.readRecord('__vlt_last:' + id), 2500);
      let device = null;
      try { device = JSON.parse(store.get(`vlt:chart:last:${clientId}:${id}`) || 'null'); } catch { device = null; }
      const sym = displaySymbol(holder.market);
      // A layout of another market is never restored onto this one: loading it would switch the market.
      const mine = (c) => !c.symbol || c.symbol === sym;
      const named = (ptr) => ptr && list.find((c) => String(c.id) === String(ptr.id) && mine(c));
      const chosen = named(server) || named(device) || list.find((c) => c.name === id && mine(c));
      if (dead) return;
      if (!chosen) { layoutReady = true; picked = null; addDefaultMas(); return; }
      const ptr = { id: chosen.id, name: chosen.name };
      if (!server || String(server.id) !== String(chosen.id)) adapter.writeRecord('__vlt_last:' + id, ptr);
      store.set(`vlt:chart:last:${clientId}:${id}`, JSON.stringify(ptr));
      let done = false;
      const loaded = () => {
        if (done) return;
        done = true;
        layoutReady = true;
        // A loaded layout may carry its own timeframe: the pin is checked at once and after 600 and 1,800 ms.
        for (const ms of [0, 600, 1800]) after(ms, () => {
          if (picked && String(chart().resolution()) !== picked) { res = picked; guard(() => chart().setResolution(picked)); } else if (Date.now() < pinUntil && String(chart().resolution()) !== res) holdPin();
          if (ms === 1800) picked = null;
        });
      };
      guard(() => w.subscribe('chart_loaded', loaded));
      setTimeout(loaded, 10_000);
      guard(() => w.loadChartFromServer(chosen));
      for (const ms of [300, 1200]) setTimeout(() => guard(() => w.applyOverrides(proColors(flags))), ms);
      for (const ms of [500, 1500]) setTimeout(() => { if (!dead) guard(o.onReady, handle); }, ms);
      setTimeout(() => { if (!dead) addDefaultMas(); }, 2200);
    }
    // Saved under the chart's current name, else the market id; only once the loaded chart is ready.
    function saveLayout() {
      if (!adapter || !layoutReady || !w) return;
      guard(() => w.saveChartToServer(null, null, { chartName: w.chartName || mid() }));
    }
    handle.saveLayout = saveLayout;
    // Whether the saved layout (and the timeframe it carries) has been restored.
    handle.layoutReady = () => !adapter || layoutReady;
    if (adapter) W.addEventListener('pagehide', saveLayout);

    const fail = (why) => { if (!dead) guard(o.onFail, why); };
    let observer = null;
    let unwatchScheme = () => {};
    loadLibrary((ok) => {
      if (dead) { guard(o.onFail, 'destroyed'); return; }
      if (!ok) { fail('library'); return; }
      const disabled = ['header_symbol_search', 'header_compare', 'symbol_search_hot_key', 'popup_hints'];
      if (narrow()) disabled.push('control_bar');
      if (o.phone || o.lean) { disabled.push('timeframes_toolbar'); W.__vltProPhone = true; }
      if (o.simpleChart) { W.__vltSimpleChart = true; disabled.push('header_resolutions', 'header_symbol_search', 'header_saveload', 'timeframes_toolbar', 'go_to_date'); }
      if (o.noHeader) disabled.push('header_widget');
      if (o.noLeft) disabled.push('left_toolbar');
      if (o.noLegendButtons) disabled.push('legend_context_menu');
      if (adapter) disabled.push('use_localstorage_for_settings');
      const pal = PALETTE[themeNow];
      try {
        w = new W.TradingView.widget({
          symbol: displaySymbol(market), datafeed: feed, interval: res, container, library_path: '/charting_library/',
          locale: locale(), theme: themeNow === 'light' ? 'Light' : 'Dark', autosize: true, timezone: 'Etc/UTC',
          disabled_features: [...new Set(disabled)], enabled_features: ['hide_left_toolbar_by_default', ...(adapter ? ['study_templates'] : [])],
          custom_css_url: '/charting_library/veltra-theme.css?v=371',
          loading_screen: { backgroundColor: pal.bg, foregroundColor: themeNow === 'light' ? '#00B377' : '#00D68F' },
          overrides: proColors(flags), ...(adapter ? { save_load_adapter: adapter, auto_save_delay: 5 } : {}),
        });
      } catch (e) { fail(String(e && e.message || e)); return; }
      mounted.add(handle);
      w.onChartReady(() => {
        if (dead) return;
        ready = true;
        const c = chart();
        const readyAt = Date.now();
        pinUntil = readyAt + 8000;
        guard(() => c.onIntervalChanged().subscribe(null, (r) => {
          autoFit();
          let next = String(r) === '3D' ? '4320' : String(r);
          if (Date.now() < pinUntil && next !== res) { holdPin(); return; }
          res = next;
          guard(o.onInterval, next);
          // After the pin, the choice is kept on the server for this market and any market.
          if (adapter && Date.now() >= pinUntil) {
            clearTimeout(tfTimer);
            tfTimer = setTimeout(() => writeTf(next), 800);
          }
        }));
        if (o.phone) for (const ms of [500, 1800]) after(ms, () => chart().getTimeScale().setBarSpacing(6));
        // The page's theme may have changed while the chart was loading.
        const t = siteTheme();
        if (t !== themeNow) { themeNow = t; guard(() => w.changeTheme(t === 'light' ? 'Light' : 'Dark', { disableUndo: true })); }
        guard(() => w.applyOverrides(proColors(flags)));
        startWatermark();
        applyLines();
        tlines.ready();
        watchTouches();
        autoFit();
        if (adapter) restore(); else addDefaultMas();
        guard(() => w.subscribe('onAutoSaveNeeded', () => saveLayout()));
        guard(() => w.subscribe('study_event', (id, kind) => {
          if (kind === 'remove') store.set('vlt:chart:ma-off:' + holder.market.id, '1');
        }));
        if (typeof o.onContextMenu === 'function') guard(() => w.onContextMenu((time, price, at) => { guard(o.onContextMenu, price, at.x, at.y, time); return []; }));
        guard(o.onWidget, w);
        guard(o.onReady, handle);
      });
      // Theme changes of the page (its attributes or the system's preference) follow into the chart.
      const themeChanged = () => {
        const t = siteTheme();
        if (t === themeNow || !w) return;
        themeNow = t;
        guard(() => w.changeTheme(t === 'light' ? 'Light' : 'Dark', { disableUndo: true }));
        guard(() => w.applyOverrides(proColors(flags)));
        for (const ms of [300, 1200]) after(ms, () => w.applyOverrides(proColors(flags)));
        placeWatermark();
        for (const d of drawn.values()) d.color = null;
        applyLines();
        tlines.clear();
        tlines.rebuild();
        guard(o.onReady, handle);
      };
      observer = new MutationObserver(themeChanged);
      observer.observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme', 'data-ox'] });
      const scheme = guard(() => W.matchMedia('(prefers-color-scheme: light)'));
      if (scheme && scheme.addEventListener) {
        scheme.addEventListener('change', themeChanged);
        unwatchScheme = () => scheme.removeEventListener('change', themeChanged);
      }
    });
    return handle;
  }

  // ---- resync after being away ----

  let lastResync = 0;
  function resyncAll() { for (const h of mounted) guard(() => h.resyncHistory()); }
  function resyncFor(awayMs, why) {
    if (awayMs < 45_000) return;
    if (why && Date.now() - lastResync < 5000) return;
    lastResync = Date.now();
    resyncAll();
    W.dispatchEvent(new CustomEvent('vlt:resync', { detail: why ? { awayMs, why } : { awayMs } }));
  }
  let offlineAt = 0; let hiddenAt = 0;
  W.addEventListener('offline', () => { offlineAt = Date.now(); });
  W.addEventListener('online', () => { if (offlineAt) resyncFor(Date.now() - offlineAt, 'online'); offlineAt = 0; });
  const shown = () => { if (hiddenAt) { const away = Date.now() - hiddenAt; hiddenAt = 0; resyncFor(away); } };
  document.addEventListener('visibilitychange', () => { if (document.hidden) hiddenAt = Date.now(); else shown(); });
  W.addEventListener('pageshow', shown);
  W.addEventListener('resume', shown);
  guard(() => {
    let closedAt = 0;
    W.VLT_WS.onOpen(() => { if (closedAt) resyncFor(Date.now() - closedAt, 'ws reopen'); closedAt = 0; });
    W.addEventListener('vlt:ws-close', () => { closedAt = closedAt || Date.now(); });
  });

  // ---- OX.TVChart: one chart panel ----

  const TOOLS = { hline: 'horizontal_line', trend: 'trend_line', rect: 'rectangle', fib: 'fib_retracement', text: 'text' };
  const INDS = {
    ema20: { name: 'Moving Average Exponential', len: 20, color: '#F0B90B', light: '#946B00' },
    ema50: { name: 'Moving Average Exponential', len: 50, color: '#3D8BFF', light: '#2563EB' },
    sma200: { name: 'Moving Average', len: 200, color: '#8E99AB', light: '#334155' },
    rsi: { name: 'Relative Strength Index' },
    macd: { name: 'MACD' },
  };
  // One mount at a time: the next starts 40 ms after the current one is ready or failed, or after 3 s.
  const queue = [];
  let mounting = null;
  let queueTimer = 0;
  let firstStart = true;
  function pump() {
    if (mounting || !queue.length) return;
    const next = queue.shift();
    if (next.dead) { pump(); return; }
    mounting = next;
    const go = () => {
      clearTimeout(queueTimer);
      queueTimer = setTimeout(() => { if (mounting === next) { mounting = null; pump(); } }, 3000);
      next.mount();
    };
    if (firstStart) {
      firstStart = false;
      if (typeof W.requestIdleCallback === 'function') W.requestIdleCallback(go, { timeout: 1200 }); else setTimeout(go, 300);
    } else go();
  }
  function mountDone(chart) {
    if (mounting !== chart) return;
    clearTimeout(queueTimer);
    setTimeout(() => { if (mounting === chart) { mounting = null; pump(); } }, 40);
  }

  // The panel's own styles, added once: the cover, the one-click strip.
  let styled = false;
  function addStyles() {
    if (styled) return;
    styled = true;
    const st = document.createElement('style');
    st.textContent = '.tvx{position:relative;overflow:hidden}.tvx-box{position:absolute;inset:0}'
      + '.tvx-load{position:absolute;inset:0;z-index:4;display:flex;flex-direction:column;gap:8px;align-items:center;justify-content:center;background:inherit}.tvx-load[hidden]{display:none}'
      + '.cx-oc{position:absolute;left:8px;z-index:3;display:flex;gap:2px;direction:ltr;font:600 11px/1.1 Geist,Vazirmatn,"Noto Sans Arabic",sans-serif}.cx-oc[hidden]{display:none}'
      + '.cx-oc button{flex:1 1 0;min-width:0;display:flex;flex-direction:column;align-items:center;justify-content:center;gap:2px;border:0;border-radius:4px;padding:0 6px;color:#fff;font:inherit;cursor:pointer}'
      + '.cx-oc .cx-oc-buy{background:#00B377}.cx-oc .cx-oc-sell{background:#F6465D}.cx-oc.closed button{opacity:.45;cursor:not-allowed}'
      + '.cx-oc .cx-oc-px{font-weight:500;font-variant-numeric:tabular-nums;white-space:nowrap;overflow:hidden;text-overflow:ellipsis;max-width:100%}'
      + '.cx-oc-mid{flex:none;display:flex;flex-direction:column;align-items:center;justify-content:center;gap:1px;padding:0 2px;border-radius:4px;background:var(--vlt-panel,#11151B);color:var(--vlt-text,#B7BDC6)}'
      + ':root[data-theme=light] .cx-oc-mid,:root[data-ox=light] .cx-oc-mid{background:#F4F6F8;color:#5A6472}'
      + '.cx-oc-mid input{width:34px;border:0;background:transparent;color:inherit;text-align:center;font:inherit;padding:0;outline:none}'
      + '.cx-oc-spr{font-size:9px;opacity:.7;font-variant-numeric:tabular-nums}'
      + '.cx-oc.md{width:232px;height:38px}.cx-oc.sm{width:194px;height:34px}.cx-oc.xs{width:162px;height:30px}.cx-oc.xxs{width:98px;height:26px;font-size:10px}'
      + '.cx-oc.xxs .cx-oc-px,.cx-oc.xxs .cx-oc-spr{display:none}';
    document.head.appendChild(st);
  }

  // One-click strip sizes: [class, width, least chart height]; the first
  // whose width is at most 40 % of the chart's is used.
  const STRIP = [['md', 232, 380], ['sm', 194, 250], ['xs', 162, 150], ['xxs', 98, 110]];
  const STRIP_H = { md: 38, sm: 34, xs: 30, xxs: 26 };
  // Classes and heights by the chart's size; null when it has no room.
  function stripSize(width, height) {
    const s = STRIP.find(([, w, h]) => w <= 0.4 * width && height >= h);
    return s ? s[0] : null;
  }
  // The strip's top: from the bottom of the pane upward in 8 px steps, the
  // first place with no level within 16 px; else the bottom.
  function stripTop(paneHeight, stripHeight, ys) {
    const bottom = Math.max(0, paneHeight - stripHeight - 8);
    for (let y = bottom; y >= 0; y -= 8) {
      if (ys.every((py) => py < y - 16 || py > y + stripHeight + 16)) return y;
    }
    return null;
  }
  const sizeFieldWidth = (chars, font) => Math.min(150, Math.max(Math.ceil(chars * font * 0.64) + 14, 34));

  const ox = () => W.OX || {};
  const trade = () => ox().Trade || null;
  const joinCharts = (c, on) => guard(() => {
    const l = W.OX.charts;
    if (l instanceof Set) { if (on) l.add(c); else l.delete(c); } else if (Array.isArray(l)) {
      const k = l.indexOf(c);
      if (on && k < 0) l.push(c); else if (!on && k >= 0) l.splice(k, 1);
    }
  });

  class TVChart {
    constructor(host, options = {}) {
      const o = options;
      this.o = o;
      this.host = host;
      const first = guard(() => W.OX.defaultSyms && W.OX.defaultSyms(1)[0]) || guard(() => W.OX.list[0].sym) || (markets()[0] && markets()[0].id) || '';
      this.sym = o.sym || first;
      this.tf = o.tf || 'M15';
      this.type = o.type || 'candles';
      this.ready = false;
      this.api = null;
      this.visible = true;
      this.dead = false;
      this.queued = false;
      this.started = false;
      this.toolName = null;
      this.offs = [];
      this.timers = new Set();
      addStyles();
      host.classList.add('cx', 'tvx');
      host.replaceChildren();
      this.box = document.createElement('div');
      this.box.className = 'tvx-box';
      this.strip = document.createElement('div');
      this.strip.className = 'cx-oc';
      this.strip.hidden = true;
      this.cover = document.createElement('div');
      this.cover.className = 'tvx-load empty';
      this.cover.textContent = tr('chart.loading', 'Loading chart…');
      host.append(this.box, this.strip, this.cover);
      guard(() => W.OX.want(this.sym));
      this.size = this.storedSize();
      joinCharts(this, true);
      const on = (name, fn) => { const off = guard(() => W.OX.on(name, fn)); if (typeof off === 'function') this.offs.push(off); };
      on('trade', () => this.later(60, () => this.paint()));
      on('ticks', (syms) => { if (!Array.isArray(syms) || syms.includes(this.sym)) this.refreshStrip(); });
      this.tick = setInterval(() => { if (this.visible && !this.dead) { this.paint(); this.refreshStrip(); } }, 1000);
      // Visible charts join the mount queue; visibility pauses and resumes them.
      if (typeof W.IntersectionObserver === 'function') {
        this.io = new W.IntersectionObserver((entries) => {
          const e = entries[entries.length - 1];
          this.visible = !!(e && e.isIntersecting);
          if (this.visible) this.enqueue();
          if (this.api) guard(() => this.api.setPaused(!this.visible));
        });
        this.io.observe(host);
      } else this.enqueue();
      if (typeof W.ResizeObserver === 'function') {
        this.ro = new W.ResizeObserver(() => { if (this.ready) { this.resize(); this.placeStrip(); } });
        this.ro.observe(host);
      }
    }
    later(ms, fn) { const t = setTimeout(() => { this.timers.delete(t); if (!this.dead) guard(fn); }, ms); this.timers.add(t); }
    enqueue() {
      if (this.queued || this.dead) return;
      this.queued = true;
      queue.push(this);
      pump();
    }
    view() { return guard(() => W.OX.sym[this.sym]) || null; }
    market() {
      const v = this.view();
      const viaView = v && guard(() => W.OX.market(v));
      if (viaView) return viaView;
      const q = guard(() => W.QO.byId(this.sym));
      return q || markets().find((m) => m.id === this.sym || m.symbol === this.sym || displaySymbol(m) === this.sym) || null;
    }
    storedSize() {
      const v = this.view();
      const own = guard(() => trade().sizeFor(this.sym));
      if (own > 0) return own;
      const kept = v ? Number(store.get('vlt.pro.size.' + v.rid)) : 0;
      return kept > 0 ? kept : (v && v.min) || 0;
    }
    mount() {
      if (this.dead) return;
      this.started = true;
      // One chart per panel: a mount replaces the one before it, else the
      // older frame stays on screen without the lines drawn in the newer.
      if (this.api) {
        guard(() => this.api.destroy());
        this.api = null;
        this.box.replaceChildren();
      }
      const m = this.market();
      const failed = () => {
        this.ready = false;
        this.cover.hidden = false;
        this.cover.classList.add('tvx-fail');
        this.cover.textContent = tr('chart.loadFailedRetrying', 'Chart data could not load. Retrying…');
        const b = document.createElement('button');
        b.type = 'button';
        b.textContent = tr('action.retry', 'Retry');
        b.addEventListener('click', () => { guard(() => this.api && this.api.destroy()); this.api = null; this.box.replaceChildren(); this.cover.classList.remove('tvx-fail'); this.cover.textContent = tr('chart.loading', 'Loading chart…'); this.mount(); });
        this.cover.appendChild(b);
        mountDone(this);
      };
      if (!m) { failed(); return; }
      this.api = mountPro(this.box, m, {
        interval: TF_RES[this.tf] || '15', noHeader: true, simpleChart: W.__vltProSimpleChart === true, compare: true,
        liveFps: Number(W.__tvLiveFps) || 30, noLeft: this.o.noLeft ?? !!this.o.compact, phone: !!this.o.phone,
        watermark: this.o.compact ? 'none' : 'wordmark',
        onFail: failed,
        onWidget: (w) => guard(() => w.subscribe('drawing_event', (id, kind) => {
          if (kind === 'create' && this.toolName) { this.toolName = null; guard(this.o.onChange, this); }
        })),
        onReady: () => {
          if (this.dead) return;
          const first = !this.ready;
          this.ready = true;
          this.cover.hidden = true;
          if (first) {
            this.api.setChartType(this.type);
            this.forwardKeys();
            this.buildStrip();
            if (!this.visible) this.api.setPaused(true);
          }
          this.paint();
          mountDone(this);
          guard(this.o.onChange, this);
        },
        onInterval: (r) => { const tf = resToTf(r); if (tf && tf !== this.tf) { this.tf = tf; guard(this.o.onChange, this); } },
        onContextMenu: (price, x, y) => this.contextMenu(price, x, y),
        onClosePosition: (p) => this.posAction('close', p),
        onReversePosition: (p) => this.posAction('rev', p),
        onCancelOrder: (order) => this.cancelOrder(order),
        onOrderMove: (order, price) => this.moveOrder(order, price),
        onTpSlMove: (p, kind, order, price) => guard(() => W.OX.modifyWindow(p && (p.id || p._vid), { kind, price, order })),
      });
    }

    // Keys pressed in the chart frame reach the terminal's shortcuts; a key
    // the terminal takes is taken from the frame too. A press picks the chart.
    forwardKeys() {
      const d = guard(() => this.api.frameDoc());
      if (!d || d.__vltKeys) return;
      d.__vltKeys = true;
      d.addEventListener('keydown', (e) => {
        const el = e.target;
        if (el && (el.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(el.tagName || ''))) return;
        const copy = new KeyboardEvent('keydown', { key: e.key, code: e.code, ctrlKey: e.ctrlKey, shiftKey: e.shiftKey, altKey: e.altKey, metaKey: e.metaKey, repeat: e.repeat, bubbles: true, cancelable: true });
        if (!this.host.dispatchEvent(copy)) { e.preventDefault(); e.stopPropagation(); }
      });
      d.addEventListener('pointerdown', (e) => {
        const r = this.host.getBoundingClientRect();
        this.host.dispatchEvent(new MouseEvent('pointerdown', { bubbles: true, clientX: r.left + e.clientX, clientY: r.top + e.clientY }));
        guard(this.o.onPick, this);
      });
    }

    set({ sym, tf, type } = {}) {
      if (sym && sym !== this.sym) {
        guard(() => W.OX.want(this.sym, false));
        this.sym = sym;
        guard(() => W.OX.want(sym));
        this.size = this.storedSize();
        guard(() => this.api && this.api.destroy());
        this.api = null;
        this.ready = false;
        this.box.replaceChildren();
        this.cover.hidden = false;
        // A chart still waiting for its turn in the queue mounts there, on the new market.
        if (this.started) this.mount();
      } else if (tf && tf !== this.tf) {
        this.tf = tf;
        guard(() => this.api.setResolution(TF_RES[tf] || '15'));
      }
      if (tf) this.tf = tf;
      if (type && type !== this.type) { this.type = type; guard(() => this.api.setChartType(type)); }
      this.buildStrip();
      guard(this.o.onChange, this);
    }
    get tool() { return this.toolName; }
    set tool(name) { this.toolName = TOOLS[name] ? name : null; guard(() => this.api.selectTool(TOOLS[name] || 'cursor')); }
    addHLine(price) {
      const c = guard(() => this.api.widget().activeChart());
      return guard(() => c.createShape({ time: Math.floor(Date.now() / 1000), price: Number(price) }, { shape: 'horizontal_line' })) || null;
    }
    userShapes() { return guard(() => this.api.drawingCount()) || 0; }
    clearDrawings() { guard(() => this.api.clearDrawings()); }
    resize() { guard(() => this.api.widget().resize()); }
    // Keys of the indicators on the chart: a study of that name with that length.
    get ind() {
      const out = new Set();
      const c = guard(() => this.api.widget().activeChart());
      for (const s of (c && guard(() => c.getAllStudies())) || []) {
        const name = String(s.name).toLowerCase();
        const len = guard(() => { const v = c.getStudyById(s.id).getInputValues(); const i = v.find((x) => x.id === 'length' || x.id === 'in_0'); return i ? Number(i.value) : null; });
        for (const [k, d] of Object.entries(INDS)) if (d.name.toLowerCase() === name && (d.len == null || d.len === len)) out.add(k);
      }
      if (guard(() => this.api.markLineOn())) out.add('mark');
      return out;
    }
    toggleInd(key) {
      if (key === 'mark') {
        guard(() => this.api.setMarkLine(!this.api.markLineOn()));
        this.later(150, () => guard(this.o.onChange, this));
        return;
      }
      const d = INDS[key];
      const c = guard(() => this.api.widget().activeChart());
      if (!d || !c) return;
      const has = (guard(() => c.getAllStudies()) || []).find((s) => {
        if (String(s.name).toLowerCase() !== d.name.toLowerCase()) return false;
        if (d.len == null) return true;
        const v = guard(() => c.getStudyById(s.id).getInputValues()) || [];
        return v.some((x) => (x.id === 'length' || x.id === 'in_0') && Number(x.value) === d.len);
      });
      if (has) guard(() => c.removeEntity(has.id));
      else {
        const light = String(W.__vltProTheme || '').toLowerCase().includes('light');
        const color = light ? d.light : d.color;
        const p = guard(() => c.createStudy(d.name, false, false, d.len ? [d.len] : undefined, color ? { 'plot.color': color } : undefined));
        if (p && p.catch) p.catch(() => {});
      }
      this.later(150, () => guard(this.o.onChange, this));
    }
    allIndicators() { guard(() => this.api.action('insertIndicator')); }
    pause(on) { this.visible = !on; guard(() => this.api.setPaused(!!on)); }

    // ---- menus ----
    menu(x, y, items) { guard(() => W.OX.ui.menu(x, y, items)); }
    toolsMenu(x, y) {
      const api = this.api;
      if (!api) return;
      const act = (id) => () => guard(() => api.action(id));
      const ur = guard(() => api.undoRedo()) || {};
      const tpl = api.templates || {};
      const items = [
        { head: tr('chart.tools', 'Chart tools') },
        { label: tr('chart.drawing', 'Drawing'), go: act('drawingToolbarAction') },
        { label: tr('chart.compare', 'Compare symbol…'), go: act('compareOrAdd') },
        { label: tr('chart.allIndicators', 'All indicators…'), go: act('insertIndicator') },
      ];
      if (tpl.available) items.push({ label: tr('chart.templates', 'Indicator templates'), go: () => this.templatesMenu(x, y) });
      items.push('-',
        { label: tr('chart.undo', 'Undo'), disabled: !ur.enableUndo, go: act('undo') },
        { label: tr('chart.redo', 'Redo'), disabled: !ur.enableRedo, go: act('redo') },
        '-');
      if (tpl.available) {
        items.push({ label: tr('chart.saveLayoutAsMenu', 'Save chart layout as…'), go: () => guard(() => api.dialog('saveas')) },
          { label: tr('chart.loadLayoutMenu', 'Load chart layout…'), go: () => guard(() => api.dialog('load')) }, '-');
      }
      items.push({ label: tr('chart.objectTree', 'Object tree'), go: act('paneObjectTree') },
        { label: tr('chart.settings', 'Chart settings…'), go: act('chartProperties') },
        { label: tr('chart.resetView', 'Reset chart view'), go: act('chartReset') },
        { label: tr('chart.snapshot', 'Take a snapshot'), go: () => guard(() => api.dialog('snapshot')) });
      this.menu(x, y, items);
    }
    async templatesMenu(x, y) {
      const tpl = this.api && this.api.templates;
      if (!tpl || !tpl.available) return;
      const list = (await guard(() => tpl.list()).catch?.(() => [])) || [];
      const items = [{ head: tr('chart.templates', 'Indicator templates') }];
      for (const t of list) items.push({ label: String(t.name), go: () => guard(() => tpl.apply(t.name)).catch?.(() => {}) });
      items.push('-', { label: tr('chart.saveTemplateAs', 'Save current indicators as…'), go: () => this.askTemplateName() });
      if (list.length) items.push('-');
      for (const t of list) items.push({ label: tr('chart.deleteTemplate', 'Delete {name}').replace('{name}', String(t.name)), danger: true, go: () => guard(() => tpl.remove(t.name)).catch?.(() => {}) });
      this.menu(x, y, items);
    }
    // The name is asked in the terminal's dialog (at most 40 characters).
    askTemplateName() {
      const esc = (s) => String(s).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }[c]));
      const body = `<input class="tvx-tpl-name" maxlength="40" autocomplete="off" placeholder="${esc(tr('chart.templateName', 'Template name'))}">`;
      const buttons = `<button type="button" class="tvx-tpl-save">${esc(tr('action.save', 'Save'))}</button>`;
      guard(() => W.OX.ui.dialog(tr('chart.saveTemplateAs', 'Save current indicators as…'), body, buttons, (el, close) => {
        const input = el.querySelector('.tvx-tpl-name');
        const save = async () => {
          const name = String(input.value || '').trim().slice(0, 40);
          if (!name) return;
          try {
            await this.api.templates.save(name);
            close();
            guard(() => trade().toast(tr('chart.templateSaved', 'Template saved'), 'good'));
          } catch (e) { guard(() => trade().toast(String((e && e.message) || e), 'bad')); }
        };
        el.querySelector('.tvx-tpl-save').addEventListener('click', save);
        input.addEventListener('keydown', (e) => { if (e.key === 'Enter') save(); });
        guard(() => input.focus());
      }));
    }
    // Right click on the price pane: orders at that price, and an alert.
    contextMenu(price, x, y) {
      if (!(price > 0) || this.o.trade === false) return;
      if (this.o.phone && typeof this.o.onMenu === 'function') { guard(this.o.onMenu, this, price, 0, 0); return; }
      const v = this.view();
      const T = trade();
      if (!v || !T) return;
      const px = guard(() => T.roundPx(v, price)) || price;
      const pxText = guard(() => W.OX.price(px, v.d)) || String(px);
      const sizeText = guard(() => W.OX.sizeTxt(v, this.size)) || String(this.size);
      const items = [];
      for (const side of [1, -1]) {
        const kind = guard(() => T.kindAt(this.sym, side, px)) === 'stop' ? 'Stop' : 'Limit';
        const key = `chart.${side > 0 ? 'buy' : 'sell'}${kind}`;
        const fallback = `${side > 0 ? 'Buy' : 'Sell'} ${kind.toLowerCase()}`;
        items.push({ label: `${tr(key, fallback)} ${sizeText} @ ${pxText}`, go: () => guard(() => W.OX.ui.pend(this.sym, side, this.size, px)) });
      }
      const alerts = guard(() => W.OX.alerts);
      if (alerts && alerts.avail) {
        items.push('-', {
          label: tr('chart.alertAt', 'Price alert at {px}').replace('{px}', pxText),
          go: () => {
            if (typeof W.__vltProAlertAt === 'function') { guard(W.__vltProAlertAt, this.sym, px); return; }
            const ref = guard(() => W.OX.mark(v)) || guard(() => W.OX.px(v)) || 0;
            guard(() => alerts.create(this.sym, px >= ref ? 'price_above' : 'price_below', String(px)));
          },
        });
      }
      this.menu(x, y, items);
    }

    // ---- trading callbacks from the chart's lines ----
    anchor() {
      const r = this.host.getBoundingClientRect();
      return [r.left + Math.min(180, r.width / 3), r.top + 70];
    }
    posAction(kind, p) {
      const T = trade();
      const view = (p && T && guard(() => T.find(p._vid || p.id))) || p;
      if (kind === 'rev' && guard(() => T.modeOf()) !== 'netting') {
        guard(() => T.toast(guard(() => W.OX.codeText('reverse_one_way_only')) || tr('pro.code.reverse_one_way_only', 'A position is reversed in One-way mode only.'), 'warn'));
        return;
      }
      const [x, y] = this.anchor();
      guard(() => W.OX.ui.posAction(kind, view, x, y));
    }
    cancelOrder(order) {
      const T = trade();
      const id = String(order && (order.id ?? order.order_id));
      const listed = T && (T.orders || []).find((o) => o.id === id);
      const [x, y] = this.anchor();
      if (listed) { guard(() => W.OX.ui.cancelAsk(listed, x, y)); return; }
      this.menu(x, y, [{ label: tr('chart.cancelOrder', 'Cancel order'), danger: true, go: () => guard(() => T.cancel(id)) }]);
    }
    async moveOrder(order, price) {
      const T = trade();
      const v = this.view();
      const id = String(order && (order.id ?? order.order_id));
      const o = T && (T.orders || []).find((x) => x.id === id && x.editable);
      if (!o || !v || !(price > 0)) { this.paint(); return; }
      const px = guard(() => T.roundPx(v, price)) || price;
      try { await T.modifyOrder(id, { price: px }); } catch { /* the facade reports it */ }
      this.paint();
    }

    // ---- trading lines and static lines ----
    paint() {
      if (!this.ready || this.o.trade === false || this.dead || !this.api) return;
      const T = trade();
      const v = this.view();
      if (!T || !v) return;
      const mode = guard(() => T.modeOf()) || 'netting';
      const ps = guard(() => T.posOf(this.sym)) || [];
      const prefix = (p) => (mode === 'hedge' ? (p.side > 0 ? 'LONG ' : 'SHORT ') : mode === 'multi' ? '#' + (p.pid || '') + ' ' : '');
      guard(() => this.api.setTpSl(ps.map((p) => ({ ...p.raw, _vid: p.id, _label: prefix(p) }))));
      guard(() => this.api.setOrders((T.orders || []).filter((o) => o.sym === this.sym)));
      const price = (n) => guard(() => W.OX.price(n, v.d)) || String(n);
      const lines = [];
      const native = guard(() => this.api.nativeLines());
      if (native !== false) {
        for (const p of ps) {
          const liq = guard(() => T.liqOf(p)) ?? guard(() => W.OX.liqOf(p)) ?? p.liq;
          if (liq > 0) lines.push({ id: 'liq:' + p.id, price: liq, color: '#F0B90B', dashed: true, text: `${mode === 'hedge' ? tr('chart.liqShared', 'Liq (shared)') : tr('chart.liq', 'Liq.')} ${price(liq)}` });
          if (p.be > 0 && p.entry > 0 && Math.abs(p.be - p.entry) > v.tick) lines.push({ id: 'be:' + p.id, price: p.be, color: '#8B95A3', dashed: true, width: 1, text: `${tr('chart.breakEven', 'BE')} ${price(p.be)}` });
        }
      }
      const alerts = guard(() => W.OX.alerts);
      if (alerts && alerts.avail) {
        for (const a of alerts.list || []) {
          if (String(a.market ?? a.market_id) !== String(v.rid) || (a.status && a.status !== 'open')) continue;
          const at = alertPrice(a);
          if (at > 0) lines.push({ id: 'al:' + a.id, price: at, color: '#E0A526', dashed: true, width: 1, text: `${tr('chart.alert', 'Alert')} ${price(at)}` });
        }
      }
      guard(() => this.api.setLines(lines));
      this.placeStrip();
    }

    // ---- one-click strip ----
    buildStrip() {
      const on = this.o.trade !== false && this.o.oneClick !== false;
      this.strip.replaceChildren();
      this.stripOn = on && this.ready;
      if (!this.stripOn) { this.strip.hidden = true; return; }
      const v = this.view();
      const button = (cls, side) => {
        const b = document.createElement('button');
        b.type = 'button';
        b.className = cls;
        const tag = document.createElement('b');
        const px = document.createElement('span');
        px.className = 'cx-oc-px';
        b.append(tag, px);
        b.setAttribute('aria-label', side > 0 ? tr('chart.buyMarket', 'Buy at market') : tr('chart.sellMarket', 'Sell at market'));
        b.title = b.getAttribute('aria-label');
        b.addEventListener('click', () => {
          if (this.strip.classList.contains('closed')) return;
          if (typeof this.o.onTrade === 'function') guard(this.o.onTrade, this.sym, side, this.size, b);
          else guard(() => W.OX.ui.trade(this.sym, side, this.size));
        });
        return b;
      };
      this.buyBtn = button('cx-oc-buy', 1);
      this.sellBtn = button('cx-oc-sell', -1);
      const mid = document.createElement('label');
      mid.className = 'cx-oc-mid';
      const input = document.createElement('input');
      input.inputMode = 'decimal';
      input.autocomplete = 'off';
      input.setAttribute('aria-label', tr('chart.sizeIn', 'Size in {u}').replace('{u}', (v && v.unit) || ''));
      const spr = document.createElement('span');
      spr.className = 'cx-oc-spr';
      mid.append(input, spr);
      this.sizeInput = input;
      this.spreadEl = spr;
      input.addEventListener('input', () => this.growSize());
      input.addEventListener('keydown', (e) => { if (e.key === 'Enter') { e.preventDefault(); this.takeSize(input.value); input.blur(); } });
      input.addEventListener('change', () => this.takeSize(input.value));
      input.addEventListener('wheel', (e) => {
        const vv = this.view();
        if (!vv) return;
        e.preventDefault();
        this.setSize(Math.max(vv.step, this.size + (e.deltaY < 0 ? vv.step : -vv.step)));
      }, { passive: false });
      this.strip.append(this.buyBtn, mid, this.sellBtn);
      this.showSize();
      this.refreshStrip();
    }
    growSize() {
      const el = this.sizeInput;
      if (!el) return;
      const font = parseFloat(getComputedStyle(el).fontSize) || 11;
      el.style.width = sizeFieldWidth(String(el.value).length, font) + 'px';
    }
    showSize() {
      const v = this.view();
      if (!this.sizeInput || !v) return;
      if (document.activeElement !== this.sizeInput) this.sizeInput.value = guard(() => W.OX.fmt(this.size, v.sizeDec).replace(/,/g, '')) || String(this.size);
      this.growSize();
    }
    setSize(n) {
      const v = this.view();
      if (!v) return;
      const s = guard(() => W.OX.roundSize(v, n)) ?? n;
      this.size = s;
      store.set('vlt.pro.size.' + v.rid, String(s));
      guard(() => trade().setSizeFor(this.sym, s));
      this.showSize();
    }
    // A typed size (a comma read as a point) passes the facade's size check or
    // is refused with the minimum-size toast offering the minimum.
    takeSize(text) {
      const v = this.view();
      if (!v) return;
      const n = Number(String(text).trim().replace(',', '.'));
      const check = Number.isFinite(n) ? guard(() => W.OX.sizeCheck(v, n)) : null;
      if (check && check.ok) { this.setSize(check.size); return; }
      const msg = (check && check.msg) || guard(() => W.OX.minMsg(v)) || '';
      const label = guard(() => W.VLT_SIZEMSG.useLabel()) || tr('chart.useMinimum', 'Use minimum');
      guard(() => trade().toast(msg, 'warn', { action: { label, go: () => this.setSize(v.min) } }));
      this.showSize();
    }
    refreshStrip() {
      if (!this.stripOn || this.dead) return;
      const v = this.view();
      const O = ox();
      const bid = v ? v._bid : null;
      const ask = v ? v._ask : null;
      if ((bid == null || ask == null) && v) {
        const now = Date.now();
        if (!this.warmedAt || now - this.warmedAt >= 4000) { this.warmedAt = now; guard(() => W.QO.warmBook(O.market(v))); }
      }
      const closed = !v || !guard(() => O.isOpen(v)) || O.online === false || bid == null || ask == null;
      this.strip.classList.toggle('closed', !!closed);
      const px = (n) => (n == null ? '—' : guard(() => O.price(n, v.d)) || String(n));
      const small = this.stripClass === 'xs' || this.stripClass === 'xxs';
      this.buyBtn.firstChild.textContent = small ? tr('chart.buyShort', 'B') : tr('chart.buy', 'BUY');
      this.sellBtn.firstChild.textContent = small ? tr('chart.sellShort', 'S') : tr('chart.sell', 'SELL');
      this.buyBtn.lastChild.textContent = px(ask);
      this.sellBtn.lastChild.textContent = px(bid);
      this.spreadEl.textContent = v ? guard(() => O.spreadTxt(v)) || '' : '';
      this.showSize();
    }
    placeStrip() {
      if (!this.stripOn || !this.api) return;
      const W0 = this.host.clientWidth;
      const H0 = this.host.clientHeight;
      const cls = stripSize(W0, H0);
      if (!cls) { this.strip.hidden = true; return; }
      const g = guard(() => this.api.paneGeom());
      if (!g || !g.height) { this.strip.hidden = true; return; }
      const T = trade();
      const levels = [];
      for (const p of guard(() => T.posOf(this.sym)) || []) levels.push(p.entry, p.sl, p.tp, p.liq, p.be);
      for (const o of (T && T.orders) || []) if (o.sym === this.sym) levels.push(o.price);
      const ys = levels.filter((p) => p > 0).map((p) => g.priceToY(p)).filter((y) => y != null && Number.isFinite(y));
      let use = cls;
      let top = stripTop(g.height, STRIP_H[cls], ys);
      if (top == null && cls !== 'xxs') { top = stripTop(g.height, STRIP_H.xxs, ys); if (top != null) use = 'xxs'; }
      if (top == null) top = Math.max(0, g.height - STRIP_H[use] - 8);
      for (const [c] of STRIP) this.strip.classList.toggle(c, c === use);
      const changed = this.stripClass !== use;
      this.stripClass = use;
      this.strip.style.top = Math.round(g.boxTop + top) + 'px';
      this.strip.style.left = Math.round(g.boxLeft + 8) + 'px';
      this.strip.hidden = false;
      if (changed) this.refreshStrip();
    }

    destroy() {
      this.dead = true;
      const i = queue.indexOf(this);
      if (i >= 0) queue.splice(i, 1);
      if (mounting === this) { mounting = null; clearTimeout(queueTimer); pump(); }
      clearInterval(this.tick);
      for (const t of this.timers) clearTimeout(t);
      for (const off of this.offs.splice(0)) guard(off);
      guard(() => this.io.disconnect());
      guard(() => this.ro.disconnect());
      joinCharts(this, false);
      guard(() => W.OX.want(this.sym, false));
      guard(() => this.api && this.api.destroy());
      this.api = null;
      this.host.replaceChildren();
    }
  }
  // Where an alert's line goes: its price, a percentage alert at its target.
  function alertPrice(a) {
    const target = Number(a.target_price ?? a.target);
    if (target > 0) return target;
    const value = Number(a.value);
    if (/^pct_/.test(String(a.kind))) {
      const basis = Number(a.basis_price ?? a.ref_price ?? a.start_price);
      return basis > 0 ? basis * (1 + ((a.kind === 'pct_down' ? -1 : 1) * value) / 100) : 0;
    }
    return value;
  }
  // The facade is built elsewhere and takes TVChart from VLT_CHART when it
  // is made later; an OX is never made here, since the boot page starts the
  // terminal as soon as one exists.
  guard(() => {
    if (W.OX && !W.OX.TVChart) W.OX.TVChart = TVChart;
  });

  W.VLT_CHART = {
    fetchKlines, makeDatafeed, mountPro, resToMinutes, chartLocale: locale, THEME, siteTheme,
    proColors: () => proColors(), available: () => true, resyncAll,
    intervalCode, TF_RES, resToTf, TVChart, _mounted: mounted, _strip: { stripSize, stripTop, sizeFieldWidth },
  };
})();
