// Plain-bit greyscale codec: an Encoder codes samples of 1 or 2 bytes into
// a stream of plain bits at a rate (there is no lossless mode); a Decoder
// reads a stream's header and rebuilds the samples at a byte budget, saying
// how far the stream's bytes carried it. The coding run itself
// (plain_coder.h) stays inside them.
#ifndef PYRA_CODEC_PLAIN_CODEC_H
#define PYRA_CODEC_PLAIN_CODEC_H

#include <memory>

#include "base/byte_stream.h"
#include "base/image_coord.h"
#include "base/limits.h"
#include "codec/coding.h"

namespace pyra::plain {

struct Encoding;
struct Decoding;
template <class Way>
class Coder;

// Most bit planes of a run: bias and the plane marks of the list of
// significant coefficients hold this many.
constexpr int MAX_PLANES = 32;

// Refuses a rate that is not a positive finite number: an encoder has no
// lossless mode.
void Check_Encoding_Rate(float bit_rate);

// The byte budget of a rate for an image; a decoder uses the rate as given.
int Budget_Of_Rate(float bit_rate, Image_Coord size);

// The header fields of a stream.
using Header = Greyscale_Header;

class Encoder {
 public:
  // Loads `size.x` lines of `size.y` samples (uint8_t, or uint16_t in host
  // order for 2 bytes) and readies them for coding: transform, header
  // fields, maxima. Refuses a rate that is not above 0 (before the samples
  // are loaded) and an image whose numbers the header cannot carry.
  Encoder(const void* samples, Image_Coord size, int bytes_per_sample,
          const Encode_Options& options);
  ~Encoder();
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  // Codes header and passes into `out` until the budget; the stream is
  // complete and flushed when it returns.
  void encode(Byte_Sink& out);
  // Bytes coded so far, and the bits per pixel of each.
  int coded_bytes() const;
  float rate_mult() const;

 private:
  std::unique_ptr<Coder<Encoding>> run_;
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
  // Decodes the passes until `byte_budget`, the last plane or (with
  // Data_End::report) the end of the stream, and rebuilds the image; once
  // only.
  Decode_Report decode(int byte_budget);
  // Lines and pixels that store() gives, and the samples of the rebuilt
  // image as Encoder takes them (refused when the run did not rebuild it).
  Image_Coord stored_size() const;
  void store(void* samples) const;
  // Bytes the run has read, and the bits per pixel of each.
  int bytes_read() const;
  float rate_mult() const;

 private:
  std::unique_ptr<Coder<Decoding>> run_;
  Header header_;
};

}  // namespace pyra::plain

#endif
