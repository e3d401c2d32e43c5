// The page: two panels that hand their files to the worker, show what the
// programs print as they print it, and offer the result as a download.
const $ = (id) => document.getElementById(id);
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
    if (data.type === 'ready') document.body.dataset.ready = '1';
    return;
  }
  const handlers = calls.get(data.id);
  if (!handlers) return;
  if (data.type === 'line') handlers.line?.(data.line);
  else if (data.type === 'progress') handlers.progress?.(data);
  else {
    calls.delete(data.id);
    if (data.type === 'done') handlers.resolve(data);
    else handlers.reject(new Error(data.message));
  }
};

const encoder = new TextEncoder();
const kDescriptionBytes = 50;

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

// One panel's shared parts: its log, progress bar, result line and download.
function panel(prefix, program) {
  const log = $(`${prefix}-log`);
  const bar = $(`${prefix}-progress`);
  const barBox = bar.parentElement;
  const barText = barBox.querySelector('.progress-text');
  const result = $(`${prefix}-result`);
  let url = null;
  return {
    start() {
      this.startedAt = performance.now();
      log.textContent = '';
      for (const name of ['data-status', 'data-run-ms', 'data-total-ms']) log.removeAttribute(name);
      result.textContent = '';
      result.className = 'result';
      this.dropDownload();
      bar.value = 0;
      barText.textContent = 'Reading files…';
      barBox.hidden = false;
    },
    line(text) {
      log.textContent += `${text}\n`;
      log.scrollTop = log.scrollHeight;
    },
    progress({ phase, fraction }) {
      const share = phase === 'read' ? fraction * 0.5 : 0.5 + Math.min(fraction, 1) * 0.5;
      bar.value = Math.max(bar.value, share);
      barText.textContent = phase === 'read' ? `Reading files… ${Math.round(fraction * 100)} %` : `Running ${program}…`;
    },
    // Ends a run: `runMs` is the program's own time in the worker; the time
    // from the click on goes beside it, for the benchmark.
    end(status, text, ok, runMs) {
      barBox.hidden = true;
      if (runMs !== undefined) log.dataset.runMs = runMs.toFixed(1);
      log.dataset.totalMs = (performance.now() - this.startedAt).toFixed(1);
      log.dataset.status = String(status);
      result.textContent = text;
      result.className = `result ${ok ? 'ok' : 'bad'}`;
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

// File pickers with drag and drop: a dropped file becomes the input's file.
for (const input of document.querySelectorAll('input[type=file]')) {
  const zone = input.closest('.drop');
  const name = zone.querySelector('.name');
  const show = () => {
    const file = input.files[0];
    zone.classList.toggle('chosen', Boolean(file));
    if (file) name.textContent = `${file.name} · ${formatSize(file.size)}`;
  };
  input.addEventListener('change', show);
  zone.addEventListener('dragover', (event) => {
    event.preventDefault();
    zone.classList.add('over');
  });
  zone.addEventListener('dragleave', () => zone.classList.remove('over'));
  zone.addEventListener('drop', (event) => {
    event.preventDefault();
    zone.classList.remove('over');
    if (!event.dataTransfer.files.length) return;
    const one = new DataTransfer();
    one.items.add(event.dataTransfer.files[0]);
    input.files = one.files;
    input.dispatchEvent(new Event('change', { bubbles: true }));
  });
}
// A file dropped beside a zone must not make the browser leave the page.
window.addEventListener('dragover', (event) => event.preventDefault());
window.addEventListener('drop', (event) => event.preventDefault());

// ---- Make a patch
const make = panel('make', 'OVPMAKE');
const makeOriginal = $('make-original');
const makeModified = $('make-modified');
const description = $('make-description');
const descriptionCount = $('make-description-count');
const makeRun = $('make-run');

description.addEventListener('input', () => {
  // The patch holds 50 bytes of it; what would not fit is not taken.
  let text = description.value;
  while (encoder.encode(text).length > kDescriptionBytes) text = Array.from(text).slice(0, -1).join('');
  if (text !== description.value) description.value = text;
  descriptionCount.textContent = `${encoder.encode(text).length}/${kDescriptionBytes}`;
});

function makeReady() {
  makeRun.disabled = !(makeOriginal.files[0] && makeModified.files[0]);
}
for (const input of [makeOriginal, makeModified]) {
  input.addEventListener('change', () => {
    make.dropDownload();
    makeReady();
  });
}

makeRun.addEventListener('click', async () => {
  const original = makeOriginal.files[0];
  const modified = makeModified.files[0];
  if (!original || !modified) return;
  makeRun.disabled = true;
  make.start();
  try {
    const done = await call({ type: 'make', original, modified, description: description.value },
                            { line: (text) => make.line(text), progress: (p) => make.progress(p) });
    if (done.status === 0 && done.file) {
      make.offer(done.file, patchName(modified.name));
      make.end(0, 'The patch is ready.', true, done.runMs);
    } else if (done.status === 0) {
      make.end(0, 'The images are the same: there is nothing to patch.', true, done.runMs);
    } else {
      make.end(done.status, 'No patch was made.', false, done.runMs);
    }
  } catch (error) {
    make.line(error.message);
    make.end(1, 'No patch was made.', false);
  } finally {
    makeReady();
  }
});

// ---- Apply a patch
const apply = panel('apply', 'OVPFIX');
const applyImage = $('apply-image');
const applyPatch = $('apply-patch');
const applyForce = $('apply-force');
const forceLabel = $('apply-force-label');
const applyRun = $('apply-run');
const info = $('apply-info');
let preview = null;

const orderNames = { BigEndian: 'BigEndian (.z64)', PairSwapped: 'PairSwapped (.v64)' };

function text(hex, printable) {
  if (hex === null || hex === undefined) return 'missing';
  const bytes = hex.match(/../g).map((pair) => parseInt(pair, 16));
  const spaced = hex.match(/../g).join(' ');
  if (!printable) return hex;
  if (!bytes.every((b) => b >= 0x20 && b < 0x7f)) return spaced;
  return `${String.fromCharCode(...bytes)} (${spaced})`;
}

function row(table, label, expected, found, state) {
  const tr = table.insertRow();
  tr.dataset.field = label;
  const th = document.createElement('th');
  th.textContent = label;
  tr.append(th);
  if (found === null) {
    // A fact of the patch alone, across the row.
    const td = tr.insertCell();
    td.colSpan = 3;
    td.textContent = expected;
    return;
  }
  for (const value of [expected, found]) tr.insertCell().textContent = value;
  const mark = tr.insertCell();
  mark.className = `mark ${state || ''}`;
  mark.textContent = { match: '✓ same', differs: '✗ differs' }[state] || state || '';
}

function showPreview(p, image) {
  info.replaceChildren();
  const heading = document.createElement('p');
  heading.className = 'info-title';
  heading.textContent = 'Before anything runs: the patch against your image';
  const table = document.createElement('table');
  const head = table.createTHead().insertRow();
  for (const label of ['', 'In the patch', 'In your image', '']) {
    const th = document.createElement('th');
    th.textContent = label;
    head.append(th);
  }
  const body = table.createTBody();
  const same = (a, b) => (a === b ? 'match' : 'differs');
  if (p.patchBytes >= 57) row(body, 'Description', p.description.replace(/ +$/, '') || '(none)', null);
  if (p.patchBytes >= 58) {
    row(body, 'Byte order', orderNames[p.expectedOrder] || 'unknown', orderNames[p.foundOrder] || 'not an image',
        p.verdict === 'Image is in the wrong format' ? 'differs' : 'match');
  }
  if (p.patchBytes >= 60) {
    row(body, 'Cartridge ID', text(p.expectedCartridgeId, true), text(p.foundCartridgeId, true),
        same(p.expectedCartridgeId, p.foundCartridgeId));
  }
  if (p.patchBytes >= 61) {
    row(body, 'Country code', text(p.expectedCountry, true), text(p.foundCountry, true),
        same(p.expectedCountry, p.foundCountry));
  }
  if (p.patchBytes >= 69) {
    row(body, 'Checksum', text(p.expectedChecksum), text(p.foundChecksum), same(p.expectedChecksum, p.foundChecksum));
  }
  if (p.targetSize !== null) {
    const change = p.targetSize > image.size ? 'grows' : p.targetSize < image.size ? 'shrinks' : 'same size';
    row(body, 'Size', `${p.targetSize.toLocaleString('en')} bytes`, `${image.size.toLocaleString('en')} bytes`, change);
    row(body, 'Integrity data', p.integrity ? 'present: a CRC-32 of the whole patch, checked before any change'
                                            : 'none (a patch made without it)', null);
  }
  const verdict = document.createElement('p');
  verdict.className = `verdict ${p.verdict ? (p.waivable ? 'warn' : 'bad') : 'ok'}`;
  verdict.id = 'apply-verdict';
  if (!p.verdict) verdict.textContent = 'The image fits the patch.';
  else if (p.waivable) verdict.textContent = `OVPFIX would stop with "${p.verdict}". Tick "Patch anyway" to apply it regardless.`;
  else verdict.textContent = `OVPFIX will stop with "${p.verdict}".`;
  info.append(heading, table, verdict);
  info.hidden = false;
  forceLabel.hidden = applyForce.hidden = !p.waivable;
  if (!p.waivable) applyForce.checked = false;
}

let previewSerial = 0;
async function applyChanged() {
  apply.dropDownload();
  const image = applyImage.files[0];
  const patch = applyPatch.files[0];
  applyRun.disabled = !(image && patch);
  preview = null;
  info.hidden = true;
  if (!image || !patch) {
    forceLabel.hidden = applyForce.hidden = true;
    return;
  }
  const serial = ++previewSerial;
  try {
    const done = await call({ type: 'preview', image, patch });
    if (serial !== previewSerial) return;
    preview = done.preview;
    showPreview(preview, image);
  } catch (error) {
    info.textContent = error.message;
    info.hidden = false;
  }
}
applyImage.addEventListener('change', applyChanged);
applyPatch.addEventListener('change', applyChanged);

applyRun.addEventListener('click', async () => {
  const image = applyImage.files[0];
  const patch = applyPatch.files[0];
  if (!image || !patch) return;
  applyRun.disabled = true;
  apply.start();
  try {
    const done = await call({ type: 'apply', image, patch, force: applyForce.checked },
                            { line: (line) => apply.line(line), progress: (p) => apply.progress(p) });
    if (done.status === 0 && done.file) {
      apply.offer(done.file, image.name);
      apply.end(0, 'The image is patched.', true, done.runMs);
      const integrity = info.querySelector('tr[data-field="Integrity data"] td');
      if (preview?.integrity && integrity) integrity.textContent = 'present, and it checked out: the patch is whole';
    } else {
      apply.end(done.status, 'The image was not patched.', false, done.runMs);
      const integrity = info.querySelector('tr[data-field="Integrity data"] td');
      if (preview?.integrity && integrity && /^Patch File is Corrupt$/m.test($('apply-log').textContent))
        integrity.textContent = 'present, and it did not check out: the patch is damaged';
    }
  } catch (error) {
    apply.line(error.message);
    apply.end(1, 'The image was not patched.', false);
  } finally {
    applyRun.disabled = !(applyImage.files[0] && applyPatch.files[0]);
  }
});
