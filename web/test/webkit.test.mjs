// The page's round trip in WebKit: Debian's MiniBrowser, driven by
// WebKitWebDriver under xvfb-run.
import { engineSuite } from './engines.mjs';
import { startWebKit } from './webdriver.mjs';

engineSuite('WebKit', startWebKit);
