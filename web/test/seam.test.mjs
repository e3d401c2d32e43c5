// The module's exports over every patch format, in node: what a file is,
// an image examined against a patch in the three layouts, and the target
// written through the patch's format, held byte for byte to the module's
// own OVPFIX on a copy of the image.
//
// Needs the site built (scripts/web.sh).
import assert from 'node:assert/strict';
import { before, describe, test } from 'node:test';

import { makeImage, modify, pairSwap, wordSwap } from './images.mjs';
import { loadModule } from './module.mjs';

let m;
const image = makeImage(0x9000, 7);
const modified = modify(image, { grow: 4096 });
modified.set([0xc0, 0xff, 0xee], 0x10);  // a new checksum, as a real build has
let patch;

before(async () => {
  m = await loadModule();
  m.put('/a.z64', image);
  m.put('/b.z64', modified);
  const made = m.run(['OVPMAKE', '-q', '-1', '/a.z64', '-2', '/b.z64', '-o', '/p.ovp', '-d', 'Seam']);
  assert.equal(made.status, 0, made.stdout);
  patch = m.get('/p.ovp');
});

// OVPFIX's result on a copy of `bytes`, by the module's own OVPFIX.
function ovpfix(bytes) {
  m.put('/fix.img', bytes);
  m.put('/fix.ovp', patch);
  const run = m.run(['OVPFIX', '-q', '-1', '/fix.img', '-2', '/fix.ovp']);
  assert.equal(run.status, 0, run.stdout);
  return m.get('/fix.img');
}

describe('what a file is', () => {
  const text = (s) => new TextEncoder().encode(s);
  const cases = [
    { what: 'an OVP patch', bytes: () => patch, kind: 'patch', name: 'OVP', layout: null },
    { what: 'a BigEndian image', bytes: () => image, kind: 'image', name: '', layout: 'BigEndian' },
    { what: 'a PairSwapped image', bytes: () => pairSwap(image), kind: 'image', name: '', layout: 'PairSwapped' },
    { what: 'a LittleEndian image', bytes: () => wordSwap(image), kind: 'image', name: '', layout: 'LittleEndian' },
    { what: 'a zip', bytes: () => text('PK\x03\x04 and more'), kind: 'archive', name: 'zip', layout: null },
    { what: 'a PPF patch', bytes: () => text('PPF30 and more'), kind: 'patch', name: 'PPF', layout: null },
    { what: 'nothing at all', bytes: () => new Uint8Array(0), kind: 'empty', name: '', layout: null },
    { what: 'text', bytes: () => text('hello'), kind: 'unknown', name: '', layout: null },
  ];
  for (const c of cases) {
    test(c.what, () => {
      m.put('/file', c.bytes());
      const r = m.call('ovp_identify', '/file');
      assert.equal(r.kind, c.kind);
      assert.equal(r.name, c.name);
      assert.equal(r.layout, c.layout);
      assert.equal(r.size, c.bytes().length);
      assert.equal(r.facts === null, c.kind !== 'patch');
    });
  }

  test('a patch\'s facts, from the patch alone', () => {
    m.put('/file', patch);
    const { facts } = m.call('ovp_identify', '/file');
    assert.equal(facts.name, 'OVP');
    assert.deepEqual([facts.problem, facts.problem_at], [null, null]);
    assert.equal(facts.description, 'Seam');
    assert.equal(facts.target_size, modified.length);
    assert.deepEqual(facts.rows, [{ label: 'for layout', key: 'layout', value: 'BigEndian' }]);
    assert.equal(facts.identifies_source, true);
    assert.ok(facts.pieces > 0);
    // Cut inside its front: a cut file; cut by its last byte, its CRC (OVPMAKE
    // writes one) no longer matches, which is found first.
    m.put('/file', patch.subarray(0, 40));
    const cut = m.call('ovp_identify', '/file').facts;
    assert.deepEqual([cut.problem, cut.problem_at], ['truncated', 40]);
    m.put('/file', patch.subarray(0, patch.length - 1));
    assert.equal(m.call('ovp_identify', '/file').facts.problem, 'patchChecksum');
  });

  test('an xdelta patch alone is whole only when every part reads', () => {
    // One window of 58 bytes made from a 30-byte source; its length one
    // longer, 59, is more than its instructions make.
    const tiny = Uint8Array.from([0xd6, 0xc3, 0xc4, 0x00, 0x00, 0x01, 0x1e, 0x00, 0x15, 0x3a, 0x00, 0x05, 0x08,
      0x03, 0x63, 0x61, 0x74, 0x3b, 0x7a, 0x20, 0x04, 0x1b, 0x02, 0x13, 0x13, 0x00, 0x08, 0x00, 0x13, 0x37]);
    m.put('/file', tiny);
    const whole = m.call('ovp_identify', '/file').facts;
    assert.deepEqual([whole.key, whole.problem, whole.problem_at, whole.pieces], ['VCDIFF', null, null, 1]);
    const short = tiny.slice();
    short[9] = 0x3b;
    m.put('/file', short);
    const refused = m.call('ovp_identify', '/file').facts;
    assert.deepEqual([refused.problem, refused.problem_at, refused.pieces], ['malformed', 5, null]);
  });

  test('a file that is not there', () => {
    assert.deepEqual(m.call('ovp_identify', '/nowhere'), { kind: 'unreadable', error: 'open' });
  });
});

describe('an image examined against a patch', () => {
  const other = makeImage(0x9000, 7, { id: 'XY' });
  const cases = [
    { what: 'the source', bytes: () => image, kind: 'applies', problem: null, layout: null, status: 0 },
    { what: 'the source, PairSwapped', bytes: () => pairSwap(image), kind: 'otherLayout', problem: 'sourceMismatch', layout: 'BigEndian', status: 1 },
    { what: 'the source, LittleEndian', bytes: () => wordSwap(image), kind: 'otherLayout', problem: 'sourceMismatch', layout: 'BigEndian' },
    { what: 'the target', bytes: () => modified, kind: 'alreadyHolds', problem: 'alreadyApplied', layout: null, status: 1 },
    { what: 'the target, PairSwapped', bytes: () => pairSwap(modified), kind: 'otherLayoutHolds', problem: 'sourceMismatch', layout: 'BigEndian' },
    { what: 'another game', bytes: () => other, kind: 'otherImage', problem: 'sourceMismatch', layout: null, status: 1 },
  ];
  for (const c of cases) {
    test(c.what, () => {
      m.put('/image', c.bytes());
      m.put('/patch', patch);
      const r = m.call('ovp_examine', '/image', '/patch');
      assert.equal(r.patch.kind, 'patch');
      assert.deepEqual(
        { kind: r.verdict.kind, problem: r.verdict.problem, layout: r.verdict.layout },
        { kind: c.kind, problem: c.problem, layout: c.layout });
      // OVPINFO's examination comes with it, OVPFIX's status among it.
      if (c.status !== undefined) assert.equal(r.report.status, c.status);
      assert.ok(Array.isArray(r.report.rows));
    });
  }

  test('a patch that cannot be used: the verdict says it is damaged', () => {
    m.put('/image', image);
    m.put('/patch', patch.subarray(0, 40));
    const r = m.call('ovp_examine', '/image', '/patch');
    assert.equal(r.patch.facts.problem, 'truncated');
    assert.deepEqual([r.verdict.kind, r.verdict.problem, r.verdict.result_size], ['damaged', 'truncated', null]);
  });
});

describe('the target written through the seam', () => {
  test('on the source: OVPFIX\'s result, byte for byte', () => {
    m.put('/image', image);
    m.put('/patch', patch);
    const r = m.call('ovp_apply', '/image', '/patch', '/out');
    assert.deepEqual(r, { ok: true, error: null, problem: { reason: 'none', at: 0, limit: 0, piece: 0 }, verdict: 'applies', convertedTo: null,
                          size: modified.length });
    assert.deepEqual(m.get('/out'), ovpfix(image));
    assert.deepEqual(m.get('/out'), modified);
  });

  test('on the source in another layout: converted, patched, and given back in its layout', () => {
    for (const [layout, convert] of [['PairSwapped', pairSwap], ['LittleEndian', wordSwap]]) {
      m.put('/image', convert(image));
      m.put('/patch', patch);
      const r = m.call('ovp_apply', '/image', '/patch', '/out');
      assert.equal(r.ok, true, layout);
      assert.equal(r.convertedTo, 'BigEndian', layout);
      assert.deepEqual(m.get('/out'), convert(ovpfix(image)), layout);
    }
  });

  test('an image that does not fit: nothing is written', () => {
    m.put('/image', makeImage(0x9000, 7, { id: 'XY' }));
    m.put('/patch', patch);
    try { m.ovp.FS.unlink('/out'); } catch { /* not there */ }
    const r = m.call('ovp_apply', '/image', '/patch', '/out');
    assert.equal(r.ok, false);
    assert.equal(r.problem.reason, 'sourceMismatch');
    assert.throws(() => m.get('/out'));
  });

  test('the target already: nothing is written', () => {
    m.put('/image', modified);
    m.put('/patch', patch);
    const r = m.call('ovp_apply', '/image', '/patch', '/out2');
    assert.equal(r.ok, false);
    assert.equal(r.problem.reason, 'alreadyApplied');
    assert.throws(() => m.get('/out2'));
  });
});
