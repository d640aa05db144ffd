// The floating-point greyscale image: 9/7 pyramid with level weights,
// floating-point border extension, and output rounding of its samples.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "image/colour_image.h"
#include "image/grey_image.h"
#include "support/failure.h"

using namespace pyra;

using pyra_test::Failure_Message;

namespace {

// Samples as load takes them and store gives them: a byte each, or a
// uint16_t in host order each.
struct Samples {
  int bytes;
  std::vector<uint8_t> narrow;
  std::vector<uint16_t> wide;

  Samples(Image_Coord d, int bytes_per_sample)
      : bytes(bytes_per_sample),
        narrow(bytes == 1 ? static_cast<size_t>(d.x) * d.y : 0),
        wide(bytes == 2 ? static_cast<size_t>(d.x) * d.y : 0) {}
  void* data() {
    return bytes == 1 ? static_cast<void*>(narrow.data()) : wide.data();
  }
  int operator[](size_t n) const { return bytes == 1 ? narrow[n] : wide[n]; }
  bool operator==(const Samples& other) const {
    return narrow == other.narrow && wide == other.wide;
  }
};

// Random samples below `top` (1 or 2 bytes each).
Samples Random_Samples(Image_Coord d, int bytes, int top, unsigned seed) {
  std::mt19937 random(seed);
  Samples samples(d, bytes);
  for (int n = 0; n < d.x * d.y; ++n) {
    const int v = static_cast<int>(random() % (top + 1));
    if (bytes == 1)
      samples.narrow[n] = static_cast<uint8_t>(v);
    else
      samples.wide[n] = static_cast<uint16_t>(v);
  }
  return samples;
}

Samples Stored(const Float_Image_BW& image) {
  Samples samples(image.stored_size(), image.bytes_per_sample);
  image.store(samples.data());
  return samples;
}

// Weight of the low-band outputs of a level, as the coded files define it.
double Weight(int smoothing, int level) {
  return static_cast<float>(1 + static_cast<double>(0.8f) * smoothing /
                                    (level * level + 2));
}

TEST(FloatImageLevels, KeepEightSamplesInTheLowestBand) {
  const int cases[][2] = {{64, 3},  {128, 4}, {256, 5},
                          {512, 6}, {208, 4}, {72, 3}};
  for (auto [n, levels] : cases)
    EXPECT_EQ(Float_Image_BW::max_levels(n), levels) << n;
  // The integer image allows one level more where the size decides.
  EXPECT_EQ(Image_BW::max_levels(64), 4);

  Float_Image_BW image;
  image.reset({64, 64});
  EXPECT_EQ(image.levels, 3);
}

TEST(FloatImage, OutputRoundsWithPoint499AndClips) {
  struct Case {
    int bytes;
    float value;
    int stored;
  };
  const Case cases[] = {{1, 254.5f, 254},   {1, 254.75f, 255}, {1, 255.6f, 255},
                        {1, -3.2f, 0},      {1, 0.51f, 1},     {2, 300.4f, 300},
                        {2, 70000.f, 65535}};
  for (const Case& c : cases) {
    Float_Image_BW image;
    image.reset({64, 64}, c.bytes, 0, 0, 0);
    image.levels = 0;
    image.row[0][0] = c.value;
    EXPECT_EQ(Stored(image)[0], c.stored) << c.value;
  }
}

TEST(FloatImage, ExtendsBordersWithFloatingPointMeans) {
  // 64 lines of 65 pixels pad to 72 pixels; the added column of line 0 is
  // the mean of lines 0 and 1, not truncated.
  std::vector<uint8_t> raw(64 * 65, 0);
  raw[64] = 1;       // line 0, pixel 64
  raw[65 + 64] = 2;  // line 1, pixel 64
  Float_Image_BW image;
  image.load({64, 65}, raw.data(), 1);
  EXPECT_EQ(image.pyr_dim.y, 72);
  EXPECT_EQ(image.row[0][65], 1.5f);
  EXPECT_EQ(image.row[1][65], 1.0f);  // (1 + 2 + 0) / 3
}

TEST(FloatImage, SmoothingZeroIsThePlainPyramidLessTheMean) {
  Samples samples = Random_Samples({80, 96}, 1, 255, 5);
  Float_Image_BW image, plain;
  image.load({80, 96}, samples.data(), 1);
  plain.load({80, 96}, samples.data(), 1);
  image.transform(0);
  ASSERT_EQ(image.levels, 3);  // 80 allows 3
  Wavelet_Work work(plain.pyr_dim);
  Forward_Pyramid(plain.row, plain.pyr_dim, 3, work);
  float removed = static_cast<float>(image.mean << (2 * image.mean_shift));
  for (int i = 0; i < 80; ++i)
    for (int j = 0; j < 96; ++j) {
      float expected = plain.row[i][j];
      if (i < 10 && j < 12) expected -= removed;
      ASSERT_EQ(image.row[i][j], expected) << i << "," << j;
    }
}

TEST(FloatImage, WeightsMultiplyTheLowestBandLevelByLevel) {
  // A constant 100: one level multiplies the lowest band by 2.00001 times
  // the square of that level's weight; the mean goes to the header.
  const std::vector<uint8_t> flat(64 * 64, 100);
  for (int smoothing : {0, 3, 7}) {
    Float_Image_BW image;
    image.load({64, 64}, flat.data(), 1);
    image.transform(smoothing);
    double expected = 100;
    for (int level = 0; level < 3; ++level)
      expected *= 2.00001 * Weight(smoothing, level) * Weight(smoothing, level);
    int shift = 0;
    while (expected / std::pow(4.0, shift) > 1000) ++shift;
    EXPECT_EQ(image.smoothing, smoothing);
    EXPECT_EQ(image.mean_shift, shift) << smoothing;
    EXPECT_NEAR(image.mean, expected / std::pow(4.0, shift), 0.51) << smoothing;
  }
}

TEST(FloatImage, RecoverUndoesTheWeightedTransform) {
  struct Case {
    Image_Coord d;
    int bytes, top, smoothing;
  };
  const Case cases[] = {
      {{64, 64}, 1, 255, 0}, {{100, 130}, 1, 255, 3}, {{72, 64}, 2, 65535, 7}};
  for (const Case& c : cases) {
    Samples samples = Random_Samples(c.d, c.bytes, c.top, c.d.y);
    Float_Image_BW image;
    image.load(c.d, samples.data(), c.bytes);
    image.transform(c.smoothing);
    EXPECT_GT(image.levels, 2);
    image.recover();
    EXPECT_EQ(image.levels, 0);
    EXPECT_TRUE(Stored(image) == samples) << c.smoothing;
  }
}

TEST(FloatImage, EmptyPyramidRecoversToTheMeanGrey) {
  // What a decoder rebuilds before any coefficient arrives.
  const std::vector<uint8_t> flat(96 * 64, 77);
  for (int smoothing : {0, 5}) {
    Float_Image_BW coded;
    coded.load({96, 64}, flat.data(), 1);
    coded.transform(smoothing);
    Float_Image_BW image;
    image.reset({96, 64}, 1, coded.mean, coded.mean_shift, smoothing);
    image.recover();
    for (int i = 0; i < 96; ++i)
      for (int j = 0; j < 64; ++j) ASSERT_NEAR(image.row[i][j], 77, 0.5);
    EXPECT_TRUE(Stored(image).narrow == flat) << smoothing;
  }
}

TEST(FloatImage, StateAndParameterChecks) {
  struct Case {
    std::function<void(Float_Image_BW&)> call;
    int levels;
    const char* message;
  };
  const Case cases[] = {
      {[](Float_Image_BW& i) { i.transform(0); }, 3,
       "cannot transform < Image_BW >"},
      {[](Float_Image_BW& i) { i.recover(); }, 0,
       "cannot recover < Image_BW >"},
      {[](Float_Image_BW& i) { i.transform(8); }, 0,
       "invalid < Image_BW > smoothing factor"},
      {[](Float_Image_BW& i) { i.transform(-1); }, 0,
       "invalid < Image_BW > smoothing factor"},
      {[](Float_Image_BW& i) { Stored(i); }, 3, "cannot write < Image_BW >"},
  };
  for (const Case& c : cases) {
    Float_Image_BW image;
    image.reset({64, 64});
    image.levels = c.levels;
    EXPECT_EQ(Failure_Message([&] { c.call(image); }), c.message);
  }
}

}  // namespace
