// The market list (filter chips, search, favourites, live bid and ask), the
// market picker sheet built on it, the desktop view's market-watch panel,
// and the book-top holder that keeps the books of rows in view subscribed.
//
// Prices never go through lit: a row's BUY/SELL figures and its change are
// painted into empty cells by `paintRow` (cells fixed in the row's template, so
// they exist when the row's ref runs), at each draw of the list and, in the
// panel, from the facade's tick events for rows in view only (a few times a
// second), so a busy feed never redraws the list.
import { html, render } from 'lit-html';
import { ref } from 'lit-html/directives/ref.js';
import { repeat } from 'lit-html/directives/repeat.js';
import { effect, signal } from '@preact/signals-core';
import { tr } from '../core/i18n.js';
import { coinBadge, sheetFrame } from '../core/kit.js';
import { openSheet, closeSheet } from '../core/order-check.js';
import { safe } from '../core/safe.js';

const W = () => (typeof window !== 'undefined' ? window : {});
const OXf = () => W().OX || null;
const DASH = '—';
const squash = (s) => String(s == null ? '' : s).toLowerCase().replace(/[^a-z0-9]/g, '');

// The search text and filter are shared by every list (panel and picker).
export const search = signal('');
export const watchFilter = signal('all');
// Moves when favourites change (the star of any list).
export const favRev = signal(0);

export const FILTERS = [
  ['fav', () => tr('watch.f.fav', 'Favourites')],
  ['all', () => tr('watch.f.all', 'All')],
  ['crypto', () => tr('watch.f.crypto', 'Crypto')],
  ['fx', () => tr('watch.f.fx', 'Forex')],
  ['metal', () => tr('watch.f.metal', 'Metals')],
  ['other', () => tr('watch.f.other', 'Indices & more')],
  ['gainers', () => tr('watch.f.gainers', 'Gainers')],
  ['losers', () => tr('watch.f.losers', 'Losers')],
];
const FILTER_KEYS = new Set(FILTERS.map(([k]) => k));
const CRYPTO = new Set(['crypto', 'perp']);
const OWN = new Set(['crypto', 'perp', 'fx', 'metal']);

const isFav = (o, v) => !!safe(() => o.isFav(v), false);
const chgOf = (o, v) => {
  const c = safe(() => o.chg(v), null);
  return c != null && Number.isFinite(Number(c)) ? Number(c) : null;
};

// The rows of a list: the markets of the filter that match the search.
export function watchRows(query = search.value, filter = watchFilter.value, o = OXf()) {
  const list = (o && o.list) || [];
  const f = FILTER_KEYS.has(filter) ? filter : 'all';
  const q = squash(query);
  let rows = q ? list.filter((v) => squash(v.sym + v.base + v.rid).includes(q)) : list.slice();
  const group = (v) => String(v.group || 'crypto').toLowerCase();
  if (f === 'fav') rows = rows.filter((v) => isFav(o, v));
  else if (f === 'crypto') rows = rows.filter((v) => CRYPTO.has(group(v)));
  else if (f === 'fx' || f === 'metal') rows = rows.filter((v) => group(v) === f);
  else if (f === 'other') rows = rows.filter((v) => !OWN.has(group(v)));
  else if (f === 'gainers' || f === 'losers') {
    const up = f === 'gainers';
    rows = rows
      .map((v) => [v, chgOf(o, v)])
      .filter(([, c]) => c != null && (up ? c > 0 : c < 0))
      .sort((a, b) => (up ? b[1] - a[1] : a[1] - b[1]))
      .map(([v]) => v);
  } else if (!q) {
    // A stable split: favourites first, each part in the facade's order.
    const favs = rows.filter((v) => isFav(o, v));
    if (favs.length) rows = [...favs, ...rows.filter((v) => !isFav(o, v))];
  }
  return rows;
}

// Bid and ask to show for a market: the live book top for markets someone
// wants, else the last known pair; non-positive values are none and a crossed
// or equal pair shows neither.
export function topOfBook(v, o = OXf()) {
  if (!o || !v) return { bid: null, ask: null };
  let bid = v._bid;
  let ask = v._ask;
  if (v.want > 0 && typeof o.topNow === 'function') {
    const t = safe(() => o.topNow(v), null) || {};
    if (t.bid != null) bid = t.bid;
    if (t.ask != null) ask = t.ask;
  }
  bid = Number(bid) > 0 ? Number(bid) : null;
  ask = Number(ask) > 0 ? Number(ask) : null;
  if (bid != null && ask != null && bid >= ask) return { bid: null, ask: null };
  return { bid, ask };
}
const goodTop = (v, o) => {
  const t = topOfBook(v, o);
  return t.bid != null && t.ask != null;
};

// ---- book-top holder ----

export const HOLD_MAX = 40;
const FIRST_CHECK_MS = 1900;
const GOOD_CHECK_MS = 1500;
const RETRY_MS = [5000, 12000];
const RELEASE_MS = 4000;
const SWEEP_MS = 3000;
const TICK_MS = 500;
const SEND_MAX = 8;
const SEND_MS = 150;
const MAX_TRIES = 3;
const WARM_PER_TICK = 3;
const YOUNG_BOOK_MS = 3000;
const OLD_BOOK_MS = 8000;
const RESUME_GAP_MS = 800;
const ROW_MARGIN = '120px 0px 120px 0px';

// env: {ox(), qo(), now(), setTimeout, clearTimeout, observe(el, cb) -> unobserve}
export function createBookTop(env = {}) {
  const ox = env.ox || OXf;
  const qo = env.qo || (() => W().QO || null);
  const now = env.now || (() => Date.now());
  // The page's own timers: they end with the page.
  const setT = env.setTimeout || ((fn, ms) => W().setTimeout(fn, ms));
  const clearT = env.clearTimeout || ((id) => W().clearTimeout(id));
  const held = new Map();
  const pending = [];
  const sendQ = [];
  const rows = new Map(); // element -> {sym, vis, stop}
  let sendTimer = null;
  let tickTimer = null;
  let sweepTimer = null;
  let lastResume = -Infinity;
  const view = (sym) => safe(() => ox().sym[sym], null);
  const visibleRows = (sym) => {
    let n = 0;
    for (const r of rows.values()) if (r.sym === sym && r.vis) n++;
    return n;
  };

  // At most 8 want calls per 150 ms: the first call opens a window, calls
  // beyond its 8 wait for the next one.
  let windowLeft = SEND_MAX;
  function pump() {
    const o = ox();
    let sent = 0;
    while (sendQ.length && windowLeft > 0) {
      const sym = sendQ.shift();
      windowLeft--;
      sent++;
      safe(() => o.want(sym));
    }
    if (sent && sendTimer == null) {
      sendTimer = setT(() => {
        sendTimer = null;
        windowLeft = SEND_MAX;
        pump();
      }, SEND_MS);
    }
  }
  function hold(sym) {
    const h = held.get(sym);
    if (h) {
      if (h.timer != null) clearT(h.timer);
      h.timer = null;
      return true;
    }
    if (held.size >= HOLD_MAX) {
      for (const [s, x] of held) {
        if (x.timer != null) {
          release(s, false);
          break;
        }
      }
    }
    if (held.size >= HOLD_MAX) {
      if (!pending.includes(sym)) pending.push(sym);
      return false;
    }
    const i = pending.indexOf(sym);
    if (i >= 0) pending.splice(i, 1);
    held.set(sym, { timer: null, tries: 0, next: now() + FIRST_CHECK_MS });
    sendQ.push(sym);
    pump();
    startTick();
    return true;
  }
  function release(sym, fill = true) {
    const h = held.get(sym);
    if (!h) return;
    if (h.timer != null) clearT(h.timer);
    held.delete(sym);
    const q = sendQ.indexOf(sym);
    if (q >= 0) sendQ.splice(q, 1);
    else safe(() => ox().want(sym, false));
    if (fill) admit();
  }
  // Waiting markets take the free places, in the order they came.
  function admit() {
    while (pending.length && held.size < HOLD_MAX) {
      const s = pending.shift();
      if (visibleRows(s) > 0) hold(s);
    }
  }
  function letGo(sym) {
    const h = held.get(sym);
    if (!h) {
      const i = pending.indexOf(sym);
      if (i >= 0) pending.splice(i, 1);
      return;
    }
    if (pending.length) return release(sym);
    if (h.timer != null) clearT(h.timer);
    h.timer = setT(() => {
      h.timer = null;
      release(sym);
    }, RELEASE_MS);
  }
  function seen(el, vis) {
    const r = rows.get(el);
    if (!r || r.vis === vis) return;
    r.vis = vis;
    if (vis) hold(r.sym);
    else if (!visibleRows(r.sym)) letGo(r.sym);
  }
  function drop(el) {
    const r = rows.get(el);
    if (!r) return;
    rows.delete(el);
    safe(() => r.stop && r.stop());
    if (![...rows.values()].some((x) => x.sym === r.sym)) {
      const i = pending.indexOf(r.sym);
      if (i >= 0) pending.splice(i, 1);
      release(r.sym);
    } else if (r.vis && !visibleRows(r.sym)) letGo(r.sym);
  }
  function sweep() {
    sweepTimer = null;
    for (const el of [...rows.keys()]) if (!el.isConnected) drop(el);
    if (rows.size) sweepTimer = setT(sweep, SWEEP_MS);
  }
  // Registers a row: its market is held while the row is in view.
  function watchRow(el, sym) {
    if (!el || !sym) return;
    const r = rows.get(el);
    if (r && r.sym === sym) return;
    if (r) drop(el);
    const rec = { sym, vis: false, stop: null };
    rows.set(el, rec);
    if (env.observe) rec.stop = env.observe(el, (vis) => seen(el, vis));
    if (sweepTimer == null) sweepTimer = setT(sweep, SWEEP_MS);
  }

  function warm(v) {
    const o = ox();
    const Q = qo();
    const m = safe(() => o.market(v), null);
    if (!Q || !m || !safe(() => o.isOpen(v), true)) return;
    if (safe(() => Q.bookAge(m), Infinity) < YOUNG_BOOK_MS) return;
    if (o.activeSym !== v.sym && !goodTop(v, o) && typeof Q.unwarm === 'function') safe(() => Q.unwarm(m));
    safe(() => (typeof Q.warmBook === 'function' ? Q.warmBook(m) : Q.buildBook(m)));
  }
  function tick() {
    tickTimer = null;
    const o = ox();
    const t = now();
    let warmed = 0;
    let left = false;
    for (const [sym, h] of held) {
      const v = view(sym);
      if (!v) continue;
      if (goodTop(v, o)) {
        h.tries = 0;
        h.next = t + GOOD_CHECK_MS;
      } else if (t >= h.next && h.tries < MAX_TRIES && warmed < WARM_PER_TICK) {
        warmed++;
        h.tries += 1;
        h.next = t + RETRY_MS[Math.min(h.tries - 1, RETRY_MS.length - 1)];
        warm(v);
      }
      if (h.tries < MAX_TRIES) left = true;
    }
    if (left || pending.length) tickTimer = setT(tick, TICK_MS);
  }
  function startTick() {
    if (tickTimer == null) tickTimer = setT(tick, TICK_MS);
  }
  // After the page comes back or the socket reopens: try every held market
  // again and warm the empty or old books, one every 150 ms.
  function resume(force = false) {
    const t = now();
    if (!force && t - lastResume < RESUME_GAP_MS) return;
    lastResume = t;
    const o = ox();
    let i = 0;
    for (const [sym, h] of held) {
      h.tries = 0;
      h.next = t;
      const v = view(sym);
      if (!v) continue;
      const m = safe(() => o.market(v), null);
      const old = m && safe(() => qo().bookAge(m), 0) > OLD_BOOK_MS && safe(() => o.isOpen(v), true);
      if (!goodTop(v, o) || old) setT(() => warm(v), SEND_MS * i++);
    }
    if (held.size) startTick();
  }
  const visible = () => [...rows].filter(([, r]) => r.vis).map(([el, r]) => [el, r.sym]);
  // Forgets everything without telling the facade (a page going away).
  function stop() {
    for (const t of [sendTimer, tickTimer, sweepTimer]) if (t != null) clearT(t);
    sendTimer = tickTimer = sweepTimer = null;
    windowLeft = SEND_MAX;
    for (const h of held.values()) if (h.timer != null) clearT(h.timer);
    for (const r of rows.values()) safe(() => r.stop && r.stop());
    held.clear();
    rows.clear();
    pending.length = 0;
    sendQ.length = 0;
  }
  return { held, pending, sendQ, rows, resume, MAX: HOLD_MAX, hold, release, watchRow, seen, sweep, tick, visible, stop };
}

// The page's holder: rows are observed for visibility (120 px margin above
// and below); resumes when the page shows again, goes online or the market
// socket reopens.
let pageHolder = null;
// The margin belongs to the list's own scroll box: an observer per box (the
// page's viewport margin would not reach rows clipped by the list).
function observer(win) {
  if (typeof win.IntersectionObserver !== 'function') return null;
  const cbs = new WeakMap();
  const byRoot = new Map();
  const seenAll = (entries) => {
    for (const e of entries) {
      const cb = cbs.get(e.target);
      if (cb) cb(e.isIntersecting);
    }
  };
  const of = (root) => {
    let io = byRoot.get(root);
    if (!io) {
      io = new win.IntersectionObserver(seenAll, { root, rootMargin: ROW_MARGIN });
      byRoot.set(root, io);
    }
    return io;
  };
  // A row is registered while lit still builds it outside the page: its
  // scroll box is known once the draw has put it in place.
  return (el, cb) => {
    let io = null;
    let root = null;
    let gone = false;
    const attach = () => {
      if (gone) return;
      root = (el.closest && el.closest('.watch-rows')) || null;
      io = of(root);
      io.observe(el);
    };
    cbs.set(el, cb);
    if (el.isConnected) attach();
    else Promise.resolve().then(attach);
    return () => {
      gone = true;
      cbs.delete(el);
      if (!io) return;
      io.unobserve(el);
      if (root && !root.isConnected) {
        io.disconnect();
        byRoot.delete(root);
      }
    };
  };
}
export function bookTop(win = W(), env = {}) {
  if (pageHolder) return pageHolder;
  const observe = observer(win);
  pageHolder = createBookTop({ observe: observe || ((el, cb) => (cb(true), null)), ...env });
  win.__vltBookTop = pageHolder;
  const again = () => pageHolder && pageHolder.resume();
  safe(() => {
    win.addEventListener('online', again);
    win.addEventListener('pageshow', again);
    win.document.addEventListener('visibilitychange', () => {
      if (win.document.visibilityState !== 'hidden') again();
    });
  });
  safe(() => {
    let opens = 0;
    if (win.VLT_WS && typeof win.VLT_WS.onOpen === 'function') win.VLT_WS.onOpen(() => (opens++ && pageHolder ? pageHolder.resume(true) : null));
  });
  return pageHolder;
}
export const watchRowTop = (el, sym) => bookTop().watchRow(el, sym);
// For tests: a fresh holder for the next page.
export function resetBookTop() {
  if (pageHolder) pageHolder.stop();
  pageHolder = null;
}

// ---- rows ----

// Where BUY/SELL and a row pick go: the desk view gives the store's active
// market and the ticket's side.
const hooks = { setActive: null, setSide: null, openChart: null };
export function setWatchHooks(h = {}) {
  Object.assign(hooks, h);
}
function makeActive(sym) {
  const o = OXf();
  if (typeof hooks.setActive === 'function') return safe(() => hooks.setActive(sym));
  if (o) {
    o.activeSym = sym;
    safe(() => o.emit('activeSym', sym));
  }
  return undefined;
}

const fmtPrice = (o, v, p) => (p == null ? DASH : safe(() => o.price(p, v.d), String(p)));
// Fills a row's price cells: the ask on BUY, the bid on SELL, the change.
export function paintRow(el, v, o = OXf(), at = Date.now()) {
  if (!el || !v || !o) return;
  const top = topOfBook(v, o);
  const flash = v.fl > at ? (v.dir > 0 ? 'fl-up' : v.dir < 0 ? 'fl-dn' : '') : '';
  for (const [sel, p] of [['.wbuy .wpx', top.ask], ['.wsell .wpx', top.bid]]) {
    const c = el.querySelector(sel);
    if (!c) continue;
    const s = fmtPrice(o, v, p);
    const cls = flash ? 'wpx ' + flash : 'wpx';
    if (c.textContent !== s) c.textContent = s;
    if (c.className !== cls) c.className = cls;
  }
  const chg = chgOf(o, v);
  const cs = chg == null ? DASH : safe(() => o.pctS(chg), DASH);
  const tone = chg > 0 ? 'up' : chg < 0 ? 'dn' : '';
  for (const c of el.querySelectorAll('.wchg')) {
    if (c.textContent !== cs) c.textContent = cs;
    if (c.dataset.tone !== tone) c.dataset.tone = tone;
  }
}

const SKELETONS = 6;
function rowOf(o, v, { onPick, desk, active }) {
  const [base, quote] = String(v.sym).split('/');
  const fav = isFav(o, v);
  const closed = !safe(() => o.isOpen(v), true);
  const vol = safe(() => o.vol(v), null);
  const volS = vol == null ? DASH : safe(() => o.fmtCompact(vol), String(vol));
  const pick = () => (onPick ? onPick(v.sym) : makeActive(v.sym));
  const trade = (side) => (e) => {
    e.stopPropagation();
    if (onPick) return onPick(v.sym);
    makeActive(v.sym);
    if (typeof hooks.setSide === 'function') safe(() => hooks.setSide(v.sym, side));
    if (!desk && typeof hooks.openChart === 'function') safe(() => hooks.openChart(v.sym));
    return undefined;
  };
  const star = (e) => {
    e.stopPropagation();
    safe(() => o.toggleFav(v));
    favRev.value++;
  };
  const key = (e) => {
    if (e.key === 'Enter' && e.target === e.currentTarget) {
      e.preventDefault();
      pick();
    }
  };
  const cls = 'wrow watch-row' + (active === v.sym ? ' on' : '') + (closed ? ' closed' : '');
  return html`<div class=${cls} role="option" tabindex="0" aria-selected=${active === v.sym ? 'true' : 'false'} data-sym=${v.sym} data-rid=${v.rid}
      @click=${pick} @keydown=${key} ${ref((el) => el && (watchRowTop(el, v.sym), paintRow(el, v, o)))}>
    <button type="button" class=${'wstar' + (fav ? ' fav' : '')} aria-pressed=${fav ? 'true' : 'false'} title=${tr('watch.star', 'Favourite')} aria-label=${tr('watch.star', 'Favourite')} @click=${star}>${fav ? '★' : '☆'}</button>
    <span class="wicon">${coinBadge({ base: v.base, quote: v.dq, kind: v.group }, 20)}</span>
    <span class="wname"><span class="wsym"><bdi class="wpair"><b>${base}</b>${quote != null ? html`<span class="wq">/${quote}</span>` : ''}</bdi><span class="pill wlev">${v.lev}x</span>${closed ? html`<span class="pill wclosed">${tr('watch.closed', 'Closed')}</span>` : ''}</span>
      <span class="wsub"><span class="wchg"></span> ${tr('watch.vol', '· Vol {0}', [volS])}</span></span>
    <button type="button" class="wbuy" data-testid="watch-buy" @click=${trade(1)}><small>${tr('book.buy', 'BUY')}</small><span class="wpx"></span></button>
    <button type="button" class="wsell" data-testid="watch-sell" @click=${trade(-1)}><small>${tr('book.sell', 'SELL')}</small><span class="wpx"></span></button>
    <span class="wchg wcol" ?hidden=${!desk}></span>
  </div>`;
}

// The list: chips, search, head, rows (keyed by rid), the empty text or six
// skeleton rows while markets load, and the foot count.
export function marketWatch({ desk = false, onPick } = {}) {
  const o = OXf();
  void favRev.value;
  const all = (o && o.list) || [];
  const loading = !all.length;
  const rows = watchRows(search.value, watchFilter.value, o);
  const favCount = all.filter((v) => isFav(o, v)).length;
  const active = o ? o.activeSym : null;
  const f = watchFilter.value;
  const chip = ([k, label]) => html`<button type="button" class=${'wchip' + (f === k ? ' on' : '')} aria-pressed=${f === k ? 'true' : 'false'} data-filter=${k}
      @click=${() => { watchFilter.value = k; }}>${k === 'fav' ? html`<span class="wfstar" aria-hidden="true">★</span>${label()} <span class="wcount">${favCount}</span>` : label()}</button>`;
  let body;
  if (loading) body = Array.from({ length: SKELETONS }, () => html`<div class="wrow wskel" aria-hidden="true"><i></i><i></i><i></i><i></i></div>`);
  else if (!rows.length) body = html`<p class="wempty note">${f === 'fav' && !search.value ? tr('watch.noFav', 'No favourites yet. Tap the star on a market.') : tr('watch.noMatch', 'No market matches.')}</p>`;
  else body = repeat(rows, (v) => v.rid, (v) => rowOf(o, v, { onPick, desk, active }));
  return html`<div class=${'watch' + (desk ? ' wdesk' : '')}>
    <div class="wchips" role="toolbar">${FILTERS.map(chip)}</div>
    <input class="watch-search" type="search" data-testid="watch-search" placeholder=${tr('watch.search', 'Search markets')} aria-label=${tr('watch.search', 'Search markets')} .value=${search.value}
      @input=${(e) => { search.value = e.target.value; }} />
    <div class="whead"><span>${tr('watch.head', 'Market · 24h')}</span><span>${tr('watch.buy', 'Buy')}</span><span>${tr('watch.sell', 'Sell')}</span>${desk ? html`<span>${tr('watch.chg', 'Chg')}</span>` : ''}</div>
    <div class="watch-rows" role="listbox">${body}</div>
    ${loading ? '' : html`<p class="wfoot note">${tr('watch.count', '{0} {0#market|markets} · futures & forex perpetuals', [rows.length])}</p>`}
  </div>`;
}

// The desktop panel body. The list draws again when what it lists changes
// (`redraw`: the store's markets counter and active market); prices follow
// the facade's tick events, painted into rows in view at most every 250 ms.
export const PAINT_MS = 250;
const SLOW_PAINT_MS = 1000;
export function mountMarketWatch(host, { redraw, timers } = {}) {
  const o0 = OXf();
  const setT = (timers && timers.set) || ((fn, ms) => W().setTimeout(fn, ms));
  const clearT = (timers && timers.clear) || ((id) => W().clearTimeout(id));
  const holder = bookTop();
  host.classList.add('wpanel');
  const stop = effect(() => {
    if (redraw) redraw();
    render(marketWatch({ desk: true }), host);
  });
  const moved = new Set();
  let timer = null;
  const flush = () => {
    timer = null;
    const o = OXf();
    if (!o) return;
    const at = Date.now();
    for (const [el, sym] of holder.visible()) {
      if (!moved.has(sym) || !host.contains(el)) continue;
      paintRow(el, o.sym[sym], o, at);
    }
    moved.clear();
  };
  const onTicks = (syms) => {
    for (const s of Array.isArray(syms) ? syms : []) moved.add(s);
    if (timer == null && moved.size) timer = setT(flush, PAINT_MS);
  };
  const off = o0 && typeof o0.on === 'function' ? o0.on('ticks', onTicks) : null;
  // A quiet market sends no ticks: rows in view are painted once a second
  // too (a newly held book, a new 24 h change).
  let slow = null;
  const every = () => {
    for (const [, sym] of holder.visible()) moved.add(sym);
    if (timer == null && moved.size) flush();
    slow = setT(every, SLOW_PAINT_MS);
  };
  slow = setT(every, SLOW_PAINT_MS);
  return () => {
    stop();
    if (off) off();
    if (timer != null) clearT(timer);
    if (slow != null) clearT(slow);
    render(null, host);
    holder.sweep();
  };
}

// The picker: a pick closes the sheet and calls back with the symbol.
export function openMarketPicker(onPick) {
  const draw = () =>
    openSheet(
      sheetFrame(tr('watch.markets', 'Markets'), '', marketWatch({ onPick: (sym) => { stop(); closeSheet(); onPick && onPick(sym); } }), null, {
        cls: 'picker-sheet',
        onClose: () => { stop(); closeSheet(); },
      }),
    );
  const stop = effect(() => {
    void search.value;
    void watchFilter.value;
    void favRev.value;
    draw();
  });
}
