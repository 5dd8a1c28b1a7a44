// The terminal's charting kit: the widget, chart and datafeed interface the
// chart code calls (see README.md for the table of calls), drawn with
// lightweight-charts inside a same-origin frame. The kit runs in the page's
// own realm and draws into the frame's document, so nothing is loaded into
// the frame but the theme file, and the bundle's policy holds as it is.
import {
  createChart, CandlestickSeries, BarSeries, LineSeries, AreaSeries, HistogramSeries, CrosshairMode, LineStyle,
} from 'lightweight-charts';
import { TradeLine, LAYER_CSS, layoutLines } from './trade-lines.js';

const W = window;
const tr = (key, fallback, params) => {
  try {
    if (typeof W.t === 'function') {
      const v = W.t(key, params || {}, fallback);
      if (typeof v === 'string' && v && v !== key) return v;
    }
  } catch { /* English then */ }
  return fallback;
};
const later = (fn, ms = 0) => W.setTimeout(() => { try { fn(); } catch { /* a caller's fault stays theirs */ } }, ms);
const call = (fn, ...a) => { try { return typeof fn === 'function' ? fn(...a) : undefined; } catch { return undefined; } };
const sec = (ms) => Math.floor(ms / 1000);

// Study kinds by their fixed names.
const STUDIES = {
  'moving average': { kind: 'sma', own: false },
  'moving average exponential': { kind: 'ema', own: false },
  volume: { kind: 'volume', own: false },
  'relative strength index': { kind: 'rsi', own: true },
  macd: { kind: 'macd', own: true },
  'bollinger bands': { kind: 'bb', own: false },
  vwap: { kind: 'vwap', own: false },
};
const STUDY_NAMES = { sma: 'Moving Average', ema: 'Moving Average Exponential', volume: 'Volume', rsi: 'Relative Strength Index', macd: 'MACD', bb: 'Bollinger Bands', vwap: 'VWAP' };
const DEFAULT_LEN = { sma: 9, ema: 9, rsi: 14, macd: 12, bb: 20, vwap: 1, volume: 1 };

// Study values by bar index. step(bars, i) works from index i - 1 only, so
// a study over the whole history is one pass and a live bar one step, and
// the part of the history the chart library holds is sliced from the same
// values. Plots start at `first` (bars before it have no value); MACD is
// 12, 26, 9 (line, signal, histogram), Bollinger Bands are the length and 2
// deviations (basis, upper, lower), VWAP is the typical price weighted by
// volume from each UTC day's start.
function studyCalc(kind, len) {
  const plots = [[]];
  const c = { plots, first: [0], step: null };
  const [v] = plots;
  if (kind === 'volume') c.step = (bars, i) => { v[i] = bars[i].volume; };
  else if (kind === 'sma') {
    const sum = [];
    c.first = [len - 1];
    c.step = (bars, i) => {
      sum[i] = (i ? sum[i - 1] : 0) + bars[i].close - (i >= len ? bars[i - len].close : 0);
      v[i] = sum[i] / len;
    };
  } else if (kind === 'ema') {
    const k = 2 / (len + 1);
    c.first = [len - 1];
    c.step = (bars, i) => { v[i] = i ? bars[i].close * k + v[i - 1] * (1 - k) : bars[i].close; };
  } else if (kind === 'rsi') {
    const up = [0]; const dn = [0];
    c.first = [len];
    c.step = (bars, i) => {
      if (!i) { v[0] = NaN; return; }
      const d = bars[i].close - bars[i - 1].close;
      const u = Math.max(d, 0); const w = Math.max(-d, 0);
      if (i <= len) { up[i] = up[i - 1] + u / len; dn[i] = dn[i - 1] + w / len; } else { up[i] = (up[i - 1] * (len - 1) + u) / len; dn[i] = (dn[i - 1] * (len - 1) + w) / len; }
      v[i] = dn[i] === 0 ? 100 : 100 - 100 / (1 + up[i] / dn[i]);
    };
  } else if (kind === 'macd') {
    const slowLen = Math.round(len * 26 / 12);
    const kf = 2 / (len + 1); const ks = 2 / (slowLen + 1); const kg = 2 / 10;
    const fast = []; const slow = []; const signal = []; const hist = [];
    plots.push(signal, hist);
    c.first = [slowLen - 1, slowLen - 1, slowLen - 1];
    c.step = (bars, i) => {
      const x = bars[i].close;
      fast[i] = i ? x * kf + fast[i - 1] * (1 - kf) : x;
      slow[i] = i ? x * ks + slow[i - 1] * (1 - ks) : x;
      v[i] = fast[i] - slow[i];
      signal[i] = i ? v[i] * kg + signal[i - 1] * (1 - kg) : v[i];
      hist[i] = v[i] - signal[i];
    };
  } else if (kind === 'bb') {
    const up = []; const dn = [];
    plots.push(up, dn);
    c.first = [len - 1, len - 1, len - 1];
    c.step = (bars, i) => {
      if (i < len - 1) { v[i] = up[i] = dn[i] = NaN; return; }
      let sum = 0; for (let k = i - len + 1; k <= i; k++) sum += bars[k].close;
      const m = sum / len;
      let sq = 0; for (let k = i - len + 1; k <= i; k++) sq += (bars[k].close - m) ** 2;
      const sd = Math.sqrt(sq / len);
      v[i] = m; up[i] = m + 2 * sd; dn[i] = m - 2 * sd;
    };
  } else if (kind === 'vwap') {
    const pv = []; const vol = [];
    c.step = (bars, i) => {
      const b = bars[i];
      const fresh = !i || Math.floor(b.t / 86400) !== Math.floor(bars[i - 1].t / 86400);
      const tp = (b.high + b.low + b.close) / 3;
      pv[i] = (fresh ? 0 : pv[i - 1]) + tp * (b.volume || 0);
      vol[i] = (fresh ? 0 : vol[i - 1]) + (b.volume || 0);
      v[i] = vol[i] > 0 ? pv[i] / vol[i] : tp;
    };
  }
  return c;
}
const PLOT_COLORS = { macd: ['#4C8BF5', '#F0B90B'], bb: ['#F0B90B', '#4C8BF5', '#4C8BF5'], vwap: ['#C86BFA'] };

// Heikin Ashi candles by bar index, each from the one before.
function heikinCalc() {
  const o = []; const c = [];
  return {
    o, c,
    step(bars, i) {
      const b = bars[i];
      c[i] = (b.open + b.high + b.low + b.close) / 4;
      o[i] = i ? (o[i - 1] + c[i - 1]) / 2 : (b.open + b.close) / 2;
    },
  };
}
// First index of a bar at or after time t (s).
function lowerBound(bars, t) {
  let lo = 0; let hi = bars.length;
  while (lo < hi) { const mid = (lo + hi) >> 1; if (bars[mid].t < t) lo = mid + 1; else hi = mid; }
  return lo;
}

// Time-axis labels as lightweight-charts writes them (UTC), from formatters
// made once per kind: a date's toLocaleString builds a new one for every
// label, and a scroll brings new labels every frame.
const TICK_OPTIONS = [{ year: 'numeric' }, { month: 'short' }, { day: 'numeric' }, { hour12: false, hour: '2-digit', minute: '2-digit' }, { hour12: false, hour: '2-digit', minute: '2-digit', second: '2-digit' }];
function tickMarks(locale) {
  const made = [];
  return (time, kind) => {
    if (typeof time !== 'number' || !TICK_OPTIONS[kind]) return null;
    try {
      made[kind] = made[kind] || new Intl.DateTimeFormat(locale, { timeZone: 'UTC', ...TICK_OPTIONS[kind] });
      return made[kind].format(new Date(time * 1000));
    } catch { return null; }
  };
}

// The chart library's window of bars: at least 1.5 times this many ahead of
// the view in the way it moves and half as many behind; a first load's
// last bars.
const WIN_PAD = 500;
const WIN_START = 1500;

// The chart library's canvases are drawn in memory and painted with the
// frame: a canvas of its own on the GPU is a compositing layer each, and a
// chart has six of them. Where the GPU is a software renderer, composing
// those layers costs several times the drawing itself.
const SOFT = new WeakSet();
function softCanvases(doc) {
  SOFT.add(doc);
  for (const win of [W, doc.defaultView]) {
    const proto = win && win.HTMLCanvasElement && win.HTMLCanvasElement.prototype;
    if (!proto || proto.getContext.tvkSoft) continue;
    const get = proto.getContext;
    const soft = function getContext(kind, opts) {
      if (kind === '2d' && SOFT.has(this.ownerDocument)) return get.call(this, kind, { ...(opts || {}), willReadFrequently: true });
      return get.call(this, kind, opts);
    };
    soft.tvkSoft = true;
    proto.getContext = soft;
  }
}

const FIB_LEVELS = [0, 0.236, 0.382, 0.5, 0.618, 0.786, 1];
const TWO_POINT = new Set(['trend_line', 'rectangle', 'fib_retracement']);

const SERIES = { 0: BarSeries, 1: CandlestickSeries, 2: LineSeries, 3: AreaSeries, 8: CandlestickSeries };

class Subscription {
  constructor() { this.fns = []; }
  subscribe(obj, fn, once) { this.fns.push({ obj, fn, once }); }
  unsubscribe(obj, fn) { this.fns = this.fns.filter((s) => !(s.obj === obj && s.fn === fn)); }
  unsubscribeAll(obj) { this.fns = this.fns.filter((s) => s.obj !== obj); }
  fire(...a) {
    for (const s of this.fns.slice()) {
      if (s.once) this.unsubscribe(s.obj, s.fn);
      call(s.fn, ...a);
    }
  }
}

class Chart {
  constructor(widget) {
    this.w = widget;
    this.bars = [];
    this.type = 1;
    this.studies = new Map();
    this.shapes = new Map();
    this.seq = 0;
    this.events = { interval: new Subscription(), symbol: new Subscription(), data: new Subscription(), cross: new Subscription(), type: new Subscription() };
    this.noMore = false;
    this.loading = false;
    this.gen = 0;
    this.undo = [];
    this.redo = [];
    this.tradeLines = new Set();
    this.layer = null;
    this.placing = 0;
    this.win = { from: 0, to: 0 };
    this.ha = null;
  }
  // Order and position lines; their plates follow the price scale each frame while any exist.
  createOrderLine() { return this.newTradeLine('order'); }
  createPositionLine() { return this.newTradeLine('position'); }
  newTradeLine(kind) {
    const l = new TradeLine(this, kind);
    this.followLines();
    return l;
  }
  layoutLines() { layoutLines([...this.tradeLines]); }
  followLines() {
    if (this.placing || !this.layer) return;
    const step = () => {
      this.placing = 0;
      if (!this.tradeLines.size || this.w.gone) return;
      this.layoutLines();
      this.placing = W.requestAnimationFrame(step);
    };
    this.placing = W.requestAnimationFrame(step);
  }
  // From far back the view jumps to the last bar (the library's animation
  // would start from its place in the window it held before).
  scrollToRealtime() {
    call(() => {
      const ts = this.lw.timeScale();
      if (this.win.to < this.bars.length) { this.windowToEnd(ts.options().rightOffset); return; }
      // The library's animation runs from where it starts, as a drag does.
      ts.scrollToRealTime();
      this.gliding = W.performance.now() + 450;
      W.setTimeout(() => this.planShift(), 460);
    });
  }

  // ---- the published chart calls ----
  symbol() { return this.w.sym; }
  resolution() { return this.w.res; }
  chartType() { return this.type; }
  setResolution(res, done) {
    const r = String(res);
    if (r === this.w.res) { later(() => call(typeof done === 'function' ? done : done && done.dataReady)); return Promise.resolve(true); }
    this.w.res = r;
    this.events.interval.fire(r, {});
    return this.reload().then(() => { call(typeof done === 'function' ? done : done && done.dataReady); return true; });
  }
  setSymbol(sym, done) {
    this.w.sym = String(sym);
    this.events.symbol.fire();
    return this.reload().then(() => { call(done); return true; });
  }
  setChartType(type) {
    const t = Number(type);
    if (!SERIES[t] || t === this.type) return;
    this.type = t;
    this.makeSeries();
    this.events.type.fire(t);
  }
  onIntervalChanged() { return this.events.interval; }
  onSymbolChanged() { return this.events.symbol; }
  onDataLoaded() { return this.events.data; }
  onChartTypeChanged() { return this.events.type; }
  crossHairMoved() { return this.events.cross; }
  dataReady(cb) { if (this.bars.length && cb) later(cb); return this.bars.length > 0; }
  getVisibleRange() {
    try {
      const r = this.lw.timeScale().getVisibleRange();
      return r ? { from: Number(r.from), to: Number(r.to) } : { from: 0, to: 0 };
    } catch { return { from: 0, to: 0 }; }
  }
  setVisibleRange(range) {
    try {
      // A range outside the window brings the window there first.
      const n = this.bars.length;
      const i0 = Math.min(lowerBound(this.bars, Number(range.from)), n - 1);
      const i1 = Math.max(lowerBound(this.bars, Number(range.to) + 1) - 1, 0);
      if (n && (i0 < this.win.from || i1 >= this.win.to)) {
        const pad = this.pad();
        this.reWindow(Math.max(0, i0 - pad), Math.min(n, Math.max(i0, i1) + 1 + pad), 0);
      }
      this.lw.timeScale().setVisibleRange({ from: range.from, to: range.to });
    } catch { /* out of the data */ }
    return Promise.resolve();
  }
  resetData() { return this.reload(); }
  // The loaded bars: time (s), open, high, low, close, volume.
  exportData() {
    const plots = ['open', 'high', 'low', 'close', 'volume'].map((plotTitle) => ({ type: 'value', sourceType: 'series', plotTitle }));
    return Promise.resolve({ schema: [{ type: 'time' }, ...plots], data: this.bars.map((b) => [b.t, b.open, b.high, b.low, b.close, b.volume]) });
  }
  executeActionById(id) {
    if (id === 'chartReset' || id === 'timeScaleReset') { this.windowToEnd(); this.lw.timeScale().resetTimeScale(); this.lw.priceScale('right').applyOptions({ autoScale: true }); return; }
    if (id === 'undo') return this.undoStep(this.undo, this.redo);
    if (id === 'redo') return this.undoStep(this.redo, this.undo);
    this.w.events.fire('action', id);
  }
  undoRedoState() { return { enableUndo: this.undo.length > 0, enableRedo: this.redo.length > 0, undoText: '', redoText: '' }; }
  getAllStudies() { return [...this.studies.values()].map((s) => ({ id: s.id, name: STUDY_NAMES[s.kind] })); }
  getStudyById(id) {
    const s = this.studies.get(id);
    if (!s) throw new Error('no study ' + id);
    return {
      getInputValues: () => (s.kind === 'volume' ? [] : [{ id: 'length', value: s.len }, { id: 'in_0', value: s.len }]),
      setInputValues: (vals) => { for (const v of vals || []) if (v.id === 'length' || v.id === 'in_0') s.len = Math.max(1, Math.floor(v.value)); this.drawStudy(s); },
      applyOverrides: (o) => { Object.assign(s.overrides, o || {}); this.drawStudy(s); },
      isVisible: () => true,
      // The first plot's colour and width, as the library's style values name them.
      getStyleValues: () => ({ styles: { plot_0: { color: s.overrides['plot.color'] || s.overrides.color || (PLOT_COLORS[s.kind] || ['#F0B90B'])[0], linewidth: Number(s.overrides['plot.linewidth']) || 1 } } }),
      // Into a pane of its own below, or back onto the price pane.
      unmergeDown: () => { if (s.own) return; this.dropSeries(s); s.own = true; this.drawStudy(s); },
      mergeUp: () => { if (!s.own || s.kind === 'rsi' || s.kind === 'macd') return; this.dropSeries(s); s.own = false; this.drawStudy(s); },
      paneIndex: () => this.paneFor(s),
    };
  }
  // createStudy(name, forceOverlay, lock, inputs, overrides, options): the
  // study id; a name the kit does not draw is refused.
  createStudy(name, forceOverlay, lock, inputs, overrides) {
    const def = STUDIES[String(name || '').trim().toLowerCase()];
    if (!def) return Promise.reject(new Error('unknown study ' + name));
    let len = DEFAULT_LEN[def.kind] || 9;
    if (Array.isArray(inputs) && inputs.length) len = Number(inputs[0]) || len;
    else if (inputs && typeof inputs === 'object') len = Number(inputs.length ?? inputs.in_0) || len;
    const s = { id: 'st' + (++this.seq), kind: def.kind, own: def.own, len: Math.max(1, Math.floor(len)), overrides: { ...(overrides || {}) }, lock: !!lock, series: null, extra: [] };
    this.studies.set(s.id, s);
    this.drawStudy(s);
    this.w.events.fire('study_event', s.id, 'create');
    return Promise.resolve(s.id);
  }
  removeEntity(id) {
    const s = this.studies.get(id);
    if (s) {
      this.studies.delete(id);
      this.dropSeries(s);
      this.w.events.fire('study_event', id, 'remove');
      return;
    }
    const sh = this.shapes.get(id);
    if (sh) this.dropShape(sh, true);
  }
  // Shapes: horizontal lines are drawn as price lines; other tools keep their points.
  createShape(point, opts) { return this.createMultipointShape([point], opts); }
  createMultipointShape(points, opts = {}) {
    const sh = {
      id: 'sh' + (++this.seq), name: String(opts.shape || 'horizontal_line'), points: (points || []).map((p) => ({ time: p.time, price: Number(p.price) })),
      overrides: { ...(opts.overrides || {}) }, text: opts.text, lock: !!opts.lock, save: !opts.disableSave, undo: !opts.disableUndo, selectable: !opts.disableSelection, line: null,
    };
    if (!sh.points.length || !Number.isFinite(sh.points[0].price)) return null;
    this.shapes.set(sh.id, sh);
    this.drawShape(sh);
    if (sh.undo) { this.undo.push({ add: sh }); this.redo = []; }
    this.w.events.fire('drawing_event', sh.id, 'create');
    return sh.id;
  }
  getAllShapes() { return [...this.shapes.values()].map((s) => ({ id: s.id, name: s.name })); }
  getShapeById(id) {
    const sh = this.shapes.get(id);
    if (!sh) throw new Error('no shape ' + id);
    return {
      getPoints: () => sh.points.map((p) => ({ ...p })),
      setPoints: (pts) => { sh.points = pts.map((p) => ({ time: p.time, price: Number(p.price) })); this.drawShape(sh); },
      getProperties: () => ({ ...sh.overrides, text: sh.text }),
      setProperties: (o) => { Object.assign(sh.overrides, o || {}); if (o && o.text != null) sh.text = o.text; this.drawShape(sh); },
      isSelectionEnabled: () => sh.selectable,
    };
  }
  removeAllShapes() { for (const sh of [...this.shapes.values()]) this.dropShape(sh, false); }
  getPanes() {
    const panes = this.lw.panes();
    return panes.map((p, i) => {
      const scale = {
        getMode: () => 0,
        getVisiblePriceRange: () => (i === 0 ? this.priceRange() : null),
        // Showing a fixed price range turns auto-scale off, as the library's does.
        setVisiblePriceRange: (r) => call(() => p.priceScale('right').setVisibleRange({ from: Number(r.from), to: Number(r.to) })),
        isAutoScale: () => !!call(() => p.priceScale('right').options().autoScale),
        setAutoScale: (on) => call(() => p.priceScale('right').applyOptions({ autoScale: !!on })),
        getWidth: () => call(() => p.priceScale('right').width()),
      };
      return { getHeight: () => p.getHeight(), setHeight: (h) => p.setHeight(h), getMainSourcePriceScale: () => scale, getRightPriceScales: () => [scale], getLeftPriceScales: () => [] };
    });
  }
  // Price to the pane's y coordinate and back (px from the pane's top).
  priceToCoordinate(price) { const y = call(() => this.main.priceToCoordinate(Number(price))); return y == null ? null : y; }
  coordinateToPrice(y) { const p = call(() => this.main.coordinateToPrice(Number(y))); return p == null ? null : p; }
  getTimeScale() {
    const ts = this.lw.timeScale();
    return {
      coordinateToTime: (x) => {
        const t = ts.coordinateToTime(x);
        if (t != null) return Number(t);
        const l = ts.coordinateToLogical(x);
        const b = l == null ? null : this.bars[Math.round(l) + this.win.from];
        return b ? b.t : null;
      },
      // A bar outside the window still has its place.
      timeToCoordinate: (t) => {
        const x = ts.timeToCoordinate(t);
        if (x != null) return x;
        const i = lowerBound(this.bars, Number(t));
        return this.bars[i] && this.bars[i].t === Number(t) ? ts.logicalToCoordinate(i - this.win.from) : null;
      },
      width: () => ts.width(),
      barSpacing: () => ts.options().barSpacing,
      setBarSpacing: (n) => ts.applyOptions({ barSpacing: n }),
      scrollToRealtime: () => this.scrollToRealtime(),
    };
  }
  priceRange() {
    try {
      const h = this.lw.panes()[0].getHeight();
      const a = this.main.coordinateToPrice(0); const b = this.main.coordinateToPrice(h);
      return a == null || b == null ? null : { from: Math.min(a, b), to: Math.max(a, b) };
    } catch { return null; }
  }
  // Indicator templates: the current studies as content, and applying one.
  createStudyTemplate() { return { studies: [...this.studies.values()].map((s) => ({ name: STUDY_NAMES[s.kind], len: s.len, overrides: s.overrides })) }; }
  applyStudyTemplate(tpl) {
    const content = typeof tpl === 'string' ? JSON.parse(tpl) : tpl;
    for (const s of [...this.studies.values()]) this.removeEntity(s.id);
    for (const s of (content && content.studies) || []) this.createStudy(s.name, false, false, [s.len], s.overrides).catch(() => {});
  }

  // ---- inside ----
  mount(box) {
    softCanvases(box.ownerDocument);
    this.lw = createChart(box, {
      autoSize: false,
      layout: { attributionLogo: false, fontFamily: 'Geist, "Vazirmatn", "Noto Sans Arabic", sans-serif' },
      crosshair: { mode: CrosshairMode.Normal },
      timeScale: { timeVisible: true, secondsVisible: false, rightOffset: 4, tickMarkFormatter: tickMarks(this.w.locale) },
      rightPriceScale: { scaleMargins: { top: 0.08, bottom: 0.2 } },
      localization: { locale: this.w.locale },
    });
    const doc = box.ownerDocument;
    const css = doc.createElement('style');
    css.textContent = LAYER_CSS;
    doc.head.appendChild(css);
    this.layer = doc.createElement('div');
    this.layer.className = 'tvk-trade-layer';
    box.appendChild(this.layer);
    this.makeSeries();
    this.lw.timeScale().subscribeVisibleLogicalRangeChange((r) => this.onRange(r));
    this.lw.subscribeCrosshairMove((p) => this.events.cross.fire({ time: p && p.time != null ? Number(p.time) : null, price: p && p.point ? this.main.coordinateToPrice(p.point.y) : null }));
    // The library's drag and its fling after a touch count from the place
    // they started in the bars it holds: the window stays while one runs.
    const win = doc.defaultView;
    box.addEventListener('pointerdown', (e) => {
      if (e.pointerType === 'mouse' && e.button !== 0) return;
      this.held = e.pointerType || 'mouse';
      this.flinging = false;
      W.clearTimeout(this.heldTimer);
    }, true);
    const release = (e) => {
      if (!this.held || this.flinging) return;
      if (this.held === 'mouse' || e.type !== 'pointerup') { this.held = null; this.planShift(); return; }
      this.flinging = true;
      this.settle();
    };
    win.addEventListener('pointerup', release, true);
    win.addEventListener('pointercancel', release, true);
    win.addEventListener('blur', release, true);
    // A button let go outside the frame.
    win.addEventListener('pointermove', (e) => { if (this.held === 'mouse' && !e.buttons) release(e); }, true);
    // Clicks from the page's own events: the chart library holds back a second
    // click soon after a first as a possible double click, and a drawing's
    // second point is just such a click.
    box.addEventListener('click', (e) => {
      const r = box.getBoundingClientRect();
      const x = e.clientX - r.left;
      const y = e.clientY - r.top;
      if (x < 0 || y < 0 || x > (call(() => this.lw.timeScale().width()) || 0) || y > (call(() => this.lw.panes()[0].getHeight()) || 0)) return;
      const t = call(() => this.lw.timeScale().coordinateToTime(x));
      this.w.clicked({ point: { x, y }, time: t == null ? null : Number(t) });
    });
  }
  makeSeries() {
    if (this.main) call(() => this.lw.removeSeries(this.main));
    this.main = this.lw.addSeries(SERIES[this.type], this.priceFormat ? { priceFormat: this.priceFormat } : {}, 0);
    this.attachDrawings();
    this.w.paint();
    this.setData();
    for (const sh of this.shapes.values()) { sh.line = null; this.drawShape(sh); }
    for (const l of this.tradeLines) { l.line = null; l.draw(); }
  }
  // The chart library holds a window of the bars around the view, never the
  // whole history: handing it a series costs in proportion to its length,
  // and the candles, volume and studies at 10,000 bars each stall a frame.
  // The kit keeps every bar and every study value, and moves the window as
  // the view nears its edges, keeping the view where it was.
  setData() {
    if (!this.main) return;
    this.computeMain();
    for (const s of this.studies.values()) this.computeStudy(s);
    this.pushWindow();
  }
  computeMain() {
    this.ha = null;
    if (this.type !== 8) return;
    this.ha = heikinCalc();
    for (let i = 0; i < this.bars.length; i++) this.ha.step(this.bars, i);
  }
  computeStudy(s) {
    s.calc = studyCalc(s.kind, s.len);
    s.calc.len = s.len;
    for (let i = 0; i < this.bars.length; i++) s.calc.step(this.bars, i);
  }
  mainPoint(i) {
    const x = this.bars[i];
    if (this.type === 2 || this.type === 3) return { time: x.t, value: x.close };
    if (this.ha) { const o = this.ha.o[i]; const c = this.ha.c[i]; return { time: x.t, open: o, high: Math.max(x.high, o, c), low: Math.min(x.low, o, c), close: c }; }
    return { time: x.t, open: x.open, high: x.high, low: x.low, close: x.close };
  }
  studyPoint(s, p, i) {
    const value = s.calc.plots[p][i];
    if (i < s.calc.first[p] || !Number.isFinite(value)) return null;
    const pt = { time: this.bars[i].t, value };
    if (s.kind === 'volume') { const pal = this.w.pal(); pt.color = this.bars[i].close >= this.bars[i].open ? pal.volUp : pal.volDown; } else if (s.kind === 'macd' && p === 2) pt.color = value >= 0 ? 'rgba(0,214,143,0.5)' : 'rgba(246,70,93,0.5)';
    return pt;
  }
  setMain() {
    this.owed = null;
    const out = [];
    for (let i = this.win.from; i < this.win.to; i++) out.push(this.mainPoint(i));
    this.main.setData(out);
  }
  pushStudy(s) {
    [s.series, ...s.extra].forEach((x, p) => {
      const out = [];
      for (let i = this.win.from; i < this.win.to; i++) { const pt = this.studyPoint(s, p, i); if (pt) out.push(pt); }
      x.setData(out);
    });
  }
  pushWindow() {
    const was = this.shifting;
    this.shifting = true;
    try {
      this.setMain();
      for (const s of this.studies.values()) if (s.series) this.pushStudy(s);
    } finally { this.shifting = was; }
  }
  // Bars the window holds beyond the view on each side.
  pad() { return Math.max(WIN_PAD, 2 * (this.span || 0)); }
  // The library holds bars [from, to); `right` is the view's right edge in
  // bars from the window's last bar (the library's scroll position),
  // undefined to keep the view on the same bars, or null where the library
  // keeps it by itself. Its scroll position counts from its last bar and is
  // taken at the next frame, so a window whose last bar changes needs it
  // set; bars in or out on the left, or more on the right while its last bar
  // is out of view, it follows by itself, a drag in progress with it.
  reWindow(from, to, right) {
    const ts = this.lw.timeScale();
    const keep = right === undefined ? call(() => ts.scrollPosition()) : null;
    const oldTo = this.win.to;
    this.win = { from, to };
    this.stale = false;
    this.shifting = true;
    try {
      this.pushWindow();
      let moved = true;
      if (right != null) ts.scrollToPosition(right, false);
      else if (keep != null && oldTo > 0 && oldTo !== to) ts.scrollToPosition(keep + oldTo - to, false);
      else moved = false;
      // Until the library draws with the new place, the view it reports is
      // the old place in the new bars: no window is planned from that.
      if (moved) {
        this.moving = (this.moving || 0) + 1;
        W.requestAnimationFrame(() => { if (--this.moving || this.w.gone) return; call(() => this.onRange(ts.getVisibleLogicalRange())); });
      }
    } finally { this.shifting = false; }
  }
  // The window around the view, with more room on the side the view is
  // moving to; `force` pushes the window again even where it stays.
  shiftToView(force) {
    const r = call(() => this.lw.timeScale().getVisibleLogicalRange());
    const n = this.bars.length;
    if (!r || !n) return;
    const { from, to } = this.win;
    const g0 = from + r.from; const g1 = from + r.to;
    const pad = this.pad();
    const left = r.from < to - from - 1 - r.to;
    let lo = Math.floor(g0 - (left ? 1.5 : 0.5) * pad);
    let hi = Math.ceil(g1 + (left ? 0.5 : 1.5) * pad) + 1;
    if (lo < pad / 4) lo = 0;
    if (hi > n - pad / 4) hi = n;
    lo = Math.max(0, Math.min(lo, n - 1));
    hi = Math.max(lo + 1, Math.min(hi, n));
    // While the chart is held, only what the library follows by itself;
    // the rest waits for the release.
    const held = !!this.held || W.performance.now() < (this.gliding || 0);
    if (held) {
      if (hi > to && r.to < to - from - 3) lo = from;
      else hi = to;
    }
    if (!force && lo === from && hi === to) return;
    this.reWindow(lo, hi, held ? null : undefined);
  }
  planShift() {
    if (this.shiftQueued) return;
    this.shiftQueued = true;
    // After the library's own handling of the scroll, before the frame is drawn.
    queueMicrotask(() => { this.shiftQueued = false; if (!this.w.gone && this.main && !this.moving) call(() => this.shiftToView(this.stale)); });
  }
  // A fling ends when the view has stood still for a moment.
  settle() {
    W.clearTimeout(this.heldTimer);
    this.heldTimer = W.setTimeout(() => { this.held = null; this.flinging = false; this.planShift(); }, 150);
  }
  onRange(r) {
    if (!r) return;
    this.span = Math.max(1, r.to - r.from);
    if (this.shifting || this.moving) return;
    if (this.flinging) this.settle();
    const { from, to } = this.win;
    // History is asked for one screen ahead, so scrolling back rarely waits.
    if (from + r.from < Math.max(20, this.span)) this.more();
    const edge = Math.max(100, this.span);
    if ((from > 0 && r.from < edge) || (to < this.bars.length && r.to > to - from - 1 - edge)) this.planShift();
  }
  // The window at the last bar (for real time and a reset view), the view's
  // right edge `right` bars past it.
  windowToEnd(right = 0) {
    const n = this.bars.length;
    if (this.win.to >= n) return;
    const len = Math.max(this.win.to - this.win.from, Math.ceil(this.span || 0) + 2 * this.pad());
    this.reWindow(Math.max(0, n - len), n, right);
  }
  // The bar nearest a time, by index into all bars.
  nearestIndex(t) {
    const n = this.bars.length;
    if (!n || !Number.isFinite(t)) return null;
    const i = lowerBound(this.bars, t);
    if (i >= n) return n - 1;
    if (i > 0 && t - this.bars[i - 1].t < this.bars[i].t - t) return i - 1;
    return i;
  }
  // The pane a study draws in: the price pane, or a pane of its own below.
  paneFor(s) {
    if (!s.own) return 0;
    if (s.series) return call(() => s.series.getPane().paneIndex()) ?? 1;
    return call(() => this.lw.panes().length) || 1;
  }
  dropSeries(s) {
    for (const x of [s.series, ...(s.extra || [])]) if (x) call(() => this.lw.removeSeries(x));
    s.series = null;
    s.extra = [];
  }
  drawStudy(s) {
    if (!s.series) {
      const pane = this.paneFor(s);
      const line = { lineWidth: 1, lastValueVisible: false, priceLineVisible: false, crosshairMarkerVisible: false };
      s.extra = [];
      if (s.kind === 'volume') {
        s.series = this.lw.addSeries(HistogramSeries, { priceScaleId: s.own ? 'right' : 'vol', priceFormat: { type: 'volume' }, lastValueVisible: false, priceLineVisible: false }, pane);
        if (!s.own) this.lw.priceScale('vol').applyOptions({ scaleMargins: { top: 0.82, bottom: 0 } });
      } else if (s.kind === 'macd') {
        s.series = this.lw.addSeries(LineSeries, line, pane);
        s.extra = [this.lw.addSeries(LineSeries, line, pane), this.lw.addSeries(HistogramSeries, { lastValueVisible: false, priceLineVisible: false }, pane)];
      } else if (s.kind === 'bb') {
        s.series = this.lw.addSeries(LineSeries, line, pane);
        s.extra = [this.lw.addSeries(LineSeries, line, pane), this.lw.addSeries(LineSeries, line, pane)];
      } else {
        s.series = this.lw.addSeries(LineSeries, line, pane);
      }
    }
    const o = s.overrides;
    if (s.kind === 'macd' || s.kind === 'bb' || s.kind === 'vwap') {
      const colors = PLOT_COLORS[s.kind];
      [s.series, ...s.extra].forEach((x, i) => { if (colors[i]) x.applyOptions({ color: (i === 0 && (o['plot.color'] || o.color)) || colors[i] }); });
    } else if (s.kind !== 'volume') {
      s.series.applyOptions({ color: o['plot.color'] || o['Plot.color'] || o.color || '#F0B90B', lineWidth: Number(o['plot.linewidth'] || o.linewidth) || 1 });
    }
    if (!s.calc || s.calc.len !== s.len) this.computeStudy(s);
    const was = this.shifting;
    this.shifting = true;
    try { this.pushStudy(s); } finally { this.shifting = was; }
  }
  drawShape(sh) {
    if (sh.name !== 'horizontal_line') { call(this.requestDraw); return; }
    if (!this.main) return;
    const o = sh.overrides;
    const opts = {
      price: sh.points[0].price, color: o.linecolor || '#8B95A3', lineWidth: Number(o.linewidth) || 1,
      lineStyle: Number(o.linestyle) === 2 ? LineStyle.Dashed : LineStyle.Solid, axisLabelVisible: !!(o.showLabel ?? sh.text), title: sh.text || o.text || '',
    };
    if (sh.line) sh.line.applyOptions(opts);
    else sh.line = this.main.createPriceLine(opts);
  }
  dropShape(sh, undoable) {
    if (sh.line) call(() => this.main.removePriceLine(sh.line));
    sh.line = null;
    this.shapes.delete(sh.id);
    call(this.requestDraw);
    if (undoable && sh.undo) { this.undo.push({ remove: sh }); this.redo = []; }
    this.w.events.fire('drawing_event', sh.id, 'remove');
  }
  // x of a time: its bar, else the nearest bar, wherever the window is.
  xOf(t) {
    const i = this.nearestIndex(Number(t));
    return i == null ? null : call(() => this.lw.timeScale().logicalToCoordinate(i - this.win.from));
  }
  // The drawings of the trend, rectangle, Fibonacci and text tools, on the price pane.
  paintDrawings(ctx) {
    for (const sh of this.shapes.values()) {
      if (sh.name === 'horizontal_line') continue;
      const o = sh.overrides;
      const color = o.linecolor || o.color || '#4C8BF5';
      const pts = sh.points.map((p) => ({ x: this.xOf(p.time), y: call(() => this.main.priceToCoordinate(p.price)), price: p.price })).filter((p) => p.x != null && p.y != null);
      if (!pts.length) continue;
      ctx.save();
      ctx.strokeStyle = color;
      ctx.fillStyle = color;
      ctx.lineWidth = Number(o.linewidth) || 1;
      if (Number(o.linestyle) === 2) ctx.setLineDash([6, 4]);
      const [a, b = a] = pts;
      if (sh.name === 'trend_line') {
        ctx.beginPath(); ctx.moveTo(a.x, a.y); ctx.lineTo(b.x, b.y); ctx.stroke();
      } else if (sh.name === 'rectangle') {
        ctx.globalAlpha = 0.15; ctx.fillRect(Math.min(a.x, b.x), Math.min(a.y, b.y), Math.abs(b.x - a.x), Math.abs(b.y - a.y));
        ctx.globalAlpha = 1; ctx.strokeRect(Math.min(a.x, b.x), Math.min(a.y, b.y), Math.abs(b.x - a.x), Math.abs(b.y - a.y));
      } else if (sh.name === 'fib_retracement') {
        ctx.font = '10px Geist, sans-serif';
        for (const lv of FIB_LEVELS) {
          const price = b.price + (a.price - b.price) * lv;
          const y = call(() => this.main.priceToCoordinate(price));
          if (y == null) continue;
          ctx.beginPath(); ctx.moveTo(Math.min(a.x, b.x), y); ctx.lineTo(Math.max(a.x, b.x), y); ctx.stroke();
          ctx.fillText(`${lv} (${price.toFixed(this.priceFormat ? this.priceFormat.precision : 2)})`, Math.min(a.x, b.x) + 2, y - 2);
        }
      } else if (sh.name === 'text') {
        ctx.font = `${Number(o.fontsize) || 12}px Geist, sans-serif`;
        ctx.fillStyle = o.color || o.textcolor || color;
        ctx.fillText(String(sh.text || o.text || 'Text'), a.x, a.y);
      }
      ctx.restore();
    }
  }
  attachDrawings() {
    const view = { renderer: () => ({ draw: (target) => target.useMediaCoordinateSpace(({ context }) => this.paintDrawings(context)) }) };
    call(() => this.main.attachPrimitive({ paneViews: () => [view], attached: (p) => { this.requestDraw = p.requestUpdate; }, detached: () => { this.requestDraw = null; } }));
  }
  undoStep(from, to) {
    const step = from.pop();
    if (!step) return;
    const sh = step.add || step.remove;
    if (step.add) { if (sh.line) call(() => this.main.removePriceLine(sh.line)); sh.line = null; this.shapes.delete(sh.id); call(this.requestDraw); to.push({ remove: sh }); } else { this.shapes.set(sh.id, sh); this.drawShape(sh); to.push({ add: sh }); }
    this.w.events.fire('undo_redo_state_changed', this.undoRedoState());
  }

  // Bars come in ms; lightweight-charts counts seconds.
  take(bars) { return bars.map((b) => ({ t: sec(b.time), open: +b.open, high: +b.high, low: +b.low, close: +b.close, volume: +b.volume || 0 })); }

  reload() {
    const gen = ++this.gen;
    const w = this.w;
    this.bars = [];
    this.win = { from: 0, to: 0 };
    this.noMore = false;
    this.loading = true;
    w.unsub();
    w.showError(false);
    // A load overtaken by a newer one settles as the newer one does: whoever
    // waits on it (a layout's chart_loaded) learns when the chart has its bars.
    const p = new Promise((resolve) => {
      const overtaken = () => resolve(this.current);
      w.resolve().then((info) => {
        if (gen !== this.gen) return overtaken();
        const to = sec(Date.now());
        let answered = false;
        w.feed.getBars(info, w.res, { from: to - 300 * 60, to, countBack: 300, firstDataRequest: true }, (bars, meta) => {
          if (answered) return;
          answered = true;
          if (gen !== this.gen) { overtaken(); return; }
          this.loading = false;
          this.bars = this.take(bars || []);
          this.win = { from: Math.max(0, this.bars.length - WIN_START), to: this.bars.length };
          this.noMore = !!(meta && meta.noData) && !this.bars.length;
          this.setData();
          w.loaded(info);
          resolve(true);
        }, (reason) => {
          if (answered) return;
          answered = true;
          if (gen !== this.gen) { overtaken(); return; }
          this.loading = false;
          w.failed(reason);
          resolve(false);
        });
      }, (reason) => {
        if (gen !== this.gen) { overtaken(); return; }
        this.loading = false;
        w.failed(reason);
        resolve(false);
      });
    });
    this.current = p;
    return p;
  }

  // History before the first bar; a failure is retried, only noData ends it.
  more(tries = 0) {
    if (this.loading || this.noMore || !this.bars.length || !this.w.info) return;
    const gen = this.gen;
    const first = this.bars[0].t;
    this.loading = true;
    let answered = false;
    const count = Math.max(600, Math.ceil(4 * (this.span || 0)));
    this.w.feed.getBars(this.w.info, this.w.res, { from: first - count * 60 * (parseInt(this.w.res, 10) || 1), to: first, countBack: count, firstDataRequest: false }, (bars, meta) => {
      if (answered || gen !== this.gen) return;
      answered = true;
      this.loading = false;
      const older = this.take(bars || []).filter((b) => b.t < first);
      if (!older.length) { if (meta && meta.noData) this.noMore = true; return; }
      this.prepend(gen, older);
    }, () => {
      if (answered || gen !== this.gen) return;
      answered = true;
      this.w.events.fire('history_failed', tries + 1);
      this.retryTimer = W.setTimeout(() => { this.loading = false; this.more(tries + 1); }, Math.min(30000, 1000 * 2 ** tries));
    });
  }

  // Older bars go in front; the window keeps the bars it holds (its indices
  // move on), and the studies are computed again over the whole history, so
  // an average near the old first bar comes out as it would have with all of
  // the history from the start. The library gets the window on the next
  // frame, apart from the frame the answer came in.
  prepend(gen, older) {
    const n = older.length;
    this.bars = older.concat(this.bars);
    this.win = { from: this.win.from + n, to: this.win.to + n };
    if (this.owed != null) this.owed += n;
    this.computeMain();
    for (const s of this.studies.values()) this.computeStudy(s);
    this.stale = true;
    this.loading = true;
    W.requestAnimationFrame(() => {
      if (gen !== this.gen || this.w.gone) return;
      // Unless the window has moved since (with the new values).
      if (this.stale) call(() => this.shiftToView(true));
      this.loading = false;
      this.w.events.fire('history_loaded', n);
    });
  }

  live(bar) {
    const b = this.take([bar])[0];
    const n = this.bars.length;
    const last = this.bars[n - 1];
    if (last && b.t < last.t) return;
    // The same bar again changes nothing on the chart: no drawing for it.
    if (last && b.t === last.t && b.open === last.open && b.high === last.high && b.low === last.low && b.close === last.close && b.volume === last.volume) return;
    const atEnd = this.win.to >= n;
    if (last && b.t === last.t) this.bars[n - 1] = b; else this.bars.push(b);
    const i = this.bars.length - 1;
    if (this.ha) this.ha.step(this.bars, i);
    for (const s of this.studies.values()) if (s.calc) s.calc.step(this.bars, i);
    // Away from the last bar, the window has it the next time it moves there.
    if (!atEnd) return;
    this.win.to = this.bars.length;
    // Out of sight the library is not told (each telling is a drawing);
    // it gets the bars from the first one it lacks when the chart is seen.
    if (this.unseen) { this.owed = Math.min(this.owed ?? i, i); return; }
    this.send(i);
  }
  send(i) {
    this.main.update(this.mainPoint(i));
    for (const s of this.studies.values()) {
      if (!s.series) continue;
      [s.series, ...s.extra].forEach((x, p) => { const pt = this.studyPoint(s, p, i); if (pt) call(() => x.update(pt)); });
    }
  }
  // The frame came into sight or went out of it.
  seen(on) {
    this.unseen = !on;
    if (!on || this.owed == null) return;
    const from = this.owed;
    this.owed = null;
    if (!this.main || this.win.to < this.bars.length) return;
    for (let i = Math.max(from, this.win.from); i < this.bars.length; i++) call(() => this.send(i));
  }
}

const DARK = { bg: '#0B0E11', grid: 'rgba(255,255,255,0.04)', sep: '#1E2329', sepHover: 'rgba(139,149,163,0.2)', text: '#8B95A3', up: '#00D68F', down: '#F6465D', volUp: 'rgba(0,214,143,0.5)', volDown: 'rgba(246,70,93,0.5)' };
const LIGHT = { bg: '#FFFFFF', grid: 'rgba(11,14,17,0.06)', sep: '#E6E8EA', sepHover: 'rgba(90,100,114,0.15)', text: '#5A6472', up: '#00B377', down: '#F6465D', volUp: 'rgba(0,179,119,0.45)', volDown: 'rgba(246,70,93,0.45)' };

class Widget {
  constructor(options) {
    const o = options || {};
    this.o = o;
    this.sym = String(o.symbol || '');
    this.res = String(o.interval || '5');
    this.theme = String(o.theme || 'Dark').toLowerCase() === 'light' ? 'light' : 'dark';
    this.locale = String(o.locale || 'en');
    this.feed = o.datafeed;
    this.adapter = o.save_load_adapter || null;
    this.overrides = { ...(o.overrides || {}) };
    this.disabled = new Set(o.disabled_features || []);
    this.enabled = new Set(o.enabled_features || []);
    this.events = new Map();
    this.events.fire = (name, ...a) => {
      for (const fn of (this.events.get(name) || []).slice()) call(fn, ...a);
      // Changes the user can save ask for an auto-save after the delay.
      if ((name === 'study_event' || name === 'drawing_event') && this.adapter && !this.gone) {
        W.clearTimeout(this.saveTimer);
        this.saveTimer = W.setTimeout(() => this.events.fire('onAutoSaveNeeded'), (Number(o.auto_save_delay) || 5) * 1000);
      }
    };
    this.readyFns = [];
    this.isReady = false;
    this.gone = false;
    this.tool = 'cursor';
    this.subId = null;
    this.subSeq = 0;
    this.info = null;
    this.chartObj = new Chart(this);
    const host = typeof o.container === 'string' ? document.getElementById(o.container) : o.container;
    if (!host) throw new Error('chart container missing');
    this.host = host;
    this.build();
  }

  build() {
    const f = document.createElement('iframe');
    f.setAttribute('title', 'chart');
    f.setAttribute('frameborder', '0');
    f.style.cssText = 'display:block;width:100%;height:100%;border:0;';
    this.host.appendChild(f);
    this.frame = f;
    const d = f.contentDocument;
    d.open();
    d.write('<!doctype html><html><head><meta charset="utf-8"></head><body></body></html>');
    d.close();
    const rtl = this.locale === 'fa' || this.locale === 'ar';
    d.documentElement.lang = this.locale;
    d.documentElement.dir = rtl ? 'rtl' : 'ltr';
    const base = d.createElement('style');
    base.textContent = 'html,body{margin:0;height:100%;overflow:hidden;background:var(--tvk-bg,#0B0E11);font:12px Geist,Vazirmatn,"Noto Sans Arabic",sans-serif;color:var(--tvk-text,#8B95A3)}'
      + '.chart-page,.chart-container{position:absolute;inset:0}.chart-gui-wrapper{position:absolute;inset:0;direction:ltr}'
      + '.tvk-overlay{position:absolute;inset:0;display:flex;flex-direction:column;gap:10px;align-items:center;justify-content:center;background:var(--tvk-bg);z-index:5}'
      + '.tvk-overlay[hidden]{display:none}.tvk-overlay button{font:inherit;padding:6px 14px;border-radius:6px;border:1px solid currentColor;background:transparent;color:inherit;cursor:pointer}'
      + '.tvk-dialog{position:absolute;inset:10% 15%;z-index:6;background:var(--tvk-bg);border:1px solid var(--tvk-text);padding:12px;overflow:auto}'
      + '.tvk-dialog li{list-style:none;padding:4px 0;cursor:pointer}';
    d.head.appendChild(base);
    if (this.o.custom_css_url) {
      const l = d.createElement('link');
      l.rel = 'stylesheet';
      l.href = new URL(this.o.custom_css_url, W.location.href).href;
      d.head.appendChild(l);
    }
    d.body.innerHTML = '<div class="chart-page"><div class="chart-container"><div class="chart-gui-wrapper"></div>'
      + '<div class="tvk-overlay tvk-loading"></div><div class="tvk-overlay tvk-error" hidden><div class="tvk-error-text"></div><button type="button" class="tvk-retry"></button></div></div></div>';
    this.doc = d;
    this.box = d.querySelector('.chart-gui-wrapper');
    const ls = this.o.loading_screen || {};
    const loading = d.querySelector('.tvk-loading');
    loading.textContent = tr('chart.loading', 'Loading chart…');
    if (ls.backgroundColor) loading.style.background = ls.backgroundColor;
    if (ls.foregroundColor) loading.style.color = ls.foregroundColor;
    d.querySelector('.tvk-error-text').textContent = tr('chart.loadFailed', 'Chart data could not load.');
    const retry = d.querySelector('.tvk-retry');
    retry.textContent = tr('action.retry', 'Retry');
    retry.addEventListener('click', () => this.chartObj.reload());
    this.chartObj.mount(this.box);
    this.paint();
    this.fit();
    // A chart out of sight (scrolled away, or in a hidden panel) draws nothing.
    if (typeof W.IntersectionObserver === 'function') {
      this.sight = new W.IntersectionObserver((entries) => {
        const e = entries[entries.length - 1];
        if (e && !this.gone) call(() => this.chartObj.seen(e.isIntersecting));
      });
      this.sight.observe(f);
    }
    this.onResize = () => this.fit();
    f.contentWindow.addEventListener('resize', this.onResize);
    d.addEventListener('mousedown', (e) => this.events.fire('mouse_down', { clientX: e.clientX, clientY: e.clientY }));
    d.addEventListener('contextmenu', (e) => this.contextMenu(e));
    d.addEventListener('pointerdown', (e) => { if (this.menuEl && !this.menuEl.contains(e.target)) this.closeMenu(); }, true);
    this.chartObj.reload().then((ok) => {
      if (this.gone) return;
      this.isReady = true;
      for (const fn of this.readyFns.splice(0)) call(fn);
      if (ok) this.events.fire('chart_loaded');
    });
  }

  fit() {
    const r = this.frame.getBoundingClientRect();
    if (r.width > 0 && r.height > 0) call(() => this.chartObj.lw.resize(Math.floor(r.width), Math.floor(r.height)));
  }

  pal() { return this.theme === 'light' ? LIGHT : DARK; }

  // Theme, then the overrides over it.
  paint() {
    const c = this.chartObj;
    if (!c.lw || !this.doc) return;
    const p = { ...this.pal() };
    const o = this.overrides;
    const bg = o['paneProperties.background'] || p.bg;
    const grid = o['paneProperties.vertGridProperties.color'] || p.grid;
    const text = o['scalesProperties.textColor'] || p.text;
    this.doc.documentElement.classList.toggle('theme-light', this.theme === 'light');
    this.doc.documentElement.style.setProperty('--tvk-bg', bg);
    this.doc.documentElement.style.setProperty('--tvk-text', text);
    c.lw.applyOptions({
      layout: {
        background: { color: bg }, textColor: text, fontSize: Number(o['scalesProperties.fontSize']) || 11,
        // The line between the price pane and a study's pane; the library's own is light.
        panes: { separatorColor: o['paneProperties.separatorColor'] || p.sep, separatorHoverColor: p.sepHover },
      },
      grid: { vertLines: { color: grid }, horzLines: { color: o['paneProperties.horzGridProperties.color'] || p.grid } },
      rightPriceScale: { borderColor: o['scalesProperties.lineColor'] || p.grid },
      timeScale: { borderColor: o['scalesProperties.lineColor'] || p.grid },
    });
    if (c.main) {
      const up = o['mainSeriesProperties.candleStyle.upColor'] || p.up;
      const down = o['mainSeriesProperties.candleStyle.downColor'] || p.down;
      if (c.type === 2) c.main.applyOptions({ color: up });
      else if (c.type === 3) c.main.applyOptions({ lineColor: up, topColor: up + '55', bottomColor: up + '00' });
      else if (c.type === 0) c.main.applyOptions({ upColor: up, downColor: down });
      else {
        c.main.applyOptions({
          upColor: up, downColor: down,
          borderUpColor: o['mainSeriesProperties.candleStyle.borderUpColor'] || up, borderDownColor: o['mainSeriesProperties.candleStyle.borderDownColor'] || down,
          wickUpColor: o['mainSeriesProperties.candleStyle.wickUpColor'] || up, wickDownColor: o['mainSeriesProperties.candleStyle.wickDownColor'] || down,
        });
      }
    }
    if (o['volume.volume.color.0']) p.volDown = o['volume.volume.color.0'];
    for (const s of c.studies.values()) if (s.kind === 'volume' && s.series) c.drawStudy(s);
  }

  resolve() {
    return new Promise((ok, bad) => {
      let done = false;
      call(() => this.feed.resolveSymbol(this.sym, (info) => { if (!done) { done = true; this.info = info; ok(info); } }, (reason) => { if (!done) { done = true; bad(reason); } }));
    });
  }

  loaded(info) {
    // Prices with the market's decimals.
    const scale = Number(info && info.pricescale) || 100;
    const precision = Math.max(0, Math.min(10, Math.round(Math.log10(scale))));
    this.chartObj.priceFormat = { type: 'price', precision, minMove: 1 / 10 ** precision };
    call(() => this.chartObj.main.applyOptions({ priceFormat: this.chartObj.priceFormat }));
    this.showError(false);
    this.doc.querySelector('.tvk-loading').hidden = true;
    this.chartObj.events.data.fire();
    if (!this.feed.subscribeBars) return;
    const id = `${info.ticker || this.sym}_#_${this.res}_#_${++this.subSeq}`;
    this.subId = id;
    call(() => this.feed.subscribeBars(info, this.res, (bar) => { if (this.subId === id && !this.gone) this.chartObj.live(bar); }, id, () => { if (this.subId === id) this.chartObj.reload(); }));
  }

  unsub() {
    if (this.subId && this.feed && this.feed.unsubscribeBars) call(() => this.feed.unsubscribeBars(this.subId));
    this.subId = null;
  }

  failed(reason) {
    this.showError(true, reason);
    this.events.fire('chart_load_failed', String(reason || ''));
  }

  showError(on) {
    if (!this.doc) return;
    this.doc.querySelector('.tvk-error').hidden = !on;
    if (on) this.doc.querySelector('.tvk-loading').hidden = true;
  }

  // A right click on the price pane asks the page's handler, with the time
  // and price under the pointer and the point in the page's coordinates;
  // entries it answers ({text, click} or "-") are shown in the frame.
  contextMenu(e) {
    if (!this.menuFns || !this.menuFns.length) return;
    const c = this.chartObj;
    const rect = this.box.getBoundingClientRect();
    const x = e.clientX - rect.left;
    const y = e.clientY - rect.top;
    const paneH = call(() => c.lw.panes()[0].getHeight()) || 0;
    const paneW = call(() => c.lw.timeScale().width()) || 0;
    if (y < 0 || y > paneH || x < 0 || x > paneW) return;
    e.preventDefault();
    const price = call(() => c.main.coordinateToPrice(y));
    const t = call(() => c.lw.timeScale().coordinateToTime(x));
    const fr = this.frame.getBoundingClientRect();
    const at = { x: fr.left + e.clientX, y: fr.top + e.clientY, clientX: e.clientX, clientY: e.clientY };
    const items = [];
    for (const fn of this.menuFns) {
      const got = call(fn, t == null ? null : Number(t), price == null ? null : Number(price), at);
      if (Array.isArray(got)) items.push(...got);
    }
    if (items.length) this.showMenu(items, e.clientX, e.clientY);
  }
  showMenu(items, x, y) {
    this.closeMenu();
    const d = this.doc;
    const m = d.createElement('div');
    m.className = 'tvk-menu';
    m.setAttribute('role', 'menu');
    m.style.cssText = `position:absolute;left:${x}px;top:${y}px;z-index:7;min-width:140px;background:var(--tvk-bg);border:1px solid var(--tvk-text);padding:4px 0`;
    for (const it of items) {
      if (it === '-' || (it && it.text === '-')) { const hr = d.createElement('hr'); hr.style.cssText = 'border:0;border-top:1px solid var(--tvk-text);opacity:.3;margin:4px 0'; m.appendChild(hr); continue; }
      const b = d.createElement('button');
      b.type = 'button';
      b.setAttribute('role', 'menuitem');
      b.textContent = String((it && it.text) || '');
      b.style.cssText = 'display:block;width:100%;text-align:start;padding:5px 12px;border:0;background:none;color:inherit;font:inherit;cursor:pointer';
      b.addEventListener('click', () => { this.closeMenu(); call(it.click); });
      m.appendChild(b);
    }
    d.querySelector('.chart-container').appendChild(m);
    this.menuEl = m;
  }
  closeMenu() { if (this.menuEl) this.menuEl.remove(); this.menuEl = null; }

  clicked(p) {
    if (this.tool === 'cursor' || !p || !p.point) return;
    const price = this.chartObj.main.coordinateToPrice(p.point.y);
    if (price == null) return;
    const name = this.tool;
    const point = { time: p.time != null ? Number(p.time) : sec(Date.now()), price };
    // Two-point tools take a second click for their other end.
    if (TWO_POINT.has(name) && !this.pending) { this.pending = point; return; }
    const points = this.pending ? [this.pending, point] : [point];
    this.pending = null;
    this.tool = 'cursor';
    this.chartObj.createMultipointShape(points, { shape: name });
  }

  // ---- the published widget calls ----
  onChartReady(fn) { if (this.isReady) later(fn); else this.readyFns.push(fn); }
  headerReady() { return Promise.resolve(); }
  // The layer the trading-line labels sit in, over the price pane; their
  // places follow the scales every frame while any line exists.
  linesLayer() {
    if (!this.lines) {
      this.lines = this.doc.createElement('div');
      this.lines.className = 'tvk-lines';
      this.lines.style.cssText = 'position:absolute;left:0;top:0;right:0;bottom:0;pointer-events:none;z-index:4;direction:ltr;overflow:hidden';
      this.doc.querySelector('.chart-container').appendChild(this.lines);
    }
    if (!this.lineLoop) {
      this.lineLoop = true;
      const step = () => {
        if (this.gone || !this.chartObj.tradeLines.size) { this.lineLoop = false; return; }
        for (const l of this.chartObj.tradeLines) l.place();
        W.requestAnimationFrame(step);
      };
      W.requestAnimationFrame(step);
    }
    return this.lines;
  }
  navigationButtonsVisibility() { return this.watched('nav', 'visibleOnMouseOver'); }
  paneButtonsVisibility() { return this.watched('pane', 'visibleOnMouseOver'); }
  watched(key, initial) {
    this.values = this.values || {};
    if (!this.values[key]) {
      let v = initial; const fns = [];
      this.values[key] = { value: () => v, setValue: (x) => { v = x; for (const f of fns) call(f, x); }, subscribe: (f) => fns.push(f), unsubscribe: (f) => { const i = fns.indexOf(f); if (i >= 0) fns.splice(i, 1); } };
    }
    return this.values[key];
  }
  onContextMenu(fn) { if (typeof fn === 'function') (this.menuFns = this.menuFns || []).push(fn); }
  // The chart as a canvas (the price and time scales with it).
  takeClientScreenshot() { return Promise.resolve(this.chartObj.lw.takeScreenshot()); }
  activeChart() { return this.chartObj; }
  chart() { return this.chartObj; }
  chartsCount() { return 1; }
  setSymbol(sym, res, done) {
    this.sym = String(sym);
    if (res) this.res = String(res);
    this.chartObj.events.symbol.fire();
    this.chartObj.reload().then(() => call(done));
  }
  symbolInterval() { return { symbol: this.sym, interval: this.res }; }
  subscribe(name, fn) { if (!this.events.has(name)) this.events.set(name, []); this.events.get(name).push(fn); }
  unsubscribe(name, fn) { const l = this.events.get(name); if (l) this.events.set(name, l.filter((f) => f !== fn)); }
  getTheme() { return this.theme === 'light' ? 'Light' : 'Dark'; }
  changeTheme(theme) {
    this.theme = String(theme).toLowerCase() === 'light' ? 'light' : 'dark';
    for (const k of Object.keys(this.overrides)) if (/^(paneProperties|scalesProperties|mainSeriesProperties\.candleStyle|volume)/.test(k)) delete this.overrides[k];
    this.paint();
    return Promise.resolve();
  }
  applyOverrides(o) { Object.assign(this.overrides, o || {}); this.paint(); }
  selectLineTool(name) { this.tool = name ? String(name) : 'cursor'; this.pending = null; }
  selectedLineTool() { return this.tool; }
  undoRedoState() { return this.chartObj.undoRedoState(); }
  getStudiesList() { return Object.values(STUDY_NAMES); }
  resize() { this.fit(); }

  // The chart's state: market, resolution, type, studies and the saved shapes.
  save(cb) {
    const c = this.chartObj;
    const state = {
      symbol: this.sym, resolution: this.res, chartType: c.type,
      studies: [...c.studies.values()].map((s) => ({ name: STUDY_NAMES[s.kind], len: s.len, overrides: s.overrides })),
      shapes: [...c.shapes.values()].filter((s) => s.save).map((s) => ({ name: s.name, points: s.points, overrides: s.overrides, text: s.text })),
    };
    call(cb, state);
  }
  load(state) {
    const s = typeof state === 'string' ? JSON.parse(state) : state;
    if (!s || typeof s !== 'object') return;
    const c = this.chartObj;
    for (const st of [...c.studies.values()]) c.removeEntity(st.id);
    c.removeAllShapes();
    if (Number.isFinite(s.chartType)) c.setChartType(s.chartType);
    for (const st of s.studies || []) c.createStudy(st.name, false, false, [st.len], st.overrides).catch(() => {});
    for (const sh of s.shapes || []) c.createMultipointShape(sh.points, { shape: sh.name, overrides: sh.overrides, text: sh.text });
    const changed = (s.symbol && s.symbol !== this.sym) || (s.resolution && String(s.resolution) !== this.res);
    if (s.symbol) this.sym = String(s.symbol);
    if (s.resolution && String(s.resolution) !== this.res) { this.res = String(s.resolution); c.events.interval.fire(this.res, {}); }
    if (changed) c.reload().then((ok) => ok && this.events.fire('chart_loaded'));
    else later(() => this.events.fire('chart_loaded'));
  }
  getSavedCharts(cb) {
    if (!this.adapter) return call(cb, []);
    this.adapter.getAllCharts().then((l) => call(cb, l || []), () => call(cb, []));
  }
  loadChartFromServer(info) {
    if (!this.adapter || !info) return;
    this.adapter.getChartContent(info.id).then((content) => {
      this.chartName = info.name;
      this.chartId = info.id;
      const parsed = typeof content === 'string' ? JSON.parse(content) : content;
      this.load(parsed && parsed.content ? parsed.content : parsed);
    }, () => {});
  }
  saveChartToServer(onDone, onFail, opts) {
    if (!this.adapter) return call(onFail);
    this.save((state) => {
      const rec = { name: (opts && opts.chartName) || this.chartName || this.sym, content: JSON.stringify(state), symbol: this.sym, resolution: this.res };
      if (this.chartId != null && !(opts && opts.defaultChartName)) rec.id = this.chartId;
      this.adapter.saveChart(rec).then((id) => { this.chartId = id; this.chartName = rec.name; call(onDone, id); }, (e) => call(onFail, e));
    });
  }
  // A list of the saved layouts; names are shown as text.
  showLoadChartDialog() {
    this.getSavedCharts((list) => {
      const d = this.dialog(tr('chart.loadLayout', 'Load chart layout'));
      const ul = this.doc.createElement('ul');
      if (!list.length) ul.textContent = tr('chart.noLayouts', 'No saved chart layouts');
      for (const c of list) {
        const li = this.doc.createElement('li');
        li.textContent = String(c.name);
        li.addEventListener('click', () => { d.remove(); this.loadChartFromServer(c); });
        ul.appendChild(li);
      }
      d.appendChild(ul);
    });
  }
  showSaveAsChartDialog() {
    const d = this.dialog(tr('chart.saveLayoutAs', 'Save chart layout as'));
    const input = this.doc.createElement('input');
    input.value = this.chartName || this.sym;
    const ok = this.doc.createElement('button');
    ok.type = 'button';
    ok.textContent = tr('action.save', 'Save');
    ok.addEventListener('click', () => { const name = input.value.trim(); if (!name) return; d.remove(); this.chartId = null; this.saveChartToServer(null, null, { chartName: name }); });
    d.append(input, ok);
  }
  dialog(title) {
    const d = this.doc.createElement('div');
    d.className = 'tvk-dialog';
    const h = this.doc.createElement('div');
    h.textContent = title;
    const x = this.doc.createElement('button');
    x.type = 'button';
    x.textContent = tr('action.close', 'Close');
    x.addEventListener('click', () => d.remove());
    d.append(h, x);
    this.doc.querySelector('.chart-container').appendChild(d);
    return d;
  }
  remove() {
    if (this.gone) return;
    this.gone = true;
    this.unsub();
    W.clearTimeout(this.chartObj.retryTimer);
    W.clearTimeout(this.saveTimer);
    this.chartObj.gen++;
    call(() => this.frame.contentWindow.removeEventListener('resize', this.onResize));
    call(() => this.sight.disconnect());
    call(() => this.chartObj.lw.remove());
    this.frame.remove();
  }
}

W.TradingView = W.TradingView || {};
W.TradingView.widget = Widget;
W.TradingView.version = () => 'veltra-chartkit 1';
