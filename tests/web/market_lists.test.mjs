// Market lists and market warnings: categories, tabs, search and sub-sorts,
// ranking; warnings cleaned entry by entry, cached, looked up per market,
// currency and network, and drawn as notes, badges and "delayed" marks with
// every text as text; refreshes one at a time, a bad answer keeping the set.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Window } from 'happy-dom';
import { createMkList } from '../../web/lib/internal/mklist.js';
import * as MW from '../../web/lib/internal/mktwarn.js';
import { openPage, closePage, run } from './lib/page.mjs';

const L = createMkList({ t: (k) => '«' + k + '»' });
const fut = (o) => ({ _src: 'futures', _perp: true, category: 'Perp', ...o });

test('market categories and pre-markets', () => {
  const rows = [
    [{ _src: 'spot', category: 'Spot' }, 'spot', 'spot'],
    [fut({ category: 'perpetual' }), 'crypto', 'crypto'],
    [fut({ category: '' }), 'crypto', 'crypto'],
    [fut({ category: 'FX' }), 'forex', 'forex'],
    [fut({ category: 'CFDs' }), 'cfd', 'cfd'],
    [fut({ category: 'Commodity' }), 'commodities', 'commodities'],
    [fut({ category: 'metals' }), 'metal', 'metal'],
    [fut({ category: 'Equities' }), 'stocks', 'stocks'],
    [fut({ category: 'indices' }), 'index', 'index'],
    [fut({ category: 'futures' }), 'crypto', 'crypto'],
    [fut({ category: 'Bonds' }), 'bonds', 'bonds'],
    [fut({ category: 'pre-launch' }), 'pre-launch', 'premarket'],
    [fut({ category: 'pre market' }), 'pre market', 'premarket'],
    [fut({ category: 'pre_trading' }), 'pre_trading', 'premarket'],
    [fut({ category: 'prelaunch' }), 'prelaunch', 'premarket'],
    [fut({ category: 'pre-sale' }), 'pre-sale', 'pre-sale'],
    [fut({ category: 'Perp', _pre: true }), 'crypto', 'premarket'],
    [null, 'other', 'other'],
  ];
  for (const [m, group, cat] of rows) assert.deepEqual([L.catGroup(m), L.pickCat(m)], [group, cat], JSON.stringify(m));
  assert.deepEqual(L.pickCats([fut({ category: 'index' }), { _src: 'spot' }, fut({ category: 'Bonds' }), fut({ category: 'fx' }), fut({}), fut({ category: 'Bonds' })]),
    ['fav', 'all', 'crypto', 'forex', 'index', 'bonds']);
  assert.deepEqual([L.catLabel('fav'), L.catLabel('all'), L.catLabel('metal'), L.catLabel('bonds')], ['«common.favorites»', '«common.all»', '«market.cat.metal»', 'Bonds']);
  assert.deepEqual(L.SUBS.map((s) => L.subLabel(s.id)), ['«market.sub.topVolume»', '«market.sub.gainers»', '«market.sub.losers»', '«market.sub.newListing»']);
  assert.deepEqual([L.pct(1.234), L.pct(0), L.pct(-0.5), L.pct(null)], ['+1.23%', '+0.00%', '-0.50%', '+0.00%']);
});

test('search, category filters, sub-sorts and ranking', () => {
  const ms = [
    fut({ id: 'btcusdt-perp', base: 'BTC', quote: 'USDT', name: 'Bitcoin', volume_24h: 900, change_24h_pct: 2, favorite: true, isNew: false, created_at: '2024-01-01T00:00:00Z' }),
    fut({ id: 'ethusdt-perp', base: 'ETH', quote: 'USDT', name: 'Ether', volume_24h: 500, change_24h_pct: -3, isNew: true, created_at: '2026-05-01T00:00:00Z' }),
    fut({ id: 'eurusd-perp', base: 'EUR', quote: 'USD', display_quote: 'USD', category: 'fx', name: 'Euro', volume_24h: 100, change_24h_pct: 0.5, isNew: true, created_at: 1767225600 }),
    { _src: 'spot', id: 'btcusdt', base: 'BTC', quote: 'USDT', name: 'BTC/USDT', volume_24h: null, change_24h_pct: null },
  ];
  const ids = (a) => a.map((m) => m.id);
  assert.deepEqual(ids(L.query(ms, { q: 'btc/usdt' })), ['btcusdt-perp', 'btcusdt']);
  assert.deepEqual(ids(L.query(ms, { q: '  BitCoin ' })), ['btcusdt-perp']);
  assert.deepEqual(ids(L.query(ms, { q: 'eur-usd' })), ['eurusd-perp']);
  assert.deepEqual(ids(L.query(ms, { q: 'zzz' })), []);
  assert.deepEqual(ids(L.query(ms, {})), ['btcusdt-perp', 'ethusdt-perp', 'eurusd-perp', 'btcusdt'], 'all, by volume, missing volume last');
  assert.deepEqual(ids(L.query(ms, { cat: 'fav' })), ['btcusdt-perp']);
  assert.deepEqual(ids(L.query(ms, { cat: 'fav', isFav: (m) => m.base === 'EUR' })), ['eurusd-perp']);
  assert.deepEqual(ids(L.query(ms, { cat: 'forex' })), ['eurusd-perp']);
  assert.deepEqual(ids(L.query(ms, { cat: 'all', sub: 'gainers' })), ['btcusdt-perp', 'eurusd-perp', 'btcusdt', 'ethusdt-perp']);
  assert.deepEqual(ids(L.query(ms, { sub: 'losers' })), ['ethusdt-perp', 'btcusdt', 'eurusd-perp', 'btcusdt-perp']);
  assert.deepEqual(ids(L.query(ms, { sub: 'new' })), ['ethusdt-perp', 'eurusd-perp'], 'new only, newest first (seconds and ISO dates)');
  assert.equal(L.query(ms, {}).length, 4, 'the input list is not sorted in place');
  assert.equal(ms[0].id, 'btcusdt-perp');

  const ranked = L.rank([...ms, ms[1]], {
    skip: (m) => m._src === 'spot',
    notional: (m) => ({ 'ethusdt-perp': 50, 'eurusd-perp': 800 })[m.id] || 0,
    ordered: new Set(['btcusdt-perp']),
  });
  assert.deepEqual(ids(ranked), ['eurusd-perp', 'ethusdt-perp', 'btcusdt-perp'], 'positions by notional, then open orders, then volume; each once');
  assert.deepEqual(ids(L.rank(ms, { vol: (m) => -Number(m.volume_24h || 0) })), ['btcusdt', 'eurusd-perp', 'ethusdt-perp', 'btcusdt-perp']);
  assert.deepEqual(ids(L.rank(ms, { skip: () => { throw new Error('x'); } })).length, 4, 'a failing test skips nothing');

  const row = L.rowHtml({ ...ms[0], name: '<img src=x onerror=alert(1)>' }, { fav: true, price: '97,000.0' });
  assert.ok(!row.includes('<img'), 'names are escaped');
  assert.match(row, /&lt;img src=x onerror=alert\(1\)&gt;/);
  assert.match(row, /class="mk-chg up">\+2\.00%</);
});

// ---- warnings ----

const en = (title, line, extra = {}) => ({ en: { title, line, reasons: [], ...extra } });
const warn = (o) => ({ scope: 'futures_market', target: 'btcusdt-perp', level: 'caution', texts: en('Volatile', 'Prices move fast.'), ...o });

test('warnings are cleaned one by one', () => {
  const rows = [
    [warn({}), true],
    [warn({ scope: 'nft' }), false],
    [warn({ target: 'BTCUSDT-PERP' }), true],
    [warn({ target: '-btc' }), false],
    [warn({ target: 'a'.repeat(40) }), true],
    [warn({ target: 'a'.repeat(41) }), false],
    [warn({ level: 'severe' }), false],
    [warn({ texts: en('<b>Hot</b>', 'Line') }), false],
    [warn({ texts: en('Hot', 'a > b') }), false],
    [warn({ texts: en('Hot', 'bell\u0007') }), false],
    [warn({ texts: en('x'.repeat(41), 'Line') }), false],
    [warn({ texts: { tr: { title: 'Sıcak', line: 'Satır', reasons: [] } } }), false],
    [warn({ codes: ['network_issues', 'delist_soon'] }), true],
    [warn({ codes: ['Bad-Code'] }), false],
    [warn({ codes: Array.from({ length: 13 }, (_, i) => 'c' + i) }), false],
    [warn({ texts: en('Hot', 'Line', { reasons: Array.from({ length: 11 }, () => 'r') }) }), false],
    [warn({ texts: en('Hot', 'Line', { note: 'n'.repeat(651) }) }), false],
    ['not an object', false],
  ];
  for (const [w, keep] of rows) assert.equal(MW.cleanWarning(w) !== null, keep, JSON.stringify(w).slice(0, 120));
  const c = MW.cleanWarning(warn({ target: ' BTCUSDT-PERP ', label: '', since: 'not a date', texts: { en: { title: '  Hot\n  market ', line: 'Line', reasons: ['a  b'] }, fa: { title: 'داغ', line: '' }, de: { title: 'x', line: 'y' } } }));
  assert.deepEqual(c, { scope: 'futures_market', target: 'btcusdt-perp', level: 'caution', label: 'BTCUSDT-PERP', codes: [], since: null, texts: { en: { title: 'Hot market', line: 'Line', reasons: ['a b'] } } });
  const set = MW.clean({ version: 7, warnings: [warn({}), { scope: 'x' }, warn({ target: 'ethusdt-perp' })] }, 5);
  assert.deepEqual([set.version, set.warnings.length, set.at], ['7', 2, 5], 'a bad warning never hides the others');
  assert.equal(MW.clean({ warnings: Array.from({ length: 400 }, () => warn({})) }).warnings.length, 300);
  assert.equal(MW.clean({ nope: 1 }), null);
  assert.equal(MW.clean(null), null);
});

function harness({ answers = [], cache, lang = 'en', currencies = [] } = {}) {
  const win = new Window({ url: 'https://veltra.ee/' });
  const mem = new Map(cache !== undefined ? [[MW.CACHE_KEY, cache]] : []);
  const h = {
    win, mem, calls: [], events: [], clock: 1000, timers: [], lang, currencies,
    storage: { getItem: (k) => (mem.has(k) ? mem.get(k) : null), setItem: (k, v) => mem.set(k, String(v)), removeItem: (k) => mem.delete(k) },
  };
  h.W = MW.createMktWarn({
    doc: win.document,
    storage: h.storage,
    fetch: async (url, init) => {
      h.calls.push([url, init.credentials]);
      const a = answers.shift();
      if (a instanceof Error) throw a;
      if (typeof a === 'function') return a();
      return { ok: a !== undefined && a !== 500, json: async () => a };
    },
    url: () => 'https://api.veltra.ee/api/v2/help/market-warnings',
    now: () => h.clock,
    setTimeout: (fn, ms) => { h.timers.push({ fn, at: h.clock + ms }); return h.timers.length; },
    clearTimeout: () => {},
    setInterval: () => 0,
    visible: () => true,
    lang: () => h.lang,
    t: (k, p) => (k === 'mktwarn.since' ? 'Since ' + p.date : { 'mktwarn.more': 'More', 'mktwarn.less': 'Less', 'mktwarn.delayed': 'Delayed' }[k] || k),
    emit: (name) => h.events.push(name),
    currencies: () => h.currencies,
  });
  return h;
}
const SET = {
  version: 'v1',
  warnings: [
    warn({ level: 'info', texts: { en: { title: 'Info', line: 'Heads up', reasons: ['Thin book'] } } }),
    warn({ level: 'high', since: '2026-03-05T10:00:00Z', texts: { en: { title: 'Delisting', line: 'Closes soon', reasons: ['Thin book', 'Low volume'], note: 'Close your positions.' }, fa: { title: 'حذف', line: 'به‌زودی بسته می‌شود', reasons: ['دفتر کم‌عمق'] } } }),
    { scope: 'currency', target: 'btc', level: 'caution', codes: ['network_issues'], texts: en('BTC network', 'Deposits are slow') },
    { scope: 'currency', target: 'eth', level: 'info', codes: [], texts: en('ETH news', 'Upgrade ahead') },
    { scope: 'spot_market', target: 'btcusdt', level: 'info', texts: en('Spot note', 'Spot only') },
  ],
};

test('lookups by market, currency and network, highest level first', () => {
  const h = harness({ cache: JSON.stringify(SET), currencies: [
    { id: 'eth', networks: [{ blockchain_key: 'eth-main' }] },
    { id: 'usdt', networks: [{ blockchain_key: 'eth-main', contract_address: '0xdac' }, { blockchain_key: 'trx' }] },
    { id: 'trx', networks: [{ blockchain_key: 'trx' }] },
    { id: 'btc', networks: [{ blockchain_key: 'btc' }] },
  ] });
  h.W.start();
  assert.deepEqual(h.W.state(), { source: 'saved', version: 'v1', at: h.W.state().at, count: 5 });
  const titles = (list) => list.map((w) => w.texts.en.title);
  assert.deepEqual(titles(h.W.forMarket({ _src: 'futures', id: 'BTCUSDT-PERP', base: 'BTC' })), ['Delisting', 'BTC network', 'Info']);
  assert.deepEqual(titles(h.W.forMarket({ _src: 'spot', id: 'btcusdt', base: 'BTC' })), ['BTC network', 'Spot note']);
  assert.deepEqual(titles(h.W.forCurrency('ETH')), ['ETH news']);
  assert.deepEqual([h.W.nativeOf({ blockchain_key: 'ETH-MAIN' }), h.W.nativeOf('trx'), h.W.nativeOf('unknown')], ['eth', 'trx', 'unknown'], 'a token contract is not the native currency; the id that equals the key wins');
  assert.deepEqual(titles(h.W.forNetwork({ blockchain_key: 'btc' })), ['BTC network']);
  assert.deepEqual(titles(h.W.forNetwork({ blockchain_key: 'eth-main' })), [], 'only network issues count for a network');

  // A deposit network whose native currency has network issues is marked delayed.
  const mark = h.W.eta({ currency: 'usdt', network: { blockchain_key: 'btc' } }, '~10 min');
  assert.equal(mark.textContent, '~10 min · Delayed');
  assert.equal(h.W.eta({ currency: 'eth', network: { blockchain_key: 'eth-main' } }, '~2 min').textContent, '~2 min');
  assert.equal(h.W.eta({ currency: 'btc' }, '', { lead: 'Deposits' }).textContent, 'Deposits · Delayed');
  assert.equal(h.W.eta({ currency: 'btc' }, '').textContent, 'Delayed');
});

test('notes and badges: texts as text, language, more and less', () => {
  const evil = { ...SET, warnings: [...SET.warnings] };
  const h = harness({ cache: JSON.stringify(evil) });
  h.W.start();
  const market = { _src: 'futures', id: 'btcusdt-perp', base: 'BTC' };
  const note = h.W.notice({ market });
  h.win.document.body.appendChild(note);
  assert.equal(note.hidden, false);
  assert.ok(note.classList.contains('mw-high'));
  assert.equal(note.querySelector('.mw-head').textContent, 'Delisting Closes soonMore');
  note.querySelector('.mw-more').click();
  assert.deepEqual([...note.querySelectorAll('.mw-reasons li')].map((li) => li.textContent), ['Thin book', 'Low volume'], 'each reason once');
  assert.equal(note.querySelector('.mw-note').textContent, 'Close your positions.');
  assert.equal(note.querySelector('.mw-since').textContent, 'Since Mar 5, 2026');
  assert.equal(note.querySelector('.mw-more').textContent, 'Less');
  h.lang = 'fa';
  h.W._repaint();
  assert.equal(note.querySelector('.mw-title').textContent, 'حذف', 'the note follows the language');
  note.set({ currency: 'zzz' });
  assert.equal(note.hidden, true, 'no warning: hidden');
  note.set({ currency: 'eth' });
  assert.ok(note.classList.contains('mw-info') && !note.querySelector('.mw-body'), 'a new target closes the body');

  const badge = h.W.badge(market);
  assert.deepEqual([badge.textContent, badge.title, badge.getAttribute('aria-label'), badge.classList.contains('mw-high')], ['!', 'حذف', 'حذف', true]);
  assert.equal(h.W.badge({ _src: 'futures', id: 'none', base: 'NONE' }).textContent, '');
  assert.equal(note.querySelectorAll('script,img,b b').length, 0);
});

test('refresh: one at a time, skipped within 30 s, a bad answer keeps the set, changes are told once', async () => {
  const changed = { ...SET, version: 'v2', warnings: SET.warnings.slice(0, 2) };
  let release;
  const slow = () => new Promise((r) => { release = () => r({ ok: true, json: async () => changed }); });
  const h = harness({ answers: [slow, 500, { nope: true }, new Error('offline'), changed, { ...changed, version: 'v3' }], cache: '{broken' });
  const seen = [];
  h.W.onChange((s) => seen.push(s.version));
  h.W.start();
  assert.equal(h.mem.has(MW.CACHE_KEY), false, 'a cache that does not read is removed');
  assert.equal(h.W.state().source, 'none');
  h.timers.find((x) => x.at === 1000 + MW.FIRST_MS).fn();
  const again = h.W.refresh(true);
  assert.equal(h.calls.length, 1, 'one request at a time');
  release();
  assert.equal(await again, true);
  assert.deepEqual([h.W.state().source, h.W.state().version, h.W.state().count], ['fresh', 'v2', 2]);
  assert.deepEqual(h.calls[0], ['https://api.veltra.ee/api/v2/help/market-warnings', 'omit']);
  assert.equal(JSON.parse(h.mem.get(MW.CACHE_KEY)).version, 'v2', 'cached');
  assert.deepEqual(h.events, ['vlt:mktwarn']);

  h.clock += 1000;
  assert.equal(await h.W.refresh(false), false);
  assert.equal(h.calls.length, 1, 'an unforced refresh within 30 s is skipped');
  for (let i = 0; i < 3; i++) {
    h.clock += MW.SKIP_MS;
    assert.equal(await h.W.refresh(false), false);
  }
  assert.equal(h.calls.length, 4);
  assert.equal(h.W.state().version, 'v2', 'failed and malformed answers keep the set');
  assert.equal(await h.W.refresh(true), true);
  assert.deepEqual(seen, ['v2'], 'the same warnings again are not a change');
  assert.equal(await h.W.refresh(true), true);
  assert.deepEqual(seen, ['v2'], 'a new version with the same warnings is not a change either');
  assert.deepEqual(h.events, ['vlt:mktwarn']);
});

test('the data layer publishes VLT_MKLIST and VLT_MKTWARN', async () => {
  const win = openPage({ modules: ['00-config.js', '05-i18n.js', '70-mklist.js', '72-mktwarn.js'], before: (w) => { w.fetch = async () => ({ ok: false }); } });
  try {
    const out = run(win, `[typeof VLT_MKLIST.query, typeof VLT_MKTWARN.notice, VLT_MKTWARN.state().source, VLT_MKLIST.catLabel('metal')]`);
    assert.deepEqual([...out], ['function', 'function', 'none', 'Metals']);
  } finally {
    await closePage(win);
  }
});
