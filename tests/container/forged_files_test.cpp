// The reader against pyra files no encoder writes, and against every
// prefix of small files of each kind: a forged file is refused cleanly as
// its head is read or decodes soundly; a prefix always decodes, a tile
// whose stream header it cuts drawn as a tile with no bytes yet.
#include "support/forged_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "api/api_support.h"
#include "container/file_support.h"
#include "pyra/pyra.h"

namespace {

using pyra_test::Coded;
using pyra_test::Decoded_Image;
using pyra_test::File_Layout;
using pyra_test::Forged_File;

std::vector<uint8_t> Encode_File(const void* samples, int lines, int pixels,
                                 int channels, pyra_kind kind, double rate) {
  pyra_encode_options options = pyra_test::At_Rate(rate);
  options.tile = 256;
  options.kind = kind;
  Coded coded;
  pyra_error error{};
  EXPECT_EQ(pyra_file_encode(samples, lines, pixels, channels, 1, &options,
                             &coded.data, &coded.size, &error),
            PYRA_OK)
      << error.message;
  return coded.bytes();
}

// The photograph's top left corner, in grey or as RGB.
std::vector<uint8_t> Corner(int lines, int pixels, int channels) {
  static const std::vector<uint8_t> camera = pyra_test::Camera();
  static const std::vector<uint8_t> astronaut = pyra_test::Astronaut();
  const std::vector<uint8_t>& from = channels == 1 ? camera : astronaut;
  std::vector<uint8_t> out;
  for (int line = 0; line < lines; ++line) {
    const auto start = from.begin() + line * 512 * channels;
    out.insert(out.end(), start, start + pixels * channels);
  }
  return out;
}

// A decode of `size` bytes of `data` under the default pixel limit, each
// tile exactly as its stream decodes (no smoothing of tile edges).
Decoded_Image Decode(const std::vector<uint8_t>& data, size_t size) {
  pyra_decode_options options;
  pyra_decode_options_init(&options);
  options.max_pixels = pyra_default_max_pixels(size);
  options.smooth_edges = 0;
  return pyra_test::Decode(data, size, options);
}

// A refusal says what went wrong in the library's words, never a codec's
// internal ones.
void Expect_Plain_Message(const std::string& message, const std::string& what) {
  EXPECT_FALSE(message.empty()) << what;
  EXPECT_EQ(message.find("< "), std::string::npos) << what << ": " << message;
}

// Each forged file through every way in: the head read from memory and
// through a reader, then decodes in memory, into the caller's buffer and
// through the reader, each under the default pixel limit.
TEST(ForgedFiles, EachIsRefusedCleanlyOrDecodesSoundly) {
  const std::vector<uint8_t> file =
      Encode_File(Corner(200, 300, 1).data(), 200, 300, 1, PYRA_GREY, 0);
  for (const Forged_File& forged : pyra_test::Forged_Files(file)) {
    const std::string& what = forged.name;
    const std::vector<uint8_t>& bytes = forged.bytes;
    pyra_file_info info{};
    pyra_error error{};
    EXPECT_EQ(pyra_file_info_read(bytes.data(), bytes.size(), &info, &error),
              forged.head)
        << what << ": " << error.message;
    if (forged.head != PYRA_OK) Expect_Plain_Message(error.message, what);

    pyra_reader* reader = nullptr;
    std::vector<uint8_t> source = bytes;
    EXPECT_EQ(pyra_reader_open(pyra_test::Read_Vector, &source, source.size(),
                               &reader, &error),
              forged.head)
        << what;
    for (int i = 0; reader != nullptr && i < info.metadata_blocks; ++i) {
      char type[5];
      const uint8_t* in_place = nullptr;
      uint8_t* copy = nullptr;
      size_t length = 0, copied = 0;
      EXPECT_EQ(pyra_file_metadata(bytes.data(), bytes.size(), i, type,
                                   &in_place, &length, nullptr),
                PYRA_OK)
          << what << ", block " << i;
      EXPECT_EQ(pyra_reader_metadata(reader, i, type, &copy, &copied, nullptr),
                PYRA_OK)
          << what << ", block " << i;
      EXPECT_EQ(copied, length) << what << ", block " << i;
      pyra_free(copy);
    }
    if (reader != nullptr) {
      EXPECT_EQ(pyra_reader_bytes_past_end(reader), forged.bytes_past_end)
          << what;
      pyra_decode_options options;
      pyra_decode_options_init(&options);
      options.max_pixels = pyra_default_max_pixels(bytes.size());
      pyra_image image{};
      EXPECT_EQ(pyra_reader_decode(reader, &options, &image, &error),
                forged.decode)
          << what << ": " << error.message;
      pyra_free(image.samples);
      pyra_reader_free(reader);
    }

    const Decoded_Image decoded = Decode(bytes, bytes.size());
    EXPECT_EQ(decoded.status, forged.decode) << what << ": " << decoded.message;
    if (decoded.status != PYRA_OK) {
      Expect_Plain_Message(decoded.message, what);
      continue;
    }
    EXPECT_EQ(decoded.image.complete, forged.complete) << what;
    std::vector<uint8_t> into(decoded.samples.size() + 1, 0xA5);
    pyra_decode_options options;
    pyra_decode_options_init(&options);
    options.smooth_edges = 0;
    EXPECT_EQ(pyra_decode_into(bytes.data(), bytes.size(), &options,
                               into.data(), into.size(), nullptr, nullptr),
              PYRA_OK)
        << what;
    into.pop_back();
    EXPECT_TRUE(into == decoded.samples) << what;
  }
}

TEST(ForgedFiles, RefusalsNameTheTileAndTheKind) {
  const std::vector<uint8_t> file =
      Encode_File(Corner(200, 300, 1).data(), 200, 300, 1, PYRA_GREY, 0);
  for (const Forged_File& forged : pyra_test::Forged_Files(file)) {
    if (forged.name != "last_tile_without_bytes") continue;
    pyra_file_info info;
    pyra_error error{};
    EXPECT_EQ(pyra_file_info_read(forged.bytes.data(), forged.bytes.size(),
                                  &info, &error),
              PYRA_ERROR_STREAM);
    EXPECT_STREQ(error.message,
                 "not a readable pyra file: its table gives tile 1 (of 2) no "
                 "bytes in any layer");
  }
  // Its prefix of the head alone still decodes: the table lists the bytes.
  pyra_file_info info;
  ASSERT_EQ(pyra_file_info_read(file.data(), file.size(), &info, nullptr),
            PYRA_OK);
  EXPECT_EQ(Decode(file, info.header_bytes).status, PYRA_OK);
  // Read as another kind, in memory or by its header, it says what it is.
  pyra_decode_options colour;
  pyra_decode_options_init(&colour);
  colour.kind = PYRA_COLOUR;
  const Decoded_Image as_colour = pyra_test::Decode(file, file.size(), colour);
  EXPECT_EQ(as_colour.status, PYRA_ERROR_STREAM);
  EXPECT_EQ(as_colour.message, "the pyra file's tiles are grey, not colour");
  pyra_header header;
  pyra_error error{};
  EXPECT_EQ(
      pyra_read_header(file.data(), file.size(), PYRA_COLOUR, &header, &error),
      PYRA_ERROR_STREAM);
  EXPECT_STREQ(error.message, as_colour.message.c_str());
}

// What a prefix of `file` must decode to: each tile the decode of the bytes
// of its stream the prefix holds, cropped to the tile; mid-grey where those
// bytes do not hold its stream's header yet.
std::vector<uint8_t> Expected_Prefix(const std::vector<uint8_t>& file,
                                     const File_Layout& layout, size_t prefix,
                                     const pyra_file_info& info) {
  const size_t sample = info.channels;
  std::vector<uint8_t> image(static_cast<size_t>(info.lines) * info.pixels *
                             sample);
  for (int t = 0; t < info.tiles_down * info.tiles_across; ++t) {
    const int top = t / info.tiles_across * info.tile;
    const int left = t % info.tiles_across * info.tile;
    const int lines = std::min(info.tile, info.lines - top);
    const int pixels = std::min(info.tile, info.pixels - left);
    const std::vector<uint8_t> stream =
        pyra_test::Tile_Stream(file, layout, t, prefix);
    pyra_decode_options options;
    pyra_decode_options_init(&options);
    options.kind = info.kind;
    pyra_image tile{};
    pyra_error error{};
    const pyra_status status = stream.empty()
                                   ? PYRA_ERROR_TRUNCATED
                                   : pyra_decode(stream.data(), stream.size(),
                                                 &options, &tile, &error);
    EXPECT_TRUE(status == PYRA_OK || status == PYRA_ERROR_TRUNCATED)
        << "tile " << t << " of a prefix of " << prefix << ": "
        << error.message;
    for (int i = 0; i < lines; ++i)
      for (int j = 0; j < pixels * static_cast<int>(sample); ++j)
        image[((top + i) * static_cast<size_t>(info.pixels) + left) * sample +
              j] = status == PYRA_OK
                       ? static_cast<const uint8_t*>(tile.samples)
                             [static_cast<size_t>(i) * tile.pixels * sample + j]
                       : 128;
    pyra_free(tile.samples);
  }
  return image;
}

// Every prefix of a file of each kind, from its head to its end, decodes to
// its tiles' prefixes; those cut inside their stream's header (1 to 7 bytes
// into a grey or plain-bit tile, 1 to 26 into a colour one) are mid-grey.
TEST(FilePrefixes, EveryLengthDecodesItsTilesHeadersCutOrNot) {
  struct Case {
    pyra_kind kind;
    int lines, pixels, channels;
    double rate;
  } cases[] = {
      {PYRA_GREY, 121, 260, 1, 0.3},
      {PYRA_COLOUR, 32, 300, 3, 0.8},
      {PYRA_PLAIN, 64, 260, 1, 0.4},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> file =
        Encode_File(Corner(c.lines, c.pixels, c.channels).data(), c.lines,
                    c.pixels, c.channels, c.kind, c.rate);
    const File_Layout layout = pyra_test::Layout_Of(file);
    pyra_file_info info;
    ASSERT_EQ(pyra_file_info_read(file.data(), file.size(), &info, nullptr),
              PYRA_OK);
    ASSERT_GE(info.tiles_across, 2) << c.kind;
    for (size_t prefix = layout.head_bytes; prefix <= file.size(); ++prefix) {
      const Decoded_Image decoded = Decode(file, prefix);
      ASSERT_EQ(decoded.status, PYRA_OK)
          << "kind " << c.kind << ", " << prefix << " of " << file.size()
          << " bytes: " << decoded.message;
      EXPECT_EQ(decoded.image.complete, prefix == file.size() ? 1 : 0);
      ASSERT_TRUE(decoded.samples ==
                  Expected_Prefix(file, layout, prefix, info))
          << "kind " << c.kind << ", " << prefix << " of " << file.size();
    }
  }
}

}  // namespace
