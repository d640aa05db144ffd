// The image sides the codecs take, defined once in the public header and
// named here for the library and the programs.
#ifndef PYRA_BASE_LIMITS_H
#define PYRA_BASE_LIMITS_H

#include "pyra/pyra.h"

namespace pyra {

constexpr int MAX_IMAGE_SIDE = PYRA_MAX_SIDE;
// Smallest sides each encoder takes.
constexpr int MIN_GREY_SIDE = PYRA_MIN_SIDE_GREY;
constexpr int MIN_COLOUR_SIDE = PYRA_MIN_SIDE_COLOUR;
constexpr int MIN_PLAIN_SIDE = PYRA_MIN_SIDE_PLAIN;

}  // namespace pyra

#endif
