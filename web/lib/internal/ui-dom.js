// The element builder and the drawn parts of the data layer's interface kit:
// coin badges, sparkline, small candle chart, brand marks, toasts, loader,
// overlay, skeletons and state boxes. Outside text always goes into the page
// as text; markup comes only from constant templates in the code.

// Markup the code wrote itself: made only by the `markup` template tag from a
// template literal without substitutions, so no outside value can become one.
class Markup {
  constructor(text) {
    this.text = text;
    Object.freeze(this);
  }
}
export function markup(strings, ...values) {
  const literal = Array.isArray(strings) && Object.isFrozen(strings) && Array.isArray(strings.raw) && Object.isFrozen(strings.raw);
  if (!literal || values.length || strings.length !== 1) throw new TypeError('markup takes a constant template without substitutions');
  return new Markup(strings[0]);
}
export const isMarkup = (v) => v instanceof Markup;

const SVG_NS = 'http://www.w3.org/2000/svg';
const URL_ATTRS = new Set(['href', 'src', 'action', 'formaction', 'xlink:href', 'poster', 'srcset']);
// Browsers drop control characters and blanks inside a scheme name, so they go before the check.
const squeeze = (v) => Array.from(String(v)).filter((c) => c.charCodeAt(0) > 0x20).join('');
const safeUrl = (v) => !/^(javascript|vbscript|data(?!:image\/(png|gif|jpe?g|webp);)):/i.test(squeeze(v));

export const TOAST_COLOURS = { ok: '#00D68F', err: '#F6465D', warn: '#F0B90B', info: '#3B9EFF' };
export const toastKind = (kind) => {
  const k = String(kind == null ? '' : kind).toLowerCase();
  if (k === 'err' || k === 'down' || k === 'error') return 'err';
  if (k === 'ok' || k === 'up' || k === 'success') return 'ok';
  if (k === 'warn') return 'warn';
  return 'info';
};

const CSS = `
#toast-host{position:fixed;z-index:2147483000;inset-block-end:16px;inset-inline-end:16px;display:flex;flex-direction:column;gap:8px;max-width:min(380px,calc(100vw - 32px));pointer-events:none}
.vlt-toast{pointer-events:auto;display:flex;align-items:center;gap:10px;padding:10px 12px;border-radius:8px;background:var(--pop,#1b1f2a);border:1px solid var(--line,#2a2c31);color:var(--fg,#e8eaf0);border-inline-start:4px solid var(--toast-c,#3B9EFF);box-shadow:0 6px 24px rgba(0,0,0,.28);font:500 13px/1.35 var(--font,system-ui,sans-serif);cursor:pointer}
.vlt-toast-text{flex:1;overflow-wrap:anywhere}
.vlt-toast-act{border:0;border-radius:6px;padding:4px 10px;background:var(--toast-c,#3B9EFF);color:#0b0e14;font:600 12px/1.4 inherit;cursor:pointer}
.vlt-loader{display:flex;flex-direction:column;align-items:center;justify-content:center;gap:10px;color:var(--muted,#9aa3b5);font:500 13px/1.3 var(--font,system-ui,sans-serif)}
.vlt-overlay{position:absolute;inset:0;display:flex;align-items:center;justify-content:center;background:color-mix(in srgb,var(--bg,#0b0e14) 72%,transparent);opacity:0;transition:opacity .24s ease;z-index:5}
.vlt-overlay.on{opacity:1}
.vlt-skel{display:inline-block;border-radius:4px;background:linear-gradient(90deg,rgba(128,128,128,.14),rgba(128,128,128,.26),rgba(128,128,128,.14));background-size:200% 100%;animation:vlt-skel 1.4s ease infinite}
.vlt-skel.round{border-radius:50%}
.vlt-skel-row{display:flex;align-items:center;gap:10px;padding:8px 0}
.vlt-skel-col{display:flex;flex-direction:column;gap:6px}
.vlt-skel-end{margin-inline-start:auto;align-items:flex-end}
.vlt-state{display:flex;flex-direction:column;align-items:center;gap:8px;padding:24px;text-align:center;color:var(--muted,#9aa3b5);font:500 13px/1.4 var(--font,system-ui,sans-serif)}
.vlt-state-title{color:var(--fg,#e8eaf0);font-weight:600;font-size:14px}
.vlt-state.error .vlt-state-title{color:#F6465D}
.vlt-state-act{border:1px solid currentColor;background:none;color:var(--signal,#00D68F);border-radius:6px;padding:6px 14px;font:600 13px/1.3 inherit;cursor:pointer}
.vlt-coin{display:inline-flex;align-items:center;justify-content:center;border-radius:50%;color:#fff;font-weight:700;flex:none;overflow:hidden;vertical-align:middle}
img.vlt-coin{object-fit:cover}
@keyframes vlt-skel{0%{background-position:100% 0}100%{background-position:-100% 0}}
@keyframes vlt-ring{0%{transform:scale(.6);opacity:.7}100%{transform:scale(1.6);opacity:0}}
.vlt-mesh-ring{transform-origin:center;transform-box:fill-box;animation:vlt-ring 2.4s ease-out infinite}
.vlt-mesh-ring.r2{animation-delay:1.2s}
@media (prefers-reduced-motion:reduce){.vlt-skel,.vlt-mesh-ring{animation:none}}
`;

export function createDom(win, F, env) {
  const doc = win.document;
  const t = env.t;

  function styles() {
    if (!doc || doc.getElementById('vlt-ui-css')) return;
    const s = doc.createElement('style');
    s.id = 'vlt-ui-css';
    s.textContent = CSS;
    (doc.head || doc.documentElement).appendChild(s);
  }

  function setAttr(el, name, value) {
    if (value == null || value === false) return;
    if (name === 'class' || name === 'className') {
      el.setAttribute('class', Array.isArray(value) ? value.filter(Boolean).join(' ') : String(value));
    } else if (name === 'style') {
      if (typeof value === 'object') {
        for (const [k, v] of Object.entries(value)) {
          if (v == null || v === false) continue;
          if (k.startsWith('--') || k.includes('-')) el.style.setProperty(k, String(v));
          else el.style[k] = String(v);
        }
      } else el.setAttribute('style', String(value));
    } else if (name === 'html') {
      if (value instanceof Markup) el.innerHTML = value.text;
      else {
        env.log(new TypeError('h(): "html" takes markup from the markup tag only; the text is shown as text'));
        el.textContent = String(value);
      }
    } else if (/^on/i.test(name)) {
      if (typeof value !== 'function') {
        env.log(new TypeError('h(): ' + name + ' takes a function'));
        return;
      }
      el.addEventListener(name.slice(2).toLowerCase(), value);
    } else {
      const lower = name.toLowerCase();
      if (URL_ATTRS.has(lower) && !safeUrl(value)) {
        env.log(new TypeError('h(): refused address in ' + name));
        return;
      }
      if (lower === 'srcdoc') {
        env.log(new TypeError('h(): srcdoc is markup and is refused'));
        return;
      }
      el.setAttribute(name, value === true ? '' : String(value));
    }
  }
  function append(el, child) {
    if (child == null || child === false || child === true) return;
    if (Array.isArray(child)) {
      for (const c of child) append(el, c);
    } else if (typeof child === 'object' && typeof child.nodeType === 'number') {
      el.appendChild(child);
    } else if (child instanceof Markup) {
      const tpl = doc.createElement('template');
      tpl.innerHTML = child.text;
      el.appendChild(tpl.content);
    } else el.appendChild(doc.createTextNode(String(child)));
  }
  function h(tag, attrs, children) {
    const svg = /^(svg|path|polyline|line|circle|rect|g|text|defs|linearGradient|stop)$/.test(tag);
    const el = svg ? doc.createElementNS(SVG_NS, tag) : doc.createElement(tag);
    if (attrs && typeof attrs === 'object' && !Array.isArray(attrs) && typeof attrs.nodeType !== 'number') {
      for (const [k, v] of Object.entries(attrs)) setAttr(el, k, v);
    } else if (attrs != null && children === undefined) children = attrs;
    append(el, children);
    return el;
  }

  // Cuts a field's text to the allowed decimals as it is typed and on blur;
  // the digits already typed are never rounded. Returns a remover.
  function clampDecimalInput(input, decimals) {
    if (!input || typeof input.addEventListener !== 'function') return () => {};
    const cut = () => {
      let d = typeof decimals === 'function' ? decimals() : decimals;
      d = Math.trunc(Number(d));
      if (!Number.isFinite(d) || d < 0) return;
      const v = String(input.value == null ? '' : input.value);
      const at = Math.max(v.lastIndexOf('.'), v.lastIndexOf(','));
      if (at < 0) return;
      const frac = v.slice(at + 1);
      if (!/^\d*$/.test(frac) || frac.length <= d) return;
      input.value = d === 0 ? v.slice(0, at) : v.slice(0, at + 1 + d);
    };
    input.addEventListener('input', cut);
    input.addEventListener('blur', cut);
    return () => {
      input.removeEventListener('input', cut);
      input.removeEventListener('blur', cut);
    };
  }

  // ---- coin badges ----
  const icons = env.icons;
  const pending = new Map();
  const okIconUrl = (u) => typeof u === 'string' && /^(https?:\/\/[^\s"'<>]+|\/(?!\/)[^\s"'<>]*)$/i.test(u);
  function iconUrlFor(code) {
    const c = String(code == null ? '' : code).trim().toLowerCase();
    if (!c) return null;
    if (icons[c]) return icons[c];
    const bare = c.replace(/^1(?:000)+(?=[a-z])/, '');
    if (bare !== c && icons[bare]) return icons[bare];
    if (!/^[a-z0-9]+$/.test(c)) return null;
    for (const [k, u] of Object.entries(icons)) {
      const m = /^(https?:\/\/[^/\s]+\/(?:[^\s?#]*\/)?)([a-z0-9]+)\.png$/i.exec(String(u));
      if (m && m[2].toLowerCase() === k) return m[1] + c + '.png';
    }
    return null;
  }
  function letterBadge(code, colour, size) {
    const c = String(code == null ? '' : code).trim();
    const el = h('span', {
      class: 'vlt-coin vlt-coin-letter',
      'data-coin': c.toLowerCase(),
      'aria-hidden': 'true',
      style: { width: size + 'px', height: size + 'px', fontSize: Math.round(size * 0.42) + 'px', background: colour || '#3B9EFF' },
    }, (c[0] || '?').toUpperCase());
    return el;
  }
  function imageBadge(code, colour, size, url) {
    const img = h('img', {
      class: 'vlt-coin',
      src: url,
      alt: '',
      width: size,
      height: size,
      loading: 'lazy',
      decoding: 'async',
      'data-coin': String(code).toLowerCase(),
      style: { width: size + 'px', height: size + 'px' },
    });
    img.addEventListener('error', () => {
      const l = letterBadge(code, colour, size);
      if (img.parentNode) img.parentNode.replaceChild(l, img);
    }, { once: true });
    return img;
  }
  function coinBadge(code, colour, size) {
    styles();
    const s = Number(size) > 0 ? Number(size) : 20;
    const url = iconUrlFor(code);
    if (url) return imageBadge(code, colour, s, url);
    const el = letterBadge(code, colour, s);
    const k = String(code == null ? '' : code).trim().toLowerCase();
    if (k) {
      if (!pending.has(k)) pending.set(k, []);
      pending.get(k).push({ el, colour, size: s });
    }
    return el;
  }
  function setCoinIcons(map) {
    if (!map || typeof map !== 'object') return;
    for (const [k, u] of Object.entries(map)) if (okIconUrl(u)) icons[String(k).toLowerCase()] = u;
    for (const [k, list] of [...pending]) {
      const url = iconUrlFor(k);
      if (!url) continue;
      pending.delete(k);
      for (const p of list) if (p.el.parentNode) p.el.parentNode.replaceChild(imageBadge(k, p.colour, p.size, url), p.el);
    }
  }

  // ---- drawing ----
  function drawSpark(el, values, colour) {
    if (!el) return null;
    const v = (Array.isArray(values) ? values : []).map(Number).filter(Number.isFinite);
    el.textContent = '';
    if (v.length < 2) return null;
    const lo = Math.min(...v);
    const hi = Math.max(...v);
    const span = hi - lo || 1;
    const pts = v.map((x, i) => (i * 100 / (v.length - 1)).toFixed(2) + ',' + (27 - ((x - lo) / span) * 24).toFixed(2)).join(' ');
    const svg = h('svg', { viewBox: '0 0 100 30', preserveAspectRatio: 'none', width: '100%', height: '100%', 'aria-hidden': 'true' }, [
      h('polyline', { points: pts, fill: 'none', stroke: colour || 'currentColor', 'stroke-width': 1.5, 'vector-effect': 'non-scaling-stroke', 'stroke-linejoin': 'round' }),
    ]);
    el.appendChild(svg);
    return svg;
  }
  const cssVar = (name, dflt) => {
    try {
      const v = win.getComputedStyle(doc.documentElement).getPropertyValue(name).trim();
      return v || dflt;
    } catch { return dflt; }
  };
  const candleOf = (c) => {
    if (Array.isArray(c)) return { o: +c[1], h: +c[2], l: +c[3], c: +c[4] };
    if (!c || typeof c !== 'object') return null;
    return { o: +(c.o ?? c.open), h: +(c.h ?? c.high), l: +(c.l ?? c.low), c: +(c.c ?? c.close) };
  };
  const axisLabel = (p) => (Math.abs(p) >= 1000 ? F.priceFull(p, 0) : String(Number(p.toPrecision(5))));
  function drawCandles(el, candles) {
    if (!el) return null;
    el.textContent = '';
    const all = (Array.isArray(candles) ? candles : []).map(candleOf).filter((c) => c && [c.o, c.h, c.l, c.c].every(Number.isFinite));
    if (!all.length) {
      el.appendChild(h('div', { class: 'vlt-state' }, t('chart.noData')));
      return null;
    }
    const W = Math.max(60, el.clientWidth || 320);
    const H = Math.max(60, el.clientHeight || 160);
    const list = all.slice(-Math.max(20, Math.floor(W / 9)));
    let lo = Math.min(...list.map((c) => c.l));
    let hi = Math.max(...list.map((c) => c.h));
    const pad = (hi - lo || Math.abs(hi) || 1) * 0.08;
    lo -= pad;
    hi += pad;
    const y = (p) => ((hi - p) / (hi - lo)) * H;
    const slot = W / list.length;
    const body = Math.min(9, slot * 0.62);
    const up = cssVar('--up', '#00D68F');
    const down = cssVar('--down', '#F6465D');
    const parts = [];
    for (let i = 0; i < 5; i++) {
      const p = lo + ((hi - lo) * (i + 0.5)) / 5;
      parts.push(h('line', { x1: 0, x2: W, y1: y(p).toFixed(1), y2: y(p).toFixed(1), stroke: 'rgba(128,128,128,.18)' }));
      parts.push(h('text', { x: W - 2, y: (y(p) - 2).toFixed(1), 'text-anchor': 'end', 'font-size': 9, fill: 'rgba(128,128,128,.8)' }, axisLabel(p)));
    }
    list.forEach((c, i) => {
      const x = slot * i + slot / 2;
      const col = c.c >= c.o ? up : down;
      parts.push(h('line', { x1: x.toFixed(1), x2: x.toFixed(1), y1: y(c.h).toFixed(1), y2: y(c.l).toFixed(1), stroke: col }));
      const top = y(Math.max(c.o, c.c));
      parts.push(h('rect', { x: (x - body / 2).toFixed(1), y: top.toFixed(1), width: body.toFixed(1), height: Math.max(1, y(Math.min(c.o, c.c)) - top).toFixed(1), fill: col }));
    });
    const last = list[list.length - 1].c;
    parts.push(h('line', { class: 'vlt-last', x1: 0, x2: W, y1: y(last).toFixed(1), y2: y(last).toFixed(1), stroke: last >= list[list.length - 1].o ? up : down, 'stroke-dasharray': '3 3' }));
    parts.push(h('text', { class: 'vlt-last-label', x: 2, y: (y(last) - 2).toFixed(1), 'font-size': 9, fill: 'currentColor' }, axisLabel(last)));
    // Prices read left to right and the axis stays on the right in every language.
    const svg = h('svg', { viewBox: `0 0 ${W} ${H}`, width: W, height: H, direction: 'ltr', 'aria-hidden': 'true' }, parts);
    el.appendChild(svg);
    return svg;
  }
  const HEX = [0, 1, 2, 3, 4, 5].map((i) => {
    const a = (Math.PI / 3) * i - Math.PI / 2;
    return [12 + 8 * Math.cos(a), 12 + 8 * Math.sin(a)];
  });
  const primary = () => cssVar('--signal', cssVar('--primary', '#00D68F'));
  function meshNodes(colour, rings) {
    const kids = [];
    if (rings) {
      kids.push(h('circle', { class: 'vlt-mesh-ring', cx: 12, cy: 12, r: 10, fill: 'none', stroke: colour, 'stroke-width': 0.8 }));
      kids.push(h('circle', { class: 'vlt-mesh-ring r2', cx: 12, cy: 12, r: 10, fill: 'none', stroke: colour, 'stroke-width': 0.8 }));
    }
    for (const [x, yy] of HEX) kids.push(h('line', { x1: 12, y1: 12, x2: x.toFixed(2), y2: yy.toFixed(2), stroke: colour, 'stroke-width': 0.8, opacity: 0.55 }));
    HEX.forEach(([x, yy], i) => {
      const [x2, y2] = HEX[(i + 1) % 6];
      kids.push(h('line', { x1: x.toFixed(2), y1: yy.toFixed(2), x2: x2.toFixed(2), y2: y2.toFixed(2), stroke: colour, 'stroke-width': 0.8, opacity: 0.55 }));
    });
    for (const [x, yy] of HEX) kids.push(h('circle', { cx: x.toFixed(2), cy: yy.toFixed(2), r: 1.6, fill: colour }));
    kids.push(h('circle', { cx: 12, cy: 12, r: 2.4, fill: colour }));
    return kids;
  }
  const meshSVG = (size, colour) => h('svg', { class: 'vlt-mesh', viewBox: '0 0 24 24', width: size || 24, height: size || 24, 'aria-hidden': 'true' }, meshNodes(colour || primary(), false));
  const meshAnimatedSVG = (size) => {
    styles();
    return h('svg', { class: 'vlt-mesh vlt-mesh-anim', viewBox: '0 0 24 24', width: size || 40, height: size || 40, 'aria-hidden': 'true' }, meshNodes(primary(), true));
  };
  const wordmark = () => {
    const name = String(env.brand() || 'Veltra');
    return h('span', { class: 'wm' }, [h('span', { class: 'wm-m' }, name.slice(0, 1)), h('span', { class: 'wm-s' }, name.slice(1, 2)), h('span', { class: 'wm-rest' }, name.slice(2))]);
  };

  // ---- feedback ----
  const shown = [];
  function toast(text, kind, options) {
    const o = options || {};
    const k = toastKind(kind);
    const raw = String(text == null ? '' : text);
    const msg = k === 'err' ? F.readable(raw) : raw;
    try { if (win.VLT_TOASTLOG && typeof win.VLT_TOASTLOG.note === 'function') win.VLT_TOASTLOG.note(msg); } catch (e) { env.log(e); }
    if (!doc || !doc.body) return null;
    styles();
    let host = doc.getElementById('toast-host');
    if (!host) {
      host = h('div', { id: 'toast-host' });
      doc.body.appendChild(host);
    }
    const el = h('div', {
      class: 'vlt-toast vlt-toast-' + k,
      role: k === 'err' ? 'alert' : 'status',
      'aria-live': k === 'err' ? 'assertive' : 'polite',
      'data-kind': k,
      style: { '--toast-c': TOAST_COLOURS[k] },
    }, [h('span', { class: 'vlt-toast-text' }, msg)]);
    let timer = 0;
    let closed = false;
    const close = () => {
      if (closed) return;
      closed = true;
      if (timer) win.clearTimeout(timer);
      const i = shown.indexOf(entry);
      if (i >= 0) shown.splice(i, 1);
      el.remove();
    };
    const entry = { el, close };
    if (o.action && typeof o.action.go === 'function') {
      el.appendChild(h('button', {
        type: 'button',
        class: 'vlt-toast-act',
        onclick: (e) => {
          e.stopPropagation();
          try { o.action.go(); } catch (err) { env.log(err); }
          close();
        },
      }, String(o.action.label == null ? '' : o.action.label)));
    }
    el.addEventListener('click', close);
    while (shown.length >= 3) shown[0].close();
    shown.push(entry);
    host.appendChild(el);
    const ms = Number(o.ms) > 0 ? Number(o.ms) : k === 'err' ? 6000 : 3500;
    const X = win.VLT_TOASTX;
    let owned = false;
    if (X && typeof X.timer === 'function') {
      try { owned = !!X.timer(el, ms, close, { kind: k, text: msg }); } catch (e) { env.log(e); }
    }
    if (!owned) timer = win.setTimeout(close, ms);
    return entry;
  }
  function loader(options) {
    styles();
    const o = options || {};
    return h('div', { class: 'vlt-loader', role: 'status' }, [meshAnimatedSVG(o.size || 40), h('span', { class: 'vlt-loader-label' }, o.label != null ? String(o.label) : t('common.loading'))]);
  }
  function overlay(el, label) {
    styles();
    if (!el) return () => {};
    try {
      const pos = win.getComputedStyle(el).position;
      if (!pos || pos === 'static') el.style.position = 'relative';
    } catch { el.style.position = 'relative'; }
    const cover = h('div', { class: 'vlt-overlay' }, loader({ label }));
    el.appendChild(cover);
    const show = () => cover.classList.add('on');
    if (typeof win.requestAnimationFrame === 'function') win.requestAnimationFrame(show);
    else show();
    let gone = false;
    return () => {
      if (gone) return;
      gone = true;
      cover.classList.remove('on');
      win.setTimeout(() => cover.remove(), 240);
    };
  }
  const px = (v) => (typeof v === 'number' ? v + 'px' : String(v));
  function skel(width, height, options) {
    styles();
    const o = options || {};
    return h('span', { class: 'vlt-skel' + (o.round ? ' round' : ''), 'aria-hidden': 'true', style: { width: px(width == null ? '100%' : width), height: px(height == null ? 12 : height) } });
  }
  function skelList(count, kind) {
    styles();
    const rows = [];
    for (let i = 0; i < Math.max(0, Number(count) || 0); i++) {
      rows.push(h('div', { class: 'vlt-skel-row' }, [
        skel(28, 28, { round: true }),
        h('div', { class: 'vlt-skel-col' }, [skel(90, 11), skel(60, 9)]),
        kind === 'spark' ? skel(60, 18) : null,
        h('div', { class: 'vlt-skel-col vlt-skel-end' }, [skel(70, 11), skel(44, 9)]),
      ]));
    }
    return h('div', { class: 'vlt-skel-list', 'aria-busy': 'true' }, rows);
  }
  function stateBox(options) {
    styles();
    const o = options || {};
    const act = o.action && typeof o.action.go === 'function'
      ? h('button', { type: 'button', class: 'vlt-state-act', onclick: () => o.action.go() }, String(o.action.label == null ? '' : o.action.label))
      : null;
    return h('div', { class: 'vlt-state' + (o.error ? ' error' : ''), role: o.error ? 'alert' : null }, [
      o.icon != null ? h('div', { class: 'vlt-state-icon', 'aria-hidden': 'true' }, o.icon) : null,
      h('div', { class: 'vlt-state-title' }, o.title != null ? String(o.title) : t('common.emptyState')),
      o.body != null ? h('div', { class: 'vlt-state-body' }, String(o.body)) : null,
      act,
    ]);
  }

  return {
    h, markup, isMarkup, clampDecimalInput,
    coinBadge, setCoinIcons, iconUrlFor,
    drawSpark, drawCandles, meshSVG, meshAnimatedSVG, wordmark,
    toast, loader, overlay, skel, skelList, stateBox,
    toasts: () => shown.map((e) => e.el),
  };
}
