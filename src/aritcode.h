// Adaptive arithmetic coding with 16-bit registers: frequency models that
// keep their symbols ordered by count, an encoder that writes a coded file
// (directly, or through a temporary file with a step count in front) and the
// matching decoder. The per-step work is inline: it runs once for every
// decision of an image.
#ifndef PYRA_ARITCODE_H
#define PYRA_ARITCODE_H

#include <climits>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "byte_stream.h"

namespace pyra::arith {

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
  int select_symbol(long value, int* low, int* high);
  void update(int index);

 private:
  void halve_counts();
  void narrow(int index, int* low, int* high) const;
};

// Arithmetic encoder. open(sink) writes an "o" stream: the byte "o", then
// the code bits. open_counted(sink) writes an "S" stream: the byte "S" and
// the number of coding steps (32 bits, most significant byte first) in front
// of the same code bits; the bits wait in memory until close() knows the
// count. open_file(name) and close_file(name) are the same over named files.
class Encoder {
 public:
  pyra::Byte_Sink* sink;
  int buffer;
  int bits_to_go;
  int closed;
  int temporary;  // "S" stream: the code bits go to `body` first
  int byte_count;
  // Wraps harmlessly on very long "o" files; an "S" header holds 32 bits.
  unsigned step_count;
  int low;
  int high;
  int bits_to_follow;

  Encoder()
      : sink(nullptr),
        buffer(0),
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

  void open(pyra::Byte_Sink& out);
  void open_counted(pyra::Byte_Sink& out);
  // Writes the last bits (and an "S" stream's header and body) and flushes
  // the sink.
  void close();

  void open_file(const char* name);
  void open_file();
  void code_symbol(int symbol, Adaptive_Model& model);
  void code_bits(int count, int value);
  void close_file();
  void close_file(const char* name);
  void stop();
  void update_interval();
  void bit_plus_follow(int bit);

 private:
  pyra::Byte_Sink* target = nullptr;  // where an "S" stream goes at close
  std::unique_ptr<pyra::Memory_Sink> body;
  FILE* file = nullptr;  // open_file's stream
  std::unique_ptr<pyra::File_Sink> file_sink;

  void start(pyra::Byte_Sink& out);
  void begin_counted();
  void put_counted(pyra::Byte_Sink& out);
  void open_named(const char* name);
  void close_named();
  void output_bit(int bit);
  void output_bits(uint32_t bits, int count);
};

// Arithmetic decoder of "o" and "S" streams. An "S" stream closes itself
// after the step count of its header; an "o" stream has no step limit.
class Decoder {
 public:
  pyra::Byte_Source* source;
  int buffer;
  int bits_to_go;
  int garbage_bytes;
  int closed;
  int low;
  int high;
  int value;
  // 64 bits, so that no "o" file is long enough to reach its limit.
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
  void open_file(const char* name);
  int decode_symbol(Adaptive_Model& model);
  int decode_bits(int count);
  void close_file();
  void input_byte();
  void update_interval();

 private:
  FILE* file = nullptr;  // open_file's stream
  std::unique_ptr<pyra::File_Source> file_source;

  int input_bit();
  int input_bits(int count);
  void read_past_end();
};

// Limit an "o" file never reaches.
constexpr long long NO_STEP_LIMIT = LLONG_MAX;

// Narrows [low, high] to the part of value v among 2^count equal parts; the
// new high is computed with the old low. Shared by both directions.
inline void Narrow_To_Bits(int count, int v, int* low, int* high) {
  int range = *high - *low + 1;
  *high = *low - 1 + (((v + 1) * range) >> count);
  *low = *low + ((v * range) >> count);
}

// ---- Adaptive_Model, per-symbol part ----

inline void Adaptive_Model::narrow(int index, int* low, int* high) const {
  int range = *high - *low + 1;
  int total = cum_freq[0];
  *high = *low - 1 + (range * cum_freq[index - 1]) / total;
  *low = *low + (range * cum_freq[index]) / total;
}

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
  int index = symbol_to_index[symbol];
  narrow(index, low, high);
  update(index);
}

inline int Adaptive_Model::select_symbol(long value, int* low, int* high) {
  int range = *high - *low + 1;
  int target = ((static_cast<int>(value) - *low + 1) * cum_freq[0] - 1) / range;
  int index = 1;
  while (cum_freq[index] > target) ++index;
  narrow(index, low, high);
  int symbol = index_to_symbol[index];
  update(index);
  return symbol;
}

// ---- Renormalisation, shared by both directions ----
//
// After a step the interval [low, high] of 16-bit values is widened again
// one bit at a time, in two runs that low and high alone decide: first the
// leading bits they share are settled (shifted out, into the file), then,
// while the interval straddles the middle within its middle half, its second
// bit is taken out (the encoder owes the file a bit of the opposite value of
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

// Bytes with their bit order reversed: the file's bits come first in the
// least significant place, a value's first bit goes to the most significant.
struct Reversed_Bytes {
  unsigned char of[256];
  constexpr Reversed_Bytes() : of() {
    for (int b = 0; b < 256; ++b)
      for (int k = 0; k < 8; ++k) of[b] |= (b >> k & 1) << (7 - k);
  }
};
inline constexpr Reversed_Bytes REVERSED_BYTES;

// The low `count` bits (1 to 32) of bits in reversed order.
inline uint32_t Reversed_Bits(uint32_t bits, int count) {
  const uint32_t reversed =
      static_cast<uint32_t>(REVERSED_BYTES.of[bits & 255]) << 24 |
      REVERSED_BYTES.of[bits >> 8 & 255] << 16 |
      REVERSED_BYTES.of[bits >> 16 & 255] << 8 | REVERSED_BYTES.of[bits >> 24];
  return reversed >> (32 - count);
}

// ---- Encoder, per-step part ----

inline void Encoder::output_bit(int bit) {
  buffer = (buffer >> 1) | (bit << 7);
  if (--bits_to_go == 0) {
    ++byte_count;
    bits_to_go = 8;
    sink->put(static_cast<uint8_t>(buffer));
  }
}

inline void Encoder::bit_plus_follow(int bit) {
  output_bit(bit);
  for (; bits_to_follow > 0; --bits_to_follow) output_bit(!bit);
}

// Writes `count` bits (1 to 32) at once, the most significant first: the
// bytes they complete go to the file as output_bit would write them.
inline void Encoder::output_bits(uint32_t bits, int count) {
  const int pending = 8 - bits_to_go;  // held in buffer from bit bits_to_go
  uint64_t queue = static_cast<uint64_t>(buffer >> bits_to_go) |
                   static_cast<uint64_t>(Reversed_Bits(bits, count)) << pending;
  int queued = pending + count;
  for (; queued >= 8; queued -= 8, queue >>= 8) {
    ++byte_count;
    sink->put(static_cast<uint8_t>(queue));
  }
  bits_to_go = 8 - queued;
  buffer = static_cast<int>(queue << bits_to_go) & 0xFF;
}

inline void Encoder::update_interval() {
  ++step_count;
  const int settled = Shared_Leading_Bits(low, high);
  if (settled > 0) {
    // The first settled bit, the bits that follow it (its opposite), and
    // the other settled bits; one bit at a time after a very long follow.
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
      bit_plus_follow(first);
      for (int i = 1; i < settled; ++i) output_bit(low >> (15 - i) & 1);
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

inline void Encoder::code_bits(int count, int value) {
  Narrow_To_Bits(count, value & ((1 << count) - 1), &low, &high);
  update_interval();
}

// ---- Decoder, per-step part ----

inline void Decoder::input_byte() {
  buffer = source->get();
  if (buffer == EOF) read_past_end();
  bits_to_go = 8;
  ++byte_count;
}

// The next `count` bits, the first read the most significant: taken from
// the byte in hand as far as it goes, a byte being read only once a bit of
// it is needed, as input_bit does.
inline int Decoder::input_bits(int count) {
  int bits = 0;
  while (count > 0) {
    if (bits_to_go == 0) input_byte();
    const int take = count < bits_to_go ? count : bits_to_go;
    const int first =
        REVERSED_BYTES.of[buffer & ((1 << take) - 1)] >> (8 - take);
    bits = bits << take | first;
    buffer >>= take;  // arithmetic: -1 past the end keeps giving ones
    bits_to_go -= take;
    count -= take;
  }
  return bits;
}

inline int Decoder::input_bit() {
  if (bits_to_go == 0) input_byte();
  int bit = buffer & 1;
  buffer >>= 1;  // arithmetic: -1 past the end keeps giving ones
  --bits_to_go;
  return bit;
}

inline void Decoder::update_interval() {
  if (++step_count >= step_limit) {
    close_file();
    return;
  }
  // value takes the steps of low, all at once in 64 bits: each step takes
  // 32768 off for a settled 1 (16384 for a straddling step), doubles it and
  // adds the next bit of the file.
  const int settled = Shared_Leading_Bits(low, high);
  const long long settled_ones = low >> (16 - settled);
  Shift_Out_Settled(settled, &low, &high);
  const int straddling = Straddling_Steps(low, high);
  Shift_Out_Straddling(straddling, &low, &high);
  const int steps = settled + straddling;
  long long next = static_cast<long long>(value) << steps;
  next -= settled_ones << (16 + straddling);
  next -= 32768LL * ((1 << straddling) - 1);
  value = static_cast<int>(next + input_bits(steps));
}

inline int Decoder::decode_symbol(Adaptive_Model& model) {
  int symbol = model.select_symbol(value, &low, &high);
  update_interval();
  return symbol;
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
