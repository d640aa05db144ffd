/*
 * Pins down the bit stream that Encoder writes and Decoder reads: its exact bytes, the byte_count
 * kept on each side, and the failures on misuse or bad files. A stream is the byte 0x6E ('n'),
 * then groups of bits packed from bit 0 of a byte upwards, the highest bit of a group first.
 * Closing the encoder writes one more byte even when no bit is waiting. The round trips therefore
 * close the encoder before they read the file back.
 */
#include "entropy/plain_bits.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/general.h"
#include "support/process.h"

using pyra_test::Read_File;
using pyra_test::Write_File;

namespace {

using namespace pyra::bits;

class BincodeTest : public ::testing::Test {
 protected:
  // Declared before path, whose initialiser uses it: members are initialised in order of
  // declaration.
  std::string dir = pyra_test::Scratch_Dir();
  std::string path = dir + "/stream.bin";
  void TearDown() override {
    std::string cleanup = "rm -rf '" + dir + "'";
    if (system(cleanup.c_str()) != 0) return;  // left behind: harmless
  }
};

struct Stream_Case {
  const char* name;
  std::vector<std::pair<int, int>> groups;  // (count, value)
  std::string bytes;
};

// GoogleTest finds this through the argument's namespace and shows the name of a failed case
// instead of a dump of the object's bytes.
void PrintTo(const Stream_Case& c, std::ostream* out) { *out << c.name; }

class StreamBytesTest : public BincodeTest,
                        public ::testing::WithParamInterface<Stream_Case> {};

TEST_P(StreamBytesTest, WritesBitsFromTheLowEndAndAPendingLastByte) {
  Encoder encoder;
  encoder.open_file(path.c_str());
  for (auto [count, value] : GetParam().groups) encoder.code_bits(count, value);
  // Must come before the file is read, as it puts out the byte still being filled: for {3, 6} that
  // is the only data byte.
  encoder.close_file();
  EXPECT_EQ(Read_File(path), GetParam().bytes);
  EXPECT_EQ(encoder.byte_count, static_cast<int>(GetParam().bytes.size()));

  Decoder decoder;
  decoder.open_file(path.c_str());
  for (auto [count, value] : GetParam().groups) {
    if (count < 1 || count > 31) continue;  // such groups wrote nothing
    EXPECT_EQ(decoder.decode_bits(count), value & ((1 << count) - 1));
  }
  decoder.close_file();
}

// Expected bytes that hold a zero are built with an explicit length, as a plain literal would end
// there. 150 is 1001 0110; its leading 1 goes to bit 0 and the rest follow upwards, giving 0110
// 1001 = 0x69, then the zero byte added by closing.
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

TEST_F(BincodeTest, RandomGroupsOfOneTo31BitsReadBack) {
  // A fixed seed gives the same groups in each run, so a failure can be repeated.
  std::mt19937 random(12345);
  std::vector<std::pair<int, int>> groups;
  Encoder encoder;
  encoder.open_file(path.c_str());
  long bits = 0;
  for (int n = 0; n < 5000; ++n) {
    int count = 1 + static_cast<int>(random() % 31);
    int value = static_cast<int>(random() & ((1u << count) - 1));
    groups.emplace_back(count, value);
    encoder.code_bits(count, value);
    bits += count;
  }
  encoder.close_file();
  // The leading byte, the full bytes and the one written at closing: 16 bits make 1 + 2 + 1 = 4,
  // and so do 17.
  EXPECT_EQ(encoder.byte_count, 1 + bits / 8 + 1);
  EXPECT_EQ(static_cast<long>(Read_File(path).size()), encoder.byte_count);

  Decoder decoder;
  decoder.open_file(path.c_str());
  // Stops at the first mismatch: nothing in the stream marks where a group starts, so one lost bit
  // would shift all later values.
  for (auto [count, value] : groups)
    ASSERT_EQ(decoder.decode_bits(count), value) << "count " << count;
  // Rounded up, since the decoder takes a byte only when it needs a bit of it: after 16 bits it
  // stands at 3 and has not counted the closing zero byte.
  EXPECT_EQ(decoder.byte_count, 1 + (bits + 7) / 8);
  decoder.close_file();
}

TEST_F(BincodeTest, DecoderCountsEveryByteItStartsToRead) {
  Write_File(path, "n\xA5\x01");
  Decoder decoder;
  decoder.open_file(path.c_str());
  EXPECT_EQ(decoder.byte_count, 1);
  // 0xA5 is 1010 0101, so its bits come out as 1, 0, 1, 0, 0, 1, 0, 1. The first one already
  // counts the byte; the next seven, 010 0101, make 0x25 without a further count.
  EXPECT_EQ(decoder.decode_bit(), 1);
  EXPECT_EQ(decoder.byte_count, 2);
  EXPECT_EQ(decoder.decode_bits(7), 0x25);  // bits 1..7 of 0xA5, reversed
  EXPECT_EQ(decoder.byte_count, 2);
  EXPECT_EQ(decoder.decode_bit(), 1);
  EXPECT_EQ(decoder.byte_count, 3);
  decoder.close_file();
  // An object can be opened again after it was closed.
  decoder.open_file(path.c_str());
  EXPECT_EQ(decoder.byte_count, 1);
  decoder.close_file();
}

TEST_F(BincodeTest, EncoderCountsCompletedBytes) {
  Encoder encoder;
  encoder.open_file(path.c_str());
  EXPECT_EQ(encoder.byte_count, 1);
  // Seven zeros leave the byte pending and uncounted; the 1 then lands in bit 7 and completes it
  // as 0x80.
  encoder.code_bits(7, 0);
  EXPECT_EQ(encoder.byte_count, 1);
  encoder.code_bit(1);
  EXPECT_EQ(encoder.byte_count, 2);
  encoder.close_file();
  EXPECT_EQ(encoder.byte_count, 3);
  EXPECT_EQ(Read_File(path), std::string("\x6E\x80\x00", 3));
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
  // Five bits are left in the byte, so the sixth meets the end and the call throws instead of
  // returning a shortened value.
  EXPECT_THROW(decoder.decode_bits(6), End_Of_Data);
  EXPECT_TRUE(decoder.ended);
  EXPECT_EQ(decoder.byte_count, 2);  // the bytes the source held
  EXPECT_THROW(decoder.decode_bit(), End_Of_Data);
  EXPECT_EQ(decoder.byte_count, 2);

  // Off, as by default: the end is a stream error.
  pyra::Memory_Source again(bytes, sizeof bytes);
  Decoder strict;
  strict.open(again);
  strict.decode_bits(8);
  try {
    strict.decode_bit();
    ADD_FAILURE() << "no failure";
  } catch (const pyra::Failure& failure) {
    EXPECT_EQ(failure.kind(), pyra::Fault::stream);
    EXPECT_STREQ(failure.what(), "< Decoder > cannot read from file");
  }
  EXPECT_FALSE(strict.ended);
}

TEST(RepBitsTest, CountsBinaryDigitsOfTheMagnitude) {
  // The sign does not count: -8 is 1000 in binary, 4 digits. Zero has none, and 2147483647 = 2^31
  // - 1 has 31.
  const std::pair<int, int> cases[] = {
      {0, 0},   {1, 1},       {2, 2},          {3, 2},  {4, 3},
      {7, 3},   {8, 4},       {-1, 1},         {-8, 4}, {255, 8},
      {256, 9}, {-65535, 16}, {2147483647, 31}};
  for (auto [x, bits] : cases) EXPECT_EQ(Rep_Bits(x), bits) << x;
}

struct Fatal_Case {
  const char* name;
  std::string file_bytes;  // contents of the file, or "" for a missing one
  // Tells an empty file from a missing one, as file_bytes is "" for both.
  bool make_file;
  void (*body)(const char* path);
  const char* message;
};

void PrintTo(const Fatal_Case& c, std::ostream* out) { *out << c.message; }

class FatalPathTest : public BincodeTest,
                      public ::testing::WithParamInterface<Fatal_Case> {};

TEST_P(FatalPathTest, FailsWithTheExactMessage) {
  const Fatal_Case& c = GetParam();
  if (c.make_file) Write_File(path, c.file_bytes);
  // The folder is missing too, so that creating the file fails as well as reading it; an absent
  // name in dir would let an Encoder create it.
  std::string name = c.make_file ? path : dir + "/missing/none.bin";
  try {
    c.body(name.c_str());
    ADD_FAILURE() << "no failure";
  } catch (const pyra::Failure& failure) {
    EXPECT_STREQ(failure.what(), c.message);
  }
}

void Open_Twice_Encoder(const char* path) {
  Encoder e;
  e.open_file(path);
  e.open_file(path);
}
void Close_Twice_Encoder(const char* path) {
  Encoder e;
  e.open_file(path);
  e.close_file();
  e.close_file();
}
void Open_Encoder(const char* path) {
  Encoder e;
  e.open_file(path);
}
void Open_Twice_Decoder(const char* path) {
  Decoder d;
  d.open_file(path);
  d.open_file(path);
}
void Close_Twice_Decoder(const char* path) {
  Decoder d;
  d.open_file(path);
  d.close_file();
  d.close_file();
}
void Open_Decoder(const char* path) {
  Decoder d;
  d.open_file(path);
}
// Needs exactly one byte after the 'n': eight bits use it up and the ninth finds the end.
void Read_Past_End(const char* path) {
  Decoder d;
  d.open_file(path);
  d.decode_bits(8);
  d.decode_bit();
}

// Decoder cases that must get past their first open start with 'n', which open_file checks. An
// empty file is reported like a wrong first byte, not like a failed read.
INSTANTIATE_TEST_SUITE_P(
    Messages, FatalPathTest,
    ::testing::Values(
        Fatal_Case{"EncoderOpenTwice", "", true, Open_Twice_Encoder,
                   "< Encoder > file already open"},
        Fatal_Case{"EncoderCloseTwice", "", true, Close_Twice_Encoder,
                   "< Encoder > file already closed"},
        Fatal_Case{"EncoderCannotCreate", "", false, Open_Encoder,
                   "< Encoder > cannot write to file"},
        Fatal_Case{"DecoderOpenTwice", "n", true, Open_Twice_Decoder,
                   "< Decoder > file already open"},
        Fatal_Case{"DecoderCloseTwice", "n", true, Close_Twice_Decoder,
                   "< Decoder > file already closed"},
        Fatal_Case{"DecoderMissingFile", "", false, Open_Decoder,
                   "< Decoder > cannot read from file"},
        Fatal_Case{"WrongFirstByte", "o\x01", true, Open_Decoder,
                   "invalid < Decoder > file"},
        Fatal_Case{"EmptyFile", "", true, Open_Decoder,
                   "invalid < Decoder > file"},
        Fatal_Case{"BitPastTheEnd", "n\xFF", true, Read_Past_End,
                   "< Decoder > cannot read from file"}),
    [](const ::testing::TestParamInfo<Fatal_Case>& info) {
      return info.param.name;
    });

}  // namespace
