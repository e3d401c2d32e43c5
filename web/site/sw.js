// The page's service worker: on first load it keeps every file of the site
// in a cache named after the site's version, and from then on serves them
// from there, so that the page and both programs work with no network. A new
// version (scripts/web.sh stamps it from the files' contents) fills a cache
// of its own, takes over, and deletes the one before.
const version = '@VERSION@';
const cacheName = `ovp-site-${version}`;
// Every file of the site (scripts/web.sh lists them), and the page's own address.
const files = ['./', ...'@FILES@'.split(' ')];

self.addEventListener('install', (event) => {
  event.waitUntil((async () => {
    const cache = await caches.open(cacheName);
    await cache.addAll(files.map((file) => new Request(file, { cache: 'reload' })));
    await self.skipWaiting();
  })());
});

self.addEventListener('activate', (event) => {
  event.waitUntil((async () => {
    for (const name of await caches.keys()) if (name.startsWith('ovp-site-') && name !== cacheName) await caches.delete(name);
    await self.clients.claim();
  })());
});

self.addEventListener('fetch', (event) => {
  const { request } = event;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  event.respondWith((async () => {
    const cache = await caches.open(cacheName);
    return (await cache.match(request, { ignoreSearch: true })) || fetch(request);
  })());
});
