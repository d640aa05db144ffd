// pyrachromdec on files that no encoder wrote, the cases of its own (the
// cases every decoder shares are in hardening_test.cpp): the colour matrix,
// the smallest size and rates beyond a cut file; the inputs that once made
// it fail; and pyrachrom's refusals.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/bad_files.h"
#include "support/codec_traits.h"
#include "support/scratch_fixture.h"

using pyra_test::Bad_File;
using pyra_test::Expect_Outcomes;
using pyra_test::Noise;
using pyra_test::Read_File;
using pyra_test::Repeat;

namespace {

const std::string kDecoder = pyra_test::Colour_Codec::kDecoderProgram;
const std::string kValid = pyra_test::Colour_Codec::kValidFile;

using Header = pyra_test::Colour_Header;

class ColourBadInput : public pyra_test::Scratch_Test {
 protected:
  static std::string Coded(const Header& header, const std::string& body = "") {
    return pyra_test::Colour_Coded(header, body);
  }
};

}  // namespace

TEST_F(ColourBadInput, SmallestSizeMatrixAndRateBeyondACutFile) {
  const std::string valid = Read_File(kValid);
  ASSERT_GT(valid.size(), 100u);
  Header skewed, smallest;
  skewed.every_entry = 0xFFFF;
  smallest.lines = smallest.pixels = 32;
  Expect_Outcomes(
      kDecoder, dir_,
      {
          {"smallest image, ones", Coded(smallest, Repeat(200, '\xFF')), "0",
           nullptr},
          {"largest matrix, noise", Coded(skewed, Noise(4000, 2)), "0",
           "invalid < Decoder > file"},
          {"rate beyond a cut file", valid.substr(0, 300), "100", nullptr},
      });
}

// Files that once made the decoder fail, kept in the tests' data.
TEST_F(ColourBadInput, FilesThatOnceFailed) {
  const std::string data = PYRA_TEST_DATA_DIR "/pyrachromdec/";
  // Their colour matrices are none that the encoder writes: they are now
  // refused before decoding. The fault stays covered by "threshold 2^31,
  // noise" of every decoder (hardening_test.cpp), whose matrix is valid.
  const char* refused = "invalid < Decoder > file";
  Expect_Outcomes(
      kDecoder, dir_,
      {
          // Threshold 2^31 and a random body: rebuilt samples far beyond the
          // integers were converted to int before clipping.
          {"huge coefficients", Read_File(data + "huge_coefficients.pyrc"), "0",
           refused},
          // Found by fuzzing, the same fault at other sizes.
          {"fuzzed 6671 x 255", Read_File(data + "fuzz_6671x255.pyrc"), "0",
           refused},
          {"fuzzed 40 x 63", Read_File(data + "fuzz_40x63.pyrc"), "0", refused},
          // A size the encoder never codes: now refused before decoding.
          {"fuzzed 32 x 15", Read_File(data + "fuzz_32x15.pyrc"), "0",
           "< Image_3C > dimension is too small or negative"},
      });
}

// The encoder refuses sizes it cannot code and files of the wrong length.
TEST_F(ColourBadInput, EncoderRefusesImpossibleArguments) {
  const std::string image = Raw("image.raw", Noise(3 * 64 * 64, 10));
  const std::string tiny = Raw("tiny.raw", Noise(3 * 16 * 16, 11));
  // Lines of 8192 pixels: the encoder reads it in several bands.
  const std::string wide = Raw("wide.raw", Noise(3 * 100 * 8192, 12));
  struct Refusal {
    std::vector<std::string> args;
    const char* message;
  };
  const Refusal refusals[] = {
      {{image, Path("c"), "8193", "64", "1"}, "Image is too large!"},
      {{image, Path("c"), "0", "64", "1"},
       "< Image_3C > dimension is too small or negative"},
      {{image, Path("c"), "64", "-64", "1"},
       "< Image_3C > dimension is too small or negative"},
      {{tiny, Path("c"), "16", "16", "1"},
       "< Image_3C > is too small to transform"},
      {{image, Path("c"), "64", "65", "1"},
       "< Image_3C > cannot read from file"},
      {{image, Path("c"), "63", "64", "1"},
       "< Image_3C > larger than specified dimension"},
      {{Path("none.raw"), Path("c"), "64", "64", "1"},
       "< Image_3C > cannot read from file"},
      {{wide, Path("c"), "101", "8192", "1"},
       "< Image_3C > cannot read from file"},
      {{wide, Path("c"), "99", "8192", "1"},
       "< Image_3C > larger than specified dimension"},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.args[2] + " x " + refusal.args[3]);
    pyra_test::Outcome run =
        pyra_test::Run_Program(PYRACHROM_EXE, refusal.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, pyra_test::Error_Text(refusal.message));
    // Refused before any stage of the coding begins, and nothing written.
    EXPECT_EQ(run.out.find("Starting"), std::string::npos) << run.out;
    EXPECT_EQ(access(Path("c").c_str(), F_OK), -1);
  }
}
