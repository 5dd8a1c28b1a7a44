// Texts of the data layer: the built-in English table, locale files loaded on
// demand and cached in storage, the global `t`, markup helpers, document marks,
// the language choice at start, the picker and the one-time suggestion.
import EN from './internal/en.json';
import { store, isNative } from './internal/guard.js';
import { callListener } from './internal/report.js';
import { LANGS, PSEUDO, langOf, known, isRtl, englishLike, ruleLocale, mapTag, escapeHtml, pseudo, fillNamed } from './internal/langs.js';

(function () {
  if (window.VLT_I18N) return;
  const doc = window.document;
  const KEY = 'vlt:locale';
  const DICT_KEY = 'vlt:locale-dict:';
  const LOAD_LIMIT_MS = 6000;

  // The shell's own pages count as Pro pages, as does "/pro" and below.
  const proPage = () => {
    const p = window.location.pathname || '';
    return window.location.protocol === 'vlt:' || isNative() || p === '/pro' || p.startsWith('/pro/');
  };

  const DICT = { en: EN };
  const loaded = { en: true };
  const pending = {};
  const listeners = new Set();
  let waiting = [];
  let locale = 'en';
  let ready = true;
  let revision = 0;

  // A parameter the caller marks as its own markup; everything else is text.
  class Markup {
    constructor(html) {
      this.html = String(html);
    }
    toString() {
      return this.html;
    }
  }
  const markup = (html) => new Markup(html);

  function raw(key, params) {
    let v = DICT[locale] && DICT[locale][key];
    if (v == null) v = EN[key];
    if (v == null) return null;
    if (typeof v === 'object') {
      let cat = 'other';
      try {
        cat = new Intl.PluralRules(ruleLocale(locale)).select(Number(params && params.count));
      } catch {
        cat = 'other';
      }
      v = v[cat] != null ? v[cat] : v.other != null ? v.other : '';
    }
    v = String(v);
    return PSEUDO.includes(locale) ? pseudo(v, locale) : v;
  }
  const isolate = (s) => (isRtl(locale) ? '\u2068' + s + '\u2069' : s);

  function t(key, params, fallback) {
    if (typeof params === 'string') {
      fallback = params;
      params = undefined;
    }
    let v = raw(key, params);
    if (v == null) v = fallback != null ? String(fallback) : String(key);
    return fillNamed(v, params, (p, x) => isolate(String(p) + x));
  }

  // String parameters are escaped like the text; only markup() values go in as markup.
  function html(key, params) {
    let v = raw(key, params);
    if (v == null) v = String(key);
    return fillNamed(escapeHtml(v), params, (p, x) => isolate((p instanceof Markup ? p.html : escapeHtml(p)) + x));
  }

  const closeTag = (open) => {
    const m = /^<([A-Za-z][\w-]*)/.exec(String(open));
    return m ? '</' + m[1] + '>' : '';
  };
  const MARKER = /<(\d+)>([\s\S]*?)<\/\1>|<(\d+)\/>/g;
  function richText(text, parts) {
    let out = '';
    let last = 0;
    for (const m of text.matchAll(MARKER)) {
      out += escapeHtml(text.slice(last, m.index));
      last = m.index + m[0].length;
      if (m[3] !== undefined) {
        const p = parts && parts[m[3]];
        out += p == null ? '' : String(p);
      } else {
        const p = parts && parts[m[1]];
        const inner = richText(m[2], parts);
        out += p == null ? inner : String(p) + inner + closeTag(p);
      }
    }
    return out + escapeHtml(text.slice(last));
  }
  function rich(key, parts) {
    const v = raw(key);
    return richText(v == null ? String(key) : v, parts);
  }

  // Rebuilds an element from a marked text, reusing its child elements for the
  // markers. The elements are numbered as the page first held them: after a
  // rebuild nested ones sit inside others, so the next language change reuses
  // the first numbering while those elements are still inside the element.
  const markedKids = new WeakMap();
  function fillMarked(el, text) {
    let kids = markedKids.get(el);
    if (!kids || !kids.every((k) => el.contains(k))) kids = Array.from(el.children);
    markedKids.set(el, kids);
    const build = (src) => {
      const frag = doc.createDocumentFragment();
      let last = 0;
      for (const m of src.matchAll(MARKER)) {
        if (m.index > last) frag.appendChild(doc.createTextNode(src.slice(last, m.index)));
        last = m.index + m[0].length;
        const kid = kids[Number(m[1] !== undefined ? m[1] : m[3])];
        if (m[3] !== undefined) {
          if (kid) frag.appendChild(kid);
        } else {
          const inner = build(m[2]);
          if (kid) {
            kid.replaceChildren(inner);
            frag.appendChild(kid);
          } else frag.appendChild(inner);
        }
      }
      if (last < src.length) frag.appendChild(doc.createTextNode(src.slice(last)));
      return frag;
    };
    el.replaceChildren(build(text));
  }

  function apply(root) {
    root = root || doc;
    const pick = (sel) => {
      const list = Array.from(root.querySelectorAll ? root.querySelectorAll(sel) : []);
      if (root.matches && root.matches(sel)) list.unshift(root);
      return list;
    };
    for (const el of pick('[data-i18n]')) el.textContent = t(el.getAttribute('data-i18n'), undefined, el.textContent);
    for (const el of pick('[data-i18n-html]')) {
      const v = raw(el.getAttribute('data-i18n-html'));
      if (v != null) fillMarked(el, v);
    }
    for (const el of pick('[data-i18n-attr]')) {
      for (const pair of el.getAttribute('data-i18n-attr').split(';')) {
        const at = pair.indexOf(':');
        if (at < 1) continue;
        const name = pair.slice(0, at).trim();
        const key = pair.slice(at + 1).trim();
        if (name && key) el.setAttribute(name, t(key, undefined, el.getAttribute(name) || key));
      }
    }
  }

  function notify() {
    revision++;
    try {
      apply(doc);
    } catch {
      /* a broken mark leaves the rest in place */
    }
    for (const fn of [...listeners]) callListener(fn, locale);
  }
  function markReady() {
    ready = true;
    const fns = waiting;
    waiting = [];
    for (const fn of fns) callListener(fn);
  }

  function applyDocument(code) {
    const root = doc.documentElement;
    root.setAttribute('lang', code);
    root.setAttribute('dir', isRtl(code) ? 'rtl' : 'ltr');
    const l = langOf(code);
    if (l && l.font && doc.head && !doc.head.querySelector('link[data-vlt-font="' + code + '"]')) {
      const link = doc.createElement('link');
      link.rel = 'stylesheet';
      link.href = '/fonts/' + l.font;
      link.setAttribute('data-vlt-font', code);
      doc.head.appendChild(link);
    }
  }

  const hasTable = (code) => englishLike(code) || !!loaded[code];

  function merge(code, table) {
    DICT[code] = Object.assign(DICT[code] || {}, table);
    loaded[code] = true;
  }

  // Loads a locale file; answers whether it arrived within the time limit.
  function load(code, force) {
    if (englishLike(code) || !langOf(code)) return Promise.resolve(true);
    if (loaded[code] && !force) return Promise.resolve(true);
    if (pending[code]) return pending[code];
    if (typeof window.fetch !== 'function') return Promise.resolve(false);
    let late = false;
    const file = window
      .fetch('/locales/' + code + '.json', { credentials: 'same-origin', cache: 'no-store' })
      .then((res) => (res.ok ? res.json() : null))
      .then((table) => {
        if (!table || typeof table !== 'object' || Array.isArray(table)) return false;
        merge(code, table);
        store.set(DICT_KEY + code, JSON.stringify(table));
        if (late && locale === code) {
          markReady();
          notify();
        }
        return true;
      })
      .catch(() => false)
      .finally(() => delete pending[code]);
    const limit = new Promise((resolve) =>
      setTimeout(() => {
        late = true;
        resolve(false);
      }, LOAD_LIMIT_MS),
    );
    pending[code] = Promise.race([file, limit]);
    return pending[code];
  }

  function setLocale(code) {
    if (!known(code)) return false;
    store.set(KEY, code);
    locale = code;
    applyDocument(code);
    if (hasTable(code)) {
      markReady();
      notify();
      return true;
    }
    ready = false;
    load(code).then(() => {
      if (locale !== code) return;
      markReady();
      notify();
    });
    return true;
  }

  function cachedTable(code) {
    try {
      const table = JSON.parse(store.get(DICT_KEY + code));
      return table && typeof table === 'object' && !Array.isArray(table) ? table : null;
    } catch {
      return null;
    }
  }

  const preferred = () => {
    const n = window.navigator || {};
    return Array.isArray(n.languages) && n.languages.length ? n.languages : n.language ? [n.language] : [];
  };
  const deviceLocale = () => {
    for (const tag of preferred()) {
      const c = mapTag(tag, proPage());
      if (c) return c;
    }
    return 'en';
  };
  function suggestion() {
    if (store.get(KEY) || store.get('vlt:locale-suggest') === '1') return null;
    const c = deviceLocale();
    return c && c !== 'en' ? c : null;
  }

  function languageName(code) {
    const l = langOf(code);
    if (englishLike(locale)) return l ? l.name : String(code);
    try {
      const own = code === locale;
      const name = new Intl.DisplayNames([ruleLocale(locale)], { type: 'language' }).of(code);
      if (!name) return l ? l.name : String(code);
      return own ? name.charAt(0).toLocaleUpperCase(ruleLocale(code)) + name.slice(1) : name;
    } catch {
      return l ? l.name : String(code);
    }
  }
  function regionName(code, fallback) {
    if (englishLike(locale) && fallback) return fallback;
    try {
      return new Intl.DisplayNames([ruleLocale(locale)], { type: 'region' }).of(String(code).toUpperCase()) || fallback || String(code);
    } catch {
      return fallback || String(code);
    }
  }
  const upper = (text) => {
    try {
      return String(text).toLocaleUpperCase(ruleLocale(locale));
    } catch {
      return String(text).toUpperCase();
    }
  };

  const DIGITS = { '\u066B': '.', '\u066C': '' };
  for (let i = 0; i < 10; i++) {
    DIGITS[String.fromCharCode(0x06f0 + i)] = String(i);
    DIGITS[String.fromCharCode(0x0660 + i)] = String(i);
  }
  const asciiDigits = (text) => String(text).replace(/[\u06F0-\u06F9\u0660-\u0669\u066B\u066C]/g, (c) => DIGITS[c]);

  // Persian and Arabic-Indic digits typed into number fields become ASCII.
  doc.addEventListener(
    'input',
    (e) => {
      const el = e.target;
      if (!el || el.tagName !== 'INPUT') return;
      const mode = (el.getAttribute('inputmode') || '').toLowerCase();
      if (mode !== 'decimal' && mode !== 'numeric' && el.type !== 'number') return;
      const v = el.value;
      const fixed = asciiDigits(v);
      if (fixed === v) return;
      let caret = null;
      try {
        caret = el.selectionStart;
      } catch {
        caret = null;
      }
      el.value = fixed;
      if (caret != null) {
        try {
          const at = asciiDigits(v.slice(0, caret)).length;
          el.setSelectionRange(at, at);
        } catch {
          /* number inputs have no caret to keep */
        }
      }
    },
    true,
  );

  const GLOBE =
    '<svg viewBox="0 0 24 24" width="16" height="16" fill="none" stroke="currentColor" stroke-width="1.6" aria-hidden="true"><circle cx="12" cy="12" r="9"/><path d="M3 12h18M12 3c2.5 2.6 3.8 5.6 3.8 9s-1.3 6.4-3.8 9c-2.5-2.6-3.8-5.6-3.8-9S9.5 5.6 12 3z"/></svg>';

  function locales() {
    const pro = proPage();
    return LANGS.filter((l) => !l.proOnly || pro || l.code === locale).map((l) => ({ code: l.code, name: l.name, rtl: l.rtl }));
  }

  let picker = null;
  function closePicker() {
    if (!picker) return;
    const p = picker;
    picker = null;
    p.off();
    p.menu.remove();
  }
  function openPicker(anchor) {
    if (picker) {
      const same = picker.anchor === anchor;
      closePicker();
      if (same) return;
    }
    if (!anchor || !doc.body) return;
    const menu = doc.createElement('div');
    menu.className = 'vlt-langpick';
    menu.setAttribute('role', 'menu');
    const r = anchor.getBoundingClientRect();
    const rtl = doc.documentElement.getAttribute('dir') === 'rtl';
    menu.style.cssText = 'position:fixed;z-index:2147483000;min-width:160px;padding:4px;border-radius:8px;background:#14171c;color:#fff;box-shadow:0 8px 24px rgba(0,0,0,.4);font:inherit;font-size:13px;line-height:1.3';
    for (const l of locales()) {
      const item = doc.createElement('button');
      item.type = 'button';
      item.setAttribute('role', 'menuitemradio');
      item.setAttribute('aria-checked', String(l.code === locale));
      item.dataset.code = l.code;
      item.style.cssText = 'display:flex;width:100%;gap:8px;padding:6px 10px;border:0;background:none;color:inherit;font:inherit;cursor:pointer;text-align:start';
      item.textContent = (l.code === locale ? '✓ ' : '') + l.name;
      item.addEventListener('click', () => {
        closePicker();
        switchTo(l.code);
      });
      menu.appendChild(item);
    }
    doc.body.appendChild(menu);
    const w = menu.offsetWidth || 160;
    const vw = window.innerWidth || 0;
    let left = rtl ? r.right - w : r.left;
    left = Math.max(8, Math.min(left, vw - w - 8));
    menu.style.left = left + 'px';
    menu.style.top = r.bottom + 4 + 'px';
    const onDown = (e) => {
      if (!menu.contains(e.target) && !anchor.contains(e.target)) closePicker();
    };
    const onKey = (e) => {
      if (e.key !== 'Escape') return;
      closePicker();
      try {
        anchor.focus();
      } catch {
        /* focus is a courtesy */
      }
    };
    const onMove = () => closePicker();
    doc.addEventListener('mousedown', onDown, true);
    doc.addEventListener('keydown', onKey, true);
    window.addEventListener('resize', onMove);
    window.addEventListener('scroll', onMove, true);
    picker = {
      anchor,
      menu,
      off() {
        doc.removeEventListener('mousedown', onDown, true);
        doc.removeEventListener('keydown', onKey, true);
        window.removeEventListener('resize', onMove);
        window.removeEventListener('scroll', onMove, true);
      },
    };
  }

  async function showSuggestion() {
    const code = suggestion();
    if (!code || !doc.body || doc.querySelector('.vlt-langsuggest')) return false;
    try {
      const res = await window.fetch('/locales/' + code + '.json', { method: 'HEAD', cache: 'no-store' });
      if (!res.ok) return false;
    } catch {
      return false;
    }
    if (!suggestion()) return false;
    const bar = doc.createElement('div');
    bar.className = 'vlt-langsuggest';
    bar.setAttribute('role', 'status');
    bar.style.cssText = 'position:fixed;inset-inline:0;bottom:0;z-index:2147482000;display:flex;gap:12px;align-items:center;justify-content:center;padding:10px 14px;background:#14171c;color:#fff;font:inherit;font-size:13px;line-height:1.3';
    const text = doc.createElement('span');
    text.textContent = t('shell.langSuggest', { name: languageName(code) });
    const answer = (yes) => {
      store.set('vlt:locale-suggest', '1');
      bar.remove();
      if (yes) switchTo(code);
    };
    const btn = (label, yes) => {
      const b = doc.createElement('button');
      b.type = 'button';
      b.textContent = label;
      b.style.cssText = 'border:0;border-radius:6px;padding:6px 12px;font:inherit;cursor:pointer;' + (yes ? 'background:#00d68f;color:#000' : 'background:none;color:#8e9196');
      b.addEventListener('click', () => answer(yes));
      return b;
    };
    bar.append(text, btn(t('action.switch'), true), btn(t('action.notNow'), false));
    doc.body.appendChild(bar);
    return true;
  }

  const switchTo = (code) => setLocale(code);

  const api = {
    t,
    html,
    rich,
    markup,
    setLocale,
    switchTo,
    addLocale(code, table) {
      if (!code || !table || typeof table !== 'object') return false;
      merge(code, table);
      if (code === locale) notify();
      return true;
    },
    availableLocales: () => LANGS.map((l) => l.code),
    locales,
    load,
    whenReady(fn) {
      if (ready) fn();
      else waiting.push(fn);
    },
    onChange(fn) {
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
    apply,
    get fmt() {
      return window.VLT_FMT;
    },
    regionName,
    languageName,
    upper,
    openPicker,
    closePicker,
    pickerLeft: false,
    GLOBE,
    get revision() {
      return revision;
    },
    asciiDigits,
    suggestion,
    deviceLocale,
    showSuggestion,
    get locale() {
      return locale;
    },
    get ready() {
      return ready;
    },
    isRTL: () => isRtl(locale),
    DICT,
  };
  window.VLT_I18N = api;
  if (typeof window.t === 'undefined') window.t = t;

  // Language at start: query, the native first run, a legacy direction flag,
  // then the stored choice.
  try {
    const q = new URLSearchParams(window.location.search);
    const asked = [q.get('vlt-locale'), q.get('lang')].find((c) => c && known(c));
    if (asked) store.set(KEY, asked);
  } catch {
    /* a query that does not parse asks for nothing */
  }
  if (isNative() && !store.get(KEY) && !store.get('vlt:locale-auto')) {
    store.set('vlt:locale-auto', '1');
    const c = deviceLocale();
    if (c !== 'en') store.set(KEY, c);
  }
  const legacyDir = store.get('qo_dir');
  if (legacyDir != null) {
    if (legacyDir === 'rtl' && !store.get(KEY)) store.set(KEY, 'ar');
    store.del('qo_dir');
  }
  const chosen = store.get(KEY);
  if (chosen && chosen !== 'en' && known(chosen)) {
    locale = chosen;
    applyDocument(chosen);
    const cached = langOf(chosen) ? cachedTable(chosen) : null;
    if (cached) {
      merge(chosen, cached);
      load(chosen, true);
      revision++;
    } else if (!englishLike(chosen)) {
      ready = false;
      load(chosen).then(() => {
        if (locale !== chosen) return;
        markReady();
        notify();
      });
    } else revision++;
  }
})();
