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
import { createServer } from 'node:net';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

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

export class WebDriverError extends Error {
  constructor(status, value) {
    super(`${value?.error || status}: ${value?.message || ''}`);
    this.status = status;
    this.value = value;
  }
}

export class Driver {
  static async start({ env = process.env, driver = '/usr/bin/WebKitWebDriver', timeoutMs = 20000 } = {}) {
    const port = await freePort();
    const proc = spawn(driver, [`--port=${port}`], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    const d = new Driver(proc, port);
    proc.stdout.on('data', (b) => d.log.push(String(b)));
    proc.stderr.on('data', (b) => d.log.push(String(b)));
    const until = Date.now() + timeoutMs;
    while (Date.now() < until) {
      if (proc.exitCode !== null) throw new Error(`WebKitWebDriver exited: ${d.log.join('')}`);
      try {
        const r = await fetch(`${d.base}/status`);
        if (r.ok) return d;
      } catch {}
      await sleep(50);
    }
    proc.kill('SIGKILL');
    throw new Error('WebKitWebDriver did not come up');
  }

  constructor(proc, port) {
    this.proc = proc;
    this.base = `http://127.0.0.1:${port}`;
    this.session = null;
    this.log = [];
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
    if (!r.ok) throw new WebDriverError(r.status, json?.value);
    return json?.value;
  }

  s(path) {
    if (!this.session) throw new Error('no session');
    return `/session/${this.session}${path}`;
  }

  async newSession({ binary = programPath(), args = ['--automation'] } = {}) {
    const v = await this.request('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } },
    });
    this.session = v.sessionId;
    return v;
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

  async quit() {
    await this.deleteSession();
    if (this.proc.exitCode === null) {
      this.proc.kill('SIGTERM');
      await Promise.race([new Promise((r) => this.proc.once('exit', r)), sleep(3000)]);
      if (this.proc.exitCode === null) this.proc.kill('SIGKILL');
    }
  }
}
