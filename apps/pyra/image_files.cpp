// The image, format detection, raw files, whole-file reads and the
// conversions; each file format has its own source.
#include "image_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "common/safe_output.h"

namespace pyra_files {

namespace {

// `index` counts samples, not bytes, so a 16-bit sample starts at byte 2 * index. The memcpy reads
// it in the host's order without asking the byte buffer to be aligned for uint16_t.
unsigned Sample_At(const uint8_t* samples, size_t index, int bits) {
  if (bits == 8) return samples[index];
  uint16_t value;
  std::memcpy(&value, samples + 2 * index, 2);
  return value;
}

void Put_Sample(uint8_t* samples, size_t index, int bits, unsigned value) {
  if (bits == 8) {
    samples[index] = static_cast<uint8_t>(value);
    return;
  }
  // The cast keeps the low 16 bits only, so callers keep `value` within the sample's range.
  const uint16_t sample = static_cast<uint16_t>(value);
  std::memcpy(samples + 2 * index, &sample, 2);
}

}  // namespace

unsigned Image::Sample(size_t index) const {
  return Sample_At(samples.data(), index, bits);
}

void Image::Set_Sample(size_t index, unsigned value) {
  Put_Sample(samples.data(), index, bits, value);
}

// The shape is set before the samples are sized, because Sample_Count and Bytes_Per_Sample read
// those fields. A 2 x 3 RGB image at 16 bits gets 2 * 3 * 3 * 2 = 36 zero bytes.
Image Blank_Image(int lines, int pixels, int channels, int bits) {
  Image image;
  image.lines = lines;
  image.pixels = pixels;
  image.channels = channels;
  image.bits = bits;
  image.max_value = bits == 16 ? 65535 : 255;
  image.samples.assign(image.Sample_Count() * image.Bytes_Per_Sample(), 0);
  return image;
}

const char* Format_Name(Format format) {
  switch (format) {
    case Format::png: return "PNG";
    case Format::pnm: return "PNM";
    case Format::tiff: return "TIFF";
    case Format::jpeg:
      return "JPEG";
    case Format::raw: return "raw";
    default: return "unknown";
  }
}

Result Failed(Status status, std::string message) {
  return Result{status, std::move(message)};
}

// Each test checks `size` before it looks at a byte, so short or empty input falls through to
// unknown without a read past its end.
Format Format_Of_Contents(const uint8_t* data, size_t size) {
  static const uint8_t png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (size >= 8 && std::memcmp(data, png, 8) == 0) return Format::png;
  if (size >= 3 && data[0] == 0xff && data[1] == 0xd8 && data[2] == 0xff)
    return Format::jpeg;
  // Classic and big TIFF, either byte order.
  if (size >= 4 && ((data[0] == 'I' && data[1] == 'I' && data[3] == 0 &&
                     (data[2] == 42 || data[2] == 43)) ||
                    (data[0] == 'M' && data[1] == 'M' && data[2] == 0 &&
                     (data[3] == 42 || data[3] == 43))))
    return Format::tiff;
  // strchr also finds the string's closing zero, so a zero byte would count as a match; the
  // separate tests against 0 rule that out.
  if (size >= 3 && data[0] == 'P' && std::strchr("2356", data[1]) &&
      data[1] != 0 && std::strchr(" \t\r\n#", data[2]) && data[2] != 0)
    return Format::pnm;
  return Format::unknown;
}

// Only a dot after the last slash counts: "a.b/c" gives "", "x/Y.TIF" gives "tif", and a name that
// ends in its dot gives "".
std::string Lower_Extension(const std::string& path) {
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return "";
  std::string extension = path.substr(dot + 1);
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return extension;
}

// JPEG names are absent because no writer exists for them: they come out unknown, and Write_Image
// then refuses them.
Format Format_Of_Name(const std::string& path) {
  std::string extension = Lower_Extension(path);
  if (extension == "png") return Format::png;
  if (extension == "pnm" || extension == "pgm" || extension == "ppm")
    return Format::pnm;
  if (extension == "tif" || extension == "tiff") return Format::tiff;
  if (extension == "raw") return Format::raw;
  return Format::unknown;
}

static bool Side_In_Range(long long side) {
  return side >= 1 && side <= MAX_SIDE;
}

// The layout is checked first, then the length must match it exactly, as a raw file has nothing
// else to show that the given size is wrong. 640 x 480 at 2 bytes needs 614400 bytes, and one more
// or less is refused.
Result Read_Raw(const uint8_t* data, size_t size, const Raw_Layout& layout,
                Image& image) {
  if (!Side_In_Range(layout.lines) || !Side_In_Range(layout.pixels))
    return Failed(Status::usage, "raw size must be 1 to 8192 on each side");
  if (layout.bytes < 1 || layout.bytes > 3)
    return Failed(Status::usage, "raw bytes per pixel must be 1, 2 or 3");
  size_t expected =
      static_cast<size_t>(layout.lines) * layout.pixels * layout.bytes;
  if (size != expected)
    return Failed(Status::bad_input, "raw file holds " + std::to_string(size) +
                                         " bytes, " +
                                         std::to_string(layout.pixels) + " x " +
                                         std::to_string(layout.lines) + " x " +
                                         std::to_string(layout.bytes) +
                                         " needs " + std::to_string(expected));
  // Three bytes per pixel mean three 8-bit channels, two mean one 16-bit channel, and one means
  // one 8-bit channel.
  Image read = Blank_Image(layout.lines, layout.pixels,
                           layout.bytes == 3 ? 3 : 1, layout.bytes == 2 ? 16 : 8);
  if (layout.bytes == 2) {
    // The file's high byte comes first: 0x12 0x34 becomes 0x1234, which Set_Sample then stores in
    // the host's order.
    for (size_t i = 0; i < read.Sample_Count(); ++i)
      read.Set_Sample(i, data[2 * i] << 8 | data[2 * i + 1]);
  } else {
    std::memcpy(read.samples.data(), data, size);
  }
  // The caller's image is replaced only here, after every check has passed, so a failure leaves it
  // as it was.
  image = std::move(read);
  return {};
}

// The inverse of Read_Raw. Samples go out as they are held, with no scaling by max_value, and the
// file carries no size, so a reader must be given the layout.
Result Write_Raw(const Image& image, std::vector<uint8_t>& out) {
  if (image.channels == 3 && image.bits == 16)
    return Failed(Status::bad_input,
                  "raw files hold 8-bit RGB only; write 16-bit RGB as PNG, "
                  "PNM or TIFF");
  if (image.channels != 1 && image.channels != 3)
    return Failed(Status::bad_input, "raw files hold grey or RGB, no alpha");
  size_t count = image.Sample_Count();
  out.resize(count * image.Bytes_Per_Sample());
  if (image.bits == 8) {
    std::memcpy(out.data(), image.samples.data(), count);
    return {};
  }
  for (size_t i = 0; i < count; ++i) {
    unsigned value = image.Sample(i);
    out[2 * i] = static_cast<uint8_t>(value >> 8);
    out[2 * i + 1] = static_cast<uint8_t>(value);
  }
  return {};
}

// The contents win over the layout: bytes that start with a known signature go to that format's
// reader even when `raw` is given.
Result Read_Image(const uint8_t* data, size_t size, Image& image,
                  const Raw_Layout* raw) {
  switch (Format_Of_Contents(data, size)) {
    case Format::png: return Read_Png(data, size, image);
    case Format::pnm: return Read_Pnm(data, size, image);
    case Format::tiff: return Read_Tiff(data, size, image);
    case Format::jpeg:
      return Read_Jpeg(data, size, image);
    default: break;
  }
  if (raw) return Read_Raw(data, size, *raw, image);
  return Failed(
      Status::bad_input,
      "not a PNG, JPEG, PNM or TIFF image (a raw image needs its size "
      "and bytes per pixel)");
}

Result Write_Image(const Image& image, Format format,
                   std::vector<uint8_t>& out) {
  switch (format) {
    case Format::png: return Write_Png(image, out);
    case Format::pnm: return Write_Pnm(image, out);
    case Format::tiff: return Write_Tiff(image, out);
    case Format::raw: return Write_Raw(image, out);
    default:
      return Failed(Status::usage,
                    "unknown image format: name the file .png, .pnm, .pgm, "
                    ".ppm, .tif, .tiff or .raw");
  }
}

Result Read_Stream(FILE* stream, std::vector<uint8_t>& bytes, size_t limit) {
  std::vector<uint8_t> read;
  try {
    uint8_t block[1 << 16];
    size_t count;
    while ((count = std::fread(block, 1, sizeof block, stream)) > 0) {
      // Compares the new block with the room left: with a limit of 100 and 60 bytes held, a block
      // of 41 is refused and one of 40 is taken. The min keeps the unsigned subtraction from
      // wrapping.
      if (count > limit - std::min(limit, read.size()))
        return Failed(
            Status::bad_input,
            "longer than the " + std::to_string(limit) + " bytes read at most");
      read.insert(read.end(), block, block + count);
    }
  } catch (const std::bad_alloc&) {
    return Failed(Status::io, "out of memory reading the file");
  }
  // fread returns 0 both at the end and on an error, so only ferror tells a complete read from a
  // broken one. `bytes` is not touched until this test has passed.
  if (std::ferror(stream))
    return Failed(Status::io, std::string("read error: ") + std::strerror(errno));
  bytes = std::move(read);
  return {};
}

Result Read_File(const std::string& path, std::vector<uint8_t>& bytes,
                 size_t limit) {
  if (path == "-") return Read_Stream(stdin, bytes, limit);
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return Failed(Status::io, path + ": " + std::strerror(errno));
  Result result = Read_Stream(file, bytes, limit);
  std::fclose(file);
  if (!result) result.message = path + ": " + result.message;
  return result;
}

Result Write_Output(const std::string& path, const std::vector<uint8_t>& bytes,
                    const std::vector<std::string>& inputs) {
  pyra_apps::Output_Result written =
      pyra_apps::Write_Output(path, bytes, inputs);
  if (written) return {};
  return Failed(written.fault == pyra_apps::Output_Fault::usage ? Status::usage
                                                                : Status::io,
                written.message);
}

// "-" is ruled out before the lookup, so two "-" arguments do not count as the same file.
bool Same_File(const std::string& a, const std::string& b) {
  return a != "-" && b != "-" && pyra_apps::Same_File(a, b);
}

// Standard input is not owned and stays open; after a failed Open `owned_` is still false, so a
// null file is not closed.
Input_File::~Input_File() {
  if (owned_) std::fclose(file_);
}

Result Input_File::Open(const std::string& path) {
  name_ = path == "-" ? "standard input" : path;
  file_ = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (!file_) return Failed(Status::io, path + ": " + std::strerror(errno));
  owned_ = path != "-";
  // Only a regular file has a size worth reporting; for anything else, or when fstat fails,
  // known_size_ keeps its -1 and Open still succeeds.
  struct stat status;
  if (fstat(fileno(file_), &status) == 0 && S_ISREG(status.st_mode))
    known_size_ = status.st_size;
  return {};
}

// Adds to what `bytes` already holds, so a reader can ask for a head, study it, and call again
// with a larger total to go on from there. A file that ends early is no error: the caller sees
// fewer bytes than it asked for.
Result Input_File::Read_Up_To(size_t size, std::vector<uint8_t>& bytes) {
  try {
    while (!ended_ && bytes.size() < size) {
      // Grows by at most 1 MiB a step, so memory follows the data that really arrives and not the
      // size asked for.
      size_t wanted = std::min<size_t>(size - bytes.size(), 1 << 20);
      size_t held = bytes.size();
      bytes.resize(held + wanted);
      size_t count = std::fread(bytes.data() + held, 1, wanted, file_);
      bytes.resize(held + count);
      // A short count means the end or an error. Remembering it stops later calls from reading
      // again, which on a terminal would wait for more input.
      if (count < wanted) ended_ = true;
    }
  } catch (const std::bad_alloc&) {
    return Failed(Status::io, name_ + ": out of memory reading the file");
  }
  if (std::ferror(file_))
    return Failed(Status::io, name_ + ": read error: " + std::strerror(errno));
  return {};
}

// Reads and discards blocks until the file ends or the count passes `limit`. When `beyond` is set,
// `count` includes the whole last block and is not the full length of the rest.
Result Input_File::Count_Rest(size_t limit, size_t& count, bool& beyond) {
  count = 0;
  beyond = false;
  uint8_t block[1 << 16];
  while (!ended_) {
    size_t read = std::fread(block, 1, sizeof block, file_);
    if (read < sizeof block) ended_ = true;
    count += read;
    if (count > limit) {
      beyond = true;
      break;
    }
  }
  if (std::ferror(file_))
    return Failed(Status::io, name_ + ": read error: " + std::strerror(errno));
  return {};
}

// Works from the head alone. The caller must look at `refusal` before `bytes`, since a refused
// input has a limit of 0.
File_Limit Image_File_Limit(const uint8_t* head, size_t size,
                            const Raw_Layout* raw) {
  File_Limit limit;
  const std::string largest = "more than any image the codecs take (" +
                              std::to_string(MAX_SIDE) + " x " +
                              std::to_string(MAX_SIDE) + ") needs";
  switch (Format_Of_Contents(head, size)) {
    case Format::png:
    case Format::tiff:
    case Format::jpeg:
      limit.bytes = MAX_IMAGE_FILE;
      limit.too_long = "holds more than " + std::to_string(MAX_IMAGE_FILE) +
                       " bytes, " + largest;
      return limit;
    case Format::pnm:
      limit.bytes = Pnm_File_Limit(head, size);
      // The digit after the P separates binary samples (5, 6), whose end is known exactly, from
      // text samples, whose length varies and has only an upper bound.
      limit.rest_ignored = size > 1 && (head[1] == '5' || head[1] == '6');
      limit.too_long = "PNM: text samples take more than " +
                       std::to_string(limit.bytes) +
                       " bytes, more than its size and maxval need";
      // A bad header is left to the reader, which says what is wrong.
      if (limit.bytes == 0) {
        // Limiting the file to the bytes at hand stops further reading and avoids the too-long
        // refusal, so the PNM reader gets to see the header.
        limit.bytes = size;
        limit.rest_ignored = true;
      }
      return limit;
    default:
      break;
  }
  if (!raw) {
    limit.refusal =
        "not a PNG, JPEG, PNM or TIFF image (a raw image needs its "
        "size and bytes per pixel)";
    return limit;
  }
  limit.bytes = static_cast<size_t>(raw->lines) * raw->pixels * raw->bytes;
  limit.too_long = "raw file holds more than the " +
                   std::to_string(limit.bytes) + " bytes " +
                   std::to_string(raw->pixels) + " x " +
                   std::to_string(raw->lines) + " x " +
                   std::to_string(raw->bytes) + " needs";
  return limit;
}

// Reads a head, derives the limit from it, reads on up to that limit, then decodes. Each stage can
// stop the work, so a file of no known kind costs at most the head.
Result Read_Image_File(const std::string& path, Image& image,
                       const Raw_Layout* raw, int* pages,
                       std::vector<uint8_t>* kept) {
  // Enough for any header, comments included; a file that is no image is
  // refused after this much.
  constexpr size_t HEAD_BYTES = 1 << 20;
  Input_File input;
  Result result = input.Open(path);
  if (!result) return result;
  const std::string shown = input.Name() + ": ";
  std::vector<uint8_t> bytes;
  if (!(result = input.Read_Up_To(HEAD_BYTES, bytes))) return result;
  File_Limit limit = Image_File_Limit(bytes.data(), bytes.size(), raw);
  if (!limit.refusal.empty())
    return Failed(Status::bad_input, shown + limit.refusal);
  // A small binary PNM may already lie whole within the head with other bytes after it; they are
  // cut here, or the length test below would refuse the file.
  if (bytes.size() > limit.bytes && limit.rest_ignored)
    bytes.resize(limit.bytes);
  // Where extra bytes are an error, one byte past the limit is asked for: a raw file that needs
  // 614400 bytes is read up to 614401, and getting that last byte proves it too long.
  size_t wanted = limit.rest_ignored ? limit.bytes : limit.bytes + 1;
  if (!(result = input.Read_Up_To(wanted, bytes))) return result;
  if (bytes.size() > limit.bytes)
    return Failed(Status::bad_input, shown + limit.too_long);
  result = Read_Image(bytes.data(), bytes.size(), image, raw);
  if (!result) {
    result.message = shown + result.message;
    return result;
  }
  // The pages are counted before the bytes are moved into `kept`, which leaves `bytes` without its
  // contents.
  if (pages) *pages = Page_Count(bytes.data(), bytes.size());
  if (kept) *kept = std::move(bytes);
  return result;
}

// Packs the pixels in place from first to last. The target is never ahead of the source, so no
// unread pixel is overwritten: in 8-bit RGBA, pixel 2 moves from byte 8 to byte 6. The two ranges
// can overlap, hence memmove.
void Drop_Alpha(Image& image) {
  if (!image.Has_Alpha()) return;
  int kept = image.channels - 1;
  size_t bytes = image.Bytes_Per_Sample();
  size_t pixel_count = static_cast<size_t>(image.lines) * image.pixels;
  for (size_t p = 0; p < pixel_count; ++p)
    std::memmove(&image.samples[p * kept * bytes],
                 &image.samples[p * image.channels * bytes], kept * bytes);
  image.channels = kept;
  image.samples.resize(pixel_count * kept * bytes);
}

void Flatten_Alpha(const uint8_t* from, uint8_t* to, size_t pixels,
                   int channels, int bits, int max_value,
                   const Background& background) {
  const int kept = channels - 1;
  // At least 1, because `full` is a divisor below.
  const uint64_t full = static_cast<uint64_t>(std::max(max_value, 1));
  // The background's levels at the samples' scale; grey by its luma.
  const unsigned grey = (299u * background.red + 587u * background.green +
                         114u * background.blue + 500u) /
                        1000u;
  // With one colour channel only the first entry is used, so the grey level takes the place of
  // red.
  const unsigned eight_bit[3] = {kept == 1 ? grey : background.red,
                                 background.green, background.blue};
  uint64_t level[3];
  // Rounds to the nearest level: 128 at a full scale of 1023 gives (128 * 1023 + 127) / 255 = 514,
  // while 0 and 255 map exactly to 0 and full.
  for (int c = 0; c < 3; ++c) level[c] = (eight_bit[c] * full + 127) / 255;
  for (size_t p = 0; p < pixels; ++p) {
    const size_t first = p * static_cast<size_t>(channels);
    // Capped at full, or full - alpha would wrap around to a huge unsigned weight.
    const uint64_t alpha =
        std::min<uint64_t>(Sample_At(from, first + kept, bits), full);
    // Each pixel read whole before it is written: `to` may be `from`.
    uint64_t mixed[3];
    // A rounded weighted mean. Sample 100 with alpha 51 of 255 over level 255 gives (100 * 51 +
    // 255 * 204 + 127) / 255 = 224; full alpha returns the sample and zero alpha the background.
    for (int c = 0; c < kept; ++c)
      mixed[c] = (Sample_At(from, first + c, bits) * alpha +
                  level[c] * (full - alpha) + full / 2) /
                 full;
    for (int c = 0; c < kept; ++c)
      Put_Sample(to, p * kept + c, bits, static_cast<unsigned>(mixed[c]));
  }
}

void Flatten_Alpha(Image& image, const Background& background) {
  if (!image.Has_Alpha()) return;
  const size_t pixels = static_cast<size_t>(image.lines) * image.pixels;
  Flatten_Alpha(image.samples.data(), image.samples.data(), pixels,
                image.channels, image.bits, image.max_value, background);
  // The channel count drops first because Sample_Count uses it for the new size.
  image.channels -= 1;
  image.samples.resize(image.Sample_Count() * image.Bytes_Per_Sample());
}

// Exactly three channels are required, so RGB with alpha gives false until its alpha is dropped or
// flattened. The scan stops at the first coloured pixel.
bool Is_Grey_In_Rgb(const Image& image) {
  if (image.channels != 3) return false;
  size_t pixel_count = static_cast<size_t>(image.lines) * image.pixels;
  for (size_t p = 0; p < pixel_count; ++p) {
    unsigned red = image.Sample(3 * p);
    if (image.Sample(3 * p + 1) != red || image.Sample(3 * p + 2) != red)
      return false;
  }
  return true;
}

// Moves forward in place as Drop_Alpha does; the first channel of pixel p lands at sample p, which
// is never past where it came from.
void Keep_First_Channel(Image& image) {
  size_t bytes = image.Bytes_Per_Sample();
  size_t pixel_count = static_cast<size_t>(image.lines) * image.pixels;
  for (size_t p = 0; p < pixel_count; ++p)
    std::memmove(&image.samples[p * bytes],
                 &image.samples[p * image.channels * bytes], bytes);
  image.channels = 1;
  image.samples.resize(pixel_count * bytes);
}

void Scale_To_Full_Range(Image& image) {
  unsigned full = image.bits == 16 ? 65535 : 255;
  unsigned max = static_cast<unsigned>(image.max_value);
  // Nothing to do at full range, and a max of 0 would divide by zero below.
  if (max == full || max == 0) return;
  for (size_t i = 0; i < image.Sample_Count(); ++i) {
    unsigned value = image.Sample(i);
    // Samples above the stated maximum are clamped, so the scaled value cannot exceed full and be
    // cut off when stored.
    if (value > max) value = max;
    // Half of max is added to round to nearest: with a maxval of 15 at 8 bits, 7 becomes (7 * 255
    // + 7) / 15 = 119, and 15 becomes 255.
    image.Set_Sample(i, (value * full + max / 2) / max);
  }
  // Recording the new range makes a second call return at once instead of scaling twice.
  image.max_value = static_cast<int>(full);
}

}  // namespace pyra_files
