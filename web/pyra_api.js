// The JavaScript face of the codecs. The build appends this file to the
// module factory that emcc writes, so that pyra.mjs is one ES module:
//
//   import { load } from './pyra.mjs';
//   const pyra = await load();
//   const image = pyra.decode(bytes, { rate: 0.5 });
//
// It runs in browsers and in Node. In a browser the factory fetches
// pyra.wasm beside pyra.mjs; in Node the file is read here and handed over.

const KINDS = ['any', 'grey', 'colour', 'plain'];

// Field numbers of glue.c.
const FIELD = {
  status: 0, lines: 1, pixels: 2, channels: 3, bytesPerSample: 4, size: 5,
  bytesUsed: 6, complete: 7, kind: 8, levels: 9, thresholdBits: 10,
  smoothing: 11, mean: 12, meanShift: 13, headerBytes: 14, colourMean: 15,
  colourMatrix: 18, codedSize: 27, isFile: 28,
  // pyra_file_info
  significantBits: 29, tile: 30, tilesDown: 31, tilesAcross: 32, layers: 33,
  metadataBlocks: 34, fileRate: 35, fileHeaderBytes: 36, fileBytes: 37,
};

// An error of the library: its message is the library's text, `status` the
// library's status name ("stream", "truncated", ...).
export class PyraError extends Error {
  constructor(message, status) {
    super(message);
    this.name = 'PyraError';
    this.status = status;
  }
}

const STATUS_NAMES = ['ok', 'argument', 'stream', 'truncated', 'memory',
                      'limit', 'io', 'internal'];

function isNode() {
  return typeof process === 'object' && process.versions != null &&
         process.versions.node != null && typeof window === 'undefined';
}

// Loads the codecs. `options.wasmBinary` (bytes of pyra.wasm) skips the
// fetch; `options.locateFile` tells where pyra.wasm lives.
export async function load(options = {}) {
  const settings = {};
  if (options.wasmBinary) {
    settings.wasmBinary = options.wasmBinary;
  } else if (isNode()) {
    const fs = await import('node:fs/promises');
    settings.wasmBinary = await fs.readFile(new URL('pyra.wasm', import.meta.url));
  }
  if (options.locateFile) settings.locateFile = options.locateFile;
  return new Codecs(await createPyraModule(settings));
}

// ------------------------------------------------------------ argument checks
//
// Every argument is checked before anything reaches the module: a value is
// taken only when it is exactly one the library means, never converted (a
// C int would silently turn 2**32 + 1 into 1, 1.7 into 1 and NaN into 0).
// A wrong type throws a TypeError, a wrong value a RangeError; the message
// names the argument, what it must be and what it got.

// The built-in getters of typed arrays and buffers: they read the object's
// own slots, whatever properties a caller has put on it.
const TypedArrayPrototype = Object.getPrototypeOf(Uint8Array.prototype);
const typedArrayGetter = (name) =>
  Object.getOwnPropertyDescriptor(TypedArrayPrototype, name).get;
const typedArrayTag = typedArrayGetter(Symbol.toStringTag);
const typedArrayBuffer = typedArrayGetter('buffer');
const typedArrayOffset = typedArrayGetter('byteOffset');
const typedArrayByteLength = typedArrayGetter('byteLength');
const typedArrayLength = typedArrayGetter('length');
const arrayBufferByteLength =
    Object.getOwnPropertyDescriptor(ArrayBuffer.prototype, 'byteLength').get;

function isArrayBuffer(value) {
  try {
    arrayBufferByteLength.call(value);
    return true;
  } catch {
    return false;
  }
}

// "an Int8Array", "a Uint8Array" (U said as in "you").
const article = (noun) => (/^[AEIO]/.test(noun) ? 'an' : 'a');

// A short one-line account of any value, which never runs the value's code.
function describe(value) {
  switch (typeof value) {
    case 'string': {
      const quoted = JSON.stringify(value);
      return quoted.length > 42 ? `${quoted.slice(0, 40)}…"` : quoted;
    }
    case 'number': return Object.is(value, -0) ? '-0' : String(value);
    case 'bigint': return `${value}n (a BigInt)`;
    case 'symbol': return 'a Symbol';
    case 'function': return 'a function';
    case 'undefined': case 'boolean': return String(value);
  }
  if (value === null) return 'null';
  const tag = typedArrayTag.call(value);
  if (tag !== undefined) {
    return `${article(tag)} ${tag} of ${typedArrayLength.call(value)} elements`;
  }
  if (isArrayBuffer(value)) return 'an ArrayBuffer';
  if (Array.isArray(value)) return 'an Array';
  return 'an object';
}

function refuse(ErrorType, name, range, value) {
  throw new ErrorType(`${name} must be ${range}, got ${describe(value)}`);
}

function checkInteger(name, value, low, high, where = '') {
  const range = `an integer from ${low} to ${high}${where}`;
  if (typeof value !== 'number') refuse(TypeError, name, range, value);
  if (!Number.isInteger(value) || value < low || value > high) {
    refuse(RangeError, name, range, value);
  }
  return value;
}

// Bits per pixel, handed to the library as the double it is: 0 or absent
// means all there is, and so does any rate beyond what a stream holds.
function checkRate(value) {
  const range = 'a number of bits per pixel, 0 or above';
  if (value === undefined) return 0;
  if (typeof value !== 'number') refuse(TypeError, 'rate', range, value);
  if (Number.isNaN(value) || value < 0) refuse(RangeError, 'rate', range, value);
  return value;
}

function checkOneOf(name, value, numbers, where = '') {
  if (!numbers.includes(value)) {
    refuse(typeof value === 'number' ? RangeError : TypeError, name,
           numbers.join(' or ') + where, value);
  }
  return value;
}

function checkChoice(name, value, choices) {
  if (!choices.includes(value)) {
    refuse(TypeError, name, `one of ${choices.map((c) => `"${c}"`).join(', ')}`, value);
  }
  return value;
}

// An option left out takes its default; null is not left out, and is refused
// as any other value of the wrong type.
const withDefault = (value, fallback) => (value === undefined ? fallback : value);

// The options a call knows, each read once; any other name is refused, so
// that a misspelt option is never silently ignored.
function readOptions(call, options, names) {
  if (options === undefined) return {};
  if (options === null || typeof options !== 'object') {
    refuse(TypeError, `the options of ${call}`, 'an object', options);
  }
  for (const name of Object.keys(options)) {
    if (!names.includes(name)) {
      throw new TypeError(`unknown option ${describe(name)} of ${call}: ` +
                          `its options are ${names.join(', ')}`);
    }
  }
  const values = {};
  for (const name of names) values[name] = options[name];
  return values;
}

function kindNumber(kind) {
  return KINDS.indexOf(checkChoice('kind', withDefault(kind, 'any'), KINDS));
}

// Coded bytes: a Uint8Array (a Node Buffer is one) or an ArrayBuffer.
function codedBytes(data) {
  const tag = typedArrayTag.call(data);
  if (tag === 'Uint8Array' || tag === 'Uint8ClampedArray') return byteView(data);
  if (isArrayBuffer(data)) return new Uint8Array(data);
  return refuse(TypeError, 'the coded bytes', 'a Uint8Array or an ArrayBuffer', data);
}

// The bytes of a typed array, as its own slots describe them.
function byteView(array) {
  return new Uint8Array(typedArrayBuffer.call(array), typedArrayOffset.call(array),
                        typedArrayByteLength.call(array));
}

// Numbers of glue.c's pyra_js_limit.
const LIMIT = { maxSide: 0, minSideGrey: 1, minSideColour: 2, minSidePlain: 3,
                maxReduce: 4, maxSmoothing: 5, fileMaxSide: 6, tileStep: 7,
                defaultTile: 8 };

const DECODE_OPTIONS = ['rate', 'kind', 'reduce', 'partial', 'maxPixels', 'region'];
const ENCODE_OPTIONS = ['rate', 'smoothing', 'kind'];
const ENCODE_FILE_OPTIONS = ['rate', 'smoothing', 'kind', 'tile'];
const HEADER_OPTIONS = ['kind'];
const REGION_FIELDS = ['x', 'y', 'width', 'height'];

class Codecs {
  constructor(wasm) {
    this.wasm = wasm;
    const limit = (name) => wasm._pyra_js_limit(LIMIT[name]);
    this.limits = {
      maxSide: limit('maxSide'),
      minSide: { grey: limit('minSideGrey'), colour: limit('minSideColour'),
                 plain: limit('minSidePlain') },
      maxReduce: limit('maxReduce'),
      maxSmoothing: limit('maxSmoothing'),
      fileMaxSide: limit('fileMaxSide'),
      tileStep: limit('tileStep'),
      defaultTile: limit('defaultTile'),
    };
  }

  version() {
    return this.#string(this.wasm._pyra_version());
  }

  // Decodes a coded stream or pyra file, or any prefix of one.
  // options: rate (bits per pixel, 0 or absent: all the bytes given),
  // kind ('any', 'grey', 'colour', 'plain'), reduce (skip the N finest
  // levels: an image 2^N times smaller on each side), partial (true: the
  // bytes may be the start of a longer file still arriving; they decode
  // exactly as far as they determine the image), maxPixels (refuse an image
  // of more pixels, width times height, before anything is allocated; 0 or
  // absent: no limit), region (pyra files only: {x, y, width, height} in
  // the full image's pixels; the decode is of that part alone).
  decode(bytes, options) {
    const given = readOptions('decode', options, DECODE_OPTIONS);
    const rate = checkRate(given.rate);
    const kind = kindNumber(given.kind);
    const reduce = checkInteger('reduce', withDefault(given.reduce, 0), 0,
                                this.limits.maxReduce);
    const partial = withDefault(given.partial, false);
    if (typeof partial !== 'boolean') refuse(TypeError, 'partial', 'true or false', partial);
    const maxPixels = checkInteger('maxPixels', withDefault(given.maxPixels, 0), 0,
                                   Number.MAX_SAFE_INTEGER, ' (0: no limit)');
    const region = this.#region(given.region);
    return this.#withBytes(codedBytes(bytes), (pointer, size) => {
      return this.#call(this.wasm._pyra_js_decode(pointer, size, rate, kind, reduce,
                                                  partial ? 1 : 0, maxPixels, region.x,
                                                  region.y, region.width, region.height),
                        (result) => {
        const bytesPerSample = this.#field(result, 'bytesPerSample');
        const samples = this.#copy(result, this.#field(result, 'size'));
        return {
          width: this.#field(result, 'pixels'),
          height: this.#field(result, 'lines'),
          channels: this.#field(result, 'channels'),
          bitsPerSample: 8 * bytesPerSample,
          pixels: bytesPerSample === 2 ? new Uint16Array(samples.buffer) : samples,
          bytesUsed: this.#field(result, 'bytesUsed'),
          complete: this.#field(result, 'complete') === 1,
        };
      });
    });
  }

  // The region option: all four fields, exact integers. Whether it lies
  // inside the image only the file can tell; the library checks that.
  #region(region) {
    if (region === undefined) return { x: 0, y: 0, width: 0, height: 0 };
    const what = 'an object {x, y, width, height}';
    if (region === null || typeof region !== 'object') refuse(TypeError, 'region', what, region);
    for (const name of Object.keys(region)) {
      if (!REGION_FIELDS.includes(name)) {
        throw new TypeError(`unknown field ${describe(name)} of region: ` +
                            `its fields are ${REGION_FIELDS.join(', ')}`);
      }
    }
    const side = this.limits.fileMaxSide;
    const { x, y, width, height } = region;  // each read once
    return {
      x: checkInteger('region.x', x, 0, side - 1),
      y: checkInteger('region.y', y, 0, side - 1),
      width: checkInteger('region.width', width, 1, side),
      height: checkInteger('region.height', height, 1, side),
    };
  }

  // Codes an image as one stream. `pixels` holds height lines of width
  // pixels, interleaved R, G, B when channels is 3: a Uint8Array for 8 bits
  // per sample, a Uint16Array for 16 (greyscale only).
  // options: rate (bits per pixel; 0 or absent: lossless, greyscale only),
  // smoothing (0-7, greyscale only), kind ('grey' or 'plain' for one
  // channel, 'colour' for three; absent: from the channels).
  encode(pixels, width, height, channels, bitsPerSample, options) {
    const given = readOptions('encode', options, ENCODE_OPTIONS);
    const image = this.#imageToCode(given, pixels, width, height, channels, bitsPerSample,
                                    (kind) => this.limits.minSide[kind], this.limits.maxSide);
    return this.#withBytes(image.samples, (pointer) => {
      return this.#call(this.wasm._pyra_js_encode(pointer, height, width, image.kind,
                                                  bitsPerSample / 8, image.rate,
                                                  image.smoothing), (result) => {
        return this.#copy(result, this.#field(result, 'codedSize'));
      });
    });
  }

  // Codes an image as a pyra file: the arguments and options of encode, of
  // any size from 1 x 1, and `tile` (a multiple of 256 up to 8192, the side
  // of the tiles the image is cut into; 0 or absent: 512). A rate is of
  // the whole file, its header included.
  encodeFile(pixels, width, height, channels, bitsPerSample, options) {
    const given = readOptions('encodeFile', options, ENCODE_FILE_OPTIONS);
    const image = this.#imageToCode(given, pixels, width, height, channels, bitsPerSample,
                                    () => 1, this.limits.fileMaxSide);
    const tile = this.#tile(withDefault(given.tile, 0));
    return this.#withBytes(image.samples, (pointer) => {
      return this.#call(this.wasm._pyra_js_file_encode(pointer, height, width, channels,
                                                       image.kind, bitsPerSample / 8,
                                                       image.rate, image.smoothing, tile),
                        (result) => this.#copy(result, this.#field(result, 'codedSize')));
    });
  }

  #tile(tile) {
    const { tileStep, maxSide, defaultTile } = this.limits;
    const range = `a multiple of ${tileStep} from ${tileStep} to ${maxSide}, or 0 for ${defaultTile}`;
    if (typeof tile !== 'number') refuse(TypeError, 'tile', range, tile);
    const fits = Number.isInteger(tile) && tile % tileStep === 0 && tile <= maxSide && tile >= 0;
    if (!fits) refuse(RangeError, 'tile', range, tile);
    return tile;
  }

  // The checked arguments of an encode: the kind's number, rate, smoothing
  // and the samples' bytes. Sides run from minSide(kind) to maxSide.
  #imageToCode(given, pixels, width, height, channels, bitsPerSample, minSide, maxSide) {
    checkOneOf('channels', channels, [1, 3]);
    const kind = this.#encodeKind(given.kind, channels);
    checkOneOf('bitsPerSample', bitsPerSample, kind === 'colour' ? [8] : [8, 16],
               kind === 'colour' ? ' for colour' : '');
    const where = ` for ${kind}`;
    checkInteger('width', width, minSide(kind), maxSide, where);
    checkInteger('height', height, minSide(kind), maxSide, where);
    const rate = checkRate(given.rate);
    if (rate === 0 && kind !== 'grey') {
      refuse(RangeError, 'rate', `above 0 bits per pixel${where} (it has no lossless mode)`,
             given.rate);
    }
    const givenSmoothing = withDefault(given.smoothing, 0);
    const smoothing = kind === 'colour'
        ? checkOneOf('smoothing', givenSmoothing, [0], ' for colour (it has none)')
        : checkInteger('smoothing', givenSmoothing, 0, this.limits.maxSmoothing);
    const samples = this.#samples(pixels, width * height * channels, bitsPerSample);
    return { kind: KINDS.indexOf(kind), rate, smoothing, samples };
  }

  // The kind an encode makes: the one asked for, which must suit the
  // channels, or the channels' own.
  #encodeKind(kind, channels) {
    const fromChannels = channels === 3 ? 'colour' : 'grey';
    if (kind === undefined) return fromChannels;
    checkChoice('kind', kind, ['grey', 'colour', 'plain']);
    if ((kind === 'colour') !== (channels === 3)) {
      refuse(RangeError, 'channels', `${kind === 'colour' ? 3 : 1} for kind "${kind}"`,
             channels);
    }
    return kind;
  }

  // The bytes of `pixels`, which must be exactly `count` samples of the
  // depth: 16-bit samples never pass as pairs of 8-bit ones, nor the reverse.
  #samples(pixels, count, bitsPerSample) {
    const type = bitsPerSample === 16 ? 'a Uint16Array' : 'a Uint8Array';
    const tag = typedArrayTag.call(pixels);
    const fits = bitsPerSample === 16
        ? tag === 'Uint16Array'
        : tag === 'Uint8Array' || tag === 'Uint8ClampedArray';
    if (!fits) {
      refuse(TypeError, 'pixels', `${type} for ${bitsPerSample} bits per sample`, pixels);
    }
    const length = typedArrayLength.call(pixels);
    if (length !== count) {
      refuse(RangeError, 'pixels', `width × height × channels = ${count} samples`, pixels);
    }
    return byteView(pixels);
  }

  // What the header of a coded stream or pyra file says. `file` tells which
  // it is; a file's header gives its kind, size, depth and headerBytes (the
  // rest is in fileInfo).
  header(bytes, options) {
    const kind = kindNumber(readOptions('header', options, HEADER_OPTIONS).kind);
    return this.#withBytes(codedBytes(bytes), (pointer, size) => {
      return this.#call(this.wasm._pyra_js_header(pointer, size, kind), (result) => {
        const field = (name, offset = 0) => this.#field(result, name, offset);
        const header = {
          file: field('isFile') === 1,
          kind: KINDS[field('kind')],
          width: field('pixels'),
          height: field('lines'),
          channels: field('channels'),
          bitsPerSample: 8 * field('bytesPerSample'),
          headerBytes: field('headerBytes'),
        };
        if (header.file) return header;
        Object.assign(header, {
          levels: field('levels'),
          thresholdBits: field('thresholdBits'),
          smoothing: field('smoothing'),
        });
        if (header.kind === 'colour') {
          header.colourMean = [0, 1, 2].map((i) => field('colourMean', i));
          header.colourMatrix = [0, 1, 2].map(
              (row) => [0, 1, 2].map((column) => field('colourMatrix', 3 * row + column)));
        } else {
          header.mean = field('mean');
          header.meanShift = field('meanShift');
        }
        return header;
      });
    });
  }

  // What a pyra file's header and table say: its kind, size and depth,
  // significantBits, its tiles (tile side, tilesAcross, tilesDown), layers,
  // metadataBlocks, the rate it was coded at (0: lossless), headerBytes
  // (a prefix shorter decodes nothing) and fileBytes (the whole file).
  // The bytes may be a prefix that holds the header and table.
  fileInfo(bytes) {
    return this.#withBytes(codedBytes(bytes), (pointer, size) => {
      return this.#call(this.wasm._pyra_js_file_info(pointer, size), (result) => {
        const field = (name) => this.#field(result, name);
        return {
          kind: KINDS[field('kind')],
          width: field('pixels'),
          height: field('lines'),
          channels: field('channels'),
          bitsPerSample: 8 * field('bytesPerSample'),
          significantBits: field('significantBits'),
          tile: field('tile'),
          tilesAcross: field('tilesAcross'),
          tilesDown: field('tilesDown'),
          layers: field('layers'),
          metadataBlocks: field('metadataBlocks'),
          rate: field('fileRate'),
          headerBytes: field('fileHeaderBytes'),
          fileBytes: field('fileBytes'),
        };
      });
    });
  }

  // Bytes of the Wasm heap in use: tests check that calls leave it as it was.
  heapInUse() {
    return this.wasm._pyra_js_heap_in_use();
  }

  // Copies `bytes` into the Wasm heap for the length of `use`.
  #withBytes(bytes, use) {
    const pointer = this.wasm._malloc(Math.max(bytes.length, 1));
    if (pointer === 0) {
      throw new PyraError(`out of memory: no room for ${bytes.length} bytes in the Wasm heap`,
                          'memory');
    }
    try {
      this.wasm.HEAPU8.set(bytes, pointer);
      return use(pointer, bytes.length);
    } finally {
      this.wasm._free(pointer);
    }
  }

  // Throws the library's error of a call's record, else hands the record to
  // `read`; frees the record either way.
  #call(result, read) {
    try {
      const status = this.#field(result, 'status');
      if (status !== 0) {
        throw new PyraError(this.#string(this.wasm._pyra_js_message(result)),
                            STATUS_NAMES[status] ?? String(status));
      }
      return read(result);
    } finally {
      this.wasm._pyra_js_release(result);
    }
  }

  #field(result, name, offset = 0) {
    return this.wasm._pyra_js_field(result, FIELD[name] + offset);
  }

  // A copy of the record's data, `size` bytes, 8-byte aligned for 16-bit views.
  #copy(result, size) {
    const pointer = this.wasm._pyra_js_data(result);
    const copy = new Uint8Array(new ArrayBuffer(size));
    copy.set(this.wasm.HEAPU8.subarray(pointer, pointer + size));
    return copy;
  }

  #string(pointer) {
    const heap = this.wasm.HEAPU8;
    let end = pointer;
    while (heap[end] !== 0) end++;
    return new TextDecoder().decode(heap.subarray(pointer, end));
  }
}
