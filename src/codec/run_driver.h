// The steps of a coding run that every codec takes alike: a stream coded
// from the header fields and the passes, a header read back, and a stream
// decoded into a rebuilt image. A codec's Coder supplies the header
// (Code_Header), the passes (Process_Image: true when they stopped at the
// byte budget) and the image; the codec says how its image is shaped from a
// header and what closes its stream.
#ifndef PYRA_CODEC_RUN_DRIVER_H
#define PYRA_CODEC_RUN_DRIVER_H

#include <type_traits>

#include "base/byte_stream.h"
#include "base/failure.h"
#include "base/progress.h"
#include "codec/coding.h"
#include "entropy/arithmetic_coder.h"
#include "entropy/plain_bits.h"
#include "tree/geometry.h"

namespace pyra {

// Past-end bytes and data ends of the two kinds of stream. An arithmetic
// decoder fails beyond its look-ahead of 14 bytes; a plain-bit decoder
// reads no byte ahead and marks the end it met.
inline int Bytes_Past_End(const arith::Decoder& decoder) {
  return decoder.garbage_bytes;
}
inline bool Data_Ran_Out(const arith::Decoder& decoder) {
  return decoder.garbage_bytes > 14;
}
inline int Bytes_Past_End(const bits::Decoder& decoder) {
  return decoder.ended ? 1 : 0;
}
inline bool Data_Ran_Out(const bits::Decoder& decoder) { return decoder.ended; }

// The report of a decoding run that ends now, for `end` unless its data
// ran out.
template <class Stream>
Decode_Report Report_Of(const Stream& stream, Decode_End end) {
  Decode_Report report;
  report.end = Data_Ran_Out(stream) ? Decode_End::data_ended : end;
  report.bytes_read = stream.byte_count;
  report.bytes_past_end = Bytes_Past_End(stream);
  return report;
}

// An encoding run tells its caller where a pass at `plane` ends (see
// Pass_Mark); a decoding run has nothing to tell.
template <class Run>
void Mark_Pass(const Run& run, int plane, int step) {
  if constexpr (!std::decay_t<decltype(run.way)>::decoding)
    Pass_End(run.progress, Pass_Mark(plane, step),
             run.way.data_file.byte_count);
}

// Codes the header and the passes into `out` until the budget; the stream
// is complete and flushed when it returns.
template <class Run>
void Encode_Stream(Run& run, Byte_Sink& out) {
  run.way.data_file.open(out);
  run.Code_Header();
  Pass_End(run.progress, HEADER_MARK, run.way.data_file.byte_count);
  Begin(run.progress, Stage::coding);
  run.Process_Image();
  run.way.data_file.close();
}

// Reads the header fields from `in` into the run.
template <class Run>
void Read_Stream_Header(Run& run, Byte_Source& in) {
  run.way.data_file.open(in);
  run.Code_Header();
}

// Starts a decoding run: the caller's options, then the header fields
// read from `in`.
template <class Run>
void Start_Decoding(Run& run, Byte_Source& in, const Decode_Options& options) {
  run.progress = options.progress;
  run.threads = options.threads;
  run.vector = options.vector;
  run.image.reduce = options.reduce;
  Read_Stream_Header(run, in);
}

// After the header: shape_image(run.image) readies the image for the
// header's pyramid, the passes rebuild it until the budget, close_stream()
// ends the reading, and the image is recovered. A stream that runs out of
// bytes fails, or with Data_End::report ends the run, its image then
// recovered only when the codec's passes stop cleanly at the end.
template <class Run, class Shape_Image, class Close_Stream>
Decode_Report Decode_Stream(Run& run, Data_End data_end,
                            Shape_Image shape_image,
                            Close_Stream close_stream) {
  run.image.progress = run.progress;
  shape_image(run.image);
  run.pyramid_dim = run.image.pyr_dim;
  run.pyramid_levels = Tree_Levels(run.pyramid_dim);
  Begin(run.progress, Stage::decoding);
  const auto& stream = run.way.data_file;
  Decode_End end = Decode_End::last_plane;
  try {
    if (run.Process_Image()) end = Decode_End::budget;
  } catch (const Failure&) {
    if (data_end == Data_End::fail || !Data_Ran_Out(stream)) throw;
    // the passes stopped midway: no image to recover
    return Report_Of(stream, Decode_End::data_ended);
  }
  const Decode_Report report = Report_Of(stream, end);
  close_stream();
  run.image.recover();
  return report;
}

}  // namespace pyra

#endif
