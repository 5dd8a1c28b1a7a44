import { test, describe, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, run, closePage } from './lib/page.mjs';
import { jwt } from './lib/fetch.mjs';
import { API, prepare } from './lib/config.mjs';

const T0 = 1_700_000_000_000;
const SUB = 'AC0123456789ab';
const mintRe = /\/barong\/auth\//;
const plain = (v) => JSON.parse(JSON.stringify(v ?? null));

let w, f, clock;
function page({ url, authed = true, sub = null, native = false, config = {}, before } = {}) {
  w = openPage({
    url,
    modules: ['10-http.js', '15-api.js'],
    before(win) {
      ({ clock, fetch: f } = prepare(win, { start: T0, native, authed, config }));
      win.VLT_ACCT = { selected: () => sub };
      if (before) before(win);
    },
  });
  f.on('*', mintRe, { status: 200, headers: { Authorization: `Bearer ${jwt(T0 / 1000 + 3600)}` } });
  f.on('*', /^https:\/\/api\.veltra\.ee\/api\/v[12]\/(?!barong\/auth\/)/, { status: 200, json: {} });
  return w;
}
afterEach(async () => { if (w) await closePage(w); w = null; });
const A = () => w.VLT_API;
const calls = () => f.requests.filter((r) => !mintRe.test(r.url) && !r.url.endsWith('/fraud/device-report'));
const mints = () => f.requests.filter((r) => mintRe.test(r.url));
const settle = (p) => p.then((v) => ({ ok: true, v }), (e) => ({ ok: false, e }));

// [call, method, URL relative to the API root (query in any order), body, account header, public]
// acct: undefined = not checked, null = no header, text = that id. Sub-account SUB is selected in every row.
const F = 'futures';
const ROWS = [
  ['futuresMarkets()', 'GET', `${F}/public/markets`, undefined, null, true],
  ['futuresOrderbook("btcusdt-perp")', 'GET', `${F}/public/markets/btcusdt-perp/orderbook?asks_limit=50&bids_limit=50`, undefined, null, true],
  ['futuresOrderbook("btcusdt-perp", 10)', 'GET', `${F}/public/markets/btcusdt-perp/orderbook?asks_limit=10&bids_limit=10`, undefined, null, true],
  ['futuresTrades("btcusdt-perp")', 'GET', `${F}/public/markets/btcusdt-perp/trades?limit=40`, undefined, null, true],
  ['futuresKlines("btcusdt-perp")', 'GET', `${F}/public/markets/btcusdt-perp/klines?period=5&limit=120`, undefined, null, true],
  ['futuresKlines("btcusdt-perp", 60, 300)', 'GET', `${F}/public/markets/btcusdt-perp/klines?period=60&limit=300`, undefined, null, true],
  ['futuresLeverageTiers("ethusdt-perp")', 'GET', `${F}/public/markets/ethusdt-perp/leverage_tiers`, undefined, null, true],
  ['futuresTicker("a/b")', 'GET', `${F}/public/markets/a%2Fb/ticker`, undefined, null, true],
  ['spotTickers()', 'GET', 'peatio/public/markets/tickers', undefined, null, true],
  ['spotOrderbook("btcusdt", 5)', 'GET', 'peatio/public/markets/btcusdt/order-book?asks_limit=5&bids_limit=5', undefined, null, true],
  ['spotKlines("btcusdt")', 'GET', 'peatio/public/markets/btcusdt/k-line?period=5&limit=120', undefined, null, true],
  ['spotTradingFees()', 'GET', 'peatio/public/trading_fees', undefined, null, true],
  ['currency("usdt")', 'GET', 'peatio/public/currencies/usdt', undefined, null, true],
  ['helpArticles("fees", "maker")', 'GET', 'help/articles?category=fees&q=maker', undefined, null, true],
  ['marketCalendar()', 'GET', 'help/market-calendar', undefined, null, true],
  ['passwordEntropy("pw")', 'POST', 'barong/public/password/validate', { password: 'pw' }, null, true],
  ['signin({email: "a@b.c", password: "x"})', 'POST', 'barong/identity/sessions', { email: 'a@b.c', password: 'x' }, null, true],
  ['verifyEmail({code: "1"})', 'POST', 'barong/identity/users/email/confirm_code', { code: '1' }, null, true],
  ['resendCode({email: "e"})', 'POST', 'barong/identity/users/email/generate_code', { email: 'e' }, null, true],
  ['forgotPassword({email: "e"})', 'POST', 'barong/identity/users/password/generate_code', { email: 'e' }, null, true],
  ['resetPassword({code: "c"})', 'POST', 'barong/identity/users/password/confirm_code', { code: 'c' }, null, true],
  ['sendWhatsappOtp({a: 1})', 'POST', 'barong/identity/sessions/whatsapp_otp', { a: 1 }, null, true],
  ['twofaMethods({a: 1})', 'POST', 'barong/identity/sessions/2fa_methods', { a: 1 }, null, true],
  ['webauthnChallenge()', 'POST', 'barong/identity/webauthn/challenge', {}, null, true],
  ['webauthnLogin({remember: true}, "T", {id: "c"})', 'POST', 'barong/identity/webauthn/login', { token: 'T', credential: { id: 'c' }, remember: true }, null, true],
  ['barongConfigs()', 'GET', 'barong/public/configs', undefined, null, true],
  ['me()', 'GET', 'barong/resource/users/me', undefined, null, false],
  ['activity()', 'GET', 'barong/resource/users/activity/session', undefined, null, false],
  ['activity("password")', 'GET', 'barong/resource/users/activity/password', undefined, null, false],
  ['enableOtp("123456")', 'POST', 'barong/resource/otp/enable', { code: '123456' }, null, false],
  ['generateOtp()', 'POST', 'barong/resource/otp/generate_qrcode', {}, null, false],
  ['changePassword({old_password: "a"})', 'PUT', 'barong/resource/users/password', { old_password: 'a' }, null, false],
  ['secondFactorWhatsapp("withdraw")', 'POST', 'barong/resource/second_factor/whatsapp', { purpose: 'withdraw' }, null, false],
  ['apiKeyCreate("111111")', 'POST', 'barong/resource/api_keys', { algorithm: 'HS256', scope: 'trade', totp_code: '111111' }, null, false],
  ['apiKeyState("k/1", "disabled", "2")', 'PATCH', 'barong/resource/api_keys/k%2F1', { state: 'disabled', totp_code: '2' }, null, false],
  ['apiKeyDelete("k1", "3")', 'DELETE', 'barong/resource/api_keys/k1?totp_code=3', undefined, null, false],
  ['webauthnRegister({id: 1}, "key")', 'POST', 'barong/resource/webauthn/registration', { credential: { id: 1 }, nickname: 'key' }, null, false],
  ['webauthnDelete("w?x")', 'DELETE', 'barong/resource/webauthn/w%3Fx', undefined, null, false],
  ['recoveryConfig()', 'GET', 'kyc/recovery/config', undefined, null, true],
  ['recoveryStart({email: "e"})', 'POST', 'kyc/recovery/start', { email: 'e' }, null, true],
  ['balances()', 'GET', 'peatio/account/balances', undefined, null, false],
  ['openOrders()', 'GET', 'peatio/market/orders?state=wait', undefined, null, false],
  ['openOrders("btcusdt")', 'GET', 'peatio/market/orders?state=wait&market=btcusdt', undefined, null, false],
  ['orderHistory()', 'GET', 'peatio/market/orders', undefined, null, false],
  ['userTrades("ethusdt")', 'GET', 'peatio/market/trades?market=ethusdt', undefined, null, false],
  ['cancelOrder(77)', 'POST', 'peatio/market/orders/77/cancel', undefined, null, false],
  ['order("../../barong/resource/users/me")', 'GET', 'peatio/market/orders/..%2F..%2Fbarong%2Fresource%2Fusers%2Fme', undefined, null, false],
  ['convert({market: "btcusdt", side: "buy", quote: 100, price: 30000, precision: 6})', 'POST', 'peatio/market/orders', { market: 'btcusdt', side: 'buy', ord_type: 'market', volume: '0.0033' }, null, false],
  ['convert({market: "btcusdt", side: "sell", volume: 0.5})', 'POST', 'peatio/market/orders', { market: 'btcusdt', side: 'sell', ord_type: 'market', volume: '0.5' }, null, false],
  ['withdraws({page: 2})', 'GET', 'peatio/account/withdraws?page=2', undefined, null, false],
  ['depositAddress("usdt", {network: "trc20"})', 'GET', 'peatio/account/deposit_address/usdt?network=trc20', undefined, null, false],
  ['beneficiaries("USDT")', 'GET', 'peatio/account/beneficiaries?currency=usdt', undefined, null, false],
  ['activateBeneficiary(5, "0042")', 'PATCH', 'peatio/account/beneficiaries/5/activate', { pin: 42 }, null, false],
  ['feeVouchers()', 'GET', 'withdrawals/fee-vouchers?lang=en', undefined, null, false],
  ['activateFeeVoucher("v 1")', 'POST', 'withdrawals/fee-vouchers/v%201/activate', {}, null, false],
  ['cancelWithdraw("w#1")', 'POST', 'withdrawals/w%231/cancel', {}, null, false],
  ['transferBonusPreview(25.5)', 'GET', 'withdrawals/futures-transfer-preview?amount=25.5', undefined, null, false],
  ['futuresAccount()', 'GET', `${F}/account`, undefined, SUB, false],
  ['futuresAccount({main: true})', 'GET', `${F}/account`, undefined, null, false],
  ['positions()', 'GET', `${F}/positions`, undefined, SUB, false],
  ['positions({main: true})', 'GET', `${F}/positions`, undefined, null, false],
  ['positions({account: "AC00000000000f"})', 'GET', `${F}/positions`, undefined, 'AC00000000000f', false],
  ['positionHistory({account: "main"})', 'GET', `${F}/positions/history`, undefined, null, false],
  ['futuresOrders("open")', 'GET', `${F}/orders?status=open`, undefined, SUB, false],
  ['futuresOrders({limit: 50, account: "main"})', 'GET', `${F}/orders?limit=50`, undefined, null, false],
  ['futuresOrders({status: "filled", market_id: "x", limit: 5, offset: 10})', 'GET', `${F}/orders?status=filled&market_id=x&limit=5&offset=10`, undefined, SUB, false],
  ['findFuturesOrderByKey("btcusdt-perp", "qop-o-1", 1000000)', 'GET', `${F}/orders?limit=100&market_id=btcusdt-perp&from=100000`, undefined, SUB, false],
  ['findFuturesOrderByKey("btcusdt-perp", "qop-o-1", 5)', 'GET', `${F}/orders?limit=100&market_id=btcusdt-perp&from=0`, undefined, SUB, false],
  ['cancelFuturesOrder("o/../1")', 'DELETE', `${F}/orders/o%2F..%2F1`, undefined, SUB, false],
  ['cancelFuturesOrder("9", "main")', 'DELETE', `${F}/orders/9`, undefined, null, false],
  ['cancelAllFutures()', 'POST', `${F}/orders/cancel_all`, {}, SUB, false],
  ['closeByPositions("12", "13", 0.5)', 'POST', `${F}/positions/close_by`, { position_id: 12, by_position_id: 13, quantity: '0.5' }, SUB, false],
  ['closeByPositions(12, 13)', 'POST', `${F}/positions/close_by`, { position_id: 12, by_position_id: 13 }, SUB, false],
  ['positionTpsl("p1", {take_profit: "1"})', 'PATCH', `${F}/positions/p1/tpsl`, { take_profit: '1' }, SUB, false],
  ['adjustMargin({market_id: "m", amount: "5", _acct: "AC00000000000a"})', 'POST', `${F}/positions/margin`, { market_id: 'm', amount: '5' }, 'AC00000000000a', false],
  ['setLeverage("btcusdt-perp", 20)', 'POST', `${F}/leverage`, { market_id: 'btcusdt-perp', leverage: '20' }, SUB, false],
  ['setMarginMode("btcusdt-perp", "isolated")', 'POST', `${F}/margin_mode`, { market_id: 'btcusdt-perp', mode: 'isolated' }, SUB, false],
  ['futuresPreference("m")', 'GET', `${F}/preferences?market_id=m`, undefined, SUB, false],
  ['futuresLeverageLimits("m")', 'GET', `${F}/leverage_limits?market_id=m`, undefined, SUB, false],
  ['positionMode()', 'GET', `${F}/position_mode`, undefined, SUB, false],
  ['setPositionMode("hedge", "user")', 'POST', `${F}/position_mode`, { mode: 'hedge', reason: 'user' }, SUB, false],
  ['futuresMyTrades("m")', 'GET', `${F}/trades?market_id=m&limit=200`, undefined, SUB, false],
  ['futuresFills({offset: 20, account: "main"})', 'GET', `${F}/trades?limit=100&offset=20`, undefined, null, false],
  ['futuresTransfers({limit: 3}, {main: true})', 'GET', `${F}/ledger/transfers?limit=3`, undefined, null, false],
  ['stopOuts({limit: 3})', 'GET', `${F}/stop_outs?limit=3`, undefined, SUB, false],
  ['futuresStatement({from: 1})', 'GET', `${F}/statement?from=1`, undefined, SUB, false],
  ['futuresStatementDaily({from: 1}, {account: "main"})', 'GET', `${F}/statement/daily?from=1`, undefined, null, false],
  ['transfer({amount: "5"})', 'POST', `${F}/transfer`, { amount: '5' }, null, false],
  ['notifications()', 'GET', 'notifications?limit=50', undefined, null, false],
  ['notifUnreadCount()', 'GET', 'notifications/unread_count', undefined, null, false],
  ['notifMarkRead()', 'POST', 'notifications/read', {}, null, false],
  ['notifMarkRead([1, 2])', 'POST', 'notifications/read', { ids: [1, 2] }, null, false],
  ['notifSetPreference({email: false})', 'PUT', 'notifications/preferences', { email: false }, null, false],
  ['priceAlertsConfig()', 'GET', 'notifications/price-alerts/config', undefined, null, true],
  ['priceAlerts()', 'GET', 'notifications/price-alerts?status=open', undefined, null, false],
  ['priceAlerts({status: "all"})', 'GET', 'notifications/price-alerts?status=all', undefined, null, false],
  ['patchPriceAlert("a b", {price: 1})', 'PATCH', 'notifications/price-alerts/a%20b', { price: 1 }, null, false],
  ['deletePriceAlert(4)', 'DELETE', 'notifications/price-alerts/4', undefined, null, false],
  ['priceAlertHistory()', 'GET', 'notifications/price-alerts/history?limit=50', undefined, null, false],
  ['equityHistory()', 'GET', 'notifications/equity/history?days=90', undefined, null, false],
  ['bonusVolumeProgress()', 'GET', 'notifications/bonus/progress?include=volume', undefined, null, false],
  ['lossShieldRecover("c1", "h1")', 'POST', 'notifications/bonus/loss-shield/recover', { campaign_id: 'c1', history_id: 'h1' }, null, false],
  ['depositWheelSpin("e1")', 'POST', 'notifications/deposit-wheel/spin', { entitlement_id: 'e1' }, null, false],
  ['favoriteSet("btcusdt-perp", 1)', 'PUT', 'notifications/favorites', { market_id: 'btcusdt-perp', on: true }, null, false],
  ['favoritesMerge(["a"])', 'POST', 'notifications/favorites/merge', { market_ids: ['a'] }, null, false],
  ['pushVapid()', 'GET', 'notifications/vapid', undefined, null, true],
  ['pushUnsubscribe("https://push/1")', 'DELETE', 'notifications/channels/push/subscribe', { endpoint: 'https://push/1' }, null, false],
  ['tgLinkCode()', 'POST', 'notifications/telegram/link-code', {}, null, false],
  ['tgUnlink()', 'DELETE', 'notifications/telegram/link', undefined, null, false],
  ['supportTicket("t/1")', 'GET', 'support/tickets/t%2F1', undefined, null, false],
  ['replyTicket(3, "hello")', 'POST', 'support/tickets/3/reply', { body: 'hello', attachment_ids: [] }, null, false],
  ['replyTicket(3, undefined, [7])', 'POST', 'support/tickets/3/reply', { body: '', attachment_ids: [7] }, null, false],
  ['supportCategories()', 'GET', 'support/categories', undefined, null, false],
  ['stakePackages()', 'GET', '../v1/stakes/packages', undefined, null, true],
  ['createStake({amount: 1})', 'POST', '../v1/stakes/', { amount: 1 }, null, false],
  ['stakeTransactions("s1")', 'GET', '../v1/stakes/transactions?stakeId=s1', undefined, null, false],
  ['unstake("s1")', 'POST', '../v1/stakes/s1/unstake', {}, null, false],
  ['repayLoan("l1", {amount: 2})', 'POST', '../v1/stakes/loans/l1/repayments', { amount: 2 }, null, false],
  ['referralEarnings()', 'GET', 'referral/earnings?limit=50&offset=0', undefined, null, false],
  ['vipLevels()', 'GET', 'vip/levels', undefined, null, true],
  ['vipGiftPasses()', 'GET', 'vip/gift-passes', undefined, null, false],
];

describe('requests of the operations', () => {
  test('table: method, path, query, body, account header, token and credentials', async () => {
    const problems = [];
    for (const [expr, method, rel, body, account, isPublic] of ROWS) {
      page({ sub: SUB });
      await run(w, `VLT_API.${expr}`);
      const [r, ...more] = calls();
      const want = new URL(`${API}/${rel}`);
      const label = `${expr}:`;
      try {
        assert.equal(more.length, 0, `${label} one request`);
        assert.equal(r.method, method, `${label} method`);
        assert.equal(r.url.split('?')[0], want.origin + want.pathname, `${label} path`);
        assert.deepEqual(r.query, Object.fromEntries(want.searchParams), `${label} query`);
        assert.deepEqual(r.json, body, `${label} body`);
        if (account !== undefined) assert.equal(r.headers['x-account-id'], account ?? undefined, `${label} account`);
        assert.equal(mints().length, isPublic ? 0 : 1, `${label} token`);
        if (!isPublic && !rel.startsWith('help/')) assert.match(r.headers.authorization || '', /^Bearer /, `${label} authorization`);
        assert.equal(r.credentials, rel.startsWith('barong/') ? 'include' : 'omit', `${label} credentials`);
      } catch (e) {
        problems.push(e.message.split('\n')[0]);
      }
      await closePage(w);
      w = null;
    }
    assert.deepEqual(problems, []);
  });

  test('every operation of the catalogue exists', () => {
    page();
    const names = ['futuresMarkets', 'futuresTicker', 'futuresMarket', 'futuresOrderbook', 'futuresTrades', 'futuresKlines', 'spotMarkets', 'spotTickers', 'spotOrderbook', 'spotTrades', 'spotTradingFees', 'spotKlines', 'signup', 'verifyEmail', 'resendCode', 'recoveryConfig', 'recoveryStart', 'recoveryVerify', 'forgotPassword', 'resetPassword', 'passwordEntropy', 'signin', 'signin2fa', 'sendWhatsappOtp', 'twofaMethods', 'supportTicketsOrNull', 'supportTickets', 'supportTicket', 'createTicket', 'replyTicket', 'supportCategories', 'supportUpload', 'supportAttachmentUrl', 'barongConfigs', 'googleSignin', 'appleSignin', 'secondFactorMethods', 'secondFactorWhatsapp', 'secondFactorChallenge', 'secondFactorVerify', 'apiKeys', 'apiKeyCreate', 'apiKeyState', 'apiKeyDelete', 'webauthnRegisterOptions', 'webauthnRegister', 'webauthnList', 'webauthnDelete', 'webauthnChallenge', 'webauthnLogin', 'logout', 'me', 'createProfile', 'addPhone', 'verifyPhone', 'uploadDocument', 'generateOtp', 'enableOtp', 'disableOtp', 'changePassword', 'activity', 'balances', 'openOrders', 'orderHistory', 'userTrades', 'placeOrder', 'cancelOrder', 'order', 'convert', 'withdraw', 'restriction', 'internalTransfer', 'marketCalendar', 'helpArticles', 'internalTransfers', 'futuresTransfers', 'depositAddress', 'deposits', 'withdraws', 'feeVouchers', 'zeroFeeStart', 'myRewards', 'vipFastTrack', 'activateFeeVoucher', 'cancelWithdraw', 'currencies', 'currency', 'beneficiaries', 'createBeneficiary', 'activateBeneficiary', 'positions', 'futuresMyTrades', 'futuresFills', 'futuresOrderHistory', 'futuresFillHistory', 'futuresFillRows', 'positionHistory', 'futuresAccount', 'futuresOrders', 'placeFuturesOrder', 'findFuturesOrderByKey', 'cancelFuturesOrder', 'cancelAllFutures', 'setLeverage', 'setMarginMode', 'futuresPreference', 'futuresLeverageLimits', 'adjustMargin', 'futuresLeverageTiers', 'positionMode', 'setPositionMode', 'closeByPositions', 'positionTpsl', 'stopOuts', 'futuresStatement', 'futuresStatementDaily', 'closePosition', 'reversePosition', 'transfer', 'stakePackagesOrNull', 'stakePackages', 'loanOptions', 'activeStakes', 'activeStakesOrNull', 'createStake', 'stakeTransactions', 'unstake', 'loans', 'eligibleStakes', 'quoteLoan', 'createLoan', 'repayLoan', 'referralSummary', 'referralEarnings', 'referralProgress', 'vipLevels', 'vipMe', 'vipGiftPasses', 'notifications', 'priceAlertsConfig', 'priceAlerts', 'createPriceAlert', 'patchPriceAlert', 'deletePriceAlert', 'priceAlertHistory', 'notifUnreadCount', 'equityHistory', 'bonusProgress', 'bonusUnlockProgress', 'partnerOffers', 'bonusVolumeProgress', 'bonusActive', 'transferBonusPreview', 'lossShield', 'lossShieldRecover', 'depositWheelState', 'depositWheelSpin', 'notifMarkRead', 'notifPreferences', 'notifSetPreference', 'favorites', 'favoriteSet', 'favoritesMerge', 'pushVapid', 'pushSubscribe', 'pushUnsubscribe', 'tgLinkCode', 'tgLinkStatus', 'tgUnlink'];
    assert.equal(names.length, 169);
    assert.deepEqual(names.filter((n) => typeof A()[n] !== 'function'), []);
    assert.equal(A().session, w.VLT_HTTP.session);
  });

  test('ids that would name another resource are refused without a request', async () => {
    page();
    for (const expr of ['cancelFuturesOrder("..")', 'cancelFuturesOrder("")', 'deletePriceAlert(".")', 'apiKeyDelete(null, "1")', 'order(undefined)']) {
      const r = await settle(run(w, `VLT_API.${expr}`));
      assert.equal(r.ok, false, expr);
      assert.deepEqual([r.e.status, r.e.code], [400, 'bad_input'], expr);
    }
    assert.equal(calls().length, 0);
    assert.equal(await run(w, 'VLT_API.currency("..")'), null, 'a soft row resolves with its default');
  });
});

describe('answer shapes and soft defaults', () => {
  // [call, answer of the one request (status 200 JSON, or a status number for a failure), expected result]
  const shapes = [
    ['positions()', { positions: [{ id: 1 }] }, [{ id: 1 }]],
    ['positions()', [{ id: 2 }], [{ id: 2 }]],
    ['positions()', { other: 1 }, []],
    ['futuresOrders("open")', { orders: [{ id: 'o' }] }, [{ id: 'o' }]],
    ['balances()', { accounts: [{ currency: 'usdt' }] }, [{ currency: 'usdt' }]],
    ['balances()', { nothing: true }, []],
    ['futuresMyTrades("m")', { trades: [1] }, [1]],
    ['futuresMyTrades("m")', { data: [2] }, [2]],
    ['futuresMarkets()', null, []],
    ['spotTickers()', { tickers: { btcusdt: {} } }, { btcusdt: {} }],
    ['spotTickers()', 500, {}],
    ['currencies()', 500, []],
    ['currency("x")', 404, null],
    ['passwordEntropy("x")', { entropy: 42 }, 42],
    ['passwordEntropy("x")', { entropy: 'high' }, null],
    ['passwordEntropy("x")', 500, null],
    ['activity()', 500, []],
    ['apiKeys()', 500, []],
    ['secondFactorMethods()', 500, null],
    ['barongConfigs()', 500, {}],
    ['notifUnreadCount()', { unread: 3 }, 3],
    ['notifUnreadCount()', { count: 4 }, 4],
    ['notifUnreadCount()', 500, 0],
    ['equityHistory()', { points: [[1, 2]] }, [[1, 2]]],
    ['equityHistory()', 500, []],
    ['bonusUnlockProgress()', { available: true, campaigns: [{ id: 1 }] }, [{ id: 1 }]],
    ['bonusUnlockProgress()', { available: false, campaigns: [{ id: 1 }] }, null],
    ['bonusVolumeProgress()', { campaigns: [{ metric: 'volume', id: 1 }, { metric: 'deposit', id: 2 }] }, [{ metric: 'volume', id: 1 }]],
    ['lossShield()', null, { campaigns: [] }],
    ['lossShield()', 500, { campaigns: [], available: false }],
    ['favorites()', { favorites: ['a'] }, ['a']],
    ['favorites()', {}, []],
    ['pushVapid()', { publicKey: 'K' }, 'K'],
    ['pushVapid()', {}, null],
    ['supportTickets()', { tickets: [{ id: 1 }] }, [{ id: 1 }]],
    ['supportTickets()', 500, []],
    ['supportTicketsOrNull()', 500, null],
    ['supportCategories()', { categories: ['a'] }, ['a']],
    ['supportCategories()', {}, ['general']],
    ['supportCategories()', 500, ['general', 'deposit', 'withdrawal', 'trading', 'account', 'kyc']],
    ['stakePackages()', { data: [{ id: 's' }] }, [{ id: 's' }]],
    ['stakePackagesOrNull()', { data: { id: 's' } }, null],
    ['stakePackagesOrNull()', 500, null],
    ['createStake({})', { data: { id: 1 }, status: 'ok', message: 'Staked.' }, { data: { id: 1 }, status: 'ok', message: 'Staked.' }],
    ['loanOptions()', { data: [{ p: 1 }] }, { products: [{ p: 1 }], eligibleStakes: [] }],
    ['loanOptions()', { products: [1], eligibleStakes: [2] }, { products: [1], eligibleStakes: [2] }],
    ['loanOptions()', 500, { products: [], eligibleStakes: [] }],
    ['referralSummary()', { data: { total: 1 } }, { total: 1 }],
    ['referralSummary()', 500, null],
    ['futuresPreference("m")', 500, null],
    ['depositWheelState()', null, null],
    ['supportUpload([])', { attachments: [{ id: 9 }] }, [{ id: 9 }]],
    ['supportUpload([])', {}, []],
  ];
  test('table', async () => {
    const problems = [];
    for (const [expr, answer, want] of shapes) {
      page();
      f.on('*', /^https:\/\/api\.veltra\.ee\/api\/v[12]\/(?!barong\/auth\/)/, typeof answer === 'number' ? { status: answer, json: { errors: ['x'] } } : answer === null ? { status: 200, text: 'null', headers: { 'Content-Type': 'application/json' } } : { status: 200, json: answer });
      try {
        assert.deepEqual(plain(await run(w, `VLT_API.${expr}`)), want, expr);
      } catch (e) {
        problems.push(`${expr} with ${JSON.stringify(answer)}: ${e.message.split('\n')[0]}`);
      }
      await closePage(w);
      w = null;
    }
    assert.deepEqual(problems, []);
  });

  test('rows that are not soft pass the ApiError on', async () => {
    page();
    f.on('*', /^https:\/\/api\.veltra\.ee\/api\/v2\/futures\//, { status: 422, json: { errors: ['market.account.insufficient_balance'] } });
    const r = await settle(A().positions());
    assert.deepEqual([r.e.name, r.e.status, r.e.message], ['ApiError', 422, 'Insufficient balance']);
    f.on('*', /\/help\//, { status: 503, text: '' });
    const c = await settle(A().marketCalendar());
    assert.equal(c.e.name, 'Error');
    assert.equal((await settle(A().activity('session', true))).ok, true);
    f.on('*', /\/barong\/resource\//, { status: 500, json: {} });
    assert.equal((await settle(A().activity('session', true))).ok, false, 'strict activity rejects');
    assert.equal((await settle(A().beneficiaries('usdt', true))).ok, true);
  });

  test('the notification filter drops promotional noise', async () => {
    page();
    const items = [
      ['Lucky wheel', 'Spin now'], ['Lucky_Wheel ready', ''], ['luckywheel', ''], ['Social tasks', 'Do them'], ['social-task done', ''],
      ['Points expiring', 'soon'], ['Your points are added', ''], ['Bonus', '+50 points for you'], ['Task approved', ''],
      ['Task not approved', ''], ['Check your points', ''], ['Order filled', 'BTC long 0.1'], ['Price alert', 'ETH above 3000'], ['Points', 'table updated'],
    ].map(([title, body], i) => ({ id: i, title, body }));
    f.on('GET', `${API}/notifications`, { status: 200, json: { notifications: items } });
    const kept = plain(await A().notifications(20)).map((n) => n.title);
    assert.deepEqual(kept, ['Order filled', 'Price alert', 'Points']);
    assert.equal(calls()[0].query.limit, '20');
  });

  test('bonus progress keeps partner-exclusive campaigns only with a live offer', async () => {
    page();
    f.on('GET', `${API}/notifications/bonus/progress`, { status: 200, json: { campaigns: [{ campaign_id: 'a' }, { campaign_id: 'b' }, { campaign_id: 'c' }, { campaign_id: 'd' }] } });
    f.on('GET', `${API}/notifications/bonus/terms`, { status: 200, json: [{ campaign_id: 'a' }, { campaign_id: 'b', partner_exclusive: true }, { campaign_id: 'c', partner_exclusive: true }, { campaign_id: 'd', partner_exclusive: true }] });
    f.on('GET', `${API}/notifications/bonus/my-offers`, { status: 200, json: [{ campaign_id: 'b', availability: 'available' }, { campaign_id: 'c', availability: 'expired' }, { campaign_id: 'd', availability: 'claimed_or_in_progress' }] });
    assert.deepEqual(plain(await A().bonusProgress()).map((c) => c.campaign_id), ['a', 'b', 'd']);
    assert.equal(f.find('GET', `${API}/notifications/bonus/terms`)[0].headers.authorization, undefined, 'terms are public');
    f.on('GET', `${API}/notifications/bonus/terms`, { status: 500, json: {} });
    assert.deepEqual(plain(await A().bonusProgress()), [], 'no terms, no campaigns');
    f.on('GET', `${API}/notifications/bonus/progress`, { status: 200, json: { campaigns: [] } });
    f.clear();
    assert.deepEqual(plain(await A().bonusProgress()), []);
    assert.equal(calls().length, 1, 'terms are read only with campaigns');
  });
});

describe('sign-in, sign-up and sign-out', () => {
  test('a sign-in answer with a uid marks the page signed in with its CSRF token', async () => {
    page({ authed: false });
    f.on('POST', `${API}/barong/identity/sessions`, { status: 200, json: { uid: 'U1', csrf_token: 'CS1' } });
    assert.deepEqual(plain(await A().signin({ email: 'a', password: 'b' })), { uid: 'U1', csrf_token: 'CS1' });
    assert.deepEqual([A().session.isAuthed, A().session.csrf], [true, 'CS1']);
    A().session.clear();
    f.on('POST', `${API}/barong/identity/sessions`, { status: 200, text: '' });
    assert.deepEqual(plain(await A().signin2fa({})), {});
    assert.equal(A().session.isAuthed, false);
  });

  test('sign-in goes to the auth host when there is one and falls back when it gives no answer', async () => {
    const AUTH = 'https://auth.veltra.ee/api/v2/barong';
    page({ authed: false, config: { auth: AUTH } });
    f.on('POST', `${AUTH}/identity/sessions`, 'network');
    f.on('POST', `${API}/barong/identity/sessions`, { status: 200, json: { uid: 'U2' } });
    await A().signin({ email: 'a' });
    assert.deepEqual(f.requests.map((r) => r.url), [`${AUTH}/identity/sessions`, `${API}/barong/identity/sessions`]);
    f.clear();
    f.on('POST', `${AUTH}/identity/sessions`, { status: 422, json: { errors: ['identity.session.invalid_params'] } });
    A().session.clear();
    const r = await settle(A().signin({}));
    assert.equal(r.e.message, 'Invalid email or password');
    assert.equal(f.requests.length, 1, 'an answer from the auth host is final');
  });

  // [form, stored attribution, expected body fields (undefined = absent)]
  const signups = [
    ['user-id code', { refid: 'qiro00ab12' }, null, { refid: 'QIRO00AB12', referral_code: 'QIRO00AB12', partner_code: undefined }],
    ['partner code', { refid: 'promo_1' }, null, { refid: undefined, referral_code: undefined, partner_code: 'promo_1' }],
    ['partner code overrides the stored one', { referral_code: 'promo_2' }, { partner_code: 'old_1', click_id: 'clk_1' }, { partner_code: 'promo_2', click_id: 'clk_1' }],
    ['stored attribution is sent', {}, { partner_code: 'old_1' }, { partner_code: 'old_1' }],
    ['a bad code is dropped', { refid: 'no' }, null, { refid: undefined, partner_code: undefined }],
    ['country upper-cased when two letters', { country: ' ee ' }, null, { country: 'EE' }],
    ['other countries left out', { country: 'EST' }, null, { country: undefined }],
  ];
  for (const [name, form, stored, want] of signups) {
    test(`sign-up: ${name}`, async () => {
      page({ authed: false, before(win) { if (stored) win.localStorage.setItem('vlt_partner_attr', JSON.stringify(Object.fromEntries(Object.entries(stored).map(([k, v]) => [k, { v, at: T0 - 1000 }])))); } });
      f.on('POST', `${API}/barong/identity/users`, { status: 201, json: { uid: 'N' } });
      await A().signup({ email: 'e@x.io', password: 'Pw12345678', ...form });
      const [r] = calls();
      assert.equal(r.json.email, 'e@x.io');
      for (const [k, v] of Object.entries(want)) assert.equal(r.json[k], v, k);
      if (r.json.partner_code || r.json.click_id) assert.equal(w.localStorage.getItem('vlt_partner_attr'), null, 'attribution used up');
    });
  }

  test('sign-up agreement, first-visit record and the retry without an unknown user-id code', async () => {
    page({ authed: false, before(win) { win.VLT_SIGNUP_SOURCE = { get: () => ({ src: 'ad', at: 1 }) }; } });
    let n = 0;
    f.on('POST', `${API}/barong/identity/users`, () => (++n === 1 ? { status: 422, json: { errors: ['identity.user.referral_doesnt_exist'] } } : { status: 201, json: {} }));
    await A().signup({ email: 'e', password: 'p', refid: 'QIRO00AB12', agreement: true });
    const [a, b] = calls();
    assert.deepEqual(JSON.parse(a.json.data), { agreement: { terms: true, privacy: true, risk: true, age_18_plus: true, accepted_at: new Date(T0).toISOString(), versions: { terms: '2026-06-24', privacy: '2026-06-24', risk: '2026-06-24' } } });
    assert.equal(a.json.signup_source, '{"src":"ad","at":1}');
    assert.equal(a.json.refid, 'QIRO00AB12');
    assert.deepEqual([b.json.refid, b.json.referral_code, b.json.partner_code], [undefined, undefined, 'QIRO00AB12']);
    assert.equal(b.json.data, a.json.data);
  });

  test('attribution from the page address and its 90-day life', async () => {
    page({ url: 'https://pro.veltra.ee/r/friend_1?click_id=clk_123&cid=other_1', authed: false });
    assert.deepEqual(plain(JSON.parse(w.localStorage.getItem('vlt_partner_attr'))), { click_id: { v: 'clk_123', at: T0 }, partner_code: { v: 'friend_1', at: T0 } });
    assert.equal(A().partnerCodeRemembered(), 'friend_1');
    await clock.tick(2160 * 3600 * 1000 + 1);
    assert.equal(A().partnerCodeRemembered(), '');
    await closePage(w);
    page({ url: 'https://pro.veltra.ee/pro?partner_code=x!', authed: false, before(win) { win.localStorage.setItem('vlt_partner_attr', JSON.stringify({ partner_code: { v: 'kept_1', at: T0 } })); } });
    assert.equal(A().partnerCodeRemembered(), 'kept_1', 'an invalid value replaces nothing');
  });

  test('social sign-up adds the remembered attribution without overriding the body', async () => {
    page({ authed: false, before(win) { win.localStorage.setItem('vlt_partner_attr', JSON.stringify({ partner_code: { v: 'pc_1', at: T0 }, click_id: { v: 'ck_1', at: T0 } })); } });
    f.on('POST', `${API}/barong/identity/sessions/google`, { status: 200, json: { uid: 'G', csrf_token: 'C' } });
    await A().googleSignin({ id_token: 'x' });
    assert.equal(calls()[0].json.partner_code, undefined, 'only when creating');
    assert.notEqual(w.localStorage.getItem('vlt_partner_attr'), null);
    await A().googleSignin({ id_token: 'x', create: true, click_id: 'mine' });
    assert.deepEqual([calls()[1].json.partner_code, calls()[1].json.click_id], ['pc_1', 'mine']);
    assert.equal(w.localStorage.getItem('vlt_partner_attr'), null);
    assert.equal(A().session.isAuthed, true);
  });

  test('bot-check fields when a widget is active', async () => {
    page({ authed: false, before(win) { win.VLT_TURNSTILE = { active: () => true, enabled: () => true, tokenState: async () => ({ token: 'TT' }) }; } });
    f.on('POST', `${API}/barong/identity/sessions`, { status: 200, json: {} });
    let told = null;
    await A().signin({ email: 'e' }, { onChecked: (ok) => { told = ok; } });
    assert.deepEqual([calls()[0].json.turnstile_token, calls()[0].json.turnstile_state, told], ['TT', 'ok', true]);
    w.VLT_TURNSTILE.tokenState = async () => ({ failed: true });
    const r = await settle(A().resendCode({ email: 'e' }));
    assert.deepEqual([r.e.status, r.e.code, r.e.message], [0, 'identity.captcha.unavailable', 'Security check did not load.']);
    assert.equal(calls().length, 1, 'nothing sent without the check');
    w.VLT_TURNSTILE.active = () => false;
    await A().forgotPassword({ email: 'e' });
    assert.equal(calls()[1].json.turnstile_state, 'none');
  });

  test('sign-out: CSRF first, one CSRF retry, "not found" counts as done', async () => {
    page({ before(win) { win.VLT_LASTKNOWN = { cleared: 0, clear() { this.cleared += 1; } }; } });
    f.on('GET', `${API}/barong/identity/sessions/csrf`, { status: 200, json: { csrf_token: 'FRESH' } });
    let n = 0;
    f.on('DELETE', `${API}/barong/identity/sessions`, () => (++n === 1 ? { status: 422, json: { errors: ['csrf_token_mismatch'] } } : { status: 404, json: { errors: ['session.not_found'] } }));
    let expired = 0;
    w.VLT_HTTP.onExpired(() => { expired += 1; });
    assert.equal(await A().logout(), true);
    const dels = f.find('DELETE', `${API}/barong/identity/sessions`);
    assert.equal(dels.length, 2);
    assert.equal(dels[0].headers['x-csrf-token'], 'FRESH');
    assert.equal(dels[0].headers.authorization, undefined, 'no service token');
    assert.equal(dels[0].credentials, 'include');
    assert.equal(f.find('GET', `${API}/barong/identity/sessions/csrf`).length, 2);
    assert.equal(A().session.isAuthed, false);
    assert.equal(w.VLT_LASTKNOWN.cleared, 1);
    assert.equal(expired, 1);
  });

  test('a failed sign-out keeps the page signed in', async () => {
    page({ before(win) { win.localStorage.setItem('vlt:csrf', 'C'); } });
    f.on('DELETE', `${API}/barong/identity/sessions`, { status: 500, json: {} });
    assert.equal((await settle(A().logout())).ok, false);
    assert.equal(A().session.isAuthed, true);
    assert.equal(f.find('GET', `${API}/barong/identity/sessions/csrf`).length, 0, 'a stored CSRF token is used as it is');
  });
});

describe('futures orders', () => {
  const market = { id: 'btcusdt-perp', _rid: 'btcusdt-perp', tick_size: 0.5, lot_size: '0.001' };
  const setup = (win) => {
    win.QO = { markets: [market], positions: [{ market_id: 'btcusdt-perp', side: 'long', size: 0.3, leverage: 10, margin_mode: 'cross', _acct: 'AC00000000000c' }], openOrders: [{ id: '55', _acct: 'AC00000000000d' }] };
    win.applied = [];
    win.VLT_LIVE = { applyOrder: (...a) => win.applied.push(a) };
  };

  test('an order is normalised to the market grid and addressed to its account', async () => {
    page({ sub: SUB, before: setup });
    f.on('POST', `${API}/futures/orders`, (req) => ({ status: 201, json: { id: 'X1', ...req.json } }));
    const answer = await A().placeFuturesOrder({ market_id: 'btcusdt-perp', side: 'long', order_type: 'limit', quantity: 0.12345, price: 30000.74, stop_price: 29000.26, leverage: 5, margin_mode: 'iso', position_id: '42', _acct: 'main', trail_amount: '' });
    const r = calls()[0];
    assert.equal(r.headers['x-account-id'], undefined, '"main" sends no header even with a sub-account selected');
    assert.deepEqual(r.json, { market_id: 'btcusdt-perp', side: 'buy', order_type: 'limit', quantity: '0.123', price: '30000.5', stop_price: '29000.5', leverage: '5', margin_mode: 'isolated', position_id: 42, client_order_id: r.json.client_order_id });
    assert.match(r.json.client_order_id, /^qow-o-[0-9a-z]+$/);
    assert.equal(answer.id, 'X1');
    assert.equal(w.applied.length, 1);
    await A().placeFuturesOrder({ market_id: 'btcusdt-perp', side: 'sell', price: '30000.1', quantity: '1' });
    assert.equal(calls()[1].json.price, '30000.5', 'a sell rounds up');
    assert.equal(calls()[1].headers['x-account-id'], SUB, 'no _acct: the selected sub-account');
  });

  test('through the send guard: every attempt carries the same body and id, and the look-up asks the account the order went to', async () => {
    let selected = SUB;
    page({
      before(win) {
        setup(win);
        win.VLT_ACCT = { selected: () => selected };
        win.VLT_INTENT = {
          key: () => 'qop-o-guard1',
          async send(fn, { lookup }) {
            await fn().catch(() => {});
            selected = 'AC0000000000ff'; // the user picks another account while the outcome is unknown
            await fn().catch(() => {});
            return lookup();
          },
        };
      },
    });
    f.on('POST', `${API}/futures/orders`, 'network');
    f.on('GET', `${API}/futures/orders`, (req) => ({ status: 200, json: { orders: req.headers['x-account-id'] === SUB ? [{ id: 'F1', client_order_id: 'qop-o-guard1' }] : [] } }));
    const answer = await A().placeFuturesOrder({ market_id: 'btcusdt-perp', side: 'buy', order_type: 'market', quantity: '0.01' });
    const posts = calls().filter((r) => r.method === 'POST');
    assert.equal(posts.length, 2);
    assert.equal(posts[0].body, posts[1].body);
    assert.equal(posts[1].json.client_order_id, 'qop-o-guard1');
    assert.deepEqual(posts.map((r) => r.headers['x-account-id']), [SUB, SUB]);
    const [look] = calls().filter((r) => r.method === 'GET');
    assert.deepEqual([look.headers['x-account-id'], look.query.limit, look.query.market_id], [SUB, '100', 'btcusdt-perp']);
    assert.equal(answer && answer.id, 'F1');
    assert.equal(w.applied[0][0].id, 'F1');
  });

  test('close and reverse build their orders from the position', async () => {
    page({ before: setup });
    f.on('POST', `${API}/futures/orders`, { status: 201, json: { id: 'C' } });
    const pos = w.QO.positions[0];
    await A().closePosition(pos, { client_order_id: 'qop-o-close1' });
    await A().closePosition(pos, { type: 'limit', price: '31000', quantity: 0.1 });
    await A().reversePosition(pos, { leverage: 0 });
    await A().reversePosition({ ...pos, side: 'short' }, { leverage: 25 });
    const [c1, c2, r1, r2] = calls();
    assert.deepEqual(c1.json, { market_id: 'btcusdt-perp', side: 'sell', order_type: 'market', quantity: '0.3', reduce_only: true, leverage: '10', margin_mode: 'cross', client_order_id: 'qop-o-close1' });
    assert.equal(c1.headers['x-account-id'], 'AC00000000000c');
    assert.deepEqual([c2.json.order_type, c2.json.price, c2.json.quantity], ['limit', '31000.0', '0.1']);
    assert.deepEqual([r1.json.side, r1.json.quantity, r1.json.leverage, r1.json.order_type, r1.json.reduce_only], ['sell', '0.600', '10', 'market', undefined]);
    assert.deepEqual([r2.json.side, r2.json.leverage], ['buy', '25']);
  });

  test('cancel addresses the open order\'s account and hands the result to the live store', async () => {
    page({ sub: SUB, before: setup });
    f.on('DELETE', `${API}/futures/orders/55`, { status: 204 });
    await A().cancelFuturesOrder('55');
    assert.equal(calls()[0].headers['x-account-id'], 'AC00000000000d');
    assert.deepEqual(plain(w.applied[0]), [{ id: '55', status: 'cancelled' }]);
  });

  test('adjustMargin takes the account of the matching position', async () => {
    page({ sub: SUB, before: setup });
    await A().adjustMargin({ market_id: 'btcusdt-perp', side: 'long', amount: '5' });
    assert.equal(calls()[0].headers['x-account-id'], 'AC00000000000c');
    assert.deepEqual(calls()[0].json, { market_id: 'btcusdt-perp', side: 'long', amount: '5' });
  });

  test('looking an order up by its client order id', async () => {
    page();
    assert.equal(await A().findFuturesOrderByKey('m', ''), null);
    assert.equal(calls().length, 0, 'no key, no request');
    f.on('GET', `${API}/futures/orders`, { status: 200, json: { orders: [{ id: 1, client_order_id: 'k0' }, { id: 2, client_order_id: 'k1' }] } });
    assert.equal((await A().findFuturesOrderByKey('m', 'k1', T0)).id, 2);
    assert.equal(calls().at(-1).query.from, String(T0 - 900000));
    assert.equal(await A().findFuturesOrderByKey('m', 'k9', 0), null);
    assert.equal(calls().at(-1).query.from, undefined);
  });

  test('grid helpers', () => {
    page();
    const rows = [
      ['_stepDecimals("0.001")', 3], ['_stepDecimals(0.5)', 1], ['_stepDecimals("1e-4")', 4], ['_stepDecimals("10")', 0], ['_stepDecimals("0.00100")', 3],
      ['_toStep(0.3, 0.1, "down")', '0.3'], ['_toStep(1.15, 0.1, "nearest")', '1.2'], ['_toStep(1.01, 0.5, "up")', '1.5'],
      ['_toStep(7, 0, "down")', 7], ['_toStep(-1, 0.1, "down")', -1],
    ];
    for (const [expr, want] of rows) assert.equal(run(w, `VLT_API.${expr}`), want, expr);
  });

  test('convert refuses a volume it cannot work out', async () => {
    page();
    const r = await settle(A().convert({ market: 'btcusdt', side: 'buy', quote: 100 }));
    assert.deepEqual([r.e.status, r.e.code], [400, 'bad_input']);
    assert.equal(calls().length, 0);
    await A().convert({ market: 'btcusdt', side: 'buy', quote: 100, price: 50, safety: 1 });
    assert.equal(calls()[0].json.volume, '2');
  });
});

describe('order and fill histories', () => {
  const rows = (prefix, n, t0 = 1_700_000_000) => Array.from({ length: n }, (_, i) => ({ id: `${prefix}${i}`, updated_at: t0 + i }));

  test('three streams merged newest first, continued with an overlap of 10', async () => {
    page();
    const answers = { filled: rows('f', 1000), cancelled: rows('c', 5, 1_600_000_000), rejected: rows('r', 2, 1_800_000_000_000) };
    f.on('GET', `${API}/futures/orders`, (req) => ({ status: 200, json: answers[req.query.status].slice(Number(req.query.offset), Number(req.query.offset) + Number(req.query.limit)) }));
    const first = plain(await A().futuresOrderHistory({}));
    assert.equal(first.rows.length, 1007);
    assert.equal(first.rows[0].id, 'r1', 'milliseconds and seconds sort together');
    assert.equal(first.rows.at(-1).id, 'c0');
    assert.deepEqual(first.state.streams, { filled: { off: 1000, done: false }, cancelled: { off: 5, done: true }, rejected: { off: 2, done: true } });
    assert.equal(first.more, true);
    assert.deepEqual(calls().map((r) => [r.query.status, r.query.limit, r.query.offset]), [['filled', '1000', '0'], ['cancelled', '300', '0'], ['rejected', '100', '0']]);
    f.clear();
    answers.filled = answers.filled.concat(rows('g', 5, 1_500_000_000));
    const next = plain(await A().futuresOrderHistory({ state: first.state }));
    assert.deepEqual(calls().map((r) => [r.query.status, r.query.offset]), [['filled', '990']], 'done streams are skipped');
    assert.equal(next.rows.length, 1012, 'overlap rows are not doubled');
    assert.equal(next.more, false);
    f.clear();
    await A().futuresOrderHistory({ state: next.state, refresh: true });
    assert.deepEqual(calls().map((r) => r.query.offset), ['0', '0', '0']);
  });

  test('all three streams failing rejects; one failing leaves it to the others', async () => {
    page();
    f.on('GET', `${API}/futures/orders`, { status: 500, json: {} });
    const r = await settle(A().futuresOrderHistory({}));
    assert.equal(r.e.message, 'order history unavailable');
    f.on('GET', `${API}/futures/orders`, (req) => (req.query.status === 'filled' ? { status: 500, json: {} } : { status: 200, json: rows(req.query.status, 1) }));
    const ok = plain(await A().futuresOrderHistory({ account: 'main' }));
    assert.equal(ok.rows.length, 2);
    assert.deepEqual(ok.state.streams.filled, { off: 0, done: false });
  });

  test('fill history continues with overlap, a refresh puts new rows first', async () => {
    page();
    let data = rows('x', 300);
    f.on('GET', `${API}/futures/trades`, (req) => ({ status: 200, json: data.slice(Number(req.query.offset || 0), Number(req.query.offset || 0) + Number(req.query.limit)) }));
    const a = plain(await A().futuresFillHistory({}));
    assert.deepEqual([a.rows.length, a.more, a.state.off, a.state.done], [300, true, 300, false]);
    data = data.concat(rows('y', 4));
    const b = plain(await A().futuresFillHistory({ state: a.state }));
    assert.equal(calls().at(-1).query.offset, '290');
    assert.deepEqual([b.rows.length, b.more], [304, false]);
    data = [{ id: 'new', updated_at: 1 }, ...data];
    const c = plain(await A().futuresFillHistory({ state: b.state, refresh: true }));
    assert.equal(c.rows[0].id, 'new');
    assert.equal(c.rows.length, 305);
  });

  test('fill rows', () => {
    page();
    const orders = {
      o1: { order_type: 'stop_market', reduce_only: true }, o2: { order_type: 'stop_limit' }, o3: { order_type: 'take_profit_market' },
      o4: { order_type: 'trailing_stop', reduce_only: true }, o5: { order_type: 'ioc', reduce_only: 'true' }, o6: { order_type: 'market', reduce_only: true },
      o7: { order_type: 'market' }, o8: { order_type: 'fok' }, o9: { order_type: 'post_only_limit' }, o10: { order_type: 'stop_market', close_on_trigger: true },
    };
    const fills = [
      { id: 1, role: 'taker', maker_side: 'buy', taker_order_id: 'o1', taker_fee: '0.1', maker_order_id: 'zz', created_at: 1_700_000_000, price: '1', quantity: '2', realized_pnl: '5.5' },
      { id: 2, role: 'maker', maker_side: 'sell', maker_order_id: 'o2', maker_fee: '-0.01', created_at: '1700000000123', my_realized_pnl: 'x' },
      { id: 3, side: 'buy', order_id: 'o3' }, { id: 4, role: 'taker', taker_order_id: 'o4' }, { id: 5, role: 'maker', maker_order_id: 'o5' },
      { id: 6, role: 'maker', maker_order_id: 'o6' }, { id: 7, role: 'maker', maker_order_id: 'o7' }, { id: 8, role: 'maker', maker_order_id: 'o8' },
      { id: 9, role: 'maker', maker_order_id: 'o9' }, { id: 10, role: 'maker', maker_order_id: 'o10' }, { id: 11, role: 'maker', maker_order_id: 'o7', liquidation: true },
      { id: 12, role: 'odd', order_id: 'unknown' },
    ];
    w.fillsIn = fills;
    w.ordersIn = orders;
    const out = plain(run(w, 'VLT_API.futuresFillRows(fillsIn, ordersIn)'));
    assert.deepEqual(out.map((r) => r.type), ['Stop-loss', 'Stop', 'Take-profit', 'Trailing', 'Close (limit)', 'Close', 'Market', 'Limit FOK', 'Post only limit', 'Stop-loss', 'Liquidation', '—']);
    assert.deepEqual(out[0], { id: 1, ts: 1_700_000_000_000, side: 'sell', role: 'taker', type: 'Stop-loss', order_id: 'o1', price: '1', qty: '2', fee: '0.1', liquidation: false, pnl: 5.5, position_id: null, close_reason: null });
    assert.deepEqual([out[1].side, out[1].fee, out[1].ts, out[1].pnl], ['sell', '-0.01', 1_700_000_000_123, null]);
    assert.deepEqual([out[11].role, out[11].side], [null, null]);
  });
});
