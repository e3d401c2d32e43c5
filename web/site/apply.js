// "Apply a patch": the preview of each patch against the image before
// anything runs, and OVPFIX once for each patch of the list.
import { call } from './client.js';
import { boxListeners, chosen, showChoice } from './boxes.js';
import { announce, formatSize, panel, patchedName, sentence, words } from './panel.js';

const $ = (id) => document.getElementById(id);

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
