// Server messages and sizing in the real program: the data layer reads the
// stand-in's message catalogue over TLS, its templates come before our own
// texts, a second read of an unchanged catalogue is answered 304 and keeps
// it, a language change reads that language's catalogue, missing codes are
// reported back; typed numbers are read whole or refused in the running page.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { Desk, until } from './lib/desk.mjs';
import { Driver } from './lib/webdriver.mjs';

const inside = process.env.VLT_SANDBOX === '1';
const CTL = 'https://api.veltra.ee/__ctl';
const ctl = async (path, body) => (await fetch(CTL + path, body === undefined ? {} : { method: 'POST', body: JSON.stringify(body) })).json();
const value = (r) => {
  assert.ok(r.ok, r.e);
  return r.v;
};

describe('server messages in the real shell', { skip: !inside && 'runs inside the sandbox' }, () => {
  let desk;
  let d;
  before(async () => {
    await ctl('/reset', {});
    await ctl('/knobs', { messages: { texts: { en: { market_closed: '{m} is closed for the holiday.' }, fa: { market_closed: '{m} برای تعطیلی بسته است.' } } } });
    desk = await Desk.create();
    d = await Driver.start({ env: desk.env });
    await d.newSession();
    await d.waitFor(`() => document.readyState === 'complete' && typeof VLT_MSGCAT === 'object'`);
  });
  after(async () => {
    await d?.quit();
    await desk?.close();
    await ctl('/reset', {});
  });

  test('the catalogue from the stand-in comes before our texts; an unchanged one is answered 304', async () => {
    await d.waitFor(`() => VLT_MSGCAT.state().have === true`, { timeoutMs: 20000 });
    const st = value(await d.run(`async () => VLT_MSGCAT.state()`));
    assert.equal(st.lang, 'en');
    assert.equal(st.count, 1);
    assert.match(st.etag, /^[0-9a-f]{16}$/);
    assert.equal(value(await d.run(`async () => VLT_MSG('market_closed', { m: 'BTC/USDT' })`)), 'BTC/USDT is closed for the holiday.');
    assert.equal(value(await d.run(`async () => VLT_MSG('position_not_found')`)), 'This position is already closed.');
    assert.equal(value(await d.run(`async () => VLT_MSG.fromError(Object.assign(new Error('x'), { status: 400, data: { code: 'invalid_request', error: 'cannot lower leverage to 20x' } }))`)),
      'Leverage 20x is too low for your open position. Add margin or reduce it first.');

    await ctl('/log/clear', {});
    const told = value(await d.run(`async () => { window.__told = 0; VLT_MSGCAT.onChange(() => { __told++; }); await VLT_MSGCAT.refresh(true); return __told; }`));
    assert.equal(told, 0, 'an unchanged catalogue tells nobody');
    const reads = (await ctl('/log')).filter((r) => r.path.startsWith('/api/v2/help/messages?'));
    assert.equal(reads.length, 1);
    assert.equal(reads[0].path, `/api/v2/help/messages?lang=en&v=${st.etag}`);
    assert.equal(value(await d.run(`async () => VLT_MSG('market_closed', { m: 'ETH/USDT' })`)), 'ETH/USDT is closed for the holiday.');
  });

  test('missing codes are reported; a language change reads its own catalogue', async () => {
    value(await d.run(`async () => { VLT_MSGCAT.msg('code_nobody_wrote'); return true; }`));
    const seen = async () => (await ctl('/state')).messagesSeen || [];
    await until(async () => (await seen()).some((c) => c.code === 'code_nobody_wrote'), { timeoutMs: 20000, what: 'the missing-code report' });
    assert.deepEqual((await seen()).find((c) => c.code === 'code_nobody_wrote'), { code: 'code_nobody_wrote', lang: 'en' });

    value(await d.run(`async () => { await VLT_I18N.setLocale('fa'); return true; }`));
    await d.waitFor(`() => VLT_MSGCAT.state().lang === 'fa' && VLT_MSGCAT.state().have === true`, { timeoutMs: 20000 });
    assert.equal(value(await d.run(`async () => VLT_MSG('market_closed', { m: 'BTC' })`)).replace(/[\u2066-\u2069]/g, ''), 'BTC برای تعطیلی بسته است.');
    assert.equal(value(await d.run(`async () => VLT_MSG('position_not_found')`)), 'این موقعیت قبلاً بسته شده است.');
  });

  test('typed numbers are read whole or refused, in the language in use', async () => {
    const got = value(await d.run(`async () => {
      await VLT_I18N.setLocale('en');
      const en = ['1,5', '1,234', '1.5', '0', '-2', '۱٫۵'].map((s) => [VLT_SU.parseDecimal(s), VLT_SU.parsePositive(s)]);
      await VLT_I18N.setLocale('ru');
      const ru = ['1,5', '1 234,5'].map((s) => VLT_SU.parseDecimal(s));
      await VLT_I18N.setLocale('en');
      return { en, ru, lock: VLT_SU.engineLock({ side: 'buy', kind: 'limit', limit: 101, mark: 100, lev: 10, taker: 0.0005 }, 2).lock };
    }`));
    assert.deepEqual(got.en, [[null, null], [1234, 1234], [1.5, 1.5], [0, null], [-2, null], [1.5, 1.5]]);
    assert.deepEqual(got.ru, [1.5, 1234.5]);
    assert.ok(Math.abs(got.lock - 22.301) < 1e-9);
  });
});
