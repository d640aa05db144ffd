// The colour tree coder in process: tree levels, descendant maxima, header,
// byte budget, reconstruction steps, and encoder-decoder agreement.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "image_bw.h"
#include "pyrachrom.h"
#include "support/scratch_fixture.h"

namespace {

// Coder levels and root band for the image's padded size, as the programs
// set them.
void Set_Geometry() {
  pyramid_dim = image.pyr_dim;
  pyramid_levels = std::min(Max_Levels(pyramid_dim.x), Max_Levels(pyramid_dim.y));
}

class ColourCoder : public pyra_test::Scratch_Test {
 protected:

  // Codes the pyramid in image (header first) with the given budget.
  void Encode(const std::string& path, int budget) {
    Set_Geometry();
    threshold_bits = Calc_Max_Image();
    byte_budget = budget;
    data_file.open_file(path.c_str());
    Code_Header<Encoding>();
    code_time.start(nullptr);
    Process_Image<Encoding>();
    data_file.close_file();
  }

  // Rebuilds image from the file with the given budget.
  void Decode(const std::string& path, int budget) {
    coded_file.open_file(path.c_str());
    Code_Header<Decoding>();
    image.reset(dimension, mean, transf_matrix);
    Set_Geometry();
    byte_budget = budget;
    code_time.start(nullptr);
    Process_Image<Decoding>();
    coded_file.close_file();
  }
};

// A 64 x 96 pyramid whose magnitudes shrink toward the finer levels, with
// a header that describes it.
std::vector<float> Synthetic_Pyramid(unsigned seed) {
  image.reset({64, 96});
  dimension = image.dim;
  for (int k = 0; k < 3; ++k) {
    mean[k] = 100 + k;
    for (int l = 0; l < 3; ++l) transf_matrix[k][l] = k == l ? 20000 : 10000;
  }
  std::mt19937 generator(seed);
  std::exponential_distribution<float> magnitude(1.0f);
  std::vector<float> original;
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 64; ++i)
      for (int j = 0; j < 96; ++j) {
        int coarse = std::min(i < 8 ? 3 : i < 16 ? 2 : i < 32 ? 1 : 0,
                              j < 12 ? 3 : j < 24 ? 2 : j < 48 ? 1 : 0);
        float v = magnitude(generator) * (4 << (3 * coarse)) / (k + 1);
        if (generator() & 1) v = -v;
        image.plane[k][i][j] = v;
        original.push_back(v);
      }
  return original;
}

}  // namespace

TEST(ColourTreeLevels, FromPaddedSizes) {
  const int cases[][2] = {{512, 7}, {208, 3}, {32, 3},   {40, 2},
                          {48, 3},  {64, 4},  {256, 6},  {480, 4},
                          {640, 6}, {768, 7}, {1024, 8}, {8192, 11}};
  for (const auto& c : cases) EXPECT_EQ(Max_Levels(c[0]), c[1]) << c[0];
}

TEST(ColourMaxImage, DescendantMaximaAndFirstThreshold) {
  image.reset({512, 512});
  Set_Geometry();
  ASSERT_EQ(pyramid_levels, 7);
  EXPECT_EQ(Calc_Max_Image(), 0);  // nothing above 1: floor of 0
  EXPECT_EQ(max_image.dim, (Image_Coord{256, 256}));

  image.plane[2][300][400] = -1024;  // finest level, component 2
  image.plane[0][1][7] = 50;         // offspring of root member (0, 3)
  image.plane[1][0][0] = 0.7f;
  EXPECT_EQ(Calc_Max_Image(), 10);
  for (int i = 150, j = 200; i >= 4; i /= 2, j /= 2)
    EXPECT_EQ(max_image.plane[2][i][j], 1024) << i << "," << j;
  EXPECT_EQ(max_image.plane[0][150][200], 0);
  EXPECT_EQ(max_image.plane[0][0][3], 50);
  EXPECT_EQ(max_image.plane[0][0][2], 0);  // member 0 of a root group

  image.plane[2][300][400] = 1023.99f;
  EXPECT_EQ(Calc_Max_Image(), 9);
  // A weak component does not lower the exponent of the strongest one.
  image.plane[0][100][100] = 5000;
  EXPECT_EQ(Calc_Max_Image(), 12);
}

TEST(ColourMaxImage, PaddedSizeWithUnevenLevels) {
  image.reset({200, 200});
  Set_Geometry();
  EXPECT_EQ(pyramid_dim, (Image_Coord{208, 208}));
  EXPECT_EQ(pyramid_levels, 3);
  image.plane[1][207][207] = 3;
  EXPECT_EQ(Calc_Max_Image(), 1);
  EXPECT_EQ(max_image.plane[1][103][103], 3);
  EXPECT_EQ(max_image.plane[1][25][25], 3);  // root band is 26 x 26
}

TEST(ColourBudget, FromRate) {
  EXPECT_EQ(Rate_Mult({512, 512}), std::ldexp(1.0f, -15));
  EXPECT_EQ(Byte_Budget(1, Rate_Mult({512, 512})), 32767);
  EXPECT_EQ(Byte_Budget(1, Rate_Mult({512, 768})), 49150);
  EXPECT_EQ(Byte_Budget(0.25f, Rate_Mult({512, 512})), 8191);
  for (float rate : {0.0f, -1.0f, NAN, INFINITY})
    EXPECT_EQ(Byte_Budget(rate, Rate_Mult({512, 512})), -1) << rate;
  EXPECT_EQ(Byte_Budget(1e30f, Rate_Mult({512, 512})), INT_MAX);
}

TEST_F(ColourCoder, HeaderOf300x200Image) {
  dimension = {300, 200};
  threshold_bits = 13;
  const int means[3] = {12, 0, 255};
  for (int k = 0; k < 3; ++k) {
    mean[k] = means[k];
    for (int l = 0; l < 3; ++l) transf_matrix[k][l] = 20000 - 7001 * k - l;
  }
  data_file.open_file(Path("header").c_str());
  Code_Header<Encoding>();
  // 201 bits: 25 whole bytes after the first, one bit pending.
  EXPECT_EQ(data_file.byte_count, 1 + 25);
  EXPECT_EQ(data_file.bits_to_go, 7);
  data_file.close_file();
  EXPECT_EQ(pyra_test::Read_File(Path("header"))[1], '\x20');

  coded_file.open_file(Path("header").c_str());
  EXPECT_EQ(coded_file.decode_bits(6), 1);
  EXPECT_EQ(coded_file.decode_bits(6), 0);
  EXPECT_EQ(coded_file.decode_bits(8), 44);
  EXPECT_EQ(coded_file.decode_bits(8), 200);
  coded_file.close_file();

  dimension = {0, 0};
  threshold_bits = 0;
  for (int k = 0; k < 3; ++k) mean[k] = transf_matrix[k][1] = 0;
  coded_file.open_file(Path("header").c_str());
  Code_Header<Decoding>();
  coded_file.close_file();
  EXPECT_EQ(dimension, (Image_Coord{300, 200}));
  EXPECT_EQ(threshold_bits, 13);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(mean[k], means[k]);
    for (int l = 0; l < 3; ++l)
      EXPECT_EQ(transf_matrix[k][l], 20000 - 7001 * k - l);
  }
}

// A coefficient found at threshold 8 is placed at 8 + 0.38 x 8; one
// refinement at 4 moves it to 9.75 for a 0-bit, 13.75 for a 1-bit.
TEST_F(ColourCoder, ReconstructionSteps) {
  data_file.open_file(Path("bits").c_str());
  data_file.code_bits(1, 0);
  data_file.code_bits(1, 1);
  data_file.close_file();

  LSP_plane = 0;
  threshold = 8;
  Decoding::Sorting_Start();
  EXPECT_EQ(act_value, 11.04f);
  float positive = 0, negative = 0;
  Decoding::New_Significant(positive, 0);
  Decoding::New_Significant(negative, 1);
  EXPECT_EQ(negative, -11.04f);

  threshold = 4;
  Decoding::Plane_Start(0, 1);
  EXPECT_EQ(bias[0], 1.75f);
  coded_file.open_file(Path("bits").c_str());
  Decoding::Refine(positive);
  Decoding::Refine(negative);
  coded_file.close_file();
  EXPECT_FLOAT_EQ(positive, 9.75f);
  EXPECT_FLOAT_EQ(negative, -13.75f);
}

// With no budget the run ends after its 33rd sorting pass; the decoder
// follows the same passes and rebuilds every coefficient to within the last
// refinement threshold or the float precision of its magnitude, signs
// included.
TEST_F(ColourCoder, FullRunRebuildsEveryCoefficient) {
  std::vector<float> original = Synthetic_Pyramid(11);
  Encode(Path("full"), INT_MAX);
  EXPECT_EQ(LSP_plane, MAX_PLANES);
  int first_bits = threshold_bits;
  ASSERT_GT(first_bits, 5);
  Decode(Path("full"), INT_MAX);
  EXPECT_EQ(LSP_plane, MAX_PLANES);
  EXPECT_EQ(threshold_bits, first_bits);
  const float tolerance = std::ldexp(1.0f, first_bits - 31);
  size_t n = 0, wrong = 0;
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 64; ++i)
      for (int j = 0; j < 96; ++j, ++n)
        wrong += !(std::fabs(image.plane[k][i][j] - original[n]) <=
                   std::fmax(tolerance, std::fabs(original[n]) * 1e-6f));
  EXPECT_EQ(wrong, 0u);
}

// A budgeted run stops a byte or two past its budget; a decoder with the
// same budget stops no later than the encoder and every coefficient it
// placed has the sign of the original and lies within its interval.
TEST_F(ColourCoder, BudgetedRunAgrees) {
  std::vector<float> original = Synthetic_Pyramid(12);
  Encode(Path("cut"), 600);
  long size = static_cast<long>(pyra_test::Read_File(Path("cut")).size());
  EXPECT_GE(size, 601);
  EXPECT_LE(size, 602);
  Decode(Path("cut"), 600);
  size_t n = 0, placed = 0, wrong = 0;
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 64; ++i)
      for (int j = 0; j < 96; ++j, ++n) {
        float v = image.plane[k][i][j];
        if (v == 0) continue;
        ++placed;
        wrong += (v > 0) != (original[n] > 0) ||
                 std::fabs(v - original[n]) > std::fabs(original[n]);
      }
  EXPECT_GT(placed, 100u);
  EXPECT_EQ(wrong, 0u);
}

TEST_F(ColourCoder, EmptyPyramidEndsAfterThe33rdSortingPass) {
  Synthetic_Pyramid(13);
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 64; ++i)
      for (int j = 0; j < 96; ++j) image.plane[k][i][j] = 0;
  Encode(Path("empty"), INT_MAX);
  EXPECT_EQ(threshold_bits, 0);
  EXPECT_EQ(LSP_plane, MAX_PLANES);
  EXPECT_LT(pyra_test::Read_File(Path("empty")).size(), 200u);
  Decode(Path("empty"), INT_MAX);
  EXPECT_EQ(LSP_plane, MAX_PLANES);
  EXPECT_EQ(coded_file.garbage_bytes <= 2, true);
}
