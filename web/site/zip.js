// What the page knows of zip files, for the page and its worker alike: how a
// zip begins, and the sizes its directory claims for its entries. The
// inflating is fflate's.

// A zip file's first four bytes: a local entry, or the end of an empty one.
export function isZip(bytes) {
  const starts = (...signature) => signature.every((b, i) => bytes[i] === b);
  return starts(0x50, 0x4b, 0x03, 0x04) || starts(0x50, 0x4b, 0x05, 0x06);
}

// A zip refused: its words' key in the page's catalogues and their values,
// beside the words in English.
export class ZipRefusal extends Error {
  constructor(key, params, message) {
    super(message);
    this.key = key;
    this.params = params;
  }
}

// The entries of a zip file as its central directory states them, each
// refused, with words, when its size cannot be true or is `largest` bytes or
// more (more than the programs take), before anything is inflated.
const kDeflateRatio = 1032;  // the most that deflate can grow data by
export function zipEntries(zip, zipName, largest) {
  const view = new DataView(zip.buffer, zip.byteOffset, zip.byteLength);
  let end = zip.length - 22;
  while (end >= 0 && view.getUint32(end, true) !== 0x06054b50) end--;
  if (end < 0) {
    throw new ZipRefusal('zip.noDirectory', { zip: zipName }, `${zipName} is not a zip file that can be read: its directory is missing`);
  }
  const count = view.getUint16(end + 10, true);
  let at = view.getUint32(end + 16, true);
  const decoder = new TextDecoder();
  const entries = [];
  for (let i = 0; i < count; i++) {
    if (at + 46 > zip.length || view.getUint32(at, true) !== 0x02014b50)
      throw new ZipRefusal('zip.cutDirectory', { zip: zipName }, `${zipName} is damaged: its directory is cut`);
    const method = view.getUint16(at + 10, true);
    const packed = view.getUint32(at + 20, true);
    const size = view.getUint32(at + 24, true);
    const nameLength = view.getUint16(at + 28, true);
    const name = decoder.decode(zip.subarray(at + 46, at + 46 + nameLength));
    at += 46 + nameLength + view.getUint16(at + 30, true) + view.getUint16(at + 32, true);
    if (name.endsWith('/')) continue;
    if (size >= largest || packed >= largest) {
      throw new ZipRefusal('zip.tooLarge', { zip: zipName, name, gib: largest / 2 ** 30 },
                           `${zipName} was not opened: ${name} in it claims ${largest / 2 ** 30} GiB or more, more than an image can be`);
    }
    if (packed > zip.length || (method === 0 && size !== packed) || (method === 8 && size > packed * kDeflateRatio)) {
      throw new ZipRefusal('zip.claims', { zip: zipName, name, size, packed },
                           `${zipName} was not opened: ${name} in it claims ${size.toLocaleString('en')} bytes, ` +
                           `more than its ${packed.toLocaleString('en')} bytes in the zip can hold`);
    }
    entries.push({ name, method, size });
  }
  return entries;
}
