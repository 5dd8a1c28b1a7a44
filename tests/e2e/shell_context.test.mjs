// The one web context all windows share: web storage common to every window
// and kept in the data directory across restarts, and the user's languages.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readdir } from 'node:fs/promises';
import { join } from 'node:path';
import { Desk } from './lib/desk.mjs';

describe('shared web context', () => {
  let desk, d;
  before(async () => {
    desk = await Desk.create();
    desk.env.LANGUAGE = 'de_DE:fr';
    desk.env.LANG = 'de_DE.UTF-8';
  });
  after(async () => {
    await d?.quit();
    await desk?.close();
  });
  const start = async () => (d = await desk.drive());

  test('windows share web storage and keep it across a restart; pages get the user\'s languages', async () => {
    await start();
    const langs = await d.executeSync(`return navigator.languages`);
    assert.equal(langs[0], 'de-DE');  // WebKit shows pages only the first
    await d.executeSync(`localStorage.setItem('vlt:test', 'kept')`);
    const main = await d.windowHandle();
    await d.run(`async () => await window.__VLT_IPC__.core.invoke('open_chart_window', { market: 'btc' })`);
    await d.switchToWindow((await d.windowHandles()).find((h) => h !== main));
    await d.waitFor(`() => document.readyState === 'complete'`);
    assert.equal(await d.executeSync(`return localStorage.getItem('vlt:test')`), 'kept');
    await d.switchToWindow(main);
    await d.quit();
    // The store lives under the application data directory.
    assert.ok((await readdir(join(desk.dataDir, 'webkit'))).length > 0);

    await start();
    assert.equal(await d.executeSync(`return localStorage.getItem('vlt:test')`), 'kept');
  });
});
