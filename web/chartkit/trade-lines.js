// Order lines and position lines: the chart library's fluent line objects
// (every setter returns the line), drawn as a price line on the main series
// with a label plate in the frame (text, quantity, buttons). An editable
// order line is dragged by its plate; the move is reported on release.
import { LineStyle } from 'lightweight-charts';

const W = window;
const call = (fn, ...a) => { try { return typeof fn === 'function' ? fn(...a) : undefined; } catch { return undefined; } };
const STYLES = { 0: LineStyle.Solid, 1: LineStyle.Dotted, 2: LineStyle.Dashed, 3: LineStyle.LargeDashed };

// Property setters shared by both kinds; each has its getter (getX).
const COMMON = [
  'price', 'text', 'quantity', 'tooltip', 'extendLeft', 'lineLength', 'lineStyle', 'lineWidth', 'lineColor',
  'bodyBorderColor', 'bodyBackgroundColor', 'bodyTextColor', 'bodyFont', 'quantityFont', 'quantityBackgroundColor',
  'quantityBorderColor', 'quantityTextColor',
];
const ORDER = ['editable', 'cancellable', 'modifyTooltip', 'cancelTooltip', 'cancelButtonBorderColor', 'cancelButtonBackgroundColor', 'cancelButtonIconColor'];
const POSITION = [
  'protectTooltip', 'closeTooltip', 'reverseTooltip', 'reverseButtonBorderColor', 'reverseButtonBackgroundColor', 'reverseButtonIconColor',
  'closeButtonBorderColor', 'closeButtonBackgroundColor', 'closeButtonIconColor',
];
const DEFAULTS = {
  price: 0, text: '', quantity: '', tooltip: '', extendLeft: true, lineLength: 100, lineStyle: 2, lineWidth: 1, lineColor: '#8B95A3',
  bodyBorderColor: '#8B95A3', bodyBackgroundColor: '#1E2329', bodyTextColor: '#FFFFFF', bodyFont: 'bold 12px sans-serif',
  quantityFont: 'bold 12px sans-serif', quantityBackgroundColor: '#1E2329', quantityBorderColor: '#8B95A3', quantityTextColor: '#FFFFFF',
  editable: true, cancellable: true, modifyTooltip: '', cancelTooltip: '', protectTooltip: '', closeTooltip: '', reverseTooltip: '',
};
const cap = (s) => s[0].toUpperCase() + s.slice(1);
// Plates are written only where a value changed: a write restyles and repaints the plate.
const set = (el, k, v) => { if (el[k] !== v) el[k] = v; };
const css = (el, text) => { if (el.tvkCss !== text) { el.style.cssText = text; el.tvkCss = text; } };

export class TradeLine {
  constructor(chart, kind) {
    this.chart = chart;
    this.kind = kind;
    this.p = { ...DEFAULTS, extendLeft: kind === 'position' };
    this.cb = { move: [], moving: [], modify: [], cancel: [], close: [], reverse: [] };
    this.gone = false;
    this.line = null;
    this.el = null;
    for (const name of [...COMMON, ...(kind === 'order' ? ORDER : POSITION)]) {
      this['set' + cap(name)] = (v) => { this.p[name] = name === 'price' ? Number(v) : v; this.draw(); return this; };
      this['get' + cap(name)] = () => this.p[name];
    }
    this.getPrice = () => this.currentPrice();
    chart.tradeLines.add(this);
    this.draw();
  }
  // Events: onMove(data?, fn) and the others take an optional data argument first.
  on(name, a, b) { const fn = typeof a === 'function' ? a : b; const data = typeof a === 'function' ? undefined : a; if (typeof fn === 'function') this.cb[name].push([fn, data]); return this; }
  onMove(a, b) { return this.on('move', a, b); }
  onMoving(a, b) { return this.on('moving', a, b); }
  onModify(a, b) { return this.on('modify', a, b); }
  onCancel(a, b) { return this.on('cancel', a, b); }
  onClose(a, b) { return this.on('close', a, b); }
  onReverse(a, b) { return this.on('reverse', a, b); }
  fire(name) { for (const [fn, data] of this.cb[name]) call(fn, data); }
  remove() {
    if (this.gone) return;
    this.gone = true;
    this.chart.tradeLines.delete(this);
    if (this.line) call(() => this.chart.main.removePriceLine(this.line));
    this.line = null;
    if (this.el) this.el.remove();
    this.el = null;
  }

  // ---- drawing ----
  // Setters come in chains: the line is drawn once after the chain.
  draw() {
    if (this.pending) return;
    this.pending = true;
    W.queueMicrotask(() => { this.pending = false; this.render(); });
  }
  render() {
    const c = this.chart;
    if (this.gone || !c.main) return;
    const p = this.p;
    const opts = { price: p.price, color: p.lineColor, lineWidth: Math.max(1, Number(p.lineWidth) || 1), lineStyle: STYLES[p.lineStyle] ?? LineStyle.Dashed, axisLabelVisible: p.price > 0, title: '' };
    if (this.line && this.line.__series !== c.main) this.line = null;
    // Setters called again with the values the line has draw nothing: each
    // change of a price line draws its whole chart again.
    const key = JSON.stringify(opts);
    if (this.line) { if (key !== this.drawn) { call(() => this.line.applyOptions(opts)); this.drawn = key; } } else if (p.price > 0) {
      this.line = call(() => c.main.createPriceLine(opts));
      if (this.line) { this.line.__series = c.main; this.drawn = key; }
    }
    this.plate();
    this.chart.layoutLines();
  }
  plate() {
    const doc = this.chart.layer && this.chart.layer.ownerDocument;
    if (!doc) return;
    const p = this.p;
    if (!this.el) {
      this.el = doc.createElement('div');
      this.el.className = 'tvk-tline tvk-tline-' + this.kind;
      this.el.innerHTML = '<span class="tvk-tl-body"></span><span class="tvk-tl-qty"></span>';
      this.chart.layer.appendChild(this.el);
      this.grab();
    }
    const el = this.el;
    set(el, 'title', p.tooltip || '');
    const body = el.querySelector('.tvk-tl-body');
    set(body, 'textContent', String(p.text ?? ''));
    set(body, 'hidden', !p.text);
    css(body, `font:${p.bodyFont};color:${p.bodyTextColor};background:${p.bodyBackgroundColor};border:1px solid ${p.bodyBorderColor}`);
    const qty = el.querySelector('.tvk-tl-qty');
    set(qty, 'textContent', String(p.quantity ?? ''));
    set(qty, 'hidden', qty.textContent === '');
    css(qty, `font:${p.quantityFont};color:${p.quantityTextColor};background:${p.quantityBackgroundColor};border:1px solid ${p.quantityBorderColor}`);
    const buttons = this.kind === 'order'
      ? [['cancel', p.cancellable, '\u00d7', p.cancelTooltip, p.cancelButtonBorderColor || p.lineColor, p.cancelButtonIconColor || p.lineColor, p.cancelButtonBackgroundColor]]
      : [['reverse', this.cb.reverse.length > 0, '\u21c5', p.reverseTooltip, p.reverseButtonBorderColor || p.lineColor, p.reverseButtonIconColor || p.lineColor, p.reverseButtonBackgroundColor],
        ['close', this.cb.close.length > 0, '\u00d7', p.closeTooltip, p.closeButtonBorderColor || p.lineColor, p.closeButtonIconColor || p.lineColor, p.closeButtonBackgroundColor]];
    for (const [name, on, sign, tip, border, icon, bg] of buttons) {
      let b = el.querySelector('.tvk-tl-' + name);
      if (!on) { if (b) b.remove(); continue; }
      if (!b) {
        b = el.ownerDocument.createElement('button');
        b.type = 'button';
        b.className = 'tvk-tl-btn tvk-tl-' + name;
        b.textContent = sign;
        b.addEventListener('pointerdown', (e) => e.stopPropagation());
        b.addEventListener('click', (e) => { e.stopPropagation(); this.fire(name); });
        el.appendChild(b);
      }
      set(b, 'title', tip || '');
      if (b.getAttribute('aria-label') !== (tip || name)) b.setAttribute('aria-label', tip || name);
      css(b, `border:1px solid ${border};color:${icon};background:${bg || p.quantityBackgroundColor}`);
    }
  }
  // The plate sits at the left end of the line (its length is a share of the pane from the right).
  place() {
    if (!this.el) return;
    const c = this.chart;
    const y = c.priceToCoordinate(this.drag ? this.drag.price : this.p.price);
    const width = call(() => c.lw.timeScale().width()) || 0;
    if (y == null || !width) { this.el.hidden = true; this.box = null; return; }
    this.el.hidden = false;
    const len = Math.max(0, Math.min(100, Number(this.p.lineLength) || 0));
    const w = this.el.offsetWidth || 0;
    const h = this.el.offsetHeight || 18;
    this.box = { left: Math.max(0, Math.min(width - w, width * (1 - len / 100))), top: Math.round(y - h / 2), w, h, width };
  }
  put() {
    if (!this.el || !this.box) return;
    const { left, top } = this.box;
    if (this.el.style.left !== Math.round(left) + 'px') this.el.style.left = Math.round(left) + 'px';
    if (this.el.style.top !== top + 'px') this.el.style.top = top + 'px';
  }
  // Dragging the plate of an editable order line moves its price; a press
  // without movement is the modify action.
  grab() {
    const el = this.el;
    el.addEventListener('pointerdown', (e) => {
      if (e.button !== 0) return;
      e.preventDefault();
      e.stopPropagation();
      const c = this.chart;
      const startY = e.clientY;
      const y0 = c.priceToCoordinate(this.p.price);
      let moved = false;
      call(() => el.setPointerCapture(e.pointerId));
      const move = (ev) => {
        if (!moved && Math.abs(ev.clientY - startY) < 4) return;
        if (this.kind !== 'order' || !this.p.editable || y0 == null) return;
        moved = true;
        const price = c.coordinateToPrice(y0 + ev.clientY - startY);
        if (price == null) return;
        this.drag = { price };
        call(() => this.line && this.line.applyOptions({ price }));
        c.layoutLines();
        this.fire('moving');
      };
      // Moves are followed on the whole frame: pointer capture is not kept
      // everywhere once the pointer leaves the plate.
      const doc = el.ownerDocument;
      const up = () => {
        doc.removeEventListener('pointermove', move, true);
        doc.removeEventListener('pointerup', up, true);
        doc.removeEventListener('pointercancel', up, true);
        if (moved && this.drag) {
          this.p.price = this.drag.price;
          this.drag = null;
          this.fire('move');
        } else this.fire('modify');
      };
      doc.addEventListener('pointermove', move, true);
      doc.addEventListener('pointerup', up, true);
      doc.addEventListener('pointercancel', up, true);
    });
  }
  // While dragging, getPrice answers the dragged price (what onMoving reads).
  currentPrice() { return this.drag ? this.drag.price : this.p.price; }
}

// Plates at one height never cover each other: a later one (from the left)
// moves right of the one it would cover, so every button stays reachable.
export function layoutLines(lines) {
  const boxes = [];
  for (const l of lines) { call(() => l.place()); if (l.box) boxes.push(l); }
  boxes.sort((a, b) => a.box.left - b.box.left);
  for (let i = 0; i < boxes.length; i++) {
    const b = boxes[i].box;
    for (let j = 0; j < i; j++) {
      const a = boxes[j].box;
      const vertical = b.top < a.top + a.h && a.top < b.top + b.h;
      if (vertical && b.left < a.left + a.w + 4 && b.left + b.w > a.left) b.left = a.left + a.w + 4;
    }
  }
  for (const l of lines) call(() => l.put());
}

export const LAYER_CSS = '.tvk-trade-layer{position:absolute;inset:0;pointer-events:none;z-index:3;overflow:hidden}'
  + '.tvk-tline{position:absolute;display:flex;gap:2px;align-items:stretch;pointer-events:auto;cursor:ns-resize;user-select:none;white-space:nowrap}'
  + '.tvk-tline-order{z-index:2}.tvk-tline-position{cursor:default;z-index:1}.tvk-tline[hidden]{display:none}'
  + '.tvk-tline span{padding:1px 5px;border-radius:2px;line-height:16px}.tvk-tline span[hidden]{display:none}'
  + '.tvk-tl-btn{font:bold 12px sans-serif;padding:0 5px;border-radius:2px;cursor:pointer;line-height:16px}';
