/*
 * Checks the integer greyscale image from the one-dimensional S+P step up to the whole pyramid.
 * Samples are made as ints, narrowed by Load to one or two bytes, padded inside the image, turned
 * into a pyramid by transform, brought back by recover and read out as ints by Stored. The levels
 * field carries the state between these calls: 0 means pixels, a positive count a pyramid, -1 no
 * content. Storing and transforming need 0 and recovering needs a pyramid, so the tests of
 * refusals set levels by hand.
 */
#include "image/grey_image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "support/failure.h"
#include "support/process.h"
#include "support/recording_progress.h"
#include "transform/sp_transform.h"
#include "tree/geometry.h"

using namespace pyra;

using pyra_test::Capture_Output;
using pyra_test::Catch_Failure;
using pyra_test::Failure_Message;
using pyra_test::Printed;

namespace {

// The image's stored samples, each as an int.
std::vector<int> Stored(const Image_BW& image) {
  const Image_Coord size = image.stored_size();
  const size_t count = static_cast<size_t>(size.x) * size.y;
  std::vector<int> values(count);
  if (image.bytes_per_sample == 1) {
    std::vector<uint8_t> samples(count);
    image.store(samples.data());
    values.assign(samples.begin(), samples.end());
  } else {
    std::vector<uint16_t> samples(count);
    image.store(samples.data());
    values.assign(samples.begin(), samples.end());
  }
  return values;
}

std::vector<int> Noise(int count, int top, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_int_distribution<int> sample(0, top);
  std::vector<int> values(count);
  for (int& v : values) v = sample(generator);
  return values;
}

// Loads `samples` into `image` as `bytes`-byte samples.
void Load(Image_BW& image, Image_Coord d, int bytes,
          const std::vector<int>& samples) {
  // The vector constructors convert each int modulo the sample width, so the values must fit
  // already: 300 loaded as one byte would arrive as 44.
  if (bytes == 1) {
    const std::vector<uint8_t> narrow(samples.begin(), samples.end());
    image.load(d, narrow.data(), 1);
  } else {
    const std::vector<uint16_t> wide(samples.begin(), samples.end());
    image.load(d, wide.data(), 2);
  }
}

// The camera sample's bytes, as load takes them.
std::vector<uint8_t> Camera() {
  const std::string raw =
      pyra_test::Read_File(PYRA_DATA_DIR "/camera_512x512_8bit.raw");
  return std::vector<uint8_t>(raw.begin(), raw.end());
}

// ------------------------------------------------------------ S+P steps

struct SP_Case {
  // low and high hold one value for each pair in x, so x is twice as long as either. low is the
  // mean of the pair rounded down: 0 and 255 give 127.
  std::vector<int> x, low, high;
};

class SPStepTest : public ::testing::TestWithParam<SP_Case> {};

TEST_P(SPStepTest, TransformsAndRecovers) {
  const SP_Case& c = GetParam();
  int n = static_cast<int>(c.low.size());
  std::vector<int> low(n), high(n), back(2 * n);
  SP_Transform(n, c.x.data(), low.data(), high.data());
  EXPECT_EQ(low, c.low);
  EXPECT_EQ(high, c.high);
  SP_Recover(n, low.data(), high.data(), back.data());
  EXPECT_EQ(back, c.x);
}

// high is the difference of a pair less a prediction from the neighbouring lows. In the first case
// 14 - 8 = 6 is left as 4, beside the drop of the lows from 11 to 6. In the last case both samples
// of each pair are equal, yet the step from 0 to 255 in the lows leaves 96 and 64.
INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, SPStepTest,
    ::testing::Values(
        SP_Case{{10, 12, 14, 8, 6, 6, 9, 3}, {11, 11, 6, 6}, {-2, 4, 0, 6}},
        SP_Case{{0, 255, 255, 0}, {127, 127}, {-255, 255}},
        SP_Case{{0, 0, 0, 0, 255, 255, 255, 255},
                {0, 0, 255, 255},
                {0, 96, 64, 0}}));

TEST(SPStep, RecoversAnySignedSamplesExactly) {
  std::mt19937 generator(7);
  // The range goes below zero and past 16 bits, so means of negative pairs and differences up to
  // 140000 are covered. The lengths take in the short 2 and the odd 3, 5 and 257.
  std::uniform_int_distribution<int> sample(-70000, 70000);
  for (int n : {2, 3, 5, 32, 257}) {
    std::vector<int> x(2 * n), low(n), high(n), back(2 * n);
    for (int& v : x) v = sample(generator);
    SP_Transform(n, x.data(), low.data(), high.data());
    SP_Recover(n, low.data(), high.data(), back.data());
    EXPECT_EQ(back, x) << "n = " << n;
  }
}

// ------------------------------------------------------ level counts

TEST(LevelCounts, TransformAndCoderRules) {
  struct Case {
    int n, transform_levels, coder_levels;
  };
  // The transform halves n while the result stays whole and at least 4: 192 stops at 6 after 5
  // levels, 72 at 9 after 3. The coder also wants an even lowest band, so 72 stops at 18 after 2
  // levels and 320 at 10 after 5.
  const Case cases[] = {{64, 4, 4},  {72, 3, 2},   {128, 5, 5},   {192, 5, 5},
                        {256, 6, 6}, {272, 4, 3},  {320, 6, 5},   {480, 5, 4},
                        {512, 7, 7}, {1008, 4, 3}, {8192, 11, 11}};
  for (const Case& c : cases) {
    EXPECT_EQ(Image_BW::max_levels(c.n), c.transform_levels) << c.n;
    EXPECT_EQ(Max_Levels(c.n), c.coder_levels) << c.n;
  }
}

// The result is the second argument plus the number of bits in the magnitude: 5 is 101 in binary,
// so -5 gives 3, and 1 on top of 8 gives 9. Zero has no bits and gives the second argument back.
TEST(MagnitudeClass, CountsSignificantBitsOfTheMagnitude) {
  EXPECT_EQ(Magn_Val(0, 5), 5);
  EXPECT_EQ(Magn_Val(3, 0), 2);
  EXPECT_EQ(Magn_Val(-5, 0), 3);
  EXPECT_EQ(Magn_Val(8, 0), 4);
  EXPECT_EQ(Magn_Val(-65535, 0), 16);
  EXPECT_EQ(Magn_Val(1, 8), 9);
}

// ------------------------------------------------------ storage

TEST(Storage, PadsEachDimension) {
  struct Case {
    Image_Coord d, padded;
  };
  // The padding step grows with the size: 100 goes to 104, a multiple of 8, but 257 goes to 272, a
  // multiple of 16, where 264 would do for 8.
  const Case cases[] = {{{64, 64}, {64, 64}},     {{100, 255}, {104, 256}},
                        {{256, 257}, {256, 272}}, {{512, 512}, {512, 512}},
                        {{303, 384}, {304, 384}}, {{16368, 64}, {16368, 64}}};
  for (const Case& c : cases) {
    Image_BW image;
    image.reset(c.d);
    EXPECT_EQ(image.dim, c.d);
    EXPECT_EQ(image.pyr_dim, c.padded) << c.d.x << " x " << c.d.y;
  }
}

TEST(Storage, ResetGivesZeroPyramidWithHeaderValues) {
  Image_BW image;
  image.reset({64, 64});
  EXPECT_EQ(image.levels, 4);
  EXPECT_EQ(image.bytes_per_sample, 1);

  image.row[10][10] = 99;
  image.reset({100, 255}, 2, 17, 1, 5);
  EXPECT_EQ(image.levels, 3);  // min(max_levels(104), max_levels(256))
  EXPECT_EQ(image.bytes_per_sample, 2);
  EXPECT_EQ(image.mean, 17);
  EXPECT_EQ(image.mean_shift, 1);
  EXPECT_EQ(image.smoothing, 5);
  for (int i = 0; i < image.pyr_dim.x; ++i)
    for (int j = 0; j < image.pyr_dim.y; ++j)
      ASSERT_EQ(image.row[i][j], 0) << i << ", " << j;
}

TEST(Storage, AssignKeepsStorageOnlyForTheSameSize) {
  Image_BW image;
  image.reset({64, 80});
  image.row[3][4] = 42;
  int* kept_row = image.row[3];
  image.assign_mem({64, 80}, 2);
  EXPECT_EQ(image.row[3], kept_row);
  EXPECT_EQ(image.row[3][4], 42);
  EXPECT_EQ(image.levels, 4);

  // The swapped size needs just as many samples, 5120, yet it counts as another size, and levels
  // falls to -1 because nothing has been loaded into it.
  image.assign_mem({80, 64}, 1);
  EXPECT_EQ(image.dim, (Image_Coord{80, 64}));
  EXPECT_EQ(image.levels, -1);
  image.free_mem();
  EXPECT_EQ(image.dim, (Image_Coord{0, 0}));
  EXPECT_EQ(image.bytes_per_sample, 0);
  EXPECT_EQ(image.levels, -1);
}

TEST(Storage, RefusesBadSizesAndByteCounts) {
  struct Case {
    Image_Coord d;
    int bytes;
    const char* message;
  };
  const Case cases[] = {
      {{64, 64}, 3, "Invalid number of < Image_BW > bytes"},
      {{63, 512}, 3, "Invalid number of < Image_BW > bytes"},  // bytes first
      {{63, 512}, 1, "< Image_BW > dimension is too small or negative"},
      {{512, -64}, 2, "< Image_BW > dimension is too small or negative"},
      // Larger sizes would wrap the padded size: refused, never wrapped.
      {{16369, 64}, 1, "< Image_BW > dimension is too large"},
      {{64, 16383}, 2, "< Image_BW > dimension is too large"},
  };
  // The load is handed a null pointer, so its checks have to come before it reads the first
  // sample.
  for (const Case& c : cases) {
    // The caller's values: refused as arguments, alike by the check, the
    // storage and a load.
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { Image_BW::check_size(c.d, c.bytes); },
             [&] { Image_BW().assign_mem(c.d, c.bytes); },
             [&] { Image_BW().load(c.d, nullptr, c.bytes); }}) {
      const pyra_test::Caught_Failure failure = Catch_Failure(call);
      EXPECT_EQ(failure.message, c.message);
      EXPECT_EQ(failure.kind, Fault::argument) << c.message;
    }
  }
}

// A coded stream's header fields: its size and mean shift refused as a
// fault of the stream, and the image left as it was.
TEST(Storage, RefusesHeaderFieldsAsStreamFaults) {
  struct Case {
    Image_Coord d;
    int shift;
    const char* message;
  };
  const Case cases[] = {
      {{63, 512}, 0, "< Image_BW > dimension is too small or negative"},
      {{16383, 64}, 0, "< Image_BW > dimension is too large"},
      {{64, 64}, 11, "invalid < Image_BW > mean shift"},
      {{64, 64}, -1, "invalid < Image_BW > mean shift"},
      {{16383, 64}, 11, "invalid < Image_BW > mean shift"},  // shift first
  };
  for (const Case& c : cases) {
    Image_BW image;
    image.reset({64, 80});
    const pyra_test::Caught_Failure failure =
        Catch_Failure([&] { image.reset(c.d, 1, 0, c.shift, 0); });
    EXPECT_EQ(failure.message, c.message);
    // The size messages are the same as for a caller's bad arguments, so only the kind tells a
    // damaged stream from a wrong call.
    EXPECT_EQ(failure.kind, Fault::stream) << c.message;
  }
  // The float image takes every shift of the 4-bit field.
  Float_Image_BW image;
  image.reset({64, 64}, 1, 0, 15, 0);
  EXPECT_EQ(image.mean_shift, 15);
}

// Storage that assign_mem allocated alone, without a load or a reset, is
// kept by either for the same size.
TEST(Storage, LoadKeepsTheStorageAssigned) {
  Image_BW image;
  image.assign_mem({64, 80}, 1);
  EXPECT_EQ(image.levels, -1);
  int* kept_row = image.row[3];
  Load(image, {64, 80}, 1, std::vector<int>(64 * 80, 9));
  EXPECT_EQ(image.row[3], kept_row);
  EXPECT_EQ(image.levels, 0);
  EXPECT_EQ(image.row[3][4], 9);
}

// ------------------------------------------------------ samples in and out

TEST(Samples, LoadsTwoByteSamplesInHostOrder) {
  Image_BW image;
  std::vector<int> samples(64 * 64, 7);
  // The two bytes of 258 differ, 1 and 2, so a swapped order would show as 513. The 65535 below
  // would turn into -1 if samples were read as signed.
  samples[0] = 258;
  samples[1] = 65535;
  Load(image, {64, 64}, 2, samples);
  EXPECT_EQ(image.levels, 0);
  EXPECT_EQ(image.bytes_per_sample, 2);
  EXPECT_EQ(image.row[0][0], 258);
  EXPECT_EQ(image.row[0][1], 65535);
  EXPECT_EQ(image.row[63][63], 7);
}

TEST(Samples, ExtendsBordersBySmoothingWithTruncation) {
  // Line i holds the value i: the new columns smooth along the lines.
  Image_BW image;
  std::vector<int> samples;
  for (int i = 0; i < 65; ++i)
    for (int j = 0; j < 65; ++j) samples.push_back(i);
  Load(image, {65, 65}, 1, samples);
  ASSERT_EQ(image.pyr_dim, (Image_Coord{72, 72}));
  EXPECT_EQ(image.row[0][65], 0);    // (0 + 1) / 2
  EXPECT_EQ(image.row[64][65], 63);  // (64 + 63) / 2
  EXPECT_EQ(image.row[30][65], 30);
  EXPECT_EQ(image.row[63][66], 62);  // (62 + 63 + 63) / 3
  EXPECT_EQ(image.row[64][66], 63);
  // New lines smooth the line above along the pixels.
  EXPECT_EQ(image.row[65][0], 64);
  EXPECT_EQ(image.row[65][64], (64 + 64 + 63) / 3);
  EXPECT_EQ(image.row[65][71], (image.row[64][71] + image.row[64][70]) / 2);
  EXPECT_EQ(image.row[71][10], 64);
}

TEST(Samples, StoresWithClipping) {
  struct Case {
    int bytes, stored, in_range;
  };
  const Case cases[] = {
      {1, 300, 255},
      {1, -4, 0},
      {2, 300, 300},
      {2, -4, 0},
      // Above the 16-bit range: clipped, never wrapped to the low 16 bits.
      {2, 70000, 65535},
      {2, 65536, 65535},
  };
  for (const Case& c : cases) {
    Image_BW image;
    const std::vector<int> original(64 * 64, c.in_range);
    Load(image, {64, 64}, c.bytes, original);
    EXPECT_EQ(Stored(image), original);
    // Only this sample leaves the range, and its clipped value equals the fill, so the whole
    // output must match the original again. A wrapped 70000 would come out as 4464.
    image.row[5][9] = c.stored;
    const std::vector<int> stored = Stored(image);
    EXPECT_EQ(stored, original) << c.stored;
    EXPECT_EQ(stored[5 * 64 + 9], c.in_range) << c.stored;
  }
}

TEST(Samples, StateChecksOfEveryOperation) {
  struct Case {
    std::function<void(Image_BW&)> call;
    int levels;
    const char* message;
  };
  const Case cases[] = {
      {[](Image_BW& i) {
         std::vector<uint8_t> samples(64 * 64);
         i.store(samples.data());
       },
       4, "cannot write < Image_BW >"},
      {[](Image_BW& i) { i.transform(0); }, 4, "cannot transform < Image_BW >"},
      {[](Image_BW& i) { i.recover(); }, 0, "cannot recover < Image_BW >"},
      {[](Image_BW& i) { i.transform(8); }, 0,
       "invalid < Image_BW > smoothing factor"},
      {[](Image_BW& i) { i.transform(-1); }, 0,
       "invalid < Image_BW > smoothing factor"},
  };
  for (const Case& c : cases) {
    Image_BW image;
    image.reset({64, 64});
    // Overrides the 4 levels that reset gives. With 0 the image passes for loaded pixels, so
    // transform gets as far as checking the smoothing factor, which may run from 0 to 7.
    image.levels = c.levels;
    const pyra_test::Caught_Failure failure =
        Catch_Failure([&] { c.call(image); });
    EXPECT_EQ(failure.message, c.message);
    EXPECT_EQ(failure.kind, Fault::argument) << c.message;
  }
}

// ------------------------------------------------------ transform

void Expect_Exact_Round_Trip(Image_BW& image) {
  // The copy takes in the whole padded plane, so the added border samples must come back exactly
  // too, not just those that store hands out.
  std::vector<std::vector<int>> before;
  for (int i = 0; i < image.pyr_dim.x; ++i)
    before.emplace_back(image.row[i], image.row[i] + image.pyr_dim.y);
  image.transform(0);
  // Without this a transform that did nothing would pass the comparison below.
  ASSERT_GT(image.levels, 0);
  image.recover();
  EXPECT_EQ(image.levels, 0);
  for (int i = 0; i < image.pyr_dim.x; ++i)
    ASSERT_EQ(std::vector<int>(image.row[i], image.row[i] + image.pyr_dim.y),
              before[i])
        << "line " << i;
}

TEST(Transform, RecoverUndoesTransformExactly) {
  struct Case {
    Image_Coord d;
    int bytes, top;
  };
  const Case cases[] = {{{100, 255}, 1, 255},
                        {{256, 257}, 2, 65535},
                        {{64, 64}, 2, 65535},
                        {{121, 200}, 1, 1}};
  for (const Case& c : cases) {
    Image_BW image;
    Load(image, c.d, c.bytes, Noise(c.d.x * c.d.y, c.top, c.d.y));
    Expect_Exact_Round_Trip(image);
  }
  Image_BW camera;
  const std::vector<uint8_t> samples = Camera();
  ASSERT_EQ(samples.size(), 512u * 512u);
  camera.load({512, 512}, samples.data(), 1);
  Expect_Exact_Round_Trip(camera);
}

TEST(Transform, FiveHundredTwelveSquareHasSevenLevels) {
  Image_BW image;
  Load(image, {512, 512}, 1, Noise(512 * 512, 255, 3));
  image.transform(0);
  EXPECT_EQ(image.levels, 7);
  EXPECT_EQ(image.pyr_dim.x >> image.levels, 4);
}

TEST(Transform, RemovesTheLowestBandMean) {
  struct Case {
    int bytes, value, mean, mean_shift;
  };
  // The mean is divided by 4 until it is at most 1000, and mean_shift counts the divisions. 65535
  // goes through 16383.75, 4095.9 and 1023.98 to 255.996, which rounds to 256 after 4 steps.
  const Case cases[] = {{1, 200, 200, 0},
                        {2, 1000, 1000, 0},   // exactly 1000: kept
                        {2, 1001, 250, 1},    // 250.25
                        {2, 40000, 625, 3},   // 10000, 2500, 625
                        {2, 65535, 256, 4}};  // 255.99...
  for (const Case& c : cases) {
    Image_BW image;
    Load(image, {64, 64}, c.bytes, std::vector<int>(64 * 64, c.value));
    image.transform(0);
    EXPECT_EQ(image.mean, c.mean) << c.value;
    EXPECT_EQ(image.mean_shift, c.mean_shift) << c.value;
    // What is removed is the mean shifted back, so the plane is zero only where that is exact: 625
    // << 6 is 40000, but 250 << 2 is 1000 and leaves 1 of the 1001.
    if (c.value != c.mean << (2 * c.mean_shift)) continue;
    for (int i = 0; i < 64; ++i)
      for (int j = 0; j < 64; ++j) ASSERT_EQ(image.row[i][j], 0) << c.value;
  }
}

TEST(Transform, MeanRoundsHalvesUpward) {
  // Left half 200, right half 201: the 4 x 4 lowest band averages 200.5.
  std::vector<int> samples;
  // The edge at pixel 32 falls between two pairs on all four levels, so no low value mixes the
  // halves. Columns 0 and 1 of the lowest band hold 200, columns 2 and 3 hold 201, and taking off
  // 201 leaves -1 and 0.
  for (int i = 0; i < 64; ++i)
    for (int j = 0; j < 64; ++j) samples.push_back(j < 32 ? 200 : 201);
  Image_BW image;
  Load(image, {64, 64}, 1, samples);
  image.transform(0);
  EXPECT_EQ(image.mean, 201);
  EXPECT_EQ(image.mean_shift, 0);
  EXPECT_EQ(image.row[0][0], -1);
  EXPECT_EQ(image.row[0][3], 0);
}

TEST(Transform, SmoothingIsOnlyKept) {
  std::vector<int> samples = Noise(128 * 96, 255, 11);
  Image_BW plain, smoothed;
  Load(plain, {128, 96}, 1, samples);
  Load(smoothed, {128, 96}, 1, samples);
  plain.transform(0);
  // The integer pyramid records the factor but applies no weights, so even the largest one
  // accepted, 7, must give the same coefficients as 0.
  smoothed.transform(7);
  EXPECT_EQ(smoothed.smoothing, 7);
  for (int i = 0; i < plain.pyr_dim.x; ++i)
    for (int j = 0; j < plain.pyr_dim.y; ++j)
      ASSERT_EQ(plain.row[i][j], smoothed.row[i][j]);
}

TEST(Transform, TellsItsObserverOfBothStagesAndPrintsNothing) {
  const std::vector<int> samples = Noise(64 * 64, 255, 5);
  auto run = [&](pyra::Progress* progress) {
    return Capture_Output([&] {
      Image_BW image;
      image.progress = progress;
      Load(image, {64, 64}, 1, samples);
      image.transform(0);
      image.recover();
    });
  };
  pyra_test::Recording_Progress progress;
  // The casts give both list elements one type, which the range-for needs to deduce its list. Only
  // the second run has an observer, so the events checked after the loop come from a single
  // transform and recover.
  for (pyra::Progress* observer : {static_cast<pyra::Progress*>(nullptr),
                                   static_cast<pyra::Progress*>(&progress)}) {
    const Printed printed = run(observer);
    EXPECT_EQ(printed.out, "") << (observer ? "observed" : "unobserved");
    EXPECT_EQ(printed.err, "") << (observer ? "observed" : "unobserved");
  }
  EXPECT_EQ(progress.events, "+transform -transform +inverse -inverse");
}

}  // namespace
