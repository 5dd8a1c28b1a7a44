// Page half of the native HTTP bridge, run by every window of the shell before
// the terminal and the data layer. It makes the page a native app, sends
// fetch and XMLHttpRequest calls for the exchange's hosts through the shell's
// `vlt_http` command, keeps the session marker "vlt:sess" virtual so the token
// never reaches page script or storage, shows the launch picture over the main
// window's first load and starts the first connection check. In a plain
// browser (no command bridge or no desktop descriptor) it does nothing.
import { unpackReply } from './internal/reply-frame.js';

(function () {
  var w = window;
  var ipc = w.__VLT_IPC__;
  var desk = w.__VLT_DESK__;
  if (!ipc || !ipc.core || !desk || typeof desk !== 'object') return;
  // Run once per page: a second copy would wrap fetch around itself.
  if (w.__vltDeskNet) return;

  var doc = w.document;
  var invoke = function (cmd, args) {
    try {
      return Promise.resolve(ipc.core.invoke(cmd, args));
    } catch (e) {
      return Promise.reject(e);
    }
  };
  var noop = function () {};
  var fire = function (name) {
    try {
      w.dispatchEvent(new Event(name));
    } catch (e) {}
  };

  // Diagnostics, kept in the page for the developer tools only.
  var diag = { csp: [], errs: [] };
  w.__vltDeskDiag = diag;
  doc.addEventListener('securitypolicyviolation', function (e) {
    if (diag.csp.length >= 20) return;
    diag.csp.push(String(e.violatedDirective || e.effectiveDirective || '') + ' ' + String(e.blockedURI || '').slice(0, 80));
  }, true);
  w.addEventListener('error', function (e) {
    if (diag.errs.length >= 20 || !e || e.message === undefined) return;
    diag.errs.push(String(e.message).slice(0, 160));
  });

  // The native-app marker and its App plugin.
  var version = desk.version === undefined || desk.version === null ? '' : String(desk.version);
  var appListeners = Object.create(null);
  var App = {
    getInfo: function () {
      return Promise.resolve({ name: 'Veltra Pro', id: 'com.veltra.pro.desktop', version: version, build: version });
    },
    addListener: function (event, callback) {
      var name = String(event);
      (appListeners[name] || (appListeners[name] = [])).push(callback);
      var handle = {
        remove: function () {
          var list = appListeners[name];
          var i = list ? list.indexOf(callback) : -1;
          if (i >= 0) list.splice(i, 1);
          return Promise.resolve();
        },
      };
      var p = Promise.resolve(handle);
      p.remove = handle.remove;
      return p;
    },
  };
  w.Capacitor = {
    isNativePlatform: function () { return true; },
    getPlatform: function () { return 'desktop'; },
    Plugins: { App: App },
  };
  w.VLT_NATIVE = { platform: 'desktop', os: desk.os, appVersion: version, offline: false, active: true };

  // navigator.onLine also follows the shell's own view of the line.
  try {
    var navProto = Object.getPrototypeOf(w.navigator);
    var onLine = navProto && Object.getOwnPropertyDescriptor(navProto, 'onLine');
    if (onLine && onLine.configurable && typeof onLine.get === 'function') {
      var ownOnLine = onLine.get;
      Object.defineProperty(navProto, 'onLine', {
        configurable: true,
        enumerable: onLine.enumerable,
        get: function () {
          var n = w.VLT_NATIVE;
          return ownOnLine.call(this) !== false && !(n && n.offline);
        },
      });
    }
  } catch (e) {}

  // A failed first check counts as online: only a clear "no" makes the page offline.
  w.__vltDeskProbe0 = invoke('vlt_net_probe', {}).then(function (v) { return v !== false; }, function () { return true; });

  w.__vltDeskFire = function (event, data) {
    var list = appListeners[String(event)];
    if (!list) return;
    list.slice().forEach(function (cb) {
      try {
        cb(data);
      } catch (e) {}
    });
  };

  // Host classes.
  var label = String(VLT_BUILD.domain_label).toLowerCase().replace(/[^a-z0-9-]/g, '');
  var tlds = (Array.isArray(desk.tlds) ? desk.tlds : []).filter(function (t) { return t === 'ee' || t === 'com'; });
  if (!tlds.length) tlds = ['ee'];
  var allowedHost = new RegExp('^(?:[a-z0-9-]+\\.)*' + label + '\\.(?:' + tlds.join('|') + ')$', 'i');
  var exchangeHost = new RegExp('^(?:[a-z0-9-]+\\.)*' + label + '\\.(?:com|ee)$', 'i');
  var fallbackHost = String(VLT_BUILD.fallback_gateway_host || '').toLowerCase();

  // 'web' (the web view's own network stack), 'native' or 'refused'; with the resolved URL.
  function classify(text) {
    var u;
    try {
      u = new URL(String(text), w.location.href);
    } catch (e) {
      return { kind: 'web' };
    }
    if (u.protocol !== 'https:') return { kind: 'web' };
    var host = u.hostname;
    if (allowedHost.test(host)) return { kind: 'native', url: u.href };
    if (exchangeHost.test(host) || (fallbackHost && host.toLowerCase() === fallbackHost)) return { kind: 'refused' };
    return { kind: 'web' };
  }

  var net = { ok: 0, fail: 0, lastOk: 0, lastFail: 0 };
  w.__vltDeskNet = net;
  var counter = 0;
  var newId = function () { return 'h' + Date.now().toString(36) + '-' + ++counter; };

  function toBase64(bytes) {
    var s = '';
    for (var i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(s);
  }

  var decoder = new TextDecoder('utf-8');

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
    var failed = function (text) {
      if (String(text).indexOf('aborted') < 0) {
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
      invoke('vlt_http_abort', { id: id }).catch(noop);
    };
    return p;
  }

  function abortError() {
    try {
      return new DOMException('The operation was aborted.', 'AbortError');
    } catch (e) {
      var err = new Error('aborted');
      err.name = 'AbortError';
      return err;
    }
  }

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

  // The session marker: "vlt:sess" in local storage only says whether the
  // shell holds a session; the token itself stays in the keychain.
  var SESS = 'vlt:sess';
  var has = desk.hasSession === true;
  var local = null;
  try {
    local = w.localStorage;
  } catch (e) {}
  var SP = w.Storage && w.Storage.prototype;
  if (SP && local) {
    var ownGet = SP.getItem;
    var ownSet = SP.setItem;
    var ownRemove = SP.removeItem;
    try {
      ownRemove.call(local, SESS);
    } catch (e) {}
    var isMarker = function (store, key) { return store === local && String(key) === SESS; };
    SP.getItem = function (key) {
      if (isMarker(this, key)) return has ? 'keychain' : null;
      return ownGet.apply(this, arguments);
    };
    SP.setItem = function (key, value) {
      if (isMarker(this, key)) {
        has = true;
        return;
      }
      return ownSet.apply(this, arguments);
    };
    SP.removeItem = function (key) {
      if (isMarker(this, key)) {
        if (has) {
          has = false;
          invoke('vlt_session_clear', {}).catch(noop);
        }
        return;
      }
      return ownRemove.apply(this, arguments);
    };
  }
  try {
    if (ipc.event && typeof ipc.event.listen === 'function') {
      Promise.resolve(ipc.event.listen('vlt:session', function (e) {
        var p = e && e.payload;
        if (p && typeof p === 'object') has = p.has === true;
      })).catch(noop);
    }
  } catch (e) {}

  // The launch picture over the main window's first load of this session.
  function splash() {
    if (desk.window !== 'main' || !doc.body) return;
    var store = null;
    try {
      store = w.sessionStorage;
      if (store.getItem('vlt:desk:splashed') !== null) return;
    } catch (e) {}
    try {
      if (store) store.setItem('vlt:desk:splashed', '1');
    } catch (e) {}
    var el = doc.createElement('div');
    el.id = 'vlt-desk-splash';
    el.setAttribute('aria-hidden', 'true');
    el.style.cssText = 'position:fixed;inset:0;z-index:2147483646;background:#040706 url(/splash/still.jpg) center/contain no-repeat;transition:opacity .25s';
    doc.body.appendChild(el);
    var shown = Date.now();
    var painted = function () {
      var app = doc.getElementById('app');
      return !!(app && app.firstElementChild) && !doc.getElementById('boot');
    };
    var check = setInterval(function () {
      var age = Date.now() - shown;
      if (!((painted() && age > 600) || age > 6000)) return;
      clearInterval(check);
      el.style.opacity = '0';
      setTimeout(function () {
        if (el.parentNode) el.parentNode.removeChild(el);
        fire('vlt:splash-done');
      }, 260);
    }, 100);
  }
  splash();
})();
