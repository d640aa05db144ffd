#include "container/layering.h"

#include <algorithm>
#include <functional>

namespace pyra::container {

namespace {

// Bytes past a pass's end that its layer takes along: the decoder's count
// at the same decision may run a little ahead of the encoder's.
constexpr uint32_t PASS_SLACK = 4;

std::vector<int> Marks_Of(const std::vector<Tile_Passes>& tiles) {
  std::vector<int> marks;
  for (const Tile_Passes& tile : tiles)
    for (const Pass_Point& pass : tile.passes) marks.push_back(pass.mark);
  std::sort(marks.begin(), marks.end(), std::greater<int>());
  marks.erase(std::unique(marks.begin(), marks.end()), marks.end());
  return marks;
}

// The tile's stream up to the end of the last pass at or before `mark`.
uint32_t Cut_At(const Tile_Passes& tile, int mark) {
  uint32_t cut = 0;
  for (const Pass_Point& pass : tile.passes)
    if (pass.mark >= mark)
      cut = std::max(cut,
                     std::min(tile.length,
                              static_cast<uint32_t>(pass.bytes) + PASS_SLACK));
  return cut;
}

}  // namespace

uint64_t Layer_Plan::bytes_through(int layer) const {
  uint64_t bytes = 0;
  for (int t = 0; t < tiles; ++t) bytes += at(layer, t);
  return bytes;
}

std::vector<uint32_t> Layer_Plan::segment_table() const {
  std::vector<uint32_t> table(cut.size());
  for (int k = 0; k < layers; ++k)
    for (int t = 0; t < tiles; ++t)
      table[static_cast<size_t>(k) * tiles + t] = at(k, t) - at(k - 1, t);
  return table;
}

Layer_Plan Plan_Layers(const std::vector<Tile_Passes>& tiles) {
  Layer_Plan plan;
  plan.tiles = static_cast<int>(tiles.size());
  std::vector<uint32_t> previous(tiles.size(), 0);
  auto add_layer = [&](const std::vector<uint32_t>& cuts, bool last) {
    if (!last && cuts == previous) return;  // a layer of no byte
    plan.cut.insert(plan.cut.end(), cuts.begin(), cuts.end());
    ++plan.layers;
    previous = cuts;
  };
  std::vector<uint32_t> cuts(tiles.size());
  for (int mark : Marks_Of(tiles)) {
    for (size_t t = 0; t < tiles.size(); ++t)
      cuts[t] = std::max(previous[t], Cut_At(tiles[t], mark));
    add_layer(cuts, false);
  }
  for (size_t t = 0; t < tiles.size(); ++t) cuts[t] = tiles[t].length;
  if (cuts != previous || plan.layers == 0) add_layer(cuts, true);
  return plan;
}

void Limit_Layers(Layer_Plan& plan, int most) {
  if (plan.layers <= most || most < 2) return;
  std::vector<uint32_t> kept;
  const int inner = plan.layers - 2, room = most - 2;
  for (int k = 0; k < plan.layers; ++k) {
    // Inner layer k is kept when it ends one of `room` even shares of them.
    const bool keep = k == 0 || k == plan.layers - 1 ||
                      (static_cast<long long>(k) * room / inner !=
                       static_cast<long long>(k + 1) * room / inner);
    if (!keep) continue;
    kept.insert(kept.end(),
                plan.cut.begin() + static_cast<size_t>(k) * plan.tiles,
                plan.cut.begin() + static_cast<size_t>(k + 1) * plan.tiles);
  }
  plan.cut = std::move(kept);
  plan.layers = static_cast<int>(plan.cut.size() / plan.tiles);
}

void Fit_Budget(Layer_Plan& plan, uint64_t budget) {
  int layer = 1;
  while (layer < plan.layers && plan.bytes_through(layer) <= budget) ++layer;
  if (layer >= plan.layers) return;
  // Layer `layer` is the first beyond the budget: keep the same share of
  // each of its segments, rounded down.
  const uint64_t before = plan.bytes_through(layer - 1);
  const uint64_t whole = plan.bytes_through(layer) - before;
  const uint64_t room = budget > before ? budget - before : 0;
  bool any = false;
  for (int t = 0; t < plan.tiles; ++t) {
    const uint64_t start = plan.at(layer - 1, t);
    const uint64_t segment = plan.at(layer, t) - start;
    const uint64_t kept = static_cast<uint64_t>(
        static_cast<unsigned __int128>(segment) * room / whole);
    plan.cut[static_cast<size_t>(layer) * plan.tiles + t] =
        static_cast<uint32_t>(start + kept);
    any = any || kept > 0;
  }
  plan.layers = any ? layer + 1 : layer;
  plan.cut.resize(static_cast<size_t>(plan.layers) * plan.tiles);
}

}  // namespace pyra::container
