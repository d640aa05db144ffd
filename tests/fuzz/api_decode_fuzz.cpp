// Fuzz harness of the C API's decoders for one kind (PYRA_FUZZ_KIND): the
// input, read whole into memory, goes through header reading and decodes
// whole, at a rate, as a prefix, and reduced. A refusal is a correct
// outcome; only a crash, a sanitizer report or a hang is a finding.
#include <cstdio>
#include <vector>

#include "pyra/pyra.h"

namespace {

std::vector<uint8_t> Read_Input(const char* path) {
  std::vector<uint8_t> bytes;
  if (FILE* file = std::fopen(path, "rb")) {
    uint8_t block[1 << 16];
    for (size_t read; (read = std::fread(block, 1, sizeof block, file)) > 0;)
      bytes.insert(bytes.end(), block, block + read);
    std::fclose(file);
  }
  return bytes;
}

// Decodes with the given settings; a large image is refused before it is
// allocated, so a forged header cannot make the harness the slow part.
void Decode(const std::vector<uint8_t>& bytes, double rate, int partial,
            int reduce) {
  pyra_decode_options options;
  pyra_decode_options_init(&options);
  options.kind = static_cast<pyra_kind>(PYRA_FUZZ_KIND);
  options.rate = rate;
  options.partial = partial;
  options.reduce = reduce;
  options.max_pixels = 1024 * 1024;
  pyra_image image;
  if (pyra_decode(bytes.data(), bytes.size(), &options, &image, nullptr) ==
      PYRA_OK)
    pyra_free(image.samples);
}

int Run(const char* path) {
  const std::vector<uint8_t> bytes = Read_Input(path);
  pyra_header header;
  if (pyra_read_header(bytes.data(), bytes.size(), PYRA_ANY, &header,
                       nullptr) != PYRA_OK &&
      pyra_read_header(bytes.data(), bytes.size(),
                       static_cast<pyra_kind>(PYRA_FUZZ_KIND), &header,
                       nullptr) != PYRA_OK)
    return 1;
  Decode(bytes, 0, 0, 0);
  Decode(bytes, 0.5, 0, 0);
  Decode(bytes, 0, 1, 1);
  return 0;
}

}  // namespace

// Under AFL++'s compiler the harness runs many inputs per process
// (persistent mode): the library keeps no state from one call to the next.
#ifndef __AFL_LOOP
#define __AFL_LOOP(count) (first_pass ? (first_pass = false, true) : false)
#endif

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  bool first_pass = true;
  int status = 0;
  while (__AFL_LOOP(10000)) status = Run(argv[1]);
  (void)first_pass;
  return status;
}
