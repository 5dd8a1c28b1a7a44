// VLT_SF: the second-factor field that screens confirming a sensitive action
// embed.
import { tx, api, hidden, later, passkeysSupported } from './internal/auth-env.js';
import { getAssertion } from './internal/passkeys.js';

(function () {
  if (window.VLT_SF) return;
  function defaultH(tag, attrs, children) {
    const el = document.createElement(tag);
    for (const k in attrs || {}) {
      const v = attrs[k];
      if (v == null || v === false) continue;
      if (k.slice(0, 2) === 'on' && typeof v === 'function') el.addEventListener(k.slice(2).toLowerCase(), v);
      else if (k === 'class') el.className = v;
      else el.setAttribute(k, v === true ? '' : String(v));
    }
    for (const c of [].concat(children == null ? [] : children)) {
      if (c == null || c === false) continue;
      el.appendChild(typeof c === 'object' ? c : document.createTextNode(String(c)));
    }
    return el;
  }

  // Offered methods from the methods record, in the order of the switch.
  function offeredMethods(m) {
    const rec = m && typeof m === 'object' ? m : {};
    const out = [];
    if (rec.passkey === true && passkeysSupported()) out.push('passkey');
    if (rec.whatsapp === true) out.push('whatsapp');
    if (rec.totp === true || (rec.totp == null && rec.whatsapp == null && rec.passkey == null)) out.push('totp');
    return out;
  }

  const reject = (text) => Promise.reject(new Error(text));
  function checkFailure(err) {
    const code = String((err && err.code) || '') + ' ' + String((err && err.message) || '');
    if (/totp_not_enabled|otp_not_enabled/.test(code)) return new Error(tx('error.authenticatorOff', 'Turn on an authenticator in Security first'));
    if (err && err.status === 422) return new Error(tx('error.codeWrongOrExpired', 'Wrong or expired code'));
    return new Error(tx('account.confirmationIsntAvailableRightNow', "Confirmation isn't available right now \u2014 contact support"));
  }
  const RESTRICTED = { withdraw: 'withdrawals', internal_transfer: 'transfers to other users' };

  // A restriction read that takes longer than 4 s counts as no restriction.
  function readRestriction() {
    const a = api();
    if (!a || typeof a.restriction !== 'function') return Promise.resolve(null);
    return new Promise((resolve) => {
      const cap = later(() => resolve(null), 4000);
      Promise.resolve().then(() => a.restriction()).then(
        (r) => { clearTimeout(cap); resolve(r); },
        () => { clearTimeout(cap); resolve(null); },
      );
    });
  }

  function field(opts) {
    const o = opts || {};
    const h = typeof o.h === 'function' ? o.h : defaultH;
    const toast = (text, kind) => { try { if (o.toast) o.toast(text, kind); } catch (_) { /* caller's */ } };
    const purpose = o.purpose;
    let offered = [];
    let mode = '';
    let code = '';
    let sent = false;
    let sending = false;
    let loaded = false;
    let everConnected = false;
    const el = h('div', { class: 'vlt-sf' }, []);

    const label = { passkey: tx('account.passkey', 'Passkey'), whatsapp: tx('account.whatsapp', 'WhatsApp'), totp: tx('account.authenticator', 'Authenticator') };
    function sendLabel() {
      if (sending) return tx('verify.sending', 'Sending\u2026');
      if (sent) return tx('account.codeSentCheckWhatsapp', 'Code sent \u2014 check WhatsApp');
      return tx('account.sendWhatsappCode', 'Send WhatsApp code');
    }

    function render() {
      while (el.firstChild) el.removeChild(el.firstChild);
      if (!loaded) return;
      if (!offered.length) {
        el.appendChild(h('div', { class: o.boxClass || 'dep-sel' }, [
          h('div', {}, [tx('account.confirmingThisNeedsASecond', 'Confirming this needs a second factor. Turn on an authenticator app, a passkey or WhatsApp in Security first.')]),
          h('button', { type: 'button', class: 'vlt-sf-setup', onclick: () => { if (o.onSetup) o.onSetup(); } }, [tx('wallet.setUpSecurity', 'Set up security')]),
        ]));
        return;
      }
      if (offered.length > 1) {
        el.appendChild(h('div', { class: 'vlt-sf-switch' }, offered.map((m) => h('button', {
          type: 'button',
          class: 'vlt-sf-m' + (m === mode ? ' is-on' : ''),
          'data-method': m,
          onclick: () => { mode = m; render(); },
        }, [label[m]]))));
      }
      if (mode === 'passkey') {
        el.appendChild(h('div', { class: 'vlt-sf-note' }, [tx('account.youllConfirmWithYourPasskey', "You'll confirm with your passkey (Face ID / fingerprint) when you submit.")]));
        return;
      }
      const input = h('input', {
        class: 'vlt-sf-code',
        type: 'text',
        inputmode: 'numeric',
        autocomplete: 'one-time-code',
        placeholder: mode === 'whatsapp' ? tx('account.whatsappCode', 'WhatsApp code') : tx('account.authenticatorCode', 'Authenticator code'),
        style: 'font-family:ui-monospace,monospace;' + (o.inputStyle || ''),
        oninput: (ev) => { code = String(ev.target.value || ''); },
      }, []);
      input.value = code;
      el.appendChild(input);
      if (mode === 'whatsapp') {
        const btn = h('button', { type: 'button', class: 'vlt-sf-send', onclick: () => sendWhatsapp(btn) }, [sendLabel()]);
        if (sending || sent) btn.disabled = true;
        el.appendChild(btn);
      }
    }

    function sendWhatsapp(btn) {
      if (sending) return;
      sending = true;
      btn.disabled = true;
      btn.textContent = sendLabel();
      Promise.resolve()
        .then(() => api().secondFactorWhatsapp(purpose))
        .then(() => {
          sending = false;
          sent = true;
          btn.textContent = sendLabel();
          toast(tx('account.whatsappCodeSent', 'WhatsApp code sent'), 'ok');
        }, (err) => {
          sending = false;
          btn.disabled = false;
          btn.textContent = sendLabel();
          const msg = err && err.message;
          toast(msg || tx('account.couldntSendTheCode', "Couldn't send the code"), 'err');
        });
    }

    function load() {
      const a = api();
      return Promise.resolve()
        .then(() => (a && typeof a.secondFactorMethods === 'function' ? a.secondFactorMethods() : null))
        .catch(() => null)
        .then((m) => {
          offered = offeredMethods(m);
          if (offered.indexOf('passkey') >= 0) mode = 'passkey';
          else if (offered.indexOf(mode) < 0) mode = offered[0] || '';
          loaded = true;
          render();
        });
    }

    // The listeners end once the field has left the document.
    const gone = () => {
      if (el.isConnected) { everConnected = true; return false; }
      if (!everConnected) return false;
      window.removeEventListener('vlt:2fa-changed', on2fa);
      document.removeEventListener('visibilitychange', onVisible);
      return true;
    };
    const on2fa = () => { if (!gone()) load(); };
    const onVisible = () => { if (!gone() && !hidden() && !offered.length) load(); };
    window.addEventListener('vlt:2fa-changed', on2fa);
    document.addEventListener('visibilitychange', onVisible);
    later(() => { everConnected = everConnected || el.isConnected; }, 0);
    const ready = load();

    async function payload() {
      await ready;
      const blockWord = RESTRICTED[purpose];
      if (blockWord) {
        const r = await readRestriction();
        if (r && r.mode === 'switches' && Array.isArray(r.blocked) && r.blocked.some((b) => String(b).toLowerCase() === blockWord)) {
          throw new Error(r.message || tx('account.confirmationIsntAvailableRightNow', "Confirmation isn't available right now \u2014 contact support"));
        }
      }
      const a = api();
      const c = code.trim();
      if (!mode) return reject(tx('account.turnOnAnAuthenticatorA', 'Turn on an authenticator, a passkey or WhatsApp in Security first'));
      if (mode === 'totp') {
        if (!c) return reject(tx('account.enterYourAuthenticatorCode', 'Enter your authenticator code'));
        if (!o.tokenOnly) return { otp: c };
        try {
          const r = await a.secondFactorVerify({ purpose, method: 'totp', code: c });
          return { action_token: r && r.action_token };
        } catch (err) { throw checkFailure(err); }
      }
      if (mode === 'whatsapp') {
        if (!c && !sent) return reject(tx('account.tapSendWhatsappCodeFirst', 'Tap \u201cSend WhatsApp code\u201d first'));
        if (!c) return reject(tx('account.enterTheCodeFromWhatsapp', 'Enter the code from WhatsApp'));
        try {
          const r = await a.secondFactorVerify({ purpose, method: 'whatsapp', code: c });
          return { action_token: r && r.action_token };
        } catch (err) { throw checkFailure(err); }
      }
      try {
        const ch = await a.secondFactorChallenge();
        const credential = await getAssertion(ch && ch.options);
        const r = await a.secondFactorVerify({ purpose, method: 'passkey', challenge_token: ch && (ch.challenge_token || ch.token), credential });
        return { action_token: r && r.action_token };
      } catch (err) {
        const name = err && err.name;
        if (name === 'NotAllowedError' || name === 'AbortError') throw new Error(tx('account.passkeyConfirmationWasCancelled', 'Passkey confirmation was cancelled'));
        throw new Error(tx('account.passkeyConfirmationFailedTryAnother', 'Passkey confirmation failed \u2014 try another method'));
      }
    }

    return {
      el,
      payload,
      mode: () => mode,
      noMethods: () => loaded && !offered.length,
      ready,
    };
  }

  window.VLT_SF = { field, offeredMethods };
})();
