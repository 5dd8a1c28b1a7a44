// The leverage and margin-mode sheet: the margin a change moves (as a
// table), the limits answer read into tiers and maxima, the Apply button's
// rules, and the sheet in a page over a recording trading facade: a cap
// bounds what it offers and sends, the mode goes before the leverage, a
// refusal stays in the sheet with the server's text, and an account switch
// while it is open sends nothing. The leverage chips open it.
import { test, describe, before, beforeEach, after } from 'node:test';
import assert from 'node:assert/strict';
import { Window } from 'happy-dom';
import { installClock } from './lib/clock.mjs';

let win;
let L;
let chips;
let store;
before(async () => {
  win = new Window({ url: 'https://terminal.test/' });
  globalThis.window = win;
  globalThis.document = win.document;
  L = await import('../../web/src/views/leverage-sheet.js');
  chips = await import('../../web/src/views/leverage.js');
  ({ store } = await import('../../web/src/core/store.js'));
});
// The sheet's limits wait and retry on the window's timers: closing the
// window ends any still set, so the file's process can exit.
after(async () => {
  await win.happyDOM.close();
});

describe('leverage rules', () => {
  test('margin effect of a new leverage on the open position', () => {
    const leg = (lev, notional, holds) => ({ side: 1, lev, notional, holds });
    const rows = [
      // legs, new leverage, multi, free -> kind, needExtra, short
      [[], 10, false, 100, 'none', 0, false],
      [[leg(20, 1000, 50)], 10, true, 100, 'multi', 0, false],
      [[leg(20, 1000, 50)], 10, false, 30, 'lower', 50, true], // needs 50 more with 30 free
      [[leg(20, 1000, 50)], 10, false, 50, 'lower', 50, false],
      [[leg(20, 1000, 120)], 10, false, 0, 'lower', 0, false], // already holds enough
      [[leg(10, 1000, 100)], 20, false, 0, 'raise', 0, false],
      [[leg(10, 1000, 100)], 10, false, 0, 'same', 0, false],
      [[leg(5, 500, 100), leg(20, 1000, 50)], 10, false, 10, 'lower', 50, true], // lowering wins over raising
      [[leg(20, 1000, 50)], 10, false, null, 'lower', 50, false], // free balance unknown: not called short
    ];
    for (const [legs, lev, multi, free, kind, need, short] of rows) {
      const e = L.effectOf({ legs, lev, multi, free });
      assert.deepEqual([e.kind, e.needExtra, e.short], [kind, need, short], JSON.stringify([legs, lev, multi, free]));
    }
    assert.equal(L.effectOf({ legs: [leg(20, 1000, 50)], lev: 10 }).needAt, 100);
  });

  test('limits: tiers sorted and kept when allowing leverage, the effective and bonus maxima, the tiers list as fallback', () => {
    const a = L.readLimits({
      tiers: [{ max_notional: 1e6, max_leverage: 20 }, { max_notional: 5e4, max_leverage: 100 }, { max_notional: 9e6, max_leverage: 0 }],
      max_leverage: 100, effective: { max_leverage: 50, source: 'kyc' }, bonus_cap: { active: true, max_leverage: 25 },
    });
    assert.deepEqual(a, { tiers: [{ hi: 5e4, max: 100 }, { hi: 1e6, max: 20 }], eff: 50, bonus: 25, why: 'bonus' });
    assert.deepEqual(L.readLimits({ tiers: [], max_leverage: 75, bonus_cap: { active: false, max_leverage: 5 } }), { tiers: [], eff: 75, bonus: null, why: 'market' });
    assert.deepEqual(L.readLimits(null, [{ max_notional: 1000, max_leverage: 10 }]).tiers, [{ hi: 1000, max: 10 }]);
    assert.deepEqual(L.readLimits(null, null), { tiers: [], eff: null, bonus: null, why: 'market' });
  });

  test('Apply is on only for a real, allowed change on the account the sheet opened for', () => {
    const base = { st: { lev: 10, mode: 'cross', busy: false }, start: { lev: 10, mode: 'cross' }, loaded: true, account: 'main', openedFor: 'main', openPositions: 0, posMode: 'netting', parts: 'both' };
    const rows = [
      [{}, false, 'Change the leverage or margin mode first'],
      [{ st: { lev: 20, mode: 'cross' } }, true, ''],
      [{ st: { lev: 20, mode: 'cross', busy: true } }, false, 'Working…'],
      [{ st: { lev: 10, mode: 'isolated' } }, true, ''],
      [{ st: { lev: 10, mode: 'isolated' }, openPositions: 1 }, false, 'This margin mode is not available here'],
      [{ st: { lev: 10, mode: 'isolated' }, posMode: 'hedge' }, false, 'This margin mode is not available here'],
      [{ st: { lev: 10, mode: 'isolated' }, parts: 'lev' }, false, 'Change the leverage or margin mode first'], // the mode is not part of this sheet
      [{ st: { lev: 20, mode: 'cross' }, loaded: false }, false, 'Loading limits…'],
      [{ st: { lev: 20, mode: 'cross' }, account: 'sub1' }, false, 'Switch to this account first'],
    ];
    for (const [over, ok, hint] of rows) {
      const a = L.applyState({ ...base, ...over });
      assert.deepEqual([a.ok, a.hint], [ok, hint], JSON.stringify(over));
    }
  });
});

describe('the leverage sheet in a page', () => {
  let calls; let listeners; let positions; let answer; let layer; let prefs;
  const $ = (sel) => win.document.querySelector(sel);
  const tick = () => new Promise((r) => setTimeout(r, 0));
  const type = async (sel, value) => { const el = $(sel); el.value = value; el.dispatchEvent(new win.Event('input', { bubbles: true })); await tick(); };
  beforeEach(async () => {
    const { render } = await import('lit-html');
    calls = [];
    listeners = {};
    positions = [];
    answer = { setLev: true, setMode: { ok: true } };
    prefs = { lev: 25, mode: 'cross', loaded: true };
    win.localStorage.clear();
    store.reloadSettings();
    win.document.body.innerHTML = '<div id="layer"></div>';
    layer = win.document.getElementById('layer');
    L.forgetLimits();
    const emit = (name, x) => { for (const fn of listeners[name] || []) fn(x); };
    win.VLT_HTTP = { session: { isAuthed: true } };
    win.VLT_API = { futuresLeverageLimits: async () => ({ tiers: [{ max_notional: 50000, max_leverage: 100 }, { max_notional: 1e6, max_leverage: 10 }], max_leverage: 100 }) };
    win.OX = {
      sym: { 'BTC/USDT': { sym: 'BTC/USDT', rid: 'btcusdt-perp', lev: 100, base: 'BTC', cs: 1 } },
      mark: () => 100, px: () => 100,
      on: (name, fn) => { (listeners[name] ||= []).push(fn); return () => (listeners[name] = listeners[name].filter((f) => f !== fn)); },
      emit,
      Trade: {
        active: 'main', get positions() { return positions; }, pref: () => prefs, modeOf: () => 'netting', multi: () => false,
        acc: () => ({ name: 'Main' }), metrics: () => ({ live: true, free: 30 }), sizeFor: () => 0.5, marginFor: (v, s, p, lev) => (s * p) / lev,
        setLev: async (sym, n) => { calls.push(['setLev', sym, n]); if (answer.setLev !== true) emit('reject', { msg: 'Leverage above the tier' }); return answer.setLev; },
        setMode: async (sym, m) => { calls.push(['setMode', sym, m]); return answer.setMode; },
      },
    };
    L.installLeverageSheet({ open: (draw) => render(draw(), layer), close: () => render(null, layer) });
  });

  test('a 10x cap on a 100x market: the sheet offers up to 10x, clamps a typed 25 and sends 10; the chip shows red at 25x', async () => {
    store.updateSettings({ levCap: { main: 10 } });
    await render(chips.leverageChips('BTC/USDT'), win.document.body.appendChild(win.document.createElement('div')));
    const chip = $('[data-testid=lev-chip]');
    assert.match(chip.className, /bad/, 'stored 25x is above the cap');
    chip.click();
    await tick();
    assert.equal($('[role=dialog] h3').textContent, 'Leverage · BTC/USDT');
    assert.match($('.sheet .sub').textContent, /Up to 10x/);
    assert.equal($('[data-testid=lev-input]').value, '10', 'the stored 25x is clamped to what is allowed');
    assert.equal($('[data-testid=lev-plus]').disabled, true);
    await type('[data-testid=lev-input]', '8');
    assert.equal($('[data-testid=lev-apply]').textContent.trim(), 'Set 8x');
    await type('[data-testid=lev-input]', '25');
    assert.equal($('[data-testid=lev-input]').value, '10');
    await type('[data-testid=lev-input]', '7');
    $('[data-testid=lev-apply]').click();
    await tick();
    await tick();
    assert.deepEqual(calls, [['setLev', 'BTC/USDT', 7]]);
    assert.equal($('[role=dialog]'), null, 'closed after success');
    assert.deepEqual(await L.setLeverage('BTC/USDT', 25), { ok: false, err: 'Leverage must be a whole number from 1 to 10x' });
    assert.deepEqual(await L.setLeverage('ETH/USDT', 2), { ok: false, err: 'Unknown market' });
  });
  function render(tpl, el) { return import('lit-html').then(({ render: r }) => r(tpl, el)); }

  test('both: the mode is set before the leverage; a refused leverage keeps the sheet open with the server text', async () => {
    answer.setLev = false;
    L.openMarginLeverage('BTC/USDT');
    await tick();
    $('[data-testid=lev-mode-isolated]').click();
    await tick();
    await type('[data-testid=lev-input]', '40');
    assert.equal($('[data-testid=lev-apply]').textContent.trim(), 'Apply: Isolated · 40x');
    $('[data-testid=lev-apply]').click();
    await tick();
    await tick();
    assert.deepEqual(calls, [['setMode', 'BTC/USDT', 'isolated'], ['setLev', 'BTC/USDT', 40]]);
    assert.equal($('[data-testid=sheet-error]').textContent, 'Margin mode saved. Leverage above the tier');
    assert.ok($('[role=dialog]'), 'still open');
  });

  test('lowering an open 20x position says how much margin moves and that 30 free is not enough', async () => {
    prefs.lev = 20;
    positions = [{ sym: 'BTC/USDT', side: 1, qty: 10, lev: 20, im: 50, mark: 100 }];
    L.openLeverage('BTC/USDT');
    await tick();
    await type('[data-testid=lev-input]', '10');
    const line = $('[data-testid=lev-effect]');
    assert.match(line.className, /bad/);
    assert.match(line.textContent, /^Lowering to 10x the open position needs ≈ 50\.00 USDT more margin \(holds 50\.00, needs ≈ 100\.00\)\. The engine moves it from Available \(30\.00 free\)\. Available is not enough/);
    assert.equal($('[data-testid=lev-mode-cross]'), null, 'a leverage-only sheet has no mode choice');
  });

  test('an account switch while the sheet is open sends nothing', async () => {
    L.openLeverage('BTC/USDT');
    await tick();
    await type('[data-testid=lev-input]', '50');
    win.OX.Trade.active = 'sub1';
    win.OX.emit('account');
    await tick();
    const go = $('[data-testid=lev-apply]');
    assert.equal(go.disabled, true);
    assert.equal(go.getAttribute('title'), 'Switch to this account first');
    assert.deepEqual(calls, []);
  });

  test('an account switch the sheet has not redrawn for yet: Apply says so and sends nothing', async () => {
    L.openLeverage('BTC/USDT');
    await tick();
    await type('[data-testid=lev-input]', '50');
    win.OX.Trade.active = 'sub1';
    $('[data-testid=lev-apply]').click();
    await tick();
    assert.deepEqual(calls, []);
    assert.equal($('[data-testid=sheet-error]').textContent, 'The trading account changed while this sheet was open — nothing sent. Open it again.');
  });

  test('the max position line shows the figure, or that the limits could not be loaded with a retry that brings the figure', async () => {
    const TIERS = [{ max_notional: 50000, max_leverage: 100 }, { max_notional: 1e6, max_leverage: 10 }];
    const down = async () => { throw new Error('network'); };
    const cases = [
      { what: 'account limits', api: { futuresLeverageLimits: async () => ({ tiers: TIERS }) }, shown: '50K USDT' },
      { what: 'limits refused, market tiers', api: { futuresLeverageLimits: async () => null, futuresLeverageTiers: async () => TIERS }, shown: '50K USDT' },
      { what: 'both failed', api: { futuresLeverageLimits: async () => null, futuresLeverageTiers: down }, shown: null },
      { what: 'both threw', api: { futuresLeverageLimits: down, futuresLeverageTiers: down }, shown: null },
    ];
    for (const c of cases) {
      L.forgetLimits();
      win.VLT_API = c.api;
      L.openLeverage('BTC/USDT');
      await tick();
      await tick();
      const cell = $('[data-testid=lev-maxpos]');
      if (c.shown) {
        assert.equal(cell.textContent.trim(), c.shown, c.what);
        continue;
      }
      assert.match(cell.textContent, /^Limits could not be loaded\s+Try again$/, c.what + ': not "above every tier"');
      assert.equal($('.lev-tiers'), null, c.what + ': no tiers table');
      // The exchange answers again: the retry brings the figure and the tiers.
      win.VLT_API = { futuresLeverageTiers: async () => TIERS };
      $('[data-testid=lev-limits-retry]').click();
      await tick();
      await tick();
      assert.equal($('[data-testid=lev-maxpos]').textContent.trim(), '50K USDT', c.what + ': after the retry');
      assert.equal($('.lev-tiers').querySelectorAll('td').length, 4);
    }
  });

  test('a limits load left unanswered shows as not loaded after a while, and its late answer still fills the figure', async () => {
    const real = { now: win.Date.now, setTimeout: win.setTimeout, clearTimeout: win.clearTimeout, setInterval: win.setInterval, clearInterval: win.clearInterval };
    const clock = installClock(win);
    try {
      let answer;
      win.VLT_API = { futuresLeverageLimits: () => new Promise((resolve) => (answer = resolve)), futuresLeverageTiers: () => new Promise(() => {}) };
      L.openLeverage('BTC/USDT');
      await tick();
      assert.equal($('[data-testid=lev-maxpos]').textContent.trim(), '…', 'loading');
      await clock.tick(L.LIMITS_WAIT_MS - 1);
      assert.equal($('[data-testid=lev-maxpos]').textContent.trim(), '…');
      await clock.tick(1);
      await tick();
      assert.match($('[data-testid=lev-maxpos]').textContent, /^Limits could not be loaded/, 'the sheet says so by itself');
      answer({ tiers: [{ max_notional: 250000, max_leverage: 50 }] });
      await tick();
      await tick();
      assert.equal($('[data-testid=lev-maxpos]').textContent.trim(), '250K USDT');
    } finally {
      win.Date.now = real.now;
      Object.assign(win, { setTimeout: real.setTimeout, clearTimeout: real.clearTimeout, setInterval: real.setInterval, clearInterval: real.clearInterval });
    }
  });

  test('signed out, a chip opens the sign-in screen instead of the sheet', async () => {
    win.VLT_HTTP.session.isAuthed = false;
    let signin = 0;
    win.VLT_PRO_AUTH = { signin: () => signin++ };
    await render(chips.leverageChips('BTC/USDT', { single: true }), win.document.body.appendChild(win.document.createElement('div')));
    $('.levchips button').click();
    await tick();
    assert.equal(signin, 1);
    assert.equal($('[role=dialog]'), null);
    // Signed in since, the same chip (not drawn again) opens the sheet.
    win.VLT_HTTP.session.isAuthed = true;
    $('.levchips button').click();
    await tick();
    assert.equal(signin, 1);
    assert.ok($('[role=dialog]'), 'the sheet opens');
  });
});

test('the ticket header leaves out its chips while a visible chart shows chips of the same market', async () => {
  const { markDuplicateChips } = chips;
  const d = win.document;
  d.body.innerHTML = `<div class="chp-bar"><span class="levchips" data-sym="BTC/USDT"></span></div>
    <div class="mc-hd" style="display:none"><span class="levchips" data-sym="ETH/USDT"></span></div>
    <header class="tk-head"><span class="levchips" data-sym="BTC/USDT" id="t"></span></header>`;
  // happy-dom lays nothing out: a box is "shown" unless it or a parent is display:none.
  const real = win.Element.prototype.getClientRects;
  win.Element.prototype.getClientRects = function () {
    for (let e = this; e; e = e.parentElement) if (e.style && e.style.display === 'none') return [];
    return [{}];
  };
  try {
    const t = d.getElementById('t');
    markDuplicateChips(d);
    assert.equal(t.getAttribute('data-lcdup'), '1');
    t.dataset.sym = 'ETH/USDT'; // only a hidden grid header shows ETH
    markDuplicateChips(d);
    assert.equal(t.hasAttribute('data-lcdup'), false);
    d.querySelector('.mc-hd').style.display = '';
    markDuplicateChips(d);
    assert.equal(t.getAttribute('data-lcdup'), '1', 'still found once its own chips are hidden');
    d.querySelector('.tk-head').style.display = 'none';
    markDuplicateChips(d);
    assert.equal(t.hasAttribute('data-lcdup'), false, 'a hidden ticket is left alone');
  } finally {
    win.Element.prototype.getClientRects = real;
  }
});
