/*
 * Checks the streams of an adaptive arithmetic coder: exact bytes for tiny inputs, long random
 * round trips, reads past the end, and the failure that each misuse raises. An encoder writes to a
 * memory sink, whose bytes become a string that a decoder then reads. The decoder has to repeat
 * the encoder's steps in the same order and with the same widths, its models starting from the
 * same state. A stream that begins with 'o' holds no step count and is closed by the caller, while
 * one that begins with 'S' carries a four-byte count and closes the decoder at its last step.
 */
#include "entropy/arithmetic_coder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/byte_stream.h"
#include "support/failure.h"

using namespace pyra::arith;

using pyra_test::Capture_Output;
using pyra_test::Catch_Failure;
using pyra_test::Caught_Failure;
using pyra_test::Failure_Message;
using pyra_test::Printed;

namespace {

// The bytes a sink was given, as a string.
std::string Bytes_Of(pyra::Memory_Sink& sink) {
  const std::vector<uint8_t> bytes = sink.take();
  // Building from iterators keeps zero bytes, which the step count of an "S" stream is full of.
  return std::string(bytes.begin(), bytes.end());
}

// A source over the bytes of a string, which must outlive it.
class String_Source {
 public:
  explicit String_Source(const std::string& bytes)
      : source_(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) {}
  // The implicit conversion lets a test pass this object straight to Decoder::open. The string has
  // to be a named variable, since a temporary would be gone before the decoder reads it.
  operator pyra::Byte_Source&() { return source_; }

 private:
  pyra::Memory_Source source_;
};

// ---- Worked examples of the stream format ----

TEST(CoderTest, EmptyStreamIsTheHeaderAndOneTerminatingByte) {
  pyra::Memory_Sink empty;
  Encoder encoder;
  encoder.open(empty);
  encoder.close();
  // Read from its low bit up, 0x02 is 0, 1 and then zeros: with no steps coded, those are the bits
  // that close writes to end the stream.
  EXPECT_EQ(Bytes_Of(empty), "\x6F\x02");
  EXPECT_EQ(encoder.byte_count, 2);
  EXPECT_EQ(encoder.closed, 1);
}

TEST(CoderTest, FourBitsOfFiveGive6F2AAndDecodeBack) {
  pyra::Memory_Sink five_sink, thirteen, plain_sink;
  Encoder encoder;
  encoder.open(five_sink);
  encoder.code_bits(4, 5);
  encoder.close();
  const std::string five = Bytes_Of(five_sink);
  // Four bits of 5 narrow the 16-bit interval to 20480..24575, whose values all start with 0101.
  // Read from its low bit up, 0x2A gives that 0101, then the ending bits 01 and two zeros of
  // padding. A decoder that fills up with ones sees 0x54FF, or 21759, which lies inside the
  // interval.
  EXPECT_EQ(five, "\x6F\x2A");

  // The same encoder codes again; bits above the count are ignored.
  encoder.open(thirteen);
  // 13 is binary 1101, and its low three bits are 101, so this has to match coding 5 in three
  // bits.
  encoder.code_bits(3, 13);
  encoder.close();
  Encoder plain;
  plain.open(plain_sink);
  plain.code_bits(3, 5);
  plain.close();
  EXPECT_EQ(Bytes_Of(thirteen), Bytes_Of(plain_sink));

  String_Source source(five);
  Decoder decoder;
  decoder.open(source);
  EXPECT_EQ(decoder.byte_count, 3);  // header and two bytes of code value
  EXPECT_EQ(decoder.decode_bits(4), 5);
  decoder.close_file();
  EXPECT_EQ(decoder.closed, 1);
}

TEST(CoderTest, CountedStreamWritesStepCountInFront) {
  pyra::Memory_Sink sink;
  Encoder encoder;
  encoder.open_counted(sink);
  // The letter and the four count bytes are included as soon as the stream is opened, although the
  // sink has received nothing yet.
  EXPECT_EQ(encoder.byte_count, 5);
  encoder.code_bits(4, 5);
  EXPECT_EQ(sink.size(), 0u);  // the bits wait for the count
  encoder.close();
  const std::string five = Bytes_Of(sink);
  // The length is given because the text holds zero bytes, at which a plain C string would end.
  // The count is stored high byte first.
  EXPECT_EQ(five, std::string("S\0\0\0\x01\x2A", 6));
  EXPECT_EQ(encoder.byte_count, 6);

  String_Source source(five);
  Decoder decoder;
  decoder.open(source);
  // One letter, four count bytes and two bytes of code value make 7, one more than the file holds.
  // The last of them is already a read past the end, which is allowed.
  EXPECT_EQ(decoder.byte_count, 7);
  EXPECT_EQ(decoder.step_limit, 1);
  EXPECT_EQ(decoder.decode_bits(4), 5);
  // The last step of an "S" stream closes it.
  EXPECT_EQ(decoder.closed, 1);
  // The limit counts down as steps are decoded, so it tells how many are left.
  EXPECT_EQ(decoder.step_limit, 0);
}

// A header with more steps than a 32-bit signed count holds.
TEST(CoderTest, StepCountOfTheHeaderIsUnsigned) {
  // The count bytes F0 00 00 01 make 4026531841, above the signed 32-bit maximum of 2147483647.
  // Taken as signed it would be negative, and the stream might seem to have no steps left. The
  // last two bytes are the code value.
  const std::string big("S\xF0\0\0\x01\0\0", 7);
  String_Source source(big);
  Decoder decoder;
  decoder.open(source);
  EXPECT_EQ(decoder.step_limit, 0xF0000001LL);
  decoder.decode_bits(14);
  EXPECT_EQ(decoder.closed, 0);
  decoder.close_file();
}

// ---- Round trips ----

// One coding step: a symbol of models[model], or `count` equiprobable bits
// when model is -1.
struct Step {
  int model;
  int count;
  int value;
};

// Three models of the same size with very different statistics (nearly
// constant, skewed, uniform) interleaved with bit groups of 1 to 14 bits
// whose values carry stray high bits.
std::vector<Step> Random_Steps(int symbols, unsigned seed, int length) {
  std::mt19937 random(seed);
  // The mean of this distribution is (1 - p) / p, which comes to symbols / 2. The tail runs past
  // the alphabet, so the caller wraps each draw with a remainder.
  std::geometric_distribution<int> skewed(2.0 / (symbols + 2));
  std::vector<Step> steps(length);
  for (Step& step : steps) {
    switch (random() % 5) {
      case 0:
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
        // This default takes two of the five draws, so about 40 percent of the steps are bit
        // groups. The mask keeps the value from being negative but leaves bits above the count,
        // which the coder has to ignore.
        step = {-1, 1 + static_cast<int>(random() % 14),
                static_cast<int>(random() & 0x7FFFFFFF)};
    }
  }
  return steps;
}

// The number of symbols sizes all three models, and the flag selects open_counted instead of open.
struct Round_Trip {
  int symbols;
  bool temporary;
};

class RoundTripTest : public ::testing::TestWithParam<Round_Trip> {};

TEST_P(RoundTripTest, DecoderReturnsEveryStep) {
  const Round_Trip trip = GetParam();
  // The seed depends only on the parameters, so a failing step number can be reproduced. Adding
  // the flag gives the two kinds of stream different steps at the same model size.
  const std::vector<Step> steps =
      Random_Steps(trip.symbols, 7 * trip.symbols + trip.temporary, 60000);

  Adaptive_Model models[3];
  for (Adaptive_Model& model : models) model.set_symbols(trip.symbols);
  pyra::Memory_Sink sink;
  Encoder encoder;
  if (trip.temporary)
    encoder.open_counted(sink);
  else
    encoder.open(sink);
  for (const Step& step : steps) {
    if (step.model < 0)
      encoder.code_bits(step.count, step.value);
    else
      encoder.code_symbol(step.value, models[step.model]);
  }
  encoder.close();
  const std::string bytes = Bytes_Of(sink);
  ASSERT_EQ(static_cast<int>(bytes.size()), encoder.byte_count);
  ASSERT_EQ(bytes[0], trip.temporary ? 'S' : 'o');
  // Each call counts as one step, whether it codes a symbol or a group of up to 14 bits.
  EXPECT_EQ(encoder.step_count, steps.size());

  // Coding has changed the counts and the order of the symbols. The decoder has to start from the
  // tables the encoder started from, or the two would divide the interval differently and the
  // symbols would come out wrong.
  for (Adaptive_Model& model : models) model.reset();
  String_Source source(bytes);
  Decoder decoder;
  decoder.open(source);
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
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
  // The last step has already closed a counted stream, and another close would be fatal. A direct
  // stream stays open until close_file.
  if (trip.temporary) {
    EXPECT_EQ(decoder.closed, 1);
  } else {
    EXPECT_EQ(decoder.closed, 0);
    decoder.close_file();
  }
}

// 2 and 1024 are the smallest and largest alphabets a model accepts. Between them, 33 symbols have
// a count ceiling in proportion to their number, and 600 reach the fixed one.
INSTANTIATE_TEST_SUITE_P(
    ModelSizes, RoundTripTest,
    ::testing::Values(Round_Trip{2, false}, Round_Trip{33, false},
                      Round_Trip{600, false}, Round_Trip{1024, false},
                      Round_Trip{2, true}, Round_Trip{1024, true}),
    [](const ::testing::TestParamInfo<Round_Trip>& info) {
      // The stream kind is part of the name because sizes 2 and 1024 occur with both kinds and
      // test names have to be unique.
      return std::to_string(info.param.symbols) +
             (info.param.temporary ? "_symbols_S_stream" : "_symbols_o_stream");
    });

// Every value of every bit-group width survives at the edges of the
// interval, with every group width coded in a row.
TEST(CoderTest, BitGroupsRoundTripTheirExtremeValues) {
  pyra::Memory_Sink sink;
  Encoder encoder;
  encoder.open(sink);
  // The value -1 has all its bits set, so it has to come back as the largest value of the width: 1
  // for one bit, 16383 for 14.
  for (int count = 1; count <= 14; ++count)
    for (int value : {0, 1, (1 << count) - 1, (1 << count) - 2, -1})
      encoder.code_bits(count, value);
  encoder.close();
  const std::string bits = Bytes_Of(sink);
  String_Source source(bits);
  Decoder decoder;
  decoder.open(source);
  for (int count = 1; count <= 14; ++count)
    for (int value : {0, 1, (1 << count) - 1, (1 << count) - 2, -1})
      ASSERT_EQ(decoder.decode_bits(count), value & ((1 << count) - 1))
          << count << " bits of " << value;
  decoder.close_file();
}

// An "o" stream has no step limit: a stream of more steps than 2^24 reads
// back whole. A nearly constant two-symbol model is the cheapest step and
// keeps the stream small.
TEST(CoderTest, DirectStreamReadsBeyondTwoToTheTwentyFourSteps) {
  const long long steps = (1LL << 24) + 1000;
  Adaptive_Model model;
  model.set_symbols(2);
  pyra::Memory_Sink sink;
  Encoder encoder;
  encoder.open(sink);
  // Only the last symbol is 1. If the decoder stopped early, slipped by a step or repeated one,
  // the single 1 would turn up in the wrong place or not at all.
  for (long long i = 0; i < steps; ++i)
    encoder.code_symbol(i == steps - 1, model);
  encoder.close();

  model.reset();
  const std::string coded = Bytes_Of(sink);
  String_Source source(coded);
  Decoder decoder;
  decoder.open(source);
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

TEST(CoderTest, FourteenReadsPastTheEndGiveOnesTheFifteenthIsFatal) {
  const std::string header_only = "o";
  String_Source source(header_only);
  Decoder decoder;
  decoder.open(source);  // two reads past the end already
  // Both bytes of the code value came from beyond the end, and each was supplied as eight ones.
  ASSERT_EQ(decoder.value, 0xFFFF);
  ASSERT_EQ(decoder.garbage_bytes, 2);
  for (int read = 3; read <= 14; ++read) decoder.input_byte();
  EXPECT_EQ(decoder.garbage_bytes, 14);
  EXPECT_EQ(decoder.buffer, -1);
  // The one real byte plus 14 supplied ones: reads past the end count too.
  EXPECT_EQ(decoder.byte_count, 15);
  const Caught_Failure fifteenth = Catch_Failure([&] { decoder.input_byte(); });
  EXPECT_EQ(fifteenth.message, "< Decoder > end of file reached");
  EXPECT_EQ(fifteenth.kind, pyra::Fault::stream);
}

// ---- Fatal misuse and stream failures ----

struct Fatal_Case {
  const char* name;
  // Runs the misuse from start to finish. The cases capture nothing, so each body makes its own
  // sink, coder and source.
  std::function<void()> body;
  const char* message;
  pyra::Fault kind;
};

class ArithmeticFatalTest : public ::testing::TestWithParam<Fatal_Case> {};

TEST_P(ArithmeticFatalTest, FailsWithItsMessageAndKindAndPrintsNothing) {
  const Fatal_Case& fatal = GetParam();
  Caught_Failure failure;
  // The failure is caught inside the capture, so anything printed while it is raised is recorded
  // as well.
  const Printed printed =
      Capture_Output([&] { failure = Catch_Failure(fatal.body); });
  EXPECT_EQ(failure.message, fatal.message);
  EXPECT_EQ(failure.kind, fatal.kind);
  EXPECT_EQ(printed.out, "");
  EXPECT_EQ(printed.err, "");
}

const std::string kEmpty = "";
const std::string kForeign = "P5 2 2 255";
// Holds the letter and only two of the four count bytes.
const std::string kShort("S\0\0", 3);
// The counted stream of the worked example: one step, four bits of 5.
const std::string kOneStep("S\0\0\0\x01\x2A", 6);

// A caller's sink that refuses every byte.
bool Refuse_Bytes(void*, const uint8_t*, size_t) { return false; }

const char kWriteFailed[] = "< Encoder > cannot write to file";
const char kReadFailed[] = "< Decoder > cannot read from file";
const char kDecoderClosed[] = "< Decoder > file already closed";

using pyra::Fault;

INSTANTIATE_TEST_SUITE_P(
    Misuse, ArithmeticFatalTest,
    ::testing::Values(
        Fatal_Case{"EncoderOpenedTwice",
                   [] {
                     pyra::Memory_Sink sink;
                     Encoder e;
                     e.open(sink);
                     // Opening in the other mode is refused too: an encoder can be opened again
                     // only after close.
                     e.open_counted(sink);
                   },
                   "< Encoder > file already open", Fault::argument},
        Fatal_Case{"EncoderNeverOpenedClosed",
                   [] {
                     Encoder e;
                     e.close();
                   },
                   "< Encoder > file already closed", Fault::argument},
        Fatal_Case{"EncoderClosedTwice",
                   [] {
                     pyra::Memory_Sink sink;
                     Encoder e;
                     e.open_counted(sink);
                     e.close();
                     e.close();
                   },
                   "< Encoder > file already closed", Fault::argument},
        Fatal_Case{"DirectStreamToARefusingSink",
                   [] {
                     // The case does not fix which call fails, since a direct stream may reach the
                     // sink at open, while coding or at close.
                     pyra::Callback_Sink sink(Refuse_Bytes, nullptr);
                     Encoder e;
                     e.open(sink);
                     e.code_bits(14, 77);
                     e.close();
                   },
                   kWriteFailed, Fault::io},
        Fatal_Case{"CountedStreamToARefusingSink",
                   [] {
                     pyra::Callback_Sink sink(Refuse_Bytes, nullptr);
                     Encoder e;
                     e.open_counted(sink);
                     e.code_bits(14, 77);
                     // The letter and count go out first, and the count is known only now, so this
                     // is where the refusal is expected to show.
                     e.close();
                   },
                   kWriteFailed, Fault::io},
        Fatal_Case{"DecoderOpenedTwice",
                   [] {
                     String_Source source(kOneStep);
                     Decoder d;
                     d.open(source);
                     d.open(source);
                   },
                   "< Decoder > file already open", Fault::argument},
        Fatal_Case{"DecoderShortStepCount",
                   [] {
                     String_Source source(kShort);
                     Decoder d;
                     // A missing count byte is fatal at once, unlike a missing code byte, which is
                     // replaced by ones.
                     d.open(source);
                   },
                   kReadFailed, Fault::truncated},
        Fatal_Case{"DecoderEmptyStream",
                   [] {
                     String_Source source(kEmpty);
                     Decoder d;
                     d.open(source);
                   },
                   "invalid < Decoder > file", Fault::stream},
        Fatal_Case{"DecoderForeignStream",
                   [] {
                     String_Source source(kForeign);
                     Decoder d;
                     d.open(source);
                   },
                   "invalid < Decoder > file", Fault::stream},
        Fatal_Case{"DecoderClosedTwice",
                   [] {
                     String_Source source(kOneStep);
                     Decoder d;
                     d.open(source);
                     d.close_file();
                     // The first close comes before the stream's only step, so it is valid. The
                     // second is reported as a stream fault, whereas an encoder closed twice
                     // reports an argument fault.
                     d.close_file();
                   },
                   kDecoderClosed, Fault::stream},
        Fatal_Case{"StepAfterTheLastOfAnSStream",
                   [] {
                     String_Source source(kOneStep);
                     Decoder d;
                     d.open(source);
                     // Returning on a wrong value leaves the second step untried, so the case
                     // cannot pass on a stream that was misread.
                     if (d.decode_bits(4) != 5) return;
                     d.decode_bits(4);
                   },
                   kDecoderClosed, Fault::stream},
        Fatal_Case{"CloseAfterTheLastStepOfAnSStream",
                   [] {
                     String_Source source(kOneStep);
                     Decoder d;
                     d.open(source);
                     Adaptive_Model model;
                     model.set_symbols(16);
                     // A symbol uses up a step just as a bit group does, so this one ends the
                     // stream. Which symbol comes out does not matter here.
                     d.decode_symbol(model);
                     d.close_file();
                   },
                   kDecoderClosed, Fault::stream},
        Fatal_Case{"ModelOfTooManySymbols",
                   [] {
                     Adaptive_Model model;
                     // One more than the largest alphabet allowed.
                     model.set_symbols(1025);
                   },
                   "invalid number of < Adaptive_Model > symbols",
                   Fault::argument}),
    [](const ::testing::TestParamInfo<Fatal_Case>& info) {
      return std::string(info.param.name);
    });

}  // namespace
