// Timing and token rules of the sockets.

export const PING_MS = 10000;
export const PONG_MS = 8000;
export const SILENT_MS = 25000;
export const CONNECT_MS = 12000;
export const WATCH_MS = 2000;
export const FRESH_MS = 3000;
export const FROZEN_MS = 6000;
export const AWAY_MS = 20000;
export const PROBE_MS = 2500;
export const KICK_MS = 10000;
export const GUARD_MS = 2000;
export const TOKEN_LIFE_MS = 3000000;

// Wait before reconnect attempt n: 2 s doubling up to 30 s.
export const backoff = (n) => Math.min(30000, 1000 * Math.pow(2, Math.min(n, 5)));

// The HTTP client's mint answers {token, exp}; a bare token text is taken too.
export const tokenText = (v) => (typeof v === 'string' ? v : v && typeof v.token === 'string' ? v.token : '');

export const withQuery = (url, key, value) => url + (url.indexOf('?') >= 0 ? '&' : '?') + key + '=' + encodeURIComponent(value);

// Life of a stream token from its payload: (exp - iat) seconds, else 50 minutes.
export function tokenLife(token) {
  try {
    const part = String(token).split('.')[1];
    if (!part) return TOKEN_LIFE_MS;
    let b = part.replace(/-/g, '+').replace(/_/g, '/');
    while (b.length % 4) b += '=';
    const p = JSON.parse(atob(b));
    const exp = Number(p.exp);
    const iat = Number(p.iat);
    if (exp > iat && iat > 0) return (exp - iat) * 1000;
  } catch {
    /* not a readable token */
  }
  return TOKEN_LIFE_MS;
}

// When to renew a token taken at `at`: a minute (at most half its life) before its end.
export const renewAt = (at, life) => at + life - Math.min(60000, life / 2);
