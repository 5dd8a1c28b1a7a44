// Pure pieces of the web configuration: host names of the exchange, the
// resolution of the raw configuration into VLT_CONFIG and the reading of the
// site's application flags. No window access here, so tests import them directly.

export const FLAGS_KEY = 'vlt.appflags.v1';

export function hosts(label) {
  return {
    api: (tld) => 'https://api.' + label + '.' + tld,
    ws: (tld) => 'wss://ws.' + label + '.' + tld,
    site: (tld) => 'https://' + label + '.' + tld,
    legacy: (tld) => 'https://old.' + label + '.' + tld,
    earn: 'https://earn.' + label + '.com',
    card: 'https://card.' + label + '.com',
    base: (tld) => label + '.' + tld,
  };
}

const str = (v) => (typeof v === 'string' && v !== '' ? v : null);
const noSlash = (v) => v.replace(/\/+$/, '');
const posNum = (v) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : 0);

export function originOf(url) {
  try {
    const u = new URL(url);
    return u.protocol + '//' + u.host;
  } catch {
    return '';
  }
}

// Whether host is the base domain under tld or one of its subdomains.
export function underBase(host, label, tld) {
  const base = label + '.' + tld;
  host = String(host || '').toLowerCase();
  return host === base || host.endsWith('.' + base);
}

// The "ee" twin of a URL on the exchange's "com" domain (beta hosts included).
export function eeTwin(url, label) {
  if (typeof url !== 'string') return url;
  try {
    const u = new URL(url);
    if (!underBase(u.hostname, label, 'com')) return url;
    const twinHost = u.hostname.slice(0, -3) + 'ee';
    return url.replace(u.hostname, twinHost);
  } catch {
    return url;
  }
}

function socketUrl(configured, fallback) {
  let u;
  try {
    u = new URL(configured);
  } catch {
    u = new URL(fallback);
    configured = fallback;
  }
  let host = u.host;
  if (host.startsWith('api.')) host = 'ws.' + host.slice(4);
  else if (host.startsWith('beta.')) host = 'ws.' + host;
  const origin = u.protocol + '//' + host;
  return configured.includes('/ranger/ws') ? origin + u.pathname : origin + '/api/v2/ranger/ws';
}

function market(v, dflt) {
  const s = typeof v === 'string' ? v.trim().toLowerCase() : '';
  return s || dflt;
}

// Builds VLT_CONFIG from the raw configuration. `native` turns on the stored
// application flags (`flags`: the `flags` object of a valid record, or null).
export function resolveConfig(raw, { label = 'veltra', native = false, flags = null, pageHost = '' } = {}) {
  raw = raw && typeof raw === 'object' ? { ...raw } : {};
  const h = hosts(label);
  if (underBase(pageHost, label, 'ee')) {
    for (const k of ['apiBase', 'wsUrl', 'siteUrl', 'signupUrl']) raw[k] = eeTwin(raw[k], label);
  }
  const f = native && flags && typeof flags === 'object' ? flags : {};
  const apiRoot = noSlash(str(raw.apiBase) || h.api('com') + '/api/v2');
  const notifications = str(raw.notificationsBase) || apiRoot + '/notifications';
  const wsConfigured = str(raw.wsUrl) || h.ws('com');
  const c = {
    apiRoot,
    barong: str(raw.barongBase) || apiRoot + '/barong',
    auth: raw.authHost === 'on' && apiRoot.startsWith('https://api.') ? 'https://auth.' + apiRoot.slice(12) + '/barong' : '',
    peatio: str(raw.peatioBase) || apiRoot + '/peatio',
    futures: str(raw.futuresBase) || apiRoot + '/futures',
    staking: noSlash(str(raw.stakingBase) || originOf(apiRoot) + '/api/v1/stakes'),
    referral: noSlash(str(raw.referralBase) || apiRoot + '/referral'),
    copy: noSlash(str(raw.copyBase) || apiRoot + '/copy/portal'),
    notifications,
    chartStorage: str(raw.chartStorageBase) || notifications + '/charts',
  };
  for (const k of ['migration', 'support', 'kyc', 'withdrawals', 'vip', 'help']) c[k] = str(raw[k + 'Base']) || apiRoot + '/' + k;
  c.wsUrl = socketUrl(wsConfigured, h.ws('com'));
  c.notifWsUrl = str(raw.notifWsUrl) || (originOf(wsConfigured) || h.ws('com')) + '/api/v2/notifications/ws';
  c.brandId = str(raw.brandId) || 'veltra';
  c.brandName = str(raw.brandName) || 'Veltra';
  // The message catalogue's brand: a short lower-case name, safe in a query.
  c.msgBrand = (str(raw.msgBrand) || '').toLowerCase().replace(/[^a-z0-9_-]/g, '').slice(0, 40);
  c.siteUrl = noSlash(str(raw.siteUrl) || h.site('com'));
  c.signupUrl = str(raw.signupUrl) || (str(raw.shareOrigin) || h.site('ee')) + '/onboarding/?mode=signup&ref=';
  c.p2pUrl = str(raw.p2pUrl) || '';
  c.stakeChainUrl = str(raw.stakeChainUrl) || h.earn;
  c.cardUrl = str(raw.cardUrl) || h.card;
  c.oldSiteUrl = str(raw.oldSiteUrl) || h.legacy(String(pageHost).toLowerCase().endsWith('.ee') ? 'ee' : 'com');
  c.defaultSpotMarket = market(raw.defaultSpotMarket, 'btcusdt');
  c.defaultFuturesMarket = market(raw.defaultFuturesMarket, 'btcusdt-perp');
  for (const k of ['cardEnabled', 'loansEnabled', 'useMocks', 'vipAlwaysOn', 'migrationUi']) c[k] = raw[k] === true;
  for (const k of ['copyTrading', 'signupCountryRequired']) c[k] = raw[k] === true || raw[k] === 'on' || f[k] === true;
  c.proTerminal = raw.proTerminal === true || raw.proTerminal === 'on' ? true : raw.proTerminal === false || raw.proTerminal === 'off' ? false : null;
  for (const k of ['lineCheckMs', 'readyCapMs']) c[k] = posNum(raw[k]) || posNum(f[k]);
  return c;
}

// The flags of a stored record: only a record with `at` and `flags` counts.
export function storedFlags(text) {
  try {
    const rec = JSON.parse(text);
    if (rec && typeof rec === 'object' && rec.at != null && rec.flags && typeof rec.flags === 'object') return rec.flags;
  } catch {
    /* unreadable counts as none */
  }
  return null;
}

// Application flags read by pattern from the site's config.js text (never run).
export function extractFlags(text) {
  const on = (key) => new RegExp('\\b' + key + '["\']?\\s*:\\s*["\']?(?:on|true)(?![\\w-])').test(text);
  const digits = (key, re) => {
    const m = new RegExp('\\b' + key + '["\']?\\s*:\\s*["\']?' + re + '(?!\\d)').exec(text);
    return m ? Number(m[1]) : 0;
  };
  return {
    copyTrading: on('copyTrading'),
    signupCountryRequired: on('signupCountryRequired'),
    lineCheckMs: digits('lineCheckMs', '(\\d{5,7})'),
    readyCapMs: digits('readyCapMs', '(\\d{4})'),
  };
}

// The candidates for the site's configuration script.
export function siteConfigUrls(siteUrl) {
  const out = [siteUrl + '/config.js'];
  try {
    const u = new URL(siteUrl);
    const m = /^(.*)\.(ee|com)$/.exec(u.hostname);
    if (m) out.push(siteUrl.replace(u.hostname, m[1] + '.' + (m[2] === 'ee' ? 'com' : 'ee')) + '/config.js');
  } catch {
    /* a site that does not parse has only its own candidate */
  }
  return out;
}
