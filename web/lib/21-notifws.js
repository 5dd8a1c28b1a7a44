// VLT_NOTIFWS: the signed-in notifications socket, one listener list, each
// notification delivered once.
import { backoff, tokenText, withQuery } from './internal/ws-timing.js';
import { OPEN, safeClose, detach } from './internal/ws-client.js';
import { repeated } from './internal/notif-seen.js';
import { callListener } from './internal/report.js';

(function () {
  if (window.VLT_NOTIFWS) return;
  const now = () => Date.now();
  const http = () => window.VLT_HTTP || null;
  const cfg = () => window.VLT_CONFIG || {};
  const authed = () => {
    const h = http();
    return !!(h && h.session && h.session.isAuthed);
  };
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
    if (repeated(seen, msg, now())) return;
    for (const fn of listeners.slice()) callListener(fn, msg);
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
