// Writes the forged pyra files of tests/support/forged_files.h into a
// folder, one file each, as seeds of the pyra file's fuzz target:
//   forged_seeds tests/data/fuzz/pyra_file
// They are built around a small grey file of two tiles, so that each seed
// stays a few kilobytes (the forged heads of huge images are their size).
#include <cstdio>
#include <string>
#include <vector>

#include "pyra/pyra.h"
#include "support/forged_files.h"

namespace {

// A smooth ramp with a little texture: it codes to a few layers.
std::vector<uint8_t> Ramp(int lines, int pixels) {
  std::vector<uint8_t> samples(static_cast<size_t>(lines) * pixels);
  for (int i = 0; i < lines; ++i)
    for (int j = 0; j < pixels; ++j)
      samples[static_cast<size_t>(i) * pixels + j] =
          static_cast<uint8_t>(i + 2 * j + (i * j % 7) * 9);
  return samples;
}

bool Write(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written =
      std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const int lines = 121, pixels = 300;
  const std::vector<uint8_t> samples = Ramp(lines, pixels);
  pyra_encode_options options;
  pyra_encode_options_init(&options);
  options.rate = 0.5;
  options.tile = 256;
  uint8_t* coded = nullptr;
  size_t size = 0;
  pyra_error error{};
  if (pyra_file_encode(samples.data(), lines, pixels, 1, 1, &options, &coded,
                       &size, &error) != PYRA_OK) {
    std::fprintf(stderr, "%s: %s\n", argv[0], error.message);
    return 1;
  }
  const std::vector<uint8_t> file(coded, coded + size);
  pyra_free(coded);
  for (const pyra_test::Forged_File& forged : pyra_test::Forged_Files(file)) {
    const std::string path = std::string(argv[1]) + "/" + forged.name + ".pyra";
    if (!Write(path, forged.bytes)) {
      std::perror(path.c_str());
      return 1;
    }
  }
  return 0;
}
