// The page's readers against the native ones, on a 64 MiB pair: each format's
// patch applied by the module in node (ovp_apply in place, as the page runs
// it: the files read from its in-memory file system and the target written
// back there) and by the library natively (ovp_seam_tool time-apply: read
// and apply on files already in memory), and the BPS patch made by each. It prints medians and the module's peak memory:
// its WebAssembly memory after the run (it only grows) with the files it
// holds, against the size of the two inputs. Figures only: it fails on no
// clock.
//
//   node web/tools/formats-bench.mjs [--runs N]   (after scripts/web.sh; needs
//   build/ovp_seam_tool, OVP_NATIVE_DIR, and xdelta3)
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { makeImage } from '../test/images.mjs';
import { loadModule } from '../test/module.mjs';
import { ips, ups } from '../test/writers.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const native = path.resolve(process.env.OVP_NATIVE_DIR || path.join(root, 'build'));
const tool = path.join(native, 'ovp_seam_tool');
const runsAt = process.argv.indexOf('--runs');
const runs = runsAt > 0 ? Math.max(1, Number(process.argv[runsAt + 1])) : 3;
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'ovp-formats-bench-'));
const MiB = 1 << 20;

const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];
function run(command, args) {
  const r = spawnSync(command, args, { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`${command} ${args.join(' ')}: ${r.stderr || r.stdout}`);
}
function timed(body) {
  const start = process.hrtime.bigint();
  body();
  return Number(process.hrtime.bigint() - start) / 1e6;
}

// The pair: noise behind a signature, 4000 scattered edits of 1 to 32 bytes
// and a rewritten 1 MiB region, the same size.
function pair(size) {
  const source = makeImage(size, 64);
  const target = new Uint8Array(source);
  let x = 777;
  for (let i = 0; i < 4000; i++) {
    x = (Math.imul(x, 1103515245) + 12345) >>> 0;
    const at = 0x1000 + (x % (size - 0x2000));
    for (let k = 0; k <= x >>> 27; k++) target[at + k] ^= 0x5a;
  }
  for (let i = 20 * MiB; i < 21 * MiB && i < size; i++) target[i] = 32 + (i % 90);
  return { source, target };
}

const file = (name, bytes) => {
  const at = path.join(work, name);
  fs.writeFileSync(at, bytes);
  return at;
};

const big = pair(64 * MiB);
const small = { source: big.source.subarray(0, 16 * MiB), target: big.target.subarray(0, 16 * MiB) };
const source = file('source', big.source);
const target = file('target', big.target);
const source16 = file('source16', small.source);
run(tool, ['make-bps', source, target, '', path.join(work, 'p.bps')]);
const xdelta = (mode) => {
  run('xdelta3', ['-e', '-f', '-S', mode, '-s', source, target, path.join(work, `p.${mode}.vcdiff`)]);
  return fs.readFileSync(path.join(work, `p.${mode}.vcdiff`));
};
const rows = [
  { name: 'BPS', patch: fs.readFileSync(path.join(work, 'p.bps')), image: big.source, imagePath: source },
  { name: 'UPS', patch: ups(big.source, big.target), image: big.source, imagePath: source },
  { name: 'IPS32', patch: ips(big.source, big.target, { wide: true }), image: big.source, imagePath: source },
  { name: 'IPS (16 MiB)', patch: ips(small.source, small.target), image: small.source, imagePath: source16 },
  ...['none', 'lzma', 'djw', 'fgk'].map((mode) => ({ name: `VCDIFF -S ${mode}`, patch: xdelta(mode), image: big.source,
                                                     imagePath: source })),
];

console.log(`Medians of ${runs} runs, ms (made: both as processes for native, the export for the page). Peak: the module's memory and its files, MiB, and per byte of the inputs.`);
console.log('| patch | patch bytes | page ms | native ms | page / native | page peak MiB | per input byte |');
console.log('|---|---|---|---|---|---|---|');
for (const row of rows) {
  const patchPath = file('patch', row.patch);
  const r = spawnSync(tool, ['time-apply', row.imagePath, patchPath, String(runs)], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`${row.name}: ${r.stdout}${r.stderr}`);
  const nativeMs = Number(r.stdout);
  // A fresh module per run: its memory after the run is the run's peak.
  const pageMs = [];
  let m;
  for (let i = 0; i < runs; i++) {
    m = await loadModule();
    m.put('/image', row.image);
    m.put('/patch', row.patch);
    pageMs.push(timed(() => {
      const done = m.call('ovp_apply', '/image', '/patch', '/image');
      if (!done.ok) throw new Error(`${row.name}: ${JSON.stringify(done)}`);
    }));
  }
  const inputs = row.image.length + row.patch.length;
  // The module's memory, the patch and the image's file (now the target).
  const peak = m.ovp.HEAPU8.buffer.byteLength + row.patch.length + m.get('/image').length;
  console.log(`| ${row.name} | ${row.patch.length} | ${median(pageMs).toFixed(0)} | ${nativeMs.toFixed(0)} | ` +
              `${(median(pageMs) / nativeMs).toFixed(2)} | ${(peak / MiB).toFixed(0)} | ${(peak / inputs).toFixed(2)} |`);
}

// The BPS patch made of the pair: the module's export (the writer, then the
// patch read back and applied through the seam) against the native writer.
{
  const nativeMs = [];
  for (let r = 0; r < runs; r++) nativeMs.push(timed(() => run(tool, ['make-bps', source, target, '', path.join(work, 'made.bps')])));
  const pageMs = [];
  let size = 0;
  let m;
  for (let r = 0; r < runs; r++) {
    m = await loadModule();
    m.put('/source', big.source);
    m.put('/target', big.target);
    pageMs.push(timed(() => {
      const done = m.call('ovp_make_bps', '/source', '/target', '', '/made.bps');
      if (!done.ok) throw new Error(`make: ${JSON.stringify(done)}`);
      size = done.size;
    }));
  }
  const inputs = 2 * big.source.length;
  const peak = m.ovp.HEAPU8.buffer.byteLength + inputs + size;
  console.log(`| BPS made (and checked) | ${size} | ${median(pageMs).toFixed(0)} | ${median(nativeMs).toFixed(0)} | ` +
              `${(median(pageMs) / median(nativeMs)).toFixed(2)} | ${(peak / MiB).toFixed(0)} | ${(peak / inputs).toFixed(2)} |`);
}
fs.rmSync(work, { recursive: true, force: true });
