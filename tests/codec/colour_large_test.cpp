// An 8192 x 8192 colour image, the largest the programs take, through
// pyrachrom and pyrachromdec. It takes over a minute, so it is disabled in
// the default run; `make test-large` runs it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/scratch_fixture.h"

using pyra_test::Outcome;
using pyra_test::Read_File;
using pyra_test::Run_Program;

namespace {

const std::string kEncoder = PYRACHROM_EXE;
const std::string kDecoder = PYRACHROMDEC_EXE;
constexpr int kSide = 8192;

// The astronaut sample tiled 16 x 16 times.
void Write_Tiled_Astronaut(const std::string& path) {
  const std::string sample =
      Read_File(PYRA_DATA_DIR "/astronaut_512x512_rgb.raw");
  ASSERT_EQ(sample.size(), 3u * 512u * 512u);
  FILE* file = fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::string line;
  for (int i = 0; i < kSide; ++i) {
    line.clear();
    for (int tile = 0; tile < kSide / 512; ++tile)
      line.append(sample, static_cast<size_t>(i % 512) * 3 * 512, 3 * 512);
    ASSERT_EQ(fwrite(line.data(), 1, line.size(), file), line.size());
  }
  ASSERT_EQ(fclose(file), 0);
}

class LargeColour : public pyra_test::Scratch_Test {};

}  // namespace

TEST_F(LargeColour, DISABLED_RoundTripAtOneBitPerPixel) {
  const std::string raw = Path("large.raw"), coded = Path("large.pyrc");
  Write_Tiled_Astronaut(raw);
  const std::string side = std::to_string(kSide);
  Outcome encode = Run_Program(kEncoder, {raw, coded, side, side, "1"});
  ASSERT_EQ(encode.status, 0) << encode.err;
  EXPECT_NE(encode.out.find("( 1.000 bits/pixel)"), std::string::npos)
      << encode.out;
  // The whole file, and a quarter of it.
  for (const char* rate : {"0", "0.25"}) {
    Outcome decode = Run_Program(kDecoder, {coded, raw, rate});
    ASSERT_EQ(decode.status, 0) << decode.err;
    EXPECT_NE(decode.out.find("dB PSNR"), std::string::npos) << decode.out;
  }
}
