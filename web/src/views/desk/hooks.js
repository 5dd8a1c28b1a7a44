// The interface hooks the data facade reaches dialogs through (`OX.ui`), and
// the safer flow around the facade's order move.
import { tr } from '../../core/i18n.js';

const EPS = 1e-9;

// Dialog bodies come from the chart code as markup strings. Only a small set
// of inert elements and attributes survives, so a market name or a layout name
// that slipped into the markup unescaped can never run script or navigate.
const TAGS = new Set(['B', 'I', 'EM', 'STRONG', 'SMALL', 'BR', 'P', 'DIV', 'SPAN', 'UL', 'OL', 'LI', 'LABEL', 'INPUT', 'SELECT', 'OPTION', 'TABLE', 'TBODY', 'TR', 'TD', 'TH', 'HR', 'KBD', 'CODE']);
const ATTRS = new Set(['class', 'type', 'value', 'name', 'placeholder', 'min', 'max', 'step', 'checked', 'selected', 'maxlength', 'inputmode', 'for', 'id', 'title', 'colspan']);
const INPUT_TYPES = new Set(['text', 'number', 'checkbox', 'radio']);
export function cleanMarkup(doc, markup) {
  const tpl = doc.createElement('template');
  tpl.innerHTML = String(markup == null ? '' : markup);
  const walk = (node) => {
    for (const child of [...node.childNodes]) {
      if (child.nodeType === 3) continue;
      if (child.nodeType !== 1 || !TAGS.has(child.tagName.toUpperCase())) {
        // Unknown elements go with their content (script, style, iframe …),
        // except plain wrappers whose text is kept as text.
        if (child.nodeType === 1 && /^(A|FONT|U|S|SUP|SUB|H[1-6])$/i.test(child.tagName)) child.replaceWith(doc.createTextNode(child.textContent));
        else child.remove();
        continue;
      }
      for (const a of [...child.attributes]) {
        const name = a.name.toLowerCase();
        if (!(ATTRS.has(name) || /^data-[\w-]+$/.test(name))) child.removeAttribute(a.name);
      }
      if (child.tagName.toUpperCase() === 'INPUT' && !INPUT_TYPES.has(String(child.getAttribute('type') || 'text').toLowerCase())) child.setAttribute('type', 'text');
      walk(child);
    }
  };
  walk(tpl.content);
  return tpl.content;
}

const num = (v) => (v === null || v === undefined || v === '' || !Number.isFinite(Number(v)) ? null : Number(v));

// Rounds a move's price to the tick: down for a buy limit, up for a sell
// limit, to the nearest for other kinds.
export function movePrice(view, order, price) {
  const tick = Number(view && view.tick) > 0 ? Number(view.tick) : 0.01;
  const dec = Number.isInteger(view && view.d) ? view.d : (String(tick).split('.')[1] || '').length;
  const r = Number(price) / tick;
  const limit = order.kind === 'limit';
  const n = limit && order.side > 0 ? Math.floor(r + EPS) : limit && order.side < 0 ? Math.ceil(r - EPS) : Math.round(r);
  return Number((n * tick).toFixed(dec));
}

const protective = (o) => !!(o.reduceOnly || (o.raw && (o.raw.close_on_trigger === true || o.raw.close_on_trigger === 'true')));

// Whether a failed move left the account with neither order: the old order
// gone, nothing equivalent resting at the old or new price, and the market's
// net position unchanged.
export function nothingReplaced(T, old, newPrice, netBefore, view) {
  const step = Number(view && view.step) > 0 ? Number(view.step) : 0;
  const tick = Number(view && view.tick) > 0 ? Number(view.tick) : 0;
  const orders = T.orders || [];
  if (orders.some((o) => String(o.id) === String(old.id))) return false;
  const near = (a, b, d) => a != null && b != null && Math.abs(a - b) <= d + EPS;
  const twin = orders.some(
    (o) => o.sym === old.sym && o.side === old.side && o.kind === old.kind && near(o.size, old.size, 1.5 * step) && (near(o.price, old.price, 1.5 * tick) || near(o.price, newPrice, 1.5 * tick)),
  );
  if (twin) return false;
  return Math.abs(netOf(T, old.sym) - netBefore) < step / 2;
}
export const netOf = (T, sym) => (T.positions || []).filter((p) => p.sym === sym).reduce((s, p) => s + (p.side || 0) * (Number(p.size) || 0), 0);

// Wraps OX.Trade.modifyOrder once. deps: toast(text, tone, action, ms),
// confirm(kind, title, subtitle, body) -> Promise<bool>, levCap(sym) -> number|null,
// wait(ms) -> Promise, bodyOf(rows) (the confirmation's body).
export function wrapModify(OX, deps) {
  const T = OX && OX.Trade;
  if (!T || typeof T.modifyOrder !== 'function' || T.modifyOrder.__safe) return false;
  const inner = T.modifyOrder;
  const moving = new Set();
  const safe = async (id, args = {}, opts = {}) => {
    if (!args || args.price == null) return inner(id, args);
    const o = (T.orders || []).find((x) => String(x.id) === String(id));
    if (!o) return inner(id, args);
    const v = OX.sym ? OX.sym[o.sym] : null;
    if (!protective(o)) {
      const cap = num(deps.levCap(o.sym));
      const lev = num(T.pref ? (T.pref(o.sym) || {}).lev : null);
      if (cap != null && lev != null && lev > cap) {
        deps.toast(tr('desk.move.levCap', '{0} — lower the leverage before moving this order', [tr('desk.move.capIs', 'Leverage cap {0}×', [cap])]), 'down');
        return { ok: false };
      }
    }
    if (moving.has(o.id)) {
      deps.toast(tr('desk.move.already', 'This order is already being moved'), 'muted');
      return { ok: false };
    }
    const to = movePrice(v, o, args.price);
    if (!opts.confirmed && !args.confirmed) {
      const note = protective(o)
        ? tr('desk.move.noteProtective', 'A protective order is placed at the new price first, then the old one is cancelled.')
        : tr('desk.move.noteOpening', 'An opening order is cancelled first, then placed at the new price; if the engine refuses the new one, the old order is gone (check Orders).');
      const ok = await deps.confirm('modify', tr('desk.move.title', 'Move order'), o.sym, { order: o, view: v, from: o.price, to, note });
      if (!ok) {
        if (OX.emit) OX.emit('trade');
        return { ok: false };
      }
    }
    moving.add(o.id);
    const netBefore = netOf(T, o.sym);
    try {
      const res = (await inner(id, { ...args, price: to })) || { ok: false };
      if (res.ok) return res;
      deps.toast(res.msg || res.message || tr('desk.move.couldNot', 'Could not move'), 'down');
      if (typeof T.refresh === 'function') await Promise.resolve(T.refresh()).catch(() => {});
      await deps.wait(1500);
      if (nothingReplaced(T, o, to, netBefore, v)) {
        let used = false;
        const replace = async () => {
          if (used) return;
          used = true;
          if (!nothingReplaced(T, o, to, netBefore, v)) {
            deps.toast(tr('desk.move.nothingToReplace', 'Nothing to re-place: an order is already there or the position changed'), 'muted');
            return;
          }
          const r = await T.pending(o.sym, o.side, o.size, o.price, {
            confirmed: true, type: o.kind, limit: o.limit, reduceOnly: o.reduceOnly, postOnly: o.postOnly,
            positionId: o.pid, trigBy: o.raw && o.raw.trigger_by, tif: 'gtc',
          }).catch((e) => ({ ok: false, msg: String((e && e.message) || '') }));
          if (r && r.ok) deps.toast(tr('desk.move.replaced', 'Order re-placed at {0}', [OX.price ? OX.price(o.price, v && v.d) : String(o.price)]), 'up');
          else deps.toast(tr('desk.move.replaceFailed', 'Re-place failed: {0}', [(r && (r.msg || r.message)) || tr('desk.move.tryAgain', 'try again')]), 'down');
        };
        deps.toast(tr('desk.move.gone', 'The old order is gone and nothing replaced it'), 'down', { label: tr('desk.move.replaceOld', 'Re-place old'), go: replace }, 15000);
      }
      return res;
    } finally {
      moving.delete(o.id);
    }
  };
  safe.__safe = true;
  T.modifyOrder = safe;
  return true;
}

// OX.ui: menu, dialog, posAction, cancelAsk, pend, trade; OX.modifyWindow.
// deps: menu(x, y, items), sheet(descriptor|null), send(intent) (the order
// check), confirm(...), posSheet(kind, position), tpslEditor(position, {kind, price}),
// editOrder(order), cancelOrder(order), desktop() -> bool, doc.
export function installUiHooks(OX, deps) {
  if (!OX || OX.ui && OX.ui.__desk) return false;
  const ui = OX.ui && typeof OX.ui === 'object' ? OX.ui : {};
  ui.__desk = true;
  ui.menu = (x, y, items) => deps.menu(x, y, Array.isArray(items) ? items : []);
  ui.dialog = (title, markup, onOk) => deps.dialog(String(title == null ? '' : title), cleanMarkup(deps.doc, markup), onOk);
  ui.posAction = (kind, position) => {
    if (kind === 'close' || kind === 'rev' || kind === 'half') return deps.posSheet(kind, position);
    return deps.tpslEditor(position, {});
  };
  ui.cancelAsk = (order) => (order && order.editable && !deps.desktop() ? deps.editOrder(order) : deps.cancelOrder(order));
  ui.pend = (sym, side, size, price) => {
    const kind = OX.Trade && OX.Trade.kindAt ? OX.Trade.kindAt(sym, side, price) : 'limit';
    return deps.send({ sym, side, size, type: kind === 'limit' ? 'limit' : 'stop', price });
  };
  ui.trade = (sym, side, size) => deps.send({ sym, side, size, type: 'market' });
  OX.ui = ui;
  OX.modifyWindow = (position, { kind, price } = {}) => {
    const r = deps.tpslEditor(position, { kind: kind === 'sl' ? 'sl' : 'tp', price });
    if (OX.emit) OX.emit('trade');
    return r;
  };
  return true;
}
