// The header fields that the encoders can write, beyond what the fields'
// widths allow: a decoder refuses any other header before it decodes, so
// that a stream of the other arithmetic-coded codec (both begin with "o"),
// or a file that is no coded file at all, is never taken for an image.
#ifndef PYRA_CODEC_HEADER_CHECKS_H
#define PYRA_CODEC_HEADER_CHECKS_H

#include <cstdlib>

#include "base/failure.h"

namespace pyra {

// The colour matrix of pyrachrom: every entry is 10000 + 10000 x an entry of
// an orthonormal matrix (the eigenvectors of the colours' covariance),
// rounded. So each lies in 0-20000, and with e = entry - 10000 the rows have
// unit length and are at right angles: sum(e * e') is 10^8 or 0, give or
// take the rounding of the entries by at most 0.5 (below 2 x 10^4), checked
// to 10^5.
inline bool Colour_Matrix_Valid(const int matrix[3][3]) {
  constexpr long long UNIT = 10000LL * 10000;
  constexpr long long TOLERANCE = UNIT / 1000;
  for (int k = 0; k < 3; ++k)
    for (int l = 0; l < 3; ++l)
      if (matrix[k][l] < 0 || matrix[k][l] > 20000) return false;
  for (int k = 0; k < 3; ++k)
    for (int m = k; m < 3; ++m) {
      long long product = 0;
      for (int l = 0; l < 3; ++l)
        product += static_cast<long long>(matrix[k][l] - 10000) *
                   (matrix[m][l] - 10000);
      if (std::llabs(product - (k == m ? UNIT : 0)) > TOLERANCE) return false;
    }
  return true;
}

// The mean of pyrapak's integer pyramid: its lowest band holds averages of
// samples, so the mean lies within the samples' range, and it is divided by
// 4 (mean_shift times) only while above 1000. 1-byte samples never are;
// 2-byte samples are at most 4 times (65535 / 4^4 < 1000), and each division
// leaves more than 250.
inline bool Grey_Mean_Valid(int bytes_per_sample, int mean, int mean_shift) {
  if (bytes_per_sample == 1) return mean_shift == 0 && mean >= 0 && mean <= 255;
  if (mean_shift < 0 || mean_shift > 4 || mean < 0 || mean > 1000) return false;
  return mean_shift == 0 || mean >= 250;
}

// A complete arithmetic-coded stream holds its header's bits and the two
// bits that close every stream; the decoder, which reads 16 bits ahead of
// its decisions, has then read at most 14 bits past the end. More means that
// the header took bits the stream does not hold: the stream ends inside it.
template <class Arithmetic_Decoder>
void Check_Header_Complete(const Arithmetic_Decoder& decoder) {
  const int bits_past_end = decoder.garbage_bytes > 0
                                ? 8 * decoder.garbage_bytes - decoder.bits_to_go
                                : 0;
  if (bits_past_end > 14)
    Error(Fault::truncated, "< Decoder > end of file reached");
}

}  // namespace pyra

#endif
