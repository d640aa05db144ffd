/*
 * Keeps the symbol statistics and file handling of an arithmetic coder with 16-bit code values. An
 * encoder goes from open_file through its coding steps to the close_file that matches how it was
 * opened; both closings call stop to flush the last code bits. A file starts with 'o' for a plain
 * stream or 'S' and a four-byte step count, and the decoder takes its step limit from that first
 * byte. Models hold counts that an encoder and a decoder must change alike to stay in step.
 */
#include "aritcode.h"

#include <new>

#include "general.h"

static const char* const W_MSG = "< Encoder > cannot write to file";
static const char* const R_MSG = "< Decoder > cannot read from file";

// ---- Adaptive_Model ----

Adaptive_Model::~Adaptive_Model() {
  number_of_symbols = 0;
  delete[] cum_freq;
}

// One allocation holds four arrays of n + 1 ints, so cum_freq alone owns the memory and the other
// three point into it. An unchanged n keeps the arrays and only resets the counts.
void Adaptive_Model::set_symbols(int n) {
  if (n < 2 || n > 1024) Error("invalid number of < Adaptive_Model > symbols");
  if (n != number_of_symbols) {
    number_of_symbols = n;
    // 10 symbols give a limit of 320 and 511 give 16352; from 512 on the cap of 16383 holds.
    max_frequency = 32 * n <= 16383 ? 32 * n : 16383;
    delete[] cum_freq;
    cum_freq = new (std::nothrow) int[4 * (n + 1)];
    if (cum_freq == nullptr) Error("< Adaptive_Model > : insufficient memory");
    freq = cum_freq + (n + 1);
    index_to_symbol = freq + (n + 1);
    symbol_to_index = index_to_symbol + (n + 1);
  }
  reset();
}

// Symbol s starts at index s + 1 with count 1. cum_freq[i] sums the counts above index i, so it
// falls from n at index 0 to 0 at index n. Index 0 stands for no symbol, hence its count of 0.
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
  // Going down from the last index lets one pass rebuild the sums: each entry takes the total of
  // the halved counts above it. A count of 5 becomes 3, 1 stays 1, and the 0 at index 0 stays 0.
  for (int k = number_of_symbols; k >= 0; --k) {
    cum_freq[k] = sum;
    freq[k] = (freq[k] + 1) / 2;
    sum += freq[k];
  }
}

// ---- Encoder ----

void Encoder_Write_Failed() { Error(W_MSG); }

void Encoder::reset(const char* name) {
  if (!closed) Error("< Encoder > file already open");
  file = temporary ? tmpfile() : fopen(name, "wb");
  if (file == nullptr) Error(W_MSG);
  closed = 0;
  buffer = 0;
  bits_to_follow = 0;
  low = 0;
  step_count = 0;
  bits_to_go = 8;
  high = 65535;
}

void Encoder::open_file(const char* name) {
  temporary = 0;
  reset(name);
  byte_count = 1;
  if (putc('o', file) == EOF) Error(W_MSG);
}

// The step count is known only at the end, so the code goes to a temporary file first.
void Encoder::open_file() {
  temporary = 1;
  reset(nullptr);
  byte_count = 5;  // the "S" header that close_file(name) puts in front
}

void Encoder::stop() {
  if (closed) Error("< Encoder > file already closed");
  // One more pending bit, together with the bit chosen by low, settles which part of the final
  // interval the code lies in.
  ++bits_to_follow;
  bit_plus_follow(low >= 16384 ? 1 : 0);
  if (putc(buffer >> bits_to_go, file) == EOF) Error(W_MSG);
  ++byte_count;
  closed = 1;
}

void Encoder::close_file() {
  if (temporary) Error("< Encoder > invalid command to close file");
  stop();
  if (fclose(file) != 0) Error(W_MSG);
}

// Copies the temporary file behind the "S" header; a read error inside the
// temporary file counts as its end.
static void Copy_Temporary(FILE* from, FILE* to) {
  char piece[256];
  for (;;) {
    size_t read = fread(piece, 1, sizeof piece, from);
    if (read == 0) return;
    if (fwrite(piece, 1, read, to) != read) Error(W_MSG);
    if (read < sizeof piece) return;
  }
}

void Encoder::close_file(const char* name) {
  if (!temporary) Error("< Encoder > invalid close file function");
  stop();
  FILE* out = fopen(name, "wb");
  if (out == nullptr) Error(W_MSG);
  // High byte first, as the decoder reads it: 70000 steps are stored as 0, 1, 17, 112.
  const unsigned char header[5] = {'S',
                                   static_cast<unsigned char>(step_count >> 24),
                                   static_cast<unsigned char>(step_count >> 16),
                                   static_cast<unsigned char>(step_count >> 8),
                                   static_cast<unsigned char>(step_count)};
  if (fwrite(header, 1, 5, out) != 5 || fflush(out) != 0) Error(W_MSG);
  rewind(file);
  Copy_Temporary(file, out);
  // Both results are taken before either is tested, so a failed first close doesn't skip the
  // second.
  bool out_closed = fclose(out) == 0;
  bool temporary_closed = fclose(file) == 0;
  if (!out_closed || !temporary_closed) Error(W_MSG);
}

// ---- Decoder ----

// Up to 14 reads past the end are served as bytes of ones, so that the last
// code bits can be resolved; the 15th means the reader lost its way.
void Decoder::read_past_end() {
  buffer = -1;
  if (++garbage_bytes > 14) Error("< Decoder > end of file reached");
}

void Decoder::open_file(const char* name) {
  if (!closed) Error("< Decoder > file already open");
  file = fopen(name, "rb");
  if (file == nullptr) Error(R_MSG);
  byte_count = 1;
  step_count = 0;
  int kind = getc(file);
  if (kind == 'o') {
    step_limit = NO_STEP_LIMIT;
  } else if (kind == 'S') {
    byte_count = 5;
    unsigned char count[4];
    if (fread(count, 1, 4, file) != 4) Error(R_MSG);
    // The top byte is widened before its shift, since 128 or more shifted by 24 would overflow an
    // int.
    step_limit = (static_cast<long long>(count[0]) << 24) | (count[1] << 16) |
                 (count[2] << 8) | count[3];
  } else {
    Error("invalid < Decoder > file");
  }
  low = 0;
  high = 65535;
  closed = 0;
  garbage_bytes = 0;
  bits_to_go = 0;
  value = 0;
  // Fills the 16-bit code value, first bit highest, to match the starting interval of 0 to 65535.
  for (int i = 0; i < 16; ++i) value = 2 * value + input_bit();
}

void Decoder::close_file() {
  if (closed) Error("< Decoder > file already closed");
  fclose(file);
  closed = 1;
  step_limit = 0;
}
