// Metadata from PNG, JPEG and TIFF into pyra files and out again: what each
// format holds is carried, what a limit or a format leaves out is named in
// one line, and no image is refused for its metadata.
#include <gtest/gtest.h>
#include <pyra/pyra.h>
#include <tiffio.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "command_fixture.h"
#include "image_rows.h"
#include "test_support.h"

namespace {

using pyra_cli_test::Pyra_Command;
using pyra_cli_test::Read_File;
using pyra_cli_test::Run_Result;
using pyra_cli_test::Write_File;
using pyra_files::Metadata;

// ---- fixtures, made byte by byte

std::string Big_Endian(uint32_t value, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>(value >> 8 * i);
  return out;
}

std::string Png_Chunk(const std::string& type, const std::string& data) {
  const std::string body = type + data;
  const uLong sum = crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                          static_cast<uInt>(body.size()));
  return Big_Endian(static_cast<uint32_t>(data.size()), 4) + body +
         Big_Endian(static_cast<uint32_t>(sum), 4);
}

std::string Zlib(const std::string& text) {
  uLongf size = compressBound(text.size());
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(&out[0]), &size,
            reinterpret_cast<const Bytef*>(text.data()), text.size(), 9);
  out.resize(size);
  return out;
}

// A grey PNG with `before` ahead of its image data and `after` behind it.
std::string Png_With(const std::string& before, const std::string& after = "",
                     int width = 16, int height = 8) {
  std::string rows;
  for (int y = 0; y < height; ++y) {
    rows += '\0';  // no filter
    for (int x = 0; x < width; ++x) rows += static_cast<char>(16 * x + y);
  }
  const std::string header = Big_Endian(width, 4) + Big_Endian(height, 4) +
                             std::string("\x08\0\0\0\0", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + Png_Chunk("IHDR", header) +
         before + Png_Chunk("IDAT", Zlib(rows)) + after + Png_Chunk("IEND", "");
}

std::string Jpeg_Segment(uint8_t marker, const std::string& data) {
  return std::string("\xff", 1) + static_cast<char>(marker) +
         Big_Endian(static_cast<uint32_t>(data.size() + 2), 2) + data;
}

// The tests' small JPEG with `segments` after its start of image.
std::string Jpeg_With(const std::string& segments) {
  const std::string jpeg =
      Read_File(PYRA_TEST_DATA_DIR "/fuzz/fuzz_jpeg/rgb8.jpg");
  return jpeg.substr(0, 2) + segments + jpeg.substr(2);
}

// Exif as it follows "Exif\0\0": a big-endian TIFF header and one
// directory of one entry, Orientation 6 (turned a quarter clockwise).
const std::string EXIF = std::string("MM\0*\0\0\0\x08\0\x01", 10) +
                         std::string("\x01\x12\0\x03\0\0\0\x01\0\x06\0\0", 12) +
                         std::string(4, '\0');
const std::string XMP = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";

std::string Icc_Part(int part, int count, const std::string& bytes) {
  return std::string("ICC_PROFILE\0", 12) + static_cast<char>(part) +
         static_cast<char>(count) + bytes;
}

// The GeoTIFF tags of the fixture, as libtiff must be told of them to
// write them.
const TIFFFieldInfo GEO_FIELDS[] = {
    {33550, -3, -3, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1,
     const_cast<char*>("ModelPixelScale")},
    {33922, -3, -3, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1,
     const_cast<char*>("ModelTiepoint")},
    {34735, -3, -3, TIFF_SHORT, FIELD_CUSTOM, 1, 1,
     const_cast<char*>("GeoKeyDirectory")},
    {34737, -3, -3, TIFF_ASCII, FIELD_CUSTOM, 1, 1,
     const_cast<char*>("GeoAsciiParams")},
    {65000, -3, -3, TIFF_LONG, FIELD_CUSTOM, 1, 1,
     const_cast<char*>("Private")},
};
const double PIXEL_SCALE[3] = {0.5, 0.25, 0};
const double TIEPOINT[6] = {0, 0, 0, 440720.0, 3751320.0, 0};
const uint16_t GEO_KEYS[8] = {1, 1, 0, 1, 3072, 0, 1, 32611};
const char GEO_ASCII[] = "WGS 84 / UTM zone 11N|";

// A grey TIFF with a description, georeferencing, a date and a private
// tag.
void Write_Geo_Tiff(const std::string& path) {
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tiff, nullptr);
  TIFFMergeFieldInfo(tiff, GEO_FIELDS, 5);
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 12u);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 6u);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tiff, TIFFTAG_IMAGEDESCRIPTION, "survey, \xe9t\xe9 2023");
  TIFFSetField(tiff, TIFFTAG_DATETIME, "2023:07:01 12:00:00");
  TIFFSetField(tiff, 33550, 3u, PIXEL_SCALE);
  TIFFSetField(tiff, 33922, 6u, TIEPOINT);
  TIFFSetField(tiff, 34735, 8u, GEO_KEYS);
  TIFFSetField(tiff, 34737, uint32_t{sizeof GEO_ASCII}, GEO_ASCII);
  const uint32_t secret = 7;
  TIFFSetField(tiff, 65000, 1u, &secret);
  uint8_t line[12];
  for (uint32_t y = 0; y < 6; ++y) {
    for (int x = 0; x < 12; ++x) line[x] = static_cast<uint8_t>(20 * x + y);
    TIFFWriteScanline(tiff, line, y, 0);
  }
  TIFFClose(tiff);
}

// The "geo " block the fixture's tags make (doc/format.md).
std::string Little_Endian(uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> 8 * i);
  return out;
}
template <typename Value>
std::string Geo_Entry(uint16_t tag, uint16_t type, const Value* values,
                      uint32_t count) {
  std::string entry =
      Little_Endian(tag, 2) + Little_Endian(type, 2) + Little_Endian(count, 4);
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t bits = 0;
    std::memcpy(&bits, &values[i], sizeof(Value));
    entry += Little_Endian(bits, sizeof(Value));
  }
  return entry;
}
std::string Expected_Geo_Block() {
  return Geo_Entry(33550, TIFF_DOUBLE, PIXEL_SCALE, 3) +
         Geo_Entry(33922, TIFF_DOUBLE, TIEPOINT, 6) +
         Geo_Entry(34735, TIFF_SHORT, GEO_KEYS, 8) +
         Geo_Entry(34737, TIFF_ASCII, GEO_ASCII, sizeof GEO_ASCII);
}

// ---- reading what was carried

struct Block {
  std::string type, bytes;
};

std::vector<Block> Blocks_Of(const std::string& file) {
  const auto* data = reinterpret_cast<const uint8_t*>(file.data());
  pyra_file_info info{};
  std::vector<Block> blocks;
  if (pyra_file_info_read(data, file.size(), &info, nullptr) != PYRA_OK)
    return blocks;
  for (int i = 0; i < info.metadata_blocks; ++i) {
    char type[5];
    const uint8_t* bytes = nullptr;
    size_t length = 0;
    EXPECT_EQ(pyra_file_metadata(data, file.size(), i, type, &bytes, &length,
                                 nullptr),
              PYRA_OK);
    blocks.push_back({type, std::string(bytes, bytes + length)});
  }
  return blocks;
}

std::string Text(const std::string& keyword, const std::string& text) {
  return keyword + std::string(1, '\0') + text;
}

// Every block of a file in order, type then bytes; long bytes cut to keep
// a failure readable.
std::string Listing(const std::vector<Block>& blocks) {
  std::string listing;
  for (const Block& block : blocks)
    listing += "[" + block.type + "] " + block.bytes.substr(0, 60) + "\n";
  return listing;
}

// The line of a run that names what was dropped, or none when `note` is
// empty.
void Expect_Note(const Run_Result& run, const std::string& command,
                 const std::string& note) {
  if (note.empty())
    EXPECT_EQ(run.err.find("dropped"), std::string::npos) << run.err;
  else
    EXPECT_NE(run.err.find("pyra " + command + ": " + note + "\n"),
              std::string::npos)
        << run.err;
}

// ---- encoding

struct Encode_Case {
  std::string name;  // the input's file name
  std::string file;
  std::vector<Block> blocks;  // the pyra file's, in order
  std::string note;           // the line naming what was dropped, or ""
};

// A JPEG with a profile in two parts, Exif, XMP, a comment and a
// Photoshop segment.
std::string Photo_Jpeg() {
  return Jpeg_With(
      Jpeg_Segment(0xe1, std::string("Exif\0\0", 6) + EXIF) +
      Jpeg_Segment(0xe1,
                   std::string("http://ns.adobe.com/xap/1.0/\0", 29) + XMP) +
      // The profile's parts out of order: they are joined by number.
      Jpeg_Segment(0xe2, Icc_Part(2, 2, "second half")) +
      Jpeg_Segment(0xe2, Icc_Part(1, 2, "first half, ")) +
      Jpeg_Segment(0xfe, std::string("shot at dawn\0", 13)) +
      Jpeg_Segment(0xed, std::string("Photoshop 3.0\08BIM", 18)));
}

std::vector<Encode_Case> Encode_Cases() {
  std::vector<Encode_Case> cases;
  cases.push_back({"photo.jpg",
                   Photo_Jpeg(),
                   {{"icc ", "first half, second half"},
                    {"exif", EXIF},
                    {"xmp ", XMP},
                    {"text", Text("Comment", "shot at dawn")}},
                   "photo.jpg: 1 JPEG segment dropped: of a kind not carried "
                   "(APP13 Photoshop 3.0)"});
  cases.push_back(
      {"broken.jpg",
       Jpeg_With(Jpeg_Segment(0xe1, std::string("Exif\0\0II", 8)) +
                 Jpeg_Segment(0xe2, Icc_Part(1, 3, "one")) +
                 Jpeg_Segment(0xe2, Icc_Part(3, 3, "three"))),
       {},
       "broken.jpg: 1 Exif segment dropped: damaged (no TIFF header); 1 ICC "
       "profile dropped: its parts are missing or repeated"});

  std::string texts;
  for (int i = 0; i < 300; ++i)
    texts += Png_Chunk("tEXt", Text("k" + std::to_string(i), "value"));
  Encode_Case many{"texts.png", Png_With(texts), {}, ""};
  for (int i = 0; i < PYRA_MAX_METADATA_BLOCKS - 4; ++i)
    many.blocks.push_back({"text", Text("k" + std::to_string(i), "value")});
  many.note =
      "texts.png: 48 tEXt chunks dropped: a pyra file holds 256 metadata "
      "blocks, 252 of them text";
  cases.push_back(many);

  // Twenty chunks of 65 MiB of text each, from 65 KB each: the first spends
  // the limit on what compressed chunks may inflate to, the others stop at
  // their first bytes. A stored text is not held by that limit.
  const std::string bomb = Png_Chunk(
      "zTXt", std::string("Bomb\0\0", 6) + Zlib(std::string(65 << 20, 'a')));
  std::string bombs;
  for (int i = 0; i < 20; ++i) bombs += bomb;
  cases.push_back({"bombs.png",
                   Png_With(bombs, Png_Chunk("tEXt", Text("Title", "after"))),
                   {{"text", Text("Title", "after")}},
                   "bombs.png: 20 zTXt chunks dropped: beyond the 64 MiB that "
                   "compressed metadata may inflate to"});

  std::string damaged = Png_Chunk("tEXt", Text("Checked", "text"));
  damaged[damaged.size() - 1] ^= 1;  // its checksum
  damaged += Png_Chunk("iTXt", std::string("Flag\0\x07\0\0\0text", 13)) +
             Png_Chunk("zTXt", std::string("Zip\0\0not zlib", 13)) +
             Png_Chunk("eXIf", "not TIFF-structured") +
             Png_Chunk("iTXt", std::string("Caption\0\x01\0en\0\0", 14) +
                                   Zlib("caf\xc3\xa9")) +
             Png_Chunk("tEXt", "");
  cases.push_back({"damaged.png",
                   Png_With(damaged),
                   {{"text", Text("Caption", "caf\xc3\xa9")}},
                   "damaged.png: 1 tEXt chunk dropped: damaged (its checksum "
                   "fails); 1 iTXt chunk dropped: damaged (bad header); 1 "
                   "zTXt chunk dropped: damaged (bad compressed data); 1 eXIf "
                   "chunk dropped: damaged (no TIFF header); 1 tEXt chunk "
                   "dropped: damaged (no keyword)"});
  return cases;
}

TEST_F(Pyra_Command, MetadataIsCarriedIntoAPyraFileOrNamedAsDropped) {
  for (const Encode_Case& test : Encode_Cases()) {
    SCOPED_TRACE(test.name);
    Write_File(Path(test.name), test.file);
    const Run_Result run = Pyra("encode --rate 4 " + test.name + " out.pyra");
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<Block> blocks = Blocks_Of(Read_File(Path("out.pyra")));
    std::string expected_listing = Listing(test.blocks);
    EXPECT_EQ(Listing(blocks), expected_listing);
    for (size_t i = 0; i < blocks.size() && i < test.blocks.size(); ++i)
      EXPECT_EQ(blocks[i].bytes, test.blocks[i].bytes) << i;
    Expect_Note(run, "encode", test.note);
  }
}

TEST_F(Pyra_Command, TiffDescriptionAndGeoreferencingAreCarriedBackToTiff) {
  Write_Geo_Tiff(Path("map.tif"));
  const Run_Result encoded = Pyra("encode map.tif map.pyra");
  ASSERT_EQ(encoded.status, 0) << encoded.err;
  EXPECT_NE(encoded.err.find("pyra encode: map.tif: 2 TIFF tags dropped: of a "
                             "kind not carried (DateTime, Tag 65000)\n"),
            std::string::npos)
      << encoded.err;
  const std::vector<Block> blocks = Blocks_Of(Read_File(Path("map.pyra")));
  ASSERT_EQ(blocks.size(), 2u) << Listing(blocks);
  // The description's Latin-1 comes as UTF-8, as every text block holds.
  EXPECT_EQ(blocks[0].bytes,
            Text("Description", "survey, \xc3\xa9t\xc3\xa9 2023"));
  EXPECT_EQ(blocks[1].type, "geo ");
  EXPECT_EQ(blocks[1].bytes, Expected_Geo_Block());

  const Run_Result decoded = Pyra("decode map.pyra back.tif");
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  EXPECT_EQ(decoded.err.find("dropped"), std::string::npos) << decoded.err;
  // libtiff warns of the tags it does not know as it reads them.
  TIFFSetWarningHandler(nullptr);
  TIFF* tiff = TIFFOpen(Path("back.tif").c_str(), "r");
  ASSERT_NE(tiff, nullptr);
  const char* description = nullptr;
  ASSERT_EQ(TIFFGetField(tiff, TIFFTAG_IMAGEDESCRIPTION, &description), 1);
  EXPECT_STREQ(description, "survey, \xc3\xa9t\xc3\xa9 2023");
  uint32_t count = 0;
  const double* doubles = nullptr;
  ASSERT_EQ(TIFFGetField(tiff, 33922, &count, &doubles), 1);
  EXPECT_EQ(std::vector<double>(doubles, doubles + count),
            std::vector<double>(TIEPOINT, TIEPOINT + 6));
  ASSERT_EQ(TIFFGetField(tiff, 33550, &count, &doubles), 1);
  EXPECT_EQ(std::vector<double>(doubles, doubles + count),
            std::vector<double>(PIXEL_SCALE, PIXEL_SCALE + 3));
  const uint16_t* keys = nullptr;
  ASSERT_EQ(TIFFGetField(tiff, 34735, &count, &keys), 1);
  EXPECT_EQ(std::vector<uint16_t>(keys, keys + count),
            std::vector<uint16_t>(GEO_KEYS, GEO_KEYS + 8));
  const char* ascii = nullptr;
  ASSERT_EQ(TIFFGetField(tiff, 34737, &count, &ascii), 1);
  EXPECT_EQ(std::string(ascii, count),
            std::string(GEO_ASCII, sizeof GEO_ASCII));
  TIFFClose(tiff);
  EXPECT_TRUE(Load("back.tif").samples == Load("map.tif").samples);
}

// Decoding names the blocks an output's format has no place for.
TEST_F(Pyra_Command, DecodingNamesTheMetadataAnOutputCannotHold) {
  Write_File(Path("photo.jpg"), Photo_Jpeg());
  ASSERT_EQ(Pyra("encode --rate 4 photo.jpg photo.pyra").status, 0);
  Write_Geo_Tiff(Path("map.tif"));
  ASSERT_EQ(Pyra("encode map.tif map.pyra").status, 0);
  const struct {
    const char* arguments;
    const char* note;  // "" for none
  } cases[] = {
      {"photo.pyra photo.png", ""},
      {"photo.pyra photo.tif",
       "photo.tif: 1 Exif block dropped: not written to TIFF; 1 text block "
       "dropped: no TIFF tag takes their keywords (Comment)"},
      {"map.pyra map.png",
       "map.png: 1 GeoTIFF block dropped: a PNG has no place for GeoTIFF "
       "tags"},
      {"map.pyra map.pgm",
       "map.pgm: 1 text block and 1 GeoTIFF block dropped: PNM and raw files "
       "hold none"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.arguments);
    const Run_Result run = Pyra(std::string("decode ") + test.arguments);
    EXPECT_EQ(run.status, 0) << run.err;
    Expect_Note(run, "decode", test.note);
  }
  // A JPEG's profile, Exif (its orientation with it), XMP and comment
  // reach a PNG.
  const std::string png = Read_File(Path("photo.png"));
  const std::vector<Metadata> from_png = pyra_files::Png_Metadata(
      reinterpret_cast<const uint8_t*>(png.data()), png.size());
  ASSERT_EQ(from_png.size(), 4u);
  EXPECT_EQ(std::string(from_png[0].bytes.begin(), from_png[0].bytes.end()),
            "first half, second half");
  EXPECT_EQ(std::string(from_png[1].bytes.begin(), from_png[1].bytes.end()),
            EXIF);
  EXPECT_EQ(from_png[2].type, "xmp ");
  EXPECT_EQ(std::string(from_png[3].bytes.begin(), from_png[3].bytes.end()),
            Text("Comment", "shot at dawn"));
}

// A stream holds no metadata: the encode names it, unless --strip asks
// for none.
TEST_F(Pyra_Command, StripLeavesTheMetadataOutWithoutANote) {
  Write_File(Path("photo.jpg"), Photo_Jpeg());
  const std::string texts = Png_Chunk("tEXt", Text("Title", "a scan")) +
                            Png_Chunk("tEXt", Text("Author", "me"));
  Write_File(Path("scan.png"), Png_With(texts, "", 64, 64));
  const struct {
    const char* arguments;
    const char* note;  // "" for none
  } cases[] = {
      {"scan.png out.pyrb",
       "scan.png: 2 text blocks dropped: a stream holds none; a pyra file "
       "(.pyra) keeps it"},
      {"--strip scan.png out.pyrb", ""},
      {"--strip photo.jpg out.pyra", ""},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.arguments);
    const Run_Result run =
        Pyra(std::string("encode --rate 4 ") + test.arguments);
    ASSERT_EQ(run.status, 0) << run.err;
    Expect_Note(run, "encode", test.note);
  }
  EXPECT_TRUE(Blocks_Of(Read_File(Path("out.pyra"))).empty());
  EXPECT_NE(Pyra("encode --help").out.find("--strip"), std::string::npos);
}

// An eXIf beyond 64 MiB, which libspng refused with the whole image, is
// carried whole.
TEST_F(Pyra_Command, ExifBeyondSixtyFourMegabytesIsCarried) {
  const std::string exif =
      std::string("MM\0*", 4) + std::string((65 << 20) - 4, 'e');
  Write_File(Path("big.png"), Png_With("", Png_Chunk("eXIf", exif)));
  const Run_Result run = Pyra("encode big.png big.pyra");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err.find("dropped"), std::string::npos) << run.err;
  EXPECT_NE(Pyra("info big.pyra").out.find("metadata: exif 68157440 bytes;"),
            std::string::npos);
}

// What one image may keep in all is bounded; a block beyond it, however it
// comes (a 300 MB iTXt), is named, not carried.
TEST(Metadata_Keeper, NamesWhatIsBeyondTheBytesKept) {
  pyra_files::Metadata_Keeper keeper;
  keeper.Keep("icc ", std::vector<uint8_t>(1000, 1), "ICC profile");
  EXPECT_TRUE(keeper.Fits(pyra_files::MAX_KEPT_METADATA - 1000, "iTXt chunk"));
  EXPECT_FALSE(keeper.Fits(pyra_files::MAX_KEPT_METADATA - 999, "iTXt chunk"));
  keeper.Keep("icc ", {2}, "ICC profile");
  EXPECT_EQ(keeper.Dropped(),
            "1 iTXt chunk dropped: beyond the 256 MiB of metadata kept; 1 ICC "
            "profile dropped: only the first is kept");
  EXPECT_EQ(keeper.Take_Blocks().size(), 1u);
}

}  // namespace
