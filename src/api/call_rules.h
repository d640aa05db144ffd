// The rules every C API call keeps: argument and option checks, and the
// translation of failures into a status and message.
#ifndef PYRA_API_CALL_RULES_H
#define PYRA_API_CALL_RULES_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/failure.h"
#include "pyra/pyra.h"

namespace pyra::api {

inline void Set_Error(pyra_error* error, pyra_status status,
                      const char* message) {
  if (error == nullptr) return;
  error->status = status;
  snprintf(error->message, sizeof error->message, "%s", message);
}

// The status of a failure's kind, which the code that failed states.
inline pyra_status Status_Of(Fault fault) {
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

// A failure's message in the API's words: the codecs' own texts, which the
// classic programs print as they always have, say what they mean to a
// caller instead.
std::string User_Message(const Failure& failure);

// Runs `body`, turning whatever it throws into a status and message.
template <class Body>
pyra_status Guard(pyra_error* error, Body body) {
  try {
    body();
    Set_Error(error, PYRA_OK, "");
    return PYRA_OK;
  } catch (const Failure& failure) {
    const pyra_status status = Status_Of(failure.kind());
    Set_Error(error, status, User_Message(failure).c_str());
    return status;
  } catch (const std::bad_alloc&) {
    Set_Error(error, PYRA_ERROR_MEMORY, "insufficient memory");
    return PYRA_ERROR_MEMORY;
  } catch (...) {
    Set_Error(error, PYRA_ERROR_INTERNAL, "internal error");
    return PYRA_ERROR_INTERNAL;
  }
}

[[noreturn]] inline void Refuse(const char* message) {
  throw Failure(Fault::argument, message);
}

// Refuses a value outside `rule`, naming the value the caller gave.
[[noreturn]] inline void Refuse_Value(const char* rule, double value) {
  char message[160];
  snprintf(message, sizeof message, "%s, got %.10g", rule, value);
  Refuse(message);
}

inline void Check_Pointer(const void* pointer, const char* what) {
  if (pointer == nullptr) Refuse(what);
}

inline void Check_Encode_Pointers(const void* samples, uint8_t** out,
                                  size_t* out_size) {
  Check_Pointer(samples, "samples is null");
  Check_Pointer(out, "out is null");
  Check_Pointer(out_size, "out_size is null");
}

// A stream of no bytes may come without a pointer.
inline void Check_Stream(const uint8_t* data, size_t size) {
  if (size > 0) Check_Pointer(data, "data is null");
}

inline void Check_Sample_Size(int bytes_per_sample) {
  if (bytes_per_sample != 1 && bytes_per_sample != 2)
    Refuse_Value("bytes per sample must be 1 or 2", bytes_per_sample);
}

static_assert(PYRA_MAX_THREADS == 256, "the message below names the limit");
static_assert(PYRA_MAX_SMOOTHING == 7, "the message below names the limit");
static_assert(PYRA_MAX_REDUCE == 8, "the message below names the limit");

inline void Check_Threads(int threads) {
  if (threads < 0 || threads > PYRA_MAX_THREADS)
    Refuse_Value("threads must be 0 to 256", threads);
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

inline uint32_t Options_Tag(unsigned abi_version) {
  return kOptionsTag | std::min(abi_version, 0xffffu);
}

inline bool Known_Abi(unsigned abi_version) {
  return abi_version >> 8 == kAbiMajor;
}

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
inline void Check_Set_Up(const Options& options, const char* init) {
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

inline void Check_Rate(double rate) {
  if (std::isnan(rate) || rate < 0)
    Refuse_Value("rate must be a number of bits per pixel, 0 or above", rate);
}

inline pyra_encode_options Encode_Options(const pyra_encode_options* given) {
  pyra_encode_options options;
  pyra_encode_options_init(&options);
  if (given != nullptr) {
    Check_Set_Up(*given, "pyra_encode_options_init");
    options = *given;
  }
  Check_Rate(options.rate);
  if (options.smoothing < 0 || options.smoothing > PYRA_MAX_SMOOTHING)
    Refuse_Value("smoothing must be 0 to 7", options.smoothing);
  Check_Threads(options.threads);
  return options;
}

// Sizes are told width x height, as users write them.
inline void Check_Size(int lines, int pixels, int smallest, const char* codec) {
  if (lines >= smallest && pixels >= smallest && lines <= PYRA_MAX_SIDE &&
      pixels <= PYRA_MAX_SIDE)
    return;
  char message[160];
  snprintf(message, sizeof message,
           "image of %d x %d pixels: the %s codec takes sides of %d to %d",
           pixels, lines, codec, smallest, PYRA_MAX_SIDE);
  Refuse(message);
}

// The arguments of a call that codes a stream of `kind` (not PYRA_ANY),
// checked in the order the encoding calls check them; the options as the
// codec takes them. Colour samples are RGB bytes: `bytes_per_sample` is
// not looked at.
inline pyra_encode_options Check_Encode_Call(pyra_kind kind,
                                             const void* samples, int lines,
                                             int pixels, int bytes_per_sample,
                                             const pyra_encode_options* options,
                                             uint8_t** out, size_t* out_size) {
  Check_Encode_Pointers(samples, out, out_size);
  switch (kind) {
    case PYRA_GREY:
      Check_Sample_Size(bytes_per_sample);
      Check_Size(lines, pixels, PYRA_MIN_SIDE_GREY, "greyscale");
      return Encode_Options(options);
    case PYRA_COLOUR: {
      Check_Size(lines, pixels, PYRA_MIN_SIDE_COLOUR, "colour");
      const pyra_encode_options chosen = Encode_Options(options);
      if (!(chosen.rate > 0)) Refuse("the colour codec needs a rate above 0");
      return chosen;
    }
    case PYRA_PLAIN: {
      Check_Sample_Size(bytes_per_sample);
      Check_Size(lines, pixels, PYRA_MIN_SIDE_PLAIN, "plain-bit");
      const pyra_encode_options chosen = Encode_Options(options);
      if (!(chosen.rate > 0))
        Refuse("rate must be above 0 bits/pixel: there is no lossless mode");
      return chosen;
    }
    default:
      Refuse("unknown kind of stream");
  }
}

// Hands a coded stream to the caller in memory it frees with pyra_free.
inline void Give(const std::vector<uint8_t>& bytes, uint8_t** out,
                 size_t* out_size) {
  uint8_t* copy =
      static_cast<uint8_t*>(malloc(bytes.empty() ? 1 : bytes.size()));
  if (copy == nullptr) throw Failure(Fault::memory, "coded stream");
  if (!bytes.empty()) memcpy(copy, bytes.data(), bytes.size());
  *out = copy;
  *out_size = bytes.size();
}

inline pyra_decode_options Decode_Options(const pyra_decode_options* given) {
  pyra_decode_options options;
  pyra_decode_options_init(&options);
  if (given != nullptr) {
    Check_Set_Up(*given, "pyra_decode_options_init");
    options = *given;
  }
  Check_Rate(options.rate);
  if (options.reduce < 0 || options.reduce > PYRA_MAX_REDUCE)
    Refuse_Value("reduce must be 0 to 8", options.reduce);
  if (options.kind < PYRA_ANY || options.kind > PYRA_PLAIN)
    Refuse_Value("unknown kind of stream: kinds are 0 to 3", options.kind);
  if (options.region_x < 0 || options.region_y < 0 ||
      options.region_width < 0 || options.region_height < 0) {
    char message[160];
    snprintf(message, sizeof message,
             "a region's corner, width and height must be 0 or above, got "
             "%d,%d,%d,%d",
             options.region_x, options.region_y, options.region_width,
             options.region_height);
    Refuse(message);
  }
  Check_Threads(options.threads);
  return options;
}

}  // namespace pyra::api

#endif
