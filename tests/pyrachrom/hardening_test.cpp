// pyrachromdec on files that no encoder wrote: hand-made headers, corrupt
// bodies and truncations each end normally or with one clear Error, never a
// crash; and the inputs that once made it fail.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pyrachrom.h"
#include "support/scratch_fixture.h"

using pyra_test::Error_Text;
using pyra_test::Outcome;
using pyra_test::Read_File;
using pyra_test::Run_Program;

namespace {

const std::string kDecoder = PYRACHROMDEC_EXE;
const std::string kValid = PYRA_TEST_DATA_DIR "/fuzz/pyrachromdec/rgb64_2bpp.pyc";

// Header fields of a hand-made file; the default is a plain 64 x 64 image.
struct Header {
  int lines = 64, pixels = 64, threshold = 10;
  int mean = 128;
  int matrix = 10000;  // every entry of the coded matrix (entry 0 = -1)
};

// The bytes of a coded file holding only `header`.
std::string Header_Bytes(const Header& header, const std::string& path) {
  dimension = {header.lines, header.pixels};
  threshold_bits = header.threshold;
  for (int k = 0; k < 3; ++k) {
    mean[k] = header.mean;
    for (int l = 0; l < 3; ++l) transf_matrix[k][l] = header.matrix;
  }
  data_file.open_file(path.c_str());
  Code_Header<Encoding>();
  data_file.close_file();
  return Read_File(path);
}

struct Bad_File {
  const char* name;
  std::string bytes;
  int status;
  const char* message;  // Error text for status 1
};

std::string Repeat(int count, char byte) { return std::string(count, byte); }

class ColourDecoderInput : public pyra_test::Scratch_Test {
 protected:
  Outcome Decode(const std::string& bytes) {
    return Run_Program(kDecoder, {"-s", Raw("bad.pyc", bytes), Path("out.raw"), "0"});
  }
};

}  // namespace

TEST_F(ColourDecoderInput, HandMadeHeadersAndBodies) {
  const std::string valid = Read_File(kValid);
  ASSERT_GT(valid.size(), 100u);
  Header zero_lines, narrow, tall, huge, steep, skewed, smallest, longest;
  zero_lines.lines = 0;
  narrow.pixels = 31;
  tall.lines = 8193;
  huge.lines = huge.pixels = 16383;
  steep.threshold = 31;
  skewed.matrix = 0xFFFF;
  smallest.lines = smallest.pixels = 32;
  longest.pixels = 8192;
  longest.lines = 32;
  auto coded = [&](const Header& header, const std::string& body = "") {
    return Header_Bytes(header, Path("header.pyc")) + body;
  };
  const std::vector<Bad_File> cases = {
      {"empty file", "", 1, "invalid < Decoder > file"},
      {"first byte only", "o", 1, "< Decoder > end of file reached"},
      {"wrong first byte", "x" + valid.substr(1), 1, "invalid < Decoder > file"},
      {"step count cut short", "S\x01\x02", 1, "< Decoder > cannot read from file"},
      {"step count reached in the body",
       std::string("S\0\0\0\x40", 5) + valid.substr(1), 1,
       "< Decoder > file already closed"},
      {"all ones", "o" + Repeat(300, '\xFF'), 1, "Image is too large!"},
      {"no lines", coded(zero_lines), 1,
       "< Image_3C > dimension is too small or negative"},
      {"too narrow for the pyramid", coded(narrow), 1,
       "< Image_3C > dimension is too small or negative"},
      {"one line too many", coded(tall), 1, "Image is too large!"},
      {"largest header sizes", coded(huge), 1, "Image is too large!"},
      {"header only", coded({}), 0, nullptr},
      {"smallest image, ones", coded(smallest, Repeat(200, '\xFF')), 0, nullptr},
      {"longest line, zeros", coded(longest, Repeat(200, '\0')), 0, nullptr},
      {"threshold 2^31, ones", coded(steep, Repeat(4000, '\xFF')), 0, nullptr},
      {"largest matrix, ones", coded(skewed, Repeat(4000, '\xFF')), 0, nullptr},
      {"cut in the middle", valid.substr(0, valid.size() / 2), 0, nullptr},
      {"cut after the header", valid.substr(0, 30), 0, nullptr},
  };
  for (const Bad_File& bad : cases) {
    SCOPED_TRACE(bad.name);
    Outcome run = Decode(bad.bytes);
    EXPECT_EQ(run.status, bad.status) << run.err;
    if (bad.status == 1) {
      EXPECT_EQ(run.err, Error_Text(bad.message));
    } else {
      EXPECT_EQ(run.err, "");
      EXPECT_NE(run.out.find("Image recovered in"), std::string::npos);
    }
  }
}

// Files that once made the decoder fail, kept in the tests' data.
TEST_F(ColourDecoderInput, FilesThatOnceFailed) {
  struct Regression {
    const char* file;
    int status;
    const char* message;
  };
  const Regression cases[] = {
      // Threshold 2^31 and a random body: rebuilt samples far beyond the
      // integers were converted to int before clipping.
      {"huge_coefficients.pyc", 0, nullptr},
  };
  for (const Regression& regression : cases) {
    SCOPED_TRACE(regression.file);
    Outcome run = Decode(Read_File(PYRA_TEST_DATA_DIR "/pyrachromdec/" +
                                   std::string(regression.file)));
    EXPECT_EQ(run.status, regression.status) << run.err;
    EXPECT_EQ(run.err, regression.message ? Error_Text(regression.message) : "");
  }
}
