// Small pieces of the HTTP client: header lists, queries, answer bodies and
// reasons, token expiry, linked abort signals.

export const TOKEN_DEFAULT_MS = 3000000;

export const isWrite = (m) => !/^(GET|HEAD)$/i.test(m || 'GET');
export function mergeHeaders(own, extra) {
  if (!extra) return own;
  const entries = Array.isArray(extra) ? extra : typeof extra.entries === 'function' && typeof extra.get === 'function'
    ? [...extra.entries()] : Object.entries(extra);
  for (const [k, v] of entries) {
    for (const have of Object.keys(own)) if (have.toLowerCase() === String(k).toLowerCase()) delete own[have];
    if (v != null) own[k] = String(v);
  }
  return own;
}
export function hasHeader(h, name) {
  if (!h) return false;
  const names = typeof h.keys === 'function' && typeof h.get === 'function' ? [...h.keys()]
    : Array.isArray(h) ? h.map((e) => e[0]) : Object.keys(h);
  return names.some((k) => String(k).toLowerCase() === name.toLowerCase());
}

export function withQuery(url, query) {
  if (!query || typeof query !== 'object') return url;
  const p = new URLSearchParams();
  for (const [k, v] of Object.entries(query)) if (v !== undefined && v !== null) p.append(k, String(v));
  const q = p.toString();
  return q ? url + (url.includes('?') ? '&' : '?') + q : url;
}

export const isForm = (b) => typeof window.FormData === 'function' && b instanceof window.FormData;

export async function readBody(res, identity) {
  let text = '';
  try { text = await res.text(); } catch { return null; }
  const ct = (res.headers && res.headers.get('content-type')) || '';
  if (!/application\/json/i.test(ct) && !identity) return null;
  if (!text) return null;
  try { return JSON.parse(text); } catch { return null; }
}

export function reasonOf(body) {
  if (!body || typeof body !== 'object') return '';
  if (body.detail) return String(body.detail);
  if (body.error) return String(body.error);
  if (Array.isArray(body.errors) ? body.errors.length : body.errors) return String(Array.isArray(body.errors) ? body.errors[0] : body.errors);
  return '';
}

export function codeOf(body, res) {
  const r = reasonOf(body);
  if (r) return r;
  if (body && typeof body === 'object' && body.message) return String(body.message);
  return (res && res.statusText) || '';
}

export function tokenExp(token, t0) {
  try {
    const part = String(token).split('.')[1];
    const b64 = part.replace(/-/g, '+').replace(/_/g, '/');
    const payload = JSON.parse(window.atob(b64 + '='.repeat((4 - (b64.length % 4)) % 4)));
    const exp = Number(payload && payload.exp);
    if (Number.isFinite(exp) && exp > 0) return exp * 1000;
  } catch { /* unreadable payload */ }
  return t0 + TOKEN_DEFAULT_MS;
}

// Links an own controller to a caller's signal.
export function linked(signal) {
  const ctrl = new AbortController();
  if (signal) {
    if (signal.aborted) ctrl.abort();
    else signal.addEventListener('abort', () => ctrl.abort(), { once: true });
  }
  return ctrl;
}
