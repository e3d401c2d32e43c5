// The page's peak memory in headless Chromium for a make and for an apply,
// each in a browser of its own, from the browser's own figures: the heaps of
// the page and of its worker (Runtime.getHeapUsage over the DevTools
// protocol: JavaScript objects, and the ArrayBuffers behind them, where the
// programs' memory and files live), sampled every 20 ms, and the renderer
// process's resident peak (its VmHWM), with what they held before the files
// were chosen. Prints figures; never fails on them. With --formats, the
// scattered pair is also made into a BPS patch by the page, and its BPS
// patch (the native writer's) and its xdelta patch (xdelta3 -e, LZMA) are
// applied by the page. With --compare DIR (another build's site folder, say
// of the commit before), every run is made on both sites, one after the
// other, and each row is printed for both.
//   node web/tools/memory.mjs [--mib 64] [--native DIR] [--formats] [--compare DIR]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

import puppeteer from 'puppeteer-core';

import { serve } from './serve.mjs';
import { makeImage, modify } from '../test/images.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const option = (name, fallback) => {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 ? process.argv[at + 1] : fallback;
};
const mib = Number(option('mib', 64));
const native = option('native', path.join(root, 'build'));
const MiB = 1 << 20;

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'ovp-memory-'));
const original = path.join(work, 'game.z64');
const image = makeImage(mib * MiB, 81);
fs.writeFileSync(original, image);
// Two pairs: a few scattered changes (a small patch), and every byte changed
// (a patch as large as the image).
const pairs = [
  ['scattered', modify(image, { grow: 0, every: 4099 })],
  ['dense', image.map((b, i) => (i < 64 ? b : ~b))],
].map(([name, bytes]) => {
  const modified = path.join(work, `${name}.z64`);
  const patch = path.join(work, `${name}.ovp`);
  fs.writeFileSync(modified, bytes);
  spawnSync(path.join(native, 'OVPMAKE'), ['-q', '-1', original, '-2', modified, '-o', patch]);
  return { name, modified, patch };
});

const sites = [['this build', await serve(path.join(root, 'build-web/site'), 0)]];
if (option('compare', null)) sites.unshift(['compared', await serve(path.resolve(option('compare')), 0)]);
const args = ['--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'];
if (process.getuid?.() === 0) args.push('--no-sandbox');

const status = (pid, field) => {
  const line = fs.readFileSync(`/proc/${pid}/status`, 'utf8').split('\n').find((l) => l.startsWith(`${field}:`));
  return Number(line.split(/\s+/)[1]) * 1024;
};

// The renderer process that runs the page: of the browser's renderers, the
// one that holds the most.
async function rendererOf(browser) {
  const session = await browser.target().createCDPSession();
  const { processInfo } = await session.send('SystemInfo.getProcessInfo');
  const renderers = processInfo.filter((p) => p.type === 'renderer').map((p) => p.id);
  return renderers.sort((a, b) => status(b, 'VmRSS') - status(a, 'VmRSS'))[0];
}

// One run in a fresh browser on `server`'s site: the peaks, in bytes, above
// what the loaded page held.
async function peakOn(server, panel, files, format = 'ovp') {
  const browser = await puppeteer.launch({ executablePath: process.env.OVP_CHROMIUM || '/usr/bin/chromium', args, headless: true });
  const page = await browser.newPage();
  const workerCreated = new Promise((resolve) => page.on('workercreated', resolve));
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  await page.waitForSelector('body[data-ready]');
  const worker = await workerCreated;
  const pageSession = await page.createCDPSession();
  const sum = (u) => u.usedSize + (u.backingStorageSize || 0) + (u.embedderHeapUsedSize || 0);
  const heaps = async () => sum(await pageSession.send('Runtime.getHeapUsage')) +
                            sum(await worker.client.send('Runtime.getHeapUsage'));
  const renderer = await rendererOf(browser);
  const base = { heap: await heaps(), rss: status(renderer, 'VmRSS') };
  let top = base.heap;
  let sampling = true;
  const sampler = (async () => {
    while (sampling) {
      top = Math.max(top, await heaps());
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
  })();
  if (panel === 'make') {
    await page.click('#tab-make');
    await page.select('#make-format', format);
  }
  for (const [id, file] of files) await (await page.$(`#${id}`)).uploadFile(file);
  if (panel === 'apply') await page.waitForSelector('#apply-verdict[data-state]', { timeout: 120000 });
  await page.waitForSelector(`#${panel}-run:not([disabled])`);
  await page.click(`#${panel}-run`);
  await page.waitForSelector(`#${panel}-download`, { timeout: 300000 });
  sampling = false;
  await sampler;
  top = Math.max(top, await heaps());
  const hwm = status(renderer, 'VmHWM');
  await browser.close();
  return { heap: top - base.heap, heapTotal: top, rss: hwm - base.rss, rssTotal: hwm };
}

// The run on every site: [site's name, peaks].
async function peak(panel, files, format = 'ovp') {
  const found = [];
  for (const [name, server] of sites) found.push([name, await peakOn(server, panel, files, format)]);
  return found;
}

const m = (bytes) => (bytes / MiB).toFixed(0);
const row = (pair, run, files, found) => {
  for (const [site, r] of found) {
    const label = sites.length > 1 ? `${run} (${site})` : run;
    console.log(`| ${pair} | ${label} | ${m(files)} | ${m(r.heap)} | ${(r.heap / files).toFixed(2)} | ${m(r.rss)} | ` +
                `${(r.rss / files).toFixed(2)} | ${m(r.rssTotal)} |`);
  }
};
const size = (file) => fs.statSync(file).size;
console.log(`The page's peak memory in Chromium, ${mib} MiB images, MiB`);
console.log('(heaps: page and worker, objects and their ArrayBuffers, sampled; renderer: resident peak of its process)\n');
console.log('| pair | run | files | heaps, peak above the loaded page | per file byte | renderer peak above the loaded page | per file byte | renderer peak |');
console.log('|---|---|---|---|---|---|---|---|');
for (const pair of pairs) {
  const runs = [
    ['make', await peak('make', [['make-original', original], ['make-modified', pair.modified]]), size(original) + size(pair.modified)],
    ['apply', await peak('apply', [['apply-image', original], ['apply-patch', pair.patch]]), size(original) + size(pair.patch)],
  ];
  for (const [name, found, files] of runs) row(`${pair.name} (patch ${(size(pair.patch) / MiB).toFixed(1)} MiB)`, name, files, found);
}
if (process.argv.includes('--formats')) {
  const [scattered] = pairs;
  const bps = path.join(work, 'scattered.bps');
  const xdelta = path.join(work, 'scattered.xdelta');
  spawnSync(path.join(native, 'ovp_seam_tool'), ['make-bps', original, scattered.modified, '', bps]);
  spawnSync('xdelta3', ['-e', '-f', '-S', 'lzma', '-s', original, scattered.modified, xdelta]);
  const runs = [
    ['make, BPS', await peak('make', [['make-original', original], ['make-modified', scattered.modified]], 'bps'),
     size(original) + size(scattered.modified), bps],
    ['apply, BPS', await peak('apply', [['apply-image', original], ['apply-patch', bps]]), size(original) + size(bps), bps],
    ['apply, xdelta (LZMA)', await peak('apply', [['apply-image', original], ['apply-patch', xdelta]]),
     size(original) + size(xdelta), xdelta],
  ];
  for (const [name, found, files, patch] of runs) row(`scattered (patch ${(size(patch) / MiB).toFixed(1)} MiB)`, name, files, found);
}
for (const [, server] of sites) server.close();
fs.rmSync(work, { recursive: true, force: true });
