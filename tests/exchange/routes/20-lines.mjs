// Connection lines: the gateway hosts gw1-3 carry the same API as the main
// API host (and the streams, 60-streams.mjs), and the route list is served
// at /config/routes.json on the main site and the gateways.
//
// Knobs under "lines" (POST /__ctl/knobs {"lines": {...}}):
//   gatewayMs   how much later the gateways answer the timestamp probe than
//               the main host (default 200: backups are farther away, so the
//               start choice settles on Main unless a test says otherwise)
//   list        the route-list document (default: b1 on gw1, b2 on gw2, no
//               policy); listStatus: its status (default 200)
//   hosts       {"<host>": {down, slowMs, probe, ws}} per line host:
//     down: true     every request and upgrade is cut (TCP reset)
//     slowMs: N      every request and upgrade waits N ms first
//     probe: ACTION  only the timestamp probe gets ACTION (a status, "reset"
//                    or "silent"); the page's own requests still work
//     ws: "refuse"   upgrades are answered 503; "silent": accepted, never a
//                    frame; "drop": accepted, then cut at the client's first frame
// State: x.state.lines = {hits: {"<host>": {api, probe, list, ws, orders}}}
// (what reached each host; "orders" counts POST /api/v2/futures/orders).

const LIST = {
  v: 1,
  routes: [
    { id: 'b1', label: 'Backup 1', api: 'https://gw1.veltra.{tld}', ws: 'wss://gw1.veltra.{tld}' },
    { id: 'b2', label: 'Backup 2', api: 'https://gw2.veltra.{tld}', ws: 'wss://gw2.veltra.{tld}' },
  ],
};
const GATEWAY = /^gw\d+\.veltra\.ee$/;
const LINE_HOSTS = /^(api|ws|gw\d+)\.veltra\.ee$/;
const SOURCES = [/^(www\.)?veltra\.ee$/, GATEWAY];
const PROBE = '/api/v2/peatio/public/timestamp';

export default function register(x) {
  const knobs = () => x.knobs.lines || {};
  const line = (host) => (knobs().hosts || {})[host] || null;
  const hits = (host) => {
    const all = ((x.state.lines ||= { hits: {} }).hits);
    return (all[host] ||= { api: 0, probe: 0, list: 0, ws: 0, orders: 0 });
  };

  x.before(async (req, res, ctx) => {
    if (!LINE_HOSTS.test(ctx.host) && !SOURCES.some((r) => r.test(ctx.host))) return false;
    const h = hits(ctx.host);
    const probe = ctx.path === PROBE;
    if (probe) h.probe++;
    else if (ctx.path === '/config/routes.json') h.list++;
    else h.api++;
    if (req.method === 'POST' && ctx.path === '/api/v2/futures/orders') h.orders++;
    const k = line(ctx.host);
    if (k) {
      if (k.down) { x.resetRequest(req); return true; }
      if (k.slowMs > 0) await x.sleep(Number(k.slowMs));
      if (probe && k.probe != null && (await x.fault(k.probe, req, res))) return true;
    }
    const far = knobs().gatewayMs ?? 200;
    if (probe && GATEWAY.test(ctx.host) && far > 0) await x.sleep(Number(far));
    // A gateway answers the main API host's API routes as its own (the
    // echo and fault helpers keep telling the host that was asked).
    if (GATEWAY.test(ctx.host) && ctx.path.startsWith('/api/') && !ctx.path.includes('/__net/')) ctx.host = 'api.veltra.ee';
    return false;
  });

  x.beforeUpgrade(async (req, socket, ctx) => {
    if (!LINE_HOSTS.test(ctx.host)) return false;
    hits(ctx.host).ws++;
    const k = line(ctx.host);
    if (!k) return false;
    if (k.down) { x.resetSocket(socket); return true; }
    if (k.slowMs > 0) await x.sleep(Number(k.slowMs));
    if (k.ws === 'refuse') return x.fault('503', req, null);
    if (k.ws === 'silent' || k.ws === 'drop') {
      x.wss.handleUpgrade(req, socket, Buffer.alloc(0), (ws) => {
        ws.on('error', () => {});
        if (k.ws === 'drop') ws.once('message', () => ws.terminate());
      });
      return true;
    }
    return false;
  });

  x.route('GET', '/config/routes.json', (req, res, ctx) => {
    const status = Number(knobs().listStatus) || 200;
    if (status !== 200) return ctx.json(status, { error: 'unavailable' });
    ctx.json(200, knobs().list || LIST, { 'Cache-Control': 'no-store' });
  }, { host: SOURCES });
}
