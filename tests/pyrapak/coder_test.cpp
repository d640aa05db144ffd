// The coder's pieces on small prepared pyramids: magnitude pyramid, group
// tests, refinement, quadrant coding and the header, each checked against
// the decisions it must code or rebuild.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "group_models.h"
#include "pyrapak.h"
#include "support/process.h"

using pyra_test::Read_File;
using pyra_test::Write_File;

namespace {

// Drives single steps of the coder on small pyramids and compares the symbols, flags and
// coefficients they leave with values worked out by hand or by a second coding. The coder keeps
// its state in globals: the image, the thresholds, the byte budget and one file for each
// direction. A test therefore sets the pyramid first, then the budget and threshold it needs, and
// opens a file before coding. Decoding reuses the same image, so a test overwrites it with what
// the decoder would know at that point.
class CoderTest : public ::testing::Test {
 protected:
  std::string dir = pyra_test::Scratch_Dir();

  // Some tests leave a file open, and a failed ASSERT can too. The files are global and outlive
  // the fixture, so they are closed here before their directory goes.
  void TearDown() override {
    if (!Coding::data_file.closed) Coding::data_file.close_file();
    if (!Decoding::data_file.closed) Decoding::data_file.close_file();
    std::string cleanup = "rm -rf '" + dir + "'";
    if (system(cleanup.c_str()) != 0) ADD_FAILURE() << cleanup;
  }
  std::string Path(const char* name) const { return dir + "/" + name; }

  // An empty pyramid of the coder's geometry for a padded size.
  void Set_Pyramid(Image_Coord size) {
    image.reset(size);
    pyramid_dim = image.pyr_dim;
    // The levels come from the size passed in, so it must already be a padded size. For 64 x 64
    // this gives 4 levels, a 4 x 4 root band and a root weight of 5, which is kept from bit 9 of
    // the flags upwards.
    pyramid_levels = std::min(Max_Levels(size.x), Max_Levels(size.y));
    root_dim = {size.x >> pyramid_levels, size.y >> pyramid_levels};
    root_code = (pyramid_levels + 1) << 9;
    Set_Group_Models();
  }

  void Start_Coding(const char* name) {
    Coding::data_file.open_file(Path(name).c_str());
    Set_Group_Models();
  }
  // The coding file must still be open: closing it completes the bytes before they are read back.
  // The models are reset because the decoder has to start from the same statistics as the coder.
  void Start_Decoding(const char* name) {
    Coding::data_file.close_file();
    Decoding::data_file.open_file(Path(name).c_str());
    Set_Group_Models();
  }

  // An empty list for Desc_Test to append to.
  void Empty_List() { LISP_Start(); }
  void Free_List() { LISP_Release(); }
};

// ------------------------------------------------------ magnitude pyramid

TEST_F(CoderTest, ZeroPyramidGetsTheWeightsAsClasses) {
  Set_Pyramid({128, 128});
  ASSERT_EQ(pyramid_levels, 5);
  // A zero coefficient has class 0, so only the weights remain: 5 levels give the root band 5 + 1
  // = 6.
  EXPECT_EQ(Calc_Max_Image(), 6);  // the root band's weight
  EXPECT_EQ(max_image.row[0][0], 6);  // member 0: its own class
  EXPECT_EQ(max_image.row[0][1], 5);  // offspring in band 1 of level 5
  EXPECT_EQ(max_image.row[1][1], 4);  // offspring in band 3 of level 5
  EXPECT_EQ(max_image.row[0][4], 4);  // band 1 of level 5: level 4 below
  EXPECT_EQ(max_image.row[0][8], 3);  // band 1 of level 4
  EXPECT_EQ(max_image.row[12][12], 2);  // band 3 of level 4
  EXPECT_EQ(max_image.row[0][32], 1);  // band 1 of level 2: level 1 below
  EXPECT_EQ(max_image.row[32][32], 0);  // band 3 of level 2
}

TEST_F(CoderTest, OneCoefficientRaisesItsAncestors) {
  Set_Pyramid({512, 512});
  ASSERT_EQ(pyramid_levels, 7);
  // Magnitude 6 lies in 4..7, class 3, and weight 1 makes it 4. Halving the position leads to the
  // parent at (0, 128). From level 6 upwards the weights of the bands below exceed 4 and hide the
  // coefficient.
  image.row[1][257] = -6;  // band 1 of level 1, weight 1: class 4
  EXPECT_EQ(Calc_Max_Image(), 8);
  EXPECT_EQ(max_image.row[0][128], 4);  // parent, level 2
  EXPECT_EQ(max_image.row[0][129], 1);  // its neighbour keeps weight 1
  EXPECT_EQ(max_image.row[0][64], 4);   // level 3: max(4, 2)
  EXPECT_EQ(max_image.row[0][16], 4);   // level 5: max(4, 4)
  EXPECT_EQ(max_image.row[0][8], 5);    // level 6
  EXPECT_EQ(max_image.row[0][4], 6);    // level 7
  EXPECT_EQ(max_image.row[0][1], 7);    // root member 1
}

TEST_F(CoderTest, HalfSizeMagnitudePlaneNeedsAtLeast121Lines) {
  // The error ends the process, so the call runs in a child whose exit status and message can be
  // checked. Half of 120 lines is 60, which the image class refuses.
  auto refused = pyra_test::Run_Child([] {
    pyramid_dim = {120, 512};
    pyramid_levels = 2;
    Calc_Max_Image();
  });
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            pyra_test::Error_Text("< Image_BW > dimension is too small or negative"));
}

// ------------------------------------------------------------ tree coder

TEST_F(CoderTest, NewMembersGetTheLowerMiddleOfTheirInterval) {
  Set_Pyramid({64, 64});
  Start_Coding("act");
  // Pairs of threshold and rebuilt value: at 16 the interval is 16..31 and its middle, rounded
  // down, is 23; at 1 only the value 1 is possible.
  const int expected[][2] = {{1, 1}, {2, 2}, {4, 5}, {8, 11}, {16, 23}};
  for (const auto& c : expected) {
    int t = c[0];
    image.row[0][0] = -t;
    // The group's weight lowers the plane by one: for t = 16 this gives 5, and 5 - 1 = 4 makes the
    // threshold 1 << 4 = 16.
    threshold_bits = 1 + __builtin_ctz(t);
    Tree_Node group = {0, 0, 0x200 | 0xAA, nullptr};  // weight 1, level 1
    Node_Test<Coding>(&group);
    EXPECT_EQ(threshold, t);
    EXPECT_EQ(act_value, c[1]) << t;
    // The found member is recorded above the low 16 bits, while the 0xAA bits, one for each
    // member, stay set.
    EXPECT_EQ(group.flags, 0x200 | 0xAA | 1 << 16);
  }
}

TEST_F(CoderTest, GroupPastItsLastPlaneFinishesWithoutASymbol) {
  Set_Pyramid({64, 64});
  Start_Coding("weight");
  image.row[0][0] = 1000;
  // Weight 5 exceeds the 4 threshold bits, so no plane is left for this group. All four members
  // are marked done with 0x55 although the coefficient is 1000, and the unchanged step count shows
  // that nothing was coded.
  threshold_bits = 4;
  Tree_Node group = {0, 0, 5 << 9, nullptr};
  unsigned steps = Coding::data_file.step_count;
  Node_Test<Coding>(&group);
  EXPECT_EQ(group.flags, (5 << 9) | 0x55);
  EXPECT_EQ(Coding::data_file.step_count, steps);
}

TEST_F(CoderTest, OffspringGroupsLandInTheirBands) {
  Set_Pyramid({64, 64});
  ASSERT_EQ(root_dim, (Image_Coord{4, 4}));
  max_image.reset({64, 64});
  threshold_bits = 5;
  Start_Coding("children");
  struct Case {
    Tree_Node group;
    Image_Coord member, child;
    int child_flags;
  };
  // Root groups move by the root size of 4 towards the member: (2, 0) with member (3, 0) leads to
  // (6, 0), and (0, 2) with member (1, 3) to (4, 6). Below the root the position doubles, (7, 5)
  // to (14, 10). The + 2 marks member 0 of a root group, which has no offspring, and 0xAA does so
  // for all four members at level 1.
  const Case cases[] = {
      {{2, 0, root_code + 2, nullptr}, {3, 0}, {6, 0}, 4 << 9},
      {{0, 2, root_code + 2, nullptr}, {1, 3}, {4, 6}, (4 << 9) - 0x100},
      {{6, 4, 3 << 9, nullptr}, {7, 5}, {14, 10}, 2 << 9},
      {{6, 4, 2 << 9, nullptr}, {7, 5}, {14, 10}, 0x2AA},
  };
  // The case is copied because the test works on the group through a pointer and the table is
  // const.
  for (Case c : cases) {
    Empty_List();
    // Only this member exceeds the threshold, so exactly one group may join the list; it is
    // cleared again so that it cannot add a group to the next case.
    max_image.row[c.member.x][c.member.y] = 99;
    Desc_Test<Coding>(&c.group);
    max_image.row[c.member.x][c.member.y] = 0;
    ASSERT_NE(LISP_head->next, nullptr);
    EXPECT_EQ(LISP_head->next->position(), c.child);
    EXPECT_EQ(LISP_head->next->flags & 0xFFFF, c.child_flags);
    EXPECT_EQ(LISP_head->next->next, nullptr);
    Free_List();
  }
}

TEST_F(CoderTest, RefinementKeepsTheLowerMiddleOfEachHalf) {
  Set_Pyramid({64, 64});
  Start_Coding("refine");
  image.row[0][0] = 13;
  image.row[0][1] = -13;
  for (int t : {4, 2, 1}) {
    // Mask 0x5 has bits 0 and 2 set, which select members 0 and 1, here the coefficients 13 and
    // -13.
    threshold = t;
    Process_Bits<Coding>(0x5, {0, 0});
  }
  Start_Decoding("refine");
  image.row[0][0] = 11;  // found at threshold 8
  image.row[0][1] = -11;
  // 13 is 8 + 4 + 1. The 1-bit at 4 leaves 12..15 with lower middle 13, the 0-bit at 2 leaves
  // 12..13 with 12, and the 1-bit at 1 gives 13.
  const int expected[] = {13, 12, 13};
  int n = 0;
  for (int t : {4, 2, 1}) {
    threshold = t;
    Process_Bits<Decoding>(0x5, {0, 0});
    EXPECT_EQ(image.row[0][0], expected[n]) << t;
    EXPECT_EQ(image.row[0][1], -expected[n++]) << t;
  }
}

TEST_F(CoderTest, ConstantImageCodesSetDecisionsThenValues) {
  // Every coefficient is 0: no member symbol, 72 descendant symbols and
  // flags open the groups, then every fine-band value is coded.
  Set_Pyramid({128, 128});
  threshold_bits = Calc_Max_Image();
  byte_budget = NO_BYTE_BUDGET;
  Start_Coding("constant");
  code_time.start(nullptr);
  Process_Image<Coding>();
  // The 15616 values are three 64 x 64 bands of level 1, three 32 x 32 bands of level 2 and the 16
  // x 16 band 3 of level 3: 12288 + 3072 + 256.
  EXPECT_EQ(Coding::data_file.step_count, 72u + 15616u);
}

TEST_F(CoderTest, BudgetBelowTheHeaderStopsAfterTheFirstGroup) {
  Set_Pyramid({128, 128});
  threshold_bits = Calc_Max_Image();
  byte_budget = 0;
  Start_Coding("cut");
  code_time.start(nullptr);
  Process_Image<Coding>();
  // The zero pyramid needs no member symbol, so a run that ends after its first group has coded
  // nothing; the clock must have been stopped on this early exit as well.
  EXPECT_EQ(Coding::data_file.step_count, 0u);
  EXPECT_FALSE(code_time.running);
}

// ------------------------------------------------------- quadrant coding

std::vector<int> Random_Values(int count, int limit, unsigned seed) {
  // The seed fixes the values within one library, but the standard leaves the distribution's
  // algorithm open. Tests should compare against the returned values, not against constants.
  std::mt19937 generator(seed);
  std::uniform_int_distribution<int> value(-limit, limit);
  std::vector<int> values(count);
  for (int& v : values) v = value(generator);
  return values;
}

TEST_F(CoderTest, QuadrantScanAndContextsFollowTheSerpentine) {
  // Band 3 of level 1 of a 64 x 64 pyramid with t = 8, coded by the coder
  // and by a plain restatement of the scan; the files must be equal.
  Set_Pyramid({64, 64});
  std::vector<int> values = Random_Values(32 * 32, 40, 1);
  for (int i = 0; i < 32; ++i)
    for (int j = 0; j < 32; ++j) image.row[32 + i][32 + j] = values[i * 32 + j];
  byte_budget = NO_BYTE_BUDGET;
  Start_Coding("coder");
  EXPECT_EQ(Process_Quadrant<Coding>(2, 3, {32, 32}), 0);
  EXPECT_EQ(threshold, 8);
  Coding::data_file.close_file();

  Encoder reference;
  reference.open_file(Path("reference").c_str());
  Adaptive_Model value_model[5], low_model[5];
  for (int c = 0; c < 5; ++c) {
    // A value below 8 is coded whole as one of 15 symbols, -7..7 shifted by 7. A larger one needs
    // only its low three bits, since the tree coder has already sent its sign and upper bits.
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
      // The context for the next value is the mean class of the last two, capped at 4. It carries
      // over from line to line, which works because the scan turns round and stays next to the
      // value just coded.
      context = std::min(4, (previous_class + last_class) / 2);
    }
  reference.close_file();
  EXPECT_EQ(Read_File(Path("coder")), Read_File(Path("reference")));

  // The decoder completes found coefficients from their known bits + 3.
  for (int i = 0; i < 32; ++i)
    for (int j = 0; j < 32; ++j) {
      // For v = -13 the known part is 8, so the decoder starts from -11 and the coded low bits, 5,
      // turn it into -13. A zero tells it that the value was not found and is coded whole.
      int v = values[i * 32 + j], known = std::abs(v) & ~7;
      int& decoded = image.row[32 + i][32 + j];
      decoded = known == 0 ? 0 : (v < 0 ? -(known + 3) : known + 3);
    }
  Decoding::data_file.open_file(Path("coder").c_str());
  EXPECT_EQ(Process_Quadrant<Decoding>(2, 3, {32, 32}), 0);
  for (int i = 0; i < 32; ++i)
    for (int j = 0; j < 32; ++j)
      ASSERT_EQ(image.row[32 + i][32 + j], values[i * 32 + j]) << i << "," << j;
}

TEST_F(CoderTest, QuadrantCodingVisitsTheBandsOfWeightUpToTheLastPlane) {
  Set_Pyramid({512, 512});
  std::vector<int> values = Random_Values(512 * 512, 20, 2);
  for (int i = 0; i < 512; ++i)
    for (int j = 0; j < 512; ++j) image.row[i][j] = values[i * 512 + j];
  byte_budget = NO_BYTE_BUDGET;
  rate_mult = 8.0f / (512 * 512);
  threshold_bits = 2;
  Start_Coding("all");
  Process_Bits_Left<Coding>();
  Coding::data_file.close_file();

  // level 3 band 3; level 2 bands 1, 2, 3; level 1 bands 1, 2, 3.
  struct Visit { int bits, band, size; };
  // The first number is the 2 threshold bits less the band's weight: level 3 band 3 has weight 2
  // and gets 0, level 1 band 3 has weight 0 and gets 2. Equal files also prove the order of the
  // visits.
  const Visit visits[] = {{0, 3, 64},  {0, 1, 128}, {0, 2, 128}, {1, 3, 128},
                          {1, 1, 256}, {1, 2, 256}, {2, 3, 256}};
  Coding::data_file.open_file(Path("bands").c_str());
  for (const Visit& v : visits)
    Process_Quadrant<Coding>(v.bits, v.band, {v.size, v.size});
  Coding::data_file.close_file();
  EXPECT_EQ(Read_File(Path("all")), Read_File(Path("bands")));
}

TEST_F(CoderTest, QuadrantStopsAtTheBudget) {
  Set_Pyramid({64, 64});
  std::vector<int> values = Random_Values(32 * 32, 7, 3);
  for (int i = 0; i < 32; ++i)
    for (int j = 0; j < 32; ++j) image.row[32 + i][32 + j] = values[i * 32 + j];
  Start_Coding("cut");
  // The budget is an absolute byte count, so it is set from what opening the file has already
  // counted. All values are below 8, and a full scan would take 1024 steps; the return value 1
  // reports the stop.
  byte_budget = Coding::data_file.byte_count + 20;
  EXPECT_EQ(Process_Quadrant<Coding>(2, 3, {32, 32}), 1);
  EXPECT_EQ(Coding::data_file.byte_count, byte_budget);
  EXPECT_LT(Coding::data_file.step_count, 32u * 32u);
}

// ------------------------------------------------------------ header

TEST_F(CoderTest, HeaderFieldsOfTheWorkedExample) {
  dimension = {512, 512};
  threshold_bits = 13;
  pel_bytes = 1;
  smoothing = 0;
  mean_shift = 0;
  mean = 120;
  Start_Coding("header");
  Code_Header<Coding>();
  Coding::data_file.close_file();

  Decoder raw;
  raw.open_file(Path("header").c_str());
  // A plain bit reader checks the layout apart from Code_Header. Each size is split into 6 high
  // and 8 low bits, so 512 reads as 2 and 2, then 0 and 0; one byte per pel is stored as 0.
  const int widths[] = {6, 6, 8, 8, 5, 1, 3, 4, 10};
  const int fields[] = {2, 2, 0, 0, 13, 0, 0, 0, 120};
  for (int n = 0; n < 9; ++n) EXPECT_EQ(raw.decode_bits(widths[n]), fields[n]);
  raw.close_file();

  dimension = {303, 8000};
  threshold_bits = 31;
  pel_bytes = 2;
  smoothing = 7;
  mean_shift = 4;
  mean = 1000;
  Start_Coding("header");
  Code_Header<Coding>();
  Start_Decoding("header");
  // Clearing the fields makes sure that the values compared below come from the file.
  dimension = {0, 0};
  threshold_bits = pel_bytes = smoothing = mean_shift = mean = 0;
  Code_Header<Decoding>();
  EXPECT_EQ(dimension, (Image_Coord{303, 8000}));
  EXPECT_EQ(threshold_bits, 31);
  EXPECT_EQ(pel_bytes, 2);
  EXPECT_EQ(smoothing, 7);
  EXPECT_EQ(mean_shift, 4);
  EXPECT_EQ(mean, 1000);
}

TEST(ByteBudget, FollowsTheRateInDoublePrecision) {
  float per_byte = static_cast<float>(8.0 / (512.0 * 512.0));
  // 1 / per_byte is exactly 32768 here, and the budget is one byte less. For 300 x 200 the
  // quotient falls just short of 7500, is cut to 7499 and gives 7498.
  EXPECT_EQ(Byte_Budget(1.0f, per_byte), 32767);
  EXPECT_EQ(Byte_Budget(8.0f, per_byte), 512 * 512 - 1);
  // The single-float rate_mult of 300 x 200 is a little large: 7499.9999.
  EXPECT_EQ(Byte_Budget(1.0f, static_cast<float>(8.0 / (300.0 * 200.0))),
            7498);
  EXPECT_EQ(Byte_Budget(1e30f, per_byte), NO_BYTE_BUDGET);
}

}  // namespace
