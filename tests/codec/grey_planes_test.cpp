// The greyscale codec's 16-bit planes: the forward pyramid's bound that lets
// an encoder use one, the same stream from a 16-bit plane as from a 32-bit
// one, and a decoder whose plane widens exactly where a value does not fit
// 16 bits, rebuilding what a 32-bit plane rebuilds.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "codec/grey_coder.h"
#include "codec/greyscale_preparation.h"
#include "codec/run_driver.h"
#include "transform/sp_transform.h"

using namespace pyra;

namespace {

using pyra::grey::Decoder_Run;
using pyra::grey::Encoder_Run;
using pyra::grey::Narrow_Encoder_Run;
using pyra::grey::Narrow_Piped_Encoder_Run;
using pyra::grey::NO_BYTE_BUDGET;
using pyra::grey::Piped_Encoder_Run;
using Bytes = std::vector<uint8_t>;

// Samples of an image, 1 or 2 bytes each (as the encoder takes them).
struct Picture {
  Image_Coord size;
  int bytes;
  std::vector<uint16_t> values;

  const void* data(std::vector<uint8_t>& narrow) const {
    if (bytes == 2) return values.data();
    narrow.assign(values.begin(), values.end());
    return narrow.data();
  }
};

Picture Make_Picture(Image_Coord size, int bytes,
                     const std::function<int(int, int)>& value) {
  Picture picture{size, bytes, {}};
  for (int i = 0; i < size.x; ++i)
    for (int j = 0; j < size.y; ++j)
      picture.values.push_back(static_cast<uint16_t>(value(i, j)));
  return picture;
}

// The bundled 512 x 512 photograph, its samples scaled to `top`.
Picture Photograph(int top) {
  std::ifstream file(PYRA_DATA_DIR "/camera_512x512_8bit.raw",
                     std::ios::binary);
  const std::vector<char> raw((std::istreambuf_iterator<char>(file)),
                              std::istreambuf_iterator<char>());
  EXPECT_EQ(raw.size(), 512u * 512u);
  return Make_Picture({512, 512}, top > 255 ? 2 : 1, [&](int i, int j) {
    const int v = static_cast<uint8_t>(raw.at(i * 512 + j));
    return (v * top + (i * 7 + j * 3) % 255) / 255;  // every low bit moves
  });
}

// A stream coded by a run of the given plane, lossless or at a budget.
template <class Run>
Bytes Encode(const Picture& picture, float rate, int threads) {
  Run run;
  run.threads = threads;
  run.dimension = picture.size;
  run.rate_mult = Rate_Mult(picture.size);
  run.byte_budget = grey::Budget_Of_Rate(rate, picture.size).bytes;
  std::vector<uint8_t> narrow;
  const bool is_narrow = std::is_same_v<typename Run::Coefficient, int16_t>;
  run.image.load(picture.size, picture.data(narrow), picture.bytes,
                 is_narrow ? Plane_Width::narrow : Plane_Width::wide);
  Transform_And_Find_Maxima(run, 0);
  Memory_Sink sink;
  if constexpr (std::decay_t<decltype(run.way)>::piped) {
    arith::Encoder& stream = run.way.stream;
    stream.open(sink);
    const arith::Step_Coder coder{stream, run.byte_budget, nullptr,
                                  run.rate_mult};
    arith::Code_Piped(run.way, coder, [&] {
      run.Code_Header();
      run.Process_Image();
    });
    stream.close();
  } else {
    Encode_Stream(run, sink);
  }
  return sink.take();
}

// The decoder's plane after decoding `bytes` up to `budget` bytes and
// rebuilding, starting in a plane of `width`: every value as int, and
// whether the plane is narrow at the end.
struct Rebuilt {
  std::vector<int> values;
  bool narrow;
};

Rebuilt Decode(const Bytes& bytes, int budget, Plane_Width width, int threads) {
  Memory_Source source(bytes.data(), bytes.size());
  Decoder_Run run;
  Decode_Options options;
  options.threads = threads;
  options.data_end = Data_End::report;
  Start_Decoding(run, source, options);
  run.byte_budget = budget;
  Decode_Stream(
      run, Data_End::report,
      [&](Image_BW& image) {
        image.reset(run.dimension, run.bytes_per_sample, run.mean,
                    run.mean_shift, run.smoothing, width);
      },
      [] {});
  Rebuilt rebuilt{{}, run.image.narrow()};
  const Image_Coord size = run.image.pyr_dim;
  for (int i = 0; i < size.x; ++i)
    for (int j = 0; j < size.y; ++j)
      rebuilt.values.push_back(rebuilt.narrow ? run.image.narrow_row[i][j]
                                              : run.image.row[i][j]);
  return rebuilt;
}

// Expects the widening decoder to rebuild what a wide plane rebuilds, on
// one and on two threads; returns whether the plane stayed narrow.
bool Expect_Same_As_Wide(const Bytes& bytes, int budget) {
  const Rebuilt wide = Decode(bytes, budget, Plane_Width::wide, 1);
  EXPECT_FALSE(wide.narrow);
  bool stayed_narrow = true;
  for (int threads : {1, 2}) {
    const Rebuilt rebuilt = Decode(bytes, budget, Plane_Width::narrow, threads);
    EXPECT_TRUE(rebuilt.values == wide.values)
        << "budget " << budget << ", " << threads << " threads";
    stayed_narrow = stayed_narrow && rebuilt.narrow;
  }
  return stayed_narrow;
}

// ------------------------------------------------------------ the bound

// The lemma the narrow plane rests on (grey_image.cpp): a step on values
// within a range of width R gives lows within the range and highs within
// floor((22 R + 11) / 16), a bound that is reached. Every input of 8
// samples (two highs at the ends, two between) in [0, R] for small R.
TEST(NarrowPlaneBound, StepHighsStayWithinTheBoundAndReachIt) {
  for (int range = 1; range <= 5; ++range) {
    const int bound = (22 * range + 11) / 16;
    int largest = 0;
    int x[8], low[4], high[4];
    const int combinations = [&] {
      int n = 1;
      for (int k = 0; k < 8; ++k) n *= range + 1;
      return n;
    }();
    for (int code = 0; code < combinations; ++code) {
      for (int k = 0, rest = code; k < 8; ++k, rest /= range + 1)
        x[k] = rest % (range + 1);
      SP_Transform(4, x, low, high);
      for (int k = 0; k < 4; ++k) {
        ASSERT_GE(low[k], 0);
        ASSERT_LE(low[k], range);
        ASSERT_LE(std::abs(high[k]), bound) << "range " << range;
        largest = std::max(largest, std::abs(high[k]));
      }
    }
    EXPECT_EQ(largest, bound) << "range " << range;
  }
}

TEST(NarrowPlaneBound, EncoderChoosesTheNarrowPlaneUpToTheLimit) {
  const auto flat = [](int top) {
    return Make_Picture({64, 64}, 2, [top](int i, int) { return i ? 0 : top; });
  };
  std::vector<uint8_t> unused;
  for (int top : {255, 4095, NARROW_SAMPLE_LIMIT}) {
    const Picture picture = flat(top);
    EXPECT_TRUE(Narrow_Plane_Fits(picture.size, picture.data(unused), 2));
  }
  const Picture over = flat(NARROW_SAMPLE_LIMIT + 1);
  EXPECT_FALSE(Narrow_Plane_Fits(over.size, over.data(unused), 2));
  const Picture bytes = Make_Picture({64, 64}, 1, [](int, int) { return 255; });
  EXPECT_TRUE(Narrow_Plane_Fits(bytes.size, bytes.data(unused), 1));
}

// ------------------------------------------------------------ encoding

// Inputs that push the pyramid's values to the bound: extremes alternating
// on every sample, along lines or in blocks, at the largest sample the
// narrow plane takes; and small sizes that leave partial strips and padding.
struct Awkward {
  const char* name;
  Image_Coord size;
  int top;
  std::function<int(int, int)> value;
};

TEST(NarrowPlaneEncoding, GivesTheStreamOfTheWidePlane) {
  const int M = NARROW_SAMPLE_LIMIT;
  const Awkward cases[] = {
      {"checkerboard at the limit",
       {128, 128},
       M,
       [M](int i, int j) { return (i + j) % 2 ? M : 0; }},
      {"checkerboard, odd size",
       {131, 157},
       M,
       [M](int i, int j) { return (i + j) % 2 ? 0 : M; }},
      {"stripes of two",
       {144, 130},
       M,
       [M](int i, int j) { return (i / 2 + j) % 2 ? M : 0; }},
      {"blocks of two and noise",
       {129, 171},
       M,
       [M](int i, int j) {
         return (i / 2 + j / 2) % 2 ? M - (i * j) % 5 : (i + 3 * j) % 7;
       }},
      {"8-bit checkerboard",
       {121, 128},
       255,
       [](int i, int j) { return (i + j) % 2 ? 255 : 0; }},
      {"12-bit ramp and checkerboard",
       {200, 139},
       4095,
       [](int i, int j) { return (i + j) % 2 ? 4095 : (i * 41 + j) % 4096; }},
  };
  for (const Awkward& c : cases) {
    const Picture picture = Make_Picture(c.size, c.top > 255 ? 2 : 1, c.value);
    for (float rate : {0.0f, 1.0f}) {
      SCOPED_TRACE(std::string(c.name) + " at rate " + std::to_string(rate));
      const Bytes wide = Encode<Encoder_Run>(picture, rate, 1);
      EXPECT_EQ(Encode<Narrow_Encoder_Run>(picture, rate, 1), wide);
      EXPECT_EQ(Encode<Narrow_Piped_Encoder_Run>(picture, rate, 2), wide);
      EXPECT_EQ(Encode<Piped_Encoder_Run>(picture, rate, 2), wide);
    }
  }
}

// ------------------------------------------------------------ decoding

TEST(NarrowPlaneDecoding, PhotographsRebuildAsInTheWidePlaneAtEveryRate) {
  for (int top : {255, 4095}) {
    const Picture picture = Photograph(top);
    const Bytes lossless = Encode<Narrow_Encoder_Run>(picture, 0, 1);
    const int bytes = static_cast<int>(lossless.size());
    for (int budget : {40, bytes / 64, bytes / 8, bytes / 2, NO_BYTE_BUDGET}) {
      SCOPED_TRACE("top " + std::to_string(top));
      EXPECT_TRUE(Expect_Same_As_Wide(lossless, budget));
    }
  }
}

TEST(NarrowPlaneDecoding, CutsOfExtremeImagesRebuildAsInTheWidePlane) {
  const int M = NARROW_SAMPLE_LIMIT;
  const Picture picture = Make_Picture(
      {128, 128}, 2, [M](int i, int j) { return (i / 2 + j) % 2 ? M : 0; });
  const Bytes lossless = Encode<Narrow_Encoder_Run>(picture, 0, 1);
  const int bytes = static_cast<int>(lossless.size());
  for (int budget : {30, 100, bytes / 16, bytes / 3, NO_BYTE_BUDGET})
    Expect_Same_As_Wide(lossless, budget);
}

// A pyramid made by hand and coded as an encoder codes it: no image gives
// it, a stream can.
Bytes Coded_Pyramid(const std::function<void(int**, Image_Coord)>& fill) {
  Encoder_Run run;
  const Image_Coord size = {256, 256};
  run.image.reset(size);
  fill(run.image.row, run.image.pyr_dim);
  run.dimension = size;
  run.bytes_per_sample = 2;
  run.pyramid_dim = run.image.pyr_dim;
  run.pyramid_levels = Tree_Levels(run.pyramid_dim);
  run.rate_mult = Rate_Mult(size);
  run.threshold_bits = run.Calc_Max_Image();
  Memory_Sink sink;
  Encode_Stream(run, sink);
  return sink.take();
}

TEST(NarrowPlaneDecoding, WidensWhereAValueDoesNotFitAndRebuildsTheSame) {
  struct Case {
    const char* name;
    std::function<void(int**, Image_Coord)> fill;
  };
  const Case cases[] = {
      // Every coefficient fits, the inverse's sums do not (some strips of
      // the first pass fit, the others widen the plane).
      {"in the inverse",
       [](int** row, Image_Coord size) {
         for (int i = 0; i < 8; ++i)
           for (int j = 0; j < 8; ++j) row[i][j] = 30000 - 600 * j;
         for (int i = 0; i < size.x; i += 37)
           for (int j = 0; j < size.y; j += 29) row[i][j] = 32000;
       }},
      // A decoded coefficient does not fit.
      {"in the decoding",
       [](int** row, Image_Coord) {
         row[0][0] = 100;
         row[200][13] = -40000;
         row[5][130] = 70000;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes stream = Coded_Pyramid(c.fill);
    const int bytes = static_cast<int>(stream.size());
    EXPECT_FALSE(Expect_Same_As_Wide(stream, NO_BYTE_BUDGET));
    for (int budget : {20, bytes / 4, bytes / 2})
      Expect_Same_As_Wide(stream, budget);
  }
}

}  // namespace
