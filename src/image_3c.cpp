#include "image_3c.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "general.h"
#include "strips.h"

namespace {

const char* M_MSG = "< Image_3C >";
const char* R_MSG = "< Image_3C > cannot read from file";
const char* W_MSG = "< Image_3C > cannot write to file";
const char* L_MSG = "< Image_3C > larger than specified dimension";

// ------------------------------------------------------------- 9/7 filters
// Entry 0 is the centre tap, entry n weights both samples at distance n.

const float T_LowPass[5] = {0.852699f, 0.377403f, -0.110624f, -0.023849f,
                            0.037829f};
const float T_HighPass[5] = {0.788485f, -0.418092f, -0.04069f, 0.064539f, 0.f};
const float R_LowPass[5] = {0.852699f, 0.418092f, -0.110624f, -0.064539f,
                            0.037829f};
const float R_HighPass[5] = {0.788485f, -0.377403f, -0.04069f, 0.023849f, 0.f};

// Symmetric filter of TAPS taps centred on x[0], neighbours `stride`
// samples apart: each pair of samples at equal distance is summed first, and
// the products are added from the centre outwards, all in double. The
// samples are floats held in doubles, converted once for all their filters.
template <int TAPS>
inline double Filter(const double* x, int stride, const float* tap) {
  double sum = 0.0 + static_cast<double>(tap[0]) * x[0];
  for (int n = 1; n < TAPS; ++n)
    sum += static_cast<double>(tap[n]) * (x[n * stride] + x[-n * stride]);
  return sum;
}

// The passes filter LANES lines side by side in strips (strips.h); every
// sample still gets its own sums in their own order.
constexpr int LANES = 16;

// Whole-sample symmetric extension of the n samples of every lane by 4
// samples at each end; x points to sample 0 of lane 0.
template <int LANE_COUNT, typename Sample>
inline void Reflect_Lanes(Sample* x, int n) {
  Sample* last = x + (n - 1) * LANE_COUNT;
  for (int j = 1; j <= 4; ++j)
    for (int l = 0; l < LANE_COUNT; ++l) {
      x[-j * LANE_COUNT + l] = x[j * LANE_COUNT + l];
      last[j * LANE_COUNT + l] = last[-j * LANE_COUNT + l];
    }
}

// Analysis of the n samples of every lane of x (4 spare samples at each
// end); out receives the low band at positions 0..n/2-1 and the high band at
// n/2..n-1, low samples multiplied by low_weight before their rounding.
void Analyse(double* x, int n, double low_weight, float* out) {
  Reflect_Lanes<LANES>(x, n);
  const int half = n / 2;
  for (int k = 0; k < half; ++k) {
    const double* centre = x + 2 * k * LANES;
    float* low = out + k * LANES;
    float* high = out + (half + k) * LANES;
    for (int l = 0; l < LANES; ++l)
      low[l] = static_cast<float>(Filter<5>(centre + l, LANES, T_LowPass) *
                                  low_weight);
    for (int l = 0; l < LANES; ++l)
      high[l] =
          static_cast<float>(Filter<4>(centre + LANES + l, LANES, T_HighPass));
  }
}

// Synthesis of n samples per lane from the bands in `bands` (low band at
// positions 0..n/2-1, high at n/2..n-1): they are interleaved into y (4 spare
// samples at each end), low samples multiplied by low_gain and rounded to
// float, and out receives the rebuilt samples. out may be bands.
void Synthesise(const float* bands, int n, double low_gain, double* y,
                float* out) {
  const int half = n / 2;
  for (int k = 0; k < half; ++k) {
    const float* low = bands + k * LANES;
    const float* high = bands + (half + k) * LANES;
    double* even = y + 2 * k * LANES;
    for (int l = 0; l < LANES; ++l) {
      even[l] = static_cast<float>(static_cast<double>(low[l]) * low_gain);
      even[LANES + l] = high[l];
    }
  }
  Reflect_Lanes<LANES>(y, n);
  for (int m = 0; m < n; m += 2) {
    const double* even = y + m * LANES;
    for (int l = 0; l < LANES; ++l)
      out[m * LANES + l] =
          static_cast<float>(Filter<4>(even + l, LANES, R_HighPass));
    for (int l = 0; l < LANES; ++l)
      out[(m + 1) * LANES + l] =
          static_cast<float>(Filter<5>(even + LANES + l, LANES, R_LowPass));
  }
}

inline int Padded_Size(int n) {
  return n < 200 ? (n + 7) & 0x3FF8 : (n + 15) & 0x3FF0;
}

inline float Mean2(float a, float b) {
  return static_cast<float>((static_cast<double>(a) + b) / 2);
}

inline float Mean3(float a, float b, float c) {
  return static_cast<float>((static_cast<double>(a) + b + c) / 3);
}

// Rounds half away from zero, truncating toward zero.
inline int Round_Away(double x) {
  return x >= 0 ? static_cast<int>(x + 0.5) : static_cast<int>(x - 0.5);
}

// A raw file's stream with its large buffer, closed when the object goes,
// a failure on the way included (the stream before its buffer).
class Raw_File {
 public:
  Raw_File(const char* file_name, const char* mode, const char* msg)
      : file(fopen(file_name, mode)) {
    if (file == nullptr) Error(msg);
    buffer_.emplace(file);
  }
  ~Raw_File() {
    if (file != nullptr) fclose(file);
  }
  Raw_File(const Raw_File&) = delete;
  Raw_File& operator=(const Raw_File&) = delete;

  // Closes the stream; false when its last writes failed.
  bool close() {
    const int status = fclose(file);
    file = nullptr;
    return status == 0;
  }

  FILE* file;

 private:
  std::optional<Large_Buffer> buffer_;
};

// Raw files move a line at a time through one buffer: whole lines through
// the stream instead of a locked call per byte.
std::unique_ptr<uint8_t[]> New_Raw_Line(size_t bytes) {
  uint8_t* line = new (std::nothrow) uint8_t[bytes];
  Test_Pointer(line, M_MSG);
  return std::unique_ptr<uint8_t[]>(line);
}

// Reads one raw line of `bytes` bytes; a file that ends first is fatal.
void Read_Raw_Line(FILE* file, uint8_t* line, size_t bytes) {
  if (fread(line, 1, bytes, file) != bytes) Error(R_MSG);
}

void Expect_End(FILE* file) {
  if (getc(file) != EOF) Error(L_MSG);
}

}  // namespace

// ------------------------------------------------- wavelet on a float plane

int Wavelet_Levels(int n) {
  int trailing = 0;
  for (int m = n; (m & 1) == 0; m >>= 1) ++trailing;
  int bits = 0;
  for (int m = n; m != 0; m >>= 1) ++bits;
  return trailing < bits - 4 ? trailing : bits - 4;
}

void Reflection(float* first, float* last) {
  Reflect_Lanes<1>(first, static_cast<int>(last - first) + 1);
}

Wavelet_Work::Wavelet_Work(Image_Coord size) {
  const int longest = std::max(size.x, size.y);
  samples_store = new (std::nothrow) double[(longest + 8) * LANES];
  Test_Pointer(samples_store, M_MSG);
  samples = samples_store + 4 * LANES;
  bands = new (std::nothrow) float[longest * LANES];
  Test_Pointer(bands, M_MSG);
}

Wavelet_Work::~Wavelet_Work() {
  delete[] bands;
  delete[] samples_store;
}

void Extend_Plane(float** p, Image_Coord image_dim, Image_Coord pyr_dim) {
  int lines = image_dim.x, width = pyr_dim.y;
  for (int j = image_dim.y; j < width; ++j) {
    p[0][j] = Mean2(p[0][j - 1], p[1][j - 1]);
    p[lines - 1][j] = Mean2(p[lines - 1][j - 1], p[lines - 2][j - 1]);
    for (int i = lines - 2; i >= 1; --i)
      p[i][j] = Mean3(p[i - 1][j - 1], p[i][j - 1], p[i + 1][j - 1]);
  }
  for (int i = lines; i < pyr_dim.x; ++i) {
    const float* above = p[i - 1];
    p[i][0] = Mean2(above[0], above[1]);
    p[i][width - 1] = Mean2(above[width - 1], above[width - 2]);
    for (int j = width - 2; j >= 1; --j)
      p[i][j] = Mean3(above[j - 1], above[j], above[j + 1]);
  }
}

void Forward_Level(float** p, Image_Coord region, Wavelet_Work& work,
                   double low_weight) {
  const int rows = region.x, cols = region.y;
  for (int j = 0; j < cols; j += LANES) {
    const int used = std::min(LANES, cols - j);
    Load_Columns<LANES>(p, j, used, rows, work.samples);
    Analyse(work.samples, rows, low_weight, work.bands);
    Store_Columns<LANES>(work.bands, j, used, rows, p);
  }
  for (int i = 0; i < rows; i += LANES) {
    const int used = std::min(LANES, rows - i);
    Load_Lines<LANES>(p, i, used, cols, work.samples);
    Analyse(work.samples, cols, low_weight, work.bands);
    Store_Lines<LANES>(work.bands, i, used, cols, p);
  }
}

void Inverse_Level(float** p, Image_Coord region, Wavelet_Work& work,
                   double low_gain) {
  const int rows = region.x, cols = region.y;
  for (int i = 0; i < rows; i += LANES) {
    const int used = std::min(LANES, rows - i);
    Load_Lines<LANES>(p, i, used, cols, work.bands);
    Synthesise(work.bands, cols, low_gain, work.samples, work.bands);
    Store_Lines<LANES>(work.bands, i, used, cols, p);
  }
  for (int j = 0; j < cols; j += LANES) {
    const int used = std::min(LANES, cols - j);
    Load_Columns<LANES>(p, j, used, rows, work.bands);
    Synthesise(work.bands, rows, low_gain, work.samples, work.bands);
    Store_Columns<LANES>(work.bands, j, used, rows, p);
  }
}

void Forward_Pyramid(float** p, Image_Coord pyr_dim, int levels,
                     Wavelet_Work& work) {
  Image_Coord region = pyr_dim;
  for (int level = 0; level < levels; ++level) {
    Forward_Level(p, region, work, 1.0);
    region.x /= 2;
    region.y /= 2;
  }
}

void Inverse_Pyramid(float** p, Image_Coord pyr_dim, int levels,
                     Wavelet_Work& work) {
  for (int level = levels - 1; level >= 0; --level) {
    Image_Coord region = {pyr_dim.x >> level, pyr_dim.y >> level};
    Inverse_Level(p, region, work, 1.0);
  }
}

// ---------------------------------------------------------------- storage

int Image_3C::levels_for(Image_Coord d) {
  return std::min(Wavelet_Levels(Padded_Size(d.x)), Wavelet_Levels(Padded_Size(d.y)));
}

int Image_3C::wavelet_levels() const {
  int lines = max_levels(pyr_dim.x), pixels = max_levels(pyr_dim.y);
  return lines < pixels ? lines : pixels;
}

void Image_3C::assign_mem(Image_Coord d) {
  if (levels >= 0 && d == dim) return;
  free_mem();
  if (d.x < 8 || d.y < 8)
    Error("< Image_3C > dimension is too small or negative");
  dim = d;
  pyr_dim = {Padded_Size(d.x), Padded_Size(d.y)};
  work = new (std::nothrow) Wavelet_Work(pyr_dim);
  Test_Pointer(work, M_MSG);
  for (int k = 0; k < 3; ++k) {
    plane[k] = new (std::nothrow) float*[pyr_dim.x];
    Test_Pointer(plane[k], M_MSG);
    for (int i = 0; i < pyr_dim.x; ++i) plane[k][i] = nullptr;
    for (int i = 0; i < pyr_dim.x; ++i) {
      plane[k][i] = new (std::nothrow) float[pyr_dim.y];
      Test_Pointer(plane[k][i], M_MSG);
    }
  }
}

void Image_3C::free_mem() {
  if (levels >= 0) {
    for (int k = 2; k >= 0; --k) {
      for (int i = pyr_dim.x - 1; i >= 0; --i) delete[] plane[k][i];
      delete[] plane[k];
    }
    delete work;
  }
  dim = {0, 0};
  levels = -1;
}

void Image_3C::set_color(int k) {
  if (k < 0 || k > 2) Error("invalid < Image_3C > color number");
  current = plane[k];
}

// ------------------------------------------------- pixels in and out

// Sums of integers: exact in 64 bits, and exact in the doubles they become
// (below 2^53 for any image size accepted).
struct Image_3C::Statistics {
  int64_t sum[3] = {0, 0, 0};
  int64_t products[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
};

// Takes line i of interleaved pixels. Each component goes apart into
// `components` (3 x dim.y bytes) first: the sums of a line then run over
// contiguous bytes, and fit 32 bits (255^2 x 8192 < 2^31).
void Image_3C::add_line(int i, const uint8_t* rgb, uint8_t* components,
                        Statistics& statistics) {
  uint8_t* component[3] = {components, components + dim.y,
                           components + 2 * dim.y};
  for (int j = 0; j < dim.y; ++j)
    for (int k = 0; k < 3; ++k) component[k][j] = rgb[3 * j + k];
  for (int a = 0; a < 3; ++a) {
    const uint8_t* u = component[a];
    float* line = plane[a][i];
    int line_sum = 0;
    for (int j = 0; j < dim.y; ++j) {
      line[j] = u[j];
      line_sum += u[j];
    }
    statistics.sum[a] += line_sum;
    for (int b = a; b < 3; ++b) {
      const uint8_t* w = component[b];
      int line_products = 0;
      for (int j = 0; j < dim.y; ++j) line_products += u[j] * w[j];
      statistics.products[a][b] += line_products;
    }
  }
}

// The colour statistics of the lines taken, and the padded area.
void Image_3C::finish_load(const Statistics& statistics) {
  double S[3], X[3][3];
  for (int a = 0; a < 3; ++a) {
    S[a] = static_cast<double>(statistics.sum[a]);
    for (int b = 0; b < 3; ++b)
      X[a][b] = static_cast<double>(statistics.products[a][b]);
  }
  Jacobi(S, X);
  for (int k = 0; k < 3; ++k) extend_image(k);
}

void Image_3C::load(Image_Coord d, const uint8_t* rgb) {
  assign_mem(d);
  levels = 0;
  Statistics statistics;
  const size_t line_bytes = 3 * static_cast<size_t>(dim.y);
  std::unique_ptr<uint8_t[]> components = New_Raw_Line(line_bytes);
  for (int i = 0; i < dim.x; ++i)
    add_line(i, rgb + i * line_bytes, components.get(), statistics);
  finish_load(statistics);
}

void Image_3C::read_pic(Image_Coord d, const char* file_name) {
  assign_mem(d);
  levels = 0;
  Raw_File raw_file(file_name, "rb", R_MSG);
  Statistics statistics;
  const size_t line_bytes = 3 * static_cast<size_t>(dim.y);
  // The line as read, then its components.
  std::unique_ptr<uint8_t[]> raw = New_Raw_Line(2 * line_bytes);
  for (int i = 0; i < dim.x; ++i) {
    Read_Raw_Line(raw_file.file, raw.get(), line_bytes);
    add_line(i, raw.get(), raw.get() + line_bytes, statistics);
  }
  Expect_End(raw_file.file);
  raw_file.close();
  finish_load(statistics);
}

void Image_3C::extend_image(int k) {
  set_color(k);
  Extend_Plane(current, dim, pyr_dim);
}

// Output sample of a stored value (0-255 whenever levels is 0).
static inline int Output_Sample(float v) { return static_cast<int>(v + 0.499); }

// A rebuilt sample is clipped to 0-255 and then truncated toward zero. The
// clipping is done in double first: a corrupt coded file can leave values
// far beyond the integers (or no number: std::max(0.0, v) is 0 then).
static inline double Clipped_Sample(double v) {
  return std::min(255.0, std::max(0.0, v));
}

// The colour transform of one line of the three planes, and its inverse,
// in place. The lines never overlap: the compiler need not reload them after
// every store, and runs the pixels of the transform as vectors.
static void Transform_Line(float* __restrict c0, float* __restrict c1,
                           float* __restrict c2, int pixels,
                           const float matrix[3][3], const int average[3]) {
  for (int j = 0; j < pixels; ++j) {
    const float d[3] = {static_cast<float>(c0[j] - average[0]),
                        static_cast<float>(c1[j] - average[1]),
                        static_cast<float>(c2[j] - average[2])};
    double sum[3];
    for (int k = 0; k < 3; ++k) {
      sum[k] = 0;
      for (int l = 0; l < 3; ++l)
        sum[k] += static_cast<double>(matrix[k][l]) * d[l];
    }
    c0[j] = static_cast<float>(sum[0]);
    c1[j] = static_cast<float>(sum[1]);
    c2[j] = static_cast<float>(sum[2]);
  }
}

// The inverse clips a whole line into `clipped` (3 x pixels doubles) before
// it truncates: apart, both loops run as vectors.
static void Recover_Line(float* __restrict c0, float* __restrict c1,
                         float* __restrict c2, int pixels,
                         const float matrix[3][3], const int average[3],
                         double* __restrict clipped) {
  for (int j = 0; j < pixels; ++j) {
    const double v[3] = {c0[j], c1[j], c2[j]};
    for (int k = 0; k < 3; ++k) {
      double s = 0;
      for (int l = 0; l < 3; ++l) s += static_cast<double>(matrix[l][k]) * v[l];
      clipped[k * pixels + j] = Clipped_Sample(s + 0.499 + average[k]);
    }
  }
  for (int j = 0; j < pixels; ++j) {
    c0[j] = static_cast<float>(static_cast<int>(clipped[j]));
    c1[j] = static_cast<float>(static_cast<int>(clipped[pixels + j]));
    c2[j] = static_cast<float>(static_cast<int>(clipped[2 * pixels + j]));
  }
}

float Image_3C::compare(const char* file_name) {
  if (levels != 0) Error("cannot compare < Image_3C >");
  Raw_File raw_file(file_name, "rb", R_MSG);
  double sum = 0;
  const size_t line_bytes = 3 * static_cast<size_t>(dim.y);
  std::unique_ptr<uint8_t[]> raw = New_Raw_Line(line_bytes);
  for (int i = 0; i < dim.x; ++i) {
    Read_Raw_Line(raw_file.file, raw.get(), line_bytes);
    for (int j = 0; j < dim.y; ++j)
      for (int k = 0; k < 3; ++k) {
        int difference = raw[3 * j + k] - Output_Sample(plane[k][i][j]);
        sum += difference * difference;
      }
  }
  Expect_End(raw_file.file);
  raw_file.close();
  return static_cast<float>(sum / dim.x * 0.333333 / dim.y);
}

// The first `pixels` of line i as interleaved bytes.
void Image_3C::store_line(int i, uint8_t* rgb, int pixels) const {
  for (int j = 0; j < pixels; ++j)
    for (int k = 0; k < 3; ++k)
      rgb[3 * j + k] = static_cast<uint8_t>(Output_Sample(plane[k][i][j]) & 0xFF);
}

Image_Coord Image_3C::stored_size() const {
  const int scale = (1 << reduce) - 1;
  return {(dim.x + scale) >> reduce, (dim.y + scale) >> reduce};
}

void Image_3C::store(uint8_t* rgb) const {
  if (levels != 0) Error("cannot write < Image_3C >");
  const Image_Coord size = stored_size();
  const size_t line_bytes = 3 * static_cast<size_t>(size.y);
  for (int i = 0; i < size.x; ++i) store_line(i, rgb + i * line_bytes, size.y);
}

void Image_3C::write_pic(const char* file_name) {
  if (levels != 0) Error("cannot write < Image_3C >");
  Raw_File raw_file(file_name, "wb", W_MSG);
  const size_t line_bytes = 3 * static_cast<size_t>(dim.y);
  std::unique_ptr<uint8_t[]> raw = New_Raw_Line(line_bytes);
  for (int i = 0; i < dim.x; ++i) {
    store_line(i, raw.get(), dim.y);
    if (fwrite(raw.get(), 1, line_bytes, raw_file.file) != line_bytes)
      Error(W_MSG);
  }
  if (!raw_file.close()) Error(W_MSG);
}

void Image_3C::reset(Image_Coord d) {
  assign_mem(d);
  for (int k = 0; k < 3; ++k) {
    average[k] = 0;
    for (int l = 0; l < 3; ++l) color_matrix[k][l] = 0;
  }
  levels = wavelet_levels();
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < pyr_dim.x; ++i)
      for (int j = 0; j < pyr_dim.y; ++j) plane[k][i][j] = 0;
}

void Image_3C::reset(Image_Coord d, const int mean[3], const int matrix[3][3]) {
  reset(d);
  for (int k = 0; k < 3; ++k) {
    average[k] = mean[k];
    for (int l = 0; l < 3; ++l)
      color_matrix[k][l] = static_cast<float>(matrix[k][l] * 0.0001 - 1);
  }
}

// -------------------------------------------------------------- transforms

void Image_3C::w_transform(float** p) {
  Forward_Pyramid(p, pyr_dim, levels, *work);
}

void Image_3C::w_recover(float** p) {
  Inverse_Pyramid(p, pyr_dim, levels, *work);
}

void Image_3C::transform() {
  if (levels != 0) Error("cannot transform < Image_3C >");
  if (dim.x < 32 || dim.y < 32) Error("< Image_3C > is too small to transform");
  pyra::Begin(progress, pyra::Stage::transform);
  levels = wavelet_levels();
  if (levels <= 1) Error("invalid < Image_3C > dimension");
  for (int i = 0; i < pyr_dim.x; ++i)
    Transform_Line(plane[0][i], plane[1][i], plane[2][i], pyr_dim.y,
                   color_matrix, average);
  for (int k = 0; k < 3; ++k) w_transform(plane[k]);
  pyra::End(progress, pyra::Stage::transform);
}

void Image_3C::recover() {
  if (levels <= 0) Error("cannot recover < Image_3C >");
  pyra::Begin(progress, pyra::Stage::inverse_transform);
  const int last = std::min(reduce, levels);
  const Image_Coord kept = {pyr_dim.x >> last, pyr_dim.y >> last};
  for (int k = 0; k < 3; ++k) {
    for (int level = levels - 1; level >= last; --level)
      Inverse_Level(plane[k], {pyr_dim.x >> level, pyr_dim.y >> level}, *work,
                    1.0);
    // A low band left as it is holds the samples times 2 per level.
    if (last > 0) {
      const float gain = 1.0f / static_cast<float>(1 << last);
      for (int i = 0; i < kept.x; ++i)
        for (int j = 0; j < kept.y; ++j) plane[k][i][j] *= gain;
    }
  }
  double* clipped = new (std::nothrow) double[3 * pyr_dim.y];
  Test_Pointer(clipped, M_MSG);
  for (int i = 0; i < kept.x; ++i)
    Recover_Line(plane[0][i], plane[1][i], plane[2][i], kept.y, color_matrix,
                 average, clipped);
  delete[] clipped;
  levels = 0;
  pyra::End(progress, pyra::Stage::inverse_transform);
}

// ------------------------------------------------------ colour statistics

namespace {

// Rotates the pair (x, y) of the Jacobi method, both from their old values.
inline void Rotate(double& x, double& y, double sigma, double tau) {
  double old_x = x, old_y = y;
  x = old_x - sigma * (old_y + old_x * tau);
  y = old_y + sigma * (old_x - old_y * tau);
}

}  // namespace

void Image_3C::Jacobi(double S[3], double X[3][3]) {
  double r = 1.0 / (static_cast<double>(dim.y) * dim.x);
  double m[3], K[3][3], V[3][3], d[3], b[3], z[3];
  for (int k = 0; k < 3; ++k) m[k] = S[k] * r;
  for (int a = 0; a < 3; ++a) {
    for (int l = a; l < 3; ++l) {
      K[a][l] = K[l][a] = X[a][l] * r - m[a] * m[l];
      V[a][l] = V[l][a] = 0;
    }
    average[a] = static_cast<int>(m[a] + 0.5);
    z[a] = 0;
    d[a] = b[a] = K[a][a];
    V[a][a] = 1;
  }
  static const int P[3] = {0, 0, 1}, Q[3] = {1, 2, 2};
  for (int rotations = 0;;) {
    int p = 0, q = 0;
    double largest = 0;
    for (int n = 0; n < 3; ++n)
      if (fabs(K[P[n]][Q[n]]) > largest) {
        largest = fabs(K[P[n]][Q[n]]);
        p = P[n];
        q = Q[n];
      }
    if (largest == 0) break;
    if (++rotations > 50)
      Error("Too many iterations in function < Image_3C::Jacobi >");
    double g = 100 * fabs(K[p][q]), h = d[q] - d[p], t;
    if (fabs(h) + g == fabs(h)) {
      t = K[p][q] / h;
    } else {
      double theta = 0.5 * h / K[p][q];
      t = 1 / (fabs(theta) + sqrt(theta * theta + 1));
      if (theta < 0) t = -t;
    }
    double gamma = 1 / sqrt(t * t + 1), sigma = t * gamma,
           tau = sigma / (1 + gamma);
    h = t * K[p][q];
    z[p] -= h;
    z[q] += h;
    d[p] -= h;
    d[q] += h;
    K[p][q] = 0;
    for (int j = 0; j < p; ++j) Rotate(K[j][p], K[j][q], sigma, tau);
    for (int j = p + 1; j < q; ++j) Rotate(K[p][j], K[j][q], sigma, tau);
    for (int j = q + 1; j < 3; ++j) Rotate(K[p][j], K[q][j], sigma, tau);
    for (int j = 0; j < 3; ++j) Rotate(V[j][p], V[j][q], sigma, tau);
    for (int k = 0; k < 3; ++k) {
      b[k] += z[k];
      d[k] = b[k];
      z[k] = 0;
    }
  }
  double e[3] = {d[0], d[1], d[2]};
  for (int k = 0; k < 3; ++k) {
    int idx = -1;
    double best = -1.0;
    for (int j = 0; j < 3; ++j)
      if (e[j] > best) {
        best = e[j];
        idx = j;
      }
    if (idx < 0) Error("Incorrect decomposition");
    e[idx] = -2.0;
    for (int j = 0; j < 3; ++j)
      color_matrix[k][j] =
          static_cast<float>(Round_Away(10000 * V[j][idx]) * 0.0001);
  }
}

void Image_3C::averages(int mean[3]) const {
  for (int k = 0; k < 3; ++k) mean[k] = average[k];
}

void Image_3C::color_transform(int matrix[3][3]) const {
  for (int k = 0; k < 3; ++k)
    for (int l = 0; l < 3; ++l)
      matrix[k][l] = Round_Away((1 + color_matrix[k][l]) * 10000.0);
}
