// A static file server for the page, on 127.0.0.1 only, with the page's
// Content-Security-Policy also sent as a header (it then covers the worker
// too). No dependencies.
//   node web/tools/serve.mjs SITE_FOLDER [PORT]     (PORT 0: any free port)
import { createReadStream, promises as fs } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.wasm': 'application/wasm',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.json': 'application/json',
  '.webmanifest': 'application/manifest+json',
  '.txt': 'text/plain; charset=utf-8',
};

export const policy = "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self'; " +
  "img-src 'self' data:; object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// Starts serving `root`; resolves to the server once it listens.
export function serve(root, port = 8000) {
  const base = path.resolve(root);
  const server = http.createServer(async (request, response) => {
    const send = (status, text) => {
      response.writeHead(status, { 'Content-Type': 'text/plain; charset=utf-8' });
      response.end(text);
    };
    if (request.method !== 'GET' && request.method !== 'HEAD') return send(405, 'Method not allowed\n');
    let name;
    try {
      name = decodeURIComponent(new URL(request.url, 'http://localhost').pathname);
    } catch {
      return send(400, 'Bad request\n');
    }
    if (name.endsWith('/')) name += 'index.html';
    const file = path.join(base, name);
    if (file !== base && !file.startsWith(base + path.sep)) return send(404, 'Not found\n');
    let stat;
    try {
      stat = await fs.stat(file);
    } catch {
      return send(404, 'Not found\n');
    }
    if (!stat.isFile()) return send(404, 'Not found\n');
    response.writeHead(200, {
      'Content-Type': types[path.extname(file)] || 'application/octet-stream',
      'Content-Length': stat.size,
      'Content-Security-Policy': policy,
      'X-Content-Type-Options': 'nosniff',
      'Referrer-Policy': 'no-referrer',
      'Cache-Control': 'no-cache',
    });
    if (request.method === 'HEAD') return response.end();
    createReadStream(file).pipe(response);
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => resolve(server));
  });
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const [root, port = '8000'] = process.argv.slice(2);
  if (!root) {
    console.error('usage: node web/tools/serve.mjs SITE_FOLDER [PORT]');
    process.exit(2);
  }
  serve(root, Number(port)).then(
    (server) => console.log(`Serving ${root} at http://127.0.0.1:${server.address().port}/ (Ctrl-C ends)`),
    (error) => {
      console.error(`Cannot serve on 127.0.0.1:${port}: ${error.message}`);
      process.exit(1);
    },
  );
}
