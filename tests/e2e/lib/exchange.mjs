// Plumbing for data-layer pages that talk to the exchange stand-in over real
// TLS from Node: the page's fetch, its synchronous requests and its sockets
// go through Node's own, and the demo trader signs in.
import { execFileSync } from 'node:child_process';
import WebSocket from 'ws';

export const TRADER = { email: 'trader@veltra.ee', password: 'Trader-pass-1' };

// A route list of two backup lines that are quick to trust: one OK check
// proves a line, one round of paired evidence counts, and failure switches
// need no spacing.
export const QUICK_LINES = {
  v: 1,
  routes: [
    { id: 'b1', api: 'https://gw1.veltra.{tld}', ws: 'wss://gw1.veltra.{tld}' },
    { id: 'b2', api: 'https://gw2.veltra.{tld}', ws: 'wss://gw2.veltra.{tld}' },
  ],
  policy: { provenN: 1, pairMin: 1, hardDwellMs: 0, failN: 2 },
};

// The page's fetch on Node's: the page's abort signal is followed and its
// credentials mode (which Node does not take) dropped.
export function nodeFetch() {
  return (url, init = {}) => {
    const ac = new AbortController();
    if (init.signal) {
      if (init.signal.aborted) ac.abort();
      init.signal.addEventListener('abort', () => ac.abort());
    }
    const { signal, credentials, ...rest } = init;
    const u = url && typeof url === 'object' && typeof url.url === 'string' ? url.url : url;
    return fetch(u, { ...rest, signal: ac.signal });
  };
}

// Synchronous requests, answered by a child Node process (a page's start-up
// reads some things before its scripts go on).
export function syncXhr(win) {
  win.XMLHttpRequest = class {
    open(method, url, async) {
      if (async !== false) throw new Error('only synchronous requests here');
      this.method = method;
      this.url = url;
      this.headers = {};
    }
    setRequestHeader(k, v) { this.headers[k] = v; }
    send() {
      const script = 'fetch(process.argv[1], { headers: JSON.parse(process.argv[2]) }).then(async (r) => process.stdout.write(JSON.stringify({ status: r.status, text: await r.text() })), () => process.stdout.write(\'{"status":0,"text":""}\'))';
      const out = JSON.parse(execFileSync(process.execPath, ['-e', script, this.url, JSON.stringify(this.headers)], { encoding: 'utf8' }));
      this.status = out.status;
      this.responseText = out.text;
    }
  };
}

// The page's WebSocket over Node's, every socket kept so none outlives its
// test. While `accepting` is false a new socket is cut at once.
export function pageSockets() {
  const sockets = new Set();
  const s = {
    sockets,
    accepting: true,
    Socket: class PageSocket {
      constructor(url) {
        this.url = url;
        const ws = new WebSocket(url);
        this.ws = ws;
        sockets.add(ws);
        ws.on('close', () => sockets.delete(ws));
        if (!s.accepting) ws.terminate();
        ws.onopen = () => this.onopen && this.onopen({});
        ws.onmessage = (e) => this.onmessage && this.onmessage({ data: String(e.data) });
        ws.onerror = () => this.onerror && this.onerror({});
        ws.onclose = (e) => this.onclose && this.onclose({ code: e.code, reason: e.reason, wasClean: e.wasClean });
      }
      get readyState() { return this.ws.readyState; }
      send(t) { this.ws.send(t); }
      close(code, reason) { try { this.ws.close(code, reason); } catch { this.ws.terminate(); } }
    },
    // Ends every socket still open without telling the (closed) page.
    endAll() {
      for (const ws of sockets) {
        ws.removeAllListeners();
        ws.on('error', () => {});
        ws.terminate();
      }
      sockets.clear();
    },
  };
  return s;
}
