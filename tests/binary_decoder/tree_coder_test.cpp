// The plain-bit tree coder in both directions: the exact bit order of a
// pass, the reconstruction values, the header layout, the budget points and
// the end of a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <string>
#include <vector>

#include "binary_decoder.h"
#include "support/process.h"

using pyra_test::Read_File;

namespace {

class TreeCoderTest : public ::testing::Test {
 protected:
  std::string dir = pyra_test::Scratch_Dir();
  std::string path = dir + "/body.bin";
  std::vector<std::vector<float>> pyramid;  // what the encoder codes

  void TearDown() override {
    std::string cleanup = "rm -rf '" + dir + "'";
    if (system(cleanup.c_str()) != 0) return;  // left behind: harmless
  }

  // A zero pyramid of size d in image, with the coder's geometry.
  void Zero_Pyramid(Image_Coord d) {
    image.reset(d);
    pyramid_dim = image.pyr_dim;
    pyramid_levels =
        std::min(Max_Levels(pyramid_dim.x), Max_Levels(pyramid_dim.y));
    pyramid.assign(d.x, std::vector<float>(d.y, 0.0f));
  }

  // Codes `pyramid` (the body only, after the first byte) into `file`;
  // returns the exponent of the first threshold.
  int Encode(int budget, const std::string& file) {
    for (int i = 0; i < pyramid_dim.x; ++i)
      std::copy(pyramid[i].begin(), pyramid[i].end(), image.row[i]);
    int first_bits = threshold_bits = Calc_Max_Image();
    byte_budget = budget;
    Coding::data_file.open_file(file.c_str());
    code_time.start(nullptr);
    Process_Image<Coding>();
    Coding::data_file.close_file();
    return first_bits;
  }

  // Rebuilds the pyramid in image from a body coded with `first_bits`.
  void Decode(int first_bits, int budget, const std::string& file) {
    image.reset(image.dim);
    threshold_bits = first_bits;
    byte_budget = budget;
    Decoding::data_file.open_file(file.c_str());
    code_time.start(nullptr);
    Process_Image<Decoding>();
    Decoding::data_file.close_file();
  }
};

TEST_F(TreeCoderTest, FirstPassBitsFollowTheListsInOrder) {
  // 64 x 64: 4 tree levels, root band 4 x 4, root groups at (0,0), (0,2),
  // (2,0) and (2,2).
  Zero_Pyramid({64, 64});
  pyramid[0][0] = 9;     // root group (0,0), member 0
  pyramid[1][1] = -12;   // member 3
  pyramid[0][5] = 8.5f;  // offspring group of member 1: (0,4), member 1
  ASSERT_EQ(Encode(INT_MAX, path), 3);

  const std::vector<int> expected = {
      // Node loop at threshold 8: members in order, each sign right after
      // its significance bit (1 = negative).
      1, 0, 0, 0, 1, 1,  //
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      // Descendant loop. The root group has significant members but reads
      // no group bit (its member 0 has no descendants); the offspring group
      // of member 1 gets its node bits before member 2's descendant bit.
      1, 0, 1, 0, 0, 0, 0, 0,  //
      0, 0, 0, 0, 0, 0, 0, 0, 0,
      // The new group (0,4), reached in the same loop: its group bit says
      // that none of its descendant sets is significant.
      1};
  Decoder bits;
  bits.open_file(path.c_str());
  for (size_t n = 0; n < expected.size(); ++n)
    ASSERT_EQ(bits.decode_bit(), expected[n]) << "bit " << n;
  bits.close_file();

  // Rebuilt to within the last threshold; the rest stays exactly 0.
  Decode(3, INT_MAX, path);
  EXPECT_NEAR(image.row[0][0], 9, 1e-5);
  EXPECT_NEAR(image.row[1][1], -12, 1e-5);
  EXPECT_NEAR(image.row[0][5], 8.5, 1e-5);
  int nonzero = 0;
  for (int i = 0; i < 64; ++i)
    for (int j = 0; j < 64; ++j) nonzero += image.row[i][j] != 0;
  EXPECT_EQ(nonzero, 3);
}

struct Refinement_Case {
  const char* name;
  float value, found, refined;
};

void PrintTo(const Refinement_Case& c, std::ostream* out) { *out << c.value; }

class ReconstructionTest
    : public TreeCoderTest,
      public ::testing::WithParamInterface<Refinement_Case> {};

// Decoding at every budget in turn shows each value the coefficient takes.
TEST_P(ReconstructionTest, FoundAt138PercentThenMovedTowardsTheMiddle) {
  Zero_Pyramid({64, 64});
  pyramid[0][0] = GetParam().value;
  const int first_bits = Encode(INT_MAX, path);
  ASSERT_EQ(first_bits, 3);
  const int size = static_cast<int>(Read_File(path).size());
  std::vector<float> values;
  for (int budget = -1; budget <= size && values.size() < 2; ++budget) {
    Decode(first_bits, budget, path);
    if (values.empty() || values.back() != image.row[0][0])
      values.push_back(image.row[0][0]);
  }
  ASSERT_EQ(values.size(), 2u);
  EXPECT_FLOAT_EQ(values[0], GetParam().found);
  EXPECT_FLOAT_EQ(values[1], GetParam().refined);
}

INSTANTIATE_TEST_SUITE_P(
    ThresholdEight, ReconstructionTest,
    ::testing::Values(Refinement_Case{"Ten", 10, 11.04f, 9.75f},
                      Refinement_Case{"Thirteen", 13, 11.04f, 13.75f},
                      Refinement_Case{"MinusNine", -9, -11.04f, -9.75f},
                      Refinement_Case{"MinusFifteen", -15.5f, -11.04f,
                                      -13.75f}),
    [](const ::testing::TestParamInfo<Refinement_Case>& info) {
      return info.param.name;
    });

TEST_F(TreeCoderTest, DecoderAtTheEncodersBudgetNeverRunsOut) {
  // Random coefficients of a 64 x 72 pyramid (2 tree levels, root band
  // 16 x 18), cut at many budgets: the decoder reading the cut file at the
  // same budget needs no bit that was not written, and rebuilds exactly what
  // it rebuilds from the uncut file.
  Zero_Pyramid({64, 72});
  std::mt19937 random(7);
  std::normal_distribution<float> normal(0, 1);
  for (int i = 0; i < 64; ++i)
    for (int j = 0; j < 72; ++j)
      pyramid[i][j] = normal(random) * 40 / (1 + (i + j) / 8);
  const std::string whole = dir + "/whole.bin";
  const int first_bits = Encode(INT_MAX, whole);
  for (int budget : {2, 3, 9, 10, 57, 200, 333, 1000, 2501}) {
    Encode(budget, path);
    Decode(first_bits, budget, path);
    std::vector<std::vector<float>> from_cut;
    for (int i = 0; i < 64; ++i)
      from_cut.emplace_back(image.row[i], image.row[i] + 72);
    EXPECT_LE(Decoding::data_file.byte_count,
              static_cast<int>(Read_File(path).size()));
    Decode(first_bits, budget, whole);
    for (int i = 0; i < 64; ++i)
      ASSERT_EQ(std::vector<float>(image.row[i], image.row[i] + 72),
                from_cut[i])
          << "budget " << budget << " line " << i;
  }
}

TEST_F(TreeCoderTest, RunEndsAfter32PassesAndReadsTheWholeFile) {
  for (float largest : {1.5f, 100.f}) {  // first exponents 0 and 6
    Zero_Pyramid({64, 64});
    pyramid[3][3] = largest;
    pyramid[20][40] = -0.75f;
    const int first_bits = Encode(INT_MAX, path);
    EXPECT_EQ(LSP_plane, MAX_PLANES);
    EXPECT_EQ(threshold, std::ldexp(1.0f, first_bits - 32));
    const int size = static_cast<int>(Read_File(path).size());
    Decode(first_bits, INT_MAX, path);
    EXPECT_EQ(LSP_plane, MAX_PLANES);
    // The last byte holds the pending bits, or is a zero byte after a
    // whole one.
    EXPECT_GE(Decoding::data_file.byte_count, size - 1);
    EXPECT_NEAR(image.row[3][3], largest, 1e-4);
    EXPECT_NEAR(image.row[20][40], -0.75, 1e-4);
  }
}

TEST_F(TreeCoderTest, ExponentIsTheFloorOfLog2WithAFloorOfZero) {
  const std::pair<float, int> cases[] = {
      {1024.f, 10}, {1023.99f, 9}, {1.f, 0}, {0.6f, 0}, {0.f, 0}, {-3e9f, 31}};
  for (auto [largest, exponent] : cases) {
    Zero_Pyramid({64, 64});
    image.row[40][17] = largest;  // a fine level: reached through max_image
    EXPECT_EQ(Calc_Max_Image(), exponent) << largest;
  }
}

// The nine header fields, as the globals hold them.
struct Header_Fields {
  Image_Coord dimension;
  int threshold_bits, pel_bytes, smoothing, mean_shift, mean;

  void Set() const {
    ::dimension = dimension;
    ::threshold_bits = threshold_bits;
    ::pel_bytes = pel_bytes;
    ::smoothing = smoothing;
    ::mean_shift = mean_shift;
    ::mean = mean;
  }
  static Header_Fields Get() {
    return {::dimension, ::threshold_bits, ::pel_bytes,
            ::smoothing, ::mean_shift,     ::mean};
  }
  bool operator==(const Header_Fields& o) const {
    return dimension == o.dimension && threshold_bits == o.threshold_bits &&
           pel_bytes == o.pel_bytes && smoothing == o.smoothing &&
           mean_shift == o.mean_shift && mean == o.mean;
  }
};

TEST_F(TreeCoderTest, HeaderFillsFiftyOneBitsAfterTheFirstByte) {
  const Header_Fields cases[] = {{{512, 512}, 13, 1, 0, 0, 120},
                                 {{16383, 300}, 31, 2, 7, 15, 1023},
                                 {{64, 8192}, 0, 1, 1, 1, 0}};
  // The first case writes the fields 2, 2, 0, 0, 13, 0, 0, 0, 120, then the
  // body bit at bit 3 of byte 7.
  const std::string first_bytes("\x6E\x10\x04\x00\x60\x01\xF0\x08", 8);
  for (const Header_Fields& fields : cases) {
    fields.Set();
    Coding::data_file.open_file(path.c_str());
    Code_Header<Coding>();
    Coding::data_file.code_bit(1);  // the first bit of the body
    Coding::data_file.close_file();
    if (&fields == &cases[0]) {
      EXPECT_EQ(Read_File(path), first_bytes);
    }
    Header_Fields{{0, 0}, -1, -1, -1, -1, -1}.Set();
    Decoding::data_file.open_file(path.c_str());
    Code_Header<Decoding>();
    EXPECT_TRUE(Header_Fields::Get() == fields) << fields.dimension.x;
    // 51 bits: bytes 1 to 6 and the three low bits of byte 7.
    EXPECT_EQ(Decoding::data_file.byte_count, 8);
    EXPECT_EQ(Decoding::data_file.bits_to_go, 5);
    EXPECT_EQ(Decoding::data_file.decode_bit(), 1);
    Decoding::data_file.close_file();
  }
}

TEST(ByteBudget, RateOverBitsPerByteLessOne) {
  const float per_byte = 8.0f / (512 * 512);
  EXPECT_EQ(Byte_Budget(1.0f, per_byte), 32767);
  EXPECT_EQ(Byte_Budget(0.25f, per_byte), 8191);
  EXPECT_EQ(Byte_Budget(0.0f, per_byte), -1);
  EXPECT_EQ(Byte_Budget(-2.0f, per_byte), -1);
  EXPECT_EQ(Byte_Budget(NAN, per_byte), -1);
  EXPECT_EQ(Byte_Budget(INFINITY, per_byte), -1);
  EXPECT_EQ(Byte_Budget(1e30f, per_byte), INT_MAX);
}

}  // namespace
