// What the page's tests in Chromium share: the site served on 127.0.0.1, the
// browser with every request noted (and any that would leave the origin
// stopped), files in a work folder, the native programs run on the same files,
// and the page driven through its own boxes and buttons.
//
// Needs the site built (scripts/web.sh) and the native programs (build/, or
// OVP_NATIVE_DIR). OVP_CHROMIUM names the browser (/usr/bin/chromium).
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before } from 'node:test';
import { fileURLToPath } from 'node:url';

import { chromium } from 'playwright-core';

import { serve } from '../tools/serve.mjs';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const site = path.join(root, 'build-web/site');
export const native = path.resolve(process.env.OVP_NATIVE_DIR || path.join(root, 'build'));
export const MiB = 1 << 20;

export function chromiumArgs() {
  const args = ['--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return args;
}

export function launchChromium() {
  return chromium.launch({ executablePath: process.env.OVP_CHROMIUM || '/usr/bin/chromium', args: chromiumArgs() });
}

// Registers the suite's before and after hooks; the returned object is filled
// in once `before` has run.
// With `chromium: false`, only the server, the work folder and the native
// programs.
export function harness({ viewport = { width: 1280, height: 900 }, chromium: withChromium = true, serveRoot = site } = {}) {
  // The work folder is there at once, for fixtures made while tests are defined.
  const h = { requests: [], work: fs.mkdtempSync(path.join(os.tmpdir(), 'ovp-web-')) };
  before(async () => {
    for (const program of ['OVPMAKE', 'OVPFIX']) assert.ok(fs.existsSync(path.join(native, program)), `${program} in ${native}`);
    assert.ok(fs.existsSync(path.join(site, 'ovp.wasm')), `the site in ${site}`);
    h.server = await serve(typeof serveRoot === 'function' ? serveRoot(h) : serveRoot, 0);
    h.origin = `http://127.0.0.1:${h.server.address().port}`;
    if (!withChromium) return;
    h.browser = await launchChromium();
    h.context = await h.browser.newContext({ viewport, serviceWorkers: 'block', acceptDownloads: true });
    h.context.on('request', (request) => h.requests.push(request.url()));
    await h.context.route('**/*', (route) => {
      const url = route.request().url();
      if (new URL(url).origin === h.origin) return route.continue();
      return route.abort('blockedbyclient');
    });
  });
  after(async () => {
    await h.browser?.close();
    h.server?.close();
    if (h.work) fs.rmSync(h.work, { recursive: true, force: true });
  });

  // A file in the work folder holding `bytes`; its path.
  h.file = (name, bytes) => {
    const at = path.join(h.work, name);
    fs.mkdirSync(path.dirname(at), { recursive: true });
    fs.writeFileSync(at, bytes);
    return at;
  };

  // The native programs on the same files, named as the page names them (from
  // the folder they are in). The image is patched in a copy, by each patch in turn.
  h.nativeMake = (original, modified, description) => {
    const output = path.join(h.work, 'native.ovp');
    fs.rmSync(output, { force: true });
    const run = spawnSync(path.join(native, 'OVPMAKE'),
                          ['-1', path.basename(original), '-2', path.basename(modified), '-o', output, '-d', description],
                          { cwd: path.dirname(modified) });
    return { status: run.status, stdout: run.stdout.toString('utf8'), bytes: fs.existsSync(output) ? fs.readFileSync(output) : null };
  };
  h.nativeApply = (image, patches, force) => {
    const copy = path.join(h.work, 'native-image');
    fs.copyFileSync(image, copy);
    let stdout = '';
    let status = 0;
    for (const patch of [].concat(patches)) {
      const run = spawnSync(path.join(native, 'OVPFIX'), ['-1', copy, '-2', patch, ...(force ? ['-f'] : [])]);
      stdout += run.stdout.toString('utf8');
      status = run.status;
      if (status !== 0) break;
    }
    return { status, stdout, bytes: fs.readFileSync(copy) };
  };

  // A page as a first visit sees it (nothing remembered from the tests
  // before), or, with `fresh: false`, with what earlier pages kept.
  h.openPage = async (context = h.context, { fresh = true } = {}) => {
    const page = await context.newPage();
    if (fresh) await page.addInitScript(() => localStorage.clear());
    const errors = [];
    page.on('pageerror', (error) => errors.push(error.message));
    page.errors = errors;
    await page.goto(`${h.origin}/`);
    await page.waitForSelector('body[data-ready]');
    return page;
  };

  // The page's download as bytes, or null when it offers none.
  h.download = async (page, id) => {
    if ((await page.locator(`#${id}`).count()) === 0) return null;
    const [event] = await Promise.all([page.waitForEvent('download'), page.click(`#${id}`)]);
    const at = path.join(h.work, `download-${Date.now()}`);
    await event.saveAs(at);
    const bytes = fs.readFileSync(at);
    fs.rmSync(at);
    return { name: event.suggestedFilename(), bytes };
  };

  h.makeOnPage = async (page, original, modified, description) => {
    await page.click('#tab-make');
    await page.setInputFiles('#make-original', original);
    await page.setInputFiles('#make-modified', modified);
    await page.fill('#make-description', description);
    await page.click('#make-run');
    await page.waitForSelector('#make-log[data-status]', { state: 'attached', timeout: 120000 });
    return {
      status: Number(await page.getAttribute('#make-log', 'data-status')),
      log: await page.textContent('#make-log'),
      file: await h.download(page, 'make-download'),
    };
  };

  // Chooses the files of "Apply a patch" (the list emptied first: the patch
  // box adds to it) and waits for the preview.
  h.chooseApply = async (page, image, patches) => {
    await page.click('#tab-apply');
    await page.evaluate(() => {
      document.getElementById('apply-verdict').removeAttribute('data-state');
      document.getElementById('apply-verdict').removeAttribute('data-state');
    });
    await h.clearPatches(page);
    await page.setInputFiles('#apply-image', image);
    await page.setInputFiles('#apply-patch', patches);
    await page.waitForSelector('#apply-verdict[data-state]');
    return {
      text: `${await page.textContent('#apply-info')}\n${await page.textContent('#apply-details')}`,
      verdict: await page.textContent('#apply-verdict'),
      state: await page.getAttribute('#apply-verdict', 'data-state'),
      forceShown: await page.isVisible('#apply-force'),
      runnable: await page.isEnabled('#apply-run'),
    };
  };

  // Takes every patch off the list by the page's own buttons.
  h.clearPatches = async (page) => {
    while ((await page.locator('#apply-list li button.remove').count()) > 0) {
      await page.locator('#apply-list li button.remove').first().click();
    }
  };

  // An apply on the page: the preview, and the run when the page offers it
  // (`refused` when its button stays disabled).
  h.applyOnPage = async (page, image, patches, force = false) => {
    const preview = await h.chooseApply(page, image, patches);
    if (force) await page.check('#apply-force');
    if (force && [].concat(patches).length > 1) await page.waitForSelector('#apply-verdict[data-state]');
    if (!(await page.isEnabled('#apply-run'))) return { preview, refused: true, file: null };
    await page.click('#apply-run');
    await page.waitForSelector('#apply-log[data-status]', { state: 'attached', timeout: 120000 });
    return {
      preview,
      status: Number(await page.getAttribute('#apply-log', 'data-status')),
      log: await page.textContent('#apply-log'),
      result: await page.textContent('#apply-result'),
      file: await h.download(page, 'apply-download'),
    };
  };

  // A make on the page and natively: the same lines, status and patch bytes.
  h.makeBoth = async (page, original, modified, description) => {
    const web = await h.makeOnPage(page, original, modified, description);
    const want = h.nativeMake(original, modified, description);
    assert.equal(web.log, want.stdout);
    assert.equal(web.status, want.status);
    if (want.status === 0 && want.bytes) {
      assert.ok(web.file, 'a patch to download');
      assert.ok(Buffer.compare(web.file.bytes, want.bytes) === 0, 'the patch is byte-identical to OVPMAKE\'s');
    } else {
      assert.equal(web.file, null, 'no patch to download');
    }
    return web;
  };

  // An apply on the page and natively: the same status, the same lines (for
  // one patch), and the patched image offered exactly when the run succeeded,
  // holding the same bytes, under "<stem> (patched).<ext>".
  // A run that the page refuses before it starts is one that OVPFIX stops.
  h.applyBoth = async (page, image, patches, force = false) => {
    const web = await h.applyOnPage(page, image, patches, force);
    const want = h.nativeApply(image, patches, force);
    if (web.refused) {
      assert.notEqual(want.status, 0, 'the page refuses a run that OVPFIX finishes');
      return { ...web, status: want.status, nativeLog: want.stdout };
    }
    if (!Array.isArray(patches)) assert.equal(web.log, want.stdout);
    assert.equal(web.status, want.status);
    if (want.status === 0) {
      assert.ok(web.file, 'a patched image to download');
      assert.equal(web.file.name, path.basename(image).replace(/(\.[^.]*)?$/, (ext) => ` (patched)${ext}`));
      assert.ok(Buffer.compare(web.file.bytes, want.bytes) === 0, 'the patched image is OVPFIX\'s');
    } else {
      assert.equal(web.file, null, 'no image to download');
    }
    return web;
  };
  return h;
}
