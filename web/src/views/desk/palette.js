// The command palette's list: market hits, then command hits.
const squash = (s) => String(s == null ? '' : s).toLowerCase().replace(/[^\p{L}\p{N}]/gu, '');

export const MAX_MARKETS = 8;

// markets: [{sym, base, …}] in market-list order; commands: [{id, label, go}].
export function paletteRows(query, markets = [], commands = []) {
  const q = String(query == null ? '' : query).toLowerCase();
  const qs = squash(q);
  const hits = [];
  for (const m of markets) {
    if (hits.length >= MAX_MARKETS) break;
    if (!m) continue;
    if (squash(String(m.sym || '') + String(m.base || '')).includes(qs)) hits.push({ type: 'market', market: m, id: 'm:' + m.sym });
  }
  const cmds = commands.filter((c) => String(c.label).toLowerCase().includes(q)).map((c) => ({ type: 'command', ...c }));
  return [...hits, ...cmds];
}

export const clampSel = (sel, n) => (n <= 0 ? 0 : Math.max(0, Math.min(n - 1, Number(sel) || 0)));
