// Where each tile's stream is cut into the segments of the file's layers.
// A layer ends at the same pass (the same bit plane) in every tile, so a
// prefix of the file spends its bytes about as a single stream cut at the
// same length does: coarse planes everywhere before fine planes anywhere.
#ifndef PYRA_CONTAINER_LAYERING_H
#define PYRA_CONTAINER_LAYERING_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pyra::container {

// An encoder's pass end (see Pass_Mark) and its bytes coded so far.
struct Pass_Point {
  int mark = 0;
  int bytes = 0;
};

// What the layering knows of a coded tile.
struct Tile_Passes {
  uint32_t length = 0;  // the whole stream
  std::vector<Pass_Point> passes;
};

// Cut positions: cut[layer * tiles + tile] is the length of the tile's
// stream that layers 0 .. layer hold. Every tile's last cut is its length.
struct Layer_Plan {
  int layers = 0;
  int tiles = 0;
  std::vector<uint32_t> cut;

  uint32_t at(int layer, int tile) const {
    return layer < 0 ? 0 : cut[static_cast<size_t>(layer) * tiles + tile];
  }
  uint64_t bytes_through(int layer) const;  // sum over tiles of at(layer)
  std::vector<uint32_t> segment_table() const;
};

// Layers at every mark any tile passed, the last one taking each stream's
// end; layers that would hold no byte are left out.
Layer_Plan Plan_Layers(const std::vector<Tile_Passes>& tiles);

// Merges layers, keeping the first (every tile's header), the last and an
// even spread of the rest, until at most `most` remain (at least 2).
void Limit_Layers(Layer_Plan& plan, int most);

// Keeps at most `budget` bytes of segments: whole layers while they fit,
// then the same share of every tile's segment in the next. The first layer
// (every tile's header) is kept whole whatever the budget.
void Fit_Budget(Layer_Plan& plan, uint64_t budget);

}  // namespace pyra::container

#endif
