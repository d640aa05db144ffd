// Helpers the kinds behind the C API share.
#ifndef PYRA_STREAM_KIND_COMMON_H
#define PYRA_STREAM_KIND_COMMON_H

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <optional>

#include "base/byte_stream.h"
#include "base/failure.h"
#include "base/image_coord.h"
#include "base/rates.h"
#include "codec/coding.h"
#include "stream/kinds.h"

namespace pyra::stream {

// A rate in single precision as the codecs hold it. Beyond the float range
// it is the largest float, whose budget no stream reaches ("all there is");
// a positive rate below the smallest float stays positive, the smallest
// stream, instead of becoming 0, which asks for everything.
inline float Float_Rate(double rate) {
  if (!(rate > 0)) return 0.0f;
  if (rate > FLT_MAX) return FLT_MAX;
  return std::max(static_cast<float>(rate), FLT_TRUE_MIN);
}

// The byte budget of a rate, or none for a rate that asks for everything
// (0, or beyond the single-precision range).
inline int Rate_Budget(float rate, float rate_mult) {
  if (!(rate > 0) || !std::isfinite(rate)) return INT_MAX;
  return Byte_Budget(rate, rate_mult);
}

// The budget of a prefix of `size` bytes: never beyond the rate's, and
// never reaching past the prefix.
inline int Prefix_Budget(size_t size, int rate_budget) {
  const long long room = static_cast<long long>(size) - PREFIX_MARGIN;
  return static_cast<int>(std::max(0LL, std::min<long long>(room, rate_budget)));
}

// The codecs' options of a C API encoding run.
inline Encode_Options Encode_Options_Of(const pyra_encode_options& options,
                                        Progress* progress) {
  Encode_Options encode;
  encode.rate = Float_Rate(options.rate);
  encode.smoothing = options.smoothing;  // the colour codec has none
  encode.threads = options.threads;
  encode.progress = progress;
  return encode;
}

// A buffer read a byte at a time that remembers whether a read met its end.
class Buffer_Source final : public Byte_Source {
 public:
  Buffer_Source(const uint8_t* data, size_t size) : size_(size) {
    next_ = data;
    end_ = data + size;
  }
  size_t size() const { return size_; }
  bool met_end() const { return met_end_; }

 private:
  size_t size_;
  bool met_end_ = false;
  bool refill() override {
    met_end_ = true;
    return false;
  }
};

// Fails as a stream of `size` bytes that ends inside its header.
[[noreturn]] inline void Header_Cut(size_t size) {
  char message[96];
  snprintf(message, sizeof message,
           "coded stream ends inside its header (%zu byte%s given)", size,
           size == 1 ? "" : "s");
  Error(Fault::truncated, message);
}

// Starts `decoder` on `source`, reading the stream's header. Nothing in a
// header is checked while it is read, so a failure once the buffer has run
// out is a stream cut inside its header, whatever the codec says of it.
template <class Decoder>
Decoder& Start_Reading(std::optional<Decoder>& decoder, Buffer_Source& source,
                       const Decode_Options& options) {
  try {
    return decoder.emplace(source, options);
  } catch (const Failure& failure) {
    if (failure.kind() == Fault::memory || !source.met_end()) throw;
    Header_Cut(source.size());
  }
}

// Refuses a header whose sides no encoder of the kind writes, naming them
// (width x height).
inline void Check_Coded_Sides(Image_Coord d, int smallest, const char* kind) {
  if (d.x >= smallest && d.y >= smallest && d.x <= PYRA_MAX_SIDE &&
      d.y <= PYRA_MAX_SIDE)
    return;
  char message[160];
  snprintf(message, sizeof message,
           "not a %s stream: its header gives %d x %d pixels, outside %d to %d",
           kind, d.y, d.x, smallest, PYRA_MAX_SIDE);
  Error(Fault::stream, message);
}

// The header of a greyscale stream (S+P or plain-bit) as the C API gives
// it, from the codec's header fields and the levels of its image.
inline pyra_header Public_Header(const Greyscale_Header& fields, int levels,
                                 pyra_kind kind) {
  pyra_header header{};
  header.kind = kind;
  header.lines = fields.dimension.x;
  header.pixels = fields.dimension.y;
  header.bytes_per_sample = fields.bytes_per_sample;
  header.channels = 1;
  header.threshold_bits = fields.threshold_bits;
  header.levels = levels;
  header.smoothing = fields.smoothing;
  header.mean = fields.mean;
  header.mean_shift = fields.mean_shift;
  header.header_bytes = fields.header_bytes;
  return header;
}

bool Grey_Header(const uint8_t* data, size_t size, pyra_header& header);
Decoded Decode_Grey(const uint8_t* data, size_t size,
                    const pyra_decode_options& options, void* samples);
bool Colour_Header(const uint8_t* data, size_t size, pyra_header& header);
Decoded Decode_Colour(const uint8_t* data, size_t size,
                      const pyra_decode_options& options, void* samples);
bool Plain_Header(const uint8_t* data, size_t size, pyra_header& header);
Decoded Decode_Plain(const uint8_t* data, size_t size,
                     const pyra_decode_options& options, void* samples);

}  // namespace pyra::stream

#endif
