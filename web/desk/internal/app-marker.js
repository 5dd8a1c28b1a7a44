// The native-app marker: `Capacitor` (a native platform "desktop" with its App
// plugin), `VLT_NATIVE`, and `navigator.onLine` following the shell's own view
// of the line. Answers fire(event, data), which runs the App listeners of an
// event; a listener that throws is reported and the others still run.
import { callListener } from '../../lib/internal/report.js';

export function installMarker(w, desk) {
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

  return function (event, data) {
    var list = appListeners[String(event)];
    if (!list) return;
    list.slice().forEach(function (cb) {
      callListener(cb, data);
    });
  };
}
