// The page: two panels that hand their files to the worker (client.js), show
// what the programs print as they print it, and offer the result as a
// download. What the page says about images and patches comes from the
// module (the format library), through the worker: no file of the page knows
// an offset, rule or message of the format.
import './boxes.js';
import './make.js';
import './apply.js';

// The service worker keeps the site for use with no network (sw.js).
if ('serviceWorker' in navigator && /^https?:$/.test(location.protocol)) {
  navigator.serviceWorker.register('sw.js').catch(() => {});
}
