// The page's round trip in Firefox (Debian's firefox-esr, or OVP_FIREFOX),
// driven through WebDriver BiDi by puppeteer-core.
import puppeteer from 'puppeteer-core';

import { engineSuite } from './engines.mjs';

async function startFirefox() {
  const browser = await puppeteer.launch({
    browser: 'firefox', protocol: 'webDriverBiDi', headless: true,
    executablePath: process.env.OVP_FIREFOX || '/usr/bin/firefox-esr',
  });
  const page = await browser.newPage();
  return {
    name: 'Firefox',
    goto: (url) => page.goto(url),
    run: (body, ...args) => page.evaluate(`(async (...args) => { ${body} })(...${JSON.stringify(args)})`),
    close: () => browser.close(),
  };
}

engineSuite('Firefox', startFirefox);
