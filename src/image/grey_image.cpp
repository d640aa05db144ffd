#include "image/grey_image.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/failure.h"
#include "base/image_coord.h"
#include "base/parallel.h"
#include "base/progress.h"
#include "transform/kernels.h"
#include "transform/padding.h"
#include "transform/sp_transform.h"
#include "transform/wavelet.h"

namespace pyra {

static const char* M_MSG = "< Image_SP >";

namespace {

// Border extension means; integer division truncates toward zero.
int Border_Mean(int a, int b) { return (a + b) / 2; }
int Border_Mean(int a, int b, int c) { return (a + b + c) / 3; }

// A stored sample: clipped to 0 .. top (255 or 65535); float samples are
// rounded first.
template <typename Sample>
int Output_Sample(Sample sample, int top) {
  if constexpr (std::is_integral_v<Sample>) {
    return sample <= 0 ? 0 : std::min(static_cast<int>(sample), top);
  } else {
    double value = std::floor(sample + 0.499);
    if (!(value > 0)) return 0;
    return static_cast<int>(std::min(value, static_cast<double>(top)));
  }
}

// Largest sample of `bytes`-byte samples.
int Top_Sample(int bytes) { return bytes == 1 ? 255 : 65535; }

void Check_Sample_Size(int bytes) {
  if (bytes != 1 && bytes != 2)
    Error(Fault::argument, "Invalid number of < Image_BW > bytes");
}

// Why an image of size d cannot be held, or nullptr when it can.
const char* Size_Refusal(Image_Coord d) {
  if (d.x < 64 || d.y < 64)
    return "< Image_BW > dimension is too small or negative";
  // Sizes come from coded-file headers too: refuse what cannot be padded.
  if (d.x > MAX_IMAGE_DIM || d.y > MAX_IMAGE_DIM)
    return "< Image_BW > dimension is too large";
  return nullptr;
}

// Largest mean shift a coded file may give. The integer image adds
// mean * 4^mean_shift to its lowest band: with a 10-bit mean it stays below
// 2^30, leaving room for the coefficients. The float image takes any shift
// of the 4-bit field.
template <typename Sample>
constexpr int Max_Mean_Shift() {
  return std::is_integral_v<Sample> ? 10 : 15;
}

}  // namespace

// ---------------------------------------------------------------- storage

template <typename Sample>
void Grey_Image<Sample>::check_size(Image_Coord d, int bytes) {
  Check_Sample_Size(bytes);
  if (const char* refusal = Size_Refusal(d)) Error(Fault::argument, refusal);
}

namespace {

// Rows of `lines` x `pixels` cells; a row that cannot be had leaves the rows
// before it for Delete_Rows and fails.
template <typename Cell>
Cell** New_Rows(int lines) {
  Cell** rows = new (std::nothrow) Cell*[lines];
  Test_Pointer(rows, M_MSG);
  for (int i = 0; i < lines; ++i) rows[i] = nullptr;
  return rows;
}

template <typename Cell>
Cell* New_Row(int pixels) {
  Cell* row = new (std::nothrow) Cell[pixels];
  Test_Pointer(row, M_MSG);
  return row;
}

template <typename Cell>
void Fill_Rows(Cell** rows, int lines, int pixels) {
  for (int i = 0; i < lines; ++i) rows[i] = New_Row<Cell>(pixels);
}

template <typename Cell>
void Delete_Rows(Cell**& rows, int lines) {
  if (rows == nullptr) return;
  for (int i = lines - 1; i >= 0; --i) delete[] rows[i];
  delete[] rows;
  rows = nullptr;
}

}  // namespace

// dim is set once every row is allocated: storage left half-allocated by a
// failure is never taken for storage held.
template <typename Sample>
void Grey_Image<Sample>::assign_mem(Image_Coord d, int bytes,
                                    Plane_Width width) {
  Check_Sample_Size(bytes);
  const bool narrow_wanted = width == Plane_Width::narrow;
  if ((row != nullptr || narrow_row != nullptr) && d == dim &&
      narrow() == narrow_wanted)
    return;
  free_mem();
  if (const char* refusal = Size_Refusal(d)) Error(Fault::argument, refusal);
  pyr_dim = {Grey_Padded_Side(d.x), Grey_Padded_Side(d.y)};
  if (narrow_wanted && std::is_integral_v<Sample>) {
    narrow_row = New_Rows<int16_t>(pyr_dim.x);
    Fill_Rows(narrow_row, pyr_dim.x, pyr_dim.y);
  } else {
    row = New_Rows<Sample>(pyr_dim.x);
    Fill_Rows(row, pyr_dim.x, pyr_dim.y);
  }
  dim = d;
}

template <typename Sample>
void Grey_Image<Sample>::free_mem() {
  // Storage is held from allocation on, also before a caller sets levels.
  Delete_Rows(row, pyr_dim.x);
  Delete_Rows(narrow_row, pyr_dim.x);
  dim = {0, 0};
  bytes_per_sample = 0;
  levels = -1;
}

// Row by row, so that the two planes are held together one row at a time.
template <typename Sample>
void Grey_Image<Sample>::widen() {
  if (narrow_row == nullptr) return;
  row = New_Rows<Sample>(pyr_dim.x);
  for (int i = 0; i < pyr_dim.x; ++i) {
    row[i] = New_Row<Sample>(pyr_dim.y);
    std::copy_n(narrow_row[i], pyr_dim.y, row[i]);
    delete[] narrow_row[i];
    narrow_row[i] = nullptr;
  }
  delete[] narrow_row;
  narrow_row = nullptr;
}

namespace {

// Each new column smooths the previous one along the lines, then each new
// line smooths the previous one along the pixels.
template <typename Cell>
void Extend_Rows(Cell** p, Image_Coord dim, Image_Coord pyr_dim) {
  const int last_line = dim.x - 1, width = pyr_dim.y;
  for (int j = dim.y; j < width; ++j) {
    p[0][j] = Border_Mean(p[0][j - 1], p[1][j - 1]);
    p[last_line][j] = Border_Mean(p[last_line][j - 1], p[last_line - 1][j - 1]);
    for (int i = last_line - 1; i >= 1; --i)
      p[i][j] = Border_Mean(p[i - 1][j - 1], p[i][j - 1], p[i + 1][j - 1]);
  }
  for (int i = dim.x; i < pyr_dim.x; ++i) {
    const Cell* above = p[i - 1];
    p[i][0] = Border_Mean(above[0], above[1]);
    p[i][width - 1] = Border_Mean(above[width - 1], above[width - 2]);
    for (int j = width - 2; j >= 1; --j)
      p[i][j] = Border_Mean(above[j - 1], above[j], above[j + 1]);
  }
}

}  // namespace

template <typename Sample>
void Grey_Image<Sample>::extend() {
  with_plane([&](auto** p) { Extend_Rows(p, dim, pyr_dim); });
}

template <typename Sample>
void Grey_Image<Sample>::load(Image_Coord d, const void* samples, int bytes,
                              Plane_Width width) {
  assign_mem(d, bytes, width);
  levels = 0;
  mean = 0;
  bytes_per_sample = bytes;
  const long count = static_cast<long>(dim.x) * dim.y;
  with_plane([&](auto** p) {
    using Cell = std::remove_reference_t<decltype(**p)>;
    pyra::For_Blocks(pyra::Threads_For(threads, count), dim.x,
                     [&](int, int first_line, int end) {
                       for (int i = first_line; i < end; ++i) {
                         const size_t first = static_cast<size_t>(i) * dim.y;
                         if (bytes == 1) {
                           const uint8_t* line =
                               static_cast<const uint8_t*>(samples) + first;
                           for (int j = 0; j < dim.y; ++j)
                             p[i][j] = static_cast<Cell>(line[j]);
                         } else {
                           const uint16_t* line =
                               static_cast<const uint16_t*>(samples) + first;
                           for (int j = 0; j < dim.y; ++j)
                             p[i][j] = static_cast<Cell>(line[j]);
                         }
                       }
                     });
  });
  extend();
}

// A size or sample size that load refuses gets a plane it can refuse.
bool Narrow_Plane_Fits(Image_Coord d, const void* samples, int bytes) {
  if (bytes != 2 || Size_Refusal(d) != nullptr) return bytes == 1;
  const uint16_t* all = static_cast<const uint16_t*>(samples);
  const size_t count = static_cast<size_t>(d.x) * static_cast<size_t>(d.y);
  return *std::max_element(all, all + count) <= NARROW_SAMPLE_LIMIT;
}

template <typename Sample>
int Grey_Image<Sample>::levels_for(Image_Coord d) {
  return std::min(max_levels(Grey_Padded_Side(d.x)),
                  max_levels(Grey_Padded_Side(d.y)));
}

template <typename Sample>
Image_Coord Grey_Image<Sample>::stored_size() const {
  const int scale = (1 << reduce) - 1;
  return {(dim.x + scale) >> reduce, (dim.y + scale) >> reduce};
}

template <typename Sample>
void Grey_Image<Sample>::store(void* samples) const {
  if (levels != 0) Error(Fault::argument, "cannot write < Image_BW >");
  const int top = Top_Sample(bytes_per_sample);
  const Image_Coord size = stored_size();
  const long count = static_cast<long>(size.x) * size.y;
  with_plane([&](auto** p) {
    pyra::For_Blocks(
        pyra::Threads_For(threads, count), size.x,
        [&](int, int first_line, int end) {
          for (int i = first_line; i < end; ++i) {
            const size_t first = static_cast<size_t>(i) * size.y;
            const auto* line = p[i];
            if (bytes_per_sample == 1) {
              uint8_t* out = static_cast<uint8_t*>(samples) + first;
              for (int j = 0; j < size.y; ++j)
                out[j] = static_cast<uint8_t>(Output_Sample(line[j], top));
            } else {
              uint16_t* out = static_cast<uint16_t*>(samples) + first;
              for (int j = 0; j < size.y; ++j)
                out[j] = static_cast<uint16_t>(Output_Sample(line[j], top));
            }
          }
        });
  });
}

template <typename Sample>
void Grey_Image<Sample>::reset(Image_Coord d, Plane_Width width) {
  assign_mem(d, 1, width);
  bytes_per_sample = 1;
  smoothing = mean_shift = mean = 0;
  levels = std::min(max_levels(pyr_dim.x), max_levels(pyr_dim.y));
  with_plane([&](auto** p) {
    for (int i = 0; i < pyr_dim.x; ++i) std::fill_n(p[i], pyr_dim.y, 0);
  });
}

template <typename Sample>
void Grey_Image<Sample>::copy_from(const Grey_Image& other) {
  assign_mem(other.dim, other.bytes_per_sample,
             other.narrow() ? Plane_Width::narrow : Plane_Width::wide);
  levels = other.levels;
  bytes_per_sample = other.bytes_per_sample;
  mean = other.mean;
  mean_shift = other.mean_shift;
  smoothing = other.smoothing;
  progress = other.progress;
  threads = other.threads;
  vector = other.vector;
  reduce = other.reduce;
  other.with_plane([&](auto** from) {
    auto** to = plane<std::remove_reference_t<decltype(**from)>>();
    for (int i = 0; i < pyr_dim.x; ++i) std::copy_n(from[i], pyr_dim.y, to[i]);
  });
}

template <typename Sample>
void Grey_Image<Sample>::reset(Image_Coord d, int bytes, int mean_value,
                               int shift, int smoothing_factor,
                               Plane_Width width) {
  if (shift < 0 || shift > Max_Mean_Shift<Sample>())
    Error(Fault::stream, "invalid < Image_BW > mean shift");
  if (const char* refusal = Size_Refusal(d)) Error(Fault::stream, refusal);
  reset(d, width);
  bytes_per_sample = bytes;
  mean = mean_value;
  mean_shift = shift;
  smoothing = smoothing_factor;
}

// ------------------------------------------------------- S+P transform

template <>
int Grey_Image<int>::max_levels(int n) {
  return std::min(Trailing_Zeros(n), Bit_Length(n) - 3);
}

namespace {

// mean * 4^mean_shift; header values a decoder reads unchecked must not
// make the shift undefined.
int Mean_Offset(int mean, int mean_shift) {
  return static_cast<int>(static_cast<unsigned>(mean) << (2 * mean_shift));
}

// Largest magnitude the inverse S+P transform takes in. No image comes near
// it (2-byte samples, their means and differences stay below 2^18), and from
// values within it no sum of one level leaves the integers. A corrupt coded
// file can give coefficients up to 2^31: they are held within it.
constexpr int SP_LIMIT = 1 << 23;

void Clip_Region(int** row, Image_Coord size, Pass_Work& work) {
  work.run(size.x, static_cast<long>(size.x) * size.y,
           [&](int, int first, int end) {
             // Locals, so that the compiler knows no store moves them and
             // runs the line as vectors.
             const int pixels = size.y;
             for (int i = first; i < end; ++i) {
               int* line = row[i];
               for (int j = 0; j < pixels; ++j)
                 line[j] = std::clamp(line[j], -SP_LIMIT, SP_LIMIT);
             }
           });
}

template <typename Cell, typename Value>
void Add_To_Region(Cell** row, Image_Coord size, Value value) {
  for (int i = 0; i < size.x; ++i)
    for (int j = 0; j < size.y; ++j) row[i][j] += value;
}

// Whether adding `offset` to every value of the region leaves it within
// 16 bits.
bool Sum_Fits_Narrow(int16_t** row, Image_Coord size, int offset) {
  for (int i = 0; i < size.x; ++i)
    for (int j = 0; j < size.y; ++j) {
      const long sum = static_cast<long>(row[i][j]) + offset;
      if (sum < INT16_MIN || sum > INT16_MAX) return false;
    }
  return true;
}

template <typename Sample>
void Scale_Region(Sample** row, Image_Coord size, double factor) {
  for (int i = 0; i < size.x; ++i)
    for (int j = 0; j < size.y; ++j)
      row[i][j] = static_cast<Sample>(row[i][j] * factor);
}

// The lowest band's mean, scaled down by 4 until it fits 10 bits: stays a
// double until the first reduction, each reduction rounds to a float.
template <typename Sample>
void Find_Mean(Sample** row, Image_Coord size, int* mean, int* mean_shift) {
  // Integer samples add up exactly; float samples in double.
  std::conditional_t<std::is_integral_v<Sample>, int64_t, double> sum = 0;
  for (int i = 0; i < size.x; ++i)
    for (int j = 0; j < size.y; ++j) sum += row[i][j];
  double m = static_cast<double>(sum) / (static_cast<double>(size.x) * size.y);
  *mean_shift = 0;
  while (m > 1000) {
    m = static_cast<float>(m * 0.25);
    ++*mean_shift;
  }
  *mean = static_cast<int>(m + 0.5);
}

}  // namespace

// The checks of both transforms, in the order they are reported; starts the
// stage to the progress observer and sets levels and smoothing.
template <typename Sample>
void Grey_Image<Sample>::begin_transform(int smoothing_factor) {
  if (levels != 0) Error(Fault::argument, "cannot transform < Image_BW >");
  if (dim.x <= 31 || dim.y <= 31)
    Error(Fault::argument, "< Image_BW > is too small to transform");
  pyra::Begin(progress, pyra::Stage::transform);
  levels = std::min(max_levels(pyr_dim.x), max_levels(pyr_dim.y));
  if (levels <= 2) Error(Fault::argument, "invalid < Image_BW > dimension");
  smoothing = smoothing_factor;
  if (smoothing < 0 || smoothing > 7)
    Error(Fault::argument, "invalid < Image_BW > smoothing factor");
}

// The forward pyramid in a narrow plane stores its values unchecked: for
// samples in [0, M], M <= NARROW_SAMPLE_LIMIT, every one fits 16 bits.
//
// One step, on 2n values within a range of width R >= 1 (translating the
// values translates the lows and changes no high): each low
// l = floor((a + b) / 2) of a pair (a, b) stays in the range; its high
// starts as h = a - b, and with c = 2 l' + l - 3 l'' (l', l'' the lows
// before and after, so |c| <= 3R) and the next pair's unpredicted high h''
// it loses floor((c - 2 h'' + 3) / 8). From h - l / 8 <= (15a - 17b + 1) / 16
// (values counted from the range's bottom) and 3 l'' + 2 h'' in
// [-R / 2 - 3 / 2, 7R / 2], every predicted high has
// |h| <= F(R) = floor((22 R + 11) / 16); the first and last highs, which lose
// floor((l - l') / 4), stay within (9 R + 7) / 8 <= F(R). F is reached
// (checked exhaustively for small R).
//
// A level on a band in [0, M]: the pass along the columns gives lows in
// [0, M] and highs within F(M); along the lines, those lows give lows in
// [0, M] and highs within F(M), and those highs (a range of width 2 F(M))
// give lows within F(M) and highs within F(2 F(M)). The next level starts
// again from [0, M]. The lowest band, in [0, M], loses its mean times 4^shift
// (at most M + 2^(2 shift - 1) plus rounding; shift <= 2 for M < 16000): it
// stays far inside. So the largest magnitude is F(2 F(M)), 32766 for
// M = 8665 (8-bit samples: 965; 12-bit: 15485), and 32769 for M = 8666.
template <>
void Grey_Image<int>::transform(int smoothing_factor) {
  begin_transform(smoothing_factor);
  Pass_Work work(Pass_Work::Pyramid::sp, pyr_dim, threads, vector);
  Image_Coord size = pyr_dim;
  with_plane([&](auto** p) {
    using Coefficient = std::remove_reference_t<decltype(**p)>;
    const SP_Passes<Coefficient>& passes = work.kernels.sp<Coefficient>();
    for (int level = 0; level < levels; ++level) {
      const long samples = static_cast<long>(size.x) * size.y;
      work.run(
          Strip_Count(size.y), samples, [&](int block, int first, int end) {
            passes.forward_columns(p, size, first, end, work.strips(block));
          });
      work.run(Strip_Count(size.x), samples,
               [&](int block, int first, int end) {
                 passes.forward_lines(p, size, first, end, work.strips(block));
               });
      size = {size.x / 2, size.y / 2};
    }
    Find_Mean(p, size, &mean, &mean_shift);
    Add_To_Region(p, size, -Mean_Offset(mean, mean_shift));
  });
  pyra::End(progress, pyra::Stage::transform);
}

namespace {

template <typename Coefficient>
SP_Pass<Coefficient> Inverse_Pass(const Transform_Kernels& kernels,
                                  bool lines) {
  const SP_Passes<Coefficient>& passes = kernels.sp<Coefficient>();
  return lines ? passes.inverse_lines : passes.inverse_columns;
}

// One inverse pass (along the lines, or the columns) over the top-left
// `size` of the plane. A narrow plane takes each block's strips up to the
// first whose results do not fit it; if a block stopped there, the plane is
// widened and the strips each block left are done in 32 bits. Every strip
// is transformed once, from the values the wide plane would hold: the
// samples do not depend on where (or on how many threads) it widened.
void Inverse_Pass(Grey_Image<int>& image, Image_Coord size, bool lines,
                  Pass_Work& work) {
  const int count = Strip_Count(lines ? size.x : size.y);
  const long samples = static_cast<long>(size.x) * size.y;
  if (image.narrow()) {
    const SP_Pass<int16_t> pass = Inverse_Pass<int16_t>(work.kernels, lines);
    std::vector<std::pair<int, int>> left(work.threads(), {0, 0});
    work.run(count, samples, [&](int block, int first, int end) {
      left[block] = {
          pass(image.narrow_row, size, first, end, work.strips(block)), end};
    });
    const bool all_fit =
        std::all_of(left.begin(), left.end(), [](std::pair<int, int> strips) {
          return strips.first == strips.second;
        });
    if (all_fit) return;
    image.widen();
    const SP_Pass<int> wide_pass = Inverse_Pass<int>(work.kernels, lines);
    for (const auto& [first, end] : left)
      if (first < end) wide_pass(image.row, size, first, end, work.strips(0));
    return;
  }
  const SP_Pass<int> pass = Inverse_Pass<int>(work.kernels, lines);
  work.run(count, samples, [&](int block, int first, int end) {
    pass(image.row, size, first, end, work.strips(block));
  });
}

// Adds the mean to the lowest band; a narrow plane that cannot hold the
// sums is widened first (its values are within 16 bits, far inside the
// clipping a wide plane gets before this).
void Add_Mean(Grey_Image<int>& image, Image_Coord size, int offset) {
  if (image.narrow() && !Sum_Fits_Narrow(image.narrow_row, size, offset))
    image.widen();
  if (image.narrow())
    Add_To_Region(image.narrow_row, size, offset);
  else
    Add_To_Region(image.row, size, offset);
}

}  // namespace

// A narrow plane needs no clipping: its values are within 16 bits.
template <>
void Grey_Image<int>::recover() {
  if (levels <= 0) Error(Fault::argument, "cannot recover < Image_BW >");
  pyra::Begin(progress, pyra::Stage::inverse_transform);
  Pass_Work work(Pass_Work::Pyramid::sp, pyr_dim, threads, vector);
  Image_Coord half = {pyr_dim.x >> levels, pyr_dim.y >> levels};
  if (!narrow()) Clip_Region(row, pyr_dim, work);
  Add_Mean(*this, half, Mean_Offset(mean, mean_shift));
  const int last = std::min(reduce, levels);  // a local: stores to samples
                                              // may not touch it
  for (int level = levels; level > last; --level) {
    // the band the level before rebuilt
    if (!narrow()) Clip_Region(row, half, work);
    const Image_Coord size = {2 * half.x, 2 * half.y};
    Inverse_Pass(*this, size, true, work);
    Inverse_Pass(*this, size, false, work);
    half = size;
  }
  levels = 0;
  pyra::End(progress, pyra::Stage::inverse_transform);
}

// ------------------------------------------- floating-point 9/7 pyramid

template <>
int Grey_Image<float>::max_levels(int n) {
  return Wavelet_Levels(n);
}

template <>
void Grey_Image<float>::extend() {
  Extend_Plane(row, dim, pyr_dim);
}

namespace {

// mean * 4^mean_shift, as a float.
float Mean_Value(int mean, int mean_shift) {
  return static_cast<float>(
      std::ldexp(static_cast<double>(mean), 2 * mean_shift));
}

// Weight of the low-band outputs of `level`, and the gain that undoes it.
double Low_Weight(int smoothing, int level) {
  return static_cast<float>(1 + static_cast<double>(0.8f) * smoothing /
                                    (level * level + 2));
}
double Low_Gain(int smoothing, int level) {
  return 1 / (1 + 0.8 * smoothing / (level * level + 2));
}

}  // namespace

template <>
void Grey_Image<float>::transform(int smoothing_factor) {
  begin_transform(smoothing_factor);
  Wavelet_Work work(pyr_dim, threads, vector);
  Image_Coord region = pyr_dim;
  for (int level = 0; level < levels; ++level) {
    Forward_Level(row, region, work, Low_Weight(smoothing, level));
    region = {region.x / 2, region.y / 2};
  }
  Find_Mean(row, region, &mean, &mean_shift);
  Add_To_Region(row, region, -Mean_Value(mean, mean_shift));
  pyra::End(progress, pyra::Stage::transform);
}

template <>
void Grey_Image<float>::recover() {
  if (levels <= 0) Error(Fault::argument, "cannot recover < Image_BW >");
  pyra::Begin(progress, pyra::Stage::inverse_transform);
  Wavelet_Work work(pyr_dim, threads, vector);
  Image_Coord lowest = {pyr_dim.x >> levels, pyr_dim.y >> levels};
  Add_To_Region(row, lowest, Mean_Value(mean, mean_shift));
  const int last = std::min(reduce, levels);
  for (int level = levels - 1; level >= last; --level) {
    Image_Coord region = {pyr_dim.x >> level, pyr_dim.y >> level};
    Inverse_Level(row, region, work, Low_Gain(smoothing, level));
  }
  // A low band left as it is holds the samples times 2 and the smoothing
  // weight of every level above it.
  double gain = 1;
  for (int level = 0; level < last; ++level)
    gain *= 0.5 * Low_Gain(smoothing, level);
  if (last > 0) Scale_Region(row, {pyr_dim.x >> last, pyr_dim.y >> last}, gain);
  levels = 0;
  pyra::End(progress, pyra::Stage::inverse_transform);
}

template class Grey_Image<int>;
template class Grey_Image<float>;

}  // namespace pyra
