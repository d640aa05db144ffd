// The colour codec behind the C API.
#include "api/kind_common.h"
#include "codec/colour_codec.h"

namespace pyra::api {

namespace {

using colour::Decoder_Run;

// Both the header call and the decoder come in through here, so a stream refused by one is refused
// by the other with the same error. The sides are tested before the rest of the header.
void Start(Decoder_Run& run, Byte_Source& source) {
  colour::Read_Header(run, source);
  Check_Coded_Sides(run.dimension, colour::MIN_CODED_SIDE, "colour");
  colour::Check_Header(run);
}

}  // namespace

std::vector<uint8_t> Encode_Colour(const uint8_t* rgb, Image_Coord size,
                                   const pyra_encode_options& options) {
  colour::Encoder_Run run;
  run.dimension = size;
  run.threads = options.threads;
  run.image.load(size, rgb);
  colour::Set_Budget(run, Float_Rate(options.rate));
  colour::Prepare_Encoding(run);
  Memory_Sink sink;
  colour::Encode(run, sink);
  return sink.take();
}

bool Colour_Header(const uint8_t* data, size_t size, pyra_header& header) {
  Memory_Source source(data, size);
  Decoder_Run run;
  Start(run, source);
  // Clears the fields that this kind does not set, so the caller never sees leftovers.
  header = pyra_header{};
  header.kind = PYRA_COLOUR;
  // In an Image_Coord, x counts lines and y counts pixels along a line.
  header.lines = run.dimension.x;
  header.pixels = run.dimension.y;
  header.bytes_per_sample = 1;
  header.channels = 3;
  header.threshold_bits = run.threshold_bits;
  header.levels = Image_3C::levels_for(run.dimension);
  for (int k = 0; k < 3; ++k) {
    header.colour_mean[k] = run.mean[k];
    for (int l = 0; l < 3; ++l)
      header.colour_matrix[k][l] = run.transf_matrix[k][l];
  }
  // Only the header has been read from the source so far, so the bytes counted are the header's
  // length.
  header.header_bytes = run.way.data_file.byte_count;
  return true;
}

Decoded Decode_Colour(const uint8_t* data, size_t size,
                      const pyra_decode_options& options, void* samples) {
  Memory_Source source(data, size);
  Decoder_Run run;
  Start(run, source);
  Take_Decode_Options(run, options);
  const float rate = Float_Rate(options.rate);
  colour::Set_Budget(run, rate, static_cast<long>(size));
  // A colour stream has no end of its own: read whole, it is complete unless
  // a rate asked for more than it holds, or it is a prefix cut short.
  const int rate_budget = Rate_Budget(rate, run.rate_mult);
  Decoded decoded;
  // INT_MAX stands for no limit from the rate. Otherwise a rate budget of 4000 bytes against a
  // byte budget of 5000 is complete, and one of 6000 is not.
  decoded.complete = rate_budget == INT_MAX || rate_budget <= run.byte_budget;
  if (options.partial) {
    run.byte_budget = Prefix_Budget(size, rate_budget);
    decoded.complete = run.byte_budget == rate_budget;
  }
  colour::Decode(run);
  run.image.store(static_cast<uint8_t*>(samples));
  // Capped so that the caller is never told of more bytes than it passed.
  decoded.bytes_used = std::min<size_t>(run.way.data_file.byte_count, size);
  return decoded;
}

}  // namespace pyra::api
