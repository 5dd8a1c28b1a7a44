// Identity-service stand-ins for the native request command: sign-in answers
// that hand out a session token in the "X-Session-Token" header and/or the
// "_session" field of a JSON body, an echo under the identity path, and a
// body of any size for the answer-size limit.
//
// POST|GET /api/v2/barong/identity/sessions
//   (only with a query: a plain sign-in or sign-out is 50-identity.mjs's)
//   ?htoken=T   answer header X-Session-Token: T
//   ?btoken=B   JSON body {"_session": B, "uid": "U1", "z": 1, "a": {"y": 2, "b": [1, {"d": 1, "c": 2}]}}
//               written with spaces and unsorted keys, so a rewrite shows
//   &pad=N      with btoken: a field "pad" of N letters after the others
//   ?c=COOKIE   Set-Cookie (repeatable)
//   ?ctype=T    Content-Type (default application/json)
//   ?delay=MS   wait before answering
// * /api/v2/barong/__net/echo, /api/v2/peatio/__net/echo   like /echo
// GET /__net/big?size=N   N bytes of text, streamed, no upper limit
// Knob {"netPorts": true}: state.netPorts lists {host, path, port} of every
// request (the client's source port tells connections apart).

import { textBody } from './00-base.mjs';

export default function register(x) {
  x.before((req, res, ctx) => {
    if (!x.knobs.netPorts) return false;
    (x.state.netPorts ??= []).push({ host: ctx.host, path: ctx.path, port: req.socket.remotePort });
    return false;
  });
  const echo = (req, res, ctx) => ctx.json(200, {
    method: req.method,
    host: ctx.host,
    path: ctx.path,
    headers: req.headers,
    rawHeaders: req.rawHeaders,
    body: ctx.body.toString('utf8'),
  });
  x.route('*', '/api/v2/barong/__net/echo', echo);
  x.route('*', '/api/v2/peatio/__net/echo', echo);

  x.route('*', '/api/v2/barong/identity/sessions', async (req, res, ctx) => {
    const q = ctx.query;
    if (q.has('delay')) await x.sleep(Number(q.get('delay')));
    const headers = { 'Content-Type': q.get('ctype') ?? 'application/json' };
    if (q.has('htoken')) headers['X-Session-Token'] = q.get('htoken');
    const cookies = q.getAll('c');
    if (cookies.length) headers['Set-Cookie'] = cookies;
    let body = '{"ok": true}';
    if (q.has('btoken')) {
      const pad = q.has('pad') ? `, "pad": "${'p'.repeat(Number(q.get('pad')) || 0)}"` : '';
      body = `{ "z": 1, "_session": ${JSON.stringify(q.get('btoken'))}, "uid": "U1", "a": {"y": 2, "b": [1, {"d": 1, "c": 2}]}${pad} }`;
    }
    // nest=N: the token beside arrays nested N deep.
    if (q.has('nest')) {
      const n = Number(q.get('nest'));
      body = `{"_session":"tok-n","deep":${'['.repeat(n)}${']'.repeat(n)}}`;
    }
    x.send(res, 200, body, headers);
  });

  x.route('GET', '/__net/big', async (req, res, ctx) => {
    const size = Number(ctx.query.get('size') ?? 0);
    res.writeHead(200, { 'Content-Type': 'text/plain', 'Content-Length': size });
    const chunk = textBody(1 << 20);
    let left = size;
    while (left > 0 && !res.destroyed) {
      const n = Math.min(left, chunk.length);
      if (!res.write(chunk.subarray(0, n))) await new Promise((r) => res.once('drain', r).once('close', r));
      left -= n;
    }
    res.end();
  });
}
