// The terminal's boot entry: waits for the data layer, installs the terminal's
// hooks, then renders the view of the device class into "app" and removes the
// splash "boot". The pieces it renders come from the terminal's modules; each
// is optional so the boot page keeps its splash until they exist.
import { effect, signal } from '@preact/signals-core';
import { render as litRender, html } from 'lit-html';
import { tr } from './core/i18n.js';

export const ROUTES = ['login', 'signup', 'markets', 'chart', 'trade', 'positions', 'account'];

// Which view module serves a device class.
export function viewKind(device) {
  const d = String(device || '');
  if (d === 'phone' || d === 'phone-land' || d.startsWith('phone')) return 'phone';
  return 'desk';
}

const noop = () => {};
const call = (fn, ...args) => {
  try {
    return typeof fn === 'function' ? fn(...args) : undefined;
  } catch (e) {
    console.error(e);
    return undefined;
  }
};

function errorCard(reload) {
  return html`<div class="vlt-error-card" role="alert">
    <h2>${tr('main.somethingWentWrong', 'Something went wrong')}</h2>
    <p>${tr('main.theScreenCouldNot', 'The screen could not draw. Your account and orders are safe.')}</p>
    <button type="button" @click=${reload}>${tr('main.reload', 'Reload')}</button>
  </div>`;
}

// `term` holds the terminal's pieces: installHooks, sendOnboardingReport,
// installNav, giveUiHooks, route {get, set}, openSignIn(step), device (signal),
// watch() (reads the view signals the render depends on), loadView(kind),
// marketsReady and adopting (signals), view(module, device), overlays(),
// render(template, element), breadcrumb(name, data).
export function bootTerminal(term = {}, win = window) {
  const doc = win.document;
  const reload = () => win.location.reload();
  const read = (s) => (s && typeof s === 'object' && 'value' in s ? s.value : s);
  const put = term.render || litRender;
  const crumb = (name, data) => {
    if (term.breadcrumb) return call(term.breadcrumb, name, data);
    const tel = win.VLT_TELEMETRY;
    if (tel && typeof tel.breadcrumb === 'function') call(tel.breadcrumb.bind(tel), name, data);
  };

  // Slow start: a line and a reload button inside the splash.
  win.setTimeout(() => {
    const boot = doc.getElementById('boot');
    if (!boot || read(term.marketsReady)) return;
    const line = doc.createElement('div');
    line.className = 'boot-slow';
    line.style.cssText = 'color:#8E9196;font-size:12px';
    line.textContent = tr('main.connectingToMarkets', 'Connecting to markets… ');
    const btn = doc.createElement('button');
    btn.type = 'button';
    btn.textContent = tr('main.reload', 'Reload');
    btn.style.cssText = 'color:#00D68F;text-decoration:underline;background:none;border:0;padding:0;font:inherit;cursor:pointer';
    btn.addEventListener('click', reload);
    line.appendChild(btn);
    boot.appendChild(line);
  }, 6000);

  const loaded = {};
  const arrived = signal(0);
  let loading = null;
  let stop = noop;

  function paint(mod, device) {
    const app = doc.getElementById('app');
    if (!app) return;
    try {
      put(html`${term.view ? term.view(mod, device) : mod.render(device)}${term.overlays ? term.overlays() : ''}`, app);
      const boot = doc.getElementById('boot');
      if (boot) boot.remove();
      const card = app.querySelector(':scope > .vlt-error-holder');
      if (card) card.remove();
      delete app.dataset.renderError;
    } catch (e) {
      console.error('render failed', e);
      crumb('pro.render-error', { error: String((e && e.message) || e) });
      // The card must not pass for a painted terminal: the splash stays in the
      // page (hidden) and "app" carries a marker, so the shell's readiness
      // check fails and a broken bundle on trial is rolled back.
      const boot = doc.getElementById('boot');
      if (boot) boot.hidden = true;
      app.dataset.renderError = '1';
      let holder = app.querySelector(':scope > .vlt-error-holder');
      if (!holder) {
        holder = doc.createElement('div');
        holder.className = 'vlt-error-holder';
        app.appendChild(holder);
      }
      litRender(errorCard(reload), holder);
    }
  }

  function start() {
    call(term.installHooks);
    win.setTimeout(() => {
      Promise.resolve(call(term.sendOnboardingReport)).catch(noop);
    }, 20000);
    call(term.installNav);

    const waitTrade = () => {
      if (win.OX && win.OX.Trade) call(term.giveUiHooks);
      else win.setTimeout(waitTrade, 100);
    };
    waitTrade();

    if (term.route) {
      const r = call(term.route.get);
      if (!ROUTES.includes(r)) call(term.route.set, 'chart');
      else if (r === 'login' || r === 'signup') call(term.openSignIn, r);
    }

    stop = effect(() => {
      arrived.value;
      const device = read(term.device) || 'desk';
      call(term.watch);
      const kind = viewKind(device);
      const mod = loaded[kind];
      if (!mod) {
        // One load at a time; its arrival re-runs this effect.
        if (!loading && term.loadView) {
          loading = Promise.resolve(call(term.loadView, kind))
            .then((m) => {
              if (m) loaded[kind] = m;
            })
            .catch((e) => console.error('view load failed', e))
            .finally(() => {
              loading = null;
              if (loaded[kind]) arrived.value++;
            });
        }
        return;
      }
      if (!read(term.marketsReady) || read(term.adopting)) return;
      paint(mod, device);
    });
  }

  const poll = () => {
    if (win.OX && win.VLT_HTTP) start();
    else win.setTimeout(poll, 30);
  };
  poll();
  return () => stop();
}
