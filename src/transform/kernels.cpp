/*
 * Compiles the same pass templates twice, by including one source in two namespaces that differ
 * only in the attribute on their functions, and hands out the resulting tables. Kernels_For picks
 * a table, and Pass_Work binds it to a thread team and to scratch strips, one set per block, so
 * that threads never share work storage. The single-line functions at namespace level run the
 * plain kernels with one lane.
 */
#include "transform/kernels.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <type_traits>

#include "base/failure.h"
#include "transform/sp_transform.h"
#include "transform/strips.h"
#include "transform/wavelet.h"

namespace pyra {

namespace {

// 9/7 filters: entry 0 is the centre tap, entry n weights both samples at
// distance n.
const float T_LowPass[5] = {0.852699f, 0.377403f, -0.110624f, -0.023849f,
                            0.037829f};
const float T_HighPass[5] = {0.788485f, -0.418092f, -0.04069f, 0.064539f, 0.f};
const float R_LowPass[5] = {0.852699f, 0.418092f, -0.110624f, -0.064539f,
                            0.037829f};
const float R_HighPass[5] = {0.788485f, -0.377403f, -0.04069f, 0.023849f, 0.f};

}  // namespace

namespace plain_kernels {
#define PYRA_KERNEL
#include "transform/kernels.inc"
#undef PYRA_KERNEL
}  // namespace plain_kernels

// AVX2 (and no FMA: products and sums stay apart, as in the plain kernels).
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define PYRA_HAS_AVX2_KERNELS 1
namespace avx2_kernels {
// The attribute allows AVX2 in these functions alone, so the rest of the program still runs on
// processors without it; flatten pulls the helpers they call into the same target.
#define PYRA_KERNEL __attribute__((target("avx2"), flatten))
#include "transform/kernels.inc"
#undef PYRA_KERNEL
}  // namespace avx2_kernels
#endif

const Transform_Kernels& Kernels_For(pyra::Vector choice) {
#ifdef PYRA_HAS_AVX2_KERNELS
  if (pyra::Uses_Avx2(choice)) return avx2_kernels::table;
#endif
  (void)choice;
  return plain_kernels::table;
}

void SP_Transform(int n, const int* x, int* low, int* high) {
  plain_kernels::SP_Transform_Lanes<1>(n, x, low, high);
}

void SP_Recover(int n, const int* low, int* high, int* x) {
  plain_kernels::SP_Recover_Lanes<1>(n, low, high, x);
}

void Reflection(float* first, float* last) {
  // `last` points at the final sample itself, hence the + 1: a line of 16 samples has last = first
  // + 15.
  plain_kernels::Reflect_Lanes<1>(first, static_cast<int>(last - first) + 1);
}

namespace {

// Storage of `count` samples, a failure of Fault::memory if there is none.
template <typename Sample>
std::unique_ptr<Sample[]> New_Samples(size_t count) {
  Sample* samples = new (std::nothrow) Sample[count];
  Test_Pointer(samples, "< Pass_Work >");
  return std::unique_ptr<Sample[]>(samples);
}

}  // namespace

Pass_Work::Pass_Work(Pyramid pyramid, Image_Coord size, int threads,
                     pyra::Vector vector)
    : kernels(Kernels_For(vector)),
      team_(pyra::Threads_For(threads, static_cast<long>(size.x) * size.y)) {
  // The same strips serve columns (size.x samples long) and lines (size.y), so the longer side
  // sets their length.
  const size_t longest = std::max(size.x, size.y);
  for (int block = 0; block < team_.size(); ++block) {
    Strip_Work work = {nullptr, nullptr, nullptr, nullptr};
    if (pyramid == Pyramid::sp) {
      ints_.push_back(New_Samples<int>(2 * STRIP_LANES * longest));
      work.a = ints_.back().get();
      work.b = work.a + STRIP_LANES * longest;
    } else {
      // With longest = 512 this is 520 * 16 = 8320 doubles and `samples` starts at 64, which
      // leaves indices -64 to -1 for the extension.
      doubles_.push_back(New_Samples<double>((longest + 8) * STRIP_LANES));
      work.samples = doubles_.back().get() + 4 * STRIP_LANES;
      floats_.push_back(New_Samples<float>(longest * STRIP_LANES));
      work.bands = floats_.back().get();
    }
    strips_.push_back(work);
  }
}

}  // namespace pyra
