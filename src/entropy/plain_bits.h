// Plain bit coding: every decision costs exactly one bit, with no models.
// Same class and method names as the arithmetic coder (pyra::arith), so
// that a tree coder can be written over either.
//
// Stream layout: the byte "n", then the bits, each byte filled from its
// least significant bit; the last byte holds the pending bits right-aligned
// (or is zero), so every stream ends with that byte.
#ifndef PYRA_ENTROPY_PLAIN_BITS_H
#define PYRA_ENTROPY_PLAIN_BITS_H

#include "base/byte_stream.h"

namespace pyra::bits {

class Encoder {
 public:
  pyra::Byte_Sink* sink;
  int buffer;      // byte being assembled; only its low 8 bits are set
  int bits_to_go;  // free bit positions left in buffer, 8 down to 1
  int closed;      // 1 while no stream is open
  int byte_count;  // bytes of the stream so far

  Encoder()
      : sink(nullptr), buffer(0), bits_to_go(8), closed(1), byte_count(0) {}
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  // The sink must outlive the coding, up to close().
  void open(pyra::Byte_Sink& out);
  void close();                          // the last byte, then the sink flushed
  void code_bits(int count, int value);  // low `count` bits, MSB first

  // One decision; inline because the tree coder writes one per bit.
  void code_bit(int bit) {
    buffer >>= 1;
    if (bit) buffer |= 0x80;
    if (--bits_to_go == 0) put_byte();
  }

 private:
  void put_byte();
};

class Decoder {
 public:
  pyra::Byte_Source* source;
  int buffer;      // last byte read, shifted right as its bits are used
  int bits_to_go;  // bits of buffer not yet used, 8 down to 0
  int closed;      // 1 while no stream is open
  int byte_count;  // bytes taken from the stream so far
  // When set, the end of the source ends the decoding instead of failing:
  // a bit past the end throws End_Of_Data, which the tree decoder takes as
  // the end of its run. Off by default: the end is a stream error.
  bool stop_at_end = false;
  bool ended = false;  // a bit past the end was asked for (stop_at_end)

  Decoder()
      : source(nullptr), buffer(0), bits_to_go(0), closed(1), byte_count(0) {}
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Checks the stream's first byte; the source must outlive the decoding.
  void open(pyra::Byte_Source& in);
  int decode_bits(int count);  // next `count` bits, first read is the MSB
  void close_file();           // ends the decoding, as pyra::arith's does

  // One decision; inline because the tree decoder reads one per bit.
  int decode_bit() {
    if (bits_to_go == 0) fetch_byte();
    int bit = buffer & 1;
    buffer >>= 1;
    --bits_to_go;
    return bit;
  }

 private:
  void fetch_byte();  // the next byte; past the end, see stop_at_end
};

// Thrown by a decoder with stop_at_end set when its source has no more
// bytes; the decision that asked for the bit gets no value.
struct End_Of_Data {};

// Number of binary digits of |x|: 0 for 0, 1 for 1, 2 for 2 and 3, ...
int Rep_Bits(int x);

}  // namespace pyra::bits

#endif
