/*
 * Checks that exponent classes can stand in for float magnitudes when coefficients are tested
 * against power-of-two thresholds, and that a plane of such classes describes every coefficient's
 * descendants. The first two tests take the class function alone, at and around the powers of two.
 * The fixture then fills a random pyramid and finds descendant maxima by plain recursion over the
 * floats, and the last test compares these cell by cell with what Fill_Max_Plane wrote.
 */
#include "tree/descendant_maxima.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

using pyra::Exponent_Class;
using pyra::Fill_Max_Plane;
using pyra::First_Threshold_Bits;
using pyra::Image_Coord;
using pyra::Maxima_Plane;

namespace {

// The coders' thresholds: 2^31 down to 2^-31.
constexpr int HIGHEST_PLANE = 31, LOWEST_PLANE = -31;

TEST(ExponentClassTest, DecidesAsTheMagnitudeAgainstEveryThreshold) {
  for (int plane = LOWEST_PLANE; plane <= HIGHEST_PLANE; ++plane) {
    const float t = std::ldexp(1.0f, plane);
    // The floats directly below and above t catch a class boundary that is one step off; 2^-32 and
    // 2^32 lie just outside the threshold range.
    const float magnitudes[] = {0.0f,
                                std::numeric_limits<float>::denorm_min(),
                                FLT_MIN,
                                std::nextafter(t, 0.0f),
                                t,
                                std::nextafter(t, 2 * t),
                                t / 2,
                                2 * t,
                                std::ldexp(1.0f, LOWEST_PLANE - 1),
                                std::ldexp(1.0f, HIGHEST_PLANE + 1),
                                FLT_MAX};
    for (float m : magnitudes)
      EXPECT_EQ(Exponent_Class(m) >= Exponent_Class(t), m >= t)
          << m << " against 2^" << plane;
  }
}

// For example, 1023.99 lies between 2^9 and 2^10 and gives 9, while everything below 1, zero
// included, gives 0 rather than a negative exponent.
TEST(ExponentClassTest, FirstThresholdIsTheFloorOfLog2WithAFloorOfZero) {
  const struct {
    float largest;
    int bits;
  } cases[] = {{0.f, 0},
               {std::numeric_limits<float>::denorm_min(), 0},
               {0.6f, 0},
               {std::nextafter(1.0f, 0.0f), 0},
               {1.f, 0},
               {1023.99f, 9},
               {1024.f, 10},
               {std::nextafter(2147483648.0f, 0.0f), 30},
               {2147483648.0f, 31},
               {std::nextafter(4294967296.0f, 0.0f), 31},
               {4294967296.0f, 32}};  // beyond the header: the coders refuse
  for (const auto& c : cases)
    EXPECT_EQ(First_Threshold_Bits(Exponent_Class(c.largest)), c.bits)
        << c.largest;
}

// A 64 x 64 pyramid of 3 tree levels (root band 8 x 8) with magnitudes of
// every order, zeros and signs; its maxima found the long way, as floats.
class MaximaPlaneTest : public ::testing::Test {
 protected:
  static constexpr int SIDE = 64, LEVELS = 3, ROOT = SIDE >> LEVELS;
  std::vector<std::vector<float>> values;
  std::vector<float*> rows;

  void SetUp() override {
    std::mt19937 random(7);
    // Exponents run past the thresholds' range of -31 to 31 at both ends, and about one value in
    // ten is zero.
    std::uniform_int_distribution<int> exponent(-40, 40), sign(0, 1),
        zero(0, 9);
    values.assign(SIDE, std::vector<float>(SIDE));
    for (auto& line : values) {
      for (float& v : line)
        v = zero(random) == 0
                ? 0.0f
                : std::ldexp(sign(random) ? -1.5f : 1.25f, exponent(random));
      // The row pointers stay valid only while no line of values is resized.
      rows.push_back(line.data());
    }
  }

  // Offspring sit at doubled coordinates, so only cells below 32 in both directions have theirs
  // inside the 64 x 64 plane.
  bool Has_Offspring(int x, int y) const {
    return x < SIDE / 2 && y < SIDE / 2;
  }

  // Largest magnitude of the group at (x, y) and of all its descendants.
  float Group_Below(int x, int y) const {
    // Takes the four members of the group whose corner is (x, y), then recurses into each member's
    // own group; the finest bands, with no offspring, end the recursion.
    float largest = 0;
    for (int k = 0; k < 4; ++k) {
      const int a = x + pyra::SHF_x[k], b = y + pyra::SHF_y[k];
      largest = std::max(largest, std::fabs(values[a][b]));
      if (Has_Offspring(a, b))
        largest = std::max(largest, Group_Below(2 * a, 2 * b));
    }
    return largest;
  }

  // The descendants' largest magnitude of the coefficient at (a, b); member
  // 0 of a root group has none.
  float Below(int a, int b) const {
    // Outside the root band the offspring group starts at doubled coordinates: (8, 3) leads to
    // (16, 6). Callers keep a and b below 32.
    if (a >= ROOT || b >= ROOT) return Group_Below(2 * a, 2 * b);
    // k is the member's place in its 2 x 2 root group: (5, 2) gives k = 2 and corner (4, 2), which
    // is then shifted by whole root-band widths into the band k selects.
    const int k = 2 * (a & 1) + (b & 1);
    if (k == 0) return 0;
    return Group_Below((a & ~1) + pyra::SHF_x[k] * ROOT,
                       (b & ~1) + pyra::SHF_y[k] * ROOT);
  }
};

TEST_F(MaximaPlaneTest, EveryCellHoldsTheClassOfItsDescendantsLargest) {
  Maxima_Plane maxima;
  maxima.reset({SIDE / 2, SIDE / 2}, "test");
  const uint8_t overall =
      Fill_Max_Plane(rows.data(), maxima.row, {ROOT, ROOT}, LEVELS, 2);
  float largest = 0;
  for (const auto& line : values)
    for (float v : line) largest = std::max(largest, std::fabs(v));
  // The returned class covers the whole plane, root coefficients included, although no cell of the
  // maxima plane accounts for those.
  EXPECT_EQ(overall, Exponent_Class(largest));
  for (int a = 0; a < SIDE / 2; ++a)
    for (int b = 0; b < SIDE / 2; ++b)
      ASSERT_EQ(maxima.row[a][b], Exponent_Class(Below(a, b))) << a << "," << b;
}

}  // namespace
