// Greyscale codec: an Encoder codes samples of 1 or 2 bytes into a stream,
// lossless or at a rate; a Decoder reads a stream's header and rebuilds the
// samples at a byte budget, saying how far the stream's bytes carried it.
// The coding run itself (grey_coder.h) stays inside them.
#ifndef PYRA_CODEC_GREY_CODEC_H
#define PYRA_CODEC_GREY_CODEC_H

#include <climits>
#include <cstdint>
#include <memory>

#include "base/byte_stream.h"
#include "base/image_coord.h"
#include "base/limits.h"
#include "codec/coding.h"

namespace pyra::arith {
struct Encoding;
struct Decoding;
struct Piped_Encoding;
}  // namespace pyra::arith

namespace pyra::grey {

template <class Way>
class Coder;
template <class Direction, class Plane_Coefficient>
struct Planed;
struct Widening;
struct Kept_Run;

// A byte budget that no stream reaches: lossless coding and decoding.
constexpr int NO_BYTE_BUDGET = INT_MAX;

// A budget below every decision: the image of the header's mean alone.
constexpr int NO_DECISION = INT_MIN;

// A rate's byte budget for an image, and the rate the run stands for: a
// rate that is not a positive finite number is lossless, stands for 8 bits
// per pixel and codes every plane (NO_BYTE_BUDGET).
Rate_Budget Budget_Of_Rate(float bit_rate, Image_Coord size);

// The header fields of a stream.
using Header = Greyscale_Header;

class Encoder {
 public:
  // Loads `size.x` lines of `size.y` samples (uint8_t, or uint16_t in host
  // order for 2 bytes) and readies them for coding: transform, header
  // fields, maxima. With two threads or more on an image that is worth a
  // second thread (Threads_For), the coding walks the trees in a thread
  // of its own while the calling one codes its decisions.
  Encoder(const void* samples, Image_Coord size, int bytes_per_sample,
          const Encode_Options& options);
  ~Encoder();
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  // Codes header and passes into `out` until the budget; the stream is
  // complete and flushed when it returns.
  void encode(Byte_Sink& out);
  // The rate the run stands for (8 for a lossless run).
  float rate() const { return rate_; }
  // Bytes coded so far, and the bits per pixel of each.
  int coded_bytes() const;
  float rate_mult() const;

 private:
  // One of them: the coding in one thread or in two, in a plane of 32 bits
  // or, where the samples allow it, of 16.
  std::unique_ptr<Coder<Planed<arith::Encoding, int>>> run_;
  std::unique_ptr<Coder<Planed<arith::Encoding, int16_t>>> narrow_run_;
  std::unique_ptr<Coder<Planed<arith::Piped_Encoding, int>>> piped_run_;
  std::unique_ptr<Coder<Planed<arith::Piped_Encoding, int16_t>>>
      narrow_piped_run_;
  float rate_ = 0;

  // body(run) with the run held.
  template <class Body>
  auto with_run(Body body) const;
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
  // Refuses a mean (with its shift) that the encoder never writes for the
  // header's sample size; sizes are the image's to refuse.
  void check_header() const;
  // Checks the header, decodes the passes until `byte_budget` (or none, for
  // NO_DECISION) and rebuilds the image; once only. A run that passes
  // `kept_budget` (0 up to byte_budget) keeps on its way what a run at that
  // budget would have given, for kept() and store_kept(): a decode that
  // may be wanted at either budget is then done once.
  Decode_Report decode(int byte_budget, int kept_budget = -1);
  // The report of the run kept at `budget`, or null when none was (the
  // run stopped, or its bytes ran out, before it).
  const Decode_Report* kept(int budget) const;
  // The kept run's samples, as store() gives the run's.
  void store_kept(void* samples);
  // Lines and pixels that store() gives, and the samples of the rebuilt
  // image as Encoder takes them (refused when the run did not rebuild it).
  Image_Coord stored_size() const;
  void store(void* samples) const;
  // Bytes the run has read, and the bits per pixel of each.
  int bytes_read() const;
  float rate_mult() const;

 private:
  std::unique_ptr<Coder<Planed<arith::Decoding, Widening>>> run_;
  std::unique_ptr<Kept_Run> kept_;
  Header header_;
  Data_End data_end_;
};

}  // namespace pyra::grey

#endif
