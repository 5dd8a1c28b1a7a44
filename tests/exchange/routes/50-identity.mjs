// The identity service: password sign-in with a cookie session and a session
// token, the CSRF document, sign-out, the user record and the mint of
// short-lived service tokens (an Authorization answer header carrying a
// signed JWT with `exp`), with its 401 reasons.
//
// A session is found by the cookie "_barong_session" or the header
// "X-Session-Token". Users: knobs.identity.users, else the test user and the
// demonstration account below (the one `make run` signs in with: a second
// factor with a fixed code, and a funded futures wallet like every new user).
// Knobs under "identity":
//   tokenTtl       seconds a minted token lives (default 300)
//   mintFail       {status, reason, times}: the next `times` mints (default 1)
//                  answer that status with {errors: [reason]}
//   mintDelayMs    every mint waits this long first
//   rotateCsrf     true: the next write mint finds the session's CSRF token
//                  changed, as after a sign-in elsewhere (cleared once used)
// State: x.state.identity = {sessions: {sid: {uid, csrf, at}}, mints: n}.
// With VLT_EXCHANGE_SESSIONS naming a file (`make run` sets one in its home),
// the sessions are read from it at start and written to it on every sign-in
// and sign-out, so a program restarted against a new stand-in stays signed in.
// VLT_EXCHANGE_HANDOFF names a file of sessions a restarting stand-in handed
// over (server.mjs): read once at start and removed; a reset clears them.

import crypto from 'node:crypto';
import fs from 'node:fs';

const BASE = '/api/v2/barong';
const SECRET = crypto.randomBytes(32);
export const TEST_USER = { uid: 'ID0000000001', email: 'trader@veltra.ee', password: 'Trader-pass-1', level: 3, state: 'active', otp: false };
export const DEMO_USER = { uid: 'ID0000000042', email: 'demo@veltra.ee', password: 'Demo-pass-1', level: 3, state: 'active', otp: true, otp_code: '135790' };
export const DEFAULT_USERS = [TEST_USER, DEMO_USER];

const b64u = (v) => Buffer.from(typeof v === 'string' ? v : JSON.stringify(v)).toString('base64url');
function sign(payload) {
  const head = `${b64u({ alg: 'HS256', typ: 'JWT' })}.${b64u(payload)}`;
  return `${head}.${crypto.createHmac('sha256', SECRET).update(head).digest('base64url')}`;
}
function verify(token) {
  const parts = String(token || '').split('.');
  if (parts.length !== 3) return null;
  const want = crypto.createHmac('sha256', SECRET).update(`${parts[0]}.${parts[1]}`).digest();
  const got = Buffer.from(parts[2], 'base64url');
  if (got.length !== want.length || !crypto.timingSafeEqual(got, want)) return null;
  try { return JSON.parse(Buffer.from(parts[1], 'base64url').toString('utf8')); } catch { return null; }
}

// The service a path belongs to: "futures" for /api/v2/futures/..., "stakes"
// for /api/v1/stakes/...
export function serviceOf(path) {
  const m = /^\/?api\/v\d+\/([^/?#]+)/.exec(String(path).replace(/^\/+/, '/').replace(/^\//, ''));
  return m ? m[1] : '';
}

const st = (x) => (x.state.identity ||= { sessions: {}, mints: 0 });
const knob = (x) => x.knobs.identity || {};

function cookies(req) {
  const out = {};
  for (const part of String(req.headers.cookie || '').split(';')) {
    const i = part.indexOf('=');
    if (i > 0) out[part.slice(0, i).trim()] = part.slice(i + 1).trim();
  }
  return out;
}

export function sessionOf(x, req) {
  const s = st(x).sessions;
  const sid = req.headers['x-session-token'] || cookies(req)._barong_session;
  return sid && Object.hasOwn(s, sid) ? { sid, ...s[sid] } : null;
}

function users(x) {
  const list = Array.isArray(knob(x).users) ? knob(x).users : DEFAULT_USERS;
  return list;
}

// The caller of a service route: the uid of a valid, unexpired token minted
// for that service, else null after answering 401.
export function authorize(x, req, ctx, service) {
  const m = /^Bearer (.+)$/.exec(String(req.headers.authorization || ''));
  const claims = m && verify(m[1]);
  if (!claims) { ctx.json(401, { errors: ['jwt.decode_and_verify'] }); return null; }
  if (claims.exp * 1000 <= Date.now()) { ctx.json(401, { errors: ['jwt.expired'] }); return null; }
  if (claims.aud !== service) { ctx.json(401, { errors: ['authz.invalid_permission'] }); return null; }
  return claims.sub;
}

const json = (ctx) => { try { return JSON.parse(ctx.body.toString('utf8') || '{}'); } catch { return null; } };
const newSid = () => crypto.randomBytes(24).toString('hex');
const newCsrf = () => crypto.randomBytes(16).toString('hex');

export default function register(x) {
  const host = 'api.veltra.ee';
  const keep = process.env.VLT_EXCHANGE_SESSIONS || '';
  const loadKept = () => {
    if (!keep) return;
    try {
      const kept = JSON.parse(fs.readFileSync(keep, 'utf8'));
      if (kept && typeof kept === 'object') Object.assign(st(x).sessions, kept);
    } catch { /* none kept yet */ }
  };
  const saveKept = () => {
    if (!keep) return;
    try { fs.writeFileSync(keep, JSON.stringify(st(x).sessions), { mode: 0o600 }); } catch (e) { console.error('sessions not kept:', e.message); }
  };
  loadKept();
  x.onReset(loadKept);
  const handoff = process.env.VLT_EXCHANGE_HANDOFF || '';
  if (handoff) {
    try {
      const given = JSON.parse(fs.readFileSync(handoff, 'utf8'));
      if (given && typeof given === 'object') Object.assign(st(x).sessions, given);
    } catch { /* nothing handed over */ }
    fs.rmSync(handoff, { force: true });
  }

  const signIn = (req, res, ctx) => {
    const body = json(ctx);
    if (!body) return ctx.json(400, { errors: ['identity.session.invalid_params'] });
    const user = users(x).find((u) => u.email === body.email && u.password === body.password);
    if (!user) return ctx.json(401, { errors: ['identity.session.invalid_params'] });
    if (user.otp && !body.otp_code) return ctx.json(403, { errors: ['identity.session.missing_otp'] });
    if (user.otp && String(body.otp_code) !== String(user.otp_code)) return ctx.json(403, { errors: ['identity.session.invalid_otp'] });
    const sid = newSid();
    const csrf = newCsrf();
    st(x).sessions[sid] = { uid: user.uid, csrf, at: Date.now() };
    saveKept();
    ctx.json(200, { uid: user.uid, email: user.email, level: user.level, state: user.state, otp: !!user.otp, csrf_token: csrf }, {
      'X-Session-Token': sid,
      'Set-Cookie': `_barong_session=${sid}; Path=/; Secure; HttpOnly; SameSite=Lax; Max-Age=86400`,
    });
  };

  x.route('GET', `${BASE}/identity/sessions/csrf`, (req, res, ctx) => {
    const s = sessionOf(x, req);
    if (!s) return ctx.json(401, { errors: ['identity.session.not_found'] });
    ctx.json(200, { csrf_token: s.csrf }, { 'Cache-Control': 'no-store' });
  }, { host });

  const signOut = (req, res, ctx) => {
    const s = sessionOf(x, req);
    if (!s) return ctx.json(404, { errors: ['identity.session.not_found'] });
    if (req.headers['x-csrf-token'] !== s.csrf) return ctx.json(422, { errors: ['csrf_token_mismatch'] });
    delete st(x).sessions[s.sid];
    saveKept();
    ctx.send(204, '', { 'Set-Cookie': '_barong_session=; Path=/; Secure; HttpOnly; Max-Age=0' });
  };

  // The native request command's own stand-in (10-net.mjs) answers this path
  // when its query carries test knobs; a plain sign-in or sign-out is ours.
  x.before((req, res, ctx) => {
    if (ctx.host !== host || ctx.path !== `${BASE}/identity/sessions` || ctx.url.search) return false;
    if (req.method === 'POST') { signIn(req, res, ctx); return true; }
    if (req.method === 'DELETE') { signOut(req, res, ctx); return true; }
    return false;
  });

  x.route('GET', `${BASE}/resource/users/me`, (req, res, ctx) => {
    const uid = authorize(x, req, ctx, 'barong');
    if (!uid) return;
    const u = users(x).find((v) => v.uid === uid);
    if (!u) return ctx.json(404, { errors: ['resource.user.not_found'] });
    ctx.json(200, { uid: u.uid, email: u.email, level: u.level, state: u.state, otp: !!u.otp });
  }, { host });

  x.route('GET', /^\/api\/v2\/barong\/resource\/users\/activity\/([^/]+)$/, (req, res, ctx) => {
    if (!authorize(x, req, ctx, 'barong')) return;
    ctx.json(200, []);
  }, { host });

  // The mint: GET for reads, POST (with the session's CSRF token) for writes.
  x.route('*', /^\/api\/v2\/barong\/auth\/(.+)$/, async (req, res, ctx) => {
    const k = knob(x);
    if (Number(k.mintDelayMs) > 0) await x.sleep(Number(k.mintDelayMs));
    st(x).mints += 1;
    if (k.mintFail && (k.mintFail.times ?? 1) > 0) {
      const f = k.mintFail;
      f.times = (f.times ?? 1) - 1;
      return ctx.json(Number(f.status) || 401, { errors: [String(f.reason || 'jwt.decode_and_verify')] });
    }
    const s = sessionOf(x, req);
    if (!s) return ctx.json(401, { errors: ['identity.session.not_found'] });
    if (req.method !== 'GET') {
      if (k.rotateCsrf) {
        st(x).sessions[s.sid].csrf = newCsrf();
        delete k.rotateCsrf;
        return ctx.json(401, { errors: ['csrf_token_mismatch'] });
      }
      const sent = req.headers['x-csrf-token'];
      if (!sent) return ctx.json(401, { errors: ['missing_csrf_token'] });
      if (sent !== s.csrf) return ctx.json(401, { errors: ['csrf_token_mismatch'] });
    }
    const service = serviceOf(ctx.match[1]);
    if (!service) return ctx.json(404, { errors: ['authz.unknown_target'] });
    const now = Math.floor(Date.now() / 1000);
    const token = sign({ sub: s.uid, aud: service, iat: now, exp: now + (Number(k.tokenTtl) > 0 ? Number(k.tokenTtl) : 300) });
    ctx.json(200, {}, { Authorization: `Bearer ${token}` });
  }, { host });
}
