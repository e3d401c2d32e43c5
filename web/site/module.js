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
  // What a file is, over every format the module knows: its kind, and for a
  // patch its format's name.
  const identify = (path) => ask('ovp_identify', path);
  // OVP patches go through OVPFIX itself (its lines, its -f); a patch of
  // another format through the module's apply over the formats.
  const isOvp = (path) => {
    const file = identify(path);
    return file.kind !== 'patch' || file.name === 'OVP';
  };
  return {
    fs: ovp.FS,
    // The page's limits: {descriptionBytes, largestImage}.
    limits: () => ask('ovp_page_facts'),
    // What a file is from its first bytes: 'image', 'patch' (of any format
    // the module knows, read or not) or 'other'.
    kind: (path) => {
      const { kind } = identify(path);
      if (kind === 'image') return 'image';
      return kind === 'patch' || kind === 'unreadPatch' ? 'patch' : 'other';
    },
    // A patch held against an image before anything runs, by OVPINFO's
    // examination of an OVP patch (the fields, the verdict, the layout it
    // would fit in). A patch of another format is examined the same way
    // until the page words the generic examination (ovp_examine); with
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
      if (!isOvp(patch)) {
        const out = `${image}.patched`;
        const done = ask('ovp_apply', image, patch, out);
        if (!done.ok) {
          if (!quiet) print(`${done.error}: ${done.problem?.reason ?? ''}`);
          return 1;
        }
        ovp.FS.unlink(image);
        ovp.FS.rename(out, image);
        return 0;
      }
      const args = ['OVPFIX', ...(quiet ? ['-q'] : []), '-1', image, '-2', patch];
      if (force) args.push('-f');
      return ovp.callMain(args);
    },
  };
}
