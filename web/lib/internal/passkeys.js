// Passkey assertions through the browser's credential API, with the records'
// base64url fields turned into bytes and back.
import { passkeysSupported } from './auth-env.js';
import { b64urlToBuf, bufToB64url } from './b64url.js';

export const notHere = () => Promise.reject(new Error('Passkeys are not available here'));
export const withIds = (list) => (Array.isArray(list) ? list.map((c) => ({ ...c, id: b64urlToBuf(c.id) })) : list);

export async function getAssertion(options) {
  if (!passkeysSupported()) return notHere();
  const pk = { ...((options && options.publicKey) || options || {}) };
  pk.challenge = b64urlToBuf(pk.challenge);
  if (pk.allowCredentials) pk.allowCredentials = withIds(pk.allowCredentials);
  const cred = await navigator.credentials.get({ publicKey: pk });
  const r = cred.response;
  return {
    type: cred.type,
    id: cred.id,
    rawId: bufToB64url(cred.rawId),
    response: {
      authenticatorData: bufToB64url(r.authenticatorData),
      clientDataJSON: bufToB64url(r.clientDataJSON),
      signature: bufToB64url(r.signature),
      userHandle: r.userHandle ? bufToB64url(r.userHandle) : null,
    },
  };
}
