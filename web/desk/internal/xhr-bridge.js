// XMLHttpRequest for the exchange's hosts through the shell.
export function installXHR(w, classify, call) {
  var decoder = new TextDecoder('utf-8');
  // XMLHttpRequest: a web view object whose request methods are overridden on
  // the instance. A request left to the web view runs the prototype's methods,
  // looked up at each call so later patches of the prototype still apply.
  var OwnXHR = w.XMLHttpRequest;
  var encoder = new TextEncoder();
  var OWN_PROPS = ['readyState', 'status', 'statusText', 'responseURL', 'responseText', 'response'];
  function define(x, name, value) {
    Object.defineProperty(x, name, { value: value, configurable: true, enumerable: true });
  }
  function progress(type) {
    try {
      return new ProgressEvent(type);
    } catch (e) {
      return new Event(type);
    }
  }
  function headerText(list) {
    return list.map(function (h) { return String(h[0]).toLowerCase() + ': ' + h[1]; }).join('\r\n');
  }

  function BridgedXHR() {
    var x = new OwnXHR();
    var proto = OwnXHR.prototype;
    var mode = 'web';
    var method = 'GET';
    var url = '';
    var headers = [];
    var answer = null;
    var sent = false;
    var ended = true;
    var pending = null;
    var timer = null;
    // Counts opens: what a send left pending belongs to that open only.
    var run = 0;

    function end(kind) {
      if (ended) return;
      ended = true;
      if (timer !== null) clearTimeout(timer);
      timer = null;
      define(x, 'readyState', 4);
      if (kind !== 'load') define(x, 'status', 0);
      x.dispatchEvent(new Event('readystatechange'));
      x.dispatchEvent(progress(kind));
      x.dispatchEvent(progress('loadend'));
    }

    function answered(reply, responseType) {
      if (ended) return;
      var meta = reply.meta;
      answer = Array.isArray(meta.headers) ? meta.headers.filter(function (h) { return Array.isArray(h) && h.length >= 2; }) : [];
      var bytes = reply.body;
      var response;
      if (responseType === 'arraybuffer') {
        response = bytes.slice().buffer;
      } else if (responseType === 'blob') {
        var type = '';
        answer.forEach(function (h) { if (!type && String(h[0]).toLowerCase() === 'content-type') type = String(h[1]); });
        response = new Blob([bytes], { type: type });
      } else if (responseType === '' || responseType === 'text' || responseType === 'json') {
        var text = decoder.decode(bytes);
        if (responseType === 'json') {
          try {
            response = JSON.parse(text);
          } catch (e) {
            response = null;
          }
        } else {
          response = text;
          define(x, 'responseText', text);
        }
      } else {
        response = null;
      }
      define(x, 'status', Number(meta.status) || 0);
      define(x, 'statusText', typeof meta.statusText === 'string' ? meta.statusText : '');
      define(x, 'responseURL', url);
      define(x, 'response', response);
      end('load');
    }

    x.open = function (m, u, async) {
      // Opening again drops a call still running, as the web view's own object does.
      if (pending && sent && !ended) pending.abort();
      pending = null;
      run++;
      method = m === undefined || m === null ? 'GET' : String(m).toUpperCase();
      headers = [];
      answer = null;
      sent = false;
      ended = false;
      if (timer !== null) clearTimeout(timer);
      timer = null;
      OWN_PROPS.forEach(function (p) { delete x[p]; });
      var c = async === false ? { kind: 'web' } : classify(u);
      mode = c.kind;
      url = c.url || '';
      return proto.open.apply(x, arguments);
    };
    x.setRequestHeader = function (name, value) {
      if (mode === 'web') return proto.setRequestHeader.apply(x, arguments);
      headers.push([String(name), String(value)]);
    };
    x.getResponseHeader = function (name) {
      if (mode === 'web') return proto.getResponseHeader.apply(x, arguments);
      if (!answer) return null;
      var want = String(name).toLowerCase();
      var found = answer.filter(function (h) { return String(h[0]).toLowerCase() === want; });
      return found.length ? found.map(function (h) { return h[1]; }).join(', ') : null;
    };
    x.getAllResponseHeaders = function () {
      if (mode === 'web') return proto.getAllResponseHeaders.apply(x, arguments);
      return answer ? headerText(answer) : '';
    };
    x.abort = function () {
      if (mode === 'web' || !sent) return proto.abort.apply(x, arguments);
      if (ended) return;
      if (pending) pending.abort();
      end('abort');
    };
    x.send = function (body) {
      if (mode === 'web') return proto.send.apply(x, arguments);
      if (sent || ended) throw new DOMException('The object is in an invalid state.', 'InvalidStateError');
      sent = true;
      var mine = run;
      var current = function () { return mine === run && !ended; };
      if (mode === 'refused') {
        setTimeout(function () { if (current()) end('error'); }, 0);
        return;
      }
      var responseType = x.responseType;
      var timeout = Number(x.timeout) || 0;
      var credentials = !!x.withCredentials;
      var list = headers.slice();
      var bodyRead;
      if (method === 'GET' || method === 'HEAD' || body === undefined || body === null) {
        bodyRead = Promise.resolve(null);
      } else if (typeof body === 'string') {
        bodyRead = Promise.resolve(encoder.encode(body));
      } else {
        bodyRead = Promise.resolve().then(function () {
          var r = new Response(body);
          var type = r.headers.get('content-type');
          var has = list.some(function (h) { return h[0].toLowerCase() === 'content-type'; });
          if (type && !has) list.push(['Content-Type', type]);
          return r.arrayBuffer();
        }).then(function (buf) { return new Uint8Array(buf); });
      }
      bodyRead.then(function (bytes) {
        if (!current()) return;
        var c = call({ method: method, url: url, headers: list, body: bytes && bytes.length ? bytes : null, credentials: credentials, timeoutMs: timeout });
        pending = c;
        if (timeout > 0) {
          timer = setTimeout(function () {
            timer = null;
            if (ended) return;
            c.abort();
            end('timeout');
          }, timeout);
        }
        c.then(function (reply) {
          if (pending === c) answered(reply, responseType);
        }, function () {
          if (pending === c) end('error');
        });
      }, function () {
        if (current()) end('error');
      });
    };
    return x;
  }
  if (typeof OwnXHR === 'function') {
    BridgedXHR.prototype = OwnXHR.prototype;
    ['UNSENT', 'OPENED', 'HEADERS_RECEIVED', 'LOADING', 'DONE'].forEach(function (name, i) {
      Object.defineProperty(BridgedXHR, name, { value: i, enumerable: true });
    });
    w.XMLHttpRequest = BridgedXHR;
  }
}
