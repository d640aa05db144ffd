// The greyscale codec behind the C API.
#include <cmath>
#include <memory>

#include "codec/grey_codec.h"
#include "codec/header_checks.h"
#include "image/grey_image.h"
#include "stream/kind_common.h"

namespace pyra::stream {

namespace {

// Past-end bytes the decoder of a complete stream may still take for its
// look-ahead after the last decision.
constexpr int COMPLETE_SLACK = 2;

void Check_Grey_Header(const grey::Header& header) {
  // The decoder's planes take sides from 64, below the encoder's 121.
  Check_Coded_Sides(header.dimension, 64, "greyscale");
  if (!Grey_Mean_Valid(header.bytes_per_sample, header.mean, header.mean_shift))
    Error(Fault::stream,
          "not a greyscale stream: its header's mean is not "
          "one the encoder writes");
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

// How a run may treat bytes it reads past the end of the buffer.
enum class Past_End {
  // Only a complete stream's last look-ahead: anything more means the
  // budget decided with bytes that are not there.
  refused,
  // Read as the classic decoder reads them (ones), up to its limit.
  classic,
};

// One decoding run over the whole buffer: its header read (and checked) as
// it starts, decoded at most once.
struct Grey_Run {
  Buffer_Source source;
  std::optional<grey::Decoder> started;
  grey::Decoder& decoder;
  int budget = 0;
  bool decoded = false;
  Decode_Report report;

  Grey_Run(const uint8_t* data, size_t size, const pyra_decode_options& options)
      : source(data, size),
        decoder(Start_Reading(started, source, Options(options))) {
    Check_Grey_Header(decoder.header());
  }

  static Decode_Options Options(const pyra_decode_options& options) {
    Decode_Options decode;
    decode.threads = options.threads;
    decode.reduce = options.reduce;
    decode.data_end = Data_End::report;
    return decode;
  }
};

// The runs of one whole-buffer decode. The first run's header gives the
// budgets; a run at the budget of the run before is that run again, so
// its outcome is taken as it is rather than decoded anew, and so is a run
// at the budget that the first run was told to keep on its way.
class Grey_Decoding {
 public:
  Grey_Decoding(const uint8_t* data, size_t size,
                const pyra_decode_options& options)
      : data_(data),
        size_(size),
        options_(options),
        run_(std::make_unique<Grey_Run>(data, size, options)) {}

  const grey::Header& header() const { return run_->decoder.header(); }

  // A budget the first run keeps on its way, for a later Decode_At.
  void Keep(int budget) { keep_ = budget; }

  // Decodes at `budget` into `samples`; true when its reading past the end
  // stayed within what `past_end` allows.
  bool Decode_At(int budget, Past_End past_end, void* samples,
                 Decoded& decoded) {
    const Decode_Report* kept = run_->decoded && run_->budget != budget
                                    ? run_->decoder.kept(budget)
                                    : nullptr;
    if (run_->decoded && run_->budget != budget && kept == nullptr)
      run_ = std::make_unique<Grey_Run>(data_, size_, options_);
    if (!run_->decoded) {
      run_->report = run_->decoder.decode(budget, keep_);
      run_->budget = budget;
      run_->decoded = true;
    }
    const Decode_Report& report = kept != nullptr ? *kept : run_->report;
    if (report.end == Decode_End::data_ended) return false;
    if (past_end == Past_End::refused &&
        (report.bytes_past_end > COMPLETE_SLACK ||
         (report.bytes_past_end > 0 && report.bytes_read >= budget)))
      return false;
    if (kept != nullptr)
      run_->decoder.store_kept(samples);
    else
      run_->decoder.store(samples);
    decoded.bytes_used = std::min<size_t>(report.bytes_read, size_);
    return true;
  }

  // A prefix: the whole stream at a budget inside it, or, when the prefix
  // ends before its first decision, the header's image.
  void Decode_Prefix(int budget, void* samples, Decoded& decoded) {
    if (!Decode_At(Prefix_Budget(size_, budget), Past_End::refused, samples,
                   decoded))
      Decode_At(grey::NO_DECISION, Past_End::refused, samples, decoded);
  }

 private:
  const uint8_t* data_;
  size_t size_;
  const pyra_decode_options& options_;
  std::unique_ptr<Grey_Run> run_;
  int keep_ = -1;
};

// The budget of the rate a whole buffer holds, 8 x size / (lines x pixels):
// a file of N bytes is read to N - 1, as the classic decoder reads a file
// at the rate of its size. (A stream's header does not record the rate it
// was coded at; a caller who knows it passes it as the decode's rate.)
int Whole_Buffer_Budget(size_t size) {
  return size > static_cast<size_t>(INT_MAX) ? INT_MAX
                                             : static_cast<int>(size) - 1;
}

}  // namespace

void Encode_Grey(const void* samples, Image_Coord size, int bytes_per_sample,
                 const pyra_encode_options& options, Byte_Sink& out,
                 Progress* progress) {
  const Encode_Options encode = Encode_Options_Of(options, progress);
  grey::Encoder encoder(samples, size, bytes_per_sample, encode);
  encoder.encode(out);
}

bool Grey_Header(const uint8_t* data, size_t size, pyra_header& header) {
  if (Reads_As_Colour(data, size))
    Error(Fault::stream, "not a greyscale stream: its header reads as colour");
  Buffer_Source source(data, size);
  std::optional<grey::Decoder> started;
  const grey::Decoder& decoder =
      Start_Reading(started, source, Decode_Options());
  Check_Grey_Header(decoder.header());
  header = Public_Header(decoder.header(),
                         Image_BW::levels_for(decoder.header().dimension),
                         PYRA_GREY);
  return true;
}

void Decode_Grey_Upward(Byte_Source& source, const pyra_decode_options& options,
                        int first_budget, Budget_Watch& watch) {
  Decode_Options decode = Grey_Run::Options(options);
  decode.watch = &watch;
  grey::Decoder decoder(source, decode);
  Check_Grey_Header(decoder.header());
  try {
    decoder.decode(first_budget);
  } catch (const Watch_Ended&) {
  }
}

Decoded Decode_Grey(const uint8_t* data, size_t size,
                    const pyra_decode_options& options, void* samples) {
  Grey_Decoding decoding(data, size, options);
  const int budget = Rate_Budget(Float_Rate(options.rate),
                                 Rate_Mult(decoding.header().dimension));
  Decoded decoded;
  if (options.partial) {
    decoded.complete = Prefix_Budget(size, budget) == budget;
    decoding.Decode_Prefix(budget, samples, decoded);
    return decoded;
  }
  // A stream coded at a rate, or cut, is read at the rate its bytes hold:
  // the run at the budget kept on the way when that is below.
  const int whole = std::min(Whole_Buffer_Budget(size), budget);
  if (whole > 0) decoding.Keep(whole);
  if (decoding.Decode_At(budget, Past_End::refused, samples, decoded))
    return decoded;
  decoded.complete = false;
  if (whole > 0 &&
      decoding.Decode_At(whole, Past_End::classic, samples, decoded))
    return decoded;
  decoding.Decode_Prefix(budget, samples, decoded);
  return decoded;
}

}  // namespace pyra::stream
