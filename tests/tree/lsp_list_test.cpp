#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tree/lists.h"

using pyra::Cell_Place;
using pyra::LSP_List;

namespace {

constexpr uint32_t CHUNK = LSP_List::CHUNK;

TEST(CellPlaceTest, KeepsPlaneLineAndPixelApartAtTheirExtremes) {
  const struct {
    int plane, line, pixel;
  } cases[] = {{0, 0, 0},        {2, 0, 0},         {0, 32767, 0},
               {0, 0, 32767},    {3, 32767, 32767}, {1, 8191, 8192},
               {2, 16383, 12345}};
  for (const auto& c : cases) {
    const uint32_t place = Cell_Place::Of(c.plane, c.line, c.pixel);
    EXPECT_EQ(Cell_Place::Plane(place), c.plane) << c.line << "," << c.pixel;
    EXPECT_EQ(Cell_Place::Line(place), c.line) << c.plane << "," << c.pixel;
    EXPECT_EQ(Cell_Place::Pixel(place), c.pixel) << c.plane << "," << c.line;
  }
}

// Three planes of 2 lines of 8192 cells, and a place of its own for every
// entry a test inserts.
class LspListTest : public ::testing::Test {
 protected:
  static constexpr int PIXELS = 8192;
  std::vector<float> cells = std::vector<float>(3 * 2 * PIXELS);
  float* Cell_Of(uint32_t place) {
    const int line = 2 * Cell_Place::Plane(place) + Cell_Place::Line(place);
    return &cells[line * PIXELS + Cell_Place::Pixel(place)];
  }
  static uint32_t Place(uint32_t n) {
    return Cell_Place::Of(n % 3, n / 3 % 2, n / 6);
  }
};

// A reader gives the entries' cells in insertion order across chunks; a
// list started again is empty, and memory follows its length.
TEST_F(LspListTest, ReadsInInsertionOrderAcrossChunks) {
  LSP_List list;
  for (uint32_t count : {0u, 1u, CHUNK - 1, CHUNK, CHUNK + 1, 2 * CHUNK + 17}) {
    list.start();
    for (uint32_t n = 0; n < count; ++n) list.insert(Place(n));
    ASSERT_EQ(list.size(), count);
    EXPECT_EQ(list.capacity(), (count + CHUNK - 1) / CHUNK * CHUNK);
    auto reader = list.reader([this](uint32_t p) { return Cell_Of(p); });
    for (uint32_t n = 0; n < count; ++n)
      ASSERT_EQ(reader.next(), Cell_Of(Place(n))) << n << " of " << count;
    EXPECT_EQ(reader.count(), count);
  }
  list.release();
  EXPECT_EQ(list.size(), 0u);
  EXPECT_EQ(list.capacity(), 0u);
}

}  // namespace
