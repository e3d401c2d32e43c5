// The file boxes: a click, Enter or Space opens the file box; a dropped file
// becomes the input's file; a zip gives the image or patch inside it.
import { call } from './client.js';
import { announce, formatSize } from './panel.js';
import { isZip } from './zip.js';

const $ = (id) => document.getElementById(id);

// `chosen` holds what each input stands for now.
export const chosen = new Map();
export const boxListeners = new Map();

export function showChoice(input) {
  const zone = input.closest('.drop');
  const name = zone.querySelector('.name');
  const list = chosen.get(input.id) || [];
  zone.classList.toggle('chosen', list.length > 0);
  if (list.length === 1) name.textContent = `${list[0].name} · ${formatSize(list[0].size)}`;
  else if (list.length > 1) name.textContent = `${list.length} patches, applied in the order below`;
  else name.textContent = name.dataset.empty;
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
  const what = input.id === 'apply-patch' ? 'patches' : 'images';
  return new Promise((resolve) => {
    const fieldset = document.createElement('fieldset');
    const legend = document.createElement('legend');
    legend.textContent = `${zipName} holds ${entries.length} ${what}: which one?`;
    fieldset.append(legend);
    for (const [i, entry] of entries.entries()) {
      const label = document.createElement('label');
      const radio = document.createElement('input');
      radio.type = 'radio';
      radio.name = `${input.id}-entry`;
      radio.value = String(i);
      radio.checked = i === 0;
      label.append(radio, ` ${entry.name} · ${formatSize(entry.bytes.length)}`);
      fieldset.append(label);
    }
    const take = document.createElement('button');
    take.type = 'button';
    take.className = 'small';
    take.id = `${input.id}-take`;
    take.textContent = 'Use this one';
    take.addEventListener('click', () => {
      const at = Number(fieldset.querySelector('input:checked').value);
      note.replaceChildren();
      // The list is gone: the keyboard goes back to its box.
      input.focus();
      resolve(entries[at]);
    });
    fieldset.append(take);
    note.replaceChildren(fieldset);
    announce(legend.textContent);
  });
}

// A file as the box takes it: a zip gives the image or patch inside it.
async function unpack(input, file) {
  if (!isZip(new Uint8Array(await file.slice(0, 4).arrayBuffer()))) return file;
  const want = input.id === 'apply-patch' ? 'patch' : 'image';
  const done = await call({ type: 'unzip', file, want });
  if (!done.entries.length) {
    throw new Error(`${file.name} holds no ${want === 'patch' ? 'OVP patch' : 'cartridge image'}` +
                    (done.all.length ? ` (it holds ${done.all.join(', ')})` : ' (it is empty)'));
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
  // Until the new choice is read (a zip may take a while, or wait for a
  // pick), the box holds nothing: no run, preview or result of the files
  // before stays on offer.
  chosen.set(input.id, []);
  showChoice(input);
  if (picked.length) input.closest('.drop').querySelector('.name').textContent = `Opening ${picked.map((file) => file.name).join(', ')}…`;
  boxListeners.get(input.id)?.();
  let files = picked;
  if (picked.some((file) => file.size >= 4)) {
    try {
      files = [];
      for (const file of picked) files.push(await unpack(input, file));
    } catch (error) {
      files = [];
      const words = document.createElement('p');
      words.className = 'bad';
      words.textContent = error.message;
      note.replaceChildren(words);
      announce(error.message);
    }
  }
  if (serial !== chooseSerials.get(input.id)) return;
  chosen.set(input.id, files);
  showChoice(input);
  boxListeners.get(input.id)?.();
}

for (const input of document.querySelectorAll('input[type=file]')) {
  const zone = input.closest('.drop');
  const name = zone.querySelector('.name');
  name.dataset.empty = name.textContent;
  input.addEventListener('change', () => choose(input, Array.from(input.files)));
  input.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter') return;
    event.preventDefault();
    if (input.showPicker) input.showPicker();
    else input.click();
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
// A file dropped beside a zone must not make the browser leave the page.
window.addEventListener('dragover', (event) => event.preventDefault());
window.addEventListener('drop', (event) => event.preventDefault());

