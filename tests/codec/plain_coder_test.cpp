// The plain-bit tree coder in both directions: the exact bit order of a
// pass, the reconstruction values, the header layout, the budget points and
// the end of a run.
#include "codec/plain_coder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codec/plain_codec.h"
#include "codec/run_driver.h"

using namespace pyra;

namespace {

using namespace pyra::plain;
using Bytes = std::vector<uint8_t>;

class TreeCoderTest : public ::testing::Test {
 protected:
  std::vector<std::vector<float>> pyramid;  // what the encoder codes
  Image_Coord size = {0, 0};
  std::unique_ptr<Encoder_Run> encoder;  // the last runs, kept for their
  std::unique_ptr<Decoder_Run> decoder;  // state and image

  // A zero pyramid of size d.
  void Zero_Pyramid(Image_Coord d) {
    size = d;
    pyramid.assign(d.x, std::vector<float>(d.y, 0.0f));
  }

  // A run's image and geometry for the pyramid's size.
  template <class Run>
  static void Set_Geometry(Run& run, Image_Coord d) {
    run.image.reset(d);
    run.pyramid_dim = run.image.pyr_dim;
    run.pyramid_levels =
        std::min(Max_Levels(run.pyramid_dim.x), Max_Levels(run.pyramid_dim.y));
  }

  int first_bits = 0;  // exponent of the first threshold of the last Encode

  // Codes `pyramid`: the first byte and the body, without a header.
  Bytes Encode(int budget) {
    encoder = std::make_unique<Encoder_Run>();
    Set_Geometry(*encoder, size);
    for (int i = 0; i < size.x; ++i)
      std::copy(pyramid[i].begin(), pyramid[i].end(), encoder->image.row[i]);
    first_bits = encoder->threshold_bits = encoder->Calc_Max_Image();
    encoder->byte_budget = budget;
    pyra::Memory_Sink sink;
    encoder->way.data_file.open(sink);
    encoder->Process_Image();
    encoder->way.data_file.close();
    return sink.take();
  }

  // Rebuilds the pyramid in decoder->image from a body coded with
  // `first_bits`.
  void Decode(int budget, const Bytes& body, bool stop_at_end = false) {
    decoder = std::make_unique<Decoder_Run>();
    Set_Geometry(*decoder, size);
    decoder->threshold_bits = first_bits;
    decoder->byte_budget = budget;
    decoder->stop_at_end = stop_at_end;
    pyra::Memory_Source source(body.data(), body.size());
    decoder->way.data_file.open(source);
    decoder->Process_Image();
  }

  float Decoded(int i, int j) const { return decoder->image.row[i][j]; }
  std::vector<float> Decoded_Line(int i) const {
    return {decoder->image.row[i], decoder->image.row[i] + size.y};
  }
};

TEST_F(TreeCoderTest, FirstPassBitsFollowTheListsInOrder) {
  // 64 x 64: 4 tree levels, root band 4 x 4, root groups at (0,0), (0,2),
  // (2,0) and (2,2).
  Zero_Pyramid({64, 64});
  pyramid[0][0] = 9;     // root group (0,0), member 0
  pyramid[1][1] = -12;   // member 3
  pyramid[0][5] = 8.5f;  // offspring group of member 1: (0,4), member 1
  const Bytes body = Encode(INT_MAX);
  ASSERT_EQ(first_bits, 3);

  const std::vector<int> expected = {
      // Node loop at threshold 8: members in order, each sign right after
      // its significance bit (1 = negative).
      1, 0, 0, 0, 1, 1,  //
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      // Descendant loop. The root group has significant members but reads
      // no group bit (its member 0 has no descendants); the offspring group
      // of member 1 gets its node bits before member 2's descendant bit.
      1, 0, 1, 0, 0, 0, 0, 0,  //
      0, 0, 0, 0, 0, 0, 0, 0, 0,
      // The new group (0,4), reached in the same loop: its group bit says
      // that none of its descendant sets is significant.
      1};
  pyra::Memory_Source source(body.data(), body.size());
  pyra::bits::Decoder bits;
  bits.open(source);
  for (size_t n = 0; n < expected.size(); ++n)
    ASSERT_EQ(bits.decode_bit(), expected[n]) << "bit " << n;

  // Rebuilt to within the last threshold; the rest stays exactly 0.
  Decode(INT_MAX, body);
  EXPECT_NEAR(Decoded(0, 0), 9, 1e-5);
  EXPECT_NEAR(Decoded(1, 1), -12, 1e-5);
  EXPECT_NEAR(Decoded(0, 5), 8.5, 1e-5);
  int nonzero = 0;
  for (int i = 0; i < 64; ++i)
    for (int j = 0; j < 64; ++j) nonzero += Decoded(i, j) != 0;
  EXPECT_EQ(nonzero, 3);
}

struct Refinement_Case {
  const char* name;
  float value, found, refined;
};

void PrintTo(const Refinement_Case& c, std::ostream* out) { *out << c.value; }

class ReconstructionTest
    : public TreeCoderTest,
      public ::testing::WithParamInterface<Refinement_Case> {};

// Decoding at every budget in turn shows each value the coefficient takes.
TEST_P(ReconstructionTest, FoundAt138PercentThenMovedTowardsTheMiddle) {
  Zero_Pyramid({64, 64});
  pyramid[0][0] = GetParam().value;
  const Bytes body = Encode(INT_MAX);
  ASSERT_EQ(first_bits, 3);
  const int length = static_cast<int>(body.size());
  std::vector<float> values;
  for (int budget = -1; budget <= length && values.size() < 2; ++budget) {
    Decode(budget, body);
    if (values.empty() || values.back() != Decoded(0, 0))
      values.push_back(Decoded(0, 0));
  }
  ASSERT_EQ(values.size(), 2u);
  EXPECT_FLOAT_EQ(values[0], GetParam().found);
  EXPECT_FLOAT_EQ(values[1], GetParam().refined);
}

INSTANTIATE_TEST_SUITE_P(
    ThresholdEight, ReconstructionTest,
    ::testing::Values(Refinement_Case{"Ten", 10, 11.04f, 9.75f},
                      Refinement_Case{"Thirteen", 13, 11.04f, 13.75f},
                      Refinement_Case{"MinusNine", -9, -11.04f, -9.75f},
                      Refinement_Case{"MinusFifteen", -15.5f, -11.04f,
                                      -13.75f}),
    [](const ::testing::TestParamInfo<Refinement_Case>& info) {
      return info.param.name;
    });

TEST_F(TreeCoderTest, DecoderAtTheEncodersBudgetNeverRunsOut) {
  // Random coefficients of a 64 x 72 pyramid (2 tree levels, root band
  // 16 x 18), cut at many budgets: the decoder reading the cut file at the
  // same budget needs no bit that was not written, and rebuilds exactly what
  // it rebuilds from the uncut file.
  Zero_Pyramid({64, 72});
  std::mt19937 random(7);
  std::normal_distribution<float> normal(0, 1);
  for (int i = 0; i < 64; ++i)
    for (int j = 0; j < 72; ++j)
      pyramid[i][j] = normal(random) * 40 / (1 + (i + j) / 8);
  const Bytes whole = Encode(INT_MAX);
  for (int budget : {2, 3, 9, 10, 57, 200, 333, 1000, 2501}) {
    const Bytes cut = Encode(budget);
    Decode(budget, cut);
    std::vector<std::vector<float>> from_cut;
    for (int i = 0; i < 64; ++i) from_cut.push_back(Decoded_Line(i));
    EXPECT_LE(decoder->way.data_file.byte_count, static_cast<int>(cut.size()));
    Decode(budget, whole);
    for (int i = 0; i < 64; ++i)
      ASSERT_EQ(Decoded_Line(i), from_cut[i])
          << "budget " << budget << " line " << i;
  }
}

// A partial stream with stop_at_end: the run ends at the first bit past the
// data, every decision read before it standing and the one that asked for
// it taking no effect.
TEST_F(TreeCoderTest, StopAtEndKeepsEveryDecisionReadBeforeTheEnd) {
  // Threshold 8: seven members read 0, then (1,3), member 3 of root group
  // (0,2), reads 1 as body bit 7 and its sign as bit 8, past a cut after
  // the first body byte.
  Zero_Pyramid({64, 64});
  pyramid[1][3] = -9;
  const Bytes whole = Encode(INT_MAX);
  ASSERT_EQ(first_bits, 3);
  const Bytes one_byte(whole.begin(), whole.begin() + 2);
  const Bytes two_bytes(whole.begin(), whole.begin() + 3);

  Decode(INT_MAX, one_byte, true);
  EXPECT_TRUE(decoder->way.data_file.ended);
  EXPECT_EQ(decoder->way.data_file.byte_count, 2);
  EXPECT_EQ(Decoded(1, 3), 0);  // found, but its sign was never read
  Decode(INT_MAX, two_bytes, true);
  EXPECT_FLOAT_EQ(Decoded(1, 3), -11.04f);

  // The whole stream never reaches its end; without the flag a cut fails.
  Decode(INT_MAX, whole, true);
  EXPECT_FALSE(decoder->way.data_file.ended);
  EXPECT_NEAR(Decoded(1, 3), -9, 1e-5);
  try {
    Decode(INT_MAX, one_byte);
    ADD_FAILURE() << "no failure";
  } catch (const pyra::Failure& failure) {
    EXPECT_STREQ(failure.what(), "< Decoder > cannot read from file");
  }
}

TEST_F(TreeCoderTest, StopAtEndOnEveryPrefixOfAStream) {
  Zero_Pyramid({64, 72});
  std::mt19937 random(11);
  std::normal_distribution<float> normal(0, 1);
  for (int i = 0; i < 64; ++i)
    for (int j = 0; j < 72; ++j)
      pyramid[i][j] = normal(random) * 40 / (1 + (i + j) / 8);
  const Bytes whole = Encode(600);
  for (size_t n = 2; n < whole.size(); ++n) {
    const Bytes prefix(whole.begin(), whole.begin() + n);
    Decode(INT_MAX, prefix, true);
    ASSERT_TRUE(decoder->way.data_file.ended) << n;
    ASSERT_EQ(decoder->way.data_file.byte_count, static_cast<int>(n));
    // No value comes from a bit that was not read: a rebuilt coefficient
    // has the sign of the coded one.
    for (int i = 0; i < 64; ++i)
      for (int j = 0; j < 72; ++j) {
        if (Decoded(i, j) == 0) continue;
        ASSERT_EQ(Decoded(i, j) < 0, pyramid[i][j] < 0)
            << "prefix " << n << " at " << i << ", " << j;
      }
    // A budget reached well inside the prefix ends the run as before (an
    // operation between two budget checks reads at most 37 bits).
    if (n % 37 != 0) continue;
    const int budget = static_cast<int>(n) - 6;
    Decode(budget, prefix, true);
    EXPECT_FALSE(decoder->way.data_file.ended);
    std::vector<std::vector<float>> from_prefix;
    for (int i = 0; i < 64; ++i) from_prefix.push_back(Decoded_Line(i));
    Decode(budget, whole);
    for (int i = 0; i < 64; ++i)
      ASSERT_EQ(Decoded_Line(i), from_prefix[i]) << "budget " << budget;
  }
}

TEST_F(TreeCoderTest, RunEndsAfter32PassesAndReadsTheWholeFile) {
  for (float largest : {1.5f, 100.f}) {  // first exponents 0 and 6
    Zero_Pyramid({64, 64});
    pyramid[3][3] = largest;
    pyramid[20][40] = -0.75f;
    const Bytes body = Encode(INT_MAX);
    EXPECT_EQ(encoder->lsp_plane, MAX_PLANES);
    EXPECT_EQ(encoder->threshold, std::ldexp(1.0f, first_bits - 32));
    Decode(INT_MAX, body);
    EXPECT_EQ(decoder->lsp_plane, MAX_PLANES);
    // The last byte holds the pending bits, or is a zero byte after a
    // whole one.
    EXPECT_GE(decoder->way.data_file.byte_count,
              static_cast<int>(body.size()) - 1);
    EXPECT_NEAR(Decoded(3, 3), largest, 1e-4);
    EXPECT_NEAR(Decoded(20, 40), -0.75, 1e-4);
  }
}

TEST_F(TreeCoderTest, ExponentIsTheFloorOfLog2WithAFloorOfZero) {
  const std::pair<float, int> cases[] = {
      {1024.f, 10}, {1023.99f, 9}, {1.f, 0}, {0.6f, 0}, {0.f, 0}, {-3e9f, 31}};
  for (auto [largest, exponent] : cases) {
    Encoder_Run run;
    Set_Geometry(run, {64, 64});
    run.image.row[40][17] = largest;  // a fine level: reached through max_image
    EXPECT_EQ(run.Calc_Max_Image(), exponent) << largest;
  }
}

// The nine header fields, as a run holds them.
struct Header_Fields {
  Image_Coord dimension;
  int threshold_bits, bytes_per_sample, smoothing, mean_shift, mean;

  template <class Run>
  void Set(Run& run) const {
    run.dimension = dimension;
    run.threshold_bits = threshold_bits;
    run.bytes_per_sample = bytes_per_sample;
    run.smoothing = smoothing;
    run.mean_shift = mean_shift;
    run.mean = mean;
  }
  template <class Run>
  static Header_Fields Get(const Run& run) {
    return {run.dimension, run.threshold_bits, run.bytes_per_sample,
            run.smoothing, run.mean_shift,     run.mean};
  }
  bool operator==(const Header_Fields& o) const {
    return dimension == o.dimension && threshold_bits == o.threshold_bits &&
           bytes_per_sample == o.bytes_per_sample && smoothing == o.smoothing &&
           mean_shift == o.mean_shift && mean == o.mean;
  }
};

TEST_F(TreeCoderTest, HeaderFillsFiftyOneBitsAfterTheFirstByte) {
  const Header_Fields cases[] = {{{512, 512}, 13, 1, 0, 0, 120},
                                 {{16383, 300}, 31, 2, 7, 15, 1023},
                                 {{64, 8192}, 0, 1, 1, 1, 0}};
  // The first case writes the fields 2, 2, 0, 0, 13, 0, 0, 0, 120, then the
  // body bit at bit 3 of byte 7.
  const Bytes first_bytes = {0x6E, 0x10, 0x04, 0x00, 0x60, 0x01, 0xF0, 0x08};
  for (const Header_Fields& fields : cases) {
    Encoder_Run writer;
    fields.Set(writer);
    pyra::Memory_Sink sink;
    writer.way.data_file.open(sink);
    writer.Code_Header();
    writer.way.data_file.code_bit(1);  // the first bit of the body
    writer.way.data_file.close();
    const Bytes bytes = sink.take();
    if (&fields == &cases[0]) {
      EXPECT_EQ(bytes, first_bytes);
    }
    Decoder_Run reader;
    Header_Fields{{0, 0}, -1, -1, -1, -1, -1}.Set(reader);
    pyra::Memory_Source source(bytes.data(), bytes.size());
    pyra::Read_Stream_Header(reader, source);
    EXPECT_TRUE(Header_Fields::Get(reader) == fields) << fields.dimension.x;
    // 51 bits: bytes 1 to 6 and the three low bits of byte 7.
    EXPECT_EQ(reader.way.data_file.byte_count, 8);
    EXPECT_EQ(reader.way.data_file.bits_to_go, 5);
    EXPECT_EQ(reader.way.data_file.decode_bit(), 1);
  }
}

TEST(ByteBudget, RateOverBitsPerByteLessOne) {
  const float per_byte = 8.0f / (512 * 512);
  EXPECT_EQ(Byte_Budget(1.0f, per_byte), 32767);
  EXPECT_EQ(Byte_Budget(0.25f, per_byte), 8191);
  EXPECT_EQ(Byte_Budget(0.0f, per_byte), -1);
  EXPECT_EQ(Byte_Budget(-2.0f, per_byte), -1);
  EXPECT_EQ(Byte_Budget(NAN, per_byte), -1);
  EXPECT_EQ(Byte_Budget(INFINITY, per_byte), -1);
  EXPECT_EQ(Byte_Budget(1e30f, per_byte), INT_MAX);
}

}  // namespace
