#include "classic/raw_files.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "base/failure.h"

namespace pyra::classic {

// What the failures of one kind of raw file say.
struct Raw_Texts {
  const char* read;    // cannot be opened, or ends before the size
  const char* write;   // cannot be created or written
  const char* longer;  // goes on past the size
  const char* memory;  // origin of a failed allocation, as the image's
};

namespace {

constexpr Raw_Texts GREY = {
    "< Image_BW > cannot read from file", "< Image_BW > cannot write to file",
    "< Image_BW > larger than specified dimension", "< Image_SP >"};
constexpr Raw_Texts COLOUR = {
    "< Image_3C > cannot read from file", "< Image_3C > cannot write to file",
    "< Image_3C > larger than specified dimension", "< Image_3C >"};

const char* const CODED_WRITE = "< Encoder > cannot write to file";
const char* const CODED_READ = "< Decoder > cannot read from file";

// `size` bytes of memory, or the failure of an image's allocation.
std::vector<uint8_t> New_Bytes(size_t size, const char* origin) {
  try {
    return std::vector<uint8_t>(size);
  } catch (const std::bad_alloc&) {
    Test_Pointer(nullptr, origin);
  }
  return {};
}

// Samples of a size the caller checked: d.x and d.y positive.
size_t Count(Image_Coord d) {
  return static_cast<size_t>(d.x) * static_cast<size_t>(d.y);
}

// The whole raw file: exactly `size` bytes, read in one go once it is open.
std::vector<uint8_t> Read_Exactly(const char* name, size_t size,
                                  const Raw_Texts& texts) {
  Raw_Reader file(name, texts);
  std::vector<uint8_t> bytes = New_Bytes(size, texts.memory);
  file.read(bytes.data(), size);
  file.check_end();
  return bytes;
}

void Write_Exactly(const char* name, const uint8_t* bytes, size_t size,
                   const Raw_Texts& texts) {
  Stdio_File file(name, "wb", texts.write);
  if (fwrite(bytes, 1, size, file.get()) != size) Error(Fault::io, texts.write);
  if (!file.close()) Error(Fault::io, texts.write);
}

Image_Coord Checked_Colour_Size(Image_Coord d) {
  Image_3C::check_size(d);
  return d;
}

// Lines of a colour band of about RAW_BAND_BYTES: small beside the image's
// planes.
constexpr size_t RAW_BAND_BYTES = size_t{1} << 20;

int Band_Lines(Image_Coord size) {
  const size_t line_bytes = 3 * static_cast<size_t>(size.y);
  return static_cast<int>(
      std::clamp<size_t>(RAW_BAND_BYTES / line_bytes, 1, std::max(size.x, 1)));
}

// Calls band(first, lines, rgb) for the bands of an image of `size` in
// order, with `lines` lines of it from `read` in rgb.
template <class Band>
void For_Colour_Bands(Image_Coord size, const RGB_Line_Reader& read,
                      Band band) {
  const int band_lines = Band_Lines(size);
  std::vector<uint8_t> rgb =
      New_Bytes(3 * static_cast<size_t>(band_lines) * size.y, COLOUR.memory);
  for (int first = 0; first < size.x; first += band_lines) {
    const int lines = std::min(band_lines, size.x - first);
    read(first, lines, rgb.data());
    band(lines, rgb.data());
  }
}

// 2-byte samples in host order from the file's order (most significant
// byte first), in place; and back.
void Host_Order(std::vector<uint8_t>& bytes) {
  for (size_t n = 0; n + 1 < bytes.size(); n += 2) {
    const uint16_t value = static_cast<uint16_t>(bytes[n] << 8 | bytes[n + 1]);
    memcpy(&bytes[n], &value, 2);
  }
}

// The inverse of Host_Order.
void File_Order(std::vector<uint8_t>& bytes) {
  for (size_t n = 0; n + 1 < bytes.size(); n += 2) {
    uint16_t value;
    memcpy(&value, &bytes[n], 2);
    bytes[n] = static_cast<uint8_t>(value >> 8);
    bytes[n + 1] = static_cast<uint8_t>(value & 255);
  }
}

uint16_t Host_Sample(const void* samples, size_t n) {
  uint16_t value;
  memcpy(&value, static_cast<const uint8_t*>(samples) + 2 * n, 2);
  return value;
}

}  // namespace

// ---------------------------------------------------- raw images in memory

Raw_Reader::Raw_Reader(const char* name, const Raw_Texts& texts)
    : file_(name, "rb", texts.read), texts_(texts) {}

void Raw_Reader::read(uint8_t* bytes, size_t size) {
  if (fread(bytes, 1, size, file_.get()) != size) Error(Fault::io, texts_.read);
}

void Raw_Reader::check_end() {
  if (getc(file_.get()) != EOF) Error(Fault::argument, texts_.longer);
}

// The size is refused before the file is opened.
Colour_Raw_Lines::Colour_Raw_Lines(const char* name, Image_Coord d)
    : size_(Checked_Colour_Size(d)), file_(name, COLOUR) {}

void Colour_Raw_Lines::read(int first, int lines, uint8_t* rgb) {
  file_.read(rgb, 3 * static_cast<size_t>(lines) * size_.y);
  if (first + lines == size_.x) file_.check_end();
}

std::vector<uint8_t> Read_Grey_Raw(const char* name, Image_Coord d, int bytes) {
  Image_BW::check_size(d, bytes);
  std::vector<uint8_t> samples = Read_Exactly(name, Count(d) * bytes, GREY);
  if (bytes == 2) Host_Order(samples);
  return samples;
}

void Write_Grey_Raw(const char* name, std::vector<uint8_t> samples,
                    Image_Coord size, int bytes) {
  if (bytes == 2) File_Order(samples);
  Write_Exactly(name, samples.data(), Count(size) * bytes, GREY);
}

void Write_Colour_Raw(const char* name, Image_Coord size,
                      const RGB_Line_Reader& lines) {
  Stdio_File file(name, "wb", COLOUR.write);
  For_Colour_Bands(size, lines, [&](int band_lines, const uint8_t* rgb) {
    const size_t bytes = 3 * static_cast<size_t>(band_lines) * size.y;
    if (fwrite(rgb, 1, bytes, file.get()) != bytes)
      Error(Fault::io, COLOUR.write);
  });
  if (!file.close()) Error(Fault::io, COLOUR.write);
}

// Differences summed line after line, each squared exactly (a full 16-bit
// difference squared does not fit an int), then divided by the lines and
// by the pixels.
float Grey_Raw_Squared_Error(const char* name, const void* samples,
                             Image_Coord size, int bytes) {
  const size_t count = Count(size);
  const std::vector<uint8_t> raw = Read_Exactly(name, count * bytes, GREY);
  double sum = 0;
  for (size_t n = 0; n < count; ++n) {
    const int in_file = bytes == 1 ? raw[n] : raw[2 * n] * 256 + raw[2 * n + 1];
    const int stored = bytes == 1 ? static_cast<const uint8_t*>(samples)[n]
                                  : Host_Sample(samples, n);
    const int64_t difference = in_file - stored;
    sum += static_cast<double>(difference * difference);
  }
  return static_cast<float>(sum / size.x / size.y);
}

// The sum runs over the samples in file order whatever the bands.
float Colour_Raw_Squared_Error(const char* name, Image_Coord size,
                               const RGB_Line_Reader& lines) {
  Raw_Reader file(name, COLOUR);
  std::vector<uint8_t> raw = New_Bytes(
      3 * static_cast<size_t>(Band_Lines(size)) * size.y, COLOUR.memory);
  double sum = 0;
  For_Colour_Bands(size, lines, [&](int band_lines, const uint8_t* rgb) {
    const size_t count = 3 * static_cast<size_t>(band_lines) * size.y;
    file.read(raw.data(), count);
    for (size_t n = 0; n < count; ++n) {
      const int difference = raw[n] - rgb[n];
      sum += difference * difference;
    }
  });
  file.check_end();
  return static_cast<float>(sum / size.x * 0.333333 / size.y);
}

// --------------------------------------------------------- raw image files

template <typename Sample>
void Read_Raw_Image(Grey_Image<Sample>& image, Image_Coord d, const char* name,
                    int bytes) {
  image.assign_mem(d, bytes);  // kept by load
  const std::vector<uint8_t> samples = Read_Grey_Raw(name, d, bytes);
  image.load(d, samples.data(), bytes);
}

void Read_Raw_Image(Image_3C& image, Image_Coord d, const char* name) {
  image.assign_mem(d);  // kept by load
  Colour_Raw_Lines file(name, d);
  image.load(d, [&](int first, int lines, uint8_t* rgb) {
    file.read(first, lines, rgb);
  });
}

template <typename Sample>
void Write_Raw_Image(const Grey_Image<Sample>& image, const char* name) {
  if (image.levels != 0) Error(Fault::argument, "cannot write < Image_BW >");
  const Image_Coord size = image.stored_size();
  std::vector<uint8_t> samples =
      New_Bytes(Count(size) * image.bytes_per_sample, GREY.memory);
  image.store(samples.data());
  Write_Grey_Raw(name, std::move(samples), size, image.bytes_per_sample);
}

void Write_Raw_Image(const Image_3C& image, const char* name) {
  if (image.levels != 0) Error(Fault::argument, "cannot write < Image_3C >");
  Write_Colour_Raw(name, image.stored_size(),
                   [&](int first, int lines, uint8_t* rgb) {
                     image.store_lines(first, lines, rgb);
                   });
}

template <typename Sample>
float Compare_Raw_Image(const Grey_Image<Sample>& image, const char* name) {
  if (image.levels != 0) Error(Fault::argument, "cannot compare < Image_BW >");
  const Image_Coord size = image.stored_size();
  std::vector<uint8_t> samples =
      New_Bytes(Count(size) * image.bytes_per_sample, GREY.memory);
  image.store(samples.data());
  return Grey_Raw_Squared_Error(name, samples.data(), size,
                                image.bytes_per_sample);
}

float Compare_Raw_Image(const Image_3C& image, const char* name) {
  if (image.levels != 0) Error(Fault::argument, "cannot compare < Image_3C >");
  return Colour_Raw_Squared_Error(name, image.stored_size(),
                                  [&](int first, int lines, uint8_t* rgb) {
                                    image.store_lines(first, lines, rgb);
                                  });
}

template void Read_Raw_Image(Grey_Image<int>&, Image_Coord, const char*, int);
template void Read_Raw_Image(Grey_Image<float>&, Image_Coord, const char*, int);
template void Write_Raw_Image(const Grey_Image<int>&, const char*);
template void Write_Raw_Image(const Grey_Image<float>&, const char*);
template float Compare_Raw_Image(const Grey_Image<int>&, const char*);
template float Compare_Raw_Image(const Grey_Image<float>&, const char*);

// ------------------------------------------------------------ coded files

File_Sink::File_Sink(FILE* file) : file_(file) {
  next_ = block_;
  end_ = block_ + sizeof block_;
}

void File_Sink::make_room() { flush(); }

void File_Sink::flush() {
  const size_t count = static_cast<size_t>(next_ - block_);
  next_ = block_;
  if (count > 0 && fwrite(block_, 1, count, file_) != count)
    Error(Fault::io, CODED_WRITE);
}

bool File_Source::refill() {
  const size_t read = fread(block_, 1, sizeof block_, file_);
  next_ = block_;
  end_ = block_ + read;
  return read > 0;
}

Coded_File_Output::Coded_File_Output(const char* name) {
  FILE* file = output_.open(name);
  if (file == nullptr) Error(Fault::io, CODED_WRITE);
  sink_ = std::make_unique<File_Sink>(file);
}

void Coded_File_Output::close() {
  sink_.reset();
  if (!output_.commit()) Error(Fault::io, CODED_WRITE);
}

Coded_File_Input::Coded_File_Input(const char* name)
    : file_(fopen(name, "rb")) {
  if (file_ == nullptr) Error(Fault::io, CODED_READ);
  source_ = std::make_unique<File_Source>(file_);
}

Coded_File_Input::~Coded_File_Input() {
  source_.reset();
  fclose(file_);
}

}  // namespace pyra::classic
