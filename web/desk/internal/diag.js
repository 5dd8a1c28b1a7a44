// Diagnostics kept in the page for the developer tools only, never sent: the
// first 20 content-security-policy refusals and the first 20 script errors.
export function installDiag(w, doc) {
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
}
