// Quality targets: the PSNR the library measures, and the prefix of a
// stream that reaches a PSNR (it does, and one byte less does not).
#include <gtest/gtest.h>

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
  const size_t count = original.size() / bytes_per_sample;
  auto sample = [&](const std::vector<uint8_t>& v, size_t i) -> double {
    if (bytes_per_sample == 1) return v[i];
    uint16_t value;
    std::memcpy(&value, &v[2 * i], 2);
    return value;
  };
  double largest = 0, sum = 0;
  for (size_t i = 0; i < count; ++i) {
    largest = std::max(largest, sample(original, i));
    const double d = sample(original, i) - sample(decoded, i);
    sum += d * d;
  }
  double peak = 255;
  if (bytes_per_sample == 2) {
    peak = 1;
    while (peak < largest) peak = 2 * peak + 1;
  }
  return sum == 0 ? HUGE_VAL : 10 * std::log10(peak * peak * count / sum);
}

// The samples a prefix decodes to, read as a whole buffer.
std::vector<uint8_t> Decode_Prefix(const Coded& coded, size_t size) {
  pyra_image image{};
  EXPECT_EQ(pyra_decode(coded.data, size, nullptr, &image, nullptr), PYRA_OK);
  const uint8_t* samples = static_cast<const uint8_t*>(image.samples);
  std::vector<uint8_t> bytes(samples, samples + image.size);
  pyra_free(image.samples);
  return bytes;
}

std::vector<uint8_t> Bytes_Of(const std::vector<uint16_t>& samples) {
  std::vector<uint8_t> bytes(samples.size() * 2);
  std::memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}

struct Target_Case {
  const char* name;
  pyra_kind kind;
  int bytes_per_sample;  // 2: the 12-bit ramp, 1: the bundled sample
  double rate;  // of the whole stream: 0 lossless, else beyond the image
  double target_db;
};

void PrintTo(const Target_Case& c, std::ostream* out) { *out << c.name; }

class Prefix_For_Psnr : public ::testing::TestWithParam<Target_Case> {};

TEST_P(Prefix_For_Psnr, ReachesTheTargetAndOneByteLessMisses) {
  const Target_Case& c = GetParam();
  const int side = c.bytes_per_sample == 2 ? 160 : 512;
  const std::vector<uint8_t> original =
      c.kind == PYRA_COLOUR     ? pyra_test::Astronaut()
      : c.bytes_per_sample == 2 ? Bytes_Of(pyra_test::Ramp16(side, side, 7))
                                : pyra_test::Camera();
  const pyra_encode_options options = At_Rate(c.rate);
  Coded coded;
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
  ASSERT_LT(prefix, coded.size);
  const double at_prefix =
      Expected_Psnr(original, Decode_Prefix(coded, prefix), c.bytes_per_sample);
  const double one_less = Expected_Psnr(
      original, Decode_Prefix(coded, prefix - 1), c.bytes_per_sample);
  EXPECT_GE(at_prefix, c.target_db);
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
      return info.param.name;
    });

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
  EXPECT_TRUE(Decode_Prefix(coded, prefix) == camera);
  EXPECT_FALSE(Decode_Prefix(coded, prefix - 1) == camera);
}

TEST(PrefixForPsnr, TargetBeyondTheStreamGivesItWholeAndWhatItReaches) {
  const std::vector<uint8_t> rgb = pyra_test::Astronaut();
  Coded coded;
  const pyra_encode_options options = At_Rate(2);
  ASSERT_EQ(pyra_encode_colour(rgb.data(), 512, 512, &options, &coded.data,
                               &coded.size, nullptr),
            PYRA_OK);
  size_t prefix = 0;
  double reached = 0;
  ASSERT_EQ(pyra_prefix_for_psnr(coded.data, coded.size, rgb.data(), 90,
                                 nullptr, &prefix, &reached, nullptr),
            PYRA_OK);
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
  pyra_decode_options reduced;
  pyra_decode_options_init(&reduced);
  reduced.reduce = 1;
  pyra_decode_options limited;
  pyra_decode_options_init(&limited);
  limited.max_pixels = 1000;
  const std::vector<uint8_t> not_coded(100, 0x55);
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

TEST(Psnr, PeakIsTheOriginalsSignificantBits) {
  // 16-bit samples of at most 1000: 10 significant bits, peak 1023.
  std::vector<uint16_t> original(64 * 64, 1000), decoded(original);
  original[0] = 0;
  decoded[0] = 10;  // MSE 100 / 4096
  double psnr = 0;
  ASSERT_EQ(
      pyra_psnr(original.data(), decoded.data(), 64, 64, 1, 2, &psnr, nullptr),
      PYRA_OK);
  EXPECT_NEAR(psnr, 10 * std::log10(1023.0 * 1023 * 4096 / 100), 1e-9);
  std::vector<uint8_t> bytes(64 * 64 * 3, 7), changed(bytes);
  changed[5] = 17;  // over three channels: MSE 100 / 12288, peak 255
  ASSERT_EQ(
      pyra_psnr(bytes.data(), changed.data(), 64, 64, 3, 1, &psnr, nullptr),
      PYRA_OK);
  EXPECT_NEAR(psnr, 10 * std::log10(255.0 * 255 * 12288 / 100), 1e-9);
  ASSERT_EQ(pyra_psnr(bytes.data(), bytes.data(), 64, 64, 3, 1, &psnr, nullptr),
            PYRA_OK);
  EXPECT_TRUE(std::isinf(psnr) && psnr > 0);
  EXPECT_EQ(pyra_psnr(bytes.data(), bytes.data(), 64, 64, 2, 1, &psnr, nullptr),
            PYRA_ERROR_ARGUMENT);
}

}  // namespace
