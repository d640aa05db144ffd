// The colour tree coder in process: tree levels, descendant maxima, header,
// byte budget, reconstruction steps, encoder-decoder agreement, and the
// runs over images in memory. An encoder run codes into memory; a decoder
// run reads those bytes back.
#include "codec/colour_coder.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "codec/colour_codec.h"
#include "codec/run_driver.h"
#include "image/grey_image.h"
#include "support/process.h"
#include "support/recording_progress.h"

using namespace pyra;

namespace pyra::colour {
struct Decoder_Test_Access {
  static const Decoder_Run& Run(const Decoder& decoder) {
    return *decoder.run_;
  }
};
}  // namespace pyra::colour

namespace {

using pyra::colour::Coder;
using pyra::colour::Decoder_Run;
using pyra::colour::Encoder_Run;
using pyra::colour::MAX_PLANES;
using Bytes = std::vector<uint8_t>;

// The message of the pyra::Failure that `body` throws.
template <class Body>
std::string Failure_Message(Body body) {
  try {
    body();
  } catch (const pyra::Failure& failure) {
    return failure.what();
  }
  return "(no failure)";
}

// Coder levels and root band for the image's padded size, as the runs set
// them.
template <class Way>
void Set_Geometry(Coder<Way>& run) {
  run.pyramid_dim = run.image.pyr_dim;
  run.pyramid_levels =
      std::min(Max_Levels(run.pyramid_dim.x), Max_Levels(run.pyramid_dim.y));
}

class ColourCoder : public ::testing::Test {
 protected:
  Encoder_Run encoder;
  Decoder_Run decoder;
  Bytes bytes;  // the encoder's stream
  std::optional<pyra::Memory_Source> source;

  // Codes the pyramid in encoder.image (header first) with the given budget.
  void Encode(int budget) {
    Set_Geometry(encoder);
    encoder.threshold_bits = encoder.Calc_Max_Image();
    encoder.byte_budget = budget;
    pyra::Memory_Sink sink;
    pyra::Encode_Stream(encoder, sink);
    bytes = sink.take();
  }

  // Rebuilds decoder.image, the pyramid, from the bytes with the given
  // budget.
  void Decode(int budget) {
    source.emplace(bytes.data(), bytes.size());
    pyra::Read_Stream_Header(decoder, *source);
    decoder.image.reset(decoder.dimension, decoder.mean, decoder.transf_matrix);
    Set_Geometry(decoder);
    decoder.byte_budget = budget;
    decoder.Process_Image();
  }
};

// A 64 x 96 pyramid whose magnitudes shrink toward the finer levels, with
// a header that describes it.
std::vector<float> Synthetic_Pyramid(Encoder_Run& run, unsigned seed) {
  Image_3C& image = run.image;
  image.reset({64, 96});
  run.dimension = image.dim;
  for (int k = 0; k < 3; ++k) {
    run.mean[k] = 100 + k;
    for (int l = 0; l < 3; ++l)
      run.transf_matrix[k][l] = k == l ? 20000 : 10000;
  }
  std::mt19937 generator(seed);
  std::exponential_distribution<float> magnitude(1.0f);
  std::vector<float> original;
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 64; ++i)
      for (int j = 0; j < 96; ++j) {
        int coarse = std::min(i < 8    ? 3
                              : i < 16 ? 2
                              : i < 32 ? 1
                                       : 0,
                              j < 12   ? 3
                              : j < 24 ? 2
                              : j < 48 ? 1
                                       : 0);
        float v = magnitude(generator) * (4 << (3 * coarse)) / (k + 1);
        if (generator() & 1) v = -v;
        image.plane[k][i][j] = v;
        original.push_back(v);
      }
  return original;
}

}  // namespace

TEST(ColourTreeLevels, FromPaddedSizes) {
  const int cases[][2] = {{512, 7}, {208, 3}, {32, 3},   {40, 2},
                          {48, 3},  {64, 4},  {256, 6},  {480, 4},
                          {640, 6}, {768, 7}, {1024, 8}, {8192, 11}};
  for (const auto& c : cases) EXPECT_EQ(Max_Levels(c[0]), c[1]) << c[0];
}

TEST(ColourMaxImage, DescendantMaximaAndFirstThreshold) {
  Encoder_Run run;
  Image_3C& image = run.image;
  const auto& max_image = run.max_image;
  image.reset({512, 512});
  Set_Geometry(run);
  ASSERT_EQ(run.pyramid_levels, 7);
  EXPECT_EQ(run.Calc_Max_Image(), 0);  // nothing above 1: floor of 0
  for (const Maxima_Plane& maxima : max_image)
    EXPECT_EQ(maxima.dim, (Image_Coord{256, 256}));

  image.plane[2][300][400] = -1024;  // finest level, component 2
  image.plane[0][1][7] = 50;         // offspring of root member (0, 3)
  image.plane[1][0][0] = 0.7f;
  EXPECT_EQ(run.Calc_Max_Image(), 10);
  for (int i = 150, j = 200; i >= 4; i /= 2, j /= 2)
    EXPECT_EQ(max_image[2].row[i][j], Exponent_Class(1024)) << i << "," << j;
  EXPECT_EQ(max_image[0].row[150][200], 0);
  EXPECT_EQ(max_image[0].row[0][3], Exponent_Class(50));
  EXPECT_EQ(max_image[0].row[0][2], 0);  // member 0 of a root group

  image.plane[2][300][400] = 1023.99f;
  EXPECT_EQ(run.Calc_Max_Image(), 9);
  // A weak component does not lower the exponent of the strongest one.
  image.plane[0][100][100] = 5000;
  EXPECT_EQ(run.Calc_Max_Image(), 12);
}

TEST(ColourMaxImage, PaddedSizeWithUnevenLevels) {
  Encoder_Run run;
  run.image.reset({200, 200});
  Set_Geometry(run);
  EXPECT_EQ(run.pyramid_dim, (Image_Coord{208, 208}));
  EXPECT_EQ(run.pyramid_levels, 3);
  run.image.plane[1][207][207] = 3;
  EXPECT_EQ(run.Calc_Max_Image(), 1);
  EXPECT_EQ(run.max_image[1].row[103][103], Exponent_Class(3));
  EXPECT_EQ(run.max_image[1].row[25][25], Exponent_Class(3));  // root 26 x 26
}

TEST(ColourBudget, FromRate) {
  EXPECT_EQ(Rate_Mult({512, 512}), std::ldexp(1.0f, -15));
  EXPECT_EQ(Byte_Budget(1, Rate_Mult({512, 512})), 32767);
  EXPECT_EQ(Byte_Budget(1, Rate_Mult({512, 768})), 49150);
  EXPECT_EQ(Byte_Budget(0.25f, Rate_Mult({512, 512})), 8191);
  for (float rate : {0.0f, -1.0f, NAN, INFINITY})
    EXPECT_EQ(Byte_Budget(rate, Rate_Mult({512, 512})), -1) << rate;
  EXPECT_EQ(Byte_Budget(1e30f, Rate_Mult({512, 512})), INT_MAX);
}

TEST_F(ColourCoder, HeaderOf300x200Image) {
  encoder.dimension = {300, 200};
  encoder.threshold_bits = 13;
  const int means[3] = {12, 0, 255};
  for (int k = 0; k < 3; ++k) {
    encoder.mean[k] = means[k];
    for (int l = 0; l < 3; ++l)
      encoder.transf_matrix[k][l] = 20000 - 7001 * k - l;
  }
  pyra::Memory_Sink sink;
  pyra::arith::Encoder& coded = encoder.way.data_file;
  coded.open(sink);
  encoder.Code_Header();
  // 201 bits: 25 whole bytes after the first, one bit pending.
  EXPECT_EQ(coded.byte_count, 1 + 25);
  EXPECT_EQ(coded.bits_to_go, 7);
  coded.close();
  bytes = sink.take();
  EXPECT_EQ(bytes[1], 0x20);

  pyra::Memory_Source fields(bytes.data(), bytes.size());
  pyra::arith::Decoder reader;
  reader.open(fields);
  EXPECT_EQ(reader.decode_bits(6), 1);
  EXPECT_EQ(reader.decode_bits(6), 0);
  EXPECT_EQ(reader.decode_bits(8), 44);
  EXPECT_EQ(reader.decode_bits(8), 200);

  pyra::Memory_Source header(bytes.data(), bytes.size());
  pyra::Read_Stream_Header(decoder, header);
  EXPECT_EQ(decoder.dimension, (Image_Coord{300, 200}));
  EXPECT_EQ(decoder.threshold_bits, 13);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(decoder.mean[k], means[k]);
    for (int l = 0; l < 3; ++l)
      EXPECT_EQ(decoder.transf_matrix[k][l], 20000 - 7001 * k - l);
  }
}

// A coefficient found at threshold 8 is placed at 8 + 0.38 x 8; one
// refinement at 4 moves it to 9.75 for a 0-bit, 13.75 for a 1-bit.
TEST_F(ColourCoder, ReconstructionSteps) {
  pyra::Memory_Sink sink;
  encoder.way.data_file.open(sink);
  encoder.way.data_file.code_bits(1, 0);
  encoder.way.data_file.code_bits(1, 1);
  encoder.way.data_file.close();
  bytes = sink.take();

  decoder.lsp_plane = 0;
  decoder.threshold = 8;
  decoder.Sorting_Start();
  EXPECT_EQ(decoder.act_value, 11.04f);
  float positive = 0, negative = 0;
  decoder.New_Significant(positive, 0);
  decoder.New_Significant(negative, 1);
  EXPECT_EQ(negative, -11.04f);

  decoder.threshold = 4;
  decoder.Plane_Start(0, 1);
  EXPECT_EQ(decoder.bias[0], 1.75f);
  pyra::Memory_Source bits(bytes.data(), bytes.size());
  decoder.way.data_file.open(bits);
  decoder.Refine(positive);
  decoder.Refine(negative);
  EXPECT_FLOAT_EQ(positive, 9.75f);
  EXPECT_FLOAT_EQ(negative, -13.75f);
}

// With no budget the run ends after its 33rd sorting pass; the decoder
// follows the same passes and rebuilds every coefficient to within the last
// refinement threshold or the float precision of its magnitude, signs
// included.
TEST_F(ColourCoder, FullRunRebuildsEveryCoefficient) {
  std::vector<float> original = Synthetic_Pyramid(encoder, 11);
  Encode(INT_MAX);
  EXPECT_EQ(encoder.lsp_plane, MAX_PLANES);
  int first_bits = encoder.threshold_bits;
  ASSERT_GT(first_bits, 5);
  Decode(INT_MAX);
  EXPECT_EQ(decoder.lsp_plane, MAX_PLANES);
  EXPECT_EQ(decoder.threshold_bits, first_bits);
  const float tolerance = std::ldexp(1.0f, first_bits - 31);
  size_t n = 0, wrong = 0;
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 64; ++i)
      for (int j = 0; j < 96; ++j, ++n)
        wrong += !(std::fabs(decoder.image.plane[k][i][j] - original[n]) <=
                   std::fmax(tolerance, std::fabs(original[n]) * 1e-6f));
  EXPECT_EQ(wrong, 0u);
}

// A budgeted run stops a byte or two past its budget; a decoder with the
// same budget stops no later than the encoder and every coefficient it
// placed has the sign of the original and lies within its interval.
TEST_F(ColourCoder, BudgetedRunAgrees) {
  std::vector<float> original = Synthetic_Pyramid(encoder, 12);
  Encode(600);
  EXPECT_GE(bytes.size(), 601u);
  EXPECT_LE(bytes.size(), 602u);
  Decode(600);
  size_t n = 0, placed = 0, wrong = 0;
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 64; ++i)
      for (int j = 0; j < 96; ++j, ++n) {
        float v = decoder.image.plane[k][i][j];
        if (v == 0) continue;
        ++placed;
        wrong += (v > 0) != (original[n] > 0) ||
                 std::fabs(v - original[n]) > std::fabs(original[n]);
      }
  EXPECT_GT(placed, 100u);
  EXPECT_EQ(wrong, 0u);
}

TEST_F(ColourCoder, EmptyPyramidEndsAfterThe33rdSortingPass) {
  Synthetic_Pyramid(encoder, 13);
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 64; ++i)
      for (int j = 0; j < 96; ++j) encoder.image.plane[k][i][j] = 0;
  Encode(INT_MAX);
  EXPECT_EQ(encoder.threshold_bits, 0);
  EXPECT_EQ(encoder.lsp_plane, MAX_PLANES);
  EXPECT_LT(bytes.size(), 200u);
  Decode(INT_MAX);
  EXPECT_EQ(decoder.lsp_plane, MAX_PLANES);
  EXPECT_LE(decoder.way.data_file.garbage_bytes, 2);
}

// ------------------------------------------------------------------ runs

namespace {

const char* kAstronaut = PYRA_DATA_DIR "/astronaut_512x512_rgb.raw";

// PSNR of 8-bit samples.
double Psnr(const Bytes& a, const Bytes& b) {
  double sum = 0;
  for (size_t n = 0; n < a.size(); ++n) sum += (a[n] - b[n]) * (a[n] - b[n]);
  return 10 * std::log10(65025.0 * a.size() / sum);
}

// Codes interleaved pixels at a rate into memory.
Bytes Encode_Pixels(const Bytes& rgb, Image_Coord size, float rate,
                    pyra::Progress* progress = nullptr) {
  pyra::Encode_Options options;
  options.rate = rate;
  options.progress = progress;
  pyra::colour::Encoder encoder(rgb.data(), size, options);
  pyra::Memory_Sink sink;
  encoder.encode(sink);
  return sink.take();
}

// Rebuilds the pixels from the bytes at a rate (0: the whole stream);
// `used` receives the bytes the decoder counted.
Bytes Decode_Pixels(const Bytes& coded, float rate, int* used = nullptr,
                    pyra::Progress* progress = nullptr) {
  pyra::Memory_Source source(coded.data(), coded.size());
  pyra::Decode_Options options;
  options.progress = progress;
  pyra::colour::Decoder decoder(source, options);
  const Image_Coord size = decoder.header().dimension;
  decoder.decode(
      pyra::colour::Budget_Of_Rate(rate, size, static_cast<long>(coded.size()))
          .bytes);
  Bytes rgb(3 * static_cast<size_t>(size.x) * size.y);
  decoder.store(rgb.data());
  if (used != nullptr) *used = decoder.bytes_read();
  return rgb;
}

// Smooth colour with texture and noise, every pixel of its own.
Bytes Synthetic_Pixels(Image_Coord size) {
  std::mt19937 random(21);
  Bytes rgb;
  for (int i = 0; i < size.x; ++i)
    for (int j = 0; j < size.y; ++j)
      for (int k = 0; k < 3; ++k)
        rgb.push_back(static_cast<uint8_t>(
            (i * (k + 1) + j / (k + 2) + (i ^ j) % 13 + random() % 9) & 0xFF));
  return rgb;
}

}  // namespace

// A run from pixels in memory to pixels in memory tells its stages in
// order, stops a byte or two past its budget, and a decoder at a lower
// rate stops at that rate's budget with a lower quality.
TEST(ColourRuns, PixelsThroughMemoryAtTwoRates) {
  const std::string sample = pyra_test::Read_File(kAstronaut);
  ASSERT_EQ(sample.size(), 3u * 512 * 512);
  const Bytes rgb(sample.begin(), sample.end());
  pyra_test::Recording_Progress encoding, decoding;
  const Bytes coded = Encode_Pixels(rgb, {512, 512}, 1, &encoding);
  EXPECT_EQ(encoding.events,
            "+transform -transform +magnitudes -magnitudes +coding -coding");
  EXPECT_GE(coded.size(), 32768u);
  EXPECT_LE(coded.size(), 32769u);

  int used = 0;
  const Bytes whole = Decode_Pixels(coded, 0, &used, &decoding);
  EXPECT_EQ(decoding.events, "+decoding -decoding +inverse -inverse");
  EXPECT_LE(used, static_cast<int>(coded.size()) + 1);
  const Bytes half = Decode_Pixels(coded, 0.5f, &used);
  EXPECT_GE(used, 16383);
  EXPECT_LE(used, 16385);
  EXPECT_GT(Psnr(rgb, whole), Psnr(rgb, half) + 1);
  EXPECT_GT(Psnr(rgb, half), 30);
}

// An encoder over lines read in bands codes the bytes of one over the pixels
// in memory, the tells of its stages included; a failure of the reader
// stands, before any stage begins. A decoder stores any lines of what it
// stores whole.
TEST(ColourRuns, PixelsInAndOutInBandsOfLines) {
  const Image_Coord size = {96, 4096};  // lines of 12 KiB: two bands
  const Bytes rgb = Synthetic_Pixels(size);
  const size_t line_bytes = 3 * static_cast<size_t>(size.y);
  const Bytes in_memory = Encode_Pixels(rgb, size, 2);
  pyra::Encode_Options options;
  options.rate = 2;
  pyra_test::Recording_Progress progress;
  options.progress = &progress;
  const auto read_lines = [&](int first, int lines, uint8_t* band) {
    std::copy_n(rgb.begin() + first * line_bytes, lines * line_bytes, band);
  };
  pyra::colour::Encoder encoder(size, read_lines, options);
  pyra::Memory_Sink sink;
  encoder.encode(sink);
  EXPECT_EQ(sink.take(), in_memory);
  EXPECT_EQ(progress.events,
            "+transform -transform +magnitudes -magnitudes +coding -coding");

  pyra_test::Recording_Progress failed;
  options.progress = &failed;
  EXPECT_EQ(Failure_Message([&] {
              pyra::colour::Encoder refused(
                  size,
                  [&](int first, int lines, uint8_t* band) {
                    if (first + lines == size.x)
                      pyra::Error(pyra::Fault::io, "file ended");
                    read_lines(first, lines, band);
                  },
                  options);
            }),
            "file ended");
  EXPECT_EQ(failed.events, "");

  pyra::Memory_Source source(in_memory.data(), in_memory.size());
  pyra::colour::Decoder decoder(source, pyra::Decode_Options());
  decoder.decode(static_cast<int>(in_memory.size()) + 1);
  Bytes whole(rgb.size()), lines(rgb.size());
  decoder.store(whole.data());
  for (int first = 0; first < size.x; first += 40) {
    const int count = std::min(40, size.x - first);
    decoder.store_lines(first, count, lines.data() + first * line_bytes);
  }
  EXPECT_EQ(lines, whole);
}

TEST(ColourRuns, BudgetsOfRates) {
  const float mult = std::ldexp(1.0f, -15);  // 512 x 512
  const Image_Coord size = {512, 512};
  EXPECT_EQ(pyra::colour::Budget_Of_Rate(1, size).rate, 1);
  EXPECT_EQ(pyra::Rate_Mult(size), mult);
  EXPECT_EQ(pyra::colour::Budget_Of_Rate(1, size).bytes, 32767);
  // no rate: the header's first byte
  EXPECT_EQ(pyra::colour::Budget_Of_Rate(0, size).bytes, -1);

  // The decoder never passes the stream's size plus one; no positive rate
  // asks for the whole stream and stands for its rate.
  struct Case {
    float rate;
    long stream_bytes;
    int budget;
    float stands_for;
  };
  const Case cases[] = {
      {1, 100000, 32767, 1},
      {1, 1000, 1001, 1},
      {0, 1000, 1001, 1000 * mult},
      {-2, 1000, 1001, 1000 * mult},
      {NAN, 1000, 1001, 1000 * mult},
      {INFINITY, 1000, 1001, 1000 * mult},
      {1e30f, 1000, 1001, 1e30f},
      {1, 3000000000L, 32767, 1},
      {0, 3000000000L, INT_MAX, 3000000000L * mult},
  };
  for (const Case& c : cases) {
    const pyra::Rate_Budget budget =
        pyra::colour::Budget_Of_Rate(c.rate, size, c.stream_bytes);
    EXPECT_EQ(budget.rate, c.stands_for) << c.rate << " " << c.stream_bytes;
    EXPECT_EQ(budget.bytes, c.budget) << c.rate << " " << c.stream_bytes;
  }
}

// A header size the encoder never codes is refused as a stream fault, by
// Decode too, before any storage is taken for it.
TEST(ColourRuns, DecoderRefusesSizesTheEncoderNeverCodes) {
  struct Case {
    Image_Coord size;
    const char* message;  // null: taken
  };
  const char* small = "< Image_3C > dimension is too small or negative";
  const Case cases[] = {
      {{32, 32}, nullptr},
      {{8192, 32}, nullptr},
      {{31, 64}, small},
      {{64, 31}, small},
      {{0, 0}, small},
      {{8193, 64}, "Image is too large!"},
      {{64, 8193}, "Image is too large!"},
      {{16383, 16383}, "Image is too large!"},
  };
  for (const Case& c : cases) {
    Encoder_Run header;  // a stream of the header alone
    header.dimension = c.size;
    for (int k = 0; k < 3; ++k)  // the identity, a matrix the encoder writes
      for (int l = 0; l < 3; ++l)
        header.transf_matrix[k][l] = k == l ? 20000 : 10000;
    pyra::Memory_Sink sink;
    header.way.data_file.open(sink);
    header.Code_Header();
    header.way.data_file.close();
    const Bytes bytes = sink.take();
    pyra::Memory_Source source(bytes.data(), bytes.size());
    pyra::colour::Decoder decoder(source, pyra::Decode_Options());
    SCOPED_TRACE(std::to_string(c.size.x) + " x " + std::to_string(c.size.y));
    if (c.message == nullptr) {
      EXPECT_NO_THROW(decoder.check_header());
      continue;
    }
    try {
      decoder.decode(INT_MAX);
      ADD_FAILURE() << "taken";
    } catch (const pyra::Failure& failure) {
      EXPECT_STREQ(failure.what(), c.message);
      EXPECT_EQ(failure.kind(), pyra::Fault::stream);
    }
    // no storage
    EXPECT_EQ(pyra::colour::Decoder_Test_Access::Run(decoder).image.levels, -1);
  }
}

// Runs share nothing: two threads coding at once give the bytes of one
// run alone, and decode them alike.
TEST(ColourRuns, RunsInThreadsShareNothing) {
  const Image_Coord size = {96, 128};
  Bytes rgb(3 * 96 * 128);
  std::mt19937 generator(5);
  for (size_t n = 0; n < rgb.size(); ++n)
    rgb[n] =
        static_cast<uint8_t>(n / 3 % 128 + (n % 3) * 40 + generator() % 16);
  const Bytes alone = Encode_Pixels(rgb, size, 2);
  const Bytes decoded_alone = Decode_Pixels(alone, 0);
  Bytes coded[2], decoded[2];
  std::thread threads[2];
  for (int t = 0; t < 2; ++t)
    threads[t] = std::thread([&, t] {
      coded[t] = Encode_Pixels(rgb, size, 2);
      decoded[t] = Decode_Pixels(coded[t], 0);
    });
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 2; ++t) {
    EXPECT_EQ(coded[t], alone);
    EXPECT_EQ(decoded[t], decoded_alone);
  }
  EXPECT_GT(Psnr(rgb, decoded_alone), 30);
}

// An image too small for the pyramid is refused by the run, with the
// image's message.
TEST(ColourRuns, EncoderRefusesAnImageTooSmallToTransform) {
  const Bytes rgb(3 * 16 * 40, 7);
  EXPECT_EQ(Failure_Message([&] {
              Encode_Pixels(rgb, {16, 40}, 1);
            }),
            "< Image_3C > is too small to transform");
  EXPECT_EQ(Failure_Message([&] {
              Encode_Pixels(rgb, {4, 160}, 1);
            }),
            "< Image_3C > dimension is too small or negative");
}
