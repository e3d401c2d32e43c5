// The page's words: one catalogue per language (lang/<tag>.js, a module whose
// default export maps each key to its text), the language taken from the
// browser's list or from the picker (and remembered), numbers and sizes in
// the language's own conventions. A text holds placeholders in braces,
// "{name}", that a catalogue puts where its grammar wants them; a text that
// changes with a count is an object of Intl.PluralRules' categories, and may
// hold a form for one exact count ("=1"), taken before the category: a
// sentence for one patch and another for several, in every language.
export const languages = ['en', 'es', 'pt-BR', 'fr', 'de', 'it', 'ja', 'zh-CN', 'ru'];
const kStored = 'ovp-language';

let tag = 'en';
let words = {};
let english = {};
const listeners = [];

// The first of the browser's languages that the page speaks: the whole tag
// ("pt-BR"), else its language alone ("pt" gives "pt-BR", "zh" "zh-CN").
export function fromBrowser(list = navigator.languages || [navigator.language]) {
  for (const wanted of list) {
    if (!wanted) continue;
    const exact = languages.find((l) => l.toLowerCase() === wanted.toLowerCase());
    if (exact) return exact;
    const base = wanted.split('-')[0].toLowerCase();
    const near = languages.find((l) => l.split('-')[0].toLowerCase() === base);
    if (near) return near;
  }
  return 'en';
}

function stored() {
  try {
    const value = localStorage.getItem(kStored);
    return languages.includes(value) ? value : null;
  } catch {
    return null;
  }
}

export function language() {
  return tag;
}

// Whether the catalogues have words for `key`.
export function has(key) {
  return key in words || key in english;
}

// The text of `key` with its placeholders filled; a count in `params.count`
// picks the form: the one for that exact count, else its plural category's.
export function t(key, params = {}) {
  let text = words[key] ?? english[key];
  if (text === undefined) throw new Error(`no words for ${key}`);
  if (typeof text === 'object') {
    const count = params.count ?? 0;
    const form = new Intl.PluralRules(tag).select(count);
    text = text[`=${count}`] ?? text[form] ?? text.other;
  }
  return text.replace(/\{(\w+)\}/g, (whole, name) => {
    if (!(name in params)) return whole;
    const value = params[name];
    return typeof value === 'number' ? formatNumber(value) : String(value);
  });
}

export function formatNumber(value) {
  return new Intl.NumberFormat(tag).format(value);
}

// A size as the language writes it: "1.0 MiB", "1,0 MiB", "1,0 МиБ"; whole
// bytes below 1 KiB.
export function formatSize(bytes) {
  if (bytes < 1024) return t('size.bytes', { count: bytes });
  const units = ['size.kib', 'size.mib', 'size.gib'];
  let value = bytes;
  let unit = -1;
  do {
    value /= 1024;
    unit++;
  } while (value >= 1024 && unit < units.length - 1);
  const digits = value < 10 ? 1 : 0;
  const shown = new Intl.NumberFormat(tag, { minimumFractionDigits: digits, maximumFractionDigits: digits }).format(value);
  return t(units[unit], { value: shown });
}

// Fills every element that names its words: data-i18n (its text),
// data-i18n-<attribute> (that attribute's value).
export function translate(root = document) {
  for (const element of root.querySelectorAll('[data-i18n]')) element.textContent = t(element.dataset.i18n);
  for (const element of root.querySelectorAll('*')) {
    for (const { name, value } of Array.from(element.attributes)) {
      if (name.startsWith('data-i18n-')) element.setAttribute(name.slice('data-i18n-'.length), t(value));
    }
  }
}

export async function catalogue(which) {
  return (await import(`./lang/${which}.js`)).default;
}

// Changes the page's language: its catalogue, `lang` on the document, every
// word the page shows, and the choice remembered.
export async function use(which, { remember = false } = {}) {
  if (!languages.includes(which)) which = 'en';
  words = await catalogue(which);
  tag = which;
  document.documentElement.lang = which;
  if (remember) {
    try {
      localStorage.setItem(kStored, which);
    } catch {
      // A browser that keeps nothing still shows the language.
    }
  }
  translate();
  for (const listener of listeners) listener(which);
}

// `listener(tag)` runs after every change of language, to draw anew what the
// page wrote in the one before.
export function onLanguage(listener) {
  listeners.push(listener);
}

// The language at start: the one chosen before, else the browser's.
export async function start() {
  english = await catalogue('en');
  await use(stored() || fromBrowser());
}
