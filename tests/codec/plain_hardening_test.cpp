// pyrabindec on files that no encoder wrote, the cases of its own (the
// cases every decoder shares are in hardening_test.cpp): header fields only
// the greyscale header carries, and bytes after a valid file.
#include <gtest/gtest.h>

#include <string>

#include "support/bad_files.h"
#include "support/codec_traits.h"
#include "support/scratch_fixture.h"

using pyra_test::Expect_Outcomes;
using pyra_test::Noise;
using pyra_test::Plain_Codec;
using pyra_test::Read_File;
using pyra_test::Repeat;

namespace {

using Header = Plain_Codec::Header;

class PlainBitDecoderInput : public pyra_test::Scratch_Test {
 protected:
  static std::string Coded(const Header& header, const std::string& body = "") {
    return Plain_Codec::Coded(header, body);
  }
};

}  // namespace

TEST_F(PlainBitDecoderInput, HeaderFieldsAndBytesAfterTheFile) {
  const std::string valid = Read_File(Plain_Codec::kValidFile);
  ASSERT_GT(valid.size(), Plain_Codec::kValidAtLeast);
  Header shifted, wide;
  shifted.mean_shift = 15;
  shifted.mean = 1023;
  wide.bytes = 2;
  wide.smoothing = 7;
  wide.threshold = 28;
  Expect_Outcomes(Plain_Codec::kDecoderProgram, dir_,
                  {
                      {"mean shift 15, noise", Coded(shifted, Noise(3000, 8)),
                       "4", nullptr},
                      {"2 bytes, smoothing 7, noise",
                       Coded(wide, Noise(3000, 9)), "4", nullptr},
                      {"ones after a valid file", valid + Repeat(1000, '\xFF'),
                       "64", Plain_Codec::kDataRunsOut},
                  });
}
