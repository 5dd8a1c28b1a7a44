// VLT_LEVCTL: the leverage slider's scale (linear up to 25x, logarithmic
// above) and its quick-choice leverages.
import { LEVCTL } from './internal/size.js';

(function () {
  if (window.VLT_LEVCTL) return;
  window.VLT_LEVCTL = { ...LEVCTL };
})();
