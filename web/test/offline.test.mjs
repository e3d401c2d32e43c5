// The page as an installed web app: the service worker keeps the site on
// first load; with the server gone and the browser offline, a reload still
// serves the page, and both programs make and apply a patch; a new version
// of the site replaces the cache.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { serve } from '../tools/serve.mjs';
import { harness, launchChromium, MiB, site } from './harness.mjs';
import { makeImage, modify } from './images.mjs';

const h = harness();
let browser;
let server;
let port;
// Every file of the site, with its path inside it.
const files = fs.readdirSync(site, { recursive: true }).filter((name) => fs.statSync(path.join(site, name)).isFile());

before(async () => {
  browser = await launchChromium();
  server = await serve(site, 0);
  port = server.address().port;
});
after(async () => {
  await browser?.close();
  server?.closeAllConnections();
  server?.close();
});

// Stops the server and every connection it holds.
function stop() {
  return new Promise((resolve) => {
    server.close(resolve);
    server.closeAllConnections();
  });
}

// The page, once its service worker controls it and has kept the site.
async function installed(context) {
  const page = await context.newPage();
  await page.goto(`http://127.0.0.1:${port}/`);
  await page.waitForSelector('body[data-ready]');
  await page.evaluate(async () => {
    await navigator.serviceWorker.ready;
    if (!navigator.serviceWorker.controller) {
      await new Promise((resolve) => navigator.serviceWorker.addEventListener('controllerchange', resolve, { once: true }));
    }
  });
  return page;
}

const cached = (page) => page.evaluate(async () => {
  const names = await caches.keys();
  const found = {};
  for (const name of names) found[name] = (await (await caches.open(name)).keys()).map((r) => new URL(r.url).pathname);
  return found;
});

describe('offline', { timeout: 120000 }, () => {
  test('the manifest names the icons, and each is served', async () => {
    const manifest = JSON.parse(fs.readFileSync(path.join(site, 'manifest.webmanifest'), 'utf8'));
    assert.equal(manifest.start_url, './');
    assert.equal(manifest.display, 'standalone');
    for (const icon of manifest.icons) assert.ok(files.includes(icon.src), icon.src);
    const png = fs.readFileSync(path.join(site, 'icon-512.png'));
    assert.equal(png.readUInt32BE(16), 512);
    assert.equal(png.readUInt32BE(20), 512);
  });

  test('with the network gone, a reload serves the page and both programs work', async () => {
    const context = await browser.newContext({ acceptDownloads: true });
    const page = await installed(context);
    const kept = await cached(page);
    assert.equal(Object.keys(kept).length, 1);
    const paths = Object.values(kept)[0];
    for (const file of files) if (file !== 'sw.js') assert.ok(paths.includes(`/${file}`), `${file} in ${paths}`);

    await stop();
    await context.setOffline(true);
    await page.reload();
    await page.waitForSelector('body[data-ready]');
    const image = makeImage(MiB, 61);
    const modified = modify(image);
    const made = await h.makeBoth(page, h.file('off.z64', image), h.file('off-fr.z64', modified), 'Offline');
    assert.equal(made.status, 0);
    const applied = await h.applyBoth(page, h.file('off.z64', image), h.file('off-fr.ovp', made.file.bytes));
    assert.ok(Buffer.compare(applied.file.bytes, Buffer.from(modified)) === 0);
    assert.deepEqual(page.errors ?? [], []);

    // A new version of the site on the same address: its cache replaces the old one.
    const next = fs.mkdtempSync(path.join(h.work, 'next-'));
    for (const file of files) {
      fs.mkdirSync(path.dirname(path.join(next, file)), { recursive: true });
      fs.copyFileSync(path.join(site, file), path.join(next, file));
    }
    const sw = fs.readFileSync(path.join(next, 'sw.js'), 'utf8');
    fs.writeFileSync(path.join(next, 'sw.js'), sw.replace(/const version = '[^']*'/, "const version = 'next'"));
    server = await serve(next, port);
    await context.setOffline(false);
    await page.evaluate(async () => {
      const registration = await navigator.serviceWorker.getRegistration();
      await registration.update();
      await new Promise((resolve) => {
        const check = () => (registration.active?.scriptURL && !registration.installing && !registration.waiting
          ? caches.keys().then((names) => (names.length === 1 && names[0] === 'ovp-site-next' ? resolve() : setTimeout(check, 50)))
          : setTimeout(check, 50));
        check();
      });
    });
    assert.deepEqual(Object.keys(await cached(page)), ['ovp-site-next']);
    await context.close();
  });
});
