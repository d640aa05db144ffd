// The pyra file through the C API: any size codes, tiles are streams, every
// prefix decodes, regions and reductions read alone, bytes never depend on
// threads, and forged heads are refused before anything is allocated.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "api/api_support.h"
#include "container/file_support.h"
#include "pyra/pyra.h"

namespace {

using pyra_test::Camera;
using pyra_test::Coded;
using pyra_test::Crop;
using pyra_test::Decode;
using pyra_test::Decoded_Image;
using pyra_test::Encode_File;
using pyra_test::Read_Vector;

// Samples of `channels` x `bytes` that code to something worth decoding:
// a photograph tiled over the image, with a little noise.
std::vector<uint8_t> Picture(int lines, int pixels, int channels, int bytes,
                             unsigned seed = 1) {
  // Static, so the photograph is loaded on the first call and shared by later ones.
  static const std::vector<uint8_t> camera = Camera();
  // The standard fixes the output of mt19937, so equal arguments give the same picture on any
  // platform, which byte comparisons between codings rely on.
  std::mt19937 random(seed);
  const size_t count = static_cast<size_t>(lines) * pixels * channels;
  std::vector<uint8_t> out(count * bytes);
  for (size_t i = 0; i < count; ++i) {
    const size_t pixel = i / channels;
    const int line = static_cast<int>(pixel / pixels) % 512;
    const int column = static_cast<int>(pixel % pixels) % 512;
    // Channels differ by a constant: channel 2 is the photograph plus 40. In 1-byte pictures the
    // sum is clipped, so 230 becomes 270 and then 255.
    const int value =
        camera[line * 512 + column] + static_cast<int>(i % channels) * 20;
    if (bytes == 1) {
      out[i] = static_cast<uint8_t>(std::min(255, value));
    } else {
      // The value moves up four bits and noise of 0 to 15 fills the gap, so a grey sample reaches
      // at most 255 x 16 + 15 = 4095. The generator is drawn from here alone: the seed has no
      // effect on 1-byte pictures.
      const uint16_t wide = static_cast<uint16_t>(value * 16 + random() % 16);
      // Copied in the host's byte order, two bytes per sample; memcpy avoids any alignment demand
      // on the byte vector.
      std::memcpy(&out[2 * i], &wide, 2);
    }
  }
  return out;
}

// Defaults to one thread and any kind, so a test names just what it varies. The lossless tests
// pass rate 0.
pyra_encode_options File_Options(double rate, int tile = 0, int threads = 1,
                                 pyra_kind kind = PYRA_ANY) {
  pyra_encode_options options = pyra_test::At_Rate(rate);
  options.tile = tile;
  options.threads = threads;
  options.kind = kind;
  return options;
}

pyra_decode_options Whole() {
  pyra_decode_options options;
  // The init call has to come first: callers then change single fields and leave the others at the
  // library's defaults.
  pyra_decode_options_init(&options);
  return options;
}

// The rectangle is in pixels of the full-size image even when `reduce` is above 0; the decoded
// part is then smaller, as the region test below works out.
pyra_decode_options Region(int x, int y, int width, int height,
                           int reduce = 0) {
  pyra_decode_options options = Whole();
  options.region_x = x;
  options.region_y = y;
  options.region_width = width;
  options.region_height = height;
  options.reduce = reduce;
  return options;
}

struct Size_Case {
  const char* what;
  // `bytes` is the size of one sample, and `tile` goes to the encoder as the tile side.
  int lines, pixels, bytes, tile;
};

// Sizes far below and around a stream's smallest side, ragged tile edges
// (a last column of 1 pixel, a last row of 4 lines) and 16-bit samples.
const Size_Case kSizes[] = {
    {"1 x 1", 1, 1, 1, 0},
    {"a 100 x 100 icon", 100, 100, 1, 0},
    {"7 lines of 300", 7, 300, 1, 0},
    {"300 lines of 7", 300, 7, 1, 0},
    {"a column of 1 pixel left over", 130, 257, 1, 256},
    {"a row of 4 lines left over", 516, 600, 1, 256},
    {"16-bit, 3 x 2 tiles", 600, 700, 2, 256},
    {"16-bit, 5 x 3", 3, 5, 2, 0},
};

TEST(FileSizes, EverySizeRoundTripsLosslessly) {
  for (const Size_Case& c : kSizes) {
    const std::vector<uint8_t> samples = Picture(c.lines, c.pixels, 1, c.bytes);
    const std::vector<uint8_t> file = Encode_File(
        samples, c.lines, c.pixels, 1, c.bytes, File_Options(0, c.tile));
    ASSERT_TRUE(pyra_is_file(file.data(), file.size())) << c.what;
    const Decoded_Image back = Decode(file, file.size(), Whole());
    ASSERT_EQ(back.status, PYRA_OK) << c.what << ": " << back.message;
    EXPECT_EQ(back.image.lines, c.lines) << c.what;
    EXPECT_EQ(back.image.pixels, c.pixels) << c.what;
    EXPECT_EQ(back.image.complete, 1) << c.what;
    // A lossless decode of the whole file must use it to the last byte, so trailing bytes that
    // belong to nothing would show here.
    EXPECT_EQ(back.image.bytes_used, file.size()) << c.what;
    // EXPECT_TRUE around the comparison keeps a failure from printing both sample vectors.
    EXPECT_TRUE(back.samples == samples) << c.what;
  }
}

TEST(FileSizes, ColourAndPlainCodeAtARateForTheWholeFile) {
  struct Case {
    const char* what;
    int channels;
    pyra_kind kind;
  } cases[] = {{"colour", 3, PYRA_ANY}, {"plain bits", 1, PYRA_PLAIN}};
  for (const Case& c : cases) {
    const int lines = 300, pixels = 520;
    const std::vector<uint8_t> samples = Picture(lines, pixels, c.channels, 1);
    const std::vector<uint8_t> file =
        Encode_File(samples, lines, pixels, c.channels, 1,
                    File_Options(1.0, 256, 1, c.kind));
    // The rate counts bits per pixel, not per sample, so colour gets the same budget as grey: 300
    // x 520 / 8 = 19500 bytes. The next check wants more than nine tenths of that, 17550.
    EXPECT_LE(file.size(), static_cast<size_t>(lines) * pixels / 8) << c.what;
    EXPECT_GT(file.size(), static_cast<size_t>(lines) * pixels / 8 * 9 / 10)
        << c.what;
    const Decoded_Image back = Decode(file, file.size(), Whole());
    ASSERT_EQ(back.status, PYRA_OK) << c.what << ": " << back.message;
    double psnr = 0;
    ASSERT_EQ(pyra_psnr(samples.data(), back.samples.data(), lines, pixels,
                        c.channels, 1, &psnr, nullptr),
              PYRA_OK);
    // A file of the right size could still hold a bad picture; the bound on quality rules that
    // out.
    EXPECT_GT(psnr, 25) << c.what;
  }
}

// The head shrinks with the layers a rate leaves out; the bytes it frees
// go to the tiles, so a file at a rate fills its budget.
TEST(FileSizes, AFileAtARateFillsItsBudget) {
  const int lines = 1024, pixels = 1024;
  const std::vector<uint8_t> samples = Picture(lines, pixels, 1, 1);
  for (double rate : {0.1, 0.25, 1.0}) {
    const std::vector<uint8_t> file =
        Encode_File(samples, lines, pixels, 1, 1, File_Options(rate, 256));
    // At rate 0.1 the budget is floor(13107.2) = 13107 bytes, and the lower bound of 0.998 leaves
    // room for 26 unused bytes.
    const double budget = std::floor(rate * lines * pixels / 8);
    EXPECT_LE(file.size(), budget) << rate;
    EXPECT_GT(file.size(), 0.998 * budget) << rate;
  }
}

// Takes the file apart by hand, using just the head's length table, and decodes each tile as a
// stream of its own. A change in the layout of the head or the order of segments has to be matched
// here.
TEST(FileTiles, EachTilesSegmentsJoinedAreAStreamTheDecoderReads) {
  const int lines = 400, pixels = 300;
  const std::vector<uint8_t> samples = Picture(lines, pixels, 1, 1);
  for (double rate : {0.0, 0.7}) {
    const std::vector<uint8_t> file =
        Encode_File(samples, lines, pixels, 1, 1, File_Options(rate, 256));
    pyra_file_info info;
    ASSERT_EQ(pyra_file_info_read(file.data(), file.size(), &info, nullptr),
              PYRA_OK);
    // The code below fixes the number of tiles at 4, two across and two down, so another count
    // must end the test.
    ASSERT_EQ(info.tiles_across * info.tiles_down, 4);
    // Exactly as the streams decode: the tile edges left as they are.
    pyra_decode_options exact = Whole();
    exact.smooth_edges = 0;
    const Decoded_Image whole = Decode(file, file.size(), exact);
    // Segment lengths follow the 48-byte fixed header, layer after layer.
    std::vector<uint32_t> table(info.layers * 4);
    std::memcpy(table.data(), file.data() + 48, table.size() * 4);
    std::vector<std::vector<uint8_t>> streams(4);
    // Segments start right after the head and follow each other in table order, so a running
    // offset finds them all.
    size_t at = info.header_bytes;
    for (int k = 0; k < info.layers; ++k)
      for (int t = 0; t < 4; ++t) {
        streams[t].insert(streams[t].end(), file.begin() + at,
                          file.begin() + at + table[k * 4 + t]);
        at += table[k * 4 + t];
      }
    // The lengths have to add up to the end of the file, with no gap and nothing left over.
    EXPECT_EQ(at, file.size());
    for (int t = 0; t < 4; ++t) {
      // Tiles count along the rows. Tile 3 starts at 256,256 and covers min(256, 300 - 256) = 44
      // by min(256, 400 - 256) = 144 pixels of the image.
      const int x = t % 2 * 256, y = t / 2 * 256;
      const int width = std::min(256, pixels - x),
                height = std::min(256, lines - y);
      // The segments of one tile, joined in layer order, go through the same decode call as a
      // whole file.
      const Decoded_Image tile = Decode(streams[t], streams[t].size(), Whole());
      ASSERT_EQ(tile.status, PYRA_OK) << tile.message;
      // The tile was padded to 256 x 256 or 121 on a short side.
      EXPECT_EQ(Crop(tile.samples, tile.image.pixels, 1, 0, 0, width, height),
                Crop(whole.samples, pixels, 1, x, y, width, height))
          << "rate " << rate << ", tile " << t;
    }
  }
}

TEST(FileThreads, BytesAndSamplesDoNotDependOnThreads) {
  const int lines = 700, pixels = 600;
  const std::vector<uint8_t> samples = Picture(lines, pixels, 1, 1);
  // The reference is coded with one thread, and the decodes below all start from it, so a fault in
  // threaded coding cannot hide one in threaded decoding.
  const std::vector<uint8_t> one =
      Encode_File(samples, lines, pixels, 1, 1, File_Options(0.5, 256, 1));
  const Decoded_Image reference = Decode(one, one.size(), Whole());
  // The image has 3 x 3 tiles, so 2 and 8 threads cannot share them out evenly.
  for (int threads : {2, 3, 8}) {
    EXPECT_TRUE(Encode_File(samples, lines, pixels, 1, 1,
                            File_Options(0.5, 256, threads)) == one)
        << threads;
    pyra_decode_options options = Whole();
    options.threads = threads;
    EXPECT_TRUE(Decode(one, one.size(), options).samples == reference.samples)
        << threads;
  }
}

// For greyscale pictures of one byte per sample; both vectors must hold lines x pixels samples,
// since their sizes are not compared.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
            int lines, int pixels) {
  double psnr = 0;
  EXPECT_EQ(pyra_psnr(a.data(), b.data(), lines, pixels, 1, 1, &psnr, nullptr),
            PYRA_OK);
  return psnr;
}

TEST(FilePrefixes, EveryPrefixPastTheHeadDecodesTheWholeImage) {
  const int lines = 520, pixels = 530;
  const std::vector<uint8_t> samples = Picture(lines, pixels, 1, 1);
  const std::vector<uint8_t> file =
      Encode_File(samples, lines, pixels, 1, 1, File_Options(0, 256));
  pyra_file_info info;
  ASSERT_EQ(pyra_file_info_read(file.data(), file.size(), &info, nullptr),
            PYRA_OK);
  EXPECT_EQ(info.file_bytes, file.size());
  // Carries the quality of the shorter prefix, so each step must be strictly better than the one
  // before.
  double last = 0;
  for (double share : {0.02, 0.06, 0.125, 0.25, 0.5, 0.75, 0.999}) {
    // The share is taken of the bytes after the head, so even the smallest cut contains the
    // complete head.
    const size_t cut =
        info.header_bytes +
        static_cast<size_t>(share * (file.size() - info.header_bytes));
    const Decoded_Image prefix = Decode(file, cut, Whole());
    ASSERT_EQ(prefix.status, PYRA_OK) << share << ": " << prefix.message;
    EXPECT_EQ(prefix.image.complete, 0) << share;
    // A prefix may end inside a segment, so the decoder can use less than it was given, but not
    // more.
    EXPECT_LE(prefix.image.bytes_used, cut) << share;
    const double psnr = Psnr(samples, prefix.samples, lines, pixels);
    EXPECT_GT(psnr, last) << share;  // quality grows along the file
    last = psnr;
  }
  // The head alone decodes to mid-grey; less than the head is refused.
  const Decoded_Image head = Decode(file, info.header_bytes, Whole());
  ASSERT_EQ(head.status, PYRA_OK);
  // 128 is the middle of the 8-bit range: with no tile data at all, each sample comes out at that
  // value.
  EXPECT_TRUE(std::all_of(head.samples.begin(), head.samples.end(),
                          [](uint8_t s) { return s == 128; }));
  EXPECT_EQ(Decode(file, info.header_bytes - 1, Whole()).status,
            PYRA_ERROR_TRUNCATED);
}

TEST(FilePrefixes, ARateReadsThePrefixItAllows) {
  const int lines = 300, pixels = 400;
  const std::vector<uint8_t> samples = Picture(lines, pixels, 1, 1);
  const std::vector<uint8_t> file =
      Encode_File(samples, lines, pixels, 1, 1, File_Options(0, 256));
  pyra_decode_options at_rate = Whole();
  at_rate.rate = 1.0;
  const Decoded_Image by_rate = Decode(file, file.size(), at_rate);
  // Rate 1.0 on 300 x 400 pixels allows 15000 bytes. The cut counts from the start of the file, so
  // equal samples show that the head counts towards the rate.
  const Decoded_Image by_cut = Decode(file, lines * pixels / 8, Whole());
  ASSERT_EQ(by_rate.status, PYRA_OK);
  EXPECT_TRUE(by_rate.samples == by_cut.samples);
  // The rate stopped the decode, not the data.
  EXPECT_EQ(by_rate.image.complete, 1);
  EXPECT_EQ(by_cut.image.complete, 0);
  EXPECT_LE(by_rate.image.bytes_used, static_cast<size_t>(lines * pixels / 8));
}

TEST(FileRegions, ARegionIsTheCropOfTheWholeImageReducedOrNot) {
  const int lines = 600, pixels = 700;
  const std::vector<uint8_t> samples = Picture(lines, pixels, 1, 2);
  const std::vector<uint8_t> file =
      Encode_File(samples, lines, pixels, 1, 2, File_Options(0, 256));
  struct Case {
    int x, y, width, height, reduce;
  } cases[] = {{0, 0, 1, 1, 0},        {255, 255, 2, 2, 0},
               {300, 10, 400, 590, 0}, {699, 599, 1, 1, 0},
               {0, 0, 700, 600, 1},    {13, 270, 500, 300, 2},
               {600, 500, 100, 100, 3}};
  for (const Case& c : cases) {
    // The reference is the whole image at the same reduction, so a region must match it to the
    // sample, including where tiles meet.
    pyra_decode_options whole = Whole();
    whole.reduce = c.reduce;
    const Decoded_Image reference = Decode(file, file.size(), whole);
    ASSERT_EQ(reference.status, PYRA_OK) << reference.message;
    const Decoded_Image part = Decode(
        file, file.size(), Region(c.x, c.y, c.width, c.height, c.reduce));
    ASSERT_EQ(part.status, PYRA_OK) << part.message;
    // The start rounds down and the end rounds up, so a partly covered reduced pixel is included.
    // For 13,270,500,300 at reduce 2, x runs from 13 >> 2 = 3 to (513 + 3) >> 2 = 129 and y from
    // 67 to 143: 126 x 76 pixels.
    const int x0 = c.x >> c.reduce, y0 = c.y >> c.reduce;
    const int x1 = (c.x + c.width + (1 << c.reduce) - 1) >> c.reduce;
    const int y1 = (c.y + c.height + (1 << c.reduce) - 1) >> c.reduce;
    EXPECT_EQ(part.image.pixels, x1 - x0);
    EXPECT_EQ(part.image.lines, y1 - y0);
    EXPECT_TRUE(part.samples == Crop(reference.samples, reference.image.pixels,
                                     2, x0, y0, x1 - x0, y1 - y0))
        << c.x << "," << c.y << " reduce " << c.reduce;
    // At full size the lossless file must also give back the original, which a reference wrong in
    // the same way could not show.
    if (c.reduce == 0) {
      EXPECT_TRUE(part.samples ==
                  Crop(samples, pixels, 2, c.x, c.y, c.width, c.height));
    }
  }
  pyra_error error{};
  // Too wide by one pixel: 600 + 101 = 701 in an image of 700.
  pyra_decode_options outside = Region(600, 0, 101, 10);
  pyra_image image{};
  EXPECT_EQ(pyra_decode(file.data(), file.size(), &outside, &image, &error),
            PYRA_ERROR_ARGUMENT);
  EXPECT_STREQ(
      error.message,
      "region 600,0,101,10 is not inside the image of 700 x 600 pixels");
}

// A source that counts what it is asked for.
struct Counting_Source {
  // Not owned: the vector must outlive the source and any reader opened on it.
  const std::vector<uint8_t>* file;
  // Counts the bytes handed over, which at the end of the file can be fewer than the size
  // requested.
  uint64_t bytes_read = 0;
};

long long Read_Counting(void* user, uint64_t offset, uint8_t* buffer,
                        size_t size) {
  auto* source = static_cast<Counting_Source*>(user);
  // Reading at or past the end yields 0 bytes. Returning here also keeps the subtraction below
  // from wrapping round.
  if (offset >= source->file->size()) return 0;
  // A read across the end is shortened: at offset 90 of a 100-byte file, a request for 20 copies
  // and returns 10.
  const size_t count = std::min<size_t>(size, source->file->size() - offset);
  std::memcpy(buffer, source->file->data() + offset, count);
  source->bytes_read += count;
  return static_cast<long long>(count);
}

TEST(FileReader, ARegionReadsOnlyItsTilesAndBandsMakeTheImage) {
  const int lines = 1024, pixels = 1024;
  const std::vector<uint8_t> samples = Picture(lines, pixels, 1, 1);
  const std::vector<uint8_t> file =
      Encode_File(samples, lines, pixels, 1, 1, File_Options(0, 256));
  Counting_Source counting{&file};
  pyra_reader* reader = nullptr;
  ASSERT_EQ(
      pyra_reader_open(Read_Counting, &counting, file.size(), &reader, nullptr),
      PYRA_OK);
  pyra_image image{};
  // Pixels 300 to 499 both ways lie inside the single tile that covers 256 to 511.
  pyra_decode_options region = Region(300, 300, 200, 200);
  ASSERT_EQ(pyra_reader_decode(reader, &region, &image, nullptr), PYRA_OK);
  EXPECT_TRUE(
      std::vector<uint8_t>(static_cast<uint8_t*>(image.samples),
                           static_cast<uint8_t*>(image.samples) + image.size) ==
      Crop(samples, pixels, 1, 300, 300, 200, 200));
  // The samples belong to the caller once decoding succeeds, and the library's own function
  // releases them.
  pyra_free(image.samples);
  // One tile of sixteen, and the head.
  EXPECT_LT(counting.bytes_read, file.size() / 8);

  struct Bands {
    std::vector<uint8_t> image;
    int next_line = 0;
  } bands;
  // Captures nothing, so it converts to the plain function pointer a C interface takes; its state
  // travels through `user`. A band out of order is not stored, and the comparison below then
  // fails.
  auto take = [](void* user, int first, int lines_in_band, const void* s) {
    auto* b = static_cast<Bands*>(user);
    if (first != b->next_line) return 1;
    const uint8_t* bytes = static_cast<const uint8_t*>(s);
    b->image.insert(b->image.end(), bytes, bytes + lines_in_band * 1024);
    b->next_line += lines_in_band;
    return 0;
  };
  pyra_decode_options whole = Whole();
  // The same reader serves a second decode, after the region and with other options.
  ASSERT_EQ(pyra_reader_decode_bands(reader, &whole, take, &bands, nullptr),
            PYRA_OK);
  EXPECT_TRUE(bands.image == samples);
  pyra_reader_free(reader);
}

long long Read_Counting_File(void* user, uint64_t offset, uint8_t* buffer,
                             size_t size) {
  // The user pointer is the file itself here, so a source is made for each call and its count
  // dropped.
  Counting_Source source{static_cast<const std::vector<uint8_t>*>(user)};
  return Read_Counting(&source, offset, buffer, size);
}

// A store in memory that a test can watch.
struct Vector_Store {
  std::vector<uint8_t> bytes;
};

int Store_Append(void* user, const uint8_t* data, size_t size) {
  auto* store = static_cast<Vector_Store*>(user);
  store->bytes.insert(store->bytes.end(), data, data + size);
  return 0;
}

int Store_Read(void* user, uint64_t offset, uint8_t* buffer, size_t size) {
  auto* store = static_cast<Vector_Store*>(user);
  // All or nothing: a read past the end fails with -1 and copies nothing, where Read_Counting
  // would return a short count.
  if (offset + size > store->bytes.size()) return -1;
  std::memcpy(buffer, store->bytes.data() + offset, size);
  return 0;
}

int Append_To_Vector(void* user, const uint8_t* data, size_t size) {
  auto* out = static_cast<std::vector<uint8_t>*>(user);
  // Appends without clearing, so the caller must pass an empty vector to receive just one file.
  out->insert(out->end(), data, data + size);
  return 0;
}

TEST(FileWriter, BandsOfAnySizeAndAStoreWriteTheSameFile) {
  const int lines = 600, pixels = 300;
  const std::vector<uint8_t> samples = Picture(lines, pixels, 3, 1);
  const pyra_encode_options options = File_Options(1.5, 256, 2);
  const std::vector<uint8_t> whole =
      Encode_File(samples, lines, pixels, 3, 1, options);
  Vector_Store kept;
  // The store carries a pointer to `kept`, which must outlive the writer.
  const pyra_store store = {Store_Append, Store_Read, &kept};
  pyra_writer* writer = nullptr;
  ASSERT_EQ(pyra_writer_create(lines, pixels, 3, 1, &options, &store, &writer,
                               nullptr),
            PYRA_OK);
  int line = 0;
  for (int band : {1, 254, 7, 300, 38}) {
    ASSERT_EQ(
        pyra_writer_push(writer, &samples[line * pixels * 3], band, nullptr),
        PYRA_OK);
    line += band;
  }
  // Checks the test's own list: the bands must add up to the image before the writer is finished.
  ASSERT_EQ(line, lines);
  std::vector<uint8_t> written;
  ASSERT_EQ(pyra_writer_finish(writer, Append_To_Vector, &written, nullptr),
            PYRA_OK);
  pyra_writer_free(writer);
  EXPECT_TRUE(written == whole);
  // Shows that the writer really used the store; otherwise equal files would say nothing about it.
  EXPECT_GT(kept.bytes.size(), 0u);
}

TEST(FileWriter, MetadataComesBackAndLinesMustAllArrive) {
  const std::vector<uint8_t> samples = Picture(20, 30, 1, 1);
  pyra_writer* writer = nullptr;
  ASSERT_EQ(
      pyra_writer_create(20, 30, 1, 1, nullptr, nullptr, &writer, nullptr),
      PYRA_OK);
  const uint8_t icc[] = {1, 2, 3, 4, 5};
  // The zero byte inside is part of the block. sizeof passes all 16 bytes, the closing zero
  // included, where strlen would stop after 5.
  const char text[] = "Title\0A picture";
  ASSERT_EQ(pyra_writer_add_metadata(writer, "icc ", icc, sizeof icc, nullptr),
            PYRA_OK);
  ASSERT_EQ(pyra_writer_add_metadata(writer, "text",
                                     reinterpret_cast<const uint8_t*>(text),
                                     sizeof text, nullptr),
            PYRA_OK);
  pyra_error error{};
  // A type the writer does not accept. The refusal spoils this writer for good, so the next part
  // starts with a new one.
  EXPECT_EQ(pyra_writer_add_metadata(writer, "ICC!", icc, 1, &error),
            PYRA_ERROR_ARGUMENT);
  // The writer refuses to go on after a failure.
  EXPECT_EQ(pyra_writer_push(writer, samples.data(), 20, &error),
            PYRA_ERROR_ARGUMENT);
  pyra_writer_free(writer);

  ASSERT_EQ(
      pyra_writer_create(20, 30, 1, 1, nullptr, nullptr, &writer, nullptr),
      PYRA_OK);
  ASSERT_EQ(pyra_writer_add_metadata(writer, "icc ", icc, sizeof icc, nullptr),
            PYRA_OK);
  // One line short, to make finish refuse.
  ASSERT_EQ(pyra_writer_push(writer, samples.data(), 19, nullptr), PYRA_OK);
  std::vector<uint8_t> file;
  EXPECT_EQ(pyra_writer_finish(writer, Append_To_Vector, &file, &error),
            PYRA_ERROR_ARGUMENT);
  EXPECT_STREQ(error.message,
               "the writer was given 19 of the image's 20 lines");
  pyra_writer_free(writer);

  ASSERT_EQ(
      pyra_writer_create(20, 30, 1, 1, nullptr, nullptr, &writer, nullptr),
      PYRA_OK);
  ASSERT_EQ(pyra_writer_add_metadata(writer, "icc ", icc, sizeof icc, nullptr),
            PYRA_OK);
  ASSERT_EQ(pyra_writer_push(writer, samples.data(), 20, nullptr), PYRA_OK);
  // `file` is the vector the refused finish was given. Had that call written anything, those bytes
  // would now stand ahead of the new file and the reads below would fail.
  ASSERT_EQ(pyra_writer_finish(writer, Append_To_Vector, &file, nullptr),
            PYRA_OK);
  pyra_writer_free(writer);
  pyra_file_info info;
  ASSERT_EQ(pyra_file_info_read(file.data(), file.size(), &info, nullptr),
            PYRA_OK);
  ASSERT_EQ(info.metadata_blocks, 1);
  // Four characters and a closing zero, which the string comparison needs.
  char type[5];
  // Set by the call below and not freed, unlike the copy that the reader hands out further down.
  const uint8_t* bytes = nullptr;
  size_t length = 0;
  ASSERT_EQ(pyra_file_metadata(file.data(), file.size(), 0, type, &bytes,
                               &length, nullptr),
            PYRA_OK);
  EXPECT_STREQ(type, "icc ");
  EXPECT_TRUE(std::vector<uint8_t>(bytes, bytes + length) ==
              std::vector<uint8_t>(icc, icc + sizeof icc));
  // The metadata block must not shift or alter the samples behind it.
  EXPECT_TRUE(Decode(file, file.size(), Whole()).samples == samples);

  // A reader hands the block out from the head it has read.
  pyra_reader* reader = nullptr;
  ASSERT_EQ(pyra_reader_open(Read_Counting_File, &file, file.size(), &reader,
                             nullptr),
            PYRA_OK);
  uint8_t* copy = nullptr;
  ASSERT_EQ(pyra_reader_metadata(reader, 0, type, &copy, &length, nullptr),
            PYRA_OK);
  EXPECT_STREQ(type, "icc ");
  EXPECT_TRUE(std::vector<uint8_t>(copy, copy + length) ==
              std::vector<uint8_t>(icc, icc + sizeof icc));
  // The reader's copy belongs to the caller and is freed before the reader itself.
  pyra_free(copy);
  // Index 1 is one past the single block. `copy` already points to freed memory here, so nothing
  // may read or free it after this call.
  EXPECT_EQ(pyra_reader_metadata(reader, 1, type, &copy, &length, nullptr),
            PYRA_ERROR_ARGUMENT);
  pyra_reader_free(reader);
}

// Forged heads: each is refused with its status before any tile is read.
TEST(FileForgery, DamagedHeadsAreRefused) {
  const std::vector<uint8_t> samples = Picture(40, 50, 1, 1);
  const std::vector<uint8_t> file =
      Encode_File(samples, 40, 50, 1, 1, File_Options(0));
  // Changes one byte in a copy, so the cases do not affect each other and each head has a single
  // fault.
  auto with = [&](size_t at, uint8_t value) {
    std::vector<uint8_t> forged = file;
    forged[at] = value;
    return forged;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    // The two kinds of refusal differ in use: TRUNCATED means that a sound beginning lacks bytes,
    // STREAM that the bytes present are wrong. The table case flips one bit with ^ 1, so its byte
    // differs whatever value the encoder wrote.
    pyra_status status;
  } cases[] = {
      {"text-mode line ends", with(4, '\n'), PYRA_ERROR_STREAM},
      {"a later version", with(8, 2), PYRA_ERROR_STREAM},
      {"a required feature", with(10, 1), PYRA_ERROR_STREAM},
      {"a width beyond the limit", with(15, 0x40), PYRA_ERROR_STREAM},
      {"a damaged table", with(49, file[49] ^ 1), PYRA_ERROR_STREAM},
      {"a tile side off the step", with(24, 7), PYRA_ERROR_STREAM},
      {"billions of layers", with(31, 0x7F), PYRA_ERROR_STREAM},
      {"the head cut short",
       std::vector<uint8_t>(file.begin(), file.begin() + 50),
       PYRA_ERROR_TRUNCATED},
      {"the signature cut short (a download just begun)",
       std::vector<uint8_t>(file.begin(), file.begin() + 5),
       PYRA_ERROR_TRUNCATED},
  };
  // The three entry points, file info, decode and header, must give the same status for the same
  // bytes.
  for (const Case& c : cases) {
    pyra_file_info info;
    EXPECT_EQ(
        pyra_file_info_read(c.bytes.data(), c.bytes.size(), &info, nullptr),
        c.status)
        << c.what;
    EXPECT_EQ(Decode(c.bytes, c.bytes.size(), Whole()).status, c.status)
        << c.what;
    pyra_header header;
    EXPECT_EQ(pyra_read_header(c.bytes.data(), c.bytes.size(), PYRA_ANY,
                               &header, nullptr),
              c.status)
        << c.what;
  }
}

TEST(FileForgery, ThePixelLimitCountsEverySampleADecodeHolds) {
  const std::vector<uint8_t> samples = Picture(512, 512, 1, 1);
  const std::vector<uint8_t> file =
      Encode_File(samples, 512, 512, 1, 1, File_Options(0, 256));
  // 10 x 10 returned, a band of 10 x 10, its row's one decoded tile and
  // one tile being decoded.
  pyra_decode_options options = Region(0, 0, 10, 10);
  // 100 + 100 + 131072 = 131272 samples. Exactly that passes and one less is refused, so a change
  // in what a decode holds at once shows up here.
  options.max_pixels = 100 + 100 + 2 * 256 * 256;
  EXPECT_EQ(Decode(file, file.size(), options).status, PYRA_OK);
  options.max_pixels -= 1;
  EXPECT_EQ(Decode(file, file.size(), options).status, PYRA_ERROR_LIMIT);
}

}  // namespace

namespace {

// Line `line` of a large synthetic image: the photograph tiled with a
// drift, so that no two tiles are alike.
void Large_Line(int line, int pixels, uint8_t* out) {
  static const std::vector<uint8_t> camera = Camera();
  for (int j = 0; j < pixels; ++j)
    out[j] = static_cast<uint8_t>(camera[(line % 512) * 512 + j % 512] +
                                  (line / 512 + j / 512) * 7);
}

struct Large_Check {
  int pixels = 0;
  int next_line = 0;
  // Once false it stays false, so a single bad band is still known after the last one.
  bool equal = true;
  std::vector<uint8_t> expected;
};

// Returns 0 even after a mismatch, so the decode runs to its end; the test reads the verdict from
// `equal` and `next_line`.
int Check_Band(void* user, int first, int lines, const void* samples) {
  auto* check = static_cast<Large_Check*>(user);
  if (first != check->next_line) check->equal = false;
  const uint8_t* s = static_cast<const uint8_t*>(samples);
  check->expected.resize(check->pixels);
  for (int i = 0; i < lines; ++i) {
    // The expected line is computed again from its number, so the original picture need not be
    // kept in memory.
    Large_Line(first + i, check->pixels, check->expected.data());
    if (std::memcmp(check->expected.data(),
                    s + static_cast<size_t>(i) * check->pixels,
                    check->pixels) != 0)
      check->equal = false;
  }
  check->next_line = first + lines;
  return 0;
}

}  // namespace

// 30000 x 20000 pixels, far beyond a single stream's 8192, pushed and
// checked band by band so that the test itself holds one band.
TEST(LargeFile, DISABLED_ThirtyThousandByTwentyThousandRoundTripsExactly) {
  // The DISABLED_ prefix makes googletest skip this test unless disabled tests are asked for.
  const int lines = 20000, pixels = 30000;
  pyra_encode_options options = File_Options(0, 0, 2);
  pyra_writer* writer = nullptr;
  ASSERT_EQ(pyra_writer_create(lines, pixels, 1, 1, &options, nullptr, &writer,
                               nullptr),
            PYRA_OK);
  // 100 lines of 30000 bytes, 3000000 in all, reused for each of the 200 pushes.
  std::vector<uint8_t> band(static_cast<size_t>(pixels) * 100);
  for (int line = 0; line < lines; line += 100) {
    for (int i = 0; i < 100; ++i)
      Large_Line(line + i, pixels, &band[i * pixels]);
    ASSERT_EQ(pyra_writer_push(writer, band.data(), 100, nullptr), PYRA_OK);
  }
  std::vector<uint8_t> file;
  ASSERT_EQ(pyra_writer_finish(writer, Append_To_Vector, &file, nullptr),
            PYRA_OK);
  pyra_writer_free(writer);

  pyra_reader* reader = nullptr;
  ASSERT_EQ(pyra_reader_open(Read_Vector, &file, file.size(), &reader, nullptr),
            PYRA_OK);
  Large_Check check;
  check.pixels = pixels;
  pyra_decode_options decode = Whole();
  decode.threads = 2;
  ASSERT_EQ(
      pyra_reader_decode_bands(reader, &decode, Check_Band, &check, nullptr),
      PYRA_OK);
  pyra_reader_free(reader);
  EXPECT_TRUE(check.equal);
  // Needed beside `equal`, which would stay true if the decode delivered no bands or stopped
  // early.
  EXPECT_EQ(check.next_line, lines);
}
