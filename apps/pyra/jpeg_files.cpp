// JPEG input through libturbojpeg: 8-bit grey and colour, the colour read
// as RGB. Photographs come this way; they are never written, since a coded
// file decoded to JPEG would be coded twice.
#include <turbojpeg.h>

#include <memory>

#include "image_files.h"

namespace pyra_files {

namespace {

struct Handle_Closer {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using Handle = std::unique_ptr<void, Handle_Closer>;

// The sample precision of the first frame header, 0 when none is found:
// the library reads 8-bit frames only and would say little of others.
int Frame_Precision(const uint8_t* data, size_t size) {
  size_t at = 2;  // after the start of image
  while (at + 4 <= size && data[at] == 0xff) {
    const uint8_t marker = data[at + 1];
    if (marker == 0xff) {  // fill byte
      ++at;
      continue;
    }
    const size_t length = static_cast<size_t>(data[at + 2]) << 8 | data[at + 3];
    const bool frame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 &&
                       marker != 0xc8 && marker != 0xcc;
    if (frame) return at + 4 < size ? data[at + 4] : 0;
    if (marker == 0xda || length < 2) return 0;  // scan data: no frame before
    at += 2 + length;
  }
  return 0;
}

Result Bad(void* handle, const char* what) {
  return Failed(Status::bad_input,
                std::string("JPEG: ") + what + ": " + tjGetErrorStr2(handle));
}

}  // namespace

Result Read_Jpeg(const uint8_t* data, size_t size, Image& image) {
  const int precision = Frame_Precision(data, size);
  if (precision != 0 && precision != 8)
    return Failed(Status::bad_input,
                  "JPEG: " + std::to_string(precision) +
                      "-bit samples are not read, only 8-bit; convert it to "
                      "8 bits, or to a 16-bit PNG or TIFF");
  Handle handle(tjInitDecompress());
  if (!handle) return Failed(Status::io, "JPEG: out of memory");
  int width = 0, height = 0, subsampling = 0, colour_space = 0;
  const unsigned char* bytes = data;
  if (tjDecompressHeader3(handle.get(), bytes, size, &width, &height,
                          &subsampling, &colour_space) != 0)
    return Bad(handle.get(), "bad header");
  if (colour_space == TJCS_CMYK || colour_space == TJCS_YCCK)
    return Failed(Status::bad_input,
                  "JPEG: CMYK images are not read; convert it to RGB first");
  if (width < 1 || height < 1 || width > MAX_SIDE || height > MAX_SIDE)
    return Failed(Status::bad_input,
                  "JPEG: size " + std::to_string(width) + " x " +
                      std::to_string(height) + " is beyond 1 to " +
                      std::to_string(MAX_SIDE) + " on each side");
  const bool grey = colour_space == TJCS_GRAY;
  Image read = Blank_Image(height, width, grey ? 1 : 3, 8);
  // Every warning (data cut short, a corrupt segment) stops the read: the
  // image would be partly grey, and coding it would hide that.
  if (tjDecompress2(handle.get(), bytes, size, read.samples.data(), width, 0,
                    height, grey ? TJPF_GRAY : TJPF_RGB,
                    TJFLAG_STOPONWARNING | TJFLAG_ACCURATEDCT) != 0)
    return Bad(handle.get(), "corrupt or cut short");
  image = std::move(read);
  return {};
}

}  // namespace pyra_files
