// Plain-bit greyscale codec: the tree coder of the floating-point pyramid,
// and the two programs built on it, pyrabinpak (writes such streams) and
// pyrabindec (reads them).
//
// The coder splits sets along trees of 2 x 2 groups in passes of halving
// thresholds, every decision being one plain bit. Coding and decoding run
// the same control code (Process_Image and below); a direction type (Coding
// or Decoding) supplies the leaf steps that either compute and write a
// decision or read it.
#ifndef PYRA_BINARY_DECODER_H
#define PYRA_BINARY_DECODER_H

#include "bincode.h"
#include "general.h"
#include "image_bw.h"
#include "rates.h"
#include "tree_lists.h"

using pyra::bits::Decoder;
using pyra::bits::Encoder;

// Entries of the list of insignificant sets: flags bits 9 and up hold the
// level of the group, L + 1 in the root band, 1 at the finest level.

// The encoder's descendant maxima: at the place of each coefficient that has
// offspring, the largest magnitude below it. Half the pyramid size.
struct Max_Plane {
  Image_Coord dim = {0, 0};
  float** row = nullptr;

  Max_Plane() = default;
  Max_Plane(const Max_Plane&) = delete;
  Max_Plane& operator=(const Max_Plane&) = delete;
  ~Max_Plane() { free_mem(); }
  void reset(Image_Coord d);  // zeroed storage of d lines and pixels
  void free_mem();
};

// ---------------------------------------------------------- coder state

extern Float_Image_BW image;  // pyramid being coded or rebuilt
extern Max_Plane max_image;   // encoder only
extern Chronometer code_time, total_time;

extern Image_Coord pyramid_dim;  // padded size of image
extern int pyramid_levels;       // tree levels: Max_Levels of both sizes
extern int threshold_bits;       // exponent of the current threshold
extern int byte_budget;          // coding stops once byte_count reaches it
extern int min_bits;             // passes stop below this exponent
extern float threshold;
extern float act_value;  // decoder: magnitude of a member found in this pass
extern float bias[32];   // decoder: offset of each pass's values in their
                         // interval of magnitudes
extern int LSP_plane;    // refinement passes begun: the current bit plane
extern Image_Coord root_dim;
extern int root_code;

// Header fields and program parameters.
extern Image_Coord dimension;
extern int pel_bytes, smoothing, mean, mean_shift;
extern float bit_rate;
extern float rate_mult;  // bits per pixel per coded byte
extern char names[3][LINE_SIZE];
extern char* pic_f_name;
extern char* cod_f_name;
extern char* new_f_name;

// Most bit planes of a run: bias and the plane marks of the list of
// significant coefficients hold this many.
constexpr int MAX_PLANES = 32;

// ------------------------------------------------------------ directions

// Coding: every decision is computed from image and max_image and written.
struct Coding {
  static Encoder data_file;
};

// Decoding: every decision is read; significant coefficients get values
// inside the interval that the bits read so far allow.
struct Decoding {
  static Decoder data_file;
};

// ------------------------------------------------------------ tree coder

// The whole run: lists set up, passes until the budget is reached or the
// planes end, code_time stopped, lists released.
template <class Direction>
void Process_Image();
template <class Direction>
int Sorting_Pass();  // 1: budget reached
template <class Direction>
int Refinement_Pass();  // 1: budget reached
template <class Direction>
void Node_Test(Tree_Node* entry);
template <class Direction>
void Desc_Test(Tree_Node* entry);

// The nine header fields (51 bits), written or read through data_file.
template <class Direction>
void Code_Header();

// Fills max_image for the transformed image and returns the exponent of the
// first threshold: floor(log2) of the largest magnitude, at least 0.
int Calc_Max_Image();

// ------------------------------------------------------------- programs

int Pyrabinpak_Main(int argc, char* argv[]);
int Pyrabindec_Main(int argc, char* argv[]);

#endif
