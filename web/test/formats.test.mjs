// Every patch format through the page's module, in node, held to the native
// side: VCDIFF to what `xdelta3 -d` writes (every -S mode, one window and
// many), BPS, UPS, IPS and IPS32 to the library's readers run natively
// (build/ovp_seam_tool), cut and flipped patches refused for the same reason,
// the module's own BPS patches to the tests' independent decoder, and the
// image's digests to md5sum and sha1sum.
//
// Needs the site built (scripts/web.sh), ovp_seam_tool in the native build
// (OVP_NATIVE_DIR, build/ by default) and xdelta3 on the PATH. Uses the
// corpus's image pairs beside the project when they are there, synthetic
// images always.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { makeImage, modify, pairSwap, rewriteWords } from './images.mjs';
import { loadModule } from './module.mjs';
import { crc32, ips, ups } from './writers.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const native = path.resolve(process.env.OVP_NATIVE_DIR || path.join(root, 'build'));
const tool = path.join(native, 'ovp_seam_tool');
const corpus = [process.env.OVP_CORPUS, path.join(root, '../shared/corpus'), path.join(root, '../../shared/corpus')]
  .find((at) => at && fs.existsSync(path.join(at, 'tile-old.z64')));

let m;
let work;
before(async () => {
  m = await loadModule();
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'ovp-formats-'));
});
after(() => fs.rmSync(work, { recursive: true, force: true }));

// A file in the work folder, written; its path.
function file(name, bytes) {
  const at = path.join(work, name);
  fs.writeFileSync(at, bytes);
  return at;
}

function run(command, args) {
  const r = spawnSync(command, args, { encoding: 'utf8' });
  if (r.error) throw r.error;
  return { status: r.status, stdout: r.stdout, stderr: r.stderr };
}

// The native readers through the seam: the target's bytes, or the reason.
function nativeApply(image, patch) {
  const out = path.join(work, 'native.out');
  fs.rmSync(out, { force: true });
  const r = run(tool, ['apply', file('native.image', image), file('native.patch', patch), out]);
  assert.notEqual(r.status, 2, r.stderr);
  return r.status === 0 ? { bytes: new Uint8Array(fs.readFileSync(out)) } : { reason: r.stdout.trim() };
}

// The module's apply: the target's bytes, or the reason (the format's, else
// the verdict's kind) and the verdict's kind. `force` goes past what the
// verdict lets one waive.
function pageApply(image, patch, force = false) {
  m.put('/image', image);
  m.put('/patch', patch);
  const r = m.call('ovp_apply', '/image', '/patch', '/out', force ? 'force' : '');
  if (!r.ok) return { reason: r.error ?? (r.problem.reason !== 'none' ? r.problem.reason : r.verdict), verdict: r.verdict };
  return { bytes: m.get('/out'), convertedTo: r.convertedTo, verdict: r.verdict };
}

function assertSameBytes(got, want, what) {
  assert.equal(got.length, want.length, `${what}: ${got.length} bytes, not ${want.length}`);
  const at = got.findIndex((b, i) => b !== want[i]);
  assert.equal(at, -1, `${what}: first difference at ${at}`);
}

// The pairs every format is tried on: synthetic always, the corpus's when
// it is there.
function pairs() {
  const original = makeImage(0x40000, 21);
  const list = [{ name: 'synthetic, grown', original, modified: modify(original) }];
  const shrunk = modify(original, { grow: 0 }).subarray(0, 0x3f000);
  list.push({ name: 'synthetic, shrunk', original, modified: new Uint8Array(shrunk) });
  list.push({ name: 'synthetic, words rewritten', original, modified: rewriteWords(original, 22) });
  if (corpus) {
    for (const name of ['tile', 'gbemu', 'snesemu']) {
      list.push({
        name,
        original: new Uint8Array(fs.readFileSync(path.join(corpus, `${name}-old.z64`))),
        modified: new Uint8Array(fs.readFileSync(path.join(corpus, `${name}-new.z64`))),
      });
    }
  }
  return list;
}

function bps(source, target, metadata = '') {
  const out = path.join(work, 'native.bps');
  const r = run(tool, ['make-bps', file('bps.source', source), file('bps.target', target), metadata, out]);
  assert.equal(r.status, 0, r.stderr);
  return new Uint8Array(fs.readFileSync(out));
}

// xdelta3's patch of the pair with `flags`, and what xdelta3 -d makes of it
// (null when it fails, as it does on its own multi-window FGK files).
function xdelta(original, modified, flags) {
  const source = file('x.source', original);
  const patch = path.join(work, 'x.vcdiff');
  const decoded = path.join(work, 'x.decoded');
  const made = run('xdelta3', ['-e', '-f', ...flags, '-s', source, file('x.target', modified), patch]);
  assert.equal(made.status, 0, `xdelta3 -e ${flags.join(' ')}: ${made.stderr}`);
  fs.rmSync(decoded, { force: true });
  const back = run('xdelta3', ['-d', '-f', '-s', source, patch, decoded]);
  return {
    patch: new Uint8Array(fs.readFileSync(patch)),
    decoded: back.status === 0 ? new Uint8Array(fs.readFileSync(decoded)) : null,
  };
}

describe('VCDIFF: the page gives what xdelta3 -d gives', () => {
  const modes = ['none', 'lzma', 'djw', 'fgk'];
  const windows = [{ name: 'one window', flags: [] }, { name: 'many windows', flags: ['-W', '16384', '-B', '524288'] }];
  for (const pair of pairs()) {
    for (const mode of modes) {
      for (const window of windows) {
        test(`${pair.name}, -S ${mode}, ${window.name}`, () => {
          const x = xdelta(pair.original, pair.modified, ['-S', mode, ...window.flags]);
          const identified = m.call('ovp_identify', (m.put('/x.vcdiff', x.patch), '/x.vcdiff'));
          assert.equal(identified.facts.name, 'xdelta (VCDIFF)');
          assert.equal(identified.facts.problem, null);
          // A shorter result is no green verdict (VCDIFF records no whole
          // size): -f goes past it.
          const page = pageApply(pair.original, x.patch, true);
          assert.ok(page.bytes, `refused: ${page.reason}`);
          const shorter = pair.modified.length < pair.original.length;
          assert.equal(page.verdict, shorter ? 'shortResult' : 'applies');
          if (x.decoded) {
            assertSameBytes(page.bytes, x.decoded, 'against xdelta3 -d');
          } else {
            // xdelta3 -d reads no multi-window FGK file of its own; the
            // image it was made from is the yardstick then.
            assert.equal(mode, 'fgk', 'xdelta3 -d failed on its own patch');
          }
          assertSameBytes(page.bytes, pair.modified, 'against the modified image');
        });
      }
    }
  }
});

describe('BPS, UPS, IPS and IPS32: the page gives what the native readers give', () => {
  const writers = [
    { format: 'BPS', make: (a, b) => bps(a, b, 'made for the test') },
    { format: 'UPS', make: ups },
    { format: 'IPS', make: ips },
    // IPS32 has no truncation size: it cannot shrink an image.
    { format: 'IPS32', make: (a, b) => ips(a, b, { wide: true }), grows: true },
  ];
  for (const pair of pairs()) {
    for (const writer of writers) {
      if (writer.grows && pair.modified.length < pair.original.length) continue;
      test(`${writer.format}, ${pair.name}`, () => {
        const patch = writer.make(pair.original, pair.modified);
        m.put('/p', patch);
        assert.equal(m.call('ovp_identify', '/p').facts.name, writer.format);
        const page = pageApply(pair.original, patch);
        const mine = nativeApply(pair.original, patch);
        assert.ok(mine.bytes, `natively refused: ${mine.reason}`);
        assert.ok(page.bytes, `refused: ${page.reason}`);
        assertSameBytes(page.bytes, mine.bytes, 'against the native reader');
        assertSameBytes(page.bytes, pair.modified, 'against the modified image');
      });
    }
  }

  test('UPS the other way: applied to its target, it gives its source', () => {
    const original = makeImage(0x8000, 3);
    const modified = modify(original, { grow: 100 });
    // The image already holds it: only -f gives the source back.
    assert.equal(pageApply(modified, ups(original, modified)).reason, 'holdsReversible');
    const back = pageApply(modified, ups(original, modified), true);
    assertSameBytes(back.bytes, original, 'the source again');
    assertSameBytes(back.bytes, nativeApply(modified, ups(original, modified)).bytes, 'against the native reader');
  });
});

describe('a cut or flipped patch of each format is refused, for the native reader\'s reason', () => {
  // The same size: OVPMAKE takes no image that grows.
  const original = makeImage(0x3000, 8);
  const modified = modify(original, { grow: 0 });
  const makers = {
    BPS: () => bps(original, modified, 'cut me'),
    UPS: () => ups(original, modified),
    IPS: () => ips(original, modified),
    IPS32: () => ips(original, modified, { wide: true }),
    VCDIFF: () => xdelta(original, modified, ['-S', 'lzma']).patch,
    'VCDIFF, DJW': () => xdelta(original, modified, ['-S', 'djw']).patch,
    OVP: () => {
      const out = path.join(work, 'made.ovp');
      const r = run(path.join(native, 'OVPMAKE'), ['-q', '-1', file('ovp.original', original), '-2', file('ovp.modified', modified), '-o', out]);
      assert.equal(r.status, 0, r.stderr);
      return new Uint8Array(fs.readFileSync(out));
    },
  };
  const patches = {};
  before(() => {
    for (const [format, make] of Object.entries(makers)) patches[format] = make();
  });

  for (const format of Object.keys(makers)) {
    test(`${format}: every cut`, () => {
      const patch = patches[format];
      const r = run(tool, ['cuts', file('cuts.image', original), file('cuts.patch', patch)]);
      assert.equal(r.status, 0, r.stderr);
      const reasons = r.stdout.trim().split('\n');
      assert.equal(reasons.length, patch.length);
      for (let size = 0; size < patch.length; size++) {
        const page = pageApply(original, patch.subarray(0, size));
        if (format === 'IPS' && size === patch.length - 3 && page.bytes) {
          // Cut just before an optional truncation size: an IPS patch that
          // reads whole, which IPS cannot tell from a cut download.
          continue;
        }
        assert.ok(!page.bytes, `${format} cut to ${size} bytes was applied`);
        if (page.verdict === 'shortResult') {
          // Cut between two windows: the reader applies it, and the verdict
          // says the result is short (VCDIFF records no whole size).
          assert.equal(reasons[size], 'none', `${format} cut to ${size}`);
        } else if (page.verdict === 'damagedOrOtherImage') {
          assert.ok(['targetChecksum', 'sourceMismatch'].includes(reasons[size]), `${format} cut to ${size}`);
        } else {
          assert.equal(page.reason, reasons[size], `${format} cut to ${size}`);
        }
      }
    });
  }

  // A flipped byte in the middle of each: the checksums of BPS, UPS, VCDIFF
  // (every window's Adler-32) and OVP find it; IPS has none, so its flip
  // is in the footer.
  for (const format of Object.keys(makers)) {
    test(`${format}: a flipped byte`, () => {
      const patch = patches[format];
      const flipped = new Uint8Array(patch);
      const at = format.startsWith('IPS') ? patch.length - 2 : Math.floor(patch.length / 2);
      flipped[at] ^= 0x10;
      const page = pageApply(original, flipped);
      assert.ok(!page.bytes, `${format} with a byte flipped at ${at} was applied`);
      assert.notEqual(page.reason, 'none');
      // VCDIFF's Adler-32 cannot tell a damaged patch from another image:
      // the verdict says both.
      if (format.startsWith('VCDIFF')) assert.equal(page.verdict, 'damagedOrOtherImage');
      else assert.equal(page.reason, nativeApply(original, flipped).reason);
    });
  }

  test('the reasons in words the page can name', () => {
    assert.equal(pageApply(original, patches.VCDIFF.subarray(0, patches.VCDIFF.length - 1)).reason, 'truncated');
    const flipped = new Uint8Array(patches.BPS);
    flipped[10] ^= 1;
    assert.equal(pageApply(original, flipped).reason, 'patchChecksum');
    assert.equal(pageApply(makeImage(0x3000, 9), patches.BPS).reason, 'sourceChecksum');
    assert.equal(pageApply(makeImage(0x3004, 8), patches.UPS).reason, 'sourceSize');
  });
});

describe('the right image, for every format that can tell it', () => {
  const original = makeImage(0x4000, 12);
  const modified = modify(original, { grow: 0 });

  for (const [format, patch] of [['BPS', () => bps(original, modified)], ['UPS', () => ups(original, modified)],
    ['VCDIFF', () => xdelta(original, modified, ['-S', 'none']).patch]]) {
    test(`${format}: the image in another layout, another image, the patched image`, () => {
      const p = patch();
      m.put('/p', p);
      m.put('/v64', pairSwap(original));
      const swapped = m.call('ovp_examine', '/v64', '/p').report.verdict;
      assert.equal(swapped.kind, 'otherLayout');
      assert.equal(swapped.layout, 'BigEndian');
      // Applied through the conversion, the result comes back in the
      // user's own layout.
      const applied = pageApply(pairSwap(original), p);
      assert.equal(applied.convertedTo, 'BigEndian');
      assertSameBytes(applied.bytes, pairSwap(modified), 'the result in the image\'s layout');

      m.put('/other', makeImage(0x4000, 13));
      const other = m.call('ovp_examine', '/other', '/p').report.verdict;
      assert.ok(['sourceChecksum', 'sourceMismatch'].includes(other.problem), other.problem);
      assert.ok(['otherImage', 'damagedOrOtherImage'].includes(other.kind), other.kind);

      // The patched image already holds the patch: BPS knows it by its
      // CRC-32, VCDIFF by every window's Adler-32; UPS runs either way, so
      // applied it would give the original back.
      m.put('/done', modified);
      const done = m.call('ovp_examine', '/done', '/p').report.verdict;
      assert.equal(done.kind, format === 'UPS' ? 'holdsReversible' : 'alreadyHolds');
    });
  }

  // IPS cannot tell the image's layout: it would patch the .v64 as it is.
  test('the trial: the result\'s CRC-32 and boot verdict in memory, nothing written', () => {
    for (const p of [bps(original, modified), ups(original, modified)]) {
      m.put('/p', p);
      m.put('/v64', pairSwap(original));
      const files = m.ovp.FS.readdir('/').length;
      const trial = m.call('ovp_trial', '/v64', '/p');
      assert.equal(trial.ok, true, JSON.stringify(trial));
      assert.equal(m.ovp.FS.readdir('/').length, files);
      assert.equal(trial.size, modified.length);
      assert.equal(trial.crc32, crc32(pairSwap(modified)).toString(16).toUpperCase().padStart(8, '0'));
      assert.equal(typeof trial.result.status, 'string');
    }
    m.put('/other', makeImage(0x4000, 13));
    m.put('/p', bps(original, modified));
    const refused = m.call('ovp_trial', '/other', '/p');
    assert.deepEqual([refused.ok, refused.problem.reason, refused.result], [false, 'sourceChecksum', null]);
  });

  test('in place: the image replaced by the target, or left as it was when the apply fails', () => {
    m.put('/p', bps(original, modified));
    m.put('/in-place.v64', pairSwap(original));
    const done = m.call('ovp_apply', '/in-place.v64', '/p', '/in-place.v64');
    assert.equal(done.ok, true, JSON.stringify(done));
    assertSameBytes(m.get('/in-place.v64'), pairSwap(modified), 'the result in place, in the image\'s layout');
    // A UPS patch whose target CRC-32 is flipped: it fits, and fails at the end.
    const p = ups(original, modified);
    p[p.length - 6] ^= 1;
    const fixed = new Uint8Array(p.subarray(0, p.length - 4));
    const patch = new Uint8Array([...fixed, ...[0, 8, 16, 24].map((shift) => (crc32(fixed) >>> shift) & 0xff)]);
    m.put('/p', patch);
    m.put('/in-place.v64', pairSwap(original));
    const failed = m.call('ovp_apply', '/in-place.v64', '/p', '/in-place.v64');
    assert.deepEqual([failed.ok, failed.problem.reason], [false, 'targetChecksum']);
    assertSameBytes(m.get('/in-place.v64'), pairSwap(original), 'the image as it was');
  });

  test('BPS: the sizes and CRC-32s the verdict names', () => {
    m.put('/p', bps(original, modified));
    m.put('/other', makeImage(0x4100, 13));
    const other = m.call('ovp_examine', '/other', '/p');
    assert.equal(other.report.verdict.kind, 'otherImage');
    assert.equal(other.report.verdict.source_size, 0x4000);
    assert.equal(other.patch.facts.source_size, 0x4000);
    assert.equal(other.patch.facts.source_crc, crc32(original).toString(16).toUpperCase().padStart(8, '0'));
    assert.equal(other.image.size, 0x4100);
    assert.equal(other.report.verdict.problem, 'sourceSize');
  });
});

describe('BPS patches made by the module', () => {
  const made = [];
  for (const pair of pairs()) {
    test(`${pair.name}: applied by the page's Apply and by the tests' decoder, the modified image`, () => {
      m.put('/original', pair.original);
      m.put('/modified', pair.modified);
      const r = m.call('ovp_make_bps', '/original', '/modified', 'Fan translation 1.0', '/made.bps');
      assert.equal(r.ok, true, JSON.stringify(r));
      const patch = m.get('/made.bps');
      assert.equal(r.size, patch.length);
      assert.equal(r.facts.name, 'BPS');
      assert.equal(r.facts.description, 'Fan translation 1.0');
      assert.equal(r.facts.source_size, pair.original.length);
      assert.equal(r.facts.target_size, pair.modified.length);
      // The same writer natively: the same bytes.
      assertSameBytes(patch, bps(pair.original, pair.modified, 'Fan translation 1.0'), 'against the native writer');
      assertSameBytes(pageApply(pair.original, patch).bytes, pair.modified, 'applied by the page');
      const out = path.join(work, 'decoded');
      const decoded = run(tool, ['decode-bps', file('made.bps', patch), file('made.source', pair.original), out]);
      assert.equal(decoded.status, 0, decoded.stdout);
      assertSameBytes(new Uint8Array(fs.readFileSync(out)), pair.modified, 'by the tests\' decoder');
      made.push(patch.length);
    });
  }

  test('equal images give a patch that gives the same image; unreadable inputs and outputs', () => {
    const image = makeImage(0x1000, 4);
    m.put('/same', image);
    const r = m.call('ovp_make_bps', '/same', '/same', '', '/same.bps');
    assert.equal(r.ok, true, JSON.stringify(r));
    assertSameBytes(nativeApply(image, m.get('/same.bps')).bytes, image, 'the same image');
    // A patch that changes nothing: the image already holds it.
    assert.equal(pageApply(image, m.get('/same.bps')).reason, 'alreadyHolds');
    assert.equal(m.call('ovp_make_bps', '/none/there', '/same', '', '/x.bps').error, 'original');
    assert.equal(m.call('ovp_make_bps', '/same', '/none/there', '', '/x.bps').error, 'modified');
    assert.equal(m.call('ovp_make_bps', '/same', '/same', '', '/none/x.bps').error, 'write');
  });
});

describe('an image\'s digests, as release lists give them', () => {
  // Small, and over the module's 1 MiB reading piece with an odd length.
  const images = [makeImage(0x3000, 30), makeImage(0x101003, 31)];
  if (corpus) images.push(new Uint8Array(fs.readFileSync(path.join(corpus, 'tile-old.z64'))));
  for (const image of images) {
    test(`${image.length} bytes, as it is and in BigEndian form, against md5sum and sha1sum`, () => {
      const sum = (command, bytes) => run(command, [file('digest', bytes)]).stdout.split(' ')[0];
      const v64 = pairSwap(image);
      m.put('/v64', v64);
      const d = m.call('ovp_digests', '/v64');
      assert.equal(d.asIs.md5, sum('md5sum', v64));
      assert.equal(d.asIs.sha1, sum('sha1sum', v64));
      assert.equal(d.asIs.crc32, crc32(v64).toString(16).toUpperCase().padStart(8, '0'));
      assert.equal(d.bigEndian.md5, sum('md5sum', image));
      assert.equal(d.bigEndian.sha1, sum('sha1sum', image));
      m.put('/z64', image);
      assert.equal(m.call('ovp_digests', '/z64').bigEndian, null);
    });
  }
});
