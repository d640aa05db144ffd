/*
 * Checks that Encoder and Decoder agree on one stream format: a first byte 'n' (0x6E), then bits
 * filled into each byte from its low end, a group's highest bit first. The encoding tests collect
 * an encoder's output in a Memory_Sink, compare it with expected bytes or counts, and in the round
 * trips feed it back to a decoder. Others follow byte_count on both sides, stop a decoder at the
 * end of a partial stream, and misuse open and close to pin the message and kind of the failure.
 * Rep_Bits is checked on its own against a small table.
 */
#include "entropy/plain_bits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/byte_stream.h"
#include "base/failure.h"
#include "support/failure.h"

namespace {

using namespace pyra::bits;

// The bytes a sink was given, as a string.
std::string Bytes_Of(pyra::Memory_Sink& sink) {
  const std::vector<uint8_t> bytes = sink.take();
  return std::string(bytes.begin(), bytes.end());
}

// A source over the bytes of a string, which must outlive it.
class String_Source {
 public:
  explicit String_Source(const std::string& bytes)
      : source_(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) {}
  // Being implicit, this lets a String_Source go straight to Decoder::open or to a test body that
  // takes a Byte_Source.
  operator pyra::Byte_Source&() { return source_; }

 private:
  pyra::Memory_Source source_;
};

struct Stream_Case {
  const char* name;
  std::vector<std::pair<int, int>> groups;  // (count, value)
  // Cases that hold a zero byte build this with an explicit length; from a plain literal the
  // string would end at the first zero.
  std::string bytes;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name on a failure
// instead of its raw bytes.
void PrintTo(const Stream_Case& c, std::ostream* out) { *out << c.name; }

class StreamBytesTest : public ::testing::TestWithParam<Stream_Case> {};

// Value 6 in 3 bits is 110: its highest bit goes to bit 0 of the byte, which becomes 0x03. Value
// 150 is 1001 0110 and lands mirrored as 0110 1001, 0x69; a 0x00 follows because close writes the
// pending byte even when it holds no bits.
TEST_P(StreamBytesTest, WritesBitsFromTheLowEndAndAPendingLastByte) {
  pyra::Memory_Sink sink;
  Encoder encoder;
  encoder.open(sink);
  for (auto [count, value] : GetParam().groups) encoder.code_bits(count, value);
  encoder.close();
  const std::string bytes = Bytes_Of(sink);
  EXPECT_EQ(bytes, GetParam().bytes);
  // The count includes the first byte and the one close writes, so it equals the full length of
  // the stream.
  EXPECT_EQ(encoder.byte_count, static_cast<int>(GetParam().bytes.size()));

  String_Source source(bytes);
  Decoder decoder;
  decoder.open(source);
  for (auto [count, value] : GetParam().groups) {
    if (count < 1 || count > 31) continue;  // such groups wrote nothing
    // The value comes back without its high bits: 7 written in 2 bits reads as 3.
    EXPECT_EQ(decoder.decode_bits(count), value & ((1 << count) - 1));
  }
  decoder.close_file();
}

INSTANTIATE_TEST_SUITE_P(
    Examples, StreamBytesTest,
    ::testing::Values(
        Stream_Case{"Nothing", {}, std::string("\x6E\x00", 2)},
        Stream_Case{"ThreeBits", {{3, 6}}, "\x6E\x03"},
        Stream_Case{"WholeByte", {{8, 150}}, std::string("\x6E\x69\x00", 3)},
        // Only the low bits of the value are written; counts of 0 and 32
        // write nothing at all.
        Stream_Case{"LowBitsOnly", {{0, 5}, {2, 7}, {32, -1}}, "\x6E\x03"},
        // A group running over a byte boundary: 1, then 0000 0001 1.
        Stream_Case{"AcrossBytes", {{1, 1}, {9, 3}}, "\x6E\x01\x03"}),
    [](const ::testing::TestParamInfo<Stream_Case>& info) {
      return info.param.name;
    });

TEST(BincodeTest, RandomGroupsOfOneTo31BitsReadBack) {
  // The standard fixes the sequence of mt19937, and plain arithmetic on it gives the same groups
  // on each platform, which the library's distributions would not promise.
  std::mt19937 random(12345);
  std::vector<std::pair<int, int>> groups;
  pyra::Memory_Sink sink;
  Encoder encoder;
  encoder.open(sink);
  long bits = 0;
  for (int n = 0; n < 5000; ++n) {
    int count = 1 + static_cast<int>(random() % 31);
    // The mask is built from an unsigned 1 because count reaches 31, where the shifted bit no
    // longer fits a positive int.
    int value = static_cast<int>(random() & ((1u << count) - 1));
    groups.emplace_back(count, value);
    encoder.code_bits(count, value);
    bits += count;
  }
  encoder.close();
  // The first byte, the full bytes, then the pending one from close: 8 bits give 3 bytes, and so
  // do 9.
  EXPECT_EQ(encoder.byte_count, 1 + bits / 8 + 1);
  const std::string bytes = Bytes_Of(sink);
  EXPECT_EQ(static_cast<long>(bytes.size()), encoder.byte_count);

  String_Source source(bytes);
  Decoder decoder;
  decoder.open(source);
  // Stops at the first mismatch, since a misread group could shift everything after it.
  for (auto [count, value] : groups)
    ASSERT_EQ(decoder.decode_bits(count), value) << "count " << count;
  // A byte is counted when its first bit is needed, so this rounds up: after 8 bits the decoder
  // stands at 2, one less than the encoder, whose empty last byte is not read.
  EXPECT_EQ(decoder.byte_count, 1 + (bits + 7) / 8);
  decoder.close_file();
}

TEST(BincodeTest, DecoderCountsEveryByteItStartsToRead) {
  const std::string bytes = "n\xA5\x01";
  String_Source source(bytes);
  Decoder decoder;
  decoder.open(source);
  EXPECT_EQ(decoder.byte_count, 1);
  EXPECT_EQ(decoder.decode_bit(), 1);
  EXPECT_EQ(decoder.byte_count, 2);
  EXPECT_EQ(decoder.decode_bits(7), 0x25);  // bits 1..7 of 0xA5, reversed
  EXPECT_EQ(decoder.byte_count, 2);
  EXPECT_EQ(decoder.decode_bit(), 1);
  EXPECT_EQ(decoder.byte_count, 3);
  decoder.close_file();
  // An object can be opened again after it was closed.
  String_Source again(bytes);
  decoder.open(again);
  // open sets the count back, from the 3 that the first pass reached.
  EXPECT_EQ(decoder.byte_count, 1);
  decoder.close_file();
}

TEST(BincodeTest, EncoderCountsCompletedBytes) {
  pyra::Memory_Sink sink;
  Encoder encoder;
  encoder.open(sink);
  EXPECT_EQ(encoder.byte_count, 1);
  encoder.code_bits(7, 0);
  EXPECT_EQ(encoder.byte_count, 1);
  // The eighth bit completes the byte; it lands in bit 7, which gives the 0x80 below.
  encoder.code_bit(1);
  EXPECT_EQ(encoder.byte_count, 2);
  // No bit is pending here, yet close still writes a 0x00 byte and counts it.
  encoder.close();
  EXPECT_EQ(encoder.byte_count, 3);
  EXPECT_EQ(Bytes_Of(sink), std::string("\x6E\x80\x00", 3));
}

// A partial stream: with stop_at_end, the end of the bytes ends decoding
// (End_Of_Data) at the first bit past them, and stays the end.
TEST(StopAtEndTest, EndOfTheSourceEndsDecodingInsteadOfFailing) {
  const uint8_t bytes[] = {'n', 0xA5};
  pyra::Memory_Source source(bytes, sizeof bytes);
  Decoder decoder;
  decoder.stop_at_end = true;
  decoder.open(source);
  EXPECT_EQ(decoder.decode_bits(3), 0x5);  // bits 0..2 of 0xA5, reversed
  // Five bits of 0xA5 are left, so the sixth needs a byte that is not there, and the call throws
  // rather than return a shortened group.
  EXPECT_THROW(decoder.decode_bits(6), End_Of_Data);
  EXPECT_TRUE(decoder.ended);
  EXPECT_EQ(decoder.byte_count, 2);  // the bytes the source held
  EXPECT_THROW(decoder.decode_bit(), End_Of_Data);
  EXPECT_EQ(decoder.byte_count, 2);

  // Off, as by default: the end is a stream error.
  pyra::Memory_Source again(bytes, sizeof bytes);
  Decoder strict;
  strict.open(again);
  // Uses up the one byte after 'n', so the next bit is the first past the end.
  strict.decode_bits(8);
  // Caught by hand because EXPECT_THROW would check the type alone, not the kind and the message.
  try {
    strict.decode_bit();
    ADD_FAILURE() << "no failure";
  } catch (const pyra::Failure& failure) {
    EXPECT_EQ(failure.kind(), pyra::Fault::stream);
    EXPECT_STREQ(failure.what(), "< Decoder > cannot read from file");
  }
  EXPECT_FALSE(strict.ended);
}

// Zero has no digits at all. 255 is 1111 1111 and takes 8, 256 takes a ninth, and the sign adds
// nothing: -8 gives 4 just as 8 does.
TEST(RepBitsTest, CountsBinaryDigitsOfTheMagnitude) {
  const std::pair<int, int> cases[] = {
      {0, 0},   {1, 1},       {2, 2},          {3, 2},  {4, 3},
      {7, 3},   {8, 4},       {-1, 1},         {-8, 4}, {255, 8},
      {256, 9}, {-65535, 16}, {2147483647, 31}};
  for (auto [x, bits] : cases) EXPECT_EQ(Rep_Bits(x), bits) << x;
}

struct Fatal_Case {
  const char* name;
  std::string bytes;  // the stream a decoder reads
  void (*body)(pyra::Byte_Source& source);
  const char* message;
  pyra::Fault kind;
};

void PrintTo(const Fatal_Case& c, std::ostream* out) { *out << c.message; }

class PlainBitsFatalTest : public ::testing::TestWithParam<Fatal_Case> {};

TEST_P(PlainBitsFatalTest, FailsWithTheExactMessageAndKind) {
  const Fatal_Case& c = GetParam();
  String_Source source(c.bytes);
  const pyra_test::Caught_Failure failure =
      pyra_test::Catch_Failure([&] { c.body(source); });
  EXPECT_EQ(failure.message, c.message);
  EXPECT_EQ(failure.kind, c.kind);
}

void Open_Twice_Encoder(pyra::Byte_Source&) {
  pyra::Memory_Sink sink;
  Encoder e;
  e.open(sink);
  e.open(sink);
}
void Close_Twice_Encoder(pyra::Byte_Source&) {
  pyra::Memory_Sink sink;
  Encoder e;
  e.open(sink);
  e.close();
  e.close();
}
// A caller's sink that refuses every byte.
bool Refuse_Bytes(void*, const uint8_t*, size_t) { return false; }
// Goes through open, write and close, so the refusal surfaces whichever of them hands bytes to the
// sink.
void Encode_To_Refusing_Sink(pyra::Byte_Source&) {
  pyra::Callback_Sink sink(Refuse_Bytes, nullptr);
  Encoder e;
  e.open(sink);
  e.code_bits(8, 1);
  e.close();
}
void Open_Twice_Decoder(pyra::Byte_Source& source) {
  Decoder d;
  d.open(source);
  d.open(source);
}
void Close_Twice_Decoder(pyra::Byte_Source& source) {
  Decoder d;
  d.open(source);
  d.close_file();
  d.close_file();
}
void Open_Decoder(pyra::Byte_Source& source) {
  Decoder d;
  d.open(source);
}
void Read_Past_End(pyra::Byte_Source& source) {
  Decoder d;
  d.open(source);
  d.decode_bits(8);
  d.decode_bit();
}

using pyra::Fault;

// The kind separates the causes: calls out of order are argument, a refusing sink is io, wrong or
// missing bytes are stream. The decoder's open and close cases need the byte "n" for their first
// open to succeed; with no bytes they would fail as EmptyStream does.
INSTANTIATE_TEST_SUITE_P(
    Messages, PlainBitsFatalTest,
    ::testing::Values(
        Fatal_Case{"EncoderOpenTwice", "", Open_Twice_Encoder,
                   "< Encoder > file already open", Fault::argument},
        Fatal_Case{"EncoderCloseTwice", "", Close_Twice_Encoder,
                   "< Encoder > file already closed", Fault::argument},
        Fatal_Case{"EncoderSinkRefuses", "", Encode_To_Refusing_Sink,
                   "< Encoder > cannot write to file", Fault::io},
        Fatal_Case{"DecoderOpenTwice", "n", Open_Twice_Decoder,
                   "< Decoder > file already open", Fault::argument},
        Fatal_Case{"DecoderCloseTwice", "n", Close_Twice_Decoder,
                   "< Decoder > file already closed", Fault::argument},
        Fatal_Case{"WrongFirstByte", "o\x01", Open_Decoder,
                   "invalid < Decoder > file", Fault::stream},
        Fatal_Case{"EmptyStream", "", Open_Decoder, "invalid < Decoder > file",
                   Fault::stream},
        Fatal_Case{"BitPastTheEnd", "n\xFF", Read_Past_End,
                   "< Decoder > cannot read from file", Fault::stream}),
    [](const ::testing::TestParamInfo<Fatal_Case>& info) {
      return info.param.name;
    });

}  // namespace
