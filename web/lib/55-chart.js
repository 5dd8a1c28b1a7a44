// VLT_CHART: the datafeed the charting kit reads bars from, the mount of one
// chart widget (options, theme, timeframe pin, layout storage) and the
// history resync; and OX.TVChart, one chart panel over it.
import {
  RESOLUTIONS, resToMinutes, intervalCode, rowsToBars, barCount, bucketStart, fillGaps, seriesToBars,
  liveStep, squeeze, displaySymbol, chartLocale, THEME, PALETTE, lineColor, overridesFor, isInternalName, TF_RES, resToTf,
} from './internal/chart-data.js';

(function () {
  if (window.VLT_CHART) return;
  const W = window;
  const cfg = () => W.VLT_CONFIG || {};
  const guard = (fn, ...a) => { try { return typeof fn === 'function' ? fn(...a) : undefined; } catch { return undefined; } };
  const soon = (fn) => setTimeout(() => guard(fn), 0);
  const store = {
    get(k) { try { return W.localStorage.getItem(k); } catch { return null; } },
    set(k, v) { try { W.localStorage.setItem(k, v); } catch { /* kept nowhere */ } },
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
  function frame() {
    loop = 0;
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
        subs.set(id, { market: m, key, onTick, onReset, period: minutes * 60_000, bar: mem.bar ? { ...mem.bar } : null, lastTime: mem.lastTime, lastClose: mem.lastClose, price: null, bucket: null });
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
        for (const s of subs.values()) {
          if (calendar.closed.has(s.market.id)) continue;
          const bar = liveStep(s, lastPrice(s.market), now);
          if (bar) {
            memo.set(s.key, { bar: { ...bar }, lastTime: bar.time, lastClose: bar.close });
            guard(s.onTick, bar);
          }
        }
      },
      resetAllSubs() { for (const s of [...subs.values()]) guard(s.onReset); },
      subscriptions: () => subs.size,
    };
    void liveFps;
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
      getAllCharts: async () => ((await req('GET', '/1.1/charts', client)) || []).map((c) => ({ id: c.id, name: String(c.name), symbol: c.symbol, resolution: c.resolution, timestamp: c.timestamp })),
      getChartContent: async (id) => (await req('GET', '/1.1/charts', { ...client, chart: id })).content,
      saveChart: async (c) => (await req('POST', '/1.1/charts', c.id != null ? { ...client, chart: c.id } : client, { name: c.name, content: c.content, symbol: c.symbol, resolution: c.resolution })).id,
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
      readRecord: async (name) => { try { const c = await req('GET', '/1.1/study_templates', { ...client, template: name }); return c && c.content ? JSON.parse(c.content) : null; } catch { return null; } },
      writeRecord: (name, content) => req('POST', '/1.1/study_templates', client, { name, content: JSON.stringify(content) }).catch(() => {}),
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
    let pinUntil = Infinity;
    let lines = [];
    const drawn = new Map();
    let themeNow = siteTheme();
    const clientId = o.clientId || cfg().brandId || 'veltra';
    const flags = { phone: !!(o.phone || o.lean), simple: !!o.simpleChart && !o.phone };
    const chart = () => guard(() => w.activeChart());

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
        saveLayout();
        clearTimeout(tfTimer);
        dead = true;
        mounted.delete(handle);
        guard(() => w && w.remove());
        w = null;
        observer && observer.disconnect();
      },
      widget: () => w,
      setPaused(on) {
        feed.setPaused(on);
        const f = container.querySelector('iframe');
        if (f) f.style.visibility = on ? 'hidden' : '';
        if (!on) guard(() => w.resize());
      },
      setResolution(r) { pinUntil = 0; res = String(r); guard(() => chart().setResolution(res)); },
      setSymbol(m, r) {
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
      templates: null,
      dialog(kind) { if (kind === 'load') guard(() => w.showLoadChartDialog()); else if (kind === 'saveas') guard(() => w.showSaveAsChartDialog()); },
      undoRedo() { return guard(() => chart().undoRedoState()) || { enableUndo: false, enableRedo: false }; },
      action(id) { guard(() => chart().executeActionById(id)); },
      feedLive() { feed.tickLive(); },
      resyncHistory() { feed.resetAllSubs(); guard(() => chart().resetData()); },
      feed,
    };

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
      if (stored && String(stored) !== res) {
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
      if (!chosen) { layoutReady = true; addDefaultMas(); return; }
      const ptr = { id: chosen.id, name: chosen.name };
      if (!server || String(server.id) !== String(chosen.id)) adapter.writeRecord('__vlt_last:' + id, ptr);
      store.set(`vlt:chart:last:${clientId}:${id}`, JSON.stringify(ptr));
      let done = false;
      const loaded = () => { if (done) return; done = true; layoutReady = true; };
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

    const fail = (why) => { if (!dead) guard(o.onFail, why); };
    let observer = null;
    loadLibrary((ok) => {
      if (dead) { guard(o.onFail, 'destroyed'); return; }
      if (!ok) { fail('library'); return; }
      const disabled = ['header_symbol_search', 'header_compare', 'symbol_search_hot_key', 'popup_hints'];
      if (narrow()) disabled.push('control_bar');
      if (o.phone || o.lean) { disabled.push('timeframes_toolbar'); W.__vltProPhone = true; }
      if (o.simpleChart) { W.__vltSimpleChart = true; disabled.push('header_resolutions', 'header_saveload', 'go_to_date'); }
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
          let next = String(r) === '3D' ? '4320' : String(r);
          if (Date.now() < pinUntil && next !== res) { setTimeout(() => guard(() => c.setResolution(res)), 0); return; }
          res = next;
          guard(o.onInterval, next);
          // After the pin, the choice is kept on the server for this market and any market.
          if (adapter && Date.now() >= pinUntil) {
            clearTimeout(tfTimer);
            tfTimer = setTimeout(() => writeTf(next), 800);
          }
        }));
        guard(() => w.applyOverrides(proColors(flags)));
        applyLines();
        if (adapter) restore(); else addDefaultMas();
        guard(() => w.subscribe('onAutoSaveNeeded', () => saveLayout()));
        guard(() => w.subscribe('study_event', (id, kind) => {
          if (kind === 'remove') store.set('vlt:chart:ma-off:' + holder.market.id, '1');
        }));
        guard(o.onWidget, w);
        guard(o.onReady, handle);
      });
      // Theme changes of the page follow into the chart.
      observer = new MutationObserver(() => {
        const t = siteTheme();
        if (t === themeNow || !w) return;
        themeNow = t;
        guard(() => w.changeTheme(t === 'light' ? 'Light' : 'Dark', { disableUndo: true }));
        guard(() => w.applyOverrides(proColors(flags)));
        for (const d of drawn.values()) d.color = null;
        applyLines();
        guard(o.onReady, handle);
      });
      observer.observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme', 'data-ox'] });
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

  class TVChart {
    constructor(host, options = {}) {
      const o = options;
      this.o = o;
      this.host = host;
      const first = guard(() => W.OX.defaultSyms && W.OX.defaultSyms(1)[0]) || (markets()[0] && markets()[0].id) || '';
      this.sym = o.sym || first;
      this.tf = o.tf || 'M15';
      this.type = o.type || 'candles';
      this.ready = false;
      this.api = null;
      this.visible = true;
      this.dead = false;
      this.toolName = null;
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
      guard(() => { if (Array.isArray(W.OX.charts)) W.OX.charts.push(this); });
      queue.push(this);
      pump();
    }
    market() {
      const q = guard(() => W.QO.byId(this.sym));
      return q || markets().find((m) => m.id === this.sym || m.symbol === this.sym) || null;
    }
    mount() {
      if (this.dead) return;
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
        onReady: () => {
          if (this.dead) return;
          const first = !this.ready;
          this.ready = true;
          this.cover.hidden = true;
          if (first) { this.api.setChartType(this.type); if (!this.visible) this.api.setPaused(true); }
          mountDone(this);
          guard(this.o.onChange, this);
        },
        onInterval: (r) => { const tf = resToTf(r); if (tf && tf !== this.tf) { this.tf = tf; guard(this.o.onChange, this); } },
      });
    }
    set({ sym, tf, type } = {}) {
      if (sym && sym !== this.sym) {
        this.sym = sym;
        guard(() => this.api && this.api.destroy());
        this.api = null;
        this.ready = false;
        this.box.replaceChildren();
        this.cover.hidden = false;
        this.mount();
      } else if (tf && tf !== this.tf) {
        this.tf = tf;
        guard(() => this.api.setResolution(TF_RES[tf] || '15'));
      }
      if (tf) this.tf = tf;
      if (type && type !== this.type) { this.type = type; guard(() => this.api.setChartType(type)); }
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
      return out;
    }
    toggleInd(key) {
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
      setTimeout(() => guard(this.o.onChange, this), 150);
    }
    allIndicators() { guard(() => this.api.action('insertIndicator')); }
    pause(on) { this.visible = !on; guard(() => this.api.setPaused(!!on)); }
    paint() { /* trading lines arrive with the trading-line controller */ }
    destroy() {
      this.dead = true;
      const i = queue.indexOf(this);
      if (i >= 0) queue.splice(i, 1);
      if (mounting === this) { mounting = null; clearTimeout(queueTimer); pump(); }
      guard(() => { const l = W.OX.charts; const k = l.indexOf(this); if (k >= 0) l.splice(k, 1); });
      guard(() => this.api && this.api.destroy());
      this.api = null;
      this.host.replaceChildren();
    }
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
    intervalCode, TF_RES, resToTf, TVChart, _mounted: mounted,
  };
})();
