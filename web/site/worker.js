// The page's worker: one WebAssembly module holding OVPMAKE and OVPFIX, run
// one at a time on files kept in the module's in-memory file system.
//
// Messages in: {id, type: 'make', original, modified, description}
//              {id, type: 'apply', image, patches: [File...], force}
//              {id, type: 'preview', image, patches: [File...], force}
//              {id, type: 'unzip', file, want: 'image' or 'patch'}
// Messages out, with the same id: {type: 'line', line} for every line the
// program prints, {type: 'step', index} as each patch of a list begins,
// {type: 'progress', phase, fraction}, and at the end
// {type: 'done', status, file: {parts, length} or null, runMs, failedAt} or
// {type: 'done', preview}, {type: 'done', entries: [{name, bytes}]} (the
// entries that are what was wanted), or
// {type: 'failed', message} when the page itself could not do its part.
import { unzipSync } from './fflate.js';
import { installChunkedFiles } from './chunked.js';
import createOvp from './ovp.js';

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
function load() {
  return createOvp({
    print,
    printErr: print,
  }).then((ovp) => {
    files = installChunkedFiles(ovp.FS, reading);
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
  const { FS } = ovp;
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
    // OVPMAKE refuses an input of 2 GiB or more from its first bytes and its
    // length alone: only its first MiB is read, the rest is left a hole.
    const file = input.head && input.file.size >= 2 ** 31 ? input.file.slice(0, 1 << 20) : input.file;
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
    files.place(path, bytes, input.file.size);  // kept as it is, no copy
    paths.push(path);
  }
  return paths;
}

// Removes /run and everything in it.
function clear(ovp) {
  const { FS } = ovp;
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

function run(ovp, args, watch, step = 0, steps = 1) {
  watched = watch ? { node: ovp.FS.lookupPath(watch).node, size: ovp.FS.stat(watch).size || 1, step, steps } : null;
  lastReport = 0;
  const start = performance.now();
  const status = ovp.callMain(args);
  const runMs = performance.now() - start;
  watched = null;
  return { status, runMs };
}

function patchName(imageName) {
  return imageName.replace(/\.[^.]*$/, '') + '.ovp';
}

async function make(ovp, message) {
  const [original, modified] = await stage(ovp, [
    { role: 'original', file: message.original, head: true },
    { role: 'modified', file: message.modified, head: true },
  ]);
  const output = `/run/out/${patchName(message.modified.name)}`;
  const { status, runMs } = run(ovp, ['OVPMAKE', '-1', original, '-2', modified, '-o', output,
                                      '-d', message.description], modified);
  const file = status === 0 ? files.take(output) : null;
  return { status, runMs, file };
}

// OVPFIX once for each patch, in the order given, on the image as the ones
// before left it. The first that fails ends the run, and nothing is offered.
async function apply(ovp, message) {
  const [image, ...patches] = await stage(ovp, [
    { role: 'image', file: message.image },
    ...message.patches.map((file, i) => ({ role: `patch-${i + 1}`, file })),
  ]);
  let status = 0;
  let runMs = 0;
  let failedAt = null;
  for (const [i, patch] of patches.entries()) {
    if (patches.length > 1) post({ id: current, type: 'step', index: i });
    const args = ['OVPFIX', '-1', image, '-2', patch];
    if (message.force) args.push('-f');
    const done = run(ovp, args, patch, i, patches.length);
    runMs += done.runMs;
    if (done.status !== 0) {
      status = done.status;
      failedAt = i;
      break;
    }
  }
  const file = status === 0 ? files.take(`/run/in/${image}`) : null;
  return { status, runMs, file, failedAt };
}

// What a file is, from its first bytes.
function kindOf(bytes) {
  const starts = (...signature) => signature.every((b, i) => bytes[i] === b);
  if (starts(0x4f, 0x56, 0x50, 0x31, 0x30)) return 'patch';  // OVP10
  if (starts(0x80, 0x37, 0x12, 0x40) || starts(0x37, 0x80, 0x40, 0x12) || starts(0x40, 0x12, 0x37, 0x80)) return 'image';
  if (starts(0x50, 0x4b, 0x03, 0x04) || starts(0x50, 0x4b, 0x05, 0x06)) return 'zip';
  return 'other';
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

// Each patch's fixed front against the image, then OVPFIX's read of the
// whole patch. With several patches, each one that passes is applied in
// memory, so that the next is held against the image the ones before it make;
// the first one that does not pass ends the list.
async function preview(ovp, message) {
  const { FS } = ovp;
  const several = message.patches.length > 1;
  FS.mkdir('/run');
  FS.mkdir('/run/in');
  files.mark('/run/in');
  // One patch needs only the image's front; several, the whole image.
  const imageBytes = await readWhole(several ? message.image : message.image.slice(0, 64), () => {});
  files.place('/run/in/image', imageBytes);
  const imageKind = kindOf(imageBytes);
  const steps = [];
  let stopped = false;
  for (const [i, patch] of message.patches.entries()) {
    if (stopped) {
      steps.push({ name: patch.name, waiting: true });
      continue;
    }
    const path = `/run/in/patch-${i}`;
    const bytes = await readWhole(patch, () => {});
    files.place(path, bytes);
    const front = JSON.parse(ovp.ccall('ovp_preview', 'string', ['string', 'string'], ['/run/in/image', path]));
    const step = { name: patch.name, kind: kindOf(bytes), imageSize: several ? FS.stat('/run/in/image').size : message.image.size,
                   ...front, whole: null };
    if (!front.verdict || front.waivable) {
      const check = quietly(() => ovp.ccall('ovp_check_patch', 'number', ['string'], [path]));
      step.whole = check.result === 0 ? true : check.lines.join('\n') || 'the patch could not be read';
    }
    steps.push(step);
    const passes = step.whole === true && (!front.verdict || message.force);
    if (!passes) stopped = true;
    else if (i + 1 < message.patches.length) {
      const args = ['OVPFIX', '-q', '-1', '/run/in/image', '-2', path];
      if (message.force) args.push('-f');
      const done = quietly(() => ovp.callMain(args));
      if (done.result !== 0) {
        step.whole = done.lines.join('\n');
        stopped = true;
      }
    }
    FS.unlink(path);
  }
  return { imageKind, steps };
}

// The entries of a zip file as its central directory states them, each
// refused, with words, when its size cannot be true or is more than the
// programs take, before anything is inflated.
const kLargest = 2 ** 31;
const kDeflateRatio = 1032;  // the most that deflate can grow data by
function zipEntries(zip, zipName) {
  const view = new DataView(zip.buffer, zip.byteOffset, zip.byteLength);
  let end = zip.length - 22;
  while (end >= 0 && view.getUint32(end, true) !== 0x06054b50) end--;
  if (end < 0) throw new Error(`${zipName} is not a zip file that can be read: its directory is missing`);
  const count = view.getUint16(end + 10, true);
  let at = view.getUint32(end + 16, true);
  const decoder = new TextDecoder();
  const entries = [];
  for (let i = 0; i < count; i++) {
    if (at + 46 > zip.length || view.getUint32(at, true) !== 0x02014b50)
      throw new Error(`${zipName} is damaged: its directory is cut`);
    const method = view.getUint16(at + 10, true);
    const packed = view.getUint32(at + 20, true);
    const size = view.getUint32(at + 24, true);
    const nameLength = view.getUint16(at + 28, true);
    const name = decoder.decode(zip.subarray(at + 46, at + 46 + nameLength));
    at += 46 + nameLength + view.getUint16(at + 30, true) + view.getUint16(at + 32, true);
    if (name.endsWith('/')) continue;
    if (size >= kLargest || packed >= kLargest) {
      throw new Error(`${zipName} was not opened: ${name} in it claims 2 GiB or more, more than an image can be`);
    }
    if (packed > zip.length || (method === 0 && size !== packed) || (method === 8 && size > packed * kDeflateRatio)) {
      throw new Error(`${zipName} was not opened: ${name} in it claims ${size.toLocaleString('en')} bytes, ` +
                      `more than its ${packed.toLocaleString('en')} bytes in the zip can hold`);
    }
    entries.push({ name, method, size });
  }
  return entries;
}

// The entries of a zip that are what the box takes: an image (its first
// bytes an image signature) or a patch (OVP10). Stored and deflated entries
// are read; others are passed over.
async function unzip(ovp, message) {
  const zip = await readWhole(message.file, () => {});
  const entries = zipEntries(zip, message.file.name).filter((entry) => entry.method === 0 || entry.method === 8);
  const names = new Set(entries.map((entry) => entry.name));
  let found;
  try {
    found = unzipSync(zip, { filter: (entry) => names.has(entry.name) });
  } catch (error) {
    throw new Error(`${message.file.name} is damaged: ${error.message}`);
  }
  const wanted = Object.entries(found).filter(([, bytes]) => kindOf(bytes) === message.want)
    .map(([name, bytes]) => ({ name, bytes }));
  return { entries: wanted, all: entries.map((entry) => entry.name) };
}

const handlers = { make, apply, preview, unzip };

async function handle(message) {
  const ovp = await ready;
  current = message.id;
  try {
    const result = await handlers[message.type](ovp, message);
    if (message.type === 'preview') {
      post({ id: message.id, type: 'done', preview: result });
    } else if (message.type === 'unzip') {
      post({ id: message.id, type: 'done', ...result }, [...new Set(result.entries.map((entry) => entry.bytes.buffer))]);
    } else {
      const file = result.file && { parts: result.file.parts, length: result.file.length };
      post({ id: message.id, type: 'done', status: result.status, runMs: result.runMs, file, failedAt: result.failedAt ?? null },
           result.file ? result.file.transfer : []);
    }
  } catch (error) {
    post({ id: message.id, type: 'failed', message: error.message || String(error) });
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
  () => post({ id: null, type: 'ready' }),
  (error) => post({ id: null, type: 'failed', message: `The programs could not be loaded: ${error}` }),
);
