// QO: the market model every screen reads. It starts with the demonstration
// set; the live modules then empty and refill the same arrays in place, so a
// held reference to QO.markets, QO.balances, QO.openOrders or QO.positions
// stays valid.
import {
  createModel, parkMiller, demoMarkets, demoAccount, demoKlines, demoBook, demoTrades, demoTick,
} from './internal/qo.js';

(function () {
  if (window.QO) return;
  const Q = createModel({
    t: (key, params, fallback) => (typeof window.t === 'function' ? window.t(key, params, fallback) : undefined),
    numberText: (v, options) => (window.VLT_FMT ? window.VLT_FMT.num(v, options) : undefined),
    stepDp: (step, max) => (window.VLT_STEPDP ? window.VLT_STEPDP.dp(step, max) : null),
  });
  const rand = parkMiller(73);
  Q.markets.push(...demoMarkets(rand));
  const demo = demoAccount(Q.byPrice);
  Q.balances.push(...demo.balances);
  Object.assign(Q.walletBreakdown, demo.walletBreakdown);
  Q.walletBreakdown.spot = Q.spotValue();
  Q.openOrders.push(...demo.openOrders);
  Q.positions.push(...demo.positions);

  Q.buildKlines = (market, count) => demoKlines(market, count || 90, Date.now());
  Q.buildBook = (market) => demoBook(market, rand);
  Q.buildTrades = (market, count) => demoTrades(market, count || 24, rand, Date.now());
  Q.tick = () => demoTick(Q.markets, rand);
  window.QO = Q;
})();
