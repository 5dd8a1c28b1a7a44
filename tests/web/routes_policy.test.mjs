// The line choice on a fake clock: scores, the limits that keep it from
// flapping, the freeze after a failure switch that did not help, the pinned
// line and its fallback, and switches held while requests are in flight.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { createChooser, terms } from '../../web/lib/internal/routes-policy.js';
import { makePolicy, newMeasure, pushResult, qualitySample } from '../../web/lib/internal/routes-lines.js';

const MIN = 60000;
const T0 = 1_700_000_000_000;

// A world of lines and a chooser over it; timers run when the clock moves.
function world({ ids = ['main', 'b1', 'b2'], policy = {}, native = true } = {}) {
  const w = {
    t: T0 + 10 * MIN,
    timers: [],
    seq: 0,
    P: makePolicy(policy),
    lines: ids.map((id) => ({ ...newMeasure(), id, label: id === 'main' ? 'Main' : 'Backup ' + id.slice(1), addrs: [{ api: 'https://' + id, ws: 'wss://' + id }], ai: 0 })),
    active: ids[0],
    inflight: { reads: 0, writes: 0 },
    switches: [],
    notes: [],
    notices: [],
    applied: [],
    rounds: [],
    probeOk: () => true,
    flowing: false,
    remembered: [],
  };
  w.line = (id) => w.lines.find((l) => l.id === id);
  const env = {
    now: () => w.t,
    setTimeout: (fn, ms) => { const id = ++w.seq; w.timers.push({ id, at: w.t + ms, fn }); return id; },
    clearTimeout: (id) => { w.timers = w.timers.filter((x) => x.id !== id); },
    policy: () => w.P,
    lines: () => w.lines,
    active: () => w.active,
    netSlowHint: () => false,
    liveFlowing: () => w.flowing,
    marketIdle: () => false,
    inflight: () => w.inflight,
    switchTimes: () => w.switches,
    setSwitchTimes: (list) => { w.switches = list; },
    streamProbe: async (id) => w.probeOk(id),
    restProbe: async () => ({ ok: true, ms: 50 }),
    checkRound: (reason) => w.rounds.push(reason),
    recheckLine: async () => {},
    apply: (id, reason, how) => { w.active = id; w.applied.push([id, reason, !!how.auto]); },
    note: (text) => w.notes.push(text),
    notice: (text) => w.notices.push(text),
    remember: (id) => w.remembered.push(id),
    startedAt: T0,
    native,
    pageActive: () => true,
  };
  w.env = env;
  w.c = createChooser(env);
  w.c.state.startOpen = false;
  w.advance = async (ms) => {
    const end = w.t + ms;
    for (;;) {
      w.timers.sort((a, b) => a.at - b.at);
      const next = w.timers[0];
      if (!next || next.at > end) break;
      w.timers.shift();
      w.t = next.at;
      next.fn();
      await Promise.resolve();
    }
    w.t = end;
  };
  // Check results: ms number = OK at that time, null = failed.
  w.results = (id, list, { round } = {}) => {
    const l = w.line(id);
    for (const ms of list) pushResult(l, { ok: ms != null, ms }, w.P, round == null ? null : round, w.t);
  };
  // The same number of rounds for both lines: a pair history.
  w.pairs = (id, oks, from = 1) => { w.line(id).pairs = oks.map((ok, i) => [from + i, ok]); };
  return w;
}

// A line's measurements shaped to a score: latency, throughput and stream.
function shape(l, t, { ms, kbps, tfm, wsFail = false }) {
  l.q.ewma = ms;
  l.q.msAt = t;
  l.q.ms = [ms, ms, ms];
  l.q.kbps = kbps;
  l.q.kbpsAt = t;
  if (tfm != null) Object.assign(l.ws, { tfm, okAt: t, probe: true, probeAt: t });
  if (wsFail) Object.assign(l.ws, { failAt: t, probe: false, probeAt: t });
}

describe('scores', () => {
  test('components and caps', () => {
    const rows = [
      ['nothing known', {}, [], 25],
      ['fast everywhere', { ms: 80, kbps: 3000, tfm: 500 }, [80, 80, 80], 100],
      ['slow everywhere', { ms: 3000, kbps: 30, tfm: 8000 }, [3000, 3000, 3000], 10],
      ['last two failed caps at 15', { ms: 80, kbps: 3000, tfm: 500 }, [80, null, null], 15],
      ['stream failed weighs 0.08', { ms: 80, kbps: 3000, wsFail: true }, [80, 80, 80], 46],
    ];
    for (const [name, f, res, want] of rows) {
      const w = world();
      const l = w.line('b1');
      w.results('b1', res);
      if (f.ms != null) shape(l, w.t, f);
      const got = w.c.terms.score(l, { kept: true }).score;
      assert.equal(got, want, name);
    }
  });

  test('old measurements fade towards the middle', () => {
    const w = world();
    const l = w.line('b1');
    w.results('b1', [80, 80, 80]);
    shape(l, w.t - 10 * 2700000, { ms: 80, kbps: 3000, tfm: 500 });
    const s = w.c.terms.score(l, { kept: true });
    assert.equal(s.comps.lat, 0.5 + 0.5 * 0.25, 'the fade stops at a quarter');
    assert.ok(s.score < 100 && s.score > 40, String(s.score));
  });
});

describe('terms', () => {
  test('clearly faster, dead, paired lead', () => {
    const w = world();
    const T = terms(w.env);
    w.results('main', [600, 620, 640]);
    w.results('b1', [300, 310, 320]);
    w.results('b2', [500, 480, 470]);
    assert.equal(T.clearlyFaster(w.line('b1'), w.line('main')), true, '320 ≤ 0.7 × 620 and 300 below it');
    assert.equal(T.clearlyFaster(w.line('b2'), w.line('main')), false, '500 is not 30 % below 620');
    w.results('b2', [null, null, null]);
    w.line('b2').lastOkAt = w.t - 31000;
    assert.equal(T.dead(w.line('b2')), true);
    w.line('b2').lastOkAt = w.t - 10000;
    assert.equal(T.dead(w.line('b2')), false, 'an OK within deadMs keeps it alive');
    w.pairs('b1', [1, 1, 1, 1, 1, 1, 1]);
    w.pairs('main', [0, 1, 0, 0, 0, 0, 0]);
    assert.equal(T.pairedLead(w.line('b1'), w.line('main')), 6);
  });
});

describe('improvement choice', () => {
  // Main scores about 50 or 40; b1 about 60 or 65 with a paired lead.
  async function improve({ act, cand, lastSwitchAgo = null, flowing = false }) {
    const w = world();
    w.flowing = flowing;
    const main = w.line('main');
    const b1 = w.line('b1');
    w.results('main', [200, 220, 210, 200]);
    w.results('b1', [150, 150, 150, 150]);
    shape(main, w.t, act);
    shape(b1, w.t, cand);
    w.pairs('b1', Array(8).fill(1));
    w.pairs('main', [0, 0, 0, 0, 0, 0, 1, 1]);
    w.line('b2').results = [{ ok: false, ms: null, at: w.t }];
    if (lastSwitchAgo != null) w.c.state.lastSwitchAt = w.t - lastSwitchAgo;
    const sc = (l) => w.c.terms.score(l, { kept: true }).score;
    return { w, a: sc(main), b: sc(b1) };
  }

  test('a lead of 10 is not enough', async () => {
    const { w, a, b } = await improve({ act: { ms: 400, kbps: 300, tfm: 3000 }, cand: { ms: 300, kbps: 400, tfm: 2000 } });
    assert.deepEqual([a, b], [51, 61]);
    await w.c.improvementChoice();
    await w.c.improvementChoice();
    assert.deepEqual(w.applied, []);
    assert.match(w.notes.at(-1), /^staying on Main \(score \d+\): no line is clearly better$/);
  });

  test('a clearly better line wins after two checks in a row, unless a switch was recent', async () => {
    for (const [name, ago, want] of [['no switch lately', null, 'b1'], ['a switch 5 minutes ago', 5 * MIN, null]]) {
      const { w, a, b } = await improve({ act: { ms: 900, kbps: 100, tfm: 6000 }, cand: { ms: 150, kbps: 1500, tfm: 800 }, lastSwitchAgo: ago });
      assert.ok(b >= 1.3 * a && b >= a + 12, `${a} vs ${b}`);
      await w.c.improvementChoice();
      assert.deepEqual(w.applied, [], name + ': one check is not enough');
      assert.match(w.notes.at(-1), /: waiting for another check$/);
      await w.c.improvementChoice();
      assert.equal(w.applied[0]?.[0] ?? null, want, name);
      if (!want) assert.match(w.notes.at(-1), /: too soon after the last switch$/);
      else assert.equal(w.applied[0][1], `Backup 1 scores ${b} vs ${a} on Main`);
    }
  });

  test('live prices flowing on a healthy line: no need to move', async () => {
    const { w } = await improve({ act: { ms: 900, kbps: 100, tfm: 6000 }, cand: { ms: 150, kbps: 1500, tfm: 800 }, flowing: true });
    w.results('main', [200, 200]);
    await w.c.improvementChoice();
    assert.match(w.notes.at(-1), /live prices are flowing, Backup 1 is better but not needed$/);
  });

  test('the winner whose live-price socket does not answer is not taken', async () => {
    const { w } = await improve({ act: { ms: 900, kbps: 100, tfm: 6000 }, cand: { ms: 150, kbps: 1500, tfm: 800 } });
    w.probeOk = () => false;
    await w.c.improvementChoice();
    await w.c.improvementChoice();
    assert.deepEqual(w.applied, []);
    assert.match(w.notes.at(-1), /, but its live-price socket did not answer: staying$/);
  });
});

describe('failure switch', () => {
  // Main fails hard with request failures; b1 and b2 are proven.
  function failingMain(w) {
    w.results('b1', [100, 100, 100]);
    w.results('b2', [90, 90, 90]);
    w.results('main', [null]);
    const m = w.line('main');
    for (let i = 0; i < 3; i++) qualitySample(m, false, null, w.t);
    for (let i = 0; i < 3; i++) w.c.requestFailure({ line: w.active, hard: true });
  }

  test('the fastest proven line takes over, Main counting 1 ms faster', () => {
    const w = world();
    failingMain(w);
    assert.deepEqual(w.applied, [['b2', 'Main not reachable', true]]);
    assert.equal(w.switches.length, 1);
  });

  test('switch limits: spacing doubles, four per 15 minutes', async () => {
    const w = world({ ids: ['main', 'b1', 'b2', 'b3', 'b4', 'b5'] });
    const moveFrom = (id) => {
      for (const l of w.lines) if (l.id !== id) { l.results = []; w.results(l.id, [100, 100, 100]); }
      w.line(id).results = [];
      w.results(id, [null, null, null]);
      w.line(id).lastOkAt = w.t - MIN;
      for (let i = 0; i < 3; i++) qualitySample(w.line(id), false, null, w.t);
      w.c.state.lastFailSwitchAt = 0;
      w.c.failureChoice('round');
    };
    moveFrom('main');
    await w.advance(40000);
    moveFrom(w.active);
    assert.equal(w.applied.length, 2, 'the second after 40 s');
    await w.advance(40000);
    moveFrom(w.active);
    assert.equal(w.applied.length, 2, 'the third needs 60 s after two');
    assert.match(w.notes.at(-1), /too soon after the last switch$/);
    await w.advance(21000);
    moveFrom(w.active);
    assert.equal(w.applied.length, 3);
    await w.advance(2 * MIN + 1000);
    moveFrom(w.active);
    assert.equal(w.applied.length, 4);
    await w.advance(10 * MIN);
    moveFrom(w.active);
    assert.equal(w.applied.length, 4, 'four within 15 minutes');
    assert.match(w.notes.at(-1), /the switch limit \(4 per 15 min\) is reached$/);
  });

  test('a new line failing like the old one starts a freeze: 30, 60, then at most 120 minutes', async () => {
    const w = world({ policy: { hardDwellMs: 0 } });
    const got = [];
    for (let k = 0; k < 4; k++) {
      w.c.state.lastFailSwitchAt = w.t - 5 * MIN;
      w.c.state.freezeUntil = 0;
      failingMain(w);
      w.c.failureChoice('round');
      const m = /no failure switch for (\d+) min/.exec(w.notes.find((n) => n.includes('degraded')) || '');
      got.push(m && Number(m[1]));
      w.notes.length = 0;
      w.active = 'main';
      w.switches = [];
    }
    assert.deepEqual(got, [30, 60, 120, 120]);
  });

  test('during a freeze a failing line stays unless it is dead', () => {
    const w = world();
    w.c.state.freezeUntil = w.t + 10 * MIN;
    w.results('b1', [100, 100, 100]);
    w.results('main', [300, null]);
    for (let i = 0; i < 3; i++) qualitySample(w.line('main'), false, null, w.t);
    w.c.state.hard = [w.t, w.t, w.t];
    w.c.state.marks = [w.t, w.t, w.t];
    w.c.failureChoice('round');
    assert.deepEqual(w.applied, []);
    assert.match(w.notes.at(-1), /^Main failing, but every line fails alike lately/);
    w.results('main', [null, null]);
    w.line('main').lastOkAt = w.t - MIN;
    w.c.failureChoice('round');
    assert.deepEqual(w.applied.map((a) => a[0]), ['b1'], 'a dead line is left even in a freeze');
  });

  test('no candidate: re-checks with a doubling back-off', async () => {
    const w = world();
    w.results('b1', [null]);
    w.results('b2', [null]);
    w.results('main', [null, null, null]);
    w.line('main').lastOkAt = w.t - MIN;
    for (let k = 0; k < 5; k++) { w.c.failureChoice('round'); await w.advance(70000); }
    assert.deepEqual(w.rounds, ['failures', 'failures', 'failures', 'failures', 'failures']);
    w.rounds.length = 0;
    w.c.failureChoice('round');
    await w.advance(15000);
    assert.deepEqual(w.rounds, [], 'the delay has grown to 32 s');
    w.c.checkDone('main', true);
    w.c.failureChoice('round');
    assert.deepEqual(w.rounds, ['failures'], 'an OK check of the active line resets it: the next re-check runs at once');
  });
});

describe('pinned line', () => {
  test('a pinned line that stops answering is replaced by the fastest good line, and taken back when it answers', () => {
    const w = world();
    w.c.setPick('b1');
    w.results('b1', [100]);
    w.c.offer();
    assert.equal(w.active, 'b1');
    w.results('main', [200, 200, 200]);
    w.results('b2', [90, 90, 90]);
    w.results('b1', [null, null, null]);
    w.line('b1').lastOkAt = w.t - MIN;
    w.c.failureChoice('failures');
    assert.equal(w.active, 'b2');
    assert.deepEqual(w.notices, ['Backup 1 not reachable — switched to Backup 2']);
    assert.equal(w.c.state.fallback, 'b1');
    w.results('b1', [120]);
    w.c.failureChoice('round');
    assert.equal(w.active, 'b1');
    assert.deepEqual(w.notices.at(-1), 'Back on Backup 1');
    assert.deepEqual(w.switches, [], 'pinned moves are no automatic switches');
  });

  test('a pick waits for writes in flight and for its line to answer', () => {
    const w = world();
    w.results('b1', [null]);
    w.inflight.writes = 1;
    w.c.setPick('b1');
    assert.equal(w.active, 'main', 'an order being sent is not moved');
    w.inflight.writes = 0;
    w.c.offer();
    assert.equal(w.active, 'main', 'the pinned line failed its last check');
    w.results('b1', [140]);
    w.c.offer();
    assert.equal(w.active, 'b1');
    assert.deepEqual(w.applied, [['b1', 'pinned', false]]);
  });
});

describe('switch holds', () => {
  test('a decided switch waits for the last write, briefly for reads, and lands only on a line whose last check passed', async () => {
    const rows = [
      ['write in flight', { writes: 1 }, 0, 'main'],
      ['write ended', { writes: 0 }, 0, 'b1'],
      ['read in flight', { reads: 1 }, 0, 'main'],
      ['read still running after readWaitMs', { reads: 1 }, 2500, 'b1'],
    ];
    for (const [name, f, wait, want] of rows) {
      const w = world();
      w.results('b1', [100]);
      Object.assign(w.inflight, f);
      w.c.switchTo('b1', 'test', { auto: true });
      await w.advance(wait);
      assert.equal(w.active, want, name);
    }
    const w = world();
    w.results('b1', [100]);
    w.inflight.writes = 1;
    w.c.switchTo('b1', 'test', { auto: true });
    w.results('b1', [null]);
    w.inflight.writes = 0;
    w.c.offer();
    assert.equal(w.active, 'main', 'the line failed meanwhile');
    assert.equal(w.c.state.pending, null);
  });
});

describe('start choice', () => {
  const rows = [
    ['the fastest line', {}, { main: 400, b1: 150, b2: 300 }, 'b1', 'fastest line for this network'],
    ['the hint unless clearly beaten', { hint: 'b2', hintSameNet: true }, { main: 400, b1: 250, b2: 300 }, 'b2', 'start line for this provider'],
    ['a hint clearly beaten', { hint: 'b2', hintSameNet: true }, { main: 400, b1: 100, b2: 300 }, 'b1', 'fastest line for this network'],
    ['a remembered line stays', { remembered: { id: 'b2', at: T0 - 2 * 86400000 } }, { main: 300, b1: 260, b2: 320 }, 'b2', 'remembered for this network'],
  ];
  for (const [name, start, ms, want, reason] of rows) {
    test(name, () => {
      const w = world();
      w.t = T0 + 500;
      w.c.start({ pick: 'auto', ...start });
      assert.equal(w.c.picking, true);
      for (const [id, v] of Object.entries(ms)) w.results(id, [v]);
      w.c.failureChoice('round');
      assert.equal(w.c.picking, false);
      assert.equal(w.active, want);
      assert.equal(w.applied.at(-1)[1], reason);
    });
  }

  test('the early cap with no answer yet keeps the choice open', () => {
    const w = world();
    w.t = T0;
    w.c.start({ pick: 'auto' });
    w.t = T0 + 2000;
    for (const id of ['main', 'b1', 'b2']) w.results(id, [null]);
    w.c.closeStart();
    assert.equal(w.c.picking, true);
    w.c.failureChoice('round');
    assert.equal(w.c.picking, false, 'a round with no OK line closes it');
    assert.equal(w.active, 'main');
  });

  test('a pinned pick starts on its line', () => {
    const w = world();
    assert.equal(w.c.start({ pick: 'b2' }), 'pin:b2');
    assert.equal(w.active, 'b2');
    assert.equal(w.c.start({ pick: 'b9' }), 'main:main', 'a gone line counts as automatic');
  });
});

describe('plain browsers: the simpler rule', () => {
  const web = () => world({ native: false, policy: {} });
  test('failure marks move to the fastest working line; a line faster in each of the last checks takes over', () => {
    const w = web();
    w.P = makePolicy({}, undefined, { web: true });
    w.results('b1', [300]);
    w.results('b2', [200]);
    w.results('main', [100]);
    for (let i = 0; i < 3; i++) w.c.requestFailure({ line: 'main', hard: false });
    assert.deepEqual(w.applied, [['b2', 'Main not reachable', true]]);

    const v = web();
    v.P = makePolicy({}, undefined, { web: true });
    v.results('main', [900, 900, null, 900, 900]);
    v.results('b1', [100, 100, 100, 100, 120]);
    v.results('b2', [500, 500, 500, 500, 500]);
    v.c.webChoice();
    assert.deepEqual(v.applied, [['b1', 'Backup 1 is faster', true]]);

    const u = web();
    u.P = makePolicy({}, undefined, { web: true });
    u.results('main', [300, 300, 300, 300, 300]);
    u.results('b1', [100, 100, 100, 100, 250]);
    u.c.webChoice();
    assert.deepEqual(u.applied, [], 'beaten in only two of the last three checks');
    u.flowing = true;
    u.results('b1', [100, 100, 100]);
    u.c.webChoice();
    assert.deepEqual(u.applied, [], 'live prices flowing: staying');
  });

  test('its policy has fewer keys and slower checks', () => {
    const p = makePolicy({ provenN: 7, sustain: 4 }, undefined, { web: true });
    assert.deepEqual([p.everyMs, p.sustain, p.provenN], [300000, 4, 3]);
  });
});

describe('clearly faster and silent prices', () => {
  test('a clearly faster proven line is taken after its live-price socket answers, within the spacing rule', async () => {
    for (const [name, lastSwitchAgo, probe, want] of [
      ['free to move', null, true, 'b1'],
      ['a switch 2 minutes ago', 2 * MIN, true, null],
      ['its socket does not answer', null, false, null],
    ]) {
      const w = world();
      w.probeOk = () => probe;
      w.results('main', [700, 720, 710, 700, 690, 700]);
      w.results('b1', [200, 210, 205, 200, 200, 210]);
      w.results('b2', [null]);
      if (lastSwitchAgo) w.c.state.lastSwitchAt = w.t - lastSwitchAgo;
      await w.c.clearlyFasterChoice();
      assert.equal(w.applied[0]?.[0] ?? null, want, name);
      if (want) assert.equal(w.applied[0][1], 'Backup 1 is clearly faster than Main');
      else assert.match(w.notes.at(-1), /^Backup 1 is clearly faster than Main, but /, name);
    }
  });

  test('prices stop on the active line: the next line that delivers them takes over', async () => {
    const rows = [
      ['a line delivers', 'auto', (id) => id === 'b2', 'b2', /^live prices were not arriving on Main, Backup 2 delivers them$/],
      ['no line delivers', 'auto', () => false, null, /and not on the next line either: staying/],
      ['pinned', 'main', () => true, null, /on the pinned line Main \(pinned, not switching\)$/],
    ];
    for (const [name, pick, probe, want, note] of rows) {
      const w = world();
      w.t = T0 + 60000;
      w.c.state.pick = pick;
      w.probeOk = probe;
      for (const id of ['main', 'b1', 'b2']) w.results(id, [100]);
      await w.c.silenceWatch();
      assert.equal(w.applied[0]?.[0] ?? null, want, name);
      assert.match(want ? w.applied[0][1] : w.notes.at(-1), note, name);
      if (want) assert.ok(w.line('main').ws.failAt > 0, 'the quiet line counts as stream-failed');
    }
  });

  test('hard failures right after a "not reachable" switch are not held against the new line', () => {
    const w = world();
    w.results('b1', [100, 100, 100]);
    w.c.switchTo('b1', 'Main not reachable', { auto: true, failure: true });
    for (let i = 0; i < 5; i++) w.c.requestFailure({ line: 'b1', hard: true });
    assert.deepEqual(w.c.state.marks, []);
    w.t += 61000;
    w.c.requestFailure({ line: 'b1', hard: true });
    assert.equal(w.c.state.marks.length, 1);
  });
});
