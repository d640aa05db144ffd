// The coder's pieces on small prepared pyramids: magnitude pyramid, group
// tests, refinement, quadrant coding and the header, each checked against
// the decisions it must code or rebuild. An encoder run codes into memory;
// a decoder run reads those bytes back.
#include "codec/grey_coder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "codec/grey_codec.h"
#include "support/recording_progress.h"

using namespace pyra;

namespace {

using pyra::arith::Decoder;
using pyra::arith::Encoder;
using pyra::grey::Coder;
using pyra::grey::Decoder_Run;
using pyra::grey::Encoder_Run;
using pyra::grey::NO_BYTE_BUDGET;
using Bytes = std::vector<uint8_t>;

// The message of the pyra::Failure that `body` throws.
template <class Body>
std::string Failure_Message(Body body) {
  try {
    body();
  } catch (const pyra::Failure& failure) {
    return failure.what();
  }
  return "(no failure)";
}

class CoderTest : public ::testing::Test {
 protected:
  Encoder_Run encoder;
  Decoder_Run decoder;
  pyra::Memory_Sink coded;  // the encoder's stream
  Bytes bytes;              // the stream the decoder reads
  std::optional<pyra::Memory_Source> source;

  // An empty pyramid of the coder's geometry for a padded size.
  template <class Way>
  static void Set_Pyramid(Coder<Way>& run, Image_Coord size) {
    run.image.reset(size);
    run.pyramid_dim = run.image.pyr_dim;
    run.pyramid_levels = std::min(Max_Levels(size.x), Max_Levels(size.y));
    run.root_dim = {size.x >> run.pyramid_levels, size.y >> run.pyramid_levels};
    run.root_code = (run.pyramid_levels + 1) << 9;
    run.Set_Group_Models();
  }

  void Start_Coding() {
    encoder.way.data_file.open(coded);
    encoder.Set_Group_Models();
  }
  // Closes the encoder's stream and returns its bytes.
  Bytes Finish_Coding() {
    encoder.way.data_file.close();
    return coded.take();
  }
  // The decoder reads what the encoder has coded so far.
  void Start_Decoding() {
    bytes = Finish_Coding();
    source.emplace(bytes.data(), bytes.size());
    decoder.way.data_file.open(*source);
    decoder.Set_Group_Models();
  }
};

// ------------------------------------------------------ magnitude pyramid

TEST_F(CoderTest, ZeroPyramidGetsTheWeightsAsClasses) {
  Set_Pyramid(encoder, {128, 128});
  ASSERT_EQ(encoder.pyramid_levels, 5);
  EXPECT_EQ(encoder.Calc_Max_Image(), 6);  // the root band's weight
  const auto& max_image = encoder.max_image;
  EXPECT_EQ(max_image.row[0][0], 6);    // member 0: its own class
  EXPECT_EQ(max_image.row[0][1], 5);    // offspring in band 1 of level 5
  EXPECT_EQ(max_image.row[1][1], 4);    // offspring in band 3 of level 5
  EXPECT_EQ(max_image.row[0][4], 4);    // band 1 of level 5: level 4 below
  EXPECT_EQ(max_image.row[0][8], 3);    // band 1 of level 4
  EXPECT_EQ(max_image.row[12][12], 2);  // band 3 of level 4
  EXPECT_EQ(max_image.row[0][32], 1);   // band 1 of level 2: level 1 below
  EXPECT_EQ(max_image.row[32][32], 0);  // band 3 of level 2
}

TEST_F(CoderTest, OneCoefficientRaisesItsAncestors) {
  Set_Pyramid(encoder, {512, 512});
  ASSERT_EQ(encoder.pyramid_levels, 7);
  encoder.image.row[1][257] = -6;  // band 1 of level 1, weight 1: class 4
  EXPECT_EQ(encoder.Calc_Max_Image(), 8);
  const auto& max_image = encoder.max_image;
  EXPECT_EQ(max_image.row[0][128], 4);  // parent, level 2
  EXPECT_EQ(max_image.row[0][129], 1);  // its neighbour keeps weight 1
  EXPECT_EQ(max_image.row[0][64], 4);   // level 3: max(4, 2)
  EXPECT_EQ(max_image.row[0][16], 4);   // level 5: max(4, 4)
  EXPECT_EQ(max_image.row[0][8], 5);    // level 6
  EXPECT_EQ(max_image.row[0][4], 6);    // level 7
  EXPECT_EQ(max_image.row[0][1], 7);    // root member 1
}

TEST_F(CoderTest, HalfSizeMagnitudePlaneNeedsAtLeast121Lines) {
  encoder.pyramid_dim = {120, 512};
  encoder.pyramid_levels = 2;
  EXPECT_EQ(Failure_Message([&] { encoder.Calc_Max_Image(); }),
            "< Image_BW > dimension is too small or negative");
}

// ------------------------------------------------------------ tree coder

TEST_F(CoderTest, NewMembersGetTheLowerMiddleOfTheirInterval) {
  Set_Pyramid(encoder, {64, 64});
  Start_Coding();
  const int expected[][2] = {{1, 1}, {2, 2}, {4, 5}, {8, 11}, {16, 23}};
  for (const auto& c : expected) {
    int t = c[0];
    encoder.image.row[0][0] = -t;
    encoder.threshold_bits = 1 + __builtin_ctz(t);
    Tree_Node group = {0, 0, 0x200 | 0xAA};  // weight 1, level 1
    encoder.Node_Test(&group);
    EXPECT_EQ(encoder.threshold, t);
    EXPECT_EQ(encoder.act_value, c[1]) << t;
    EXPECT_EQ(group.flags, 0x200 | 0xAA | 1 << 16);
  }
}

TEST_F(CoderTest, GroupPastItsLastPlaneFinishesWithoutASymbol) {
  Set_Pyramid(encoder, {64, 64});
  Start_Coding();
  encoder.image.row[0][0] = 1000;
  encoder.threshold_bits = 4;
  Tree_Node group = {0, 0, 5 << 9};
  unsigned steps = encoder.way.data_file.step_count;
  encoder.Node_Test(&group);
  EXPECT_EQ(group.flags, (5 << 9) | 0x55);
  EXPECT_EQ(encoder.way.data_file.step_count, steps);
}

TEST_F(CoderTest, OffspringGroupsLandInTheirBands) {
  Set_Pyramid(encoder, {64, 64});
  ASSERT_EQ(encoder.root_dim, (Image_Coord{4, 4}));
  encoder.max_image.reset({64, 64}, "test");
  encoder.threshold_bits = 5;
  Start_Coding();
  const int root_code = encoder.root_code;
  struct Case {
    Tree_Node group;
    Image_Coord member, child;
    int child_flags;
  };
  const Case cases[] = {
      {{2, 0, root_code + 2}, {3, 0}, {6, 0}, 4 << 9},
      {{0, 2, root_code + 2}, {1, 3}, {4, 6}, (4 << 9) - 0x100},
      {{6, 4, 3 << 9}, {7, 5}, {14, 10}, 2 << 9},
      {{6, 4, 2 << 9}, {7, 5}, {14, 10}, 0x2AA},
  };
  LISP_List& lisp = encoder.lisp;
  for (Case c : cases) {
    lisp.start();  // an empty list for Desc_Test to append to
    uint8_t& maximum = encoder.max_image.row[c.member.x][c.member.y];
    maximum = 99;
    encoder.Desc_Test(&c.group);
    maximum = 0;
    ASSERT_EQ(lisp.size(), 1u);
    const Tree_Node* child = lisp.entry(0);
    EXPECT_EQ(child->position(), c.child);
    EXPECT_EQ(child->flags & 0xFFFF, c.child_flags);
    lisp.release();
  }
}

TEST_F(CoderTest, RefinementKeepsTheLowerMiddleOfEachHalf) {
  Set_Pyramid(encoder, {64, 64});
  Start_Coding();
  encoder.image.row[0][0] = 13;
  encoder.image.row[0][1] = -13;
  for (int t : {4, 2, 1}) {
    encoder.threshold = t;
    encoder.Process_Bits(0x5, {0, 0});
  }
  Set_Pyramid(decoder, {64, 64});
  Start_Decoding();
  int* found = decoder.image.row[0];
  found[0] = 11;  // found at threshold 8
  found[1] = -11;
  const int expected[] = {13, 12, 13};
  int n = 0;
  for (int t : {4, 2, 1}) {
    decoder.threshold = t;
    decoder.Process_Bits(0x5, {0, 0});
    EXPECT_EQ(found[0], expected[n]) << t;
    EXPECT_EQ(found[1], -expected[n++]) << t;
  }
}

TEST_F(CoderTest, ConstantImageCodesSetDecisionsThenValues) {
  // Every coefficient is 0: no member symbol, 72 descendant symbols and
  // flags open the groups, then every fine-band value is coded.
  Set_Pyramid(encoder, {128, 128});
  encoder.threshold_bits = encoder.Calc_Max_Image();
  encoder.byte_budget = NO_BYTE_BUDGET;
  Start_Coding();
  encoder.Process_Image();
  EXPECT_EQ(encoder.way.data_file.step_count, 72u + 15616u);
}

TEST_F(CoderTest, BudgetBelowTheHeaderStopsAfterTheFirstGroup) {
  Set_Pyramid(encoder, {128, 128});
  encoder.threshold_bits = encoder.Calc_Max_Image();
  encoder.byte_budget = 0;
  pyra_test::Recording_Progress progress;
  encoder.progress = &progress;
  Start_Coding();
  encoder.Process_Image();
  EXPECT_EQ(encoder.way.data_file.step_count, 0u);
  EXPECT_EQ(progress.events, "-coding");  // no switch to quadrant coding
}

// ------------------------------------------------------- quadrant coding

std::vector<int> Random_Values(int count, int limit, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_int_distribution<int> value(-limit, limit);
  std::vector<int> values(count);
  for (int& v : values) v = value(generator);
  return values;
}

TEST_F(CoderTest, QuadrantScanAndContextsFollowTheSerpentine) {
  // Band 3 of level 1 of a 64 x 64 pyramid with t = 8, coded by the coder
  // and by a plain restatement of the scan; the streams must be equal.
  Set_Pyramid(encoder, {64, 64});
  std::vector<int> values = Random_Values(32 * 32, 40, 1);
  for (int i = 0; i < 32; ++i)
    for (int j = 0; j < 32; ++j)
      encoder.image.row[32 + i][32 + j] = values[i * 32 + j];
  encoder.byte_budget = NO_BYTE_BUDGET;
  Start_Coding();
  EXPECT_EQ(encoder.Process_Quadrant(2, 3, {32, 32}), 0);
  EXPECT_EQ(encoder.threshold, 8);

  pyra::Memory_Sink reference_stream;
  Encoder reference;
  reference.open(reference_stream);
  Adaptive_Model value_model[5], low_model[5];
  for (int c = 0; c < 5; ++c) {
    value_model[c].set_symbols(15);
    low_model[c].set_symbols(8);
  }
  int context = 0, previous_class = 0, last_class = 0;
  for (int line = 32; line < 64; ++line)
    for (int n = 0; n < 32; ++n) {
      int pixel = line % 2 == 1 ? 32 + n : 63 - n;  // line 32 runs left
      int v = values[(line - 32) * 32 + pixel - 32];
      if (std::abs(v) < 8)
        reference.code_symbol(v + 7, value_model[context]);
      else
        reference.code_symbol(std::abs(v) % 8, low_model[context]);
      previous_class = last_class;
      last_class = Magn_Val(v, 0);
      context = std::min(4, (previous_class + last_class) / 2);
    }
  reference.close();

  // The decoder completes found coefficients from their known bits + 3.
  Set_Pyramid(decoder, {64, 64});
  for (int i = 0; i < 32; ++i)
    for (int j = 0; j < 32; ++j) {
      int v = values[i * 32 + j], known = std::abs(v) & ~7;
      int& decoded = decoder.image.row[32 + i][32 + j];
      decoded = known == 0 ? 0 : (v < 0 ? -(known + 3) : known + 3);
    }
  decoder.byte_budget = NO_BYTE_BUDGET;
  Start_Decoding();
  EXPECT_EQ(bytes, reference_stream.take());
  EXPECT_EQ(decoder.Process_Quadrant(2, 3, {32, 32}), 0);
  for (int i = 0; i < 32; ++i)
    for (int j = 0; j < 32; ++j)
      ASSERT_EQ(decoder.image.row[32 + i][32 + j], values[i * 32 + j])
          << i << "," << j;
}

TEST_F(CoderTest, QuadrantCodingVisitsTheBandsOfWeightUpToTheLastPlane) {
  Set_Pyramid(encoder, {512, 512});
  std::vector<int> values = Random_Values(512 * 512, 20, 2);
  for (int i = 0; i < 512; ++i)
    for (int j = 0; j < 512; ++j) encoder.image.row[i][j] = values[i * 512 + j];
  encoder.byte_budget = NO_BYTE_BUDGET;
  encoder.rate_mult = 8.0f / (512 * 512);
  encoder.threshold_bits = 2;
  pyra_test::Recording_Progress progress;
  encoder.progress = &progress;
  Start_Coding();
  encoder.Process_Bits_Left();
  EXPECT_EQ(progress.events, " switch");
  const Bytes all = Finish_Coding();

  // level 3 band 3; level 2 bands 1, 2, 3; level 1 bands 1, 2, 3.
  struct Visit {
    int bits, band, size;
  };
  const Visit visits[] = {{0, 3, 64},  {0, 1, 128}, {0, 2, 128}, {1, 3, 128},
                          {1, 1, 256}, {1, 2, 256}, {2, 3, 256}};
  Start_Coding();
  for (const Visit& v : visits)
    encoder.Process_Quadrant(v.bits, v.band, {v.size, v.size});
  EXPECT_EQ(all, Finish_Coding());
}

TEST_F(CoderTest, QuadrantStopsAtTheBudget) {
  Set_Pyramid(encoder, {64, 64});
  std::vector<int> values = Random_Values(32 * 32, 7, 3);
  for (int i = 0; i < 32; ++i)
    for (int j = 0; j < 32; ++j)
      encoder.image.row[32 + i][32 + j] = values[i * 32 + j];
  Start_Coding();
  const Encoder& stream = encoder.way.data_file;
  encoder.byte_budget = stream.byte_count + 20;
  EXPECT_EQ(encoder.Process_Quadrant(2, 3, {32, 32}), 1);
  EXPECT_EQ(stream.byte_count, encoder.byte_budget);
  EXPECT_LT(stream.step_count, 32u * 32u);
}

// ------------------------------------------------------------ header

TEST_F(CoderTest, HeaderFieldsOfTheWorkedExample) {
  encoder.dimension = {512, 512};
  encoder.threshold_bits = 13;
  encoder.bytes_per_sample = 1;
  encoder.smoothing = 0;
  encoder.mean_shift = 0;
  encoder.mean = 120;
  Start_Coding();
  encoder.Code_Header();
  const Bytes example = Finish_Coding();

  pyra::Memory_Source example_source(example.data(), example.size());
  Decoder raw;
  raw.open(example_source);
  const int widths[] = {6, 6, 8, 8, 5, 1, 3, 4, 10};
  const int fields[] = {2, 2, 0, 0, 13, 0, 0, 0, 120};
  for (int n = 0; n < 9; ++n) EXPECT_EQ(raw.decode_bits(widths[n]), fields[n]);

  encoder.dimension = {303, 8000};
  encoder.threshold_bits = 31;
  encoder.bytes_per_sample = 2;
  encoder.smoothing = 7;
  encoder.mean_shift = 4;
  encoder.mean = 1000;
  Start_Coding();
  encoder.Code_Header();
  Start_Decoding();
  decoder.Code_Header();
  EXPECT_EQ(decoder.dimension, (Image_Coord{303, 8000}));
  EXPECT_EQ(decoder.threshold_bits, 31);
  EXPECT_EQ(decoder.bytes_per_sample, 2);
  EXPECT_EQ(decoder.smoothing, 7);
  EXPECT_EQ(decoder.mean_shift, 4);
  EXPECT_EQ(decoder.mean, 1000);
}

TEST(ByteBudget, FollowsTheRateInDoublePrecision) {
  float per_byte = static_cast<float>(8.0 / (512.0 * 512.0));
  EXPECT_EQ(Byte_Budget(1.0f, per_byte), 32767);
  EXPECT_EQ(Byte_Budget(8.0f, per_byte), 512 * 512 - 1);
  // The single-float rate_mult of 300 x 200 is a little large: 7499.9999.
  EXPECT_EQ(Byte_Budget(1.0f, static_cast<float>(8.0 / (300.0 * 200.0))), 7498);
  EXPECT_EQ(Byte_Budget(1e30f, per_byte), NO_BYTE_BUDGET);
}

}  // namespace
