// The desktop view's trading settings page: appearance (theme, candle colours,
// language), order defaults, positions, chart, about and app rows. Every row
// writes the one settings record of the stores (or the owner of its choice:
// the chart chrome for theme, palette and language, the TP/SL preference of
// the data layer), so the page keeps no copy of any choice.
import { html, nothing } from 'lit-html';
import { tr, lang, LANGUAGES } from '../../core/i18n.js';
import { CONFIRM_KINDS } from '../../core/store.js';
import { THEMES, effectiveTheme } from '../chart/theme.js';
import { PALETTES, paletteId, themeId } from '../chart/rules.js';
import { icon } from '../../core/kit.js';
import { safe } from '../../core/safe.js';

/* global VLT_WEB_BUILD */
const OWN_BUILD = typeof VLT_WEB_BUILD !== 'undefined' ? VLT_WEB_BUILD : '';

export const themeLabel = (t) => ({ dark: tr('set.dark', 'Dark'), light: tr('set.light', 'Light'), system: tr('set.system', 'System') })[t] || t;
export const PALETTE_IDS = Object.keys(PALETTES);
const paletteName = (id) => ({ classic: tr('set.pal.classic', 'Classic'), blind: tr('set.pal.blind', 'Colour-blind'), mono: tr('set.pal.mono', 'Monochrome'), tv: tr('set.pal.tv', 'TradingView') })[id] || id;
const paletteNote = (id) =>
  ({ classic: tr('set.pal.classicNote', 'green up · red down'), blind: tr('set.pal.blindNote', 'blue up · orange down'), mono: tr('set.pal.monoNote', 'white up · grey down'), tv: tr('set.pal.tvNote', 'teal up · red down') })[id] || '';

// "place" counts as off while one-tap trading is on: its orders go without
// the box then.
export function confirmsAsking(s) {
  const c = (s && s.confirms) || {};
  const oneTap = !!(s && s.oneClick);
  const asking = CONFIRM_KINDS.filter((k) => c[k.key] !== false && !(k.key === 'place' && oneTap)).length;
  return { asking, total: CONFIRM_KINDS.length };
}
// The settings patch for one confirmation kind switched on or off. Asking
// again before every order means one-tap trading goes off with it.
export function confirmPatch(s, key, on) {
  const patch = { confirms: { ...((s && s.confirms) || {}), [key]: !!on } };
  if (key === 'place' && on && s && s.oneClick) patch.oneClick = false;
  return patch;
}
export const allConfirmsPatch = () => ({ confirms: Object.fromEntries(CONFIRM_KINDS.map((k) => [k.key, true])), oneClick: false });

// The data layer's hash: the page's own mark, else the "v=" of the core script.
export function coreHash(win) {
  const own = safe(() => win.__VLT_CORE_HASH, null);
  if (own) return String(own).slice(0, 7);
  const scripts = safe(() => [...win.document.querySelectorAll('script[src]')], []);
  for (const s of scripts) {
    const src = s.getAttribute('src') || '';
    if (!/(^|\/)core\.js(\?|$)/.test(src)) continue;
    const v = safe(() => new URL(src, win.location.href).searchParams.get('v'), null);
    if (v) return v.slice(0, 7);
  }
  return '';
}

// Copies text: the clipboard interface first, else a selected field and the
// copy command. Resolves true only when one of them took it.
export async function copyText(win, text) {
  const clip = safe(() => win.navigator.clipboard, null);
  if (clip && typeof clip.writeText === 'function') {
    try {
      await clip.writeText(text);
      return true;
    } catch {
      /* the copy command may still work */
    }
  }
  const doc = win.document;
  const field = doc.createElement('textarea');
  field.value = text;
  field.setAttribute('readonly', '');
  field.style.position = 'fixed';
  field.style.opacity = '0';
  doc.body.appendChild(field);
  try {
    field.select();
    return !!doc.execCommand('copy');
  } catch {
    return false;
  } finally {
    field.remove();
  }
}

// ctx: {win, settings (signal), updateSettings(patch), chrome() (the chart
// chrome: setTheme, setCandles, setLanguage), toggleOneTap(), toast(text,
// tone), openSheet(sheet), closeSheet(), openShortcutSheet(),
// resetWorkspaces(), desk() (true on the desktop class), redraw(), build}
export function createSettingsPage(ctx) {
  const { win } = ctx;
  const S = () => ctx.settings.value || {};
  const chrome = () => safe(() => ctx.chrome(), null) || {};
  const set = (patch) => ctx.updateSettings(patch);

  const setTheme = (t) => (typeof chrome().setTheme === 'function' ? chrome().setTheme(t) : set({ theme: t }));
  const setCandles = (id) => (typeof chrome().setCandles === 'function' ? chrome().setCandles(id) : set({ candles: paletteId(id) }));
  const setLanguage = (code) => {
    if (typeof chrome().setLanguage === 'function') chrome().setLanguage(code);
  };
  const tpsl = () => safe(() => win.VLT_TPSL, null);
  const trigBy = () => safe(() => tpsl().pref().by, 'mark') === 'last' ? 'last' : 'mark';
  const setTrigBy = (by) => {
    const T = tpsl();
    if (!T || typeof T.save !== 'function') return;
    // The protection part of the preference stays as it is.
    safe(() => T.save({ ...(T.pref() || {}), by }));
    ctx.redraw();
  };
  const shownTheme = () => {
    const t = safe(() => win.__vltProTheme.theme, null);
    if (t === 'dark' || t === 'light') return t;
    return themeId(effectiveTheme(S().theme, safe(() => win.matchMedia('(prefers-color-scheme: light)').matches, false)));
  };
  const build = () => ctx.build || OWN_BUILD || '—';
  const copyBuild = async () => {
    const ok = await copyText(win, build());
    ctx.toast(ok ? tr('set.buildCopied', 'Build copied') : tr('set.copyFailed', 'Could not copy the build id'), ok ? 'up' : 'down');
  };

  // ---- pieces ----
  const row = (id, label, sub, control) => html`<div class="set-row" data-row=${id}>
    <div class="set-lbl"><span>${label}</span>${sub ? html`<small>${sub}</small>` : nothing}</div>
    <div class="set-ctl">${control}</div>
  </div>`;
  const seg = (id, options, current, pick) => html`<div class="set-seg" role="group" data-seg=${id}>
    ${options.map(([v, label]) => html`<button type="button" data-value=${v} aria-pressed=${v === current ? 'true' : 'false'} class=${v === current ? 'on' : ''} @click=${() => v !== current && pick(v)}>${label}</button>`)}
  </div>`;
  const toggle = (id, on, flip, label) => html`<button type="button" role="switch" class="set-switch" data-switch=${id} aria-checked=${on ? 'true' : 'false'} aria-label=${label} @click=${flip}><i></i></button>`;
  const section = (id, title, rows) => html`<section class="set-sec" data-sec=${id}><h3>${title}</h3>${rows}</section>`;

  function appearance() {
    const s = S();
    const candles = paletteId(s.candles);
    const theme = THEMES.includes(s.theme) ? s.theme : 'dark';
    const shown = shownTheme();
    const current = lang.value;
    return section('appearance', tr('set.appearance', 'Appearance'), html`
      ${row('theme', tr('set.theme', 'Theme'), '', seg('theme', THEMES.map((t) => [t, themeLabel(t)]), theme, setTheme))}
      <div class="set-row wide" data-row="candles">
        <div class="set-lbl"><span>${tr('set.candles', 'Candle colours')}</span><small>${tr('set.candlesSub', 'chart and P&L')}</small></div>
        <div class="set-pals" role="radiogroup" aria-label=${tr('set.candles', 'Candle colours')}>
          ${PALETTE_IDS.map((id) => {
            const [up, down] = PALETTES[id][shown];
            return html`<button type="button" role="radio" class=${'set-pal' + (id === candles ? ' on' : '')} data-palette=${id} aria-checked=${id === candles ? 'true' : 'false'} @click=${() => id !== candles && setCandles(id)}>
              <span class="sw"><i style=${'background:' + up}></i><i style=${'background:' + down}></i></span>
              <b>${paletteName(id)}</b><small>${paletteNote(id)}</small>
            </button>`;
          })}
        </div>
      </div>
      <div class="set-row wide" data-row="language">
        <div class="set-lbl"><span>${tr('set.language', 'Language')}</span></div>
        <div class="set-langs" role="radiogroup" aria-label=${tr('set.language', 'Language')}>
          ${LANGUAGES.map((l) => html`<button type="button" role="radio" class=${'set-lang' + (l.code === current ? ' on' : '')} data-lang=${l.code} aria-checked=${l.code === current ? 'true' : 'false'} @click=${() => l.code !== current && setLanguage(l.code)}>
            <span class="name" lang=${l.site} dir=${l.dir}>${l.name}</span><small class="code">${l.code.toUpperCase()}</small>
          </button>`)}
        </div>
      </div>`);
  }

  function orders() {
    const s = S();
    const c = confirmsAsking(s);
    const pv = s.posView === 'cards' || s.posView === 'rows' ? s.posView : 'auto';
    return section('orders', tr('set.orders', 'Orders'), html`
      ${row('onetap', tr('set.oneTap', '1-tap trading'), tr('set.oneTapSub', 'Send without confirm'), toggle('onetap', s.oneClick === true, () => ctx.toggleOneTap(), tr('set.oneTap', '1-tap trading')))}
      ${row('type', tr('set.defaultType', 'Default order type'), '', seg('type', [['limit', tr('set.limit', 'Limit')], ['market', tr('set.market', 'Market')]], s.defaultType === 'market' ? 'market' : 'limit', (v) => set({ defaultType: v })))}
      ${row('tpsl', tr('set.tpslDefault', 'TP/SL by default'), tr('set.tpslDefaultSub', 'Block open in the ticket'), toggle('tpsl', s.tpslDefault !== false, () => set({ tpslDefault: s.tpslDefault === false }), tr('set.tpslDefault', 'TP/SL by default')))}
      ${row('confirms', tr('set.confirms', 'Confirmations'), tr('set.confirmsCount', '{0} of {1} ask', [c.asking, c.total]), html`<button type="button" class="btn ghost sm set-go" data-testid="open-confirms" aria-label=${tr('set.confirms', 'Confirmations')} @click=${openConfirms}>${icon('chev')}</button>`)}
      ${row('posview', tr('set.posView', 'Positions view'), pv === 'auto' ? tr('set.posViewAuto', 'Auto · cards on phone, rows on wide') : '', seg('posview', [['auto', tr('set.auto', 'Auto')], ['cards', tr('set.cards', 'Cards')], ['rows', tr('set.rows', 'Rows')]], pv, (v) => set({ posView: v })))}`);
  }

  function positions() {
    if (!tpsl()) return nothing;
    return section('positions', tr('set.positions', 'Positions'), html`
      ${row('trigby', tr('set.trigBy', 'TP/SL trigger by'), '', seg('trigby', [['mark', tr('set.mark', 'Mark')], ['last', tr('set.last', 'Last')]], trigBy(), setTrigBy))}`);
  }

  function chart() {
    const s = S();
    return section('chart', tr('set.chart', 'Chart'), html`
      ${row('drag', tr('set.dragOrder', 'Drag-to-order on chart'), '', toggle('drag', s.dragOrder !== false, () => set({ dragOrder: s.dragOrder === false }), tr('set.dragOrder', 'Drag-to-order on chart')))}`);
  }

  function about() {
    const s = S();
    const core = coreHash(win);
    return section('about', tr('set.about', 'About'), html`
      ${row('build', tr('set.build', 'Build'), html`<span data-testid="build-line">${tr('set.buildLine', '{0} · core {1}', [build(), core || '—'])}</span>`, html`<button type="button" class="btn ghost sm" data-testid="copy-build" @click=${copyBuild}>${tr('set.copy', 'Copy')}</button>`)}
      ${row('names', tr('set.standardNames', 'Standard order names'), s.standardNames !== false ? tr('set.namesStd', 'MT / cTrader') : tr('set.namesPro', 'Pro'), toggle('names', s.standardNames !== false, () => set({ standardNames: s.standardNames === false }), tr('set.standardNames', 'Standard order names')))}`);
  }

  function app() {
    return section('app', tr('set.app', 'App'), html`
      ${ctx.desk() ? row('shortcuts', tr('set.shortcuts', 'Keyboard shortcuts'), tr('set.shortcutsSub', 'Desktop'), html`<button type="button" class="btn ghost sm set-go" data-testid="open-shortcuts" aria-label=${tr('set.shortcuts', 'Keyboard shortcuts')} @click=${() => ctx.openShortcutSheet()}>${icon('keyboard')}</button>`) : nothing}
      ${row('reset', tr('set.resetWs', 'Reset workspaces'), tr('set.resetWsSub', 'Trader · Charts · Scalp · Plan · Quote board'), html`<button type="button" class="btn ghost sm" data-testid="reset-workspaces" @click=${() => {
        ctx.resetWorkspaces();
        ctx.toast(tr('set.resetDone', 'Workspaces reset'), 'up');
      }}>${tr('set.reset', 'Reset')}</button>`)}`);
  }

  // ---- confirmations ----
  function openConfirms() {
    ctx.openSheet({ kind: 'confirms', title: tr('set.confirms', 'Confirmations'), body: confirmsBody, actions: confirmsActions });
  }
  const confirmsActions = () => html`<button type="button" class="btn ghost" data-testid="confirms-all" @click=${() => set(allConfirmsPatch())}>${tr('set.confirmsAll', 'Turn all confirmations on')}</button>
    <button type="button" class="btn primary" @click=${() => ctx.closeSheet()}>${tr('desk.sc.done', 'Done')}</button>`;
  function confirmsBody() {
    const s = S();
    const c = s.confirms || {};
    const oneTap = s.oneClick === true;
    return html`<div class="set-confirms" data-testid="confirms-sheet">
      <p class="note">${tr('set.confirmsNote', 'A confirm box opens before these actions. A tick on "Don\'t ask again" turns one off here; switch it back on any time.')}</p>
      ${CONFIRM_KINDS.map((k) => {
        const held = k.key === 'place' && oneTap;
        const on = c[k.key] !== false && !held;
        return html`<div class="set-row" data-confirm=${k.key}>
          <div class="set-lbl"><span>${k.label()}</span>${held ? html`<small class="pill">${tr('set.oneTapOn', '1-tap on')}</small>` : nothing}</div>
          <div class="set-ctl">${seg('c-' + k.key, [['on', tr('set.ask', 'Ask')], ['off', tr('set.off', 'Off')]], on ? 'on' : 'off', (v) => set(confirmPatch(S(), k.key, v === 'on')))}</div>
        </div>`;
      })}
    </div>`;
  }

  function render() {
    if (ctx.rev) void ctx.rev.value;
    return html`<div class="set-page" data-testid="settings-page">${appearance()}${orders()}${positions()}${chart()}${about()}${app()}</div>`;
  }
  return { render, openConfirms, copyBuild };
}
