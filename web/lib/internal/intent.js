// Order intents without double sends: client order ids, the single-flight
// guard per user intent, the send policy (retries, hedge, look-up by client
// order id when the outcome is unknown) and the ring of tap-to-reply times.
// Everything outside (clock, timers, storage, texts, page events, the
// connection line) comes in through `env`, so tests run it on a fake clock.

export const CFG = Object.freeze({ GUARD_MS: 20000, HEDGE_MS: 8000, RETRY_NET_MS: 400, RETRY_BUSY_MS: 600, HOLD_MS: 8000 });
const LOOKUP_MS = 8000;
const HOLD_SETTLE_MS = 3000;
const HOLD_POLL_MS = 150;
const RING_KEY = 'vlt:ordlat';
const RING_MAX = 50;
const ALPHABET = '0123456789abcdefghijklmnopqrstuvwxyz';

const tag4 = (s, dflt) => {
  const v = String(s == null ? '' : s).toLowerCase().replace(/[^a-z0-9]/g, '').slice(0, 4);
  return v || dflt;
};

// Error tests of the send policy.
const errText = (e) => {
  let data = '';
  try {
    const d = e && e.data;
    data = d && typeof d === 'object' ? String(d.error || (Array.isArray(d.errors) ? d.errors.join(' ') : '')) : '';
  } catch { data = ''; }
  return `${(e && e.code) || ''} ${(e && e.message) || ''} ${data}`;
};
const statusOf = (e) => (e && e.status != null ? Number(e.status) : NaN);
export const isBusy = (e) => !!e && statusOf(e) === 422 && /already being placed/i.test(errText(e));
export const isUnknown = (e) => {
  const s = statusOf(e);
  return !e || e.status == null || !Number.isFinite(s) || s === 0 || s >= 500;
};
export const noResend = (e) => !!e && (e.timeout === true || [502, 503, 504].includes(statusOf(e)));
export const outcomeUnknown = (e) => !!e && e.notSent !== true && (e.unknown === true || isUnknown(e));
const isNetwork = (e) => isUnknown(e) && !(e && e.notSent === true);
const isClient = (e) => { const s = statusOf(e); return s >= 400 && s <= 499 && !isBusy(e); };

// percentile p of a sorted list: the value at min(n - 1, floor(p/100 x n)).
const pct = (sorted, p) => (sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))] : null);

export function createIntent(env) {
  const now = () => env.now();
  const mono = () => (env.mono ? env.mono() : env.now());
  const t = (key, params) => (env.t ? env.t(key, params) : key);
  const counters = { retries: 0, hedges: 0, lookups: 0, ignored: 0, holds: 0, unknown: 0 };

  // ---- client order ids ----
  let lastT = 0;
  function randomChars(n) {
    const bytes = new Uint8Array(n);
    if (env.randomBytes) env.randomBytes(bytes);
    else for (let i = 0; i < n; i++) bytes[i] = Math.floor(Math.random() * 256);
    let s = '';
    for (const b of bytes) s += ALPHABET[b % 36];
    return s;
  }
  function key(tag) {
    let ms = now();
    if (ms <= lastT) ms = lastT + 1;
    lastT = ms;
    return env.prefix() + tag4(tag, 'o') + '-' + ms.toString(36) + randomChars(8);
  }
  const derive = (base, suffix) => String(base) + '-' + tag4(suffix, '');

  // ---- latency ring ----
  const readRing = () => {
    try {
      const v = JSON.parse(env.store.get(RING_KEY) || '[]');
      return Array.isArray(v) ? v.filter((e) => e && typeof e === 'object') : [];
    } catch { return []; }
  };
  const timing = {
    add(kind, ms, ok, status) {
      const v = Number(ms);
      if (!Number.isFinite(v) || v < 0) return;
      const entry = { t: now(), k: String(kind || 'o'), ms: Math.round(v), ok: !!ok };
      if (status != null && status !== '') entry.st = status;
      const ring = readRing();
      ring.push(entry);
      while (ring.length > RING_MAX) ring.shift();
      env.store.set(RING_KEY, JSON.stringify(ring));
      if (env.store.get(RING_KEY + ':log') === '1' && env.log) {
        env.log('[order] ' + entry.k + ' tap→reply ' + entry.ms + ' ms' + (ok ? '' : ' (failed ' + status + ')'));
      }
    },
    list: () => readRing(),
    count: () => readRing().length,
    median: () => pct(readRing().map((e) => Number(e.ms)).sort((a, b) => a - b), 50),
    summary() {
      const ring = readRing();
      const good = ring.filter((e) => e.ok).map((e) => Number(e.ms)).sort((a, b) => a - b);
      return {
        n: ring.length,
        ok: good.length,
        p50: pct(good, 50),
        p90: pct(good, 90),
        max: good.length ? good[good.length - 1] : null,
        last: ring.length ? ring[ring.length - 1] : null,
        retries: counters.retries,
        hedges: counters.hedges,
        lookups: counters.lookups,
        ignoredTaps: counters.ignored,
        holds: counters.holds,
        unknown: counters.unknown,
      };
    },
    clear() { env.store.del(RING_KEY); },
  };

  // ---- single-flight guard ----
  const live = new Map();
  const bound = new Map();
  let styled = false;
  function busyLook(id, on) {
    const doc = env.document;
    const els = bound.get(id);
    if (!els) return;
    if (on && doc && !styled && !doc.querySelector('style[data-vlt-intent]')) {
      const s = doc.createElement('style');
      s.setAttribute('data-vlt-intent', '');
      s.textContent = '.vlt-sending{opacity:.62;cursor:progress;position:relative;overflow:hidden}'
        + '.vlt-sending::after{content:"";position:absolute;inset:0;background:linear-gradient(90deg,transparent,rgba(255,255,255,.18),transparent);animation:vlt-sweep .9s linear infinite;pointer-events:none}'
        + '@keyframes vlt-sweep{from{transform:translateX(-100%)}to{transform:translateX(100%)}}'
        + '@media (prefers-reduced-motion:reduce){.vlt-sending::after{animation:none;display:none}}';
      (doc.head || doc.documentElement).appendChild(s);
      styled = true;
    }
    for (const el of els) {
      try {
        if (on) { el.classList.add('vlt-sending'); el.setAttribute('aria-busy', 'true'); } else { el.classList.remove('vlt-sending'); el.removeAttribute('aria-busy'); }
      } catch { /* an element gone from the page */ }
    }
  }
  function bind(el, id) {
    if (!el || id == null) return;
    const k = String(id);
    if (!bound.has(k)) bound.set(k, new Set());
    bound.get(k).add(el);
    if (live.has(k)) busyLook(k, true);
  }
  const pending = (id) => live.has(String(id));

  function end(intent) {
    if (intent.ended) return;
    intent.ended = true;
    for (const off of intent.cleanups.splice(0)) { try { off(); } catch { /* nothing to undo */ } }
    if (live.get(intent.id) === intent) live.delete(intent.id);
    busyLook(intent.id, false);
  }

  function hold(intent, o) {
    counters.holds += 1;
    const start = mono();
    const minMs = Number(o.holdMinMs) > 0 ? Number(o.holdMinMs) : 0;
    const maxMs = Number(o.holdMs) > 0 ? Number(o.holdMs) : CFG.HOLD_MS;
    const check = () => {
      if (intent.ended || mono() - start < minMs) return;
      let done;
      try { done = !!o.holdUntil(); } catch { done = true; }
      if (done) end(intent);
    };
    const poll = env.setInterval(check, HOLD_POLL_MS);
    intent.cleanups.push(() => env.clearInterval(poll));
    if (env.on) intent.cleanups.push(env.on('vlt:live', check));
    const limit = env.setTimeout(() => {
      if (intent.ended) return;
      const settle = env.setTimeout(() => end(intent), HOLD_SETTLE_MS);
      intent.cleanups.push(() => env.clearTimeout(settle));
      let p;
      try { p = Promise.resolve(typeof o.onHoldTimeout === 'function' ? o.onHoldTimeout() : undefined); } catch { p = Promise.resolve(); }
      p.then(() => end(intent), () => end(intent));
    }, maxMs);
    intent.cleanups.push(() => env.clearTimeout(limit));
    check();
  }

  function run(id, fn, options) {
    const o = options || {};
    const k = String(id);
    if (live.has(k)) { counters.ignored += 1; return null; }
    const intent = { id: k, key: key(o.tag), t0: mono(), kind: o.kind || k.split(':')[0], ended: false, cleanups: [] };
    live.set(k, intent);
    busyLook(k, true);
    const guard = env.setTimeout(() => {
      if (intent.ended) return;
      end(intent);
      try { if (typeof o.toast === 'function') o.toast(o.slow || t('intent.noReplyYet'), 'err'); } catch { /* no toast then */ }
      try { if (typeof o.onUnknown === 'function') o.onUnknown(); } catch { /* the caller's own */ }
    }, CFG.GUARD_MS);
    intent.cleanups.push(() => env.clearTimeout(guard));
    let p;
    try { p = Promise.resolve(fn(intent.key)); } catch (e) { p = Promise.reject(e); }
    return p.then((answer) => {
      env.clearTimeout(guard);
      timing.add(intent.kind, mono() - intent.t0, true);
      if (typeof o.holdUntil === 'function' && answer !== false && !intent.ended) hold(intent, o);
      else end(intent);
      return answer;
    }, (e) => {
      env.clearTimeout(guard);
      timing.add(intent.kind, mono() - intent.t0, false, e && e.status);
      end(intent);
      throw e;
    });
  }

  // ---- send policy ----
  function unknownError(cause) {
    const e = new Error(t('trade.weCouldNotConfirmThis'));
    e.name = 'ApiError';
    e.status = cause && cause.status != null ? cause.status : 0;
    e.code = (cause && cause.code) || 'unknown_outcome';
    e.data = cause && cause.data !== undefined ? cause.data : null;
    e.unknown = true;
    if (isBusy(cause)) e.busy = true;
    e.cause = cause;
    counters.unknown += 1;
    try { if (env.reread) env.reread(); } catch { /* the next poll reads them */ }
    return e;
  }

  function send(fn, options) {
    const lookup = options && typeof options.lookup === 'function' ? options.lookup : null;
    const line0 = env.line ? env.line() : '';
    return new Promise((resolve, reject) => {
      let n = 0;
      let running = 0;
      let settled = false;
      let uncertain = false;
      let retryDue = false;
      let busyRetried = false;
      let netRetried = false;
      let lastErr = null;
      let hedgeTimer = null;
      const done = (ok, v) => {
        if (settled) return;
        settled = true;
        if (hedgeTimer != null) env.clearTimeout(hedgeTimer);
        if (ok) resolve(v); else reject(v);
      };
      const attempt = () => {
        n += 1;
        running += 1;
        let p;
        try { p = Promise.resolve(fn(n)); } catch (e) { p = Promise.reject(e); }
        p.then((a) => { running -= 1; done(true, a); }, (e) => { running -= 1; failed(e); });
      };
      const retry = (ms) => {
        counters.retries += 1;
        retryDue = true;
        env.setTimeout(() => { retryDue = false; if (!settled) attempt(); }, ms);
      };
      const lineChanged = () => !!env.line && env.line() !== line0;
      function failed(e) {
        if (settled) return;
        lastErr = e;
        if (isBusy(e)) {
          uncertain = true;
          if (!busyRetried) { busyRetried = true; retry(CFG.RETRY_BUSY_MS); }
        } else if (isNetwork(e)) {
          uncertain = true;
          if (!netRetried && !(lookup && (noResend(e) || lineChanged()))) { netRetried = true; retry(CFG.RETRY_NET_MS); }
        }
        if (running > 0 || retryDue) return;
        if (!uncertain) { done(false, e); return; }
        if (!lookup) { done(false, unknownError(e)); return; }
        counters.lookups += 1;
        if (hedgeTimer != null) { env.clearTimeout(hedgeTimer); hedgeTimer = null; }
        new Promise((res, rej) => {
          const cap = env.setTimeout(() => rej(Object.assign(new Error('lookup timeout'), { timeout: true })), LOOKUP_MS);
          let q;
          try { q = Promise.resolve(lookup()); } catch (err) { q = Promise.reject(err); }
          q.then((v) => { env.clearTimeout(cap); res(v); }, (err) => { env.clearTimeout(cap); rej(err); });
        }).then((found) => {
          if (found) done(true, found);
          else done(false, isClient(lastErr) ? lastErr : unknownError(lastErr));
        }, () => done(false, unknownError(lastErr)));
      }
      if (!lookup) {
        hedgeTimer = env.setTimeout(() => {
          hedgeTimer = null;
          if (settled) return;
          counters.hedges += 1;
          uncertain = true;
          attempt();
        }, CFG.HEDGE_MS);
      }
      attempt();
    });
  }

  // A hold test: true once no position of that market and side has the recorded size.
  function positionChanged(position) {
    const p = position || {};
    const size = Math.abs(Number(p.size));
    return () => {
      const list = (env.positions && env.positions()) || [];
      return !list.some((x) => x && x.market_id === p.market_id && x.side === p.side
        && Math.abs(Math.abs(Number(x.size)) - size) <= 1e-9 * size);
    };
  }

  return {
    key, derive, run, bind, pending, send, timing, positionChanged,
    isBusy, isUnknown, noResend, outcomeUnknown,
    cfg: CFG,
    counters,
    get UNKNOWN_MSG() { return t('trade.weCouldNotConfirmThis'); },
  };
}
