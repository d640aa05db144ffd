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

std::vector<uint8_t> Text_Block(const std::string& keyword,
                                const std::string& text) {
  std::vector<uint8_t> bytes(keyword.begin(), keyword.end());
  bytes.push_back(0);
  bytes.insert(bytes.end(), text.begin(), text.end());
  return bytes;
}

bool Split_Text_Block(const std::vector<uint8_t>& bytes, std::string& keyword,
                      std::string& text) {
  const auto nul = std::find(bytes.begin(), bytes.end(), uint8_t{0});
  if (nul == bytes.end() || nul == bytes.begin()) return false;
  keyword.assign(bytes.begin(), nul);
  text.assign(nul + 1, bytes.end());
  return true;
}

namespace {

// An image held whole, handed out by lines.
class Whole_Lines : public Line_Reader {
 public:
  Whole_Lines(Image image, std::vector<Metadata> metadata)
      : image_(std::move(image)) {
    shape_.lines = image_.lines;
    shape_.pixels = image_.pixels;
    shape_.channels = image_.channels;
    shape_.bits = image_.bits;
    shape_.max_value = image_.max_value;
    metadata_ = std::move(metadata);
  }
  Result Read(int count, uint8_t* lines) override {
    const size_t bytes = shape_.Line_Bytes();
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
  Result read = Read_Image_File(path, image, raw, pages, &bytes);
  if (!read) return read;
  std::vector<Metadata> metadata;
  switch (Format_Of_Contents(bytes.data(), bytes.size())) {
    case Format::png:
      metadata = Png_Metadata(bytes.data(), bytes.size());
      break;
    case Format::tiff:
      metadata = Tiff_Metadata(bytes.data(), bytes.size());
      break;
    default:
      break;
  }
  reader = Lines_Of(std::move(image), std::move(metadata));
  return {};
}

// The first bytes of a file, to choose its reader.
// Only a regular file may be opened twice (once to peek at its format):
// a pipe, a FIFO or a device would lose the bytes peeked at, or wait.
bool Is_Regular_File(const std::string& path) {
  struct stat status;
  return path != "-" && stat(path.c_str(), &status) == 0 &&
         S_ISREG(status.st_mode);
}

Format Format_Of_File(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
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
  Result Open(const std::string& path, const Shape& shape, Format format) {
    path_ = path;
    shape_ = shape;
    if (format == Format::raw && shape.channels == 3 && shape.bits == 16)
      return Failed(Status::bad_input,
                    path +
                        ": raw files hold 8-bit RGB only; write 16-bit "
                        "RGB as PNG, PNM or TIFF");
    if (shape.channels != 1 && shape.channels != 3)
      return Failed(Status::bad_input,
                    path + ": PNM and raw files hold grey or RGB only");
    file_ = output_.open(path.c_str());
    if (!file_)
      return Failed(Status::io,
                    path + ": cannot write: " + std::strerror(errno));
    if (format == Format::pnm) {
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
      line_.resize(bytes);
      for (size_t i = 0; i < bytes; i += 2) {
        uint16_t value;
        std::memcpy(&value, lines + i, 2);
        line_[i] = static_cast<uint8_t>(value >> 8);
        line_[i + 1] = static_cast<uint8_t>(value);
      }
      std::fwrite(line_.data(), 1, bytes, file_);
    }
    if (std::ferror(file_))
      return Failed(Status::io,
                    path_ + ": write failed: " + std::strerror(errno));
    return {};
  }
  Result Finish() override {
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
                                      std::vector<Metadata> metadata) {
  return std::make_unique<Whole_Lines>(std::move(image), std::move(metadata));
}

Result Open_Line_Reader(const std::string& path, const Raw_Layout* raw,
                        int max_side, std::unique_ptr<Line_Reader>& reader,
                        int* pages) {
  if (pages) *pages = 1;
  if (!Is_Regular_File(path)) return Read_Whole(path, raw, reader, pages);
  bool whole = false;
  Result opened;
  switch (Format_Of_File(path)) {
    case Format::png:
      opened = Open_Png_Lines(path, max_side, reader, whole);
      break;
    case Format::tiff:
      return Open_Tiff_Lines(path, max_side, reader, pages);
    case Format::pnm:
      opened = Open_Pnm_Lines(path, max_side, reader, whole);
      break;
    default:
      whole = true;
      break;
  }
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
      auto lines = std::make_unique<Stream_Lines>();
      Result opened = lines->Open(path, shape, format);
      if (!opened) return opened;
      writer = std::move(lines);
      return {};
    }
    default:
      return Failed(Status::usage,
                    path +
                        ": unknown image format: name the file .png, "
                        ".pnm, .pgm, .ppm, .tif, .tiff or .raw");
  }
}

}  // namespace pyra_files
