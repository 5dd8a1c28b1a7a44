// The market-socket client: one multiplexed stream connection with its own
// ping, watchdog, back-off, stream-token renewal and hand-over to a new
// connection when the connection line changes. Everything of the page it uses
// comes in `env`: now(), http() (the HTTP client or null), cfg() (the web
// configuration), openSocket(url), hidden(), the shared openListeners, and
// win and doc for the page's events.
import {
  PING_MS, PONG_MS, SILENT_MS, CONNECT_MS, WATCH_MS, FRESH_MS, FROZEN_MS, AWAY_MS, PROBE_MS, KICK_MS, GUARD_MS,
  backoff, tokenLife, tokenText, withQuery, renewAt,
} from './ws-timing.js';
import { callListener } from './report.js';

export const OPEN = 1;
export const CLOSING = 2;
export const CLOSED = 3;

export const safeClose = (ws, code, reason) => {
  try { ws.close(code, reason); } catch (_) { /* already gone */ }
};
// A socket we let go of must not reach our handlers any more.
export const detach = (ws) => {
  ws.onopen = ws.onmessage = ws.onerror = ws.onclose = null;
};

export function createClient(env) {
  const { now, http, cfg, openSocket, hidden, openListeners, win, doc } = env;
  const authed = () => {
    const h = http();
    return !!(h && h.session && h.session.isAuthed);
  };
  const c = {
    url: '',
    ws: null,
    subs: new Map(),
    queue: [],
    attempts: 0,
    state: 'idle',
    pingAt: 0,
    rtt: null,
    lastPongAt: 0,
    lastMsgAt: 0,
    connectAt: 0,
    openAt: 0,
    closedAt: 0,
    watchAt: 0,
    reconnects: 0,
    lastReconnectWhy: '',
    openListeners,
    probeAt: 0,
    restKickAt: 0,
    hand: null,
    token: '',
    tokenRenewAt: 0,
    tokenUsed: '',
    minting: false,
    closed: false,
  };
  let pingTimer = 0;
  let watchTimer = 0;
  let reconnectTimer = 0;
  let handTimer = 0;
  let renewTimer = 0;
  let awaySince = 0;

  const stopPing = () => {
    if (pingTimer) clearInterval(pingTimer);
    pingTimer = 0;
  };
  const cancelReconnect = () => {
    if (reconnectTimer) clearTimeout(reconnectTimer);
    reconnectTimer = 0;
  };
  const isOpen = () => !!c.ws && c.ws.readyState === OPEN;
  const wanted = () => c.subs.size > 0 || c.queue.length > 0;

  function mint() {
    const h = http();
    if (c.minting || !h || typeof h.mintToken !== 'function' || !authed()) return;
    c.minting = true;
    Promise.resolve()
      .then(() => h.mintToken(cfg().barong, 'GET', '/resource/users/me'))
      .then((v) => { c.minting = false; if (authed()) takeToken(tokenText(v)); })
      .catch(() => { c.minting = false; });
  }

  function renewIfDue() {
    if (c.token && now() >= c.tokenRenewAt) {
      c.token = '';
      c.tokenRenewAt = 0;
    }
    if (!c.token && authed()) mint();
  }

  function takeToken(tok) {
    if (typeof tok !== 'string' || !tok || tok === c.token) return;
    const life = tokenLife(tok);
    c.token = tok;
    c.tokenRenewAt = renewAt(now(), life);
    // Renew ahead of the end, so the next connection never carries a dead token.
    if (renewTimer) clearTimeout(renewTimer);
    renewTimer = setTimeout(() => { renewTimer = 0; renewIfDue(); }, c.tokenRenewAt - now());
    // The open connection (and a pending hand-over) still carries the old token (or none).
    dropHandover('superseded');
    if (c.ws) safeClose(c.ws, 1000, 'auth');
  }

  function buildUrl() {
    renewIfDue();
    const base = cfg().wsUrl || '';
    c.url = c.token ? withQuery(base, 'jwt', c.token) : base;
    return c.url;
  }

  function send(text) {
    if (isOpen()) {
      try { c.ws.send(text); return; } catch (_) { /* falls back to the queue */ }
    }
    c.queue.push(text);
  }

  function sendPing() {
    if (!isOpen() || c.pingAt) return;
    try {
      c.ws.send('ping');
      c.pingAt = now();
    } catch (_) { /* the watchdog notices a dead socket */ }
  }

  function startWatch() {
    if (watchTimer) return;
    c.watchAt = now();
    watchTimer = setInterval(watchStep, WATCH_MS);
  }

  function planReconnect() {
    if (c.closed) return;
    cancelReconnect();
    c.attempts += 1;
    renewIfDue();
    reconnectTimer = setTimeout(() => { reconnectTimer = 0; ensureConnected(); }, backoff(c.attempts));
  }

  function dropSocket(code, reason) {
    const ws = c.ws;
    c.ws = null;
    stopPing();
    c.pingAt = 0;
    if (ws) {
      detach(ws);
      safeClose(ws, code, reason);
    }
  }

  function onOpened(ws) {
    // The shared upstream lost its sign-in: this token is no good any more.
    if (ws.drop) {
      c.token = '';
      c.tokenRenewAt = 0;
      renewIfDue();
    }
    const lastBefore = c.lastMsgAt;
    c.attempts = 0;
    c.state = 'open';
    c.openAt = c.lastMsgAt = now();
    c.pingAt = 0;
    const names = [...c.subs.keys()];
    try {
      if (names.length) ws.send(JSON.stringify({ event: 'subscribe', streams: names }));
      const q = c.queue.splice(0);
      for (const text of q) ws.send(text);
    } catch (_) { /* a socket that fails here closes and reconnects */ }
    sendPing();
    stopPing();
    pingTimer = setInterval(sendPing, PING_MS);
    const gap = lastBefore ? c.openAt - lastBefore : 0;
    for (const fn of [...openListeners]) callListener(fn, gap);
  }

  function onMessage(ev) {
    const t = now();
    c.lastMsgAt = t;
    const data = ev.data;
    if (data === 'pong') {
      if (c.pingAt) {
        const up = c.ws && c.ws.upstreamRtt;
        c.rtt = typeof up === 'number' && up >= 0 ? up : t - c.pingAt;
        c.lastPongAt = t;
        c.pingAt = 0;
      }
      return;
    }
    if (data === 'ping' || typeof data !== 'string') return;
    let msg;
    try { msg = JSON.parse(data); } catch (_) { return; }
    if (!msg || typeof msg !== 'object' || Array.isArray(msg)) return;
    for (const name in msg) {
      if (name === 'success' || name === 'error') continue;
      const set = c.subs.get(name);
      if (!set) continue;
      const payload = msg[name];
      for (const fn of set) callListener(fn, payload, name);
    }
  }

  function wire(ws) {
    ws.onopen = () => { if (ws === c.ws) onOpened(ws); };
    ws.onmessage = (ev) => { if (ws === c.ws) onMessage(ev); };
    ws.onerror = () => { if (ws === c.ws) safeClose(ws); };
    ws.onclose = () => {
      if (ws !== c.ws) return;
      c.state = 'closed';
      c.closedAt = now();
      stopPing();
      c.pingAt = 0;
      c.ws = null;
      planReconnect();
    };
  }

  function ensureConnected() {
    if (c.closed) return;
    if (c.ws && c.ws.readyState === CLOSING) dropSocket();
    if (c.ws && c.ws.readyState !== CLOSED) return;
    c.ws = null;
    cancelReconnect();
    const url = buildUrl();
    let ws;
    try {
      ws = openSocket(url);
    } catch (_) {
      c.state = 'closed';
      c.closedAt = now();
      planReconnect();
      return;
    }
    c.ws = ws;
    c.tokenUsed = c.token;
    c.state = 'connecting';
    c.connectAt = now();
    startWatch();
    wire(ws);
  }

  function dropHandover(reason) {
    if (handTimer) clearTimeout(handTimer);
    handTimer = 0;
    const h = c.hand;
    c.hand = null;
    if (h) {
      detach(h);
      safeClose(h, 4000, reason);
    }
  }

  // Ends the client for good (the page is going away): no socket, no timers,
  // no reconnect afterwards.
  function stop() {
    c.closed = true;
    cancelReconnect();
    stopPing();
    if (watchTimer) clearInterval(watchTimer);
    watchTimer = 0;
    if (renewTimer) clearTimeout(renewTimer);
    renewTimer = 0;
    dropHandover('stopped');
    dropSocket(1000, 'stopped');
    c.state = 'closed';
    c.closedAt = now();
  }

  function reconnectNow(why) {
    c.reconnects += 1;
    c.lastReconnectWhy = String(why);
    dropHandover('superseded');
    dropSocket(4001, 'stale');
    c.state = 'closed';
    c.closedAt = now();
    cancelReconnect();
    c.attempts = 0;
    ensureConnected();
  }

  function resume(awayMs, why) {
    const t = now();
    if (t - c.connectAt < GUARD_MS || t - c.openAt < GUARD_MS) return;
    if (!isOpen()) {
      if (wanted()) reconnectNow(why);
      return;
    }
    if (awayMs >= AWAY_MS) {
      reconnectNow(why);
      return;
    }
    if (awayMs < FRESH_MS && t - c.lastMsgAt < FRESH_MS) return;
    const ws = c.ws;
    try {
      ws.send('ping');
    } catch (_) {
      reconnectNow(why);
      return;
    }
    const probeAt = (c.probeAt = t);
    setTimeout(() => {
      if (c.ws === ws && c.lastMsgAt < probeAt) reconnectNow(why + ', no answer');
    }, PROBE_MS);
  }

  function restAlive(force) {
    if (c.closed || c.ws || !reconnectTimer || !wanted()) return;
    const t = now();
    if (!force) {
      const h = http();
      const last = h && h.latency && typeof h.latency.last === 'function' ? h.latency.last() : null;
      if (!last || !(last.at > c.closedAt) || t - c.restKickAt < KICK_MS) return;
    }
    c.restKickAt = t;
    reconnectNow('rest alive');
  }

  function watchStep() {
    const t = now();
    const gap = t - c.watchAt;
    c.watchAt = t;
    if (hidden()) return;
    if (gap > FROZEN_MS) resume(gap, 'frozen ' + Math.floor(gap / 1000) + 's');
    const ws = c.ws;
    if (!ws) {
      restAlive();
      return;
    }
    if (ws.readyState === 0) {
      if (t - c.connectAt > CONNECT_MS) reconnectNow('connect timeout');
      return;
    }
    if (ws.readyState === CLOSING) {
      reconnectNow('stuck closing');
      return;
    }
    if (ws.readyState !== OPEN) return;
    if (c.pingAt && t - c.pingAt > PONG_MS) {
      if (c.lastMsgAt <= c.pingAt) {
        reconnectNow('pong timeout');
        return;
      }
      c.pingAt = 0;
    }
    if (t - c.lastMsgAt > SILENT_MS) reconnectNow('silent');
  }

  function handover(why) {
    why = why || 'line switch';
    if (!isOpen()) {
      reconnectNow(why);
      return;
    }
    dropHandover('superseded');
    let hs;
    try {
      hs = openSocket(buildUrl());
    } catch (_) {
      return;
    }
    c.hand = hs;
    c.reconnects += 1;
    c.lastReconnectWhy = why + ' (handover)';
    handTimer = setTimeout(() => { if (c.hand === hs) dropHandover('handover timeout'); }, CONNECT_MS);
    hs.onopen = () => {
      if (c.hand !== hs) {
        detach(hs);
        safeClose(hs, 4000, 'superseded');
        return;
      }
      clearTimeout(handTimer);
      handTimer = 0;
      c.hand = null;
      stopPing();
      cancelReconnect();
      const old = c.ws;
      c.ws = hs;
      c.tokenUsed = c.token;
      c.connectAt = now();
      wire(hs);
      startWatch();
      onOpened(hs);
      if (old) {
        detach(old);
        safeClose(old, 4000, 'line switch');
      }
    };
    hs.onclose = () => {
      if (c.hand !== hs) return;
      clearTimeout(handTimer);
      handTimer = 0;
      c.hand = null;
    };
    hs.onerror = () => safeClose(hs);
  }

  const api = {
    get url() { return c.url; },
    get state() { return c.state; },
    subscribe(stream, fn) {
      stream = String(stream);
      let set = c.subs.get(stream);
      if (!set) c.subs.set(stream, (set = new Set()));
      const first = set.size === 0;
      set.add(fn);
      if (first) {
        send(JSON.stringify({ event: 'subscribe', streams: [stream] }));
        ensureConnected();
      }
      return () => api.unsubscribe(stream, fn);
    },
    subscribeMany(list, fn) {
      const fresh = [];
      for (const s of list || []) {
        const name = String(s);
        let set = c.subs.get(name);
        if (!set) c.subs.set(name, (set = new Set()));
        if (!set.size && fresh.indexOf(name) < 0) fresh.push(name);
        set.add(fn);
      }
      if (fresh.length) {
        send(JSON.stringify({ event: 'subscribe', streams: fresh }));
        ensureConnected();
      }
      return () => { for (const s of list || []) api.unsubscribe(s, fn); };
    },
    unsubscribe(stream, fn) {
      stream = String(stream);
      const set = c.subs.get(stream);
      if (!set || !set.delete(fn) || set.size) return;
      c.subs.delete(stream);
      send(JSON.stringify({ event: 'unsubscribe', streams: [stream] }));
    },
    sendRaw(text) {
      send(String(text));
      ensureConnected();
    },
    refreshAuth() {
      if (!authed()) {
        c.token = '';
        c.tokenRenewAt = 0;
        if (renewTimer) clearTimeout(renewTimer);
        renewTimer = 0;
        dropHandover('superseded');
        if (c.ws) safeClose(c.ws, 1000, 'logout');
        return;
      }
      mint();
    },
    resume,
    restAlive,
    reconnectNow,
    stop,
    handover,
    ensureConnected,
    get ws() { return c.ws; },
    stats() {
      const t = now();
      return {
        state: c.state,
        rtt: c.rtt,
        pongAge: c.lastPongAt ? t - c.lastPongAt : null,
        msgAge: c.lastMsgAt ? t - c.lastMsgAt : null,
        waiting: c.pingAt ? t - c.pingAt : 0,
        reconnects: c.reconnects,
        lastReconnectWhy: c.lastReconnectWhy,
      };
    },
    };

  // Page events: time away, return, network back.
  const markAway = () => { if (!awaySince) awaySince = now(); };
  const awayMs = () => (awaySince ? now() - awaySince : 0);
  doc.addEventListener('visibilitychange', () => {
    if (hidden()) { markAway(); return; }
    const away = awayMs();
    awaySince = 0;
    resume(away, 'visible');
  });
  win.addEventListener('pagehide', markAway);
  win.addEventListener('pageshow', (ev) => {
    if (!ev || !ev.persisted) return;
    const away = Math.max(FRESH_MS, awayMs());
    awaySince = 0;
    resume(away, 'pageshow');
  });
  win.addEventListener('online', () => reconnectNow('online'));
  const app = win.Capacitor && win.Capacitor.Plugins && win.Capacitor.Plugins.App;
  if (app && typeof app.addListener === 'function') {
    try {
      app.addListener('pause', markAway);
      app.addListener('resume', () => {
        const away = awayMs();
        awaySince = 0;
        resume(away, 'app resume');
      });
    } catch (_) { /* no app events here */ }
  }
  const h = http();
  if (h && h.connection && typeof h.connection.onChange === 'function') {
    let prev = null;
    try {
      h.connection.onChange((state) => {
        if (state === 'online' && prev !== null && prev !== 'online') restAlive(true);
        prev = state;
      });
    } catch (_) { /* no connection verdict here */ }
  }
  return api;
}
