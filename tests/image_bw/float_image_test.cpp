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
#include "support/process.h"

using namespace pyra;

using pyra_test::Failure_Message;
using pyra_test::Read_File;
using pyra_test::Write_File;

namespace {

// GoogleTest builds a new fixture object for each test, so the member initialiser gives each one
// its own folder, and TearDown removes it once the body has run.
class FloatImageTest : public ::testing::Test {
 protected:
  std::string dir = pyra_test::Scratch_Dir();
  void TearDown() override {
    std::string cleanup = "rm -rf '" + dir + "'";
    if (system(cleanup.c_str()) != 0) return;  // left behind: harmless
  }
  std::string Path(const char* name) const { return dir + "/" + name; }

  // A raw file of random samples below `top` (1 or 2 bytes each).
  std::string Random_File(Image_Coord d, int bytes, int top, unsigned seed) {
    // The caller fixes the seed, and mt19937 yields the same sequence on any conforming library,
    // so a failing case can be repeated with the same samples.
    std::mt19937 random(seed);
    std::string raw;
    for (int n = 0; n < d.x * d.y; ++n) {
      // The modulus is top + 1, so top itself can occur: 255 gives 0 to 255.
      int v = static_cast<int>(random() % (top + 1));
      // Two-byte samples go high byte first, the order write_pic uses as well: 300 becomes 01 2C.
      if (bytes == 2) raw += static_cast<char>(v >> 8);
      raw += static_cast<char>(v & 255);
    }
    std::string path = Path("random.raw");
    Write_File(path, raw);
    return path;
  }
};

// Weight of the low-band outputs of a level, as the coded files define it.
double Weight(int smoothing, int level) {
  // Smoothing 0 gives exactly 1 at any level. Smoothing 3 gives 1 + 2.4 / 2 = 2.2 at level 0, 1.8
  // at level 1 and 1.4 at level 2. The sum is done in double and narrowed to float last, so the
  // order of the casts fixes the final bits.
  return static_cast<float>(1 + static_cast<double>(0.8f) * smoothing /
                                    (level * level + 2));
}

TEST(FloatImageLevels, KeepEightSamplesInTheLowestBand) {
  // A level is allowed while the halved side stays whole and has at least 8 samples: 64 / 8 = 8
  // gives 3, and 208 / 16 = 13 gives 4, since a fifth halving would leave 6.5.
  const int cases[][2] = {{64, 3},  {128, 4}, {256, 5},
                          {512, 6}, {208, 4}, {72, 3}};
  for (auto [n, levels] : cases)
    EXPECT_EQ(Float_Image_BW::max_levels(n), levels) << n;
  // The integer image allows one level more where the size decides.
  EXPECT_EQ(Image_BW::max_levels(64), 4);

  // After reset the image counts as transformed to its full depth, here 3. Tests that use it as
  // plain samples must set levels to 0 themselves.
  Float_Image_BW image;
  image.reset({64, 64});
  EXPECT_EQ(image.levels, 3);
}

TEST_F(FloatImageTest, OutputRoundsWithPoint499AndClips) {
  struct Case {
    int bytes;
    float value;
    std::string written;
  };
  // Adding 0.499 and truncating takes 254.5 to 254.999, so 254, but 0.51 to 1.009, so 1. Results
  // outside the sample range are clipped: 70000 becomes 65535. The zero byte is given as a braced
  // character because the literal "\0" would make an empty string.
  const Case cases[] = {{1, 254.5f, "\xFE"},     {1, 254.75f, "\xFF"},
                        {1, 255.6f, "\xFF"},     {1, -3.2f, {'\0'}},
                        {1, 0.51f, {'\1'}},      {2, 300.4f, "\x01\x2C"},
                        {2, 70000.f, "\xFF\xFF"}};
  for (const Case& c : cases) {
    Float_Image_BW image;
    image.reset({64, 64}, c.bytes, 0, 0, 0);
    // write_pic and compare refuse an image whose levels are not 0.
    image.levels = 0;
    image.row[0][0] = c.value;
    std::string path = Path("out.raw");
    image.write_pic(path.c_str());
    EXPECT_EQ(Read_File(path).substr(0, c.bytes), c.written) << c.value;
    // compare sees the same value: no error against the file just written.
    EXPECT_EQ(image.compare(path.c_str()), 0.0f) << c.value;
  }
}

TEST_F(FloatImageTest, CompareClipsOneByteSamplesBeforeSubtracting) {
  Float_Image_BW image;
  image.reset({64, 64});
  image.levels = 0;
  image.row[0][0] = 300.f;  // against 255: clipped, no error
  image.row[0][1] = 10.6f;  // rounds to 11, against 0
  std::string file(64 * 64, '\0');
  file[0] = '\xFF';
  Write_File(Path("f.raw"), file);
  // The result is a mean square error over 64 * 64 = 4096 samples. The second sample adds 11
  // squared, 121; without the clip the first would add 45 squared as well.
  EXPECT_FLOAT_EQ(image.compare(Path("f.raw").c_str()), 121.f / 4096);
}

TEST_F(FloatImageTest, ExtendsBordersWithFloatingPointMeans) {
  // 64 lines of 65 pixels pad to 72 pixels; the added column of line 0 is
  // the mean of lines 0 and 1, not truncated.
  std::string raw(64 * 65, '\0');
  raw[64] = 1;       // line 0, pixel 64
  raw[65 + 64] = 2;  // line 1, pixel 64
  Write_File(Path("small.raw"), raw);
  Float_Image_BW image;
  image.read_pic({64, 65}, Path("small.raw").c_str(), 1);
  // 72 is the first multiple of 8 that holds 65 pixels, so three levels can halve it.
  EXPECT_EQ(image.pyr_dim.y, 72);
  EXPECT_EQ(image.row[0][65], 1.5f);
  EXPECT_EQ(image.row[1][65], 1.0f);  // (1 + 2 + 0) / 3
}

TEST_F(FloatImageTest, SmoothingZeroIsThePlainPyramidLessTheMean) {
  std::string path = Random_File({80, 96}, 1, 255, 5);
  // Two copies are read because both transforms work in place: one goes through transform, the
  // other straight through Forward_Pyramid.
  Float_Image_BW image, plain;
  image.read_pic({80, 96}, path.c_str(), 1);
  plain.read_pic({80, 96}, path.c_str(), 1);
  image.transform(0);
  ASSERT_EQ(image.levels, 3);  // 80 allows 3
  Wavelet_Work work(plain.pyr_dim);
  Forward_Pyramid(plain.row, plain.pyr_dim, 3, work);
  // The header keeps the mean divided by 4 to the power mean_shift. Shifting left by twice
  // mean_shift restores the amount taken from the samples.
  float removed = static_cast<float>(image.mean << (2 * image.mean_shift));
  for (int i = 0; i < 80; ++i)
    for (int j = 0; j < 96; ++j) {
      float expected = plain.row[i][j];
      // Three halvings of 80 by 96 leave a lowest band of 10 by 12 in the top left corner, and the
      // mean is subtracted there alone. With smoothing 0 the weights are 1, so the floats must
      // match exactly.
      if (i < 10 && j < 12) expected -= removed;
      ASSERT_EQ(image.row[i][j], expected) << i << "," << j;
    }
}

TEST_F(FloatImageTest, WeightsMultiplyTheLowestBandLevelByLevel) {
  // A constant 100: one level multiplies the lowest band by 2.00001 times
  // the square of that level's weight; the mean goes to the header.
  for (int smoothing : {0, 3, 7}) {
    Write_File(Path("flat.raw"), std::string(64 * 64, 100));
    Float_Image_BW image;
    image.read_pic({64, 64}, Path("flat.raw").c_str(), 1);
    image.transform(smoothing);
    double expected = 100;
    for (int level = 0; level < 3; ++level)
      expected *= 2.00001 * Weight(smoothing, level) * Weight(smoothing, level);
    // The mean is divided by 4 until it is at most 1000. With smoothing 0 it is about 800, so the
    // shift is 0. With smoothing 3 it is about 24589, which takes three divisions and gives about
    // 384.
    int shift = 0;
    while (expected / std::pow(4.0, shift) > 1000) ++shift;
    EXPECT_EQ(image.smoothing, smoothing);
    EXPECT_EQ(image.mean_shift, shift) << smoothing;
    // The stored mean is a whole number, so it may differ from the computed one by half a unit;
    // the tolerance adds a little for float error.
    EXPECT_NEAR(image.mean, expected / std::pow(4.0, shift), 0.51) << smoothing;
  }
}

TEST_F(FloatImageTest, RecoverUndoesTheWeightedTransform) {
  struct Case {
    Image_Coord d;
    int bytes, top, smoothing;
  };
  // The sizes include 100 by 130, neither of which divides by 8, and the last case pairs two-byte
  // samples with the largest smoothing factor, 7.
  const Case cases[] = {
      {{64, 64}, 1, 255, 0}, {{100, 130}, 1, 255, 3}, {{72, 64}, 2, 65535, 7}};
  for (const Case& c : cases) {
    std::string path = Random_File(c.d, c.bytes, c.top, c.d.y);
    Float_Image_BW image;
    image.read_pic(c.d, path.c_str(), c.bytes);
    image.transform(c.smoothing);
    EXPECT_GT(image.levels, 2);
    image.recover();
    EXPECT_EQ(image.levels, 0);
    // The recovered floats need not equal the inputs. compare rounds them first, so an error of 0
    // means that each one rounds back to its file sample.
    EXPECT_EQ(image.compare(path.c_str()), 0.0f) << c.smoothing;
  }
}

TEST_F(FloatImageTest, EmptyPyramidRecoversToTheMeanGrey) {
  // What a decoder rebuilds before any coefficient arrives.
  Write_File(Path("flat.raw"), std::string(96 * 64, 77));
  for (int smoothing : {0, 5}) {
    Float_Image_BW coded;
    coded.read_pic({96, 64}, Path("flat.raw").c_str(), 1);
    coded.transform(smoothing);
    Float_Image_BW image;
    // A flat image has no detail to code, so the three header values of the coded image are enough
    // to rebuild it: mean, mean_shift and smoothing.
    image.reset({96, 64}, 1, coded.mean, coded.mean_shift, smoothing);
    image.recover();
    // Staying within 0.5 allows for the rounding of the stored mean; the file written afterwards
    // must hold exactly 77 throughout.
    for (int i = 0; i < 96; ++i)
      for (int j = 0; j < 64; ++j) ASSERT_NEAR(image.row[i][j], 77, 0.5);
    image.write_pic(Path("out.raw").c_str());
    EXPECT_EQ(Read_File(Path("out.raw")), std::string(96 * 64, 77));
  }
}

TEST_F(FloatImageTest, StateAndParameterChecks) {
  struct Case {
    std::function<void(Float_Image_BW&)> call;
    // The state forced on the image before the call: transform, compare and write_pic need 0,
    // while recover needs a transformed image. Smoothing factors run from 0 to 7, so 8 and -1 lie
    // just outside.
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
      {[](Float_Image_BW& i) { i.compare("x"); }, 3,
       "cannot compare < Image_BW >"},
      {[](Float_Image_BW& i) { i.write_pic("x"); }, 3,
       "cannot write < Image_BW >"},
  };
  for (const Case& c : cases) {
    Float_Image_BW image;
    image.reset({64, 64});
    image.levels = c.levels;
    // For compare and write_pic the state message is expected, not one about the file x, so the
    // state has to be checked before the file is opened.
    EXPECT_EQ(Failure_Message([&] { c.call(image); }), c.message);
  }
}

}  // namespace
