// The 9/7 pyramid on float planes: border reflection, one level, level
// weights, whole pyramids and the extension of a plane to its padded size.
#include "transform/wavelet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using namespace pyra;

namespace {

// A standalone float plane of row pointers with its work storage.
struct Plane {
  // Members are initialised in declaration order, so the sample buffer has its final size before
  // the loop below points each row at its first sample.
  Plane(int lines, int pixels)
      : dim{lines, pixels},
        samples(static_cast<size_t>(lines) * pixels),
        rows(lines),
        work({lines, pixels}) {
    // Rows point into this object's own samples: changing the vector's size, or copying the whole
    // Plane, would leave row pointers aimed at the wrong storage.
    for (int i = 0; i < lines; ++i) rows[i] = &samples[size_t(i) * pixels];
  }
  Image_Coord dim;
  std::vector<float> samples;
  std::vector<float*> rows;
  Wavelet_Work work;
};

void Fill_Random(Plane& plane, unsigned seed) {
  std::mt19937 generator(seed);
  for (float& v : plane.samples) v = static_cast<float>(generator() & 0xFF);
}

float Largest_Difference(const std::vector<float>& a,
                         const std::vector<float>& b) {
  float largest = 0;
  for (size_t n = 0; n < a.size(); ++n)
    largest = std::fmax(largest, std::fabs(a[n] - b[n]));
  return largest;
}

}  // namespace

TEST(Wavelet, ReflectionMirrorsWithoutRepeatingTheEnds) {
  // Four spare cells on each side of the 16 samples hold the reflected border, x[-4] to x[-1] and
  // x[16] to x[19].
  float line[16 + 8];
  float* x = line + 4;
  // Squares differ at every position, so a mirror off by one shows: x[16] must equal x[14] = 196,
  // where repeating the end would give 225.
  for (int n = 0; n < 16; ++n) x[n] = static_cast<float>(n * n);
  Reflection(x, x + 15);
  for (int j = 1; j <= 4; ++j) {
    EXPECT_EQ(x[-j], x[j]);
    EXPECT_EQ(x[15 + j], x[15 - j]);
  }
}

// One level on a constant plane shows the filter sums: the low-pass sums to
// just above sqrt(2), the high-pass to about -0.000001.
TEST(Wavelet, ConstantPlaneOneLevel) {
  Plane plane(16, 16);
  for (float& v : plane.samples) v = 100;
  Forward_Level(plane.rows.data(), plane.dim, plane.work, 1.0);
  for (int i = 0; i < 16; ++i)
    for (int j = 0; j < 16; ++j) {
      float v = plane.rows[i][j];
      // Low in both directions gives 100 * sqrt(2) * sqrt(2), about 200; one high pass leaves
      // about 141 * -0.000001; two leave practically nothing.
      if (i < 8 && j < 8)
        EXPECT_NEAR(v, 200.001, 2e-4);
      else if (i < 8 || j < 8)
        EXPECT_NEAR(v, -0.0001, 1e-4);
      else
        EXPECT_NEAR(v, 0.0, 1e-8);
    }
}

TEST(Wavelet, WeightScalesLowOutputsOnly) {
  Plane plain(16, 32), weighted(16, 32);
  Fill_Random(plain, 4);
  // Both planes hold 512 samples, so the copy fits the existing buffer and weighted.rows stay
  // valid.
  weighted.samples = plain.samples;
  Forward_Level(plain.rows.data(), plain.dim, plain.work, 1.0);
  Forward_Level(weighted.rows.data(), weighted.dim, weighted.work, 2.0);
  // High in both directions never passes through a low output.
  for (int i = 8; i < 16; ++i)
    for (int j = 16; j < 32; ++j)
      EXPECT_NEAR(weighted.rows[i][j], plain.rows[i][j], 1e-3);
  // Cell (2, 3) is low in lines and pixels, so the weight 2 applies twice; cell (2, 20) lies past
  // pixel 16, is low in lines only, and gets it once.
  EXPECT_NEAR(weighted.rows[2][3], 4 * plain.rows[2][3], 1e-2);
  EXPECT_NEAR(weighted.rows[2][20], 2 * plain.rows[2][20], 1e-2);
  // The inverse takes the reciprocal weight, 0.5 for 2, to undo the scaling.
  Inverse_Level(weighted.rows.data(), weighted.dim, weighted.work, 0.5);
  Inverse_Level(plain.rows.data(), plain.dim, plain.work, 1.0);
  EXPECT_LT(Largest_Difference(weighted.samples, plain.samples), 5e-3);
}

TEST(Wavelet, PyramidRoundTripWithinThousandths) {
  struct Case {
    int lines, pixels, levels;
  };
  for (const Case& c : {Case{64, 48, 2}, Case{32, 32, 2}, Case{128, 64, 4}}) {
    Plane plane(c.lines, c.pixels);
    Fill_Random(plane, 5);
    const std::vector<float> original = plane.samples;
    Forward_Pyramid(plane.rows.data(), plane.dim, c.levels, plane.work);
    // Without this check, a forward and inverse that both did nothing would pass the round trip.
    EXPECT_GT(Largest_Difference(plane.samples, original), 1.0f);
    Inverse_Pyramid(plane.rows.data(), plane.dim, c.levels, plane.work);
    EXPECT_LT(Largest_Difference(plane.samples, original), 5e-3)
        << c.lines << "x" << c.pixels;
  }
}

TEST(Wavelet, ExtendPlaneLeavesTheImageAlone) {
  Plane plane(16, 24);
  Fill_Random(plane, 6);
  const std::vector<float> original = plane.samples;
  Extend_Plane(plane.rows.data(), {13, 20}, plane.dim);
  for (int i = 0; i < 13; ++i)
    for (int j = 0; j < 20; ++j)
      EXPECT_EQ(plane.rows[i][j], original[size_t(i) * 24 + j]);
  // The far corner is padding in both directions and averages two cells of the line above,
  // themselves padding. The sum is taken in double and rounded to float once, since the comparison
  // is exact.
  EXPECT_EQ(plane.rows[15][23],
            static_cast<float>(
                (double(plane.rows[14][23]) + plane.rows[14][22]) / 2));
}
