// The desktop view's parts that run without a screen: the palette's search,
// the window key handler's rules, the safer order move, the dialog markup
// cleaning, the panel host's mounting contract and panel titles.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { Window } from 'happy-dom';
import * as SC from '../../web/src/core/shortcuts.js';
import { paletteRows, clampSel } from '../../web/src/views/desk/palette.js';
import { createKeyHandler } from '../../web/src/views/desk/keys.js';
import { cleanMarkup, movePrice, wrapModify, installUiHooks } from '../../web/src/views/desk/hooks.js';
import { createPanelHost, gridOf, panelTitle, registerPanel } from '../../web/src/views/desk/panels.js';
import { removePanel } from '../../web/src/views/desk/index.js';
import { validate } from '../../web/src/core/layout.js';

SC.setEnv({ mac: false, firefox: false });

describe('palette search', () => {
  const markets = ['BTC/USDT', 'ETH/USDT', 'SOL/USDT', 'BTC/USDC', 'XRP/USDT', 'DOGE/USDT', 'BTCDOM/USDT', 'WBTC/USDT', 'BTC/EUR', 'BTC/TRY', 'LTC/BTC']
    .map((sym) => ({ sym, base: sym.split('/')[0] }));
  const commands = [
    { id: 'onetap', label: 'Toggle 1-tap trading' },
    { id: 'ws:trader', label: 'Go to workspace: Trader' },
    { id: 'ws:charts', label: 'Go to workspace: Charts' },
  ];
  test('markets first (at most eight, in list order), then commands', () => {
    const rows = paletteRows('btc', markets, commands);
    assert.deepEqual(rows.map((r) => r.id), ['m:BTC/USDT', 'm:BTC/USDC', 'm:BTCDOM/USDT', 'm:WBTC/USDT', 'm:BTC/EUR', 'm:BTC/TRY', 'm:LTC/BTC']);
    const all = paletteRows('', markets, commands);
    assert.equal(all.filter((r) => r.type === 'market').length, 8);
    assert.deepEqual(all.slice(8).map((r) => r.id), ['onetap', 'ws:trader', 'ws:charts']);
    assert.deepEqual(paletteRows('work', markets, commands).map((r) => r.id), ['ws:trader', 'ws:charts']);
  });
  test('punctuation and case do not matter for markets; commands match their label as typed', () => {
    assert.deepEqual(paletteRows('Eth-Usdt', markets, commands).map((r) => r.id), ['m:ETH/USDT']);
    assert.deepEqual(paletteRows('BTC/E', markets, commands).map((r) => r.id), ['m:BTC/EUR']);
    assert.deepEqual(paletteRows('1-TAP', markets, commands).map((r) => r.id), ['onetap']);
    assert.deepEqual(paletteRows('nothing here', markets, commands), []);
  });
  test('the selection stays inside the list', () => {
    for (const [sel, n, want] of [[5, 3, 2], [-1, 3, 0], [1, 3, 1], [4, 0, 0], ['x', 2, 0]]) assert.equal(clampSel(sel, n), want);
  });
});

describe('window key handler', () => {
  const win = new Window();
  const doc = win.document;
  doc.body.innerHTML = '<input id="i"><textarea id="t"></textarea><div id="ce" contenteditable="true"></div><button id="b">x</button><a id="a" href="#">a</a><div id="d"></div><details><summary id="s"><span id="sspan">s</span></summary></details>';
  const el = (id) => doc.getElementById(id);
  const make = (over = {}) => {
    const log = [];
    const state = { sheet: false, palette: false, multi: false, centred: true, ...over };
    const handler = createKeyHandler({
      sheetOpen: () => state.sheet,
      paletteOpen: () => state.palette,
      undo: () => log.push('undo'),
      multiOnScreen: () => state.multi,
      typeToSearch: (k) => log.push('type:' + k),
      centerBook: () => (log.push('centre'), state.centred),
    });
    return { handler, log, state };
  };
  const ev = (code, { target = el('d'), key = '', repeat = false, ...mods } = {}) => {
    const e = { code, key, target, repeat, altKey: !!mods.alt, shiftKey: !!mods.shift, ctrlKey: !!mods.ctrl, metaKey: !!mods.meta, isComposing: false, prevented: false };
    e.preventDefault = () => (e.prevented = true);
    return e;
  };
  const ran = [];
  SC.setActions(Object.fromEntries(SC.SHORTCUTS.map((a) => [a.id, () => ran.push(a.id)])));

  test('focus rules, repeats and the default action', () => {
    const { handler } = make();
    const rows = [
      // event, handler's answer, prevented
      [ev('KeyB', { key: 'b' }), 'buy', true],
      [ev('KeyB', { key: 'b', target: el('i') }), null, false],
      [ev('KeyB', { key: 'b', target: el('t') }), null, false],
      [ev('KeyB', { key: 'b', target: el('ce') }), null, false],
      [ev('Escape', { target: el('i') }), 'escape', true],
      [ev('KeyK', { alt: true, target: el('t') }), 'search2', true],
      [ev('KeyB', { key: 'b', repeat: true }), null, false],
      [ev('Digit3', { key: '3', repeat: true }), 'tf3', true],
      [ev('Digit2', { alt: true, repeat: true }), 'ws2', true],
      [ev('KeyX', { shift: true, repeat: true }), null, false],
      [ev('KeyQ', { key: 'q' }), null, false],
    ];
    ran.length = 0;
    for (const [e, want, prevented] of rows) {
      assert.equal(handler(e), want, e.code + ' on ' + e.target.tagName);
      assert.equal(e.prevented, prevented, e.code + ' prevented');
    }
    assert.deepEqual(ran, ['buy', 'escape', 'search2', 'tf3', 'ws2']);
  });
  test('Space keeps its own meaning on buttons, links and summaries; the book is centred elsewhere', () => {
    const { handler, log, state } = make();
    for (const t of ['b', 'a', 's', 'sspan']) {
      const e = ev('Space', { key: ' ', target: el(t) });
      assert.equal(handler(e), null, t);
      assert.equal(e.prevented, false, t);
    }
    assert.deepEqual(log, []);
    const e = ev('Space', { key: ' ' });
    assert.equal(handler(e), 'centerBook');
    assert.equal(e.prevented, true);
    state.centred = false;
    const e2 = ev('KeyC', { key: 'c' });
    assert.equal(handler(e2), 'centerBook2');
    assert.equal(e2.prevented, false, 'no book centred: the key stays the page\'s');
    state.sheet = true;
    assert.equal(handler(ev('Space', { key: ' ' })), null);
    assert.deepEqual(log, ['centre', 'centre']);
  });
  test('undo of the layout and type-to-search of a multi-chart', () => {
    const { handler, log, state } = make({ multi: true });
    assert.equal(handler(ev('KeyZ', { key: 'z', ctrl: true })), 'undo');
    assert.equal(handler(ev('KeyZ', { key: 'z', ctrl: true, shift: true })), null);
    assert.equal(handler(ev('KeyZ', { key: 'z', ctrl: true, target: el('i') })), null);
    assert.equal(handler(ev('KeyZ', { key: 'z', ctrl: true, repeat: true })), null);
    assert.equal(handler(ev('KeyE', { key: 'e' })), 'typeToSearch');
    assert.equal(handler(ev('KeyE', { key: 'e', target: el('i') })), null);
    state.palette = true;
    assert.equal(handler(ev('KeyZ', { key: 'z', ctrl: true })), null);
    assert.equal(handler(ev('KeyE', { key: 'e' })), null);
    assert.deepEqual(log, ['undo', 'type:e']);
  });
});

describe('moving an order', () => {
  const view = { sym: 'BTC/USDT', tick: 0.05, d: 2, step: 0.001, min: 0.001 };
  test('the price goes to the tick: down for a buy limit, up for a sell limit, nearest otherwise', () => {
    const rows = [
      [{ kind: 'limit', side: 1 }, 100.07, 100.05],
      [{ kind: 'limit', side: -1 }, 100.07, 100.1],
      [{ kind: 'limit', side: 1 }, 100.05, 100.05],
      [{ kind: 'stop', side: 1 }, 100.07, 100.05],
      [{ kind: 'stop', side: -1 }, 100.08, 100.1],
    ];
    for (const [o, px, want] of rows) assert.equal(movePrice(view, o, px), want, JSON.stringify([o, px]));
  });

  function facade({ modify, orders, positions = [], lev = 5 }) {
    const calls = { modify: [], pending: [], emits: [], refresh: 0 };
    const T = {
      orders,
      positions,
      pref: () => ({ lev }),
      refresh: () => {
        calls.refresh++;
      },
      modifyOrder: async (id, args) => {
        calls.modify.push([id, args]);
        return modify(T, id, args);
      },
      pending: async (...args) => {
        calls.pending.push(args);
        return { ok: true };
      },
    };
    const OX = { Trade: T, sym: { 'BTC/USDT': view }, emit: (n) => calls.emits.push(n), price: (p) => String(p) };
    return { OX, T, calls };
  }
  const order = (over = {}) => ({ id: '7', sym: 'BTC/USDT', side: 1, kind: 'limit', size: 0.01, price: 99, limit: null, reduceOnly: false, postOnly: false, pid: null, raw: {}, editable: true, ...over });
  const deps = (answers = [true]) => {
    const toasts = [];
    const asked = [];
    return {
      toasts,
      asked,
      toast: (text, tone, action, ms) => toasts.push({ text, tone, action, ms }),
      confirm: async (kind, title, sub, body) => (asked.push({ kind, title, body }), answers.shift()),
      wait: async () => {},
      levCap: () => null,
    };
  };

  test('a confirmed move sends the rounded price once; a refused confirmation sends nothing and redraws', async () => {
    const { OX, calls } = facade({ orders: [order()], modify: () => ({ ok: true }) });
    const d = deps([true, false]);
    assert.equal(wrapModify(OX, d), true);
    assert.equal(wrapModify(OX, d), false, 'wrapped once');
    assert.deepEqual(await OX.Trade.modifyOrder('7', { price: 100.07 }), { ok: true });
    assert.deepEqual(calls.modify, [['7', { price: 100.05 }]]);
    assert.equal(d.asked[0].kind, 'modify');
    assert.equal(d.asked[0].title, 'Move order');
    assert.match(d.asked[0].body.note, /^An opening order is cancelled first/);
    assert.equal(d.asked[0].body.to, 100.05);
    assert.deepEqual(await OX.Trade.modifyOrder('7', { price: 101 }), { ok: false });
    assert.equal(calls.modify.length, 1);
    assert.deepEqual(calls.emits, ['trade']);
    // Without a new price the facade's own call runs unchanged.
    await OX.Trade.modifyOrder('7', { limit: 98 });
    assert.deepEqual(calls.modify[1], ['7', { limit: 98 }]);
  });

  test('a protective order says it is placed first; a leverage above the cap refuses only opening orders', async () => {
    const { OX, calls } = facade({ orders: [order(), order({ id: '8', reduceOnly: true, kind: 'stop', side: -1 })], modify: () => ({ ok: true }), lev: 20 });
    const d = deps([true]);
    d.levCap = () => 10;
    wrapModify(OX, d);
    assert.deepEqual(await OX.Trade.modifyOrder('7', { price: 100 }), { ok: false });
    assert.equal(d.toasts[0].text, 'Leverage cap 10× — lower the leverage before moving this order');
    assert.equal(calls.modify.length, 0);
    assert.deepEqual(await OX.Trade.modifyOrder('8', { price: 90.02 }), { ok: true });
    assert.match(d.asked[0].body.note, /^A protective order is placed at the new price first/);
    assert.deepEqual(calls.modify, [['8', { price: 90 }]]);
  });

  test('an order being moved cannot be moved again until the first move ends', async () => {
    let release;
    const { OX, calls } = facade({ orders: [order()], modify: () => (release ? { ok: true } : new Promise((r) => (release = r))) });
    const d = deps([true, true]);
    wrapModify(OX, d);
    const first = OX.Trade.modifyOrder('7', { price: 100, confirmed: true });
    await new Promise((r) => setImmediate(r));
    assert.deepEqual(await OX.Trade.modifyOrder('7', { price: 101, confirmed: true }), { ok: false });
    assert.equal(d.toasts[0].text, 'This order is already being moved');
    release({ ok: true });
    assert.deepEqual(await first, { ok: true });
    assert.deepEqual(await OX.Trade.modifyOrder('7', { price: 101, confirmed: true }), { ok: true });
    assert.equal(calls.modify.length, 2);
    assert.equal(d.asked.length, 0, 'a confirmed call asks nothing');
  });

  test('a failed move that lost the old order offers to re-place it, once', async () => {
    const { OX, T, calls } = facade({
      orders: [order()],
      modify: (T) => {
        T.orders = [];
        return { ok: false, msg: 'Engine refused the new price' };
      },
    });
    const d = deps([true]);
    wrapModify(OX, d);
    assert.equal((await OX.Trade.modifyOrder('7', { price: 100.07 })).ok, false);
    assert.equal(calls.refresh, 1);
    assert.deepEqual(d.toasts.map((t) => [t.text, t.tone]), [['Engine refused the new price', 'down'], ['The old order is gone and nothing replaced it', 'down']]);
    const offer = d.toasts[1];
    assert.equal(offer.ms, 15000);
    assert.equal(offer.action.label, 'Re-place old');
    await offer.action.go();
    await offer.action.go();
    assert.equal(calls.pending.length, 1, 'runs at most once');
    const [sym, side, size, price, opts] = calls.pending[0];
    assert.deepEqual([sym, side, size, price], ['BTC/USDT', 1, 0.01, 99]);
    assert.equal(opts.confirmed, true);
    assert.equal(opts.tif, 'gtc');
    assert.equal(d.toasts[2].text, 'Order re-placed at 99');
    void T;
  });

  test('no offer when something replaced the old order or the position moved', async () => {
    const cases = [
      ['an equivalent order rests at the new price', (T) => (T.orders = [order({ id: '9', price: 100.05, size: 0.0105 })])],
      ['the old order is still there', () => {}],
      ['the position changed', (T) => ((T.orders = []), (T.positions = [{ sym: 'BTC/USDT', side: 1, size: 0.01 }]))],
    ];
    for (const [name, after] of cases) {
      const { OX } = facade({ orders: [order()], modify: (T) => (after(T), { ok: false }) });
      const d = deps([true]);
      wrapModify(OX, d);
      await OX.Trade.modifyOrder('7', { price: 100.07 });
      assert.deepEqual(d.toasts.map((t) => t.text), ['Could not move'], name);
    }
    // The position changing between the offer and the press refuses the re-place.
    const { OX, T, calls } = facade({ orders: [order()], modify: (T) => ((T.orders = []), { ok: false }) });
    const d = deps([true]);
    wrapModify(OX, d);
    await OX.Trade.modifyOrder('7', { price: 100.07 });
    T.positions = [{ sym: 'BTC/USDT', side: 1, size: 0.01 }];
    await d.toasts[1].action.go();
    assert.equal(calls.pending.length, 0);
    assert.equal(d.toasts[2].text, 'Nothing to re-place: an order is already there or the position changed');
  });
});

describe('interface hooks', () => {
  test('dialog markup keeps inert elements and drops script, handlers and links', () => {
    const win = new Window();
    const frag = cleanMarkup(win.document, '<p class="x" onclick="alert(1)">Move <b>BTC</b></p><script>window.bad=1</script><img src=x onerror="window.bad=2"><a href="javascript:alert(1)">link text</a><input type="button" value="5" onfocus="x()"><iframe src="https://evil.example"></iframe><input type="number" name="px" value="1.5">');
    const box = win.document.createElement('div');
    box.appendChild(frag);
    assert.equal(box.innerHTML, '<p class="x">Move <b>BTC</b></p>link text<input type="text" value="5"><input type="number" name="px" value="1.5">');
  });
  test('trade and pend reach the one order entry; posAction and modifyWindow pick their sheet', () => {
    const sent = [];
    const sheets = [];
    const emits = [];
    const OX = { Trade: { kindAt: (sym, side, price) => (price < 100 ? 'limit' : 'stop') }, emit: (n) => emits.push(n) };
    installUiHooks(OX, {
      doc: new Window().document,
      menu: () => {},
      dialog: () => {},
      send: (i) => sent.push(i),
      posSheet: (k) => sheets.push('pos:' + k),
      tpslEditor: (p, at) => sheets.push('tpsl:' + JSON.stringify(at)),
      editOrder: () => sheets.push('edit'),
      cancelOrder: () => sheets.push('cancel'),
      desktop: () => true,
    });
    OX.ui.trade('BTC/USDT', 1, 0.5);
    OX.ui.pend('BTC/USDT', 1, 0.5, 99);
    OX.ui.pend('BTC/USDT', 1, 0.5, 101);
    assert.deepEqual(sent, [
      { sym: 'BTC/USDT', side: 1, size: 0.5, type: 'market' },
      { sym: 'BTC/USDT', side: 1, size: 0.5, type: 'limit', price: 99 },
      { sym: 'BTC/USDT', side: 1, size: 0.5, type: 'stop', price: 101 },
    ]);
    for (const k of ['close', 'rev', 'half', 'tp']) OX.ui.posAction(k, {});
    OX.ui.cancelAsk({ editable: true });
    OX.modifyWindow('p1', { kind: 'sl', price: 90 });
    OX.modifyWindow('p1', { kind: 'x', price: 110 });
    assert.deepEqual(sheets, ['pos:close', 'pos:rev', 'pos:half', 'tpsl:{}', 'cancel', 'tpsl:{"kind":"sl","price":90}', 'tpsl:{"kind":"tp","price":110}']);
    assert.deepEqual(emits, ['trade', 'trade']);
  });
});

describe('panels', () => {
  test('titles: empty, catalogue names, multi-chart grid, unknown kinds, chart titles', () => {
    const rows = [
      ['', 'Empty'],
      ['ticket', 'Order ticket'],
      ['tools', 'Alerts'],
      ['multichart@3x2', 'Multi-chart 3×2'],
      ['multichart@2x1#a~b', 'Multi-chart 2×1'],
      ['multichart', 'Multi-chart'],
      ['chart@M1', 'Chart'],
      ['mystery@1', 'mystery'],
    ];
    for (const [id, want] of rows) assert.equal(panelTitle(id), want, id);
    assert.equal(panelTitle('chart@x', () => 'BTC/USDT · 1h'), 'BTC/USDT · 1h');
    assert.deepEqual([gridOf('multichart@3x2'), gridOf('multichart@4x2'), gridOf('multichart@1x3'), gridOf('multichart')], [{ cols: 3, rows: 2 }, { cols: 2, rows: 2 }, { cols: 1, rows: 2 }, { cols: 2, rows: 2 }]);
  });
  test('the host mounts each body once, updates it on redraws, cleans it up when it leaves, and keeps failures local', () => {
    const win = new Window();
    const doc = win.document;
    const log = [];
    registerPanel('orders', (host, ctx) => {
      log.push('mount ' + ctx.key);
      host.textContent = 'orders body';
      return { update: () => log.push('update'), destroy: () => log.push('destroy') };
    });
    registerPanel('journal', () => {
      throw new Error('broken panel');
    });
    let ws = 'trader';
    const host = createPanelHost({ workspace: () => ws });
    doc.body.innerHTML = '<div id="r"><div data-panel-body="orders"></div><div data-panel-body="trades"></div><div data-panel-body="journal"></div></div>';
    const root = doc.getElementById('r');
    const errors = console.error;
    console.error = () => {};
    try {
      host.sync(root);
    } finally {
      console.error = errors;
    }
    assert.deepEqual(log, ['mount trader:orders']);
    assert.equal(root.querySelector('[data-panel-body=orders]').textContent, 'orders body');
    assert.equal(root.querySelector('[data-panel-body=trades]').textContent, 'Trades', 'unregistered kinds show their title');
    assert.equal(root.querySelector('[data-panel-body=journal]').textContent, 'Journal', 'a failing mount leaves a placeholder');
    host.sync(root);
    assert.deepEqual(log, ['mount trader:orders', 'update']);
    // A kind registered later replaces its placeholder.
    registerPanel('trades', (h) => {
      h.textContent = 'tape';
      return () => log.push('tape gone');
    });
    host.sync(root);
    assert.equal(root.querySelector('[data-panel-body=trades]').textContent, 'tape');
    root.querySelector('[data-panel-body=orders]').remove();
    root.querySelector('[data-panel-body=trades]').remove();
    host.sync(root);
    assert.deepEqual(log.slice(2), ['update', 'destroy', 'tape gone']);
    assert.deepEqual(host.mounted(), ['journal']);
    ws = 'charts';
    root.insertAdjacentHTML('beforeend', '<div data-panel-body="orders"></div>');
    host.sync(root);
    assert.equal(log.at(-1), 'mount charts:orders');
  });
  test('closing a panel keeps the tree valid', () => {
    const g = (id, ...panels) => ({ t: 'tabs', id, panels, active: 0 });
    const ws = { id: 'w', floats: [], root: { t: 'split', dir: 'h', sizes: [300, 0], kids: [g('a', 'markets'), { t: 'split', dir: 'v', sizes: [0, 200], kids: [g('b', 'chart'), g('c', 'positions', 'orders')] }] } };
    assert.equal(removePanel(ws, 'orders'), true);
    assert.deepEqual(ws.root.kids[1].kids[1].panels, ['positions']);
    removePanel(ws, 'chart');
    assert.deepEqual(ws.root.kids[1], g('c', 'positions'), 'a split left with one child becomes that child');
    removePanel(ws, 'markets');
    assert.deepEqual(ws.root, g('c', 'positions'));
    assert.equal(removePanel(ws, 'nothing'), false);
    assert.deepEqual(validate(ws), []);
  });
});

test('duplicates: a chart gets a fresh chart id, a multi-chart the first free grid, other kinds none', async () => {
  const { duplicateId } = await import('../../web/src/views/desk/panels.js');
  assert.equal(duplicateId('chart@M1', [], 36), 'chart@M1~10');
  assert.equal(duplicateId('chart@M1~a', ['chart@M1~10'], 36), 'chart@M1~11');
  const rows = [
    [['multichart@2x2'], 'multichart@3x2'],
    [['multichart', 'multichart@3x2'], 'multichart@2x1'],
    [['multichart@2x2', 'multichart@3x2', 'multichart@2x1', 'multichart@1x2'], 'multichart@1x1'],
    [['multichart@2x2', 'multichart@3x2', 'multichart@2x1', 'multichart@1x2', 'multichart@1x1'], null],
  ];
  for (const [inUse, want] of rows) assert.equal(duplicateId('multichart@2x2', inUse), want, inUse.join());
  for (const id of ['ticket', 'positions', 'depth']) assert.equal(duplicateId(id, []), null);
});

test('previous and next market: favourites cycle and wrap; without favourites all markets do', async () => {
  const { cycleMarket } = await import('../../web/src/views/desk/index.js');
  const list = ['A', 'B', 'C', 'D'].map((sym) => ({ sym }));
  const favs = (...s) => (v) => s.includes(v.sym);
  const rows = [
    ['B', 1, favs('B', 'D'), 'D'],
    ['D', 1, favs('B', 'D'), 'B'],
    ['B', -1, favs('B', 'D'), 'D'],
    ['A', 1, favs('B', 'D'), 'B'],
    ['A', -1, favs('B', 'D'), 'D'],
    ['D', 1, favs(), 'A'],
    ['A', -1, favs(), 'D'],
    ['C', 1, favs('C'), 'C'],
  ];
  for (const [cur, dir, fav, want] of rows) assert.equal(cycleMarket(list, cur, dir, fav), want, `${cur} ${dir}`);
  assert.equal(cycleMarket([], 'A', 1, favs()), null);
});

test('moving a workspace tab before or after another', async () => {
  const { moveWorkspace } = await import('../../web/src/views/desk/index.js');
  const ids = (l) => l.map((w) => w.id).join('');
  const list = ['a', 'b', 'c', 'd'].map((id) => ({ id }));
  const rows = [
    ['a', 'c', false, 'bacd'],
    ['a', 'c', true, 'bcad'],
    ['d', 'a', false, 'dabc'],
    ['d', 'b', true, 'abdc'],
    ['b', 'b', true, 'abcd'],
    ['x', 'a', true, 'abcd'],
    ['a', 'x', true, 'abcd'],
  ];
  for (const [id, target, after, want] of rows) assert.equal(ids(moveWorkspace(list, id, target, after)), want, `${id} ${after ? 'after' : 'before'} ${target}`);
});

test('the order entry: without a registered check a check sheet asks first; a registered check takes every order', async () => {
  const { createOrderEntry, setOrderCheck } = await import('../../web/src/views/desk/order-check.js');
  const sent = [];
  const asked = [];
  let answer = false;
  const OX = {
    sym: { 'BTC/USDT': { sym: 'BTC/USDT' } },
    Trade: {
      market: async (...a) => (sent.push(['market', ...a]), { ok: true }),
      pending: async (...a) => (sent.push(['pending', ...a]), { ok: true }),
    },
  };
  const entry = createOrderEntry({ OX, confirm: async (kind, title) => (asked.push([kind, title]), answer), toast: () => {} });
  assert.deepEqual(await entry.send({ sym: 'BTC/USDT', side: 1, size: 0.1, type: 'market' }), { ok: false });
  assert.deepEqual(sent, [], 'a refused check sends nothing');
  answer = true;
  await entry.send({ sym: 'BTC/USDT', side: -1, size: 0.1, type: 'stop', price: 90 });
  assert.deepEqual(asked, [['place', 'Check your order'], ['place', 'Check your order']]);
  assert.deepEqual(sent, [['pending', 'BTC/USDT', -1, 0.1, 90, { confirmed: true, type: 'stop' }]]);
  const checked = [];
  setOrderCheck(async (intent, typed) => (checked.push([intent.side, typed]), { ok: true, via: 'check' }));
  try {
    assert.deepEqual(await entry.send({ sym: 'BTC/USDT', side: 1, size: 0.1, type: 'market' }), { ok: true, via: 'check' });
    assert.deepEqual(checked, [[1, '']]);
    assert.equal(asked.length, 2, 'the plain sheet is not asked once a check is registered');
    assert.equal(sent.length, 1);
  } finally {
    setOrderCheck(null);
  }
});
