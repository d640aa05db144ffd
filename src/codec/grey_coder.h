// The greyscale codec's coding run, behind the Encoder and Decoder of
// grey_codec.h: the magnitude pyramid, the embedded tree coder with its
// low-bit-plane quadrant coding. Both directions run the same control code;
// a direction type (Encoding or Decoding) supplies the few leaf steps that
// either code a decision or decode it. Everything a run changes belongs to
// its Coder object, whose state is open to the codec and its tests.
#ifndef PYRA_CODEC_GREY_CODER_H
#define PYRA_CODEC_GREY_CODER_H

#include <climits>
#include <cstdint>
#include <type_traits>

#include "base/byte_stream.h"
#include "base/image_coord.h"
#include "base/progress.h"
#include "base/rates.h"
#include "codec/grey_codec.h"
#include "entropy/arithmetic_coder.h"
#include "entropy/arithmetic_directions.h"
#include "entropy/group_models.h"
#include "entropy/piped_encoding.h"
#include "image/grey_image.h"
#include "tree/descendant_maxima.h"
#include "tree/geometry.h"
#include "tree/lists.h"

namespace pyra::grey {

using arith::Adaptive_Model;

// ------------------------------------------------------------ directions

using arith::Decoding;
using arith::Encoding;
using arith::Piped_Encoding;

// -------------------------------------------------- coefficient planes

// The decoder's plane (see Widening_Cell): 16 bits until a decoded value
// needs 32.
struct Widening {};

// A coding direction and the plane its run works on: coefficients of a
// fixed width (int16_t or int: an encoder's, chosen from its samples, see
// Narrow_Plane_Fits), or Widening.
template <class Direction, class Plane_Coefficient>
struct Planed : Direction {
  using Coefficient = Plane_Coefficient;
};

// A coefficient of a plane that may widen: read in the plane's width; a
// value that does not fit a narrow plane widens it before it is stored, so
// that every value decoded is kept as a wide plane keeps it. The decoder
// stores a value only when it decodes a bit or a symbol: a branch there
// costs nothing measurable.
class Widening_Cell {
 public:
  Widening_Cell(Image_BW& image, int line, int pixel)
      : image_(&image), line_(line), pixel_(pixel) {}

  operator int() const {
    return image_->narrow() ? image_->narrow_row[line_][pixel_]
                            : image_->row[line_][pixel_];
  }
  Widening_Cell& operator=(int value) {
    if (image_->narrow()) {
      if (value >= INT16_MIN && value <= INT16_MAX) {
        image_->narrow_row[line_][pixel_] = static_cast<int16_t>(value);
        return *this;
      }
      image_->widen();
    }
    image_->row[line_][pixel_] = value;
    return *this;
  }
  Widening_Cell& operator+=(int change) { return *this = *this + change; }

 private:
  Image_BW* image_;
  int line_, pixel_;
};

// ------------------------------------------------------------ a coding run

// What a decoding run stopped at `budget` would hold, kept by a run that
// goes beyond it (see Decoder::decode): its report and its pyramid, not
// yet rebuilt.
struct Kept_Run {
  int budget = NO_BYTE_BUDGET;
  int then = NO_BYTE_BUDGET;  // the budget of the run that keeps it
  bool kept = false;
  Decode_Report report;
  Image_BW image;
};

// Entries of the list of insignificant sets: flags bits 8-15 hold the weight
// code (weight in half planes); bit 16 + 2k is set when member k became
// significant in this pass. A set bit 2k may also mean member k is finished.
template <class Way>
class Coder : public Group_Models {
 public:
  using Coefficient = typename Way::Coefficient;
  static constexpr bool widening = std::is_same_v<Coefficient, Widening>;
  // What the run reads and stores a coefficient through.
  using Cell = std::conditional_t<widening, Widening_Cell, Coefficient&>;
  // The rows of the plane, of the fixed width a run knows: the maxima and
  // the encoder's reads. (A decoder never builds maxima: its reading of the
  // wide rows is for the tests of a wide plane.)
  using Fixed = std::conditional_t<widening, int, Coefficient>;

  Way way;                // the coded stream
  Image_BW image;         // pyramid being coded or rebuilt
  // Encoder: at the place of each coefficient that has offspring, the
  // largest weighted class below it (a bit count plus a weight, below 64).
  Maxima_Plane max_image;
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
  int threshold_bits = 0;  // first bit plane, then the current one

  int byte_budget = NO_BYTE_BUDGET;  // coding stops once the stream has it
  float rate_mult = 0;               // bits per pixel per coded byte
  // Decoder: where to keep a run at a lower budget on the way, or null;
  // the watch told of the budgets met, or null, and the image it is shown.
  Kept_Run* kept = nullptr;
  Budget_Watch* watch = nullptr;
  Image_BW watched;
  Image_Coord pyramid_dim = {0, 0};
  int pyramid_levels = 0;

  // State of the passes, visible for the tests.
  int min_bits = 0;   // last plane of the tree coder
  int threshold = 0;  // effective threshold of the group in hand
  int act_value = 0;  // decoder: value of a member just significant
  int root_code = 0;  // weight code of the root groups
  Image_Coord root_dim = {0, 0};
  LISP_List lisp;

  // Builds max_image for the transformed image; returns the number of
  // planes.
  int Calc_Max_Image();
  // The nine header fields, written by the encoder, read by the decoder.
  void Code_Header();
  // The passes until the budget (true) or the last plane; tells the
  // progress observer the coding stage has ended.
  bool Process_Image();

  int Sorting_Pass();
  int Refinement_Pass();
  void Node_Test(Tree_Node* entry);
  void Desc_Test(Tree_Node* entry);
  int Node_Transition(int state, const Image_Coord& position, int* count);
  int Desc_Transition(int state, const Image_Coord& position);
  void Output_Signs(int count, int mask, const Image_Coord& position);
  void Process_Bits(int mask, const Image_Coord& position);
  bool Process_Bits_Left();  // true: stopped at the budget
  int Process_Quadrant(int bits, int band, Image_Coord size);

 private:
  Cell Member(const Image_Coord& group, int k) {
    return Coefficient_At(group.x + SHF_x[k], group.y + SHF_y[k]);
  }
  Cell Coefficient_At(int line, int pixel) {
    if constexpr (widening)
      return Widening_Cell(image, line, pixel);
    else
      return image.plane<Coefficient>()[line][pixel];
  }
  // Where the walk reads the stream's byte count: the budget, the ends of
  // passes and the switch to the low planes (a piped encoder hands each to
  // the encoder's side as a marker).
  bool Budget_Reached();
  // A decoder's budget met: the budget of a run kept on the way, one the
  // watch asked for, or its own. Out of line: it runs at those alone.
  bool Keep_Or_Stop();
  void Mark(int plane, int step);
  void Tell_Switching();
  int Significant_Members(int state, const Image_Coord& group);
  int Significant_Sets(int state, const Image_Coord& group);
  // The passes visit groups far apart in the plane, in list order: the
  // cells of the group LOOK_AHEAD entries on are asked for early, to be in
  // cache by its turn (members: both lines of the group; sets: the
  // encoder's classes of them).
  static constexpr uint32_t LOOK_AHEAD = 8;
  void Prefetch_Members(const Tree_Node* entry) const;
  void Prefetch_Sets(const Tree_Node* entry) const;
  void Start_List();
  Image_Coord Offspring(const Tree_Node* entry, int k, bool root) const;
  template <class Parent_Of>
  void Hand_Up(int band, int level, Parent_Of parent_of,
               pyra::Thread_Team& team);
};

// The encoders of a wide plane and of a narrow one, in one thread or two;
// the decoder.
using Encoder_Run = Coder<Planed<Encoding, int>>;
using Narrow_Encoder_Run = Coder<Planed<Encoding, int16_t>>;
using Piped_Encoder_Run = Coder<Planed<Piped_Encoding, int>>;
using Narrow_Piped_Encoder_Run = Coder<Planed<Piped_Encoding, int16_t>>;
using Decoder_Run = Coder<Planed<Decoding, Widening>>;

}  // namespace pyra::grey

#endif
