// The colour codec's coding run, behind the Encoder and Decoder of
// colour_codec.h: the tree coder of the three decorrelated colour pyramids.
//
// The coder splits sets along trees of 2 x 2 groups in passes of halving
// thresholds; the three components share one list of sets and one list of
// significant coefficients, so they are interleaved within every pass of one
// arithmetic-coded stream. Encoding and decoding run the same control code
// (Process_Image and below); a direction type (Encoding or Decoding)
// supplies the leaf steps that code a decision or decode it. Everything a
// run changes belongs to its Coder object.
#ifndef PYRA_CODEC_COLOUR_CODER_H
#define PYRA_CODEC_COLOUR_CODER_H

#include <climits>

#include "base/byte_stream.h"
#include "base/image_coord.h"
#include "base/progress.h"
#include "base/rates.h"
#include "codec/colour_codec.h"
#include "entropy/arithmetic_coder.h"
#include "entropy/arithmetic_directions.h"
#include "entropy/group_models.h"
#include "image/colour_image.h"
#include "tree/descendant_maxima.h"
#include "tree/geometry.h"
#include "tree/lists.h"

namespace pyra::colour {

using arith::Adaptive_Model;

// ------------------------------------------------------------ directions

using arith::Decoding;
using arith::Encoding;

// ------------------------------------------------------------ a coding run

// Entries of the list of insignificant sets, one per group and component:
// flags bits 8-9 hold the component, bits 13 and up the level of the group
// (L + 1 in the root band, 1 at the finest level).
//
// The encoder reads image and max_image; the cells of image keep the part
// of each magnitude not yet coded, those of max_image the exponent classes
// of the maxima (descendant_maxima.h). The decoder writes reconstructed signed
// values into image.
template <class Way>
class Coder : public Group_Models {
 public:
  Way way;             // the coded stream
  Image_3C image;      // pyramids being coded or rebuilt
  Maxima_Plane max_image[3];  // encoder: descendant maxima of each component
  pyra::Progress* progress = nullptr;
  // Threads of the transforms, maxima, load and store (0 or 1: the calling
  // thread alone) and the transforms' instructions. They are the image's
  // own, so that a load before the run's steps sees them too; neither
  // changes a coded byte or a decoded sample.
  int& threads = image.threads;
  pyra::Vector& vector = image.vector;

  // Header fields.
  Image_Coord dimension = {0, 0};  // lines and pixels of the image
  int mean[3] = {0, 0, 0};         // component means
  int transf_matrix[3][3] = {};    // colour matrix, coded integer form
  int threshold_bits = 0;          // exponent of the first threshold

  int byte_budget = INT_MAX;         // coding stops once the stream has it
  float rate_mult = 0;               // bits per pixel per coded byte
  Image_Coord pyramid_dim = {0, 0};  // padded size of image
  int pyramid_levels = 0;            // tree levels L

  // State of the passes, visible for the tests.
  float threshold = 0;
  float act_value = 0;              // decoder: magnitude of a new coefficient
  float bias[MAX_PLANES + 1] = {};  // decoder: offset above each interval
  float inc0 = 0, inc1 = 0;  // decoder: moves of the cells of a refined plane
  int lsp_plane = 0;         // refinement passes begun
  Image_Coord root_dim = {0, 0};
  int root_code = 0;
  LISP_List lisp;
  LSP_List lsp;

  // Fills max_image for the transformed image and returns the exponent of
  // the first threshold: floor(log2) of the largest magnitude, at least 0.
  int Calc_Max_Image();
  // The header after the stream's first byte, 201 bits: coded from the
  // header fields (Encoding) or read into them (Decoding).
  void Code_Header();
  // Codes the three pyramids of image, or rebuilds them, until the byte
  // budget is reached or the run has made as many passes as the marks
  // allow; tells the progress observer the coding stage has ended. True
  // when the budget stopped it.
  bool Process_Image();

  int Sorting_Pass();
  int Refinement_Pass();
  void Node_Test(Tree_Node* entry);
  void Desc_Test(Tree_Node* entry);

  // Leaf steps of the passes. The decoder puts values inside the intervals
  // the bits allow, as in reconstruction.h: Sorting_Start readies the value
  // of the coefficients a sorting pass finds, Plane_Start(q, P) the moves of
  // those found in pass q at refinement pass P.
  void Sorting_Start();
  void Plane_Start(int q, int P);
  void New_Significant(float& cell, int negative);
  void Refine(float& cell);

 private:
  uint32_t lsp_mark_[MAX_PLANES] = {};  // LSP entries at each pass's start
  int component_ = 0;                   // the component selected
  uint8_t** max_rows_ = nullptr;        // encoder: its max_image

  bool Budget_Reached() const;
  void Open_Lists();
  void Select_Component(int component);
  int Significant_Members(int state, const Image_Coord& group);
  int Significant_Sets(int state, const Image_Coord& group);
  int Node_Transition(int state, const Image_Coord& position, int* count);
  int Desc_Transition(int state, const Image_Coord& position);
  void Output_Signs(int count, int mask, const Image_Coord& position);
};

using Encoder_Run = Coder<Encoding>;
using Decoder_Run = Coder<Decoding>;

}  // namespace pyra::colour

#endif
