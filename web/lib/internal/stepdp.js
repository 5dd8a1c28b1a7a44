// Decimals of a market step and the subscript form of tiny prices.

export function dp(step, max = 12) {
  if (typeof step !== 'string' && typeof step !== 'number') return null;
  const text = String(step).trim().toLowerCase();
  const m = /^\+?(\d+)(?:\.(\d*))?(?:e([+-]?\d+))?$/.exec(text);
  if (!m || !(Number(text) > 0)) return null;
  const frac = (m[2] || '').replace(/0+$/, '').length;
  const n = frac - (m[3] ? Number(m[3]) : 0);
  return Math.min(max, Math.max(0, n));
}

const SUB = '₀₁₂₃₄₅₆₇₈₉';
export function tiny(text) {
  const s = String(text);
  const m = /^(-?\$?0[.,])(0{4,})(\d+)$/.exec(s);
  if (!m || /^0+$/.test(m[3])) return s;
  const count = String(m[2].length).replace(/\d/g, (d) => SUB[Number(d)]);
  return m[1] + '0' + count + m[3];
}
