#include "entropy/arithmetic_coder.h"

#include <new>

#include "base/failure.h"

namespace pyra::arith {

static const char* const R_MSG = "< Decoder > cannot read from file";

// ---- Adaptive_Model ----

Adaptive_Model::~Adaptive_Model() {
  number_of_symbols = 0;
  delete[] cum_freq;
}

void Adaptive_Model::set_symbols(int n) {
  if (n < 2 || n > 1024)
    Error(Fault::argument, "invalid number of < Adaptive_Model > symbols");
  if (n != number_of_symbols) {
    number_of_symbols = n;
    max_frequency = 32 * n <= 16383 ? 32 * n : 16383;
    delete[] cum_freq;
    cum_freq = new (std::nothrow) int[4 * (n + 1)];
    Test_Pointer(cum_freq, "< Adaptive_Model >");
    freq = cum_freq + (n + 1);
    index_to_symbol = freq + (n + 1);
    symbol_to_index = index_to_symbol + (n + 1);
  }
  reset();
}

void Adaptive_Model::reset() {
  int n = number_of_symbols;
  if (n == 0) return;
  for (int i = 0; i <= n; ++i) {
    freq[i] = 1;
    cum_freq[i] = n - i;
  }
  freq[0] = 0;
  for (int s = 0; s < n; ++s) {
    symbol_to_index[s] = s + 1;
    index_to_symbol[s + 1] = s;
  }
}

// Halves every count, rounding up so that no symbol drops to zero; the
// order of the counts is kept.
void Adaptive_Model::halve_counts() {
  int sum = 0;
  for (int k = number_of_symbols; k >= 0; --k) {
    cum_freq[k] = sum;
    freq[k] = (freq[k] + 1) / 2;
    sum += freq[k];
  }
}

// ---- Encoder ----

// Out of line: it runs once for about ten steps.
void Encoder::put_whole_bytes() {
  for (; reservoir_bits >= 8; reservoir_bits -= 8)
    sink->put(REVERSED_BYTES.of[reservoir >> (reservoir_bits - 8) & 255]);
}

Encoder::~Encoder() = default;

void Encoder::start(pyra::Byte_Sink& out) {
  if (!closed) Error(Fault::argument, "< Encoder > file already open");
  sink = &out;
  closed = 0;
  reservoir = 0;
  reservoir_bits = 0;
  bits_to_follow = 0;
  low = 0;
  step_count = 0;
  bits_to_go = 8;
  high = 65535;
}

void Encoder::open(pyra::Byte_Sink& out) {
  start(out);
  temporary = 0;
  byte_count = 1;
  sink->put('o');
}

void Encoder::open_counted(pyra::Byte_Sink& out) {
  // Checked before the body of an open stream is replaced.
  if (!closed) Error(Fault::argument, "< Encoder > file already open");
  body = std::make_unique<pyra::Memory_Sink>();
  start(*body);
  temporary = 1;
  byte_count = 5;  // the "S" header that close() puts in front
  target = &out;
}

void Encoder::stop() {
  if (closed) Error(Fault::argument, "< Encoder > file already closed");
  ++bits_to_follow;
  bit_plus_follow(low >= 16384 ? 1 : 0);
  put_whole_bytes();
  // The byte being filled, its free positions zero.
  sink->put(REVERSED_BYTES.of[reservoir << (8 - reservoir_bits) & 255]);
  ++byte_count;
  closed = 1;
}

void Encoder::put_counted(pyra::Byte_Sink& out) {
  const uint8_t header[5] = {'S', static_cast<uint8_t>(step_count >> 24),
                             static_cast<uint8_t>(step_count >> 16),
                             static_cast<uint8_t>(step_count >> 8),
                             static_cast<uint8_t>(step_count)};
  out.write(header, 5);
  out.write(body->data(), body->size());
  body.reset();
  out.flush();
}

void Encoder::close() {
  stop();
  if (temporary)
    put_counted(*target);
  else
    sink->flush();
}

// ---- Decoder ----

Decoder::~Decoder() = default;

// The byte that stands for each read past the end: all ones. The reservoir
// meets the end before the bytes are counted.
int Decoder::byte_past_end() {
  if (last_byte == INT_MAX)
    last_byte = byte_count + (reservoir_bits - bits_to_go) / 8;
  return 0xFF;
}

// Up to 14 reads past the end are served as bytes of ones, so that the last
// code bits can be resolved; the 15th means the reader lost its way.
void Decoder::count_past_end() {
  garbage_bytes = byte_count - last_byte;
  if (garbage_bytes > 14) {
    garbage_bytes = 15;
    byte_count = last_byte + 14;
    bits_to_go = 0;
    buffer = -1;
    Error(Fault::stream, "< Decoder > end of file reached");
  }
}

void Decoder::input_byte() {
  if (reservoir_bits < 32) fill_reservoir();
  if (byte_count >= last_byte) {
    buffer = -1;
    garbage_bytes = byte_count + 1 - last_byte;
    if (garbage_bytes > 14)
      Error(Fault::stream, "< Decoder > end of file reached");
  } else {
    buffer = REVERSED_BYTES.of[(reservoir << bits_to_go) >> 56];
  }
  reservoir <<= bits_to_go;
  reservoir_bits -= bits_to_go;
  bits_to_go = 8;
  ++byte_count;
}

void Decoder::open(pyra::Byte_Source& in) {
  if (!closed) Error(Fault::argument, "< Decoder > file already open");
  source = &in;
  byte_count = 1;
  step_count = 0;
  int kind = source->get();
  if (kind == 'o') {
    step_limit = NO_STEP_LIMIT;
  } else if (kind == 'S') {
    byte_count = 5;
    long long count = 0;
    for (int i = 0; i < 4; ++i) {
      const int byte = source->get();
      if (byte == EOF) Error(Fault::truncated, R_MSG);
      count = count << 8 | byte;
    }
    step_limit = count;
  } else {
    Error(Fault::stream, "invalid < Decoder > file");
  }
  low = 0;
  high = 65535;
  closed = 0;
  garbage_bytes = 0;
  bits_to_go = 0;
  reservoir = 0;
  reservoir_bits = 0;
  last_byte = INT_MAX;
  value = input_bits(16);
}

// Closed already: the caller, or an "S" stream whose count ended before the
// decoding did, which is a stream fault.
void Decoder::close_file() {
  if (closed) Error(Fault::stream, "< Decoder > file already closed");
  closed = 1;
  step_limit = 0;
}

}  // namespace pyra::arith
