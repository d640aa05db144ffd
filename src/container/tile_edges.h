// Smoothing of the seams at tile edges. Each tile of a pyra file is coded
// alone, so at low rates neighbouring tiles disagree a little along their
// common edge and a viewer sees the grid. The reader takes that offset away
// over a few pixels on each side, no more than the coarser tile's decode
// can have caused: nothing at all for a tile decoded exactly, and less and
// less as tiles get more bits per pixel. Integer arithmetic, read from the
// samples as decoded, so any reader gets the same samples on any thread
// count. The filter is stated in doc/format.md.
#ifndef PYRA_CONTAINER_TILE_EDGES_H
#define PYRA_CONTAINER_TILE_EDGES_H

#include <cstdint>
#include <vector>

#include "container/tile_grid.h"

namespace pyra::container {

// Pixels on each side of an edge that the smoothing changes, and how far
// from an edge a sample depends on the tile beyond it (one more along the
// edge, where the offset is averaged over three positions).
constexpr int kEdgeDepth = 4;
constexpr int kEdgeReach = kEdgeDepth + 1;

// The largest offset (in samples of `bits` significant bits) that the
// smoothing takes away at an edge of a tile of `coded_pixels` pixels as
// coded, `bytes` of whose stream were decoded: 32 / 256 of the sample range
// with no bits per pixel, falling linearly to 0 at 1.5 bits per pixel; 0
// for a tile of no byte (not decoded at all).
int Edge_Limit(uint64_t bytes, uint64_t coded_pixels, int bits);

// A decoded tile as the reader holds it: `placed.lines` lines of
// `placed.pixels` pixels, channels interleaved, 1 or 2 bytes a sample.
struct Tile_Samples {
  std::vector<uint8_t> samples;
  Rect placed;    // in the decoded (reduced) image
  int limit = 0;  // Edge_Limit of the tile, 0 when decoded exactly
};

struct Sample_Format {
  int channels = 1;
  int bytes = 1;  // per sample
  int bits = 8;   // significant bits: samples stay within 0 .. 2^bits - 1
};

// Smooths the edges between neighbouring tiles of a row, left to right.
// The first pass of the filter: vertical edges.
void Smooth_Across_Row(std::vector<Tile_Samples>& row,
                       const Sample_Format& format);

// Smooths the edges between each tile of `upper` and the tile below it in
// `lower` (the same columns), once both rows had Smooth_Across_Row.
void Smooth_Between_Rows(std::vector<Tile_Samples>& upper,
                         std::vector<Tile_Samples>& lower,
                         const Sample_Format& format);

}  // namespace pyra::container

#endif
