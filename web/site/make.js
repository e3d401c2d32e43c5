// "Make a patch": a patch of two images, after the module's plan (the
// conversions, and a boot checksum it may correct), in the format chosen.
import { call, onReady } from './client.js';
import { boxListeners, chosen, pending } from './boxes.js';
import { onLanguage, t } from './i18n.js';
import { announce, compose, layoutShown, named, panel, verbatim, words } from './panel.js';

const $ = (id) => document.getElementById(id);
const encoder = new TextEncoder();
// The module's limits, once it is loaded.
let limits = null;

// OVPMAKE prints into the log; the BPS writer prints only why it stopped.
const make = panel('make', { prints: () => $('make-format').value === 'ovp' });
const description = $('make-description');
const descriptionCount = $('make-description-count');
const descriptionNote = $('make-description-note');
const makeRun = $('make-run');
const makeFormat = $('make-format');
const makeFiles = () => [chosen.get('make-original')?.[0], chosen.get('make-modified')?.[0]];
const bytesOf = (text) => encoder.encode(text).length;

// The format a make writes, remembered. A format the module cannot write yet
// is shown, not offered.
const kFormatStored = 'ovp-make-format';
let writable = ['ovp'];
function formatReady() {
  for (const option of makeFormat.options) option.disabled = !writable.includes(option.value);
  if (!writable.includes(makeFormat.value)) makeFormat.value = 'ovp';
  const missing = Array.from(makeFormat.options).filter((o) => o.disabled).map((o) => o.textContent);
  $('make-format-note').textContent = missing.length ? t('make.format.later', { formats: missing.join(', ') }) : '';
  make.showLog();
}
try {
  const kept = localStorage.getItem(kFormatStored);
  if (kept && Array.from(makeFormat.options).some((o) => o.value === kept)) makeFormat.value = kept;
} catch {
  // Nothing kept: OVP.
}
makeFormat.addEventListener('change', () => {
  make.showLog();
  try {
    localStorage.setItem(kFormatStored, makeFormat.value);
  } catch {
    // Not kept; the choice holds for this visit.
  }
});

// The description stops where the patch's bytes end: of what is typed or
// pasted, what fits is taken, and the page says what was left out.
let fitting = '';
function fitDescription() {
  if (!limits) return;
  const text = description.value;
  const most = limits.descriptionBytes;
  let kept = text;
  let dropped = '';
  if (bytesOf(text) > most) {
    // The part that changed since the last text that fitted: what is
    // before and after it stays; of the new part, its start that fits.
    let head = 0;
    while (head < fitting.length && head < text.length && fitting[head] === text[head]) head++;
    let tail = 0;
    while (tail < fitting.length - head && tail < text.length - head &&
           fitting[fitting.length - 1 - tail] === text[text.length - 1 - tail]) tail++;
    const before = text.slice(0, head);
    const after = text.slice(text.length - tail);
    const added = Array.from(text.slice(head, text.length - tail));
    const room = most - bytesOf(before) - bytesOf(after);
    let taken = '';
    for (const character of added) {
      if (bytesOf(taken + character) > room) break;
      taken += character;
    }
    kept = before + taken + after;
    // A text that did not fit before either (set at once): its start.
    while (bytesOf(kept) > most) kept = Array.from(kept).slice(0, -1).join('');
    dropped = text.length > kept.length ? added.join('').slice(taken.length) : '';
    description.value = kept;
    const caret = before.length + taken.length;
    if (document.activeElement === description) description.setSelectionRange(caret, caret);
    descriptionNote.replaceChildren(...compose('make.description.full', { most, dropped: named(dropped || text.slice(kept.length)) }));
  } else if (bytesOf(text) < most) {
    descriptionNote.textContent = '';
  }
  fitting = kept;
  descriptionCount.textContent = t('make.description.count', { used: bytesOf(kept), most });
}
description.addEventListener('input', fitDescription);

// What the module will do with the two images before the make: convert them,
// and offer to correct a stale boot checksum.
const makePlan = $('make-plan');
const makeFix = $('make-fix-checksum');
const makeFixLabel = $('make-fix-label');
const layoutName = (layout) => verbatim(layoutShown(layout));
let plan = null;
let doneNotes = null;
// The plan's words: what is converted first, and the checksum it offers to
// correct.
function planNotes(shown, fixDone) {
  const notes = [];
  if (shown?.original) {
    notes.push(compose('make.convert.original', { from: layoutName(shown.original.from), to: layoutName(shown.original.to) }));
  }
  if (shown?.modified) {
    notes.push(compose('make.convert.modified', { from: layoutName(shown.modified.from), to: layoutName(shown.modified.to) }));
  }
  if (shown?.fix && fixDone !== undefined) notes.push(fixDone ? compose('fix.done', { needed: verbatim(shown.fix.needed) }) : [t('fix.kept')]);
  return notes;
}
function showNotes(notes) {
  makePlan.replaceChildren(...notes.map((note) => words('fact', note)));
  makePlan.hidden = notes.length === 0;
}
function showPlan() {
  showNotes(planNotes(plan, doneNotes?.fixed));
  makeFixLabel.hidden = makeFix.hidden = !plan?.fix;
  if (plan?.fix) {
    $('make-fix-hint').replaceChildren(...compose('fix.note', { header: verbatim(plan.fix.header), needed: verbatim(plan.fix.needed) }));
  }
}
let planSerial = 0;
async function planMake() {
  const serial = ++planSerial;
  makeFix.checked = false;
  plan = null;
  doneNotes = null;
  showPlan();
  const [original, modified] = makeFiles();
  if (!original || !modified) return;
  try {
    const done = await call({ type: 'plan', original, modified });
    if (serial !== planSerial) return;
    plan = done.plan;
    showPlan();
    // What appeared above the button is said too: a conversion, an offer.
    const said = [...makePlan.querySelectorAll('p')].flatMap((p, i) => [...(i ? [' '] : []), ...p.childNodes]);
    if (plan.fix) said.push(...(said.length ? [' '] : []), t('fix.offered', { offer: t('fix.offer') }));
    if (said.length) announce(...said);
  } catch {
    // The make names what it cannot read when it runs.
  }
}

function makeReady() {
  const [original, modified] = makeFiles();
  makeRun.disabled = !(original && modified) || pending.has('make-original') || pending.has('make-modified');
}
for (const id of ['make-original', 'make-modified']) {
  boxListeners.set(id, () => {
    make.reset();
    makeReady();
    planMake();
  });
}

// The result line of the last make, drawn again in a new language.
let ended = null;
function showEnd() {
  if (!ended) return;
  const { status, key, runMs, ok } = ended;
  make.end(status, t(key), ok, runMs);
}

makeRun.addEventListener('click', async () => {
  const [original, modified] = makeFiles();
  if (!original || !modified) return;
  makeRun.disabled = true;
  ended = null;
  const run = make.start();
  try {
    const done = await call({ type: 'make', original, modified, description: description.value, format: makeFormat.value,
                              fixChecksum: !makeFix.hidden && makeFix.checked },
                            { line: (text) => make.owns(run) && make.line(text),
                              progress: (p) => make.owns(run) && make.progress(p) });
    if (!make.owns(run)) return;
    doneNotes = { fixed: done.fixed };
    showPlan();
    if (done.status === 0 && done.file) {
      make.preparing();
      make.offer(done.file, done.name);
      ended = { status: 0, key: 'make.ready', ok: true, runMs: done.runMs };
    } else if (done.status === 0) {
      ended = { status: 0, key: 'make.same', ok: true, runMs: done.runMs };
    } else {
      ended = { status: done.status, key: 'make.none', ok: false, runMs: done.runMs };
    }
    showEnd();
  } catch (error) {
    if (!make.owns(run)) return;
    make.line(error.message);
    ended = { status: 1, key: 'make.none', ok: false };
    showEnd();
  } finally {
    makeReady();
  }
});

onReady((facts) => {
  limits = facts;
  writable = facts.makeFormats || ['ovp'];
  formatReady();
  fitDescription();
});
onLanguage(() => {
  if (limits) {
    formatReady();
    descriptionCount.textContent = t('make.description.count', { used: bytesOf(description.value), most: limits.descriptionBytes });
  }
  if (descriptionNote.textContent) descriptionNote.textContent = '';
  showPlan();
  if (ended) {
    const result = $('make-result');
    result.textContent = t(ended.key);
    make.retell();
  }
});
