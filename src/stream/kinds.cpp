// Kind detection and dispatch of the C API's runs.
#include "stream/kinds.h"

#include "stream/kind_common.h"

namespace pyra::stream {

namespace {

using Header_Reader = bool (*)(const uint8_t*, size_t, pyra_header&);

// Gives null for PYRA_ANY, so callers must deal with that value before they call through the
// result.
Header_Reader Reader_Of(pyra_kind kind) {
  switch (kind) {
    case PYRA_GREY: return Grey_Header;
    case PYRA_COLOUR: return Colour_Header;
    case PYRA_PLAIN: return Plain_Header;
    case PYRA_ANY: break;
  }
  return nullptr;
}

}  // namespace

pyra_header Read_Header(const uint8_t* data, size_t size, pyra_kind kind) {
  // An empty buffer is reported as truncated whatever kind was asked for, before a reader is
  // started.
  if (size == 0) Header_Cut(size);
  pyra_header header{};
  if (kind != PYRA_ANY) {
    Reader_Of(kind)(data, size, header);
    return header;
  }
  int found = 0;
  bool truncated = false;
  // The loop goes on after a match, since a second match makes the stream ambiguous. A colour
  // stream does not count twice through the greyscale reader, which refuses data that reads as
  // colour.
  for (pyra_kind candidate : {PYRA_GREY, PYRA_COLOUR, PYRA_PLAIN}) {
    pyra_header read{};
    try {
      if (!Reader_Of(candidate)(data, size, read)) continue;
    } catch (const Failure& failure) {
      // Running out of memory says nothing about the stream's kind, so it ends the search instead
      // of counting as a mismatch.
      if (failure.kind() == Fault::memory) throw;
      truncated = truncated || failure.kind() == Fault::truncated;
      continue;
    }
    // Copied only once a reader has succeeded, so fields filled in by a failed attempt cannot leak
    // into the result.
    header = read;
    ++found;
  }
  if (found == 1) return header;
  // Truncation matters only when nothing matched. If one reader runs out of bytes and the other
  // two refuse the header, the data may still be the start of a valid stream, so the failure is
  // Fault::truncated rather than Fault::stream.
  if (found == 0 && truncated) Header_Cut(size);
  Error(Fault::stream, found == 0 ? "not a coded stream of any kind"
                                  : "the header fits more than one kind");
}

void Encode(pyra_kind kind, const void* samples, Image_Coord size,
            int bytes_per_sample, const pyra_encode_options& options,
            Byte_Sink& out, Progress* progress) {
  switch (kind) {
    case PYRA_GREY:
      return Encode_Grey(samples, size, bytes_per_sample, options, out,
                         progress);
    case PYRA_COLOUR:
      // The sample width is not passed on: colour samples are read as single bytes whatever
      // bytes_per_sample says.
      return Encode_Colour(static_cast<const uint8_t*>(samples), size, options,
                           out, progress);
    case PYRA_PLAIN:
      return Encode_Plain(samples, size, bytes_per_sample, options, out,
                          progress);
    case PYRA_ANY:
      break;
  }
  Error(Fault::argument, "unknown kind of stream");
}

std::vector<uint8_t> Encode(pyra_kind kind, const void* samples,
                            Image_Coord size, int bytes_per_sample,
                            const pyra_encode_options& options,
                            Progress* progress) {
  Memory_Sink sink;
  Encode(kind, samples, size, bytes_per_sample, options, sink, progress);
  return sink.take();
}

int Smallest_Side(pyra_kind kind) {
  switch (kind) {
    case PYRA_COLOUR:
      return PYRA_MIN_SIDE_COLOUR;
    case PYRA_PLAIN:
      return PYRA_MIN_SIDE_PLAIN;
    // PYRA_ANY also lands here and gets the greyscale limit.
    default:
      return PYRA_MIN_SIDE_GREY;
  }
}

Decoded Decode(const uint8_t* data, size_t size, const pyra_header& header,
               const pyra_decode_options& options, void* samples) {
  // The limit depends on the stream, so it can be tested only with its header at hand: with 5
  // levels, reduce 5 passes and 6 is refused before any decoding starts.
  if (options.reduce > header.levels) {
    char message[96];
    snprintf(message, sizeof message,
             "reduce must be 0 to %d for this stream (its pyramid's levels), "
             "got %d",
             header.levels, options.reduce);
    Error(Fault::argument, message);
  }
  // Dispatches on the kind stored in the header, so a header from Read_Header called with PYRA_ANY
  // works here, as it holds the kind that was found.
  switch (header.kind) {
    case PYRA_GREY: return Decode_Grey(data, size, options, samples);
    case PYRA_COLOUR: return Decode_Colour(data, size, options, samples);
    case PYRA_PLAIN: return Decode_Plain(data, size, options, samples);
    case PYRA_ANY: break;
  }
  Error(Fault::stream, "unknown kind of stream");
}

}  // namespace pyra::stream
