// The remote-switch document: normalising, caching and comparing sets.

export const SWITCH_KEY = 'vlt.appswitch.v1';
const isPlain = (v) => !!v && typeof v === 'object' && !Array.isArray(v) && Object.getPrototypeOf(v) === Object.prototype;

export function cleanSwitches(doc) {
  doc = doc && typeof doc === 'object' ? doc : {};
  const ttlIn = Number(doc.ttl);
  const ttl = Number.isFinite(ttlIn) && ttlIn > 0 ? Math.min(3600, Math.max(60, ttlIn)) : 300;
  const version = typeof doc.version === 'number' && Number.isFinite(doc.version) ? doc.version : 0;
  const switches = {};
  const src = isPlain(doc.switches) ? doc.switches : {};
  for (const key of Object.keys(src)) {
    const s = src[key];
    if (!s || typeof s !== 'object' || typeof s.on !== 'boolean') continue;
    switches[key] = { on: s.on, payload: isPlain(s.payload) ? s.payload : null };
  }
  return { version, ttl, switches };
}

// The cache text, or null when it would be too large to keep.
export function cacheText(set) {
  const switches = {};
  for (const [k, s] of Object.entries(set.switches)) switches[k] = k.startsWith('rc_') ? { on: s.on } : s;
  const text = JSON.stringify({ at: set.at, version: set.version, ttl: set.ttl, switches });
  return text.length <= 32000 ? text : null;
}

// Keys that differ between two served sets (either may be null).
export function changedKeys(before, after) {
  const a = (before && before.switches) || {};
  const b = (after && after.switches) || {};
  const keys = new Set([...Object.keys(a), ...Object.keys(b)]);
  const out = [];
  for (const k of keys) {
    if (!(k in a) || !(k in b) || a[k].on !== b[k].on || JSON.stringify(a[k].payload ?? null) !== JSON.stringify(b[k].payload ?? null)) out.push(k);
  }
  return out;
}
