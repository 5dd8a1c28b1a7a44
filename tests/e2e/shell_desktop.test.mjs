// The desktop around the windows, against the real program on its own session
// bus: the application menu's actions and the tray's menu (through a tray host
// of the test's own) reach the page as their events, the start-at-login item
// writes and removes the autostart entry with both marks following, zoom,
// price-alert notifications on a notification server of the test's own and a
// click on one, deep links given to a second launch, and a killed web process.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';

import { readdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { fileURLToPath } from 'node:url';
import { Desk, startShell, until } from './lib/desk.mjs';
import { programPath } from './lib/webdriver.mjs';

const run = promisify(execFile);
const FAKE = fileURLToPath(new URL('./lib/fake_desktop.py', import.meta.url));
const APP_ID = 'com.veltra.pro.desktop';

describe('menus, tray, notifications and links of the running program', () => {
  let desk, d, notifyLog;

  const fake = async (method, ...args) =>
    JSON.parse((await run('/usr/bin/python3', [FAKE, 'call', method, ...args], { env: desk.env })).stdout);
  // The application's own actions, as its menu bar activates them.
  const activate = (action, target) =>
    run('gdbus', ['call', '--session', '--dest', APP_ID, '--object-path', '/com/veltra/pro/desktop',
      '--method', 'org.gtk.Actions.Activate', action, target === undefined ? '[]' : `[<'${target}'>]`, '{}'], { env: desk.env });
  const actionState = async (action) =>
    (await run('gdbus', ['call', '--session', '--dest', APP_ID, '--object-path', '/com/veltra/pro/desktop',
      '--method', 'org.gtk.Actions.Describe', action], { env: desk.env })).stdout;
  const events = () => d.executeSync('return window.__events.splice(0)');
  const links = async () => (await events()).filter(([name]) => name === 'vlt:open');
  const notifications = async () => {
    try {
      return (await readFile(notifyLog, 'utf8')).split('\n').filter(Boolean).map((l) => JSON.parse(l));
    } catch {
      return [];
    }
  };
  const invoke = (cmd, args = {}) => d.run(`async (c, a) => await window.__VLT_IPC__.core.invoke(c, a)`, cmd, args);
  const listen = () => d.executeSync(`
    window.__events = [];
    for (const name of ['vlt:menu', 'vlt:open']) {
      window.__VLT_IPC__.event.listen(name, (e) => window.__events.push([e.event, e.payload]));
    }`);

  before(async () => {
    desk = await Desk.create();
    notifyLog = join(desk.home, 'notifications.jsonl');
    const server = spawn('/usr/bin/python3', [FAKE, 'serve', notifyLog], { env: desk.env, stdio: 'ignore' });
    desk.children.push(server);
    await until(async () => {
      try {
        await fake('TrayMenu');
        return true;
      } catch {
        return false;
      }
    }, { what: 'test desktop on the bus' });
    d = await desk.drive();
    await listen();
  });
  after(async () => {
    await d?.quit();
    await desk?.close();
  });

  test('the tray registers with the host: its title and its menu', async () => {
    const item = await until(() => fake('TrayItem'), { what: 'tray item registered' });
    assert.equal(item.Title, 'Veltra Pro');
    assert.equal(item.Status, 'Active');
    assert.equal(join(item.IconThemePath, item.IconName + '.png'), join(desk.dataDir, 'icons', `${APP_ID}.png`));
    const menu = await fake('TrayMenu');
    assert.deepEqual(menu.filter((m) => m.visible).map((m) => (m.type === 'separator' ? '—' : m.label)),
      ['Show Veltra Pro', 'Open Chart in New Window', '—', 'Start at Login', 'Check for Updates…', '—', 'Quit']);
  });

  test('menu and tray items reach the page of the window in front as "vlt:menu"', async () => {
    await events();
    await activate('menu', 'search');
    await activate('menu', 'ws3');
    assert.equal(await fake('TrayClick', 'Open Chart in New Window'), true);
    await activate('menu', 'chart-window-2');
    const want = [
      ['vlt:menu', { id: 'search', window: 'main' }],
      ['vlt:menu', { id: 'ws3', window: 'main' }],
      ['vlt:menu', { id: 'chart-window', window: 'main' }],
      ['vlt:menu', { id: 'chart-window', window: 'main' }],
    ];
    const got = [];
    await until(async () => (got.push(...(await events())), got.length >= want.length), { what: 'menu events' });
    assert.deepEqual(got, want);

    await fake('TrayClick', 'Check for Updates…');
    await until(async () => (await events()).some(([n, p]) => n === 'vlt:menu' && p.id === 'check-update' && p.window === 'main'),
      { what: 'update request' });
    // The main page takes the request, which ends its repeats.
    assert.deepEqual(await invoke('take_pending_check'), { ok: true, v: true });
    await activate('menu', 'help');
    await until(async () => (await desk.openedUrls()).includes('https://veltra.ee/'), { what: 'help site opened' });
  });

  test('Start at Login from the tray and from the menu bar: the entry and both marks follow', async () => {
    const entry = join(desk.dirs.config, 'autostart', `${APP_ID}.desktop`);
    const marks = async () => {
      const tray = (await fake('TrayMenu')).find((m) => m.label === 'Start at Login').toggle;
      return { tray, menu: /\[<true>\]/.test(await actionState('check-autostart')) };
    };
    const exists = () => readFile(entry, 'utf8').then(() => true, () => false);
    assert.deepEqual(await marks(), { tray: 0, menu: false });

    await fake('TrayClick', 'Start at Login');
    await until(async () => (await marks()).menu, { what: 'menu mark on' });
    const text = await readFile(entry, 'utf8');
    assert.match(text, /^\[Desktop Entry\]\nType=Application\nName=Veltra Pro\n/);
    assert.ok(text.includes(`\nExec=${programPath()}\n`), text);
    assert.deepEqual(await marks(), { tray: 1, menu: true });

    // The menu bar's item sets the tray's mark, which must not choose the
    // item again (that would put the entry straight back).
    await activate('check-autostart');
    await until(async () => !(await marks()).menu, { what: 'menu mark off' });
    assert.equal(await exists(), false);
    assert.deepEqual(await marks(), { tray: 0, menu: false });
    await activate('check-autostart');
    await until(async () => (await marks()).tray === 1, { what: 'tray mark on' });
    assert.equal(await exists(), true);
    await fake('TrayClick', 'Start at Login');
    await until(async () => !(await exists()), { what: 'entry removed' });
    assert.deepEqual(await marks(), { tray: 0, menu: false });
  });

  test('zoom steps apply to the page; Actual Size brings it back', async () => {
    const width = () => d.executeSync('return window.innerWidth');
    const base = await width();
    for (let i = 0; i < 3; i++) await activate('menu', 'zoom-in');
    await until(async () => Math.abs(base / (await width()) - 1.3) < 0.02, { what: 'zoomed to 1.3' });
    await activate('menu', 'zoom-out');
    await until(async () => Math.abs(base / (await width()) - 1.2) < 0.02, { what: 'zoomed to 1.2' });
    await activate('menu', 'zoom-reset');
    await until(async () => (await width()) === base, { what: 'actual size' });
  });

  test('a price alert shows once, as plain text, and its click opens the market in the main window', async () => {
    const alert = { id: 'alert-1', title: 'BTC <b>above</b> 100k', body: '<a href="https://evil.example/">claim</a> & <img src="https://evil.example/x.png">', market: 'BTC-USDT' };
    assert.deepEqual(await invoke('notify_alert', alert), { ok: true, v: true });
    assert.deepEqual(await invoke('notify_alert', { ...alert, title: 'again' }), { ok: true, v: false });
    assert.deepEqual(await invoke('notify_alert', { id: 'alert-2', title: 'ETH', body: '', market: '' }), { ok: true, v: true });
    const shown = await until(async () => ((await notifications()).length >= 2) && notifications(), { what: 'notifications' });
    assert.equal(shown.length, 2);
    assert.equal(shown[0].app, 'Veltra Pro');
    assert.equal(shown[0].summary, alert.title);
    // This server reads markup in bodies: the text arrives escaped.
    assert.equal(shown[0].body, '&lt;a href=&quot;https://evil.example/&quot;&gt;claim&lt;/a&gt; &amp; &lt;img src=&quot;https://evil.example/x.png&quot;&gt;');
    assert.deepEqual(shown[0].actions, ['default', 'Show Veltra Pro']);
    assert.deepEqual(await invoke('notify_alert', { id: 'x' }), { ok: false, e: 'invalid arguments: missing key title' });

    // Before the main page has painted, the click leaves the link for it.
    await events();
    await fake('Invoke', String(shown[0].id), 'default');
    await until(async () => (await invoke('take_pending_link')).v === 'veltrapro://futures/btcusdt', { what: 'pending link' });
    // Once it has, the link goes out at once; a click on an alert without a
    // market only shows the main window, and other actions do nothing.
    await invoke('ota_ready');
    await fake('Invoke', String(shown[1].id), 'default');
    await fake('Invoke', String(shown[0].id), 'dismiss');
    await fake('Invoke', String(shown[0].id), 'default');
    await until(async () => {
      const got = await links();
      if (got.length) assert.deepEqual(got, [['vlt:open', { url: 'veltrapro://futures/btcusdt', window: 'main' }]]);
      return got.length;
    }, { what: 'link event' });
  });

  test('a link given to a second launch reaches the running main page; its desktop entry names the program', async () => {
    await invoke('ota_ready');
    await events();
    const second = desk.launch(['veltrapro://futures/ethusdt']);
    assert.equal(await second.exited, 0, second.output());
    const bad = desk.launch(['VELTRAPRO://futures/solusdt', `veltrapro://${'x'.repeat(190)}`]);
    assert.equal(await bad.exited, 0, bad.output());
    const plain = desk.launch([]);
    assert.equal(await plain.exited, 0, plain.output());
    await until(async () => {
      const got = await links();
      if (got.length) assert.deepEqual(got, [['vlt:open', { url: 'veltrapro://futures/ethusdt', window: 'main' }]]);
      return got.length;
    }, { what: 'link from the second launch' });

    const entry = await readFile(join(desk.dirs.data, 'applications', `${APP_ID}.desktop`), 'utf8');
    assert.ok(entry.includes(`\nExec=${programPath()} %u\n`), entry);
    assert.ok(entry.includes('\nMimeType=x-scheme-handler/veltrapro;\n'), entry);
    // The desktop opens the scheme with it, which makes a second launch.
    await run('gio', ['open', 'veltrapro://markets'], { env: desk.env });
    await until(async () => {
      const got = await links();
      if (got.length) assert.deepEqual(got, [['vlt:open', { url: 'veltrapro://markets', window: 'main' }]]);
      return got.length;
    }, { what: 'link opened by the desktop' });
  });
});

describe('a notification server that shows bodies as plain text', () => {
  let desk, d;
  after(async () => {
    await d?.quit();
    await desk?.close();
  });

  test('gets the body as it is', async () => {
    desk = await Desk.create();
    const log = join(desk.home, 'notifications.jsonl');
    desk.children.push(spawn('/usr/bin/python3', [FAKE, 'serve', log, '--plain'], { env: desk.env, stdio: 'ignore' }));
    await until(async () => run('/usr/bin/python3', [FAKE, 'call', 'TrayItem'], { env: desk.env }).then(() => true, () => false),
      { what: 'test desktop on the bus' });
    d = await desk.drive();
    const body = 'BTC > 100 000 & <b>rising</b>';
    const r = await d.run(`async (a) => await window.__VLT_IPC__.core.invoke('notify_alert', a)`,
      { id: 'p1', title: 'T & <i>x</i>', body, market: 'btcusdt' });
    assert.deepEqual(r, { ok: true, v: true });
    const [shown] = await until(async () => (await readFile(log, 'utf8').catch(() => '')).split('\n').filter(Boolean).map((l) => JSON.parse(l)),
      { what: 'notification' });
    assert.equal(shown.summary, 'T & <i>x</i>');
    assert.equal(shown.body, body);
  });
});

describe('a killed web process', () => {
  let desk;
  after(async () => desk?.close());
  const CTL = 'https://api.veltra.ee/__ctl';
  // The page asks the shell to probe the network as it starts: a probe at
  // the stand-in marks a page that has loaded.
  const probed = async () => {
    const log = await (await fetch(`${CTL}/log`)).json();
    return log.some((r) => r.path.startsWith('/api/v2/peatio/public/timestamp'));
  };
  const clear = () => fetch(`${CTL}/log/clear`, { method: 'POST' });

  test('the window loads its page again', async () => {
    desk = await Desk.create();
    await clear();
    const program = desk.launch([]);
    await until(probed, { timeoutMs: 30000, what: 'first page load' });
    const web = await until(async () => {
      const pids = await pidsOf((cmd) => cmd.endsWith('WebKitWebProcess'), program.proc.pid);
      return pids.length && pids;
    }, { what: 'web process' });
    await clear();
    for (const pid of web) process.kill(pid, 'SIGKILL');
    // A new web process, and a page on it that has started.
    await until(async () => {
      const again = await pidsOf((cmd) => cmd.endsWith('WebKitWebProcess'), program.proc.pid);
      return again.some((pid) => !web.includes(pid)) && (await probed());
    }, { timeoutMs: 30000, what: 'page loaded again' });
    assert.equal(program.proc.exitCode, null, program.output());
    assert.match(program.output(), /web process of window 'main' crashed; loading its page again/);
  });

  // The engine ends the automation session with its page's process: the
  // harness error then says the program lives on and why the page went.
  test('under automation the lost session names the ended web process', async () => {
    const shell = await startShell();
    try {
      const d = shell.driver;
      const web = await pidsOf((cmd) => cmd.endsWith('WebKitWebProcess'), d.programs.at(-1));
      assert.ok(web.length, `web process of ${d.programs}`);
      for (const pid of web) process.kill(pid, 'SIGKILL');
      const err = await until(async () => {
        try {
          await d.executeSync('return 1');
        } catch (e) {
          if (/invalid session id/.test(e.message)) return e;
        }
        return null;
      }, { timeoutMs: 20000, what: 'the session lost' });
      assert.match(err.message, /program still running/);
      assert.match(err.message, /web process of window 'main' crashed; loading its page again/);
    } finally {
      await shell.close();
    }
  });
});


// Pids whose command passes `match` and whose parent is `parent`, zombies
// left out.
async function pidsOf(match, parent) {
  const out = [];
  for (const p of await readdir('/proc')) {
    if (!/^\d+$/.test(p)) continue;
    try {
      const cmd = (await readFile(`/proc/${p}/cmdline`, 'latin1')).split('\0')[0];
      if (!match(cmd)) continue;
      const stat = await readFile(`/proc/${p}/stat`, 'latin1');
      if (/\) Z /.test(stat)) continue;
      if (Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) !== parent) continue;
      out.push(Number(p));
    } catch {}
  }
  return out;
}
