// The greyscale codec behind the C API.
#include <cmath>

#include "api/kind_common.h"
#include "codec/header_checks.h"
#include "codec/grey_codec.h"

namespace pyra::api {

namespace {

using grey::Decoder_Run;
using grey::Encoder_Run;

// Past-end bytes the decoder of a complete stream may still take for its
// look-ahead after the last decision.
constexpr int COMPLETE_SLACK = 2;

void Check_Grey_Header(const Decoder_Run& run) {
  // The decoder's planes take sides from 64, below the encoder's 121.
  Check_Coded_Sides(run.dimension, 64, "greyscale");
  if (!Grey_Mean_Valid(run.pel_bytes, run.mean, run.mean_shift))
    Error(Fault::stream, "not a greyscale stream: its header's mean is not "
                         "one the encoder writes");
}

// Reads the header into `run`; a stream that ends inside it is truncated
// (Read_Header refuses it).
void Start(Decoder_Run& run, Byte_Source& source) {
  grey::Read_Header(run, source);
  Check_Grey_Header(run);
}

// Both arithmetic-coded kinds begin alike, and a greyscale header's few
// checks pass by chance for some colour streams; a colour header's matrix
// never passes by chance, so a stream that reads as one is colour.
bool Reads_As_Colour(const uint8_t* data, size_t size) {
  pyra_header header;
  try {
    return Colour_Header(data, size, header);
  } catch (const Failure& failure) {
    if (failure.kind() == Fault::memory) throw;
    return false;
  }
}

// A budget below every decision: the image of the header's mean alone,
// for prefixes that end before their first decision does.
constexpr int NO_DECISION = -1;

// How a run may treat bytes it reads past the end of the buffer.
enum class Past_End {
  // Only a complete stream's last look-ahead: anything more means the
  // budget decided with bytes that are not there.
  refused,
  // Read as the classic decoder reads them (ones), up to its limit.
  classic,
};

// One decoding run at `budget`; true when its reading past the end stayed
// within what `past_end` allows.
bool Decode_At(const uint8_t* data, size_t size, int budget, Past_End past_end,
               const pyra_decode_options& options, void* samples,
               Decoded& decoded) {
  Memory_Source source(data, size);
  Decoder_Run run;
  Start(run, source);
  Take_Decode_Options(run, options);
  grey::Set_Budget(run, 8.0f);  // rate_mult for the dimension
  run.byte_budget = budget;
  if (budget == NO_DECISION) run.threshold_bits = 0;  // no plane to code
  try {
    grey::Decode(run);
  } catch (const Failure& failure) {
    if (run.way.data_file.garbage_bytes <= 14) throw;
    return false;  // the data ended
  }
  const auto& coded = run.way.data_file;
  if (past_end == Past_End::refused &&
      (coded.garbage_bytes > COMPLETE_SLACK ||
       (coded.garbage_bytes > 0 && coded.byte_count >= budget)))
    return false;
  run.image.store(samples);
  decoded.bytes_used = std::min<size_t>(run.way.data_file.byte_count, size);
  return true;
}

// A prefix: the whole stream at a budget inside it, or, when the prefix
// ends before its first decision, the header's image.
void Decode_Prefix(const uint8_t* data, size_t size, int budget,
                   const pyra_decode_options& options, void* samples,
                   Decoded& decoded) {
  if (!Decode_At(data, size, Prefix_Budget(size, budget), Past_End::refused,
                 options, samples, decoded))
    Decode_At(data, size, NO_DECISION, Past_End::refused, options, samples,
              decoded);
}

// The budget of the rate a whole buffer holds, 8 x size / (lines x pixels):
// a file of N bytes is read to N - 1, as the classic decoder reads a file
// at the rate of its size.
int Whole_Buffer_Budget(size_t size) {
  return size > static_cast<size_t>(INT_MAX) ? INT_MAX
                                             : static_cast<int>(size) - 1;
}

}  // namespace

std::vector<uint8_t> Encode_Grey(const void* samples, Image_Coord size,
                                 int bytes_per_sample,
                                 const pyra_encode_options& options) {
  Encoder_Run run;
  run.dimension = size;
  run.threads = options.threads;
  run.image.load(size, samples, bytes_per_sample);
  grey::Set_Budget(run, Float_Rate(options.rate));
  grey::Prepare_Encoding(run, options.smoothing);
  Memory_Sink sink;
  grey::Encode(run, sink);
  return sink.take();
}

bool Grey_Header(const uint8_t* data, size_t size, pyra_header& header) {
  if (Reads_As_Colour(data, size))
    Error(Fault::stream, "not a greyscale stream: its header reads as colour");
  Memory_Source source(data, size);
  Decoder_Run run;
  Start(run, source);
  header = Greyscale_Header(run, PYRA_GREY);
  return true;
}

Decoded Decode_Grey(const uint8_t* data, size_t size,
                    const pyra_decode_options& options, void* samples) {
  Image_Coord dimension;
  {
    Memory_Source source(data, size);
    Decoder_Run run;
    Start(run, source);
    dimension = run.dimension;
  }
  const int budget = Rate_Budget(Float_Rate(options.rate), Rate_Mult(dimension));
  Decoded decoded;
  if (options.partial) {
    decoded.complete = Prefix_Budget(size, budget) == budget;
    Decode_Prefix(data, size, budget, options, samples, decoded);
    return decoded;
  }
  if (Decode_At(data, size, budget, Past_End::refused, options, samples,
                decoded))
    return decoded;
  // A stream coded at a rate, or cut: read at the rate its bytes hold.
  decoded.complete = false;
  const int whole = std::min(Whole_Buffer_Budget(size), budget);
  if (whole > 0 && Decode_At(data, size, whole, Past_End::classic, options,
                             samples, decoded))
    return decoded;
  Decode_Prefix(data, size, budget, options, samples, decoded);
  return decoded;
}

}  // namespace pyra::api
