// The desktop view in Chromium over the real bundle (no exchange behind it):
// the work area draws the workspace's layout tree with its fixed sizes, the
// view mirrors in a right-to-left language, the palette opens from the top
// bar, moves with the arrows and runs a row, the workspace menu renames a
// workspace (an empty name is ignored) and a closed panel leaves the tree
// (the last ticket after a confirmation) and comes back with undo.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { browserSuite, deskRoutes } from './lib/browser.mjs';

const suite = browserSuite({
  www: true,
  routes: deskRoutes,
});

const withDesk = (fn, { width = 1400, height = 860 } = {}) => suite.open({ viewport: { width, height } }, async (page) => {
  await page.goto(suite.server.origin + '/index.html#chart');
  await page.waitForSelector('[data-testid=desk] .tgroup');
  await fn(page);
});
const box = (page, sel) => page.locator(sel).first().boundingBox();

describe('desktop view in Chromium', () => {
  test('a landscape tablet: Markets on the rail reveals the market-watch group, More holds the help items', async () => {
    const context = await suite.chrome.browser.newContext({ viewport: { width: 1200, height: 800 } });
    const page = await context.newPage();
    try {
      await page.goto(suite.server.origin + '/index.html?device=tab-l#chart');
      await page.waitForSelector('[data-testid=desk].d-tab-l .tgroup');
      assert.equal(await page.locator('[data-testid=top-shortcuts]').count(), 0);
      assert.equal(await page.locator('.ws-tabs .ws-layouts').count(), 0, 'Layouts follows the tab strip');
      assert.equal(await page.locator('.desk-top > .ws-layouts').count(), 1);
      // The tablet's trader workspace shows Market watch first: choose another tab, then reveal it.
      await page.click('.thead .tab[data-tab=tiles]');
      await page.click('[data-rail=markets]');
      await page.waitForFunction(() => document.querySelector('.thead .tab[data-tab=markets]').classList.contains('on') && document.querySelector('.tgroup:has([data-tab=markets])').classList.contains('railflash'));
      await page.click('[data-testid=top-more]');
      const items = (await page.locator('.ctx-menu button .lbl').allTextContents()).map((t) => t.trim());
      assert.deepEqual(items, ['Where is it called what? + tour', 'Set up for my platform']);
    } finally {
      await context.close();
    }
  });

  test('the trader workspace with its fixed splits, rail and footer; mirrored right to left', async () => {
    await withDesk(async (page) => {
      const groups = await page.locator('.tgroup').count();
      assert.equal(groups, 6);
      // Three columns: 320 px, the rest, 300 px; the bottom rows 260, 230 and 280 px high.
      const cells = await page.evaluate(() => [...document.querySelectorAll('.workarea > .lsplit > :not(.splitter)')].map((c) => Math.round(c.getBoundingClientRect().width)));
      assert.equal(cells.length, 3);
      assert.equal(cells[0], 320);
      assert.equal(cells[2], 300);
      const rows = await page.evaluate(() => [...document.querySelectorAll('.workarea > .lsplit > .lsplit.v')].map((s) => Math.round(s.children[2].getBoundingClientRect().height)));
      assert.deepEqual(rows, [260, 230, 280]);
      const rail = await box(page, '.desk-rail');
      const work = await box(page, '.desk-work');
      assert.equal(Math.round(rail.width), 56);
      assert.ok(rail.x < work.x, 'rail on the left');
      const top = await box(page, '.desk-top');
      const foot = await box(page, '.desk-foot');
      assert.ok(Math.abs(foot.y + foot.height - 860) < 1 && top.y === 0, 'top bar and footer frame the work area');
      await page.waitForSelector('.panel-host[data-panel-body=ticket] [data-testid=ticket]');

      await page.evaluate(() => document.documentElement.setAttribute('dir', 'rtl'));
      const rail2 = await box(page, '.desk-rail');
      const work2 = await box(page, '.desk-work');
      assert.ok(rail2.x > work2.x, 'rail on the right in a right-to-left language');
      const first = await page.evaluate(() => Math.round(document.querySelector('.workarea > .lsplit > :not(.splitter)').getBoundingClientRect().left));
      assert.equal(first, 1400 - 56 - 4 - 320, 'the first column starts at the right edge');
    });
  });

  test('the palette: opened from the top bar, filtered, moved with the arrows, closed by Escape and the scrim', async () => {
    await withDesk(async (page) => {
      await page.click('[data-testid=cmd-button]');
      await page.waitForFunction(() => document.activeElement && document.activeElement.closest('.cmdk-pal'));
      const all = await page.locator('.cmdk-pal li').allTextContents();
      assert.deepEqual(all.map((t) => t.trim()).slice(0, 3), ['Toggle 1-tap trading', 'Close all positions', 'Open Wallet (balances · deposit · withdraw)']);
      await page.keyboard.type('work');
      const rows = (await page.locator('.cmdk-pal li').allTextContents()).map((t) => t.trim());
      assert.deepEqual(rows, ['Go to workspace: Trader', 'Go to workspace: Charts', 'Go to workspace: Scalp', 'Go to workspace: Plan and review', 'Go to workspace: Quote board']);
      await page.keyboard.press('ArrowUp');
      assert.equal(await page.locator('.cmdk-pal li.on').textContent().then((t) => t.trim()), 'Go to workspace: Trader', 'the selection stops at the first row');
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => !document.querySelector('.cmdk-pal') && document.querySelector('.ws-tab.on')?.textContent.trim() === 'Scalp');
      // Typing a key while not typing opens it again; Escape and the scrim close it.
      await page.keyboard.press('Slash');
      await page.waitForSelector('.cmdk-pal');
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => !document.querySelector('.cmdk-pal'));
      await page.keyboard.press('Alt+KeyK');
      await page.waitForSelector('.cmdk-pal');
      await page.mouse.click(20, 840);
      await page.waitForFunction(() => !document.querySelector('.cmdk-pal'));
      // The shortcut sheet from the palette.
      await page.keyboard.press('Slash');
      await page.waitForFunction(() => document.activeElement && document.activeElement.closest('.cmdk-pal'));
      await page.keyboard.type('keyboard');
      await page.keyboard.press('Enter');
      await page.waitForSelector('[data-testid=shortcut-sheet]');
      const buy = await page.locator('[data-testid=shortcut-sheet] [data-action=buy]').textContent();
      assert.equal(buy.trim(), 'B');
    });
  });

  test('the palette button stays where it is while the connection chip changes its label', async () => {
    await withDesk(async (page) => {
      const at = () => page.evaluate(() => { const r = document.querySelector('[data-testid=cmd-button]').getBoundingClientRect(); return [r.left, r.top, r.width, r.height]; });
      const before = await at();
      for (const [set, label] of [
        ['wsDown', 'Live prices reconnecting…'],
        ['offline', 'Offline'],
      ]) {
        // The facade keeps writing its own state here (no exchange behind it): hold the one under test.
        await page.evaluate((k) => Object.defineProperty(OX, k === 'wsDown' ? 'wsDown' : 'online', { configurable: true, get: () => k === 'wsDown', set: () => {} }), set);
        await page.waitForFunction((l) => document.querySelector('[data-testid=conn-chip]').textContent.trim() === l, label);
        assert.deepEqual(await at(), before, label);
      }
      await page.evaluate(() => { for (const [k, v] of [['wsDown', false], ['online', true]]) Object.defineProperty(OX, k, { configurable: true, writable: true, value: v }); });
      await page.waitForFunction(() => !document.querySelector('[data-testid=conn-chip]').classList.contains('off'));
      assert.deepEqual(await at(), before);
    });
  });

  test('panel menu: an open kind offers to go to it or move it here; a scrim click over a top-bar button presses it', async () => {
    await withDesk(async (page) => {
      await page.click('.tgroup:has([data-tab=ticket]) .thead', { button: 'right' });
      await page.waitForSelector('.ctx-menu');
      const labels = (await page.locator('.ctx-menu .lbl, .ctx-menu .head').allTextContents()).map((t) => t.trim());
      assert.equal(labels[0], 'Order ticket');
      assert.ok(labels.includes('Add tab: Chart') && labels.includes('Add tab: Quick ticket') && !labels.includes('Add tab: Order ticket'), labels.join('|'));
      assert.ok(labels.includes('Already open in this workspace') && labels.includes('Order ticket · open here') && labels.includes('Market watch · open · go to it') && labels.includes('Move Market watch here'), labels.join('|'));
      await page.locator('.ctx-menu button', { hasText: 'Move Market watch here' }).click();
      await page.waitForFunction(() => [...document.querySelectorAll('.tgroup:has([data-tab=ticket]) .thead .tab')].map((t) => t.dataset.tab).join() === 'ticket,markets');
      assert.equal(await page.evaluate(() => [...document.querySelectorAll('.tgroup:has([data-tab=tiles]) .thead .tab')].map((t) => t.dataset.tab).join()), 'tiles');
    });
    const context = await suite.chrome.browser.newContext({ viewport: { width: 1400, height: 860 } });
    const page = await context.newPage();
    try {
      await page.clock.install();
      await page.goto(suite.server.origin + '/index.html#chart');
      await page.waitForSelector('[data-testid=desk] .tgroup');
      await page.click('[data-testid=top-shortcuts]');
      await page.waitForSelector('[data-testid=shortcut-sheet]');
      await page.clock.runFor(500);
      // The shortcut sheet's own opener is not pressed again; the settings button is.
      const own = await box(page, '[data-testid=top-shortcuts]');
      await page.mouse.click(own.x + own.width / 2, own.y + own.height / 2);
      await page.waitForFunction(() => !document.querySelector('.sheet'));
      await page.clock.runFor(100);
      assert.equal(await page.locator('.sheet').count(), 0);
      await page.click('[data-testid=top-shortcuts]');
      await page.waitForSelector('[data-testid=shortcut-sheet]');
      await page.clock.runFor(500);
      const gear = await box(page, '.desk-top .icon-btn:last-child');
      await page.mouse.click(gear.x + gear.width / 2, gear.y + gear.height / 2);
      await page.clock.runFor(100);
      await page.waitForFunction(() => !document.querySelector('.sheet') && document.querySelector('.desk-page')?.dataset.page === 'settings');
    } finally {
      await context.close();
    }
  });

  test('workspace menu: rename ignores an empty name and takes the trimmed one; closing panels keeps the tree', async () => {
    await withDesk(async (page) => {
      await page.click('.ws-tab[data-ws=scalp]', { button: 'right' });
      await page.waitForSelector('.ctx-menu');
      const items = (await page.locator('.ctx-menu button .lbl').allTextContents()).map((t) => t.trim());
      assert.ok(items.includes('Rename…') && items.includes('Close tab (stays in Layouts)') && items.includes('Detach chart to new window'), items.join('|'));
      assert.equal(await page.locator('.ws-tab.on').textContent().then((t) => t.trim()), 'Scalp', 'the menu activates its tab');
      await page.locator('.ctx-menu button', { hasText: 'Rename…' }).click();
      await page.waitForSelector('[data-testid=prompt-input]');
      await page.fill('[data-testid=prompt-input]', '   ');
      await page.click('[data-testid=prompt-ok]');
      assert.equal(await page.locator('.sheet').count(), 1, 'an empty name is ignored');
      await page.fill('[data-testid=prompt-input]', '  Fast hands  ');
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => !document.querySelector('.sheet') && document.querySelector('.ws-tab.on')?.textContent.trim() === 'Fast hands');
      const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('vlt.pro2.layouts.v2') || 'null'));
      assert.equal(stored && stored.list.find((w) => w.id === 'scalp').name, 'Fast hands');

      // Dragging a tab more than 6 px onto the far half of another reorders them.
      const src = await box(page, '.ws-tab[data-ws=trader]');
      const dst = await box(page, '.ws-tab[data-ws=charts]');
      await page.mouse.move(src.x + 10, src.y + 10);
      await page.mouse.down();
      await page.mouse.move(src.x + 14, src.y + 10);
      await page.mouse.move(dst.x + dst.width - 4, dst.y + 10, { steps: 4 });
      await page.mouse.up();
      await page.waitForFunction(() => [...document.querySelectorAll('.ws-tab')].map((t) => t.dataset.ws).join() === 'charts,trader,scalp,plan,board');
      assert.equal(await page.locator('.ws-tab.on').getAttribute('data-ws'), 'trader', 'the dragged workspace becomes active');
      assert.ok((await page.locator('.toast').allTextContents()).some((t) => t.includes('Workspace order saved')));
      // A small wobble is a press, not a drag.
      const sc = await box(page, '.ws-tab[data-ws=scalp]');
      await page.mouse.move(sc.x + 10, sc.y + 10);
      await page.mouse.down();
      await page.mouse.move(sc.x + 13, sc.y + 10);
      await page.mouse.up();
      await page.waitForFunction(() => document.querySelector('.ws-tab.on')?.dataset.ws === 'scalp');
      assert.equal(await page.evaluate(() => [...document.querySelectorAll('.ws-tab')].map((t) => t.dataset.ws).join()), 'charts,trader,scalp,plan,board');

      // Closing a panel through its menu; a lone tab's group leaves the split.
      await page.click('.tgroup:has([data-tab=quick]) .thead', { button: 'right' });
      await page.locator('.ctx-menu button', { hasText: 'Close panel' }).click();
      // The workspace's only ticket asks first.
      await page.waitForSelector('.sheet.kind-dock');
      assert.equal((await page.locator('[data-testid=sheet-ok]').textContent()).trim(), 'Close panel');
      await page.click('[data-testid=sheet-ok]');
      await page.waitForFunction(() => !document.querySelector('[data-tab=quick]'));
      assert.equal(await page.locator('.tgroup').count(), 4);
      // Alt+W with the trades panel focused closes it; undo brings it back.
      await page.click('.tgroup:has([data-tab=trades]) .tbody');
      await page.keyboard.press('Alt+KeyW');
      await page.waitForFunction(() => !document.querySelector('[data-tab=trades]'));
      await page.keyboard.press('Control+KeyZ');
      await page.waitForSelector('[data-tab=trades]');
      await page.keyboard.press('Control+KeyZ');
      await page.waitForSelector('[data-tab=quick]');
    });
  });

  test('a message of the facade shows once, in the one toast stack of the page, with its tone', async () => {
    await withDesk(async (page) => {
      await page.evaluate(() => window.OX.emit('toast', { text: 'Order placed: BTC/USDT', tone: 'up' }));
      await page.waitForSelector('.toast.up:has-text("Order placed: BTC/USDT")');
      assert.equal(await page.locator('.toast:has-text("Order placed: BTC/USDT")').count(), 1);
      // A refusal reads as a warning, below the first.
      await page.evaluate(() => window.OX.emit('toast', { text: 'second', tone: 'signal' }));
      await page.waitForSelector('.toast.down:has-text("second")');
      assert.equal(await page.locator('.toasts').count(), 1, 'one toast stack on the page');
      assert.deepEqual(await page.locator('.toasts .toast span').allTextContents(), ['Order placed: BTC/USDT', 'second']);
    });
  });
});
