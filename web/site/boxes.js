// The file boxes. Each box has a real button that opens its file input (so
// that Enter and Space open it however the button got the focus), and takes
// a click or a drop anywhere on it. A zip gives the image or patch inside
// it. The patch box adds to its list with every pick or drop; the others
// replace what they held.
import { call } from './client.js';
import { formatSize, onLanguage, t } from './i18n.js';
import { announce, compose, named, verbatim, words } from './panel.js';

import { isZip } from './zip.js';

const $ = (id) => document.getElementById(id);

// What each input stands for now: a list of files.
export const chosen = new Map();
// What runs when a box's files change.
export const boxListeners = new Map();
// The boxes whose new files are still being read (a zip may wait for a pick):
// what they held before is not on offer meanwhile.
export const pending = new Set();

const emptyKey = new Map();
export function showChoice(input) {
  const zone = input.closest('.drop');
  const name = zone.querySelector('.name');
  const list = chosen.get(input.id) || [];
  zone.classList.toggle('chosen', list.length > 0);
  document.body.toggleAttribute('data-files', [...chosen.values()].some((files) => files.length > 0));
  if (input.multiple && list.length) name.replaceChildren(t('apply.patch.more', { count: list.length }));
  else if (list.length === 1) name.replaceChildren(named(list[0].name), ` · ${formatSize(list[0].size)}`);
  else name.replaceChildren(t(emptyKey.get(input.id)));
}

// The words under a box: a zip that was refused, or a list to pick from.
function boxNote(input) {
  let note = $(`${input.id}-note`);
  if (!note) {
    note = document.createElement('div');
    note.id = `${input.id}-note`;
    note.className = 'box-note';
    input.closest('.drop').after(note);
  }
  return note;
}

// The one entry of a zip to take; when several fit, the user picks one.
function pick(input, zipName, entries) {
  const note = boxNote(input);
  const what = input.id === 'apply-patch' ? 'zip.pick.patches' : 'zip.pick.images';
  return new Promise((resolve) => {
    const fieldset = document.createElement('fieldset');
    const legend = document.createElement('legend');
    legend.append(...compose(what, { zip: named(zipName), count: entries.length }));
    fieldset.append(legend);
    for (const [i, entry] of entries.entries()) {
      const label = document.createElement('label');
      const radio = document.createElement('input');
      radio.type = 'radio';
      radio.name = `${input.id}-entry`;
      radio.value = String(i);
      radio.checked = i === 0;
      label.append(radio, ' ', named(entry.name), ` · ${formatSize(entry.bytes.length)}`);
      fieldset.append(label);
    }
    const take = document.createElement('button');
    take.type = 'button';
    take.className = 'small';
    take.id = `${input.id}-take`;
    take.textContent = t('zip.take');
    take.addEventListener('click', () => {
      const at = Number(fieldset.querySelector('input:checked').value);
      note.replaceChildren();
      // The list is gone: the keyboard goes back to its box.
      input.closest('.drop').querySelector('.pick').focus();
      resolve(entries[at]);
    });
    fieldset.append(take);
    note.replaceChildren(fieldset);
    announce(...legend.childNodes);
  });
}

// A refusal in words: its catalogue key and values.
class Refusal extends Error {
  constructor(key, params) {
    super(key);
    this.key = key;
    this.params = params;
  }
}

// A file as the box takes it: a zip gives the image or patch inside it.
async function unpack(input, file) {
  if (!isZip(new Uint8Array(await file.slice(0, 4).arrayBuffer()))) return file;
  const want = input.id === 'apply-patch' ? 'patch' : 'image';
  let done;
  try {
    done = await call({ type: 'unzip', file, want });
  } catch (error) {
    if (!error.key) throw new Refusal('zip.unreadable', { zip: named(file.name), why: verbatim(error.message) });
    const { zip, name, why, ...values } = error.params;
    throw new Refusal(error.key, { ...values, zip: named(zip), name: name === undefined ? undefined : named(name),
                                   why: why === undefined ? undefined : verbatim(why) });
  }
  if (!done.entries.length) {
    const key = `zip.none.${want}${done.all.length ? '' : '.empty'}`;
    throw new Refusal(key, { zip: named(file.name), names: named(done.all.join(', ')) });
  }
  const entry = done.entries.length === 1 ? done.entries[0] : await pick(input, file.name, done.entries);
  return new File([entry.bytes], entry.name.split('/').pop());
}

// A later choice in the same box wins over one still being unpacked.
const chooseSerials = new Map();
async function choose(input, picked) {
  const serial = (chooseSerials.get(input.id) || 0) + 1;
  chooseSerials.set(input.id, serial);
  const note = boxNote(input);
  note.replaceChildren();
  const before = input.multiple ? chosen.get(input.id) || [] : [];
  // Until the new choice is read (a zip may take a while, or wait for a
  // pick), the box holds nothing new: no run, preview or result of the
  // files before stays on offer.
  chosen.set(input.id, before);
  pending.add(input.id);
  showChoice(input);
  if (picked.length) {
    input.closest('.drop').querySelector('.name')
      .replaceChildren(...compose('box.opening', { names: named(picked.map((file) => file.name).join(', ')) }));
  }
  boxListeners.get(input.id)?.();
  let files = picked;
  if (picked.some((file) => file.size >= 4)) {
    try {
      files = [];
      for (const file of picked) files.push(await unpack(input, file));
    } catch (error) {
      files = [];
      const said = error instanceof Refusal ? compose(error.key, error.params) : [error.message];
      note.replaceChildren(words('bad', said));
      announce(...note.childNodes);
    }
  }
  if (serial !== chooseSerials.get(input.id)) return;
  pending.delete(input.id);
  chosen.set(input.id, [...before, ...files]);
  showChoice(input);
  boxListeners.get(input.id)?.();
}

// Replaces a box's list (the patch list's own buttons: remove, reorder).
export function setChoice(id, files) {
  chosen.set(id, files);
  showChoice($(id));
  boxListeners.get(id)?.();
}

for (const input of document.querySelectorAll('input[type=file]')) {
  const zone = input.closest('.drop');
  emptyKey.set(input.id, zone.querySelector('.name').dataset.i18n);
  delete zone.querySelector('.name').dataset.i18n;
  showChoice(input);
  const button = zone.querySelector('.pick');
  button.addEventListener('click', (event) => {
    event.preventDefault();
    input.click();
  });
  input.addEventListener('change', () => {
    const files = Array.from(input.files);
    // The same file chosen again is a change again.
    input.value = '';
    if (files.length) choose(input, files);
  });
  zone.addEventListener('dragover', (event) => {
    event.preventDefault();
    zone.classList.add('over');
  });
  zone.addEventListener('dragleave', () => zone.classList.remove('over'));
  zone.addEventListener('drop', (event) => {
    event.preventDefault();
    zone.classList.remove('over');
    const dropped = Array.from(event.dataTransfer.files);
    if (!dropped.length) return;
    choose(input, input.multiple ? dropped : dropped.slice(0, 1));
  });
}
onLanguage(() => {
  for (const input of document.querySelectorAll('input[type=file]')) showChoice(input);
});
// A file dropped beside a zone must not make the browser leave the page.
window.addEventListener('dragover', (event) => event.preventDefault());
window.addEventListener('drop', (event) => event.preventDefault());
