/*
 * Checks the console routines: errors that end the program, warnings that pause it, and prompts
 * that repeat until the answer is usable. Each scenario runs in Run_Child, with typed lines as the
 * second argument where it needs them, because many of these calls exit; the test then compares
 * status, stdout or stderr. Prompts go to stdout and complaints to stderr, so their order relative
 * to each other is not checked. A '!' typed at a prompt ends the program with status 0, while end
 * of input with nothing read ends it with status 1.
 */
#include <gtest/gtest.h>

#include <string>

#include "classic/console.h"
#include "support/process.h"

using namespace pyra;
using namespace pyra::classic;

using pyra_test::Run_Child;

namespace {

const char kStdinError[] =
    "\n\n\a -> Error: line could not be read from < stdin >\n"
    " Execution terminated!\n";
const char kUserStop[] = "\n Program terminated by user.\n";

TEST(ErrorTest, PrintsMessageAndExitsWithStatusOne) {
  auto outcome = Run_Child([] { Error("invalid command-line option"); });
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err,
            "\n\n\a -> Error: invalid command-line option\n"
            " Execution terminated!\n");
  EXPECT_EQ(outcome.out, "");
}

TEST(TestPointerTest, ReportsLabelOnlyWhenGiven) {
  int value = 0;
  auto kept = Run_Child([&] { Test_Pointer(&value, "LSP"); });
  EXPECT_EQ(kept.status, 0);
  EXPECT_EQ(kept.err, "");

  // A null pointer is fatal with or without a label; the label only adds the Origin line.
  auto labelled = Run_Child([] { Test_Pointer(nullptr, "LISP entry"); });
  EXPECT_EQ(labelled.status, 1);
  EXPECT_EQ(labelled.err,
            "\n\n\a -> Error: insufficient memory.\nOrigin = LISP entry\n"
            "\n Execution terminated!\n");

  auto unlabelled = Run_Child([] { Test_Pointer(nullptr, nullptr); });
  EXPECT_EQ(unlabelled.status, 1);
  EXPECT_EQ(unlabelled.err,
            "\n\n\a -> Error: insufficient memory.\n Execution terminated!\n");
}

TEST(WarningTest, WaitsForEnterThenGoesOn) {
  auto outcome = Run_Child(
      [] {
        Warning("chronometer already on!");
        printf("after");
      },
      "\n");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "\n\n\a -> Warning: chronometer already on!");
  EXPECT_EQ(outcome.out, "\n  Press ENTER to continue =? after");
}

TEST(WarningTest, BangAtThePauseStopsTheProgram) {
  auto outcome = Run_Child([] { Warning("w"); printf("after"); }, "!\n");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, std::string("\n\n\a -> Warning: w") + kUserStop);
  // The missing "after" shows that Warning did not return, though the status is that of a success.
  EXPECT_EQ(outcome.out.find("after"), std::string::npos);
}

TEST(InputLineTest, ReturnsLineAndCopiesIntoDestination) {
  auto outcome = Run_Child(
      [] {
        char name[LINE_SIZE];
        // The returned line and the copy hold the same text without its newline. One call takes
        // one line, so "next" plays no part.
        char* line = Input_Line("image file name", name);
        printf("[%s][%s]", line, name);
      },
      "camera.raw\nnext\n");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "\n  image file name =? [camera.raw][camera.raw]");
}

TEST(InputLineTest, EndOfInputIsFatal) {
  auto outcome = Run_Child([] { Input_Line("x", nullptr); }, "");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, kStdinError);
}

TEST(InputLineTest, LastLineWithoutNewlineIsRead) {
  // A null prompt prints nothing. End of input after some characters simply ends the line; it is
  // fatal only when nothing was read.
  auto outcome = Run_Child([] { printf("[%s]", Input_Line(nullptr, nullptr)); },
                           "tail");
  EXPECT_EQ(outcome.out, "[tail]");
}

TEST(InputLineTest, OverlongLineIsRefusedAndAskedAgain) {
  const std::string long_line(200, 'a');
  // The longest line accepted. The rest of the 200 characters must be discarded before asking
  // again, or it would be taken as the next answer and bring further refusals.
  const std::string longest(79, 'b');
  auto outcome = Run_Child(
      [] {
        char name[LINE_SIZE];
        Input_Line("name", name);
        printf("[%s]", name);
      },
      long_line + "\n" + longest + "\n");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err,
            "Line longer than 79 characters: please repeat input.");
  EXPECT_EQ(outcome.out, "\n  name =? \n  name =? [" + longest + "]");
}

TEST(InputLineTest, BangLineEndsAnyPrompt) {
  auto outcome = Run_Child([] { Input_Int("rate"); }, "!stop\n");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, kUserStop);
}

struct IntCase {
  const char* input;
  int value;
  // Bad answers before the good one; each costs one complaint and one more prompt.
  int refusals;
};

class InputIntTest : public ::testing::TestWithParam<IntCase> {};

TEST_P(InputIntTest, ConvertsLikeScanfAndRepeatsOnBadData) {
  const IntCase& c = GetParam();
  auto outcome =
      Run_Child([] { printf("<%d>", Input_Int("lines")); }, c.input);
  EXPECT_EQ(outcome.status, 0);
  std::string refusals;
  std::string prompts = "\n  lines =? ";
  for (int i = 0; i < c.refusals; ++i) {
    refusals += "Invalid data: please repeat input.";
    prompts += "\n  lines =? ";
  }
  EXPECT_EQ(outcome.err, refusals);
  EXPECT_EQ(outcome.out, prompts + "<" + std::to_string(c.value) + ">");
}

// Leading blanks are skipped and text after the number is ignored. "abc" and the empty line are
// two refusals before 5; 99999999999 does not fit an int and is refused, not wrapped.
INSTANTIATE_TEST_SUITE_P(
    Answers, InputIntTest,
    ::testing::Values(IntCase{"12abc\n", 12, 0}, IntCase{"  12\n", 12, 0},
                      IntCase{"-7\n", -7, 0}, IntCase{"abc\n\n5\n", 5, 2},
                      IntCase{"99999999999\n3\n", 3, 1}));

// "x" holds no number and is refused; "0.25 bpp" gives 0.25, its unit ignored.
TEST(InputFloatTest, ConvertsAndRepeats) {
  auto outcome =
      Run_Child([] { printf("<%g>", Input_Float("rate")); }, "x\n0.25 bpp\n");
  EXPECT_EQ(outcome.err, "Invalid data: please repeat input.");
  EXPECT_EQ(outcome.out, "\n  rate =? \n  rate =? <0.25>");
}

TEST(InputAnswerTest, LooksOnlyAtFirstLowerCaseCharacter) {
  auto outcome = Run_Child(
      [] {
        // "Y", " y" and the empty line are refused before "yes" gives 1; "N" is refused before
        // "no" gives 0; "nope" passes as 0 by its first letter. That makes four refusals and
        // <100>.
        int a = Input_Answer("save");
        int b = Input_Answer("again");
        int c = Input_Answer("more");
        printf("<%d%d%d>", a, b, c);
      },
      "Y\n y\n\nyes\nN\nno\nnope\n");
  EXPECT_EQ(outcome.status, 0);
  const std::string refusal = "Please answer 'y' for 'yes' or 'n' for 'no'";
  EXPECT_EQ(outcome.err, refusal + refusal + refusal + refusal);
  // Twenty characters reach just past the first prompt into the next line, enough to show that a
  // new prompt follows the refusal.
  EXPECT_EQ(outcome.out.substr(0, 20), "\n  save? (y/n) -> \n ");
  EXPECT_NE(outcome.out.find("\n  again? (y/n) -> \n  more? (y/n) -> <100>"),
            std::string::npos);
}

TEST(OpenFileTest, AsksAgainUntilTheFileOpens) {
  auto outcome = Run_Child(
      [] {
        // The first name lies in a folder that should not exist, so it is refused; /dev/null opens
        // on Unix systems and ends the loop.
        FILE* file = Open_File("file", "rb");
        printf("<%d>", file != nullptr);
      },
      "/nonexistent/x\n/dev/null\n");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "Cannot open file: repeat input or enter '!' to stop");
  EXPECT_EQ(outcome.out, "\n  file =? \n  file =? <1>");
}

}  // namespace
