// The inner passes of the transforms, compiled once for every x86-64 and
// once more for processors with AVX2, and chosen at run time. A pass runs
// over strips first .. end - 1 of a region (strip s: lines or columns
// 16 s .. 16 s + 15, fewer at the end), so that a caller may hand blocks of
// strips to threads; every sample gets the same arithmetic in every table.
#ifndef PYRA_TRANSFORM_KERNELS_H
#define PYRA_TRANSFORM_KERNELS_H

#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "base/image_coord.h"
#include "base/parallel.h"

namespace pyra {

// Lines or columns per strip.
constexpr int STRIP_LANES = 16;

// Strips that cover n lines or columns.
inline int Strip_Count(int n) { return (n + STRIP_LANES - 1) / STRIP_LANES; }

// Work storage of one thread's strips: two strips of `length` samples of the
// S+P pass (`a`, `b`); for the 9/7 passes, a strip of samples in double with
// 4 spare samples per lane at each end, and a strip of bands.
struct Strip_Work {
  int* a;
  int* b;
  double* samples;
  float* bands;
};

// One pass of the S+P pyramid over strips of the top-left `size` of a plane
// of 16-bit or 32-bit coefficients: forward along the columns or lines, or
// its inverse. The strips compute in int alike. A forward pass stores every
// result (its caller has proven that they fit); an inverse pass into a 16-bit
// plane stores a strip only when all its results fit, and stops before the
// first that does not. Returns the first strip left untransformed (end when
// none is).
template <typename Coefficient>
using SP_Pass = int (*)(Coefficient** row, Image_Coord size, int first, int end,
                        const Strip_Work& work);

template <typename Coefficient>
struct SP_Passes {
  SP_Pass<Coefficient> forward_columns, forward_lines;
  SP_Pass<Coefficient> inverse_lines, inverse_columns;
};

// One pass of the 9/7 pyramid over strips of the top-left `region`; `gain`
// weights the low band (its analysis outputs, or its samples before the
// synthesis).
using Wavelet_Pass = void (*)(float** plane, Image_Coord region, int first,
                              int end, const Strip_Work& work, double gain);

// The colour transform of lines first .. end - 1 of the three planes, in
// place, and its inverse, which clips and truncates the rebuilt samples
// through `clipped` (3 x pixels doubles).
using Colour_Pass = void (*)(float** const plane[3], int first, int end,
                             int pixels, const float matrix[3][3],
                             const int average[3]);
using Colour_Recovery = void (*)(float** const plane[3], int first, int end,
                                 int pixels, const float matrix[3][3],
                                 const int average[3], double* clipped);

struct Transform_Kernels {
  SP_Passes<int16_t> sp_narrow;
  SP_Passes<int> sp_wide;
  Wavelet_Pass analyse_columns, analyse_lines;
  Wavelet_Pass synthesise_lines, synthesise_columns;
  Colour_Pass colour_forward;
  Colour_Recovery colour_inverse;

  // The S+P passes over planes of one coefficient type.
  template <typename Coefficient>
  const SP_Passes<Coefficient>& sp() const {
    if constexpr (std::is_same_v<Coefficient, int16_t>)
      return sp_narrow;
    else
      return sp_wide;
  }
};

// The kernels of a vector choice on this processor.
const Transform_Kernels& Kernels_For(pyra::Vector choice);

// What the passes over planes of up to `size` lines and pixels run with:
// the kernels of a vector choice, and a team of as many threads as a plane
// of that size is worth (threads() of them), each with strips of its own
// (the S+P pass's or the 9/7 passes').
class Pass_Work {
 public:
  enum class Pyramid { sp, wavelet };

  Pass_Work(Pyramid pyramid, Image_Coord size, int threads,
            pyra::Vector vector);
  Pass_Work(const Pass_Work&) = delete;
  Pass_Work& operator=(const Pass_Work&) = delete;

  int threads() const { return team_.size(); }
  const Strip_Work& strips(int block) const { return strips_[block]; }
  const Transform_Kernels& kernels;

  // Runs pass(block, first, end) over blocks of `count` strips (or lines)
  // of a region of `samples` samples, on as many threads as it is worth.
  void run(int count, long samples, const pyra::Block_Work& pass) {
    team_.run(pyra::Threads_For(threads(), samples), count, pass);
  }

 private:
  std::vector<Strip_Work> strips_;
  std::vector<std::unique_ptr<int[]>> ints_;
  std::vector<std::unique_ptr<double[]>> doubles_;
  std::vector<std::unique_ptr<float[]>> floats_;
  pyra::Thread_Team team_;  // last: its threads end before the strips go
};

}  // namespace pyra

#endif
