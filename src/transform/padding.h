// The sides of the planes the pyramids run on. An image is padded to a
// side with enough factors of 2 for its levels; the two rules differ only
// in where they change from multiples of 8 to multiples of 16, and each
// is part of its streams' format.
#ifndef PYRA_TRANSFORM_PADDING_H
#define PYRA_TRANSFORM_PADDING_H

namespace pyra {

// Factors of 2 in n > 0.
inline int Trailing_Zeros(int n) {
  int count = 0;
  for (; (n & 1) == 0; n >>= 1) ++count;
  return count;
}

// Significant bits of n.
inline int Bit_Length(unsigned n) {
  int count = 0;
  for (; n != 0; n >>= 1) ++count;
  return count;
}

// Greyscale planes (S+P and plain-bit): a multiple of 8 up to 255, of 16
// from 256.
inline int Grey_Padded_Side(int n) {
  return n <= 255 ? (n + 7) & 0x3FF8 : (n + 15) & 0x3FF0;
}

// Colour planes: a multiple of 8 below 200, of 16 from 200.
inline int Colour_Padded_Side(int n) {
  return n < 200 ? (n + 7) & 0x3FF8 : (n + 15) & 0x3FF0;
}

}  // namespace pyra

#endif
