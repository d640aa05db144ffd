// Threads and vector kernels in every codec's runs: each setting codes the
// bytes and rebuilds the samples of one thread with the plain kernels, on
// sizes that are no multiple of a strip or of the thread count, on 1- and
// 2-byte greyscale samples and on the samples; a lossless coding rebuilds
// the picture itself.
#include <gtest/gtest.h>

#include "support/codec_traits.h"
#include "support/thread_settings.h"

namespace {

using pyra_test::Bytes;
using pyra_test::Coding;
using pyra_test::Picture;
using pyra_test::Run_Setting;

template <class Codec>
class CodecThreads : public ::testing::Test {};

TYPED_TEST_SUITE(CodecThreads, pyra_test::Codecs, pyra_test::Codec_Names);

TYPED_TEST(CodecThreads, EverySettingCodesAndRebuildsTheSame) {
  using Codec = TypeParam;
  for (const Picture& picture : Codec::Thread_Pictures())
    for (const Coding& coding : Codec::Thread_Codings()) {
      const Bytes rebuilt = pyra_test::Expect_Every_Setting_Alike(
          picture.name, coding,
          [&](float rate, const Run_Setting& setting) {
            return pyra_test::Encode_Picture<Codec>(picture, rate, setting);
          },
          pyra_test::Decode_Picture<Codec>);
      if (coding.rate == 0 && coding.reduce == 0) {
        EXPECT_EQ(rebuilt, picture.samples) << picture.name;
      }
    }
}

}  // namespace
