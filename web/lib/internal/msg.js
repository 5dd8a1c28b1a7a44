// Server messages: the exchange's machine codes mapped to our own texts, the
// recognisable English refusals read as codes, and raw server texts scrubbed
// of identifiers before they are shown.

const CODES = [
  'client_update_required', 'open_in_pro', 'positions_need_update', 'position_side_required', 'reduce_only_conflict',
  'reduce_only_rejected', 'position_id_required', 'position_id_not_supported', 'close_by_not_supported', 'invalid_position_mode',
  'position_mode_not_allowed', 'position_mode_bonus_held', 'position_mode_open_positions', 'position_mode_open_orders',
  'leverage_below_leg', 'leverage_exceeds_limit', 'tpsl_attach_not_supported', 'insufficient_margin', 'market_not_found',
  'size_too_small', 'price_required', 'position_not_found', 'isolated_not_supported_in_mode', 'ticket_limit_reached',
  'margin_call_opens_blocked', 'size_below_min', 'size_above_max', 'reverse_one_way_only', 'multi_no_trailing',
  'multi_close_names_ticket', 'close_by_needs_pair', 'mode_unknown', 'sign_in_required', 'offline', 'offline_close',
  'copy_account', 'market_required', 'market_disabled', 'market_closed', 'market_closed_close', 'stop_wrong_side',
  'target_wrong_side', 'outcome_unknown', 'order_gone_filled', 'replace_failed', 'replace_kept', 'no_data', 'leg_not_set',
  'alert_bad_value', 'popup_blocked', 'export_unavailable', 'export_popup', 'nothing_to_close', 'no_orders', 'repeat_click',
  'order_rejected', 'bonus_blocks_side', 'bonus_blocks_side_other', 'hedged_net', 'hedged_flat', 'hedged_no_liq',
  'stopout_none', 'reason_take_profit', 'reason_stop_loss', 'reason_close_by', 'reason_stop_out', 'reason_liquidated',
  'reason_account_tpsl', 'generic',
];
const NAMED = {
  client_update_required: 'msg.clientUpdateRequired',
  open_in_pro: 'msg.clientUpdateRequired',
  position_mode_bonus_held: 'pro.pmw.bonus',
  insufficient_margin: 'trade.insufficient',
  outcome_unknown: 'pro.t.unknown',
  sign_in_required: 'pro.g.signin',
  market_closed: 'pro.g.closed',
  stop_wrong_side: 'pro.tk.slSide',
  reason_liquidated: 'pro.cr.liq',
  generic: 'error.generic',
};
export const KEYS = Object.fromEntries(CODES.map((c) => [c, NAMED[c] || 'pro.code.' + c]));

// Shown only when it reads like a sentence of reasonable length.
export function presentable(text) {
  if (typeof text !== 'string') return false;
  const s = text.trim();
  return s.length > 2 && s.length <= 220 && !/^[A-Za-z0-9_.:-]+$/.test(s);
}

const UUID = /\b[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\b/gi;
export function scrub(text) {
  return String(text == null ? '' : text)
    .replace(/\(\s*(?:position|ticket|order)s?(?:[\s_-]?ids?)?\s*[:#=]?\s*[A-Za-z0-9_-]*\d[A-Za-z0-9_-]*\s*\)/gi, '')
    .replace(/\(\s*(?:position|ticket|order)s?(?:[\s_-]?ids?)?\s*[:#=]?\s*[0-9a-f-]{8,}\s*\)/gi, '')
    .replace(/'[A-Z0-9]{10,}'/g, '')
    .replace(/\b(position|ticket|order)\s*#?\s*\d{2,}\b/gi, '$1')
    .replace(UUID, '')
    .replace(/\s+/g, ' ')
    .replace(/\s+([.,:;])/g, '$1')
    .trim();
}

function textOf(e) {
  const data = e && typeof e.data === 'object' && e.data ? e.data : {};
  let json = null;
  let text = typeof data.error === 'string' && data.error ? data.error : '';
  if (text.trim().startsWith('{')) {
    try {
      json = JSON.parse(text);
    } catch {
      json = null;
    }
    text = json && typeof json.message === 'string' ? json.message : '';
  }
  if (!text) text = e && typeof e.message === 'string' ? e.message : typeof e === 'string' ? e : '';
  return { data, json, text };
}
const blockers = (json) => {
  if (!json || typeof json !== 'object') return [];
  const list = json.blockers || (json.details && json.details.blockers) || [];
  return Array.isArray(list) ? list : [];
};

export function classify(error) {
  if (error == null) return null;
  const { data, json, text } = textOf(error);
  const code = typeof data.code === 'string' ? data.code : '';
  const params = data.params && typeof data.params === 'object' ? { ...data.params } : {};
  const out = (c, p = params) => ({ code: c, params: p, text });
  if (Number(error.status) === 426 || code === 'client_update_required') return out('open_in_pro', {});
  if (code === 'position_mode_not_allowed' && blockers(json).some((b) => b && b.code === 'position_mode_bonus_held')) return out('position_mode_bonus_held');
  if (code === 'leverage_exceeds_limit') {
    const m = /maximum allowed\s+(\d+(?:\.\d+)?)/i.exec(text);
    return m ? out(code, { ...params, max: Math.round(Number(m[1])) }) : out('generic', {});
  }
  if (code === 'invalid_request' || !code) {
    let m;
    if ((m = /cannot lower leverage to\s+(\d+(?:\.\d+)?)\s*x/i.exec(text))) return out('leverage_below_leg', { lev: Number(m[1]) });
    if (/take_profit\s*\/\s*stop_loss on an order/i.test(text)) return out('tpsl_attach_not_supported');
    if (/quantity is below the minimum order size/i.test(text)) return out('size_too_small');
    if (/price required for limit/i.test(text)) return out('price_required');
    return null;
  }
  return Object.prototype.hasOwnProperty.call(KEYS, code) ? out(code) : null;
}

// env: { t(key, params), hasKey(key), catalog() → {get} or null, proPage() }
export function createMsg(env) {
  const generic = () => env.t('error.generic');
  const fromCatalog = (code, params) => {
    const c = env.catalog();
    if (!c || typeof c.get !== 'function') return '';
    try {
      const s = c.get(code, params || {});
      return typeof s === 'string' ? s : '';
    } catch {
      return '';
    }
  };
  const mapped = (code, params) => {
    const key = Object.prototype.hasOwnProperty.call(KEYS, code) ? KEYS[code] : null;
    if (!key || !env.hasKey(key)) return '';
    const s = env.t(key, params || {});
    return typeof s === 'string' && s && s !== key ? s : '';
  };
  // The code's own text, or '' when neither the catalogue nor our table has one.
  const text = (code, params) => fromCatalog(code, params) || mapped(code, params);
  function VLT_MSG(code, params, fallback) {
    const c = String(code == null ? '' : code);
    const own = c ? text(c, params) : '';
    if (own) return own;
    if (presentable(fallback)) {
      const s = scrub(fallback);
      if (presentable(s)) return s;
    }
    return generic();
  }
  VLT_MSG.KEYS = KEYS;
  VLT_MSG.catalog = null;
  VLT_MSG.classify = classify;
  VLT_MSG.scrub = scrub;
  VLT_MSG.presentable = presentable;
  VLT_MSG.text = (code, params) => text(String(code == null ? '' : code), params) || null;
  VLT_MSG.fromError = (error, fallback) => {
    if (!env.proPage() && fallback !== undefined) return fallback;
    const known = classify(error);
    if (known) return VLT_MSG(known.code, known.params, known.text || fallback);
    const { data, text: own } = textOf(error);
    const raw = typeof data.code === 'string' ? data.code : error && typeof error.code === 'string' ? error.code : '';
    const cat = raw ? fromCatalog(raw, data.params) : '';
    if (cat) return cat;
    for (const s of [fallback, own]) {
      if (!presentable(s)) continue;
      const clean = scrub(s);
      if (presentable(clean)) return clean;
    }
    return generic();
  };
  return VLT_MSG;
}
