// The thread counts and vector choices a run may be given, every one of
// which must code and rebuild exactly what one thread with the plain
// kernels does, and test pictures large enough for several threads.
#ifndef PYRA_TESTS_THREAD_SETTINGS_H
#define PYRA_TESTS_THREAD_SETTINGS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/image_coord.h"
#include "base/parallel.h"

namespace pyra_test {

using namespace pyra;

struct Run_Setting {
  int threads;
  pyra::Vector vector;
  const char* name;
};

// What every other setting is compared with.
constexpr Run_Setting kReference = {1, pyra::Vector::plain, "1 plain"};

// 7 threads divide no image size; 0 is the calling thread alone.
inline std::vector<Run_Setting> Other_Settings() {
  return {{2, pyra::Vector::plain, "2 plain"},
          {7, pyra::Vector::plain, "7 plain"},
          {1, pyra::Vector::avx2, "1 avx2"},
          {2, pyra::Vector::automatic, "2 automatic"},
          {7, pyra::Vector::avx2, "7 avx2"},
          {0, pyra::Vector::automatic, "0 automatic"}};
}

// Names the setting and whether its AVX2 kernels run on this processor.
inline std::string Describe(const Run_Setting& setting) {
  return std::string(setting.name) +
         (pyra::Uses_Avx2(setting.vector) ? " (AVX2 kernels)" : "");
}

// d.x lines of d.y samples of `bytes` bytes (host order), `channels` per
// pixel: slopes, a few edges and noise, every value from 0 to the top of
// the sample size.
inline std::vector<uint8_t> Test_Picture(Image_Coord d, int bytes,
                                         int channels, unsigned seed) {
  const int top = bytes == 1 ? 255 : 65535;
  std::mt19937 noise(seed);
  std::vector<uint8_t> picture(static_cast<size_t>(d.x) * d.y * channels *
                               bytes);
  size_t at = 0;
  for (int i = 0; i < d.x; ++i)
    for (int j = 0; j < d.y; ++j)
      for (int c = 0; c < channels; ++c) {
        long value = (static_cast<long>(i) * top / d.x + j * (c + 1) * 7 +
                      ((i / 37 + j / 29) % 2) * top / 3 +
                      static_cast<long>(noise() % 41)) % (top + 1);
        if (bytes == 1) {
          picture[at++] = static_cast<uint8_t>(value);
        } else {
          const uint16_t sample = static_cast<uint16_t>(value);
          std::memcpy(&picture[at], &sample, 2);
          at += 2;
        }
      }
  return picture;
}

// A coding of a test picture: its rate, and the reduction it is decoded at.
struct Coding {
  float rate;
  int reduce;
};

// Codes and decodes with the reference setting, expects every other
// setting to code the same bytes (unreduced codings) and to rebuild the same
// samples from the reference's bytes, and returns the reference's samples.
// encode(rate, setting) gives the bytes; decode(bytes, rate, reduce,
// setting) the samples.
template <class Encode, class Decode>
std::vector<uint8_t> Expect_Every_Setting_Alike(const std::string& picture,
                                                Coding coding, Encode encode,
                                                Decode decode) {
  const std::vector<uint8_t> coded = encode(coding.rate, kReference);
  const std::vector<uint8_t> rebuilt =
      decode(coded, coding.rate, coding.reduce, kReference);
  for (const Run_Setting& setting : Other_Settings()) {
    SCOPED_TRACE(picture + ", rate " + std::to_string(coding.rate) +
                 ", reduce " + std::to_string(coding.reduce) + ", " +
                 Describe(setting));
    if (coding.reduce == 0) {
      EXPECT_EQ(encode(coding.rate, setting), coded);
    }
    EXPECT_EQ(decode(coded, coding.rate, coding.reduce, setting), rebuilt);
  }
  return rebuilt;
}

}  // namespace pyra_test

#endif
