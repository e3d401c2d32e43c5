// A 256 MiB image made into a patch and patched back on the page, against
// the native programs: the same patch, the same image.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { harness, MiB } from './harness.mjs';
import { makeImage, modify } from './images.mjs';

const h = harness();

describe('a large image', { timeout: 300000 }, () => {
  test('a 256 MiB image, made and applied', async () => {
    const page = await h.openPage();
    const image = makeImage(256 * MiB, 91);
    const modified = modify(image, { grow: 4 * MiB, every: 65537 });
    const original = h.file('large.z64', image);
    const made = await h.makeBoth(page, original, h.file('large-fr.z64', modified), 'Large');
    assert.equal(made.status, 0);
    const applied = await h.applyBoth(page, original, h.file('large-fr.ovp', made.file.bytes));
    assert.equal(applied.status, 0);
    assert.equal(applied.file.name, 'large (patched).z64');
    assert.ok(Buffer.compare(applied.file.bytes, Buffer.from(modified)) === 0);
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});
