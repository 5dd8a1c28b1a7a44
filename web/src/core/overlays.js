// The overlay layers drawn over every view: the open sheet, the context
// menu, the toasts (with the newer-build notice first).
//
// Exports: overlays(S)
import { html, nothing } from 'lit-html';
import { contextMenu, toastArea } from './kit.js';

// A sheet is a render function, or a descriptor whose `render` draws it.
function sheetLayer(S) {
  const s = S.sheet.value;
  if (!s) return nothing;
  if (typeof s === 'function') return s();
  if (typeof s.render === 'function') return s.render();
  return nothing;
}

function menuLayer(S) {
  const m = S.ctxMenu.value;
  if (!m || !Array.isArray(m.items)) return nothing;
  return contextMenu(m.x, m.y, m.items, { close: () => (S.ctxMenu.value = null) });
}

export function overlays(S) {
  return html`${sheetLayer(S)}${menuLayer(S)}${toastArea({ newBuild: S.newBuild.value, toasts: S.toasts.value })}`;
}
