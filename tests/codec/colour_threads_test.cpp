// Threads and vector kernels in colour runs: every setting codes the bytes
// and rebuilds the pixels of one thread with the plain kernels, on sizes
// that are no multiple of a strip or of the thread count, and on the
// samples.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/byte_stream.h"
#include "codec/colour_codec.h"
#include "support/process.h"
#include "support/thread_settings.h"

using namespace pyra;

namespace {

using namespace pyra::colour;
using pyra_test::Run_Setting;
using Bytes = std::vector<uint8_t>;

// Codes and rebuilds each picture in memory under many thread and vector settings and leaves the
// comparison to Expect_Every_Setting_Alike. Pictures supplies the raw samples, With copies a
// setting into either options type, and the two lambdas in the test bind Encode and Decode to the
// signatures the checker calls. The settings must affect neither the coded bytes nor the pixels.
struct Picture {
  const char* name;
  Image_Coord size;
  Bytes rgb;
};

Bytes Sample(const char* path) {
  const std::string bytes = pyra_test::Read_File(path);
  return Bytes(bytes.begin(), bytes.end());
}

std::vector<Picture> Pictures() {
  return {{"odd", {467, 301}, pyra_test::Test_Picture({467, 301}, 1, 3, 3)},
          {"astronaut", {512, 512},
           Sample(PYRA_DATA_DIR "/astronaut_512x512_rgb.raw")},
          {"coffee", {400, 600}, Sample(PYRA_DATA_DIR "/coffee_400x600_rgb.raw")}};
}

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
  Encoder encoder(picture.rgb.data(), picture.size, options);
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
  // The budget needs the dimension from the header, which is available once the decoder is
  // constructed and before decode is called.
  decoder.decode(Budget_Of_Rate(rate, decoder.header().dimension,
                                static_cast<long>(coded.size()))
                     .bytes);
  // The buffer follows the decoder's stored size and not the picture's, because reduce can make
  // the output smaller.
  const Image_Coord size = decoder.stored_size();
  Bytes rgb(3 * static_cast<size_t>(size.x) * size.y);
  decoder.store(rgb.data());
  return rgb;
}

}  // namespace

TEST(ColourThreads, EverySettingCodesAndRebuildsTheSame) {
  // Rate, then reduce: a high and a low rate at full size, then the high rate with reduced output.
  const pyra_test::Coding codings[] = {{2.0f, 0}, {0.5f, 0}, {2.0f, 2}};
  for (const Picture& picture : Pictures())
    for (const pyra_test::Coding& coding : codings) {
      pyra_test::Expect_Every_Setting_Alike(
          picture.name, coding,
          [&](float rate, const Run_Setting& setting) {
            return Encode(picture, rate, setting);
          },
          [](const Bytes& coded, float rate, int reduce,
             const Run_Setting& setting) {
            // Nothing is captured here: the decoder must get all it needs, dimensions included,
            // from the coded bytes.
            return Decode(coded, rate, reduce, setting);
          });
    }
}
