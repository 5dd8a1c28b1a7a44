// The signed-in terminal in the real program for the desktop benchmarks:
// a desk with its own keyring whose session was signed in once, programs
// started on it through WebKitWebDriver behind a wrapper that records the
// process start and id, and what /proc says of the program and its WebKit
// helper processes (memory, main-thread CPU time).
import { chmod, readFile, writeFile } from 'node:fs/promises';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';
import { join } from 'node:path';
import { Desk } from '../../tests/e2e/lib/desk.mjs';
import { Driver, programPath } from '../../tests/e2e/lib/webdriver.mjs';
import { TEST_USER } from '../../tests/exchange/routes/50-identity.mjs';

export const ROOT = 'https://api.veltra.ee';
export const post = async (path, body) => (await fetch(ROOT + path, { method: 'POST', body: JSON.stringify(body ?? {}) })).json();
export const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
export const MARKETS = ['btcusdt-perp', 'ethusdt-perp', 'solusdt-perp', 'xrpusdt-perp'];

export const pct = (a, q) => (a.length ? [...a].sort((x, y) => x - y)[Math.min(a.length - 1, Math.floor(a.length * q))] : NaN);
export const median = (a) => pct(a, 0.5);
export const mean = (a) => a.reduce((x, y) => x + y, 0) / (a.length || 1);

// Starts `args` (the program by default) through a new driver on `desk`;
// answers the driver, the process id and the start time (epoch ms) the
// wrapper took just before exec.
export async function launch(desk, args = [programPath(), '--automation']) {
  const mark = join(desk.home, 'started');
  const wrapper = join(desk.home, 'start.sh');
  await writeFile(wrapper, `#!/bin/sh\necho "$$ $(date +%s%N)" > '${mark}'\nexec "$@"\n`);
  await chmod(wrapper, 0o755);
  const d = await Driver.start({ env: desk.env });
  try {
    await d.newSession({ binary: wrapper, args });
  } catch (e) {
    await d.quit();
    throw e;
  }
  const [pid, ns] = (await readFile(mark, 'utf8')).trim().split(' ');
  const run = async (src, ...a) => {
    const r = await d.run(src, ...a);
    if (!r.ok) throw new Error(r.e);
    return r.v;
  };
  // Quits and waits for the process to be gone: the next program on the
  // same bus must not find this one still holding the application's name.
  const stop = async () => {
    await d.quit();
    for (let i = 0; i < 200 && existsSync(`/proc/${pid}`); i++) await sleep(25);
    if (existsSync(`/proc/${pid}`)) {
      try { process.kill(Number(pid), 'SIGKILL'); } catch { /* gone meanwhile */ }
      for (let i = 0; i < 200 && existsSync(`/proc/${pid}`); i++) await sleep(25);
    }
  };
  return { d, pid: Number(pid), startedMs: Number(BigInt(ns) / 1000n) / 1000, run, stop };
}

// A desk whose keychain holds a signed-in session of the stand-in's demo
// account: signed in once through the data layer, then the program quits.
// The keychain is the sandbox's own keyring on its session bus (a desk's
// private keyring, unlocked with an empty password, refuses to store).
// One program at a time runs on that bus.
export async function signedInDesk() {
  const desk = await Desk.create({ bus: false });
  desk.env.DBUS_SESSION_BUS_ADDRESS = process.env.DBUS_SESSION_BUS_ADDRESS;
  const p = await launch(desk);
  try {
    await p.d.waitFor(`() => !!(window.VLT_API && window.VLT_HTTP && window.OX)`, { timeoutMs: 30000 });
    await p.run(`async (email, password) => { await VLT_API.signin({ email, password }); localStorage.setItem('vlt:authed', '1'); location.hash = '#chart'; return true; }`,
      TEST_USER.email, TEST_USER.password);
    // Reloaded after the script has answered, so the answer is not lost with the page.
    await p.d.executeSync(`setTimeout(() => location.reload(), 50); return true;`);
    await p.d.waitFor(READY, { timeoutMs: 60000 });
    // The web view writes local storage to disk a moment later.
    await sleep(3000);
    await p.d.waitFor(READY, { timeoutMs: 60000 });
  } catch (e) {
    if (process.env.VLT_DBG) console.log('DRIVER LOG', p.d.log.join('').slice(-4000));
    throw e;
  } finally {
    await p.stop();
  }
  return desk;
}

// The desktop view drawn and live: the trader workspace's tabs, the ladder
// with prices of the market socket's book, the ticket's size field.
export const READY = `() => !!(document.querySelector('.ws-tab.on') && document.querySelector('[data-testid=acct-chip]')
  && document.querySelectorAll('[data-panel-body=depth] .brow[data-p]').length > 5 && document.querySelector('[data-panel-body=ticket] [data-testid=size]'))`;

// Process ids below `pid` (children first found, then theirs).
export function descendants(pid) {
  const kids = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const rest = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      const ppid = Number(rest[1]);
      if (!kids.has(ppid)) kids.set(ppid, []);
      kids.get(ppid).push(Number(name));
    } catch {}
  }
  const out = [];
  const walk = (p) => { for (const k of kids.get(p) || []) { out.push(k); walk(k); } };
  walk(pid);
  return out;
}

const comm = (pid) => { try { return readFileSync(`/proc/${pid}/comm`, 'utf8').trim(); } catch { return ''; } };

// The program and its WebKit processes: [{pid, kind}], kind 'program', 'web' or 'network'.
export function family(pid) {
  const out = [{ pid, kind: 'program' }];
  for (const k of descendants(pid)) {
    const c = comm(k);
    if (c.startsWith('WebKitWebProces')) out.push({ pid: k, kind: 'web' });
    else if (c.startsWith('WebKitNetworkPr')) out.push({ pid: k, kind: 'network' });
  }
  return out;
}

// Resident, proportional and unique (private) set sizes in MiB, from
// smaps_rollup. Shared library pages count in the PSS by how many processes
// map them, so other programs starting or ending on the machine move it; a
// library page only this process maps counts in its USS until another
// process maps it too. The anonymous memory (anon) is the process's own
// heap and buffers, which no other program moves.
export function memoryOf(pid) {
  try {
    const t = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const kb = (k) => Number(new RegExp(`^${k}:\\s+(\\d+) kB`, 'm').exec(t)?.[1] || 0);
    return { rss: kb('Rss') / 1024, pss: kb('Pss') / 1024, uss: (kb('Private_Clean') + kb('Private_Dirty')) / 1024, anon: kb('Anonymous') / 1024 };
  } catch {
    return { rss: 0, pss: 0, uss: 0, anon: 0 };
  }
}

// Memory of the whole family: per kind and in total.
export function familyMemory(pid) {
  const by = {};
  const total = { rss: 0, pss: 0, uss: 0, anon: 0 };
  for (const { pid: p, kind } of family(pid)) {
    const m = memoryOf(p);
    by[kind] ||= { rss: 0, pss: 0, uss: 0, anon: 0 };
    for (const k of ['rss', 'pss', 'uss', 'anon']) { by[kind][k] += m[k]; total[k] += m[k]; }
  }
  return { by, total };
}

// CPU time (ms) a thread has run so far, from the scheduler's own count.
export function threadCpuMs(pid, tid = pid) {
  const t = readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'utf8').split(' ');
  return Number(t[0]) / 1e6;
}

// CPU time (ms) all threads of a process have run so far (user and system,
// in the kernel's clock ticks of 10 ms).
export function processCpuMs(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(f[11]) + Number(f[12])) * 10;
}

// The web process that draws the page: the one whose main thread has run longest.
export function pageProcess(pid) {
  let best = null;
  for (const { pid: p, kind } of family(pid)) {
    if (kind !== 'web') continue;
    const ms = threadCpuMs(p);
    if (!best || ms > best.ms) best = { pid: p, ms };
  }
  return best && best.pid;
}

// Paces every market at `book` increments a second, each step also a
// ticker, a candle and about `trades` trades a second; the usual slow steps
// of the simulator stop, so the rate is what was asked.
export const feed = (book = 100, trades = 20) =>
  post('/__ctl/knobs', { market: { frozen: true }, streams: { pace: { market: MARKETS, book, trades } } });

// PSS in MiB of a process by kind of mapping, from /proc/<pid>/smaps: the
// malloc heap (the main thread's), the malloc heaps of other threads
// (glibc's arenas: 64 MiB-aligned reservations that grow in place, where the
// painting threads' buffers land), JIT code (anonymous and executable),
// other anonymous memory (the script engine's heap, WebKit's own allocator,
// malloc's large blocks), shared memory (frames handed to the program),
// fonts, other files (code and data of libraries) and stacks.
const ARENA = 64 * 1024 * 1024;
export function mapsOf(pid) {
  const out = { heap: 0, arena: 0, jit: 0, anon: 0, shm: 0, fonts: 0, files: 0, stack: 0 };
  let text = '';
  try { text = readFileSync(`/proc/${pid}/smaps`, 'utf8'); } catch { return out; }
  const maps = [];
  for (const line of text.split('\n')) {
    const head = /^([0-9a-f]+)-([0-9a-f]+) (\S+) \S+ \S+ \d+\s*(.*)$/.exec(line);
    if (head) {
      maps.push({ start: parseInt(head[1], 16), end: parseInt(head[2], 16), perms: head[3], name: head[4], pss: 0 });
      continue;
    }
    const pss = /^Pss:\s+(\d+) kB/.exec(line);
    if (pss && maps.length) maps[maps.length - 1].pss = Number(pss[1]) / 1024;
  }
  maps.forEach((m, i) => {
    const { name } = m;
    let kind;
    if (name === '[heap]') kind = 'heap';
    else if (name === '' || name.startsWith('[anon')) {
      const next = maps[i + 1];
      const arena = m.start % ARENA === 0 && (m.end - m.start === ARENA ||
        (m.end - m.start < ARENA && next && next.start === m.end && next.perms.startsWith('---')));
      kind = m.perms.includes('x') ? 'jit' : arena ? 'arena' : 'anon';
    } else if (name.startsWith('[stack')) kind = 'stack';
    else if (/^\/(memfd:|dev\/shm|SYSV|dev\/dri)|\(deleted\)$/.test(name)) kind = 'shm';
    else if (/\.(ttf|otf|ttc|pfb|pcf(\.gz)?)$|fontconfig/.test(name)) kind = 'fonts';
    else if (name.startsWith('[')) kind = 'stack';
    else kind = 'files';
    out[kind] += m.pss;
  });
  return out;
}

// mapsOf for each process of the family, keyed by kind (the largest web
// process stands for 'web').
export function familyMaps(pid) {
  const by = {};
  for (const { pid: p, kind } of family(pid)) {
    const m = mapsOf(p);
    const sum = Object.values(m).reduce((a, b) => a + b, 0);
    if (!by[kind] || sum > by[kind].sum) by[kind] = { ...m, sum };
  }
  return by;
}
