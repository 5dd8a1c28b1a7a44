// A failing listener never stops the others, and its error is not lost: it is
// reported like an uncaught error (the console and the page's "error"
// listeners, which keep the diagnostics), without being thrown again.
export function reportError(e) {
  const w = window;
  try {
    if (typeof w.reportError === 'function') {
      w.reportError(e);
      return;
    }
  } catch {
    /* falls back to the event below */
  }
  try {
    const message = String((e && e.message) || e);
    w.dispatchEvent(typeof w.ErrorEvent === 'function' ? new w.ErrorEvent('error', { error: e, message }) : new w.Event('error'));
  } catch {
    /* no event target here */
  }
  try {
    w.console.error(e);
  } catch {
    /* no console */
  }
}

// Calls fn(...args); a throw is reported and answered as undefined.
export function callListener(fn, ...args) {
  try {
    return fn(...args);
  } catch (e) {
    reportError(e);
    return undefined;
  }
}
