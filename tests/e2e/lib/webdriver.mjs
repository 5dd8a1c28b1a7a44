// A small WebDriver client for driving the real program through
// WebKitWebDriver. The driver starts the program itself (with its automation
// flag) from the environment given here, so each Driver gets its own home,
// session bus and program instance.
//
//   const d = await Driver.start({ env });          // env: see ./desk.mjs
//   await d.newSession();                            // launches $BUILD/veltra-pro --automation
//   await d.executeAsync('arguments[0](document.title)');
//   await d.quit();                                  // ends the session, the program and the driver
import { spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { readdir } from 'node:fs/promises';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { after } from 'node:test';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

// Every process a suite starts (drivers, programs, buses) is killed when the
// suite's process exits, so none outlives a failed or cancelled test and
// loads the suites after it.
const started = new Set();
export function track(procOrPid) {
  const pid = typeof procOrPid === 'number' ? procOrPid : procOrPid?.pid;
  if (!pid) return;
  started.add(pid);
  if (typeof procOrPid === 'object') procOrPid.once('exit', () => started.delete(pid));
}
function killStarted() {
  for (const pid of started) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {}
  }
  started.clear();
}
process.on('exit', killStarted);
// Under the test runner, once a file's tests are done: a process left running
// would keep the file from ending.
if (process.env.NODE_TEST_CONTEXT) after(killStarted);

export const programPath = () => join(process.env.BUILD || join(process.cwd(), 'build'), 'veltra-pro');

export async function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// The program runs under a small bash script so that how it ended is written
// down: bash stores the exit status (128 + N when killed by signal N) in
// `status`, and reports a core dump on its stderr, which reaches the driver's
// log. Kept in the foreground so the program's signal dispositions stay as
// they are.
function watcher(binary) {
  const dir = mkdtempSync(join(process.env.VLT_SANDBOX_DIR || tmpdir(), 'program-'));
  const q = (s) => `'${String(s).replace(/'/g, `'\\''`)}'`;
  const script = join(dir, 'run');
  writeFileSync(script, `#!/bin/bash\n${q(binary)} "$@"\nrc=$?\necho $rc > ${q(join(dir, 'status'))}\nexit $rc\n`, { mode: 0o755 });
  return { dir, script };
}

const SIGNALS = { 4: 'SIGILL', 6: 'SIGABRT', 7: 'SIGBUS', 8: 'SIGFPE', 9: 'SIGKILL', 11: 'SIGSEGV', 13: 'SIGPIPE', 15: 'SIGTERM' };
const ended = (rc) => (rc > 128 ? `killed by ${SIGNALS[rc - 128] || 'signal ' + (rc - 128)}` : `exited with code ${rc}`);

const statOf = (pid) => {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'latin1');
    return stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  } catch {
    return null;
  }
};

// Live children of `pid` (zombies left out).
async function childrenOf(pid) {
  const out = [];
  for (const p of await readdir('/proc').catch(() => [])) {
    if (!/^\d+$/.test(p)) continue;
    const f = statOf(p);
    if (f && Number(f[1]) === pid && f[0] !== 'Z') out.push(Number(p));
  }
  return out;
}

export class WebDriverError extends Error {
  constructor(status, value) {
    super(`${value?.error || status}: ${value?.message || ''}`);
    this.status = status;
    this.value = value;
  }
}

export class Driver {
  static async start({ env = process.env, driver = '/usr/bin/WebKitWebDriver', timeoutMs = 20000 } = {}) {
    const d = new Driver({ env, driver, timeoutMs });
    await d.spawnDriver();
    return d;
  }

  constructor(how) {
    this.how = how;
    this.proc = null;
    this.base = null;
    this.session = null;
    this.programs = [];
    this.log = [];
    this.watch = null;
    this.lost = null;
  }

  async spawnDriver() {
    const { env, driver, timeoutMs } = this.how;
    const port = await freePort();
    const proc = spawn(driver, [`--port=${port}`], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    this.proc = proc;
    track(proc);
    this.base = `http://127.0.0.1:${port}`;
    proc.stdout.on('data', (b) => this.log.push(String(b)));
    proc.stderr.on('data', (b) => this.log.push(String(b)));
    const until = Date.now() + timeoutMs;
    while (Date.now() < until) {
      if (proc.exitCode !== null) throw new Error(`WebKitWebDriver exited: ${this.log.join('')}`);
      try {
        const r = await fetch(`${this.base}/status`);
        if (r.ok) return;
      } catch {}
      await sleep(50);
    }
    proc.kill('SIGKILL');
    throw new Error('WebKitWebDriver did not come up');
  }

  // Pids of the programs the driver started: its direct children (the
  // watcher scripts) and the programs they run.
  async driverChildren() {
    const pid = this.proc?.pid;
    if (!pid || this.proc.exitCode !== null) return [];
    const out = await childrenOf(pid);
    for (const p of [...out]) out.push(...(await childrenOf(p)));
    return out;
  }

  // What became of the program once its session is gone: how it ended (or
  // that it still runs), whether its web process lives, and the driver's last
  // lines (where the program's own stderr goes too).
  lostReport() {
    if (this.lost) return this.lost.short;
    const parts = [];
    let rc = null;
    try {
      rc = Number(readFileSync(join(this.watch.dir, 'status'), 'latin1'));
    } catch {}
    const live = this.programs.filter((p) => {
      const f = statOf(p);
      return f && f[0] !== 'Z';
    });
    if (rc !== null && !Number.isNaN(rc)) parts.push(`program ${ended(rc)}`);
    else parts.push(live.length ? `program still running (pids ${live.join(' ')})` : 'program gone, its end not recorded');
    const web = [];
    for (const p of live) {
      for (const c of readdirSync('/proc')) {
        if (!/^\d+$/.test(c)) continue;
        const f = statOf(c);
        if (!f || Number(f[1]) !== p) continue;
        let cmd = '';
        try {
          cmd = readFileSync(`/proc/${c}/cmdline`, 'latin1').split('\0')[0];
        } catch {}
        if (/WebKitWebProcess$/.test(cmd)) web.push(`${c}${f[0] === 'Z' ? ' (zombie)' : ''}`);
      }
    }
    if (live.length) parts.push(web.length ? `web process ${web.join(', ')}` : 'no web process');
    parts.push(`driver ${this.proc?.exitCode === null ? 'running' : 'ended ' + (this.proc?.exitCode ?? this.proc?.signalCode)}`);
    const lines = this.log.join('').split('\n').filter(Boolean);
    const gone = lines.filter((l) => l.startsWith('web process of window')).at(-1);
    if (gone) parts.push(gone);
    const short = parts.join('; ');
    const tail = lines.slice(-25).join('\n');
    this.lost = { short };
    return `${short}\n--- driver log (last lines):\n${tail}`;
  }

  async request(method, path, body) {
    const r = await fetch(`${this.base}${path}`, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await r.text();
    let json = null;
    try {
      json = JSON.parse(text);
    } catch {}
    if (!r.ok) {
      const e = new WebDriverError(r.status, json?.value);
      if (e.value?.error === 'invalid session id' && this.watch) e.message += ` [${this.lostReport()}]`;
      throw e;
    }
    return json?.value;
  }

  s(path) {
    if (!this.session) throw new Error('no session');
    return `/session/${this.session}${path}`;
  }

  // Starts the program and waits (at most loadMs) for its first page to load.
  // WebKit drops an automation session whose page does not answer a command
  // in time while it starts (seen on a busy machine): such a program is ended
  // and started again under a fresh driver (at most twice), and the loss is
  // logged.
  async newSession({ binary = programPath(), args = ['--automation'], loadMs = 30000 } = {}) {
    for (let attempt = 1; ; attempt++) {
      let v;
      this.watch = watcher(binary);
      this.lost = null;
      try {
        v = await this.request('POST', '/session', {
          capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: this.watch.script, args } } },
        });
      } catch (e) {
        await this.quit();
        throw e;
      }
      this.session = v.sessionId;
      this.programs = await this.driverChildren();
      this.programs.forEach(track);
      const lost = await this.firstLoad(loadMs);
      if (!lost) return v;
      if (attempt === 3) {
        // Nothing would end this program otherwise: the caller has no session.
        await this.quit();
        throw lost;
      }
      console.error(`[webdriver] program lost while loading its first page (${lost.message}); starting it again`);
      this.lost = null;
      await this.quit();
      await this.spawnDriver();
    }
  }

  // Answers the error when the session was lost before the page loaded; a
  // page still loading when loadMs ends is the test's to judge.
  async firstLoad(loadMs) {
    const until = Date.now() + loadMs;
    while (Date.now() < until) {
      try {
        if ((await this.executeSync(`return document.readyState`)) === 'complete') return null;
      } catch (e) {
        if (e instanceof WebDriverError && e.value?.error === 'invalid session id') return e;
      }
      await sleep(50);
    }
    return null;
  }

  url() { return this.request('GET', this.s('/url')); }
  navigate(url) { return this.request('POST', this.s('/url'), { url }); }
  title() { return this.request('GET', this.s('/title')); }
  executeSync(script, args = []) { return this.request('POST', this.s('/execute/sync'), { script, args }); }
  // The script's last argument is the callback.
  executeAsync(script, args = []) { return this.request('POST', this.s('/execute/async'), { script, args }); }
  async screenshot() { return Buffer.from(await this.request('GET', this.s('/screenshot')), 'base64'); }
  windowHandle() { return this.request('GET', this.s('/window')); }
  windowHandles() { return this.request('GET', this.s('/window/handles')); }
  switchToWindow(handle) { return this.request('POST', this.s('/window'), { handle }); }
  closeWindow() { return this.request('DELETE', this.s('/window')); }
  windowRect() { return this.request('GET', this.s('/window/rect')); }
  setWindowRect(rect) { return this.request('POST', this.s('/window/rect'), rect); }
  minimize() { return this.request('POST', this.s('/window/minimize'), {}); }
  switchToFrame(id) { return this.request('POST', this.s('/frame'), { id }); }
  switchToParentFrame() { return this.request('POST', this.s('/frame/parent'), {}); }
  setTimeouts(t) { return this.request('POST', this.s('/timeouts'), t); }

  // Runs an async page function given as source: `async (...args) => value`.
  async run(fnSource, ...args) {
    const r = await this.executeAsync(
      `const done = arguments[arguments.length - 1];
       Promise.resolve().then(() => (${fnSource})(...Array.prototype.slice.call(arguments, 0, -1)))
         .then((v) => done({ ok: true, v }), (e) => done({ ok: false, e: typeof e === 'string' ? e : String(e && e.message || e) }));`,
      args,
    );
    return r;
  }

  // Polls a page condition until it holds.
  async waitFor(fnSource, { timeoutMs = 15000, intervalMs = 50 } = {}) {
    const until = Date.now() + timeoutMs;
    let last;
    while (Date.now() < until) {
      try {
        last = await this.executeSync(`return (${fnSource})()`);
        if (last) return last;
      } catch (e) {
        // A lost session does not come back.
        if (e instanceof WebDriverError && e.value?.error === 'invalid session id') throw e;
        last = e;
      }
      await sleep(intervalMs);
    }
    throw new Error(`condition not met: ${fnSource} (last: ${last})`);
  }

  async deleteSession() {
    if (!this.session) return;
    try {
      await this.request('DELETE', this.s(''));
    } catch {}
    this.session = null;
  }

  // Ends the session, then the program if it outlives it (a program whose
  // session was lost keeps running, and its inherited output pipes would keep
  // this process from ending), then the driver.
  async quit() {
    await this.deleteSession();
    const programs = [...new Set([...this.programs, ...(await this.driverChildren())])];
    this.programs = [];
    await endAll(programs);
    if (this.proc && this.proc.exitCode === null) {
      this.proc.kill('SIGTERM');
      await Promise.race([new Promise((r) => this.proc.once('exit', r)), sleep(3000)]);
      if (this.proc.exitCode === null) this.proc.kill('SIGKILL');
    }
    this.proc?.stdout?.destroy();
    this.proc?.stderr?.destroy();
  }
}

const alive = (pid) => {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'latin1');
    return stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3) !== 'Z';
  } catch {
    return false;
  }
};

// Gives each program a moment to end by itself (its windows closed with the
// session), then SIGTERM, then SIGKILL.
async function endAll(pids) {
  const wait = async (ms) => {
    const end = Date.now() + ms;
    while (Date.now() < end && pids.some(alive)) await sleep(50);
  };
  await wait(2000);
  for (const pid of pids.filter(alive)) process.kill(pid, 'SIGTERM');
  await wait(3000);
  for (const pid of pids.filter(alive)) process.kill(pid, 'SIGKILL');
}
