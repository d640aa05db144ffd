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
#include <iterator>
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
  const uint8_t* data = nullptr;        // reading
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
  uint64_t base = whence == SEEK_CUR   ? file.position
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
    file.error =
        std::string(module ? module : "") + (module ? ": " : "") + text;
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
  TIFF* tiff =
      TIFFClientOpenExt("memory", mode, &file, Read_Proc, Write_Proc, Seek_Proc,
                        Close_Proc, Size_Proc, Map_Proc, Unmap_Proc, options);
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
  uint32_t count =
      TIFFIsTiled(tiff) ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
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

  Image read =
      Blank_Image(static_cast<int>(layout.height),
                  static_cast<int>(layout.width), layout.channels, layout.bits);
  bool complete = TIFFIsTiled(tiff.get())
                      ? Read_Tiles(tiff.get(), layout, read)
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

// TIFF's text tags carried as text blocks, under PNG's keyword for each.
constexpr std::pair<ttag_t, const char*> TEXT_TAGS[] = {
    {TIFFTAG_IMAGEDESCRIPTION, "Description"},
    {TIFFTAG_ARTIST, "Author"},
    {TIFFTAG_COPYRIGHT, "Copyright"},
    {TIFFTAG_SOFTWARE, "Software"},
};

// The georeferencing tags, GeoTIFF's and GDAL's no-data value and
// metadata, each of the one type these are written with. libtiff does not
// know them: they are read as it reads any tag it does not know, and made
// known to it before they are written.
struct Geo_Tag {
  ttag_t tag;
  TIFFDataType type;
  const char* name;
};
constexpr Geo_Tag GEO_TAGS[] = {
    {33550, TIFF_DOUBLE, "ModelPixelScaleTag"},
    {33922, TIFF_DOUBLE, "ModelTiepointTag"},
    {34264, TIFF_DOUBLE, "ModelTransformationTag"},
    {34735, TIFF_SHORT, "GeoKeyDirectoryTag"},
    {34736, TIFF_DOUBLE, "GeoDoubleParamsTag"},
    {34737, TIFF_ASCII, "GeoAsciiParamsTag"},
    {42112, TIFF_ASCII, "GDAL_METADATA"},
    {42113, TIFF_ASCII, "GDAL_NODATA"},
};

const Geo_Tag* Geo_Tag_Of(uint32_t tag) {
  for (const Geo_Tag& geo : GEO_TAGS)
    if (geo.tag == tag) return &geo;
  return nullptr;
}

size_t Value_Bytes(TIFFDataType type) {
  return type == TIFF_DOUBLE ? 8 : type == TIFF_SHORT ? 2 : 1;
}

// Values in the host's order to little-endian bytes and back.
void Put_Little(std::vector<uint8_t>& out, uint64_t value, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i)
    out.push_back(static_cast<uint8_t>(value >> 8 * i));
}
uint64_t Get_Little(const uint8_t* in, size_t bytes) {
  uint64_t value = 0;
  for (size_t i = 0; i < bytes; ++i) value |= uint64_t{in[i]} << 8 * i;
  return value;
}
uint64_t Host_Value(const uint8_t* value, size_t bytes) {
  if (bytes == 8) {
    uint64_t v;
    std::memcpy(&v, value, 8);
    return v;
  }
  if (bytes == 2) {
    uint16_t v;
    std::memcpy(&v, value, 2);
    return v;
  }
  return *value;
}
void Set_Host_Value(uint8_t* to, uint64_t value, size_t bytes) {
  if (bytes == 8)
    std::memcpy(to, &value, 8);
  else if (bytes == 2) {
    const uint16_t v = static_cast<uint16_t>(value);
    std::memcpy(to, &v, 2);
  } else
    *to = static_cast<uint8_t>(value);
}

// The georeferencing tags of the directory read as one "geo " block (see
// doc/format.md): per tag its number and type (16 bits each), its count of
// values (32 bits), then the values, all little-endian. Empty when it has
// none.
std::vector<uint8_t> Geo_Block(TIFF* tiff, Metadata_Keeper& keeper) {
  std::vector<uint8_t> block;
  for (const Geo_Tag& geo : GEO_TAGS) {
    const TIFFField* field = TIFFFindField(tiff, geo.tag, TIFF_ANY);
    uint32_t count = 0;
    const uint8_t* values = nullptr;
    if (!field || TIFFFieldReadCount(field) != TIFF_VARIABLE2 ||
        !TIFFFieldPassCount(field) ||
        TIFFGetField(tiff, geo.tag, &count, &values) != 1 || !values ||
        count == 0)
      continue;
    if (TIFFFieldDataType(field) != geo.type) {
      keeper.Drop("GeoTIFF tag", "of a type it is never written with");
      continue;
    }
    const size_t bytes = Value_Bytes(geo.type);
    Put_Little(block, geo.tag, 2);
    Put_Little(block, geo.type, 2);
    Put_Little(block, count, 4);
    for (uint32_t i = 0; i < count; ++i)
      Put_Little(block, Host_Value(values + i * bytes, bytes), bytes);
  }
  return block;
}

// The tags libtiff keeps beside the image's own that are carried.
bool Carried_Tag(uint32_t tag) {
  if (tag == TIFFTAG_ICCPROFILE || tag == TIFFTAG_XMLPACKET || Geo_Tag_Of(tag))
    return true;
  for (const auto& [text_tag, keyword] : TEXT_TAGS)
    if (text_tag == tag) return true;
  return false;
}

// The ICC profile, XMP packet, text tags and georeferencing of the
// directory read; the other tags it holds beside the image's own are
// tallied as dropped.
std::vector<Metadata> Metadata_Of(TIFF* tiff, std::string& dropped) {
  Metadata_Keeper keeper;
  for (auto [tag, type] : {std::pair{TIFFTAG_ICCPROFILE, "icc "},
                           std::pair{TIFFTAG_XMLPACKET, "xmp "}}) {
    uint32_t count = 0;
    const uint8_t* data = nullptr;
    if (TIFFGetField(tiff, tag, &count, &data) == 1 && data && count > 0)
      keeper.Keep(type, std::vector<uint8_t>(data, data + count),
                  tag == TIFFTAG_ICCPROFILE ? "ICC profile" : "XMP packet");
  }
  for (const auto& [tag, keyword] : TEXT_TAGS) {
    const char* text = nullptr;
    if (TIFFGetField(tiff, tag, &text) == 1 && text && *text)
      keeper.Keep("text",
                  Text_Block(keyword, Text_As_Utf8(text, std::strlen(text))),
                  "TIFF text tag");
  }
  std::vector<uint8_t> geo = Geo_Block(tiff, keeper);
  if (!geo.empty()) keeper.Keep("geo ", std::move(geo), "GeoTIFF tag block");
  const int tags = TIFFGetTagListCount(tiff);
  for (int i = 0; i < tags; ++i) {
    const uint32_t tag = TIFFGetTagListEntry(tiff, i);
    if (Carried_Tag(tag)) continue;
    const TIFFField* field = TIFFFindField(tiff, tag, TIFF_ANY);
    keeper.Drop_Kind("TIFF tag", field ? TIFFFieldName(field)
                                       : "tag " + std::to_string(tag));
  }
  dropped = keeper.Dropped();
  return keeper.Take_Blocks();
}

// libtiff's description of the georeferencing tags, for writing them.
// libtiff copies the descriptions: one on the stack serves.
void Make_Geo_Tags_Known(TIFF* tiff) {
  TIFFFieldInfo info[std::size(GEO_TAGS)];
  for (size_t i = 0; i < std::size(GEO_TAGS); ++i)
    info[i] = {GEO_TAGS[i].tag,
               TIFF_VARIABLE2,
               TIFF_VARIABLE2,
               GEO_TAGS[i].type,
               FIELD_CUSTOM,
               1,
               1,
               const_cast<char*>(GEO_TAGS[i].name)};
  TIFFMergeFieldInfo(tiff, info, static_cast<uint32_t>(std::size(GEO_TAGS)));
}

// Sets the tags a "geo " block holds; false when it is not one this
// reader wrote (a tag or type it does not know, a count beyond its bytes),
// in which case none is set.
bool Set_Geo_Tags(TIFF* tiff, const std::vector<uint8_t>& block) {
  struct Entry {
    const Geo_Tag* geo;
    uint32_t count;
    std::vector<uint8_t> values;  // in the host's order
  };
  std::vector<Entry> entries;
  for (size_t at = 0; at < block.size();) {
    if (block.size() - at < 8) return false;
    const Geo_Tag* geo =
        Geo_Tag_Of(static_cast<uint32_t>(Get_Little(&block[at], 2)));
    const uint32_t count = static_cast<uint32_t>(Get_Little(&block[at + 4], 4));
    if (!geo || Get_Little(&block[at + 2], 2) != geo->type || count == 0)
      return false;
    const size_t bytes = Value_Bytes(geo->type);
    at += 8;
    if (count > (block.size() - at) / bytes) return false;
    Entry entry{geo, count, std::vector<uint8_t>(size_t{count} * bytes)};
    for (uint32_t i = 0; i < count; ++i, at += bytes)
      Set_Host_Value(&entry.values[i * bytes], Get_Little(&block[at], bytes),
                     bytes);
    // libtiff writes an ASCII value up to its NUL.
    if (geo->type == TIFF_ASCII && entry.values.back() != 0) {
      entry.values.push_back(0);
      ++entry.count;
    }
    entries.push_back(std::move(entry));
  }
  Make_Geo_Tags_Known(tiff);
  for (const Entry& entry : entries)
    TIFFSetField(tiff, entry.geo->tag, entry.count, entry.values.data());
  return true;
}

// The metadata blocks a TIFF holds: ICC profile, XMP, the text tags' and
// the georeferencing; others are tallied in `left_out`.
void Set_Metadata(TIFF* tiff, const std::vector<Metadata>& metadata,
                  Metadata_Keeper& left_out) {
  std::vector<ttag_t> set;
  for (const Metadata& block : metadata) {
    const std::string what = Block_Name(block.type);
    const uint32_t count = static_cast<uint32_t>(block.bytes.size());
    std::string keyword, text;
    if (block.type == "icc ") {
      TIFFSetField(tiff, TIFFTAG_ICCPROFILE, count, block.bytes.data());
    } else if (block.type == "xmp ") {
      TIFFSetField(tiff, TIFFTAG_XMLPACKET, count, block.bytes.data());
    } else if (block.type == "geo ") {
      if (!Set_Geo_Tags(tiff, block.bytes))
        left_out.Drop(what, "holds tags or types this writer does not know");
    } else if (block.type == "text" &&
               Split_Text_Block(block.bytes, keyword, text)) {
      const auto tag = std::find_if(
          std::begin(TEXT_TAGS), std::end(TEXT_TAGS),
          [&](const auto& entry) { return keyword == entry.second; });
      if (tag == std::end(TEXT_TAGS))
        left_out.Drop_Kind(what, keyword, "no TIFF tag takes their keywords");
      else if (std::find(set.begin(), set.end(), tag->first) != set.end())
        left_out.Drop(what, "a TIFF has one " + keyword);
      else {
        TIFFSetField(tiff, tag->first, text.c_str());
        set.push_back(tag->first);
      }
    } else if (block.type == "exif") {
      left_out.Drop(what, "not written to TIFF");
    } else if (block.type == "text") {
      left_out.Drop(what, "damaged");
    } else {
      left_out.Drop_Kind("metadata block", block.type);
    }
  }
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
    metadata_ = Metadata_Of(tiff_.get(), dropped_);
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
    Metadata_Keeper left_out;
    Set_Metadata(t, metadata, left_out);
    dropped_ = left_out.Dropped();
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

std::vector<Metadata> Tiff_Metadata(const uint8_t* data, size_t size,
                                    std::string* dropped) {
  Memory_File file;
  file.data = data;
  file.size = size;
  Tiff_Handle tiff = Open(file, "rm");
  std::string left_out;
  std::vector<Metadata> metadata;
  if (tiff) metadata = Metadata_Of(tiff.get(), left_out);
  if (dropped) *dropped = left_out;
  return metadata;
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
