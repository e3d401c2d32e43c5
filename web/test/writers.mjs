// Writers of the small patch formats, from their definitions, for patches to
// feed the readers: the page's tests and its benchmark use them.
const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
export function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function number(v) {  // BPS and UPS: 7 bits a byte, each continuation adding one
  const out = [];
  for (;;) {
    const x = v % 128;
    v = Math.floor(v / 128);
    if (v === 0) {
      out.push(0x80 | x);
      return out;
    }
    out.push(x);
    v -= 1;
  }
}
function le32(v) {
  return [v & 0xff, (v >>> 8) & 0xff, (v >>> 16) & 0xff, v >>> 24];
}
function withCrcs(body, source, target) {
  const head = [...body, ...le32(crc32(source)), ...le32(crc32(target))];
  return new Uint8Array([...head, ...le32(crc32(head))]);
}

// UPS: XOR hunks over the longer of the two, each ended by a 00.
export function ups(source, target) {
  const body = [...new TextEncoder().encode('UPS1'), ...number(source.length), ...number(target.length)];
  const end = Math.max(source.length, target.length);
  let last = 0;
  for (let i = 0; i < end;) {
    const x = (source[i] ?? 0) ^ (target[i] ?? 0);
    if (x === 0) {
      i++;
      continue;
    }
    body.push(...number(i - last));
    for (; i < end && ((source[i] ?? 0) ^ (target[i] ?? 0)) !== 0; i++) body.push((source[i] ?? 0) ^ (target[i] ?? 0));
    body.push(0);
    i++;
    last = i;
  }
  return withCrcs(body, source, target);
}

// A UPS patch of no hunk that claims a target of `size` bytes (its target
// CRC-32 that of no bytes), for the limits.
export function upsClaiming(source, size) {
  const body = [...new TextEncoder().encode('UPS1'), ...number(source.length), ...number(size)];
  return withCrcs(body, source, new Uint8Array(0));
}

// IPS or IPS32: a record per run of changed bytes (at most 65535), a run of
// one value as an RLE record, and the truncation size when the target is
// shorter.
export function ips(source, target, { wide = false } = {}) {
  const out = [...new TextEncoder().encode(wide ? 'IPS32' : 'PATCH')];
  const offset = (at) => (wide ? [at >>> 24, (at >>> 16) & 0xff, (at >>> 8) & 0xff, at & 0xff]
    : [at >>> 16, (at >>> 8) & 0xff, at & 0xff]);
  for (let i = 0; i < target.length;) {
    if (i < source.length && source[i] === target[i]) {
      i++;
      continue;
    }
    // The footer's bytes as an offset would end the patch: start a byte early.
    const start = (!wide && i === 0x454f46) || (wide && i === 0x45454f46) ? i - 1 : i;
    let end = i;
    while (end < target.length && end - start < 0xffff && !(end < source.length && source[end] === target[end])) end++;
    const run = target.subarray(start, end);
    if (run.length > 8 && run.every((b) => b === run[0])) {
      out.push(...offset(start), 0, 0, run.length >> 8, run.length & 0xff, run[0]);
    } else {
      out.push(...offset(start), run.length >> 8, run.length & 0xff, ...run);
    }
    i = end;
  }
  out.push(...new TextEncoder().encode(wide ? 'EEOF' : 'EOF'));
  if (!wide && target.length < source.length) {
    out.push(target.length >>> 16, (target.length >>> 8) & 0xff, target.length & 0xff);
  }
  return new Uint8Array(out);
}

