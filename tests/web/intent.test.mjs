// The send guard on a fake clock: one send per intent, retry and hedge timing,
// the look-up by client order id and the outcomes a caller can see.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { installClock } from './lib/clock.mjs';
import { createIntent, isBusy, outcomeUnknown } from '../../web/lib/internal/intent.js';

const T0 = 1_700_000_000_000;
const err = (status, extra = {}) => Object.assign(new Error(extra.message || 'x'), { name: 'ApiError', status, code: extra.code || 'http', data: extra.data ?? null, ...extra });

function setup({ line = () => 'main|api' } = {}) {
  const win = { Date: {} };
  const clock = installClock(win, T0);
  const mem = new Map();
  const rereads = [];
  const listeners = new Set();
  const positions = [];
  const env = {
    now: () => win.Date.now(),
    setTimeout: win.setTimeout, clearTimeout: win.clearTimeout,
    setInterval: win.setInterval, clearInterval: win.clearInterval,
    randomBytes: (b) => { for (let i = 0; i < b.length; i++) b[i] = i * 7; },
    prefix: () => 'qop-',
    store: { get: (k) => (mem.has(k) ? mem.get(k) : null), set: (k, v) => mem.set(k, v), del: (k) => mem.delete(k) },
    t: (k) => k,
    on: (name, fn) => { listeners.add(fn); return () => listeners.delete(fn); },
    line,
    reread: () => rereads.push(win.Date.now() - T0),
    positions: () => positions,
  };
  const I = createIntent(env);
  const live = () => { for (const fn of [...listeners]) fn(); };
  return { I, clock, win, mem, rereads, live, positions, at: () => win.Date.now() - T0 };
}

const settle = (p) => p.then((v) => ({ ok: true, v }), (e) => ({ ok: false, e }));

describe('client order ids', () => {
  test('shape, tag and strictly increasing time within the page', () => {
    const { I } = setup();
    const a = I.key('Close!');
    const b = I.key();
    assert.match(a, /^qop-clos-[0-9a-z]+[0-9a-z]{8}$/);
    const time = (k) => parseInt(k.split('-')[2].slice(0, -8), 36);
    assert.equal(b.split('-')[1], 'o', 'default tag');
    assert.equal(time(b), time(a) + 1, 'two ids in one millisecond differ by one millisecond');
    assert.equal(I.derive('qop-o-abc', 'T/P 1x'), 'qop-o-abc-tp1x');
  });
});

describe('single-flight guard', () => {
  test('a second tap while in flight sends nothing and is counted; the busy look comes and goes', async () => {
    const { I, clock } = setup();
    const classes = new Set();
    const attrs = {};
    const el = { classList: { add: (c) => classes.add(c), remove: (c) => classes.delete(c) }, setAttribute: (k, v) => { attrs[k] = v; }, removeAttribute: (k) => { delete attrs[k]; } };
    I.bind(el, 'cancel:9');
    let release;
    let calls = 0;
    const p = I.run('cancel:9', (key) => { calls += 1; assert.match(key, /^qop-/); return new Promise((r) => { release = r; }); }, { kind: 'cancel' });
    assert.ok(classes.has('vlt-sending'));
    assert.equal(attrs['aria-busy'], 'true');
    assert.equal(I.run('cancel:9', () => { calls += 1; }), null);
    assert.equal(I.pending('cancel:9'), true);
    await clock.tick(120);
    release({ id: '9' });
    assert.deepEqual(await p, { id: '9' });
    assert.equal(calls, 1);
    assert.equal(I.pending('cancel:9'), false);
    assert.equal(classes.size, 0);
    assert.equal(attrs['aria-busy'], undefined);
    const s = I.timing.summary();
    assert.deepEqual([s.n, s.ok, s.p50, s.ignoredTaps, I.timing.list()[0].k], [1, 1, 120, 1, 'cancel']);
  });

  test('the guard expires after 20 s: a new tap is allowed, the slow text shown, the call not abandoned', async () => {
    const { I, clock } = setup();
    const toasts = [];
    let unknown = 0;
    let release;
    const p = I.run('closeall', () => new Promise((r) => { release = r; }), { toast: (m, k) => toasts.push([m, k]), onUnknown: () => { unknown += 1; } });
    await clock.tick(19999);
    assert.equal(I.pending('closeall'), true);
    await clock.tick(1);
    assert.equal(I.pending('closeall'), false);
    assert.deepEqual(toasts, [['intent.noReplyYet', 'err']]);
    assert.equal(unknown, 1);
    release('late');
    assert.equal(await p, 'late');
  });

  test('a failure ends the intent and records its status', async () => {
    const { I, clock } = setup();
    const p = settle(I.run('xfer:main>AC1', () => Promise.reject(err(422))));
    await clock.tick(0);
    const r = await p;
    assert.equal(r.e.status, 422);
    assert.equal(I.pending('xfer:main>AC1'), false);
    assert.deepEqual(I.timing.list().map((e) => [e.k, e.ok, e.st]), [['xfer', false, 422]]);
  });

  test('hold after success: not before the minimum, ends on the test, or calls the time-out handler', async () => {
    const { I, clock, live, positions } = setup();
    positions.push({ market_id: 'btcusdt-perp', side: 'long', size: 1 });
    await I.run('close:btc', async () => ({ id: 'c' }), { holdUntil: I.positionChanged({ market_id: 'btcusdt-perp', side: 'long', size: 1 }), holdMinMs: 300 });
    assert.equal(I.pending('close:btc'), true, 'held while the position still has its size');
    positions[0].size = 0.6;
    await clock.tick(150);
    assert.equal(I.pending('close:btc'), true, 'the minimum hold has not passed');
    await clock.tick(100);
    live();
    assert.equal(I.pending('close:btc'), true);
    await clock.tick(60);
    assert.equal(I.pending('close:btc'), false, 'ended at the first check after the minimum');

    let timedOut = 0;
    await I.run('close:eth', async () => ({}), { holdUntil: () => false, holdMs: 1000, onHoldTimeout: () => { timedOut += 1; return new Promise(() => {}); } });
    await clock.tick(1000);
    assert.deepEqual([timedOut, I.pending('close:eth')], [1, true]);
    await clock.tick(3000);
    assert.equal(I.pending('close:eth'), false, 'a handler that never settles ends the hold after 3 s');
    assert.equal(I.timing.summary().holds, 2);
  });
});

describe('send policy', () => {
  // Runs a send whose attempts follow `steps` ({after, answer} or {after, error}),
  // the last step repeating; answers the outcome, the attempts' start times
  // and the page side (counters, re-reads).
  async function drive(steps, { lookup, line, until = 60000 } = {}) {
    const s = setup({ line });
    const starts = [];
    const fn = (n) => {
      starts.push(s.at());
      const st = steps[Math.min(n, steps.length) - 1];
      return new Promise((res, rej) => s.win.setTimeout(() => (st.error ? rej(st.error) : res(st.answer)), st.after || 0));
    };
    const p = settle(s.I.send(fn, lookup ? { lookup: () => lookup(s) } : {}));
    await s.clock.tick(until);
    return { ...(await p), starts, s };
  }
  const found = { id: 'F1', client_order_id: 'qop-o-k' };
  const net = () => err(0, { code: 'network' });

  test('outcomes by the answers that come back', async () => {
    // [case, steps, lookup (answer, or an error to throw, or "never"), attempt starts, outcome]
    const rows = [
      ['success at once', [{ after: 50, answer: 'A' }], null, [0], 'ok:A'],
      ['client error: no retry, passed on', [{ after: 50, error: err(422, { code: 'invalid' }) }], found, [0], 'err:422:invalid'],
      ['never sent: no retry, passed on', [{ after: 5, error: err(0, { code: 'token_timeout', notSent: true }) }], found, [0], 'err:0:token_timeout'],
      ['network, then success on the retry 400 ms later', [{ after: 100, error: net() }, { after: 50, answer: 'B' }], found, [0, 500], 'ok:B'],
      ['network twice: the look-up finds the order', [{ after: 100, error: net() }], found, [0, 500], 'ok:F1'],
      ['network twice, look-up finds nothing: unknown', [{ after: 100, error: net() }], null, [0, 500], 'unknown:0'],
      ['network then 422: look-up finds nothing, the client error stands', [{ after: 100, error: net() }, { after: 10, error: err(422, { code: 'invalid' }) }], null, [0, 500], 'err:422:invalid'],
      ['504 with a look-up: not retried, the look-up decides', [{ after: 100, error: err(504) }], found, [0], 'ok:F1'],
      ['time-out with a look-up: not retried', [{ after: 100, error: err(0, { timeout: true, code: 'timeout' }) }], null, [0], 'unknown:0'],
      ['look-up fails: unknown', [{ after: 100, error: err(503) }], new Error('down'), [0], 'unknown:503'],
      ['look-up never answers: unknown after 8 s', [{ after: 100, error: err(503) }], 'never', [0], 'unknown:503'],
      ['busy, retried once 600 ms later, then placed', [{ after: 20, error: err(422, { message: 'Order is already being placed' }) }, { after: 20, answer: 'C' }], found, [0, 620], 'ok:C'],
      ['busy twice: look-up decides', [{ after: 20, error: err(422, { data: { error: 'order ALREADY being placed' } }) }], null, [0, 620], 'unknown:422'],
    ];
    for (const [name, steps, look, starts, want] of rows) {
      const lookup = (s) => {
        if (look === 'never') return new Promise(() => {});
        if (look instanceof Error) return Promise.reject(look);
        return s.win.Promise ? look : Promise.resolve(look);
      };
      const r = await drive(steps, { lookup });
      const got = r.ok ? `ok:${typeof r.v === 'object' ? r.v.id : r.v}` : r.e.unknown ? `unknown:${r.e.status}` : `err:${r.e.status}:${r.e.code}`;
      assert.equal(got, want, name);
      assert.deepEqual(r.starts, starts, name + ': attempts');
      if (r.e && r.e.unknown) {
        assert.equal(r.e.message, 'trade.weCouldNotConfirmThis', name);
        assert.equal(r.s.rereads.length, 1, name + ': orders and positions read again at once');
        assert.equal(outcomeUnknown(r.e), true);
      }
    }
  });

  test('without a look-up: a hedge after 8 s, first answer wins, a lost answer reads as unknown', async () => {
    let r = await drive([{ after: 8050, answer: 'slow' }, { after: 100, answer: 'hedge' }]);
    assert.deepEqual([r.v, r.starts], ['slow', [0, 8000]]);
    assert.equal(r.s.I.timing.summary().hedges, 1);

    r = await drive([{ after: 20000, answer: 'first' }, { after: 100, answer: 'hedged' }]);
    assert.deepEqual([r.v, r.starts], ['hedged', [0, 8000]], 'the hedge answered first');

    r = await drive([{ after: 100, error: net() }]);
    assert.deepEqual([r.e.unknown, r.starts], [true, [0, 500]], 'network without a look-up: one retry, then unknown');

    r = await drive([{ after: 10, error: err(400, { code: 'bad' }) }]);
    assert.deepEqual([r.e.unknown, r.e.code, r.starts], [undefined, 'bad', [0]], 'a certain refusal is passed on as it is');
  });

  test('a change of connection line during the send stops the retry when a look-up exists', async () => {
    let current = 'main|api.veltra.ee';
    const s = setup({ line: () => current });
    const starts = [];
    const p = settle(s.I.send(() => {
      starts.push(s.at());
      current = 'gw2|gw2.veltra.ee';
      return Promise.reject(err(0, { code: 'network' }));
    }, { lookup: async () => found }));
    await s.clock.tick(5000);
    const r = await p;
    assert.deepEqual([r.v && r.v.id, starts], ['F1', [0]]);
    assert.equal(s.I.timing.summary().lookups, 1);
  });

  test('error tests', () => {
    assert.equal(isBusy(err(422, { code: 'market.order.already being placed' })), true);
    assert.equal(isBusy(err(409, { message: 'already being placed' })), false);
    assert.equal(outcomeUnknown(err(502)), true);
    assert.equal(outcomeUnknown(err(0, { notSent: true })), false);
    assert.equal(outcomeUnknown(err(404)), false);
  });
});

describe('latency ring', () => {
  test('keeps the last 50, skips negative times, percentiles of the successful ones', () => {
    const { I, mem } = setup();
    for (let i = 1; i <= 55; i++) I.timing.add('o', i * 10, i % 5 !== 0, i % 5 ? undefined : 500);
    I.timing.add('o', -1, true);
    const list = I.timing.list();
    assert.equal(list.length, 50);
    assert.equal(list[0].ms, 60, 'oldest dropped first');
    assert.equal(list[4].st, 500);
    const s = I.timing.summary();
    assert.deepEqual([s.n, s.ok, s.p50, s.p90, s.max], [50, 40, 310, 510, 540]);
    assert.equal(I.timing.median(), 310);
    assert.ok(JSON.parse(mem.get('vlt:ordlat')).length === 50);
    I.timing.clear();
    assert.equal(I.timing.count(), 0);
  });
});
