// Image files for the pyra command: PNG, PNM, TIFF and headerless raw
// images read into and written from one plain in-memory image.
//
// Readers work on bytes in memory, so that a file, standard input or a
// buffer go through the same code; the format of an input comes from its
// first bytes, the format of an output from its name's extension. Every
// function reports failure through its result and never exits or prints.
#ifndef PYRA_APPS_IMAGE_FILES_H
#define PYRA_APPS_IMAGE_FILES_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace pyra_files {

// Largest side a reader takes: the codecs' limit. Headers that give more
// are refused before any sample memory is allocated.
constexpr int MAX_SIDE = 8192;

// Lines from the top, pixels from the left, channels interleaved. A 16-bit
// sample takes two bytes of `samples` in the host's byte order, so that
// samples.data() is the buffer the codec library takes as it is.
struct Image {
  int lines = 0;     // height
  int pixels = 0;    // width
  int channels = 0;  // 1 grey, 2 grey + alpha, 3 RGB, 4 RGB + alpha
  int bits = 8;      // bits per sample: 8 or 16
  // Largest sample value the file allows: 255 or 65535, or a PNM maxval
  // in between (samples are kept as the file holds them, not scaled).
  int max_value = 255;
  std::vector<uint8_t> samples;

  int Bytes_Per_Sample() const { return bits / 8; }
  size_t Sample_Count() const {
    return static_cast<size_t>(lines) * pixels * channels;
  }
  bool Has_Alpha() const { return channels == 2 || channels == 4; }
  unsigned Sample(size_t index) const;
  void Set_Sample(size_t index, unsigned value);
};

// An image of the given shape with every sample 0; max_value full range.
Image Blank_Image(int lines, int pixels, int channels, int bits);

enum class Format { unknown, png, pnm, tiff, raw };
const char* Format_Name(Format format);

// ok; usage: the caller named something this layer cannot do (unknown
// extension, raw without a layout); bad_input: the image or its file is
// wrong or of a kind not taken; io: reading or writing failed.
enum class Status { ok, usage, bad_input, io };

struct Result {
  Status status = Status::ok;
  std::string message;  // one line, no trailing newline; "" when ok
  explicit operator bool() const { return status == Status::ok; }
};
Result Failed(Status status, std::string message);

// By the first bytes: PNG and TIFF signatures, "P2" "P3" "P5" "P6" then a
// blank. Raw files have no signature: unknown.
Format Format_Of_Contents(const uint8_t* data, size_t size);
// By the extension, case ignored: .png; .pnm .pgm .ppm; .tif .tiff; .raw.
Format Format_Of_Name(const std::string& path);

// Layout of a headerless raw file, as the classic programs read them:
// 1 byte per pixel, 2 bytes big-endian, or 3 bytes R, G, B.
struct Raw_Layout {
  int lines = 0;
  int pixels = 0;
  int bytes = 1;
};

// Readers of each format. The image is set only on success.
Result Read_Png(const uint8_t* data, size_t size, Image& image);
Result Read_Pnm(const uint8_t* data, size_t size, Image& image);
Result Read_Tiff(const uint8_t* data, size_t size, Image& image);
Result Read_Raw(const uint8_t* data, size_t size, const Raw_Layout& layout,
                Image& image);
// Chooses the reader by the contents; a raw layout, when given, is used
// for contents that are none of the other formats.
Result Read_Image(const uint8_t* data, size_t size, Image& image,
                  const Raw_Layout* raw = nullptr);

// Writers: PNG takes 1-4 channels at 8 or 16 bits; PNM grey or RGB (P5,
// P6 with the image's max_value); TIFF 1-4 channels at 8 or 16 bits
// (deflate, strips); raw grey at 8 or 16 bits (big-endian) or 8-bit RGB.
// PNG and TIFF hold full-range samples only: an image whose max_value is
// not 255 or 65535 is scaled to the full range on the way.
Result Write_Png(const Image& image, std::vector<uint8_t>& out);
Result Write_Pnm(const Image& image, std::vector<uint8_t>& out);
Result Write_Tiff(const Image& image, std::vector<uint8_t>& out);
Result Write_Raw(const Image& image, std::vector<uint8_t>& out);
Result Write_Image(const Image& image, Format format,
                   std::vector<uint8_t>& out);

// Whole contents of a stream or of a file ("-" is standard input).
Result Read_Stream(FILE* stream, std::vector<uint8_t>& bytes);
Result Read_File(const std::string& path, std::vector<uint8_t>& bytes);
// Read_File then Read_Image; messages start with the path.
Result Read_Image_File(const std::string& path, Image& image,
                       const Raw_Layout* raw = nullptr);

// Conversions the command offers.
// Drops the alpha channel (2 -> 1, 4 -> 3 channels); others unchanged.
void Drop_Alpha(Image& image);
// True for an RGB image whose three channels are equal at every pixel.
bool Is_Grey_In_Rgb(const Image& image);
// RGB -> its first channel (call when Is_Grey_In_Rgb).
void Keep_First_Channel(Image& image);
// Samples scaled to 255 or 65535 when max_value is neither; a bijection
// for every max_value, so no level is merged.
void Scale_To_Full_Range(Image& image);

}  // namespace pyra_files

#endif
