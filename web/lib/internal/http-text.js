// User texts of failures: the English fallbacks, the rules that turn a
// server's error code into one of them, and the test for server messages
// that may be shown as they are.

export const EN = {
  'error.connection': 'Connection problem. Please try again.',
  'error.generic': 'Something went wrong. Please try again.',
  'error.tooMany': 'Too many attempts. Please wait a minute and try again.',
  'error.wrongOtp': 'Incorrect code. Check your authenticator and try again.',
  'error.sessionExpired': 'Your sign-in expired. Please sign in again.',
  'error.sessionExpiredShort': 'Session expired',
  'error.signInRequired': 'Please sign in',
  'error.notAvailableYet': "This action isn't available yet",
  'error.copyUnavailable': 'Copy trading is unavailable right now',
  'error.notForAccount': 'This is not available for your account',
  'error.orderNotSent': 'No answer from the server. The order was not sent. Please try again.',
  'error.downloadFailed': 'Download failed',
  'error.waitMinutes': '{n} min',
  'error.waitHours': '{n} h',
  'error.signupLimitNetwork': 'Too many accounts have been opened from your network. Please try again in {wait} or contact support.',
  'error.signinPausedWait': 'Too many sign-in attempts. Password sign-in is paused — try again in {wait}.',
  'error.signinPaused': 'Too many sign-in attempts — password sign-in is paused for 15 minutes. Try again later.',
  'error.codeChecksPaused': 'Too many wrong codes. Code checks are paused — try again in {wait}.',
  'error.codeRequestsPaused': 'Too many code e-mails were requested. Try again in {wait}.',
  'error.networkNotAllowed': "We can't accept this from your current network (Tor or a proxy). Please switch network and try again.",
  'error.accountUnavailable': 'This account is not available. Please contact support.',
  'error.countrySignupNotAllowed': "Sign-up isn't available for the country you chose. If you picked it by mistake, choose your country again.",
  'error.countryKycNotAllowed': "Verification isn't available for the country you chose. If you picked it by mistake, choose the right country; otherwise contact support.",
  'error.countryCheckBusy': "We couldn't check your country right now. Please try again in a minute.",
  'error.insufficientBalance': 'Insufficient balance',
  'error.tradingNotEnabled': 'Trading not enabled for your account yet',
  'error.verifyAccount': 'Verify your account to continue',
  'error.authenticatorOff': 'Turn on an authenticator in Security first',
  'auth.tsUnavailable': 'Security check did not load.',
  'error.securityCheck': 'The security check did not pass. Please try again.',
  'error.otpRequired': 'Two-factor code required',
  'error.otpFailed': 'Two-factor confirmation failed — try again',
  'error.emailCodeInvalid': 'Incorrect code — check the 6 digits from your email',
  'error.emailCodeExpired': 'That code expired — tap Resend to get a new one',
  'error.passwordWeak': "Password is too easy to guess — avoid common words (like 'test' or '123') or make it a bit longer",
  'error.passwordRules': 'Password must be 8+ characters with an uppercase letter, a lowercase letter and a number',
  'error.emailTaken': 'An account with this email already exists — try logging in',
  'error.referralUnknown': "That code isn't recognised — leave it empty, or check it with whoever invited you",
  'error.invalidCredentials': 'Invalid email or password',
};

const fill = (text, params) =>
  params ? String(text).replace(/\{(\w+)\}/g, (m, k) => (params[k] == null ? m : String(params[k]))) : String(text);

// The page's text function when it is there, else the English text.
export function tr(key, params) {
  const fallback = EN[key] ?? key;
  try {
    if (typeof window.t === 'function') {
      const out = window.t(key, params || {}, fallback);
      if (typeof out === 'string' && out && out !== key) return out;
    }
  } catch { /* a broken text table must not hide the failure */ }
  return fill(fallback, params);
}

const DULL = new Set(['internal server error', 'service unavailable', 'bad gateway', 'gateway timeout']);
const LEAKS = [
  /traceback/i, /exception/i, /stack/i, / at [A-Z][\w$]*\.[\w$.]+/, /<\/?[a-z][^>]*>/i,
  /select /i, /insert /i, /update .*set /i, /psycopg|asyncpg|sqlalchemy|errno/i, /(?:^|[^\w.])\/(?:usr|app|srv)\//i,
];

// A server message that reads like a sentence and gives nothing away.
export function presentable(msg) {
  if (typeof msg !== 'string') return false;
  const s = msg.trim();
  if (s.length < 8 || s.length > 320 || !s.includes(' ')) return false;
  if (DULL.has(s.toLowerCase())) return false;
  return !LEAKS.some((re) => re.test(s));
}

function waitText(seconds) {
  const minutes = Math.max(1, Math.ceil(seconds / 60));
  return minutes < 120 ? tr('error.waitMinutes', { n: minutes }) : tr('error.waitHours', { n: Math.ceil(minutes / 60) });
}

const RESTRICTED = /^(?:account\.finance_restricted|account\.restricted\.|account\.exit_only|market\.order\.exit_only|management\.transfer\.exit_only)/i;

// [test, key] in order; the first that matches the code wins.
const BY_CODE = [
  [(c) => c === 'edge.ip_refused', 'error.networkNotAllowed'],
  [/identity\.session\.(?:banned|deleted|not_active)/i, 'error.accountUnavailable'],
  [/identity\.user\.country_not_allowed/i, 'error.countrySignupNotAllowed'],
  [/resource\.(?:profile|address)\.country_not_allowed/i, 'error.countryKycNotAllowed'],
  [/country_list_unavailable/i, 'error.countryCheckBusy'],
  [(c, s, b) => (s === 403 || s === 422) && RESTRICTED.test(c) && presentable(b && b.message), null],
  [/insufficient/i, 'error.insufficientBalance'],
  [/not_permitted|permission/i, 'error.tradingNotEnabled'],
  [/level|kyc|not.*verified|not active|state is not active|verify your email/i, 'error.verifyAccount'],
  [/totp_not_enabled|otp_not_enabled|2fa_not_enabled|2fa.*disabled/i, 'error.authenticatorOff'],
  [/identity\.captcha\.unavailable/i, 'auth.tsUnavailable'],
  [/identity\.captcha\.(?:verification_failed|required)/i, 'error.securityCheck'],
  [/invalid_otp|otp_invalid|wrong_otp|verification_failed|invalid_2fa|invalid.*(?:otp|code)/i, 'error.wrongOtp'],
  [/missing_otp|otp_required|otp_missing|2fa_required|missing_2fa/i, 'error.otpRequired'],
  [/2fa|otp|two.?factor/i, 'error.otpFailed'],
  [/code_invalid/i, 'error.emailCodeInvalid'],
  [/code_expired/i, 'error.emailCodeExpired'],
  [/password\.weak/i, 'error.passwordWeak'],
  [/password\.requirements|password.*(?:short|long|invalid)/i, 'error.passwordRules'],
  [/email.*(?:taken|exists|duplicate)/i, 'error.emailTaken'],
  [/referral/i, 'error.referralUnknown'],
  [/invalid.*(?:credential|password|email)|invalid_params/i, 'error.invalidCredentials'],
  [(c, s) => s === 401 && /invalid_session|session_expired|session.*expired|expired.*session/i.test(c), 'error.sessionExpired'],
];

// User text of a failure: HTTP status, the error code and the parsed body.
export function errorText(status, code, body) {
  if (!status) return tr('error.connection');
  const c = typeof code === 'string' ? code : code == null ? '' : String(code);
  const b = body && typeof body === 'object' ? body : null;
  if (b && typeof b.code === 'string' && b.code && status !== 401) {
    try {
      const cat = window.VLT_MSGCAT;
      // The catalogue's own template only: its generic fallbacks would hide our texts below.
      const text = !cat ? '' : typeof cat.get === 'function' ? cat.get(b.code, b.params || {}) : typeof cat.msg === 'function' ? cat.msg(b.code, b.params || {}, '') : '';
      if (typeof text === 'string' && text) return text;
    } catch { /* the catalogue is optional */ }
  }
  if (status === 429 || /too_many_attempts|too_many_code_requests|ip_signup_limit/i.test(c)) {
    const ra = Number(b && b.retry_after);
    const wait = ra > 0 ? ra : 0;
    if (/ip_signup_limit/i.test(c)) {
      return presentable(b && b.message) ? b.message.trim() : tr('error.signupLimitNetwork', { wait: waitText(wait || 86400) });
    }
    if (/session\.too_many_attempts/i.test(c)) {
      return wait ? tr('error.signinPausedWait', { wait: waitText(wait) }) : tr('error.signinPaused');
    }
    if (wait && /otp\.too_many_attempts/i.test(c)) return tr('error.codeChecksPaused', { wait: waitText(wait) });
    if (wait && /too_many_code_requests/i.test(c)) return tr('error.codeRequestsPaused', { wait: waitText(wait) });
    return presentable(b && b.message) ? b.message.trim() : tr('error.tooMany');
  }
  for (const [test, key] of BY_CODE) {
    const hit = typeof test === 'function' ? test(c, status, b) : test.test(c);
    if (hit) return key ? tr(key) : b.message.trim();
  }
  if (presentable(c)) return c.trim();
  return tr('error.generic');
}
