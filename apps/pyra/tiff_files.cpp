// TIFF images through libtiff, read from and written to memory. Read:
// grey (black or white is zero) and RGB, 8 or 16 bits, an alpha channel
// kept for the caller, samples in strips or tiles, interleaved (or a
// single plane), any compression libtiff decodes. Written: strips with
// deflate and horizontal prediction.
#include <sys/stat.h>
#include <tiffio.h>

#include <algorithm>
#include <cerrno>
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

// The file libtiff reads or writes: bytes in memory.
struct Memory_File {
  const uint8_t* data = nullptr;  // reading
  std::vector<uint8_t>* out = nullptr;  // writing
  uint64_t size = 0;
  uint64_t position = 0;
  std::string error;  // libtiff's first error message
};

Memory_File& File_Of(thandle_t handle) {
  return *static_cast<Memory_File*>(handle);
}

tmsize_t Read_Proc(thandle_t handle, void* buffer, tmsize_t count) {
  Memory_File& file = File_Of(handle);
  if (!file.data || count < 0 || file.position >= file.size) return 0;
  uint64_t available = file.size - file.position;
  uint64_t taken = std::min<uint64_t>(available, static_cast<uint64_t>(count));
  std::memcpy(buffer, file.data + file.position, taken);
  file.position += taken;
  return static_cast<tmsize_t>(taken);
}

tmsize_t Write_Proc(thandle_t handle, void* buffer, tmsize_t count) {
  Memory_File& file = File_Of(handle);
  if (!file.out || count < 0) return -1;
  uint64_t end = file.position + static_cast<uint64_t>(count);
  if (end > file.out->size()) file.out->resize(end);
  std::memcpy(file.out->data() + file.position, buffer, count);
  file.position = end;
  file.size = std::max(file.size, end);
  return count;
}

toff_t Seek_Proc(thandle_t handle, toff_t offset, int whence) {
  Memory_File& file = File_Of(handle);
  uint64_t base = whence == SEEK_CUR ? file.position
                  : whence == SEEK_END ? file.size
                                       : 0;
  file.position = base + offset;
  return file.position;
}

int Close_Proc(thandle_t) { return 0; }
toff_t Size_Proc(thandle_t handle) { return File_Of(handle).size; }
int Map_Proc(thandle_t, void**, toff_t*) { return 0; }
void Unmap_Proc(thandle_t, void*, toff_t) {}

int Error_Handler(TIFF*, void* user_data, const char* module,
                  const char* format, va_list arguments) {
  Memory_File& file = *static_cast<Memory_File*>(user_data);
  if (file.error.empty()) {
    char text[200];
    std::vsnprintf(text, sizeof text, format, arguments);
    file.error = std::string(module ? module : "") + (module ? ": " : "") + text;
  }
  return 1;  // handled: nothing reaches libtiff's global handler
}
int Ignore_Warning(TIFF*, void*, const char*, const char*, va_list) {
  return 1;
}

struct Tiff_Closer {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using Tiff_Handle = std::unique_ptr<TIFF, Tiff_Closer>;

// Options of every file opened: errors to `file`, warnings dropped, and
// the largest single buffer an accepted image needs (a whole 8192 x 8192
// image of 4 16-bit channels in one strip).
TIFFOpenOptions* Options_For(Memory_File& file) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options, Error_Handler, &file);
  TIFFOpenOptionsSetWarningHandlerExtR(options, Ignore_Warning, &file);
  TIFFOpenOptionsSetMaxSingleMemAlloc(
      options, static_cast<tmsize_t>(MAX_SIDE) * MAX_SIDE * 8);
  return options;
}

Tiff_Handle Open(Memory_File& file, const char* mode) {
  TIFFOpenOptions* options = Options_For(file);
  TIFF* tiff = TIFFClientOpenExt("memory", mode, &file, Read_Proc, Write_Proc,
                                 Seek_Proc, Close_Proc, Size_Proc, Map_Proc,
                                 Unmap_Proc, options);
  TIFFOpenOptionsFree(options);
  return Tiff_Handle(tiff);
}

// A file on disk; `errors` receives libtiff's first message.
Tiff_Handle Open_Path(const std::string& path, const char* mode,
                      Memory_File& errors) {
  TIFFOpenOptions* options = Options_For(errors);
  TIFF* tiff = TIFFOpenExt(path.c_str(), mode, options);
  TIFFOpenOptionsFree(options);
  return Tiff_Handle(tiff);
}

Result Bad(const Memory_File& file, const std::string& message) {
  std::string text = "TIFF: " + message;
  if (!file.error.empty()) text += " (" + file.error + ")";
  return Failed(Status::bad_input, text);
}

// What the reader needs from the tags, checked before any sample memory
// is allocated.
struct Tiff_Layout {
  uint32_t width = 0, height = 0;
  uint16_t bits = 0, channels = 0, photometric = 0, planar = 0, format = 0;
  size_t Row_Bytes(uint32_t pixels) const {
    return static_cast<size_t>(pixels) * channels * (bits / 8);
  }
};

std::string Check_Layout(TIFF* tiff, Tiff_Layout& layout,
                         uint32_t max_side = MAX_SIDE) {
  if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &layout.width) ||
      !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &layout.height))
    return "no image size";
  if (layout.width < 1 || layout.height < 1 || layout.width > max_side ||
      layout.height > max_side)
    return "size " + std::to_string(layout.width) + " x " +
           std::to_string(layout.height) + " is beyond 1 to " +
           std::to_string(max_side) + " on each side";
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &layout.bits);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &layout.channels);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &layout.planar);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &layout.format);
  if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &layout.photometric))
    return "no photometric interpretation";
  if (layout.bits != 8 && layout.bits != 16)
    return std::to_string(layout.bits) + "-bit samples (8 or 16 are read)";
  if (layout.format != SAMPLEFORMAT_UINT)
    return "samples are not unsigned integers";
  bool grey = layout.photometric == PHOTOMETRIC_MINISBLACK ||
              layout.photometric == PHOTOMETRIC_MINISWHITE;
  bool rgb = layout.photometric == PHOTOMETRIC_RGB;
  if (!(grey && (layout.channels == 1 || layout.channels == 2)) &&
      !(rgb && (layout.channels == 3 || layout.channels == 4)))
    return "only grey and RGB images are read (photometric " +
           std::to_string(layout.photometric) + ", " +
           std::to_string(layout.channels) + " samples per pixel)";
  if (layout.planar != PLANARCONFIG_CONTIG && layout.channels > 1)
    return "separate colour planes are not read";
  return "";
}

// Copies the rows of one strip or tile into the image.
void Copy_Block(const uint8_t* block, size_t block_row_bytes, uint32_t rows,
                uint32_t columns, uint32_t top, uint32_t left,
                const Tiff_Layout& layout, Image& image) {
  size_t image_row_bytes = layout.Row_Bytes(layout.width);
  size_t left_bytes = layout.Row_Bytes(left);
  size_t copied = layout.Row_Bytes(columns);
  for (uint32_t row = 0; row < rows; ++row)
    std::memcpy(&image.samples[(top + row) * image_row_bytes + left_bytes],
                block + row * block_row_bytes, copied);
}

bool Read_Strips(TIFF* tiff, const Tiff_Layout& layout, Image& image) {
  uint32_t rows_per_strip = layout.height;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
  rows_per_strip = std::min(std::max(rows_per_strip, 1u), layout.height);
  size_t row_bytes = layout.Row_Bytes(layout.width);
  std::vector<uint8_t> strip(rows_per_strip * row_bytes);
  for (uint32_t top = 0; top < layout.height; top += rows_per_strip) {
    uint32_t rows = std::min(rows_per_strip, layout.height - top);
    tmsize_t wanted = static_cast<tmsize_t>(rows * row_bytes);
    uint32_t index = TIFFComputeStrip(tiff, top, 0);
    if (TIFFReadEncodedStrip(tiff, index, strip.data(), wanted) != wanted)
      return false;
    Copy_Block(strip.data(), row_bytes, rows, layout.width, top, 0, layout,
               image);
  }
  return true;
}

bool Read_Tiles(TIFF* tiff, const Tiff_Layout& layout, Image& image) {
  uint32_t tile_width = 0, tile_height = 0;
  TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tile_width);
  TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tile_height);
  if (tile_width < 1 || tile_height < 1 || tile_width > MAX_SIDE ||
      tile_height > MAX_SIDE)
    return false;
  size_t tile_row_bytes = layout.Row_Bytes(tile_width);
  tmsize_t tile_bytes = static_cast<tmsize_t>(tile_height * tile_row_bytes);
  if (TIFFTileSize(tiff) != tile_bytes) return false;
  std::vector<uint8_t> tile(tile_bytes);
  for (uint32_t top = 0; top < layout.height; top += tile_height)
    for (uint32_t left = 0; left < layout.width; left += tile_width) {
      if (TIFFReadTile(tiff, tile.data(), left, top, 0, 0) != tile_bytes)
        return false;
      Copy_Block(tile.data(), tile_row_bytes,
                 std::min(tile_height, layout.height - top),
                 std::min(tile_width, layout.width - left), top, left, layout,
                 image);
    }
  return true;
}

// Every strip or tile lies within the file: a truncated file is refused
// before the image is allocated.
bool Blocks_Within(TIFF* tiff, uint64_t file_size) {
  uint32_t count = TIFFIsTiled(tiff) ? TIFFNumberOfTiles(tiff)
                                     : TIFFNumberOfStrips(tiff);
  for (uint32_t block = 0; block < count; ++block) {
    int failed = 0;
    uint64_t offset = TIFFGetStrileOffsetWithErr(tiff, block, &failed);
    uint64_t bytes = TIFFGetStrileByteCountWithErr(tiff, block, &failed);
    if (failed || bytes == 0 || offset > file_size ||
        bytes > file_size - offset)
      return false;
  }
  return count > 0;
}

// The tags of every file written: strips, deflate with horizontal
// prediction where libtiff has it.
void Set_Tags(TIFF* t, int lines, int pixels, int channels, int bits) {
  const bool grey = channels <= 2;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(pixels));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(lines));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(bits));
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(channels));
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC,
               grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
  if (channels == 2 || channels == 4) {
    uint16_t alpha = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &alpha);
  }
  if (TIFFIsCODECConfigured(COMPRESSION_ADOBE_DEFLATE)) {
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  }
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
}

}  // namespace

Result Read_Tiff(const uint8_t* data, size_t size, Image& image) {
  Memory_File file;
  file.data = data;
  file.size = size;
  Tiff_Handle tiff = Open(file, "rm");
  if (!tiff) return Bad(file, "cannot read the header");
  Tiff_Layout layout;
  std::string problem = Check_Layout(tiff.get(), layout);
  if (!problem.empty()) return Bad(file, problem);
  if (!Blocks_Within(tiff.get(), size))
    return Bad(file, "file ends before its image data (truncated?)");

  Image read = Blank_Image(static_cast<int>(layout.height),
                           static_cast<int>(layout.width), layout.channels,
                           layout.bits);
  bool complete = TIFFIsTiled(tiff.get()) ? Read_Tiles(tiff.get(), layout, read)
                                          : Read_Strips(tiff.get(), layout, read);
  if (!complete) return Bad(file, "image data is missing or corrupt");
  if (layout.photometric == PHOTOMETRIC_MINISWHITE)
    for (size_t i = 0; i < read.Sample_Count(); i += read.channels)
      read.Set_Sample(i, read.max_value - read.Sample(i));
  image = std::move(read);
  return {};
}

int Page_Count(const uint8_t* data, size_t size) {
  if (Format_Of_Contents(data, size) != Format::tiff) return 1;
  Memory_File file;
  file.data = data;
  file.size = size;
  Tiff_Handle tiff = Open(file, "rm");
  if (!tiff) return 1;
  // libtiff stops at a directory chain that loops; the count is capped
  // so that a forged chain of many small directories stays cheap.
  constexpr int MOST_PAGES_COUNTED = 10000;
  int pages = 1;
  while (pages < MOST_PAGES_COUNTED && TIFFReadDirectory(tiff.get()) == 1)
    ++pages;
  return pages;
}

Result Write_Tiff(const Image& source, std::vector<uint8_t>& out) {
  if (source.channels < 1 || source.channels > 4 ||
      (source.bits != 8 && source.bits != 16))
    return Failed(Status::bad_input, "TIFF: 1 to 4 channels of 8 or 16 bits");
  Image scaled;
  const Image* image = &source;
  if (source.max_value != (source.bits == 16 ? 65535 : 255)) {
    scaled = source;
    Scale_To_Full_Range(scaled);
    image = &scaled;
  }

  std::vector<uint8_t> written;
  Memory_File file;
  file.out = &written;
  Tiff_Handle tiff = Open(file, "w");
  if (!tiff) return Bad(file, "cannot start the file");
  TIFF* t = tiff.get();
  Set_Tags(t, image->lines, image->pixels, image->channels, image->bits);

  size_t row_bytes = static_cast<size_t>(image->pixels) * image->channels *
                     image->Bytes_Per_Sample();
  // libtiff's predictor works in place: each line goes through a copy.
  std::vector<uint8_t> line(row_bytes);
  for (int row = 0; row < image->lines; ++row) {
    std::memcpy(line.data(), &image->samples[row * row_bytes], row_bytes);
    if (TIFFWriteScanline(t, line.data(), static_cast<uint32_t>(row), 0) < 0)
      return Bad(file, "cannot write");
  }
  if (!TIFFFlush(t)) return Bad(file, "cannot write");
  tiff.reset();
  if (!file.error.empty()) return Bad(file, "cannot write");
  out = std::move(written);
  return {};
}

namespace {

// The ICC profile and XMP packet of the directory read.
std::vector<Metadata> Metadata_Of(TIFF* tiff) {
  std::vector<Metadata> metadata;
  for (auto [tag, type] : {std::pair{TIFFTAG_ICCPROFILE, "icc "},
                           std::pair{TIFFTAG_XMLPACKET, "xmp "}}) {
    uint32_t count = 0;
    const uint8_t* data = nullptr;
    if (TIFFGetField(tiff, tag, &count, &data) == 1 && data && count > 0)
      metadata.push_back({type, std::vector<uint8_t>(data, data + count)});
  }
  return metadata;
}

// A TIFF read a line at a time: strips by scanlines, tiles a row of tiles
// at a time.
class Tiff_Lines : public Line_Reader {
 public:
  Result Open(const std::string& path, int max_side, int* pages) {
    name_ = path + ": ";
    // "m": read through the file, not a mapping of it, whose pages would
    // count against the memory of a band-by-band read.
    tiff_ = Open_Path(path, "rm", errors_);
    if (!tiff_) return Bad_Here("cannot read the header");
    std::string problem =
        Check_Layout(tiff_.get(), layout_, static_cast<uint32_t>(max_side));
    if (!problem.empty()) return Bad_Here(problem);
    struct stat status;
    if (stat(path.c_str(), &status) != 0 ||
        !Blocks_Within(tiff_.get(), static_cast<uint64_t>(status.st_size)))
      return Bad_Here("file ends before its image data (truncated?)");
    shape_.lines = static_cast<int>(layout_.height);
    shape_.pixels = static_cast<int>(layout_.width);
    shape_.channels = layout_.channels;
    shape_.bits = layout_.bits;
    shape_.max_value = layout_.bits == 16 ? 65535 : 255;
    metadata_ = Metadata_Of(tiff_.get());
    if (TIFFIsTiled(tiff_.get())) {
      TIFFGetField(tiff_.get(), TIFFTAG_TILEWIDTH, &tile_width_);
      TIFFGetField(tiff_.get(), TIFFTAG_TILELENGTH, &tile_height_);
      if (tile_width_ < 1 || tile_height_ < 1 || tile_width_ > MAX_SIDE ||
          tile_height_ > MAX_SIDE ||
          TIFFTileSize(tiff_.get()) !=
              static_cast<tmsize_t>(tile_height_ *
                                    layout_.Row_Bytes(tile_width_)))
        return Bad_Here("image data is missing or corrupt");
    }
    if (pages) *pages = std::max<int>(1, TIFFNumberOfDirectories(tiff_.get()));
    return {};
  }

  Result Read(int count, uint8_t* lines) override {
    const size_t bytes = shape_.Line_Bytes();
    for (int i = 0; i < count; ++i, ++next_) {
      uint8_t* line = lines + i * bytes;
      if (next_ >= layout_.height)
        return Failed(Status::io, name_ + "read past the image's last line");
      if (tile_height_ > 0 ? !Tile_Line(line)
                           : TIFFReadScanline(tiff_.get(), line, next_, 0) < 0)
        return Bad_Here("image data is missing or corrupt");
      if (layout_.photometric == PHOTOMETRIC_MINISWHITE) Invert(line);
    }
    return {};
  }

 private:
  Result Bad_Here(const std::string& message) const {
    Result result = Bad(errors_, message);
    result.message = name_ + result.message;
    return result;
  }

  // Line `next_` out of the row of tiles that holds it, read when first
  // needed.
  bool Tile_Line(uint8_t* line) {
    const size_t row_bytes = layout_.Row_Bytes(layout_.width);
    const uint32_t top = next_ / tile_height_ * tile_height_;
    if (band_.empty() || top != band_top_) {
      band_.resize(tile_height_ * row_bytes);
      tile_.resize(tile_height_ * layout_.Row_Bytes(tile_width_));
      const uint32_t rows = std::min(tile_height_, layout_.height - top);
      for (uint32_t left = 0; left < layout_.width; left += tile_width_) {
        if (TIFFReadTile(tiff_.get(), tile_.data(), left, top, 0, 0) !=
            static_cast<tmsize_t>(tile_.size()))
          return false;
        const uint32_t columns = std::min(tile_width_, layout_.width - left);
        for (uint32_t row = 0; row < rows; ++row)
          std::memcpy(&band_[row * row_bytes + layout_.Row_Bytes(left)],
                      &tile_[row * layout_.Row_Bytes(tile_width_)],
                      layout_.Row_Bytes(columns));
      }
      band_top_ = top;
    }
    std::memcpy(line, &band_[(next_ - top) * row_bytes], row_bytes);
    return true;
  }

  // Black is zero in every image of this layer.
  void Invert(uint8_t* line) const {
    for (uint32_t x = 0; x < layout_.width; ++x) {
      const size_t at = static_cast<size_t>(x) * layout_.channels;
      if (layout_.bits == 8) {
        line[at] = static_cast<uint8_t>(255 - line[at]);
      } else {
        uint16_t value;
        std::memcpy(&value, line + 2 * at, 2);
        value = static_cast<uint16_t>(65535 - value);
        std::memcpy(line + 2 * at, &value, 2);
      }
    }
  }

  std::string name_;
  Memory_File errors_;
  Tiff_Handle tiff_;
  Tiff_Layout layout_;
  uint32_t next_ = 0;
  uint32_t tile_width_ = 0, tile_height_ = 0, band_top_ = 0;
  std::vector<uint8_t> band_, tile_;
};

// Lines written through libtiff: into a temporary file beside the output,
// or, for standard output and devices, which libtiff cannot seek, into
// memory and written whole at the end.
class Tiff_Writer : public Line_Writer {
 public:
  Result Start(const std::string& path, const Shape& shape,
               const std::vector<Metadata>& metadata) {
    path_ = path;
    shape_ = shape;
    if (shape.channels < 1 || shape.channels > 4 ||
        (shape.bits != 8 && shape.bits != 16))
      return Failed(Status::bad_input,
                    path + ": TIFF: 1 to 4 channels of 8 or 16 bits");
    // Past 2 GiB of samples the offsets may outgrow classic TIFF.
    const bool big = shape.Sample_Bytes() > (size_t{1} << 31);
    const char* mode = big ? "w8" : "w";
    in_memory_ = path == "-" || path.compare(0, 5, "/dev/") == 0;
    if (in_memory_) {
      file_.out = &bytes_;
      tiff_ = Open(file_, mode);
    } else {
      const char* name = output_.open(path.c_str());
      tiff_ = Open_Path(name, mode, file_);
    }
    if (!tiff_) return Bad_Here("cannot start the file");
    TIFF* t = tiff_.get();
    Set_Tags(t, shape.lines, shape.pixels, shape.channels, shape.bits);
    for (const Metadata& block : metadata) {
      const uint32_t count = static_cast<uint32_t>(block.bytes.size());
      if (block.type == "icc ")
        TIFFSetField(t, TIFFTAG_ICCPROFILE, count, block.bytes.data());
      else if (block.type == "xmp ")
        TIFFSetField(t, TIFFTAG_XMLPACKET, count, block.bytes.data());
    }
    return {};
  }

  Result Write(int count, const uint8_t* lines) override {
    const size_t bytes = shape_.Line_Bytes();
    // libtiff's predictor works in place: each line goes through a copy.
    line_.resize(bytes);
    for (int i = 0; i < count; ++i, ++next_) {
      std::memcpy(line_.data(), lines + i * bytes, bytes);
      if (TIFFWriteScanline(tiff_.get(), line_.data(), next_, 0) < 0)
        return Bad_Here("cannot write");
    }
    return {};
  }

  Result Finish() override {
    if (!TIFFFlush(tiff_.get())) return Bad_Here("cannot write");
    tiff_.reset();
    if (!file_.error.empty()) return Bad_Here("cannot write");
    if (in_memory_) return Write_Output(path_, bytes_);
    if (!output_.commit())
      return Failed(Status::io,
                    path_ + ": write failed: " + std::strerror(errno));
    return {};
  }

 private:
  Result Bad_Here(const std::string& message) const {
    Result result = Bad(file_, message);
    result.status = Status::io;
    result.message = path_ + ": " + result.message;
    return result;
  }

  std::string path_;
  Shape shape_;
  bool in_memory_ = false;
  std::vector<uint8_t> bytes_;
  Memory_File file_;
  pyra_apps::Output_Path output_;
  Tiff_Handle tiff_;
  uint32_t next_ = 0;
  std::vector<uint8_t> line_;
};

}  // namespace

Result Open_Tiff_Lines(const std::string& path, int max_side,
                       std::unique_ptr<Line_Reader>& reader, int* pages) {
  auto lines = std::make_unique<Tiff_Lines>();
  Result opened = lines->Open(path, max_side, pages);
  if (opened) reader = std::move(lines);
  return opened;
}

std::vector<Metadata> Tiff_Metadata(const uint8_t* data, size_t size) {
  Memory_File file;
  file.data = data;
  file.size = size;
  Tiff_Handle tiff = Open(file, "rm");
  return tiff ? Metadata_Of(tiff.get()) : std::vector<Metadata>{};
}

Result Open_Tiff_Writer(const std::string& path, const Shape& shape,
                        const std::vector<Metadata>& metadata,
                        std::unique_ptr<Line_Writer>& writer) {
  auto tiff = std::make_unique<Tiff_Writer>();
  Result opened = tiff->Start(path, shape, metadata);
  if (opened) writer = std::move(tiff);
  return opened;
}

}  // namespace pyra_files
