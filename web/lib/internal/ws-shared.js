// The shared socket: on plain web pages that opt in ("vlt:pro:sharedws" = "1"),
// the tabs of one browser share one upstream connection in a shared worker. A
// native page (the desktop program) never uses it. `openSocket(url)` answers a
// socket of the worker when it may and can, else a WebSocket of the page.
import { OPEN, CLOSING, CLOSED } from './ws-client.js';

export function sharedSockets(win) {
  const shared = {
    worker: null, port: null, live: false, bad: false, stats: null, seq: 0, socks: new Map(), hiTimer: 0,
  };
  function sharedEligible() {
    try {
      if (shared.bad || isNativePage()) return false;
      if (typeof win.SharedWorker === 'undefined' || !win.__VLT_WSW_V) return false;
      return win.localStorage.getItem('vlt:pro:sharedws') === '1';
    } catch (_) { return false; }
  }
  function isNativePage() {
    try { return !!(win.Capacitor && win.Capacitor.isNativePlatform && win.Capacitor.isNativePlatform() === true); } catch (_) { return false; }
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
      shared.worker = new win.SharedWorker('/ws-worker.js?v=' + win.__VLT_WSW_V, { name: 'vlt-pro-ws-1' });
    } catch (_) {
      sharedFail();
      return false;
    }
    const port = (shared.port = shared.worker.port);
    const id = (typeof crypto !== 'undefined' && crypto.randomUUID ? crypto.randomUUID() : 't' + Date.now().toString(36) + Math.random().toString(36).slice(2));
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
      if (win.navigator.locks && win.navigator.locks.request) win.navigator.locks.request('vlt-tab-' + id.slice(0, 40), () => new Promise(() => {}));
    } catch (_) { /* no lock facility */ }
    win.addEventListener('pagehide', () => { try { port.postMessage({ t: 'bye' }); } catch (_) { /* worker gone */ } });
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
    return new win.WebSocket(url);
  }

  const view = {
    get on() { return !!shared.port && !shared.bad; },
    get live() { return shared.live; },
    get bad() { return shared.bad; },
    ask() { if (shared.port && !shared.bad) { try { shared.port.postMessage({ t: 'stats' }); } catch (_) { /* worker gone */ } } },
    last() { return shared.stats; },
  };
  return { openSocket, view };
}
