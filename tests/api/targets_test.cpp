// Quality targets: the PSNR the library measures, and the prefix of a
// stream that reaches a PSNR (it does, and one byte less does not).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "api_support.h"

namespace {

using pyra_test::At_Rate;
using pyra_test::Coded;

// The PSNR as the header documents it, computed apart from the library.
double Expected_Psnr(const std::vector<uint8_t>& original,
                     const std::vector<uint8_t>& decoded,
                     int bytes_per_sample) {
  // Counts samples, not pixels: a colour buffer of 512 x 512 pixels gives 786432, so the mean
  // squared error runs over all channels together.
  const size_t count = original.size() / bytes_per_sample;
  auto sample = [&](const std::vector<uint8_t>& v, size_t i) -> double {
    if (bytes_per_sample == 1) return v[i];
    // The two bytes are copied into an integer in the machine's own byte order, the order Bytes_Of
    // leaves them in. A copy needs no alignment of the byte buffer, which a cast pointer would.
    uint16_t value;
    std::memcpy(&value, &v[2 * i], 2);
    return value;
  };
  double largest = 0, sum = 0;
  for (size_t i = 0; i < count; ++i) {
    // Only the original sets the peak. A decoded sample that overshoots adds to the error but
    // can't raise the scale it is measured on.
    largest = std::max(largest, sample(original, i));
    const double d = sample(original, i) - sample(decoded, i);
    sum += d * d;
  }
  // With one byte per sample the peak is 255 whatever the image holds; only two-byte samples have
  // it derived from their content.
  double peak = 255;
  if (bytes_per_sample == 2) {
    // Grows through 1, 3, 7, 15 and so on to the first value of that form not below the largest
    // sample: 1000 gives 1023. An all-zero original keeps peak 1, so the logarithm never gets a
    // zero.
    peak = 1;
    while (peak < largest) peak = 2 * peak + 1;
  }
  // Equal buffers give infinity, which also avoids dividing by zero. Otherwise peak * peak * count
  // / sum is the squared peak over the mean squared error, sum / count.
  return sum == 0 ? HUGE_VAL : 10 * std::log10(peak * peak * count / sum);
}

// The samples a prefix decodes to, read as a whole buffer.
std::vector<uint8_t> Decode_Prefix(const Coded& coded, size_t size) {
  // An ASSERT macro returns without a value, so it can't stand in a function that returns a
  // vector. A failed decode is recorded as a test failure and the function runs on.
  pyra_image image{};
  EXPECT_EQ(pyra_decode(coded.data, size, nullptr, &image, nullptr), PYRA_OK);
  const uint8_t* samples = static_cast<const uint8_t*>(image.samples);
  // image.size is used as a count of bytes, also for 16-bit samples. The copy has to come before
  // the buffer is freed.
  std::vector<uint8_t> bytes(samples, samples + image.size);
  pyra_free(image.samples);
  return bytes;
}

// Keeps the machine's byte order, so the result can be passed both to the encoder as 16-bit
// samples and to Expected_Psnr as bytes.
std::vector<uint8_t> Bytes_Of(const std::vector<uint16_t>& samples) {
  std::vector<uint8_t> bytes(samples.size() * 2);
  std::memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}

// One row of the parametrised test. The side of the image isn't stored, because the test derives
// it from bytes_per_sample.
struct Target_Case {
  const char* name;
  pyra_kind kind;
  int bytes_per_sample;  // 2: the 12-bit ramp, 1: the bundled sample
  double rate;  // of the whole stream: 0 lossless, else beyond the image
  double target_db;
};

// googletest finds this by argument-dependent lookup and prints the case's name in its output
// instead of a dump of the struct's bytes.
void PrintTo(const Target_Case& c, std::ostream* out) { *out << c.name; }

class Prefix_For_Psnr : public ::testing::TestWithParam<Target_Case> {};

TEST_P(Prefix_For_Psnr, ReachesTheTargetAndOneByteLessMisses) {
  const Target_Case& c = GetParam();
  // The side must agree with the buffer chosen next: the ramp is built at 160 x 160, while the
  // bundled images are 512 x 512.
  const int side = c.bytes_per_sample == 2 ? 160 : 512;
  const std::vector<uint8_t> original =
      c.kind == PYRA_COLOUR     ? pyra_test::Astronaut()
      : c.bytes_per_sample == 2 ? Bytes_Of(pyra_test::Ramp16(side, side, 7))
                                : pyra_test::Camera();
  const pyra_encode_options options = At_Rate(c.rate);
  Coded coded;
  // The grey and plain encoders share one signature, so the inner condition picks the function and
  // the arguments are written once. The colour encoder takes no bytes per sample and needs its own
  // call.
  pyra_status status =
      c.kind == PYRA_COLOUR
          ? pyra_encode_colour(original.data(), side, side, &options,
                               &coded.data, &coded.size, nullptr)
          : (c.kind == PYRA_GREY ? pyra_encode_grey : pyra_encode_plain)(
                original.data(), side, side, c.bytes_per_sample, &options,
                &coded.data, &coded.size, nullptr);
  ASSERT_EQ(status, PYRA_OK);

  size_t prefix = 0;
  double reached = 0;
  pyra_error error{};
  ASSERT_EQ(
      pyra_prefix_for_psnr(coded.data, coded.size, original.data(), c.target_db,
                           nullptr, &prefix, &reached, &error),
      PYRA_OK)
      << error.message;
  // Strictly shorter, because the whole stream is also the answer for a target out of reach.
  // Equality here would leave open whether the target was met at all.
  ASSERT_LT(prefix, coded.size);
  const double at_prefix =
      Expected_Psnr(original, Decode_Prefix(coded, prefix), c.bytes_per_sample);
  // Decode_Prefix expects success for this shorter length too, so the targets in the table must
  // need more than the header alone.
  const double one_less = Expected_Psnr(
      original, Decode_Prefix(coded, prefix - 1), c.bytes_per_sample);
  EXPECT_GE(at_prefix, c.target_db);
  // Compared within a few units in the last place, as the library and Expected_Psnr each do their
  // own floating-point arithmetic.
  EXPECT_DOUBLE_EQ(reached, at_prefix);
  EXPECT_LT(one_less, c.target_db);
}

INSTANTIATE_TEST_SUITE_P(
    EveryKind, Prefix_For_Psnr,
    ::testing::Values(Target_Case{"grey_30dB", PYRA_GREY, 1, 0, 30},
                      Target_Case{"grey_45dB", PYRA_GREY, 1, 0, 45},
                      Target_Case{"grey_12_bits_in_16", PYRA_GREY, 2, 0, 40},
                      Target_Case{"colour_30dB", PYRA_COLOUR, 1, 64, 30},
                      Target_Case{"plain_32dB", PYRA_PLAIN, 1, 64, 32}),
    [](const ::testing::TestParamInfo<Target_Case>& info) {
      // The name becomes the suffix of the test's name, so it must be unique in the list and hold
      // only letters, digits and underscores.
      return info.param.name;
    });

// An infinite target asks for a decode without any error, which a stream coded at rate 0 can give.
TEST(PrefixForPsnr, LosslessTargetTakesTheWholeGreyStream) {
  const std::vector<uint8_t> camera = pyra_test::Camera();
  Coded coded;
  const pyra_encode_options options = At_Rate(0);
  ASSERT_EQ(pyra_encode_grey(camera.data(), 512, 512, 1, &options, &coded.data,
                             &coded.size, nullptr),
            PYRA_OK);
  size_t prefix = 0;
  double reached = 0;
  ASSERT_EQ(pyra_prefix_for_psnr(coded.data, coded.size, camera.data(),
                                 HUGE_VAL, nullptr, &prefix, &reached, nullptr),
            PYRA_OK);
  EXPECT_TRUE(std::isinf(reached));
  // The prefix isn't compared with coded.size. What counts is that it restores every sample and
  // that one byte less does not.
  EXPECT_TRUE(Decode_Prefix(coded, prefix) == camera);
  EXPECT_FALSE(Decode_Prefix(coded, prefix - 1) == camera);
}

TEST(PrefixForPsnr, TargetBeyondTheStreamGivesItWholeAndWhatItReaches) {
  const std::vector<uint8_t> rgb = pyra_test::Astronaut();
  Coded coded;
  // 2 bits per pixel leaves 90 dB out of reach: with peak 255 and 786432 samples, that target
  // allows a total squared error of only about 51.
  const pyra_encode_options options = At_Rate(2);
  ASSERT_EQ(pyra_encode_colour(rgb.data(), 512, 512, &options, &coded.data,
                               &coded.size, nullptr),
            PYRA_OK);
  size_t prefix = 0;
  double reached = 0;
  ASSERT_EQ(pyra_prefix_for_psnr(coded.data, coded.size, rgb.data(), 90,
                                 nullptr, &prefix, &reached, nullptr),
            PYRA_OK);
  // Missing the target is no error: the call returns PYRA_OK with the full length, and the caller
  // learns of the miss only by comparing reached with the target.
  EXPECT_EQ(prefix, coded.size);
  EXPECT_LT(reached, 90);
  EXPECT_DOUBLE_EQ(reached,
                   Expected_Psnr(rgb, Decode_Prefix(coded, prefix), 1));
}

TEST(PrefixForPsnr, RefusesMisuseAndLeavesOutputsAlone) {
  const std::vector<uint8_t> camera = pyra_test::Camera();
  Coded coded;
  const pyra_encode_options at_rate = At_Rate(0.5);
  ASSERT_EQ(pyra_encode_grey(camera.data(), 512, 512, 1, &at_rate, &coded.data,
                             &coded.size, nullptr),
            PYRA_OK);
  // Both option sets start from the library's defaults and change one field, so a refusal can be
  // put down to that field.
  pyra_decode_options reduced;
  pyra_decode_options_init(&reduced);
  reduced.reduce = 1;
  pyra_decode_options limited;
  pyra_decode_options_init(&limited);
  // Far below the 512 x 512 = 262144 pixels of the coded image.
  limited.max_pixels = 1000;
  const std::vector<uint8_t> not_coded(100, 0x55);
  // Each row spoils one argument and keeps the others usable, so the expected status belongs to
  // that argument. The null stream, for instance, comes with a size of 10, not 0.
  struct Row {
    const char* what;
    const uint8_t* stream;
    size_t size;
    const void* original;
    double target;
    const pyra_decode_options* options;
    pyra_status status;
  } rows[] = {
      {"null stream", nullptr, 10, camera.data(), 30, nullptr,
       PYRA_ERROR_ARGUMENT},
      {"empty stream", coded.data, 0, camera.data(), 30, nullptr,
       PYRA_ERROR_ARGUMENT},
      {"null original", coded.data, coded.size, nullptr, 30, nullptr,
       PYRA_ERROR_ARGUMENT},
      {"target not a number", coded.data, coded.size, camera.data(), NAN,
       nullptr, PYRA_ERROR_ARGUMENT},
      {"a reduced decode", coded.data, coded.size, camera.data(), 30, &reduced,
       PYRA_ERROR_ARGUMENT},
      {"over the pixel limit", coded.data, coded.size, camera.data(), 30,
       &limited, PYRA_ERROR_LIMIT},
      {"not a stream", not_coded.data(), not_coded.size(), camera.data(), 30,
       nullptr, PYRA_ERROR_STREAM},
      {"cut inside its header", coded.data, 3, camera.data(), 30, nullptr,
       PYRA_ERROR_TRUNCATED},
  };
  for (const Row& row : rows) {
    // Marker values, checked after the call to show that a refusal writes neither output. The
    // error struct is the one thing it does fill in.
    size_t prefix = 12345;
    double reached = -1;
    pyra_error error{};
    EXPECT_EQ(
        pyra_prefix_for_psnr(row.stream, row.size, row.original, row.target,
                             row.options, &prefix, &reached, &error),
        row.status)
        << row.what;
    EXPECT_EQ(error.status, row.status) << row.what;
    EXPECT_NE(error.message[0], '\0') << row.what;
    EXPECT_EQ(prefix, 12345u) << row.what;
    EXPECT_EQ(reached, -1) << row.what;
  }
}

// ---- the search against a plain bisection ----------------------------------

// An image, a stream of it as targets search it (greyscale lossless, the
// others at 2 bits per pixel, so that a target may lie beyond the whole
// stream) and its header.
struct Searched {
  // Set in the initialiser list, since the constructor's body already relies on kind through Rate
  // and Encode.
  pyra_kind kind;
  int side;
  int bytes_per_sample;
  std::vector<uint8_t> original;
  std::vector<uint8_t> stream;
  pyra_header header;

  // The steps depend on each other: Encode reads original, and the header is read from the
  // finished stream. Failures are recorded with EXPECT, because ASSERT macros can't be used in a
  // constructor.
  Searched(pyra_kind kind_of, int bytes)
      : kind(kind_of), side(bytes == 2 ? 160 : 512), bytes_per_sample(bytes) {
    original = kind == PYRA_COLOUR ? pyra_test::Astronaut()
               : bytes == 2        ? Bytes_Of(pyra_test::Ramp16(side, side, 3))
                                   : pyra_test::Camera();
    const pyra_encode_options options = At_Rate(Rate());
    Coded coded;
    EXPECT_EQ(Encode(options, &coded.data, &coded.size), PYRA_OK);
    // Copied into a member because coded is local to the constructor.
    stream = coded.bytes();
    EXPECT_EQ(
        pyra_read_header(stream.data(), stream.size(), kind, &header, nullptr),
        PYRA_OK);
  }

  // Used for the stream built here and again for pyra_encode_for_psnr in the test. Both must be
  // coded at the same rate, or their bytes could not be compared.
  double Rate() const { return kind == PYRA_GREY ? 0 : 2; }

  pyra_status Encode(const pyra_encode_options& options, uint8_t** out,
                     size_t* size) const {
    if (kind == PYRA_COLOUR)
      return pyra_encode_colour(original.data(), side, side, &options, out,
                                size, nullptr);
    return (kind == PYRA_GREY ? pyra_encode_grey : pyra_encode_plain)(
        original.data(), side, side, bytes_per_sample, &options, out, size,
        nullptr);
  }

  // A length that doesn't decode counts as minus infinity, below any finite target, so the
  // bisection treats it as a miss where Decode_Prefix would fail the test.
  double Psnr_At(size_t size) const {
    pyra_image image{};
    if (pyra_decode(stream.data(), size, nullptr, &image, nullptr) != PYRA_OK)
      return -HUGE_VAL;
    const uint8_t* samples = static_cast<const uint8_t*>(image.samples);
    const double psnr = Expected_Psnr(
        original, std::vector<uint8_t>(samples, samples + image.size),
        bytes_per_sample);
    pyra_free(image.samples);
    return psnr;
  }

  // The whole stream when even it misses; else the halving of the lengths
  // from the header's to the whole, a miss kept below a reach.
  size_t Bisected(double target) const {
    size_t reaching = stream.size();
    if (Psnr_At(reaching) < target) return reaching;
    // Taken as a miss without decoding it, so the smallest possible answer is the header's own
    // length.
    size_t missing = header.header_bytes - 1;
    // Throughout, reaching meets the target and missing doesn't, or is the length before the
    // header's end. The loop stops when they are neighbours. With a header of 20 bytes and a
    // stream of 100, it starts from 19 and 100 and tries 59 first.
    while (reaching - missing > 1) {
      // The gap is at least 2 here, so middle lies strictly between the two bounds and each round
      // narrows them.
      const size_t middle = missing + (reaching - missing) / 2;
      (Psnr_At(middle) >= target ? reaching : missing) = middle;
    }
    return reaching;
  }
};

// The targets must be in rising order, because the test takes the first as met by the header alone
// and the last as the extreme one.
struct Search_Case {
  const char* name;
  pyra_kind kind;
  int bytes_per_sample;
  // Below the header's image, between passes, and beyond the whole stream
  // (for greyscale, exact: infinity, which the lossless stream reaches).
  std::vector<double> targets;
};

void PrintTo(const Search_Case& c, std::ostream* out) { *out << c.name; }

class Prefix_Search : public ::testing::TestWithParam<Search_Case> {};

// The search finds the prefix a plain bisection finds; coded as it is
// searched, the stream gives the same prefixes for every target at once,
// on one thread or several, and its first bytes are the whole stream's.
TEST_P(Prefix_Search, FindsWhatABisectionFinds) {
  const Search_Case& c = GetParam();
  const Searched searched(c.kind, c.bytes_per_sample);
  const std::vector<uint8_t>& stream = searched.stream;
  std::vector<size_t> expected;
  for (double target : c.targets) {
    // Adds the target to the message of any failure in this round of the loop.
    SCOPED_TRACE(target);
    expected.push_back(searched.Bisected(target));
    size_t prefix = 0;
    double reached = 0;
    ASSERT_EQ(pyra_prefix_for_psnr(stream.data(), stream.size(),
                                   searched.original.data(), target, nullptr,
                                   &prefix, &reached, nullptr),
              PYRA_OK);
    EXPECT_EQ(prefix, expected.back());
    // Exact equality, unlike the tolerance in the tests above: the library's figure must match
    // Expected_Psnr to the last bit.
    EXPECT_EQ(reached, searched.Psnr_At(prefix));
  }
  EXPECT_EQ(expected.front(), searched.header.header_bytes);
  // For greyscale the last target is infinity, and the prefix that reaches it may be shorter than
  // the stream. For the other kinds 90 dB is missed, so the answer must be the whole stream.
  if (c.kind == PYRA_GREY)
    EXPECT_TRUE(std::isinf(searched.Psnr_At(expected.back())));
  else
    EXPECT_EQ(expected.back(), stream.size());
  for (int threads : {1, 3}) {
    SCOPED_TRACE(threads);
    pyra_encode_options options = At_Rate(searched.Rate());
    options.threads = threads;
    // The call fills one entry per target in each array, so both must be as long as the list of
    // targets.
    std::vector<size_t> prefixes(c.targets.size());
    std::vector<double> reached(c.targets.size());
    Coded coded;
    ASSERT_EQ(
        pyra_encode_for_psnr(
            c.kind, searched.original.data(), searched.side, searched.side,
            c.bytes_per_sample, c.targets.data(), c.targets.size(), &options,
            &coded.data, &coded.size, prefixes.data(), reached.data(), nullptr),
        PYRA_OK);
    // Compares element by element, so the prefixes must come back in the order of the targets.
    EXPECT_EQ(prefixes, expected);
    // Coding ends with the longest prefix asked for, so the stream may be shorter than the one in
    // searched.
    EXPECT_EQ(coded.size, *std::max_element(expected.begin(), expected.end()));
    EXPECT_TRUE(
        coded.bytes() ==
        std::vector<uint8_t>(stream.begin(), stream.begin() + coded.size));
    for (size_t i = 0; i < prefixes.size(); ++i)
      EXPECT_EQ(reached[i], searched.Psnr_At(prefixes[i])) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryKind, Prefix_Search,
    ::testing::Values(
        Search_Case{
            "grey_8_bits", PYRA_GREY, 1, {1, 27.5, 36, 44.25, HUGE_VAL}},
        Search_Case{
            "grey_12_bits_in_16", PYRA_GREY, 2, {1, 33, 47.5, HUGE_VAL}},
        Search_Case{"colour", PYRA_COLOUR, 1, {1, 24, 31.75, 90}},
        Search_Case{"plain_bits", PYRA_PLAIN, 1, {1, 29, 38.5, 90}}),
    [](const ::testing::TestParamInfo<Search_Case>& info) {
      return info.param.name;
    });

// A target met by prefixes far apart stops the coding: the stream given is
// no longer than the longest prefix asked for.
TEST(EncodeForPsnr, CodesNoFurtherThanTheLongestPrefix) {
  const Searched searched(PYRA_COLOUR, 1);
  // The harder target comes first, so the longer prefix is expected at index 0: results follow the
  // caller's order, not the order of size.
  const double targets[] = {28, 22};
  size_t prefixes[2];
  double reached[2];
  const pyra_encode_options options = At_Rate(2);
  Coded coded;
  ASSERT_EQ(pyra_encode_for_psnr(PYRA_COLOUR, searched.original.data(), 512,
                                 512, 1, targets, 2, &options, &coded.data,
                                 &coded.size, prefixes, reached, nullptr),
            PYRA_OK);
  EXPECT_EQ(coded.size, std::max(prefixes[0], prefixes[1]));
  EXPECT_LT(prefixes[1], prefixes[0]);
  // At 2 bits per pixel the whole stream comes to about 65536 bytes, so the coding has to stop
  // before about 6550.
  EXPECT_LT(coded.size, searched.stream.size() / 10);
  EXPECT_GE(reached[0], 28);
  EXPECT_GE(reached[1], 22);
}

TEST(EncodeForPsnr, RefusesAsTheEncodingCallsDoAndLeavesOutputsAlone) {
  const std::vector<uint8_t> camera = pyra_test::Camera();
  const pyra_encode_options at_rate = At_Rate(1);
  const pyra_encode_options lossless = At_Rate(0);
  // Named variables, because the rows hold pointers to their targets.
  const double target = 30, not_a_number = NAN;
  struct Row {
    const char* what;
    pyra_kind kind;
    const void* samples;
    // The colour row uses 256 so that the grey image's 262144 bytes cover the 256 x 256 x 3 =
    // 196608 a colour image of that side takes.
    int side;
    int bytes_per_sample;
    const double* targets;
    size_t count;
    const pyra_encode_options* options;
    const char* message;
  } rows[] = {
      {"null samples", PYRA_GREY, nullptr, 512, 1, &target, 1, &at_rate,
       "samples is null"},
      {"no kind", PYRA_ANY, camera.data(), 512, 1, &target, 1, &at_rate,
       "unknown kind of stream"},
      {"a sample size", PYRA_GREY, camera.data(), 512, 3, &target, 1, &at_rate,
       "bytes per sample must be 1 or 2, got 3"},
      {"too small", PYRA_PLAIN, camera.data(), 32, 1, &target, 1, &at_rate,
       "image of 32 x 32 pixels: the plain-bit codec takes sides of 64 to "
       "8192"},
      {"colour lossless", PYRA_COLOUR, camera.data(), 256, 1, &target, 1,
       &lossless, "the colour codec needs a rate above 0"},
      {"no targets", PYRA_GREY, camera.data(), 512, 1, nullptr, 1, &at_rate,
       "targets_db, prefix_sizes and reached_db must not be null, nor count 0"},
      {"no count", PYRA_GREY, camera.data(), 512, 1, &target, 0, &at_rate,
       "targets_db, prefix_sizes and reached_db must not be null, nor count 0"},
      {"a target not a number", PYRA_GREY, camera.data(), 512, 1, &not_a_number,
       1, &at_rate, "the target PSNR is not a number"},
  };
  for (const Row& row : rows) {
    // Starts null and must stay null, so a refused call leaves the caller nothing to free.
    uint8_t* out = nullptr;
    size_t size = 12345, prefix = 12345;
    double reached = -1;
    pyra_error error{};
    EXPECT_EQ(pyra_encode_for_psnr(row.kind, row.samples, row.side, row.side,
                                   row.bytes_per_sample, row.targets, row.count,
                                   row.options, &out, &size, &prefix, &reached,
                                   &error),
              PYRA_ERROR_ARGUMENT)
        << row.what;
    // Every row expects the same status, so only the exact text shows that the call was refused
    // for the intended reason.
    EXPECT_STREQ(error.message, row.message) << row.what;
    EXPECT_EQ(out, nullptr) << row.what;
    EXPECT_EQ(size, 12345u) << row.what;
    EXPECT_EQ(prefix, 12345u) << row.what;
    EXPECT_EQ(reached, -1) << row.what;
  }
}

TEST(Psnr, PeakIsTheOriginalsSignificantBits) {
  // 16-bit samples of at most 1000: 10 significant bits, peak 1023.
  std::vector<uint16_t> original(64 * 64, 1000), decoded(original);
  // The error is put on a sample set to 0, so the largest original value stays 1000 and the peak
  // stays 1023.
  original[0] = 0;
  decoded[0] = 10;  // MSE 100 / 4096
  double psnr = 0;
  ASSERT_EQ(
      pyra_psnr(original.data(), decoded.data(), 64, 64, 1, 2, &psnr, nullptr),
      PYRA_OK);
  // About 76.32 dB. With a peak of 65535, the full 16-bit range, the result would be some 36 dB
  // higher.
  EXPECT_NEAR(psnr, 10 * std::log10(1023.0 * 1023 * 4096 / 100), 1e-9);
  // The largest sample is only 7, yet the peak expected below is 255: the significant bits are not
  // looked at for one-byte samples. The result is about 69.03 dB.
  std::vector<uint8_t> bytes(64 * 64 * 3, 7), changed(bytes);
  changed[5] = 17;  // over three channels: MSE 100 / 12288, peak 255
  ASSERT_EQ(
      pyra_psnr(bytes.data(), changed.data(), 64, 64, 3, 1, &psnr, nullptr),
      PYRA_OK);
  EXPECT_NEAR(psnr, 10 * std::log10(255.0 * 255 * 12288 / 100), 1e-9);
  ASSERT_EQ(pyra_psnr(bytes.data(), bytes.data(), 64, 64, 3, 1, &psnr, nullptr),
            PYRA_OK);
  // The sign is tested as well, since isinf is also true for minus infinity.
  EXPECT_TRUE(std::isinf(psnr) && psnr > 0);
  // Two channels are refused, while the calls above pass with one and three.
  EXPECT_EQ(pyra_psnr(bytes.data(), bytes.data(), 64, 64, 2, 1, &psnr, nullptr),
            PYRA_ERROR_ARGUMENT);
}

}  // namespace
