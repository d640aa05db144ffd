/*
 * Packs single bits into bytes for a sink and takes them out of a source in the same order, with a
 * mark byte in front that the decoder checks. Multi-bit values pass through the one-bit routines
 * of the header, which call here whenever a byte is full or used up. Both sides must be opened
 * before use, and closed before they are opened again.
 */
#include "entropy/plain_bits.h"

#include "base/failure.h"

namespace pyra::bits {

static const char* R_MSG = "< Decoder > cannot read from file";

static const int FILE_MARK = 'n';

// ------------------------------------------------------------------ Encoder

void Encoder::open(pyra::Byte_Sink& out) {
  if (!closed) Error(Fault::argument, "< Encoder > file already open");
  sink = &out;
  bits_to_go = 8;
  // The mark put below is already counted.
  byte_count = 1;
  buffer = 0;
  closed = 0;
  sink->put(FILE_MARK);
}

void Encoder::put_byte() {
  ++byte_count;
  bits_to_go = 8;
  sink->put(static_cast<uint8_t>(buffer));
}

void Encoder::code_bits(int count, int value) {
  if (count < 1 || count > 31) return;  // no such top bit: nothing to write
  for (int p = count - 1; p >= 0; --p) code_bit((value >> p) & 1);
}

void Encoder::close() {
  if (closed) Error(Fault::argument, "< Encoder > file already closed");
  // After three bits bits_to_go is 5, and the shift brings them from bits 7-5 down to bits 2-0.
  // With none pending it is 8, which shifts out the byte already written and leaves zero.
  sink->put(static_cast<uint8_t>(buffer >> bits_to_go));
  ++byte_count;
  closed = 1;
  sink->flush();
}

// ------------------------------------------------------------------ Decoder

void Decoder::open(pyra::Byte_Source& in) {
  if (!closed) Error(Fault::argument, "< Decoder > file already open");
  source = &in;
  if (source->get() != FILE_MARK)
    Error(Fault::stream, "invalid < Decoder > file");
  byte_count = 1;
  closed = 0;
  bits_to_go = 0;
  ended = false;
}

void Decoder::fetch_byte() {
  ++byte_count;
  bits_to_go = 8;
  buffer = source->get();
  if (buffer != EOF) return;
  if (!stop_at_end) Error(Fault::stream, R_MSG);
  // Counted bytes stay those the source held; every later bit ends too.
  --byte_count;
  // With no bits left, the next decode_bit comes back here instead of using up the EOF value as
  // data.
  buffer = bits_to_go = 0;
  ended = true;
  throw End_Of_Data();
}

int Decoder::decode_bits(int count) {
  unsigned result = 0;
  for (int p = count - 1; p >= 0; --p) result |= unsigned(decode_bit()) << p;
  return static_cast<int>(result);
}

void Decoder::close_file() {
  if (closed) Error(Fault::argument, "< Decoder > file already closed");
  closed = 1;
}

// ------------------------------------------------------------------ Rep_Bits

int Rep_Bits(int x) {
  // Negated as unsigned, the most negative int keeps its magnitude, 2^31, and gives 32 digits.
  unsigned magnitude = x < 0 ? 0u - unsigned(x) : unsigned(x);
  int bits = 0;
  for (; magnitude != 0; magnitude >>= 1) ++bits;
  return bits;
}

}  // namespace pyra::bits
