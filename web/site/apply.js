// "Apply a patch": each patch held against the image before anything runs,
// a verdict in one sentence with the button beside it, the details folded
// below, and the module's apply once for each patch of the list.
import { call } from './client.js';
import { boxListeners, chosen, pending, setChoice } from './boxes.js';
import { formatSize, has, onLanguage, t } from './i18n.js';
import { announce, compose, layoutShown, named, panel, patchedName, verbatim, words } from './panel.js';

const $ = (id) => document.getElementById(id);

// Whether a program prints into the log: OVPFIX for an OVP patch; the
// other formats are applied by the library, which prints only why it
// stopped. A patch not yet checked (one after a patch that stops) may be OVP.
const programPrints = () => !preview || preview.steps.some((step) => step.waiting || step.program);
const apply = panel('apply', { prints: programPrints });
const applyForce = $('apply-force');
const forceLabel = $('apply-force-label');
const applyRun = $('apply-run');
const info = $('apply-info');
const verdictLine = $('apply-verdict');
const orderBox = $('apply-order');
const details = $('apply-details');
const stepsBox = $('apply-steps');
const patchList = $('apply-list');
const applyConvert = $('apply-convert');
const convertLabel = $('apply-convert-label');
const applyImage = () => chosen.get('apply-image')?.[0];
const applyPatches = () => chosen.get('apply-patch') || [];
let preview = null;

// A word of the module's (a value as OVPINFO shows it): in the page's
// language when the catalogue has it, else as the module wrote it.
function shown(text) {
  if (has(`shown.${text}`)) return t(`shown.${text}`);
  const bytes = /^([\d,]+) bytes$/.exec(text);
  if (bytes) return t('size.bytes', { count: Number(bytes[1].replaceAll(',', '')) });
  return verbatim(text);
}
const labelOf = (label) => (has(`field.${label}`) ? t(`field.${label}`) : verbatim(label));

const markKeys = { same: 'mark.same', differs: 'mark.differs', missing: 'mark.missing' };
// A fact of one file, as the module gives it: in the column of the file it
// belongs to (the patch's or the image's), the other left empty; a fact of
// the patched image, which has no column, across the row.
function factRow(table, { label, text, side = 'patch' }) {
  if (side === 'result') {
    row(table, { label, patch: text, image: null });
    return;
  }
  const tr = table.insertRow();
  tr.dataset.field = label;
  tr.dataset.side = side;
  const th = document.createElement('th');
  th.scope = 'row';
  th.append(labelOf(label));
  tr.append(th);
  for (const column of ['patch', 'image']) {
    const td = tr.insertCell();
    if (column !== side) continue;
    td.dataset.label = t(`column.${column}`);
    td.append(shown(text));
  }
  tr.insertCell().className = 'mark';
}

// A row of the check's table, as the module gives it: a field with both
// sides and its mark, or (image null) a fact across the row.
function row(table, { label, patch, image, mark }) {
  const tr = table.insertRow();
  tr.dataset.field = label;
  const th = document.createElement('th');
  th.scope = 'row';
  th.append(labelOf(label));
  tr.append(th);
  if (image === null || image === undefined) {
    const td = tr.insertCell();
    td.colSpan = 3;
    td.className = 'whole';
    td.append(shown(patch));
    if (mark) td.append(' (', markKeys[mark] ? t(markKeys[mark]) : shown(mark), ')');
    return;
  }
  for (const [i, value] of [patch, image].entries()) {
    const td = tr.insertCell();
    td.dataset.label = t(i ? 'column.image' : 'column.patch');
    td.append(shown(value));
  }
  const cell = tr.insertCell();
  cell.className = `mark ${mark === 'same' ? 'match' : mark}`;
  if (mark) cell.append(markKeys[mark] ? t(markKeys[mark]) : shown(mark));
}

// What OVPFIX's first line means for the user, and what to do.
const advice = {
  'Patch File is Corrupt': 'advice.damaged',
  'Patch File is Truncated': 'advice.damaged',
  'Unable to Process Patch File': 'advice.newer',
  'Unknown or New Encoding Method': 'advice.newer',
  'Image is in the wrong format': 'advice.layout',
  'Not the Same Image': 'advice.otherGame',
  'Wrong Country': 'advice.otherCountry',
  'Incorrect Image': 'advice.otherRelease',
};
function adviceOf(step) {
  const { message } = step.check;
  if (message === 'Not a Valid Patch File') return step.patch?.looksLikeImage ? 'advice.swapped' : 'advice.notPatch';
  if (step.image?.looksLikePatch) return 'advice.imageIsPatch';
  if (message === 'Not the Same Image' && step.image && !step.image.layout) return 'advice.notImage';
  return advice[message] || 'advice.other';
}

// Forcing past `message` gives an image that will not start on a console when
// the records land in another release (a mixed image) or the patched image's
// boot checksum is stale.
function forceBreaksBoot(step) {
  return step.check.message === 'Incorrect Image' || step.check.result?.status === 'stale';
}
const riskOf = (step) => (forceBreaksBoot(step) ? 'console' : 'region');

// A step's state: 'ok', 'holds' (nothing to do), 'convert' (the image's
// layout is not the patch's: convert it), 'warn' (stopped, but "Patch anyway"
// can go past), 'forced' (ticked), 'bad', 'failed' (a run in memory failed),
// 'waiting'.
function stateOf(step, i, result, force) {
  if (step.waiting) return 'waiting';
  if (step.failed) return 'failed';
  if (step.check.alreadyHolds) return 'holds';
  if (!step.check.message) return 'ok';
  if (i === 0 && result.convert && !step.converted) return 'convert';
  if (step.check.waivable) return force ? 'forced' : 'warn';
  return 'bad';
}

const forceWords = () => t('force.offer');
const convertWords = (to) => t('convert.offer', { to });
// The verdict on a patch of another format than OVP, from the module's
// examination: its catalogue key, with the values put into the page's words.
function formatSentence({ key, params }) {
  const values = {
    format: params.format === undefined ? undefined : verbatim(params.format),
    crc: params.crc ? verbatim(params.crc) : undefined,
    imageCrc: params.imageCrc ? verbatim(params.imageCrc) : undefined,
    size: params.size === null || params.size === undefined ? undefined : t('size.bytes', { count: params.size }),
    imageSize: params.imageSize === undefined ? undefined : t('size.bytes', { count: params.imageSize }),
    why: params.why ? t(params.why) : undefined,
    from: params.from ? verbatim(layoutShown(params.from)) : undefined,
    to: params.to ? verbatim(layoutShown(params.to)) : undefined,
    offer: params.to ? convertWords(params.to) : undefined,
    resultSize: params.resultSize === null || params.resultSize === undefined ? undefined
      : t('size.bytes', { count: params.resultSize }),
    resultCrc: params.resultCrc ? verbatim(params.resultCrc) : undefined,
    mib: params.mib,
  };
  return compose(key, values);
}
// The sentence of one step's verdict, as a list of nodes.
function sentenceOf(step, state, result) {
  const line = step.check?.message ? verbatim(step.check.message) : null;
  // A patch of another format: the one verdict's kind, put into words.
  const own = step.check?.verdict;
  if (own && !['waiting', 'failed', 'forced'].includes(state)) return formatSentence(own);
  switch (state) {
    case 'ok':
      return compose(step.check.result?.status === 'stale' ? 'verdict.ok.stale' : 'verdict.ok');
    case 'holds':
      return compose('verdict.holds');
    case 'convert':
      return compose('verdict.convert', { from: verbatim(layoutShown(result.convert.from)), to: verbatim(result.convert.to),
                                          offer: convertWords(result.convert.to) });
    // The risk is in the sentence itself, so that each language words and
    // begins it as its grammar wants after what comes before.
    case 'warn':
      return compose(`verdict.warn.${riskOf(step)}`, { line, advice: t(adviceOf(step)), force: forceWords() });
    case 'forced':
      return compose(`verdict.forced.${riskOf(step)}`, { line, force: forceWords() });
    case 'failed':
      return compose('verdict.failed', { line: verbatim(step.failed) });
    case 'waiting':
      return compose('verdict.waiting');
    default:
      return compose('verdict.stop', { line, advice: t(adviceOf(step)) });
  }
}


// One step's details: the table of its fields and of the facts of each
// side, and OVPINFO's reason.
function showStep(box, step, i, several) {
  if (several) box.append(words('step-title', compose(i ? 'details.step.after' : 'details.step', { at: i + 1, name: named(step.name) })));
  if (step.waiting) {
    box.append(words('fact', t('verdict.waiting')));
    return;
  }
  const { check } = step;
  const table = document.createElement('table');
  const caption = table.createCaption();
  caption.append(...compose('details.caption', { name: named(step.name) }));
  caption.className = 'visually-hidden';
  const head = table.createTHead().insertRow();
  for (const key of ['column.field', 'column.patch', 'column.image', 'column.check']) {
    const th = document.createElement('th');
    th.scope = 'col';
    th.textContent = t(key);
    head.append(th);
  }
  const body = table.createTBody();
  for (const r of check.rows) row(body, r);
  for (const fact of check.facts) factRow(body, fact);
  box.append(table);
  if (check.reason) box.append(words('fact reason', compose('details.reason', { reason: verbatim(check.reason) })));
}

// The whole preview: the verdict first, the offers, the button's state, the
// details folded under them.
function showPreview() {
  const result = preview;
  const patches = applyPatches();
  const several = patches.length > 1;
  const force = applyForce.checked;
  const states = result.steps.map((step, i) => stateOf(step, i, result, force));
  const first = states.findIndex((s) => s !== 'ok' && s !== 'forced');
  const shownStep = first < 0 ? states.indexOf('forced') : first;

  // The verdict on the whole run: the first step that stops it, or all fit.
  let sentence;
  let state;
  if (first < 0 && shownStep < 0) {
    state = 'ok';
    sentence = several ? compose('verdict.chain.ok', { count: patches.length })
      : sentenceOf(result.steps[0], 'ok', result);
  } else {
    const at = shownStep;
    state = states[at];
    const own = sentenceOf(result.steps[at], state, result);
    sentence = several ? compose('verdict.chain.at', { at: at + 1, count: patches.length, name: named(patches[at].name), verdict: own })
      : own;
  }
  const tone = { ok: 'ok', holds: 'ok', forced: 'warn', warn: 'warn', convert: 'warn' }[state] || 'bad';
  verdictLine.className = `verdict ${tone}`;
  verdictLine.dataset.state = state;
  verdictLine.replaceChildren(...sentence);

  // Another order in which every patch fits, when this one does not.
  orderBox.replaceChildren();
  orderBox.hidden = !result.order;
  if (result.order) {
    const names = result.order.map((i) => patches[i].name).join(' → ');
    orderBox.append(words('fact', compose('verdict.chain.order', { names: named(names) })));
    const use = document.createElement('button');
    use.type = 'button';
    use.id = 'apply-reorder';
    use.className = 'small';
    use.textContent = t('order.use');
    use.addEventListener('click', () => {
      const order = result.order.map((i) => patches[i]);
      setChoice('apply-patch', order);
      announce(t('order.used'));
    });
    orderBox.append(use);
  }
  info.hidden = false;

  // The conversion, when the image is in another layout than the patch's.
  convertLabel.hidden = applyConvert.hidden = !result.convert;
  if (result.convert) {
    $('apply-convert-text').replaceChildren(convertWords(result.convert.to));
    $('apply-convert-hint').replaceChildren(...compose('convert.note', { from: verbatim(layoutShown(result.convert.from)),
                                                                         to: verbatim(layoutShown(result.convert.to)) }));
  } else {
    applyConvert.checked = false;
  }
  // "Patch anyway" only where going past the check can give what was asked:
  // not for another layout (the conversion is the answer), not for an image
  // that holds the patch already, not for a list in the wrong order.
  const waivable = (s) => s === 'warn' || s === 'forced';
  const offerForce = !result.order && states.some(waivable) && !states.some((s) => s === 'holds' || s === 'convert' || s === 'bad' || s === 'failed');
  forceLabel.hidden = applyForce.hidden = !offerForce;
  if (!offerForce) applyForce.checked = false;
  const risky = result.steps.some((step, i) => waivable(states[i]) && forceBreaksBoot(step));
  $('apply-force-hint').textContent = offerForce ? t(risky ? 'force.hint.console' : 'force.hint.region') : '';

  // The button: only when the run would go through.
  const goes = states.every((s) => s === 'ok' || s === 'forced');
  applyRun.disabled = !goes;

  // The details, folded.
  stepsBox.replaceChildren();
  for (const [i, step] of result.steps.entries()) {
    const box = document.createElement('section');
    box.className = 'step-check';
    showStep(box, step, i, several);
    stepsBox.append(box);
  }
  details.hidden = false;
  stepsBox.className = 'checks';
  apply.showLog();
  announce(...verdictLine.childNodes);
}

// The list of patches: each removable, movable up and down, in the order
// they are applied.
function showList() {
  const patches = applyPatches();
  patchList.replaceChildren();
  patchList.hidden = patches.length === 0;
  patchList.setAttribute('aria-label', t('list.label', { count: patches.length }));
  for (const [i, patch] of patches.entries()) {
    const li = document.createElement('li');
    li.append(words('list-name', [named(patch.name), ` · ${formatSize(patch.size)}`]));
    const button = (label, symbol, className, act) => {
      const b = document.createElement('button');
      b.type = 'button';
      b.className = className;
      b.textContent = symbol;
      b.setAttribute('aria-label', t(label, { name: patch.name }));
      b.dataset.action = label;
      b.addEventListener('click', act);
      return b;
    };
    const move = (label, to, symbol) => {
      const b = button(label, symbol, 'move', () => {
        const order = patches.slice();
        [order[i], order[to]] = [order[to], order[i]];
        setChoice('apply-patch', order);  // draws the list anew before its first wait
        const moved = patchList.querySelectorAll('li')[to];
        (moved?.querySelector(`button[data-action="${label}"]:not(:disabled)`) || moved?.querySelector('button:not(:disabled)'))?.focus();
        announce(...compose('list.moved', { name: named(patch.name), at: to + 1, count: patches.length }));
      });
      b.disabled = to < 0 || to >= patches.length;
      return b;
    };
    if (patches.length > 1) li.append(move('list.up', i - 1, '↑'), move('list.down', i + 1, '↓'));
    li.append(button('list.remove', '×', 'remove', () => {
      const rest = patches.filter((_, at) => at !== i);
      setChoice('apply-patch', rest);
      const next = patchList.querySelectorAll('li')[Math.min(i, rest.length - 1)];
      (next?.querySelector('button.remove') || $('apply-patch').closest('.drop').querySelector('.pick')).focus();
      announce(...compose('list.removed', { name: named(patch.name) }));
    }));
    patchList.append(li);
  }
}

let previewSerial = 0;
// The preview asked for last, settled or not: Apply waits for it, so that a
// run takes the conversion and the verdicts of the files and boxes as they
// are at the click.
let previewing = Promise.resolve();
let readFailure = null;
async function applyChanged() {
  apply.reset();
  ended = null;
  showList();
  const image = applyImage();
  const patches = applyPatches();
  applyRun.disabled = true;
  preview = null;
  readFailure = null;
  info.hidden = true;
  details.hidden = true;
  if (!image || !patches.length || pending.has('apply-image') || pending.has('apply-patch')) {
    forceLabel.hidden = applyForce.hidden = true;
    convertLabel.hidden = applyConvert.hidden = true;
    return;
  }
  const serial = ++previewSerial;
  try {
    const asked = call({ type: 'preview', image, patches, force: applyForce.checked, convert: applyConvert.checked });
    previewing = asked.catch(() => {});
    const done = await asked;
    if (serial !== previewSerial) return;
    preview = done.preview;
    showPreview();
  } catch (error) {
    if (serial !== previewSerial) return;
    readFailure = error.message;
    showReadFailure();
  }
}
function showReadFailure() {
  verdictLine.className = 'verdict bad';
  verdictLine.dataset.state = 'unread';
  verdictLine.replaceChildren(...compose('verdict.unread', { why: verbatim(readFailure) }));
  orderBox.hidden = true;
  info.hidden = false;
  announce(...verdictLine.childNodes);
}
// New files: the conversion is offered anew, unticked.
const filesChanged = () => {
  applyConvert.checked = false;
  convertLabel.hidden = applyConvert.hidden = true;
  applyChanged();
};
boxListeners.set('apply-image', filesChanged);
boxListeners.set('apply-patch', filesChanged);
// Later patches of a list are checked on what a forced run makes of the
// first; one patch's verdict and button follow the tick at once.
applyForce.addEventListener('change', () => {
  if (applyPatches().length > 1) applyChanged();
  else if (preview) showPreview();
});
// The check of the image as the conversion makes it.
applyConvert.addEventListener('change', applyChanged);

// How the last run ended, drawn again in a new language.
let ended = null;
function showEnd() {
  const { status, key, params, ok, runMs, waived } = ended;
  const text = compose(key, { ...params, name: params.name ? named(params.name) : undefined });
  apply.end(status, text, ok, runMs);
  if (waived) {
    verdictLine.className = 'verdict warn';
    verdictLine.replaceChildren(...compose('verdict.patchedAnyway', {
      force: forceWords(), lines: named(waived.map((line) => `“${line}”`).join(', ')),
    }));
  }
}

applyRun.addEventListener('click', async () => {
  const image = applyImage();
  const patches = applyPatches();
  if (!image || !patches.length || applyRun.disabled) return;
  const force = applyForce.checked && !applyForce.hidden;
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
      // Each patch's lines under its name, where a program prints.
      step: (i) => apply.owns(run) && programPrints() &&
        apply.line(`${i ? '\n' : ''}== ${i + 1}/${patches.length}: ${patches[i].name}`),
    });
    if (!apply.owns(run)) return;
    if (done.status === 0 && done.file) {
      apply.preparing();
      apply.offer(done.file, patchedName(image.name));
      const waivedSteps = preview?.steps.filter((s) => s.check?.message) || [];
      ended = { status: 0, key: patches.length > 1 ? 'apply.done.chain' : 'apply.done', params: { count: patches.length },
                ok: true, runMs: done.runMs,
                waived: force && waivedSteps.length ? [...new Set(waivedSteps.map((s) => s.check.message))] : null };
    } else {
      const failed = done.failedAt !== null && patches.length > 1;
      ended = { status: done.status, key: failed ? 'apply.failed.chain' : 'apply.failed',
                params: failed ? { name: patches[done.failedAt].name, at: done.failedAt + 1, count: patches.length } : {},
                ok: false, runMs: done.runMs };
    }
    showEnd();
  } catch (error) {
    if (!apply.owns(run)) return;
    apply.line(error.message);
    ended = { status: 1, key: 'apply.failed', params: {}, ok: false };
    showEnd();
  } finally {
    if (preview && apply.owns(run)) showPreviewButton();
  }
});
// After a run, the button as the preview left it.
function showPreviewButton() {
  const states = preview.steps.map((step, i) => stateOf(step, i, preview, applyForce.checked));
  applyRun.disabled = !states.every((s) => s === 'ok' || s === 'forced');
}

onLanguage(() => {
  showList();
  if (preview) showPreview();
  else if (readFailure) showReadFailure();
  if (ended) {
    const log = $('apply-log');
    const keep = { status: log.dataset.status, runMs: log.dataset.runMs, totalMs: log.dataset.totalMs };
    showEnd();
    Object.assign(log.dataset, keep);
    apply.retell();
  }
});
