// The sign-in card: one template per step of the flow.
import { html, nothing } from 'lit-html';
import { ref } from 'lit-html/directives/ref.js';
import { tr, lang } from '../core/i18n.js';
import { COUNTRIES, digitsOf, strength } from '../core/signin-flow.js';
import { icon, lockup } from '../core/kit.js';

const val = (e) => e.target.value;

function regionName(code) {
  try {
    const names = new Intl.DisplayNames([lang.value === 'zh' ? 'zh-Hans' : lang.value], { type: 'region' });
    return names.of(code) || code;
  } catch {
    return code;
  }
}

// Six single-digit boxes: typing moves on, pasting fills, six digits submit.
function digitBoxes(flow, submit) {
  const f = flow.form.value;
  const digits = digitsOf(f.otp).padEnd(6, ' ').split('');
  const boxes = [];
  const focus = (i) => {
    const el = boxes[Math.max(0, Math.min(5, i))];
    if (el) el.focus();
  };
  const put = (text, at) => {
    const now = digitsOf(flow.form.value.otp).split('');
    const add = digitsOf(text);
    const next = at === 0 && add.length >= 6 ? add : digitsOf([...now.slice(0, at), ...add.split('')].join('') + now.slice(at + add.length).join(''));
    flow.set({ otp: next, err: '' });
    focus(Math.min(5, at + add.length));
    if (next.length === 6) submit();
  };
  const onInput = (i) => (e) => {
    const text = val(e);
    e.target.value = '';
    if (!text) return;
    put(text, i);
  };
  const onPaste = (i) => (e) => {
    e.preventDefault();
    put((e.clipboardData && e.clipboardData.getData('text')) || '', i);
  };
  const onKey = (i) => (e) => {
    if (e.key !== 'Backspace') return;
    const now = digitsOf(flow.form.value.otp);
    if (digits[i] === ' ' || !digits[i].trim()) {
      e.preventDefault();
      flow.set({ otp: now.slice(0, Math.max(0, i - 1)) });
      focus(i - 1);
    } else {
      e.preventDefault();
      flow.set({ otp: now.slice(0, i) });
    }
  };
  return html`<div class="otp" dir="ltr">
    ${digits.map(
      (d, i) => html`<input class="digit" inputmode="numeric" maxlength="6" .value=${d.trim()} autocomplete=${i === 0 ? 'one-time-code' : 'off'}
        aria-label=${tr('signin.digit', 'Digit {0}', [i + 1])} data-testid=${'digit-' + i}
        ${ref((el) => el && (boxes[i] = el))} @input=${onInput(i)} @paste=${onPaste(i)} @keydown=${onKey(i)} ?disabled=${f.busy} />`,
    )}
  </div>`;
}

function submitButton(f, label, on, { need6 = false, testid } = {}) {
  const short = need6 && digitsOf(f.otp).length < 6;
  return html`<button type="submit" class="primary" data-testid=${testid || nothing} ?disabled=${f.busy || short} title=${f.busy ? tr('signin.working', 'Working…') : nothing} @click=${on}>
      ${f.busy ? html`<span class="spin" aria-label=${tr('signin.working', 'Working…')}></span>` : label}
    </button>
    ${short && !f.busy ? html`<p class="note hint">${tr('signin.enterTheCode', 'Enter the 6-digit code')}</p>` : nothing}`;
}

const link = (label, on, testid) => html`<button type="button" class="link" data-testid=${testid || nothing} @click=${on}>${label}</button>`;
const err = (f) => (f.err ? html`<p class="err" role="alert" data-testid="signin-error">${f.err}</p>` : nothing);

function emailField(flow, f) {
  return html`<label class="field"><span>${tr('signin.email', 'E-mail')}</span>
    <input type="email" dir="ltr" name="email" autocomplete="username" data-testid="signin-email" .value=${f.email} @input=${(e) => flow.set({ email: val(e) })} /></label>`;
}
function passwordField(flow, f, label, key = 'pw', testid = 'signin-password', autocomplete = 'current-password') {
  const onInput = (e) => (key === 'pw' ? flow.passwordChanged(val(e)) : flow.set({ [key]: val(e) }));
  return html`<label class="field"><span>${label}</span>
    <span class="pw"><input type=${f.showPw ? 'text' : 'password'} name=${key} autocomplete=${autocomplete} data-testid=${testid} .value=${f[key]} @input=${onInput} />
    <button type="button" class="eye" aria-label=${f.showPw ? tr('signin.hidePassword', 'Hide password') : tr('signin.showPassword', 'Show password')} @click=${() => flow.set({ showPw: !f.showPw })}>${icon(f.showPw ? 'eyeoff' : 'eye')}</button></span></label>`;
}

function legal(site) {
  const base = String(site || '').replace(/\/+$/, '');
  const a = (path, label) => html`<a href=${base + path} target="_blank" rel="noopener noreferrer">${label}</a>`;
  return html`<p class="legal">${a('/legal/terms', tr('signin.terms', 'Terms'))} · ${a('/legal/privacy', tr('signin.privacy', 'Privacy'))} · ${a('/legal/risk', tr('signin.risk', 'Risk disclosure'))}</p>`;
}

// On a native platform the two social buttons sit in `.native-social`. The
// desktop shell offers no social sign-in, so there they are not drawn at all.
function socialButtons(flow, mode, { platform, social }) {
  if (!social) return nothing;
  const google = mode === 'signup' ? tr('signin.signUpWithGoogle', 'Sign up with Google') : tr('signin.signInWithGoogle', 'Sign in with Google');
  const apple = mode === 'signup' ? tr('signin.signUpWithApple', 'Sign up with Apple') : tr('signin.signInWithApple', 'Sign in with Apple');
  return html`<div class="native-social">
    <button type="button" class="social" @click=${() => flow.nativeSocial('google', mode)}>${google}</button>
    ${platform === 'ios' ? html`<button type="button" class="social" @click=${() => flow.nativeSocial('apple', mode)}>${apple}</button>` : nothing}
  </div>`;
}

const STEP = {
  signin(flow, f, o) {
    return html`<h1>${tr('signin.title', 'Sign in')}</h1>
      <p class="sub">${tr('signin.tagline', 'Futures & forex perpetuals · live prices work without an account')}</p>
      <form @submit=${(e) => (e.preventDefault(), flow.signIn())}>
        ${emailField(flow, f)} ${passwordField(flow, f, tr('signin.password', 'Password'))}
        <div class="bot-check" ${ref((el) => el && o.attachBotCheck && o.attachBotCheck(el))}></div>
        ${err(f)} ${submitButton(f, tr('signin.title', 'Sign in'), () => {}, { testid: 'signin-submit' })}
      </form>
      ${socialButtons(flow, 'signin', o)} ${legal(o.site)}
      <div class="links">
        ${link(tr('signin.forgotPassword', 'Forgot password?'), () => flow.go('forgot'), 'go-forgot')}
        ${link(tr('signin.createAccount', 'Create account'), () => o.route('signup'), 'go-signup')}
        ${link(tr('signin.haveVerificationCode', 'I have a verification code'), () => flow.haveCode(), 'go-verify')}
      </div>
      <button type="button" class="ghost" data-testid="browse" @click=${() => flow.browse()}>${tr('signin.browseMarketsFirst', 'Browse markets first')}</button>`;
  },
  twofa(flow, f) {
    const list = flow.choices();
    const rows = {
      totp: [tr('signin.authenticatorApp', 'Authenticator app'), tr('signin.sixDigitCode', '6-digit code'), () => flow.useTotp(), 'key'],
      passkey: [tr('signin.passkey', 'Passkey'), tr('signin.passkeyKinds', 'Face ID / fingerprint / security key'), () => flow.passkey(), 'lock'],
      whatsapp: [tr('signin.whatsappCode', 'WhatsApp code'), tr('signin.sentToPhone', 'Sent to your verified phone'), () => flow.sendWhatsapp(), 'phone'],
    };
    return html`<h1>${tr('signin.twoStep', 'Two-step verification')}</h1><p class="sub">${f.email}</p>
      <div class="methods" data-testid="methods">
        ${list == null
          ? html`<div class="ph-row" style="height:52px"></div><div class="ph-row" style="height:52px"></div>`
          : list.map((m) => html`<button type="button" class="method" data-testid=${'method-' + m} ?disabled=${f.busy} @click=${rows[m][2]}>${icon(rows[m][3])}<span><b>${rows[m][0]}</b><small>${rows[m][1]}</small></span>${icon('chev')}</button>`)}
      </div>
      ${err(f)}
      <div class="links">${link(tr('signin.back', 'Back'), () => flow.back(), 'back')}
        ${flow.recovery.on ? link(tr('signin.lostAuthenticator', 'Lost your authenticator?'), () => flow.go('lost2fa'), 'go-lost2fa') : nothing}</div>`;
  },
  code(flow, f) {
    const list = flow.choices() || [];
    return html`<h1>${tr('signin.enterCodeTitle', 'Enter the code')}</h1>
      <p class="sub">${f.otpMethod === 'whatsapp' ? tr('signin.codeFromWhatsapp', 'The 6-digit code we sent on WhatsApp') : tr('signin.codeFromAuthenticator', 'The 6-digit code from your authenticator app')}</p>
      <form @submit=${(e) => (e.preventDefault(), flow.submitCode())}>${digitBoxes(flow, () => flow.submitCode())} ${err(f)}
        ${submitButton(f, tr('signin.verify', 'Verify'), () => {}, { need6: true, testid: 'code-submit' })}</form>
      <div class="links">${link(tr('signin.otherMethod', 'Other method'), () => flow.go('twofa', { otp: '' }), 'other-method')}
        ${list.includes('passkey') && !flow.social() ? link(tr('signin.usePasskey', 'Use a passkey'), () => flow.passkey()) : nothing}
        ${flow.recovery.on ? link(tr('signin.lostAuthenticator', 'Lost your authenticator?'), () => flow.go('lost2fa'), 'go-lost2fa') : nothing}</div>`;
  },
  verify(flow, f) {
    return html`<h1>${tr('signin.verifyEmailTitle', 'Verify your e-mail')}</h1>
      <p class="sub">${tr('signin.enterCodeSentTo', 'Enter the 6-digit code we sent to {0}.', [f.email])}</p>
      <form @submit=${(e) => (e.preventDefault(), flow.verify())}>${digitBoxes(flow, () => flow.verify())} ${err(f)}
        ${submitButton(f, tr('signin.verifyAndSignIn', 'Verify & sign in'), () => {}, { need6: true, testid: 'verify-submit' })}</form>
      <div class="links">${link(tr('signin.sendAgain', 'Send again'), () => flow.resend(false), 'send-again')} ${link(tr('signin.signInInstead', 'Sign in instead'), () => flow.go('signin'))}</div>`;
  },
  forgot(flow, f) {
    return html`<h1>${tr('signin.resetPassword', 'Reset password')}</h1><p class="sub">${tr('signin.weEmailResetLink', 'We e-mail you a reset link.')}</p>
      <form @submit=${(e) => (e.preventDefault(), flow.forgot())}>${emailField(flow, f)} ${err(f)} ${submitButton(f, tr('signin.sendResetLink', 'Send reset link'), () => {}, { testid: 'forgot-submit' })}</form>
      <div class="links">${link(tr('signin.backToSignIn', 'Back to sign in'), () => flow.go('signin'))}</div>`;
  },
  'forgot-sent'(flow, f) {
    return html`<h1>${tr('signin.checkEmail', 'Check your e-mail')}</h1>
      <p class="sub" data-testid="sent-note">${tr('signin.resetLinkOnItsWay', 'If an account exists for {0}, a reset link is on its way. The link opens the Veltra reset page; then come back and sign in here.', [f.email])}</p>
      <div class="links">${link(tr('signin.backToSignIn', 'Back to sign in'), () => flow.go('signin'))}</div>`;
  },
  signup(flow, f, o) {
    const s = strength(f.pw, f.entropy);
    const required = flow.countryRequired();
    return html`<h1>${tr('signin.createAccount', 'Create account')}</h1>
      <p class="sub">${tr('signin.oneAccount', 'One Veltra account for Pro and Veltra. Trading needs identity verification later (in Veltra).')}</p>
      <form @submit=${(e) => (e.preventDefault(), flow.signUp())}>
        ${emailField(flow, f)}
        ${passwordField(flow, f, tr('signin.passwordMin', 'Password (8+ characters)'), 'pw', 'signup-password', 'new-password')}
        <div class="strength" data-level=${s.level}><i class=${s.cls} style="width:${s.width}%"></i></div>
        ${passwordField(flow, f, tr('signin.repeatPassword', 'Repeat password'), 'pw2', 'signup-password2', 'new-password')}
        <label class="field"><span>${tr('signin.referral', 'Referral or partner code (optional)')}</span><input .value=${f.ref} @input=${(e) => flow.set({ ref: val(e) })} /></label>
        <label class="field"><span>${required ? tr('signin.countryRequired', 'Country (required)') : tr('signin.countryOptional', 'Country (optional)')}</span>
          <select data-testid="signup-country" @change=${(e) => flow.set({ country: val(e) })}>
            <option value="" ?selected=${!f.country}>—</option>
            ${COUNTRIES.map((c) => html`<option value=${c} ?selected=${f.country === c}>${regionName(c)}</option>`)}
          </select></label>
        <label class="check"><input type="checkbox" data-testid="signup-agree" .checked=${f.agree} @change=${(e) => flow.set({ agree: e.target.checked })} />
          <span>${tr('signin.acceptTermsLabel', 'I accept the Terms, the Privacy policy and the Risk disclosure, and I am 18 or older.')}</span></label>
        <div class="bot-check" ${ref((el) => el && o.attachBotCheck && o.attachBotCheck(el))}></div>
        ${err(f)} ${submitButton(f, tr('signin.createAccount', 'Create account'), () => {}, { testid: 'signup-submit' })}
      </form>
      ${socialButtons(flow, 'signup', o)} ${legal(o.site)}
      <div class="links"><span>${tr('signin.haveAccount', 'Already have an account?')}</span> ${link(tr('signin.title', 'Sign in'), () => o.route('login'), 'go-signin')}</div>`;
  },
  lost2fa(flow, f) {
    return html`<h1>${tr('signin.lostAuthenticator', 'Lost your authenticator?')}</h1>
      <p class="sub">${tr('signin.lostIntro', 'We e-mail a code to your account address, then ask one detail from when you signed up.')}</p>
      <form @submit=${(e) => (e.preventDefault(), flow.lostStart())}>${emailField(flow, f)} ${err(f)} ${submitButton(f, tr('signin.sendCode', 'Send code'), () => {}, { testid: 'lost-submit' })}</form>
      <div class="links">${link(tr('signin.back', 'Back'), () => flow.back())}</div>`;
  },
  'lost2fa-code'(flow, f) {
    const r = flow.recovery;
    const month = new Date().toISOString().slice(0, 7);
    return html`<h1>${tr('signin.checkEmail', 'Check your e-mail')}</h1>
      <form @submit=${(e) => (e.preventDefault(), flow.lostVerify())}>
        <label class="field"><span>${tr('signin.codeSent', 'The code we sent')}</span><input inputmode="numeric" data-testid="lost-code" .value=${f.otp} @input=${(e) => flow.set({ otp: val(e) })} /></label>
        <p class="sub">${tr('signin.proveItIsYou', 'Prove it is you: the IP address you signed up from, or the country and month you signed up.')}</p>
        <label class="field"><span>${tr('signin.signupIpExample', 'Sign-up IP, e.g. {0}', ['203.0.113.7'])}</span><input dir="ltr" data-testid="lost-ip" .value=${r.ip} @input=${(e) => (r.ip = val(e))} /></label>
        <p class="or">${tr('signin.or', 'or')}</p>
        <label class="field"><span>${tr('signin.signupCountry', 'Sign-up country')}</span>
          <select data-testid="lost-country" @change=${(e) => (r.country = val(e))}><option value="">—</option>${COUNTRIES.map((c) => html`<option value=${c}>${regionName(c)}</option>`)}</select></label>
        <label class="field"><span>${tr('signin.signupMonth', 'Sign-up month')}</span><input type="month" max=${month} data-testid="lost-month" .value=${r.month} @input=${(e) => (r.month = val(e))} /></label>
        ${err(f)} ${submitButton(f, tr('signin.continue', 'Continue'), () => {}, { testid: 'lost-verify' })}
      </form>`;
  },
  'lost2fa-sent'(flow) {
    return html`<h1>${tr('signin.checkEmail', 'Check your e-mail')}</h1><p class="sub" data-testid="sent-note">${tr('signin.secureLinkSent', 'We sent a secure link. Open it, finish the identity check, then sign in again.')}</p>
      <div class="links">${link(tr('signin.backToSignIn', 'Back to sign in'), () => flow.go('signin'))}</div>`;
  },
  'lost2fa-review'(flow) {
    return html`<h1>${tr('signin.underReview', 'Under review')}</h1><p class="sub" data-testid="sent-note">${tr('signin.manualCheck', 'Your request needs a manual check. We e-mail you the result.')}</p>
      <div class="links">${link(tr('signin.backToSignIn', 'Back to sign in'), () => flow.go('signin'))}</div>`;
  },
};

// o: {route(screen), site, platform, attachBotCheck(el)}
export function signInCard(flow, o = {}) {
  const f = flow.form.value;
  const step = STEP[f.step] ? f.step : 'signin';
  return html`<div class="signin-wrap vlt-kit"><section class="signin-card" data-step=${step} data-testid="signin-card">
    <div class="brand">${lockup(22)}</div>
    ${STEP[step](flow, f, o)}
    <p class="note foot">${tr('signin.footNote', 'Protected by Cloudflare Turnstile. Veltra is operated by {0}.', [o.operator || 'Veltra'])}</p>
  </section></div>`;
}
