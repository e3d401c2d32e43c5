// Cartridge images for the tests, made on the spot: noise with a signature,
// a header checksum, a cartridge ID and a country code where an image holds
// them, and modified copies of them.

// An image of `size` bytes in BigEndian order; the same seed gives the same bytes.
export function makeImage(size, seed, { id = 'AB', country = 0x45 } = {}) {
  const image = new Uint8Array(size);
  let x = (Math.imul(seed, 2654435761) + 12345) >>> 0;
  for (let i = 0; i < size; i++) {
    x = (Math.imul(x, 1103515245) + 12345) >>> 0;
    image[i] = x >>> 16;
  }
  image.set([0x80, 0x37, 0x12, 0x40], 0);
  image.set([0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88], 0x10);
  image.set([id.charCodeAt(0), id.charCodeAt(1), country, 0x00], 0x3c);
  return image;
}

// A modified copy, as a translation gives: texts rewritten in a few places
// (one run longer than a record), single bytes changed, and `grow` bytes of
// new data at the end.
export function modify(original, { grow = 4096, every = 0 } = {}) {
  const modified = new Uint8Array(original.length + grow);
  modified.set(original);
  const text = new TextEncoder().encode('APPUYEZ SUR START POUR JOUER!!');
  for (const at of [0x1000, 0x40000 % original.length, Math.floor(original.length / 2)]) modified.set(text, at);
  for (let i = 0; i < 700; i++) modified[0x2000 + i] ^= 0x5a;  // several records in a row
  for (const at of [0x1234, 0x1238, original.length - 1]) modified[at] ^= 0x24;
  // Scattered changes over the whole image, one every `every` bytes.
  if (every) for (let at = 0x100; at < original.length; at += every) modified[at] ^= 0xff;
  for (let i = 0; i < grow; i++) modified[original.length + i] = (i * 7 + 1) & 0xff;
  return modified;
}

// A copy with one word rewritten every 240 to 556 bytes, twice in a row at
// about one place in five, always to the same word, as a build whose
// addresses moved gives: the writer meets many copies of equal price there.
export function rewriteWords(original, seed) {
  const modified = new Uint8Array(original);
  let x = (Math.imul(seed, 2654435761) + 1) >>> 0;
  const next = () => (x = (Math.imul(x, 1103515245) + 12345) >>> 0) >>> 16;
  const word = [0x3c, 0x19, 0x80, 0x00];
  for (let at = 0x400; at + 8 <= modified.length; at += 4 * (60 + (next() % 80))) {
    modified.set(word, at);
    if (next() % 5 === 0) modified.set(word, at + 4);
  }
  return modified;
}

// The same image in PairSwapped order: every aligned pair of bytes exchanged.
export function pairSwap(bytes) {
  const out = new Uint8Array(bytes);
  for (let i = 0; i + 1 < out.length; i += 2) [out[i], out[i + 1]] = [out[i + 1], out[i]];
  return out;
}

// The same image in little-endian 32-bit words: every aligned group of four
// bytes reversed; a last, partial group kept as it stands.
export function wordSwap(bytes) {
  const out = new Uint8Array(bytes);
  for (let i = 0; i + 3 < out.length; i += 4) [out[i], out[i + 1], out[i + 2], out[i + 3]] = [out[i + 3], out[i + 2], out[i + 1], out[i]];
  return out;
}

// The made-up image of 0x101000 bytes whose boot checksums are known for
// every variant: byte i is the top 8 bits of x_(i+1), where x_0 = 1 and
// x_(n+1) = x_n * 1103515245 + 12345 (mod 2^32).
export function checksumImage(size = 0x101000) {
  const image = new Uint8Array(size);
  let x = 1;
  for (let i = 0; i < size; i++) {
    x = (Math.imul(x, 1103515245) + 12345) >>> 0;
    image[i] = x >>> 24;
  }
  return image;
}
