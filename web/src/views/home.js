// A small root view for the signed-in terminal until a device's own view is
// registered: the brand, the active market and the way to sign in or out of
// the screen. `render(device)` is what the boot entry draws.
import { html } from 'lit-html';
import { tr } from '../core/i18n.js';
import { lockup } from '../core/kit.js';
import { activeSym, go, screen, signedIn } from '../core/store.js';

export function render(device) {
  const sym = activeSym.value;
  return html`<main class="vlt-home" data-screen=${screen.value} data-device=${device}>
    <div class="brand">${lockup(26)}</div>
    <h1>${tr('store.home.title', 'Your terminal is ready')}</h1>
    <p class="market">${sym ? tr('store.home.market', 'Market: {0}', [sym]) : tr('store.home.noMarket', 'No market chosen yet')}</p>
    ${signedIn.value
      ? ''
      : html`<button type="button" class="primary" data-testid="home-signin" @click=${() => go('login')}>${tr('store.home.signIn', 'Sign in')}</button>`}
  </main>`;
}
