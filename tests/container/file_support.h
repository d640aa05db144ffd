// What the pyra file's tests share: a decode into a vector with its status
// and message, and a reader's callback over a file in memory.
#ifndef PYRA_TESTS_CONTAINER_FILE_SUPPORT_H
#define PYRA_TESTS_CONTAINER_FILE_SUPPORT_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "pyra/pyra.h"

namespace pyra_test {

struct Decoded_Image {
  pyra_status status = PYRA_OK;
  std::vector<uint8_t> samples;
  pyra_image image{};
  std::string message;
};

inline Decoded_Image Decode(const std::vector<uint8_t>& data, size_t size,
                            pyra_decode_options options) {
  Decoded_Image out;
  pyra_error error{};
  out.status = pyra_decode(data.data(), size, &options, &out.image, &error);
  out.message = error.message;
  if (out.status == PYRA_OK) {
    const uint8_t* s = static_cast<const uint8_t*>(out.image.samples);
    out.samples.assign(s, s + out.image.size);
    pyra_free(out.image.samples);
    out.image.samples = nullptr;
  }
  return out;
}

// A pyra_read_at_fn over a std::vector<uint8_t>.
inline long long Read_Vector(void* user, uint64_t offset, uint8_t* buffer,
                             size_t size) {
  const auto* file = static_cast<const std::vector<uint8_t>*>(user);
  if (offset >= file->size()) return 0;
  const size_t count = std::min<size_t>(size, file->size() - offset);
  std::memcpy(buffer, file->data() + offset, count);
  return static_cast<long long>(count);
}

}  // namespace pyra_test

#endif
