#include "codec/grey_codec.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "base/parallel.h"
#include "codec/grey_coder.h"
#include "codec/greyscale_preparation.h"
#include "codec/header_checks.h"
#include "codec/run_driver.h"

namespace pyra::grey {

namespace {

int Weight(const Tree_Node* entry) { return (entry->flags & 0xFF00) >> 9; }

// Weighted class offset of the coefficients of a band of a level: the weight
// of bands 1 and 2 is their level, band 3 weighs one less.
int Band_Offset(int band, int level) { return band == 3 ? level - 1 : level; }

}  // namespace

template <class Way>
bool Coder<Way>::Budget_Reached() {
  if constexpr (Way::piped) {  // no check can stop a lossless run
    return byte_budget != NO_BYTE_BUDGET && way.Budget_Reached();
  } else {
    if (way.data_file.byte_count < byte_budget) return false;
    if constexpr (Way::decoding) return Keep_Or_Stop();
    return true;
  }
}

namespace {

// A decoding run's pyramid shown to its watch: rebuilt in a copy.
class Watched_Pyramid final : public Watched_Image {
 public:
  Watched_Pyramid(const Image_BW& image, Image_BW& copy)
      : image_(image), copy_(copy) {}
  void Store(void* samples) override {
    copy_.copy_from(image_);
    copy_.recover();
    copy_.store(samples);
  }

 private:
  const Image_BW& image_;
  Image_BW& copy_;
};

}  // namespace

// A kept run's or a watched budget's report is the one Decode_Stream gives
// a run stopped here.
template <class Way>
bool Coder<Way>::Keep_Or_Stop() {
  if constexpr (Way::decoding) {
    const auto& stream = way.data_file;
    if (kept != nullptr && !kept->kept && byte_budget == kept->budget) {
      kept->report = Report_Of(stream, Decode_End::budget);
      kept->image.copy_from(image);
      kept->kept = true;
      byte_budget = kept->then;
    }
    while (watch != nullptr && stream.byte_count >= byte_budget) {
      Watched_Pyramid shown(image, watched);
      const int next =
          watch->Met(byte_budget, Report_Of(stream, Decode_End::budget), shown);
      if (next <= byte_budget) throw Watch_Ended();
      byte_budget = next;
    }
    return stream.byte_count >= byte_budget;
  }
  return true;
}

template <class Way>
void Coder<Way>::Mark(int plane, int step) {
  if constexpr (Way::piped) {
    if (progress != nullptr) way.Pass_End(Pass_Mark(plane, step));
  } else {
    Mark_Pass(*this, plane, step);
  }
}

template <class Way>
void Coder<Way>::Tell_Switching() {
  if (progress == nullptr) return;
  if constexpr (Way::piped)
    way.Switching();
  else
    progress->switching(rate_mult * way.data_file.byte_count);
}

// Encoder: open members at least as large as the threshold, as a set (bit k
// for member k).
template <class Way>
int Coder<Way>::Significant_Members(int state, const Image_Coord& group) {
  int set = 0;
  for (int k = 0; k < 4; ++k)
    if (!(state >> (2 * k) & 1) && std::abs(Member(group, k)) >= threshold)
      set |= 1 << k;
  return set;
}

// Encoder: open descendant sets holding a class above the current plane, as
// a set (bit k for member k).
template <class Way>
int Coder<Way>::Significant_Sets(int state, const Image_Coord& group) {
  int set = 0;
  for (int k = 0; k < 4; ++k)
    if (!(state >> (2 * k + 1) & 1) &&
        max_image.row[group.x + SHF_x[k]][group.y + SHF_y[k]] > threshold_bits)
      set |= 1 << k;
  return set;
}

template <class Way>
void Coder<Way>::Prefetch_Members(const Tree_Node* entry) const {
  if (entry == nullptr) return;
  auto ask = [&](auto** rows) {
    __builtin_prefetch(rows[entry->x] + entry->y);
    __builtin_prefetch(rows[entry->x + 1] + entry->y);
  };
  if constexpr (widening) {
    if (image.narrow())
      ask(image.narrow_row);
    else
      ask(image.row);
  } else {
    ask(image.template plane<Coefficient>());
  }
}

template <class Way>
void Coder<Way>::Prefetch_Sets(const Tree_Node* entry) const {
  if constexpr (!Way::decoding) {
    // Only a group with an open set has its classes in the plane: those of
    // the finest level lie outside it.
    if (entry == nullptr || (entry->flags & 0xAA) == 0xAA) return;
    __builtin_prefetch(max_image.row[entry->x] + entry->y);
    __builtin_prefetch(max_image.row[entry->x + 1] + entry->y);
  }
}

// The list of a run: the root groups, member 0 of each without offspring.
template <class Way>
void Coder<Way>::Start_List() {
  lisp.start();
  root_dim = {pyramid_dim.x >> pyramid_levels, pyramid_dim.y >> pyramid_levels};
  root_code = (pyramid_levels + 1) << 9;
  for (int x = 0; x < root_dim.x; x += 2)
    for (int y = 0; y < root_dim.y; y += 2) lisp.append(x, y, root_code + 2);
}

// Where the offspring group of member k of an entry lies.
template <class Way>
Image_Coord Coder<Way>::Offspring(const Tree_Node* entry, int k,
                                  bool root) const {
  if (root)
    return {entry->x + SHF_x[k] * root_dim.x, entry->y + SHF_y[k] * root_dim.y};
  return {2 * (entry->x + SHF_x[k]), 2 * (entry->y + SHF_y[k])};
}

// ------------------------------------------------------ magnitude pyramid

// Hands the classes of the coefficients of `band` at `level`, and the maxima
// below them, to their parents: parent_of(line, pixel) is the max_image cell
// that takes the largest.
template <class Way>
template <class Parent_Of>
void Coder<Way>::Hand_Up(int band, int level, Parent_Of parent_of,
                         pyra::Thread_Team& team) {
  const Image_Coord size = {pyramid_dim.x >> level, pyramid_dim.y >> level};
  const int first_line = SHF_x[band] * size.x;
  const int first_pixel = SHF_y[band] * size.y;
  const int offset = Band_Offset(band, level);
  // Each 2 x 2 block of a band has one parent, and lines 2k and 2k + 1 hold
  // the blocks: a thread takes whole pairs, and no parent is another
  // thread's. A block's class is that of its largest magnitude.
  const long samples = static_cast<long>(size.x) * size.y;
  team.run(
      pyra::Threads_For(threads, samples), size.x / 2,
      [&](int, int first_pair, int end_pair) {
        for (int i = first_line + 2 * first_pair; i < first_line + 2 * end_pair;
             i += 2) {
          const Fixed* upper = image.plane<Fixed>()[i];
          const Fixed* lower = image.plane<Fixed>()[i + 1];
          const uint8_t* below_upper = level > 1 ? max_image.row[i] : nullptr;
          const uint8_t* below_lower =
              level > 1 ? max_image.row[i + 1] : nullptr;
          for (int j = first_pixel; j < first_pixel + size.y; j += 2) {
            const unsigned largest =
                std::max({Magnitude(upper[j]), Magnitude(upper[j + 1]),
                          Magnitude(lower[j]), Magnitude(lower[j + 1])});
            int best = Magnitude_Class(largest, offset);
            if (below_upper != nullptr)
              best = std::max<int>({best, below_upper[j], below_upper[j + 1],
                                    below_lower[j], below_lower[j + 1]});
            uint8_t& parent = parent_of(i, j);
            parent = static_cast<uint8_t>(std::max<int>(parent, best));
          }
        }
      });
}

// The maxima go up level by level from the finest, each band read in line
// order: a coefficient's parent is at half its line and pixel, and the
// offspring of root member k fill band k of the coarsest level.
template <class Way>
int Coder<Way>::Calc_Max_Image() {
  const int L = pyramid_levels;
  const Image_Coord root = {pyramid_dim.x >> L, pyramid_dim.y >> L};
  const Image_Coord half = {pyramid_dim.x / 2, pyramid_dim.y / 2};
  // Images of 121 lines and pixels or more have pyramids of 128 or more:
  // a smaller plane is that of a pyramid no run makes.
  if (half.x < 64 || half.y < 64)
    Error(pyra::Fault::argument,
          "< Image_BW > dimension is too small or negative");
  max_image.reset(half, "< Image_SP >");  // as the image planes say
  pyra::Thread_Team team(pyra::Threads_For(
      threads, static_cast<long>(pyramid_dim.x) * pyramid_dim.y / 4));
  for (int level = 1; level < L; ++level)
    for (int band = 1; band <= 3; ++band)
      Hand_Up(
          band, level,
          [&](int i, int j) -> uint8_t& {
            return max_image.row[i >> 1][j >> 1];
          },
          team);
  for (int band = 1; band <= 3; ++band) {
    const int line = SHF_x[band] * root.x, pixel = SHF_y[band] * root.y;
    Hand_Up(
        band, L,
        [&](int i, int j) -> uint8_t& {
          return max_image.row[((i - line) & ~1) + SHF_x[band]]
                              [((j - pixel) & ~1) + SHF_y[band]];
        },
        team);
  }
  int best = 0;
  for (int x = 0; x < root.x; ++x)
    for (int y = 0; y < root.y; ++y) {
      int own = Magn_Val(image.plane<Fixed>()[x][y], L + 1);
      // Member 0 of a root group has no offspring: it keeps its own class.
      if ((x & 1) == 0 && (y & 1) == 0)
        max_image.row[x][y] = static_cast<uint8_t>(own);
      best = std::max({best, own, static_cast<int>(max_image.row[x][y])});
    }
  return best;
}

// ------------------------------------------------------------ tree coder

template <class Way>
int Coder<Way>::Node_Transition(int state, const Image_Coord& position,
                                int* count) {
  int symbol = way.Symbol(node_model[model_number[state]], [&] {
    return node_symbols.symbol[state][Significant_Members(state, position)];
  });
  int fresh = node_symbols.members[state][symbol];
  *count = Member_Count(fresh);
  return Member_Flags(fresh);
}

template <class Way>
void Coder<Way>::Output_Signs(int count, int mask,
                              const Image_Coord& position) {
  // Every member is visited, those outside the mask changing nothing: no
  // branch depends on which members are new.
  int signs = way.Bits(count, [&] {
    int word = 0, bit = 0;
    for (int k = 0; k < 4; ++k) {
      const int fresh = mask >> (2 * k) & 1;
      word |= (fresh & (Member(position, k) < 0)) << bit;
      bit += fresh;
    }
    return word;
  });
  if constexpr (Way::decoding) {
    int bit = 0;
    for (int rest = mask; rest != 0; rest &= rest - 1, ++bit) {
      const int negative = signs >> bit & 1;
      // act_value, negated (two's complement) for a negative sign
      Member(position, __builtin_ctz(rest) / 2) =
          (act_value ^ -negative) + negative;
    }
  }
}

template <class Way>
void Coder<Way>::Node_Test(Tree_Node* entry) {
  const int weight = Weight(entry);
  if (threshold_bits < weight) {
    entry->flags |= 0x55;  // its last plane is done: open members are 0
    return;
  }
  threshold = 1 << (threshold_bits - weight);
  int count;
  int fresh = Node_Transition(entry->flags & 0xFF, entry->position(), &count);
  if (fresh == 0) return;
  act_value = threshold > 1 ? threshold + threshold / 2 - 1 : 1;
  entry->flags |= fresh << 16;
  Output_Signs(count, fresh, entry->position());
}

template <class Way>
int Coder<Way>::Desc_Transition(int state, const Image_Coord& position) {
  if (Group_Flag_Coded(state)) {
    int none = way.Symbol(group_model[count0[state]], [&] {
      return Significant_Sets(state, position) == 0 ? 1 : 0;
    });
    if (none) return 0;
  }
  int symbol = way.Symbol(desc_model[model_number[state]], [&] {
    return desc_symbols.symbol[state][Significant_Sets(state, position)];
  });
  return Member_Flags(desc_symbols.members[state][symbol]) << 1;
}

template <class Way>
void Coder<Way>::Desc_Test(Tree_Node* entry) {
  // Members found in this pass count as significant for the context.
  int state = (entry->flags & 0xFF) | (entry->flags >> 16 & 0xFF);
  int fresh = Desc_Transition(state, entry->position());
  if (fresh == 0) return;
  entry->flags |= fresh;
  int child_code = (entry->flags & 0xFF00) - 0x200;
  if (child_code <= 0x2FF) child_code |= 0xAA;  // level 1: no offspring
  const bool root = (entry->flags & 0xFF00) >= root_code;
  for (int rest = fresh; rest != 0; rest &= rest - 1) {
    const int k = __builtin_ctz(rest) / 2;
    if (root && k == 3) child_code -= 0x100;  // band 3 weighs one less
    const Image_Coord child = Offspring(entry, k, root);
    lisp.append(child.x, child.y, child_code);
    Node_Test(lisp.last());
  }
}

template <class Way>
int Coder<Way>::Sorting_Pass() {
  for (uint32_t n = 0; n < lisp.size(); ++n) {
    Tree_Node* entry = lisp.entry(n);
    Prefetch_Members(lisp.entry_or_null(n + LOOK_AHEAD));
    if ((entry->flags & 0x55) != 0x55) {
      Node_Test(entry);
      if (Budget_Reached()) return 1;
    }
  }
  // Entries appended by Desc_Test are reached in this same loop.
  for (uint32_t n = 0; n < lisp.size(); ++n) {
    Tree_Node* entry = lisp.entry(n);
    Prefetch_Sets(lisp.entry_or_null(n + LOOK_AHEAD));
    if ((entry->flags & 0xAA) != 0xAA) {
      Desc_Test(entry);
      if (Budget_Reached()) return 1;
    }
  }
  return 0;
}

template <class Way>
void Coder<Way>::Process_Bits(int mask, const Image_Coord& position) {
  // The members of the mask in order, found by their bits: no branch per
  // member left out.
  for (int rest = mask; rest != 0; rest &= rest - 1) {
    auto&& value = Member(position, __builtin_ctz(rest) / 2);
    int bit =
        way.Bits(1, [&] { return (std::abs(value) & threshold) ? 1 : 0; });
    if constexpr (Way::decoding) {
      // Keep the lower middle of the half interval the bit selects.
      int half = threshold > 1 ? threshold / 2 : 1;
      int change = half - (threshold & (bit - 1));  // minus threshold for 0
      int sign = value >> 31;                       // -1 when negative
      value += (change ^ sign) - sign;
    }
  }
}

template <class Way>
int Coder<Way>::Refinement_Pass() {
  LISP_List::Sweep sweep(lisp);
  while (Tree_Node* entry = sweep.next()) {
    Prefetch_Members(sweep.ahead(LOOK_AHEAD));
    if (Budget_Reached()) return 1;
    const int weight = Weight(entry);
    if (threshold_bits < weight) {
      threshold = 0;
    } else {
      threshold = 1 << (threshold_bits - weight);
      // Members found in this pass get their first bit in the next one.
      if (int old = entry->flags & 0x55) Process_Bits(old, entry->position());
    }
    entry->flags = (entry->flags | (entry->flags >> 16 & 0xFF)) & 0xFFFF;
    if (threshold <= 1 && (entry->flags & 0xAA) == 0xAA)
      sweep.drop();  // nothing left to code for this group
  }
  return 0;
}

template <class Way>
int Coder<Way>::Process_Quadrant(int bits, int band, Image_Coord size) {
  const int first_line = size.x * SHF_x[band],
            first_pixel = size.y * SHF_y[band];
  // Found coefficients hold their known bits plus bias (0 for t = 2).
  const int t = 1 << (bits + 1), mask = t - 1, bias = t / 2 - 1;
  threshold = t;
  // The band's own models, which no other step names: a two-thread encoder
  // counts their symbols on the walk's side (Walk_Symbol).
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
      auto&& v = Coefficient_At(line, pixel);
      const bool found = std::abs(v) >= t;
      Adaptive_Model& model = (found ? low_model : value_model)[context];
      int symbol = way.Walk_Symbol(
          model, [&] { return found ? std::abs(v) & mask : v + mask; });
      if constexpr (Way::decoding) {
        const int sign = v >> 31;  // -1 when negative
        const int low_part = ((symbol - bias) ^ sign) - sign;
        v = found ? v + low_part : symbol - mask;
      }
      if (Budget_Reached()) return 1;
      before_last = last;
      last = Magn_Val(v, 0);
      context = std::min(4, (before_last + last) >> 1);
    }
  return 0;
}

template <class Way>
bool Coder<Way>::Process_Bits_Left() {
  Tell_Switching();
  const int L = pyramid_levels;
  Image_Coord size = {pyramid_dim.x >> L, pyramid_dim.y >> L};
  int weight = L;
  for (int level = L; level >= 1; --level) {
    for (int band = 1; band <= 3; ++band) {
      if (weight <= threshold_bits &&
          Process_Quadrant(threshold_bits - weight, band, size))
        return true;
      // Each band ends a step of the last plane, coarse bands first.
      Mark(threshold_bits, 16 * level + 4 - band);
      if (band == 2) --weight;
    }
    size = {2 * size.x, 2 * size.y};
  }
  return false;
}

template <class Way>
bool Coder<Way>::Process_Image() {
  min_bits = 3;
  Set_Group_Models();
  Start_List();
  --threshold_bits;
  bool budget_reached = false;
  for (; threshold_bits >= min_bits; --threshold_bits) {
    if (Sorting_Pass()) {
      budget_reached = true;
      break;
    }
    Mark(threshold_bits, SORTED_STEP);
    if (Refinement_Pass()) {
      budget_reached = true;
      break;
    }
    Mark(threshold_bits, 0);
  }
  if (!budget_reached && threshold_bits >= 0)
    budget_reached = Process_Bits_Left();
  // A piped run's caller tells of the end once the encoder's side has ended.
  if constexpr (!Way::piped)
    pyra::End(progress,
              Way::decoding ? pyra::Stage::decoding : pyra::Stage::coding);
  lisp.release();
  return budget_reached;
}

template <class Way>
void Coder<Way>::Code_Header() {
  int lines_high = way.Bits(6, [&] { return dimension.x >> 8; });
  int pixels_high = way.Bits(6, [&] { return dimension.y >> 8; });
  int lines_low = way.Bits(8, [&] { return dimension.x & 255; });
  int pixels_low = way.Bits(8, [&] { return dimension.y & 255; });
  dimension = {lines_high * 256 + lines_low, pixels_high * 256 + pixels_low};
  threshold_bits = way.Bits(5, [&] { return threshold_bits; });
  bytes_per_sample = way.Bits(1, [&] { return bytes_per_sample - 1; }) + 1;
  smoothing = way.Bits(3, [&] { return smoothing; });
  mean_shift = way.Bits(4, [&] { return mean_shift; });
  mean = way.Bits(10, [&] { return mean; });
}

template class Coder<Planed<Encoding, int>>;
template class Coder<Planed<Encoding, int16_t>>;
template class Coder<Planed<Piped_Encoding, int>>;
template class Coder<Planed<Piped_Encoding, int16_t>>;
template class Coder<Planed<Decoding, Widening>>;

// ------------------------------------------------------------------ runs

Rate_Budget Budget_Of_Rate(float bit_rate, Image_Coord size) {
  if (!(std::isfinite(bit_rate) && bit_rate > 0)) return {NO_BYTE_BUDGET, 8.0f};
  return {Byte_Budget(bit_rate, Rate_Mult(size)), bit_rate};
}

namespace {

// Loads the samples into a run and readies them for coding; returns the
// rate the run stands for. Every field fits: at most 8192 lines and pixels,
// 2-byte samples give fewer than 32 planes, and the transform keeps the
// mean within 10 bits.
template <class Run>
float Prepare_Run(Run& run, const void* samples, Image_Coord size,
                  int bytes_per_sample, const Encode_Options& options) {
  run.progress = options.progress;
  run.threads = options.threads;
  run.vector = options.vector;
  run.dimension = size;
  const Rate_Budget budget = Budget_Of_Rate(options.rate, size);
  run.rate_mult = Rate_Mult(size);
  run.byte_budget = budget.bytes;
  run.image.load(size, samples, bytes_per_sample,
                 std::is_same_v<typename Run::Coefficient, int16_t>
                     ? Plane_Width::narrow
                     : Plane_Width::wide);
  Transform_And_Find_Maxima(run, options.smoothing);
  return budget.rate;
}

// Encode_Stream's steps in two threads: the walk codes the header and the
// passes in a thread of its own, this one codes their steps and tells the
// observer of what reads the byte count.
template <class Run>
void Encode_Piped(Run& run, pyra::Byte_Sink& out) {
  arith::Encoder& stream = run.way.stream;
  stream.open(out);
  const arith::Step_Coder coder{stream, run.byte_budget, run.progress,
                                run.rate_mult};
  arith::Code_Piped(run.way, coder, [&] {
    run.Code_Header();
    if (run.progress != nullptr) {
      run.way.Pass_End(HEADER_MARK);
      run.way.Begin(pyra::Stage::coding);
    }
    run.Process_Image();
  });
  pyra::End(run.progress, pyra::Stage::coding);
  stream.close();
}

}  // namespace

// A narrow plane when the samples allow it (Narrow_Plane_Fits). The second
// thread is worth its start on images that are worth a thread to the
// transforms.
Encoder::Encoder(const void* samples, Image_Coord size, int bytes_per_sample,
                 const Encode_Options& options) {
  const bool narrow = Narrow_Plane_Fits(size, samples, bytes_per_sample);
  const bool piped = pyra::Threads_For(options.threads,
                                       static_cast<long>(size.x) * size.y) >= 2;
  auto prepare = [&](auto& run) {
    run =
        std::make_unique<typename std::decay_t<decltype(run)>::element_type>();
    rate_ = Prepare_Run(*run, samples, size, bytes_per_sample, options);
  };
  if (piped && narrow)
    prepare(narrow_piped_run_);
  else if (piped)
    prepare(piped_run_);
  else if (narrow)
    prepare(narrow_run_);
  else
    prepare(run_);
}

Encoder::~Encoder() = default;

template <class Body>
auto Encoder::with_run(Body body) const {
  if (narrow_piped_run_) return body(*narrow_piped_run_);
  if (piped_run_) return body(*piped_run_);
  if (narrow_run_) return body(*narrow_run_);
  return body(*run_);
}

void Encoder::encode(pyra::Byte_Sink& out) {
  with_run([&](auto& run) {
    if constexpr (std::decay_t<decltype(run.way)>::piped)
      Encode_Piped(run, out);
    else
      Encode_Stream(run, out);
  });
}

int Encoder::coded_bytes() const {
  return with_run([](const auto& run) {
    if constexpr (std::decay_t<decltype(run.way)>::piped)
      return run.way.stream.byte_count;
    else
      return run.way.data_file.byte_count;
  });
}

float Encoder::rate_mult() const {
  return with_run([](const auto& run) { return run.rate_mult; });
}

Decoder::Decoder(pyra::Byte_Source& in, const Decode_Options& options)
    : run_(std::make_unique<Decoder_Run>()), data_end_(options.data_end) {
  Decoder_Run& run = *run_;
  Start_Decoding(run, in, options);
  pyra::Check_Header_Complete(run.way.data_file);
  run.rate_mult = Rate_Mult(run.dimension);
  run.watch = options.watch;
  header_ = Greyscale_Header_Of(run);
}

Decoder::~Decoder() = default;

void Decoder::set_threads(int threads) { run_->threads = threads; }

void Decoder::check_header() const {
  if (!Grey_Mean_Valid(header_.bytes_per_sample, header_.mean,
                       header_.mean_shift))
    Error(pyra::Fault::stream, "invalid < Decoder > file");
}

Decode_Report Decoder::decode(int byte_budget, int kept_budget) {
  check_header();
  Decoder_Run& run = *run_;
  run.byte_budget = byte_budget;
  if (kept_budget >= 0 && kept_budget < byte_budget) {
    kept_ = std::make_unique<Kept_Run>();
    kept_->budget = run.byte_budget = kept_budget;
    kept_->then = byte_budget;
    run.kept = kept_.get();
  }
  if (byte_budget == NO_DECISION) run.threshold_bits = 0;  // no plane to code
  return Decode_Stream(
      run, data_end_,
      [&](Image_BW& image) {
        image.reset(run.dimension, run.bytes_per_sample, run.mean,
                    run.mean_shift, run.smoothing, Plane_Width::narrow);
      },
      [] {});
}

Image_Coord Decoder::stored_size() const { return run_->image.stored_size(); }

void Decoder::store(void* samples) const { run_->image.store(samples); }

const Decode_Report* Decoder::kept(int budget) const {
  return kept_ != nullptr && kept_->kept && kept_->budget == budget
             ? &kept_->report
             : nullptr;
}

void Decoder::store_kept(void* samples) {
  Image_BW& image = kept_->image;
  if (image.levels > 0) image.recover();
  image.store(samples);
}

int Decoder::bytes_read() const { return run_->way.data_file.byte_count; }

float Decoder::rate_mult() const { return run_->rate_mult; }

}  // namespace pyra::grey
