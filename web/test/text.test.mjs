// The one rule for stored text: a cartridge name holding the bytes C9, 83,
// 7F and 00 is shown as the same characters by OVPINFO's text report, by
// its JSON report (escaped as JSON escapes) and by the page's module.
//
// Needs the site built (scripts/web.sh) and the native OVPINFO (build/, or
// OVP_NATIVE_DIR).
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { makeImage } from './images.mjs';
import { loadModule } from './module.mjs';
import { native } from './harness.mjs';

const info = path.join(native, 'OVPINFO');
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'ovp-text-'));
after(() => fs.rmSync(work, { recursive: true, force: true }));

let m;
before(async () => {
  m = await loadModule();
});

// An image whose 20-byte name holds `bytes`, padded with spaces.
function imageNamed(bytes) {
  const image = makeImage(0x2000, 3);
  image.fill(0x20, 0x20, 0x34);
  image.set(bytes, 0x20);
  return image;
}

// The name as each reader shows it.
function shown(image) {
  fs.writeFileSync(path.join(work, 'img'), image);
  m.put('/img', image);
  const text = spawnSync(info, ['-1', 'img'], { cwd: work });
  const json = spawnSync(info, ['-j', '-1', 'img'], { cwd: work });
  assert.equal(text.status, 0);
  const line = /^ {2}name {11}(.*)$/m.exec(text.stdout.toString('utf8'));
  return {
    text: line ? line[1] : null,
    json: JSON.parse(json.stdout.toString('utf8')).image.name,
    page: m.call('ovp_image_facts', '/img').name,
  };
}

const cases = [
  // É from its Latin-1 byte, a C1 control, DEL and a zero byte inside the name.
  { what: 'C9, 83, 7F and 00', bytes: [0x50, 0x4f, 0x4b, 0xc9, 0x4d, 0x4f, 0x4e, 0x20, 0x83, 0x7f, 0x00, 0x50], want: 'POKÉMON ???P' },
  // A UTF-8 sequence stands for its character (C9 83 would be one: U+0243);
  // C2 83 is U+0083, a control.
  { what: 'UTF-8, and a control as UTF-8', bytes: [0x43, 0x41, 0x46, 0xc3, 0xa9, 0x20, 0xc2, 0x83], want: 'CAFé ?' },
  { what: 'a line end and an escape', bytes: [0x41, 0x0a, 0x1b, 0x5b, 0x32, 0x4a], want: 'A??[2J' },
  { what: 'a quote and a backslash, which JSON escapes', bytes: [0x22, 0x5c, 0x41], want: '"\\A' },
];
for (const c of cases) {
  test(`a name holding ${c.what}`, { skip: !fs.existsSync(info) && 'no native OVPINFO' }, () => {
    assert.deepEqual(shown(imageNamed(c.bytes)), { text: c.want, json: c.want, page: c.want });
  });
}

test('the JSON report escapes what JSON must, and is valid UTF-8', { skip: !fs.existsSync(info) && 'no native OVPINFO' }, () => {
  fs.writeFileSync(path.join(work, 'img'), imageNamed([0x22, 0x5c, 0xc9, 0x20, 0x83]));
  const json = spawnSync(info, ['-j', '-1', 'img'], { cwd: work }).stdout;
  assert.match(json.toString('latin1'), /"name": "\\"\\\\\xc3\x89 \?"/);
  assert.doesNotThrow(() => new TextDecoder('utf-8', { fatal: true }).decode(json));
});
