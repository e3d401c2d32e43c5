// The page's catalogues, read in node: every language has every key of the
// English one and no other, each text holds the same placeholders, a text
// that changes with a count has the forms its language needs, and no text
// is left in English but those that are the same in every language (a
// number and its unit, a placeholder alone).
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { catalogue, fromBrowser, languages } from '../site/i18n.js';

const placeholders = (text) => new Set([...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]));
const forms = (text) => (typeof text === 'object' ? Object.values(text) : [text]);
const holes = (text) => new Set(forms(text).flatMap((form) => [...placeholders(form)]));
// Texts that are the same in every language: numbers, units, placeholders,
// the names of digests.
const neutral = new Set(['details.step', 'make.description.count', 'progress.at', 'size.kib', 'size.mib', 'size.gib',
  'field.CRC-32', 'field.MD5', 'field.SHA-1', 'field.BigEndian CRC-32', 'field.BigEndian MD5', 'field.BigEndian SHA-1']);
// Words that a language takes as they are (names of programs, formats and
// units, and the loanwords its own players use), where a text may stay as
// the English one.
const same = {
  'pt-BR': new Set(['apply.patch', 'size.bytes']),
  fr: new Set(['apply.patch', 'field.Signature', 'field.Description', 'make.description', 'field.Format', 'field.Actions']),
  de: new Set(['apply.patch', 'field.Format']),
  it: new Set(['apply.patch']),
  es: new Set(['size.bytes']),
};

const english = await catalogue('en');
// The abbreviations the catalogues write with a full stop inside a
// sentence ("for example").
const abbreviations = /^(e\.g\.|z\. B\.|p\. ej\.,|p\. ex\.|es\.) /;

describe('the catalogues', () => {
  for (const tag of languages) {
    test(`${tag}: every key, the same placeholders, its plural forms`, async () => {
      const words = await catalogue(tag);
      assert.deepEqual(Object.keys(words).sort(), Object.keys(english).sort(), 'the same keys');
      const plural = new Intl.PluralRules(tag);
      for (const [key, text] of Object.entries(english)) {
        const own = words[key];
        assert.equal(typeof own, typeof text, `${key}: a text, or forms, as in English`);
        assert.deepEqual([...holes(own)].sort(), [...holes(text)].sort(), `${key}: the same placeholders`);
        if (typeof own === 'object') {
          // Every category the language has is there, or falls back to
          // "other"; a category whose every count from 1 on has a form of
          // its own ("=1" for English "one") needs none.
          assert.ok('other' in own, `${key}: an "other" form`);
          const categories = plural.resolvedOptions().pluralCategories;
          for (const form of categories) {
            const counts = Array.from({ length: 1000 }, (_, i) => i + 1).filter((n) => plural.select(n) === form);
            const covered = counts.every((n) => `=${n}` in own);
            if ((form === 'one' || form === 'few') && !covered) assert.ok(form in own, `${key}: the form "${form}"`);
          }
          for (const form of Object.keys(own)) assert.ok(categories.includes(form) || /^=\d+$/.test(form), `${key}: ${form}`);
        }
        // A sentence begins with a capital: no full stop followed by a
        // word in lower case inside a text (the language's abbreviations
        // aside).
        for (const form of forms(own)) {
          const bare = form.replace(abbreviations, '');
          assert.doesNotMatch(bare, /[.!?]\s+\p{Ll}/u, `${key}: a sentence in lower case`);
        }
        for (const form of forms(own)) assert.ok(form.trim().length > 0, `${key}: words`);
      }
    });

    if (tag === 'en') continue;
    test(`${tag}: no text left as the English one`, async () => {
      const words = await catalogue(tag);
      const left = Object.keys(english).filter((key) => !neutral.has(key) && !same[tag]?.has(key) &&
        JSON.stringify(words[key]) === JSON.stringify(english[key]));
      assert.deepEqual(left, []);
    });
  }

  // The title says what the page does over every format it reads, and
  // names none of them; the heading is the same words.
  test('the title names what the page does, not one format', async () => {
    for (const tag of languages) {
      const words = await catalogue(tag);
      assert.equal(words['page.heading'], words['page.title'], tag);
      assert.doesNotMatch(words['page.title'], /\b(OVP|BPS|UPS|IPS|xdelta)\b/, tag);
    }
  });

  test('the language from the browser\'s list: the whole tag, else its language, else English', () => {
    const cases = [
      [['es-MX', 'en'], 'es'],            // a region the page has no catalogue for: its language
      [['pt-BR'], 'pt-BR'],
      [['pt-PT'], 'pt-BR'],               // the Portuguese the page has
      [['zh-TW', 'ja'], 'zh-CN'],         // Chinese before Japanese, as listed
      [['nl', 'de-AT'], 'de'],            // the first the page speaks
      [['sv'], 'en'],                     // none: English
      [[], 'en'],
    ];
    for (const [list, want] of cases) assert.equal(fromBrowser(list), want, list.join(','));
  });
});
