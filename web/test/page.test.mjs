// The page end to end in headless Chromium: files chosen in its pickers, runs
// started by its buttons, results taken from its downloads, and each held
// against the native programs run on the same files: the same lines, the same
// status, the same bytes.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { describe, test } from 'node:test';

import { harness, MiB } from './harness.mjs';
import { makeImage, modify, pairSwap } from './images.mjs';

const h = harness();
const { file } = h;
const openPage = () => h.openPage();
const download = (...a) => h.download(...a);
const makeOnPage = (...a) => h.makeOnPage(...a);
const makeBoth = (...a) => h.makeBoth(...a);
const applyBoth = (...a) => h.applyBoth(...a);
const nativeMake = (...a) => h.nativeMake(...a);

describe('the page in Chromium', { timeout: 300000 }, () => {
  const small = makeImage(1 * MiB, 1);
  // Sizes off the page's 1 MiB chunks: the image grows from inside its last
  // chunk into a new one, or is cut inside a chunk.
  const odd = makeImage(MiB + 1000, 3);
  const roundTrips = [
    { name: 'BigEndian order, growing', original: odd, modified: modify(odd), ext: 'z64',
      description: 'French translation' },
    { name: 'PairSwapped order', original: pairSwap(small), modified: pairSwap(modify(small, { grow: 0, every: 997 })),
      ext: 'v64', description: 'Traduction française, accents compris' },
    { name: 'BigEndian order, shrinking', original: makeImage(3 * MiB, 4),
      modified: modify(makeImage(3 * MiB, 4), { grow: 0, every: 5001 }).subarray(0, 2 * MiB - 333), ext: 'z64',
      description: 'Shorter' },
  ];
  for (const trip of roundTrips) {
    test(`a round trip in ${trip.name}`, async () => {
      const page = await openPage();
      const original = file(`game.${trip.ext}`, trip.original);
      const modified = file(`game-fr.${trip.ext}`, trip.modified);
      const made = await makeBoth(page, original, modified, trip.description);
      assert.equal(made.status, 0);
      assert.equal(made.file.name, 'game-fr.ovp');
      const patch = file('game-fr.ovp', made.file.bytes);
      const applied = await applyBoth(page, original, patch);
      assert.equal(applied.status, 0);
      assert.equal(applied.file.name, `game (patched).${trip.ext}`);
      assert.ok(Buffer.compare(applied.file.bytes, Buffer.from(trip.modified)) === 0, 'the modified image again');
      assert.match(applied.preview.verdict, /^The image fits the patch, and the patch is whole\.$/);
      assert.match(applied.preview.text, /IntegrityCRC matches/);
      assert.equal(applied.preview.forceShown, false);
      assert.deepEqual(page.errors, []);
      await page.close();
    });
  }

  test('a description longer than the patch holds is cut as OVPMAKE cuts it', async () => {
    const page = await openPage();
    const long = 'A description of sixty characters, ten more than fits here.';
    const web = await makeOnPage(page, file('a.z64', small), file('b.z64', modify(small)), long);
    assert.equal(await page.inputValue('#make-description'), long.slice(0, 50));
    assert.equal(await page.textContent('#make-description-count'), '50/50');
    assert.match(await page.textContent('#make-description-note'), /^The patch holds 50 bytes of description; this did not fit and was not taken: its here\.$/);
    const want = nativeMake(file('a.z64', small), file('b.z64', modify(small)), long);
    assert.ok(Buffer.compare(web.file.bytes, want.bytes) === 0);
    await page.close();
  });

  test('typing stops at 50 bytes of the stored text, between letters, and says so', async () => {
    const page = await openPage();
    await page.click('#tab-make');
    // 48 bytes, then letters of two bytes: the 25th would need 51.
    await page.fill('#make-description', 'x'.repeat(48));
    assert.equal(await page.textContent('#make-description-note'), '');
    await page.focus('#make-description');
    await page.keyboard.press('End');
    await page.keyboard.type('éèà');
    assert.equal(await page.inputValue('#make-description'), `${'x'.repeat(48)}é`);
    assert.equal(await page.textContent('#make-description-count'), '50/50');
    assert.match(await page.textContent('#make-description-note'), /did not fit and was not taken: à$/);
    // Typed in the middle, the text after the caret stays whole.
    await page.fill('#make-description', 'ab');
    assert.equal(await page.textContent('#make-description-note'), '');
    await page.keyboard.press('Home');
    await page.keyboard.insertText('é'.repeat(30));
    assert.equal(await page.inputValue('#make-description'), `${'é'.repeat(24)}ab`);
    await page.close();
  });

  test('files dropped on the boxes are the ones the run takes', async () => {
    const page = await openPage();
    await page.click('#tab-make');
    await page.evaluate(async () => {
      const drop = (id, file) => {
        const data = new DataTransfer();
        data.items.add(file);
        document.getElementById(id).closest('.drop')
          .dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
      };
      drop('make-original', new File([new Uint8Array([0x80, 0x37, 0x12, 0x40, 1, 2])], 'dropped.z64'));
      drop('make-modified', new File([new Uint8Array([0x80, 0x37, 0x12, 0x40, 1, 3])], 'dropped-fr.z64'));
    });
    await page.waitForSelector('label[for="make-modified"].chosen');
    assert.match(await page.textContent('label[for="make-original"] .name'), /^dropped\.z64/);
    assert.equal(await page.isEnabled('#make-run'), true);
    await page.click('#make-run');
    await page.waitForSelector('#make-log[data-status]', { state: 'attached' });
    assert.equal(await page.getAttribute('#make-log', 'data-status'), '0');
    assert.equal((await download(page, 'make-download')).name, 'dropped-fr.ovp');
    await page.close();
  });

  test('an image of 2 GiB is too Large, as OVPMAKE says, without being read whole', async () => {
    const page = await openPage();
    const huge = file('huge.z64', small.subarray(0, MiB));
    fs.truncateSync(huge, 2 ** 31);  // a sparse file: nothing more on disk
    const web = await makeBoth(page, huge, file('b.z64', small), '');
    assert.equal(web.status, 1);
    assert.match(web.log, /^huge.z64 is too Large\n$/m);
    await page.close();
  });

  test('identical images give no patch, status 0', async () => {
    const page = await openPage();
    const same = file('same.z64', small);
    const web = await makeBoth(page, same, file('copy.z64', small), 'nothing');
    assert.equal(web.status, 0);
    assert.match(web.log, /No Changes Found\n$/);
    assert.equal(web.file, null);
    await page.close();
  });

  test('an input that is not an image is named in the message', async () => {
    const page = await openPage();
    const web = await makeBoth(page, file('notes.txt', new TextEncoder().encode('not an image')), file('b.z64', small), '');
    assert.equal(web.status, 1);
    assert.match(web.log, /^notes.txt is an Invalid Image\n$/m);
    // A run that stopped says so, with no share of a whole.
    assert.equal(await page.textContent('#make .progress-text'), 'Stopped.');
    await page.close();
  });

  // Applies that the checks stop or let through, each against OVPFIX itself.
  const patchOf = (original, modified) => {
    const a = file('p-original.z64', original);
    const b = file('p-modified.z64', modified);
    return nativeMake(a, b, 'Fixture').bytes;
  };
  const good = patchOf(small, modify(small));
  // Each case: the page's verdict, whether it offers "Patch anyway" and the
  // run at all, and OVPINFO's reason in the details.
  const applies = [
    { name: 'a wrong image: Not the Same Image, refused before a run',
      image: makeImage(1 * MiB, 2, { id: 'XY' }), patch: good, status: 1, forceShown: false, runnable: false,
      verdict: 'OVPFIX will stop with “Not the Same Image”: the patch is for another game. Choose the image it was made for.',
      reason: 'a patch for another game' },
    { name: 'a cut patch: named a damaged or cut download before Apply, and the image is not offered',
      image: small, patch: good.subarray(0, good.length - 3), status: 1, forceShown: false, runnable: false,
      verdict: 'OVPFIX will stop with “Patch File is Corrupt”: the patch is damaged or was cut while downloading. Download it again.',
      reason: 'damaged or cut download: fetch it again (its CRC does not match its bytes)' },
    { name: 'a changed byte in a patch: damaged, named so before Apply',
      image: small, patch: (() => { const x = new Uint8Array(good); x[x.length - 2] ^= 1; return x; })(), status: 1,
      forceShown: false, runnable: false, verdict: 'the patch is damaged or was cut while downloading',
      reason: 'damaged or cut download: fetch it again' },
    { name: 'a patch cut inside its front',
      image: small, patch: good.subarray(0, 60), status: 1, forceShown: false, runnable: false,
      verdict: 'OVPFIX will stop with “Patch File is Truncated”: the patch is damaged' },
    { name: 'not a patch at all',
      image: small, patch: new TextEncoder().encode('hello'), status: 1, forceShown: false, runnable: false,
      verdict: 'OVPFIX will stop with “Not a Valid Patch File”: this file is not a patch the page reads (OVP, BPS, UPS, IPS or xdelta). Choose the patch.' },
    { name: 'a country mismatch, forced: the verdict then says so',
      image: makeImage(1 * MiB, 1, { country: 0x50 }), patch: good, force: true, status: 0, line: /^Wrong Country$/m,
      forceShown: true, runnable: false, verdict: 'OVPFIX will stop with “Wrong Country”: the patch was made for this game’s image of another region. To patch it regardless, tick “Patch anyway”',
      after: 'Patched anyway: “Patch anyway” (OVPFIX -f) went past “Wrong Country”.' },
    { name: 'a checksum mismatch, not forced: refused, and the offer says the result will not start on a console',
      image: (() => { const x = new Uint8Array(small); x[0x10] ^= 1; return x; })(), patch: good, status: 1,
      forceShown: true, runnable: false,
      verdict: 'OVPFIX will stop with “Incorrect Image”: the patch was made for another release of this game, or your image was changed since. To patch it regardless, tick “Patch anyway”: the result will not start on a console.' },
  ];
  for (const c of applies) {
    test(c.name, async () => {
      const page = await openPage();
      const web = await applyBoth(page, file('image.z64', c.image), file('fix.ovp', c.patch), c.force);
      assert.equal(web.status, c.status);
      assert.equal(web.refused ?? false, !c.force && !c.runnable, 'the button is disabled exactly when the run would stop');
      if (c.line) assert.match(web.log, c.line);
      assert.equal(web.preview.forceShown, c.forceShown);
      assert.equal(web.preview.runnable, c.runnable);
      assert.ok(web.preview.verdict.includes(c.verdict), web.preview.verdict);
      if (c.reason) assert.ok(web.preview.text.includes(c.reason), web.preview.text);
      if (c.forceShown) {
        assert.match(await page.textContent('#apply-force-label'), c.status === 1 ? /will not start on a console/ : /country code/);
      }
      if (c.after) assert.equal(await page.textContent('#apply-verdict'), c.after);
      await page.close();
    });
  }

  test('a 64 MiB pair, both ways', async () => {
    const page = await openPage();
    const big = makeImage(64 * MiB, 7);
    const bigModified = modify(big, { grow: 8 * MiB, every: 4099 });
    const original = file('big.z64', big);
    const modified = file('big-mod.z64', bigModified);
    const made = await makeBoth(page, original, modified, 'Big');
    const applied = await applyBoth(page, original, file('big-mod.ovp', made.file.bytes));
    assert.ok(Buffer.compare(applied.file.bytes, Buffer.from(bigModified)) === 0);
    await page.close();
  });

  test('two runs of each program in a row in one page', async () => {
    const page = await openPage();
    const first = makeImage(1 * MiB, 11);
    const second = pairSwap(makeImage(2 * MiB, 12, { id: 'ZZ' }));
    const pairs = [[first, modify(first), 'first.z64'], [second, pairSwap(modify(pairSwap(second))), 'second.v64']];
    const patches = [];
    for (const [original, modified, name] of pairs) {
      const made = await makeBoth(page, file(name, original), file(`new-${name}`, modified), `run ${name}`);
      patches.push(file(`${name}.ovp`, made.file.bytes));
    }
    for (const [i, [original, modified, name]] of pairs.entries()) {
      const applied = await applyBoth(page, file(name, original), patches[i]);
      assert.ok(Buffer.compare(applied.file.bytes, Buffer.from(modified)) === 0);
    }
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('no request left the page\'s origin', () => {
    const { requests, origin } = h;
    assert.ok(requests.some((url) => url.endsWith('/ovp.wasm')), 'the worker\'s requests are seen too');
    const away = requests.filter((url) => new URL(url).origin !== origin);
    assert.deepEqual(away, []);
  });
});
