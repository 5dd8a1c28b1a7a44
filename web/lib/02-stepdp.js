// Step decimals and tiny-price subscripts for every price and size display.
import { dp, tiny } from './internal/stepdp.js';

(function () {
  if (window.VLT_STEPDP) return;
  window.VLT_STEPDP = { dp, tiny };
})();
