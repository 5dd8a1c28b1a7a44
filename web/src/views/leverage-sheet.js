// The leverage and margin-mode sheet of one market: what the account may use
// (market tiers, the account's effective maximum, the own safety cap), what a
// change does to the margin of an open position, and the change itself
// through the trading facade (OX.Trade.setMode, then OX.Trade.setLev).
import { html, nothing } from 'lit-html';
import { tr } from '../core/i18n.js';
import { safe } from '../core/safe.js';
import { sheetFrame } from '../core/kit.js';
import { accountCap, allowedMax, setLeverageOpener, watchDuplicateChips } from './leverage.js';

const W = () => (typeof window !== 'undefined' ? window : {});
const OX = () => W().OX || {};
const T = () => OX().Trade || null;
const view = (sym) => safe(() => OX().sym[sym], null);
const authed = () => !!safe(() => W().VLT_HTTP.session.isAuthed, false);
const marketMax = (sym) => {
  const v = view(sym);
  return v && Number(v.lev) >= 1 ? Math.floor(Number(v.lev)) : 1;
};
const amt = (n) => (Math.abs(n) < 1 ? Number(n).toFixed(4) : Number(n).toFixed(2));

// ---- limits of the account on a market ----
const LIMITS_MS = 60000;
// A load unanswered this long is shown as not loaded (its answer still counts
// if it comes); a failed one is asked again on a redraw this much later.
export const LIMITS_WAIT_MS = 8000;
const LIMITS_RETRY_MS = 5000;
const limits = new Map(); // account:rid -> {tiers, eff, bonus, why, at, failed} | {pending, since, last, told}
const nowMs = () => (W().Date || Date).now();
const later = (fn, ms) => (typeof W().setTimeout === 'function' ? W().setTimeout(fn, ms) : setTimeout(fn, ms));
export function readLimits(answer, tiersAnswer) {
  const a = answer && typeof answer === 'object' ? answer : null;
  const raw = a && Array.isArray(a.tiers) ? a.tiers : Array.isArray(tiersAnswer) ? tiersAnswer : [];
  const tiers = raw
    .map((t) => ({ hi: Number(t && (t.max_notional ?? t.hi)), max: Number(t && (t.max_leverage ?? t.max)) }))
    .filter((t) => t.max > 0 && Number.isFinite(t.hi))
    .sort((x, y) => x.hi - y.hi);
  const effLev = Number(a && a.effective && a.effective.max_leverage);
  const anyLev = Number(a && a.max_leverage);
  const eff = effLev >= 1 ? effLev : anyLev >= 1 ? anyLev : null;
  const bonusOn = !!(a && a.bonus_cap && a.bonus_cap.active && Number(a.bonus_cap.max_leverage) >= 1);
  const bonus = bonusOn ? Number(a.bonus_cap.max_leverage) : null;
  const why = bonusOn ? 'bonus' : (a && a.effective && a.effective.source) || 'market';
  return { tiers, eff, bonus, why };
}
const notLoaded = () => ({ ...readLimits(null, null), failed: true });
const limitKey = (sym) => (safe(() => T().active, 'main') || 'main') + ':' + (view(sym) ? view(sym).rid : sym);
// The limits known now: null while the first load runs, then its answer, or
// {failed: true} when neither the account's limits nor the market's tiers
// came (an empty answer is not "no limit"). Every caller that passed onLoad
// while the load runs is told when it ends or is overdue.
export function limitsOf(sym, onLoad, now = nowMs()) {
  const k = limitKey(sym);
  const have = limits.get(k);
  if (have && have.pending) {
    if (typeof onLoad === 'function') have.told.add(onLoad);
    return have.last || (now - have.since >= LIMITS_WAIT_MS ? notLoaded() : null);
  }
  if (have && now - have.at < (have.failed ? LIMITS_RETRY_MS : LIMITS_MS)) return have;
  const v = view(sym);
  if (!v) return null;
  const rec = { pending: true, since: now, last: have && !have.failed ? have : null, told: new Set(typeof onLoad === 'function' ? [onLoad] : []) };
  limits.set(k, rec);
  const tell = () => {
    for (const fn of rec.told) safe(fn);
  };
  later(() => limits.get(k) === rec && tell(), LIMITS_WAIT_MS);
  const A = W().VLT_API || {};
  (async () => {
    // The market's tiers are asked at once too: when the account's limits
    // fail, the fallback costs no second wait.
    const tiersAsked = typeof A.futuresLeverageTiers === 'function' ? Promise.resolve().then(() => A.futuresLeverageTiers(v.rid)).catch(() => null) : Promise.resolve(null);
    let ans = null;
    if (authed() && typeof A.futuresLeverageLimits === 'function') ans = await Promise.resolve().then(() => A.futuresLeverageLimits(v.rid)).catch(() => null);
    const tiers = ans ? null : await tiersAsked;
    const got = ans || Array.isArray(tiers);
    const cur = limits.get(k);
    // A failure replaces only its own load; an answer also a failure or a newer load.
    if (cur !== rec && !(got && cur && (cur.pending || cur.failed))) return;
    limits.set(k, got ? { ...readLimits(ans, tiers), at: nowMs() } : { ...notLoaded(), at: nowMs() });
    tell();
  })();
  return rec.last;
}
// Asks for the market's limits again at once.
export const reloadLimits = (sym) => limits.delete(limitKey(sym));
export const forgetLimits = () => limits.clear();

// The most the sheet and the order check let this account use on the market.
export function effectiveMax(sym, lim = limitsOf(sym)) {
  let m = allowedMax(sym);
  if (lim && lim.eff >= 1) m = Math.min(m, Math.floor(lim.eff));
  if (lim && lim.bonus >= 1) m = Math.min(m, Math.floor(lim.bonus));
  return Math.max(1, m);
}

// ---- what a change does to open margin ----
export function legsOf(sym) {
  const v = view(sym);
  const ps = (safe(() => T().positions, []) || []).filter((p) => p.sym === sym);
  return ps.map((p) => {
    const px = Number(safe(() => OX().mark(v), 0)) || p.mark || p.entry || safe(() => OX().px(v), 0) || 0;
    return { side: p.side, lev: Math.max(1, Number(p.lev) || 1), notional: Math.abs(p.qty * px), holds: Number(p.im) || 0 };
  });
}
export function effectOf({ legs, lev, multi = false, free = null }) {
  const out = { kind: 'none', needExtra: 0, holds: 0, needAt: 0, free, short: false, legs: legs.length };
  if (!legs.length) return out;
  if (multi) return { ...out, kind: 'multi' };
  let lower = false;
  let raise = false;
  for (const l of legs) {
    out.holds += l.holds;
    out.needAt += l.notional / lev;
    if (l.lev > lev) {
      lower = true;
      out.needExtra += Math.max(0, l.notional / lev - l.holds);
    } else if (l.lev < lev) raise = true;
  }
  out.kind = lower ? 'lower' : raise ? 'raise' : 'same';
  out.short = lower && free != null && out.needExtra > free + 1e-9;
  return out;
}
export function leverageEffect(sym, lev, mode) {
  const m = safe(() => T().metrics(), null);
  return effectOf({ legs: legsOf(sym), lev, multi: safe(() => T().multi(), false) || mode === 'multi', free: m && m.live ? m.free : null });
}

// ---- sending ----
async function viaFacade(call) {
  const o = OX();
  let msg = '';
  const off = typeof o.on === 'function' ? o.on('reject', (r) => (msg = (r && r.msg) || msg)) : () => {};
  let r;
  try {
    r = await call();
  } catch (e) {
    msg = msg || String((e && e.message) || e);
  } finally {
    safe(off);
  }
  // The facade answers a leverage change with true and a mode change with {ok: true}.
  if (r === true || (r && r.ok === true)) return { ok: true, err: '' };
  return { ok: false, err: msg || tr('lev.notSaved', 'Not saved. Try again.') };
}
export async function setLeverage(sym, n) {
  if (!view(sym)) return { ok: false, err: tr('lev.unknownMarket', 'Unknown market') };
  const max = effectiveMax(sym);
  if (!Number.isInteger(n) || n < 1 || n > max) return { ok: false, err: tr('lev.wholeNumber', 'Leverage must be a whole number from 1 to {0}x', [max]) };
  return viaFacade(() => T().setLev(sym, n));
}
export async function setMarginMode(sym, mode) {
  if (!view(sym)) return { ok: false, err: tr('lev.unknownMarket', 'Unknown market') };
  return viaFacade(() => T().setMode(sym, mode === 'isolated' ? 'isolated' : 'cross'));
}

// ---- the sheet ----
const host = { open: () => {}, close: () => {}, lock: () => {} };
let sendLock = false;
let current = null;
const redraw = () => current && host.open(current);
// What the Apply button would do, or why it is off (the hint).
export function applyState({ st, start, loaded, account, openedFor, openPositions, posMode, parts }) {
  const levChanged = parts !== 'mode' && st.lev !== start.lev;
  const modeChanged = parts !== 'lev' && st.mode !== start.mode;
  const modeOk = !modeChanged || (openPositions === 0 && !(st.mode === 'isolated' && posMode !== 'netting'));
  let hint = '';
  if (st.busy) hint = tr('lev.working', 'Working…');
  else if (!levChanged && !modeChanged) hint = tr('lev.nothingFirst', 'Change the leverage or margin mode first');
  else if (!modeOk) hint = tr('lev.modeNotHere', 'This margin mode is not available here');
  else if (!loaded) hint = tr('lev.loadingLimits', 'Loading limits…');
  else if (account !== openedFor) hint = tr('lev.switchFirst', 'Switch to this account first');
  return { levChanged, modeChanged, ok: !hint, hint };
}
const modeWord = (m) => (m === 'isolated' ? tr('lev.isolated', 'Isolated') : tr('lev.cross', 'Cross'));
const posModeWord = (m) => (m === 'hedge' ? tr('lev.twoWay', 'Two-way') : m === 'multi' ? tr('lev.multi', 'Multi') : tr('lev.oneWay', 'One-way'));
const big = (n) => {
  const f = (x, s) => String(Number(x.toFixed(2))) + s;
  return n >= 1e9 ? f(n / 1e9, 'B') : n >= 1e6 ? f(n / 1e6, 'M') : n >= 1e3 ? f(n / 1e3, 'K') : f(n, '');
};

export function openLeverageSheet(sym, parts = 'both') {
  if (!authed()) {
    safe(() => W().VLT_PRO_AUTH.signin());
    return false;
  }
  const v = view(sym);
  const Tr = T();
  if (!v || !Tr) return false;
  const openedFor = Tr.active;
  const pref = () => Tr.pref(sym);
  const start = { lev: 1, mode: 'cross' };
  const st = { lev: 1, text: '1', mode: 'cross', err: '', busy: false, seeded: false };
  const seed = () => {
    const p = pref();
    start.lev = Math.min(Math.max(1, Math.floor(p.lev) || 1), effectiveMax(sym));
    start.mode = String(p.mode).startsWith('iso') ? 'isolated' : 'cross';
    st.lev = start.lev;
    st.text = String(st.lev);
    st.mode = start.mode;
    st.seeded = !!p.loaded;
  };
  seed();
  const offs = [];
  if (typeof OX().on === 'function') {
    offs.push(OX().on('prefs', (s) => {
      if (s === sym && !st.seeded && pref().loaded) seed();
      redraw();
    }));
    for (const ev of ['positions', 'account', 'trade']) offs.push(OX().on(ev, () => redraw()));
  }
  const close = () => {
    if (st.busy) return;
    for (const off of offs.splice(0)) safe(off);
    current = null;
    host.close();
  };
  const setLev = (n, max) => {
    st.lev = Math.max(1, Math.min(max, Math.floor(n)));
    st.text = String(st.lev);
    redraw();
  };
  const apply = async (ok) => {
    if (!ok || st.busy || sendLock) return;
    if (Tr.active !== openedFor) {
      st.err = tr('lev.accountChanged', 'The trading account changed while this sheet was open — nothing sent. Open it again.');
      return redraw();
    }
    st.busy = true;
    sendLock = true;
    st.err = '';
    safe(() => host.lock(true));
    redraw();
    let modeSaved = false;
    let r = { ok: true };
    try {
      if (parts !== 'lev' && st.mode !== start.mode) {
        r = await setMarginMode(sym, st.mode);
        modeSaved = r.ok;
      }
      if (r.ok && parts !== 'mode' && st.lev !== start.lev) {
        r = await setLeverage(sym, st.lev);
        if (!r.ok && modeSaved) r.err = tr('lev.modeSaved', 'Margin mode saved. ') + r.err;
      }
    } finally {
      st.busy = false;
      sendLock = false;
      safe(() => host.lock(false));
    }
    if (r.ok) return close();
    st.err = r.err;
    redraw();
  };
  const draw = () => {
    const lim = limitsOf(sym, redraw);
    const max = effectiveMax(sym, lim);
    const mMax = marketMax(sym);
    const cap = accountCap();
    const posMode = safe(() => Tr.modeOf(), 'netting') || 'netting';
    const legs = legsOf(sym);
    const open = legs.length;
    const loaded = !!pref().loaded;
    const a = applyState({ st, start, loaded, account: Tr.active, openedFor, openPositions: open, posMode, parts });
    const title = (parts === 'both' ? tr('lev.titleBoth', 'Margin · Leverage') : parts === 'lev' ? tr('lev.titleLev', 'Leverage') : tr('lev.titleMode', 'Margin mode')) + ' · ' + sym;
    const acc = safe(() => Tr.acc(), null);
    const head = [acc && acc.name ? acc.name : null, parts !== 'mode' ? tr('lev.upTo', 'Up to {0}x', [max]) : null, parts !== 'lev' ? (start.mode === 'isolated' ? tr('lev.isoNow', 'Isolated now') : tr('lev.crossNow', 'Cross now')) : null].filter(Boolean).join(' · ');
    const sub = tr('lev.sub', '{0} · {1} account · this market only', [head, posModeWord(posMode)]);
    const modeSection = parts === 'lev' ? nothing : html`<section class="lev-mode"><h4>${tr('lev.modeHead', 'Margin mode')}</h4>
      <div class="chips">${['cross', 'isolated'].map((m) => html`<button type="button" class=${st.mode === m ? 'on' : ''} data-testid=${'lev-mode-' + m}
        ?disabled=${st.busy || open > 0 || (m === 'isolated' && posMode !== 'netting')} @click=${() => ((st.mode = m), redraw())}>
        <b>${modeWord(m)}${m === start.mode ? tr('lev.current', ' · current') : ''}</b>
        <small>${m === 'cross' ? tr('lev.crossNote', 'The whole account balance backs the position.') : tr('lev.isoNote', 'Only the margin you assign is at risk.')}</small></button>`)}</div>
      ${open > 0 ? html`<p class="note bad">${tr('lev.modeOpen', "Can't change the margin mode with an open position on this market ({0} open). Close it first.", [open])}</p>` : nothing}
      <p class="note">${posMode === 'netting'
        ? tr('lev.ruleOneWay', 'One-way account: Cross or Isolated per market.') + (open ? '' : tr('lev.ruleOneWayOpen', " Can't be changed while a position is open on this market."))
        : tr('lev.ruleCrossOnly', '{0} accounts trade Cross margin only (Isolated is One-way only).', [posModeWord(posMode)])}</p></section>`;
    const LC = W().VLT_LEVCTL;
    const steps = LC ? LC.STEPS || 1000 : max - 1;
    const pos = LC ? Math.round(LC.frac(st.lev, max) * steps) : st.lev - 1;
    const chipList = LC ? LC.chips(max) : [2, 5, 10, 20, 50].filter((x) => x < max).concat(max);
    const tierAt = lim && lim.tiers.length ? lim.tiers.filter((t) => t.max >= st.lev).reduce((m, t) => Math.max(m, t.hi), -1) : null;
    const maxPos = !lim ? '…' : lim.failed ? html`${tr('lev.limitsFailed', 'Limits could not be loaded')}
      <button type="button" class="lev-retry" data-testid="lev-limits-retry" @click=${() => (reloadLimits(sym), redraw())}>${tr('lev.limitsRetry', 'Try again')}</button>`
      : tierAt == null ? tr('lev.aboveTiers', 'above every tier') : tierAt < 0 ? '—' : big(tierAt) + ' USDT';
    const openNotional = legs.reduce((s, l) => s + l.notional, 0);
    const openTier = lim && open ? lim.tiers.find((t) => openNotional <= t.hi) : null;
    const e = effectOf({ legs, lev: st.lev, multi: posMode === 'multi', free: safe(() => (Tr.metrics().live ? Tr.metrics().free : null), null) });
    const many = e.legs > 1;
    const effect = e.kind === 'none' ? tr('lev.effNone', 'No open position on this market: {0}x applies to your next orders.', [st.lev])
      : e.kind === 'multi' ? tr('lev.effMulti', 'Open tickets keep their own leverage. {0}x applies to new tickets only.', [st.lev])
        : e.kind === 'same' ? tr('lev.effSame', 'Same as the open {0}: nothing changes.', [many ? tr('lev.legs', 'legs') : tr('lev.position', 'position')])
          : e.kind === 'raise' ? tr('lev.raising', 'Raising to {0}x', [st.lev]) + ' ' + tr('lev.effRaise', 'moves no margin: the open {0} the {1} USDT they hold (at {2}x the position alone would need ≈ {3}). New orders use {4}x and sit closer to liquidation.', [many ? tr('lev.legsKeep', 'legs keep') : tr('lev.posKeeps', 'position keeps'), amt(e.holds), st.lev, amt(e.needAt), st.lev])
            : tr('lev.lowering', 'Lowering to {0}x', [st.lev]) + ' ' + (e.needExtra > 0
              ? tr('lev.theOpen', 'the open {0} ≈', [many ? tr('lev.legsNeed', 'legs need') : tr('lev.posNeeds', 'position needs')]) + ' ' + tr('lev.more', '{0} USDT more margin', [amt(e.needExtra)]) + ' ' + tr('lev.moves', '(holds {0}, needs ≈ {1}). The engine moves it from Available ({2} free).', [amt(e.holds), amt(e.needAt), e.free == null ? '—' : amt(e.free)]) + (e.short ? ' ' + tr('lev.short', 'Available is not enough: the engine will refuse and nothing moves.') : '')
              : tr('lev.enough', 'the position already holds enough margin ({0} ≥ ≈ {1}): nothing moves.', [amt(e.holds), amt(e.needAt)]));
    const size = Number(safe(() => Tr.sizeFor(sym), 0)) || 0;
    const margin = safe(() => Tr.marginFor(v, size, OX().px(v), st.lev), null);
    const levSection = parts === 'mode' ? nothing : html`<section class="lev-lev"><h4>${tr('lev.levHead', 'Leverage')}</h4>
      <div class="lev-row"><button type="button" data-testid="lev-minus" ?disabled=${st.lev <= 1 || st.busy} @click=${() => setLev(st.lev - 1, max)}>−</button>
        <input inputmode="numeric" data-testid="lev-input" aria-label=${tr('lev.levHead', 'Leverage')} .value=${st.text}
          @input=${(ev) => { const t = ev.target.value.replace(/\D/g, ''); ev.target.value = t; st.text = t; const n = Number(t); if (n > max) setLev(max, max); else if (n >= 1) { st.lev = n; redraw(); } }}
          @blur=${() => ((st.text = String(st.lev)), redraw())} @keydown=${(ev) => ev.key === 'Enter' && ev.target.blur()} /><span>x</span>
        <button type="button" data-testid="lev-plus" ?disabled=${st.lev >= max || st.busy} @click=${() => setLev(st.lev + 1, max)}>+</button></div>
      <input type="range" class="lev-slider" data-testid="lev-slider" min="0" max=${steps} step="1" .value=${String(pos)} aria-label=${tr('lev.levHead', 'Leverage')}
        @input=${(ev) => setLev(LC ? LC.valAt(Number(ev.target.value) / steps, max) : Number(ev.target.value) + 1, max)} />
      <div class="chips lev-chips">${chipList.map((c) => html`<button type="button" class=${c === st.lev ? 'on' : ''} @click=${() => setLev(c, max)}>${c === max ? tr('lev.maxChip', 'Max ') : ''}<bdi>${c}x</bdi></button>`)}</div>
      <dl class="lev-facts"><dt>${tr('lev.marketMax', 'Market max')}</dt><dd>${mMax}x</dd>
        ${cap > 0 && cap < mMax ? html`<dt>${tr('lev.yourCap', 'Your max-leverage cap')}</dt><dd>${cap}x</dd>` : nothing}
        ${max < mMax && lim && (lim.eff || lim.bonus) ? html`<dt>${tr('lev.accountMax', 'Your account max{0}', [lim.why === 'bonus' ? tr('lev.bonusOn', ' (bonus active)') : ' (' + lim.why + ')'])}</dt><dd>${max}x</dd>` : nothing}
        <dt>${tr('lev.maxPosAt', 'Max position at {0}x', [st.lev])}</dt><dd class=${lim && lim.failed ? 'fail' : ''} data-testid="lev-maxpos">${maxPos}</dd></dl>
      ${openTier && openTier.max < st.lev ? html`<p class="note bad">${tr('lev.tierRefuse', 'Your open position ({0} USDT) allows up to {1}x. The engine will refuse {2}x.', [amt(openNotional), openTier.max, st.lev])}</p>` : nothing}
      ${lim && lim.tiers.length ? html`<table class="lev-tiers"><caption>${tr('lev.tiersHead', 'Tiers · max position per leverage')}</caption>
        <tr><th>${tr('lev.posUpTo', 'Position up to')}</th><th>${tr('lev.maxLev', 'Max leverage')}</th></tr>
        ${lim.tiers.map((t) => html`<tr class=${t.max >= st.lev ? 'on' : ''}><td>${big(t.hi)} USDT</td><td>${t.max}x</td></tr>`)}</table>` : nothing}
      <p class="note">${posMode === 'hedge' ? tr('lev.ruleTwoWay', 'Two-way: one leverage per market for both legs (Long and Short). Lowering is checked on each leg.')
        : posMode === 'multi' ? tr('lev.ruleMulti', 'Multi: this leverage is for NEW tickets. An open ticket keeps the leverage it was opened with.')
          : tr('lev.ruleOneWayLev', "One-way: one leverage per market. Raising keeps the position's margin; lowering tops it up from Available.")}</p>
      <p class=${'note lev-effect' + (e.short ? ' bad' : '')} data-testid="lev-effect">${effect}</p>
      ${margin != null && size > 0 ? html`<p class="note">${tr('lev.marginFor', 'Margin for {0} {1} ≈', [size, v.base || ''])} ${amt(margin)} USDT${tr('lev.closerLiq', '. Higher leverage = closer liquidation.')}</p>` : nothing}</section>`;
    const label = st.busy ? tr('lev.saving', 'Saving…')
      : a.levChanged && a.modeChanged ? tr('lev.applyBoth', 'Apply: {0} · {1}x', [modeWord(st.mode), st.lev])
        : a.modeChanged ? tr('lev.setMode', 'Set {0}', [modeWord(st.mode)])
          : a.levChanged ? tr('lev.setLev', 'Set {0}x', [st.lev]) : tr('lev.nothingChanged', 'Nothing changed');
    const body = html`${modeSection}${levSection}${a.hint ? html`<p class="note hint" data-testid="lev-hint">${a.hint}</p>` : nothing}
      ${st.err ? html`<p class="err" role="alert" data-testid="sheet-error">${st.err}</p>` : nothing}`;
    return sheetFrame(title, sub, body, html`<button type="button" class="ok" data-testid="lev-apply" ?disabled=${!a.ok} title=${a.hint || nothing} @click=${() => apply(a.ok)}>${label}</button>`,
      { cls: 'trade-sheet lev-sheet', onClose: close });
  };
  current = draw;
  host.open(draw);
  return true;
}
export const openLeverage = (sym) => openLeverageSheet(sym, 'lev');
export const openMarginMode = (sym) => openLeverageSheet(sym, 'mode');
export const openMarginLeverage = (sym) => openLeverageSheet(sym, 'both');

// Plugs the sheet into the chips and the terminal's sheet layer.
export function installLeverageSheet(h) {
  Object.assign(host, h || {});
  setLeverageOpener((sym, what) => openLeverageSheet(sym, what === 'mode' ? 'mode' : what === 'lev' ? 'lev' : 'both'));
  if (h && h.win) watchDuplicateChips(h.win);
  return { openLeverage, openMarginMode, openMarginLeverage };
}
