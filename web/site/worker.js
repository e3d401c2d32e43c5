// The page's worker: one WebAssembly module that makes and applies patches,
// run one at a time on files kept in the module's in-memory file system, and
// reached through its adapter (module.js).
//
// Every fact about images and patches comes from the module's exports (the
// format library); this file only moves files and runs the programs.
//
// Messages in: {id, type: 'make', original, modified, description, fixChecksum}
//              {id, type: 'plan', original, modified}
//              {id, type: 'apply', image, patches: [File...], force, convert}
//              {id, type: 'preview', image, patches: [File...], force, convert}
//              {id, type: 'unzip', file, want: 'image' or 'patch'}
// Messages out, with the same id: {type: 'line', line} for every line the
// program prints, {type: 'step', index} as each patch of a list begins,
// {type: 'progress', phase, fraction}, and at the end
// {type: 'done', status, file: {parts, length} or null, runMs, failedAt,
// fixed (the boot checksum corrected, when offered), name (the patch's)} or
// {type: 'done', preview} (the steps, the conversion offered, and another
// order in which a list fits), {type: 'done', plan},
// {type: 'done', entries: [{name, bytes}]} (the entries that are what was
// wanted), or {type: 'failed', message} when the page itself could not do its
// part. Once loaded: {id: null, type: 'ready', facts} (the module's limits).
import { unzipSync } from './fflate.js';
import { installChunkedFiles } from './chunked.js';
import { isZip, zipEntries, ZipRefusal } from './zip.js';
import { loadModule } from './module.js';

let current = null;  // the id whose run prints now
const post = (message, transfer) => self.postMessage(message, transfer || []);
// While set, what the programs print goes here instead of to the page.
let captured = null;
const print = (line) => (captured ? captured.push(line) : post({ id: current, type: 'line', line }));

// Reads of the watched file report how far the run has got: the run is
// `step` of `steps`, each an equal share.
let watched = null;
let lastReport = 0;
function reading(node, end) {
  if (!watched || node !== watched.node) return;
  const now = performance.now();
  if (now - lastReport < 40) return;
  lastReport = now;
  const fraction = (watched.step + Math.min(end / watched.size, 1)) / watched.steps;
  post({ id: current, type: 'progress', phase: 'run', fraction });
}

let files = null;  // the chunked files of /run/in and /run/out

let facts = null;  // the page's limits, from the module

function load() {
  return loadModule({ print }).then((ovp) => {
    files = installChunkedFiles(ovp.fs, reading);
    facts = ovp.limits();
    return ovp;
  });
}
let ready = load();

// Reads a File whole, reporting the bytes as they come.
async function readWhole(file, onBytes) {
  const bytes = new Uint8Array(file.size);
  const reader = file.stream().getReader();
  let at = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    if (at + value.length > bytes.length) throw new Error('it changed while it was read');
    bytes.set(value, at);
    at += value.length;
    onBytes(value.length);
  }
  if (at !== bytes.length) throw new Error('it changed while it was read');
  return bytes;
}

// Reads the inputs of a run into /run/in, each under its own name (or in a
// folder of its role when two share a name), and makes /run/in the folder the
// program runs in, so that its messages name the files as the user knows them.
// The output goes to /run/out. Files in both are chunked.
async function stage(ovp, inputs) {
  const FS = ovp.fs;
  const total = inputs.reduce((sum, input) => sum + input.file.size, 0) || 1;
  let done = 0;
  const clash = new Set(inputs.map((input) => input.file.name)).size < inputs.length;
  FS.mkdir('/run');
  for (const folder of ['/run/in', '/run/out']) {
    FS.mkdir(folder);
    files.mark(folder);
  }
  FS.chdir('/run/in');
  const paths = [];
  for (const input of inputs) {
    // A make refuses an input too large for a patch from its first bytes
    // and its length alone: only its first MiB is read, the rest is left a
    // hole.
    const file = input.head && input.file.size >= facts.largestImage ? input.file.slice(0, 1 << 20) : input.file;
    let bytes;
    try {
      bytes = await readWhole(file, (n) => {
        done += n;
        post({ id: current, type: 'progress', phase: 'read', fraction: done / total });
      });
    } catch (error) {
      throw new Error(`${input.file.name} could not be read: ${error.message}`);
    }
    const path = clash ? `${input.role}/${input.file.name}` : input.file.name;
    if (clash) {
      FS.mkdir(input.role);
      files.mark(input.role);
    }
    files.place(path, bytes, input.file.size, true);  // kept as it is, no copy, and let go with the file
    paths.push(path);
  }
  return paths;
}

// Removes /run and everything in it.
function clear(ovp) {
  const FS = ovp.fs;
  const remove = (path) => {
    const node = FS.lookupPath(path).node;
    if (FS.isDir(node.mode)) {
      for (const name of FS.readdir(path)) if (name !== '.' && name !== '..') remove(`${path}/${name}`);
      FS.rmdir(path);
    } else {
      FS.unlink(path);
    }
  };
  FS.chdir('/');
  if (FS.analyzePath('/run').exists) remove('/run');
}

// Runs `body` (a make or an apply of the module), watching the reads of
// `watch` for the progress: its status and time.
function run(ovp, body, watch, step = 0, steps = 1) {
  watched = watch ? { node: ovp.fs.lookupPath(watch).node, size: ovp.fs.stat(watch).size || 1, step, steps } : null;
  lastReport = 0;
  const start = performance.now();
  const status = body();
  const runMs = performance.now() - start;
  watched = null;
  return { status, runMs };
}

// Replaces the staged file at `path` (in /run/in) with its conversion from
// layout `from` to `to`, under the same name; throws the module's words.
function convertInPlace(ovp, path, from, to) {
  const temp = '/run/out/converting';
  const done = ovp.convert(path, temp, from, to);
  if (!done.ok) throw new Error(`${path} could not be converted: ${done.error}`);
  ovp.fs.unlink(path);
  ovp.fs.rename(temp, path);
}

// What "Make a patch" does first with the two images: the module's plan
// (conversions, and a boot checksum it may correct).
async function plan(ovp, message) {
  const [original, modified] = await stage(ovp, [
    { role: 'original', file: message.original, head: true },
    { role: 'modified', file: message.modified, head: true },
  ]);
  return { plan: ovp.makePlan(original, modified) };
}

// The make of the two images, after the plan's conversions and, when asked
// and offered, the boot checksum's correction; `notes` say what was done.
async function make(ovp, message) {
  const [original, modified] = await stage(ovp, [
    { role: 'original', file: message.original, head: true },
    { role: 'modified', file: message.modified, head: true },
  ]);
  const steps = ovp.makePlan(original, modified);
  if (steps.original) convertInPlace(ovp, original, steps.original.from, steps.original.to);
  if (steps.modified) convertInPlace(ovp, modified, steps.modified.from, steps.modified.to);
  const fixed = steps.fix ? Boolean(message.fixChecksum && ovp.fixChecksum(modified).fixed) : undefined;
  const format = message.format || 'ovp';
  const output = `/run/out/${ovp.patchName(message.modified.name, format)}`;
  const { status, runMs } = run(ovp, () => ovp.make({ original, modified, output, description: message.description, format }),
                                modified);
  const file = status === 0 ? files.take(output) : null;
  return { status, runMs, file, fixed, name: ovp.patchName(message.modified.name, format) };
}

// The module's apply once for each patch, in the order given, on the image as the ones
// before left it. The first that fails ends the run, and nothing is offered.
// With `convert` ({from, to}, as the preview offered it), the image is
// converted to the patches' layout first and the result converted back.
async function apply(ovp, message) {
  const [staged, ...patches] = await stage(ovp, [
    { role: 'image', file: message.image },
    ...message.patches.map((file, i) => ({ role: `patch-${i + 1}`, file })),
  ]);
  const { convert } = message;
  let image = staged;
  if (convert) {
    image = '/run/out/converted';
    const done = ovp.convert(staged, image, convert.from, convert.to);
    if (!done.ok) throw new Error(`${staged} could not be converted: ${done.error}`);
    ovp.fs.unlink(staged);  // one copy of the image at a time, beside the one being written
  }
  let status = 0;
  let runMs = 0;
  let failedAt = null;
  for (const [i, patch] of patches.entries()) {
    if (patches.length > 1) post({ id: current, type: 'step', index: i });
    const done = run(ovp, () => ovp.apply({ image, patch, force: message.force }), patch, i, patches.length);
    runMs += done.runMs;
    if (done.status !== 0) {
      status = done.status;
      failedAt = i;
      break;
    }
  }
  let result = image;
  if (status === 0 && convert) {
    result = '/run/out/result';
    const done = ovp.convert(image, result, convert.to, convert.from);
    if (!done.ok) throw new Error(`the patched image could not be converted back: ${done.error}`);
    ovp.fs.unlink(image);
  }
  const file = status === 0 ? files.take(result.startsWith('/') ? result : `/run/in/${result}`) : null;
  return { status, runMs, file, failedAt };
}

// What a file is: 'image', 'patch' or 'other' (the module's word), or 'zip'.
function kindOf(ovp, bytes) {
  if (isZip(bytes)) return 'zip';
  const path = '/kind-of-file';
  files.place(path, bytes);
  try {
    return ovp.kind(path);
  } finally {
    ovp.fs.unlink(path);
  }
}

// Runs `body` with what the programs print kept from the page; its result
// and the lines.
function quietly(body) {
  captured = [];
  try {
    return { result: body(), lines: captured };
  } finally {
    captured = null;
  }
}

// Each patch against the image (the module's check: the front, the whole patch, what
// the image would become). With `convert`, an image in another layout than the
// first patch's is checked converted to it, as the apply would take it. With
// several patches, each one that passes is applied in memory, so that the next
// is held against the image the ones before it make; the first one that does
// not pass ends the list.
async function preview(ovp, message) {
  const FS = ovp.fs;
  FS.mkdir('/run');
  FS.mkdir('/run/in');
  files.mark('/run/in');
  const imageBytes = await readWhole(message.image, () => {});
  let image = '/run/in/image';
  files.place(image, imageBytes, imageBytes.length, true);
  const steps = [];
  let convert = null;
  let stopped = false;
  for (const [i, patch] of message.patches.entries()) {
    if (stopped) {
      steps.push({ name: patch.name, waiting: true });
      continue;
    }
    const path = `/run/in/patch-${i}`;
    const patchBytes = await readWhole(patch, () => {});
    files.place(path, patchBytes, patchBytes.length, true);
    const converted = i === 0 && message.convert ? '/run/in/converted' : '';
    const result = ovp.check(image, path, converted);
    if (i === 0) convert = result.convert;
    const asConverted = Boolean(converted && result.convert?.written);
    if (asConverted) image = converted;
    const check = asConverted ? result.convert.check : result.check;
    steps.push({ name: patch.name, patch: result.patch, image: result.image, check, converted: asConverted,
                 program: result.program });
    const passes = check.status === 0 || (check.waivable && message.force);
    if (!passes) stopped = true;
    else if (i + 1 < message.patches.length) {
      const done = quietly(() => ovp.apply({ image, patch: path, force: message.force, quiet: true }));
      if (done.result !== 0) {
        steps.at(-1).failed = done.lines.join('\n');
        stopped = true;
      }
    }
    FS.unlink(path);
  }
  const order = stopped && message.patches.length > 1 ? await fitOrder(ovp, message, convert) : null;
  return { steps, convert, order };
}

// Another order of the list in which every patch fits the image the ones
// before it make, found by taking at each turn the first patch left that
// fits; null when there is none, or when the order given is not the fault
// (a damaged patch fits in no order either).
async function fitOrder(ovp, message, convert) {
  const FS = ovp.fs;
  const image = '/run/in/order-image';
  const imageBytes = await readWhole(message.image, () => {});
  files.place(image, imageBytes, imageBytes.length, true);
  if (convert && message.convert) {
    const done = ovp.convert(image, '/run/in/order-converted', convert.from, convert.to);
    if (!done.ok) return null;
    FS.unlink(image);
    FS.rename('/run/in/order-converted', image);
  }
  const paths = [];
  for (const [i, patch] of message.patches.entries()) {
    paths.push(`/run/in/order-${i}`);
    const bytes = await readWhole(patch, () => {});
    files.place(paths[i], bytes, bytes.length, true);
  }
  const left = message.patches.map((_, i) => i);
  const order = [];
  while (left.length) {
    const next = left.findIndex((i) => ovp.check(image, paths[i]).check.status === 0);
    if (next < 0) return null;
    const [taken] = left.splice(next, 1);
    if (quietly(() => ovp.apply({ image, patch: paths[taken], quiet: true })).result !== 0) return null;
    order.push(taken);
  }
  return order.every((at, i) => at === i) ? null : order;
}

// The entries of a zip that are what the box takes: an image (its first
// bytes one of an image's layouts) or a patch (its signature), as the module
// tells them. Stored and deflated entries
// are read; others are passed over.
async function unzip(ovp, message) {
  const zip = await readWhole(message.file, () => {});
  const entries = zipEntries(zip, message.file.name, facts.largestImage).filter((entry) => entry.method === 0 || entry.method === 8);
  const names = new Set(entries.map((entry) => entry.name));
  let found;
  try {
    found = unzipSync(zip, { filter: (entry) => names.has(entry.name) });
  } catch (error) {
    throw new ZipRefusal('zip.damaged', { zip: message.file.name, why: error.message }, `${message.file.name} is damaged: ${error.message}`);
  }
  const wanted = Object.entries(found).filter(([, bytes]) => kindOf(ovp, bytes) === message.want)
    .map(([name, bytes]) => ({ name, bytes }));
  return { entries: wanted, all: entries.map((entry) => entry.name) };
}

const handlers = { make, plan, apply, preview, unzip };

async function handle(message) {
  const ovp = await ready;
  current = message.id;
  try {
    const result = await handlers[message.type](ovp, message);
    if (message.type === 'preview') {
      post({ id: message.id, type: 'done', preview: result });
    } else if (message.type === 'plan') {
      post({ id: message.id, type: 'done', plan: result.plan });
    } else if (message.type === 'unzip') {
      post({ id: message.id, type: 'done', ...result }, [...new Set(result.entries.map((entry) => entry.bytes.buffer))]);
    } else {
      const file = result.file && { parts: result.file.parts, length: result.file.length };
      post({ id: message.id, type: 'done', status: result.status, runMs: result.runMs, file, failedAt: result.failedAt ?? null,
             fixed: result.fixed, name: result.name },
           result.file ? result.file.transfer : []);
    }
  } catch (error) {
    post({ id: message.id, type: 'failed', message: error.message || String(error), key: error.key, params: error.params });
    // A module that aborted (out of memory, say) runs no more: a new one.
    if (error instanceof WebAssembly.RuntimeError) ready = load();
  } finally {
    try {
      clear(ovp);
    } catch {
      // The old module's files go with it.
    }
    current = null;
  }
}

let queue = Promise.resolve();
self.onmessage = ({ data }) => {
  queue = queue.then(() => handle(data));
};
ready.then(
  (ovp) => post({ id: null, type: 'ready', facts: { ...facts, makeFormats: ovp.makeFormats } }),
  (error) => post({ id: null, type: 'failed', message: `The programs could not be loaded: ${error}` }),
);
