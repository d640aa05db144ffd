// The plain-bit codec behind the C API.
#include "codec/plain_codec.h"
#include "image/grey_image.h"
#include "stream/kind_common.h"

namespace pyra::stream {

namespace {

void Check_Plain_Header(const plain::Header& header) {
  Check_Coded_Sides(header.dimension, PYRA_MIN_SIDE_PLAIN, "plain-bit");
}

}  // namespace

void Encode_Plain(const void* samples, Image_Coord size, int bytes_per_sample,
                  const pyra_encode_options& options, Byte_Sink& out,
                  Progress* progress) {
  const Encode_Options encode = Encode_Options_Of(options, progress);
  plain::Encoder encoder(samples, size, bytes_per_sample, encode);
  encoder.encode(out);
}

bool Plain_Header(const uint8_t* data, size_t size, pyra_header& header) {
  Buffer_Source source(data, size);
  std::optional<plain::Decoder> started;
  const plain::Decoder& decoder =
      Start_Reading(started, source, Decode_Options());
  Check_Plain_Header(decoder.header());
  header = Public_Header(decoder.header(),
                         Float_Image_BW::levels_for(decoder.header().dimension),
                         PYRA_PLAIN);
  return true;
}

Decoded Decode_Plain(const uint8_t* data, size_t size,
                     const pyra_decode_options& options, void* samples) {
  Buffer_Source source(data, size);
  Decode_Options decode;
  decode.threads = options.threads;
  decode.reduce = options.reduce;
  // The whole buffer: every decision whose bits are there.
  decode.data_end = Data_End::report;
  std::optional<plain::Decoder> started;
  plain::Decoder& decoder = Start_Reading(started, source, decode);
  Check_Plain_Header(decoder.header());
  const int rate_budget = Rate_Budget(Float_Rate(options.rate),
                                      Rate_Mult(decoder.header().dimension));
  const int budget =
      options.partial ? Prefix_Budget(size, rate_budget) : rate_budget;
  const Decode_Report report = decoder.decode(budget);
  // A plain-bit stream has no end of its own: read whole at rate 0 it is
  // complete; at a rate, when its bytes held that rate.
  Decoded decoded;
  decoded.complete =
      (rate_budget == INT_MAX || report.end != Decode_End::data_ended) &&
      !(options.partial && budget < rate_budget);
  decoder.store(samples);
  decoded.bytes_used = std::min<size_t>(decoder.bytes_read(), size);
  return decoded;
}

}  // namespace pyra::stream
