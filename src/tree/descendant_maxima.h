// The descendant maxima of a floating-point pyramid, which the encoders of
// the floating-point tree coders test sets against: at the place of each
// coefficient that has offspring, the largest magnitude below it. The plane
// of maxima has half the pyramid's size.
#ifndef PYRA_TREE_DESCENDANT_MAXIMA_H
#define PYRA_TREE_DESCENDANT_MAXIMA_H

#include <algorithm>
#include <cmath>

#include "base/image_coord.h"
#include "base/parallel.h"
#include "tree/geometry.h"

namespace pyra {

// Largest magnitude of the group at (i, j), in a level numbered from 1 at
// the finest, and of all its descendants, given the descendant maxima of its
// members where the level has offspring (level >= 2).
inline float Group_Maximum(float** pyramid, float** maxima, int level, int i,
                           int j) {
  float result = 0;
  for (int k = 0; k < 4; ++k) {
    const int a = i + SHF_x[k], b = j + SHF_y[k];
    result = std::max(result, std::fabs(pyramid[a][b]));
    if (level >= 2) result = std::max(result, maxima[a][b]);
  }
  return result;
}

// Fills maxima for a pyramid of `levels` tree levels whose root band has the
// size `root`; returns the largest magnitude of the whole pyramid. The
// maxima go up level by level from the finest, each band in line order: the
// offspring group of the coefficient at (a, b) is at (2a, 2b). The levels
// below the root's split their lines between up to `threads` threads.
inline float Fill_Max_Plane(float** pyramid, float** maxima, Image_Coord root,
                            int levels, int threads = 1) {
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
  float overall = 0;
  for (int i = 0; i < root.x; i += 2)
    for (int j = 0; j < root.y; j += 2) {
      overall = std::max(overall, std::fabs(pyramid[i][j]));  // no offspring
      for (int k = 1; k < 4; ++k) {
        const int a = i + SHF_x[k], b = j + SHF_y[k];
        const Image_Coord offspring = {i + SHF_x[k] * root.x,
                                       j + SHF_y[k] * root.y};
        float below =
            Group_Maximum(pyramid, maxima, levels, offspring.x, offspring.y);
        maxima[a][b] = below;
        overall = std::max({overall, std::fabs(pyramid[a][b]), below});
      }
    }
  return overall;
}

// Exponent of the first threshold for the largest magnitude: floor(log2) of
// it, and 0 below 1 (no first threshold below 1 is coded).
inline int First_Threshold_Bits(float overall) {
  if (!(overall >= 1)) return 0;
  int exponent;
  std::frexp(overall, &exponent);  // overall = m * 2^exponent, 0.5 <= m < 1
  return exponent - 1;
}

}  // namespace pyra

#endif
