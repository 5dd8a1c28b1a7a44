// The launch picture over the main window's first load of this session.
export function showSplash(w, doc, desk, fire) {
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
}
