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

#include "pyra/pyra.h"

namespace pyra_files {

// Largest side a reader takes: the codecs' limit. Headers that give more
// are refused before any sample memory is allocated.
constexpr int MAX_SIDE = PYRA_MAX_SIDE;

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

enum class Format { unknown, png, pnm, tiff, raw, jpeg };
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

// By the first bytes: PNG, JPEG and TIFF signatures, "P2" "P3" "P5" "P6" then a
// blank. Raw files have no signature: unknown.
Format Format_Of_Contents(const uint8_t* data, size_t size);
// By the extension, case ignored: .png; .pnm .pgm .ppm; .tif .tiff; .raw.
Format Format_Of_Name(const std::string& path);
// The lower-case extension of a name, "" when it has none.
std::string Lower_Extension(const std::string& path);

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
// 8-bit grey and colour (read as RGB) JPEG, baseline or progressive; CMYK
// and 12-bit JPEG are refused.
Result Read_Jpeg(const uint8_t* data, size_t size, Image& image);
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

// Largest image file read: the largest image the codecs take (8192 x 8192
// samples, four 16-bit channels before alpha is dropped) and room for a
// container's chunks and tags. Longer files are refused unread.
constexpr size_t MAX_IMAGE_FILE =
    static_cast<size_t>(MAX_SIDE) * MAX_SIDE * 8 + (size_t{64} << 20);

// A file ("-": standard input) read in steps, so that a reader asks for
// no more than its header says the file can usefully hold.
class Input_File {
 public:
  Input_File() = default;
  Input_File(const Input_File&) = delete;
  Input_File& operator=(const Input_File&) = delete;
  ~Input_File();

  Result Open(const std::string& path);
  // Reads until `bytes` holds `size` bytes or the file ends.
  Result Read_Up_To(size_t size, std::vector<uint8_t>& bytes);
  // Skips what is left, counting it, up to `limit` bytes more; false
  // when more is there.
  Result Count_Rest(size_t limit, size_t& count, bool& beyond);
  // The file's size when it is a regular file; -1 for pipes and devices.
  long long Known_Size() const { return known_size_; }
  const std::string& Name() const { return name_; }

 private:
  FILE* file_ = nullptr;
  bool owned_ = false;
  bool ended_ = false;
  long long known_size_ = -1;
  std::string name_;
};

// Whole contents of a stream or of a file ("-" is standard input), at most
// `limit` bytes: a longer one is refused (Status::bad_input).
Result Read_Stream(FILE* stream, std::vector<uint8_t>& bytes,
                   size_t limit = MAX_IMAGE_FILE);
Result Read_File(const std::string& path, std::vector<uint8_t>& bytes,
                 size_t limit = MAX_IMAGE_FILE);
// The bytes an image file can usefully hold, from its first bytes: the
// exact size of a raw file, of a binary PNM (what follows its samples is
// not read), a bound for text PNM, MAX_IMAGE_FILE for PNG and TIFF. Bytes
// 0 with `refusal` set for contents no reader takes.
struct File_Limit {
  size_t bytes = 0;
  bool rest_ignored = false;  // bytes beyond the limit are not read
  std::string too_long;       // the refusal of a file beyond the limit
  std::string refusal;
};
File_Limit Image_File_Limit(const uint8_t* head, size_t size,
                            const Raw_Layout* raw);
// Reads an image file as far as Image_File_Limit allows, then Read_Image;
// messages start with the path ("standard input" for "-"). `pages`, when
// given, receives the number of images the file holds (TIFF pages);
// `kept`, when given, the file's bytes.
Result Read_Image_File(const std::string& path, Image& image,
                       const Raw_Layout* raw = nullptr, int* pages = nullptr,
                       std::vector<uint8_t>* kept = nullptr);
// Images a TIFF file holds (1 for other formats), counted up to 10000.
int Page_Count(const uint8_t* data, size_t size);
// Bytes a PNM header says its file needs (header included), for binary
// files exactly, for text (P2, P3) at most; 0 when the header is bad.
size_t Pnm_File_Limit(const uint8_t* data, size_t size);

// An output written whole or not at all (common/safe_output.h, where "-"
// names standard output), a failure as a Result: usage when `path` is one
// of `inputs` or a folder, io when it could not be written.
Result Write_Output(const std::string& path, const std::vector<uint8_t>& bytes,
                    const std::vector<std::string>& inputs = {});
// True when both name one existing file; "-", standard input or output,
// is never one.
bool Same_File(const std::string& a, const std::string& b);

// Conversions the command offers.
// Drops the alpha channel (2 -> 1, 4 -> 3 channels); others unchanged.
void Drop_Alpha(Image& image);

// The opaque colour that transparency is flattened onto, as 8-bit red,
// green and blue: white unless the user says otherwise.
struct Background {
  uint8_t red = 255, green = 255, blue = 255;
};
// Composites `pixels` pixels of `channels` with alpha (2: grey, 4: RGB) at
// `from` over `background`, into channels - 1 at `to` (which may be
// `from`): each sample weighed by its alpha, the background by the rest.
// Grey takes the background's grey level. `max_value` is the samples' full
// scale (255, 65535, or a PNM maxval); 16-bit samples in the host's order.
void Flatten_Alpha(const uint8_t* from, uint8_t* to, size_t pixels,
                   int channels, int bits, int max_value,
                   const Background& background);
// The image flattened as above; one without alpha unchanged.
void Flatten_Alpha(Image& image, const Background& background);
// True for an RGB image whose three channels are equal at every pixel.
bool Is_Grey_In_Rgb(const Image& image);
// RGB -> its first channel (call when Is_Grey_In_Rgb).
void Keep_First_Channel(Image& image);
// Samples scaled to 255 or 65535 when max_value is neither; a bijection
// for every max_value, so no level is merged.
void Scale_To_Full_Range(Image& image);

}  // namespace pyra_files

#endif
