// One `vlt_http` invocation of the shell for a request, with its counters.
import { unpackReply } from './reply-frame.js';

export function abortError() {
  try {
    return new DOMException('The operation was aborted.', 'AbortError');
  } catch (e) {
    var err = new Error('aborted');
    err.name = 'AbortError';
    return err;
  }
}

// invoke(cmd, args) answers a promise; net holds the counters; fire(name)
// sends a window event.
export function nativeCaller(invoke, net, fire) {
  var noop = function () {};
  var counter = 0;
  var newId = function () { return 'h' + Date.now().toString(36) + '-' + ++counter; };

  function toBase64(bytes) {
    var s = '';
    for (var i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(s);
  }

  function errorText(e) {
    if (typeof e === 'string') return e;
    if (e && typeof e.message === 'string') return e.message;
    return String(e);
  }

  // One `vlt_http` invocation. r: method, url, headers, body (bytes or null),
  // credentials (bool), timeoutMs. Every failure reaches the caller as the web
  // platform's own network error; aborts are not counted as line trouble.
  function call(r) {
    var id = newId();
    var aborted = false;
    var failed = function (text) {
      // An answer cut by the page's own abort is not line trouble, whatever
      // the transport reports for it.
      if (!aborted && String(text).indexOf('aborted') < 0) {
        net.fail++;
        net.lastFail = Date.now();
        fire('vlt:desk:netfail');
      }
      throw new TypeError('Failed to fetch');
    };
    var p = invoke('vlt_http', {
      req: {
        id: id,
        method: r.method,
        url: r.url,
        headers: r.headers,
        bodyB64: r.body ? toBase64(r.body) : null,
        credentials: r.credentials === true,
        timeoutMs: r.timeoutMs > 0 ? Math.floor(r.timeoutMs) : 0,
      },
    }).then(function (bytes) {
      var reply;
      // A reply that cannot be read is a failed call, not an empty answer.
      try {
        reply = unpackReply(bytes);
      } catch (e) {
        return failed('bad reply');
      }
      net.ok++;
      net.lastOk = Date.now();
      return reply;
    }, function (e) {
      return failed(errorText(e));
    });
    p.abort = function () {
      aborted = true;
      invoke('vlt_http_abort', { id: id }).catch(noop);
    };
    return p;
  }

  return call;
}
