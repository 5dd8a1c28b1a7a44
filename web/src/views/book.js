// The market panels: the order-book ladder (depth), the tape of recent trades
// (trades) and the quote board (tiles). Data come from the facade OX; the
// ladder keeps the spread centred until the user scrolls away and comes back
// to it after a pause. What the views need from the rest of the terminal (the
// ticks counter, the ticket, the order entry, the active market, sign-in)
// arrives through setBookHooks; each is optional.
import { html, nothing } from 'lit-html';
import { ref } from 'lit-html/directives/ref.js';
import { repeat } from 'lit-html/directives/repeat.js';
import { signal } from '@preact/signals-core';
import { lang, tr } from '../core/i18n.js';
import { safe } from '../core/safe.js';
import { coinBadge, keyHint } from '../core/kit.js';
import {
  LEVELS, MULTS, PAUSE_MS, PROG_MS, TAPE_ROWS, centreTarget, isAway, isScalpDepth, ladderModel, notionalOf,
  readAll, rowsPerSide, settingsOf, sizeDecimals, spreadOf, lastOutside, arrowOf, writeSettings, boardMarkets,
  wantDiff, tilePrices,
} from '../core/book-model.js';

const DASH = '—';
const W = () => (typeof window !== 'undefined' ? window : {});
const OXof = () => W().OX || null;

// ---- hooks ------------------------------------------------------------------

const TICK_MS = 120;
const own = { ticks: signal(0), off: null, armed: null };
const hooks = {};
// ticks: a counter signal; device(): the device class; setActive(sym);
// pickPrice(sym, price): a limit at that price into the ticket;
// send(intent, typed) → promise (the one order check); authed(); signIn();
// oneTap(); wsBase(wsId) → the workspace's base preset; storage; timers
// {set, clear, now}; raf(fn).
export function setBookHooks(h) {
  Object.assign(hooks, h || {});
}

// Without the terminal's ticks counter the views follow the facade's book,
// tape and tick events themselves, at most once per 120 ms.
function ownTicks() {
  const O = OXof();
  if (own.off || !O || typeof O.on !== 'function') return;
  const bump = () => {
    if (own.armed) return;
    own.armed = timers().set(() => {
      own.armed = null;
      own.ticks.value++;
    }, TICK_MS);
  };
  own.off = [O.on('ticks', bump), O.on('book', bump), O.on('tape', bump), O.on('activeSym', bump)];
}
const readTicks = () => {
  if (hooks.ticks && 'value' in hooks.ticks) return hooks.ticks.value;
  ownTicks();
  return own.ticks.value;
};

const timers = () => hooks.timers || { set: (fn, ms) => W().setTimeout(fn, ms), clear: (id) => W().clearTimeout(id), now: () => Date.now() };
const now = () => timers().now();
const raf = (fn) => (hooks.raf ? hooks.raf(fn) : typeof W().requestAnimationFrame === 'function' ? W().requestAnimationFrame(fn) : timers().set(fn, 16));
const storage = () => (hooks.storage !== undefined ? hooks.storage : safe(() => W().localStorage, null));
const device = () => safe(() => (hooks.device ? hooks.device() : 'desk'), 'desk');

// The workspace's base preset, from the hook or the stored workspaces.
const LAYOUT_KEYS = ['vlt.pro2.layouts.v2', 'vlt.pro2.layouts.v2.tl', 'vlt.pro2.layouts.v2.tp'];
function wsBase(id) {
  if (hooks.wsBase) return hooks.wsBase(id);
  const s = storage();
  for (const k of LAYOUT_KEYS) {
    const list = safe(() => JSON.parse(s.getItem(k)).list, null);
    const ws = Array.isArray(list) ? list.find((w) => w && w.id === id) : null;
    if (ws) return ws.base || null;
  }
  return null;
}
const scalpDepth = (key) => isScalpDepth(key, wsBase);

// ---- settings -----------------------------------------------------------------

const settingsRev = signal(0);
export function bookSettings(key) {
  settingsRev.value;
  return settingsOf(readAll(storage()), key, scalpDepth(key));
}

export function setBookSettings(key, patch) {
  const before = bookSettings(key);
  writeSettings(storage(), key, patch || {});
  const st = views.get(key);
  const after = bookSettings(key);
  settingsRev.value++;
  if (st) {
    st.reset = true;
    if (!before.auto && after.auto && st.off.value) follow(st);
    else request(st);
  }
  return after;
}

// ---- view states ----------------------------------------------------------------

const views = new Map();
function stateOf(key, kind) {
  let st = views.get(key);
  if (!st) {
    st = {
      key, kind, follow: true, reset: true, sym: null, prog: 0, timer: null, hover: false,
      off: signal(false), midTop: 0, viewH: 0, n: 0, el: null, redraw: signal(0), queued: false, scrollQueued: false,
    };
    views.set(key, st);
  }
  st.kind = kind;
  return st;
}
export const viewState = (key) => views.get(key) || null;

// A panel's state for drawing `symbol`, read so that a tick, a redraw or the
// panel going away draws it again; null while the market is not there. A new
// market starts the panel over.
function openState(key, kind, symbol) {
  readTicks();
  const st = stateOf(key, kind);
  st.redraw.value;
  st.off.value;
  const O = OXof();
  const v = O && O.sym ? O.sym[symbol] : null;
  if (!v) return null;
  if (st.sym !== symbol) {
    st.sym = symbol;
    st.reset = true;
  }
  return { st, O, v };
}
const chooseMarket = () => html`<div class="book-view"><p class="bempty">${tr('book.chooseMarket', 'Choose a market')}</p></div>`;

function detach(st) {
  if (!st.el) return;
  const el = st.el;
  el.removeEventListener('scroll', st.onScroll);
  el.removeEventListener('pointerenter', st.onEnter);
  el.removeEventListener('pointerleave', st.onLeave);
  if (st.ro) st.ro.disconnect();
  st.el = null;
}

// A panel's scroll element drawn again: the old listeners go first.
function attach(st, el) {
  if (!el || st.el === el) return;
  detach(st);
  st.el = el;
  st.onScroll = () => {
    if (st.scrollQueued) return;
    st.scrollQueued = true;
    raf(() => {
      st.scrollQueued = false;
      onScroll(st);
    });
  };
  st.onEnter = () => (st.hover = true);
  st.onLeave = () => (st.hover = false);
  el.addEventListener('scroll', st.onScroll, { passive: true });
  el.addEventListener('pointerenter', st.onEnter);
  el.addEventListener('pointerleave', st.onLeave);
  const RO = W().ResizeObserver;
  if (typeof RO === 'function') {
    st.ro = new RO(() => {
      const h = el.clientHeight;
          if (Math.abs(h - st.viewH) < 2) return;
      const n0 = rowsPerSide(st.viewH, W().innerHeight);
      st.viewH = h;
      st.reset = true;
      if (rowsPerSide(h, W().innerHeight) !== n0) st.redraw.value++;
      request(st);
    });
    st.ro.observe(el);
  }
  request(st);
}

// One frame per request.
function request(st) {
  if (st.queued) return;
  st.queued = true;
  raf(() => {
    st.queued = false;
    follow(st);
  });
}

const targetOf = (st) => (st.el ? centreTarget(st.midTop, st.el.clientHeight, st.el.scrollHeight) : 0);

function follow(st) {
  const el = st.el;
  if (!el || !el.isConnected) return;
  if (st.reset) {
    st.reset = false;
    st.follow = true;
    st.off.value = false;
    stopTimer(st);
  }
  if (!st.follow) return;
  if (st.kind === 'book') {
    const target = targetOf(st);
    if (Math.abs(el.scrollTop - target) > 1) {
      st.prog = now();
      el.scrollTop = target;
    }
  } else if (el.scrollTop !== 0) {
    st.prog = now();
    el.scrollTop = 0;
  }
}

function stopTimer(st) {
  if (st.timer != null) timers().clear(st.timer);
  st.timer = null;
}
function startTimer(st) {
  stopTimer(st);
  st.timer = timers().set(() => {
    st.timer = null;
    if (!st.off.value || !st.el || !st.el.isConnected || !bookSettings(st.key).auto) return;
    if (st.hover && scalpDepth(st.key)) return startTimer(st);
    st.reset = true;
    follow(st);
  }, PAUSE_MS);
}

function onScroll(st) {
  const el = st.el;
  if (!el) return;
  if (now() - st.prog < PROG_MS) return;
  if (isAway(st.kind, el.scrollTop, targetOf(st))) {
    st.follow = false;
    st.off.value = true;
    if (st.kind === 'book') startTimer(st);
  } else if (!st.follow || st.off.value) {
    st.follow = true;
    st.off.value = false;
    stopTimer(st);
  }
}

function recentre(st) {
  st.reset = true;
  follow(st);
}

const shown = (el) => !!el && el.isConnected && safe(() => el.getClientRects().length > 0, true);
// Re-centres every attached and visible ladder and tape; the Space and C
// keys keep the browser's own action when nothing was centred.
export function centreAll() {
  let n = 0;
  for (const st of views.values()) {
    if (!shown(st.el)) continue;
    recentre(st);
    n++;
  }
  return n;
}

// ---- formatting ----------------------------------------------------------------

// The facade's number texts are costly to make and a ladder shows the same
// prices and sizes redraw after redraw: kept per language, at most 4,000,
// by kind, then decimals, then value (no key text built per row drawn).
const texts = new Map();
let textsLang = null;
let textsCount = 0;
function cachedText(kind, v, d) {
  if (textsLang !== lang.value || textsCount >= 4000) {
    texts.clear();
    textsCount = 0;
    textsLang = lang.value;
  }
  let byD = texts.get(kind);
  if (!byD) texts.set(kind, (byD = new Map()));
  let byV = byD.get(d);
  if (!byV) byD.set(d, (byV = new Map()));
  let s = byV.get(v);
  if (s === undefined) {
    s = safe(() => (kind === 'p' ? OXof().price(v, d) : OXof().fmt(v, d)), DASH);
    byV.set(v, s);
    textsCount++;
  }
  return s;
}
const fmt = (v, d) => cachedText('f', v, d);
const price = (v, d) => cachedText('p', v, d);
const hms = (t) => {
  const O = OXof();
  if (O && typeof O.hms === 'function') return safe(() => O.hms(t), DASH);
  if (!(Number(t) > 0)) return DASH;
  const d = new Date(Number(t));
  return [d.getHours(), d.getMinutes(), d.getSeconds()].map((x) => String(x).padStart(2, '0')).join(':');
};

// ---- the ladder -------------------------------------------------------------------

function pickPrice(sym, p) {
  if (!(p > 0)) return;
  if (typeof hooks.pickPrice === 'function') safe(() => hooks.pickPrice(sym, p));
  const w = W();
  if (typeof w.dispatchEvent === 'function' && typeof w.CustomEvent === 'function') {
    w.dispatchEvent(new w.CustomEvent('vlt:price-pick', { detail: { sym, price: p, type: 'limit' } }));
  }
}

const sizeText = (v, unit, value) => fmt(value, sizeDecimals(value, unit, v));
function rowTpl(r, v, unit) {
  if (!r) return html`<div class="brow pad"></div>`;
  return html`<div class="brow ${r.side}" data-p=${r.p}><i class="bar" style="width:${r.bar.toFixed(1)}%"></i><span class="sz">${sizeText(v, unit, r.size)}</span><span class="px ${r.side === 'ask' ? 'dn' : 'up'}">${price(r.p, v.d)}</span><span class="tot">${sizeText(v, unit, r.total)}</span></div>`;
}

function middle(O, v, m) {
  const last = safe(() => O.px(v), null);
  const tapeTop = safe(() => O.tape(v.sym, 1)[0], null);
  const arrow = last == null ? '' : arrowOf(v.dir, tapeTop && tapeTop.side);
  const sp = spreadOf(m.bestBid, m.bestAsk, v.tick);
  const out = lastOutside(last, m.bestBid, m.bestAsk, v.tick);
  const lastTrade = tapeTop ? tr('book.lastTradeIn', ' Last trade in this book: {0}', [price(tapeTop.p, v.d)]) : '';
  const tip = tr('book.lastOutsideTip', "Last is the market-wide price (a fresh reference feed); the book is Veltra's own, so Last can sit outside the best bid / ask.{0}", [lastTrade]);
  const dirCls = arrow === '▲' ? 'up' : arrow === '▼' ? 'dn' : '';
  return html`<div class="bmid">
    <div class="lastline"><span class="last ${dirCls}">${last == null ? DASH : html`${price(last, v.d)} <b>${arrow}</b>`}</span>
    ${out ? html`<span class="outside" title=${tip}>${tr('book.lastOutside', 'Last outside book')}</span>` : nothing}</div>
    <div class="meta"><span>${tr('book.mark', 'Mark {0}', [price(safe(() => O.mark(v), null), v.d)])}</span>
    <span>${sp ? tr('book.spread', 'Spread {0} ticks · {1} %', [fmt(sp.ticks, 0), fmt(sp.pct, 3)]) : tr('book.spreadNone', 'Spread —')}</span></div>
  </div>`;
}

function tools(key, v, set) {
  const put = (patch) => () => setBookSettings(key, patch);
  const next = MULTS[(MULTS.indexOf(set.grp) + 1) % MULTS.length];
  const b = (on, label, go) => html`<button type="button" class=${on ? 'on' : ''} aria-pressed=${on ? 'true' : 'false'} @click=${go}>${label}</button>`;
  return html`<div class="btools">
    <span class="seg">${b(set.mode === 'both', tr('book.both', 'Both'), put({ mode: 'both' }))}${b(set.mode === 'bids', tr('book.bids', 'Bids'), put({ mode: 'bids' }))}${b(set.mode === 'asks', tr('book.asks', 'Asks'), put({ mode: 'asks' }))}</span>
    <span class="seg">${b(set.unit === 'coin', v.unit, put({ unit: 'coin' }))}${b(set.unit === 'usdt', 'USDT', put({ unit: 'usdt' }))}</span>
    ${b(set.grp > 1, tr('book.group', 'Group ×{0}', [set.grp]), put({ grp: next }))}
    ${b(set.auto, tr('book.autoCenter', 'Auto-center'), put({ auto: !set.auto }))}
  </div>`;
}

// ladder(key, symbol, {tools}): the order-book ladder of one panel.
export function ladder(key, symbol, opts = {}) {
  const open = openState(key, 'book', symbol);
  if (!open) return chooseMarket();
  const { st, O, v } = open;
  const set = bookSettings(key);
  const n = rowsPerSide(st.viewH, W().innerHeight);
  st.n = n;
  const depth = safe(() => O.depth(symbol, LEVELS), { asks: [], bids: [], stale: false });
  const m = ladderModel(depth, { tick: v.tick, grp: set.grp, mode: set.mode, unit: set.unit, n, notional: notionalOf(O, v) });
  st.midTop = m.midTop;
  const unitName = set.unit === 'usdt' ? 'USDT' : v.unit;
  const click = (e) => {
    const row = e.target && e.target.closest ? e.target.closest('.brow[data-p]') : null;
    if (row) pickPrice(symbol, Number(row.dataset.p));
  };
  const desk = device() === 'desk' && !opts.tools;
  let body;
  if (m.empty) body = html`<p class="bempty">${safe(() => O.isOpen(v), true) ? tr('book.waiting', 'Waiting for the book…') : tr('book.closed', 'Market closed')}</p>`;
  else {
    body = html`${m.asks.map((r) => rowTpl(r, v, set.unit))}${middle(O, v, m)}${m.bids.map((r) => rowTpl(r, v, set.unit))}`;
  }
  if (st.el) request(st);
  return html`<div class="book-view ladder ${depth && depth.stale ? 'stale' : ''}" data-key=${key}>
    ${opts.tools ? tools(key, v, set) : nothing}
    <div class="bhead"><span>${tr('book.size', 'Size {0}', [unitName])}</span><span>${tr('book.price', 'Price{0}', [set.grp > 1 ? ' ×' + set.grp : ''])}</span><span>${tr('book.total', 'Total')}</span></div>
    <div class="bscroll" ${ref((el) => el && attach(st, el))} @click=${click}>${body}</div>
    ${st.off.value ? html`<button type="button" class="bcentre" @click=${() => recentre(st)}>${tr('book.center', '⌖ Center')}${desk ? keyHint('Space') : nothing}</button>` : nothing}
  </div>`;
}

// ---- the tape ------------------------------------------------------------------------

export function tape(key, symbol, rows = TAPE_ROWS) {
  const open = openState(key, 'tape', symbol);
  if (!open) return chooseMarket();
  const { st, O, v } = open;
  const list = safe(() => O.tape(symbol, rows), []) || [];
  const dec = v.lot ? 2 : v.sizeDec;
  // Rows keyed by the trade: a new trade inserts one row at the top instead
  // of rewriting every row below it.
  const seen = new Map();
  const keyOf = (r) => {
    const k = r.t + '|' + r.p + '|' + r.q + '|' + r.side;
    const n = seen.get(k) || 0;
    seen.set(k, n + 1);
    return k + '#' + n;
  };
  if (st.el) request(st);
  return html`<div class="book-view tape" data-key=${key}>
    <div class="bhead"><span>${tr('book.time', 'Time')}</span><span>${tr('book.tPrice', 'Price')}</span><span>${tr('book.tSize', 'Size')}</span></div>
    <div class="bscroll" ${ref((el) => el && attach(st, el))}>
      ${list.length
        ? repeat(list, keyOf, (r) => html`<div class="trow"><span class="tm">${hms(r.t)}</span><span class="px ${r.side < 0 ? 'dn' : 'up'}">${price(r.p, v.d)}</span><span class="sz">${fmt(r.q, dec)}</span></div>`)
        : html`<p class="bempty">${tr('book.noTrades', 'No trades yet')}</p>`}
    </div>
    ${st.off.value ? html`<button type="button" class="bcentre" @click=${() => recentre(st)}>${tr('book.latest', '↑ Latest')}</button>` : nothing}
  </div>`;
}

// ---- the book menu ---------------------------------------------------------------------

// The depth panel's menu items (none for the tape), in the kit's menu form.
export function bookMenuItems(key, kind) {
  if (kind !== 'depth') return [];
  const set = bookSettings(key);
  const st = views.get(key);
  const item = (label, on, patch, extra) => ({ label, checked: on, icon: on ? 'check' : undefined, go: () => setBookSettings(key, patch), ...extra });
  return [
    '-',
    { head: tr('book.orderBook', 'Order book') },
    item(tr('book.autoAfterIdle', 'Auto-center after idle{0}', [scalpDepth(key) ? tr('book.notUnderPointer', ' (not under the pointer)') : '']), set.auto, { auto: !set.auto }),
    { label: tr('book.centerNow', 'Center now'), kbd: 'Space', go: () => st && recentre(st) },
    item(tr('book.sizeCoin', 'Size in coin / lots'), set.unit === 'coin', { unit: 'coin' }),
    item(tr('book.sizeUsdt', 'Size in USDT'), set.unit === 'usdt', { unit: 'usdt' }),
    item(tr('book.showBoth', 'Show both sides'), set.mode === 'both', { mode: 'both' }),
    item(tr('book.bidsOnly', 'Bids only'), set.mode === 'bids', { mode: 'bids' }),
    item(tr('book.asksOnly', 'Asks only'), set.mode === 'asks', { mode: 'asks' }),
    ...MULTS.map((mult) => item(tr('book.groupPrices', 'Group prices ×{0}{0# (tick)| ticks}', [mult]), set.grp === mult, { grp: mult })),
  ];
}

// ---- phone book segment ------------------------------------------------------------------

const segment = signal('order');
export function phoneBook(key, symbol) {
  const seg = segment.value;
  const b = (id, label) => html`<button type="button" class=${seg === id ? 'on' : ''} aria-pressed=${seg === id ? 'true' : 'false'} @click=${() => (segment.value = id)}>${label}</button>`;
  return html`<div class="bseg seg">${b('order', tr('book.segOrder', 'Order'))}${b('book', tr('book.segBook', 'Book'))}${b('trades', tr('book.segTrades', 'Trades'))}</div>
    ${seg === 'book' ? ladder(key, symbol, { tools: true }) : seg === 'trades' ? tape(key + '-tape', symbol, TAPE_ROWS) : nothing}`;
}
export const phoneSegment = () => segment.value;

// ---- the quote board --------------------------------------------------------------------

const board = { asked: new Set(), timer: null };
const RELEASE_MS = 4000;
function releaseAll() {
  const O = OXof();
  for (const s of board.asked) safe(() => O.want(s, false));
  board.asked.clear();
  board.timer = null;
}
function setActive(sym) {
  if (typeof hooks.setActive === 'function') return safe(() => hooks.setActive(sym));
  const O = OXof();
  if (!O) return undefined;
  O.activeSym = sym;
  return safe(() => O.emit('activeSym', sym));
}
const authed = () => safe(() => (hooks.authed ? hooks.authed() : !!W().VLT_HTTP.session.isAuthed), false);
const oneTap = () => safe(() => (hooks.oneTap ? !!hooks.oneTap() : false), false);

// A tap on BUY or SELL: a market order through the one order check, or the
// sign-in when nobody is signed in.
export function boardOrder(sym, side) {
  setActive(sym);
  if (!authed()) {
    if (typeof hooks.signIn === 'function') safe(() => hooks.signIn());
    else safe(() => (W().location.hash = '#login'));
    return Promise.resolve({ ok: false, signIn: true });
  }
  const O = OXof();
  const T = O && O.Trade;
  const v = O && O.sym[sym];
  const size = safe(() => (T && typeof T.sizeFor === 'function' ? T.sizeFor(sym) : v ? v.min : 0), 0);
  const intent = { symbol: sym, side, size, type: 'market' };
  if (typeof hooks.send !== 'function') return Promise.resolve({ ok: false, intent });
  return Promise.resolve(safe(() => hooks.send(intent, ''), { ok: false })).catch(() => ({ ok: false }));
}

export function quoteBoard() {
  readTicks();
  const O = OXof();
  const list = (O && O.list) || [];
  const defaults = safe(() => (typeof O.defaultSyms === 'function' ? O.defaultSyms(12) : list.slice(0, 12).map((v) => v.sym)), []) || [];
  const picked = boardMarkets(list, (v) => O.isFav(v), defaults.map((s) => O.sym[s]).filter(Boolean));
  const syms = picked.list.map((v) => v.sym);
  const diff = wantDiff(board.asked, syms);
  for (const s of diff.add) {
    safe(() => O.want(s));
    board.asked.add(s);
  }
  for (const s of diff.drop) {
    safe(() => O.want(s, false));
    board.asked.delete(s);
  }
  if (board.timer != null) timers().clear(board.timer);
  board.timer = timers().set(releaseAll, RELEASE_MS);
  if (!syms.length) return html`<div class="qboard"><p class="bempty">${tr('book.noMarkets', 'No markets yet')}</p></div>`;
  const tile = (v) => {
    const m = safe(() => O.market(v), null) || {};
    const top = v.want > 0 ? safe(() => O.topNow(v), null) : null;
    const bp = tilePrices(v.want > 0, top, v._bid, v._ask);
    const chg = safe(() => O.chg(v), null);
    const status = v.disabled ? 'st-off' : safe(() => O.isOpen(v), true) ? 'st-open' : 'st-closed';
    const stop = (side) => (e) => {
      e.stopPropagation();
      boardOrder(v.sym, side);
    };
    return html`<div class="qtile ${O.activeSym === v.sym ? 'on' : ''} ${status}" data-sym=${v.sym} @click=${() => setActive(v.sym)}>
      <div class="qt-head">${coinBadge(m && m.base ? m : { base: v.base }, 18)}<b>${v.sym}</b><span class=${'chg ' + (chg > 0 ? 'up' : chg < 0 ? 'dn' : '')}>${safe(() => O.pctS(chg), DASH)}</span></div>
      <div class="qt-btns"><button type="button" class="buy" @click=${stop(1)}><small>${tr('book.buy', 'BUY')}</small>${bp.ask == null ? DASH : price(bp.ask, v.d)}</button>
      <button type="button" class="sell" @click=${stop(-1)}><small>${tr('book.sell', 'SELL')}</small>${bp.bid == null ? DASH : price(bp.bid, v.d)}</button></div>
      <div class="qt-hl">${tr('book.highLow', 'H {0} · L {1}', [price(m.high_24h != null ? m.high_24h : m.high, v.d), price(m.low_24h != null ? m.low_24h : m.low, v.d)])}</div>
    </div>`;
  };
  const which = picked.fav ? tr('book.yourFavourites', 'Your favourites') : tr('book.topMarkets', 'Top markets — star markets to pin them here');
  const note = oneTap()
    ? tr('book.noteOneTap', '{0} · tap a price = market order, sent at once (1-tap is on)', [which])
    : tr('book.note', '{0} · tap a price = market order (confirm box)', [which]);
  return html`<div class="qboard"><div class="qgrid">${picked.list.map(tile)}</div><p class=${'qnote' + (oneTap() ? ' warn' : '')}>${note}</p></div>`;
}

// For tests: forget every view state and the board's subscriptions.
export function resetBookViews() {
  for (const st of views.values()) {
    detach(st);
    stopTimer(st);
  }
  views.clear();
  if (board.timer != null) timers().clear(board.timer);
  board.asked.clear();
  board.timer = null;
  segment.value = 'order';
}
