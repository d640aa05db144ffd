/*
 * Codes steps through Encoder into a scratch file, reads them back through Decoder, and checks
 * exact bytes, counters, returned values and failure messages. A named file starts with 'o' and is
 * written directly; a file opened without a name is given its name at close and starts with 'S'
 * and a step count. That count lets the decoder close itself after the last step, while an 'o'
 * file must be closed by the caller. Encoder and decoder have to make the same calls in the same
 * order, with models that start from the same state. The parameterized suites reuse the scratch
 * directory fixture for round trips and for misuse.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "entropy/arithmetic_coder.h"
#include "support/failure.h"
#include "support/process.h"

using namespace pyra::arith;

using pyra_test::Capture_Output;
using pyra_test::Catch_Failure;
using pyra_test::Caught_Failure;
using pyra_test::Read_File;
using pyra_test::Failure_Message;
using pyra_test::Printed;
using pyra_test::Write_File;

namespace {

// SetUp gets the scratch directory before the test body runs, and TearDown removes it with all the
// files the test left there. Path is therefore valid only from SetUp on.
class CoderTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = pyra_test::Scratch_Dir(); }
  void TearDown() override {
    // The single quotes keep the path one shell word. A failed removal marks the test as failed
    // and shows the command.
    std::string cleanup = "rm -rf '" + dir_ + "'";
    if (system(cleanup.c_str()) != 0) ADD_FAILURE() << cleanup;
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  std::string dir_;
};

// ---- Worked examples of the stream format ----

TEST_F(CoderTest, EmptyStreamIsTheHeaderAndOneTerminatingByte) {
  // Closing without a single step still writes one code byte after the marker, so the count is 2.
  // The decoder tests below rely on the marker being the first byte.
  Encoder encoder;
  encoder.open_file(Path("empty").c_str());
  encoder.close_file();
  EXPECT_EQ(Read_File(Path("empty")), "\x6F\x02");
  EXPECT_EQ(encoder.byte_count, 2);
  EXPECT_EQ(encoder.closed, 1);
}

TEST_F(CoderTest, FourBitsOfFiveGive6F2AAndDecodeBack) {
  Encoder encoder;
  encoder.open_file(Path("five").c_str());
  encoder.code_bits(4, 5);
  encoder.close_file();
  EXPECT_EQ(Read_File(Path("five")), "\x6F\x2A");

  // The same encoder codes again; bits above the count are ignored.
  encoder.open_file(Path("thirteen").c_str());
  // 13 is binary 1101; its low three bits are 101, which is 5, so the file must match the one that
  // codes 5 in three bits. Reopening the same encoder also shows that nothing of the first stream
  // leaks into the second.
  encoder.code_bits(3, 13);
  encoder.close_file();
  Encoder plain;
  plain.open_file(Path("plain").c_str());
  plain.code_bits(3, 5);
  plain.close_file();
  EXPECT_EQ(Read_File(Path("thirteen")), Read_File(Path("plain")));

  Decoder decoder;
  decoder.open_file(Path("five").c_str());
  // The file has only two bytes, so the second byte of the code value is already a read past the
  // end, and byte_count includes it.
  EXPECT_EQ(decoder.byte_count, 3);  // header and two bytes of code value
  EXPECT_EQ(decoder.decode_bits(4), 5);
  decoder.close_file();
  EXPECT_EQ(decoder.closed, 1);
}

TEST_F(CoderTest, TemporaryModeWritesStepCountInFront) {
  Encoder encoder;
  encoder.open_file();
  // The marker and the four bytes of the step count are counted at open, although the number of
  // steps is known only at close.
  EXPECT_EQ(encoder.byte_count, 5);
  encoder.code_bits(4, 5);
  encoder.close_file(Path("five").c_str());
  // The explicit length is needed because the count holds zero bytes, which would end a plain
  // literal early. One step gives 0, 0, 0, 1, high byte first, followed by the same code byte 2A
  // as in the 'o' file.
  EXPECT_EQ(Read_File(Path("five")), std::string("S\0\0\0\x01\x2A", 6));
  EXPECT_EQ(encoder.byte_count, 6);

  Decoder decoder;
  decoder.open_file(Path("five").c_str());
  // Five header bytes and two of code value make 7, one more than the file holds.
  EXPECT_EQ(decoder.byte_count, 7);
  EXPECT_EQ(decoder.step_limit, 1);
  EXPECT_EQ(decoder.decode_bits(4), 5);
  // The last step of an "S" file closes it.
  EXPECT_EQ(decoder.closed, 1);
  // The limit of 1 is used up by the single decode_bits call: a group of bits is one step, however
  // wide it is.
  EXPECT_EQ(decoder.step_limit, 0);
}

// A header with more steps than a 32-bit signed count holds.
TEST_F(CoderTest, StepCountOfTheHeaderIsUnsigned) {
  // The count bytes F0 00 00 01 are 4026531841 unsigned, but would be -268435455 in a signed
  // 32-bit integer. The last two zero bytes are the code value.
  Write_File(Path("big"), std::string("S\xF0\0\0\x01\0\0", 7));
  Decoder decoder;
  decoder.open_file(Path("big").c_str());
  EXPECT_EQ(decoder.step_limit, 0xF0000001LL);
  decoder.decode_bits(14);
  // With a limit misread as negative or as used up, the first step might already close the file.
  EXPECT_EQ(decoder.closed, 0);
  decoder.close_file();
}

// ---- Round trips ----

// One coding step: a symbol of models[model], or `count` equiprobable bits
// when model is -1.
struct Step {
  int model;
  int count;
  // For a model step this is a symbol from 0 to symbols - 1 and count is 0. For a bit step it is
  // the unmasked number, of which only the low `count` bits are coded.
  int value;
};

// Three models of the same size with very different statistics (nearly
// constant, skewed, uniform) interleaved with bit groups of 1 to 14 bits
// whose values carry stray high bits.
std::vector<Step> Random_Steps(int symbols, unsigned seed, int length) {
  // The fixed seed makes a failing sequence repeatable, so the step number in a failure message
  // can be looked up again.
  std::mt19937 random(seed);
  // With p = 2 / (symbols + 2) the mean is symbols / 2: 1 for two symbols, 512 for 1024. The
  // distribution has no upper end, so the modulo below folds the tail back into the range of the
  // model.
  std::geometric_distribution<int> skewed(2.0 / (symbols + 2));
  std::vector<Step> steps(length);
  for (Step& step : steps) {
    // Each model gets about a fifth of the steps, and the two remaining values, 3 and 4, fall to
    // the bit groups.
    switch (random() % 5) {
      case 0:
        // About one draw in 50 picks a symbol at random, which may again be 0; the others are 0.
        // With two symbols a 1 therefore comes up about once in 100 steps of this model.
        step = {0, 0,
                random() % 50 == 0 ? static_cast<int>(random() % symbols) : 0};
        break;
      case 1:
        step = {1, 0, skewed(random) % symbols};
        break;
      case 2:
        step = {2, 0, static_cast<int>(random() % symbols)};
        break;
      default:
        // The width is 1 to 14. The mask keeps 31 bits, so the value fits a non-negative int and
        // usually has bits above the width that the encoder must ignore.
        step = {-1, 1 + static_cast<int>(random() % 14),
                static_cast<int>(random() & 0x7FFFFFFF)};
    }
  }
  return steps;
}

struct Round_Trip {
  int symbols;
  // True chooses the mode that is opened without a name and yields an 'S' file, false the direct
  // 'o' file.
  bool temporary;
};

class RoundTripTest : public CoderTest,
                      public ::testing::WithParamInterface<Round_Trip> {};

TEST_P(RoundTripTest, DecoderReturnsEveryStep) {
  const Round_Trip trip = GetParam();
  const std::string path = Path("coded");
  // Adding the flag to the seed gives the two modes different sequences for the same size: 14 and
  // 15 for two symbols.
  const std::vector<Step> steps =
      Random_Steps(trip.symbols, 7 * trip.symbols + trip.temporary, 60000);

  Adaptive_Model models[3];
  for (Adaptive_Model& model : models) model.set_symbols(trip.symbols);
  Encoder encoder;
  if (trip.temporary)
    encoder.open_file();
  else
    encoder.open_file(path.c_str());
  // The three models change as they code, so each step depends on the ones before it, and the
  // decoder has to visit the steps in this same order.
  for (const Step& step : steps) {
    if (step.model < 0)
      encoder.code_bits(step.count, step.value);
    else
      encoder.code_symbol(step.value, models[step.model]);
  }
  if (trip.temporary)
    encoder.close_file(path.c_str());
  else
    encoder.close_file();
  const std::string bytes = Read_File(path);
  // The encoder's count includes the header in both modes, so it must equal the file size exactly.
  ASSERT_EQ(static_cast<int>(bytes.size()), encoder.byte_count);
  ASSERT_EQ(bytes[0], trip.temporary ? 'S' : 'o');
  EXPECT_EQ(encoder.step_count, steps.size());

  // Encoding has left the models adapted to the whole sequence. The decoder must begin with the
  // statistics the encoder began with, or it would divide the interval differently from the first
  // symbol on.
  for (Adaptive_Model& model : models) model.reset();
  Decoder decoder;
  decoder.open_file(path.c_str());
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    // Bit groups come back without their stray high bits, so the expected value is masked to the
    // width. The assertion stops at the first mismatch, since later steps would only repeat the
    // damage.
    if (step.model < 0)
      ASSERT_EQ(decoder.decode_bits(step.count),
                step.value & ((1 << step.count) - 1))
          << "step " << i;
    else
      ASSERT_EQ(decoder.decode_symbol(models[step.model]), step.value)
          << "step " << i;
  }
  // The decoder never needs more than the file and its 14 spare bytes.
  EXPECT_LE(decoder.byte_count, encoder.byte_count + 14);
  // For an 'S' file the last step has already closed the decoder, and a further close_file would
  // be fatal. An 'o' file carries no count and stays open until it is closed here.
  if (trip.temporary) {
    EXPECT_EQ(decoder.closed, 1);
  } else {
    EXPECT_EQ(decoder.closed, 0);
    decoder.close_file();
  }
}

INSTANTIATE_TEST_SUITE_P(
    ModelSizes, RoundTripTest,
    ::testing::Values(Round_Trip{2, false}, Round_Trip{33, false},
                      Round_Trip{600, false}, Round_Trip{1024, false},
                      Round_Trip{2, true}, Round_Trip{1024, true}),
    [](const ::testing::TestParamInfo<Round_Trip>& info) {
      // The size and the mode together make each name unique, as GoogleTest requires, for example
      // 2_symbols_S_file.
      return std::to_string(info.param.symbols) +
             (info.param.temporary ? "_symbols_S_file" : "_symbols_o_file");
    });

// Every value of every bit-group width survives at the edges of the
// interval, with every group width coded in a row.
TEST_F(CoderTest, BitGroupsRoundTripTheirExtremeValues) {
  const std::string path = Path("bits");
  Encoder encoder;
  encoder.open_file(path.c_str());
  // The values are the two lowest, the two highest and -1, whose low bits are all ones. For width
  // 3 that is 0, 1, 7, 6 and -1, which reads back as 7. The decoding loops must repeat this order
  // exactly.
  for (int count = 1; count <= 14; ++count)
    for (int value : {0, 1, (1 << count) - 1, (1 << count) - 2, -1})
      encoder.code_bits(count, value);
  encoder.close_file();
  Decoder decoder;
  decoder.open_file(path.c_str());
  for (int count = 1; count <= 14; ++count)
    for (int value : {0, 1, (1 << count) - 1, (1 << count) - 2, -1})
      ASSERT_EQ(decoder.decode_bits(count), value & ((1 << count) - 1))
          << count << " bits of " << value;
  decoder.close_file();
}

// An "o" file has no step limit: a stream of more steps than 2^24 reads back
// whole. A nearly constant two-symbol model is the cheapest step and keeps
// the file small.
TEST_F(CoderTest, DirectFileReadsBeyondTwoToTheTwentyFourSteps) {
  const std::string path = Path("long");
  const long long steps = (1LL << 24) + 1000;
  Adaptive_Model model;
  model.set_symbols(2);
  Encoder encoder;
  encoder.open_file(path.c_str());
  // The symbol is the comparison itself: 0 for every step but the last, which is 1. That lone 1
  // shows that the decoder is still in line with the encoder at the very end.
  for (long long i = 0; i < steps; ++i)
    encoder.code_symbol(i == steps - 1, model);
  encoder.close_file();

  model.reset();
  Decoder decoder;
  decoder.open_file(path.c_str());
  // Summing and checking once avoids an assertion for each of some 16.8 million steps; symbols are
  // not negative, so a wrong one cannot cancel out.
  long long ones = 0;
  for (long long i = 0; i < steps - 1; ++i)
    ones += decoder.decode_symbol(model);
  EXPECT_EQ(ones, 0);
  EXPECT_EQ(decoder.decode_symbol(model), 1);
  EXPECT_EQ(decoder.closed, 0);
  EXPECT_EQ(decoder.step_count, steps);
  decoder.close_file();
}

// ---- Reading past the end ----

TEST_F(CoderTest, FourteenReadsPastTheEndGiveOnesTheFifteenthIsFatal) {
  const std::string path = Path("header_only");
  // The file holds the marker and no code bytes, so both bytes of the code value come from past
  // the end. Each reads as FF, which gives FFFF.
  Write_File(path, "o");
  Decoder decoder;
  decoder.open_file(path.c_str());  // two reads past the end already
  ASSERT_EQ(decoder.value, 0xFFFF);
  ASSERT_EQ(decoder.garbage_bytes, 2);
  // Twelve more reads bring the total from 2 to 14, the last that is allowed. byte_count then is
  // 15: the marker and the 14 spare bytes.
  for (int read = 3; read <= 14; ++read) decoder.input_byte();
  EXPECT_EQ(decoder.garbage_bytes, 14);
  EXPECT_EQ(decoder.buffer, -1);
  EXPECT_EQ(decoder.byte_count, 15);
  // The limit is met inside input_byte, so any call that needs another byte can raise this
  // failure, not just an open.
  const Caught_Failure fifteenth = Catch_Failure([&] { decoder.input_byte(); });
  EXPECT_EQ(fifteenth.message, "< Decoder > end of file reached");
  EXPECT_EQ(fifteenth.kind, pyra::Fault::stream);
}

// ---- Fatal misuse and file failures ----

struct Fatal_Case {
  const char* name;
  // Gets the directory as an argument because the table of cases is built before any fixture has
  // run SetUp.
  std::function<void(const std::string& dir)> body;
  const char* message;
};

class FatalTest : public CoderTest,
                  public ::testing::WithParamInterface<Fatal_Case> {};

TEST_P(FatalTest, FailsWithItsMessageAndPrintsNothing) {
  const Fatal_Case& fatal = GetParam();
  // These inputs are made for every case, whether it reads them or not: no marker at all, a marker
  // that is neither 'o' nor 'S', an 'S' with two of its four count bytes, and a complete file
  // whose one step is 5 in four bits.
  Write_File(Path("empty"), "");
  Write_File(Path("foreign"), "P5 2 2 255");
  Write_File(Path("short"), std::string("S\0\0", 3));
  Write_File(Path("one_step"), std::string("S\0\0\0\x01\x2A", 6));
  std::string message;
  // The failure is caught inside the capture, so whatever the body prints before or while failing
  // is recorded. The checks come after it, which keeps GoogleTest's own output out of the captured
  // text.
  const Printed printed = Capture_Output(
      [&] { message = Failure_Message([&] { fatal.body(dir_); }); });
  EXPECT_EQ(message, fatal.message);
  EXPECT_EQ(printed.out, "");
  EXPECT_EQ(printed.err, "");
}

// Does the work of Path for the lambdas below, which have no fixture to call.
std::string In(const std::string& dir, const char* name) {
  return dir + "/" + name;
}

const char kWriteFailed[] = "< Encoder > cannot write to file";
const char kReadFailed[] = "< Decoder > cannot read from file";
const char kDecoderClosed[] = "< Decoder > file already closed";

INSTANTIATE_TEST_SUITE_P(
    Misuse, FatalTest,
    ::testing::Values(Fatal_Case{"EncoderOpenedTwice",
                                 [](const std::string& dir) {
                                   Encoder e;
                                   e.open_file(In(dir, "a").c_str());
                                   // The second open asks for the other mode, which does not get
                                   // round the check.
                                   e.open_file();
                                 },
                                 "< Encoder > file already open"},
                      Fatal_Case{"EncoderNeverOpenedClosed",
                                 [](const std::string&) {
                                   // A new encoder counts as closed, so this gives the same
                                   // message as closing twice.
                                   Encoder e;
                                   e.close_file();
                                 },
                                 "< Encoder > file already closed"},
                      Fatal_Case{"EncoderClosedTwice",
                                 [](const std::string& dir) {
                                   Encoder e;
                                   e.open_file();
                                   e.close_file(In(dir, "a").c_str());
                                   e.close_file(In(dir, "b").c_str());
                                 },
                                 "< Encoder > file already closed"},
                      Fatal_Case{"TemporaryClosedWithoutName",
                                 [](const std::string&) {
                                   Encoder e;
                                   e.open_file();
                                   // Without a name there is nowhere to copy the temporary stream,
                                   // so the mode chosen at open decides which close_file is valid.
                                   e.close_file();
                                 },
                                 "< Encoder > invalid command to close file"},
                      Fatal_Case{"NamedClosedWithName",
                                 [](const std::string& dir) {
                                   Encoder e;
                                   e.open_file(In(dir, "a").c_str());
                                   // The reverse mix: the file got its name at open, and the
                                   // message differs from the one for a missing name.
                                   e.close_file(In(dir, "b").c_str());
                                 },
                                 "< Encoder > invalid close file function"},
                      Fatal_Case{"EncoderInMissingDirectory",
                                 [](const std::string& dir) {
                                   Encoder e;
                                   e.open_file(In(dir, "missing/a").c_str());
                                 },
                                 kWriteFailed},
                      Fatal_Case{"DirectFileOnFullDevice",
                                 [](const std::string&) {
                                   Encoder e;
                                   // On Linux this device opens normally but refuses writes as if
                                   // the disk were full. Buffering can delay the error, so the
                                   // body goes on to close_file, where it must show up at the
                                   // latest.
                                   e.open_file("/dev/full");
                                   e.code_bits(14, 77);
                                   e.close_file();
                                 },
                                 kWriteFailed},
                      Fatal_Case{"TemporaryCopiedToFullDevice",
                                 [](const std::string&) {
                                   Encoder e;
                                   e.open_file();
                                   e.code_bits(14, 77);
                                   // Coding into the temporary stream works; it is the copy to the
                                   // device at close that fails.
                                   e.close_file("/dev/full");
                                 },
                                 kWriteFailed},
                      Fatal_Case{"TemporaryCopiedToMissingDirectory",
                                 [](const std::string& dir) {
                                   Encoder e;
                                   e.open_file();
                                   e.close_file(In(dir, "missing/a").c_str());
                                 },
                                 kWriteFailed},
                      Fatal_Case{"DecoderOpenedTwice",
                                 [](const std::string& dir) {
                                   Decoder d;
                                   d.open_file(In(dir, "one_step").c_str());
                                   d.open_file(In(dir, "one_step").c_str());
                                 },
                                 "< Decoder > file already open"},
                      Fatal_Case{"DecoderMissingFile",
                                 [](const std::string& dir) {
                                   Decoder d;
                                   d.open_file(In(dir, "missing").c_str());
                                 },
                                 kReadFailed},
                      Fatal_Case{"DecoderShortStepCount",
                                 [](const std::string& dir) {
                                   Decoder d;
                                   // The marker is valid but the count ends after two bytes, so
                                   // this is reported as a read error and not as an invalid file.
                                   d.open_file(In(dir, "short").c_str());
                                 },
                                 kReadFailed},
                      Fatal_Case{"DecoderEmptyFile",
                                 [](const std::string& dir) {
                                   Decoder d;
                                   // A file without a first byte opens, but has no marker, so it
                                   // gets the message for a foreign file and not the one for a
                                   // failed read.
                                   d.open_file(In(dir, "empty").c_str());
                                 },
                                 "invalid < Decoder > file"},
                      Fatal_Case{"DecoderForeignFile",
                                 [](const std::string& dir) {
                                   Decoder d;
                                   d.open_file(In(dir, "foreign").c_str());
                                 },
                                 "invalid < Decoder > file"},
                      Fatal_Case{"DecoderClosedTwice",
                                 [](const std::string& dir) {
                                   Decoder d;
                                   d.open_file(In(dir, "one_step").c_str());
                                   // Closing before the only step is decoded is allowed, even for
                                   // an 'S' file; the second call is the one that fails.
                                   d.close_file();
                                   d.close_file();
                                 },
                                 kDecoderClosed},
                      Fatal_Case{"StepAfterTheLastOfAnSFile",
                                 [](const std::string& dir) {
                                   Decoder d;
                                   d.open_file(In(dir, "one_step").c_str());
                                   // The right value proves that the first step worked. On a wrong
                                   // one the body returns early, without reaching the call that is
                                   // expected to fail.
                                   if (d.decode_bits(4) != 5) return;
                                   d.decode_bits(4);
                                 },
                                 kDecoderClosed},
                      Fatal_Case{"CloseAfterTheLastStepOfAnSFile",
                                 [](const std::string& dir) {
                                   Decoder d;
                                   d.open_file(In(dir, "one_step").c_str());
                                   Adaptive_Model model;
                                   // The step was written as four bits and is read here as one of
                                   // 16 symbols. The value does not matter: the call uses up the
                                   // only step and closes the file, so the explicit close comes
                                   // too late.
                                   model.set_symbols(16);
                                   d.decode_symbol(model);
                                   d.close_file();
                                 },
                                 kDecoderClosed}),
    [](const ::testing::TestParamInfo<Fatal_Case>& info) {
      return std::string(info.param.name);
    });

}  // namespace
