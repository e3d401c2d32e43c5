// Draws the page's app icons as PNG files: a cartridge on a blue ground, with
// the patch's green mark on it; the same drawing as site/icon.svg.
//   node web/tools/icons.mjs OUT_FOLDER
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';

// The drawing on a 512-unit square: each shape a test of a point, in order.
const roundedBox = (x0, y0, x1, y1, r) => (x, y) => {
  const dx = Math.max(x0 + r - x, 0, x - (x1 - r));
  const dy = Math.max(y0 + r - y, 0, y - (y1 - r));
  return x >= x0 && x <= x1 && y >= y0 && y <= y1 && dx * dx + dy * dy <= r * r;
};
const circle = (cx, cy, r) => (x, y) => (x - cx) ** 2 + (y - cy) ** 2 <= r * r;
const shapes = [
  [roundedBox(0, 0, 512, 512, 96), [0x24, 0x57, 0xc5]],        // the ground
  [roundedBox(112, 96, 400, 420, 28), [0xf2, 0xf4, 0xf8]],     // the cartridge
  [roundedBox(150, 136, 362, 290, 14), [0x1d, 0x23, 0x30]],    // its label
  [roundedBox(140, 372, 372, 420, 6), [0xa9, 0xb4, 0xc8]],     // its contacts
  [circle(360, 360, 92), [0x1b, 0x7f, 0x3b]],                   // the patch's mark
  [(x, y) => Math.abs(x - 360) <= 16 && Math.abs(y - 360) <= 56 || Math.abs(y - 360) <= 16 && Math.abs(x - 360) <= 56,
    [0xff, 0xff, 0xff]],
];

function draw(size) {
  const rows = Buffer.alloc((size * 4 + 1) * size);
  const samples = 4;
  for (let y = 0; y < size; y++) {
    rows[y * (size * 4 + 1)] = 0;  // no filter
    for (let x = 0; x < size; x++) {
      let r = 0, g = 0, b = 0, a = 0;
      for (let sy = 0; sy < samples; sy++) {
        for (let sx = 0; sx < samples; sx++) {
          const px = ((x + (sx + 0.5) / samples) * 512) / size;
          const py = ((y + (sy + 0.5) / samples) * 512) / size;
          let colour = null;
          for (const [inside, c] of shapes) if (inside(px, py)) colour = c;
          if (colour) {
            r += colour[0];
            g += colour[1];
            b += colour[2];
            a++;
          }
        }
      }
      const at = y * (size * 4 + 1) + 1 + x * 4;
      if (a) rows.set([Math.round(r / a), Math.round(g / a), Math.round(b / a), Math.round((a * 255) / samples ** 2)], at);
    }
  }
  return png(size, rows);
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, 'ascii');
  data.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}
function png(size, rows) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header.set([8, 6, 0, 0, 0], 8);  // 8 bits, RGBA
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', header),
                        chunk('IDAT', zlib.deflateSync(rows, { level: 9 })), chunk('IEND', Buffer.alloc(0))]);
}

const out = process.argv[2];
if (!out) {
  console.error('usage: node web/tools/icons.mjs OUT_FOLDER');
  process.exit(2);
}
for (const size of [192, 512]) fs.writeFileSync(path.join(out, `icon-${size}.png`), draw(size));
