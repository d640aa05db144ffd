// pyradec on files that no encoder wrote: hand-made headers, corrupt bodies
// and truncations each end normally or with one clear Error, never a crash;
// and the inputs that once made it fail.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/grey_codec.h"
#include "codec/grey_coder.h"
#include "support/bad_files.h"
#include "support/grey_header_fixture.h"

using pyra_test::Expect_Outcomes;
using pyra_test::Noise;
using pyra_test::Read_File;
using pyra_test::Repeat;

namespace {

const std::string kDecoder = PYRADEC_EXE;
const std::string kValid = PYRA_TEST_DATA_DIR "/fuzz/pyradec/grey128_1bpp.pyr";

// Hand-made headers describe a plain 128 x 128 image unless a test says otherwise.
using Header = pyra_test::Grey_Header<128, 14>;
class GreyDecoderInput
    : public pyra_test::Grey_Header_Test<Header, pyra::grey::Encoder_Run> {};

}  // namespace

TEST_F(GreyDecoderInput, HandMadeHeadersBodiesAndTruncations) {
  const std::string valid = Read_File(kValid);
  ASSERT_GT(valid.size(), 1000u);
  Header zero_lines, narrow, tall, huge, steep, shifted, widest_shift, wide,
      smallest, longest;
  zero_lines.lines = 0;
  narrow.pixels = 63;
  tall.lines = 8193;
  huge.lines = huge.pixels = 16383;
  steep.threshold = 31;
  shifted.mean_shift = 15;
  shifted.mean = 1023;
  widest_shift.mean_shift = 10;
  widest_shift.mean = 1023;
  wide.bytes = 2;
  wide.smoothing = 7;
  wide.threshold = 28;
  smallest.lines = smallest.pixels = 64;
  longest.lines = 64;
  longest.pixels = 8192;
  const char* small = "< Image_BW > dimension is too small or negative";
  const char* past_end = "< Decoder > end of file reached";
  Expect_Outcomes(kDecoder, dir_, {
      {"empty file", "", "0", "invalid < Decoder > file"},
      {"first byte only", "o", "0", past_end},
      {"wrong first byte", "x" + valid.substr(1), "0", "invalid < Decoder > file"},
      {"step count cut short", "S\x01\x02", "0", "< Decoder > cannot read from file"},
      {"step count reached in the body",
       std::string("S\0\0\0\x40", 5) + valid.substr(1), "0",
       "< Decoder > file already closed"},
      {"all ones", "o" + Repeat(300, '\xFF'), "0", "Image is too large!"},
      {"no lines", Coded(zero_lines), "0", small},
      {"too narrow", Coded(narrow), "0", small},
      {"one line too many", Coded(tall), "0", "Image is too large!"},
      {"largest header sizes", Coded(huge), "0", "Image is too large!"},
      // Means that pyrapak never writes.
      {"mean shift 15", Coded(shifted), "0", "invalid < Decoder > file"},
      {"mean shift 10, noise", Coded(widest_shift, Noise(3000, 3)), "1",
       "invalid < Decoder > file"},
      {"header only, lossless", Coded({}), "0", past_end},
      {"header only, low rate", Coded({}), "0.01", nullptr},
      {"threshold 2^31, ones", Coded(steep, Repeat(3000, '\xFF')), "1", nullptr},
      {"threshold 2^31, noise", Coded(steep, Noise(3000, 4)), "1", nullptr},
      {"2 bytes, smoothing 7, noise", Coded(wide, Noise(3000, 5)), "1", nullptr},
      {"smallest image, noise", Coded(smallest, Noise(3000, 6)), "4", nullptr},
      {"longest line, zeros", Coded(longest, Repeat(3000, '\0')), "0.04", nullptr},
      {"cut in the middle, lossless", valid.substr(0, valid.size() / 2), "0",
       past_end},
      {"cut in the middle, within the cut", valid.substr(0, valid.size() / 2),
       "0.25", nullptr},
      {"cut after the header", valid.substr(0, 12), "0", past_end},
  });
}

// Files that once made the decoder fail, kept in the tests' data.
TEST_F(GreyDecoderInput, FilesThatOnceFailed) {
  const std::string data = PYRA_TEST_DATA_DIR "/pyradec/";
  Expect_Outcomes(kDecoder, dir_, {
      // Threshold 2^31 and a random body: the inverse S+P transform of
      // coefficients near 2^31 overflowed the integers.
      {"huge coefficients", Read_File(data + "huge_coefficients.pyr"), "1", nullptr},
  });
}
