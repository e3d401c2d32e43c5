// The page's worker: one WebAssembly module holding OVPMAKE and OVPFIX, run
// one at a time on files kept in the module's in-memory file system.
//
// Messages in: {id, type: 'make', original, modified, description}
//              {id, type: 'apply', image, patch, force}
//              {id, type: 'preview', image, patch}
// Messages out, with the same id: {type: 'line', line} for every line the
// program prints, {type: 'progress', phase, fraction}, and at the end
// {type: 'done', status, file: {parts, length} or null, runMs} or
// {type: 'done', preview}, or
// {type: 'failed', message} when the page itself could not do its part.
import { installChunkedFiles } from './chunked.js';
import createOvp from './ovp.js';

let current = null;  // the id whose run prints now
const post = (message, transfer) => self.postMessage(message, transfer || []);

// Reads of the watched file report how far the run has got.
let watched = null;
let lastReport = 0;
function reading(node, end) {
  if (!watched || node !== watched.node) return;
  const now = performance.now();
  if (now - lastReport < 40) return;
  lastReport = now;
  post({ id: current, type: 'progress', phase: 'run', fraction: end / watched.size });
}

let files = null;  // the chunked files of /run/in and /run/out
function load() {
  return createOvp({
    print: (line) => post({ id: current, type: 'line', line }),
    printErr: (line) => post({ id: current, type: 'line', line }),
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

function run(ovp, args, watch) {
  watched = watch ? { node: ovp.FS.lookupPath(watch).node, size: ovp.FS.stat(watch).size || 1 } : null;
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

async function apply(ovp, message) {
  const [image, patch] = await stage(ovp, [
    { role: 'image', file: message.image },
    { role: 'patch', file: message.patch },
  ]);
  const args = ['OVPFIX', '-1', image, '-2', patch];
  if (message.force) args.push('-f');
  const { status, runMs } = run(ovp, args, patch);
  const file = status === 0 ? files.take(`/run/in/${image}`) : null;
  return { status, runMs, file };
}

async function preview(ovp, message) {
  const { FS } = ovp;
  const [patch, image] = await Promise.all([
    message.patch.slice(0, 78).arrayBuffer(),
    message.image.slice(0, 64).arrayBuffer(),
  ]);
  FS.mkdir('/run');
  FS.writeFile('/run/patch', new Uint8Array(patch));
  FS.writeFile('/run/image', new Uint8Array(image));
  return JSON.parse(ovp.ccall('ovp_preview', 'string', ['string', 'string'], ['/run/image', '/run/patch']));
}

const handlers = { make, apply, preview };

async function handle(message) {
  const ovp = await ready;
  current = message.id;
  try {
    const result = await handlers[message.type](ovp, message);
    if (message.type === 'preview') {
      post({ id: message.id, type: 'done', preview: result });
    } else {
      const file = result.file && { parts: result.file.parts, length: result.file.length };
      post({ id: message.id, type: 'done', status: result.status, runMs: result.runMs, file },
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
