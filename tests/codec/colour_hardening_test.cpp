// pyrachromdec on files that no encoder wrote: hand-made headers, corrupt
// bodies and truncations each end normally or with one clear Error, never a
// crash; the inputs that once made it fail; and pyrachrom's refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/colour_codec.h"
#include "codec/colour_coder.h"
#include "support/bad_files.h"
#include "support/scratch_fixture.h"

using pyra_test::Bad_File;
using pyra_test::Expect_Outcomes;
using pyra_test::Noise;
using pyra_test::Read_File;
using pyra_test::Repeat;

namespace {

const std::string kDecoder = PYRACHROMDEC_EXE;
const std::string kValid = PYRA_TEST_DATA_DIR "/fuzz/pyrachromdec/rgb64_2bpp.pyrc";

// Header fields of a hand-made file; the default is a plain 64 x 64 image.
struct Header {
  int lines = 64, pixels = 64, threshold = 10;
  int mean = 128;
  // The coded matrix: the identity (entries 20000 on the diagonal, 10000
  // for 0 elsewhere), or `every_entry` everywhere when it is set.
  int every_entry = -1;
};

class ColourBadInput : public pyra_test::Scratch_Test {
 protected:
  // A coded file of `header`, coded by an encoder run, followed by `body`.
  static std::string Coded(const Header& header, const std::string& body = "") {
    pyra::colour::Encoder_Run run;
    run.dimension = {header.lines, header.pixels};
    run.threshold_bits = header.threshold;
    for (int k = 0; k < 3; ++k) {
      run.mean[k] = header.mean;
      for (int l = 0; l < 3; ++l)
        run.transf_matrix[k][l] = header.every_entry >= 0 ? header.every_entry
                                  : k == l                ? 20000
                                                          : 10000;
    }
    pyra::Memory_Sink sink;
    run.way.data_file.open(sink);
    run.Code_Header();
    run.way.data_file.close();
    const std::vector<uint8_t> bytes = sink.take();
    return std::string(bytes.begin(), bytes.end()) + body;
  }
};

}  // namespace

TEST_F(ColourBadInput, HandMadeHeadersBodiesAndTruncations) {
  const std::string valid = Read_File(kValid);
  ASSERT_GT(valid.size(), 100u);
  Header zero_lines, narrow, tall, huge, steep, skewed, smallest, longest;
  zero_lines.lines = 0;
  narrow.pixels = 31;
  tall.lines = 8193;
  huge.lines = huge.pixels = 16383;
  steep.threshold = 31;
  skewed.every_entry = 0xFFFF;
  smallest.lines = smallest.pixels = 32;
  longest.pixels = 8192;
  longest.lines = 32;
  const char* small = "< Image_3C > dimension is too small or negative";
  Expect_Outcomes(kDecoder, dir_, {
      {"empty file", "", "0", "invalid < Decoder > file"},
      {"first byte only", "o", "0", "< Decoder > end of file reached"},
      {"wrong first byte", "x" + valid.substr(1), "0", "invalid < Decoder > file"},
      {"step count cut short", "S\x01\x02", "0", "< Decoder > cannot read from file"},
      {"step count reached in the body",
       std::string("S\0\0\0\x40", 5) + valid.substr(1), "0",
       "< Decoder > file already closed"},
      {"all ones", "o" + Repeat(300, '\xFF'), "0", "Image is too large!"},
      {"no lines", Coded(zero_lines), "0", small},
      {"too narrow for the pyramid", Coded(narrow), "0", small},
      {"one line too many", Coded(tall), "0", "Image is too large!"},
      {"largest header sizes", Coded(huge), "0", "Image is too large!"},
      {"header only", Coded({}), "0", nullptr},
      {"smallest image, ones", Coded(smallest, Repeat(200, '\xFF')), "0", nullptr},
      {"longest line, zeros", Coded(longest, Repeat(200, '\0')), "0", nullptr},
      {"threshold 2^31, ones", Coded(steep, Repeat(4000, '\xFF')), "0", nullptr},
      {"threshold 2^31, noise", Coded(steep, Noise(4000, 1)), "0", nullptr},
      {"largest matrix, noise", Coded(skewed, Noise(4000, 2)), "0",
       "invalid < Decoder > file"},
      {"cut in the middle", valid.substr(0, valid.size() / 2), "0", nullptr},
      {"cut after the header", valid.substr(0, 30), "0", nullptr},
      {"rate beyond a cut file", valid.substr(0, 300), "100", nullptr},
  });
}

// Files that once made the decoder fail, kept in the tests' data.
TEST_F(ColourBadInput, FilesThatOnceFailed) {
  const std::string data = PYRA_TEST_DATA_DIR "/pyrachromdec/";
  // Their colour matrices are none that the encoder writes: they are now
  // refused before decoding. The fault stays covered by "threshold 2^31,
  // noise" above, whose matrix is valid.
  const char* refused = "invalid < Decoder > file";
  Expect_Outcomes(kDecoder, dir_, {
      // Threshold 2^31 and a random body: rebuilt samples far beyond the
      // integers were converted to int before clipping.
      {"huge coefficients", Read_File(data + "huge_coefficients.pyrc"), "0", refused},
      // Found by fuzzing, the same fault at other sizes.
      {"fuzzed 6671 x 255", Read_File(data + "fuzz_6671x255.pyrc"), "0", refused},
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
      {{tiny, Path("c"), "16", "16", "1"}, "< Image_3C > is too small to transform"},
      {{image, Path("c"), "64", "65", "1"}, "< Image_3C > cannot read from file"},
      {{image, Path("c"), "63", "64", "1"},
       "< Image_3C > larger than specified dimension"},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.args[2] + " x " + refusal.args[3]);
    pyra_test::Outcome run = pyra_test::Run_Program(PYRACHROM_EXE, refusal.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, pyra_test::Error_Text(refusal.message));
  }
}
