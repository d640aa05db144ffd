// Quality targets over embedded streams: the PSNR of a decode, and the
// shortest prefix of a stream that reaches a PSNR. Built on the public
// decode calls, so that a prefix is read exactly as a caller's buffer is.
#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "pyra/pyra.h"

namespace pyra {
namespace {

void Set_Error(pyra_error* error, pyra_status status, const char* message) {
  if (error == nullptr) return;
  error->status = status;
  std::snprintf(error->message, sizeof error->message, "%s", message);
}

pyra_status Refused(pyra_error* error, const char* message) {
  Set_Error(error, PYRA_ERROR_ARGUMENT, message);
  return PYRA_ERROR_ARGUMENT;
}

unsigned Sample_At(const void* samples, size_t index, int bytes_per_sample) {
  if (bytes_per_sample == 1) return static_cast<const uint8_t*>(samples)[index];
  uint16_t value;
  std::memcpy(&value, static_cast<const uint8_t*>(samples) + 2 * index, 2);
  return value;
}

// 255 for bytes; for 16-bit samples the largest value of the original's
// significant bits.
double Peak_Of(const void* original, size_t count, int bytes_per_sample) {
  if (bytes_per_sample == 1) return 255;
  unsigned largest = 0;
  for (size_t i = 0; i < count; ++i)
    largest = std::max(largest, Sample_At(original, i, 2));
  int bits = 1;
  while (bits < 16 && (largest >> bits) != 0) ++bits;
  return static_cast<double>((1u << bits) - 1);
}

double Psnr_Of(const void* original, const void* decoded, size_t count,
               int bytes_per_sample, double peak) {
  double sum = 0;
  for (size_t i = 0; i < count; ++i) {
    const double difference =
        static_cast<double>(Sample_At(original, i, bytes_per_sample)) -
        static_cast<double>(Sample_At(decoded, i, bytes_per_sample));
    sum += difference * difference;
  }
  if (sum == 0) return HUGE_VAL;
  return 10 * std::log10(peak * peak * static_cast<double>(count) / sum);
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

// Decodes prefixes of one stream into one buffer and measures them.
class Prefix_Meter {
 public:
  Prefix_Meter(const uint8_t* stream, size_t size, const void* original,
               const pyra_header& header, const pyra_decode_options& options)
      : stream_(stream),
        whole_(size),
        original_(original),
        header_(header),
        options_(options),
        count_(static_cast<size_t>(header.lines) * header.pixels *
               header.channels),
        peak_(Peak_Of(original, count_, header.bytes_per_sample)),
        decoded_(pyra_decoded_size(&header, 0)) {}

  // The PSNR of the first `size` bytes. A prefix shorter than the stream
  // that does not decode (cut inside its header) measures -infinity;
  // other failures come back as their status.
  pyra_status Measure(size_t size, double& psnr, pyra_error* error) {
    const pyra_status status =
        pyra_decode_into(stream_, size, &options_, decoded_.data(),
                         decoded_.size(), nullptr, error);
    if (size < whole_ &&
        (status == PYRA_ERROR_TRUNCATED || status == PYRA_ERROR_STREAM)) {
      psnr = -HUGE_VAL;
      return PYRA_OK;
    }
    if (status == PYRA_OK)
      psnr = Psnr_Of(original_, decoded_.data(), count_,
                     header_.bytes_per_sample, peak_);
    return status;
  }

 private:
  const uint8_t* stream_;
  size_t whole_;
  const void* original_;
  pyra_header header_;
  pyra_decode_options options_;
  size_t count_;
  double peak_;
  std::vector<uint8_t> decoded_;
};

pyra_status Check_Options(const pyra_decode_options* given,
                          pyra_decode_options& options, pyra_error* error) {
  pyra_decode_options_init(&options);
  if (given == nullptr) return PYRA_OK;
  if (given->rate != 0 || given->reduce != 0 || given->partial != 0)
    return Refused(error,
                   "a quality target is measured on the whole image "
                   "of whole buffers: rate, reduce and partial must be 0");
  options = *given;
  return PYRA_OK;
}

// Bisection: `missing` never reaches the target, `reaching` always does.
pyra_status Search(Prefix_Meter& meter, size_t missing, size_t reaching,
                   double reaching_db, double target_db, size_t& prefix,
                   double& reached, pyra_error* error) {
  while (reaching - missing > 1) {
    const size_t middle = missing + (reaching - missing) / 2;
    double psnr = 0;
    const pyra_status status = meter.Measure(middle, psnr, error);
    if (status != PYRA_OK) return status;
    if (psnr >= target_db) {
      reaching = middle;
      reaching_db = psnr;
    } else {
      missing = middle;
    }
  }
  prefix = reaching;
  reached = reaching_db;
  return PYRA_OK;
}

pyra_status Prefix_For_Psnr(const uint8_t* stream, size_t size,
                            const void* original, double target_db,
                            const pyra_decode_options* given,
                            size_t* prefix_size, double* reached_db,
                            pyra_error* error) {
  if (stream == nullptr || size == 0 || original == nullptr ||
      prefix_size == nullptr || reached_db == nullptr)
    return Refused(error,
                   "stream, original, prefix_size and reached_db must "
                   "not be null, nor the stream empty");
  if (std::isnan(target_db))
    return Refused(error, "the target PSNR is not a number");
  pyra_decode_options options;
  pyra_status status = Check_Options(given, options, error);
  if (status != PYRA_OK) return status;
  pyra_header header;
  status = pyra_read_header(stream, size, options.kind, &header, error);
  if (status != PYRA_OK) return status;
  options.kind = header.kind;  // every prefix read as the whole stream's kind
  if (options.max_pixels != 0 &&
      static_cast<uint64_t>(header.lines) * header.pixels >
          options.max_pixels) {
    Set_Error(error, PYRA_ERROR_LIMIT, "the image exceeds the pixel limit");
    return PYRA_ERROR_LIMIT;
  }
  Prefix_Meter meter(stream, size, original, header, options);
  double whole_db = 0;
  status = meter.Measure(size, whole_db, error);
  if (status != PYRA_OK) return status;
  size_t prefix = size;
  double reached = whole_db;
  if (whole_db >= target_db) {
    const size_t shortest =
        header.header_bytes > 0 ? header.header_bytes - 1 : 0;
    status = Search(meter, std::min(shortest, size - 1), size, whole_db,
                    target_db, prefix, reached, error);
    if (status != PYRA_OK) return status;
  }
  *prefix_size = prefix;
  *reached_db = reached;
  Set_Error(error, PYRA_OK, "");
  return PYRA_OK;
}

}  // namespace
}  // namespace pyra

extern "C" {

pyra_status pyra_psnr(const void* original, const void* decoded, int lines,
                      int pixels, int channels, int bytes_per_sample,
                      double* psnr_db, pyra_error* error) {
  if (original == nullptr || decoded == nullptr || psnr_db == nullptr)
    return pyra::Refused(error,
                         "original, decoded and psnr_db must not be null");
  // Images of pyra files too: any size a file holds.
  if (!pyra::Shape_Valid(lines, pixels, channels, bytes_per_sample,
                         PYRA_FILE_MAX_SIDE))
    return pyra::Refused(error,
                         "sides must be 1 to 1048576, channels 1 or 3, "
                         "bytes per sample 1 or 2");
  const size_t count = static_cast<size_t>(lines) * pixels * channels;
  *psnr_db = pyra::Psnr_Of(original, decoded, count, bytes_per_sample,
                           pyra::Peak_Of(original, count, bytes_per_sample));
  pyra::Set_Error(error, PYRA_OK, "");
  return PYRA_OK;
}

pyra_status pyra_prefix_for_psnr(const uint8_t* stream, size_t size,
                                 const void* original, double target_db,
                                 const pyra_decode_options* options,
                                 size_t* prefix_size, double* reached_db,
                                 pyra_error* error) {
  try {
    return pyra::Prefix_For_Psnr(stream, size, original, target_db, options,
                                 prefix_size, reached_db, error);
  } catch (const std::bad_alloc&) {
    pyra::Set_Error(error, PYRA_ERROR_MEMORY, "insufficient memory");
    return PYRA_ERROR_MEMORY;
  }
}

}  // extern "C"
