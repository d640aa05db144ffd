#include "pyrachrom.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <algorithm>

#include "descendant_maxima.h"
#include "group_models.h"
#include "image_bw.h"

Image_3C image;
Image_3C max_image;
Encoder data_file;
Decoder coded_file;
Chronometer code_time, total_time;

Image_Coord pyramid_dim;
int pyramid_levels;
int threshold_bits;
int byte_budget;

Image_Coord dimension;
int mean[3];
int transf_matrix[3][3];

float threshold;
float act_value;
float bias[MAX_PLANES + 1];
float inc0, inc1;
int LSP_plane;
Image_Coord root_dim;
int root_code;

namespace {

float* LSP_mark[MAX_PLANES];  // most recent LSP entry at each refinement

// The lists of a run: an LSP that can hold every coefficient of the three
// components, and a LISP holding the root groups of each.
void Open_Lists() {
  LSP_plane = 0;
  LSP_Start(pyramid_dim.x / 4, 12 * pyramid_dim.y);
  LISP_Start();
  root_dim = {pyramid_dim.x >> pyramid_levels, pyramid_dim.y >> pyramid_levels};
  root_code = (pyramid_levels + 1) << 13;
  for (int component = 0; component < 3; ++component)
    for (int i = 0; i < root_dim.x; i += 2)
      for (int j = 0; j < root_dim.y; j += 2)
        LISP_Append(i, j, root_code + 256 * component + 2);
}

inline int Component(const Tree_Node* e) { return (e->flags >> 8) & 3; }

inline float& Cell(float** plane, const Image_Coord& group, int k) {
  return plane[group.x + SHF_x[k]][group.y + SHF_y[k]];
}

}  // namespace

// -------------------------------------------------------------- the coder

namespace {

// The joint symbols name sets of members (bit k for member k) by the
// tables of the group models; the encoder finds the open members at least as
// large as the threshold, and the open descendant sets holding such a
// coefficient.
template <class Way>
int Node_Transition(int f, const Image_Coord& position, int* count) {
  int set = 0;
  if constexpr (Way::encoding)
    for (int k = 0; k < 4; ++k)
      if (!(f >> (2 * k) & 1) &&
          std::fabs(Cell(image.current, position, k)) >= threshold)
        set |= 1 << k;
  int symbol =
      Way::Symbol(node_symbols.symbol[f][set], node_model[model_number[f]]);
  int fresh = node_symbols.members[f][symbol];
  *count = Member_Count(fresh);
  return Member_Flags(fresh);
}

template <class Way>
int Desc_Transition(int f, const Image_Coord& position) {
  int set = 0;
  if constexpr (Way::encoding)
    for (int k = 0; k < 4; ++k)
      if (!(f >> (2 * k + 1) & 1) &&
          Cell(max_image.current, position, k) >= threshold)
        set |= 1 << k;
  int symbol = desc_symbols.symbol[f][set];
  if (Group_Flag_Coded(f) &&
      Way::Symbol(symbol == 0, group_model[count0[f]]) == 1)
    return 0;
  symbol = Way::Symbol(symbol, desc_model[model_number[f]]);
  return Member_Flags(desc_symbols.members[f][symbol]) << 1;
}

// Signs of the newly significant members (bit t: the t-th is negative),
// their entry into the LSP and their new cell values.
template <class Way>
void Output_Signs(int count, int mask, const Image_Coord& position) {
  int signs = 0;
  if constexpr (Way::encoding)
    for (int k = 0, b = 1; k < 4; ++k)
      if (mask & (1 << (2 * k))) {
        if (Cell(image.current, position, k) < 0) signs |= b;
        b <<= 1;
      }
  signs = Way::Bits(count, signs);
  for (int k = 0, b = 1; k < 4; ++k)
    if (mask & (1 << (2 * k))) {
      float& cell = Cell(image.current, position, k);
      LSP_Insert(&cell);
      Way::New_Significant(cell, signs & b);
      b <<= 1;
    }
}

template <class Way>
void Node_Test(Tree_Node* e) {
  const Image_Coord position = e->position();
  int count;
  int mask = Node_Transition<Way>(e->flags & 0xFF, position, &count);
  if (mask == 0) return;
  e->flags |= mask;
  Output_Signs<Way>(count, mask, position);
}

template <class Way>
void Desc_Test(Tree_Node* e) {
  const Image_Coord position = e->position();
  int mask = Desc_Transition<Way>(e->flags & 0xFF, position);
  if (mask == 0) return;
  e->flags |= mask;
  int child_flags = (e->flags & 0xFFF00) - 0x2000;
  if (child_flags <= 0x2FFF) child_flags |= 0xAA;  // finest level
  bool root = (e->flags & 0xFF000) >= root_code;
  for (int k = 0; k < 4; ++k) {
    if (!(mask & (1 << (2 * k + 1)))) continue;
    if (root)
      LISP_Append(position.x + SHF_x[k] * root_dim.x,
                  position.y + SHF_y[k] * root_dim.y, child_flags);
    else
      LISP_Append(2 * (position.x + SHF_x[k]), 2 * (position.y + SHF_y[k]),
                  child_flags);
    Node_Test<Way>(LISP_end);
  }
}

template <class Way>
void Select_Component(int component) {
  image.set_color(component);
  if constexpr (Way::encoding) max_image.set_color(component);
}

template <class Way>
int Sorting_Pass() {
  Way::Sorting_Start();
  for (Tree_Node* e = LISP_head->next; e != nullptr; e = e->next) {
    if ((e->flags & 0x55) == 0x55) continue;
    image.set_color(Component(e));
    Node_Test<Way>(e);
    if (Way::Budget_Reached()) return 1;
  }
  Tree_Node* p = LISP_head;
  for (Tree_Node* e = p->next; e != nullptr; e = p->next) {
    if ((e->flags & 0xAA) != 0xAA) {
      Select_Component<Way>(Component(e));
      Desc_Test<Way>(e);
      if (Way::Budget_Reached()) return 1;
    }
    if ((e->flags & 0xFF) == 0xFF)
      LISP_Remove(p);
    else
      p = e;
  }
  return 0;
}

// Pass P refines, in insertion order, the coefficients found in sorting
// passes 0 to P - 1.
template <class Way>
int Refinement_Pass() {
  int P = LSP_plane++;
  LSP_mark[P] = LSP_Last();
  LSP_Reader reader;
  for (int q = 0; q < P; ++q) {
    Way::Plane_Start(q, P);
    while (reader.last != LSP_mark[q]) {
      Way::Refine(*reader.next());
      if (Way::Budget_Reached()) return 1;
    }
  }
  return 0;
}

}  // namespace

template <class Way>
void Process_Image() {
  threshold = std::ldexp(1.0f, threshold_bits);
  Set_Group_Models();
  Open_Lists();
  for (;;) {
    if (Sorting_Pass<Way>()) break;
    if (LSP_plane == MAX_PLANES) break;  // no mark left for another pass
    if (Refinement_Pass<Way>()) break;
    threshold *= 0.5f;
  }
  code_time.stop();
  LSP_Release();
  LISP_Release();
}

template void Process_Image<Encoding>();
template void Process_Image<Decoding>();

template <class Way>
void Code_Header() {
  Image_Coord high = {Way::Bits(6, dimension.x >> 8),
                      Way::Bits(6, dimension.y >> 8)};
  dimension.x = high.x * 256 + Way::Bits(8, dimension.x & 255);
  dimension.y = high.y * 256 + Way::Bits(8, dimension.y & 255);
  threshold_bits = Way::Bits(5, threshold_bits);
  for (int k = 0; k < 3; ++k) {
    mean[k] = Way::Bits(8, mean[k]);
    for (int l = 0; l < 3; ++l) {
      int& entry = transf_matrix[k][l];
      int high_byte = Way::Bits(8, entry >> 8);
      entry = high_byte * 256 + Way::Bits(8, entry & 255);
    }
  }
}

template void Code_Header<Encoding>();
template void Code_Header<Decoding>();

// -------------------------------------------------------- descendant maxima

int Calc_Max_Image() {
  Image_Coord root = {pyramid_dim.x >> pyramid_levels,
                      pyramid_dim.y >> pyramid_levels};
  max_image.reset({pyramid_dim.x / 2, pyramid_dim.y / 2});
  float overall = 0;
  for (int component = 0; component < 3; ++component) {
    image.set_color(component);
    max_image.set_color(component);
    float largest = Fill_Max_Plane(image.current, max_image.current, root,
                                   pyramid_levels);
    overall = std::max(overall, largest);
  }
  return First_Threshold_Bits(overall);
}

// ---------------------------------------------------------------- programs

namespace {

char names[3 * LINE_SIZE];
char* pic_f_name = names;
char* cod_f_name = names + LINE_SIZE;
char* new_f_name = names + 2 * LINE_SIZE;
float bit_rate;
float rate_mult;

}  // namespace

#include "program_dialogue.h"

namespace {

// Smallest image side the wavelet pyramid of the encoder takes.
constexpr int MIN_CODED_SIDE = 32;
// Largest threshold exponent the 5-bit header field carries.
constexpr int MAX_THRESHOLD_BITS = 31;

// A number read from the start of the text, the rest ignored; 0 when there
// is none, held within the integers.
int Int_Argument(const char* text) {
  long value = strtol(text, nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

long File_Size(const char* name) {
  FILE* file = fopen(name, "rb");
  if (file == nullptr) Error("< Decoder > cannot read from file");
  long size = fseek(file, 0, SEEK_END) == 0 ? ftell(file) : -1;
  fclose(file);
  if (size < 0) Error("< Decoder > cannot read from file");
  return size;
}

// What pyrachrom adds to the shared encoding dialogue.
struct Colour_Encoder {
  using Direction = Encoding;
  static constexpr const char* doc_file = "pyrachrom.doc";
  static constexpr const char* usage_arguments = " pixels/line bpp_rate";
  static constexpr const char* lossless_usage = "";
  static constexpr const char* usage_end = " ";
  static constexpr const char* rate_prompt = "Rate (bits/pixel)";

  // image_file coded_file lines pixels rate
  static bool Read_Arguments(int argc, char** argv) {
    if (argc != 6) return false;
    pic_f_name = argv[1];
    cod_f_name = argv[2];
    dimension = {Int_Argument(argv[3]), Int_Argument(argv[4])};
    bit_rate = Rate_Argument(argv[5]);
    return true;
  }
  static void Ask_Sample_Size() {}  // always 3 bytes per pixel
  static void Set_Budget() { byte_budget = Byte_Budget(bit_rate, rate_mult); }
  static void Read_Image() {
    image.read_pic(dimension, pic_f_name);
    image.transform();
    image.averages(mean);
    image.color_transform(transf_matrix);
  }
  static void Check_Header() {
    if (threshold_bits > MAX_THRESHOLD_BITS)
      Error("coefficient magnitudes too large for the coded-file header");
  }
};

// What pyrachromdec adds to the shared decoding dialogue.
struct Colour_Decoder {
  using Direction = Decoding;
  static constexpr const char* doc_file = "pyrachrom.doc";
  static constexpr const char* lossless_usage =
      "\n\nTo decode the whole file use bpp_rate = 0";
  static constexpr const char* rate_prompt =
      "Code rate (bits/pixel, 0 = whole file)";

  // A coded file's header is refused when it gives a size that the encoder
  // never codes: above its limit, or too small for the wavelet pyramid.
  static void Show_Size() {
    printf("\n  Image size = %d x %d\n", dimension.x, dimension.y);
    Check_Image_Size(dimension);
    if (dimension.x < MIN_CODED_SIDE || dimension.y < MIN_CODED_SIDE)
      Error("< Image_3C > dimension is too small or negative");
  }

  // Budget for the rate asked: never beyond the file's own bytes. At the
  // encoder's last decision the decoder, which reads two bytes ahead, counts
  // one or two bytes above the file's size, so the file's size plus one lets
  // it decode every decision and no byte past the end as data. A rate of 0
  // or less (or not a number) asks for the whole file, whose rate the sweep
  // records.
  static float Set_Budget() {
    long file_size = File_Size(cod_f_name);
    int whole_file = file_size < INT_MAX ? static_cast<int>(file_size) + 1
                                         : INT_MAX;
    bool whole = !(bit_rate > 0) || !std::isfinite(bit_rate);
    byte_budget =
        whole ? whole_file
              : std::min(Byte_Budget(bit_rate, rate_mult), whole_file);
    return whole ? rate_mult * file_size : bit_rate;
  }

  static float Squared_Peak() { return SQUARED_PEAK_8_BITS; }
  static void Reset_Image() { image.reset(dimension, mean, transf_matrix); }
};

}  // namespace

int Pyrachrom_Main(int argc, char** argv) {
  return Encoder_Main<Colour_Encoder>(argc, argv);
}

int Pyrachromdec_Main(int argc, char** argv) {
  return Decoder_Main<Colour_Decoder>(argc, argv);
}
