// The Pro web host's over-the-air web bundle: "/ota/manifest.json" and the
// archives under "/ota/". Without knobs there is no manifest (404).
//
// Knob {"ota": {...}}:
//   archive    path of the .tgz file to offer; the manifest's sha256 and size
//              are taken from it
//   key        PEM private key that signs manifests (default: env
//              VLT_BUNDLE_SIGNING_KEY, else $BUILD/test-keys/bundle.key.pem)
//   manifest   values merged over the generated manifest ({format 1, seq 1,
//              web_time 1700000000, version "test", min_native_version "0.1.0",
//              sha256, size, url "https://pro.veltra.ee/ota/bundle-<seq>.tgz"})
//   drop       keys removed before signing, e.g. ["version"]
//   after      values merged after signing (the signature no longer fits them)
//   sig        a fixed signature text instead of signing; unsigned: no sig
//   body       a raw manifest body served as it stands (all of the above unused)
//   padTo      pad the manifest JSON with trailing spaces to this many bytes
//   manifestStatus / manifestRedirect   answer the manifest with a status or
//              a 302 to that URL ("/ota/elsewhere.json" serves the manifest too)
//   archiveStatus / archiveRedirect     the same for archives
//   archiveExtra  bytes appended to the archive; archiveCut  bytes cut off its end
//   archiveHold  while true, archive requests wait (clear it to let them go)
//   archiveReset  send half of the archive, then reset the connection
// GET /ota/requests counts what was asked: {manifest, archive}.

import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

const PRO = 'pro.veltra.ee';

function signingKey(o) {
  const p = o.key || process.env.VLT_BUNDLE_SIGNING_KEY ||
    (process.env.BUILD ? path.join(process.env.BUILD, 'test-keys', 'bundle.key.pem') : null);
  if (!p) throw Object.assign(new Error('no signing key for the bundle manifest'), { status: 500 });
  return fs.readFileSync(p);
}

const isInt = (v) => Number.isSafeInteger(v);

// The signed text; null when the manifest's types do not allow one.
export function canonical(m) {
  const { seq, web_time: webTime, size, version, min_native_version: minNative, sha256, url } = m;
  if (!isInt(seq) || !isInt(webTime) || !isInt(size)) return null;
  if (![version, minNative, sha256, url].every((s) => typeof s === 'string')) return null;
  return ['vlt-pro-desktop-bundle-v1', String(seq), String(webTime), version, minNative, sha256, String(size), url,
    m.rollback === true ? '1' : '0'].join('\n');
}

function manifestBody(o) {
  if (typeof o.body === 'string') return Buffer.from(o.body);
  const archive = o.archive ? fs.readFileSync(o.archive) : Buffer.alloc(0);
  const seq = o.manifest?.seq ?? 1;
  const m = {
    format: 1, seq, web_time: 1700000000, version: 'test', min_native_version: '0.1.0',
    sha256: crypto.createHash('sha256').update(archive).digest('hex'), size: archive.length,
    url: `https://${PRO}/ota/bundle-${seq}.tgz`,
    ...(o.manifest || {}),
  };
  for (const k of o.drop || []) delete m[k];
  if (typeof o.sig === 'string') m.sig = o.sig;
  else if (!o.unsigned) {
    const text = canonical(m);
    if (text != null) {
      m.sig = crypto.sign('sha256', Buffer.from(text), { key: signingKey(o), dsaEncoding: 'der' }).toString('base64');
    }
  }
  Object.assign(m, o.after || {});
  let body = JSON.stringify(m);
  if (o.padTo && body.length < o.padTo) body += ' '.repeat(o.padTo - body.length);
  return Buffer.from(body);
}

export default function register(x) {
  const counts = () => (x.state.ota ??= { manifest: 0, archive: 0 });

  const manifest = (req, res, ctx) => {
    counts().manifest++;
    const o = ctx.knobs.ota;
    if (!o) return ctx.send(404, 'no bundle offered\n', { 'Content-Type': 'text/plain' });
    if (o.manifestRedirect && ctx.path === '/ota/manifest.json') {
      return ctx.send(302, '', { Location: o.manifestRedirect });
    }
    if (o.manifestStatus) return ctx.send(Number(o.manifestStatus), 'status\n', { 'Content-Type': 'text/plain' });
    return ctx.send(200, manifestBody(o), { 'Content-Type': 'application/json' });
  };
  x.route('GET', '/ota/manifest.json', manifest, { host: PRO });
  x.route('GET', '/ota/elsewhere.json', manifest, { host: PRO });

  x.route('GET', '/ota/requests', (req, res, ctx) => ctx.json(200, counts()), { host: PRO });

  x.route('GET', /^\/ota\/[^/]+\.tgz$/, async (req, res, ctx) => {
    counts().archive++;
    const o = ctx.knobs.ota;
    if (!o?.archive) return ctx.send(404, 'no archive\n', { 'Content-Type': 'text/plain' });
    while (ctx.knobs.ota?.archiveHold && !(req.stream ?? req.socket).destroyed) await x.sleep(20);
    if (o.archiveRedirect && !ctx.path.startsWith('/ota/moved-')) {
      return ctx.send(302, '', { Location: o.archiveRedirect });
    }
    if (o.archiveStatus) return ctx.send(Number(o.archiveStatus), 'status\n', { 'Content-Type': 'text/plain' });
    let bytes = fs.readFileSync(o.archive);
    if (o.archiveExtra) bytes = Buffer.concat([bytes, Buffer.alloc(Number(o.archiveExtra), 0x61)]);
    if (o.archiveCut) bytes = bytes.subarray(0, Math.max(0, bytes.length - Number(o.archiveCut)));
    if (o.archiveReset) {
      res.writeHead(200, { 'Content-Type': 'application/gzip', 'Content-Length': bytes.length });
      res.write(bytes.subarray(0, bytes.length >> 1));
      await x.sleep(50);
      return x.resetRequest(req);
    }
    return ctx.send(200, bytes, { 'Content-Type': 'application/gzip' });
  }, { host: PRO });
}
