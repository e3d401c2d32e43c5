// The page's round trip in a browser engine other than Chromium, driven
// through `start()` (a driver with goto, run and close): a make and an apply
// byte-identical to the native programs, the download names, and a cut patch
// refused before the run. Files reach the page's boxes as a user's
// drop gives them (a DataTransfer set on the input); a download is read from
// the Blob the page made for its link, and, where the driver can see the
// browser's downloads (`save`), from the file the browser saved.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { catalogue } from '../site/i18n.js';
import { harness, MiB, site } from './harness.mjs';
import { makeImage, modify, pairSwap } from './images.mjs';

// The page's files beside a folder of fixtures (the work folder), served together.
function servedRoot(h) {
  const root = fs.mkdtempSync(path.join(h.work, 'root-'));
  for (const file of fs.readdirSync(site)) fs.symlinkSync(path.join(site, file), path.join(root, file));
  fs.symlinkSync(h.work, path.join(root, 'fixtures'));
  return root;
}

// Helpers the test puts in the page once it is loaded.
const helpers = `
  const kept = new Map();
  const make = URL.createObjectURL;
  URL.createObjectURL = (blob) => { const url = make(blob); kept.set(url, blob); return url; };
  window.ovpTest = {
    async put(id, names) {
      const data = new DataTransfer();
      for (const name of names) {
        const response = await fetch('fixtures/' + name);
        data.items.add(new File([await response.blob()], name));
      }
      const input = document.getElementById(id);
      input.files = data.files;
      input.dispatchEvent(new Event('change', { bubbles: true }));
    },
    async until(test, what) {
      for (let i = 0; i < 1200; i++) {
        const value = test();
        if (value) return value;
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
      throw new Error('waited too long for ' + what);
    },
    async download(id) {
      const link = document.getElementById(id);
      if (!link) return null;
      const bytes = new Uint8Array(await kept.get(link.href).arrayBuffer());
      let text = '';
      for (let at = 0; at < bytes.length; at += 0x8000) text += String.fromCharCode(...bytes.subarray(at, at + 0x8000));
      return { name: link.download, base64: btoa(text) };
    },
  };
  await ovpTest.until(() => document.body.dataset.ready || document.body.dataset.failed, 'the programs');
  return document.body.dataset.failed || 'ready';`;

const makeOnPage = `
  const [original, modified, description] = args;
  await ovpTest.put('make-original', [original]);
  await ovpTest.put('make-modified', [modified]);
  const field = document.getElementById('make-description');
  field.value = description;
  field.dispatchEvent(new Event('input', { bubbles: true }));
  await ovpTest.until(() => !document.getElementById('make-run').disabled, 'the make button');
  document.getElementById('make-run').click();
  const log = document.getElementById('make-log');
  await ovpTest.until(() => log.dataset.status, 'the make');
  return { status: Number(log.dataset.status), log: log.textContent, file: await ovpTest.download('make-download') };`;

const applyOnPage = `
  const [image, patch] = args;
  const line = document.getElementById('apply-verdict');
  await ovpTest.put('apply-image', [image]);
  await ovpTest.put('apply-patch', [patch]);
  await ovpTest.until(() => line.dataset.state, 'the preview');
  const verdict = line.textContent;
  const run = document.getElementById('apply-run');
  if (run.disabled) return { verdict, refused: true, file: null };
  run.click();
  const log = document.getElementById('apply-log');
  await ovpTest.until(() => log.dataset.status, 'the apply');
  return { verdict, status: Number(log.dataset.status), log: log.textContent, file: await ovpTest.download('apply-download') };`;

const bytesOf = (file) => file && Buffer.from(file.base64, 'base64');

// The language picker set to args[0]: the page's lang once it has changed.
const chooseLanguage = `
  const picker = document.getElementById('language');
  picker.value = args[0];
  picker.dispatchEvent(new Event('change'));
  await ovpTest.until(() => document.documentElement.lang === args[0], 'the language');
  return { lang: document.documentElement.lang, tab: document.getElementById('tab-apply').textContent,
           run: document.getElementById('apply-run').textContent };`;

export function engineSuite(name, start) {
  const h = harness({ chromium: false, serveRoot: servedRoot });
  let browser;
  before(async () => {
    browser = await start();
  });
  after(async () => {
    await browser?.close();
  });
  const open = async () => {
    await browser.goto(`${h.origin}/`);
    assert.equal(await browser.run(helpers), 'ready');
  };

  describe(`the page in ${name}`, { timeout: 180000 }, () => {
    const trips = [
      { ext: 'z64', original: makeImage(MiB + 1000, 71), description: 'Traduction française' },
      { ext: 'v64', original: pairSwap(makeImage(2 * MiB, 72)), description: 'PairSwapped' },
    ];
    for (const trip of trips) {
      test(`a round trip in .${trip.ext}, byte-identical to the native programs, under the right names`, async () => {
        await open();
        const modified = trip.ext === 'v64' ? pairSwap(modify(pairSwap(trip.original))) : modify(trip.original);
        const original = h.file(`game.${trip.ext}`, trip.original);
        const changed = h.file(`game-fr.${trip.ext}`, modified);
        const made = await browser.run(makeOnPage, path.basename(original), path.basename(changed), trip.description);
        const want = h.nativeMake(original, changed, trip.description);
        assert.equal(made.log, want.stdout);
        assert.equal(made.status, 0);
        assert.equal(made.file.name, 'game-fr.ovp');
        assert.ok(Buffer.compare(bytesOf(made.file), want.bytes) === 0, 'the patch is OVPMAKE\'s');
        const patch = h.file('game-fr.ovp', bytesOf(made.file));
        const applied = await browser.run(applyOnPage, path.basename(original), 'game-fr.ovp');
        const fixed = h.nativeApply(original, patch);
        assert.equal(applied.verdict, 'The image fits the patch, and the patch is whole.');
        assert.equal(applied.log, fixed.stdout);
        assert.equal(applied.status, 0);
        assert.equal(applied.file.name, `game (patched).${trip.ext}`);
        assert.ok(Buffer.compare(bytesOf(applied.file), fixed.bytes) === 0, 'the image is OVPFIX\'s');
        assert.ok(Buffer.compare(bytesOf(applied.file), Buffer.from(modified)) === 0);
        // Where the driver can see the browser's own downloads: the file it saves.
        if (browser.save) {
          const saved = await browser.save('apply-download');
          assert.equal(saved.name, `game (patched).${trip.ext}`);
          assert.ok(Buffer.compare(saved.bytes, fixed.bytes) === 0, 'the saved file is OVPFIX\'s image');
        }
      });
    }

    test('a cut patch is called a damaged or cut download, and refused', async () => {
      await open();
      const image = makeImage(MiB, 73);
      const original = h.file('cut.z64', image);
      const patch = h.nativeMake(original, h.file('cut-fr.z64', modify(image)), 'Cut').bytes;
      const cut = h.file('cut.ovp', patch.subarray(0, patch.length - 7));
      const applied = await browser.run(applyOnPage, 'cut.z64', 'cut.ovp');
      const want = h.nativeApply(original, cut);
      assert.equal(applied.verdict,
                   'OVPFIX will stop with “Patch File is Corrupt”: the patch is damaged or was cut while downloading. Download it again.');
      assert.equal(applied.refused, true, 'the button is disabled');
      assert.match(want.stdout, /^Patch File is Corrupt$/m);
      assert.equal(want.status, 1);
      assert.equal(applied.file, null);
    });

    // Two languages, one of them in another script: the page's words from
    // their catalogues, the verdict in them, and the download as OVPFIX makes it.
    for (const tag of ['es', 'ja']) {
      test(`in ${tag}: the page's words and verdict from the catalogue, and a round trip`, async () => {
        await open();
        const words = await catalogue(tag);
        const shown = await browser.run(chooseLanguage, tag);
        assert.deepEqual(shown, { lang: tag, tab: words['apply.title'], run: words['apply.run'] });
        const image = makeImage(MiB, 74);
        const original = h.file(`lang-${tag}.z64`, image);
        const patch = h.file(`lang-${tag}.ovp`, h.nativeMake(original, h.file(`lang-${tag}-fr.z64`, modify(image)), tag).bytes);
        const applied = await browser.run(applyOnPage, path.basename(original), path.basename(patch));
        assert.equal(applied.verdict, words['verdict.ok']);
        assert.equal(applied.status, 0);
        assert.ok(Buffer.compare(bytesOf(applied.file), h.nativeApply(original, patch).bytes) === 0, 'the image is OVPFIX\'s');
        // Back to English for the runs after this one (the choice is kept).
        await browser.run(chooseLanguage, 'en');
      });
    }
  });
}
