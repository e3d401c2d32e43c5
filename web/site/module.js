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
  // another format, read or only named, through the module's examination
  // and apply over the formats.
  const isOvp = (path) => {
    const file = identify(path);
    return !['patch', 'unreadPatch'].includes(file.kind) || file.name === 'OVP';
  };
  // The facts an image shows beside any patch: its CRC-32, MD5 and SHA-1 as
  // it is and, for an image in another layout, in its BigEndian form. A fact
  // names the file it belongs to ("side": patch, image, or result, the
  // patched image); a fact without one is the patch's.
  const digestFacts = (image) => {
    const digests = ask('ovp_digests', image);
    const facts = [];
    for (const [side, prefix] of [['asIs', ''], ['bigEndian', 'BigEndian ']]) {
      const d = digests[side];
      if (d) {
        facts.push({ label: `${prefix}CRC-32`, text: d.crc32, side: 'image' }, { label: `${prefix}MD5`, text: d.md5, side: 'image' },
                   { label: `${prefix}SHA-1`, text: d.sha1, side: 'image' });
      }
    }
    return { facts, crc32: digests.asIs?.crc32 ?? null };
  };
  const bytes = (count) => `${count.toLocaleString('en-US')} bytes`;
  const capital = (text) => text.charAt(0).toUpperCase() + text.slice(1);
  // The catalogue key of each kind of the one verdict (formats/verdict.h):
  // the module decides, the page only words what it decided.
  const verdictKeys = {
    holdsReversible: 'verdict.kind.holdsReversible', otherLayoutHolds: 'verdict.kind.otherLayoutHolds',
    damagedOrOtherImage: 'verdict.kind.damagedOrOtherImage', shortResult: 'verdict.kind.shortResult',
    headerContradicts: 'verdict.kind.headerContradicts', alreadyHolds: 'verdict.holds',
    otherLayout: 'verdict.format.convert', imageTooShort: 'verdict.format.tooShort', damaged: 'verdict.format.damaged',
    tooLarge: 'verdict.format.tooLarge', unsupported: 'verdict.format.unsupported', targetMismatch: 'verdict.format.result',
  };
  const verdictKey = (v) => {
    if (v.kind === 'applies') {
      if (v.warnings.includes('layoutUnsure')) return 'verdict.kind.layoutUnsure';
      if (v.layout) return 'verdict.kind.layoutChosen';
      if (v.warnings.includes('noImageCheck')) return 'verdict.ok.ips';
      return v.result_boot === 'stale' ? 'verdict.ok.stale' : 'verdict.ok';
    }
    if (v.kind === 'otherImage') return v.source_crc !== null ? 'verdict.format.other' : 'verdict.format.result';
    return verdictKeys[v.kind] ?? 'verdict.ok';
  };
  // A patch of another format than OVP held against the image, in the shape
  // of OVP's check: the rows and facts of the details, and OVPINFO's report
  // with the one verdict, whose kind and parameters become "verdict" (the
  // sentence's catalogue key and its values), "status", "waivable" and
  // "message" (the kind, or null when it is green).
  const formatCheck = (image, patch) => {
    const seen = ask('ovp_examine', image, patch);
    const imageFacts = ask('ovp_image_facts', image);
    const file = seen.patch;
    const facts = file.facts;
    const format = facts?.name ?? file.name;
    const digests = digestFacts(image);
    const rows = [];
    const factRows = [{ label: 'Format', text: format }];
    const check = { rows, facts: factRows, message: null, waivable: false, status: 0, reason: null, alreadyHolds: false,
                    result: null, verdict: null, format };
    if (!facts) {
      check.message = 'unread';
      check.status = 1;
      check.verdict = { key: 'verdict.format.unread', params: { format } };
      return { seen, imageFacts, check };
    }
    const imageSize = seen.image.size ?? 0;
    if (facts.source_size !== null) {
      rows.push({ label: 'Source size', patch: bytes(facts.source_size), image: bytes(imageSize),
                  mark: facts.source_size === imageSize ? 'same' : 'differs' });
    }
    if (facts.source_crc !== null) {
      rows.push({ label: 'Source CRC-32', patch: facts.source_crc, image: digests.crc32,
                  mark: facts.source_crc === digests.crc32 ? 'same' : 'differs' });
    }
    if (facts.target_size !== null) factRows.push({ label: 'Target size', text: bytes(facts.target_size) });
    if (facts.target_crc !== null) factRows.push({ label: 'Target CRC-32', text: facts.target_crc });
    if (facts.description) factRows.push({ label: 'Description', text: facts.description });
    // What only this format records, as its rows give it.
    for (const row of facts.rows) factRows.push({ label: capital(row.label), text: row.value });
    if (facts.problem === null) factRows.push({ label: capital(facts.pieces_name), text: String(facts.pieces) });
    if (facts.crc !== null) {
      factRows.push({ label: 'Patch CRC-32', text: facts.crc === facts.crc_computed ? 'CRC matches' : 'CRC does not match' });
    } else if (facts.integrity_text) {
      factRows.push({ label: 'Integrity', text: facts.integrity_text });
    }
    factRows.push(...digests.facts);
    if (imageFacts.boot) factRows.push({ label: 'Boot checksum', text: imageFacts.boot.shown, side: 'image' });

    const report = seen.report;
    const v = report.verdict;
    check.status = report.status;
    check.waivable = v.waivable;
    check.reason = report.reason;
    check.message = report.status === 0 ? null : v.kind;
    check.alreadyHolds = v.kind === 'alreadyHolds' || v.kind === 'holdsReversible';
    check.verdict = {
      key: verdictKey(v),
      params: { format, imageSize, imageCrc: digests.crc32, crc: v.source_crc, size: v.source_size,
                why: v.kind === 'damaged' ? `reason.${v.problem}` : undefined, from: seen.image.layout, to: v.layout,
                resultSize: v.result_size, resultCrc: v.result_crc,
                mib: v.problem_limit !== null ? v.problem_limit / 2 ** 20 : undefined },
    };
    if (v.result_size !== null) {
      const trial = ask('ovp_trial', image, patch);
      if (trial.ok) {
        check.result = trial.result;
        factRows.push({ label: 'After patching', text: trial.result.shown, side: 'result' });
      }
    }
    return { seen, imageFacts, check };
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
    // A patch held against an image before anything runs: an OVP patch by
    // OVPINFO's examination (the fields, the verdict, the layout it would fit
    // in), a patch of another format by the module's examination over the
    // formats, in the same shape; the image's digests beside either;
    // "program", the program that prints as it applies it (OVPFIX), or null. With
    // `convertedPath`, an image in another layout than the patch's is also
    // held against, converted to it, and left there.
    check: (image, patch, convertedPath = '') => {
      if (isOvp(patch)) {
        const result = ask('ovp_check', image, patch, convertedPath);
        result.check.facts.push(...digestFacts(image).facts);
        result.program = 'OVPFIX';
        return result;
      }
      const { seen, imageFacts, check } = formatCheck(image, patch);
      const result = { patch: { looksLikeImage: seen.patch.kind === 'image' }, image: imageFacts, check, convert: null,
                       program: null };
      const fitsLayout = seen.report?.verdict?.kind === 'otherLayout' ? seen.report.verdict.layout : null;
      if (fitsLayout) {
        const from = seen.image.layout;
        const written = Boolean(convertedPath) && ask('ovp_convert', image, convertedPath, from, fitsLayout).ok;
        result.convert = { from, to: fitsLayout, written, check: written ? formatCheck(convertedPath, patch).check : null };
      }
      return result;
    },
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
    makeFormats: ['ovp', 'bps'],
    // Makes the patch at `output` from two images: the program's status.
    // OVP through OVPMAKE itself; BPS by the module's writer, whose patch is
    // read back, fitted and applied through the seam before it is kept. The
    // writer holds both images in the module's memory: their files are
    // removed once read, so that they are not held twice.
    make: ({ original, modified, output, description, format = 'ovp' }) => {
      if (format === 'bps') {
        const done = ask('ovp_make_bps', original, modified, description, output, 'remove inputs');
        if (!done.ok) print(`${done.error}: ${done.problem?.reason ?? ''}`);
        return done.ok ? 0 : 1;
      }
      if (format !== 'ovp') throw new Error(`no writer for ${format} patches in this module`);
      return ovp.callMain(['OVPMAKE', '-1', original, '-2', modified, '-o', output, '-d', description]);
    },
    // Applies the patch at `patch` to the image at `image`, in place: the
    // program's status. `force` goes past the checks that may be waived;
    // `quiet` prints nothing.
    apply: ({ image, patch, force = false, quiet = false }) => {
      if (!isOvp(patch)) {
        // In place: the image's file is replaced once the target has passed
        // every check of its format, so that no third copy of it is held.
        const done = ask('ovp_apply', image, patch, image, force ? 'force' : '');
        if (!done.ok) {
          if (!quiet) print(done.error ? `${done.error}: ${done.problem.reason}` : done.verdict);
          return 1;
        }
        return 0;
      }
      const args = ['OVPFIX', ...(quiet ? ['-q'] : []), '-1', image, '-2', patch];
      if (force) args.push('-f');
      return ovp.callMain(args);
    },
  };
}
