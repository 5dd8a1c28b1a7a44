// Chart cells: one chart widget of the data layer (OX.TVChart) behind a veil
// while it starts, watched so a chart that stops drawing is mounted again,
// kept in the terminal's colours and timeframe, and carrying the on-chart
// trading (drag-to-order from the B and S chips, plan lines).
import { tr } from '../../core/i18n.js';
import {
  VEIL, veilStep, markSize, healthStep, frameLooksHealthy, HEALTH, tfReconcile, tfFromWidget, tfRes, isTf,
  tfStorageLabel, tfFromLabel, tfKey, chartOverrides, DRAG, priceAt, ghostFits, dragOutcome, pct, axisInset, chipsFit,
} from './rules.js';
import { dragGesture, onFrame } from './gesture.js';

export const DRAW_TOOLS = ['trend', 'hline', 'rect', 'fib', 'text'];
export const INDICATORS = ['ema20', 'ema50', 'sma200', 'bb', 'vwap', 'vol', 'rsi', 'macd'];
const OWN_STUDIES = { bb: 'Bollinger Bands', vwap: 'VWAP', vol: 'Volume' };

// A call that may throw (a chart or a page not there yet): undefined instead.
export const guard = (fn, ...a) => {
  try {
    return typeof fn === 'function' ? fn(...a) : undefined;
  } catch {
    return undefined;
  }
};

// The page the cells live in; tests give their own.
export const env = {
  win: typeof window !== 'undefined' ? window : null,
  now: () => Date.now(),
  // The order check every chart order goes through.
  send: (intent) => {
    const O = env.win && env.win.OX;
    const ui = O && O.ui;
    if (!ui) return Promise.resolve({ ok: false });
    if (intent.type === 'market') return Promise.resolve(ui.trade(intent.sym, intent.side, intent.size));
    return Promise.resolve(ui.pend(intent.sym, intent.side, intent.size, intent.price));
  },
  toast: () => {},
  // The terminal's settings, a change to them, whether typed numbers use a
  // decimal comma, and the trade redraw counter.
  settings: () => ({}),
  updateSettings: () => {},
  comma: () => false,
  bumpTrade: () => {},
};
export const OX = () => (env.win && env.win.OX) || null;
const TVClass = () => {
  const w = env.win;
  return (w && w.OX && w.OX.TVChart) || (w && w.VLT_CHART && w.VLT_CHART.TVChart) || null;
};
const store = {
  get: (k) => guard(() => env.win.localStorage.getItem(k)) ?? null,
  set: (k, v) => guard(() => env.win.localStorage.setItem(k, v)),
};
const ridOf = (sym) => {
  const O = OX();
  const v = O && O.sym ? O.sym[sym] : null;
  const m = v && guard(() => O.market(v));
  return (m && (m._rid || m.id)) || (v && v.rid) || sym;
};
export const storedTf = (sym) => tfFromLabel(store.get(tfKey(ridOf(sym))));
export const storeTf = (sym, tf) => {
  const l = tfStorageLabel(tf);
  if (l) store.set(tfKey(ridOf(sym)), l);
};
const signedIn = () => !!guard(() => env.win.VLT_HTTP.session.isAuthed);

// The terminal's colours: the published theme, else the page's attribute.
export function themeNow() {
  const T = env.win && env.win.__vltProTheme;
  const theme = (T && T.theme) || guard(() => env.win.document.documentElement.getAttribute('data-theme')) || 'dark';
  const candles = (T && T.candles) || guard(() => env.win.document.documentElement.getAttribute('data-candles')) || 'classic';
  return { theme: theme === 'light' ? 'light' : 'dark', candles };
}
const baseColors = () => guard(() => env.win.VLT_CHART.proColors()) || {};
// The chart's background in the terminal's theme now: the veil over a loading chart wears it.
const paneColor = (theme, candles) => chartOverrides(baseColors(), theme, candles)['paneProperties.background'] || (theme === 'light' ? '#FFFFFF' : '#0B0E11');

const registry = new Map();
const liveSet = () => {
  const w = env.win;
  if (!w) return new Set();
  if (!(w.__vltProCells instanceof Set)) w.__vltProCells = new Set();
  return w.__vltProCells;
};

export class ChartCell {
  constructor(sym, tf = 'M15', compact = false) {
    const doc = env.win.document;
    this.sym = sym;
    this.tf = isTf(tf) ? tf : 'M15';
    this.compact = !!compact;
    this.host = doc.createElement('div');
    this.host.className = 'chartcell';
    this.cx = doc.createElement('div');
    this.cx.className = 'cx-wrap';
    this.host.appendChild(this.cx);
    this.tv = null;
    this.cid = '';
    this.dead = false;
    this.size = null;
    this.vol = '';
    this.focus = false;
    this.draw = false;
    this.tool = null;
    this.tfAuth = false;
    this.onChange = null;
    this.onCross = null;
    this.onRemount = null;
    this.planLines = new Map();
    this.planSpec = null;
    this.planHidden = false;
    this.ghost = null;
    this.mountedAt = 0;
    this.tvReadyAt = null;
    this.tfSetAt = null;
    this.blankSince = null;
    this.seenFrame = null;
    this.seenWin = null;
    this.colored = null;
    this.volFor = null;
    this.volMode = null;
    this.loadHooked = new WeakSet();
    this.themeKey = '';
    this.veil = null;
    this.remounts = 0;
    this.timers = new Set();
    liveSet().add(this);
    this.mount();
    const w = env.win;
    if (typeof w.ResizeObserver === 'function') {
      const fit = onFrame(() => this.resize(), w);
      this.ro = new w.ResizeObserver(() => fit());
      this.ro.observe(this.host);
    }
    this.later(1500, () => this.resize());
    this.later(4000, () => this.resize());
    this.health = w.setInterval(() => this.ensure(false), HEALTH.everyMs);
  }
  later(ms, fn) {
    const t = env.win.setTimeout(() => {
      this.timers.delete(t);
      if (!this.dead) guard(fn);
    }, ms);
    this.timers.add(t);
    return t;
  }
  widget() {
    return guard(() => (this.tv && this.tv.ready && this.tv.api ? this.tv.api.widget() : null)) || null;
  }
  chart() {
    return guard(() => this.widget().activeChart()) || null;
  }

  mount() {
    const TV = TVClass();
    const device = guard(() => env.win.__vltProDevice) || 'desk';
    this.cx.replaceChildren();
    const inner = env.win.document.createElement('div');
    inner.className = 'cx';
    this.cx.appendChild(inner);
    this.inner = inner;
    this.tv = null;
    if (TV) {
      try {
        this.tv = new TV(inner, {
          sym: this.sym, tf: this.tf, compact: this.compact, phone: /^phone/.test(device), noLeft: this.compact, oneClick: false,
          onChange: (state) => this.widgetChanged(state),
          onTrade: (sym, side, size) => this.quick(sym, side, size),
        });
      } catch (e) {
        console.error('chart mount failed', e);
        this.tv = null;
      }
    }
    this.mountedAt = env.now();
    this.tvReadyAt = null;
    this.seenFrame = null;
    this.seenWin = null;
    this.blankSince = null;
    this.colored = null;
    this.volFor = null;
    this.veilOn();
  }

  // ---- veil ----
  veilOn() {
    this.veilOff(true);
    this.readyWidget = null;
    this.readyAt = null;
    this.loadedAt = null;
    if (this.dead) return;
    const doc = env.win.document;
    const v = doc.createElement('div');
    v.className = 'cx-veil';
    this.cx.appendChild(v);
    this.veil = v;
    this.veilTint();
    this.veilSince = env.now();
    this.later(VEIL.markMs, () => {
      if (this.veil !== v) return;
      const mark = doc.createElement('div');
      mark.className = 'qop';
      mark.setAttribute('role', 'status');
      mark.setAttribute('aria-label', tr('chart.loadingMark', 'Loading chart'));
      mark.style.setProperty('--qop-size', markSize(this.cx.clientWidth || 0) + 'px');
      v.appendChild(mark);
    });
    this.veilTimer = env.win.setInterval(() => this.veilCheck(), 60);
  }
  // A theme switch while the chart loads recolours the veil too.
  veilTint() {
    const { theme, candles } = themeNow();
    const key = theme + '|' + candles;
    if (!this.veil || this.veil.__tint === key) return;
    this.veil.__tint = key;
    this.veil.style.background = paneColor(theme, candles);
  }
  veilCheck() {
    if (!this.veil || this.dead) return this.veilOff();
    this.veilTint();
    const w = this.widget();
    if (w && this.readyWidget !== w) {
      this.readyWidget = w;
      this.readyAt = env.now();
      this.hookLoad(w);
    }
    const res = guard(() => w.activeChart().resolution());
    const step = veilStep({ now: env.now(), since: this.veilSince, readyAt: this.readyAt, loadedAt: this.loadedAt, chartRes: res, tf: this.tf, signedIn: signedIn() });
    if (step === 'off') this.veilOff();
  }
  hookLoad(w) {
    if (this.loadHooked.has(w)) return;
    this.loadHooked.add(w);
    guard(() => w.subscribe('chart_loaded', () => {
      // The cell that owns this widget now records the load.
      for (const c of liveSet()) if (c.widget() === w) c.loadedAt = env.now();
      this.later(1500, () => this.syncColors(w, false, true));
    }));
  }
  veilOff(now = false) {
    if (this.veilTimer) env.win.clearInterval(this.veilTimer);
    this.veilTimer = 0;
    const v = this.veil;
    this.veil = null;
    if (!v) return;
    if (!now && v.querySelector('.qop')) {
      v.classList.add('qop-done');
      v.style.transition = 'opacity 150ms';
      v.style.opacity = '0';
      env.win.setTimeout(() => v.remove(), 160);
    } else v.remove();
  }

  // ---- health ----
  // {healthy, lost}: lost when the frame's window was replaced after it drew.
  frameHealth() {
    try {
      const iframe = this.cx.querySelector('iframe');
      if (!iframe) return { healthy: false, lost: false };
      if (iframe !== this.seenFrame) {
        this.seenFrame = iframe;
        this.seenWin = null;
        // Moved in the page, the frame loads an empty document: check at once.
        iframe.addEventListener('load', () => {
          if (!this.dead && iframe === this.seenFrame && this.seenWin && iframe.contentWindow !== this.seenWin) this.ensure(false);
        });
      }
      const win = iframe.contentWindow;
      const lost = !!this.seenWin && win !== this.seenWin;
      const d = iframe.contentDocument;
      const loaded = !!d && d.readyState === 'complete';
      const canvas = !!d && !!d.querySelector('canvas');
      const ok = frameLooksHealthy({ iframe, win, seenWin: this.seenWin, loaded, canvas });
      if (ok && canvas && !this.seenWin) this.seenWin = win;
      return { healthy: ok, lost };
    } catch {
      return { healthy: true, lost: false };
    }
  }
  ensure(force) {
    guard(() => this.syncAxis());
    if (this.dead || !this.tv) return;
    // A widget still waiting in the data layer's mount queue has no frame yet:
    // that is not a blank chart, and remounting it would only queue it again.
    const started = !!guard(() => this.tv.api);
    if (started && this.host.isConnected && this.host.getBoundingClientRect().width > 0) {
      const h = healthStep({ ...this.frameHealth(), now: env.now(), blankSince: this.blankSince, mountedAt: this.mountedAt });
      this.blankSince = h.blankSince;
      if (h.remount) return this.remount();
    }
    const w = this.widget();
    if (!w) return;
    this.syncColors(w, force);
    guard(() => this.tv.setSize && this.tv.setSize(this.sizeNow()));
    this.applyVolume(w, force);
    this.watchCross(w);
    const res = guard(() => w.activeChart().resolution());
    const r = tfReconcile({ chartRes: res, tf: this.tf, now: env.now(), setAt: this.tfSetAt, mountedAt: this.mountedAt, readyAt: this.tvReadyAt, tfAuth: this.tfAuth });
    if (r && r.push) guard(() => w.activeChart().setResolution(tfRes(this.tf)));
    else if (r && r.adopt) {
      this.tf = r.adopt;
      guard(this.onChange, this);
    }
  }
  remount() {
    if (this.dead) return;
    guard(() => this.tv && this.tv.destroy());
    this.planLines.clear();
    this.remounts++;
    this.mount();
    guard(() => env.win.VLT_CRUMB && env.win.VLT_CRUMB('pro.chart-remount', { sym: this.sym, tf: this.tf }));
    this.later(1500, () => {
      this.ensure(false);
      guard(this.onRemount, this);
    });
  }
  widgetChanged(state) {
    if (this.dead || !state || state !== this.tv) return;
    if (state.ready) {
      if (this.tvReadyAt == null) this.tvReadyAt = env.now();
      this.ensure(false);
      guard(() => env.win.__vltProMa && env.win.__vltProMa.attach(this));
    }
    const res = tfRes(state.tf);
    const r = tfFromWidget({ chartRes: res, tf: this.tf, now: env.now(), setAt: this.tfSetAt, mountedAt: this.mountedAt, readyAt: this.tvReadyAt, tfAuth: this.tfAuth });
    if (r && r.push) env.win.setTimeout(() => guard(() => this.tv.set({ tf: this.tf })), 0);
    else if (r && r.adopt) {
      this.tf = r.adopt;
      storeTf(this.sym, this.tf);
      guard(this.onChange, this);
    }
  }

  // ---- colours and volume ----
  syncColors(w, force, diffOnly = false) {
    const { theme, candles } = themeNow();
    const key = theme + '|' + candles;
    const fresh = this.colored !== w;
    if (!force && !fresh && key === this.themeKey && !diffOnly) return;
    const base = baseColors();
    const set = chartOverrides(base, theme, candles, force || fresh || diffOnly);
    this.colored = w;
    this.themeKey = key;
    if (Object.keys(set).length) guard(() => w.applyOverrides(set));
  }
  applyVolume(w, force) {
    if (!this.vol) return;
    if (!force && this.volFor === w && this.volMode === this.vol) return;
    this.volFor = w;
    this.volMode = this.vol;
    const c = guard(() => w.activeChart());
    if (!c) return;
    // The volume study is found and created by its fixed name; translated
    // texts are only shown.
    const study = (guard(() => c.getAllStudies()) || []).find((s) => String(s.name).toLowerCase() === 'volume');
    if (this.vol === 'off') {
      if (study) guard(() => c.removeEntity(study.id));
      return;
    }
    if (!study) {
      if (!force) return;
      guard(() => c.createStudy('Volume', false, false));
      this.later(500, () => this.applyVolume(w, true));
      return;
    }
    const panes = guard(() => c.getPanes()) || [];
    if (panes.length === 1) {
      guard(() => c.getStudyById(study.id).unmergeDown());
      this.later(450, () => this.sizeVolume(c));
    } else this.sizeVolume(c);
  }
  sizeVolume(c) {
    const panes = guard(() => c.getPanes()) || [];
    if (panes.length !== 2) return;
    const total = (guard(() => panes[0].getHeight()) || 0) + (guard(() => panes[1].getHeight()) || 0);
    const vh = Math.max(34, Math.round(total * 0.15));
    guard(() => panes[1].setHeight(vh));
    guard(() => panes[0].setHeight(total - vh));
  }
  watchCross(w) {
    if (!this.onCross || this.crossFor === w) return;
    this.crossFor = w;
    guard(() => w.activeChart().crossHairMoved().subscribe(null, (p) => guard(this.onCross, p && p.time != null ? p.time : null)));
  }
  showCross(time) {
    let line = this.inner && this.inner.querySelector('.mc-xline');
    const hide = () => line && (line.style.display = 'none');
    try {
      const c = this.chart();
      const ts = c.getTimeScale();
      if (time == null) return hide();
      const x = ts.timeToCoordinate(time);
      if (!(x >= 0)) return hide();
      if (!line) {
        line = env.win.document.createElement('div');
        line.className = 'mc-xline';
        this.inner.appendChild(line);
      }
      line.style.display = '';
      line.style.left = Math.round(x) + 'px';
    } catch {
      hide();
    }
  }

  // ---- market, timeframe, size ----
  set({ sym, tf, keepTf } = {}) {
    let changed = false;
    const next = {};
    if (sym && sym !== this.sym) {
      this.sym = sym;
      const kept = keepTf ? null : storedTf(sym);
      if (kept) this.tf = kept;
      next.sym = sym;
      next.tf = this.tf;
      this.volFor = null;
      this.veilOn();
      changed = true;
    }
    if (tf && isTf(tf) && tf !== this.tf) {
      this.tf = tf;
      this.tfSetAt = env.now();
      next.tf = tf;
      storeTf(this.sym, tf);
      changed = true;
    }
    if (!changed) return;
    guard(() => this.tv.set(next));
    guard(this.onChange, this);
  }
  sizeNow() {
    if (this.size > 0) return this.size;
    return Number(guard(() => OX().Trade.sizeFor(this.sym))) || 0;
  }
  resize() {
    guard(() => this.tv.resize());
    this.syncAxis();
  }
  // Writes the price axis inset on the chart's parent ("--axin") and moves the
  // chips there to the left side when they do not fit beside the axis.
  syncAxis() {
    const parent = this.host.parentElement;
    if (this.dead || !parent) return;
    const pr = parent.getBoundingClientRect();
    const hr = this.host.getBoundingClientRect();
    const axisW = guard(() => this.chart().getPanes()[0].getRightPriceScales()[0].getWidth());
    const inset = axisInset({ axisW, parentRight: pr.right, hostRight: hr.right });
    if (this.axin !== inset || parent.style.getPropertyValue('--axin') !== inset + 'px') {
      this.axin = inset;
      parent.style.setProperty('--axin', inset + 'px');
    }
    const chips = parent.querySelector(':scope > .dragchips');
    const fits = !chips || chipsFit({ chipsW: chips.getBoundingClientRect().width, parentW: pr.width, inset });
    if (fits) parent.removeAttribute('data-stripleft');
    else parent.setAttribute('data-stripleft', '');
  }

  // ---- drawings and indicators ----
  // Charts other than the desktop's full ones use the widget's own drawing toolbar.
  get libDraw() {
    const device = guard(() => env.win.__vltProDevice) || 'desk';
    return device !== 'desk' && !this.compact;
  }
  toggleLibDraw() {
    guard(() => this.tv.api.action('drawingToolbarAction'));
  }
  // A second pick of the chosen tool puts the pointer back.
  setTool(tool) {
    this.tool = tool && tool !== this.tool && DRAW_TOOLS.includes(tool) ? tool : null;
    guard(() => (this.tv.tool = this.tool));
    return this.tool;
  }
  clearDrawings() {
    guard(() => this.tv.clearDrawings());
    this.setTool(null);
  }
  // Indicators by key: the widget's own keys, else a study found and created
  // by its fixed name.
  indOn(key) {
    if (OWN_STUDIES[key]) {
      const name = OWN_STUDIES[key].toLowerCase();
      return (guard(() => this.chart().getAllStudies()) || []).some((st) => String(st.name).toLowerCase() === name);
    }
    return !!guard(() => this.tv.ind.has(key));
  }
  toggleInd(key) {
    if (!OWN_STUDIES[key]) return guard(() => this.tv.toggleInd(key));
    const c = this.chart();
    // Said, not dropped: the trader's pick would otherwise do nothing.
    if (!c) return guard(env.toast, tr('chart.maLoading', 'The chart is still loading.'));
    const name = OWN_STUDIES[key];
    const has = (guard(() => c.getAllStudies()) || []).find((st) => String(st.name).toLowerCase() === name.toLowerCase());
    if (has) guard(() => c.removeEntity(has.id));
    else guard(() => c.createStudy(name, false, false));
    if (key === 'vol') this.vol = has ? 'off' : this.vol === 'off' ? 'small' : this.vol;
  }
  setPlanLines(lines, onMove) {
    this.planSpec = lines && lines.length ? { lines, onMove } : null;
    const c = this.chart();
    const want = this.planHidden || !this.planSpec ? [] : this.planSpec.lines;
    if (!c || typeof c.createOrderLine !== 'function') {
      if (want.length && (this.planTries = (this.planTries || 0) + 1) <= 12) this.later(800, () => this.setPlanLines(this.planSpec ? this.planSpec.lines : [], onMove));
      return;
    }
    this.planTries = 0;
    const keys = new Set(want.map((l) => l.key));
    for (const [k, line] of this.planLines) if (!keys.has(k)) (guard(() => line.remove()), this.planLines.delete(k));
    for (const l of want) {
      if (!(l.price > 0)) continue;
      let line = this.planLines.get(l.key);
      if (!line) {
        line = guard(() => c.createOrderLine());
        if (!line) continue;
        guard(() => line.setEditable(true));
        guard(() => line.setCancellable(false));
        guard(() => line.setLineLength(65));
        guard(() => line.setLineStyle(2));
        guard(() => line.setLineWidth(1));
        guard(() => line.setQuantity(''));
        guard(() => line.onMove(() => guard(onMove, l.key, line.getPrice())));
        this.planLines.set(l.key, line);
      }
      if (Math.abs((guard(() => line.getPrice()) || 0) - l.price) > 1e-12) guard(() => line.setPrice(l.price));
      for (const [fn, v] of [['setText', l.text], ['setLineColor', l.color], ['setBodyBorderColor', l.color], ['setBodyTextColor', l.color], ['setBodyBackgroundColor', 'rgba(10,12,16,.85)'], ['setQuantityBackgroundColor', 'rgba(0,0,0,0)'], ['setQuantityBorderColor', 'rgba(0,0,0,0)']]) guard(() => line[fn](v));
    }
  }
  hidePlan(hidden) {
    this.planHidden = !!hidden;
    this.setPlanLines(this.planSpec ? this.planSpec.lines : [], this.planSpec && this.planSpec.onMove);
  }

  // ---- on-chart trading ----
  // A market order from a chip tap or the widget's own buttons, through the
  // one order check.
  quick(sym, side, size) {
    return env.send({ sym: sym || this.sym, side: side > 0 ? 1 : -1, size: size > 0 ? size : this.sizeNow(), type: 'market' });
  }
  priceAtY(y) {
    const c = this.chart();
    const pane = guard(() => c.getPanes()[0]);
    const scale = guard(() => pane.getMainSourcePriceScale());
    if (!scale || guard(() => scale.getMode()) !== 0) {
      if (!this.scaleToastShown) {
        this.scaleToastShown = true;
        guard(() => env.toast(tr('chart.dragToOrderNeeds', 'Drag-to-order needs the normal price scale (not log / % / indexed)'), 'down'));
      }
      return null;
    }
    const r = guard(() => scale.getVisiblePriceRange());
    if (!r) return null;
    return priceAt(y, this.inner.clientHeight || this.inner.getBoundingClientRect().height, { top: Math.max(r.from, r.to), bottom: Math.min(r.from, r.to) });
  }
  ghostText(side, price) {
    const O = OX();
    const T = O && O.Trade;
    const v = O && O.sym ? O.sym[this.sym] : null;
    const kind = guard(() => T.kindAt(this.sym, side, price)) === 'limit' ? 'limit' : 'stop';
    const sd = v && v.lot ? 2 : v && Number.isInteger(v.sizeDec) ? v.sizeDec : 3;
    const d = v && Number.isInteger(v.d) ? v.d : 2;
    const last = Number(guard(() => O.px(v))) || 0;
    const p = pct(price, last);
    const head = (side > 0 ? tr('chart.buy', 'BUY') : tr('chart.sell', 'SELL')) + ' ' + (kind === 'limit' ? 'LIMIT' : 'STOP');
    return { kind, text: `${head} ${this.sizeNow().toFixed(sd)} @ ${price.toFixed(d)}` + (p == null ? '' : ` (${p >= 0 ? '+' : ''}${p.toFixed(2)} %)`) };
  }
  startDrag(side, ev, chip) {
    const dragOn = guard(() => env.win.__vltProSettings && env.win.__vltProSettings().dragOrder) !== false;
    let moved = false;
    const paint = onFrame(() => this.paintGhost(), env.win);
    const clear = () => {
      this.ghost = null;
      const g = this.inner && this.inner.querySelector('.dragghost');
      if (g) g.remove();
      if (chip) chip.classList.remove('lifting');
    };
    if (chip) chip.classList.add('lifting');
    return dragGesture(ev.currentTarget || chip || this.host, ev, {
      longPress: ev.pointerType === 'touch',
      threshold: DRAG.threshold,
      win: env.win,
      onMove: (e, dx, dy) => {
        if (Math.abs(dx) + Math.abs(dy) <= DRAG.threshold) return;
        moved = true;
        const box = this.inner.getBoundingClientRect();
        const x = e.clientX - box.left;
        const y = e.clientY - box.top;
        const price = dragOn && ghostFits(x, y, box.width, box.height) ? this.priceAtY(y) : null;
        if (price == null) {
          this.ghost = null;
          paint();
          return;
        }
        const rounded = Number(guard(() => OX().Trade.roundOrderPx(this.sym, side, price))) || price;
        this.ghost = { side, y, price: rounded };
        paint();
      },
      onEnd: (committed) => {
        const g = this.ghost;
        const out = dragOutcome({ committed, moved, ghost: g });
        clear();
        if (out === 'market') this.quick(this.sym, side, this.sizeNow());
        else if (out === 'order') env.send({ sym: this.sym, side, size: this.sizeNow(), type: this.ghostText(side, g.price).kind, price: g.price });
      },
      onCancelPress: () => {
        clear();
        this.quick(this.sym, side, this.sizeNow());
      },
    });
  }
  paintGhost() {
    let el = this.inner && this.inner.querySelector('.dragghost');
    if (!this.ghost) {
      if (el) el.remove();
      return;
    }
    if (!el) {
      el = env.win.document.createElement('div');
      this.inner.appendChild(el);
      el.innerHTML = '<span class="dg-t"></span><span class="dg-h"></span>';
    }
    const g = this.ghost;
    el.className = 'dragghost ' + (g.side > 0 ? 'b' : 's');
    el.style.top = Math.round(g.y) + 'px';
    el.querySelector('.dg-t').textContent = this.ghostText(g.side, g.price).text;
    const desk = (guard(() => env.win.__vltProDevice) || 'desk') === 'desk';
    el.querySelector('.dg-h').textContent = desk ? tr('chart.dragHintDesk', 'Release = check & place · Esc cancels') : tr('chart.dragHintTouch', 'Release = check & place · off the chart cancels');
  }

  destroy() {
    if (this.dead) return;
    this.dead = true;
    this.veilOff(true);
    liveSet().delete(this);
    env.win.clearInterval(this.health);
    for (const t of this.timers) env.win.clearTimeout(t);
    guard(() => this.ro.disconnect());
    guard(() => this.tv && this.tv.destroy());
    this.tv = null;
    this.host.remove();
  }
}

// ---- registry ----
export function cellFor(id, sym, tf = 'M15', compact = false) {
  let c = registry.get(id);
  if (c && !c.dead) {
    if (sym && c.sym !== sym) c.set({ sym });
    return c;
  }
  c = new ChartCell(sym, tf, compact);
  c.cid = id;
  if (staleNow) c.host.classList.add('stale');
  registry.set(id, c);
  return c;
}
// While the terminal is offline or the market stream is down every chart
// says so: its last bars are not live.
let staleNow = false;
export function markStale(on) {
  staleNow = !!on;
  for (const c of liveCells()) c.host.classList.toggle('stale', staleNow);
}
export function dropCell(id) {
  const c = registry.get(id);
  registry.delete(id);
  if (c) c.destroy();
}
export const liveCells = () => [...registry.values()].filter((c) => !c.dead);
export const cellById = (id) => {
  const c = registry.get(id);
  return c && !c.dead ? c : null;
};
