// The pyra command with pyra files: any size coded through .pyra (or a name
// without extension), regions and reductions read from the tiles they
// need, a file cut short decoded with a note of how much is there, info,
// metadata carried from PNG and TIFF and back, and the options' refusals.
#include <gtest/gtest.h>
#include <pyra/pyra.h>
#include <spng.h>
#include <tiffio.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "command_fixture.h"
#include "image_files.h"
#include "image_rows.h"
#include "test_support.h"

namespace {

using pyra_cli_test::Pyra_Command;
using pyra_cli_test::Read_File;
using pyra_cli_test::Run_Result;
using pyra_cli_test::Smooth;
using pyra_cli_test::Write_File;
using pyra_files::Format;
using pyra_files::Image;
using pyra_files::Metadata;

bool Is_Pyra_File(const std::string& bytes) {
  return pyra_is_file(reinterpret_cast<const uint8_t*>(bytes.data()),
                      bytes.size()) == 1;
}

// What the library decodes from a file in memory with these options: the
// command's band by band decode must give the same samples.
Image Library_Decode(const std::string& file, int reduce, int x = 0, int y = 0,
                     int width = 0, int height = 0) {
  pyra_decode_options options;
  pyra_decode_options_init(&options);
  options.reduce = reduce;
  options.region_x = x;
  options.region_y = y;
  options.region_width = width;
  options.region_height = height;
  pyra_image decoded{};
  pyra_error error{};
  EXPECT_EQ(pyra_decode(reinterpret_cast<const uint8_t*>(file.data()),
                        file.size(), &options, &decoded, &error),
            PYRA_OK)
      << error.message;
  Image image =
      pyra_files::Blank_Image(decoded.lines, decoded.pixels, decoded.channels,
                              8 * decoded.bytes_per_sample);
  if (decoded.samples)
    std::memcpy(image.samples.data(), decoded.samples, decoded.size);
  pyra_free(decoded.samples);
  return image;
}

Image Crop(const Image& image, int x, int y, int width, int height) {
  Image crop =
      pyra_files::Blank_Image(height, width, image.channels, image.bits);
  const size_t pixel = image.channels * image.Bytes_Per_Sample();
  for (int line = 0; line < height; ++line)
    std::memcpy(&crop.samples[line * width * pixel],
                &image.samples[((y + line) * size_t(image.pixels) + x) * pixel],
                width * pixel);
  return crop;
}

double Psnr(const Image& a, const Image& b) {
  double sum = 0;
  for (size_t i = 0; i < a.Sample_Count(); ++i) {
    const double d = double(a.Sample(i)) - double(b.Sample(i));
    sum += d * d;
  }
  return sum == 0 ? INFINITY
                  : 10 * std::log10(255.0 * 255 * a.Sample_Count() / sum);
}

// A TIFF of `image` in tiles of 16 x 16, which the strip writer never makes.
void Save_Tiled_Tiff(const std::string& path, const Image& image) {
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tiff, nullptr);
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(image.pixels));
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(image.lines));
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, uint16_t(image.bits));
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t(image.channels));
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
               image.channels == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 16u);
  TIFFSetField(tiff, TIFFTAG_TILELENGTH, 16u);
  const size_t pixel = image.channels * image.Bytes_Per_Sample();
  std::vector<uint8_t> tile(16 * 16 * pixel);
  for (int top = 0; top < image.lines; top += 16)
    for (int left = 0; left < image.pixels; left += 16) {
      std::fill(tile.begin(), tile.end(), 0);
      for (int y = top; y < std::min(top + 16, image.lines); ++y)
        for (int x = left; x < std::min(left + 16, image.pixels); ++x)
          std::memcpy(&tile[((y - top) * 16 + (x - left)) * pixel],
                      &image.samples[(size_t(y) * image.pixels + x) * pixel],
                      pixel);
      ASSERT_GE(TIFFWriteTile(tiff, tile.data(), left, top, 0, 0), 0);
    }
  TIFFClose(tiff);
}

// ---- lossless round trips of awkward sizes ---------------------------------

struct Round_Trip_Case {
  const char* name;
  int pixels, lines, channels, bits;
  Format format;
  bool tiled;           // a TIFF in tiles
  const char* options;  // of the encode
  double least_psnr;    // infinity: lossless
};

void PrintTo(const Round_Trip_Case& c, std::ostream* out) { *out << c.name; }

class Pyra_File_Round_Trip
    : public Pyra_Command,
      public ::testing::WithParamInterface<Round_Trip_Case> {};

TEST_P(Pyra_File_Round_Trip, DecodesWhatWasCoded) {
  const Round_Trip_Case& c = GetParam();
  const Image image = Smooth(c.lines, c.pixels, c.channels, c.bits);
  const std::string input = c.format == Format::png   ? "in.png"
                            : c.format == Format::pnm ? "in.pnm"
                                                      : "in.tif";
  if (c.tiled)
    Save_Tiled_Tiff(Path(input), image);
  else
    Save(input, image, c.format);
  Run_Result encoded =
      Pyra("encode " + input + " out.pyra " + std::string(c.options));
  ASSERT_EQ(encoded.status, 0) << encoded.err;
  EXPECT_NE(encoded.err.find(", pyra file, tiles of "), std::string::npos)
      << encoded.err;
  ASSERT_TRUE(Is_Pyra_File(Read_File(Path("out.pyra"))));
  for (const char* output : {"out.png", "out.tif", "out.pnm"}) {
    SCOPED_TRACE(output);
    Run_Result decoded = Pyra(std::string("decode out.pyra ") + output);
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    const Image back = Load(output);
    ASSERT_EQ(back.lines, c.lines);
    ASSERT_EQ(back.pixels, c.pixels);
    ASSERT_EQ(back.channels, c.channels);
    ASSERT_EQ(back.bits, c.bits);
    if (std::isinf(c.least_psnr))
      EXPECT_TRUE(back.samples == image.samples);
    else
      EXPECT_GE(Psnr(image, back), c.least_psnr);
  }
}

INSTANTIATE_TEST_SUITE_P(
    AwkwardSizes, Pyra_File_Round_Trip,
    ::testing::Values(
        Round_Trip_Case{"one_pixel", 1, 1, 1, 8, Format::png, false, "",
                        INFINITY},
        Round_Trip_Case{"square_100", 100, 100, 1, 8, Format::pnm, false, "",
                        INFINITY},
        Round_Trip_Case{"narrow_7x300", 7, 300, 1, 8, Format::tiff, false, "",
                        INFINITY},
        Round_Trip_Case{"wide_1000x130", 1000, 130, 1, 8, Format::png, false,
                        "--tile 256", INFINITY},
        Round_Trip_Case{"tiles_600x520", 600, 520, 1, 8, Format::tiff, true,
                        "--tile 256", INFINITY},
        Round_Trip_Case{"sixteen_bits", 200, 150, 1, 16, Format::pnm, false,
                        "--tile 256", INFINITY},
        Round_Trip_Case{"colour", 300, 260, 3, 8, Format::png, false,
                        "--tile 256 --rate 6", 38}),
    [](const ::testing::TestParamInfo<Round_Trip_Case>& info) {
      return info.param.name;
    });

// ---- what a name makes ------------------------------------------------------

TEST_F(Pyra_Command, NameWithoutExtensionIsAPyraFileOthersStayStreams) {
  Save("in.png", Smooth(130, 140, 1, 8), Format::png);
  ASSERT_EQ(Pyra("encode in.png plain_name").status, 0);
  EXPECT_TRUE(Is_Pyra_File(Read_File(Path("plain_name"))));
  ASSERT_EQ(Pyra("encode in.png stream.pyr").status, 0);
  EXPECT_FALSE(Is_Pyra_File(Read_File(Path("stream.pyr"))));
  ASSERT_EQ(Pyra("encode in.png - > piped.pyr").status, 0);
  EXPECT_FALSE(Is_Pyra_File(Read_File(Path("piped.pyr"))));
  EXPECT_TRUE(Read_File(Path("piped.pyr")) == Read_File(Path("stream.pyr")));
}

TEST_F(Pyra_Command, StreamsRefusingASizeSuggestAPyraFile) {
  Save("small.png", Smooth(100, 100, 1, 8), Format::png);
  Save("long.pgm", Smooth(3, 9000, 1, 8), Format::pnm);
  for (const char* line : {"encode small.png s.pyr", "encode long.pgm l.pyr"}) {
    SCOPED_TRACE(line);
    Run_Result refused = Pyra(line);
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("or write a .pyra file, which takes any size"),
              std::string::npos)
        << refused.err;
  }
  ASSERT_EQ(Pyra("encode long.pgm l.pyra").status, 0);
  ASSERT_EQ(Pyra("decode l.pyra l.pgm").status, 0);
  // Beyond what the stream readers take: the files' bytes, header alike.
  EXPECT_TRUE(Read_File(Path("l.pgm")) == Read_File(Path("long.pgm")));
}

TEST_F(Pyra_Command, InputIsNeverOverwritten) {
  Save("in.png", Smooth(60, 60, 1, 8), Format::png);
  const std::string original = Read_File(Path("in.png"));
  ASSERT_EQ(Shell("ln -s in.png link && cp in.png in").status, 0);
  for (const char* line : {"encode in.png link", "encode in in"}) {
    SCOPED_TRACE(line);
    Run_Result refused = Pyra(line);
    EXPECT_EQ(refused.status, 1) << refused.err;
    EXPECT_NE(refused.err.find("is the input file"), std::string::npos)
        << refused.err;
  }
  EXPECT_TRUE(Read_File(Path("in.png")) == original);
  EXPECT_TRUE(Read_File(Path("in")) == original);
}

// ---- options ---------------------------------------------------------------

TEST_F(Pyra_Command, TileAndRegionValuesOutOfRangeAreRefused) {
  Save("in.png", Smooth(64, 64, 1, 8), Format::png);
  for (const char* tile : {"0", "100", "300", "8448", "16384", "-256", "2k"}) {
    SCOPED_TRACE(tile);
    Run_Result refused =
        Pyra(std::string("encode in.png t.pyra --tile ") + tile);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("--tile must be a multiple of 256 from 256 to "
                               "8192 (got '" +
                               std::string(tile) + "')"),
              std::string::npos)
        << refused.err;
  }
  Run_Result stream = Pyra("encode in.png t.pyr --tile 512");
  EXPECT_EQ(stream.status, 1);
  EXPECT_NE(stream.err.find("name the output .pyra"), std::string::npos);
  EXPECT_EQ(Pyra("encode in.png t.pyra --tile 8192").status, 0);
  for (const char* region :
       {"0,0,0,5", "1,2,3", "a,b,c,d", "0,0,10,10,1", "60,0,5,5", "0,0,65,1"}) {
    SCOPED_TRACE(region);
    Run_Result refused =
        Pyra(std::string("decode t.pyra r.png --region ") + region);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("--region"), std::string::npos) << refused.err;
  }
  EXPECT_EQ(Names(), (std::set<std::string>{"in.png", "t.pyra"}));
}

// ---- parts of a file -------------------------------------------------------

TEST_F(Pyra_Command, RegionEqualsTheCropOfTheWholeDecode) {
  const Image image = Smooth(530, 610, 1, 8);
  Save("in.png", image, Format::png);
  ASSERT_EQ(Pyra("encode in.png f.pyra --tile 256 --rate 2").status, 0);
  ASSERT_EQ(Pyra("decode f.pyra whole.png").status, 0);
  const Image whole = Load("whole.png");
  struct Region {
    int x, y, width, height;
  };
  for (Region r : {Region{0, 0, 610, 530}, Region{250, 240, 20, 30},
                   Region{3, 500, 607, 30}, Region{609, 529, 1, 1}}) {
    const std::string text = std::to_string(r.x) + "," + std::to_string(r.y) +
                             "," + std::to_string(r.width) + "," +
                             std::to_string(r.height);
    SCOPED_TRACE(text);
    Run_Result part = Pyra("decode f.pyra part.pgm --region " + text);
    ASSERT_EQ(part.status, 0) << part.err;
    EXPECT_TRUE(Load("part.pgm").samples ==
                Crop(whole, r.x, r.y, r.width, r.height).samples);
  }
}

TEST_F(Pyra_Command, ReduceGivesWhatTheLibraryGives) {
  Save("in.png", Smooth(530, 610, 3, 8), Format::png);
  ASSERT_EQ(Pyra("encode in.png f --tile 256 --rate 2").status, 0);
  const std::string file = Read_File(Path("f"));
  for (int reduce : {1, 3}) {
    SCOPED_TRACE(reduce);
    ASSERT_EQ(
        Pyra("decode f small.png --reduce " + std::to_string(reduce)).status,
        0);
    const Image small = Load("small.png");
    EXPECT_EQ(small.pixels, (610 + (1 << reduce) - 1) >> reduce);
    EXPECT_EQ(small.lines, (530 + (1 << reduce) - 1) >> reduce);
    EXPECT_TRUE(small.samples == Library_Decode(file, reduce).samples);
    Run_Result part =
        Pyra("decode f part.png --region 101,33,300,200 --reduce " +
             std::to_string(reduce));
    ASSERT_EQ(part.status, 0) << part.err;
    EXPECT_TRUE(Load("part.png").samples ==
                Library_Decode(file, reduce, 101, 33, 300, 200).samples);
  }
}

TEST_F(Pyra_Command, CutFileDecodesWhatIsThereAndSaysHowMuch) {
  Save("in.png", Smooth(300, 520, 1, 8), Format::png);
  ASSERT_EQ(Pyra("encode in.png f.pyra --tile 256").status, 0);
  const std::string file = Read_File(Path("f.pyra"));
  const std::string cut = file.substr(0, file.size() / 3);
  Write_File(Path("cut.pyra"), cut);
  Run_Result decoded = Pyra("decode cut.pyra cut.png");
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  const std::string note = "cut.pyra: " + std::to_string(cut.size()) + " of " +
                           std::to_string(file.size()) + " bytes present (";
  EXPECT_NE(decoded.err.find(note), std::string::npos) << decoded.err;
  EXPECT_NE(decoded.err.find("%), decoded at the quality they hold"),
            std::string::npos)
      << decoded.err;
  EXPECT_TRUE(Load("cut.png").samples == Library_Decode(cut, 0).samples);
  Run_Result whole = Pyra("decode f.pyra whole.png");
  EXPECT_EQ(whole.err.find("present"), std::string::npos) << whole.err;

  Write_File(Path("head.pyra"), file.substr(0, 20));
  Run_Result short_head = Pyra("decode head.pyra head.png");
  EXPECT_EQ(short_head.status, 2);
  EXPECT_NE(short_head.err.find("head.pyra: "), std::string::npos);
  EXPECT_FALSE(Names().count("head.png"));
}

// Cut inside a tile's stream header, a file decodes with that tile
// mid-grey; a damaged head is named once, in the library's words; bytes
// after the file's end are told of.
TEST_F(Pyra_Command, TileHeadersCutDecodeAndFaultsAreToldOnce) {
  Save("in.png", Smooth(200, 300, 1, 8), Format::png);
  ASSERT_EQ(Pyra("encode in.png f.pyra --tile 256").status, 0);
  const std::string file = Read_File(Path("f.pyra"));
  pyra_file_info info;
  ASSERT_EQ(pyra_file_info_read(reinterpret_cast<const uint8_t*>(file.data()),
                                file.size(), &info, nullptr),
            PYRA_OK);
  for (uint64_t cut = 1; cut <= 7; ++cut) {
    Write_File(Path("cut.pyra"), file.substr(0, info.header_bytes + cut));
    Run_Result decoded = Pyra("decode cut.pyra cut.png");
    EXPECT_EQ(decoded.status, 0) << cut << ": " << decoded.err;
  }

  std::string damaged = file;
  damaged[info.header_bytes - 1] ^= 1;  // the checksum
  Write_File(Path("damaged.pyra"), damaged);
  Run_Result refused = Pyra("decode damaged.pyra d.png");
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("damaged.pyra: not a readable pyra file: its "
                             "header's checksum does not match"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(refused.err.find("readable pyra file: not"), std::string::npos)
      << refused.err;

  Write_File(Path("long.pyra"), file + std::string(100, 'x'));
  Run_Result trailing = Pyra("decode long.pyra l.png");
  EXPECT_EQ(trailing.status, 0) << trailing.err;
  EXPECT_NE(
      trailing.err.find(
          "long.pyra: 100 bytes follow the end of the pyra file (at byte "),
      std::string::npos)
      << trailing.err;
}

TEST_F(Pyra_Command, InfoTellsTheTilesLayersAndBytes) {
  Save("in.png", Smooth(130, 1000, 1, 8), Format::png);
  ASSERT_EQ(Pyra("encode in.png f.pyra --tile 256 --rate 1.5").status, 0);
  const std::string file = Read_File(Path("f.pyra"));
  Write_File(Path("cut.pyra"), file.substr(0, file.size() / 2));
  Run_Result text = Pyra("info f.pyra cut.pyra");
  ASSERT_EQ(text.status, 0) << text.err;
  for (const std::string& part : std::vector<std::string>{
           "f.pyra: pyra file, grey, 1000 x 130, 1 channel, 8-bit, tiles of "
           "256 "
           "(4 x 1), ",
           " layers, 1.500 bits/pixel asked, metadata: none; header ",
           "file " + std::to_string(file.size()) + " bytes\n",
           "(" + std::to_string(file.size() / 2) + " present, 50.0%)"})
    EXPECT_NE(text.out.find(part), std::string::npos) << part << text.out;
  Run_Result json = Pyra("info --json f.pyra");
  ASSERT_EQ(json.status, 0) << json.err;
  for (const std::string& part : std::vector<std::string>{
           "\"format\": \"pyra\"", "\"kind\": \"grey\"", "\"width\": 1000",
           "\"height\": 130", "\"tile\": 256", "\"tiles_across\": 4",
           "\"tiles_down\": 1", "\"rate\": 1.5000", "\"metadata\": []",
           "\"file_bytes\": " + std::to_string(file.size())})
    EXPECT_NE(json.out.find(part), std::string::npos) << part << json.out;
}

TEST_F(Pyra_Command, BatchesWriteAndReadPyraFiles) {
  Save("a.png", Smooth(40, 50, 1, 8), Format::png);
  Save("b.pgm", Smooth(300, 20, 1, 16), Format::pnm);
  Run_Result coded = Pyra("encode --out-dir coded --pyra a.png b.pgm");
  ASSERT_EQ(coded.status, 0) << coded.err;
  EXPECT_TRUE(Is_Pyra_File(Read_File(Path("coded/a.pyra"))));
  EXPECT_TRUE(Is_Pyra_File(Read_File(Path("coded/b.pyra"))));
  Run_Result decoded =
      Pyra("decode --out-dir back --format pnm coded/a.pyra coded/b.pyra");
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  EXPECT_TRUE(Load("back/a.pnm").samples == Load("a.png").samples);
  EXPECT_TRUE(Load("back/b.pnm").samples == Load("b.pgm").samples);
}

// ---- metadata
// ----------------------------------------------------------------

struct Spng_Freed {
  void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};

// A grey PNG carrying an ICC profile, EXIF, XMP and two texts, one of them
// after the image data.
std::string Png_With_Metadata(const Image& image, std::string& icc,
                              std::string& exif) {
  std::unique_ptr<spng_ctx, Spng_Freed> png(spng_ctx_new(SPNG_CTX_ENCODER));
  spng_set_option(png.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr header = {};
  header.width = image.pixels;
  header.height = image.lines;
  header.bit_depth = 8;
  header.color_type = SPNG_COLOR_TYPE_GRAYSCALE;
  spng_set_ihdr(png.get(), &header);
  icc.assign(300, 'p');
  spng_iccp iccp = {};
  std::strcpy(iccp.profile_name, "test profile");
  iccp.profile_len = icc.size();
  iccp.profile = icc.data();
  spng_set_iccp(png.get(), &iccp);
  exif = std::string("MM\0*\0\0\0\x08\0\0", 10);
  spng_exif exif_chunk = {exif.size(), exif.data()};
  spng_set_exif(png.get(), &exif_chunk);
  static char xmp[] = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
  static char title[] = "a scan", empty[] = "";
  spng_text texts[2] = {};
  std::strcpy(texts[0].keyword, "Title");
  texts[0].type = SPNG_TEXT;
  texts[0].text = title;
  texts[0].length = std::strlen(title);
  std::strcpy(texts[1].keyword, "XML:com.adobe.xmp");
  texts[1].type = SPNG_ITXT;
  texts[1].text = xmp;
  texts[1].length = std::strlen(xmp);
  texts[1].language_tag = empty;
  texts[1].translated_keyword = empty;
  spng_set_text(png.get(), texts, 2);
  EXPECT_EQ(
      spng_encode_image(png.get(), image.samples.data(), image.samples.size(),
                        SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE),
      0);
  size_t length = 0;
  int code = 0;
  void* buffer = spng_get_png_buffer(png.get(), &length, &code);
  std::string bytes(static_cast<char*>(buffer), length);
  free(buffer);
  return bytes;
}

std::string Block(const std::vector<Metadata>& blocks, const std::string& type,
                  int which = 0) {
  for (const Metadata& block : blocks)
    if (block.type == type && which-- == 0)
      return std::string(block.bytes.begin(), block.bytes.end());
  return "(none)";
}

TEST_F(Pyra_Command, MetadataTravelsFromPngThroughTheFileToPngAndTiff) {
  std::string icc, exif;
  const Image image = Smooth(90, 70, 1, 8);
  Write_File(Path("in.png"), Png_With_Metadata(image, icc, exif));
  ASSERT_EQ(Pyra("encode in.png f.pyra").status, 0);
  Run_Result info = Pyra("info f.pyra");
  EXPECT_NE(info.out.find("metadata: icc 300 bytes, exif 10 bytes"),
            std::string::npos)
      << info.out;
  ASSERT_EQ(Pyra("decode f.pyra out.png").status, 0);
  ASSERT_EQ(Pyra("decode f.pyra out.tif").status, 0);
  const std::string png = Read_File(Path("out.png"));
  const std::vector<Metadata> from_png = pyra_files::Png_Metadata(
      reinterpret_cast<const uint8_t*>(png.data()), png.size());
  EXPECT_EQ(Block(from_png, "icc "), icc);
  EXPECT_EQ(Block(from_png, "exif"), exif);
  EXPECT_EQ(Block(from_png, "xmp "), "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>");
  EXPECT_EQ(Block(from_png, "text"), std::string("Title\0a scan", 12));
  EXPECT_TRUE(Load("out.png").samples == image.samples);
  const std::string tif = Read_File(Path("out.tif"));
  const std::vector<Metadata> from_tiff = pyra_files::Tiff_Metadata(
      reinterpret_cast<const uint8_t*>(tif.data()), tif.size());
  EXPECT_EQ(Block(from_tiff, "icc "), icc);
  EXPECT_EQ(Block(from_tiff, "xmp "), "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>");
  // And from TIFF back into a file.
  ASSERT_EQ(Pyra("encode out.tif g.pyra").status, 0);
  Run_Result again = Pyra("info --json g.pyra");
  EXPECT_NE(again.out.find("{\"type\": \"icc \", \"bytes\": 300}"),
            std::string::npos)
      << again.out;
  EXPECT_NE(again.out.find("{\"type\": \"xmp \", \"bytes\": 37}"),
            std::string::npos)
      << again.out;
}

}  // namespace
