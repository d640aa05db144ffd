// Rates in bits per pixel and the byte budgets they give, alike in the three
// codecs: coding, and decoding, stop once the coded file reaches the budget.
#ifndef PYRA_BASE_RATES_H
#define PYRA_BASE_RATES_H

#include <climits>
#include <cmath>

#include "base/image_coord.h"

namespace pyra {

// Bits per pixel per coded byte: 8 / (lines x pixels) in double, rounded to
// a single float.
inline float Rate_Mult(Image_Coord size) {
  return static_cast<float>(8.0 / (static_cast<double>(size.x) * size.y));
}

// (rate / bits_per_byte truncated) - 1, computed in double. A rate that is
// not a positive finite number gives -1; a budget beyond any file is held at
// the largest int.
inline int Byte_Budget(float rate, float bits_per_byte) {
  if (!(std::isfinite(rate) && rate > 0)) return -1;
  double bytes = static_cast<double>(rate) / static_cast<double>(bits_per_byte);
  if (!(bytes >= 0)) return -1;  // impossible sizes, refused later
  if (bytes >= INT_MAX) return INT_MAX;
  return static_cast<int>(bytes) - 1;
}

}  // namespace pyra

#endif
