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
import { crc32 } from 'node:zlib';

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
    const { rate, smoothing, kind } = encoded;
    const coded = pyra.encode(pixels, encoded.width, encoded.height, encoded.channels,
                              encoded.bitsPerSample, { rate, smoothing, kind });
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
    ['a reduce beyond the levels of the stream', () => pyra.decode(grey, { reduce: 8 }),
     'argument', 'reduce must be 0 to 7 for this stream (its pyramid\'s levels), got 8'],
    ['an image larger than maxPixels', () => pyra.decode(grey, { maxPixels: 512 * 512 - 1 }),
     'limit', 'image of 512 x 512 pixels (262144) is beyond the pixel limit of 262143'],
  ];
  for (const [what, call, status, message] of cases) {
    assert.throws(call, (error) => {
      assert.ok(error instanceof Error && error instanceof PyraError, what);
      assert.equal(error.status, status, `${what}: ${error.message}`);
      assert.ok(error.message.length > 0, what);
      if (message) assert.equal(error.message, message, what);
      return true;
    }, what);
  }
});

test('arguments that are not exactly what the library takes are refused, by name, range and value', () => {
  const grey = read('grey8.pyr');
  const camera = read('camera.raw');
  const astronaut = read('astronaut.raw');
  const wide = new Uint16Array(512 * 512 * 3);
  const codeGrey = (options) => () => pyra.encode(camera, 512, 512, 1, 8, options);
  const decodeGrey = (options) => () => pyra.decode(grey, options);
  const integer = (name, value, range) =>
    [`${name} ${value}`, decodeGrey({ [name]: value }), RangeError,
     `${name} must be an integer from ${range}, got ${value}`];
  const cases = [
    // Samples of the wrong type or number never pass as bytes.
    ['16-bit samples of a colour image', () => pyra.encode(wide, 512, 512, 3, 16, { rate: 1 }),
     RangeError, 'bitsPerSample must be 8 for colour, got 16'],
    ['a Uint16Array said to be 8-bit colour', () => pyra.encode(wide, 512, 512, 3, 8, { rate: 1 }),
     TypeError, 'pixels must be a Uint8Array for 8 bits per sample, got a Uint16Array of 786432 elements'],
    ['8-bit samples said to be 16', () => pyra.encode(camera, 256, 512, 1, 16, { rate: 1 }),
     TypeError, 'pixels must be a Uint16Array for 16 bits per sample, got a Uint8Array of 262144 elements'],
    ['signed bytes', () => pyra.encode(new Int8Array(camera.buffer), 512, 512, 1, 8, { rate: 1 }),
     TypeError, 'pixels must be a Uint8Array for 8 bits per sample, got an Int8Array of 262144 elements'],
    ['a wrong sample count', () => pyra.encode(camera, 512, 511, 1, 8, { rate: 1 }),
     RangeError, 'pixels must be width × height × channels = 261632 samples, got a Uint8Array of 262144 elements'],
    ['an image too small', () => pyra.encode(camera.subarray(0, 100), 10, 10, 1, 8, { rate: 1 }),
     RangeError, 'width must be an integer from 121 to 8192 for grey, got 10'],
    ['a height of 1.5 lines', () => pyra.encode(astronaut, 512, 1.5, 3, 8, { rate: 1 }),
     RangeError, 'height must be an integer from 32 to 8192 for colour, got 1.5'],
    ['two channels', () => pyra.encode(camera, 512, 256, 2, 8, { rate: 1 }),
     RangeError, 'channels must be 1 or 3, got 2'],
    ['channels as text', () => pyra.encode(camera, 512, 512, '1', 8, { rate: 1 }),
     TypeError, 'channels must be 1 or 3, got "1"'],
    // Options are never converted.
    integer('reduce', 2 ** 32 + 1, '0 to 8'),
    integer('reduce', 1.7, '0 to 8'),
    integer('reduce', NaN, '0 to 8'),
    integer('reduce', -1, '0 to 8'),
    ['reduce as text', decodeGrey({ reduce: '1' }), TypeError,
     'reduce must be an integer from 0 to 8, got "1"'],
    ['a null kind', decodeGrey({ kind: null }), TypeError,
     'kind must be one of "any", "grey", "colour", "plain", got null'],
    ['smoothing 2**32+1', codeGrey({ rate: 1, smoothing: 2 ** 32 + 1 }), RangeError,
     'smoothing must be an integer from 0 to 7, got 4294967297'],
    ['smoothing of colour', () => pyra.encode(astronaut, 512, 512, 3, 8, { rate: 1, smoothing: 2 }),
     RangeError, 'smoothing must be 0 for colour (it has none), got 2'],
    ['maxPixels 1.5', decodeGrey({ maxPixels: 1.5 }), RangeError,
     `maxPixels must be an integer from 0 to ${Number.MAX_SAFE_INTEGER} (0: no limit), got 1.5`],
    ['maxPixels below 0', decodeGrey({ maxPixels: -1 }), RangeError,
     `maxPixels must be an integer from 0 to ${Number.MAX_SAFE_INTEGER} (0: no limit), got -1`],
    ['partial as a number', decodeGrey({ partial: 1 }), TypeError,
     'partial must be true or false, got 1'],
    ['rate NaN', decodeGrey({ rate: NaN }), RangeError,
     'rate must be a number of bits per pixel, 0 or above, got NaN'],
    ['rate below 0', decodeGrey({ rate: -0.5 }), RangeError,
     'rate must be a number of bits per pixel, 0 or above, got -0.5'],
    ['rate as text', codeGrey({ rate: '1' }), TypeError,
     'rate must be a number of bits per pixel, 0 or above, got "1"'],
    ['rate as a BigInt', codeGrey({ rate: 1n }), TypeError,
     'rate must be a number of bits per pixel, 0 or above, got 1n (a BigInt)'],
    ['lossless colour', () => pyra.encode(astronaut, 512, 512, 3, 8, { rate: 0 }), RangeError,
     'rate must be above 0 bits per pixel for colour (it has no lossless mode), got 0'],
    ['lossless plain bits', codeGrey({ kind: 'plain' }), RangeError,
     'rate must be above 0 bits per pixel for plain (it has no lossless mode), got undefined'],
    // Kinds and option names are one of those there are.
    ['an unknown kind to code', codeGrey({ rate: 1, kind: 'bogus' }), TypeError,
     'kind must be one of "grey", "colour", "plain", got "bogus"'],
    ['colour of one channel', codeGrey({ rate: 1, kind: 'colour' }), RangeError,
     'channels must be 3 for kind "colour", got 1'],
    ['an unknown kind to decode', decodeGrey({ kind: 'jpeg' }), TypeError,
     'kind must be one of "any", "grey", "colour", "plain", got "jpeg"'],
    ['an unknown decode option', decodeGrey({ maxpixels: 100 }), TypeError,
     'unknown option "maxpixels" of decode: its options are rate, kind, reduce, partial, maxPixels, region'],
    ['an unknown encode option', codeGrey({ rate: 1, threads: 4 }), TypeError,
     'unknown option "threads" of encode: its options are rate, smoothing, kind'],
    ['an unknown header option', () => pyra.header(grey, { rate: 1 }), TypeError,
     'unknown option "rate" of header: its options are kind'],
    ['options that are not an object', decodeGrey('partial'), TypeError,
     'the options of decode must be an object, got "partial"'],
    // Coded bytes are bytes.
    ['coded bytes in a Uint16Array', () => pyra.decode(new Uint16Array(grey)), TypeError,
     'the coded bytes must be a Uint8Array or an ArrayBuffer, got a Uint16Array of 32768 elements'],
    ['coded bytes in an Array', () => pyra.header([...grey.subarray(0, 64)]), TypeError,
     'the coded bytes must be a Uint8Array or an ArrayBuffer, got an Array'],
  ];
  for (const [what, call, type, message] of cases) {
    assert.throws(call, (error) => {
      assert.equal(error.constructor, type, `${what}: ${error.name}: ${error.message}`);
      assert.equal(error.message, message, what);
      return true;
    }, what);
  }
});

test('a samples array that says it is longer than it is cannot pass', () => {
  const camera = read('camera.raw');
  const short = camera.subarray(0, 1000);
  Object.defineProperty(short, 'length', { value: camera.length });
  assert.throws(() => pyra.encode(short, 512, 512, 1, 8, { rate: 1 }), {
    name: 'RangeError',
    message: 'pixels must be width × height × channels = 262144 samples, got a Uint8Array of 1000 elements',
  });
});

test('maxPixels refuses a larger image before anything is allocated', () => {
  const grey = read('grey8.pyr');
  assert.equal(pyra.decode(grey, { maxPixels: 512 * 512 }).width, 512);
  // The first 32 bytes of a colour stream of 8192 x 8192: the size fields of
  // a 512 x 512 one set to 8192 each.
  const prefix = read('colour.pyr').slice(0, 32);
  prefix.set([0x41, 0x00], 1);
  assert.deepEqual([pyra.header(prefix).width, pyra.header(prefix).height], [8192, 8192]);
  const memory = pyra.wasm.HEAPU8.buffer.byteLength;
  const heap = pyra.heapInUse();
  for (const partial of [true, false]) {
    assert.throws(() => pyra.decode(prefix, { partial, maxPixels: 4096 * 4096 }), {
      name: 'PyraError',
      status: 'limit',
      message: 'image of 8192 x 8192 pixels (67108864) is beyond the pixel limit of 16777216',
    });
  }
  assert.equal(pyra.wasm.HEAPU8.buffer.byteLength, memory);
  assert.equal(pyra.heapInUse(), heap);
});

test('a whole file decodes as the C API decodes the whole buffer, every kind', () => {
  // The pyra command's decode (fixtures.py) reads each file whole; the
  // module must too, never as a prefix still arriving.
  for (const coded of manifest.coded) {
    const bytes = read(coded.file);
    const whole = pyra.decode(bytes);
    assert.equal(sha256(fileLayout(whole.pixels)), coded.whole, coded.file);
    assert.equal(whole.bytesUsed, bytes.length, coded.file);
    // A rate beyond what the file holds asks for all of it, passed on as is.
    for (const rate of [1e6, 1e300, Infinity]) {
      const image = pyra.decode(bytes, { rate });
      assert.equal(sha256(fileLayout(image.pixels)), coded.whole, `${coded.file} at ${rate}`);
    }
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
    assert.throws(() => pyra.decode(coded, { maxPixels: 100 }));
    assert.throws(() => pyra.decode(coded, { reduce: 8 }));
    assert.throws(() => pyra.decode(coded.subarray(0, 3), { partial: true }));
    assert.throws(() => pyra.header(noise));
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

test("the page's sample is the native encoder's coffee at 1 bpp, 600 wide", () => {
  const sample = new Uint8Array(readFileSync(join(dist, 'coffee.pyr')));
  const native = manifest.encoded.find((encoded) => encoded.file === 'coffee_1.pyr');
  assert.equal(sha256(sample), native.sha256);
  const header = pyra.header(sample);
  assert.deepEqual([header.kind, header.width, header.height], ['colour', 600, 400]);
});

// ------------------------------------------------------------ pyra files

const STATUS_NUMBERS = ['ok', 'argument', 'stream', 'truncated', 'memory', 'limit', 'io',
                        'internal'];

// The manifest's decode of a pyra file as module options.
function decodeOptions(decode) {
  const options = { partial: decode.partial, rate: decode.rate, reduce: decode.reduce };
  if (decode.region) options.region = decode.region;
  return options;
}

test('a pyra file decodes as the C API decodes it: whole, cut short, at a rate, reduced, by regions', () => {
  for (const file of manifest.files) {
    const bytes = read(file.file);
    for (const decode of file.decodes) {
      const what = `${file.file}, ${decode.what}`;
      const given = decode.prefix > 0 ? bytes.subarray(0, decode.prefix) : bytes;
      const native = decode.image;
      if (native.status !== undefined) {
        assert.throws(() => pyra.decode(given, decodeOptions(decode)), (error) => {
          assert.ok(error instanceof PyraError, `${what}: ${error}`);
          assert.equal(error.status, STATUS_NUMBERS[native.status], what);
          assert.equal(error.message, native.message, what);
          return true;
        }, what);
        continue;
      }
      const image = pyra.decode(given, decodeOptions(decode));
      assert.deepEqual(
          { width: image.width, height: image.height, channels: image.channels,
            bitsPerSample: image.bitsPerSample, bytesUsed: image.bytesUsed,
            complete: image.complete },
          { width: native.width, height: native.height, channels: native.channels,
            bitsPerSample: native.bitsPerSample, bytesUsed: native.bytesUsed,
            complete: native.complete }, what);
      assert.equal(image.pixels.length, image.width * image.height * image.channels, what);
      assert.equal(sha256(fileLayout(image.pixels)), native.sha256, what);
    }
  }
});

test('fileInfo and header tell what the C API tells of a pyra file', () => {
  for (const file of manifest.files) {
    const bytes = read(file.file);
    assert.deepEqual(pyra.fileInfo(bytes), file.info, file.file);
    // The header and table alone are enough.
    assert.deepEqual(pyra.fileInfo(bytes.subarray(0, file.info.headerBytes)), file.info,
                     `${file.file}, its header and table alone`);
    const header = pyra.header(bytes);
    assert.deepEqual(
        [header.file, header.kind, header.width, header.height, header.channels,
         header.bitsPerSample],
        [true, file.kind, file.width, file.height, file.channels, file.bitsPerSample],
        file.file);
    assert.equal(header.levels, undefined, `${file.file}: a file has no levels of its own`);
  }
  assert.equal(pyra.header(read('grey8.pyr')).file, false);
});

test('encodeFile codes as the C API does', () => {
  for (const file of manifest.files) {
    const pixels = samplesOf(read(file.source), file.bitsPerSample);
    const coded = pyra.encodeFile(pixels, file.width, file.height, file.channels,
                                  file.bitsPerSample,
                                  { kind: file.kind, rate: file.rate, tile: file.tile });
    assert.ok(coded instanceof Uint8Array);
    assert.equal(sha256(coded), file.sha256, file.file);
  }
});

test('lossless pyra files give the image back, from 1 x 1 to several tiles', () => {
  // Sides of one pixel, tiles narrower than any stream, a last row of tiles
  // one line high, 16 bits.
  const sizes = [[1, 1, 8], [1, 300, 8], [300, 1, 8], [257, 3, 8], [7, 5, 16], [300, 257, 16]];
  for (const [width, height, bits] of sizes) {
    const what = `${width} x ${height}, ${bits} bits`;
    const Samples = bits === 16 ? Uint16Array : Uint8Array;
    const pixels = new Samples(width * height).map((_, i) => (i * 7919 + (i >> 3)) % (1 << bits));
    const coded = pyra.encodeFile(pixels, width, height, 1, bits, { tile: 256 });
    const image = pyra.decode(coded);
    assert.deepEqual([image.width, image.height, image.complete], [width, height, true], what);
    assert.deepEqual(image.pixels, pixels, what);
    const info = pyra.fileInfo(coded);
    assert.deepEqual([info.tilesAcross, info.tilesDown, info.fileBytes],
                     [Math.ceil(width / 256), Math.ceil(height / 256), coded.length], what);
  }
});

test("the page's pyra file sample is the C API's coffee, 3 × 2 tiles", () => {
  const sample = new Uint8Array(readFileSync(join(dist, 'coffee.pyra')));
  const native = manifest.files.find((file) => file.file === 'coffee.pyra');
  assert.equal(sha256(sample), native.sha256);
  const info = pyra.fileInfo(sample);
  assert.deepEqual([info.kind, info.width, info.height, info.tilesAcross, info.tilesDown],
                   ['colour', 600, 400, 3, 2]);
});

test('region, tile and the sides of a pyra file are taken only as exact integers in range', () => {
  const coffee = read('coffee.pyra');
  const camera = read('camera.raw');
  const region = (value) => () => pyra.decode(coffee, { region: value });
  const codeFile = (width, height, options) => () =>
    pyra.encodeFile(camera.subarray(0, width * height), width, height, 1, 8, options);
  const whole = { x: 0, y: 0, width: 600, height: 400 };
  const cases = [
    ['a region of text', region('0,0,10,10'), TypeError,
     'region must be an object {x, y, width, height}, got "0,0,10,10"'],
    ['a null region', region(null), TypeError,
     'region must be an object {x, y, width, height}, got null'],
    ['a region with a misspelt field', region({ ...whole, w: 3 }), TypeError,
     'unknown field "w" of region: its fields are x, y, width, height'],
    ['a region without its height', region({ x: 0, y: 0, width: 600 }), TypeError,
     'region.height must be an integer from 1 to 1048576, got undefined'],
    ['a region of width 0', region({ ...whole, width: 0 }), RangeError,
     'region.width must be an integer from 1 to 1048576, got 0'],
    ['a region at x 1.5', region({ ...whole, x: 1.5 }), RangeError,
     'region.x must be an integer from 0 to 1048575, got 1.5'],
    ['a region at y 2**32', region({ ...whole, y: 2 ** 32 }), RangeError,
     'region.y must be an integer from 0 to 1048575, got 4294967296'],
    ['a tile of 300', codeFile(16, 16, { tile: 300 }), RangeError,
     'tile must be a multiple of 256 from 256 to 8192, or 0 for 512, got 300'],
    ['a tile of 16384', codeFile(16, 16, { tile: 16384 }), RangeError,
     'tile must be a multiple of 256 from 256 to 8192, or 0 for 512, got 16384'],
    ['a tile as text', codeFile(16, 16, { tile: '256' }), TypeError,
     'tile must be a multiple of 256 from 256 to 8192, or 0 for 512, got "256"'],
    ['a width of 0', codeFile(0, 16, {}), RangeError,
     'width must be an integer from 1 to 1048576 for grey, got 0'],
    ['a height beyond the largest side', codeFile(1, 2 ** 20 + 1, {}), RangeError,
     'height must be an integer from 1 to 1048576 for grey, got 1048577'],
    ['a lossless colour file', () => pyra.encodeFile(camera.subarray(0, 48), 4, 4, 3, 8),
     RangeError,
     'rate must be above 0 bits per pixel for colour (it has no lossless mode), got undefined'],
    ['an unknown option of encodeFile', codeFile(16, 16, { tiles: 256 }), TypeError,
     'unknown option "tiles" of encodeFile: its options are rate, smoothing, kind, tile'],
    ['a region in the options of encodeFile', codeFile(16, 16, { region: whole }), TypeError,
     'unknown option "region" of encodeFile: its options are rate, smoothing, kind, tile'],
  ];
  for (const [what, call, type, message] of cases) {
    assert.throws(call, (error) => {
      assert.equal(error.constructor, type, `${what}: ${error.name}: ${error.message}`);
      assert.equal(error.message, message, what);
      return true;
    }, what);
  }
});

// ------------------------------------------------------------ forged pyra files
//
// A pyra file's head: the signature, 48 bytes of fixed header (little-endian:
// version at 8, width at 12, height at 16, channels, bytes per sample,
// significant bits and kind at 20-23, tile at 24, layers at 28, rate at 32,
// metadata blocks at 36), the table of segment lengths (layer after layer)
// and the CRC-32 of all of them.

// A copy of a file's bytes edited by `edit(view)`, its head's checksum made
// right again; the head is `headerBytes` long.
function forged(bytes, headerBytes, edit) {
  const copy = bytes.slice();
  const view = new DataView(copy.buffer);
  edit(view);
  const end = headerBytes - 4;
  view.setUint32(end, crc32(copy.subarray(0, end)), true);
  return copy;
}

// The head of a file that holds no tile bytes at all: every segment of its
// table says `segment` bytes.
function forgedHead({ width, height, tile, layers = 1, segment = 1000 }) {
  const entries = Math.ceil(width / tile) * Math.ceil(height / tile) * layers;
  const bytes = new Uint8Array(48 + 4 * entries + 4);
  const view = new DataView(bytes.buffer);
  bytes.set([0x8a, 0x50, 0x59, 0x52, 0x0d, 0x0a, 0x1a, 0x0a]);
  view.setUint16(8, 1, true);
  view.setUint32(12, width, true);
  view.setUint32(16, height, true);
  bytes.set([1, 1, 8, 1], 20);  // grey, 1 byte per sample, 8 bits
  view.setUint32(24, tile, true);
  view.setUint32(28, layers, true);
  view.setFloat32(32, 1, true);
  for (let entry = 0; entry < entries; entry++) view.setUint32(48 + 4 * entry, segment, true);
  view.setUint32(48 + 4 * entries, crc32(bytes.subarray(0, 48 + 4 * entries)), true);
  return bytes;
}

test('forged pyra files are refused with the library status and message', () => {
  const coffee = read('coffee.pyra');
  const { headerBytes } = manifest.files.find((file) => file.file === 'coffee.pyra').info;
  // Resealing untouched bytes leaves them as they were: the checksum is the one forged.
  assert.deepEqual(forged(coffee, headerBytes, () => {}), coffee);
  const damagedTable = coffee.slice();
  damagedTable[headerBytes - 8] ^= 1;
  const badSignature = coffee.slice();
  badSignature[1] = 'Q'.charCodeAt(0);
  const cases = [
    ['a bad signature', badSignature, 'stream', 'not a pyra file: no signature'],
    ['a damaged table', damagedTable, 'stream',
     "not a readable pyra file: its header's checksum does not match"],
    ['a later version', forged(coffee, headerBytes, (view) => view.setUint16(8, 2, true)),
     'stream', 'pyra file of version 2: this library reads version 1'],
    ['a tile of 100', forged(coffee, headerBytes, (view) => view.setUint32(24, 100, true)),
     'stream', 'not a readable pyra file: its tile side is not a multiple of 256 up to 8192'],
    ['sides of 0', forged(coffee, headerBytes, (view) => view.setUint32(12, 0, true)),
     'stream', 'not a readable pyra file: its sides are outside 1 to 1048576'],
    ['a cut table', coffee.subarray(0, headerBytes - 1), 'truncated'],
    // The first piece of a download may be that short: it must be waited for.
    ['a cut signature', coffee.subarray(0, 5), 'truncated'],
  ];
  for (const [what, bytes, status, message] of cases) {
    for (const [call, run] of [['fileInfo', () => pyra.fileInfo(bytes)],
                               ['decode', () => pyra.decode(bytes)]]) {
      assert.throws(run, (error) => {
        assert.ok(error instanceof PyraError, `${what}, ${call}: ${error}`);
        assert.equal(error.status, status, `${what}, ${call}: ${error.message}`);
        // A bad signature makes the bytes no file: decode reads them as a
        // stream. Truncation is told in the library's own words.
        if (message && (call === 'fileInfo' || what !== 'a bad signature')) {
          assert.equal(error.message, message, `${what}, ${call}`);
        }
        return true;
      }, `${what}, ${call}`);
    }
  }
});

test('a file whose head claims more than its bytes decodes what is there', () => {
  // Every segment of tile 0 said to run far beyond the end of the file: the
  // tiles after it have nothing, and the decode says it is not complete.
  const coffee = read('coffee.pyra');
  const { headerBytes } = manifest.files.find((file) => file.file === 'coffee.pyra').info;
  const longSegment = forged(coffee, headerBytes, (view) => view.setUint32(48, 0xfffffff0, true));
  const info = pyra.fileInfo(longSegment);
  assert.ok(info.fileBytes > 2 ** 32, `fileBytes ${info.fileBytes}`);
  const image = pyra.decode(longSegment);
  assert.deepEqual([image.width, image.height, image.complete], [600, 400, false]);
  assert.ok(image.bytesUsed <= longSegment.length, `${image.bytesUsed} bytes used`);
});

test('a download cut inside any tile\'s stream header decodes, partial or not', () => {
  // Layer 0 holds every tile's stream header: each prefix that ends 1 to 26
  // bytes into a colour tile's stream, inside its header, shows that tile
  // mid-grey, as it shows a tile with no bytes yet.
  const coffee = read('coffee.pyra');
  const info = pyra.fileInfo(coffee);
  const tiles = info.tilesAcross * info.tilesDown;
  const table = new DataView(coffee.buffer, coffee.byteOffset + info.headerBytes - 4 - 4 * tiles * info.layers);
  let start = info.headerBytes;
  for (let tile = 0; tile < tiles; tile++) {
    for (let cut = 1; cut <= 26; cut++) {
      for (const partial of [true, false]) {
        const image = pyra.decode(coffee.subarray(0, start + cut), { partial });
        assert.deepEqual([image.width, image.height, image.complete], [600, 400, false],
                         `tile ${tile} cut ${cut} bytes in, partial ${partial}`);
        const last = image.pixels.length - 1;  // the bottom right tile has nothing yet
        assert.equal(image.pixels[last], 128, `tile ${tile} cut ${cut} bytes in`);
      }
    }
    start += table.getUint32(4 * tile, true);
  }
});

test('maxPixels refuses a large pyra file from its head, before anything is allocated', () => {
  // The head alone of a greyscale file of 1048576 x 1048576 in tiles of 8192.
  const head = forgedHead({ width: 2 ** 20, height: 2 ** 20, tile: 8192 });
  assert.deepEqual(
      (({ width, height, tilesAcross, tilesDown }) => [width, height, tilesAcross, tilesDown])(
          pyra.fileInfo(head)),
      [2 ** 20, 2 ** 20, 128, 128]);
  const memory = pyra.wasm.HEAPU8.buffer.byteLength;
  const heap = pyra.heapInUse();
  const limit = 4096 * 4096;
  const cases = [
    [{}, 'decoding 1048576 x 1048576 pixels of a pyra file takes 1125348540416, ' +
         'beyond the pixel limit of 16777216'],
    [{ reduce: 8 }, 'decoding 4096 x 4096 pixels of a pyra file takes 84279296, ' +
                    'beyond the pixel limit of 16777216'],
    [{ region: { x: 2 ** 19, y: 0, width: 5000, height: 5000 } },
     'decoding 5000 x 5000 pixels of a pyra file takes 184217728, ' +
     'beyond the pixel limit of 16777216'],
    [{ partial: true }, 'decoding 1048576 x 1048576 pixels of a pyra file takes 1125348540416, ' +
                        'beyond the pixel limit of 16777216'],
  ];
  for (const [options, message] of cases) {
    assert.throws(() => pyra.decode(head, { ...options, maxPixels: limit }),
                  { name: 'PyraError', status: 'limit', message }, JSON.stringify(options));
  }
  assert.equal(pyra.wasm.HEAPU8.buffer.byteLength, memory);
  assert.equal(pyra.heapInUse(), heap);
});

test('a pyra file larger than the Wasm memory is refused, not wrapped around', async () => {
  // 65536 x 65536 bytes are 2^32, which a 32-bit size wraps to 0: the decode
  // must fail as out of memory, never copy the image into a smaller buffer.
  // A module of its own, in case it traps.
  const own = await load();
  const head = forgedHead({ width: 2 ** 16, height: 2 ** 16, tile: 256 });
  const heap = own.heapInUse();
  assert.throws(() => own.decode(head), { name: 'PyraError', status: 'memory' });
  assert.equal(own.heapInUse(), heap);
  // Its regions are no larger than any image.
  const region = own.decode(head, { region: { x: 65000, y: 300, width: 536, height: 20 } });
  assert.deepEqual([region.width, region.height, region.complete], [536, 20, false]);
});

test('region refusals name the region and the image', () => {
  const coffee = read('coffee.pyra');
  const cases = [
    [coffee, { x: 500, y: 0, width: 101, height: 10 }, 'argument',
     'region 500,0,101,10 is not inside the image of 600 x 400 pixels'],
    [coffee, { x: 0, y: 400, width: 1, height: 1 }, 'argument',
     'region 0,400,1,1 is not inside the image of 600 x 400 pixels'],
    [read('colour.pyr'), { x: 0, y: 0, width: 10, height: 10 }, 'argument',
     'a region is decoded from a pyra file, not a single stream'],
  ];
  for (const [bytes, region, status, message] of cases) {
    assert.throws(() => pyra.decode(bytes, { region }),
                  { name: 'PyraError', status, message }, JSON.stringify(region));
  }
});

test('pyra file decodes and refusals leave the Wasm heap where it was', () => {
  const small = new Uint8Array(300 * 200).map((_, i) => (i * 31 + (i >> 9)) % 256);
  const coded = pyra.encodeFile(small, 300, 200, 1, 8, { rate: 2, tile: 256 });
  const { headerBytes } = pyra.fileInfo(coded);
  const head = forgedHead({ width: 2 ** 20, height: 2 ** 20, tile: 8192 });
  const damaged = coded.slice();
  damaged[headerBytes - 5] ^= 1;
  const mixed = () => {
    pyra.encodeFile(small, 300, 200, 1, 8, { rate: 0.5, tile: 256 });
    pyra.fileInfo(coded);
    pyra.header(coded);
    pyra.decode(coded.subarray(0, headerBytes + 100), { partial: true });
    pyra.decode(coded, { region: { x: 250, y: 10, width: 20, height: 190 }, reduce: 1 });
    assert.throws(() => pyra.decode(damaged));
    assert.throws(() => pyra.fileInfo(damaged));
    assert.throws(() => pyra.fileInfo(coded.subarray(0, headerBytes - 1)));
    assert.throws(() => pyra.decode(head, { maxPixels: 4096 * 4096 }));
    assert.throws(() => pyra.decode(coded, { region: { x: 0, y: 0, width: 301, height: 1 } }));
    assert.throws(() => pyra.decode(coded, { maxPixels: 100 }));
    assert.throws(() => pyra.encodeFile(small, 300, 200, 1, 8, { tile: 100 }));
    assert.throws(() => pyra.encodeFile(small, 300, 200, 3, 8, { rate: 1 }));
  };
  mixed();
  const before = pyra.heapInUse();
  for (let i = 0; i < 200; i++) pyra.decode(coded);
  for (let i = 0; i < 50; i++) mixed();
  assert.equal(pyra.heapInUse(), before);
});
