// VLT_ACCT (also QO.accounts): futures sub-accounts, the chosen account and
// its header; VLT_KYC; the copy-trading client QO.copy. While a read-only
// copy account is chosen, the trading operations of VLT_API refuse at once.
import { createAccounts, documentVerified, lead } from './internal/acct.js';
import { store } from './internal/guard.js';

(function () {
  if (window.VLT_ACCT) return;
  const tr = (key, params) => {
    try { return typeof window.t === 'function' ? window.t(key, params || {}) : key; } catch { return key; }
  };
  const seg = (id) => {
    const s = id == null ? '' : String(id);
    if (s === '' || s === '.' || s === '..') throw Object.assign(new Error(tr('error.generic')), { name: 'ApiError', status: 400, code: 'bad_input', data: { field: 'id' } });
    return encodeURIComponent(s);
  };
  const A = createAccounts({
    t: tr,
    now: () => Date.now(),
    store,
    seg,
    futures: () => window.VLT_HTTP.futures,
    api: () => window.VLT_API,
    intent: () => window.VLT_INTENT,
    reset: () => {
      const L = window.VLT_LIVE;
      if (L && typeof L.resetFutures === 'function') L.resetFutures();
    },
  });
  window.VLT_ACCT = A;
  const QO = (window.QO = window.QO || {});
  QO.accounts = A;

  window.VLT_KYC = { documentVerified };

  // Trading on a copy account is refused before anything is sent.
  const API = window.VLT_API;
  if (API) {
    for (const name of ['placeFuturesOrder', 'cancelFuturesOrder', 'cancelAllFutures', 'setLeverage', 'setMarginMode', 'adjustMargin', 'closePosition', 'reversePosition']) {
      const fn = API[name];
      if (typeof fn !== 'function') continue;
      API[name] = async function (...args) {
        const refusal = A.copyRefusal();
        if (refusal) throw refusal;
        return fn.apply(this, args);
      };
    }
  }

  // Copy trading, over the copy service's client. Settings go as trimmed
  // strings, empty ones dropped; the public reads need no sign-in.
  const C = () => window.VLT_HTTP.copy;
  const authed = () => { try { return !!window.VLT_HTTP.session.isAuthed; } catch { return false; } };
  const pub = (o) => (authed() ? o || {} : { ...(o || {}), auth: false });
  const settings = (obj) => {
    const out = {};
    for (const [k, v] of Object.entries(obj || {})) {
      if (v === undefined || v === null) continue;
      const s = typeof v === 'string' ? v.trim() : typeof v === 'object' ? v : String(v);
      if (s === '') continue;
      out[k] = s;
    }
    return out;
  };
  const pick = (o, keys) => { const out = {}; for (const k of keys) if (o && o[k] !== undefined && o[k] !== null && o[k] !== '') out[k] = o[k]; return out; };
  const P = (id) => '/portfolios/' + seg(id);
  const R = (id) => '/relationships/' + seg(id);
  QO.copy = {
    discover: (o) => C().get('/portfolios', pub({ query: pick(o, ['rail', 'sort', 'market', 'grade', 'limit']) })),
    portfolio: (id) => C().get(P(id), pub()),
    notes: (id, invite) => C().get(P(id) + '/notes', pub(invite ? { headers: { 'X-Copy-Invite-Code': String(invite) } } : {})),
    terms: (id) => C().get(P(id) + '/terms'),
    mine: (o) => C().get('/relationships', { query: pick(o, ['lives', 'paper']) }),
    mirrorLog: (id, o) => C().get(R(id) + '/mirror_log', { query: pick(o, ['limit', 'offset']) }),
    stopPreview: (id) => C().get(R(id) + '/stop_preview'),
    profitShare: (id) => C().get(R(id) + '/profit_share'),
    leadRequirements: () => C().get('/lead/requirements'),
    leadPortfolios: () => C().get('/lead/portfolios'),
    leadLimits: () => C().get('/lead/limits'),
    leadEarnings: (o) => C().get('/lead/earnings', { query: pick(o, ['from', 'to', 'limit', 'offset']) }),
    leadEarningsCsv: (o) => C().blob('/lead/earnings.csv', { query: { ...pick(o, ['from', 'to']), limit: 10000 } }),
    start: (portfolio, s) => C().post('/relationships', { portfolio_id: portfolio, ...settings(s) }),
    startPaper: (portfolio, s) => C().post('/relationships', { portfolio_id: portfolio, paper: true, ...settings(s) }),
    pause: (id) => C().post(R(id) + '/pause', {}),
    resume: (id) => C().post(R(id) + '/resume', {}),
    adjust: (id, s) => C().patch(R(id), settings(s)),
    stop: (id, o) => C().post(R(id) + '/stop', settings(o)),
    favourite: (id, on) => C().put(P(id) + '/favourite', { on: !!on }),
    leadApply: (body) => C().post('/lead/apply', settings(body)),
    createPortfolio: (body) => C().post('/lead/portfolios', settings(body)),
    updatePortfolio: (id, body) => C().patch('/lead/portfolios/' + seg(id), settings(body)),
    submitPortfolio: (id) => C().post('/lead/portfolios/' + seg(id) + '/submit', {}),
    closePortfolio: (id) => C().post('/lead/portfolios/' + seg(id) + '/close', {}),
    portfolioNote: (id, text) => C().post('/lead/portfolios/' + seg(id) + '/notes', { text: String(text == null ? '' : text).trim() }),
    rotateInviteCode: (id) => C().post('/lead/portfolios/' + seg(id) + '/invite_code', {}),
    lead,
  };
})();
