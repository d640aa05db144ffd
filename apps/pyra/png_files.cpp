// PNG images through libspng. Grey and RGB at 8 or 16 bits are kept as
// they are; grey of 1, 2 or 4 bits comes scaled to 8 bits; a palette is
// expanded to RGB (RGB + alpha when it has transparency). Alpha is kept as
// a channel for the caller to refuse or drop. No gamma is applied.
#include <spng.h>
#include <zlib.h>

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
      return Decoded_Layout{1, deep ? 16 : 8,
                            deep ? SPNG_FMT_PNG : SPNG_FMT_G8};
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

// The keyword XMP comes under, in an iTXt chunk.
constexpr const char* XMP_KEYWORD = "XML:com.adobe.xmp";

// ---- metadata chunks
//
// This layer reads PNG's metadata chunks itself, so that their limits are
// the pyra file's: what is beyond them is dropped and named, never a
// reason to refuse the image. libspng sees every other chunk.

bool Is_Metadata_Chunk(const uint8_t* type) {
  for (const char* kind : {"tEXt", "zTXt", "iTXt", "iCCP", "eXIf"})
    if (std::memcmp(type, kind, 4) == 0) return true;
  return false;
}

// Bytes the compressed chunks of one PNG may inflate to, all together: a
// few bytes of forged chunks must not ask for gigabytes.
constexpr uint64_t MAX_INFLATED = uint64_t{64} << 20;
const char* const INFLATED_TOO_FAR =
    "beyond the 64 MiB that compressed metadata may inflate to";

// A PNG's bytes, from memory or a file.
class Png_Source {
 public:
  virtual ~Png_Source() = default;
  // Exactly `size` bytes; false when the file ends first or fails.
  virtual bool Read(uint8_t* to, size_t size) = 0;
  virtual bool Skip(uint64_t size) = 0;
};

class Memory_Source : public Png_Source {
 public:
  Memory_Source(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Read(uint8_t* to, size_t size) override {
    if (size > size_ - at_) return false;
    std::memcpy(to, data_ + at_, size);
    at_ += size;
    return true;
  }
  bool Skip(uint64_t size) override {
    if (size > size_ - at_) return false;
    at_ += size;
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

class File_Source : public Png_Source {
 public:
  explicit File_Source(FILE* file) : file_(file) {}
  bool Read(uint8_t* to, size_t size) override {
    return std::fread(to, 1, size, file_) == size;
  }
  // Seeks where the file allows it; a pipe is read through.
  bool Skip(uint64_t size) override {
    if (size <= static_cast<uint64_t>(INT64_MAX) &&
        fseeko(file_, static_cast<off_t>(size), SEEK_CUR) == 0)
      return true;
    uint8_t block[1 << 16];
    for (uint64_t step; size > 0; size -= step) {
      step = std::min<uint64_t>(size, sizeof block);
      if (std::fread(block, 1, step, file_) != step) return false;
    }
    return true;
  }

 private:
  FILE* file_;
};

enum class Inflated { ok, damaged, too_long };

// A zlib stream inflated into `out`, at most `most` bytes of it (and one
// more when it goes on).
Inflated Inflate(const uint8_t* data, size_t size, uint64_t most,
                 std::vector<uint8_t>& out) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return Inflated::damaged;
  stream.next_in = const_cast<Bytef*>(data);
  stream.avail_in = static_cast<uInt>(size);
  out.assign(std::min<uint64_t>(most + 1, std::max<size_t>(size, 1) * 4), 0);
  int code = Z_OK;
  while (code == Z_OK) {
    if (stream.total_out == out.size()) {
      if (out.size() > most) break;
      out.resize(std::min<uint64_t>(most + 1, out.size() * uint64_t{2}));
    }
    stream.next_out = out.data() + stream.total_out;
    stream.avail_out = static_cast<uInt>(out.size() - stream.total_out);
    code = inflate(&stream, Z_NO_FLUSH);
  }
  out.resize(stream.total_out);
  inflateEnd(&stream);
  if (out.size() > most) return Inflated::too_long;
  return code == Z_STREAM_END ? Inflated::ok : Inflated::damaged;
}

// The metadata chunks of a PNG, read as they pass and kept in a
// Metadata_Keeper (none: skipped unread).
class Chunk_Taker {
 public:
  explicit Chunk_Taker(Metadata_Keeper* keeper) : keeper_(keeper) {}

  // The chunk whose 8 header bytes were read: its data and checksum from
  // `source`. False when the file ends or fails inside it.
  bool Take(const uint8_t* header, Png_Source& source) {
    const uint32_t length = Big_Endian_32(header);
    const std::string type(reinterpret_cast<const char*>(header) + 4, 4);
    what_ = type + " chunk";
    const bool texts = type == "tEXt" || type == "zTXt";
    if (!keeper_ || (texts && !keeper_->Room_For("text", length, what_)) ||
        !keeper_->Fits(length, what_))
      return source.Skip(uint64_t{length} + 4);
    std::vector<uint8_t> data(length);
    uint8_t crc[4];
    if (!source.Read(data.data(), length) || !source.Read(crc, 4)) return false;
#ifndef PYRA_FUZZING
    uLong sum = crc32(0, header + 4, 4);
    if (length > 0)  // zlib takes no data as a request for its start value
      sum = crc32(sum, data.data(), static_cast<uInt>(length));
    if (sum != Big_Endian_32(crc)) return Drop("damaged (its checksum fails)");
#endif
    if (type == "eXIf") return Take_Exif(std::move(data));
    if (type == "iTXt") return Take_International_Text(data);
    // tEXt, zTXt and iCCP: a keyword, then the text or a compressed body.
    const uint8_t* end = data.data() + data.size();
    const uint8_t* nul = Keyword_End(data);
    if (!nul) return Drop("damaged (no keyword)");
    const std::string keyword = Latin1_To_Utf8(
        reinterpret_cast<const char*>(data.data()), nul - data.data());
    if (type == "tEXt") {
      Keep("text",
           Text_Block(keyword,
                      Latin1_To_Utf8(reinterpret_cast<const char*>(nul + 1),
                                     end - nul - 1)));
      return true;
    }
    if (end - nul < 2 || nul[1] != 0)
      return Drop("damaged (unknown compression)");
    std::vector<uint8_t> body;
    if (!Inflate_Into(nul + 2, end, body)) return true;
    if (type == "iCCP")
      Keep("icc ", std::move(body));
    else
      Keep("text",
           Text_Block(keyword,
                      Latin1_To_Utf8(reinterpret_cast<const char*>(body.data()),
                                     body.size())));
    return true;
  }

 private:
  // The NUL after a keyword of 1 to 79 bytes; nullptr when there is none.
  static const uint8_t* Keyword_End(const std::vector<uint8_t>& data) {
    if (data.empty()) return nullptr;
    const size_t most = std::min<size_t>(data.size(), 80);
    const uint8_t* nul =
        static_cast<const uint8_t*>(std::memchr(data.data(), 0, most));
    return nul == data.data() ? nullptr : nul;
  }

  bool Take_Exif(std::vector<uint8_t> data) {
    const bool tiff_header =
        data.size() >= 8 && (std::memcmp(data.data(), "II*\0", 4) == 0 ||
                             std::memcmp(data.data(), "MM\0*", 4) == 0);
    if (!tiff_header) return Drop("damaged (no TIFF header)");
    Keep("exif", std::move(data));
    return true;
  }

  // iTXt: keyword, compression flag and method, language, translated
  // keyword, then UTF-8 text.
  bool Take_International_Text(const std::vector<uint8_t>& data) {
    const uint8_t* end = data.data() + data.size();
    const uint8_t* nul = Keyword_End(data);
    if (!nul || end - nul < 3 || nul[1] > 1 || nul[2] != 0)
      return Drop("damaged (bad header)");
    const std::string keyword(reinterpret_cast<const char*>(data.data()),
                              nul - data.data());
    const uint8_t* language =
        static_cast<const uint8_t*>(std::memchr(nul + 3, 0, end - nul - 3));
    const uint8_t* translated = language
                                    ? static_cast<const uint8_t*>(std::memchr(
                                          language + 1, 0, end - language - 1))
                                    : nullptr;
    if (!translated) return Drop("damaged (bad header)");
    std::vector<uint8_t> text(translated + 1, end);
    if (nul[1] == 1 && !Inflate_Into(translated + 1, end, text)) return true;
    if (keyword == XMP_KEYWORD) {
      Keep("xmp ", std::move(text));
      return true;
    }
    Keep("text",
         Text_Block(Latin1_To_Utf8(keyword.data(), keyword.size()),
                    Text_As_Utf8(reinterpret_cast<const char*>(text.data()),
                                 text.size())));
    return true;
  }

  // A compressed body, inflated within what is left of the limit; false
  // (the chunk tallied) when it cannot be. What a dropped chunk inflated
  // counts too: past the limit every compressed chunk costs a few bytes.
  bool Inflate_Into(const uint8_t* from, const uint8_t* end,
                    std::vector<uint8_t>& out) {
    const Inflated result =
        Inflate(from, end - from, MAX_INFLATED - inflated_, out);
    inflated_ = std::min<uint64_t>(MAX_INFLATED, inflated_ + out.size());
    if (result == Inflated::ok) return true;
    Drop(result == Inflated::damaged ? "damaged (bad compressed data)"
                                     : INFLATED_TOO_FAR);
    return false;
  }

  void Keep(const char* type, std::vector<uint8_t> bytes) {
    keeper_->Keep(type, std::move(bytes), what_);
  }
  // Tallies the chunk dropped; true, as the file goes on.
  bool Drop(const std::string& why) {
    keeper_->Drop(what_, why);
    return true;
  }

  Metadata_Keeper* keeper_;
  std::string what_;
  uint64_t inflated_ = 0;
};

// libspng's view of a PNG: every chunk but the metadata ones, which the
// taker reads as they pass.
class Filtered_Png {
 public:
  Filtered_Png(Png_Source& source, Chunk_Taker& taker)
      : source_(source), taker_(taker) {}

  static int Read(spng_ctx*, void* user, void* to, size_t size) {
    return static_cast<Filtered_Png*>(user)->Fill(static_cast<uint8_t*>(to),
                                                  size);
  }

 private:
  int Fill(uint8_t* to, size_t size) {
    while (size > 0) {
      size_t taken = 0;
      if (header_left_ > 0) {
        taken = std::min(size, header_left_);
        std::memcpy(to, header_ + 8 - header_left_, taken);
        header_left_ -= taken;
      } else if (chunk_left_ > 0) {
        taken = static_cast<size_t>(std::min<uint64_t>(size, chunk_left_));
        if (!source_.Read(to, taken)) return SPNG_IO_EOF;
        chunk_left_ -= taken;
      } else {
        if (!source_.Read(header_, 8)) return SPNG_IO_EOF;
        const uint32_t length = Big_Endian_32(header_);
        // A length beyond PNG's is left for libspng to refuse.
        if (length <= PNG_LONGEST_CHUNK && Is_Metadata_Chunk(header_ + 4)) {
          if (!taker_.Take(header_, source_)) return SPNG_IO_EOF;
          continue;
        }
        header_left_ = 8;
        chunk_left_ = uint64_t{length} + 4;
      }
      to += taken;
      size -= taken;
    }
    return 0;
  }

  static constexpr uint32_t PNG_LONGEST_CHUNK = 0x7fffffff;
  Png_Source& source_;
  Chunk_Taker& taker_;
  uint8_t header_[8] = {};
  size_t header_left_ = 0;
  uint64_t chunk_left_ = 8;  // the signature comes first
};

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
  // The ancillary chunks it still reads (a suggested palette) are capped,
  // so that forged ones stay cheap.
  spng_set_chunk_limits(context.get(), 1 << 26, 1 << 26);
  return context;
}

}  // namespace

Result Read_Png(const uint8_t* data, size_t size, Image& image) {
  Context context = New_Decoder();
  if (!context) return Failed(Status::io, "PNG: out of memory");
  spng_ctx* png = context.get();
  // The image alone: metadata chunks are skipped unread.
  Memory_Source source(data, size);
  Chunk_Taker skipper(nullptr);
  Filtered_Png image_chunks(source, skipper);
  int code = spng_set_png_stream(png, Filtered_Png::Read, &image_chunks);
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
  Image read =
      Blank_Image(static_cast<int>(header.height),
                  static_cast<int>(header.width), layout.channels, layout.bits);
  if (length != read.samples.size())
    return Failed(Status::bad_input, "PNG: unexpected decoded size");
  int flags = palette_alpha ? SPNG_DECODE_TRNS : 0;
  code =
      spng_decode_image(png, read.samples.data(), length, layout.format, flags);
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
    source_ = std::make_unique<File_Source>(file_.get());
    filtered_ = std::make_unique<Filtered_Png>(*source_, taker_);
    int code = spng_set_png_stream(png, Filtered_Png::Read, filtered_.get());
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
        // The chunks after the image data: text, Exif.
        spng_decode_chunks(context_.get());
        metadata_ = keeper_.Take_Blocks();
        dropped_ = keeper_.Dropped();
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
  Metadata_Keeper keeper_;
  Chunk_Taker taker_{&keeper_};
  std::unique_ptr<File_Source> source_;
  std::unique_ptr<Filtered_Png> filtered_;
  Context context_;  // freed first: it reads through the above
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

  // Each block as PNG holds it; those PNG cannot take are tallied. The
  // blocks are kept until the file is written: libspng points into them.
  void Set_Metadata(const std::vector<Metadata>& metadata) {
    spng_ctx* png = context_.get();
    Metadata_Keeper left_out;
    kept_ = metadata;
    for (Metadata& block : kept_) {
      char* bytes = reinterpret_cast<char*>(block.bytes.data());
      const std::string what = Block_Name(block.type);
      std::string keyword = XMP_KEYWORD, text;
      if (block.type == "icc ") {
        spng_iccp iccp = {};
        std::strcpy(iccp.profile_name, "ICC profile");
        iccp.profile_len = block.bytes.size();
        iccp.profile = bytes;
        if (spng_set_iccp(png, &iccp) != 0) left_out.Drop(what, "damaged");
      } else if (block.type == "exif") {
        spng_exif exif = {block.bytes.size(), bytes};
        if (spng_set_exif(png, &exif) != 0)
          left_out.Drop(what, "damaged (no TIFF header)");
      } else if (block.type == "xmp " && block.bytes.empty()) {
        left_out.Drop(what, "empty, which this PNG writer cannot write");
      } else if (block.type == "xmp ") {
        texts_.push_back({keyword, std::string(bytes, block.bytes.size())});
      } else if (block.type == "text") {
        const char* problem = Text_Problem(block, keyword, text);
        if (*problem)
          left_out.Drop(what, problem);
        else
          texts_.push_back({keyword, text});
      } else if (block.type == "geo ") {
        left_out.Drop(what, "a PNG has no place for GeoTIFF tags");
      } else {
        left_out.Drop_Kind("metadata block", block.type);
      }
    }
    if (!texts_.empty() && !Set_Texts())
      left_out.Drop("text block", "refused by the PNG writer",
                    static_cast<int>(texts_.size()));
    dropped_ = left_out.Dropped();
  }

  // Why a text block cannot be a PNG text ("" when it can): its keyword
  // (in Latin-1, as PNG's are) and text are set when it can.
  static const char* Text_Problem(const Metadata& block, std::string& keyword,
                                  std::string& text) {
    std::string utf8;
    if (!Split_Text_Block(block.bytes, utf8, text)) return "damaged";
    if (!Latin1_Of(utf8, keyword) || !Png_Keyword(keyword))
      return "its keyword is not one a PNG takes";
    text.resize(std::strlen(text.c_str()));  // a NUL ends a PNG text
    if (text.empty()) return "empty, which this PNG writer cannot write";
    return "";
  }

  // UTF-8 in Latin-1; false for characters beyond it.
  static bool Latin1_Of(const std::string& utf8, std::string& latin1) {
    latin1.clear();
    for (size_t i = 0; i < utf8.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(utf8[i]);
      if (c < 0x80) {
        latin1 += static_cast<char>(c);
      } else if ((c == 0xc2 || c == 0xc3) && i + 1 < utf8.size()) {
        latin1 += static_cast<char>((c & 0x03) << 6 | (utf8[++i] & 0x3f));
      } else {
        return false;
      }
    }
    return true;
  }

  // 1 to 79 printable Latin-1 characters, with no space at either end and
  // no two together.
  static bool Png_Keyword(const std::string& keyword) {
    if (keyword.empty() || keyword.size() > 79 || keyword.front() == ' ' ||
        keyword.back() == ' ' || keyword.find("  ") != std::string::npos)
      return false;
    return std::all_of(keyword.begin(), keyword.end(), [](char c) {
      const unsigned char u = static_cast<unsigned char>(c);
      return (u >= 32 && u <= 126) || u >= 161;
    });
  }

  // The texts, ASCII ones as tEXt, others (and XMP) as UTF-8 iTXt.
  bool Set_Texts() {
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
    return spng_set_text(context_.get(), chunks.data(),
                         static_cast<uint32_t>(chunks.size())) == 0;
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

std::vector<Metadata> Png_Metadata(const uint8_t* data, size_t size,
                                   std::string* dropped) {
  Memory_Source source(data, size);
  Metadata_Keeper keeper;
  Chunk_Taker taker(&keeper);
  uint8_t header[8];
  if (!source.Skip(8)) return {};  // the signature
  while (source.Read(header, 8) && std::memcmp(header + 4, "IEND", 4) != 0) {
    const bool taken = Is_Metadata_Chunk(header + 4)
                           ? taker.Take(header, source)
                           : source.Skip(uint64_t{Big_Endian_32(header)} + 4);
    if (!taken) break;
  }
  if (dropped) *dropped = keeper.Dropped();
  return keeper.Take_Blocks();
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
