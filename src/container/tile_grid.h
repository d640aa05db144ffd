// How a pyra file cuts its image into tiles: a grid of `tile` x `tile`
// pixels from the top left, the last row and column holding what is left.
// Tiles are coded at least as large as their kind's smallest side, padded
// by repeating their last line and pixel, and cropped back on decoding.
#ifndef PYRA_CONTAINER_TILE_GRID_H
#define PYRA_CONTAINER_TILE_GRID_H

#include <algorithm>

#include "base/image_coord.h"

namespace pyra::container {

// A rectangle of an image: first line and pixel, lines and pixels.
struct Rect {
  int top = 0, left = 0, lines = 0, pixels = 0;
  int bottom() const { return top + lines; }
  int right() const { return left + pixels; }
};

struct Tile_Grid {
  Image_Coord size{0, 0};  // lines and pixels of the image
  int tile = 0;            // side of a whole tile

  int down() const { return (size.x + tile - 1) / tile; }
  int across() const { return (size.y + tile - 1) / tile; }
  int count() const { return down() * across(); }
  Rect rect(int index) const {
    Rect r;
    r.top = index / across() * tile;
    r.left = index % across() * tile;
    r.lines = std::min(tile, size.x - r.top);
    r.pixels = std::min(tile, size.y - r.left);
    return r;
  }
};

// The lines and pixels a tile at `rect` is coded at for a kind whose
// smallest side is `smallest`: the writer pads to it, the reader crops
// from it.
inline Image_Coord Coded_Size(const Rect& rect, int smallest) {
  return {std::max(rect.lines, smallest), std::max(rect.pixels, smallest)};
}

}  // namespace pyra::container

#endif
