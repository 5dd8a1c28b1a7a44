// Keeps the chosen language in step with the language field of the user's
// profile on the exchange, so a sign-in on another device brings it along.
import { known } from './internal/langs.js';
import { store } from './internal/guard.js';

(function () {
  if (window.VLT_PROFLANG) return;
  const ME = '/resource/users/me';
  const http = () => window.VLT_HTTP;
  const identity = () => http() && http().barong;
  const signedIn = () => {
    try {
      return !!http().session.isAuthed;
    } catch {
      return false;
    }
  };
  const userId = (me) => (me && (me.uid != null ? me.uid : me.id != null ? me.id : me.email)) ?? null;

  // The profile's free-form data as an object; null when it is not usable.
  function parseData(data) {
    if (data && typeof data === 'object' && !Array.isArray(data)) return data;
    if (typeof data === 'string') {
      try {
        const v = JSON.parse(data);
        return v && typeof v === 'object' && !Array.isArray(v) ? v : null;
      } catch {
        return null;
      }
    }
    return null;
  }
  // The data with its language set. Empty data starts a new object; data that
  // holds something unusable is not overwritten (answers null).
  function mergeLanguage(data, code) {
    const empty = data == null || data === '';
    const obj = empty ? {} : parseData(data);
    if (!obj) return null;
    return { ...obj, language: code };
  }
  const profileLang = (me) => {
    const d = parseData(me && me.data);
    return d && typeof d.language === 'string' && known(d.language) ? d.language : null;
  };

  async function pushWith(me, code) {
    const data = mergeLanguage(me && me.data, code);
    if (!data) return false;
    const before = parseData(me && me.data);
    if (before && before.language === code) return true;
    await identity().put(ME, { data: JSON.stringify(data) });
    const uid = userId(me);
    if (uid != null) store.set('vlt:locale:acct', String(uid));
    store.set('vlt:locale:synced', code);
    return true;
  }

  async function push(code) {
    if (!known(code) || !identity()) return false;
    try {
      return await pushWith(await identity().get(ME), code);
    } catch {
      return false;
    }
  }

  let quiet = false; // set while sync itself switches the language
  let seenCode = null; // the language listeners last saw: a file arriving is no change
  let syncing = null;
  function sync() {
    if (syncing) return syncing;
    if (!signedIn() || !identity()) return Promise.resolve(false);
    syncing = (async () => {
      const me = await identity().get(ME);
      const uid = userId(me);
      const P = profileLang(me);
      const L = known(store.get('vlt:locale')) ? store.get('vlt:locale') : null;
      const S = store.get('vlt:locale:synced');
      const seen = uid != null && store.get('vlt:locale:acct') === String(uid);
      const remember = () => uid != null && store.set('vlt:locale:acct', String(uid));
      const i18n = window.VLT_I18N;
      const cur = (i18n && i18n.locale) || 'en';
      if (L && P && L !== P && S && P === S && L !== S) return pushWith(me, L);
      if (L && !seen) {
        if (P !== L) return pushWith(me, L);
        remember();
        return true;
      }
      if (P && P !== cur) {
        quiet = true;
        try {
          if (i18n) i18n.switchTo(P);
        } finally {
          quiet = false;
        }
        seenCode = P;
        store.set('vlt:locale:synced', P);
        remember();
        return true;
      }
      if (!P && L) return pushWith(me, L);
      if (P && P === cur) store.set('vlt:locale:synced', P);
      remember();
      return true;
    })()
      .catch(() => false)
      .finally(() => {
        syncing = null;
      });
    return syncing;
  }

  window.VLT_PROFLANG = { sync, push, parseData, mergeLanguage };

  // Later changes by the user go to the profile after 600 ms of quiet.
  let timer = 0;
  setTimeout(() => {
    const i18n = window.VLT_I18N;
    if (i18n && typeof i18n.onChange === 'function') {
      if (seenCode === null) seenCode = i18n.locale;
      i18n.onChange((code) => {
        const was = seenCode;
        seenCode = code;
        if (quiet || code === was) return;
        clearTimeout(timer);
        timer = setTimeout(() => {
          if (signedIn()) push(code);
        }, 600);
      });
    }
  }, 0);
  setTimeout(() => {
    if (signedIn()) sync();
  }, 1500);
})();
