// The page: two panels as tabs ("Apply a patch" first) that hand their files
// to the worker (client.js), show what the programs print as they print it,
// and offer the result as a download; every word from the catalogue of the
// page's language (i18n.js). What the page says about images and patches
// comes from the module (the format library), through the worker: no file
// of the page knows an offset, rule or message of the format.
import { language, languages, setFormats, start, translate, use } from './i18n.js';
import { setLayouts } from './panel.js';

// The service worker keeps the site for use with no network (sw.js).
if ('serviceWorker' in navigator && /^https?:$/.test(location.protocol)) {
  navigator.serviceWorker.register('sw.js').catch(() => {});
}

await start();
// The panels draw themselves in the language just loaded.
await Promise.all([import('./boxes.js'), import('./make.js'), import('./apply.js')]);

// The language picker: the page's language, remembered once chosen.
const picker = document.getElementById('language');
picker.value = language();
picker.addEventListener('change', () => {
  if (languages.includes(picker.value)) use(picker.value, { remember: true });
});

// The tabs: the one last used comes back on a later visit; arrows, Home and
// End move between them.
const kTabStored = 'ovp-tab';
const tabs = ['tab-apply', 'tab-make'].map((id) => document.getElementById(id));
function show(tab, { focus = false, remember = true } = {}) {
  for (const other of tabs) {
    const on = other === tab;
    other.setAttribute('aria-selected', String(on));
    other.tabIndex = on ? 0 : -1;
    document.getElementById(other.getAttribute('aria-controls')).hidden = !on;
  }
  if (focus) tab.focus();
  if (remember) {
    try {
      localStorage.setItem(kTabStored, tab.id);
    } catch {
      // Not kept: Apply comes first next time.
    }
  }
}
for (const [i, tab] of tabs.entries()) {
  tab.addEventListener('click', () => show(tab));
  tab.addEventListener('keydown', (event) => {
    const to = { ArrowRight: i + 1, ArrowLeft: i - 1, Home: 0, End: tabs.length - 1 }[event.key];
    if (to === undefined) return;
    event.preventDefault();
    show(tabs[(to + tabs.length) % tabs.length], { focus: true });
  });
}
let kept = null;
try {
  kept = localStorage.getItem(kTabStored);
} catch {
  // Nothing kept.
}
show(tabs.find((tab) => tab.id === kept) || tabs[0], { remember: false });
const { ready } = await import('./client.js');
// The texts that list the formats read, from the module's list, and the
// layouts' names as the module gives them.
const facts = await ready;
setFormats(facts.formats);
setLayouts(facts.layouts);
translate(document);
// After the handlers of the module's limits (registered above) have run.
await Promise.resolve();
document.body.dataset.ready = '1';
