/*
 * Checks the adaptive frequency model that both sides of the arithmetic coder share: how it
 * divides an interval, reorders symbols by count, halves its counts at a ceiling and manages its
 * tables. Symbols count from 0, but the tables are ordered by an index from 1, with the most
 * frequent symbol first, and two maps lead from one to the other. Coding or decoding a symbol
 * narrows the interval by the current counts and then updates them, so two models stay equal only
 * if they are given the same symbols in the same order.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "entropy/arithmetic_coder.h"
#include "support/failure.h"

using namespace pyra::arith;

using pyra_test::Failure_Message;

namespace {

// Entries first..n of a table (index_to_symbol[0] is never set).
std::vector<int> Table(const int* table, int n, int first = 0) {
  // Entry n is included, hence the + 1: a model of n symbols has tables of n + 1 entries.
  return std::vector<int>(table + first, table + n + 1);
}

// Checks every invariant the coder relies on.
void Expect_Consistent(const Adaptive_Model& model) {
  // A failed ASSERT here leaves only this helper, and the calling test goes on.
  const int n = model.number_of_symbols;
  // Index 0 belongs to no symbol. Its zero differs from every real count, as those are at least 1,
  // so a search upwards through equal counts would stop here.
  ASSERT_EQ(model.freq[0], 0);
  ASSERT_EQ(model.cum_freq[n], 0);
  for (int i = 1; i <= n; ++i) {
    ASSERT_GE(model.freq[i], 1) << "index " << i;
    if (i > 1) {
      ASSERT_LE(model.freq[i], model.freq[i - 1]) << "index " << i;
    }
    // Index i owns the counts from cum_freq[i] up to, but not including, cum_freq[i - 1]. The sums
    // run from the end, so cum_freq[0] is the total.
    ASSERT_EQ(model.cum_freq[i - 1], model.cum_freq[i] + model.freq[i]);
    ASSERT_EQ(model.symbol_to_index[model.index_to_symbol[i]], i);
  }
  ASSERT_LE(model.cum_freq[0], model.max_frequency);
}

TEST(AdaptiveModelTest, WorkedExampleWithFourSymbols) {
  Adaptive_Model model;
  model.set_symbols(4);
  EXPECT_EQ(Table(model.cum_freq, 4), (std::vector<int>{4, 3, 2, 1, 0}));
  EXPECT_EQ(Table(model.freq, 4), (std::vector<int>{0, 1, 1, 1, 1}));

  int low = 0, high = 65535;
  model.new_interval(2, &low, &high);
  // Symbol 2 owned counts [1, 2) of 4 at index 3.
  EXPECT_EQ(low, 16384);
  // The part runs from 65536 * 1 / 4 to 65536 * 2 / 4 - 1. Both ends use the counts from before
  // the update.
  EXPECT_EQ(high, 32767);
  // All counts were 1, so symbol 2 changes places with symbol 0 at the first index of equal count,
  // and only then grows to 2. The order stays descending with a single exchange.
  EXPECT_EQ(model.symbol_to_index[2], 1);
  EXPECT_EQ(model.symbol_to_index[0], 3);
  EXPECT_EQ(model.index_to_symbol[1], 2);
  EXPECT_EQ(model.index_to_symbol[3], 0);
  EXPECT_EQ(Table(model.freq, 4), (std::vector<int>{0, 2, 1, 1, 1}));
  EXPECT_EQ(Table(model.cum_freq, 4), (std::vector<int>{5, 3, 2, 1, 0}));

  // The second time the symbol is already first: no exchange.
  low = 0, high = 65535;
  model.new_interval(2, &low, &high);
  EXPECT_EQ(model.symbol_to_index[2], 1);
  EXPECT_EQ(model.symbol_to_index[0], 3);
  EXPECT_EQ(Table(model.freq, 4), (std::vector<int>{0, 3, 1, 1, 1}));
  Expect_Consistent(model);
}

TEST(AdaptiveModelTest, TwoSymbolsHalveWhenTheTotalReachesSixtyFour) {
  Adaptive_Model model;
  model.set_symbols(2);
  EXPECT_EQ(model.max_frequency, 64);
  // Symbol 1 twice, then symbol 0 60 times: total 64 with counts 60 and 4.
  model.update(model.symbol_to_index[1]);
  model.update(model.symbol_to_index[1]);
  // An update takes an index, not a symbol, and may move the symbol. The index has to be looked up
  // again each time: symbol 0 starts this loop behind symbol 1 and overtakes it.
  for (int i = 0; i < 60; ++i) model.update(model.symbol_to_index[0]);
  EXPECT_EQ(model.cum_freq[0], 64);
  // From 1 each, symbol 0 grows by 60 and symbol 1 by 2. Reaching the ceiling does not halve
  // anything yet; the next update does.
  EXPECT_EQ(Table(model.freq, 2), (std::vector<int>{0, 61, 3}));
  // The 63rd update halves first (61 -> 31, 3 -> 2), then counts.
  model.update(model.symbol_to_index[1]);
  EXPECT_EQ(Table(model.freq, 2), (std::vector<int>{0, 31, 3}));
  EXPECT_EQ(Table(model.cum_freq, 2), (std::vector<int>{34, 3, 0}));
  EXPECT_EQ(model.index_to_symbol[1], 0);
  Expect_Consistent(model);
}

TEST(AdaptiveModelTest, HalvingRoundsCountsUp) {
  Adaptive_Model model;
  model.set_symbols(4);
  // Counts 1, 2, 3 for three symbols; total at the ceiling of 128 is
  // reached with symbol 0 carrying the rest.
  for (int s = 1; s < 4; ++s)
    for (int i = 0; i < s - 1; ++i) model.update(model.symbol_to_index[s]);
  while (model.cum_freq[0] < model.max_frequency)
    model.update(model.symbol_to_index[0]);
  // Symbol 0 takes what the others leave of the ceiling: 128 - (3 + 2 + 1) = 122.
  EXPECT_EQ(Table(model.freq, 4), (std::vector<int>{0, 122, 3, 2, 1}));
  model.update(model.symbol_to_index[0]);
  // Halving gives 61, 2, 1 and 1, and then symbol 0 gains one. Because 1 rounds up to 1, no symbol
  // loses its share of the interval and becomes impossible to code.
  EXPECT_EQ(Table(model.freq, 4), (std::vector<int>{0, 62, 2, 1, 1}));
  EXPECT_EQ(model.cum_freq[0], 66);
  Expect_Consistent(model);
}

TEST(AdaptiveModelTest, CeilingIsThirtyTwoCountsPerSymbolUpTo16383) {
  // The limit takes over between 511 and 512 symbols: 511 * 32 = 16352 still fits, while 512 * 32
  // = 16384 is one too many.
  const int cases[][2] = {{2, 64},      {33, 1056},   {511, 16352},
                          {512, 16383}, {600, 16383}, {1024, 16383}};
  for (const auto& c : cases) {
    Adaptive_Model model;
    model.set_symbols(c[0]);
    EXPECT_EQ(model.max_frequency, c[1]) << c[0] << " symbols";
  }
}

TEST(AdaptiveModelTest, SameSizeOnlyResetsAnotherSizeReplacesTheTables) {
  Adaptive_Model model;
  model.set_symbols(8);
  int* block = model.cum_freq;
  // The four tables lie one after another in a single block, each with 8 + 1 entries.
  EXPECT_EQ(model.freq, block + 9);
  EXPECT_EQ(model.index_to_symbol, block + 18);
  EXPECT_EQ(model.symbol_to_index, block + 27);
  int low = 0, high = 65535;
  model.new_interval(7, &low, &high);
  model.set_symbols(8);
  // The coded symbol had moved to index 1 and raised the total to 9. Setting the same size undoes
  // both but keeps the block, so pointers into it stay valid.
  EXPECT_EQ(model.cum_freq, block);
  EXPECT_EQ(model.cum_freq[0], 8);
  EXPECT_EQ(model.symbol_to_index[7], 8);

  model.set_symbols(1024);
  EXPECT_EQ(model.number_of_symbols, 1024);
  EXPECT_EQ(model.cum_freq[0], 1024);
  EXPECT_EQ(model.index_to_symbol[1024], 1023);
}

TEST(AdaptiveModelTest, ResetOfAnEmptyModelDoesNothing) {
  Adaptive_Model model;
  model.reset();
  EXPECT_EQ(model.number_of_symbols, 0);
  EXPECT_EQ(model.cum_freq, nullptr);
}

TEST(AdaptiveModelTest, AlphabetOutsideTwoTo1024IsRefused) {
  for (int n : {-1, 0, 1, 1025}) {
    // A new model for each size, so that one refusal cannot affect the next.
    Adaptive_Model model;
    EXPECT_EQ(Failure_Message([&] { model.set_symbols(n); }),
              "invalid number of < Adaptive_Model > symbols")
        << n;
  }
}

// An encoding model and a decoding model fed the same symbols stay equal,
// and each decoded symbol is the one coded, for every step including the
// halvings; the invariants hold throughout.
class ModelPairTest : public ::testing::TestWithParam<int> {};

TEST_P(ModelPairTest, EncoderAndDecoderSidesStayIdentical) {
  const int n = GetParam();
  Adaptive_Model coding, decoding;
  coding.set_symbols(n);
  decoding.set_symbols(n);
  std::mt19937 random(1234 + n);
  std::geometric_distribution<int> skewed(2.0 / (n + 2));
  // With 1024 symbols the total needs 16383 - 1024 = 15359 updates to reach its ceiling, so 20000
  // steps are enough to include a halving at every size tested.
  for (int step = 0; step < 20000; ++step) {
    int symbol = skewed(random) % n;
    // The interval holds at least 16386 values, more than the largest total of 16383, so even a
    // count of 1 gets a part that is not empty. The upper end stays below 65535.
    int low = 100, high = 100 + 16385 + static_cast<int>(random() % 49050);
    int code_low = low, code_high = high;
    coding.new_interval(symbol, &code_low, &code_high);
    ASSERT_LE(low, code_low);
    ASSERT_LE(code_low, code_high);
    ASSERT_LE(code_high, high);
    // Any value inside the symbol's part selects it.
    long value =
        code_low + static_cast<long>(random() % (code_high - code_low + 1));
    // The decoding side starts from the full interval, as the encoder narrowed copies, and has to
    // arrive at the same ends from the value alone.
    int decoded = decoding.select_symbol(value, &low, &high);
    ASSERT_EQ(decoded, symbol) << "step " << step;
    ASSERT_EQ(low, code_low);
    ASSERT_EQ(high, code_high);
  }
  Expect_Consistent(coding);
  EXPECT_EQ(Table(coding.cum_freq, n), Table(decoding.cum_freq, n));
  EXPECT_EQ(Table(coding.freq, n), Table(decoding.freq, n));
  EXPECT_EQ(Table(coding.index_to_symbol, n, 1),
            Table(decoding.index_to_symbol, n, 1));
}

INSTANTIATE_TEST_SUITE_P(Sizes, ModelPairTest,
                         ::testing::Values(2, 33, 600, 1024));

}  // namespace
