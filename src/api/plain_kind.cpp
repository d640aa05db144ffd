// The plain-bit codec behind the C API.
#include "api/kind_common.h"
#include "codec/plain_codec.h"

namespace pyra::api {

namespace {

using plain::Decoder_Run;

// A bits decoder reads no byte ahead: a header whose bits are there is
// whole.
void Start(Decoder_Run& run, Byte_Source& source) {
  plain::Read_Header(run, source);
  Check_Coded_Sides(run.dimension, PYRA_MIN_SIDE_PLAIN, "plain-bit");
}

}  // namespace

std::vector<uint8_t> Encode_Plain(const void* samples, Image_Coord size,
                                  int bytes_per_sample,
                                  const pyra_encode_options& options) {
  plain::Encoder_Run run;
  run.dimension = size;
  run.threads = options.threads;
  run.image.load(size, samples, bytes_per_sample);
  plain::Set_Budget(run, Float_Rate(options.rate));
  plain::Prepare_Encoding(run, options.smoothing);
  Memory_Sink sink;
  plain::Encode(run, sink);
  return sink.take();
}

bool Plain_Header(const uint8_t* data, size_t size, pyra_header& header) {
  Memory_Source source(data, size);
  Decoder_Run run;
  Start(run, source);
  header = Greyscale_Header(run, PYRA_PLAIN);
  return true;
}

Decoded Decode_Plain(const uint8_t* data, size_t size,
                     const pyra_decode_options& options, void* samples) {
  Memory_Source source(data, size);
  Decoder_Run run;
  Start(run, source);
  Take_Decode_Options(run, options);
  const float rate = Float_Rate(options.rate);
  plain::Set_Budget(run, 1.0f);  // rate_mult for the dimension
  const int rate_budget = Rate_Budget(rate, run.rate_mult);
  run.byte_budget = rate_budget;
  // The whole buffer: every decision whose bits are there.
  run.stop_at_end = true;
  if (options.partial) run.byte_budget = Prefix_Budget(size, rate_budget);
  plain::Decode(run);
  // A plain-bit stream has no end of its own: read whole at rate 0 it is
  // complete; at a rate, when its bytes held that rate.
  Decoded decoded;
  decoded.complete = (rate_budget == INT_MAX || !run.way.data_file.ended) &&
                     !(options.partial && run.byte_budget < rate_budget);
  run.image.store(samples);
  decoded.bytes_used = std::min<size_t>(run.way.data_file.byte_count, size);
  return decoded;
}

}  // namespace pyra::api
