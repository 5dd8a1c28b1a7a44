// The window-wide key handler: one keydown listener that matches presses
// against the shortcut registry and runs the matched action by its id.
import { match, run } from '../../core/shortcuts.js';

export function isTyping(target) {
  if (!target || target.nodeType !== 1) return false;
  const tag = String(target.tagName || '').toUpperCase();
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || !!target.isContentEditable;
}
const REPEATS = /^(tf|ws)\d$/;
const OWN_SPACE = new Set(['BUTTON', 'A', 'SUMMARY']);

// `ctx`: sheetOpen(), paletteOpen(), undo() (last layout change), multiOnScreen(),
// typeToSearch(key), centerBook() -> true when a book was centred.
// Returns the action id it ran (or "undo"/"typeToSearch"), else null.
export function createKeyHandler(ctx) {
  return function onKey(e) {
    const typing = isTyping(e.target);
    const modKey = e.ctrlKey || e.metaKey;
    if (modKey && (e.key === 'z' || e.key === 'Z') && !e.shiftKey && !e.altKey && !typing && !ctx.sheetOpen() && !ctx.paletteOpen() && !e.repeat) {
      e.preventDefault();
      ctx.undo();
      return 'undo';
    }
    const id = match(e, typing);
    if (!id) {
      if (!typing && ctx.multiOnScreen() && /^[\p{L}\p{N}]$/u.test(String(e.key || '')) && !modKey && !e.altKey && !e.isComposing && !e.repeat && !ctx.sheetOpen() && !ctx.paletteOpen()) {
        e.preventDefault();
        ctx.typeToSearch(e.key);
        return 'typeToSearch';
      }
      return null;
    }
    if (e.repeat && !REPEATS.test(id)) return null;
    if (id === 'centerBook' || id === 'centerBook2') {
      const t = e.target;
      if (t && t.nodeType === 1 && (OWN_SPACE.has(String(t.tagName).toUpperCase()) || (t.closest && t.closest('button,a,summary')))) return null;
      if (ctx.sheetOpen() || ctx.paletteOpen()) return null;
      if (ctx.centerBook()) e.preventDefault();
      return id;
    }
    e.preventDefault();
    run(id, e);
    return id;
  };
}
