// Notifications the socket delivered in the last minute, by id: a repeat is
// dropped; entries older than two minutes are forgotten.
export function repeated(seen, msg, t) {
  if (!msg || typeof msg !== 'object' || msg.event !== 'notification' || msg.id == null) return false;
  for (const [id, at] of seen) if (t - at > 120000) seen.delete(id);
  const key = String(msg.id);
  if (seen.has(key) && t - seen.get(key) < 60000) return true;
  seen.set(key, t);
  return false;
}
