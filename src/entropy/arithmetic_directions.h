// The two directions of the arithmetic-coded tree coders (greyscale and
// colour). The coders' control code is written once; each decision goes
// through a direction's Symbol or Bits, which code the value that `value()`
// gives and return it (Encoding), or return the value read without calling
// it (Decoding).
#ifndef PYRA_ENTROPY_ARITHMETIC_DIRECTIONS_H
#define PYRA_ENTROPY_ARITHMETIC_DIRECTIONS_H

#include "entropy/arithmetic_coder.h"

namespace pyra::arith {

struct Encoding {
  static constexpr bool decoding = false;
  static constexpr bool piped = false;  // see piped_encoding.h
  Encoder data_file;

  template <class Value>
  int Symbol(Adaptive_Model& model, Value value) {
    int symbol = value();
    data_file.code_symbol(symbol, model);
    return symbol;
  }
  // A symbol of a model that only the coder's walk uses (a two-thread
  // encoder counts it on the walk's side, see piped_encoding.h).
  template <class Value>
  int Walk_Symbol(Adaptive_Model& model, Value value) {
    return Symbol(model, value);
  }
  // The low `count` bits of the value, as the decoder reads them back.
  template <class Value>
  int Bits(int count, Value value) {
    int bits = value();
    data_file.code_bits(count, bits);
    return bits & ((1 << count) - 1);
  }
};

struct Decoding {
  static constexpr bool decoding = true;
  static constexpr bool piped = false;
  Decoder data_file;

  template <class Value>
  int Symbol(Adaptive_Model& model, Value) {
    return data_file.decode_symbol(model);
  }
  template <class Value>
  int Walk_Symbol(Adaptive_Model& model, Value value) {
    return Symbol(model, value);
  }
  template <class Value>
  int Bits(int count, Value) {
    // A single bit needs no division; the test folds where count is known.
    if (count == 1) return data_file.decode_bit();
    return data_file.decode_bits(count);
  }
};

}  // namespace pyra::arith

#endif
