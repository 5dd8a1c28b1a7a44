// VLT_TURNSTILE: the bot check, a plain-web facility; on a native page, as
// inside the desktop program, it stays switched off.
import { now, tx, isNative, later } from './internal/auth-env.js';

(function () {
  if (window.VLT_TURNSTILE) return;
  // The bot check exists only on plain web pages configured for it; the
  // desktop configuration has no site key and its page is native, so no
  // widget is ever loaded and the operation table's bot-check step (in the
  // REST catalogue) sends every identity body unchanged.
  const rawConfig = () => window.__VLT_CONFIG__ || {};
  const tsEnabled = () => {
    const raw = rawConfig();
    return raw.turnstile === 'on' && typeof raw.turnstileSiteKey === 'string' && /^[0-9A-Za-z_-]{10,64}$/.test(raw.turnstileSiteKey)
      && !isNative() && typeof document !== 'undefined';
  };
  const TS = { QUICK_MS: 6000, HUMAN_MS: 8000, WAIT_MS: 25000, REMOUNT_MS: 9000, FALLBACK_MS: 6000 };
  const TS_LANG = { en: 'en', ar: 'ar-eg', fa: 'fa-ir', ru: 'ru', tr: 'tr', 'zh-Hans': 'zh-cn' };
  const TS_CSS = '.vlt-ts{display:flex;flex-direction:column;gap:6px;min-height:0}.vlt-ts.is-open{min-height:72px}'
    + '.vlt-ts-hint{font-size:12px;opacity:.8}.vlt-ts-hint:empty{display:none}.vlt-ts.is-note .vlt-ts-hint{color:#f5a524}'
    + '.vlt-ts-retry[hidden]{display:none}';
  const challengeOrigin = () => {
    try { return String(VLT_BUILD.challenge_origin || '').replace(/\/+$/, ''); } catch (_) { return ''; }
  };

  // The widget's life on a plain web page: one slot at a time, one script load.
  const ts = {
    slot: null, box: null, hint: null, retry: null, widgetId: null, token: '', errors: 0,
    failWord: '', failed: false, interactive: false, remounted: false, waiters: [], timers: new Set(), script: null,
  };
  const tsLater = (fn, ms) => { const id = later(() => { ts.timers.delete(id); fn(); }, ms); ts.timers.add(id); return id; };
  const tsClear = () => { for (const id of ts.timers) clearTimeout(id); ts.timers.clear(); };
  const widgetApi = () => window.turnstile || null;
  const fallbackAllowed = () => rawConfig().turnstileFallback !== 'off';
  const fallbackOn = () => ts.failed && fallbackAllowed();

  function loadScript() {
    if (widgetApi()) return Promise.resolve(true);
    if (ts.script) return ts.script;
    ts.script = new Promise((resolve) => {
      const el = document.createElement('script');
      el.src = challengeOrigin() + '/turnstile/v0/api.js?render=explicit';
      el.async = true;
      el.onload = () => resolve(!!widgetApi());
      el.onerror = () => { ts.script = null; resolve(false); };
      document.head.appendChild(el);
    });
    return ts.script;
  }

  function note(text) {
    if (!ts.slot) return;
    ts.hint.textContent = text || '';
    ts.slot.classList.toggle('is-note', !!text);
  }

  // Hands the outcome to the waiting requests: the token to the first, or the
  // same ending to every one of them.
  function settle(result, all) {
    const list = all ? ts.waiters.splice(0) : ts.waiters.splice(0, 1);
    for (const w of list) { clearTimeout(w.timer); w.resolve(result); }
    return list.length > 0;
  }

  function fail(word) {
    ts.failWord = String(word || 'error');
    ts.failed = true;
    note(tx('auth.tsUnavailable', 'Security check did not load.'));
    if (ts.retry) ts.retry.hidden = false;
    settle({ token: '', failed: !fallbackAllowed(), state: ts.failWord, fallback: fallbackAllowed() }, true);
  }

  function resetWidget() {
    const api = widgetApi();
    if (api && ts.widgetId != null) { try { api.reset(ts.widgetId); } catch (_) { /* widget gone */ } }
  }

  function themeOf() {
    const t = document.documentElement.getAttribute('data-theme');
    return t === 'light' || t === 'dark' ? t : 'auto';
  }
  function languageOf() {
    let code = '';
    try { code = (window.VLT_I18N && window.VLT_I18N.locale) || document.documentElement.lang || ''; } catch (_) { code = ''; }
    return TS_LANG[code] || 'auto';
  }

  function render() {
    const api = widgetApi();
    if (!api || !ts.slot) return;
    if (ts.widgetId != null) { try { api.remove(ts.widgetId); } catch (_) { /* already gone */ } }
    while (ts.box.firstChild) ts.box.removeChild(ts.box.firstChild);
    const key = rawConfig().turnstileSiteKey;
    try {
      ts.widgetId = api.render(ts.box, {
        sitekey: key,
        action: 'identity',
        appearance: 'interaction-only',
        size: 'flexible',
        theme: themeOf(),
        language: languageOf(),
        retry: 'auto',
        'refresh-expired': 'manual',
        'refresh-timeout': 'manual',
        callback: (token) => {
          ts.errors = 0;
          ts.failed = false;
          ts.failWord = '';
          ts.interactive = false;
          ts.slot && ts.slot.classList.remove('is-open');
          note('');
          if (settle({ token: String(token), state: 'ok' })) resetWidget();
          else ts.token = String(token);
        },
        'error-callback': (code) => {
          ts.errors += 1;
          if (ts.errors <= 2) tsLater(resetWidget, 1500 * ts.errors);
          else fail(code || 'error');
          return true;
        },
        'expired-callback': () => {
          ts.token = '';
          note(tx('auth.tsExpired', 'The security check expired. Please try again.'));
        },
        'timeout-callback': () => { ts.token = ''; },
        'before-interactive-callback': () => {
          ts.interactive = true;
          ts.slot && ts.slot.classList.add('is-open');
          note('');
          ts.hint.textContent = tx('auth.tsQuick', 'Quick security check');
        },
        'after-interactive-callback': () => {
          ts.interactive = false;
          ts.slot && ts.slot.classList.remove('is-open');
          if (ts.hint && !ts.slot.classList.contains('is-note')) ts.hint.textContent = '';
        },
        'unsupported-callback': () => fail('unsupported'),
      });
    } catch (_) {
      fail('error');
      return;
    }
    // A widget that has not finished is mounted afresh once.
    tsLater(() => {
      if (!ts.slot || ts.token || ts.remounted || ts.failed) return;
      ts.remounted = true;
      render();
    }, TS.REMOUNT_MS);
  }

  function mount() {
    loadScript().then((ok) => {
      if (!ts.slot) return;
      if (!ok) { fail('script_failed'); return; }
      render();
    });
  }

  function detach() {
    tsClear();
    const api = widgetApi();
    if (api && ts.widgetId != null) { try { api.remove(ts.widgetId); } catch (_) { /* already gone */ } }
    if (ts.slot) {
      ts.slot.classList.remove('vlt-ts', 'is-open', 'is-note');
      for (const el of [ts.box, ts.hint, ts.retry]) if (el && el.parentNode === ts.slot) ts.slot.removeChild(el);
    }
    settle({ token: '', state: 'none' }, true);
    Object.assign(ts, { slot: null, box: null, hint: null, retry: null, widgetId: null, token: '', errors: 0, interactive: false, remounted: false });
  }

  function attach(slot) {
    if (!tsEnabled() || !slot || typeof slot.appendChild !== 'function') return null;
    detach();
    if (!document.getElementById('vlt-ts-css')) {
      const st = document.createElement('style');
      st.id = 'vlt-ts-css';
      st.textContent = TS_CSS;
      document.head.appendChild(st);
    }
    ts.slot = slot;
    slot.classList.add('vlt-ts');
    ts.box = document.createElement('div');
    ts.hint = document.createElement('div');
    ts.hint.className = 'vlt-ts-hint';
    ts.retry = document.createElement('button');
    ts.retry.type = 'button';
    ts.retry.className = 'vlt-ts-retry';
    ts.retry.hidden = true;
    ts.retry.textContent = tx('action.retry', 'Retry');
    ts.retry.addEventListener('click', () => {
      ts.errors = 0;
      ts.failed = false;
      ts.failWord = '';
      ts.retry.hidden = true;
      note('');
      mount();
    });
    slot.appendChild(ts.box);
    slot.appendChild(ts.hint);
    slot.appendChild(ts.retry);
    // A slot that is not in the document yet is waited for, up to 8 s.
    const started = now();
    const whenInDocument = () => {
      if (ts.slot !== slot) return;
      if (slot.isConnected) { mount(); return; }
      if (now() - started < 8000) tsLater(whenInDocument, 40);
    };
    whenInDocument();
    return { detach: () => { if (ts.slot === slot) detach(); } };
  }

  function tokenState() {
    if (ts.token) {
      const token = ts.token;
      ts.token = '';
      resetWidget();
      return Promise.resolve({ token, state: 'ok' });
    }
    if (ts.failed && !fallbackAllowed()) return Promise.resolve({ token: '', failed: true, state: ts.failWord });
    return new Promise((resolve) => {
      const w = { resolve, timer: 0 };
      const limit = fallbackOn() ? TS.FALLBACK_MS : TS.WAIT_MS;
      w.timer = later(() => {
        const i = ts.waiters.indexOf(w);
        if (i >= 0) ts.waiters.splice(i, 1);
        const fb = fallbackOn();
        resolve({ token: '', state: ts.interactive ? 'interactive' : ts.failWord || 'timeout', fallback: fb });
      }, limit);
      ts.waiters.push(w);
    });
  }

  window.VLT_TURNSTILE = {
    ...TS,
    enabled: tsEnabled,
    isNative,
    preload() {
      if (!tsEnabled()) return;
      const origin = challengeOrigin();
      if (origin && !document.getElementById('vlt-ts-pc')) {
        const link = document.createElement('link');
        link.id = 'vlt-ts-pc';
        link.rel = 'preconnect';
        link.href = origin;
        document.head.appendChild(link);
      }
      loadScript();
    },
    fallbackOn,
    attach,
    detach,
    active() { return !!(ts.slot && ts.slot.isConnected && !ts.slot.hidden); },
    token() { return ts.token; },
    tokenState,
    reset() { ts.token = ''; resetWidget(); },
  };
})();
