// Market lists for the pickers: categories of a market record, the category
// tabs present in a list, search and sub-sorts, the ranking of the markets
// that matter to the user first, and one picker row as escaped HTML.
import { isPre } from './markets.js';

export const CAT_ORDER = Object.freeze(['crypto', 'forex', 'metal', 'stocks', 'commodities', 'premarket', 'cfd', 'index']);
export const SUBS = Object.freeze([
  Object.freeze({ id: 'volume', key: 'market.sub.topVolume' }),
  Object.freeze({ id: 'gainers', key: 'market.sub.gainers' }),
  Object.freeze({ id: 'losers', key: 'market.sub.losers' }),
  Object.freeze({ id: 'new', key: 'market.sub.newListing' }),
]);
const ALIAS = {
  forex: 'forex', fx: 'forex', cfd: 'cfd', cfds: 'cfd', commodity: 'commodities', commodities: 'commodities',
  metal: 'metal', metals: 'metal', stock: 'stocks', stocks: 'stocks', equity: 'stocks', equities: 'stocks',
  index: 'index', indices: 'index', '': 'crypto', crypto: 'crypto', perp: 'crypto', perps: 'crypto', perpetual: 'crypto', futures: 'crypto',
};
const num = (v) => (v != null && v !== '' && Number.isFinite(Number(v)) ? Number(v) : 0);
const squash = (s) => String(s == null ? '' : s).toLowerCase().replace(/[^\p{L}\p{N}]/gu, '');
const ESC = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
export const esc = (s) => String(s == null ? '' : s).replace(/[&<>"']/g, (c) => ESC[c]);
const timeOf = (v) => {
  if (v == null || v === '') return 0;
  const n = Number(v);
  if (Number.isFinite(n)) return n < 1e12 ? n * 1000 : n;
  const t = Date.parse(String(v));
  return Number.isFinite(t) ? t : 0;
};

export function createMkList(env = {}) {
  const t = (key) => {
    try {
      const s = env.t ? env.t(key) : key;
      return s == null ? key : s;
    } catch {
      return key;
    }
  };
  const L = {};
  L.isPre = (m) => !!m && (m._pre === true || m.pre_market === true || m.premarket === true || isPre({ category: m.category }));
  L.catGroup = (m) => {
    if (!m) return 'other';
    if (m._src === 'spot' || (m._src == null && m._perp === false)) return 'spot';
    const c = String(m.category == null ? '' : m.category).trim().toLowerCase();
    return Object.prototype.hasOwnProperty.call(ALIAS, c) ? ALIAS[c] : c;
  };
  L.pickCat = (m) => (m && L.isPre(m) ? 'premarket' : L.catGroup(m));
  L.SUBS = SUBS;
  L.subLabel = (sub) => {
    const s = SUBS.find((x) => x.id === sub);
    return s ? t(s.key) : String(sub == null ? '' : sub);
  };
  L.catLabel = (cat) => {
    if (cat === 'fav') return t('common.favorites');
    if (cat === 'all') return t('common.all');
    if (CAT_ORDER.includes(cat)) return t('market.cat.' + cat);
    const s = String(cat == null ? '' : cat);
    return s.charAt(0).toUpperCase() + s.slice(1);
  };
  const chg = (m) => num(m.change_24h_pct != null ? m.change_24h_pct : m.change_24h);
  L.applySub = (list, sub) => {
    const a = (Array.isArray(list) ? list : []).filter(Boolean);
    if (sub === 'new') return a.filter((m) => m.isNew).sort((x, y) => timeOf(y.created_at) - timeOf(x.created_at));
    if (sub === 'gainers') return a.sort((x, y) => chg(y) - chg(x));
    if (sub === 'losers') return a.sort((x, y) => chg(x) - chg(y));
    return a.sort((x, y) => num(y.volume_24h) - num(x.volume_24h));
  };
  L.pickCats = (markets) => {
    const present = new Set();
    const others = [];
    for (const m of Array.isArray(markets) ? markets : []) {
      const c = L.pickCat(m);
      if (present.has(c)) continue;
      present.add(c);
      if (!CAT_ORDER.includes(c) && c !== 'spot' && c !== 'other' && c) others.push(c);
    }
    return ['fav', 'all', ...CAT_ORDER.filter((c) => present.has(c)), ...others];
  };
  L.query = (markets, o = {}) => {
    const list = (Array.isArray(markets) ? markets : []).filter(Boolean);
    const q = String(o.q == null ? '' : o.q).trim().toLowerCase();
    let out;
    if (q) {
      const sq = squash(q);
      out = list.filter((m) => {
        const pair = squash(String(m.base || '') + String(m.display_quote || m.quote || ''));
        return (sq && pair.includes(sq)) || String(m.name || '').toLowerCase().includes(q) || String(m.base || '').toLowerCase().includes(q);
      });
    } else if (!o.cat || o.cat === 'all') out = list.slice();
    else if (o.cat === 'fav') {
      const fav = typeof o.isFav === 'function' ? o.isFav : (m) => !!m.favorite;
      out = list.filter((m) => {
        try {
          return fav(m);
        } catch {
          return false;
        }
      });
    } else out = list.filter((m) => L.pickCat(m) === o.cat);
    return L.applySub(out, o.sub || 'volume');
  };
  const test = (f, m, dflt) => {
    try {
      if (typeof f === 'function') return f(m);
      if (f instanceof Set) return f.has(m.id) || f.has(m._rid);
    } catch {
      return dflt;
    }
    return dflt;
  };
  L.rank = (markets, o = {}) => {
    const vol = (m) => num(typeof o.vol === 'function' ? test(o.vol, m, 0) : m.volume_24h);
    const seen = new Set();
    const list = [];
    for (const m of Array.isArray(markets) ? markets : []) {
      if (!m || seen.has(m) || test(o.skip, m, false)) continue;
      seen.add(m);
      list.push(m);
    }
    const notional = (m) => num(test(o.notional, m, 0));
    const held = list.filter((m) => notional(m) > 0).sort((a, b) => notional(b) - notional(a));
    const rest = list.filter((m) => !(notional(m) > 0));
    const ordered = rest.filter((m) => !!test(o.ordered, m, false)).sort((a, b) => vol(b) - vol(a));
    const others = rest.filter((m) => !test(o.ordered, m, false)).sort((a, b) => vol(b) - vol(a));
    return [...held, ...ordered, ...others];
  };
  L.pct = (v) => {
    const n = num(v);
    return (n >= 0 ? '+' : '') + n.toFixed(2) + '%';
  };
  // o: {fav (bool), price (text), sub (text), active (bool)}
  L.rowHtml = (m, o = {}) => {
    if (!m) return '';
    const c = chg(m);
    const name = m.name || (String(m.base || '') + '/' + String(m.display_quote || m.quote || ''));
    const price = o.price != null ? o.price : m.last != null ? String(m.last) : '';
    const sub = o.sub != null ? o.sub : L.catLabel(L.pickCat(m));
    return '<div class="mk-row' + (o.active ? ' on' : '') + '" data-id="' + esc(m.id) + '">'
      + '<span class="mk-star' + (o.fav ? ' on' : '') + '">' + (o.fav ? '★' : '☆') + '</span>'
      + '<span class="mk-name"><b>' + esc(name) + '</b><small>' + esc(sub) + '</small></span>'
      + '<span class="mk-px">' + esc(price) + '</span>'
      + '<span class="mk-chg ' + (c > 0 ? 'up' : c < 0 ? 'dn' : '') + '">' + esc(L.pct(c)) + '</span></div>';
  };
  return L;
}
