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
  // The keyboard's way to a box: Tab from the top of a fresh page until its
  // button has the focus (the Make tab opened by Enter on its tab first).
  async function tabTo(page, id) {
    const tab = id.startsWith('make-') ? 'tab-make' : 'tab-apply';
    for (let i = 0; i < 20 && (await page.evaluate(() => document.activeElement.getAttribute('role'))) !== 'tab'; i++) {
      await page.keyboard.press('Tab');
    }
    // The tab last used is the one Tab stops at; the arrows go to the other.
    if ((await page.evaluate(() => document.activeElement.id)) !== tab) await page.keyboard.press('ArrowRight');
    assert.equal(await page.evaluate(() => document.activeElement.id), tab);
    await page.keyboard.press('Enter');
    for (let i = 0; i < 30; i++) {
      await page.keyboard.press('Tab');
      if ((await page.evaluate(() => document.activeElement.id)) === `${id}-pick`) return;
    }
    assert.fail(`Tab reaches the button of ${id}`);
  }

  for (const key of ['Enter', ' ']) {
    test(`${key === ' ' ? 'Space' : key} opens each file box reached by Tab, on fresh loads`, async () => {
      for (let load = 0; load < 5; load++) {
        for (const id of ['apply-image', 'apply-patch', 'make-original', 'make-modified']) {
          const page = await h.openPage();
          const chooser = page.waitForEvent('filechooser', { timeout: 5000 });
          await tabTo(page, id);
          await page.keyboard.press(key);
          const opened = await chooser;
          assert.equal(await opened.element().evaluate((input) => input.id), id);
          assert.equal(opened.isMultiple(), id === 'apply-patch');
          await page.close();
        }
      }
    });
  }

  test('the focus mark is plain on the button of an empty box and of one that holds a file', async () => {
    const page = await h.openPage();
    await page.setInputFiles('#apply-image', h.file('image.z64', image));
    for (const id of ['apply-image', 'apply-patch']) {
      await tabTo(page, id);
      const mark = await page.evaluate((box) => {
        const style = getComputedStyle(document.getElementById(`${box}-pick`));
        return { style: style.outlineStyle, width: parseFloat(style.outlineWidth), color: style.outlineColor };
      }, id);
      assert.equal(mark.style, 'solid', id);
      assert.ok(mark.width >= 2, `${id}: ${mark.width} px`);
      assert.equal(mark.color, 'rgb(36, 87, 197)', id);
      await page.evaluate(() => document.activeElement.blur());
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
    await page.waitForSelector('#apply-log[data-status]', { state: 'attached' });
    await page.waitForFunction(() => document.getElementById('announce').textContent.startsWith('The image is patched.'));
    assert.match(await page.textContent('#announce'), /^The image is patched\. Download image \(patched\)\.z64 \(1\.0 MiB\)\.$/);
    await page.close();
  });

  test('the live region says what Make will convert first', async () => {
    const page = await h.openPage();
    await page.click('#tab-make');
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
    seen['a list of patches, one of them cut: the run refused'] = await faults(page);
    await page.click('#apply-details summary');
    seen['the details open'] = await faults(page);
    const applied = await h.applyOnPage(page, h.file('image3.z64', image), h.file('fix3.ovp', good));
    assert.equal(applied.status, 0, applied.log);
    seen['a finished apply'] = await faults(page);
    await page.setViewportSize({ width: 390, height: 844 });
    seen['a finished apply on a phone'] = await faults(page);
    for (const [state, found] of Object.entries(seen)) assert.deepEqual(found, [], state);
    await page.close();
  });
});
