// Fuzz harness of the C API's decoders for one kind (PYRA_FUZZ_KIND): the
// input, read whole into memory, goes through header reading and decodes
// whole, at a rate, as a prefix, and reduced. A refusal is a correct
// outcome; only a crash, a sanitizer report or a hang is a finding.
#include <cstdio>
#include <vector>

#include "fuzz/harness.h"
#include "pyra/pyra.h"

namespace {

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
  const std::vector<uint8_t> bytes = pyra_fuzz::Read_Input(path);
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

int main(int argc, char** argv) { return pyra_fuzz::Main(argc, argv, Run); }
