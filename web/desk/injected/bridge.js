// The shell's command bridge `__VLT_IPC__` for the top document of its own
// pages: `core.invoke(command, args)` and `event.listen(name, callback)`.
//
// The shell injects this script at document start, before any page script,
// with every occurrence of the placeholder in KEY below replaced by the page
// key of that document. The key opens the shell's commands, so nothing a page
// script can reach may ever see it: everything used below is taken now (a
// page that later replaces `fetch`, patches a prototype or defines getters on
// `Object.prototype` changes nothing here), and every object handed to the
// platform with the key in it has no prototype.
(function () {
  'use strict';
  var w = window;
  if (w.top !== w || w.location.origin !== 'vlt://localhost' || w.__VLT_IPC__) return;
  var KEY = '@VLT_PAGE_KEY@';

  var O = Object;
  var create = O.create;
  var freeze = O.freeze;
  var define = O.defineProperty;
  var getter = function (proto, name) { return O.getOwnPropertyDescriptor(proto, name).get; };
  // fn(self, ...args) for a method taken now.
  var uncurry = Function.prototype.bind.bind(Function.prototype.call);

  var fetchNow = uncurry(w.fetch);
  var setTimer = uncurry(w.setTimeout);
  var clearTimer = uncurry(w.clearTimeout);
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var Str = String;
  var U8 = Uint8Array;
  var Prom = Promise;
  var then = uncurry(Prom.prototype.then);
  var encode = encodeURIComponent;
  var status = uncurry(getter(Response.prototype, 'status'));
  var headersOf = uncurry(getter(Response.prototype, 'headers'));
  var headerGet = uncurry(Headers.prototype.get);
  var readBytes = uncurry(Response.prototype.arrayBuffer);
  var readText = uncurry(Response.prototype.text);
  var startsWith = uncurry(Str.prototype.startsWith);

  var handlers = w.webkit && w.webkit.messageHandlers;
  var handler = handlers && handlers.vlt;
  var post = handler && typeof handler.postMessage === 'function' ? uncurry(handler.postMessage) : null;

  // Deadlines of the page side, so no lost answer can hang a page: a native
  // request may run up to 600 s, update checks and the probe wait on the
  // network, everything else answers at once.
  var WAIT = create(null);
  WAIT.vlt_http = 620000;
  WAIT.vlt_net_probe = 60000;
  WAIT.desk_check_updates = 180000;
  WAIT.update_install = 180000;

  function errorText(e) {
    return Str(e && e.message !== undefined ? e.message : e);
  }

  // `vlt_http` answers bytes: it goes over the ipc scheme, the one transport
  // that sees the caller's origin. Its body is the key, a line end and the
  // JSON arguments (plain text, so no preflight).
  function overScheme(cmd, text, ok, bad) {
    var init = create(null);
    init.method = 'POST';
    init.body = KEY + '\n' + text;
    init.cache = 'no-store';
    init.credentials = 'omit';
    var answered;
    try {
      answered = fetchNow(w, 'ipc://localhost/' + encode(cmd), init);
    } catch (e) {
      bad('ipc unavailable');
      return;
    }
    then(answered, function (res) {
      var code = status(res);
      var type = headerGet(headersOf(res), 'content-type') || '';
      if (code === 200 && startsWith(type, 'application/octet-stream')) {
        then(readBytes(res), function (b) { ok(new U8(b)); }, function () { bad('ipc unavailable'); });
        return;
      }
      then(readText(res), function (s) {
        if (code !== 200) return bad(s);
        var v;
        try {
          v = s === '' ? null : parse(s);
        } catch (e) {
          return bad('ipc unavailable');
        }
        ok(v);
      }, function () { bad('ipc unavailable'); });
    }, function () { bad('ipc unavailable'); });
  }

  function overMessage(cmd, text, ok, bad) {
    var message = create(null);
    message.k = KEY;
    message.c = cmd;
    message.a = text;
    var answered;
    try {
      answered = post(handler, message);
    } catch (e) {
      bad(errorText(e));
      return;
    }
    then(answered, function (v) { ok(v === undefined ? null : v); }, function (e) { bad(errorText(e)); });
  }

  function invoke(cmd, args) {
    return new Prom(function (resolve, reject) {
      var text;
      try {
        text = stringify(args === undefined || args === null ? {} : args);
      } catch (e) {
        reject('invalid arguments');
        return;
      }
      if (typeof text !== 'string') {
        reject('invalid arguments');
        return;
      }
      cmd = Str(cmd);
      var done = false;
      var timer = setTimer(w, function () {
        if (done) return;
        done = true;
        reject('timeout');
      }, WAIT[cmd] || 30000);
      var ok = function (v) {
        if (done) return;
        done = true;
        clearTimer(w, timer);
        resolve(v);
      };
      var bad = function (e) {
        if (done) return;
        done = true;
        clearTimer(w, timer);
        reject(e);
      };
      if (cmd !== 'vlt_http' && post) overMessage(cmd, text, ok, bad);
      else overScheme(cmd, text, ok, bad);
    });
  }

  // Listener lists without array methods, which a page can replace.
  var listeners = create(null);
  function listen(name, cb) {
    name = Str(name);
    var list = listeners[name] || (listeners[name] = []);
    list[list.length] = cb;
    return new Prom(function (resolve) {
      resolve(function () {
        var now = listeners[name];
        if (!now) return;
        var kept = [];
        var removed = false;
        for (var i = 0; i < now.length; i++) {
          if (!removed && now[i] === cb) removed = true;
          else kept[kept.length] = now[i];
        }
        listeners[name] = kept;
      });
    });
  }
  // A failing listener is reported like any uncaught error (the console and
  // the page's error listeners) and does not stop the others.
  function emit(name, payload) {
    var now = listeners[name];
    if (!now) return;
    var list = [];
    for (var j = 0; j < now.length; j++) list[j] = now[j];
    for (var i = 0; i < list.length; i++) {
      try {
        list[i]({ event: name, payload: payload });
      } catch (e) {
        setTimer(w, function () { throw e; }, 0);
      }
    }
  }

  var ipc = { core: freeze({ invoke: invoke }), event: freeze({ listen: listen }) };
  define(ipc, '__emit', { value: emit });
  define(w, '__VLT_IPC__', { value: freeze(ipc), writable: false, configurable: false });
})();
