// PNG images through libspng. Grey and RGB at 8 or 16 bits are kept as
// they are; grey of 1, 2 or 4 bits comes scaled to 8 bits; a palette is
// expanded to RGB (RGB + alpha when it has transparency). Alpha is kept as
// a channel for the caller to refuse or drop. No gamma is applied.
#include <spng.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/safe_output.h"
#include "image_files.h"
#include "image_rows.h"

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

std::string Size_Problem(const spng_ihdr& header, int max_side = MAX_SIDE) {
  const uint32_t most = static_cast<uint32_t>(max_side);
  if (header.width >= 1 && header.height >= 1 && header.width <= most &&
      header.height <= most)
    return "";
  return "PNG: size " + std::to_string(header.width) + " x " +
         std::to_string(header.height) + " is beyond 1 to " +
         std::to_string(max_side) + " on each side";
}

// The keyword libspng gives XMP under, in an iTXt chunk.
constexpr const char* XMP_KEYWORD = "XML:com.adobe.xmp";

std::string Latin1_To_Utf8(const char* text, size_t length) {
  std::string utf8;
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      utf8 += static_cast<char>(c);
    } else {
      utf8 += static_cast<char>(0xc0 | c >> 6);
      utf8 += static_cast<char>(0x80 | (c & 0x3f));
    }
  }
  return utf8;
}

// The ICC profile, EXIF, XMP and text chunks libspng has read so far.
std::vector<Metadata> Metadata_Of(spng_ctx* png) {
  std::vector<Metadata> metadata;
  spng_iccp iccp;
  if (spng_get_iccp(png, &iccp) == 0 && iccp.profile_len > 0)
    metadata.push_back(
        {"icc ",
         std::vector<uint8_t>(iccp.profile, iccp.profile + iccp.profile_len)});
  spng_exif exif;
  if (spng_get_exif(png, &exif) == 0 && exif.length > 0)
    metadata.push_back(
        {"exif", std::vector<uint8_t>(exif.data, exif.data + exif.length)});
  uint32_t count = 0;
  if (spng_get_text(png, nullptr, &count) != 0 || count == 0) return metadata;
  std::vector<spng_text> texts(count);
  if (spng_get_text(png, texts.data(), &count) != 0) return metadata;
  for (const spng_text& text : texts) {
    const std::string keyword =
        Latin1_To_Utf8(text.keyword, std::strlen(text.keyword));
    const std::string body = text.type == SPNG_ITXT
                                 ? std::string(text.text, text.length)
                                 : Latin1_To_Utf8(text.text, text.length);
    if (keyword == XMP_KEYWORD)
      metadata.push_back(
          {"xmp ", std::vector<uint8_t>(body.begin(), body.end())});
    else
      metadata.push_back({"text", Text_Block(keyword, body)});
  }
  return metadata;
}

Context New_Decoder() {
#ifdef PYRA_FUZZING
  // Mutated files mostly fail their checksums: the fuzzer skips them to
  // reach the code behind.
  Context context(spng_ctx_new(SPNG_CTX_IGNORE_ADLER32));
  if (context) spng_set_crc_action(context.get(), SPNG_CRC_USE, SPNG_CRC_USE);
#else
  Context context(spng_ctx_new(0));
  if (context)
    spng_set_crc_action(context.get(), SPNG_CRC_ERROR, SPNG_CRC_ERROR);
#endif
  if (!context) return context;
  // Sides are checked by the caller, to name them as the other readers do.
  const uint32_t PNG_LARGEST_SIDE = 0x7fffffff;
  spng_set_image_limits(context.get(), PNG_LARGEST_SIDE, PNG_LARGEST_SIDE);
  // Ancillary chunks are capped, so that forged ones stay cheap.
  spng_set_chunk_limits(context.get(), 1 << 26, 1 << 26);
  return context;
}

}  // namespace

Result Read_Png(const uint8_t* data, size_t size, Image& image) {
  Context context = New_Decoder();
  if (!context) return Failed(Status::io, "PNG: out of memory");
  spng_ctx* png = context.get();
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

namespace {

struct File_Closer {
  void operator()(FILE* file) const { std::fclose(file); }
};
using File_Handle = std::unique_ptr<FILE, File_Closer>;

// A PNG decoded a line at a time, straight from its file.
class Png_Lines : public Line_Reader {
 public:
  Result Open(const std::string& path, int max_side, bool& interlaced) {
    name_ = path + ": ";
    file_.reset(std::fopen(path.c_str(), "rb"));
    if (!file_) return Failed(Status::io, name_ + std::strerror(errno));
    context_ = New_Decoder();
    if (!context_) return Failed(Status::io, name_ + "PNG: out of memory");
    spng_ctx* png = context_.get();
    int code = spng_set_png_file(png, file_.get());
    spng_ihdr header;
    if (code || (code = spng_get_ihdr(png, &header)))
      return Prefixed(Bad("bad header", code));
    std::string problem = Size_Problem(header, max_side);
    if (!problem.empty()) return Failed(Status::bad_input, name_ + problem);
    // Passes of an interlaced image reach every line: it is read whole.
    interlaced = header.interlace_method != 0;
    if (interlaced) return {};
    spng_trns transparency;
    const bool palette_alpha = header.color_type == SPNG_COLOR_TYPE_INDEXED &&
                               spng_get_trns(png, &transparency) == 0;
    const Decoded_Layout layout = Layout_Of(header, palette_alpha);
    shape_.lines = static_cast<int>(header.height);
    shape_.pixels = static_cast<int>(header.width);
    shape_.channels = layout.channels;
    shape_.bits = layout.bits;
    shape_.max_value = layout.bits == 16 ? 65535 : 255;
    const int flags =
        SPNG_DECODE_PROGRESSIVE | (palette_alpha ? SPNG_DECODE_TRNS : 0);
    code = spng_decode_image(png, nullptr, 0, layout.format, flags);
    if (code) return Prefixed(Bad("cannot read", code));
    metadata_ = Metadata_Of(png);
    return {};
  }

  Result Read(int count, uint8_t* lines) override {
    const size_t bytes = shape_.Line_Bytes();
    for (int i = 0; i < count; ++i) {
      if (ended_)
        return Failed(Status::io, name_ + "read past the image's last line");
      const int code =
          spng_decode_row(context_.get(), lines + i * bytes, bytes);
      if (code == SPNG_EOI) {
        ended_ = true;
        // The chunks after the image data: text, EXIF.
        spng_decode_chunks(context_.get());
        metadata_ = Metadata_Of(context_.get());
      } else if (code) {
        return Prefixed(Bad("corrupt image data", code));
      }
    }
    return {};
  }

 private:
  Result Prefixed(Result result) const {
    result.message = name_ + result.message;
    return result;
  }

  std::string name_;
  File_Handle file_;
  Context context_;
  bool ended_ = false;
};

// The rows of a PNG encoded as they come, into a stream.
int Write_To_Stream(spng_ctx*, void* user, void* data, size_t length) {
  FILE* file = static_cast<FILE*>(user);
  return std::fwrite(data, 1, length, file) == length ? 0 : SPNG_IO_ERROR;
}

class Png_Writer : public Line_Writer {
 public:
  Result Open(const std::string& path, const Shape& shape,
              const std::vector<Metadata>& metadata) {
    static const uint8_t colour_types[5] = {
        0, SPNG_COLOR_TYPE_GRAYSCALE, SPNG_COLOR_TYPE_GRAYSCALE_ALPHA,
        SPNG_COLOR_TYPE_TRUECOLOR, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA};
    path_ = path;
    shape_ = shape;
    if (shape.channels < 1 || shape.channels > 4 ||
        (shape.bits != 8 && shape.bits != 16))
      return Failed(Status::bad_input,
                    path + ": PNG: 1 to 4 channels of 8 or 16 bits");
    FILE* file = output_.open(path.c_str());
    if (!file)
      return Failed(Status::io,
                    path + ": cannot write: " + std::strerror(errno));
    context_.reset(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!context_) return Failed(Status::io, path + ": PNG: out of memory");
    spng_ctx* png = context_.get();
    spng_ihdr header = {};
    header.width = static_cast<uint32_t>(shape.pixels);
    header.height = static_cast<uint32_t>(shape.lines);
    header.bit_depth = static_cast<uint8_t>(shape.bits);
    header.color_type = colour_types[shape.channels];
    int code = spng_set_png_stream(png, Write_To_Stream, file);
    if (!code) code = spng_set_ihdr(png, &header);
    if (code) return Cannot(code);
    Set_Metadata(metadata);
    code = spng_encode_image(png, nullptr, 0, SPNG_FMT_PNG,
                             SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
    if (code) return Cannot(code);
    return {};
  }

  Result Write(int count, const uint8_t* lines) override {
    const size_t bytes = shape_.Line_Bytes();
    for (int i = 0; i < count; ++i) {
      const int code =
          spng_encode_row(context_.get(), lines + i * bytes, bytes);
      if (code && code != SPNG_EOI) return Cannot(code);
    }
    return {};
  }

  Result Finish() override {
    context_.reset();
    if (!output_.commit())
      return Failed(Status::io,
                    path_ + ": write failed: " + std::strerror(errno));
    return {};
  }

 private:
  Result Cannot(int code) const {
    return Failed(Status::io, path_ + ": PNG: cannot write: " +
                                  std::string(spng_strerror(code)));
  }

  // Each block as PNG holds it; one PNG cannot take (an EXIF block that
  // is not TIFF-structured, a keyword beyond 79 bytes) is left out. The
  // blocks are kept until the file is written: libspng points into them.
  void Set_Metadata(const std::vector<Metadata>& metadata) {
    spng_ctx* png = context_.get();
    kept_ = metadata;
    for (Metadata& block : kept_) {
      char* bytes = reinterpret_cast<char*>(block.bytes.data());
      std::string keyword = XMP_KEYWORD, text;
      if (block.type == "icc ") {
        spng_iccp iccp = {};
        std::strcpy(iccp.profile_name, "ICC profile");
        iccp.profile_len = block.bytes.size();
        iccp.profile = bytes;
        spng_set_iccp(png, &iccp);
      } else if (block.type == "exif") {
        spng_exif exif = {block.bytes.size(), bytes};
        spng_set_exif(png, &exif);
      } else if (block.type == "xmp " ||
                 (block.type == "text" &&
                  Split_Text_Block(block.bytes, keyword, text))) {
        if (block.type == "xmp ")
          text.assign(block.bytes.begin(), block.bytes.end());
        if (keyword.size() <= 79) texts_.push_back({keyword, text});
      }
    }
    std::vector<spng_text> chunks;
    static char empty[1] = "";
    for (auto& [keyword, text] : texts_) {
      spng_text chunk = {};
      std::memcpy(chunk.keyword, keyword.c_str(), keyword.size() + 1);
      const bool ascii = std::all_of(text.begin(), text.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x80;
      });
      chunk.type = ascii && keyword != XMP_KEYWORD ? SPNG_TEXT : SPNG_ITXT;
      chunk.text = text.data();
      chunk.length = text.size();
      chunk.language_tag = empty;
      chunk.translated_keyword = empty;
      chunks.push_back(chunk);
    }
    if (!chunks.empty())
      spng_set_text(png, chunks.data(), static_cast<uint32_t>(chunks.size()));
  }

  std::string path_;
  Shape shape_;
  pyra_apps::Output_File output_;
  Context context_;
  std::vector<Metadata> kept_;
  std::vector<std::pair<std::string, std::string>> texts_;
};

}  // namespace

Result Open_Png_Lines(const std::string& path, int max_side,
                      std::unique_ptr<Line_Reader>& reader, bool& whole) {
  auto lines = std::make_unique<Png_Lines>();
  Result opened = lines->Open(path, max_side, whole);
  if (opened && !whole) reader = std::move(lines);
  return opened;
}

std::vector<Metadata> Png_Metadata(const uint8_t* data, size_t size) {
  Context context = New_Decoder();
  if (!context || spng_set_png_buffer(context.get(), data, size) != 0)
    return {};
  spng_ihdr header;
  if (spng_get_ihdr(context.get(), &header) != 0) return {};
  spng_decode_chunks(context.get());
  return Metadata_Of(context.get());
}

Result Open_Png_Writer(const std::string& path, const Shape& shape,
                       const std::vector<Metadata>& metadata,
                       std::unique_ptr<Line_Writer>& writer) {
  auto png = std::make_unique<Png_Writer>();
  Result opened = png->Open(path, shape, metadata);
  if (opened) writer = std::move(png);
  return opened;
}

}  // namespace pyra_files
