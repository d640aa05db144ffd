#include "codec/plain_codec.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "codec/greyscale_preparation.h"
#include "codec/plain_coder.h"
#include "codec/run_driver.h"
#include "tree/descendant_maxima.h"
#include "tree/reconstruction.h"

namespace pyra::plain {

// ------------------------------------------------------- leaf operations

template <class Way>
bool Coder<Way>::Budget_Reached() const {
  return way.data_file.byte_count >= byte_budget;
}

// The encoder leaves in a coefficient found significant only the part of
// its magnitude not yet coded; refinement bits take it down plane by plane.
// The decoder puts values inside the intervals the bits allow, as in
// reconstruction.h.
template <class Way>
int Coder<Way>::Member(const float* cell) {
  return way.Bit([&] { return std::fabs(*cell) >= threshold; });
}

template <class Way>
void Coder<Way>::Sign(float* cell) {
  const int negative = way.Bit([&] { return *cell < 0; });
  if constexpr (Way::decoding)
    *cell = Found_Value(act_value, negative);
  else
    *cell = std::fabs(*cell) - threshold;
}

template <class Way>
int Coder<Way>::Group_Quiet(int i, int j) {
  return way.Bit([&] {
    const uint8_t least = Exponent_Class(threshold);
    for (int k = 0; k < 4; ++k)
      if (max_image.row[i + SHF_x[k]][j + SHF_y[k]] >= least) return false;
    return true;
  });
}

template <class Way>
void Coder<Way>::Refine(float* cell) {
  const int bit = way.Bit([&] { return *cell >= threshold; });
  if constexpr (Way::decoding)
    Refine_Value(*cell, bit ? inc1_ : inc0_);
  else if (bit)
    *cell -= threshold;
}

// ------------------------------------------------------------ tree coder

// The lists of a run: an LSP that can hold every coefficient, and a LISP
// holding the root groups.
template <class Way>
void Coder<Way>::Open_Lists() {
  lsp_plane = 0;
  lsp.start();
  lisp.start();
  root_dim = {pyramid_dim.x >> pyramid_levels, pyramid_dim.y >> pyramid_levels};
  root_code = (pyramid_levels + 1) << 9;
  // Member 0 of a root group has no offspring: its descendant bit is set.
  for (int i = 0; i < root_dim.x; i += 2)
    for (int j = 0; j < root_dim.y; j += 2) lisp.append(i, j, root_code + 2);
}

// The run also ends before a pass beyond the tables of bit planes.
template <class Way>
bool Coder<Way>::Passes() {
  while (lsp_plane < MAX_PLANES && --threshold_bits >= min_bits) {
    const int plane = threshold_bits + 1;  // threshold 2^plane
    if (Sorting_Pass()) return true;
    Mark_Pass(*this, plane, SORTED_STEP);
    if (Refinement_Pass()) return true;
    Mark_Pass(*this, plane, 0);
    threshold /= 2;
  }
  return false;
}

template <class Way>
bool Coder<Way>::Process_Image() {
  threshold = std::ldexp(1.0f, threshold_bits);
  min_bits = -32;
  Open_Lists();
  bool budget_reached = false;
  if constexpr (Way::decoding) {
    // Every decision read before the end of the stream stands.
    way.data_file.stop_at_end = stop_at_end;
    try {
      budget_reached = Passes();
    } catch (const bits::End_Of_Data&) {
    }
  } else {
    budget_reached = Passes();
  }
  lsp.release();
  pyra::End(progress,
            Way::decoding ? pyra::Stage::decoding : pyra::Stage::coding);
  lisp.release();
  return budget_reached;
}

template <class Way>
int Coder<Way>::Sorting_Pass() {
  if constexpr (Way::decoding)
    Start_Found_Values(threshold, bias[lsp_plane], act_value);
  for (uint32_t n = 0; n < lisp.size(); ++n) {
    Tree_Node* e = lisp.entry(n);
    if ((e->flags & 0x55) == 0x55) continue;
    Node_Test(e);
    if (Budget_Reached()) return 1;
  }
  // Entries appended by Desc_Test are reached in this same sweep; finished
  // entries leave the list.
  LISP_List::Sweep sweep(lisp);
  while (Tree_Node* e = sweep.next()) {
    if ((e->flags & 0xaa) != 0xaa) {
      Desc_Test(e);
      if (Budget_Reached()) return 1;
    }
    if ((e->flags & 0xff) == 0xff) sweep.drop();
  }
  return 0;
}

// Refines, in insertion order, the cells found in the earlier passes.
template <class Way>
int Coder<Way>::Refinement_Pass() {
  const int p = lsp_plane++;
  lsp_mark_[p] = lsp.size();
  auto reader = lsp.reader([this](uint32_t place) {
    return &image.row[Cell_Place::Line(place)][Cell_Place::Pixel(place)];
  });
  for (int q = 0; q < p; ++q) {
    if constexpr (Way::decoding)
      Start_Refined_Values(threshold, q, p, bias[q], inc0_, inc1_);
    while (reader.count() != lsp_mark_[q]) {
      Refine(reader.next());
      if (Budget_Reached()) return 1;
    }
  }
  return 0;
}

template <class Way>
void Coder<Way>::Node_Test(Tree_Node* entry) {
  const int f = entry->flags & 0xff;
  for (int k = 0; k < 4; ++k) {
    if (f & (1 << 2 * k)) continue;
    const int line = entry->x + SHF_x[k], pixel = entry->y + SHF_y[k];
    float* cell = &image.row[line][pixel];
    if (!Member(cell)) continue;
    lsp.insert(Cell_Place::Of(0, line, pixel));
    entry->flags |= 1 << 2 * k;
    Sign(cell);
  }
}

template <class Way>
void Coder<Way>::Desc_Test(Tree_Node* entry) {
  const int f = entry->flags & 0xff, i = entry->x, j = entry->y;
  // A group with a significant member and no split set first says whether
  // any of its descendant sets is significant at all.
  if (f != 0 && (f & 0xaa) == 0 && Group_Quiet(i, j)) return;
  int offspring_flags = (entry->flags & 0xff00) - 0x200;
  if (offspring_flags <= 0x2ff) offspring_flags |= 0xaa;  // finest level
  const bool root = entry->flags >= root_code;
  const uint8_t least = Exponent_Class(threshold);
  for (int k = 0; k < 4; ++k) {
    if (f & (2 << 2 * k)) continue;
    const int a = i + SHF_x[k], b = j + SHF_y[k];
    if (!way.Bit([&] { return max_image.row[a][b] >= least; })) continue;
    entry->flags |= 2 << 2 * k;
    if (root)
      lisp.append(i + SHF_x[k] * root_dim.x, j + SHF_y[k] * root_dim.y,
                  offspring_flags);
    else
      lisp.append(2 * a, 2 * b, offspring_flags);
    Node_Test(lisp.last());
  }
}

template <class Way>
void Coder<Way>::Code_Header() {
  const int lines_high = way.Bits(6, [&] { return dimension.x >> 8; });
  const int pixels_high = way.Bits(6, [&] { return dimension.y >> 8; });
  const int lines_low = way.Bits(8, [&] { return dimension.x & 255; });
  const int pixels_low = way.Bits(8, [&] { return dimension.y & 255; });
  dimension = {lines_high * 256 + lines_low, pixels_high * 256 + pixels_low};
  threshold_bits = way.Bits(5, [&] { return threshold_bits; });
  bytes_per_sample = way.Bits(1, [&] { return bytes_per_sample - 1; }) + 1;
  smoothing = way.Bits(3, [&] { return smoothing; });
  mean_shift = way.Bits(4, [&] { return mean_shift; });
  mean = way.Bits(10, [&] { return mean; });
}

// ----------------------------------------------------- descendant maxima

template <class Way>
int Coder<Way>::Calc_Max_Image() {
  const int levels = pyramid_levels;
  const Image_Coord root = {pyramid_dim.x >> levels, pyramid_dim.y >> levels};
  max_image.reset({pyramid_dim.x / 2, pyramid_dim.y / 2}, "< Max_Plane >");
  return First_Threshold_Bits(
      Fill_Max_Plane(image.row, max_image.row, root, levels, threads));
}

template class Coder<Encoding>;
template class Coder<Decoding>;

// ------------------------------------------------------------------ runs

void Check_Encoding_Rate(float bit_rate) {
  if (!(std::isfinite(bit_rate) && bit_rate > 0))
    Error(pyra::Fault::argument,
          "rate must be above 0 bits/pixel: there is no lossless mode");
}

int Budget_Of_Rate(float bit_rate, Image_Coord size) {
  return Byte_Budget(bit_rate, Rate_Mult(size));
}

namespace {

// 5 bits for the threshold exponent, 10 for the mean, 4 for its shift:
// refuse an image whose numbers do not fit rather than write a header that
// says something else.
void Check_Header(const Encoder_Run& run) {
  if (run.threshold_bits > 31)
    Error(pyra::Fault::limit,
          "< Image_BW > coefficients are too large for the coded file");
  if (run.mean < 0 || run.mean > 1023 || run.mean_shift > 15)
    Error(pyra::Fault::limit,
          "< Image_BW > mean is out of the range of the coded file");
}

}  // namespace

Encoder::Encoder(const void* samples, Image_Coord size, int bytes_per_sample,
                 const Encode_Options& options)
    : run_(std::make_unique<Encoder_Run>()) {
  Check_Encoding_Rate(options.rate);
  Encoder_Run& run = *run_;
  run.progress = options.progress;
  run.threads = options.threads;
  run.vector = options.vector;
  run.dimension = size;
  run.rate_mult = Rate_Mult(size);
  run.byte_budget = Budget_Of_Rate(options.rate, size);
  run.image.load(size, samples, bytes_per_sample);
  Transform_And_Find_Maxima(run, options.smoothing);
  Check_Header(run);
}

Encoder::~Encoder() = default;

void Encoder::encode(pyra::Byte_Sink& out) { Encode_Stream(*run_, out); }

int Encoder::coded_bytes() const { return run_->way.data_file.byte_count; }

float Encoder::rate_mult() const { return run_->rate_mult; }

// A bits decoder reads no byte ahead: a header whose bits are there is
// whole, and one whose bits are not fails, whatever the options say.
Decoder::Decoder(pyra::Byte_Source& in, const Decode_Options& options)
    : run_(std::make_unique<Decoder_Run>()) {
  Decoder_Run& run = *run_;
  Start_Decoding(run, in, options);
  run.stop_at_end = options.data_end == Data_End::report;
  run.rate_mult = Rate_Mult(run.dimension);
  header_ = Greyscale_Header_Of(run);
}

Decoder::~Decoder() = default;

void Decoder::set_threads(int threads) { run_->threads = threads; }

Decode_Report Decoder::decode(int byte_budget) {
  Decoder_Run& run = *run_;
  run.byte_budget = byte_budget;
  return Decode_Stream(
      run, Data_End::fail,  // the passes stop at the end themselves
      [&](Float_Image_BW& image) {
        image.reset(run.dimension, run.bytes_per_sample, run.mean,
                    run.mean_shift, run.smoothing);
      },
      [] {});
}

Image_Coord Decoder::stored_size() const { return run_->image.stored_size(); }

void Decoder::store(void* samples) const { run_->image.store(samples); }

int Decoder::bytes_read() const { return run_->way.data_file.byte_count; }

float Decoder::rate_mult() const { return run_->rate_mult; }

}  // namespace pyra::plain
