// pyrabindec on files that no encoder wrote: hand-made headers, corrupt
// bodies and truncations each end normally or with one clear Error, never a
// crash.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/plain_codec.h"
#include "codec/plain_coder.h"
#include "support/bad_files.h"
#include "support/grey_header_fixture.h"

using pyra_test::Expect_Outcomes;
using pyra_test::Noise;
using pyra_test::Read_File;
using pyra_test::Repeat;

namespace {

const std::string kDecoder = PYRABINDEC_EXE;
const std::string kValid = PYRA_TEST_DATA_DIR "/fuzz/pyrabindec/grey72x96_1bpp_s3.pyrb";

// Hand-made headers describe a plain 64 x 64 image unless a test says otherwise.
using Header = pyra_test::Grey_Header<64, 12>;
class PlainBitDecoderInput
    : public pyra_test::Grey_Header_Test<Header, pyra::plain::Encoder_Run> {};

}  // namespace

TEST_F(PlainBitDecoderInput, HandMadeHeadersBodiesAndTruncations) {
  const std::string valid = Read_File(kValid);
  ASSERT_GT(valid.size(), 500u);
  Header zero_lines, narrow, tall, huge, steep, shifted, wide, longest;
  zero_lines.lines = 0;
  narrow.pixels = 63;
  tall.lines = 8193;
  huge.lines = huge.pixels = 16383;
  steep.threshold = 31;
  shifted.mean_shift = 15;
  shifted.mean = 1023;
  wide.bytes = 2;
  wide.smoothing = 7;
  wide.threshold = 28;
  longest.pixels = 8192;
  const char* small = "< Image_BW > dimension is too small or negative";
  const char* past_end = "< Decoder > cannot read from file";
  Expect_Outcomes(kDecoder, dir_, {
      {"empty file", "", "1", "invalid < Decoder > file"},
      {"first byte only", "n", "1", past_end},
      {"wrong first byte", "o" + valid.substr(1), "1", "invalid < Decoder > file"},
      {"all ones", "n" + Repeat(300, '\xFF'), "1", "Image is too large!"},
      {"no lines", Coded(zero_lines), "1", small},
      {"too narrow", Coded(narrow), "1", small},
      {"one line too many", Coded(tall), "1", "Image is too large!"},
      {"largest header sizes", Coded(huge), "1", "Image is too large!"},
      {"header only", Coded({}), "1", past_end},
      {"threshold 2^31, ones", Coded(steep, Repeat(3000, '\xFF')), "4", nullptr},
      {"threshold 2^31, noise", Coded(steep, Noise(3000, 7)), "4", nullptr},
      {"mean shift 15, noise", Coded(shifted, Noise(3000, 8)), "4", nullptr},
      {"2 bytes, smoothing 7, noise", Coded(wide, Noise(3000, 9)), "4", nullptr},
      {"longest line, zeros", Coded(longest, Repeat(3000, '\0')), "0.04", nullptr},
      {"cut in the middle, whole rate", valid.substr(0, valid.size() / 2), "1",
       past_end},
      {"cut in the middle, within the cut", valid.substr(0, valid.size() / 2),
       "0.25", nullptr},
      {"ones after a valid file", valid + Repeat(1000, '\xFF'), "64", past_end},
  });
}
