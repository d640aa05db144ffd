// The colour transform of an image and its inverse, and the colour
// decorrelation.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "base/failure.h"
#include "image/colour_image.h"
#include "support/failure.h"
#include "support/process.h"
#include "support/recording_progress.h"

using namespace pyra;

namespace {

// The astronaut sample's pixels.
const std::string& Sample() {
  // Read on the first call and kept for the rest of the run, so the reference handed out stays
  // valid and later tests skip the file.
  static const std::string bytes =
      pyra_test::Read_File(PYRA_DATA_DIR "/astronaut_512x512_rgb.raw");
  return bytes;
}

void Load(Image_3C& image, Image_Coord d, const std::string& bytes) {
  ASSERT_EQ(bytes.size(), 3u * d.x * d.y);
  image.load(d, reinterpret_cast<const uint8_t*>(bytes.data()));
}

// The image's pixels as store gives them.
std::string Stored(const Image_3C& image) {
  const Image_Coord size = image.stored_size();
  std::vector<uint8_t> rgb(3 * static_cast<size_t>(size.x) * size.y);
  image.store(rgb.data());
  return std::string(rgb.begin(), rgb.end());
}

}  // namespace

TEST(ColourTransform, SampleComesBackExactly) {
  Image_3C image;
  Load(image, {512, 512}, Sample());
  image.transform();
  EXPECT_EQ(image.levels, 6);
  image.recover();
  EXPECT_EQ(image.levels, 0);
  EXPECT_TRUE(Stored(image) == Sample());
}

// Neither 37 nor 45 can be halved evenly even once, so the two levels expected here rest on the
// padding, which must not show in the stored pixels. The fixed seed gives the same bytes on every
// run.
TEST(ColourTransform, PaddedImageComesBackExactly) {
  std::mt19937 generator(7);
  std::string bytes(37 * 45 * 3, '\0');
  for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
  Image_3C image;
  Load(image, {37, 45}, bytes);
  image.transform();
  EXPECT_EQ(image.levels, 2);
  image.recover();
  EXPECT_TRUE(Stored(image) == bytes);
}

TEST(ColourTransform, StateChecksAndMessages) {
  struct Case {
    void (*body)();
    const char* message;
  };
  const Case cases[] = {
      {[] {
         Image_3C image;
         Load(image, {512, 512}, Sample());
         image.recover();
       },
       "cannot recover < Image_3C >"},
      {[] {
         Image_3C image;
         // A reset image stands as a pyramid, not as pixels, so transform has to refuse it
         // although its size would do.
         image.reset({64, 64});
         image.transform();
       },
       "cannot transform < Image_3C >"},
      {[] {
         Image_3C image;
         image.reset({31, 64});
         // Zero is the level count of an image that holds pixels. Setting it by hand gets
         // transform past its state check, so that the size check answers, with 31 too small.
         image.levels = 0;
         image.transform();
       },
       "< Image_3C > is too small to transform"},
  };
  for (const Case& c : cases) {
    try {
      c.body();
      ADD_FAILURE() << "no failure, expected: " << c.message;
    } catch (const pyra::Failure& failure) {
      EXPECT_STREQ(failure.what(), c.message);
    }
  }
  pyra_test::Recording_Progress progress;
  Image_3C image;
  image.progress = &progress;
  Load(image, {512, 512}, Sample());
  image.transform();
  image.recover();
  EXPECT_EQ(progress.events, "+transform -transform +inverse -inverse");
}

// ------------------------------------------------------------------ Jacobi

namespace {

// Feeds Jacobi the sums of `count` pixels whose components have the given
// means, variances and no correlation.
void Uncorrelated(Image_3C& image, int count, const double means[3],
                  const double variances[3]) {
  // Jacobi gets sums without a count, so the number of pixels has to come from dim.
  image.dim = {1, count};
  double S[3], X[3][3] = {};
  for (int k = 0; k < 3; ++k) {
    S[k] = means[k] * count;
    // The mean square is the variance plus the squared mean. Mean 10, variance 4 and 4 pixels give
    // S = 40 and X = 416, and 416 / 4 - 10 * 10 is 4 again.
    X[k][k] = (variances[k] + means[k] * means[k]) * count;
  }
  // Without correlation the mean product is the product of the means: 10, 20 and 4 pixels give
  // 800, and 800 / 4 - 200 is 0. Only the entries above the diagonal are filled; those below stay
  // zero.
  for (int a = 0; a < 3; ++a)
    for (int b = a + 1; b < 3; ++b) X[a][b] = means[a] * means[b] * count;
  image.Jacobi(S, X);
}

// A matrix entry is coded as 10000 plus 10000 times its value, so 0 becomes 10000 and 1 becomes
// 20000.
void Expect_Coded(const Image_3C& image, const int expected[3][3]) {
  int coded[3][3];
  image.colour_transform(coded);
  for (int k = 0; k < 3; ++k)
    for (int l = 0; l < 3; ++l)
      EXPECT_EQ(coded[k][l], expected[k][l]) << k << l;
}

}  // namespace

TEST(Jacobi, UncorrelatedComponentsAreOrderedByVariance) {
  Image_3C image;
  const double zero[3] = {0, 0, 0}, variances[3] = {1, 4, 9};
  Uncorrelated(image, 4, zero, variances);
  const int expected[3][3] = {
      {10000, 10000, 20000}, {10000, 20000, 10000}, {20000, 10000, 10000}};
  Expect_Coded(image, expected);
  EXPECT_EQ(image.colour_matrix[0][2], 1.0f);
}

TEST(Jacobi, EqualVariancesKeepTheIdentity) {
  Image_3C image;
  // The means differ on purpose: were they left in, the third component, with a mean square of
  // 904, would rank before the first with 104.
  const double means[3] = {10, 20, 30}, variances[3] = {4, 4, 4};
  Uncorrelated(image, 4, means, variances);
  const int identity[3][3] = {
      {20000, 10000, 10000}, {10000, 20000, 10000}, {10000, 10000, 20000}};
  Expect_Coded(image, identity);
  int mean[3];
  image.averages(mean);
  EXPECT_EQ(mean[0], 10);
  EXPECT_EQ(mean[2], 30);
}

TEST(Jacobi, MeansRoundHalfUp) {
  Image_3C image;
  // The 0.5 tells this rule from rounding to even, which would give 0.
  const double means[3] = {127.5, 127.49, 0.5}, variances[3] = {1, 2, 3};
  Uncorrelated(image, 100, means, variances);
  EXPECT_EQ(image.average[0], 128);
  EXPECT_EQ(image.average[1], 127);
  EXPECT_EQ(image.average[2], 1);
}

TEST(Jacobi, GreyImageHasOneComponent) {
  std::mt19937 generator(8);
  std::string bytes;
  for (int n = 0; n < 64 * 64; ++n) bytes += std::string(3, char(generator()));
  Image_3C image;
  Load(image, {64, 64}, bytes);
  int coded[3][3];
  image.colour_transform(coded);
  // Three equal components share the first axis evenly: each weight is 1 / sqrt(3) = 0.57735,
  // coded as 10000 + 5773.5 and rounded to 15774.
  for (int l = 0; l < 3; ++l) EXPECT_EQ(coded[0][l], 15774);
  EXPECT_EQ(image.average[0], image.average[1]);
  // After the transform the two other components are all but empty.
  image.transform();
  float largest = 0;
  for (int i = 0; i < 64; ++i)
    for (int j = 0; j < 64; ++j)
      largest = std::fmax(largest, std::fabs(image.plane[2][i][j]));
  EXPECT_LT(largest, 0.5f);
}

TEST(Jacobi, SampleMatrixIsOrthonormal) {
  Image_3C image;
  Load(image, {512, 512}, Sample());
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) {
      // Rows of length 1 at right angles give 1 on the diagonal and 0 elsewhere. The load alone
      // sets the matrix; no transform is needed.
      double dot = 0;
      for (int l = 0; l < 3; ++l)
        dot += double(image.colour_matrix[a][l]) * image.colour_matrix[b][l];
      EXPECT_NEAR(dot, a == b ? 1.0 : 0.0, 3e-4) << a << b;
    }
}
