// Colour codec: the tree coder of the three decorrelated colour pyramids,
// written once for both directions, and the two programs built on it:
// pyrachrom writes colour coded files, pyrachromdec reads them.
//
// The coder splits sets along trees of 2 x 2 groups in passes of halving
// thresholds; the three components share one list of sets and one list of
// significant coefficients, so they are interleaved within every pass of one
// arithmetic-coded stream. Encoding and decoding run the same control code
// (Process_Image and below); only the leaf operations differ, chosen at
// compile time by the direction type.
#ifndef PYRA_PYRACHROM_H
#define PYRA_PYRACHROM_H

#include "aritcode.h"
#include "general.h"
#include "image_3c.h"
#include "rates.h"
#include "reconstruction.h"
#include "tree_lists.h"

using pyra::arith::Adaptive_Model;
using pyra::arith::Decoder;
using pyra::arith::Encoder;

// Entries of the list of insignificant sets, one per group and component:
// flags bits 8-9 hold the component, bits 13 and up the level of the group
// (L + 1 in the root band, 1 at the finest level).

// Room for the marks of this many refinement passes: a run ends after the
// sorting pass that would be followed by one more.
constexpr int MAX_PLANES = 32;

// The image being coded or rebuilt, and the two coded files.
extern Image_3C image;
extern Image_3C max_image;  // encoder: descendant maxima, half size
extern Encoder data_file;   // pyrachrom
extern Decoder coded_file;  // pyrachromdec
extern Chronometer code_time, total_time;

// Coder numbers, set by the programs before Process_Image.
extern Image_Coord pyramid_dim;  // padded size of image
extern int pyramid_levels;       // tree levels L (Max_Levels of both sizes)
extern int threshold_bits;       // exponent of the first threshold
extern int byte_budget;          // coding stops once byte_count reaches it

// Header contents besides threshold_bits.
extern Image_Coord dimension;     // lines and pixels of the image
extern int mean[3];               // component means
extern int transf_matrix[3][3];   // colour matrix, coded integer form

// State of a run, visible for the tests.
extern float threshold;
extern float act_value;              // decoder: magnitude of a new coefficient
extern float bias[MAX_PLANES + 1];   // decoder: offset above each interval
extern int LSP_plane;                // refinement passes begun
extern Image_Coord root_dim;
extern int root_code;

extern float inc0, inc1;  // decoder: moves of the cells of a refined plane

// ------------------------------------------------- directions of the coder
// The leaf operations: how a symbol, a group of bits, a new significant
// coefficient and a refinement step are coded or decoded. Symbol and Bits
// code the value given and return it (Encoding), or return the value read
// (Decoding).

// Reads image and max_image, writes data_file; the cells of image keep the
// part of each magnitude not yet coded.
struct Encoding {
  static constexpr bool encoding = true;
  // The coded file under the name that the programs' dialogue uses.
  static constexpr Encoder& data_file = ::data_file;
  static int Symbol(int symbol, Adaptive_Model& model) {
    data_file.code_symbol(symbol, model);
    return symbol;
  }
  static int Bits(int count, int value) {
    data_file.code_bits(count, value);
    return value & ((1 << count) - 1);
  }
  static bool Budget_Reached() { return data_file.byte_count >= byte_budget; }
  static void Sorting_Start() {}
  static void Plane_Start(int, int) {}
  static void New_Significant(float& cell, int) {
    cell = (cell < 0 ? -cell : cell) - threshold;
  }
  static void Refine(float& cell) {
    int bit = cell >= threshold;
    if (bit) cell -= threshold;
    Bits(1, bit);
  }
};

// Reads coded_file and writes reconstructed signed values into image.
struct Decoding {
  static constexpr bool encoding = false;
  static constexpr Decoder& data_file = coded_file;  // see Encoding
  static int Symbol(int, Adaptive_Model& model) {
    return coded_file.decode_symbol(model);
  }
  static int Bits(int count, int) { return coded_file.decode_bits(count); }
  static bool Budget_Reached() { return coded_file.byte_count >= byte_budget; }
  // Values inside the intervals the bits allow, as in reconstruction.h.
  static void Sorting_Start() {
    Start_Found_Values(threshold, bias[LSP_plane], act_value);
  }
  static void Plane_Start(int q, int P) {
    Start_Refined_Values(threshold, q, P, bias[q], inc0, inc1);
  }
  static void New_Significant(float& cell, int negative) {
    cell = Found_Value(act_value, negative);
  }
  static void Refine(float& cell) {
    Refine_Value(cell, Bits(1, 0) ? inc1 : inc0);
  }
};

// Codes the three pyramids of image, or rebuilds them, until the byte budget
// is reached or the run has made as many passes as the marks allow; then
// stops code_time and releases the lists.
template <class Way>
void Process_Image();

// The header after the file's first byte, 201 bits: coded from the globals
// (Encoding) or read into them (Decoding).
template <class Way>
void Code_Header();

// Fills max_image for the transformed image and returns the exponent of the
// first threshold: floor(log2) of the largest magnitude, at least 0.
int Calc_Max_Image();

// The programs.
int Pyrachrom_Main(int argc, char** argv);
int Pyrachromdec_Main(int argc, char** argv);

#endif
