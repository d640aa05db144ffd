#include "pyrapak.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "program_dialogue.h"
#include "greyscale_dialogue.h"
#include "group_models.h"

Image_BW image;
Image_BW max_image;
Chronometer code_time, total_time;

int threshold_bits, min_bits, threshold, act_value, root_code;
Image_Coord root_dim, pyramid_dim;
int pyramid_levels;
int byte_budget;
float rate_mult;

Image_Coord dimension;
int pel_bytes, smoothing, mean, mean_shift;
float bit_rate;
char names[3][LINE_SIZE];
char* pic_f_name = names[0];
char* cod_f_name = names[1];
char* new_f_name = names[2];

Encoder Coding::data_file;
Decoder Decoding::data_file;

namespace {

int& Member(const Image_Coord& group, int k) {
  return image.row[group.x + SHF_x[k]][group.y + SHF_y[k]];
}

int Weight(const Tree_Node* entry) { return (entry->flags & 0xFF00) >> 9; }

template <class Direction>
bool Budget_Reached() {
  return Direction::data_file.byte_count >= byte_budget;
}

// Encoder: open members at least as large as the threshold, as a set (bit k
// for member k).
int Significant_Members(int state, const Image_Coord& group) {
  int set = 0;
  for (int k = 0; k < 4; ++k)
    if (!(state >> (2 * k) & 1) && std::abs(Member(group, k)) >= threshold)
      set |= 1 << k;
  return set;
}

// Encoder: open descendant sets holding a class above the current plane, as
// a set (bit k for member k).
int Significant_Sets(int state, const Image_Coord& group) {
  int set = 0;
  for (int k = 0; k < 4; ++k)
    if (!(state >> (2 * k + 1) & 1) &&
        max_image.row[group.x + SHF_x[k]][group.y + SHF_y[k]] > threshold_bits)
      set |= 1 << k;
  return set;
}

// The list of a run: the root groups, member 0 of each without offspring.
void Start_List() {
  LISP_Start();
  root_dim = {pyramid_dim.x >> pyramid_levels, pyramid_dim.y >> pyramid_levels};
  root_code = (pyramid_levels + 1) << 9;
  for (int x = 0; x < root_dim.x; x += 2)
    for (int y = 0; y < root_dim.y; y += 2) LISP_Append(x, y, root_code + 2);
}

// Where the offspring group of member k of an entry lies.
Image_Coord Offspring(const Tree_Node* entry, int k, bool root) {
  if (root)
    return {entry->x + SHF_x[k] * root_dim.x, entry->y + SHF_y[k] * root_dim.y};
  return {2 * (entry->x + SHF_x[k]), 2 * (entry->y + SHF_y[k])};
}

}  // namespace

// ------------------------------------------------------ magnitude pyramid

namespace {

// Weighted class offset of the coefficients of a band of a level: the weight
// of bands 1 and 2 is their level, band 3 weighs one less.
int Band_Offset(int band, int level) { return band == 3 ? level - 1 : level; }

// Hands the classes of the coefficients of `band` at `level`, and the maxima
// below them, to their parents: parent_of(line, pixel) is the max_image cell
// that takes the largest.
template <class Parent_Of>
void Hand_Up(int band, int level, Parent_Of parent_of) {
  const Image_Coord size = {pyramid_dim.x >> level, pyramid_dim.y >> level};
  const int first_line = SHF_x[band] * size.x;
  const int first_pixel = SHF_y[band] * size.y;
  const int offset = Band_Offset(band, level);
  for (int i = first_line; i < first_line + size.x; ++i) {
    const int* coefficient = image.row[i];
    const int* below = level > 1 ? max_image.row[i] : nullptr;
    for (int j = first_pixel; j < first_pixel + size.y; ++j) {
      int best = Magn_Val(coefficient[j], offset);
      if (below != nullptr) best = std::max(best, below[j]);
      int& parent = parent_of(i, j);
      parent = std::max(parent, best);
    }
  }
}

}  // namespace

// The maxima go up level by level from the finest, each band read in line
// order: a coefficient's parent is at half its line and pixel, and the
// offspring of root member k fill band k of the coarsest level.
int Calc_Max_Image() {
  const int L = pyramid_levels;
  const Image_Coord root = {pyramid_dim.x >> L, pyramid_dim.y >> L};
  max_image.reset({pyramid_dim.x / 2, pyramid_dim.y / 2});
  for (int level = 1; level < L; ++level)
    for (int band = 1; band <= 3; ++band)
      Hand_Up(band, level, [](int i, int j) -> int& {
        return max_image.row[i >> 1][j >> 1];
      });
  for (int band = 1; band <= 3; ++band) {
    const int line = SHF_x[band] * root.x, pixel = SHF_y[band] * root.y;
    Hand_Up(band, L, [&](int i, int j) -> int& {
      return max_image.row[((i - line) & ~1) + SHF_x[band]]
                          [((j - pixel) & ~1) + SHF_y[band]];
    });
  }
  int best = 0;
  for (int x = 0; x < root.x; ++x)
    for (int y = 0; y < root.y; ++y) {
      int own = Magn_Val(image.row[x][y], L + 1);
      // Member 0 of a root group has no offspring: it keeps its own class.
      if ((x & 1) == 0 && (y & 1) == 0) max_image.row[x][y] = own;
      best = std::max({best, own, max_image.row[x][y]});
    }
  return best;
}

// ------------------------------------------------------------ tree coder

template <class D>
int Node_Transition(int state, const Image_Coord& position, int* count) {
  int symbol = D::Symbol(node_model[model_number[state]], [&] {
    return node_symbols.symbol[state][Significant_Members(state, position)];
  });
  int fresh = node_symbols.members[state][symbol];
  *count = Member_Count(fresh);
  return Member_Flags(fresh);
}

template <class D>
void Output_Signs(int count, int mask, const Image_Coord& position) {
  // Every member is visited, those outside the mask changing nothing: no
  // branch depends on which members are new.
  int signs = D::Bits(count, [&] {
    int word = 0, bit = 0;
    for (int k = 0; k < 4; ++k) {
      const int fresh = mask >> (2 * k) & 1;
      word |= (fresh & (Member(position, k) < 0)) << bit;
      bit += fresh;
    }
    return word;
  });
  if constexpr (D::decoding) {
    int bit = 0;
    for (int rest = mask; rest != 0; rest &= rest - 1, ++bit) {
      const int negative = signs >> bit & 1;
      // act_value, negated (two's complement) for a negative sign
      Member(position, __builtin_ctz(rest) / 2) =
          (act_value ^ -negative) + negative;
    }
  }
}

template <class D>
void Node_Test(Tree_Node* entry) {
  const int weight = Weight(entry);
  if (threshold_bits < weight) {
    entry->flags |= 0x55;  // its last plane is done: open members are 0
    return;
  }
  threshold = 1 << (threshold_bits - weight);
  int count;
  int fresh = Node_Transition<D>(entry->flags & 0xFF, entry->position(), &count);
  if (fresh == 0) return;
  act_value = threshold > 1 ? threshold + threshold / 2 - 1 : 1;
  entry->flags |= fresh << 16;
  Output_Signs<D>(count, fresh, entry->position());
}

template <class D>
int Desc_Transition(int state, const Image_Coord& position) {
  if (Group_Flag_Coded(state)) {
    int none = D::Symbol(group_model[count0[state]], [&] {
      return Significant_Sets(state, position) == 0 ? 1 : 0;
    });
    if (none) return 0;
  }
  int symbol = D::Symbol(desc_model[model_number[state]], [&] {
    return desc_symbols.symbol[state][Significant_Sets(state, position)];
  });
  return Member_Flags(desc_symbols.members[state][symbol]) << 1;
}

template <class D>
void Desc_Test(Tree_Node* entry) {
  // Members found in this pass count as significant for the context.
  int state = (entry->flags & 0xFF) | (entry->flags >> 16 & 0xFF);
  int fresh = Desc_Transition<D>(state, entry->position());
  if (fresh == 0) return;
  entry->flags |= fresh;
  int child_code = (entry->flags & 0xFF00) - 0x200;
  if (child_code <= 0x2FF) child_code |= 0xAA;  // level 1: no offspring
  const bool root = (entry->flags & 0xFF00) >= root_code;
  for (int rest = fresh; rest != 0; rest &= rest - 1) {
    const int k = __builtin_ctz(rest) / 2;
    if (root && k == 3) child_code -= 0x100;  // band 3 weighs one less
    const Image_Coord child = Offspring(entry, k, root);
    LISP_Append(child.x, child.y, child_code);
    Node_Test<D>(LISP_end);
  }
}

template <class D>
int Sorting_Pass() {
  for (Tree_Node* entry = LISP_head->next; entry; entry = entry->next)
    if ((entry->flags & 0x55) != 0x55) {
      Node_Test<D>(entry);
      if (Budget_Reached<D>()) return 1;
    }
  for (Tree_Node* entry = LISP_head->next; entry; entry = entry->next)
    if ((entry->flags & 0xAA) != 0xAA) {
      Desc_Test<D>(entry);
      if (Budget_Reached<D>()) return 1;
    }
  return 0;
}

template <class D>
void Process_Bits(int mask, const Image_Coord& position) {
  // The members of the mask in order, found by their bits: no branch per
  // member left out.
  for (int rest = mask; rest != 0; rest &= rest - 1) {
    int& value = Member(position, __builtin_ctz(rest) / 2);
    int bit = D::Bits(1, [&] { return (std::abs(value) & threshold) ? 1 : 0; });
    if constexpr (D::decoding) {
      // Keep the lower middle of the half interval the bit selects.
      int half = threshold > 1 ? threshold / 2 : 1;
      int change = half - (threshold & (bit - 1));  // minus threshold for 0
      int sign = value >> 31;                        // -1 when negative
      value += (change ^ sign) - sign;
    }
  }
}

template <class D>
int Refinement_Pass() {
  Tree_Node* previous = LISP_head;
  while (Tree_Node* entry = previous->next) {
    if (Budget_Reached<D>()) return 1;
    const int weight = Weight(entry);
    if (threshold_bits < weight) {
      threshold = 0;
    } else {
      threshold = 1 << (threshold_bits - weight);
      // Members found in this pass get their first bit in the next one.
      if (int old = entry->flags & 0x55) Process_Bits<D>(old, entry->position());
    }
    entry->flags = (entry->flags | (entry->flags >> 16 & 0xFF)) & 0xFFFF;
    if (threshold <= 1 && (entry->flags & 0xAA) == 0xAA) {
      LISP_Remove(previous);  // nothing left to code for this group
    } else {
      previous = entry;
    }
  }
  return 0;
}

template <class D>
int Process_Quadrant(int bits, int band, Image_Coord size) {
  const int first_line = size.x * SHF_x[band], first_pixel = size.y * SHF_y[band];
  // Found coefficients hold their known bits plus bias (0 for t = 2).
  const int t = 1 << (bits + 1), mask = t - 1, bias = t / 2 - 1;
  threshold = t;
  Adaptive_Model value_model[5], low_model[5];
  for (int c = 0; c < 5; ++c) {
    value_model[c].set_symbols(2 * mask + 1);
    low_model[c].set_symbols(mask + 1);
  }
  int context = 0, before_last = 0, last = 0;
  for (int line = first_line; line < first_line + size.x; ++line)
    for (int n = 0; n < size.y; ++n) {
      // Serpentine scan: odd lines run right, even lines run left.
      int pixel = line & 1 ? first_pixel + n : first_pixel + size.y - 1 - n;
      // A coefficient found before codes its low bits, another its value:
      // the model and the symbol are chosen without a branch.
      int& v = image.row[line][pixel];
      const bool found = std::abs(v) >= t;
      Adaptive_Model& model = (found ? low_model : value_model)[context];
      int symbol = D::Symbol(model, [&] {
        return found ? std::abs(v) & mask : v + mask;
      });
      if constexpr (D::decoding) {
        const int sign = v >> 31;  // -1 when negative
        const int low_part = ((symbol - bias) ^ sign) - sign;
        v = found ? v + low_part : symbol - mask;
      }
      if (Budget_Reached<D>()) return 1;
      before_last = last;
      last = Magn_Val(v, 0);
      context = std::min(4, (before_last + last) >> 1);
    }
  return 0;
}

template <class D>
void Process_Bits_Left() {
  printf("\n  Switching coding method at rate%5.2f bits/pixel.\n\n",
         rate_mult * D::data_file.byte_count);
  const int L = pyramid_levels;
  Image_Coord size = {pyramid_dim.x >> L, pyramid_dim.y >> L};
  int weight = L;
  for (int level = L; level >= 1; --level) {
    for (int band = 1; band <= 3; ++band) {
      if (weight <= threshold_bits &&
          Process_Quadrant<D>(threshold_bits - weight, band, size))
        return;
      if (band == 2) --weight;
    }
    size = {2 * size.x, 2 * size.y};
  }
}

template <class D>
void Process_Image() {
  min_bits = 3;
  Set_Group_Models();
  Start_List();
  --threshold_bits;
  bool budget_reached = false;
  for (; threshold_bits >= min_bits; --threshold_bits)
    if (Sorting_Pass<D>() || Refinement_Pass<D>()) {
      budget_reached = true;
      break;
    }
  if (!budget_reached && threshold_bits >= 0) Process_Bits_Left<D>();
  code_time.stop();
  LISP_Release();
}

template <class D>
void Code_Header() {
  int lines_high = D::Bits(6, [] { return dimension.x >> 8; });
  int pixels_high = D::Bits(6, [] { return dimension.y >> 8; });
  int lines_low = D::Bits(8, [] { return dimension.x & 255; });
  int pixels_low = D::Bits(8, [] { return dimension.y & 255; });
  dimension = {lines_high * 256 + lines_low, pixels_high * 256 + pixels_low};
  threshold_bits = D::Bits(5, [] { return threshold_bits; });
  pel_bytes = D::Bits(1, [] { return pel_bytes - 1; }) + 1;
  smoothing = D::Bits(3, [] { return smoothing; });
  mean_shift = D::Bits(4, [] { return mean_shift; });
  mean = D::Bits(10, [] { return mean; });
}

#define PYRA_DIRECTION(D)                                               \
  template void Process_Image<D>();                                     \
  template int Sorting_Pass<D>();                                       \
  template int Refinement_Pass<D>();                                    \
  template void Node_Test<D>(Tree_Node*);                               \
  template void Desc_Test<D>(Tree_Node*);                               \
  template int Node_Transition<D>(int, const Image_Coord&, int*);       \
  template int Desc_Transition<D>(int, const Image_Coord&);             \
  template void Output_Signs<D>(int, int, const Image_Coord&);          \
  template void Process_Bits<D>(int, const Image_Coord&);               \
  template void Process_Bits_Left<D>();                                 \
  template int Process_Quadrant<D>(int, int, Image_Coord);              \
  template void Code_Header<D>();
PYRA_DIRECTION(Coding)
PYRA_DIRECTION(Decoding)
#undef PYRA_DIRECTION

// ------------------------------------------------------------- programs

namespace {

// Lossless runs stand for 8 bits per pixel in messages and results, but
// code and decode every plane, whatever the pixel size.
void Set_Budget() {
  bool lossless = !(std::isfinite(bit_rate) && bit_rate > 0);
  if (lossless) bit_rate = 8.0f;
  byte_budget = lossless ? NO_BYTE_BUDGET : Byte_Budget(bit_rate, rate_mult);
}

// What pyrapak adds to the shared encoding dialogue.
struct Greyscale_Encoder : Greyscale_Program {
  using Direction = Coding;
  static constexpr const char* lossless_usage =
      "\n\nFor lossless compression use bpp_rate = 0";
  static constexpr const char* rate_prompt = "Rate (bits/pixel, 0 = lossless)";
  static void Set_Budget() { ::Set_Budget(); }
  // Every field fits: at most 8192 lines and pixels, 2-byte samples give
  // fewer than 32 planes, and the transform keeps the mean within 10 bits.
  static void Check_Header() {}
};

// What pyradec adds to the shared decoding dialogue.
struct Greyscale_Decoder : Greyscale_Program {
  using Direction = Decoding;
  static constexpr const char* lossless_usage =
      "\n\nFor lossless recovery use bpp_rate = 0";
  static constexpr const char* rate_prompt =
      "Code rate (bits/pixel, 0 = lossless)";
  static float Set_Budget() {
    ::Set_Budget();
    return bit_rate;
  }
};

}  // namespace

int Pyrapak_Main(int argc, char* argv[]) {
  return Encoder_Main<Greyscale_Encoder>(argc, argv);
}

int Pyradec_Main(int argc, char* argv[]) {
  return Decoder_Main<Greyscale_Decoder>(argc, argv);
}
