// The renormalisation runs that both coders take in one go against the
// rule they stand for, one step at a time: a shared leading bit is settled
// (shifted out), and an interval straddling the middle within its middle
// half loses its second bit.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/byte_stream.h"
#include "entropy/arithmetic_coder.h"

using namespace pyra::arith;

namespace {

struct Renormalised {
  int low, high;
  std::string settled;  // the settled bits, in order
  int straddling;       // straddling steps after them
};

Renormalised One_Step_At_A_Time(int low, int high) {
  Renormalised r{low, high, "", 0};
  for (;;) {
    if (r.high < 32768) {
      r.settled += '0';
    } else if (r.low >= 32768) {
      EXPECT_EQ(r.straddling, 0) << "settled after straddling";
      r.settled += '1';
      r.low -= 32768;
      r.high -= 32768;
    } else if (r.low >= 16384 && r.high < 49152) {
      ++r.straddling;
      r.low -= 16384;
      r.high -= 16384;
    } else {
      break;
    }
    r.low <<= 1;
    r.high = 2 * r.high + 1;
  }
  return r;
}

Renormalised In_Runs(int low, int high) {
  Renormalised r{low, high, "", 0};
  int settled = Shared_Leading_Bits(low, high);
  for (int i = 0; i < settled; ++i) r.settled += '0' + (low >> (15 - i) & 1);
  Shift_Out_Settled(settled, &r.low, &r.high);
  r.straddling = Straddling_Steps(r.low, r.high);
  Shift_Out_Straddling(r.straddling, &r.low, &r.high);
  return r;
}

void Expect_Same(int low, int high) {
  Renormalised a = One_Step_At_A_Time(low, high), b = In_Runs(low, high);
  ASSERT_EQ(b.settled, a.settled) << low << " " << high;
  ASSERT_EQ(b.straddling, a.straddling) << low << " " << high;
  ASSERT_EQ(b.low, a.low) << low << " " << high;
  ASSERT_EQ(b.high, a.high) << low << " " << high;
}

// Values whose bits change in few places: the runs' edges.
std::vector<int> Edge_Values() {
  std::vector<int> values;
  for (int top = 0; top < 64; ++top)
    for (int tail : {0, 1, 511, 512, 1022, 1023})
      values.push_back(top << 10 | tail);
  for (int bit = 0; bit < 16; ++bit) {
    values.push_back(1 << bit);
    values.push_back((1 << bit) - 1);
    values.push_back(0xFFFF ^ (1 << bit));
    values.push_back(0xFFFF & ~((1 << bit) - 1));
  }
  return values;
}

TEST(RenormalisationTest, RunsMatchOneStepAtATimeOnEdgeValues) {
  std::vector<int> values = Edge_Values();
  for (int low : values)
    for (int high : values)
      if (low <= high) Expect_Same(low, high);
}

TEST(RenormalisationTest, RunsMatchOneStepAtATimeOnRandomIntervals) {
  std::mt19937 generator(7);
  for (int n = 0; n < 200000; ++n) {
    int a = generator() & 0xFFFF, b = generator() & 0xFFFF;
    Expect_Same(std::min(a, b), std::max(a, b));
  }
}

TEST(RenormalisationTest, EqualEndsSettleAllSixteenBits) {
  Renormalised r = In_Runs(0xA5A5, 0xA5A5);
  EXPECT_EQ(r.settled, "1010010110100101");
  EXPECT_EQ(r.low, 0);
  EXPECT_EQ(r.high, 0xFFFF);
  EXPECT_EQ(r.straddling, 0);
}

TEST(RenormalisationTest, FifteenStraddlingStepsAtMost) {
  Renormalised r = In_Runs(0x7FFF, 0x8000);
  EXPECT_EQ(r.settled, "");
  EXPECT_EQ(r.straddling, 15);
  EXPECT_EQ(r.low, 0);
  EXPECT_EQ(r.high, 0xFFFF);
}

// The encoder writes the settled bits and the bits that follow the first of
// them at once; the stream holds what writing them one at a time gives, for
// follows short and long, from any bit position within a byte.
TEST(RenormalisationTest, SettledBitsWrittenAtOnceAsOneAtATime) {
  for (int follow : {0, 1, 7, 8, 20, 31, 40})
    for (int settled_bits : {1, 5, 16})
      for (int first : {0, 1})
        for (int before : {0, 3}) {
          // low and high share `settled_bits` leading bits, the first one
          // `first`, and straddle after them.
          const int shared = (first << 15) | 0x2A5A;
          const int mask = 0xFFFF << (16 - settled_bits) & 0xFFFF;
          const int low = shared & mask,
                    high = (shared & mask) | (~mask & 0xFFFF);
          pyra::Memory_Sink at_once, one_by_one;
          Encoder a, b;
          a.open(at_once);
          b.open(one_by_one);
          for (int i = 0; i < before; ++i) {
            a.bit_plus_follow(i & 1);  // no follow yet: one bit
            b.bit_plus_follow(i & 1);
          }
          a.bits_to_follow = b.bits_to_follow = follow;
          a.low = low;
          a.high = high;
          a.update_interval();
          b.bit_plus_follow(low >> 15);
          for (int i = 1; i < settled_bits; ++i)
            b.bit_plus_follow(low >> (15 - i) & 1);
          ASSERT_EQ(a.byte_count, b.byte_count)
              << follow << " " << settled_bits;
          a.low = b.low = 0;
          a.high = b.high = 0xFFFF;
          a.bits_to_follow = b.bits_to_follow = 0;
          a.close();
          b.close();
          ASSERT_EQ(at_once.take(), one_by_one.take())
              << follow << " " << settled_bits << " " << first << " " << before;
        }
}

}  // namespace
