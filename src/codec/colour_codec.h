// Colour codec: an Encoder codes interleaved 8-bit R, G and B samples into
// a stream at a rate; a Decoder reads a stream's header and rebuilds the
// pixels at a byte budget, saying how far the stream's bytes carried it.
// The coding run itself (colour_coder.h) stays inside them.
#ifndef PYRA_CODEC_COLOUR_CODEC_H
#define PYRA_CODEC_COLOUR_CODEC_H

#include <cstdint>
#include <memory>

#include "base/byte_stream.h"
#include "base/image_coord.h"
#include "base/limits.h"
#include "codec/coding.h"
#include "image/colour_image.h"

namespace pyra::arith {
struct Encoding;
struct Decoding;
}  // namespace pyra::arith

namespace pyra::colour {

template <class Way>
class Coder;

// Room for the marks of this many refinement passes: a run ends after the
// sorting pass that would be followed by one more.
constexpr int MAX_PLANES = 32;

// The smallest side the encoder's wavelet pyramid transforms.
constexpr int MIN_CODED_SIDE = MIN_COLOUR_SIDE;

// Largest threshold exponent the 5-bit header field carries.
constexpr int MAX_THRESHOLD_BITS = 31;

// The encoder's budget of a rate (Byte_Budget's: below every stream for a
// rate that is not a positive finite number), and the rate.
Rate_Budget Budget_Of_Rate(float bit_rate, Image_Coord size);

// The budget of a decoder reading a stream of `stream_bytes` bytes: never
// beyond the stream. At the encoder's last decision the decoder, which
// reads two bytes ahead, counts one or two bytes above the stream's size,
// so the size plus one lets it decode every decision and no byte past the
// end as data. A rate that is not a positive finite number asks for the
// whole stream. The rate is the one the decoded part stands for (the whole
// stream's rate when it is asked for).
Rate_Budget Budget_Of_Rate(float bit_rate, Image_Coord size, long stream_bytes);

// The header fields of a stream.
struct Header {
  Image_Coord dimension = {0, 0};  // lines and pixels of the image
  int mean[3] = {0, 0, 0};         // component means
  int matrix[3][3] = {};           // colour matrix, coded integer form
  int threshold_bits = 0;          // exponent of the first threshold
  int header_bytes = 0;            // bytes the decoder read for the header
};

class Encoder {
 public:
  // Loads `size.x` lines of `size.y` RGB pixels and readies them for
  // coding: transform, header fields, maxima. Refuses magnitudes the header
  // cannot carry.
  Encoder(const uint8_t* rgb, Image_Coord size, const Encode_Options& options);
  // The same from lines read in bands (see Image_3C::load): the caller need
  // not hold the whole image. A failure that read_lines throws stands.
  Encoder(Image_Coord size, const RGB_Line_Reader& read_lines,
          const Encode_Options& options);
  ~Encoder();
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  // Codes header and passes into `out` until the budget; the stream is
  // complete and flushed when it returns.
  void encode(Byte_Sink& out);
  int coded_bytes() const;
  float rate_mult() const;  // bits per pixel of each coded byte

 private:
  std::unique_ptr<Coder<arith::Encoding>> run_;
};

class Decoder {
 public:
  // Reads the header from `in`, which must outlive the decoder; refuses a
  // stream that ends inside it.
  Decoder(Byte_Source& in, const Decode_Options& options);
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  const Header& header() const { return header_; }
  // Threads of the decoding, chosen once the header tells the size.
  void set_threads(int threads);
  // Refuses a header that the encoder never writes: a size above its limit
  // or too small for the wavelet pyramid, or a colour matrix it never gives.
  void check_header() const;
  // Checks the header, decodes the passes until `byte_budget` and rebuilds
  // the image; once only. A stream with a step count that closed itself at
  // the last decision is refused ("already closed").
  Decode_Report decode(int byte_budget);
  Image_Coord stored_size() const;
  // The rebuilt pixels as Encoder takes them: all, or lines
  // [first, first + lines) of them.
  void store(uint8_t* rgb) const;
  void store_lines(int first, int lines, uint8_t* rgb) const;
  int bytes_read() const;
  float rate_mult() const;

 private:
  friend struct Decoder_Test_Access;  // the run, for the coder's tests
  std::unique_ptr<Coder<arith::Decoding>> run_;
  Header header_;
  Data_End data_end_;
};

}  // namespace pyra::colour

#endif
