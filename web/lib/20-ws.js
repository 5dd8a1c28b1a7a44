// Market and notification sockets, and the recent-toast memory.
//
// VLT_WS: one multiplexed stream connection per page with its own ping,
// watchdog, back-off, stream-token renewal and hand-over to a new connection
// when the connection line changes. VLT_NOTIFWS: the signed-in notifications
// socket. VLT_TOASTLOG: the last toasts shown, so screens can avoid repeats.
(function () {
  if (window.VLT_WS) return;

  const PING_MS = 10000;
  const PONG_MS = 8000;
  const SILENT_MS = 25000;
  const CONNECT_MS = 12000;
  const WATCH_MS = 2000;
  const FRESH_MS = 3000;
  const FROZEN_MS = 6000;
  const AWAY_MS = 20000;
  const PROBE_MS = 2500;
  const KICK_MS = 10000;
  const GUARD_MS = 2000;
  const TOKEN_LIFE_MS = 3000000;

  const now = () => Date.now();
  const backoff = (n) => Math.min(30000, 1000 * Math.pow(2, Math.min(n, 5)));
  const http = () => window.VLT_HTTP || null;
  const cfg = () => window.VLT_CONFIG || {};
  const authed = () => {
    const h = http();
    return !!(h && h.session && h.session.isAuthed);
  };
  // The HTTP client's mint answers {token, exp}; a bare token text is taken too.
  const tokenText = (v) => (typeof v === 'string' ? v : v && typeof v.token === 'string' ? v.token : '');
  const withQuery = (url, key, value) => url + (url.indexOf('?') >= 0 ? '&' : '?') + key + '=' + encodeURIComponent(value);
  const OPEN = 1;
  const CLOSING = 2;
  const CLOSED = 3;
  const safeClose = (ws, code, reason) => {
    try { ws.close(code, reason); } catch (_) { /* already gone */ }
  };
  // A socket we let go of must not reach our handlers any more.
  const detach = (ws) => {
    ws.onopen = ws.onmessage = ws.onerror = ws.onclose = null;
  };
  const hidden = () => typeof document !== 'undefined' && document.visibilityState === 'hidden';

  // Life of a stream token from its payload: (exp - iat) seconds, else 50 minutes.
  function tokenLife(token) {
    try {
      const part = String(token).split('.')[1];
      if (!part) return TOKEN_LIFE_MS;
      let b = part.replace(/-/g, '+').replace(/_/g, '/');
      while (b.length % 4) b += '=';
      const p = JSON.parse(atob(b));
      const exp = Number(p.exp);
      const iat = Number(p.iat);
      if (exp > iat && iat > 0) return (exp - iat) * 1000;
    } catch (_) { /* not a readable token */ }
    return TOKEN_LIFE_MS;
  }

  const streams = {
    tickers: 'global.tickers',
    ticker: (m) => m + '.ticker',
    trades: (m) => m + '.trades',
    obSnap: (m) => m + '.ob-snap',
    obInc: (m) => m + '.ob-inc',
    kline: (m) => m + '.kline-1',
  };

  const openListeners = new Set();
  let client = null;

  function createClient() {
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
      c.tokenRenewAt = now() + life - Math.min(60000, life / 2);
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
      for (const fn of [...openListeners]) {
        try { fn(gap); } catch (_) { /* a failing listener is skipped */ }
      }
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
        for (const fn of set) {
          try { fn(payload, name); } catch (_) { /* a failing handler is skipped */ }
        }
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
      _state: c,
    };

    // Page events: time away, return, network back.
    const markAway = () => { if (!awaySince) awaySince = now(); };
    const awayMs = () => (awaySince ? now() - awaySince : 0);
    document.addEventListener('visibilitychange', () => {
      if (hidden()) { markAway(); return; }
      const away = awayMs();
      awaySince = 0;
      resume(away, 'visible');
    });
    window.addEventListener('pagehide', markAway);
    window.addEventListener('pageshow', (ev) => {
      if (!ev || !ev.persisted) return;
      const away = Math.max(FRESH_MS, awayMs());
      awaySince = 0;
      resume(away, 'pageshow');
    });
    window.addEventListener('online', () => reconnectNow('online'));
    const app = window.Capacitor && window.Capacitor.Plugins && window.Capacitor.Plugins.App;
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

  const get = () => client || (client = createClient());

  // Shared socket: on plain web pages that opt in ("vlt:pro:sharedws" = "1"),
  // the tabs of one browser share one upstream connection in a shared worker.
  // A native page (the desktop program) never uses it.
  const shared = {
    worker: null, port: null, live: false, bad: false, stats: null, seq: 0, socks: new Map(), hiTimer: 0,
  };
  function sharedEligible() {
    try {
      if (shared.bad || isNativePage()) return false;
      if (typeof SharedWorker === 'undefined' || !window.__VLT_WSW_V) return false;
      return localStorage.getItem('vlt:pro:sharedws') === '1';
    } catch (_) { return false; }
  }
  function isNativePage() {
    try { return !!(window.Capacitor && window.Capacitor.isNativePlatform && window.Capacitor.isNativePlatform() === true); } catch (_) { return false; }
  }
  function sharedFail() {
    shared.bad = true;
    shared.live = false;
    if (shared.hiTimer) clearTimeout(shared.hiTimer);
    shared.hiTimer = 0;
    const list = [...shared.socks.values()];
    shared.socks.clear();
    for (const s of list) s._closed(1006, '');
  }
  function sharedStart() {
    if (shared.port) return true;
    try {
      shared.worker = new SharedWorker('/ws-worker.js?v=' + window.__VLT_WSW_V, { name: 'vlt-pro-ws-1' });
    } catch (_) {
      sharedFail();
      return false;
    }
    const port = (shared.port = shared.worker.port);
    const id = (typeof crypto !== 'undefined' && crypto.randomUUID ? crypto.randomUUID() : 't' + now().toString(36) + Math.random().toString(36).slice(2));
    shared.worker.onerror = sharedFail;
    port.onmessage = (ev) => {
      const m = ev && ev.data;
      if (!m || typeof m !== 'object') return;
      if (m.t === 'hi') {
        shared.live = true;
        if (shared.hiTimer) clearTimeout(shared.hiTimer);
        shared.hiTimer = 0;
        return;
      }
      if (m.t === 'stats') { shared.stats = m; return; }
      const s = shared.socks.get(m.sid);
      if (!s) return;
      if (m.t === 'open') s._opened(!!m.drop);
      else if (m.t === 'msg') s._message(m.data);
      else if (m.t === 'rtt') s.upstreamRtt = Number(m.ms);
      else if (m.t === 'close') { shared.socks.delete(m.sid); s._closed(Number(m.code) || 1006, String(m.reason || '')); }
    };
    try {
      if (port.start) port.start();
      port.postMessage({ t: 'hello', v: 1, id });
    } catch (_) {
      sharedFail();
      return false;
    }
    // The tab holds its lock for its whole life so the worker can tell live tabs.
    try {
      if (navigator.locks && navigator.locks.request) navigator.locks.request('vlt-tab-' + id.slice(0, 40), () => new Promise(() => {}));
    } catch (_) { /* no lock facility */ }
    window.addEventListener('pagehide', () => { try { port.postMessage({ t: 'bye' }); } catch (_) { /* worker gone */ } });
    shared.hiTimer = setTimeout(() => { if (!shared.live) sharedFail(); }, 4000);
    return true;
  }
  // The WebSocket calls the client uses, over the worker's port.
  function SharedSocket(url) {
    this.url = url;
    this.readyState = 0;
    this.sid = ++shared.seq;
    this.drop = false;
    this.upstreamRtt = null;
    this.onopen = this.onmessage = this.onerror = this.onclose = null;
    shared.socks.set(this.sid, this);
    shared.port.postMessage({ t: 'open', sid: this.sid, url });
  }
  SharedSocket.prototype.send = function (data) {
    if (this.readyState !== OPEN) throw new Error('not open');
    shared.port.postMessage({ t: 'send', sid: this.sid, data: String(data) });
  };
  SharedSocket.prototype.close = function (code, reason) {
    if (this.readyState >= CLOSING) return;
    this.readyState = CLOSING;
    try { shared.port.postMessage({ t: 'close', sid: this.sid, code, reason }); } catch (_) { /* worker gone */ }
  };
  SharedSocket.prototype._opened = function (drop) {
    this.readyState = OPEN;
    this.drop = drop;
    if (this.onopen) this.onopen({ type: 'open' });
  };
  SharedSocket.prototype._message = function (data) {
    if (this.onmessage) this.onmessage({ type: 'message', data });
  };
  SharedSocket.prototype._closed = function (code, reason) {
    if (this.readyState === CLOSED) return;
    this.readyState = CLOSED;
    if (this.onclose) this.onclose({ type: 'close', code, reason, wasClean: code !== 1006 });
  };

  function openSocket(url) {
    if (sharedEligible() && sharedStart() && !shared.bad) return new SharedSocket(url);
    return new WebSocket(url);
  }

  const sharedView = {
    get on() { return !!shared.port && !shared.bad; },
    get live() { return shared.live; },
    get bad() { return shared.bad; },
    ask() { if (shared.port && !shared.bad) { try { shared.port.postMessage({ t: 'stats' }); } catch (_) { /* worker gone */ } } },
    last() { return shared.stats; },
  };

  window.VLT_WS = {
    get,
    onOpen(fn) {
      openListeners.add(fn);
      return () => { openListeners.delete(fn); };
    },
    reconnect(why) { get().reconnectNow(why || 'manual'); },
    handover(why) { get().handover(why || 'line switch'); },
    current() { return client ? client.ws : null; },
    shared() { return sharedView; },
    stats() {
      return client ? client.stats()
        : { state: 'idle', rtt: null, pongAge: null, msgAge: null, waiting: 0, reconnects: 0, lastReconnectWhy: '' };
    },
    streams,
    _backoff: backoff,
    _tokenLife: tokenLife,
  };

  // Notifications socket: signed in only, one listener list, de-duplicated.
  (function () {
    const listeners = [];
    const seen = new Map();
    let ws = null;
    let connecting = false;
    let stopped = false;
    let retries = 0;
    let pingTimer = 0;
    let retryTimer = 0;

    const planRetry = () => {
      if (stopped || !authed() || retryTimer) return;
      const wait = backoff(retries);
      retries += 1;
      retryTimer = setTimeout(() => { retryTimer = 0; connect(); }, wait);
    };

    function deliver(data) {
      if (data === 'ping' || data === 'pong') return;
      let msg = null;
      try { msg = JSON.parse(data); } catch (_) { msg = null; }
      if (msg && typeof msg === 'object' && msg.event === 'notification' && msg.id != null) {
        const t = now();
        for (const [id, at] of seen) if (t - at > 120000) seen.delete(id);
        const key = String(msg.id);
        if (seen.has(key) && t - seen.get(key) < 60000) return;
        seen.set(key, t);
      }
      for (const fn of listeners.slice()) {
        try { fn(msg); } catch (_) { /* a failing listener is skipped */ }
      }
    }

    function connect() {
      if (stopped || connecting || !authed()) return;
      if (ws && ws.readyState <= OPEN) return;
      const h = http();
      const url = cfg().notifWsUrl;
      if (!h || typeof h.mintToken !== 'function' || !url) return;
      connecting = true;
      Promise.resolve()
        .then(() => h.mintToken(cfg().notifications, 'GET', '/unread_count'))
        .then((v) => {
          const tok = tokenText(v);
          connecting = false;
          if (stopped || !authed()) return;
          if (typeof tok !== 'string' || !tok) { planRetry(); return; }
          let sock;
          try {
            sock = new WebSocket(withQuery(url, 'token', tok));
          } catch (_) {
            planRetry();
            return;
          }
          ws = sock;
          sock.onopen = () => {
            if (sock !== ws) return;
            retries = 0;
            if (pingTimer) clearInterval(pingTimer);
            pingTimer = setInterval(() => { try { sock.send('ping'); } catch (_) { /* closes on its own */ } }, 30000);
          };
          sock.onmessage = (ev) => { if (sock === ws) deliver(ev.data); };
          sock.onerror = () => safeClose(sock);
          sock.onclose = () => {
            if (sock !== ws) return;
            ws = null;
            if (pingTimer) clearInterval(pingTimer);
            pingTimer = 0;
            planRetry();
          };
        })
        .catch(() => { connecting = false; planRetry(); });
    }

    window.VLT_NOTIFWS = {
      onMessage(fn) {
        listeners.push(fn);
        connect();
        return () => {
          const i = listeners.indexOf(fn);
          if (i >= 0) listeners.splice(i, 1);
        };
      },
      refreshAuth() {
        if (!authed()) {
          stopped = true;
          if (retryTimer) clearTimeout(retryTimer);
          retryTimer = 0;
          if (pingTimer) clearInterval(pingTimer);
          pingTimer = 0;
          const sock = ws;
          ws = null;
          if (sock) { detach(sock); safeClose(sock, 1000, 'logout'); }
          return;
        }
        stopped = false;
        connect();
      },
      current() { return ws; },
    };
  })();

  // Recent-toast memory.
  (function () {
    const MAX = 30;
    const log = [];
    const norm = (s) => String(s == null ? '' : s).toLowerCase().replace(/[^a-z0-9 ]+/g, ' ').replace(/ +/g, ' ').trim();
    const LONG = ['liquidat', 'margin.call', 'sl_hit', 'security', 'failed', 'rejected'];
    window.VLT_TOASTLOG = {
      note(text) {
        log.push({ at: now(), text: norm(text) });
        if (log.length > MAX) log.splice(0, log.length - MAX);
      },
      seen(text, prefix, windowMs) {
        const win = windowMs == null ? 10000 : Number(windowMs);
        const t = norm(text);
        const p = norm(prefix);
        const since = now() - win;
        return log.some((e) => e.at >= since && ((t && e.text === t) || (p && e.text.indexOf(p) === 0)));
      },
      timing(item) {
        if (!item) return 5000;
        if (item.category === 'system') return 10000;
        const kinds = [item.type, item.type_key].filter((v) => typeof v === 'string').map((v) => v.toLowerCase());
        return kinds.some((k) => LONG.some((w) => k.indexOf(w) >= 0)) ? 10000 : 5000;
      },
      norm,
    };
  })();
})();
