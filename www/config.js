// Web configuration of the terminal. Inside the shell the desktop descriptor
// names the current top-level domain; a plain browser gets the "ee" set.
(function () {
  var desk = window.__VLT_DESK__;
  var tld = desk && (desk.tld === 'ee' || desk.tld === 'com') ? desk.tld : 'ee';
  var api = 'https://api.veltra.' + tld + '/api/v2';
  var version = desk && desk.version != null ? String(desk.version) : '';
  window.__VLT_CONFIG__ = {
    apiBase: api,
    wsUrl: 'wss://ws.veltra.' + tld + '/',
    brandId: 'veltra',
    brandName: 'Veltra',
    siteUrl: 'https://veltra.' + tld,
    signupUrl: 'https://veltra.ee/onboarding/?mode=signup&ref=',
    useMocks: false,
    vipAlwaysOn: true,
    kycProvider: 'quorvin',
    kycBase: api + '/kyc',
    proHosts: 'pro.veltra.' + tld,
    proTerminal: 'on',
    copyTrading: 'on',
    app: 'pro-desktop',
    appVersion: version
  };
})();
