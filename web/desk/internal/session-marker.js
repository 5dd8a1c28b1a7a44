// The session marker "vlt:sess" of local storage, kept virtual.
export function installSessionMarker(w, desk, ipc, invoke) {
  var noop = function () {};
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
}
