// The page: two panels that hand their files to the worker, show what the
// programs print as they print it, and offer the result as a download. What
// the page says about images and patches comes from the module (the format
// library), through the worker: this file knows no offset, rule or message
// of the format.
import { isZip } from './zip.js';

const $ = (id) => document.getElementById(id);

// The service worker keeps the site for use with no network (sw.js).
if ('serviceWorker' in navigator && /^https?:$/.test(location.protocol)) {
  navigator.serviceWorker.register('sw.js').catch(() => {});
}
const worker = new Worker(new URL('./worker.js', import.meta.url), { type: 'module' });

// Calls into the worker, one handler set per message id.
let nextId = 1;
const calls = new Map();
function call(message, on = {}) {
  const id = nextId++;
  return new Promise((resolve, reject) => {
    calls.set(id, { ...on, resolve, reject });
    worker.postMessage({ ...message, id });
  });
}
worker.onmessage = ({ data }) => {
  if (data.id === null) {
    if (data.type === 'failed') document.body.dataset.failed = data.message;
    if (data.type === 'ready') {
      limits = data.facts;
      description.dispatchEvent(new Event('input'));
      document.body.dataset.ready = '1';
    }
    return;
  }
  const handlers = calls.get(data.id);
  if (!handlers) return;
  if (data.type === 'line') handlers.line?.(data.line);
  else if (data.type === 'progress') handlers.progress?.(data);
  else if (data.type === 'step') handlers.step?.(data.index);
  else {
    calls.delete(data.id);
    if (data.type === 'done') handlers.resolve(data);
    else handlers.reject(new Error(data.message));
  }
};

const encoder = new TextEncoder();
// The module's limits (ovp_page_facts), once it is loaded.
let limits = null;

function formatSize(bytes) {
  if (bytes < 1024) return `${bytes} bytes`;
  const units = ['KiB', 'MiB', 'GiB'];
  let value = bytes;
  let unit = -1;
  do {
    value /= 1024;
    unit++;
  } while (value >= 1024 && unit < units.length - 1);
  return `${value.toFixed(value < 10 ? 1 : 0)} ${units[unit]}`;
}

function patchName(imageName) {
  return imageName.replace(/\.[^.]*$/, '') + '.ovp';
}

// "game.z64" gives "game (patched).z64": beside the original in a downloads
// folder, the two are told apart.
function patchedName(imageName) {
  const dot = imageName.lastIndexOf('.');
  return dot > 0 ? `${imageName.slice(0, dot)} (patched)${imageName.slice(dot)}` : `${imageName} (patched)`;
}

// The one live region: what screen readers say as the page changes.
const announcer = $('announce');
function announce(text) {
  announcer.textContent = '';
  // A new text node, so that the same words twice are said twice.
  requestAnimationFrame(() => { announcer.textContent = text; });
}

// The progress bar runs once from 0 to 1 over a run: reading the files, the
// program's own run, and making the download.
const kReadShare = 0.45;
const kRunShare = 0.45;

// One panel's shared parts: its log, progress bar, result line and download.
function panel(prefix, program) {
  const log = $(`${prefix}-log`);
  const bar = $(`${prefix}-progress`);
  const barBox = bar.parentElement;
  const barText = barBox.querySelector('.progress-text');
  const result = $(`${prefix}-result`);
  let url = null;
  // Counts the panel's resets: a run whose panel was reset since it began
  // (a new choice of files) shows nothing of its end.
  let generation = 0;
  const show = (value, words) => {
    bar.value = Math.max(bar.value, value);
    barText.textContent = `${words} ${Math.floor(bar.value * 100)} %`;
  };
  return {
    // Back to how the panel was before any run.
    reset() {
      generation++;
      log.textContent = '';
      for (const name of ['data-status', 'data-run-ms', 'data-total-ms']) log.removeAttribute(name);
      result.textContent = '';
      result.className = 'result';
      this.dropDownload();
      bar.value = 0;
      barBox.hidden = true;
    },
    start() {
      this.reset();
      this.startedAt = performance.now();
      barBox.hidden = false;
      show(0, 'Reading files…');
      return generation;
    },
    // Whether the run that `start` gave `run` to still owns the panel.
    owns(run) {
      return run === generation;
    },
    line(text) {
      log.textContent += `${text}\n`;
      log.scrollTop = log.scrollHeight;
    },
    progress({ phase, fraction }) {
      if (phase === 'read') show(fraction * kReadShare, 'Reading files…');
      else show(kReadShare + Math.min(fraction, 1) * kRunShare, `Running ${program}…`);
    },
    preparing() {
      show(kReadShare + kRunShare, 'Preparing the download…');
    },
    // Ends a run: `runMs` is the program's own time in the worker; the time
    // from the click on goes beside it, for the benchmark.
    end(status, text, ok, runMs) {
      show(1, ok ? 'Done.' : 'Stopped.');
      if (runMs !== undefined) log.dataset.runMs = runMs.toFixed(1);
      log.dataset.totalMs = (performance.now() - this.startedAt).toFixed(1);
      log.dataset.status = String(status);
      result.textContent = text;
      result.className = `result ${ok ? 'ok' : 'bad'}`;
      const link = $(`${prefix}-download`);
      announce(link ? `${text} ${link.textContent}.` : text);
    },
    offer(file, name) {
      const blob = new Blob(file.parts, { type: 'application/octet-stream' });
      url = URL.createObjectURL(blob);
      const link = document.createElement('a');
      link.id = `${prefix}-download`;
      link.className = 'download';
      link.href = url;
      link.download = name;
      link.textContent = `Download ${name} (${formatSize(file.length)})`;
      result.after(link);
    },
    dropDownload() {
      $(`${prefix}-download`)?.remove();
      if (url) URL.revokeObjectURL(url);
      url = null;
    },
  };
}

// ---- File boxes: a click, Enter or Space opens the file box; a dropped file
// becomes the input's file. `chosen` holds what each input stands for now.
const chosen = new Map();
const boxListeners = new Map();

function showChoice(input) {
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

// ---- Make a patch
const make = panel('make', 'OVPMAKE');
const description = $('make-description');
const descriptionCount = $('make-description-count');
const makeRun = $('make-run');
const makeFiles = () => [chosen.get('make-original')?.[0], chosen.get('make-modified')?.[0]];

description.addEventListener('input', () => {
  if (!limits) return;
  // The patch holds so many bytes of it; what would not fit is not taken.
  let text = description.value;
  while (encoder.encode(text).length > limits.descriptionBytes) text = Array.from(text).slice(0, -1).join('');
  if (text !== description.value) description.value = text;
  descriptionCount.textContent = `${encoder.encode(text).length}/${limits.descriptionBytes}`;
});

// What the module will do with the two images before OVPMAKE takes them:
// convert them, and offer to correct a stale boot checksum.
const makePlan = $('make-plan');
const makeFix = $('make-fix-checksum');
const makeFixLabel = $('make-fix-label');
function showNotes(notes) {
  makePlan.replaceChildren(...notes.map((note) => words('fact', note)));
  makePlan.hidden = notes.length === 0;
}
let planSerial = 0;
async function planMake() {
  const serial = ++planSerial;
  makeFixLabel.hidden = makeFix.hidden = true;
  makeFix.checked = false;
  showNotes([]);
  const [original, modified] = makeFiles();
  if (!original || !modified) return;
  try {
    const { plan } = await call({ type: 'plan', original, modified });
    if (serial !== planSerial) return;
    showNotes(plan.notes);
    if (plan.fix) {
      $('make-fix-text').textContent = plan.fix.offer;
      $('make-fix-hint').textContent = sentence(plan.fix.note);
      makeFixLabel.hidden = makeFix.hidden = false;
    }
    // What appeared above the button is said too: a conversion, an offer.
    const said = [...plan.notes, ...(plan.fix ? [`Offered: ${plan.fix.offer}.`] : [])];
    if (said.length) announce(said.join(' '));
  } catch {
    // OVPMAKE names what it cannot read when it runs.
  }
}

function makeReady() {
  const [original, modified] = makeFiles();
  makeRun.disabled = !(original && modified);
}
for (const id of ['make-original', 'make-modified']) {
  boxListeners.set(id, () => {
    make.reset();
    makeReady();
    planMake();
  });
}

makeRun.addEventListener('click', async () => {
  const [original, modified] = makeFiles();
  if (!original || !modified) return;
  makeRun.disabled = true;
  const run = make.start();
  try {
    const done = await call({ type: 'make', original, modified, description: description.value,
                              fixChecksum: !makeFix.hidden && makeFix.checked },
                            { line: (text) => make.owns(run) && make.line(text),
                              progress: (p) => make.owns(run) && make.progress(p) });
    if (!make.owns(run)) return;
    showNotes(done.notes);
    if (done.status === 0 && done.file) {
      make.preparing();
      make.offer(done.file, patchName(modified.name));
      make.end(0, 'The patch is ready.', true, done.runMs);
    } else if (done.status === 0) {
      make.end(0, 'The images are the same: there is nothing to patch.', true, done.runMs);
    } else {
      make.end(done.status, 'No patch was made.', false, done.runMs);
    }
  } catch (error) {
    if (!make.owns(run)) return;
    make.line(error.message);
    make.end(1, 'No patch was made.', false);
  } finally {
    makeReady();
  }
});

// ---- Apply a patch
const apply = panel('apply', 'OVPFIX');
const applyForce = $('apply-force');
const forceLabel = $('apply-force-label');
const applyRun = $('apply-run');
const info = $('apply-info');
const patchList = $('apply-list');
const applyImage = () => chosen.get('apply-image')?.[0];
const applyPatches = () => chosen.get('apply-patch') || [];
let preview = null;

const applyConvert = $('apply-convert');
const convertLabel = $('apply-convert-label');

const columns = ['In the patch', 'In your image', 'Check'];
const marks = { same: '✓ same', differs: '✗ differs', missing: '✗ missing' };
// A row of the check's table, as the module gives it: a field with both
// sides and its mark, or (image null) a fact of one side across the row.
function row(table, { label, patch, image, mark }) {
  const tr = table.insertRow();
  tr.dataset.field = label;
  const th = document.createElement('th');
  th.scope = 'row';
  th.textContent = label;
  tr.append(th);
  if (image === null || image === undefined) {
    const td = tr.insertCell();
    td.colSpan = 3;
    td.className = 'whole';
    td.textContent = mark ? `${patch} (${mark})` : patch;
    return;
  }
  for (const [i, value] of [patch, image].entries()) {
    const td = tr.insertCell();
    td.dataset.label = columns[i];
    td.textContent = value;
  }
  const cell = tr.insertCell();
  cell.className = `mark ${mark === 'same' ? 'match' : mark}`;
  cell.textContent = marks[mark] || mark || '';
}

// Words as a sentence: a capital first, a full stop last.
function sentence(text) {
  return `${text[0].toUpperCase()}${text.slice(1)}${/[.?!]$/.test(text) ? '' : '.'}`;
}

function words(className, content) {
  const p = document.createElement('p');
  p.className = className;
  p.textContent = content;
  return p;
}

// One patch's check against the image: the table of its fields and of the
// facts of each side, the reason in words, and the verdict. Returns the
// verdict's state: 'ok', 'warn' (waivable by "Patch anyway") or 'bad'.
function showStep(box, p) {
  const { check } = p;
  const table = document.createElement('table');
  const caption = table.createCaption();
  caption.textContent = `What ${p.name} expects, and what your image holds`;
  caption.className = 'visually-hidden';
  const head = table.createTHead().insertRow();
  for (const label of ['Field', ...columns]) {
    const th = document.createElement('th');
    th.scope = 'col';
    th.textContent = label;
    head.append(th);
  }
  const body = table.createTBody();
  for (const r of check.rows) row(body, r);
  for (const fact of check.facts) row(body, { label: fact.label, patch: fact.text, image: null });
  box.append(table);

  // The verdict holds the reason in words when OVPFIX stops; when it goes
  // on, the reason (what the result will be) stands beside it.
  let state;
  let verdict;
  const why = check.reason ? `: ${sentence(check.reason).replace(/^./, (c) => c.toLowerCase())}` : '.';
  if (p.failed) {
    state = 'bad';
    verdict = `OVPFIX stops with "${p.failed}".`;
  } else if (!check.message) {
    state = 'ok';
    verdict = 'The image fits the patch, and the patch is whole.';
    if (check.reason) box.append(words('fact reason', sentence(check.reason)));
  } else if (check.waivable) {
    state = 'warn';
    verdict = `OVPFIX would stop with "${check.message}"${why} Tick "Patch anyway" to apply it regardless.`;
  } else {
    state = 'bad';
    verdict = `OVPFIX will stop with "${check.message}"${why}`;
  }
  box.append(words(`verdict ${state}`, verdict));
  return { state, verdict, message: check.message };
}

function showPreview(result, image, patches) {
  info.replaceChildren();
  const several = patches.length > 1;
  info.append(words('info-title', several ? `Before anything runs: ${patches.length} patches against your image, in order`
                                         : 'Before anything runs: the patch against your image'));
  const states = [];
  for (const [i, p] of result.steps.entries()) {
    const box = document.createElement('section');
    box.className = 'step-check';
    if (several) {
      const title = words('step-title', `${i + 1}. ${p.name}${i ? ', on the result of the ones before' : ''}`);
      box.append(title);
    }
    if (p.waiting) {
      box.append(words('fact', 'Checked once the patches before it fit.'));
      states.push({ state: 'waiting' });
    } else {
      states.push(showStep(box, p));
    }
    info.append(box);
  }
  // The verdict on the whole run: the first step that stops it, or all fit.
  const first = states.findIndex((s) => s.state !== 'ok');
  const verdict = document.createElement('p');
  verdict.id = 'apply-verdict';
  if (several) {
    verdict.className = `verdict ${first < 0 ? 'ok' : states[first].state}`;
    verdict.textContent = first < 0 ? `The image fits all ${patches.length} patches, each on the result of the ones before.`
      : `Patch ${first + 1}, ${patches[first].name}: ${states[first].verdict}`;
  } else {
    // The one step's verdict is the whole run's.
    const own = info.querySelector('.step-check .verdict');
    verdict.className = own.className;
    verdict.textContent = own.textContent;
    own.remove();
  }
  info.append(verdict);
  info.hidden = false;
  // The conversion, when the image is in another layout than the patch's.
  convertLabel.hidden = applyConvert.hidden = !result.convert;
  if (result.convert) {
    $('apply-convert-text').textContent = result.convert.offer;
    $('apply-convert-hint').textContent = sentence(result.convert.note);
  } else {
    applyConvert.checked = false;
  }
  const waivable = states.some((s) => s.state === 'warn');
  forceLabel.hidden = applyForce.hidden = !waivable;
  if (!waivable) applyForce.checked = false;
  announce(verdict.textContent);
}

function showList() {
  const patches = applyPatches();
  patchList.replaceChildren();
  patchList.hidden = patches.length < 2;
  if (patches.length < 2) return;
  for (const [i, patch] of patches.entries()) {
    const li = document.createElement('li');
    li.append(words('list-name', `${patch.name} · ${formatSize(patch.size)}`));
    const move = (label, to, symbol) => {
      const button = document.createElement('button');
      button.type = 'button';
      button.className = 'small';
      button.textContent = symbol;
      button.setAttribute('aria-label', `${label}: ${patch.name}`);
      button.disabled = to < 0 || to >= patches.length;
      button.addEventListener('click', () => {
        const order = patches.slice();
        [order[i], order[to]] = [order[to], order[i]];
        chosen.set('apply-patch', order);
        showChoice($('apply-patch'));
        applyChanged();  // draws the list anew before its first wait
        const moved = patchList.querySelectorAll('li')[to];
        (moved?.querySelector(`button[aria-label^="${label}"]:not(:disabled)`) || moved?.querySelector('button:not(:disabled)'))?.focus();
        announce(`${patch.name} is now patch ${to + 1} of ${patches.length}.`);
      });
      return button;
    };
    li.append(move('Move up', i - 1, '↑'), move('Move down', i + 1, '↓'));
    patchList.append(li);
  }
}

let previewSerial = 0;
// The preview asked for last, settled or not: Apply waits for it, so that a
// run takes the conversion and the verdicts of the files and boxes as they
// are at the click.
let previewing = Promise.resolve();
async function applyChanged() {
  apply.reset();
  showList();
  const image = applyImage();
  const patches = applyPatches();
  applyRun.disabled = !(image && patches.length);
  preview = null;
  info.hidden = true;
  if (!image || !patches.length) {
    forceLabel.hidden = applyForce.hidden = true;
    return;
  }
  const serial = ++previewSerial;
  try {
    const asked = call({ type: 'preview', image, patches, force: applyForce.checked, convert: applyConvert.checked });
    previewing = asked.catch(() => {});
    const done = await asked;
    if (serial !== previewSerial) return;
    preview = done.preview;
    showPreview(preview, image, patches);
  } catch (error) {
    const verdict = words('verdict bad', `The files could not be read: ${error.message}. Choose them again.`);
    verdict.id = 'apply-verdict';
    info.replaceChildren(verdict);
    info.hidden = false;
    announce(info.textContent);
  }
}
// New files: the conversion is offered anew, unticked.
const filesChanged = () => {
  applyConvert.checked = false;
  convertLabel.hidden = applyConvert.hidden = true;
  applyChanged();
};
boxListeners.set('apply-image', filesChanged);
boxListeners.set('apply-patch', filesChanged);
// Later patches of a list are checked on what a forced run makes of the first.
applyForce.addEventListener('change', () => {
  if (applyPatches().length > 1) applyChanged();
});
// The check of the image as the conversion makes it.
applyConvert.addEventListener('change', applyChanged);

applyRun.addEventListener('click', async () => {
  const image = applyImage();
  const patches = applyPatches();
  if (!image || !patches.length) return;
  const force = applyForce.checked;
  applyRun.disabled = true;
  const run = apply.start();
  try {
    await previewing;
    if (!apply.owns(run)) return;
    const convert = !applyConvert.hidden && applyConvert.checked && preview?.convert
      ? { from: preview.convert.from, to: preview.convert.to } : null;
    const done = await call({ type: 'apply', image, patches, force, convert }, {
      line: (line) => apply.owns(run) && apply.line(line),
      progress: (p) => apply.owns(run) && apply.progress(p),
      step: (i) => apply.owns(run) && apply.line(`${i ? '\n' : ''}== ${i + 1} of ${patches.length}: ${patches[i].name}`),
    });
    if (!apply.owns(run)) return;
    const verdict = $('apply-verdict');
    if (done.status === 0 && done.file) {
      apply.preparing();
      apply.offer(done.file, patchedName(image.name));
      apply.end(0, patches.length > 1 ? `The image is patched, ${patches.length} patches in order.` : 'The image is patched.',
                true, done.runMs);
      const waivedSteps = preview?.steps.filter((s) => s.check?.message) || [];
      if (force && verdict && waivedSteps.length) {
        const waived = [...new Set(waivedSteps.map((s) => `"${s.check.message}"`))].join(' and ');
        verdict.textContent = `Patched anyway: "Patch anyway" (OVPFIX -f) went past ${waived}.`;
        verdict.className = 'verdict warn';
      }
    } else {
      const failed = done.failedAt !== null && patches.length > 1 ? patches[done.failedAt].name : null;
      apply.end(done.status, failed ? `${failed} (patch ${done.failedAt + 1} of ${patches.length}) stopped the run: nothing is offered.`
                                    : 'The image was not patched.', false, done.runMs);
    }
  } catch (error) {
    if (!apply.owns(run)) return;
    apply.line(error.message);
    apply.end(1, 'The image was not patched.', false);
  } finally {
    applyRun.disabled = !(applyImage() && applyPatches().length);
  }
});
