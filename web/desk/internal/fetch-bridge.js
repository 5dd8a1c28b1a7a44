// fetch over the web view's own: requests for the exchange's hosts go through
// the shell, refused hosts fail at once, the rest is left to the web view.
import { abortError } from './native-call.js';

export function installFetch(w, classify, call) {
  function safeHeaders(pairs) {
    var h = new Headers();
    (Array.isArray(pairs) ? pairs : []).forEach(function (p) {
      try {
        h.append(String(p[0]), String(p[1]));
      } catch (e) {}
    });
    return h;
  }

  var NO_BODY = { 204: 1, 205: 1, 304: 1 };
  function toResponse(reply, method, url) {
    var meta = reply.meta;
    var status = Number(meta.status);
    if (!(status >= 200 && status <= 599) || status !== Math.floor(status)) status = 502;
    var body = NO_BODY[status] || method === 'HEAD' ? null : reply.body;
    var init = { status: status, statusText: typeof meta.statusText === 'string' ? meta.statusText : '', headers: safeHeaders(meta.headers) };
    var res;
    try {
      res = new Response(body, init);
    } catch (e) {
      init.statusText = '';
      res = new Response(body, init);
    }
    Object.defineProperty(res, 'url', { value: url, configurable: true });
    return res;
  }

  // fetch, over the web view's own.
  var ownFetch = w.fetch;
  function bridgedFetch(input, init, url) {
    var req;
    try {
      req = new Request(input, init);
    } catch (e) {
      return Promise.reject(e);
    }
    var signal = (init && init.signal) || req.signal;
    if (signal && signal.aborted) return Promise.reject(abortError());
    var method = req.method.toUpperCase();
    var headers = [];
    req.headers.forEach(function (value, name) { headers.push([name, value]); });
    var credentials = (init && init.credentials) || req.credentials;
    var bodyRead = method === 'GET' || method === 'HEAD'
      ? Promise.resolve(null)
      : req.arrayBuffer().then(function (buf) { return buf.byteLength ? new Uint8Array(buf) : null; });
    return new Promise(function (resolve, reject) {
      var done = false;
      var pending = null;
      var finish = function () {
        done = true;
        if (signal) signal.removeEventListener('abort', onAbort);
      };
      var onAbort = function () {
        if (done) return;
        finish();
        if (pending) pending.abort();
        reject(abortError());
      };
      if (signal) signal.addEventListener('abort', onAbort);
      bodyRead.then(function (body) {
        if (done) return;
        pending = call({ method: method, url: url, headers: headers, body: body, credentials: credentials === 'include', timeoutMs: 0 });
        pending.then(function (reply) {
          if (done) return;
          finish();
          var res;
          try {
            res = toResponse(reply, method, url);
          } catch (e) {
            reject(new TypeError('Failed to fetch'));
            return;
          }
          resolve(res);
        }, function (e) {
          if (done) return;
          finish();
          reject(e);
        });
      }, function (e) {
        if (done) return;
        finish();
        reject(e);
      });
    });
  }
  if (typeof ownFetch === 'function') {
    w.fetch = function fetch(input, init) {
      var text = typeof input === 'string' ? input : input && typeof input.url === 'string' ? input.url : String(input);
      var c = classify(text);
      if (c.kind === 'web') return ownFetch.apply(w, arguments);
      if (c.kind === 'refused') return Promise.reject(new TypeError('Failed to fetch'));
      return bridgedFetch(input, init, c.url);
    };
  }
}
