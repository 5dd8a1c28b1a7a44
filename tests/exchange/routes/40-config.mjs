// The main site's configuration script (read by pattern for the application
// flags, never run) and the notifications service's remote switches.
//
// Knobs under "config" (POST /__ctl/knobs {"config": {...}}):
//   site        object of raw configuration values written into the site's
//               config.js (default: copyTrading "on", lineCheckMs 120000)
//   siteStatus  status of the site's config.js (default 200)
//   switches    the switch document of /api/v2/notifications/app-config
//               (default: version 1, ttl 300, no switches)
//   switchStatus status of the switch document (default 200)
// State: x.state.config = {siteHits, switchHits}.

const SITE = { copyTrading: 'on', signupCountryRequired: false, lineCheckMs: 120000 };
const SWITCHES = { version: 1, ttl: 300, switches: {} };

export default function register(x) {
  const knobs = () => x.knobs.config || {};
  const state = () => (x.state.config ||= { siteHits: 0, switchHits: 0 });

  x.route('GET', '/config.js', (req, res, ctx) => {
    state().siteHits++;
    const status = Number(knobs().siteStatus) || 200;
    if (status !== 200) return ctx.send(status, 'unavailable', { 'content-type': 'text/plain; charset=utf-8' });
    const cfg = { apiBase: `https://api.${ctx.host}/api/v2`, siteUrl: `https://${ctx.host}`, ...(knobs().site || SITE) };
    ctx.send(200, `window.__VLT_CONFIG__ = ${JSON.stringify(cfg, null, 2)};\n`, { 'content-type': 'application/javascript; charset=utf-8', 'cache-control': 'no-store' });
  }, { host: [/^(www\.)?veltra\.(ee|com)$/] });

  x.route('GET', '/api/v2/notifications/app-config', (req, res, ctx) => {
    state().switchHits++;
    const status = Number(knobs().switchStatus) || 200;
    if (status !== 200) return ctx.json(status, { errors: ['unavailable'] });
    ctx.json(200, knobs().switches || SWITCHES);
  }, { host: /^api\.veltra\.(ee|com)$/ });
}
