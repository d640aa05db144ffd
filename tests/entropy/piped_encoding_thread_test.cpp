// Steps handed through the ring to an encoder in the calling thread: the
// stream is that of coding them in one thread, a budget check stops it
// where one thread stops, the models the walk counts itself may go away
// before the encoder's side is done, and a failure on either side reaches
// the caller.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>
#include <vector>

#include "base/byte_stream.h"
#include "entropy/piped_encoding.h"
#include "support/failure.h"

using namespace pyra::arith;

namespace {

using Bytes = std::vector<uint8_t>;

// A decision of a script: a symbol of models[model], or `count` bits when
// model is -1; a budget check may follow it. Model WALK_MODEL is counted on
// the walk's side when two threads code.
constexpr int WALK_MODEL = 3;

struct Decision {
  int model;
  int value;
  int count;
  bool check_after;
};

struct Models {
  Adaptive_Model of[4];
  Models() {
    of[0].set_symbols(2);
    of[1].set_symbols(16);
    of[2].set_symbols(1024);
    of[WALK_MODEL].set_symbols(15);
  }
};

// Many blocks of the ring's worth of decisions, skewed so that the models
// adapt, with a budget check after some.
std::vector<Decision> Script(int steps, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<Decision> script(steps);
  const int sizes[4] = {2, 16, 1024, 15};
  for (Decision& d : script) {
    d.model = static_cast<int>(random() % 5) - 1;
    if (d.model >= 0) {
      const int size = sizes[d.model];
      d.value = static_cast<int>(random() % size) * (random() % 3 == 0) % size;
    } else {
      d.count = 1 + static_cast<int>(random() % 14);
      d.value = static_cast<int>(random());
    }
    d.check_after = random() % 5 == 0;
  }
  return script;
}

// One thread: the encoder codes each decision and stops at the first check
// that finds the stream at its budget.
Bytes Code_In_One_Thread(const std::vector<Decision>& script, int budget) {
  Models models;
  pyra::Memory_Sink sink;
  Encoder stream;
  stream.open(sink);
  for (const Decision& d : script) {
    if (d.model >= 0)
      stream.code_symbol(d.value, models.of[d.model]);
    else
      stream.code_bits(d.count, d.value);
    if (d.check_after && stream.byte_count >= budget) break;
  }
  stream.close();
  return sink.take();
}

// Two threads; `walked` counts the decisions the walk went through.
Bytes Code_In_Two_Threads(const std::vector<Decision>& script, int budget,
                          size_t* walked) {
  Models models;
  pyra::Memory_Sink sink;
  Piped_Encoding way;
  way.stream.open(sink);
  *walked = 0;
  Code_Piped(way, {way.stream, budget, nullptr, 0}, [&] {
    for (const Decision& d : script) {
      if (d.model == WALK_MODEL)
        way.Walk_Symbol(models.of[d.model], [&] { return d.value; });
      else if (d.model >= 0)
        way.Symbol(models.of[d.model], [&] { return d.value; });
      else
        way.Bits(d.count, [&] { return d.value; });
      ++*walked;
      if (d.check_after && way.Budget_Reached()) return;
    }
  });
  way.stream.close();
  return sink.take();
}

TEST(PipedEncodingThreads, CodesTheStreamOfOneThreadAndStopsWhereItStops) {
  const std::vector<Decision> script = Script(60000, 7);
  const Bytes whole = Code_In_One_Thread(script, INT_MAX);
  const int length = static_cast<int>(whole.size());
  // No budget, the first check, the middle, near the end.
  for (int budget : {INT_MAX, 1, length / 2, length - 20}) {
    SCOPED_TRACE("budget " + std::to_string(budget));
    size_t walked = 0;
    const Bytes expected = Code_In_One_Thread(script, budget);
    EXPECT_EQ(Code_In_Two_Threads(script, budget, &walked), expected);
    if (budget < length) {
      EXPECT_LT(expected.size(), whole.size());
    }
    // The ring holds far fewer steps than half the script: the walk learns
    // of an early stop before its end.
    if (budget <= length / 2) {
      EXPECT_LT(walked, script.size());
    }
  }
}

// A model of the walk's own, counted on its side, may go away while the
// encoder's side is still coding its steps: the walk has every count at
// once, and the bytes are those of one thread coding the same symbols.
TEST(PipedEncodingThreads, WalkModelsAreCountedOnTheWalksSide) {
  // Several blocks of steps, below the count at which a model of 1024
  // symbols halves its counts.
  auto symbol = [](int k) { return k % 7 + (k % 13 == 0 ? 500 : 0); };
  const int steps = 10000;
  pyra::Memory_Sink one_sink;
  {
    Adaptive_Model model;
    model.set_symbols(1024);
    Encoder stream;
    stream.open(one_sink);
    for (int k = 0; k < steps; ++k) stream.code_symbol(symbol(k), model);
    stream.close();
  }
  pyra::Memory_Sink sink;
  Piped_Encoding way;
  way.stream.open(sink);
  int total_seen = 0;
  Code_Piped(way, {way.stream, INT_MAX, nullptr, 0}, [&] {
    Adaptive_Model model;
    model.set_symbols(1024);
    for (int k = 0; k < steps; ++k)
      way.Walk_Symbol(model, [&] { return symbol(k); });
    total_seen = model.cum_freq[0];
  });
  way.stream.close();
  EXPECT_EQ(total_seen, 1024 + steps);
  EXPECT_EQ(sink.take(), one_sink.take());
}

TEST(PipedEncodingThreads, WalkFailureReachesTheCaller) {
  pyra::Memory_Sink sink;
  Piped_Encoding way;
  way.stream.open(sink);
  const pyra_test::Caught_Failure caught = pyra_test::Catch_Failure([&] {
    Code_Piped(way, {way.stream, INT_MAX, nullptr, 0}, [&] {
      for (int k = 0; k < 50000; ++k) way.Bits(8, [&] { return k; });
      pyra::Error(pyra::Fault::memory, "walk failed");
    });
  });
  EXPECT_EQ(caught.kind, pyra::Fault::memory);
  EXPECT_EQ(caught.message, "walk failed");
}

TEST(PipedEncodingThreads, RefusedBytesReachTheCallerAndEndTheWalk) {
  pyra::Callback_Sink refusing(
      [](void*, const uint8_t*, size_t) { return false; }, nullptr);
  Piped_Encoding way;
  way.stream.open(refusing);
  bool walk_ended = false;
  const pyra_test::Caught_Failure caught = pyra_test::Catch_Failure([&] {
    Code_Piped(way, {way.stream, 1 << 30, nullptr, 0}, [&] {
      // Far more than the sink's block: the coder fails midway, and the
      // walk's checks then tell it to stop.
      for (int k = 0; k < 1000000; ++k) {
        way.Bits(14, [&] { return k % 16381; });
        if (way.Budget_Reached()) break;
      }
      walk_ended = true;
    });
  });
  EXPECT_EQ(caught.kind, pyra::Fault::io);
  EXPECT_TRUE(walk_ended);
}

}  // namespace
