// Page half of the native HTTP bridge, run by every window of the shell before
// the terminal and the data layer. It makes the page a native app, sends
// fetch and XMLHttpRequest calls for the exchange's hosts through the shell's
// `vlt_http` command, keeps the session marker "vlt:sess" virtual so the token
// never reaches page script or storage, shows the launch picture over the main
// window's first load and starts the first connection check. In a plain
// browser (no command bridge or no desktop descriptor) it does nothing.
import { installDiag } from './internal/diag.js';
import { installMarker } from './internal/app-marker.js';
import { hostClasses } from './internal/hosts.js';
import { nativeCaller } from './internal/native-call.js';
import { installFetch } from './internal/fetch-bridge.js';
import { installXHR } from './internal/xhr-bridge.js';
import { installSessionMarker } from './internal/session-marker.js';
import { showSplash } from './internal/splash.js';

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
  var fire = function (name) {
    try {
      w.dispatchEvent(new Event(name));
    } catch (e) {}
  };

  installDiag(w, doc);
  var fireApp = installMarker(w, desk);
  // A failed first check counts as online: only a clear "no" makes the page offline.
  w.__vltDeskProbe0 = invoke('vlt_net_probe', {}).then(function (v) { return v !== false; }, function () { return true; });
  w.__vltDeskFire = fireApp;

  var classify = hostClasses(w, desk, VLT_BUILD);
  var net = { ok: 0, fail: 0, lastOk: 0, lastFail: 0 };
  w.__vltDeskNet = net;
  var call = nativeCaller(invoke, net, fire);
  installFetch(w, classify, call);
  installXHR(w, classify, call);
  installSessionMarker(w, desk, ipc, invoke);
  showSplash(w, doc, desk, fire);
})();
