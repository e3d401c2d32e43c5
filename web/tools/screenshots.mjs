// Takes the page's screenshots under docs/screenshots/: the preview, a refused
// run, a finished apply and the conversion offer, at 1280x900 and at a
// phone's 390x844, and the first screen of a phone (360x640) with an image
// and a patch chosen in English, Spanish and Japanese; and in English, German
// and Japanese at both sizes, the page empty, a preview with a mismatch
// ("Patch anyway" ticked, the details open) and a finished apply of a BPS
// patch; from files made here. Needs the site built (scripts/web.sh), the
// native OVPMAKE and ovp_seam_tool.
//   node web/tools/screenshots.mjs [--native DIR]
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { chromium } from 'playwright-core';

import { serve } from './serve.mjs';
import { makeImage, modify, wordSwap } from '../test/images.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
const shots = path.join(root, 'docs/screenshots');
const at = process.argv.indexOf('--native');
const native = at > 0 ? process.argv[at + 1] : path.join(root, 'build');
const MiB = 1 << 20;

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'ovp-shots-'));
const file = (name, bytes) => {
  fs.writeFileSync(path.join(work, name), bytes);
  return path.join(work, name);
};
const image = makeImage(8 * MiB, 5, { id: 'NS', country: 0x50 });
image.set(new TextEncoder().encode('STAR RACER          '), 0x20);  // the header's name
image[0x3b] = 0x4e;  // a cartridge
const original = file('Star Racer (Europe).z64', image);
const modified = file('Star Racer (Europe) FR.z64', modify(image, { every: 7001 }));
const littleEndian = file('Star Racer (Europe).n64', wordSwap(image));
const patchPath = path.join(work, 'Star Racer FR v1.2.ovp');
spawnSync(path.join(native, 'OVPMAKE'), ['-q', '-1', original, '-2', modified, '-o', patchPath, '-d', 'Traduction française v1.2']);
const patch = fs.readFileSync(patchPath);
const cut = file('Star Racer FR v1.2 (1).ovp', patch.subarray(0, patch.length - 4000));
const otherRelease = file('Star Racer (Europe) [b].z64', (() => { const x = new Uint8Array(image); x[0x10] ^= 1; return x; })());
const bpsPath = path.join(work, 'Star Racer FR v1.2.bps');
spawnSync(path.join(native, 'ovp_seam_tool'), ['make-bps', original, modified, 'Traduction française v1.2', bpsPath]);

const server = await serve(path.join(root, 'build-web/site'), 0);
const args = ['--no-first-run', '--disable-background-networking'];
if (process.getuid?.() === 0) args.push('--no-sandbox');
const browser = await chromium.launch({ executablePath: process.env.OVP_CHROMIUM || '/usr/bin/chromium', args });

for (const [kind, viewport] of [['desktop', { width: 1280, height: 900 }], ['phone', { width: 390, height: 844 }]]) {
  const context = await browser.newContext({ viewport, deviceScaleFactor: 1, locale: 'en-US' });
  const page = await context.newPage();
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  await page.waitForSelector('body[data-ready]');
  const shot = async (name) => {
    await page.evaluate(() => document.activeElement?.blur());
    await page.screenshot({ path: path.join(shots, `${name}-${kind}.png`) });
  };
  const choose = async (patchFile, imageFile = original, open = kind === 'desktop') => {
    await page.evaluate(() => document.getElementById('apply-verdict').removeAttribute('data-state'));
    while (await page.locator('#apply-list button.remove').count()) await page.locator('#apply-list button.remove').first().click();
    await page.setInputFiles('#apply-image', imageFile);
    await page.setInputFiles('#apply-patch', patchFile);
    await page.waitForSelector('#apply-verdict[data-state]');
    if (open) await page.evaluate(() => { document.getElementById('apply-details').open = true; });
  };
  await choose(patchPath);
  await shot('preview');
  await choose(cut);
  await shot('refused');
  await choose(patchPath);
  await page.click('#apply-run');
  await page.waitForSelector('#apply-download');
  await shot('applied');
  // The same image in little-endian words: the conversion offered.
  await choose(patchPath, littleEndian);
  await shot('convert');
  await context.close();
}

// A phone's first screen, an image and a patch chosen, in three languages.
for (const tag of ['en', 'es', 'ja']) {
  const context = await browser.newContext({ viewport: { width: 360, height: 640 }, deviceScaleFactor: 1, locale: tag });
  const page = await context.newPage();
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  await page.waitForSelector('body[data-ready]');
  await page.setInputFiles('#apply-image', original);
  await page.setInputFiles('#apply-patch', patchPath);
  await page.waitForSelector('#apply-verdict[data-state]');
  await page.evaluate(() => document.activeElement?.blur());
  await page.screenshot({ path: path.join(shots, `phone-${tag}.png`) });
  await context.close();
}
// The page in three languages at both sizes: empty, a mismatch forced past,
// a finished apply of a BPS patch.
for (const tag of ['en', 'de', 'ja']) {
  for (const [kind, viewport] of [['desktop', { width: 1280, height: 900 }], ['phone', { width: 390, height: 844 }]]) {
    const context = await browser.newContext({ viewport, deviceScaleFactor: 1, locale: tag });
    const page = await context.newPage();
    await page.goto(`http://127.0.0.1:${server.address().port}/`);
    await page.waitForSelector('body[data-ready]');
    // The whole page, so that the details and the program's box (or its
    // absence) are seen below the first screen.
    const shot = async (name) => {
      await page.evaluate(() => document.activeElement?.blur());
      await page.screenshot({ path: path.join(shots, `${name}-${tag}-${kind}.png`), fullPage: name !== 'empty' });
    };
    await shot('empty');
    await page.setInputFiles('#apply-image', otherRelease);
    await page.setInputFiles('#apply-patch', patchPath);
    await page.waitForSelector('#apply-verdict[data-state]');
    await page.check('#apply-force');
    await page.waitForSelector('#apply-verdict[data-state="forced"]');
    await page.evaluate(() => { document.getElementById('apply-details').open = true; });
    await shot('mismatch');
    await page.evaluate(() => document.getElementById('apply-verdict').removeAttribute('data-state'));
    await page.locator('#apply-list button.remove').first().click();
    await page.setInputFiles('#apply-image', original);
    await page.setInputFiles('#apply-patch', bpsPath);
    await page.waitForSelector('#apply-verdict[data-state]');
    await page.click('#apply-run');
    await page.waitForSelector('#apply-download');
    await shot('applied');
    await context.close();
  }
}
await browser.close();
server.close();
fs.rmSync(work, { recursive: true, force: true });
