// The desktop view (and the tablets'): top bar, rail with flyouts, the work
// area drawing the current workspace's layout tree, the page overlay, the
// footer, the command palette and the terminal's keyboard.
import { batch, signal } from '@preact/signals-core';
import { html, nothing, render as litRender } from 'lit-html';
import { tr } from '../../core/i18n.js';
import { connChip, contextMenu, icon, lockup, sheetFrame, pageFrame, coinBadge } from '../../core/kit.js';
import { createWorkspaceStore, presets, currentWorkspace, openWorkspaces, panelsOf, popUndo, restoreSnapshot, groupsOf, workspaceName } from '../../core/layout.js';
import * as SC from '../../core/shortcuts.js';
import { createKeyHandler } from './keys.js';
import { paletteRows, clampSel } from './palette.js';
import { CATALOGUE, EXPORT_KINDS, bodyKind, createPanelHost, duplicateId, onRegister, panelMount, panelTitle, publishPanels, registerPanel } from './panels.js';
import { installUiHooks, wrapModify } from './hooks.js';
import { createDock, groupById, openPanels, publishDock } from '../../core/dock.js';
import { workArea, setPanelKit } from '../workarea.js';
import { createOrderEntry, setOrderCheck } from './order-check.js';
import { stores as settingsStores } from '../../core/settings-of.js';
import { createSettingsPage } from './settings.js';

export function pageTitle(page) {
  return (
    {
      wallet: () => tr('desk.page.wallet', 'Wallet'),
      transfer: () => tr('desk.page.transfer', 'Transfer'),
      profile: () => tr('desk.page.profile', 'Profile'),
      security: () => tr('desk.page.security', 'Security'),
      kyc: () => tr('desk.page.kyc', 'Verification'),
      apikeys: () => tr('desk.page.apikeys', 'API keys'),
      tools: () => tr('desk.page.tools', 'Tools'),
      settings: () => tr('desk.page.settings', 'Settings'),
      accounts: () => tr('desk.page.accounts', 'Accounts'),
      support: () => tr('desk.page.support', 'Help'),
    }[page] || (() => String(page))
  )();
}

// What other parts of the terminal give the view's keys and hooks:
// centerBook() -> number of books centred (Space, C), selectedPosition() ->
// the position chosen in the positions list (Shift+X, Shift+R),
// openLeverage(sym) (L and the quick ticket's chips), checkAndSend(intent,
// typed) (the order check every order of the view goes through),
// tpslEditor(position, {kind, price}), editOrder(order).
const deskHooks = {};
export function setDeskHooks(hooks) {
  Object.assign(deskHooks, hooks || {});
  if (typeof deskHooks.checkAndSend === 'function') setOrderCheck(deskHooks.checkAndSend);
}
const hook = (name) => (typeof deskHooks[name] === 'function' ? deskHooks[name] : null);

// Removes a panel from the layout tree; an emptied group leaves its split and
// a split left with one child is replaced by that child.
export function removePanel(ws, id) {
  const walk = (node) => {
    if (node.t === 'tabs') {
      const i = node.panels.indexOf(id);
      if (i < 0) return false;
      node.panels.splice(i, 1);
      if (node.active >= node.panels.length) node.active = Math.max(0, node.panels.length - 1);
      return true;
    }
    for (let k = 0; k < node.kids.length; k++) {
      const kid = node.kids[k];
      if (!walk(kid)) continue;
      if (kid.t === 'tabs' && !kid.panels.length) {
        node.kids.splice(k, 1);
        node.sizes.splice(k, 1);
      }
      if (kid.t === 'split' && kid.kids.length === 1) node.kids[k] = kid.kids[0];
      return true;
    }
    return false;
  };
  const done = walk(ws.root);
  if (ws.root.t === 'split' && ws.root.kids.length === 1) ws.root = ws.root.kids[0];
  ws.floats = (ws.floats || []).filter((f) => f.panel !== id);
  return done;
}
// The market after (dir 1) or before (dir -1) the current one among the
// favourites, or among all markets without favourites; wraps around.
export function cycleMarket(list, current, dir, isFav) {
  const favs = list.filter(isFav);
  const ring = favs.length ? favs : list;
  if (!ring.length) return null;
  const i = ring.findIndex((v) => v.sym === current);
  // From outside the ring, next is its first entry and previous its last.
  const at = i < 0 ? (dir > 0 ? -1 : 0) : i;
  return ring[(at + dir + ring.length) % ring.length].sym;
}
// The workspace list with `id` moved before (or after) `target`.
export function moveWorkspace(list, id, target, after) {
  const from = list.findIndex((w) => w.id === id);
  if (from < 0 || id === target || !list.some((w) => w.id === target)) return list;
  const rest = list.filter((w) => w.id !== id);
  const at = rest.findIndex((w) => w.id === target) + (after ? 1 : 0);
  return [...rest.slice(0, at), list[from], ...rest.slice(at)];
}
export const groupOf = (ws, id) => groupsOf(ws.root).find((g) => g.panels.includes(id)) || null;

export function deviceClass(win) {
  try {
    const d = new URLSearchParams(win.location.search).get('device');
    if (['desk', 'tab-l', 'tab-p', 'phone', 'phone-land'].includes(d)) return d;
  } catch {
    /* the width decides */
  }
  return 'desk';
}

export function createDesk(session, win = window) {
  const doc = win.document;
  const OXg = () => win.OX || null;
  const authed = () => {
    try {
      return !!(win.VLT_HTTP && win.VLT_HTTP.session && win.VLT_HTTP.session.isAuthed);
    } catch {
      return false;
    }
  };
  const device = signal(deviceClass(win));
  const desk = () => device.value === 'desk';
  const page = signal(null);
  const sheet = signal(null);
  const flyout = signal(null);
  const menu = signal(null);
  const palette = signal({ open: false, q: '', sel: 0 });
  const focused = signal(null);
  const rev = signal(0);
  // The stores' settings record, the one the order check reads too.
  const S = session.stores || settingsStores();
  const settings = S.settings;
  // The stores' toasts, drawn by the terminal's overlays over every view.
  const { toasts, toast } = S;
  const bump = () => (rev.value = rev.value + 1);
  const updateSettings = (patch) => S.updateSettings(patch);
  // Whoever changed the record (this view, another window), the keys follow.
  const stopKeymap = settings.subscribe((v) => SC.setKeymap(v.keymap));

  const wsStore = createWorkspaceStore(device, {
    acctMode: () => {
      try {
        return win.VLT_ACCTSTORE.state().mode;
      } catch {
        return 'off';
      }
    },
    authed,
  });
  const current = () => currentWorkspace(wsStore.store.value);
  const saveWs = () => wsStore.save();
  const activate = (id) => {
    const s = wsStore.store.value;
    if (!s.list.some((w) => w.id === id)) return;
    wsStore.save({ ...s, active: id, list: s.list.map((w) => (w.id === id && w.closed ? { ...w, closed: false } : w)) });
  };

  // ---- market selection ----
  const markets = () => {
    const O = OXg();
    return O && Array.isArray(O.list) ? O.list : [];
  };
  const activeSym = () => {
    const O = OXg();
    return (O && O.activeSym) || (markets()[0] && markets()[0].sym) || '';
  };
  // The active market's live book and trades are asked for while it is active.
  let wanted = null;
  const want = (sym) => {
    const O = OXg();
    if (!O || typeof O.want !== 'function' || wanted === sym) return;
    try {
      if (wanted) O.want(wanted, false);
      O.want(sym);
      wanted = sym;
    } catch (e) {
      console.error(e);
    }
  };
  const setActive = (sym) => {
    const O = OXg();
    if (!O || !O.sym || !O.sym[sym]) return;
    O.activeSym = sym;
    want(sym);
    if (typeof O.emit === 'function') O.emit('activeSym', sym);
    try {
      win.localStorage.setItem('vlt.last.futures', O.sym[sym].rid);
      if (win.QO && typeof win.QO.setActiveMarket === 'function') win.QO.setActiveMarket(O.sym[sym].rid);
    } catch {
      /* the choice holds for this page */
    }
    bump();
  };

  // ---- sheets and confirmations ----
  const openSheet = (s) => (sheet.value = { ...s, openedAt: Date.now(), opener: doc.activeElement });
  // A click on the scrim that closes a sheet, made over a top-bar button,
  // also presses that button once the scrim is gone (not the sheet's own
  // opener, not a disabled one): one click closes and presses.
  let scrimClick = null;
  doc.addEventListener(
    'click',
    (e) => {
      const t = e.target;
      if (t && t.classList && t.classList.contains('sheet-scrim') && t === e.target) scrimClick = { x: e.clientX, y: e.clientY, at: Date.now() };
    },
    true,
  );
  const passOn = (s) => {
    const c = scrimClick;
    scrimClick = null;
    if (!c || Date.now() - c.at > 500) return;
    win.requestAnimationFrame(() => {
      const under = doc.elementFromPoint(c.x, c.y);
      const btn = under && under.closest && under.closest('.desk-top button');
      if (btn && !btn.disabled && btn !== (s && s.opener)) btn.click();
    });
  };
  const closeSheet = () => {
    const s = sheet.value;
    sheet.value = null;
    if (s && typeof s.onClose === 'function') s.onClose();
    passOn(s);
  };
  const confirm = (kind, title, subtitle, body, okLabel) =>
    new Promise((resolve) => {
      let done = false;
      const finish = (v) => {
        if (done) return;
        done = true;
        resolve(v);
      };
      openSheet({
        kind,
        title,
        subtitle,
        body: () => confirmBody(kind, body),
        onClose: () => finish(false),
        actions: () => html`<button type="button" class="btn ghost" data-testid="sheet-cancel" @click=${() => closeSheet()}>${tr('desk.cancel', 'Cancel')}</button>
          <button type="button" class="btn primary" data-testid="sheet-ok" @click=${() => {
            sheet.value = null;
            finish(true);
          }}>${okLabel || tr('desk.ok', 'OK')}</button>`,
      });
    });
  const sideWord = (side) => (side > 0 ? tr('desk.buy', 'BUY') : tr('desk.sell', 'SELL'));
  const sizeText = (v, size) => {
    const O = OXg();
    return v && O && typeof O.sizeTxt === 'function' ? O.sizeTxt(v, size) : String(size);
  };
  const priceText = (v, p) => {
    const O = OXg();
    return O && typeof O.price === 'function' ? O.price(p, v && v.d) : String(p);
  };
  function confirmBody(kind, body) {
    if (!body) return nothing;
    if (kind === 'modify') {
      const { order: o, view: v, from, to, note } = body;
      return html`<dl class="kv" data-testid="move-summary">
          <dt>${tr('desk.move.market', 'Market')}</dt><dd>${o.sym}</dd>
          <dt>${sideWord(o.side)}</dt><dd>${o.kind} · ${sizeText(v, o.size)}</dd>
          <dt>${tr('desk.move.from', 'From')}</dt><dd class="num">${priceText(v, from)}</dd>
          <dt>${tr('desk.move.to', 'To')}</dt><dd class="num" data-testid="move-to">${priceText(v, to)}</dd>
        </dl>
        <p class="note">${note}</p>`;
    }
    if (kind === 'place') {
      const { intent: i, view: v } = body;
      return html`<dl class="kv" data-testid="order-summary">
        <dt>${tr('desk.move.market', 'Market')}</dt><dd>${i.sym}</dd>
        <dt>${sideWord(i.side)}</dt><dd>${i.type === 'market' ? tr('desk.order.atMarket', 'at market') : priceText(v, i.price)}</dd>
        <dt>${tr('desk.order.size', 'Size')}</dt><dd class="num">${sizeText(v, i.size)}</dd>
      </dl>`;
    }
    if (typeof body === 'function') return body();
    return body;
  }
  const entry = createOrderEntry({ get OX() { return OXg(); }, confirm, toast });

  // ---- the palette ----
  const setPalette = (patch) => (palette.value = { ...palette.value, ...patch });
  const openPalette = () => {
    if (palette.value.open) return;
    setPalette({ open: true, q: '', sel: 0 });
    win.setTimeout(() => {
      const input = doc.querySelector('.cmdk-pal input');
      if (input) input.focus();
    }, 30);
  };
  const closePalette = () => (palette.value = { open: false, q: '', sel: 0 });
  const togglePalette = () => (palette.value.open ? closePalette() : openPalette());

  const commands = () => {
    const pageCmd = (id, label, pg) => ({ id, label, go: () => openPage(pg) });
    const list = [
      { id: 'onetap', label: tr('desk.cmd.oneTap', 'Toggle 1-tap trading'), go: () => toggleOneTap() },
      { id: 'closeAll', label: tr('desk.cmd.closeAll', 'Close all positions'), go: () => closeAllPositions() },
      pageCmd('wallet', tr('desk.cmd.wallet', 'Open Wallet (balances · deposit · withdraw)'), 'wallet'),
      pageCmd('transfer', tr('desk.cmd.transfer', 'Open Transfer'), 'transfer'),
      pageCmd('profile', tr('desk.cmd.profile', 'Open Profile'), 'profile'),
      pageCmd('security', tr('desk.cmd.security', 'Open Security (2FA · password · passkeys)'), 'security'),
      pageCmd('kyc', tr('desk.cmd.kyc', 'Open Verification (KYC)'), 'kyc'),
      pageCmd('apikeys', tr('desk.cmd.apikeys', 'Open API keys'), 'apikeys'),
      pageCmd('tools', tr('desk.cmd.tools', 'Open Tools'), 'tools'),
      pageCmd('settings', tr('desk.cmd.settings', 'Open Settings'), 'settings'),
      { id: 'shortcuts', label: tr('desk.cmd.shortcuts', 'Keyboard shortcuts'), go: () => openShortcutSheet() },
      { id: 'explain', label: tr('desk.cmd.explain', 'Explain this chart (Qiro)'), go: () => askQiro('M15') },
    ];
    for (const w of wsStore.store.value.list) list.push({ id: 'ws:' + w.id, label: tr('desk.cmd.goToWorkspace', 'Go to workspace: {0}', [workspaceName(w)]), go: () => activate(w.id) });
    if (authed() && win.VLT_AUTH && typeof win.VLT_AUTH.logout === 'function') {
      list.push({ id: 'signOut', label: tr('desk.cmd.signOut', 'Sign out'), go: () => win.VLT_AUTH.logout(null, () => toast(tr('desk.signOutFailed', 'Sign-out failed. Try again.'), 'down')) });
    }
    return list;
  };
  const rows = () => paletteRows(palette.value.q, markets(), commands());
  const runRow = (row) => {
    closePalette();
    if (!row) return;
    if (row.type === 'market') setActive(row.market.sym);
    else row.go();
  };

  // ---- pages, flyouts ----
  const openPage = (pg) => {
    batch(() => {
      flyout.value = null;
      page.value = pg;
    });
  };
  const togglePage = (pg) => (page.value === pg ? (page.value = null) : openPage(pg));
  const toggleFlyout = (f) => (flyout.value = flyout.value === f ? null : f);

  // ---- trading ----
  const sending = (sym) => {
    const O = OXg();
    return !!(O && O.sending && O.sending[sym]);
  };
  const rememberedSize = (sym) => {
    const O = OXg();
    const v = O && O.sym ? O.sym[sym] : null;
    if (!v) return 0;
    try {
      const s = Number(win.localStorage.getItem('vlt.pro.size.' + v.rid));
      if (s > 0) return s;
    } catch {
      /* falls back to the minimum */
    }
    return v.min || 0;
  };
  const trade = (side) => {
    if (!authed()) return session.route.set('login');
    const sym = activeSym();
    if (!sym || sending(sym) || sheet.value) return;
    entry.send({ sym, side, size: rememberedSize(sym), type: 'market' });
  };
  const toggleOneTap = async () => {
    if (settings.value.oneClick) return updateSettings({ oneClick: false });
    const ok = await confirm('onetap', tr('desk.oneTap.title', 'Turn 1-tap trading on?'), tr('desk.oneTap.sub', 'Every BUY / SELL tap sends the order at once, without the check box.'), () => html`<p class="note">${tr('desk.oneTap.note', 'A wrong tap is a real order. You can turn it off any time (ticket chip or Settings).')}</p>`);
    if (ok) updateSettings({ oneClick: true });
  };
  const closeAllPositions = async () => {
    const O = OXg();
    const T = O && O.Trade;
    if (!T || !(T.positions || []).length) return toast(tr('desk.noPositions', 'No open positions'));
    const ok = await confirm('closeall', tr('desk.closeAll.title', 'Close all positions'), tr('desk.closeAll.sub', 'Every open position is closed at market.'));
    if (!ok) return;
    for (const p of [...T.positions]) await T.close(p.id).catch(() => null);
  };
  const askQiro = (tf) => {
    const q = win.VLT_QIRO || win.__vltProQiro;
    if (q && typeof q.open === 'function') q.open({ kind: 'chart', symbol: activeSym(), timeframe: tf || 'M15' });
    else toast(tr('desk.qiroSoon', 'Qiro is not available here yet'));
  };

  // The active account's live figures from the account data, or null until
  // its balance is known.
  function liveAccount() {
    const O = OXg();
    const wb = (win.QO && win.QO.walletBreakdown) || {};
    const bal = Number(wb.futures);
    if (!authed() || !Number.isFinite(bal) || wb.futures == null) return null;
    const upnl = ((O && O.Trade && O.Trade.positions) || []).reduce((s, p) => s + (Number(p.pnl) || 0), 0);
    const equity = bal + upnl;
    const margin = Number(wb.usedMargin) || 0;
    const free = Number.isFinite(Number(wb.availableToOpen)) && wb.availableToOpen != null ? Number(wb.availableToOpen) : equity - margin;
    return { balance: bal, upnl, equity, margin, free };
  }
  const modeLabel = (m) =>
    ({ netting: tr('desk.mode.netting', 'One-way'), hedge: tr('desk.mode.hedge', 'Two-way'), multi: tr('desk.mode.multi', 'Multi-position') })[m] || '';

  // ---- panels ----
  // Every change of the layout goes through the docking engine: one
  // transaction each, validated, undoable, saved per workspace.
  const workEl = () => doc.querySelector('.desk-work .workarea');
  const dock = createDock({
    current,
    byId: (id) => wsStore.store.value.list.find((w) => w.id === id) || null,
    save: saveWs,
    redraw: bump,
    toast: (t) => toast(t.text, t.tone, t.action ? { label: t.action.label, go: t.action.on } : undefined, t.ms),
    confirm: (a) => confirm('dock', a.title, '', () => html`<p class="note">${a.body}</p>`, a.ok),
    area: () => {
      const r = workEl() ? workEl().getBoundingClientRect() : null;
      return r && r.width > 0 ? { w: r.width, h: r.height } : { w: Math.max(320, win.innerWidth - 64), h: Math.max(240, win.innerHeight - 90) };
    },
    device: () => device.value,
    rectOf: (panel) => {
      const ws = current();
      const g = ws && groupOf(ws, panel);
      const a = workEl();
      const el = g && a ? a.querySelector(`.tgroup[data-gid="${CSS.escape(g.id)}"]`) : null;
      if (!el) return null;
      const r = el.getBoundingClientRect();
      const o = a.getBoundingClientRect();
      return { x: r.left - o.left, y: r.top - o.top, w: r.width, h: r.height };
    },
  });
  const addPanel = (id) => {
    const ws = current();
    if (!ws) return;
    if (panelsOf(ws).includes(id)) return focusPanel(id);
    const g = (focused.value && groupOf(ws, focused.value)) || groupsOf(ws.root)[0];
    if (g && dock.addToGroup(g.id, id)) focused.value = id;
  };
  const addPanelTo = (id, group) => {
    if (dock.addToGroup(group.id, id)) focused.value = id;
  };
  const focusPanel = (id) => {
    const ws = current();
    if (!ws) return;
    const g = groupOf(ws, id);
    if (g) {
      const i = g.panels.indexOf(id);
      if (g.active !== i) {
        g.active = i;
        saveWs();
      }
    } else if (dock.isFloating(id)) dock.bringToFront(id);
    else return;
    focused.value = id;
    win.requestAnimationFrame(() => {
      const el = doc.querySelector(`.workarea [data-panel-body="${CSS.escape(id)}"]`);
      const box = el && el.closest('.tgroup,.floatwin');
      if (!box) return;
      box.classList.add('flashfocus');
      box.scrollIntoView && box.scrollIntoView({ block: 'nearest' });
      win.setTimeout(() => box.classList.remove('flashfocus'), 900);
    });
  };
  const closePanel = (id) => {
    if (focused.value === id) focused.value = null;
    return dock.closePanel(id);
  };
  const movePanelTo = (id, group) => {
    const ws = current();
    if (!ws || group.panels.includes(id)) return;
    if (dock.addToGroup(group.id, id)) focused.value = id;
  };
  const addItems = (group) => {
    const ws = current();
    const open = new Set(ws ? panelsOf(ws) : []);
    const items = [];
    const already = [];
    for (const [kind, name] of CATALOGUE) {
      const O = OXg();
      if (kind === 'alerts' && !(O && O.alerts && O.alerts.avail) && !open.has('alerts')) {
        items.push({ label: name() + ' · ' + tr('desk.comingSoon', 'coming soon'), go: () => toast(tr('desk.alertsSoon', 'Price alerts are coming soon')) });
        continue;
      }
      if (open.has(kind) && kind !== 'chart' && kind !== 'multichart') {
        const here = !!group && group.panels.includes(kind);
        already.push({ label: name() + ' · ' + (here ? tr('desk.openHere', 'open here') : tr('desk.openGoTo', 'open · go to it')), go: () => focusPanel(kind) });
        if (group && !here) already.push({ label: tr('desk.moveHere', 'Move {0} here', [name()]), go: () => movePanelTo(kind, group) });
        continue;
      }
      const id = kind === 'chart' ? 'chart@' + activeSym().replace(/[^\w-]/g, '') + '~' + Date.now().toString(36) : kind === 'multichart' && group ? 'multichart@2x2' : kind;
      items.push({ add: true, name: name(), label: group ? tr('desk.addTab', 'Add tab: {0}', [name()]) : tr('desk.addPanel', 'Add panel: {0}', [name()]), go: () => (group ? addPanelTo(id, group) : addPanel(id)) });
    }
    if (already.length) items.push({ head: tr('desk.alreadyOpen', 'Already open in this workspace') }, ...already);
    return items;
  };
  const panelMenu = (id, e) => {
    e.preventDefault();
    const items = [{ head: panelTitle(id) }];
    if (EXPORT_KINDS[bodyKind(id)]) items.push({ label: tr('desk.export', 'Export…'), go: () => toast(tr('desk.exportSoon', 'Export is not available here yet')) });
    items.push('-', ...addItems(groupOf(current(), id)), '-', { label: tr('desk.closePanel', 'Close panel'), kbd: SC.fmtCombo(SC.binding('closePanel')), go: () => closePanel(id) });
    menu.value = { x: e.clientX, y: e.clientY, items };
  };

  // The hooks the docking engine calls by name (`setPanelKit`).
  // A panel's body element lasts while the panel stays open, so a change of
  // the layout moves it with its mounted content instead of mounting afresh.
  const bodies = new Map();
  const bodyOf = (panel) => {
    const key = ((current() || {}).id || '') + ':' + panel;
    let el = bodies.get(key);
    if (!el) {
      el = doc.createElement('div');
      el.className = 'panel-host';
      el.dataset.panelBody = panel;
      el.dataset.panel = panel;
      bodies.set(key, el);
    }
    return el;
  };
  const groupArg = (g) => (g && typeof g === 'object' ? g : groupById((current() || {}).root, g));
  const panelKit = {
    addList: (group) => addItems(groupArg(group)).filter((it) => it.add).map((it) => ({ label: String(it.label).replace(/^[^:：]*[:：]\s*/, ''), go: it.go })),
    // From the group's "Add a tab" button (with its click) the menu opens.
    addItems: (group, e) => {
      const items = addItems(groupArg(group));
      if (e && e.currentTarget) {
        const r = e.currentTarget.getBoundingClientRect();
        menu.value = { x: r.left, y: r.bottom + 4, items };
      }
      return items;
    },
    // Chart tabs name their market and timeframe (from the chart module).
    title: (panel) => panelTitle(panel, hook('chartTitle')),
    titleView: (panel) => (bodyKind(panel) === 'chart' && hook('chartTitleView') ? hook('chartTitleView')(panel) : null),
    tip: (panel) => (bodyKind(panel) === 'chart' && hook('chartTip') ? hook('chartTip')(panel) : ''),
    cls: (panel) => 'k-' + bodyKind(panel) + (panel != null && panel === focused.value ? ' focus' : ''),
    focus: (panel) => {
      focused.value = panel;
    },
    contextMenu: (x, y, items) => (menu.value = { x, y, items }),
    onDuplicate: () => {},
    body: (panel) => bodyOf(panel),
    headExtra: () => null,
    menu: (panel, group, e) => panelMenu(panel, e),
    duplicate: (panel, inUse) => duplicateId(panel, inUse),
    onRelayout: () => win.setTimeout(() => win.dispatchEvent(new win.Event('resize')), 30),
  };

  // Built-in bodies: the account panel and the chart.
  if (!panelMount('account')) registerPanel('account', (host) => accountPanel(host));
  function accountPanel(host) {
    const draw = () => litRender(accountBody(), host);
    draw();
    return { update: draw, destroy: () => litRender(nothing, host) };
  }
  function accountBody() {
    if (!authed()) {
      return html`<div class="acct-panel" data-testid="acct-panel"><p>${tr('desk.acct.signedOut', 'Sign in to see your account.')}</p>
        <button type="button" class="btn primary" @click=${() => session.route.set('login')}>${tr('desk.signIn', 'Sign in')}</button></div>`;
    }
    const O = OXg();
    const T = O && O.Trade;
    const accts = (T && T.accounts) || [];
    const live = liveAccount();
    const money = (v) => (v == null ? '—' : O && O.money ? O.money(v, false) : String(v));
    const mode = T && typeof T.modeOf === 'function' ? modeLabel(T.modeOf()) : '';
    const level = live && live.margin > 0 ? Math.round((live.equity / live.margin) * 100) + ' %' : live && (T.positions || []).length ? tr('desk.acct.calculating', 'Calculating') : tr('desk.noPositions', 'No open positions');
    const used = live && live.equity > 0 ? Math.max(0, Math.min(100, (live.margin / live.equity) * 100)) : 0;
    return html`<div class="acct-panel" data-testid="acct-panel">
      ${accts.map((a) => {
        const active = a.id === T.active;
        const eq = active && live ? live.equity : a.equity;
        return html`<div class=${'acct-row' + (active ? ' on' : '')} role="button" tabindex="0" data-acct=${a.id} @click=${() => !active && T.setActive && T.setActive(a.id)}>
          <span class="name">${a.name || tr('desk.acct.main', 'Main')}</span><small>${active ? mode : ''}</small>
          <b class="num">${eq == null ? tr('desk.acct.loading', 'Loading') : money(eq)}</b>
        </div>`;
      })}
      ${live
        ? html`<dl class="kv acct-kv">
              <dt>${tr('desk.acct.free', 'Free')}</dt><dd class="num">${money(live.free)}</dd>
              <dt>${tr('desk.acct.marginUsed', 'Margin used')}</dt><dd class="num">${Math.round(used)} %</dd>
              <dt>${tr('desk.acct.marginLevel', 'Margin level')}</dt><dd class="num">${level}</dd>
            </dl>
            <div class="mbar"><i style=${'width:' + Math.max(2, used) + '%'}></i></div>`
        : nothing}
      <div class="acct-actions">
        <button type="button" class="btn ghost sm" @click=${() => openPage('transfer')}>${tr('desk.page.transfer', 'Transfer')}</button>
        <button type="button" class="btn ghost sm" @click=${() => openPage('accounts')}>${tr('desk.page.accounts', 'Accounts')}</button>
      </div>
    </div>`;
  }
  // The quick ticket of the active market.
  if (!panelMount('quick')) registerPanel('quick', (host) => {
    const draw = () => litRender(quickBody(), host);
    draw();
    return { update: draw, destroy: () => litRender(nothing, host) };
  });
  const setSize = (v, size) => {
    try {
      win.localStorage.setItem('vlt.pro.size.' + v.rid, String(size));
    } catch {
      /* the size holds until the next draw */
    }
    bump();
  };
  function quickBody() {
    const O = OXg();
    const T = O && O.Trade;
    const sym = activeSym();
    const v = O && O.sym ? O.sym[sym] : null;
    if (!v || !T) return html`<div class="panel-placeholder">${tr('desk.panel.quick', 'Quick ticket')}</div>`;
    const size = rememberedSize(sym);
    const round = (x) => (typeof O.roundSize === 'function' ? O.roundSize(v, x) : x);
    const step = (dir) => setSize(v, Math.max(v.min || 0, round(size + dir * v.step)));
    const pref = typeof T.pref === 'function' ? T.pref(sym) : { lev: null, mode: 'cross' };
    const busy = sending(sym);
    const oneTap = authed() && S.oneTapActive.value === true;
    const px = (p) => (p == null ? '—' : priceText(v, p));
    const send = (side) => {
      if (!authed()) return session.route.set('login');
      if (busy) return;
      entry.send({ sym, side, size, type: 'market' });
    };
    const netting = typeof T.modeOf === 'function' && T.modeOf() === 'netting';
    const hasPos = (T.positions || []).some((p) => p.sym === sym);
    const lev = () => {
      const open = hook('openLeverage');
      if (open) open(sym);
    };
    const quick = Array.isArray(T.quickSizes) ? T.quickSizes : typeof T.quickSizes === 'function' ? T.quickSizes(v) || [] : [];
    return html`<div class="quick-ticket" data-testid="quick-ticket">
      <div class="qt-row">
        <button type="button" class="step" aria-label="−" @click=${() => step(-1)}>−</button>
        <span class="qt-size num" data-testid="quick-size">${O.fmt ? O.fmt(size, v.sizeDec) : size}</span><small>${v.unit || ''}</small>
        <button type="button" class="step" aria-label="+" @click=${() => step(1)}>+</button>
        <span class="grow"></span>
        <button type="button" class="chip" @click=${lev}>${O.modeLabel ? O.modeLabel(pref.mode || 'cross') : pref.mode}</button>
        <button type="button" class="chip" @click=${lev}>${pref.lev != null ? pref.lev + '×' : '—'}</button>
        <button type="button" class=${'chip' + (oneTap ? ' on' : '')} @click=${() => toggleOneTap()}>${tr('desk.quick.oneTap', '1-tap {0}', [oneTap ? tr('desk.quick.on', 'ON') : tr('desk.quick.off', 'off')])}</button>
      </div>
      ${quick.length ? html`<div class="qt-row qt-sizes">${quick.map((q) => html`<button type="button" class="chip" @click=${() => setSize(v, round(q))}>${O.fmt ? O.fmt(q, v.sizeDec) : q}</button>`)}</div>` : nothing}
      <div class="qt-row qt-go">
        <button type="button" class="btn buy" data-testid="quick-buy" ?disabled=${busy} title=${busy ? tr('desk.quick.working', 'Working…') : nothing} @click=${() => send(1)}><b>${tr('desk.buy', 'BUY')}</b><span class="num">${px(O.ask ? O.ask(v) : null)}</span></button>
        <button type="button" class="btn sell" data-testid="quick-sell" ?disabled=${busy} title=${busy ? tr('desk.quick.working', 'Working…') : nothing} @click=${() => send(-1)}><b>${tr('desk.sell', 'SELL')}</b><span class="num">${px(O.bid ? O.bid(v) : null)}</span></button>
      </div>
      <div class="qt-row">
        <button type="button" class="btn ghost sm" ?disabled=${!hasPos} @click=${() => flatten(sym)}>${tr('desk.quick.flatten', 'Flatten {0}', [sym])}</button>
        ${netting && hasPos ? html`<button type="button" class="btn ghost sm" @click=${() => reversePos(sym)}>${tr('desk.quick.reverse', 'Reverse')}</button>` : nothing}
        <button type="button" class="btn ghost sm" @click=${() => cancelAllOf(sym)}>${tr('desk.quick.cancelAll', 'Cancel all')}</button>
      </div>
      <p class="note">${oneTap ? tr('desk.quick.noConfirm', '1-tap ON: no confirm') : tr('desk.quick.confirmEach', 'Confirm box before each order')}${O.feeTier ? ' · ' + String(typeof O.feeTier === 'function' ? O.feeTier(v) || '' : O.feeTier) : ''}</p>
    </div>`;
  }
  const flatten = async (sym) => {
    const O = OXg();
    const T = O && O.Trade;
    const list = ((T && T.positions) || []).filter((p) => p.sym === sym);
    if (!list.length) return;
    const ok = await confirm('closeall', tr('desk.quick.flatten', 'Flatten {0}', [sym]), tr('desk.closeAll.sub', 'Every open position is closed at market.'));
    if (ok) for (const p of list) await Promise.resolve(T.close(p.id)).catch(() => null);
  };
  const reversePos = async (sym) => {
    const O = OXg();
    const T = O && O.Trade;
    const p = ((T && T.positions) || []).find((x) => x.sym === sym);
    if (!p) return;
    const ok = await confirm('reverse', tr('desk.quick.reverse', 'Reverse'), sym);
    if (ok) await Promise.resolve(T.reverse(p.id)).catch(() => null);
  };
  const cancelAllOf = async (sym) => {
    const O = OXg();
    const T = O && O.Trade;
    if (!T || !((T.orders || []).some((o) => o.sym === sym))) return toast(tr('desk.quick.noOrders', 'No pending orders for {0}', [sym]));
    const ok = await confirm('cancel', tr('desk.quick.cancelAll', 'Cancel all'), sym);
    if (ok) await Promise.resolve(T.cancelAll(sym)).catch(() => null);
  };

  if (!panelMount('chart')) registerPanel('chart', (host, ctx) => chartPanel(host, ctx));
  // A chart cell of the active market; until the facade has one, the cell
  // shows its title and mounts the chart at a later redraw.
  function chartPanel(host, ctx) {
    let destroy = null;
    const box = doc.createElement('div');
    box.className = 'panel-placeholder';
    const tryMount = (c) => {
      if (destroy) return;
      const C = win.VLT_CHART;
      const O = OXg();
      const v = O && O.sym ? O.sym[activeSym()] : null;
      const m = v && win.QO && typeof win.QO.byId === 'function' ? win.QO.byId(v.rid) : null;
      if (!C || typeof C.mountPro !== 'function' || !m) {
        box.textContent = c.title();
        if (!box.isConnected) host.appendChild(box);
        return;
      }
      box.remove();
      destroy = mountChart(host, m, c);
    };
    tryMount(ctx);
    return {
      update: (c) => {
        tryMount(c);
        if (host.__chart && host.__chart.follow) host.__chart.follow(activeSym());
      },
      destroy: () => {
        box.remove();
        if (destroy) destroy();
      },
    };
  }
  function mountChart(host, m, ctx) {
    const C = win.VLT_CHART;
    const RES = { M1: '1', M5: '5', M15: '15', M30: '30', H1: '60', H4: '240', D1: '1D', W1: '1W' };
    const tf = RES[ctx.arg] ? ctx.arg : 'M15';
    const O = OXg();
    // The facade's chart panel draws the trading lines (positions, stops and
    // targets, orders) and the one-click strip over the same chart.
    if (O && typeof O.TVChart === 'function') {
      const panel = new O.TVChart(host, { sym: activeSym(), tf });
      host.dataset.chartHost = '1';
      let drawing = false;
      host.__chart = {
        panel,
        get handle() {
          return panel.api;
        },
        setTf: (code) => panel.set({ tf: RES[code] ? code : 'M15' }),
        toggleDraw: () => {
          drawing = !drawing;
          if (panel.api) panel.api.selectTool(drawing ? 'trend_line' : 'cursor');
          return drawing;
        },
        follow: (sym) => {
          if (sym && panel.sym !== sym) panel.set({ sym });
        },
      };
      return () => {
        delete host.__chart;
        panel.destroy();
      };
    }
    const h = C.mountPro(host, m, { interval: RES[tf] });
    host.dataset.chartHost = '1';
    // The chart keys (timeframes, drawing mode) reach the cell through these.
    let drawing = false;
    host.__chart = {
      handle: h,
      setTf: (code) => h && h.setResolution(RES[code] || '15'),
      toggleDraw: () => {
        drawing = !drawing;
        if (h) h.selectTool(drawing ? 'trend_line' : 'cursor');
        return drawing;
      },
    };
    return () => {
      delete host.__chart;
      if (h && typeof h.destroy === 'function') h.destroy();
    };
  }
  const panelHost = createPanelHost({ workspace: () => (current() || {}).id || '', title: (id) => panelTitle(id) });
  onRegister(() => bump());

  // ---- actions by id ----
  const chartCells = () => [...doc.querySelectorAll('[data-panel-body][data-mounted=chart]')];
  SC.setActions({
    search: togglePalette,
    search2: togglePalette,
    help: () => openShortcutSheet(),
    escape: () => {
      if (sheet.value) closeSheet();
      if (menu.value) menu.value = null;
      closePalette();
    },
    saveLayout: () => {
      saveWs();
      toast(tr('desk.layoutSaved', 'Layout saved'), 'up');
    },
    closePanel: () => {
      const id = focused.value;
      const ws = current();
      if (id && ws && panelsOf(ws).includes(id)) return closePanel(id);
      toast(tr('desk.clickPanelFirst', 'Click a panel first, then {0} closes it', [SC.fmtCombo(SC.binding('closePanel'))]));
    },
    newOrder: () => {
      addPanel('ticket');
      win.setTimeout(() => {
        const input = doc.querySelector('[data-panel="ticket"] input');
        if (input) input.focus();
      }, 30);
      toast(tr('desk.newOrderToast', 'New order (F9): the ticket'));
    },
    buy: () => trade(1),
    sell: () => trade(-1),
    closeSel: () => selectedPosition('close'),
    reverseSel: () => selectedPosition('rev'),
    leverage: () => {
      const open = hook('openLeverage');
      if (open) open(activeSym());
    },
    draw: () => {
      const cell = focusedChart() || chartCells()[0];
      if (cell && cell.__chart) cell.__chart.toggleDraw();
    },
    fullscreen: () => {
      const cell = focusedChart() || chartCells()[0];
      const el = cell ? cell.parentElement : doc.documentElement;
      if (el && el.requestFullscreen) el.requestFullscreen().catch(() => {});
    },
    prevMarket: () => stepMarket(-1),
    nextMarket: () => stepMarket(1),
    cellPrev: () => {},
    cellNext: () => {},
    ...Object.fromEntries(SC.TF_CODES.map((tf, i) => ['tf' + (i + 1), () => setTimeframe(tf)])),
    ...Object.fromEntries([1, 2, 3, 4, 5, 6, 7, 8, 9].map((n) => ['ws' + n, () => {
      const w = openWorkspaces(wsStore.store.value)[n - 1];
      if (!w) return;
      flyout.value = null;
      activate(w.id);
    }])),
  });
  const selectedPosition = (kind) => {
    const pick = hook('selectedPosition');
    const sel = pick ? pick() : null;
    const O = OXg();
    if (!sel || !O || !O.ui || !O.ui.posAction) return;
    O.ui.posAction(kind, sel);
  };
  const stepMarket = (dir) => {
    const O = OXg();
    const next = cycleMarket(markets(), activeSym(), dir, (v) => !!(O && typeof O.isFav === 'function' && O.isFav(v)));
    if (next) setActive(next);
  };
  const setTimeframe = (tf) => {
    const cell = focusedChart() || chartCells()[0];
    if (cell && cell.__chart) cell.__chart.setTf(tf);
  };
  const focusedChart = () => {
    const id = focused.value;
    return id ? chartCells().find((c) => c.dataset.panelBody === id) || null : null;
  };

  // ---- shortcut sheet ----
  const capture = signal(null);
  const openShortcutSheet = () => {
    capture.value = null;
    openSheet({ kind: 'shortcuts', title: tr('desk.cmd.shortcuts', 'Keyboard shortcuts'), wide: true, body: shortcutBody, actions: shortcutActions, onClose: () => (capture.value = null) });
  };
  const shortcutActions = () => html`<button type="button" class="btn ghost" @click=${() => updateSettings({ keymap: {} })}>${tr('desk.sc.reset', 'Reset to defaults')}</button>
    <button type="button" class="btn primary" @click=${() => closeSheet()}>${tr('desk.sc.done', 'Done')}</button>`;
  function onCaptureKey(e) {
    const id = capture.value && capture.value.id;
    if (!id) return;
    e.preventDefault();
    e.stopPropagation();
    if (/^(Shift|Control|Alt|Meta|OS)(Left|Right)?$/.test(e.code) || ['Shift', 'Control', 'Alt', 'Meta'].includes(e.key)) return;
    if (e.code === 'Escape') {
      capture.value = null;
      return;
    }
    const c = SC.comboOf(e);
    const why = SC.refusal(id, c);
    if (why) {
      capture.value = { id, why };
      return;
    }
    updateSettings({ keymap: { ...(settings.value.keymap || {}), [id]: c } });
    capture.value = null;
  }
  function shortcutBody() {
    const pairs = SC.conflicts();
    const groups = [...new Set(SC.SHORTCUTS.map((a) => a.group))];
    const cap = capture.value;
    return html`<div class="sc-sheet" tabindex="-1" @keydown=${onCaptureKey} data-testid="shortcut-sheet">
      <p class="sub">${tr('desk.sc.subtitle', '{0} · never a browser-reserved combo · click a key to change it', [SC.isMac() ? 'Mac' : tr('desk.sc.winLinux', 'Windows / Linux')])}</p>
      ${pairs.length ? html`<p class="warn">${tr('desk.sc.conflicts', 'Conflicts:')} ${pairs.map(([a, b]) => SC.labelOf(a) + ' = ' + SC.labelOf(b)).join(' · ')}</p>` : nothing}
      ${cap && cap.why ? html`<p class="warn" data-testid="capture-why">${cap.why}</p>` : nothing}
      ${groups.map(
        (g) => html`<section><h4>${SC.groupLabel(g)}</h4>
          ${SC.SHORTCUTS.filter((a) => a.group === g).map((a) => {
            const b = SC.binding(a.id);
            const why = b ? SC.reserved(b) : null;
            const on = cap && cap.id === a.id;
            return html`<div class="sc-row"><span>${SC.labelOf(a)}</span>
              <button type="button" class=${'kbd' + (why ? ' reserved' : '') + (on ? ' capturing' : '')} data-action=${a.id}
                title=${why || tr('desk.sc.clickThenPress', 'Click, then press the new keys · Esc cancels')}
                @click=${(e) => {
                  capture.value = { id: a.id };
                  e.currentTarget.closest('.sc-sheet').focus();
                }}>${on ? tr('desk.sc.pressKeys', 'press keys…') : SC.fmtCombo(b)}</button></div>`;
          })}</section>`,
      )}
      <p class="note">${tr('desk.sc.note', 'Also in the macOS / Windows desktop app, where the full set (incl. Ctrl/⌘ combos) is available. Trading keys never fire while you type in a field.')}</p>
    </div>`;
  }

  // ---- keyboard ----
  const onKey = createKeyHandler({
    sheetOpen: () => !!sheet.value,
    paletteOpen: () => palette.value.open,
    undo: () => undoLayout(),
    multiOnScreen: () => !!doc.querySelector('[data-panel-body^="multichart"]'),
    typeToSearch: (key) => {
      const f = hook('typeToSearch');
      if (f) f(key);
    },
    centerBook: () => {
      const b = hook('centerBook');
      return b ? !!b() : false;
    },
  });

  // ---- drawing ----
  function topBar() {
    const s = wsStore.store.value;
    const open = openWorkspaces(s);
    const cur = current();
    const O = OXg();
    const sc = SC.fmtCombo(SC.binding('search'));
    return html`<header class="desk-top" data-testid="desk-top">
      <button type="button" class="brand" title=${tr('desk.top.home', 'Home · Trader workspace')} @click=${() => {
        batch(() => {
          flyout.value = null;
          page.value = null;
        });
        if (s.list.some((w) => w.id === 'trader')) activate('trader');
      }}>${lockup(16)}</button>
      <nav class="ws-tabs" role="tablist">
        ${open.map((w) => html`<button type="button" role="tab" class=${'ws-tab' + (cur && w.id === cur.id && !flyout.value ? ' on' : '')} aria-selected=${cur && w.id === cur.id ? 'true' : 'false'} data-ws=${w.id} @pointerdown=${(e) => tabDown(w, e)} @click=${(e) => tabClick(w, e)} @contextmenu=${(e) => workspaceMenu(w, e)}>${workspaceName(w)}</button>`)}
        ${desk() ? html`<button type="button" class="ws-layouts" title=${tr('desk.top.layouts', 'Layouts')}>${icon('layout')}<span>${tr('desk.top.layouts', 'Layouts')}</span></button>` : nothing}
      </nav>
      ${!desk() ? html`<button type="button" class="ws-layouts">${icon('layout')}<span>${tr('desk.top.layouts', 'Layouts')}</span></button>` : nothing}
      <span class="grow"></span>
      ${authed()
        ? html`<button type="button" class="acct-chip" data-testid="acct-chip">${accountChip(O)}</button>
            <span class="metric"><small>${tr('desk.top.equity', 'Equity')}</small><b class="num">${metric(O, 'equity')}</b></span>
            <span class="metric"><small>${tr('desk.top.openPnl', 'Open P&L')}</small><b class="num">${metric(O, 'upnl')}</b></span>`
        : html`<button type="button" class="btn primary sm" data-testid="top-signin" @click=${() => session.route.set('login')}>${tr('desk.signIn', 'Sign in')}</button>`}
      <button type="button" class="cmd-btn" data-testid="cmd-button" @click=${togglePalette}>${icon('search')}<span>${tr('desk.top.commands', 'Markets, commands…')}</span>${desk() ? html`<kbd>${sc}</kbd>` : nothing}</button>
      ${connChip(connRecord())}
      <button type="button" class="icon-btn" title=${tr('desk.top.qiro', 'Qiro · Explain this chart')} @click=${() => askQiro('M15')}>${icon('qiro')}</button>
      <button type="button" class=${'icon-btn' + (flyout.value === 'tools' ? ' on' : '')} title=${tr('desk.rail.tools', 'Tools')} @click=${() => toggleFlyout('tools')}>${icon('target')}</button>
      ${desk()
        ? html`<button type="button" class="icon-btn" data-testid="top-shortcuts" title=${tr('desk.top.shortcuts', 'Shortcuts ({0} · {1} · {2})', [sc, SC.fmtCombo(SC.binding('newOrder')), SC.fmtCombo(SC.binding('help'))])} @click=${openShortcutSheet}>${icon('keyboard')}</button>
            <button type="button" class="icon-btn" title=${tr('desk.top.equivalents', 'Where is it called what? (MT / cTrader equivalents) + tour')}>${icon('help')}</button>`
        : html`<button type="button" class="icon-btn" data-testid="top-more" title=${tr('desk.top.more', 'More')} @click=${(e) => moreMenu(e)}>${icon('dots')}</button>`}
      <button type="button" class=${'icon-btn' + (page.value === 'settings' ? ' on' : '')} title=${tr('desk.page.settings', 'Settings')} @click=${() => togglePage('settings')}>${icon('settings')}</button>
    </header>`;
  }
  function accountChip(O) {
    const a = O && O.Trade && typeof O.Trade.acc === 'function' ? O.Trade.acc() : null;
    const name = (a && a.name) || tr('desk.acct.main', 'Main');
    const mode = O && O.Trade && typeof O.Trade.modeOf === 'function' ? modeLabel(O.Trade.modeOf()) : '';
    return html`<i class="av">${name.slice(0, 1).toUpperCase()}</i><span>${name}${mode ? ' · ' + mode : ''}</span>`;
  }
  function metric(O, key) {
    const live = liveAccount();
    const v = live ? live[key] : null;
    return v != null && O && O.money ? (key === 'upnl' ? O.money(v) : O.money(v, false)) : '—';
  }
  function connRecord() {
    const O = OXg();
    let c = {};
    try {
      c = win.VLT_CONN && typeof win.VLT_CONN.state === 'function' ? win.VLT_CONN.state() || {} : {};
    } catch {
      c = {};
    }
    return { offline: O ? O.online === false : false, pricesDown: O ? !!O.wsDown : false, ms: c.ms, level: c.level, line: c.line, backup: !!c.line && c.line !== 'main' };
  }
  function rail() {
    const cur = current();
    const on = flyout.value || (['accounts', 'settings', 'wallet'].includes(page.value) ? page.value : cur && cur.id === 'charts' ? 'charts' : 'trade');
    const entry = (id, label, ic, go) => html`<button type="button" class=${'rail-btn' + (on === id ? ' on' : '')} data-rail=${id} title=${label} aria-label=${label} @click=${go}>${icon(ic, 20)}<small>${label}</small></button>`;
    return html`<nav class="desk-rail" data-testid="desk-rail">
      ${entry('trade', tr('desk.rail.trade', 'Trade'), 'trade', () => (closeOver(), activate('trader')))}
      ${entry('charts', tr('desk.rail.charts', 'Charts'), 'chart', () => (closeOver(), activate('charts')))}
      ${!desk() ? entry('markets', tr('desk.rail.markets', 'Markets'), 'list', () => revealMarkets()) : nothing}
      ${entry('positions', tr('desk.rail.positions', 'Positions'), 'positions', () => toggleFlyout('positions'))}
      ${entry('accounts', tr('desk.page.accounts', 'Accounts'), 'accounts', () => togglePage('accounts'))}
      ${entry('tools', tr('desk.rail.tools', 'Tools'), 'target', () => toggleFlyout('tools'))}
      ${entry('settings', tr('desk.page.settings', 'Settings'), 'settings', () => togglePage('settings'))}
      <span class="grow"></span>
      ${entry('wallet', tr('desk.page.wallet', 'Wallet'), 'wallet', () => togglePage('wallet'))}
      ${entry('support', tr('desk.page.support', 'Help'), 'help', () => togglePage('support'))}
    </nav>`;
  }
  // ---- tablets: the More menu and the rail's Markets entry ----
  function moreMenu(e) {
    const O = OXg();
    const r = e.currentTarget.getBoundingClientRect();
    const items = [];
    if (authed()) {
      const live = liveAccount();
      const m = (v, signedValue) => (v == null || !O || !O.money ? '—' : signedValue ? O.money(v) : O.money(v, false));
      const lvl = live && live.margin > 0 ? Math.round((live.equity / live.margin) * 100) + ' %' : '—';
      items.push(
        { head: tr('desk.more.balance', 'Balance {0}', [m(live && live.balance)]) },
        { head: tr('desk.more.equity', 'Equity {0}', [m(live && live.equity)]) },
        { head: tr('desk.more.openPnl', 'Open P&L {0}', [m(live && live.upnl, true)]) },
        { head: tr('desk.more.margin', 'Margin {0}', [m(live && live.margin)]) },
        { head: tr('desk.more.free', 'Free margin {0}', [m(live && live.free)]) },
        { head: tr('desk.more.level', 'Level {0}', [lvl]) },
        '-',
      );
    }
    items.push({ label: tr('desk.more.equivalents', 'Where is it called what? + tour'), go: () => openPage('support') }, { label: tr('desk.more.setup', 'Set up for my platform'), go: () => openPage('settings') });
    menu.value = { x: r.left, y: r.bottom + 4, items };
  }
  function revealMarkets() {
    const ws = current();
    const g = ws && groupOf(ws, 'markets');
    if (!g) return toggleFlyout('markets');
    closeOver();
    const i = g.panels.indexOf('markets');
    if (g.active !== i) g.active = i;
    saveWs();
    focused.value = 'markets';
    bump();
    win.requestAnimationFrame(() => {
      const el = doc.querySelector(`.tgroup[data-gid="${CSS.escape(g.id)}"]`);
      if (!el) return;
      el.classList.add('railflash');
      win.setTimeout(() => el.classList.remove('railflash'), 900);
      if (device.value === 'desk') {
        const input = el.querySelector('input');
        if (input) input.focus();
      }
    });
  }

  // ---- workspace tabs: a press and drag of more than 6 px reorders them ----
  let drag = null;
  function tabDown(w, e) {
    if (e.button !== 0) return;
    drag = { id: w.id, x: e.clientX, moved: false };
    const move = (ev) => {
      if (!drag) return;
      if (!drag.moved && Math.abs(ev.clientX - drag.x) > 6) drag.moved = true;
      if (!drag.moved) return;
      const tab = [...doc.querySelectorAll('.ws-tab')].find((t) => {
        const r = t.getBoundingClientRect();
        return ev.clientX >= r.left && ev.clientX <= r.right;
      });
      const r = tab && tab.getBoundingClientRect();
      const rtl = doc.documentElement.dir === 'rtl';
      drag.target = tab ? tab.dataset.ws : null;
      drag.after = tab ? (ev.clientX > r.left + r.width / 2) !== rtl : false;
      for (const t of doc.querySelectorAll('.ws-tab')) t.classList.toggle('drop', t === tab && tab.dataset.ws !== drag.id);
    };
    const up = () => {
      win.removeEventListener('pointermove', move);
      win.removeEventListener('pointerup', up);
      win.removeEventListener('pointercancel', up);
      for (const t of doc.querySelectorAll('.ws-tab')) t.classList.remove('drop');
      const d = drag;
      if (!d || !d.moved) return;
      d.done = true;
      if (!d.target || d.target === d.id) return;
      const s = wsStore.store.value;
      wsStore.save({ ...s, active: d.id, list: moveWorkspace(s.list, d.id, d.target, d.after) });
      toast(tr('desk.ws.orderSaved', 'Workspace order saved'), 'up');
    };
    win.addEventListener('pointermove', move);
    win.addEventListener('pointerup', up);
    win.addEventListener('pointercancel', up);
  }
  function tabClick(w, e) {
    // The click that ends a drag is not a press of the tab.
    if (drag && drag.done) {
      drag = null;
      e.preventDefault();
      return;
    }
    drag = null;
    activate(w.id);
  }

  // ---- workspace menu ----
  function workspaceMenu(w, e) {
    e.preventDefault();
    activate(w.id);
    const s = wsStore.store.value;
    const open = openWorkspaces(s);
    const items = [{ head: tr('desk.ws.head', 'Workspaces') }];
    for (const o of open) items.push({ label: (o.id === w.id ? '✓ ' : '') + workspaceName(o), go: () => activate(o.id) });
    items.push('-', { label: tr('desk.ws.rename', 'Rename…'), go: () => renameWorkspace(w) });
    if (open.length > 1) items.push({ label: tr('desk.ws.closeTab', 'Close tab (stays in Layouts)'), go: () => closeWorkspaceTab(w) });
    items.push(
      { label: tr('core.shortcuts.saveLayout', 'Save layout'), kbd: SC.fmtCombo(SC.binding('saveLayout')), go: () => SC.run('saveLayout') },
      '-',
      { head: tr('desk.ws.wrong', 'If something looks wrong') },
      { label: tr('desk.ws.undo', 'Undo last change'), kbd: SC.isMac() ? '⌘ Z' : 'Ctrl Z', go: () => undoLayout() },
      '-',
      { label: tr('desk.ws.detach', 'Detach chart to new window'), go: () => detachChart() },
    );
    menu.value = { x: e.clientX, y: e.clientY, items };
  }
  function undoLayout() {
    const ws = current();
    const snap = ws && popUndo(ws);
    if (!snap) return false;
    restoreSnapshot(ws, snap);
    saveWs();
    return true;
  }
  function closeWorkspaceTab(w) {
    const s = wsStore.store.value;
    const open = openWorkspaces(s);
    if (open.length < 2) return;
    const next = open.find((o) => o.id !== w.id);
    wsStore.save({ ...s, active: s.active === w.id ? next.id : s.active, list: s.list.map((o) => (o.id === w.id ? { ...o, closed: true } : o)) });
  }
  function renameWorkspace(w) {
    const name = signal(workspaceName(w));
    const accept = () => {
      const v = String(name.value || '').trim();
      if (!v) return;
      sheet.value = null;
      const s = wsStore.store.value;
      wsStore.save({ ...s, list: s.list.map((o) => (o.id === w.id ? { ...o, name: v, named: true } : o)) });
    };
    openSheet({
      kind: 'prompt',
      title: tr('desk.ws.renameTitle', 'Rename workspace'),
      body: () => html`<input type="text" class="prompt-input" data-testid="prompt-input" maxlength="40" .value=${name.value} @input=${(e) => (name.value = e.target.value)} @keydown=${(e) => e.key === 'Enter' && (e.preventDefault(), accept())} />`,
      actions: () => html`<button type="button" class="btn ghost" @click=${() => closeSheet()}>${tr('desk.cancel', 'Cancel')}</button>
        <button type="button" class="btn primary" data-testid="prompt-ok" @click=${accept}>${tr('desk.ok', 'OK')}</button>`,
    });
    win.setTimeout(() => {
      const input = doc.querySelector('.prompt-input');
      if (input) input.focus();
    }, 30);
  }
  // A chart window of the active market: the shell opens its own window (a
  // same-origin window.open opens nothing there); a plain page opens a popup.
  function detachChart() {
    const O = OXg();
    const v = O && O.sym ? O.sym[activeSym()] : null;
    if (!v) return false;
    const ipc = win.__VLT_IPC__ && win.__VLT_IPC__.core;
    if (ipc && typeof ipc.invoke === 'function') {
      Promise.resolve(ipc.invoke('open_chart_window', { market: String(v.rid) })).catch((e) => toast(String((e && e.message) || e), 'down'));
      return true;
    }
    const url = win.location.pathname + '?device=desk#chart&m=' + encodeURIComponent(v.rid);
    win.open(url, 'vlt_pro_pop_' + Date.now(), 'width=900,height=600');
    return true;
  }

  const closeOver = () => batch(() => {
    flyout.value = null;
    page.value = null;
  });
  // A press in a group or a floating window focuses its panel.
  const pressArea = (e) => {
    const p = dock.focusedPanel(e.target);
    if (p != null && p !== focused.value) focused.value = p;
  };
  function flyoutView() {
    const f = flyout.value;
    const title = { markets: tr('desk.rail.markets', 'Markets'), tools: tr('desk.flyout.alerts', 'Price alerts'), positions: tr('desk.rail.positions', 'Positions') }[f] || f;
    const kind = { markets: 'markets', tools: 'alerts', positions: 'positions' }[f] || f;
    return html`<aside class="desk-flyout" data-flyout=${f}><header><h3>${title}</h3><button type="button" class="x" aria-label=${tr('kit.close', 'Close')} @click=${() => (flyout.value = null)}>${icon('close')}</button></header>
      <div class="panel-host" data-panel-body=${kind}></div></aside>`;
  }
  const settingsPage = createSettingsPage({
    win,
    settings,
    updateSettings,
    chrome: () => win.__vltProCharts,
    toggleOneTap: () => toggleOneTap(),
    toast: (text, tone) => toast(text, tone),
    openSheet: (s) => openSheet(s),
    closeSheet: () => closeSheet(),
    openShortcutSheet: () => openShortcutSheet(),
    // The device's presets, the trader workspace in front.
    resetWorkspaces: () => wsStore.save({ list: presets(device.value), active: 'trader' }),
    desk,
    redraw: bump,
    rev,
  });
  function pageView() {
    const body = page.value === 'settings' ? settingsPage.render() : html`<div class="panel-host" data-page-body=${page.value}></div>`;
    return html`<div class="desk-page" data-page=${page.value}>${pageFrame(pageTitle(page.value), body, () => (page.value = null))}</div>`;
  }
  function footer() {
    const O = OXg();
    const now = new Date();
    const clock = [now.getUTCHours(), now.getUTCMinutes(), now.getUTCSeconds()].map((n) => String(n).padStart(2, '0')).join(':');
    const v = O && O.sym ? O.sym[activeSym()] : null;
    const m = v && typeof O.market === 'function' ? O.market(v) : null;
    const nf = m ? Number(m.next_funding_time) : NaN;
    // Seconds or milliseconds, as the ticker sends it.
    const next = nf > 0 ? (nf < 1e12 ? nf * 1000 : nf) : null;
    return html`<footer class="desk-foot" data-testid="desk-foot">
      <span class=${'dot ' + (O && O.wsDown ? 'down' : 'up')}></span><span>WS</span>
      <span class="num">${tr('desk.foot.utc', '{0} UTC', [clock])}</span>
      ${next && next > Date.now() && O.dur ? html`<span data-testid="foot-funding">${tr('desk.foot.funding', 'Funding {0} in {1}', [v.sym, O.dur(next - Date.now())])}</span>` : nothing}
      <span class="grow"></span>
      <span class="hints">${tr('desk.foot.hints', '{0} buy {1} sell {2} workspaces {3} shortcuts', [SC.fmtCombo(SC.binding('buy')), SC.fmtCombo(SC.binding('sell')), SC.fmtCombo(SC.binding('ws1')).replace(/1$/, '1-5'), SC.fmtCombo(SC.binding('help'))])}</span>
    </footer>`;
  }
  function paletteView() {
    const p = palette.value;
    if (!p.open) return nothing;
    const list = rows();
    const sel = clampSel(p.sel, list.length);
    const O = OXg();
    const keydown = (e) => {
      if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        e.preventDefault();
        setPalette({ sel: clampSel(sel + (e.key === 'ArrowDown' ? 1 : -1), list.length) });
      } else if (e.key === 'Enter') {
        e.preventDefault();
        runRow(list[sel]);
      } else if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        closePalette();
      }
    };
    return html`<div class="scrim cmdk-scrim" @click=${(e) => e.target === e.currentTarget && closePalette()}>
      <div class="cmdk-pal" role="dialog" aria-label=${tr('desk.top.commands', 'Markets, commands…')} data-testid="palette">
        <input type="text" .value=${p.q} placeholder=${tr('desk.top.commands', 'Markets, commands…')} @input=${(e) => setPalette({ q: e.target.value, sel: 0 })} @keydown=${keydown} />
        <ul role="listbox">
          ${list.map((r, i) => html`<li role="option" aria-selected=${i === sel ? 'true' : 'false'} class=${i === sel ? 'on' : ''} data-row=${r.id} @click=${() => runRow(r)}>
            ${r.type === 'market'
              ? html`${coinBadge(r.market, 18)}<b>${r.market.sym}</b><span class=${'num ' + (O && O.tone ? O.tone(O.chg(r.market)) : '')}>${O && O.pctS ? O.pctS(O.chg(r.market)) : ''}</span>`
              : html`<span>${r.label}</span>`}
          </li>`)}
        </ul>
      </div>
    </div>`;
  }
  function sheetView() {
    const s = sheet.value;
    if (!s) return nothing;
    return sheetFrame(s.title, s.subtitle, s.body ? s.body() : nothing, s.actions ? s.actions() : nothing, { wide: s.wide, cls: 'kind-' + (s.kind || 'plain'), onClose: closeSheet, openedAt: s.openedAt });
  }
  function menuView() {
    const m = menu.value;
    if (!m) return nothing;
    return contextMenu(m.x, m.y, m.items, { close: () => (menu.value = null) });
  }

  // The sign-in screens keep the top bar over the sign-in card.
  function signInFrame(card) {
    return html`<div class=${'vlt-desk signin d-' + device.value} data-testid="desk-signin">${topBar()}<div class="desk-signin">${card}</div></div>`;
  }

  function render() {
    rev.value;
    const ws = current();
    const body = flyout.value ? flyoutView() : ws ? html`<div class="desk-area" data-ws=${ws.id} @pointerdown=${pressArea}>${workArea(ws, dock)}</div>` : nothing;
    return html`<div class=${'vlt-desk d-' + device.value} data-testid="desk">
      ${topBar()}
      <div class="desk-mid">${rail()}<main class="desk-work">${body}${page.value ? pageView() : nothing}</main></div>
      ${footer()}
      ${sheetView()}${menuView()}
      ${paletteView()}
    </div>`;
  }

  // Starts the facade and chooses the first market, unless the terminal's
  // stores did so already (both steps are idempotent).
  function startFacade() {
    const O = OXg();
    if (!O || typeof O.ready !== 'function') return;
    O.ready(() => {
      if (typeof O.start === 'function') O.start();
      if (!O.activeSym || !O.sym[O.activeSym]) {
        const bySym = (rid) => (rid && O.byRid && O.byRid[String(rid).toLowerCase()] ? O.byRid[String(rid).toLowerCase()].sym : null);
        const hash = /[#&]m=([A-Za-z0-9_-]+)/.exec(String(win.location.hash || ''));
        let last = null;
        try {
          last = win.localStorage.getItem('vlt.last.futures');
        } catch {
          last = null;
        }
        const dflt = win.QO && typeof win.QO.defaultMarket === 'function' ? win.QO.defaultMarket('futures') : null;
        const syms = typeof O.defaultSyms === 'function' ? O.defaultSyms(1) || [] : [];
        const pick = bySym(hash && hash[1]) || bySym(last) || bySym(dflt && (dflt.id || dflt)) || syms[0] || (O.list[0] && O.list[0].sym);
        if (pick) setActive(pick);
      } else want(O.activeSym);
      if (!O.ui) O.ui = {};
      bump();
    });
  }

  let installed = false;
  let clock = null;
  function install() {
    if (installed) return;
    installed = true;
    SC.publish(win);
    publishPanels(win);
    // Chart cells read the settings record through this (drag-to-order).
    win.__vltProSettings = () => settings.value;
    win.__vltAddPanel = (id) => addPanel(String(id));
    win.__vltProPanelKit = panelKit;
    setPanelKit(panelKit);
    publishDock(dock, win);
    win.addEventListener('resize', () => dock.clampFloats());
    win.addEventListener('keydown', onKey);
    startFacade();
    clock = win.setInterval(() => {
      if (doc.querySelector('.desk-foot')) bump();
    }, 1000);
    const O = OXg();
    if (O && typeof O.on === 'function') {
      let armed = false;
      for (const ev of ['trade', 'posmode', 'activeSym', 'markets', 'prefs', 'acct']) O.on(ev, bump);
      O.on('ticks', () => {
        if (armed) return;
        armed = true;
        win.setTimeout(() => {
          armed = false;
          bump();
        }, 120);
      });
    }
  }
  function giveUiHooks() {
    const O = OXg();
    if (!O) return;
    installUiHooks(O, {
      doc,
      menu: (x, y, items) => (menu.value = { x, y, items }),
      dialog: (title, frag, onOk) => {
        const holder = doc.createElement('div');
        holder.className = 'dialog-body';
        holder.appendChild(frag);
        openSheet({
          kind: 'dialog',
          title,
          body: () => holder,
          actions: () => html`<button type="button" class="btn ghost" @click=${() => closeSheet()}>${tr('desk.cancel', 'Cancel')}</button>
            <button type="button" class="btn primary" @click=${() => {
              sheet.value = null;
              if (typeof onOk === 'function') onOk(holder);
            }}>${tr('desk.ok', 'OK')}</button>`,
        });
      },
      send: (intent) => entry.send(intent),
      // A position is closed or reversed only after its confirmation.
      posSheet: async (kind, p) => {
        const T = O.Trade;
        if (!T || !p) return null;
        const ck = kind === 'rev' ? 'reverse' : kind === 'half' ? 'half' : 'close';
        const title = { reverse: tr('desk.pos.reverse', 'Reverse position'), half: tr('desk.pos.half', 'Close half of the position'), close: tr('desk.pos.close', 'Close position') }[ck];
        if (!(await confirm(ck, title, p.sym))) return { ok: false };
        if (ck === 'reverse') return T.reverse(p.id);
        return ck === 'half' ? T.close(p.id, p.size / 2, { pct: 50 }) : T.close(p.id);
      },
      tpslEditor: (p, at) => {
        const f = hook('tpslEditor');
        return f ? f(p, at) : null;
      },
      editOrder: (o) => {
        const f = hook('editOrder');
        return f ? f(o) : null;
      },
      cancelOrder: async (o) => {
        if (!o || !O.Trade || !O.Trade.cancel) return;
        const ok = await confirm('cancel', tr('desk.cancelOrder', 'Cancel order'), o.sym);
        if (ok) O.Trade.cancel(o.id);
      },
      desktop: () => device.value === 'desk',
    });
    wrapModify(O, {
      toast,
      confirm,
      wait: (ms) => new Promise((r) => win.setTimeout(r, ms)),
      levCap: (sym) => {
        const cap = settings.value.levCap;
        const T = O.Trade;
        const a = T && typeof T.acc === 'function' ? T.acc() : null;
        if (cap && typeof cap === 'object' && a && cap[a.id] != null) return cap[a.id];
        return typeof cap === 'number' ? cap : null;
      },
    });
  }
  const after = () => {
    panelHost.sync(doc.querySelector('.vlt-desk'));
    // A body off screen whose panel is no longer open anywhere goes.
    for (const [key, el] of bodies) {
      if (el.isConnected) continue;
      const at = key.indexOf(':');
      const ws = wsStore.store.value.list.find((w) => w.id === key.slice(0, at));
      if (!ws || !openPanels(ws).includes(key.slice(at + 1))) bodies.delete(key);
    }
  };

  return {
    device,
    page,
    sheet,
    flyout,
    palette,
    toasts,
    render,
    signInFrame,
    after,
    install,
    giveUiHooks,
    watch: () => {
      rev.value;
      wsStore.store.value;
      page.value;
      sheet.value;
      flyout.value;
      menu.value;
      palette.value;
      focused.value;
      toasts.value;
      settings.value;
      capture.value;
    },
    actions: { addPanel, closePanel, focusPanel, setActive, openPalette, closePalette, openShortcutSheet, trade, toast, confirm, commands, detachChart, renameWorkspace, closeWorkspaceTab, openWorkspace: activate, focused: () => focused.value },
    store: wsStore,
    panelKit,
    dock,
    dispose() {
      stopKeymap();
      if (clock) win.clearInterval(clock);
      win.removeEventListener('keydown', onKey);
      wsStore.dispose();
    },
  };
}
