// Where the decoders of the floating-point tree coders put a coefficient
// inside the interval of magnitudes that its bits allow so far.
//
// A sorting pass at threshold T places what it finds at T + 0.38 T, a little
// below the middle of [T, 2T). Refinement pass p moves the coefficients found
// in pass q from their old offset to T (0.5 - 0.25 / D^2), D = p + 1 - q,
// closer to the middle of their interval with every pass; a 1-bit adds T as
// well. The caller keeps the offset (bias) of every pass.
//
// Float sums and differences here give the same value as computing in double
// and rounding once: a double holds more than twice a float's precision.
#ifndef PYRA_TREE_RECONSTRUCTION_H
#define PYRA_TREE_RECONSTRUCTION_H

namespace pyra {

// Offset and magnitude of the coefficients a sorting pass finds.
inline void Start_Found_Values(float threshold, float& bias, float& act_value) {
  bias = static_cast<float>(0.38 * threshold);
  act_value = threshold + bias;
}

// Moves of the cells of pass q in refinement pass p, for a 0-bit (inc0) and a
// 1-bit (inc1); bias, the offset of pass q, becomes the new one.
inline void Start_Refined_Values(float threshold, int q, int p, float& bias,
                                 float& inc0, float& inc1) {
  double steps = p + 1 - q;
  float new_bias =
      static_cast<float>(threshold * (0.5 - 0.25 / (steps * steps)));
  inc0 = new_bias - bias;
  inc1 = threshold + inc0;
  bias = new_bias;
}

inline float Found_Value(float act_value, int negative) {
  return negative ? -act_value : act_value;
}

// Moves a cell's magnitude by `move` (which may be negative), sign kept.
inline void Refine_Value(float& cell, float move) {
  cell = cell > 0 ? cell + move : cell - move;
}

}  // namespace pyra

#endif
