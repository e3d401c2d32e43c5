// Several patches in a row: a base patch and add-ons made one on the result of
// the other, applied on the page in the order shown, reordered with the
// list's buttons, each checked against what the ones before it made, and one
// download at the end, held against OVPFIX run once for each patch.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { harness, MiB } from './harness.mjs';
import { makeImage, modify } from './images.mjs';

const h = harness();
const base = makeImage(2 * MiB, 41);
// Each step changes the header checksum, so that a patch given out of turn is
// held against the wrong image.
const step = (image, seed) => {
  const next = modify(image, { grow: seed * 1000, every: 3001 + seed });
  next[0x10] ^= seed;
  return next;
};
const images = [base, step(base, 1), step(step(base, 1), 2), step(step(step(base, 1), 2), 3)];
const patches = ['base.ovp', 'addon-a.ovp', 'addon-b.ovp'].map((name, i) =>
  h.file(name, h.nativeMake(h.file(`c${i}.z64`, images[i]), h.file(`c${i + 1}.z64`, images[i + 1]), name).bytes));
const names = async (page) => page.locator('#apply-list li .list-name').allTextContents();

describe('several patches in a row', { timeout: 120000 }, () => {
  test('three patches in order: checked one on the other, applied, one download', async () => {
    const page = await h.openPage();
    const web = await h.applyBoth(page, h.file('game.z64', base), patches);
    assert.equal(web.status, 0);
    assert.equal(web.preview.verdict, 'The image fits all 3 patches, each on the result of the ones before.');
    assert.deepEqual((await names(page)).map((n) => n.split(' · ')[0]), ['base.ovp', 'addon-a.ovp', 'addon-b.ovp']);
    assert.equal(web.file.name, 'game (patched).z64');
    assert.ok(Buffer.compare(web.file.bytes, Buffer.from(images[3])) === 0, 'the image after all three');
    assert.equal(await page.locator('#apply-download').count(), 1);
    assert.equal(web.result, 'The image is patched, 3 patches in order.');
    // Each run's own lines, after a line that names its patch.
    const want = h.nativeApply(h.file('game.z64', base), patches);
    assert.equal(web.log.replace(/^\n?== .*\n/gm, ''), want.stdout);
    assert.match(web.log, /^== 2 of 3: addon-a\.ovp$/m);
    await page.close();
  });

  test('out of turn, a patch is held against the image the ones before it make; the buttons reorder', async () => {
    const page = await h.openPage();
    const given = [patches[1], patches[0], patches[2]];
    const preview = await h.chooseApply(page, h.file('game.z64', base), given);
    assert.equal(preview.verdict, 'Patch 1, addon-a.ovp: OVPFIX would stop with "Incorrect Image". Tick "Patch anyway" to apply it regardless.');
    assert.match(preview.text, /Checked once the patches before it fit\./);
    await page.evaluate(() => { document.getElementById('apply-info').hidden = true; });
    await page.click('button[aria-label="Move down: addon-a.ovp"]');
    // The keyboard stays on the patch that moved.
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Move down: addon-a.ovp');
    await page.waitForSelector('#apply-info:not([hidden]) #apply-verdict');
    assert.deepEqual((await names(page)).map((n) => n.split(' · ')[0]), ['base.ovp', 'addon-a.ovp', 'addon-b.ovp']);
    assert.equal(await page.textContent('#apply-verdict'), 'The image fits all 3 patches, each on the result of the ones before.');
    await page.click('#apply-run');
    await page.waitForSelector('#apply-log[data-status="0"]');
    const file = await h.download(page, 'apply-download');
    assert.ok(Buffer.compare(file.bytes, Buffer.from(images[3])) === 0);
    await page.close();
  });

  test('a failure names the patch that failed and offers nothing', async () => {
    const page = await h.openPage();
    const cut = h.file('addon-cut.ovp', (await import('node:fs')).readFileSync(patches[1]).subarray(0, 200));
    const list = [patches[0], cut, patches[2]];
    const web = await h.applyBoth(page, h.file('game.z64', base), list);
    assert.equal(web.status, 1);
    assert.match(web.preview.verdict, /^Patch 2, addon-cut\.ovp: The patch is a damaged or cut download/);
    assert.equal(web.result, 'addon-cut.ovp (patch 2 of 3) stopped the run: nothing is offered.');
    assert.match(web.log, /^Patch File is Corrupt$/m);
    assert.doesNotMatch(web.log, /== 3 of 3/);
    await page.close();
  });

  test('a forced list: "Patch anyway" lets the checks of the later patches run on the forced result', async () => {
    const page = await h.openPage();
    const other = new Uint8Array(base);
    other[0x3e] = 0x50;  // another country code
    const web = await h.applyBoth(page, h.file('other.z64', other), patches.slice(0, 2), true);
    assert.equal(web.status, 0);
    assert.match(web.preview.verdict, /^Patch 1, base\.ovp: OVPFIX would stop with "Wrong Country"/);
    assert.equal(await page.textContent('#apply-verdict'), 'Patched anyway: "Patch anyway" (OVPFIX -f) went past "Wrong Country".');
    await page.close();
  });
});
