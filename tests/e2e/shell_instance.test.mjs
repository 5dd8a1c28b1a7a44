// One running instance, the last window ending the program, window geometry
// remembered per label across restarts, and files made in the page saved to
// the download folder.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { once } from 'node:events';
import { mkdir, readdir, readFile } from 'node:fs/promises';
import { createConnection } from 'node:net';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { Desk, startShell, until } from './lib/desk.mjs';
import { programPath } from './lib/webdriver.mjs';

// Pids of the program running with this desk's home.
async function programPids(desk) {
  const pids = [];
  for (const p of await readdir('/proc')) {
    if (!/^\d+$/.test(p)) continue;
    try {
      const cmd = (await readFile(`/proc/${p}/cmdline`, 'latin1')).split('\0')[0];
      if (cmd !== programPath()) continue;
      const env = (await readFile(`/proc/${p}/environ`, 'latin1')).split('\0');
      const stat = await readFile(`/proc/${p}/stat`, 'latin1');
      if (env.includes(`HOME=${desk.home}`) && !/\) Z /.test(stat)) pids.push(Number(p));
    } catch {}
  }
  return pids;
}

const deskUrl = (d) => d.run(`async () => (await fetch('/__desk.js')).text()`).then((r) => r.v || '');

for (const channel of ['session bus', 'socket without a bus']) {
  describe(`second launch over the ${channel}`, () => {
    let shell, desk, d;
    before(async () => {
      shell = await startShell({ bus: channel === 'session bus' });
      ({ desk, driver: d } = shell);
    });
    after(async () => shell?.close());

    test('while the main window is open it is brought forward as it is, not reloaded', async () => {
      await d.executeSync(`window.__notReloaded = 'yes'`);
      const second = desk.launch([]);
      assert.equal(await second.exited, 0, second.output());
      assert.equal((await d.windowHandles()).length, 1);
      assert.equal(await d.executeSync(`return window.__notReloaded`), 'yes');
    });

    if (channel !== 'session bus') {
      test('a peer that connects and stays silent holds nothing up', async () => {
        const sock = createConnection(join(desk.dirs.runtime, 'com.veltra.pro.desktop.sock'));
        await once(sock, 'connect');
        try {
          // The main thread still answers the page, and a real second launch
          // gets through beside the silent one.
          const status = await d.run(`async () => await window.__VLT_IPC__.core.invoke('update_status', {})`);
          assert.ok(status.ok, status.e);
          const second = desk.launch([]);
          assert.equal(await second.exited, 0, second.output());
          // The silent peer is dropped after its time-out.
          await until(async () => sock.closed || sock.readableEnded || sock.destroyed, { what: 'silent peer dropped' });
        } finally {
          sock.destroy();
        }
      });
    }

    test('brings the main window back and ends; the last window ends the program', async () => {
      const [pid] = await programPids(desk);
      assert.ok(pid, 'program runs');
      const sockets = (await readdir(desk.dirs.runtime)).filter((f) => f.startsWith('com.veltra.pro.desktop.'));
      assert.deepEqual(sockets.sort(), channel === 'session bus' ? [] : ['com.veltra.pro.desktop.lock', 'com.veltra.pro.desktop.sock']);
      const chart = await d.run(`async () => await window.__VLT_IPC__.core.invoke('open_chart_window', { market: 'btc' })`);
      assert.equal(chart.v, 'chart-1');
      // Closing the main window leaves the program running for the chart window.
      await d.closeWindow();
      const [left] = await d.windowHandles();
      await d.switchToWindow(left);
      assert.match(await deskUrl(d), /"window":"chart-1"/);
      assert.deepEqual(await programPids(desk), [pid]);

      const second = desk.launch(['veltrapro://futures/ethusdt']);
      assert.equal(await second.exited, 0, second.output());
      const handles = await until(async () => {
        const h = await d.windowHandles();
        return h.length === 2 && h;
      }, { what: 'main window back' });
      await d.switchToWindow(handles.find((h) => h !== left));
      await d.waitFor(`() => document.readyState === 'complete'`);
      assert.equal(await d.url(), 'vlt://localhost/index.html');
      assert.match(await deskUrl(d), /"window":"main"/);
      // The second launch's link waits for the new main page.
      const link = await d.run(`async () => await window.__VLT_IPC__.core.invoke('take_pending_link', {})`);
      assert.deepEqual(link, { ok: true, v: 'veltrapro://futures/ethusdt' });
      assert.deepEqual(await programPids(desk), [pid]);

      for (const h of await d.windowHandles()) {
        await d.switchToWindow(h);
        await d.closeWindow().catch(() => {});
      }
      await until(async () => (await programPids(desk)).length === 0, { what: 'program ended' });
    });
  });
}

describe('window geometry and downloads', () => {
  let desk, d;
  before(async () => {
    desk = await Desk.create();
  });
  after(async () => {
    await d?.quit();
    await desk?.close();
  });

  const start = async () => (d = await desk.drive());
  async function remembered(label) {
    try {
      return JSON.parse(await readFile(join(desk.dataDir, 'window-state.json'), 'utf8'))[label];
    } catch {
      return undefined;
    }
  }

  test('each label gets its last geometry back after a restart', async () => {
    await start();
    const main = await d.windowHandle();
    await d.setWindowRect({ x: 40, y: 30, width: 1200, height: 700 });
    const mainRect = await d.windowRect();
    await d.run(`async () => await window.__VLT_IPC__.core.invoke('open_chart_window', { market: 'btc' })`);
    await d.switchToWindow((await d.windowHandles()).find((h) => h !== main));
    await d.setWindowRect({ x: 300, y: 200, width: 640, height: 400 });
    const chartRect = await d.windowRect();
    await until(async () => (await remembered('main'))?.width === mainRect.width &&
      (await remembered('chart-1'))?.width === chartRect.width, { what: 'geometry written' });
    await d.quit();

    await start();
    assert.deepEqual(await d.windowRect(), mainRect);
    const again = await d.run(`async () => await window.__VLT_IPC__.core.invoke('open_chart_window', { market: 'eth' })`);
    assert.equal(again.v, 'chart-1');
    const main2 = await d.windowHandle();
    await d.switchToWindow((await d.windowHandles()).find((h) => h !== main2));
    assert.deepEqual(await d.windowRect(), chartRect);
    await d.switchToWindow(main2);
  });

  test('a file made in the page lands in the download folder, never over another', async () => {
    const save = (name, text) => d.executeSync(`
      const url = URL.createObjectURL(new Blob([${JSON.stringify(text)}], { type: 'text/csv' }));
      const a = document.createElement('a'); a.href = url; a.download = ${JSON.stringify(name)};
      document.body.appendChild(a); a.click(); a.remove();`);
    const cases = [
      ['orders.csv', 'a,b\n1,2\n', 'orders.csv'],
      ['orders.csv', 'second\n', 'orders (1).csv'],
      ['../../outside/stat:ement.csv', 'third\n', 'stat_ement.csv'],
    ];
    for (const [name, text, file] of cases) {
      await save(name, text);
      const path = join(desk.dirs.downloads, file);
      const got = await until(async () => readFile(path, 'utf8').catch(() => null), { what: `download ${file}` });
      assert.equal(got, text, file);
    }
    assert.deepEqual((await readdir(desk.dirs.downloads)).sort(), ['orders (1).csv', 'orders.csv', 'stat_ement.csv']);
    assert.match(await d.url(), /^vlt:\/\/localhost\/index\.html/);
  });
});

describe('start-up files that are not regular files', () => {
  for (const kind of ['directory', 'named pipe']) {
    test(`a ${kind} in place of the window, bundle and network state files counts as missing`, async () => {
      const desk = await Desk.create();
      let d;
      try {
        await mkdir(join(desk.dataDir, 'ota'), { recursive: true });
        for (const f of ['window-state.json', 'net.json', 'ota/state.json']) {
          const p = join(desk.dataDir, f);
          if (kind === 'directory') await mkdir(join(p, 'inside'), { recursive: true });
          else execFileSync('mkfifo', [p]);
        }
        d = await desk.drive();
        assert.equal(await d.url(), 'vlt://localhost/index.html');
        const status = await d.run(`async () => await window.__VLT_IPC__.core.invoke('update_status', {})`);
        assert.ok(status.ok, status.e);
      } finally {
        await d?.quit();
        await desk.close();
      }
    });
  }
});
