// Fuzz harness of the pyra file's reader: the input, read whole into
// memory, goes through the head's checks, every metadata block, and
// decodes whole, as a prefix, at a rate, reduced, as a region and through
// a reader's callback. A refusal is a correct outcome; only a crash, a
// sanitizer report or a hang is a finding.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "fuzz/harness.h"
#include "pyra/pyra.h"

namespace {

// A forged head may give a huge image: the limit refuses it before it is
// allocated, so the harness never becomes the slow part.
pyra_decode_options Options(double rate, int reduce, int region) {
  pyra_decode_options options;
  pyra_decode_options_init(&options);
  options.rate = rate;
  options.reduce = reduce;
  options.max_pixels = 1 << 20;
  if (region) {
    options.region_x = 100;
    options.region_y = 50;
    options.region_width = 300;
    options.region_height = 200;
  }
  return options;
}

void Decode(const std::vector<uint8_t>& bytes, size_t size,
            const pyra_decode_options& options) {
  pyra_image image;
  if (pyra_decode(bytes.data(), size, &options, &image, nullptr) == PYRA_OK)
    pyra_free(image.samples);
}

long long Read_At(void* user, uint64_t offset, uint8_t* buffer, size_t size) {
  const auto* bytes = static_cast<const std::vector<uint8_t>*>(user);
  if (offset >= bytes->size()) return 0;
  const size_t count = std::min<size_t>(size, bytes->size() - offset);
  std::memcpy(buffer, bytes->data() + offset, count);
  return static_cast<long long>(count);
}

int Band(void*, int, int, const void*) { return 0; }

int Run(const char* path) {
  const std::vector<uint8_t> bytes = pyra_fuzz::Read_Input(path);
  pyra_file_info info;
  if (pyra_file_info_read(bytes.data(), bytes.size(), &info, nullptr) !=
      PYRA_OK)
    return 1;
  for (int i = 0; i < info.metadata_blocks; ++i) {
    char type[5];
    const uint8_t* data;
    size_t length;
    pyra_file_metadata(bytes.data(), bytes.size(), i, type, &data, &length,
                       nullptr);
  }
  Decode(bytes, bytes.size(), Options(0, 0, 0));
  Decode(bytes, bytes.size() / 2, Options(0, 0, 0));
  pyra_decode_options partial = Options(0, 0, 0);
  partial.partial = 1;
  Decode(bytes, bytes.size() - bytes.size() / 3, partial);
  Decode(bytes, bytes.size(), Options(0.5, 1, 0));
  Decode(bytes, bytes.size(), Options(0, 2, 1));
  pyra_reader* reader = nullptr;
  if (pyra_reader_open(Read_At, const_cast<std::vector<uint8_t>*>(&bytes),
                       bytes.size(), &reader, nullptr) == PYRA_OK) {
    pyra_reader_bytes_past_end(reader);
    const pyra_decode_options options = Options(0, 0, 1);
    pyra_reader_decode_bands(reader, &options, Band, nullptr, nullptr);
    pyra_reader_free(reader);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return pyra_fuzz::Main(argc, argv, Run); }
