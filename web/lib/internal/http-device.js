// The device fields of requests: its id, fingerprint and description, and the
// accepted languages.
import { store, isNative } from './http-page.js';

const now = () => Date.now();

export const cut = (v, n) => (v == null ? '' : String(v).slice(0, n));

export function randomId() {
  try { if (window.crypto && typeof window.crypto.randomUUID === 'function') return window.crypto.randomUUID(); } catch { /* fall through */ }
  let r = '';
  for (let i = 0; i < 10; i++) r += Math.floor(Math.random() * 36).toString(36);
  return `d-${now().toString(36)}-${r}`;
}

export function deviceId() {
  const nat = window.VLT_NATIVE;
  if (nat && nat.deviceId) return cut(nat.deviceId, 128);
  if (isNative()) {
    const v = store.get('vlt_device_id_native');
    if (v) return cut(v, 128);
  }
  let id = store.get('vlt_device_id');
  if (!id) { id = randomId(); store.set('vlt_device_id', id); }
  return cut(id, 128);
}

export function fingerprint() {
  const n = window.navigator || {};
  const s = window.screen || {};
  let tz = '';
  try { tz = String(new Date().getTimezoneOffset()); } catch { /* left empty */ }
  const parts = [
    n.userAgent, n.language, Array.isArray(n.languages) || (n.languages && n.languages.join) ? Array.prototype.join.call(n.languages, ',') : '',
    `${s.width}x${s.height}x${s.colorDepth}`, tz, n.hardwareConcurrency, n.maxTouchPoints, n.platform,
  ].map((p) => (p == null ? '' : String(p)));
  const text = parts.join('|');
  let h = 5381;
  for (let i = 0; i < text.length; i++) h = ((h * 33) ^ text.charCodeAt(i)) >>> 0;
  return cut(`fp${h.toString(36)}`, 191);
}

export function deviceInfo() {
  const nat = window.VLT_NATIVE || {};
  const ua = String((window.navigator && window.navigator.userAgent) || '');
  const platform = nat.platform || (isNative() ? 'native' : 'web');
  const model = nat.model || (/android/i.test(ua) ? 'android' : /iphone|ipad|ipod/i.test(ua) ? 'ios'
    : /windows/i.test(ua) ? 'windows' : /mac/i.test(ua) ? 'mac' : /linux/i.test(ua) ? 'linux' : 'unknown');
  let os = nat.osVersion || '';
  if (!os) {
    const m = /Android ([\d._]+)|CPU (?:iPhone )?OS ([\d._]+)|Windows NT ([\d._]+)|Mac OS X ([\d._]+)/.exec(ua);
    if (m) os = (m[1] || m[2] || m[3] || m[4]).replace(/_/g, '.');
  }
  return { platform: cut(platform, 64), model: cut(model, 128), os_version: cut(os, 64) };
}

export function deviceHeaders(h) {
  const id = deviceId();
  const fp = fingerprint();
  const info = JSON.stringify(deviceInfo());
  if (id) h['X-Device-Id'] = id;
  if (fp) h['X-Device-Fingerprint'] = fp;
  if (info) h['X-Device-Info'] = info;
}

export function acceptLanguage() {
  let lang = '';
  try { lang = (window.VLT_I18N && window.VLT_I18N.locale) || store.get('vlt:locale') || ''; } catch { lang = ''; }
  lang = String(lang);
  const m = /^([A-Za-z]{2,3})(-[A-Za-z0-9]{2,8})?$/.exec(lang);
  if (!m) return '';
  let v = lang;
  if (m[2]) v += `,${m[1]};q=0.9`;
  if (m[1].toLowerCase() !== 'en') v += ',en;q=0.5';
  return v;
}
