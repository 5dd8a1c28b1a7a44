// Host classes of request URLs: the build's own exchange hosts go through the
// shell ('native'); exchange hosts the build does not allow and the fallback
// gateway are refused; everything else is left to the web view ('web').
export function hostClasses(w, desk, build) {
  var label = String(build.domain_label).toLowerCase().replace(/[^a-z0-9-]/g, '');
  var tlds = (Array.isArray(desk.tlds) ? desk.tlds : []).filter(function (t) { return t === 'ee' || t === 'com'; });
  if (!tlds.length) tlds = ['ee'];
  var allowedHost = new RegExp('^(?:[a-z0-9-]+\\.)*' + label + '\\.(?:' + tlds.join('|') + ')$', 'i');
  var exchangeHost = new RegExp('^(?:[a-z0-9-]+\\.)*' + label + '\\.(?:com|ee)$', 'i');
  var fallbackHost = String(build.fallback_gateway_host || '').toLowerCase();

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

  return classify;
}
