// The sign-in card's state machine over a scripted identity service: error
// classes, each step's checks and transitions, the mends around sign-up.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as F from '../../web/src/core/signin-flow.js';

const err = (code, extra = {}) => Object.assign(new Error(extra.message || code), { code, ...extra });

test('error classes', () => {
  const rows = [
    // code or error, not verified, second factor, wrong code
    ['identity.session.not_verified', true, false, false],
    ['Email_Not_Verified', true, false, false],
    ['please verify your e-mail', true, false, false],
    ['identity.session.missing_otp', false, true, false],
    ['identity.session.invalid_otp', false, false, true],
    ['otp required', false, true, false],
    ['need_2fa', false, true, false],
    ['two-factor required', false, true, false],
    ['two_fa', false, true, false],
    ['code_invalid', false, false, true],
    ['verification_failed', false, false, true],
    ['identity.session.invalid_params', false, false, false],
    ['rate_limited', false, false, false],
  ];
  for (const [code, nv, sf, wc] of rows) {
    const e = err(code);
    assert.deepEqual([F.isNotVerified(e), F.needsSecondFactor(e), F.isWrongCode(e)], [nv, sf, wc], code);
  }
  assert.equal(F.needsSecondFactor({ message: 'OTP required' }), true, 'the message counts for the second factor');
  assert.equal(F.isNotVerified({ data: { code: 'email_not_verified' } }), true, 'data.code counts');
  assert.equal(F.isCancel({ code: '12501' }), true);
});

test('password strength bar and digits', () => {
  const rows = [
    ['abc', 90, { level: 3, width: 15, cls: '' }],
    ['abcdefgh', null, { level: 0, width: 33, cls: '' }],
    ['abcdefgh', 39, { level: 1, width: 33, cls: '' }],
    ['abcdefgh', 40, { level: 2, width: 66, cls: 'ok' }],
    ['abcdefgh', 70, { level: 3, width: 100, cls: 'good' }],
  ];
  for (const [pw, e, want] of rows) assert.deepEqual(F.strength(pw, e), want, `${pw} ${e}`);
  assert.equal(F.digitsOf('12 34 56'), '123456');
  assert.equal(F.digitsOf('1a2b3c4d5e6f7'), '123456');
  assert.equal(F.COUNTRIES.length, 195);
  assert.equal(F.stepOf('login'), 'signin');
});

// A flow over a scripted API; every call is recorded.
function harness(api = {}, extra = {}) {
  const calls = [];
  const timers = [];
  const rec = (name, fn) => (...a) => {
    calls.push([name, ...a]);
    return fn(...a);
  };
  const wrapped = {};
  for (const [k, fn] of Object.entries(api)) wrapped[k] = rec(k, fn);
  const seen = { toasts: [], reloads: 0, authed: null, screens: [], events: [] };
  const location = { search: '', hash: '' };
  const flow = F.createSignInFlow({
    api: wrapped,
    http: { errMsg: (e, fb) => (e && e.text) || fb || null },
    toast: (t, tone) => seen.toasts.push([t, tone]),
    setAuthed: (v) => (seen.authed = v),
    reload: () => seen.reloads++,
    go: (s) => seen.screens.push(s),
    analytics: (ev) => seen.events.push(ev),
    location,
    setTimeout: (fn, ms) => (timers.push([fn, ms]), timers.length),
    clearTimeout: () => {},
    ...extra,
  });
  const runTimers = async () => {
    while (timers.length) await timers.shift()[0]();
  };
  const settle = () => new Promise((r) => setImmediate(r));
  flow.enter('login');
  return { flow, calls, seen, runTimers, settle, location, f: () => flow.form.value };
}
const USER = { uid: 'ID1', email: 'a@b.c' };

test('password sign-in: checks, success reload, second factor with a failed methods ask', async () => {
  const h = harness({
    signin: async (b) => {
      if (b.password === 'otp') throw err('identity.session.missing_otp');
      if (b.password === 'bad') throw Object.assign(err('identity.session.invalid_params'), { text: 'Invalid e-mail or password.' });
      return b.password === 'nouid' ? {} : USER;
    },
    twofaMethods: async () => {
      throw err('network');
    },
    recoveryConfig: async () => ({ enabled: true }),
    signin2fa: async (b) => {
      if (b.otp_code !== '123456') throw err('identity.session.invalid_otp');
      return USER;
    },
  });
  await h.flow.signIn();
  assert.equal(h.f().err, 'Enter your e-mail and password.');
  h.flow.set({ email: ' a@b.c ', pw: 'bad' });
  await h.flow.signIn();
  assert.deepEqual([h.f().err, h.f().busy, h.calls[0][1].email], ['Invalid e-mail or password.', false, 'a@b.c']);
  h.flow.set({ pw: 'nouid' });
  await h.flow.signIn();
  assert.equal(h.f().err, 'Sign-in did not complete. Please try again.');

  h.flow.set({ pw: 'otp' });
  await h.flow.signIn();
  assert.equal(h.f().step, 'twofa');
  await h.settle();
  assert.deepEqual(h.flow.choices(), ['totp'], 'a failed methods ask offers only the authenticator');
  assert.equal(h.flow.recovery.on, true);
  h.flow.useTotp();
  h.flow.set({ otp: '12345' });
  await h.flow.submitCode();
  assert.equal(h.calls.filter((c) => c[0] === 'signin2fa').length, 0, 'five digits send nothing');
  h.flow.set({ otp: '654321' });
  await h.flow.submitCode();
  assert.deepEqual([h.f().err, h.f().otp], ['Incorrect code. Check your authenticator and try again.', '']);
  h.flow.set({ otp: '123456' });
  await h.flow.submitCode();
  assert.deepEqual(h.seen.toasts.at(-1), ['Signed in', 'up']);
  assert.equal(h.seen.authed, true);
  assert.equal(h.seen.reloads, 0, 'the reload waits');
  await h.runTimers();
  assert.deepEqual([h.seen.reloads, h.location.hash], [1, '#chart']);
  assert.equal(h.f().step, 'signin');
});

test('second-factor choices', async () => {
  const rows = [
    [{ totp: true, passkey: true, whatsapp: true }, true, false, ['totp', 'passkey', 'whatsapp']],
    [{ totp: false, whatsapp: true }, true, false, ['whatsapp']],
    [{ totp: true, passkey: true }, false, false, ['totp']],
    [{}, false, true, ['totp', 'whatsapp']],
  ];
  for (const [methods, pk, phone, want] of rows) {
    const h = harness({}, { webauthn: { supported: () => pk } });
    h.flow.set({ step: 'twofa', methods, phone2fa: phone });
    assert.deepEqual(h.flow.choices(), want, JSON.stringify(methods));
  }
});

test('WhatsApp code and passkey outcomes', async () => {
  const h = harness({ sendWhatsappOtp: async () => ({}) }, {
    webauthn: {
      supported: () => true,
      login: async (b) => {
        if (b.password === 'none') return {};
        const e = new Error(b.password);
        e.name = b.password;
        throw e;
      },
    },
  });
  h.flow.set({ email: 'a@b.c', pw: 'p', step: 'twofa', methods: { whatsapp: true } });
  await h.flow.sendWhatsapp();
  assert.deepEqual([h.f().step, h.f().otpMethod], ['code', 'whatsapp']);
  assert.deepEqual(h.calls[0], ['sendWhatsappOtp', { email: 'a@b.c', password: 'p' }]);
  const rows = [
    ['none', 'No passkey is registered for this account.'],
    ['NotFoundError', 'No passkey is registered for this account.'],
    ['NotAllowedError', 'Passkey sign-in was cancelled.'],
    ['AbortError', 'Passkey sign-in was cancelled.'],
  ];
  for (const [pw, want] of rows) {
    h.flow.set({ pw });
    await h.flow.passkey();
    assert.equal(h.f().err, want, pw);
  }
  const off = harness({}, { webauthn: { supported: () => false } });
  await off.flow.passkey();
  assert.equal(off.f().err, 'Passkeys are not supported on this device.');
});

test('sign-up checks in order, then verification signs in', async () => {
  const h = harness({
    signup: async () => ({}),
    verifyEmail: async (b) => {
      if (b.token !== '111111') throw err('identity.user.code_invalid');
      return {};
    },
    signin: async () => USER,
    resendCode: async () => ({}),
  }, { config: { signupCountryRequired: 'on' } });
  h.flow.enter('signup');
  const steps = [
    [{}, 'Enter your e-mail and a password.'],
    [{ email: 'n@b.c', pw: 'Long-pass-1', pw2: 'other' }, 'The two passwords differ.'],
    [{ pw2: 'Long-pass-1' }, 'Please choose your country.'],
    [{ country: 'EE' }, 'Please accept the terms.'],
  ];
  for (const [patch, want] of steps) {
    h.flow.set(patch);
    await h.flow.signUp();
    assert.equal(h.f().err, want);
  }
  h.flow.set({ agree: true, ref: '  PARTNER1 ' });
  await h.flow.signUp();
  assert.deepEqual(h.calls.at(-1), ['signup', { email: 'n@b.c', password: 'Long-pass-1', agreement: true, referral_code: 'PARTNER1', country: 'EE' }]);
  assert.equal(h.f().step, 'verify');
  assert.ok(h.seen.events.includes('sign_up'));
  h.flow.set({ otp: '222222' });
  await h.flow.verify();
  assert.deepEqual([h.f().err, h.f().otp], ['Incorrect code. Check your e-mail and try again.', '']);
  await h.flow.resend(false);
  assert.deepEqual(h.seen.toasts.at(-1), ['Code sent again', 'up']);
  h.flow.set({ otp: '111111' });
  await h.flow.verify();
  assert.equal(h.seen.authed, true);
});

test('an unregistered Google or Apple address goes to sign-up; it never opens an account on its own', async () => {
  const h = harness({
    googleSignin: async (b) => {
      if (!b.create) throw err('identity.user.not_registered');
      return USER;
    },
  });
  await h.flow.socialToken('google', 'tok', 'signin');
  assert.equal(h.calls.filter((c) => c[0] === 'googleSignin').length, 1, 'no second request as a sign-up');
  assert.equal(h.f().step, 'signup');
  await h.flow.socialToken('google', 'tok', 'signup');
  assert.equal(h.f().err, 'Please accept the terms.');
  assert.equal(h.calls.length, 1);
  h.flow.set({ agree: true });
  await h.flow.socialToken('google', 'tok', 'signup');
  assert.deepEqual(h.calls.at(-1), ['googleSignin', { id_token: 'tok', create: true }]);
  assert.equal(h.seen.authed, true);
});

test('password reset and recovery of a lost authenticator', async () => {
  const answers = [];
  const h = harness({
    forgotPassword: async () => ({}),
    recoveryStart: async () => ({ challenge: 'ch1' }),
    recoveryVerify: async () => {
      const a = answers.shift();
      if (a instanceof Error) throw a;
      return a;
    },
  });
  await h.flow.forgot();
  assert.equal(h.f().err, 'Enter your e-mail.');
  h.flow.set({ email: 'a@b.c' });
  await h.flow.forgot();
  assert.equal(h.f().step, 'forgot-sent');

  h.flow.go('lost2fa');
  await h.flow.lostStart();
  assert.equal(h.f().step, 'lost2fa-code');
  await h.flow.lostVerify();
  assert.equal(h.f().err, 'That code is not correct.');
  h.flow.set({ otp: '12 34 56' });
  await h.flow.lostVerify({ country: 'EE' });
  assert.equal(h.f().err, 'Enter your sign-up IP, or your sign-up country and month.');
  const rows = [
    [err('details_mismatch', { data: { left: 2 } }), 'Those details do not match. Tries left: 2'],
    [err('details_mismatch', { data: { left: 0 } }), 'Too many wrong tries. The request is locked.'],
    [err('details_mismatch'), 'Those details do not match. Tries left: 1'],
    [Object.assign(err('x'), { status: 429 }), 'Too many tries. Please wait a while and try again.'],
    [err('recovery_unavailable'), 'Recovery is not available right now.'],
    [err('ip_invalid'), 'That IP address is not valid.'],
    [err('something_else'), 'Please try again later.'],
  ];
  for (const [e, want] of rows) {
    answers.push(e);
    h.flow.set({ otp: '123456' });
    await h.flow.lostVerify({ month: '2025-04' });
    assert.equal(h.f().err, want);
  }
  answers.push(err('code_invalid'));
  await h.flow.lostVerify();
  assert.equal(h.f().otp, '', 'a wrong code is cleared');
  answers.push({ next: 'review' });
  h.flow.set({ otp: '123456' });
  await h.flow.lostVerify();
  assert.equal(h.f().step, 'lost2fa-review');
  assert.deepEqual(h.calls.at(-1)[1], { challenge: 'ch1', code: '123456', lang: 'en', country: 'EE', month: '2025-04' });
});

test('entering the screens resets the card and picks up the referral code', () => {
  const h = harness({ partnerCodeRemembered: () => ' REMEMBERED ' });
  assert.equal(h.f().ref, 'REMEMBERED', 'the remembered partner code when the page names none');
  h.flow.set({ pw: 'secret', pw2: 'x', otp: '12', err: 'old', step: 'code', ref: '' });
  h.location.search = '?refid= ABC ';
  h.flow.leave('chart');
  h.flow.enter('signup');
  assert.deepEqual([h.f().step, h.f().pw, h.f().pw2, h.f().otp, h.f().err, h.f().ref], ['signup', '', '', '', '', 'ABC']);
  h.flow.set({ pw: 'kept', err: 'x' });
  h.flow.enter('signup');
  assert.equal(h.f().err, 'x', 'staying on the screen resets nothing');
  h.flow.leave('chart');
  h.flow.enter('login');
  assert.equal(h.f().pw, 'kept', 'the password stays for the sign-in step');
  h.flow.browse();
  assert.deepEqual([h.f().pw, h.seen.screens.at(-1)], ['', 'chart']);
});
