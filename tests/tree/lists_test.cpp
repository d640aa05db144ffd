#include "tree/lists.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <vector>

using pyra::LISP_List;
using pyra::Tree_Node;

namespace {

constexpr uint32_t BLOCK = LISP_List::BLOCK;

// Entry n carries n in its flags and a position made from n, so that an
// entry moved whole can be told from one put together from two.
int Line_Of(int n) { return n & 0x1FFF; }
int Pixel_Of(int n) { return (7 * n) & 0x1FFF; }

void Append_Numbered(LISP_List& list, int n) {
  list.append(Line_Of(n), Pixel_Of(n), n);
}

void Fill(LISP_List& list, int count) {
  list.start();
  for (int n = 0; n < count; ++n) Append_Numbered(list, n);
}

// The numbers of the entries in list order.
std::vector<int> Numbers(const LISP_List& list) {
  std::vector<int> numbers;
  for (uint32_t i = 0; i < list.size(); ++i) {
    const Tree_Node* entry = list.entry(i);
    EXPECT_EQ(entry->x, Line_Of(entry->flags)) << "entry " << i;
    EXPECT_EQ(entry->y, Pixel_Of(entry->flags)) << "entry " << i;
    numbers.push_back(entry->flags);
  }
  return numbers;
}

std::vector<int> Numbers_Where(int count, const std::function<bool(int)>& in) {
  std::vector<int> numbers;
  for (int n = 0; n < count; ++n)
    if (in(n)) numbers.push_back(n);
  return numbers;
}

TEST(LispListTest, EntriesKeepTheirAddressesWhileTheListGrows) {
  LISP_List list;
  list.start();
  std::vector<const Tree_Node*> appended;
  for (int n = 0; n < 3 * static_cast<int>(BLOCK) + 1; ++n) {
    Append_Numbered(list, n);
    appended.push_back(list.last());
  }
  for (uint32_t i = 0; i < list.size(); ++i) {
    ASSERT_EQ(list.entry(i), appended[i]) << i;
    ASSERT_EQ(appended[i]->flags, static_cast<int>(i));
  }
}

TEST(LispListTest, SweepDropsAnyEntriesAndKeepsTheOrderOfTheRest) {
  const int large = 2 * BLOCK + 7;
  const struct {
    const char* name;
    int count;
    std::function<bool(int)> drop;
  } cases[] = {
      {"first", 5, [](int n) { return n == 0; }},
      {"middle", 5, [](int n) { return n == 2; }},
      {"last", 5, [](int n) { return n == 4; }},
      {"none", 5, [](int) { return false; }},
      {"all", 5, [](int) { return true; }},
      {"alone", 1, [](int) { return true; }},
      {"every other, over blocks", large, [](int n) { return n % 2 == 0; }},
      {"a run over a block's end", large,
       [](int n) { return n >= int(BLOCK) - 3 && n < 2 * int(BLOCK) + 2; }},
      {"all but the last", large, [&](int n) { return n != large - 1; }},
  };
  LISP_List list;
  for (const auto& c : cases) {
    Fill(list, c.count);
    std::vector<int> read;
    {
      LISP_List::Sweep sweep(list);
      while (Tree_Node* entry = sweep.next()) {
        read.push_back(entry->flags);
        if (c.drop(entry->flags)) sweep.drop();
      }
    }
    EXPECT_EQ(read, Numbers_Where(c.count, [](int) { return true; })) << c.name;
    EXPECT_EQ(Numbers(list),
              Numbers_Where(c.count, [&](int n) { return !c.drop(n); }))
        << c.name;
  }
}

// As a coder does: an entry appends children and tests each at once through
// last(), then changes itself; the children are read later in the same
// sweep, and drops move the entries kept over blocks.
TEST(LispListTest, EntriesAppendedDuringASweepAreReadByIt) {
  const int count = BLOCK + 2;  // even: parent n and child count + n alike
  LISP_List list;
  Fill(list, count);
  std::vector<int> read;
  {
    LISP_List::Sweep sweep(list);
    while (Tree_Node* entry = sweep.next()) {
      const int n = entry->flags & 0xFFFFFF;  // without the marks below
      read.push_back(n);
      if (n < count) {
        Append_Numbered(list, count + n);
        Tree_Node* child = list.last();
        ASSERT_EQ(child->flags, count + n);
        child->flags |= 1 << 30;  // tested at once
        entry->flags |= 1 << 29;  // the parent changes after the append
      }
      if (n % 2 == 0) sweep.drop();
    }
  }
  EXPECT_EQ(read, Numbers_Where(2 * count, [](int) { return true; }));
  ASSERT_EQ(list.size(), static_cast<uint32_t>(count));
  for (uint32_t i = 0; i < list.size(); ++i) {
    const int mark = i < count / 2 ? 1 << 29 : 1 << 30;
    const int n = static_cast<int>(2 * i + 1);
    EXPECT_EQ(list.entry(i)->flags, n | mark) << i;
    EXPECT_EQ(list.entry(i)->x, Line_Of(n));
    EXPECT_EQ(list.entry(i)->y, Pixel_Of(n));
  }
}

// A coder looks ahead to ask for the cells of entries to come: what ahead(k)
// names is what next() gives k calls later, across drops (which move the
// kept entries down), appends and a block boundary, and null past the end.
TEST(LispListTest, SweepLooksAheadAtTheEntriesItWillRead) {
  const int count = BLOCK + 6;
  LISP_List list;
  Fill(list, count);
  std::vector<std::vector<int>> promised(3 * count);  // by read number
  std::vector<int> read;
  LISP_List::Sweep sweep(list);
  while (Tree_Node* entry = sweep.next()) {
    const int t = static_cast<int>(read.size());
    read.push_back(entry->flags);
    for (int want : promised[t]) EXPECT_EQ(entry->flags, want) << t;
    for (uint32_t k = 1; k <= 9; ++k)
      if (const Tree_Node* seen = sweep.ahead(k))
        promised[t + k].push_back(seen->flags);
      else
        EXPECT_GE(t + static_cast<int>(k), static_cast<int>(list.size()));
    if (entry->flags < 4) Append_Numbered(list, count + entry->flags);
    if (entry->flags % 3 == 0) sweep.drop();
  }
  EXPECT_EQ(read.size(), static_cast<size_t>(count + 4));
}

// A pass that stops at the byte budget returns, and a decoder at the end of
// its stream throws, from inside the sweep: what was kept, the entry in hand
// and every entry not yet read stay, in order.
TEST(LispListTest, SweepEndingEarlyKeepsTheEntryInHandAndTheUnread) {
  const int large = 2 * BLOCK + 3;
  const struct {
    int count, stop;
    bool thrown;
  } cases[] = {
      {10, 0, false},
      {10, 6, false},
      {10, 9, false},
      {10, 6, true},
      {large, int(BLOCK) + 2, false},
      {large, large - 1, true},
  };
  LISP_List list;
  for (const auto& c : cases) {
    Fill(list, c.count);
    auto sweep_to_stop = [&] {
      LISP_List::Sweep sweep(list);
      while (Tree_Node* entry = sweep.next()) {
        if (entry->flags == c.stop) {
          if (c.thrown) throw std::runtime_error("end of data");
          return;
        }
        if (entry->flags % 2 == 0) sweep.drop();
      }
    };
    if (c.thrown) {
      EXPECT_THROW(sweep_to_stop(), std::runtime_error);
    } else {
      sweep_to_stop();
    }
    EXPECT_EQ(Numbers(list),
              Numbers_Where(c.count,
                            [&](int n) { return n >= c.stop || n % 2 == 1; }))
        << c.count << " entries, stop at " << c.stop;
    // Stopped or not, the list takes the memory its length needs.
    EXPECT_EQ(list.capacity(), (list.size() + BLOCK - 1) / BLOCK * BLOCK);
  }
}

TEST(LispListTest, BlocksPastTheEndGoOnceASweepHasDroppedTheirEntries) {
  LISP_List list;
  Fill(list, 3 * BLOCK + 1);
  ASSERT_EQ(list.capacity(), 4 * BLOCK);
  const struct {
    uint32_t kept, capacity;
  } steps[] = {{3 * BLOCK + 1, 4 * BLOCK},  // nothing dropped
               {BLOCK + 1, 2 * BLOCK},
               {BLOCK, BLOCK},
               {0, 0}};
  for (const auto& step : steps) {
    {
      LISP_List::Sweep sweep(list);
      uint32_t read = 0;
      while (sweep.next() != nullptr)
        if (read++ >= step.kept) sweep.drop();
    }
    EXPECT_EQ(list.size(), step.kept);
    EXPECT_EQ(list.capacity(), step.capacity);
  }
  // An emptied list takes entries again.
  Append_Numbered(list, 5);
  EXPECT_EQ(Numbers(list), std::vector<int>{5});
  list.release();
  EXPECT_EQ(list.size(), 0u);
  EXPECT_EQ(list.capacity(), 0u);
}

}  // namespace
