// The binary answer of `vlt_http`: a 4-byte little-endian length n, the head
// JSON {status, statusText, headers} in the next n bytes (UTF-8), and the body
// as the rest. The shell writes it (net::pack); the page reads it here.

const decoder = new TextDecoder('utf-8');

// {meta, body} of a frame (bytes, a view or an ArrayBuffer); the body is a view
// into the frame. A short frame or a head that is not a JSON object throws.
export function unpackReply(data) {
  const b = ArrayBuffer.isView(data) ? new Uint8Array(data.buffer, data.byteOffset, data.byteLength) : new Uint8Array(data);
  if (b.length < 4) throw new TypeError('short reply');
  const n = (b[0] | (b[1] << 8) | (b[2] << 16) | (b[3] << 24)) >>> 0;
  if (n > b.length - 4) throw new TypeError('short reply');
  const meta = JSON.parse(decoder.decode(b.subarray(4, 4 + n)));
  if (!meta || typeof meta !== 'object' || Array.isArray(meta)) throw new TypeError('bad reply head');
  return { meta, body: b.subarray(4 + n) };
}

// The frame of `meta` (written as given: {status, statusText, headers} in that
// order is what the shell writes) and `body` (text, bytes or an ArrayBuffer). Uses nothing
// outside itself, so its source text also runs alone (test stubs in a browser).
export function packReply(meta, body = '') {
  const enc = new TextEncoder();
  const head = enc.encode(JSON.stringify(meta));
  const bytes = typeof body === 'string' ? enc.encode(body) : ArrayBuffer.isView(body)
    ? new Uint8Array(body.buffer, body.byteOffset, body.byteLength) : new Uint8Array(body);
  const out = new Uint8Array(4 + head.length + bytes.length);
  new DataView(out.buffer).setUint32(0, head.length, true);
  out.set(head, 4);
  out.set(bytes, 4 + head.length);
  return out;
}
