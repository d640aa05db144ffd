// The colour codec behind the C API.
#include "codec/colour_codec.h"
#include "image/colour_image.h"
#include "stream/kind_common.h"

namespace pyra::stream {

namespace {

// Reads and checks the header as `decoder` starts.
void Check_Colour_Header(const colour::Decoder& decoder) {
  // Sides go first, so a header with sides out of range is refused with a message that names them,
  // before check_header looks at the other fields.
  Check_Coded_Sides(decoder.header().dimension, colour::MIN_CODED_SIDE,
                    "colour");
  decoder.check_header();
}

// Carries over only threads and reduce. The rate and partial options act later, through the byte
// budget that Decode_Colour works out.
Decode_Options Options(const pyra_decode_options& options) {
  Decode_Options decode;
  decode.threads = options.threads;
  decode.reduce = options.reduce;
  return decode;
}

}  // namespace

void Encode_Colour(const uint8_t* rgb, Image_Coord size,
                   const pyra_encode_options& options, Byte_Sink& out,
                   Progress* progress) {
  const Encode_Options encode = Encode_Options_Of(options, progress);
  colour::Encoder encoder(rgb, size, encode);
  encoder.encode(out);
}

// Refusal is by exception: the result is true whenever the call returns. The greyscale reader
// relies on this, taking a throw other than a memory failure to mean the stream is not colour.
bool Colour_Header(const uint8_t* data, size_t size, pyra_header& header) {
  Buffer_Source source(data, size);
  // Holds the decoder that the reference below points into, so it must stay in scope as long as
  // that reference is used.
  std::optional<colour::Decoder> started;
  const colour::Decoder& decoder =
      Start_Reading(started, source, Decode_Options());
  Check_Colour_Header(decoder);
  const colour::Header& fields = decoder.header();
  header = pyra_header{};
  header.kind = PYRA_COLOUR;
  // In an Image_Coord x counts lines (the height) and y counts pixels per line (the width).
  header.lines = fields.dimension.x;
  header.pixels = fields.dimension.y;
  header.bytes_per_sample = 1;
  header.channels = 3;
  header.threshold_bits = fields.threshold_bits;
  header.levels = Image_3C::levels_for(fields.dimension);
  for (int k = 0; k < 3; ++k) {
    header.colour_mean[k] = fields.mean[k];
    for (int l = 0; l < 3; ++l)
      header.colour_matrix[k][l] = fields.matrix[k][l];
  }
  header.header_bytes = fields.header_bytes;
  return true;
}

Decoded Decode_Colour(const uint8_t* data, size_t size,
                      const pyra_decode_options& options, void* samples) {
  Buffer_Source source(data, size);
  std::optional<colour::Decoder> started;
  colour::Decoder& decoder = Start_Reading(started, source, Options(options));
  Check_Colour_Header(decoder);
  const float rate = Float_Rate(options.rate);
  const Image_Coord dimension = decoder.header().dimension;
  int budget =
      colour::Budget_Of_Rate(rate, dimension, static_cast<long>(size)).bytes;
  // A colour stream has no end of its own: read whole, it is complete unless
  // a rate asked for more than it holds, or it is a prefix cut short.
  const int rate_budget = Rate_Budget(rate, Rate_Mult(dimension));
  Decoded decoded;
  // INT_MAX means no rate was asked for. Otherwise a rate worth 5000 bytes against a budget of
  // 3000 gives false.
  decoded.complete = rate_budget == INT_MAX || rate_budget <= budget;
  if (options.partial) {
    // Stops PREFIX_MARGIN bytes short of the buffer's end, or at the rate's budget if that is
    // lower. With rate 0 the rate budget is INT_MAX, which the prefix budget does not reach for
    // ordinary sizes, so the result is reported as incomplete.
    budget = Prefix_Budget(size, rate_budget);
    decoded.complete = budget == rate_budget;
  }
  decoder.decode(budget);
  decoder.store(static_cast<uint8_t*>(samples));
  // Capped at the buffer's size, so a caller can use the count as an offset into its data.
  decoded.bytes_used = std::min<size_t>(decoder.bytes_read(), size);
  return decoded;
}

}  // namespace pyra::stream
