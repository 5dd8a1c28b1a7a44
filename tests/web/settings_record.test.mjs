// The terminal settings are one record in the stores: what the desktop view
// changes is what the order check reads at once, no screen writes a stale
// copy over another's change, and 1-tap counts only for a confirmed user.
import { test, describe, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { tradePage, until } from './lib/trade-page.mjs';
import { createStore } from '../../web/src/core/store.js';

let p;
let C;
let desk;
let render;
beforeEach(async () => {
  p = tradePage();
  C = await import('../../web/src/core/order-check.js');
  ({ render } = await import('lit-html'));
  const { createDesk } = await import('../../web/src/views/desk/index.js');
  C.setToast(null);
  C.setSheetHost(null);
  desk = createDesk({ route: { get: () => 'trade', set: () => {} }, stores: p.stores }, p.win);
});
afterEach(async () => {
  desk.dispose();
  await p.close();
});
const BTC = 'BTC/USDT';
const intent = (x = {}) => ({ sym: BTC, side: 1, size: 0.01, type: 'market', price: null, reduceOnly: false, postOnly: false, tif: 'gtc', trigBy: 'mark', bbo: null, tp: null, sl: null, ...x });
const stored = () => JSON.parse(p.win.localStorage.getItem('vlt.pro2.settings'));
// Runs the desktop view's 1-tap command and answers its sheet.
async function deskOneTap(answer) {
  const run = desk.actions.commands().find((c) => c.id === 'onetap').go();
  if (answer == null) return run;
  await until(() => desk.sheet.value, 'desk sheet');
  const host = p.win.document.createElement('div');
  p.win.document.body.appendChild(host);
  render(desk.sheet.value.actions(), host);
  host.querySelector(answer ? '[data-testid=sheet-ok]' : '[data-testid=sheet-cancel]').click();
  host.remove();
  return run;
}

describe('one settings record', () => {
  test('1-tap turned on and off in the desktop view is what the order check reads at once', async () => {
    assert.equal(C.oneTapOn(), false);
    await deskOneTap(false);
    assert.equal(C.oneTapOn(), false, 'cancelled: still off');
    await deskOneTap(true);
    assert.equal(C.oneTapOn(), true);
    assert.equal(stored().oneClick, true);
    // The check sends at once, without a sheet.
    assert.equal((await C.checkAndSend(intent(), '')).ok, true);
    assert.equal(p.places().length, 1);
    assert.equal(p.sheet(), null);

    await deskOneTap(null);
    assert.equal(C.oneTapOn(), false, 'off at once, no question');
    const r = C.checkAndSend(intent(), '');
    await until(() => p.sheet(), 'check sheet');
    p.win.document.querySelector('[data-testid=confirm-cancel]').click();
    assert.equal((await r).ok, false);
    assert.equal(p.places().length, 1);
  });

  test('a change made by one screen survives a later write by another', async () => {
    // The ticket's unit choice and "don't ask again", then the view's keys.
    C.updateSettings({ sizeUnit: { [BTC]: 'usdt' } });
    const r = C.confirmAction('cancel', 'Cancel order', '', 'body', 'OK');
    await until(() => p.sheet(), 'sheet');
    p.win.document.querySelector('[data-testid=confirm-never]').click();
    p.win.document.querySelector('[data-testid=confirm-ok]').click();
    assert.equal(await r, true);
    await deskOneTap(true);
    const s = stored();
    assert.deepEqual([s.sizeUnit, s.confirms.cancel, s.oneClick], [{ [BTC]: 'usdt' }, false, true]);
    assert.equal(p.stores.settings.value.confirms.cancel, false);
    // The stores' defaults stay in the record the check reads.
    assert.deepEqual([C.settings().defaultType, C.settings().tpslUnit, C.settings().confirms.place], ['limit', 'price', true]);
  });

  test('a stored 1-tap counts as off until the signed-in user is confirmed', async () => {
    p.settings({ oneClick: true });
    const fresh = createStore(p.win);
    C.useStores(fresh);
    try {
      assert.equal(C.oneTapOn(), false);
      const r = C.checkAndSend(intent(), '');
      await until(() => p.sheet(), 'check sheet');
      p.win.document.querySelector('[data-testid=confirm-cancel]').click();
      assert.equal((await r).ok, false);
      fresh.confirmUid('u1');
      assert.equal(C.oneTapOn(), true, 'the same user: kept');
      fresh.confirmUid('u2');
      assert.equal(C.oneTapOn(), false, 'another user: back to the defaults');
      assert.equal(stored().oneClick, false);
    } finally {
      C.useStores(p.stores);
    }
  });
});
