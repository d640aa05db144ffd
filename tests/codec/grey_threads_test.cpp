// Threads and vector kernels in greyscale runs: every setting codes the
// bytes and rebuilds the samples of one thread with the plain kernels, for
// 1- and 2-byte samples, lossless and at a rate, on sizes that are no
// multiple of a strip or of the thread count.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/byte_stream.h"
#include "codec/grey_codec.h"
#include "support/process.h"
#include "support/thread_settings.h"

using namespace pyra;

namespace {

using namespace pyra::grey;
using pyra_test::Run_Setting;
using Bytes = std::vector<uint8_t>;

// One test image as raw bytes. The encoder gets only a pointer to samples, so size and bytes must
// describe them exactly: 523 x 389 at one byte each is 203447 bytes.
struct Picture {
  const char* name;
  Image_Coord size;
  int bytes;
  Bytes samples;
};

std::vector<Picture> Pictures() {
  const std::string camera =
      pyra_test::Read_File(PYRA_DATA_DIR "/camera_512x512_8bit.raw");
  const std::string coins =
      pyra_test::Read_File(PYRA_DATA_DIR "/coins_303x384_8bit.raw");
  return {{"odd 1 byte", {523, 389}, 1,
           pyra_test::Test_Picture({523, 389}, 1, 1, 1)},
          {"odd 2 bytes", {389, 523}, 2,
           pyra_test::Test_Picture({389, 523}, 2, 1, 2)},
          {"camera", {512, 512}, 1, Bytes(camera.begin(), camera.end())},
          {"coins", {303, 384}, 1, Bytes(coins.begin(), coins.end())}};
}

// Encode_Options and Decode_Options both have threads and vector, so one template serves both. The
// other options keep their defaults until the caller sets them.
template <class Options>
Options With(const Run_Setting& setting) {
  Options options;
  options.threads = setting.threads;
  options.vector = setting.vector;
  return options;
}

Bytes Encode(const Picture& picture, float rate, const Run_Setting& setting) {
  Encode_Options options = With<Encode_Options>(setting);
  options.rate = rate;
  options.smoothing = 2;
  Encoder encoder(picture.samples.data(), picture.size, picture.bytes,
                  options);
  pyra::Memory_Sink sink;
  encoder.encode(sink);
  return sink.take();
}

Bytes Decode(const Bytes& coded, float rate, int reduce,
             const Run_Setting& setting) {
  pyra::Memory_Source source(coded.data(), coded.size());
  Decode_Options options = With<Decode_Options>(setting);
  options.reduce = reduce;
  Decoder decoder(source, options);
  // The caller passes the rate used for encoding. It becomes a byte budget through the dimension
  // in the header, which is available once the decoder is constructed.
  decoder.decode(Budget_Of_Rate(rate, decoder.header().dimension).bytes);
  const Image_Coord size = decoder.stored_size();
  // Sized by stored_size(), since reduce changes how much store() writes. The cast comes first so
  // that the whole product is computed in size_t, not int.
  Bytes samples(static_cast<size_t>(size.x) * size.y *
                decoder.header().bytes_per_sample);
  decoder.store(samples.data());
  return samples;
}

}  // namespace

TEST(GreyThreads, EverySettingCodesAndRebuildsTheSame) {
  const pyra_test::Coding codings[] = {{0, 0}, {1.0f, 0}, {1.0f, 1}};
  for (const Picture& picture : Pictures())
    for (const pyra_test::Coding& coding : codings) {
      const Bytes rebuilt = pyra_test::Expect_Every_Setting_Alike(
          picture.name, coding,
          [&](float rate, const Run_Setting& setting) {
            return Encode(picture, rate, setting);
          },
          [](const Bytes& coded, float rate, int reduce,
             const Run_Setting& setting) {
            return Decode(coded, rate, reduce, setting);
          });
      // Agreement between settings would not show an error they all share, so the lossless
      // full-size coding is also held against the input. The codings at rate 1 may lose samples,
      // so they are only compared between settings.
      if (coding.rate == 0 && coding.reduce == 0) {
        EXPECT_EQ(rebuilt, picture.samples) << picture.name;
      }
    }
}
