// The floating-point 9/7 wavelet pyramid and the border extension, free
// functions over a plane of row pointers so that any float image (colour
// and plain-bit greyscale) can use them.
//
// A plane is an array of row pointers addressed [line][pixel]. The passes
// filter strips of several lines at once, in work storage made for planes
// of up to a given size, and split the strips between the work's threads.
#ifndef PYRA_TRANSFORM_WAVELET_H
#define PYRA_TRANSFORM_WAVELET_H

#include "base/image_coord.h"
#include "base/parallel.h"
#include "transform/kernels.h"

namespace pyra {

// Levels of the wavelet pyramid a padded size n allows: min(trailing zero
// bits, significant bits - 4), so that the lowest band keeps 8 samples or more.
int Wavelet_Levels(int n);

// Whole-sample symmetric extension by 4 samples beyond both ends of a line.
void Reflection(float* first, float* last);

// Work storage of the passes for planes of up to `size` lines and pixels,
// on up to `threads` threads, with the kernels of `vector`.
class Wavelet_Work : public Pass_Work {
 public:
  explicit Wavelet_Work(Image_Coord size, int threads = 1,
                        pyra::Vector vector = pyra::Vector::automatic)
      : Pass_Work(Pyramid::wavelet, size, threads, vector) {}
};

// Fills the padded area (pixels >= image pixels of the image lines, then the
// lines >= image lines) by smoothing the border outwards.
void Extend_Plane(float** plane, Image_Coord image_dim, Image_Coord pyr_dim);

// One analysis level on the top-left `region` of the plane: vertical pass,
// then horizontal pass; every low-band output is multiplied by `low_weight`
// before its single rounding to float.
void Forward_Level(float** plane, Image_Coord region, Wavelet_Work& work,
                   double low_weight);

// One synthesis level rebuilding the top-left `region` (twice the size of the
// bands it reads): horizontal pass, then vertical pass; every low-band sample
// is multiplied by `low_gain` and rounded to float before the filters.
void Inverse_Level(float** plane, Image_Coord region, Wavelet_Work& work,
                   double low_gain);

// Unweighted pyramids of `levels` levels over the whole padded plane.
void Forward_Pyramid(float** plane, Image_Coord pyr_dim, int levels,
                     Wavelet_Work& work);
void Inverse_Pyramid(float** plane, Image_Coord pyr_dim, int levels,
                     Wavelet_Work& work);

}  // namespace pyra

#endif
