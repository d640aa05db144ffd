// Where tiles' streams are cut into layers: at the same pass in every tile,
// merged when the table would grow too large, and shared out under a budget.
#include "container/layering.h"

#include <gtest/gtest.h>

#include "base/progress.h"

namespace pyra::container {
namespace {

// Two tiles whose passes end at the same marks, one of them richer, and a
// third that starts a plane lower.
std::vector<Tile_Passes> Three_Tiles() {
  auto passes = [](std::vector<std::pair<int, int>> points, uint32_t length) {
    Tile_Passes tile;
    tile.length = length;
    for (auto [plane, bytes] : points)
      tile.passes.push_back(
          {plane == 99 ? HEADER_MARK : Pass_Mark(plane, 0), bytes});
    return tile;
  };
  return {passes({{99, 8}, {5, 100}, {4, 300}, {3, 700}}, 1000),
          passes({{99, 8}, {5, 40}, {4, 90}, {3, 200}}, 260),
          passes({{99, 8}, {4, 50}, {3, 120}}, 150)};
}

TEST(Layering, LayersEndAtTheSamePassInEveryTile) {
  const Layer_Plan plan = Plan_Layers(Three_Tiles());
  ASSERT_EQ(plan.layers, 5);  // header, planes 5, 4, 3, and the rest
  // Cuts take 4 bytes past each pass's end; a tile with no pass at a mark
  // keeps its cut.
  const uint32_t expected[5][3] = {{12, 12, 12},
                                   {104, 44, 12},
                                   {304, 94, 54},
                                   {704, 204, 124},
                                   {1000, 260, 150}};
  for (int k = 0; k < 5; ++k)
    for (int t = 0; t < 3; ++t)
      EXPECT_EQ(plan.at(k, t), expected[k][t]) << k << t;
  uint64_t total = 0;
  for (uint32_t length : plan.segment_table()) total += length;
  EXPECT_EQ(total, 1000u + 260 + 150);
}

TEST(Layering, MergedLayersKeepTheHeadersAndTheEnds) {
  Layer_Plan plan = Plan_Layers(Three_Tiles());
  Limit_Layers(plan, 3);
  ASSERT_EQ(plan.layers, 3);
  EXPECT_EQ(plan.at(0, 0), 12u);
  EXPECT_EQ(plan.at(2, 0), 1000u);
  EXPECT_EQ(plan.at(2, 2), 150u);
  EXPECT_LT(plan.at(1, 0), 1000u);
  EXPECT_GT(plan.at(1, 0), 12u);
}

TEST(Layering, ABudgetKeepsWholeLayersThenTheSameShareOfEachSegment) {
  struct Case {
    uint64_t budget;
    int layers;
    uint32_t last[3];
  } cases[] = {
      {1410, 5, {1000, 260, 150}},  // everything fits
      {452, 3, {304, 94, 54}},      // exactly through plane 4
      {306, 3, {204, 69, 33}},      // half of plane 4's segments
      {5, 1, {12, 12, 12}},         // the headers stay whole
  };
  for (const Case& c : cases) {
    Layer_Plan plan = Plan_Layers(Three_Tiles());
    Fit_Budget(plan, c.budget);
    ASSERT_EQ(plan.layers, c.layers) << c.budget;
    for (int t = 0; t < 3; ++t)
      EXPECT_EQ(plan.at(plan.layers - 1, t), c.last[t])
          << c.budget << " tile " << t;
  }
}

}  // namespace
}  // namespace pyra::container
