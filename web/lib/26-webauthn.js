// VLT_WEBAUTHN: passkeys, a plain-web facility; on a native page, as inside
// the desktop program, it stays switched off.
import { tx, api, passkeysSupported } from './internal/auth-env.js';
import { b64urlToBuf, bufToB64url } from './internal/b64url.js';
import { notHere, withIds, getAssertion } from './internal/passkeys.js';

(function () {
  if (window.VLT_WEBAUTHN) return;
  window.VLT_WEBAUTHN = {
    supported: passkeysSupported,
    async register(nickname) {
      if (!passkeysSupported()) return notHere();
      const opts = await api().webauthnRegisterOptions();
      const pk = { ...((opts && opts.publicKey) || opts || {}) };
      pk.challenge = b64urlToBuf(pk.challenge);
      if (pk.user) pk.user = { ...pk.user, id: b64urlToBuf(pk.user.id) };
      if (pk.excludeCredentials) pk.excludeCredentials = withIds(pk.excludeCredentials);
      const cred = await navigator.credentials.create({ publicKey: pk });
      const body = {
        type: cred.type,
        id: cred.id,
        rawId: bufToB64url(cred.rawId),
        response: { attestationObject: bufToB64url(cred.response.attestationObject), clientDataJSON: bufToB64url(cred.response.clientDataJSON) },
      };
      let platform = '';
      try { platform = (navigator.userAgentData && navigator.userAgentData.platform) || navigator.platform || ''; } catch (_) { platform = ''; }
      const nick = String(nickname || platform || tx('account.passkey', 'Passkey')).slice(0, 24);
      return api().webauthnRegister(body, nick);
    },
    async login(email, password) {
      if (!passkeysSupported()) return notHere();
      const body = email && typeof email === 'object' ? email : { email, password };
      const ch = await api().webauthnChallenge(body);
      if (!ch || !ch.token || !ch.options) throw new Error('No passkey challenge');
      const cred = await getAssertion(ch.options);
      return api().webauthnLogin(body, ch.token, cred);
    },
    getAssertion,
    b64urlToBuf,
    bufToB64url,
  };
})();
