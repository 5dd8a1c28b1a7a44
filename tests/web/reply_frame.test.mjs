// The page's codec of the binary `vlt_http` answer against the shell's own
// frames: the native writer (net::pack, through tests/native/support/
// pack_frames.cpp) packs each case; the page reads back exactly the case, and
// packs it again to the same bytes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { packReply, unpackReply } from '../../web/desk/internal/reply-frame.js';
import { root } from './lib/page.mjs';

const writer = join(process.env.BUILD || join(root, 'build'), 'tests/native/vlt_pack_frames');
const allBytes = Buffer.from(Array.from({ length: 256 }, (_, i) => i));

const cases = [
  { why: 'JSON answer with repeated headers', status: 200, statusText: 'OK',
    headers: [['content-type', 'application/json'], ['set-cookie', 'a=1'], ['set-cookie', 'b=2']], body: Buffer.from('{"x":1}') },
  { why: 'no body, no headers', status: 204, statusText: 'No Content', headers: [], body: Buffer.alloc(0) },
  { why: 'every byte value in the body', status: 200, statusText: 'OK', headers: [['content-type', 'application/octet-stream']], body: allBytes },
  { why: 'quotes, backslashes and control characters in the head', status: 502, statusText: 'Bad "Gateway"\\',
    headers: [['x-odd', 'tab\there\u0001\u001f'], ['x-slash', '/a/b']], body: Buffer.from('e') },
  { why: 'text beyond ASCII in the head', status: 451, statusText: 'Légal', headers: [['x-name', 'café ☕ 𝄞']], body: Buffer.from('é') },
  { why: 'a body that starts like a head', status: 200, statusText: '', headers: [], body: Buffer.from([4, 0, 0, 0, 123, 125]) },
];

test('frames written by the shell read back as written and pack to the same bytes', () => {
  const input = JSON.stringify(cases.map((c) => ({ status: c.status, statusText: c.statusText, headers: c.headers, bodyB64: c.body.toString('base64') })));
  let out;
  try {
    out = execFileSync(writer, { input, encoding: 'utf8' });
  } catch (e) {
    assert.fail(`the native frame writer ${writer} did not run (build the native tree first): ${e.message}`);
  }
  const frames = JSON.parse(out).map((b) => new Uint8Array(Buffer.from(b, 'base64')));
  assert.equal(frames.length, cases.length);
  cases.forEach((c, i) => {
    const { meta, body } = unpackReply(frames[i]);
    assert.deepEqual(meta, { status: c.status, statusText: c.statusText, headers: c.headers }, c.why);
    assert.deepEqual(Buffer.from(body), c.body, c.why);
    assert.deepEqual(Buffer.from(packReply(meta, body)), Buffer.from(frames[i]), c.why);
  });
});

test('a frame inside a larger buffer or given as an ArrayBuffer reads the same', () => {
  const frame = packReply({ status: 200, statusText: 'OK', headers: [['a', 'b']] }, 'body');
  const big = new Uint8Array(frame.length + 7);
  big.set(frame, 3);
  for (const data of [big.subarray(3, 3 + frame.length), frame.slice().buffer]) {
    const r = unpackReply(data);
    assert.deepEqual([r.meta.status, Buffer.from(r.body).toString()], [200, 'body']);
  }
});

test('a short frame or a head that is not an object is refused', () => {
  const head = (text) => new Uint8Array([text.length, 0, 0, 0, ...Buffer.from(text)]);
  for (const bad of [new Uint8Array([]), new Uint8Array([1, 0]), new Uint8Array([200, 0, 0, 0, 123]), new Uint8Array([255, 255, 255, 255]),
    head('"text"'), head('[200,"OK",[]]'), head('null'), head('{"status":')]) {
    assert.throws(() => unpackReply(bad), Error, String(bad));
  }
});
