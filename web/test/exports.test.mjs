// The module's exports about cartridge images, in node: an image's facts in
// each of the three layouts, conversion between them, the boot checksum's
// verdict and its correction, and what "Make a patch" converts first.
//
// Needs the site built (scripts/web.sh). Uses the real images of the corpus
// beside the project (OVP_CORPUS, or shared/corpus one or two folders up)
// when it is there, for real boot code; skips those cases otherwise.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { before, describe, test } from 'node:test';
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
