/*
 * Checks the tables and adaptive models that code a group of four members, whose state is one byte
 * holding a 2-bit field per member. The tests recount the fields of a state independently and
 * derive from these counts the class number, the alphabet sizes and the bit each member takes in a
 * joint symbol. Sweeps over all 256 states check the general rules, and a few hand-worked states
 * pin exact numbers. Tests that read the models go through a fixture that sets them up first; the
 * joint symbol tests need no fixture.
 */
#include "entropy/group_models.h"

#include <gtest/gtest.h>

#include <set>

using namespace pyra;

namespace {

// The models of one coding run, as the coders see them.
class GroupModelsTest : public ::testing::Test, protected Group_Models {
 protected:
  // Runs before each test and each parameter row, so counts changed by one test can't reach
  // another.
  void SetUp() override { Set_Group_Models(); }
};

struct Field_Counts {
  int c0, c1, c2;
};

// Tallies the fields with value 0, 1 and 2. Value 3 is not counted, so the sum falls short of 4 by
// the number of such fields: 0xFF gives (0, 0, 0).
Field_Counts Count_Fields(int state) {
  Field_Counts counts{0, 0, 0};
  for (int member = 0; member < 4; ++member) {
    int field = (state >> (2 * member)) & 3;
    counts.c0 += field == 0;
    counts.c1 += field == 1;
    counts.c2 += field == 2;
  }
  return counts;
}

// The class numbers follow the lexicographic order of the triples from -1,
// each number once; every state gets the number of its triple.
TEST_F(GroupModelsTest, ClassNumbersAreTheLexicographicRankOfTheTriple) {
  // Only cells whose counts sum to at most 4 are filled; four fields can't give any other triple,
  // so the rest are not read.
  int rank[5][5][5];
  int next = -1;
  for (int c0 = 0; c0 <= 4; ++c0)
    for (int c1 = 0; c1 <= 4 - c0; ++c1)
      for (int c2 = 0; c2 <= 4 - c0 - c1; ++c2) rank[c0][c1][c2] = next++;
  // There are 35 triples, and numbering starts at -1, so next ends at 34, the count of the numbers
  // 0 to 33.
  EXPECT_EQ(next, GROUP_STATE_CLASSES);

  std::set<int> seen;
  for (int state = 0; state < 256; ++state) {
    Field_Counts c = Count_Fields(state);
    EXPECT_EQ(model_number[state], rank[c.c0][c.c1][c.c2]) << "state " << state;
    EXPECT_EQ(count0[state], c.c0) << "state " << state;
    seen.insert(model_number[state]);
  }
  // 35 distinct values between -1 and 33 leave no gap.
  EXPECT_EQ(seen.size(), 35u);
  EXPECT_EQ(*seen.begin(), -1);
  EXPECT_EQ(*seen.rbegin(), 33);
}

// Alphabet sizes of every class: 2^(c0 + c2) member symbols and
// 2^(c0 + c1) descendant symbols; an exponent of 0 leaves the model unset.
TEST_F(GroupModelsTest, EveryClassModelHasTheSizeOfItsOpenFields) {
  for (int state = 0; state < 256; ++state) {
    int m = model_number[state];
    // The triple (0, 0, 0) has number -1, which must not index the model arrays.
    if (m < 0) continue;
    Field_Counts c = Count_Fields(state);
    // Without the test for 0 the shift would give 1, not the 0 of an unset model.
    int node = c.c0 + c.c2 > 0 ? 1 << (c.c0 + c.c2) : 0;
    int desc = c.c0 + c.c1 > 0 ? 1 << (c.c0 + c.c1) : 0;
    EXPECT_EQ(node_model[m].number_of_symbols, node) << "state " << state;
    EXPECT_EQ(desc_model[m].number_of_symbols, desc) << "state " << state;
  }
  for (const Adaptive_Model& flag : group_model)
    EXPECT_EQ(flag.number_of_symbols, 2);
}

struct Telling_Row {
  int state, c0, c1, c2, number, node_symbols, desc_symbols;
};

class TellingRowTest : public GroupModelsTest,
                       public ::testing::WithParamInterface<Telling_Row> {};

TEST_P(TellingRowTest, SelectsItsModels) {
  const Telling_Row row = GetParam();
  Field_Counts c = Count_Fields(row.state);
  EXPECT_EQ(c.c0, row.c0);
  EXPECT_EQ(c.c1, row.c1);
  EXPECT_EQ(c.c2, row.c2);
  EXPECT_EQ(model_number[row.state], row.number);
  // State 0xFF has no models; its sizes in the row are placeholders.
  if (row.number < 0) return;
  EXPECT_EQ(node_model[row.number].number_of_symbols, row.node_symbols);
  EXPECT_EQ(desc_model[row.number].number_of_symbols, row.desc_symbols);
}

// Worked row: 0x02 has one field 2 and three fields 0, so its triple is (3, 0, 1), with 2^(3+1) =
// 16 member symbols and 2^3 = 8 descendant symbols.
INSTANTIATE_TEST_SUITE_P(
    States, TellingRowTest,
    ::testing::Values(Telling_Row{0x00, 4, 0, 0, 33, 16, 16},
                      Telling_Row{0x02, 3, 0, 1, 31, 16, 8},
                      Telling_Row{0xAA, 0, 0, 4, 3, 16, 0},
                      Telling_Row{0x01, 3, 1, 0, 32, 8, 16},
                      Telling_Row{0x55, 0, 4, 0, 13, 0, 16},
                      Telling_Row{0xFF, 0, 0, 0, -1, 0, 0}));

TEST(JointSymbolTest, FreshRootGroupPutsItsSplitMemberLast) {
  // 0x02: member 0 has field 2, members 1..3 field 0.
  EXPECT_EQ(Node_Symbol_Bit(0x02, 0), 3);
  EXPECT_EQ(Node_Symbol_Bit(0x02, 1), 0);
  EXPECT_EQ(Node_Symbol_Bit(0x02, 2), 1);
  EXPECT_EQ(Node_Symbol_Bit(0x02, 3), 2);
  EXPECT_EQ(Desc_Symbol_Bit(0x02, 0), -1);
  EXPECT_EQ(Desc_Symbol_Bit(0x02, 1), 0);
  EXPECT_EQ(Desc_Symbol_Bit(0x02, 3), 2);
}

// As many members take part as the mask has bits, so a full mask also proves that no two share a
// bit. Fields 2 and 1 must start at bit c0, which leaves the bits below to the members with field
// 0.
TEST(JointSymbolTest, BitsOfEveryStateFillTheAlphabetOnce) {
  for (int state = 0; state < 256; ++state) {
    Field_Counts c = Count_Fields(state);
    int node_bits = 0, desc_bits = 0;
    for (int member = 0; member < 4; ++member) {
      int field = Group_Field(state, member);
      int node = Node_Symbol_Bit(state, member);
      int desc = Desc_Symbol_Bit(state, member);
      EXPECT_EQ(node >= 0, field == 0 || field == 2) << state << ":" << member;
      EXPECT_EQ(desc >= 0, field == 0 || field == 1) << state << ":" << member;
      if (field == 2) {
        EXPECT_GE(node, c.c0);
      }
      if (field == 1) {
        EXPECT_GE(desc, c.c0);
      }
      if (node >= 0) node_bits |= 1 << node;
      if (desc >= 0) desc_bits |= 1 << desc;
    }
    EXPECT_EQ(node_bits, (1 << (c.c0 + c.c2)) - 1) << "state " << state;
    EXPECT_EQ(desc_bits, (1 << (c.c0 + c.c1)) - 1) << "state " << state;
  }
}

// Every set of taking-part members gets its own symbol of the state's
// alphabet, the set named back by that symbol; members taking no part are
// left out of both.
TEST(JointSymbolTest, TablesNameEverySetOnceAndBack) {
  for (int state = 0; state < 256; ++state) {
    Field_Counts c = Count_Fields(state);
    int node_part = 0, desc_part = 0;
    for (int member = 0; member < 4; ++member) {
      if (Node_Symbol_Bit(state, member) >= 0) node_part |= 1 << member;
      if (Desc_Symbol_Bit(state, member) >= 0) desc_part |= 1 << member;
    }
    for (int set = 0; set < 16; ++set) {
      int node = node_symbols.symbol[state][set];
      int desc = desc_symbols.symbol[state][set];
      // Asserted before the symbol is used as an index into its row of the reverse table.
      ASSERT_LT(node, 1 << (c.c0 + c.c2)) << state << ":" << set;
      ASSERT_LT(desc, 1 << (c.c0 + c.c1)) << state << ":" << set;
      ASSERT_EQ(node_symbols.members[state][node], set & node_part)
          << state << ":" << set;
      ASSERT_EQ(desc_symbols.members[state][desc], set & desc_part)
          << state << ":" << set;
    }
  }
  EXPECT_EQ(node_symbols.symbol[0x02][0x1], 1 << 3);  // split member last
  // Bit m of the set moves to bit 2m, the low bit of that member's field: members 1 and 2 (0x6)
  // give bits 2 and 4, 0x14.
  EXPECT_EQ(Member_Flags(0xF), 0x55);
  EXPECT_EQ(Member_Flags(0x6), 0x14);
}

// The flag is coded only once the group has left the fresh state and before
// any descendant set is split; group_model[4] therefore never codes.
TEST_F(GroupModelsTest, GroupFlagStatesUseTheFirstFourFlagModels) {
  EXPECT_TRUE(Group_Flag_Coded(0x01));
  EXPECT_EQ(count0[0x01], 3);
  EXPECT_FALSE(Group_Flag_Coded(0x00));
  EXPECT_FALSE(Group_Flag_Coded(0x02));
  // The split member is the last one here, so its position doesn't matter.
  EXPECT_FALSE(Group_Flag_Coded(0x80));
  EXPECT_TRUE(Group_Flag_Coded(0x55));
  for (int state = 0; state < 256; ++state) {
    if (Group_Flag_Coded(state)) {
      EXPECT_LE(count0[state], 3) << state;
    }
  }
}

TEST_F(GroupModelsTest, EveryCodingRunStartsFromUniformCounts) {
  int low = 0, high = 65535;
  // Symbols and indices must fit the class: model 33 has 16 member symbols, model 31 has 8
  // descendant symbols, and a flag model has indices 1 and 2.
  node_model[33].new_interval(9, &low, &high);
  desc_model[31].new_interval(5, &low, &high);
  group_model[3].update(2);
  Set_Group_Models();
  for (Adaptive_Model* model :
       {&node_model[33], &desc_model[31], &group_model[3]}) {
    int n = model->number_of_symbols;
    // A fresh model counts each symbol once, so the total is n, and symbol s stands at index s +
    // 1.
    EXPECT_EQ(model->cum_freq[0], n);
    for (int s = 0; s < n; ++s) EXPECT_EQ(model->symbol_to_index[s], s + 1);
  }
}

}  // namespace
