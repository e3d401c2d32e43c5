// The module's exports about cartridge images, in node: an image's facts in
// each of the three layouts, conversion between them, the boot checksum's
// verdict and its correction, and what "Make a patch" converts first.
//
// Needs the site built (scripts/web.sh). Uses the real images of the corpus
// beside the project (OVP_CORPUS, or shared/corpus one or two folders up)
// when it is there, for real boot code; skips those cases otherwise.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { checksumImage, makeImage, pairSwap, wordSwap } from './images.mjs';
import { loadModule } from './module.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const corpus = [process.env.OVP_CORPUS, path.join(root, '../shared/corpus'), path.join(root, '../../shared/corpus')]
  .find((at) => at && fs.existsSync(path.join(at, 'tile-old.z64')));
const haveCorpus = Boolean(corpus);

let m;
before(async () => {
  m = await loadModule();
});

// An image in each layout, as the module converts to them.
const layouts = { BigEndian: (b) => new Uint8Array(b), PairSwapped: pairSwap, LittleEndian: wordSwap };

function withSignature(bytes) {
  const image = new Uint8Array(bytes);
  image.set([0x80, 0x37, 0x12, 0x40], 0);
  return image;
}

describe('an image\'s facts', () => {
  test('the header\'s fields, as the library reads them, in every layout', () => {
    const image = makeImage(0x2000, 5, { id: 'NZ', country: 0x50 });
    image.set(new TextEncoder().encode('ZELDA DEMO'.padEnd(20, ' ')), 0x20);
    image[0x3b] = 0x4e;  // 'N', a cartridge
    image[0x3f] = 2;
    for (const [name, convert] of Object.entries(layouts)) {
      m.put(`/facts.${name}`, convert(image));
      const facts = m.call('ovp_image_facts', `/facts.${name}`);
      assert.equal(facts.layout, name);
      assert.equal(facts.size, 0x2000);
      assert.equal(facts.name, 'ZELDA DEMO');
      assert.equal(facts.mediaType, 'N (cartridge)');
      assert.equal(facts.cartridgeId, '"NZ" (4E 5A)');
      assert.equal(facts.country, 'P (Europe)');
      assert.equal(facts.release, 2);
      assert.equal(facts.checksum, '11223344 55667788');
      assert.equal(facts.looksLikePatch, false);
    }
  });

  test('a country code that names no region, and files that are no image', () => {
    m.put('/q.z64', makeImage(0x1000, 6, { country: 0x51 }));
    assert.equal(m.call('ovp_image_facts', '/q.z64').country, 'Q (0x51)');
    m.put('/patch.ovp', new TextEncoder().encode('OVP10\x01\x00rest of a patch'));
    const patch = m.call('ovp_image_facts', '/patch.ovp');
    assert.equal(patch.layout, null);
    assert.equal(patch.looksLikePatch, true);
    assert.equal(patch.firstBytes, '4F 56 50 31');
    m.put('/short.z64', new Uint8Array([0x80, 0x37]));
    assert.deepEqual([m.call('ovp_image_facts', '/short.z64').layout, m.call('ovp_image_facts', '/short.z64').size],
                     [null, 2]);
    assert.equal(m.call('ovp_image_facts', '/none/there.z64').opened, false);
  });

  // The made-up image's checksums for each variant, as the header's words:
  // its boot code is no real one, so the verdict names the variant whose
  // checksum matches, and never says stale.
  const made = [
    { words: [0xd281e972, 0x3ddd1241], status: 'matches', shown: 'matches 6102 (boot code not recognised)' },
    { words: [0xca63e4f0, 0x268d0c84], status: 'matches', shown: 'matches 6103 (boot code not recognised)' },
    { words: [0x38f547cb, 0xa87c7109], status: 'matches', shown: 'matches 6105 (boot code not recognised)' },
    { words: [0x5566b944, 0x051a6bcd], status: 'matches', shown: 'matches 6106 (boot code not recognised)' },
    { words: [0x11111111, 0x22222222], status: 'unknown', shown: 'unknown boot code, not checked' },
  ];
  for (const c of made) {
    test(`the boot checksum of the made-up image: ${c.shown}, in every layout`, () => {
      const image = withSignature(checksumImage());
      const view = new DataView(image.buffer);
      view.setUint32(0x10, c.words[0]);
      view.setUint32(0x14, c.words[1]);
      for (const [name, convert] of Object.entries(layouts)) {
        m.put(`/boot.${name}`, convert(image));
        const { boot } = m.call('ovp_image_facts', `/boot.${name}`);
        assert.equal(boot.status, c.status, name);
        assert.equal(boot.shown, c.shown, name);
        // Nothing to correct on a guess.
        assert.equal(m.call('ovp_fix_checksum', `/boot.${name}`).fixed, false);
      }
    });
  }

  test('half the made-up image counts as padded with zeros', () => {
    m.put('/half.z64', withSignature(checksumImage(0x80000)));
    const { boot } = m.call('ovp_image_facts', '/half.z64');
    assert.equal(boot.status, 'unknown');
    const image = withSignature(checksumImage(0x80000));
    image.set([0xe1, 0x24, 0x8f, 0xa2, 0x6e, 0xa1, 0x40, 0xfa], 0x10);
    m.put('/half.z64', image);
    assert.equal(m.call('ovp_image_facts', '/half.z64').boot.shown, 'matches 6102 (boot code not recognised)');
  });
});

describe('conversion between layouts', () => {
  // Odd lengths keep their last, partial unit as it stands.
  for (const size of [0x1000, 0x1001, 0x1002, 0x1003]) {
    test(`every pair of layouts, ${size} bytes, there and back`, () => {
      const image = makeImage(size, size);
      for (const [from, fromBytes] of Object.entries(layouts)) {
        for (const [to, toBytes] of Object.entries(layouts)) {
          m.put('/from', fromBytes(image));
          assert.deepEqual(m.call('ovp_convert', '/from', '/to', from, to), { ok: true, error: null });
          if (from === 'BigEndian') assert.deepEqual(m.get('/to'), toBytes(image), `${from} to ${to}`);
          m.call('ovp_convert', '/to', '/back', to, from);
          assert.deepEqual(m.get('/back'), fromBytes(image), `${to} back to ${from}`);
        }
      }
    });
  }

  test('a file that is not there is named, and nothing is made', () => {
    const result = m.call('ovp_convert', '/none/there', '/made', 'BigEndian', 'LittleEndian');
    assert.deepEqual(result, { ok: false, error: 'cannot open the image' });
    assert.equal(m.ovp.FS.analyzePath('/made').exists, false);
  });
});

describe('what "Make a patch" converts first', () => {
  const plans = [
    // original, modified: the conversions of each (null: taken as it is)
    ['BigEndian', 'BigEndian', null, null],
    ['PairSwapped', 'PairSwapped', null, null],
    ['BigEndian', 'PairSwapped', null, 'BigEndian'],
    ['PairSwapped', 'BigEndian', null, 'PairSwapped'],
    ['BigEndian', 'LittleEndian', null, 'BigEndian'],
    ['PairSwapped', 'LittleEndian', null, 'PairSwapped'],
    ['LittleEndian', 'LittleEndian', 'BigEndian', 'BigEndian'],
    ['LittleEndian', 'PairSwapped', 'BigEndian', 'BigEndian'],
    ['LittleEndian', 'BigEndian', 'BigEndian', null],
  ];
  for (const [original, modified, originalTo, modifiedTo] of plans) {
    test(`${original} original, ${modified} modified`, () => {
      const image = makeImage(0x2000, 8);
      m.put('/original', layouts[original](image));
      m.put('/modified', layouts[modified](image));
      const plan = m.call('ovp_make_plan', '/original', '/modified');
      assert.deepEqual(plan.original, originalTo && { from: original, to: originalTo });
      assert.deepEqual(plan.modified, modifiedTo && { from: modified, to: modifiedTo });
      assert.equal(plan.notes.length, (originalTo ? 1 : 0) + (modifiedTo ? 1 : 0));
      if (modifiedTo) assert.match(plan.notes.at(-1), new RegExp(`^The modified image is ${modified} `));
      assert.equal(plan.fix, null, 'no boot checksum to correct');
    });
  }

  test('an image in none of the layouts is left for OVPMAKE to name', () => {
    m.put('/original', new TextEncoder().encode('not an image at all'));
    m.put('/modified', wordSwap(makeImage(0x2000, 8)));
    const plan = m.call('ovp_make_plan', '/original', '/modified');
    assert.deepEqual([plan.original, plan.modified, plan.notes], [null, null, []]);
  });
});

describe('the boot checksum of real images', { skip: !haveCorpus && 'no corpus beside the project' }, () => {
  const files = ['gbemu-old', 'gbemu-new', 'snesemu-old', 'snesemu-new', 'tile-old', 'tile-new'];
  test('every image of the corpus is valid (6102), in every layout', () => {
    for (const name of files) {
      const image = fs.readFileSync(path.join(corpus, `${name}.z64`));
      const words = `${image.subarray(0x10, 0x14).toString('hex')} ${image.subarray(0x14, 0x18).toString('hex')}`;
      for (const [layout, convert] of Object.entries(layouts)) {
        m.put('/real', convert(image));
        const { boot } = m.call('ovp_image_facts', '/real');
        assert.deepEqual([boot.codeCrc, boot.status, boot.shown], ['90BB6CB5', 'valid', 'valid (6102)'], `${name} ${layout}`);
        assert.equal(boot.header, words.toUpperCase());
      }
    }
  });

  test('a change in the first megabyte makes it stale; the correction writes the needed words in the image\'s layout', () => {
    const image = new Uint8Array(fs.readFileSync(path.join(corpus, 'tile-new.z64')));
    image[0x2345] ^= 0x10;
    let corrected = null;
    for (const [layout, convert] of Object.entries(layouts)) {
      m.put('/stale', convert(image));
      const { boot } = m.call('ovp_image_facts', '/stale');
      assert.equal(boot.status, 'stale', layout);
      assert.equal(boot.shown, `stale: the header holds 2C7F8D2D 0724D906, the boot code needs ${boot.needed}`);
      const fix = m.call('ovp_fix_checksum', '/stale');
      assert.deepEqual([fix.fixed, fix.before, fix.after], [true, boot.header, boot.needed]);
      assert.equal(m.call('ovp_image_facts', '/stale').boot.shown, 'valid (6102)');
      // The same bytes in every layout: only the eight of the two words changed.
      m.call('ovp_convert', '/stale', '/stale.z64', layout, 'BigEndian');
      const fixed = m.get('/stale.z64');
      corrected ??= fixed;
      assert.deepEqual(fixed, corrected);
      const changed = fixed.map((b, i) => b !== image[i]).reduce((n, c, i) => (c ? [...n, i] : n), []);
      assert.ok(changed.every((i) => i >= 0x10 && i < 0x18), `${layout}: ${changed}`);
      const plan = m.call('ovp_make_plan', '/stale', '/stale');
      assert.equal(plan.fix, null, 'a valid one is not offered');
    }
  });

  test('a stale modified image is offered the correction before the patch is made', () => {
    const image = new Uint8Array(fs.readFileSync(path.join(corpus, 'gbemu-new.z64')));
    image[0x100fff] ^= 1;  // the last byte the checksum covers
    m.put('/original', fs.readFileSync(path.join(corpus, 'gbemu-old.z64')));
    m.put('/modified', image);
    const { fix } = m.call('ovp_make_plan', '/original', '/modified');
    assert.ok(fix, 'offered');
    assert.match(fix.note, /^the modified image's boot checksum is stale: the header holds 5F7B601D BA03D8C5, /);
  });
});

// The preview against OVPFIX itself, on a table of fronts: every field that
// can fail, a description holding a NUL, and the front cut at every length.
// The preview's first line and status are OVPFIX's (with -q, the line is all
// it prints), -f goes on exactly where the preview says it may, and the
// description is the one OVPFIX shows.
const native = process.env.OVP_NATIVE_DIR || path.join(root, 'build');
describe('the preview and OVPFIX agree', { skip: !fs.existsSync(path.join(native, 'OVPFIX')) && 'no native OVPFIX' }, () => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'ovp-front-'));
  after(() => fs.rmSync(work, { recursive: true, force: true }));
  const image = makeImage(0x4000, 21, { id: 'FR', country: 0x46 });
  const modified = new Uint8Array(image);
  for (let at = 0x1000; at < 0x1100; at++) modified[at] ^= 0x33;
  modified.set([0xc0, 0xff, 0xee], 0x10);  // a new checksum, as a real build has
  let patch;
  before(() => {
    fs.writeFileSync(path.join(work, 'a.z64'), image);
    fs.writeFileSync(path.join(work, 'b.z64'), modified);
    spawnSync(path.join(native, 'OVPMAKE'), ['-1', 'a.z64', '-2', 'b.z64', '-o', 'p.ovp', '-d', 'Front'], { cwd: work });
    patch = new Uint8Array(fs.readFileSync(path.join(work, 'p.ovp')));
  });

  function ovpfix(imageBytes, patchBytes, args) {
    fs.writeFileSync(path.join(work, 'image'), imageBytes);
    fs.writeFileSync(path.join(work, 'patch'), patchBytes);
    const run = spawnSync(path.join(native, 'OVPFIX'), ['-1', 'image', '-2', 'patch', ...args], { cwd: work });
    return { status: run.status, stdout: run.stdout.toString('latin1') };
  }
  // What OVPFIX prints besides its banner and the description line.
  const banner = /^(OVPFIX v.*|Applies patches .*|Description : .*|)$/;
  function agree(imageBytes, patchBytes, what, { force = true } = {}) {
    m.put('/image', imageBytes);
    m.put('/patch', patchBytes);
    const { check } = m.call('ovp_check', '/image', '/patch', '');
    const run = ovpfix(imageBytes, patchBytes, []);
    assert.equal(check.status, run.status, what);
    const lines = run.stdout.split('\n').filter((line) => !banner.test(line));
    assert.equal(check.message, lines[0] ?? null, what);
    const said = /^Description : (.*)$/m.exec(run.stdout);
    const row = check.rows.find((r) => r.label === 'Description');
    if (said) assert.equal(row.patch, said[1].trimEnd() || '(none)', `${what}: description`);
    if (force && check.message) assert.equal(check.waivable, ovpfix(imageBytes, patchBytes, ['-f']).status === 0, `${what}: -f`);
    return check;
  }
  const changed = (at, bytes) => () => {
    const p = new Uint8Array(patch);
    p.set(bytes, at);
    return p;
  };
  const imageWith = (at, bytes) => {
    const x = new Uint8Array(image);
    x.set(bytes, at);
    return x;
  };
  const fronts = [
    // what is wrong, the image, the patch
    ['nothing', () => image, () => patch],
    ['the signature', () => image, changed(0, [0x4f, 0x56, 0x50, 0x32])],
    ['the patch type', () => image, changed(5, [2])],
    ['the encoding method', () => image, changed(6, [1])],
    ['a NUL inside the description', () => image, changed(7, [0x54, 0x65, 0x00, 0x73, 0x74])],
    ['control bytes in the description', () => image, changed(7, [0x1b, 0x5b, 0x32, 0x4a])],
    ['the image format: PairSwapped for a BigEndian image', () => image, changed(57, [0])],
    ['the image format: neither layout', () => image, changed(57, [7])],
    ['the image is PairSwapped', () => pairSwap(image), () => patch],
    ['the image is little-endian words', () => wordSwap(image), () => patch],
    ['the cartridge ID', () => imageWith(0x3c, [0x58, 0x59]), () => patch],
    ['the country code', () => imageWith(0x3e, [0x50]), () => patch],
    ['the checksum', () => imageWith(0x10, [0]), () => patch],
    ['an image cut inside its header', () => image.subarray(0, 0x3d), () => patch],
    ['an image of three bytes', () => image.subarray(0, 3), () => patch],
    ['a CRC that does not match', () => image, changed(90, [0xee])],
    ['the image already holds the patch', () => modified, () => patch],
    ['the patch is an image', () => image, () => modified],
  ];
  for (const [what, imageOf, patchOf] of fronts) {
    test(`the front: ${what}`, () => agree(imageOf(), patchOf(), what));
  }

  test('the preview names the reason in words', () => {
    const reason = (imageBytes, patchBytes) => {
      m.put('/image', imageBytes);
      m.put('/patch', patchBytes);
      return m.call('ovp_check', '/image', '/patch', '').check.reason;
    };
    // Patched once already: its checksum is the patched one, no longer the one the patch expects.
    assert.equal(reason(modified, patch), 'this image already holds this patch');
    assert.equal(reason(image, modified), 'this file is a cartridge image, not a patch: were the two swapped?');
    assert.equal(reason(pairSwap(image), patch), 'your image is PairSwapped (.v64); this patch is for BigEndian (.z64): convert it first');
    assert.equal(reason(imageWith(0x10, [0]), patch),
                 'checksum: the patch expects 11223344 55667788, the image holds 00223344 55667788: another release or an image changed since');
    assert.equal(reason(image, patch.subarray(0, patch.length - 2)), 'damaged or cut download: fetch it again (its CRC does not match its bytes)');
  });

  test('the front cut at every length, and the records cut inside and between records', () => {
    for (let n = 0; n <= 78; n++) agree(image, patch.subarray(0, n), `${n} bytes of ${patch.length}`);
    // Without the CRC, a cut record is told by the walk itself.
    const plain = new Uint8Array(patch);
    plain.fill(0, 69, 74);
    const ends = new Set([patch.length, patch.length - 1, patch.length - 3, patch.length - 4, patch.length - 5]);
    for (let n = 78; n < 90; n++) ends.add(n);
    for (let n = 90; n < patch.length; n += 37) ends.add(n);
    for (const n of ends) {
      agree(image, patch.subarray(0, n), `${n} bytes of ${patch.length}`, { force: false });
      agree(image, plain.subarray(0, n), `${n} bytes without a CRC`, { force: false });
    }
  });
});
