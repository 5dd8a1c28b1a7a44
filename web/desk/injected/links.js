// Links that leave the shell's own pages: `window.open` and clicks on links to
// another origin hand HTTPS and mail links to the shell's `open_external`
// (the system's browser or mail program) instead of opening a web view.
// Injected at document start into every top document. The bridge is taken at
// the first link (it may be injected after this script); once defined it can
// be neither replaced nor changed.
(function () {
  'use strict';
  var w = window;
  var Url = URL;
  var invoke = null;
  var bridge = function () {
    if (!invoke) {
      var ipc = w.__VLT_IPC__;
      invoke = (ipc && ipc.core && ipc.core.invoke) || null;
    }
    return invoke;
  };
  var uncurry = Function.prototype.bind.bind(Function.prototype.call);
  var closest = uncurry(Element.prototype.closest);
  var preventDefault = uncurry(Event.prototype.preventDefault);
  var then = uncurry(Promise.prototype.then);
  var noop = function () {};

  function go(u) {
    try {
      var x = new Url(String(u), w.location.href);
      if ((x.protocol === 'https:' || x.protocol === 'mailto:') && bridge()) then(invoke('open_external', { url: x.href }), noop, noop);
    } catch (e) {
      /* not a URL: nothing opens */
    }
  }
  w.open = function (u) {
    go(u);
    return null;
  };
  w.document.addEventListener('click', function (ev) {
    try {
      var t = ev.target;
      var a = t && t.nodeType === 1 ? closest(t, 'a[href]') : null;
      if (!a) return;
      var x = new Url(a.href, w.location.href);
      if ((x.protocol === 'https:' || x.protocol === 'http:' || x.protocol === 'mailto:') && x.origin !== w.location.origin) {
        preventDefault(ev);
        go(x.href);
      }
    } catch (e) {
      /* a click the page handles itself */
    }
  }, true);
})();
