// The classic streams in memory, kind by kind: encode samples, read and
// check a header, decode a buffer that may be a prefix. Failures are thrown
// as pyra::Failure.
#ifndef PYRA_STREAM_KINDS_H
#define PYRA_STREAM_KINDS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/byte_stream.h"
#include "base/image_coord.h"
#include "base/progress.h"
#include "codec/coding.h"
#include "pyra/pyra.h"

namespace pyra::stream {

// Bytes a decoder may read within one step of its passes (between two
// budget tests), its look-ahead included: a prefix of N bytes decodes as
// the whole stream at a budget of N - PREFIX_MARGIN, which never reads
// beyond the prefix.
constexpr int PREFIX_MARGIN = PYRA_PREFIX_MARGIN;

struct Decoded {
  size_t bytes_used = 0;
  bool complete = true;
};

// The encoders put the stream into `out`, complete and flushed on return;
// `progress`, when set, is told of the run's stages and pass ends.
void Encode_Grey(const void* samples, Image_Coord size, int bytes_per_sample,
                 const pyra_encode_options& options, Byte_Sink& out,
                 Progress* progress = nullptr);
void Encode_Colour(const uint8_t* rgb, Image_Coord size,
                   const pyra_encode_options& options, Byte_Sink& out,
                   Progress* progress = nullptr);
void Encode_Plain(const void* samples, Image_Coord size, int bytes_per_sample,
                  const pyra_encode_options& options, Byte_Sink& out,
                  Progress* progress = nullptr);
// The encoder of `kind` (not PYRA_ANY): colour takes 1-byte RGB samples.
void Encode(pyra_kind kind, const void* samples, Image_Coord size,
            int bytes_per_sample, const pyra_encode_options& options,
            Byte_Sink& out, Progress* progress = nullptr);
// The same, the stream in memory.
std::vector<uint8_t> Encode(pyra_kind kind, const void* samples,
                            Image_Coord size, int bytes_per_sample,
                            const pyra_encode_options& options,
                            Progress* progress = nullptr);
// The smallest side the encoder of `kind` takes.
int Smallest_Side(pyra_kind kind);

// The header of `kind`, or of the one kind whose header is consistent.
pyra_header Read_Header(const uint8_t* data, size_t size, pyra_kind kind);

// Decodes a greyscale stream once, upward, telling `watch` of its image at
// `first_budget` and at each budget the watch then asks for, until it asks
// for none or the stream ends.
void Decode_Grey_Upward(Byte_Source& source, const pyra_decode_options& options,
                        int first_budget, Budget_Watch& watch);

// Decodes into `samples` (pyra_decoded_size bytes) as the options ask.
Decoded Decode(const uint8_t* data, size_t size, const pyra_header& header,
               const pyra_decode_options& options, void* samples);

// Side of an image 2^reduce times smaller, rounded up.
inline int Reduced_Side(int side, int reduce) {
  return (side + (1 << reduce) - 1) >> reduce;
}

}  // namespace pyra::stream

#endif
