// The three codecs side by side, for the suites that run the same checks
// over each: its facade and run types, its programs, a coded file of the
// tests' data, the sizes its header may carry, what its decoder says when
// the data runs out, and the pictures and codings of its threaded runs.
// Suites list them as Codecs (TYPED_TEST_SUITE(Suite, Codecs)).
#ifndef PYRA_TESTS_CODEC_TRAITS_H
#define PYRA_TESTS_CODEC_TRAITS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "base/byte_stream.h"
#include "codec/colour_codec.h"
#include "codec/colour_coder.h"
#include "codec/grey_codec.h"
#include "codec/grey_coder.h"
#include "codec/plain_codec.h"
#include "codec/plain_coder.h"
#include "support/grey_header_fixture.h"
#include "support/process.h"
#include "support/thread_settings.h"

namespace pyra_test {

using Bytes = std::vector<uint8_t>;

// Samples as an encoder takes them: size.x lines of size.y pixels, `bytes`
// bytes per greyscale sample (colour pictures: 3 interleaved bytes).
struct Picture {
  const char* name;
  pyra::Image_Coord size;
  int bytes;
  Bytes samples;
};

inline Bytes Sample_File(const char* path) {
  const std::string bytes = Read_File(path);
  return Bytes(bytes.begin(), bytes.end());
}

// What a decoder's rate argument gives on hostile bodies: the body's
// length and noise seed, and the rate it is read at.
struct Hostile_Body {
  int length;
  unsigned noise_seed;
  const char* rate;
};

// Header fields of a hand-made colour file, a plain 64 x 64 image unless
// a test says otherwise.
struct Colour_Header {
  int lines = 64, pixels = 64, threshold = 10;
  int mean = 128;
  // The coded matrix: the identity (entries 20000 on the diagonal, 10000
  // for 0 elsewhere), or `every_entry` everywhere when it is set.
  int every_entry = -1;
};

// A coded stream of `header`, coded by an encoder run, followed by `body`.
inline std::string Colour_Coded(const Colour_Header& header,
                                const std::string& body = "") {
  pyra::colour::Encoder_Run run;
  run.dimension = {header.lines, header.pixels};
  run.threshold_bits = header.threshold;
  for (int k = 0; k < 3; ++k) {
    run.mean[k] = header.mean;
    for (int l = 0; l < 3; ++l)
      run.transf_matrix[k][l] = header.every_entry >= 0 ? header.every_entry
                                : k == l                ? 20000
                                                        : 10000;
  }
  pyra::Memory_Sink sink;
  run.way.data_file.open(sink);
  run.Code_Header();
  run.way.data_file.close();
  const std::vector<uint8_t> bytes = sink.take();
  return std::string(bytes.begin(), bytes.end()) + body;
}

// ------------------------------------------------------------------ grey

struct Grey_Codec {
  using Encoder = pyra::grey::Encoder;
  using Decoder = pyra::grey::Decoder;
  using Encoder_Run = pyra::grey::Encoder_Run;
  // Hand-made headers: a plain 128 x 128 image unless a test says otherwise.
  using Header = Grey_Header<128, 14>;

  static constexpr const char* kEncoderProgram = PYRAPAK_EXE;
  static constexpr const char* kDecoderProgram = PYRADEC_EXE;
  static constexpr const char* kValidFile =
      PYRA_TEST_DATA_DIR "/fuzz/pyradec/grey128_1bpp.pyr";
  static constexpr size_t kValidAtLeast = 1000;
  static constexpr int kSmallestSide = 64;
  static constexpr char kFirstByte = 'o', kForeignFirstByte = 'x';
  static constexpr bool kCountsSteps = true;  // "S" and a step count first
  static constexpr int kHeaderBytes = 12;
  // The decoder's rate for the whole file.
  static constexpr const char* kWholeRate = "0";
  static constexpr const char* kTooSmall =
      "< Image_BW > dimension is too small or negative";
  // After the first byte alone, and when the data ends before the rate's
  // budget (nullptr: the run ends normally).
  static constexpr const char* kFirstByteOnly =
      "< Decoder > end of file reached";
  static constexpr const char* kDataRunsOut = "< Decoder > end of file reached";
  static constexpr Hostile_Body kSteepOnes = {3000, 0, "1"};
  static constexpr Hostile_Body kSteepNoise = {3000, 4, "1"};
  static constexpr Hostile_Body kLongestLineZeros = {3000, 0, "0.04"};

  static std::string Coded(const Header& header, const std::string& body) {
    return Grey_Header_Coded<pyra::grey::Encoder_Run>(header, body);
  }

  static Bytes Encode(const Picture& picture, pyra::Encode_Options options) {
    options.smoothing = 2;
    Encoder encoder(picture.samples.data(), picture.size, picture.bytes,
                    options);
    pyra::Memory_Sink sink;
    encoder.encode(sink);
    return sink.take();
  }
  static int Budget(const Decoder& decoder, float rate, const Bytes&) {
    return pyra::grey::Budget_Of_Rate(rate, decoder.header().dimension).bytes;
  }
  static int Bytes_Per_Pixel(const Decoder& decoder) {
    return decoder.header().bytes_per_sample;
  }

  // Sizes no multiple of a strip or of the thread count, 1 and 2 bytes,
  // and the samples.
  static std::vector<Picture> Thread_Pictures() {
    return {{"odd 1 byte", {523, 389}, 1, Test_Picture({523, 389}, 1, 1, 1)},
            {"odd 2 bytes", {389, 523}, 2, Test_Picture({389, 523}, 2, 1, 2)},
            {"camera",
             {512, 512},
             1,
             Sample_File(PYRA_DATA_DIR "/camera_512x512_8bit.raw")},
            {"coins",
             {303, 384},
             1,
             Sample_File(PYRA_DATA_DIR "/coins_303x384_8bit.raw")}};
  }
  // Lossless, and at a rate, whole and reduced.
  static std::vector<Coding> Thread_Codings() {
    return {{0, 0}, {1.0f, 0}, {1.0f, 1}};
  }
};

// ---------------------------------------------------------------- colour

struct Colour_Codec {
  using Encoder = pyra::colour::Encoder;
  using Decoder = pyra::colour::Decoder;
  using Encoder_Run = pyra::colour::Encoder_Run;
  using Header = Colour_Header;

  static constexpr const char* kEncoderProgram = PYRACHROM_EXE;
  static constexpr const char* kDecoderProgram = PYRACHROMDEC_EXE;
  static constexpr const char* kValidFile =
      PYRA_TEST_DATA_DIR "/fuzz/pyrachromdec/rgb64_2bpp.pyrc";
  static constexpr size_t kValidAtLeast = 100;
  static constexpr int kSmallestSide = 32;
  static constexpr char kFirstByte = 'o', kForeignFirstByte = 'x';
  static constexpr bool kCountsSteps = true;
  static constexpr int kHeaderBytes = 30;
  static constexpr const char* kWholeRate = "0";
  static constexpr const char* kTooSmall =
      "< Image_3C > dimension is too small or negative";
  static constexpr const char* kFirstByteOnly =
      "< Decoder > end of file reached";
  static constexpr const char* kDataRunsOut = nullptr;
  static constexpr Hostile_Body kSteepOnes = {4000, 0, "0"};
  static constexpr Hostile_Body kSteepNoise = {4000, 1, "0"};
  static constexpr Hostile_Body kLongestLineZeros = {200, 0, "0"};

  static std::string Coded(const Header& header, const std::string& body) {
    return Colour_Coded(header, body);
  }

  static Bytes Encode(const Picture& picture,
                      const pyra::Encode_Options& options) {
    Encoder encoder(picture.samples.data(), picture.size, options);
    pyra::Memory_Sink sink;
    encoder.encode(sink);
    return sink.take();
  }
  // A decoder never reads past the stream and one byte more.
  static int Budget(const Decoder& decoder, float rate, const Bytes& coded) {
    return pyra::colour::Budget_Of_Rate(rate, decoder.header().dimension,
                                        static_cast<long>(coded.size()))
        .bytes;
  }
  static int Bytes_Per_Pixel(const Decoder&) { return 3; }

  static std::vector<Picture> Thread_Pictures() {
    return {{"odd", {467, 301}, 1, Test_Picture({467, 301}, 1, 3, 3)},
            {"astronaut",
             {512, 512},
             1,
             Sample_File(PYRA_DATA_DIR "/astronaut_512x512_rgb.raw")},
            {"coffee",
             {400, 600},
             1,
             Sample_File(PYRA_DATA_DIR "/coffee_400x600_rgb.raw")}};
  }
  static std::vector<Coding> Thread_Codings() {
    return {{2.0f, 0}, {0.5f, 0}, {2.0f, 2}};
  }
};

// ----------------------------------------------------------------- plain

struct Plain_Codec {
  using Encoder = pyra::plain::Encoder;
  using Decoder = pyra::plain::Decoder;
  using Encoder_Run = pyra::plain::Encoder_Run;
  // Hand-made headers: a plain 64 x 64 image unless a test says otherwise.
  using Header = Grey_Header<64, 12>;

  static constexpr const char* kEncoderProgram = PYRABINPAK_EXE;
  static constexpr const char* kDecoderProgram = PYRABINDEC_EXE;
  static constexpr const char* kValidFile =
      PYRA_TEST_DATA_DIR "/fuzz/pyrabindec/grey72x96_1bpp_s3.pyrb";
  static constexpr size_t kValidAtLeast = 500;
  static constexpr int kSmallestSide = 64;
  static constexpr char kFirstByte = 'n', kForeignFirstByte = 'o';
  static constexpr bool kCountsSteps = false;  // no step count: plain bits
  static constexpr int kHeaderBytes = 0;       // not checked
  static constexpr const char* kWholeRate = "1";
  static constexpr const char* kTooSmall =
      "< Image_BW > dimension is too small or negative";
  static constexpr const char* kFirstByteOnly =
      "< Decoder > cannot read from file";
  static constexpr const char* kDataRunsOut =
      "< Decoder > cannot read from file";
  static constexpr Hostile_Body kSteepOnes = {3000, 0, "4"};
  static constexpr Hostile_Body kSteepNoise = {3000, 7, "4"};
  static constexpr Hostile_Body kLongestLineZeros = {3000, 0, "0.04"};

  static std::string Coded(const Header& header, const std::string& body) {
    return Grey_Header_Coded<pyra::plain::Encoder_Run>(header, body);
  }

  static Bytes Encode(const Picture& picture, pyra::Encode_Options options) {
    options.smoothing = 3;
    Encoder encoder(picture.samples.data(), picture.size, picture.bytes,
                    options);
    pyra::Memory_Sink sink;
    encoder.encode(sink);
    return sink.take();
  }
  static int Budget(const Decoder& decoder, float rate, const Bytes&) {
    return pyra::plain::Budget_Of_Rate(rate, decoder.header().dimension);
  }
  static int Bytes_Per_Pixel(const Decoder& decoder) {
    return decoder.header().bytes_per_sample;
  }

  static std::vector<Picture> Thread_Pictures() {
    return {{"odd 1 byte", {389, 523}, 1, Test_Picture({389, 523}, 1, 1, 4)},
            {"odd 2 bytes", {523, 389}, 2, Test_Picture({523, 389}, 2, 1, 5)},
            {"camera",
             {512, 512},
             1,
             Sample_File(PYRA_DATA_DIR "/camera_512x512_8bit.raw")}};
  }
  // No lossless mode: a high rate, a low one, and reduced.
  static std::vector<Coding> Thread_Codings() {
    return {{4.0f, 0}, {0.5f, 0}, {4.0f, 1}};
  }
};

using Codecs = ::testing::Types<Grey_Codec, Colour_Codec, Plain_Codec>;

// Names the typed suites' instances by codec.
struct Codec_Names {
  template <class Codec>
  static std::string GetName(int) {
    if (std::is_same_v<Codec, Grey_Codec>) return "Grey";
    if (std::is_same_v<Codec, Colour_Codec>) return "Colour";
    return "Plain";
  }
};

// A run's options with a thread setting.
template <class Options>
Options With_Setting(const Run_Setting& setting) {
  Options options;
  options.threads = setting.threads;
  options.vector = setting.vector;
  return options;
}

// Codes a picture through the codec's facade at `rate`.
template <class Codec>
Bytes Encode_Picture(const Picture& picture, float rate,
                     const Run_Setting& setting) {
  pyra::Encode_Options options = With_Setting<pyra::Encode_Options>(setting);
  options.rate = rate;
  return Codec::Encode(picture, options);
}

// Rebuilds the samples from `coded` at `rate`, `reduce` levels smaller.
template <class Codec>
Bytes Decode_Picture(const Bytes& coded, float rate, int reduce,
                     const Run_Setting& setting) {
  pyra::Memory_Source source(coded.data(), coded.size());
  pyra::Decode_Options options = With_Setting<pyra::Decode_Options>(setting);
  options.reduce = reduce;
  typename Codec::Decoder decoder(source, options);
  decoder.decode(Codec::Budget(decoder, rate, coded));
  const pyra::Image_Coord size = decoder.stored_size();
  Bytes samples(static_cast<size_t>(size.x) * size.y *
                Codec::Bytes_Per_Pixel(decoder));
  decoder.store(samples.data());
  return samples;
}

}  // namespace pyra_test

#endif
