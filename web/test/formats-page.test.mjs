// Every patch format through the page in Chromium, by its own boxes and
// buttons: xdelta patches of each -S mode give exactly what `xdelta3 -d`
// gives, BPS, UPS and IPS patches in a row (one from a .zip), the verdicts in
// words for an image in another layout, another image and an image already
// patched, a cut patch refused, the image's digests, and a BPS patch made by
// the page and applied by the page.
//
// Needs the site built, the native build (OVPMAKE, OVPFIX, ovp_seam_tool) and
// xdelta3. Uses the corpus's images beside the project when they are there.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import { zipSync } from 'fflate';

import { harness, native, root } from './harness.mjs';
import { makeImage, modify, pairSwap } from './images.mjs';
import { ips, ups, upsClaiming } from './writers.mjs';

const corpus = [process.env.OVP_CORPUS, path.join(root, '../shared/corpus'), path.join(root, '../../shared/corpus')]
  .find((at) => at && fs.existsSync(path.join(at, 'tile-old.z64')));

const h = harness();

function run(command, args) {
  const r = spawnSync(command, args);
  assert.equal(r.status, 0, `${command} ${args.join(' ')}: ${r.stderr}`);
  return r.stdout.toString();
}

// The pair the patches are made of: the corpus's first, or synthetic.
function pair() {
  if (corpus) {
    return {
      original: new Uint8Array(fs.readFileSync(path.join(corpus, 'gbemu-old.z64'))),
      modified: new Uint8Array(fs.readFileSync(path.join(corpus, 'gbemu-new.z64'))),
    };
  }
  // 512 KiB: modify() writes a text at 0x40000 modulo the size, which in an
  // image of 256 KiB would fall on its signature.
  const original = makeImage(0x80000, 31);
  return { original, modified: modify(original, { grow: 0 }) };
}
const { original, modified } = pair();

function bps(source, target, metadata = '') {
  const out = path.join(h.work, 'made-natively.bps');
  run(path.join(native, 'ovp_seam_tool'), ['make-bps', h.file('bps-source', source), h.file('bps-target', target), metadata, out]);
  return new Uint8Array(fs.readFileSync(out));
}

function assertSame(got, want, what) {
  assert.equal(got.length, want.length, `${what}: ${got.length} bytes, not ${want.length}`);
  assert.ok(Buffer.compare(Buffer.from(got), Buffer.from(want)) === 0, `${what}: the bytes differ`);
}

describe('every patch format on the page', { timeout: 300000 }, () => {
  test('xdelta patches of every -S mode, one window and many: exactly what xdelta3 -d gives', async () => {
    const page = await h.openPage();
    const image = h.file('Game (E).z64', original);
    const target = h.file('target.z64', modified);
    for (const mode of ['none', 'lzma', 'djw', 'fgk']) {
      for (const windows of [[], ['-W', '16384', '-B', '524288']]) {
        const patch = path.join(h.work, `game-${mode}${windows.length ? '-windows' : ''}.xdelta`);
        run('xdelta3', ['-e', '-f', '-S', mode, ...windows, '-s', image, target, patch]);
        const decoded = path.join(h.work, 'decoded.z64');
        fs.rmSync(decoded, { force: true });
        const back = spawnSync('xdelta3', ['-d', '-f', '-s', image, patch, decoded]);
        // xdelta3 -d reads no multi-window FGK file of its own: the image it
        // was made from is the yardstick then.
        const want = back.status === 0 ? fs.readFileSync(decoded) : modified;
        if (back.status !== 0) assert.equal(mode, 'fgk', `xdelta3 -d failed on -S ${mode}`);
        const done = await h.applyOnPage(page, image, patch);
        assert.equal(done.preview.state, 'ok', `-S ${mode}: ${done.preview.verdict}`);
        assert.equal(done.status, 0, done.log);
        assert.equal(done.file.name, 'Game (E) (patched).z64');
        assertSame(done.file.bytes, want, `-S ${mode} ${windows.join(' ')}`);
      }
    }
    assert.deepEqual(page.errors, []);
  });

  test('BPS, UPS and IPS in a row, the UPS one from a .zip: each on the result of the one before', async () => {
    const page = await h.openPage();
    const a = original;
    const b = new Uint8Array(modified);
    const c = new Uint8Array(b);
    for (let at = 0x3000; at < 0x3400; at++) c[at] ^= 0x21;
    const d = new Uint8Array(c);
    d.set(new TextEncoder().encode('TRADUCTION FRANCAISE'), 0x5000);
    const image = h.file('chain.z64', a);
    const first = h.file('1 code.bps', bps(a, b, 'code'));
    const second = h.file('2 text.zip', zipSync({ 'readme.txt': new TextEncoder().encode('hi'), 'text.ups': ups(b, c) }));
    const third = h.file('3 title.ips', ips(c, d));
    const done = await h.applyOnPage(page, image, [first, second, third]);
    assert.equal(done.preview.state, 'ok', done.preview.verdict);
    assert.equal(done.status, 0, done.log);
    assertSame(done.file.bytes, d, 'the image after the three patches');
    assert.deepEqual(page.errors, []);
  });

  test('the verdicts in words: another layout, another image, already patched, IPS, a cut patch', async () => {
    const page = await h.openPage();
    const patch = h.file('game.bps', bps(original, modified));

    // A .v64 image: the patch is for its BigEndian form; converted, the
    // result comes back as .v64.
    const v64 = h.file('game.v64', pairSwap(original));
    let seen = await h.chooseApply(page, v64, patch);
    assert.equal(seen.state, 'convert');
    assert.match(seen.verdict, /This patch is for the BigEndian \(\.z64\) form of your image: convert it first/);
    assert.equal(seen.runnable, false);
    await page.evaluate(() => document.getElementById('apply-verdict').removeAttribute('data-state'));
    await page.check('#apply-convert');
    await page.waitForSelector('#apply-verdict[data-state]');
    assert.equal(await page.getAttribute('#apply-verdict', 'data-state'), 'ok');
    await page.click('#apply-run');
    await page.waitForSelector('#apply-log[data-status]', { state: 'attached', timeout: 120000 });
    const converted = await h.download(page, 'apply-download');
    assert.equal(converted.name, 'game (patched).v64');
    assertSame(converted.bytes, pairSwap(modified), 'the result in the image\'s own layout');

    // Another image: both CRC-32s and sizes.
    const other = new Uint8Array(original);
    other[0x2000] ^= 1;
    const otherPath = h.file('other.z64', other);
    seen = await h.chooseApply(page, otherPath, patch);
    assert.equal(seen.state, 'bad');
    const crc = (bytes) => run(path.join(native, 'ovp_seam_tool'), ['crc32', h.file('crc', bytes)]).trim();
    assert.match(seen.verdict, new RegExp(`Another image: the patch expects CRC-32 ${crc(original)} of [\\d,]+ bytes; ` +
                                          `your image is ${crc(other)} of [\\d,]+ bytes\\.`));
    assert.equal(seen.runnable, false);

    // The patched image, for BPS and for UPS (which would otherwise run
    // backwards and undo it).
    for (const done of [patch, h.file('game.ups', ups(original, modified))]) {
      seen = await h.chooseApply(page, h.file('done.z64', modified), done);
      assert.equal(seen.state, 'holds', path.basename(done));
      assert.match(seen.verdict, /This image already holds this patch/);
      assert.equal(seen.runnable, false);
    }

    // IPS: it cannot tell the image, and says so.
    seen = await h.chooseApply(page, h.file('for-ips.z64', original), h.file('game.ips', ips(original, modified)));
    assert.equal(seen.state, 'ok');
    assert.match(seen.verdict, /It records no checksum: it cannot tell whether this is its image, and a cut download cannot always be told/);

    // A cut BPS patch and a cut xdelta patch: refused, with the reason.
    const bytes = fs.readFileSync(patch);
    seen = await h.chooseApply(page, h.file('for-cut.z64', original), h.file('cut.bps', bytes.subarray(0, bytes.length - 7)));
    assert.equal(seen.state, 'bad');
    assert.match(seen.verdict, /The BPS patch is damaged or was cut while downloading/);
    assert.equal(seen.runnable, false);
    const xdelta = path.join(h.work, 'game.xdelta');
    run('xdelta3', ['-e', '-f', '-s', h.file('x-source', original), h.file('x-target', modified), xdelta]);
    const whole = fs.readFileSync(xdelta);
    seen = await h.chooseApply(page, h.file('for-cut2.z64', original), h.file('cut.xdelta', whole.subarray(0, whole.length - 3)));
    assert.equal(seen.state, 'bad');
    assert.match(seen.verdict, /The xdelta \(VCDIFF\) patch is damaged or was cut while downloading/);

    // A size past the limit: the limit named.
    seen = await h.chooseApply(page, h.file('for-large.z64', original),
                               h.file('large.ups', upsClaiming(original, 513 * 2 ** 20)));
    assert.equal(seen.state, 'bad');
    assert.match(seen.verdict, /The UPS patch claims a size of more than 512 MiB: a malformed patch\./);
    assert.equal(seen.runnable, false);
    assert.deepEqual(page.errors, []);
  });

  test('the image\'s CRC-32, MD5 and SHA-1, as it is and in BigEndian form, in the details', async () => {
    const page = await h.openPage();
    const v64 = h.file('digest.v64', pairSwap(original));
    const z64 = h.file('digest.z64', original);
    const seen = await h.chooseApply(page, v64, h.file('digest.bps', bps(original, modified)));
    const sum = (command, file) => run(command, [file]).split(' ')[0].toUpperCase();
    const details = seen.text.toUpperCase();
    for (const [command, file] of [['md5sum', v64], ['sha1sum', v64], ['md5sum', z64], ['sha1sum', z64]]) {
      assert.ok(details.includes(sum(command, file)), `${command} of ${path.basename(file)} in the details`);
    }
  });

  // Each case: the patches, whether the program's box is shown before and
  // after the run, and what it holds then.
  test('the program\'s box only where a program prints, and each fact of the details in its file\'s column', async () => {
    const page = await h.openPage();
    const image = h.file('box.z64', original);
    const later = new Uint8Array(modified);
    for (let at = 0x6000; at < 0x6100; at++) later[at] ^= 0x5a;
    const bpsPatch = h.file('box.bps', bps(original, modified));
    const ovpPatch = h.file('box.ovp', h.nativeMake(image, h.file('box-new.z64', modified), 'Box').bytes);
    const laterPatch = h.file('later.ovp', h.nativeMake(h.file('box-new.z64', modified), h.file('box-later.z64', later), 'Later').bytes);
    const fixLines = (from, patch) => h.nativeApply(from, patch).stdout;
    const cases = [
      { name: 'a BPS patch', patches: bpsPatch, shown: false, log: '' },
      { name: 'an IPS patch', patches: h.file('box.ips', ips(original, modified)), shown: false, log: '' },
      { name: 'an OVP patch', patches: ovpPatch, shown: true, log: fixLines(image, ovpPatch) },
      { name: 'BPS, then OVP', patches: [bpsPatch, laterPatch], shown: true,
        log: `== 1/2: box.bps\n\n== 2/2: later.ovp\n${fixLines(h.file('box-new.z64', modified), laterPatch)}` },
    ];
    for (const c of cases) {
      const preview = await h.chooseApply(page, image, c.patches);
      assert.equal(preview.runnable, true, `${c.name}: ${preview.verdict}`);
      assert.equal(await page.isVisible('#apply-log'), c.shown, `${c.name}: the box before the run`);
      const done = await h.applyOnPage(page, image, c.patches);
      assert.equal(done.status, 0, c.name);
      assert.equal(await page.isVisible('#apply-log'), c.shown, `${c.name}: the box after the run`);
      assert.equal(done.log, c.log, c.name);
    }

    // The cells after each field's name: the patch's, the image's, the mark;
    // a fact of the patched image across the row.
    const cells = (field) => page.locator(`#apply-details tr[data-field="${field}"] td`).allTextContents();
    const crc = run(path.join(native, 'ovp_seam_tool'), ['crc32', image]).trim();
    await h.chooseApply(page, image, bpsPatch);
    assert.deepEqual(await cells('CRC-32'), ['', crc, '']);
    for (const field of ['MD5', 'SHA-1']) assert.match((await cells(field))[1], /^[0-9a-fA-F]{32,40}$/, field);
    for (const field of ['MD5', 'SHA-1']) assert.equal((await cells(field))[0], '', field);
    assert.deepEqual(await cells('Format'), ['BPS', '', '']);
    assert.equal((await cells('Target CRC-32'))[1], '');
    assert.equal((await cells('After patching')).length, 1);
    await h.chooseApply(page, image, ovpPatch);
    assert.deepEqual(await cells('CRC-32'), ['', crc, '']);
    assert.deepEqual(await cells('Integrity'), ['CRC matches', '', '']);
    assert.equal((await cells('Your image'))[0], '');
    assert.notEqual((await cells('Your image'))[1], '');
    assert.deepEqual(page.errors, []);
  });

  test('Make in BPS: game-fr.bps, the choice remembered, applied by the page\'s own Apply and by the tests\' decoder', async () => {
    const page = await h.openPage();
    await page.click('#tab-make');
    await page.selectOption('#make-format', 'bps');
    const originalPath = h.file('make/game.z64', original);
    const modifiedPath = h.file('make/game-fr.z64', modified);
    const made = await h.makeOnPage(page, originalPath, modifiedPath, 'French 1.0');
    assert.equal(made.status, 0, made.log);
    assert.equal(made.file.name, 'game-fr.bps');
    // The writer prints nothing when it succeeds: no program's box.
    assert.equal(made.log, '');
    assert.equal(await page.isVisible('#make-log'), false);
    const patch = h.file('made/game-fr.bps', made.file.bytes);
    const decoded = path.join(h.work, 'decoded-by-test.z64');
    run(path.join(native, 'ovp_seam_tool'), ['decode-bps', patch, originalPath, decoded]);
    assertSame(fs.readFileSync(decoded), modified, 'the tests\' decoder');
    const applied = await h.applyOnPage(page, originalPath, patch);
    assert.equal(applied.status, 0, applied.log);
    assertSame(applied.file.bytes, modified, 'the page\'s Apply');

    // Remembered on the next visit; OVP is still OVPMAKE's byte for byte.
    const again = await h.openPage(h.context, { fresh: false });
    assert.equal(await again.inputValue('#make-format'), 'bps');
    await again.click('#tab-make');
    await again.selectOption('#make-format', 'ovp');
    await h.makeBoth(again, originalPath, modifiedPath, 'French 1.0');
    assert.equal(await again.isVisible('#make-log'), true, 'OVPMAKE\'s lines');
    assert.deepEqual([...page.errors, ...again.errors], []);
  });
});
