// Chart windows, external links, window.open and the navigation rule, on the
// real program: the recording URL opener of the test desk stands in for the
// system's browser and mail program.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { startShell, until } from './lib/desk.mjs';

const exec = promisify(execFile);

// Titles of the program's top-level X windows.
async function windowTitles(env) {
  const { stdout } = await exec('xwininfo', ['-root', '-children'], { env });
  const ids = [...stdout.matchAll(/^\s+(0x[0-9a-f]+) "/gm)].map((m) => m[1]);
  const titles = [];
  for (const id of ids) {
    const { stdout: p } = await exec('xprop', ['-id', id, '_NET_WM_NAME'], { env }).catch(() => ({ stdout: '' }));
    const m = /= "(.*)"$/m.exec(p);
    if (m) titles.push(m[1]);
  }
  return titles;
}

describe('chart windows, links and navigation', () => {
  let shell, desk, d, main;
  before(async () => {
    shell = await startShell();
    ({ desk, driver: d } = shell);
    main = await d.windowHandle();
  });
  after(async () => shell?.close());

  const invoke = (cmd, args) => d.run(`async (c, a) => await window.__VLT_IPC__.core.invoke(c, a)`, cmd, args);
  // What reached the default handler since `before`, once everything asked for
  // earlier has: the shell hands links out in order, so a marker link asked
  // for last arrives after them.
  let marks = 0;
  const MARK = 'https://veltra.ee/__mark-';
  async function openedSince(before) {
    const mark = MARK + ++marks;
    await d.run(`async (u) => { window.open(u); }`, mark);
    await until(async () => (await desk.openedUrls()).includes(mark), { what: 'marker link' });
    return (await desk.openedUrls()).slice(before).filter((u) => !u.startsWith(MARK));
  }
  async function toWindow(pred) {
    for (const h of await d.windowHandles()) {
      await d.switchToWindow(h);
      if (await pred()) return h;
    }
    throw new Error('no such window');
  }
  async function closeCharts() {
    for (const h of await d.windowHandles()) {
      if (h === main) continue;
      await d.switchToWindow(h);
      await d.closeWindow();
    }
    await d.switchToWindow(main);
  }

  test('open_chart_window: label, title, query and the chart window\'s own descriptor', async () => {
    const cases = [
      ['BTC-USDT/perp', 'chart-1', 'BTCUSDTPERP · Veltra Pro', 'btcusdtperp'],
      ['', 'chart-2', 'Veltra Pro Chart', ''],
      ['a'.repeat(100), 'chart-3', `${'A'.repeat(40)} · Veltra Pro`, 'a'.repeat(40)],
    ];
    for (const [market, label, title, m] of cases) {
      assert.deepEqual(await invoke('open_chart_window', { market }), { ok: true, v: label });
      const titles = await until(async () => {
        const t = await windowTitles(desk.env);
        return t.includes(title) && t;
      }, { what: `window titled ${title}` });
      assert.ok(titles.includes('Veltra Pro'));
      await toWindow(async () => (await d.url()) === `vlt://localhost/index.html?device=desk&deskwin=chart&m=${m}`);
      await d.waitFor(`() => document.readyState === 'complete'`);
      const desc = await d.run(`async () => (await fetch('/__desk.js')).text()`);
      assert.match(desc.v, new RegExp(`"window":"${label}"`));
      // A chart window gets no pending link and leaves it for the main page.
      assert.deepEqual(await invoke('take_pending_link', {}), { ok: true, v: null });
      await d.switchToWindow(main);
    }
    await closeCharts();
  });

  test('at most eight chart windows; a closed one frees a place but not its number', async () => {
    const labels = [];
    for (let i = 0; i < 8; i++) {
      const r = await invoke('open_chart_window', { market: 'eth' });
      assert.ok(r.ok, r.e);
      labels.push(r.v);
    }
    assert.deepEqual(labels, ['chart-4', 'chart-5', 'chart-6', 'chart-7', 'chart-8', 'chart-9', 'chart-10', 'chart-11']);
    assert.deepEqual(await invoke('open_chart_window', { market: 'eth' }), { ok: false, e: 'too many chart windows' });
    assert.equal((await d.windowHandles()).length, 9);
    await toWindow(async () => (await d.run(`async () => (await fetch('/__desk.js')).text()`)).v.includes('"chart-6"'));
    await d.closeWindow();
    await d.switchToWindow(main);
    assert.deepEqual(await invoke('open_chart_window', { market: 'eth' }), { ok: true, v: 'chart-12' });
    await closeCharts();
  });

  test('links to other origins: HTTPS and mail go to the default handler once, plain HTTP nowhere', async () => {
    const before = (await desk.openedUrls()).length;
    await d.executeSync(`
      const add = (id, href, target) => { const a = document.createElement('a'); a.id = id; a.href = href;
        if (target) a.target = target; a.textContent = id; document.body.appendChild(a); };
      add('https-blank', 'https://foreign.example/page?x=1', '_blank');
      add('mail', 'mailto:support@veltra.ee');
      add('plain-http', 'http://foreign.example/insecure');
      add('inner', '#section');`);
    for (const id of ['https-blank', 'mail', 'plain-http', 'inner']) {
      await d.executeSync(`const s = document.createElement('span'); document.getElementById('${id}').appendChild(s); s.click();`);
    }
    const want = ['https://foreign.example/page?x=1', 'mailto:support@veltra.ee'];
    const opened = await until(async () => {
      const u = (await desk.openedUrls()).slice(before);
      return u.length >= 2 && u;
    }, { what: 'links opened' });
    assert.deepEqual(await openedSince(before), want);
    assert.deepEqual(opened, want);
    assert.equal(await d.url(), 'vlt://localhost/index.html#section');
    assert.equal((await d.windowHandles()).length, 1);
  });

  test('window.open never makes a window; HTTPS targets go to the default handler', async () => {
    const before = (await desk.openedUrls()).length;
    const r = await d.run(`async () => [window.open('/index.html'), window.open('https://veltra.ee/help'),
      window.open('http://veltra.ee/'), window.open('javascript:1')]`);
    assert.deepEqual(r.v, [null, null, null, null]);
    assert.deepEqual(await openedSince(before), ['https://veltra.ee/help']);
    assert.equal((await d.windowHandles()).length, 1);
  });

  test('navigating to the exchange site opens it outside and the window stays; over http nothing opens', async () => {
    const before = (await desk.openedUrls()).length;
    await d.executeSync(`location.href = 'https://veltra.ee/markets'`);
    await until(async () => (await desk.openedUrls()).length > before, { what: 'navigation handed out' });
    await d.executeSync(`location.href = 'http://veltra.ee/markets'`);
    assert.deepEqual(await openedSince(before), ['https://veltra.ee/markets']);
    assert.match(await d.url(), /^vlt:\/\/localhost\/index\.html/);
    assert.deepEqual(await invoke('update_status', {}).then((r) => r.ok), true);
  });

  test('open_external answers the errors of bad links and opens good ones', async () => {
    const before = (await desk.openedUrls()).length;
    const cases = [
      [{ url: '/relative' }, { ok: false, e: 'bad url' }],
      [{ url: 'http://veltra.ee/' }, { ok: false, e: 'scheme' }],
      [{ url: 'file:///etc/passwd' }, { ok: false, e: 'scheme' }],
      [{ url: 'https://veltra.ee/fees' }, { ok: true, v: null }],
    ];
    for (const [args, want] of cases) assert.deepEqual(await invoke('open_external', args), want, args.url);
    await until(async () => (await desk.openedUrls()).length > before, { what: 'opened' });
    assert.deepEqual((await desk.openedUrls()).slice(before), ['https://veltra.ee/fees']);
  });
});
