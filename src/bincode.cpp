/*
 * Writes and reads files bit by bit, and finds the bit length of an integer. A file starts with a
 * one-byte mark, which the reader checks before taking any bits. Both sides start byte_count at 1
 * for that mark, so a budget compared with it includes the mark.
 */
#include "bincode.h"

#include "general.h"

static const char* W_MSG = "< Encoder > cannot write to file";
static const char* R_MSG = "< Decoder > cannot read from file";

static const int FILE_MARK = 'n';

// ------------------------------------------------------------------ Encoder

void Encoder::open_file(const char* name) {
  if (!closed) Error("< Encoder > file already open");
  file = fopen(name, "wb");
  if (file == nullptr) Error(W_MSG);
  bits_to_go = 8;
  byte_count = 1;
  buffer = 0;
  closed = 0;
  if (putc(FILE_MARK, file) == EOF) Error(W_MSG);
}

void Encoder::put_byte() {
  ++byte_count;
  bits_to_go = 8;
  if (putc(buffer & 0xFF, file) == EOF) Error(W_MSG);
}

// Highest bit first, as decode_bits expects: count 3 with value 6 writes 1, 1, 0.
void Encoder::code_bits(int count, int value) {
  if (count < 1 || count > 31) return;  // no such top bit: nothing to write
  for (int p = count - 1; p >= 0; --p) code_bit((value >> p) & 1);
}

void Encoder::close_file() {
  if (closed) Error("< Encoder > file already closed");
  // Shifts the last bits down past the unfilled places; this byte is written unconditionally.
  if (putc((buffer >> bits_to_go) & 0xFF, file) == EOF) Error(W_MSG);
  ++byte_count;
  closed = 1;
  int status = fclose(file);
  file = nullptr;
  if (status != 0) Error(W_MSG);
}

// ------------------------------------------------------------------ Decoder

void Decoder::open_file(const char* name) {
  if (!closed) Error("< Decoder > file already open");
  file = fopen(name, "rb");
  if (file == nullptr) Error(R_MSG);
  if (getc(file) != FILE_MARK) Error("invalid < Decoder > file");
  byte_count = 1;
  closed = 0;
  bits_to_go = 0;
}

void Decoder::fetch_byte() {
  // Counted before the read, so a byte that fails to arrive is included.
  ++byte_count;
  bits_to_go = 8;
  buffer = getc(file);
  if (buffer == EOF) Error(R_MSG);
}

int Decoder::decode_bits(int count) {
  unsigned result = 0;
  for (int p = count - 1; p >= 0; --p) result |= unsigned(decode_bit()) << p;
  return static_cast<int>(result);
}

void Decoder::close_file() {
  if (closed) Error("< Decoder > file already closed");
  int status = fclose(file);
  file = nullptr;
  if (status != 0) Error("< Decoder > cannot close file");
  closed = 1;
}

// ------------------------------------------------------------------ Rep_Bits

int Rep_Bits(int x) {
  // Negating as unsigned avoids overflow for the smallest int; -5 gives 3 bits, 0 gives none.
  unsigned magnitude = x < 0 ? 0u - unsigned(x) : unsigned(x);
  int bits = 0;
  for (; magnitude != 0; magnitude >>= 1) ++bits;
  return bits;
}
