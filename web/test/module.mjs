// The page's WebAssembly module loaded in node, for the tests of its exports:
// files go into its in-memory file system, each export's JSON comes back
// parsed.
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const site = path.join(root, 'build-web/site');

export async function loadModule() {
  // The module's node loader looks for these two, as a CommonJS script has them.
  globalThis.__dirname ??= site;
  globalThis.require ??= createRequire(import.meta.url);
  const { default: createOvp } = await import(path.join(site, 'ovp.js'));
  const lines = [];
  const ovp = await createOvp({
    print: (line) => lines.push(line),
    printErr: (line) => lines.push(line),
    wasmBinary: fs.readFileSync(path.join(site, 'ovp.wasm')),
  });
  return {
    ovp,
    // The parsed JSON of an export called with string arguments.
    call: (name, ...args) => JSON.parse(ovp.ccall(name, 'string', args.map(() => 'string'), args)),
    put: (at, bytes) => ovp.FS.writeFile(at, bytes),
    get: (at) => ovp.FS.readFile(at),
    // A program's run: status and the lines it printed.
    run(args) {
      lines.length = 0;
      const status = ovp.callMain(args);
      return { status, stdout: lines.map((line) => `${line}\n`).join('') };
    },
  };
}
