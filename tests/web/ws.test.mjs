// The market socket client, the notifications socket and the toast memory,
// driven through a scripted socket and a fake clock.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closePage } from './lib/page.mjs';
import { installClock, flush } from './lib/clock.mjs';
import { installSockets } from './lib/socket.mjs';
import { backoff, tokenLife } from '../../web/lib/internal/ws-timing.js';

const WS_URL = 'wss://ws.veltra.ee/api/v2/ranger/ws';
const NOTIF_URL = 'wss://ws.veltra.ee/api/v2/notifications/ws';

const b64url = (o) => Buffer.from(JSON.stringify(o)).toString('base64url');
// Values made inside the page belong to its realm; compare them as plain data.
const plain = (v) => JSON.parse(JSON.stringify(v));
const jwt = (iat, exp, tag = 'x') => `${b64url({ alg: 'none' })}.${b64url({ iat, exp, tag })}.sig`;

// A page with the socket module, a scripted HTTP client and a visibility switch.
function page({ authed = false, mint, setup } = {}) {
  let clock;
  let sockets;
  let visible = 'visible';
  const mints = [];
  const connFns = [];
  const appFns = {};
  const http = {
    session: { isAuthed: authed },
    latencySample: null,
    mintToken: (...args) => { mints.push(args); return mint ? mint(...args) : Promise.reject(new Error('no mint')); },
    latency: { last: () => http.latencySample },
    connection: { onChange(fn) { connFns.push(fn); fn('online'); } },
  };
  const w = openPage({
    modules: ['20-ws.js', '21-notifws.js', '22-toastlog.js'],
    before(win) {
      clock = installClock(win);
      sockets = installSockets(win);
      Object.defineProperty(win.document, 'visibilityState', { get: () => visible, configurable: true });
      win.VLT_CONFIG = { wsUrl: WS_URL, notifWsUrl: NOTIF_URL, barong: 'https://api.veltra.ee/api/v2/barong', notifications: 'https://api.veltra.ee/api/v2/notifications' };
      win.VLT_HTTP = http;
      win.Capacitor = { Plugins: { App: { addListener(ev, fn) { (appFns[ev] ||= []).push(fn); return Promise.resolve({ remove() {} }); } } } };
      if (setup) setup(win);
    },
  });
  return {
    w, clock, sockets, http, mints,
    VLT_WS: w.VLT_WS,
    setVisible(v) { visible = v ? 'visible' : 'hidden'; w.document.dispatchEvent(new w.Event('visibilitychange')); },
    connection(state) { for (const fn of connFns) fn(state); },
    app(ev) { for (const fn of appFns[ev] || []) fn(); },
    close: () => closePage(w),
  };
}

// Moves time on while the server answers every ping.
function keepAlive(p, s, ms) {
  while (ms > 0) { const step = Math.min(5000, ms); p.clock.advance(step); s.message('pong'); ms -= step; }
}

// Opens the client's socket with one stream subscribed and the opening frames cleared.
function openWith(p, stream = 'btcusdt-perp.ticker', fn = () => {}) {
  const c = p.VLT_WS.get();
  c.subscribe(stream, fn);
  p.sockets.last.open();
  p.sockets.last.sent.length = 0;
  return c;
}

describe('market socket: subscriptions and messages', () => {
  test('a subscribe before open is queued and the open sends the full list, the queue, then a ping', async () => {
    const p = page();
    try {
      assert.deepEqual({ ...p.VLT_WS.stats() }, { state: 'idle', rtt: null, pongAge: null, msgAge: null, waiting: 0, reconnects: 0, lastReconnectWhy: '' });
      const c = p.VLT_WS.get();
      const got = [];
      c.subscribe('btcusdt-perp.ticker', (m) => got.push(['a', m]));
      c.subscribe('btcusdt-perp.ticker', (m) => got.push(['b', m]));
      c.subscribeMany(['btcusdt-perp.trades', 'btcusdt-perp.ob-inc'], (m, name) => got.push([name, m]));
      assert.equal(p.sockets.made.length, 1, 'one connection for every stream');
      const s = p.sockets.last;
      assert.equal(s.url, WS_URL);
      assert.equal(c.state, 'connecting');
      s.open();
      assert.deepEqual(s.frames, [
        { event: 'subscribe', streams: ['btcusdt-perp.ticker', 'btcusdt-perp.trades', 'btcusdt-perp.ob-inc'] },
        { event: 'subscribe', streams: ['btcusdt-perp.ticker'] },
        { event: 'subscribe', streams: ['btcusdt-perp.trades', 'btcusdt-perp.ob-inc'] },
        'ping',
      ]);
      assert.equal(c.state, 'open');
      s.sent.length = 0;

      s.message({ 'btcusdt-perp.ticker': { last: '1' }, 'btcusdt-perp.trades': [[1, '2', '3']], 'other.ticker': {}, success: { message: 'subscribed' } });
      s.message('not json {');
      s.message('ping');
      s.message('[1,2]');
      assert.deepEqual(plain(got), [['a', { last: '1' }], ['b', { last: '1' }], ['btcusdt-perp.trades', [[1, '2', '3']]]]);
      assert.deepEqual(s.frames, [], 'a server "ping" is not answered');
    } finally { await p.close(); }
  });

  test('a failing handler is skipped; the last handler leaving unsubscribes once', async () => {
    const p = page();
    try {
      const got = [];
      const c = p.VLT_WS.get();
      const offBad = c.subscribe('x.trades', () => { throw new Error('boom'); });
      const offGood = c.subscribe('x.trades', (m) => got.push(m));
      p.sockets.last.open();
      p.sockets.last.sent.length = 0;
      p.sockets.last.message({ 'x.trades': 7 });
      assert.deepEqual(got, [7]);
      offBad();
      assert.deepEqual(p.sockets.last.frames, []);
      offGood();
      offGood();
      assert.deepEqual(p.sockets.last.frames, [{ event: 'unsubscribe', streams: ['x.trades'] }]);
      p.sockets.last.message({ 'x.trades': 8 });
      assert.deepEqual(got, [7]);
    } finally { await p.close(); }
  });

  test('a listener that throws is reported as a page error and the others still run', async () => {
    const p = page({ authed: true, mint: () => Promise.resolve('nt') });
    try {
      const errors = [];
      p.w.addEventListener('error', (e) => errors.push(e.error && e.error.message));
      const got = [];
      p.VLT_WS.onOpen(() => { throw new Error('open listener'); });
      p.VLT_WS.onOpen(() => got.push('open'));
      const c = p.VLT_WS.get();
      c.subscribe('x.trades', () => { throw new Error('stream handler'); });
      c.subscribe('x.trades', (m) => got.push(m));
      const N = p.w.VLT_NOTIFWS;
      N.onMessage(() => { throw new Error('notification listener'); });
      N.onMessage((m) => got.push(m.event));
      const market = p.sockets.made[0];
      market.open();
      market.message({ 'x.trades': 7 });
      await flush();
      const notif = p.sockets.last;
      notif.open();
      notif.message({ event: 'unread', count: 1 });
      assert.deepEqual(got, ['open', 7, 'unread']);
      assert.deepEqual(errors, ['open listener', 'stream handler', 'notification listener']);
    } finally { await p.close(); }
  });

  test('stream names', async () => {
    const p = page();
    try {
      const s = p.VLT_WS.streams;
      assert.deepEqual([s.tickers, s.ticker('m'), s.trades('m'), s.obSnap('m'), s.obInc('m'), s.kline('m')],
        ['global.tickers', 'm.ticker', 'm.trades', 'm.ob-snap', 'm.ob-inc', 'm.kline-1']);
    } finally { await p.close(); }
  });
});

describe('market socket: ping, watchdog and back-off', () => {
  test('pong gives the round trip; the interval pings only when no ping is outstanding', async () => {
    const p = page();
    try {
      const c = openWith(p);
      const s = p.sockets.last;
      p.clock.advance(120);
      s.message('pong');
      assert.equal(p.VLT_WS.stats().rtt, 120);
      p.clock.advance(9880);
      assert.deepEqual(s.sent, ['ping'], 'ping after the interval');
      p.clock.advance(7000);
      s.message({ 'btcusdt-perp.ticker': {} });
      p.clock.advance(3000);
      assert.deepEqual(s.sent, ['ping'], 'no second ping while one is outstanding');
      assert.equal(c.state, 'open');
    } finally { await p.close(); }
  });

  // Each way the watchdog gives up on a socket, with what it takes to get there.
  const watchCases = [
    { why: 'connect timeout', open: false, run: (p) => p.clock.advance(14000) },
    { why: 'pong timeout', run: (p) => p.clock.advance(10000) },
    { why: 'silent', run: (p, s) => { s.message('pong'); s.send = (t) => { if (t === 'ping') throw new Error('gone'); }; p.clock.advance(26000); } },
    { why: 'stuck closing', run: (p, s) => { s.readyState = 2; p.clock.advance(2000); } },
  ];
  for (const wc of watchCases) {
    test(`watchdog reconnects: ${wc.why}`, async () => {
      const p = page();
      try {
        const c = p.VLT_WS.get();
        c.subscribe('btcusdt-perp.ticker', () => {});
        const s = p.sockets.last;
        if (wc.open !== false) s.open();
        wc.run(p, s);
        assert.equal(c.stats().lastReconnectWhy, wc.why);
        if (wc.why !== 'stuck closing') assert.deepEqual(s.closedWith, { code: 4001, reason: 'stale' });
        assert.equal(p.sockets.made.length, 2);
        assert.equal(c.stats().reconnects, 1);
        assert.equal(c.state, 'connecting');
      } finally { await p.close(); }
    });
  }

  test('an overdue ping with a message since it counts as answered; a busy socket is kept', async () => {
    const p = page();
    try {
      const c = openWith(p);
      const s = p.sockets.last;
      s.message('pong');
      // The next ping goes out and stays unanswered while messages keep coming.
      while (!s.sent.includes('ping')) p.clock.advance(500);
      for (let i = 0; i < 20; i++) { p.clock.advance(2000); s.message({ 'btcusdt-perp.ticker': i }); }
      assert.equal(p.sockets.made.length, 1);
      assert.equal(c.stats().reconnects, 0);
    } finally { await p.close(); }
  });

  test('back-off steps 2, 4, 8, 16, 30, 30 s; an open resets them', async () => {
    const p = page();
    try {
      const c = p.VLT_WS.get();
      c.subscribe('btcusdt-perp.ticker', () => {});
      const waits = [];
      for (let i = 0; i < 7; i++) {
        const before = p.sockets.made.length;
        const s = p.sockets.last;
        s.serverClose(1006);
        assert.equal(c.state, 'closed');
        let waited = 0;
        while (p.sockets.made.length === before && waited < 60000) { p.clock.advance(1000); waited += 1000; }
        waits.push(waited);
      }
      assert.deepEqual(waits, [2000, 4000, 8000, 16000, 30000, 30000, 30000]);
      assert.deepEqual([1, 2, 3, 4, 5, 6, 9].map(backoff), [2000, 4000, 8000, 16000, 30000, 30000, 30000]);
      p.sockets.last.open();
      p.sockets.last.serverClose(1006);
      p.clock.advance(1999);
      const n = p.sockets.made.length;
      p.clock.advance(1);
      assert.equal(p.sockets.made.length, n + 1, 'back to 2 s after an open');
    } finally { await p.close(); }
  });

  test('stop closes the socket for good: no reconnect on a timer, "online" or a new subscription', async () => {
    const p = page();
    try {
      const c = p.VLT_WS.get();
      c.subscribe('btcusdt-perp.ticker', () => {});
      const s = p.sockets.last;
      s.open();
      p.VLT_WS.stop();
      assert.equal(s.closedWith.code, 1000);
      assert.equal(c.state, 'closed');
      p.w.dispatchEvent(new p.w.Event('online'));
      c.subscribe('ethusdt-perp.ticker', () => {});
      p.clock.advance(120000);
      assert.equal(p.sockets.made.length, 1);
    } finally { await p.close(); }
  });

  test('a socket that cannot be created is retried with back-off', async () => {
    const p = page();
    try {
      p.sockets.failNext();
      const c = p.VLT_WS.get();
      c.subscribe('a.ticker', () => {});
      assert.equal(p.sockets.made.length, 0);
      assert.equal(c.state, 'closed');
      p.clock.advance(2000);
      assert.equal(p.sockets.made.length, 1);
    } finally { await p.close(); }
  });
});

describe('market socket: resume after time away', () => {
  test('a machine that slept 2 minutes: the first watchdog step resumes with "frozen 120s" and reconnects', async () => {
    const p = page();
    try {
      const c = openWith(p);
      p.clock.advance(4000);
      p.sockets.last.message('pong');
      p.clock.sleep(120000);
      assert.equal(c.stats().lastReconnectWhy, 'frozen 120s');
      assert.deepEqual(p.sockets.made[0].closedWith, { code: 4001, reason: 'stale' });
      assert.equal(p.sockets.made.length, 2);
    } finally { await p.close(); }
  });

  // What a return to the page does, by time away and freshness of the socket.
  const cases = [
    { name: 'visible after 5 s, quiet socket, no answer', away: 5000, answer: false, why: 'visible, no answer', probes: 1 },
    { name: 'visible after 5 s, quiet socket, answered', away: 5000, answer: true, why: '', probes: 1 },
    { name: 'visible after 1 s with a fresh message', away: 1000, fresh: true, why: '', probes: 0 },
    { name: 'visible after 25 s reconnects at once', away: 25000, why: 'visible', probes: 0 },
    { name: 'pageshow from the cache counts at least 3 s away', event: 'pageshow', away: 0, fresh: true, answer: false, why: 'pageshow, no answer', probes: 1 },
    { name: 'app resume after a pause of 30 s', event: 'app', away: 30000, why: 'app resume', probes: 0 },
  ];
  for (const k of cases) {
    test(k.name, async () => {
      const p = page();
      try {
        const c = openWith(p);
        const s = p.sockets.last;
        p.clock.advance(6000);
        s.message('pong');
        s.sent.length = 0;
        if (k.event === 'pageshow') {
          p.w.dispatchEvent(new p.w.Event('pagehide'));
          p.clock.advance(100);
          if (k.fresh) s.message({ 'btcusdt-perp.ticker': 1 });
          p.clock.advance(50);
          const ev = new p.w.Event('pageshow');
          Object.defineProperty(ev, 'persisted', { value: true });
          p.w.dispatchEvent(ev);
        } else {
          if (k.event === 'app') p.app('pause');
          p.setVisible(false);
          p.clock.advance(k.away);
          if (k.fresh) s.message({ 'btcusdt-perp.ticker': 1 });
          s.sent.length = 0;
          if (k.event === 'app') p.app('resume');
          else p.setVisible(true);
        }
        assert.equal(s.sent.filter((x) => x === 'ping').length, k.probes, 'probe pings');
        if (k.probes) {
          p.clock.advance(1000);
          if (k.answer) s.message('pong');
          p.clock.advance(1500);
        }
        assert.equal(c.stats().lastReconnectWhy, k.why);
        assert.equal(p.sockets.made.length, k.why ? 2 : 1);
      } finally { await p.close(); }
    });
  }

  test('resume does nothing within 2 s of an open; with no socket it reconnects only when streams are wanted', async () => {
    const p = page();
    try {
      const c = openWith(p);
      c.resume(60000, 'visible');
      assert.equal(p.sockets.made.length, 1, 'guarded right after the open');
      p.clock.advance(3000);
      p.sockets.last.serverClose(1006);
      c.resume(1000, 'visible');
      assert.equal(c.stats().lastReconnectWhy, 'visible');
      assert.equal(p.sockets.made.length, 2);
    } finally { await p.close(); }
  });

  test('"online" reconnects at once; a REST success cuts the back-off short at most every 10 s', async () => {
    const p = page();
    try {
      const c = openWith(p);
      p.clock.advance(3000);
      p.w.dispatchEvent(new p.w.Event('online'));
      assert.equal(c.stats().lastReconnectWhy, 'online');
      p.sockets.last.serverClose(1006);
      // Planned reconnect in 2 s; a REST answer older than the close does nothing.
      p.http.latencySample = { ms: 40, at: p.clock.now() - 1 };
      c.restAlive();
      assert.equal(p.sockets.made.length, 2);
      p.http.latencySample = { ms: 40, at: p.clock.now() + 1 };
      p.clock.advance(1);
      c.restAlive();
      assert.equal(p.sockets.made.length, 3);
      assert.equal(c.stats().lastReconnectWhy, 'rest alive');
      p.sockets.last.serverClose(1006);
      p.http.latencySample = { ms: 40, at: p.clock.now() + 1 };
      p.clock.advance(1);
      c.restAlive();
      assert.equal(p.sockets.made.length, 3, 'within 10 s of the last kick');
      p.connection('reconnecting');
      p.connection('online');
      assert.equal(p.sockets.made.length, 4, 'the HTTP verdict turning online forces a kick');
    } finally { await p.close(); }
  });
});

describe('market socket: stream token', () => {
  test('token life and renewal time', () => {
    const rows = [
      [jwt(1000, 1600), 600000],
      [jwt(1000, 1060), 60000],
      [jwt(1000, 1000), 3000000],
      [jwt(0, 50), 3000000],
      ['garbage', 3000000],
    ];
    for (const [tok, ms] of rows) assert.equal(tokenLife(tok), ms, tok);
  });

  const renewCases = [
    { life: 600, renewAfter: 540000 },
    { life: 60, renewAfter: 30000 },
  ];
  for (const rc of renewCases) {
    test(`a token of ${rc.life} s life is renewed after ${rc.renewAfter / 1000} s and the socket moves to it`, async () => {
      let n = 0;
      const p = page({ authed: true, mint: () => Promise.resolve(jwt(1000, 1000 + rc.life, 't' + ++n)) });
      try {
        const c = p.VLT_WS.get();
        c.subscribe('futures_position', () => {});
        const first = p.sockets.last;
        assert.equal(first.url, WS_URL, 'no token held yet');
        await flush();
        assert.deepEqual(p.mints[0], ['https://api.veltra.ee/api/v2/barong', 'GET', '/resource/users/me']);
        assert.deepEqual(first.closedWith, { code: 1000, reason: 'auth' });
        const arrived = p.clock.now();
        p.clock.advance(2000);
        const second = p.sockets.last;
        assert.equal(second.url, WS_URL + '?jwt=' + encodeURIComponent(jwt(1000, 1000 + rc.life, 't1')));
        second.open();
        keepAlive(p, second, arrived + rc.renewAfter - 1 - p.clock.now());
        assert.equal(p.mints.length, 1, 'not renewed early');
        p.clock.advance(1);
        await flush();
        assert.equal(p.mints.length, 2, 'renewed on time');
        assert.deepEqual(second.closedWith, { code: 1000, reason: 'auth' });
        p.clock.advance(2000);
        assert.match(p.sockets.last.url, new RegExp('jwt=' + encodeURIComponent(jwt(1000, 1000 + rc.life, 't2')).replace(/[.*+?^${}()|[\]\\]/g, '\\$&')));
      } finally { await p.close(); }
    });
  }

  test('sign-out forgets the token and closes with 1000 "logout"; the same token again changes nothing', async () => {
    const tok = jwt(1000, 1600);
    const p = page({ authed: true, mint: () => Promise.resolve(tok) });
    try {
      const c = p.VLT_WS.get();
      c.subscribe('a.ticker', () => {});
      await flush();
      p.clock.advance(2000);
      const s = p.sockets.last;
      assert.ok(s.url.includes('jwt='));
      s.open();
      c.refreshAuth();
      await flush();
      assert.equal(s.closedWith, null, 'same token: the socket stays');
      p.http.session.isAuthed = false;
      c.refreshAuth();
      assert.deepEqual(s.closedWith, { code: 1000, reason: 'logout' });
      p.clock.advance(2000);
      assert.equal(p.sockets.last.url, WS_URL);
    } finally { await p.close(); }
  });
});

describe('market socket: hand-over to a new line', () => {
  test('the new socket takes over after its open: streams, queue, ping; the old closes with 4000 "line switch"', async () => {
    const p = page();
    try {
      const c = openWith(p, 'a.ticker');
      const old = p.sockets.last;
      const opens = [];
      p.VLT_WS.onOpen((gap) => opens.push(gap));
      p.clock.advance(3000);
      p.VLT_WS.handover();
      const hs = p.sockets.last;
      assert.notEqual(hs, old);
      assert.equal(p.VLT_WS.current(), old, 'the old socket serves until the new one opens');
      c.sendRaw('{"event":"hello"}');
      assert.deepEqual(old.sent, ['{"event":"hello"}']);
      hs.open();
      assert.equal(p.VLT_WS.current(), hs);
      assert.deepEqual(hs.frames, [{ event: 'subscribe', streams: ['a.ticker'] }, 'ping']);
      assert.deepEqual(old.closedWith, { code: 4000, reason: 'line switch' });
      assert.deepEqual(opens, [3000]);
      assert.equal(c.stats().lastReconnectWhy, 'line switch (handover)');
      p.clock.advance(100);
      old.serverClose(4000);
      assert.equal(c.state, 'open', 'the old socket closing does not touch the client');
    } finally { await p.close(); }
  });

  const cases = [
    { name: 'a second hand-over supersedes a pending one', run: (p) => { p.VLT_WS.handover(); const a = p.sockets.last; p.VLT_WS.handover(); return [a, { code: 4000, reason: 'superseded' }]; } },
    { name: 'a hand-over not open within 12 s times out', run: (p) => { p.VLT_WS.handover(); const a = p.sockets.last; p.clock.advance(6000); p.sockets.made[0].message('pong'); p.clock.advance(6000); return [a, { code: 4000, reason: 'handover timeout' }]; } },
  ];
  for (const k of cases) {
    test(k.name, async () => {
      const p = page();
      try {
        openWith(p, 'a.ticker');
        const old = p.sockets.made[0];
        const [hs, closed] = k.run(p);
        assert.deepEqual(hs.closedWith, closed);
        assert.equal(p.VLT_WS.current(), old);
        assert.equal(old.closedWith, null);
      } finally { await p.close(); }
    });
  }

  // A hand-over socket was built with the token of its time: a sign-out or a
  // new token must not let it take over later with the old one.
  const authChanges = [
    { name: 'sign-out', run: (p, c) => { p.http.session.isAuthed = false; c.refreshAuth(); }, oldClosed: { code: 1000, reason: 'logout' }, nextUrl: WS_URL },
    { name: 'a new stream token', run: (p, c) => { c.refreshAuth(); }, oldClosed: { code: 1000, reason: 'auth' }, nextUrl: WS_URL + '?jwt=' + encodeURIComponent(jwt(1000, 1600, 't2')) },
  ];
  for (const k of authChanges) {
    test(`${k.name} during a hand-over ends the pending socket with 4000 "superseded"`, async () => {
      let n = 0;
      const p = page({ authed: true, mint: () => Promise.resolve(jwt(1000, 1600, 't' + ++n)) });
      try {
        const c = p.VLT_WS.get();
        c.subscribe('futures_position', () => {});
        await flush();
        p.clock.advance(2000);
        const old = p.sockets.last;
        old.open();
        p.clock.advance(3000);
        p.VLT_WS.handover();
        const hs = p.sockets.last;
        assert.match(hs.url, /jwt=/);
        k.run(p, c);
        await flush();
        assert.deepEqual(old.closedWith, k.oldClosed);
        assert.deepEqual(hs.closedWith, { code: 4000, reason: 'superseded' });
        p.clock.advance(2000);
        assert.equal(p.sockets.last.url, k.nextUrl);
      } finally { await p.close(); }
    });
  }

  test('a hand-over socket that fails before opening is forgotten; without an open socket it reconnects', async () => {
    const p = page();
    try {
      const c = openWith(p, 'a.ticker');
      p.VLT_WS.handover('probe');
      p.sockets.last.fail();
      assert.equal(p.VLT_WS.current(), p.sockets.made[0]);
      assert.equal(c.state, 'open');
      p.sockets.made[0].serverClose(1006);
      p.VLT_WS.handover('probe');
      assert.equal(c.stats().lastReconnectWhy, 'probe');
      assert.equal(p.sockets.made.length, 3);
    } finally { await p.close(); }
  });
});

describe('notifications socket', () => {
  test('signed out: no socket; signed in: a fresh token per connection, duplicates dropped within a minute', async () => {
    let n = 0;
    const p = page({ mint: () => Promise.resolve({ token: 'nt' + ++n, exp: 0 }) });
    try {
      const got = [];
      const N = p.w.VLT_NOTIFWS;
      N.onMessage((m) => got.push(m));
      await flush();
      assert.equal(p.sockets.made.length, 0);
      p.http.session.isAuthed = true;
      N.refreshAuth();
      await flush();
      assert.deepEqual(p.mints[0], ['https://api.veltra.ee/api/v2/notifications', 'GET', '/unread_count']);
      const s = p.sockets.last;
      assert.equal(s.url, NOTIF_URL + '?token=nt1');
      s.open();
      s.message({ event: 'notification', id: 7, title: 'a' });
      s.message({ event: 'notification', id: 7, title: 'a' });
      s.message('ping');
      s.message('pong');
      s.message('{bad');
      s.message({ event: 'unread', count: 3 });
      p.clock.advance(60000);
      s.message({ event: 'notification', id: 7, title: 'b' });
      assert.deepEqual(plain(got), [{ event: 'notification', id: 7, title: 'a' }, null, { event: 'unread', count: 3 }, { event: 'notification', id: 7, title: 'b' }]);
      assert.ok(s.sent.includes('ping'), 'pings every 30 s');
      s.serverClose(1006);
      p.clock.advance(1000);
      await flush();
      assert.equal(p.sockets.last.url, NOTIF_URL + '?token=nt2');
    } finally { await p.close(); }
  });

  test('retries back off and stop at sign-out with 1000 "logout"', async () => {
    const p = page({ authed: true, mint: () => Promise.resolve('tok') });
    try {
      const N = p.w.VLT_NOTIFWS;
      N.onMessage(() => {});
      await flush();
      const waits = [];
      for (let i = 0; i < 3; i++) {
        const before = p.sockets.made.length;
        p.sockets.last.serverClose(1006);
        let waited = 0;
        while (p.sockets.made.length === before && waited < 60000) { p.clock.advance(500); await flush(); waited += 500; }
        waits.push(waited);
      }
      assert.deepEqual(waits, [1000, 2000, 4000]);
      const s = p.sockets.last;
      p.http.session.isAuthed = false;
      N.refreshAuth();
      assert.deepEqual(s.closedWith, { code: 1000, reason: 'logout' });
      p.clock.advance(60000);
      await flush();
      assert.equal(p.sockets.made.length, 4);
    } finally { await p.close(); }
  });
});

describe('toast memory', () => {
  test('seen by text or prefix within the window; timing by kind', async () => {
    const p = page();
    try {
      const L = p.w.VLT_TOASTLOG;
      L.note('Order  placed: BTC-PERP!');
      assert.equal(L.norm('  Order  placed: BTC-PERP! '), 'order placed btc perp');
      const rows = [
        [['order placed btc perp'], true],
        [['ORDER PLACED — btc/perp'], true],
        [[null, 'order placed'], true],
        [['order placed'], false],
        [[null, 'placed'], false],
      ];
      for (const [args, want] of rows) assert.equal(L.seen(...args), want, JSON.stringify(args));
      p.clock.advance(10001);
      assert.equal(L.seen('order placed btc perp'), false);
      assert.equal(L.seen('order placed btc perp', null, 20000), true);
      for (let i = 0; i < 31; i++) L.note('t' + i);
      assert.equal(L.seen('t0', null, 1e9), false, 'only the last 30 are kept');
      assert.equal(L.seen('t30'), true);
      const timing = [
        [{ category: 'system' }, 10000],
        [{ type: 'position.liquidated' }, 10000],
        [{ type_key: 'notif.margin.call' }, 10000],
        [{ type: 'order.SL_HIT' }, 10000],
        [{ type: 'withdraw_failed' }, 10000],
        [{ type: 'order.filled' }, 5000],
        [{}, 5000],
      ];
      for (const [item, ms] of timing) assert.equal(L.timing(item), ms, JSON.stringify(item));
    } finally { await p.close(); }
  });
});

// A shared worker stand-in: records what the tab posts, lets the test answer.
function sharedWorkerFake(win, { native = false, optIn = true, version = '7' } = {}) {
  const made = [];
  const locks = [];
  win.SharedWorker = class {
    constructor(url, opts) {
      this.url = url;
      this.opts = opts;
      this.port = { sent: [], start() {}, postMessage: (m) => this.port.sent.push(JSON.parse(JSON.stringify(m))), onmessage: null };
      made.push(this);
    }
    reply(m) { this.port.onmessage({ data: m }); }
  };
  Object.defineProperty(win.navigator, 'locks', { value: { request: (name) => { locks.push(name); return new Promise(() => {}); } }, configurable: true });
  if (version) win.__VLT_WSW_V = version;
  if (optIn) win.localStorage.setItem('vlt:pro:sharedws', '1');
  if (native) win.Capacitor.isNativePlatform = () => true;
  return { made, locks };
}

describe('market socket: shared worker of the plain web build', () => {
  const plainCases = [
    ['a native page (the desktop program)', { native: true }],
    ['not opted in', { optIn: false }],
    ['no worker version', { version: '' }],
  ];
  for (const [name, opts] of plainCases) {
    test(`${name}: the page's own WebSocket, no worker`, async () => {
      let fake;
      const p = page({ setup: (win) => { fake = sharedWorkerFake(win, opts); } });
      try {
        p.VLT_WS.get().subscribe('a.ticker', () => {});
        assert.equal(fake.made.length, 0);
        assert.equal(p.sockets.made.length, 1);
        assert.deepEqual({ on: p.VLT_WS.shared().on, live: p.VLT_WS.shared().live, bad: p.VLT_WS.shared().bad }, { on: false, live: false, bad: false });
      } finally { await p.close(); }
    });
  }

  test('opted in: greeting, tab lock, the socket over the port, upstream round trip, stats, goodbye', async () => {
    let fake;
    const p = page({ setup: (win) => { fake = sharedWorkerFake(win); } });
    try {
      const got = [];
      const c = p.VLT_WS.get();
      c.subscribe('a.ticker', (m) => got.push(m));
      assert.equal(p.sockets.made.length, 0, 'no socket of its own');
      const wk = fake.made[0];
      assert.equal(wk.url, '/ws-worker.js?v=7');
      assert.equal(wk.opts.name, 'vlt-pro-ws-1');
      const [hello, open] = wk.port.sent;
      assert.equal(hello.t, 'hello');
      assert.equal(hello.v, 1);
      assert.deepEqual(fake.locks, ['vlt-tab-' + String(hello.id).slice(0, 40)]);
      assert.deepEqual(open, { t: 'open', sid: 1, url: WS_URL });
      wk.reply({ t: 'hi' });
      wk.reply({ t: 'open', sid: 1 });
      assert.equal(c.state, 'open');
      assert.deepEqual(wk.port.sent.slice(2).map((m) => [m.t, m.data]), [['send', '{"event":"subscribe","streams":["a.ticker"]}'], ['send', '{"event":"subscribe","streams":["a.ticker"]}'], ['send', 'ping']]);
      wk.reply({ t: 'msg', sid: 1, data: '{"a.ticker":{"last":"5"}}' });
      assert.deepEqual(plain(got), [{ last: '5' }]);
      p.clock.advance(300);
      wk.reply({ t: 'rtt', sid: 1, ms: 42 });
      wk.reply({ t: 'msg', sid: 1, data: 'pong' });
      assert.equal(c.stats().rtt, 42, 'the upstream round trip, not the hop to the worker');
      assert.equal(p.VLT_WS.shared().live, true);
      p.VLT_WS.shared().ask();
      assert.deepEqual(wk.port.sent.at(-1), { t: 'stats' });
      wk.reply({ t: 'stats', tabs: 2, sockets: 1 });
      assert.equal(p.VLT_WS.shared().last().tabs, 2);
      p.w.dispatchEvent(new p.w.Event('pagehide'));
      assert.deepEqual(wk.port.sent.at(-1), { t: 'bye' });
      p.VLT_WS.reconnect('manual');
      assert.deepEqual(wk.port.sent.find((m) => m.t === 'close'), { t: 'close', sid: 1, code: 4001, reason: 'stale' });
    } finally { await p.close(); }
  });

  test('no greeting within 4 s: the worker counts as failed, its socket closes 1006 and the page goes direct', async () => {
    let fake;
    const p = page({ setup: (win) => { fake = sharedWorkerFake(win); } });
    try {
      const c = p.VLT_WS.get();
      c.subscribe('a.ticker', () => {});
      p.clock.advance(3999);
      assert.equal(p.VLT_WS.shared().bad, false);
      p.clock.advance(1);
      assert.equal(p.VLT_WS.shared().bad, true);
      assert.equal(c.state, 'closed');
      p.clock.advance(2000);
      assert.equal(p.sockets.made.length, 1, 'reconnected with a socket of its own');
      assert.equal(fake.made.length, 1, 'no second worker');
    } finally { await p.close(); }
  });

  test('an upstream that lost its sign-in makes the tab renew its stream token', async () => {
    let fake;
    let n = 0;
    const p = page({ authed: true, mint: () => Promise.resolve({ token: jwt(1000, 1600, 'k' + ++n), exp: 0 }), setup: (win) => { fake = sharedWorkerFake(win); } });
    try {
      const c = p.VLT_WS.get();
      c.subscribe('futures_position', () => {});
      await flush();
      const wk = fake.made[0];
      wk.reply({ t: 'hi' });
      // The first connection was closed for the new token; the second carries it.
      wk.reply({ t: 'close', sid: 1, code: 1000, reason: 'auth' });
      p.clock.advance(2000);
      const second = wk.port.sent.filter((m) => m.t === 'open').at(-1);
      assert.match(second.url, /jwt=/);
      assert.equal(n, 1);
      wk.reply({ t: 'open', sid: second.sid, drop: true });
      await flush();
      assert.equal(n, 2, 'a new token was minted');
    } finally { await p.close(); }
  });
});
