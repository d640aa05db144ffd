// The colour image on several threads and with either kernels: the same
// colour statistics, pyramids and rebuilt pixels as one thread with the
// plain kernels, bit for bit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "image/colour_image.h"
#include "support/thread_settings.h"

using namespace pyra;

namespace {

using pyra_test::Run_Setting;

// Joins the rows of all three planes, padding included, into one block that can be compared at
// once. The rows are copied one by one through their pointers, without assuming that they lie next
// to each other in memory.
std::vector<char> Planes_Bytes(const Image_3C& image) {
  const size_t line = sizeof(float) * image.pyr_dim.y;
  std::vector<char> bytes(3 * line * image.pyr_dim.x);
  size_t at = 0;
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < image.pyr_dim.x; ++i, at += line)
      std::memcpy(&bytes[at], image.plane[k][i], line);
  return bytes;
}

struct Outcome {
  int matrix[3][3], mean[3];
  std::vector<char> pyramids;
  std::vector<uint8_t> rebuilt;
};

// Takes one image through the whole chain. The order matters: the pyramids are copied before
// recover, which works in the same planes, and reduce is set before recover uses it.
Outcome Transform_And_Recover(const std::vector<uint8_t>& rgb, Image_Coord size,
                              int reduce, const Run_Setting& setting) {
  Image_3C image;
  image.threads = setting.threads;
  image.vector = setting.vector;
  image.load(size, rgb.data());
  Outcome outcome;
  image.colour_transform(outcome.matrix);
  image.averages(outcome.mean);
  image.transform();
  outcome.pyramids = Planes_Bytes(image);
  image.reduce = reduce;
  image.recover();
  // Asked for only after recover, so that the buffer has the size of the reduced image.
  const Image_Coord stored = image.stored_size();
  outcome.rebuilt.resize(3 * static_cast<size_t>(stored.x) * stored.y);
  image.store(outcome.rebuilt.data());
  return outcome;
}

}  // namespace

TEST(ColourImageThreads, EverySettingGivesTheSameImage) {
  const Image_Coord size = {531, 347};
  const std::vector<uint8_t> rgb = pyra_test::Test_Picture(size, 1, 3, 11);
  for (int reduce : {0, 1}) {
    const Outcome reference =
        Transform_And_Recover(rgb, size, reduce, pyra_test::kReference);
    // Only the full-size image can equal the input; a reduced one has fewer pixels.
    if (reduce == 0) {
      EXPECT_TRUE(reference.rebuilt == rgb);
    }
    for (const Run_Setting& setting : pyra_test::Other_Settings()) {
      SCOPED_TRACE("reduce " + std::to_string(reduce) + ", " +
                   pyra_test::Describe(setting));
      const Outcome outcome = Transform_And_Recover(rgb, size, reduce, setting);
      EXPECT_EQ(0, std::memcmp(outcome.matrix, reference.matrix,
                               sizeof outcome.matrix));
      EXPECT_EQ(0,
                std::memcmp(outcome.mean, reference.mean, sizeof outcome.mean));
      // EXPECT_TRUE on the comparison keeps a failure from printing the vectors' contents.
      EXPECT_TRUE(outcome.pyramids == reference.pyramids);
      EXPECT_TRUE(outcome.rebuilt == reference.rebuilt);
    }
  }
}

// The 9/7 passes alone on a plane of their own, on a work of 3 threads.
TEST(ColourImageThreads, WaveletWorkOfSeveralThreadsGivesTheSamePyramid) {
  // Both sides can be halved the four times asked for below: 400 goes down to 25 and 272 to 17.
  const Image_Coord size = {400, 272};
  const std::vector<uint8_t> picture = pyra_test::Test_Picture(size, 1, 1, 12);
  std::vector<float> one(picture.begin(), picture.end()), three = one;
  std::vector<float*> rows_one(size.x), rows_three(size.x);
  for (int i = 0; i < size.x; ++i) {
    // The row pointers lead into the vectors' storage, so one and three must not be resized from
    // here on.
    rows_one[i] = &one[static_cast<size_t>(i) * size.y];
    rows_three[i] = &three[static_cast<size_t>(i) * size.y];
  }
  Wavelet_Work work_one(size), work_three(size, 3, pyra::Vector::plain);
  // Makes sure that the work really has 3 threads; with fewer, the comparison would prove little.
  EXPECT_EQ(work_three.threads(), 3);
  Forward_Pyramid(rows_one.data(), size, 4, work_one);
  Forward_Pyramid(rows_three.data(), size, 4, work_three);
  EXPECT_EQ(0, std::memcmp(one.data(), three.data(), one.size() * 4));
  // Both inverses start from pyramids just shown to be equal, so a difference after them comes
  // from the inverse pass.
  Inverse_Pyramid(rows_one.data(), size, 4, work_one);
  Inverse_Pyramid(rows_three.data(), size, 4, work_three);
  EXPECT_EQ(0, std::memcmp(one.data(), three.data(), one.size() * 4));
}
