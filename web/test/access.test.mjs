// The page by keyboard and screen reader: Enter and Space open a file box,
// the focus mark is plain, changes are said through the live region, and
// axe-core finds no serious or critical fault in any of the page's states.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import { describe, test } from 'node:test';

import { harness, MiB } from './harness.mjs';
import { makeImage, modify, pairSwap } from './images.mjs';

const h = harness();
const axeSource = fs.readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const image = makeImage(MiB, 31);
const good = h.nativeMake(h.file('k-original.z64', image), h.file('k-modified.z64', modify(image)), 'Keys').bytes;

// axe-core's serious and critical findings on the page as it is now.
async function faults(page) {
  await page.evaluate(axeSource);
  const found = await page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ['violations'] });
    return result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  });
  return found;
}

describe('keyboard and screen readers', { timeout: 120000 }, () => {
  for (const key of ['Enter', ' ']) {
    test(`${key === ' ' ? 'Space' : key} opens each file box`, async () => {
      const page = await h.openPage();
      // The browser's file boxes are caught from here on.
      const choosers = [];
      page.on('filechooser', (chooser) => choosers.push(chooser));
      await page.evaluate(() => new Promise(requestAnimationFrame));
      for (const [i, id] of ['make-original', 'make-modified', 'apply-image', 'apply-patch'].entries()) {
        await page.focus(`#${id}`);
        await page.keyboard.press(key);
        for (let wait = 0; choosers.length <= i && wait < 50; wait++) await new Promise((r) => setTimeout(r, 100));
        assert.equal(choosers.length, i + 1, `a file box for ${id}`);
        assert.equal(await choosers[i].element().evaluate((input) => input.id), id);
        assert.equal(choosers[i].isMultiple(), id === 'apply-patch');
      }
      await page.close();
    });
  }

  test('the focus mark is plain on an empty box and on one that holds a file', async () => {
    const page = await h.openPage();
    await page.setInputFiles('#apply-image', h.file('image.z64', image));
    for (const id of ['apply-patch', 'apply-image']) {
      await page.focus(`#${id}`);
      const mark = await page.evaluate((box) => {
        const style = getComputedStyle(document.getElementById(box).closest('.drop'));
        return { style: style.outlineStyle, width: parseFloat(style.outlineWidth), color: style.outlineColor };
      }, id);
      assert.equal(mark.style, 'solid', id);
      assert.ok(mark.width >= 2, `${id}: ${mark.width} px`);
      assert.equal(mark.color, 'rgb(36, 87, 197)', id);
    }
    await page.close();
  });

  test('the live region says the verdict, and then how the run ended', async () => {
    const page = await h.openPage();
    assert.equal(await page.getAttribute('#announce', 'role'), 'status');
    const preview = await h.chooseApply(page, h.file('image.z64', image), h.file('fix.ovp', good));
    await page.waitForFunction(() => document.getElementById('announce').textContent !== '');
    assert.equal(await page.textContent('#announce'), preview.verdict);
    await page.click('#apply-run');
    await page.waitForSelector('#apply-log[data-status]');
    await page.waitForFunction(() => document.getElementById('announce').textContent.startsWith('The image is patched.'));
    assert.match(await page.textContent('#announce'), /^The image is patched\. Download image \(patched\)\.z64 \(1\.0 MiB\)\.$/);
    await page.close();
  });

  test('the live region says what Make will convert first', async () => {
    const page = await h.openPage();
    await page.setInputFiles('#make-original', h.file('k-original.z64', image));
    await page.setInputFiles('#make-modified', h.file('k-swapped.v64', pairSwap(image)));
    await page.waitForFunction(() => document.getElementById('announce').textContent !== '');
    assert.equal(await page.textContent('#announce'), await page.textContent('#make-plan'));
    assert.match(await page.textContent('#announce'), /^The modified image is PairSwapped \(\.v64\): it is converted to BigEndian/);
    await page.close();
  });

  test('axe-core finds no serious or critical fault in any state of the page', async () => {
    const page = await h.openPage();
    const seen = {};
    seen.empty = await faults(page);
    await h.makeOnPage(page, h.file('a.z64', image), h.file('b.z64', modify(image)), 'Axe');
    seen['a patch made'] = await faults(page);
    await h.chooseApply(page, h.file('image.z64', image), h.file('fix.ovp', good));
    seen['a preview that fits'] = await faults(page);
    const wrong = new Uint8Array(image);
    wrong[0x3e] = 0x50;
    await h.chooseApply(page, h.file('wrong.z64', wrong), h.file('fix2.ovp', good));
    seen['a preview with "Patch anyway"'] = await faults(page);
    await h.chooseApply(page, h.file('image2.z64', image), [h.file('fix4.ovp', good), h.file('cut.ovp', good.subarray(0, 90))]);
    seen['a list of patches, one of them cut'] = await faults(page);
    await page.click('#apply-run');
    await page.waitForSelector('#apply-log[data-status]');
    seen['a failed apply'] = await faults(page);
    const applied = await h.applyOnPage(page, h.file('image3.z64', image), h.file('fix3.ovp', good));
    assert.equal(applied.status, 0, applied.log);
    seen['a finished apply'] = await faults(page);
    await page.setViewportSize({ width: 390, height: 844 });
    seen['a finished apply on a phone'] = await faults(page);
    for (const [state, found] of Object.entries(seen)) assert.deepEqual(found, [], state);
    await page.close();
  });
});
