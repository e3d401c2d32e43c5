// The page's words and layout around an apply: the preview in each of its
// states, the check table on a phone's width, a new choice clearing the last
// run (or the one still running), and one progress bar from 0 to 100 %.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { harness, MiB } from './harness.mjs';
import { makeImage, modify } from './images.mjs';

const h = harness();
const image = makeImage(MiB, 21);
const good = (() => {
  const made = h.nativeMake(h.file('w-original.z64', image), h.file('w-modified.z64', modify(image)), 'Words');
  return made.bytes;
})();

// Nothing on the page reaches past the window's right edge or past the box
// it sits in; the widths, for the message.
async function overflow(page) {
  return page.evaluate(() => {
    const faults = [];
    const width = document.documentElement.clientWidth;
    if (document.documentElement.scrollWidth > width) faults.push(`page ${document.documentElement.scrollWidth} > ${width}`);
    const box = document.getElementById('apply').getBoundingClientRect();
    for (const cell of document.querySelectorAll('#apply-details th, #apply-details td, #apply-details p, #apply-info p')) {
      const r = cell.getBoundingClientRect();
      if (r.width === 0) continue;  // not shown at this width
      if (r.right > box.right - 4 || r.left < box.left) faults.push(`${cell.textContent.slice(0, 30)}: ${r.left}-${r.right} in ${box.left}-${box.right}`);
    }
    return faults;
  });
}

// A 32 MiB image and a patch of scattered changes to it, made once: a run
// long enough to watch. Their paths.
let big = null;
function bigPair() {
  if (!big) {
    const bytes = makeImage(32 * MiB, 22);
    const patch = h.nativeMake(h.file('p-big.z64', bytes), h.file('p-big-mod.z64', modify(bytes, { every: 1001 })), '').bytes;
    big = [h.file('big.z64', bytes), h.file('big.ovp', patch)];
  }
  return big;
}

describe('the preview and the apply panel', { timeout: 120000 }, () => {
  for (const viewport of [{ width: 360, height: 740 }, { width: 390, height: 844 }, { width: 1280, height: 900 }]) {
    test(`the check table fits its box and the page at ${viewport.width} px`, async () => {
      const page = await h.openPage();
      await page.setViewportSize(viewport);
      const wrong = new Uint8Array(image);
      wrong[0x3e] = 0x50;  // another country: every row and the longest marks
      await h.chooseApply(page, h.file('a rather long image name v1.0 (Europe).z64', wrong), h.file('fix.ovp', good));
      await page.click('#apply-details summary');
      assert.ok(await page.locator('#apply-details tbody tr').count() >= 6);
      assert.deepEqual(await overflow(page), []);
      await page.close();
    });
  }

  // Every state in words, and never an empty table.
  // The page's verdict, and OVPINFO's reason in the details.
  const states = [
    { name: 'an image where the patch belongs', image: image, patch: image, patchName: 'game2.z64',
      words: ['OVPFIX will stop with “Not a Valid Patch File”: this file is a cartridge image, not a patch. Were the two boxes swapped?',
              'this file is a cartridge image, not a patch: were the two swapped?'] },
    { name: 'a patch where the image belongs', image: good, patch: good,
      words: ['OVPFIX will stop with “Not the Same Image”: the file in the image box is a patch, not a cartridge image. Were the two boxes swapped?',
              'your image begins 4F 56 50 31, none of the three layouts: this patch is for BigEndian (.z64); is it a cartridge image?'] },
    { name: 'the two swapped', image: good, patch: image, patchName: 'game.z64',
      words: ['OVPFIX will stop with “Not a Valid Patch File”: this file is a cartridge image, not a patch. Were the two boxes swapped?'] },
    { name: 'a text file as the patch', image: image, patch: new TextEncoder().encode('Read me first.\n'), patchName: 'readme.txt',
      words: ['OVPFIX will stop with “Not a Valid Patch File”: this file is not a patch the page reads (OVP, BPS, UPS, IPS or xdelta). Choose the patch.',
              'this file is not an OVP patch: it does not begin with OVP10'] },
    { name: 'a patch cut inside its front', image: image, patch: good.subarray(0, 58),
      words: ['OVPFIX will stop with “Patch File is Truncated”: the patch is damaged or was cut while downloading. Download it again.',
              'damaged or cut download: fetch it again (it ends at byte 58, inside the cartridge ID)'] },
    { name: 'an empty patch', image: image, patch: new Uint8Array(0),
      words: ['OVPFIX will stop with “Not a Valid Patch File”: this file is not a patch the page reads'] },
  ];
  for (const s of states) {
    test(`the preview of ${s.name} says so`, async () => {
      const page = await h.openPage();
      const preview = await h.chooseApply(page, h.file('image.z64', s.image), h.file(s.patchName || 'fix.ovp', s.patch));
      for (const words of s.words) assert.ok(preview.text.includes(words), `${words} in: ${preview.text}`);
      assert.equal(await page.locator('#apply-details table:not(:has(tbody tr))').count(), 0, 'no empty table');
      await page.close();
    });
  }

  test('a new choice of files clears the last run\'s log, result and download', async () => {
    const page = await h.openPage();
    const applied = await h.applyOnPage(page, h.file('image.z64', image), h.file('fix.ovp', good));
    assert.equal(applied.status, 0);
    assert.notEqual(await page.textContent('#apply-log'), '');
    await h.clearPatches(page);
    await page.setInputFiles('#apply-patch', h.file('other.ovp', good.subarray(0, 100)));
    await page.waitForSelector('#apply-verdict[data-state]');
    assert.equal(await page.textContent('#apply-log'), '');
    assert.equal(await page.textContent('#apply-result'), '');
    assert.equal(await page.locator('#apply-download').count(), 0);
    assert.equal(await page.getAttribute('#apply-log', 'data-status'), null);
    assert.match(await page.textContent('#apply-verdict'), /the patch is damaged/);
    await page.close();
  });

  test('a run that a new choice of files overtakes shows nothing of its end', async () => {
    const page = await h.openPage();
    await h.chooseApply(page, ...bigPair());
    // At the run's first line, and so before its end reaches the page, another patch.
    await page.evaluate(() => {
      const patch = document.getElementById('apply-patch');
      new MutationObserver((records, observer) => {
        observer.disconnect();
        const files = new DataTransfer();
        files.items.add(new File([new Uint8Array(100)], 'other.ovp'));
        patch.files = files.files;
        patch.dispatchEvent(new Event('change'));
      }).observe(document.getElementById('apply-log'), { childList: true, characterData: true, subtree: true });
      document.getElementById('apply-run').click();
    });
    await page.waitForFunction(() => /not a patch the page reads/.test(document.getElementById('apply-verdict')?.textContent));
    assert.equal((await page.locator('#apply-list li .list-name').allTextContents()).at(-1), 'other.ovp · 100 bytes');
    assert.equal(await page.textContent('#apply-log'), '');
    assert.equal(await page.textContent('#apply-result'), '');
    assert.equal(await page.locator('#apply-download').count(), 0);
    assert.equal(await page.getAttribute('#apply-log', 'data-status'), null);
    assert.equal(await page.isVisible('#apply-progress'), false);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('the progress bar runs once from 0 to 100 %', async () => {
    const page = await h.openPage();
    await h.chooseApply(page, ...bigPair());
    // Every value the bar takes, sampled each frame until the run ends.
    await page.evaluate(() => {
      const bar = document.getElementById('apply-progress');
      window.seen = [];
      const sample = () => {
        if (!bar.parentElement.hidden) window.seen.push(bar.value);
        if (!document.getElementById('apply-log').dataset.status) requestAnimationFrame(sample);
        else window.seen.push(bar.value);
      };
      requestAnimationFrame(sample);
    });
    await page.click('#apply-run');
    await page.waitForSelector('#apply-log[data-status="0"]', { state: 'attached', timeout: 60000 });
    const seen = await page.evaluate(() => window.seen);
    assert.ok(seen.length >= 3, `samples: ${seen}`);
    assert.ok(seen[0] < 0.5, `starts low: ${seen[0]}`);
    assert.equal(seen.at(-1), 1);
    for (let i = 1; i < seen.length; i++) assert.ok(seen[i] >= seen[i - 1], `never back: ${seen}`);
    assert.match(await page.textContent('#apply .progress-text'), /100\s?%/);
    await page.close();
  });
});
