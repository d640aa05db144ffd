// The descendant maxima of a floating-point pyramid, which the encoders of
// the floating-point tree coders test sets against: at the place of each
// coefficient that has offspring, the class of the largest magnitude below
// it. The plane of maxima has half the pyramid's size.
//
// The coders' thresholds are normal powers of two, so a set is tested by the
// exponent of its largest magnitude alone: a byte a cell instead of a float.
#ifndef PYRA_TREE_DESCENDANT_MAXIMA_H
#define PYRA_TREE_DESCENDANT_MAXIMA_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "base/failure.h"
#include "base/image_coord.h"
#include "base/parallel.h"
#include "tree/geometry.h"

namespace pyra {

// Class of a magnitude (>= 0): its biased exponent field, 0 for 0 and for
// subnormals. Classes grow with magnitudes, so the class of the largest of
// several magnitudes is the largest of their classes; and for a threshold t
// that is a normal power of two, m >= t exactly when
// Exponent_Class(m) >= Exponent_Class(t).
inline uint8_t Exponent_Class(float magnitude) {
  uint32_t bits;
  std::memcpy(&bits, &magnitude, sizeof bits);
  return static_cast<uint8_t>(bits >> 23);
}

// An encoder's plane of classes of sets, a byte a cell (these exponent
// classes, or the greyscale coder's weighted bit counts), zeroed where no
// class is written (the member 0 of each root group); row[i][j] as in an
// image.
class Maxima_Plane {
 public:
  Image_Coord dim = {0, 0};
  uint8_t** row = nullptr;

  // Zeroed storage of d lines and pixels; a failed allocation is reported
  // as `origin`'s, as the codec's other storage is.
  void reset(Image_Coord d, const char* origin) {
    release();
    const size_t cells = static_cast<size_t>(d.x) * static_cast<size_t>(d.y);
    cells_.reset(new (std::nothrow) uint8_t[cells]());
    rows_.reset(new (std::nothrow) uint8_t*[d.x]);
    if (cells_ == nullptr || rows_ == nullptr) {
      release();
      Test_Pointer(nullptr, origin);
    }
    for (int i = 0; i < d.x; ++i)
      rows_[i] = &cells_[static_cast<size_t>(i) * d.y];
    row = rows_.get();
    dim = d;
  }

  void release() {
    rows_.reset();
    cells_.reset();
    row = nullptr;
    dim = {0, 0};
  }

 private:
  std::unique_ptr<uint8_t[]> cells_;
  std::unique_ptr<uint8_t*[]> rows_;
};

// Class of the largest magnitude of the group at (i, j), in a level
// numbered from 1 at the finest, and of all its descendants, given the
// maxima of its members where the level has offspring (level >= 2).
inline uint8_t Group_Maximum(float** pyramid, uint8_t** maxima, int level,
                             int i, int j) {
  float largest = 0;
  uint8_t below = 0;
  for (int k = 0; k < 4; ++k) {
    const int a = i + SHF_x[k], b = j + SHF_y[k];
    largest = std::max(largest, std::fabs(pyramid[a][b]));
    if (level >= 2) below = std::max(below, maxima[a][b]);
  }
  return std::max(Exponent_Class(largest), below);
}

// Fills maxima for a pyramid of `levels` tree levels whose root band has the
// size `root`; returns the class of the largest magnitude of the whole
// pyramid. The maxima go up level by level from the finest, each band in
// line order: the offspring group of the coefficient at (a, b) is at
// (2a, 2b). The levels below the root's split their lines between up to
// `threads` threads.
inline uint8_t Fill_Max_Plane(float** pyramid, uint8_t** maxima,
                              Image_Coord root, int levels, int threads = 1) {
  // Sized for the largest bands, those of level 2.
  pyra::Thread_Team team(
      levels >= 2
          ? pyra::Threads_For(threads, 4L * root.x * root.y << 2 * (levels - 2))
          : 1);
  for (int level = 2; level <= levels; ++level) {
    const Image_Coord size = {root.x << (levels - level),
                              root.y << (levels - level)};
    // Every cell of the band is written once, from the level below: the
    // threads take blocks of its lines.
    const long samples = 4L * size.x * size.y;
    for (int band = 1; band <= 3; ++band) {
      const int first_line = SHF_x[band] * size.x;
      const int first_pixel = SHF_y[band] * size.y;
      team.run(pyra::Threads_For(threads, samples), size.x,
               [&](int, int first, int end) {
                 for (int a = first_line + first; a < first_line + end; ++a)
                   for (int b = first_pixel; b < first_pixel + size.y; ++b)
                     maxima[a][b] = Group_Maximum(pyramid, maxima, level - 1,
                                                  2 * a, 2 * b);
               });
    }
  }
  uint8_t overall = 0;
  for (int i = 0; i < root.x; i += 2)
    for (int j = 0; j < root.y; j += 2) {
      // Member 0 has no offspring.
      overall = std::max(overall, Exponent_Class(std::fabs(pyramid[i][j])));
      for (int k = 1; k < 4; ++k) {
        const int a = i + SHF_x[k], b = j + SHF_y[k];
        const Image_Coord offspring = {i + SHF_x[k] * root.x,
                                       j + SHF_y[k] * root.y};
        const uint8_t below =
            Group_Maximum(pyramid, maxima, levels, offspring.x, offspring.y);
        maxima[a][b] = below;
        overall = std::max(
            {overall, Exponent_Class(std::fabs(pyramid[a][b])), below});
      }
    }
  return overall;
}

// Exponent of the first threshold for the class of the largest magnitude:
// floor(log2) of the magnitude, and 0 below 1 (no first threshold below 1
// is coded).
inline int First_Threshold_Bits(uint8_t largest_class) {
  return std::max(0, largest_class - Exponent_Class(1.0f));
}

}  // namespace pyra

#endif
