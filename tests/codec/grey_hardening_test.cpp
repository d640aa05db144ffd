// pyradec on files that no encoder wrote, the cases of its own (the cases
// every decoder shares are in hardening_test.cpp): header fields only the
// greyscale header carries, low rates and sizes, and the inputs that once
// made it fail.
#include <gtest/gtest.h>

#include <string>

#include "support/bad_files.h"
#include "support/codec_traits.h"
#include "support/scratch_fixture.h"

using pyra_test::Expect_Outcomes;
using pyra_test::Grey_Codec;
using pyra_test::Noise;
using pyra_test::Read_File;

namespace {

using Header = Grey_Codec::Header;

class GreyDecoderInput : public pyra_test::Scratch_Test {
 protected:
  static std::string Coded(const Header& header, const std::string& body = "") {
    return Grey_Codec::Coded(header, body);
  }
};

}  // namespace

TEST_F(GreyDecoderInput, HeaderFieldsLowRatesAndSmallestSize) {
  const std::string valid = Read_File(Grey_Codec::kValidFile);
  ASSERT_GT(valid.size(), Grey_Codec::kValidAtLeast);
  Header shifted, widest_shift, wide, smallest;
  shifted.mean_shift = 15;
  shifted.mean = 1023;
  widest_shift.mean_shift = 10;
  widest_shift.mean = 1023;
  wide.bytes = 2;
  wide.smoothing = 7;
  wide.threshold = 28;
  smallest.lines = smallest.pixels = Grey_Codec::kSmallestSide;
  Expect_Outcomes(
      Grey_Codec::kDecoderProgram, dir_,
      {
          // Means that pyrapak never writes.
          {"mean shift 15", Coded(shifted), "0", "invalid < Decoder > file"},
          {"mean shift 10, noise", Coded(widest_shift, Noise(3000, 3)), "1",
           "invalid < Decoder > file"},
          {"header only, low rate", Coded({}), "0.01", nullptr},
          {"2 bytes, smoothing 7, noise", Coded(wide, Noise(3000, 5)), "1",
           nullptr},
          {"smallest image, noise", Coded(smallest, Noise(3000, 6)), "4",
           nullptr},
      });
}

// Files that once made the decoder fail, kept in the tests' data.
TEST_F(GreyDecoderInput, FilesThatOnceFailed) {
  const std::string data = PYRA_TEST_DATA_DIR "/pyradec/";
  Expect_Outcomes(
      Grey_Codec::kDecoderProgram, dir_,
      {
          // Threshold 2^31 and a random body: the inverse S+P transform of
          // coefficients near 2^31 overflowed the integers.
          {"huge coefficients", Read_File(data + "huge_coefficients.pyr"), "1",
           nullptr},
      });
}
