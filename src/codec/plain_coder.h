// The plain-bit codec's coding run, behind the Encoder and Decoder of
// plain_codec.h: the tree coder of the floating-point pyramid.
//
// The coder splits sets along trees of 2 x 2 groups in passes of halving
// thresholds, every decision being one plain bit. Coding and decoding run
// the same control code (Process_Image and below); a direction type
// (Encoding or Decoding) supplies the leaf step that either computes and
// writes a decision or reads it. Everything a run changes belongs to its
// Coder object.
#ifndef PYRA_CODEC_PLAIN_CODER_H
#define PYRA_CODEC_PLAIN_CODER_H

#include "base/byte_stream.h"
#include "base/image_coord.h"
#include "base/progress.h"
#include "base/rates.h"
#include "codec/plain_codec.h"
#include "entropy/plain_bits.h"
#include "image/grey_image.h"
#include "tree/descendant_maxima.h"
#include "tree/geometry.h"
#include "tree/lists.h"

namespace pyra::plain {

// ------------------------------------------------------------ directions

// Encoding: every decision is computed from the image and the maxima, and
// written.
struct Encoding {
  static constexpr bool decoding = false;
  bits::Encoder data_file;

  template <class Value>
  int Bit(Value value) {
    const int bit = value() ? 1 : 0;
    data_file.code_bit(bit);
    return bit;
  }
  template <class Value>
  int Bits(int count, Value value) {
    const int bits = value();
    data_file.code_bits(count, bits);
    return bits;
  }
};

// Decoding: every decision is read; significant coefficients get values
// inside the interval that the bits read so far allow.
struct Decoding {
  static constexpr bool decoding = true;
  bits::Decoder data_file;

  template <class Value>
  int Bit(Value) {
    return data_file.decode_bit();
  }
  template <class Value>
  int Bits(int count, Value) {
    return data_file.decode_bits(count);
  }
};

// ------------------------------------------------------------ a coding run

// Entries of the list of insignificant sets: flags bits 9 and up hold the
// level of the group, L + 1 in the root band, 1 at the finest level.
template <class Way>
class Coder {
 public:
  Way way;               // the coded stream
  Float_Image_BW image;  // pyramid being coded or rebuilt
  Maxima_Plane max_image;  // encoder only: classes of descendant maxima
  pyra::Progress* progress = nullptr;
  // Threads of the transforms, maxima, load and store (0 or 1: the calling
  // thread alone) and the transforms' instructions. They are the image's
  // own, so that a load before the run's steps sees them too; neither
  // changes a coded byte or a decoded sample.
  int& threads = image.threads;
  pyra::Vector& vector = image.vector;

  // Header fields.
  Image_Coord dimension = {0, 0};
  int bytes_per_sample = 1, smoothing = 0, mean = 0, mean_shift = 0;
  int threshold_bits = 0;  // exponent of the first, then the current threshold

  int byte_budget = 0;  // coding stops once the stream has it
  float rate_mult = 0;  // bits per pixel per coded byte
  // Decoding: the end of the stream ends the run as the budget does,
  // instead of failing (see bits::Decoder::stop_at_end).
  bool stop_at_end = false;
  Image_Coord pyramid_dim = {0, 0};  // padded size of image
  int pyramid_levels = 0;            // tree levels: Max_Levels of both sizes

  // State of the passes, visible for the tests.
  int min_bits = 0;  // passes stop below this exponent
  float threshold = 0;
  float act_value = 0;  // decoder: magnitude of a member found in a pass
  float bias[MAX_PLANES] = {};  // decoder: offset of each pass's values in
                                // their interval of magnitudes
  int lsp_plane = 0;  // refinement passes begun: the current bit plane
  Image_Coord root_dim = {0, 0};
  int root_code = 0;
  LISP_List lisp;
  LSP_List lsp;

  // Fills max_image for the transformed image and returns the exponent of
  // the first threshold: floor(log2) of the largest magnitude, at least 0.
  int Calc_Max_Image();
  // The nine header fields (51 bits), written or read through data_file.
  void Code_Header();
  // The whole run: lists set up, passes until the budget is reached or the
  // planes end (or, with stop_at_end, the stream), lists released; tells
  // the progress observer the coding stage has ended. True when the budget
  // stopped it.
  bool Process_Image();

  int Sorting_Pass();     // 1: budget reached
  int Refinement_Pass();  // 1: budget reached
  void Node_Test(Tree_Node* entry);
  void Desc_Test(Tree_Node* entry);

 private:
  uint32_t lsp_mark_[MAX_PLANES] = {};  // LSP entries at each refinement
  float inc0_ = 0, inc1_ = 0;  // decoder: moves of a cell for a refinement
                               // bit 0 or 1
  bool Budget_Reached() const;
  void Open_Lists();
  bool Passes();  // true: stopped at the budget
  int Member(const float* cell);
  void Sign(float* cell);
  int Group_Quiet(int i, int j);
  void Refine(float* cell);
};

using Encoder_Run = Coder<Encoding>;
using Decoder_Run = Coder<Decoding>;

}  // namespace pyra::plain

#endif
