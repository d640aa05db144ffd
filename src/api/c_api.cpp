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

#include "api/call_rules.h"
#include "api/file_calls.h"
#include "base/failure.h"
#include "container/file_format.h"
#include "pyra/pyra.h"
#include "stream/kinds.h"

namespace {

using pyra::Failure;
using pyra::Fault;
using pyra::stream::Decoded;
using namespace pyra::api;

// The decoder holds the whole image whatever the reduction: the limit is
// on what it allocates.
void Check_Limit(const pyra_header& header, const pyra_decode_options& options) {
  // The cast comes before the multiplication so that the product is formed in 64 bits: sides of
  // 65536 x 65536 make 4294967296 pixels, which a 32-bit product could not hold.
  const uint64_t pixels = static_cast<uint64_t>(header.lines) * header.pixels;
  // A limit of 0 means no limit, and an image of exactly `max_pixels` still passes.
  if (options.max_pixels == 0 || pixels <= options.max_pixels) return;
  char message[160];
  snprintf(message, sizeof message,
           "image of %d x %d pixels (%llu) is beyond the pixel limit of %llu",
           header.pixels, header.lines, static_cast<unsigned long long>(pixels),
           static_cast<unsigned long long>(options.max_pixels));
  throw Failure(Fault::limit, message);
}

// Takes the sides as they are to be shown, so a caller that reduced the image passes a header with
// the reduced sides. Only the pointer to the samples is stored; who owns them is settled by the
// calling function.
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
  // Null options become the defaults here, and bad ones are refused before a byte of the data is
  // looked at.
  const pyra_decode_options chosen = Decode_Options(options);
  // A file takes its own path with the same options and callback; the region and limit checks
  // below are for a single stream.
  if (pyra::container::Starts_As_File(data, size)) {
    Decode_File(data, size, chosen, image, samples_for);
    return;
  }
  // Any nonzero field counts as asking for a region, even a corner without a width or height.
  // Negative values were already refused by Decode_Options.
  if (chosen.region_width != 0 || chosen.region_height != 0 ||
      chosen.region_x != 0 || chosen.region_y != 0)
    Refuse("a region is decoded from a pyra file, not a single stream");
  const pyra_header header = pyra::stream::Read_Header(data, size, chosen.kind);
  // This must come before `samples_for`, so that a header claiming a huge image is refused before
  // pyra_decode allocates room for it.
  Check_Limit(header, chosen);
  const size_t bytes = pyra_decoded_size(&header, chosen.reduce);
  // The callback may throw, for want of memory or of room in the caller's buffer; nothing has been
  // decoded by then.
  void* samples = samples_for(bytes);
  const Decoded decoded =
      pyra::stream::Decode(data, size, header, chosen, samples);
  // Decode needed the full sides, while the caller must see those of the samples it gets. They are
  // reduced by the same function that pyra_decoded_size used, so the sides and `bytes` agree.
  pyra_header shown = header;
  shown.lines = pyra::stream::Reduced_Side(header.lines, chosen.reduce);
  shown.pixels = pyra::stream::Reduced_Side(header.pixels, chosen.reduce);
  Fill_Image(image, shown, decoded, samples, bytes);
}

// The codecs' failure texts that can reach a caller, and what they mean.
struct Codec_Text {
  // Searched for as a substring, so it must match the codec's wording to the letter; a text that
  // no longer matches reaches the caller untranslated.
  const char* codec;
  const char* user;
};
// The sides 8192 and 32 are written out in the texts, so a change of those limits in the codecs
// has to be repeated here.
constexpr Codec_Text kCodecTexts[] = {
    {"< Decoder > end of file reached",
     "the coded stream ends before its decoding does"},
    {"< Decoder > cannot read from file",
     "the coded stream ends before its decoding does"},
    {"< Decoder > file already closed",
     "the coded stream's step count ends before its decoding does"},
    {"invalid < Decoder > file",
     "the coded stream holds values no encoder writes"},
    {"< Encoder > cannot write to file",
     "the coded bytes could not be written"},
    {"Image is too large!",
     "the coded stream's header gives a side beyond 8192"},
    {"< Image_3C > dimension is too small or negative",
     "the coded stream's header gives a side below 32"},
};

}  // namespace

namespace pyra::api {

std::string User_Message(const Failure& failure) {
  // The text of a memory failure may name just what was being allocated, such as "samples", which
  // would tell a caller little.
  if (failure.kind() == Fault::memory) return "insufficient memory";
  std::string message = failure.what();
  for (const Codec_Text& text : kCodecTexts) {
    const size_t at = message.find(text.codec);
    // Only the matched part is swapped, and words around it stay: "x: Image is too large!" keeps
    // its "x: ".
    if (at != std::string::npos)
      message.replace(at, std::strlen(text.codec), text.user);
  }
  return message;
}

}  // namespace pyra::api

extern "C" {

// Two macros are needed because # turns its argument into text unexpanded. Passing through
// PYRA_VERSION_TEXT expands the version macros first, so 1, 2 and 3 become "1" "." "2" "." "3",
// which the compiler joins to "1.2.3".
#define PYRA_TEXT(number) #number
#define PYRA_VERSION_TEXT(major, minor, patch) \
  PYRA_TEXT(major) "." PYRA_TEXT(minor) "." PYRA_TEXT(patch)

const char* pyra_version(void) {
  return PYRA_VERSION_TEXT(PYRA_VERSION_MAJOR, PYRA_VERSION_MINOR,
                           PYRA_VERSION_PATCH);
}

// Gives the larger of a fixed floor and an allowance that grows with the coded size. With a floor
// of 1000 and 100 pixels per byte, 5 bytes would give 1000 and 20 bytes 2000.
uint64_t pyra_default_max_pixels(uint64_t coded_bytes) {
  // The largest size whose product still fits. Testing afterwards would be too late, as an
  // unsigned product wraps silently; beyond this size the result stays at UINT64_MAX.
  const uint64_t most = UINT64_MAX / PYRA_DEFAULT_PIXELS_PER_BYTE;
  const uint64_t by_bytes = coded_bytes > most
                                ? UINT64_MAX
                                : coded_bytes * PYRA_DEFAULT_PIXELS_PER_BYTE;
  return by_bytes > PYRA_DEFAULT_MAX_PIXELS ? by_bytes
                                            : PYRA_DEFAULT_MAX_PIXELS;
}

const char* pyra_strerror(pyra_status status) {
  // There is no default case, so a compiler can warn of a status without a text; a number outside
  // the enumeration falls through to the last return.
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
  // After a failure the pointer may be null or the struct laid out for another major, so no
  // further field may be written.
  if (status != PYRA_OK) return status;
  options->kind = PYRA_ANY;
  // A header from before the field has it as reserved room: 0, as then.
  if ((abi_version & 0xff) >= 2) options->smooth_edges = 1;
  return status;
}

// Give runs last and sets `out` and `out_size` only once it has its memory, so a failed call
// leaves both as they were. A rate of 0 is accepted here, unlike in the other two encoders.
pyra_status pyra_encode_grey(const void* samples, int lines, int pixels,
                             int bytes_per_sample,
                             const pyra_encode_options* options, uint8_t** out,
                             size_t* out_size, pyra_error* error) {
  return Guard(error, [&] {
    const pyra_encode_options chosen =
        Check_Encode_Call(PYRA_GREY, samples, lines, pixels, bytes_per_sample,
                          options, out, out_size);
    Give(pyra::stream::Encode(PYRA_GREY, samples, {lines, pixels},
                              bytes_per_sample, chosen),
         out, out_size);
  });
}

// Options fresh from pyra_encode_options_init_version have a rate of 0, which this codec refuses:
// the caller must set one.
pyra_status pyra_encode_colour(const uint8_t* rgb, int lines, int pixels,
                               const pyra_encode_options* options,
                               uint8_t** out, size_t* out_size,
                               pyra_error* error) {
  return Guard(error, [&] {
    const pyra_encode_options chosen = Check_Encode_Call(
        PYRA_COLOUR, rgb, lines, pixels, 1, options, out, out_size);
    Give(pyra::stream::Encode(PYRA_COLOUR, rgb, {lines, pixels}, 1, chosen),
         out, out_size);
  });
}

// Takes samples of one or two bytes like the grey call, but needs a rate above 0 like the colour
// one.
pyra_status pyra_encode_plain(const void* samples, int lines, int pixels,
                              int bytes_per_sample,
                              const pyra_encode_options* options, uint8_t** out,
                              size_t* out_size, pyra_error* error) {
  return Guard(error, [&] {
    const pyra_encode_options chosen =
        Check_Encode_Call(PYRA_PLAIN, samples, lines, pixels, bytes_per_sample,
                          options, out, out_size);
    Give(pyra::stream::Encode(PYRA_PLAIN, samples, {lines, pixels},
                              bytes_per_sample, chosen),
         out, out_size);
  });
}

pyra_status pyra_read_header(const uint8_t* data, size_t size, pyra_kind kind,
                             pyra_header* header, pyra_error* error) {
  return Guard(error, [&] {
    Check_Stream(data, size);
    Check_Pointer(header, "header is null");
    // A C caller can pass any integer as the enumeration, so the range is tested before the kind
    // is used.
    if (kind < PYRA_ANY || kind > PYRA_PLAIN)
      Refuse_Value("unknown kind of stream: kinds are 0 to 3", kind);
    if (pyra::container::Starts_As_File(data, size)) {
      // Read into a local first, so that a file of the wrong kind leaves the caller's header
      // untouched.
      const pyra_header file = File_Header(data, size);
      Check_File_Kind(kind, file.kind);
      *header = file;
      // Leaves only the lambda; Guard then reports success.
      return;
    }
    *header = pyra::stream::Read_Header(data, size, kind);
  });
}

// With no status to return, 0 stands for every refusal: a null header, a reduction out of range or
// impossible sizes.
size_t pyra_decoded_size(const pyra_header* header, int reduce) {
  if (header == nullptr || reduce < 0 || reduce > PYRA_MAX_REDUCE) return 0;
  // A header the library did not fill may hold anything: sizes no stream
  // has give 0 rather than a product that wrapped.
  const bool sides_valid = header->lines >= 1 && header->pixels >= 1 &&
                           header->lines <= PYRA_FILE_MAX_SIDE &&
                           header->pixels <= PYRA_FILE_MAX_SIDE;
  const bool samples_valid =
      (header->channels == 1 || header->channels == 3) &&
      (header->bytes_per_sample == 1 || header->bytes_per_sample == 2);
  if (!sides_valid || !samples_valid) return 0;
  const size_t lines = pyra::stream::Reduced_Side(header->lines, reduce);
  const size_t pixels = pyra::stream::Reduced_Side(header->pixels, reduce);
  // `lines` is a size_t and comes first, so the whole product is formed in that type. Reduced
  // sides of 100 x 50 with 3 channels of 1 byte give 15000.
  return lines * pixels * header->channels * header->bytes_per_sample;
}

pyra_status pyra_decode(const uint8_t* data, size_t size,
                        const pyra_decode_options* options, pyra_image* image,
                        pyra_error* error) {
  return Guard(error, [&] {
    Check_Stream(data, size);
    Check_Pointer(image, "image is null");
    // Holds the buffer while decoding, so that a failure thrown after the allocation frees it on
    // the way to Guard.
    std::unique_ptr<void, decltype(&free)> owned(nullptr, free);
    Decode_To(data, size, options, image, [&](size_t bytes) {
      owned.reset(malloc(bytes));
      if (owned == nullptr) throw Failure(Fault::memory, "samples");
      return owned.get();
    });
    owned.release();  // the caller's now
  });
}

// `image` may be null here, as the caller already knows where its samples are. A buffer larger
// than needed is accepted.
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

// Frees what Give and pyra_decode got from malloc. It has to be called through the library because
// a program may be linked to a different C runtime, whose free does not know this memory. Null is
// allowed, as for free itself.
void pyra_free(void* pointer) { free(pointer); }

}  // extern "C"
