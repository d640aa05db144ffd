/*
 * Checks the wording of elapsed times and the running state of a Chronometer. Code that prints
 * goes through Run_Child, which returns stdout and stderr separately; the test that only reads
 * times uses a chronometer directly. Time adds up over pairs of start and stop, and a call out of
 * turn warns and waits for ENTER, so those children get a newline as input.
 */
#include <gtest/gtest.h>

#include <string>

#include "classic/console.h"
#include "support/process.h"

using namespace pyra;
using namespace pyra::classic;

using pyra_test::Run_Child;

namespace {

std::string Formatted(float seconds) {
  auto outcome = Run_Child([&] { Format_Elapsed(seconds, stdout); });
  return outcome.out;
}

TEST(ChronometerFormatTest, HoursMinutesSeconds) {
  // Seconds are rounded only when printed, after hours and minutes are split off: 7320.4 is 2 *
  // 3600 + 2 * 60 + 0.4, while 59.999 stays below a minute and still prints as 60.00.
  const struct {
    float seconds;
    const char* text;
  } cases[] = {
      {0.0f, " 0.00 seconds.\n"},
      {5.5f, " 5.50 seconds.\n"},
      {65.25f, "1 minute, and  5.25 seconds.\n"},
      {3725.0f, "1 hour, 2 minutes, and  5.00 seconds.\n"},
      {3600.0f, "1 hour, 0 minute, and  0.00 seconds.\n"},
      {7320.4f, "2 hours, 2 minutes, and  0.40 seconds.\n"},
      {59.999f, "60.00 seconds.\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(Formatted(c.seconds), c.text) << c.seconds;
}

TEST(ChronometerTest, DisplayOfUnusedChronometerWithMessage) {
  auto outcome = Run_Child([] {
    Chronometer chrono;
    chrono.display(" Image recovered in");
  });
  EXPECT_EQ(outcome.out, "  Image recovered in  0.00 seconds.\n");
}

TEST(ChronometerTest, RunsAddUpAndDisplayKeepsRunning) {
  Chronometer chrono;
  // Two seconds set by hand give the reading a known lower bound without waiting.
  chrono.total_ticks = 2 * CLOCKS_PER_SEC;
  chrono.start(nullptr);
  chrono.stop();
  double first = chrono.read();
  EXPECT_GE(first, 2.0);
  EXPECT_LT(first, 2.5);
  chrono.start(nullptr);
  // volatile keeps the compiler from dropping the loop, which gives the clock time to advance.
  volatile double sink = 0;
  for (int i = 0; i < 2000000; ++i) sink = sink + i;
  double during = chrono.read();
  EXPECT_TRUE(chrono.running);
  EXPECT_GE(during, first);
  chrono.stop();
}

TEST(ChronometerTest, DoubleStartWarnsAndKeepsEarlierStart) {
  auto outcome = Run_Child(
      [] {
        Chronometer chrono;
        chrono.start("go");
        clock_t first = chrono.start_ticks;
        chrono.start("again");
        printf("<%d>", chrono.start_ticks == first && chrono.running);
      },
      "\n");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "go\nagain\n\n  Press ENTER to continue =? <1>");
  EXPECT_EQ(outcome.err, "\n\n\a -> Warning: chronometer already on!");
}

TEST(ChronometerTest, StopWhenStoppedWarns) {
  auto outcome = Run_Child([] { Chronometer().stop(); }, "\n");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "\n\n\a -> Warning: chronometer already off!");
}

}  // namespace
