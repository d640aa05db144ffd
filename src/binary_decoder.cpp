#include "binary_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "descendant_maxima.h"
#include "reconstruction.h"

Float_Image_BW image;
Max_Plane max_image;
Chronometer code_time, total_time;

Image_Coord pyramid_dim;
int pyramid_levels, threshold_bits, byte_budget, min_bits;
float threshold, act_value, bias[MAX_PLANES];
int LSP_plane;
Image_Coord root_dim;
int root_code;

Image_Coord dimension;
int pel_bytes, smoothing, mean, mean_shift;
float bit_rate, rate_mult;
char names[3][LINE_SIZE];
char* pic_f_name = names[0];
char* cod_f_name = names[1];
char* new_f_name = names[2];

Encoder Coding::data_file;
Decoder Decoding::data_file;

#include "program_dialogue.h"
#include "greyscale_dialogue.h"

// ---------------------------------------------------------- Max_Plane

void Max_Plane::reset(Image_Coord d) {
  free_mem();
  row = new (std::nothrow) float*[d.x];
  Test_Pointer(row, "< Max_Plane >");
  dim = d;
  for (int i = 0; i < d.x; ++i) {
    row[i] = new (std::nothrow) float[d.y]();
    Test_Pointer(row[i], "< Max_Plane >");
  }
}

void Max_Plane::free_mem() {
  if (row != nullptr)
    for (int i = dim.x - 1; i >= 0; --i) delete[] row[i];
  delete[] row;
  row = nullptr;
  dim = {0, 0};
}

namespace {

float* LSP_mark[MAX_PLANES];  // most recent LSP entry at each refinement

// The lists of a run: an LSP that can hold every coefficient, and a LISP
// holding the root groups.
void Open_Lists() {
  LSP_plane = 0;
  LSP_Start(pyramid_dim.x / 4, 4 * pyramid_dim.y);
  LISP_Start();
  root_dim = {pyramid_dim.x >> pyramid_levels, pyramid_dim.y >> pyramid_levels};
  root_code = (pyramid_levels + 1) << 9;
  // Member 0 of a root group has no offspring: its descendant bit is set.
  for (int i = 0; i < root_dim.x; i += 2)
    for (int j = 0; j < root_dim.y; j += 2) LISP_Append(i, j, root_code + 2);
}

// ------------------------------------------------------- leaf operations

float inc0, inc1;  // decoder: moves of a cell for a refinement bit 0 or 1

template <class Direction>
struct Leaf;

template <>
struct Leaf<Coding> {
  static int Put(int bit) {
    Coding::data_file.code_bit(bit);
    return bit;
  }
  static void Begin_Sorting() {}
  static void Begin_Refinement(int, int) {}

  // A coefficient found significant keeps only the part of its magnitude
  // not yet coded; refinement bits take it down plane by plane.
  static int Member(const float* cell) {
    return Put(std::fabs(*cell) >= threshold);
  }
  static void Sign(float* cell) {
    Put(*cell < 0);
    *cell = std::fabs(*cell) - threshold;
  }
  static int Group_Quiet(int i, int j) {
    int quiet = 1;
    for (int k = 0; k < 4; ++k)
      if (max_image.row[i + SHF_x[k]][j + SHF_y[k]] >= threshold) quiet = 0;
    return Put(quiet);
  }
  static int Descendants(int line, int pixel) {
    return Put(max_image.row[line][pixel] >= threshold);
  }
  static void Refine(float* cell) {
    int bit = *cell >= threshold;
    if (bit) *cell -= threshold;
    Put(bit);
  }
  static int Field(int width, int value) {
    Coding::data_file.code_bits(width, value);
    return value;
  }
};

template <>
struct Leaf<Decoding> {
  static int Get() { return Decoding::data_file.decode_bit(); }

  // Values inside the intervals the bits allow, as in reconstruction.h.
  static void Begin_Sorting() {
    Start_Found_Values(threshold, bias[LSP_plane], act_value);
  }
  static void Begin_Refinement(int q, int p) {
    Start_Refined_Values(threshold, q, p, bias[q], inc0, inc1);
  }

  static int Member(const float*) { return Get(); }
  static void Sign(float* cell) { *cell = Found_Value(act_value, Get()); }
  static int Group_Quiet(int, int) { return Get(); }
  static int Descendants(int, int) { return Get(); }
  static void Refine(float* cell) {
    Refine_Value(*cell, Get() ? inc1 : inc0);
  }
  static int Field(int width, int) {
    return Decoding::data_file.decode_bits(width);
  }
};

template <class Direction>
bool Budget_Reached() {
  return Direction::data_file.byte_count >= byte_budget;
}

}  // namespace

// ------------------------------------------------------------ tree coder

template <class Direction>
void Process_Image() {
  threshold = std::ldexp(1.0f, threshold_bits);
  min_bits = -32;
  Open_Lists();
  // The run also ends before a pass beyond the tables of bit planes.
  while (LSP_plane < MAX_PLANES && --threshold_bits >= min_bits) {
    if (Sorting_Pass<Direction>()) break;
    if (Refinement_Pass<Direction>()) break;
    threshold /= 2;
  }
  LSP_Release();
  code_time.stop();
  LISP_Release();
}

template <class Direction>
int Sorting_Pass() {
  Leaf<Direction>::Begin_Sorting();
  for (Tree_Node* e = LISP_head->next; e != nullptr; e = e->next) {
    if ((e->flags & 0x55) == 0x55) continue;
    Node_Test<Direction>(e);
    if (Budget_Reached<Direction>()) return 1;
  }
  // Entries appended by Desc_Test are reached in this same loop; finished
  // entries leave the list.
  Tree_Node* previous = LISP_head;
  for (Tree_Node* e = previous->next; e != nullptr; e = previous->next) {
    if ((e->flags & 0xaa) != 0xaa) {
      Desc_Test<Direction>(e);
      if (Budget_Reached<Direction>()) return 1;
    }
    if ((e->flags & 0xff) == 0xff)
      LISP_Remove(previous);
    else
      previous = e;
  }
  return 0;
}

// Refines, in insertion order, the cells found in the earlier passes.
template <class Direction>
int Refinement_Pass() {
  const int p = LSP_plane++;
  LSP_mark[p] = LSP_Last();
  LSP_Reader reader;
  for (int q = 0; q < p; ++q) {
    Leaf<Direction>::Begin_Refinement(q, p);
    while (reader.last != LSP_mark[q]) {
      Leaf<Direction>::Refine(reader.next());
      if (Budget_Reached<Direction>()) return 1;
    }
  }
  return 0;
}

template <class Direction>
void Node_Test(Tree_Node* entry) {
  const int f = entry->flags & 0xff;
  for (int k = 0; k < 4; ++k) {
    if (f & (1 << 2 * k)) continue;
    float* cell = &image.row[entry->x + SHF_x[k]][entry->y + SHF_y[k]];
    if (!Leaf<Direction>::Member(cell)) continue;
    LSP_Insert(cell);
    entry->flags |= 1 << 2 * k;
    Leaf<Direction>::Sign(cell);
  }
}

template <class Direction>
void Desc_Test(Tree_Node* entry) {
  const int f = entry->flags & 0xff, i = entry->x, j = entry->y;
  // A group with a significant member and no split set first says whether
  // any of its descendant sets is significant at all.
  if (f != 0 && (f & 0xaa) == 0 && Leaf<Direction>::Group_Quiet(i, j)) return;
  int offspring_flags = (entry->flags & 0xff00) - 0x200;
  if (offspring_flags <= 0x2ff) offspring_flags |= 0xaa;  // finest level
  const bool root = entry->flags >= root_code;
  for (int k = 0; k < 4; ++k) {
    if (f & (2 << 2 * k)) continue;
    const int a = i + SHF_x[k], b = j + SHF_y[k];
    if (!Leaf<Direction>::Descendants(a, b)) continue;
    entry->flags |= 2 << 2 * k;
    if (root)
      LISP_Append(i + SHF_x[k] * root_dim.x, j + SHF_y[k] * root_dim.y,
                  offspring_flags);
    else
      LISP_Append(2 * a, 2 * b, offspring_flags);
    Node_Test<Direction>(LISP_end);
  }
}

template <class Direction>
void Code_Header() {
  using L = Leaf<Direction>;
  const int lines_high = L::Field(6, dimension.x >> 8);
  const int pixels_high = L::Field(6, dimension.y >> 8);
  dimension.x = lines_high * 256 + L::Field(8, dimension.x & 255);
  dimension.y = pixels_high * 256 + L::Field(8, dimension.y & 255);
  threshold_bits = L::Field(5, threshold_bits);
  pel_bytes = L::Field(1, pel_bytes - 1) + 1;
  smoothing = L::Field(3, smoothing);
  mean_shift = L::Field(4, mean_shift);
  mean = L::Field(10, mean);
}

#define PYRA_DIRECTION(D)                 \
  template void Process_Image<D>();       \
  template int Sorting_Pass<D>();         \
  template int Refinement_Pass<D>();      \
  template void Node_Test<D>(Tree_Node*); \
  template void Desc_Test<D>(Tree_Node*); \
  template void Code_Header<D>();
PYRA_DIRECTION(Coding)
PYRA_DIRECTION(Decoding)
#undef PYRA_DIRECTION

// ----------------------------------------------------- descendant maxima

int Calc_Max_Image() {
  const int levels = pyramid_levels;
  const Image_Coord root = {pyramid_dim.x >> levels, pyramid_dim.y >> levels};
  max_image.reset({pyramid_dim.x / 2, pyramid_dim.y / 2});
  return First_Threshold_Bits(
      Fill_Max_Plane(image.row, max_image.row, root, levels));
}

// --------------------------------------------------------------- programs

namespace {

// pyrabinpak: no lossless mode, and a header whose fields must hold the
// image's numbers.
struct Plain_Bit_Encoder : Greyscale_Program {
  using Direction = Coding;
  static constexpr const char* lossless_usage = "";
  static constexpr const char* rate_prompt = "Rate (bits/pixel)";
  static void Set_Budget() {
    if (!(std::isfinite(bit_rate) && bit_rate > 0))
      Error("rate must be above 0 bits/pixel: there is no lossless mode");
    byte_budget = Byte_Budget(bit_rate, rate_mult);
  }
  // 5 bits for the threshold exponent, 10 for the mean, 4 for its shift:
  // refuse an image whose numbers do not fit rather than write a header
  // that says something else.
  static void Check_Header() {
    if (threshold_bits > 31)
      Error("< Image_BW > coefficients are too large for the coded file");
    if (mean < 0 || mean > 1023 || mean_shift > 15)
      Error("< Image_BW > mean is out of the range of the coded file");
  }
};

// pyrabindec: no lossless mode either; the rate is used as given.
struct Plain_Bit_Decoder : Greyscale_Program {
  using Direction = Decoding;
  static constexpr const char* lossless_usage = "";
  static constexpr const char* rate_prompt = "Code rate (bits/pixel)";
  static float Set_Budget() {
    byte_budget = Byte_Budget(bit_rate, rate_mult);
    return bit_rate;
  }
};

}  // namespace

int Pyrabinpak_Main(int argc, char* argv[]) {
  return Encoder_Main<Plain_Bit_Encoder>(argc, argv);
}

int Pyrabindec_Main(int argc, char* argv[]) {
  return Decoder_Main<Plain_Bit_Decoder>(argc, argv);
}
