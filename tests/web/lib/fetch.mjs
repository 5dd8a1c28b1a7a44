// A recording fetch for a page window that replays a table of answers.
//   const f = installFetch(win);
//   f.on('GET', /\/resource\/users\/me$/, { status: 200, json: { uid: 'U1' } });
//   f.on('POST', `${API}/barong/auth/...`, (req) => ({ status: 401, json: {...} }));
// A route matches a method ("*" for any) and a URL: a string must equal
// the URL without its query, a RegExp is tried on the whole URL. Later routes win over earlier ones. An answer is {status, headers,
// json | text | body, delay} or a function of the request giving one; the
// answer 'network' rejects like a lost connection, 'stall' never answers
// (it still honours the abort signal). f.requests lists every call:
// {method, url, path, query, headers (lower-case names), body, json,
// credentials, cache, signal}.
export function installFetch(win) {
  const routes = [];
  const requests = [];
  const abortError = () => {
    try { return new win.DOMException('The operation was aborted.', 'AbortError'); } catch { const e = new Error('aborted'); e.name = 'AbortError'; return e; }
  };
  const fake = {
    requests,
    on(method, url, answer) { routes.unshift({ method, url, answer }); return fake; },
    clear() { requests.length = 0; },
    find(method, url) { return requests.filter((r) => (method === '*' || r.method === method) && match(url, r.url)); },
  };
  const match = (want, url) => (want instanceof RegExp ? want.test(url) : url.split('?')[0] === want);
  win.fetch = async (input, init = {}) => {
    const url = typeof input === 'string' ? input : input.url;
    const method = String(init.method || 'GET').toUpperCase();
    const headers = {};
    const h = init.headers || {};
    const entries = h instanceof win.Headers ? [...h.entries()] : Array.isArray(h) ? h : Object.entries(h);
    for (const [k, v] of entries) headers[k.toLowerCase()] = String(v);
    let json;
    if (typeof init.body === 'string') { try { json = JSON.parse(init.body); } catch { json = undefined; } }
    const u = new URL(url);
    const req = {
      method, url, path: u.pathname, query: Object.fromEntries(u.searchParams), headers, body: init.body, json,
      credentials: init.credentials, cache: init.cache, signal: init.signal,
    };
    requests.push(req);
    const route = routes.find((r) => (r.method === '*' || r.method === method) && match(r.url, url));
    let answer = route ? route.answer : { status: 404, json: { error: 'no route in test' } };
    if (typeof answer === 'function') answer = await answer(req);
    if (init.signal && init.signal.aborted) throw abortError();
    if (answer === 'network') throw new TypeError('Failed to fetch');
    if (answer === 'stall' || (answer && answer.delay)) {
      await new Promise((resolve, reject) => {
        if (init.signal) init.signal.addEventListener('abort', () => reject(abortError()));
        if (answer !== 'stall') win.setTimeout(resolve, answer.delay);
      });
      if (answer === 'stall') return null;
    }
    const hdrs = { ...(answer.headers || {}) };
    let body = answer.body ?? null;
    if (answer.json !== undefined) { body = JSON.stringify(answer.json); if (!Object.keys(hdrs).some((k) => k.toLowerCase() === 'content-type')) hdrs['Content-Type'] = 'application/json'; }
    else if (answer.text !== undefined) body = answer.text;
    const status = answer.status ?? 200;
    return new win.Response([204, 205, 304].includes(status) ? null : body, { status, statusText: answer.statusText || '', headers: hdrs });
  };
  return fake;
}

// An unsigned token whose payload carries `exp` (seconds).
export function jwt(expSeconds, extra = {}) {
  const b64 = (o) => Buffer.from(JSON.stringify(o)).toString('base64url');
  return `${b64({ alg: 'HS256', typ: 'JWT' })}.${b64({ exp: expSeconds, ...extra })}.c2ln`;
}
