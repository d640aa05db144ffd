// Greyscale codec: the magnitude pyramid, the embedded tree coder with its
// low-bit-plane quadrant coding, and the two programs that code (pyrapak)
// and decode (pyradec) greyscale images. Both directions run the same
// control code; a direction type (Coding or Decoding) supplies the few leaf
// steps that either code a decision or decode it.
#ifndef PYRA_PYRAPAK_H
#define PYRA_PYRAPAK_H

#include "aritcode.h"
#include "general.h"
#include "image_bw.h"
#include "rates.h"
#include "tree_lists.h"

// Entries of the list of insignificant sets: flags bits 8-15 hold the weight
// code (weight in half planes); bit 16 + 2k is set when member k became
// significant in this pass. A set bit 2k may also mean member k is finished.

// ---------------------------------------------------------- coder state

extern Image_BW image;      // pyramid being coded or rebuilt
extern Image_BW max_image;  // encoder: largest weighted class below each set
extern Chronometer code_time, total_time;

extern int threshold_bits;  // current bit plane
extern int min_bits;        // last plane of the tree coder
extern int threshold;       // effective threshold of the group in hand
extern int act_value;       // decoder: value of a member just significant
extern int root_code;       // weight code of the root groups
extern Image_Coord root_dim, pyramid_dim;
extern int pyramid_levels;
extern int byte_budget;  // coding stops once the coded file reaches it
extern float rate_mult;  // bits per pixel per coded byte

// Header fields and program parameters.
extern Image_Coord dimension;
extern int pel_bytes, smoothing, mean, mean_shift;
extern float bit_rate;
extern char names[3][LINE_SIZE];
extern char* pic_f_name;
extern char* cod_f_name;
extern char* new_f_name;

// A byte budget that no file reaches: lossless coding and decoding.
constexpr int NO_BYTE_BUDGET = INT_MAX;

// ------------------------------------------------------------ directions

// Coding: every decision is computed from the image and written.
struct Coding {
  static constexpr bool decoding = false;
  static Encoder data_file;

  template <class Value>
  static int Symbol(Adaptive_Model& model, Value value) {
    int symbol = value();
    data_file.code_symbol(symbol, model);
    return symbol;
  }
  template <class Value>
  static int Bits(int count, Value value) {
    int bits = value();
    data_file.code_bits(count, bits);
    return bits;
  }
};

// Decoding: every decision is read; the encoder's computation is skipped.
struct Decoding {
  static constexpr bool decoding = true;
  static Decoder data_file;

  template <class Value>
  static int Symbol(Adaptive_Model& model, Value) {
    return data_file.decode_symbol(model);
  }
  template <class Value>
  static int Bits(int count, Value) {
    return data_file.decode_bits(count);
  }
};

// ------------------------------------------------------ magnitude pyramid

// Builds max_image for the transformed image; returns the number of planes.
int Calc_Max_Image();

// ------------------------------------------------------------ tree coder

template <class Direction> void Process_Image();
template <class Direction> int Sorting_Pass();
template <class Direction> int Refinement_Pass();
template <class Direction> void Node_Test(Tree_Node* entry);
template <class Direction> void Desc_Test(Tree_Node* entry);
template <class Direction>
int Node_Transition(int state, const Image_Coord& position, int* count);
template <class Direction>
int Desc_Transition(int state, const Image_Coord& position);
template <class Direction>
void Output_Signs(int count, int mask, const Image_Coord& position);
template <class Direction>
void Process_Bits(int mask, const Image_Coord& position);
template <class Direction> void Process_Bits_Left();
template <class Direction>
int Process_Quadrant(int bits, int band, Image_Coord size);
// The nine header fields, written by the encoder, read by the decoder.
template <class Direction> void Code_Header();

// ------------------------------------------------------------- programs

int Pyrapak_Main(int argc, char* argv[]);
int Pyradec_Main(int argc, char* argv[]);

#endif
