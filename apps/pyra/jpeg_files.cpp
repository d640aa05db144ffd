// JPEG input through libturbojpeg: 8-bit grey and colour, the colour read
// as RGB. Photographs come this way; they are never written, since a coded
// file decoded to JPEG would be coded twice. Their metadata (ICC profile,
// Exif, XMP, comments) is read from the markers before the first scan.
#include <turbojpeg.h>

#include <cstring>
#include <map>
#include <memory>

#include "image_files.h"
#include "image_rows.h"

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

// The segments before the first scan, each with its marker and the bytes
// its length gives; the walk stops at a length that leaves the file.
template <typename Visit>
void For_Each_Segment(const uint8_t* data, size_t size, Visit visit) {
  size_t at = 2;  // after the start of image
  while (at + 4 <= size && data[at] == 0xff) {
    const uint8_t marker = data[at + 1];
    const bool alone = marker == 0xff || marker == 0x01 || marker == 0xd8 ||
                       (marker >= 0xd0 && marker <= 0xd7);
    if (alone) {  // fill bytes, and markers with no length
      at += marker == 0xff ? 1 : 2;
      continue;
    }
    if (marker == 0xda || marker == 0xd9) return;  // scan, end of image
    const size_t length = static_cast<size_t>(data[at + 2]) << 8 | data[at + 3];
    if (length < 2 || length > size - at - 2) return;
    visit(marker, data + at + 4, length - 2);
    at += 2 + length;
  }
}

bool Starts_With(const uint8_t* bytes, size_t size, const char* prefix,
                 size_t length) {
  return size >= length && std::memcmp(bytes, prefix, length) == 0;
}

// The name an application segment gives itself: its leading printable
// bytes, at most 20.
std::string Segment_Name(const uint8_t* bytes, size_t size) {
  std::string name;
  for (size_t i = 0; i < size && i < 20 && bytes[i] >= ' ' && bytes[i] <= '~';
       ++i)
    name += static_cast<char>(bytes[i]);
  return name;
}

// The parts of an ICC profile, numbered 1 to their count, joined in order;
// empty when one is missing, repeated or counted differently.
std::vector<uint8_t> Joined_Profile(
    const std::map<int, std::vector<uint8_t>>& parts, int count) {
  std::vector<uint8_t> profile;
  if (count < 1 || static_cast<int>(parts.size()) != count) return profile;
  for (int part = 1; part <= count; ++part) {
    const auto found = parts.find(part);
    if (found == parts.end()) return {};
    profile.insert(profile.end(), found->second.begin(), found->second.end());
  }
  return profile;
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

std::vector<Metadata> Jpeg_Metadata(const uint8_t* data, size_t size,
                                    std::string* dropped) {
  static const char EXIF[] = "Exif\0";                       // and a pad byte
  static const char XMP[] = "http://ns.adobe.com/xap/1.0/";  // and a NUL
  static const char ICC[] = "ICC_PROFILE";                   // and a NUL
  Metadata_Keeper keeper;
  std::map<int, std::vector<uint8_t>> icc_parts;
  int icc_count = 0;
  bool icc_consistent = true;
  For_Each_Segment(
      data, size, [&](uint8_t marker, const uint8_t* bytes, size_t length) {
        if (marker == 0xe1 && Starts_With(bytes, length, EXIF, sizeof EXIF)) {
          const uint8_t* tiff = bytes + sizeof EXIF;
          const size_t tiff_size = length - sizeof EXIF;
          if (Starts_With(tiff, tiff_size, "II*\0", 4) ||
              Starts_With(tiff, tiff_size, "MM\0*", 4))
            keeper.Keep("exif", std::vector<uint8_t>(tiff, tiff + tiff_size),
                        "Exif segment");
          else
            keeper.Drop("Exif segment", "damaged (no TIFF header)");
        } else if (marker == 0xe1 &&
                   Starts_With(bytes, length, XMP, sizeof XMP)) {
          keeper.Keep("xmp ",
                      std::vector<uint8_t>(bytes + sizeof XMP, bytes + length),
                      "XMP packet");
        } else if (marker == 0xe2 &&
                   Starts_With(bytes, length, ICC, sizeof ICC) &&
                   length >= sizeof ICC + 2) {
          const int part = bytes[sizeof ICC], count = bytes[sizeof ICC + 1];
          icc_consistent =
              icc_consistent && (icc_count == 0 || count == icc_count);
          icc_count = count;
          icc_consistent =
              icc_parts
                  .emplace(part, std::vector<uint8_t>(bytes + sizeof ICC + 2,
                                                      bytes + length))
                  .second &&
              icc_consistent;
        } else if (marker == 0xfe) {
          // Some writers end a comment with a NUL.
          size_t text = length;
          if (text > 0 && bytes[text - 1] == 0) --text;
          keeper.Keep(
              "text",
              Text_Block(
                  "Comment",
                  Text_As_Utf8(reinterpret_cast<const char*>(bytes), text)),
              "comment");
        } else if (marker >= 0xe0 && marker <= 0xef) {
          // JFIF and Adobe segments say how the image is coded, no more.
          const std::string name = Segment_Name(bytes, length);
          if ((marker == 0xe0 && (name == "JFIF" || name == "JFXX")) ||
              (marker == 0xee && name.compare(0, 5, "Adobe") == 0))
            return;
          keeper.Drop_Kind("JPEG segment",
                           "APP" + std::to_string(marker - 0xe0) +
                               (name.empty() ? "" : " " + name));
        }
      });
  if (!icc_parts.empty()) {
    std::vector<uint8_t> profile = Joined_Profile(icc_parts, icc_count);
    if (icc_consistent && !profile.empty())
      keeper.Keep("icc ", std::move(profile), "ICC profile");
    else
      keeper.Drop("ICC profile", "its parts are missing or repeated");
  }
  if (dropped) *dropped = keeper.Dropped();
  return keeper.Take_Blocks();
}

}  // namespace pyra_files
