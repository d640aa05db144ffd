// The C API as a caller sees it: the programs' bytes from memory, exact
// lossless round trips, prefixes, misuse, option structs of other ABIs and
// runs in threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numeric>
#include <thread>

#include "api/call_rules.h"
#include "api_support.h"
#include "codec/colour_codec.h"
#include "codec/grey_codec.h"
#include "codec/plain_codec.h"
#include "stream/kinds.h"
#include "support/process.h"

namespace {

using pyra_test::At_Rate;
using pyra_test::Coded;
using pyra_test::Decode_All;

// Runs the C API on bundled images and computed ramps and compares what comes back with
// independent references: pinned hashes, the coded files of the classic programs, the codecs'
// decoders driven directly, or the API's own result from another set-up. Encode_Sample gives a
// coded stream of a chosen kind, Decode_All or a direct pyra_decode turns it back into samples,
// and At_Budget gives the reference for a stream read to a set byte. Refused calls are checked for
// their status, their message and for outputs left as they were. Buffers the library hands out go
// back through pyra_free, either by the destructor of Coded or by hand once the samples are copied
// or compared.
uint64_t Fnv1a(const uint8_t* bytes, size_t size) {
  uint64_t hash = 14695981039346656037ull;
  // The exclusive or comes before the multiplication, as FNV-1a has it; the other order gives
  // other hashes and no pinned value would match. The product wraps modulo 2^64, which is defined
  // for unsigned integers. With size 0 the loop does not run and the start value is returned.
  for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
  return hash;
}

// The bundled 512 x 512 sample of a kind (camera for greyscale and plain
// bits, astronaut for colour) coded into `coded`.
pyra_status Encode_Sample(pyra_kind kind, const pyra_encode_options& options,
                          Coded& coded, pyra_error* error) {
  // Read from disk at the first call and kept, so that the many tests that code a sample load each
  // file once.
  static const std::vector<uint8_t> grey = pyra_test::Camera();
  static const std::vector<uint8_t> rgb = pyra_test::Astronaut();
  // Colour stands apart because its encoder takes no bytes-per-sample argument. The other two
  // share one signature, so the choice between them below is a choice of function pointer.
  if (kind == PYRA_COLOUR)
    return pyra_encode_colour(rgb.data(), 512, 512, &options, &coded.data,
                              &coded.size, error);
  return (kind == PYRA_GREY ? pyra_encode_grey : pyra_encode_plain)(
      grey.data(), 512, 512, 1, &options, &coded.data, &coded.size, error);
}

// ------------------------------------------------------- the programs' bytes

TEST(ApiEncode, GreyGivesThePinnedBytesOfTheProgram) {
  struct Case { const char* file; int lines, pixels; double rate; int smoothing; uint64_t hash; };
  // The hashes pin the coded bytes themselves, so a change that still decodes well but moves one
  // bit fails here. The last case has rate 0, which codes everything, and sides that differ and
  // are no powers of two.
  const Case cases[] = {
      {"camera_512x512_8bit.raw", 512, 512, 0.5, 0, 356037250765278025ull},
      {"camera_512x512_8bit.raw", 512, 512, 0.1, 5, 2130075893295747153ull},
      {"coins_303x384_8bit.raw", 303, 384, 0, 0, 3914581714812101070ull},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> samples =
        pyra_test::Bytes_Of(std::string(PYRA_DATA_DIR "/") + c.file);
    const pyra_encode_options options = At_Rate(c.rate, c.smoothing);
    // Declared inside the loop: its destructor frees the buffer at the end of each case, also when
    // a failing ASSERT leaves the test early.
    Coded coded;
    ASSERT_EQ(pyra_encode_grey(samples.data(), c.lines, c.pixels, 1, &options,
                               &coded.data, &coded.size, nullptr),
              PYRA_OK);
    EXPECT_EQ(Fnv1a(coded.data, coded.size), c.hash) << c.file << " " << c.rate;
  }
}

// The classic programs' coded file of a raw image, as bytes.
std::vector<uint8_t> Program_Output(const std::string& program,
                                    std::vector<std::string> args) {
  const std::string dir = pyra_test::Scratch_Dir();
  // The programs take the coded file as their second argument, after the raw image: {camera,
  // "512", ...} becomes {camera, dir/coded, "512", ...}. So args must hold at least the input
  // path.
  args.insert(args.begin() + 1, dir + "/coded");
  pyra_test::Outcome run = pyra_test::Run_Program(program, args);
  // An EXPECT, since the ASSERT macros return without a value and cannot stand in a function that
  // returns a vector. If the program wrote no file, Bytes_Of gives an empty vector and the
  // caller's comparison fails as well.
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<uint8_t> bytes = pyra_test::Bytes_Of(dir + "/coded");
  std::string cleanup = "rm -rf '" + dir + "'";
  if (system(cleanup.c_str()) != 0) ADD_FAILURE() << cleanup;
  return bytes;
}

// Codes each sample twice, through the API in this process and by running the classic program on
// the raw file, and asks for identical bytes.
TEST(ApiEncode, EveryKindGivesTheProgramsBytes) {
  const std::string camera = PYRA_DATA_DIR "/camera_512x512_8bit.raw";
  const std::string astronaut = PYRA_DATA_DIR "/astronaut_512x512_rgb.raw";
  // Rate and smoothing stand twice in a case, as numbers for the API and as text at the end of
  // args for the program, and the two must agree: 2 and 3 go with "2", "3". Where smoothing is 0
  // the text leaves it out.
  struct Case { pyra_kind kind; double rate; int smoothing; std::string program; std::vector<std::string> args; };
  const Case cases[] = {
      {PYRA_GREY, 1, 2, PYRAPAK_EXE, {camera, "512", "512", "1", "1", "2"}},
      {PYRA_COLOUR, 0.5, 0, PYRACHROM_EXE, {astronaut, "512", "512", "0.5"}},
      {PYRA_COLOUR, 2, 0, PYRACHROM_EXE, {astronaut, "512", "512", "2"}},
      {PYRA_PLAIN, 0.75, 0, PYRABINPAK_EXE, {camera, "512", "512", "1", "0.75"}},
      {PYRA_PLAIN, 2, 3, PYRABINPAK_EXE, {camera, "512", "512", "1", "2", "3"}},
  };
  for (const Case& c : cases) {
    const pyra_encode_options options = At_Rate(c.rate, c.smoothing);
    Coded coded;
    pyra_error error{};
    const pyra_status status = Encode_Sample(c.kind, options, coded, &error);
    ASSERT_EQ(status, PYRA_OK) << error.message;
    // Compared inside EXPECT_TRUE, so that a failure prints the program and the rate instead of
    // the contents of two long vectors.
    EXPECT_TRUE(coded.bytes() == Program_Output(c.program, c.args))
        << c.program << " at " << c.rate;
  }
}

TEST(ApiRoundTrip, LosslessGreyIsExactAtBothSampleSizes) {
  const std::vector<uint8_t> camera = pyra_test::Camera();
  const std::vector<uint16_t> ramp = pyra_test::Ramp16(200, 136, 7);
  struct Case { const void* samples; int lines, pixels, bytes; };
  const Case cases[] = {{camera.data(), 512, 512, 1}, {ramp.data(), 200, 136, 2}};
  for (const Case& c : cases) {
    Coded coded;
    // NULL options stand for the defaults, and the exact comparison below holds only if those
    // defaults are lossless.
    ASSERT_EQ(pyra_encode_grey(c.samples, c.lines, c.pixels, c.bytes, nullptr,
                               &coded.data, &coded.size, nullptr),
              PYRA_OK);
    pyra_status status;
    pyra_image shown{};
    // Rate 0 sets no limit, so the whole stream is read; the image must then call itself complete.
    std::vector<uint8_t> back = Decode_All(coded.bytes(), 0, &status, &shown);
    ASSERT_EQ(status, PYRA_OK);
    EXPECT_EQ(shown.complete, 1);
    EXPECT_EQ(shown.bytes_per_sample, c.bytes);
    const size_t size = static_cast<size_t>(c.lines) * c.pixels * c.bytes;
    // An ASSERT, because memcmp below reads `size` bytes of both buffers and would run past a
    // shorter result. For the ramp that is 200 * 136 * 2 = 54400 bytes.
    ASSERT_EQ(back.size(), size);
    // The comparison is of raw memory, so 16-bit samples must come back in the byte order of the
    // machine, as the ramp holds them.
    EXPECT_EQ(memcmp(back.data(), c.samples, size), 0) << c.bytes;
  }
}

// -------------------------------------------------------------- prefixes

// The image a whole stream gives when its decoder stops at `budget` bytes:
// each codec's decoder driven directly.
template <class Decoder>
std::vector<uint8_t> Stored(const Decoder& decoder, size_t size) {
  // store gets a bare pointer and no length, so `size` must be the full size of the decoded image
  // in bytes.
  std::vector<uint8_t> samples(size);
  decoder.store(samples.data());
  return samples;
}

// The reference for the prefix tests: it goes past the C API and gives the decoder the whole
// stream with a limit on the bytes it may use. `size` is the number of bytes of the decoded image,
// 512 * 512 * 3 for the colour sample.
std::vector<uint8_t> At_Budget(pyra_kind kind, const std::vector<uint8_t>& stream,
                               int budget, size_t size) {
  pyra::Memory_Source source(stream.data(), stream.size());
  if (kind == PYRA_GREY) {
    pyra::grey::Decoder decoder(source, pyra::Decode_Options());
    decoder.decode(budget);
    return Stored(decoder, size);
  }
  if (kind == PYRA_COLOUR) {
    pyra::colour::Decoder decoder(source, pyra::Decode_Options());
    decoder.decode(budget);
    return Stored(decoder, size);
  }
  pyra::plain::Decoder decoder(source, pyra::Decode_Options());
  decoder.decode(budget);
  return Stored(decoder, size);
}

TEST(ApiPrefix, APrefixDecodesAsTheWholeStreamAtABudgetInsideIt) {
  for (pyra_kind kind : {PYRA_GREY, PYRA_COLOUR, PYRA_PLAIN}) {
    // Greyscale is coded without loss, the other kinds at 1 bit per pixel, which gives streams of
    // quite different lengths to cut.
    const pyra_encode_options options = At_Rate(kind == PYRA_GREY ? 0 : 1);
    Coded coded;
    const pyra_status status = Encode_Sample(kind, options, coded, nullptr);
    ASSERT_EQ(status, PYRA_OK) << kind;
    const std::vector<uint8_t> whole = coded.bytes();
    const size_t image_size = kind == PYRA_COLOUR ? 512 * 512 * 3 : 512 * 512;
    // The cuts run from 40 bytes, near the start, to a single byte missing at the end: even that
    // one byte must make the image report itself incomplete.
    for (size_t cut : {size_t{40}, size_t{100}, size_t{4096}, whole.size() / 2,
                       whole.size() - 40, whole.size() - 1}) {
      const std::vector<uint8_t> prefix(whole.begin(), whole.begin() + cut);
      pyra_decode_options at;
      pyra_decode_options_init(&at);
      // With partial set a stream that stops early must decode to what its bytes allow, so the
      // status asked for is PYRA_OK at every cut.
      at.partial = 1;
      pyra_image image{};
      ASSERT_EQ(pyra_decode(prefix.data(), prefix.size(), &at, &image, nullptr),
                PYRA_OK)
          << kind << " cut at " << cut;
      // The samples are copied before pyra_free gives them back. The struct itself is a local, so
      // image.complete can still be read afterwards.
      const std::vector<uint8_t> samples(
          static_cast<uint8_t*>(image.samples),
          static_cast<uint8_t*>(image.samples) + image.size);
      pyra_free(image.samples);
      EXPECT_EQ(image.complete, 0) << kind << " cut at " << cut;
      // A prefix is trusted up to PREFIX_MARGIN bytes before its end, so the equal budget for the
      // whole stream is the cut less that margin. A cut shorter than the margin would give a
      // negative budget and counts as 0.
      const int budget =
          std::max<int>(0, static_cast<int>(cut) - pyra::stream::PREFIX_MARGIN);
      EXPECT_TRUE(samples == At_Budget(kind, whole, budget, image_size))
          << kind << " cut at " << cut;
    }
  }
}

TEST(ApiPrefix, ARateAboveTheStreamsOwnDecidesNothingWithAbsentBytes) {
  const std::vector<uint8_t> camera = pyra_test::Camera();
  const pyra_encode_options one_bit = At_Rate(1);
  Coded coded;
  ASSERT_EQ(pyra_encode_grey(camera.data(), 512, 512, 1, &one_bit, &coded.data,
                             &coded.size, nullptr),
            PYRA_OK);
  const std::vector<uint8_t> whole = coded.bytes();
  pyra_status status;
  pyra_image shown{};
  const std::vector<uint8_t> own = Decode_All(whole, 1, &status, &shown);
  EXPECT_EQ(shown.complete, 1);  // at its own rate
  // At 1 bit per pixel the image's budget is 512 * 512 / 8 = 32768 bytes, and a rate of 1.0001
  // asks for about 3 bytes more. That is enough for the image to count as incomplete, as is rate
  // 0, which asks for everything.
  for (double rate : {1.0001, 1.5, 0.0}) {
    const std::vector<uint8_t> image = Decode_All(whole, rate, &status, &shown);
    ASSERT_EQ(status, PYRA_OK) << rate;
    EXPECT_EQ(shown.complete, 0) << rate;
    // As the classic decoder reads the file at the rate of its size: to
    // its last byte, with the look-ahead past it.
    EXPECT_TRUE(image == At_Budget(PYRA_GREY, whole,
                                   static_cast<int>(whole.size()) - 1,
                                   image.size()))
        << rate;
  }
}

// A stream coded at a rate ends a few bytes past that rate's budget, and
// its header does not say the rate: decoded at the rate it was coded at, it
// gives what the classic decoder gives at that rate; read whole, it is read
// to its last byte but one, which may decode a few more decisions (the
// first case, 15000 bytes, read to 14999, gives 227 other samples).
TEST(ApiPrefix, AStreamCodedAtARateDecodesAtThatRateAsTheClassicDecoder) {
  const std::vector<uint8_t> camera = pyra_test::Camera();
  struct Case {
    int lines, pixels;
    double rate;
    const char* rate_text;
  };
  // Each rate is given as a number for the API and as the same number in text for the program's
  // command line; change both together.
  const Case cases[] = {
      {300, 400, 1, "1"},        // 2 bytes past the budget
      {300, 300, 0.1, "0.1"},    // 2
      {400, 257, 0.75, "0.75"},  // 3
      {300, 400, 0.25, "0.25"},  // 1
  };
  const std::string dir = pyra_test::Scratch_Dir();
  for (const Case& c : cases) {
    std::vector<uint8_t> crop;
    // Takes the right-hand end of each 512-pixel line: for 400 pixels, columns 112 to 511. The
    // lines come from the top of the image, so c.lines may be 512 at most.
    for (int line = 0; line < c.lines; ++line)
      crop.insert(crop.end(), camera.begin() + line * 512 + 512 - c.pixels,
                  camera.begin() + line * 512 + 512);
    const pyra_encode_options options = At_Rate(c.rate);
    Coded coded;
    ASSERT_EQ(pyra_encode_grey(crop.data(), c.lines, c.pixels, 1, &options,
                               &coded.data, &coded.size, nullptr),
              PYRA_OK);
    const std::vector<uint8_t> stream = coded.bytes();
    pyra_test::Write_File(dir + "/coded",
                          std::string(stream.begin(), stream.end()));
    // The program works on files, so the very bytes the API coded are written out for it and its
    // image is read back. Both decoders thus start from one stream.
    const pyra_test::Outcome run = pyra_test::Run_Program(
        PYRADEC_EXE, {"-s", dir + "/coded", dir + "/out", c.rate_text});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<uint8_t> classic = pyra_test::Bytes_Of(dir + "/out");
    pyra_status status;
    pyra_image whole{}, at_rate{};
    EXPECT_TRUE(Decode_All(stream, c.rate, &status, &at_rate) == classic)
        << c.pixels << " x " << c.lines << " at " << c.rate << ", "
        << stream.size() << " bytes";
    // Complete although the stream runs a little past the budget: at the rate it was coded at, the
    // decoder has all that the rate asks for.
    EXPECT_EQ(at_rate.complete, 1);
    EXPECT_TRUE(Decode_All(stream, 0, &status, &whole) ==
                At_Budget(PYRA_GREY, stream,
                          static_cast<int>(stream.size()) - 1, classic.size()));
  }
  const std::string cleanup = "rm -rf '" + dir + "'";
  if (system(cleanup.c_str()) != 0) ADD_FAILURE() << cleanup;
}

TEST(ApiPrefix, NoCutOfASmallStreamCrashes) {
  // A small image keeps the stream short, so that hundreds of decodes stay affordable. The cuts go
  // 0, 1, 2 up to 256 and then 353, 450 and so on in steps of 97.
  const std::vector<uint16_t> ramp = pyra_test::Ramp16(128, 136, 3);
  Coded coded;
  ASSERT_EQ(pyra_encode_grey(ramp.data(), 128, 136, 2, nullptr, &coded.data,
                             &coded.size, nullptr),
            PYRA_OK);
  // Every cut in and near the header, then cuts spread over the rest.
  for (size_t cut = 0; cut < coded.size; cut += cut < 256 ? 1 : 97) {
    pyra_image image{};
    pyra_error error{};
    // The options are NULL here, so partial is not asked for: a cut may decode or be refused as
    // truncated, but any other status is an error. The first round passes a valid pointer with
    // size 0.
    const pyra_status status = pyra_decode(coded.data, cut, nullptr, &image, &error);
    EXPECT_TRUE(status == PYRA_OK || status == PYRA_ERROR_TRUNCATED)
        << cut << ": " << error.message;
    // There are samples to give back only after a successful call.
    if (status == PYRA_OK) pyra_free(image.samples);
  }
}

// ------------------------------------------------------------------ reduce

// Mean squared difference between `small` and the image whose 2^reduce-sided
// blocks it should average.
double Error_Against_Blocks(const std::vector<uint8_t>& full, int lines,
                            int pixels, int channels,
                            const std::vector<uint8_t>& small, int reduce) {
  const int side = 1 << reduce;
  const int small_pixels = pixels / side;
  double sum = 0;
  for (int i = 0; i < lines / side; ++i)
    for (int j = 0; j < small_pixels; ++j)
      for (int k = 0; k < channels; ++k) {
        // The mean stays a double: rounding it to a sample value first would add an error of its
        // own to the one being measured.
        double mean = 0;
        for (int a = 0; a < side; ++a)
          for (int b = 0; b < side; ++b)
            mean += full[((i * side + a) * pixels + j * side + b) * channels + k];
        mean /= side * side;
        const double d = small[(i * small_pixels + j) * channels + k] - mean;
        sum += d * d;
      }
  // Divided by the counts the loops really ran: lines / side drops a remainder just as the loop
  // bound does. An image with a side shorter than one block would divide by zero.
  return sum / (lines / side) / small_pixels / channels;
}

TEST(ApiReduce, SmallerImagesFromTheCoarserBandsAlone) {
  const std::vector<uint8_t> grey = pyra_test::Camera();
  const std::vector<uint8_t> rgb = pyra_test::Astronaut();
  for (pyra_kind kind : {PYRA_GREY, PYRA_COLOUR, PYRA_PLAIN}) {
    // The lossy kinds are coded at 4 bits per pixel, so that the difference measured is mainly
    // that of the smaller image and less that of coarse coding.
    const pyra_encode_options options = At_Rate(kind == PYRA_GREY ? 0 : 4);
    Coded coded;
    const pyra_status status = Encode_Sample(kind, options, coded, nullptr);
    ASSERT_EQ(status, PYRA_OK);
    const int channels = kind == PYRA_COLOUR ? 3 : 1;
    for (int reduce : {1, 2, 3}) {
      pyra_decode_options at;
      pyra_decode_options_init(&at);
      at.reduce = reduce;
      pyra_image image{};
      ASSERT_EQ(pyra_decode(coded.data, coded.size, &at, &image, nullptr), PYRA_OK);
      // Both sides halve with each step: 512 gives 256, 128 and 64.
      EXPECT_EQ(image.lines, 512 >> reduce);
      EXPECT_EQ(image.pixels, 512 >> reduce);
      const std::vector<uint8_t> small(static_cast<uint8_t*>(image.samples),
                                       static_cast<uint8_t*>(image.samples) + image.size);
      pyra_free(image.samples);
      const double mse = Error_Against_Blocks(kind == PYRA_COLOUR ? rgb : grey,
                                              512, 512, channels, small, reduce);
      // The S+P low band is a block average; the 9/7 one a wider smoothing
      // of it, whose mean is the image's.
      EXPECT_LT(mse, kind == PYRA_GREY ? 4.0 : 650.0)
          << kind << " reduced " << reduce << ": " << mse;
      const std::vector<uint8_t>& full = kind == PYRA_COLOUR ? rgb : grey;
      const double full_mean =
          std::accumulate(full.begin(), full.end(), 0.0) / full.size();
      const double small_mean =
          std::accumulate(small.begin(), small.end(), 0.0) / small.size();
      // The squared error is allowed to be large for the lossy kinds, so the mean brightness is
      // held much closer: a wrong scale of the low band would show here. For colour the mean runs
      // over all three channels together.
      EXPECT_NEAR(small_mean, full_mean, 1.5) << kind << " reduced " << reduce;
    }
    pyra_decode_options too_far;
    pyra_decode_options_init(&too_far);
    // Eight halvings would leave 512 >> 8 = 2 pixels a side; the call must be refused as a bad
    // argument and not as a bad stream.
    too_far.reduce = 8;
    pyra_image image{};
    EXPECT_EQ(pyra_decode(coded.data, coded.size, &too_far, &image, nullptr),
              PYRA_ERROR_ARGUMENT);
  }
}

// ----------------------------------------------------------------- misuse

TEST(ApiMisuse, EncodersRefuseWhatTheyCannotCode) {
  const std::vector<uint8_t> camera = pyra_test::Camera();
  const uint8_t* s = camera.data();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case { const char* what; const void* samples; int lines, pixels, bytes; double rate; int smoothing; bool null_out; };
  const Case cases[] = {
      {"null samples", nullptr, 512, 512, 1, 0, 0, false},
      {"null out", s, 512, 512, 1, 0, 0, true},
      {"no lines", s, 0, 512, 1, 0, 0, false},
      {"negative pixels", s, 512, -5, 1, 0, 0, false},
      {"below the smallest side", s, 63, 512, 1, 0, 0, false},
      {"above the largest side", s, 8193, 64, 1, 0, 0, false},
      {"three bytes", s, 512, 512, 3, 0, 0, false},
      {"rate NaN", s, 512, 512, 1, nan, 0, false},
      {"negative rate", s, 512, 512, 1, -1, 0, false},
      {"smoothing 8", s, 512, 512, 1, 0, 8, false},
      {"threads -1", s, 512, 512, 1, 0, 0, false},
      {"threads 257", s, 512, 512, 1, 0, 0, false},
  };
  for (const Case& c : cases) {
    pyra_encode_options options = At_Rate(c.rate, c.smoothing);
    // The thread count is read out of the label itself: c.what + 8 skips "threads " and leaves
    // "-1" or "257". A new case for threads must keep that spelling; the other cases keep the
    // default count.
    if (std::strncmp(c.what, "threads", 7) == 0)
      options.threads = std::atoi(c.what + 8);
    // Marker values that no call should touch: a refused call must leave both outputs as they
    // were. A bare pointer is used because Coded would hand 0x1 to pyra_free in its destructor.
    uint8_t* out = reinterpret_cast<uint8_t*>(0x1);
    size_t size = 77;
    pyra_error error{};
    EXPECT_EQ(pyra_encode_grey(c.samples, c.lines, c.pixels, c.bytes, &options,
                               c.null_out ? nullptr : &out, &size, &error),
              PYRA_ERROR_ARGUMENT)
        << c.what;
    EXPECT_EQ(error.status, PYRA_ERROR_ARGUMENT) << c.what;
    EXPECT_NE(error.message[0], '\0') << c.what;
    EXPECT_EQ(out, reinterpret_cast<uint8_t*>(0x1)) << c.what;
    EXPECT_EQ(size, 77u) << c.what;
  }
}

TEST(ApiMisuse, DecodersRefuseBadStreamsAndLeaveTheCallersBuffer) {
  const std::vector<uint8_t> camera = pyra_test::Camera();
  Coded coded;
  const pyra_encode_options half = At_Rate(0.5);
  ASSERT_EQ(pyra_encode_grey(camera.data(), 512, 512, 1, &half, &coded.data,
                             &coded.size, nullptr),
            PYRA_OK);
  const std::vector<uint8_t> stream = coded.bytes();
  std::vector<uint8_t> sized_wrong = stream;
  sized_wrong[1] = 0xFF;  // lines far beyond the largest side
  const std::vector<uint8_t> garbage = {'x', 'y', 'z', 1, 2, 3, 4, 5, 6, 7};
  const std::vector<uint8_t> empty;
  struct Case { const char* what; const std::vector<uint8_t>* data; size_t capacity; uint64_t max_pixels; int threads; pyra_status status; };
  // The image needs 512 * 512 = 262144 bytes, so 1 << 20 is ample and 1000 is too small. The limit
  // of 512 * 511 pixels lies one line below the image's size, and 257 threads one above the
  // highest count allowed.
  const Case cases[] = {
      {"empty buffer", &empty, 1 << 20, 0, 1, PYRA_ERROR_TRUNCATED},
      {"garbage", &garbage, 1 << 20, 0, 1, PYRA_ERROR_STREAM},
      {"impossible size", &sized_wrong, 1 << 20, 0, 1, PYRA_ERROR_STREAM},
      {"buffer too small", &stream, 1000, 0, 1, PYRA_ERROR_ARGUMENT},
      {"over the pixel limit", &stream, 1 << 20, 512 * 511, 1, PYRA_ERROR_LIMIT},
      {"negative threads", &stream, 1 << 20, 0, -2, PYRA_ERROR_ARGUMENT},
      {"too many threads", &stream, 1 << 20, 0, 257, PYRA_ERROR_ARGUMENT},
  };
  for (const Case& c : cases) {
    pyra_decode_options options;
    pyra_decode_options_init(&options);
    options.max_pixels = c.max_pixels;
    options.threads = c.threads;
    // Filled with one byte value, so that a single sample written before the refusal shows up in
    // the check below.
    std::vector<uint8_t> buffer(c.capacity, 0xA5);
    pyra_error error{};
    EXPECT_EQ(pyra_decode_into(c.data->data(), c.data->size(), &options,
                               buffer.data(), buffer.size(), nullptr, &error),
              c.status)
        << c.what << ": " << error.message;
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(),
                            [](uint8_t b) { return b == 0xA5; }))
        << c.what;
    pyra_image image{};
    if (c.capacity == 1000) continue;  // pyra_decode allocates its own
    EXPECT_EQ(pyra_decode(c.data->data(), c.data->size(), &options, &image,
                          nullptr),
              c.status)
        << c.what;
    // No buffer may be left in the image of a refused call, since a caller would not know to free
    // it.
    EXPECT_EQ(image.samples, nullptr) << c.what;
  }
  pyra_header header{};
  // A null pointer with a size above 0 is a mistake in the call and not a short stream, hence
  // ARGUMENT and not TRUNCATED. The same holds for a missing image to decode into.
  EXPECT_EQ(pyra_read_header(nullptr, 10, PYRA_ANY, &header, nullptr),
            PYRA_ERROR_ARGUMENT);
  EXPECT_EQ(pyra_decode(stream.data(), stream.size(), nullptr, nullptr, nullptr),
            PYRA_ERROR_ARGUMENT);
}

// --------------------------------------------------------- option structs

// What a caller did to an options struct before a call: nothing (NULL),
// set it up for an ABI, or never set it up at all.
struct Options_Case {
  const char* what;
  bool null;          // pass NULL instead of a struct
  int fill;           // >= 0: every byte this value and no set-up
  unsigned abi;       // else set up for this ABI
  uint32_t reserved;  // then written to reserved[0]
  // Expected from the encoder and the decoder alike, as both go through the same table.
  pyra_status status;
  const char* message;  // "%s" stands for the _init function's name
};

// An ABI number holds the major version in its high byte and the minor in the low one: 0x0207 is
// 2.7. A later minor is taken as long as its reserved words are 0, because a value there is a
// field this library would silently ignore. The texts spell out the library's own ABI 2.2, so a
// new PYRA_ABI_VERSION needs new texts here.
const Options_Case kOptionsCases[] = {
    {"NULL", true, -1, 0, 0, PYRA_OK, ""},
    {"this header", false, -1, PYRA_ABI_VERSION, 0, PYRA_OK, ""},
    {"a later minor", false, -1, 0x0207, 0, PYRA_OK, ""},
    {"a later minor's field", false, -1, 0x0203, 5, PYRA_ERROR_ARGUMENT,
     "options set up for ABI 2.3 set a field this library (ABI 2.2) does "
     "not know"},
    {"the next major", false, -1, 0x0300, 0, PYRA_ERROR_ARGUMENT,
     "options set up for ABI 3.0, which this library (ABI 2.2) does not know"},
    {"the previous major", false, -1, 0x0100, 0, PYRA_ERROR_ARGUMENT,
     "options set up for ABI 1.0, which this library (ABI 2.2) does not know"},
    {"never set up, zeros", false, 0, 0, 0, PYRA_ERROR_ARGUMENT,
     "options not set up: call %s first"},
    {"never set up, stack garbage", false, 0xA5, 0, 0, PYRA_ERROR_ARGUMENT,
     "options not set up: call %s first"},
};

// Brings `options` into the state a case describes and returns what the API call is to be given:
// NULL or the address of the caller's struct, which must outlive the call. A template, since
// encode and decode options are different types with an _init function each.
template <class Options>
const Options* Prepare(const Options_Case& c, Options& options,
                       pyra_status (*init)(Options*, unsigned)) {
  if (c.null) return nullptr;
  if (c.fill >= 0) {
    std::memset(&options, c.fill, sizeof options);
  } else {
    // Only the majors are compared: 0x0207 >> 8 and 0x0202 >> 8 are both 2, so 2.7 is known, while
    // 0x0300 >> 8 is 3 and is not.
    const bool known = c.abi >> 8 == PYRA_ABI_VERSION >> 8;
    EXPECT_EQ(init(&options, c.abi), known ? PYRA_OK : PYRA_ERROR_ARGUMENT)
        << c.what;
    // After a refused set-up nothing but the first field has been written, so reserved is left
    // alone as well. The API call must then refuse the struct on the strength of that first field.
    if (known) options.reserved[0] = c.reserved;
  }
  return &options;
}

std::string Expected_Message(const Options_Case& c, const char* init) {
  char message[160];
  // c.message serves as the format. Texts without "%s" leave the extra argument unused, which C
  // allows. Texts that outgrow the 160 bytes would be cut short and no longer match. The empty
  // text of the accepted cases asks for an empty error.message.
  snprintf(message, sizeof message, c.message, init);
  return message;
}

// Structs set up by a header of this major code with the defaults, as NULL
// does; the rest are refused untouched, naming both ABIs or the set-up
// that was skipped.
TEST(ApiOptions, OnlyStructsSetUpForThisMajorAreTaken) {
  std::vector<uint8_t> ramp(128 * 128);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = (i * 7 + i / 128) & 0xFF;
  Coded lossless;
  // The reference, coded with NULL options: each accepted struct below must give these same bytes.
  ASSERT_EQ(pyra_encode_grey(ramp.data(), 128, 128, 1, nullptr, &lossless.data,
                             &lossless.size, nullptr),
            PYRA_OK);

  for (const Options_Case& c : kOptionsCases) {
    // Left uninitialised on purpose: Prepare decides what the struct holds, as a caller's stack
    // would.
    pyra_encode_options encode;
    uint8_t* out = reinterpret_cast<uint8_t*>(0x1);
    size_t size = 77;
    pyra_error error{};
    EXPECT_EQ(
        pyra_encode_grey(ramp.data(), 128, 128, 1,
                         Prepare(c, encode, pyra_encode_options_init_version),
                         &out, &size, &error),
        c.status)
        << c.what;
    EXPECT_EQ(error.message, Expected_Message(c, "pyra_encode_options_init"))
        << c.what;
    if (c.status == PYRA_OK) {
      EXPECT_TRUE(std::vector<uint8_t>(out, out + size) == lossless.bytes())
          << c.what;
      pyra_free(out);
    } else {
      EXPECT_EQ(out, reinterpret_cast<uint8_t*>(0x1)) << c.what;
      EXPECT_EQ(size, 77u) << c.what;
    }

    pyra_decode_options decode;
    pyra_image image{};
    // A size no image can have, to tell whether a refused call has written to the struct.
    image.lines = -3;
    EXPECT_EQ(pyra_decode(lossless.data, lossless.size,
                          Prepare(c, decode, pyra_decode_options_init_version),
                          &image, &error),
              c.status)
        << c.what;
    // `error` still holds what the encoder left in it. For the structs that were never set up, the
    // two texts differ in the _init function they name, so the decoder must have written its own.
    EXPECT_EQ(error.message, Expected_Message(c, "pyra_decode_options_init"))
        << c.what;
    if (c.status == PYRA_OK) {
      ASSERT_EQ(image.size, ramp.size()) << c.what;
      EXPECT_EQ(std::memcmp(image.samples, ramp.data(), ramp.size()), 0)
          << c.what;
      EXPECT_EQ(image.complete, 1) << c.what;
      pyra_free(image.samples);
    } else {
      EXPECT_EQ(image.lines, -3) << c.what;
    }
  }
}

// A struct of a major this library does not know may be of another size:
// only its first field, whose place never moves, is written.
TEST(ApiOptions, SetUpForAnUnknownMajorWritesTheFirstFieldAlone) {
  pyra_decode_options options;
  // Every byte gets a known value first, so that any write beyond abi can be seen; the comparison
  // starts at the first byte after that field.
  std::memset(&options, 0xA5, sizeof options);
  EXPECT_EQ(pyra_decode_options_init_version(&options, 0x0300),
            PYRA_ERROR_ARGUMENT);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&options);
  EXPECT_TRUE(std::all_of(bytes + sizeof options.abi, bytes + sizeof options,
                          [](uint8_t byte) { return byte == 0xA5; }));
  EXPECT_EQ(pyra_decode_options_init_version(nullptr, PYRA_ABI_VERSION),
            PYRA_ERROR_ARGUMENT);
  EXPECT_EQ(pyra_encode_options_init(nullptr), PYRA_ERROR_ARGUMENT);
}

// A field taken from reserved room keeps 0, "as before", for a caller built
// with an older header; this header's _init gives its default.
TEST(ApiOptions, SmoothEdgesIsOnFromItsMinorAndOffBefore) {
  // The field arrived with minor 2 of ABI 2: 0x0201 must get 0 and 0x0202 and later minors 1, the
  // ones newer than this library included.
  const struct {
    unsigned abi;
    int smooth_edges;
  } cases[] = {{0x0201, 0}, {0x0202, 1}, {PYRA_ABI_VERSION, 1}, {0x0207, 1}};
  for (const auto& c : cases) {
    pyra_decode_options options;
    // Garbage beforehand proves that the zeros found below were written by the set-up and were not
    // there by chance.
    std::memset(&options, 0xA5, sizeof options);
    ASSERT_EQ(pyra_decode_options_init_version(&options, c.abi), PYRA_OK);
    EXPECT_EQ(options.smooth_edges, c.smooth_edges) << std::hex << c.abi;
    EXPECT_TRUE(std::all_of(std::begin(options.reserved),
                            std::end(options.reserved),
                            [](uint32_t word) { return word == 0; }));
  }
}

// ------------------------------------------------------------------ rates

// Rates beyond what an image can use are "all there is", positive rates
// too small for a single float the smallest stream: neither may wrap into
// the other.
TEST(ApiRates, HugeRatesCodeEverythingAndTinyOnesTheLeast) {
  const double inf = std::numeric_limits<double>::infinity();
  // The smallest positive double, far below what a float can hold: converted to float it becomes
  // 0, and rate 0 means everything.
  const double denormal = std::numeric_limits<double>::denorm_min();
  for (pyra_kind kind : {PYRA_GREY, PYRA_COLOUR, PYRA_PLAIN}) {
    // Returns a copy of the bytes, as Coded frees its buffer when the lambda ends.
    const auto bytes_at = [&](double rate) {
      Coded coded;
      const pyra_status status =
          Encode_Sample(kind, At_Rate(rate), coded, nullptr);
      EXPECT_EQ(status, PYRA_OK) << kind << " at " << rate;
      return coded.bytes();
    };
    // A budget beyond any file, and one below the first decision.
    const std::vector<uint8_t> everything = bytes_at(1e6);
    const std::vector<uint8_t> least = bytes_at(1e-9);
    // The two references must lie far apart, or a rate that wrapped from one end to the other
    // could still compare equal.
    ASSERT_LT(least.size(), 64u) << kind;
    ASSERT_GT(everything.size(), 50000u) << kind;
    // The largest float is about 3.4e38, so each of these rates is beyond it; 3.5e38 lies just
    // outside.
    for (double huge : {1e39, 3.5e38, 1e300, inf})
      EXPECT_TRUE(bytes_at(huge) == everything) << kind << " at " << huge;
    // The smallest positive float is about 1.4e-45: 1e-46 would round to 0 and ask for the whole
    // image instead of the least.
    for (double tiny : {1e-46, 1e-300, denormal})
      EXPECT_TRUE(bytes_at(tiny) == least) << kind << " at " << tiny;
    if (kind == PYRA_GREY) {
      EXPECT_TRUE(bytes_at(0) == everything);
    }

    // Decoding: a huge rate reads every byte, a tiny one the least.
    pyra_status status;
    const std::vector<uint8_t> all = Decode_All(everything, 0, &status);
    ASSERT_EQ(status, PYRA_OK);
    const std::vector<uint8_t> first = Decode_All(everything, 1e-9, &status);
    for (double huge : {1e39, 1e300, inf})
      EXPECT_TRUE(Decode_All(everything, huge, &status) == all) << kind << huge;
    for (double tiny : {1e-46, 1e-300, denormal})
      EXPECT_TRUE(Decode_All(everything, tiny, &status) == first)
          << kind << tiny;
  }
}

// The messages a caller shows its users name the limit and the value.
TEST(ApiMisuse, MessagesNameTheLimitAndTheValue) {
  const std::vector<uint8_t> camera = pyra_test::Camera();
  pyra_error error{};
  uint8_t* out = nullptr;
  size_t size = 0;
  // The call takes lines before pixels, while the message gives width first: 50 lines of 100
  // pixels read as "100 x 50".
  EXPECT_EQ(
      pyra_encode_grey(camera.data(), 50, 100, 1, nullptr, &out, &size, &error),
      PYRA_ERROR_ARGUMENT);
  EXPECT_STREQ(error.message,
               "image of 100 x 50 pixels: the greyscale codec takes sides of "
               "121 to 8192");
  const pyra_encode_options one = At_Rate(1);
  // The camera buffer is far smaller than the 9000 * 40 * 3 bytes this call claims, so the size
  // has to be refused before any sample is read.
  EXPECT_EQ(
      pyra_encode_colour(camera.data(), 9000, 40, &one, &out, &size, &error),
      PYRA_ERROR_ARGUMENT);
  EXPECT_STREQ(error.message,
               "image of 40 x 9000 pixels: the colour codec takes sides of 32 "
               "to 8192");

  Coded coded;
  ASSERT_EQ(Encode_Sample(PYRA_GREY, At_Rate(0.1), coded, nullptr), PYRA_OK);
  pyra_decode_options options;
  pyra_decode_options_init(&options);
  options.max_pixels = 1000;
  // Reduced by 6 the image would have 8 * 8 = 64 pixels, well under the limit of 1000; the limit
  // is still held against the full 262144.
  options.reduce = 6;  // the decoder still holds the whole image
  pyra_image image{};
  EXPECT_EQ(pyra_decode(coded.data, coded.size, &options, &image, &error),
            PYRA_ERROR_LIMIT);
  EXPECT_STREQ(error.message,
               "image of 512 x 512 pixels (262144) is beyond the pixel limit "
               "of 1000");

  std::vector<uint8_t> tall = coded.bytes();
  tall[1] = 0xFF;  // lines far beyond the largest side
  // Lifts the limit of 1000, which could otherwise refuse the stream first. Naming the kind makes
  // the message speak of a greyscale stream.
  options.max_pixels = 0;
  options.kind = PYRA_GREY;
  EXPECT_EQ(pyra_decode(tall.data(), tall.size(), &options, &image, &error),
            PYRA_ERROR_STREAM);
  EXPECT_STREQ(error.message,
               "not a greyscale stream: its header gives 12800 x 16128 pixels, "
               "outside 64 to 8192");
}

// The codecs' own failure texts, which the classic programs print, reach a
// caller in the API's words; refusals name the values they were given.
TEST(ApiMisuse, MessagesAreTheApisWordsNotTheCodecs) {
  Coded grey, colour, plain;
  ASSERT_EQ(Encode_Sample(PYRA_GREY, At_Rate(0.5), grey, nullptr), PYRA_OK);
  ASSERT_EQ(Encode_Sample(PYRA_COLOUR, At_Rate(0.5), colour, nullptr), PYRA_OK);
  ASSERT_EQ(Encode_Sample(PYRA_PLAIN, At_Rate(0.5), plain, nullptr), PYRA_OK);
  pyra_decode_options threads_300;
  pyra_decode_options_init(&threads_300);
  threads_300.threads = 300;
  pyra_decode_options region;
  pyra_decode_options_init(&region);
  // The message lists corner, width and height: y and the height keep the 0 of the set-up, which
  // gives "-4,0,10,0".
  region.region_x = -4;
  region.region_width = 10;
  struct Case {
    const char* what;
    // A vector of its own, so that a case can hold the first few bytes of a stream or none at all.
    std::vector<uint8_t> bytes;
    pyra_kind kind;
    const pyra_decode_options* options;
    pyra_status status;
    const char* message;
  } cases[] = {
      {"nothing",
       {},
       PYRA_ANY,
       nullptr,
       PYRA_ERROR_TRUNCATED,
       "coded stream ends inside its header (0 bytes given)"},
      {"a grey header cut",
       {grey.data, grey.data + 5},
       PYRA_GREY,
       nullptr,
       PYRA_ERROR_TRUNCATED,
       "coded stream ends inside its header (5 bytes given)"},
      {"a colour header cut",
       {colour.data, colour.data + 9},
       PYRA_COLOUR,
       nullptr,
       PYRA_ERROR_TRUNCATED,
       "coded stream ends inside its header (9 bytes given)"},
      {"a plain-bit header cut",
       {plain.data, plain.data + 1},
       PYRA_PLAIN,
       nullptr,
       PYRA_ERROR_TRUNCATED,
       "coded stream ends inside its header (1 byte given)"},
      {"300 threads", grey.bytes(), PYRA_ANY, &threads_300, PYRA_ERROR_ARGUMENT,
       "threads must be 0 to 256, got 300"},
      {"a region left of the image", grey.bytes(), PYRA_ANY, &region,
       PYRA_ERROR_ARGUMENT,
       "a region's corner, width and height must be 0 or above, got "
       "-4,0,10,0"},
  };
  for (const Case& c : cases) {
    pyra_decode_options options;
    pyra_decode_options_init(&options);
    // The struct is copied before the kind is set: the other way round, the copy would overwrite
    // the kind of the case.
    if (c.options != nullptr) options = *c.options;
    options.kind = c.kind;
    pyra_image image{};
    pyra_error error{};
    EXPECT_EQ(
        pyra_decode(c.bytes.data(), c.bytes.size(), &options, &image, &error),
        c.status)
        << c.what;
    EXPECT_STREQ(error.message, c.message) << c.what;
  }
  // The codec's words within a message of the layers above it, which keep
  // their own.
  const std::pair<const char*, const char*> texts[] = {
      {"pyra file's tile 3: invalid < Decoder > file",
       "pyra file's tile 3: the coded stream holds values no encoder writes"},
      {"< Decoder > end of file reached",
       "the coded stream ends before its decoding does"},
      {"< Encoder > cannot write to file",
       "the coded bytes could not be written"},
  };
  // Calls the translation directly, so no stream has to be built that provokes each failure. In
  // the first pair the words before the codec's text, "pyra file's tile 3: ", must survive.
  for (const auto& [codec, user] : texts)
    EXPECT_EQ(
        pyra::api::User_Message(pyra::Failure(pyra::Fault::stream, codec)),
        user);
}

// A header the caller filled itself may hold anything; what it cannot
// describe takes no bytes instead of a product that wrapped.
TEST(ApiHeader, DecodedSizeOfAnImpossibleHeaderIsZero) {
  pyra_header header{};
  header.lines = 512;
  header.pixels = 512;
  header.channels = 3;
  header.bytes_per_sample = 1;
  // 512 * 512 * 3 = 786432 bytes in full; reduced by 2 both sides are quartered, which leaves 128
  // * 128 * 3 = 49152.
  EXPECT_EQ(pyra_decoded_size(&header, 0), 512u * 512 * 3);
  EXPECT_EQ(pyra_decoded_size(&header, 2), 128u * 128 * 3);
  struct Case {
    const char* what;
    int lines, pixels, channels, bytes;
  };
  // One impossible field or pair of fields a case. The largest ints give a product of about
  // 2.8e19, beyond the 1.8e19 that 64 bits hold, so a plain multiplication would wrap to a
  // believable size.
  const Case cases[] = {
      {"negative lines", -5, 512, 1, 1},
      {"no pixels", 512, 0, 1, 1},
      {"beyond the side of a pyra file", 512, 2000000, 1, 1},
      {"two channels", 512, 512, 2, 1},
      {"three bytes", 512, 512, 1, 3},
      {"largest ints", INT32_MAX, INT32_MAX, 3, 2},
  };
  for (const Case& c : cases) {
    pyra_header bad{};
    bad.lines = c.lines;
    bad.pixels = c.pixels;
    bad.channels = c.channels;
    bad.bytes_per_sample = c.bytes;
    EXPECT_EQ(pyra_decoded_size(&bad, 0), 0u) << c.what;
  }
}

TEST(ApiHeader, TellsSizeAndFieldsBeforeAnyDecoding) {
  const std::vector<uint16_t> ramp = pyra_test::Ramp16(200, 136, 7);
  Coded coded;
  // A smoothing other than 0, so that finding 3 in the header shows the value was stored and not
  // just left at its default.
  const pyra_encode_options options = At_Rate(0, 3);
  ASSERT_EQ(pyra_encode_grey(ramp.data(), 200, 136, 2, &options, &coded.data,
                             &coded.size, nullptr),
            PYRA_OK);
  pyra_header header{};
  ASSERT_EQ(pyra_read_header(coded.data, coded.size, PYRA_ANY, &header, nullptr),
            PYRA_OK);
  EXPECT_EQ(header.kind, PYRA_GREY);
  EXPECT_EQ(header.lines, 200);
  EXPECT_EQ(header.pixels, 136);
  EXPECT_EQ(header.bytes_per_sample, 2);
  EXPECT_EQ(header.channels, 1);
  EXPECT_EQ(header.smoothing, 3);
  EXPECT_EQ(pyra_decoded_size(&header, 0), 200u * 136 * 2);
  // Three bytes cannot hold the header, which must be reported as truncation and not as a foreign
  // stream.
  EXPECT_EQ(pyra_read_header(coded.data, 3, PYRA_ANY, &header, nullptr),
            PYRA_ERROR_TRUNCATED);
}

// ---------------------------------------------------------------- threads

TEST(ApiThreads, RunsAtOnceGiveTheBytesOfRunsOneAtATime) {
  const std::vector<uint8_t> camera = pyra_test::Camera();
  const std::vector<uint16_t> ramp = pyra_test::Ramp16(256, 200, 9);
  struct Job { const void* samples; int lines, pixels, bytes; double rate; };
  const Job jobs[] = {{camera.data(), 512, 512, 1, 0.25},
                      {camera.data(), 512, 512, 1, 0},
                      {ramp.data(), 256, 200, 2, 1},
                      {ramp.data(), 256, 200, 2, 0}};
  constexpr int JOBS = sizeof jobs / sizeof jobs[0];
  auto run = [&](const Job& job, std::vector<uint8_t>& coded,
                 std::vector<uint8_t>& decoded) {
    const pyra_encode_options options = At_Rate(job.rate);
    Coded out;
    // A failure leaves both vectors empty and is noticed by the ASSERT after the joins, so no
    // assertion runs inside the threads on this path.
    if (pyra_encode_grey(job.samples, job.lines, job.pixels, job.bytes,
                         &options, &out.data, &out.size, nullptr) != PYRA_OK)
      return;
    coded = out.bytes();
    pyra_status status;
    // Half the coded rate makes the decoder stop inside the stream: 0.25 is decoded at 0.125. A
    // lossless job keeps rate 0 and is read whole.
    decoded = Decode_All(coded, job.rate / 2, &status);
  };
  // Index 0 holds the coded bytes and index 1 the decoded samples. Each thread writes to the pair
  // of its own job alone, so no lock is needed.
  std::vector<uint8_t> alone[JOBS][2], together[JOBS][2];
  for (int k = 0; k < JOBS; ++k) run(jobs[k], alone[k][0], alone[k][1]);
  std::vector<std::thread> threads;
  // std::thread copies its arguments, so the job and the two result vectors go in as references;
  // all of them live until the joins below.
  for (int k = 0; k < JOBS; ++k)
    threads.emplace_back(run, std::cref(jobs[k]), std::ref(together[k][0]),
                         std::ref(together[k][1]));
  for (std::thread& thread : threads) thread.join();
  for (int k = 0; k < JOBS; ++k) {
    // Two failed runs would both be empty and compare equal, so an empty stream ends the test
    // first.
    ASSERT_FALSE(alone[k][0].empty()) << k;
    EXPECT_TRUE(alone[k][0] == together[k][0]) << k;
    EXPECT_TRUE(alone[k][1] == together[k][1]) << k;
  }
}

// A crop of odd size (no multiple of a strip's width nor of any thread
// count) of a bundled sample: `channels` bytes per pixel.
std::vector<uint8_t> Odd_Crop(const std::vector<uint8_t>& sample, int channels,
                              int lines, int pixels) {
  std::vector<uint8_t> crop;
  for (int i = 0; i < lines; ++i) {
    const uint8_t* line = sample.data() + (static_cast<size_t>(i) * 512 + 37) * channels;
    crop.insert(crop.end(), line, line + static_cast<size_t>(pixels) * channels);
  }
  return crop;
}

// Every kind coded and decoded (whole, at a rate, reduced, a prefix) with
// 1, 2 and 7 threads: the bytes and samples of one thread each time.
TEST(ApiThreads, TheThreadCountNeverMovesAByte) {
  const std::vector<uint8_t> grey = Odd_Crop(pyra_test::Camera(), 1, 301, 263);
  const std::vector<uint8_t> rgb = Odd_Crop(pyra_test::Astronaut(), 3, 217, 299);
  const std::vector<uint16_t> deep = pyra_test::Ramp16(233, 187, 5);
  struct Case { const char* what; pyra_kind kind; const void* samples; int lines, pixels, bytes; double rate; int smoothing; };
  // The samples are pointers into the three vectors above, which must outlive the loop. The bytes
  // of the colour case are not passed on, as its encoder takes no such argument.
  const Case cases[] = {
      {"grey lossless", PYRA_GREY, grey.data(), 301, 263, 1, 0, 0},
      {"grey 1 bpp smoothed", PYRA_GREY, grey.data(), 301, 263, 1, 1, 2},
      {"grey 2 bytes lossless", PYRA_GREY, deep.data(), 233, 187, 2, 0, 0},
      {"colour 1 bpp", PYRA_COLOUR, rgb.data(), 217, 299, 3, 1, 0},
      {"plain 1 bpp", PYRA_PLAIN, grey.data(), 301, 263, 1, 1, 0},
      {"plain 2 bytes", PYRA_PLAIN, deep.data(), 233, 187, 2, 2, 1},
  };
  // Codes one case with a given number of threads. Everything else in the options is the same from
  // call to call, so a difference can come from the thread count alone.
  auto code = [](const Case& c, int threads) {
    pyra_encode_options options = At_Rate(c.rate, c.smoothing);
    options.threads = threads;
    Coded out;
    pyra_status status = PYRA_ERROR_INTERNAL;
    if (c.kind == PYRA_COLOUR)
      status = pyra_encode_colour(static_cast<const uint8_t*>(c.samples), c.lines,
                                  c.pixels, &options, &out.data, &out.size, nullptr);
    else
      status = (c.kind == PYRA_GREY ? pyra_encode_grey : pyra_encode_plain)(
          c.samples, c.lines, c.pixels, c.bytes, &options, &out.data, &out.size,
          nullptr);
    EXPECT_EQ(status, PYRA_OK);
    return out.bytes();
  };
  auto decode = [](const std::vector<uint8_t>& stream, size_t size, double rate,
                   int reduce, int threads) {
    pyra_decode_options options;
    pyra_decode_options_init(&options);
    options.rate = rate;
    options.reduce = reduce;
    // Set when fewer bytes are passed than the stream has, so one lambda serves both whole streams
    // and prefixes.
    options.partial = size < stream.size();
    options.threads = threads;
    pyra_image image{};
    EXPECT_EQ(pyra_decode(stream.data(), size, &options, &image, nullptr), PYRA_OK);
    const uint8_t* first = static_cast<const uint8_t*>(image.samples);
    std::vector<uint8_t> samples(first, first + image.size);
    pyra_free(image.samples);
    return samples;
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> stream = code(c, 1);
    ASSERT_FALSE(stream.empty()) << c.what;
    struct Reading { size_t size; double rate; int reduce; };
    // Four ways of reading: whole, stopped at half a bit per pixel, at half the side, and the
    // first third of the bytes. Each must agree with its own reading on one thread, not with the
    // original image.
    const Reading readings[] = {{stream.size(), 0, 0},
                                {stream.size(), 0.5, 0},
                                {stream.size(), 0, 1},
                                {stream.size() / 3, 0, 0}};
    for (int threads : {2, 7}) {
      EXPECT_TRUE(code(c, threads) == stream) << c.what << ", " << threads << " threads";
      for (const Reading& r : readings)
        EXPECT_TRUE(decode(stream, r.size, r.rate, r.reduce, threads) ==
                    decode(stream, r.size, r.rate, r.reduce, 1))
            << c.what << ", " << threads << " threads, " << r.size << " bytes at "
            << r.rate << ", reduce " << r.reduce;
    }
  }
}

}  // namespace

// The default limit lets a real image through at any useful rate and stops
// a head of a few bytes that asks for gigapixels; it never wraps.
TEST(ApiLimits, DefaultPixelLimitGrowsWithTheCodedBytes) {
  struct Case {
    uint64_t coded_bytes, limit;
  } cases[] = {
      {0, PYRA_DEFAULT_MAX_PIXELS},
      {68, PYRA_DEFAULT_MAX_PIXELS},
      {PYRA_DEFAULT_MAX_PIXELS / PYRA_DEFAULT_PIXELS_PER_BYTE,
       PYRA_DEFAULT_MAX_PIXELS},
      {300000000, 300000000ull * PYRA_DEFAULT_PIXELS_PER_BYTE},
      {UINT64_MAX / 2, UINT64_MAX},
  };
  // Short streams get the fixed floor, and the third case is the length at which the allowance per
  // byte just reaches it. Above that the limit grows with the bytes, and where the product would
  // not fit 64 bits it stays at UINT64_MAX.
  for (const Case& c : cases)
    EXPECT_EQ(pyra_default_max_pixels(c.coded_bytes), c.limit) << c.coded_bytes;
}

TEST(ApiMetadata, KnownTypesAreTheFourCharacterTypesOfThisVersion) {
  // The trailing space belongs to the type: "geo " is known, "geo" and "geo  " are not. Case
  // counts, and a fifth character after a known type makes it unknown.
  for (const char* known : {"icc ", "exif", "xmp ", "text", "geo "})
    EXPECT_EQ(pyra_metadata_type_known(known), 1) << known;
  for (const char* other : {"ICC ", "geo", "geo  ", "", "text\x01", "zzzz"})
    EXPECT_EQ(pyra_metadata_type_known(other), 0) << other;
  // A null pointer is answered as an unknown type.
  EXPECT_EQ(pyra_metadata_type_known(nullptr), 0);
}
