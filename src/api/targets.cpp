// Quality targets over embedded streams: the PSNR of a decode, and the
// shortest prefix of a stream that reaches a PSNR, found in a stream coded
// whole or in one being coded, whose coding stops once every prefix asked
// for is known. Prefixes are decoded by the public decode call, so that a
// prefix is read exactly as a caller's buffer is.
#include <algorithm>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "api/call_rules.h"
#include "api/prefix_search.h"
#include "base/byte_stream.h"
#include "base/parallel.h"
#include "pyra/pyra.h"
#include "stream/kinds.h"

namespace pyra::api {
namespace {

// Sum of squared differences, exact in 64 bits (at most 2^32 per sample).
template <class Sample>
uint64_t Squared_Error(const void* original, const void* decoded,
                       size_t count) {
  const Sample* a = static_cast<const Sample*>(original);
  const Sample* b = static_cast<const Sample*>(decoded);
  uint64_t sum = 0;
  for (size_t i = 0; i < count; ++i) {
    const int64_t difference = static_cast<int64_t>(a[i]) - b[i];
    sum += static_cast<uint64_t>(difference * difference);
  }
  return sum;
}

// 255 for bytes; for 16-bit samples the largest value of the original's
// significant bits.
double Peak_Of(const void* original, size_t count, int bytes_per_sample) {
  if (bytes_per_sample == 1) return 255;
  const uint16_t* samples = static_cast<const uint16_t*>(original);
  const unsigned largest =
      count == 0 ? 0 : *std::max_element(samples, samples + count);
  int bits = 1;
  while (bits < 16 && (largest >> bits) != 0) ++bits;
  return static_cast<double>((1u << bits) - 1);
}

double Psnr_Of(const void* original, const void* decoded, size_t count,
               int bytes_per_sample, double peak) {
  const uint64_t sum = bytes_per_sample == 1
                           ? Squared_Error<uint8_t>(original, decoded, count)
                           : Squared_Error<uint16_t>(original, decoded, count);
  if (sum == 0) return HUGE_VAL;
  return 10 * std::log10(peak * peak * static_cast<double>(count) /
                         static_cast<double>(sum));
}

// A failed call's status and message thrown on, for Guard to give back.
[[noreturn]] void Throw(pyra_status status, const pyra_error& error) {
  switch (status) {
    case PYRA_ERROR_ARGUMENT:
      throw Failure(Fault::argument, error.message);
    case PYRA_ERROR_STREAM:
      throw Failure(Fault::stream, error.message);
    case PYRA_ERROR_TRUNCATED:
      throw Failure(Fault::truncated, error.message);
    case PYRA_ERROR_MEMORY:
      throw std::bad_alloc();
    case PYRA_ERROR_LIMIT:
      throw Failure(Fault::limit, error.message);
    case PYRA_ERROR_IO:
      throw Failure(Fault::io, error.message);
    default:
      throw std::runtime_error(error.message);
  }
}

// Sides up to `most`, and samples a size_t can count.
bool Shape_Valid(int lines, int pixels, int channels, int bytes_per_sample,
                 int most = PYRA_MAX_SIDE) {
  return lines >= 1 && pixels >= 1 && lines <= most && pixels <= most &&
         (channels == 1 || channels == 3) &&
         (bytes_per_sample == 1 || bytes_per_sample == 2) &&
         static_cast<uint64_t>(lines) * pixels * channels * bytes_per_sample <=
             SIZE_MAX;
}

// Decodes prefixes of a stream and measures them against the original.
class Prefix_Meter {
 public:
  Prefix_Meter(const void* original, const pyra_header& header,
               const pyra_decode_options& options)
      : original_(original),
        header_(header),
        options_(options),
        count_(static_cast<size_t>(header.lines) * header.pixels *
               header.channels),
        peak_(Peak_Of(original, count_, header.bytes_per_sample)) {}

  // The PSNR of `stream`'s first `size` bytes, decoded into `buffer` with
  // `threads`. A prefix (shorter than the whole stream) cut inside its
  // header measures -infinity; other failures are thrown.
  double Measure(const uint8_t* stream, size_t size, bool prefix, int threads,
                 std::vector<uint8_t>& buffer) const {
    buffer.resize(pyra_decoded_size(&header_, 0));
    pyra_decode_options options = options_;
    options.threads = threads;
    pyra_error error{};
    const pyra_status status = pyra_decode_into(
        stream, size, &options, buffer.data(), buffer.size(), nullptr, &error);
    if (prefix &&
        (status == PYRA_ERROR_TRUNCATED || status == PYRA_ERROR_STREAM))
      return -HUGE_VAL;
    if (status != PYRA_OK) Throw(status, error);
    return Psnr_Of(buffer.data());
  }

  // The PSNR of decoded samples.
  double Psnr_Of(const uint8_t* decoded) const {
    return api::Psnr_Of(original_, decoded, count_, header_.bytes_per_sample,
                        peak_);
  }
  size_t decoded_size() const { return pyra_decoded_size(&header_, 0); }
  const pyra_decode_options& options() const { return options_; }

  // Measures `lengths` of `stream`, several at once when `threads` allow,
  // each thread into a buffer of its own that stays for the next call (a
  // new one would be faulted in and cleared each time).
  std::vector<double> Measure_All(const uint8_t* stream,
                                  const std::vector<size_t>& lengths,
                                  const Prefix_Range& range, int threads) {
    std::vector<double> psnrs(lengths.size());
    const int count = static_cast<int>(lengths.size());
    const int at_once = std::max(1, std::min(threads, count));
    const int each = std::max(1, threads / at_once);
    if (buffers_.size() < static_cast<size_t>(at_once))
      buffers_.resize(at_once);
    For_Blocks(at_once, count, [&](int block, int first, int end) {
      for (int i = first; i < end; ++i)
        psnrs[i] =
            Measure(stream, lengths[i], lengths[i] < range.end || !range.whole,
                    each, buffers_[block]);
    });
    return psnrs;
  }

 private:
  const void* original_;
  pyra_header header_;
  pyra_decode_options options_;
  size_t count_;
  double peak_;
  std::vector<std::vector<uint8_t>> buffers_;
};

// The bytes of a stream as they become known.
class Coded_Bytes {
 public:
  virtual ~Coded_Bytes() = default;
  // What is coded now; its bytes stay at data() until the next call.
  virtual Prefix_Range Now() = 0;
  // Waits until `length` bytes are coded or the stream is whole.
  virtual Prefix_Range Wait_For(size_t length) = 0;
  // No byte beyond those coded is needed.
  virtual void Enough() {}
  virtual const uint8_t* data() const = 0;
  // The bytes from the first on, as they come.
  virtual std::unique_ptr<Byte_Source> Source() = 0;
};

class Whole_Stream final : public Coded_Bytes {
 public:
  Whole_Stream(const uint8_t* stream, size_t size)
      : stream_(stream), size_(size) {}
  Prefix_Range Now() override { return {1, size_, true}; }
  Prefix_Range Wait_For(size_t) override { return Now(); }
  const uint8_t* data() const override { return stream_; }
  std::unique_ptr<Byte_Source> Source() override {
    return std::make_unique<Memory_Source>(stream_, size_);
  }

 private:
  const uint8_t* stream_;
  size_t size_;
};

// Codes a stream in a thread of its own, which waits once it is well
// ahead of the bytes asked for and gives up once told it has coded enough.
class Coding_Stream final : public Coded_Bytes {
 public:
  using Code = std::function<void(Byte_Sink&)>;

  explicit Coding_Stream(Code code) : code_(std::move(code)) {
    try {
      coder_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      inline_ = true;  // no thread to be had: code it whole here
      Run();
    }
  }
  ~Coding_Stream() override {
    Enough();
    if (coder_.joinable()) coder_.join();
  }

  Prefix_Range Now() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return Taken();
  }
  Prefix_Range Wait_For(size_t length) override {
    std::unique_lock<std::mutex> lock(mutex_);
    asked_ = std::max(asked_, length);
    changed_.notify_all();
    changed_.wait(lock, [&] { return coded_.size() >= length || ended_; });
    return Taken();
  }
  void Enough() override {
    std::lock_guard<std::mutex> lock(mutex_);
    enough_ = true;
    changed_.notify_all();
  }
  const uint8_t* data() const override { return taken_.data(); }
  std::unique_ptr<Byte_Source> Source() override {
    return std::make_unique<Reader>(*this);
  }

 private:
  // The coded bytes, waiting for the coding to put out more; the end once
  // it has ended.
  class Reader final : public Byte_Source {
   public:
    explicit Reader(Coding_Stream& coding) : coding_(coding) {}

   private:
    bool refill() override {
      std::unique_lock<std::mutex> lock(coding_.mutex_);
      coding_.asked_ = std::max(coding_.asked_, read_ + (size_t{1} << 16));
      coding_.changed_.notify_all();
      coding_.changed_.wait(lock, [&] {
        return coding_.coded_.size() > read_ || coding_.ended_;
      });
      if (coding_.coded_.size() <= read_) return false;
      block_.assign(coding_.coded_.begin() + read_, coding_.coded_.end());
      read_ = coding_.coded_.size();
      next_ = block_.data();
      end_ = block_.data() + block_.size();
      return true;
    }

    Coding_Stream& coding_;
    size_t read_ = 0;
    std::vector<uint8_t> block_;
  };

  void Run() {
    Callback_Sink sink(&Coding_Stream::Put, this);
    std::exception_ptr failure;
    bool whole = false;
    try {
      code_(sink);
      whole = true;
    } catch (...) {
      failure = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (!enough_) failure_ = failure;  // else the sink's refusal stopped it
    ended_ = true;
    whole_ = whole;
    changed_.notify_all();
  }

  // The sink's write: keeps the bytes; waits while a quarter beyond the
  // bytes asked for; refuses them, which stops the coding, once enough.
  static bool Put(void* context, const uint8_t* bytes, size_t count) {
    Coding_Stream& self = *static_cast<Coding_Stream*>(context);
    std::unique_lock<std::mutex> lock(self.mutex_);
    if (self.enough_) return false;
    self.coded_.insert(self.coded_.end(), bytes, bytes + count);
    self.changed_.notify_all();
    if (!self.inline_)
      self.changed_.wait(lock, [&] {
        return self.enough_ ||
               self.coded_.size() < self.asked_ + self.asked_ / 4;
      });
    return true;
  }

  // The bytes coded so far, copied for the measures; the lock held.
  Prefix_Range Taken() {
    if (failure_) std::rethrow_exception(failure_);
    taken_.insert(taken_.end(), coded_.begin() + taken_.size(), coded_.end());
    return {1, taken_.size(), whole_};
  }

  Code code_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<uint8_t> coded_;  // written by the coding thread
  size_t asked_ = 0;
  bool enough_ = false, ended_ = false, whole_ = false, inline_ = false;
  std::exception_ptr failure_;
  std::vector<uint8_t> taken_;  // the measuring thread's copy
  std::thread coder_;
};

struct Target {
  Prefix_Search search;
  Psnr_Curve curve;
};

// Runs the searches of `targets` over `bytes`, measuring what they ask for
// and waiting for the coding when they ask beyond it. Each search sees its
// own measures alone, so that a target's answer never depends on the
// others asked with it. Lengths are decoded one by one (several at once
// when threads allow) or, for a greyscale stream, by runs that decode the
// stream once, upward, and rebuild its image at each length asked.
class Searches final : public Budget_Watch {
 public:
  Searches(Prefix_Meter& meter, size_t header_bytes, Coded_Bytes& bytes,
           std::vector<Target>& targets, int threads, bool upward)
      : meter_(meter),
        header_bytes_(header_bytes),
        bytes_(bytes),
        targets_(targets),
        threads_(threads),
        upward_(upward) {}

  void Run() {
    Now();
    for (;;) {
      const Asked asked = Collect();
      // An upward run needs the bytes beyond the bracket too.
      if (asked.bracketed && !upward_) bytes_.Enough();
      if (asked.least == 0) return;
      if (asked.lengths.empty()) {
        range_ = bytes_.Wait_For(asked.least);
        range_.first = header_bytes_;
      } else if (upward_ && !Whole_Prefix(asked.least)) {
        Run_Upward(asked.least);
      } else {
        Measure(asked.lengths);
      }
    }
  }

  // A prefix of n bytes decodes as the stream does at a budget of n - 1
  // once the first run, at no budget, has failed for lack of bytes, which
  // it does unless the stream ends within the prefix: its image is the
  // run's here when the run has read no byte beyond the prefix and the
  // stream goes on well beyond it. Any other prefix is decoded.
  int Met(int budget, const Decode_Report& report,
          Watched_Image& image) override {
    const size_t length = static_cast<size_t>(budget) + 1;
    if (known_.count(length) == 0) {
      const Prefix_Range ahead = bytes_.Wait_For(length + BEYOND);
      if (report.end != Decode_End::data_ended &&
          static_cast<size_t>(report.bytes_read) <= length &&
          ahead.end >= length + BEYOND) {
        image.Store(samples_.data());
        known_[length] = meter_.Psnr_Of(samples_.data());
      } else {
        Now();
        Measure({length});
      }
    }
    Now();
    const Asked asked = Collect();
    if (asked.least <= length || Whole_Prefix(asked.least)) return 0;
    return static_cast<int>(std::min<size_t>(asked.least - 1, INT_MAX));
  }

 private:
  // Bytes a stream must go on beyond a prefix for an upward run to stand
  // for the prefix's decode.
  static constexpr size_t BEYOND = 4096;

  struct Asked {
    std::vector<size_t> lengths;  // those coded already
    size_t least = 0;             // 0: every answer is known
    bool bracketed = true;
  };

  void Now() {
    range_ = bytes_.Now();
    range_.first = header_bytes_;
  }

  Asked Collect() {
    Asked asked;
    for (Target& target : targets_) {
      size_t length;
      while ((length = target.search.Next(target.curve, range_)) != 0 &&
             known_.count(length) != 0)
        target.curve[length] = known_[length];
      asked.bracketed = asked.bracketed && target.search.bracketed();
      if (length == 0) continue;
      asked.least = asked.least == 0 ? length : std::min(asked.least, length);
      if (length <= range_.end &&
          std::find(asked.lengths.begin(), asked.lengths.end(), length) ==
              asked.lengths.end())
        asked.lengths.push_back(length);
    }
    return asked;
  }

  // The whole stream, or a prefix too near its end for an upward run.
  bool Whole_Prefix(size_t length) const {
    return range_.whole && length + BEYOND > range_.end;
  }

  void Measure(const std::vector<size_t>& lengths) {
    const std::vector<double> psnrs =
        meter_.Measure_All(bytes_.data(), lengths, range_, threads_);
    for (size_t i = 0; i < lengths.size(); ++i) known_[lengths[i]] = psnrs[i];
  }

  void Run_Upward(size_t least) {
    samples_.resize(meter_.decoded_size());
    const std::unique_ptr<Byte_Source> source = bytes_.Source();
    stream::Decode_Grey_Upward(
        *source, meter_.options(),
        static_cast<int>(std::min<size_t>(least - 1, INT_MAX)), *this);
    Now();
    // A run that ended with the stream before the length asked leaves it
    // to a decode of its own.
    if (known_.count(least) == 0) Measure({least});
  }

  Prefix_Meter& meter_;
  size_t header_bytes_;
  Coded_Bytes& bytes_;
  std::vector<Target>& targets_;
  int threads_;
  bool upward_;
  Prefix_Range range_;
  Psnr_Curve known_;
  std::vector<uint8_t> samples_;
};

// The first length worth measuring: 1/64 of the raw image (an eighth of a
// bit per sample), where any image is far from lossless.
size_t Start_Of(const pyra_header& header) {
  return static_cast<size_t>(header.lines) * header.pixels * header.channels *
         header.bytes_per_sample / 64;
}

pyra_decode_options Checked_Decode_Options(const pyra_decode_options* given) {
  pyra_decode_options options = Decode_Options(given);
  if (options.rate != 0 || options.reduce != 0 || options.partial != 0)
    Refuse(
        "a quality target is measured on the whole image "
        "of whole buffers: rate, reduce and partial must be 0");
  return options;
}

void Check_Targets(const double* targets_db, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (std::isnan(targets_db[i])) Refuse("the target PSNR is not a number");
}

void Prefix_For_Psnr(const uint8_t* stream, size_t size, const void* original,
                     double target_db, const pyra_decode_options* given,
                     size_t* prefix_size, double* reached_db) {
  if (stream == nullptr || size == 0 || original == nullptr ||
      prefix_size == nullptr || reached_db == nullptr)
    Refuse(
        "stream, original, prefix_size and reached_db must "
        "not be null, nor the stream empty");
  Check_Targets(&target_db, 1);
  pyra_decode_options options = Checked_Decode_Options(given);
  pyra_header header;
  pyra_error error{};
  const pyra_status status =
      pyra_read_header(stream, size, options.kind, &header, &error);
  if (status != PYRA_OK) Throw(status, error);
  options.kind = header.kind;  // every prefix read as the whole stream's kind
  if (options.max_pixels != 0 &&
      static_cast<uint64_t>(header.lines) * header.pixels > options.max_pixels)
    throw Failure(Fault::limit, "the image exceeds the pixel limit");
  Prefix_Meter meter(original, header, options);
  Whole_Stream bytes(stream, size);
  const bool upward = header.kind == PYRA_GREY;
  std::vector<Target> targets{
      {Prefix_Search(target_db, Start_Of(header), upward), {}}};
  Searches(meter, header.header_bytes, bytes, targets,
           std::max(1, options.threads), upward)
      .Run();
  *prefix_size = targets[0].search.prefix();
  *reached_db = targets[0].search.reached_db();
}

// Codes as pyra_encode_grey, _colour or _plain would and searches the
// stream as it comes for the targets.
std::vector<uint8_t> Encode_For_Psnr(pyra_kind kind, const void* samples,
                                     int lines, int pixels,
                                     int bytes_per_sample,
                                     const pyra_encode_options& options,
                                     const double* targets_db, size_t count,
                                     size_t* prefix_sizes, double* reached_db) {
  const int sample_bytes = kind == PYRA_COLOUR ? 1 : bytes_per_sample;
  Coding_Stream bytes([&](Byte_Sink& sink) {
    stream::Encode(kind, samples, {lines, pixels}, sample_bytes, options, sink);
  });
  // Far more than any header takes.
  const Prefix_Range head = bytes.Wait_For(64);
  pyra_decode_options decode;
  pyra_decode_options_init(&decode);
  decode.kind = kind;
  pyra_header header;
  pyra_error error{};
  const pyra_status status =
      pyra_read_header(bytes.data(), head.end, kind, &header, &error);
  if (status != PYRA_OK) Throw(status, error);
  Prefix_Meter meter(samples, header, decode);
  const bool upward = kind == PYRA_GREY;
  std::vector<Target> targets;
  for (size_t i = 0; i < count; ++i)
    targets.push_back(
        {Prefix_Search(targets_db[i], Start_Of(header), upward), {}});
  Searches(meter, header.header_bytes, bytes, targets,
           std::max(1, options.threads), upward)
      .Run();
  size_t longest = 0;
  for (size_t i = 0; i < count; ++i) {
    prefix_sizes[i] = targets[i].search.prefix();
    reached_db[i] = targets[i].search.reached_db();
    longest = std::max(longest, prefix_sizes[i]);
  }
  bytes.Now();
  return std::vector<uint8_t>(bytes.data(), bytes.data() + longest);
}

}  // namespace
}  // namespace pyra::api

extern "C" {

pyra_status pyra_psnr(const void* original, const void* decoded, int lines,
                      int pixels, int channels, int bytes_per_sample,
                      double* psnr_db, pyra_error* error) {
  using namespace pyra::api;
  return Guard(error, [&] {
    if (original == nullptr || decoded == nullptr || psnr_db == nullptr)
      Refuse("original, decoded and psnr_db must not be null");
    // Images of pyra files too: any size a file holds.
    if (!Shape_Valid(lines, pixels, channels, bytes_per_sample,
                     PYRA_FILE_MAX_SIDE))
      Refuse(
          "sides must be 1 to 1048576, channels 1 or 3, "
          "bytes per sample 1 or 2");
    const size_t count = static_cast<size_t>(lines) * pixels * channels;
    *psnr_db = Psnr_Of(original, decoded, count, bytes_per_sample,
                       Peak_Of(original, count, bytes_per_sample));
  });
}

pyra_status pyra_prefix_for_psnr(const uint8_t* stream, size_t size,
                                 const void* original, double target_db,
                                 const pyra_decode_options* options,
                                 size_t* prefix_size, double* reached_db,
                                 pyra_error* error) {
  using namespace pyra::api;
  return Guard(error, [&] {
    size_t prefix = 0;
    double reached = 0;
    Prefix_For_Psnr(stream, size, original, target_db, options, &prefix,
                    &reached);
    *prefix_size = prefix;
    *reached_db = reached;
  });
}

pyra_status pyra_encode_for_psnr(pyra_kind kind, const void* samples, int lines,
                                 int pixels, int bytes_per_sample,
                                 const double* targets_db, size_t count,
                                 const pyra_encode_options* options,
                                 uint8_t** out, size_t* out_size,
                                 size_t* prefix_sizes, double* reached_db,
                                 pyra_error* error) {
  using namespace pyra::api;
  return Guard(error, [&] {
    const pyra_encode_options chosen = Check_Encode_Call(
        kind, samples, lines, pixels, bytes_per_sample, options, out, out_size);
    if (targets_db == nullptr || count == 0 || prefix_sizes == nullptr ||
        reached_db == nullptr)
      Refuse(
          "targets_db, prefix_sizes and reached_db must not be null, "
          "nor count 0");
    Check_Targets(targets_db, count);
    std::vector<size_t> prefixes(count);
    std::vector<double> reached(count);
    const std::vector<uint8_t> coded =
        Encode_For_Psnr(kind, samples, lines, pixels, bytes_per_sample, chosen,
                        targets_db, count, prefixes.data(), reached.data());
    Give(coded, out, out_size);
    std::copy(prefixes.begin(), prefixes.end(), prefix_sizes);
    std::copy(reached.begin(), reached.end(), reached_db);
  });
}

}  // extern "C"
