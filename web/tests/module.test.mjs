// The module in Node: decodes and encodes byte for byte as the native
// programs do (fixtures.py made the references), reads headers, throws the
// library's errors and leaves the Wasm heap as it found it.
//   PYRA_WEB_DIST=dir-with-pyra.mjs PYRA_WEB_FIXTURES=dir node --test
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import test from 'node:test';
import { pathToFileURL } from 'node:url';

const dist = process.env.PYRA_WEB_DIST;
const fixtures = process.env.PYRA_WEB_FIXTURES;
const { load, PyraError } = await import(pathToFileURL(join(dist, 'pyra.mjs')));
const pyra = await load();
const manifest = JSON.parse(readFileSync(join(fixtures, 'manifest.json'), 'utf8'));

const read = (name) => new Uint8Array(readFileSync(join(fixtures, name)));
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

// Samples as the raw files hold them: 16-bit samples most significant byte first.
function fileLayout(pixels) {
  if (!(pixels instanceof Uint16Array)) return pixels;
  const bytes = new Uint8Array(2 * pixels.length);
  pixels.forEach((value, i) => {
    bytes[2 * i] = value >> 8;
    bytes[2 * i + 1] = value & 0xff;
  });
  return bytes;
}

function samplesOf(raw, bitsPerSample) {
  if (bitsPerSample === 8) return raw;
  const samples = new Uint16Array(raw.length / 2);
  for (let i = 0; i < samples.length; i++) samples[i] = (raw[2 * i] << 8) | raw[2 * i + 1];
  return samples;
}

test('decodes every kind as the native decoders do, whole and at lower rates', () => {
  for (const coded of manifest.coded) {
    const bytes = read(coded.file);
    for (const [rate, hash] of Object.entries(coded.decodes)) {
      const image = pyra.decode(bytes, { rate: Number(rate) });
      const what = `${coded.file} at rate ${rate}`;
      assert.deepEqual(
          [image.width, image.height, image.channels, image.bitsPerSample],
          [coded.width, coded.height, coded.channels, coded.bitsPerSample], what);
      assert.equal(image.pixels instanceof Uint16Array, coded.bitsPerSample === 16, what);
      assert.equal(sha256(fileLayout(image.pixels)), hash, what);
    }
  }
});

test('encodes as the native encoders do', () => {
  for (const encoded of manifest.encoded) {
    const pixels = samplesOf(read(encoded.source), encoded.bitsPerSample);
    const coded = pyra.encode(pixels, encoded.width, encoded.height, encoded.channels,
                              encoded.bitsPerSample, encoded);
    assert.ok(coded instanceof Uint8Array);
    assert.equal(sha256(coded), encoded.sha256, encoded.file);
  }
});

test('a lossless round trip gives the image back, 8 and 16 bits', () => {
  for (const [source, bits] of [['camera.raw', 8], ['deep16.raw', 16]]) {
    const pixels = samplesOf(read(source), bits);
    const coded = pyra.encode(pixels, 512, 512, 1, bits, { rate: 0 });
    assert.deepEqual(pyra.decode(coded).pixels, pixels, source);
  }
});

test('header tells kind, size and depth of every kind', () => {
  for (const coded of manifest.coded) {
    const header = pyra.header(read(coded.file));
    assert.deepEqual(
        [header.kind, header.width, header.height, header.channels, header.bitsPerSample],
        [coded.kind, coded.width, coded.height, coded.channels, coded.bitsPerSample],
        coded.file);
    assert.ok(header.headerBytes > 0 && header.levels > 0, coded.file);
    if (coded.kind === 'colour') {
      assert.equal(header.colourMatrix.length, 3);
      assert.equal(header.colourMean.length, 3);
    } else {
      assert.equal(typeof header.mean, 'number');
    }
  }
});

test('a partial prefix decodes as far as it goes; more bytes never make it worse', () => {
  const original = read('camera.raw');
  const bytes = read('grey8.pyr');
  const psnr = (pixels) => {
    let sum = 0;
    for (let i = 0; i < pixels.length; i++) sum += (pixels[i] - original[i]) ** 2;
    return 10 * Math.log10((255 * 255 * pixels.length) / sum);
  };
  let previous = 0;
  for (const fraction of [0.1, 0.3, 0.6, 0.9]) {
    const size = Math.round(fraction * bytes.length);
    const image = pyra.decode(bytes.subarray(0, size), { partial: true });
    assert.equal(image.complete, false, `prefix of ${size} bytes`);
    assert.ok(image.bytesUsed <= size);
    const quality = psnr(image.pixels);
    assert.ok(quality > previous, `${quality} dB after ${previous} dB at ${size} bytes`);
    previous = quality;
  }
  const whole = pyra.decode(bytes);
  assert.ok(psnr(whole.pixels) > previous);
});

test('kind and reduce options reach the library', () => {
  const bytes = read('grey8.pyr');
  for (const file of ['grey8.pyr', 'colour.pyr']) {
    const small = pyra.decode(read(file), { reduce: 1 });
    assert.deepEqual([small.width, small.height], [256, 256], file);
    assert.equal(small.pixels.length, 256 * 256 * small.channels, file);
  }
  assert.equal(pyra.decode(bytes, { kind: 'grey' }).width, 512);
  assert.throws(() => pyra.decode(bytes, { kind: 'colour' }), PyraError);
  assert.throws(() => pyra.decode(bytes, { kind: 'jpeg' }), TypeError);
});

test('errors throw the library text as an Error', () => {
  const grey = read('grey8.pyr');
  const noise = new Uint8Array(4000).map((_, i) => (i * 7919 + 13) % 251);
  const camera = read('camera.raw');
  const cases = [
    ['empty input', () => pyra.decode(new Uint8Array(0)), 'truncated'],
    ['a header cut short', () => pyra.decode(grey.subarray(0, 3)), 'truncated'],
    ['a header alone cut short', () => pyra.header(grey.subarray(0, 3)), 'truncated'],
    ['bytes of no kind', () => pyra.decode(noise), 'stream'],
    ['a rate below zero', () => pyra.decode(grey, { rate: -1 }), 'argument'],
    ['an image too small', () => pyra.encode(camera.subarray(0, 100), 10, 10, 1, 8, { rate: 1 }),
     'argument'],
    ['lossless colour', () => pyra.encode(read('astronaut.raw'), 512, 512, 3, 8, { rate: 0 }),
     'argument'],
    ['a wrong sample count', () => pyra.encode(camera, 512, 511, 1, 8, { rate: 1 }), 'argument'],
    ['8-bit samples said to be 16', () => pyra.encode(camera, 256, 512, 1, 16), 'argument'],
  ];
  for (const [what, call, status] of cases) {
    assert.throws(call, (error) => {
      assert.ok(error instanceof Error && error instanceof PyraError, what);
      assert.equal(error.status, status, `${what}: ${error.message}`);
      assert.ok(error.message.length > 0, what);
      return true;
    }, what);
  }
});

test('calls leave the Wasm heap where it was', () => {
  // A small image, so that the thousand decodes take little time.
  const small = new Uint8Array(128 * 128).map((_, i) => (i * 31) % 256);
  const coded = pyra.encode(small, 128, 128, 1, 8, { rate: 2 });
  const noise = new Uint8Array(4000).map((_, i) => (i * 7919 + 13) % 251);
  const mixed = () => {
    pyra.encode(small, 128, 128, 1, 8, { rate: 0.5 });
    pyra.header(coded);
    pyra.decode(coded.subarray(0, 100));
    assert.throws(() => pyra.decode(noise));
    assert.throws(() => pyra.encode(small, 128, 128, 1, 8, { rate: -1 }));
  };
  pyra.decode(coded);
  mixed();
  const before = pyra.heapInUse();
  for (let i = 0; i < 1000; i++) pyra.decode(coded);
  for (let i = 0; i < 50; i++) mixed();
  assert.equal(pyra.heapInUse(), before);
  // The count sees what is held.
  const held = pyra.wasm._malloc(100000);
  assert.ok(pyra.heapInUse() >= before + 100000);
  pyra.wasm._free(held);
});

test('version is the library version', () => {
  assert.match(pyra.version(), /^\d+\.\d+\.\d+$/);
});
