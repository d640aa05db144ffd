// The geometry every tree coder shares: the members of a 2 x 2 group and the
// bands of a level, the coders' level count, and the magnitude classes that
// the descendant maxima hold.
#ifndef PYRA_TREE_GEOMETRY_H
#define PYRA_TREE_GEOMETRY_H

#include <algorithm>

#include "base/image_coord.h"
#include "transform/padding.h"

namespace pyra {

// Line and pixel offsets of member k of a 2 x 2 group, and the places of the
// bands 1, 2, 3 (top-right, bottom-left, bottom-right) of a pyramid level.
constexpr int SHF_x[4] = {0, 0, 1, 1};
constexpr int SHF_y[4] = {0, 1, 0, 1};

// Tree-coder levels for a padded size n > 0: the root band stays even and
// holds at least 4 samples along n.
inline int Max_Levels(int n) {
  return std::min(Trailing_Zeros(n), Bit_Length(n) - 2) - 1;
}

// Tree levels of the coders for a padded size: the fewer of both sides'.
inline int Tree_Levels(Image_Coord size) {
  const int lines = Max_Levels(size.x), pixels = Max_Levels(size.y);
  return lines < pixels ? lines : pixels;
}

// offset + number of significant bits of |v| (0 bits for v = 0). Inline:
// the coders ask for it once per coefficient.
inline unsigned Magnitude(int v) {
  return v < 0 ? 0u - static_cast<unsigned>(v) : static_cast<unsigned>(v);
}

// Magn_Val of a coefficient of this magnitude. Classes grow with
// magnitudes: the largest magnitude of a set has the set's largest class.
inline int Magnitude_Class(unsigned magnitude, int offset) {
  // 2 |v| + 1 has one bit more than |v| and is never 0: no branch.
  return offset + 63 - __builtin_clzll(2ull * magnitude + 1);
}

inline int Magn_Val(int v, int offset) {
  return Magnitude_Class(Magnitude(v), offset);
}

}  // namespace pyra

#endif
