/*
 * Runs the 9/7 pyramid in place on a plane of row pointers, leaving the filtering to the kernels
 * of the work object. Extend_Plane fills the padding first; each level then splits its strips
 * between threads, and the pyramids repeat levels over a shrinking or growing top-left region.
 */
#include "transform/wavelet.h"

#include <algorithm>

#include "transform/padding.h"

namespace pyra {

namespace {

// Border extension means, formed in double.
inline float Mean2(float a, float b) {
  return static_cast<float>((static_cast<double>(a) + b) / 2);
}

inline float Mean3(float a, float b, float c) {
  return static_cast<float>((static_cast<double>(a) + b + c) / 3);
}

}  // namespace

// For n = 48 the limits are 4 and 6 - 4 = 2, giving 2 levels and a lowest band of 12. n must be
// positive, as counting the trailing zeros of 0 would not end.
int Wavelet_Levels(int n) {
  return std::min(Trailing_Zeros(n), Bit_Length(n) - 4);
}

// Pixels to the right come first, each column from the one before it, because the lines below are
// then built from the full padded width of the line above. Both loops read a neighbour at the
// border, so the image needs at least 2 lines.
void Extend_Plane(float** p, Image_Coord image_dim, Image_Coord pyr_dim) {
  int lines = image_dim.x, width = pyr_dim.y;
  for (int j = image_dim.y; j < width; ++j) {
    p[0][j] = Mean2(p[0][j - 1], p[1][j - 1]);
    p[lines - 1][j] = Mean2(p[lines - 1][j - 1], p[lines - 2][j - 1]);
    for (int i = lines - 2; i >= 1; --i)
      p[i][j] = Mean3(p[i - 1][j - 1], p[i][j - 1], p[i + 1][j - 1]);
  }
  for (int i = lines; i < pyr_dim.x; ++i) {
    const float* above = p[i - 1];
    p[i][0] = Mean2(above[0], above[1]);
    p[i][width - 1] = Mean2(above[width - 1], above[width - 2]);
    for (int j = width - 2; j >= 1; --j)
      p[i][j] = Mean3(above[j - 1], above[j], above[j + 1]);
  }
}

void Forward_Level(float** p, Image_Coord region, Wavelet_Work& work,
                   double low_weight) {
  const long samples = static_cast<long>(region.x) * region.y;
  const Transform_Kernels& kernels = work.kernels;
  work.run(Strip_Count(region.y), samples, [&](int block, int first, int end) {
    kernels.analyse_columns(p, region, first, end, work.strips(block),
                            low_weight);
  });
  // Starts from the finished columns. The low band of both directions is weighted twice, by
  // low_weight squared, the mixed bands once.
  work.run(Strip_Count(region.x), samples, [&](int block, int first, int end) {
    kernels.analyse_lines(p, region, first, end, work.strips(block),
                          low_weight);
  });
}

void Inverse_Level(float** p, Image_Coord region, Wavelet_Work& work,
                   double low_gain) {
  const long samples = static_cast<long>(region.x) * region.y;
  const Transform_Kernels& kernels = work.kernels;
  // Lines go first here, undoing the forward passes in reverse order.
  work.run(Strip_Count(region.x), samples, [&](int block, int first, int end) {
    kernels.synthesise_lines(p, region, first, end, work.strips(block),
                             low_gain);
  });
  work.run(Strip_Count(region.y), samples, [&](int block, int first, int end) {
    kernels.synthesise_columns(p, region, first, end, work.strips(block),
                               low_gain);
  });
}

void Forward_Pyramid(float** p, Image_Coord pyr_dim, int levels,
                     Wavelet_Work& work) {
  Image_Coord region = pyr_dim;
  for (int level = 0; level < levels; ++level) {
    Forward_Level(p, region, work, 1.0);
    region.x /= 2;
    region.y /= 2;
  }
}

void Inverse_Pyramid(float** p, Image_Coord pyr_dim, int levels,
                     Wavelet_Work& work) {
  for (int level = levels - 1; level >= 0; --level) {
    // With 512 lines and 3 levels the regions have 128, 256, then 512 lines.
    Image_Coord region = {pyr_dim.x >> level, pyr_dim.y >> level};
    Inverse_Level(p, region, work, 1.0);
  }
}

}  // namespace pyra
