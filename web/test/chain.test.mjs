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
    assert.match(web.log, /^== 2\/3: addon-a\.ovp$/m);
    await page.close();
  });

  test('out of turn, a patch is held against the image the ones before it make; the buttons reorder', async () => {
    const page = await h.openPage();
    const given = [patches[1], patches[0], patches[2]];
    const preview = await h.chooseApply(page, h.file('game.z64', base), given);
    assert.match(preview.verdict, /^Patch 1 of 3, addon-a\.ovp: OVPFIX will stop with “Incorrect Image”: the patch was made for another release/);
    assert.match(preview.text, /Checked once the patches before it fit\./);
    // Another order fits: said, and no "Patch anyway" for a list out of turn.
    assert.equal(await page.textContent('#apply-order p'), 'In this order every patch fits: base.ovp → addon-a.ovp → addon-b.ovp.');
    assert.equal(preview.forceShown, false);
    assert.equal(preview.runnable, false);
    await page.evaluate(() => { document.getElementById('apply-verdict').removeAttribute('data-state'); });
    await page.click('button[aria-label="Move down: addon-a.ovp"]');
    // The keyboard stays on the patch that moved.
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Move down: addon-a.ovp');
    await page.waitForSelector('#apply-verdict[data-state]');
    assert.deepEqual((await names(page)).map((n) => n.split(' · ')[0]), ['base.ovp', 'addon-a.ovp', 'addon-b.ovp']);
    assert.equal(await page.textContent('#apply-verdict'), 'The image fits all 3 patches, each on the result of the ones before.');
    await page.click('#apply-run');
    await page.waitForSelector('#apply-log[data-status="0"]', { state: 'attached' });
    const file = await h.download(page, 'apply-download');
    assert.ok(Buffer.compare(file.bytes, Buffer.from(images[3])) === 0);
    await page.close();
  });

  test('a cut patch in a list is named, and the run refused', async () => {
    const page = await h.openPage();
    const cut = h.file('addon-cut.ovp', (await import('node:fs')).readFileSync(patches[1]).subarray(0, 200));
    const list = [patches[0], cut, patches[2]];
    const web = await h.applyBoth(page, h.file('game.z64', base), list);
    assert.equal(web.status, 1);
    assert.match(web.preview.verdict, /^Patch 2 of 3, addon-cut\.ovp: OVPFIX will stop with “Patch File is Corrupt”: the patch is damaged/);
    assert.equal(web.refused, true, 'the button is disabled');
    assert.equal(await page.isVisible('#apply-order'), false, 'no order fits a cut patch');
    assert.match(web.nativeLog, /^Patch File is Corrupt$/m);
    await page.close();
  });

  test('a forced list: "Patch anyway" lets the checks of the later patches run on the forced result', async () => {
    const page = await h.openPage();
    const other = new Uint8Array(base);
    other[0x3e] = 0x50;  // another country code
    const web = await h.applyBoth(page, h.file('other.z64', other), patches.slice(0, 2), true);
    assert.equal(web.status, 0);
    assert.match(web.preview.verdict, /^Patch 1 of 2, base\.ovp: OVPFIX will stop with “Wrong Country”/);
    assert.equal(await page.textContent('#apply-verdict'), 'Patched anyway: “Patch anyway” (OVPFIX -f) went past “Wrong Country”.');
    await page.close();
  });

  test('patches added from two picks and a drop, one removed; targets of 44 by 44 px at least', async () => {
    const page = await h.openPage();
    await page.setInputFiles('#apply-image', h.file('game.z64', base));
    await page.setInputFiles('#apply-patch', patches[0]);
    await page.waitForSelector('#apply-list li');
    await page.setInputFiles('#apply-patch', patches[1]);
    await page.waitForFunction(() => document.querySelectorAll('#apply-list li').length === 2);
    const third = [...(await import('node:fs')).readFileSync(patches[2])];
    await page.evaluate((bytes) => {
      const data = new DataTransfer();
      data.items.add(new File([new Uint8Array(bytes)], 'addon-b.ovp'));
      document.getElementById('apply-patch').closest('.drop')
        .dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
    }, third);
    await page.waitForFunction(() => document.querySelectorAll('#apply-list li').length === 3);
    assert.deepEqual((await names(page)).map((n) => n.split(' · ')[0]), ['base.ovp', 'addon-a.ovp', 'addon-b.ovp']);
    for (const box of await page.locator('#apply-list button').all()) {
      const { width, height } = await box.boundingBox();
      assert.ok(width >= 44 && height >= 44, `${await box.getAttribute('aria-label')}: ${width}x${height}`);
    }
    await page.evaluate(() => { document.getElementById('apply-verdict').removeAttribute('data-state'); });
    await page.click('button[aria-label="Remove: addon-a.ovp"]');
    await page.waitForSelector('#apply-verdict[data-state]');
    assert.deepEqual((await names(page)).map((n) => n.split(' · ')[0]), ['base.ovp', 'addon-b.ovp']);
    // addon-b was made on addon-a's result: it fits in no order now.
    assert.match(await page.textContent('#apply-verdict'), /^Patch 2 of 2, addon-b\.ovp: OVPFIX will stop with “Incorrect Image”/);
    assert.equal(await page.isVisible('#apply-order'), false);
    assert.equal(await page.isEnabled('#apply-run'), false);
    await page.close();
  });

  test('"Use this order" puts a list out of turn in the order in which every patch fits', async () => {
    const page = await h.openPage();
    await h.chooseApply(page, h.file('game.z64', base), [patches[2], patches[0], patches[1]]);
    await page.evaluate(() => { document.getElementById('apply-verdict').removeAttribute('data-state'); });
    await page.click('#apply-reorder');
    await page.waitForSelector('#apply-verdict[data-state]');
    assert.deepEqual((await names(page)).map((n) => n.split(' · ')[0]), ['base.ovp', 'addon-a.ovp', 'addon-b.ovp']);
    assert.equal(await page.textContent('#apply-verdict'), 'The image fits all 3 patches, each on the result of the ones before.');
    assert.equal(await page.isEnabled('#apply-run'), true);
    await page.close();
  });
});
