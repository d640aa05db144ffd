// The greyscale pyramids on several threads and with either kernels: the
// same coefficients and the same rebuilt samples as one thread with the
// plain kernels, bit for bit, for sizes that are no multiple of a strip or
// of the thread count.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "image/grey_image.h"
#include "support/thread_settings.h"

using namespace pyra;

namespace {

using pyra_test::Run_Setting;

// Every sample of the plane as bytes, so that floats compare bit for bit.
template <typename Sample>
std::vector<char> Plane_Bytes(const Grey_Image<Sample>& image) {
  const size_t line = sizeof(Sample) * image.pyr_dim.y;
  std::vector<char> bytes(line * image.pyr_dim.x);
  for (int i = 0; i < image.pyr_dim.x; ++i)
    std::memcpy(&bytes[i * line], image.row[i], line);
  return bytes;
}

struct Outcome {
  std::vector<char> pyramid, rebuilt;
};

template <typename Sample>
Outcome Transform_And_Recover(const std::vector<uint8_t>& picture,
                              Image_Coord size, int bytes, int reduce,
                              const Run_Setting& setting) {
  Grey_Image<Sample> image;
  image.threads = setting.threads;
  image.vector = setting.vector;
  image.load(size, picture.data(), bytes);
  image.transform(5);
  Outcome outcome;
  outcome.pyramid = Plane_Bytes(image);
  image.reduce = reduce;
  image.recover();
  outcome.rebuilt = Plane_Bytes(image);
  return outcome;
}

template <typename Sample>
void Expect_Same_For_Every_Setting(const char* kind) {
  struct Case {
    Image_Coord size;
    int bytes, reduce;
  };
  const Case cases[] = {
      {{517, 333}, 1, 0}, {{333, 517}, 2, 0}, {{517, 333}, 2, 2}};
  for (const Case& c : cases) {
    const std::vector<uint8_t> picture =
        pyra_test::Test_Picture(c.size, c.bytes, 1, 9);
    const Outcome reference = Transform_And_Recover<Sample>(
        picture, c.size, c.bytes, c.reduce, pyra_test::kReference);
    for (const Run_Setting& setting : pyra_test::Other_Settings()) {
      SCOPED_TRACE(std::string(kind) + " " + std::to_string(c.size.x) + "x" +
                   std::to_string(c.size.y) + ", reduce " +
                   std::to_string(c.reduce) + ", " +
                   pyra_test::Describe(setting));
      const Outcome outcome = Transform_And_Recover<Sample>(
          picture, c.size, c.bytes, c.reduce, setting);
      EXPECT_TRUE(outcome.pyramid == reference.pyramid);
      EXPECT_TRUE(outcome.rebuilt == reference.rebuilt);
    }
  }
}

}  // namespace

TEST(GreyImageThreads, IntegerPyramidIsTheSameForEverySetting) {
  Expect_Same_For_Every_Setting<int>("S+P");
}

TEST(GreyImageThreads, FloatPyramidIsTheSameForEverySetting) {
  Expect_Same_For_Every_Setting<float>("9/7");
}

// Store hands out the same samples from any number of threads.
TEST(GreyImageThreads, LoadAndStoreKeepEverySample) {
  for (int bytes : {1, 2}) {
    const Image_Coord size = {611, 401};
    const std::vector<uint8_t> picture =
        pyra_test::Test_Picture(size, bytes, 1, 10);
    for (int threads : {1, 2, 7}) {
      Image_BW image;
      image.threads = threads;
      image.load(size, picture.data(), bytes);
      std::vector<uint8_t> stored(picture.size());
      image.store(stored.data());
      EXPECT_TRUE(stored == picture) << bytes << " bytes, " << threads;
    }
  }
}
