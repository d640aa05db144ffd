// Every decoder program on files that no encoder wrote: hand-made headers,
// corrupt bodies and truncations each end normally or with one clear Error,
// never a crash. The cases every codec shares; each codec's own are in
// <codec>_hardening_test.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/bad_files.h"
#include "support/codec_traits.h"
#include "support/scratch_fixture.h"

using pyra_test::Bad_File;
using pyra_test::Noise;
using pyra_test::Read_File;
using pyra_test::Repeat;

namespace {

// Runs one codec's decoder program on files built in memory. The codec type supplies the program,
// the header layout, the limits and the expected messages, so each test below is written once and
// holds for every codec in the list.
template <class Codec>
class DecoderInput : public pyra_test::Scratch_Test {
 protected:
  void Expect_Outcomes(const std::vector<Bad_File>& files) const {
    pyra_test::Expect_Outcomes(Codec::kDecoderProgram, dir_, files);
  }
  using Header = typename Codec::Header;  // the codec's plain image
  static std::string Coded(const Header& header, const std::string& body = "") {
    return Codec::Coded(header, body);
  }
};

TYPED_TEST_SUITE(DecoderInput, pyra_test::Codecs, pyra_test::Codec_Names);

TYPED_TEST(DecoderInput, RefusesWhatIsNoCodedFile) {
  using Codec = TypeParam;
  const std::string valid = Read_File(Codec::kValidFile);
  // Stops the test if the sample file is missing or too short, since substr(1) below throws on an
  // empty string.
  ASSERT_GT(valid.size(), Codec::kValidAtLeast);
  const std::string first(1, Codec::kFirstByte);
  const char* whole = Codec::kWholeRate;
  std::vector<Bad_File> files = {
      {"empty file", "", whole, "invalid < Decoder > file"},
      {"first byte only", first, whole, Codec::kFirstByteOnly},
      {"wrong first byte", Codec::kForeignFirstByte + valid.substr(1), whole,
       "invalid < Decoder > file"},
      {"all ones", first + Repeat(300, '\xFF'), whole, "Image is too large!"},
  };
  if (Codec::kCountsSteps) {
    files.push_back({"step count cut short", "S\x01\x02", whole,
                     "< Decoder > cannot read from file"});
    // The length 5 is needed because the literal contains zero bytes: without it the string would
    // end after the S. The prefix takes the place of the valid file's first byte.
    files.push_back({"step count reached in the body",
                     std::string("S\0\0\0\x40", 5) + valid.substr(1), whole,
                     "< Decoder > file already closed"});
  }
  this->Expect_Outcomes(files);
}

TYPED_TEST(DecoderInput, RefusesSizesTheEncoderNeverCodes) {
  using Codec = TypeParam;
  // Each header starts as the codec's plain image and has only its sizes changed. No body follows,
  // so the expected messages also show that the size is checked before any body data is needed.
  typename TestFixture::Header zero_lines, narrow, tall, huge;
  zero_lines.lines = 0;
  narrow.pixels = Codec::kSmallestSide - 1;
  // One above the largest side accepted: the longest line in the next test has 8192 pixels and
  // must decode.
  tall.lines = 8193;
  huge.lines = huge.pixels = 16383;
  const char* whole = Codec::kWholeRate;
  this->Expect_Outcomes({
      {"no lines", this->Coded(zero_lines), whole, Codec::kTooSmall},
      {"too narrow for the pyramid", this->Coded(narrow), whole,
       Codec::kTooSmall},
      {"one line too many", this->Coded(tall), whole, "Image is too large!"},
      {"largest header sizes", this->Coded(huge), whole, "Image is too large!"},
  });
}

// Bodies that no encoder wrote behind headers it may write: the decoder
// runs out of data or ends normally.
TYPED_TEST(DecoderInput, HostileBodiesBehindValidHeaders) {
  using Codec = TypeParam;
  typename TestFixture::Header plain, steep, longest;
  steep.threshold = 31;
  longest.lines = Codec::kSmallestSide;
  longest.pixels = 8192;
  // Length and rate belong together: these rows expect a normal end (nullptr), so a body must last
  // until its rate is met. A shorter body or a higher rate could make the decoder run out of data
  // instead.
  const pyra_test::Hostile_Body ones = Codec::kSteepOnes,
                                noise = Codec::kSteepNoise,
                                zeros = Codec::kLongestLineZeros;
  this->Expect_Outcomes({
      {"header only", this->Coded(plain), Codec::kWholeRate,
       Codec::kDataRunsOut},
      {"threshold 2^31, ones", this->Coded(steep, Repeat(ones.length, '\xFF')),
       ones.rate, nullptr},
      {"threshold 2^31, noise",
       this->Coded(steep, Noise(noise.length, noise.noise_seed)), noise.rate,
       nullptr},
      {"longest line, zeros", this->Coded(longest, Repeat(zeros.length, '\0')),
       zeros.rate, nullptr},
  });
}

TYPED_TEST(DecoderInput, TruncatedFiles) {
  using Codec = TypeParam;
  const std::string valid = Read_File(Codec::kValidFile);
  ASSERT_GT(valid.size(), Codec::kValidAtLeast);
  // The same half file has two outcomes. At the whole rate the decoder reads on past the cut and
  // fails; at 0.25 its budget is met before the cut, so it ends normally.
  std::vector<Bad_File> files = {
      {"cut in the middle", valid.substr(0, valid.size() / 2),
       Codec::kWholeRate, Codec::kDataRunsOut},
      {"cut in the middle, within the cut", valid.substr(0, valid.size() / 2),
       "0.25", nullptr},
  };
  // With no header bytes the cut would leave an empty file, which is refused as invalid rather
  // than for running out of data.
  if (Codec::kHeaderBytes > 0)
    files.push_back({"cut after the header",
                     valid.substr(0, Codec::kHeaderBytes), Codec::kWholeRate,
                     Codec::kDataRunsOut});
  this->Expect_Outcomes(files);
}

}  // namespace
