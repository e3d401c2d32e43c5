// Times the page in headless Chromium beside the native programs, on the
// same image pairs: make and apply, medians of several runs, milliseconds.
// "worker" is the program's own run inside the page's worker (the files
// already read); "page" is from the click to the download being offered
// (reading the files included). Prints figures; never fails on a clock.
//   node web/tools/bench.mjs [--mib 64] [--runs 5] [--big 256] [--only PROFILE] [--native DIR]
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { chromium } from 'playwright-core';

import { serve } from './serve.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const option = (name, fallback) => {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 ? process.argv[at + 1] : fallback;
};
const mib = Number(option('mib', 64));
const runs = Number(option('runs', 5));
const big = Number(option('big', 256));
const only = option('only', '');
const native = option('native', path.join(root, 'build-web/native'));
const MiB = 1 << 20;

function randomImage(size, seed) {
  const bytes = new Uint8Array(size);
  // Noise from a 32-bit xorshift.
  let x = (Math.imul(seed, 2654435761) >>> 0) || 1;
  const words = new Uint32Array(bytes.buffer, 0, size >>> 2);
  for (let i = 0; i < words.length; i++) {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    words[i] = x;
  }
  bytes.set([0x80, 0x37, 0x12, 0x40], 0);
  return bytes;
}
function small(seed) {
  let x = seed >>> 0 || 1;
  return (n) => {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    return (x >>> 0) % n;
  };
}
const other = (b, below) => b ^ (1 + below(255));

const profiles = {
  identical: (o) => o,
  translation: (o) => {  // rewritten regions of 1 to 32 KiB, about 5 %
    const m = new Uint8Array(o);
    const below = small(11);
    for (let changed = 0; changed < o.length / 20;) {
      const len = 1024 + below(31 * 1024);
      const at = 64 + below(o.length - len - 64);
      for (let i = at; i < at + len; i++) m[i] = other(o[i], below);
      changed += len;
    }
    return m;
  },
  code: (o) => {  // runs of 1 to 16 differing bytes, gaps of 1 to 40
    const m = new Uint8Array(o);
    const below = small(12);
    for (let at = 64; at < o.length;) {
      const run = 1 + below(16);
      for (let i = at; i < at + run && i < o.length; i++) m[i] = other(o[i], below);
      at += run + 1 + below(40);
    }
    return m;
  },
  dense: (o) => {
    const m = new Uint8Array(o);
    for (let i = 4; i < m.length; i++) m[i] = ~m[i];
    return m;
  },
  alternating: (o) => {
    const m = new Uint8Array(o);
    for (let i = 4; i < m.length; i += 2) m[i] = ~m[i];
    return m;
  },
  grow: (o) => {  // 8 MiB of bytes that are not zero appended
    const m = new Uint8Array(o.length + 8 * MiB);
    m.set(o);
    const below = small(13);
    for (let i = o.length; i < m.length; i++) m[i] = 1 + below(255);
    return m;
  },
  shrink: (o) => o.slice(0, o.length / 2),
};

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};
const ms = (value) => (value >= 100 ? value.toFixed(0) : value.toFixed(1));

function timeNative(program, args, before) {
  const times = [];
  let run;
  for (let i = 0; i < runs; i++) {
    before?.();
    const start = process.hrtime.bigint();
    run = spawnSync(path.join(native, program), args);
    times.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  return { ms: median(times), status: run.status };
}

async function timePage(page, panel, files, extra) {
  const worker = [];
  const total = [];
  let status;
  for (let i = 0; i < runs; i++) {
    for (const [id, file] of files) await page.setInputFiles(`#${id}`, file);
    await extra?.();
    await page.click(`#${panel}-run`);
    await page.waitForSelector(`#${panel}-log[data-status]`, { timeout: 300000 });
    status = Number(await page.getAttribute(`#${panel}-log`, 'data-status'));
    worker.push(Number(await page.getAttribute(`#${panel}-log`, 'data-run-ms')));
    total.push(Number(await page.getAttribute(`#${panel}-log`, 'data-total-ms')));
  }
  return { worker: median(worker), total: median(total), status };
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'ovp-bench-web-'));
const server = await serve(path.join(root, 'build-web/site'), 0);
const args = ['--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'];
if (process.getuid?.() === 0) args.push('--no-sandbox');
const browser = await chromium.launch({ executablePath: process.env.OVP_CHROMIUM || '/usr/bin/chromium', args });
const page = await browser.newPage();
await page.goto(`http://127.0.0.1:${server.address().port}/`);
await page.waitForSelector('body[data-ready]');

async function measure(name, original, modified) {
  const a = path.join(work, 'original.z64');
  const b = path.join(work, 'modified.z64');
  const patch = path.join(work, 'patch.ovp');
  const image = path.join(work, 'image.z64');
  fs.writeFileSync(a, original);
  fs.writeFileSync(b, modified);
  const make = timeNative('OVPMAKE', ['-q', '-1', a, '-2', b, '-o', patch, '-d', 'bench']);
  const fix = timeNative('OVPFIX', ['-q', '-1', image, '-2', patch], () => fs.copyFileSync(a, image));
  const patchSize = fs.statSync(patch).size;
  const webMake = await timePage(page, 'make', [['make-original', a], ['make-modified', b]],
                                 () => page.fill('#make-description', 'bench'));
  const webFix = await timePage(page, 'apply', [['apply-image', a], ['apply-patch', patch]]);
  const sane = make.status === 0 && fix.status === 0 && webMake.status === 0 && webFix.status === 0;
  console.log(`| ${name}${sane ? '' : ' (A RUN FAILED)'} | ${ms(make.ms)} | ${ms(webMake.worker)} | ` +
              `${(webMake.worker / make.ms).toFixed(2)} | ${ms(webMake.total)} | ${ms(fix.ms)} | ${ms(webFix.worker)} | ` +
              `${(webFix.worker / fix.ms).toFixed(2)} | ${ms(webFix.total)} | ${(patchSize / 1e6).toFixed(1)} MB |`);
}

console.log(`OVPMAKE and OVPFIX natively and in Chromium's worker, ${mib} MiB images, medians of ${runs} runs, ms`);
console.log('(worker: the program\'s run in the page, files already read; page: click to download, reading included)\n');
console.log('| profile | make native | make worker | worker / native | make page | fix native | fix worker | worker / native | fix page | patch |');
console.log('|---|---|---|---|---|---|---|---|---|---|');
const original = randomImage(mib * MiB, 1);
for (const [name, make] of Object.entries(profiles)) {
  if (!only || only === name) await measure(name, original, make(original));
}
if (big > 0 && (!only || only === 'translation')) {
  const large = randomImage(big * MiB, 2);
  await measure(`translation, ${big} MiB`, large, profiles.translation(large));
}

await browser.close();
server.close();
fs.rmSync(work, { recursive: true, force: true });
