// The page's round trip in Firefox (Debian's firefox-esr, or OVP_FIREFOX),
// driven through WebDriver BiDi by puppeteer-core.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import puppeteer from 'puppeteer-core';

import { engineSuite } from './engines.mjs';

// Downloads go to a folder of their own, without a question, so that the
// test sees the name Firefox itself gives the file.
async function startFirefox() {
  const downloads = fs.mkdtempSync(path.join(os.tmpdir(), 'ovp-firefox-downloads-'));
  const browser = await puppeteer.launch({
    browser: 'firefox', protocol: 'webDriverBiDi', headless: true,
    executablePath: process.env.OVP_FIREFOX || '/usr/bin/firefox-esr',
    extraPrefsFirefox: {
      'browser.download.dir': downloads,
      'browser.download.folderList': 2,
      'browser.download.useDownloadDir': true,
      'browser.download.always_ask_before_handling_new_types': false,
      'browser.helperApps.neverAsk.saveToDisk': 'application/octet-stream',
    },
  });
  const page = await browser.newPage();
  const run = (body, ...args) => page.evaluate(`(async (...args) => { ${body} })(...${JSON.stringify(args)})`);
  return {
    name: 'Firefox',
    goto: (url) => page.goto(url),
    run,
    // Clicks the download link; the file Firefox saved, by the name it gave it.
    async save(id) {
      for (const name of fs.readdirSync(downloads)) fs.rmSync(path.join(downloads, name));
      await run(`document.getElementById(args[0]).click();`, id);
      for (let i = 0; i < 200; i++) {
        const names = fs.readdirSync(downloads);
        if (names.length === 1 && !names[0].endsWith('.part')) {
          const bytes = fs.readFileSync(path.join(downloads, names[0]));
          if (bytes.length > 0 || i > 20) return { name: names[0], bytes };
        }
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
      throw new Error(`no download in ${downloads}: ${fs.readdirSync(downloads)}`);
    },
    async close() {
      await browser.close();
      fs.rmSync(downloads, { recursive: true, force: true });
    },
  };
}

engineSuite('Firefox', startFirefox);
