// The sign-in card's state machine: password sign-in, second factors, e-mail
// verification, sign-up, password reset and recovery of a lost authenticator,
// over the data layer's identity operations. No DOM: the view draws `form`.
import { signal } from '@preact/signals-core';
import { tr, lang as currentLang } from './i18n.js';

export const COUNTRIES = (
  'AD AE AF AG AI AL AM AO AR AT AU AW AZ BA BB BD BE BF BG BH BI BJ BM BN BO BR BS BT BW BY BZ CA CD CF CG CH CI CL CM CN CO CR CU CV CY CZ DE DJ DK DM DO DZ EC EE EG ER ES ET FI FJ FR GA GB GD GE GH GM GN GQ GR GT GW GY HK HN HR HT HU ID IE IL IN IQ IR IS IT JM JO JP KE KG KH KM KN KP KR KW KZ LA LB LC LI LK LR LS LT LU LV LY MA MC MD ME MG MK ML MM MN MO MR MT MU MV MW MX MY MZ NA NE NG NI NL NO NP NZ OM PA PE PG PH PK PL PS PT PY QA RO RS RU RW SA SB SC SD SE SG SI SK SL SM SN SO SR SS ST SV SY SZ TD TG TH TJ TL TM TN TO TR TT TW TZ UA UG US UY UZ VA VC VE VN VU WS YE ZA ZM ZW'
).split(' ');

export const STEPS = ['signin', 'twofa', 'code', 'verify', 'forgot', 'forgot-sent', 'signup', 'lost2fa', 'lost2fa-code', 'lost2fa-sent', 'lost2fa-review'];
export const stepOf = (s) => (STEPS.includes(s) ? s : 'signin');

const FRESH = () => ({
  step: 'signin', email: '', pw: '', pw2: '', otp: '', busy: false, err: '', showPw: false, methods: null,
  otpMethod: 'totp', phone2fa: false, agree: false, entropy: null, ref: '', country: '',
});

// ---- error classes ------------------------------------------------------------

const codeOf = (e) => String((e && (e.code || (e.data && e.data.code))) || '');
const withMessage = (e) => codeOf(e) + ' ' + String((e && e.message) || '');
export const isNotVerified = (e) => /email_not_verified|not_verified|verify.*e-?mail/i.test(codeOf(e));
export const needsSecondFactor = (e) => /missing_otp|2fa|\botp\b|two[_\- ]?(fa|factor)/i.test(withMessage(e));
export const isWrongCode = (e) => /invalid_otp|otp_invalid|wrong_otp|verification_failed|invalid_2fa|invalid.*(otp|code)|code_invalid/i.test(codeOf(e));
export const isCancel = (e) => /cancel|1001|12501|user_cancel|popup_closed/i.test(withMessage(e));

// Password strength level and bar of the sign-up step.
export function strength(pw, entropy) {
  const level = entropy == null ? 0 : entropy < 40 ? 1 : entropy < 70 ? 2 : 3;
  if (String(pw || '').length < 8) return { level, width: 15, cls: '' };
  return { level, width: level === 3 ? 100 : level === 2 ? 66 : 33, cls: level === 3 ? 'good' : level === 2 ? 'ok' : '' };
}

// Six digits from whatever was typed or pasted.
export const digitsOf = (text) => String(text || '').replace(/\D/g, '').slice(0, 6);

// Texts of the recovery errors, first match.
export function recoveryError(e, general) {
  const text = withMessage(e);
  if ((e && e.status === 429) || /rate_limited/.test(text)) return { msg: tr('signin.tooManyTries', 'Too many tries. Please wait a while and try again.') };
  if (/unavailable/.test(text)) return { msg: tr('signin.recoveryUnavailable', 'Recovery is not available right now.') };
  if (/code_invalid/.test(text)) return { msg: tr('signin.thatCodeIsNotCorrect', 'That code is not correct.'), clear: true };
  if (/details_mismatch/.test(text)) {
    const left = e && e.data && e.data.left != null ? Number(e.data.left) : 1;
    return { msg: left > 0 ? tr('signin.detailsMismatch', 'Those details do not match. Tries left: {0}', [left]) : tr('signin.requestLocked', 'Too many wrong tries. The request is locked.') };
  }
  if (/details_required|details_invalid/.test(text)) return { msg: tr('signin.enterSignupDetails', 'Enter your sign-up IP, or your sign-up country and month.') };
  if (/ip_invalid/.test(text)) return { msg: tr('signin.ipInvalid', 'That IP address is not valid.') };
  if (/email_invalid/.test(text)) return { msg: tr('signin.enterAccountEmail', 'Enter your account e-mail.') };
  if (/security_check|captcha/.test(text)) return { msg: general(e) };
  return { msg: tr('signin.tryLater', 'Please try again later.') };
}

// env: api, webauthn, http, turnstile, native, config, toast(text, tone),
// crumb(name, data), analytics(event, data), setAuthed(bool), reload(),
// go(screen), location, setTimeout, isNative().
export function createSignInFlow(env) {
  const form = signal(FRESH());
  const recovery = { on: false, asked: null, challenge: '', email: '', ip: '', country: '', month: '' };
  let social = null;
  let lastScreen = null;
  let entropyTimer = null;
  const later = env.setTimeout || ((fn, ms) => setTimeout(fn, ms));
  const api = () => env.api || {};

  const set = (patch) => (form.value = { ...form.value, ...patch });
  const get = () => form.value;
  const general = (e, fallback) => {
    try {
      const h = env.http;
      const m = h && typeof h.errMsg === 'function' ? h.errMsg(e, fallback) : null;
      if (m) return m;
    } catch {
      /* the fallback below */
    }
    return fallback || tr('signin.somethingWentWrong', 'Something went wrong. Please try again.');
  };
  const fail = (e, fallback, extra = {}) => set({ busy: false, err: general(e, fallback), ...extra });

  function refFromPage() {
    try {
      const q = new URLSearchParams((env.location && env.location.search) || '');
      for (const k of ['ref', 'refid', 'referral', 'partner_code']) {
        const v = q.get(k);
        if (v && v.trim()) return v.trim();
      }
    } catch {
      /* no query */
    }
    try {
      return String(api().partnerCodeRemembered ? api().partnerCodeRemembered() || '' : '').trim();
    } catch {
      return '';
    }
  }

  // Entering login or signup resets the flow.
  function enter(screen) {
    if (screen === lastScreen) return;
    lastScreen = screen;
    if (screen !== 'login' && screen !== 'signup') return;
    social = null;
    const step = stepOf(screen);
    const f = get();
    form.value = { ...f, step, err: '', otp: '', busy: false, pw: step === 'signin' ? f.pw : '', pw2: '', ref: f.ref || refFromPage() };
    try {
      env.turnstile && env.turnstile.preload && env.turnstile.preload();
    } catch {
      /* the bot check is optional */
    }
  }
  const leave = (screen) => {
    lastScreen = screen;
  };

  function success(user) {
    if (!user || !user.uid) return false;
    env.crumb && env.crumb('pro.signin', 'ok');
    env.analytics && env.analytics('login', { method: 'pro' });
    env.setAuthed && env.setAuthed(true);
    social = null;
    form.value = FRESH();
    env.toast && env.toast(tr('signin.signedIn', 'Signed in'), 'up');
    later(() => {
      try {
        if (typeof window !== 'undefined' && window.VLT_CRUMB_RELOAD) window.VLT_CRUMB_RELOAD('pro signin');
      } catch {
        /* the reload goes on */
      }
      if (env.location) env.location.hash = '#chart';
      env.reload && env.reload();
    }, 350);
    return true;
  }

  function askRecovery() {
    if (recovery.asked) return recovery.asked;
    recovery.asked = Promise.resolve()
      .then(() => api().recoveryConfig())
      .then((c) => (recovery.on = !!(c && c.enabled)))
      .catch(() => {
        recovery.asked = null;
        recovery.on = false;
      })
      .finally(() => set({}));
    return recovery.asked;
  }

  async function loadMethods(body) {
    let methods;
    try {
      methods = (await api().twofaMethods(body)) || { totp: true };
    } catch {
      methods = { totp: true };
    }
    if (get().step === 'twofa' || get().step === 'code') set({ methods });
  }
  const factorBody = () => {
    if (social) return social.kind === 'apple' ? { apple_id_token: social.token } : { google_id_token: social.token };
    return { email: get().email.trim(), password: get().pw };
  };

  async function signIn() {
    const { email, pw } = get();
    if (!email.trim() || !pw) return set({ err: tr('signin.enterEmailAndPassword', 'Enter your e-mail and password.') });
    set({ busy: true, err: '' });
    try {
      const u = await api().signin({ email: email.trim(), password: pw });
      if (!success(u)) set({ busy: false, err: tr('signin.didNotComplete', 'Sign-in did not complete. Please try again.') });
    } catch (e) {
      if (isNotVerified(e)) {
        set({ busy: false, step: 'verify', otp: '' });
        later(() => resend(true), 80);
      } else if (needsSecondFactor(e)) {
        set({ busy: false, step: 'twofa', phone2fa: !!(e && (e.phone_2fa || (e.data && e.data.phone_2fa))), methods: null, otp: '', otpMethod: 'totp' });
        askRecovery();
        loadMethods(factorBody());
      } else fail(e);
    }
  }

  function choices() {
    const f = get();
    const m = f.methods;
    if (!m) return null;
    const out = [];
    if (m.totp !== false) out.push('totp');
    const pk = env.webauthn;
    let supported = false;
    try {
      supported = !!(pk && typeof pk.supported === 'function' && pk.supported());
    } catch {
      supported = false;
    }
    if (m.passkey && supported && !social) out.push('passkey');
    if (m.whatsapp || f.phone2fa) out.push('whatsapp');
    return out;
  }

  function back() {
    social = null;
    set({ step: 'signin', pw: '', otp: '', err: '', busy: false });
  }
  const go = (step, patch = {}) => set({ step, err: '', busy: false, ...patch });
  const useTotp = () => go('code', { otpMethod: 'totp', otp: '' });

  async function submitCode() {
    const f = get();
    const otp = digitsOf(f.otp);
    if (otp.length < 6 || f.busy) return;
    set({ busy: true, err: '' });
    try {
      let u;
      if (social && social.kind === 'apple') u = await api().appleSignin({ id_token: social.token, create: social.mode === 'signup', otp_code: otp });
      else if (social) u = await api().googleSignin({ id_token: social.token, create: social.mode === 'signup', otp_code: otp });
      else u = await api().signin2fa({ email: f.email.trim(), password: f.pw, otp_code: otp });
      if (!success(u)) set({ busy: false, err: tr('signin.didNotCompleteShort', 'Sign-in did not complete.') });
    } catch (e) {
      if (isNotVerified(e)) {
        set({ busy: false, step: 'verify', otp: '' });
        if (!social) later(() => resend(true), 80);
      } else if (isWrongCode(e)) set({ busy: false, otp: '', err: tr('signin.incorrectCodeAuthenticator', 'Incorrect code. Check your authenticator and try again.') });
      else fail(e, undefined, { otp: '' });
    }
  }

  async function sendWhatsapp() {
    set({ busy: true, err: '' });
    try {
      await api().sendWhatsappOtp(factorBody());
      go('code', { otpMethod: 'whatsapp', otp: '' });
    } catch (e) {
      fail(e);
    }
  }

  async function passkey() {
    const pk = env.webauthn;
    const none = tr('signin.noPasskey', 'No passkey is registered for this account.');
    let ok = false;
    try {
      ok = !!(pk && pk.supported && pk.supported() && typeof pk.login === 'function');
    } catch {
      ok = false;
    }
    if (!ok) return set({ err: tr('signin.passkeysUnsupported', 'Passkeys are not supported on this device.') });
    set({ busy: true, err: '' });
    try {
      const u = await pk.login({ email: get().email.trim(), password: get().pw });
      if (!success(u)) set({ busy: false, err: none });
    } catch (e) {
      const name = String((e && e.name) || '');
      const text = name + ' ' + String((e && e.message) || '');
      if (/No passkey challenge|NotFoundError|InvalidStateError/.test(text)) set({ busy: false, err: none });
      else if (name === 'NotAllowedError' || name === 'AbortError') set({ busy: false, err: tr('signin.passkeyCancelled', 'Passkey sign-in was cancelled.') });
      else fail(e);
    }
  }

  async function verify() {
    const f = get();
    const token = digitsOf(f.otp);
    if (token.length < 6 || f.busy) return;
    set({ busy: true, err: '' });
    try {
      await api().verifyEmail({ email: f.email.trim(), token });
    } catch (e) {
      if (isWrongCode(e)) return set({ busy: false, otp: '', err: tr('signin.incorrectCodeEmail', 'Incorrect code. Check your e-mail and try again.') });
      return fail(e, undefined, { otp: '' });
    }
    try {
      const u = f.pw ? await api().signin({ email: f.email.trim(), password: f.pw }) : null;
      if (!success(u)) go('signin', { otp: '', err: tr('signin.emailVerified', 'E-mail verified. Please sign in.') });
    } catch (e) {
      if (needsSecondFactor(e)) {
        set({ busy: false, step: 'twofa', methods: null, otp: '' });
        askRecovery();
        loadMethods(factorBody());
      } else go('signin', { otp: '', err: tr('signin.emailVerified', 'E-mail verified. Please sign in.') });
    }
  }
  async function resend(quiet) {
    try {
      await api().resendCode({ email: get().email.trim() });
      if (!quiet) env.toast && env.toast(tr('signin.codeSentAgain', 'Code sent again'), 'up');
    } catch (e) {
      if (!quiet) set({ err: general(e) });
    }
  }
  function haveCode() {
    if (!get().email.trim()) return set({ err: tr('signin.enterEmailAbove', 'Enter your e-mail above, then tap again.') });
    go('verify', { otp: '' });
  }

  async function forgot() {
    const email = get().email.trim();
    if (!email) return set({ err: tr('signin.enterEmail', 'Enter your e-mail.') });
    set({ busy: true, err: '' });
    try {
      await api().forgotPassword({ email });
      go('forgot-sent');
    } catch (e) {
      fail(e);
    }
  }

  const countryRequired = () => {
    const v = env.config && env.config.signupCountryRequired;
    return v === true || v === 'on';
  };
  async function signUp() {
    const f = get();
    if (!f.email.trim() || !f.pw) return set({ err: tr('signin.enterEmailAndAPassword', 'Enter your e-mail and a password.') });
    if (f.pw !== f.pw2) return set({ err: tr('signin.passwordsDiffer', 'The two passwords differ.') });
    if (countryRequired() && !f.country) return set({ err: tr('signin.chooseCountry', 'Please choose your country.') });
    if (!f.agree) return set({ err: tr('signin.acceptTerms', 'Please accept the terms.') });
    set({ busy: true, err: '' });
    try {
      const body = { email: f.email.trim(), password: f.pw, agreement: true };
      if (f.ref.trim()) body.referral_code = f.ref.trim();
      if (f.country) body.country = f.country;
      await api().signup(body);
      env.analytics && env.analytics('sign_up', { method: 'pro' });
      env.pixel && env.pixel('CompleteRegistration');
      go('verify', { otp: '' });
    } catch (e) {
      fail(e);
    }
  }
  function passwordChanged(pw) {
    set({ pw });
    if (get().step !== 'signup') return;
    if (entropyTimer) (env.clearTimeout || clearTimeout)(entropyTimer);
    entropyTimer = later(async () => {
      entropyTimer = null;
      let entropy = null;
      try {
        const v = await api().passwordEntropy(pw);
        entropy = typeof v === 'number' ? v : null;
      } catch {
        entropy = null;
      }
      if (get().pw === pw) set({ entropy });
    }, 400);
  }

  async function lostStart() {
    const email = get().email.trim();
    if (!email) return set({ err: tr('signin.enterAccountEmail', 'Enter your account e-mail.') });
    set({ busy: true, err: '' });
    try {
      const a = await api().recoveryStart({ email, lang: currentLang.value || 'en' });
      recovery.challenge = (a && a.challenge) || '';
      recovery.email = email;
      go('lost2fa-code', { otp: '' });
    } catch (e) {
      set({ busy: false, err: recoveryError(e, general).msg });
    }
  }
  async function lostVerify(details = {}) {
    Object.assign(recovery, details);
    const code = String(get().otp || '').replace(/\s/g, '');
    if (code.length !== 6) return set({ err: tr('signin.thatCodeIsNotCorrect', 'That code is not correct.') });
    const ip = String(recovery.ip || '').trim();
    const both = recovery.country && recovery.month;
    if (!ip && !both) return set({ err: tr('signin.enterSignupDetails', 'Enter your sign-up IP, or your sign-up country and month.') });
    set({ busy: true, err: '' });
    try {
      const body = { challenge: recovery.challenge, code, lang: currentLang.value || 'en' };
      if (ip) body.ip = ip;
      if (both) Object.assign(body, { country: recovery.country, month: recovery.month });
      const a = await api().recoveryVerify(body);
      go(a && a.next === 'review' ? 'lost2fa-review' : 'lost2fa-sent');
    } catch (e) {
      const r = recoveryError(e, general);
      set({ busy: false, err: r.msg, ...(r.clear ? { otp: '' } : {}) });
    }
  }

  // A Google or Apple identity token. An unregistered address never opens an
  // account by itself: sign-up needs the terms accepted on the sign-up step.
  async function socialToken(kind, token, mode, name) {
    const apple = kind === 'apple';
    const fallback = apple ? tr('signin.appleDidNotComplete', 'Apple sign-in did not complete. Please try again.') : tr('signin.googleDidNotComplete', 'Google sign-in did not complete. Please try again.');
    if (mode === 'signup' && !get().agree) return set({ err: tr('signin.acceptTerms', 'Please accept the terms.') });
    set({ busy: true, err: '' });
    const body = { id_token: token, create: mode === 'signup' };
    const ref = get().ref.trim();
    if (ref && api().referralParams) {
      const p = api().referralParams(ref) || {};
      if (p.refid) body.refid = p.refid;
      if (p.partner_code) body.partner_code = p.partner_code;
    }
    if (apple && name) body.name = name;
    try {
      const u = await (apple ? api().appleSignin(body) : api().googleSignin(body));
      if (!success(u)) set({ busy: false, err: fallback });
    } catch (e) {
      if (isNotVerified(e)) {
        const email = e && e.data && e.data.email;
        if (email) {
          set({ busy: false, email, step: 'verify', otp: '' });
          later(() => resend(true), 80);
        } else go('signin', { err: tr('signin.verifyFirst', 'Verify your e-mail first: enter it above and tap "I have a code".') });
      } else if (needsSecondFactor(e)) {
        social = { token, mode, kind: apple ? 'apple' : 'google' };
        set({ busy: false, step: 'twofa', methods: null, otp: '' });
        askRecovery();
        loadMethods(factorBody());
      } else if (/not_registered/.test(withMessage(e)) && mode !== 'signup') {
        go('signup', { err: tr('signin.noAccountYet', 'No account uses this address yet. Accept the terms to create one.') });
      } else fail(e, fallback);
    }
  }
  async function nativeSocial(kind, mode) {
    const n = env.native || {};
    const fn = kind === 'apple' ? n.appleSignIn : n.googleSignIn;
    const fallback = kind === 'apple' ? tr('signin.appleDidNotComplete', 'Apple sign-in did not complete. Please try again.') : tr('signin.googleDidNotComplete', 'Google sign-in did not complete. Please try again.');
    if (typeof fn !== 'function') return set({ err: fallback });
    try {
      const r = await fn.call(n);
      const token = typeof r === 'string' ? r : r && (r.identityToken || r.idToken || r.token);
      if (!token) return set({ err: fallback });
      return socialToken(kind, token, mode, r && r.name);
    } catch (e) {
      if (!isCancel(e)) set({ err: general(e, fallback) });
    }
  }

  function browse() {
    set({ pw: '', pw2: '', otp: '', err: '' });
    env.go && env.go('chart');
  }

  return {
    form, recovery, enter, leave, set, signIn, choices, back, go, useTotp, submitCode, sendWhatsapp, passkey, verify, resend, haveCode, forgot,
    signUp, passwordChanged, lostStart, lostVerify, socialToken, nativeSocial, browse, countryRequired, askRecovery,
    social: () => social,
  };
}
