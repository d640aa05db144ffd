// PNM images: P2 and P5 grey, P3 and P6 RGB, any maxval up to 65535.
// The header is checked whole (sizes within the codecs' limits, maxval in
// range) and the data length against it before the samples are allocated,
// so a forged header cannot make the reader ask for gigabytes.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "image_files.h"
#include "image_rows.h"

namespace pyra_files {
namespace {

class Pnm_Parser {
 public:
  Pnm_Parser(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  size_t Position() const { return position_; }

  // Skips blanks and comments ('#' to the end of the line).
  void Skip_Blanks() {
    while (position_ < size_) {
      uint8_t c = data_[position_];
      if (c == '#') {
        while (position_ < size_ && data_[position_] != '\n' &&
               data_[position_] != '\r')
          ++position_;
      } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' ||
                 c == '\v' || c == '\f') {
        ++position_;
      } else {
        return;
      }
    }
  }

  // A decimal number of at most `limit`, after blanks. False when there is
  // none, or it is larger, or it runs into a character other than a blank.
  bool Number(unsigned long limit, unsigned long& value) {
    Skip_Blanks();
    size_t start = position_;
    value = 0;
    while (position_ < size_ && data_[position_] >= '0' &&
           data_[position_] <= '9') {
      value = value * 10 + (data_[position_] - '0');
      if (value > limit) return false;
      ++position_;
    }
    if (position_ == start) return false;
    return position_ == size_ || Is_Blank_Or_Comment(data_[position_]);
  }

  // The single blank that ends a binary header.
  bool End_Of_Header() {
    if (position_ >= size_ || !Is_Blank(data_[position_])) return false;
    ++position_;
    return true;
  }

 private:
  static bool Is_Blank(uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' ||
           c == '\f';
  }
  static bool Is_Blank_Or_Comment(uint8_t c) { return Is_Blank(c) || c == '#'; }

  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

Result Bad(const std::string& message) {
  return Failed(Status::bad_input, "PNM: " + message);
}

// What a PNM header says; `problem` is set when it is not a valid one.
struct Pnm_Header {
  bool binary = false;
  int channels = 1;
  unsigned long pixels = 0, lines = 0, max_value = 0;
  size_t start = 0;  // of the samples
  std::string problem;
  size_t Sample_Count() const {
    return static_cast<size_t>(lines) * pixels * channels;
  }
  int Bytes_Per_Sample() const { return max_value > 255 ? 2 : 1; }
};

Pnm_Header Parse_Header(const uint8_t* data, Pnm_Parser& parser,
                        unsigned long max_side = MAX_SIDE) {
  Pnm_Header header;
  char kind = static_cast<char>(data[1]);
  header.binary = kind == '5' || kind == '6';
  header.channels = kind == '3' || kind == '6' ? 3 : 1;
  // Sides are read with a limit far above the largest accepted one, so
  // that a side of any length is refused without overflow, and a side
  // that is merely too large is refused as such.
  constexpr unsigned long SIDE_LIMIT = 999999999UL;
  if (!parser.Number(SIDE_LIMIT, header.pixels) ||
      !parser.Number(SIDE_LIMIT, header.lines))
    header.problem = "header without a valid width and height";
  else if (header.pixels < 1 || header.lines < 1 || header.pixels > max_side ||
           header.lines > max_side)
    header.problem = "size " + std::to_string(header.pixels) + " x " +
                     std::to_string(header.lines) + " is beyond 1 to " +
                     std::to_string(max_side) + " on each side";
  else if (!parser.Number(65536, header.max_value) || header.max_value < 1 ||
           header.max_value > 65535)
    header.problem = "maxval must be 1 to 65535";
  else if (header.binary && !parser.End_Of_Header())
    header.problem = "header does not end in a blank";
  header.start = 2 + parser.Position();
  return header;
}

bool Is_Pnm(const uint8_t* data, size_t size) {
  return size >= 2 && data[0] == 'P' && std::strchr("2356", data[1]) &&
         data[1] != 0;
}

}  // namespace

size_t Pnm_File_Limit(const uint8_t* data, size_t size) {
  if (!Is_Pnm(data, size)) return 0;
  Pnm_Parser parser(data + 2, size - 2);
  Pnm_Header header = Parse_Header(data, parser);
  if (!header.problem.empty()) return 0;
  // A text sample takes its digits and a blank; twice the longest such
  // leaves room for leading zeros, line breaks and runs of blanks.
  size_t per_sample = header.binary             ? header.Bytes_Per_Sample()
                      : header.max_value > 9999 ? 12
                                                : 10;
  return header.start + header.Sample_Count() * per_sample;
}

Result Read_Pnm(const uint8_t* data, size_t size, Image& image) {
  if (!Is_Pnm(data, size)) return Bad("not a P2, P3, P5 or P6 image");
  Pnm_Parser parser(data + 2, size - 2);
  Pnm_Header header = Parse_Header(data, parser);
  if (!header.problem.empty()) return Bad(header.problem);
  const bool binary = header.binary;
  const int channels = header.channels;
  const unsigned long pixels = header.pixels, lines = header.lines,
                      max_value = header.max_value;

  int bits = max_value > 255 ? 16 : 8;
  size_t count = static_cast<size_t>(lines) * pixels * channels;
  size_t start = 2 + parser.Position();
  if (binary && size - start < count * (bits / 8))
    return Bad("data ends early: " + std::to_string(size - start) +
               " bytes for " + std::to_string(count * (bits / 8)));
  // An ASCII sample takes at least two characters (a digit and a blank,
  // the last one's blank excepted).
  if (!binary && (size - start + 1) / 2 < count)
    return Bad("data ends early: fewer characters than samples");

  Image read = Blank_Image(static_cast<int>(lines), static_cast<int>(pixels),
                           channels, bits);
  read.max_value = static_cast<int>(max_value);
  const uint8_t* body = data + start;
  for (size_t i = 0; i < count; ++i) {
    unsigned long value;
    if (!binary) {
      if (!parser.Number(max_value, value))
        return Bad("sample " + std::to_string(i) +
                   " is missing, not a number or above maxval");
    } else if (bits == 16) {
      value = static_cast<unsigned long>(body[2 * i]) << 8 | body[2 * i + 1];
    } else {
      value = body[i];
    }
    if (value > max_value)
      return Bad("sample " + std::to_string(i) + " is above maxval");
    read.Set_Sample(i, static_cast<unsigned>(value));
  }
  image = std::move(read);
  return {};
}

Result Write_Pnm(const Image& image, std::vector<uint8_t>& out) {
  if (image.channels != 1 && image.channels != 3)
    return Bad("holds grey or RGB only: drop the alpha channel first");
  int max_value = image.max_value > 0 ? image.max_value
                                      : (image.bits == 16 ? 65535 : 255);
  std::string header = std::string(image.channels == 1 ? "P5" : "P6") +
                       "\n" + std::to_string(image.pixels) + " " +
                       std::to_string(image.lines) + "\n" +
                       std::to_string(max_value) + "\n";
  int bytes = max_value > 255 ? 2 : 1;
  size_t count = image.Sample_Count();
  out.assign(header.begin(), header.end());
  out.resize(header.size() + count * bytes);
  uint8_t* body = out.data() + header.size();
  for (size_t i = 0; i < count; ++i) {
    unsigned value = image.Sample(i);
    if (bytes == 2) {
      body[2 * i] = static_cast<uint8_t>(value >> 8);
      body[2 * i + 1] = static_cast<uint8_t>(value);
    } else {
      body[i] = static_cast<uint8_t>(value);
    }
  }
  return {};
}

namespace {

// A binary PNM read a line at a time from its file.
class Pnm_Lines : public Line_Reader {
 public:
  ~Pnm_Lines() override {
    if (file_) std::fclose(file_);
  }

  Result Open(const std::string& path, int max_side, bool& text) {
    name_ = path + ": ";
    file_ = std::fopen(path.c_str(), "rb");
    if (!file_) return Failed(Status::io, name_ + std::strerror(errno));
    // Enough for any header, comments included.
    std::vector<uint8_t> head(1 << 20);
    head.resize(std::fread(head.data(), 1, head.size(), file_));
    if (!Is_Pnm(head.data(), head.size()))
      return Here(Bad("not a P2, P3, P5 or P6 image"));
    Pnm_Parser parser(head.data() + 2, head.size() - 2);
    header_ =
        Parse_Header(head.data(), parser, static_cast<unsigned long>(max_side));
    if (!header_.problem.empty()) return Here(Bad(header_.problem));
    text = !header_.binary;
    if (text) return {};
    shape_.lines = static_cast<int>(header_.lines);
    shape_.pixels = static_cast<int>(header_.pixels);
    shape_.channels = header_.channels;
    shape_.bits = 8 * header_.Bytes_Per_Sample();
    shape_.max_value = static_cast<int>(header_.max_value);
    if (std::fseek(file_, static_cast<long>(header_.start), SEEK_SET) != 0)
      return Failed(Status::io, name_ + std::strerror(errno));
    return {};
  }

  Result Read(int count, uint8_t* lines) override {
    const size_t bytes = shape_.Line_Bytes() * count;
    if (std::fread(lines, 1, bytes, file_) != bytes)
      return Here(
          Bad("data ends early, before line " + std::to_string(next_ + count)));
    const size_t samples = bytes / (shape_.bits / 8);
    for (size_t i = 0; i < samples; ++i) {
      unsigned value = lines[i];
      if (shape_.bits == 16) {
        value = static_cast<unsigned>(lines[2 * i]) << 8 | lines[2 * i + 1];
        const uint16_t sample = static_cast<uint16_t>(value);
        std::memcpy(lines + 2 * i, &sample, 2);
      }
      if (value > header_.max_value)
        return Here(Bad("a sample of line " +
                        std::to_string(next_ + i / (samples / count) + 1) +
                        " is above maxval"));
    }
    next_ += count;
    return {};
  }

 private:
  Result Here(Result result) const {
    result.message = name_ + result.message;
    return result;
  }

  std::string name_;
  FILE* file_ = nullptr;
  Pnm_Header header_;
  long next_ = 0;
};

}  // namespace

Result Open_Pnm_Lines(const std::string& path, int max_side,
                      std::unique_ptr<Line_Reader>& reader, bool& whole) {
  auto lines = std::make_unique<Pnm_Lines>();
  Result opened = lines->Open(path, max_side, whole);
  if (opened && !whole) reader = std::move(lines);
  return opened;
}

}  // namespace pyra_files
