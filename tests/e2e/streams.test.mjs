// The stand-in's market and notification streams, through a real `ws` client
// over TLS inside the sandbox: acknowledgements, ping and pong, snapshots and
// increments in sequence, tickers, private streams behind a token, the fault
// knobs, and the close codes the stand-in records.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import https from 'node:https';
import WebSocket from 'ws';

const inside = process.env.VLT_SANDBOX === '1';
const WS = 'wss://ws.veltra.ee/api/v2/ranger/ws';
const NOTIF = 'wss://ws.veltra.ee/api/v2/notifications/ws';
const WAIT = 10000; // only a guard against hangs

function call(method, path, { body, headers = {} } = {}) {
  return new Promise((resolve, reject) => {
    const req = https.request(`https://api.veltra.ee${path}`, { method, headers: { 'Content-Type': 'application/json', ...headers } }, (res) => {
      let text = '';
      res.on('data', (c) => { text += c; });
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, json: text ? JSON.parse(text) : null }));
    });
    req.on('error', reject);
    req.end(body === undefined ? undefined : JSON.stringify(body));
  });
}
const ctl = async (path, body) => (await call(body === undefined ? 'GET' : 'POST', path, { body })).json;

// A service token minted by the identity service for the test user's session.
let session = '';
async function token(target) {
  if (!session) {
    const r = await call('POST', '/api/v2/barong/identity/sessions', { body: { email: 'trader@veltra.ee', password: 'Trader-pass-1' } });
    assert.equal(r.status, 200);
    session = r.headers['x-session-token'];
  }
  const m = await call('GET', `/api/v2/barong/auth/${target}`, { headers: { 'X-Session-Token': session } });
  assert.equal(m.status, 200);
  return m.headers.authorization.replace(/^Bearer /, '');
}
const streamToken = () => token('api/v2/barong/resource/users/me');
const notifToken = () => token('api/v2/notifications/unread_count');

// A client that keeps every frame and can wait for one that matches.
function client(url) {
  const ws = new WebSocket(url);
  const frames = [];
  const waiters = [];
  let closed = null;
  ws.on('message', (d) => {
    const text = d.toString('utf8');
    let v = text;
    try { v = JSON.parse(text); } catch { /* "pong" */ }
    frames.push(v);
    for (const w of waiters.slice()) if (w.pred(v)) { waiters.splice(waiters.indexOf(w), 1); w.resolve(v); }
  });
  const closedP = new Promise((resolve) => ws.on('close', (code, reason) => { closed = { code, reason: reason.toString() }; resolve(closed); }));
  ws.on('error', () => {});
  return {
    ws, frames,
    opened: new Promise((resolve, reject) => { ws.once('open', resolve); ws.once('error', reject); }),
    closed: () => closedP,
    send: (v) => ws.send(typeof v === 'string' ? v : JSON.stringify(v)),
    next(pred, what = 'frame') {
      const have = frames.find(pred);
      if (have !== undefined) return Promise.resolve(have);
      return new Promise((resolve, reject) => {
        const w = { pred, resolve };
        waiters.push(w);
        setTimeout(() => reject(new Error(`no ${what} within ${WAIT} ms`)), WAIT).unref();
      });
    },
    get closedWith() { return closed; },
  };
}
async function eventually(fn) {
  const end = Date.now() + WAIT;
  for (;;) {
    const v = await fn();
    if (v || Date.now() > end) return v;
    await new Promise((r) => setTimeout(r, 50));
  }
}
const has = (k) => (v) => v && typeof v === 'object' && k in v;

describe('stand-in streams', { skip: !inside && 'runs inside the sandbox' }, () => {
  before(async () => { await ctl('/__ctl/reset', {}); session = ''; });
  after(() => ctl('/__ctl/reset', {}));

  test('subscribe, snapshot then increments in sequence, trades, ticker, candles, all tickers, ping', async () => {
    const c = client(WS);
    await c.opened;
    const m = 'btcusdt-perp';
    c.send({ event: 'subscribe', streams: [`${m}.ob-snap`, `${m}.ob-inc`, `${m}.trades`, `${m}.ticker`, `${m}.kline-1`, 'global.tickers'] });
    const ack = await c.next(has('success'), 'ack');
    assert.equal(ack.success.message, 'subscribed');
    const snap = (await c.next(has(`${m}.ob-snap`), 'snapshot'))[`${m}.ob-snap`];
    assert.equal(snap.asks.length, 25);
    assert.equal(snap.bids.length, 25);
    assert.ok(Number(snap.asks[0][0]) > Number(snap.bids[0][0]), 'asks above bids');
    const incs = [];
    await c.next((v) => { if (has(`${m}.ob-inc`)(v)) incs.push(v[`${m}.ob-inc`]); return incs.length >= 3; }, 'three increments');
    assert.deepEqual(incs.map((i) => i.sequence), [snap.sequence + 1, snap.sequence + 2, snap.sequence + 3]);
    const tick = (await c.next(has(`${m}.ticker`), 'ticker'))[`${m}.ticker`];
    for (const k of ['last', 'mark_price', 'index_price', 'price_change_pct', 'volume_24h', 'funding_rate']) assert.ok(Number.isFinite(Number(tick[k])), k);
    const kl = (await c.next(has(`${m}.kline-1`), 'candle'))[`${m}.kline-1`];
    assert.equal(kl.length, 6);
    const all = (await c.next(has('global.tickers'), 'all tickers'))['global.tickers'];
    assert.ok(Number(all.btcusdt.ticker.last) > 0);
    await c.next(has(`${m}.trades`), 'trades');
    c.send('ping');
    await c.next((v) => v === 'pong', 'pong');
    c.send({ event: 'unsubscribe', streams: [`${m}.ob-inc`] });
    await c.next((v) => v?.success?.message === 'unsubscribed', 'unsubscribe ack');
    c.ws.close(4001, 'stale');
    await c.closed();
    // The stand-in may learn of the close a moment after the client does.
    const seen = await eventually(async () => (await ctl('/__ctl/state')).streams?.closes?.find((r) => r.code === 4001));
    assert.deepEqual(seen, { code: 4001, reason: 'stale', path: 'ranger' });
  });

  test('private streams need a valid token', async () => {
    const good = await streamToken();
    const forged = good.replace(/\.[^.]+$/, '.' + Buffer.from('not the signature').toString('base64url'));
    const wrongService = await notifToken();
    for (const [url, ok] of [[WS, false], [`${WS}?jwt=${forged}`, false], [`${WS}?jwt=${wrongService}`, false], [`${WS}?jwt=${good}`, true]]) {
      const c = client(url);
      await c.opened;
      c.send({ event: 'subscribe', streams: ['futures_balance', 'futures_position'] });
      const v = await c.next((f) => has('success')(f) || has('error')(f), 'answer');
      if (ok) {
        assert.deepEqual(v.success.streams, ['futures_balance', 'futures_position']);
        const bal = await c.next(has('futures_balance'), 'balance');
        assert.equal(bal.futures_balance.currency, 'usdt');
        await ctl('/__test/streams/push', { stream: 'futures_position', payload: { market_id: 'btcusdt-perp', side: 'long', size: '0.010' } });
        const pos = await c.next(has('futures_position'), 'pushed position');
        assert.equal(pos.futures_position.size, '0.010');
      } else {
        assert.equal(v.error.message, 'unauthorized', url);
      }
      c.ws.close(1000, 'logout');
      await c.closed();
    }
  });

  const faults = [
    { knob: { close: { code: 4009, reason: 'test close' } }, want: { code: 4009, reason: 'test close' } },
    { knob: { drop: true }, want: { code: 1006, reason: '' } },
  ];
  for (const f of faults) {
    test(`fault knob ${JSON.stringify(f.knob)} ends the socket with ${f.want.code}`, async () => {
      const c = client(WS);
      await c.opened;
      c.send({ event: 'subscribe', streams: ['ethusdt-perp.ticker'] });
      await c.next(has('ethusdt-perp.ticker'), 'ticker');
      await ctl('/__ctl/knobs', { streams: f.knob });
      assert.deepEqual(await c.closed(), f.want);
    });
  }

  test('silent and noPong knobs', async () => {
    const c = client(WS);
    await c.opened;
    c.send({ event: 'subscribe', streams: ['ethusdt-perp.ticker'] });
    await c.next(has('ethusdt-perp.ticker'), 'ticker');
    await ctl('/__ctl/knobs', { streams: { noPong: true } });
    const before = c.frames.length;
    c.send('ping');
    await c.next((v, i) => c.frames.length > before + 3, 'ticks while pings go unanswered');
    assert.ok(!c.frames.slice(before).includes('pong'));
    await ctl('/__ctl/knobs', { streams: { noPong: null, silent: true } });
    await new Promise((r) => setTimeout(r, 300));
    const quiet = c.frames.length;
    c.send('ping');
    await new Promise((r) => setTimeout(r, 700));
    assert.equal(c.frames.length, quiet, 'nothing at all while silent');
    await ctl('/__ctl/knobs', { streams: { silent: null } });
    c.send('ping');
    await c.next((v) => v === 'pong' && c.frames.length > quiet, 'pong again');
    c.ws.close();
    await c.closed();
  });

  test('notifications socket: refused without a token, delivers with one', async () => {
    const bad = client(NOTIF);
    assert.deepEqual(await bad.closed(), { code: 4401, reason: 'unauthorized' });
    const wrong = client(`${NOTIF}?token=${await streamToken()}`);
    assert.deepEqual(await wrong.closed(), { code: 4401, reason: 'unauthorized' }, 'a market token is not a notifications token');
    const c = client(`${NOTIF}?token=${await notifToken()}`);
    await c.opened;
    c.send('ping');
    await ctl('/__test/streams/notify', { payload: { event: 'notification', id: 'n-1', title: 'Order filled' } });
    const n = await c.next((v) => v?.event === 'notification', 'notification');
    assert.equal(n.id, 'n-1');
    assert.ok(!c.frames.includes('pong'), 'pings are not answered');
    c.ws.close(1000, 'logout');
    await c.closed();
  });
});
