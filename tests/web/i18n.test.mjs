import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closePage, run } from './lib/page.mjs';

const MODULES = ['05-i18n-fmt.js', '05-i18n.js'];
const plain = (v) => JSON.parse(JSON.stringify(v));
const flush = async (n = 6) => {
  for (let i = 0; i < n; i++) await new Promise((r) => setTimeout(r, 1));
};

// A page with the text modules; `files` answers /locales/<code>.json.
function page({ url, storage = {}, languages, native = false, files = {}, modules = MODULES, before } = {}) {
  const fetched = [];
  const w = openPage({
    url,
    modules,
    before(win) {
      for (const [k, v] of Object.entries(storage)) win.localStorage.setItem(k, v);
      if (languages) Object.defineProperty(win.navigator, 'languages', { value: languages, configurable: true });
      if (native) win.Capacitor = { isNativePlatform: () => true };
      win.fetch = async (u, init = {}) => {
        fetched.push([String(u), init.method || 'GET']);
        const m = /\/locales\/([\w-]+)\.json$/.exec(String(u));
        const body = m && files[m[1]];
        if (body === undefined) return { ok: false, status: 404, json: async () => null };
        if (body instanceof Promise) await body;
        return { ok: true, status: 200, json: async () => (body instanceof Promise ? await body : body) };
      };
      if (before) before(win);
    },
  });
  return { w, fetched };
}
const pages = [];
const open = (opts) => {
  const p = page(opts);
  pages.push(p.w);
  return p;
};
after(async () => {
  for (const w of pages) await closePage(w);
});

describe('lookup', () => {
  test('current language, then English, then the fallback, then the key', () => {
    const { w } = open();
    run(w, 'VLT_I18N.addLocale("ru", { "only.ru": "только", "action.switch": "Переключить" }); VLT_I18N.setLocale("ru")');
    const rows = [
      ['t("action.switch")', 'Переключить'],
      ['t("action.notNow")', 'Not now'],
      ['t("no.such", {}, "Fallback")', 'Fallback'],
      ['t("no.such", "As second argument")', 'As second argument'],
      ['t("no.such")', 'no.such'],
      ['VLT_I18N.t("only.ru")', 'только'],
    ];
    for (const [expr, want] of rows) assert.equal(run(w, expr), want, expr);
  });

  test('the global t is left alone when the page already has one', () => {
    const { w } = open({ before: (win) => { win.t = () => 'theirs'; } });
    assert.equal(run(w, 't("action.switch")'), 'theirs');
    assert.equal(run(w, 'VLT_I18N.t("action.switch")'), 'Switch');
  });

  test('placeholders, missing parameters and right-to-left isolates', () => {
    const { w } = open();
    run(w, 'VLT_I18N.addLocale("ar", { "shell.langSuggest": "استخدم Veltra بـ {name}؟" }); VLT_I18N.addLocale("fa", {})');
    assert.equal(run(w, 't("shell.langSuggest", { name: "Русский" })'), 'Use Veltra in Русский?');
    assert.equal(run(w, 't("shell.langSuggest")'), 'Use Veltra in {name}?');
    assert.equal(run(w, 't("shell.langSuggest", { other: 1 })'), 'Use Veltra in {name}?');
    assert.equal(run(w, 't("error.waitMinutes", { n: 0 })'), '0 min', 'zero is a value');
    run(w, 'VLT_I18N.setLocale("ar")');
    assert.equal(run(w, 't("shell.langSuggest", { name: "English" })'), 'استخدم Veltra بـ \u2068English\u2069؟');
    run(w, 'VLT_I18N.setLocale("fa")');
    assert.equal(run(w, 't("error.waitMinutes", { n: 5 })'), '\u20685\u2069 min', 'English fallback text, still isolated');
    run(w, 'VLT_I18N.addLocale("fa", { "code.leverage_exceeds_limit": "حداکثر اهرم در اینجا {max}x است." })');
    assert.equal(run(w, 't("code.leverage_exceeds_limit", { max: 20 })'), 'حداکثر اهرم در اینجا \u206820x\u2069 است.', 'the x inside the isolate: never "x20"');
    run(w, 'VLT_I18N.setLocale("en")');
    assert.equal(run(w, 't("error.waitMinutes", { n: 5 })'), '5 min');
  });

  test('plural entries follow the language rules', () => {
    const { w } = open();
    run(w, `VLT_I18N.addLocale("ru", { "x.days": { one: "{count} день", other: "{count} дней" } });
            VLT_I18N.DICT.en["x.days"] = { one: "{count} day", other: "{count} days" };`);
    const en = [[1, '1 day'], [0, '0 days'], [2, '2 days'], [21, '21 days']];
    for (const [n, want] of en) assert.equal(run(w, `t("x.days", { count: ${n} })`), want, 'en ' + n);
    run(w, 'VLT_I18N.setLocale("ru")');
    const ru = [[1, '1 день'], [21, '21 день'], [31, '31 день'], [5, '5 дней'], [2, '2 дней'], [11, '11 дней']];
    for (const [n, want] of ru) assert.equal(run(w, `t("x.days", { count: ${n} })`), want, 'ru ' + n);
    assert.equal(run(w, 't("x.days")'), '{count} дней', 'no count: the other form');
  });

  test('pseudo-languages', () => {
    const { w } = open();
    run(w, 'VLT_I18N.setLocale("en-XA")');
    assert.equal(run(w, 't("shell.langSuggest", { name: "Xy" })'), '\u27E6Úsé Véltrá íñ Xy?\u27E7');
    assert.equal(run(w, 'document.documentElement.dir'), 'ltr');
    run(w, 'VLT_I18N.setLocale("en-XB")');
    assert.equal(run(w, 't("action.close")'), '\u2066\u27E6Çlósé\u27E7\u2069');
    assert.equal(run(w, 'document.documentElement.dir'), 'rtl');
    assert.equal(run(w, 'VLT_I18N.isRTL()'), true);
  });
});

describe('markup', () => {
  test('html escapes the text and string parameters; only marked markup passes', () => {
    const { w } = open();
    run(w, 'VLT_I18N.DICT.en["x.hello"] = "Hi <b>{who}</b> & {extra}"');
    const rows = [
      ['VLT_I18N.html("x.hello", { who: "<img src=x onerror=alert(1)>", extra: "\\"q\\" \'s\'" })', 'Hi &lt;b&gt;&lt;img src=x onerror=alert(1)&gt;&lt;/b&gt; &amp; &quot;q&quot; &#39;s&#39;'],
      ['VLT_I18N.html("x.hello", { who: VLT_I18N.markup("<i>Ann</i>"), extra: 3 })', 'Hi &lt;b&gt;<i>Ann</i>&lt;/b&gt; &amp; 3'],
      ['VLT_I18N.html("x.hello", {})', 'Hi &lt;b&gt;{who}&lt;/b&gt; &amp; {extra}'],
    ];
    for (const [expr, want] of rows) assert.equal(run(w, expr), want, expr);
  });

  test('rich replaces numbered markers with the given tags', () => {
    const { w } = open();
    run(w, `Object.assign(VLT_I18N.DICT.en, {
      "x.terms": "Read the <0>terms & rules</0><1/>then <2>accept</2>.",
      "x.nested": "<0>a <1>b</1> c</0>",
      "x.evil": "<0><script>x</script></0>"
    })`);
    const rows = [
      ['VLT_I18N.rich("x.terms", ["<a href=\\"/t\\">", "<br>", "<strong class=\\"k\\">"])', 'Read the <a href="/t">terms &amp; rules</a><br>then <strong class="k">accept</strong>.'],
      ['VLT_I18N.rich("x.terms", ["<a>"])', 'Read the <a>terms &amp; rules</a>then accept.'],
      ['VLT_I18N.rich("x.nested", ["<p>", "<em>"])', '<p>a <em>b</em> c</p>'],
      ['VLT_I18N.rich("x.evil", ["<b>"])', '<b>&lt;script&gt;x&lt;/script&gt;</b>'],
    ];
    for (const [expr, want] of rows) assert.equal(run(w, expr), want, expr);
  });

  test('document marks: text, rebuilt markup with its own elements, attributes', () => {
    const { w } = open({});
    run(w, `Object.assign(VLT_I18N.DICT.en, { "x.title": "Markets", "x.rich": "Go to <0>the <1>new</1> page</0> now<2/>", "x.tip": "Search" });
      document.body.innerHTML = '<h1 data-i18n="x.title">old</h1><h2 data-i18n="x.none">kept</h2>' +
        '<p data-i18n-html="x.rich"><a href="/p" id="l"></a><b id="n"></b><br id="r"></p>' +
        '<input data-i18n-attr="placeholder:x.tip; title:x.none">';
      window.__a = document.getElementById('l');
      VLT_I18N.apply(document);`);
    assert.equal(run(w, 'document.querySelector("h1").textContent'), 'Markets');
    assert.equal(run(w, 'document.querySelector("h2").textContent'), 'kept');
    assert.equal(run(w, 'document.querySelector("p").innerHTML'), 'Go to <a href="/p" id="l">the <b id="n">new</b> page</a> now<br id="r">');
    assert.equal(run(w, 'document.getElementById("l") === __a'), true, 'the same element is reused');
    // A later language change rebuilds it again from the same elements.
    run(w, 'VLT_I18N.addLocale("ru", { "x.rich": "Откройте <0><1>новую</1> страницу</0><2/>" }); VLT_I18N.switchTo("ru")');
    assert.equal(run(w, 'document.querySelector("p").innerHTML'), 'Откройте <a href="/p" id="l"><b id="n">новую</b> страницу</a><br id="r">');
    run(w, 'VLT_I18N.switchTo("en")');
    assert.equal(run(w, 'document.querySelector("p").innerHTML'), 'Go to <a href="/p" id="l">the <b id="n">new</b> page</a> now<br id="r">');
    assert.equal(run(w, 'document.querySelector("input").placeholder'), 'Search');
    assert.equal(run(w, 'document.querySelector("input").title'), 'x.none');
  });
});

describe('language at start', () => {
  const rows = [
    { name: 'nothing stored: English', want: 'en' },
    { name: 'a stored language', storage: { 'vlt:locale': 'tr' }, want: 'tr', dir: 'ltr' },
    { name: 'the query wins and is stored', url: 'vlt://localhost/index.html?vlt-locale=fa', storage: { 'vlt:locale': 'tr' }, want: 'fa', dir: 'rtl' },
    { name: 'lang query', url: 'vlt://localhost/index.html?lang=ru', want: 'ru' },
    { name: 'an unknown query is ignored', url: 'vlt://localhost/index.html?lang=de', storage: { 'vlt:locale': 'tr' }, want: 'tr' },
    { name: 'an unknown vlt-locale leaves a known lang', url: 'vlt://localhost/index.html?vlt-locale=de&lang=ru', want: 'ru' },
    { name: 'native first run takes the system language', native: true, languages: ['de-DE', 'zh-CN', 'en'], want: 'zh-Hans', auto: '1' },
    { name: 'native first run, zh-TW is not Simplified Chinese', native: true, languages: ['zh-TW', 'ru-RU'], want: 'ru', auto: '1' },
    { name: 'native first run, ZH-HANS any case', native: true, languages: ['ZH-HANS-CN'], want: 'zh-Hans', auto: '1' },
    { name: 'native first run in English stores nothing', native: true, languages: ['en-GB', 'fa'], want: 'en', auto: '1', stored: null },
    { name: 'native later runs keep the choice', native: true, languages: ['ar'], storage: { 'vlt:locale-auto': '1' }, want: 'en', stored: null },
    { name: 'a plain page never picks by itself', languages: ['ar'], want: 'en', auto: null },
    { name: 'shell pages are Pro pages: Spanish is picked', native: true, languages: ['es-MX'], want: 'es', auto: '1' },
    { name: 'legacy rtl direction selects Arabic once', storage: { qo_dir: 'rtl' }, want: 'ar', dir: 'rtl', qoDir: null },
    { name: 'legacy direction with a choice', storage: { qo_dir: 'rtl', 'vlt:locale': 'ru' }, want: 'ru', qoDir: null },
  ];
  for (const r of rows) {
    test(r.name, () => {
      const { w } = open({ url: r.url, storage: r.storage, languages: r.languages, native: r.native, files: { [r.want]: {} } });
      assert.equal(run(w, 'VLT_I18N.locale'), r.want);
      if (r.want !== 'en') assert.equal(run(w, 'localStorage.getItem("vlt:locale")'), r.want);
      if ('stored' in r) assert.equal(run(w, 'localStorage.getItem("vlt:locale")'), r.stored);
      if ('auto' in r) assert.equal(run(w, 'localStorage.getItem("vlt:locale-auto")'), r.auto);
      if ('qoDir' in r) assert.equal(run(w, 'localStorage.getItem("qo_dir")'), r.qoDir);
      if (r.want !== 'en') {
        assert.equal(run(w, 'document.documentElement.lang'), r.want);
        assert.equal(run(w, 'document.documentElement.dir'), r.dir || 'ltr');
      }
    });
  }

  test('a cached locale file is used at once and read again', async () => {
    const { w, fetched } = open({ storage: { 'vlt:locale': 'ru', 'vlt:locale-dict:ru': JSON.stringify({ 'action.switch': 'кэш' }) }, files: { ru: { 'action.switch': 'свежий' } } });
    assert.equal(run(w, 'VLT_I18N.ready'), true);
    assert.equal(run(w, 't("action.switch")'), 'кэш');
    await flush();
    assert.deepEqual(fetched, [['/locales/ru.json', 'GET']]);
    assert.equal(run(w, 't("action.switch")'), 'свежий');
    assert.equal(JSON.parse(run(w, 'localStorage.getItem("vlt:locale-dict:ru")'))['action.switch'], 'свежий');
  });

  test('without a cache the texts wait for the file, then listeners hear of it', async () => {
    const { w } = open({ storage: { 'vlt:locale': 'ar' }, files: { ar: { 'action.notNow': 'ليس الآن' } } });
    run(w, 'window.__log = []; VLT_I18N.whenReady(() => __log.push("ready:" + t("action.notNow"))); VLT_I18N.onChange((c) => __log.push("change:" + c));');
    assert.equal(run(w, 'VLT_I18N.ready'), false);
    assert.equal(run(w, 'document.documentElement.dir'), 'rtl');
    assert.equal(run(w, 'document.head.querySelectorAll("link[data-vlt-font]").length'), 1);
    assert.equal(run(w, 'document.head.querySelector("link[data-vlt-font]").getAttribute("href")'), '/fonts/noto-sans-arabic.css');
    await flush();
    assert.equal(run(w, 'VLT_I18N.ready'), true);
    assert.deepEqual(plain(run(w, '__log')), ['ready:ليس الآن', 'change:ar']);
  });

  test('a locale file that fails leaves English and the choice', async () => {
    const { w } = open({ storage: { 'vlt:locale': 'tr' } });
    await flush();
    assert.equal(run(w, 'VLT_I18N.ready'), true);
    assert.equal(run(w, 't("action.switch")'), 'Switch');
    assert.equal(run(w, 'localStorage.getItem("vlt:locale")'), 'tr');
  });
});

describe('switching and the picker', () => {
  test('unknown codes are refused; switching applies marks and fonts once', async () => {
    const { w, fetched } = open({ files: { fa: { 'action.close': 'بستن' } } });
    assert.equal(run(w, 'VLT_I18N.setLocale("de")'), false);
    assert.equal(run(w, 'localStorage.getItem("vlt:locale")'), null);
    run(w, 'document.body.innerHTML = \'<span data-i18n="action.close">Close</span>\'');
    assert.equal(run(w, 'VLT_I18N.switchTo("fa")'), true);
    await flush();
    assert.equal(run(w, 'document.querySelector("span").textContent'), 'بستن');
    run(w, 'VLT_I18N.switchTo("en"); VLT_I18N.switchTo("fa")');
    assert.equal(run(w, 'document.head.querySelectorAll("link[data-vlt-font]").length'), 1);
    assert.equal(fetched.length, 1, 'a loaded table is not fetched again');
    assert.equal(run(w, 'document.querySelector("span").textContent'), 'بستن');
  });

  const pickerRows = [
    ['vlt://localhost/index.html', null, true],
    ['https://veltra.ee/markets', null, false],
    ['https://veltra.ee/pro/trade', null, true],
    ['https://veltra.ee/pro', null, true],
    ['https://veltra.ee/promo', null, false],
    ['https://veltra.ee/markets', 'pt', 'pt only'],
  ];
  for (const [url, stored, want] of pickerRows) {
    test(`picker languages on ${url}${stored ? ' with ' + stored : ''}`, () => {
      const { w } = open({ url, storage: stored ? { 'vlt:locale': stored } : {}, files: { pt: {} } });
      const codes = plain(run(w, 'VLT_I18N.locales().map((l) => l.code)'));
      const base = ['en', 'zh-Hans', 'ru', 'tr', 'fa', 'ar'];
      if (want === true) assert.deepEqual(codes, [...base, 'es', 'pt']);
      else if (want === false) assert.deepEqual(codes, base);
      else assert.deepEqual(codes, [...base, 'pt']);
      assert.deepEqual(plain(run(w, 'VLT_I18N.locales().filter((l) => l.rtl).map((l) => l.code)')), ['fa', 'ar']);
    });
  }

  test('the picker switches, closes on Escape and on a second open', () => {
    const { w } = open({ files: {} });
    run(w, 'document.body.innerHTML = \'<button id="g">lang</button>\'; window.__g = document.getElementById("g"); VLT_I18N.openPicker(__g)');
    assert.equal(run(w, 'document.querySelectorAll(".vlt-langpick [role=menuitemradio]").length'), 8);
    assert.equal(run(w, 'document.querySelector(".vlt-langpick [aria-checked=true]").dataset.code'), 'en');
    run(w, 'VLT_I18N.openPicker(__g)');
    assert.equal(run(w, 'document.querySelector(".vlt-langpick")'), null);
    run(w, 'VLT_I18N.openPicker(__g); document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }))');
    assert.equal(run(w, 'document.querySelector(".vlt-langpick")'), null);
    assert.equal(run(w, 'document.activeElement === __g'), true);
    run(w, 'VLT_I18N.openPicker(__g); document.querySelector(".vlt-langpick [data-code=tr]").click()');
    assert.equal(run(w, 'VLT_I18N.locale'), 'tr');
    assert.equal(run(w, 'document.querySelector(".vlt-langpick")'), null);
  });

  test('the suggestion asks once, after the file is known to exist', async () => {
    const { w, fetched } = open({ languages: ['tr-TR', 'en'], files: { tr: { 'action.switch': 'Değiştir' } } });
    assert.equal(run(w, 'VLT_I18N.suggestion()'), 'tr');
    assert.equal(await run(w, 'VLT_I18N.showSuggestion()'), true);
    assert.deepEqual(fetched[0], ['/locales/tr.json', 'HEAD']);
    assert.equal(run(w, 'document.querySelector(".vlt-langsuggest span").textContent'), 'Use Veltra in Türkçe?');
    run(w, 'document.querySelectorAll(".vlt-langsuggest button")[0].click()');
    assert.equal(run(w, 'localStorage.getItem("vlt:locale-suggest")'), '1');
    assert.equal(run(w, 'VLT_I18N.locale'), 'tr');
    assert.equal(run(w, 'VLT_I18N.suggestion()'), null);
    const none = open({ languages: ['fa'], files: {} });
    assert.equal(await run(none.w, 'VLT_I18N.showSuggestion()'), false, 'no file, no question');
    assert.equal(run(none.w, 'document.querySelector(".vlt-langsuggest")'), null);
  });
});

describe('digits and case', () => {
  test('asciiDigits', () => {
    const { w } = open();
    const rows = [['۱۲۳٫۴۵', '123.45'], ['١٬٢٣٤٫٥', '1234.5'], ['12.5', '12.5'], ['۰٠9', '009'], ['', '']];
    for (const [text, want] of rows) assert.equal(run(w, `VLT_I18N.asciiDigits(${JSON.stringify(text)})`), want, text);
  });

  test('Persian digits typed into a price field become ASCII with the caret kept', () => {
    const { w } = open();
    run(w, `document.body.innerHTML = '<input id="p" inputmode="decimal"><input id="n" type="text">';
      const p = document.getElementById('p'); p.value = '۱۲٬۳۴۵٫۶|'.replace('|', '');
      p.setSelectionRange(4, 4);
      p.dispatchEvent(new Event('input', { bubbles: true }));
      const n = document.getElementById('n'); n.value = '۱۲'; n.dispatchEvent(new Event('input', { bubbles: true }));`);
    assert.equal(run(w, 'document.getElementById("p").value'), '12345.6');
    assert.equal(run(w, 'document.getElementById("p").selectionStart'), 3, 'after "123": the separator is gone');
    assert.equal(run(w, 'document.getElementById("n").value'), '۱۲', 'plain text fields are left alone');
  });

  test('upper case follows the language', () => {
    const { w } = open({ files: { tr: {} } });
    assert.equal(run(w, 'VLT_I18N.upper("limit")'), 'LIMIT');
    run(w, 'VLT_I18N.addLocale("tr", {}); VLT_I18N.setLocale("tr")');
    assert.equal(run(w, 'VLT_I18N.upper("limit")'), 'LİMİT');
  });
});
