// A scripted WebSocket for a happy-dom page: every socket the page makes is
// recorded, and the test plays the server (open, message, close, fail).
// Client close() moves to CLOSING and delivers the close event on the next
// timer turn (the page's own setTimeout, so a fake clock governs it too).
export function installSockets(win) {
  const made = [];
  class ScriptedSocket {
    static CONNECTING = 0;
    static OPEN = 1;
    static CLOSING = 2;
    static CLOSED = 3;
    constructor(url) {
      if (win.__failNextSocket) { win.__failNextSocket = false; throw new win.DOMException('cannot create', 'SyntaxError'); }
      this.url = String(url);
      this.readyState = 0;
      this.sent = [];
      this.closedWith = null;
      this.listeners = {};
      made.push(this);
    }
    get CONNECTING() { return 0; }
    get OPEN() { return 1; }
    get CLOSING() { return 2; }
    get CLOSED() { return 3; }
    addEventListener(type, fn) { (this.listeners[type] ||= []).push(fn); }
    removeEventListener(type, fn) { this.listeners[type] = (this.listeners[type] || []).filter((f) => f !== fn); }
    emit(type, ev) {
      ev.type = type;
      ev.target = this;
      if (typeof this['on' + type] === 'function') this['on' + type](ev);
      for (const fn of this.listeners[type] || []) fn(ev);
    }
    send(text) {
      if (this.readyState === 0) throw new win.DOMException('still connecting', 'InvalidStateError');
      if (this.readyState !== 1) return;
      this.sent.push(String(text));
    }
    close(code = 1000, reason = '') {
      if (this.readyState >= 2) return;
      this.closedWith = { code, reason };
      this.readyState = 2;
      win.setTimeout(() => this.finish(code, reason, true), 0);
    }
    finish(code, reason, wasClean) {
      if (this.readyState === 3) return;
      this.readyState = 3;
      this.emit('close', { code, reason, wasClean });
    }
    // Server side of the script.
    open() { this.readyState = 1; this.emit('open', {}); return this; }
    message(data) { this.emit('message', { data: typeof data === 'string' ? data : JSON.stringify(data) }); return this; }
    serverClose(code = 1000, reason = '') { this.finish(code, reason, true); return this; }
    fail() { this.emit('error', {}); this.finish(1006, '', false); return this; }
    // The JSON messages the page sent, parsed; plain texts stay texts.
    get frames() { return this.sent.map((s) => { try { return JSON.parse(s); } catch { return s; } }); }
  }
  win.WebSocket = ScriptedSocket;
  return {
    made,
    get last() { return made[made.length - 1]; },
    live() { return made.filter((s) => s.readyState < 2); },
    failNext() { win.__failNextSocket = true; },
  };
}
