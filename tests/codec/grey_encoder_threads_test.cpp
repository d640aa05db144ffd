// The greyscale encoder in two threads (the walk in one, the arithmetic
// coding in the other) against the encoder in one: the same bytes, the same
// coded byte count and the same reports to the progress observer, in the
// same order, on pictures of 1 and 2 bytes and several sizes, lossless and
// at rates that stop in the tree passes and inside the low-plane quadrant
// coding.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/byte_stream.h"
#include "codec/grey_codec.h"
#include "support/codec_traits.h"
#include "support/thread_settings.h"

namespace {

using pyra_test::Bytes;
using pyra_test::Picture;

// Every report, with the exact rate and byte counts it carries.
class Report_Log : public pyra::Progress {
 public:
  std::vector<std::string> reports;
  void begin(pyra::Stage stage) override {
    Add("begin", static_cast<int>(stage));
  }
  void end(pyra::Stage stage) override { Add("end", static_cast<int>(stage)); }
  void switching(float rate) override {
    char text[64];
    std::snprintf(text, sizeof text, "switching %a", rate);
    reports.push_back(text);
    ++switches;
  }
  void pass_end(int mark, int coded_bytes) override {
    reports.push_back("pass " + std::to_string(mark) + " at " +
                      std::to_string(coded_bytes));
  }
  int switches = 0;

 private:
  void Add(const char* what, int stage) {
    reports.push_back(std::string(what) + " " + std::to_string(stage));
  }
};

struct Coded {
  Bytes bytes;
  int coded_bytes = 0;
  Report_Log log;
};

Coded Encode(const Picture& picture, float rate, int threads) {
  Coded coded;
  pyra::Encode_Options options;
  options.rate = rate;
  options.smoothing = 1;
  options.threads = threads;
  options.progress = &coded.log;
  pyra::grey::Encoder encoder(picture.samples.data(), picture.size,
                              picture.bytes, options);
  pyra::Memory_Sink sink;
  encoder.encode(sink);
  coded.bytes = sink.take();
  coded.coded_bytes = encoder.coded_bytes();
  return coded;
}

// 2-byte samples of 12 significant bits.
Bytes Twelve_Bit_Picture(pyra::Image_Coord size, unsigned seed) {
  Bytes samples = pyra_test::Test_Picture(size, 2, 1, seed);
  for (size_t at = 0; at < samples.size(); at += 2) {
    uint16_t sample;
    std::memcpy(&sample, &samples[at], 2);
    sample >>= 4;
    std::memcpy(&samples[at], &sample, 2);
  }
  return samples;
}

// Pictures of 2^16 pixels or more, which the encoder finds worth a second
// thread.
std::vector<Picture> Pictures() {
  using pyra_test::Test_Picture;
  return {
      {"8-bit 256 x 256", {256, 256}, 1, Test_Picture({256, 256}, 1, 1, 5)},
      {"8-bit 523 x 389", {523, 389}, 1, Test_Picture({523, 389}, 1, 1, 1)},
      {"8-bit 768 x 1024", {768, 1024}, 1, Test_Picture({768, 1024}, 1, 1, 4)},
      {"12-bit 389 x 523", {389, 523}, 2, Twelve_Bit_Picture({389, 523}, 2)},
      {"16-bit 264 x 300", {264, 300}, 2, Test_Picture({264, 300}, 2, 1, 3)},
      {"camera",
       {512, 512},
       1,
       pyra_test::Sample_File(PYRA_DATA_DIR "/camera_512x512_8bit.raw")},
      {"coins",
       {303, 384},
       1,
       pyra_test::Sample_File(PYRA_DATA_DIR "/coins_303x384_8bit.raw")}};
}

// Codes at the rate in one thread and in two; returns the one-thread run.
Coded Expect_Same_Coding(const Picture& picture, float rate) {
  const Coded one = Encode(picture, rate, 1);
  const Coded two = Encode(picture, rate, 2);
  EXPECT_EQ(two.bytes, one.bytes);
  EXPECT_EQ(two.coded_bytes, one.coded_bytes);
  EXPECT_EQ(two.log.reports, one.log.reports);
  return one;
}

TEST(GreyEncoderThreads, TwoThreadsCodeTheBytesAndReportsOfOne) {
  for (const Picture& picture : Pictures()) {
    const Coded lossless = Encode(picture, 0, 1);
    ASSERT_EQ(lossless.log.switches, 1) << picture.name;
    const float lossless_rate =
        8.0f * lossless.bytes.size() / (picture.size.x * picture.size.y);
    // Lossless, and rates that stop below the header and in the tree
    // passes.
    for (float rate : {0.0f, 0.0005f, 0.1f, 1.0f}) {
      SCOPED_TRACE(std::string(picture.name) + " at " + std::to_string(rate));
      Expect_Same_Coding(picture, rate);
    }
    // Rates that stop inside the quadrant coding: between the switch to it
    // and the lossless end.
    float switch_rate = 0;
    for (const std::string& report : lossless.log.reports)
      std::sscanf(report.c_str(), "switching %a", &switch_rate);
    for (float share : {0.01f, 0.5f, 0.97f}) {
      const float rate = switch_rate + share * (lossless_rate - switch_rate);
      SCOPED_TRACE(std::string(picture.name) + " at " + std::to_string(rate));
      const Coded one = Expect_Same_Coding(picture, rate);
      EXPECT_EQ(one.log.switches, 1);
      EXPECT_LT(one.bytes.size(), lossless.bytes.size());
    }
  }
}

}  // namespace
