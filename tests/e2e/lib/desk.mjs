// An isolated desktop for one program instance: its own home and XDG
// folders, its own session bus (so instances of parallel tests never meet
// through single-instance), optionally an unlocked keyring on that bus, and a
// recording URL opener: the default handler for https, http and mailto links
// appends each URL it is given to `opened` (read with `openedUrls()`).
//
//   const desk = await Desk.create();
//   const d = await Driver.start({ env: desk.env });   // or desk.launch([...])
//   ...
//   await desk.close();
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { chmod, mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { setTimeout as sleep } from 'node:timers/promises';
import { programPath, track } from './webdriver.mjs';

export const DATA_ID = 'com.veltra.pro.desktop';

export class Desk {
  static async create({ bus = true, keyring = false, root } = {}) {
    const home = root || (await mkdtemp(join(process.env.VLT_SANDBOX_DIR || tmpdir(), 'desk-')));
    const desk = new Desk(home);
    await desk.layout();
    if (bus) await desk.startBus();
    if (bus && keyring) await desk.startKeyring();
    return desk;
  }

  constructor(home) {
    this.home = home;
    this.children = [];
    this.dirs = {
      data: join(home, '.local/share'),
      config: join(home, '.config'),
      cache: join(home, '.cache'),
      runtime: join(home, 'run'),
      downloads: join(home, 'Downloads'),
    };
    this.opened = join(home, 'opened-urls.txt');
    const env = { ...process.env };
    delete env.DBUS_SESSION_BUS_ADDRESS;
    this.env = Object.assign(env, {
      HOME: home,
      XDG_DATA_HOME: this.dirs.data,
      XDG_CONFIG_HOME: this.dirs.config,
      XDG_CACHE_HOME: this.dirs.cache,
      XDG_RUNTIME_DIR: this.dirs.runtime,
      XDG_CURRENT_DESKTOP: 'vlt-test',
      GIO_USE_VFS: 'local',
      NO_AT_BRIDGE: '1',
      GTK_A11Y: 'none',
    });
  }

  get dataDir() { return join(this.dirs.data, DATA_ID); }

  async layout() {
    for (const d of Object.values(this.dirs)) await mkdir(d, { recursive: true });
    await chmod(this.dirs.runtime, 0o700);
    await writeFile(join(this.dirs.config, 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="$HOME/Downloads"\n`);
    const recorder = join(this.home, 'record-url.sh');
    await writeFile(recorder, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${this.opened}'\n`);
    await chmod(recorder, 0o755);
    const apps = join(this.dirs.data, 'applications');
    await mkdir(apps, { recursive: true });
    await writeFile(
      join(apps, 'vlt-record.desktop'),
      `[Desktop Entry]\nType=Application\nName=Record URL\nExec=${recorder} %u\nNoDisplay=true\n` +
        `MimeType=x-scheme-handler/https;x-scheme-handler/http;x-scheme-handler/mailto;\n`,
    );
    const defaults =
      '[Default Applications]\nx-scheme-handler/https=vlt-record.desktop\n' +
      'x-scheme-handler/http=vlt-record.desktop\nx-scheme-handler/mailto=vlt-record.desktop\n';
    await writeFile(join(this.dirs.config, 'mimeapps.list'), defaults);
  }

  async startBus() {
    const p = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1', `--address=unix:tmpdir=${this.dirs.runtime}`], {
      env: this.env,
      stdio: ['ignore', 'pipe', 'ignore'],
    });
    this.children.push(p);
    track(p);
    const rl = createInterface({ input: p.stdout });
    const [line] = await Promise.race([once(rl, 'line'), sleep(10000).then(() => [''])]);
    rl.close();
    if (!line) throw new Error('dbus-daemon did not start');
    this.env.DBUS_SESSION_BUS_ADDRESS = line.trim();
  }

  async startKeyring() {
    const p = spawn('gnome-keyring-daemon', ['--unlock', '--components=secrets'], { env: this.env, stdio: ['pipe', 'pipe', 'ignore'] });
    // An empty password leaves a keyring on which every store call hangs
    // until it times out: nothing would be kept.
    p.stdin.end('vlt-desk-keyring');
    let out = '';
    p.stdout.on('data', (b) => (out += b));
    await once(p, 'exit');
    for (const line of out.split('\n')) {
      const m = /^([A-Z_]+)=(.*)$/.exec(line.trim());
      if (m) this.env[m[1]] = m[2];
    }
    // The daemon forks before it owns its bus name; wait until it does, so the
    // program's first keychain call meets the service.
    await until(async () => {
      const p2 = spawn('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
        '--method', 'org.freedesktop.DBus.NameHasOwner', 'org.freedesktop.secrets'], { env: this.env, stdio: ['ignore', 'pipe', 'ignore'] });
      let answer = '';
      p2.stdout.on('data', (b) => (answer += b));
      await once(p2, 'exit');
      return answer.includes('true');
    }, { timeoutMs: 10000, what: 'keyring on the bus' });
  }

  // The program started through WebKitWebDriver on this desk, its main page
  // loaded; answers the driver (quit() ends the program too).
  async drive() {
    const { Driver } = await import('./webdriver.mjs');
    const driver = await Driver.start({ env: this.env });
    try {
      await driver.newSession();
      await driver.waitFor(`() => document.readyState === 'complete'`);
    } catch (e) {
      if (process.env.VLT_DBG) console.log('DRIVER LOG', driver.log.join('').slice(-4000));
      await driver.quit();
      throw e;
    }
    return driver;
  }

  async openedUrls() {
    try {
      return (await readFile(this.opened, 'utf8')).split('\n').filter(Boolean);
    } catch {
      return [];
    }
  }

  // Starts the program directly (no driver). Resolves to { proc, exited,
  // output() } where `exited` is a promise of the exit code.
  launch(args = [], { env = {} } = {}) {
    const proc = spawn(programPath(), args, { env: { ...this.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    proc.stdout.on('data', (b) => (out += b));
    proc.stderr.on('data', (b) => (out += b));
    const exited = new Promise((resolve) => proc.once('exit', (code, signal) => resolve(code ?? signal)));
    this.children.push(proc);
    track(proc);
    return { proc, exited, output: () => out };
  }

  async close() {
    for (const c of this.children.reverse()) {
      if (c.exitCode === null && c.signalCode === null) {
        c.kill('SIGTERM');
        await Promise.race([once(c, 'exit'), sleep(3000)]);
        if (c.exitCode === null && c.signalCode === null) c.kill('SIGKILL');
      }
    }
    this.children = [];
    if (!process.env.VLT_KEEP_HOMES) await rm(this.home, { recursive: true, force: true }).catch(() => {});
  }
}

// Polls `fn` until it answers a truthy value.
export async function until(fn, { timeoutMs = 15000, intervalMs = 50, what = 'condition' } = {}) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    const v = await fn();
    if (v) return v;
    await sleep(intervalMs);
  }
  throw new Error(`${what} not met in time`);
}

// The program started through WebKitWebDriver on a fresh desk, its main page
// loaded. `close()` ends the session, the program, the driver and the desk.
export async function startShell(deskOptions = {}) {
  const desk = await Desk.create(deskOptions);
  let driver;
  try {
    driver = await desk.drive();
  } catch (e) {
    await desk.close();
    throw e;
  }
  return {
    desk,
    driver,
    close: async () => {
      await driver.quit();
      await desk.close();
    },
  };
}
