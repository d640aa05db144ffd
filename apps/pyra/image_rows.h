// Image files read and written a band of lines at a time, so that an image
// of any size passes through memory that grows with its width, not its
// area: what the pyra file's writer and reader take and give. PNG (not
// interlaced), binary PNM and TIFF (strips or tiles) are read as they go;
// other inputs are read whole (image_files.h) and handed out by lines.
// PNG, PNM and raw outputs are written line by line; TIFF through a file
// libtiff writes as it goes (whole in memory for standard output).
//
// Metadata travels with the lines: an ICC profile, Exif, XMP, texts and
// georeferencing, each one block typed as the pyra file types them; what
// a reader or writer leaves out is tallied for the user.
#ifndef PYRA_APPS_IMAGE_ROWS_H
#define PYRA_APPS_IMAGE_ROWS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "image_files.h"

namespace pyra_files {

// "icc " (a profile), "exif" (the TIFF-structured Exif data, as PNG's eXIf
// holds it), "xmp " (the XML packet), "text" (a keyword, a NUL, then the
// text in UTF-8) or "geo " (GeoTIFF tags, doc/format.md).
struct Metadata {
  std::string type;
  std::vector<uint8_t> bytes;
};

// A text block's bytes from its keyword and UTF-8 text, and back; false
// when the bytes hold no keyword.
std::vector<uint8_t> Text_Block(const std::string& keyword,
                                const std::string& text);
bool Split_Text_Block(const std::vector<uint8_t>& bytes, std::string& keyword,
                      std::string& text);
// Latin-1 text (PNG's tEXt and zTXt) in UTF-8.
std::string Latin1_To_Utf8(const char* text, size_t length);
// Text of no stated encoding (TIFF's and JPEG's): UTF-8 as it is, other
// bytes taken as Latin-1.
std::string Text_As_Utf8(const char* text, size_t length);

// Bytes of metadata one image may bring into a pyra file, all blocks
// together: far beyond any real profile or text, and a bound on memory.
constexpr uint64_t MAX_KEPT_METADATA = uint64_t{256} << 20;

// The blocks a reader keeps for a pyra file, and a tally of what it left
// out, to be named to the user. A pyra file holds PYRA_MAX_METADATA_BLOCKS
// blocks: texts take all but four, so that an ICC profile, Exif, XMP and
// GeoTIFF block always find room; each of those is kept once.
class Metadata_Keeper {
 public:
  // Whether a block of `type` and `bytes` would be kept; when not, it is
  // tallied as one `what` dropped.
  bool Room_For(const std::string& type, uint64_t bytes,
                const std::string& what);
  // Whether `bytes` more fit in what is kept; when not, tallied as above.
  bool Fits(uint64_t bytes, const std::string& what);
  // Keeps the block when there is room (Room_For).
  void Keep(const std::string& type, std::vector<uint8_t> bytes,
            const std::string& what);
  // Tallies `count` of `what` ("tEXt chunk") as dropped for `why`.
  void Drop(const std::string& what, const std::string& why, int count = 1);
  // Tallies one `what` ("TIFF tag") of a kind not carried, named `kind`;
  // the kinds are listed after `why`.
  void Drop_Kind(const std::string& what, const std::string& kind,
                 const std::string& why = "of a kind not carried");
  std::vector<Metadata> Take_Blocks() { return std::move(blocks_); }
  // "48 tEXt chunks dropped: <why>; ..."; "" when nothing was dropped.
  std::string Dropped() const;

 private:
  struct Tally {
    std::string what, why;
    int count;
    std::vector<std::string> kinds;  // of Drop_Kind
  };
  std::vector<Metadata> blocks_;
  uint64_t bytes_ = 0;
  int texts_ = 0;
  std::vector<Tally> dropped_;
};

// The layout of an image's lines: channels interleaved, 16-bit samples in
// the host's byte order (as Image holds them).
struct Shape {
  int lines = 0;
  int pixels = 0;
  int channels = 0;  // 1 grey, 2 grey + alpha, 3 RGB, 4 RGB + alpha
  int bits = 8;
  int max_value = 255;  // as Image::max_value
  size_t Line_Bytes() const {
    return static_cast<size_t>(pixels) * channels * (bits / 8);
  }
  size_t Sample_Bytes() const { return Line_Bytes() * lines; }
};

class Line_Reader {
 public:
  virtual ~Line_Reader() = default;
  // The next `count` lines into `lines` (count * Line_Bytes() bytes).
  virtual Result Read(int count, uint8_t* lines) = 0;
  const Shape& shape() const { return shape_; }
  // Complete once every line was read (PNG may keep chunks after its
  // image data).
  const std::vector<Metadata>& metadata() const { return metadata_; }
  // What the reader left out of the metadata, in one line ("" when
  // nothing); complete when metadata() is.
  const std::string& metadata_dropped() const { return dropped_; }
  // Starts again from the first line; false when only opening the file
  // anew can.
  virtual bool Rewind() { return false; }

 protected:
  Shape shape_;
  std::vector<Metadata> metadata_;
  std::string dropped_;
};

// Opens `path` ("-" standard input) for reading by lines, refusing a side
// beyond `max_side`; messages start with the path. Inputs read whole take
// at most the codecs' sides (MAX_SIDE): standard input, pipes, FIFOs and
// devices among them, each opened once. `pages` as Read_Image_File.
Result Open_Line_Reader(const std::string& path, const Raw_Layout* raw,
                        int max_side, std::unique_ptr<Line_Reader>& reader,
                        int* pages = nullptr);

// The shape of a PNG, TIFF or PNM file from its header alone, whatever
// its size; false for other files, for what is not a regular file (which
// is never opened) and what cannot be read.
bool Peek_Shape(const std::string& path, Shape& shape);

// Lines of an image in memory.
std::unique_ptr<Line_Reader> Lines_Of(Image image,
                                      std::vector<Metadata> metadata = {},
                                      std::string dropped = "");

class Line_Writer {
 public:
  virtual ~Line_Writer() = default;
  // The next `count` lines, laid out as the shape the writer was opened
  // with says.
  virtual Result Write(int count, const uint8_t* lines) = 0;
  // Completes the file and puts it in place; an output never finished is
  // removed.
  virtual Result Finish() = 0;
  // The metadata blocks the format could not take, in one line ("" when
  // none), as Metadata_Keeper::Dropped.
  const std::string& metadata_dropped() const { return dropped_; }

 protected:
  std::string dropped_;
};

// What a writer tallies of a block its format cannot take.
std::string Block_Name(const std::string& type);
// Every block tallied as dropped for `why`, in one line ("" for none).
std::string All_Dropped(const std::vector<Metadata>& metadata,
                        const std::string& why);

// Writes `path` ("-" standard output) in `format` (png, pnm, tiff, raw)
// through a temporary file beside it (common/safe_output.h). PNG and TIFF
// carry the metadata they can hold: PNG the ICC profile, Exif, XMP and
// text; TIFF the ICC profile, XMP, GeoTIFF tags and the texts it has tags
// for. PNM and raw files hold none.
Result Open_Line_Writer(const std::string& path, Format format,
                        const Shape& shape,
                        const std::vector<Metadata>& metadata,
                        std::unique_ptr<Line_Writer>& writer);

// Per-format parts of the above, one home each beside its format's code.
Result Open_Png_Lines(const std::string& path, int max_side,
                      std::unique_ptr<Line_Reader>& reader, bool& whole);
Result Open_Tiff_Lines(const std::string& path, int max_side,
                       std::unique_ptr<Line_Reader>& reader, int* pages);
Result Open_Pnm_Lines(const std::string& path, int max_side,
                      std::unique_ptr<Line_Reader>& reader, bool& whole);
Result Open_Png_Writer(const std::string& path, const Shape& shape,
                       const std::vector<Metadata>& metadata,
                       std::unique_ptr<Line_Writer>& writer);
Result Open_Tiff_Writer(const std::string& path, const Shape& shape,
                        const std::vector<Metadata>& metadata,
                        std::unique_ptr<Line_Writer>& writer);
// The metadata of a whole file in memory (for inputs read whole);
// `dropped`, when given, receives what was left out (Metadata_Keeper).
std::vector<Metadata> Png_Metadata(const uint8_t* data, size_t size,
                                   std::string* dropped = nullptr);
std::vector<Metadata> Tiff_Metadata(const uint8_t* data, size_t size,
                                    std::string* dropped = nullptr);
std::vector<Metadata> Jpeg_Metadata(const uint8_t* data, size_t size,
                                    std::string* dropped = nullptr);
// The one of the above the file's first bytes call for; none for others.
std::vector<Metadata> Metadata_Of_File(const uint8_t* data, size_t size,
                                       std::string* dropped = nullptr);

}  // namespace pyra_files

#endif
