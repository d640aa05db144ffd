// Sizes and positions in an image, as every module of the library gives them.
#ifndef PYRA_BASE_IMAGE_COORD_H
#define PYRA_BASE_IMAGE_COORD_H

namespace pyra {

// For a size: x = lines, y = pixels per line. For a position: x = line
// (0 at the top), y = pixel (0 at the left).
struct Image_Coord {
  int x;
  int y;
};
inline bool operator==(const Image_Coord& a, const Image_Coord& b) {
  return a.x == b.x && a.y == b.y;
}
inline bool operator!=(const Image_Coord& a, const Image_Coord& b) {
  return !(a == b);
}

}  // namespace pyra

#endif
