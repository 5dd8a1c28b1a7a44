// Input as a user gives it, through WebKitWebDriver: element clicks and typed
// text found by CSS selector, key presses and pointer drags. Page script is
// only read (to find positions and wait on state), never used for a step.
//
//   const u = user(driver);
//   await u.click('[data-testid=buy]');
//   await u.type('[data-testid=price]', '3400');
//   await u.press('/', 'eth', KEY.Enter);
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

export const KEY = { Escape: '\uE00C', Enter: '\uE007', Backspace: '\uE003', Tab: '\uE004', Control: '\uE009', Alt: '\uE00A', ArrowDown: '\uE015' };

export function user(d, { timeoutMs = 20000 } = {}) {
  // The element a selector names once it is on screen (visible, laid out).
  const find = async (css) => {
    const end = Date.now() + timeoutMs;
    let last;
    while (Date.now() < end) {
      // Brought into view inside its scrolling panel, as a user scrolls to it
      // (the driver scrolls the page, not a panel's own scroll box).
      const shown = await d.executeSync(
        `const el = document.querySelector(arguments[0]); if (!el) return false; const r = el.getBoundingClientRect(); if (!(r.width > 0 && r.height > 0)) return false; el.scrollIntoView({ block: 'nearest', inline: 'nearest' }); return true;`, [css]).catch((e) => (last = e, false));
      if (shown) {
        try {
          return (await d.request('POST', d.s('/element'), { using: 'css selector', value: css }))[ELEMENT];
        } catch (e) {
          last = e;
        }
      }
      await new Promise((r) => setTimeout(r, 50));
    }
    throw new Error(`no element ${css} on screen${last ? ': ' + last.message : ''}`);
  };
  const actions = async (list) => {
    await d.request('POST', d.s('/actions'), { actions: list });
    await d.request('DELETE', d.s('/actions'));
  };
  const pointer = (steps) => actions([{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: steps }]);
  return {
    find,
    // A click the driver finds covered (a splash fading, a sheet closing) is
    // tried again until the element takes it, as a user clicks again.
    async click(css) {
      const end = Date.now() + timeoutMs;
      for (;;) {
        try {
          return await d.request('POST', d.s(`/element/${await find(css)}/click`), {});
        } catch (e) {
          if (Date.now() > end || !/intercepted|not interactable|stale/.test(String(e.message))) {
            const el = await d.executeSync(`const el = document.querySelector(arguments[0]); const r = el.getBoundingClientRect(); const c = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2); return el.outerHTML.slice(0, 200) + ' ' + JSON.stringify(r) + ' win ' + innerWidth + 'x' + innerHeight + ' top ' + (c && c.outerHTML.slice(0, 200));`, [css]).catch(() => '');
            throw new Error(`clicking ${css}: ${e.message} (${el})`);
          }
          await new Promise((r) => setTimeout(r, 100));
        }
      }
    },
    // Clears the field, then types the text into it key by key.
    async type(css, text) {
      const id = await find(css);
      try {
        await d.request('POST', d.s(`/element/${id}/clear`), {});
        await d.request('POST', d.s(`/element/${id}/value`), { text: String(text) });
      } catch (e) {
        const el = await d.executeSync(`const el = document.querySelector(arguments[0]); const r = el.getBoundingClientRect(); return el.outerHTML.slice(0, 300) + ' ' + JSON.stringify(r) + ' ' + getComputedStyle(el).visibility + ' ' + el.disabled + ' ' + el.readOnly;`, [css]);
        throw new Error(`typing into ${css}: ${e.message} (${el})`);
      }
    },
    // Each string is typed key by key; an array holds its keys down together.
    async press(...seq) {
      const list = [];
      for (const s of seq) {
        if (Array.isArray(s)) {
          for (const k of s) list.push({ type: 'keyDown', value: k });
          for (const k of [...s].reverse()) list.push({ type: 'keyUp', value: k });
        } else for (const ch of s) list.push({ type: 'keyDown', value: ch }, { type: 'keyUp', value: ch });
      }
      await actions([{ type: 'key', id: 'kb', actions: list }]);
    },
    async clickAt(x, y) {
      await pointer([{ type: 'pointerMove', duration: 0, x, y }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }]);
    },
    // Presses at `from`, moves in steps to (from.x, toY) and lets go.
    async drag(from, toY, steps = 6) {
      const moves = Array.from({ length: steps }, (_, i) => ({ type: 'pointerMove', duration: 30, x: from.x, y: Math.round(from.y + ((toY - from.y) * (i + 1)) / steps) }));
      await pointer([{ type: 'pointerMove', duration: 0, x: from.x, y: from.y }, { type: 'pointerDown', button: 0 }, ...moves, { type: 'pointerUp', button: 0 }]);
    },
  };
}

// Signs in on the sign-in card as a user does: e-mail, password, and the
// second factor's code when the account asks for one; resolves once the
// desktop view shows the signed-in account on the page loaded again after
// the sign-in (the page that showed the card goes away a moment after it
// shows the account, and what is done on it then is lost).
export async function signInOnCard(d, u, { email, password, otp_code: code }) {
  await d.waitFor(`() => document.querySelector('[data-testid=signin-card]')?.dataset.step === 'signin' && !document.getElementById('vlt-desk-splash') && !document.getElementById('boot')`, { timeoutMs: 30000 });
  await d.run(`() => { window.__vltCardPage = true; return true; }`);
  await u.type('[data-testid=signin-email]', email);
  await u.type('[data-testid=signin-password]', password);
  await u.click('[data-testid=signin-submit]');
  if (code) {
    const step = await d.waitFor(`() => { const s = document.querySelector('[data-testid=signin-card]')?.dataset.step; return (s === 'twofa' || s === 'code') && s; }`);
    if (step === 'twofa') await u.click('[data-testid=method-totp]');
    await u.click('[data-testid=digit-0]');
    await u.press(code);
  }
  await d.waitFor(`() => !window.__vltCardPage && document.readyState === 'complete' && !document.querySelector('[data-testid=signin-card]') && !!document.querySelector('[data-testid=acct-chip]') && window.OX && OX.Trade && OX.Trade.accounts && OX.Trade.accounts.length > 0`, { timeoutMs: 30000 });
}
