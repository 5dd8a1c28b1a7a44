// Every order the desktop view places (keys, quick ticket, chart hooks) goes
// through one order check. The order ticket's check takes over with
// `setOrderCheck(checkAndSend)`; until one is given, a plain check sheet asks
// before anything is sent, so no key press ever places an order unseen.
import { tr } from '../../core/i18n.js';

let check = null;
export function setOrderCheck(fn) {
  check = typeof fn === 'function' ? fn : null;
}
export const hasOrderCheck = () => !!check;

// deps: OX, confirm(kind, title, subtitle, body) -> Promise<bool>, toast(text, tone).
export function createOrderEntry(deps) {
  const fallback = async (intent) => {
    const { OX } = deps;
    const T = OX && OX.Trade;
    if (!T) return { ok: false };
    const v = OX.sym ? OX.sym[intent.sym] : null;
    const ok = await deps.confirm('place', tr('desk.order.check', 'Check your order'), intent.sym, { intent, view: v });
    if (!ok) return { ok: false };
    const opts = { confirmed: true };
    const r = intent.type === 'market' ? await T.market(intent.sym, intent.side, intent.size, opts) : await T.pending(intent.sym, intent.side, intent.size, intent.price, { ...opts, type: intent.type === 'stop' ? 'stop' : 'limit' });
    return r || { ok: false };
  };
  return {
    // The one entry: the registered check, else the plain one.
    send(intent, typed = '') {
      return Promise.resolve(check ? check(intent, typed) : fallback(intent)).catch((e) => {
        console.error('order check failed', e);
        deps.toast(String((e && e.message) || e), 'down');
        return { ok: false };
      });
    },
  };
}
