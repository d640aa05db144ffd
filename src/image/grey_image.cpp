#include "image/grey_image.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <type_traits>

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

// dim is set once every row is allocated: storage left half-allocated by a
// failure is never taken for storage held.
template <typename Sample>
void Grey_Image<Sample>::assign_mem(Image_Coord d, int bytes) {
  Check_Sample_Size(bytes);
  if (row != nullptr && d == dim) return;
  free_mem();
  if (const char* refusal = Size_Refusal(d)) Error(Fault::argument, refusal);
  pyr_dim = {Grey_Padded_Side(d.x), Grey_Padded_Side(d.y)};
  row = new (std::nothrow) Sample*[pyr_dim.x];
  Test_Pointer(row, M_MSG);
  for (int i = 0; i < pyr_dim.x; ++i) row[i] = nullptr;
  for (int i = 0; i < pyr_dim.x; ++i) {
    row[i] = new (std::nothrow) Sample[pyr_dim.y];
    Test_Pointer(row[i], M_MSG);
  }
  dim = d;
}

template <typename Sample>
void Grey_Image<Sample>::free_mem() {
  // Storage is held from allocation on, also before a caller sets levels.
  if (row != nullptr) {
    for (int i = pyr_dim.x - 1; i >= 0; --i) delete[] row[i];
    delete[] row;
  }
  row = nullptr;
  dim = {0, 0};
  bytes_per_sample = 0;
  levels = -1;
}

// Each new column smooths the previous one along the lines, then each new
// line smooths the previous one along the pixels.
template <typename Sample>
void Grey_Image<Sample>::extend() {
  Sample** p = row;
  const int last_line = dim.x - 1, width = pyr_dim.y;
  for (int j = dim.y; j < width; ++j) {
    p[0][j] = Border_Mean(p[0][j - 1], p[1][j - 1]);
    p[last_line][j] = Border_Mean(p[last_line][j - 1], p[last_line - 1][j - 1]);
    for (int i = last_line - 1; i >= 1; --i)
      p[i][j] = Border_Mean(p[i - 1][j - 1], p[i][j - 1], p[i + 1][j - 1]);
  }
  for (int i = dim.x; i < pyr_dim.x; ++i) {
    const Sample* above = p[i - 1];
    p[i][0] = Border_Mean(above[0], above[1]);
    p[i][width - 1] = Border_Mean(above[width - 1], above[width - 2]);
    for (int j = width - 2; j >= 1; --j)
      p[i][j] = Border_Mean(above[j - 1], above[j], above[j + 1]);
  }
}

template <typename Sample>
void Grey_Image<Sample>::load(Image_Coord d, const void* samples, int bytes) {
  assign_mem(d, bytes);
  levels = 0;
  mean = 0;
  bytes_per_sample = bytes;
  const long count = static_cast<long>(dim.x) * dim.y;
  pyra::For_Blocks(pyra::Threads_For(threads, count), dim.x,
                   [&](int, int first_line, int end) {
                     for (int i = first_line; i < end; ++i) {
                       const size_t first = static_cast<size_t>(i) * dim.y;
                       if (bytes == 1) {
                         const uint8_t* line =
                             static_cast<const uint8_t*>(samples) + first;
                         for (int j = 0; j < dim.y; ++j)
                           row[i][j] = static_cast<Sample>(line[j]);
                       } else {
                         const uint16_t* line =
                             static_cast<const uint16_t*>(samples) + first;
                         for (int j = 0; j < dim.y; ++j)
                           row[i][j] = static_cast<Sample>(line[j]);
                       }
                     }
                   });
  extend();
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
  pyra::For_Blocks(
      pyra::Threads_For(threads, count), size.x,
      [&](int, int first_line, int end) {
        for (int i = first_line; i < end; ++i) {
          const size_t first = static_cast<size_t>(i) * size.y;
          const Sample* line = row[i];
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
}

template <typename Sample>
void Grey_Image<Sample>::reset(Image_Coord d) {
  assign_mem(d, 1);
  bytes_per_sample = 1;
  smoothing = mean_shift = mean = 0;
  levels = std::min(max_levels(pyr_dim.x), max_levels(pyr_dim.y));
  for (int i = 0; i < pyr_dim.x; ++i) std::fill_n(row[i], pyr_dim.y, Sample());
}

template <typename Sample>
void Grey_Image<Sample>::reset(Image_Coord d, int bytes, int mean_value,
                               int shift, int smoothing_factor) {
  if (shift < 0 || shift > Max_Mean_Shift<Sample>())
    Error(Fault::stream, "invalid < Image_BW > mean shift");
  if (const char* refusal = Size_Refusal(d)) Error(Fault::stream, refusal);
  reset(d);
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

template <typename Sample>
void Add_To_Region(Sample** row, Image_Coord size, Sample value) {
  for (int i = 0; i < size.x; ++i)
    for (int j = 0; j < size.y; ++j) row[i][j] += value;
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

template <>
void Grey_Image<int>::transform(int smoothing_factor) {
  begin_transform(smoothing_factor);
  Pass_Work work(Pass_Work::Pyramid::sp, pyr_dim, threads, vector);
  const Transform_Kernels& kernels = work.kernels;
  Image_Coord size = pyr_dim;
  for (int level = 0; level < levels; ++level) {
    const long samples = static_cast<long>(size.x) * size.y;
    work.run(Strip_Count(size.y), samples, [&](int block, int first, int end) {
      kernels.sp_forward_columns(row, size, first, end, work.strips(block));
    });
    work.run(Strip_Count(size.x), samples, [&](int block, int first, int end) {
      kernels.sp_forward_lines(row, size, first, end, work.strips(block));
    });
    size = {size.x / 2, size.y / 2};
  }
  Find_Mean(row, size, &mean, &mean_shift);
  Add_To_Region(row, size, -Mean_Offset(mean, mean_shift));
  pyra::End(progress, pyra::Stage::transform);
}

template <>
void Grey_Image<int>::recover() {
  if (levels <= 0) Error(Fault::argument, "cannot recover < Image_BW >");
  pyra::Begin(progress, pyra::Stage::inverse_transform);
  Pass_Work work(Pass_Work::Pyramid::sp, pyr_dim, threads, vector);
  const Transform_Kernels& kernels = work.kernels;
  Image_Coord half = {pyr_dim.x >> levels, pyr_dim.y >> levels};
  Clip_Region(row, pyr_dim, work);
  Add_To_Region(row, half, Mean_Offset(mean, mean_shift));
  const int last = std::min(reduce, levels);  // a local: stores to samples
                                              // may not touch it
  for (int level = levels; level > last; --level) {
    Clip_Region(row, half, work);  // the band the level before rebuilt
    const Image_Coord size = {2 * half.x, 2 * half.y};
    const long samples = static_cast<long>(size.x) * size.y;
    work.run(Strip_Count(size.x), samples, [&](int block, int first, int end) {
      kernels.sp_inverse_lines(row, size, first, end, work.strips(block));
    });
    work.run(Strip_Count(size.y), samples, [&](int block, int first, int end) {
      kernels.sp_inverse_columns(row, size, first, end, work.strips(block));
    });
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
