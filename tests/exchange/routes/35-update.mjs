// The Pro web host's application updates: "/desktop/latest.json" and the
// packages under "/desktop/". Without knobs there is no update information
// (404).
//
// Knob {"update": {...}}:
//   version        the manifest's version (default "0.1.2")
//   signedVersion  the version named in the signature's trusted comment
//                  (default: version); "" leaves the field out
//   package        path of the file offered as the package (default: the
//                  built program, $BUILD/veltra-pro)
//   url            the package's address in the manifest (default
//                  "https://pro.veltra.ee/desktop/veltra-pro-<version>")
//   platform       the manifest's platform key (default "linux-x86_64")
//   key            minisign secret key (default: env VLT_UPDATE_SIGNING_KEY,
//                  else $BUILD/test-keys/update.key)
//   badSignature   sign other bytes than the package's
//   manifest       values merged over the generated manifest
//   body           a raw manifest body served as it stands
//   manifestStatus / packageStatus   answer with that status instead
//   slowMs         wait this long between 64 KiB pieces of the package
//   stallAfter     send this many bytes of the package, then fall silent
//   cutAt          send this many bytes of the package, then reset
// GET /desktop/requests counts what was asked: {manifest, package}.

import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const PRO = 'pro.veltra.ee';
const PIECE = 64 << 10;

const build = () => process.env.BUILD || path.resolve('build');
const packagePath = (o) => o.package || path.join(build(), 'veltra-pro');
const keyPath = (o) => o.key || process.env.VLT_UPDATE_SIGNING_KEY || path.join(build(), 'test-keys', 'update.key');

// Signatures made with the minisign tool, kept per package, version and key.
const signatures = new Map();

export function trustedComment(file, version) {
  const fields = [`timestamp:${Math.floor(Date.now() / 1000)}`, `file:${path.basename(file)}`];
  if (version) fields.push(`version:${version}`);
  return fields.join('\t');
}

// The ".minisig" text for `file`, signed with the secret key at `key`.
export function minisign(file, key, comment) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vlt-sig-'));
  try {
    const sig = path.join(dir, 'package.minisig');
    execFileSync('minisign', ['-S', '-s', key, '-m', file, '-x', sig, '-t', comment], { stdio: ['ignore', 'ignore', 'pipe'] });
    return fs.readFileSync(sig, 'utf8');
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

function signatureOf(o, version) {
  const file = packagePath(o);
  const signedVersion = 'signedVersion' in o ? o.signedVersion : version;
  const stat = fs.statSync(file);
  const id = [file, stat.size, stat.mtimeMs, signedVersion, keyPath(o), Boolean(o.badSignature)].join('|');
  if (!signatures.has(id)) {
    let target = file;
    let tmp = null;
    if (o.badSignature) {
      tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'vlt-other-'));
      target = path.join(tmp, path.basename(file));
      fs.writeFileSync(target, Buffer.concat([fs.readFileSync(file), Buffer.from('other bytes')]));
    }
    try {
      signatures.set(id, minisign(target, keyPath(o), trustedComment(file, signedVersion)));
    } finally {
      if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
    }
  }
  return Buffer.from(signatures.get(id)).toString('base64');
}

function manifestBody(o) {
  if (typeof o.body === 'string') return Buffer.from(o.body);
  const version = o.version ?? '0.1.2';
  const m = {
    version,
    notes: 'Test release',
    pub_date: '2026-01-01T00:00:00Z',
    platforms: {
      [o.platform || 'linux-x86_64']: {
        url: o.url || `https://${PRO}/desktop/veltra-pro-${version}`,
        signature: signatureOf(o, version),
      },
    },
    ...(o.manifest || {}),
  };
  return Buffer.from(JSON.stringify(m));
}

export default function register(x) {
  const counts = () => (x.state.update ??= { manifest: 0, package: 0 });

  x.route('GET', '/desktop/latest.json', (req, res, ctx) => {
    counts().manifest++;
    const o = ctx.knobs.update;
    if (!o) return ctx.send(404, 'no update information\n', { 'Content-Type': 'text/plain' });
    if (o.manifestStatus) return ctx.send(Number(o.manifestStatus), 'status\n', { 'Content-Type': 'text/plain' });
    return ctx.send(200, manifestBody(o), { 'Content-Type': 'application/json' });
  }, { host: PRO });

  x.route('GET', '/desktop/requests', (req, res, ctx) => ctx.json(200, counts()), { host: PRO });

  x.route('GET', /^\/desktop\/[^/]+$/, async (req, res, ctx) => {
    counts().package++;
    const o = ctx.knobs.update;
    if (!o) return ctx.send(404, 'no package\n', { 'Content-Type': 'text/plain' });
    if (o.packageStatus) return ctx.send(Number(o.packageStatus), 'status\n', { 'Content-Type': 'text/plain' });
    const bytes = fs.readFileSync(packagePath(o));
    const limit = o.cutAt != null ? Number(o.cutAt) : o.stallAfter != null ? Number(o.stallAfter) : bytes.length;
    res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': bytes.length });
    for (let at = 0; at < Math.min(limit, bytes.length) && !(req.stream ?? req.socket).destroyed; at += PIECE) {
      const piece = bytes.subarray(at, Math.min(at + PIECE, limit, bytes.length));
      if (!res.write(piece)) await new Promise((r) => res.once('drain', r));
      if (o.slowMs) await x.sleep(Number(o.slowMs));
    }
    if (o.cutAt != null) return x.resetRequest(req);
    if (o.stallAfter != null) return new Promise((r) => x.onGone(req, r));
    res.end();
  }, { host: PRO });
}
