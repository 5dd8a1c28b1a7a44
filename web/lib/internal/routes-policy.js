// The line choice: which connection line is active and when to move. Scores,
// the start choice, the failure switch with its limits and freeze, the switch
// to a clearly better or faster line, the silence watch of the market socket,
// the pinned line with its fallback, and the switch itself, which waits for
// requests in flight. Everything here runs on the clock and timers the caller
// gives (`env`), so it can be driven step by step.
//
// env = {
//   now(), setTimeout(fn, ms), clearTimeout(id), policy(), lines() (array,
//   Main first), active() (id), netSlowHint() (the platform reports data saver
//   or a 2g type), liveFlowing(), marketIdle(), inflight() {reads, writes},
//   switchTimes() / setSwitchTimes(list), streamProbe(id, ms) -> Promise<bool>,
//   restProbe(id) -> Promise<{ok, ms}> (recorded by the caller),
//   checkRound(reason), recheckLine(id) -> Promise, apply(id, reason, how),
//   note(text), notice(text, key, params), startedAt, native,
//   pageActive(), suspended()
// }
import { median, p90 } from './routes-lines.js';

const MIN = 60000;
const clamp = (v, lo = 0, hi = 1) => Math.min(hi, Math.max(lo, v));
const ln = Math.log;
const decay = (age) => Math.max(0.25, Math.exp(-age / 2700000));

export const lastOf = (l) => (l.results.length ? l.results[l.results.length - 1] : null);
const lastFailed = (l) => { const r = lastOf(l); return !!r && !r.ok; };

export function terms(env) {
  const P = () => env.policy();
  const now = () => env.now();
  const t = {
    good(l) { const r = lastOf(l); return !!r && r.ok && typeof r.ms === 'number' && r.ms <= P().slowMs; },
    okRun(l) { let n = 0; for (let i = l.results.length - 1; i >= 0 && l.results[i].ok; i--) n++; return n; },
    recentlyOk(l) { return l.lastOkAt > 0 && now() - l.lastOkAt <= P().failWindowMs; },
    streamFailed(l) { return l.ws.failAt > l.ws.okAt && now() - l.ws.failAt <= 20 * MIN; },
    badCloses(l) {
      return l.ws.closes.filter((c) => c.src === 'app' && now() - c.at <= 5 * MIN && c.code !== 1000 && c.code !== 4000 && (!c.opened || c.ms < MIN)).length;
    },
    flaky(l) {
      const s = l.q.ok.filter((x) => now() - x[0] <= 10 * MIN);
      if (s.length >= 10 && s.filter((x) => x[1]).length / s.length < 0.75) return true;
      return t.badCloses(l) >= 3;
    },
    dead(l) {
      const n = P().provenN;
      if (l.results.length < n || l.results.slice(-n).some((r) => r.ok)) return false;
      return !l.lastOkAt || now() - l.lastOkAt >= P().deadMs;
    },
    clearlyFaster(a, b) {
      const n = P().provenN;
      const ra = a.results.slice(-n);
      if (ra.length < n || ra.some((r) => !r.ok || typeof r.ms !== 'number')) return false;
      const rb = b.results.slice(-n).filter((r) => r.ok && typeof r.ms === 'number').map((r) => r.ms);
      if (rb.length < 2) return false;
      const top = Math.max(...ra.map((r) => r.ms));
      const mb = median(rb);
      return top <= (1 - P().fastPct) * mb && top <= mb - P().fastMs;
    },
    pairedLead(a, b) {
      const bm = new Map(b.pairs);
      let s = 0;
      for (const [round, ok] of a.pairs) if (bm.has(round)) s += ok - bm.get(round);
      return s;
    },
    allSlowOrFailing(lines) { return !lines.some((l) => t.good(l)); },
    slowNet(lines) {
      const ew = lines.map((l) => l.q.ewma).filter((v) => typeof v === 'number');
      if (!ew.length || Math.min(...ew) > 800) return true;
      const kb = lines.map((l) => l.q.kbps).filter((v) => typeof v === 'number');
      if (kb.length && Math.max(...kb) < P().slowKbps) return true;
      return !!env.netSlowHint();
    },
    score(l, { kept = false, slow = false } = {}) {
      const T = now();
      let rate = null;
      if (kept) rate = l.results.length >= 3 ? l.results.filter((r) => r.ok).length / l.results.length : null;
      else {
        const s = l.q.ok.filter((x) => T - x[0] <= 30 * MIN);
        rate = s.length >= 3 ? s.filter((x) => x[1]).length / s.length : null;
      }
      const cRate = rate == null ? 0.5 : clamp((rate - 0.5) / 0.5);
      let cLat = 0.5;
      if (typeof l.q.ewma === 'number') {
        const p = p90(l.q.ms);
        const L = Math.max(1, 0.5 * l.q.ewma + 0.5 * (p == null ? l.q.ewma : p));
        cLat = 0.5 + ((1 - clamp((ln(L) - ln(80)) / (ln(3000) - ln(80)))) - 0.5) * decay(T - l.q.msAt);
      }
      let cTput = 0.5;
      if (typeof l.q.kbps === 'number' && l.q.kbps > 0) {
        cTput = 0.5 + (clamp((ln(l.q.kbps) - ln(30)) / (ln(3000) - ln(30))) - 0.5) * decay(T - l.q.kbpsAt);
      }
      const w = l.ws;
      let cWs = 0.5;
      if (w.okAt || w.failAt || w.probeAt) {
        if (t.streamFailed(l)) cWs = 0.08;
        else {
          const m = w.tfm == null ? 0.7 : 1 - clamp((w.tfm - 500) / (8000 - 500));
          const u = Math.max(0, 1 - 0.3 * t.badCloses(l));
          let v = 0.65 * m + 0.35 * u;
          if (w.probe === false && w.probeAt > w.okAt) v = Math.min(v, 0.15);
          cWs = 0.5 + (v - 0.5) * decay(T - Math.max(w.okAt, w.failAt, w.probeAt));
        }
      }
      const W = slow ? { rate: 0.25, lat: 0.1, tput: 0.1, ws: 0.55 } : { rate: 0.2, lat: 0.3, tput: 0.15, ws: 0.35 };
      const s = W.rate * cRate + W.lat * cLat + W.tput * cTput + W.ws * cWs;
      let score = Math.round(100 * s * s);
      const last2 = l.results.slice(-2);
      if (last2.length && last2.every((r) => !r.ok)) score = Math.min(score, 15);
      return { score, comps: { rate: cRate, lat: cLat, tput: cTput, ws: cWs } };
    },
  };
  return t;
}

export function createChooser(env) {
  const P = () => env.policy();
  const now = () => env.now();
  const T = terms(env);
  const lines = () => env.lines();
  const byId = (id) => lines().find((l) => l.id === id) || null;
  const active = () => byId(env.active()) || lines()[0];
  const lastMs = (l) => { const r = lastOf(l); return r && typeof r.ms === 'number' ? r.ms - (l.id === 'main' ? 1 : 0) : Infinity; };

  const s = {
    pick: 'auto',
    lastSwitchAt: 0,
    reason: '',
    marks: [],
    hard: [],
    startOpen: false,
    startHow: 'none',
    hint: '',
    improve: { id: '', n: 0 },
    fallback: '',
    freezeUntil: 0,
    freezeK: 0,
    freezeEndedAt: 0,
    lastFailSwitchAt: 0,
    notReachableAt: 0,
    silence: { busy: false, nextAt: 0, count: 0, healthyAt: 0, flowSince: 0, countClearAt: 0 },
    slowLevel: 0,
    failDelay: 0,
    failTimer: 0,
    pending: null,
    pendingTimer: 0,
    fasterBusy: false,
    improveBusy: false,
    lastRequestRound: 0,
    recheckBusy: false,
  };

  const note = (text) => env.note(String(text).slice(0, 200));
  const switchTimes = () => (env.switchTimes() || []).filter((x) => typeof x === 'number' && now() - x <= 60 * MIN);
  const countWithin = (ms) => switchTimes().filter((x) => now() - x <= ms).length;
  const inWindow = (list) => list.filter((x) => now() - x <= P().failWindowMs);

  function failing(l) {
    const marks = inWindow(s.marks);
    if (marks.length < P().failN) return false;
    const smp = l.q.ok.filter((x) => now() - x[0] <= P().failWindowMs);
    return smp.length >= 3 && smp.filter((x) => !x[1]).length >= 0.6 * smp.length;
  }

  // "limit", "dwell" or "" (switch allowed).
  function spacing(hard) {
    const n = countWithin(15 * MIN);
    if (n >= P().maxPer15) return 'limit';
    const times = switchTimes();
    let latest = times.length ? Math.max(...times) : 0;
    if (!hard) latest = Math.max(latest, s.lastSwitchAt);
    if (!latest) return '';
    const base = hard ? P().hardDwellMs : P().minDwellMs;
    const need = Math.min(P().backoffMaxMs, base * Math.pow(2, Math.max(0, n - 1)));
    return now() - latest < need ? 'dwell' : '';
  }

  function failLimitReached() {
    const n10 = countWithin(10 * MIN);
    if (n10 >= P().hardPer10 || countWithin(60 * MIN) >= P().hardPer10 + 2) return true;
    if (n10 >= 1) {
      const latest = Math.max(...switchTimes());
      if (now() - latest < Math.min(600000, 15000 * Math.pow(2, n10 - 1))) return true;
    }
    return false;
  }

  // ---- switching ----

  function apply(id, reason, how) {
    const l = byId(id);
    if (!l) return false;
    s.lastSwitchAt = now();
    s.reason = reason;
    s.marks = [];
    s.hard = [];
    if (/not reachable/.test(reason)) s.notReachableAt = now();
    if (how.auto) env.setSwitchTimes([...switchTimes(), now()]);
    env.apply(id, reason, how);
    if (how.notice) env.notice(...how.notice);
    return true;
  }

  function clearPending() {
    if (s.pendingTimer) env.clearTimeout(s.pendingTimer);
    s.pendingTimer = 0;
    s.pending = null;
  }

  // Offers the pending switch: it waits for writes in flight (all of them,
  // pinned or not: an order being sent never moves half-way), briefly for
  // reads, and never lands on a line whose last result failed.
  function offer() {
    const p = s.pending;
    if (!p) return;
    if (s.pendingTimer) env.clearTimeout(s.pendingTimer);
    s.pendingTimer = 0;
    const l = byId(p.id);
    if (!l || p.id === env.active()) { s.pending = null; return; }
    if (lastFailed(l)) {
      // A pick waits for its line to answer; an automatic choice is dropped.
      if (!p.how.pinned) s.pending = null;
      return;
    }
    const f = env.inflight();
    if (f.writes > 0) {
      if (!p.held) { p.held = true; note(`switch to ${l.label} held until the request in flight ends`); }
      return;
    }
    if (f.reads > 0 && !p.how.pinned && now() - p.at < P().readWaitMs) {
      s.pendingTimer = env.setTimeout(offer, P().readWaitMs - (now() - p.at));
      return;
    }
    s.pending = null;
    apply(p.id, p.reason, p.how);
  }

  function switchTo(id, reason, how = {}) {
    if (id === env.active()) { if (s.pending && s.pending.id !== id) clearPending(); return false; }
    if (s.pendingTimer) env.clearTimeout(s.pendingTimer);
    s.pendingTimer = 0;
    s.pending = { id, reason, how, at: now() };
    offer();
    return s.pending === null && env.active() === id;
  }

  // ---- start ----

  function start({ pick, remembered, hint, hintSameNet, iranHost }) {
    const has = (id) => !!byId(id);
    s.pick = pick !== 'auto' && has(pick) ? pick : 'auto';
    if (s.pick !== 'auto') {
      env.apply(s.pick, 'pinned', { start: true, boot: true });
      s.startHow = 'pin:' + s.pick;
      return s.startHow;
    }
    s.hint = hint && has(hint) ? hint : '';
    let tag = 'main:main';
    s.startOpen = true;
    if (remembered && has(remembered.id)) {
      env.apply(remembered.id, remembered.id === 'main' ? '' : 'remembered for this network', { start: true, boot: true });
      tag = 'rem:' + remembered.id;
      s.startHow = 'remembered';
      if (now() - (remembered.at || 0) <= P().stickyMs) s.startOpen = false;
    } else if (s.hint && hintSameNet) {
      env.apply(s.hint, 'start line for this provider', { start: true, boot: true });
      tag = 'hint:' + s.hint;
      s.startHow = 'hint';
    } else s.startHow = 'none';
    if (iranHost && has('b3')) {
      env.apply('b3', 'Iran line (ir host)', { start: true, boot: true });
      tag = (tag.split(':')[0]) + ':b3';
    }
    return tag;
  }

  // ---- failure choice ----

  function planRecheck() {
    if (s.failTimer) return;
    if (!s.failDelay) {
      s.failDelay = 2000;
      env.checkRound('failures');
      return;
    }
    const d = s.failDelay;
    s.failDelay = Math.min(d * 2, Math.min(P().everyMs, P().failBackoffMaxMs));
    s.failTimer = env.setTimeout(() => { s.failTimer = 0; env.checkRound('failures'); }, d);
  }
  function activeOk() {
    s.failDelay = 0;
    if (s.failTimer) env.clearTimeout(s.failTimer);
    s.failTimer = 0;
  }

  function startChoice(why) {
    const all = lines();
    const native = env.native;
    const waited = now() - env.startedAt >= 2000;
    if (all.some((l) => !l.results.length) && !(native && waited)) return;
    const okLines = all.filter((l) => { const r = lastOf(l); return r && r.ok; });
    if (why === 'early cap' && !okLines.length) return;
    s.startOpen = false;
    if (!okLines.length) return;
    okLines.sort((a, b) => lastMs(a) - lastMs(b));
    const act = active();
    if (T.allSlowOrFailing(all) && okLines.includes(act)) { env.remember(act.id); return; }
    const preferred = s.startHow === 'remembered' ? act : s.hint ? byId(s.hint) : null;
    let first = okLines[0];
    if (preferred && okLines.includes(preferred) && preferred !== first) {
      const pm = lastOf(preferred).ms;
      const fm = lastOf(first).ms;
      if (!(fm <= (1 - P().fastPct) * pm && fm <= pm - P().fastMs)) first = preferred;
    }
    if (first === act) { env.remember(act.id); return; }
    const reason = first.id === s.hint ? 'start line for this provider' : 'fastest line for this network';
    s.marks = [];
    s.hard = [];
    s.reason = reason;
    env.apply(first.id, reason, { start: true });
    env.remember(first.id);
  }

  function failureChoice(why) {
    if (s.pick !== 'auto') { pinnedRules(why); return; }
    if (s.startOpen) { startChoice(why); return; }
    s.marks = inWindow(s.marks);
    s.hard = inWindow(s.hard);
    const act = active();
    const isDead = T.dead(act);
    if (failing(act) || isDead) {
      if (failLimitReached()) {
        note(`line failing, but the switch limit (${P().hardPer10} per 10 min, with back-off) is reached`);
        return;
      }
      const t = now();
      if (s.lastFailSwitchAt && t - s.lastFailSwitchAt <= P().regretMs && !(s.freezeUntil > t)) {
        if (s.freezeEndedAt && s.lastFailSwitchAt - s.freezeEndedAt > 2 * 60 * MIN) s.freezeK = 0;
        const len = Math.min(4 * P().backoffMaxMs, P().freezeMs * Math.pow(2, s.freezeK));
        s.freezeK += 1;
        s.freezeUntil = t + len;
        s.freezeEndedAt = s.freezeUntil;
        note(`the new line fails like the old one: the network is degraded, no failure switch for ${Math.round(len / MIN)} min unless a line is dead`);
      }
      const hardN = s.hard.length;
      const cands = lines().filter((l) => l !== act && T.recentlyOk(l) && T.good(l) && T.okRun(l) >= P().provenN &&
        (isDead || hardN >= P().failN || T.pairedLead(l, act) >= P().pairMin));
      if (!cands.length) { planRecheck(); return; }
      if (s.freezeUntil > t && !isDead) {
        note(`${act.label} failing, but every line fails alike lately: staying (until the freeze ends or the line is dead)`);
        return;
      }
      const sp = spacing(true);
      if (sp) {
        note(sp === 'limit' ? `${act.label} failing, but the switch limit (${P().maxPer15} per 15 min) is reached`
          : `${act.label} failing, but it is too soon after the last switch`);
        return;
      }
      cands.sort((a, b) => (T.streamFailed(a) - T.streamFailed(b)) || (lastMs(a) - lastMs(b)));
      if (switchTo(cands[0].id, `${act.label} not reachable`, { auto: true, failure: true }) || (s.pending && s.pending.id === cands[0].id)) s.lastFailSwitchAt = t;
      return;
    }
    if (!T.allSlowOrFailing(lines())) clearlyFasterChoice();
  }

  // ---- pinned ----

  const fallbackNotice = (p, f) => [`${p.label} not reachable — switched to ${f.label}`, 'netline.switchedTo', { from: p.label, to: f.label }];

  function pinnedRules(why) {
    const pinned = byId(s.pick);
    if (!pinned) return;
    const act = active();
    const bestFallback = (not) => lines().filter((l) => !not.includes(l.id) && T.recentlyOk(l) && T.good(l))
      .sort((a, b) => lastMs(a) - lastMs(b))[0] || null;
    if (act === pinned) {
      s.fallback = '';
      if (!(failing(pinned) || T.dead(pinned))) return;
      const fb = bestFallback([pinned.id]);
      if (!fb) { if (why === 'failures') planRecheck(); return; }
      s.fallback = pinned.id;
      switchTo(fb.id, `${pinned.label} not reachable — switched to ${fb.label}`, { pinned: true, notice: fallbackNotice(pinned, fb) });
      return;
    }
    if (s.fallback) {
      const r = lastOf(pinned);
      if (r && r.ok && T.recentlyOk(pinned)) {
        s.fallback = '';
        switchTo(pinned.id, `back on ${pinned.label}`, { pinned: true, notice: [`Back on ${pinned.label}`, 'netline.backOn', { name: pinned.label }] });
        return;
      }
      if (failing(act) || T.dead(act)) {
        const fb = bestFallback([pinned.id, act.id]);
        if (fb) switchTo(fb.id, `${pinned.label} not reachable — switched to ${fb.label}`, { pinned: true, notice: fallbackNotice(pinned, fb) });
      }
      return;
    }
    switchTo(pinned.id, 'pinned', { pinned: true });
  }

  // ---- request failures ----

  const decide = (why) => (env.native ? failureChoice(why) : webChoice());

  function requestFailure({ line, hard }) {
    if (line !== env.active()) return;
    const t = now();
    if (hard && s.notReachableAt && t - s.notReachableAt <= 60000) return;
    s.marks.push(t);
    if (hard) s.hard.push(t);
    s.marks = inWindow(s.marks);
    s.hard = inWindow(s.hard);
    if (hard && s.hard.length >= P().failN && s.marks.length >= P().failN) { decide('requests'); return; }
    const l = active();
    if (l.addrs.length > 1) {
      if (s.recheckBusy) return;
      s.recheckBusy = true;
      Promise.resolve(env.recheckLine(l.id)).then(() => {
        s.recheckBusy = false;
        if (lastFailed(l)) decide('requests');
      }, () => { s.recheckBusy = false; });
      return;
    }
    if (s.marks.length >= P().failN) { decide('requests'); return; }
    if (t - s.lastRequestRound >= 10000) {
      s.lastRequestRound = t;
      env.checkRound('request failed');
    }
  }
  // A check of `line` finished: for the active line an OK clears its failure
  // marks and the re-check back-off, a failure adds one mark per probe.
  function checkDone(line, ok) {
    if (line !== env.active()) return;
    if (ok) { s.marks = []; s.hard = []; activeOk(); } else for (let i = 0; i < P().reqs; i++) s.marks.push(now());
  }
  function requestOk(line) {
    if (line === env.active()) { s.marks = []; s.hard = []; }
  }

  // ---- improvement and clearly-faster choices ----

  async function improvementChoice() {
    if (s.pick !== 'auto' || s.startOpen || s.improveBusy) return;
    const all = lines();
    const act = active();
    const slow = T.slowNet(all);
    const sc = (l) => T.score(l, { kept: true, slow });
    const a = sc(act);
    if (T.allSlowOrFailing(all)) {
      note(`every line is slow or failing: your connection is the problem, staying on ${act.label}`);
      return;
    }
    let win = null;
    let winS = null;
    for (const l of all) {
      if (l === act || T.okRun(l) < Math.max(2, P().provenN) || T.streamFailed(l)) continue;
      const c = sc(l);
      if (c.score < (1 + P().scorePct) * a.score || c.score < a.score + P().scoreMin) continue;
      if (slow && c.comps.ws < a.comps.ws) continue;
      if (!win || c.score > winS.score) { win = l; winS = c; }
    }
    if (win && T.pairedLead(win, act) < P().pairMin && !T.clearlyFaster(win, act)) {
      note(`staying on ${act.label} (score ${a.score}): ${win.label} scores ${winS.score} but without paired evidence`);
      s.improve = { id: '', n: 0 };
      return;
    }
    if (!win) {
      note(`staying on ${act.label} (score ${a.score}): no line is clearly better`);
      s.improve = { id: '', n: 0 };
      return;
    }
    const r = lastOf(act);
    const rate = act.results.length ? act.results.filter((x) => x.ok).length / act.results.length : 1;
    const need = !r || !r.ok || r.ms > P().slowMs || rate < 0.9 || T.flaky(act);
    if (env.liveFlowing() && !need) {
      note(`staying on ${act.label} (score ${a.score}): live prices are flowing, ${win.label} is better but not needed`);
      return;
    }
    s.improve = s.improve.id === win.id ? { id: win.id, n: s.improve.n + 1 } : { id: win.id, n: 1 };
    const text = `${win.label} scores ${winS.score} vs ${a.score} on ${act.label}`;
    if (s.improve.n < P().sustain && !T.flaky(act)) { note(text + ': waiting for another check'); return; }
    if (s.lastSwitchAt && now() - s.lastSwitchAt < P().dwellMs) { note(text + ': too soon after the last switch'); return; }
    if (countWithin(60 * MIN) >= P().maxPerHour || countWithin(10 * MIN) >= P().maxPer10 || spacing(false)) {
      note(text + ': switch limit reached');
      return;
    }
    s.improveBusy = true;
    let ok = false;
    try { ok = await env.streamProbe(win.id, 10000); } catch { ok = false; }
    s.improveBusy = false;
    if (s.pick !== 'auto' || env.active() === win.id) return;
    if (!ok) {
      note(text + ', but its live-price socket did not answer: staying');
      s.improve = { id: '', n: 0 };
      return;
    }
    s.improve = { id: '', n: 0 };
    switchTo(win.id, text, { auto: true });
  }

  async function clearlyFasterChoice() {
    if (s.fasterBusy) return;
    const act = active();
    const r = lastOf(act);
    if (!r || !r.ok) return;
    const cands = lines().filter((l) => l !== act && T.okRun(l) >= P().provenN &&
      l.results.filter((x) => x.ok).length >= Math.min(P().minOk, l.results.length) &&
      T.good(l) && !T.streamFailed(l) && T.clearlyFaster(l, act)).sort((a, b) => lastMs(a) - lastMs(b));
    if (!cands.length) return;
    const c = cands[0];
    const text = `${c.label} is clearly faster than ${act.label}`;
    const sp = spacing(false);
    if (sp || countWithin(60 * MIN) >= P().maxPerHour || countWithin(10 * MIN) >= P().maxPer10) {
      note(text + (sp === 'dwell' ? ', but it is too soon' : ', but the switch limit is reached'));
      return;
    }
    s.fasterBusy = true;
    let ok = false;
    try { ok = await env.streamProbe(c.id, 10000); } catch { ok = false; }
    s.fasterBusy = false;
    if (s.pick !== 'auto' || env.active() === c.id || s.startOpen) return;
    if (!ok) { note(text + ', but its live-price socket did not answer: staying'); return; }
    switchTo(c.id, text, { auto: true });
  }

  // ---- silence watch ----

  async function silenceWatch() {
    const w = s.silence;
    if (!env.pageActive() || env.marketIdle() || w.busy) return;
    const t = now();
    const act = active();
    if (env.liveFlowing()) {
      if (!w.flowSince) w.flowSince = t;
      if (t - w.flowSince >= 10000) {
        w.healthyAt = t;
        if (w.count && t - w.nextAt > 60000) w.count = 0;
      }
      return;
    }
    w.flowSince = 0;
    const since = Math.max(w.healthyAt, s.lastSwitchAt, env.resumedAt ? env.resumedAt() : 0, env.startedAt);
    if (t - since < P().wsQuietMs) return;
    if (env.inflight().writes > 0 || t < w.nextAt || s.startOpen) return;
    const wait = (ms) => { w.nextAt = now() + ms; };
    if (s.pick !== 'auto') {
      note(`live prices are not arriving on the pinned line ${act.label} (pinned, not switching)`);
      wait(300000);
      return;
    }
    w.busy = true;
    try {
      const r = await env.restProbe(act.id);
      if (env.active() !== act.id) { wait(5000); return; }
      if (!r || !r.ok) { note(`REST and live prices both fail on ${act.label}: handled as a line failure`); wait(10000); return; }
      act.ws.failAt = now();
      const others = lines().filter((l) => l !== act && !lastFailed(l))
        .map((l) => [l, T.score(l, { slow: T.slowNet(lines()) }).score]).sort((a, b) => b[1] - a[1]).slice(0, 2).map((x) => x[0]);
      const backoff = () => Math.min(600000, 30000 * Math.pow(2, Math.max(0, w.count - 1)));
      if (!others.length) { note(`live prices not arriving on ${act.label} and there is no other line`); wait(backoff()); return; }
      if (failLimitReached() || (s.lastSwitchAt && now() - s.lastSwitchAt < P().softDwellMs) || spacing(true)) {
        note(`live prices not arriving on ${act.label}: waiting before the next switch`);
        wait(30000);
        return;
      }
      let winner = null;
      for (const l of others) {
        let ok = false;
        try { ok = await env.streamProbe(l.id, 10000); } catch { ok = false; }
        if (env.active() !== act.id || s.pick !== 'auto') { wait(5000); return; }
        if (ok) { winner = l; break; }
      }
      if (!winner) {
        w.count += 1;
        note(`live prices not arriving on ${act.label} and not on the next line either: staying (the network may block WebSockets)`);
        wait(backoff());
        return;
      }
      w.count = 0;
      switchTo(winner.id, `live prices were not arriving on ${act.label}, ${winner.label} delivers them`, { auto: true });
      wait(30000);
    } finally {
      w.busy = false;
    }
  }

  // ---- plain browsers: the simpler rule ----

  // A failing line moves to the fastest working one; otherwise a line that
  // beat the active one in each of the last `sustain` checks takes over.
  function webChoice() {
    if (s.pick !== 'auto') { pinnedRules('round'); return; }
    if (s.startOpen) { startChoice('round'); return; }
    const p = P();
    const act = active();
    const fine = (l) => { const r = lastOf(l); return !!r && r.ok && r.ms <= p.slowMs; };
    if (countWithin(60 * MIN) >= p.maxPerHour) return;
    s.marks = inWindow(s.marks);
    if (s.marks.length >= p.failN) {
      const c = lines().filter((l) => l !== act && T.recentlyOk(l) && fine(l)).sort((a, b) => lastMs(a) - lastMs(b))[0];
      if (c) switchTo(c.id, `${act.label} not reachable`, { auto: true, failure: true });
      return;
    }
    if (!lines().some(fine) || act.results.length < p.sustain) return;
    if (s.lastSwitchAt && now() - s.lastSwitchAt < p.dwellMs) return;
    if (env.liveFlowing()) return;
    const mine = act.results.slice(-p.sustain);
    let best = null;
    let bestMed = Infinity;
    for (const l of lines()) {
      if (l === act || l.results.filter((r) => r.ok).length < p.minOk) continue;
      const theirs = l.results.slice(-p.sustain);
      if (theirs.length < p.sustain) continue;
      const beat = theirs.every((r, i) => {
        if (!r.ok || typeof r.ms !== 'number') return false;
        const m = mine[i];
        if (!m || !m.ok) return true;
        return r.ms <= (1 - p.betterPct) * m.ms && r.ms <= m.ms - p.betterMs;
      });
      const med = median(theirs.map((r) => r.ms));
      if (beat && med < bestMed) { best = l; bestMed = med; }
    }
    if (best) switchTo(best.id, `${best.label} is faster`, { auto: true });
  }

  // ---- pick ----

  function setPick(id) {
    if (id !== 'auto' && !byId(id)) return false;
    s.pick = id;
    s.fallback = '';
    s.silence = { busy: false, nextAt: 0, count: 0, healthyAt: 0, flowSince: 0, countClearAt: 0 };
    if (id === 'auto') {
      clearPending();
      s.reason = 'automatic';
    } else switchTo(id, 'pinned', { pinned: true });
    return true;
  }

  // A pinned line that is gone: back to automatic.
  function linesChanged() {
    if (s.pick !== 'auto' && !byId(s.pick)) {
      s.pick = 'auto';
      s.fallback = '';
      s.reason = 'the pinned line is not offered on this network — automatic';
    }
    if (s.pending && !byId(s.pending.id)) clearPending();
  }

  return {
    state: s,
    terms: T,
    start,
    failureChoice,
    improvementChoice,
    clearlyFasterChoice,
    webChoice,
    silenceWatch,
    requestFailure,
    requestOk,
    checkDone,
    activeOk,
    setPick,
    switchTo,
    offer,
    linesChanged,
    spacing,
    failing: (id) => failing(byId(id) || active()),
    closeStart() { if (s.startOpen) failureChoice('early cap'); },
    reopenStart() { if (s.pick === 'auto') { s.startOpen = true; s.startHow = 'none'; } },
    get picking() { return s.startOpen; },
  };
}
