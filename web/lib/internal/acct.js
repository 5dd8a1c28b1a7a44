// Futures sub-accounts: the list, the chosen account and whether choosing
// is switched on, the account rows' figures and names, and the refusal of
// trading operations while a read-only copy account is chosen.

export const SEL_KEY = 'vlt:acct:sel';
const ID = /^AC[0-9a-f]{12}$/i;
export const validId = (id) => typeof id === 'string' && ID.test(id);

const fin = (v) => v !== null && v !== undefined && v !== '' && Number.isFinite(Number(v));

export function createAccounts(env) {
  const t = (key, params) => (env.t ? env.t(key, params) : key);
  const F = () => env.futures();
  const state = { supported: null, notOpen: false, rows: [], at: 0, sel: null, active: false };
  const subs = new Set();
  {
    const stored = env.store.get(SEL_KEY);
    state.sel = validId(stored) ? stored : null;
  }

  const tell = () => {
    const cur = current();
    for (const fn of [...subs]) { try { fn(cur); } catch { /* one subscriber must not stop the rest */ } }
  };
  const isMain = (r) => !!r && r.kind === 'main';
  const closed = (r) => !!r && String(r.status).toLowerCase() === 'closed';
  const row = (id) => state.rows.find((r) => r && r.account_id != null && String(r.account_id) === String(id)) || null;
  const main = () => state.rows.find(isMain) || null;
  const selected = () => (state.active ? state.sel : null);
  const chosen = () => state.sel;
  function current() {
    if (state.sel) return row(state.sel) || { account_id: state.sel, kind: 'sub', status: 'active', label: null };
    return main() || { kind: 'main', status: 'active', account_id: null };
  }
  const others = () => state.rows.filter((r) => r && !isMain(r) && !closed(r));

  function writeSel(id) {
    if (id) env.store.set(SEL_KEY, id); else env.store.del(SEL_KEY);
  }
  function deselectQuietly() {
    if (!state.sel) return false;
    state.sel = null;
    writeSel(null);
    if (state.active && env.reset) env.reset();
    return true;
  }

  const rowsOf = (a) => (Array.isArray(a) ? a : a && Array.isArray(a.accounts) ? a.accounts : []);
  async function list(status) {
    let a;
    try {
      a = await F().get('/accounts', status ? { query: { status } } : {});
    } catch (e) {
      if (e && e.status === 404) {
        state.supported = false;
        deselectQuietly();
        tell();
        const err = new Error(t('wallet.tradingAccountsAreNotAvailable'));
        err.unsupported = true;
        err.status = 404;
        err.cause = e;
        throw err;
      }
      throw e;
    }
    state.supported = true;
    state.rows = rowsOf(a);
    state.at = env.now();
    if (state.sel) {
      const r = row(state.sel);
      if (!r || closed(r)) deselectQuietly();
    }
    tell();
    return state.rows;
  }

  const notOpenOf = (e) => !!e && e.status === 403 && errCode(e) === 'accounts_not_open';
  async function create(label) {
    const body = {};
    const l = typeof label === 'string' ? label.trim() : '';
    if (l) body.label = l;
    try {
      const a = await F().post('/accounts', body);
      state.notOpen = false;
      return a;
    } catch (e) {
      if (notOpenOf(e)) state.notOpen = true;
      throw e;
    }
  }
  const rename = (id, label) => F().patch('/accounts/' + env.seg(id), { label: String(label == null ? '' : label).trim() });
  async function transfer({ from, to, amount, client_transfer_id } = {}) {
    const body = { from: from || 'main', to: to || 'main', amount: String(amount), currency: 'usdt', client_transfer_id };
    const once = () => F().post('/accounts/transfer', body);
    try {
      const I = env.intent && env.intent();
      const a = I && typeof I.send === 'function' ? await I.send(once) : await once();
      return a && typeof a === 'object' && a.transfer ? a.transfer : a;
    } catch (e) {
      if (notOpenOf(e)) state.notOpen = true;
      throw e;
    }
  }
  async function close(id, actionToken) {
    const a = await F().post('/accounts/' + env.seg(id) + '/close', { action_token: actionToken });
    return a && typeof a === 'object' && 'closed' in a ? a.closed : a;
  }
  async function readAccount(id) {
    const opts = { account: id || 'main' };
    const [account, positions] = await Promise.all([env.api().futuresAccount(opts), env.api().positions(opts)]);
    return { account, positions };
  }

  function select(id) {
    const next = validId(id) ? id : null;
    const changed = next !== state.sel;
    state.sel = next;
    writeSel(next);
    if (changed && state.active && env.reset) env.reset();
    tell();
  }
  function activate() {
    if (state.active) return;
    state.active = true;
    if (state.sel && env.reset) env.reset();
    tell();
  }
  function suspend() {
    if (!state.active) return;
    state.active = false;
    if (state.sel && env.reset) env.reset();
    tell();
  }

  const eq = (r) => (fin(r && r.equity) ? Number(r.equity) : 0);
  const tradingTotal = () => others().reduce((s, r) => s + eq(r), 0);
  function otherEquity(id) {
    const open = state.rows.filter((r) => r && !closed(r));
    if (id !== undefined && id !== null) return open.filter((r) => String(r.account_id) !== String(id) && !(isMain(r) && (id === 'main'))).reduce((s, r) => s + eq(r), 0);
    const sel = selected();
    if (sel) return open.filter((r) => String(r.account_id) !== String(sel)).reduce((s, r) => s + eq(r), 0);
    return open.filter((r) => !isMain(r)).reduce((s, r) => s + eq(r), 0);
  }
  function avail(r) {
    if (!r) return null;
    if (fin(r.available_to_open)) return Math.max(0, Number(r.available_to_open));
    if (fin(r.available_balance) && fin(r.equity) && fin(r.used_margin)) return Math.max(0, Math.min(Number(r.available_balance), Number(r.equity) - Number(r.used_margin)));
    if (fin(r.available_balance)) return Number(r.available_balance);
    return null;
  }
  const name = (r) => (!r ? '' : isMain(r) ? t('wallet.mainAccount') : r.label || r.account_id || '');
  const KIND = { main: 'wallet.main', sub: 'wallet.tradingAccount', portfolio: 'wallet.leadPortfolio', copy: 'wallet.copyReadOnly' };
  const kindLabel = (r) => t(KIND[r && r.kind] || 'nav.account');
  const readOnly = (r) => !!r && r.kind === 'copy';
  const windDown = (r) => !!r && !isMain(r) && ['frozen', 'closing'].includes(String(r.status).toLowerCase());

  function errCode(e) {
    const d = e && e.data;
    if (d && typeof d === 'object') {
      if (d.code) return String(d.code);
      if (typeof d.error === 'string' && d.error) return d.error.split(':')[0];
    }
    return e && e.code ? String(e.code) : '';
  }
  function errText(e) {
    const d = e && e.data;
    if (d && typeof d === 'object' && typeof d.error === 'string' && d.error) return d.error;
    return (e && e.message) || '';
  }

  const onChange = (fn) => {
    if (typeof fn !== 'function') return () => {};
    subs.add(fn);
    try { fn(current()); } catch { /* the subscriber's own */ }
    return () => subs.delete(fn);
  };
  const headers = () => (selected() ? { 'X-Account-Id': selected() } : {});

  // The chosen account is a copy account: trading on it is refused here,
  // before any request. It carries the exchange's own refusal status (403),
  // not 0, which every reader of errors takes for a lost connection (the
  // connection text, an unknown outcome, a retry), and is marked never sent.
  function copyRefusal() {
    const sel = selected();
    if (!sel) return null;
    const r = row(sel);
    if (!readOnly(r)) return null;
    const e = new Error(t('wallet.thisIsACopyAccount'));
    e.name = 'ApiError';
    e.status = 403;
    e.code = 'copy_account_read_only';
    e.data = null;
    e.notSent = true;
    e.refused = true;
    return e;
  }

  return {
    list, create, rename, transfer, close, readAccount,
    select, selected, chosen, current, activate, suspend,
    isActive: () => state.active,
    supported: () => state.supported,
    notOpen: () => state.notOpen,
    rows: () => state.rows.slice(),
    main, row, others, tradingTotal, otherEquity, avail, name, kindLabel, readOnly, windDown,
    errCode, errText, onChange, headers,
    copyRefusal,
    get lastListAt() { return state.at; },
  };
}

export const documentVerified = (profile) => {
  const labels = profile && Array.isArray(profile.labels) ? profile.labels : [];
  return labels.some((l) => l && l.key === 'document' && l.value === 'verified');
};

// A stable colour and initials for a lead trader.
const LEAD_COLORS = ['#00D68F', '#3B9EFF', '#F0B90B', '#9B7BFF', '#FF9F45', '#4FD1C5'];
export function lead(id, name) {
  const words = String(name == null ? '' : name).trim().split(/\s+/).filter(Boolean).slice(0, 2);
  const initials = words.map((w) => [...w][0]).join('').toUpperCase() || '?';
  const src = String(id != null && id !== '' ? id : name == null ? '' : name);
  let h = 0;
  for (let i = 0; i < src.length; i++) h = (Math.imul(h, 31) + src.charCodeAt(i)) >>> 0;
  return { id, name, initials, color: LEAD_COLORS[h % 6] };
}
