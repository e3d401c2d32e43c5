// The page in each of its languages, in Chromium: taken from the browser's
// list, changed by the picker and remembered, `lang` on the document;
// numbers and sizes in the language's own way; no English word on the page
// outside the programs' lines, file names and format names, in every state
// the tests reach; the verdict and the button in the first screen of a phone
// and nothing past the right edge at 360 px; axe-core's serious and
// critical findings none.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import { describe, test } from 'node:test';

import { catalogue, languages } from '../site/i18n.js';
import { harness, MiB } from './harness.mjs';
import { makeImage, modify, pairSwap } from './images.mjs';

const h = harness({ chromium: true });
const axeSource = fs.readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const image = makeImage(MiB, 91);
// Each step changes the header's checksum, so that a patch out of turn is
// held against the wrong image.
const changed = (() => { const x = modify(image); x[0x10] ^= 1; return x; })();
const good = h.nativeMake(h.file('l-original.z64', image), h.file('l-modified.z64', changed), 'Langues').bytes;
const otherCountry = (() => { const x = new Uint8Array(image); x[0x3e] = 0x50; return x; })();
const otherRelease = (() => { const x = new Uint8Array(image); x[0x10] ^= 1; return x; })();
// A sentence of the page's words that begins in lower case after a full stop.
const lowerAfterStop = /[.!?。]\s+\p{Ll}/u;

// The words of a text: letters only, in lower case.
const wordsOf = (text) => (text.toLowerCase().match(/\p{L}+/gu) || []);
const textsOf = (words) => Object.values(words).flatMap((text) => (typeof text === 'object' ? Object.values(text) : [text]));
const english = await catalogue('en');
const englishWords = new Set(textsOf(english).flatMap(wordsOf));
// Names that stay as they are in every language: programs, formats, layouts,
// units and the technical words the catalogues keep.
const names = new Set(['ovp', 'ovpfix', 'ovpmake', 'ovpinfo', 'webassembly', 'nintendo', 'crc', 'ascii', 'bigendian', 'pairswapped',
                       'littleendian', 'z', 'v', 'n', 'zip', 'ovp', 'bps', 'kib', 'mib', 'gib', 'id', 'e', 'g', 'f']);

// Every text the page shows or says now (text nodes and the attributes read
// out), outside the programs' own lines (marked lang="en"), file names and
// the language picker's own names of the languages.
async function shownTexts(page) {
  return page.evaluate(() => {
    const kept = [];
    const outside = (node) => !node.closest('[lang="en"]:not(html), .file-name, #language');
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const parent = node.parentElement;
      if (parent && outside(parent) && node.textContent.trim()) kept.push(node.textContent);
    }
    for (const element of document.querySelectorAll('[aria-label], [title], [placeholder], [data-empty]')) {
      if (!outside(element)) continue;
      for (const name of ['aria-label', 'title', 'placeholder', 'data-empty']) {
        if (element.hasAttribute(name)) kept.push(element.getAttribute(name));
      }
    }
    kept.push(document.title);
    return kept;
  });
}

// The English words on the page in a language that is not English: words of
// the English catalogue that the language's own catalogue does not use.
async function englishOn(page, own) {
  const found = new Set();
  for (const text of await shownTexts(page)) {
    for (const word of wordsOf(text)) if (englishWords.has(word) && !own.has(word) && !names.has(word)) found.add(word);
  }
  return [...found];
}

async function axeFaults(page) {
  await page.evaluate(axeSource);
  return page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ['violations'] });
    return result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  });
}

// A page for a first visit from a browser whose first language is `tag`.
async function pageIn(tag, viewport = { width: 1280, height: 900 }) {
  const context = await h.browser.newContext({ viewport, locale: tag, serviceWorkers: 'block', acceptDownloads: true });
  const page = await h.openPage(context);
  page.closeAll = () => context.close();
  return page;
}

describe('the page in nine languages', { timeout: 300000 }, () => {
  for (const tag of languages) {
    test(`${tag}: the browser's language, every word of it, and no serious finding`, async () => {
      const words = await catalogue(tag);
      const own = new Set(textsOf(words).flatMap(wordsOf));
      const page = await pageIn(tag);
      assert.equal(await page.getAttribute('html', 'lang'), tag);
      assert.equal(await page.inputValue('#language'), tag);
      assert.equal(await page.textContent('#tab-apply'), words['apply.title']);
      assert.equal(await page.title(), words['page.title']);
      assert.equal(await page.textContent('h1'), words['page.heading']);
      const seen = {};
      const look = async (state) => {
        seen[state] = { english: tag === 'en' ? [] : await englishOn(page, own), axe: await axeFaults(page) };
      };
      await look('empty');
      // A preview with "Patch anyway", its details open.
      const preview = await h.chooseApply(page, h.file('image.z64', otherCountry), h.file('fix.ovp', good));
      assert.equal(preview.forceShown, true);
      await page.click('#apply-details summary');
      await look('a preview with "Patch anyway" and its details');
      // Each verdict that "Patch anyway" words, before and after the tick,
      // for a country code (the result may not work as meant) and for a
      // checksum (it will not start on a console): whole sentences.
      const verdicts = {};
      for (const [risk, bytes] of [['region', otherCountry], ['console', otherRelease]]) {
        if (risk === 'console') {
          await page.uncheck('#apply-force');
          await h.chooseApply(page, h.file('image-r.z64', bytes), h.file('fix-r.ovp', good));
        }
        verdicts[`warn.${risk}`] = await page.textContent('#apply-verdict');
        await page.evaluate(() => document.getElementById('apply-verdict').removeAttribute('data-state'));
        await page.check('#apply-force');
        await page.waitForSelector('#apply-verdict[data-state="forced"]');
        verdicts[`forced.${risk}`] = await page.textContent('#apply-verdict');
      }
      for (const [which, text] of Object.entries(verdicts)) {
        assert.doesNotMatch(text, lowerAfterStop, `${which}: ${text}`);
        assert.ok(text.includes(words['force.offer']), `${which}: ${text}`);
      }
      // A finished apply, its download offered.
      const applied = await h.applyOnPage(page, h.file('image2.z64', image), h.file('fix2.ovp', good));
      assert.equal(applied.status, 0);
      // The download's name is the same in every language.
      assert.equal(applied.file.name, 'image2 (patched).z64');
      await look('a finished apply');
      // A list out of turn: the order that fits is named.
      await h.chooseApply(page, h.file('image3.z64', image),
                          [h.file('second.ovp', h.nativeMake(h.file('l2a.z64', changed), h.file('l2b.z64', (() => { const x = modify(changed, { every: 777 }); x[0x10] ^= 2; return x; })()), '').bytes),
                           h.file('fix3.ovp', good)]);
      assert.equal(await page.isVisible('#apply-order'), true);
      await look('a list out of turn');
      // Make: a conversion said, and a patch made.
      const made = await h.makeOnPage(page, h.file('m.z64', image), h.file('m.v64', pairSwap(changed)), 'x');
      assert.equal(made.status, 0);
      await look('a patch made from a converted image');
      for (const [state, found] of Object.entries(seen)) {
        assert.deepEqual(found.english, [], `${state}: English words`);
        assert.deepEqual(found.axe, [], `${state}: axe-core`);
      }
      await page.closeAll();
    });

    test(`${tag}: at 360x640 the verdict and the button are in the first screen, and nothing passes the right edge`, async () => {
      const words = await catalogue(tag);
      const page = await pageIn(tag, { width: 360, height: 640 });
      for (const patches of [h.file('fix.ovp', good), [h.file('fix.ovp', good), h.file('fix-b.ovp', good)]]) {
        await h.chooseApply(page, h.file('Star Racer (Europe) v1.1.z64', image), patches);
        // One patch is not "in this order"; several are, with their count.
        const count = [].concat(patches).length;
        const told = await page.textContent('label[for="apply-patch"] .name');
        const label = await page.getAttribute('#apply-list', 'aria-label');
        if (count === 1) {
          assert.equal(told, words['apply.patch.more']['=1']);
          assert.equal(label, words['list.label']['=1']);
        } else {
          assert.notEqual(told, words['apply.patch.more']['=1']);
          assert.ok(told.includes('2'), told);
          assert.notEqual(label, words['list.label']['=1']);
        }
        for (const id of ['apply-verdict', 'apply-run']) {
          const box = await page.locator(`#${id}`).boundingBox();
          assert.ok(box && box.y >= 0 && box.y + box.height <= 640, `${id} within 640 px: ${JSON.stringify(box)}`);
        }
        await page.click('#apply-details summary');
        const wide = await page.evaluate(() => {
          const faults = [];
          const width = document.documentElement.clientWidth;
          for (const element of document.querySelectorAll('body *')) {
            const r = element.getBoundingClientRect();
            if (r.width && r.right > width + 0.5 && !element.closest('.visually-hidden')) faults.push(`${element.tagName}#${element.id}.${element.className}: ${r.right}`);
          }
          return faults;
        });
        assert.deepEqual(wide, []);
        await page.click('#apply-details summary');
      }
      await page.closeAll();
    });
  }

  test('the picker changes the language at once, and the next visit keeps it; the tab too', async () => {
    const context = await h.browser.newContext({ locale: 'en-US', serviceWorkers: 'block' });
    const first = await h.openPage(context);
    assert.equal(await first.getAttribute('#tab-apply', 'aria-selected'), 'true', 'Apply first');
    assert.equal(await first.isVisible('#make'), false);
    await first.selectOption('#language', 'de');
    await first.waitForFunction(() => document.documentElement.lang === 'de');
    assert.equal(await first.textContent('#tab-make'), 'Patch erstellen');
    assert.equal(await first.title(), 'Nintendo-64-Patches anwenden und erstellen');
    await first.click('#tab-make');
    await first.close();
    const again = await h.openPage(context, { fresh: false });
    assert.equal(await again.getAttribute('html', 'lang'), 'de');
    assert.equal(await again.inputValue('#language'), 'de');
    assert.equal(await again.getAttribute('#tab-make', 'aria-selected'), 'true', 'the tab last used');
    assert.equal(await again.isVisible('#apply'), false);
    await context.close();
  });

  test('sizes and counts in each language\'s own way', async () => {
    const want = { en: '1.0 MiB', de: '1,0 MiB', fr: '1,0\u00a0Mio', ru: '1,0 МиБ', ja: '1.0 MiB' };
    for (const [tag, size] of Object.entries(want)) {
      const page = await pageIn(tag);
      await page.setInputFiles('#apply-image', h.file('size.z64', image));
      await page.waitForSelector('label[for="apply-image"].chosen');
      assert.equal(await page.textContent('label[for="apply-image"] .name'), `size.z64 · ${size}`, tag);
      await page.closeAll();
    }
  });

  test('a new language redraws what is on the page: the verdict, the list, the download, the description\'s count', async () => {
    const page = await pageIn('en');
    const applied = await h.applyOnPage(page, h.file('image.z64', image), h.file('fix.ovp', good));
    assert.equal(applied.status, 0);
    await page.selectOption('#language', 'es');
    await page.waitForFunction(() => document.documentElement.lang === 'es');
    const es = await catalogue('es');
    assert.equal(await page.textContent('#apply-result'), es['apply.done']);
    assert.match(await page.textContent('#apply-download'), /^Descargar image \(patched\)\.z64 \(1,0 MiB\)$/);
    assert.equal(await page.textContent('#apply-verdict'), es['verdict.ok']);
    assert.match(await page.getAttribute('#apply-list button.remove', 'aria-label'), /^Quitar: fix\.ovp$/);
    await page.closeAll();
  });
});
