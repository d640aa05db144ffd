// 8192 x 8192 greyscale images, the largest the programs take, through
// pyrapak and pyradec: 1 and 2 bytes per pixel, lossless and lossy. Each takes
// about a minute, so they are disabled in the default run; `make test-large`
// runs them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "support/scratch_fixture.h"

using pyra_test::Outcome;
using pyra_test::Read_File;
using pyra_test::Run_Program;

namespace {

const std::string kEncoder = PYRAPAK_EXE;
const std::string kDecoder = PYRADEC_EXE;
constexpr int kSide = 8192;

// The camera sample tiled 16 x 16 times; with 2 bytes per pixel each sample
// becomes 257 v + a little noise, which needs more than 8 bits per pixel.
void Write_Tiled_Camera(const std::string& path, int bytes) {
  const std::string camera =
      Read_File(PYRA_DATA_DIR "/camera_512x512_8bit.raw");
  ASSERT_EQ(camera.size(), 512u * 512u);
  FILE* file = fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::string line(static_cast<size_t>(kSide) * bytes, '\0');
  unsigned noise = 12345;
  for (int i = 0; i < kSide; ++i) {
    for (int j = 0; j < kSide; ++j) {
      unsigned v =
          static_cast<unsigned char>(camera[(i % 512) * 512 + j % 512]);
      if (bytes == 1) {
        line[j] = static_cast<char>(v);
      } else {
        noise = noise * 1103515245u + 12345u;
        unsigned wide = std::min(65535u, v * 257 + (noise >> 16) % 16);
        line[2 * j] = static_cast<char>(wide >> 8);
        line[2 * j + 1] = static_cast<char>(wide & 255);
      }
    }
    ASSERT_EQ(fwrite(line.data(), 1, line.size(), file), line.size());
  }
  ASSERT_EQ(fclose(file), 0);
}

class LargeGreyscale : public pyra_test::Scratch_Test,
                       public ::testing::WithParamInterface<int> {};

}  // namespace

// A lossless file of this size takes far more than 2^24 coding steps (every
// coefficient of the finest levels is one symbol of the low-plane coding):
// it must still decode exactly.
TEST_P(LargeGreyscale, DISABLED_LosslessAndLossyRoundTrips) {
  const int bytes = GetParam();
  const std::string raw = Path("large.raw"), coded = Path("large.pyr");
  Write_Tiled_Camera(raw, bytes);
  const std::string side = std::to_string(kSide);

  Outcome encode = Run_Program(
      kEncoder, {raw, coded, side, side, std::to_string(bytes), "0"});
  ASSERT_EQ(encode.status, 0) << encode.err;
  Outcome decode = Run_Program(kDecoder, {coded, raw, "0"});
  ASSERT_EQ(decode.status, 0) << decode.err;
  EXPECT_NE(decode.out.find("no differences encountered"), std::string::npos)
      << decode.out;

  encode = Run_Program(kEncoder,
                       {raw, coded, side, side, std::to_string(bytes), "0.5"});
  ASSERT_EQ(encode.status, 0) << encode.err;
  decode = Run_Program(kDecoder, {coded, raw, "0.5"});
  ASSERT_EQ(decode.status, 0) << decode.err;
  EXPECT_NE(decode.out.find("dB PSNR"), std::string::npos) << decode.out;
}

INSTANTIATE_TEST_SUITE_P(BytesPerPixel, LargeGreyscale,
                         ::testing::Values(1, 2));
