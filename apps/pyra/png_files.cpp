// PNG images through libspng. Grey and RGB at 8 or 16 bits are kept as
// they are; grey of 1, 2 or 4 bits comes scaled to 8 bits; a palette is
// expanded to RGB (RGB + alpha when it has transparency). Alpha is kept as
// a channel for the caller to refuse or drop. No gamma is applied.
#include <spng.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "image_files.h"

namespace pyra_files {
namespace {

struct Context_Deleter {
  void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};
using Context = std::unique_ptr<spng_ctx, Context_Deleter>;

Result Bad(const char* what, int code) {
  return Failed(Status::bad_input,
                std::string("PNG: ") + what + ": " + spng_strerror(code));
}

// The decoded layout for a header: channels, bits and libspng's format.
// SPNG_FMT_PNG is the file's own layout with 16-bit samples in host order.
struct Decoded_Layout {
  int channels;
  int bits;
  int format;
};

Decoded_Layout Layout_Of(const spng_ihdr& header, bool palette_alpha) {
  bool deep = header.bit_depth == 16;
  switch (header.color_type) {
    case SPNG_COLOR_TYPE_GRAYSCALE:
      return Decoded_Layout{1, deep ? 16 : 8, deep ? SPNG_FMT_PNG : SPNG_FMT_G8};
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
      return Decoded_Layout{2, deep ? 16 : 8, SPNG_FMT_PNG};
    case SPNG_COLOR_TYPE_TRUECOLOR:
      return Decoded_Layout{3, deep ? 16 : 8, SPNG_FMT_PNG};
    case SPNG_COLOR_TYPE_INDEXED:
      return palette_alpha ? Decoded_Layout{4, 8, SPNG_FMT_RGBA8}
                           : Decoded_Layout{3, 8, SPNG_FMT_RGB8};
    default:  // truecolour with alpha
      return Decoded_Layout{4, deep ? 16 : 8, SPNG_FMT_PNG};
  }
}

uint32_t Big_Endian_32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) << 24 | bytes[1] << 16 |
         bytes[2] << 8 | bytes[3];
}

// Compressed image data the file holds: the lengths of its IDAT chunks, as
// far as the file goes.
uint64_t Idat_Bytes(const uint8_t* data, size_t size) {
  uint64_t total = 0;
  for (size_t at = 8; at <= size && size - at >= 8;) {
    uint64_t length = Big_Endian_32(data + at);
    const uint8_t* type = data + at + 4;
    uint64_t held = std::min<uint64_t>(length, size - at - 8);
    if (std::memcmp(type, "IDAT", 4) == 0) total += held;
    if (std::memcmp(type, "IEND", 4) == 0 || length > size - at - 8) break;
    at += 8 + length + 4;
  }
  return total;
}

// Deflate codes at most 258 bytes in 2 bits: no stream is smaller than
// 1/1032 of what it inflates to. Checked before the image is allocated, so
// that a forged header over a few bytes costs nothing.
constexpr uint64_t DEFLATE_MOST_RATIO = 1032;

uint64_t Filtered_Bytes(const spng_ihdr& header) {
  static const int samples_per_pixel[7] = {1, 0, 3, 1, 2, 0, 4};
  uint64_t bits_per_line = static_cast<uint64_t>(header.width) *
                           samples_per_pixel[header.color_type % 7] *
                           header.bit_depth;
  return static_cast<uint64_t>(header.height) * (1 + (bits_per_line + 7) / 8);
}

std::string Size_Problem(const spng_ihdr& header) {
  if (header.width >= 1 && header.height >= 1 && header.width <= MAX_SIDE &&
      header.height <= MAX_SIDE)
    return "";
  return "PNG: size " + std::to_string(header.width) + " x " +
         std::to_string(header.height) + " is beyond 1 to " +
         std::to_string(MAX_SIDE) + " on each side";
}

}  // namespace

Result Read_Png(const uint8_t* data, size_t size, Image& image) {
#ifdef PYRA_FUZZING
  // Mutated files mostly fail their checksums: the fuzzer skips them to
  // reach the code behind.
  Context context(spng_ctx_new(SPNG_CTX_IGNORE_ADLER32));
  if (!context) return Failed(Status::io, "PNG: out of memory");
  spng_ctx* png = context.get();
  spng_set_crc_action(png, SPNG_CRC_USE, SPNG_CRC_USE);
#else
  Context context(spng_ctx_new(0));
  if (!context) return Failed(Status::io, "PNG: out of memory");
  spng_ctx* png = context.get();
  spng_set_crc_action(png, SPNG_CRC_ERROR, SPNG_CRC_ERROR);
#endif
  // Sides are checked here, to name them as the other readers do.
  const uint32_t PNG_LARGEST_SIDE = 0x7fffffff;
  spng_set_image_limits(png, PNG_LARGEST_SIDE, PNG_LARGEST_SIDE);
  // Ancillary chunks are not used: a small cap keeps forged ones cheap.
  spng_set_chunk_limits(png, 1 << 26, 1 << 26);
  int code = spng_set_png_buffer(png, data, size);
  if (code) return Bad("cannot read", code);

  spng_ihdr header;
  code = spng_get_ihdr(png, &header);
  if (code) return Bad("bad header", code);
  std::string problem = Size_Problem(header);
  if (!problem.empty()) return Failed(Status::bad_input, problem);
  const uint64_t filtered = Filtered_Bytes(header);
  const uint64_t compressed = Idat_Bytes(data, size);
  if (compressed < filtered / DEFLATE_MOST_RATIO)
    return Failed(Status::bad_input,
                  "PNG: image data ends early: " + std::to_string(compressed) +
                      " compressed bytes cannot hold the " +
                      std::to_string(filtered) + " of a " +
                      std::to_string(header.width) + " x " +
                      std::to_string(header.height) + " image");
  spng_trns transparency;
  bool palette_alpha = header.color_type == SPNG_COLOR_TYPE_INDEXED &&
                       spng_get_trns(png, &transparency) == 0;
  Decoded_Layout layout = Layout_Of(header, palette_alpha);

  size_t length;
  code = spng_decoded_image_size(png, layout.format, &length);
  if (code) return Bad("bad header", code);
  Image read = Blank_Image(static_cast<int>(header.height),
                           static_cast<int>(header.width), layout.channels,
                           layout.bits);
  if (length != read.samples.size())
    return Failed(Status::bad_input, "PNG: unexpected decoded size");
  int flags = palette_alpha ? SPNG_DECODE_TRNS : 0;
  code = spng_decode_image(png, read.samples.data(), length, layout.format,
                           flags);
  if (code) return Bad("corrupt image data", code);
  image = std::move(read);
  return {};
}

Result Write_Png(const Image& source, std::vector<uint8_t>& out) {
  static const uint8_t colour_types[5] = {
      0, SPNG_COLOR_TYPE_GRAYSCALE, SPNG_COLOR_TYPE_GRAYSCALE_ALPHA,
      SPNG_COLOR_TYPE_TRUECOLOR, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA};
  if (source.channels < 1 || source.channels > 4 ||
      (source.bits != 8 && source.bits != 16))
    return Failed(Status::bad_input, "PNG: 1 to 4 channels of 8 or 16 bits");
  Image scaled;
  const Image* image = &source;
  if (source.max_value != (source.bits == 16 ? 65535 : 255)) {
    scaled = source;
    Scale_To_Full_Range(scaled);
    image = &scaled;
  }

  Context context(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!context) return Failed(Status::io, "PNG: out of memory");
  spng_ctx* png = context.get();
  spng_set_option(png, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr header = {};
  header.width = static_cast<uint32_t>(image->pixels);
  header.height = static_cast<uint32_t>(image->lines);
  header.bit_depth = static_cast<uint8_t>(image->bits);
  header.color_type = colour_types[image->channels];
  int code = spng_set_ihdr(png, &header);
  if (code) return Bad("cannot write", code);
  // SPNG_FMT_PNG: samples as the file holds them, 16 bits in host order.
  code = spng_encode_image(png, image->samples.data(), image->samples.size(),
                           SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  if (code) return Bad("cannot write", code);
  size_t length;
  void* buffer = spng_get_png_buffer(png, &length, &code);
  if (!buffer) return Bad("cannot write", code);
  out.assign(static_cast<uint8_t*>(buffer),
             static_cast<uint8_t*>(buffer) + length);
  free(buffer);
  return {};
}

}  // namespace pyra_files
