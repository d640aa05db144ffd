/*
 * Keeps a colour image as three float planes, padded to sides the wavelet can halve, and takes it
 * between interleaved bytes and transformed coefficients. Loading gathers sums of the samples,
 * from which the colour rotation and the means are computed; transform() applies that rotation and
 * then the wavelet, and recover() undoes them in reverse order. For decoding, reset() supplies
 * zeroed planes, the means and the matrix instead. The field levels carries the state between
 * calls: -1 without storage, 0 for samples, above 0 for coefficients, and each step refuses a
 * state it cannot start from.
 */
#include "image/colour_image.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "base/failure.h"
#include "base/image_coord.h"
#include "base/parallel.h"
#include "base/progress.h"
#include "transform/padding.h"

namespace pyra {

namespace {

const char* M_MSG = "< Image_3C >";
const char* SIZE_REFUSED = "< Image_3C > dimension is too small or negative";

// Rounds half away from zero, truncating toward zero.
inline int Round_Away(double x) {
  return x >= 0 ? static_cast<int>(x + 0.5) : static_cast<int>(x - 0.5);
}

// A line's worth of work memory.
std::unique_ptr<uint8_t[]> New_Line(size_t bytes) {
  // Allocated without throwing, so that Test_Pointer turns a failure into the library's own memory
  // fault. The bytes are uninitialised.
  uint8_t* line = new (std::nothrow) uint8_t[bytes];
  Test_Pointer(line, M_MSG);
  return std::unique_ptr<uint8_t[]>(line);
}

bool Size_Refused(Image_Coord d) { return d.x < 8 || d.y < 8; }

}  // namespace

// ---------------------------------------------------------------- storage

int Image_3C::levels_for(Image_Coord d) {
  return std::min(Wavelet_Levels(Colour_Padded_Side(d.x)),
                  Wavelet_Levels(Colour_Padded_Side(d.y)));
}

int Image_3C::wavelet_levels() const {
  int lines = max_levels(pyr_dim.x), pixels = max_levels(pyr_dim.y);
  return lines < pixels ? lines : pixels;
}

// dim is set once every plane is allocated: storage left half-allocated by
// a failure is never taken for storage held.
void Image_3C::check_size(Image_Coord d) {
  if (Size_Refused(d)) Error(Fault::argument, SIZE_REFUSED);
}

void Image_3C::assign_mem(Image_Coord d) {
  // The same size keeps the planes and their contents, so a caller that needs zeros must clear
  // them itself, as reset() does.
  if (plane[0] != nullptr && d == dim) return;
  free_mem();
  check_size(d);
  pyr_dim = {Colour_Padded_Side(d.x), Colour_Padded_Side(d.y)};
  for (int k = 0; k < 3; ++k) {
    plane[k] = new (std::nothrow) float*[pyr_dim.x];
    Test_Pointer(plane[k], M_MSG);
    // Every row pointer is null before the first row is allocated: if a row fails, free_mem can
    // delete all pyr_dim.x of them, the missing ones being null.
    for (int i = 0; i < pyr_dim.x; ++i) plane[k][i] = nullptr;
    for (int i = 0; i < pyr_dim.x; ++i) {
      plane[k][i] = new (std::nothrow) float[pyr_dim.y];
      Test_Pointer(plane[k][i], M_MSG);
    }
  }
  dim = d;
}

// Releases whatever storage is held, a part left by a failed allocation
// included.
void Image_3C::free_mem() {
  for (int k = 2; k >= 0; --k) {
    if (plane[k] == nullptr) continue;
    // pyr_dim must still be the size the planes were allocated with, so assign_mem changes it only
    // after calling this.
    for (int i = pyr_dim.x - 1; i >= 0; --i) delete[] plane[k][i];
    delete[] plane[k];
    plane[k] = nullptr;
  }
  // It may point to a plane just deleted.
  current = nullptr;
  dim = {0, 0};
  levels = -1;
}

void Image_3C::set_colour(int k) {
  if (k < 0 || k > 2)
    Error(Fault::argument, "invalid < Image_3C > color number");
  current = plane[k];
}

// ------------------------------------------------- pixels in and out

// Sums of integers: exact in 64 bits, and exact in the doubles they become
// (below 2^53 for any image size accepted).
struct Image_3C::Statistics {
  int64_t sum[3] = {0, 0, 0};
  int64_t products[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};

  void add(const Statistics& other) {
    for (int a = 0; a < 3; ++a) {
      sum[a] += other.sum[a];
      for (int b = 0; b < 3; ++b) products[a][b] += other.products[a][b];
    }
  }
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
    // Only products with b >= a are summed, the other half being equal by symmetry. Jacobi reads
    // no others.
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
  // The statistics cover the image's own pixels only, since the padding is made afterwards and
  // Jacobi divides by dim.x times dim.y.
  Jacobi(S, X);
  for (int k = 0; k < 3; ++k) extend_image(k);
}

// Lines [first, end), line `first` at the start of `rgb`. They go to the
// threads in blocks, each block with statistics of its own; integer sums,
// they add up to the same whatever the blocks and bands.
void Image_3C::add_lines(int first, int end, const uint8_t* rgb,
                         Statistics& statistics) {
  const size_t line_bytes = 3 * static_cast<size_t>(dim.y);
  const int blocks = pyra::Threads_For(threads, 3L * (end - first) * dim.y);
  std::vector<Statistics> block_statistics(blocks);
  pyra::For_Blocks(blocks, end - first, [&](int block, int begin, int stop) {
    // Each block has its own scratch line, because add_line overwrites it for every line while
    // other blocks are running.
    std::unique_ptr<uint8_t[]> components = New_Line(line_bytes);
    for (int n = begin; n < stop; ++n)
      add_line(first + n, rgb + n * line_bytes, components.get(),
               block_statistics[block]);
  });
  for (const Statistics& block : block_statistics) statistics.add(block);
}

void Image_3C::load(Image_Coord d, const uint8_t* rgb) {
  assign_mem(d);
  // Marks the planes as holding samples, which transform() and store_lines() both require. Storage
  // that was kept may still carry the level count of an earlier use.
  levels = 0;
  Statistics statistics;
  add_lines(0, dim.x, rgb, statistics);
  finish_load(statistics);
}

// A band of about LOAD_BAND_BYTES: small beside the planes, large enough to
// keep the threads busy.
constexpr size_t LOAD_BAND_BYTES = size_t{1} << 20;

void Image_3C::load(Image_Coord d, const RGB_Line_Reader& read_lines) {
  assign_mem(d);
  levels = 0;
  const size_t line_bytes = 3 * static_cast<size_t>(dim.y);
  // A line of 1000 pixels takes 3000 bytes, so a band has 1048576 / 3000 = 349 lines. The clamp
  // gives at least one line when a line exceeds the band size, and no more than the image has.
  const int band = static_cast<int>(
      std::clamp<size_t>(LOAD_BAND_BYTES / line_bytes, 1, dim.x));
  std::unique_ptr<uint8_t[]> rgb = New_Line(band * line_bytes);
  Statistics statistics;
  for (int first = 0; first < dim.x; first += band) {
    const int end = std::min(dim.x, first + band);
    // The reader is called for consecutive bands from the top down, the last one possibly shorter.
    // The buffer is reused, so a band must be fully added before the next is read.
    read_lines(first, end - first, rgb.get());
    add_lines(first, end, rgb.get(), statistics);
  }
  finish_load(statistics);
}

void Image_3C::extend_image(int k) {
  set_colour(k);
  Extend_Plane(current, dim, pyr_dim);
}

// Output sample of a stored value (0-255 whenever levels is 0).
static inline int Output_Sample(float v) { return static_cast<int>(v + 0.499); }

// The first `pixels` of line i as interleaved bytes.
void Image_3C::store_line(int i, uint8_t* rgb, int pixels) const {
  // The 0.499 makes halves go down: 2.5 becomes 2 and 2.6 becomes 3. The mask wraps and does not
  // clamp, so the values must already lie within 0-255.
  for (int j = 0; j < pixels; ++j)
    for (int k = 0; k < 3; ++k)
      rgb[3 * j + k] =
          static_cast<uint8_t>(Output_Sample(plane[k][i][j]) & 0xFF);
}

Image_Coord Image_3C::stored_size() const {
  // Rounds the reduced sides up, so that a partly covered last line or pixel is kept: with reduce
  // 2, a side of 101 gives (101 + 3) >> 2 = 26.
  const int scale = (1 << reduce) - 1;
  return {(dim.x + scale) >> reduce, (dim.y + scale) >> reduce};
}

void Image_3C::store(uint8_t* rgb) const {
  store_lines(0, stored_size().x, rgb);
}

void Image_3C::store_lines(int first, int lines, uint8_t* rgb) const {
  if (levels != 0) Error(Fault::argument, "cannot write < Image_3C >");
  const Image_Coord size = stored_size();
  // Compared by subtraction, as first + lines could overflow. Zero lines are accepted and store
  // nothing.
  if (first < 0 || lines < 0 || lines > size.x - first)
    Error(Fault::argument, "< Image_3C > lines out of the image");
  const size_t line_bytes = 3 * static_cast<size_t>(size.y);
  const int blocks = pyra::Threads_For(threads, 3L * lines * size.y);
  pyra::For_Blocks(blocks, lines, [&](int, int begin, int end) {
    for (int n = begin; n < end; ++n)
      store_line(first + n, rgb + n * line_bytes, size.y);
  });
}

void Image_3C::reset(Image_Coord d) {
  assign_mem(d);
  for (int k = 0; k < 3; ++k) {
    average[k] = 0;
    for (int l = 0; l < 3; ++l) colour_matrix[k][l] = 0;
  }
  // The zeroed planes count as fully transformed, which is what lets recover() run on them.
  levels = wavelet_levels();
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < pyr_dim.x; ++i)
      for (int j = 0; j < pyr_dim.y; ++j) plane[k][i][j] = 0;
}

void Image_3C::reset(Image_Coord d, const int mean[3], const int matrix[3][3]) {
  // Tested ahead of the other reset(), whose assign_mem would report the same size as a bad
  // argument and not as a bad stream.
  if (Size_Refused(d)) Error(Fault::stream, SIZE_REFUSED);
  reset(d);
  // Undoes the integer form that colour_transform() gives: 17071 becomes 1.7071 - 1 = 0.7071.
  for (int k = 0; k < 3; ++k) {
    average[k] = mean[k];
    for (int l = 0; l < 3; ++l)
      colour_matrix[k][l] = static_cast<float>(matrix[k][l] * 0.0001 - 1);
  }
}

// -------------------------------------------------------------- transforms

void Image_3C::w_transform(float** p) {
  Wavelet_Work work(pyr_dim, threads, vector);
  Forward_Pyramid(p, pyr_dim, levels, work);
}

void Image_3C::w_recover(float** p) {
  Wavelet_Work work(pyr_dim, threads, vector);
  Inverse_Pyramid(p, pyr_dim, levels, work);
}

void Image_3C::transform() {
  if (levels != 0) Error(Fault::argument, "cannot transform < Image_3C >");
  // Loading and storing accept sides from 8 up; only the transform needs 32.
  if (dim.x < 32 || dim.y < 32)
    Error(Fault::argument, "< Image_3C > is too small to transform");
  pyra::Begin(progress, pyra::Stage::transform);
  levels = wavelet_levels();
  if (levels <= 1) Error(Fault::argument, "invalid < Image_3C > dimension");
  Wavelet_Work work(pyr_dim, threads, vector);
  const Colour_Pass colour_forward = work.kernels.colour_forward;
  // The rotation mixes the three planes at one position, so lines can be shared out freely. It
  // covers the padding too, and must come before the wavelet, which then works on each rotated
  // plane alone.
  work.run(pyr_dim.x, 3L * pyr_dim.x * pyr_dim.y, [&](int, int first, int end) {
    colour_forward(plane, first, end, pyr_dim.y, colour_matrix, average);
  });
  for (int k = 0; k < 3; ++k) Forward_Pyramid(plane[k], pyr_dim, levels, work);
  pyra::End(progress, pyra::Stage::transform);
}

void Image_3C::recover() {
  if (levels <= 0) Error(Fault::argument, "cannot recover < Image_3C >");
  pyra::Begin(progress, pyra::Stage::inverse_transform);
  // The finest `last` levels are left undone to give a smaller image. With 5 levels and reduce 2,
  // levels 4, 3 and 2 are inverted, and the quarter-size low band is the result. A reduce above
  // the level count is cut to it.
  const int last = std::min(reduce, levels);
  const Image_Coord kept = {pyr_dim.x >> last, pyr_dim.y >> last};
  Wavelet_Work work(pyr_dim, threads, vector);
  for (int k = 0; k < 3; ++k) {
    for (int level = levels - 1; level >= last; --level)
      Inverse_Level(plane[k], {pyr_dim.x >> level, pyr_dim.y >> level}, work,
                    1.0);
    // A low band left as it is holds the samples times 2 per level.
    if (last > 0) {
      // For two levels left undone the samples are 4 times too large, hence a gain of 1/4. It must
      // be applied before the colour inverse, which adds the means at sample scale.
      const float gain = 1.0f / static_cast<float>(1 << last);
      for (int i = 0; i < kept.x; ++i)
        for (int j = 0; j < kept.y; ++j) plane[k][i][j] *= gain;
    }
  }
  const Colour_Recovery colour_inverse = work.kernels.colour_inverse;
  // Only the kept corner is converted; what lies outside it still holds coefficients.
  work.run(kept.x, 3L * kept.x * kept.y, [&](int, int first, int end) {
    std::unique_ptr<double[]> clipped(new (std::nothrow) double[3 * kept.y]);
    Test_Pointer(clipped.get(), M_MSG);
    colour_inverse(plane, first, end, kept.y, colour_matrix, average,
                   clipped.get());
  });
  levels = 0;
  pyra::End(progress, pyra::Stage::inverse_transform);
}

// ------------------------------------------------------ colour statistics

namespace {

// Rotates the pair (x, y) of the Jacobi method, both from their old values.
inline void Rotate(double& x, double& y, double sigma, double tau) {
  // This is the plane rotation x' = gamma x - sigma y, y' = gamma y + sigma x, written as a
  // correction to the old values. It holds because sigma * tau = 1 - gamma, and it loses less to
  // rounding when the angle is small.
  double old_x = x, old_y = y;
  x = old_x - sigma * (old_y + old_x * tau);
  y = old_y + sigma * (old_x - old_y * tau);
}

}  // namespace

// Finds the axes along which the colours vary independently: the eigenvectors of the 3 x 3
// covariance matrix, by Jacobi rotations that each zero one off-diagonal element. S holds the
// component sums and X the sums of products, of which the upper triangle is read. Sets average and
// colour_matrix.
void Image_3C::Jacobi(double S[3], double X[3][3]) {
  double r = 1.0 / (static_cast<double>(dim.y) * dim.x);
  double m[3], K[3][3], V[3][3], d[3], b[3], z[3];
  for (int k = 0; k < 3; ++k) m[k] = S[k] * r;
  for (int a = 0; a < 3; ++a) {
    for (int l = a; l < 3; ++l) {
      // Covariance is the mean product less the product of the means. It uses the exact means,
      // while the stored averages are rounded to integers.
      K[a][l] = K[l][a] = X[a][l] * r - m[a] * m[l];
      V[a][l] = V[l][a] = 0;
    }
    average[a] = static_cast<int>(m[a] + 0.5);
    z[a] = 0;
    d[a] = b[a] = K[a][a];
    V[a][a] = 1;
  }
  // The three pairs above the diagonal: (0,1), (0,2) and (1,2). Each turn takes the one with the
  // largest magnitude, and the loop ends when all are exactly zero, at once for covariances that
  // are already diagonal.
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
    // The pixels' statistics are the caller's: what they defeat is theirs.
    if (++rotations > 50)
      Error(Fault::argument,
            "Too many iterations in function < Image_3C::Jacobi >");
    double g = 100 * fabs(K[p][q]), h = d[q] - d[p], t;
    // True when the element is too small beside the difference of the diagonals to change it in
    // double precision. The tangent is then simply K / h, and theta, whose square might overflow,
    // is not needed. Equal diagonals never come here, so h is not zero.
    if (fabs(h) + g == fabs(h)) {
      t = K[p][q] / h;
    } else {
      // Takes the smaller root of t^2 + 2 theta t - 1 = 0, which keeps the angle within 45
      // degrees. Equal diagonals give theta 0, t 1 and a gamma of about 0.7071.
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
    // Only the upper triangle of K is kept up to date, so the remaining elements of rows and
    // columns p and q are reached in three ranges. For p = 0 and q = 2 just the middle one runs,
    // rotating K[0][1] with K[1][2].
    for (int j = 0; j < p; ++j) Rotate(K[j][p], K[j][q], sigma, tau);
    for (int j = p + 1; j < q; ++j) Rotate(K[p][j], K[j][q], sigma, tau);
    for (int j = q + 1; j < 3; ++j) Rotate(K[p][j], K[q][j], sigma, tau);
    // V gathers the rotations; its columns end as the eigenvectors, in the order of d.
    for (int j = 0; j < 3; ++j) Rotate(V[j][p], V[j][q], sigma, tau);
    for (int k = 0; k < 3; ++k) {
      b[k] += z[k];
      d[k] = b[k];
      z[k] = 0;
    }
  }
  double e[3] = {d[0], d[1], d[2]};
  // Row k of the matrix gets the eigenvector of the k-th largest variance: variances 5, 40 and 12
  // take columns 1, 2 and 0.
  for (int k = 0; k < 3; ++k) {
    int idx = -1;
    double best = -1.0;
    for (int j = 0; j < 3; ++j)
      if (e[j] > best) {
        best = e[j];
        idx = j;
      }
    if (idx < 0) Error(Fault::argument, "Incorrect decomposition");
    // Below the starting value of best, so a column is not taken twice. A variance that rounding
    // has made slightly negative is still above -1 and is accepted.
    e[idx] = -2.0;
    // Rounded to four decimals, the precision colour_transform() passes on, so that the forward
    // rotation uses the coefficients the decoder will have: 0.70711 becomes 0.7071.
    for (int j = 0; j < 3; ++j)
      colour_matrix[k][j] =
          static_cast<float>(Round_Away(10000 * V[j][idx]) * 0.0001);
  }
}

void Image_3C::averages(int mean[3]) const {
  for (int k = 0; k < 3; ++k) mean[k] = average[k];
}

void Image_3C::colour_transform(int matrix[3][3]) const {
  // Adding 1 makes the entries of a rotation, which lie between -1 and 1, integers from 0 to
  // 20000.
  for (int k = 0; k < 3; ++k)
    for (int l = 0; l < 3; ++l)
      matrix[k][l] = Round_Away((1 + colour_matrix[k][l]) * 10000.0);
}

}  // namespace pyra
