// The page and the cartridge: an image in another layout than the patch's,
// patched through the conversion offer; "Make a patch" from images in any of
// the three layouts; an image that already holds the patch; a cut patch
// refused in the preview; and a stale boot checksum offered its correction.
// Every download is held against the native programs on the same bytes,
// converted the plain way.
//
// The boot checksum cases need real boot code: the images of the corpus
// beside the project (OVP_CORPUS, or shared/corpus one or two folders up);
// they are skipped without it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import { harness, MiB, root } from './harness.mjs';
import { makeImage, modify, pairSwap, wordSwap } from './images.mjs';

const h = harness();
const corpus = [process.env.OVP_CORPUS, path.join(root, '../shared/corpus'), path.join(root, '../../shared/corpus')]
  .find((at) => at && fs.existsSync(path.join(at, 'tile-old.z64')));

const image = makeImage(MiB, 31, { id: 'CV' });
const modified = modify(image, { every: 3001 });
const patchPath = h.file('cv.ovp', h.nativeMake(h.file('cv-a.z64', image), h.file('cv-b.z64', modified), 'Layouts').bytes);
// Each layout the way a dumper writes it, and back.
const layouts = [
  { name: 'PairSwapped', ext: 'v64', to: pairSwap, back: pairSwap },
  { name: 'little-endian words', ext: 'n64', to: wordSwap, back: wordSwap },
];

// The check table's row for a field: its cells' texts.
// A row's cells after its field: what the patch holds, what the image holds,
// the mark; a fact of one file in that file's column, a fact of the patched
// image across the row.
const rowOf = (page, field) => page.locator(`#apply-details tr[data-field="${field}"] td`).allTextContents();

describe('the page and the three layouts', { timeout: 120000 }, () => {
  for (const layout of layouts) {
    test(`a ${layout.name} image patched by a BigEndian patch through the conversion offer`, async () => {
      const page = await h.openPage();
      const mine = h.file(`game.${layout.ext}`, layout.to(image));
      const preview = await h.chooseApply(page, mine, patchPath);
      // Unticked, the preview is OVPFIX's on the image as it is.
      assert.ok(await page.isVisible('#apply-convert'), 'the offer is shown');
      assert.equal(await page.isChecked('#apply-convert'), false);
      assert.equal(await page.textContent('#apply-convert-text'), 'Convert to BigEndian and patch');
      assert.match(preview.text, /convert it first/);
      await page.evaluate(() => { document.getElementById('apply-verdict').removeAttribute('data-state'); });
      await page.check('#apply-convert');
      await page.waitForSelector('#apply-verdict[data-state]');
      assert.equal(await page.textContent('#apply-verdict'), 'The image fits the patch, and the patch is whole.');
      const from = layout.ext === 'v64' ? 'PairSwapped (.v64)' : 'LittleEndian (.n64)';
      assert.deepEqual((await rowOf(page, 'Layout')).slice(0, 2), ['BigEndian (.z64)', `BigEndian (.z64), converted from ${from}`]);
      await page.click('#apply-run');
      await page.waitForSelector('#apply-log[data-status]', { state: 'attached' });
      const web = await h.download(page, 'apply-download');
      // The native way: convert, OVPFIX, convert back.
      const converted = h.file('native.z64', layout.back(layout.to(image)));
      const want = h.nativeApply(converted, patchPath);
      assert.equal(want.status, 0);
      assert.equal(await page.textContent('#apply-log'), want.stdout);
      assert.equal(web.name, `game (patched).${layout.ext}`);
      assert.ok(Buffer.compare(web.bytes, Buffer.from(layout.to(want.bytes))) === 0, 'convert + OVPFIX + convert back');
      assert.deepEqual(page.errors, []);
      await page.close();
    });

    test(`a ${layout.name} image: the button waits for the check of the converted image, and the run converts`, async () => {
      const page = await h.openPage();
      const preview = await h.chooseApply(page, h.file(`quick.${layout.ext}`, layout.to(image)), patchPath);
      assert.equal(preview.runnable, false, 'unticked, the run would stop');
      assert.equal(preview.forceShown, false, 'no "Patch anyway" where the layouts differ');
      assert.match(preview.verdict, /^Your image is .* and the patch is for BigEndian: tick “Convert to BigEndian and patch” below to patch it\.$/);
      // Ticked, the button stays disabled until the converted image is checked.
      const disabledAtTick = await page.evaluate(() => {
        document.getElementById('apply-convert').click();
        return document.getElementById('apply-run').disabled;
      });
      assert.equal(disabledAtTick, true);
      await page.click('#apply-run');
      await page.waitForSelector('#apply-log[data-status]', { state: 'attached' });
      assert.equal(await page.getAttribute('#apply-log', 'data-status'), '0');
      const web = await h.download(page, 'apply-download');
      const want = h.nativeApply(h.file('native.z64', image), patchPath);
      assert.equal(web.name, `quick (patched).${layout.ext}`);
      assert.ok(Buffer.compare(web.bytes, Buffer.from(layout.to(want.bytes))) === 0, 'convert + OVPFIX + convert back');
      await page.close();
    });

    test(`a ${layout.name} image with the offer unticked is OVPFIX's on the image as it is`, async () => {
      const page = await h.openPage();
      const web = await h.applyBoth(page, h.file(`plain.${layout.ext}`, layout.to(image)), patchPath);
      assert.equal(web.status, 1);
      assert.equal(web.file, null);
      await page.close();
    });
  }

  test('no offer for an image in the patch\'s layout, nor for one in none of them', async () => {
    const page = await h.openPage();
    await h.chooseApply(page, h.file('same.z64', image), patchPath);
    assert.equal(await page.isVisible('#apply-convert'), false);
    await h.chooseApply(page, h.file('odd.bin', new TextEncoder().encode('no image here, just words')), patchPath);
    assert.equal(await page.isVisible('#apply-convert'), false);
    await page.close();
  });

  // Make: the modified image converted to the original's layout, an original
  // in little-endian words (and its modified image) to BigEndian.
  const makes = [
    { name: 'a PairSwapped modified image for a BigEndian original', original: image, modified: pairSwap(modified),
      native: [image, modified], says: /The modified image is PairSwapped \(\.v64\): it is converted to BigEndian \(\.z64\)/ },
    { name: 'a BigEndian modified image for a PairSwapped original', original: pairSwap(image), modified,
      native: [pairSwap(image), pairSwap(modified)], says: /converted to PairSwapped \(\.v64\), the original’s layout/ },
    { name: 'both in little-endian words', original: wordSwap(image), modified: wordSwap(modified),
      native: [image, modified], says: /The original image is LittleEndian \(\.n64\): it is converted to BigEndian/ },
  ];
  for (const c of makes) {
    test(`Make a patch from ${c.name}: OVPMAKE's patch of the converted pair, and the page says so`, async () => {
      const page = await h.openPage();
      const web = await h.makeOnPage(page, h.file('m-a.img', c.original), h.file('m-b.img', c.modified), 'Converted');
      const want = h.nativeMake(h.file('n-a.img', c.native[0]), h.file('n-b.img', c.native[1]), 'Converted');
      assert.equal(web.status, 0);
      assert.ok(Buffer.compare(web.file.bytes, want.bytes) === 0, 'OVPMAKE\'s patch of the converted images');
      assert.match(await page.textContent('#make-plan'), c.says);
      assert.equal(await page.isVisible('#make-fix-checksum'), false);
      await page.close();
    });
  }

  test('an image that already holds the patch is told so', async () => {
    const page = await h.openPage();
    // Patched once already, so its checksum is no longer the one the patch expects.
    const patched = new Uint8Array(modified);
    const again = h.nativeMake(h.file('h-a.z64', image), h.file('h-b.z64', (() => {
      patched.set([0xab, 0xcd], 0x10);
      return patched;
    })()), 'Twice').bytes;
    const preview = await h.chooseApply(page, h.file('held.z64', patched), h.file('twice.ovp', again));
    assert.equal(preview.verdict, 'This image already holds this patch: there is nothing to do.');
    assert.equal(preview.forceShown, false, 'no "Patch anyway" for an image that holds the patch');
    assert.equal(preview.runnable, false);
    await page.close();
  });

  test('a cut patch is refused in the preview, before Apply', async () => {
    const page = await h.openPage();
    const patch = fs.readFileSync(patchPath);
    const preview = await h.chooseApply(page, h.file('cut.z64', image), h.file('cut.ovp', patch.subarray(0, patch.length - 100)));
    assert.match(preview.verdict, /^OVPFIX will stop with “Patch File is Corrupt”: the patch is damaged/);
    assert.equal(preview.runnable, false);
    assert.deepEqual(await rowOf(page, 'Integrity'), ['CRC does not match', '', '']);
    await page.close();
  });
});

describe('the boot checksum', { timeout: 120000, skip: !corpus && 'no corpus beside the project' }, () => {
  const read = (name) => new Uint8Array(fs.readFileSync(path.join(corpus, name)));
  const words = (bytes) => Buffer.from(bytes.subarray(0x10, 0x18)).toString('hex').toUpperCase().replace(/^(.{8})/, '$1 ');

  test('the preview shows the header, the boot code and the checksum the result will have', async () => {
    const page = await h.openPage();
    const old = h.file('tile-old.z64', read('tile-old.z64'));
    const patch = h.nativeMake(old, h.file('tile-new.z64', read('tile-new.z64')), 'Tile').bytes;
    await h.chooseApply(page, old, h.file('tile.ovp', patch));
    assert.deepEqual(await rowOf(page, 'Your image'), ['', 'SNES PPU 4BPP TILE 8 · media ? (0x00) · release 0', '']);
    assert.deepEqual(await rowOf(page, 'Boot checksum'), ['', 'valid (6102)', '']);
    assert.deepEqual(await rowOf(page, 'After patching'), ['valid (6102)']);
    assert.match(await page.textContent('#apply-details .reason'), /the patched image's boot checksum: valid \(6102\)$/);
    await page.close();
  });

  test('a stale checksum is offered its correction; ticked, the patched image has a valid one', async () => {
    const page = await h.openPage();
    const original = h.file('gb-old.z64', read('gbemu-old.z64'));
    const hacked = read('gbemu-new.z64');
    hacked[0x4000] ^= 0x01;  // code changed, the header's words not
    const modifiedPath = h.file('gb-hack.z64', hacked);
    await page.click('#tab-make');
    await page.setInputFiles('#make-original', original);
    await page.setInputFiles('#make-modified', modifiedPath);
    await page.waitForSelector('#make-fix-checksum:visible');
    assert.match(await page.textContent('#make-fix-label'),
                 /stale: the header holds 5F7B601D BA03D8C5, the boot code needs ([0-9A-F]{8} [0-9A-F]{8})/);
    await page.check('#make-fix-checksum');
    await page.fill('#make-description', 'Hack');
    await page.click('#make-run');
    await page.waitForSelector('#make-log[data-status]', { state: 'attached' });
    const made = await h.download(page, 'make-download');
    assert.match(await page.textContent('#make-plan'), /boot checksum was corrected to [0-9A-F]{8} [0-9A-F]{8} before/);

    // The patch applied natively gives the hack with valid words, and only those changed.
    const applied = h.nativeApply(original, h.file('hack.ovp', made.bytes));
    assert.equal(applied.status, 0);
    const changed = [...applied.bytes].flatMap((b, i) => (b !== hacked[i] ? [i] : []));
    assert.ok(changed.length > 0 && changed.every((i) => i >= 0x10 && i < 0x18), `changed: ${changed}`);
    const needed = /the boot code needs ([0-9A-F]{8} [0-9A-F]{8})/.exec(await page.textContent('#make-fix-label'))[1];
    assert.equal(words(applied.bytes), needed);
    await page.click('#tab-apply');
    await page.setInputFiles('#apply-image', h.file('gb-fixed.z64', applied.bytes));
    await page.setInputFiles('#apply-patch', h.file('hack.ovp', made.bytes));
    await page.waitForSelector('#apply-verdict[data-state]');
    assert.deepEqual(await rowOf(page, 'Boot checksum'), ['', 'valid (6102)', '']);

    // Unticked, the patch is byte for byte OVPMAKE's.
    await page.click('#tab-make');
    await page.uncheck('#make-fix-checksum');
    await h.makeBoth(page, original, modifiedPath, 'Hack');
    assert.match(await page.textContent('#make-plan'), /boot checksum was left as it is/);
    await page.close();
  });

  test('no offer for a valid checksum', async () => {
    const page = await h.openPage();
    await page.click('#tab-make');
    await page.setInputFiles('#make-original', h.file('s-old.z64', read('snesemu-old.z64')));
    await page.setInputFiles('#make-modified', h.file('s-new.z64', read('snesemu-new.z64')));
    // The worker answers in order: once the make has ended, the plan's
    // answer, had there been one to show, is shown.
    await page.click('#make-run');
    await page.waitForSelector('#make-log[data-status]', { state: 'attached' });
    assert.equal(await page.getAttribute('#make-log', 'data-status'), '0');
    assert.equal(await page.isVisible('#make-fix-checksum'), false);
    assert.equal(await page.isVisible('#make-plan'), false);
    await page.close();
  });
});
