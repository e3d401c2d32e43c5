// "Make a patch": OVPMAKE on two images, after the module's plan (the
// conversions, and a boot checksum it may correct).
import { call, onReady } from './client.js';
import { boxListeners, chosen } from './boxes.js';
import { announce, panel, patchName, sentence, words } from './panel.js';

const $ = (id) => document.getElementById(id);
const encoder = new TextEncoder();
// The module's limits (ovp_page_facts), once it is loaded.
let limits = null;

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


onReady((facts) => {
  limits = facts;
  description.dispatchEvent(new Event('input'));
});
