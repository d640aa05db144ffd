// Samples and streams that the C API tests share.
#ifndef PYRA_TESTS_API_SUPPORT_H
#define PYRA_TESTS_API_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "pyra/pyra.h"

namespace pyra_test {

inline std::vector<uint8_t> Bytes_Of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  const std::string s = text.str();
  return std::vector<uint8_t>(s.begin(), s.end());
}

inline std::vector<uint8_t> Camera() {
  return Bytes_Of(PYRA_DATA_DIR "/camera_512x512_8bit.raw");
}

inline std::vector<uint8_t> Astronaut() {
  return Bytes_Of(PYRA_DATA_DIR "/astronaut_512x512_rgb.raw");
}

// Smooth 16-bit samples with noise: a ramp of 12 significant bits.
inline std::vector<uint16_t> Ramp16(int lines, int pixels, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<uint16_t> samples(static_cast<size_t>(lines) * pixels);
  for (int i = 0; i < lines; ++i)
    for (int j = 0; j < pixels; ++j)
      samples[static_cast<size_t>(i) * pixels + j] =
          static_cast<uint16_t>((i * 13 + j * 7) % 4000 + random() % 96);
  return samples;
}

// A coded stream that frees itself.
struct Coded {
  uint8_t* data = nullptr;
  size_t size = 0;
  ~Coded() { pyra_free(data); }
  std::vector<uint8_t> bytes() const { return {data, data + size}; }
};

inline pyra_encode_options At_Rate(double rate, int smoothing = 0) {
  pyra_encode_options options;
  pyra_encode_options_init(&options);
  options.rate = rate;
  options.smoothing = smoothing;
  return options;
}

// Decodes into a vector; the status comes back through `status`.
inline std::vector<uint8_t> Decode_All(const std::vector<uint8_t>& stream,
                                       double rate, pyra_status* status,
                                       pyra_image* shown = nullptr) {
  pyra_decode_options options;
  pyra_decode_options_init(&options);
  options.rate = rate;
  pyra_image image{};
  *status = pyra_decode(stream.data(), stream.size(), &options, &image, nullptr);
  if (*status != PYRA_OK) return {};
  std::vector<uint8_t> samples(static_cast<uint8_t*>(image.samples),
                               static_cast<uint8_t*>(image.samples) + image.size);
  if (shown != nullptr) *shown = image;
  pyra_free(image.samples);
  return samples;
}

// A pyra file of the samples, coded as `options` ask.
inline std::vector<uint8_t> Encode_File(const std::vector<uint8_t>& samples,
                                        int lines, int pixels, int channels,
                                        int bytes,
                                        const pyra_encode_options& options) {
  Coded coded;
  pyra_error error{};
  EXPECT_EQ(pyra_file_encode(samples.data(), lines, pixels, channels, bytes,
                             &options, &coded.data, &coded.size, &error),
            PYRA_OK)
      << error.message;
  return coded.bytes();
}

// The samples of rectangle (x, y, width, height) of an image of `pixels`
// pixels per line, `sample` bytes each.
inline std::vector<uint8_t> Crop(const std::vector<uint8_t>& image, int pixels,
                                 size_t sample, int x, int y, int width,
                                 int height) {
  std::vector<uint8_t> out;
  for (int line = y; line < y + height; ++line) {
    const size_t start = (static_cast<size_t>(line) * pixels + x) * sample;
    out.insert(out.end(), image.begin() + start,
               image.begin() + start + width * sample);
  }
  return out;
}

}  // namespace pyra_test

#endif
