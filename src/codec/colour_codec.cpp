/*
 * Codes the three decorrelated colour pyramids of an RGB image into one arithmetic-coded stream,
 * or rebuilds them from it, with the same control code for both directions. An encoding run loads
 * and transforms the image, takes the first threshold from the magnitude maxima, then codes header
 * and passes; a decoding run reads the header on construction and checks it before the passes
 * start. Process_Image alternates a sorting pass, which finds new coefficients through the group
 * list, with a refinement pass over those found earlier, and halves the threshold. Entry flags,
 * list order and pass marks must evolve identically in both directions, since the stream holds
 * decisions and no positions.
 */
#include "codec/colour_codec.h"

#include <algorithm>
#include <cmath>

#include "codec/colour_coder.h"
#include "codec/header_checks.h"
#include "codec/run_driver.h"
#include "tree/descendant_maxima.h"
#include "tree/reconstruction.h"

namespace pyra::colour {

namespace {

// Reads back the 256 * component that Open_Lists puts into the flags; Desc_Test hands these bits
// on to the offspring entries.
inline int Component(const Tree_Node* entry) { return (entry->flags >> 8) & 3; }

template <class Value>
inline Value& Cell(Value** plane, const Image_Coord& group, int k) {
  return plane[group.x + SHF_x[k]][group.y + SHF_y[k]];
}

}  // namespace

template <class Way>
bool Coder<Way>::Budget_Reached() const {
  // Callers ask after a whole group test or one refinement bit, so the byte count can pass the
  // budget a little before the run stops.
  return way.data_file.byte_count >= byte_budget;
}

// The lists of a run: an LSP that can hold every coefficient of the three
// components, and a LISP holding the root groups of each.
template <class Way>
void Coder<Way>::Open_Lists() {
  lsp_plane = 0;
  lsp.start();
  lisp.start();
  root_dim = {pyramid_dim.x >> pyramid_levels, pyramid_dim.y >> pyramid_levels};
  // Low flag bits: 2k is set once member k is significant, 2k + 1 once its descendant set is split
  // or absent. With 5 levels root_code is 6 << 13 = 0xC000, and a root group of component 1 starts
  // as 0xC102: the final 2 closes the set of member 0, which has no offspring.
  root_code = (pyramid_levels + 1) << 13;
  for (int component = 0; component < 3; ++component)
    for (int i = 0; i < root_dim.x; i += 2)
      for (int j = 0; j < root_dim.y; j += 2)
        lisp.append(i, j, root_code + 256 * component + 2);
}

// Must precede Node_Test and Desc_Test of an entry: the cells they reach, the component written
// into LSP places and the encoder's maxima rows all follow the last selection.
template <class Way>
void Coder<Way>::Select_Component(int component) {
  component_ = component;
  image.set_colour(component);
  if constexpr (!Way::decoding) max_rows_ = max_image[component].row;
}

// ------------------------------------------------------------ leaf steps

template <class Way>
void Coder<Way>::Sorting_Start() {
  // lsp_plane equals the number of the sorting pass here. The last possible pass uses bias[32],
  // which is why bias has one entry more than there are marks.
  if constexpr (Way::decoding)
    Start_Found_Values(threshold, bias[lsp_plane], act_value);
}

template <class Way>
void Coder<Way>::Plane_Start(int q, int P) {
  if constexpr (Way::decoding)
    Start_Refined_Values(threshold, q, P, bias[q], inc0, inc1);
}

template <class Way>
void Coder<Way>::New_Significant(float& cell, int negative) {
  // The encoder's cell turns from a signed value into an unsigned remainder, so its sign must be
  // coded before this. Example: -13 found at threshold 8 leaves 5.
  if constexpr (Way::decoding)
    cell = Found_Value(act_value, negative);
  else
    cell = (cell < 0 ? -cell : cell) - threshold;
}

template <class Way>
void Coder<Way>::Refine(float& cell) {
  // The encoder's remainder stays below twice the threshold, so one bit tells all. A remainder of
  // 5 gives 1 at threshold 4 (leaving 1), 0 at 2 and 1 at 1: together with the first 8 that is 13.
  const int bit = way.Bits(1, [&] { return cell >= threshold ? 1 : 0; });
  if constexpr (Way::decoding)
    Refine_Value(cell, bit ? inc1 : inc0);
  else if (bit)
    cell -= threshold;
}

// -------------------------------------------------------------- the coder

// The joint symbols name sets of members (bit k for member k) by the
// tables of the group models; the encoder finds the open members at least as
// large as the threshold, and the open descendant sets holding such a
// coefficient.
template <class Way>
int Coder<Way>::Significant_Members(int state, const Image_Coord& group) {
  int set = 0;
  // Example: threshold 8, state 0x01 and cells 9, 3, -8, 10. Member 0 is already significant and
  // is skipped, member 1 is too small, so the set is 1100 binary, 12.
  for (int k = 0; k < 4; ++k)
    if (!(state >> (2 * k) & 1) &&
        std::fabs(Cell(image.current, group, k)) >= threshold)
      set |= 1 << k;
  return set;
}

template <class Way>
int Coder<Way>::Significant_Sets(int state, const Image_Coord& group) {
  // The maxima are stored as exponent classes, so the threshold is brought to the same scale once
  // and the comparison is between bytes.
  const uint8_t least = Exponent_Class(threshold);
  int set = 0;
  for (int k = 0; k < 4; ++k)
    if (!(state >> (2 * k + 1) & 1) && Cell(max_rows_, group, k) >= least)
      set |= 1 << k;
  return set;
}

template <class Way>
int Coder<Way>::Node_Transition(int state, const Image_Coord& position,
                                int* count) {
  // Model and symbol table both depend on the state, which the decoder knows from its own flags;
  // the lambda supplies the encoder's side of the decision.
  int symbol = way.Symbol(node_model[model_number[state]], [&] {
    return node_symbols.symbol[state][Significant_Members(state, position)];
  });
  // A set of members 0 and 2 comes back as flags 0x11 with a count of 2. The count is also written
  // when nothing is new.
  int fresh = node_symbols.members[state][symbol];
  *count = Member_Count(fresh);
  return Member_Flags(fresh);
}

template <class Way>
int Coder<Way>::Desc_Transition(int state, const Image_Coord& position) {
  int sets = 0;  // encoder: the symbol of the significant sets
  if constexpr (!Way::decoding)
    sets = desc_symbols.symbol[state][Significant_Sets(state, position)];
  // For these states a flag of 1 says that no open set is significant and ends the step; symbol 0
  // stands for the empty set. After a 0 the symbol itself still follows.
  if (Group_Flag_Coded(state) &&
      way.Symbol(group_model[count0[state]], [&] { return sets == 0; }) == 1)
    return 0;
  int symbol =
      way.Symbol(desc_model[model_number[state]], [&] { return sets; });
  // The shift moves the flags from the member bits 2k to the descendant bits 2k + 1.
  return Member_Flags(desc_symbols.members[state][symbol]) << 1;
}

// Signs of the newly significant members (bit t: the t-th is negative),
// their entry into the LSP and their new cell values.
template <class Way>
void Coder<Way>::Output_Signs(int count, int mask,
                              const Image_Coord& position) {
  // Runs before the loop below, which overwrites the cells and with them the encoder's signs.
  // Example: mask 0x14 names members 1 and 2; with cells 9 and -10 the word is 2, as the second
  // new member is the negative one.
  int signs = way.Bits(count, [&] {
    int word = 0;
    for (int k = 0, b = 1; k < 4; ++k)
      if (mask & (1 << (2 * k))) {
        if (Cell(image.current, position, k) < 0) word |= b;
        b <<= 1;
      }
    return word;
  });
  for (int k = 0, b = 1; k < 4; ++k)
    if (mask & (1 << (2 * k))) {
      // Insertion order is the order of later refinement, so both directions have to insert
      // members alike.
      lsp.insert(Cell_Place::Of(component_, position.x + SHF_x[k],
                                position.y + SHF_y[k]));
      // The sign arrives as 0 or as the bit itself, which may be 1, 2, 4 or 8.
      New_Significant(Cell(image.current, position, k), signs & b);
      b <<= 1;
    }
}

template <class Way>
void Coder<Way>::Node_Test(Tree_Node* entry) {
  const Image_Coord position = entry->position();
  int count;
  int mask = Node_Transition(entry->flags & 0xFF, position, &count);
  if (mask == 0) return;
  // Closes the new members, so that later sorting passes code nothing more for them.
  entry->flags |= mask;
  Output_Signs(count, mask, position);
}

template <class Way>
void Coder<Way>::Desc_Test(Tree_Node* entry) {
  const Image_Coord position = entry->position();
  int mask = Desc_Transition(entry->flags & 0xFF, position);
  if (mask == 0) return;
  entry->flags |= mask;
  // Keeps level and component, clears the eight state bits and goes down one level: 0x6100 (level
  // 3, component 1) gives 0x4100, and 0x4100 gives 0x2100. The latter is level 1, so the next line
  // closes its four sets and makes it 0x21AA.
  int child_flags = (entry->flags & 0xFFF00) - 0x2000;
  if (child_flags <= 0x2FFF) child_flags |= 0xAA;  // finest level
  // The mask leaves out the component bits, so root groups of the three components compare alike.
  bool root = (entry->flags & 0xFF000) >= root_code;
  for (int k = 0; k < 4; ++k) {
    if (!(mask & (1 << (2 * k + 1)))) continue;
    // Offspring of a root member lie in the band that its shifts select, a whole root_dim away:
    // group {2, 4} with root_dim {8, 8} and shifts 1 and 0 leads to {10, 4}. Elsewhere coordinates
    // double: member {5, 2} leads to group {10, 4}.
    if (root)
      lisp.append(position.x + SHF_x[k] * root_dim.x,
                  position.y + SHF_y[k] * root_dim.y, child_flags);
    else
      lisp.append(2 * (position.x + SHF_x[k]), 2 * (position.y + SHF_y[k]),
                  child_flags);
    // The first loop of Sorting_Pass is over by now, so a new group has its members tested here;
    // otherwise they would wait for the next, lower threshold. The selected component is still
    // right, as offspring share it.
    Node_Test(lisp.last());
  }
}

template <class Way>
int Coder<Way>::Sorting_Pass() {
  Sorting_Start();
  for (uint32_t n = 0; n < lisp.size(); ++n) {
    Tree_Node* e = lisp.entry(n);
    // 0x55 means that all four members are significant; nothing is coded for such a group and the
    // decoder skips it by the same flags.
    if ((e->flags & 0x55) == 0x55) continue;
    Select_Component(Component(e));
    Node_Test(e);
    if (Budget_Reached()) return 1;
  }
  // Entries appended by Desc_Test are reached in this same sweep; finished
  // entries leave the list.
  LISP_List::Sweep sweep(lisp);
  while (Tree_Node* e = sweep.next()) {
    // Skipping groups with no open set also keeps the finest level away from the maxima, whose
    // planes have half the pyramid's size.
    if ((e->flags & 0xAA) != 0xAA) {
      Select_Component(Component(e));
      Desc_Test(e);
      if (Budget_Reached()) return 1;
    }
    // The entry is read again after Desc_Test may have appended others, so appending must leave
    // existing entries in place.
    if ((e->flags & 0xFF) == 0xFF) sweep.drop();
  }
  return 0;
}

// Pass P refines, in insertion order, the coefficients found in sorting
// passes 0 to P - 1.
template <class Way>
int Coder<Way>::Refinement_Pass() {
  int P = lsp_plane++;
  // Taken after sorting pass P, the mark also counts the coefficients just found. This pass stops
  // at the mark before it; the next one needs this mark.
  lsp_mark_[P] = lsp.size();
  // A place carries its own component, so refinement does not depend on Select_Component.
  auto reader = lsp.reader([this](uint32_t place) {
    return &image.plane[Cell_Place::Plane(place)][Cell_Place::Line(place)]
                       [Cell_Place::Pixel(place)];
  });
  // With marks 10, 25 and 40, pass 2 refines entries 0 to 9 with q = 0 and 10 to 24 with q = 1,
  // while the newest 15 wait. Pass 0 refines nothing, and equal marks give an empty round.
  for (int q = 0; q < P; ++q) {
    Plane_Start(q, P);
    while (reader.count() != lsp_mark_[q]) {
      Refine(*reader.next());
      if (Budget_Reached()) return 1;
    }
  }
  return 0;
}

template <class Way>
bool Coder<Way>::Process_Image() {
  threshold = std::ldexp(1.0f, threshold_bits);
  Set_Group_Models();
  Open_Lists();
  bool budget_reached = false;
  for (;;) {
    // Computed before Refinement_Pass raises lsp_plane, so both marks of a round name the same
    // plane. It may go below 0: from 10 threshold bits the twelfth sorting pass has plane -1 and
    // threshold 0.5.
    const int plane = threshold_bits - lsp_plane;  // threshold 2^plane
    if (Sorting_Pass()) {
      budget_reached = true;
      break;
    }
    Mark_Pass(*this, plane, SORTED_STEP);
    // Another refinement pass would write lsp_mark_[32], one past the array. A run therefore has
    // at most 33 sorting and 32 refinement passes.
    if (lsp_plane == MAX_PLANES) break;  // no mark left for another pass
    if (Refinement_Pass()) {
      budget_reached = true;
      break;
    }
    Mark_Pass(*this, plane, 0);
    threshold *= 0.5f;
  }
  pyra::End(progress,
            Way::decoding ? pyra::Stage::decoding : pyra::Stage::coding);
  lsp.release();
  lisp.release();
  return budget_reached;
}

template <class Way>
void Coder<Way>::Code_Header() {
  // Braced initialisers are evaluated left to right, which fixes the lines' bits ahead of the
  // pixels' in the stream; a plain function call would not promise this order.
  Image_Coord high = {way.Bits(6, [&] { return dimension.x >> 8; }),
                      way.Bits(6, [&] { return dimension.y >> 8; })};
  // The encoder assigns back the value it had: 1080 is coded as 4 and 56, and 4 * 256 + 56 is
  // 1080.
  dimension.x = high.x * 256 + way.Bits(8, [&] { return dimension.x & 255; });
  dimension.y = high.y * 256 + way.Bits(8, [&] { return dimension.y & 255; });
  threshold_bits = way.Bits(5, [&] { return threshold_bits; });
  for (int k = 0; k < 3; ++k) {
    mean[k] = way.Bits(8, [&] { return mean[k]; });
    for (int l = 0; l < 3; ++l) {
      int& entry = transf_matrix[k][l];
      // Two bytes hold entries of 0 to 65535; 20000 goes out as 78 and 32.
      int high_byte = way.Bits(8, [&] { return entry >> 8; });
      entry = high_byte * 256 + way.Bits(8, [&] { return entry & 255; });
    }
  }
}

// ------------------------------------------------------- descendant maxima

template <class Way>
int Coder<Way>::Calc_Max_Image() {
  // Needs the transformed image with pyramid_dim and pyramid_levels already set.
  Image_Coord root = {pyramid_dim.x >> pyramid_levels,
                      pyramid_dim.y >> pyramid_levels};
  // One maximum over the three components, because they share the threshold of each pass.
  uint8_t overall = 0;
  for (int component = 0; component < 3; ++component) {
    Maxima_Plane& maxima = max_image[component];
    maxima.reset({pyramid_dim.x / 2, pyramid_dim.y / 2}, "< Image_3C >");
    overall =
        std::max(overall, Fill_Max_Plane(image.plane[component], maxima.row,
                                         root, pyramid_levels, threads));
  }
  return First_Threshold_Bits(overall);
}

// The member templates are defined in this source file, so other sources can link to them just for
// the two directions instantiated here.
template class Coder<Encoding>;
template class Coder<Decoding>;

// ------------------------------------------------------------------ runs

Rate_Budget Budget_Of_Rate(float bit_rate, Image_Coord size) {
  return {Byte_Budget(bit_rate, Rate_Mult(size)), bit_rate};
}

Rate_Budget Budget_Of_Rate(float bit_rate, Image_Coord size,
                           long stream_bytes) {
  const float rate_mult = Rate_Mult(size);
  // The comparison comes before the narrowing and the + 1, so neither can overflow: 1000 bytes
  // give 1001, and INT_MAX or more gives INT_MAX.
  const int whole_stream =
      stream_bytes < INT_MAX ? static_cast<int>(stream_bytes) + 1 : INT_MAX;
  // The negated comparison catches zero, negative rates and NaN; the second test catches positive
  // infinity.
  const bool whole = !(bit_rate > 0) || !std::isfinite(bit_rate);
  if (whole) return {whole_stream, rate_mult * stream_bytes};
  // A rate beyond the stream has its budget cut to the stream, yet is reported as asked for.
  return {std::min(Byte_Budget(bit_rate, rate_mult), whole_stream), bit_rate};
}

namespace {

// An encoding run of the options, before its image is loaded.
std::unique_ptr<Encoder_Run> Started_Run(Image_Coord size,
                                         const Encode_Options& options) {
  auto run = std::make_unique<Encoder_Run>();
  // Threads and vector are references into the image, so setting them here reaches the load that
  // follows.
  run->progress = options.progress;
  run->threads = options.threads;
  run->vector = options.vector;
  run->dimension = size;
  run->rate_mult = Rate_Mult(size);
  run->byte_budget = Budget_Of_Rate(options.rate, size).bytes;
  return run;
}

// The loaded image readied for coding. The header fields other than the
// threshold fit: at most 8192 lines and pixels, means of 8-bit samples, and
// matrix entries of 0 to 20000.
void Prepare_Loaded(Encoder_Run& run) {
  run.image.progress = run.progress;
  run.image.transform();
  run.image.averages(run.mean);
  run.image.colour_transform(run.transf_matrix);
  // Calc_Max_Image reads both pyramid fields, so they are set between the transform and the search
  // for maxima.
  run.pyramid_dim = run.image.pyr_dim;
  run.pyramid_levels = Tree_Levels(run.pyramid_dim);
  pyra::Begin(run.progress, pyra::Stage::magnitudes);
  run.threshold_bits = run.Calc_Max_Image();
  pyra::End(run.progress, pyra::Stage::magnitudes);
  // The header's 5 bits end at 31. The test can come only after the maxima are known, and the
  // stage is reported as ended before a refusal.
  if (run.threshold_bits > MAX_THRESHOLD_BITS)
    Error(pyra::Fault::limit,
          "coefficient magnitudes too large for the coded-file header");
}

}  // namespace

Encoder::Encoder(const uint8_t* rgb, Image_Coord size,
                 const Encode_Options& options)
    : run_(Started_Run(size, options)) {
  run_->image.load(size, rgb);
  Prepare_Loaded(*run_);
}

Encoder::Encoder(Image_Coord size, const RGB_Line_Reader& read_lines,
                 const Encode_Options& options)
    : run_(Started_Run(size, options)) {
  run_->image.load(size, read_lines);
  Prepare_Loaded(*run_);
}

Encoder::~Encoder() = default;

// The passes use up the magnitudes in the image cells as they code them, so one Encoder serves for
// one stream.
void Encoder::encode(pyra::Byte_Sink& out) { Encode_Stream(*run_, out); }

int Encoder::coded_bytes() const { return run_->way.data_file.byte_count; }

float Encoder::rate_mult() const { return run_->rate_mult; }

Decoder::Decoder(pyra::Byte_Source& in, const Decode_Options& options)
    : run_(std::make_unique<Decoder_Run>()), data_end_(options.data_end) {
  Decoder_Run& run = *run_;
  Start_Decoding(run, in, options);
  // Comes before the fields are used, so a size or matrix from a truncated header goes no further.
  pyra::Check_Header_Complete(run.way.data_file);
  run.rate_mult = Rate_Mult(run.dimension);
  header_.dimension = run.dimension;
  header_.threshold_bits = run.threshold_bits;
  for (int k = 0; k < 3; ++k) {
    header_.mean[k] = run.mean[k];
    for (int l = 0; l < 3; ++l) header_.matrix[k][l] = run.transf_matrix[k][l];
  }
  // Noted now because the count keeps rising once the passes are decoded.
  header_.header_bytes = run.way.data_file.byte_count;
}

Decoder::~Decoder() = default;

void Decoder::set_threads(int threads) { run_->threads = threads; }

// The means are bytes, as their fields are; the matrix is one that the
// encoder writes (header_checks.h), which no greyscale stream gives.
void Decoder::check_header() const {
  const Image_Coord d = header_.dimension;
  if (std::max(d.x, d.y) > MAX_IMAGE_SIDE)
    Error(pyra::Fault::stream, "Image is too large!");
  if (d.x < MIN_CODED_SIDE || d.y < MIN_CODED_SIDE)
    Error(pyra::Fault::stream,
          "< Image_3C > dimension is too small or negative");
  if (!Colour_Matrix_Valid(header_.matrix))
    Error(pyra::Fault::stream, "invalid < Decoder > file");
}

Decode_Report Decoder::decode(int byte_budget) {
  // The image is set up from the header's size, means and matrix below, so a bad header has to be
  // refused first.
  check_header();
  Decoder_Run& run = *run_;
  run.byte_budget = byte_budget;
  return Decode_Stream(
      run, data_end_,
      [&](Image_3C& image) {
        image.reset(run.dimension, run.mean, run.transf_matrix);
      },
      // A stream with a step count that closed itself at the last decision
      // is refused here, as the decoding program always has.
      [&] { run.way.data_file.close_file(); });
}

Image_Coord Decoder::stored_size() const { return run_->image.stored_size(); }

void Decoder::store(uint8_t* rgb) const { run_->image.store(rgb); }

void Decoder::store_lines(int first, int lines, uint8_t* rgb) const {
  run_->image.store_lines(first, lines, rgb);
}

int Decoder::bytes_read() const { return run_->way.data_file.byte_count; }

float Decoder::rate_mult() const { return run_->rate_mult; }

}  // namespace pyra::colour
