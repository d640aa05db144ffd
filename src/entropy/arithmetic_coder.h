// Adaptive arithmetic coding with 16-bit registers: frequency models that
// keep their symbols ordered by count, an encoder that writes a coded stream
// to a sink (directly, or held in memory until a step count can go in front)
// and the matching decoder over a source. The per-step work is inline: it runs
// once for every decision of an image.
#ifndef PYRA_ENTROPY_ARITHMETIC_CODER_H
#define PYRA_ENTROPY_ARITHMETIC_CODER_H

#include <climits>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "base/byte_stream.h"

namespace pyra::arith {

// Division by a model's total d (2 to 16383) as a multiplication and a
// shift: it shortens the chain of dependent work from one symbol to the
// next, in both directions (the encoder's two divisions a symbol went from
// about 1.00 to 0.97 s of a 4096^2 lossless encode, with its walk's
// prefetching in place).
// With 2^(l-1) < d <= 2^l and k = 30 + l, multiplier[d] holds
// m = ceil(2^k / d) = (2^k + e) / d, 0 <= e < d, which is at most 2^31. The
// dividends are range * count < 2^16 * 2^14 = 2^30, so x * m < 2^61 fits,
// and x * m / 2^k = x / d + x * e / (d * 2^k) exceeds x / d by less than
// 2^30 / 2^k = 2^-l <= 1 / d. The fraction of x / d is at most (d - 1) / d,
// so the sum stays below the next integer: the quotient is exact.
struct Total_Reciprocals {
  uint32_t multiplier[16384];
  unsigned char shift[16384];
  constexpr Total_Reciprocals() : multiplier(), shift() {
    for (uint32_t d = 2; d < 16384; ++d) {
      uint32_t l = 1;
      while ((1u << l) < d) ++l;
      const uint64_t k = 30 + l;
      multiplier[d] = static_cast<uint32_t>(((uint64_t{1} << k) + d - 1) / d);
      shift[d] = static_cast<unsigned char>(k);
    }
  }
};
inline constexpr Total_Reciprocals TOTAL_RECIPROCALS;

// x / total for 0 <= x < 2^30 and 2 <= total <= 16383.
inline int Divide_By_Total(int x, int total) {
  return static_cast<int>(static_cast<uint64_t>(x) *
                              TOTAL_RECIPROCALS.multiplier[total] >>
                          TOTAL_RECIPROCALS.shift[total]);
}

// What a symbol narrows the interval by: the cumulative counts of its
// model above and below it, and the model's total (2 to 16383).
struct Symbol_Counts {
  int above;
  int below;
  int total;
};

// Narrows [low, high] to a symbol's part; the new high is computed with the
// old low.
inline void Narrow_By_Counts(const Symbol_Counts& counts, int* low, int* high) {
  const int range = *high - *low + 1;
  *high = *low - 1 + Divide_By_Total(range * counts.above, counts.total);
  *low = *low + Divide_By_Total(range * counts.below, counts.total);
}

// Adaptive frequency model of 2 to 1024 symbols. Symbols sit at indices
// 1..n ordered by decreasing count; index 0 is a sentinel of count 0.
class Adaptive_Model {
 public:
  int max_frequency;
  int number_of_symbols;
  int* cum_freq;
  int* freq;
  int* index_to_symbol;
  int* symbol_to_index;

  Adaptive_Model()
      : max_frequency(0),
        number_of_symbols(0),
        cum_freq(nullptr),
        freq(nullptr),
        index_to_symbol(nullptr),
        symbol_to_index(nullptr) {}
  ~Adaptive_Model();
  // The model owns its tables: copies would free them twice.
  Adaptive_Model(const Adaptive_Model&) = delete;
  Adaptive_Model& operator=(const Adaptive_Model&) = delete;

  void set_symbols(int n);
  void reset();
  void new_interval(int symbol, int* low, int* high);
  // The counts new_interval narrows by, the symbol counted as it counts it:
  // for a coder that narrows elsewhere (see piped_encoding.h).
  Symbol_Counts count_symbol(int symbol);
  int select_symbol(long value, int* low, int* high);
  void update(int index);

 private:
  void halve_counts();
  Symbol_Counts counts_at(int index) const {
    return {cum_freq[index - 1], cum_freq[index], cum_freq[0]};
  }
};

// Arithmetic encoder. open(sink) writes an "o" stream: the byte "o", then
// the code bits. open_counted(sink) writes an "S" stream: the byte "S" and
// the number of coding steps (32 bits, most significant byte first) in front
// of the same code bits; the bits wait in memory until close() knows the
// count.
//
// The code bits gather in a 64-bit reservoir and go to the sink four bytes
// at a time; byte_count and bits_to_go after every step are those of
// writing one bit at a time.
class Encoder {
 public:
  pyra::Byte_Sink* sink;
  int bits_to_go;  // free bit positions of the byte being filled, 8 to 1
  int closed;
  int temporary;  // "S" stream: the code bits go to `body` first
  int byte_count;
  // Wraps harmlessly on very long "o" streams; an "S" header holds 32 bits.
  unsigned step_count;
  int low;
  int high;
  int bits_to_follow;

  Encoder()
      : sink(nullptr),
        bits_to_go(8),
        closed(1),
        temporary(0),
        byte_count(0),
        step_count(0),
        low(0),
        high(65535),
        bits_to_follow(0) {}
  ~Encoder();
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  // The sink must outlive the coding, up to close().
  void open(pyra::Byte_Sink& out);
  void open_counted(pyra::Byte_Sink& out);
  // Writes the last bits (and an "S" stream's header and body) and flushes
  // the sink.
  void close();

  void code_symbol(int symbol, Adaptive_Model& model);
  // A symbol whose model was counted elsewhere (count_symbol).
  void code_counts(const Symbol_Counts& counts);
  // The low `count` bits of value, 1 <= count <= 14: the interval's 16-bit
  // range times 2^count parts must stay within int.
  void code_bits(int count, int value);
  void stop();
  void update_interval();
  void bit_plus_follow(int bit);

 private:
  pyra::Byte_Sink* target = nullptr;  // where an "S" stream goes at close
  std::unique_ptr<pyra::Memory_Sink> body;
  // Bits not yet in the sink, the first of them the most significant of the
  // low reservoir_bits: whole bytes, then the byte being filled.
  uint64_t reservoir = 0;
  int reservoir_bits = 0;

  void start(pyra::Byte_Sink& out);
  void put_counted(pyra::Byte_Sink& out);
  void output_bit(int bit);
  void output_bits(uint32_t bits, int count);
  void put_whole_bytes();
  // The settled bits after a follow of more than 32 bits.
  void output_after_long_follow(uint32_t first, int settled);
};

// Arithmetic decoder of "o" and "S" streams. An "S" stream closes itself
// after the step count of its header; an "o" stream has no step limit.
//
// The stream's bits are read ahead into a reservoir, but a byte is counted
// (byte_count, and garbage_bytes past the end) only once a bit of it is
// needed, so the counts after every step are those of reading one bit at a
// time.
class Decoder {
 public:
  pyra::Byte_Source* source;
  int buffer;      // the byte input_byte() counted last, -1 past the end
  int bits_to_go;  // bits of the last counted byte not yet used, 0 to 8
  int garbage_bytes;
  int closed;
  int low;
  int high;
  int value;
  // 64 bits, so that no "o" stream is long enough to reach its limit.
  long long step_count;
  int byte_count;
  long long step_limit;

  Decoder()
      : source(nullptr),
        buffer(0),
        bits_to_go(0),
        garbage_bytes(0),
        closed(1),
        low(0),
        high(65535),
        value(0),
        step_count(0),
        byte_count(0),
        step_limit(0) {}
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Reads the stream's kind and starts decoding; the source must outlive
  // the decoding.
  void open(pyra::Byte_Source& in);
  int decode_symbol(Adaptive_Model& model);
  int decode_bits(int count);
  // decode_bits(1), without its division.
  int decode_bit();
  // Ends the decoding (an "S" stream ends itself after its last step);
  // ending it again is a stream fault, since it is what a step past an "S"
  // stream's count does.
  void close_file();
  // Leaves the rest of the byte in hand unused and counts the next one.
  void input_byte();
  void update_interval();

 private:
  // The next bits of the stream from the most significant place on: the
  // bits_to_go left of the last counted byte, then whole uncounted bytes.
  uint64_t reservoir = 0;
  int reservoir_bits = 0;
  // byte_count of the stream's last byte once the reservoir has met its end.
  int last_byte = INT_MAX;

  int input_bits(int count);
  void fill_reservoir();
  int byte_past_end();
  void count_bytes(int count);
  void count_past_end();
};

// Limit an "o" stream never reaches.
constexpr long long NO_STEP_LIMIT = LLONG_MAX;

// Narrows [low, high] to the part of value v among 2^count equal parts; the
// new high is computed with the old low. Shared by both directions.
inline void Narrow_To_Bits(int count, int v, int* low, int* high) {
  int range = *high - *low + 1;
  *high = *low - 1 + (((v + 1) * range) >> count);
  *low = *low + ((v * range) >> count);
}

// ---- Adaptive_Model, per-symbol part ----

inline void Adaptive_Model::update(int index) {
  if (cum_freq[0] == max_frequency) halve_counts();
  // Lowest index of the same count: moving the symbol there keeps the
  // counts ordered after the increment.
  int j = index;
  while (freq[j - 1] == freq[j]) --j;
  if (j < index) {
    int moved_up = index_to_symbol[index];
    int moved_down = index_to_symbol[j];
    index_to_symbol[j] = moved_up;
    index_to_symbol[index] = moved_down;
    symbol_to_index[moved_up] = j;
    symbol_to_index[moved_down] = index;
  }
  ++freq[j];
  for (int k = j - 1; k >= 0; --k) ++cum_freq[k];
}

inline void Adaptive_Model::new_interval(int symbol, int* low, int* high) {
  const int index = symbol_to_index[symbol];
  Narrow_By_Counts(counts_at(index), low, high);
  update(index);
}

inline Symbol_Counts Adaptive_Model::count_symbol(int symbol) {
  const int index = symbol_to_index[symbol];
  const Symbol_Counts counts = counts_at(index);
  update(index);
  return counts;
}

// The search for the symbol also counts it: every cumulative count it
// passes (those above the symbol's index) goes up by one, and the few that
// belong below the index the symbol moves up to go down again. It passes
// the counts c above target = (scaled - 1) / range, that is those with
// c * range >= scaled (both products below 2^30): a multiplication for each
// count passed instead of a division.
inline int Adaptive_Model::select_symbol(long value, int* low, int* high) {
  const int range = *high - *low + 1;
  const int total = cum_freq[0];
  const int scaled = (static_cast<int>(value) - *low + 1) * total;
  if (total == max_frequency) {  // the counts are halved before counting
    const int target = (scaled - 1) / range;
    int index = 1;
    while (cum_freq[index] > target) ++index;
    Narrow_By_Counts(counts_at(index), low, high);
    const int symbol = index_to_symbol[index];
    update(index);
    return symbol;
  }
  ++cum_freq[0];
  int index = 1;
  while (cum_freq[index] * range >= scaled) ++cum_freq[index++];
  const int above = cum_freq[index - 1] - 1, below = cum_freq[index];
  *high = *low - 1 + Divide_By_Total(range * above, total);
  *low = *low + Divide_By_Total(range * below, total);
  const int symbol = index_to_symbol[index];
  int j = index;
  while (freq[j - 1] == freq[j]) --j;
  if (j < index) {
    const int moved_down = index_to_symbol[j];
    index_to_symbol[j] = symbol;
    index_to_symbol[index] = moved_down;
    symbol_to_index[symbol] = j;
    symbol_to_index[moved_down] = index;
    for (int k = j; k < index; ++k) --cum_freq[k];
  }
  ++freq[j];
  return symbol;
}

// ---- Renormalisation, shared by both directions ----
//
// After a step the interval [low, high] of 16-bit values is widened again
// one bit at a time, in two runs that low and high alone decide: first the
// leading bits they share are settled (shifted out, into the stream), then,
// while the interval straddles the middle within its middle half, its second
// bit is taken out (the encoder owes the stream a bit of the opposite value of
// the next settled one for each). Each run is done in one go.

// Leading bits low and high share: 16 when they are equal.
inline int Shared_Leading_Bits(int low, int high) {
  return __builtin_clz(((low ^ high) << 16) | 0x8000);
}

inline void Shift_Out_Settled(int settled, int* low, int* high) {
  *low = (*low << settled) & 0xFFFF;
  *high = ((*high << settled) | ((1 << settled) - 1)) & 0xFFFF;
}

// Steps of a settled interval (low below the middle, high above it) during
// which low keeps its second bit 1 and high its second bit 0.
inline int Straddling_Steps(int low, int high) {
  return __builtin_clz((((~low | high) & 0x7FFF) << 17) | 0x10000);
}

inline void Shift_Out_Straddling(int steps, int* low, int* high) {
  *low = (*low << steps) & 0x7FFF;
  *high = 0x8000 | ((*high << steps) & 0x7FFF) | ((1 << steps) - 1);
}

// Bytes with their bit order reversed: the stream's bits come first in the
// least significant place, a value's first bit goes to the most significant.
struct Reversed_Bytes {
  unsigned char of[256];
  constexpr Reversed_Bytes() : of() {
    for (int b = 0; b < 256; ++b)
      for (int k = 0; k < 8; ++k) of[b] |= (b >> k & 1) << (7 - k);
  }
};
inline constexpr Reversed_Bytes REVERSED_BYTES;

// ---- Encoder, per-step part ----

// Writes the low `count` bits (0 to 32) of bits, the most significant
// first; the bytes they complete are counted at once.
inline void Encoder::output_bits(uint32_t bits, int count) {
  reservoir = reservoir << count | bits;
  reservoir_bits += count;
  const int held = 8 - bits_to_go + count;
  byte_count += held >> 3;
  bits_to_go = 8 - (held & 7);
  if (reservoir_bits >= 32) put_whole_bytes();
}

inline void Encoder::output_bit(int bit) { output_bits(bit, 1); }

inline void Encoder::bit_plus_follow(int bit) {
  output_bit(bit);
  while (bits_to_follow > 0) {
    const int count = bits_to_follow < 32 ? bits_to_follow : 32;
    output_bits(bit ? 0 : 0xFFFFFFFFu >> (32 - count), count);
    bits_to_follow -= count;
  }
}

// Rare: kept out of the step's path, which every call site inlines.
__attribute__((noinline)) inline void Encoder::output_after_long_follow(
    uint32_t first, int settled) {
  bit_plus_follow(first);
  output_bits((low & 0x7FFF) >> (16 - settled), settled - 1);
}

// Inlined at every step's call site: as a call, its state went through
// memory at every step (6-7 % of a lossless encode's instructions).
__attribute__((always_inline)) inline void Encoder::update_interval() {
  ++step_count;
  const int settled = Shared_Leading_Bits(low, high);
  if (settled > 0) {
    // The first settled bit, the bits that follow it (its opposite), and
    // the other settled bits; in pieces after a very long follow.
    const uint32_t first = low >> 15;
    const int count = bits_to_follow + settled;
    if (count <= 32) {
      const uint32_t head =
          first ? 1u << bits_to_follow : (1u << bits_to_follow) - 1;
      const uint32_t rest =
          (low >> (16 - settled)) & ((1u << (settled - 1)) - 1);
      output_bits(head << (settled - 1) | rest, count);
      bits_to_follow = 0;
    } else {
      output_after_long_follow(first, settled);
    }
    Shift_Out_Settled(settled, &low, &high);
  }
  const int straddling = Straddling_Steps(low, high);
  bits_to_follow += straddling;
  Shift_Out_Straddling(straddling, &low, &high);
}

inline void Encoder::code_symbol(int symbol, Adaptive_Model& model) {
  model.new_interval(symbol, &low, &high);
  update_interval();
}

inline void Encoder::code_counts(const Symbol_Counts& counts) {
  Narrow_By_Counts(counts, &low, &high);
  update_interval();
}

inline void Encoder::code_bits(int count, int value) {
  Narrow_To_Bits(count, value & ((1 << count) - 1), &low, &high);
  update_interval();
}

// ---- Decoder, per-step part ----

// Tops the reservoir up to more than 56 bits: any step's bits are then in
// hand, as a step takes at most 31.
inline void Decoder::fill_reservoir() {
  while (reservoir_bits <= 56) {
    int byte = source->get();
    if (byte == EOF) byte = byte_past_end();
    reservoir |= static_cast<uint64_t>(REVERSED_BYTES.of[byte])
                 << (56 - reservoir_bits);
    reservoir_bits += 8;
  }
}

// Counts the bytes that `count` bits taken from the reservoir reach into: a
// byte once its first bit is taken.
inline void Decoder::count_bytes(int count) {
  const int beyond = count - bits_to_go;  // bits of uncounted bytes
  const int new_bytes = beyond > 0 ? (beyond + 7) >> 3 : 0;
  byte_count += new_bytes;
  bits_to_go += 8 * new_bytes - count;
  if (byte_count > last_byte) count_past_end();
}

// The next `count` bits (0 to 31), the first read the most significant.
inline int Decoder::input_bits(int count) {
  if (reservoir_bits < 32) fill_reservoir();
  const int bits = static_cast<int>(reservoir >> 32 >> (32 - count));
  reservoir <<= count;
  reservoir_bits -= count;
  count_bytes(count);
  return bits;
}

inline void Decoder::update_interval() {
  if (++step_count >= step_limit) {
    close_file();
    return;
  }
  // The steps that widen [low, high] double value's distance from low and
  // bring in the next bit of the stream.
  const int offset = value - low;
  const int settled = Shared_Leading_Bits(low, high);
  Shift_Out_Settled(settled, &low, &high);
  const int straddling = Straddling_Steps(low, high);
  Shift_Out_Straddling(straddling, &low, &high);
  const int steps = settled + straddling;
  value = low + (offset << steps | input_bits(steps));
}

inline int Decoder::decode_symbol(Adaptive_Model& model) {
  int symbol = model.select_symbol(value, &low, &high);
  update_interval();
  return symbol;
}

// The value's place among the range's two halves: the quotient
// (2 (value - low + 1) - 1) / range of decode_bits is 0 or 1, as value - low
// + 1 lies in 1..range.
inline int Decoder::decode_bit() {
  const int range = high - low + 1;
  const int v = 2 * (value - low) + 1 >= range ? 1 : 0;
  Narrow_To_Bits(1, v, &low, &high);
  update_interval();
  return v;
}

inline int Decoder::decode_bits(int count) {
  int range = high - low + 1;
  int v = (((value - low + 1) << count) - 1) / range;
  Narrow_To_Bits(count, v, &low, &high);
  update_interval();
  return v;
}

}  // namespace pyra::arith

#endif
