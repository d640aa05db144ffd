#include "pyrachrom.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <algorithm>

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
Tree_Node* LISP_head;
Tree_Node* LISP_end;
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

// Calls visit(k, b) for each member taking part in a joint symbol, b being
// its bit: with kind 0 the members whose pixel bit is clear, with kind 1 those
// whose descendant bit is clear. Members whose other bit is clear too own the
// first bits, the rest follow, each in member order.
template <class Visit>
inline void For_Symbol_Bits(int f, int kind, Visit visit) {
  int b_open = 1, b_other = 1 << count0[f];
  for (int k = 0; k < 4; ++k) {
    if ((f >> (2 * k + kind)) & 1) continue;
    int& b = ((f >> (2 * k)) & 3) == 0 ? b_open : b_other;
    visit(k, b);
    b <<= 1;
  }
}

// Mask (bit 2k + kind per member) of the members whose bit is set in symbol.
inline int Symbol_Mask(int f, int kind, int symbol, int* count) {
  int mask = 0;
  For_Symbol_Bits(f, kind, [&](int k, int b) {
    if (symbol & b) {
      mask |= 1 << (2 * k + kind);
      ++*count;
    }
  });
  return mask;
}

}  // namespace

// -------------------------------------------------------------- the coder

namespace {

template <class Way>
int Node_Transition(int f, const Image_Coord& position, int* count) {
  int symbol = 0;
  if constexpr (Way::encoding)
    For_Symbol_Bits(f, 0, [&](int k, int b) {
      if (std::fabs(Cell(image.current, position, k)) >= threshold)
        symbol |= b;
    });
  symbol = Way::Symbol(symbol, node_model[model_number[f]]);
  *count = 0;
  return Symbol_Mask(f, 0, symbol, count);
}

template <class Way>
int Desc_Transition(int f, const Image_Coord& position) {
  int symbol = 0;
  if constexpr (Way::encoding)
    For_Symbol_Bits(f, 1, [&](int k, int b) {
      if (Cell(max_image.current, position, k) >= threshold) symbol |= b;
    });
  if (Group_Flag_Coded(f) &&
      Way::Symbol(symbol == 0, group_model[count0[f]]) == 1)
    return 0;
  symbol = Way::Symbol(symbol, desc_model[model_number[f]]);
  int count = 0;
  return Symbol_Mask(f, 1, symbol, &count);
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

float Max_Desc_Val(int level, int i, int j) {
  float result = 0;
  for (int k = 0; k < 4; ++k) {
    int a = i + SHF_x[k], b = j + SHF_y[k];
    result = std::fmax(result, std::fabs(image.current[a][b]));
    if (level >= 2) {
      float d = Max_Desc_Val(level - 1, 2 * a, 2 * b);
      max_image.current[a][b] = d;
      result = std::fmax(result, d);
    }
  }
  return result;
}

int Calc_Max_Image() {
  Image_Coord root = {pyramid_dim.x >> pyramid_levels,
                      pyramid_dim.y >> pyramid_levels};
  max_image.reset({pyramid_dim.x / 2, pyramid_dim.y / 2});
  float overall = 0;
  for (int component = 0; component < 3; ++component) {
    image.set_color(component);
    max_image.set_color(component);
    for (int i = 0; i < root.x; i += 2)
      for (int j = 0; j < root.y; j += 2) {
        overall = std::fmax(overall, std::fabs(image.current[i][j]));
        for (int k = 1; k < 4; ++k) {
          int a = i + SHF_x[k], b = j + SHF_y[k];
          overall = std::fmax(overall, std::fabs(image.current[a][b]));
          float d = Max_Desc_Val(pyramid_levels, i + SHF_x[k] * root.x,
                                 j + SHF_y[k] * root.y);
          max_image.current[a][b] = d;
          overall = std::fmax(overall, d);
        }
      }
  }
  // Below 1 the logarithm is negative or undefined: the first threshold is
  // then 1, which the header can carry.
  if (overall < 1) return 0;
  return static_cast<int>(std::log(static_cast<double>(overall)) / std::log(2.0));
}

// ---------------------------------------------------------------- programs

namespace {

char names[3 * LINE_SIZE];
char* pic_f_name = names;
char* cod_f_name = names + LINE_SIZE;
char* new_f_name = names + 2 * LINE_SIZE;
float bit_rate;
float rate_mult;

// Largest image side either program accepts.
constexpr int MAX_SIDE = 8192;
// Smallest image side the wavelet pyramid of the encoder takes.
constexpr int MIN_CODED_SIDE = 32;
// Largest threshold exponent the 5-bit header field carries.
constexpr int MAX_THRESHOLD_BITS = 31;
// Squared peak of 8-bit samples, for the PSNR.
constexpr float SQUARED_PEAK = 65025.0f;
// PSNR written to a sweep's results file for a pass without differences,
// where the PSNR is not defined: a finite number that plotting tools read,
// above any measurable PSNR (the greyscale decoder writes the same).
constexpr float NO_DIFFERENCE_PSNR = 999.99f;

const char* BANNER_TEXT =
    "\n\t* Please read the file \x60pyrachrom.doc' for instructions"
    "\n\t\t(its last section holds the legal notices)"
    "\n\t* Use \x60%s -u' for command-line usage information\n\n";

// A number read from the start of the text, the rest ignored; 0 when there
// is none, held within the integers.
int Int_Argument(const char* text) {
  long value = strtol(text, nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

float Rate_Argument(const char* text) {
  return static_cast<float>(strtod(text, nullptr));
}

void Check_Size(Image_Coord size) {
  if ((size.x > size.y ? size.x : size.y) > MAX_SIDE)
    Error("Image is too large!");
}

// A coded file's header is refused when it gives a size that the encoder
// never codes: above its limit, or too small for the wavelet pyramid.
void Check_Coded_Size(Image_Coord size) {
  Check_Size(size);
  if (size.x < MIN_CODED_SIDE || size.y < MIN_CODED_SIDE)
    Error("< Image_3C > dimension is too small or negative");
}

}  // namespace

int Pyrachrom_Main(int argc, char** argv) {
  if (argc == 2) {
    printf("\n* Usage:\n\n%s image_file coded_file number_lines pixels/line "
           "bpp_rate", argv[0]);
    puts(" ");
    return 0;
  }
  printf(BANNER_TEXT, argv[0]);
  if (argc == 6) {
    pic_f_name = argv[1];
    cod_f_name = argv[2];
    dimension = {Int_Argument(argv[3]), Int_Argument(argv[4])};
    bit_rate = Rate_Argument(argv[5]);
  } else {
    Input_Line("File with original image", pic_f_name);
    Input_Line("File with compressed image", cod_f_name);
    dimension.x = Input_Int("Number of image lines");
    dimension.y = Input_Int("Number of pixels per line");
    bit_rate = Input_Float("Rate (bits/pixel)");
  }
  rate_mult = Rate_Mult(dimension);
  Check_Size(dimension);
  byte_budget = Byte_Budget(bit_rate, rate_mult);
  total_time.start(nullptr);

  image.read_pic(dimension, pic_f_name);
  image.transform();
  pyramid_dim = image.pyr_dim;
  image.averages(mean);
  image.color_transform(transf_matrix);
  pyramid_levels = std::min(Max_Levels(pyramid_dim.x), Max_Levels(pyramid_dim.y));

  Chronometer max_time;
  max_time.start("\n  Starting computation of maximum magnitudes...");
  threshold_bits = Calc_Max_Image();
  max_time.display(" Maximum magnitudes computed in");
  if (threshold_bits > MAX_THRESHOLD_BITS)
    Error("coefficient magnitudes too large for the coded-file header");

  data_file.open_file(cod_f_name);
  Code_Header<Encoding>();
  code_time.start("\n  Starting image compression...");
  Process_Image<Encoding>();
  code_time.display(" Image compressed in");
  data_file.close_file();

  long size = data_file.byte_count;
  printf("\n  Compressed file size = %ld bytes (%6.3f bits/pixel).\n", size,
         rate_mult * size);
  total_time.display("\n  Total execution time (I/O included) =");
  puts(" ");
  return 0;
}

// ----------------------------------------------------------------- decoder

namespace {

enum class Mode { compare, save, interactive, sweep };

struct Session {
  Mode mode;
  bool compare;          // compare each decoded image with the original
  FILE* results;         // sweep: rate and PSNR per pass
  float last_rate, increment;  // sweep
};

long File_Size(const char* name) {
  FILE* file = fopen(name, "rb");
  if (file == nullptr) Error("< Decoder > cannot read from file");
  long size = fseek(file, 0, SEEK_END) == 0 ? ftell(file) : -1;
  fclose(file);
  if (size < 0) Error("< Decoder > cannot read from file");
  return size;
}

void Restart(Chronometer& clock) {
  clock.running = 0;
  clock.total_ticks = 0;
}

// Budget for the rate asked: never beyond the file's own bytes. At the
// encoder's last decision the decoder, which reads two bytes ahead, counts
// one or two bytes above the file's size, so the file's size plus one lets
// it decode every decision and no byte past the end as data. A rate of 0 or
// less (or not a number) asks for the whole file.
bool Set_Budget(long file_size) {
  int whole_file = file_size < INT_MAX ? static_cast<int>(file_size) + 1
                                       : INT_MAX;
  bool whole = !(bit_rate > 0) || !std::isfinite(bit_rate);
  byte_budget = whole ? whole_file
                      : std::min(Byte_Budget(bit_rate, rate_mult), whole_file);
  return whole;
}

// Decodes the file once at bit_rate (asked for first in interactive mode),
// rebuilds the image and compares it if asked. Returns the rate for the
// results file and the PSNR.
void Decode_Pass(const Session& session, float* rate_done, float* psnr) {
  coded_file.open_file(cod_f_name);
  Code_Header<Decoding>();
  printf("\n  Image size = %d x %d\n", dimension.x, dimension.y);
  Check_Coded_Size(dimension);
  rate_mult = Rate_Mult(dimension);
  if (session.mode == Mode::interactive)
    bit_rate = Input_Float("Code rate (bits/pixel, 0 = whole file)");
  long file_size = File_Size(cod_f_name);
  bool whole = Set_Budget(file_size);
  *rate_done = whole ? rate_mult * file_size : bit_rate;

  Restart(code_time);
  Restart(total_time);
  total_time.start(nullptr);
  image.reset(dimension, mean, transf_matrix);
  pyramid_dim = image.pyr_dim;
  pyramid_levels = std::min(Max_Levels(pyramid_dim.x), Max_Levels(pyramid_dim.y));
  code_time.start("\n  Starting image recovery...");
  Process_Image<Decoding>();
  code_time.display(" Image recovered in");
  coded_file.close_file();
  image.recover();
  total_time.stop();

  *psnr = NO_DIFFERENCE_PSNR;
  if (session.compare) {
    printf("\n  Rate =%6.3f bits/pixel --> ", rate_mult * coded_file.byte_count);
    float mse = image.compare(pic_f_name);
    if (mse > 0) {
      *psnr = static_cast<float>(log(SQUARED_PEAK / mse) * 4.34294481904);
      printf("mean squared-error =%8.3f =%7.2f dB PSNR\n", mse, *psnr);
    } else {
      puts("no differences encountered");
    }
  }
  total_time.display("\n  Total execution time (I/O included) =");
}

// What follows a pass; true when another pass is due.
bool Next_Pass(Session& session, float rate_done, float psnr) {
  switch (session.mode) {
    case Mode::interactive:
      if (Input_Answer("Save new image to disk")) {
        Input_Line("Name of the new image file", new_f_name);
        image.write_pic(new_f_name);
      }
      return Input_Answer("Test new rate");
    case Mode::save:
      image.write_pic(new_f_name);
      return false;
    case Mode::compare:
      return false;
    case Mode::sweep:
    {
      fprintf(session.results, "%9.4f %9.4f\n", rate_done, psnr);
      float next_rate = bit_rate + session.increment;
      // An increment too small to move the rate ends the sweep.
      bool advanced = next_rate > bit_rate;
      bit_rate = next_rate;
      return advanced && !(bit_rate > session.last_rate);
    }
  }
  return false;
}

Session Prompted_Session() {
  Session session = {Mode::sweep, true, nullptr, 0, 0};
  if (Input_Answer("Interactive mode")) session.mode = Mode::interactive;
  Input_Line("Name of the compressed image file", cod_f_name);
  if (session.mode == Mode::interactive)
    session.compare = Input_Answer("Recovered image will be compared to original");
  if (session.compare) Input_Line("File with original image", pic_f_name);
  if (session.mode == Mode::sweep) {
    session.results = Open_File("File with rate x PSNR results", "wt");
    bit_rate = Input_Float("First rate (bits/pixel)");
    session.last_rate = Input_Float("Last rate  (bits/pixel)");
    session.increment = Input_Float("Rate increment");
    while (!(session.increment > 0)) {
      fputs("Rate increment must be greater than 0: please repeat input.",
            stderr);
      session.increment = Input_Float("Rate increment");
    }
  }
  return session;
}

}  // namespace

int Pyrachromdec_Main(int argc, char** argv) {
  if (argc == 2) {
    printf("\n* Usage to compare the recovered image with the original:\n\n"
           "%s  coded_file  original_image  bpp_rate\n", argv[0]);
    printf("\n* Usage to save the recovered image:\n\n"
           "%s -s  coded_file  new_image_file  bpp_rate", argv[0]);
    printf("\n\nTo decode the whole file use bpp_rate = 0");
    puts(" \n");
    return 0;
  }
  printf(BANNER_TEXT, argv[0]);
  Session session = {Mode::compare, true, nullptr, 0, 0};
  if (argc == 4) {
    cod_f_name = argv[1];
    pic_f_name = argv[2];
    bit_rate = Rate_Argument(argv[3]);
  } else if (argc == 5) {
    if (argv[1][0] != '-' || argv[1][1] != 's')
      Error("invalid command-line option");
    session = {Mode::save, false, nullptr, 0, 0};
    cod_f_name = argv[2];
    new_f_name = argv[3];
    bit_rate = Rate_Argument(argv[4]);
  } else {
    session = Prompted_Session();
  }
  float rate_done, psnr;
  do Decode_Pass(session, &rate_done, &psnr);
  while (Next_Pass(session, rate_done, psnr));
  if (session.results != nullptr) fclose(session.results);
  puts(" ");
  return 0;
}
