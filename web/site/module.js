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
  // What a format calls the pieces it counts.
  const pieceLabel = { BPS: 'Actions', UPS: 'Hunks', IPS: 'Records', IPS32: 'Records', 'xdelta (VCDIFF)': 'Windows' };
  // A patch of another format than OVP held against the image, in the shape
  // of OVP's check: the rows and facts of the details, "message" (the reason
  // the module gives, or null when it fits), "verdict" (the sentence's
  // catalogue key and its values) and "result" (the patched image's boot
  // verdict, from a trial in memory).
  const formatCheck = (image, patch) => {
    const seen = ask('ovp_examine', image, patch);
    const imageFacts = ask('ovp_image_facts', image);
    const file = seen.patch;
    const facts = file.facts;
    const format = facts?.format ?? file.name;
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
    if (facts.sourceSize !== null) {
      rows.push({ label: 'Source size', patch: bytes(facts.sourceSize), image: bytes(imageSize),
                  mark: facts.sourceSize === imageSize ? 'same' : 'differs' });
    }
    if (facts.sourceCrc !== null) {
      rows.push({ label: 'Source CRC-32', patch: facts.sourceCrc, image: digests.crc32,
                  mark: facts.sourceCrc === digests.crc32 ? 'same' : 'differs' });
    }
    if (facts.targetSize !== null) factRows.push({ label: 'Target size', text: bytes(facts.targetSize) });
    if (facts.targetCrc !== null) factRows.push({ label: 'Target CRC-32', text: facts.targetCrc });
    if (facts.description) factRows.push({ label: 'Description', text: facts.description });
    if (facts.sourceName || facts.targetName) {
      factRows.push({ label: 'Names', text: [facts.sourceName, facts.targetName].filter(Boolean).join(' → ') });
    }
    if (format === 'xdelta (VCDIFF)') {
      factRows.push({ label: 'Secondary compressor', text: facts.compressor || '(none)' },
                    { label: 'Window checksums', text: facts.windowChecksums ? 'every window' : '(none)' });
    }
    if (pieceLabel[format]) factRows.push({ label: pieceLabel[format], text: String(facts.pieces) });
    if (facts.patchCrc !== null) {
      factRows.push({ label: 'Patch CRC-32', text: facts.patchCrc === facts.patchCrcComputed ? 'CRC matches' : 'CRC does not match' });
    } else if (!facts.identifiesSource && format.startsWith('IPS')) {
      factRows.push({ label: 'Integrity', text: 'no checksum: a cut download cannot always be told' });
    }
    factRows.push(...digests.facts);
    if (imageFacts.boot) factRows.push({ label: 'Boot checksum', text: imageFacts.boot.shown, side: 'image' });

    const damaged = ['truncated', 'malformed', 'patchChecksum', 'trailingData'];
    const refuse = (reason) => {
      check.message = reason;
      check.status = 1;
      const params = { format, imageSize, imageCrc: digests.crc32, crc: facts.sourceCrc, size: facts.sourceSize };
      if (damaged.includes(reason)) check.verdict = { key: 'verdict.format.damaged', params: { ...params, why: `reason.${reason}` } };
      else if (reason === 'sourceSize' || reason === 'sourceChecksum') {
        check.verdict = { key: facts.sourceCrc !== null ? 'verdict.format.other' : 'verdict.format.tooShort', params };
      } else if (reason === 'sourceMismatch') check.verdict = { key: 'verdict.format.mismatch', params };
      else if (reason === 'sourceTooShort') check.verdict = { key: 'verdict.format.tooShort', params };
      else if (reason === 'tooLarge' || reason === 'unsupported') check.verdict = { key: `verdict.format.${reason}`, params };
      else check.verdict = { key: 'verdict.format.result', params };
    };
    if (!seen.fit) {
      refuse(facts.problem.reason);
      return { seen, imageFacts, check };
    }
    const { asIs, fitsLayout, holdsLayout } = seen.fit;
    // A UPS patch runs both ways: on its target it would give its source
    // back. An image whose CRC-32 is the target's already holds the patch,
    // and the page says so rather than undo it.
    const isTarget = facts.reversible && facts.targetCrc !== null && facts.targetCrc === digests.crc32 &&
                     facts.sourceCrc !== facts.targetCrc;
    if (asIs.reason === 'alreadyApplied' || isTarget || (asIs.reason !== 'none' && holdsLayout)) {
      check.alreadyHolds = true;
      check.message = 'alreadyApplied';
      check.status = 1;
      return { seen, imageFacts, check };
    }
    if (asIs.reason !== 'none' && fitsLayout) {
      // Told by the convert offer; the check of the converted image says the rest.
      check.message = asIs.reason;
      check.status = 1;
      check.verdict = { key: 'verdict.format.convert', params: { from: seen.image.layout, to: fitsLayout } };
      return { seen, imageFacts, check };
    }
    if (asIs.reason !== 'none') {
      refuse(asIs.reason);
      return { seen, imageFacts, check };
    }
    // Fits: the whole patch applied in memory, every check of its format,
    // and the patched image's boot checksum.
    const trial = ask('ovp_trial', image, patch);
    if (!trial.ok) {
      refuse(trial.problem.reason);
      return { seen, imageFacts, check };
    }
    check.result = trial.result;
    factRows.push({ label: 'After patching', text: trial.result.shown, side: 'result' });
    if (!facts.identifiesSource) check.verdict = { key: 'verdict.ok.ips', params: { format } };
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
      const fitsLayout = seen.fit && seen.fit.asIs.reason !== 'none' && !check.alreadyHolds ? seen.fit.fitsLayout : null;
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
        const done = ask('ovp_apply', image, patch, image);
        if (!done.ok) {
          if (!quiet) print(done.error ? `${done.error}: ${done.problem.reason}` : done.problem.reason);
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
