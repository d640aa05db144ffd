/* The few flat entry points the JavaScript module calls. Every call returns
 * one heap record holding the status, the message and whatever the call
 * made; JavaScript reads its fields by number, copies what it needs and
 * hands the record back to pyra_js_release, which frees all of it. */
#include <emscripten/emscripten.h>
#include <malloc.h>
#include <stdlib.h>
#include <string.h>

#include "pyra/pyra.h"

typedef struct js_result {
  pyra_error error;
  pyra_image image;
  pyra_header header;
  pyra_file_info file;
  int is_file; /* the bytes begin as a pyra file does */
  uint8_t* coded;
  size_t coded_size;
} js_result;

/* Field numbers; pyra_api.js lists the same. */
enum {
  FIELD_STATUS,
  FIELD_LINES,
  FIELD_PIXELS,
  FIELD_CHANNELS,
  FIELD_BYTES_PER_SAMPLE,
  FIELD_SIZE,
  FIELD_BYTES_USED,
  FIELD_COMPLETE,
  FIELD_KIND,
  FIELD_LEVELS,
  FIELD_THRESHOLD_BITS,
  FIELD_SMOOTHING,
  FIELD_MEAN,
  FIELD_MEAN_SHIFT,
  FIELD_HEADER_BYTES,
  FIELD_COLOUR_MEAN /* 3 entries */,
  FIELD_COLOUR_MATRIX = FIELD_COLOUR_MEAN + 3 /* 9 entries, row by row */,
  FIELD_CODED_SIZE = FIELD_COLOUR_MATRIX + 9,
  FIELD_IS_FILE,
  /* pyra_file_info */
  FIELD_FILE_SIGNIFICANT_BITS,
  FIELD_FILE_TILE,
  FIELD_FILE_TILES_DOWN,
  FIELD_FILE_TILES_ACROSS,
  FIELD_FILE_LAYERS,
  FIELD_FILE_METADATA_BLOCKS,
  FIELD_FILE_RATE,
  FIELD_FILE_HEADER_BYTES,
  FIELD_FILE_BYTES
};

static js_result* new_result(void) {
  js_result* result = calloc(1, sizeof *result);
  if (result == NULL) abort(); /* JavaScript sees an out-of-memory trap */
  return result;
}

/* `max_pixels` comes as a double: JavaScript checked that it is a whole
 * number of at most 2^53, which converts exactly. `partial` is 1 only for a
 * prefix of a file still arriving; a whole file is read as a whole. A region
 * of width 0 is the whole image. */
EMSCRIPTEN_KEEPALIVE js_result* pyra_js_decode(const uint8_t* data, size_t size,
                                               double rate, int kind,
                                               int reduce, int partial,
                                               double max_pixels, int region_x,
                                               int region_y, int region_width,
                                               int region_height) {
  js_result* result = new_result();
  pyra_decode_options options;
  pyra_decode_options_init(&options);
  options.rate = rate;
  options.kind = (pyra_kind)kind;
  options.reduce = reduce;
  options.partial = partial;
  options.max_pixels = (uint64_t)max_pixels;
  options.region_x = region_x;
  options.region_y = region_y;
  options.region_width = region_width;
  options.region_height = region_height;
  pyra_decode(data, size, &options, &result->image, &result->error);
  return result;
}

EMSCRIPTEN_KEEPALIVE js_result* pyra_js_encode(const void* samples, int lines,
                                               int pixels, int kind,
                                               int bytes_per_sample,
                                               double rate, int smoothing) {
  js_result* result = new_result();
  pyra_encode_options options;
  pyra_encode_options_init(&options);
  options.rate = rate;
  options.smoothing = smoothing;
  switch (kind) {
    case PYRA_COLOUR:
      pyra_encode_colour(samples, lines, pixels, &options, &result->coded,
                         &result->coded_size, &result->error);
      break;
    case PYRA_PLAIN:
      pyra_encode_plain(samples, lines, pixels, bytes_per_sample, &options,
                        &result->coded, &result->coded_size, &result->error);
      break;
    default:
      pyra_encode_grey(samples, lines, pixels, bytes_per_sample, &options,
                       &result->coded, &result->coded_size, &result->error);
  }
  return result;
}

/* `tile` 0 is the library's default. */
EMSCRIPTEN_KEEPALIVE js_result* pyra_js_file_encode(
    const void* samples, int lines, int pixels, int channels, int kind,
    int bytes_per_sample, double rate, int smoothing, int tile) {
  js_result* result = new_result();
  pyra_encode_options options;
  pyra_encode_options_init(&options);
  options.rate = rate;
  options.smoothing = smoothing;
  options.kind = (pyra_kind)kind;
  options.tile = tile;
  pyra_file_encode(samples, lines, pixels, channels, bytes_per_sample, &options,
                   &result->coded, &result->coded_size, &result->error);
  return result;
}

EMSCRIPTEN_KEEPALIVE js_result* pyra_js_header(const uint8_t* data,
                                               size_t size, int kind) {
  js_result* result = new_result();
  result->is_file = pyra_is_file(data, size);
  pyra_read_header(data, size, (pyra_kind)kind, &result->header,
                   &result->error);
  return result;
}

/* The file's kind, sides, channels and depth go to the header's fields, so
 * that JavaScript reads them as it reads a stream's. */
EMSCRIPTEN_KEEPALIVE js_result* pyra_js_file_info(const uint8_t* data,
                                                  size_t size) {
  js_result* result = new_result();
  pyra_file_info* info = &result->file;
  if (pyra_file_info_read(data, size, info, &result->error) != PYRA_OK)
    return result;
  result->is_file = 1;
  result->header.kind = info->kind;
  result->header.lines = info->lines;
  result->header.pixels = info->pixels;
  result->header.channels = info->channels;
  result->header.bytes_per_sample = info->bytes_per_sample;
  return result;
}

EMSCRIPTEN_KEEPALIVE double pyra_js_field(const js_result* r, int field) {
  const pyra_header* h = &r->header;
  if (field >= FIELD_COLOUR_MEAN && field < FIELD_COLOUR_MATRIX)
    return h->colour_mean[field - FIELD_COLOUR_MEAN];
  if (field >= FIELD_COLOUR_MATRIX && field < FIELD_CODED_SIZE) {
    const int entry = field - FIELD_COLOUR_MATRIX;
    return h->colour_matrix[entry / 3][entry % 3];
  }
  switch (field) {
    case FIELD_STATUS: return r->error.status;
    case FIELD_LINES: return r->image.samples ? r->image.lines : h->lines;
    case FIELD_PIXELS: return r->image.samples ? r->image.pixels : h->pixels;
    case FIELD_CHANNELS:
      return r->image.samples ? r->image.channels : h->channels;
    case FIELD_BYTES_PER_SAMPLE:
      return r->image.samples ? r->image.bytes_per_sample
                              : h->bytes_per_sample;
    case FIELD_SIZE: return (double)r->image.size;
    case FIELD_BYTES_USED: return (double)r->image.bytes_used;
    case FIELD_COMPLETE: return r->image.complete;
    case FIELD_KIND: return h->kind;
    case FIELD_LEVELS: return h->levels;
    case FIELD_THRESHOLD_BITS: return h->threshold_bits;
    case FIELD_SMOOTHING: return h->smoothing;
    case FIELD_MEAN: return h->mean;
    case FIELD_MEAN_SHIFT: return h->mean_shift;
    case FIELD_HEADER_BYTES: return (double)h->header_bytes;
    case FIELD_CODED_SIZE: return (double)r->coded_size;
    case FIELD_IS_FILE:
      return r->is_file;
    case FIELD_FILE_SIGNIFICANT_BITS:
      return r->file.significant_bits;
    case FIELD_FILE_TILE:
      return r->file.tile;
    case FIELD_FILE_TILES_DOWN:
      return r->file.tiles_down;
    case FIELD_FILE_TILES_ACROSS:
      return r->file.tiles_across;
    case FIELD_FILE_LAYERS:
      return r->file.layers;
    case FIELD_FILE_METADATA_BLOCKS:
      return r->file.metadata_blocks;
    case FIELD_FILE_RATE:
      return r->file.rate;
    case FIELD_FILE_HEADER_BYTES:
      return (double)r->file.header_bytes;
    case FIELD_FILE_BYTES:
      return (double)r->file.file_bytes;
  }
  return -1;
}

EMSCRIPTEN_KEEPALIVE const char* pyra_js_message(const js_result* r) {
  return r->error.message;
}

/* The decoded samples or the coded bytes, whichever the call made. */
EMSCRIPTEN_KEEPALIVE const void* pyra_js_data(const js_result* r) {
  return r->coded != NULL ? (const void*)r->coded : r->image.samples;
}

EMSCRIPTEN_KEEPALIVE void pyra_js_release(js_result* r) {
  if (r == NULL) return;
  pyra_free(r->image.samples);
  pyra_free(r->coded);
  free(r);
}

/* The library's ranges JavaScript checks its arguments against before a
 * call, so that a user hears the range and the value. */
enum {
  LIMIT_MAX_SIDE,
  LIMIT_MIN_SIDE_GREY,
  LIMIT_MIN_SIDE_COLOUR,
  LIMIT_MIN_SIDE_PLAIN,
  LIMIT_MAX_REDUCE,
  LIMIT_MAX_SMOOTHING,
  LIMIT_FILE_MAX_SIDE,
  LIMIT_TILE_STEP,
  LIMIT_DEFAULT_TILE
};

EMSCRIPTEN_KEEPALIVE int pyra_js_limit(int which) {
  switch (which) {
    case LIMIT_MAX_SIDE:
      return PYRA_MAX_SIDE;
    case LIMIT_MIN_SIDE_GREY:
      return PYRA_MIN_SIDE_GREY;
    case LIMIT_MIN_SIDE_COLOUR:
      return PYRA_MIN_SIDE_COLOUR;
    case LIMIT_MIN_SIDE_PLAIN:
      return PYRA_MIN_SIDE_PLAIN;
    case LIMIT_MAX_REDUCE:
      return PYRA_MAX_REDUCE;
    case LIMIT_MAX_SMOOTHING:
      return PYRA_MAX_SMOOTHING;
    case LIMIT_FILE_MAX_SIDE:
      return PYRA_FILE_MAX_SIDE;
    case LIMIT_TILE_STEP:
      return PYRA_TILE_STEP;
    case LIMIT_DEFAULT_TILE:
      return PYRA_DEFAULT_TILE;
  }
  return -1;
}

/* Bytes of the heap in use, for the tests that check nothing leaks. */
EMSCRIPTEN_KEEPALIVE size_t pyra_js_heap_in_use(void) {
  return mallinfo().uordblks;
}
