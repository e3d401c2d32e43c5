// The worker's module adapter: every call from the page's JavaScript into the
// WebAssembly module is here, so that the rest of the page asks what a file
// is, whether it fits, and to make or apply a patch, without naming an export
// or a program of the module.
import createOvp from './ovp.js';

// Loads the module; `print` hears every line its programs print. The
// adapter's methods take paths in the module's file system (`fs`).
export async function loadModule({ print }) {
  const ovp = await createOvp({ print, printErr: print });
  // An export of the module: its JSON, parsed.
  const ask = (name, ...args) => JSON.parse(ovp.ccall(name, 'string', args.map(() => 'string'), args));
  return {
    fs: ovp.FS,
    // The page's limits: {descriptionBytes, largestImage}.
    limits: () => ask('ovp_page_facts'),
    // What a file is from its first bytes: 'image', 'patch' or 'other'.
    kind: (path) => ask('ovp_kind', path).kind,
    // A patch held against an image before anything runs; with
    // `convertedPath`, an image in another layout than the patch's is also
    // held against, converted to it, and left there.
    check: (image, patch, convertedPath = '') => ask('ovp_check', image, patch, convertedPath),
    // Writes `input` (layout `from`) to `output` in layout `to`: {ok, error}.
    convert: (input, output, from, to) => ask('ovp_convert', input, output, from, to),
    // What a make does first with two images (their conversions, and a boot
    // checksum it may correct).
    // The checksum's offer carries the header's words and the ones the boot
    // code needs ({header, needed}).
    makePlan: (original, modified) => {
      const plan = ask('ovp_make_plan', original, modified);
      if (plan.fix) {
        const words = plan.fix.note.match(/[0-9A-F]{8} [0-9A-F]{8}/g) || [];
        plan.fix.header = words[0] || '';
        plan.fix.needed = words[1] || '';
      }
      return plan;
    },
    // Corrects the stale boot checksum of the image at `path`: {fixed, ...}.
    fixChecksum: (path) => ask('ovp_fix_checksum', path),
    // The name of a patch made of `modifiedName` in `format`.
    patchName: (modifiedName, format = 'ovp') => `${modifiedName.replace(/\.[^.]*$/, '')}.${format}`,
    // The formats a make can write.
    makeFormats: ['ovp'],
    // Makes the patch at `output` from two images: the program's status.
    make: ({ original, modified, output, description, format = 'ovp' }) => {
      if (format !== 'ovp') throw new Error(`no writer for ${format} patches in this module`);
      return ovp.callMain(['OVPMAKE', '-1', original, '-2', modified, '-o', output, '-d', description]);
    },
    // Applies the patch at `patch` to the image at `image`, in place: the
    // program's status. `force` goes past the checks that may be waived;
    // `quiet` prints nothing.
    apply: ({ image, patch, force = false, quiet = false }) => {
      const args = ['OVPFIX', ...(quiet ? ['-q'] : []), '-1', image, '-2', patch];
      if (force) args.push('-f');
      return ovp.callMain(args);
    },
  };
}
