// The C API: argument checks, limits, kind detection and the translation of
// failures into statuses. Every call is one or more coding runs of its own.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "stream/kinds.h"
#include "base/failure.h"
#include "pyra/pyra.h"

namespace {

using pyra::Fault;
using pyra::Failure;
using pyra::stream::Decoded;

void Set_Error(pyra_error* error, pyra_status status, const char* message) {
  if (error == nullptr) return;
  error->status = status;
  snprintf(error->message, sizeof error->message, "%s", message);
}

// The status of a failure's kind, which the code that failed states.
pyra_status Status_Of(Fault fault) {
  switch (fault) {
    case Fault::argument:
      return PYRA_ERROR_ARGUMENT;
    case Fault::stream:
      return PYRA_ERROR_STREAM;
    case Fault::truncated:
      return PYRA_ERROR_TRUNCATED;
    case Fault::memory:
      return PYRA_ERROR_MEMORY;
    case Fault::limit:
      return PYRA_ERROR_LIMIT;
    case Fault::io:
      return PYRA_ERROR_IO;
  }
  return PYRA_ERROR_INTERNAL;  // no such kind
}

// Runs `body`, turning whatever it throws into a status and message.
template <class Body>
pyra_status Guard(pyra_error* error, Body body) {
  try {
    body();
    Set_Error(error, PYRA_OK, "");
    return PYRA_OK;
  } catch (const Failure& failure) {
    const pyra_status status = Status_Of(failure.kind());
    if (failure.kind() == Fault::memory)
      Set_Error(error, status, "insufficient memory");
    else if (failure.kind() == Fault::truncated)
      Set_Error(error, status, pyra_strerror(status));  // the API's words
    else
      Set_Error(error, status, failure.what());
    return status;
  } catch (const std::bad_alloc&) {
    Set_Error(error, PYRA_ERROR_MEMORY, "insufficient memory");
    return PYRA_ERROR_MEMORY;
  } catch (...) {
    Set_Error(error, PYRA_ERROR_INTERNAL, "internal error");
    return PYRA_ERROR_INTERNAL;
  }
}

[[noreturn]] void Refuse(const char* message) {
  throw Failure(Fault::argument, message);
}

void Check_Pointer(const void* pointer, const char* what) {
  if (pointer == nullptr) Refuse(what);
}

void Check_Encode_Pointers(const void* samples, uint8_t** out,
                           size_t* out_size) {
  Check_Pointer(samples, "samples is null");
  Check_Pointer(out, "out is null");
  Check_Pointer(out_size, "out_size is null");
}

// A stream of no bytes may come without a pointer.
void Check_Stream(const uint8_t* data, size_t size) {
  if (size > 0) Check_Pointer(data, "data is null");
}

void Check_Sample_Size(int bytes_per_sample) {
  if (bytes_per_sample != 1 && bytes_per_sample != 2)
    Refuse("bytes per sample must be 1 or 2");
}

// Sizes are told width x height, as users write them.
void Check_Size(int lines, int pixels, int smallest, const char* codec) {
  if (lines >= smallest && pixels >= smallest && lines <= PYRA_MAX_SIDE &&
      pixels <= PYRA_MAX_SIDE)
    return;
  char message[160];
  snprintf(message, sizeof message,
           "image of %d x %d pixels: the %s codec takes sides of %d to %d",
           pixels, lines, codec, smallest, PYRA_MAX_SIDE);
  Refuse(message);
}

static_assert(PYRA_MAX_THREADS == 256, "the message below names the limit");
static_assert(PYRA_MAX_SMOOTHING == 7, "the message below names the limit");
static_assert(PYRA_MAX_REDUCE == 8, "the message below names the limit");

void Check_Threads(int threads) {
  if (threads < 0 || threads > PYRA_MAX_THREADS)
    Refuse("threads must be 0 to 256");
}

// Option structs: the _init functions write a tag and the caller's ABI into
// `abi`, the first field of every version, so that a struct nobody set up
// and one laid out for another major are told apart from good ones.
constexpr uint32_t kOptionsTag = 0x70790000u;
constexpr unsigned kAbiMajor = PYRA_ABI_VERSION >> 8;
constexpr unsigned kAbiMinor = PYRA_ABI_VERSION & 0xff;

static_assert(offsetof(pyra_encode_options, abi) == 0 &&
                  offsetof(pyra_decode_options, abi) == 0,
              "abi stays first in every version");
static_assert(sizeof(pyra_encode_options) == 64 &&
                  sizeof(pyra_decode_options) == 96,
              "the sizes are part of the ABI: take new fields from reserved");

uint32_t Options_Tag(unsigned abi_version) {
  return kOptionsTag | std::min(abi_version, 0xffffu);
}

bool Known_Abi(unsigned abi_version) { return abi_version >> 8 == kAbiMajor; }

// Zeroes a struct of a layout this library knows; of another, writes the
// tag alone, for the coding calls to refuse with both versions named.
template <class Options>
pyra_status Start_Options(Options* options, unsigned abi_version) {
  if (options == nullptr) return PYRA_ERROR_ARGUMENT;
  if (!Known_Abi(abi_version)) {
    options->abi = Options_Tag(abi_version);
    return PYRA_ERROR_ARGUMENT;
  }
  memset(options, 0, sizeof *options);
  options->abi = Options_Tag(abi_version);
  return PYRA_OK;
}

template <class Options>
void Check_Set_Up(const Options& options, const char* init) {
  char message[160];
  if ((options.abi & 0xffff0000u) != kOptionsTag) {
    snprintf(message, sizeof message, "options not set up: call %s first",
             init);
    Refuse(message);
  }
  const unsigned abi = options.abi & 0xffff;
  if (!Known_Abi(abi)) {
    snprintf(message, sizeof message,
             "options set up for ABI %u.%u, which this library (ABI %u.%u) "
             "does not know",
             abi >> 8, abi & 0xff, kAbiMajor, kAbiMinor);
    Refuse(message);
  }
  // A newer header's field that this library would silently ignore.
  for (uint32_t word : options.reserved) {
    if (word == 0) continue;
    snprintf(message, sizeof message,
             "options set up for ABI %u.%u set a field this library "
             "(ABI %u.%u) does not know",
             abi >> 8, abi & 0xff, kAbiMajor, kAbiMinor);
    Refuse(message);
  }
}

pyra_encode_options Encode_Options(const pyra_encode_options* given) {
  pyra_encode_options options;
  pyra_encode_options_init(&options);
  if (given != nullptr) {
    Check_Set_Up(*given, "pyra_encode_options_init");
    options = *given;
  }
  if (std::isnan(options.rate) || options.rate < 0)
    Refuse("rate must be a number of bits per pixel, 0 or above");
  if (options.smoothing < 0 || options.smoothing > PYRA_MAX_SMOOTHING)
    Refuse("smoothing must be 0 to 7");
  Check_Threads(options.threads);
  return options;
}

// Hands a coded stream to the caller in memory it frees with pyra_free.
void Give(const std::vector<uint8_t>& bytes, uint8_t** out, size_t* out_size) {
  uint8_t* copy = static_cast<uint8_t*>(malloc(bytes.empty() ? 1 : bytes.size()));
  if (copy == nullptr) throw Failure(Fault::memory, "coded stream");
  if (!bytes.empty()) memcpy(copy, bytes.data(), bytes.size());
  *out = copy;
  *out_size = bytes.size();
}

pyra_decode_options Decode_Options(const pyra_decode_options* given) {
  pyra_decode_options options;
  pyra_decode_options_init(&options);
  if (given != nullptr) {
    Check_Set_Up(*given, "pyra_decode_options_init");
    options = *given;
  }
  if (std::isnan(options.rate) || options.rate < 0)
    Refuse("rate must be a number of bits per pixel, 0 or above");
  if (options.reduce < 0 || options.reduce > PYRA_MAX_REDUCE)
    Refuse("reduce must be 0 to 8");
  if (options.kind < PYRA_ANY || options.kind > PYRA_PLAIN)
    Refuse("unknown kind of stream");
  Check_Threads(options.threads);
  return options;
}

// The decoder holds the whole image whatever the reduction: the limit is
// on what it allocates.
void Check_Limit(const pyra_header& header, const pyra_decode_options& options) {
  const uint64_t pixels = static_cast<uint64_t>(header.lines) * header.pixels;
  if (options.max_pixels == 0 || pixels <= options.max_pixels) return;
  char message[160];
  snprintf(message, sizeof message,
           "image of %d x %d pixels (%llu) is beyond the pixel limit of %llu",
           header.pixels, header.lines, static_cast<unsigned long long>(pixels),
           static_cast<unsigned long long>(options.max_pixels));
  throw Failure(Fault::limit, message);
}

void Fill_Image(pyra_image* image, const pyra_header& header,
                const Decoded& decoded, void* samples, size_t size) {
  if (image == nullptr) return;
  image->lines = header.lines;
  image->pixels = header.pixels;
  image->channels = header.channels;
  image->bytes_per_sample = header.bytes_per_sample;
  image->samples = samples;
  image->size = size;
  image->bytes_used = decoded.bytes_used;
  image->complete = decoded.complete ? 1 : 0;
}

// Reads and checks the header, asks `samples_for(bytes)` where the image
// goes, decodes it there and describes it in `image` (which may be null).
template <class Samples_For>
void Decode_To(const uint8_t* data, size_t size,
               const pyra_decode_options* options, pyra_image* image,
               Samples_For samples_for) {
  const pyra_decode_options chosen = Decode_Options(options);
  const pyra_header header = pyra::stream::Read_Header(data, size, chosen.kind);
  Check_Limit(header, chosen);
  const size_t bytes = pyra_decoded_size(&header, chosen.reduce);
  void* samples = samples_for(bytes);
  const Decoded decoded =
      pyra::stream::Decode(data, size, header, chosen, samples);
  pyra_header shown = header;
  shown.lines = pyra::stream::Reduced_Side(header.lines, chosen.reduce);
  shown.pixels = pyra::stream::Reduced_Side(header.pixels, chosen.reduce);
  Fill_Image(image, shown, decoded, samples, bytes);
}

}  // namespace

extern "C" {

#define PYRA_TEXT(number) #number
#define PYRA_VERSION_TEXT(major, minor, patch) \
  PYRA_TEXT(major) "." PYRA_TEXT(minor) "." PYRA_TEXT(patch)

const char* pyra_version(void) {
  return PYRA_VERSION_TEXT(PYRA_VERSION_MAJOR, PYRA_VERSION_MINOR,
                           PYRA_VERSION_PATCH);
}

const char* pyra_strerror(pyra_status status) {
  switch (status) {
    case PYRA_OK: return "success";
    case PYRA_ERROR_ARGUMENT: return "invalid argument";
    case PYRA_ERROR_STREAM: return "invalid or corrupt coded stream";
    case PYRA_ERROR_TRUNCATED: return "coded stream ends inside its header";
    case PYRA_ERROR_MEMORY: return "out of memory";
    case PYRA_ERROR_LIMIT: return "image exceeds the pixel limit";
    case PYRA_ERROR_IO: return "input or output failed";
    case PYRA_ERROR_INTERNAL: return "internal error";
  }
  return "unknown status";
}

pyra_status pyra_encode_options_init_version(pyra_encode_options* options,
                                             unsigned abi_version) {
  return Start_Options(options, abi_version);
}

pyra_status pyra_decode_options_init_version(pyra_decode_options* options,
                                             unsigned abi_version) {
  const pyra_status status = Start_Options(options, abi_version);
  if (status == PYRA_OK) options->kind = PYRA_ANY;
  return status;
}

pyra_status pyra_encode_grey(const void* samples, int lines, int pixels,
                             int bytes_per_sample,
                             const pyra_encode_options* options, uint8_t** out,
                             size_t* out_size, pyra_error* error) {
  return Guard(error, [&] {
    Check_Encode_Pointers(samples, out, out_size);
    Check_Sample_Size(bytes_per_sample);
    Check_Size(lines, pixels, PYRA_MIN_SIDE_GREY, "greyscale");
    const pyra_encode_options chosen = Encode_Options(options);
    Give(pyra::stream::Encode_Grey(samples, {lines, pixels}, bytes_per_sample,
                                chosen),
         out, out_size);
  });
}

pyra_status pyra_encode_colour(const uint8_t* rgb, int lines, int pixels,
                               const pyra_encode_options* options,
                               uint8_t** out, size_t* out_size,
                               pyra_error* error) {
  return Guard(error, [&] {
    Check_Encode_Pointers(rgb, out, out_size);
    Check_Size(lines, pixels, PYRA_MIN_SIDE_COLOUR, "colour");
    const pyra_encode_options chosen = Encode_Options(options);
    if (!(chosen.rate > 0)) Refuse("the colour codec needs a rate above 0");
    Give(pyra::stream::Encode_Colour(rgb, {lines, pixels}, chosen), out,
         out_size);
  });
}

pyra_status pyra_encode_plain(const void* samples, int lines, int pixels,
                              int bytes_per_sample,
                              const pyra_encode_options* options, uint8_t** out,
                              size_t* out_size, pyra_error* error) {
  return Guard(error, [&] {
    Check_Encode_Pointers(samples, out, out_size);
    Check_Sample_Size(bytes_per_sample);
    Check_Size(lines, pixels, PYRA_MIN_SIDE_PLAIN, "plain-bit");
    const pyra_encode_options chosen = Encode_Options(options);
    if (!(chosen.rate > 0))
      Refuse("rate must be above 0 bits/pixel: there is no lossless mode");
    Give(pyra::stream::Encode_Plain(samples, {lines, pixels}, bytes_per_sample,
                                 chosen),
         out, out_size);
  });
}

pyra_status pyra_read_header(const uint8_t* data, size_t size, pyra_kind kind,
                             pyra_header* header, pyra_error* error) {
  return Guard(error, [&] {
    Check_Stream(data, size);
    Check_Pointer(header, "header is null");
    if (kind < PYRA_ANY || kind > PYRA_PLAIN) Refuse("unknown kind of stream");
    *header = pyra::stream::Read_Header(data, size, kind);
  });
}

size_t pyra_decoded_size(const pyra_header* header, int reduce) {
  if (header == nullptr || reduce < 0 || reduce > PYRA_MAX_REDUCE) return 0;
  // A header the library did not fill may hold anything: sizes no stream
  // has give 0 rather than a product that wrapped.
  const bool sides_valid = header->lines >= 1 && header->pixels >= 1 &&
                           header->lines <= PYRA_MAX_SIDE &&
                           header->pixels <= PYRA_MAX_SIDE;
  const bool samples_valid =
      (header->channels == 1 || header->channels == 3) &&
      (header->bytes_per_sample == 1 || header->bytes_per_sample == 2);
  if (!sides_valid || !samples_valid) return 0;
  const size_t lines = pyra::stream::Reduced_Side(header->lines, reduce);
  const size_t pixels = pyra::stream::Reduced_Side(header->pixels, reduce);
  return lines * pixels * header->channels * header->bytes_per_sample;
}

pyra_status pyra_decode(const uint8_t* data, size_t size,
                        const pyra_decode_options* options, pyra_image* image,
                        pyra_error* error) {
  return Guard(error, [&] {
    Check_Stream(data, size);
    Check_Pointer(image, "image is null");
    std::unique_ptr<void, decltype(&free)> owned(nullptr, free);
    Decode_To(data, size, options, image, [&](size_t bytes) {
      owned.reset(malloc(bytes));
      if (owned == nullptr) throw Failure(Fault::memory, "samples");
      return owned.get();
    });
    owned.release();  // the caller's now
  });
}

pyra_status pyra_decode_into(const uint8_t* data, size_t size,
                             const pyra_decode_options* options, void* samples,
                             size_t capacity, pyra_image* image,
                             pyra_error* error) {
  return Guard(error, [&] {
    Check_Stream(data, size);
    Check_Pointer(samples, "samples is null");
    Decode_To(data, size, options, image, [&](size_t bytes) {
      if (capacity < bytes) Refuse("the caller's buffer is too small");
      return samples;
    });
  });
}

void pyra_free(void* pointer) { free(pointer); }

}  // extern "C"
