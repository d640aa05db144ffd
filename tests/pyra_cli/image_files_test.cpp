// The pyra command's image files: each format and depth written and read
// back exactly, hand-made files that pin the byte order and header syntax
// each reader must follow, and the files every reader must refuse.
#include <gtest/gtest.h>
#include <spng.h>
#include <tiffio.h>

#include <cstring>
#include <string>
#include <vector>

#include "image_files.h"
#include "test_support.h"

namespace pyra_files {
namespace {

using Bytes = std::vector<uint8_t>;

// A literal passed here first becomes a std::string and ends at its first zero byte. Data that
// contains zeros must come as a std::string built with an explicit length.
Bytes To_Bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Odd sides and samples that differ in both bytes and between channels, so
// that a swapped byte order, channel order or row stride shows.
Image Pattern(int lines, int pixels, int channels, int bits) {
  // The samples depend on the index alone, so two calls with the same arguments give equal images
  // and nothing has to be stored for the comparison.
  Image image = Blank_Image(lines, pixels, channels, bits);
  unsigned max = bits == 16 ? 65535 : 255;
  // Multiplying by a large odd constant and dropping the low 7 bits scatters neighbouring samples,
  // and the mask brings them into range. Sample 0 is 0; sample 1 is 20737779 before the mask,
  // which leaves 243 at 8 bits and 28403 (0x6ef3) at 16.
  for (size_t i = 0; i < image.Sample_Count(); ++i)
    image.Set_Sample(i, static_cast<unsigned>((i * 2654435761u) >> 7) & max);
  return image;
}

// The shape is compared field by field, so a failure names the field that differs. The samples are
// compared as a whole inside EXPECT_TRUE, which avoids printing both arrays.
void Expect_Same(const Image& expected, const Image& actual) {
  EXPECT_EQ(actual.lines, expected.lines);
  EXPECT_EQ(actual.pixels, expected.pixels);
  EXPECT_EQ(actual.channels, expected.channels);
  EXPECT_EQ(actual.bits, expected.bits);
  EXPECT_EQ(actual.max_value, expected.max_value);
  EXPECT_TRUE(actual.samples == expected.samples);
}

// One combination to write and read back. Channels count alpha as well, so 2 is grey with alpha
// and 4 is RGB with alpha.
struct Round_Trip_Case {
  Format format;
  int channels;
  int bits;
};

class Round_Trip : public ::testing::TestWithParam<Round_Trip_Case> {};

TEST_P(Round_Trip, ReadsBackWhatWasWritten) {
  const Round_Trip_Case& c = GetParam();
  Image written = Pattern(23, 37, c.channels, c.bits);
  Bytes file;
  ASSERT_TRUE(Write_Image(written, c.format, file));
  Image read;
  // The last field is bytes per pixel, not per sample: 3 for 8-bit RGB, otherwise 1 or 2 for grey
  // of 8 or 16 bits.
  Raw_Layout raw{23, 37, c.channels == 3 ? 3 : c.bits / 8};
  // A raw file has no header, so its layout must be passed in. The other formats get a null
  // pointer and have to find the size and depth in the file itself.
  Result result = Read_Image(file.data(), file.size(), read,
                             c.format == Format::raw ? &raw : nullptr);
  ASSERT_TRUE(result) << result.message;
  Expect_Same(written, read);
  // Raw data carries no signature, so there is nothing by which its contents could be recognised.
  if (c.format != Format::raw) {
    EXPECT_EQ(Format_Of_Contents(file.data(), file.size()), c.format);
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryFormatAndDepth, Round_Trip,
    ::testing::Values(Round_Trip_Case{Format::png, 1, 8},
                      Round_Trip_Case{Format::png, 1, 16},
                      Round_Trip_Case{Format::png, 3, 8},
                      Round_Trip_Case{Format::png, 3, 16},
                      Round_Trip_Case{Format::png, 4, 8},
                      Round_Trip_Case{Format::png, 2, 16},
                      Round_Trip_Case{Format::pnm, 1, 8},
                      Round_Trip_Case{Format::pnm, 1, 16},
                      Round_Trip_Case{Format::pnm, 3, 8},
                      Round_Trip_Case{Format::pnm, 3, 16},
                      Round_Trip_Case{Format::tiff, 1, 8},
                      Round_Trip_Case{Format::tiff, 1, 16},
                      Round_Trip_Case{Format::tiff, 3, 8},
                      Round_Trip_Case{Format::tiff, 3, 16},
                      Round_Trip_Case{Format::tiff, 4, 8},
                      Round_Trip_Case{Format::raw, 1, 8},
                      Round_Trip_Case{Format::raw, 1, 16},
                      Round_Trip_Case{Format::raw, 3, 8}),
    [](const ::testing::TestParamInfo<Round_Trip_Case>& info) {
      // GoogleTest accepts only letters, digits and underscores in a generated name and needs each
      // to be unique. Format, channels and bits together tell every case apart, ending for example
      // in _3x16.
      return std::string(Format_Name(info.param.format)) + "_" +
             std::to_string(info.param.channels) + "x" +
             std::to_string(info.param.bits);
    });

// --- PNM: syntax and byte order from hand-written files -----------------

TEST(Pnm, ReadsCommentsAnywhereInTheHeaderAndAsciiSamples) {
  Image image;
  std::string grey = "P2\n# made by hand\n3 # width\n2\n# maxval next\n9\n"
                     "0 1 2\n7 8 9\n";
  // The temporary vector lives until the end of the full expression, so its pointer stays valid
  // during the call. Keeping that pointer for a later statement would leave it dangling.
  ASSERT_TRUE(Read_Pnm(To_Bytes(grey).data(), grey.size(), image));
  EXPECT_EQ(image.pixels, 3);
  EXPECT_EQ(image.lines, 2);
  // The maxval is kept as read and the samples are not stretched to 255: 9 stays 9, held in 8
  // bits.
  EXPECT_EQ(image.max_value, 9);
  EXPECT_EQ(image.bits, 8);
  EXPECT_EQ(image.samples, (Bytes{0, 1, 2, 7, 8, 9}));

  // Header and samples are parted by nothing but spaces here, so the reader may not rely on line
  // ends. A maxval of 1000 does not fit in one byte, which makes the image 16 bits deep.
  std::string colour = "P3 1 2 1000  1000 0 1  2 3 999";
  ASSERT_TRUE(Read_Pnm(To_Bytes(colour).data(), colour.size(), image));
  EXPECT_EQ(image.channels, 3);
  EXPECT_EQ(image.bits, 16);
  EXPECT_EQ(image.max_value, 1000);
  // Sample() returns whole values, so the check does not depend on how the two bytes of a sample
  // lie in memory.
  std::vector<unsigned> samples;
  for (size_t i = 0; i < 6; ++i) samples.push_back(image.Sample(i));
  EXPECT_EQ(samples, (std::vector<unsigned>{1000, 0, 1, 2, 3, 999}));
}

TEST(Pnm, SixteenBitSamplesAreBigEndianInTheFile) {
  std::string file = std::string("P5 2 1 65535\n") + "\x12\x34\xfe\x01";
  Image image;
  ASSERT_TRUE(Read_Pnm(To_Bytes(file).data(), file.size(), image));
  EXPECT_EQ(image.Sample(0), 0x1234u);
  EXPECT_EQ(image.Sample(1), 0xfe01u);
  Bytes written;
  ASSERT_TRUE(Write_Pnm(image, written));
  // The input header had spaces between its fields; the writer puts the type, the size and the
  // maxval on lines of their own. The sample bytes must come out in the order they came in.
  EXPECT_EQ(written, To_Bytes("P5\n2 1\n65535\n\x12\x34\xfe\x01"));
}

TEST(Pnm, OddMaxvalIsKeptByPnmAndScaledForPngAndTiff) {
  // 10-bit samples: PNM keeps them as they are; PNG and TIFF hold full
  // range, so 1023 becomes 65535 and the scaling is undone exactly.
  std::string file = std::string("P5 3 1 1023\n") + std::string("\x00\x00\x02\x00\x03\xff", 6);
  Image image;
  ASSERT_TRUE(Read_Pnm(To_Bytes(file).data(), file.size(), image));
  Bytes pnm;
  ASSERT_TRUE(Write_Pnm(image, pnm));
  // The header "P5 3 1 1023\n" is 12 characters long, so substr(12) is the sample data. The sum is
  // a std::string, so the zero bytes in it survive To_Bytes.
  EXPECT_EQ(pnm, To_Bytes("P5\n3 1\n1023\n" + file.substr(12)));

  Bytes png;
  ASSERT_TRUE(Write_Png(image, png));
  Image widened;
  ASSERT_TRUE(Read_Png(png.data(), png.size(), widened));
  EXPECT_EQ(widened.max_value, 65535);
  EXPECT_EQ(widened.Sample(0), 0u);
  // Scaling rounds to the nearest value by adding half the divisor: (512 x 65535 + 511) / 1023 =
  // 32800.
  EXPECT_EQ(widened.Sample(1), (512u * 65535 + 511) / 1023);
  EXPECT_EQ(widened.Sample(2), 65535u);
  // The way back rounds likewise: (32800 x 1023 + 32767) / 65535 = 512. Each original value must
  // return exactly.
  for (size_t i = 0; i < 3; ++i)
    EXPECT_EQ((widened.Sample(i) * 1023 + 32767) / 65535, image.Sample(i));
}

TEST(Pnm, StandardInputIsRead) {
  std::string file = std::string("P6 1 1 255\n") + "abc";
  // The reading happens in a child process that receives `file` as its standard input, and the
  // child's printed line is the only thing that comes back to be checked.
  pyra_cli_test::Outcome outcome = pyra_cli_test::Run_Child(
      [] {
        Image image;
        Result result = Read_Image_File("-", image);
        // If reading fails, its message takes the place of "ok" and shows up in the comparison.
        // The precision in %.3s is needed because the samples have no terminating zero.
        std::printf("%s %d %d %d %.3s", result ? "ok" : result.message.c_str(),
                    image.lines, image.pixels, image.channels,
                    reinterpret_cast<const char*>(image.samples.data()));
      },
      file);
  EXPECT_EQ(outcome.out, "ok 1 1 3 abc");
}

// --- PNG: palette, low depth, alpha and byte order ----------------------

// A PNG written by libspng itself from the file's own layout, for the
// kinds the writer under test never makes.
Bytes Make_Png(const spng_ihdr& header, const Bytes& rows,
               const spng_plte* palette = nullptr,
               const spng_trns* transparency = nullptr) {
  // The result is empty if libspng fails. Most callers assert that it is not before they read it.
  spng_ctx* png = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(png, SPNG_ENCODE_TO_BUFFER, 1);
  // libspng's setters take pointers to non-const data, hence the copy here and the casts below.
  // The header, palette and transparency must all be set before encoding starts.
  spng_ihdr copy = header;
  spng_set_ihdr(png, &copy);
  if (palette) spng_set_plte(png, const_cast<spng_plte*>(palette));
  if (transparency) spng_set_trns(png, const_cast<spng_trns*>(transparency));
  Bytes file;
  // SPNG_FMT_PNG means that `rows` is already in the file's own layout, such as palette indexes or
  // packed bits. Finalizing writes the closing chunk, without which the buffer would be no
  // complete file.
  int code = spng_encode_image(png, rows.data(), rows.size(), SPNG_FMT_PNG,
                               SPNG_ENCODE_FINALIZE);
  size_t length = 0;
  // The buffer is fetched only after a successful encode. This call can set `code` as well, so the
  // one check below covers both steps.
  void* buffer = code ? nullptr : spng_get_png_buffer(png, &length, &code);
  if (code) ADD_FAILURE() << "libspng: " << spng_strerror(code);
  if (buffer) file.assign(static_cast<uint8_t*>(buffer),
                          static_cast<uint8_t*>(buffer) + length);
  // spng_get_png_buffer hands ownership to the caller, so the buffer is freed here and not by
  // spng_ctx_free. After a failure the pointer is null, which free accepts.
  free(buffer);
  spng_ctx_free(png);
  return file;
}

TEST(Png, PaletteIsExpandedToRgbAndTransparencyToAlpha) {
  spng_ihdr header = {};
  header.width = 3;
  header.height = 1;
  header.bit_depth = 8;
  header.color_type = SPNG_COLOR_TYPE_INDEXED;
  spng_plte palette = {};
  palette.n_entries = 2;
  palette.entries[0] = {10, 20, 30, 0};
  palette.entries[1] = {200, 100, 50, 0};
  // The three bytes are palette indexes: the first colour once, then the second twice.
  Bytes file = Make_Png(header, Bytes{0, 1, 1}, &palette);
  ASSERT_FALSE(file.empty());
  Image image;
  ASSERT_TRUE(Read_Png(file.data(), file.size(), image));
  EXPECT_EQ(image.channels, 3);
  EXPECT_EQ(image.samples, (Bytes{10, 20, 30, 200, 100, 50, 200, 100, 50}));

  spng_trns transparency = {};
  // Only the first of the two palette entries gets an alpha value. Entries past the end of the
  // list are opaque, so the second colour must read back with 255.
  transparency.n_type3_entries = 1;
  transparency.type3_alpha[0] = 0;
  file = Make_Png(header, Bytes{0, 1, 1}, &palette, &transparency);
  ASSERT_TRUE(Read_Png(file.data(), file.size(), image));
  EXPECT_TRUE(image.Has_Alpha());
  EXPECT_EQ(image.samples,
            (Bytes{10, 20, 30, 0, 200, 100, 50, 255, 200, 100, 50, 255}));
  // The alpha values go and the colours stay as stored, even for the first pixel, which was fully
  // transparent.
  Drop_Alpha(image);
  EXPECT_EQ(image.samples, (Bytes{10, 20, 30, 200, 100, 50, 200, 100, 50}));
}

TEST(Png, LowDepthGreyIsScaledToEightBits) {
  spng_ihdr header = {};
  header.width = 4;
  header.height = 1;
  header.bit_depth = 2;
  header.color_type = SPNG_COLOR_TYPE_GRAYSCALE;
  // One row: 0 1 2 3 packed two bits each.
  Bytes file = Make_Png(header, Bytes{0x1b});
  ASSERT_FALSE(file.empty());
  Image image;
  ASSERT_TRUE(Read_Png(file.data(), file.size(), image));
  // Two bits give the values 0 to 3, and 255 / 3 = 85 for each step spreads them over the whole
  // range.
  EXPECT_EQ(image.samples, (Bytes{0, 85, 170, 255}));
}

TEST(Png, SixteenBitSamplesAreBigEndianInTheFile) {
  Image image = Blank_Image(1, 2, 1, 16);
  image.Set_Sample(0, 0x1234);
  image.Set_Sample(1, 0xfe01);
  Bytes file;
  ASSERT_TRUE(Write_Png(image, file));
  // SPNG_FMT_RAW gives the file's own big-endian bytes.
  spng_ctx* png = spng_ctx_new(0);
  // The file is decoded with libspng directly and not with Read_Png: a writer and a reader that
  // both swapped the bytes would agree with each other and hide the mistake.
  spng_set_png_buffer(png, file.data(), file.size());
  uint8_t raw[4] = {};
  EXPECT_EQ(spng_decode_image(png, raw, 4, SPNG_FMT_RAW, 0), 0);
  spng_ctx_free(png);
  EXPECT_EQ(Bytes(raw, raw + 4), (Bytes{0x12, 0x34, 0xfe, 0x01}));
}

// --- TIFF: byte order, tiles, white-is-zero -----------------------------

// An uncompressed big-endian TIFF of 16-bit grey written byte by byte.
Bytes Hand_Made_Tiff(uint16_t photometric, const Bytes& samples_be,
                     uint32_t width, uint32_t height) {
  // "MM" declares big-endian numbers, 42 is TIFF's fixed mark, and the last four bytes put the
  // first directory at offset 8, right after this header.
  Bytes file = {'M', 'M', 0, 42, 0, 0, 0, 8};
  // Numbers are appended high byte first, whatever the byte order of the machine; put32 is two
  // calls of put16.
  auto put16 = [&](uint16_t v) { file.push_back(v >> 8); file.push_back(v & 255); };
  auto put32 = [&](uint32_t v) { put16(v >> 16); put16(v & 0xffff); };
  // One directory entry of 12 bytes: tag, type, a count of 1 and a four-byte value field. A 16-bit
  // value (type 3) sits at the front of that field and two zero bytes fill it up.
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
    put16(tag);
    put16(type);
    put32(1);
    if (type == 3) { put16(static_cast<uint16_t>(value)); put16(0); }
    else put32(value);
  };
  // Must equal the number of entry() calls below, because the data offset is worked out from it: 8
  // + 2 + 8 x 12 + 4 = 110. TIFF also wants the entries in ascending order of tag.
  const uint16_t entries = 8;
  uint32_t data_offset = 8 + 2 + entries * 12 + 4;
  put16(entries);
  entry(256, 4, width);
  entry(257, 4, height);
  entry(258, 3, 16);
  entry(259, 3, 1);
  entry(262, 3, photometric);
  entry(273, 4, data_offset);
  entry(278, 4, height);
  entry(279, 4, static_cast<uint32_t>(samples_be.size()));
  // An offset of zero says that no further directory follows. These four bytes are the last term
  // of the data offset, so the samples start right behind them.
  put32(0);
  file.insert(file.end(), samples_be.begin(), samples_be.end());
  return file;
}

TEST(Tiff, ReadsBigEndianSixteenBitAndWhiteIsZero) {
  Bytes samples = {0x12, 0x34, 0xfe, 0x01};
  Bytes file = Hand_Made_Tiff(PHOTOMETRIC_MINISBLACK, samples, 2, 1);
  Image image;
  Result result = Read_Tiff(file.data(), file.size(), image);
  ASSERT_TRUE(result) << result.message;
  EXPECT_EQ(image.Sample(0), 0x1234u);
  EXPECT_EQ(image.Sample(1), 0xfe01u);

  file = Hand_Made_Tiff(PHOTOMETRIC_MINISWHITE, samples, 2, 1);
  ASSERT_TRUE(Read_Tiff(file.data(), file.size(), image));
  // With white as zero the reader has to invert each sample: 0x1234 becomes 0xedcb and 0xfe01
  // becomes 0x01fe.
  EXPECT_EQ(image.Sample(0), 0xffffu - 0x1234u);
  EXPECT_EQ(image.Sample(1), 0xffffu - 0xfe01u);
}

// A tiled TIFF written with libtiff, tiles overhanging the right and
// bottom edges, in a temporary file.
Bytes Tiled_Tiff(const Image& image, const std::string& path) {
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, image.pixels);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, image.lines);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, image.bits);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, image.channels);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
               image.channels == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 16);
  TIFFSetField(tiff, TIFFTAG_TILELENGTH, 16);
  // The size of a whole pixel with its channels interleaved, so one memcpy moves a pixel whatever
  // its depth.
  size_t pixel_bytes = image.channels * image.Bytes_Per_Sample();
  std::vector<uint8_t> tile(16 * 16 * pixel_bytes);
  for (int top = 0; top < image.lines; top += 16)
    for (int left = 0; left < image.pixels; left += 16) {
      // The buffer is reused, so it is cleared first; otherwise the part of a tile beyond the
      // image edge would still hold pixels of the tile before.
      std::fill(tile.begin(), tile.end(), 0);
      for (int y = 0; y < 16 && top + y < image.lines; ++y)
        for (int x = 0; x < 16 && left + x < image.pixels; ++x)
          std::memcpy(&tile[(y * 16 + x) * pixel_bytes],
                      &image.samples[((top + y) * image.pixels + left + x) *
                                     pixel_bytes],
                      pixel_bytes);
      TIFFWriteTile(tiff, tile.data(), left, top, 0, 0);
    }
  // Closing writes the directory and flushes the file, so it has to come before the file is read
  // back.
  TIFFClose(tiff);
  std::string bytes = pyra_cli_test::Read_File(path);
  return Bytes(bytes.begin(), bytes.end());
}

TEST(Tiff, ReadsTilesOverhangingTheEdges) {
  std::string dir = pyra_cli_test::Scratch_Dir();
  for (auto [channels, bits] : {std::pair{3, 8}, std::pair{1, 16}}) {
    Image written = Pattern(41, 35, channels, bits);
    // Both rounds use the same path: opening with "w" empties the file, and the bytes are already
    // in memory by then.
    Bytes file = Tiled_Tiff(written, dir + "/tiled.tif");
    Image read;
    Result result = Read_Tiff(file.data(), file.size(), read);
    ASSERT_TRUE(result) << result.message;
    Expect_Same(written, read);
  }
  EXPECT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
}

// --- Refusals -----------------------------------------------------------

Bytes Written(Format format, const Image& image) {
  // The bytes are returned by value, so the cases below can cut or alter their own copy.
  Bytes file;
  Write_Image(image, format, file);
  return file;
}

// `message_part` is a fragment that the reader's message must contain, which ties each refusal to
// its reason and leaves the rest of the wording free.
struct Refusal_Case {
  const char* name;
  Bytes file;
  const char* message_part;
};

std::vector<Refusal_Case> Refusal_Cases() {
  Image small = Pattern(20, 30, 1, 8);
  Bytes png = Written(Format::png, small);
  Bytes corrupt_png = png;
  // A single flipped bit leaves the file's length and signature as they were.
  corrupt_png[png.size() / 2] ^= 0x40;  // inside IDAT: its checksum fails
  Bytes tiff = Written(Format::tiff, small);
  // The writer puts the directory after the data: keep the header and the
  // directory, lose the image data.
  Bytes truncated_tiff = Hand_Made_Tiff(PHOTOMETRIC_MINISBLACK,
                                        Bytes(2 * 40 * 40, 7), 40, 40);
  // The hand-made file has its directory in front of the samples, so the cut falls on image data
  // alone: 3100 of the promised 3200 bytes remain.
  truncated_tiff.resize(truncated_tiff.size() - 100);
  Image too_wide = Pattern(1, 8193, 1, 8);
  // Several headers promise far more than the file holds: 8192 x 8192 pixels of 6 bytes would take
  // 402653184 bytes. Others miss by the least amount, such as a side of 8193, or 15 samples where
  // 4 x 4 needs 16.
  return {
      {"PngBeyondTheSideLimit", Written(Format::png, too_wide), "PNG"},
      {"TiffBeyondTheSideLimit", Written(Format::tiff, too_wide), "8192"},
      {"CorruptPng", corrupt_png, "PNG"},
      {"TruncatedPng", Bytes(png.begin(), png.begin() + png.size() / 2), "PNG"},
      {"TruncatedTiff", truncated_tiff, "TIFF"},
      {"TiffCutInItsHeader", Bytes(tiff.begin(), tiff.begin() + 6), "TIFF"},
      {"PnmBeyondTheSideLimit", To_Bytes("P5 8193 1 255\n"), "8192"},
      {"PnmForgedHugeSide",
       To_Bytes("P6 99999999999999999999999 99999999 65535\n"), "width"},
      {"PnmLargeButNoData", To_Bytes("P6 8192 8192 65535\n"), "ends early"},
      {"AsciiPnmLargeButNoData", To_Bytes("P3 8192 8192 255\n1 2 3"),
       "ends early"},
      {"PnmDataEndsEarly", To_Bytes("P5 4 4 255\nabcdefghijklmno"),
       "ends early"},
      {"PnmZeroWidth", To_Bytes("P5 0 4 255\n"), "size"},
      {"PnmMaxvalZero", To_Bytes("P5 1 1 0\n\0"), "maxval"},
      {"PnmMaxvalAbove16Bits", To_Bytes("P5 1 1 65536\n\0\0"), "maxval"},
      {"PnmSampleAboveMaxval", To_Bytes("P2 2 1 7\n3 8\n"), "above maxval"},
      {"PnmBinarySampleAboveMaxval", To_Bytes("P5 1 1 7\n\x08"),
       "above maxval"},
      {"PnmNegativeSize", To_Bytes("P2 -2 1 7\n3 4\n"), "width"},
      {"PamIsNotTaken", To_Bytes("P7\nWIDTH 1\n"), "not a PNG, JPEG, PNM"},
      {"Empty", Bytes(), "not a PNG, JPEG, PNM"},
  };
}

TEST(Refusals, EveryReaderRefusesBadFilesWithAReason) {
  for (const Refusal_Case& c : Refusal_Cases()) {
    SCOPED_TRACE(c.name);
    // The image starts with known contents and a copy is kept: a failed read must leave the
    // caller's image exactly as it was, not half filled.
    Image image = Pattern(1, 1, 1, 8);
    Image untouched = image;
    Result result = Read_Image(c.file.data(), c.file.size(), image);
    EXPECT_EQ(result.status, Status::bad_input);
    EXPECT_NE(result.message.find(c.message_part), std::string::npos)
        << result.message;
    Expect_Same(untouched, image);
  }
}

TEST(Refusals, WritersAndLayoutsThatCannotBe) {
  Bytes out;
  EXPECT_EQ(Format_Of_Name("photo.jpg"), Format::unknown);
  // The only dot is in the folder's name, so the extension has to be looked for in the last part
  // of the path.
  EXPECT_EQ(Format_Of_Name("dir.png/photo"), Format::unknown);
  EXPECT_EQ(Format_Of_Name("A.TIF"), Format::tiff);
  EXPECT_EQ(Write_Image(Pattern(2, 2, 1, 8), Format::unknown, out).status,
            Status::usage);
  // PNM here has no place for an alpha channel, and raw files take at most 3 bytes per pixel where
  // 16-bit RGB would need 6.
  EXPECT_EQ(Write_Pnm(Pattern(2, 2, 4, 8), out).status, Status::bad_input);
  EXPECT_EQ(Write_Raw(Pattern(2, 2, 3, 16), out).status, Status::bad_input);
  Image image;
  Bytes four(4);
  Raw_Layout wrong_size{2, 3, 1}, too_large{8193, 1, 1}, bad_bytes{2, 2, 4};
  // The layout itself is possible but needs 2 x 3 x 1 = 6 bytes and the file has 4, so the file is
  // at fault. The next two layouts could fit no file, which makes them usage errors instead.
  EXPECT_EQ(Read_Raw(four.data(), 4, wrong_size, image).status,
            Status::bad_input);
  EXPECT_EQ(Read_Raw(four.data(), 4, too_large, image).status, Status::usage);
  EXPECT_EQ(Read_Raw(four.data(), 4, bad_bytes, image).status, Status::usage);
}

// --- Conversions --------------------------------------------------------

TEST(Conversions, GreyInRgbIsFoundAndKept) {
  // Each pixel gets one value in all three channels: 7, 1007, 2007 and 3007.
  Image rgb = Blank_Image(2, 2, 3, 16);
  for (size_t p = 0; p < 4; ++p)
    for (int c = 0; c < 3; ++c) rgb.Set_Sample(3 * p + c, 1000 * p + 7);
  EXPECT_TRUE(Is_Grey_In_Rgb(rgb));
  Keep_First_Channel(rgb);
  EXPECT_EQ(rgb.channels, 1);
  // With a single channel left, index 3 is the fourth pixel. Before the conversion the same index
  // was the first channel of the second pixel, 1007, so samples that had not been packed together
  // would show.
  EXPECT_EQ(rgb.Sample(3), 3007u);
  // Pattern's first two samples are 0 and 243, so its first pixel already rules out grey.
  EXPECT_FALSE(Is_Grey_In_Rgb(Pattern(2, 2, 3, 8)));
}

}  // namespace
}  // namespace pyra_files
