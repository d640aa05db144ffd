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
  colourMatrix: 18, codedSize: 27,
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

function kindNumber(kind) {
  const number = KINDS.indexOf(kind ?? 'any');
  if (number < 0) throw new TypeError(`unknown kind "${kind}"`);
  return number;
}

function asBytes(data) {
  if (data instanceof Uint8Array) return data;
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  if (ArrayBuffer.isView(data)) {
    return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  }
  throw new TypeError('expected a Uint8Array, a typed array or an ArrayBuffer');
}

class Codecs {
  constructor(wasm) {
    this.wasm = wasm;
  }

  version() {
    return this.#string(this.wasm._pyra_version());
  }

  // Decodes a coded file or any prefix of one.
  // options: rate (bits per pixel, 0 or absent: all the bytes given),
  // kind ('any', 'grey', 'colour', 'plain'), reduce (skip the N finest
  // levels: an image 2^N times smaller on each side), partial (true: the
  // bytes may be the start of a longer stream still arriving; they decode
  // exactly as far as they determine the image).
  decode(bytes, options = {}) {
    const rate = Number(options.rate ?? 0);
    const kind = kindNumber(options.kind);
    const reduce = options.reduce ?? 0;
    const partial = options.partial ? 1 : 0;
    return this.#withBytes(asBytes(bytes), (pointer, size) => {
      return this.#call(this.wasm._pyra_js_decode(pointer, size, rate, kind,
                                                  reduce, partial), (result) => {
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

  // Codes an image. `pixels` holds height lines of width pixels, interleaved
  // R, G, B when channels is 3; a Uint16Array for 16 bits per sample.
  // options: rate (bits per pixel; 0 or absent: lossless, greyscale only),
  // smoothing (0-7), kind ('plain' for the plain-bit greyscale stream).
  encode(pixels, width, height, channels, bitsPerSample, options = {}) {
    if (channels !== 1 && channels !== 3) {
      throw new PyraError('channels must be 1 or 3', 'argument');
    }
    if (bitsPerSample !== 8 && bitsPerSample !== 16) {
      throw new PyraError('bits per sample must be 8 or 16', 'argument');
    }
    const bytesPerSample = bitsPerSample / 8;
    const expected = width * height * channels;
    if (pixels.length !== expected || pixels.BYTES_PER_ELEMENT !== bytesPerSample) {
      throw new PyraError(`expected ${expected} samples of ${bitsPerSample} bits`,
                          'argument');
    }
    const kind = channels === 3 ? 2 : options.kind === 'plain' ? 3 : 1;
    const rate = Number(options.rate ?? 0);
    const smoothing = options.smoothing ?? 0;
    return this.#withBytes(asBytes(pixels), (pointer) => {
      return this.#call(this.wasm._pyra_js_encode(pointer, height, width, kind,
                                                  bytesPerSample, rate,
                                                  smoothing), (result) => {
        return this.#copy(result, this.#field(result, 'codedSize'));
      });
    });
  }

  // What a coded file's header says.
  header(bytes, options = {}) {
    const kind = kindNumber(options.kind);
    return this.#withBytes(asBytes(bytes), (pointer, size) => {
      return this.#call(this.wasm._pyra_js_header(pointer, size, kind), (result) => {
        const field = (name, offset = 0) => this.#field(result, name, offset);
        const header = {
          kind: KINDS[field('kind')],
          width: field('pixels'),
          height: field('lines'),
          channels: field('channels'),
          bitsPerSample: 8 * field('bytesPerSample'),
          levels: field('levels'),
          thresholdBits: field('thresholdBits'),
          smoothing: field('smoothing'),
          headerBytes: field('headerBytes'),
        };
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

  // Bytes of the Wasm heap in use: tests check that calls leave it as it was.
  heapInUse() {
    return this.wasm._pyra_js_heap_in_use();
  }

  // Copies `bytes` into the Wasm heap for the length of `use`.
  #withBytes(bytes, use) {
    const pointer = this.wasm._malloc(Math.max(bytes.length, 1));
    if (pointer === 0) throw new PyraError('out of memory', 'memory');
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
