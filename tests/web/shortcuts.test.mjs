// The shortcut registry: default combinations, overrides (including "no
// key"), the browser-reserved rules, formatting, matching with the typing
// rule, conflicts and rebinding refusals, and running actions by id.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import * as SC from '../../web/src/core/shortcuts.js';

const key = (code, mods = {}) => ({ code, altKey: !!mods.alt, shiftKey: !!mods.shift, ctrlKey: !!mods.ctrl, metaKey: !!mods.meta });
afterEach(() => {
  SC.setKeymap({});
  SC.setEnv({ mac: false, firefox: false });
});
SC.setEnv({ mac: false, firefox: false });

test('the table: 37 actions with unique ids, in match order, and the default keys the shell menu relies on', () => {
  assert.equal(SC.SHORTCUTS.length, 37);
  assert.equal(new Set(SC.SHORTCUTS.map((a) => a.id)).size, 37);
  const fmt = Object.fromEntries(SC.SHORTCUTS.map((a) => [a.id, SC.fmtCombo(a.def)]));
  assert.deepEqual(
    [fmt.search, fmt.search2, fmt.help, fmt.escape, fmt.saveLayout, fmt.ws1, fmt.ws9, fmt.closePanel, fmt.newOrder, fmt.buy, fmt.sell, fmt.closeSel, fmt.reverseSel, fmt.centerBook, fmt.centerBook2, fmt.leverage, fmt.tf1, fmt.tf8, fmt.draw, fmt.fullscreen, fmt.prevMarket, fmt.nextMarket, fmt.cellPrev, fmt.cellNext],
    ['/', 'Alt + K', '?', 'Esc', 'Alt + S', 'Alt + 1', 'Alt + 9', 'Alt + W', 'F9', 'B', 'S', 'Shift + X', 'Shift + R', 'Space', 'C', 'L', '1', '8', 'D', 'F', 'Alt + ←', 'Alt + →', 'Alt + Shift + ←', 'Alt + Shift + →'],
  );
  assert.deepEqual(SC.SHORTCUTS.filter((a) => a.typing).map((a) => a.id), ['search2', 'escape']);
  assert.deepEqual(SC.TF_CODES, ['M1', 'M5', 'M15', 'M30', 'H1', 'H4', 'D1', 'W1']);
  assert.equal(SC.labelOf('tf5'), 'Timeframe 1h');
  assert.equal(SC.labelOf('ws3'), 'Workspace 3');
  // No two defaults are the same, and none is reserved.
  assert.deepEqual(SC.conflicts(), []);
  assert.deepEqual(SC.SHORTCUTS.filter((a) => SC.reserved(a.def)), []);
});

test('binding: override, null override, unknown id; damaged overrides are dropped', () => {
  SC.setKeymap({ buy: { code: 'KeyN', alt: false, shift: true, mod: false }, sell: null, nope: { code: 'KeyQ' }, draw: 'KeyZ', tf1: { code: '' } });
  assert.deepEqual(SC.binding('buy'), { code: 'KeyN', alt: false, shift: true, mod: false });
  assert.equal(SC.binding('sell'), null);
  assert.deepEqual(SC.binding('draw'), SC.SHORTCUTS.find((a) => a.id === 'draw').def);
  assert.deepEqual(SC.binding('tf1'), SC.SHORTCUTS.find((a) => a.id === 'tf1').def);
  assert.equal(SC.binding('nope'), null);
  assert.deepEqual(Object.keys(SC.getKeymap()).sort(), ['buy', 'sell']);
  // With sell unbound, S matches nothing; Shift+N buys and plain B no longer does.
  assert.equal(SC.match(key('KeyS'), false), null);
  assert.equal(SC.match(key('KeyN', { shift: true }), false), 'buy');
  assert.equal(SC.match(key('KeyB'), false), null);
});

test('reserved combinations: each rule and its neighbours', () => {
  const rows = [
    // combination, reason starts with (null = bindable)
    [{ code: 'KeyB', mod: true }, 'Ctrl / ⌘ + B belongs to the browser'],
    [{ code: 'Digit4', mod: true, shift: true }, 'Ctrl / ⌘ + 4 belongs'],
    [{ code: 'Tab', mod: true }, 'Ctrl / ⌘ + Tab'],
    [{ code: 'Equal', mod: true }, 'Ctrl / ⌘ + Equal'],
    [{ code: 'Enter', mod: true }, 'Ctrl / ⌘ + Enter'],
    [{ code: 'F9', mod: true }, null],
    [{ code: 'Slash', mod: true }, null],
    [{ code: 'F5' }, 'F5 is a browser key'],
    [{ code: 'F12' }, 'F12 is a browser key'],
    [{ code: 'F5', shift: true }, null],
    [{ code: 'F9' }, null],
    [{ code: 'F4', alt: true }, 'Alt + F4 belongs to the OS'],
    [{ code: 'ArrowUp', alt: true }, 'Alt + ArrowUp'],
    [{ code: 'Space', alt: true, shift: true }, 'Alt + Space'],
    [{ code: 'ArrowLeft', alt: true }, null],
    [{ code: 'KeyK', alt: true, mod: true }, 'Ctrl / ⌘ + K belongs'],
    [{ code: 'F9', alt: true, mod: true }, 'Ctrl/⌘ + Alt/⌥ combos clash'],
    [{ code: 'Digit3', alt: true }, null],
  ];
  for (const [c, want] of rows) {
    const got = SC.reserved({ alt: false, shift: false, mod: false, ...c });
    if (want == null) assert.equal(got, null, JSON.stringify(c));
    else assert.ok(got && got.startsWith(want), `${JSON.stringify(c)}: ${got}`);
  }
  assert.equal(SC.reserved(null), null);
});

test('Firefox outside the Mac: workspaces move to Alt+Shift+digit and Alt+digit is reserved', () => {
  SC.setEnv({ mac: false, firefox: true });
  assert.equal(SC.fmtCombo(SC.binding('ws2')), 'Alt + Shift + 2');
  assert.match(SC.reserved({ code: 'Digit2', alt: true, shift: false, mod: false }), /^Alt \+ digit switches Firefox tabs/);
  assert.equal(SC.reserved({ code: 'Digit2', alt: true, shift: true, mod: false }), null);
  assert.equal(SC.match(key('Digit2', { alt: true, shift: true }), false), 'ws2');
  SC.setEnv({ mac: true, firefox: true });
  assert.equal(SC.fmtCombo(SC.binding('ws2')), '⌥2');
  assert.equal(SC.reserved({ code: 'Digit2', alt: true, shift: false, mod: false }), null);
});

test('formatting on a Mac and elsewhere', () => {
  const rows = [
    [{ code: 'KeyS', alt: true }, 'Alt + S', '⌥S'],
    [{ code: 'ArrowRight', alt: true, shift: true }, 'Alt + Shift + →', '⌥⇧→'],
    [{ code: 'KeyK', mod: true, alt: true, shift: true }, 'Ctrl + Alt + Shift + K', '⌘⌥⇧K'],
    [{ code: 'Slash', shift: true }, '?', '?'],
    [{ code: 'Slash', shift: true, alt: true }, 'Alt + Shift + /', '⌥⇧/'],
    [{ code: 'Backspace' }, '⌫', '⌫'],
    [{ code: 'Comma' }, ',', ','],
    [{ code: 'Period' }, '.', '.'],
    [{ code: 'Minus' }, '-', '-'],
    [{ code: 'Equal' }, '=', '='],
    [{ code: 'ArrowDown' }, '↓', '↓'],
    [{ code: 'Escape' }, 'Esc', 'Esc'],
    [{ code: 'Digit0' }, '0', '0'],
    [{ code: 'Numpad1' }, 'Numpad1', 'Numpad1'],
    [null, '—', '—'],
  ];
  for (const [c, pc, mac] of rows) {
    SC.setEnv({ mac: false });
    assert.equal(SC.fmtCombo(c && { alt: false, shift: false, mod: false, ...c }), pc);
    SC.setEnv({ mac: true });
    assert.equal(SC.fmtCombo(c && { alt: false, shift: false, mod: false, ...c }), mac);
  }
});

test('matching: typing rule, modifier rule, the Meta key on a Mac, reserved overrides never fire', () => {
  const rows = [
    // event, typing, action
    [key('KeyB'), false, 'buy'],
    [key('KeyB'), true, null],
    [key('Escape'), true, 'escape'],
    [key('KeyK', { alt: true }), true, 'search2'],
    [key('Slash'), true, null],
    [key('Slash', { shift: true }), false, 'help'],
    [key('Digit3'), false, 'tf3'],
    [key('Digit3', { alt: true }), false, 'ws3'],
    [key('ArrowLeft', { alt: true, shift: true }), false, 'cellPrev'],
    [key('KeyB', { shift: true }), false, null],
    [key('KeyB', { ctrl: true }), false, null],
    [key('KeyK', { alt: true, ctrl: true }), false, null],
    [key('', {}), false, null],
  ];
  for (const [e, typing, want] of rows) assert.equal(SC.match(e, typing), want, `${JSON.stringify(e)} typing=${typing}`);
  // An override with a reserved combination (stored before the rule existed) never fires.
  SC.setKeymap({ buy: { code: 'KeyB', mod: true } });
  assert.equal(SC.match(key('KeyB', { ctrl: true }), false), null);
  // On a Mac, mod is Meta: Meta+Alt never matches, Ctrl is no modifier of ours.
  SC.setEnv({ mac: true });
  SC.setKeymap({ draw: { code: 'F9', mod: true } });
  assert.equal(SC.match(key('F9', { meta: true }), false), 'draw');
  // Ctrl is not part of a combination on a Mac: Ctrl+F9 is F9 there.
  assert.equal(SC.match(key('F9', { ctrl: true }), false), 'newOrder');
  assert.equal(SC.match(key('KeyK', { meta: true, alt: true }), false), null);
});

test('conflicts and rebinding refusals', () => {
  SC.setKeymap({ draw: { code: 'KeyB' }, help: { code: 'Slash' } });
  assert.deepEqual(SC.conflicts(), [['search', 'help'], ['buy', 'draw']]);
  // The first action in table order wins a shared key.
  assert.equal(SC.match(key('KeyB'), false), 'buy');
  SC.setKeymap({});
  assert.match(SC.refusal('buy', { code: 'KeyB', alt: false, shift: false, mod: true }), /^Ctrl \/ ⌘ \+ B belongs to the browser/);
  assert.equal(SC.refusal('buy', { code: 'KeyW', alt: true, shift: false, mod: false }), 'Alt + W is already Close focused panel — change that one first or pick another key');
  assert.equal(SC.refusal('buy', { code: 'KeyB', alt: false, shift: false, mod: false }), null, 'its own key is no conflict');
  assert.equal(SC.refusal('buy', { code: 'KeyN', alt: false, shift: true, mod: false }), null);
  SC.setKeymap({ closePanel: null });
  assert.equal(SC.refusal('buy', { code: 'KeyW', alt: true, shift: false, mod: false }), null, 'a key freed by a null override can be taken');
});

test('actions run by id, whatever key they are bound to', () => {
  const ran = [];
  SC.setActions({ buy: () => ran.push('buy'), sell: () => ran.push('sell'), notAnAction: () => ran.push('x') });
  SC.setKeymap({ buy: { code: 'KeyS' }, sell: { code: 'KeyB' } });
  assert.equal(SC.run('buy'), true);
  assert.equal(SC.run('notAnAction'), false);
  assert.equal(SC.run('closePanel'), false, 'an id without a registered action does nothing');
  assert.deepEqual(ran, ['buy']);
  const win = {};
  const pub = SC.publish(win);
  assert.equal(win.__vltProShortcuts, pub);
  for (const k of ['SHORTCUTS', 'reserved', 'conflicts', 'same', 'fmtCombo', 'binding', 'run']) assert.ok(k in pub, k);
  pub.run('sell');
  assert.deepEqual(ran, ['buy', 'sell']);
  assert.equal(SC.same({ code: 'KeyA' }, { code: 'KeyA', alt: false }), true);
  assert.equal(SC.same(null, null), false);
});
