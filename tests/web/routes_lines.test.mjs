// Connection lines as data: which route-list entries become lines (hosts only
// under the exchange's own domain), URL moves, failure classes of probes,
// policy bounds and the redaction of the diagnostics text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  makePolicy, failClass, hostFacts, builtInList, listSources, buildLines, mapUrl, newMeasure, redact, qualitySample,
} from '../../web/lib/internal/routes-lines.js';

const facts = hostFacts({ label: 'veltra', tlds: ['ee'], tld: 'ee' });
const main = { api: 'https://api.veltra.ee', ws: 'wss://ws.veltra.ee' };
const build = (routes, extra = {}, opts = {}) =>
  buildLines({ v: 1, routes, ...extra }, { facts, main, native: true, twins: true, iranHost: false, prev: new Map(), newMeasure, ...opts });

test('route entries: only exchange hosts, one line per id and API address', () => {
  const e = (id, api, ws = api.replace('https://', 'wss://')) => ({ id, api, ws });
  const rows = [
    ['a gateway under {tld}', e('b1', 'https://gw1.veltra.{tld}'), ['b1', 'https://gw1.veltra.ee', 'wss://gw1.veltra.ee']],
    ['upper case and a trailing slash', e('b2', 'HTTPS://GW2.Veltra.ee/', 'wss://gw2.veltra.ee//'), ['b2', 'https://gw2.veltra.ee', 'wss://gw2.veltra.ee']],
    ['id b0', e('b0', 'https://gw1.veltra.ee'), null],
    ['id main', e('main', 'https://gw1.veltra.ee'), null],
    ['plain http', e('b1', 'http://gw1.veltra.ee', 'wss://gw1.veltra.ee'), null],
    ['a stream on ws://', e('b1', 'https://gw1.veltra.ee', 'ws://gw1.veltra.ee'), null],
    ['a host outside the base domain', e('b1', 'https://gw1.veltra-mesh.example'), null],
    ['a look-alike domain', e('b1', 'https://gw1.veltra.ee.evil.example'), null],
    ['the outside fallback gateway', e('b1', 'https://edge.veltra-mesh.example'), null],
    ['a second level of labels', e('b1', 'https://a.gw1.veltra.ee'), null],
    ['a port', e('b1', 'https://gw1.veltra.ee:8443'), null],
    ['a path', e('b1', 'https://gw1.veltra.ee/x'), null],
    ['user info', e('b1', 'https://x@gw1.veltra.ee'), null],
    ['Main\'s own API origin', e('b1', 'https://api.veltra.ee'), null],
    ['a stream host outside the domain carries no token there', e('b1', 'https://gw1.veltra.ee', 'wss://gw1.evil.example'), null],
    ['a top-level domain the build does not own', e('b1', 'https://gw1.veltra.com'), null],
  ];
  for (const [name, entry, want] of rows) {
    const got = build([entry]).lines.filter((l) => l.id !== 'main').map((l) => [l.id, l.addrs[0].api, l.addrs[0].ws]);
    assert.deepEqual(got, want ? [want] : [], name);
  }
});

test('labels, Iran line, first entry wins, drop list, start hint', () => {
  const { lines, start } = build([
    { id: 'b1', api: 'https://gw1.veltra.ee', ws: 'wss://gw1.veltra.ee' },
    { id: 'b1', api: 'https://gw2.veltra.ee', ws: 'wss://gw2.veltra.ee', label: 'second b1' },
    { id: 'b2', api: 'https://gw1.veltra.ee', ws: 'wss://gw1.veltra.ee', label: 'same API as b1' },
    { id: 'b4', api: 'https://gw3.veltra.ee', ws: 'wss://gw3.veltra.ee' },
    { id: 'b5', api: 'https://gw5.veltra.ee', ws: 'wss://gw5.veltra.ee', label: 'A label that is far too long for the panel' },
    { id: 'b6', api: 'https://gw6.veltra.ee', ws: 'wss://gw6.veltra.ee' },
  ], { drop: ['gw6.veltra.ee', 'Bad Host!', 'x'], start: 'b4' });
  assert.deepEqual(lines.map((l) => [l.id, l.label, l.iran]), [
    ['main', 'Main', false], ['b1', 'Backup 1', false], ['b4', 'Iran', true], ['b5', 'A label that is far too ', false],
  ]);
  assert.equal(start, 'b4');
  assert.equal(build([], { start: 'b0' }).start, '');
  const ir = buildLines({ v: 1, routes: [] }, { facts, main, native: true, twins: true, iranHost: true, prev: new Map(), newMeasure });
  assert.deepEqual(ir.lines.map((l) => [l.id, l.addrs[0].api]), [['main', 'https://api.veltra.ee'], ['b3', 'https://gw3.veltra.ee']]);
});

test('twins only where the build owns the other domain; a line with unchanged addresses keeps its measurements', () => {
  const both = hostFacts({ label: 'veltra', tlds: ['ee', 'com'], tld: 'ee' });
  const r = [{ id: 'b1', api: 'https://gw1.veltra.ee', ws: 'wss://gw1.veltra.ee' }];
  const twin = buildLines({ v: 1, routes: r }, { facts: both, main, native: true, twins: true, prev: new Map(), newMeasure });
  assert.deepEqual(twin.lines[1].addrs.map((a) => a.api), ['https://gw1.veltra.ee', 'https://gw1.veltra.com']);
  assert.equal(build(r).lines[1].addrs.length, 1, 'this build owns "ee" only');
  const first = build(r).lines;
  qualitySample(first[1], true, 120, 1);
  const again = build(r, {}, { prev: new Map(first.map((l) => [l.id, l])) }).lines;
  assert.equal(again[1].q.ewma, 120);
  const moved = build([{ id: 'b1', api: 'https://gw2.veltra.ee', ws: 'wss://gw2.veltra.ee' }], {}, { prev: new Map(first.map((l) => [l.id, l])) }).lines;
  assert.equal(moved[1].q.ewma, null);
});

test('built-in list and sources never name the outside gateway', () => {
  assert.deepEqual(builtInList(true, facts).routes.map((r) => [r.id, r.api]), [
    ['b1', 'https://gw1.veltra.{tld}'], ['b2', 'https://gw2.veltra.{tld}'], ['b3', 'https://gw3.veltra.{tld}']]);
  assert.deepEqual(listSources({ facts, native: true, pageOrigin: 'vlt://localhost' }),
    ['https://veltra.ee', 'https://gw3.veltra.ee', 'https://gw2.veltra.ee']);
  assert.deepEqual(listSources({ facts, native: false, pageOrigin: 'https://pro.veltra.ee' })[0], 'https://pro.veltra.ee');
  assert.deepEqual(listSources({ facts, native: false, pageOrigin: 'https://pro.evil.example' })[0], 'https://veltra.ee');
});

test('URL moves: only Main\'s origins followed by the end, "/", "?" or "#"', () => {
  const to = { api: 'https://gw1.veltra.ee', ws: 'wss://gw1.veltra.ee' };
  const rows = [
    ['https://api.veltra.ee/api/v2/peatio/x?a=1', 'https://gw1.veltra.ee/api/v2/peatio/x?a=1'],
    ['HTTPS://API.veltra.ee/a', 'https://gw1.veltra.ee/a'],
    ['https://api.veltra.ee', 'https://gw1.veltra.ee'],
    ['https://api.veltra.ee?x', 'https://gw1.veltra.ee?x'],
    ['wss://ws.veltra.ee/api/v2/ranger/ws?jwt=t', 'wss://gw1.veltra.ee/api/v2/ranger/ws?jwt=t'],
    ['https://api.veltra.eevil.example/a', 'https://api.veltra.eevil.example/a'],
    ['https://api.veltra.ee:443/a', 'https://api.veltra.ee:443/a'],
    ['https://veltra.ee/config.js', 'https://veltra.ee/config.js'],
    ['vlt://localhost/index.html', 'vlt://localhost/index.html'],
  ];
  for (const [from, want] of rows) assert.equal(mapUrl(from, main, to), want, from);
  assert.equal(mapUrl('https://api.veltra.ee/a', main, main), 'https://api.veltra.ee/a', 'Main at its first address changes nothing');
});

test('failure classes, first match wins', () => {
  const rows = [
    [{ name: 'AbortError', message: 'The operation was aborted' }, null, 'to'],
    [new Error('Request timed out'), null, 'to'],
    [Object.assign(new Error('x'), { code: 'ETIMEDOUT' }), null, 'to'],
    [new Error('The Internet connection appears to be offline.'), null, 'off'],
    [new Error('getaddrinfo ENOTFOUND gw1.veltra.ee'), null, 'dns'],
    [new Error('Could not resolve host: gw1'), null, 'dns'],
    [new Error('SSL certificate problem: unable to get local issuer certificate'), null, 'tls'],
    [new Error('TLS handshake failed'), null, 'tls'],
    [new Error('fetch failed', { cause: Object.assign(new Error('connect ECONNREFUSED 127.0.0.1:443'), { code: 'ECONNREFUSED' }) }), null, 'ref'],
    [new Error('socket hang up: connection reset'), null, 'ref'],
    [null, 503, 'http'],
    [new TypeError('Load failed'), null, 'net'],
  ];
  for (const [err, status, want] of rows) assert.equal(failClass(err, status), want, String(err && err.message));
});

test('policy overrides stay inside their bounds', () => {
  const p = makePolicy({ reqs: 4, keep: 99, everyMs: 'x', slowMs: Infinity, maxPerHour: 0, nope: 5 }, 120000);
  assert.deepEqual([p.reqs, p.keep, p.everyMs, p.slowMs, p.maxPerHour, p.nope], [4, 6, 120000, 1500, 0, undefined]);
  assert.equal(makePolicy(null, 5000).everyMs, 600000, 'a check interval out of bounds is ignored');
});

test('diagnostics text carries no tokens', () => {
  const rows = [
    ['"wss://gw1.veltra.ee/api/v2/ranger/ws?jwt=eyJ.a.b"', '"wss://gw1.veltra.ee/api/v2/ranger/ws?x"'],
    ['"https://a/b?x=1&token=abc&y=2"', '"https://a/b?x"'],
    ['"https://a/b?access_token=abc"', '"https://a/b?x"'],
    ['"https://a/b?session=1"', '"https://a/b?x"'],
    ['"https://a/b?apikey=1"', '"https://a/b?x"'],
    ['"https://a/b?page=2"', '"https://a/b?page=2"'],
  ];
  for (const [from, want] of rows) assert.equal(redact(from), want, from);
});
