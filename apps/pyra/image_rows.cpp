// Lines read and written by format: the choice of reader and writer, the
// readers of images held whole, and the writers of PNM and raw files,
// whose lines need no library.
#include "image_rows.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "common/safe_output.h"

namespace pyra_files {

// Chooses how an image file is read or written by lines, and keeps account of the metadata that
// travels with it. Open_Line_Reader picks a per-format opener from the file's first bytes or falls
// back to Read_Whole, which decodes everything and hands it to a Whole_Lines through Lines_Of.
// Open_Line_Writer goes by the format its caller names, and serves PNM and raw itself through
// Stream_Lines: Open, then Write for each band, then Finish. Metadata_Keeper gathers blocks under
// limits of count and size, and its tallies of refused blocks become one line of text in Dropped.
std::vector<uint8_t> Text_Block(const std::string& keyword,
                                const std::string& text) {
  std::vector<uint8_t> bytes(keyword.begin(), keyword.end());
  bytes.push_back(0);
  bytes.insert(bytes.end(), text.begin(), text.end());
  return bytes;
}

// The first NUL ends the keyword, so the text may be empty or hold further NULs. A block with no
// NUL, or with one as its first byte, is refused and both outputs stay as they were.
bool Split_Text_Block(const std::vector<uint8_t>& bytes, std::string& keyword,
                      std::string& text) {
  const auto nul = std::find(bytes.begin(), bytes.end(), uint8_t{0});
  if (nul == bytes.end() || nul == bytes.begin()) return false;
  keyword.assign(bytes.begin(), nul);
  text.assign(nul + 1, bytes.end());
  return true;
}

namespace {

// The length of the UTF-8 sequence at `text`, 0 when there is none.
size_t Utf8_Sequence(const unsigned char* text, size_t length) {
  const unsigned char lead = text[0];
  const size_t size = lead < 0x80                   ? 1
                      : lead >= 0xc2 && lead < 0xe0 ? 2
                      : lead >= 0xe0 && lead < 0xf0 ? 3
                      : lead >= 0xf0 && lead < 0xf5 ? 4
                                                    : 0;
  // The size is checked before the following bytes are read, so a sequence cut off by the end of
  // the text is refused without reading past it. The caller passes a length of at least 1, as the
  // lead byte is read unconditionally.
  if (size == 0 || size > length) return 0;
  for (size_t i = 1; i < size; ++i)
    if ((text[i] & 0xc0) != 0x80) return 0;
  // Overlong forms and surrogates are not UTF-8.
  if ((lead == 0xe0 && text[1] < 0xa0) || (lead == 0xed && text[1] >= 0xa0) ||
      (lead == 0xf0 && text[1] < 0x90) || (lead == 0xf4 && text[1] >= 0x90))
    return 0;
  return size;
}

// Steps from one sequence to the next, so a single bad one rejects the whole text. Empty text
// passes.
bool Is_Utf8(const char* text, size_t length) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
  for (size_t at = 0; at < length;) {
    const size_t size = Utf8_Sequence(bytes + at, length - at);
    if (size == 0) return false;
    at += size;
  }
  return true;
}

}  // namespace

std::string Latin1_To_Utf8(const char* text, size_t length) {
  const bool ascii = std::all_of(text, text + length, [](char c) {
    return static_cast<unsigned char>(c) < 0x80;
  });
  // ASCII bytes are the same in both encodings, so such text is copied as it stands.
  if (ascii) return std::string(text, length);
  std::string utf8;
  utf8.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      utf8 += static_cast<char>(c);
    } else {
      // The top two bits go into the first byte and the low six into the second: 0xe9 gives 0xc0 |
      // 3 = 0xc3, then 0x80 | 0x29 = 0xa9.
      utf8 += static_cast<char>(0xc0 | c >> 6);
      utf8 += static_cast<char>(0x80 | (c & 0x3f));
    }
  }
  return utf8;
}

// The choice is made for the text as a whole: c3 a9 stays as it is, while one stray e9 anywhere
// has each byte from 0x80 up converted as Latin-1.
std::string Text_As_Utf8(const char* text, size_t length) {
  return Is_Utf8(text, length) ? std::string(text, length)
                               : Latin1_To_Utf8(text, length);
}

// The tests stop at the first refusal, so one call tallies a block at most once. Keep asks here
// itself; calling both for a refused block would count it twice.
bool Metadata_Keeper::Room_For(const std::string& type, uint64_t bytes,
                               const std::string& what) {
  // Room for one each of the other types beside the texts.
  constexpr int MAX_TEXTS = PYRA_MAX_METADATA_BLOCKS - 4;
  if (type == "text" && texts_ >= MAX_TEXTS) {
    Drop(what, "a pyra file holds " + std::to_string(PYRA_MAX_METADATA_BLOCKS) +
                   " metadata blocks, " + std::to_string(MAX_TEXTS) +
                   " of them text");
    return false;
  }
  if (type != "text")
    for (const Metadata& block : blocks_)
      if (block.type == type) {
        Drop(what, "only the first is kept");
        return false;
      }
  return Fits(bytes, what);
}

bool Metadata_Keeper::Fits(uint64_t bytes, const std::string& what) {
  // Keep adds to bytes_ only after this test, so bytes_ stays within the limit and the subtraction
  // cannot wrap. Comparing against a sum instead could overflow for a huge `bytes`.
  if (bytes <= MAX_KEPT_METADATA - bytes_) return true;
  Drop(what, "beyond the " + std::to_string(MAX_KEPT_METADATA >> 20) +
                 " MiB of metadata kept");
  return false;
}

void Metadata_Keeper::Keep(const std::string& type, std::vector<uint8_t> bytes,
                           const std::string& what) {
  if (!Room_For(type, bytes.size(), what)) return;
  // Counted before the bytes are moved into the list below, after which their size would be lost.
  bytes_ += bytes.size();
  if (type == "text") ++texts_;
  // The profile first, then Exif, then the rest as they come: the order
  // pyra files made from PNG have always had.
  const auto rank = [](const std::string& kind) {
    return kind == "icc " ? 0 : kind == "exif" ? 1 : 2;
  };
  // Looks for the first block of a higher rank and inserts before it, so blocks of equal rank keep
  // their order of arrival. With exif and text held, an ICC profile goes in front of exif, and an
  // XMP packet goes at the end.
  const auto after = std::find_if(
      blocks_.begin(), blocks_.end(),
      [&](const Metadata& block) { return rank(block.type) > rank(type); });
  blocks_.insert(after, {type, std::move(bytes)});
}

// A tally is identified by `what` and `why` together, so the same thing dropped for two reasons is
// counted apart. New tallies go at the end, and that order is the order of the clauses in Dropped.
void Metadata_Keeper::Drop(const std::string& what, const std::string& why,
                           int count) {
  for (Tally& tally : dropped_)
    if (tally.what == what && tally.why == why) {
      tally.count += count;
      return;
    }
  dropped_.push_back({what, why, count, {}});
}

void Metadata_Keeper::Drop_Kind(const std::string& what,
                                const std::string& kind,
                                const std::string& why) {
  // Called first so that the loop below finds a tally to add the kind to. The count rises on each
  // call, while a kind already listed is not repeated.
  Drop(what, why);
  // Kinds come from the file: printable ASCII alone reaches the terminal,
  // 40 characters of it at most.
  std::string shown = kind.substr(0, 40);
  // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it is
  // unsigned they fail the second. Either way they become '?'.
  for (char& c : shown)
    if (c < ' ' || c > '~') c = '?';
  for (Tally& tally : dropped_)
    if (tally.what == what && tally.why == why &&
        std::find(tally.kinds.begin(), tally.kinds.end(), shown) ==
            tally.kinds.end())
      tally.kinds.push_back(shown);
}

namespace {

// " (a, b, c)": a few of the kinds, so that the line stays a line.
std::string Kinds_Named(const std::vector<std::string>& kinds) {
  // The loop runs one step past this number, and that step writes the dots: eight kinds give " (a,
  // b, c, d, e, f, ...)". No kinds give an empty string with no brackets.
  constexpr size_t MOST_KINDS_NAMED = 6;
  std::string named;
  for (size_t i = 0; i < kinds.size() && i <= MOST_KINDS_NAMED; ++i)
    named += (i == 0 ? " (" : ", ") +
             (i < MOST_KINDS_NAMED ? kinds[i] : std::string("..."));
  return named.empty() ? named : named + ")";
}

}  // namespace

std::string Metadata_Keeper::Dropped() const {
  // Tallies of one reason share a clause: "1 ICC profile and 2 text blocks
  // dropped: <why>".
  std::vector<std::string> whys;
  // Collects each reason once, in order of first appearance.
  for (const Tally& tally : dropped_)
    if (std::find(whys.begin(), whys.end(), tally.why) == whys.end())
      whys.push_back(tally.why);
  std::string line;
  for (const std::string& why : whys) {
    std::vector<const Tally*> group;
    for (const Tally& tally : dropped_)
      if (tally.why == why) group.push_back(&tally);
    if (!line.empty()) line += "; ";
    for (size_t i = 0; i < group.size(); ++i) {
      const Tally& tally = *group[i];
      // Three tallies of one reason read "1 a, 2 bs and 1 c dropped: why": nothing before the
      // first, " and " before the last, a comma between the others.
      line += i == 0 ? "" : i + 1 == group.size() ? " and " : ", ";
      line += std::to_string(tally.count) + " " + tally.what +
              (tally.count > 1 ? "s" : "");
      // In a shared clause the kinds follow their own tally, to show which one they belong to. A
      // tally alone has them after the reason instead, as in "2 JPEG segments dropped: of a kind
      // not carried (APP3, APP13)".
      if (group.size() > 1) line += Kinds_Named(tally.kinds);
    }
    line += " dropped";
    if (!why.empty()) line += ": " + why;
    if (group.size() == 1) line += Kinds_Named(group[0]->kinds);
  }
  return line;
}

// The format is taken from the bytes, not from a file name. For formats without a metadata reader
// here, `dropped` is left untouched.
std::vector<Metadata> Metadata_Of_File(const uint8_t* data, size_t size,
                                       std::string* dropped) {
  switch (Format_Of_Contents(data, size)) {
    case Format::png:
      return Png_Metadata(data, size, dropped);
    case Format::tiff:
      return Tiff_Metadata(data, size, dropped);
    case Format::jpeg:
      return Jpeg_Metadata(data, size, dropped);
    default:
      return {};
  }
}

std::string All_Dropped(const std::vector<Metadata>& metadata,
                        const std::string& why) {
  // Calls Drop directly, so the keeper's limits play no part, and blocks with the same name merge
  // into one count, such as "3 text blocks".
  Metadata_Keeper left_out;
  for (const Metadata& block : metadata)
    left_out.Drop(Block_Name(block.type), why);
  return left_out.Dropped();
}

// The names are singular because Dropped adds the "s" for counts above one. The three-letter types
// are matched with their trailing space.
std::string Block_Name(const std::string& type) {
  if (type == "icc ") return "ICC profile";
  if (type == "exif") return "Exif block";
  if (type == "xmp ") return "XMP packet";
  if (type == "geo ") return "GeoTIFF block";
  if (type == "text") return "text block";
  return "metadata block";
}

namespace {

// An image held whole, handed out by lines.
class Whole_Lines : public Line_Reader {
 public:
  Whole_Lines(Image image, std::vector<Metadata> metadata, std::string dropped)
      : image_(std::move(image)) {
    // The shape is taken from the member image_, since the parameter has already been moved from.
    shape_.lines = image_.lines;
    shape_.pixels = image_.pixels;
    shape_.channels = image_.channels;
    shape_.bits = image_.bits;
    shape_.max_value = image_.max_value;
    metadata_ = std::move(metadata);
    dropped_ = std::move(dropped);
  }
  Result Read(int count, uint8_t* lines) override {
    const size_t bytes = shape_.Line_Bytes();
    // next_ stays between 0 and the number of lines, so the subtraction cannot overflow as next_ +
    // count might. A refused read copies nothing and leaves the position unchanged.
    if (count < 0 || count > shape_.lines - next_)
      return Failed(Status::io, "read past the image's last line");
    std::memcpy(lines, image_.samples.data() + next_ * bytes, count * bytes);
    next_ += count;
    return {};
  }
  bool Rewind() override {
    next_ = 0;
    return true;
  }

 private:
  Image image_;
  int next_ = 0;
};

Result Read_Whole(const std::string& path, const Raw_Layout* raw,
                  std::unique_ptr<Line_Reader>& reader, int* pages) {
  Image image;
  std::vector<uint8_t> bytes;
  // The file's bytes come back along with the decoded image, so the metadata is taken from them
  // without opening the input again, which a pipe would not allow.
  Result read = Read_Image_File(path, image, raw, pages, &bytes);
  if (!read) return read;
  std::string dropped;
  std::vector<Metadata> metadata =
      Metadata_Of_File(bytes.data(), bytes.size(), &dropped);
  reader = Lines_Of(std::move(image), std::move(metadata), std::move(dropped));
  return {};
}

// The first bytes of a file, to choose its reader.
// Only a regular file may be opened twice (once to peek at its format):
// a pipe, a FIFO or a device would lose the bytes peeked at, or wait.
bool Is_Regular_File(const std::string& path) {
  struct stat status;
  // "-" stands for a standard stream and is ruled out before stat is asked. stat follows symbolic
  // links, so a link to a regular file counts as one.
  return path != "-" && stat(path.c_str(), &status) == 0 &&
         S_ISREG(status.st_mode);
}

Format Format_Of_File(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  // A file that cannot be opened is reported as unknown, which sends Open_Line_Reader to
  // Read_Whole and makes Peek_Shape return false.
  if (!file) return Format::unknown;
  uint8_t head[8];
  const size_t size = std::fread(head, 1, sizeof head, file);
  std::fclose(file);
  return Format_Of_Contents(head, size);
}

// PNM (binary, with the image's maxval) and raw (big-endian 16-bit) lines:
// samples in the file's byte order, through a stdio stream.
class Stream_Lines : public Line_Writer {
 public:
  Result Open(const std::string& path, const Shape& shape, Format format,
              const std::vector<Metadata>& metadata) {
    path_ = path;
    shape_ = shape;
    dropped_ = All_Dropped(metadata, "PNM and raw files hold none");
    // The layout is checked before the output is opened, so a refused shape creates no file.
    if (format == Format::raw && shape.channels == 3 && shape.bits == 16)
      return Failed(Status::bad_input,
                    path +
                        ": raw files hold 8-bit RGB only; write 16-bit "
                        "RGB as PNG, PNM or TIFF");
    if (shape.channels != 1 && shape.channels != 3)
      return Failed(Status::bad_input,
                    path + ": PNM and raw files hold grey or RGB only");
    // The stream belongs to output_; file_ only borrows it and is not closed here.
    file_ = output_.open(path.c_str());
    if (!file_)
      return Failed(Status::io,
                    path + ": cannot write: " + std::strerror(errno));
    if (format == Format::pnm) {
      // PNM gives the width before the height: a grey image of 480 lines by 640 pixels with maxval
      // 255 starts "P5", "640 480", "255", each on its own line. Raw files get no header.
      const std::string header =
          std::string(shape.channels == 1 ? "P5" : "P6") + "\n" +
          std::to_string(shape.pixels) + " " + std::to_string(shape.lines) +
          "\n" + std::to_string(shape.max_value) + "\n";
      std::fputs(header.c_str(), file_);
    }
    return {};
  }
  Result Write(int count, const uint8_t* lines) override {
    const size_t bytes = shape_.Line_Bytes() * count;
    if (shape_.bits == 8) {
      std::fwrite(lines, 1, bytes, file_);
    } else {
      // Holds the whole band passed in, not one line, and is reused from call to call.
      line_.resize(bytes);
      for (size_t i = 0; i < bytes; i += 2) {
        uint16_t value;
        // Copied through memcpy because the byte buffer need not be aligned for 16-bit values.
        // Taking the bytes by shifts then puts the high one first on any host: 0x1234 is written
        // as 12 34.
        std::memcpy(&value, lines + i, 2);
        line_[i] = static_cast<uint8_t>(value >> 8);
        line_[i + 1] = static_cast<uint8_t>(value);
      }
      std::fwrite(line_.data(), 1, bytes, file_);
    }
    // The stream's error flag stays set once raised, so a failure while writing the header also
    // shows up here.
    if (std::ferror(file_))
      return Failed(Status::io,
                    path_ + ": write failed: " + std::strerror(errno));
    return {};
  }
  Result Finish() override {
    // Bytes may still be buffered after the last Write, so success is known only once the commit
    // has returned true.
    if (!output_.commit())
      return Failed(Status::io,
                    path_ + ": write failed: " + std::strerror(errno));
    return {};
  }

 private:
  std::string path_;
  Shape shape_;
  pyra_apps::Output_File output_;
  FILE* file_ = nullptr;
  std::vector<uint8_t> line_;
};

}  // namespace

std::unique_ptr<Line_Reader> Lines_Of(Image image,
                                      std::vector<Metadata> metadata,
                                      std::string dropped) {
  return std::make_unique<Whole_Lines>(std::move(image), std::move(metadata),
                                       std::move(dropped));
}

Result Open_Line_Reader(const std::string& path, const Raw_Layout* raw,
                        int max_side, std::unique_ptr<Line_Reader>& reader,
                        int* pages) {
  // Set up front, so the count is 1 for openers that are not given `pages`.
  if (pages) *pages = 1;
  // Decided before the format is peeked at, since peeking would use up a pipe's first bytes.
  if (!Is_Regular_File(path)) return Read_Whole(path, raw, reader, pages);
  bool whole = false;
  Result opened;
  switch (Format_Of_File(path)) {
    case Format::png:
      opened = Open_Png_Lines(path, max_side, reader, whole);
      break;
    case Format::tiff:
      // Returns directly because the TIFF opener has no `whole` to report and fills in the page
      // count itself.
      return Open_Tiff_Lines(path, max_side, reader, pages);
    case Format::pnm:
      opened = Open_Pnm_Lines(path, max_side, reader, whole);
      break;
    default:
      whole = true;
      break;
  }
  // An opener's error is returned before `whole` is looked at; only a successful opener that set
  // `whole` leads to reading the file again in full.
  if (!opened) return opened;
  return whole ? Read_Whole(path, raw, reader, pages) : opened;
}

bool Peek_Shape(const std::string& path, Shape& shape) {
  if (!Is_Regular_File(path)) return false;
  std::unique_ptr<Line_Reader> reader;
  bool whole = false;
  Result opened;
  switch (Format_Of_File(path)) {
    case Format::png:
      // The largest int as the limit means no side is refused for its size, as only the shape is
      // wanted.
      opened = Open_Png_Lines(path, INT32_MAX, reader, whole);
      break;
    case Format::tiff:
      opened = Open_Tiff_Lines(path, INT32_MAX, reader, nullptr);
      break;
    case Format::pnm:
      opened = Open_Pnm_Lines(path, INT32_MAX, reader, whole);
      break;
    default:
      return false;
  }
  // Success without a reader also counts as no shape, and `shape` is then left as it was.
  if (!opened || !reader) return false;
  shape = reader->shape();
  return true;
}

Result Open_Line_Writer(const std::string& path, Format format,
                        const Shape& shape,
                        const std::vector<Metadata>& metadata,
                        std::unique_ptr<Line_Writer>& writer) {
  switch (format) {
    case Format::png:
      return Open_Png_Writer(path, shape, metadata, writer);
    case Format::tiff:
      return Open_Tiff_Writer(path, shape, metadata, writer);
    case Format::pnm:
    case Format::raw: {
      // Held by its own type because Open is not part of Line_Writer. It is handed to the caller
      // only once opened; on failure it is destroyed here and `writer` is untouched.
      auto lines = std::make_unique<Stream_Lines>();
      Result opened = lines->Open(path, shape, format, metadata);
      if (!opened) return opened;
      writer = std::move(lines);
      return {};
    }
    default:
      // JPEG lands here too, as a format that is read but not written.
      return Failed(Status::usage,
                    path +
                        ": unknown image format: name the file .png, "
                        ".pnm, .pgm, .ppm, .tif, .tiff or .raw");
  }
}

}  // namespace pyra_files
