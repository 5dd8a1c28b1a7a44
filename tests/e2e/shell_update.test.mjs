// Self-update and the boot watchdog in the real program: a found update is
// downloaded, announced, installed over a copy of the program and the
// restarted program is the new version; an unwritable install directory loses
// nothing; a web bundle on trial that never paints is reloaded and rolled
// back; a start without network counts nothing against it.
//   tests/sandbox/run -- node --test tests/e2e/shell_update.test.mjs
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFile, mkdir, readFile, readlink, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { Desk, until } from './lib/desk.mjs';
import { Driver, programPath } from './lib/webdriver.mjs';

const CTL = 'https://api.veltra.ee/__ctl';
const ctl = async (path, body) =>
  (await fetch(`${CTL}${path}`, body === undefined ? {} : { method: 'POST', body: JSON.stringify(body) })).json();
const BUILD = process.env.BUILD || join(process.cwd(), 'build');
const KEY = join(BUILD, 'test-keys', 'update.key');
const NEXT = join(BUILD, 'veltra-pro-next');

// The program copied into its own directory under the desk's home.
async function copyProgram(desk) {
  const dir = join(desk.home, 'opt');
  await mkdir(dir, { recursive: true });
  const file = join(dir, 'veltra-pro');
  await copyFile(programPath(), file);
  execFileSync('chmod', ['755', file]);
  return { dir, file };
}

async function drive(desk, binary) {
  const driver = await Driver.start({ env: desk.env });
  await driver.newSession({ binary });
  await driver.waitFor(`() => document.readyState === 'complete' && !!window.__VLT_IPC__`);
  return driver;
}

// The pid of the program running from `file`.
async function pidOf(file) {
  const { readdir } = await import('node:fs/promises');
  for (const p of await readdir('/proc')) {
    if (!/^\d+$/.test(p)) continue;
    try {
      const cmd = (await readFile(`/proc/${p}/cmdline`, 'latin1')).split('\0')[0];
      if (cmd === file) return Number(p);
    } catch {}
  }
  return 0;
}

describe('application update', () => {
  let desk, d, restarted = 0;
  before(async () => {
    await ctl('/reset', {});
    desk = await Desk.create();
  });
  after(async () => {
    // The re-executed program no longer belongs to the driver's session.
    if (restarted) try { process.kill(restarted, 'SIGKILL'); } catch {}
    await d?.quit();
    await desk?.close();
    await ctl('/reset', {});
  });

  test('found, downloaded, announced, installed; the restarted program is the new version', async () => {
    const { file } = await copyProgram(desk);
    await ctl('/knobs', { update: { version: '0.1.2', package: NEXT, key: KEY } });
    d = await drive(desk, file);
    const check = await d.run(`async () => {
      const seen = [];
      for (const name of ['vlt:update-progress', 'vlt:update-ready']) {
        await window.__VLT_IPC__.event.listen(name, (e) => seen.push([name, e.payload]));
      }
      const answer = await window.__VLT_IPC__.core.invoke('desk_check_updates', {});
      const status = await window.__VLT_IPC__.core.invoke('update_status', {});
      await new Promise((r) => setTimeout(r, 0));
      return { answer, status, seen };
    }`);
    assert.ok(check.ok, check.e);
    assert.equal(check.v.answer.app, 'ready');
    assert.equal(check.v.answer.newVersion, '0.1.2');
    assert.equal(check.v.answer.version, '0.1.1');
    assert.equal(check.v.answer.webServing, '');
    assert.deepEqual(check.v.seen, [
      ['vlt:update-progress', { phase: 'downloading', version: '0.1.2' }],
      ['vlt:update-ready', { version: '0.1.2' }],
    ]);
    assert.equal(check.v.status.ready, true);
    assert.equal(check.v.status.version, '0.1.2');
    assert.equal(check.v.status.last, 'ready:0.1.2');

    const pid = await pidOf(file);
    assert.ok(pid, 'the copy runs');
    restarted = pid;
    await ctl('/log/clear', {});
    // The page goes away with the old program; its answer never comes.
    d.executeSync(`window.__VLT_IPC__.core.invoke('update_install', {}); return 1`).catch(() => {});
    const next = await readFile(NEXT);
    await until(async () => (await readFile(file)).equals(next), { what: 'package installed', timeoutMs: 30000 });
    // The same process, now running the installed file under its arguments.
    await until(async () => (await readlink(`/proc/${pid}/exe`).catch(() => '')) === file &&
      (await readFile(`/proc/${pid}/cmdline`, 'latin1')).split('\0').includes('--automation'), { what: 're-executed' });
    // The restarted program's own update check names its version (20 s after start).
    const agents = await until(async () => {
      const log = await ctl('/log');
      const asks = log.filter((r) => r.host === 'pro.veltra.ee' && r.path === '/desktop/latest.json');
      return asks.length && asks.map((r) => r.headers['user-agent']);
    }, { what: 'update check of the restarted program', timeoutMs: 60000 });
    assert.deepEqual(agents, ['VeltraProDesktop-Updater/0.1.2']);
    assert.equal(await pidOf(file), pid);
  });
});

describe('application update into an unwritable directory', () => {
  let desk, d, dir;
  before(async () => {
    await ctl('/reset', {});
    desk = await Desk.create();
  });
  after(async () => {
    await d?.quit();
    if (dir) execFileSync('umount', [dir]);
    await desk?.close();
    await ctl('/reset', {});
  });

  test('answers install failed with the reason and keeps the program', async () => {
    const copy = await copyProgram(desk);
    dir = copy.dir;
    // A read-only mount: even root cannot write there.
    execFileSync('mount', ['--bind', dir, dir]);
    execFileSync('mount', ['-o', 'remount,bind,ro', dir]);
    const before = await readFile(copy.file);
    await ctl('/knobs', { update: { version: '0.1.2', package: NEXT, key: KEY } });
    d = await drive(desk, copy.file);
    const r = await d.run(`async () => {
      const check = await window.__VLT_IPC__.core.invoke('desk_check_updates', {});
      const install = await window.__VLT_IPC__.core.invoke('update_install', {}).then(() => 'ok', (e) => String(e));
      const status = await window.__VLT_IPC__.core.invoke('update_status', {});
      const again = await window.__VLT_IPC__.core.invoke('update_install', {}).then(() => 'ok', (e) => String(e));
      return { check, install, status, again };
    }`);
    assert.ok(r.ok, r.e);
    assert.equal(r.v.check.app, 'ready');
    assert.match(r.v.install, /install failed/);
    assert.equal(r.v.status.last, `install-failed:cannot write to ${dir}: Read-only file system`);
    assert.equal(r.v.status.ready, false);
    assert.match(r.v.again, /no update ready/);
    assert.ok((await readFile(copy.file)).equals(before), 'the program is unchanged');
    assert.equal(await d.executeSync('return document.readyState'), 'complete');
  });
});

// A bundle staged by an earlier run whose page never paints.
const B1 = 'b1-0123456789ab';
async function stageNeverPainting(desk) {
  const ota = join(desk.dataDir, 'ota');
  await mkdir(join(ota, B1), { recursive: true });
  await writeFile(join(ota, B1, 'index.html'), '<!doctype html><title>never</title><p id="never">never paints</p>');
  await writeFile(join(ota, B1, 'core.js'), '');
  await writeFile(join(ota, 'state.json'), JSON.stringify({ native: '0.1.1', pending: B1, pendingSeq: 1, maxSeq: 1 }));
  return async () => JSON.parse(await readFile(join(ota, 'state.json'), 'utf8'));
}

describe('boot watchdog', () => {
  let desk, d;
  before(async () => {
    await ctl('/reset', {});
  });
  after(async () => {
    await d?.quit();
    await desk?.close();
    await ctl('/reset', {});
  });

  test('a bundle that never paints: served, reloaded at 10 s, rolled back at 20 s', async () => {
    desk = await Desk.create();
    const state = await stageNeverPainting(desk);
    d = await desk.drive();
    assert.equal(await d.executeSync('return !!document.getElementById("never")'), true);
    assert.equal((await state()).attempts, 1);
    await d.executeSync('window.__load = 1');
    // The first look counts attempt 2 and reloads the same bundle.
    await until(async () => (await state()).attempts === 2, { what: 'second attempt', timeoutMs: 20000 });
    await d.waitFor(`() => !window.__load && document.readyState === 'complete'`, { timeoutMs: 10000 });
    assert.equal(await d.executeSync('return !!document.getElementById("never")'), true);
    // The second look rolls back and reloads on the embedded bundle.
    await until(async () => (await state()).lastBad === B1, { what: 'rollback', timeoutMs: 20000 });
    await d.waitFor(`() => !document.getElementById("never") && document.readyState === 'complete'`, { timeoutMs: 10000 });
    const s = await state();
    assert.equal(s.trial, false);
    assert.equal(s.rollbacks, 1);
    assert.equal(s.current, '');
    await d.quit();
    d = null;
    await desk.close();
    desk = null;
  });

  test('offline: no look counts, nothing reloads, the bundle stays on trial', async () => {
    desk = await Desk.create();
    const state = await stageNeverPainting(desk);
    const down = Object.fromEntries(['api', 'gw1', 'gw2', 'gw3'].map((h) => [`${h}.veltra.ee`, 'reset']));
    await ctl('/knobs', { hosts: down });
    d = await desk.drive();
    await d.executeSync('window.__load = 1');
    assert.equal((await state()).attempts, 1);
    // After the third look the start's attempt is given back.
    await until(async () => (await state()).attempts === 0, { what: 'start forgiven', timeoutMs: 60000 });
    const s = await state();
    assert.equal(s.trial, true);
    assert.equal(s.current, B1);
    assert.equal(s.lastBad, undefined);
    assert.equal(await d.executeSync('return window.__load'), 1, 'never reloaded');
    await ctl('/knobs', { hosts: null });
  });
});
