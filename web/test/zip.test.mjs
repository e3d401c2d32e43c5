// Images and patches inside .zip files: the entry that is what the box takes
// is taken from a deflated or stored zip, several candidates give a list to
// pick from, and a zip whose entry claims a size that cannot be true or is
// 2 GiB or more is refused with words before anything is inflated.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { zipSync } from 'fflate';

import { harness, MiB } from './harness.mjs';
import { makeImage, modify } from './images.mjs';

const h = harness();
const image = makeImage(MiB, 51);
const modified = modify(image);
const patch = h.nativeMake(h.file('z-original.z64', image), h.file('z-modified.z64', modified), 'Zipped').bytes;
const zip = (entries, level) => zipSync(Object.fromEntries(entries), { level });

// A zip whose one entry claims `size` bytes once inflated, in its directory
// and its local header alike.
function claiming(size) {
  const bytes = zip([['big.z64', image.subarray(0, 4096)]], 6);
  const view = new DataView(bytes.buffer);
  for (let at = 0; at + 4 <= bytes.length; at++) {
    const signature = view.getUint32(at, true);
    if (signature === 0x04034b50) view.setUint32(at + 22, size, true);
    if (signature === 0x02014b50) view.setUint32(at + 24, size, true);
  }
  return bytes;
}

describe('zip files', { timeout: 120000 }, () => {
  test('an image in a deflated zip and a patch in a stored one: the same bytes as OVPFIX gives', async () => {
    const page = await h.openPage();
    const imageZip = h.file('game-zip.zip', zip([['readme.txt', new TextEncoder().encode('Have fun')], ['Game (E).z64', image]], 6));
    const patchZip = h.file('fix-zip.zip', zip([['docs/fix.ovp', patch]], 0));
    const web = await h.applyOnPage(page, imageZip, patchZip);
    assert.equal(web.status, 0);
    assert.match(web.preview.verdict, /^The image fits the patch/);
    assert.equal(web.file.name, 'Game (E) (patched).z64');
    assert.ok(Buffer.compare(web.file.bytes, Buffer.from(modified)) === 0);
    assert.match(await page.textContent('label[for="apply-image"] .name'), /^Game \(E\)\.z64 · 1\.0 MiB$/);
    await page.close();
  });

  test('both images of a make in zips: the patch is OVPMAKE\'s, named after the entry', async () => {
    const page = await h.openPage();
    const web = await h.makeOnPage(page, h.file('a.zip', zip([['game.z64', image]], 9)),
                                   h.file('b.zip', zip([['game-fr.z64', modified]], 1)), 'Zipped');
    assert.equal(web.status, 0);
    assert.equal(web.file.name, 'game-fr.ovp');
    assert.ok(Buffer.compare(web.file.bytes, patch) === 0);
    await page.close();
  });

  test('a zip with two patches: a list to pick from, and the one picked is taken', async () => {
    const page = await h.openPage();
    const other = h.nativeMake(h.file('z2.z64', makeImage(MiB, 52)), h.file('z3.z64', modify(makeImage(MiB, 52))), 'Other').bytes;
    await page.setInputFiles('#apply-image', h.file('pick.z64', image));
    await page.setInputFiles('#apply-patch', h.file('two.zip', zip([['other.ovp', other], ['right.ovp', patch]], 6)));
    await page.waitForSelector('#apply-patch-take');
    assert.match(await page.textContent('#apply-patch-note legend'), /^two\.zip holds 2 patches: which one\?$/);
    assert.equal(await page.isVisible('#apply-info'), false);
    await page.check('#apply-patch-note input[value="1"]');
    await page.click('#apply-patch-take');
    await page.waitForSelector('#apply-verdict[data-state]');
    assert.match(await page.textContent('#apply-verdict'), /^The image fits the patch/);
    assert.deepEqual(await page.locator('#apply-list li .list-name').allTextContents(), [`right.ovp · ${(patch.length / 1024).toFixed(1)} KiB`]);
    await page.close();
  });

  test('while a zip waits for a pick, the files before it are on offer no more; the pick gives the keyboard back to its box', async () => {
    const page = await h.openPage();
    const applied = await h.applyOnPage(page, h.file('wait.z64', image), h.file('wait.ovp', patch));
    assert.equal(applied.status, 0);
    // The patch box adds the zip's patch to the list.
    await page.setInputFiles('#apply-patch', h.file('two-wait.zip', zip([['a.ovp', patch], ['b.ovp', patch]], 6)));
    await page.waitForSelector('#apply-patch-take');
    assert.equal(await page.isEnabled('#apply-run'), false);
    assert.equal(await page.locator('#apply-download').count(), 0);
    assert.equal(await page.textContent('#apply-result'), '');
    assert.equal(await page.textContent('#apply-log'), '');
    assert.equal(await page.isVisible('#apply-info'), false);
    assert.equal(await page.textContent('label[for="apply-patch"] .name'), 'Opening two-wait.zip…');
    await page.focus('#apply-patch-take');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#apply-verdict[data-state]');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'apply-patch-pick');
    assert.deepEqual((await page.locator('#apply-list li .list-name').allTextContents()).map((n) => n.split(' · ')[0]), ['wait.ovp', 'a.ovp']);
    await page.close();
  });

  const refused = [
    { name: 'an entry that claims 2 GiB', bytes: claiming(2 ** 31),
      words: 'claim.zip was not opened: big.z64 in it claims 2 GiB or more, more than an image can be' },
    { name: 'an entry that claims more than its size allows', bytes: claiming(100 * MiB),
      words: /^claim\.zip was not opened: big\.z64 in it claims 104,857,600 bytes, more than its [\d,]+ bytes in the zip can hold$/ },
    { name: 'a zip with no image in it', bytes: zip([['notes.txt', new TextEncoder().encode('no image')]], 6),
      words: 'claim.zip holds no cartridge image (it holds notes.txt)' },
    { name: 'an empty zip', bytes: zip([], 6),
      words: 'claim.zip holds no cartridge image (it is empty)' },
    { name: 'a cut zip', bytes: zip([['game.z64', image]], 6).subarray(0, 5000),
      words: /^claim\.zip is not a zip file that can be read/ },
  ];
  for (const c of refused) {
    test(`${c.name} is refused with words`, async () => {
      const page = await h.openPage();
      await page.click('#tab-make');
      await page.setInputFiles('#make-original', h.file('claim.zip', c.bytes));
      await page.waitForSelector('#make-original-note p.bad');
      const words = await page.textContent('#make-original-note p.bad');
      if (typeof c.words === 'string') assert.equal(words, c.words);
      else assert.match(words, c.words);
      await page.waitForFunction((said) => document.getElementById('announce').textContent === said, words);
      assert.equal(await page.isEnabled('#make-run'), false);
      assert.deepEqual(page.errors, []);
      await page.close();
    });
  }
});
