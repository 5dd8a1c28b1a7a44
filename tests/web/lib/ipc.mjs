// A recording stand-in for the shell's command bridge `__VLT_IPC__` and its
// desktop descriptor, for page tests of the desktop scripts. Every invocation
// is recorded as {cmd, args}; a command named in `fail` rejects with that
// text; `vlt_http` answers the packed reply (4-byte
// little-endian head length, head JSON, body) that `http(req)` gives, and
// rejects with the text it throws. Also runs inside Chromium: `ipcSource`
// is the same stub as script text for an init script.

export const desk = (over = {}) => ({
  extraHosts: [], hasSession: false, os: 'linux', testOrigin: null, tld: 'ee', tlds: ['ee'], version: '0.1.1', window: 'main', ...over,
});

export { packReply as pack } from '../../../web/desk/internal/reply-frame.js';
import { packReply as pack } from '../../../web/desk/internal/reply-frame.js';

// The stub's own body, shared by node and the browser: no closures over test state.
function makeIpc(pack, options) {
  const calls = [];
  const listeners = {};
  const waiting = [];
  const ok = (status = 200, body = '', headers = [['content-type', 'text/plain']], statusText = 'OK') =>
    pack({ status, statusText, headers }, body);
  const http = options.http || (() => ok());
  const api = {
    core: {
      invoke(cmd, args) {
        calls.push({ cmd, args: JSON.parse(JSON.stringify(args === undefined ? null : args)) });
        for (const w of waiting.splice(0)) w();
        if (options.fail && options.fail[cmd] !== undefined) return Promise.reject(options.fail[cmd]);
        if (cmd === 'vlt_net_probe') return Promise.resolve(options.probe === undefined ? true : options.probe).then((v) => {
          if (v instanceof Error) throw v.message;
          return v;
        });
        if (cmd === 'vlt_http') {
          return new Promise((resolve, reject) => {
            Promise.resolve().then(() => http(args.req, { ok, pack, calls })).then(resolve, (e) => reject(String(e && e.message !== undefined ? e.message : e)));
          });
        }
        return Promise.resolve(null);
      },
    },
    event: {
      listen(name, cb) {
        (listeners[name] || (listeners[name] = [])).push(cb);
        return Promise.resolve(() => {});
      },
    },
  };
  return {
    api,
    calls,
    ok,
    of: (cmd) => calls.filter((c) => c.cmd === cmd),
    emit(name, payload) {
      for (const cb of listeners[name] || []) cb({ event: name, payload });
    },
    // Resolves at the next invocation (or at once when `pred` already holds).
    next(pred = () => false) {
      return pred() ? Promise.resolve() : new Promise((r) => waiting.push(r));
    },
  };
}

export function stubIpc(options = {}) {
  return makeIpc(pack, options);
}

// Script text that installs the stub as `window.__VLT_IPC__` and `window.__VLT_DESK__`
// in a browser page; the test reaches it as `window.__stub`. `httpSource` is a
// function's source text `(req, {ok, pack}) => ...`.
export function ipcSource({ descriptor = desk(), httpSource, probe, fail } = {}) {
  return `(() => {
    const pack = ${pack.toString()};
    const makeIpc = ${makeIpc.toString()};
    const stub = makeIpc(pack, { http: ${httpSource || 'undefined'}, probe: ${JSON.stringify(probe)}, fail: ${JSON.stringify(fail || null)} });
    window.__stub = stub;
    window.__VLT_IPC__ = stub.api;
    window.__VLT_DESK__ = ${JSON.stringify(descriptor)};
  })();`;
}
