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

// Codes each picture in memory and rebuilds it from the coded bytes, handing both steps to a
// shared check that compares the thread and vector settings. Every helper call builds its own run
// object, so no coder state passes from one setting to the next. A picture's bytes must hold three
// for each pixel of its size.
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
  // Both sides are odd, so neither divides evenly by 2, 4, 8 or any larger power of two.
  return {{"odd", {467, 301}, pyra_test::Test_Picture({467, 301}, 1, 3, 3)},
          {"astronaut", {512, 512},
           Sample(PYRA_DATA_DIR "/astronaut_512x512_rgb.raw")},
          {"coffee", {400, 600}, Sample(PYRA_DATA_DIR "/coffee_400x600_rgb.raw")}};
}

Bytes Encode(const Picture& picture, float rate, const Run_Setting& setting) {
  Encoder_Run run;
  run.threads = setting.threads;
  run.vector = setting.vector;
  run.dimension = picture.size;
  run.image.load(picture.size, picture.rgb.data());
  Set_Budget(run, rate);
  Prepare_Encoding(run);
  pyra::Memory_Sink sink;
  // This two-argument call is the codec's own Encode, not the helper calling itself.
  Encode(run, sink);
  return sink.take();
}

Bytes Decode(const Bytes& coded, float rate, int reduce,
             const Run_Setting& setting) {
  Decoder_Run run;
  run.threads = setting.threads;
  run.vector = setting.vector;
  pyra::Memory_Source source(coded.data(), coded.size());
  Read_Header(run, source);
  run.image.reduce = reduce;
  Set_Budget(run, rate, static_cast<long>(coded.size()));
  Decode(run);
  const Image_Coord size = run.image.stored_size();
  // The size comes from the run because a reduced image need not match the picture; the cast makes
  // the whole product size_t rather than int.
  Bytes rgb(3 * static_cast<size_t>(size.x) * size.y);
  run.image.store(rgb.data());
  return rgb;
}

}  // namespace

TEST(ColourThreads, EverySettingCodesAndRebuildsTheSame) {
  // The last pair codes at rate 2 and rebuilds with reduce 2, so reduced output is compared too.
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
            return Decode(coded, rate, reduce, setting);
          });
    }
}
