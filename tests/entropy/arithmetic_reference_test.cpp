// The coder's fast forms (bits gathered in reservoirs, renormalisation in
// runs, whatever the model does to find and count symbols) against plain
// forms written here: one bit at a time, a linear search, plain divisions.
// Long random streams are coded by both; the bytes, every decoded value and
// the counts the coders' budget tests read (byte_count, bits_to_go,
// garbage_bytes) must agree after every step.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/byte_stream.h"
#include "entropy/arithmetic_coder.h"
#include "support/failure.h"

using namespace pyra::arith;

namespace {

// ---- Plain forms ----

// Counts kept in decreasing order at indices 1..n, index 0 a sentinel.
struct Plain_Model {
  int n = 0, max_frequency = 0;
  std::vector<int> cum_freq, freq, index_to_symbol, symbol_to_index;

  explicit Plain_Model(int symbols)
      : n(symbols),
        max_frequency(std::min(32 * symbols, 16383)),
        cum_freq(n + 1),
        freq(n + 1, 1),
        index_to_symbol(n + 1),
        symbol_to_index(n) {
    freq[0] = 0;
    for (int i = 0; i <= n; ++i) cum_freq[i] = n - i;
    for (int s = 0; s < n; ++s) {
      symbol_to_index[s] = s + 1;
      index_to_symbol[s + 1] = s;
    }
  }

  void Narrow(int index, int* low, int* high) const {
    const int range = *high - *low + 1;
    *high = *low + range * cum_freq[index - 1] / cum_freq[0] - 1;
    *low = *low + range * cum_freq[index] / cum_freq[0];
  }

  int Index_Of(int value, int low, int high) const {
    const int range = high - low + 1;
    const int target = ((value - low + 1) * cum_freq[0] - 1) / range;
    int index = 1;
    while (cum_freq[index] > target) ++index;
    return index;
  }

  void Update(int index) {
    if (cum_freq[0] == max_frequency) {
      int sum = 0;
      for (int k = n; k >= 0; --k) {
        cum_freq[k] = sum;
        freq[k] = (freq[k] + 1) / 2;
        sum += freq[k];
      }
    }
    int j = index;
    while (freq[j - 1] == freq[j]) --j;
    std::swap(index_to_symbol[j], index_to_symbol[index]);
    symbol_to_index[index_to_symbol[j]] = j;
    symbol_to_index[index_to_symbol[index]] = index;
    ++freq[j];
    for (int k = 0; k < j; ++k) ++cum_freq[k];
  }
};

void Narrow_Plain(int count, int v, int* low, int* high) {
  const long long range = *high - *low + 1;
  *high = *low + static_cast<int>((v + 1) * range / (1 << count)) - 1;
  *low = *low + static_cast<int>(v * range / (1 << count));
}

struct Plain_Encoder {
  std::string bytes;
  int buffer = 0, bits_to_go = 8, byte_count = 1;
  int low = 0, high = 65535, bits_to_follow = 0;

  void Output_Bit(int bit) {
    buffer = buffer >> 1 | bit << 7;
    if (--bits_to_go == 0) {
      bytes += static_cast<char>(buffer);
      ++byte_count;
      bits_to_go = 8;
    }
  }
  void Bit_Plus_Follow(int bit) {
    Output_Bit(bit);
    for (; bits_to_follow > 0; --bits_to_follow) Output_Bit(!bit);
  }
  void Renormalise() {
    for (;;) {
      if (high < 32768) {
        Bit_Plus_Follow(0);
      } else if (low >= 32768) {
        Bit_Plus_Follow(1);
        low -= 32768, high -= 32768;
      } else if (low >= 16384 && high < 49152) {
        ++bits_to_follow;
        low -= 16384, high -= 16384;
      } else {
        return;
      }
      low = 2 * low, high = 2 * high + 1;
    }
  }
  void Code_Symbol(int symbol, Plain_Model& model) {
    const int index = model.symbol_to_index[symbol];
    model.Narrow(index, &low, &high);
    model.Update(index);
    Renormalise();
  }
  void Code_Bits(int count, int value) {
    Narrow_Plain(count, value & ((1 << count) - 1), &low, &high);
    Renormalise();
  }
  void Close() {
    ++bits_to_follow;
    Bit_Plus_Follow(low >= 16384);
    bytes += static_cast<char>(buffer >> bits_to_go);
    ++byte_count;
  }
};

// Reads "o" streams, and "S" streams up to their last step.
struct Plain_Decoder {
  std::string bytes;
  size_t next = 0;
  int buffer = 0, bits_to_go = 0, byte_count = 1, garbage_bytes = 0;
  int low = 0, high = 65535, value = 0;
  long long steps_left = -1;  // no limit
  bool failed = false;        // the 15th read past the end

  explicit Plain_Decoder(const std::string& coded) : bytes(coded) {
    next = 1;
    if (coded[0] == 'S') {
      steps_left = 0;
      for (int i = 1; i <= 4; ++i)
        steps_left = steps_left << 8 | static_cast<unsigned char>(coded[i]);
      next = 5, byte_count = 5;
    }
    for (int i = 0; i < 16; ++i) value = 2 * value + Input_Bit();
  }
  int Input_Bit() {
    if (bits_to_go == 0) {
      if (next < bytes.size()) {
        buffer = static_cast<unsigned char>(bytes[next++]);
      } else {
        buffer = -1;
        if (++garbage_bytes > 14) failed = true;
      }
      bits_to_go = 8;
      ++byte_count;
    }
    const int bit = buffer & 1;
    buffer >>= 1;
    --bits_to_go;
    return bit;
  }
  void Renormalise() {
    if (steps_left > 0 && --steps_left == 0) return;  // closed
    for (;;) {
      if (high < 32768) {
      } else if (low >= 32768) {
        low -= 32768, high -= 32768, value -= 32768;
      } else if (low >= 16384 && high < 49152) {
        low -= 16384, high -= 16384, value -= 16384;
      } else {
        return;
      }
      low = 2 * low, high = 2 * high + 1;
      value = 2 * value + Input_Bit();
      if (failed) return;
    }
  }
  int Decode_Symbol(Plain_Model& model) {
    const int index = model.Index_Of(value, low, high);
    model.Narrow(index, &low, &high);
    const int symbol = model.index_to_symbol[index];
    model.Update(index);
    Renormalise();
    return symbol;
  }
  int Decode_Bits(int count) {
    const int range = high - low + 1;
    const int v = (((value - low + 1) << count) - 1) / range;
    Narrow_Plain(count, v, &low, &high);
    Renormalise();
    return v;
  }
};

// ---- Streams ----

// One step: a symbol of model `model` (0 skewed, 1 uniform, 2 nearly
// always the same), or `count` bits when model is -1.
struct Step {
  int model, count, value;
};

struct Stream_Case {
  const char* name;
  int symbols;
  bool counted;    // an "S" stream
  int bits_share;  // per cent of the steps that are bit groups
  int steps;
};

void PrintTo(const Stream_Case& c, std::ostream* out) { *out << c.name; }

std::vector<Step> Random_Steps(const Stream_Case& c, unsigned seed) {
  std::mt19937 random(seed);
  std::geometric_distribution<int> skewed(3.0 / (c.symbols + 3));
  std::vector<Step> steps(c.steps);
  for (Step& step : steps) {
    if (static_cast<int>(random() % 100) < c.bits_share) {
      // Single bits, the coders' most frequent group, half the time.
      const int count = random() % 2 ? 1 : 1 + static_cast<int>(random() % 14);
      step = {-1, count, static_cast<int>(random() & 0x7FFFFFFF)};
      continue;
    }
    const int model = random() % 3;
    int value = 0;
    if (model == 0) value = skewed(random) % c.symbols;
    if (model == 1) value = random() % c.symbols;
    if (model == 2 && random() % 200 == 0) value = random() % c.symbols;
    step = {model, 0, value};
  }
  return steps;
}

std::string As_String(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// The fast encoder against the plain one, step by step; the coded stream.
std::string Encode_Both(const Stream_Case& c, const std::vector<Step>& steps) {
  Adaptive_Model models[3];
  std::vector<Plain_Model> plain_models(3, Plain_Model(c.symbols));
  for (Adaptive_Model& model : models) model.set_symbols(c.symbols);
  pyra::Memory_Sink sink;
  Encoder encoder;
  Plain_Encoder plain;
  if (c.counted) {
    encoder.open_counted(sink);
    plain.byte_count = 5;
  } else {
    encoder.open(sink);
  }
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    if (step.model < 0) {
      encoder.code_bits(step.count, step.value);
      plain.Code_Bits(step.count, step.value);
    } else {
      encoder.code_symbol(step.value, models[step.model]);
      plain.Code_Symbol(step.value, plain_models[step.model]);
    }
    if (encoder.byte_count != plain.byte_count ||
        encoder.bits_to_go != plain.bits_to_go ||
        encoder.bits_to_follow != plain.bits_to_follow ||
        encoder.low != plain.low || encoder.high != plain.high) {
      ADD_FAILURE() << c.name << ": encoders part at step " << i << ", byte "
                    << encoder.byte_count << " / " << plain.byte_count;
      return "";
    }
  }
  encoder.close();
  plain.Close();
  EXPECT_EQ(encoder.byte_count, plain.byte_count) << c.name;
  std::string header = "o";
  if (c.counted) {
    const unsigned n = static_cast<unsigned>(steps.size());
    header =
        std::string{'S', static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                    static_cast<char>(n >> 8), static_cast<char>(n)};
  }
  const std::string coded = As_String(sink.take());
  EXPECT_EQ(coded, header + plain.bytes) << c.name;
  return coded;
}

// Decodes `coded` (perhaps cut short) with both decoders, the fast one
// against the plain one after every step, until the steps run out or the
// plain decoder reads a 15th byte past the end, where the fast one must
// fail.
void Decode_Both(const Stream_Case& c, const std::vector<Step>& steps,
                 const std::string& coded, const std::string& what) {
  Adaptive_Model models[3];
  std::vector<Plain_Model> plain_models(3, Plain_Model(c.symbols));
  for (Adaptive_Model& model : models) model.set_symbols(c.symbols);
  pyra::Memory_Source source(reinterpret_cast<const uint8_t*>(coded.data()),
                             coded.size());
  Decoder decoder;
  decoder.open(source);
  Plain_Decoder plain(coded);
  for (size_t i = 0; i < steps.size() && !plain.failed; ++i) {
    ASSERT_EQ(decoder.byte_count, plain.byte_count) << what << " step " << i;
    ASSERT_EQ(decoder.bits_to_go, plain.bits_to_go) << what << " step " << i;
    ASSERT_EQ(decoder.garbage_bytes, plain.garbage_bytes)
        << what << " step " << i;
    ASSERT_EQ(decoder.value, plain.value) << what << " step " << i;
    const Step& step = steps[i];
    int fast = 0, slow = 0;
    const pyra_test::Caught_Failure failure = pyra_test::Catch_Failure([&] {
      if (step.model < 0) {
        // One bit goes the way the coders' single bits go.
        fast = step.count == 1 ? decoder.decode_bit()
                               : decoder.decode_bits(step.count);
        slow = plain.Decode_Bits(step.count);
      } else {
        fast = decoder.decode_symbol(models[step.model]);
        slow = plain.Decode_Symbol(plain_models[step.model]);
      }
    });
    if (!failure.message.empty()) {
      ASSERT_EQ(failure.message, "< Decoder > end of file reached") << what;
      if (step.model < 0)
        plain.Decode_Bits(step.count);
      else
        plain.Decode_Symbol(plain_models[step.model]);
      ASSERT_TRUE(plain.failed) << what << " fails early at step " << i;
      EXPECT_EQ(decoder.garbage_bytes, 15) << what;
      EXPECT_EQ(decoder.byte_count, plain.byte_count - 1) << what;
      return;
    }
    ASSERT_EQ(fast, slow) << what << " step " << i;
  }
  ASSERT_FALSE(plain.failed) << what << " should have failed";
  EXPECT_EQ(decoder.byte_count, plain.byte_count) << what;
  EXPECT_EQ(decoder.garbage_bytes, plain.garbage_bytes) << what;
}

class ReferenceTest : public ::testing::TestWithParam<Stream_Case> {};

TEST_P(ReferenceTest, FastFormsMatchThePlainOnesAfterEveryStep) {
  const Stream_Case& c = GetParam();
  const std::vector<Step> steps = Random_Steps(c, 1000 + c.symbols);
  const std::string coded = Encode_Both(c, steps);
  ASSERT_FALSE(coded.empty());
  Decode_Both(c, steps, coded, std::string(c.name) + " whole");
  // Cut short: the decoders read past the end, up to the fatal 15th byte.
  std::mt19937 random(c.symbols);
  for (int cut = 0; cut < 4; ++cut) {
    const size_t keep = (c.counted ? 5 : 1) + random() % (coded.size() / 2);
    Decode_Both(c, steps, coded.substr(0, keep),
                std::string(c.name) + " cut at " + std::to_string(keep));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, ReferenceTest,
    ::testing::Values(Stream_Case{"TwoSymbols", 2, false, 10, 2000000},
                      Stream_Case{"ThreeSymbolsCounted", 3, true, 0, 500000},
                      Stream_Case{"SixteenSymbols", 16, false, 30, 1000000},
                      Stream_Case{"ThirtyThreeSymbols", 33, true, 20, 500000},
                      Stream_Case{"SixHundredSymbols", 600, false, 5, 300000},
                      Stream_Case{"FullAlphabet", 1024, true, 50, 300000},
                      Stream_Case{"BitsOnly", 2, false, 100, 1000000}),
    [](const ::testing::TestParamInfo<Stream_Case>& info) {
      return std::string(info.param.name);
    });

// Follows longer than a word: the encoder writes them in pieces. The same
// bits forced on both encoders at any bit position of a byte give the same
// bytes and counts.
TEST(ReferenceFormsTest, LongFollowsGiveTheBytesOfOneBitAtATime) {
  std::mt19937 random(5);
  pyra::Memory_Sink sink;
  Encoder encoder;
  Plain_Encoder plain;
  encoder.open(sink);
  for (int i = 0; i < 20000; ++i) {
    const int count = 1 + random() % 14, value = random();
    encoder.code_bits(count, value);
    plain.Code_Bits(count, value);
    if (i % 7 == 0) {
      const int extra = random() % 70;
      encoder.bits_to_follow += extra;
      plain.bits_to_follow += extra;
    }
    ASSERT_EQ(encoder.byte_count, plain.byte_count) << "step " << i;
    ASSERT_EQ(encoder.bits_to_go, plain.bits_to_go) << "step " << i;
  }
  encoder.close();
  plain.Close();
  EXPECT_EQ(As_String(sink.take()), "o" + plain.bytes);
  EXPECT_EQ(encoder.byte_count, plain.byte_count);
}

// The decoder divides by a model's total through a table of reciprocals:
// exact for every total, at the multiples of it where a quotient steps up
// (at the bottom and at the top of the dividends that occur, below 2^30),
// and at random dividends.
TEST(ReferenceFormsTest, DivisionByATotalIsExactForEveryTotal) {
  std::mt19937 random(11);
  const int top = (1 << 30) - 1;
  for (int total = 2; total <= 16383; ++total) {
    const int last = top / total;
    for (int q : {0, 1, 2, last - 1, last}) {
      for (int x : {q * total - 1, q * total, q * total + total - 1}) {
        if (x < 0 || x > top) continue;
        ASSERT_EQ(Divide_By_Total(x, total), x / total) << x << " / " << total;
      }
    }
    for (int i = 0; i < 64; ++i) {
      const int x = random() & top;
      ASSERT_EQ(Divide_By_Total(x, total), x / total) << x << " / " << total;
    }
  }
}

}  // namespace
