// The identity service's second-factor, reset and recovery side: the
// account's second-factor methods, the WhatsApp code, the reset e-mail, the
// password strength check and the recovery of a lost authenticator (on the
// kyc service).
//
// Users are those of the identity routes (knobs.identity.users); a user's
// `methods` ({totp, passkey, whatsapp}) is what 2fa_methods answers (default
// {totp: user.otp}); the WhatsApp code is the user's `otp_code`.
// Knobs under "recovery":
//   enabled   false turns recovery off (default on)
//   code      the e-mailed code (default "424242")
//   ip        the sign-up IP that proves the user (default "198.51.100.7")
//   country, month   the sign-up country and month that prove the user
//   review    true: a proven request still needs a manual check
//   tries     wrong details allowed before the request locks (default 3)
// State: x.state.flows = {whatsapp: [email], resets: [email], recoveries: {challenge: {email, left}}}.
import crypto from 'node:crypto';
import { DEFAULT_USERS } from './50-identity.mjs';

const BARONG = '/api/v2/barong';
const KYC = '/api/v2/kyc';
const st = (x) => (x.state.flows ||= { whatsapp: [], resets: [], recoveries: {} });
const users = (x) => (Array.isArray((x.knobs.identity || {}).users) ? x.knobs.identity.users : DEFAULT_USERS);
const rk = (x) => x.knobs.recovery || {};
const json = (ctx) => {
  try {
    return JSON.parse(ctx.body.toString('utf8') || '{}');
  } catch {
    return null;
  }
};
const byPassword = (x, b) => b && users(x).find((u) => u.email === b.email && u.password === b.password);

export default function register(x) {
  x.route('POST', `${BARONG}/identity/sessions/2fa_methods`, (req, res, ctx) => {
    const u = byPassword(x, json(ctx));
    if (!u) return ctx.json(401, { errors: ['identity.session.invalid_params'] });
    ctx.json(200, u.methods || { totp: !!u.otp });
  });
  x.route('POST', `${BARONG}/identity/sessions/whatsapp_otp`, (req, res, ctx) => {
    const u = byPassword(x, json(ctx));
    if (!u) return ctx.json(401, { errors: ['identity.session.invalid_params'] });
    if (!(u.methods && u.methods.whatsapp)) return ctx.json(422, { errors: ['identity.session.whatsapp_not_enabled'] });
    st(x).whatsapp.push(u.email);
    ctx.json(201, {});
  });
  // Answers alike whether or not the address has an account.
  x.route('POST', `${BARONG}/identity/users/password/generate_code`, (req, res, ctx) => {
    const b = json(ctx);
    if (!b || !b.email) return ctx.json(422, { errors: ['identity.user.missing_email'] });
    st(x).resets.push(b.email);
    ctx.json(201, {});
  });
  x.route('POST', `${BARONG}/public/password/validate`, (req, res, ctx) => {
    const b = json(ctx) || {};
    const pw = String(b.password || '');
    const pool = [/[a-z]/, /[A-Z]/, /\d/, /[^A-Za-z0-9]/].reduce((n, re, i) => n + (re.test(pw) ? [26, 26, 10, 33][i] : 0), 0);
    ctx.json(200, { entropy: Math.round(pw.length * Math.log2(Math.max(pool, 1))) });
  });

  x.route('GET', `${KYC}/recovery/config`, (req, res, ctx) => ctx.json(200, { enabled: rk(x).enabled !== false }));
  x.route('POST', `${KYC}/recovery/start`, (req, res, ctx) => {
    const b = json(ctx);
    if (rk(x).enabled === false) return ctx.json(503, { errors: ['recovery.unavailable'] });
    if (!b || !/^[^@\s]+@[^@\s]+$/.test(String(b.email || ''))) return ctx.json(422, { errors: ['recovery.email_invalid'] });
    const challenge = crypto.randomBytes(12).toString('hex');
    st(x).recoveries[challenge] = { email: b.email, left: rk(x).tries ?? 3 };
    ctx.json(200, { challenge });
  });
  x.route('POST', `${KYC}/recovery/verify`, (req, res, ctx) => {
    const b = json(ctx) || {};
    const r = Object.hasOwn(st(x).recoveries, String(b.challenge)) ? st(x).recoveries[b.challenge] : null;
    if (!r) return ctx.json(422, { errors: ['recovery.challenge_invalid'] });
    if (r.left <= 0) return ctx.json(422, { errors: ['recovery.details_mismatch'], left: 0 });
    if (String(b.code) !== String(rk(x).code ?? '424242')) return ctx.json(422, { errors: ['recovery.code_invalid'] });
    if (!b.ip && !(b.country && b.month)) return ctx.json(422, { errors: ['recovery.details_required'] });
    const ip = rk(x).ip ?? '198.51.100.7';
    const proven = (b.ip && b.ip === ip) || (b.country && b.country === rk(x).country && b.month === rk(x).month);
    if (!proven) {
      r.left -= 1;
      return ctx.json(422, { errors: ['recovery.details_mismatch'], left: r.left });
    }
    delete st(x).recoveries[b.challenge];
    ctx.json(200, { next: rk(x).review ? 'review' : 'email' });
  });
}
