// Blocks of a pass split between threads: every item once, in contiguous
// blocks in order, the calling thread's share, failures that reach the
// caller, and a team that serves pass after pass.
#include "base/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/failure.h"

namespace {

struct Block {
  int first, end;
  std::thread::id thread;
};

// The blocks that For_Blocks runs, by block number.
std::vector<Block> Blocks_Of(int threads, int count) {
  std::vector<Block> blocks(count > 0 ? count : 1, Block{-1, -1, {}});
  std::atomic<int> runs{0};
  pyra::For_Blocks(threads, count, [&](int block, int first, int end) {
    blocks[block] = {first, end, std::this_thread::get_id()};
    ++runs;
  });
  blocks.resize(runs);
  return blocks;
}

}  // namespace

TEST(ForBlocks, BlocksCoverTheItemsInOrder) {
  struct Case {
    int threads, count, blocks;
  };
  const Case cases[] = {{1, 10, 1}, {0, 10, 1}, {-3, 10, 1},
                        {2, 10, 2}, {7, 10, 7}, {7, 3, 3},
                        {3, 1, 1},  {2, 0, 0},  {1000, 100, 64}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.threads) + " threads, " +
                 std::to_string(c.count) + " items");
    const std::vector<Block> blocks = Blocks_Of(c.threads, c.count);
    ASSERT_EQ(static_cast<int>(blocks.size()), c.blocks);
    int next = 0;
    for (const Block& block : blocks) {
      EXPECT_EQ(block.first, next);
      EXPECT_LT(block.first, block.end);
      next = block.end;
    }
    if (c.count > 0) {
      EXPECT_EQ(next, c.count);
    }
    if (!blocks.empty()) {
      EXPECT_EQ(blocks[0].thread, std::this_thread::get_id());
    }
  }
}

TEST(ForBlocks, OneThreadRunsInlineAndOthersApart) {
  for (const Block& block : Blocks_Of(1, 5))
    EXPECT_EQ(block.thread, std::this_thread::get_id());
  const std::vector<Block> blocks = Blocks_Of(3, 6);
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_NE(blocks[1].thread, std::this_thread::get_id());
  EXPECT_NE(blocks[2].thread, blocks[1].thread);
}

// A failure in any block reaches the caller after every block has ended;
// of several, the first block's.
TEST(ForBlocks, FailuresReachTheCaller) {
  for (int failing : {0, 1, 3}) {
    std::atomic<int> ended{0};
    try {
      pyra::For_Blocks(4, 8, [&](int block, int, int) {
        if (block >= failing)
          Error(pyra::Fault::memory,
                ("block " + std::to_string(block)).c_str());
        ++ended;
      });
      ADD_FAILURE() << "no failure";
    } catch (const pyra::Failure& failure) {
      EXPECT_EQ(failure.kind(), pyra::Fault::memory);
      EXPECT_EQ(failure.what(), "block " + std::to_string(failing));
    }
    EXPECT_EQ(ended, failing);
  }
  EXPECT_THROW(
      pyra::For_Blocks(
          1, 3, [](int, int, int) { throw std::runtime_error("inline"); }),
      std::runtime_error);
}

// Passes one after another on a team, each with its own number of blocks,
// a failing one among them: every item of every pass is done once, by the
// pass it belongs to.
TEST(ThreadTeam, ServesPassAfterPass) {
  pyra::Thread_Team team(4);
  ASSERT_EQ(team.size(), 4);
  for (int pass = 0; pass < 300; ++pass) {
    const int threads = 1 + pass % 5, count = 1 + pass % 9;
    std::vector<std::atomic<int>> done(count);
    auto work = [&](int block, int first, int end) {
      for (int i = first; i < end; ++i) ++done[i];
      if (pass % 50 == 7 && block == 0) throw std::runtime_error("failed");
    };
    if (pass % 50 == 7) {
      EXPECT_THROW(team.run(threads, count, work), std::runtime_error);
    } else {
      team.run(threads, count, work);
    }
    for (int i = 0; i < count; ++i)
      ASSERT_EQ(done[i], 1) << "pass " << pass << ", item " << i;
  }
}

TEST(ThreadsFor, SmallPassesKeepFewerThreads) {
  struct Case {
    int threads;
    long samples;
    int expected;
  };
  const Case cases[] = {{4, 1L << 24, 4},
                        {4, 1L << 16, 2},
                        {4, 100, 1},
                        {0, 1L << 24, 1},
                        {-1, 1L << 24, 1}};
  for (const Case& c : cases)
    EXPECT_EQ(pyra::Threads_For(c.threads, c.samples), c.expected)
        << c.threads << " threads, " << c.samples << " samples";
}

TEST(Vector, PlainNeverUsesAvx2) {
  EXPECT_FALSE(pyra::Uses_Avx2(pyra::Vector::plain));
  EXPECT_EQ(pyra::Uses_Avx2(pyra::Vector::avx2),
            pyra::Uses_Avx2(pyra::Vector::automatic));
}
