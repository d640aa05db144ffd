/* The native C API's side of the web tests on pyra files: codes a raw image
 * as a pyra file and decodes one (whole, a prefix, at a rate, reduced, a
 * region) to a raw file, so that the tests can hold the module to exactly
 * what the library gives natively.
 *
 *   file_tool encode RAW OUT LINES PIXELS CHANNELS BYTES KIND RATE TILE
 *   file_tool decode FILE OUT PREFIX PARTIAL RATE REDUCE X Y WIDTH HEIGHT
 *   file_tool info FILE
 *
 * Raw files hold 2-byte samples most significant byte first. KIND is grey,
 * colour or plain; PREFIX 0 reads the whole file. decode and info print one
 * line of JSON with what the library said; a decode the library refuses
 * prints its status and message and writes no raw file. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "pyra/pyra.h"

static void fail(const char* what, const pyra_error* error) {
  fprintf(stderr, "file_tool: %s: %s\n", what, error ? error->message : "");
  exit(1);
}

static long whole_number(const char* text) {
  char* end;
  errno = 0;
  const long value = strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || end == text)
    fail("not a whole number", NULL);
  return value;
}

static double number(const char* text) {
  char* end;
  const double value = strtod(text, &end);
  if (*end != '\0' || end == text) fail("not a number", NULL);
  return value;
}

static uint8_t* read_all(const char* path, size_t* size) {
  FILE* in = fopen(path, "rb");
  if (in == NULL) fail(path, NULL);
  fseek(in, 0, SEEK_END);
  *size = (size_t)ftell(in);
  fseek(in, 0, SEEK_SET);
  uint8_t* bytes = malloc(*size > 0 ? *size : 1);
  if (bytes == NULL || fread(bytes, 1, *size, in) != *size) fail(path, NULL);
  fclose(in);
  return bytes;
}

static void write_all(const char* path, const uint8_t* bytes, size_t size) {
  FILE* out = fopen(path, "wb");
  if (out == NULL || fwrite(bytes, 1, size, out) != size || fclose(out) != 0)
    fail(path, NULL);
}

/* Swaps 2-byte samples between the raw files' order and the host's. */
static void swap_pairs_if_little_endian(uint8_t* bytes, size_t size) {
  const uint16_t probe = 1;
  if (*(const uint8_t*)&probe == 0) return;
  for (size_t i = 0; i + 1 < size; i += 2) {
    const uint8_t first = bytes[i];
    bytes[i] = bytes[i + 1];
    bytes[i + 1] = first;
  }
}

static pyra_kind kind_named(const char* name) {
  if (strcmp(name, "grey") == 0) return PYRA_GREY;
  if (strcmp(name, "colour") == 0) return PYRA_COLOUR;
  if (strcmp(name, "plain") == 0) return PYRA_PLAIN;
  fail("unknown kind", NULL);
  return PYRA_ANY;
}

static int encode(char** arg) {
  size_t size;
  uint8_t* samples = read_all(arg[0], &size);
  const int lines = (int)whole_number(arg[2]);
  const int pixels = (int)whole_number(arg[3]);
  const int channels = (int)whole_number(arg[4]);
  const int bytes_per_sample = (int)whole_number(arg[5]);
  if (size != (size_t)lines * pixels * channels * bytes_per_sample)
    fail("the raw file is not of that size", NULL);
  if (bytes_per_sample == 2) swap_pairs_if_little_endian(samples, size);
  pyra_encode_options options;
  pyra_encode_options_init(&options);
  options.kind = kind_named(arg[6]);
  options.rate = number(arg[7]);
  options.tile = (int)whole_number(arg[8]);
  uint8_t* coded;
  size_t coded_size;
  pyra_error error;
  if (pyra_file_encode(samples, lines, pixels, channels, bytes_per_sample,
                       &options, &coded, &coded_size, &error) != PYRA_OK)
    fail("pyra_file_encode", &error);
  write_all(arg[1], coded, coded_size);
  pyra_free(coded);
  free(samples);
  return 0;
}

static int decode(char** arg) {
  size_t size;
  uint8_t* bytes = read_all(arg[0], &size);
  const long prefix = whole_number(arg[2]);
  if (prefix > 0 && (size_t)prefix < size) size = (size_t)prefix;
  pyra_decode_options options;
  pyra_decode_options_init(&options);
  options.partial = (int)whole_number(arg[3]);
  options.rate = number(arg[4]);
  options.reduce = (int)whole_number(arg[5]);
  options.region_x = (int)whole_number(arg[6]);
  options.region_y = (int)whole_number(arg[7]);
  options.region_width = (int)whole_number(arg[8]);
  options.region_height = (int)whole_number(arg[9]);
  pyra_image image;
  pyra_error error;
  if (pyra_decode(bytes, size, &options, &image, &error) != PYRA_OK) {
    printf("{\"status\": %d, \"message\": \"", (int)error.status);
    for (const char* c = error.message; *c != '\0'; c++) {
      if (*c == '"' || *c == '\\') putchar('\\');
      if ((unsigned char)*c >= ' ') putchar(*c);
    }
    printf("\"}\n");
    free(bytes);
    return 0;
  }
  if (image.bytes_per_sample == 2)
    swap_pairs_if_little_endian(image.samples, image.size);
  write_all(arg[1], image.samples, image.size);
  printf(
      "{\"width\": %d, \"height\": %d, \"channels\": %d, "
      "\"bitsPerSample\": %d, \"bytesUsed\": %zu, \"complete\": %s}\n",
      image.pixels, image.lines, image.channels, 8 * image.bytes_per_sample,
      image.bytes_used, image.complete ? "true" : "false");
  pyra_free(image.samples);
  free(bytes);
  return 0;
}

static int info(char** arg) {
  static const char* const kinds[] = {"any", "grey", "colour", "plain"};
  size_t size;
  uint8_t* bytes = read_all(arg[0], &size);
  pyra_file_info info;
  pyra_error error;
  if (pyra_file_info_read(bytes, size, &info, &error) != PYRA_OK)
    fail("pyra_file_info_read", &error);
  printf(
      "{\"kind\": \"%s\", \"width\": %d, \"height\": %d, \"channels\": %d, "
      "\"bitsPerSample\": %d, \"significantBits\": %d, \"tile\": %d, "
      "\"tilesAcross\": %d, \"tilesDown\": %d, \"layers\": %d, "
      "\"metadataBlocks\": %d, \"rate\": %.17g, \"headerBytes\": %llu, "
      "\"fileBytes\": %llu}\n",
      kinds[info.kind], info.pixels, info.lines, info.channels,
      8 * info.bytes_per_sample, info.significant_bits, info.tile,
      info.tiles_across, info.tiles_down, info.layers, info.metadata_blocks,
      info.rate, (unsigned long long)info.header_bytes,
      (unsigned long long)info.file_bytes);
  free(bytes);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 11 && strcmp(argv[1], "encode") == 0) return encode(argv + 2);
  if (argc == 12 && strcmp(argv[1], "decode") == 0) return decode(argv + 2);
  if (argc == 3 && strcmp(argv[1], "info") == 0) return info(argv + 2);
  fprintf(stderr,
          "usage: file_tool encode RAW OUT LINES PIXELS CHANNELS BYTES KIND "
          "RATE TILE\n"
          "       file_tool decode FILE OUT PREFIX PARTIAL RATE REDUCE X Y "
          "WIDTH HEIGHT\n"
          "       file_tool info FILE\n");
  return 2;
}
